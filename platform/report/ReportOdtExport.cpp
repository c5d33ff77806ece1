/*
 * Writes the prepared report pages as an OpenDocument text package. StylesXml gives one page
 * layout with zero margins, taken from the first page's size and orientation. WriteContent turns
 * every box of non-zero size into a page-anchored frame that holds text paragraphs or an embedded
 * PNG, and hands the document out in pieces through a callback. Its two walks share the style
 * tables and the frame counter: the first only collects styles, the second writes the body. Export
 * streams content.xml into a temporary file, then packages it with styles.xml and the pictures
 * gathered on the way.
 */
#include "ReportOdtExport.h"

#include "OdfPackage.h"
#include "ReportRenderer.h"

#include <QDir>
#include <QHash>
#include <QTemporaryFile>
#include <QStringList>

using namespace OdfPackage;

namespace {

// Frame sides that are set become half-point black lines; the others are none.
QByteArray border(bool on) { return on ? QByteArrayLiteral("0.5pt solid #000000") : QByteArrayLiteral("none"); }

// Only the horizontal alignment bits count; left and any unknown value map to start.
QByteArray textAlign(int align) {
    switch (align & ReportAlign::HorizontalMask) {
    case ReportAlign::Right: return "end";
    case ReportAlign::Center: return "center";
    case ReportAlign::Justify: return "justify";
    default: return "start";
    }
}

// Sizes keep up to six significant digits, so 10.5 comes out as 10.5pt.
QByteArray textProperties(const ReportFontSpec &f) {
    QByteArray p = "<style:text-properties style:font-name=\"" + Escaped(f.name) + "\" fo:font-size=\"" +
                   QByteArray::number(f.size, 'g', 6) + "pt\"";
    if (f.bold) p += " fo:font-weight=\"bold\"";
    if (f.italic) p += " fo:font-style=\"italic\"";
    if (f.underline) p += " style:text-underline-style=\"solid\" style:text-underline-width=\"auto\" style:text-underline-color=\"font-color\"";
    return p + "/>";
}

// Lists the distinct font names in order of first use over all pages. A report without boxes still
// declares the default font, so the list is never empty. Both styles.xml and content.xml carry it.
QByteArray fontFaces(const PreparedReport &report) {
    QStringList names;
    for (int p = 0; p < report.PageCount(); ++p)
        for (const PreparedBox &b : report.Page(p).boxes)
            if (!names.contains(b.font.name)) names << b.font.name;
    if (names.isEmpty()) names << ReportFontSpec().name;
    QByteArray out = "<office:font-face-decls>";
    for (const QString &n : names)
        out += "<style:font-face style:name=\"" + Escaped(n) + "\" svg:font-family=\"" + Escaped(n) + "\"/>";
    return out + "</office:font-face-decls>";
}

} // namespace

QString ReportOdtExport::Description() const { return QStringLiteral("Текст OpenDocument (*.odt)"); }

QByteArray ReportOdtExport::StylesXml(const PreparedReport &report) {
    // An empty report gets a default page, so the layout always has a size.
    const PreparedPage first = report.IsEmpty() ? PreparedPage() : report.PageFrame(0);
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles";
    out += OfficeNamespaces;
    out += ">" + fontFaces(report);
    out += "<office:styles><style:default-style style:family=\"paragraph\">" + textProperties(ReportFontSpec()) +
           "</style:default-style><style:style style:name=\"Standard\" style:family=\"paragraph\"/>"
           // Frames of this style are the word processor's own text frames
           // (of their given size, their borders side by side), not drawings.
           "<style:style style:name=\"Frame\" style:family=\"graphic\"/></office:styles>";
    // The boxes are placed from the page's corner: the page has no margins.
    out += "<office:automatic-styles><style:page-layout style:name=\"pm1\"><style:page-layout-properties fo:page-width=\"" +
           Length(first.size.width()) + "\" fo:page-height=\"" + Length(first.size.height()) + "\" style:print-orientation=\"" +
           (first.orientation == 1 ? "landscape" : "portrait") +
           "\" fo:margin-top=\"0in\" fo:margin-bottom=\"0in\" fo:margin-left=\"0in\" fo:margin-right=\"0in\"/>"
           "</style:page-layout></office:automatic-styles>";
    // The single master page uses pm1, so every page of the document gets the first page's size
    // and orientation.
    out += "<office:master-styles><style:master-page style:name=\"Standard\" style:page-layout-name=\"pm1\"/></office:master-styles>";
    return out + "</office:document-styles>\n";
}

QByteArray ReportOdtExport::ContentXml(const PreparedReport &report, QVector<QPair<QString, QByteArray>> *pictures) {
    QByteArray out;
    WriteContent(report, pictures, [&out](const QByteArray &part) { out += part; });
    return out;
}

void ReportOdtExport::WriteContent(const PreparedReport &report, QVector<QPair<QString, QByteArray>> *pictures,
                                   const std::function<void(const QByteArray &)> &write) {
    QHash<int, QByteArray> frameStyles;            // by frame sides
    QHash<QString, QByteArray> paragraphStyles;    // by font and alignment
    QByteArray styles, body;
    auto frameStyle = [&](int sides) {
        // operator[] inserts an empty entry for a new key, so the size already counts it: the
        // first new style is fr1 and the second fr2.
        QByteArray &name = frameStyles[sides];
        // An empty name marks a new key. Its style is appended once and then reused by every later
        // frame with the same sides.
        if (name.isEmpty()) {
            name = "fr" + QByteArray::number(frameStyles.size());
            styles += "<style:style style:name=\"" + name + "\" style:family=\"graphic\" style:parent-style-name=\"Frame\">"
                      "<style:graphic-properties "
                      "style:wrap=\"run-through\" style:run-through=\"foreground\" style:vertical-pos=\"from-top\" "
                      "style:vertical-rel=\"page\" style:horizontal-pos=\"from-left\" style:horizontal-rel=\"page\" "
                      "fo:padding=\"" + Length(2) + "\" draw:fill=\"none\" fo:background-color=\"transparent\" "
                      "fo:border-left=\"" + border(sides & ReportFrame::Left) + "\" fo:border-right=\"" +
                      border(sides & ReportFrame::Right) + "\" fo:border-top=\"" + border(sides & ReportFrame::Top) +
                      "\" fo:border-bottom=\"" + border(sides & ReportFrame::Bottom) +
                      "\" style:shadow=\"none\"/></style:style>";
        }
        return name;
    };
    auto paragraphStyle = [&](const PreparedBox &b) {
        // Boxes that share font name, size, the three flags and horizontal alignment share one
        // paragraph style; the names run P1, P2 and so on.
        const QString key = QStringLiteral("%1|%2|%3%4%5|%6").arg(b.font.name).arg(b.font.size).arg(b.font.bold).arg(b.font.italic)
                                .arg(b.font.underline).arg(b.align & ReportAlign::HorizontalMask);
        QByteArray &name = paragraphStyles[key];
        if (name.isEmpty()) {
            name = "P" + QByteArray::number(paragraphStyles.size());
            styles += "<style:style style:name=\"" + name + "\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
                      "<style:paragraph-properties fo:text-align=\"" + textAlign(b.align) +
                      "\" fo:margin-top=\"0in\" fo:margin-bottom=\"0in\"/>" + textProperties(b.font) + "</style:style>";
        }
        return name;
    };
    // Page-anchored frames stand before the body's paragraphs; one paragraph
    // per page (each later one opening a page) gives the frames their pages.
    styles += "<style:style style:name=\"Pbreak\" style:family=\"paragraph\" style:parent-style-name=\"Standard\">"
              "<style:paragraph-properties fo:break-before=\"page\"/></style:style>";
    // Two walks over the pages: the first names the styles, which stand
    // before the body; the second writes the body a page at a time.
    int frameNo = 0;
    // Stays false during the first walk, which builds styles but sends nothing to write and adds
    // no pictures.
    bool writing = false;
    auto walk = [&] {
        // Reset here so that both walks number the frames Frame1, Frame2 and so on alike.
        frameNo = 0;
        for (int p = 0; p < report.PageCount(); ++p) {
            const QByteArray pageNo = QByteArray::number(p + 1);
            const PreparedPage page = report.Page(p);
            for (const PreparedBox &b : page.boxes) {
                if (b.rect.width() <= 0 || b.rect.height() <= 0) continue;
                QByteArray inner;
                if (b.kind == ReportView::Kind::Picture) {
                    // Without a pictures list no PNG is made: a framed picture box becomes an
                    // empty text box, and an unframed one is dropped.
                    const QByteArray png = pictures ? ReportRenderer::PicturePng(b) : QByteArray();
                    if (png.isEmpty() && !b.frame) continue;
                    if (!png.isEmpty()) {
                        // Names follow the list's size. In the second walk each picture is
                        // appended at once, so the names run picture1, picture2 and so on; the
                        // first walk's names are thrown away with its body.
                        const QString name = QStringLiteral("Pictures/picture%1.png").arg(pictures->size() + 1);
                        if (writing) pictures->append({name, png});
                        inner = "<draw:image xlink:href=\"" + Escaped(name) + "\" xlink:type=\"simple\" xlink:show=\"embed\" "
                                "xlink:actuate=\"onLoad\"/>";
                    } else {
                        inner = "<draw:text-box/>";
                    }
                } else {
                    const QByteArray &ps = paragraphStyle(b);
                    inner = "<draw:text-box>";
                    for (const QString &line : Lines(b.text)) {
                        inner.append("<text:p text:style-name=\"").append(ps).append("\">");
                        AppendLine(inner, line);
                        inner.append("</text:p>");
                    }
                    inner.append("</draw:text-box>");
                }
                ++frameNo;
                body.append("<draw:frame draw:style-name=\"").append(frameStyle(b.frame)).append("\" draw:name=\"Frame")
                    .append(QByteArray::number(frameNo)).append("\" text:anchor-type=\"page\" text:anchor-page-number=\"")
                    .append(pageNo).append("\" svg:x=\"").append(Length(b.rect.x())).append("\" svg:y=\"").append(Length(b.rect.y()))
                    .append("\" svg:width=\"").append(Length(b.rect.width())).append("\" svg:height=\"")
                    .append(Length(b.rect.height())).append("\">").append(inner).append("</draw:frame>");
            }
            // Each page's frames go out in one piece during the second walk; the first walk
            // discards them.
            if (writing) write(body);
            body.clear();
        }
    };
    // This first walk only fills the style tables, so the automatic styles can be written whole
    // before any frame that names them. The second walk meets only keys it already has and adds no
    // styles.
    walk();
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content";
    out += OfficeNamespaces;
    out += ">" + fontFaces(report) + "<office:automatic-styles>" + styles + "</office:automatic-styles><office:body><office:text>";
    // The header, font declarations and styles go out before any page.
    write(out);
    writing = true;
    walk();
    body += "<text:p text:style-name=\"Standard\"/>";
    // Writes one plain paragraph for the first page and a page-break paragraph for each further
    // page. A report of 3 pages thus gets three pages for frames anchored to pages 1 to 3.
    for (int p = 1; p < report.PageCount(); ++p) body += "<text:p text:style-name=\"Pbreak\"/>";
    write(body + "</office:text></office:body></office:document-content>\n");
}

void ReportOdtExport::Export(const PreparedReport &report) {
    QVector<QPair<QString, QByteArray>> pictures;
    QVector<OdfPackage::Entry> entries;
    // The body of a long report goes to a file of its own before the package is written.
    QTemporaryFile content(QDir::tempPath() + QStringLiteral("/vrcontent-XXXXXX"));
    // The error names the file template, since the file never got a name.
    if (!content.open()) throw PlatformErrors::cannotOpen(content.fileTemplate());
    // A short write throws out of WriteContent and out of Export. The temporary file is removed
    // when content goes out of scope.
    WriteContent(report, &pictures, [&content](const QByteArray &part) {
        if (content.write(part) != part.size()) throw EFileError(QStringLiteral("Cannot write \"%1\"").arg(content.fileName()));
    });
    // The content.xml entry carries the temporary file's name instead of bytes, so buffered data
    // is flushed before the package is written.
    if (!content.flush()) throw EFileError(QStringLiteral("Cannot write \"%1\"").arg(content.fileName()));
    entries.append({QStringLiteral("content.xml"), QByteArray(), QStringLiteral("text/xml"), content.fileName()});
    entries.append({QStringLiteral("styles.xml"), StylesXml(report), QStringLiteral("text/xml")});
    // The pictures come in the order the second walk named them, matching the hrefs in
    // content.xml.
    for (const auto &p : pictures) entries.append({p.first, p.second, QStringLiteral("image/png")});
    OdfPackage::Write(FileName, "application/vnd.oasis.opendocument.text", entries);
}
