// Fetch and insert through the data layer beside isql-fb doing the same work
// on the same embedded database in the same run.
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
const char *kTable = "(id integer not null, name varchar(40), amount numeric(15,2), created timestamp,"
                     " note varchar(100), flag smallint)";

double runIsql(const QString &db, const QByteArray &script, const QString &folder) {
    const QString file = folder + "/bench.sql";
    QFile f(file);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(script);
    f.close();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start("isql-fb", {"-q", "-ch", "UTF8", "-user", "SYSDBA", "-i", file, db});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "isql-fb failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return t.nsecsElapsed() / 1e6;
}

void report(const char *what, int rows, double ours, double anchor, double goal) {
    std::printf("%-34s rows %7d   layer %9.1f ms   isql-fb %9.1f ms   ratio %5.2f (goal <= %.1f)\n", what, rows, ours,
                anchor, anchor > 0 ? ours / anchor : 0.0, goal);
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    int rows = qEnvironmentVariableIntValue("VR_BENCH_ROWS");
    if (rows <= 0) rows = qEnvironmentVariableIsSet("VR_BENCH_FULL") ? 100000 : 20000;

    FbTestDatabase t(QStringLiteral("create table t%1; create table u%1;").arg(kTable));
    if (!t.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(t.error()));
        return 1;
    }
    try {
        // Insert: one prepared statement, one transaction.
        QElapsedTimer timer;
        timer.start();
        t.transaction().start();
        FbStatement ins(&t.db());
        ins.setSql("insert into t values(:id, :name, :amount, :created, :note, :flag)");
        for (int i = 0; i < rows; ++i) {
            ins.setParam("id", i);
            ins.setParam("name", QStringLiteral("Имя %1").arg(i));
            ins.setParam("amount", i * 1.25);
            ins.setParam("created", Variant::fromDate(45000.0 + i / 1000.0));
            ins.setParam("note", QStringLiteral("заметка номер %1").arg(i));
            ins.setParam("flag", i % 2);
            ins.execute();
        }
        t.transaction().commit();
        const double oursInsert = timer.nsecsElapsed() / 1e6;
        t.db().close();

        QByteArray script;
        script.reserve(rows * 120);
        for (int i = 0; i < rows; ++i)
            script += QStringLiteral("insert into u values(%1, 'Имя %1', %2, dateadd(%1 second to timestamp '2023-03-15 00:00:00'), 'заметка номер %1', %3);\n")
                          .arg(i)
                          .arg(i * 1.25, 0, 'f', 2)
                          .arg(i % 2)
                          .toUtf8();
        script += "commit;\n";
        const double isqlInsert = runIsql(t.path(), script, t.folder());
        report("insert in one transaction", rows, oursInsert, isqlInsert, 1.2);

        // Fetch every row of t.
        t.db().open();
        timer.restart();
        FbDataSet ds;
        ds.setDatabase(&t.db());
        ds.setSelectSql("select * from t");
        ds.open();
        ds.fetchAll();
        const int fetched = ds.recordCount();
        ds.close();
        t.transaction().commit();
        const double oursFetch = timer.nsecsElapsed() / 1e6;

        timer.restart();
        t.transaction().start();
        FbStatement sel(&t.db());
        sel.setSql("select * from t");
        int n = 0;
        for (sel.execute(); !sel.eof(); sel.next()) {
            for (int c = 0; c < sel.fieldCount(); ++c) (void)sel.value(c);
            ++n;
        }
        t.transaction().commit();
        const double oursStatement = timer.nsecsElapsed() / 1e6;
        t.db().close();

        const double isqlFetch = runIsql(t.path(), "select * from t;\n", t.folder());
        report("fetch 6 columns (data set)", fetched, oursFetch, isqlFetch, 1.5);
        report("fetch 6 columns (statement)", n, oursStatement, isqlFetch, 1.5);
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
