// The launcher's restore of a database on a server (127.0.0.1): never in
// place, refused while others are attached, the station switched to the
// restored copy.
#include "Cp1251.h"
#include "DatabaseContent.h"
#include "FbTestServer.h"
#include "ProtectedText.h"
#include "TestDb.h"
#include "TestErrors.h"
#include "UdtmMainBackup.h"
#include "UqdProgress.h"
#include "UqdUpgrade.h"
#include "VrConnect.h"
#include "VrCreateDb.h"
#include "VrRestore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Starts a private Firebird server and creates office.fdb on it from the templates. It adds the
// contact "В копии" and takes office.gbk with StartBackup, keeping that database's rows in
// m_content. Each test slot then calls VrRestore::Restore or VrConnect::RestoreBackup against
// m_name and checks the error text, the rows and the files in the server's folder. initTestCase
// must succeed first, since every slot reads m_name, m_backup and m_account. QtTest runs the slots
// in declaration order, and restoredUnderANewNameAndTheStationSwitched is the only slot that
// inserts into m_name after the backup was taken.
class TestRestoreServer : public QObject {
    Q_OBJECT
    FbTestServer m_server;
    // Only the path of a file named key inside this folder is used; it is exported as VR_KEY_FILE
    // before anything is created or backed up.
    QTemporaryDir m_keys;
    QString m_path;      // the database's file as the server sees it
    QString m_name;      // "127.0.0.1/port:path"
    // Set in initTestCase to office.gbk in the server's folder; the flipped and truncated copies
    // are built from its bytes and written next to it.
    QString m_backup;
    QStringList m_content;   // the database's rows at the backup
    // Login handed to every VrRestore::Restore call: SYSDBA with the server's password, filled in
    // at the end of initTestCase.
    VrRestore::Account m_account;

    // Rows of the named database as read by DatabaseContent; slots pass two such lists to
    // ContentDifference and expect an empty string when they match.
    QStringList content(const QString &name) { return DatabaseContent(name, QStringLiteral("SYSDBA"), m_server.password()); }
    // Lists only .fdb names, so a comparison before and after a restore shows any database file
    // created or removed, while the .gbk files written by the slots do not count.
    QStringList databaseFiles() { return QDir(m_server.folder()).entryList({QStringLiteral("*.fdb")}, QDir::Files); }
    // Overwrites any file of that name in the server's folder and returns its full path, or an
    // empty string when the file cannot be opened.
    QString writeBackup(const QString &name, const QByteArray &bytes) {
        const QString path = QDir(m_server.folder()).filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
        f.write(bytes);
        return path;
    }

    // Opens its own connection and transaction on each call and commits before closing, so it
    // works on m_name and on a restored copy alike; contact is placed inside a quoted SQL literal.
    qint64 contactsNamed(const QString &name, const QString &contact) {
        FbDatabase db;
        db.setDatabaseName(name);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.setPassword(m_server.password());
        db.open();
        FbTransaction t(&db);
        t.start();
        FbStatement st(&db, &t);
        st.setSql(QStringLiteral("select count(*) from \"tContact\" where \"fName\" = '%1'").arg(contact));
        st.execute();
        const qint64 n = st.value(0).toInt64();
        st.close();
        t.commit();
        db.close();
        return n;
    }
    // Inserts into m_name a contact in group -3 whose object key is CS followed by the next
    // gObject value padded to ten digits: a generator value of 42 gives CS0000000042.
    void addContact(const QString &name) {
        FbDatabase db;
        db.setDatabaseName(m_name);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.setPassword(m_server.password());
        db.open();
        db.executeImmediate(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values "
                                           "('CS' || lpad(gen_id(\"gObject\", 1), 10, '0'), '-3', '%1')")
                                .arg(name));
        db.close();
    }

private slots:
    void initTestCase() {
        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        // The key path and ISC_USER and ISC_PASSWORD are exported before the database is created,
        // so code that takes its login from the environment sees SYSDBA and this server's
        // password.
        qputenv("VR_KEY_FILE", m_keys.filePath(QStringLiteral("key")).toLocal8Bit());
        qputenv("ISC_USER", "SYSDBA");
        qputenv("ISC_PASSWORD", m_server.password().toLocal8Bit());
        m_path = QDir(m_server.folder()).filePath(QStringLiteral("office.fdb"));
        m_name = m_server.databaseName(m_path);
        VrCreateDb::Options o;
        o.templatesFolder = QDir(qEnvironmentVariable("VR_SOURCE_DIR")).filePath(QStringLiteral("templates"));
        try {
            // The contact is added before the backup, so it is in office.gbk, and m_content is
            // read right after the backup so it matches the copy row for row; any exception fails
            // the whole test case.
            VrCreateDb::Create(m_name, o);
            addContact(QStringLiteral("В копии"));
            m_backup = QDir(m_server.folder()).filePath(QStringLiteral("office.gbk"));
            TqdTextProgress p;
            StartBackup(m_backup, m_name, QStringLiteral("SYSDBA"), &p, m_server.password());
            m_content = content(m_name);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        m_account.user = QStringLiteral("SYSDBA");
        m_account.password = m_server.password();
    }

    // The server's backup is checked by the digests it carries, worked out
    // by the server itself.
    void flippedBackupOnTheServerIsRefused_data() {
        // Each row names bytes to find in the backup, an offset from their first occurrence, and a
        // mask XORed into the byte at that offset.
        QTest::addColumn<QByteArray>("anchor");
        QTest::addColumn<int>("plus");
        QTest::addColumn<int>("mask");
        // In Windows-1251 each letter is one byte, so offset 3 is the о of копии, and flipping bit
        // 0x01 changes that letter.
        QTest::newRow("letter of a name") << Cp1251::encode(QStringLiteral("В копии")) << 3 << 0x01;
        // Offset 4 of pContactInsert is the t, and 0x20 switches the case of an ASCII letter, so
        // the name reads pConTactInsert; in the next row <meta> becomes <meTa> the same way.
        QTest::newRow("procedure source") << QByteArray("pContactInsert") << 4 << 0x20;
        QTest::newRow("scheme blob") << QByteArray("<meta>") << 3 << 0x20;
    }
    void flippedBackupOnTheServerIsRefused() {
        QFETCH(QByteArray, anchor);
        QFETCH(int, plus);
        QFETCH(int, mask);
        QFile good(m_backup);
        QVERIFY(good.open(QIODevice::ReadOnly));
        QByteArray bytes = good.readAll();
        // Only the first occurrence is used; a missing anchor fails the row before anything is
        // written.
        const qint64 at = bytes.indexOf(anchor);
        QVERIFY(at >= 0);
        bytes[at + plus] = static_cast<char>(bytes[at + plus] ^ mask);
        const QString bad = writeBackup(QStringLiteral("flipped.gbk"), bytes);
        // Rows and .fdb files are taken before the call, so the refusal must leave both exactly as
        // they were, with no half-restored file.
        const QStringList before = content(m_name);
        const QStringList files = databaseFiles();
        const QString message = errorOf([&] { VrRestore::Restore(m_name, bad, m_account); });
        QVERIFY2(message.contains(QStringLiteral("База данных не изменена.")), qPrintable(message));
        QCOMPARE(ContentDifference(content(m_name), before), QString());
        QCOMPARE(databaseFiles(), files);
    }

    void backupWithoutDigestsAsks() {
        const QString foreign = QDir(m_server.folder()).filePath(QStringLiteral("foreign.gbk"));
        QProcess gbak;
        gbak.start(QStandardPaths::findExecutable(QStringLiteral("gbak")),
                   {QStringLiteral("-b"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-password"),
                    m_server.password(), m_name, foreign});
        QVERIFY(gbak.waitForFinished(60000));
        QCOMPARE(gbak.exitCode(), 0);
        const QStringList files = databaseFiles();
        const QStringList original = content(m_name);
        QStringList asked;
        // answer(yes) makes a question callback that records each question in asked and returns
        // yes; it holds asked by reference, so it must not outlive this slot.
        auto answer = [&](bool yes) {
            return [&asked, yes](const QString &q) {
                asked << q;
                return yes;
            };
        };
        // Answering no must stop after exactly one question, the one VrRestore::UnverifiedQuestion
        // builds for this file, and must leave no new database file.
        const QString message = errorOf([&] { VrRestore::Restore(m_name, foreign, m_account, {}, 10000, answer(false)); });
        QCOMPARE(asked, QStringList{VrRestore::UnverifiedQuestion(foreign)});
        QVERIFY2(message.endsWith(QStringLiteral("База данных не изменена.")), qPrintable(message));
        QCOMPARE(databaseFiles(), files);
        QString now;
        try {
            // Answering yes returns the name of the restored database, which must hold the rows
            // m_name had when gbak copied it.
            now = VrRestore::Restore(m_name, foreign, m_account, {}, 10000, answer(true));
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QCOMPARE(asked.size(), 2);
        QCOMPARE(ContentDifference(content(now), original), QString());
    }

    // Keeps an attachment of its own open on m_name while the restore runs; the restore must fail
    // with exactly UsersConnectedMessage and leave every file in the folder unchanged, not only
    // the .fdb ones.
    void refusedWhileOthersAreAttached() {
        FbDatabase other;
        other.setDatabaseName(m_name);
        other.setUserName(QStringLiteral("SYSDBA"));
        other.setPassword(m_server.password());
        other.open();
        const QStringList before = QDir(m_server.folder()).entryList(QDir::Files);
        QCOMPARE(errorOf([&] { VrRestore::Restore(m_name, m_backup, m_account); }), UsersConnectedMessage());
        other.close();
        QCOMPARE(QDir(m_server.folder()).entryList(QDir::Files), before);
    }

    void restoredUnderANewNameAndTheStationSwitched() {
        // Added after office.gbk was taken, so the restored copy must lack this contact while
        // m_name keeps it.
        addContact(QStringLiteral("После архивации"));
        QTemporaryDir folder;
        QFile settings(folder.filePath(QStringLiteral("settings.xml")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // Written in Windows-1251, as its header states, with the server path and the password
        // passed through ProtectText; RestoreBackup reads the connection from this folder.
        settings.write(Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection>"
                                                     "<path>%1</path><user>SYSDBA</user><pwd>%2</pwd></connection></params>")
                                          .arg(m_name, ProtectText(m_server.password()))));
        settings.close();
        QString now;
        try {
            now = VrConnect::RestoreBackup(folder.path(), m_backup);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        QVERIFY(now != m_name);
        // The new name is the server name, a colon and office- in the server's folder, and the
        // folder's settings must now point at it.
        QVERIFY2(now.startsWith(m_server.serverName() + QStringLiteral(":") + QDir(m_server.folder()).filePath(QStringLiteral("office-"))),
                 qPrintable(now));
        QCOMPARE(VrConnect::ConnectionPath(folder.path()), now);
        // The new database holds the backup, row for row; the old one is as it was.
        QCOMPARE(ContentDifference(content(now), m_content), QString());
        QCOMPARE(contactsNamed(now, QStringLiteral("В копии")), 1);
        QCOMPARE(contactsNamed(now, QStringLiteral("После архивации")), 0);
        QCOMPARE(contactsNamed(m_name, QStringLiteral("После архивации")), 1);
    }

    void truncatedBackupLeavesNothingOnTheServer() {
        QFile full(m_backup);
        QVERIFY(full.open(QIODevice::ReadOnly));
        const QByteArray bytes = full.readAll();
        full.close();
        const QString half = QDir(m_server.folder()).filePath(QStringLiteral("half.gbk"));
        QFile cut(half);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // Keeps the first half, rounded down: a 1001-byte backup gives 500 bytes.
        cut.write(bytes.left(bytes.size() / 2));
        cut.close();
        const QStringList before = QDir(m_server.folder()).entryList({QStringLiteral("*.fdb")}, QDir::Files);
        const QString message = errorOf([&] { VrRestore::Restore(m_name, half, m_account); });
        // Only .fdb files are compared, since half.gbk itself was added to the folder.
        QVERIFY2(message.startsWith(QStringLiteral("Не удалось восстановить базу данных из резервной копии")), qPrintable(message));
        QCOMPARE(QDir(m_server.folder()).entryList({QStringLiteral("*.fdb")}, QDir::Files), before);
    }
};

QTEST_GUILESS_MAIN(TestRestoreServer)
#include "tst_restore_server.moc"
