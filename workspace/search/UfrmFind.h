#pragma once
#include "FbDataSet.h"
#include "UfrmDialog.h"
#include "Variant.h"

#include <QPointer>
#include <QPushButton>
#include <QVector>
#include <array>
#include <memory>

class QLabel;
class QLineEdit;
class QMenu;
class QAction;
class QPlainTextEdit;
class QScrollArea;
class QFrame;
class TQDDBGrid;
class TqdFIBDataSet;
class TqdNode;
class TfrmMain;

// A button that opens its menu below itself; the menu's last item shows only
// while Shift is held.
class TqdCustomComboButton : public QPushButton {
    Q_OBJECT
public:
    explicit TqdCustomComboButton(QWidget *parent = nullptr);
    QMenu *Menu() const { return m_menu; }
    QStringList Items;
    // Shift state at the click (tests press it through the event).
    void ShowMenu(bool shift);

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;

private:
    QMenu *m_menu;
};
class TqdComboButton : public TqdCustomComboButton {
    Q_OBJECT
public:
    using TqdCustomComboButton::TqdCustomComboButton;
};

// The editor of a "refhier" condition: the chosen node's text, a click picks
// another with TfrmSelectHier.
class TqdHierButton : public QPushButton {
    Q_OBJECT
public:
    TqdHierButton(QWidget *parent, TqdNode *table, TqdNode *field);
    const QString &Id() const { return m_id; }
    void SetValue(const QString &id);
    void Pick();

private:
    QString m_id;
    TqdNode *m_table;
    TqdNode *m_field;
};

// Picks a node of a hierarchical dictionary level by level.
class TfrmSelectHier : public QDialog, public TModalHook<TfrmSelectHier> {
    Q_OBJECT
public:
    TfrmSelectHier(QWidget *owner, TqdNode *table, TqdNode *field);
    ~TfrmSelectHier() override;
    static bool Execute(TqdNode *table, TqdNode *field, QString &id);

    struct Level {
        TqdNode *field = nullptr;
        QLabel *label = nullptr;
        class TNewDBLookupComboBox *combo = nullptr;
        TqdFIBDataSet *data = nullptr;
    };
    QVector<Level> Levels;   // 0: the field itself, last: the outermost owner
    void SetInitial(const QString &id);
    void LevelChosen(int level);
    QString Result() const;
};

// One condition row.
struct TprgRow {
    int zone = 0;
    int rule = 0;
    QString name;
    TqdNode *field = nullptr;
    QLabel *ruleLabel = nullptr;
    QLabel *fieldLabel = nullptr;
    QPushButton *remove = nullptr;
    QWidget *editor = nullptr;
    TqdFIBDataSet *data = nullptr;   // lookup list, owned by the editor
};

// The search window (non-modal, stays on top, conditions kept in "find") and
// the saved filter dialog "Установка фильтра".
class TfrmFind : public TfrmDialog {
    Q_OBJECT
public:
    explicit TfrmFind(QWidget *owner = nullptr);
    ~TfrmFind() override;

    // Filter mode: modal, true when confirmed (document and name written).
    // Search mode: opens the window and returns true at once.
    bool Execute(bool filterMode, QString &name, TqdNode *document);
    // The main window's "Поиск": one search window at a time.
    static TfrmFind *OpenSearch();
    static QPointer<TfrmFind> SearchWindow;

signals:
    // "Перейти": the record of the current result.
    void GoToObject(const QString &id);

public:

    void ReadFilter(TqdNode *document);
    void WriteFilter(TqdNode *document);
    void AddCondition(int zone, int rule, const QString &value, TqdNode *field);
    void LayoutRows();
    void RemoveRow(int index);
    void SwitchToText();

    void btnFindClick();
    void btnGoClick();
    void btnAddFormClick();
    // The run's statement inputs, for tests and the bench.
    struct RunInputs {
        QString ext[4];
        Variant no, np, ne;
        QList<QPair<QString, QString>> parameters;
        bool grouped = false;
        QStringList nameTexts;   // what every found contact's name holds
    };
    RunInputs MakeRunInputs();

    bool FilterMode = false;
    bool TextMode = false;
    QLabel *lblName;
    QLineEdit *edtName;
    QScrollArea *sbxZones;
    QWidget *zones;   // the scroll box's content
    TQDDBGrid *grdFind;
    QPushButton *btnGo, *btnAddForm, *btnFind;
    TqdComboButton *btnAdd = nullptr;
    QAction *mitSQL = nullptr;
    std::array<QPlainTextEdit *, 4> memos{};
    QFrame *pnlText = nullptr;
    FbDataSet qryFind;
    std::array<TqdNode *, 4> ZoneTables{};
    QVector<TprgRow> Rows;

    static constexpr int RowPitch = 26;

protected:
    void done(int r) override;
    void showEvent(QShowEvent *e) override;

private:
    void openEmpty();
    TqdNode *m_document = nullptr;
};

// The main window's "Поиск" and its filter dialog.
void InstallFindCommand(TfrmMain *window);
