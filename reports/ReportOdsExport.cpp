/*
 * Writes the prepared report as an OpenDocument spreadsheet package with two parts. OnBeginDoc
 * keeps the first page's frame. WriteWorkbook then fixes the print scale from the page-break rows
 * and builds content.xml and styles.xml. In content.xml, the views placed by the base filter fill
 * a sparse grid of anchor and covered cells, and each distinct font, alignment and frame set,
 * column width and row height becomes one automatic style. styles.xml sizes the single page layout
 * from the kept frame. m_scale must be set before StylesXml runs, and WriteWorkbook sets it first.
 */
#include "ReportOdsExport.h"

#include "OdfPackage.h"

#include <QHash>
#include <map>

using namespace OdfPackage;

namespace {

// One grid position. An anchor holds the style and span of the view placed there. Every other
// position inside that span is Covered and is written as a covered cell so the spreadsheet keeps
// its column count. A Blank anchor still carries a style, so its frame sides show without any
// text.
struct Cell {
    enum Kind { Value, Blank, Covered } kind = Blank;
    // Style numbers start at 1 because cellStyle takes the hash size after inserting the new key.
    // The first distinct style becomes "ce1".
    int style = 0;                 // 1-based cell style, 0 none
    int rows = 1, cols = 1;        // span of an anchor cell
    const TqdView *view = nullptr;
};

// Frame sides are either a thin black line or no border. No other widths or colours are produced.
QByteArray border(bool on) { return on ? QByteArrayLiteral("0.5pt solid #000000") : QByteArrayLiteral("none"); }

// Uses 15 significant digits in the shortest form, so 0.1 stays "0.1" and 1e20 is written as
// "1e+20".
QByteArray number(double v) { return QByteArray::number(v, 'g', 15); }

} // namespace

void ReportOdsExport::OnBeginDoc(const PreparedReport &report) {
    TqdExcFilter::OnBeginDoc(report);
    // An empty report has no page 0. A default PreparedPage then stands in for the page size used
    // by StylesXml.
    m_firstPage = report.IsEmpty() ? PreparedPage() : report.PageFrame(0);
}

QByteArray ReportOdsExport::StylesXml() const {
    // The sheet's page: the workbook's orientation and margins of 0.2 inch.
    QSizeF size = m_firstPage.size;
    // Swaps width and height when the shape of the first page disagrees with the workbook's
    // orientation (1 means landscape). For example, a 210 by 297 page with FOrientation 1 becomes
    // 297 by 210.
    if ((FOrientation == 1) != (size.width() > size.height())) size.transpose();
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles";
    out += OfficeNamespaces;
    // scale-to is written only when the fitted scale is below 100 per cent. At 100 the page prints
    // at its natural size.
    out += "><office:automatic-styles><style:page-layout style:name=\"pm1\"><style:page-layout-properties fo:page-width=\"" +
           Length(size.width()) + "\" fo:page-height=\"" + Length(size.height()) + "\" style:print-orientation=\"" +
           (FOrientation == 1 ? "landscape" : "portrait") +
           "\" fo:margin-top=\"0.2in\" fo:margin-bottom=\"0.2in\" fo:margin-left=\"0.2in\" fo:margin-right=\"0.2in\"" +
           (m_scale < 100 ? " style:scale-to=\"" + QByteArray::number(m_scale) + "%\"" : QByteArray()) + "/>"
           "</style:page-layout></office:automatic-styles><office:master-styles><style:master-page style:name=\"Default\" "
           "style:page-layout-name=\"pm1\"/></office:master-styles></office:document-styles>\n";
    return out;
}

QByteArray ReportOdsExport::ContentXml() {
    // FRows and FColumns hold the grid's edges, so there is one fewer cell than edges. For
    // example, row edges 0, 20 and 45 give two rows, 20 and 25 units high. A grid with no edges
    // gives zero rows rather than a negative count.
    const int rowCount = std::max(0, FRows.Count() - 1), colCount = std::max(0, FColumns.Count() - 1);
    // Each row keeps only its occupied columns, in a map ordered by column. The row writer depends
    // on that order to fill gaps with repeated empty cells.
    std::vector<std::map<int, Cell>> grid(static_cast<size_t>(rowCount));

    QByteArray styles;
    QHash<QString, int> cellStyles;
    QStringList fonts;
    auto cellStyle = [&](const TqdView &v, int sides) {
        // Cells share one style when the font name, size, bold, italic and underline, the low
        // alignment bits and the frame sides all match. Only the first cell with a new key emits
        // XML.
        const QString key = QStringLiteral("%1|%2|%3%4%5|%6|%7")
                                .arg(v.Font.name).arg(v.Font.size).arg(v.Font.bold).arg(v.Font.italic).arg(v.Font.underline)
                                .arg(v.Alignment & 7).arg(sides);
        int &index = cellStyles[key];
        if (index) return index;
        // The new key is already in the hash, so the size is its 1-based number.
        index = int(cellStyles.size());
        if (!fonts.contains(v.Font.name)) fonts << v.Font.name;
        QByteArray align;
        switch (v.Alignment & ReportAlign::HorizontalMask) {
        case ReportAlign::Right: align = "end"; break;
        case ReportAlign::Center: align = "center"; break;
        case ReportAlign::Justify: align = "justify"; break;
        default: align = "start"; break;
        }
        styles += "<style:style style:name=\"ce" + QByteArray::number(index) +
                  "\" style:family=\"table-cell\"><style:table-cell-properties fo:wrap-option=\"wrap\" "
                  "style:vertical-align=\"top\" style:text-align-source=\"fix\" fo:border-left=\"" +
                  border(sides & ReportFrame::Left) + "\" fo:border-right=\"" + border(sides & ReportFrame::Right) +
                  "\" fo:border-top=\"" + border(sides & ReportFrame::Top) + "\" fo:border-bottom=\"" +
                  border(sides & ReportFrame::Bottom) + "\"" +
                  ((v.Alignment & ReportAlign::Rotated) ? QByteArray(" style:rotation-angle=\"90\"") : QByteArray()) +
                  "/><style:paragraph-properties fo:text-align=\"" + align +
                  "\"/><style:text-properties style:font-name=\"" + Escaped(v.Font.name) + "\" fo:font-size=\"" +
                  number(std::max(1.0, v.Font.size - 1)) + "pt\"" + (v.Font.bold ? " fo:font-weight=\"bold\"" : "") +
                  (v.Font.italic ? " fo:font-style=\"italic\"" : "") +
                  (v.Font.underline ? " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\" "
                                      "style:text-underline-color=\"font-color\""
                                    : "") +
                  "/></style:style>";
        return index;
    };

    PlaceViews([&](const TqdView &v, int r1, int c1, int r2, int c2, int sides, bool withValue) {
        // The anchor takes the view's top-left corner. Its span is the inclusive corner distance:
        // rows 2 to 4 give number-rows-spanned 3.
        Cell &anchor = grid[size_t(r1)][c1];
        anchor.kind = withValue ? Cell::Value : Cell::Blank;
        anchor.style = cellStyle(v, sides);
        anchor.rows = r2 - r1 + 1;
        anchor.cols = c2 - c1 + 1;
        anchor.view = &v;
        // Every other position in the span is overwritten as Covered, so a later writer sees the
        // merge. A view placed over an earlier anchor therefore replaces it.
        for (int r = r1; r <= r2; ++r)
            for (int c = c1; c <= c2; ++c)
                if (r != r1 || c != c1) grid[size_t(r)][c] = Cell{Cell::Covered};
    });

    // Column widths and row heights as the page has them: 1/96 inch a unit.
    QByteArray columns, rowStyles;
    QHash<int, int> widthStyle, heightStyle;
    // Removes duplicate widths and heights per map, so equal sizes share one "co" or "ro" style.
    // Column styles are also collected in rowStyles, which goes into automatic-styles as a whole.
    auto sizeStyle = [&](QHash<int, int> &map, int delta, bool column) {
        int &index = map[delta];
        if (!index) {
            index = int(map.size());
            if (column)
                rowStyles += "<style:style style:name=\"co" + QByteArray::number(index) +
                             "\" style:family=\"table-column\"><style:table-column-properties style:column-width=\"" +
                             Length(delta) + "\"/></style:style>";
            else
                rowStyles += "<style:style style:name=\"ro" + QByteArray::number(index) +
                             "\" style:family=\"table-row\"><style:table-row-properties style:row-height=\"" + Length(delta) +
                             "\" style:use-optimal-row-height=\"false\"/></style:style>";
        }
        return index;
    };
    for (int c = 0; c < colCount; ++c)
        columns += "<table:table-column table:style-name=\"co" +
                   QByteArray::number(sizeStyle(widthStyle, FColumns.Items(c + 1) - FColumns.Items(c), true)) + "\"/>";

    // Each report page after the first begins a printed page.
    const QVector<int> pageRows = PageBreakRows();
    QHash<int, int> breakStyle;
    // Rows that begin a report page get their own "rb" styles, which carry a page break before
    // them. These are shared only with other break rows of the same height.
    auto breakRowStyle = [&](int delta) {
        int &index = breakStyle[delta];
        if (!index) {
            index = int(breakStyle.size());
            rowStyles += "<style:style style:name=\"rb" + QByteArray::number(index) +
                         "\" style:family=\"table-row\"><style:table-row-properties style:row-height=\"" + Length(delta) +
                         "\" style:use-optimal-row-height=\"false\" fo:break-before=\"page\"/></style:style>";
        }
        return "rb" + QByteArray::number(index);
    };
    QByteArray rows;
    // The reserve is a rough estimate of 200 bytes per row. It only saves reallocations and does
    // not limit the output.
    rows.reserve(rowCount * 200);
    for (int r = 0; r < rowCount; ++r) {
        const int delta = FRows.Items(r + 1) - FRows.Items(r);
        rows += "<table:table-row table:style-name=\"" +
                (pageRows.contains(r) ? breakRowStyle(delta) : "ro" + QByteArray::number(sizeStyle(heightStyle, delta, false))) + "\">";
        int next = 0;   // the first column not yet written
        // Walks the row's occupied columns in order. Cells at columns 0 and 3 of a five-column
        // sheet are written as cell 0, two repeated empty cells, cell 3, and then one repeated
        // empty cell after the loop.
        for (const auto &[c, cell] : grid[size_t(r)]) {
            if (c > next) rows += "<table:table-cell table:number-columns-repeated=\"" + QByteArray::number(c - next) + "\"/>";
            next = c + 1;
            // A covered position still advances next. Without its placeholder, the cells after a
            // merge would shift left.
            if (cell.kind == Cell::Covered) {
                rows += "<table:covered-table-cell/>";
                continue;
            }
            rows += "<table:table-cell table:style-name=\"ce" + QByteArray::number(cell.style) + "\"";
            if (cell.cols > 1) rows += " table:number-columns-spanned=\"" + QByteArray::number(cell.cols) + "\"";
            if (cell.rows > 1) rows += " table:number-rows-spanned=\"" + QByteArray::number(cell.rows) + "\"";
            if (cell.kind == Cell::Blank) {
                rows += "/>";
                continue;
            }
            bool isNumber = false;
            double value = 0;
            // CellText decides whether the text is a number. A number is stored as a float value,
            // so the spreadsheet can calculate with it, while the shown paragraphs keep the
            // report's text.
            const QString text = CellText(cell.view->Text, isNumber, value);
            rows += isNumber ? " office:value-type=\"float\" office:value=\"" + number(value) + "\">"
                             : QByteArray(" office:value-type=\"string\">");
            // Each line of the text becomes its own paragraph, which keeps line breaks inside a
            // wrapped cell.
            for (const QString &line : Lines(text)) {
                rows += "<text:p>";
                AppendLine(rows, line);
                rows += "</text:p>";
            }
            rows += "</table:table-cell>";
        }
        // Pads the row to the full column count so that all rows are equally wide.
        if (next < colCount) rows += "<table:table-cell table:number-columns-repeated=\"" + QByteArray::number(colCount - next) + "\"/>";
        rows += "</table:table-row>";
    }

    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content";
    out += OfficeNamespaces;
    out += "><office:font-face-decls>";
    for (const QString &f : fonts) out += "<style:font-face style:name=\"" + Escaped(f) + "\" svg:font-family=\"" + Escaped(f) + "\"/>";
    // Row and column styles come before the cell styles. The sheet uses the "Default" master page
    // defined in styles.xml, so the two parts must agree on that name.
    out += "</office:font-face-decls><office:automatic-styles><style:style style:name=\"ta1\" style:family=\"table\" "
           "style:master-page-name=\"Default\"><style:table-properties table:display=\"true\"/></style:style>" +
           rowStyles + styles + "</office:automatic-styles><office:body><office:spreadsheet>"
           "<table:table table:name=\"Лист1\" table:style-name=\"ta1\">" + columns + rows +
           "</table:table></office:spreadsheet></office:body></office:document-content>\n";
    return out;
}

void ReportOdsExport::WriteWorkbook(const QString &fileName) {
    // Sets the scale before either part is built, because StylesXml reads m_scale.
    m_scale = PrintScale(PageBreakRows());
    OdfPackage::Write(fileName, "application/vnd.oasis.opendocument.spreadsheet",
                      {{QStringLiteral("content.xml"), ContentXml(), QStringLiteral("text/xml")},
                       {QStringLiteral("styles.xml"), StylesXml(), QStringLiteral("text/xml")}});
}
