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
#include "TestFiles.h"

#include <QtTest>

// vrmain, copied into a program folder of its own, started against databases
// the launcher made from the system's templates.
class TestStartupReal : public QObject {
    Q_OBJECT

    QTemporaryDir m_keyDir;

    struct Run {
        QTemporaryDir dir;
        QString file(const char *name) const { return dir.filePath(QLatin1String(name)); }
        QString db() const { return file("vr.gdb"); }
    };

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

    static void writeConnection(Run &run, const QString &path) {
        writeTestFile(run.file("settings.xml"), Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                                                      "<params><connection><path>%1</path></connection></params>")
                                                           .arg(path)));
    }

    QByteArray start(Run &run, const QStringList &args = {}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VR_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        env.insert(QStringLiteral("VR_KEY_FILE"), m_keyDir.filePath(QStringLiteral("key")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(QDir::tempPath());
        p.start(run.file("vrmain"), args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            qWarning("vrmain did not end");
            return QByteArrayLiteral("<did not end>");
        }
        return p.readAllStandardError();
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
            FbTransaction t(&db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
            t.start();
            FbStatement st(&db, &t);
            st.setSql(sql);
            st.execute();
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
        QCOMPARE(rows(run.db(), QStringLiteral("select count(*) from \"tUser\"")), QStringList{QStringLiteral("0")});
        const QString scheme = RealDb::StoredScheme(run.db());
        QVERIFY(scheme.size() > 10000);
        writeConnection(run, run.db());

        const QByteArray err = start(run);
        QVERIFY2(!err.contains("Exception") && !err.contains("Ворсиль:") && !err.contains("<did not end>"), err.constData());
        const QStringList texts = trace(run);
        const int from = static_cast<int>(texts.indexOf(QStringLiteral("form login enter")));
        QVERIFY2(from > 0, qPrintable(texts.join(u'\n')));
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
                                   QStringLiteral("vrinit 06")};
        QCOMPARE(texts.mid(from, expected.size()), expected);
        // Then the working data module: statements set in order, none opened.
        QStringList work = texts.mid(from + expected.size());
        work.removeIf([](const QString &t) { return t.startsWith(QStringLiteral("set data sql ")); });
        QStringList want{QStringLiteral("work data create 0000")};
        for (int i = 1; i <= 7; ++i) want << QStringLiteral("work data create %1").arg(i, 4, 10, QLatin1Char('0'));
        want << QStringLiteral("work data open 0000");
        const QStringList sets{QStringLiteral("qryContact as Contact"), QStringLiteral("qryOffice as Office"),
                               QStringLiteral("qryPeople as People"), QStringLiteral("qryEvent as Event"),
                               QStringLiteral("qryProject as Project"), QStringLiteral("qryStage as Stage"),
                               QStringLiteral("qryCalendar as Calendar"), QStringLiteral("qryEventList as EventList")};
        for (int i = 0; i < sets.size(); ++i) {
            want << QStringLiteral("set sql ") + sets[i] << QStringLiteral("set sql ok");
            want << QStringLiteral("work data open %1").arg(i == 0 ? 1 : i + 2, 4, 10, QLatin1Char('0'));
            if (i == 0) want << QStringLiteral("work data open 0002");
        }
        want << QStringLiteral("set sql qryRemindNow as RemindNow") << QStringLiteral("set sql ok")
             << QStringLiteral("work data create 0008") << QStringLiteral("vrinit 07") << QStringLiteral("vrinit 09");
        QCOMPARE(work, want);

        // The first user: an administrator without a password, and an object row.
        QCOMPARE(rows(run.db(), QStringLiteral("select \"fName\" || '|' || \"fRights\" || '|' || coalesce(\"fPwd\", '') from \"tUser\"")),
                 QStringList{QStringLiteral("user|A|")});
        QCOMPARE(rows(run.db(), QStringLiteral("select o.\"fTable\" from \"tObject\" o join \"tUser\" u on u.\"fObject\" = o.\"UID\"")).size(), 1);
        // The start-up procedures ran and committed: the empty value is there.
        QCOMPARE(rows(run.db(), QStringLiteral("select count(*) from \"tRefStr\" where \"fObject\" = '-3'")), QStringList{QStringLiteral("1")});

        auto settings = XmlLoadFile(run.file("settings.xml"));
        TqdNode *conn = settings->ChildByName(QStringLiteral("connection"));
        QCOMPARE(conn->ChildByName(QStringLiteral("path"))->Content().AsString(), run.db());
        QCOMPARE(conn->ChildByName(QStringLiteral("user"))->Content().AsString(), QStringLiteral("SYSDBA"));
        QVERIFY(IsProtectedText(conn->ChildByName(QStringLiteral("pwd"))->Content().AsString()));

        // A second start, with the account given by switches: the same user
        // logs in silently again and the password is kept only protected.
        QFile::remove(run.file("log.txt"));
        const QByteArray again = start(run, {QStringLiteral("--path=") + run.db(), QStringLiteral("--fbuser=SYSDBA"),
                                             QStringLiteral("--fbpwd=Пароль-7")});
        QVERIFY2(!again.contains("Exception") && !again.contains("Ворсиль:"), again.constData());
        QVERIFY(trace(run).contains(QStringLiteral("form login try connect true")));
        QCOMPARE(vrinitLines(trace(run)).last(), QStringLiteral("vrinit 09"));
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

    void deletedSchemeRowEndsTheStart() {
        Run run;
        prepare(run);
        {
            FbDatabase db;
            db.setDatabaseName(run.db());
            db.open();
            db.executeImmediate(QStringLiteral("delete from \"tDatabase\""));
            db.close();
        }
        writeConnection(run, run.db());
        const QByteArray err = start(run);
        QVERIFY2(err.contains("Exception: Scheme not found"), err.constData());
        const QStringList texts = trace(run);
        QVERIFY2(texts.contains(QStringLiteral("main data create exception 01 Scheme not found")), qPrintable(texts.join(u'\n')));
        QCOMPARE(vrinitLines(texts), QStringList({QStringLiteral("vrinit 01"), QStringLiteral("vrinit 02"),
                                                  QStringLiteral("vrinit 03"), QStringLiteral("vrinit 04")}));
    }

    void wrongPathShowsTheConnectionErrorAndEnds_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("missing file") << QStringLiteral("missing.gdb");
        QTest::newRow("not a database") << QStringLiteral("enlog.bin");
    }

    void wrongPathShowsTheConnectionErrorAndEnds() {
        QFETCH(QString, name);
        Run run;
        prepare(run, false);
        const QString path = run.dir.filePath(name);
        writeConnection(run, path);
        const QByteArray err = start(run);
        QVERIFY2(err.contains("Не удалось установить соединение"), err.constData());
        QVERIFY(!err.contains("<did not end>"));
        const QStringList texts = trace(run);
        QVERIFY2(texts.contains(QStringLiteral("form login try connect false")) ||
                     texts.contains(QStringLiteral("form login try connect fail")),
                 qPrintable(texts.join(u'\n')));
        QVERIFY(!texts.contains(QStringLiteral("main connected")));
        QCOMPARE(vrinitLines(texts).last(), QStringLiteral("vrinit 04"));
        auto settings = XmlLoadFile(run.file("settings.xml"));
        QCOMPARE(settings->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("path"))->Content().AsString(), path);
    }
};

QTEST_GUILESS_MAIN(TestStartupReal)
#include "tst_startup_real.moc"
