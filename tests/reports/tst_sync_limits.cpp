#include "SyncServer.h"
#include "UprgSync.h"

#include <QTcpSocket>
#include <QtTest>
#include <memory>
#include <vector>

// What one caller may hold of the hub: connections beyond the cap are turned
// away, a silent one is closed, a request larger than the hub takes is
// refused on its size before any of it is kept.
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

    void limitsOutOfRangeAreRefused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no connections") << QStringList{QStringLiteral("--max-connections"), QStringLiteral("0")};
        QTest::newRow("idle not a number") << QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("x")};
        QTest::newRow("request above the framing") << QStringList{QStringLiteral("--max-request"), QStringLiteral("16777217")};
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
