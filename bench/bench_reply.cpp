// Exchange packet: export of changed rows from one station and import into
// another, beside a plain select of the same rows and isql-fb running the same
// inserts, all in this run. VR_BENCH_FULL=1 for 100,000 rows (default 20,000).
#include "../tests/reports/ReplyStations.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>

using ReplyStations::Station;

namespace {
double runIsql(const QString &db, const QString &script, const QString &folder) {
    const QString file = folder + QStringLiteral("/bench.sql");
    QFile f(file);
    f.open(QIODevice::WriteOnly);
    f.write(script.toUtf8());
    f.close();
    QElapsedTimer timer;
    timer.start();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.start(QStringLiteral("isql-fb"), {"-q", "-ch", "UTF8", "-user", "SYSDBA", "-i", file, db});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "isql-fb failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

QString lit(const QString &s) { return u'\'' + QString(s).replace(u'\'', QLatin1String("''")) + u'\''; }
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int contacts = qEnvironmentVariableIntValue("VR_BENCH_FULL") ? 50000 : 10000;
    const int rows = contacts * 2;   // a contact and its office each
    try {
        Station a(QStringLiteral("A"), 1001);
        a.addPartner(QStringLiteral("B"), 2002);
        a.db().executeImmediate(QStringLiteral(
            "execute block as declare i integer = 0; begin "
            "while (i < %1) do begin "
            "insert into \"tContact\" (\"fObject\", \"fName\", \"fFullName\", \"fNote\", \"fCreated\", \"fRating\", \"fActive\") "
            "values ('AC' || lpad(:i, 10, '0'), 'Контакт ' || :i, 'ООО \"Контакт\"; номер ' || :i, 'заметка' || ascii_char(13) || ascii_char(10) || :i, "
            "current_timestamp, :i, 1); "
            "insert into \"tOffice\" values ('AO' || lpad(:i, 10, '0'), 'AC' || lpad(:i, 10, '0'), 'Главный офис', 'Москва, ул. Ленина, ' || :i); "
            "i = i + 1; end end")
                                    .arg(contacts));

        QElapsedTimer timer;
        // Anchor: the same rows by a plain select.
        timer.start();
        {
            FbTransaction t(&a.db(), {"read", "read_committed", "rec_version"});
            t.start();
            FbStatement st(&a.db(), &t);
            st.setSql(QStringLiteral("select o.\"UID\", c.*, f.* from \"tObject\" o left join \"tContact\" c on c.\"fObject\" = o.\"UID\" "
                                     "left join \"tOffice\" f on f.\"fObject\" = o.\"UID\" where o.\"fAge\" > 0"));
            st.execute();
            int n = 0;
            while (!st.eof()) {
                for (int i = 0; i < st.fieldCount(); ++i) st.value(i);
                ++n;
                st.next();
            }
            st.close();
            t.commit();
            if (n != rows) std::fprintf(stderr, "select gave %d rows\n", n);
        }
        const double selectMs = timer.nsecsElapsed() / 1e6;

        timer.restart();
        const QByteArray packet = a.packetFor(QStringLiteral("B"));
        const double exportMs = timer.nsecsElapsed() / 1e6;

        Station b(QStringLiteral("B"), 2002);
        timer.restart();
        b.apply(packet);
        const double importMs = timer.nsecsElapsed() / 1e6;

        // Anchor: isql-fb inserting the same rows (tObject row and entity row each) in one transaction.
        Station c(QStringLiteral("C"), 3003);
        QString script = QStringLiteral("update \"tDatabase\" set \"fMode\" = 1;\n");
        script.reserve(rows * 220);
        for (int i = 0; i < contacts; ++i) {
            const QString n = QString::number(i).rightJustified(10, u'0');
            script += QStringLiteral("insert into \"tObject\" values ('AC%1', 'Contact', current_timestamp, %2, 1001);\n").arg(n).arg(2 * i + 1);
            script += QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fNote\", \"fCreated\", \"fRating\", "
                                     "\"fColor\", \"fActive\", \"fMain\") values ('AC%1', null, %2, %3, %4, '2024-03-05 14:07:09', %5, null, 1, null);\n")
                          .arg(n, lit(QStringLiteral("Контакт %1").arg(i)), lit(QStringLiteral("ООО \"Контакт\"; номер %1").arg(i)),
                               lit(QStringLiteral("заметка\r\n%1").arg(i)))
                          .arg(i);
            script += QStringLiteral("insert into \"tObject\" values ('AO%1', 'Office', current_timestamp, %2, 1001);\n").arg(n).arg(2 * i + 2);
            script += QStringLiteral("insert into \"tOffice\" values ('AO%1', 'AC%1', 'Главный офис', %2);\n")
                          .arg(n, lit(QStringLiteral("Москва, ул. Ленина, %1").arg(i)));
        }
        script += QStringLiteral("update \"tDatabase\" set \"fMode\" = 0;\ncommit;\n");
        c.db().close();
        const double isqlMs = runIsql(c.path(), script, QFileInfo(c.path()).absolutePath());

        std::printf("exchange packet, %d rows (%d KB)\n", rows, int(packet.size() / 1024));
        std::printf("  export  %9.1f ms  %8.0f rows/s   plain select %9.1f ms   ratio %5.2f\n", exportMs, rows / exportMs * 1000, selectMs,
                    exportMs / selectMs);
        std::printf("  import  %9.1f ms  %8.0f rows/s   isql-fb      %9.1f ms   ratio %5.2f (goal >= 20000 rows/s, ratio <= 2.0)\n", importMs,
                    rows / importMs * 1000, isqlMs, importMs / isqlMs);
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
