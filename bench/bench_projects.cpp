// The projects page's first screen on a database of many projects (made
// through the insert procedure, five priorities, dates spread over years, a
// stage every hundredth project), in the main window: the page opens its
// lists (the projects, the top three, the first project's stages) and
// paints. Beside, in the same process on the same connection, in turns:
// the same three statements by bare FbStatements, fetched as far as the
// page fetched them (the minimal anchor), and the list's and the top three's
// statements as they were before the list had its index (priority down, date
// up: the server sorted every project first).
//   bench_projects                 100 000 projects
//   VR_BENCH_PROJECTS=N ...        N projects
#include "AppServices.h"
#include "BenchBest.h"
#include "BenchWork.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfmeProject.h"
#include "UfrmDataDlg.h"
#include "UfrmMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

void fillDatabase(const QString &path, int projects) {
    BenchWork::execute(path, {QStringLiteral(
                  "execute block as\n"
                  "  declare i integer = 0; declare u char(12); declare j char(12);\n"
                  "begin\n"
                  "  select first 1 \"fObject\" from \"tUser\" where \"fObject\" not starting with '-' into :u;\n"
                  "  while (i < %1) do begin\n"
                  "    j = 'BENCHJ' || lpad(:i, 6, '0');\n"
                  "    execute procedure \"pProjectInsert\"(:j, :u, '-3', 'Проект ' || :i,\n"
                  "      dateadd(mod(:i * 7919, 3000) day to timestamp '2018-01-01 09:00'), mod(:i, 5), 'Описание проекта ' || :i);\n"
                  "    if (mod(:i, 100) = 0) then\n"
                  "      execute procedure \"pStageInsert\"('BENCHS' || lpad(:i, 6, '0'), :j, 'Стадия', current_timestamp, 50, 1, null);\n"
                  "    i = i + 1; end\n"
                  "end")
                  .arg(projects)});
}

double statusMb(const char *key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

const QString kOldOrder = QStringLiteral("order by p.\"fPriority\" desc, p.\"fDateTime\"");

// The statement's first n rows by a bare statement on the connection (prepared here).
double bareRead(const QString &sql, const QHash<QString, QString> &macros, const QHash<QString, Variant> &params, int n) {
    return BenchBest::ms([&] {
        FbStatement st(&dtmMain->dtbMain, &dtmMain->trnWorkRead);
        st.setSql(sql);
        for (auto it = macros.cbegin(); it != macros.cend(); ++it) st.setMacro(it.key(), it.value());
        for (const QString &p : st.paramNames()) st.setParam(p, params.value(p));
        dtmMain->trnWorkRead.startIfNeeded();
        int got = 0;
        for (st.execute(); !st.eof() && got < n; st.next()) ++got;
        st.close();
    });
}

} // namespace

int main(int argc, char **argv) {
    BenchWork::offscreenUnlessTold();
    QApplication app(argc, argv);
    BenchWork::messagesToStderr();
    AppServices::hooks().confirm = [](const QString &, const QString &) { return true; };
    const int projects = BenchWork::sizeFromEnv("VR_BENCH_PROJECTS", 100000);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    QString error = BenchWork::createStartedDatabase(dir.path(), db);
    QElapsedTimer fill;
    fill.start();
    if (error.isEmpty()) fillDatabase(db, projects);
    std::fprintf(stderr, "filled %d projects through the procedures in %.1f s\n", projects, fill.nsecsElapsed() / 1e9);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    // The first start after the fill counts the index figures again.
    BenchWork::Modules modules;
    if (const QString e = modules.start(dir.path(), db); !e.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(e));
        return 1;
    }
    TdtmWork &w = *dtmWork;
    auto *window = new TfrmMain;
    const auto destroy = qScopeGuard([window] {
        TfrmDataDlg::ModalHook = nullptr;
        window->FormDestroy();
        delete window;
    });
    window->FormCreate();
    window->timTime.stop();
    window->resize(1000, 700);
    window->pgcMain->setCurrentWidget(window->shtProject);
    window->show();
    QTest::qWait(150);
    auto *page = qobject_cast<TfmeProject *>(window->fmeProject);

    int rows = 0, stageRows = 0;
    double rssOpen = -1;
    const auto ours = [&] {
        for (FbDataSet *ds : {static_cast<FbDataSet *>(&w.qryProject), &w.qryStage}) ds->close();
        QElapsedTimer t;
        t.start();
        page->OpenData();
        window->grab();
        const double took = t.nsecsElapsed() / 1e6;
        rows = w.qryProject.recordCount();
        stageRows = w.qryStage.recordCount();
        rssOpen = qMax(rssOpen, statusMb("VmRSS:"));
        return took;
    };
    ours();   // the statements, macros and values the page uses
    const QString listSql = w.qryProject.selectStatement().sql(), stageSql = w.qryStage.selectStatement().sql();
    QHash<QString, QString> listMacros, stageMacros;
    for (const QString &m : w.qryProject.selectStatement().macroNames()) listMacros.insert(m, w.qryProject.selectStatement().macro(m));
    for (const QString &m : w.qryStage.selectStatement().macroNames()) stageMacros.insert(m, w.qryStage.selectStatement().macro(m));
    QHash<QString, Variant> listParams, stageParams, topParams;
    for (const QString &p : w.qryProject.selectStatement().paramNames()) listParams.insert(p, w.qryProject.selectStatement().param(p));
    for (const QString &p : w.qryStage.selectStatement().paramNames()) stageParams.insert(p, w.qryStage.selectStatement().param(p));
    topParams.insert(QStringLiteral("aUser"), GetValueByPath(&dtmMain->Values(), QStringLiteral("aUser")));
    const QString topSql = w.qryProjectTop.sql();
    const int cut = static_cast<int>(listSql.lastIndexOf(QStringLiteral("order by")));
    QString oldList = listSql.left(cut) + kOldOrder;
    oldList.replace(QStringLiteral("p.\"fObject\" || '' > '000000000000'"), QStringLiteral("p.\"fObject\" > '000000000000'"));
    const QString oldTop = topSql.left(static_cast<int>(topSql.lastIndexOf(QStringLiteral("order by")))) + QStringLiteral("order by p.\"fPriority\" desc");

    const auto bare = [&] {
        return bareRead(listSql, listMacros, listParams, rows) + bareRead(topSql, {}, topParams, 3) + bareRead(stageSql, stageMacros, stageParams, stageRows);
    };
    const auto old = [&] {
        return bareRead(oldList, listMacros, listParams, rows) + bareRead(oldTop, {}, topParams, 3) + bareRead(stageSql, stageMacros, stageParams, stageRows);
    };
    const std::vector<double> best = BenchBest::alternating(3, {ours, bare, old});
    std::printf("projects page, %d projects (%d rows on the first screen); best of 3, in turns\n", projects, rows);
    std::printf("%-40s ours %8.1f ms   bare %8.1f ms   ratio %5.2f   goal < 100 ms\n", "first screen", best[0], best[1],
                best[1] > 0 ? best[0] / best[1] : 0.0);
    std::printf("%-40s ours %8.1f ms   old  %8.1f ms   ratio %5.2f   (the list and the top three sorted first, as before)\n",
                "first screen against the old statements", best[0], best[2], best[2] > 0 ? best[0] / best[2] : 0.0);
    std::printf("%-40s %8.1f MB\n", "memory with the page open", rssOpen);
    return 0;
}
