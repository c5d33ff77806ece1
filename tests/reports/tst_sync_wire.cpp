/*
 * Runs a station's sync over TCP against SyncServer started with a --fault mode, each mode making
 * the server answer in one wrong way. Every test then checks the error text, the progress log, the
 * station's data and the client socket's state. run() starts the server, calls RunSync with a
 * reply packet built from m_a and collects the log lines. If the socket is still connected
 * afterwards, run() marks the error. m_a is built once in initTestCase and shared by every test,
 * so the tests compare its contents before and after a run. Two tests call SyncExchange directly:
 * one sends a request of the largest size, the other targets a port with no listener.
 */
#include "MD5.h"
#include "RealStation.h"
#include "SyncServer.h"
#include "UprgSync.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTcpServer>
#include <QtEndian>

// The TCP run of a station against the hub stand-in answering wrongly on
// purpose: each fault ends the run with its message, applies nothing and
// leaves the socket closed.
class TestSyncWire : public QObject {
    Q_OBJECT
    std::unique_ptr<RealStation> m_a;

    // The result of one run: the exception text (empty when nothing was thrown) and each progress
    // line, in the order RunSync reported it.
    struct Outcome {
        QString error;
        QStringList log;
    };
    // readMs becomes the endpoint's read limit; the stall row passes 700 so its message reports
    // 0.7 s.
    Outcome run(const QStringList &serverArgs, int readMs = 20000) {
        SyncServer server;
        const QString started = server.Start(serverArgs);
        // A server that cannot start returns its own message with an empty log, so the caller's
        // check fails showing that text.
        if (!started.isEmpty()) return {started, {}};
        TSyncEndpoint e;
        e.Port = server.Port();
        e.ReadMs = readMs;
        Outcome out;
        QTcpSocket client;
        try {
            // The packet factory builds a reply from m_a for kGroup; the log callback appends each
            // progress line to out.
            RunSync(client, e, QStringLiteral("hub"), [this] { return m_a->newReply(kGroup); },
                    [&out](const QString &line) { out.log << line; });
        } catch (const Exception &ex) {
            out.error = ex.message();
        }
        // Appended rather than assigned, so the original message is kept and any whole-message or
        // equality check fails when a run leaves the socket connected.
        if (client.state() != QAbstractSocket::UnconnectedState) out.error += QStringLiteral(" [socket left open]");
        return out;
    }

private slots:
    void initTestCase() {
        try {
            m_a = std::make_unique<RealStation>(QStringLiteral("A"), 1001);
            // Adds a station row named hub, the same name each run passes to RunSync.
            m_a->exec(QStringLiteral("insert into \"tStation\" (\"fName\") values ('hub')"));
            fill(*m_a);
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }
    void cleanupTestCase() { m_a.reset(); }

    void requestIsFramedByteForByte() {
        QTemporaryDir record;
        // --record makes the server store what it received under record.path(); request-1.bin is
        // compared below. The error:boom fault answers with an error, so nothing is applied.
        const Outcome o = run({QStringLiteral("--fault"), QStringLiteral("error:boom"), QStringLiteral("--record"), record.path()});
        QCOMPARE(o.error, QStringLiteral("Сервер репликации сообщил об ошибке, синхронизация прервана. Сообщение сервера:\nboom"));
        QBuffer packet;
        packet.open(QIODevice::WriteOnly);
        // The station is unchanged by the failed run, so rebuilding the packet here gives the
        // bytes the run sent.
        m_a->newReply(kGroup)->WriteTo(packet, QStringLiteral("hub"), false);
        const QByteArray body = packet.data();
        QVERIFY(body.size() > 1000);
        QByteArray size(4, '\0');
        // Expected frame: the SYNC line, the version line and the upper-case hex MD5 of the body,
        // each ended by CRLF, then the body length as a 4-byte big-endian integer, then the body.
        // For example, a 1500-byte body gets the length bytes 00 00 05 DC.
        qToBigEndian(static_cast<qint32>(body.size()), size.data());
        const QByteArray expected = "SYNC\r\nsync packet request vervion 1.0\r\n" +
                                    QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex().toUpper() + "\r\n" + size + body;
        QFile sent(record.filePath(QStringLiteral("request-1.bin")));
        QVERIFY(sent.open(QIODevice::ReadOnly));
        QCOMPARE(sent.readAll(), expected);
        // The log ends at the receiving step because the server's error stops the run before any
        // data is applied.
        QCOMPARE(o.log, (QStringList{QStringLiteral("Начало синхронизации"), QStringLiteral("Сбор данных"),
                                     QStringLiteral("Соединение с сервером репликации"), QStringLiteral("Передача данных"),
                                     QStringLiteral("Прием данных")}));
    }

    void faultEndsTheRunAndAppliesNothing_data() {
        QTest::addColumn<QString>("mode");
        // The test anchors the pattern at both ends, so the whole error text must match it, not
        // just a part of it.
        QTest::addColumn<QString>("message");   // a whole-message pattern
        QTest::addColumn<int>("readMs");
        const QString closed = QStringLiteral("Сервер репликации закрыл соединение, не закончив обмен");
        // The lower-digest and wrong-digest rows share this message, with 32 hex digits on each
        // side.
        const QString sum = QStringLiteral("wrong reply sum, expected \"[0-9A-Fa-f]{32}\" but receiving \"[0-9A-F]{32}\"");
        QTest::newRow("error text") << "error:boom" << "Сервер репликации сообщил об ошибке, синхронизация прервана. Сообщение сервера:\nboom" << 20000;
        QTest::newRow("another first line") << "first-line" << "receving unexpected reply \"HELLO\"" << 20000;
        QTest::newRow("wrong magic")
            << "magic" << "wrong header magic, expected \"sync packet reply vervion 1.0\" but receiving \"sync packet reply version 1.0\""
            << 20000;
        // 15 is one below the smallest size that passes the framing (16, see
        // sizesAtTheLimitsPassTheFraming).
        QTest::newRow("size 15") << "size15" << "wrong reply size receiving \"15\"" << 20000;
        // 16777217 is one above the largest size that passes the framing, 16777216 = 2^24 = 16
        // MiB.
        QTest::newRow("size 16777217") << "size16777217" << "wrong reply size receiving \"16777217\"" << 20000;
        QTest::newRow("lower-case digest") << "lower-digest" << sum << 20000;
        QTest::newRow("wrong digest") << "wrong-digest" << sum << 20000;
        QTest::newRow("dropped after greeting") << "drop-greeting" << closed << 20000;
        QTest::newRow("dropped mid-reply") << "drop-mid-reply" << closed << 20000;
        QTest::newRow("fewer bytes than announced") << "short" << closed << 20000;
        QTest::newRow("line with no LF") << "no-lf" << closed << 20000;
        QTest::newRow("line over 16 KiB") << "long-line" << "Строка ответа сервера репликации длиннее 16384 байт: синхронизация прервана" << 20000;
        // A 700 ms read limit shows up in the message as 0.7 seconds.
        QTest::newRow("stall") << "stall" << "Сервер репликации не отвечает 0.7 с: синхронизация прервана" << 700;
    }
    void faultEndsTheRunAndAppliesNothing() {
        QFETCH(QString, mode);
        QFETCH(QString, message);
        QFETCH(int, readMs);
        // The station table is part of the snapshot, so a fault run that added or changed a
        // station row would also fail the comparison.
        const QStringList before = m_a->contents() + m_a->rows(QStringLiteral("select * from \"tStation\""));
        const Outcome o = run({QStringLiteral("--fault"), mode}, readMs);
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(message)).match(o.error).hasMatch(), qPrintable(o.error));
        QCOMPARE(m_a->contents() + m_a->rows(QStringLiteral("select * from \"tStation\"")), before);
        // The data-applying step must never appear in the log for a framing fault; the limit-size
        // tests show that this step is reached only once the framing has passed.
        QVERIFY(!o.log.contains(QStringLiteral("Синхронизация данных")));
    }

    // 16 and 16777216 bytes pass the framing and reach the packet reader,
    // which refuses what is not a packet.
    void sizesAtTheLimitsPassTheFraming_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("16") << "size16";
        QTest::newRow("16777216") << "size16777216";
    }
    void sizesAtTheLimitsPassTheFraming() {
        QFETCH(QString, mode);
        const QStringList before = m_a->contents();
        const Outcome o = run({QStringLiteral("--fault"), mode});
        // The run must still fail, because a body of this size is not a valid packet.
        QVERIFY(!o.error.isEmpty());
        // The error must come from the packet reader: not a framing message (those start with
        // "wrong") and without the socket-left-open marker from run().
        QVERIFY2(!o.error.startsWith(QStringLiteral("wrong")) && !o.error.contains(QStringLiteral("[socket")), qPrintable(o.error));
        // Reaching the data step in the log shows that the framing accepted the size.
        QCOMPARE(o.log.last(), QStringLiteral("Синхронизация данных"));
        QCOMPARE(m_a->contents(), before);
    }

    // A request of the largest size comes in many reads: the hub puts it
    // together whole (its sum holds, so the fault's own answer comes back).
    void largestRequestArrivesWhole() {
        SyncServer server;
        const QString started = server.Start({QStringLiteral("--fault"), QStringLiteral("error:boom")});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        // A buffer of exactly SyncWire::MaxSize bytes, which the client must send in many writes
        // and the server must read in many reads.
        QByteArray packet(SyncWire::MaxSize, Qt::Uninitialized);
        // The bytes follow a pattern computed from each index, so a piece lost or repeated while
        // joining the reads would change the checksum.
        for (qsizetype i = 0; i < packet.size(); ++i) packet[i] = static_cast<char>((i * 7919) >> 5);
        TSyncEndpoint e;
        e.Port = server.Port();
        // A 60-second read limit leaves room to transfer 16 MiB before the reply.
        e.ReadMs = 60000;
        QTcpSocket client;
        try {
            SyncExchange(client, e, packet, {});
            QFAIL("the fault mode answers ERROR");
        } catch (const ESyncError &ex) {
            // Getting the fault's own ERROR reply back shows that the server joined the request
            // and its checksum held.
            QCOMPARE(ex.message(), QStringLiteral("Сервер репликации сообщил об ошибке, синхронизация прервана. Сообщение сервера:\nboom"));
        }
    }

    void noServerGivesAClearMessage() {
        // Listening on an ephemeral local port and then closing it yields a port that nothing
        // listens on.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        TSyncEndpoint e;
        e.Port = probe.serverPort();
        probe.close();
        QTcpSocket client;
        try {
            SyncExchange(client, e, QByteArray(100, 'x'), {});
            QFAIL("connected to nothing");
        } catch (const ESyncError &ex) {
            // Only the prefix with host and port is checked; the socket error text that follows
            // depends on the system.
            QVERIFY2(ex.message().startsWith(QStringLiteral("Не удалось соединиться с сервером репликации 127.0.0.1:%1: ").arg(e.Port)),
                     qPrintable(ex.message()));
        }
        // A failed connection must also leave the socket unconnected.
        QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
    }
};

QTEST_GUILESS_MAIN(TestSyncWire)
#include "tst_sync_wire.moc"
