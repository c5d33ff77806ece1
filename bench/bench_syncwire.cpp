// A 16 MiB request and a 16 MiB reply framed over loopback by the sync
// client (no applying), beside a bare QTcpSocket copy of the same bytes with
// MD5 at both ends, in the same run. Goal: within 1.5x. Both peers read
// straight into the buffer they keep and write the 16 MiB without copying it,
// as the client and the hub do. VR_BENCH_ONLY=framed or bare runs one side
// (for a profiler).
#include "MD5.h"
#include "UprgSync.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <thread>

namespace {
constexpr int Size = 16 * 1024 * 1024;

// Straight into the buffer that is kept: one copy out of the socket's own.
QByteArray readExactly(QTcpSocket &s, qint64 n) {
    QByteArray out(n, Qt::Uninitialized);
    qint64 got = 0;
    while (got < n) {
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(30000)) break;
        const qint64 r = s.read(out.data() + got, n - got);
        if (r < 0) break;
        got += r;
    }
    out.resize(got);
    return out;
}

QByteArray readLine(QTcpSocket &s) {
    while (!s.canReadLine())
        if (!s.waitForReadyRead(30000)) return {};
    return s.readLine().trimmed();
}

void flush(QTcpSocket &s) {
    while (s.bytesToWrite() > 0 && s.waitForBytesWritten(30000)) {
    }
}

// One connection of the peer: framed (the hub's side of the exchange) or bare.
void serve(QTcpServer &server, bool framed, const QByteArray &reply) {
    if (!server.waitForNewConnection(30000)) return;
    QTcpSocket *s = server.nextPendingConnection();
    if (framed) {
        s->write("hub ready\r\n");
        readLine(*s);
        readLine(*s);
        const QByteArray digest = readLine(*s);
        const qint32 n = SyncWire::FromBigEndian(readExactly(*s, 4));
        const QByteArray body = readExactly(*s, n);
        if (SyncWire::Digest(body) != digest) std::fprintf(stderr, "request digest differs\n");
        // The head, then the reply itself: the socket shares the reply's bytes
        // instead of a 16 MiB copy made only to put the head before it.
        s->write(SyncWire::Reply + "\r\n" + SyncWire::ReplyMagic + "\r\n" + SyncWire::Digest(reply) + "\r\n" + SyncWire::BigEndian(reply.size()));
        s->write(reply);
    } else {
        const QByteArray body = readExactly(*s, Size);
        (void)SyncWire::Digest(body);
        (void)SyncWire::Digest(reply);
        s->write(reply);
    }
    flush(*s);
    s->disconnectFromHost();
    if (s->state() != QAbstractSocket::UnconnectedState) s->waitForDisconnected(30000);
    delete s;
}

double runOnce(bool framed, const QByteArray &request, const QByteArray &reply, bool &ok) {
    QByteArray got;
    QElapsedTimer t;
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost);
        const int port = server.serverPort();
        server.moveToThread(nullptr);
        std::thread peer([&] { serve(server, framed, reply); });
        t.start();
        QTcpSocket client;
        if (framed) {
            TSyncEndpoint e;
            e.Port = port;
            got = SyncExchange(client, e, request, {});
        } else {
            client.connectToHost(QHostAddress::LocalHost, port);
            client.waitForConnected(30000);
            (void)SyncWire::Digest(request);
            client.write(request);
            flush(client);
            got = readExactly(client, Size);
            (void)SyncWire::Digest(got);
            client.abort();
        }
        peer.join();
    }
    const double ms = t.nsecsElapsed() / 1e6;
    ok = ok && got == reply;
    return ms;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QByteArray request(Size, Qt::Uninitialized), reply(Size, Qt::Uninitialized);
    QRandomGenerator gen(11);
    gen.fillRange(reinterpret_cast<quint32 *>(request.data()), Size / 4);
    gen.fillRange(reinterpret_cast<quint32 *>(reply.data()), Size / 4);
    bool ok = true;
    double framed = -1, bare = -1;
    for (int round = 0; round < 5; ++round) {
        const QByteArray only = qgetenv("VR_BENCH_ONLY");
        const double f = only == "bare" ? 1 : runOnce(true, request, reply, ok);
        const double b = only == "framed" ? 1 : runOnce(false, request, reply, ok);
        if (framed < 0 || f < framed) framed = f;
        if (bare < 0 || b < bare) bare = b;
    }
    std::printf("sync framing 16 MiB each way over loopback   framed %8.1f ms   bare QTcpSocket+MD5 %8.1f ms   ratio %5.2f   "
                "best of 5 (goal <= 1.5)%s\n",
                framed, bare, framed / bare, ok ? "" : "   REPLY DIFFERS");
    return ok ? 0 : 1;
}
