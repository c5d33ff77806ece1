/*
 * Widget-side helpers of the main data module. ShowRecordDetail writes a record's caption and
 * value lines into a rich edit and turns link values into links. The shared detail menu copies
 * from, or selects all in, the edit it was opened on, falling back to the focused rich edit.
 * PopupDetailMenu sets that target, and it is cleared once the menu has hidden. GetImageIndexByExt
 * finds a theme icon for a file extension, appends it to the module's shell image list and caches
 * the index under the lower-cased extension.
 */
#include "UdtmMainUi.h"

#include "UcmpQDRichEdit.h"
#include "UdtmMain.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMap>
#include <QMenu>
#include <QMimeDatabase>
#include <QPointer>
#include <QTextCharFormat>
#include <QTextCursor>

namespace {
// QPointer turns null by itself when the edit is destroyed, so a stale target falls back to the
// focused widget and is never used after deletion.
QPointer<TqdRichEdit> &menuTarget() {
    static QPointer<TqdRichEdit> target;
    return target;
}

// The edit the menu acts on: the one it was opened on, else the focused rich edit.
TqdRichEdit *detailTarget() {
    if (menuTarget()) return menuTarget();
    return qobject_cast<TqdRichEdit *>(QApplication::focusWidget());
}

// Counts the lookups that missed the cache and went to the icon theme.
int &lookups() {
    static int n = 0;
    return n;
}
} // namespace

void ShowRecordDetail(FbDataSet &dataSet, TqdNode *table, TqdRichEdit *edit) {
    const QList<TdtmMain::DetailLine> lines = dtmMain->RecordDetailLines(dataSet, table);
    // Updates are off while the lines are inserted, so the edit repaints once at the end rather
    // than once per line.
    edit->setUpdatesEnabled(false);
    edit->clear();
    QTextCursor cursor(edit->document());
    QTextCharFormat captionFormat;
    captionFormat.setForeground(QColor(0x00, 0x80, 0x00));
    QTextCharFormat valueFormat;
    valueFormat.setForeground(edit->palette().color(QPalette::Text));
    for (const TdtmMain::DetailLine &l : lines) {
        cursor.insertText(l.Caption + QStringLiteral(": "), captionFormat);
        // Start of the value, kept so the value can be selected afterwards if it is a link.
        const int from = cursor.position();
        cursor.insertText(l.Value, valueFormat);
        if (l.Link) {
            QTextCursor sel(edit->document());
            sel.setPosition(from);
            sel.setPosition(cursor.position(), QTextCursor::KeepAnchor);
            // The value is made the edit's selection before SetRichEditSelLink is called for it;
            // the insertion cursor is then sent back to the end, so the newline goes after the
            // value.
            edit->setTextCursor(sel);
            SetRichEditSelLink(edit, true);
            cursor.movePosition(QTextCursor::End);
        }
        cursor.insertText(QStringLiteral("\n"), valueFormat);
    }
    // Leaves the caret and view at the top of the details.
    edit->moveCursor(QTextCursor::Start);
    edit->setUpdatesEnabled(true);
}

QMenu *pumDetail() {
    static QMenu *menu = nullptr;
    if (!menu) {
        menu = new QMenu;
        QAction *copy = menu->addAction(QStringLiteral("Копировать"));
        copy->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
        QObject::connect(copy, &QAction::triggered, [] { mitDetailCopyClick(); });
        QAction *all = menu->addAction(QStringLiteral("Выделить все"));
        all->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
        QObject::connect(all, &QAction::triggered, [] { mitDetailSelAllClick(); });
        // aboutToHide can arrive before the chosen action's triggered signal, so the reset is
        // queued; cleared at once, the command would find no target and act on the focused widget
        // instead.
        QObject::connect(menu, &QMenu::aboutToHide, [] {
            // The target is cleared after the chosen action ran.
            QMetaObject::invokeMethod(qApp, [] { menuTarget() = nullptr; }, Qt::QueuedConnection);
        });
    }
    return menu;
}

void PopupDetailMenu(TqdRichEdit *edit, const QPoint &globalPos) {
    // The target is set before the popup, so the commands act on this edit even when the focus is
    // elsewhere.
    menuTarget() = edit;
    pumDetail()->popup(globalPos);
}

void mitDetailCopyClick() {
    if (TqdRichEdit *e = detailTarget()) e->copy();
}

void mitDetailSelAllClick() {
    if (TqdRichEdit *e = detailTarget()) e->selectAll();
}

int ImageLookupCount() { return lookups(); }

int GetImageIndexByExt(const QString &ext) {
    static QMap<QString, int> cache;   // case-folded text given -> index
    const QString key = ext.toLower();
    const auto it = cache.constFind(key);
    if (it != cache.constEnd()) return *it;

    ++lookups();
    // A file name is built for matching by extension alone: "pdf" and ".pdf" both give "test.pdf",
    // and an empty text gives "test" with no extension.
    const QString fileName = ext.isEmpty() ? QStringLiteral("test") : ext.startsWith(u'.') ? QStringLiteral("test") + ext : QStringLiteral("test.") + ext;
    // With no theme, or only hicolor, /usr/share/icons is added to the search paths and breeze is
    // chosen for the whole application, so that MIME icons can be found at all.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
        QIcon::setThemeSearchPaths(QIcon::themeSearchPaths() << QStringLiteral("/usr/share/icons"));
        QIcon::setThemeName(QStringLiteral("breeze"));
    }
    // MatchExtension looks only at the name; no file is opened.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // Falls back from the type's own icon to its generic icon, then to a plain-text icon, then to
    // "unknown".
    QIcon icon = QIcon::fromTheme(mime.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(mime.genericIconName());
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("text-x-generic"));
    if (icon.isNull()) icon = QIcon::fromTheme(QStringLiteral("unknown"));
    int index = -1;
    // Without an icon, or without dtmMain, the index stays -1, and that -1 is cached too, so the
    // theme is not asked again for this extension.
    if (!icon.isNull() && dtmMain) {
        // The image is scaled to 32x32 because the theme may return a smaller pixmap; the new
        // image's index is the last position of imlShell32.
        const QImage image = icon.pixmap(32, 32).toImage().scaled(32, 32).convertToFormat(QImage::Format_ARGB32);
        if (!image.isNull()) {
            dtmMain->imlShell32.append(image);
            index = static_cast<int>(dtmMain->imlShell32.size()) - 1;
        }
    }
    cache.insert(key, index);
    return index;
}
