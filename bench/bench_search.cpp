// Search on 100 000 contacts whose words are in the word index (filled once by
// the index's own procedures, so they are the words the analyser gives):
//  - the word bar: a word held by 1 000 contacts typed and Enter, the lists'
//    first screen, then every row fetched; beside isql-fb running the same
//    three statements with the same values (its own statement times);
//  - "Поиск": a contact condition matching 1 000 contacts, every result fetched;
//    beside isql-fb running the same statement;
//  - "Добавить анкету" on 10 000 results, beside two prepared statements per
//    result (the same two procedure calls) in one transaction on the same
//    connection, rolled back, the order alternating; isql-fb running a
//    script of the same calls is printed for comparison (its wall time less a
//    bare connect: weak, it parses every call).
// Everything is the best of 3.
//   bench_search                 100 000 contacts
//   VR_BENCH_CONTACTS=N ...      N contacts (a multiple of 1 000)
#include "AppServices.h"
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
#include <QProcess>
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

void fill(const QString &db, int contacts) {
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
                            "      insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fFirstName\", \"fLastName\")\n"
                            "        values ('BENCHP' || lpad(:i, 6, '0'), :id, '-3', 'Петров', 'Иван', :word);\n"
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

QString writeScript(const QString &folder, const QString &name, const QString &text) {
    const QString path = folder + u'/' + name;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.toUtf8());
    return path;
}

// One isql-fb run: its wall time, or with stats the sum of its own statement
// times (start and connect left out); -1 on failure.
double isqlRun(const QString &script, const QString &db, bool stats) {
    QProcess p;
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-user"),
                                       QStringLiteral("SYSDBA"), QStringLiteral("-i"), script, db});
    if (!p.waitForFinished(900000) || p.exitCode() != 0) {
        std::fprintf(stderr, "isql-fb failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    const double wall = t.nsecsElapsed() / 1e6;
    const QByteArray err = p.readAllStandardError();
    if (!err.trimmed().isEmpty()) std::fprintf(stderr, "isql-fb: %s\n", err.constData());
    if (!stats) return wall;
    static const QRegularExpression elapsed(QStringLiteral("Elapsed time\\s*=\\s*([0-9.]+)\\s*sec"));
    double sum = 0;
    for (auto m = elapsed.globalMatch(QString::fromUtf8(p.readAllStandardOutput())); m.hasNext();) sum += m.next().captured(1).toDouble();
    return sum * 1000;
}

double bestIsql(const QString &script, const QString &db, bool stats) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const double ms = isqlRun(script, db, stats);
        if (ms < 0) return -1;
        BenchWork::keepBest(best, ms);
    }
    return best;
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

struct Figures {
    double barFirst = -1, barAll = -1, find = -1, addForm = -1, addBare = -1;
    int barRows = 0, findRows = 0, addRows = 0, addedEvents = 0, addedForms = 0;
    QString barScript, findScript, addScript;
};

QString count(const char *sql) {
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
    const QString word = nameWord(17);
    for (int round = 0; round < 4; ++round) {   // the first warms up
        window->edtWords->setFocus();
        window->edtWords->setEditText(round % 2 ? word.toUpper() : word);
        settle();
        QElapsedTimer t;
        t.start();
        QTest::keyClick(window->edtWords, Qt::Key_Return);
        const double first = t.nsecsElapsed() / 1e6;
        f.barRows = fetchAllRows(w.qryContact);
        fetchAllRows(w.qryPeople);
        fetchAllRows(w.qryEvent);
        const double all = t.nsecsElapsed() / 1e6;
        if (round == 0) continue;
        BenchWork::keepBest(f.barFirst, first);
        BenchWork::keepBest(f.barAll, all);
    }
    if (w.qryContact.param(QStringLiteral("aWord0")).toString() != word.toUpper()) return QStringLiteral("the bar did not search the word");
    f.barScript = BenchWork::statementWithValues(w.qryContact.selectStatement()) + BenchWork::statementWithValues(w.qryPeople.selectStatement()) +
                  BenchWork::statementWithValues(w.qryEvent.selectStatement());

    // "Поиск" with one contact condition.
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
    f.findScript = BenchWork::statementWithValues(find->qryFind.selectStatement());

    // "Добавить анкету" on every contact of one city.
    find->RemoveRow(0);
    find->AddCondition(zContact, 0, QString::fromUtf8(Cities[1]), FindZoneField(zContact, QStringLiteral("Address")));
    find->LayoutRows();
    QTest::mouseClick(find->btnFind, Qt::LeftButton);
    f.addRows = fetchAllRows(find->qryFind);
    TfrmForm::ModalHook = [](TfrmForm &d) { d.btnOK->click(); };
    const auto unhook = qScopeGuard([] { TfrmForm::ModalHook = nullptr; });
    const int eventsBefore = count("select count(*) from \"tEvent\"").toInt();
    const int formsBefore = count("select count(*) from \"tFormDat\"").toInt();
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
    f.addedEvents = count("select count(*) from \"tEvent\"").toInt() - eventsBefore;
    f.addedForms = count("select count(*) from \"tFormDat\"").toInt() - formsBefore;

    // The same calls for isql-fb, on fresh identifiers: each result's event, then its questionnaire.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    QString script;
    script.reserve(f.addRows * 300);
    for (int r = 0; r < f.addRows; ++r) {
        const QString owner = find->qryFind.rowValue(r, find->qryFind.fieldByName(QStringLiteral("fObject"))->index()).toString().trimmed();
        const QString event = QStringLiteral("BQE%1").arg(r, 9, 10, QLatin1Char('0'));
        script += QStringLiteral("execute procedure \"pEventInsert\"('%1', null, '%2', timestamp '%3 00:00:00', null, '-3', '-3', '-3', null, 0, null, null, 0);\n")
                      .arg(event, owner, today);
        script += QStringLiteral("execute procedure \"pFormDatInsert\"('BQF%1', '%2', 'BENCHF000001', 0, timestamp '%3 00:00:00');\n")
                      .arg(r, 9, 10, QLatin1Char('0'))
                      .arg(event, today);
    }
    // Rolled back, so each run inserts the same identifiers afresh.
    f.addScript = script + QStringLiteral("rollback;\n");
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
        error = BenchWork::createStartedDatabase(dir.path(), db);
        if (error.isEmpty()) fill(db, contacts);
        const double fillMs = filling.nsecsElapsed() / 1e6;
        if (error.isEmpty()) error = measure(dir.path(), db, f);
        if (error.isEmpty())
            std::fprintf(stderr, "database of %d contacts with their words made in %.1f s\n", contacts, fillMs / 1000);
    } catch (const std::exception &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    if (qEnvironmentVariableIsSet("VR_BENCH_SHOW_SQL")) std::fprintf(stderr, "%s\n%s\n", qPrintable(f.barScript), qPrintable(f.findScript));
    // isql-fb needs the file to itself: our side is closed by now.
    // Each script runs its statements once to warm the new process's page cache, then again timed.
    const auto warm = [](const QString &statements) { return statements + QStringLiteral("set stats on;\n") + statements; };
    const double barIsql = bestIsql(writeScript(dir.path(), QStringLiteral("bar.sql"), warm(f.barScript)), db, true);
    const QString bare = QStringLiteral("select c.\"fObject\", c.\"fName\" from \"tFTI\" w join \"tContact\" c on c.\"fObject\" = w.\"fObject\" "
                                        "where w.\"fWord\" = '%1' order by c.\"fName\";\n")
                             .arg(nameWord(17).toUpper());
    const double bareIsql = bestIsql(writeScript(dir.path(), QStringLiteral("bare.sql"), warm(bare)), db, true);
    const double findIsql = bestIsql(writeScript(dir.path(), QStringLiteral("find.sql"), warm(f.findScript)), db, true);
    const double connect = bestIsql(writeScript(dir.path(), QStringLiteral("connect.sql"), QStringLiteral("select 1 from rdb$database;\n")), db, false);
    const double addWall = bestIsql(writeScript(dir.path(), QStringLiteral("add.sql"), f.addScript), db, false);
    const double addIsql = addWall - connect;
    const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    const auto label = [](const char *text) { return QString::fromUtf8(text).leftJustified(32).toUtf8(); };
    std::printf("%s %d contacts   first screen %7.1f ms   all %d rows %8.1f ms   isql-fb %8.1f ms   ratio %5.2f   goal <= 1.2   "
                "(a bare join from tFTI in isql-fb %.1f ms)\n",
                label("word bar search").constData(), contacts, f.barFirst, f.barRows, f.barAll, barIsql, ratio(f.barAll, barIsql), bareIsql);
    std::printf("%s %d contacts   %d results %8.1f ms   isql-fb %8.1f ms   ratio %5.2f   goal <= 1.2\n", label("\"Поиск\" (one contact condition)").constData(), contacts,
                f.findRows, f.find, findIsql, ratio(f.find, findIsql));
    std::printf("%s %d results   %8.1f ms   %d prepared calls %8.1f ms   ratio %5.2f   goal <= 1.5   "
                "(added %d events, %d questionnaires in 3 runs; isql-fb %.1f ms: wall %.1f less connect %.1f)\n",
                label("\"Добавить анкету\"").constData(), f.addRows, f.addForm, 2 * f.addRows, f.addBare, ratio(f.addForm, f.addBare), f.addedEvents,
                f.addedForms, addIsql, addWall, connect);
    std::fflush(stdout);
    return 0;
}
