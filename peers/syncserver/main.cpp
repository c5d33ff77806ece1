#include "SyncHub.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <exception>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// SIGTERM ends the event loop, so the hub's database is closed properly; the
// database client's own handler would stop its engine under the running hub.
int termPipe[2] = {-1, -1};
void onTerm(int) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(termPipe[1], &b, 1);
}
void quitOnTerm() {
    if (termPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, termPipe) != 0) return;
    struct sigaction sa = {};
    sa.sa_handler = onTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    auto *notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral("Synchronisation hub for Ворсиль stations"));
    p.addHelpOption();
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Address to listen on."), QStringLiteral("address"),
                                    QStringLiteral("127.0.0.1"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("TCP port (0: any free one)."), QStringLiteral("port"),
                                  QStringLiteral("7475"));
    const QCommandLineOption database(QStringLiteral("database"), QStringLiteral("The hub's database file."), QStringLiteral("path"));
    const QCommandLineOption reg(QStringLiteral("register"), QStringLiteral("Register a station unknown to the hub on its first packet."));
    const QCommandLineOption fault(QStringLiteral("fault"), QStringLiteral("Answer wrongly on purpose (see README)."), QStringLiteral("mode"));
    const QCommandLineOption record(QStringLiteral("record"), QStringLiteral("Folder for the bytes each connection sent."),
                                    QStringLiteral("folder"));
    p.addOptions({listen, port, database, reg, fault, record});
    p.process(app);

    SyncHub::Options o;
    o.Listen = p.value(listen);
    o.Port = p.value(port).toInt();
    o.Database = p.value(database);
    o.Register = p.isSet(reg);
    o.Fault = p.value(fault);
    o.RecordDir = p.value(record);
    if (o.Database.isEmpty() && o.Fault.isEmpty()) {
        std::fprintf(stderr, "vrsyncserver: --database is needed unless a fault mode is given\n");
        return 2;
    }
    try {
        SyncHub hub(o);
        const int taken = hub.Start();
        quitOnTerm();
        std::printf("listening %d\n", taken);
        std::fflush(stdout);
        return QCoreApplication::exec();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vrsyncserver: %s\n", e.what());
        return 1;
    }
}
