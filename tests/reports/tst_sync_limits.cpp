#include "RealStation.h"
#include "SyncServer.h"
#include "UprgSync.h"

#include <QTcpSocket>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

// What one caller may hold of the hub: connections beyond the cap are turned
// away, a silent one is closed, a request larger than the hub takes is
// refused on its size before any of it is kept; a small request is answered
// while a big one is at work.
class TestSyncLimits : public QObject {
    Q_OBJECT

    static std::unique_ptr<QTcpSocket> connectTo(int port) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        if (!s->waitForConnected(10000)) return nullptr;
        return s;
    }
    static QByteArray line(QTcpSocket &s) {
        while (!s.canReadLine())
            if (!s.waitForReadyRead(10000)) return QByteArray("<nothing>");
        return s.readLine().trimmed();
    }

private slots:
    void connectionsBeyondTheCapAreTurnedAway() {
        SyncServer server;
        const QString started = server.Start({QStringLiteral("--fault"), QStringLiteral("stall"), QStringLiteral("--max-connections"),
                                              QStringLiteral("2"), QStringLiteral("--idle-timeout"), QStringLiteral("600")});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        for (int i = 0; i < 2; ++i) {
            held.push_back(connectTo(server.Port()));
            QVERIFY(held.back());
            QCOMPARE(line(*held.back()), QByteArray("VRSYNC hub ready"));
        }
        auto third = connectTo(server.Port());
        QVERIFY(third);
        QCOMPARE(line(*third), QByteArray("ERROR"));
        QCOMPARE(line(*third), QByteArray("too many connections, try again later"));
        QVERIFY(third->state() == QAbstractSocket::UnconnectedState || third->waitForDisconnected(10000));
        // One held connection goes: there is room again.
        held.front()->disconnectFromHost();
        held.front().reset();
        for (int attempt = 0; attempt < 50; ++attempt) {
            auto next = connectTo(server.Port());
            QVERIFY(next);
            const QByteArray first = line(*next);
            if (first == "VRSYNC hub ready") return;
            QCOMPARE(first, QByteArray("ERROR"));   // the hub has not seen the close yet
            QTest::qWait(100);
        }
        QFAIL("no room after a connection closed");
    }

    void silentConnectionIsClosed() {
        SyncServer server;
        const QString started =
            server.Start({QStringLiteral("--fault"), QStringLiteral("stall"), QStringLiteral("--idle-timeout"), QStringLiteral("1")});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        auto s = connectTo(server.Port());
        QVERIFY(s);
        QCOMPARE(line(*s), QByteArray("VRSYNC hub ready"));
        // Half a request, then silence: the hub lets it go.
        s->write(SyncWire::Request + "\r\n");
        QVERIFY(s->waitForDisconnected(20000));
    }

    void requestAboveTheHubsLimitIsRefusedOnItsSize() {
        SyncServer server;
        const QString started = server.Start({QStringLiteral("--fault"), QStringLiteral("error:unused"), QStringLiteral("--max-request"),
                                              QStringLiteral("1000")});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        auto s = connectTo(server.Port());
        QVERIFY(s);
        QCOMPARE(line(*s), QByteArray("VRSYNC hub ready"));
        const QByteArray body(1001, 'x');
        s->write(SyncWire::Request + "\r\n" + SyncWire::RequestMagic + "\r\n" + SyncWire::Digest(body) + "\r\n" + SyncWire::BigEndian(1001));
        QCOMPARE(line(*s), QByteArray("ERROR"));
        QCOMPARE(line(*s), QByteArray("wrong request size \"1001\""));
    }

    void smallRequestIsAnsweredBesideABigOne() {
        try {
            QTemporaryDir hubDir, record;
            const QString hubPath = hubDir.filePath(QStringLiteral("hub.gdb"));
            const QString made = MakeHubDatabase(hubPath);
            QVERIFY2(made.isEmpty(), qPrintable(made));
            RealStation a(QStringLiteral("A"), 1001), b(QStringLiteral("B"), 2002);
            for (RealStation *s : {&a, &b}) s->exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
            // A group of its own: the two packets share no row.
            const QString groupA = QStringLiteral("AGROUP000001");
            a.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), groupA}, {QStringLiteral("fName"), QStringLiteral("A")}});
            FbTransaction t(&a.db());
            t.start();
            FbStatement st(&a.db(), &t);
            st.setParamCheck(false);   // the block's own variables
            st.setSql(QStringLiteral("execute block as declare i integer = 0; declare c varchar(12); begin\n"
                                  "  while (i < 6000) do begin\n"
                                  "    c = 'BIG' || lpad(:i, 9, '0');\n"
                                  "    execute procedure \"pObjectChanged\"(:c, 'Contact');\n"
                                  "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\", \"fNote\") values\n"
                                  "      (:c, '%1', 'Контакт ' || :i, '-3', rpad('заметка ' || :i || ' ', 2000, 'абвгд'));\n"
                                  "    i = i + 1; end end").arg(groupA));
            st.execute();
            st.close();
            t.commit();
            const QByteArray big = a.packetFor(QStringLiteral("hub"), groupA);
            QVERIFY2(big.size() > 10 * 1024 * 1024, qPrintable(QString::number(big.size())));
            fill(b);

            SyncServer server;
            const QString started = server.Start({QStringLiteral("--database"), hubPath, QStringLiteral("--plain"), QStringLiteral("--register"),
                                                  QStringLiteral("--record"), record.path()});
            QVERIFY2(started.isEmpty(), qPrintable(started));
            TSyncEndpoint e;
            e.Port = server.Port();
            std::atomic<bool> bigDone{false};
            QString bigError;
            std::thread bigRun([&] {
                try {
                    QTcpSocket client;
                    SyncExchange(client, e, big, {});
                } catch (const Exception &ex) {
                    bigError = ex.message();
                }
                bigDone = true;
            });
            auto join = qScopeGuard([&] { bigRun.join(); });
            // The hub has the whole big request once its record holds it.
            const qint64 whole = big.size() + 4 + SyncWire::Request.size() + SyncWire::RequestMagic.size() + 32 + 6;
            const QString first = QDir(record.path()).filePath(QStringLiteral("request-1.bin"));
            for (int i = 0; i < 600 && QFileInfo(first).size() < whole; ++i) QThread::msleep(50);
            QCOMPARE(QFileInfo(first).size(), whole);
            QTcpSocket client;
            RunSync(client, e, QStringLiteral("hub"), [&b] { return b.newReply(kGroup); }, {});
            QVERIFY2(!bigDone, "the big request ended before the small one was answered");
            join.dismiss();
            bigRun.join();
            QCOMPARE(bigError, QString());
        } catch (const Exception &ex) {
            QFAIL(qPrintable(ex.message()));
        }
    }

    void limitsOutOfRangeAreRefused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no connections") << QStringList{QStringLiteral("--max-connections"), QStringLiteral("0")};
        QTest::newRow("idle not a number") << QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("x")};
        QTest::newRow("request above the framing") << QStringList{QStringLiteral("--max-request"), QStringLiteral("16777217")};
        QTest::newRow("reply above the framing") << QStringList{QStringLiteral("--max-reply"), QStringLiteral("16777217")};
        QTest::newRow("reply without room for a row") << QStringList{QStringLiteral("--max-reply"), QStringLiteral("100")};
    }
    void limitsOutOfRangeAreRefused() {
        QFETCH(QStringList, args);
        QProcess p;
        p.start(RealDb::BinFolder() + QStringLiteral("/vrsyncserver"),
                QStringList{QStringLiteral("--fault"), QStringLiteral("stall"), QStringLiteral("--port"), QStringLiteral("0")} + args);
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(TestSyncLimits)
#include "tst_sync_limits.moc"
