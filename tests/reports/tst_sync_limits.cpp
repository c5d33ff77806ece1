/*
 * Starts a sync hub process under chosen limits and checks, over real loopback sockets, how it
 * treats callers that crowd it, stall, trickle bytes or send too much. Small helpers work at the
 * POSIX socket level (RawConnect, ClosedByHub) and read a process's memory from /proc. Hostile
 * runs each kind of bad caller on a thread of its own until Stop joins them. initTestCase builds
 * one hub database and station A once. Each slot then starts its own SyncServer with command-line
 * limits, and some wait on files in a record folder to know the hub has read a request before they
 * go on.
 */
#include "RealStation.h"
#include "SyncServer.h"
#include "UprgSync.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtTest>
#include <arpa/inet.h>
#include <atomic>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// A bare TCP caller below the client library: it holds, trickles or says nothing.
int RawConnect(int port) {
    // SOCK_CLOEXEC keeps this descriptor out of any process the test starts later, such as a hub,
    // so a held connection stays owned by this test alone.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval limit{2, 0};   // a hub that stopped accepting must not hold the caller for minutes
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is cut to 16 bits and put in network byte order; the address is always loopback, so
    // only a hub on this machine is reached.
    a.sin_port = htons(static_cast<quint16>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the descriptor is closed before returning -1, so callers just skip that
    // connection and nothing leaks.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the hub closes the connection within ms; what it sends is dropped.
bool ClosedByHub(int fd, int ms) {
    QElapsedTimer t;
    t.start();
    char buffer[4096];
    for (;;) {
        // The budget is worked out again on each pass from the elapsed time. With ms = 300 and
        // data at 120 ms, the next poll waits about 180 ms, not another 300.
        const int left = ms - static_cast<int>(t.elapsed());
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout (0) or an interrupted poll (-1) loops back, and the budget check above then
        // ends the wait with false.
        if (::poll(&p, 1, left) <= 0) continue;
        // recv returns 0 on an orderly close and a negative value on a reset; both count as the
        // hub closing. Any bytes read are dropped and the wait goes on.
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return true;
    }
}

// VmRSS and VmHWM of a process, in KiB.
QPair<qint64, qint64> Memory(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    qint64 rss = -1, peak = -1;
    // -1 for either value means the file could not be read or had no such line, for instance when
    // the process is gone.
    if (!f.open(QIODevice::ReadOnly)) return {rss, peak};
    for (const QByteArray &line : f.readAll().split('\n')) {
        // simplified() collapses the padding, so a line like "VmRSS:   5120 kB" splits into
        // "VmRSS:", "5120" and "kB"; the number is the second word.
        const QList<QByteArray> w = line.simplified().split(' ');
        if (w.size() >= 2 && w[0] == "VmRSS:") rss = w[1].toLongLong();
        if (w.size() >= 2 && w[0] == "VmHWM:") peak = w[1].toLongLong();
    }
    return {rss, peak};
}

void Pause(const std::atomic<bool> &stop, int ms) {
    // Sleeps in 20 ms steps and checks stop between them, so Stop waits at most about 20 ms per
    // thread. The wait is rounded up to a multiple of 20, and 1000000 ms in effect means until
    // stopped.
    for (int waited = 0; waited < ms && !stop; waited += 20) QThread::msleep(20);
}

// Callers that never become a station, each kind on a thread of its own,
// until stopped.
class Hostile {
public:
    Hostile(int port, const QStringList &kinds) {
        // "all" turns on every kind; otherwise each kind runs only if its exact name is in the
        // list.
        const bool all = kinds.contains(QStringLiteral("all"));
        auto has = [&](const char *kind) { return all || kinds.contains(QLatin1String(kind)); };
        // 30 connections opened, held 2 s and closed, again and again.
        if (has("raw30"))
            m_threads.emplace_back([this, port] {
                // Each round opens up to 30 connections, holds them 2 s and closes them; failed
                // connects are skipped, so a full hub just gives a smaller round.
                while (!m_stop) {
                    std::vector<int> fds;
                    for (int i = 0; i < 30; ++i)
                        if (const int fd = RawConnect(port); fd >= 0) fds.push_back(fd);
                    // After Stop, Pause returns early and the round's descriptors are still closed
                    // below, so none are left open.
                    Pause(m_stop, 2000);
                    for (int fd : fds) ::close(fd);
                }
            });
        // 100 connections that never speak.
        if (has("silent100"))
            m_threads.emplace_back([this, port] {
                // Opened once and held until Stop, without sending a byte.
                std::vector<int> fds;
                for (int i = 0; i < 100; ++i)
                    if (const int fd = RawConnect(port); fd >= 0) fds.push_back(fd);
                Pause(m_stop, 1000000);
                for (int fd : fds) ::close(fd);
            });
        // 8 connections sending one byte every 5 s: a TLS record that never ends.
        if (has("slow8"))
            m_threads.emplace_back([this, port] {
                std::vector<int> fds;
                for (int i = 0; i < 8; ++i)
                    if (const int fd = RawConnect(port); fd >= 0) fds.push_back(fd);
                // The five bytes are sent one per pass; after them each pass sends a zero byte, so
                // the record is never complete.
                const QByteArray record("\x16\x03\x01\x02\x00", 5);
                for (qsizetype at = 0; !m_stop; ++at) {
                    const char b = at < record.size() ? record[at] : '\0';
                    // Each connection gets the same byte every 5 s. MSG_NOSIGNAL turns a write to
                    // a connection the hub closed into an error return instead of a SIGPIPE that
                    // would end the test process.
                    for (int fd : fds) ::send(fd, &b, 1, MSG_NOSIGNAL);
                    Pause(m_stop, 5000);
                }
                for (int fd : fds) ::close(fd);
            });
        // Through TLS, then silence; or the station's name without its proof.
        for (const bool half : {false, true})
            if (has(half ? "halfProof" : "silentTls"))
                m_threads.emplace_back([this, port, half] {
                    // The QSslSocket objects are made, used and destroyed on this worker thread
                    // only, and every wait is blocking, so no event loop is needed here.
                    std::vector<std::unique_ptr<QSslSocket>> held;
                    for (int i = 0; i < 20 && !m_stop; ++i) {
                        auto s = std::make_unique<QSslSocket>();
                        // VerifyNone lets the handshake finish without checking the hub's
                        // certificate; only reaching the post-TLS stage matters to these callers.
                        s->setPeerVerifyMode(QSslSocket::VerifyNone);
                        s->connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
                        // A handshake that fails or takes over 5 s is skipped, so fewer than 20
                        // sockets may be held.
                        if (!s->waitForEncrypted(5000)) continue;
                        if (half) {
                            // peek leaves the buffer unread, so the loop just waits until two full
                            // lines have arrived. If the hub goes quiet, it gives up and sends the
                            // name anyway.
                            while (s->peek(4096).count('\n') < 2)   // the greeting and the challenge
                                if (!s->waitForReadyRead(5000)) break;
                            // Only the station line is sent; the proof line the hub waits for
                            // never follows.
                            s->write(SyncWire::Station + " A\r\n");
                            s->waitForBytesWritten(5000);
                        }
                        held.push_back(std::move(s));
                    }
                    Pause(m_stop, 1000000);
                    // abort drops each connection at once, without waiting to flush or to close
                    // gracefully.
                    for (auto &s : held) s->abort();
                });
    }
    ~Hostile() { Stop(); }
    // Setting the flag first lets every Pause return. The joinable check makes a second call
    // harmless, as when the destructor runs after an explicit Stop.
    void Stop() {
        m_stop = true;
        for (std::thread &t : m_threads)
            if (t.joinable()) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};
} // namespace

// What one caller may hold of the hub: connections beyond the cap are turned
// away, the oldest caller not through its proof makes room for a new one, a
// caller is cut at the deadline of its handshake and proof, a silent station
// is closed, a request larger than the hub takes is refused on its size
// before any of it is kept; a small request is answered while a big one is
// at work; a good station gets in whatever hostile callers do.
class TestSyncLimits : public QObject {
    Q_OBJECT
    // A TLS hub's database and its station "A" (which may change users: its
    // first packet brings its group).
    QTemporaryDir m_hubDir;
    // Path of the hub database, and station A's secret and the hub's fingerprint as printed by
    // vrsyncserver in initTestCase; endpointTo hands the last two to every TLS run.
    QString m_hub, m_secret, m_fingerprint;
    // Station A's own database, made and filled once in initTestCase and reset in cleanupTestCase.
    std::unique_ptr<RealStation> m_a;

    TSyncEndpoint endpointTo(int port) const {
        TSyncEndpoint e;
        e.Port = port;
        // 15 s to connect and 15 s per read. goodStationGetsInBesideHostileCallers asks far less
        // (5 s for a whole run), so a slow hub fails that check rather than these deadlines.
        e.ConnectMs = 15000;
        e.ReadMs = 15000;
        e.Fingerprint = m_fingerprint;
        e.Secret = m_secret;
        e.Station = QStringLiteral("A");
        return e;
    }
    // Station A's run against the hub: empty, or the failure's text.
    QString syncA(int port) {
        QSslSocket client;
        // An Exception from the run becomes its message, so callers compare with an empty string
        // and print the text on failure; the last argument is left empty.
        try {
            RunSync(client, endpointTo(port), QStringLiteral("hub"), [this] { return m_a->newReply(kGroup); }, {});
        } catch (const Exception &e) {
            return e.message();
        }
        return QString();
    }

    static std::unique_ptr<QTcpSocket> connectTo(int port) {
        auto s = std::make_unique<QTcpSocket>();
        s->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        // nullptr after 10 s without a connection; every caller checks it with QVERIFY before use.
        if (!s->waitForConnected(10000)) return nullptr;
        return s;
    }
    static QByteArray line(QTcpSocket &s) {
        while (!s.canReadLine())
            if (!s.waitForReadyRead(10000)) return QByteArray("<nothing>");
        // trimmed() strips the CRLF, so lines compare equal to bare text.
        return s.readLine().trimmed();
    }

    static QByteArray request(const QByteArray &body) {
        // Framing as the hub reads it: the request line, the magic line and the body's digest
        // line, each ended by CRLF, then the body's length as four big-endian bytes, then the
        // body.
        return SyncWire::Request + "\r\n" + SyncWire::RequestMagic + "\r\n" + SyncWire::Digest(body) + "\r\n" +
               SyncWire::BigEndian(static_cast<qint32>(body.size())) + body;
    }

private slots:
    void initTestCase() {
        try {
            // The database sits in m_hubDir, so it is removed when the test object goes away.
            m_hub = m_hubDir.filePath(QStringLiteral("hub.gdb"));
            const QString made = MakeHubDatabase(m_hub);
            QVERIFY2(made.isEmpty(), qPrintable(made));
            QProcess p;
            // vrsyncserver is run once as a command, not as a server, to add station A (allowed to
            // change users) and print its credentials.
            p.start(RealDb::BinFolder() + QStringLiteral("/vrsyncserver"),
                    {QStringLiteral("--database"), m_hub, QStringLiteral("--add-station"), QStringLiteral("A"), QStringLiteral("--may-change-users")});
            QVERIFY(p.waitForFinished(60000));
            const QString out = QString::fromUtf8(p.readAllStandardOutput());
            QVERIFY2(p.exitCode() == 0, qPrintable(out + QString::fromLocal8Bit(p.readAllStandardError())));
            for (const QString &l : out.split(u'\n')) {
                // mid(7) and mid(12) skip exactly the "secret " and "fingerprint " prefixes.
                if (l.startsWith(QStringLiteral("secret "))) m_secret = l.mid(7).trimmed();
                if (l.startsWith(QStringLiteral("fingerprint "))) m_fingerprint = l.mid(12).trimmed();
            }
            // Both values must be found, or every TLS run later would fail with a less clear
            // error.
            QVERIFY2(!m_secret.isEmpty() && !m_fingerprint.isEmpty(), qPrintable(out));
            m_a = std::make_unique<RealStation>(QStringLiteral("A"), 1001);
            // Station A gets a row for the hub in its own database before it is filled.
            m_a->exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
            fill(*m_a);
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }
    void cleanupTestCase() { m_a.reset(); }

    // Connections whose requests the hub holds fill its places: one more is turned away.
    void connectionsBeyondTheCapAreTurnedAway() {
        QTemporaryDir record;
        SyncServer server;
        // Two places only, and a 600 s idle time so the two held connections are never dropped
        // while the third is tried; stall keeps their requests open.
        const QString started = server.Start({QStringLiteral("--fault"), QStringLiteral("stall"), QStringLiteral("--max-connections"),
                                              QStringLiteral("2"), QStringLiteral("--idle-timeout"), QStringLiteral("600"),
                                              QStringLiteral("--record"), record.path()});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        std::vector<std::unique_ptr<QTcpSocket>> held;
        // A 64-byte body gives a complete request the hub can read and then hold.
        const QByteArray sent = request(QByteArray(64, 'x'));
        for (int i = 0; i < 2; ++i) {
            held.push_back(connectTo(server.Port()));
            QVERIFY(held.back());
            QCOMPARE(line(*held.back()), QByteArray("VRSYNC hub ready"));
            held.back()->write(sent);
            QVERIFY(held.back()->waitForBytesWritten(10000));
        }
        // The hub has read both requests once its record holds them.
        for (int n = 1; n <= 2; ++n) {
            const QString file = QDir(record.path()).filePath(QStringLiteral("request-%1.bin").arg(n));
            // Waits up to 200 × 50 ms = 10 s for each record file to reach the full request size;
            // the size is then checked exactly, so a partial read fails.
            for (int i = 0; i < 200 && QFileInfo(file).size() < sent.size(); ++i) QThread::msleep(50);
            QCOMPARE(QFileInfo(file).size(), qint64(sent.size()));
        }
        auto third = connectTo(server.Port());
        QVERIFY(third);
        QCOMPARE(line(*third), QByteArray("ERROR"));
        QCOMPARE(line(*third), QByteArray("too many connections, try again later"));
        // The hub may already have closed by the time the two lines are read, so either state
        // passes.
        QVERIFY(third->state() == QAbstractSocket::UnconnectedState || third->waitForDisconnected(10000));
        // One held connection goes: there is room again.
        held.front()->disconnectFromHost();
        held.front().reset();
        // Up to 50 tries about 100 ms apart. An ERROR reply only means the close has not been seen
        // yet; a ready line ends the slot as a pass.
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

    // Callers that have not yet introduced themselves hold little: when every
    // place is taken, the oldest of them goes for the newcomer.
    void oldestCallerNotThroughMakesRoom() {
        SyncServer server;
        // A 600 s handshake deadline keeps that deadline from being the reason the first caller
        // goes; only the cap of two can push it out.
        const QString started = server.Start({QStringLiteral("--fault"), QStringLiteral("stall"), QStringLiteral("--max-connections"),
                                              QStringLiteral("2"), QStringLiteral("--idle-timeout"), QStringLiteral("600"),
                                              QStringLiteral("--handshake-timeout"), QStringLiteral("600")});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        auto first = connectTo(server.Port());
        QVERIFY(first);
        QCOMPARE(line(*first), QByteArray("VRSYNC hub ready"));
        auto second = connectTo(server.Port());
        QVERIFY(second);
        QCOMPARE(line(*second), QByteArray("VRSYNC hub ready"));
        auto third = connectTo(server.Port());
        QVERIFY(third);
        QCOMPARE(line(*third), QByteArray("VRSYNC hub ready"));
        // The third caller got a ready line, so the first, the oldest, must be the one dropped.
        QVERIFY(first->state() == QAbstractSocket::UnconnectedState || first->waitForDisconnected(10000));
        // 500 ms with no disconnect of the second shows that only one caller was dropped.
        QVERIFY(!second->waitForDisconnected(500));
        QCOMPARE(second->state(), QAbstractSocket::ConnectedState);
    }

    // Through its introduction, a station silent for the idle time is let go.
    void silentConnectionIsClosed() {
        SyncServer server;
        // A 1 s idle time; the check below allows up to 5 s for timer slack.
        const QString started =
            server.Start({QStringLiteral("--fault"), QStringLiteral("stall"), QStringLiteral("--idle-timeout"), QStringLiteral("1")});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        auto s = connectTo(server.Port());
        QVERIFY(s);
        QCOMPARE(line(*s), QByteArray("VRSYNC hub ready"));
        // The request's head and part of its body, then silence.
        s->write(request(QByteArray(64, 'x')).chopped(10));
        QElapsedTimer t;
        t.start();
        QVERIFY(s->waitForDisconnected(20000));
        // The timer starts after the write, so the bound is on the time from last activity to the
        // close.
        QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    }

    // The handshake and the proof have a deadline of their own, however the
    // bytes trickle in: the caller is cut when it is over.
    void callerNotThroughInTimeIsCut_data() {
        // false runs the row over a raw TCP socket, true through a QSslSocket that first completes
        // TLS.
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QByteArray>("trickle");   // sent a byte every 300 ms
        // The station line, then the proof line with 64 '0' characters; sent one byte per 300 ms,
        // it takes at least 20 s, so the 2 s deadline falls in its middle.
        const QByteArray proof = SyncWire::Station + " A\r\n" + SyncWire::ProofLine + ' ' + QByteArray(64, '0') + "\r\n";
        QTest::newRow("silent TCP") << false << QByteArray();
        // Five record bytes and 512 zeros take about 155 s at one byte per 300 ms, far past the
        // deadline, so the hub cannot simply wait for the record to end.
        QTest::newRow("a TLS record a byte at a time") << false << QByteArray("\x16\x03\x01\x02\x00", 5) + QByteArray(512, '\0');
        QTest::newRow("silent after TLS") << true << QByteArray();
        QTest::newRow("the name without its proof") << true << SyncWire::Station + " A\r\n";
        QTest::newRow("the proof a byte at a time") << true << proof;
    }
    void callerNotThroughInTimeIsCut() {
        QFETCH(bool, tls);
        QFETCH(QByteArray, trickle);
        SyncServer server;
        // A real database is needed so TLS and the station stage run; the 2 s handshake deadline
        // is the limit under test.
        const QString started = server.Start({QStringLiteral("--database"), m_hub, QStringLiteral("--handshake-timeout"), QStringLiteral("2")});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QElapsedTimer t;
        bool cut = false;
        if (!tls) {
            // The timer starts before the connect, so the measured time covers the whole handshake
            // window the hub counts.
            t.start();
            const int fd = RawConnect(server.Port());
            QVERIFY(fd >= 0);
            // One byte per pass, then up to 300 ms to see the close. Once the trickle runs out,
            // passes only wait. The loop stops at 8 s.
            for (qsizetype at = 0; !cut && t.elapsed() < 8000; ++at) {
                if (at < trickle.size()) ::send(fd, trickle.constData() + at, 1, MSG_NOSIGNAL);
                cut = ClosedByHub(fd, 300);
            }
            ::close(fd);
        } else {
            QSslSocket s;
            s.setPeerVerifyMode(QSslSocket::VerifyNone);
            t.start();
            s.connectToHostEncrypted(QStringLiteral("127.0.0.1"), static_cast<quint16>(server.Port()));
            QVERIFY(s.waitForEncrypted(5000));
            for (qsizetype at = 0; !cut && t.elapsed() < 8000; ++at) {
                if (at < trickle.size()) s.write(trickle.mid(at, 1));
                // Waits up to 300 ms; readAll drops the greeting and challenge so only the socket
                // state decides.
                s.waitForReadyRead(300);
                s.readAll();
                cut = s.state() == QAbstractSocket::UnconnectedState;
            }
        }
        QVERIFY2(cut, "still connected after 8 s");
        // With a 2 s deadline, a cut before 1.5 s means the hub cut too early, and one after 5 s
        // means the bytes kept the caller alive.
        QVERIFY2(t.elapsed() >= 1500 && t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
    }

    // Hostile callers of every kind at a hub with its default limits: the
    // good station's run goes through each time, in far less than a
    // deadline, and the hub's memory stays where it was.
    void goodStationGetsInBesideHostileCallers_data() {
        QTest::addColumn<QStringList>("kinds");
        // 40 descriptors is below the hub's default number of places, so accepting runs out of
        // descriptors before the cap is reached.
        QTest::addColumn<int>("descriptors");   // the hub's limit, 0: as inherited
        QTest::newRow("30 held 2 s and closed, again and again") << QStringList{QStringLiteral("raw30")} << 0;
        QTest::newRow("100 that never speak") << QStringList{QStringLiteral("silent100")} << 0;
        QTest::newRow("8 sending a byte every 5 s") << QStringList{QStringLiteral("slow8")} << 0;
        QTest::newRow("silent after TLS") << QStringList{QStringLiteral("silentTls")} << 0;
        QTest::newRow("the name without its proof") << QStringList{QStringLiteral("halfProof")} << 0;
        QTest::newRow("all at once") << QStringList{QStringLiteral("all")} << 0;
        // Fewer descriptors than places: accepting meets "too many open files".
        QTest::newRow("100 that never speak, the hub out of descriptors") << QStringList{QStringLiteral("silent100")} << 40;
    }
    void goodStationGetsInBesideHostileCallers() {
        QFETCH(QStringList, kinds);
        QFETCH(int, descriptors);
        SyncServer server;
        // Set before Start so the limit applies to the hub process from the beginning.
        server.SetDescriptorLimit(descriptors);
        const QString started = server.Start({QStringLiteral("--database"), m_hub});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        // One sync before any hostile caller, so the memory baseline includes what a normal run
        // leaves.
        QCOMPARE(syncA(server.Port()), QString());
        const auto [before, peakBefore] = Memory(server.Pid());
        Hostile hostile(server.Port(), kinds);
        // 700 ms lets every kind open its connections; halfProof and silentTls may still be
        // handshaking.
        QThread::msleep(700);   // the hostile callers are in
        qint64 slowest = 0;
        // Three runs 600 ms apart. Each must succeed and take under 5 s, far below the 15 s
        // deadlines in endpointTo.
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer t;
            t.start();
            const QString failed = syncA(server.Port());
            slowest = qMax(slowest, t.elapsed());
            QVERIFY2(failed.isEmpty(), qPrintable(QStringLiteral("run %1: %2").arg(run).arg(failed)));
            QVERIFY2(t.elapsed() < 5000, qPrintable(QStringLiteral("run %1 took %2 ms").arg(run).arg(t.elapsed())));
            QThread::msleep(600);
        }
        // Read while the hostile callers are still connected, so their cost is counted.
        const auto [after, peak] = Memory(server.Pid());
        hostile.Stop();
        qInfo("hub VmRSS %lld KiB before, %lld KiB after (VmHWM %lld KiB); slowest run %lld ms", before, after, peak, slowest);
        // after > 0 shows the hub is still alive, since Memory gives -1 for a missing process; 64
        // × 1024 KiB allows at most 64 MiB of growth.
        QVERIFY2(after > 0 && after < before + 64 * 1024, qPrintable(QStringLiteral("%1 KiB -> %2 KiB").arg(before).arg(after)));
    }

    void requestAboveTheHubsLimitIsRefusedOnItsSize() {
        SyncServer server;
        // A 1000-byte cap, so the 1001 declared below is the smallest size it must refuse.
        const QString started = server.Start({QStringLiteral("--fault"), QStringLiteral("error:unused"), QStringLiteral("--max-request"),
                                              QStringLiteral("1000")});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        auto s = connectTo(server.Port());
        QVERIFY(s);
        QCOMPARE(line(*s), QByteArray("VRSYNC hub ready"));
        const QByteArray body(1001, 'x');
        // Only the head and the length are sent, with no body, so the refusal can rest on the
        // declared size alone.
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
            // Both stations get a row for the hub, as station A does in initTestCase.
            for (RealStation *s : {&a, &b}) s->exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
            // A group of its own: the two packets share no row.
            const QString groupA = QStringLiteral("AGROUP000001");
            a.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), groupA}, {QStringLiteral("fName"), QStringLiteral("A")}});
            FbTransaction t(&a.db());
            t.start();
            FbStatement st(&a.db(), &t);
            st.setParamCheck(false);   // the block's own variables
            // 6000 contacts, each with a note padded to 2000 characters of multi-byte text, are
            // marked changed so the packet for the group is large; the size check below enforces
            // more than 10 MiB.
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
            // --plain drops TLS, so the endpoint below needs only the port; the record folder
            // shows when the big request has been read in full.
            const QString started = server.Start({QStringLiteral("--database"), hubPath, QStringLiteral("--plain"), QStringLiteral("--register"),
                                                  QStringLiteral("--record"), record.path()});
            QVERIFY2(started.isEmpty(), qPrintable(started));
            TSyncEndpoint e;
            e.Port = server.Port();
            std::atomic<bool> bigDone{false};
            QString bigError;
            // The big exchange runs on its own thread; bigDone and bigError are read only after it
            // ends or when checking it has not ended.
            std::thread bigRun([&] {
                try {
                    QTcpSocket client;
                    SyncExchange(client, e, big, {});
                } catch (const Exception &ex) {
                    bigError = ex.message();
                }
                bigDone = true;
            });
            // If a QVERIFY returns early, the guard joins the thread, since destroying a joinable
            // std::thread calls std::terminate.
            auto join = qScopeGuard([&] { bigRun.join(); });
            // The hub has the whole big request once its record holds it.
            const qint64 whole = big.size() + 4 + SyncWire::Request.size() + SyncWire::RequestMagic.size() + 32 + 6;
            const QString first = QDir(record.path()).filePath(QStringLiteral("request-1.bin"));
            // Up to 600 × 50 ms = 30 s for the big request to be recorded whole.
            for (int i = 0; i < 600 && QFileInfo(first).size() < whole; ++i) QThread::msleep(50);
            QCOMPARE(QFileInfo(first).size(), whole);
            QTcpSocket client;
            // Station B's run takes place while the hub is still working on the big request.
            RunSync(client, e, QStringLiteral("hub"), [&b] { return b.newReply(kGroup); }, {});
            QVERIFY2(!bigDone, "the big request ended before the small one was answered");
            join.dismiss();
            // Joining before reading bigError makes the thread's write visible here.
            bigRun.join();
            QCOMPARE(bigError, QString());
        } catch (const Exception &ex) {
            QFAIL(qPrintable(ex.message()));
        }
    }

    void limitsOutOfRangeAreRefused_data() {
        QTest::addColumn<QStringList>("args");
        // Each row holds one option that is out of range or does not fit with the others.
        QTest::newRow("no connections") << QStringList{QStringLiteral("--max-connections"), QStringLiteral("0")};
        QTest::newRow("idle not a number") << QStringList{QStringLiteral("--idle-timeout"), QStringLiteral("x")};
        QTest::newRow("no time for the handshake") << QStringList{QStringLiteral("--handshake-timeout"), QStringLiteral("0")};
        QTest::newRow("handshake longer than ten minutes") << QStringList{QStringLiteral("--handshake-timeout"), QStringLiteral("601")};
        QTest::newRow("may change users without a station")
            << QStringList{QStringLiteral("--may-change-users"), QStringLiteral("--database"), QStringLiteral("/nonexistent/hub.gdb")};
        // 16777217 is one above 16 MiB (16777216).
        QTest::newRow("request above the framing") << QStringList{QStringLiteral("--max-request"), QStringLiteral("16777217")};
        QTest::newRow("reply above the framing") << QStringList{QStringLiteral("--max-reply"), QStringLiteral("16777217")};
        QTest::newRow("reply without room for a row") << QStringList{QStringLiteral("--max-reply"), QStringLiteral("100")};
    }
    void limitsOutOfRangeAreRefused() {
        QFETCH(QStringList, args);
        QProcess p;
        p.start(RealDb::BinFolder() + QStringLiteral("/vrsyncserver"),
                QStringList{QStringLiteral("--fault"), QStringLiteral("stall"), QStringLiteral("--port"), QStringLiteral("0")} + args);
        // A hub that took the options would keep running and fail this 20 s wait; a refusal must
        // exit with code 2.
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 2);
    }
};

// Runs the tests under a QCoreApplication; the moc include below is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestSyncLimits)
#include "tst_sync_limits.moc"
