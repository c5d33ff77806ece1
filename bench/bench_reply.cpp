// Exchange packet: export of changed rows from one station and import into
// another, each beside an anchor measured in the same run:
//   export  vs  a plain select of the same rows (on the tests' station
//               scheme, and again on the system's own scheme)
//   import  vs  the engine's floor: the same rows by one prepared insert per
//               table (and the tObject rows) in one transaction through
//               FbStatement; isql-fb running the same inserts is shown too
//   export's peak memory  vs  the packet's size, also less the plain
//               select's own peak (the engine's pools for the same rows)
//   import  vs  the in-engine floor: one execute block inserting the same rows
//   import into a station of the system's own scheme with the word index
//   off  vs  the prepared floor and one execute block on that scheme
//   import into a station of the system's own scheme with the word index on
//   (fFTIActive 1: every received row's words written in the packet's
//   transaction)  vs  the same packet into one with it off, and  vs  that
//   import plus the same words written alone by one prepared insert
// Every timing is the best of 3 (VR_BENCH_ROUNDS another number), warm, with
// the sides of each figure measured in turns (BenchBest.h); the peak memory
// is that of the first export. VR_BENCH_FULL=1 for 100,000 rows (default
// 20,000), VR_BENCH_ROWS=N for N; VR_BENCH_STEPS=export leaves out the
// imports (at a million rows they take most of an hour), =words the imports
// but those with the word index on and off.
#include "../tests/reports/ReplyStations.h"
#include "BenchBest.h"
#include "BenchWork.h"
#include "RealDatabase.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <malloc.h>
#include <functional>

using ReplyStations::Station;

namespace {
int kRounds = 3;

double timed(const std::function<void()> &run) { return BenchBest::ms(run); }

// Wraps a string as an SQL literal in single quotes and doubles each quote inside it, so O'Neil
// becomes 'O''Neil'. The isql script needs this because it sends its values as text rather than as
// bound parameters.
QString lit(const QString &s) { return u'\'' + QString(s).replace(u'\'', QLatin1String("''")) + u'\''; }

// Kilobytes of a /proc/self/status line ("VmHWM", "VmRSS").
qint64 statusKb(const char *key) {
    // Reads the whole status file and returns the first word after the first line that starts with
    // the key. The key is passed with its colon, and the mid() skips one more character: "VmHWM:\t
    // 230000 kB" yields 230000. It gives -1 when the file cannot be opened or no line matches.
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(qstrlen(key) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
bool resetPeak() {
    // Writing "5" to clear_refs is the Linux way to reset the process's peak resident size (VmHWM)
    // to its current size. A false result (no such file, or a short write) makes main leave out
    // every memory figure.
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1;
}

// Prints one fixed-width row: the figure with its unit, the anchor's name and value in the same
// unit, the ratio and the goal text. The flush makes each row appear as soon as its figure is
// done, even if a later step runs for long or throws.
void line(const char *what, double figure, const char *unit, const char *anchorName, double anchor, double ratio, const char *goal) {
    std::printf("%-36s %10.1f %-6s %-14s %10.1f %-6s ratio %5.2f   goal %s\n", what, figure, unit, anchorName, anchor, unit, ratio, goal);
    std::fflush(stdout);
}

// A station whose database the launcher made from the system's templates.
struct RealStation {
    // Declared first, so it is destroyed last: the database below is closed before the temporary
    // directory holding vr.gdb is removed.
    QTemporaryDir dir;
    FbDatabase db;
    // Parsed from tDatabase.fScheme in the constructor; every TprgReply made on this station is
    // given it.
    std::unique_ptr<TqdNode> scheme;

    // Copies the template database into the temporary directory, opens it as SYSDBA and does its
    // setup in one committed transaction. That setup gives the station its own GID and name,
    // registers the partner in tStation and loads the scheme. If the copy fails, it throws
    // Exception with the launcher's message and the database is never opened.
    RealStation(const QString &name, int gid, const QString &partner, int partnerGid) {
        const QString path = dir.filePath(QStringLiteral("vr.gdb"));
        if (const QString error = RealDb::CreateCopy(path); !error.isEmpty()) throw Exception(error);
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        FbTransaction t(&db);
        t.start();
        FbStatement st(&db, &t);
        // There is no where clause, so every row of tDatabase takes this GID and name.
        st.setSql(QStringLiteral("update \"tDatabase\" set \"GID\" = :g, \"fName\" = :n"));
        st.setParam(QStringLiteral("g"), gid);
        st.setParam(QStringLiteral("n"), name);
        st.execute();
        st.setSql(QStringLiteral("insert into \"tStation\" (\"fName\", \"fGID\") values (:n, :g)"));
        st.setParam(QStringLiteral("n"), partner);
        st.setParam(QStringLiteral("g"), partnerGid);
        st.execute();
        // The same statement object is reused for a third SQL text, and the single scheme value is
        // read from its current row.
        st.setSql(QStringLiteral("select \"fScheme\" from \"tDatabase\""));
        st.execute();
        scheme = XmlLoadString(st.value(0).toString());
        st.close();
        t.commit();
    }
    QString scalar(const QString &sql) { return BenchWork::scalar(db, sql); }
};

// The UID of the one group row on the system's scheme. Every contact there refers to it through
// fGroup, and the block, the prepared floor and the export all take it from this constant.
constexpr const char *kRealGroup = "A0000000G001";

// Parallel vectors indexed by contact number i. They hold the strings that the prepared floor, the
// system-scheme floor and the isql script bind or quote. These are the values the execute blocks
// build inside SQL.
struct Rows {
    QVector<QString> contact, office;
    QVector<QString> name, fullName, note, address;
};
} // namespace

int main(int argc, char **argv) {
    // Large blocks come from and go back to the system as they are freed,
    // so the peak memory counts what an export takes.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    QCoreApplication app(argc, argv);
    // VR_BENCH_ROWS is read first. It gives half as many contacts, at least one, so an odd count
    // rounds down: 7 gives 3 contacts and 6 rows, and 1 gives 1 contact and 2 rows.
    const int wanted = qEnvironmentVariableIntValue("VR_BENCH_ROWS");
    const int contacts = wanted > 0 ? qMax(1, wanted / 2) : qEnvironmentVariableIntValue("VR_BENCH_FULL") ? 50000 : 10000;
    // Only a positive VR_BENCH_ROUNDS replaces the default of 3; zero, negative or unparsable
    // values leave it.
    if (const int r = qEnvironmentVariableIntValue("VR_BENCH_ROUNDS"); r > 0) kRounds = r;
    const QString steps = qEnvironmentVariable("VR_BENCH_STEPS");
    // Imports run unless the steps are exactly "export". With "words", the tests'-scheme import
    // and its anchors are skipped, but the system-scheme imports still run.
    const bool imports = steps != QLatin1String("export");
    const bool importAnchors = imports && steps != QLatin1String("words");
    const int rows = contacts * 2;   // a contact and its office each
    try {
        // Station A carries GID 1001 and knows B as 2002. Every receiving station below mirrors
        // this, with B as 2002 and A as partner 1001.
        Station a(QStringLiteral("A"), 1001);
        a.addPartner(QStringLiteral("B"), 2002);
        // Fills A in one block: contact i gets the UID 'AC' plus i padded to ten digits, and its
        // office gets 'AO' plus the same digits and points back to it. The tOffice insert names no
        // columns, so its values follow the table's declared column order. The select below
        // expects exactly rows objects with fAge above 0, which this block does not write itself.
        a.db().executeImmediate(QStringLiteral(
            "execute block as declare i integer = 0; begin "
            "while (i < %1) do begin "
            "insert into \"tContact\" (\"fObject\", \"fName\", \"fFullName\", \"fNote\", \"fCreated\", \"fRating\", \"fActive\") "
            "values ('AC' || lpad(:i, 10, '0'), 'Контакт ' || :i, 'ООО \"Контакт\"; номер ' || :i, 'заметка' || ascii_char(13) || ascii_char(10) || :i, "
            "timestamp '2024-03-05 14:07:09', :i, 1); "
            "insert into \"tOffice\" values ('AO' || lpad(:i, 10, '0'), 'AC' || lpad(:i, 10, '0'), 'Главный офис', 'Москва, ул. Ленина, ' || :i); "
            "i = i + 1; end end")
                                    .arg(contacts));

        // Reads every changed object with its contact's and office's columns in a read-only
        // read-committed transaction and counts the rows. Its time includes starting and
        // committing the transaction. A count other than rows is only reported on stderr; the time
        // is still returned.
        const auto select = [&] {
            QElapsedTimer timer;
            timer.start();
            FbTransaction t(&a.db(), {"read", "read_committed", "rec_version"});
            t.start();
            FbStatement st(&a.db(), &t);
            st.setSql(QStringLiteral("select o.\"UID\", c.*, f.* from \"tObject\" o left join \"tContact\" c on c.\"fObject\" = o.\"UID\" "
                                     "left join \"tOffice\" f on f.\"fObject\" = o.\"UID\" where o.\"fAge\" > 0"));
            st.execute();
            int n = 0;
            while (!st.eof()) {
                // Each value is fetched and discarded, so the time includes reading every column
                // of every row, not just stepping the cursor.
                for (int i = 0; i < st.fieldCount(); ++i) st.value(i);
                ++n;
                st.next();
            }
            st.close();
            t.commit();
            if (n != rows) std::fprintf(stderr, "select gave %d rows\n", n);
            return timer.nsecsElapsed() / 1e6;
        };
        // Peak memory of the first export (the packet itself included), the
        // engine's cache warmed by the select: later exports would find the
        // earlier one's freed pages still resident.
        select();
        // The peak is reset after the warm-up select, so the select's own high-water mark is not
        // counted against the export.
        const bool peak = resetPeak();
        const qint64 rssBefore = statusKb("VmRSS:");
        QByteArray packet = a.packetFor(QStringLiteral("B"));
        // The export's peak is the high-water mark less the resident size just before it. For
        // example, 80,000 KB before and a peak of 230,000 KB give 150,000 KB, and the packet held
        // in memory is part of that.
        const qint64 peakKb = statusKb("VmHWM:") - rssBefore;
        // The size is kept here because the timed exports below clear and refill the packet.
        const qsizetype packetSize = packet.size();

        // What the export takes beside the packet, and what the engine takes
        // reading the same rows: the export written to a device that keeps
        // nothing, and the plain select, each from a reset peak.
        qint64 nothingKb = -1, selectKb = -1;
        if (peak) {
            // A device that reports every write as done and keeps no bytes. The export written to
            // it shows what the export holds beside the packet itself.
            struct Discard : QIODevice {
                qint64 readData(char *, qint64) override { return -1; }
                qint64 writeData(const char *, qint64 n) override { return n; }
            } discard;
            discard.open(QIODevice::WriteOnly);
            resetPeak();
            qint64 before = statusKb("VmRSS:");
            {
                // The reply lives in its own block, so it is destroyed before the peak is reset
                // for the select. Destroying it cannot lower a high-water mark already reached.
                TprgReply reply(a.scheme(), false, QString(), QStringLiteral("user"), &a.db());
                reply.WriteTo(discard, QStringLiteral("B"), false);
            }
            nothingKb = statusKb("VmHWM:") - before;
            resetPeak();
            before = statusKb("VmRSS:");
            select();
            // This is the engine's and the reader's peak for the same rows. It is taken out of the
            // export's peak in the row printed below.
            selectKb = statusKb("VmHWM:") - before;
        }

        const auto exporting = [&] {
            // The previous packet is released before the timer starts; only packetFor is inside
            // the timed run.
            packet.clear();
            return timed([&] { packet = a.packetFor(QStringLiteral("B")); });
        };
        // The returned times follow the order of the sides, so index 0 is the select and index 1
        // is the export.
        const std::vector<double> exportSides = BenchBest::alternating(kRounds, {select, exporting});
        const double selectMs = exportSides[0], exportMs = exportSides[1];

        // Turns a time into rows per second over all rows: 20,000 rows in 400 ms give 50,000
        // rows/s.
        auto perSecond = [rows](double ms) { return rows / ms * 1000; };
        std::printf("exchange packet, %d rows (%d KB), best of %d\n", rows, int(packet.size() / 1024), kRounds);
        // The ratio is export time over select time, so a value above 1 means the export is slower
        // than reading the same rows.
        line("export (rows/s)", perSecond(exportMs), "rows/s", "plain select", perSecond(selectMs), exportMs / selectMs, "time ratio <= 1.5");
        if (peak)
            line("export peak memory (MB)", peakKb / 1024.0, "MB", "packet size", packetSize / 1048576.0,
                 peakKb * 1024.0 / qMax<qsizetype>(1, packetSize), "<= 2 packets");
        if (peak) {
            // The engine's own part (its pools for reading the rows) is the
            // same for any reader of these rows.
            line("export peak less the select's (MB)", (peakKb - selectKb) / 1024.0, "MB", "packet size", packetSize / 1048576.0,
                 (peakKb - selectKb) * 1024.0 / qMax<qsizetype>(1, packetSize), "(for comparison: the engine's pools taken out)");
            std::printf("  the plain select's own peak %.1f MB; the export written to nothing %.1f MB\n", selectKb / 1024.0, nothingKb / 1024.0);
        }
        // With the steps set to "export", the run ends here with success.
        if (!imports) return 0;

        // Each round builds a fresh B that knows A, so every import starts from an empty station.
        // The timer starts after that setup, so only applying the packet is measured.
        const auto importing = [&] {
            Station b(QStringLiteral("B"), 2002);
            b.addPartner(QStringLiteral("A"), 1001);
            QElapsedTimer timer;
            timer.start();
            b.apply(packet);
            return timer.nsecsElapsed() / 1e6;
        };

        // The floor: what the engine takes for these rows through the layer.
        Rows r;
        for (int i = 0; i < contacts; ++i) {
            // Uses the same ten-digit padding as the SQL lpad, so i = 42 gives AC0000000042 and
            // AO0000000042.
            const QString n = QString::number(i).rightJustified(10, u'0');
            r.contact << QStringLiteral("AC") + n;
            r.office << QStringLiteral("AO") + n;
            r.name << QStringLiteral("Контакт %1").arg(i);
            r.fullName << QStringLiteral("ООО \"Контакт\"; номер %1").arg(i);
            r.note << QStringLiteral("заметка\r\n%1").arg(i);
            r.address << QStringLiteral("Москва, ул. Ленина, %1").arg(i);
        }
        // The same moment as the timestamp literal in the execute blocks.
        const Variant created = Variant::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
        // Inserts the packet's rows by hand into a fresh B that has no partner row, inside one
        // transaction. fMode is set to 1 before the inserts and back to 0 before the commit, as
        // the block does. Contact i gets age 2i+1 and its office 2i+2, so i = 0 gives 1 and 2 and
        // i = 1 gives 3 and 4.
        const auto prepared = [&] {
            Station f(QStringLiteral("B"), 2002);
            QElapsedTimer timer;
            timer.start();
            FbTransaction t(&f.db());
            t.start();
            // Four statements share one transaction; each is given its SQL once and then executed
            // for every row with new parameters.
            FbStatement mode(&f.db(), &t), obj(&f.db(), &t), contact(&f.db(), &t), office(&f.db(), &t);
            mode.setSql(QStringLiteral("update \"tDatabase\" set \"fMode\" = 1"));
            mode.execute();
            obj.setSql(QStringLiteral("insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") "
                                      "values (?, ?, current_timestamp, ?, ?)"));
            contact.setSql(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fNote\", \"fCreated\", "
                                          "\"fRating\", \"fColor\", \"fActive\", \"fMain\") values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            office.setSql(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fAddress\") values (?, ?, ?, ?)"));
            const Variant contactTable(QStringLiteral("Contact")), officeTable(QStringLiteral("Office")), mainOffice(QStringLiteral("Главный офис"));
            for (int i = 0; i < contacts; ++i) {
                obj.setParamAt(0, r.contact[i]);
                obj.setParamAt(1, qint64(2 * i + 1));
                obj.setParamAt(2, contactTable);
                // The native station is A's GID.
                obj.setParamAt(3, 1001);
                obj.execute();
                contact.setParamAt(0, r.contact[i]);
                // The group, colour and main columns get explicit nulls, as in the execute block.
                contact.setParamAt(1, Variant::null());
                contact.setParamAt(2, r.name[i]);
                contact.setParamAt(3, r.fullName[i]);
                contact.setParamAt(4, r.note[i]);
                contact.setParamAt(5, created);
                contact.setParamAt(6, i);
                contact.setParamAt(7, Variant::null());
                contact.setParamAt(8, 1);
                contact.setParamAt(9, Variant::null());
                contact.execute();
                // Parameter 3 is not set again for the office's tObject row, so it keeps the 1001
                // bound just above.
                obj.setParamAt(0, r.office[i]);
                obj.setParamAt(1, qint64(2 * i + 2));
                obj.setParamAt(2, officeTable);
                obj.execute();
                office.setParamAt(0, r.office[i]);
                office.setParamAt(1, r.contact[i]);
                office.setParamAt(2, mainOffice);
                office.setParamAt(3, r.address[i]);
                office.execute();
            }
            // The mode statement is reused with new SQL, so fMode is back to 0 before the single
            // commit.
            mode.setSql(QStringLiteral("update \"tDatabase\" set \"fMode\" = 0"));
            mode.execute();
            t.commit();
            return timer.nsecsElapsed() / 1e6;
        };

        // The in-engine floor: one execute block inserting the same rows,
        // their tObject rows and the station's ages as the import writes them.
        const auto block = [&] {
            // gen_id advances the age generator by rows and subtracts rows, so a is its value
            // before. At 10 with 20,000 rows, gen_id returns 20,010, a is 10, and the rows take
            // ages 11 to 20,010. QString::arg fills every %1 with rows, and the next arg fills %2
            // with contacts.
            Station f(QStringLiteral("B"), 2002);
            f.addPartner(QStringLiteral("A"), 1001);
            QElapsedTimer timer;
            timer.start();
            f.db().executeImmediate(QStringLiteral(
                "execute block as declare i integer = 0; declare a integer; declare c char(12); declare o char(12); begin "
                "update \"tDatabase\" set \"fMode\" = 1; "
                "a = gen_id(\"gAge\", %1) - %1; "
                "update \"tStation\" set \"fAt\" = 1, \"fThink\" = 0, \"fGID\" = 1001 where \"fName\" = 'A'; "
                "while (i < %2) do begin "
                "c = 'AC' || lpad(:i, 10, '0'); o = 'AO' || lpad(:i, 10, '0'); "
                "insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:c, :a + 2 * :i + 1, current_timestamp, 'Contact', 1001); "
                "insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fNote\", \"fCreated\", \"fRating\", \"fColor\", \"fActive\", \"fMain\") "
                "values (:c, null, 'Контакт ' || :i, 'ООО \"Контакт\"; номер ' || :i, 'заметка' || ascii_char(13) || ascii_char(10) || :i, "
                "timestamp '2024-03-05 14:07:09', :i, null, 1, null); "
                "insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:o, :a + 2 * :i + 2, current_timestamp, 'Office', 1001); "
                "insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fAddress\") values (:o, :c, 'Главный офис', 'Москва, ул. Ленина, ' || :i); "
                "i = i + 1; end "
                "update \"tDatabase\" set \"fMode\" = 0; end")
                                        .arg(rows)
                                        .arg(contacts));
            const double ms = timer.nsecsElapsed() / 1e6;
            // The check runs only while the connection is still open, and otherwise reports -1.
            // Its time is not part of ms.
            const int n = f.db().isConnected() ? BenchWork::scalar(f.db(), QStringLiteral("select count(*) from \"tOffice\" where \"fObject\" starting with 'AO'")).toInt() : -1;
            if (n != contacts) std::fprintf(stderr, "the block gave %d offices\n", n);
            return ms;
        };

        // isql-fb inserting the same rows, one parsed statement each.
        QString script = QStringLiteral("update \"tDatabase\" set \"fMode\" = 1;\n");
        // The reserve assumes about 220 characters for each row.
        script.reserve(rows * 220);
        for (int i = 0; i < contacts; ++i) {
            // These tObject inserts name no columns, so their values follow the declared order
            // UID, fTable, fChanged, fAge, fNative. That order differs from the column lists used
            // in the other floors.
            script += QStringLiteral("insert into \"tObject\" values ('%1', 'Contact', current_timestamp, %2, 1001);\n").arg(r.contact[i]).arg(2 * i + 1);
            script += QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fNote\", \"fCreated\", \"fRating\", "
                                     "\"fColor\", \"fActive\", \"fMain\") values ('%1', null, %2, %3, %4, '2024-03-05 14:07:09', %5, null, 1, null);\n")
                          .arg(r.contact[i], lit(r.name[i]), lit(r.fullName[i]), lit(r.note[i]))
                          .arg(i);
            script += QStringLiteral("insert into \"tObject\" values ('%1', 'Office', current_timestamp, %2, 1001);\n").arg(r.office[i]).arg(2 * i + 2);
            script += QStringLiteral("insert into \"tOffice\" values ('%1', '%2', 'Главный офис', %3);\n").arg(r.office[i], r.contact[i], lit(r.address[i]));
        }
        script += QStringLiteral("update \"tDatabase\" set \"fMode\" = 0;\ncommit;\n");
        // Station C is closed before isql-fb opens its file. The helper's result is taken as the
        // isql side's time.
        const auto isql = [&] {
            Station c(QStringLiteral("C"), 3003);
            c.db().close();
            return BenchWork::runIsql(c.path(), script, QFileInfo(c.path()).absolutePath(), false, -1);
        };
        if (importAnchors) {
        // The four imports are measured in turns. The result indices follow this list: the import,
        // the prepared floor, the block, then isql-fb.
        const std::vector<double> importSides = BenchBest::alternating(kRounds, {importing, prepared, block, isql});
        const double importMs = importSides[0], floorMs = importSides[1], blockMs = importSides[2], isqlMs = importSides[3];
        // Each ratio is the import's time over the anchor's time. The goals printed beside it are
        // text only and are not checked here.
        line("import (rows/s)", perSecond(importMs), "rows/s", "prepared floor", perSecond(floorMs), importMs / floorMs,
             "time ratio <= 2.0, >= 20000 rows/s");
        line("import (rows/s)", perSecond(importMs), "rows/s", "execute block", perSecond(blockMs), importMs / blockMs,
             "rate >= 0.8 of the block's (time ratio <= 1.25)");
        line("import (rows/s)", perSecond(importMs), "rows/s", "isql-fb", perSecond(isqlMs), importMs / isqlMs, "(weak anchor: parses each statement)");
        }

        // The word index on the receiving side, through the system's own scheme.
        BenchWork::binFolderUnlessTold();
        // Written by the system-scheme export, and then read by every system-scheme import and by
        // nothing else.
        QByteArray realPacket;
        {
            // The sending station on the system's scheme lives only inside this block. Only the
            // packet it exported is kept.
            RealStation ra(QStringLiteral("A"), 1001, QStringLiteral("B"), 2002);
            // Adds one group and then each contact and office. Each row is followed by
            // pObjectChanged with its UID and table name, and that call is what lists the row as
            // changed. %1 takes contacts, and both %2 take the group's UID.
            ra.db.executeImmediate(QStringLiteral(
                "execute block as declare i integer = 0; declare c char(12); declare o char(12); begin "
                "insert into \"tGroup\" (\"fObject\", \"fName\") values ('%2', 'Отдел'); "
                "execute procedure \"pObjectChanged\"('%2', 'Group'); "
                "while (i < %1) do begin "
                "c = 'AC' || lpad(:i, 10, '0'); o = 'AO' || lpad(:i, 10, '0'); "
                "insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fKind\", \"fPhone\", \"fNote\") "
                "values (:c, '%2', 'Контакт ' || :i, 'ООО \"Контакт\"; номер ' || :i, '-3', '+7 495 ' || lpad(:i, 7, '0'), "
                "'заметка' || ascii_char(13) || ascii_char(10) || :i); "
                "execute procedure \"pObjectChanged\"(:c, 'Contact'); "
                "insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\", \"fAddress\") "
                "values (:o, :c, 'Главный офис', '-3', 'Москва, ул. Ленина, ' || :i); "
                "execute procedure \"pObjectChanged\"(:o, 'Office'); "
                "i = i + 1; end end")
                                       .arg(contacts)
                                       .arg(QLatin1String(kRealGroup)));
            // The export is written to an in-memory buffer and copied out to realPacket in each
            // round, so the last round's packet is the one imported.
            const auto realExport = [&] {
                return timed([&] {
                    QBuffer out;
                    out.open(QIODevice::WriteOnly);
                    TprgReply reply(ra.scheme.get(), false, QLatin1String(kRealGroup), QStringLiteral("-9"), &ra.db);
                    reply.WriteTo(out, QStringLiteral("B"), false);
                    realPacket = out.data();
                });
            };
            // The same plain select as on the tests' scheme: every changed
            // object's row with its contact's and office's columns.
            int selected = 0;
            // selected holds the count from the last run. The anchor's rate below uses this count,
            // not rows, since other objects of the template database may also be returned.
            const auto realSelect = [&] {
                return timed([&] {
                    FbTransaction t(&ra.db, {"read", "read_committed", "rec_version"});
                    t.start();
                    FbStatement st(&ra.db, &t);
                    st.setSql(QStringLiteral("select o.\"UID\", c.*, f.* from \"tObject\" o left join \"tContact\" c on c.\"fObject\" = o.\"UID\" "
                                             "left join \"tOffice\" f on f.\"fObject\" = o.\"UID\" where o.\"fAge\" > 0"));
                    selected = 0;
                    // The count rises only after a row's fields have been read, so it equals the
                    // rows read when the cursor reaches the end.
                    for (st.execute(); !st.eof(); st.next(), ++selected)
                        for (int i = 0; i < st.fieldCount(); ++i) st.value(i);
                    st.close();
                    t.commit();
                });
            };
            // Index 0 is the select and index 1 is the export. The export's rate is still counted
            // over rows.
            const std::vector<double> sides = BenchBest::alternating(kRounds, {realSelect, realExport});
            line("export, the system's scheme (rows/s)", perSecond(sides[1]), "rows/s", "plain select", selected / sides[0] * 1000,
                 sides[1] / sides[0], qPrintable(QStringLiteral("time ratio <= 1.5 (%1 rows selected, %2 KB)").arg(selected).arg(realPacket.size() / 1024)));
        }
        // Set only by an import with the word index on. The word count is printed with its figure.
        int indexedWords = 0;
        QList<QPair<QString, QString>> words;   // what the import with the index on wrote
        // Returns one measured side for the given fFTIActive value, capturing active by copy and
        // the rest by reference. Each run builds a fresh B on the system's scheme and sets the
        // index switch before the timer starts. Only ReadFrom is timed.
        const auto realImport = [&](int active) {
            return [&, active] {
                RealStation rb(QStringLiteral("B"), 2002, QStringLiteral("A"), 1001);
                rb.db.executeImmediate(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = %1").arg(active));
                QBuffer in;
                in.setData(realPacket);
                in.open(QIODevice::ReadOnly);
                QElapsedTimer timer;
                timer.start();
                TprgReply reply(rb.scheme.get(), false, QString(), QStringLiteral("-9"), &rb.db);
                reply.ReadFrom(in);
                const double ms = timer.nsecsElapsed() / 1e6;
                // The count and word reads below come after the timer is read, so they are not in
                // the import's time.
                const int n = rb.scalar(QStringLiteral("select count(*) from \"tOffice\" where \"fObject\" > '000000000000'")).toInt();
                if (n != contacts) std::fprintf(stderr, "the import gave %d offices\n", n);
                if (active) {
                    // The words written by this import are kept for the words-alone floor. They
                    // are replaced on each run with the index on.
                    indexedWords = rb.scalar(QStringLiteral("select count(*) from \"tFTI\"")).toInt();
                    words.clear();
                    FbTransaction t(&rb.db, {"read"});
                    t.start();
                    FbStatement st(&rb.db, &t);
                    st.setSql(QStringLiteral("select \"fWord\", \"fObject\" from \"tFTI\""));
                    st.execute();
                    for (; !st.eof(); st.next()) words << qMakePair(st.value(0).toString(), st.value(1).toString());
                    st.close();
                    t.commit();
                }
                return ms;
            };
        };
        // The index's own floor: the same words by one prepared insert in one
        // transaction (the words of the first import with the index on, in
        // the warm-up round).
        const auto wordsAlone = [&] {
            // Inserts the kept word and object pairs into a fresh B, with nothing else, in one
            // transaction. If no import with the index on has run yet, the list is empty and only
            // the transaction is timed.
            RealStation rb(QStringLiteral("B"), 2002, QStringLiteral("A"), 1001);
            QElapsedTimer timer;
            timer.start();
            FbTransaction t(&rb.db);
            t.start();
            FbStatement st(&rb.db, &t);
            st.setSql(QStringLiteral("insert into \"tFTI\" (\"fWord\", \"fObject\") values (?, ?)"));
            for (const auto &[word, object] : words) {
                st.setParamAt(0, word);
                st.setParamAt(1, object);
                st.execute();
            }
            t.commit();
            return timer.nsecsElapsed() / 1e6;
        };
        // The prepared floor on the system's scheme: the group, the contacts
        // and offices with their tObject rows by one prepared insert per
        // table in one transaction.
        const auto realFloor = [&] {
            // Builds the same rows as the system-scheme import on a fresh B: the group has age 1,
            // contact i has 2i+2 and its office 2i+3. So i = 0 gives 2 and 3 and i = 1 gives 4 and
            // 5. The native station is fixed at 1001 in the SQL, so tObject takes three parameters
            // here.
            RealStation rb(QStringLiteral("B"), 2002, QStringLiteral("A"), 1001);
            QElapsedTimer timer;
            timer.start();
            FbTransaction t(&rb.db);
            t.start();
            FbStatement obj(&rb.db, &t), group(&rb.db, &t), contact(&rb.db, &t), office(&rb.db, &t);
            obj.setSql(QStringLiteral("insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") "
                                      "values (?, ?, current_timestamp, ?, 1001)"));
            group.setSql(QStringLiteral("insert into \"tGroup\" (\"fObject\", \"fName\") values (?, 'Отдел')"));
            contact.setSql(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fKind\", \"fPhone\", \"fNote\") "
                                          "values (?, ?, ?, ?, '-3', ?, ?)"));
            office.setSql(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\", \"fAddress\") "
                                         "values (?, ?, 'Главный офис', '-3', ?)"));
            const Variant groupId(QLatin1String(kRealGroup)), contactTable(QStringLiteral("Contact")), officeTable(QStringLiteral("Office"));
            obj.setParamAt(0, groupId);
            obj.setParamAt(1, qint64(1));
            obj.setParamAt(2, QStringLiteral("Group"));
            obj.execute();
            group.setParamAt(0, groupId);
            group.execute();
            for (int i = 0; i < contacts; ++i) {
                obj.setParamAt(0, r.contact[i]);
                obj.setParamAt(1, qint64(2 * i + 2));
                obj.setParamAt(2, contactTable);
                obj.execute();
                contact.setParamAt(0, r.contact[i]);
                contact.setParamAt(1, groupId);
                contact.setParamAt(2, r.name[i]);
                contact.setParamAt(3, r.fullName[i]);
                // Pads i to seven digits as the block's lpad does: i = 42 gives +7 495 0000042.
                contact.setParamAt(4, QStringLiteral("+7 495 %1").arg(i, 7, 10, QLatin1Char('0')));
                contact.setParamAt(5, r.note[i]);
                contact.execute();
                obj.setParamAt(0, r.office[i]);
                obj.setParamAt(1, qint64(2 * i + 3));
                obj.setParamAt(2, officeTable);
                obj.execute();
                office.setParamAt(0, r.office[i]);
                office.setParamAt(1, r.contact[i]);
                office.setParamAt(2, r.address[i]);
                office.execute();
            }
            t.commit();
            const double ms = timer.nsecsElapsed() / 1e6;
            // The count check comes after the commit and outside the timing; a mismatch is only
            // reported.
            const int n = rb.scalar(QStringLiteral("select count(*) from \"tOffice\" where \"fObject\" starting with 'AO'")).toInt();
            if (n != contacts) std::fprintf(stderr, "the floor gave %d offices\n", n);
            return ms;
        };
        // The in-engine floor on the system's scheme: the same rows by one
        // execute block.
        const auto realBlock = [&] {
            RealStation rb(QStringLiteral("B"), 2002, QStringLiteral("A"), 1001);
            QElapsedTimer timer;
            timer.start();
            // Writes the group, then each contact and office with their tObject rows, using the
            // same ages as the prepared floor. Unlike the tests'-scheme block, it leaves fMode and
            // the generator untouched.
            rb.db.executeImmediate(QStringLiteral(
                "execute block as declare i integer = 0; declare c char(12); declare o char(12); begin "
                "insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values ('%2', 1, current_timestamp, 'Group', 1001); "
                "insert into \"tGroup\" (\"fObject\", \"fName\") values ('%2', 'Отдел'); "
                "while (i < %1) do begin "
                "c = 'AC' || lpad(:i, 10, '0'); o = 'AO' || lpad(:i, 10, '0'); "
                "insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:c, 2 * :i + 2, current_timestamp, 'Contact', 1001); "
                "insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fKind\", \"fPhone\", \"fNote\") "
                "values (:c, '%2', 'Контакт ' || :i, 'ООО \"Контакт\"; номер ' || :i, '-3', '+7 495 ' || lpad(:i, 7, '0'), "
                "'заметка' || ascii_char(13) || ascii_char(10) || :i); "
                "insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:o, 2 * :i + 3, current_timestamp, 'Office', 1001); "
                "insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\", \"fAddress\") "
                "values (:o, :c, 'Главный офис', '-3', 'Москва, ул. Ленина, ' || :i); "
                "i = i + 1; end end")
                                       .arg(contacts)
                                       .arg(QLatin1String(kRealGroup)));
            const double ms = timer.nsecsElapsed() / 1e6;
            const int n = rb.scalar(QStringLiteral("select count(*) from \"tOffice\" where \"fObject\" starting with 'AO'")).toInt();
            if (n != contacts) std::fprintf(stderr, "the block gave %d offices\n", n);
            return ms;
        };
        // The five sides are measured in turns, and import with the index on comes first in the
        // list. So in each round the words-alone floor has words from an earlier import to insert.
        const std::vector<double> ftiSides = BenchBest::alternating(kRounds, {realImport(1), realImport(0), wordsAlone, realFloor, realBlock});
        const double ftiOnMs = ftiSides[0], ftiOffMs = ftiSides[1], wordsMs = ftiSides[2], realFloorMs = ftiSides[3], realBlockMs = ftiSides[4];
        line("import, the system's scheme (rows/s)", perSecond(ftiOffMs), "rows/s", "prepared floor", perSecond(realFloorMs), ftiOffMs / realFloorMs,
             "time ratio <= 2.0 (word index off; the floor: one prepared insert per table, one transaction)");
        line("import, the system's scheme (rows/s)", perSecond(ftiOffMs), "rows/s", "execute block", perSecond(realBlockMs), ftiOffMs / realBlockMs,
             "time ratio <= 1.25 (word index off; the same rows by one execute block)");

        // The ratio is the time with the index on over the time with it off; a goal of 2.0 means
        // at least half the rate.
        line("import, word index on (rows/s)", perSecond(ftiOnMs), "rows/s", "index off", perSecond(ftiOffMs), ftiOnMs / ftiOffMs,
             qPrintable(QStringLiteral("rate >= half of off (time ratio <= 2.0; the system's scheme, %1 words written)").arg(indexedWords)));
        // The time with the index on is set against the two parts measured apart. Off at 800 ms
        // plus words at 300 ms gives 1,100 ms, and on at 1,200 ms gives a ratio of 1.09.
        line("import, word index on (ms)", ftiOnMs, "ms", "off + words", ftiOffMs + wordsMs, ftiOnMs / (ftiOffMs + wordsMs),
             qPrintable(QStringLiteral("<= 1.2 (the words alone by a prepared insert: %1 ms)").arg(wordsMs, 0, 'f', 1)));
    } catch (const Exception &e) {
        // An Exception from any station's setup or work ends the run here with code 1, after the
        // rows already printed.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
