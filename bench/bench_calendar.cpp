// The calendar page of the main window on a database of events over two
// years (all of one contact, its event list sorted newest first), with notes
// and stages: opening the window on the page with its first paint, ten day
// clicks and the process's memory; each beside a bare FbStatement doing the
// same minimal work in the same process (the mark block queries of the weeks
// shown and the first screen of today's entries; the first screen of the
// clicked day's entries). The page's own part of opening is timed apart.
//   bench_calendar              100 000 events (137 a day)
//   VR_BENCH_EVENTS=N ...       N events (10000, 1000000 for the scaling table)
// The filled database is kept in /tmp/vr-bench-calendar/ (a million events
// take many minutes to insert) and made again when the templates change.
#include "AppServices.h"
#include "BenchWork.h"
#include "Cp1251.h"
#include "FbDatabase.h"
#include "FbSql.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UcmpQDWeekGrid.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfmeCalendar.h"
#include "UfrmMain.h"
#include "UqdValue.h"
#include "UqdXmlDom.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDate>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The rows belong to the administrator the first start made.
void fillDatabase(const QString &path, int events) {
    // Events spread over the year before and the year after today, a stage
    // and a note of the administrator every fifth and tenth day.
    BenchWork::execute(path, {QStringLiteral(
                  "execute block as\n"
                  "  declare i integer = 0; declare u char(12); declare g char(12);\n"
                  "begin\n"
                  "  select first 1 \"fObject\", \"fGroup\" from \"tUser\" where \"fObject\" not starting with '-' into :u, :g;\n"
                  "  insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('BENCHC000001', :g, 'Фирма', '-3');\n"
                  "  execute procedure \"pObjectChanged\"('BENCHC000001', 'Contact');\n"
                  "  insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\")\n"
                  "    values ('BENCHJ000001', :u, '-3', 'Проект', current_timestamp, 1);\n"
                  "  execute procedure \"pObjectChanged\"('BENCHJ000001', 'Project');\n"
                  "  while (i < %1) do begin\n"
                  "    insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\")\n"
                  "      values ('BENCHE' || lpad(:i, 6, '0'), 'BENCHC000001', 'BENCHC000001',\n"
                  "              dateadd(minute, mod(:i, 600), dateadd(day, mod(:i, 730) - 365, cast(current_date as timestamp))),\n"
                  "              'Звонок ' || :i, mod(:i, 2), '-3');\n"
                  "    execute procedure \"pObjectChanged\"('BENCHE' || lpad(:i, 6, '0'), 'Event');\n"
                  "    i = i + 1; end\n"
                  "  i = 0;\n"
                  "  while (i < 730) do begin\n"
                  "    if (mod(i, 5) = 0) then\n"
                  "      insert into \"tStage\" (\"fObject\", \"fProject\", \"fName\", \"fDateTime\", \"fDone\", \"fClose\")\n"
                  "        values ('BENCHS' || lpad(:i, 6, '0'), 'BENCHJ000001', 'Этап', dateadd(day, :i - 365, current_timestamp), 0, 0);\n"
                  "    if (mod(i, 5) = 0) then execute procedure \"pObjectChanged\"('BENCHS' || lpad(:i, 6, '0'), 'Stage');\n"
                  "    if (mod(i, 10) = 0) then\n"
                  "      insert into \"tNote\" (\"fObject\", \"fUser\", \"fDateTime\", \"fText\")\n"
                  "        values ('BENCHN' || lpad(:i, 6, '0'), :u, dateadd(day, :i - 365, current_timestamp), 'Заметка');\n"
                  "    if (mod(i, 10) = 0) then execute procedure \"pObjectChanged\"('BENCHN' || lpad(:i, 6, '0'), 'Note');\n"
                  "    i = i + 1; end\n"
                  "end")
                  .arg(events)});
}

// The index statistics taken again, as a restore from a backup leaves them:
// made on empty tables, they tell the engine nothing about the filled ones.
void takeIndexStatistics(const QString &path) {
    FbDatabase db;
    db.setDatabaseName(path);
    db.open();
    QStringList names;
    {
        FbTransaction t(&db);
        t.start();
        FbStatement st(&db, &t);
        st.setSql(QStringLiteral("select trim(rdb$index_name) from rdb$indices where rdb$system_flag = 0"));
        for (st.execute(); !st.eof(); st.next()) names << st.value(0).toString();
        st.close();
        t.commit();
    }
    QStringList statements;
    for (const QString &n : names) statements << QStringLiteral("set statistics index \"%1\"").arg(n);
    BenchWork::execute(db, statements);
    db.close();
}

struct Run {
    double open = 0, paint = 0, pageOwn = 0, clicks = 0, slowestClick = 0;
    double openAnchor = 0, openAnchorPrepared = 0, clickAnchor = 0, slowestClickAnchor = 0, dayPrepare = 0;
    double rssBefore = 0, rssOpen = 0, rssAfter = 0;
    int blocks = 0, weeks = 0, rowsShown = 0, todayRows = 0;
    QString script;   // the same statements, for VR_BENCH_SHOW_SQL
};

// Megabytes of a /proc/self/status line ("VmRSS:", "VmHWM:").
double statusMb(const char *key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// The statements (values written in) run by a bare FbStatement in a read
// transaction of their own, each fetched as far as limits says (every row
// when it has no count for it); milliseconds, rows in rows, the part spent
// preparing them in prepared.
double bareMs(const QStringList &statements, const QList<int> &limits = {}, int *rows = nullptr, double *prepared = nullptr) {
    FbTransaction t(&dtmMain->dtbMain, {QStringLiteral("read")});
    QElapsedTimer timer;
    timer.start();
    t.start();
    int n = 0;
    double preparing = 0;
    for (int i = 0; i < statements.size(); ++i) {
        const QString &sql = statements.at(i);
        const int limit = i < limits.size() ? limits.at(i) : -1;
        FbStatement st(&dtmMain->dtbMain, &t);
        st.setParamCheck(false);
        st.setSql(sql);
        QElapsedTimer p;
        p.start();
        st.prepare();
        preparing += p.nsecsElapsed() / 1e6;
        st.execute();
        for (int got = 0; !st.eof() && got != limit; st.next(), ++got) ++n;
        st.close();
    }
    t.commit();
    if (rows) *rows = n;
    if (prepared) *prepared = preparing;
    return timer.nsecsElapsed() / 1e6;
}

QString statementText(FbStatement &s) {
    QString t = BenchWork::statementWithValues(s);
    t.chop(2);   // ";\n"
    return t;
}

QString runOnce(const QString &folder, const QString &db, Run &r) {
    BenchWork::Modules modules;
    if (const QString error = modules.start(folder, db); !error.isEmpty()) return error;
    r.rssBefore = statusMb("VmRSS:");

    QElapsedTimer timer;
    timer.start();
    auto *window = new TfrmMain;
    window->FormCreate();
    window->timTime.stop();
    window->resize(1000, 700);
    window->pgcMain->setCurrentWidget(window->shtCalendar);
    window->show();
    QCoreApplication::processEvents();
    r.open = timer.nsecsElapsed() / 1e6;
    auto *page = qobject_cast<TfmeCalendar *>(window->fmeCalendar);
    timer.restart();
    window->grab();   // paints every visible week, reading their marks
    r.paint = timer.nsecsElapsed() / 1e6;
    r.rssOpen = statusMb("VmRSS:");
    r.blocks = page->InfoQueries();
    r.weeks = page->grdWeek->RowCount() - 1;
    r.todayRows = dtmWork->qryCalendar.recordCount();
    // The page's own part of that, again on the open window: its opening
    // step (today's list read again, the marks forgotten) and a paint of the
    // week grid, which reads the marks of the weeks shown.
    timer.restart();
    page->OpenData();
    page->grdWeek->grab();
    r.pageOwn = timer.nsecsElapsed() / 1e6;
    if (page->InfoQueries() != 2 * r.blocks) return QStringLiteral("the page read other marks the second time");

    // The minimal work of opening: the mark queries as the page ran them,
    // one per block shown, and the first screen of today's entries (as many
    // rows as the page read) once.
    QStringList opening;
    QList<int> openingLimits;
    TqdWeekGrid *g = page->grdWeek;
    const double first = g->StartDate();
    const int firstBlock = static_cast<int>(std::floor(first / 14));
    FbStatement &q = page->qryGetCalendarInfo;
    for (int b = 0; b < r.blocks; ++b) {
        q.setParam(QStringLiteral("aFrom"), Variant::fromDate((firstBlock + b) * 14.0));
        q.setParam(QStringLiteral("aTo"), Variant::fromDate((firstBlock + b) * 14.0 + 14));
        opening << statementText(q);
        openingLimits << -1;
    }
    opening << statementText(dtmWork->qryCalendar.selectStatement());
    openingLimits << r.todayRows;

    // Ten day clicks across the grid; each reads that day's entries.
    QStringList days;
    QList<int> dayRows;
    for (int i = 0; i < 10; ++i) {
        const int d = (i * 11) % 70;
        const QRect cell = g->CellRect(d % 7 + 1, d / 7 + 1);
        QElapsedTimer one;
        one.start();
        QTest::mouseClick(g, Qt::LeftButton, {}, cell.center());
        const double ms = one.nsecsElapsed() / 1e6;
        r.clicks += ms;
        r.slowestClick = std::max(r.slowestClick, ms);
        if (g->SelectedDate() != first + d) return QStringLiteral("a click missed its day");
        r.rowsShown += dtmWork->qryCalendar.recordCount();
        dayRows << dtmWork->qryCalendar.recordCount();
        days << statementText(dtmWork->qryCalendar.selectStatement());
    }
    r.rssAfter = statusMb("VmRSS:");
    r.openAnchor = -1;
    r.openAnchorPrepared = -1;
    for (int k = 0; k < 3; ++k) {
        int rows = 0;
        double prepare = 0;
        const double ms = bareMs(opening, openingLimits, &rows, &prepare);
        BenchWork::keepBest(r.openAnchor, ms);
        // The open page keeps its statements prepared.
        BenchWork::keepBest(r.openAnchorPrepared, ms - prepare);
    }
    for (int i = 0; i < days.size(); ++i) {
        int rows = 0;
        double prepare = 0;
        // The page's data set keeps its statement prepared; best of three.
        double ms = -1;
        for (int k = 0; k < 3; ++k) BenchWork::keepBest(ms, bareMs({days.at(i)}, {dayRows.at(i)}, &rows, &prepare) - prepare);
        r.dayPrepare = std::max(r.dayPrepare, prepare);
        r.clickAnchor += ms;
        r.slowestClickAnchor = std::max(r.slowestClickAnchor, ms);
    }
    r.script = opening.join(QStringLiteral(";\n")) + QStringLiteral(";\n") + days.join(QStringLiteral(";\n")) + QStringLiteral(";\n");
    // A data set whose transaction ends reads what it still lacks (a million
    // events of the contact here); the exit's own cost is measured by the
    // main-window benches, not in this one.
    for (FbDataSet *ds : {static_cast<FbDataSet *>(&dtmWork->qryContact), &dtmWork->qryOffice, &dtmWork->qryPeople, &dtmWork->qryEvent})
        ds->close();
    window->FormDestroy();
    delete window;
    return QString();
}

// Hash of the templates the launcher makes databases from: a cached database
// made from other templates is made again.
QString templatesHash() {
    QCryptographicHash h(QCryptographicHash::Md5);
    QDirIterator it(BenchWork::BinFolder() + QStringLiteral("/templates"), QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) files << it.next();
    files.sort();
    for (const QString &f : files) {
        QFile in(f);
        if (in.open(QIODevice::ReadOnly)) h.addData(in.readAll());
    }
    return QString::fromLatin1(h.result().toHex().left(12));
}

// The filled database is made once per size, day and templates and kept under
// /tmp (a million events take minutes to insert); a half-made one is never used.
QString cachedDatabase(int events, QString &folder) {
    const QString key = QStringLiteral("%1-%2-%3-stats").arg(events).arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd")), templatesHash());
    const QString root = QStringLiteral("/tmp/vr-bench-calendar");
    folder = root + u'/' + key;
    const QString db = folder + QStringLiteral("/vr.gdb");
    qputenv("VR_KEY_FILE", QDir(folder).filePath(QStringLiteral("key")).toLocal8Bit());
    if (QFile::exists(folder + QStringLiteral("/ready"))) return QString();
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    std::fprintf(stderr, "making the database of %d events in %s\n", events, qPrintable(folder));
    QString error = BenchWork::createStartedDatabase(folder, db);
    if (!error.isEmpty()) return error;
    fillDatabase(db, events);
    takeIndexStatistics(db);
    QFile ready(folder + QStringLiteral("/ready"));
    return ready.open(QIODevice::WriteOnly) ? QString() : QStringLiteral("cannot mark the cache ready");
}

} // namespace

int main(int argc, char **argv) {
    BenchWork::offscreenUnlessTold();
    QApplication app(argc, argv);
    BenchWork::messagesToStderr();
    const int events = BenchWork::sizeFromEnv("VR_BENCH_EVENTS", 100000);
    QString folder;
    QString error = cachedDatabase(events, folder);
    const QString db = folder + QStringLiteral("/vr.gdb");
    Run best;
    for (int i = 0; i < 3 && error.isEmpty(); ++i) {
        Run r;
        error = runOnce(folder, db, r);
        if (i == 0 || r.open + r.paint + r.clicks < best.open + best.paint + best.clicks) best = r;
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (qEnvironmentVariableIsSet("VR_BENCH_SHOW_SQL")) std::fprintf(stderr, "%s\n", qPrintable(best.script));
    const double opened = best.open + best.paint;
    std::printf("%-30s %8d events  %8.1f ms  anchor %7.1f ms  ratio %5.2fx  (goal < 1000 ms; %d block queries for %d weeks, %d rows today)\n",
                "calendar page open", events, opened, best.openAnchor, opened / best.openAnchor, best.blocks, best.weeks, best.todayRows);
    std::printf("%-30s %8d events  %8.1f ms  anchor %7.1f ms  ratio %5.2fx  (its opening step and a paint of its weeks on the open window; anchor without preparing)\n",
                "calendar page's own part", events, best.pageOwn, best.openAnchorPrepared, best.pageOwn / best.openAnchorPrepared);
    std::printf("%-30s %8d events  %8.1f ms  anchor %7.1f ms  ratio %5.2fx  (goal < 100 ms; %d rows in ten days, mean %.1f ms; preparing the day's statement %.1f ms)\n",
                "day click, slowest of ten", events, best.slowestClick, best.slowestClickAnchor,
                best.slowestClick / best.slowestClickAnchor, best.rowsShown, best.clicks / 10, best.dayPrepare);
    std::printf("%-30s %8d events  %8.1f MB  after the clicks %.1f MB, before opening %.1f MB, peak %.1f MB  (goal < 150 MB)\n",
                "memory with the page open", events, best.rssOpen, best.rssAfter, best.rssBefore, statusMb("VmHWM:"));
    return 0;
}
