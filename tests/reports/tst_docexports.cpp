/*
 * Checks the OpenDocument spreadsheet and text, RTF and workbook exports of one prepared
 * three-page report. The report is built once in memory by the report engine, and each test writes
 * it with one export filter. Each file is then read back by the system Python with odfpy or
 * openpyxl, which print JSON, or printed to PDF by the office suite and turned into text with
 * pdftotext. A test compares what those readers see with the report's boxes: cell references,
 * spans, borders, frame positions and page text order. One test also checks that a failed write
 * leaves the target folder as it was.
 */
#include "ReportEngine.h"
#include "ReportOdsExport.h"
#include "ReportOdtExport.h"
#include "ReportRtfExport.h"
#include "UqdExcFilter.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

namespace {

// A 30-unit-high box at the band's top with the given left edge and width; frame defaults to all
// four sides and align to 0.
ReportView memo(double left, double width, const QString &text, int frame = ReportFrame::All, int align = 0) {
    ReportView v;
    v.bounds = QRectF(left, 0, width, 30);
    v.text = text;
    v.frame = frame;
    v.align = align;
    return v;
}

// The views are moved into the band; source names the data source the band repeats over, empty for
// bands that do not repeat.
ReportBand band(ReportBand::Type type, double height, QVector<ReportView> views, const QString &source = QString()) {
    ReportBand b;
    b.type = type;
    b.height = height;
    b.views = std::move(views);
    b.source = source;
    return b;
}

// Three pages: a title, a header on each page, 12 rows of two boxes (a name
// and a number written with a comma), a summary spanning both columns.
PreparedReport threePages() {
    // With 300 of height and 20 at top and bottom, 260 is left; title 40 and header 30 leave 190,
    // room for four 40-high rows on page 1, which the spreadsheet test relies on when it looks for
    // "Строка 4".
    ReportDocument doc;
    doc.page.width = 500;
    doc.page.height = 300;
    doc.page.marginLeft = doc.page.marginRight = doc.page.marginTop = doc.page.marginBottom = 20;
    doc.bands = {band(ReportBand::Type::Title, 40,
                      {memo(0, 400, QStringLiteral("Контакты & партнёры: длинный заголовок, который переносится"), ReportFrame::All,
                            ReportAlign::Center)}),
                 band(ReportBand::Type::PageHeader, 30, {memo(0, 400, QStringLiteral("Страница [PAGE#]"), ReportFrame::Bottom)}),
                 band(ReportBand::Type::Master, 40,
                      {memo(0, 200, QStringLiteral("Строка [LINE#]")), memo(200, 200, QStringLiteral("[LINE#],5"), ReportFrame::All, ReportAlign::Right)},
                      QStringLiteral("VirtualSource")),
                 band(ReportBand::Type::Summary, 40, {memo(0, 400, QStringLiteral("Итого  двенадцать"), 0)})};
    ReportEngine engine;
    engine.SetDocument(doc);
    // The master band's source is VirtualSource, so its row count must be set when the document
    // begins, before any band is laid out; 12 rows spill over three pages.
    engine.OnBeginDoc = [&engine] { engine.SetVirtualCount(12); };
    engine.PrepareReport();
    return engine.Prepared;
}

// Runs the script with the file as its one argument and parses its standard output as JSON. On a
// timeout or non-zero exit it only warns with the script's error text, so the caller gets whatever
// JSON was printed, often an empty document whose object() is empty.
QJsonDocument python(const char *script, const QString &file) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script), file});
    // Two minutes are allowed because odfpy loads the whole document before the script starts
    // reading.
    if (!p.waitForFinished(120000) || p.exitCode() != 0) qWarning("%s", p.readAllStandardError().constData());
    return QJsonDocument::fromJson(p.readAllStandardOutput());
}

// Shared preamble for the ODF readers. It records the archive's first entry, and maps each
// automatic style name to the attributes of all its property children merged together. borders()
// lists the sides whose border is not "none" in left, right, top, bottom order, so all four give
// "leftrighttopbottom". col() turns a zero-based column into letters: 26 becomes 27, divmod(26,
// 26) gives 1 and "A", then divmod(0, 26) gives "A", so "AA".
const char *CommonPy = R"(
import json, sys, zipfile
from odf.opendocument import load
from odf import table, text, draw, style, teletype
first = zipfile.ZipFile(sys.argv[1]).infolist()[0]
doc = load(sys.argv[1])
props = {}
for s in doc.automaticstyles.getElementsByType(style.Style):
    p = {}
    for child in s.childNodes:
        for (ns, local), v in child.attributes.items():
            p[local] = v
    props[s.getAttribute('name')] = p
def borders(p):
    return ''.join(k for k in ('left', 'right', 'top', 'bottom') if p.get('border-' + k, 'none') != 'none')
def paras(e):
    return '\n'.join(teletype.extractText(x) for x in e.getElementsByType(text.P))
def col(n):
    s = ''
    n += 1
    while n:
        n, r = divmod(n - 1, 26)
        s = chr(65 + r) + s
    return s
)";

// The spreadsheet as a spreadsheet program reads it: cells by reference.
QJsonObject readOds(const QString &file) {
    // Walks the first table row by row; c counts columns across repeated and covered cells, so a
    // merged title leaves its covered neighbour unrecorded while B stays B. Only cells with a
    // style are recorded, keyed like "B4", with float cells read as numbers and others as their
    // paragraphs joined by newlines.
    static const QByteArray script = QByteArray(CommonPy) + R"(
t = doc.spreadsheet.getElementsByType(table.Table)[0]
cells = {}
for r, row in enumerate(t.getElementsByType(table.TableRow)):
    c = 0
    for cell in row.childNodes:
        kind = cell.qname[1]
        if kind not in ('table-cell', 'covered-table-cell'):
            continue
        rep = int(cell.getAttribute('numbercolumnsrepeated') or 1)
        if kind == 'table-cell' and cell.getAttribute('stylename'):
            p = props[cell.getAttribute('stylename')]
            vt = cell.getAttribute('valuetype')
            cells[col(c) + str(r + 1)] = {
                'value': float(cell.getAttribute('value')) if vt == 'float' else paras(cell),
                'type': vt or 'blank', 'borders': borders(p), 'wrap': p.get('wrap-option'),
                'valign': p.get('vertical-align'), 'align': p.get('text-align'), 'size': p.get('font-size'),
                'span': [int(cell.getAttribute('numberrowsspanned') or 1), int(cell.getAttribute('numbercolumnsspanned') or 1)]}
        c += rep
print(json.dumps({'first': first.filename, 'stored': first.compress_type == 0, 'cells': cells,
                  'columns': len(t.getElementsByType(table.TableColumn))}))
)";
    return python(script.constData(), file).object();
}

// The workbook of the same report, through openpyxl: values and merged ranges.
QJsonObject readXlsx(const QString &file) {
    // Keys are the workbook's own coordinates, and only cells with a value are kept, matching the
    // ODS side, which records styled cells only. Merged ranges come as sorted strings such as
    // "A1:B1".
    return python(R"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
cells = {c.coordinate: c.value for row in ws.iter_rows() for c in row if c.value is not None}
print(json.dumps({'cells': cells, 'merged': sorted(str(r) for r in ws.merged_cells.ranges)}))
)", file).object();
}

// The text document's frames as a word processor reads them.
QJsonArray readOdtFrames(const QString &file) {
    // Frames are listed in document order, with positions as the attribute strings written, for
    // example "0.5000in", so they can be compared with inches() exactly.
    static const QByteArray script = QByteArray(CommonPy) + R"(
frames = []
for f in doc.text.getElementsByType(draw.Frame):
    frames.append({'page': int(f.getAttribute('anchorpagenumber')), 'anchor': f.getAttribute('anchortype'),
                   'x': f.getAttribute('x'), 'y': f.getAttribute('y'), 'w': f.getAttribute('width'), 'h': f.getAttribute('height'),
                   'text': paras(f), 'borders': borders(props[f.getAttribute('stylename')])})
print(json.dumps({'first': first.filename, 'stored': first.compress_type == 0, 'frames': frames}))
)";
    const QJsonObject o = python(script.constData(), file).object();
    // An ODF package must start with an uncompressed "mimetype" entry; if it does not, an empty
    // list is returned and the frame test fails on its first box.
    if (o[QStringLiteral("first")].toString() != u"mimetype" || !o[QStringLiteral("stored")].toBool()) return QJsonArray();
    return o[QStringLiteral("frames")].toArray();
}

// A file that cannot be opened is silently left unwritten; the caller checks the result itself.
void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// Report units are converted at 96 per inch with four decimals: 48 units give "0.5000in".
QString inches(double units) { return QString::number(units / 96.0, 'f', 4) + QStringLiteral("in"); }

// Empty when neither name is on PATH, which the office test treats as a reason to skip.
QString soffice() {
    for (const char *name : {"soffice", "libreoffice"})
        if (const QString p = QStandardPaths::findExecutable(QLatin1String(name)); !p.isEmpty()) return p;
    return QString();
}

// The document printed by the office suite to PDF: one text per page.
QStringList officePages(const QString &file) {
    // Each conversion gets its own temporary user profile and output folder, so it does not depend
    // on or alter an existing office profile.
    QTemporaryDir profile, out;
    QProcess p;
    p.start(soffice(), {QStringLiteral("-env:UserInstallation=file://") + profile.path(), QStringLiteral("--headless"),
                        QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), out.path(), file});
    // On a timeout the one-element list holds the message, so the caller's page count check fails
    // and shows it.
    if (!p.waitForFinished(240000)) return {QStringLiteral("soffice did not finish")};
    const QString pdf = out.filePath(QFileInfo(file).completeBaseName() + QStringLiteral(".pdf"));
    // The PDF is named after the input's base name; when it is absent, the office suite's error
    // output is returned as the single "page".
    if (!QFileInfo::exists(pdf)) return {QString::fromUtf8(p.readAllStandardError())};
    QProcess t;
    t.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
    t.waitForFinished();
    // pdftotext ends every page with a form feed, so splitting leaves an empty last part, which is
    // dropped; three pages give three texts.
    QStringList pages = QString::fromUtf8(t.readAllStandardOutput()).split(u'\f');
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
    return pages;
}

// Every box text of the page is found in the page's text, in the boxes' order.
QString missingInOrder(const PreparedPage &page, const QString &pageText) {
    // Whitespace is collapsed on both sides, so line breaks from wrapping and the double space in
    // "Итого  двенадцать" still match.
    const QString flat = QString(pageText).simplified();
    qsizetype at = 0;
    for (const PreparedBox &b : page.boxes) {
        const QString want = b.text.simplified();
        // The search resumes after the previous match, so boxes found out of order count as
        // missing; the first box not found is returned, and an empty result means all were found.
        const qsizetype found = flat.indexOf(want, at);
        if (found < 0) return want;
        at = found + want.size();
    }
    return QString();
}

} // namespace

// One prepared report is shared by all tests, and every export writes into one temporary folder
// kept for the whole run.
class TestDocExports : public QObject {
    Q_OBJECT
    PreparedReport m_report;
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        // The layout is checked first, since every later test assumes three pages and the summary
        // as the last box of page 3.
        m_report = threePages();
        QCOMPARE(m_report.pages.size(), 3);
        QCOMPARE(m_report.pages[2].boxes.last().text, QStringLiteral("Итого  двенадцать"));
    }

    void spreadsheetKeepsTheWorkbookGrid() {
        ReportOdsExport ods;
        QCOMPARE(ods.Description(), QStringLiteral("Таблица OpenDocument (*.ods)"));
        ods.FileName = m_dir.filePath(QStringLiteral("report.ods"));
        ods.Export(m_report);
        TqdExcFilter xlsx;
        xlsx.FileName = m_dir.filePath(QStringLiteral("report.xlsx"));
        xlsx.Export(m_report);
        // After a successful export no ".part" file is left beside the target.
        QVERIFY(!QFileInfo::exists(ods.FileName + QStringLiteral(".part")));

        const QJsonObject sheet = readOds(ods.FileName), book = readXlsx(xlsx.FileName);
        QCOMPARE(sheet[QStringLiteral("first")].toString(), QStringLiteral("mimetype"));
        QVERIFY(sheet[QStringLiteral("stored")].toBool());
        // The spreadsheet and the workbook must agree cell for cell: the ODS values are compared
        // with openpyxl's values, and the ODS cells spanning more than one row or column are
        // compared with the top-left corners of the workbook's merges.
        const QJsonObject cells = sheet[QStringLiteral("cells")].toObject();
        // The same values in the same cells, the same spans as the workbook's merges.
        QJsonObject values;
        QStringList spans;
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            const QJsonObject c = it.value().toObject();
            values[it.key()] = c[QStringLiteral("value")];
            const QJsonArray span = c[QStringLiteral("span")].toArray();
            // span is [rows, columns]; a cell counts as merged when either is above 1.
            if (span[0].toInt() > 1 || span[1].toInt() > 1) spans << it.key();
        }
        QCOMPARE(values, book[QStringLiteral("cells")].toObject());
        QStringList merged;
        // "A1:B1" becomes "A1", the cell that holds the merged value.
        for (const auto &m : book[QStringLiteral("merged")].toArray()) merged << m.toString().section(u':', 0, 0);
        spans.sort();
        merged.sort();
        QCOMPARE(spans, merged);

        // Row by row: title over both columns, header, then the rows; page 2 continues below page 1.
        auto cell = [&](const QString &ref) { return cells[ref].toObject(); };
        // The two boxes of each row, at 0 and 200, make exactly two columns; the 400-wide title
        // and summary span both.
        QCOMPARE(sheet[QStringLiteral("columns")].toInt(), 2);
        QCOMPARE(cell(QStringLiteral("A1"))[QStringLiteral("value")].toString(),
                 QStringLiteral("Контакты & партнёры: длинный заголовок, который переносится"));
        QCOMPARE(cell(QStringLiteral("A1"))[QStringLiteral("span")].toArray(), (QJsonArray{1, 2}));   // one row, both columns
        QCOMPARE(cell(QStringLiteral("A1"))[QStringLiteral("align")].toString(), QStringLiteral("center"));
        QCOMPARE(cell(QStringLiteral("A1"))[QStringLiteral("borders")].toString(), QStringLiteral("leftrighttopbottom"));
        // The header of page 1 is expected in row 3, with only its bottom border as set by
        // ReportFrame::Bottom.
        QCOMPARE(cell(QStringLiteral("A3"))[QStringLiteral("value")].toString(), QStringLiteral("Страница 1"));
        QCOMPARE(cell(QStringLiteral("A3"))[QStringLiteral("borders")].toString(), QStringLiteral("bottom"));
        QCOMPARE(cell(QStringLiteral("A4"))[QStringLiteral("value")].toString(), QStringLiteral("Строка 1"));
        QCOMPARE(cell(QStringLiteral("B4"))[QStringLiteral("type")].toString(), QStringLiteral("float"));
        // "[LINE#],5" gives "1,5" on the first row; the export must store it as the number 1.5 of
        // type float and keep the right alignment as "end".
        QCOMPARE(cell(QStringLiteral("B4"))[QStringLiteral("value")].toDouble(), 1.5);
        QCOMPARE(cell(QStringLiteral("B4"))[QStringLiteral("align")].toString(), QStringLiteral("end"));
        // Rows are read from the key by dropping its one column letter, which holds while there
        // are at most 26 columns.
        int lastRowOfPage1 = 0, headerOfPage2 = 0, summary = 0;
        for (auto it = cells.begin(); it != cells.end(); ++it) {
            const int row = it.key().mid(1).toInt();
            const QString v = it.value().toObject()[QStringLiteral("value")].toString();
            if (v == u"Строка 4") lastRowOfPage1 = row;
            if (v == u"Страница 2") headerOfPage2 = row;
            if (v == u"Итого  двенадцать") summary = row;
            // every text box's cell wraps at the top
            QCOMPARE(it.value().toObject()[QStringLiteral("wrap")].toString(), QStringLiteral("wrap"));
            QCOMPARE(it.value().toObject()[QStringLiteral("valign")].toString(), QStringLiteral("top"));
        }
        // Pages are stacked down one sheet: page 2's header comes after page 1's last row, and the
        // summary after that.
        QVERIFY(lastRowOfPage1 > 0 && headerOfPage2 > lastRowOfPage1);
        QVERIFY(summary > headerOfPage2);
        // The summary was made with frame 0, so no borders; its font size is expected to be 9pt.
        QCOMPARE(cell(QStringLiteral("A%1").arg(summary))[QStringLiteral("borders")].toString(), QString());
        QCOMPARE(cell(QStringLiteral("A%1").arg(summary))[QStringLiteral("size")].toString(), QStringLiteral("9pt"));
    }

    void textDocumentHasOneFramePerBoxOnItsPage() {
        ReportOdtExport odt;
        QCOMPARE(odt.Description(), QStringLiteral("Текст OpenDocument (*.odt)"));
        odt.FileName = m_dir.filePath(QStringLiteral("report.odt"));
        odt.Export(m_report);
        const QJsonArray frames = readOdtFrames(odt.FileName);
        int i = 0;
        // Frames must come in the same order as the pages and their boxes, each anchored to its
        // own page number counted from 1.
        for (int p = 0; p < m_report.pages.size(); ++p) {
            for (const PreparedBox &b : m_report.pages[p].boxes) {
                QVERIFY2(i < frames.size(), qPrintable(b.text));
                const QJsonObject f = frames[i++].toObject();
                QCOMPARE(f[QStringLiteral("anchor")].toString(), QStringLiteral("page"));
                QCOMPARE(f[QStringLiteral("page")].toInt(), p + 1);
                QCOMPARE(f[QStringLiteral("text")].toString(), b.text);
                // Positions and sizes are compared as strings from inches(), so any rounding
                // difference fails.
                QCOMPARE(f[QStringLiteral("x")].toString(), inches(b.rect.x()));
                QCOMPARE(f[QStringLiteral("y")].toString(), inches(b.rect.y()));
                QCOMPARE(f[QStringLiteral("w")].toString(), inches(b.rect.width()));
                QCOMPARE(f[QStringLiteral("h")].toString(), inches(b.rect.height()));
                // A frame has borders exactly when its box has a non-zero frame.
                QCOMPARE(f[QStringLiteral("borders")].toString().isEmpty(), b.frame == 0);
            }
        }
        // No frames beyond the report's boxes.
        QCOMPARE(i, frames.size());
    }

    // What the office suite prints of each document: the pages, each with its
    // texts in order; a sheet breaks its pages where the report does.
    void officeSuitePrintsEveryPage_data() {
        QTest::addColumn<QString>("ext");
        QTest::newRow("rtf") << ".rtf";
        QTest::newRow("odt") << ".odt";
        QTest::newRow("ods") << ".ods";
        QTest::newRow("xlsx") << ".xlsx";
    }
    void officeSuitePrintsEveryPage() {
        QFETCH(QString, ext);
        if (soffice().isEmpty()) QSKIP("LibreOffice is not installed (scripts/packages.txt lists it)");
        // Rows other than rtf, ods and xlsx use the ODT filter.
        std::unique_ptr<ReportExportFilter> filter;
        if (ext == u".rtf") filter = std::make_unique<ReportRtfExport>();
        else if (ext == u".ods") filter = std::make_unique<ReportOdsExport>();
        else if (ext == u".xlsx") filter = std::make_unique<TqdExcFilter>();
        else filter = std::make_unique<ReportOdtExport>();
        filter->FileName = m_dir.filePath(QStringLiteral("office") + ext);
        filter->Export(m_report);
        const QStringList pages = officePages(filter->FileName);
        // The printed document must have as many pages as the report, for sheets too, so the
        // export must break pages where the report does.
        QCOMPARE(pages.size(), 3);
        for (int p = 0; p < 3; ++p) {
            // For sheets only each page's header is checked, since numbers and cell text are
            // printed in the office suite's own format.
            if (ext == u".ods" || ext == u".xlsx") {
                // Sheets show numbers in the office's own way: each page starts with its header.
                QVERIFY2(pages[p].contains(QStringLiteral("Страница %1").arg(p + 1)), qPrintable(pages[p]));
                continue;
            }
            // For text documents every box text of the page must appear in the printed page in box
            // order.
            const QString missing = missingInOrder(m_report.pages[p], pages[p]);
            QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("page %1 lacks «%2»:\n%3").arg(p + 1).arg(missing, pages[p])));
        }
    }

    void rtfPlacesFramesFromTheCorner() {
        // The RTF is built in memory, so no file is needed here.
        const QByteArray rtf = ReportRtfExport::ToRtf(m_report);
        QVERIFY(rtf.startsWith("{\\rtf1\\ansi\\ansicpg1251"));
        // Pages are separated, not ended, by "\page\par", so three pages give two.
        QCOMPARE(rtf.count("\\page\\par"), 2);
        // Box 2 of page 0 is the first master row, after the title and the header.
        const PreparedBox &b = m_report.pages[0].boxes[2];
        // The frame is placed relative to the page (\pvpg\phpg) by absolute position and width;
        // the height follows \absh with a minus sign, which in RTF means an exact height.
        QVERIFY(rtf.contains(QByteArray("\\pvpg\\phpg\\posx") + QByteArray::number(ReportRtfExport::Twips(b.rect.x())) + "\\posy" +
                             QByteArray::number(ReportRtfExport::Twips(b.rect.y())) + "\\absw" +
                             QByteArray::number(ReportRtfExport::Twips(b.rect.width())) + "\\absh-"));
        // Cyrillic as Unicode, braces and backslashes escaped
        PreparedReport r;
        r.pages.resize(1);
        PreparedBox t;
        t.rect = QRectF(0, 0, 10, 10);
        t.text = QStringLiteral("Я {a}\\b\r\nвторая");
        r.pages[0].boxes = {t};
        QVERIFY(ReportRtfExport::ToRtf(r).contains("\\u1071? \\{a\\}\\\\b\\line \\u1074?"));
    }

    void failedWriteLeavesNoHalfFile_data() {
        QTest::addColumn<QString>("ext");
        QTest::newRow("ods") << ".ods";
        QTest::newRow("odt") << ".odt";
        QTest::newRow("rtf") << ".rtf";
    }
    void failedWriteLeavesNoHalfFile() {
        QFETCH(QString, ext);
        std::unique_ptr<ReportExportFilter> filter;
        if (ext == u".ods") filter = std::make_unique<ReportOdsExport>();
        else if (ext == u".odt") filter = std::make_unique<ReportOdtExport>();
        else filter = std::make_unique<ReportRtfExport>();
        // The name is taken by a folder: the file cannot be put in its place.
        QTemporaryDir dir;
        // A folder with a file in it takes the exact target name, so the export can neither create
        // nor replace the file there.
        filter->FileName = dir.filePath(QStringLiteral("taken") + ext);
        QVERIFY(QDir().mkpath(filter->FileName));
        writeFile(filter->FileName + QStringLiteral("/keep"), "kept");
        // The filter must report the failure as EFileError rather than return quietly.
        QVERIFY_THROWS_EXCEPTION(EFileError, filter->Export(m_report));
        // Only the folder may remain in the temporary directory: no partial or temporary file
        // beside it, hidden ones included.
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{QStringLiteral("taken") + ext});
        QFile kept(filter->FileName + QStringLiteral("/keep"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept"));
    }
};

// The test runs with a full application object, as the exports need one.
QTEST_MAIN(TestDocExports)
#include "tst_docexports.moc"
