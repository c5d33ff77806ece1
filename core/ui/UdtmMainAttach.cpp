/*
 * Provides the context menu of attachment list views: open, save a copy to disk and delete. Each
 * view carries a tag in a dynamic property that tells the AttachViewHooks callbacks which kind of
 * owner it lists; event and stage views need CanEdit to open or delete. One menu is built lazily
 * and shared by all views: PopupAttachMenu records its view in popupView, which the menu's actions
 * then act on. Saving and deleting run inside Guarded, so a std::exception is shown to the user
 * instead of leaving the slot.
 */
#include "UdtmMainAttach.h"

#include "AppServices.h"
#include "Exceptions.h"
#include "UdtmMain.h"
#include "UqdVarUtils.h"

#include <QAction>
#include <QFileDialog>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSaveFile>
#include <QScopeGuard>

// An empty result means no file was chosen, and SaveAttachmentAs then stops without writing.
std::function<QString(const QString &)> AttachSaveDialog = [](const QString &proposed) {
    return QFileDialog::getSaveFileName(nullptr, QString(), proposed, QStringLiteral("Все файлы (*.*)"));
};

namespace {
const char *TagProperty = "vrAttachTag";
// A QPointer, so a view destroyed while the menu is open reads as null and CurrentID returns
// empty.
QPointer<QListWidget> popupView;

QString CurrentID(QListWidget *view) {
    QListWidgetItem *item = view ? view->currentItem() : nullptr;
    // The current item counts only while it is selected; its Qt::UserRole data holds the id.
    return item && item->isSelected() ? item->data(Qt::UserRole).toString() : QString();
}

bool MayChange(QListWidget *view) {
    const int tag = AttachViewTagOf(view);
    // Only event and stage views are restricted; any other tag, including 0 for an untagged or
    // null view, may change.
    if (tag != AttachViewTag::Event && tag != AttachViewTag::Stage) return true;
    // Without a CanEdit hook, event and stage views may not change.
    return AttachViewHooks().CanEdit && AttachViewHooks().CanEdit(tag);
}

template <class Body>
void Guarded(Body body) {
    try {
        body();
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
    }
}
} // namespace

TAttachViewHooks &AttachViewHooks() {
    static TAttachViewHooks hooks;
    return hooks;
}

void SetAttachViewTag(QListWidget *view, int tag) { view->setProperty(TagProperty, tag); }
int AttachViewTagOf(const QListWidget *view) { return view ? view->property(TagProperty).toInt() : 0; }

QMenu *pumAttach() {
    static QPointer<QMenu> menu;
    // Built once; the QPointer lets a deleted menu be built again.
    if (menu) return menu;
    menu = new QMenu;
    menu->setObjectName(QStringLiteral("pumAttach"));
    QAction *open = menu->addAction(QStringLiteral("Открыть"));
    menu->setDefaultAction(open);
    QAction *saveAs = menu->addAction(QStringLiteral("Сохранить как ..."));
    QAction *remove = menu->addAction(QStringLiteral("Удалить"));
    // Enabled states are worked out each time the menu shows: Save as needs only a selection,
    // while Open and Delete also need the change right.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [open, saveAs, remove] {
        const bool selected = !CurrentID(popupView).isEmpty();
        saveAs->setEnabled(selected);
        const bool may = selected && MayChange(popupView);
        open->setEnabled(may);
        remove->setEnabled(may);
    });
    QObject::connect(open, &QAction::triggered, menu, [] { mitAttachOpenClick(popupView); });
    QObject::connect(saveAs, &QAction::triggered, menu, [] { mitAttachSaveAsClick(popupView); });
    QObject::connect(remove, &QAction::triggered, menu, [] { mitAttachDeleteClick(popupView); });
    return menu;
}

void PopupAttachMenu(QListWidget *view, const QPoint &globalPos) {
    popupView = view;
    pumAttach()->popup(globalPos);
}

void mitAttachOpenClick(QListWidget *view) {
    // The rights may have changed since the menu showed.
    if (!view || CurrentID(view).isEmpty() || !MayChange(view)) return;
    // Opening goes through whatever handles the view's double click.
    emit view->itemDoubleClicked(view->currentItem());
}

void mitAttachSaveAsClick(QListWidget *view) {
    const QString id = CurrentID(view);
    if (!id.isEmpty()) Guarded([&] { SaveAttachmentAs(id); });
}

void mitAttachDeleteClick(QListWidget *view) {
    const QString id = CurrentID(view);
    if (id.isEmpty() || !MayChange(view)) return;
    const int tag = AttachViewTagOf(view);
    Guarded([&] {
        // The owner comes from the Owner hook for the view's tag, trimmed, and is empty when there
        // is no hook.
        const QString owner = AttachViewHooks().Owner ? AttachViewHooks().Owner(tag).trimmed() : QString();
        if (!DeleteAttachment(id, owner)) return;
        // The item leaves the view only after the delete succeeded, and before Refresh runs.
        delete view->currentItem();
        if (AttachViewHooks().Refresh) AttachViewHooks().Refresh(tag);
    });
}

void SaveAttachmentAs(const QString &id) {
    // Only 12-character ids are looked up; any other id is ignored.
    if (id.size() != 12) return;
    FbStatement q(&dtmMain->dtbMain, &dtmMain->trnWorkRead);
    q.setAutoStartTransaction(true);
    q.setSql(QStringLiteral("select a.\"fName\", a.\"fContent\" from \"tAttach\" a where a.\"fObject\" = :\"aObject\""));
    q.setParam(QStringLiteral("aObject"), Variant(id));
    q.execute();
    // The guard closes the statement on every exit after execute, including the throws below.
    auto close = qScopeGuard([&q] { q.close(); });
    if (q.eof()) return;
    const QString path = AttachSaveDialog(q.value(0).toString());
    if (path.isEmpty()) return;
    // QSaveFile writes to a temporary file and replaces the target only at commit, so a failed
    // write leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw EFileError(QStringLiteral("Не удалось создать файл \"%1\". %2").arg(path, file.errorString()));
    // A null content leaves an empty file once committed.
    if (!q.isNull(1)) q.readBlob(1, file);
    if (!file.commit()) throw EFileError(QStringLiteral("Не удалось записать файл \"%1\". %2").arg(path, file.errorString()));
}

bool DeleteAttachment(const QString &id, const QString &owner) {
    // A 12-character id is deleted as an object after the user confirms; refusing returns false so
    // the caller keeps the item.
    if (id.size() == 12) {
        if (!AppServices::Confirm(QStringLiteral("Удалить файл?"), QStringLiteral("Ворсиль"))) return false;
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("execute procedure \"pObjectDelete\"(:\"aObject\", 0)"),
                    MakeVarList({Variant("aObject"), Variant(id)}).get());
        return true;
    }
    // The FormItem id removes the first tFormDat row of a 12-character owner through the main data
    // module.
    if (id == ObjectID::FormItem && owner.size() == 12) {
        IqdVarListPtr row;
        SelectRow(dtmMain->trnWorkRead, QStringLiteral("select first 1 fd.\"fObject\" from \"tFormDat\" fd where fd.\"fOwner\" = :\"aOwner\""),
                  MakeVarList({Variant("aOwner"), Variant(owner)}).get(), row);
        // False when the owner has no such row or the module's delete fails.
        return row && dtmMain->DeleteObject(row->ValueAt(0).toString().trimmed());
    }
    return false;
}

void TAttachViewDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const QVariant image = index.data(AttachImageRole);
    // Image role values -1, -2 and -3 map to stock images 0, 1 and 2 (for -2: 2 - 1 = 1); a
    // missing value gives -1, and a non-negative one gives a negative index.
    const int stock = image.isValid() ? -image.toInt() - 1 : -1;
    // Out-of-range stock indexes, or a missing main data module or image, fall back to the default
    // painting.
    if (stock < 0 || stock > 2 || !dtmMain || stock >= dtmMain->iml32x32.size()) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    opt.icon = QIcon(QPixmap::fromImage(dtmMain->iml32x32[stock]));
    opt.features |= QStyleOptionViewItem::HasDecoration;
    QStyledItemDelegate::paint(painter, opt, index);
}

void AttachViewCustomDrawItem(QListWidget *view) {
    // The delegate is installed once; a view that already has one keeps it.
    if (!qobject_cast<TAttachViewDelegate *>(view->itemDelegate())) view->setItemDelegate(new TAttachViewDelegate(view));
}
