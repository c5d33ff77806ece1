// Request/reply round trips over the channel between two processes, beside a
// socketpair ping-pong of the same 2120 bytes between two processes.
// VR_BENCH_ROUNDS sets the number of round trips (default 10000).
#include "UqdIpc.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// An unset, zero, negative or non-numeric value gives 10000.
int Rounds() {
    const int n = qEnvironmentVariableIntValue("VR_BENCH_ROUNDS");
    return n > 0 ? n : 10000;
}

// Loops over short reads. It returns false on end of file (0) or on an error, so the peer closing
// its end stops the loop.
bool ReadFull(int fd, char *p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Loops over short writes, failing on 0 or on an error.
bool WriteFull(int fd, const char *p, size_t n) {
    while (n > 0) {
        const ssize_t r = ::write(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= size_t(r);
    }
    return true;
}

// Nanoseconds per round trip of the anchor; forks before any thread exists.
double SocketPairRoundTrip(int rounds) {
    // -1 means the anchor could not be measured.
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return -1;
    const pid_t child = ::fork();
    char buf[TqdIpcRecord::Size] = {};
    // The child echoes record-sized blocks back until the parent closes its end and the read
    // fails.
    if (child == 0) {
        ::close(sv[0]);
        while (ReadFull(sv[1], buf, sizeof buf) && WriteFull(sv[1], buf, sizeof buf)) {
        }
        ::_exit(0);
    }
    ::close(sv[1]);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i)
        if (!WriteFull(sv[0], buf, sizeof buf) || !ReadFull(sv[0], buf, sizeof buf))
            return -1;
    const double ns = double(t.nsecsElapsed()) / rounds;
    ::close(sv[0]);
    ::waitpid(child, nullptr, 0);
    return ns;
}

// Each request raises Amount by one, so after N rounds the record carries N; main checks this. A
// "quit" request ends exec once the handler returns.
int Serve(const QString &name) {
    TqdIpcServer server(name);
    server.OnRequest = [](TqdIpcServer &, TqdIpcRecord &r) {
        if (r.Command() == u"quit")
            QCoreApplication::quit();
        r.SetAmount(r.Amount() + 1);
    };
    server.Resume();
    // The parent waits for this line before sending anything.
    std::puts("ready");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
} // namespace

int main(int argc, char **argv) {
    // The same executable, started again with these two arguments, acts as the server.
    if (argc == 3 && QByteArray(argv[1]) == "--server") {
        QCoreApplication app(argc, argv);
        return Serve(QString::fromLocal8Bit(argv[2]));
    }
    const int rounds = Rounds();
    const double anchorNs = SocketPairRoundTrip(rounds);

    QCoreApplication app(argc, argv);
    // The process id keeps the channel names of concurrent runs apart.
    const QString name = QStringLiteral("vr-bench-%1").arg(QCoreApplication::applicationPid());
    QProcess server;
    // The server's stderr goes to the terminal, while its stdout stays readable for "ready".
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--server"), name});
    if (!server.waitForReadyRead(10000)) {
        std::fprintf(stderr, "server did not start\n");
        return 1;
    }
    TqdIpcRecord r;
    r.SetCommand(QStringLiteral("bench"));
    r.SetAmount(0);
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        // The reply is read back into r, so the Amount it returns is sent again in the next round.
        IpcSendRequest(name, 0, r, 10000);
        // Any status other than IpcStatusUnassigned ends the run.
        if (r.Status() != IpcStatusUnassigned) {
            std::fprintf(stderr, "round %d failed: %s\n", i, qPrintable(r.Status()));
            return 1;
        }
    }
    const double ipcNs = double(t.nsecsElapsed()) / rounds;
    const bool counted = int(r.Amount()) == rounds;
    r.SetCommand(QStringLiteral("quit"));
    IpcSendRequest(name, 0, r, 10000);
    server.waitForFinished(10000);
    QFile::remove(IpcObjectName(name, 0, QStringLiteral("mutex")));   // this run's name is not used again

    std::printf("channel round trip%s   ours %8.1f us   socketpair %8.1f us   ratio %5.2f   (mean of %d)\n",
                counted ? "" : " (COUNT MISMATCH)", ipcNs / 1000, anchorNs / 1000, ipcNs / anchorNs, rounds);
    // Fails when the server's count did not match the number of rounds.
    return counted ? 0 : 1;
}
