/*
 * Tests the report data module on a database copied by the launcher from the system's templates,
 * with the main data module connected through a generated settings file. Most tests evaluate
 * expressions through the first engine's Calc and compare the resulting text. Others check the
 * order in which names are looked up by each of the two engines, the registry of parsed XML and
 * chart handles, the custom functions and the export lists. The last tests prepare whole reports,
 * and one renders the stock database's users to PDF and an image. Tests share one data module, so
 * each one that installs a value handler or parameter hook removes it before it ends.
 */
#include "AppServices.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmReport.h"
#include "NumberWords.h"
#include "PadegNames.h"
#include "UqdValue.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// A 400-wide, 20-high box at the given top, with the default frame and alignment.
ReportView memo(double top, const QString &text) {
    ReportView v;
    v.bounds = QRectF(0, top, 400, 20);
    v.text = text;
    return v;
}

ReportBand band(ReportBand::Type type, double height, QVector<ReportView> views, const QString &source = QString()) {
    ReportBand b;
    b.type = type;
    b.height = height;
    b.views = std::move(views);
    b.source = source;
    return b;
}

// The one name a handler or hook answers, and the text it answers with; it is passed as the opaque
// data pointer.
struct Answer {
    QString name;
    QString value;
};
// A value handler returns true only for its own name, and that return stops the lookup there.
bool handlerAnswers(void *data, const QString &name, Variant &value) {
    auto *a = static_cast<Answer *>(data);
    if (name != a->name) return false;
    value = a->value;
    return true;
}
// A hook returns nothing: it fills the value for its name and leaves it untouched otherwise.
void hookAnswers(void *data, const QString &name, Variant &value) {
    auto *a = static_cast<Answer *>(data);
    if (name == a->name) value = a->value;
}

} // namespace

// The report data module on a database the launcher made from the system's templates.
class TestDtmReport : public QObject {
    Q_OBJECT

    QTemporaryDir m_keyDir;
    QTemporaryDir m_dir;
    std::unique_ptr<TdtmMain> m_dm;
    std::unique_ptr<TdtmReport> m_report;

    // Every expression goes through the first engine, frpCommon, and is compared as the text of
    // its value.
    QString calc(const QString &expression) { return ReportValueText(m_report->frpCommon.Calc(expression)); }

private slots:
    void initTestCase() {
        // A Russian default locale gives the comma decimals, non-breaking group separators and
        // month names that the function rows expect.
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        // The key file is kept in a folder of its own, apart from the database folder.
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        // Message boxes would block a test, so their text goes to the test log.
        AppServices::hooks().messageBox = [](const QString &text, const QString &, AppServices::Icon) { qWarning("%s", qPrintable(text)); };
        const QString db = m_dir.filePath(QStringLiteral("vr.gdb"));
        const QString error = RealDb::CreateCopy(db);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        writeTestFile(m_dir.filePath(QStringLiteral("settings.xml")),
                      Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                                    "<params><connection><path>%1</path></connection></params>").arg(db)));
        // The main data module reads settings.xml from the program folder, so it is pointed at the
        // temporary folder before the module is created.
        SetProgramFolderForTests(m_dir.path());
        m_dm = std::make_unique<TdtmMain>();
        dtmMain = m_dm.get();
        m_dm->DataModuleCreate({});
        QVERIFY(m_dm->Connected());
        m_report = std::make_unique<TdtmReport>();
        m_report->DataModuleCreate();
        // Only the Contact entity has a current object, which the "current." names of the second
        // engine read.
        m_report->CurrentObject = [](const QString &entity) { return entity == u"Contact" ? QStringLiteral("CONTACT00001") : QString(); };
    }

    // Destroyed in reverse order of creation: the report module first, then the connection, then
    // the main module and the global pointer to it.
    void cleanupTestCase() {
        m_report->DataModuleDestroy();
        m_report.reset();
        m_dm->CloseConnection();
        m_dm->DataModuleDestroy();
        dtmMain = nullptr;
        m_dm.reset();
    }

    // The first engine tries a value handler, then the print dialog's hook, then the program's
    // variables, so each row leaves one of them to answer.
    void firstEngineLookup_data() {
        QTest::addColumn<bool>("handler");
        QTest::addColumn<bool>("hook");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a handler answers first") << true << true << "PARAMS.x" << "handler";
        QTest::newRow("then the print dialog") << false << true << "PARAMS.x" << "hook";
        QTest::newRow("no dialog: not answered") << false << false << "PARAMS.x" << "";
        // "<aUser>" stands for the program variable's own value, read in the test, because it
        // depends on the database.
        QTest::newRow("a program variable last") << false << true << "aUser" << "<aUser>";
        QTest::newRow("a handler for another name") << true << false << "aUser" << "<aUser>";
        // A name nobody knows gives empty text, not an error.
        QTest::newRow("nobody") << true << true << "no.such" << "";
    }
    void firstEngineLookup() {
        QFETCH(bool, handler);
        QFETCH(bool, hook);
        QFETCH(QString, name);
        QFETCH(QString, expected);
        Answer h{QStringLiteral("PARAMS.x"), QStringLiteral("handler")};
        Answer p{QStringLiteral("PARAMS.x"), QStringLiteral("hook")};
        // Both answer PARAMS.x, so when both are set the handler must win.
        if (handler) m_report->AddValueHandler(&handlerAnswers, &h);
        if (hook) m_report->SetParamHook(&hookAnswers, &p);
        // Removing a handler that was never added and clearing an unset hook must be harmless,
        // since the guard does both on every row.
        auto restore = qScopeGuard([&] {
            m_report->RemoveValueHandler(&handlerAnswers, &h);
            m_report->ClearParamHook();
        });
        // The row must not pass because both sides are empty: a program variable that reads as
        // empty fails the next check.
        if (expected == u"<aUser>") expected = GetValueByPath(&m_dm->Values(), QStringLiteral("aUser")).toString();
        QVERIFY(!expected.isEmpty() || name != u"aUser");
        Variant v;
        // The lookup callback itself and a full Calc of the name must give the same text.
        m_report->frpCommonGetValue(name, v);
        QCOMPARE(ReportValueText(v), expected);
        QCOMPARE(calc(name), expected);
    }

    void secondEngineLookup_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        // The second engine answers "fr4_test" with a fixed 12345.
        QTest::newRow("test name") << "fr4_test" << "12345";
        // The "current." prefix and the entity name match whatever their case, and the value comes
        // from CurrentObject.
        QTest::newRow("current contact, any case") << "current.CONTACT" << "CONTACT00001";
        QTest::newRow("another current") << "Current.Nothing" << "";
        QTest::newRow("the print dialog") << "PARAMS.x" << "hook";
        // Unlike the first engine, the second does not read program variables.
        QTest::newRow("no program variables") << "aUser" << "";
    }
    void secondEngineLookup() {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        Answer p{QStringLiteral("PARAMS.x"), QStringLiteral("hook")};
        m_report->SetParamHook(&hookAnswers, &p);
        auto restore = qScopeGuard([&] { m_report->ClearParamHook(); });
        QCOMPARE(ReportValueText(m_report->frxCommon.Calc(name)), expected);
    }

    // After a remove and an add, the freed slot must hold only the new handler, so A is no longer
    // answered.
    void valueHandlerSlotsAreReused() {
        Answer a{QStringLiteral("A"), QStringLiteral("1")}, b{QStringLiteral("B"), QStringLiteral("2")};
        m_report->AddValueHandler(&handlerAnswers, &a);
        m_report->RemoveValueHandler(&handlerAnswers, &a);
        m_report->AddValueHandler(&handlerAnswers, &b);
        QCOMPARE(calc(QStringLiteral("A")), QString());
        QCOMPARE(calc(QStringLiteral("B")), QStringLiteral("2"));
        m_report->RemoveValueHandler(&handlerAnswers, &b);
    }

    void registry() {
        // Handle 0 is no object: XPATH gives empty text while XCOUNT throws "Object not found".
        QCOMPARE(calc(QStringLiteral("XPATH(0, 'a')")), QString());
        try {
            calc(QStringLiteral("XCOUNT(0, 'a')"));
            QFAIL("no error");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Object not found"));
        }
        // XPARSE stores the document and returns a handle, which later statements of the same
        // expression reuse through h.
        const QString x = QStringLiteral("h := XPARSE('<?xml version=\"1.0\"?><r><items><i>1</i><i>2</i></items><name>N&#x3C;</name></r>'); ");
        QCOMPARE(calc(x + QStringLiteral("XCOUNT(h, 'items')")), QStringLiteral("2"));
        // The character reference comes back as written, "N&#x3C;", not as the character it names.
        QCOMPARE(calc(x + QStringLiteral("XPATH(h, 'name')")), QStringLiteral("N&#x3C;"));
        QCOMPARE(calc(x + QStringLiteral("XCOUNT(h, 'none')")), QStringLiteral("0"));
        // The scheme is a registered object too; its handle is formatted into the expression, and
        // its meta/tables count must be positive.
        QVERIFY(calc(QStringLiteral("XCOUNT(%1, 'meta/tables')").arg(m_report->SchemeHandle())).toInt() > 0);
        // A chart handle passed where XML is expected raises EInvalidCast; an unknown handle
        // raises EReportError.
        QVERIFY_THROWS_EXCEPTION(EInvalidCast, calc(QStringLiteral("XPATH(CHARTNEW(), 'a')")));
        QVERIFY_THROWS_EXCEPTION(EReportError, calc(QStringLiteral("XPATH(99999, 'a')")));
        // Handles made by Calc stay in the registry until a report run.
        QVERIFY(m_report->ObjectCount() > 0);

        // a report run starts and ends with an empty registry
        ReportDocument doc;
        doc.bands = {band(ReportBand::Type::Title, 20, {memo(0, QStringLiteral("[XCOUNT(XPARSE('<?xml version=\"1.0\"?><r><a/></r>'), 'a')]"
                                                                             " [XCOUNT(gScheme, 'meta')]"))})};
        m_report->frpCommon.SetDocument(doc);
        m_report->frpCommon.PrepareReport();
        // PrepareReport clears the registry both before and after the run, so the objects left by
        // the earlier Calc calls are gone and the XML parsed inside the report is not kept.
        QCOMPARE(m_report->ObjectCount(), 0);
        // The box starts with "0 " and then a positive count of the scheme's meta nodes, so
        // gScheme is usable inside the run.
        QVERIFY(m_report->frpCommon.Prepared.pages[0].boxes[0].text.startsWith(QLatin1String("0 ")));
        QVERIFY(m_report->frpCommon.Prepared.pages[0].boxes[0].text.mid(2).toInt() > 0);
    }

    void charts() {
        // The key is "handle.series.label"; adding to series 2 of a new chart gives -1 and creates
        // series 0 to 2.
        QCOMPARE(calc(QStringLiteral("h := CHARTNEW(); CHARTADDVAL(STR(h) + '.2.март', 5, 1)")), QStringLiteral("-1"));
        const int h = calc(QStringLiteral("h")).toInt();
        ReportLineChart *chart = m_report->ChartByHandle(h);
        // All three series get line width 2 and visible points, including the two that got no
        // value.
        QCOMPARE(chart->SeriesCount(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(chart->SeriesAt(i).lineWidth, 2);
            QVERIFY(chart->SeriesAt(i).pointsVisible);
        }
        QCOMPARE(chart->SeriesAt(2).points.size(), 1);
        QCOMPARE(chart->SeriesAt(2).points[0].label, QStringLiteral("март"));
        calc(QStringLiteral("CHARTADDVAL(STR(h) + '.2', 0, 2)"));
        // A key without a label adds a null point with an empty label at position 2.
        QVERIFY(chart->SeriesAt(2).points[1].isNull);
        QCOMPARE(chart->SeriesAt(2).points[1].label, QString());
        const QColor c = chart->SeriesAt(2).color;
        // Colors are packed with red in the low byte: red | green << 8 | blue << 16.
        QCOMPARE(calc(QStringLiteral("CHARTSERIESCOLOR(h, 2)")).toInt(), c.red() | c.green() << 8 | c.blue() << 16);
        // A series past the last one, or handle 0, gives white, 0xFFFFFF.
        QCOMPARE(calc(QStringLiteral("CHARTSERIESCOLOR(h, 3)")).toInt(), 0xFFFFFF);
        QCOMPARE(calc(QStringLiteral("CHARTSERIESCOLOR(0, 0)")).toInt(), 0xFFFFFF);
    }

    void functions_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        // Equ treats 1 and 1.00005 as equal by default, but not with a tolerance of 0.00001.
        QTest::newRow("Equ within the default tolerance") << "Equ(1, 1.00005, )" << "True";
        QTest::newRow("Equ with its own tolerance") << "Equ(1, 1.00005, 0.00001)" << "False";
        QTest::newRow("Equ of texts") << "Equ('a', 0)" << "True";
        // The format has positive, negative, zero and null sections; a null value, an empty string
        // or a word takes the fourth, and an empty or missing fourth section gives empty text.
        QTest::newRow("qdFormatFloat of null") << "qdFormatFloat('0.00;-0.00;0;нет данных', COALESCE(,,))" << "нет данных";
        QTest::newRow("qdFormatFloat of empty") << "qdFormatFloat('0.00;-0.00;0;нет', '')" << "нет";
        QTest::newRow("qdFormatFloat null, format ends") << "qdFormatFloat('0.00;-0.00;0;', )" << "";
        QTest::newRow("qdFormatFloat null, short format") << "qdFormatFloat('0.00', )" << "";
        // A negative number uses the second section without its sign: -1.5 gives "(1,50)" under
        // the Russian locale.
        QTest::newRow("qdFormatFloat of a number") << "qdFormatFloat('0.00;(0.00);ноль;нет', -1.5)" << "(1,50)";
        QTest::newRow("qdFormatFloat of a word") << "qdFormatFloat('0.00;-0.00;0;нет', 'abc')" << "нет";
        // IntToText gives words up to 15 digits and empty text from 16 digits on, also past 64
        // bits.
        QTest::newRow("IntToText of 16 digits") << "IntToText(1000000000000000, 0)" << "";
        QTest::newRow("IntToText past 64 bits") << "IntToText(100000000000000000000000, 0)" << "";
        QTest::newRow("IntToText of 15 digits") << "IntToText(100000000000000, 0)" << u"сто триллионов "_s;
        // Group separators are the locale's non-breaking spaces; the quoted picture in CurrToText
        // shows 1234567.5 as "1 234 567,00".
        QTest::newRow("CurrToText picture with separators") << "CurrToText(1234567.5, '#rn\"#,##0.00\"')" << u"1\u00A0234\u00A0567,00"_s;
        QTest::newRow("FORMATFLOAT with separators") << "FORMATFLOAT('#,##0.00', 1234567.891)" << u"1\u00A0234\u00A0567,89"_s;
        QTest::newRow("Coalesce") << "Coalesce(, 'b', 'c')" << "b";
        QTest::newRow("COALESCE") << "COALESCE(VARTOSTR(1) + '', 2, 3)" << "1";
        QTest::newRow("IsEmptyStr of null") << "IsEmptyStr()" << "True";
        QTest::newRow("IsEmptyStr") << "IsEmptyStr('x')" << "False";
        QTest::newRow("ExtractParam") << "VARTOSTR(ExtractParam(1))" << "";
        QTest::newRow("CRLF") << "'a' + CRLF() + 'b'" << "a\r\nb";
        // One month after day 45275 is expected as 15.01.2024.
        QTest::newRow("INCMONTH") << "FORMATDATETIME('dd.mm.yyyy', INCMONTH(45275))" << "15.01.2024";
        QTest::newRow("LONGMONTHNAME") << "LONGMONTHNAME(3)" << "март";
        QTest::newRow("SHORTMONTHNAME") << "SHORTMONTHNAME(12)" << "дек.";
        QTest::newRow("VIRTUALSETCOUNT") << "VIRTUALSETCOUNT('x')" << "0";
        QTest::newRow("FILTERCONDITION with no filter chosen") << "FILTERCONDITION('Contact', '')" << "";
        // Without a restriction setting, USERSTRICT('ALL') equals the current user.
        QTest::newRow("USERSTRICT without the setting") << "USERSTRICT('ALL') = aUser" << "True";
    }
    void functions() {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        QCOMPARE(calc(expression), expected);
    }

    void wordsGoThroughTheProgramsFormatter() {
        // The report functions must give the same words as the program's own formatters for the
        // same numbers, including a null or non-numeric value, which counts as 0.
        QCOMPARE(calc(QStringLiteral("CurrToText(1234.5, )")), CurrToText(1234.5));
        QCOMPARE(calc(QStringLiteral("CurrToText('x', '#Ra')")), CurrToText(0, QStringLiteral("#Ra")));
        QCOMPARE(calc(QStringLiteral("IntToText(21, 1)")), IntToWords(21, 1));
        QCOMPARE(calc(QStringLiteral("IntToText(, )")), IntToWords(0, 0));
        // the declension library is not in this program folder: empty text, no error
        SetPadegFolderForTests(m_dir.filePath(QStringLiteral("none")));
        QCOMPARE(calc(QStringLiteral("GETFIOPADEG('Иванов;Иван;Иванович', 2, True)")), QString());
        QCOMPARE(calc(QStringLiteral("GETFIOPADEGAS('Иванов;Иван;Иванович', 2, '')")), QString());
        SetPadegFolderForTests(QString());
    }

    void incMonthPastTheMonthsEnd() {
        // 31.01.2024 has no 31 February
        QVERIFY_THROWS_EXCEPTION(EConvertError, calc(QStringLiteral("INCMONTH(45322)")));
    }

    void secondEngineDeclarations() {
        // The second engine declares exactly these two functions, with their declaration strings
        // compared as written.
        QCOMPARE(TqdFunctions::Declarations(),
                 (QStringList{"function FilterCondition(aFilter: string): string",
                              "function GetFIOPadegAS(aFIO: stringt; const aPadeg: Integer; const aFormat: string): string"}));
        QCOMPARE(ReportValueText(m_report->frxCommon.Calc(QStringLiteral("FilterCondition('Contact')"))), QString());
    }

    void exportsInMenuOrder() {
        QStringList frx, frp;
        for (auto *f : m_report->frxExports()) frx << f->DefaultExt();
        for (auto *f : m_report->frpExports()) frp << f->DefaultExt();
        // The order is the menu order; reportOnTheStockDatabase relies on the PDF filter being
        // first.
        QCOMPARE(frx, (QStringList{".pdf", ".ods", ".odt", ".rtf", ".xml"}));
        QCOMPARE(frp, (QStringList{".xlsx", ".bmp", ".jpg", ".png"}));
    }

    void virtualSourceRows() {
        ReportDocument doc;
        doc.bands = {band(ReportBand::Type::Title, 20, {memo(0, QStringLiteral("[VIRTUALSETCOUNT(5)]"))}),
                     band(ReportBand::Type::Master, 20, {memo(0, QStringLiteral("строка [LINE#]"))}, QStringLiteral("VirtualSource"))};
        m_report->frpCommon.SetDocument(doc);
        m_report->frpCommon.PrepareReport();
        // VIRTUALSETCOUNT(5) in the title sets the virtual source's row count for the master band,
        // giving the title box plus five rows.
        QCOMPARE(m_report->frpCommon.Prepared.pages[0].boxes.size(), 6);
        QCOMPARE(m_report->frpCommon.Prepared.pages[0].boxes.last().text, QStringLiteral("строка 5"));
    }

    // A report of the stock database's users with a chart, as the user gets it in PDF.
    void reportOnTheStockDatabase() {
        ReportDocument doc;
        // The query takes :skip from the parameter list, where its value is given as the
        // expression text '-9'.
        doc.queries.append({QStringLiteral("users"),
                            QStringLiteral("select u.\"fName\", u.\"fObject\" from \"tUser\" u where u.\"fObject\" <> :skip order by 1"),
                            {{QStringLiteral("skip"), QStringLiteral("'-9'")}}});
        ReportView chart;
        chart.kind = ReportView::Kind::Picture;
        chart.bounds = QRectF(0, 30, 500, 250);
        chart.tag = QStringLiteral("ch");
        doc.bands = {
            band(ReportBand::Type::Title, 290,
                 {memo(0, QStringLiteral("Пользователи[ch := CHARTNEW(); CHARTADDVAL(STR(ch) + '.0.янв', 3, 1);"
                                         " CHARTADDVAL(STR(ch) + '.0.фев', 5, 2); CHARTADDVAL(STR(ch) + '.0.мар', 0, 3);"
                                         " CHARTADDVAL(STR(ch) + '.0.апр', 4, 4); CHARTADDVAL(STR(ch) + '.1', 2, 1);"
                                         " CHARTADDVAL(STR(ch) + '.1', 2.5, 4); '']")),
                  chart}),
            band(ReportBand::Type::Master, 20, {memo(0, QStringLiteral("[LINE#]. [users.fName] ([fObject])"))}, QStringLiteral("users")),
            band(ReportBand::Type::Summary, 20, {memo(0, QStringLiteral("Всего: [COUNT()]"))})};
        m_report->frpCommon.SetDocument(doc);
        m_report->frpCommon.PrepareReport();
        const PreparedPage &page = m_report->frpCommon.Prepared.pages[0];
        // The title band's second view is the chart, so box 1 holds its picture, drawn at the
        // view's 500 by 250 size.
        QVERIFY(page.boxes[1].hasPicture);
        QCOMPARE(page.boxes[1].picture.boundingRect(), QRect(0, 0, 500, 250));
        QVERIFY(page.boxes[2].text.startsWith(QLatin1String("1. ")));
        QVERIFY2(page.boxes.last().text.startsWith(QStringLiteral("Всего: ")), qPrintable(page.boxes.last().text));
        QVERIFY(m_dm->trnRead.isActive());   // the read-only transaction ran the query

        // The rest needs pdftoppm and is skipped without it; the checks above still ran.
        if (QStandardPaths::findExecutable(QStringLiteral("pdftoppm")).isEmpty()) QSKIP("pdftoppm is not installed");
        QTemporaryDir dir;
        // The first export of the second engine is the PDF filter, so the cast depends on that
        // menu order.
        ReportPdfExport *pdf = static_cast<ReportPdfExport *>(m_report->frxExports().front());
        pdf->FileName = dir.filePath(QStringLiteral("users.pdf"));
        pdf->Export(m_report->frpCommon.Prepared);
        QDir shots(QCoreApplication::applicationDirPath() + QStringLiteral("/../screenshots"));
        shots.mkpath(QStringLiteral("."));
        QProcess p;
        // -singlefile writes only the first page to the given name with ".png" added, at 80 dpi,
        // into the screenshots folder beside the build.
        p.start(QStringLiteral("pdftoppm"), {QStringLiteral("-png"), QStringLiteral("-r"), QStringLiteral("80"), QStringLiteral("-singlefile"),
                                             pdf->FileName, shots.absoluteFilePath(QStringLiteral("report_users_pdf"))});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(!QImage(shots.absoluteFilePath(QStringLiteral("report_users_pdf.png"))).isNull());
    }
};

// The test runs with a full application object, as the data modules need one.
QTEST_MAIN(TestDtmReport)
#include "tst_dtmreport.moc"
