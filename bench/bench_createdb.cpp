// Creating the database from the templates, then contacts with an office and
// two people each through the generated procedures, beside the same rows as
// plain inserts run by isql-fb. VR_BENCH_FULL=1 for 100,000 contacts.
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "VrCreateDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

namespace {
// Builds a 12-character key from the kind letter and n padded with zeros to 11 digits, e.g.
// id('C', 42) gives "C00000000042"; each table uses its own letter, so one n yields distinct keys
// for a contact, its office and its people.
QString id(char kind, int n) { return QStringLiteral("%1%2").arg(QLatin1Char(kind)).arg(n, 11, 10, QLatin1Char('0')); }
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // qEnvironmentVariableIntValue gives 0 when the variable is unset or not a number, so only a
    // nonzero integer selects the full 100 000 contacts.
    const int contacts = qEnvironmentVariableIntValue("VR_BENCH_FULL") ? 100000 : 3000;
    QTemporaryDir dir;
    VrCreateDb::Options o;
    o.templatesFolder = QDir(QStringLiteral(VR_SOURCE_DIR)).filePath(QStringLiteral("templates"));
    QElapsedTimer timer;
    timer.start();
    const QString path = dir.filePath(QStringLiteral("vr.gdb"));
    // The first figure covers only creating vr.gdb from the templates; the second database below
    // is made after it is printed, outside any timing.
    VrCreateDb::Create(path, o);
    std::printf("create database: %lld ms\n", static_cast<long long>(timer.elapsed()));
    {   // The plain side needs tables without the registry: a second database.
        VrCreateDb::Create(dir.filePath(QStringLiteral("plain.gdb")), o);
    }

    // Every side runs 3 rounds of fresh rows (identifiers apart) and keeps its best.
    auto keepBest = [](qint64 &best, qint64 v) { if (best < 0 || v < best) best = v; };
    // -1 marks a side with no finished round yet; keepBest takes the first value and then only
    // smaller ones.
    qint64 procMs = -1, floorMs = -1, plainMs = -1;
    {
        FbDatabase db;
        db.setDatabaseName(path);
        db.open();
        for (int round = 0; round < 3; ++round) {
            // Each round inserts fresh identifiers: with 3000 contacts, round 2 starts at 6000.
            // The floor starts at 3 × contacts and the isql-fb side at 6 × contacts, so all nine
            // rounds use separate ranges.
            const int base = round * contacts;
            FbTransaction t(&db);
            t.start();
            // The three statements are set once per round and run again for each row with new
            // parameters. All rows of a round share one transaction, and the commit falls inside
            // the timed part.
            FbStatement c(&db, &t), of(&db, &t), p(&db, &t);
            c.setSql(QStringLiteral("execute procedure \"pContactInsert\"(:o, '-3', :n, null, '-3', null, null, null, null, null, null)"));
            of.setSql(QStringLiteral("execute procedure \"pOfficeInsert\"(:o, :c, 'Главный офис', '-3', null, null, null, null, null)"));
            p.setSql(QStringLiteral("execute procedure \"pPeopleInsert\"(:o, :c, :f, 'Иванов', 'Иван', null, '-3', '-3', null, null, null, null, null)"));
            // The timer starts after the statements are set up, so it measures the inserts and the
            // commit.
            timer.restart();
            for (int i = base; i < base + contacts; ++i) {
                c.setParam(QStringLiteral("o"), Variant(id('C', i)));
                c.setParam(QStringLiteral("n"), Variant(QStringLiteral("Контакт %1").arg(i)));
                c.execute();
                of.setParam(QStringLiteral("o"), Variant(id('O', i)));
                of.setParam(QStringLiteral("c"), Variant(id('C', i)));
                of.execute();
                for (int k = 0; k < 2; ++k) {
                    // k = 0 gives the person 'P' and k = 1 gives 'Q'. Both point to the contact
                    // and to the office with the same number.
                    p.setParam(QStringLiteral("o"), Variant(id(k ? 'Q' : 'P', i)));
                    p.setParam(QStringLiteral("c"), Variant(id('C', i)));
                    p.setParam(QStringLiteral("f"), Variant(id('O', i)));
                    p.execute();
                }
            }
            t.commit();
            keepBest(procMs, timer.elapsed());
        }
        db.close();
    }
    {   // The floor: the isql-fb side's plain inserts by prepared statements.
        FbDatabase db;
        db.setDatabaseName(dir.filePath(QStringLiteral("plain.gdb")));
        db.open();
        for (int round = 0; round < 3; ++round) {
            // Rounds 3 to 5 of the key ranges, in plain.gdb. These rows go in without the
            // generated procedures, so the figure leaves out the procedures' own work.
            const int base = (3 + round) * contacts;
            FbTransaction t(&db);
            t.start();
            FbStatement c(&db, &t), of(&db, &t), p(&db, &t);
            c.setSql(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values (?, '-3', ?, '-3')"));
            of.setSql(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\") values (?, ?, 'Office', '-3')"));
            p.setSql(QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fFirstName\", \"fPost\", \"fCity\") "
                                    "values (?, ?, ?, 'Ivanov', 'Ivan', '-3', '-3')"));
            timer.restart();
            for (int i = base; i < base + contacts; ++i) {
                // The contact and office keys are built once per contact and reused as parameters
                // of all three inserts.
                const Variant ci(id('C', i)), oi(id('O', i));
                c.setParamAt(0, ci);
                c.setParamAt(1, Variant(QStringLiteral("Contact %1").arg(i)));
                c.execute();
                of.setParamAt(0, oi);
                of.setParamAt(1, ci);
                of.execute();
                for (char k : {'P', 'Q'}) {
                    p.setParamAt(0, Variant(id(k, i)));
                    p.setParamAt(1, ci);
                    p.setParamAt(2, oi);
                    p.execute();
                }
            }
            t.commit();
            keepBest(floorMs, timer.elapsed());
        }
        db.close();
    }

    // Returns 0 instead of dividing when the divisor is not positive, e.g. a side that measured 0
    // ms.
    auto ratio = [](qint64 a, qint64 b) { return b > 0 ? double(a) / double(b) : 0.0; };
    std::printf("%d contacts, office and two people each, best of 3:\n", contacts);
    std::printf("  generated procedures %8lld ms   prepared floor %8lld ms   ratio %5.2f   goal (no goal set; the floor skips the procedures' work)\n",
                static_cast<long long>(procMs), static_cast<long long>(floorMs), ratio(procMs, floorMs));
    // Pushes the first results out before the isql-fb rounds, which run in a child process and may
    // take long.
    std::fflush(stdout);

    const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (isql.isEmpty()) {
        std::printf("  isql-fb missing, no isql-fb anchor\n");
        return 0;
    }
    for (int round = 0; round < 3; ++round) {
        const int base = (6 + round) * contacts;
        // Autoddl off and a single commit at the end keep each round's rows in one transaction, as
        // on the other two sides.
        QByteArray sql = "set autoddl off;\n";
        for (int i = base; i < base + contacts; ++i) {
            const QByteArray ci = id('C', i).toLatin1(), oi = id('O', i).toLatin1();
            sql += "insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('" + ci + "', '-3', 'Contact "
                   + QByteArray::number(i) + "', '-3');\n";
            sql += "insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\") values ('" + oi + "', '" + ci + "', 'Office', '-3');\n";
            for (char k : {'P', 'Q'})
                sql += "insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fFirstName\", \"fPost\", \"fCity\") values ('"
                       + id(k, i).toLatin1() + "', '" + ci + "', '" + oi + "', 'Ivanov', 'Ivan', '-3', '-3');\n";
        }
        sql += "commit;\n";
        QFile f(dir.filePath(QStringLiteral("plain.sql")));
        // Truncate makes each round's script replace the previous round's file.
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(sql);
        f.close();
        QProcess q;
        timer.restart();
        // The timing includes starting the process and parsing the literal SQL text, which the
        // prepared-statement sides do not pay per row.
        q.start(isql, {QStringLiteral("-q"), QStringLiteral("-i"), f.fileName(), dir.filePath(QStringLiteral("plain.gdb"))});
        // -1 waits with no timeout, so a slow round is never cut short.
        q.waitForFinished(-1);
        keepBest(plainMs, timer.elapsed());
    }
    std::printf("  generated procedures %8lld ms   plain SQL isql-fb %8lld ms   ratio %5.2f   goal <= 1.5 (weak anchor: process, parse)\n",
                static_cast<long long>(procMs), static_cast<long long>(plainMs), ratio(procMs, plainMs));
    return 0;
}
