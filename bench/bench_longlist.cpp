// The contacts page of the main window on long lists: the first screen,
// Ctrl+End, Ctrl+Home, GoToObject to the last, the middle and the 9/10th
// contact, type-ahead to a name from the top, the same far moves again at
// once after the lists reopen (while the count walk has yet to end: they
// read by the index and place the rows by an estimate, which the count
// puts right; the contact must then stand at its own row), and the exit;
// beside the
// least the server must do for each, by a bare FbStatement in the same
// process at the same moment: the first 64 rows of the list, the last 64 by
// the reverse select, the row by its key (through the key's own index) with
// the 64 after it, the first row
// of the name, closing the last connection after the same count; each the
// better of the list's statement as written and read along its index. The count walk the list makes while
// idle is printed beside a bare count of the same rows; the process's
// memory after all of it beside the goal.
//   bench_longlist                        10,000 and 100,000 contacts
//   VR_BENCH_MILLION=1 bench_longlist     and 1,000,000 (the database takes
//                                         minutes to make the first time)
//   VR_BENCH_CONTACTS=N bench_longlist    N contacts only
//   VR_BENCH_SHOT=file.png ...            the window after Ctrl+End
// The databases are made once by an execute block and kept in the system's
// temporary folder ("vr-bench-longlist-<contacts>-<templates>.gdb"). The
// figures are the best of 3 rounds (1 round on a million contacts).
#include "AppServices.h"
#include "BenchWork.h"
#include "DataSetModel.h"
#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfmeContact.h"
#include "UfrmMain.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QHeaderView>
#include <QScopeGuard>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <functional>

namespace {

double ms(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }

// The templates the databases are made from, as a short name part.
QString templatesTag() {
    QCryptographicHash h(QCryptographicHash::Md5);
    QDirIterator it(BenchWork::BinFolder() + QStringLiteral("/templates"), QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext()) files << it.next();
    files.sort();
    for (const QString &f : std::as_const(files)) {
        QFile file(f);
        if (file.open(QIODevice::ReadOnly)) h.addData(file.readAll());
    }
    return QString::fromLatin1(h.result().toHex().left(8));
}

// A database of that many contacts in the administrator's group, each with
// its object row, made once.
QString database(int contacts, QString &error) {
    const QString path = QDir::temp().filePath(QStringLiteral("vr-bench-longlist-%1-%2.gdb").arg(contacts).arg(templatesTag()));
    if (QFileInfo::exists(path)) return path;
    QTemporaryDir dir;
    const QString made = dir.filePath(QStringLiteral("vr.gdb"));
    error = BenchWork::createStartedDatabase(dir.path(), made);
    if (!error.isEmpty()) return QString();
    QElapsedTimer t;
    t.start();
    try {
        BenchWork::execute(made, {QStringLiteral(
                                      "execute block as\n"
                                      "  declare i integer = 0; declare g char(12); declare c char(12);\n"
                                      "begin\n"
                                      "  select first 1 \"fGroup\" from \"tUser\" where \"fObject\" not starting with '-' into :g;\n"
                                      "  while (i < %1) do begin\n"
                                      "    c = 'BENCHC' || lpad(:i, 6, '0');\n"
                                      "    insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:c, 1, current_timestamp, 'Contact', 1);\n"
                                      "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\", \"fPhone\", \"fAddress\") values (:c, :g,\n"
                                      "      decode(mod(:i, 4), 0, 'ООО Ромашка ', 1, 'Торговый дом Лютик ', 2, 'ИП Васильев ', 'Завод Стройдеталь ') || lpad(:i, 7, '0'),\n"
                                      "      '-3', '+7 495 ' || lpad(:i, 7, '0'), 'Москва, ул. Тверская, ' || mod(:i, 200));\n"
                                      "    i = i + 1; end\n"
                                      "end")
                                      .arg(contacts)});
    } catch (const Exception &e) {
        error = e.message();
        return QString();
    }
    std::fprintf(stderr, "made %d contacts by one execute block in %.1f s, kept as %s\n", contacts, t.nsecsElapsed() / 1e9, qPrintable(path));
    if (!QFile::copy(made, path)) {
        error = QStringLiteral("cannot keep ") + path;
        return QString();
    }
    return path;
}

long memoryKb(const char *what) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(what)) return line.mid(qstrlen(what)).trimmed().split(' ').value(0).toLong();
    return -1;
}

// The least the server does, on the list's own statement text.
struct Anchor {
    FbDatabase *db;
    FbDataSet *ds;
    QString base;   // the select without its ORDER BY
    // A plain grid of the list's size and columns: the rows read are put
    // in it and painted once, the least that shows them.
    QTableView *grid = nullptr;
    QStandardItemModel *model = nullptr;

    void shapeLike(QTableView *like) {
        model = new QStandardItemModel(0, like->model()->columnCount());
        grid = new QTableView;
        grid->setAttribute(Qt::WA_DontShowOnScreen);
        grid->setModel(model);
        grid->resize(like->size());
        grid->verticalHeader()->setDefaultSectionSize(like->verticalHeader()->defaultSectionSize());
        for (int c = 0; c < model->columnCount(); ++c) {
            model->setHeaderData(c, Qt::Horizontal, like->model()->headerData(c, Qt::Horizontal));
            grid->setColumnWidth(c, like->columnWidth(c));
        }
        grid->show();
    }

    // All rows of the statement read; its time: the better of the text as
    // written and the same read along the order's index (the server's own
    // plan for the list's WHERE clause may read a whole key range first).
    double run(const QString &sql, const QVector<Variant> &values = {}, bool paint = true) {
        const double plain = runOnce(sql, values, paint);
        const int order = static_cast<int>(sql.lastIndexOf(QLatin1String("\norder by ")));
        if (order < 0) return plain;
        const bool reverse = sql.mid(order).contains(QLatin1String(" desc"));
        const QString plan = QStringLiteral("\nplan join (c ORDER %1, ob INDEX (PK_OBJECT), g INDEX (PK_GROUP), u INDEX (PK_USER), pKind INDEX (PK_REFSTR))")
                                 .arg(reverse ? QStringLiteral("I_CONTACT_N_O_02") : QStringLiteral("I_CONTACT_N_O_01"));
        double planned = -1;
        try {
            planned = runOnce(sql.left(order) + plan + sql.mid(order), values, paint);
        } catch (const Exception &) {
        }
        return planned >= 0 && planned < plain ? planned : plain;
    }
    double runOnce(const QString &sql, const QVector<Variant> &values, bool paint) {
        FbTransaction t(db, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("rec_version"), QStringLiteral("read_committed")});
        QElapsedTimer e;
        e.start();
        t.start();
        FbStatement st(db, &t);
        st.setSql(sql);
        for (const QString &m : ds->selectStatement().macroNames()) st.setMacro(m, ds->macro(m));
        for (const QString &p : st.paramNames()) {
            if (p.startsWith(QLatin1String("aBench"))) st.setParam(p, values.value(p.mid(6).toInt()));
            else st.setParam(p, ds->hasParam(p) ? ds->param(p) : Variant::null());
        }
        int rows = 0;
        QVector<QStringList> read;
        for (st.execute(); !st.eof(); st.next()) {
            QStringList row;
            for (int i = 0; i < st.fieldCount(); ++i) {
                rows += st.value(i).isNull() ? 0 : 1;
                if (paint) row << st.value(i).toString();
            }
            if (paint) read << row;
        }
        st.close();
        t.commit();
        if (paint && grid) {
            model->setRowCount(0);
            model->setRowCount(static_cast<int>(read.size()));
            for (int r = 0; r < read.size(); ++r)
                for (int c = 0; c < model->columnCount(); ++c) model->setItem(r, c, new QStandardItem(read[r].value(c)));
            grid->grab();
        }
        return rows >= 0 ? ms(e) : -1;
    }
    QString where(const QString &cond) const { return base + QStringLiteral(" and (") + cond + u')'; }
    // The row by its key: no order, so the server reads it through the key's
    // own index.
    double keyRow(const QString &id) { return runOnce(where(QStringLiteral("c.\"fObject\" = :\"aBench0\"")), {Variant(id)}, false); }
    // GoToObject's least: the row by its key, then the 64 from it in the
    // list's order.
    double goTo(const QString &id, const Variant &keyName) {
        return keyRow(id) + run(where(QStringLiteral("c.\"fName\" >= :\"aBench0\" and (c.\"fName\" > :\"aBench0\" or c.\"fObject\" > :\"aBench1\")")) + order(false, 64),
                                {keyName, Variant(id)});
    }
    static QString order(bool reverse, int rows) {
        return reverse ? QStringLiteral("\norder by c.\"fName\" desc, c.\"fObject\" desc rows 1 to %1").arg(rows)
                       : QStringLiteral("\norder by c.\"fName\", c.\"fObject\" rows 1 to %1").arg(rows);
    }
};

struct Figure {
    const char *what;
    const char *goal;
    double ours = -1, anchor = -1;
    int target = 100;   // ms
};

void keep(Figure &f, double ours, double anchor) {
    if (ours >= 0 && (f.ours < 0 || ours < f.ours)) f.ours = ours;
    BenchWork::keepBest(f.anchor, anchor);
}

void typeText(QWidget *w, const QString &text) {
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

int runOne(int contacts) {
    QString error;
    const QString db = database(contacts, error);
    if (db.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir dir;
    qputenv("VR_KEY_FILE", dir.filePath(QStringLiteral("key")).toLocal8Bit());
    BenchWork::Modules modules;
    if (const QString e = modules.start(dir.path(), db); !e.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(e));
        return 1;
    }
    TdtmWork &w = *dtmWork;
    auto *window = new TfrmMain;
    window->FormCreate();
    window->timTime.stop();
    window->resize(1000, 700);
    window->pgcMain->setCurrentWidget(window->shtContact);
    window->show();
    QTest::qWait(100);
    auto *page = qobject_cast<TfmeContact *>(window->fmeContact);
    FbDataSet &ds = w.qryContact;
    Anchor a{&dtmMain->dtbMain, &ds, FbDataSet::withoutOrderBy(ds.selectSql())};
    a.shapeLike(page->grdContact);
    const int name = ds.fieldByName(QStringLiteral("fName"))->index();
    const int object = ds.fieldByName(QStringLiteral("fObject"))->index();

    Figure first{"first screen", "< 100 ms, <= 2x"}, walk{"count walk while idle (not waited for)", "-", -1, -1, -1},
        end{"Ctrl+End", "< 100 ms, <= 2x"}, home{"Ctrl+Home", "< 100 ms, <= 2x"}, goLast{"GoToObject, the last contact", "< 100 ms, <= 2x"},
        goMiddle{"GoToObject, the middle contact", "< 100 ms, <= 2x"}, goNine{"GoToObject, the contact at 9/10", "< 100 ms, <= 2x"},
        type{"type-ahead \"То\" from the top", "< 100 ms, <= 2x"}, exit{"exit (the window's close)", "< 500 ms", -1, -1, 500},
        paint{"the window painted alone (in each above)", "-", -1, -1, -1}, nowEnd{"Ctrl+End at once after opening", "< 100 ms, <= 2x"},
        nowHome{"Ctrl+Home after it, at once", "< 100 ms, <= 2x"}, nowGo{"GoToObject, the 9/10th, at once", "< 100 ms, <= 2x"};
    int duringEnd = 0, duringHome = 0, duringGo = 0;
    // The rows the moves at once stood at before the count put them right.
    int guessedEnd = -1, guessedGo = -1;
    QString lastId, middleId, nineId;
    // A million rows are walked once (minutes on a busy machine): one round.
    const int rounds = contacts >= 1000000 ? 1 : 3;
    for (int round = 0; round < rounds; ++round) {
        // The first screen: the page opens its lists and paints.
        for (FbDataSet *d : {static_cast<FbDataSet *>(&w.qryContact), &w.qryOffice, &w.qryPeople, &w.qryEvent}) d->close();
        QElapsedTimer t;
        t.start();
        page->OpenData();
        window->grab();
        const double firstMs = ms(t);
        keep(first, firstMs, a.run(a.base + Anchor::order(false, 64)));
        t.restart();
        QTest::qWaitFor([&] { return ds.rowsCounted(); }, 600000);
        const double walkMs = ms(t);
        keep(walk, walkMs, a.run(QStringLiteral("select count(*) ") + a.base.mid(a.base.indexOf(QLatin1String("\nfrom"))), {}, false));
        QTest::qWait(150);   // the details follow

        page->grdContact->setFocus();
        t.restart();
        QTest::keyClick(page->grdContact, Qt::Key_End, Qt::ControlModifier);
        window->grab();
        const double endMs = ms(t);
        keep(end, endMs, a.run(a.base + Anchor::order(true, 64)));
        if (ds.recNo() != contacts - 1) {
            std::fprintf(stderr, "Ctrl+End missed the last row: %d\n", ds.recNo());
            return 1;
        }
        if (qEnvironmentVariableIsSet("VR_BENCH_SHOT")) window->grab().save(qEnvironmentVariable("VR_BENCH_SHOT"));
        lastId = ds.fieldByName(QStringLiteral("fObject"))->asString();
        middleId = ds.rowValue(contacts / 2, object).toString();
        nineId = ds.rowValue(contacts * 9 / 10, object).toString();
        QTest::qWait(150);
        t.restart();
        QTest::keyClick(page->grdContact, Qt::Key_Home, Qt::ControlModifier);
        window->grab();
        const double homeMs = ms(t);
        keep(home, homeMs, a.run(a.base + Anchor::order(false, 64)));
        QTest::qWait(150);

        for (auto [f, id] : {std::pair<Figure *, QString *>{&goLast, &lastId}, {&goMiddle, &middleId}, {&goNine, &nineId}}) {
            QTest::keyClick(page->grdContact, Qt::Key_Home, Qt::ControlModifier);
            QTest::qWait(150);
            t.restart();
            window->GoToObject(id->trimmed());
            window->grab();
            const double ours = ms(t);
            if (ds.fieldByName(QStringLiteral("fObject"))->asString() != *id) {
                std::fprintf(stderr, "GoToObject missed %s\n", qPrintable(*id));
                return 1;
            }
            const Variant keyName = ds.fieldByName(QStringLiteral("fName"))->value();
            const double anchor = a.goTo(id->trimmed(), keyName);
            keep(*f, ours, anchor);
            QTest::qWait(150);
        }

        // The window painted again with nothing changed: a part of each
        // figure above, beside no work at all.
        t.restart();
        window->grab();
        keep(paint, ms(t), 0);

        QTest::keyClick(page->grdContact, Qt::Key_Home, Qt::ControlModifier);
        page->grdContact->setCurrentIndex(page->grdContact->model()->index(0, name));
        QTest::qWait(150);
        t.restart();
        typeText(page->grdContact, QStringLiteral("То"));
        window->grab();
        const double typeMs = ms(t);
        keep(type, typeMs, a.run(a.where(QStringLiteral("c.\"fName\" starting with 'То'")) + Anchor::order(false, 64)));
        if (!ds.fieldByName(QStringLiteral("fName"))->asString().startsWith(QStringLiteral("Торговый"))) {
            std::fprintf(stderr, "type-ahead missed the name\n");
            return 1;
        }
        QTest::keyClick(page->grdContact, Qt::Key_Escape);
        QTest::qWait(150);

        // The far moves again at once after the lists open, while the count
        // walk is still to run: Ctrl+End, Ctrl+Home, GoToObject to the 9/10th.
        for (FbDataSet *d : {static_cast<FbDataSet *>(&w.qryContact), &w.qryOffice, &w.qryPeople, &w.qryEvent}) d->close();
        page->OpenData();
        window->grab();
        page->grdContact->setFocus();
        const auto atOnce = [&](Figure &f, int &during, const std::function<void()> &move, const QString &id, const std::function<double()> &anchor) {
            if (!ds.rowsCounted()) ++during;
            QElapsedTimer m;
            m.start();
            move();
            window->grab();
            const double ours = ms(m);
            if (ds.fieldByName(QStringLiteral("fObject"))->asString() != id) {
                std::fprintf(stderr, "%s missed %s\n", f.what, qPrintable(id));
                return false;
            }
            keep(f, ours, anchor());
            return true;
        };
        const QString firstId = ds.fieldByName(QStringLiteral("fObject"))->asString();
        if (!atOnce(
                nowEnd, duringEnd,
                [&] {
                    QTest::keyClick(page->grdContact, Qt::Key_End, Qt::ControlModifier);
                    guessedEnd = ds.recNo();
                },
                lastId, [&] { return a.run(a.base + Anchor::order(true, 64)); }) ||
            !atOnce(
                nowHome, duringHome, [&] { QTest::keyClick(page->grdContact, Qt::Key_Home, Qt::ControlModifier); }, firstId,
                [&] { return a.run(a.base + Anchor::order(false, 64)); }) ||
            !atOnce(
                nowGo, duringGo,
                [&] {
                    window->GoToObject(nineId.trimmed());
                    guessedGo = ds.recNo();
                },
                nineId,
                [&] { return a.goTo(nineId.trimmed(), ds.fieldByName(QStringLiteral("fName"))->value()); }))
            return 1;
        QTest::qWaitFor([&] { return ds.rowsCounted(); }, 600000);
        // Counted: the contact moved to at once stays current, at its own row.
        if (ds.fieldByName(QStringLiteral("fObject"))->asString() != nineId || ds.recNo() != contacts * 9 / 10) {
            std::fprintf(stderr, "after the count the current row is %d, not %d\n", ds.recNo(), contacts * 9 / 10);
            return 1;
        }
        QTest::qWait(150);
    }
    const long rssKb = memoryKb("VmRSS:"), peakKb = memoryKb("VmHWM:");
    const int held = ds.heldRowCount();

    // The exit: the window's close, the database connection closed with it;
    // beside closing a bare connection, the last one to the database, after
    // the same count of the list.
    const qint64 readBefore = ds.rowsRead();
    QElapsedTimer t;
    t.start();
    window->FormDestroy();
    const double exitMs = ms(t);
    FbDatabase bare;
    bare.setDatabaseName(db);
    bare.open();
    a.db = &bare;
    a.run(QStringLiteral("select count(*) ") + a.base.mid(a.base.indexOf(QLatin1String("\nfrom"))), {}, false);
    t.restart();
    bare.close();
    keep(exit, exitMs, ms(t));
    const qint64 readAtExit = ds.rowsRead() - readBefore;
    delete window;

    for (const Figure *f : {&first, &walk, &end, &home, &goLast, &goMiddle, &goNine, &type, &exit, &paint, &nowEnd, &nowHome, &nowGo})
        std::printf("%-40s %9d contacts  ours %9.1f ms  anchor %8.1f ms  ratio %6.2f  goal %s\n", f->what, contacts, f->ours, f->anchor,
                    f->anchor > 0 ? f->ours / f->anchor : 0.0, f->goal);
    std::printf("%-40s %9d contacts  Ctrl+End %d, Ctrl+Home %d, GoToObject %d of %d rounds\n", "moves at once begun during the count", contacts, duringEnd,
                duringHome, duringGo, rounds);
    std::printf("%-40s %9d contacts  Ctrl+End at row %d of %d, GoToObject at row %d of %d (last round)\n", "rows at once, before the count", contacts,
                guessedEnd, contacts - 1, guessedGo, contacts * 9 / 10);
    std::printf("%-40s %9d contacts  rows held %d, rows read at exit %lld\n", "rows held after all", contacts, held, static_cast<long long>(readAtExit));
    std::printf("%-40s %9d contacts  now %6.1f MB  peak %6.1f MB  goal < 150 MB\n", "memory of the process after all", contacts, rssKb / 1024.0,
                peakKb / 1024.0);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    BenchWork::offscreenUnlessTold();
    QApplication app(argc, argv);
    BenchWork::messagesToStderr();
    AppServices::hooks().confirm = [](const QString &, const QString &) { return true; };
    // Each size in a process of its own: its memory is its own.
    if (qEnvironmentVariableIsSet("VR_BENCH_ONE")) return runOne(qEnvironmentVariableIntValue("VR_BENCH_ONE"));
    QList<int> sizes{10000, 100000};
    if (qEnvironmentVariableIsSet("VR_BENCH_MILLION")) sizes << 1000000;
    if (qEnvironmentVariableIsSet("VR_BENCH_CONTACTS")) sizes = {qEnvironmentVariableIntValue("VR_BENCH_CONTACTS")};
    int rc = 0;
    for (int n : sizes) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VR_BENCH_ONE"), QString::number(n));
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QCoreApplication::applicationFilePath(), {});
        p.waitForFinished(-1);
        if (p.exitCode() != 0) rc = 1;
    }
    return rc;
}
