// Search on 100 000 contacts whose words are in the word index (filled once by
// the index's own procedures, so they are the words the analyser gives):
//  - the word bar: a word held by 1 000 contacts typed and Enter, the lists'
//    first screen, then every row fetched; the same for a word only people
//    hold (as many contacts have such a person); beside the bare join from tFTI to
//    the contacts (their key and name, in name order) on the program's own
//    connection: its first 50 rows, and all of them, in turns with the bar;
//  - "Поиск": a contact condition matching 1 000 contacts, every result fetched;
//    beside the statement a person would write for the same rows (the
//    contacts' key and name by the same text test, in name order), and the
//    search's own statement with its values written in, all in-process and
//    in turns;
//  - "Добавить анкету" on 10 000 results, beside the two procedure calls per
//    result (event, questionnaire) as two prepared statements in one
//    transaction, in-process, rolled back, in turns with it.
// Everything is the best of 3; each anchor runs beside its figure, before
// the next step writes.
//   bench_search                 100 000 contacts
//   VR_BENCH_CONTACTS=N ...      N contacts (a multiple of 1 000)
//   VR_BENCH_PREPARE=1 ...       only make (and cache) the database
//   VR_BENCH_STEPS=bar ...       only the word bar (a million contacts' other
//                                steps take a quarter of an hour)
//   VR_BENCH_STEPS=find ...      the word bar and "Поиск", not "Добавить анкету"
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
// each column read; one run.
double statementOnceMs(QString sql, int rows, int &fetched) {
    if (sql.endsWith(QLatin1String(";\n"))) sql.chop(2);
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
    return t.nsecsElapsed() / 1e6;
}

// The contacts whose name holds the word, as a person would ask for them:
// their key and name, by the same text test as the search, in name order.
QString findByHand(const QString &word, bool scan = false) {
    return QStringLiteral("select c.\"fObject\", c.\"fName\", 1 \"fKind\" from \"tContact\" c "
                          "where upper(coalesce(c.\"fName\", '') collate pxw_cyrl) containing '%1'%2 order by c.\"fName\"")
        .arg(word.toUpper(), scan ? QStringLiteral(" plan sort (c natural)") : QString());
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
    double bareFirst = -1, bareAll = -1, findAnchor = -1, findHand = -1;
    int bareRows = 0, findHandRows = 0;
    QString barSql, findSql;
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

    // The word bar, as the user types the word and presses Enter; with an
    // anchor, each round runs it too, in turns with the bar, so both see the
    // database as it is then (before "Поиск" and "Добавить анкету" write
    // and roll back their rows).
    const auto bar = [&](const QString &word, double &best, double &bestAll, int &rows, const QString &anchor = QString()) {
        for (int round = 0; round < 4; ++round) {   // the first warms up
            const auto anchors = [&] {
                if (anchor.isEmpty()) return;
                int fetched = 0;
                const double first = statementOnceMs(anchor, 50, fetched), all = statementOnceMs(anchor, -1, f.bareRows);
                if (round == 0) return;
                BenchWork::keepBest(f.bareFirst, first);
                BenchWork::keepBest(f.bareAll, all);
            };
            if (round % 2 == 0) anchors();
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
            if (round % 2 == 1) anchors();
            if (round == 0) continue;
            BenchWork::keepBest(best, first);
            BenchWork::keepBest(bestAll, all);
        }
    };
    // A word of people alone, held through them by as many contacts as the
    // name word: found through each person's contact.
    bar(QStringLiteral("л") + nameWord(10), f.personFirst, f.personAll, f.personRows);
    const QString word = nameWord(17);
    bar(word, f.barFirst, f.barAll, f.barRows, bareJoin(word));
    if (w.qryContact.param(QStringLiteral("aWord0")).toString() != word.toUpper()) return QStringLiteral("the bar did not search the word");
    f.barSql = BenchWork::statementWithValues(w.qryContact.selectStatement());
    const bool barOnly = qEnvironmentVariable("VR_BENCH_STEPS") == QLatin1String("bar");
    if (barOnly) f.addRows = -1;

    if (barOnly) return QString();

    // "Поиск" with one contact condition, in turns with its anchors: the
    // same statement with its values written in, and the statement a person
    // would write for the same rows.
    dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
    TfrmFind *find = TfrmFind::OpenSearch();
    const auto closeFind = qScopeGuard([find] { delete find; });
    find->AddCondition(zContact, 0, word, FindZoneField(zContact, QStringLiteral("Name")));
    find->LayoutRows();
    const QString handSql = findByHand(word), handScanSql = findByHand(word, true);
    for (int round = 0; round < 4; ++round) {
        for (int k = 0; k < 3; ++k) {
            int fetched = 0;
            switch ((round + k) % 3) {
            case 0: {
                settle();
                QElapsedTimer t;
                t.start();
                QTest::mouseClick(find->btnFind, Qt::LeftButton);
                f.findRows = fetchAllRows(find->qryFind);
                if (round > 0) BenchWork::keepBest(f.find, t.nsecsElapsed() / 1e6);
                f.findSql = BenchWork::statementWithValues(find->qryFind.selectStatement());
                break;
            }
            case 1:
                if (!f.findSql.isEmpty()) {
                    const double ms = statementOnceMs(f.findSql, -1, fetched);
                    if (round > 0) BenchWork::keepBest(f.findAnchor, ms);
                }
                break;
            default: {
                // The better of the text as written (the server reads along
                // the name index for its order) and a scan sorted after.
                const double ms = std::min(statementOnceMs(handSql, -1, f.findHandRows), statementOnceMs(handScanSql, -1, fetched));
                if (round > 0) BenchWork::keepBest(f.findHand, ms);
                break;
            }
            }
        }
    }

    if (qEnvironmentVariable("VR_BENCH_STEPS") == QLatin1String("find")) {
        f.addRows = -2;
        return QString();
    }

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
    if (f.addRows == -1) {
        std::fflush(stdout);
        return 0;
    }
    std::printf("%s %d contacts   %d results %8.1f ms   by hand %8.1f ms (%d rows)   ratio %5.2f   goal <= 1.2 (< 300 ms at 1 000 000)   "
                "our statement bare %8.1f ms   ratio %5.2f\n",
                label("\"Поиск\" (one contact condition)").constData(), contacts, f.findRows, f.find, f.findHand, f.findHandRows,
                ratio(f.find, f.findHand), f.findAnchor, ratio(f.find, f.findAnchor));
    if (f.addRows < 0) {
        std::fflush(stdout);
        return 0;
    }
    std::printf("%s %d results   %8.1f ms   two prepared calls a result, one transaction %8.1f ms   ratio %5.2f   goal <= 1.5   "
                "(added %d events, %d questionnaires in 3 runs)\n",
                label("\"Добавить анкету\"").constData(), f.addRows, f.addForm, f.addBare, ratio(f.addForm, f.addBare), f.addedEvents, f.addedForms);
    std::fflush(stdout);
    return 0;
}
