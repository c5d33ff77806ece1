// The structure upgrade beside the same statements run bare in the same
// process (each committed) and by isql-fb (weak: process start and connect),
// each run on a fresh copy of one embedded database; the backup and restore
// beside gbak through the same service manager. Best of 3, the order
// alternating.
//   bench_upgrade                    2 000 contacts,    10 000 events (quick)
//   VR_BENCH_FULL=1 bench_upgrade  200 000 contacts, 1 000 000 events
// The upgrade adds four fields (two of them dictionary fields), drops two and
// retypes two.
#include "../tests/core/UpgradeFixture.h"
#include "BenchBest.h"

#include "FbTestDatabase.h"
#include "FbTransaction.h"
#include "UdtmMainBackup.h"
#include "UqdUpgrade.h"
#include "UqdXmlParser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <cstdio>

using namespace UpgradeFixture;

namespace {
// Runs a tool to its end with stdout discarded and returns the wall time in milliseconds, process
// start included; only a run that is still going after an hour (3 600 000 ms) or that crashes
// gives -1.
double runTool(const QString &program, const QStringList &args) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, args);
    if (!p.waitForFinished(3600000) || p.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        return -1;
    }
    // Nanoseconds to milliseconds, so 2 500 000 ns reads 2.5 ms.
    return t.nsecsElapsed() / 1e6;
}

// Prints one aligned line; the ratio is ours over the anchor, e.g. 120 ms against 100 ms gives
// 1.20, and an anchor of -1 (a failed tool) or 0 prints 0.00 rather than dividing; the goal is
// only printed, not checked.
void report(const char *what, double ours, const char *anchorName, double anchor, double goal) {
    std::printf("%-22s ours %10.1f ms   %-7s %10.1f ms   ratio %5.2f (goal <= %.2f)\n", what, ours, anchorName, anchor,
                anchor > 0 ? ours / anchor : 0.0, goal);
    std::fflush(stdout);
}

// Both loops run server side in one execute block each. Contact i gets the 12-character id 'C'
// plus i padded to 11 digits, with one office, and event i goes to contact mod(i, contacts), so
// with 2 000 contacts event 2005 lands on C00000000005; contacts must be above zero for that mod.
void fillDatabase(FbDatabase &db, int contacts, int events) {
    db.executeImmediate(QStringLiteral(
        "execute block as declare i integer = 0; declare c char(12); begin "
        "while (i < %1) do begin c = 'C' || lpad(i, 11, '0'); "
        "insert into \"tContact\" (\"fObject\", \"fName\", \"fKind\", \"fPhone\", \"fAge\") values (:c, 'Фирма ' || :i, '-3', '+7 495 ' || :i, mod(:i, 90)); "
        "insert into \"tOffice\" (\"fObject\", \"fName\", \"fContact\", \"fAddress\", \"fCity\") values ('O' || lpad(:i, 11, '0'), 'Главный офис', :c, 'ул. Ленина, ' || :i, '-3'); "
        "i = i + 1; end end").arg(contacts));
    // Run after the contacts, so each event's fContact names a contact already inserted.
    db.executeImmediate(QStringLiteral(
        "execute block as declare i integer = 0; begin "
        "while (i < %1) do begin "
        "insert into \"tEvent\" (\"fObject\", \"fContact\", \"fDate\", \"fText\") values ('E' || lpad(:i, 11, '0'), 'C' || lpad(mod(:i, %2), 11, '0'), current_timestamp, 'Звонок ' || :i); "
        "i = i + 1; end end").arg(events).arg(contacts));
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Only the presence of the variable is tested, so VR_BENCH_FULL=0 selects the full size too.
    const bool full = qEnvironmentVariableIsSet("VR_BENCH_FULL");
    const int contacts = full ? 200000 : 2000;
    const int events = full ? 1000000 : 10000;

    FbTestDatabase t;
    if (!t.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(t.error()));
        return 1;
    }
    try {
        createStock(t.db(), t.folder(), 0);
        fillDatabase(t.db(), contacts, events);
        Variant_ v;
        v.contactChanged = true;
        v.officePeopleChanged = true;
        const QString newFile = generate(t.folder(), "new", v);
        // Closed before any copy is made, so every fresh copy starts from the filled file.
        t.db().close();
        const QString ours = t.folder() + "/ours.fdb";
        const QString anchor = t.folder() + "/anchor.fdb";
        std::printf("contacts %d, events %d\n", contacts, events);

        auto oldScheme = XmlLoadFile(t.folder() + "/stock.xml");
        auto newScheme = XmlLoadFile(newFile);
        // Each run upgrades a fresh copy of the same file (the copy untimed).
        QStringList statements;
        // The old copy is removed first because QFile::copy will not overwrite an existing file.
        auto fresh = [&](const QString &file) {
            QFile::remove(file);
            QFile::copy(t.path(), file);
        };
        // Only ApplyScheme is timed, opening and closing stay outside; the callback collects each
        // statement the upgrade runs, and each run replaces the list the other two sides replay.
        auto upgradeOurs = [&] {
            fresh(ours);
            FbDatabase db;
            db.setDatabaseName(ours);
            db.open();
            QStringList seen;
            TqdTextProgress sink;
            QElapsedTimer timer;
            timer.start();
            ApplyScheme(db, oldScheme.get(), newScheme.get(), &sink, [&](const QString &s) { seen << s; });
            const double v = timer.nsecsElapsed() / 1e6;
            db.close();
            statements = seen;
            return v;
        };
        // Untimed first run, needed so the script and the bare run have statements before the
        // timed rounds start.
        upgradeOurs();   // the statements the anchors run
        // With ^ as the terminator, statements holding semicolons pass whole; two statements give
        // "set term ^ ;\nS1^\ncommit^\nS2^\ncommit^\n", one commit after each.
        QString script = QStringLiteral("set term ^ ;\n");
        for (const QString &s : std::as_const(statements)) script += s + QStringLiteral("^\ncommit^\n");
        const QString scriptFile = t.folder() + "/upgrade.sql";
        QFile f(scriptFile);
        f.open(QIODevice::WriteOnly);
        f.write(script.toUtf8());
        f.close();
        auto upgradeIsql = [&] {
            fresh(anchor);
            return runTool("isql-fb", {"-q", "-ch", "UTF8", "-user", "SYSDBA", "-i", scriptFile, anchor});
        };
        // The same statements in process, each committed as the upgrade does;
        // one that fails is rolled back and the run goes on, as the upgrade's
        // tolerant steps and isql-fb do.
        int bareFailed = 0;
        auto upgradeBare = [&] {
            bareFailed = 0;
            fresh(anchor);
            FbDatabase db;
            db.setDatabaseName(anchor);
            db.open();
            QElapsedTimer timer;
            timer.start();
            for (const QString &s : std::as_const(statements)) {
                // A transaction per statement, so a failing one rolls back only itself and the
                // rest still apply.
                FbTransaction tr(&db);
                tr.start();
                try {
                    db.executeImmediate(s, &tr);
                    tr.commit();
                } catch (const Exception &) {
                    tr.rollback();
                    ++bareFailed;
                }
            }
            const double v = timer.nsecsElapsed() / 1e6;
            db.close();
            return v;
        };
        // The results are read by index as ours, bare and isql-fb, in the order the runs are
        // given.
        const std::vector<double> up = BenchBest::alternating(3, {upgradeOurs, upgradeBare, upgradeIsql}, false);
        report("upgrade (best of 3)", up[0], "bare", up[1], 1.2);
        // The count of failures comes from the last bare run, since each run resets it.
        std::printf("  %lld statements, %d of them failing and tolerated\n", static_cast<long long>(statements.size()), bareFailed);
        report("upgrade (best of 3)", up[0], "isql-fb", up[2], 1.2);

        // Best of 3 on both sides, the order alternating, each into a fresh file.
        auto best = [](double &a, double b) { if (a < 0 || (b >= 0 && b < a)) a = b; };
        // -1 means no good time yet; best keeps the smallest non-negative value, so a=-1, b=40
        // gives 40 and a=40, b=-1 stays 40, and a failed gbak never replaces a real time.
        double backupMs = -1, gbakB = -1, restoreMs = -1, gbakR = -1;
        for (int round = 0; round < 3; ++round) {
            auto oursBackup = [&] {
                QFile::remove(t.folder() + "/ours.gbk");
                TqdTextProgress b;
                QElapsedTimer timer;
                timer.start();
                // Backs up ours.fdb, the copy the last timed run of the upgrade left upgraded.
                StartBackup(t.folder() + "/ours.gbk", ours, "SYSDBA", &b, QString());
                best(backupMs, timer.nsecsElapsed() / 1e6);
            };
            auto gbakBackup = [&] {
                QFile::remove(t.folder() + "/gbak.gbk");
                // -se service_mgr sends gbak through the service manager, as the backup on our
                // side goes; the -v output goes to the discarded stdout.
                best(gbakB, runTool("gbak", {"-b", "-v", "-se", "service_mgr", "-user", "SYSDBA", ours, t.folder() + "/gbak.gbk"}));
            };
            // Even rounds run ours first and odd rounds gbak first, so neither side always comes
            // second.
            if (round % 2 == 0) {
                oursBackup();
                gbakBackup();
            } else {
                gbakBackup();
                oursBackup();
            }
        }
        report("backup (best of 3)", backupMs, "gbak", gbakB, 1.05);
        // Each side restores its own backup from the last backup round: ours.gbk for ours,
        // gbak.gbk for gbak.
        for (int round = 0; round < 3; ++round) {
            auto oursRestore = [&] {
                QFile::remove(t.folder() + "/ours-restored.fdb");
                TqdTextProgress r;
                QElapsedTimer timer;
                timer.start();
                StartRestore(t.folder() + "/ours.gbk", t.folder() + "/ours-restored.fdb", "SYSDBA", &r, QString());
                best(restoreMs, timer.nsecsElapsed() / 1e6);
            };
            auto gbakRestore = [&] {
                QFile::remove(t.folder() + "/gbak-restored.fdb");
                // -c creates the database and -rep allows replacing one already there, on top of
                // the remove before it.
                best(gbakR, runTool("gbak", {"-c", "-v", "-rep", "-se", "service_mgr", "-user", "SYSDBA", t.folder() + "/gbak.gbk",
                                             t.folder() + "/gbak-restored.fdb"}));
            };
            if (round % 2 == 0) {
                oursRestore();
                gbakRestore();
            } else {
                gbakRestore();
                oursRestore();
            }
        }
        report("restore (best of 3)", restoreMs, "gbak", gbakR, 1.05);
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
