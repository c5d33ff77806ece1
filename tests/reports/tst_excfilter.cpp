/*
 * Checks TqdExcFilter, which writes a prepared report as an .xlsx workbook. Small tests cover its
 * number parsing and its integer list. The export tests lay out boxes on pages, export them to a
 * temporary folder and read the workbook back through python3 and openpyxl as JSON. From that JSON
 * they compare cells, merges, column widths, row heights and page setup. One test also prints the
 * workbook to PDF with soffice and counts the pages with pdfinfo. These tests need
 * /usr/bin/python3 with openpyxl, and soffice and pdfinfo on the PATH.
 */
#include "UqdExcFilter.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Builds a text box with the given rectangle, text and frame, all four sides by default; every
// other field keeps its default.
PreparedBox box(double x, double y, double w, double h, const QString &text, int frame = ReportFrame::All) {
    PreparedBox b;
    b.rect = QRectF(x, y, w, h);
    b.text = text;
    b.frame = frame;
    return b;
}

// What a spreadsheet program reads from the workbook, through openpyxl.
QJsonObject readBack(const QString &fileName) {
    // The script skips cells that have no value and no left or top border. It lists a cell's thin
    // sides as letters in the order L, R, T, B, and reports only column widths marked custom and
    // only rows with a height set.
    const char *script = R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.active
cells = {}
for row in ws.iter_rows():
    for c in row:
        if c.value is None and not (c.border.left.style or c.border.top.style):
            continue
        b = c.border
        cells[c.coordinate] = {
            'value': c.value, 'type': type(c.value).__name__,
            'borders': ''.join(k for k, s in (('L', b.left), ('R', b.right), ('T', b.top), ('B', b.bottom)) if s.style == 'thin'),
            'size': c.font.sz, 'bold': bool(c.font.b), 'wrap': bool(c.alignment.wrap_text),
            'valign': c.alignment.vertical, 'halign': c.alignment.horizontal, 'rotation': c.alignment.text_rotation}
print(json.dumps({
    'cells': cells,
    'merged': sorted(str(r) for r in ws.merged_cells.ranges),
    'widths': {k: v.width for k, v in ws.column_dimensions.items() if v.customWidth},
    'heights': {str(k): v.height for k, v in ws.row_dimensions.items() if v.height},
    'orientation': ws.page_setup.orientation,
    'paper': ws.page_setup.paperSize, 'scale': ws.page_setup.scale,
    'breaks': [b.id for b in ws.row_breaks.brk],
    'margins': [ws.page_margins.left, ws.page_margins.right, ws.page_margins.top, ws.page_margins.bottom]}))
)";
    QProcess p;
    // The script goes in through -c, and the workbook path becomes sys.argv[1].
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), fileName});
    // A timeout or a failing script is only logged; its empty or broken output then parses to an
    // empty object, which the first export test checks for.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) qWarning("%s", p.readAllStandardError().constData());
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

} // namespace

class TestExcFilter : public QObject {
    Q_OBJECT
private slots:
    // Every test here runs under the Russian locale, which the parsing rows with a decimal comma
    // and a space between thousands rely on.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void numbers_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("isNumber");
        QTest::addColumn<double>("value");
        QTest::newRow("thousands and comma") << "1 234,50" << true << 1234.5;
        QTest::newRow("no-break thousands") << "1\u00A0234,50" << true << 1234.5;
        QTest::newRow("point") << "1.5" << true << 1.5;
        QTest::newRow("negative") << "-7" << true << -7.0;
        // Eleven digits still read as a number and twelve do not, so long codes stay as text; the
        // export test checks the same cut-off in B1 and A3.
        QTest::newRow("11 digits") << "12345678901" << true << 12345678901.0;
        QTest::newRow("12 digits") << "123456789012" << false << 0.0;
        QTest::newRow("two separators") << "1.2.3" << false << 0.0;
        QTest::newRow("words") << "итого" << false << 0.0;
        QTest::newRow("blank") << " " << false << 0.0;
    }
    void numbers() {
        QFETCH(QString, text);
        QFETCH(bool, isNumber);
        QFETCH(double, value);
        double v = 0;
        // v is compared only when the text was accepted, so the 0.0 in rejected rows is never
        // checked.
        QCOMPARE(TqdExcFilter::TextToNumber(text, v), isNumber);
        if (isNumber) QCOMPARE(v, value);
    }

    void intList() {
        TqdIntList list;
        // Duplicates are dropped: five adds leave 3 items, kept in the order first added, so item
        // 0 is 30.
        for (int v : {30, 10, 30, 20, 10}) list.Add(v);
        QCOMPARE(list.Count(), 3);
        QCOMPARE(list.Items(0), 30);
        list.Sort();
        // After sorting, the list is 10, 20, 30. A missing value gives -1.
        QCOMPARE(list.IndexOf(20), 1);
        QCOMPARE(list.IndexOf(25), -1);
        list.Add(5);
        // Add after Sort appends without re-sorting, so 5 lands at the end, index 3.
        QCOMPARE(list.IndexOf(5), 3);
    }

    void workbookLooksLikeThePage() {
        PreparedReport report;
        PreparedPage first;
        // Page 1 is landscape; the workbook must say so even though page 2 leaves orientation at
        // its default.
        first.orientation = 1;
        // The first text ends in a line break, yet it must come back as the float 1234.5.
        first.boxes = {box(0, 0, 100, 100, QStringLiteral("1 234,50\r\n")),
                       box(100, 0, 100, 100, QStringLiteral("12345678901")),
                       box(200, 0, 50, 50, QString()),
                       box(0, 100, 250, 50, QStringLiteral("123456789012")),
                       // over the merge above: stays unmerged, keeps its frame
                       box(200, 120, 50, 60, QStringLiteral("поверх")),
                       box(0, 0, 0, 30, QStringLiteral("no width"))};
        PreparedBox picture = box(300, 0, 50, 50, QString());
        // Boxes of picture kind write no cell, so D1 must stay empty.
        picture.kind = ReportView::Kind::Picture;
        first.boxes.append(picture);
        PreparedPage second;
        // The trailing control character must be dropped from the cell text, and the frame on the
        // top side only must give the single border T.
        PreparedBox bold = box(0, 10, 100, 100, QStringLiteral("Вторая\x01"), ReportFrame::Top);
        bold.font.bold = true;
        // Center with Rotated must give center alignment and a text rotation of 90.
        bold.align = ReportAlign::Center | ReportAlign::Rotated;
        second.boxes = {bold};
        report.pages = {first, second};

        QTemporaryDir dir;
        TqdExcFilter filter;
        QCOMPARE(filter.Description(), QStringLiteral("Книга Excel (*.xlsx)"));
        filter.FileName = dir.filePath(QStringLiteral("out") + filter.DefaultExt());
        QString after;
        // The callback must get the final name after export, and no ".part" file may be left
        // beside it.
        filter.OnAfterExport = [&](const QString &name) { after = name; };
        filter.Export(report);
        QCOMPARE(after, filter.FileName);
        QVERIFY(!QFile::exists(filter.FileName + QStringLiteral(".part")));

        const QJsonObject wb = readBack(filter.FileName);
        QVERIFY(!wb.isEmpty());
        const QJsonObject cells = wb[QStringLiteral("cells")].toObject();
        // A missing reference gives an empty object, so comparisons on it fail rather than crash.
        auto cell = [&](const char *ref) { return cells[QLatin1String(ref)].toObject(); };

        // edges 0 100 200 250 across; 0 50 100 120 150 180, then page 2 at 190 290 down
        QCOMPARE(cell("A1")[QStringLiteral("value")].toDouble(), 1234.5);
        QCOMPARE(cell("A1")[QStringLiteral("type")].toString(), QStringLiteral("float"));
        QCOMPARE(cell("B1")[QStringLiteral("value")].toDouble(), 12345678901.0);
        QCOMPARE(cell("A3")[QStringLiteral("value")].toString(), QStringLiteral("123456789012"));
        QCOMPARE(cell("C1")[QStringLiteral("value")].toString(), QStringLiteral(" "));
        QCOMPARE(cell("C1")[QStringLiteral("borders")].toString(), QStringLiteral("LRTB"));
        // The box from 120 to 180 starts inside the A3:C4 merge, so it is written only in C5 (150
        // to 180). There it has no top border.
        QCOMPARE(cell("C5")[QStringLiteral("value")].toString(), QStringLiteral("поверх"));
        QCOMPARE(cell("C5")[QStringLiteral("borders")].toString(), QStringLiteral("LRB"));
        QCOMPARE(cell("A7")[QStringLiteral("value")].toString(), QStringLiteral("Вторая"));
        QCOMPARE(cell("A7")[QStringLiteral("borders")].toString(), QStringLiteral("T"));
        QCOMPARE(cell("A7")[QStringLiteral("bold")].toBool(), true);
        QCOMPARE(cell("A7")[QStringLiteral("halign")].toString(), QStringLiteral("center"));
        QCOMPARE(cell("A7")[QStringLiteral("rotation")].toInt(), 90);
        QCOMPARE(cell("A1")[QStringLiteral("size")].toDouble(), 9.0);
        QCOMPARE(cell("A1")[QStringLiteral("wrap")].toBool(), true);
        QCOMPARE(cell("A1")[QStringLiteral("valign")].toString(), QStringLiteral("top"));
        QCOMPARE(cell("A1")[QStringLiteral("halign")].toString(), QStringLiteral("left"));
        QVERIFY(!cells.contains(QStringLiteral("D1")));   // the picture is no text box

        QStringList merged;
        for (const auto &m : wb[QStringLiteral("merged")].toArray()) merged << m.toString();
        // A box spanning several rows or columns is merged: 0 to 100 down makes A1:A2 and B1:B2,
        // and the box 250 wide by 50 tall makes A3:C4. The list is sorted by the script.
        QCOMPARE(merged, (QStringList{"A1:A2", "A3:C4", "B1:B2"}));

        // A column as wide as its boxes: 100 units are 100 pixels, which the
        // workbook keeps as 14 digits of 7 pixels and 2 pixels of padding.
        QCOMPARE(TqdExcFilter::ColumnWidth(100), 95 * 256 / 7);
        QCOMPARE(TqdExcFilter::ColumnWidth(10), 10 * 256 / 12);
        const QJsonObject widths = wb[QStringLiteral("widths")].toObject();
        // Converts a stored width back to pixels at 7 pixels a character, so widths of 100, 100
        // and 50 units read as 100, 100 and 50.
        auto pixels = [](double stored) { return qRound(stored * 7); };
        QCOMPARE(pixels(widths[QStringLiteral("A")].toDouble()), 100);
        QCOMPARE(pixels(widths[QStringLiteral("B")].toDouble()), 100);
        QCOMPARE(pixels(widths[QStringLiteral("C")].toDouble()), 50);
        // A row as tall as its boxes: 3/4 point a unit.
        QCOMPARE(TqdExcFilter::RowHeight(100), 1500);
        const QJsonObject heights = wb[QStringLiteral("heights")].toObject();
        // Row 7 (190 to 290) is 100 units, or 75 points; row 1 (0 to 50) is 37.5.
        QCOMPARE(heights[QStringLiteral("7")].toDouble(), 75.0);
        QCOMPARE(heights[QStringLiteral("1")].toDouble(), 37.5);
        // Page 2 (its top margin, the row from 180 to 190, first) starts a printed page.
        QCOMPARE(wb[QStringLiteral("breaks")].toArray(), QJsonArray{5});
        QCOMPARE(wb[QStringLiteral("paper")].toInt(), 9);   // A4, as the pages
        QVERIFY(wb[QStringLiteral("scale")].isNull());       // it fits as it is
        QCOMPARE(wb[QStringLiteral("orientation")].toString(), QStringLiteral("landscape"));
        // All four page margins are set to 0.2.
        for (const auto &m : wb[QStringLiteral("margins")].toArray()) QCOMPARE(m.toDouble(), 0.2);
    }

    // Report pages that fill their paper print one a page: the columns as
    // wide as the boxes, each report page from a page break, a little smaller
    // where the sheet's margins leave less room than the report's.
    void fullPagesPrintOnePageEach() {
        PreparedReport report;
        for (int p = 0; p < 3; ++p) {
            PreparedPage page;   // A4
            // Each page has boxes from 38 to 756 across and from 38 to 1085 down. The footer has
            // no frame.
            page.boxes = {box(38, 38, 130, 20, QStringLiteral("Страница %1").arg(p + 1)), box(168, 38, 588, 20, QStringLiteral("Шапка")),
                          box(38, 58, 718, 1007, QStringLiteral("Текст")), box(38, 1065, 718, 20, QStringLiteral("Подвал"), 0)};
            report.pages.append(page);
        }
        QTemporaryDir dir;
        TqdExcFilter filter;
        filter.FileName = dir.filePath(QStringLiteral("pages.xlsx"));
        filter.Export(report);
        const QJsonObject wb = readBack(filter.FileName);
        // A scale of 98 shrinks each page just enough, and two breaks split three report pages.
        QCOMPARE(wb[QStringLiteral("scale")].toInt(), 98);
        QCOMPARE(wb[QStringLiteral("breaks")].toArray().size(), 2);

        QProcess soffice;
        // A profile inside the temporary folder keeps the conversion apart from the user's own
        // soffice settings.
        soffice.start(QStringLiteral("soffice"), {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
                                                  QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                                                  QStringLiteral("--outdir"), dir.path(), filter.FileName});
        QVERIFY(soffice.waitForFinished(180000));
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {dir.filePath(QStringLiteral("pages.pdf"))});
        QVERIFY(info.waitForFinished(60000));
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        // The PDF must have exactly three pages, each reported as A4.
        QVERIFY2(out.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n"))), qPrintable(out));
        QVERIFY2(out.contains(QLatin1String("(A4)")), qPrintable(out));
    }

    void oneBoxGivesOneCell() {
        PreparedReport report;
        report.pages.resize(1);
        report.pages[0].boxes = {box(10, 10, 80, 20, QStringLiteral("один"), 0)};
        QTemporaryDir dir;
        TqdExcFilter filter;
        filter.FileName = dir.filePath(QStringLiteral("one.xlsx"));
        filter.Export(report);
        const QJsonObject wb = readBack(filter.FileName);
        // Only A1 has a value or a border, so the box's 10-unit offset must not add any written
        // cell. The frame of 0 leaves it with no borders.
        QCOMPARE(wb[QStringLiteral("cells")].toObject().keys(), QStringList{QStringLiteral("A1")});
        QVERIFY(wb[QStringLiteral("merged")].toArray().isEmpty());
        // A page that does not set an orientation exports as portrait.
        QCOMPARE(wb[QStringLiteral("orientation")].toString(), QStringLiteral("portrait"));
    }

    void unwritableFolderFails() {
        PreparedReport report;
        report.pages.resize(1);
        report.pages[0].boxes = {box(0, 0, 10, 10, QStringLiteral("x"))};
        TqdExcFilter filter;
        filter.FileName = QStringLiteral("/nonexistent-folder/out.xlsx");
        // A path in a folder that does not exist must make Export throw EFileError rather than
        // return quietly.
        QVERIFY_THROWS_EXCEPTION(EFileError, filter.Export(report));
    }
};

QTEST_MAIN(TestExcFilter)
#include "tst_excfilter.moc"
