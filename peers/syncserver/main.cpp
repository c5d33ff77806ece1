/*
 * Command-line entry for the sync hub: it reads the options into SyncHub::Options and checks their
 * ranges, then either runs one station command against the hub's files and exits, or builds the
 * hub, starts it and runs the Qt event loop. The three commands are --add-station, --set-station
 * and --reset-station, and at most one is allowed per run. Bad arguments exit with 2, failures
 * with 1 and successful commands with 0. A serving run returns the event loop's code once SIGTERM
 * or SIGINT has reached the main thread through a socket pair and a QSocketNotifier.
 */
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "HubKeys.h"
#include "SyncHub.h"


#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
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
// Runs inside the signal handler, so it only makes a single write, and a failed write is ignored.
// quitOnTerm installs this handler only after socketpair has succeeded, so termPipe[1] is an open
// end when it runs.
void onTerm(int) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(termPipe[1], &b, 1);
}

// The hub's database as the commands beside the hub take it: a file that is
// there, or they would write keys beside nothing.
bool DatabaseIsThere(const QString &database, const char *command) {
    // The command's own name goes into the message, so the user sees which option lacked
    // --database.
    if (database.isEmpty()) {
        std::fprintf(stderr, "vrsyncserver: %s needs --database\n", command);
        return false;
    }
    // isFile is false both for a missing path and for a directory, and both cases are refused
    // here.
    if (!QFileInfo(database).isFile()) {
        std::fprintf(stderr, "vrsyncserver: the hub's database %s does not exist; make it first (vr --create-db=%s)\n",
                     database.toLocal8Bit().constData(), database.toLocal8Bit().constData());
        return false;
    }
    return true;
}

// The station's row as its first packet makes it: the next packet is taken
// whatever its age, and everything the hub has goes to the station again.
int ResetStation(const QString &database, const QString &name) {
    // Opens a separate attachment as SYSDBA. A running hub keeps the file open, so the open fails
    // and the catch below reports it as an exit code of 1.
    FbDatabase db;
    db.setDatabaseName(database);
    db.setUserName(QStringLiteral("SYSDBA"));
    try {
        db.open();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vrsyncserver: cannot open the hub's database (a running hub holds it: stop it first): %s\n", e.what());
        return 1;
    }
    // Holds the number of rows the update matched. Zero after the commit means no station has that
    // name, and the commit then changed nothing.
    qint64 changed = 0;
    {
        FbTransaction t(&db);
        t.start();
        FbStatement st(&db, &t);
        // Sets fAt, fThink and fGID to 0 only in the row whose fName equals the given name, inside
        // one transaction that is committed before the database is closed.
        st.setSql(QStringLiteral("update \"tStation\" set \"fAt\" = 0, \"fThink\" = 0, \"fGID\" = 0 where \"fName\" = :\"aName\""));
        st.setParam(QStringLiteral("aName"), name);
        st.execute();
        changed = st.rowsAffected();
        st.close();
        t.commit();
    }
    db.close();
    // Checked after the database is closed, so the error path needs no cleanup of its own.
    if (changed == 0) {
        std::fprintf(stderr, "vrsyncserver: the hub's database has no station \"%s\" (it is there from the station's first packet on)\n",
                     name.toUtf8().constData());
        return 1;
    }
    std::printf("station %s reset\n", name.toUtf8().constData());
    return 0;
}
void quitOnTerm() {
    // The socket pair is created only once. If socketpair fails, no handler is installed and
    // SIGTERM and SIGINT keep their default action of ending the process.
    if (termPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, termPipe) != 0) return;
    struct sigaction sa = {};
    sa.sa_handler = onTerm;
    sigemptyset(&sa.sa_mask);
    // With SA_RESTART, system calls interrupted by the signal resume instead of failing with
    // EINTR.
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // The notifier is owned by the application and fires on the main thread when the handler's
    // byte arrives. QCoreApplication::quit then makes exec return normally.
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
    const QCommandLineOption plain(QStringLiteral("plain"), QStringLiteral("Plain TCP instead of TLS (only on a loopback address)."));
    const QCommandLineOption addStation(QStringLiteral("add-station"),
                                        QStringLiteral("Register a station, print its secret and the hub's fingerprint, and exit."),
                                        QStringLiteral("name"));
    const QCommandLineOption mayChangeUsers(QStringLiteral("may-change-users"),
                                            QStringLiteral("With --add-station or --set-station: the station may change users, groups and rights."));
    const QCommandLineOption setStation(QStringLiteral("set-station"),
                                        QStringLiteral("Set whether a station added before may change users, groups and rights "
                                                       "(--may-change-users or not), keeping its secret, and exit."),
                                        QStringLiteral("name"));
    const QCommandLineOption resetStation(QStringLiteral("reset-station"),
                                          QStringLiteral("Take the station's next packet whatever its age and send it everything again "
                                                         "(a station restored or its partner entry made anew), and exit; the hub must be stopped."),
                                          QStringLiteral("name"));
    const QCommandLineOption idle(QStringLiteral("idle-timeout"), QStringLiteral("Seconds a station's connection may stay silent."),
                                  QStringLiteral("seconds"), QStringLiteral("60"));
    const QCommandLineOption handshake(QStringLiteral("handshake-timeout"),
                                       QStringLiteral("Seconds from a connection's start to its station's proof, at most."),
                                       QStringLiteral("seconds"), QStringLiteral("10"));
    const QCommandLineOption maxConn(QStringLiteral("max-connections"), QStringLiteral("Connections at once, those still in their handshake too."),
                                     QStringLiteral("count"), QStringLiteral("32"));
    const QCommandLineOption maxRequest(QStringLiteral("max-request"), QStringLiteral("The largest packet taken, in bytes."),
                                        QStringLiteral("bytes"), QStringLiteral("16777216"));
    const QCommandLineOption maxReply(QStringLiteral("max-reply"),
                                      QStringLiteral("The largest reply sent, in bytes; more rows go in the next exchanges."),
                                      QStringLiteral("bytes"), QStringLiteral("16777216"));
    p.addOptions({listen, port, database, reg, fault, record, plain, addStation, mayChangeUsers, setStation, resetStation, idle, handshake,
                  maxConn, maxRequest, maxReply});
    p.process(app);

    SyncHub::Options o;
    o.Listen = p.value(listen);
    // No validity check here: a non-numeric value such as "abc" becomes 0, and Start treats 0 as a
    // request for any free port.
    o.Port = p.value(port).toInt();
    o.Database = p.value(database);
    o.Register = p.isSet(reg);
    o.Fault = p.value(fault);
    o.RecordDir = p.value(record);
    // Fault modes answer before any station could prove itself.
    o.Plain = p.isSet(plain) || !o.Fault.isEmpty();
    bool ok = false;
    // For example, 2.5 becomes 2500 ms. Zero and negative values are refused, and the 86400 cap
    // keeps the product, at most 86,400,000 ms, within int.
    const double idleSeconds = p.value(idle).toDouble(&ok);
    if (!ok || idleSeconds <= 0 || idleSeconds > 86400) {
        std::fprintf(stderr, "vrsyncserver: --idle-timeout takes seconds from 0 to 86400\n");
        return 2;
    }
    o.IdleMs = static_cast<int>(idleSeconds * 1000);
    const double handshakeSeconds = p.value(handshake).toDouble(&ok);
    if (!ok || handshakeSeconds <= 0 || handshakeSeconds > 600) {
        std::fprintf(stderr, "vrsyncserver: --handshake-timeout takes seconds from 0 to 600\n");
        return 2;
    }
    o.HandshakeMs = static_cast<int>(handshakeSeconds * 1000);
    // toInt sets ok to false for non-numbers and for values outside int, so those inputs get the
    // same message as values out of range.
    o.MaxConnections = p.value(maxConn).toInt(&ok);
    if (!ok || o.MaxConnections < 1 || o.MaxConnections > 10000) {
        std::fprintf(stderr, "vrsyncserver: --max-connections takes 1 to 10000\n");
        return 2;
    }
    o.MaxRequest = p.value(maxRequest).toInt(&ok);
    // The lower bound of 16 and the upper bound of 0x1000000 (16777216) match the default
    // MaxRequest in Options.
    if (!ok || o.MaxRequest < 16 || o.MaxRequest > 0x1000000) {
        std::fprintf(stderr, "vrsyncserver: --max-request takes 16 to 16777216\n");
        return 2;
    }
    o.MaxReply = p.value(maxReply).toInt(&ok);
    // A reply must be allowed at least 4096 bytes. Rows that do not fit are sent in the station's
    // later exchanges.
    if (!ok || o.MaxReply < 4096 || o.MaxReply > 0x1000000) {
        std::fprintf(stderr, "vrsyncserver: --max-reply takes 4096 to 16777216\n");
        return 2;
    }
    // Each isSet adds 0 or 1, so commands counts how many of the three one-shot commands were
    // given.
    const int commands = int(p.isSet(addStation)) + int(p.isSet(setStation)) + int(p.isSet(resetStation));
    if (commands > 1) {
        std::fprintf(stderr, "vrsyncserver: one of --add-station, --set-station and --reset-station at a time\n");
        return 2;
    }
    if (p.isSet(mayChangeUsers) && !p.isSet(addStation) && !p.isSet(setStation)) {
        std::fprintf(stderr, "vrsyncserver: --may-change-users goes with --add-station or --set-station\n");
        return 2;
    }
    // The same text goes into the output of both --add-station and --set-station.
    const char *const may = p.isSet(mayChangeUsers) ? "yes" : "no";
    if (p.isSet(addStation)) {
        if (!DatabaseIsThere(o.Database, "--add-station")) return 1;
        try {
            const QString name = p.value(addStation);
            // Called before AddStation, and the fingerprint printed below is read from HubKeys
            // after this call.
            HubKeys::EnsureCertificate(o.Database);
            // Only the secrets file: the running hub holds its database. The station
            // becomes the database's partner with its first packet.
            const QString secret = HubKeys::AddStation(o.Database, name, p.isSet(mayChangeUsers));
            // Prints four lines, each a key followed by its value: station, secret, fingerprint
            // and may-change-users.
            std::printf("station %s\nsecret %s\nfingerprint %s\nmay-change-users %s\n", name.toUtf8().constData(),
                        secret.toUtf8().constData(), HubKeys::Fingerprint(o.Database).toUtf8().constData(), may);
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vrsyncserver: %s\n", e.what());
            return 1;
        }
    }
    if (p.isSet(setStation)) {
        if (!DatabaseIsThere(o.Database, "--set-station")) return 1;
        try {
            const QString name = p.value(setStation);
            // Read by the running hub at each packet: it holds from the next one on.
            HubKeys::SetMayChangeUsers(o.Database, name, p.isSet(mayChangeUsers));
            std::printf("station %s\nmay-change-users %s\n", name.toUtf8().constData(), may);
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vrsyncserver: %s\n", e.what());
            return 1;
        }
    }
    if (p.isSet(resetStation)) {
        if (!DatabaseIsThere(o.Database, "--reset-station")) return 1;
        try {
            // ResetStation reports its own failures as 1. Exceptions thrown by the transaction or
            // statement reach the catch below, which also returns 1.
            return ResetStation(o.Database, p.value(resetStation));
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vrsyncserver: %s\n", e.what());
            return 1;
        }
    }
    // Checked only here, after the commands, because each command runs its own DatabaseIsThere
    // check.
    if (o.Database.isEmpty() && o.Fault.isEmpty()) {
        std::fprintf(stderr, "vrsyncserver: --database is needed unless a fault mode is given\n");
        return 2;
    }
    try {
        // The hub is built inside the try block, so a throw from the constructor or from Start is
        // reported with exit code 1. In that case quitOnTerm has not yet been called and no signal
        // handler is installed.
        SyncHub hub(o);
        const int taken = hub.Start();
        quitOnTerm();
        // Prints the port actually bound, which differs from --port when 0 was given. The flush
        // pushes the line out at once even when stdout is a pipe and therefore fully buffered.
        std::printf("listening %d\n", taken);
        std::fflush(stdout);
        // After quit, exec returns here and the hub is destroyed as the try block ends.
        return QCoreApplication::exec();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "vrsyncserver: %s\n", e.what());
        return 1;
    }
}
