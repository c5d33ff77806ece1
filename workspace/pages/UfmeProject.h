#pragma once
#include "UfmeSection.h"

#include <QColor>
#include <QPoint>
#include <functional>

class QAction;
class QDrag;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QMimeData;
class QSplitter;
class TQDDBGrid;
class TqdRichEdit;

// The projects page: the projects with their details, the current one's
// stages with details and attachments. Stages move to another project by the
// menu or by dragging them onto it; the user's top three projects are coloured.
class TfmeProject : public TfmeSection {
    Q_OBJECT
public:
    explicit TfmeProject(QWidget *parent = nullptr);
    ~TfmeProject() override;

    QLabel *lblProjectCaption = nullptr;
    TQDDBGrid *grdProject = nullptr;
    TqdRichEdit *edtProjectDetail = nullptr;
    TQDDBGrid *grdStage = nullptr;
    TqdRichEdit *edtStageDetail = nullptr;
    QGroupBox *pnlAttach = nullptr;
    QListWidget *lvwAttach = nullptr;
    QSplitter *Splitter1 = nullptr, *Splitter2 = nullptr, *Splitter3 = nullptr, *spltAttach = nullptr;

    QMenu *pumProject = nullptr;
    QAction *mitProjectInsert = nullptr, *mitProjectInsertContact = nullptr, *mitProjectEdit = nullptr, *mitProjectDelete = nullptr, *mitProjectDuplicate = nullptr, *mitProjectChown = nullptr;
    QMenu *pumStage = nullptr;
    QAction *mitStageInsert = nullptr, *mitStageEdit = nullptr, *mitStageDelete = nullptr, *mitStageMove = nullptr;

    void OpenData() override;
    void LoadLayout() override;
    void ApplySettings() override;

    void RefreshAttachments();
    // F5: the projects and the stages read again, each list back on its row.
    void RefreshAll();
    void MoveStage(const QString &target);

    void InsertProject(bool forContact);
    void EditProject();
    void DeleteProject();
    void DuplicateProject();
    void ChownProject();
    void InsertStage();
    void EditStage(const QString &attachId);
    void DeleteStage();
    void pumProjectPopup();
    void pumStagePopup();
    void lblProjectCaptionClick();

    // The background of a project row (the drop target red over all).
    QColor ProjectRowColor(int row) const;
    int DropRow() const { return m_dropRow; }

    // Runs a started drag; tests put their own in to play the user's moves.
    static std::function<Qt::DropAction(QDrag *)> DragExec;
    static QString StageMimeType();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void afterProjectChange();
    void afterStageChange();
    void srcProjectDataChange();
    void srcStageDataChange();
    void buildPanes();
    void buildColumns();
    void buildMenus();
    void hookAttachments();
    void startStageDrag();
    int dropRowAt(const QPoint &pos) const;
    void setDropRow(int row);
    void popupGridMenu(TQDDBGrid *grid, const QPoint &pos);

    int m_dropRow = -1;
    int m_paintedDropRow = -1;
    QString m_lastFilter;
    QString m_lastStageAttach;
    QPoint m_pressPos;
    bool m_pressed = false;
    bool m_userColumn = false;
};
