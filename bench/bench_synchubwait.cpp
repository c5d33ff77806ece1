// How long a small request waits at the hub while another station's packet
// of about 15 MB is at work there. Station A's big packet (written before
// the clock starts) goes to the hub, station B's one-contact run starts
// 500 ms later, once the big one has arrived; B's whole run is timed. Anchor: B's run
// against the same hub with nothing else at work. vrsyncserver on 127.0.0.1,
// databases made by the launcher. Best of 3.
#include "../tests/reports/SyncServer.h"
#include "BenchWork.h"
#include "FbDatabase.h"
#include "RealDatabase.h"
#include "UprgReply.h"
#include "UprgSync.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <memory>
#include <thread>

namespace {
// Opens one database and loads its scheme from the text in tDatabase.fScheme, which needs the
// connection opened first. Each reply made here is handed the scheme's pointer and the
// connection's address, so a Station must outlive every reply it makes.
struct Station {
    FbDatabase db;
    std::unique_ptr<TqdNode> scheme;
    QString group;
    Station(const QString &path, const QString &g) : group(g) {
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        scheme = XmlLoadString(BenchWork::scalar(db, QStringLiteral("select \"fScheme\" from \"tDatabase\"")));
    }
    ~Station() { db.close(); }
    // A new reply object on each call: not the hub (false), for this station's group, with "-9"
    // passed as it stands.
    std::unique_ptr<TprgReply> reply() { return std::make_unique<TprgReply>(scheme.get(), false, group, QStringLiteral("-9"), &db); }
    // Writes the station's reply addressed to "hub" into an in-memory byte array, with no socket
    // involved. The bytes can then be sized or sent later; the temporary reply is destroyed at the
    // end of the statement.
    QByteArray packet() {
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        reply()->WriteTo(b, QStringLiteral("hub"), false);
        return bytes;
    }
};

// Copies the template database to path, then stamps its GID and name. Every station except the hub
// gets a tStation row for 'hub'. Returns CreateCopy's error text, or an empty string on success.
QString make(const QString &path, const QString &name, int gid) {
    const QString error = RealDb::CreateCopy(path);
    if (!error.isEmpty()) return error;
    BenchWork::execute(path, {QStringLiteral("update \"tDatabase\" set \"GID\" = %1, \"fName\" = '%2'").arg(gid).arg(name)});
    if (name != u"hub") BenchWork::execute(path, {QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)")});
    return QString();
}

// That many contacts of the group with a note of about 2 KB each.
void fillContacts(const QString &path, const QString &prefix, const QString &group, int contacts) {
    // Two statements run: the group is created, then a block inserts the contacts, each announced
    // through pObjectChanged before its insert. The id is the prefix plus i padded to 10 digits:
    // prefix "AC" and i = 42 give 'AC0000000042', exactly the 12 characters of varchar(12). A
    // prefix longer than two characters would not fit.
    BenchWork::execute(path, {QStringLiteral("execute procedure \"pGroupInsert\"('%1', 'Отдел %2')").arg(group, prefix),
                              QStringLiteral("execute block as declare i integer = 0; declare c varchar(12); begin\n"
                                             "  while (i < %1) do begin\n"
                                             "    c = '%2' || lpad(:i, 10, '0');\n"
                                             "    execute procedure \"pObjectChanged\"(:c, 'Contact');\n"
                                             "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\", \"fNote\") values\n"
                                             "      (:c, '%3', 'Контакт ' || :i, '-3', rpad('заметка ' || :i || ' ', 2000, 'абвгд'));\n"
                                             "    i = i + 1; end end")
                                  .arg(contacts)
                                  .arg(prefix, group)});
}

// Every run works on fresh copies of hub, A and B, so rows applied in one run never reach the
// next. Returns B's whole run in ms, or -1 if the server fails to start or the small run throws.
// bigMs is written only when withBig is set.
double runOnce(const QString &folder, const QByteArray &bigPacket, bool withBig, double *bigMs) {
    const QString hub = QDir(folder).filePath(QStringLiteral("hub-run.gdb"));
    // QFile::copy fails when the destination already exists, so the previous run's copy is removed
    // first.
    QFile::remove(hub);
    QFile::copy(QDir(folder).filePath(QStringLiteral("hub.gdb")), hub);
    for (const char *n : {"A", "B"}) {
        const QString to = QDir(folder).filePath(QStringLiteral("%1-run.gdb").arg(QLatin1String(n)));
        QFile::remove(to);
        QFile::copy(QDir(folder).filePath(QStringLiteral("%1.gdb").arg(QLatin1String(n))), to);
    }
    SyncServer server;
    // Start returns an empty string on success; otherwise its text is printed and the run counts
    // as failed.
    const QString started = server.Start({QStringLiteral("--database"), hub, QStringLiteral("--plain"), QStringLiteral("--register")});
    if (!started.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(started));
        return -1;
    }
    TSyncEndpoint e;
    e.Port = server.Port();
    std::thread big;
    QElapsedTimer bigTimer;
    QString bigError;
    // The thread captures e, bigPacket, bigTimer, bigError and bigMs by reference. All of them
    // live until the join below. It makes its own socket inside the thread that uses it.
    if (withBig) {
        bigTimer.start();
        big = std::thread([&] {
            try {
                QTcpSocket client;
                SyncExchange(client, e, bigPacket, {});
            } catch (const Exception &ex) {
                bigError = ex.message();
            }
            *bigMs = bigTimer.nsecsElapsed() / 1e6;
        });
        // Gives the big packet a head start, so it is already at the hub when B connects.
        QThread::msleep(500);
    }
    // Stays -1 if the small run throws, and main treats that as a failure.
    double ms = -1;
    try {
        // Opened before the timer starts, so opening the database and parsing the scheme are not
        // part of B's figure.
        Station b(QDir(folder).filePath(QStringLiteral("B-run.gdb")), QStringLiteral("BGROUP000001"));
        QElapsedTimer t;
        t.start();
        QTcpSocket client;
        // RunSync gets a factory that builds replies from b; b lives until the end of this block.
        RunSync(client, e, QStringLiteral("hub"), [&b] { return b.reply(); }, {});
        ms = t.nsecsElapsed() / 1e6;
    } catch (const Exception &ex) {
        std::fprintf(stderr, "small run failed: %s\n", qPrintable(ex.message()));
    }
    // Must come before returning: the thread refers to locals of this frame, and destroying a
    // joinable std::thread calls std::terminate. When withBig is false, big was never started and
    // is not joinable.
    if (big.joinable()) big.join();
    // A failed big exchange is only reported; the returned figure still counts.
    if (!bigError.isEmpty()) std::fprintf(stderr, "big run failed: %s\n", qPrintable(bigError));
    return ms;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    BenchWork::binFolderUnlessTold();
    QTemporaryDir dir;
    const QString folder = dir.path();
    // The three databases with their GIDs. Any creation error ends the benchmark with 1.
    for (const auto &[name, gid] : {std::pair{"A", 1001}, std::pair{"B", 2002}, std::pair{"hub", 9000}}) {
        const QString error = make(QDir(folder).filePath(QStringLiteral("%1.gdb").arg(QLatin1String(name))), QLatin1String(name), gid);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    // Only A's packet is large (7000 contacts, each with a note padded to 2000 characters); B has
    // one contact.
    fillContacts(QDir(folder).filePath(QStringLiteral("A.gdb")), QStringLiteral("AC"), QStringLiteral("AGROUP000001"), 7000);
    fillContacts(QDir(folder).filePath(QStringLiteral("B.gdb")), QStringLiteral("BC"), QStringLiteral("BGROUP000001"), 1);
    QByteArray bigPacket;
    qint64 smallSize = 0;
    {
        Station a(QDir(folder).filePath(QStringLiteral("A.gdb")), QStringLiteral("AGROUP000001"));
        // Written once, outside any timing, and the same bytes are sent in every loaded run.
        bigPacket = a.packet();
        Station b(QDir(folder).filePath(QStringLiteral("B.gdb")), QStringLiteral("BGROUP000001"));
        smallSize = b.packet().size();
    }
    const qint64 bigSize = bigPacket.size();
    // 1e300 makes the first qMin take the measured value.
    double alone = 1e300, behind = 1e300, bigMs = 0, bigBest = 1e300;
    // Each round does an anchor run, then a run with the big packet. The minimum of each kind is
    // kept separately. Anchor runs leave bigMs as the previous loaded run set it.
    for (int round = 0; round < 3; ++round) {
        const double a = runOnce(folder, bigPacket, false, &bigMs);
        const double b = runOnce(folder, bigPacket, true, &bigMs);
        if (a < 0 || b < 0) return 1;
        alone = qMin(alone, a);
        behind = qMin(behind, b);
        bigBest = qMin(bigBest, bigMs);
    }
    // 1048576 bytes per MB: for example, 15728640 bytes prints as 15.0.
    std::printf("packets: big %.1f MB, small %lld bytes\n", bigSize / 1048576.0, static_cast<long long>(smallSize));
    std::printf("small request alone (anchor):             %8.1f ms\n", alone);
    // For example, 120 ms behind the big packet against 40 ms alone prints a ratio of 3.0.
    std::printf("small request while the big one is at work: %8.1f ms  (ratio %.1f)\n", behind, behind / alone);
    std::printf("the big exchange at the hub:                %8.1f ms\n", bigBest);
    return 0;
}
