// A big station's first run: station A with 200,000 contacts synchronises
// with vrsyncserver on 127.0.0.1, then the empty station B takes them all
// from the hub, each a TCP run in parts of at most 16 MiB. Prints the time,
// the number of exchanges of each run, the first packet's size and the
// counts on the three databases. Anchor: the same rows as whole packets
// written and applied on memory streams in this process (A → hub, hub → A,
// B → hub, hub → B), on fresh copies of the same databases. Goal: within
// 1.3x. VR_BENCH_CONTACTS for another size, VR_BENCH_ROUNDS for a best of
// several (one each by default: a round takes minutes).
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
// The group that station A's user belongs to; seed creates it on A and puts every seeded contact
// in it, and reply passes it for a station but not for the hub.
const QString kGroup = QStringLiteral("A00000000G01");

// Opens one station's database as SYSDBA when constructed and loads its scheme XML from
// "tDatabase"; the destructor closes it, so a Station's scope is how long its file stays open in
// this process.
struct Station {
    FbDatabase db;
    std::unique_ptr<TqdNode> scheme;
    explicit Station(const QString &path) {
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        scheme = XmlLoadString(BenchWork::scalar(db, QStringLiteral("select \"fScheme\" from \"tDatabase\"")));
    }
    ~Station() { db.close(); }
    // A station's user of the group; the hub, as vrsyncserver makes it, sync-all.
    std::unique_ptr<TprgReply> reply(bool hub) {
        // Each call builds a fresh reply. The hub gets an empty group and an empty second string;
        // a station gets kGroup and "-9".
        return std::make_unique<TprgReply>(scheme.get(), hub, hub ? QString() : kGroup, hub ? QString() : QStringLiteral("-9"), &db);
    }
    // Writes one whole packet for the given destination into a byte array through a QBuffer, with
    // no TCP parts involved.
    QByteArray write(bool hub, const QString &destination) {
        QByteArray bytes;
        QBuffer b(&bytes);
        b.open(QIODevice::WriteOnly);
        reply(hub)->WriteTo(b, destination, false);
        return bytes;
    }
    // The bytes are taken by value because the QBuffer is given a pointer to a modifiable array.
    void read(bool hub, QByteArray bytes) {
        QBuffer b(&bytes);
        b.open(QIODevice::ReadOnly);
        reply(hub)->ReadFrom(b);
    }
};

QString seedPath(const QString &folder, const char *name) { return QDir(folder).filePath(QStringLiteral("seed-%1.gdb").arg(QLatin1String(name))); }
// A round's copy of a station, e.g. round "r2" and station "A" give "r2-A.gdb" beside the seed
// files.
QString path(const QString &folder, const QString &round, const char *n) {
    return QDir(folder).filePath(QStringLiteral("%1-%2.gdb").arg(round, QLatin1String(n)));
}

// A with its contacts, B and the hub empty, each station registered where it exchanges.
QString seed(const QString &folder, int contacts) {
    const char *names[] = {"A", "B", "hub"};
    // Each station gets its own GID and its name in "tDatabase": A 1001, B 2002, the hub 9000.
    const int gids[] = {1001, 2002, 9000};
    for (int i = 0; i < 3; ++i) {
        const QString error = RealDb::CreateCopy(seedPath(folder, names[i]));
        if (!error.isEmpty()) return error;
        Station s(seedPath(folder, names[i]));
        BenchWork::execute(s.db, QStringLiteral("update \"tDatabase\" set \"GID\" = %1, \"fName\" = '%2'").arg(gids[i]).arg(QLatin1String(names[i])));
        // A and B each register the hub; the hub registers both A and B.
        if (i < 2) BenchWork::execute(s.db, QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        else
            BenchWork::execute(s.db, QStringLiteral("execute block as begin "
                                                    "insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\", \"fGID\") values ('A', 0, 0, 0); "
                                                    "insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\", \"fGID\") values ('B', 0, 0, 0); end"));
        if (i == 0) {
            BenchWork::execute(s.db, QStringLiteral("execute procedure \"pGroupInsert\"('%1', 'Отдел «Север»')").arg(kGroup));
            // Only A gets contacts. Each key is 'AC' and ten digits, e.g. i = 7 gives
            // 'AC0000000007', twelve characters. Each key is passed to "pObjectChanged" before the
            // row is inserted.
            BenchWork::execute(s.db, QStringLiteral("execute block as declare i integer = 0; declare c varchar(12); begin\n"
                                                    "  while (i < %1) do begin\n"
                                                    "    c = 'AC' || lpad(:i, 10, '0');\n"
                                                    "    execute procedure \"pObjectChanged\"(:c, 'Contact');\n"
                                                    "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fKind\", \"fPhone\", \"fNote\") values\n"
                                                    "      (:c, '%2', 'Контакт ' || :i, 'ООО \"Контакт\"; номер ' || :i, '-3', '+7 (495) 123-45-67',\n"
                                                    "       'заметка' || ascii_char(13) || ascii_char(10) || :i || ', Москва, ул. Ленина, д. ' || mod(:i, 200));\n"
                                                    "    i = i + 1; end end")
                                          .arg(contacts)
                                          .arg(kGroup));
        }
    }
    return QString();
}

// Deletes any leftover file of this round first, since the copy is made to a name that must not
// exist. Returns at the first copy that fails.
QString copySeed(const QString &folder, const QString &round) {
    for (const char *n : {"A", "B", "hub"}) {
        QFile::remove(path(folder, round, n));
        if (!QFile::copy(seedPath(folder, n), path(folder, round, n))) return QStringLiteral("cannot copy ") + path(folder, round, n);
    }
    return QString();
}

int contactsOf(FbDatabase &db) {
    // Counts only keys starting with 'AC', the seeded contacts, so rows the template database
    // already holds are left out.
    return BenchWork::scalar(db, QStringLiteral("select count(*) from \"tContact\" where \"fObject\" starting with 'AC'")).toInt();
}

struct HubRun {
    double ms = -1;
    int exchangesA = 0, exchangesB = 0;
    int a = 0, b = 0, hub = 0;   // contacts on each afterwards
};

// The inner scope destroys A, B and the server before the hub's file is opened here for its count.
// Any early return leaves ms at -1, which main treats as a failed run.
HubRun throughHub(const QString &folder, const QString &round) {
    HubRun r;
    {
        Station a(path(folder, round, "A")), b(path(folder, round, "B"));
        SyncServer server;
        const QString started = server.Start({QStringLiteral("--database"), path(folder, round, "hub"), QStringLiteral("--plain")});
        if (!started.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(started));
            return r;
        }
        TSyncEndpoint e;
        e.Port = server.Port();
        QElapsedTimer t;
        t.start();
        try {
            // A runs first so that the hub holds A's contacts before B's run pulls them; in the
            // other order B would receive nothing.
            for (Station *s : {&a, &b}) {
                int &exchanges = s == &a ? r.exchangesA : r.exchangesB;
                QTcpSocket client;
                RunSync(client, e, QStringLiteral("hub"), [s] { return s->reply(false); },
                        [&exchanges](const QString &line) {
                            // Each progress line "Передача данных" counts as one exchange of that
                            // station's run.
                            if (line == QStringLiteral("Передача данных")) ++exchanges;
                        });
            }
        } catch (const Exception &ex) {
            std::fprintf(stderr, "sync failed: %s\n%s\n", qPrintable(ex.message()), qPrintable(server.Errors()));
            return r;
        }
        r.ms = t.nsecsElapsed() / 1e6;
        r.a = contactsOf(a.db);
        r.b = contactsOf(b.db);
    }
    Station hub(path(folder, round, "hub"));
    r.hub = contactsOf(hub.db);
    return r;
}

// Does the same four steps in the same order as the hub run (A's packet to the hub, the hub's
// packet to A, then the same for B), with whole packets on memory streams. Only the exchange is
// timed; the count of B's contacts afterwards is a check, not part of the time.
double inMemory(const QString &folder, const QString &round, int contacts, qint64 &firstPacket) {
    Station a(path(folder, round, "A")), b(path(folder, round, "B")), hub(path(folder, round, "hub"));
    QElapsedTimer t;
    t.start();
    try {
        for (Station *s : {&a, &b}) {
            const QString name = s == &a ? QStringLiteral("A") : QStringLiteral("B");
            const QByteArray up = s->write(false, QStringLiteral("hub"));
            // Records the size of A's upload, the largest packet of the run.
            if (s == &a) firstPacket = up.size();
            hub.read(true, up);
            s->read(false, hub.write(true, name));
        }
    } catch (const Exception &ex) {
        std::fprintf(stderr, "in memory failed: %s\n", qPrintable(ex.message()));
        return -1;
    }
    const double ms = t.nsecsElapsed() / 1e6;
    if (contactsOf(b.db) != contacts) std::fprintf(stderr, "B holds %d contacts in memory\n", contactsOf(b.db));
    return ms;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    BenchWork::binFolderUnlessTold();
    const int contacts = BenchWork::sizeFromEnv("VR_BENCH_CONTACTS", 200000);
    // At least one round of each kind, even if the variable asks for zero.
    const int rounds = qMax(1, BenchWork::sizeFromEnv("VR_BENCH_ROUNDS", 1));
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/vr-bench-syncbig-XXXXXX"));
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
    HubRun best;
    double memory = -1;
    qint64 firstPacket = 0;
    bool agree = true;
    for (int round = 0; round < 2 * rounds; ++round) {
        // Hub and memory alternate as h m m h h m …, so each kind runs `rounds` times and leads
        // equally often: with rounds = 2, round 0 hub, 1 memory, 2 memory, 3 hub.
        const bool viaHub = (round % 4 == 0 || round % 4 == 3);   // hub, memory, memory, hub, ...
        const QString name = QStringLiteral("r%1").arg(round);
        // Every round starts from fresh copies of the seed, so no round sees another's
        // synchronised rows.
        const QString error = copySeed(dir.path(), name);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        if (viaHub) {
            const HubRun r = throughHub(dir.path(), name);
            // Agreement needs every hub run to have succeeded with A, B and the hub each holding
            // exactly `contacts` seeded contacts.
            agree = agree && r.ms > 0 && r.a == contacts && r.b == contacts && r.hub == contacts;
            // The whole fastest hub run is kept, so the printed exchanges and counts belong to the
            // printed time.
            if (r.ms > 0 && (best.ms < 0 || r.ms < best.ms)) best = r;
        } else {
            // The memory time keeps its best; firstPacket is overwritten by every memory round.
            BenchWork::keepBest(memory, inMemory(dir.path(), name, contacts, firstPacket));
        }
        // Deletes the round's copies once the round is done, so that at most one round's three
        // copies are on disk beside the seeds.
        for (const char *n : {"A", "B", "hub"}) QFile::remove(path(dir.path(), name, n));
    }
    std::printf("sync of a station with %d contacts A -> hub -> B over TCP in parts of 16 MiB   %9.1f ms   exchanges A %d, B %d   "
                "first packet %.1f MB   contacts A/hub/B %d/%d/%d%s   whole packets on memory streams %9.1f ms   ratio %5.2f   "
                "best of %d (goal <= 1.30)\n",
                contacts, best.ms, best.exchangesA, best.exchangesB, firstPacket / 1e6, best.a, best.hub, best.b,
                agree ? "" : " DIFFER", memory, memory > 0 && best.ms > 0 ? best.ms / memory : -1, rounds);
    // Fails unless both kinds measured a time and every hub run agreed.
    return best.ms > 0 && memory > 0 && agree ? 0 : 1;
}
