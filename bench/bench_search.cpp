// Search on 100 000 contacts whose words are in the word index (filled once by
// the index's own procedures, so they are the words the analyser gives):
//  - the word bar: a word held by 1 000 contacts typed and Enter, the lists'
//    first screen, then every row fetched; the same for a word only people
//    hold (as many contacts have such a person); beside the bare join from tFTI to
//    the contacts (their key and name, in name order) on the program's own
//    connection: its first 50 rows, and all of them;
//  - "Поиск": a contact condition matching 1 000 contacts, every result fetched;
//    beside the same statement with its values written in, run in-process;
//  - "Добавить анкету" on 10 000 results, beside the two procedure calls per
//    result (event, questionnaire) as two prepared statements in one
//    transaction, in-process, rolled back.
// Everything is the best of 3.
//   bench_search                 100 000 contacts
//   VR_BENCH_CONTACTS=N ...      N contacts (a multiple of 1 000)
//   VR_BENCH_PREPARE=1 ...       only make (and cache) the database
//   VR_BENCH_STEPS=bar ...       only the word bar (a million contacts' other
//                                steps take a quarter of an hour)
// The filled database is kept under /tmp/vr-bench-cache for the next run
// (VR_BENCH_NO_CACHE=1: made afresh, not kept).
#include "AppServices.h"
#include "BenchCache.h"
#include "BenchWork.h"
#include "FbDataSet.h"
#include "FbSql.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UfrmFind.h"
#include "UfrmForm.h"
#include "UfrmMain.h"
#include "UprgWidgetUtils.h"
#include "UqdFIB.h"
#include "ZoneFilter.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {

// A hundred made-up words, one per contact name in turn: each is held by a
// hundredth of the contacts.
const char *const Syllables = "бавегодужезикалумино";
QString nameWord(int n) {
    const QString s = QString::fromUtf8(Syllables);
    return QStringLiteral("ро") + s.mid(2 * (n % 10), 2) + s.mid(2 * (n / 10 % 10), 2) + QStringLiteral("ка");
}
// Ten cities, each in a tenth of the addresses.
const char *const Cities[10] = {"Москва", "Тверь", "Казань", "Самара", "Пермь", "Омск", "Томск", "Тула", "Рязань", "Курск"};

void fillContacts(const QString &db, int contacts) {
    QString words, cities;
    for (int i = 0; i < 100; ++i) words += QStringLiteral("  if (w = %1) then word = '%2';\n").arg(i).arg(nameWord(i));
    for (int i = 0; i < 10; ++i) cities += QStringLiteral("  if (t = %1) then city = '%2';\n").arg(i).arg(QString::fromUtf8(Cities[i]));
    BenchWork::execute(
        db, {QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1"),
             QStringLiteral("insert into \"tForm\" (\"fObject\", \"fName\", \"fVal\") values ('BENCHF000001', 'Опрос', '<form/>')"),
             QStringLiteral("execute block as\n"
                            "  declare i integer = 0; declare w integer; declare t integer; declare id char(12); declare g char(12);\n"
                            "  declare word varchar(20); declare city varchar(20);\n"
                            "begin\n"
                            "  select first 1 \"fGroup\" from \"tUser\" where \"fObject\" not starting with '-' into :g;\n"
                            "  while (i < %1) do begin\n"
                            "    w = mod(i, 100); t = mod(i / 100, 10);\n"
                            "%2%3"
                            "    id = 'BENCHC' || lpad(:i, 6, '0');\n"
                            "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\", \"fPhone\", \"fEMail\", \"fAddress\")\n"
                            "      values (:id, :g, 'Фирма ' || :word || ' ' || :i, '-3', '+7 495 ' || lpad(:i, 7, '0'), 'info' || :i || '@example.com',\n"
                            "              :city || ', ул. Тверская, ' || :i);\n"
                            "    insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values (:id, 0, '2020-01-01', 'Contact', 1);\n"
                            "    if (mod(i, 10) = 0) then begin\n"
                            "      insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fPost\", \"fCity\", \"fSecondName\", \"fFirstName\", \"fLastName\")\n"
                            "        values ('BENCHP' || lpad(:i, 6, '0'), :id, '-3', '-3', '-3', 'Петров', 'Иван', 'л' || :word);\n"
                            "      insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values ('BENCHP' || lpad(:i, 6, '0'), 0, '2020-01-01', 'People', 1);\n"
                            "      insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDone\", \"fType\", \"fType2\", \"fProject\", \"fDesc\")\n"
                            "        values ('BENCHE' || lpad(:i, 6, '0'), :id, :id, dateadd(mod(:i, 60) day to timestamp '2024-02-15 10:00'), mod(:i, 2), '-3', '-3', '-3',\n"
                            "                'звонок по поводу ' || :word);\n"
                            "      insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values ('BENCHE' || lpad(:i, 6, '0'), 0, '2020-01-01', 'Event', 1);\n"
                            "    end\n"
                            "    i = i + 1; end\n"
                            "end")
                 .arg(contacts)
                 .arg(words, cities),
             // The words as the index procedure makes them: every collected text through pFTIWords.
             QStringLiteral("insert into \"tFTI\" (\"fWord\", \"fObject\") select distinct w.\"oWord\", o.\"UID\" from \"tObject\" o "
                            "cross join \"pCollect\"(o.\"UID\") t cross join \"pFTIWords\"(t.\"oText\") w "
                            "where o.\"fTable\" in ('Contact', 'Office', 'People', 'Event') and o.\"UID\" > '000000000000'")});
}

// The previous round's repaints are done before the next is timed (a click
// would run them first).
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

int fetchAllRows(FbDataSet &ds) {
    ds.fetchAll();
    return ds.recordCount();
}

// A statement with its values written in, on the program's connection in a
// read transaction of its own: its first rows rows (every one when negative),
// each column read; the best of 3 after a warm-up.
double statementMs(QString sql, int rows, int &fetched) {
    if (sql.endsWith(QLatin1String(";\n"))) sql.chop(2);
    double best = -1;
    for (int round = 0; round < 4; ++round) {
        QElapsedTimer t;
        t.start();
        FbTransaction tr(&dtmMain->dtbMain, {QStringLiteral("read")});
        tr.start();
        FbStatement st(&dtmMain->dtbMain, &tr);
        st.setParamCheck(false);
        st.setSql(sql);
        st.execute();
        int n = 0;
        for (; !st.eof() && (rows < 0 || n < rows); ++n) {
            for (int c = 0; c < st.fieldCount(); ++c) st.value(c);
            st.next();
        }
        st.close();
        tr.commit();
        fetched = n;
        if (round > 0) BenchWork::keepBest(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// Each owner's event and its questionnaire through two prepared calls in one
// transaction, rolled back; the best of 3.
double addFormAnchorMs(const QStringList &owners) {
    const Variant today(static_cast<double>(QDate(1899, 12, 30).daysTo(QDate::currentDate())));
    double best = -1;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        FbTransaction tr(&dtmMain->dtbMain);
        tr.start();
        FbStatement event(&dtmMain->dtbMain, &tr), form(&dtmMain->dtbMain, &tr);
        event.setSql(QStringLiteral("execute procedure \"pEventInsert\"(:e, null, :o, :d, null, '-3', '-3', '-3', null, 0, null, null, 0)"));
        form.setSql(QStringLiteral("execute procedure \"pFormDatInsert\"(:f, :e, 'BENCHF000001', 0, :d)"));
        event.prepare();
        form.prepare();
        for (int r = 0; r < owners.size(); ++r) {
            const QString id = QStringLiteral("BQE%1").arg(r, 9, 10, QLatin1Char('0'));
            event.setParam(QStringLiteral("e"), Variant(id));
            event.setParam(QStringLiteral("o"), Variant(owners[r]));
            event.setParam(QStringLiteral("d"), today);
            event.execute();
            form.setParam(QStringLiteral("f"), Variant(QStringLiteral("BQF%1").arg(r, 9, 10, QLatin1Char('0'))));
            form.setParam(QStringLiteral("e"), Variant(id));
            form.setParam(QStringLiteral("d"), today);
            form.execute();
        }
        tr.rollback();
        BenchWork::keepBest(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// The anchor of the word bar: the bare join from tFTI to the contacts in name order.
QString bareJoin(const QString &word) {
    return QStringLiteral("select c.\"fObject\", c.\"fName\" from \"tFTI\" w join \"tContact\" c on c.\"fObject\" = w.\"fObject\" "
                          "where w.\"fWord\" = '%1' order by c.\"fName\"")
        .arg(word.toUpper());
}

struct Figures {
    double barFirst = -1, barAll = -1, find = -1, addForm = -1, addBare = -1, personFirst = -1, personAll = -1;
    int barRows = 0, personRows = 0, findRows = 0, addRows = 0, addedEvents = 0, addedForms = 0;
    double bareFirst = -1, bareAll = -1, findAnchor = -1, addAnchor = -1;
    int bareRows = 0;
    QString barSql, findSql;
    QStringList owners;
};

QString scalarText(const char *sql) {
    IqdVarListPtr row;
    SelectRow(dtmMain->trnWorkRead, QLatin1String(sql), nullptr, row);
    dtmMain->trnWorkRead.commit();
    return row ? row->ValueAt(0).toString() : QString();
}

QString measure(const QString &folder, const QString &db, Figures &f) {
    BenchWork::Modules modules;
    if (const QString error = modules.start(folder, db, QStringLiteral("<view><all><contact>1</contact><fti><show>1</show></fti></all></view>"));
        !error.isEmpty())
        return error;
    auto *window = new TfrmMain;
    const auto destroy = qScopeGuard([window] {
        window->FormDestroy();
        delete window;
    });
    window->FormCreate();
    window->timTime.stop();
    window->resize(1000, 700);
    window->show();
    QCoreApplication::processEvents();
    TdtmWork &w = *dtmWork;

    // The word bar, as the user types the word and presses Enter.
    const auto bar = [&](const QString &word, double &best, double &bestAll, int &rows) {
        for (int round = 0; round < 4; ++round) {   // the first warms up
            window->edtWords->setFocus();
            window->edtWords->setEditText(round % 2 ? word.toUpper() : word);
            settle();
            QElapsedTimer t;
            t.start();
            QTest::keyClick(window->edtWords, Qt::Key_Return);
            const double first = t.nsecsElapsed() / 1e6;
            rows = fetchAllRows(w.qryContact);
            fetchAllRows(w.qryPeople);
            fetchAllRows(w.qryEvent);
            const double all = t.nsecsElapsed() / 1e6;
            if (round == 0) continue;
            BenchWork::keepBest(best, first);
            BenchWork::keepBest(bestAll, all);
        }
    };
    // A word of people alone, held through them by as many contacts as the
    // name word: found through each person's contact.
    bar(QStringLiteral("л") + nameWord(10), f.personFirst, f.personAll, f.personRows);
    const QString word = nameWord(17);
    bar(word, f.barFirst, f.barAll, f.barRows);
    if (w.qryContact.param(QStringLiteral("aWord0")).toString() != word.toUpper()) return QStringLiteral("the bar did not search the word");
    f.barSql = BenchWork::statementWithValues(w.qryContact.selectStatement());
    const bool barOnly = qEnvironmentVariable("VR_BENCH_STEPS") == QLatin1String("bar");
    if (barOnly) f.addRows = -1;

    // "Поиск" with one contact condition.
    if (barOnly) {
        const QString bare = bareJoin(word);
        int fetched = 0;
        f.bareFirst = statementMs(bare, 50, fetched);
        f.bareAll = statementMs(bare, -1, f.bareRows);
        return QString();
    }
    dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
    TfrmFind *find = TfrmFind::OpenSearch();
    const auto closeFind = qScopeGuard([find] { delete find; });
    find->AddCondition(zContact, 0, word, FindZoneField(zContact, QStringLiteral("Name")));
    find->LayoutRows();
    for (int round = 0; round < 4; ++round) {
        settle();
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(find->btnFind, Qt::LeftButton);
        f.findRows = fetchAllRows(find->qryFind);
        if (round > 0) BenchWork::keepBest(f.find, t.nsecsElapsed() / 1e6);
    }
    f.findSql = BenchWork::statementWithValues(find->qryFind.selectStatement());

    // "Добавить анкету" on every contact of one city.
    find->RemoveRow(0);
    find->AddCondition(zContact, 0, QString::fromUtf8(Cities[1]), FindZoneField(zContact, QStringLiteral("Address")));
    find->LayoutRows();
    QTest::mouseClick(find->btnFind, Qt::LeftButton);
    f.addRows = fetchAllRows(find->qryFind);
    TfrmForm::ModalHook = [](TfrmForm &d) { d.btnOK->click(); };
    const auto unhook = qScopeGuard([] { TfrmForm::ModalHook = nullptr; });
    const int eventsBefore = scalarText("select count(*) from \"tEvent\"").toInt();
    const int formsBefore = scalarText("select count(*) from \"tFormDat\"").toInt();
    const QString stamp = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00");
    const int objectColumn = find->qryFind.fieldByName(QStringLiteral("fObject"))->index();
    // Each result's event, then its questionnaire, by two prepared statements
    // in one transaction; rolled back, so each run inserts the same rows afresh.
    auto bareAdd = [&] {
        QElapsedTimer t;
        t.start();
        FbTransaction tr(&dtmMain->dtbMain);
        tr.start();
        FbStatement event(&dtmMain->dtbMain, &tr), form(&dtmMain->dtbMain, &tr);
        event.setSql(QStringLiteral("execute procedure \"pEventInsert\"(:e, null, :o, :d, null, '-3', '-3', '-3', null, 0, null, null, 0)"));
        form.setSql(QStringLiteral("execute procedure \"pFormDatInsert\"(:f, :e, 'BENCHF000001', 0, :d)"));
        event.prepare();
        form.prepare();
        for (int r = 0; r < f.addRows; ++r) {
            const Variant e(QStringLiteral("BQE%1").arg(r, 9, 10, QLatin1Char('0')));
            event.setParam(QStringLiteral("e"), e);
            event.setParam(QStringLiteral("o"), Variant(find->qryFind.rowValue(r, objectColumn).toString().trimmed()));
            event.setParam(QStringLiteral("d"), Variant(stamp));
            event.execute();
            form.setParam(QStringLiteral("f"), Variant(QStringLiteral("BQF%1").arg(r, 9, 10, QLatin1Char('0'))));
            form.setParam(QStringLiteral("e"), e);
            form.setParam(QStringLiteral("d"), Variant(stamp));
            form.execute();
        }
        tr.rollback();
        return t.nsecsElapsed() / 1e6;
    };
    bareAdd();   // warm-up
    for (int round = 0; round < 3; ++round) {
        if (round % 2) BenchWork::keepBest(f.addBare, bareAdd());
        settle();
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(find->btnAddForm, Qt::LeftButton);
        BenchWork::keepBest(f.addForm, t.nsecsElapsed() / 1e6);
        if (round % 2 == 0) BenchWork::keepBest(f.addBare, bareAdd());
    }
    f.addedEvents = scalarText("select count(*) from \"tEvent\"").toInt() - eventsBefore;
    f.addedForms = scalarText("select count(*) from \"tFormDat\"").toInt() - formsBefore;

    for (int r = 0; r < f.addRows; ++r)
        f.owners << find->qryFind.rowValue(r, find->qryFind.fieldByName(QStringLiteral("fObject"))->index()).toString().trimmed();

    // The anchors, on the same connection.
    const QString bare = bareJoin(word);
    int fetched = 0;
    f.bareFirst = statementMs(bare, 50, fetched);
    f.bareAll = statementMs(bare, -1, f.bareRows);
    f.findAnchor = statementMs(f.findSql, -1, fetched);
    f.addAnchor = addFormAnchorMs(f.owners);
    return QString();
}

} // namespace

int main(int argc, char **argv) {
    BenchWork::offscreenUnlessTold();
    QApplication app(argc, argv);
    BenchWork::messagesToStderr();
    SetErrorDisplay([](const QString &message) { std::fprintf(stderr, "%s\n", qPrintable(message)); });
    const int contacts = BenchWork::sizeFromEnv("VR_BENCH_CONTACTS", 100000);
    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    Figures f;
    QElapsedTimer filling;
    filling.start();
    QString error;
    try {
        error = BenchWork::cachedStartedDatabase(dir.path(), QStringLiteral("search-people-%1").arg(contacts), [contacts](const QString &folder, const QString &path) {
            QString e = BenchWork::createStartedDatabase(folder, path);
            if (e.isEmpty()) fillContacts(path, contacts);
            return e;
        });
        const double fillMs = filling.nsecsElapsed() / 1e6;
        if (error.isEmpty() && qEnvironmentVariableIsSet("VR_BENCH_PREPARE")) {
            std::fprintf(stderr, "database of %d contacts ready in %.1f s\n", contacts, fillMs / 1000);
            return 0;
        }
        if (error.isEmpty()) error = measure(dir.path(), db, f);
        if (error.isEmpty())
            std::fprintf(stderr, "database of %d contacts with their words ready in %.1f s\n", contacts, fillMs / 1000);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (qEnvironmentVariableIsSet("VR_BENCH_SHOW_SQL")) std::fprintf(stderr, "%s\n%s\n", qPrintable(f.barSql), qPrintable(f.findSql));
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    const auto label = [](const char *text) { return QString::fromUtf8(text).leftJustified(32).toUtf8(); };
    std::printf("%s %d contacts   first screen %7.1f ms   bare join from tFTI, 50 rows %7.1f ms   ratio %5.2f   goal <= 2 (< 50 ms at 100 000, "
                "< 200 ms at 1 000 000)\n",
                label("word bar search").constData(), contacts, f.barFirst, f.bareFirst, ratio(f.barFirst, f.bareFirst));
    std::printf("%s %d contacts   all %d rows (and the first contact's people and events) %8.1f ms   bare join, all %d rows %8.1f ms   ratio %5.2f\n",
                label("word bar search, every row").constData(), contacts, f.barRows, f.barAll, f.bareRows, f.bareAll, ratio(f.barAll, f.bareAll));
    std::printf("%s %d contacts   %d results   first screen %7.1f ms   every row %8.1f ms   goal < 50 ms at 100 000, < 200 ms at 1 000 000\n",
                label("word bar, a person's word").constData(), contacts, f.personRows, f.personFirst, f.personAll);
    if (f.addRows < 0) {
        std::fflush(stdout);
        return 0;
    }
    std::printf("%s %d contacts   %d results %8.1f ms   the statement in-process %8.1f ms   ratio %5.2f   goal <= 1.2 (< 300 ms at 1 000 000)\n",
                label("\"Поиск\" (one contact condition)").constData(), contacts, f.findRows, f.find, f.findAnchor, ratio(f.find, f.findAnchor));
    std::printf("%s %d results   %8.1f ms   two prepared calls a result, one transaction %8.1f ms   ratio %5.2f   goal <= 1.5   "
                "(added %d events, %d questionnaires in 3 runs)\n",
                label("\"Добавить анкету\"").constData(), f.addRows, f.addForm, f.addAnchor, ratio(f.addForm, f.addAnchor), f.addedEvents, f.addedForms);
    std::fflush(stdout);
    return 0;
}
