#pragma once
#include <QCoreApplication>
#include <QDir>
#include <QWidget>

// Saves what the user sees of a widget under the build folder
// (tests/screenshots), so a person can look at it; tests assert behaviour only.
inline QString SaveWidgetShot(QWidget *widget, const QString &name) {
    QDir dir(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots"));
    dir.mkpath(QStringLiteral("."));
    const QString path = dir.absoluteFilePath(name + QStringLiteral(".png"));
    widget->grab().save(path);
    return path;
}
