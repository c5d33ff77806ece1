// "Архивация данных" and "Разархивация данных" from the main window's menu,
// with the program folder's launcher as the child process it is.
#include "MainWindowFixture.h"

#include "UdtmMainBackup.h"
#include "UdtmMainBackupUi.h"
#include "UfrmProgress.h"
#include "WidgetShots.h"
#include "WorkFiles.h"

#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {
// True when this process holds the file open.
bool openHere(const QString &path) {
    const QString target = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo &fd : QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        if (fd.symLinkTarget() == target) return true;
    return false;
}

void makeExecutable(const QString &file) {
    QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
} // namespace

class TestArchive : public QObject {
    Q_OBJECT
    MainWindowFixture f;
    // What the progress dialog showed when its job was done.
    int m_barValue = -1;
    int m_barMaximum = -1;
    QString m_view;
    QTimer m_closer;

    QString file(const QString &name) const { return f.dir.filePath(name); }
    qint64 contactsNamed(const QString &name) {
        TestDb d(f.db);
        const qint64 n = d.count(QStringLiteral("tContact"), QStringLiteral("where \"fName\" = '%1'").arg(name));
        d.t.commit();
        return n;
    }

private slots:
    void initTestCase() {
        // The notes of files being written, for this run only.
        qputenv("XDG_STATE_HOME", file(QStringLiteral("state")).toLocal8Bit());
        InstallBackupUi();
        QCOMPARE(f.startDatabase(), QString());
        QCOMPARE(f.openWindow(), QString());
        // The launcher of the program folder, and a main program that only
        // leaves a mark when the launcher starts it again.
        QVERIFY(QFile::copy(QDir(qEnvironmentVariable("VR_BIN_DIR")).filePath(QStringLiteral("vr")), file(QStringLiteral("vr"))));
        makeExecutable(file(QStringLiteral("vr")));
        writeTestFile(file(QStringLiteral("vrmain")),
                      QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(file(QStringLiteral("vrmain-started"))).toUtf8());
        makeExecutable(file(QStringLiteral("vrmain")));
        // The progress dialog is closed once its job is done.
        connect(&m_closer, &QTimer::timeout, this, [this] {
            auto *form = qobject_cast<TfrmProgress *>(QApplication::activeModalWidget());
            if (!form || !form->btnClose->isEnabled()) return;
            m_barValue = form->prgGo->value();
            m_barMaximum = form->prgGo->maximum();
            m_view = form->memLog->toPlainText();
            SaveWidgetShot(form, QStringLiteral("archive_progress_done"));
            form->btnClose->click();
        });
        m_closer.start(20);
    }
    void cleanupTestCase() {
        m_closer.stop();
        f.stop();
        BackupHooks() = {};
    }

    void archiveCommandsAreTheAdministrators() {
        QVERIFY(dtmMain->IsAdmin());
        QVERIFY(frmMain->TBItem2->isEnabled());
        QVERIFY(frmMain->TBItem18->isEnabled());
        const QString rights = dtmMain->CurrentUserRights;
        auto back = qScopeGuard([&] {
            dtmMain->CurrentUserRights = rights;
            frmMain->ApplyUser();
        });
        dtmMain->CurrentUserRights = QStringLiteral("NV");   // may view everything, no administrator
        frmMain->ApplyUser();
        QVERIFY(!frmMain->TBItem2->isEnabled());
        QVERIFY(!frmMain->TBItem18->isEnabled());
        // Reached some other way, the commands refuse.
        int asked = 0;
        BackupHooks().saveFileName = [&](const QString &, const QString &, const QString &, const QString &) {
            ++asked;
            return QString();
        };
        QVERIFY_THROWS_EXCEPTION(Exception, frmMain->TBItem2Click());
        QVERIFY_THROWS_EXCEPTION(Exception, frmMain->TBItem18Click());
        QCOMPARE(asked, 0);
        QVERIFY(dtmMain->dtbMain.isConnected());
    }

    // "Разархивация данных" ends the main program; a backup the launcher
    // refuses brings it back, as a cancelled file dialog does.
    void refusedRestoreBringsTheMainProgramBack() {
        const QString bad = file(QStringLiteral("not a backup.gbk"));
        writeTestFile(bad, QByteArray("это не резервная копия\n").repeated(200));
        qputenv("VR_RESTORE_FILE", bad.toLocal8Bit());
        auto unset = qScopeGuard([] { qunsetenv("VR_RESTORE_FILE"); });
        QFile::remove(file(QStringLiteral("vrmain-started")));
        BackupHooks().confirmWarning = [](const QString &) { return true; };
        f.other.reset();
        frmMain->TBItem18->trigger();
        QVERIFY(!dtmMain->dtbMain.isConnected());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file(QStringLiteral("vrmain-started"))), 60000);
        QVERIFY(QFile::exists(f.db));
        QVERIFY(!QFile::exists(BeforeRestoreFileName(f.db)));
        // The main program again, on the database as it was.
        f.stop();
        f.makeDatabase = [](const QString &) { return QString(); };
        QCOMPARE(f.startDatabase(), QString());
        QCOMPARE(f.openWindow(), QString());
        QFile::remove(file(QStringLiteral("vrmain-started")));
    }

    void backupThenRestoreFromTheMenu() {
        const QString backup = file(QStringLiteral("menu.gbk"));
        BackupHooks().saveFileName = [&](const QString &title, const QString &, const QString &, const QString &) {
            return title == QStringLiteral("Создание резервной копии") ? backup : QString();
        };
        const qint64 contacts = f.other->count(QStringLiteral("tContact"));
        f.other->t.commit();
        frmMain->TBItem2->trigger();
        QVERIFY2(QFileInfo(backup).size() > 10000, qPrintable(m_view));
        QVERIFY(!QFile::exists(PartialBackupFileName(backup)));
        QVERIFY2(m_view.contains(QStringLiteral("Резервная копия базы данных создана")), qPrintable(m_view));
        // The bar is full when the job says it is done.
        QCOMPARE(m_barValue, m_barMaximum);

        f.add("CA", QStringLiteral("Contact"),
              QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '-3', 'После архивации')"));
        QCOMPARE(contactsNamed(QStringLiteral("После архивации")), 1);

        // The launcher's file dialog is answered by the environment.
        qputenv("VR_RESTORE_FILE", backup.toLocal8Bit());
        auto unset = qScopeGuard([] { qunsetenv("VR_RESTORE_FILE"); });
        f.questions.clear();
        f.answer = true;
        BackupHooks().confirmWarning = [&](const QString &text) {
            f.questions << text;
            return true;
        };
        // The tests' own second connection goes first, as if it were
        // another program that ended.
        f.other.reset();
        QVERIFY(openHere(f.db));
        frmMain->TBItem18->trigger();
        QCOMPARE(f.questions, QStringList{QStringLiteral("При разархивации содержимое базы данных будет заменено информацией из "
                                                         "резервной копии, продолжить?")});
        // This program has let go of the database before the launcher began.
        QVERIFY(!dtmMain->dtbMain.isConnected());
        QVERIFY(!openHere(f.db));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(file(QStringLiteral("vrmain-started"))), 120000);
        QVERIFY(dtmMain->Terminated);
        QVERIFY(QFile::exists(BeforeRestoreFileName(f.db)));

        // The main program again: it logs in on the restored database.
        f.stop();
        f.makeDatabase = [](const QString &) { return QString(); };
        QCOMPARE(f.startDatabase(), QString());
        QVERIFY(!QFile::exists(BeforeRestoreFileName(f.db)));
        QCOMPARE(contactsNamed(QStringLiteral("После архивации")), 0);
        TestDb d(f.db);
        QCOMPARE(d.count(QStringLiteral("tContact")), contacts);
        d.t.commit();
        QCOMPARE(f.openWindow(), QString());
    }

    // What a killed backup or restore left goes when the main program starts.
    void leftoversOfKilledWorkGoAtTheNextStart() {
        const QString part = PartialBackupFileName(file(QStringLiteral("killed.gbk")));
        writeTestFile(part, QByteArray("half a backup"));
        NoteWorkFile(part);   // as the backup of a program since ended noted it
        const QString restoring = RestoringFileName(f.db);
        writeTestFile(restoring, QByteArray("half a restore"));
        const QString elsewhere = file(QStringLiteral("other.gbk.part"));   // noted by no one
        writeTestFile(elsewhere, QByteArray("someone else's"));
        f.stop();
        f.makeDatabase = [](const QString &) { return QString(); };
        QCOMPARE(f.startDatabase(), QString());
        QVERIFY(!QFile::exists(part));
        QVERIFY(!QFile::exists(restoring));
        QVERIFY(QFile::exists(elsewhere));
        QCOMPARE(f.openWindow(), QString());
    }
};

QTEST_MAIN(TestArchive)
#include "tst_archive.moc"
