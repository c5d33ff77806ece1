/*
 * Provokes real connection failures and checks the text that reaches the message box: an embedded
 * database held open by a second process, a stopped server, a wrong password and a read-only file.
 * The messageBox hook collects every text into m_messages, which init empties before each case.
 * Each case writes a settings.xml into a temporary folder and calls connect, which starts and
 * tears down the main data module against that folder. The executable doubles as the holding
 * process: main runs it as a helper when given --hold-open.
 */
#include "AppServices.h"
#include "Cp1251.h"
#include "FbTestServer.h"
#include "FbUserMessage.h"
#include "StartupDatabase.h"
#include "UdtmMain.h"

#include <QApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>

// The engine's failures a user meets at the connection, provoked for real,
// reach the message box as a Russian sentence with the engine's text below.
class TestEngineErrors : public QObject {
    Q_OBJECT

    QTemporaryDir m_keyDir;
    // Holds every message-box text in call order, so a case can check that exactly one was shown.
    QStringList m_messages;

    // The file is encoded in Windows-1251 to match its declaration. Because QVERIFY inside this
    // void helper only returns from the helper, a failed open records the failure and writes
    // nothing.
    static void writeSettings(const QTemporaryDir &dir, const QString &connectionXml) {
        QFile file(dir.filePath(QStringLiteral("settings.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection>") +
                                  connectionXml + QStringLiteral("</connection></params>")));
    }
    // The main data module started on the folder's settings, closed again.
    bool connect(const QTemporaryDir &dir) {
        // The program folder must be set before DataModuleCreate so the module reads this folder's
        // settings. The global dtmMain points at the module only while it lives, and the result is
        // read before CloseConnection.
        SetProgramFolderForTests(dir.path());
        auto m = std::make_unique<TdtmMain>();
        dtmMain = m.get();
        m->DataModuleCreate({});
        const bool connected = m->Connected();
        m->CloseConnection();
        m->DataModuleDestroy();
        dtmMain = nullptr;
        return connected;
    }
    // The expected message start: a fixed heading, two CRs, the sentence, then an LF before the
    // engine's text.
    static QString connectFailure(const QString &sentence) {
        return QStringLiteral("Не удалось установить соединение\r\r") + sentence + u'\n';
    }

private slots:
    void initTestCase() {
        QVERIFY(m_keyDir.isValid());
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        AppServices::Hooks &h = AppServices::hooks();
        // Replaces the real message box so texts are recorded instead of shown.
        h.messageBox = [this](const QString &text, const QString &, AppServices::Icon) { m_messages << text; };
        // With both hooks cleared, a refused login ends the attempt instead of waiting for input.
        h.accountPrompt = nullptr;   // a refused account is not asked for again
        h.loginWindow = nullptr;
    }
    void init() { m_messages.clear(); }

    void aSecondEmbeddedOpenSaysTheDatabaseIsInUse() {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("vr.gdb"));
        QVERIFY(StartupDb::makeStartupDatabase(db).isEmpty());
        // Another program on this computer holds the file open.
        QProcess holder;
        // Waiting for the helper's "open" line ensures the file is already held before connect
        // tries it.
        holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--hold-open"), db});
        QVERIFY(holder.waitForStarted());
        QVERIFY(holder.waitForReadyRead(20000));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("open"));
        writeSettings(dir, QStringLiteral("<path>%1</path>").arg(db));
        QVERIFY(!connect(dir));
        // Closing the helper's input ends its read loop, so it closes the database and exits.
        holder.closeWriteChannel();
        QVERIFY(holder.waitForFinished(20000));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().startsWith(connectFailure(QStringLiteral(
                     "База данных уже открыта другой программой на этом компьютере. "
                     "Закройте её или используйте сервер Firebird для совместной работы."))),
                 qPrintable(m_messages.first()));
    }

    void serverFailuresSayWhatToDo_data() {
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("stopped server") << true << "Сервер базы данных недоступен.";
        QTest::newRow("wrong password") << false << "Сервер базы данных не принял имя или пароль учётной записи Firebird.";
    }
    void serverFailuresSayWhatToDo() {
        QFETCH(bool, stopped);
        QFETCH(QString, sentence);
        FbTestServer server;
        // Cases that need a server are skipped when none can be started, and the reason is
        // reported.
        if (!server.start()) QSKIP(qPrintable(server.error()));
        const QString name = server.databaseName(server.folder() + QStringLiteral("/office.gdb"));
        QTemporaryDir dir;
        // The stopped row uses the right password, so the stopped server is its only failure.
        writeSettings(dir, QStringLiteral("<path>%1</path><user>SYSDBA</user><pwd>%2</pwd>")
                               .arg(name, stopped ? server.password() : QStringLiteral("not-the-password")));
        if (stopped) server.stop();
        QVERIFY(!connect(dir));
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().startsWith(QStringLiteral("Не удалось установить соединение\r\r") + sentence), qPrintable(m_messages.first()));
        // The engine's own words follow for the administrator.
        QVERIFY2(m_messages.first().count(u'\n') >= 1, qPrintable(m_messages.first()));
    }

    // A database set read-only: the first write says so.
    void aReadOnlyDatabaseSaysSo() {
        QTemporaryDir dir;
        const QString db = dir.filePath(QStringLiteral("vr.gdb"));
        QVERIFY(StartupDb::makeStartupDatabase(db).isEmpty());
        QProcess gfix;
        // Needs the gfix tool on the path; a non-zero exit ends the case before connecting.
        gfix.start(QStringLiteral("gfix"), {QStringLiteral("-mode"), QStringLiteral("read_only"), db});
        QVERIFY(gfix.waitForFinished(20000));
        QCOMPARE(gfix.exitCode(), 0);
        writeSettings(dir, QStringLiteral("<path>%1</path>").arg(db));
        QVERIFY(!connect(dir));
        QVERIFY(!m_messages.isEmpty());
        QVERIFY2(m_messages.first().contains(QStringLiteral("Файл базы данных открыт только для чтения")), qPrintable(m_messages.join(u'\n')));
    }

    // Our own errors and the database's Russian exceptions keep their text
    // alone; an engine error of no known kind leads with a Russian line.
    void otherErrorsKeepTheirText() {
        // A plain Exception and an EFbError with these codes come back unchanged, while the
        // EFbError with other codes gets a Russian line and "\n" before its text.
        const Exception plain(QStringLiteral("Введены неверные или неполные данные"));
        QCOMPARE(FbUserMessage(plain), plain.message());
        const EFbError own(QStringLiteral("exception 3\nНеверная дата"), -836, {335544517});
        QCOMPARE(FbUserMessage(own), own.message());
        const EFbError unknown(QStringLiteral("Dynamic SQL Error"), -104, {335544569});
        QCOMPARE(FbUserMessage(unknown), QStringLiteral("Ошибка при работе с базой данных. Сообщите администратору текст ниже.\n") + unknown.message());
    }
};

// Run with --hold-open PATH, the process opens the embedded database, says
// "open" and keeps it until its input closes.
int main(int argc, char **argv) {
    // Helper mode needs no widgets, so a QCoreApplication is enough.
    if (argc == 3 && std::strcmp(argv[1], "--hold-open") == 0) {
        QCoreApplication app(argc, argv);
        FbDatabase db;
        db.setDatabaseName(QString::fromLocal8Bit(argv[2]));
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        std::printf("open\n");
        std::fflush(stdout);
        char buf[16];
        // Blocks until end of input, when fread returns 0, so the parent decides how long the file
        // stays open.
        while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
        }
        db.close();
        return 0;
    }
    // A normal run builds a QApplication and runs the test object through qExec in place of
    // QTEST_MAIN.
    QApplication app(argc, argv);
    TestEngineErrors t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_engineerrors.moc"
