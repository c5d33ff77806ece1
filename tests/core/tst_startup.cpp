/*
 * Starts a copy of the vrmain executable as a child process, each in its own temporary folder, and
 * checks what it leaves there: settings.xml, links.txt, the trace file log.txt and what it prints
 * on stderr. prepare copies the program; helper writers put settings, an empty enlog.bin or a
 * recording launcher script beside it; start runs it offscreen until it ends or, once the main
 * window is up, sends it SIGTERM. The children and this test process share one key file set in
 * initTestCase, so passwords the program stores protected can be read back here with
 * UnprotectText. The last test measures peak memory through ProgramPeak instead of start.
 */
#include "Cp1251.h"
#include "ProtectedText.h"
#include "RealDatabase.h"
#include "StartupDatabase.h"
#include "ChildPeak.h"
#include "UqdXmlParser.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include "TestFiles.h"

#include <QtTest>

// Runs a copy of vrmain in a folder of its own, which is its program folder.
class TestStartup : public QObject {
    Q_OBJECT

    QTemporaryDir m_keyDir;

    // One start's program folder; the temporary directory and everything in it go away when the
    // Run leaves scope, so each test begins with no settings, links or trace.
    struct Run {
        QTemporaryDir dir;
        QString folder() const { return dir.path() + u'/'; }
        // Paths are built by plain concatenation onto folder(), which ends with a slash, so
        // file("log.txt") gives the directory path, a slash and log.txt.
        QString file(const char *name) const { return folder() + QLatin1String(name); }
    };

    // VR_BIN_DIR must name the folder holding the built vrmain; a failed copy fails the test with
    // the source path as its message.
    void prepare(Run &run) {
        QVERIFY(run.dir.isValid());
        const QString exe = qEnvironmentVariable("VR_BIN_DIR") + QStringLiteral("/vrmain");
        QVERIFY2(QFile::copy(exe, run.file("vrmain")), qPrintable(exe));
    }

    // The database a start connects to. One place, so that the tests can take
    // the databases of the real templates once they are made by the launcher.
    // A connected start opens the main window, which needs the whole scheme:
    // those databases come from the launcher and the system's templates.
    static void makeDatabase(const QString &path, bool withScheme = true) {
        // With a scheme the database is a RealDb copy of the templates; without one it is a
        // start-up database made without the scheme row, which missingSchemeRowIsReported relies
        // on.
        const QString error = withScheme ? RealDb::CreateCopy(path) : StartupDb::makeStartupDatabase(path, {}, withScheme);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Only the connection path is written, in Windows-1251 like the program's own file; the user
    // and password are left for the program to fill, as the tests check afterwards.
    static void writeConnection(Run &run, const QString &path) {
        writeTestFile(run.file("settings.xml"), Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                                                      "<params><connection><path>%1</path></connection></params>")
                                                           .arg(path)));
    }

    // A stand-in launcher that notes its arguments.
    static void writeLauncher(Run &run) {
        // The script writes all its arguments on one line of launcher.txt, so a test can see how
        // vrmain called the launcher; it needs the owner execute bit set just after.
        writeTestFile(run.file("vr"), QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(run.file("launcher.txt")).toUtf8());
        QFile(run.file("vr")).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    static QStringList traceTexts(Run &run) {
        QStringList texts;
        // Each trace line is a 23-character time stamp, a space, the text in Windows-1251 and a CR
        // before the LF, so the text starts at byte 24 and one byte is chopped; empty pieces, such
        // as the one after the final LF, are skipped.
        for (const QByteArray &l : readTestFile(run.file("log.txt")).split('\n'))
            if (!l.isEmpty()) texts << Cp1251::decode(l.mid(24).chopped(1));
        return texts;
    }

    // Runs vrmain until it ends; once its main window is up (the trace's
    // "vrinit 08") it is asked to close as a session end would, by SIGTERM.
    QByteArray start(Run &run, const QStringList &args = {}, QProcess::ExitStatus *status = nullptr) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Offscreen lets the windows open without a display; the tests read the program's messages
        // from stderr, and VR_KEY_FILE points at the shared key so protected passwords match this
        // process's.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VR_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        env.insert(QStringLiteral("VR_KEY_FILE"), m_keyDir.filePath(QStringLiteral("key")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QDir::tempPath());   // the program folder is the executable's, not the current one
        p.start(run.file("vrmain"), args);
        bool asked = false;
        QElapsedTimer clock;
        clock.start();
        // The log is polled every 100 ms and SIGTERM is sent at most once; a start still running
        // after 180 s is killed and reported as the text <did not end>.
        while (!p.waitForFinished(100)) {
            if (!asked && readTestFile(run.file("log.txt")).contains("vrinit 08")) {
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
        // Only stderr is returned; the exit status goes out through the optional pointer.
        if (status) *status = p.exitStatus();
        return p.readAllStandardError();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_keyDir.isValid());
        // The same key file the children get, so UnprotectText in this process decodes what they
        // stored.
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
    }

    void firstStartWritesSettingsAndLinks() {
        Run run;
        prepare(run);
        start(run);
        // With no settings.xml at all the start writes a full default tree; the colours and the
        // reply host and port checked below come from it.
        auto settings = XmlLoadFile(run.file("settings.xml"));
        QCOMPARE(settings->Name(), QStringLiteral("params"));
        TqdNode *conn = settings->ChildByName(QStringLiteral("connection"));
        QVERIFY(conn->ChildByName(QStringLiteral("user"))->Exists());
        QVERIFY(conn->ChildByName(QStringLiteral("pwd"))->Exists());
        TqdNode *visual = settings->ChildByName(QStringLiteral("visual"));
        TqdNode *colors = visual->ChildByName(QStringLiteral("colors"));
        QCOMPARE(colors->ChildByName(QStringLiteral("contact_from"))->Content().AsInteger(), 0xFFC0C0);
        QCOMPARE(colors->ChildByName(QStringLiteral("contact_steps"))->Content().AsInteger(), 5);
        QCOMPARE(colors->ChildByName(QStringLiteral("project_level_3"))->Content().AsInteger(), 0xC0FFC0);
        TqdNode *reply = visual->ChildByName(QStringLiteral("reply"));
        QCOMPARE(reply->ChildByName(QStringLiteral("host"))->Content().AsString(), QStringLiteral("127.0.0.1"));
        QCOMPARE(reply->ChildByName(QStringLiteral("port"))->Content().AsInteger(), 7475);
        // Data is compared here rather than AsInteger, so the stored text must be exactly 0.
        QCOMPARE(reply->ChildByName(QStringLiteral("sall"))->Data, QStringLiteral("0"));
        // The file is written in Windows-1251 with CRLF line ends from the first line on.
        QVERIFY(readTestFile(run.file("settings.xml")).startsWith("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<params>\r\n"));
        QVERIFY(QFileInfo::exists(run.file("links.txt")));
        QCOMPARE(readTestFile(run.file("links.txt")), QByteArray());
        QVERIFY(!QFileInfo::exists(run.file("log.txt")));   // no enlog.bin, no trace
    }

    void settingsAndLinksSurviveARun() {
        Run run;
        prepare(run);
        // The first link already ends in CRLF, the others in bare LF.
        const QByteArray links = Cp1251::encode(u"/usr/bin/калькулятор\r\n/home/док.odt\n/opt/x\n");
        writeTestFile(run.file("links.txt"), links);
        // The password is plain, contact_steps differs from the default 5, and a filters section
        // is added that must come through the run untouched.
        writeTestFile(run.file("settings.xml"), Cp1251::encode(QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>srv:/db/база.gdb</path>"
            "<user>SYSDBA</user><pwd>секрет</pwd></connection><visual><colors><contact_steps>9</contact_steps></colors>"
            "</visual><filters><f>1</f></filters></params>")));
        start(run);
        // After the run all three links end in CRLF and the Cyrillic text is unchanged.
        QCOMPARE(readTestFile(run.file("links.txt")), Cp1251::encode(u"/usr/bin/калькулятор\r\n/home/док.odt\r\n/opt/x\r\n"));
        auto settings = XmlLoadFile(run.file("settings.xml"));
        TqdNode *conn = settings->ChildByName(QStringLiteral("connection"));
        QCOMPARE(conn->ChildByName(QStringLiteral("path"))->Content().AsString(), QStringLiteral("srv:/db/база.gdb"));
        QCOMPARE(conn->ChildByName(QStringLiteral("user"))->Content().AsString(), QStringLiteral("SYSDBA"));
        const QString pwd = conn->ChildByName(QStringLiteral("pwd"))->Content().AsString();
        QVERIFY2(IsProtectedText(pwd), qPrintable(pwd));   // a plain password goes back protected
        QCOMPARE(UnprotectText(pwd), QStringLiteral("секрет"));
        // The plain password must not remain anywhere in the file's bytes.
        QVERIFY(!readTestFile(run.file("settings.xml")).contains(Cp1251::encode(u"секрет")));
        QCOMPARE(settings->ChildByName(QStringLiteral("visual"))->ChildByName(QStringLiteral("colors"))
                     ->ChildByName(QStringLiteral("contact_steps"))->Content().AsInteger(), 9);
        QCOMPARE(settings->ChildByName(QStringLiteral("filters"))->ChildByName(QStringLiteral("f"))->Data, QStringLiteral("1"));

        start(run);   // and a protected one stays readable
        auto again = XmlLoadFile(run.file("settings.xml"));
        QCOMPARE(UnprotectText(again->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("pwd"))->Content().AsString()),
                 QStringLiteral("секрет"));
    }

    void connectionSwitchesCountOnlyTogether() {
        Run run;
        prepare(run);
        // Path and user without a password are ignored, so no path is stored; with all three
        // switches each is stored and the password protected.
        start(run, {QStringLiteral("--path=/a.gdb"), QStringLiteral("--fbuser=U")});
        auto partial = XmlLoadFile(run.file("settings.xml"));
        QVERIFY(!partial->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("path"))->Exists());

        start(run, {QStringLiteral("--path=/b.gdb"), QStringLiteral("--fbuser=U"), QStringLiteral("--fbpwd=p")});
        auto all = XmlLoadFile(run.file("settings.xml"));
        TqdNode *conn = all->ChildByName(QStringLiteral("connection"));
        QCOMPARE(conn->ChildByName(QStringLiteral("path"))->Content().AsString(), QStringLiteral("/b.gdb"));
        QCOMPARE(conn->ChildByName(QStringLiteral("user"))->Content().AsString(), QStringLiteral("U"));
        QCOMPARE(UnprotectText(conn->ChildByName(QStringLiteral("pwd"))->Content().AsString()), QStringLiteral("p"));
    }

    void traceLogFollowsEnlogBin() {
        Run run;
        prepare(run);
        // An empty enlog.bin is enough to switch tracing on.
        writeTestFile(run.file("enlog.bin"), QByteArray());
        writeTestFile(run.file("libfbclient.so"), QByteArray());   // a client library beside the program is preferred
        writeLauncher(run);
        start(run);
        const QList<QByteArray> lines = readTestFile(run.file("log.txt")).split('\n');
        QStringList texts;
        for (const QByteArray &l : lines) {
            if (l.isEmpty()) continue;
            QVERIFY2(l.endsWith('\r'), l.constData());
            // Every line must parse as a time stamp in this exact format, followed by one space at
            // byte 23.
            QVERIFY(QDateTime::fromString(QString::fromLatin1(l.left(23)), QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz")).isValid());
            QCOMPARE(l.at(23), ' ');
            texts << Cp1251::decode(l.mid(24).chopped(1));
        }
        // The first three lines are the header: start time, log version and the client library
        // chosen, here the empty libfbclient.so beside the program.
        QVERIFY(texts.value(0).startsWith(QStringLiteral("program startup at ")));
        QCOMPARE(texts.value(1), QStringLiteral("log version 3"));
        QCOMPARE(texts.value(2), QStringLiteral("library name = ") + run.file("libfbclient.so"));
        const QStringList rest = texts.mid(3);
        // With no database path in the settings the start stops after vrinit 04 without any
        // connection attempt.
        const QStringList expected{QStringLiteral("settings load"), QStringLiteral("setting create new"), QStringLiteral("ok"),
                                   QStringLiteral("visual open"), QStringLiteral("ok"), QStringLiteral("globals open"),
                                   QStringLiteral("ok"), QStringLiteral("form login enter"),
                                   QStringLiteral("form login not check db path"), QStringLiteral("TfrmLogin.Execute ok"),
                                   QStringLiteral("date ditigs load 0"),
                                   QStringLiteral("date ditigs load 1"), QStringLiteral("date ditigs load 2"), QStringLiteral("dbname = "),
                                   QStringLiteral("vrinit 01"), QStringLiteral("vrinit 02"), QStringLiteral("vrinit 03"),
                                   QStringLiteral("vrinit 04")};
        QCOMPARE(rest, expected);
        // No database known: the launcher was asked to choose one.
        QTRY_VERIFY(QFileInfo::exists(run.file("launcher.txt")));
        QTRY_COMPARE(readTestFile(run.file("launcher.txt")), QByteArray("--show-connect=on\n"));
    }

    void firstStartOnANewDatabaseLogsInSilently() {
        Run run;
        prepare(run);
        makeDatabase(run.file("base.fdb"));
        writeConnection(run, run.file("base.fdb"));
        writeTestFile(run.file("enlog.bin"), QByteArray());
        const QByteArray err = start(run);
        QVERIFY2(!err.contains("Exception") && !err.contains("Ворсиль:"), err.constData());
        const QStringList texts = traceTexts(run);
        // The login form line must be found and must not be the first one, since the header and
        // settings lines come before it.
        const int from = static_cast<int>(texts.indexOf(QStringLiteral("form login enter")));
        QVERIFY2(from > 0, qPrintable(texts.join(u'\n')));
        QStringList rest = texts.mid(from);
        // The length line carries the stored scheme's size, which changes with the templates: it
        // is checked against RealDb::StoredScheme on its own and then removed so the rest compares
        // to a fixed list.
        const int len = static_cast<int>(rest.indexOf(QStringLiteral("get scheme")));
        QVERIFY(len > 0 && rest.value(len + 1).startsWith(QStringLiteral("schemestr legtht = ")));
        QCOMPARE(rest.value(len + 1), QStringLiteral("schemestr legtht = %1").arg(RealDb::StoredScheme(run.file("base.fdb")).size()));
        rest.removeAt(len + 1);
        const QStringList expected{QStringLiteral("form login enter"), QStringLiteral("form login try connect"),
                                   QStringLiteral("form login try connect true"), QStringLiteral("TfrmLogin.Execute ok"),
                                   QStringLiteral("main connected"), QStringLiteral("before check new scheme"),
                                   QStringLiteral("get scheme"), QStringLiteral("scheme create ok"),
                                   QStringLiteral("date ditigs load 0"), QStringLiteral("date ditigs load 1"),
                                   QStringLiteral("date ditigs load 2"), QStringLiteral("dbname = ") + run.file("base.fdb"),
                                   QStringLiteral("vrinit 01"), QStringLiteral("vrinit 02"), QStringLiteral("vrinit 05"),
                                   QStringLiteral("vrinit 06"), QStringLiteral("vrinit 07"), QStringLiteral("vrinit 08"),
                                   QStringLiteral("vrinit 09")};
        QStringList steps;   // the start-up's own lines, without those of the working data module and the window
        for (const QString &t : std::as_const(rest))
            if (expected.contains(t) || t.startsWith(QStringLiteral("dbname = "))) steps << t;
        QCOMPARE(steps, expected);
        QVERIFY(!readTestFile(run.file("log.txt")).contains("plumtrove"));

        auto settings = XmlLoadFile(run.file("settings.xml"));
        TqdNode *conn = settings->ChildByName(QStringLiteral("connection"));
        QCOMPARE(conn->ChildByName(QStringLiteral("path"))->Content().AsString(), run.file("base.fdb"));
        QCOMPARE(conn->ChildByName(QStringLiteral("user"))->Content().AsString(), QStringLiteral("SYSDBA"));
        QVERIFY(IsProtectedText(conn->ChildByName(QStringLiteral("pwd"))->Content().AsString()));

        // The second start finds the user made by the first and logs in again.
        QFile::remove(run.file("log.txt"));
        // The trace file was removed first, so traceTexts sees only this start's lines.
        start(run);
        QVERIFY(traceTexts(run).contains(QStringLiteral("form login try connect true")));
    }

    void switchedPasswordIsStoredOnlyProtected() {
        Run run;
        prepare(run);
        makeDatabase(run.file("base.fdb"));
        writeTestFile(run.file("enlog.bin"), QByteArray());
        // The password given by switch must be stored only in protected form, never as its
        // Windows-1251 bytes.
        const QByteArray err = start(run, {QStringLiteral("--path=") + run.file("base.fdb"), QStringLiteral("--fbuser=SYSDBA"),
                                           QStringLiteral("--fbpwd=Пароль-1")});
        QVERIFY2(!err.contains("Exception"), err.constData());
        const QByteArray bytes = readTestFile(run.file("settings.xml"));
        QVERIFY(!bytes.contains(Cp1251::encode(u"Пароль-1")));
        auto settings = XmlLoadFile(run.file("settings.xml"));
        const QString pwd = settings->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("pwd"))->Content().AsString();
        QCOMPARE(UnprotectText(pwd), QStringLiteral("Пароль-1"));
    }

    void missingSchemeRowIsReported() {
        Run run;
        prepare(run);
        // false gives a database without the scheme row, so the start must fail with Scheme not
        // found.
        makeDatabase(run.file("base.fdb"), false);
        writeConnection(run, run.file("base.fdb"));
        const QByteArray err = start(run);
        QVERIFY2(err.contains("Exception: Scheme not found"), err.constData());
    }

    void wrongPathShowsTheConnectionErrorAndEnds() {
        Run run;
        prepare(run);
        // The file is never created; the start must show the connection error and still leave
        // settings.xml in place.
        writeConnection(run, run.file("missing.fdb"));
        const QByteArray err = start(run);
        QVERIFY2(err.contains("Не удалось установить соединение"), err.constData());
        QVERIFY(QFileInfo::exists(run.file("settings.xml")));
    }

    void damagedSettingsAreReportedAndKept_data() {
        QTest::addColumn<QByteArray>("damaged");
        QTest::addColumn<QByteArray>("message");
        // A settings file cut off mid-element, and one nested 100,000 levels deep against the
        // limit of 512 named in the message.
        QTest::newRow("cut off") << QByteArray("<?xml version=\"1.0\"?>\r\n<params><connection>") << QByteArray("Exception");
        QTest::newRow("100,000 deep") << QByteArray("<?xml version=\"1.0\"?>\r\n") + QByteArray("<a>").repeated(100000)
                                      << QByteArray("settings.xml\" is nested deeper than 512 levels");
    }
    void damagedSettingsAreReportedAndKept() {
        QFETCH(QByteArray, damaged);
        QFETCH(QByteArray, message);
        Run run;
        prepare(run);
        writeTestFile(run.file("settings.xml"), damaged);
        // Starts as CrashExit so the check fails unless start stores the real status.
        QProcess::ExitStatus status = QProcess::CrashExit;
        const QByteArray err = start(run, {}, &status);
        // NormalExit shows the program ended by returning after reporting the bad file, not by a
        // crash.
        QCOMPARE(status, QProcess::NormalExit);
        QVERIFY2(err.contains(message), err.constData());
        QCOMPARE(readTestFile(run.file("settings.xml")), damaged);   // not replaced by an empty tree
    }

    // A hostile settings.xml at start: refused with a message naming the
    // file, the program ends of itself and the file is kept; the start holds
    // no more than a small multiple of what it was given (peak above a start
    // on a small damaged file).
    void hostileSettingsAreRefusedInBoundedMemory_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("mostMb");
        // Both kinds trip this same message: the first by its element count, the second by its
        // size.
        const QString tooLarge = QStringLiteral("слишком велик (больше 16 МБ или 200000 элементов) и не прочитан");
        // mostMb is the peak allowed above the idle start: 80 MB for 40 MB of elements, 16 MB for
        // a 100 MB file.
        QTest::newRow("40 MB of <a/>") << "tiny elements" << tooLarge << 80.0;
        QTest::newRow("100 MB file") << "sparse" << tooLarge << 16.0;
    }
    void hostileSettingsAreRefusedInBoundedMemory() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(double, mostMb);
        // The same environment start uses, passed to ProgramPeak, which runs the program itself
        // and returns its exit code and peak memory, with stderr in err.txt.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VR_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        env.insert(QStringLiteral("VR_KEY_FILE"), m_keyDir.filePath(QStringLiteral("key")));
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<params>";

        // The idle start reads a settings file that is only the XML head and an open params tag;
        // its peak is the floor the hostile start is measured against.
        Run idle;
        prepare(idle);
        writeTestFile(idle.file("settings.xml"), head);
        const ChildOutcome floor = ProgramPeak(idle.file("vrmain"), {}, env, idle.file("err.txt"));
        // A negative exit code means the start ended by a signal, as the message below says.
        QVERIFY(floor.exitCode >= 0);

        Run run;
        prepare(run);
        const QString settings = run.file("settings.xml");
        {
            QFile f(settings);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(head);
            if (kind == u"tiny elements") {
                // Each write adds 65,536 copies of <a/>, 262,144 bytes; writes go on until the
                // file reaches 40 MiB, 41,943,040 bytes, which with the head takes 160 writes and
                // about 10.5 million elements.
                const QByteArray many = QByteArray("<a/>").repeated(1 << 16);
                while (f.size() < (qint64(40) << 20)) f.write(many);
                f.write("</params>\r\n");
            } else {
                // resize extends the file to 104,857,600 bytes, everything past the head being
                // zero bytes.
                QVERIFY(f.resize(qint64(100) << 20));
            }
        }
        // A file that cannot be opened hashes as no data at all.
        auto sha1Of = [](const QString &name) {
            QFile f(name);
            QCryptographicHash h(QCryptographicHash::Sha1);
            if (f.open(QIODevice::ReadOnly)) h.addData(&f);
            return h.result();
        };
        const QByteArray before = sha1Of(settings);
        const ChildOutcome outcome = ProgramPeak(run.file("vrmain"), {}, env, run.file("err.txt"));
        const QString err = QString::fromUtf8(readTestFile(run.file("err.txt")));
        QVERIFY2(outcome.exitCode >= 0, "the start ended by a signal");
        QVERIFY2(err.contains(QStringLiteral("Файл настроек \"%1\" ").arg(settings) + message), qPrintable(err.left(2000)));
        // The hash must be the same after the start, so the file was neither rewritten nor
        // truncated.
        QCOMPARE(sha1Of(settings), before);
        // Peak megabytes above the idle floor, so the program's fixed cost does not count.
        const double above = outcome.peakMb - floor.peakMb;
        QVERIFY2(above <= mostMb, qPrintable(QStringLiteral("%1 MB above an idle start").arg(above)));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
