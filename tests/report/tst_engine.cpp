/*
 * Qt Test cases for the report engine: expression evaluation and its limits, laying bands out into
 * prepared pages, growing stretched memos, spilling rows and pages to temporary storage, exporting
 * to PDF, PNG and XML, the report file formats, and the preview widget. Small helpers in the
 * anonymous namespace build ReportView and ReportBand values, so each test assembles its
 * ReportDocument in code. Most tests follow one order: build or load a document, hand the engine a
 * database and transaction when a query is used, call PrepareReport, then inspect Prepared's
 * pages. Each page's boxes come out in band order. Tests that need the Firebird test database
 * check FbTestDatabase::isValid first and fail with its error text.
 */
#include "FbTestDatabase.h"
#include "PreparedReport.h"
#include "ReportEngine.h"
#include "ReportPreview.h"
#include "ReportRenderer.h"
#include "TestFiles.h"
#include "WidgetShots.h"

#include <QAction>
#include <QComboBox>
#include <QScrollBar>
#include <QLineEdit>
#include <QProcess>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace {

// Builds a plain view: bounds are relative to the band, text may hold [..] expressions, and frame
// holds ReportFrame flags (0 draws none); stretched is left unset, which
// stretchMarkIsKeptByTheFile reads back as false.
ReportView memo(double left, double top, double width, double height, const QString &text, int frame = 0) {
    ReportView v;
    v.bounds = QRectF(left, top, width, height);
    v.text = text;
    v.frame = frame;
    return v;
}

// Builds a band of the given type and height that owns its views; source names the query or data
// source whose rows repeat a Master band, and stays empty for bands printed once or once per page.
ReportBand band(ReportBand::Type type, double height, QVector<ReportView> views, const QString &source = QString()) {
    ReportBand b;
    b.type = type;
    b.height = height;
    b.views = std::move(views);
    b.source = source;
    return b;
}

// Recursive Firebird query yielding n = 1 up to the :top parameter, one row each, seeded from the
// one-row rdb$database table; the parameter's value is an expression in the query's params, so
// tests change the row count without touching the SQL.
const QString HundredRows = QStringLiteral(
    "with recursive r(n) as (select 1 from rdb$database union all select n + 1 from r where n < :top) select n from r");

// 100 numbered rows at 40 a page, with a header, a footer with the page number
// and the page's total, and a summary with the report's total.
ReportDocument pagedReport() {
    ReportDocument doc;
    doc.page.marginTop = doc.page.marginBottom = 20;
    // Height fits exactly 40 rows: margins of 20 top and bottom, a 20-high header, 40 rows of 20
    // and a 20-high footer, 880 in all; with 100 rows the third page holds 20 rows and still has
    // room for the summary.
    doc.page.height = 20 + 20 + 40 * 20 + 20 + 20;
    // The top parameter is the expression 50 * 2, which the engine evaluates to 100 rows.
    doc.queries.append({QStringLiteral("q"), HundredRows, {{QStringLiteral("top"), QStringLiteral("50 * 2")}}});
    // Rows are framed on all sides so exports have a frame flag to check; [q.N] reads field N of
    // query q, while the summary's SUM(N) and COUNT() cover the whole report, 1+…+100 = 5050 over
    // 100 rows.
    doc.bands = {band(ReportBand::Type::PageHeader, 20, {memo(0, 0, 200, 20, QStringLiteral("Номер"))}),
                 band(ReportBand::Type::Master, 20, {memo(0, 0, 200, 20, QStringLiteral("[q.N]"), ReportFrame::All)},
                      QStringLiteral("q")),
                 band(ReportBand::Type::Summary, 20, {memo(0, 0, 300, 20, QStringLiteral("Итого [SUM(N)] в [COUNT()]"))}),
                 band(ReportBand::Type::PageFooter, 20,
                      {memo(0, 0, 100, 20, QStringLiteral("Стр. [PAGE#]")), memo(100, 0, 200, 20, QStringLiteral("[SUM(q.N)]"))})};
    return doc;
}

// Same as memo but marked to grow downward with its wrapped text; framed on every side by default
// so the frame's growth shows.
ReportView stretched(double left, double top, double width, double height, const QString &text, int frame = ReportFrame::All) {
    ReportView v = memo(left, top, width, height, text, frame);
    v.stretched = true;
    return v;
}

// Long enough to wrap onto several lines in a 200-wide box; tests measure its height with
// ReportRenderer::TextHeight instead of fixing a number.
const QString LongText = QStringLiteral("Подписан договор № 15/2026 на сумму 1 234 567,89 руб. на поставку ёлочных игрушек и гирлянд "
                                        "к Новому году; оплата в три этапа, первый — до 25 декабря");

// Texts of a page's boxes in placement order, used as the reading order: header first, then rows,
// with the footer boxes last.
QStringList pageTexts(const PreparedPage &page) {
    QStringList out;
    for (const PreparedBox &b : page.boxes) out << b.text;
    return out;
}

} // namespace

// Qt Test runs initTestCase before the other private slots, and each _data slot feeds the slot of
// the same name one row at a time.
class TestReportEngine : public QObject {
    Q_OBJECT
private slots:
    // Russian default locale, so formatting uses its separators: 1234.5 with '#,##0.00' gives a
    // non-breaking space between groups and a comma before the decimals.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    // Each row gives an expression and either the expected result text or, when error is
    // non-empty, a fragment the thrown EReportError's message must contain.
    void expressions_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("error");
        QTest::newRow("precedence") << "1+2*3" << "7" << "";
        QTest::newRow("brackets") << "(1+2)*3" << "9" << "";
        QTest::newRow("text joins number") << "'a'+1" << "a1" << "";
        QTest::newRow("apostrophe in text") << "'it''s'" << "it's" << "";
        QTest::newRow("division gives a fraction") << "7/2" << "3.5" << "";
        // 17 div 5 is 3, times 10 is 30, and 17 mod 5 is 2, giving 32, so div and mod bind as
        // tightly as *.
        QTest::newRow("div and mod") << "17 div 5 * 10 + 17 mod 5" << "32" << "";
        QTest::newRow("unary minus") << "-2*-3" << "6" << "";
        QTest::newRow("comparison below and") << "1 < 2 and 'b' > 'a'" << "True" << "";
        QTest::newRow("or, not") << "not (1 = 1) or 2 <> 2" << "False" << "";
        QTest::newRow("iif") << "IIF(2 > 1, 'да', 'нет')" << "да" << "";
        // Only the chosen branch is evaluated, so the unknown function in the other branch raises
        // nothing.
        QTest::newRow("iif takes only its branch") << "IIF(1 = 1, 1, NOSUCH(2))" << "1" << "";
        // Statements separated by ';' run in order and the last one's value is the result: x is 5,
        // y is 10, giving 15.
        QTest::newRow("assignment then use") << "x := 5; y := x * 2; x + y" << "15" << "";
        QTest::newRow("unknown name is null in sums") << "nosuch + 1" << "1" << "";
        QTest::newRow("unknown name is empty in texts") << "'<' + no.such + '>'" << "<>" << "";
        QTest::newRow("copy") << "COPY('abcdef', 2, 3)" << "bcd" << "";
        // A start past the text's end yields empty text, not an error.
        QTest::newRow("copy past the end") << "COPY('abc', 5, 3)" << "" << "";
        QTest::newRow("uppercase, trim") << "UPPERCASE(TRIM('  абв '))" << "АБВ" << "";
        QTest::newRow("str") << "STR(12) + '!'" << "12!" << "";
        QTest::newRow("formatfloat") << "FORMATFLOAT('#,##0.00', 1234.5)" << "1\u00A0234,50" << "";
        QTest::newRow("formatfloat sections") << "FORMATFLOAT('0.0;(0.0);ноль', -2)" << "(2,0)" << "";
        QTest::newRow("formatfloat zero section") << "FORMATFLOAT('0.0;(0.0);ноль', 0)" << "ноль" << "";
        QTest::newRow("formatdatetime") << "FORMATDATETIME('dd.mm.yyyy hh:nn', 45000.5)" << "15.03.2023 12:00" << "";
        QTest::newRow("unknown function") << "NOSUCH(1)" << "" << "Unknown function NOSUCH";
        QTest::newRow("unclosed bracket") << "(1+2" << "" << "')' expected";
        QTest::newRow("missing operand") << "1 +" << "" << "unexpected end";
        QTest::newRow("unterminated text") << "'abc" << "" << "unterminated text";
        QTest::newRow("division by zero") << "1/0" << "" << "Division by zero";
        // hostile numbers: no trap, no wrapped result
        QTest::newRow("smallest div -1") << "(0-9223372036854775807-1) div -1" << "" << "Integer overflow";
        QTest::newRow("smallest mod -1") << "(0-9223372036854775807-1) mod -1" << "0" << "";
        QTest::newRow("largest div -1") << "9223372036854775807 div -1" << "-9223372036854775807" << "";
        // Overflowing sums, differences, products and negations switch to floating point instead
        // of wrapping: 4294967296 squared is 2^64, past int64, and dividing back gives 4294967296
        // exactly.
        QTest::newRow("sum past the integers goes to floating point") << "9223372036854775807 + 1 > 0" << "True" << "";
        QTest::newRow("difference past the integers goes to floating point") << "(0-9223372036854775807) - 2 < 0" << "True" << "";
        QTest::newRow("product past the integers goes to floating point") << "4294967296 * 4294967296 / 4294967296" << "4294967296" << "";
        QTest::newRow("negated smallest goes to floating point") << "-(0-9223372036854775807-1) > 0" << "True" << "";
        // Operands of div and mod, and COPY's position and count, must convert to int64; 1e20
        // cannot, so each raises a range error.
        QTest::newRow("big number div") << "100000000000000000000.0 div 3" << "" << "not within the integer range";
        QTest::newRow("big number mod") << "5 mod 100000000000000000000" << "" << "not within the integer range";
        QTest::newRow("copy from far away") << "COPY('abc', 100000000000000000000.0, 5)" << "" << "not within the integer range";
        QTest::newRow("copy of a huge count") << "COPY('abc', 2, 0-100000000000000000000.0)" << "" << "not within the integer range";
        QTest::newRow("date far away") << "FORMATDATETIME('dd.mm.yyyy', 100000000000000000000.0)" << "" << "not a valid date";
        // nesting
        QTest::newRow("200 brackets") << QString(200, u'(') + u'7' + QString(200, u')') << "7" << "";
        // Nesting brackets, function calls or unary operators too deep, or chaining too many
        // operators, raises the Russian "expression too complex" error; 200 additions still pass
        // while 100,000 do not.
        QTest::newRow("10,000 brackets") << QString(10000, u'(') + u'7' + QString(10000, u')') << "" << "Выражение слишком сложное";
        QTest::newRow("10,000 opening brackets") << QString(10000, u'(') << "" << "Выражение слишком сложное";
        QTest::newRow("10,000 STR(") << QStringLiteral("STR(").repeated(10000) + u'7' + QString(10000, u')') << ""
                                     << "Выражение слишком сложное";
        QTest::newRow("100,000 minus") << QString(100000, u'-') + u'7' << "" << "Выражение слишком сложное";
        QTest::newRow("100,000 not") << QStringLiteral("not ").repeated(100000) + u'1' << "" << "Выражение слишком сложное";
        QTest::newRow("100,000 additions") << u'1' + QStringLiteral("+1").repeated(100000) << "" << "Выражение слишком сложное";
        QTest::newRow("200 additions") << u'1' + QStringLiteral("+1").repeated(199) << "200" << "";
        // Statements in sequence do not nest, so 100,000 assignments evaluate and x ends as 1.
        QTest::newRow("100,000 statements") << QStringLiteral("x := 1;").repeated(100000) + u'x' << "1" << "";
    }
    void expressions() {
        QFETCH(QString, expression);
        QFETCH(QString, result);
        QFETCH(QString, error);
        ReportEngine engine;
        try {
            // Calc evaluates the text and ReportValueText renders the value; if an error was
            // expected but nothing was thrown, QVERIFY2 fails showing the value, and an exception
            // where none was expected fails on the empty error.
            const QString text = ReportValueText(engine.Calc(expression));
            QVERIFY2(error.isEmpty(), qPrintable(QStringLiteral("no error, gave ") + text));
            QCOMPARE(text, result);
        } catch (const EReportError &e) {
            QVERIFY2(!error.isEmpty() && e.message().contains(error), qPrintable(e.message()));
        }
    }

    void memoTextExpandsBrackets() {
        ReportEngine engine;
        engine.SetVariable(QStringLiteral("Current.Contact"), QStringLiteral("C1"));
        // ExpandText replaces each [..] with its value; the quoted ']' inside IIF does not close
        // the bracket, and an unclosed '[' throws.
        QCOMPARE(engine.Evaluator().ExpandText(QStringLiteral("Контакт [Current.Contact], [IIF(1=1, ']', '')] [1+1]")),
                 QStringLiteral("Контакт C1, ] 2"));
        QVERIFY_THROWS_EXCEPTION(EReportError, engine.Evaluator().ExpandText(QStringLiteral("a [1+1")));
    }

    void tooDeepMemoNamesTheReport() {
        QTemporaryDir dir;
        ReportDocument doc;
        doc.bands = {band(ReportBand::Type::Summary, 20,
                          {memo(0, 0, 200, 20, u'[' + QString(20000, u'(') + u'1' + QString(20000, u')') + u']')})};
        const QString path = dir.filePath(QStringLiteral("Глубокий.frf"));
        doc.SaveToFile(path);
        ReportEngine engine;
        engine.LoadFromFile(path);
        try {
            engine.PrepareReport();
            QFAIL("prepared");
        } catch (const EReportError &e) {
            // The message names the report's file in «» quotes, and a failed PrepareReport leaves
            // Prepared empty.
            QCOMPARE(e.message(), QStringLiteral("Выражение слишком сложное в отчёте «Глубокий.frf»"));
        }
        QVERIFY(engine.Prepared.IsEmpty());
    }

    void namesGoThroughTheOutsideValueLast() {
        ReportEngine engine;
        QStringList asked;
        // OnGetValue is asked only for names the engine cannot resolve itself: own, set by
        // SetVariable, never reaches it, so asked holds PARAMS.n alone, and 41 + 1 gives 42.
        engine.OnGetValue = [&](const QString &name, Variant &value) {
            asked << name;
            if (name == u"PARAMS.n") value = 41;
        };
        engine.SetVariable(QStringLiteral("own"), 1);
        QCOMPARE(engine.Calc(QStringLiteral("PARAMS.n + own")).toInt(), 42);
        QCOMPARE(asked, QStringList{QStringLiteral("PARAMS.n")});
    }

    void threeRowsOnOnePage() {
        FbTestDatabase t;
        QVERIFY2(t.isValid(), qPrintable(t.error()));
        ReportDocument doc;
        doc.queries.append({QStringLiteral("q"), HundredRows, {{QStringLiteral("top"), QStringLiteral("3")}}});
        doc.bands = {band(ReportBand::Type::Title, 30, {memo(0, 0, 300, 30, QStringLiteral("Заголовок"))}),
                     band(ReportBand::Type::PageHeader, 25, {memo(0, 0, 300, 25, QStringLiteral("Шапка"))}),
                     band(ReportBand::Type::Master, 20, {memo(10, 0, 100, 20, QStringLiteral("[LINE#]: [N]"))}, QStringLiteral("q"))};
        ReportEngine engine;
        engine.SetDatabase(&t.db(), &t.transaction());
        engine.SetDocument(doc);
        engine.PrepareReport();
        QCOMPARE(engine.Prepared.pages.size(), 1);
        const PreparedPage &page = engine.Prepared.pages[0];
        QCOMPARE(pageTexts(page), (QStringList{"Заголовок", "Шапка", "1: 1", "2: 2", "3: 3"}));
        // Title 30 and header 25 precede the rows, so row i starts at marginTop + 55 + 20·i; the
        // view's left of 10 adds to the page's left margin, and boxes 0 and 1 are the title and
        // header.
        const double top = doc.page.marginTop;
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(page.boxes[2 + i].rect.top(), top + 30 + 25 + 20 * i);
            QCOMPARE(page.boxes[2 + i].rect.left(), doc.page.marginLeft + 10);
        }
    }

    void hundredRowsMakeThreePages() {
        FbTestDatabase t;
        QVERIFY2(t.isValid(), qPrintable(t.error()));
        ReportEngine engine;
        engine.SetDatabase(&t.db(), &t.transaction());
        engine.SetDocument(pagedReport());
        engine.PrepareReport();
        const auto &pages = engine.Prepared.pages;
        QCOMPARE(pages.size(), 3);
        // 40 + 40 + 20 rows; page totals are 1..40 = 820, 41..80 = 2420 and 81..100 = 1810,
        // together 5050.
        const int rowsOnPage[] = {40, 40, 20};
        const QString pageSums[] = {"820", "2420", "1810"};
        for (int p = 0; p < 3; ++p) {
            const QStringList texts = pageTexts(pages[p]);
            QCOMPARE(texts.first(), QStringLiteral("Номер"));
            // texts[1] is the page's first row and texts[rowsOnPage[p]] its last, e.g. on the
            // second page (p = 1) rows 41 to 80.
            QCOMPARE(texts.at(1), QString::number(p * 40 + 1));
            QCOMPARE(texts.at(rowsOnPage[p]), QString::number(p * 40 + rowsOnPage[p]));
            // The footer's two memos are the last boxes: the page number, then the page total.
            QCOMPARE(texts.at(texts.size() - 2), QStringLiteral("Стр. %1").arg(p + 1));
            QCOMPARE(texts.last(), pageSums[p]);
            // the footer sits at the page's bottom
            QCOMPARE(pages[p].boxes.last().rect.bottom(), pages[p].size.height() - 20);
        }
        QVERIFY(pageTexts(pages[2]).contains(QStringLiteral("Итого 5050 в 100")));
    }

    // A long query's rows read back from the temporary file, and the pages
    // kept there, give the same pages as all of them held in memory: the
    // page totals across the file's blocks, the report's total, and a count
    // of every row asked for on the first page.
    void rowsAndPagesFromTheFileGiveTheSamePages_data() {
        QTest::addColumn<bool>("countInHeader");
        QTest::newRow("page and report totals") << false;
        QTest::newRow("every row counted on the first page") << true;
    }
    void rowsAndPagesFromTheFileGiveTheSamePages() {
        QFETCH(bool, countInHeader);
        FbTestDatabase t;
        QVERIFY2(t.isValid(), qPrintable(t.error()));
        ReportDocument doc = pagedReport();
        doc.queries[0].params[0].expression = QStringLiteral("1000");
        if (countInHeader) doc.bands[0].views[0].text = QStringLiteral("Номер из [COUNT()]");
        // prepare lowers the static limits MemoryRows and MemoryPages for one run, and the scope
        // guard restores them even if PrepareReport throws, so other tests keep the defaults.
        auto prepare = [&](int rows, int pages) {
            const int oldRows = ReportEngine::MemoryRows(), oldPages = PreparedReport::MemoryPages();
            auto restore = qScopeGuard([&] {
                ReportEngine::MemoryRows() = oldRows;
                PreparedReport::MemoryPages() = oldPages;
            });
            ReportEngine::MemoryRows() = rows;
            PreparedReport::MemoryPages() = pages;
            ReportEngine engine;
            engine.SetDatabase(&t.db(), &t.transaction());
            engine.SetDocument(doc);
            engine.PrepareReport();
            return engine.Prepared;
        };
        // 1 << 30 keeps every row and page in memory; 7 rows and 1 page force both out to the
        // temporary file.
        const PreparedReport whole = prepare(1 << 30, 1 << 30), spilled = prepare(7, 1);
        // 25 full pages, the total on the 26th.
        QCOMPARE(whole.PageCount(), 26);
        QCOMPARE(whole.pages.size(), 26);
        // pages holds only what is kept in memory, while PageCount and Page(p) cover every page,
        // reading spilled ones back.
        QCOMPARE(spilled.pages.size(), 1);
        QCOMPARE(spilled.PageCount(), 26);
        for (int p = 0; p < whole.PageCount(); ++p) {
            const PreparedPage a = whole.Page(p), b = spilled.Page(p);
            QCOMPARE(pageTexts(b), pageTexts(a));
            QCOMPARE(b.boxes.size(), a.boxes.size());
            for (int i = 0; i < a.boxes.size(); ++i) QCOMPARE(b.boxes[i].rect, a.boxes[i].rect);
        }
        // Page(7) is the eighth page, rows 281 to 320, whose total is (281 + 320) · 40 / 2 =
        // 12020.
        QCOMPARE(pageTexts(spilled.Page(7)).last(), QString::number((281 + 320) * 20));
        // 1+…+1000 = 500500.
        QVERIFY(pageTexts(spilled.Page(25)).contains(QStringLiteral("Итого 500500 в 1000")));
        // COUNT() in the fourth page's header already shows all 1000 rows, so the count includes
        // rows not yet printed.
        if (countInHeader) QCOMPARE(pageTexts(spilled.Page(3)).first(), QStringLiteral("Номер из 1000"));
    }

    // A stretched memo grows to its wrapped text; the stretched memos of its
    // row grow with it, a fixed one keeps its height, and the rows below
    // move down by as much.
    void stretchedRowGrowsTogether() {
        ReportDocument doc;
        // Only row 2 gets the long text; the other rows show the short word.
        const QString text = QStringLiteral("[IIF(LINE# = 2, '%1', 'коротко')]").arg(LongText);
        doc.bands = {band(ReportBand::Type::Master, 20,
                          {stretched(0, 0, 100, 20, QStringLiteral("[LINE#]")), stretched(100, 0, 200, 20, text),
                           memo(300, 0, 100, 20, QStringLiteral("[LINE#]"), ReportFrame::All)},
                          QStringLiteral("VirtualSource"))};
        ReportEngine engine;
        engine.SetDocument(doc);
        // VirtualSource has no query; setting its count to 3 in OnBeginDoc gives three rows of
        // three boxes each.
        engine.OnBeginDoc = [&engine] { engine.SetVirtualCount(3); };
        engine.PrepareReport();
        QCOMPARE(engine.Prepared.pages.size(), 1);
        const auto &b = engine.Prepared.pages[0].boxes;
        QCOMPARE(b.size(), 9);
        const double grown = ReportRenderer::TextHeight(ReportFontSpec(), LongText, 200);
        // More than 60 makes sure the text wraps onto several lines, so the growth is measurable.
        QVERIFY2(grown > 4 * 15, qPrintable(QString::number(grown)));
        const double top = doc.page.marginTop;
        QCOMPARE(b[0].rect.height(), 20.0);        // row 1 as the report has it
        QCOMPARE(b[3].rect.top(), top + 20);
        QCOMPARE(b[3].rect.height(), grown);       // row 2 as tall as its long text
        QCOMPARE(b[4].rect.height(), grown);
        QCOMPARE(b[5].rect.height(), 20.0);        // not stretched
        // Row 3 starts lower by the grown height instead of 20.
        QCOMPARE(b[6].rect.top(), top + 20 + grown);
        QCOMPARE(b[6].rect.height(), 20.0);
        // A short text in a stretched box needs no more than one line.
        QVERIFY(ReportRenderer::TextHeight(ReportFontSpec(), QStringLiteral("коротко"), 200) <= 20);
    }

    // In a band, a box under a grown box (over the same columns) moves down
    // and the band with it; one beside it stays.
    void boxesBelowAGrownBoxMoveDown() {
        ReportDocument doc;
        doc.bands = {band(ReportBand::Type::Title, 50,
                          {stretched(0, 0, 200, 20, LongText, 0), memo(0, 24, 200, 20, QStringLiteral("под ним")),
                           memo(250, 24, 200, 20, QStringLiteral("рядом"))}),
                     band(ReportBand::Type::Summary, 20, {memo(0, 0, 200, 20, QStringLiteral("итог"))})};
        ReportEngine engine;
        engine.SetDocument(doc);
        engine.PrepareReport();
        const auto &b = engine.Prepared.pages[0].boxes;
        // How much the stretched box outgrows its designed height of 20.
        const double growth = ReportRenderer::TextHeight(ReportFontSpec(), LongText, 200) - 20;
        QVERIFY(growth > 0);
        const double top = doc.page.marginTop;
        QCOMPARE(b[0].rect.height(), 20 + growth);
        // The box 4 units under the grown one, over the same columns, moves by the growth; the one
        // at left 250, right of the grown box's 200 width, stays.
        QCOMPARE(b[1].rect.top(), top + 24 + growth);
        QCOMPARE(b[2].rect.top(), top + 24);
        // The summary follows the title's 50 plus the growth, so the band grew too.
        QCOMPARE(b[3].rect.top(), top + 50 + growth);
    }

    // A grown band that no longer fits opens the next page, under its header;
    // one taller than a whole page goes on over the next pages, its text cut
    // where a line ends and its row's frames going on with it.
    void grownBandThatDoesNotFitOpensAPage() {
        ReportDocument doc;
        doc.page.marginTop = doc.page.marginBottom = 20;
        const double grown = ReportRenderer::TextHeight(ReportFontSpec(), LongText, 200);
        // Room under the header for the long row and one short one: after
        // two short rows the long one does not fit.
        doc.page.height = 20 + 20 + grown + 20 + 20 + 20;
        doc.bands = {band(ReportBand::Type::PageHeader, 20, {memo(0, 0, 200, 20, QStringLiteral("Шапка [PAGE#]"))}),
                     band(ReportBand::Type::Master, 20,
                          {stretched(0, 0, 200, 20, QStringLiteral("[IIF(LINE# = 3, '%1', 'строка ' + LINE#)]").arg(LongText))},
                          QStringLiteral("VirtualSource")),
                     band(ReportBand::Type::PageFooter, 20, {memo(0, 0, 200, 20, QStringLiteral("[PAGE#]"))})};
        ReportEngine engine;
        engine.SetDocument(doc);
        engine.OnBeginDoc = [&engine] { engine.SetVirtualCount(4); };
        engine.PrepareReport();
        const auto &pages = engine.Prepared.pages;
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pageTexts(pages[0]), (QStringList{"Шапка 1", "строка 1", "строка 2", "1"}));
        QCOMPARE(pageTexts(pages[1]), (QStringList{"Шапка 2", LongText, "строка 4", "2"}));
        // The second page's header fills 20 to 40, so the long row starts at 40 and row 4 sits
        // right under it.
        QCOMPARE(pages[1].boxes[1].rect.top(), 40.0);
        QCOMPARE(pages[1].boxes[1].rect.height(), grown);
        QCOMPARE(pages[1].boxes[2].rect.top(), 40 + grown);

        // Narrow enough to need more than a page, beside a framed box.
        doc.bands[1].views[0].bounds.setWidth(60);
        doc.bands[1].views.append(stretched(60, 0, 100, 20, QStringLiteral("[LINE#]")));
        engine.SetDocument(doc);
        engine.PrepareReport();
        QVERIFY(engine.Prepared.pages.size() > 3);
        QString shown;
        for (const PreparedPage &page : engine.Prepared.pages) {
            for (const PreparedBox &box : page.boxes) {
                // No box may reach into the bottom margin; 1e-6 allows for floating-point
                // rounding.
                QVERIFY2(box.rect.bottom() <= page.size.height() - 20 + 1e-6, qPrintable(box.text));
                // Picks the long text's parts: boxes at the left margin and 60 wide, skipping the
                // short rows and the header.
                if (box.rect.left() == doc.page.marginLeft && box.rect.width() == 60 && !box.text.startsWith(u"строка") && !box.text.startsWith(u"Шапка")) {
                    shown += box.text + u' ';
                    // each part shows whole in its box
                    QVERIFY(ReportRenderer::TextHeight(box.font, box.text, 60) <= box.rect.height() + 1e-6);
                }
            }
        }
        // The parts joined, with whitespace collapsed, equal the whole text, so no word is lost or
        // repeated at a cut.
        QCOMPARE(shown.simplified(), LongText);
        // The framed box beside it goes on down every page the text takes.
        const PreparedPage &middle = engine.Prepared.pages[2];
        QCOMPARE(middle.boxes.size(), 4);   // header, the text's part and the frame beside it, footer
        QCOMPARE(middle.boxes[1].rect.height(), middle.boxes[2].rect.height());
        // The continuation of the box beside it carries no text, only the frame.
        QCOMPARE(middle.boxes[2].text, QString());
    }

    // The mark is kept by the report file; boxes without it keep their height.
    void stretchMarkIsKeptByTheFile() {
        ReportDocument doc;
        doc.bands = {band(ReportBand::Type::Title, 20, {stretched(0, 0, 100, 20, QStringLiteral("растёт")), memo(100, 0, 100, 20, LongText)})};
        const QByteArray bytes = doc.SaveToBytes(false);
        // Only the stretched view writes the mark, and loading reads each view's flag back.
        QVERIFY(bytes.contains("<stretched>1</stretched>"));
        const ReportDocument back = ReportDocument::LoadFromBytes(bytes);
        QCOMPARE(back.bands[0].views[0].stretched, true);
        QCOMPARE(back.bands[0].views[1].stretched, false);
        ReportEngine engine;
        engine.SetDocument(back);
        engine.PrepareReport();
        // The unstretched memo keeps its height of 20 although LongText overflows it.
        QCOMPARE(engine.Prepared.pages[0].boxes[1].rect.height(), 20.0);
    }

    void pdfReadsInOrder() {
        FbTestDatabase t;
        QVERIFY2(t.isValid(), qPrintable(t.error()));
        // The database check runs first, so a missing database fails the test instead of skipping
        // it; pdftotext writes the PDF's text to stdout ("-").
        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty()) QSKIP("pdftotext is not installed");
        ReportEngine engine;
        engine.SetDatabase(&t.db(), &t.transaction());
        engine.SetDocument(pagedReport());
        QTemporaryDir dir;
        ReportPdfExport pdf;
        pdf.FileName = dir.filePath(QStringLiteral("out.pdf"));
        engine.ExportTo(pdf);
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {pdf.FileName, QStringLiteral("-")});
        QVERIFY(p.waitForFinished(30000));
        const QString text = QString::fromUtf8(p.readAllStandardOutput());
        // pdftotext ends each page with a form feed, so three of them mean three pages.
        QCOMPARE(text.count(u'\f'), 3);
        int at = 0;
        // Each piece is searched from the end of the previous match, so the pieces must appear in
        // this order.
        for (const QString &piece : {"Номер", "1", "2", "40", "Стр. 1", "820", "Номер", "41", "Стр. 2", "99", "100", "Итого 5050 в 100", "Стр. 3"}) {
            const int found = static_cast<int>(text.indexOf(piece, at));
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("\"%1\" after %2 in:\n%3").arg(piece).arg(at).arg(text)));
            at = found + static_cast<int>(piece.size());
        }
    }

    void imagesAndXmlOfEveryPage() {
        FbTestDatabase t;
        QVERIFY2(t.isValid(), qPrintable(t.error()));
        ReportEngine engine;
        engine.SetDatabase(&t.db(), &t.transaction());
        engine.SetDocument(pagedReport());
        engine.PrepareReport();
        QTemporaryDir dir;
        // The first page goes to FileName and later ones to the same name with _2, _3 before the
        // extension.
        ReportImageExport png("PNG");
        png.FileName = dir.filePath(QStringLiteral("page.png"));
        png.Export(engine.Prepared);
        for (const QString &name : {"page.png", "page_2.png", "page_3.png"}) {
            QImage image(dir.filePath(name));
            QVERIFY2(!image.isNull(), qPrintable(name));
            // Each image is as many pixels tall as the page's height in report units, rounded.
            QCOMPARE(image.height(), qRound(engine.Prepared.pages[0].size.height()));
        }
        ReportXmlExport xml;
        xml.FileName = dir.filePath(QStringLiteral("out.xml"));
        xml.Export(engine.Prepared);
        // Loading the XML export back must reproduce each page's texts and its first row's rect
        // and frame flags.
        const PreparedReport back = PreparedReport::LoadFromFile(xml.FileName);
        QCOMPARE(back.pages.size(), 3);
        for (int p = 0; p < 3; ++p) {
            QCOMPARE(pageTexts(back.pages[p]), pageTexts(engine.Prepared.pages[p]));
            QCOMPARE(back.pages[p].boxes[1].rect, engine.Prepared.pages[p].boxes[1].rect);
            QCOMPARE(back.pages[p].boxes[1].frame, ReportFrame::All);
        }
    }

    void fileEndings() {
        QTemporaryDir dir;
        ReportDocument doc = pagedReport();
        doc.description = QStringLiteral("<params><fields/></params>");
        // The same document is saved under both endings; the ending decides how the description is
        // stored.
        const QString frf = dir.filePath(QStringLiteral("a.frf")), fr3 = dir.filePath(QStringLiteral("a.fr3"));
        doc.SaveToFile(frf);
        doc.SaveToFile(fr3);
        const QByteArray frfBytes = readTestFile(frf);
        // the print dialog finds the description by the marker after the root
        const qsizetype marker = frfBytes.indexOf("{$REPORTPARAMS");
        QVERIFY(marker > frfBytes.indexOf("</report>"));
        // The description starts 17 characters after the marker's start and runs to the next '}'.
        QCOMPARE(frfBytes.mid(marker + 17, frfBytes.indexOf('}', marker) - marker - 17), QByteArray("<params><fields/></params>"));
        // The .fr3 file has no marker, yet its description still loads back equal, so that format
        // keeps it elsewhere in the file.
        QVERIFY(!readTestFile(fr3).contains("{$REPORTPARAMS"));
        for (const QString &name : {frf, fr3}) {
            const ReportDocument back = ReportDocument::LoadFromFile(name);
            QCOMPARE(back.description, doc.description);
            QCOMPARE(back.bands.size(), doc.bands.size());
            QCOMPARE(back.bands[1].views[0].text, QStringLiteral("[q.N]"));
            QCOMPARE(back.queries[0].sql, HundredRows);
            QCOMPARE(back.page.height, doc.page.height);
        }
    }

    // Each row is a byte sequence that is not a loadable report, with a fragment of the error
    // expected for it.
    void otherFilesFailClearly_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("not xml") << QByteArray("FRF2 binary") << "no \"report\" element";
        QTest::newRow("another root") << QByteArray("<?xml version=\"1.0\"?>\r\n<report2/></report>") << "is not a report file";
        QTest::newRow("another format") << QByteArray("<?xml version=\"1.0\"?>\r\n<report><format>report-2</format></report>")
                                        << "format \"report-2\"";
        QTest::newRow("unknown band") << QByteArray("<?xml version=\"1.0\"?>\r\n<report><format>report-1</format><bands><band>"
                                                    "<type>detail</type></band></bands></report>")
                                      << "unknown band \"detail\"";
    }
    void otherFilesFailClearly() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        try {
            // The second argument names the file in messages, so no file on disk is needed.
            ReportDocument::LoadFromBytes(bytes, QStringLiteral("x.frf"));
            QFAIL("loaded");
        } catch (const EReportFileError &e) {
            // The message must carry both the reason and the file name.
            QVERIFY2(e.message().contains(error) && e.message().contains(QLatin1String("x.frf")), qPrintable(e.message()));
        }
    }

    void previewZoomAndFind() {
        FbTestDatabase t;
        QVERIFY2(t.isValid(), qPrintable(t.error()));
        ReportEngine engine;
        engine.SetDatabase(&t.db(), &t.transaction());
        engine.SetDocument(pagedReport());
        engine.PrepareReport();
        ReportPreview preview(engine.Prepared);
        preview.resize(900, 700);
        preview.show();
        QVERIFY(QTest::qWaitForWindowExposed(&preview));
        // Page width at the starting zoom, kept to compare after zooming.
        const int width = preview.PageRect(0).width();
        // Finds the toolbar button behind the named action, so the test clicks as a user would.
        auto buttonOf = [&](const char *action) {
            return qobject_cast<QToolButton *>(preview.ToolBar()->widgetForAction(preview.findChild<QAction *>(QLatin1String(action))));
        };
        QTest::mouseClick(buttonOf("actZoomIn"), Qt::LeftButton);
        // One zoom-in from the start gives 1.5; the page width scales with it and the zoom box
        // shows 150%.
        QCOMPARE(preview.Zoom(), 1.5);
        QCOMPARE(preview.PageRect(0).width(), qRound(width * 1.5));
        QCOMPARE(preview.ZoomBox()->currentText(), QStringLiteral("150%"));
        QTest::mouseClick(buttonOf("actZoomOut"), Qt::LeftButton);
        QTest::mouseClick(buttonOf("actZoomOut"), Qt::LeftButton);
        // Two zoom-outs from 150% give 0.75.
        QCOMPARE(preview.Zoom(), 0.75);

        QTest::keyClicks(preview.FindEdit(), QStringLiteral("5050"));
        QTest::keyClick(preview.FindEdit(), Qt::Key_Return);
        // Typing 5050 and pressing Return finds the summary on the third page (index 2), and
        // FoundBox indexes into that page's boxes.
        QCOMPARE(preview.FoundPage(), 2);
        QCOMPARE(engine.Prepared.pages[2].boxes[preview.FoundBox()].text, QStringLiteral("Итого 5050 в 100"));
        const QRect page = preview.PageRect(2);
        // The scroll position lies between one viewport height above the page's top and the page's
        // bottom, so the found page is in view.
        QVERIFY(preview.ScrollArea()->verticalScrollBar()->value() > page.top() - preview.ScrollArea()->height());
        QVERIFY(preview.ScrollArea()->verticalScrollBar()->value() < page.bottom());
        SaveWidgetShot(&preview, QStringLiteral("report_preview"));

        QTemporaryDir dir;
        const QString saved = dir.filePath(QStringLiteral("r.frp"));
        preview.SaveTo(saved);
        // An empty report drops every page, so page 0 has an empty rect; loading the saved .frp
        // brings the three pages back.
        preview.SetReport(PreparedReport());
        QCOMPARE(preview.PageRect(0), QRect());
        preview.LoadFrom(saved);
        QCOMPARE(preview.Report().pages.size(), 3);
    }
};

// QTEST_MAIN builds main to run every private slot as a test; the moc include supplies the
// meta-object code for a Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(TestReportEngine)
#include "tst_engine.moc"
