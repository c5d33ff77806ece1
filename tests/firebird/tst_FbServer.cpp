/*
 * Tests attachment and services over TCP against a Firebird server that FbTestServer runs on
 * 127.0.0.1. initTestCase starts the server and creates remote.fdb with one row, each test then
 * reaches that database through databaseName, and cleanupTestCase stops the server. m_server and
 * m_dbPath are shared, so every test depends on initTestCase having succeeded.
 */
#include "FbDatabase.h"
#include "FbServices.h"
#include "FbStatement.h"
#include "FbTestServer.h"
#include "FbTransaction.h"

#include <QtTest>

// Against a Firebird server of the test's own on 127.0.0.1.
class TestFbServer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void connectsOverTcp();
    void wrongPasswordIsRefusedWithItsCode();
    void backupThroughTheServer();
    void cleanupTestCase();

private:
    FbTestServer m_server;
    QString m_dbPath;
};

void TestFbServer::initTestCase() {
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    m_dbPath = m_server.folder() + "/remote.fdb";
    FbDatabase db;
    db.setDatabaseName(m_server.databaseName(m_dbPath));
    db.setPassword(m_server.password());
    try {
        db.createDatabase();
        db.executeImmediate("create table t(id integer, s varchar(20))");
        db.executeImmediate("insert into t values(1, 'Сервер')");
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
    // The creating attachment is closed here, so later tests find only their own attachment.
    db.close();
}

void TestFbServer::connectsOverTcp() {
    FbDatabase db;
    db.setDatabaseName(m_server.databaseName(m_dbPath));
    db.setPassword(m_server.password());
    db.open();
    FbTransaction tr(&db, {"read", "nowait", "rec_version", "read_committed"});
    tr.start();
    FbStatement st(&db, &tr);
    // The subselect reads the current attachment's protocol from the monitoring tables, which
    // shows that the connection went over TCP.
    st.setSql("select s, (select mon$remote_protocol from mon$attachments where mon$attachment_id = current_connection) p from t");
    st.execute();
    QCOMPARE(st.value("s").toString(), QStringLiteral("Сервер"));
    QVERIFY(st.value("p").toString().startsWith("TCP"));
    tr.commit();
    // Only this test's attachment is open, since initTestCase closed its own.
    QCOMPARE(db.attachedUsers().size(), 1);
}

void TestFbServer::wrongPasswordIsRefusedWithItsCode() {
    FbDatabase db;
    db.setDatabaseName(m_server.databaseName(m_dbPath));
    db.setPassword("wrong-" + m_server.password());
    try {
        db.open();
        QFAIL("connected with a wrong password");
    } catch (const EFbError &e) {
        // A wrong password must surface as an EFbError whose code is isc_login, and it must leave
        // no connection open.
        QCOMPARE(e.fbCode(), qint64(isc_login));
    }
    QVERIFY(!db.isConnected());
}

void TestFbServer::backupThroughTheServer() {
    FbServices svc;
    QString server, path;
    // The TCP database name is split back into the server name and the file path on that server.
    FbServices::splitDatabaseName(m_server.databaseName(m_dbPath), server, path);
    QCOMPARE(server, m_server.serverName());
    QCOMPARE(path, m_dbPath);
    svc.setServerName(server);
    svc.setPassword(m_server.password());
    const QString gbk = m_server.folder() + "/remote.gbk";
    svc.startBackup(path, gbk);
    QStringList lines;
    svc.readAll([&](const QString &l) { lines << l; });
    QVERIFY(lines.size() > 10);
    // The backup output must contain no line with " ERROR:" and must leave a non-empty file.
    QVERIFY(!lines.filter(" ERROR:").size());
    QVERIFY(QFileInfo(gbk).size() > 0);
    // A failing backup is reported as an error too; the server may refuse it
    // at the start or while its output is read.
    QVERIFY_THROWS_EXCEPTION(EFbError, {
        svc.startBackup(m_server.folder() + "/none.fdb", gbk + "2");
        svc.readAll();
    });
}

void TestFbServer::cleanupTestCase() {
    m_server.stop();
    QVERIFY(!m_server.isRunning());
}

QTEST_GUILESS_MAIN(TestFbServer)
#include "tst_FbServer.moc"
