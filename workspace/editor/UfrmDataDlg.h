#pragma once
#include "FbStatement.h"
#include "UcmpQDEdit.h"
#include "UfrmDialog.h"
#include "UqdVarUtils.h"
#include "Variant.h"

#include <QApplication>
#include <QMap>
#include <QPointer>
#include <QTime>
#include <QVector>
#include <functional>
#include <memory>

class QMenu;
class QPlainTextEdit;
class QToolButton;
class FbDataSet;
class EFbConflict;
class TNewDBLookupComboBox;
class TqdCustomImageList;
class TqdLayout;
class TqdNode;
class TqdRow;
class TfrmDataDlg;
class TDataDlgSite;

// A number edit of the record editor; CounterFree: its counter button may
// still draw a number.
class TqdVrFloatEdit : public TqdFloatEdit {
    Q_OBJECT
public:
    using TqdFloatEdit::TqdFloatEdit;
    bool CounterFree = false;
};

// The up and down buttons beside a whole-number edit.
class TUpDown : public QWidget {
    Q_OBJECT
public:
    explicit TUpDown(QWidget *parent = nullptr);
    int Min = -32768;
    int Max = 32767;
    QToolButton *UpButton() const { return m_up; }
    QToolButton *DownButton() const { return m_down; }

signals:
    void Changing(bool up);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QToolButton *m_up;
    QToolButton *m_down;
};

// What the record editor hands to other windows: the lookups' record
// buttons, the memo's template button, the hierarchical combos. Each answers
// for the dialog and the row whose control raised it.
struct TDataDlgHooks {
    // "refstr" and "ref" combos: Add answers the new entry's key (Null: none);
    // Edit and Delete whether the entry changed.
    std::function<void(TfrmDataDlg &, TqdRow &, TNewDBLookupComboBox *, Variant &addId)> RefStrAppend, RefAppend;
    std::function<void(TfrmDataDlg &, TqdRow &, TNewDBLookupComboBox *, bool &accept)> RefStrEdit, RefStrDelete, RefEdit, RefDelete;
    // "Шаблоны" of a memo: the memo takes the text when true.
    std::function<bool(TfrmDataDlg &, TqdRow &, QString &text)> Template;
    // "refhier" fields: the combo of the row (registered in HierCombos), the
    // linking of owners and dependents after all rows, and their opening
    // before the dialog shows.
    std::function<QWidget *(TfrmDataDlg &, TqdRow &)> BuildHierCombo;
    std::function<void(TfrmDataDlg &)> LinkHierCombos;
    std::function<void(TfrmDataDlg &)> OpenHierCombos;
};

// The record editor: one labelled editor per field of a scheme table, placed
// by the layout; Execute runs one edit from pre-post to save or removal.
class TfrmDataDlg : public TfrmDialog, public TModalHook<TfrmDataDlg> {
    Q_OBJECT
public:
    explicit TfrmDataDlg(QWidget *owner = nullptr);
    ~TfrmDataDlg() override;

    QWidget *pbxFrame;
    QWidget *pbxScale;
    QMenu *pumTime;
    QMenu *pumDuration;
    FbStatement qryMCDataRead;
    FbStatement qryMCDataWrite;

    FbDataSet *DataSet = nullptr;
    bool IsNew = false;
    TqdLayout *Layout = nullptr;
    TqdNode *ExtraFields = nullptr;
    IqdVarListPtr Params;
    // Field name -> its hierarchical combo, by name.
    QMap<QString, QWidget *> HierCombos;
    // Number edits with a counter button; null until the first one is made.
    std::unique_ptr<QVector<QPointer<TqdVrFloatEdit>>> CounterEdits;

    virtual void FillTimeMenu();
    virtual QString TableName() const = 0;
    virtual void SetArgs(const QVector<Variant> &args);
    virtual void AddExtraFields() {}
    virtual void InitNew();
    virtual void LoadControls();
    virtual void InitNewControls();
    virtual void SaveControls();
    virtual void BeforeShow() {}
    virtual void AfterSave() {}
    virtual void Activated() {}

    // Creates TDialog over the data set (positioned on the record to edit, or
    // anywhere to insert), shows it and saves; true when the record was saved.
    template <class TDialog>
    static bool Execute(FbDataSet *dataSet, bool isNew, const QVector<Variant> &args = {}, IqdVarListPtr params = {}) {
        CheckDataSet(dataSet);
        TDialog *dialog = new TDialog(DialogOwner());
        return dialog->Run(dataSet, isNew, args, std::move(params));
    }

    QString RecordID() const;
    Variant GetParam(const QString &name) const;
    void SetFieldValue(const QString &name, const Variant &value);
    Variant GetFieldValue(const QString &name) const;

    void BuildControls();
    // The layout's unit in pixels, from the scale box.
    int LayoutUnit() const;
    void FillDurationMenu();
    // The edit a time menu item writes into.
    QWidget *PopupComponent() const { return m_popupComponent; }
    void TimeButtonClick(QWidget *edit);
    void PopupTimeMenu(QWidget *edit, const QPoint &globalPos);
    void mitNowItemClick();
    void mitTimeItemClick(const QString &caption);
    void ButtonColorClick(int rowIndex);
    void CounterClick(TqdVrFloatEdit *edit, const QString &counterName);
    void spdTemplateClick(int rowIndex);

    // The clock of the time menu; tests set their own.
    static std::function<QTime()> Clock;
    static TDataDlgHooks &Hooks();
    // The colour dialog: true with the chosen colour; tests set their own.
    static std::function<bool(QWidget *, QColor &)> ColorDialog;

    // The identifier the dialog opened on.
    const QString &OpeningID() const { return m_openingID; }

protected:
    void accept() override;
    void changeEvent(QEvent *event) override;

private:
    friend class TDataDlgSite;
    static void CheckDataSet(FbDataSet *dataSet);
    // The active window, unless it is one already on its way out (a dialog
    // released after its pending messages would take this one with it).
    static QWidget *DialogOwner();
    bool Run(FbDataSet *dataSet, bool isNew, const QVector<Variant> &args, IqdVarListPtr params);
    void PrePost();
    // OK: the record into the database; false (the error shown) keeps the
    // dialog open with what was typed.
    bool SaveRecord();
    // A save refused over another user's change: true to save over it, false
    // to stay in the dialog (after a reload, the other user's values shown).
    bool ResolveConflict(const EFbConflict &conflict);
    // The other user's values that differ from those opened, one "caption: value" a line.
    QString ConflictDetails();
    void DeleteAbandoned();
    void FormActivate();
    // True when the key is in the list data set of the combo, found by query
    // so the list need not be fetched.
    bool ListHasKey(TNewDBLookupComboBox *combo, const QString &key);
    TqdNode *DefaultsNode(bool create) const;
    void BuildRefStrCombo(TqdRow &row, int index, TNewDBLookupComboBox *combo);
    void BuildRefCombo(TqdRow &row, int index, TNewDBLookupComboBox *combo);

    TqdCustomImageList *m_counterImages = nullptr;
    QString m_openingID;
    QPointer<QWidget> m_popupComponent;
    bool m_saved = false;
    bool m_wasActive = false;
};
