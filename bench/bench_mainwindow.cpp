// The main window's two reads of the whole database:
//  - the change poll over 1 000 000 tObject rows of which 100 changed since the
//    last poll (all this program's own, so every one is read), beside its
//    select with the stamp written in run bare in-process (its text is already
//    the least: one table, its two tests); isql-fb running it is printed too;
//  - going to the last of 100 000 contacts from the list as the contacts page
//    opens it, beside the statements a person would write in-process: the
//    contact by its key, then 64 contacts from its name on in name order;
//    isql-fb fetching the whole list is printed too.
// isql-fb's figures are its own elapsed times ("set stats on"): its start and
// connection are left out, its formatting of every row is in.
//   bench_mainwindow                        1 000 000 objects, 100 000 contacts (about 2 minutes)
//   VR_BENCH_OBJECTS=N VR_BENCH_CONTACTS=M  smaller sizes
//   VR_BENCH_SHOW_SQL=1                     prints both statements and the server's plans
#include "BenchWork.h"

#include "FbDataSet.h"
#include "UfrmMain.h"
#include "UqdScheme.h"

#include <QApplication>
#include <QTemporaryDir>
#include <numeric>

using namespace BenchWork;

namespace {

constexpr int PollsPerRun = 20;

// Plain inserts in execute blocks: the poll reads only tObject's stamps, and
// going to a contact only the contact list, so the procedures are not needed.
QStringList fillScript(int objects, int contacts, int recent) {
    const QString group = QStringLiteral("BGROUP000001");
    const int others = qMax(0, objects - contacts);
    // The recent changes: every fourth a contact, the rest offices, people and
    // events spread over the whole table, each found by its key.
    const int contactStep = qMax(1, contacts / qMax(1, recent));
    const int otherStep = qMax(1, others / qMax(1, 6 * recent));
    return {QStringLiteral("insert into \"tGroup\" (\"fObject\", \"fName\") values ('%1', 'Отдел')").arg(group),
            QStringLiteral("execute block as declare i integer = 0; declare id char(12); begin\n"
                           "  while (i < %1) do begin\n"
                           "    id = 'BENCH' || lpad(:i, 7, '0');\n"
                           "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values (:id, '%2', 'Фирма ' || lpad(:i, 6, '0'), '-3');\n"
                           "    insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:id, 0, '2020-01-01', 'Contact', 1);\n"
                           "    i = i + 1; end end")
                .arg(contacts)
                .arg(group),
            // The rest: objects of every kind, changed long ago.
            QStringLiteral("execute block as declare i integer = 0; begin\n"
                           "  while (i < %1) do begin\n"
                           "    insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\")\n"
                           "      values ('BOBJ' || lpad(:i, 8, '0'), 0, dateadd(-mod(:i, 1000) minute to timestamp '2020-01-01 00:00'),\n"
                           "              decode(mod(:i, 6), 0, 'Office', 1, 'People', 2, 'Event', 3, 'Project', 4, 'Stage', 'Note'), 1);\n"
                           "    i = i + 1; end end")
                .arg(others),
            QStringLiteral("execute block as declare j integer = 0; begin\n"
                           "  while (j < %1) do begin\n"
                           "    update \"tObject\" set \"fChanged\" = timestamp '2030-01-01 00:00' where \"UID\" =\n"
                           "      iif(mod(:j, 4) = 0, 'BENCH' || lpad(:j * %2, 7, '0'), 'BOBJ' || lpad(6 * :j * %3 + mod(:j, 3), 8, '0'));\n"
                           "    j = j + 1; end end")
                .arg(recent)
                .arg(contactStep)
                .arg(otherStep)};
}

// A statement on the database in a read transaction of its own, its first
// rows rows fetched (every one when negative) and each column read.
double bareMs(FbDatabase &db, const QString &sql, int rows) {
    QElapsedTimer t;
    t.start();
    FbTransaction tr(&db, {QStringLiteral("read")});
    tr.start();
    FbStatement st(&db, &tr);
    st.setParamCheck(false);
    st.setSql(sql);
    st.execute();
    for (int n = 0; !st.eof() && (rows < 0 || n < rows); ++n) {
        for (int c = 0; c < st.fieldCount(); ++c) st.value(c);
        st.next();
    }
    st.close();
    tr.commit();
    return t.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv) {
    offscreenUnlessTold();
    QApplication app(argc, argv);
    messagesToStderr();
    const int objects = sizeFromEnv("VR_BENCH_OBJECTS", 1000000);
    const int contacts = sizeFromEnv("VR_BENCH_CONTACTS", 100000);
    const int recent = 100;
    QTemporaryDir dir, key;
    qputenv("VR_KEY_FILE", key.filePath(QStringLiteral("key")).toLocal8Bit());
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    try {
        QElapsedTimer filling;
        filling.start();
        QString error = createDatabase(db);
        if (error.isEmpty()) execute(db, fillScript(objects, contacts, recent));
        std::fprintf(stderr, "database made and filled in %.1f s\n", filling.nsecsElapsed() / 1e9);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        const QString last = QStringLiteral("BENCH%1").arg(contacts - 1, 7, 10, QLatin1Char('0'));
        double poll = -1, go = -1, pollIsql = -1, goIsql = -1, pollHand = -1, goHand = -1;
        int changes = 0;
        QString pollSql, listSql;
        bool reached = false;
        {
            Modules m;
            error = m.start(dir.path(), db);
            if (!error.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            TdtmWork &w = *m.work;
            TfrmMain window;
            QStringList recentIds;
            FbStatement &q = w.qryRead;
            q.close();
            q.setSql(QStringLiteral("select \"UID\" from \"tObject\" where \"fChanged\" > '2029-01-01'"));
            for (q.execute(); !q.eof(); q.next()) recentIds << q.value(0).toString().trimmed();
            q.close();
            changes = recentIds.size();
            const double stamp = DateValue::fromDateTime(QDateTime(QDate(2029, 1, 1), QTime()));
            // The mean of a run of polls (one is about a millisecond), best of 3 runs after one to warm up.
            for (int run = 0; run < 4; ++run) {
                double sum = 0;
                for (int i = 0; i < PollsPerRun; ++i) {
                    w.PollStamp = stamp;
                    for (const QString &id : std::as_const(recentIds)) w.AddOwnChange(id);
                    QElapsedTimer t;
                    t.start();
                    window.PollChanges();
                    sum += t.nsecsElapsed() / 1e6;
                }
                if (run > 0) keepBest(poll, sum / PollsPerRun);
            }
            if (window.ForeignChanges()) std::fprintf(stderr, "the poll took own changes for foreign ones\n");
            pollSql = TfrmMain::PollSql().replace(QStringLiteral(":\"aStamp\""), QStringLiteral("timestamp '2029-01-01 00:00'"));
            // The poll's text is the least a person would write for the
            // changed rows (one table, its two tests): run bare in-process.
            for (int run = 0; run < 4; ++run) {
                double sum = 0;
                for (int i = 0; i < PollsPerRun; ++i) sum += bareMs(m.dm->dtbMain, pollSql, -1);
                if (run > 0) keepBest(pollHand, sum / PollsPerRun);
            }

            FbDataSet &c = w.qryContact;
            for (int round = 0; round < 4; ++round) {
                c.close();
                m.dm->BindVariables(c);
                c.open();
                QElapsedTimer t;
                t.start();
                window.GoToObject(last);
                if (round > 0) keepBest(go, t.nsecsElapsed() / 1e6);
                reached = c.fieldByName(QStringLiteral("fObject"))->asString().trimmed() == last;
                // By hand: the contact by its key, then the list's window of
                // 64 from its name on, in name order.
                const QString name = c.fieldByName(QStringLiteral("fName"))->asString().replace(u'\'', QStringLiteral("''"));
                const double hand =
                    bareMs(m.dm->dtbMain, QStringLiteral("select c.* from \"tContact\" c where c.\"fObject\" = '%1'").arg(last), -1) +
                    bareMs(m.dm->dtbMain,
                           QStringLiteral("select first 64 c.* from \"tContact\" c where c.\"fName\" >= '%1' and (c.\"fName\" > '%1' or c.\"fObject\" >= '%2') "
                                          "order by c.\"fName\", c.\"fObject\"")
                               .arg(name, last),
                           64);
                if (round > 0) keepBest(goHand, hand);
            }
            QHash<QString, QString> macros;
            for (const QString &name : c.selectStatement().macroNames()) macros.insert(name, c.macro(name));
            QHash<QString, Variant> params;
            for (const QString &name : c.paramNames()) params.insert(name, c.param(name));
            listSql = withLiterals(c.selectSql(), macros, params);
            c.close();
        }
        QString pollScript = QStringLiteral("set heading off;\n");
        for (int i = 0; i < PollsPerRun; ++i) pollScript += pollSql + QStringLiteral(";\n");
        for (int run = 0; run < 3; ++run) {
            const QList<double> polls = isqlElapsedMs(db, pollScript, dir.path());
            if (polls.size() == PollsPerRun) keepBest(pollIsql, std::accumulate(polls.cbegin(), polls.cend(), 0.0) / PollsPerRun);
            const QList<double> list = isqlElapsedMs(db, QStringLiteral("set heading off;\n") + listSql + QStringLiteral(";\n"), dir.path());
            if (list.size() == 1) keepBest(goIsql, list.first());
        }
        if (qEnvironmentVariableIsSet("VR_BENCH_SHOW_SQL")) {
            // The statements with the server's plans.
            QFile plan(dir.filePath(QStringLiteral("plan.sql")));
            plan.open(QIODevice::WriteOnly | QIODevice::Truncate);
            plan.write(QStringLiteral("set planonly on;\n%1;\n%2;\n").arg(pollSql, listSql).toUtf8());
            plan.close();
            QProcess p;
            p.setProcessChannelMode(QProcess::MergedChannels);
            p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-user"),
                                                QStringLiteral("SYSDBA"), QStringLiteral("-i"), plan.fileName(), db});
            p.waitForFinished(60000);
            std::fprintf(stderr, "%s\n%s\n%s\n", qPrintable(pollSql), qPrintable(listSql), p.readAll().constData());
        }
        std::printf("%-36s %d objects, %d changed   poll %7.1f ms   bare statement %7.1f ms   ratio %5.2f   goal <= 1.50, < 50 ms   "
                    "(isql-fb, the same select %7.1f ms)\n",
                    "change poll", objects, changes, poll, pollHand, pollHand > 0 ? poll / pollHand : 0.0, pollIsql);
        std::printf("%-36s %d contacts   GoToObject %7.1f ms   by hand %7.1f ms   ratio %5.2f   goal <= 1.50%s   "
                    "(isql-fb fetching the whole list %7.1f ms)\n",
                    "go to the last contact", contacts, go, goHand, goHand > 0 ? go / goHand : 0.0, reached ? "" : "   (NOT REACHED)", goIsql);
        std::fflush(stdout);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
