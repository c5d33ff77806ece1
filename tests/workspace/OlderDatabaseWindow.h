#pragma once
// The main window, with "Поиск" installed, opened on a copy of an older
// database; with upgrade set, a newer scheme of the templates is applied at
// the start first. Returns what went wrong, with the start's last window.
#include "../core/NewerScheme.h"
#include "../core/StartUpDriver.h"
#include "MainWindowFixture.h"
#include "UfrmFind.h"

#include <QFileInfo>

inline QString OpenWindowOnOlderDatabase(MainWindowFixture &f, const QString &older, bool upgrade) {
    f.settings = QStringLiteral("<view><all><contact>1</contact></all></view>");
    f.secondConnection = false;
    f.beforeShow = [](TfrmMain &window) { InstallFindCommand(&window); };
    f.makeDatabase = [older, upgrade](const QString &db) {
        if (!QFile::copy(older, db)) return QStringLiteral("cannot copy the older database");
        if (!upgrade) return QString();
        const QString fresh = QFileInfo(db).path() + QStringLiteral("/fresh");
        const QString e = RealDb::CopyTemplates(fresh);
        if (e.isEmpty()) MakeNewerScheme(fresh, QFileInfo(db).path() + QStringLiteral("/scheme.new.xml"));
        return e;
    };
    StartUpDriver driver;
    driver.arm();
    QString e = f.startDatabase();
    driver.timer.stop();
    if (e.isEmpty()) e = f.openWindow();
    if (e.isEmpty()) return QString();
    f.stop();
    return e + u'\n' + driver.view;
}
