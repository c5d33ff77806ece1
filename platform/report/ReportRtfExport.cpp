/*
 * Writes the prepared report pages as one RTF document. WriteRtf builds a font table from the
 * distinct font names and sets paper and section size from the first page with zero margins. It
 * then writes every box of non-zero size as an absolutely placed frame paragraph with its borders,
 * alignment, font, and a hex PNG or memo text. With a device, each page's output is handed over
 * and cleared as soon as it is built. Without one, ToRtf gets the whole document back; Export
 * writes through QSaveFile.
 */
#include "ReportRtfExport.h"

#include "Exceptions.h"
#include "ReportRenderer.h"

#include <QSaveFile>
#include <QStringList>

namespace {

// Text in RTF: ASCII as it stands (control words' characters escaped), the
// rest as Unicode with "?" for readers that know none.
void appendText(QByteArray &out, QStringView text) {
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\' || u == u'{' || u == u'}') {
            out += '\\';
            out += char(u);
        } else if (u == u'\t') {
            out += "\\tab ";
        } else if (u < 0x20) {
            // Other control characters are dropped, line ends included; memo line ends become
            // \line before this is called.
            continue;
        } else if (u < 0x80) {
            out += char(u);
        } else {
            out += "\\u" + QByteArray::number(qint16(u)) + '?';
        }
    }
}

// A single border 10 twips wide, with no space to the text.
QByteArray border(const char *side) { return QByteArray("\\brdr") + side + "\\brdrs\\brdrw10\\brsp0"; }

} // namespace

QString ReportRtfExport::Description() const { return QStringLiteral("Документ RTF (*.rtf)"); }

namespace {
// Hands what is written so far to the file: a long report is not held whole.
void pass(QByteArray &out, QIODevice *device) {
    if (!device) return;
    if (device->write(out) != out.size()) throw EFileError(QStringLiteral("Stream write error: %1").arg(device->errorString()));
    // The buffer is emptied after each write, so with a device WriteRtf returns an empty array.
    out.clear();
}
} // namespace

QByteArray ReportRtfExport::ToRtf(const PreparedReport &report) { return WriteRtf(report, nullptr); }

QByteArray ReportRtfExport::WriteRtf(const PreparedReport &report, QIODevice *device) {
    QStringList fonts;
    for (int p = 0; p < report.PageCount(); ++p)
        for (const PreparedBox &b : report.Page(p).boxes)
            if (!fonts.contains(b.font.name)) fonts << b.font.name;
    // A report without boxes still gets one font, at index 0.
    if (fonts.isEmpty()) fonts << ReportFontSpec().name;

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1251\\deff0\\uc1{\\fonttbl";
    for (int i = 0; i < fonts.size(); ++i) {
        // Font numbers are the positions in this list, and the \f of each box below refers to
        // them.
        out += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset204 ";
        appendText(out, fonts[i]);
        out += ";}";
    }
    out += "}\n";
    const PreparedPage first = report.IsEmpty() ? PreparedPage() : report.PageFrame(0);
    const QByteArray w = QByteArray::number(ReportRtfExport::Twips(first.size.width()));
    const QByteArray h = QByteArray::number(ReportRtfExport::Twips(first.size.height()));
    // The frames are placed from the page's corner: no margins.
    out += "\\paperw" + w + "\\paperh" + h + "\\margl0\\margr0\\margt0\\margb0" + (first.orientation == 1 ? "\\landscape" : "") +
           "\n\\sectd\\pgwsxn" + w + "\\pghsxn" + h + "\\marglsxn0\\margrsxn0\\margtsxn0\\margbsxn0" +
           (first.orientation == 1 ? "\\lndscpsxn" : "") + "\n";

    for (int p = 0; p < report.PageCount(); ++p) {
        // A page-break paragraph starts each page after the first.
        if (p > 0) out += "\\pard\\plain\\page\\par\n";
        const PreparedPage page = report.Page(p);
        for (const PreparedBox &b : page.boxes) {
            if (b.rect.width() <= 0 || b.rect.height() <= 0) continue;
            QByteArray picture;
            if (b.kind == ReportView::Kind::Picture) {
                const QByteArray png = ReportRenderer::PicturePng(b);
                if (png.isEmpty() && !b.frame) continue;
                if (!png.isEmpty())
                    picture = "{\\pict\\pngblip\\picwgoal" + QByteArray::number(ReportRtfExport::Twips(b.rect.width())) +
                              "\\pichgoal" + QByteArray::number(ReportRtfExport::Twips(b.rect.height())) + "\n" + png.toHex() + "}";
            }
            // \pvpg and \phpg place the frame from the page's corner. The minus before the height
            // makes that height exact rather than a minimum.
            out += "\\pard\\plain\\pvpg\\phpg\\posx" + QByteArray::number(ReportRtfExport::Twips(b.rect.x())) + "\\posy" +
                   QByteArray::number(ReportRtfExport::Twips(b.rect.y())) + "\\absw" +
                   QByteArray::number(ReportRtfExport::Twips(b.rect.width())) + "\\absh-" +
                   QByteArray::number(ReportRtfExport::Twips(b.rect.height())) + "\\nowrap\\dxfrtext0\\dfrmtxtx0\\dfrmtxty0";
            if (b.frame & ReportFrame::Top) out += border("t");
            if (b.frame & ReportFrame::Bottom) out += border("b");
            if (b.frame & ReportFrame::Left) out += border("l");
            if (b.frame & ReportFrame::Right) out += border("r");
            switch (b.align & ReportAlign::HorizontalMask) {
            case ReportAlign::Right: out += "\\qr"; break;
            case ReportAlign::Center: out += "\\qc"; break;
            case ReportAlign::Justify: out += "\\qj"; break;
            default: out += "\\ql"; break;
            }
            // Falls back to font 0 if the name is not in the list. \fs counts half-points, so 10.5
            // pt gives \fs21.
            out += "\\f" + QByteArray::number(std::max<qsizetype>(0, fonts.indexOf(b.font.name))) + "\\fs" +
                   QByteArray::number(qRound(b.font.size * 2));
            if (b.font.bold) out += "\\b";
            if (b.font.italic) out += "\\i";
            if (b.font.underline) out += "\\ul";
            out += ' ';
            // Only memo boxes write text. Other boxes without a picture write an empty paragraph
            // that still carries their borders.
            if (!picture.isEmpty()) {
                out += picture;
            } else if (b.kind == ReportView::Kind::Memo) {
                QString t = b.text;
                t.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
                // A trailing line end opens no empty last line, as in the renderer.
                if (t.endsWith(u'\n')) t.chop(1);
                const QStringList lines = t.split(u'\n');
                for (int i = 0; i < lines.size(); ++i) {
                    if (i > 0) out += "\\line ";
                    appendText(out, lines[i]);
                }
            }
            out += "\\par\n";
        }
        pass(out, device);
    }
    out += "}\n";
    pass(out, device);
    return out;
}

void ReportRtfExport::Export(const PreparedReport &report) {
    // QSaveFile writes beside the target and renames only when complete.
    QSaveFile file(FileName);
    if (!file.open(QIODevice::WriteOnly)) throw PlatformErrors::cannotOpen(FileName);
    // If this throws, commit is never reached and the target file is left as it was.
    WriteRtf(report, &file);
    if (!file.commit()) throw EFileError(QStringLiteral("Cannot write \"%1\": %2").arg(FileName, file.errorString()));
}
