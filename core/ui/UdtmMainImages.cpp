#include "UdtmMainImages.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace {

// What each index shows: the theme's icon and a mark the theme has no icon for.
enum class Mark { None, Done };
struct ImaEntry {
    const char *meaning;
    Mark mark;
};
const ImaEntry imaTable[ImaCount] = {
    {"person", Mark::None},        {"contact", Mark::None},      {"office", Mark::None},
    {"remind-on", Mark::None},     {"remind-off", Mark::None},   {"form-open", Mark::None},
    {"form-done", Mark::None},     {"project-open", Mark::None}, {"stage-open", Mark::None},
    {"goto", Mark::None},          {"note", Mark::None},         {"attach", Mark::None},
    {"stage-closed", Mark::None},  {"project-done", Mark::None}, {"person", Mark::Done},
    {"contact", Mark::Done},       {"office", Mark::Done},
};

// Meanings to the theme's icon names.
const QHash<QString, QString> &themeNames() {
    static const QHash<QString, QString> names{
        {QStringLiteral("person"), QStringLiteral("im-user")},
        {QStringLiteral("contact"), QStringLiteral("view-bank")},
        {QStringLiteral("office"), QStringLiteral("x-office-address-book")},
        {QStringLiteral("remind-on"), QStringLiteral("notifications")},
        {QStringLiteral("remind-off"), QStringLiteral("notifications-disabled")},
        {QStringLiteral("form-open"), QStringLiteral("document-edit")},
        {QStringLiteral("form-done"), QStringLiteral("task-complete")},
        {QStringLiteral("project-open"), QStringLiteral("flag")},
        {QStringLiteral("stage-open"), QStringLiteral("view-pim-tasks")},
        {QStringLiteral("goto"), QStringLiteral("go-jump")},
        {QStringLiteral("note"), QStringLiteral("view-pim-notes")},
        {QStringLiteral("attach"), QStringLiteral("mail-attachment")},
        {QStringLiteral("stage-closed"), QStringLiteral("dialog-ok-apply")},
        {QStringLiteral("project-done"), QStringLiteral("flag-green")},
        {QStringLiteral("import"), QStringLiteral("document-import")},
        {QStringLiteral("export"), QStringLiteral("document-export")},
        {QStringLiteral("sync"), QStringLiteral("folder-sync")},
        {QStringLiteral("backup"), QStringLiteral("document-save")},
        {QStringLiteral("restore"), QStringLiteral("document-revert")},
        {QStringLiteral("print"), QStringLiteral("document-print")},
        {QStringLiteral("switch-user"), QStringLiteral("im-user-online")},
        {QStringLiteral("exit"), QStringLiteral("application-exit")},
        {QStringLiteral("users"), QStringLiteral("system-users")},
        {QStringLiteral("dictionary"), QStringLiteral("view-list-text")},
        {QStringLiteral("programs"), QStringLiteral("system-run")},
        {QStringLiteral("database"), QStringLiteral("server-database")},
        {QStringLiteral("find"), QStringLiteral("edit-find")},
        {QStringLiteral("mail"), QStringLiteral("mail-send")},
        {QStringLiteral("options"), QStringLiteral("configure")},
        {QStringLiteral("field-setup"), QStringLiteral("view-list-details")},
        {QStringLiteral("help"), QStringLiteral("help-contents")},
        {QStringLiteral("about"), QStringLiteral("help-about")},
        {QStringLiteral("contacts"), QStringLiteral("view-pim-contacts")},
        {QStringLiteral("projects"), QStringLiteral("view-pim-tasks")},
        {QStringLiteral("calendar"), QStringLiteral("view-pim-calendar")},
    };
    return names;
}

QIcon themeIcon(const QString &meaning) {
    const QString name = themeNames().value(meaning);
    if (name.isEmpty()) return QIcon();
    static const char *const folders[] = {"actions", "places", "status", "mimetypes", "emblems", "apps"};
    QIcon icon;
    for (const char *size : {"16", "22", "32"})
        for (const char *folder : folders) {
            const QString path = QStringLiteral("/usr/share/icons/breeze/%1/%2/%3.svg")
                                     .arg(QLatin1String(folder), QLatin1String(size), name);
            if (QFile::exists(path)) {
                icon.addFile(path);
                break;
            }
        }
    return icon;
}

// A small green tick in the lower right corner: "done".
void drawDone(QPainter &p, int size) {
    const qreal s = size;
    QPainterPath tick;
    tick.moveTo(s * 0.52, s * 0.74);
    tick.lineTo(s * 0.68, s * 0.92);
    tick.lineTo(s * 0.98, s * 0.50);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(255, 255, 255, 230), qMax(2.5, s / 5.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    p.setPen(QPen(QColor(0x27, 0xAE, 0x60), qMax(1.5, s / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
}

TqdImageList *makeList(int size) {
    auto *list = new TqdImageList(nullptr, size, size);
    QImage strip(size * ImaCount, size, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    for (int i = 0; i < ImaCount; ++i) {
        const ImaEntry &e = imaTable[i];
        const QPixmap pix = themeIcon(QLatin1String(e.meaning)).pixmap(size, size);
        QImage cell(size, size, QImage::Format_ARGB32_Premultiplied);
        cell.fill(Qt::transparent);
        {
            QPainter c(&cell);
            c.setRenderHint(QPainter::SmoothPixmapTransform);
            if (!pix.isNull()) c.drawPixmap(QRect(0, 0, size, size), pix);
            if (e.mark == Mark::Done) drawDone(c, size);
        }
        p.drawImage(i * size, 0, cell);
        list->Add(cell);
    }
    p.end();
    list->SetAlphaBitmap(strip);
    return list;
}

} // namespace

TqdImageList *ima13x13() {
    static TqdImageList *list = makeList(13);
    return list;
}

TqdImageList *ima16x16() {
    static TqdImageList *list = makeList(16);
    return list;
}

QPixmap ImaPixmap(TqdCustomImageList *list, int index) {
    QPixmap pix(list->Width(), list->Height());
    pix.fill(Qt::transparent);
    if (index < 0 || index >= list->Count()) return pix;
    QPainter p(&pix);
    list->Draw(p, 0, 0, index);
    return pix;
}

QIcon MenuIcon(const QString &meaning) { return themeIcon(meaning); }
