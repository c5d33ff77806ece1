// The contacts and projects pages of the main window on a database of
// 100 000 contacts, each with an office and two people, made through the
// generated insert procedures: the contacts page's first screen, Ctrl+End,
// ten quick moves, going to the contact at row 90 000, and "Дублировать" of a
// project with 1 000 stages; beside the statements a person would write for
// the same rows (a screen of contacts in name order from the start, the end
// or the contact's name, the contact by its key, its offices, people and
// newest events), run in this process right after ours; isql-fb running our
// statements, each fetched as far as the page fetched it, is printed too.
//   bench_pages                    100 000 contacts
//   VR_BENCH_CONTACTS=N ...        N contacts (the go-to row is 9/10 of them)
//   VR_BENCH_SHOW_SQL=1 ...        the statements given to isql-fb
#include "AppServices.h"
#include "BenchWork.h"
#include "DataSetModel.h"
#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfmeContact.h"
#include "UfmeProject.h"
#include "UfrmDataDlg.h"
#include "UfrmMain.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {

const int Stages = 1000;

// The rows belong to the administrator's group and user.
void fillDatabase(const QString &path, int contacts) {
    BenchWork::execute(path, {QStringLiteral(
                  "execute block as\n"
                  "  declare i integer = 0; declare u char(12); declare g char(12);\n"
                  "  declare c char(12); declare o char(12);\n"
                  "begin\n"
                  "  select first 1 \"fObject\", \"fGroup\" from \"tUser\" where \"fObject\" not starting with '-' into :u, :g;\n"
                  "  while (i < %1) do begin\n"
                  "    c = 'BENCHC' || lpad(:i, 6, '0'); o = 'BENCHO' || lpad(:i, 6, '0');\n"
                  "    execute procedure \"pContactInsert\"(:c, :g,\n"
                  "      decode(mod(:i, 4), 0, 'ООО Ромашка ', 1, 'Торговый дом Лютик ', 2, 'ИП Васильев ', 'Завод Стройдеталь ') || lpad(:i, 6, '0'),\n"
                  "      null, '-3', '+7 495 ' || lpad(:i, 7, '0'), null, null, null, 'Москва, ул. Тверская, ' || mod(:i, 200), null);\n"
                  "    execute procedure \"pOfficeInsert\"(:o, :c, 'Главный офис', '-3', null, null, null, null, null);\n"
                  "    execute procedure \"pPeopleInsert\"('BENCHP' || lpad(2 * :i, 6, '0'), :c, :o, 'Иванович', 'Иван', 'Иванов',\n"
                  "      '-3', '-3', null, null, null, null, null);\n"
                  "    execute procedure \"pPeopleInsert\"('BENCHP' || lpad(2 * :i + 1, 6, '0'), :c, :o, 'Петровна', 'Мария', 'Петрова',\n"
                  "      '-3', '-3', null, null, null, null, null);\n"
                  "    i = i + 1; end\n"
                  "  execute procedure \"pProjectInsert\"('BENCHJ000001', :u, '-3', 'Проект', current_timestamp, 1, null);\n"
                  "  i = 0;\n"
                  "  while (i < %2) do begin\n"
                  "    execute procedure \"pStageInsert\"('BENCHS' || lpad(:i, 6, '0'), 'BENCHJ000001', 'Стадия ' || :i,\n"
                  "      dateadd(day, :i, current_timestamp), 0, 0, 'Описание стадии ' || :i);\n"
                  "    i = i + 1; end\n"
                  "end")
                  .arg(contacts)
                  .arg(Stages)});
}

double ms(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }

// A figure of the page and the statements isql-fb runs for it.
struct Figure {
    double ours = -1;
    QString script;
    double hand = -1;   // the statements a person would write, in this process
};

// The statements run in this process in one read transaction, each fetched
// to its end and each column read.
double byHandMs(const QStringList &statements) {
    QElapsedTimer t;
    t.start();
    FbTransaction tr(&dtmMain->dtbMain, {QStringLiteral("read")});
    tr.start();
    for (const QString &sql : statements) {
        FbStatement st(&dtmMain->dtbMain, &tr);
        st.setParamCheck(false);
        st.setSql(sql);
        for (st.execute(); !st.eof(); st.next())
            for (int c = 0; c < st.fieldCount(); ++c) st.value(c);
        st.close();
    }
    tr.commit();
    return ms(t);
}

// A contact's offices, people and newest events, as a person would ask.
QStringList detailsByHand(const QString &contact) {
    QStringList out;
    for (const char *table : {"tOffice", "tPeople"})
        out << QStringLiteral("select * from \"%1\" where \"fContact\" = '%2'").arg(QLatin1String(table), contact);
    out << QStringLiteral("select first 64 * from \"tEvent\" where \"fContact\" = '%1' order by \"fDateTime\" desc").arg(contact);
    return out;
}

// A screen of contacts in name order: from the start, from the end, or from
// a contact's name on.
QString contactsByHand(int rows, bool fromEnd, const QString &name = QString(), const QString &key = QString()) {
    if (fromEnd) return QStringLiteral("select first %1 * from \"tContact\" order by \"fName\" desc, \"fObject\" desc").arg(rows);
    if (name.isNull()) return QStringLiteral("select first %1 * from \"tContact\" order by \"fName\", \"fObject\"").arg(rows);
    const QString n = QString(name).replace(u'\'', QStringLiteral("''"));
    return QStringLiteral("select first %1 * from \"tContact\" where \"fName\" >= '%2' and (\"fName\" > '%2' or \"fObject\" >= '%3') "
                          "order by \"fName\", \"fObject\"")
        .arg(rows)
        .arg(n, key);
}

QString currentContact(TdtmWork &w) { return w.qryContact.fieldByName(QStringLiteral("fObject"))->asString().trimmed(); }

struct Run {
    Figure first, end, moves, go, duplicate;
    double bareDuplicate = -1;   // the two inserts and the commit alone, in this process
    int firstRows = 0, syncs = 0, goRow = -1;
    double movesKeys = 0;
    double paint = -1;   // the window painted again with nothing changed: a part of each figure, in no anchor
};

// The lists the page re-read: the contacts fetched as far as they were, the
// current contact's offices, people and events.
QString pageStatements(TdtmWork &w) {
    return QStringLiteral("set rowcount %1;\n").arg(w.qryContact.recordCount()) + BenchWork::statementWithValues(w.qryContact.selectStatement()) +
           QStringLiteral("set rowcount 0;\n") + BenchWork::statementWithValues(w.qryOffice.selectStatement()) +
           BenchWork::statementWithValues(w.qryPeople.selectStatement()) + BenchWork::statementWithValues(w.qryEvent.selectStatement());
}

// Waits for the details to follow the contact (the data module's timer) and
// returns the time the re-read took, -1 when none came.
double waitForSync(TdtmWork &w, int &syncs) {
    QElapsedTimer t;
    bool started = false, done = false;
    const auto a = QObject::connect(&w.qryOffice, &FbDataSet::aboutToReset, [&] {
        if (!started) t.start();
        started = true;
    });
    const auto b = QObject::connect(&w.timContactSync, &QTimer::timeout, [&] {
        ++syncs;
        done = true;
    });
    QTest::qWaitFor([&] { return done; }, 5000);
    const double took = started ? ms(t) : 0;
    QCoreApplication::processEvents();
    QObject::disconnect(a);
    QObject::disconnect(b);
    return done ? took : -1;
}

QString runOnce(const QString &folder, const QString &db, int contacts, Run &r) {
    BenchWork::Modules modules;
    if (const QString error = modules.start(folder, db); !error.isEmpty()) return error;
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
    window->pgcMain->setCurrentWidget(window->shtContact);
    window->show();
    QTest::qWait(150);
    auto *page = qobject_cast<TfmeContact *>(window->fmeContact);
    int syncs = 0;

    // The first screen: the page opens its lists and paints.
    for (FbDataSet *ds : {static_cast<FbDataSet *>(&w.qryContact), &w.qryOffice, &w.qryPeople, &w.qryEvent}) ds->close();
    QElapsedTimer t;
    t.start();
    page->OpenData();
    window->grab();
    r.first.ours = ms(t);
    r.firstRows = w.qryContact.recordCount();
    r.first.script = pageStatements(w);
    waitForSync(w, syncs);
    r.first.hand = byHandMs(QStringList{contactsByHand(r.firstRows, false)} + detailsByHand(currentContact(w)));
    t.restart();
    window->grab();
    r.paint = ms(t);

    // Ten quick moves down: the contact's details follow each, the lists once.
    page->grdContact->setFocus();
    t.restart();
    for (int i = 0; i < 10; ++i) QTest::keyClick(page->grdContact, Qt::Key_Down);
    window->grab();
    r.movesKeys = ms(t);
    syncs = 0;
    const double moveSync = waitForSync(w, syncs);
    r.syncs = syncs;
    if (moveSync < 0) return QStringLiteral("the details did not follow the moves");
    r.moves.ours = r.movesKeys + moveSync;
    r.moves.script = BenchWork::statementWithValues(w.qryOffice.selectStatement()) + BenchWork::statementWithValues(w.qryPeople.selectStatement()) +
                     BenchWork::statementWithValues(w.qryEvent.selectStatement());
    r.moves.hand = byHandMs(detailsByHand(currentContact(w)));

    // Ctrl+End: every contact fetched, the last one's details read.
    t.restart();
    QTest::keyClick(page->grdContact, Qt::Key_End, Qt::ControlModifier);
    window->grab();
    const double endKeys = ms(t);
    const double endSync = waitForSync(w, syncs);
    if (!w.qryContact.allFetched() || w.qryContact.recNo() != w.qryContact.recordCount() - 1) return QStringLiteral("Ctrl+End missed the last row");
    r.end.ours = endKeys + qMax(0.0, endSync);
    r.end.script = pageStatements(w);
    r.end.hand = byHandMs(QStringList{contactsByHand(r.firstRows, true)} + detailsByHand(currentContact(w)));
    const QString goId =
        w.qryContact.rowValue(contacts * 9 / 10 - 1, w.qryContact.fieldByName(QStringLiteral("fObject"))->index()).toString().trimmed();

    // Going to the contact at row 9/10 from a list freshly opened.
    {
        page->OpenData();
        waitForSync(w, syncs);
        t.restart();
        window->GoToObject(goId);
        window->grab();
        const double goKeys = ms(t);
        const double goSync = waitForSync(w, syncs);
        r.goRow = w.qryContact.recNo();
        if (w.qryContact.fieldByName(QStringLiteral("fObject"))->asString().trimmed() != goId) return QStringLiteral("the go-to missed its contact");
        r.go.ours = goKeys + qMax(0.0, goSync);
        r.go.script = QStringLiteral("select \"fTable\" from \"tObject\" where \"UID\" = '%1';\n").arg(goId) + pageStatements(w);
        r.go.hand = byHandMs(QStringList{QStringLiteral("select * from \"tContact\" where \"fObject\" = '%1'").arg(goId),
                                         contactsByHand(r.firstRows, false, w.qryContact.fieldByName(QStringLiteral("fName"))->asString(), goId)} +
                             detailsByHand(goId));
    }

    // "Дублировать" on the projects page: until the copy's editor is up.
    window->pgcMain->setCurrentWidget(window->shtProject);
    QCoreApplication::processEvents();
    auto *projects = qobject_cast<TfmeProject *>(window->fmeProject);
    if (!w.qryProject.locate(QStringLiteral("fObject"), Variant(QStringLiteral("BENCHJ000001")))) return QStringLiteral("no bench project");
    double editorUp = -1;
    TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
        editorUp = ms(t);
        d.btnCancel->click();
    };
    t.restart();
    projects->mitProjectDuplicate->trigger();
    TfrmDataDlg::ModalHook = nullptr;
    if (editorUp < 0) return QStringLiteral("the copy's editor did not open");
    r.duplicate.ours = editorUp;
    // The same insert … select with another new project, committed as ours
    // is (the commit costs as much as the insert), then taken away unseen.
    FbStatement &q = w.qryWrite;
    if (!q.hasParam(QStringLiteral("aNew"))) return QStringLiteral("the copy's statement is gone");
    q.setParam(QStringLiteral("aNew"), Variant(QStringLiteral("ISQLJ0000001")));
    r.duplicate.script = QStringLiteral(
                                        "insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                        "select 'ISQLJ0000001', \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\" from \"tProject\" "
                                        "where \"fObject\" = 'BENCHJ000001';\n") +
                         BenchWork::statementWithValues(q) +
                         QStringLiteral("commit;\nset stats off;\n"
                                        "delete from \"tStage\" where \"fProject\" = 'ISQLJ0000001';\n"
                                        "delete from \"tProject\" where \"fObject\" = 'ISQLJ0000001';\ncommit;\n");

    // The same two inserts and the commit by bare statements on the page's
    // connection, at the same moment of the machine's load.
    {
        const QStringList statements = r.duplicate.script.split(QStringLiteral(";\n"));
        FbTransaction tr(&dtmMain->dtbMain, {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"), QStringLiteral("read_committed")});
        t.restart();
        tr.start();
        for (int i = 0; i < 2; ++i) {
            FbStatement st(&dtmMain->dtbMain, &tr);
            st.setParamCheck(false);
            st.setSql(statements.at(i));
            st.execute();
            st.close();
        }
        tr.commit();
        r.bareDuplicate = ms(t);
        r.duplicate.hand = r.bareDuplicate;
        FbTransaction clean(&dtmMain->dtbMain, {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"), QStringLiteral("read_committed")});
        clean.start();
        for (const char *sql : {"delete from \"tStage\" where \"fProject\" = 'ISQLJ0000001'", "delete from \"tProject\" where \"fObject\" = 'ISQLJ0000001'"}) {
            FbStatement st(&dtmMain->dtbMain, &clean);
            st.setSql(QLatin1String(sql));
            st.execute();
            st.close();
        }
        clean.commit();
    }
    return QString();
}

void print(const QString &what, const Figure &f, double isql, const char *goal) {
    std::printf("%s ours %8.1f ms   by hand %8.1f ms   ratio %5.2f   goal %s   (isql-fb, our statements %8.1f ms, ratio %5.2f)\n",
                qPrintable(what.leftJustified(36)), f.ours, f.hand, f.hand > 0 ? f.ours / f.hand : 0.0, goal, isql, isql > 0 ? f.ours / isql : 0.0);
}

} // namespace

int main(int argc, char **argv) {
    BenchWork::offscreenUnlessTold();
    QApplication app(argc, argv);
    BenchWork::messagesToStderr();
    AppServices::hooks().confirm = [](const QString &, const QString &) { return true; };
    const int contacts = BenchWork::sizeFromEnv("VR_BENCH_CONTACTS", 100000);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    QString error = BenchWork::createStartedDatabase(dir.path(), db);
    QElapsedTimer fill;
    fill.start();
    if (error.isEmpty()) fillDatabase(db, contacts);
    std::fprintf(stderr, "filled %d contacts, %d offices, %d people, %d stages through the procedures in %.1f s\n", contacts, contacts,
                 2 * contacts, Stages, fill.nsecsElapsed() / 1e9);

    Run best;
    for (int i = 0; i < 3 && error.isEmpty(); ++i) {
        Run r;
        error = runOnce(dir.path(), db, contacts, r);
        if (i == 0) {
            best = r;
            continue;
        }
        auto keep = [](Figure &b, const Figure &n) {
            const double hand = b.hand;
            if (n.ours >= 0 && (b.ours < 0 || n.ours < b.ours)) b = n;
            b.hand = hand;
            BenchWork::keepBest(b.hand, n.hand);
        };
        keep(best.first, r.first);
        keep(best.end, r.end);
        keep(best.moves, r.moves);
        keep(best.go, r.go);
        keep(best.duplicate, r.duplicate);
        BenchWork::keepBest(best.bareDuplicate, r.bareDuplicate);
        BenchWork::keepBest(best.paint, r.paint);
        best.syncs = std::max(best.syncs, r.syncs);
        if (r.goRow >= 0) best.goRow = r.goRow;
        best.firstRows = r.firstRows;
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (qEnvironmentVariableIsSet("VR_BENCH_SHOW_SQL"))
        for (const Figure *f : {&best.first, &best.moves, &best.end, &best.go, &best.duplicate}) std::fprintf(stderr, "%s\n", qPrintable(f->script));
    const QString file = dir.filePath(QStringLiteral("same.sql"));
    const double first = BenchWork::isqlStatementMs(file, best.first.script, db);
    const double moves = BenchWork::isqlStatementMs(file, best.moves.script, db);
    const double end = BenchWork::isqlStatementMs(file, best.end.script, db);
    const double go = BenchWork::isqlStatementMs(file, best.go.script, db);
    const double duplicate = BenchWork::isqlStatementMs(file, best.duplicate.script, db);
    std::printf("contacts page, %d contacts, %d offices, %d people; by hand: the statements a person would write for the same rows, in this "
                "process; isql-fb: its own times for our statements\n",
                contacts, contacts, 2 * contacts);
    char goal[64];
    std::snprintf(goal, sizeof goal, "< 100 ms and <= 1.5 (%d rows)", best.firstRows);
    print(QStringLiteral("first screen"), best.first, first, goal);
    std::snprintf(goal, sizeof goal, "- (lists re-read %d time(s))", best.syncs);
    print(QStringLiteral("ten quick moves"), best.moves, moves, goal);
    print(QStringLiteral("Ctrl+End"), best.end, end, "<= 1.5");
    std::snprintf(goal, sizeof goal, "<= 1.5 (row %d)", best.goRow + 1);
    print(QStringLiteral("go to a contact"), best.go, go, goal);
    std::printf("%s %8.1f ms (a part of each figure above, in no anchor)\n", qPrintable(QStringLiteral("the window painted alone").leftJustified(36)),
                best.paint);
    std::snprintf(goal, sizeof goal, "<= 1.5 (%d stages)", Stages);
    print(QStringLiteral("\"Дублировать\" until the editor is up"), best.duplicate, duplicate, goal);
    std::printf("%s ours %8.1f ms   bare     %8.1f ms   ratio %5.2f   (the same inserts and commit by bare statements in this process)\n",
                qPrintable(QStringLiteral("\"Дублировать\", against bare statements").leftJustified(36)), best.duplicate.ours, best.bareDuplicate,
                best.bareDuplicate > 0 ? best.duplicate.ours / best.bareDuplicate : 0.0);
    return 0;
}
