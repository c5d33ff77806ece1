// Every program the main program starts (viewers of exports and attachments,
// help, links, the document program, the mailing program, the launcher) gets
// none of its open files: a stand-in program writes down what it holds, and
// the main program starts again on the database while it runs.
#include "MainWindowFixture.h"

#include "UcmpQDRichEdit.h"
#include "UdtmMainBackup.h"
#include "UfrmAttachDlg.h"
#include "UfrmInform.h"
#include "UfrmPrint.h"
#include "UprgDocProgram.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QUrl>
#include <csignal>

namespace {
// The files this process holds open beyond its standard channels.
QStringList openFilesHere() {
    QStringList files;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.toInt() <= 2) continue;
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (target.startsWith(u'/') && !target.startsWith(QLatin1String("/proc/")) && !target.startsWith(QLatin1String("/dev/")))
            files << target;
    }
    return files;
}
} // namespace

class TestStartedPrograms : public QObject {
    Q_OBJECT
    MainWindowFixture f;
    QString m_bin;   // the stand-in desktop opener's folder, first on PATH

    QString file(const QString &name) const { return f.dir.filePath(name); }

    // A program that writes its id and the targets of its descriptors to
    // "fds-<its name>", then waits (ends at once when asked to make a document).
    void writeStandIn(const QString &path) {
        writeTestFile(path, QStringLiteral("#!/bin/sh\n"
                                           "out='%1'/fds-$(basename \"$0\")\n"
                                           "{ echo $$; for d in /proc/$$/fd/*; do echo \"${d##*/} $(readlink \"$d\")\"; done; } > \"$out.tmp\"\n"
                                           "mv \"$out.tmp\" \"$out\"\n"
                                           "[ \"$1\" = /no-splash ] && exit 0\n"
                                           "exec sleep 60\n")
                                .arg(f.dir.path())
                                .toUtf8());
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

private slots:
    void initTestCase() {
        QCOMPARE(f.startDatabase(), QString());
        QCOMPARE(f.openWindow(), QString());
        m_bin = file(QStringLiteral("bin"));
        QVERIFY(QDir().mkpath(m_bin));
        writeStandIn(QDir(m_bin).filePath(QStringLiteral("xdg-open")));
        qputenv("PATH", (m_bin + u':' + qEnvironmentVariable("PATH")).toLocal8Bit());
        // A desktop with a browser: help pages go to the opener too.
        qputenv("BROWSER", QFile::encodeName(QDir(m_bin).filePath(QStringLiteral("xdg-open"))));
        for (const char *name : {"vr", "vrinform", "viewer", "hx.exe"}) writeStandIn(file(QLatin1String(name)));
        QVERIFY(QDir().mkpath(file(QStringLiteral("help"))));
        writeTestFile(file(QStringLiteral("help/index.htm")), "<html><body>Справка</body></html>");
        writeTestFile(file(QStringLiteral("Отчёт.pdf")), "%PDF-1.4\n");
    }
    void cleanupTestCase() {
        f.stop();
        BackupHooks() = {};
    }

    void startedProgramsHoldNothingOfTheDatabase_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("program");   // the stand-in that runs
        QTest::newRow("export, desktop viewer") << "export" << "xdg-open";
        QTest::newRow("export, mimeover.ini viewer") << "export-mime" << "viewer";
        QTest::newRow("attachment") << "attachment" << "xdg-open";
        QTest::newRow("help") << "help" << "xdg-open";
        QTest::newRow("link bar program") << "link" << "viewer";
        QTest::newRow("link in a note") << "richedit" << "xdg-open";
        QTest::newRow("document program") << "hx" << "hx.exe";
        QTest::newRow("document program, awaited") << "hx-wait" << "hx.exe";
        QTest::newRow("mailing program") << "mailer" << "vrinform";
        QTest::newRow("launcher") << "launcher" << "vr";
    }
    void startedProgramsHoldNothingOfTheDatabase() {
        QFETCH(QString, way);
        QFETCH(QString, program);
        const QString report = file(QStringLiteral("fds-") + program);
        QFile::remove(report);
        QVERIFY(dtmMain->dtbMain.isConnected());
        const QStringList heldHere = openFilesHere();
        QVERIFY2(heldHere.contains(QFileInfo(f.db).canonicalFilePath()), qPrintable(heldHere.join(u'\n')));
        const QString pdf = file(QStringLiteral("Отчёт.pdf"));
        bool started = false;
        if (way == u"export") started = PrintOpeners().open(pdf);
        else if (way == u"export-mime") started = PrintOpeners().start(file(QStringLiteral("viewer")), {pdf});
        else if (way == u"attachment") started = TfrmAttachDlg::OpenFile(pdf);
        else if (way == u"help") {
            frmMain->TBItem17Click();
            started = f.errors.isEmpty();
        } else if (way == u"link") started = OpenLink(file(QStringLiteral("viewer")));
        else if (way == u"richedit") started = OpenRichEditLink(QStringLiteral("https://example.org/"));
        else if (way == u"hx") started = DocProgramHooks().startDetached(file(QStringLiteral("hx.exe")));
        else if (way == u"hx-wait") started = RunDocProgramAndWait(file(QStringLiteral("hx.exe")), {QStringLiteral("/no-splash")});
        else if (way == u"mailer") started = TfrmInform::StartMailer(file(QStringLiteral("vrinform")), {}, f.dir.path());
        else if (way == u"launcher") {
            BackupHooks().confirmWarning = [](const QString &) { return true; };
            frmMain->TBItem18->trigger();
            started = dtmMain->Terminated;
        }
        QVERIFY2(started, qPrintable(f.errors.join(u'\n')));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(report), 10000);
        QFile in(report);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLocal8Bit(in.readAll()).split(u'\n', Qt::SkipEmptyParts);
        const qint64 pid = lines.value(0).toLongLong();
        QVERIFY(pid > 0);
        auto end = qScopeGuard([pid] {
            // Only the stand-in's wait, never a process that took its id.
            if (readTestFile(QStringLiteral("/proc/%1/comm").arg(pid)).trimmed() == "sleep") ::kill(static_cast<pid_t>(pid), SIGKILL);
        });
        QStringList inherited;
        for (const QString &line : lines.mid(1)) {
            const int space = line.indexOf(u' ');
            if (line.left(space).toInt() <= 2) continue;
            const QString target = line.mid(space + 1);
            if (heldHere.contains(target)) inherited << line;
        }
        QVERIFY2(inherited.isEmpty(), qPrintable(program + QStringLiteral(" holds: ") + inherited.join(QStringLiteral(", "))));

        // The main program ends and starts again on the database while the
        // started program runs.
        f.stop();
        f.errors.clear();
        f.makeDatabase = [](const QString &) { return QString(); };
        QCOMPARE(f.startDatabase(), QString());
        QCOMPARE(f.openWindow(), QString());
    }
};

QTEST_MAIN(TestStartedPrograms)
#include "tst_startedprograms.moc"
