/*
 * Maps each TqdIcon to a resource name through kNames, indexed by the enum's value, and builds
 * paths, icons and images from that name; IconNamed goes the other way by a linear search.
 */
#include "UqdIcons.h"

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
};
// Only the count is checked: a value added without a name fails to build, but a reordering does
// not.
static_assert(kNames.size() == static_cast<size_t>(TqdIcon::NextFar) + 1);
} // namespace

QString IconName(TqdIcon meaning) { return QLatin1String(kNames.at(static_cast<size_t>(meaning))); }

QString IconPath(TqdIcon meaning) { return QStringLiteral(":/icons/%1.svg").arg(IconName(meaning)); }

QIcon IconOf(TqdIcon meaning) {
    return QIcon(IconPath(meaning));
}

// An exact, case-sensitive match; the first equal name wins.
QIcon IconNamed(const QString &name) {
    for (size_t i = 0; i < kNames.size(); ++i)
        if (name == QLatin1String(kNames[i])) return IconOf(static_cast<TqdIcon>(i));
    return QIcon();
}

QImage IconImage(TqdIcon meaning, int size) {
    QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
    // Filled transparent first so pixels the icon leaves bare stay clear.
    img.fill(Qt::transparent);
    QPainter p(&img);
    IconOf(meaning).paint(&p, QRect(0, 0, size, size));
    return img;
}
