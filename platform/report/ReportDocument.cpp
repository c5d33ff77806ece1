/*
 * Reads and writes report definitions as an XML tree rooted at "report": page size and margins,
 * named queries with their parameters, and bands of memo and picture views. LoadFromBytes parses
 * only up to the first "</report>", because a ".frf" file carries a trailing "{$REPORTPARAMS ...}"
 * block holding the description in Cp1251 form. SaveToBytes writes that block instead of the
 * options element when asked. Every structural problem becomes an EReportFileError naming the
 * file, and SaveToFile picks the ending from the file's suffix.
 */
#include "ReportDocument.h"

#include "Cp1251.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

// Both ReportBandTypeName and the loader search this table, so a band type missing here can
// neither be saved by name nor loaded.
const struct { ReportBand::Type type; const char *name; } bandNames[] = {
    {ReportBand::Type::Title, "title"},
    {ReportBand::Type::PageHeader, "pageheader"},
    {ReportBand::Type::Master, "master"},
    {ReportBand::Type::Summary, "summary"},
    {ReportBand::Type::PageFooter, "pagefooter"},
};

// Trims the content and parses it as a double; empty or non-numeric content gives def, so " 12.5 "
// yields 12.5 and "abc" yields def.
double number(TqdNode *node, double def) {
    const QString s = node->Content().AsString();
    bool ok = false;
    const double d = s.trimmed().toDouble(&ok);
    return ok ? d : def;
}

// Up to ten significant digits in 'g' form, so 794 is written "794" and 0.1 is written "0.1".
void setNumber(TqdNode *node, const QString &name, double value) {
    node->AddChild(name)->Content().SetString(QString::number(value, 'g', 10));
}

void setText(TqdNode *node, const QString &name, const QString &value) {
    node->AddChild(name)->Content().SetString(value);
}

EReportFileError notAReport(const QString &fileName, const QString &why) {
    return EReportFileError(QStringLiteral("\"%1\" is not a report file: %2").arg(fileName, why));
}

} // namespace

// Gives an empty string for a type that has no entry in bandNames.
QString ReportBandTypeName(ReportBand::Type type) {
    for (const auto &b : bandNames)
        if (b.type == type) return QLatin1String(b.name);
    return QString();
}

// Returns the first band of that type, or nullptr; the pointer points into bands and lasts only
// until bands is changed.
const ReportBand *ReportDocument::Band(ReportBand::Type type) const {
    for (const ReportBand &b : bands)
        if (b.type == type) return &b;
    return nullptr;
}

ReportDocument ReportDocument::LoadFromFile(const QString &fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(fileName);
    return LoadFromBytes(f.readAll(), fileName);
}

ReportDocument ReportDocument::LoadFromBytes(const QByteArray &bytes, const QString &fileName) {
    // What follows the root (the parameter description of a ".frf") is not XML.
    const QByteArray endTag = "</report>";
    const qsizetype end = bytes.indexOf(endTag);
    if (end < 0) throw notAReport(fileName, QStringLiteral("no \"report\" element"));
    std::unique_ptr<TqdNode> root;
    // Parser errors are rethrown as not-a-report errors that carry the parser's message.
    try {
        root = XmlLoadBytes(bytes.left(end + endTag.size()));
    } catch (const Exception &e) {
        throw notAReport(fileName, e.message());
    }
    if (root->Name() != u"report") throw notAReport(fileName, QStringLiteral("the root is \"%1\"").arg(root->Name()));
    // The format element must equal ReportFormatName exactly; any other value rejects the file.
    const QString format = root->ChildByName(QStringLiteral("format"))->Content().AsString();
    if (format != QLatin1String(ReportFormatName))
        throw notAReport(fileName, QStringLiteral("format \"%1\" is not \"%2\"").arg(format, QLatin1String(ReportFormatName)));

    ReportDocument doc;
    // The description comes from options/description first; a parameter block after the root
    // replaces it.
    doc.description = root->ChildByName(QStringLiteral("options"))->ChildByName(QStringLiteral("description"))->Content().AsString();
    // The search starts at the root's end, so only text after "</report>" can be the block. The 17
    // skipped bytes are "{$REPORTPARAMS" (14), CR LF (2) and a space, as SaveToBytes writes them;
    // everything up to the next '}' is the description, possibly empty.
    const int marker = bytes.indexOf("{$REPORTPARAMS", end);
    if (marker >= 0) {
        const int close = bytes.indexOf('}', marker);
        if (close >= marker + 17) doc.description = Cp1251::decode(bytes.mid(marker + 17, close - marker - 17));
    }

    TqdNode *page = root->ChildByName(QStringLiteral("page"));
    ReportPageSetup &p = doc.page;
    // Width, height and margins keep ReportPageSetup's defaults when their elements are empty or
    // unreadable; orientation falls back to 0.
    p.width = number(page->ChildByName(QStringLiteral("width")), p.width);
    p.height = number(page->ChildByName(QStringLiteral("height")), p.height);
    p.orientation = page->ChildByName(QStringLiteral("orientation"))->Content().AsInteger(0);
    TqdNode *m = page->ChildByName(QStringLiteral("margins"));
    p.marginLeft = number(m->ChildByName(QStringLiteral("left")), p.marginLeft);
    p.marginTop = number(m->ChildByName(QStringLiteral("top")), p.marginTop);
    p.marginRight = number(m->ChildByName(QStringLiteral("right")), p.marginRight);
    p.marginBottom = number(m->ChildByName(QStringLiteral("bottom")), p.marginBottom);
    // Rejects a page whose margins use up its whole width or height: width 210 with left 100 and
    // right 110 fails, because 210 <= 210.
    if (p.width <= p.marginLeft + p.marginRight || p.height <= p.marginTop + p.marginBottom)
        throw notAReport(fileName, QStringLiteral("the page has no room inside its margins"));

    TqdNode *queries = root->ChildByName(QStringLiteral("queries"));
    // Every child of queries is taken as a query, whatever its element name; duplicate query names
    // are not checked here.
    for (int i = 0; i < queries->ChildCount(); ++i) {
        TqdNode *q = queries->Child(i);
        ReportQuery query;
        query.name = q->ChildByName(QStringLiteral("name"))->Content().AsString();
        query.sql = q->ChildByName(QStringLiteral("sql"))->Content().AsString();
        TqdNode *params = q->ChildByName(QStringLiteral("params"));
        for (int k = 0; k < params->ChildCount(); ++k) {
            TqdNode *pn = params->Child(k);
            query.params.append({pn->ChildByName(QStringLiteral("name"))->Content().AsString(),
                                 pn->ChildByName(QStringLiteral("value"))->Content().AsString()});
        }
        // The name is checked only after the parameters are read, so an unnamed query fails even
        // when its parameters are well formed.
        if (query.name.isEmpty()) throw notAReport(fileName, QStringLiteral("a query has no name"));
        doc.queries.append(query);
    }

    TqdNode *bands = root->ChildByName(QStringLiteral("bands"));
    for (int i = 0; i < bands->ChildCount(); ++i) {
        TqdNode *b = bands->Child(i);
        ReportBand band;
        // The type is lowercased before the lookup, so "Title" matches "title"; a type that is not
        // in bandNames rejects the file.
        const QString type = b->ChildByName(QStringLiteral("type"))->Content().AsString().toLower();
        bool known = false;
        for (const auto &bn : bandNames)
            if (type == QLatin1String(bn.name)) { band.type = bn.type; known = true; }
        if (!known) throw notAReport(fileName, QStringLiteral("unknown band \"%1\"").arg(type));
        band.height = number(b->ChildByName(QStringLiteral("height")), 0);
        band.source = b->ChildByName(QStringLiteral("source"))->Content().AsString();
        TqdNode *views = b->ChildByName(QStringLiteral("views"));
        for (int k = 0; k < views->ChildCount(); ++k) {
            TqdNode *v = views->Child(k);
            ReportView view;
            // The view's element name alone chooses its kind, and only "memo" and "picture" are
            // accepted.
            if (v->Name() == u"memo") view.kind = ReportView::Kind::Memo;
            else if (v->Name() == u"picture") view.kind = ReportView::Kind::Picture;
            else throw notAReport(fileName, QStringLiteral("unknown view \"%1\"").arg(v->Name()));
            view.name = v->ChildByName(QStringLiteral("name"))->Content().AsString();
            // Each coordinate defaults to 0 when its element is empty or unreadable.
            view.bounds = QRectF(number(v->ChildByName(QStringLiteral("left")), 0), number(v->ChildByName(QStringLiteral("top")), 0),
                                 number(v->ChildByName(QStringLiteral("width")), 0), number(v->ChildByName(QStringLiteral("height")), 0));
            view.text = v->ChildByName(QStringLiteral("text"))->Content().AsString();
            TqdNode *font = v->ChildByName(QStringLiteral("font"));
            // The font name and size fall back to ReportView's own defaults; bold, italic and
            // underline default to false.
            view.font.name = font->ChildByName(QStringLiteral("name"))->Content().AsString(view.font.name);
            view.font.size = number(font->ChildByName(QStringLiteral("size")), view.font.size);
            view.font.bold = font->ChildByName(QStringLiteral("bold"))->Content().AsBoolean(false);
            view.font.italic = font->ChildByName(QStringLiteral("italic"))->Content().AsBoolean(false);
            view.font.underline = font->ChildByName(QStringLiteral("underline"))->Content().AsBoolean(false);
            view.frame = v->ChildByName(QStringLiteral("frame"))->Content().AsInteger(0);
            view.align = v->ChildByName(QStringLiteral("align"))->Content().AsInteger(0);
            view.tag = v->ChildByName(QStringLiteral("tag"))->Content().AsString();
            view.stretched = v->ChildByName(QStringLiteral("stretched"))->Content().AsBoolean(false);
            band.views.append(view);
        }
        // A band may have zero or negative height only when it has no views.
        if (band.height <= 0 && !band.views.isEmpty()) throw notAReport(fileName, QStringLiteral("a %1 band has no height").arg(type));
        doc.bands.append(band);
    }
    return doc;
}

// With frfEnding the description goes into the trailing block and no options element is written;
// without it, an empty description writes no options element at all.
QByteArray ReportDocument::SaveToBytes(bool frfEnding) const {
    TqdNode root(nullptr, QStringLiteral("report"));
    setText(&root, QStringLiteral("format"), QLatin1String(ReportFormatName));
    if (!frfEnding && !description.isEmpty())
        setText(root.AddChild(QStringLiteral("options")), QStringLiteral("description"), description);
    TqdNode *pg = root.AddChild(QStringLiteral("page"));
    setNumber(pg, QStringLiteral("width"), page.width);
    setNumber(pg, QStringLiteral("height"), page.height);
    setNumber(pg, QStringLiteral("orientation"), page.orientation);
    TqdNode *m = pg->AddChild(QStringLiteral("margins"));
    setNumber(m, QStringLiteral("left"), page.marginLeft);
    setNumber(m, QStringLiteral("top"), page.marginTop);
    setNumber(m, QStringLiteral("right"), page.marginRight);
    setNumber(m, QStringLiteral("bottom"), page.marginBottom);
    // The queries element appears only when there are queries, while the bands element is always
    // written, even when it is empty.
    if (!queries.isEmpty()) {
        TqdNode *qs = root.AddChild(QStringLiteral("queries"));
        for (const ReportQuery &q : queries) {
            TqdNode *qn = qs->AddChild(QStringLiteral("query"));
            setText(qn, QStringLiteral("name"), q.name);
            setText(qn, QStringLiteral("sql"), q.sql);
            if (!q.params.isEmpty()) {
                TqdNode *ps = qn->AddChild(QStringLiteral("params"));
                for (const ReportQueryParam &p : q.params) {
                    TqdNode *pn = ps->AddChild(QStringLiteral("param"));
                    setText(pn, QStringLiteral("name"), p.name);
                    setText(pn, QStringLiteral("value"), p.expression);
                }
            }
        }
    }
    TqdNode *bs = root.AddChild(QStringLiteral("bands"));
    for (const ReportBand &b : bands) {
        TqdNode *bn = bs->AddChild(QStringLiteral("band"));
        setText(bn, QStringLiteral("type"), ReportBandTypeName(b.type));
        setNumber(bn, QStringLiteral("height"), b.height);
        // The source element is written only when it is non-empty, and the same holds for a view's
        // name below.
        if (!b.source.isEmpty()) setText(bn, QStringLiteral("source"), b.source);
        TqdNode *vs = bn->AddChild(QStringLiteral("views"));
        for (const ReportView &v : b.views) {
            // Any kind other than Memo is written as "picture".
            TqdNode *vn = vs->AddChild(v.kind == ReportView::Kind::Memo ? QStringLiteral("memo") : QStringLiteral("picture"));
            if (!v.name.isEmpty()) setText(vn, QStringLiteral("name"), v.name);
            setNumber(vn, QStringLiteral("left"), v.bounds.left());
            setNumber(vn, QStringLiteral("top"), v.bounds.top());
            setNumber(vn, QStringLiteral("width"), v.bounds.width());
            setNumber(vn, QStringLiteral("height"), v.bounds.height());
            // Only memos store text, font, frame, align and stretched; picture views store just
            // left, top, width, height and tag, so other fields of a picture view are not saved.
            if (v.kind == ReportView::Kind::Memo) {
                setText(vn, QStringLiteral("text"), v.text);
                TqdNode *f = vn->AddChild(QStringLiteral("font"));
                setText(f, QStringLiteral("name"), v.font.name);
                setNumber(f, QStringLiteral("size"), v.font.size);
                if (v.font.bold) f->AddChild(QStringLiteral("bold"))->Content().SetBoolean(true);
                if (v.font.italic) f->AddChild(QStringLiteral("italic"))->Content().SetBoolean(true);
                if (v.font.underline) f->AddChild(QStringLiteral("underline"))->Content().SetBoolean(true);
                setNumber(vn, QStringLiteral("frame"), v.frame);
                setNumber(vn, QStringLiteral("align"), v.align);
                if (v.stretched) vn->AddChild(QStringLiteral("stretched"))->Content().SetBoolean(true);
            } else {
                setText(vn, QStringLiteral("tag"), v.tag);
            }
        }
    }
    QByteArray bytes = XmlSaveBytes(&root);
    // This layout must match what LoadFromBytes skips: "{$REPORTPARAMS", CR LF, a space, the
    // encoded description and a closing "}".
    if (frfEnding) bytes += "{$REPORTPARAMS\r\n " + Cp1251::encode(description) + "}";
    return bytes;
}

void ReportDocument::SaveToFile(const QString &fileName) const {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) throw PlatformErrors::cannotOpen(fileName);
    // The "frf" suffix is compared case-insensitively, so "a.FRF" also gets the trailing block.
    f.write(SaveToBytes(QFileInfo(fileName).suffix().compare(QLatin1String("frf"), Qt::CaseInsensitive) == 0));
    // QSaveFile replaces the target only on a successful commit; a failed commit throws with the
    // device's error text.
    if (!f.commit()) throw EFileError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, f.errorString()));
}
