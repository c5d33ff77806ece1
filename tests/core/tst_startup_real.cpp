/*
 * Runs a copy of vrmain against real databases that RealDb makes from the system's templates, each
 * Run in its own temporary folder with tracing on, and checks the trace, stderr, settings.xml and
 * database rows afterwards. start runs to the main window and then sends SIGTERM, counting only
 * trace lines written after it began; runTo instead lets a test choose whether messages are
 * answered from stderr, when SIGTERM is sent and where a window picture goes. rows reads query
 * results directly through FbDatabase, and makeWaitingScheme puts a newer scheme beside the
 * program so a start finds a pending upgrade.
 */
#include "NewerScheme.h"

#include "Cp1251.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "ProtectedText.h"
#include "RealDatabase.h"
#include "UqdXmlParser.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include "TestDb.h"
#include "TestFiles.h"

#include <QElapsedTimer>
#include <QtTest>

// vrmain, copied into a program folder of its own, started against databases
// the launcher made from the system's templates.
class TestStartupReal : public QObject {
    Q_OBJECT

    QTemporaryDir m_keyDir;

    struct Run {
        QTemporaryDir dir;
        // Paths come from QDir::filePath; db() is the database prepare copies in and
        // writeConnection points settings.xml at.
        QString file(const char *name) const { return dir.filePath(QLatin1String(name)); }
        QString db() const { return file("vr.gdb"); }
    };

    // RealDb::BinFolder gives the folder of vrmain; an empty enlog.bin is written every time so
    // each start leaves a trace, and withDatabase false leaves the folder without vr.gdb.
    void prepare(Run &run, bool withDatabase = true) {
        QVERIFY(run.dir.isValid());
        const QString exe = RealDb::BinFolder() + QStringLiteral("/vrmain");
        QVERIFY2(QFile::copy(exe, run.file("vrmain")), qPrintable(exe));
        writeTestFile(run.file("enlog.bin"), QByteArray());
        if (withDatabase) {
            const QString error = RealDb::CreateCopy(run.db());
            QVERIFY2(error.isEmpty(), qPrintable(error));
        }
    }

    // Only the connection path is set; user and password are left to the program, which fills and
    // protects them as the tests check.
    static void writeConnection(Run &run, const QString &path) {
        writeTestFile(run.file("settings.xml"), Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                                                      "<params><connection><path>%1</path></connection></params>")
                                                           .arg(path)));
    }

    // Runs vrmain until it ends; once its main window is up (the trace's
    // "vrinit 08") it is asked to close as a session end would, by SIGTERM.
    QByteArray start(Run &run, const QStringList &args = {}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VR_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        env.insert(QStringLiteral("VR_KEY_FILE"), m_keyDir.filePath(QStringLiteral("key")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QDir::tempPath());
        // The trace file grows across runs: only this run's lines count.
        const qsizetype logStart = readTestFile(run.file("log.txt")).size();
        p.start(run.file("vrmain"), args);
        bool asked = false;
        QElapsedTimer clock;
        clock.start();
        // Polls every 100 ms, looking for vrinit 08 only past logStart; after 180 s the child is
        // killed and <did not end> returned, which the callers look for in the text.
        while (!p.waitForFinished(100)) {
            if (!asked && readTestFile(run.file("log.txt")).mid(logStart).contains("vrinit 08")) {
                p.terminate();
                asked = true;
            }
            if (clock.elapsed() > 180000) {
                p.kill();
                p.waitForFinished();
                qWarning("vrmain did not end");
                return QByteArrayLiteral("<did not end>");
            }
        }
        // A crashed child gives -1, so a test comparing m_exitCode with 0 fails on a crash as well
        // as on a non-zero code.
        m_exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return p.readAllStandardError();
    }
    // Written by each start; only the last start's code is kept.
    int m_exitCode = 0;

    struct Ended {
        bool ended = false;   // by itself, or within 30 s of the SIGTERM
        // Left at a crash with code -1 when the child has to be killed.
        QProcess::ExitStatus status = QProcess::CrashExit;
        int code = -1;
        QByteArray err;
    };
    // Runs vrmain offscreen, with or without anyone to answer; SIGTERM
    // delayMs after its trace shows marker (none without one).
    Ended runTo(Run &run, bool unattended, const QString &marker, int delayMs, const QString &picture = QString()) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // Removed first so an inherited value cannot turn an attended run into an unattended one.
        env.remove(QStringLiteral("VR_MESSAGES_TO_STDERR"));
        if (unattended) env.insert(QStringLiteral("VR_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        // VR_WINDOW_PICTURE is set only when a picture path is given; the waiting-scheme test then
        // expects that file to exist.
        if (!picture.isEmpty()) env.insert(QStringLiteral("VR_WINDOW_PICTURE"), picture);
        env.insert(QStringLiteral("VR_KEY_FILE"), m_keyDir.filePath(QStringLiteral("key")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QDir::tempPath());
        const qsizetype logStart = readTestFile(run.file("log.txt")).size();
        p.start(run.file("vrmain"));
        QElapsedTimer clock, seen, sent;
        clock.start();
        Ended e;
        // Polls every 50 ms. The marker is searched in the decoded trace written since logStart;
        // seen starts when it is found, and SIGTERM follows once delayMs have passed, for example
        // 700 ms after form login show. Without a marker no SIGTERM is sent.
        while (!p.waitForFinished(50)) {
            if (!marker.isEmpty() && !seen.isValid() &&
                Cp1251::decode(readTestFile(run.file("log.txt")).mid(logStart)).contains(marker))
                seen.start();
            if (seen.isValid() && !sent.isValid() && seen.elapsed() >= delayMs) {
                p.terminate();
                sent.start();
            }
            // A child still alive 30 s after SIGTERM, or 120 s after its start, is killed and
            // returned with ended false.
            if ((sent.isValid() && sent.elapsed() > 30000) || clock.elapsed() > 120000) {
                p.kill();
                p.waitForFinished();
                e.err = p.readAllStandardError();
                return e;
            }
        }
        // The child ended within the limits, by itself or after SIGTERM.
        e.ended = true;
        e.status = p.exitStatus();
        e.code = p.exitCode();
        e.err = p.readAllStandardError();
        return e;
    }

    // A field added in a copy of the templates, made into the scheme that
    // waits beside the program as the field setup leaves it.
    static void makeWaitingScheme(Run &run) {
        // CopyTemplates gives an empty text when it works; the copy sits in fresh inside the Run's
        // folder.
        const QString templates = run.file("fresh");
        QVERIFY(RealDb::CopyTemplates(templates).isEmpty());
        const QString tables = templates + QStringLiteral("/inc.qd/tables.xml");
        QString t = Cp1251::decode(readTestFile(tables));
        const QString contact = QStringLiteral("<name>Contact</name>\n    <fields>");
        // The anchor must occur exactly once, so the new field goes into the Contact table and
        // nowhere else.
        QCOMPARE(t.count(contact), 1);
        // The Skype field is inserted as the first field of Contact.
        t.replace(contact, contact + QStringLiteral("\n      <field><name>Skype</name><type>string_s</type><caption>Скайп</caption></field>"));
        writeTestFile(tables, Cp1251::encode(t));
        // MakeNewerScheme writes scheme.new.xml into the program folder, where the start finds it
        // waiting.
        MakeNewerScheme(templates, run.file("scheme.new.xml"));
    }

    // The trace texts without their time stamps.
    static QStringList trace(Run &run) {
        QStringList texts;
        for (const QByteArray &l : readTestFile(run.file("log.txt")).split('\n'))
            if (l.size() > 24) texts << Cp1251::decode(l.mid(24).chopped(l.endsWith('\r') ? 1 : 0));
        return texts;
    }

    static QStringList vrinitLines(const QStringList &texts) {
        QStringList out;
        for (const QString &t : texts)
            if (t.startsWith(QStringLiteral("vrinit "))) out << t;
        return out;
    }

    static QStringList rows(const QString &path, const QString &sql) {
        FbDatabase db;
        db.setDatabaseName(path);
        db.open();
        QStringList out;
        {
            // A read-only, read-committed transaction, committed and the database closed before
            // returning, so no connection from the test stays open into the next start.
            FbTransaction t(&db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
            t.start();
            FbStatement st(&db, &t);
            st.setSql(sql);
            st.execute();
            // Values are trimmed, so fixed-width text compares as plain strings; each row gives
            // its first column only.
            for (; !st.eof(); st.next()) out << st.value(0).toString().trimmed();
            st.close();
            t.commit();
        }
        db.close();
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(m_keyDir.isValid()); qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit()); }

    void firstStartCreatesTheUserAndLogsInSilently() {
        Run run;
        prepare(run);
        // The fresh copy has no users yet, and its stored scheme must be of real size, more than
        // 10,000 characters.
        QCOMPARE(rows(run.db(), QStringLiteral("select count(*) from \"tUser\"")), QStringList{QStringLiteral("0")});
        const QString scheme = RealDb::StoredScheme(run.db());
        QVERIFY(scheme.size() > 10000);
        writeConnection(run, run.db());

        const QByteArray err = start(run);
        // stderr must hold neither Exception, nor the Ворсиль: text, nor the timeout marker.
        QVERIFY2(!err.contains("Exception") && !err.contains("Ворсиль:") && !err.contains("<did not end>"), err.constData());
        const QStringList texts = trace(run);
        const int from = static_cast<int>(texts.indexOf(QStringLiteral("form login enter")));
        // The login form line must be found and must not be first, since the header lines come
        // before it.
        QVERIFY2(from > 0, qPrintable(texts.join(u'\n')));
        // Here the length line stays in the fixed list, built from this database's stored scheme
        // size.
        const QStringList expected{QStringLiteral("form login enter"),
                                   QStringLiteral("form login try connect"),
                                   QStringLiteral("form login try connect true"),
                                   QStringLiteral("TfrmLogin.Execute ok"),
                                   QStringLiteral("main connected"),
                                   QStringLiteral("before check new scheme"),
                                   QStringLiteral("get scheme"),
                                   QStringLiteral("schemestr legtht = %1").arg(scheme.size()),
                                   QStringLiteral("scheme create ok"),
                                   QStringLiteral("date ditigs load 0"),
                                   QStringLiteral("date ditigs load 1"),
                                   QStringLiteral("date ditigs load 2"),
                                   QStringLiteral("dbname = ") + run.db(),
                                   QStringLiteral("vrinit 01"),
                                   QStringLiteral("vrinit 02"),
                                   QStringLiteral("vrinit 05"),
                                   QStringLiteral("vrinit 06"),
                                   QStringLiteral("vrinit 07"),
                                   QStringLiteral("vrinit 08"),
                                   QStringLiteral("vrinit 09")};
        QStringList steps;   // without the lines of the working data module and the window
        for (const QString &t : texts.mid(from))
            if (expected.contains(t)) steps << t;
        QCOMPARE(steps, expected);
        // The main form's numbered steps 0000 and 0032 must both appear in the trace.
        QVERIFY(texts.contains(QStringLiteral("form main 0000")) && texts.contains(QStringLiteral("form main 0032")));
        // Between "vrinit 06" and "vrinit 07" the working data module: statements set in order, none opened.
        const int w0 = static_cast<int>(texts.indexOf(QStringLiteral("vrinit 06"))) + 1;
        // The slice runs from just after vrinit 06 up to and including vrinit 07, so the list
        // below ends with vrinit 07.
        const int w1 = static_cast<int>(texts.indexOf(QStringLiteral("vrinit 07")));
        QStringList work = texts.mid(w0, w1 - w0 + 1);
        work.removeIf([](const QString &t) { return t.startsWith(QStringLiteral("set data sql ")); });
        QStringList want{QStringLiteral("work data create 0000")};
        // After 0000 the working data module creates steps 0001 to 0007, then opens 0000.
        for (int i = 1; i <= 7; ++i) want << QStringLiteral("work data create %1").arg(i, 4, 10, QLatin1Char('0'));
        want << QStringLiteral("work data open 0000");
        const QStringList sets{QStringLiteral("qryContact as Contact"), QStringLiteral("qryOffice as Office"),
                               QStringLiteral("qryPeople as People"), QStringLiteral("qryEvent as Event"),
                               QStringLiteral("qryProject as Project"), QStringLiteral("qryStage as Stage"),
                               QStringLiteral("qryCalendar as Calendar"), QStringLiteral("qryEventList as EventList")};
        for (int i = 0; i < sets.size(); ++i) {
            want << QStringLiteral("set sql ") + sets[i] << QStringLiteral("set sql ok");
            // The first set opens 0001 and then 0002; the rest open i+2, so Office, i = 1, gives
            // 0003 and EventList, i = 7, gives 0009.
            want << QStringLiteral("work data open %1").arg(i == 0 ? 1 : i + 2, 4, 10, QLatin1Char('0'));
            if (i == 0) want << QStringLiteral("work data open 0002");
        }
        // RemindNow is set last, after all eight, and is followed by create step 0008.
        want << QStringLiteral("set sql qryRemindNow as RemindNow") << QStringLiteral("set sql ok")
             << QStringLiteral("work data create 0008") << QStringLiteral("vrinit 07");
        QCOMPARE(work, want);
        QCOMPARE(m_exitCode, 0);

        // The first user: an administrator without a password, and an object row.
        QCOMPARE(rows(run.db(), QStringLiteral("select \"fName\" || '|' || \"fRights\" || '|' || coalesce(\"fPwd\", '') from \"tUser\"")),
                 QStringList{QStringLiteral("user|A|")});
        // The user's fObject joins exactly one tObject row.
        QCOMPARE(rows(run.db(), QStringLiteral("select o.\"fTable\" from \"tObject\" o join \"tUser\" u on u.\"fObject\" = o.\"UID\"")).size(), 1);
        // The start-up procedures ran and committed: the empty value is there.
        QCOMPARE(rows(run.db(), QStringLiteral("select count(*) from \"tRefStr\" where \"fObject\" = '-3'")), QStringList{QStringLiteral("1")});

        // The program fills in user SYSDBA and a protected password beside the path it was given.
        auto settings = XmlLoadFile(run.file("settings.xml"));
        TqdNode *conn = settings->ChildByName(QStringLiteral("connection"));
        QCOMPARE(conn->ChildByName(QStringLiteral("path"))->Content().AsString(), run.db());
        QCOMPARE(conn->ChildByName(QStringLiteral("user"))->Content().AsString(), QStringLiteral("SYSDBA"));
        QVERIFY(IsProtectedText(conn->ChildByName(QStringLiteral("pwd"))->Content().AsString()));

        // A second start, with the account given by switches: the same user
        // logs in silently again and the password is kept only protected.
        QFile::remove(run.file("log.txt"));
        // Switches name the same account with a new password; the log was removed first, so the
        // trace checks see only this start.
        const QByteArray again = start(run, {QStringLiteral("--path=") + run.db(), QStringLiteral("--fbuser=SYSDBA"),
                                             QStringLiteral("--fbpwd=Пароль-7")});
        QVERIFY2(!again.contains("Exception") && !again.contains("Ворсиль:"), again.constData());
        QVERIFY(trace(run).contains(QStringLiteral("form login try connect true")));
        QCOMPARE(vrinitLines(trace(run)).last(), QStringLiteral("vrinit 09"));
        // Still one user: the second start did not create another.
        QCOMPARE(rows(run.db(), QStringLiteral("select count(*) from \"tUser\"")), QStringList{QStringLiteral("1")});
        const QByteArray bytes = readTestFile(run.file("settings.xml"));
        QVERIFY(!bytes.contains(Cp1251::encode(u"Пароль-7")));
        auto after = XmlLoadFile(run.file("settings.xml"));
        TqdNode *conn2 = after->ChildByName(QStringLiteral("connection"));
        QCOMPARE(conn2->ChildByName(QStringLiteral("path"))->Content().AsString(), run.db());
        QCOMPARE(conn2->ChildByName(QStringLiteral("user"))->Content().AsString(), QStringLiteral("SYSDBA"));
        const QString pwd = conn2->ChildByName(QStringLiteral("pwd"))->Content().AsString();
        QVERIFY2(IsProtectedText(pwd), qPrintable(pwd));
        QCOMPARE(UnprotectText(pwd), QStringLiteral("Пароль-7"));
    }

    // The window stays until it is told to close; its place and panel widths
    // are saved at the close and restored at the next start.
    void windowKeepsItsPlaceBetweenRuns() {
        Run run;
        prepare(run);
        writeConnection(run, run.db());
        QByteArray err = start(run);
        QVERIFY2(!err.contains("Exception") && !err.contains("<did not end>"), err.constData());
        auto settings = XmlLoadFile(run.file("settings.xml"));
        // The window's entry under visual/main is named w followed by more text, so it is found by
        // its first letter; the last such child wins.
        TqdNode *main = settings->ChildByName(QStringLiteral("visual"))->ChildByName(QStringLiteral("main"));
        TqdNode *screen = nullptr;
        for (int i = 0; i < main->ChildCount(); ++i)
            if (main->Child(i)->Name().startsWith(u'w')) screen = main->Child(i);
        QVERIFY2(screen, "no visual/main/w<width>");
        // -1 is the fallback when the node is missing, so a missing state fails too.
        QCOMPARE(screen->ChildByName(QStringLiteral("state"))->Content().AsInteger(-1), 1);   // maximised at first
        TqdNode *infobar = settings->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("main"))->ChildByName(QStringLiteral("infobar"));
        // 0 is the fallback, so a missing width fails the check.
        QVERIFY(infobar->ChildByName(QStringLiteral("event"))->ChildByName(QStringLiteral("width"))->Content().AsInteger(0) > 0);
        QVERIFY(infobar->ChildByName(QStringLiteral("project"))->ChildByName(QStringLiteral("width"))->Content().AsInteger(0) > 0);

        // A normal window and other widths: the next run opens so and saves them back.
        const QString name = screen->Name();
        // The edits go into a fresh load of the file and are written back with XmlSaveFile before
        // the next start.
        auto edited = XmlLoadFile(run.file("settings.xml"));
        TqdNode *w = edited->ChildByName(QStringLiteral("visual"))->ChildByName(QStringLiteral("main"))->ChildByName(name);
        w->ChildByName(QStringLiteral("state"))->Content().SetInteger(0);
        w->ChildByName(QStringLiteral("left"))->Content().SetInteger(10);
        w->ChildByName(QStringLiteral("top"))->Content().SetInteger(20);
        w->ChildByName(QStringLiteral("right"))->Content().SetInteger(790);
        w->ChildByName(QStringLiteral("bottom"))->Content().SetInteger(580);
        TqdNode *bar = edited->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("main"))->ChildByName(QStringLiteral("infobar"));
        bar->ChildByName(QStringLiteral("event"))->ChildByName(QStringLiteral("width"))->Content().SetInteger(310);
        bar->ChildByName(QStringLiteral("project"))->ChildByName(QStringLiteral("width"))->Content().SetInteger(260);
        XmlSaveFile(edited.get(), run.file("settings.xml"));

        err = start(run);
        QVERIFY2(!err.contains("Exception") && !err.contains("<did not end>"), err.constData());
        auto again = XmlLoadFile(run.file("settings.xml"));
        TqdNode *w2 = again->ChildByName(QStringLiteral("visual"))->ChildByName(QStringLiteral("main"))->ChildByName(name);
        QCOMPARE(w2->ChildByName(QStringLiteral("state"))->Content().AsInteger(-1), 0);
        QCOMPARE(w2->ChildByName(QStringLiteral("left"))->Content().AsInteger(), 10);
        QCOMPARE(w2->ChildByName(QStringLiteral("top"))->Content().AsInteger(), 20);
        QCOMPARE(w2->ChildByName(QStringLiteral("right"))->Content().AsInteger(), 790);
        QCOMPARE(w2->ChildByName(QStringLiteral("bottom"))->Content().AsInteger(), 580);
        TqdNode *bar2 = again->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("main"))->ChildByName(QStringLiteral("infobar"));
        QCOMPARE(bar2->ChildByName(QStringLiteral("event"))->ChildByName(QStringLiteral("width"))->Content().AsInteger(), 310);
        QCOMPARE(bar2->ChildByName(QStringLiteral("project"))->ChildByName(QStringLiteral("width"))->Content().AsInteger(), 260);
        // The log was not removed, so only the vrinit lines from the last vrinit 01 on, this
        // start's, are compared.
        QCOMPARE(vrinitLines(trace(run)).mid(vrinitLines(trace(run)).lastIndexOf(QStringLiteral("vrinit 01"))),
                 (QStringList{QStringLiteral("vrinit 01"), QStringLiteral("vrinit 02"), QStringLiteral("vrinit 05"), QStringLiteral("vrinit 06"),
                              QStringLiteral("vrinit 07"), QStringLiteral("vrinit 08"), QStringLiteral("vrinit 09")}));
    }

    void deletedSchemeRowEndsTheStart() {
        Run run;
        prepare(run);
        {
            FbDatabase db;
            db.setDatabaseName(run.db());
            db.open();
            // With every tDatabase row deleted the start finds no stored scheme.
            db.executeImmediate(QStringLiteral("delete from \"tDatabase\""));
            db.close();
        }
        writeConnection(run, run.db());
        const QByteArray err = start(run);
        QVERIFY2(err.contains("Exception: Scheme not found"), err.constData());
        const QStringList texts = trace(run);
        QVERIFY2(texts.contains(QStringLiteral("main data create exception 01 Scheme not found")), qPrintable(texts.join(u'\n')));
        // The start stops after vrinit 04, before the main window's steps.
        QCOMPARE(vrinitLines(texts), QStringList({QStringLiteral("vrinit 01"), QStringLiteral("vrinit 02"),
                                                  QStringLiteral("vrinit 03"), QStringLiteral("vrinit 04")}));
    }

    void wrongPathShowsTheConnectionErrorAndEnds_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << QStringLiteral("missing.gdb");
        // enlog.bin exists but is an empty file, not a database; missing.gdb does not exist at
        // all.
        QTest::newRow("not a database") << QStringLiteral("enlog.bin");
    }

    void wrongPathShowsTheConnectionErrorAndEnds() {
        QFETCH(QString, name);
        Run run;
        // false: no vr.gdb is made, only vrmain and enlog.bin.
        prepare(run, false);
        const QString path = run.dir.filePath(name);
        writeConnection(run, path);
        const QByteArray err = start(run);
        QVERIFY2(err.contains("Не удалось установить соединение"), err.constData());
        QVERIFY(!err.contains("<did not end>"));
        const QStringList texts = trace(run);
        // Either trace line counts: the connection reports false or it fails.
        QVERIFY2(texts.contains(QStringLiteral("form login try connect false")) ||
                     texts.contains(QStringLiteral("form login try connect fail")),
                 qPrintable(texts.join(u'\n')));
        QVERIFY(!texts.contains(QStringLiteral("main connected")));
        QCOMPARE(vrinitLines(texts).last(), QStringLiteral("vrinit 04"));
        auto settings = XmlLoadFile(run.file("settings.xml"));
        // The path stays in settings.xml though it could not be opened.
        QCOMPARE(settings->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("path"))->Content().AsString(), path);
    }

    // Nobody answers the question about the waiting scheme: it counts as
    // "Нет", and the program starts on the old scheme and ends by itself.
    void waitingSchemeNobodyAnswersStartsOnTheOldScheme() {
        Run run;
        prepare(run);
        writeConnection(run, run.db());
        makeWaitingScheme(run);
        const QString before = RealDb::StoredScheme(run.db());
        // Unattended, with no marker and so no SIGTERM: the program must end by itself, leaving
        // its window picture.
        const Ended e = runTo(run, true, QString(), 0, run.file("window.png"));
        QVERIFY2(e.ended, e.err.constData());
        QCOMPARE(e.status, QProcess::NormalExit);
        QCOMPARE(e.code, 0);
        // stderr shows the upgrade question together with the answer no.
        QVERIFY2(e.err.contains("Структура данных была изменена, применить изменения ? (no)"), e.err.constData());
        QVERIFY(QFileInfo::exists(run.file("window.png")));
        QCOMPARE(vrinitLines(trace(run)).last(), QStringLiteral("vrinit 09"));
        // The stored scheme, the waiting file and the columns are all unchanged: no fSkype column
        // was added.
        QCOMPARE(RealDb::StoredScheme(run.db()), before);
        QVERIFY(QFileInfo::exists(run.file("scheme.new.xml")));
        QCOMPARE(rows(run.db(), QStringLiteral("select count(*) from rdb$relation_fields where rdb$field_name = 'fSkype'")),
                 QStringList{QStringLiteral("0")});
    }

    // SIGTERM while the login window, the upgrade question or the main
    // window waits: the program ends with status 0, its settings saved, and
    // the database opens again at the next start.
    void sigtermEndsTheProgramCleanly_data() {
        QTest::addColumn<QString>("marker");
        QTest::addColumn<bool>("secondUser");
        QTest::addColumn<bool>("waitingScheme");
        QTest::addColumn<QString>("last");
        // Each row names the trace line after which SIGTERM is sent and the last vrinit line
        // expected: the login and upgrade cases stop at vrinit 04, the main window reaches vrinit
        // 09.
        QTest::newRow("login window") << "form login show" << true << false << "vrinit 04";
        QTest::newRow("upgrade question") << "before check new scheme" << false << true << "vrinit 04";
        QTest::newRow("main window") << "vrinit 08" << false << false << "vrinit 09";
    }
    void sigtermEndsTheProgramCleanly() {
        QFETCH(QString, marker);
        QFETCH(bool, secondUser);
        QFETCH(bool, waitingScheme);
        QFETCH(QString, last);
        Run run;
        prepare(run);
        writeConnection(run, run.db());
        if (secondUser) {
            // The first start makes the administrator; with a second user every start shows the login window.
            QVERIFY(!start(run).contains("<did not end>"));
            TestDb d(run.db());
            const QString group = d.one(QStringLiteral("select \"fGroup\" from \"tUser\" where \"fName\" = 'user'")).toString();
            // The second user gets the first user's group and rights NN, committed before the run
            // under test.
            d.exec(QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('TU0000000002', '%1', 'zoya', 'NN')").arg(group));
            d.t.commit();
        }
        if (waitingScheme) makeWaitingScheme(run);
        const QString before = RealDb::StoredScheme(run.db());
        // Attended, so the program waits on its window or question until SIGTERM, sent 700 ms
        // after the marker.
        const Ended e = runTo(run, false, marker, 700);
        QVERIFY2(e.ended, e.err.constData());
        QCOMPARE(e.status, QProcess::NormalExit);
        QCOMPARE(e.code, 0);
        const QStringList texts = trace(run);
        QVERIFY2(texts.contains(marker), qPrintable(texts.join(u'\n')));
        QCOMPARE(vrinitLines(texts).last(), last);
        // With a second user the login was interrupted and never closed successfully.
        if (secondUser) QVERIFY(!texts.contains(QStringLiteral("form login close ok")));
        if (waitingScheme) {
            QCOMPARE(RealDb::StoredScheme(run.db()), before);
            QVERIFY(QFileInfo::exists(run.file("scheme.new.xml")));
        }
        auto settings = XmlLoadFile(run.file("settings.xml"));
        QCOMPARE(settings->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("path"))->Content().AsString(), run.db());
        // The database was closed: it opens, and the next start reaches its window.
        QCOMPARE(rows(run.db(), QStringLiteral("select count(*) from \"tDatabase\"")), QStringList{QStringLiteral("1")});
        // A start with a second user would wait at the login window again, so only the other rows
        // start once more and expect vrinit 09.
        if (!secondUser) {
            const QByteArray again = start(run);
            QVERIFY2(!again.contains("<did not end>") && !again.contains("Exception"), again.constData());
            QCOMPARE(vrinitLines(trace(run)).last(), QStringLiteral("vrinit 09"));
        }
    }
};

QTEST_GUILESS_MAIN(TestStartupReal)
#include "tst_startup_real.moc"
