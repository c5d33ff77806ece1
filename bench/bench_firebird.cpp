// Fetch and insert through the data layer beside the prepared-statement floor
// (one prepared statement, positional parameters, values made beforehand) and
// isql-fb doing the same work on the same embedded database in the same run.
// isql-fb starts a process and parses every statement: a weak anchor.
//   bench_firebird            20 000 rows (quick)
//   VR_BENCH_FULL=1 ...       100 000 rows
//   VR_BENCH_ROWS=n ...       n rows
#include "FbDataSet.h"
#include "FbDatabase.h"
#include "FbScript.h"
#include "FbStatement.h"
#include "FbTestDatabase.h"
#include "FbTransaction.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>

namespace {
// Column list appended to each table name; the six columns match the six values in every insert.
const char *kTable = "(id integer not null, name varchar(40), amount numeric(15,2), created timestamp,"
                     " note varchar(100), flag smallint)";

// The timing covers starting the process, connecting and parsing the script, not just the work; a
// ten-minute timeout or a nonzero exit returns -1.
double runIsql(const QString &db, const QByteArray &script, const QString &folder) {
    const QString file = folder + "/bench.sql";
    QFile f(file);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(script);
    f.close();
    QProcess p;
    // Output goes to the null device so a large select result is not kept; stderr is still read on
    // failure.
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    // -ch UTF8 makes the Cyrillic literals in the UTF-8 script read correctly; -i names the script
    // file.
    p.start("isql-fb", {"-q", "-ch", "UTF8", "-user", "SYSDBA", "-i", file, db});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "isql-fb failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return t.nsecsElapsed() / 1e6;
}

void report(const char *what, int rows, double ours, const char *anchorName, double anchor, const char *goal) {
    std::printf("%-34s rows %7d   layer %9.1f ms   %-16s %9.1f ms   ratio %5.2f   goal %s\n", what, rows, ours, anchorName,
                anchor, anchor > 0 ? ours / anchor : 0.0, goal);
    std::fflush(stdout);
}

// A negative v never replaces a real best, while the first real value replaces -1 (-1 then 40
// gives 40; then -1 or 55 leaves 40).
void keepBest(double &best, double v) {
    if (best < 0 || (v >= 0 && v < best)) best = v;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // A positive VR_BENCH_ROWS wins; otherwise VR_BENCH_FULL being set at all, even to 0, selects
    // 100 000.
    int rows = qEnvironmentVariableIntValue("VR_BENCH_ROWS");
    if (rows <= 0) rows = qEnvironmentVariableIsSet("VR_BENCH_FULL") ? 100000 : 20000;

    // Three tables per side: every round inserts into fresh ones.
    QString ddl;
    // Tables t0, f0, u0, t1 and so on, with t for the layer, f for the floor and u for isql-fb;
    // each round inserts into its own empty tables.
    for (int r = 0; r < 3; ++r)
        for (const char *side : {"t", "f", "u"}) ddl += QStringLiteral("create table %1%2%3;").arg(QLatin1String(side)).arg(r).arg(QLatin1String(kTable));
    FbTestDatabase t(ddl);
    if (!t.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(t.error()));
        return 1;
    }
    try {
        // Every timing is the best of 3.
        double oursInsert = -1, floorInsert = -1, isqlInsert = -1;
        // Values for the floor are built outside the timer, so its loop excludes string
        // formatting.
        QVector<Variant> names, notes, created;
        for (int i = 0; i < rows; ++i) {
            names << Variant(QStringLiteral("Имя %1").arg(i));
            notes << Variant(QStringLiteral("заметка номер %1").arg(i));
            // Dates as fractional day counts: i = 1500 gives 45001.5.
            created << Variant::fromDate(45000.0 + i / 1000.0);
        }
        for (int round = 0; round < 3; ++round) {
            // The layer as code uses it: named parameters, values made per row.
            QElapsedTimer timer;
            timer.start();
            t.transaction().start();
            FbStatement ins(&t.db());
            ins.setSql(QStringLiteral("insert into t%1 values(:id, :name, :amount, :created, :note, :flag)").arg(round));
            for (int i = 0; i < rows; ++i) {
                // Parameters are set by name and values are formatted on each row: the cost
                // compared with the floor.
                ins.setParam("id", i);
                ins.setParam("name", QStringLiteral("Имя %1").arg(i));
                ins.setParam("amount", i * 1.25);
                ins.setParam("created", Variant::fromDate(45000.0 + i / 1000.0));
                ins.setParam("note", QStringLiteral("заметка номер %1").arg(i));
                ins.setParam("flag", i % 2);
                ins.execute();
            }
            t.transaction().commit();
            keepBest(oursInsert, timer.nsecsElapsed() / 1e6);

            // The floor: one prepared statement, positional parameters, values made beforehand.
            timer.restart();
            t.transaction().start();
            FbStatement floor(&t.db());
            floor.setSql(QStringLiteral("insert into f%1 values(?, ?, ?, ?, ?, ?)").arg(round));
            for (int i = 0; i < rows; ++i) {
                floor.setParamAt(0, i);
                floor.setParamAt(1, names[i]);
                floor.setParamAt(2, i * 1.25);
                floor.setParamAt(3, created[i]);
                floor.setParamAt(4, notes[i]);
                floor.setParamAt(5, i % 2);
                floor.execute();
            }
            t.transaction().commit();
            keepBest(floorInsert, timer.nsecsElapsed() / 1e6);
        }
        // Closed so that isql-fb runs while this process holds no connection.
        t.db().close();

        for (int round = 0; round < 3; ++round) {
            QByteArray script;
            // About 120 bytes per row, so the script grows without repeated reallocation.
            script.reserve(rows * 120);
            for (int i = 0; i < rows; ++i)
                script += QStringLiteral("insert into u%4 values(%1, 'Имя %1', %2, dateadd(%1 second to timestamp '2023-03-15 00:00:00'), 'заметка номер %1', %3);\n")
                              .arg(i)
                              .arg(i * 1.25, 0, 'f', 2)
                              .arg(i % 2)
                              .arg(round)
                              .toUtf8();
            // A single commit at the end keeps all inserts in one transaction, as on the other two
            // sides.
            script += "commit;\n";
            keepBest(isqlInsert, runIsql(t.path(), script, t.folder()));
        }
        report("insert in one transaction", rows, oursInsert, "prepared floor", floorInsert, "<= 1.2");
        report("insert in one transaction", rows, oursInsert, "isql-fb", isqlInsert, "(weak anchor: process, parse)");

        // Fetch every row of t0.
        t.db().open();
        double oursFetch = -1, oursStatement = -1, isqlFetch = -1;
        int fetched = 0, n = 0;
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer timer;
            timer.start();
            FbDataSet ds;
            ds.setDatabase(&t.db());
            ds.setSelectSql("select * from t0");
            ds.open();
            // Loads every row, so recordCount then gives the full count.
            ds.fetchAll();
            fetched = ds.recordCount();
            ds.close();
            t.transaction().commit();
            keepBest(oursFetch, timer.nsecsElapsed() / 1e6);

            timer.restart();
            t.transaction().start();
            FbStatement sel(&t.db());
            sel.setSql("select * from t0");
            n = 0;
            for (sel.execute(); !sel.eof(); sel.next()) {
                // Every value is read and discarded, so conversion cost counts as it does for the
                // data set.
                for (int c = 0; c < sel.fieldCount(); ++c) (void)sel.value(c);
                ++n;
            }
            t.transaction().commit();
            keepBest(oursStatement, timer.nsecsElapsed() / 1e6);
        }
        t.db().close();
        for (int round = 0; round < 3; ++round) keepBest(isqlFetch, runIsql(t.path(), "select * from t0;\n", t.folder()));
        report("fetch 6 columns (data set)", fetched, oursFetch, "statement floor", oursStatement, "<= 1.5");
        report("fetch 6 columns (data set)", fetched, oursFetch, "isql-fb", isqlFetch, "<= 1.5 (weak anchor)");
        report("fetch 6 columns (statement)", n, oursStatement, "isql-fb", isqlFetch, "<= 1.5 (weak anchor)");
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
