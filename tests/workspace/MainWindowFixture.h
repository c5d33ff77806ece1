#pragma once
// The main window on a launcher-made database, as the page tests drive it:
// a program folder, the main data module logged in as the first user, a
// second connection for rows put in and checked behind the window's back,
// then the working data module and the window, shown offscreen. Files the
// program folder should hold go into dir before startDatabase.
#include "AppServices.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmDataDlg.h"
#include "UfrmMain.h"
#include "UprgWidgetUtils.h"
#include "UqdVarUtils.h"

#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

struct MainWindowFixture {
    QTemporaryDir keyDir;
    QTemporaryDir dir;
    QString db;
    std::unique_ptr<TestDb> other;
    QStringList errors;      // messages and shown errors
    QStringList questions;   // questions asked, answered with answer
    bool answer = true;
    int id = 0;

    // Set before startDatabase / openWindow where a test needs them otherwise.
    QString settings;              // more of settings.xml, after <connection>
    QString server;                // "host/port": the database file is reached through that server
    QString connection;            // more of <connection>, after <path> (the server's account)
    bool questionsInErrors = false;   // questions go to errors too, in the order asked
    bool secondConnection = true;
    std::function<QString(const QString &db)> makeDatabase = [](const QString &db) { return RealDb::CreateCopy(db); };
    std::function<void(TfrmMain &)> beforeShow;   // after FormCreate, before the window shows
    QSize windowSize{1000, 700};   // empty: the size the window takes itself

    // The database as the program names it.
    QString path() const { return server.isEmpty() ? db : server + u':' + db; }
    QString user() const { return GetValueByPath(&dtmMain->Values(), QStringLiteral("aUser")).toString().trimmed(); }
    QString group() const { return GetValueByPath(&dtmMain->Values(), QStringLiteral("aGroup")).toString().trimmed(); }

    // The first column of the first row through the second connection.
    QString one(const QString &sql) {
        const Variant v = other->one(sql);
        other->t.commit();
        return v.isNullOrEmpty() ? QStringLiteral("<null>") : v.toString().trimmed();
    }
    // The first column of the first row through the main data module's own
    // connection, as the window sees it ("<none>" when there is no row).
    QString mainOne(const QString &sql) {
        IqdVarListPtr row;
        SelectRow(dtmMain->trnWorkRead, sql, nullptr, row);
        dtmMain->trnWorkRead.commit();
        return row ? row->ValueAt(0).toString().trimmed() : QStringLiteral("<none>");
    }
    QString newId(const char *prefix) {
        return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(++id, 12 - int(strlen(prefix)), 10, QLatin1Char('0'));
    }
    // A row put in by the second connection ("{id}" in sql is its new
    // identifier), registered for its table, committed.
    QString add(const char *prefix, const QString &table, const QString &sql) {
        const QString newOne = newId(prefix);
        other->exec(QString(sql).replace(QStringLiteral("{id}"), newOne));
        other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', '%2')").arg(newOne, table));
        other->t.commit();
        return newOne;
    }

    // The database and the main data module; rows the window should list
    // go in before openWindow. Empty on success.
    QString startDatabase() {
        if (!keyDir.isValid() || !dir.isValid()) return QStringLiteral("no temporary folder");
        qputenv("VR_KEY_FILE", keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        AppServices::hooks().messageBox = [this](const QString &text, const QString &, AppServices::Icon) { errors << text; };
        AppServices::hooks().confirm = [this](const QString &text, const QString &) {
            questions << text;
            if (questionsInErrors) errors << text;
            return answer;
        };
        SetErrorDisplay([this](const QString &message) { errors << message; });
        db = dir.filePath(QStringLiteral("vr.gdb"));
        if (const QString error = makeDatabase(db); !error.isEmpty()) return error;
        writeTestFile(dir.filePath(QStringLiteral("settings.xml")),
                      Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                                    "<params><connection><path>%1</path>%3</connection>%2</params>")
                                         .arg(path(), settings, connection)));
        SetProgramFolderForTests(dir.path());
        dtmMain = new TdtmMain;
        dtmMain->DataModuleCreate({});
        if (!dtmMain->Connected()) return QStringLiteral("not connected: ") + errors.join(u'\n');
        if (secondConnection) other = std::make_unique<TestDb>(path());
        return QString();
    }

    // The working data module and the window, shown; empty on success.
    QString openWindow() {
        dtmWork = new TdtmWork;
        dtmWork->DataModuleCreate();
        auto *window = new TfrmMain;
        window->FormCreate();
        window->timTime.stop();   // the tests tick it themselves
        if (beforeShow) {
            beforeShow(*window);
            if (QTest::currentTestFailed()) return QStringLiteral("the window's set-up failed");
        }
        if (!windowSize.isEmpty()) window->resize(windowSize);
        window->show();
        if (!QTest::qWaitForWindowExposed(window)) return QStringLiteral("the window was not shown");
        return errors.isEmpty() ? QString() : errors.join(u'\n');
    }

    void stop() {
        TfrmDataDlg::ModalHook = nullptr;
        if (frmMain) {
            frmMain->FormDestroy();
            delete frmMain;
        }
        delete dtmWork;
        dtmWork = nullptr;
        other.reset();
        if (dtmMain) {
            dtmMain->CloseConnection();
            dtmMain->DataModuleDestroy();
            delete dtmMain;
            dtmMain = nullptr;
        }
    }
};
