// 20,000 changed rows (10,000 contacts and their offices) from station A
// through the hub to station B over TCP: A and then B synchronise with
// vrsyncserver on 127.0.0.1, as the sync tests do, on databases the launcher
// made. Anchor: the same four packets written and applied on memory streams in
// this process (A → hub, hub → A, B → hub, hub → B), on fresh copies of the
// same databases. Goal: the transport adds at most 20%. Best of 3, order
// alternating. VR_BENCH_FULL=1 for 100,000 rows.
#include "../tests/reports/SyncServer.h"
#include "BenchWork.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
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
#include <cstdio>
#include <memory>

namespace {
// The group that A's seeded contacts belong to, and the group every non-hub reply is made for.
const QString kGroup = QStringLiteral("A00000000G01");

// One database of the run, opened as the sync tests open theirs.
struct Station {
    FbDatabase db;
    std::unique_ptr<TqdNode> scheme;
    explicit Station(const QString &path) {
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        // The scheme is read through the connection opened just above, so the order matters.
        scheme = XmlLoadString(BenchWork::scalar(db, QStringLiteral("select \"fScheme\" from \"tDatabase\"")));
    }
    ~Station() { db.close(); }
    // A station's user of the group; the hub, as vrsyncserver makes it, sync-all.
    std::unique_ptr<TprgReply> reply(bool hub) {
        // The hub's reply gets an empty group and an empty fourth argument where a station passes
        // kGroup and "-9". The reply holds the scheme's pointer and the database's address, so the
        // Station must outlive it.
        return std::make_unique<TprgReply>(scheme.get(), hub, hub ? QString() : kGroup, hub ? QString() : QStringLiteral("-9"), &db);
    }
    // Builds a fresh reply and writes it into memory for destination. write(false, "hub") is a
    // station's packet to the hub; write(true, name) is the hub's packet for that station.
    QByteArray write(bool hub, const QString &destination) {
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        reply(hub)->WriteTo(b, destination, false);
        return bytes;
    }
    // Takes the bytes by value because QBuffer wraps a non-const QByteArray, even when it is
    // opened read-only.
    void read(bool hub, QByteArray bytes) {
        QBuffer b(&bytes);
        b.open(QIODevice::ReadOnly);
        reply(hub)->ReadFrom(b);
    }
};

// The three databases made once: A with its rows, B and the hub empty, each
// station registered where it exchanges.
QString seed(const QString &folder, int contacts) {
    // names and gids are paired by index; index 2 is the hub.
    const char *names[] = {"A", "B", "hub"};
    const int gids[] = {1001, 2002, 9000};
    for (int i = 0; i < 3; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("seed-%1.gdb").arg(QLatin1String(names[i])));
        const QString error = RealDb::CreateCopy(path);
        if (!error.isEmpty()) return error;
        // Opened only to run the seeding statements; it closes at the end of each iteration,
        // before the next database is created.
        Station s(path);
        BenchWork::execute(s.db, QStringLiteral("update \"tDatabase\" set \"GID\" = %1, \"fName\" = '%2'").arg(gids[i]).arg(QLatin1String(names[i])));
        // A and B each list 'hub'; the hub lists both A and B with fGID 0.
        if (i < 2) BenchWork::execute(s.db, QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        else
            BenchWork::execute(s.db, QStringLiteral("execute block as begin "
                                                    "insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\", \"fGID\") values ('A', 0, 0, 0); "
                                                    "insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\", \"fGID\") values ('B', 0, 0, 0); end"));
        // Only A gets rows. Each i inserts one contact and one office, so 10,000 contacts make
        // 20,000 changed rows. For i = 7 the ids are 'AC0000000007' and 'AO0000000007', and the
        // note carries a CR LF pair.
        if (i == 0) {
            BenchWork::execute(s.db, QStringLiteral("execute procedure \"pGroupInsert\"('%1', 'Отдел «Север»')").arg(kGroup));
            BenchWork::execute(s.db, QStringLiteral("execute block as declare i integer = 0; declare c varchar(12); declare o varchar(12); begin\n"
                                                    "  while (i < %1) do begin\n"
                                                    "    c = 'AC' || lpad(:i, 10, '0'); o = 'AO' || lpad(:i, 10, '0');\n"
                                                    "    execute procedure \"pObjectChanged\"(:c, 'Contact');\n"
                                                    "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fKind\", \"fPhone\", \"fNote\") values\n"
                                                    "      (:c, '%2', 'Контакт ' || :i, 'ООО \"Контакт\"; номер ' || :i, '-3', '+7 (495) 123-45-67',\n"
                                                    "       'заметка' || ascii_char(13) || ascii_char(10) || :i);\n"
                                                    "    execute procedure \"pObjectChanged\"(:o, 'Office');\n"
                                                    "    insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\", \"fAddress\") values\n"
                                                    "      (:o, :c, 'Главный офис', '-3', 'Москва, ул. Ленина, ' || :i);\n"
                                                    "    i = i + 1; end end")
                                          .arg(contacts)
                                          .arg(kGroup));
        }
    }
    return QString();
}

// Fresh copies of the seed for one round; empty on success.
QString copySeed(const QString &folder, const QString &round) {
    // Round "r2" yields r2-A.gdb, r2-B.gdb and r2-hub.gdb. Old copies are removed because
    // QFile::copy will not overwrite. The first failed copy returns its error text.
    for (const char *n : {"A", "B", "hub"}) {
        const QString to = QDir(folder).filePath(QStringLiteral("%1-%2.gdb").arg(round, QLatin1String(n)));
        QFile::remove(to);
        if (!QFile::copy(QDir(folder).filePath(QStringLiteral("seed-%1.gdb").arg(QLatin1String(n))), to)) return QStringLiteral("cannot copy ") + to;
    }
    return QString();
}

// Must build the same names copySeed writes, or the stations would open files that do not exist.
QString path(const QString &folder, const QString &round, const char *n) {
    return QDir(folder).filePath(QStringLiteral("%1-%2.gdb").arg(round, QLatin1String(n)));
}

// Counts contacts whose id starts with 'AC', that is, those seeded in A. B starts with none, so
// after a run the count should equal contacts.
int contactsOf(Station &b) { return BenchWork::scalar(b.db, QStringLiteral("select count(*) from \"tContact\" where \"fObject\" starting with 'AC'")).toInt(); }

// A and B synchronise with the hub; -1 on failure.
double throughHub(const QString &folder, const QString &round, int contacts) {
    // Both stations are opened before the server starts and before the timer, so only the
    // exchanges are timed.
    Station a(path(folder, round, "A")), b(path(folder, round, "B"));
    SyncServer server;
    // Serves this round's hub copy, which already holds tStation rows for A and B from seed.
    const QString started = server.Start({QStringLiteral("--database"), path(folder, round, "hub"), QStringLiteral("--plain")});
    if (!started.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(started));
        return -1;
    }
    TSyncEndpoint e;
    e.Port = server.Port();
    QElapsedTimer t;
    // The figure covers both syncs. A goes first, so the hub already holds A's rows when B syncs
    // and receives them.
    t.start();
    try {
        for (Station *s : {&a, &b}) {
            QTcpSocket client;
            // Each station uses its own socket, and its replies are built as a non-hub user of
            // kGroup.
            RunSync(client, e, QStringLiteral("hub"), [s] { return s->reply(false); }, {});
        }
    } catch (const Exception &ex) {
        // The server's collected errors are printed beside the exception's message.
        std::fprintf(stderr, "sync failed: %s\n%s\n", qPrintable(ex.message()), qPrintable(server.Errors()));
        return -1;
    }
    const double ms = t.nsecsElapsed() / 1e6;
    // The check runs after timing stopped; a wrong count is reported, but the time is still
    // returned.
    if (contactsOf(b) != contacts) std::fprintf(stderr, "B holds %d contacts after the hub\n", contactsOf(b));
    return ms;
}

// The same four packets on memory streams.
double inMemory(const QString &folder, const QString &round, int contacts) {
    // The hub is opened directly as a database here, not served, and all three are opened outside
    // the timer.
    Station a(path(folder, round, "A")), b(path(folder, round, "B")), hub(path(folder, round, "hub"));
    QElapsedTimer t;
    t.start();
    try {
        for (Station *s : {&a, &b}) {
            // The name each station is known by at the hub, used as the destination of the hub's
            // packet.
            const QString name = s == &a ? QStringLiteral("A") : QStringLiteral("B");
            // For each station, its packet is applied at the hub, then the hub's packet for that
            // station is applied back. That makes four packets; A's rows reach B only in the last
            // one.
            hub.read(true, s->write(false, QStringLiteral("hub")));
            s->read(false, hub.write(true, name));
        }
    } catch (const Exception &ex) {
        std::fprintf(stderr, "in memory failed: %s\n", qPrintable(ex.message()));
        return -1;
    }
    const double ms = t.nsecsElapsed() / 1e6;
    if (contactsOf(b) != contacts) std::fprintf(stderr, "B holds %d contacts in memory\n", contactsOf(b));
    return ms;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    BenchWork::binFolderUnlessTold();
    // A non-zero VR_BENCH_FULL gives 50,000 contacts, that is 100,000 rows; otherwise 10,000
    // contacts, or 20,000 rows.
    const int contacts = qEnvironmentVariableIntValue("VR_BENCH_FULL") ? 50000 : 10000;
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vr-bench-syncrows-XXXXXX"));
    try {
        const QString error = seed(dir.path(), contacts);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    } catch (const Exception &ex) {
        std::fprintf(stderr, "seed failed: %s\n", qPrintable(ex.message()));
        return 1;
    }
    double hub = -1, memory = -1;
    // round % 4 picks the hub for rounds 0, 3 and 4 and memory for rounds 1, 2 and 5, so each side
    // runs three times.
    for (int round = 0; round < 6; ++round) {
        const bool viaHub = (round % 4 == 0 || round % 4 == 3);   // hub, memory, memory, hub, hub, memory
        const QString name = QStringLiteral("r%1").arg(round);
        // Both sides apply packets and change their databases, so every round starts from fresh
        // copies of the seed.
        const QString error = copySeed(dir.path(), name);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        if (viaHub) BenchWork::keepBest(hub, throughHub(dir.path(), name, contacts));
        else BenchWork::keepBest(memory, inMemory(dir.path(), name, contacts));
        // The round's three copies are removed once measured; the seeds stay for the following
        // rounds.
        for (const char *n : {"A", "B", "hub"}) QFile::remove(path(dir.path(), name, n));
    }
    // The ratio prints -1 when the memory side never produced a positive time.
    std::printf("sync %d changed rows A -> hub -> B over TCP   %9.1f ms   same packets on memory streams %9.1f ms   ratio %5.2f   "
                "best of 3 (goal <= 1.20)\n",
                contacts * 2, hub, memory, memory > 0 ? hub / memory : -1);
    // Exits with 1 unless both sides produced a positive time.
    return hub > 0 && memory > 0 ? 0 : 1;
}
