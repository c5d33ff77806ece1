#include "UqdIcons.h"

#include <QFileInfo>
#include <QMimeType>
#include <QPainter>
#include <array>

namespace {
// In the order of TqdIcon; the file names are the ones the build gives the
// theme's images (foundation/CMakeLists.txt).
constexpr std::array kNames = {
    "ellipsis", "calendar", "today", "clock", "clear", "list", "select", "ok", "cancel",
    "add", "edit", "delete", "duplicate", "refresh", "find", "filter", "print", "save", "open",
    "close", "exit", "help", "settings", "users", "reminder", "bell", "go-to", "attach", "mail",
    "archive", "restore", "document", "contact", "people", "project", "file",
    "up", "down", "previous", "next", "previous-far", "next-far",
    "person", "organization", "office", "bell-off", "done", "flag", "flag-done", "tasks", "note",
    "import", "export", "sync", "switch-user", "dictionary", "programs", "database", "send",
    "about", "schedule", "zoom-in", "zoom-out", "new-file", "office-document",
};
static_assert(kNames.size() == static_cast<size_t>(TqdIcon::OfficeDocument) + 1);

// Without a desktop theme (or with only the bare fallback one), breeze: the
// theme the resource is built from. Once per run.
void useIconTheme() {
    static const bool once = [] {
        const QString theme = QIcon::themeName();
        if (theme.isEmpty() || theme == QLatin1String("hicolor")) {
            const QFileInfo dir(QStringLiteral(VR_ICON_THEME_DIR));
            QStringList paths = QIcon::themeSearchPaths();
            if (!paths.contains(dir.absolutePath())) QIcon::setThemeSearchPaths(paths << dir.absolutePath());
            QIcon::setThemeName(dir.fileName());
        }
        return true;
    }();
    Q_UNUSED(once);
}
} // namespace

QString IconName(TqdIcon meaning) { return QLatin1String(kNames.at(static_cast<size_t>(meaning))); }

QString IconPath(TqdIcon meaning) { return QStringLiteral(":/icons/%1.svg").arg(IconName(meaning)); }

QIcon IconOf(TqdIcon meaning) {
    return QIcon(IconPath(meaning));
}

QIcon IconNamed(const QString &name) {
    for (size_t i = 0; i < kNames.size(); ++i)
        if (name == QLatin1String(kNames[i])) return IconOf(static_cast<TqdIcon>(i));
    return QIcon();
}

QImage IconImage(TqdIcon meaning, int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    IconOf(meaning).paint(&p, QRect(0, 0, size, size));
    return img;
}

QIcon MimeTypeIcon(const QMimeType &type) {
    useIconTheme();
    for (const QString &name : {type.iconName(), type.genericIconName()}) {
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull()) return icon;
    }
    return IconOf(TqdIcon::Document);
}
