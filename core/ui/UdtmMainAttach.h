#pragma once
#include <QString>
#include <QStyledItemDelegate>
#include <functional>

class QListWidget;
class QMenu;
class QPoint;

// The attachment menu of the section pages' list views. A view names its page
// by its Tag: 1001 the events of the contacts page, 1002 the stages of the
// projects page.
namespace AttachViewTag {
constexpr int Event = 1001;
constexpr int Stage = 1002;
}

// What the pages answer for their views (the pages fill them).
struct TAttachViewHooks {
    // Whether the user may change the page's records (contact or project).
    std::function<bool(int tag)> CanEdit;
    // The fObject of the current event or stage.
    std::function<QString(int tag)> Owner;
    // After a deletion: the current row and the page's attachments again.
    std::function<void(int tag)> Refresh;
};
TAttachViewHooks &AttachViewHooks();

// The view's Tag (0 when none).
void SetAttachViewTag(QListWidget *view, int tag);
int AttachViewTagOf(const QListWidget *view);

// The shared menu ("Открыть", "Сохранить как ...", "Удалить"), made on first
// use, for the view at the global position.
QMenu *pumAttach();
void PopupAttachMenu(QListWidget *view, const QPoint &globalPos);
// The menu's commands on a view's current item.
void mitAttachOpenClick(QListWidget *view);
void mitAttachSaveAsClick(QListWidget *view);
void mitAttachDeleteClick(QListWidget *view);

// The attachment's bytes into a file the user chooses.
void SaveAttachmentAs(const QString &id);
// An attachment (asked first) or, for "-2", the owner's questionnaire; true when deleted.
bool DeleteAttachment(const QString &id, const QString &owner);
// The save dialog: the chosen path, empty on Cancel (tests set their own).
extern std::function<QString(const QString &proposed)> AttachSaveDialog;

// Image indexes of the items: -1, -2 and -3 draw the stock 32x32 images 0, 1 and 2.
inline constexpr int AttachImageRole = Qt::UserRole + 1;
class TAttachViewDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};
// Installs the drawing above on a view.
void AttachViewCustomDrawItem(QListWidget *view);
