/*
 * Holds a prepared report's pages and moves them to and from files and export formats. The first
 * MemoryPages pages stay in memory. Later pages are serialised with QDataStream into a spill file,
 * with only their size and orientation kept in memory, and Page reads them back through a one-page
 * cache. Saving writes an XML tree one page at a time through PreparedXmlWriter, and loading
 * parses the whole tree and appends each page again. Each export takes either a whole report
 * through Export, or pages through BeginPages, AddPage, then EndPages or AbortPages.
 */
#include "PreparedReport.h"

#include "ReportRenderer.h"
#include "ReportSpill.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QScopeGuard>

namespace {

// Reads a node's trimmed text as a number. def is returned when the text does not parse, an empty
// text included.
double number(TqdNode *node, double def = 0) {
    bool ok = false;
    const double d = node->Content().AsString().trimmed().toDouble(&ok);
    return ok ? d : def;
}
// Ten significant digits in 'g' form, so trailing zeros are dropped: 793.7 is written as 793.7.
void setNumber(TqdNode *node, const QString &name, double value) {
    node->AddChild(name)->Content().SetString(QString::number(value, 'g', 10));
}

// The target file is replaced only at this commit; on failure the message carries QSaveFile's
// error text.
void commitOrRaise(QSaveFile &f, const QString &fileName) {
    if (!f.commit()) throw EFileError(QStringLiteral("Cannot write \"%1\": %2").arg(fileName, f.errorString()));
}

// A page in the spill file: every field as it is, so that it reads back the same.
QByteArray pageBytes(const PreparedPage &page) {
    // The layout is size, orientation and box count, then each box's fields in a fixed order, with
    // picture bytes only when hasPicture is set. pageFromBytes must read in exactly this order.
    QByteArray out;
    QDataStream s(&out, QIODevice::WriteOnly);
    s << page.size << qint32(page.orientation) << qint32(page.boxes.size());
    for (const PreparedBox &b : page.boxes) {
        s << qint8(b.kind) << b.rect << b.text << b.font.name << b.font.size << b.font.bold << b.font.italic << b.font.underline
          << qint32(b.frame) << qint32(b.align) << b.hasPicture;
        if (b.hasPicture) s << QByteArray(b.picture.data(), b.picture.size());
    }
    return out;
}

// Reads the layout pageBytes writes. Enum-like fields travel as fixed-width integers and are cast
// back, and the box list is sized from the stored count before it is filled.
PreparedPage pageFromBytes(const QByteArray &bytes) {
    QDataStream s(bytes);
    PreparedPage page;
    qint32 orientation = 0, count = 0;
    s >> page.size >> orientation >> count;
    page.orientation = orientation;
    page.boxes.resize(count);
    for (PreparedBox &b : page.boxes) {
        qint8 kind = 0;
        qint32 frame = 0, align = 0;
        s >> kind >> b.rect >> b.text >> b.font.name >> b.font.size >> b.font.bold >> b.font.italic >> b.font.underline >> frame >>
            align >> b.hasPicture;
        b.kind = static_cast<ReportView::Kind>(kind);
        b.frame = frame;
        b.align = align;
        if (b.hasPicture) {
            QByteArray data;
            s >> data;
            // The picture is rebuilt from the raw bytes pageBytes copied out of it.
            b.picture.setData(data.constData(), static_cast<uint>(data.size()));
        }
    }
    return page;
}

} // namespace

// Pages beyond the memory limit: their serialised bodies in the spill file in append order, and
// their frames here, indexed from 0 at the first spilled page.
struct PreparedReport::Spill {
    ReportSpillFile file;
    QVector<PreparedPage> frames;    // sizes and orientations, no boxes
    // The page read last: drawing and searching go page after page.
    int cachedIndex = -1;
    PreparedPage cached;
};

// One static limit shared by every report and returned by reference so callers can change it; 16
// unless changed.
int &PreparedReport::MemoryPages() {
    static int pages = 16;
    return pages;
}

// Example: with 16 pages in memory and 40 spilled, PageCount is 56.
int PreparedReport::PageCount() const { return static_cast<int>(pages.size()) + (m_spill ? static_cast<int>(m_spill->frames.size()) : 0); }

// Example: index 20 with 16 pages in memory reads spilled page 4. The file is read only when a
// different spilled page is asked for; asking for the same page again returns the cached copy.
PreparedPage PreparedReport::Page(int index) const {
    if (index < pages.size()) return pages.at(index);
    const int at = index - static_cast<int>(pages.size());
    // Indices past the last page raise the list-index error.
    if (!m_spill || at >= m_spill->frames.size()) throw PlatformErrors::listIndex(index);
    // The cache lives in the Spill, held by shared_ptr, so a const report can still update it.
    if (m_spill->cachedIndex != at) {
        m_spill->cached = pageFromBytes(m_spill->file.Read(at));
        m_spill->cachedIndex = at;
    }
    return m_spill->cached;
}

// Returns size and orientation only, without reading a spilled page from the file; an in-memory
// page is copied down to those two fields.
PreparedPage PreparedReport::PageFrame(int index) const {
    if (index < pages.size()) {
        PreparedPage frame;
        frame.size = pages.at(index).size;
        frame.orientation = pages.at(index).orientation;
        return frame;
    }
    return m_spill->frames.at(index - pages.size());
}

// Pages stay in memory until MemoryPages is reached. Once one page has spilled, every later page
// spills too, even if the limit is later raised, so memory pages always precede spilled ones.
void PreparedReport::AppendPage(const PreparedPage &page) {
    if (!m_spill && pages.size() < MemoryPages()) {
        pages.append(page);
        return;
    }
    // The spill is created for the first page past the limit.
    if (!m_spill) m_spill = std::make_shared<Spill>();
    m_spill->file.Append(pageBytes(page));
    PreparedPage frame;
    frame.size = page.size;
    frame.orientation = page.orientation;
    m_spill->frames.append(frame);
}

// Drops this report's reference to the spill together with its frames and cache.
void PreparedReport::Clear() {
    pages.clear();
    m_spill.reset();
}

namespace {

// Writes one page as child nodes: width, height, orientation, and under boxes one memo or picture
// node per box. Font flags are written only when set, and picture data as Base64 only when the box
// has a picture. LoadFromBytes reads these same names.
void addPageNode(TqdNode *root, const PreparedPage &page) {
    TqdNode *pn = root->AddChild(QStringLiteral("page"));
    setNumber(pn, QStringLiteral("width"), page.size.width());
    setNumber(pn, QStringLiteral("height"), page.size.height());
    setNumber(pn, QStringLiteral("orientation"), page.orientation);
    TqdNode *bs = pn->AddChild(QStringLiteral("boxes"));
    for (const PreparedBox &b : page.boxes) {
        // Any kind other than Memo is written as picture.
        TqdNode *bn = bs->AddChild(b.kind == ReportView::Kind::Memo ? QStringLiteral("memo") : QStringLiteral("picture"));
        setNumber(bn, QStringLiteral("left"), b.rect.left());
        setNumber(bn, QStringLiteral("top"), b.rect.top());
        setNumber(bn, QStringLiteral("width"), b.rect.width());
        setNumber(bn, QStringLiteral("height"), b.rect.height());
        if (b.kind == ReportView::Kind::Memo) {
            bn->AddChild(QStringLiteral("text"))->Content().SetString(b.text);
            TqdNode *f = bn->AddChild(QStringLiteral("font"));
            f->AddChild(QStringLiteral("name"))->Content().SetString(b.font.name);
            setNumber(f, QStringLiteral("size"), b.font.size);
            if (b.font.bold) f->AddChild(QStringLiteral("bold"))->Content().SetBoolean(true);
            if (b.font.italic) f->AddChild(QStringLiteral("italic"))->Content().SetBoolean(true);
            if (b.font.underline) f->AddChild(QStringLiteral("underline"))->Content().SetBoolean(true);
        } else if (b.hasPicture) {
            bn->AddChild(QStringLiteral("data"))->Content().SetString(
                QString::fromLatin1(QByteArray(b.picture.data(), b.picture.size()).toBase64()));
        }
        setNumber(bn, QStringLiteral("frame"), b.frame);
        setNumber(bn, QStringLiteral("align"), b.align);
    }
}

// The tree's text form written a page at a time: each page's part is what
// the whole tree would hold for it, so the bytes are those of the whole tree.
class PreparedXmlWriter {
public:
    explicit PreparedXmlWriter(QIODevice &out) : m_out(out) {}
    // Each page is serialised as a one-page tree. The first time, the bytes up to and including
    // "<prepared>\r\n" are written as the shared head. For every page, what lies between that head
    // and the closing tag is written. Example: for a 300-byte tree with a 50-byte head, bytes 50
    // to 286 are written and the 13-byte tail is left out.
    void Page(const PreparedPage &page) {
        TqdNode root(nullptr, QStringLiteral("prepared"));
        addPageNode(&root, page);
        const QByteArray bytes = XmlSaveBytes(&root);
        if (!m_started) {
            // 12 is the length of "<prepared>\r\n", so the head ends right after that line.
            m_head = bytes.left(bytes.indexOf("<prepared>\r\n") + 12);
            Write(m_head);
            m_started = true;
        }
        Write(QByteArrayView(bytes).sliced(m_head.size(), bytes.size() - m_head.size() - Tail.size()));
    }
    // A report with no pages never wrote a head, so the empty tree is written whole.
    void End() {
        if (m_started) {
            Write(Tail);
            return;
        }
        TqdNode root(nullptr, QStringLiteral("prepared"));
        Write(XmlSaveBytes(&root));
    }

private:
    // A short write is treated as an error, and the device's error text goes into the message.
    void Write(QByteArrayView bytes) {
        if (m_out.write(bytes.data(), bytes.size()) != bytes.size())
            throw EFileError(QStringLiteral("Stream write error: %1").arg(m_out.errorString()));
    }
    static constexpr QByteArrayView Tail = "</prepared>\r\n";
    QIODevice &m_out;
    QByteArray m_head;
    bool m_started = false;
};

} // namespace

// Builds in memory the same bytes SaveToFile writes; spilled pages are read back one at a time.
QByteArray PreparedReport::SaveToBytes() const {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    PreparedXmlWriter xml(buffer);
    for (int i = 0; i < PageCount(); ++i) xml.Page(Page(i));
    xml.End();
    return buffer.data();
}

// QSaveFile writes beside the target. If anything throws before commitOrRaise, its destructor
// discards the output and the target stays as it was.
void PreparedReport::SaveToFile(const QString &fileName) const {
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly)) throw PlatformErrors::cannotOpen(fileName);
    PreparedXmlWriter xml(f);
    for (int i = 0; i < PageCount(); ++i) xml.Page(Page(i));
    xml.End();
    commitOrRaise(f, fileName);
}

PreparedReport PreparedReport::LoadFromFile(const QString &fileName) {
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(fileName);
    return LoadFromBytes(f.readAll(), fileName);
}

// Parses the whole text into a tree first, and parse errors become EReportFileError naming the
// file.
PreparedReport PreparedReport::LoadFromBytes(const QByteArray &bytes, const QString &fileName) {
    std::unique_ptr<TqdNode> root;
    try {
        // A prepared listing of every contact holds many small objects.
        root = XmlLoadBytes(bytes, XmlLimits{qint64(1) << 30, 20000000});
    } catch (const Exception &e) {
        throw EReportFileError(QStringLiteral("\"%1\" is not a prepared report: %2").arg(fileName, e.message()));
    }
    // Only the root's name is checked; every child of the root is read as a page whatever its
    // name.
    if (root->Name() != u"prepared")
        throw EReportFileError(QStringLiteral("\"%1\" is not a prepared report: the root is \"%2\"").arg(fileName, root->Name()));
    PreparedReport report;
    for (int i = 0; i < root->ChildCount(); ++i) {
        TqdNode *pn = root->Child(i);
        PreparedPage page;
        // A missing or non-numeric width or height takes the defaults given here.
        page.size = QSizeF(number(pn->ChildByName(QStringLiteral("width")), 794), number(pn->ChildByName(QStringLiteral("height")), 1123));
        page.orientation = pn->ChildByName(QStringLiteral("orientation"))->Content().AsInteger(0);
        TqdNode *bs = pn->ChildByName(QStringLiteral("boxes"));
        for (int k = 0; k < bs->ChildCount(); ++k) {
            TqdNode *bn = bs->Child(k);
            PreparedBox b;
            // Any node not named picture is read as a memo, the reverse of how addPageNode chooses
            // the name.
            b.kind = bn->Name() == u"picture" ? ReportView::Kind::Picture : ReportView::Kind::Memo;
            b.rect = QRectF(number(bn->ChildByName(QStringLiteral("left"))), number(bn->ChildByName(QStringLiteral("top"))),
                            number(bn->ChildByName(QStringLiteral("width"))), number(bn->ChildByName(QStringLiteral("height"))));
            b.text = bn->ChildByName(QStringLiteral("text"))->Content().AsString();
            TqdNode *f = bn->ChildByName(QStringLiteral("font"));
            // Missing font values keep the defaults of a new PreparedBox.
            b.font.name = f->ChildByName(QStringLiteral("name"))->Content().AsString(b.font.name);
            b.font.size = number(f->ChildByName(QStringLiteral("size")), b.font.size);
            b.font.bold = f->ChildByName(QStringLiteral("bold"))->Content().AsBoolean(false);
            b.font.italic = f->ChildByName(QStringLiteral("italic"))->Content().AsBoolean(false);
            b.font.underline = f->ChildByName(QStringLiteral("underline"))->Content().AsBoolean(false);
            b.frame = bn->ChildByName(QStringLiteral("frame"))->Content().AsInteger(0);
            b.align = bn->ChildByName(QStringLiteral("align"))->Content().AsInteger(0);
            // Picture data is looked for on every box. An empty decode, or data the picture cannot
            // load, leaves hasPicture false.
            const QByteArray data = QByteArray::fromBase64(bn->ChildByName(QStringLiteral("data"))->Content().AsString().toLatin1());
            if (!data.isEmpty()) {
                b.picture.setData(data.constData(), static_cast<uint>(data.size()));
                b.hasPicture = !b.picture.isNull();
            }
            page.boxes.append(b);
        }
        // AppendPage applies the memory limit, so a large file spills while it loads.
        report.AppendPage(page);
    }
    return report;
}

ReportExportFilter::~ReportExportFilter() = default;

// Counts the pages first, then calls the hooks in order: OnBeginDoc, and for each page
// OnBeginPage, OnData for every box at its top-left corner, and OnEndPage, with OnEndDoc last.
void ReportExportFilter::Export(const PreparedReport &report) {
    m_pagesExported = report.PageCount();
    OnBeginDoc(report);
    for (int i = 0; i < report.PageCount(); ++i) {
        const PreparedPage page = report.Page(i);
        OnBeginPage(page, i);
        for (const PreparedBox &box : page.boxes) OnData(box.rect.left(), box.rect.top(), box);
        OnEndPage();
    }
    OnEndDoc();
}

// The page-at-a-time form for filters that need the whole report: pages collect in a new report,
// and EndPages exports them.
void ReportExportFilter::BeginPages() { m_collected = std::make_unique<PreparedReport>(); }

void ReportExportFilter::AddPage(const PreparedPage &page) { m_collected->AppendPage(page); }

void ReportExportFilter::EndPages() {
    // The collected pages are dropped even when Export throws.
    auto drop = qScopeGuard([this] { m_collected.reset(); });
    Export(*m_collected);
}

void ReportExportFilter::AbortPages() { m_collected.reset(); }

QString ReportPdfExport::Description() const { return QStringLiteral("Файл PDF (*.pdf)"); }

// Owns the PDF output: the save file, the writer on it and the painter. The page count decides
// whether the next page begins the painter or calls newPage.
struct ReportPdfExport::Writer {
    // Pages are drawn in 1200-dpi device space; ScaleFor converts report units to it.
    static constexpr int Dpi = 1200;
    explicit Writer(const QString &fileName) : file(fileName) {
        if (!file.open(QIODevice::WriteOnly)) throw PlatformErrors::cannotOpen(fileName);
        pdf = std::make_unique<QPdfWriter>(&file);
        pdf->setCreator(QStringLiteral("Ворсиль"));
        pdf->setResolution(Dpi);
    }
    void Begin(const QString &fileName) {
        if (!painter.begin(pdf.get())) throw EFileError(QStringLiteral("Cannot write \"%1\"").arg(fileName));
    }
    QSaveFile file;
    std::unique_ptr<QPdfWriter> pdf;
    QPainter painter;
    int pages = 0;
};

ReportPdfExport::ReportPdfExport() = default;
ReportPdfExport::~ReportPdfExport() = default;

// The save file opens here, so a bad file name fails before any page is drawn.
void ReportPdfExport::BeginPages() {
    m_writer = std::make_unique<Writer>(FileName);
    m_pagesExported = 0;
}

void ReportPdfExport::AddPage(const PreparedPage &page) {
    Writer &w = *m_writer;
    // Report units are 1/96 inch and points 1/72, so a 794-unit width becomes 595.5 points.
    const QPageSize size(QSizeF(page.size.width() * 72.0 / 96.0, page.size.height() * 72.0 / 96.0), QPageSize::Point, QString(),
                         QPageSize::ExactMatch);
    // The size is set before begin or newPage, so each page takes its own size and orientation.
    w.pdf->setPageSize(size);
    w.pdf->setPageMargins(QMarginsF(0, 0, 0, 0));
    if (w.pages == 0) w.Begin(FileName);
    else w.pdf->newPage();
    ++w.pages;
    m_pagesExported = w.pages;
    // The transform is reset on each page so the scale does not compound.
    w.painter.resetTransform();
    w.painter.scale(ReportRenderer::ScaleFor(Writer::Dpi), ReportRenderer::ScaleFor(Writer::Dpi));
    ReportRenderer::DrawPage(w.painter, page);
}

// The writer is moved out first, so a later EndPages or AbortPages finds none. With no pages the
// painter is still begun, so a PDF is still produced. The painter is ended and the writer
// destroyed before commit, so all PDF output is in the file when it is committed.
void ReportPdfExport::EndPages() {
    std::unique_ptr<Writer> w = std::move(m_writer);
    if (w->pages == 0) w->Begin(FileName);
    w->painter.end();
    w->pdf.reset();
    commitOrRaise(w->file, FileName);
}

// Ends the painter only if it began, then cancels the save file so the target is left as it was.
void ReportPdfExport::AbortPages() {
    if (!m_writer) return;
    if (m_writer->painter.isActive()) m_writer->painter.end();
    m_writer->pdf.reset();
    m_writer->file.cancelWriting();
    m_writer.reset();
}

// Runs the page-at-a-time path over every page. A failing page aborts the output, so no partial
// PDF replaces the target.
void ReportPdfExport::Export(const PreparedReport &report) {
    BeginPages();
    try {
        for (int i = 0; i < report.PageCount(); ++i) AddPage(report.Page(i));
    } catch (...) {
        AbortPages();
        throw;
    }
    EndPages();
}

QString ReportXmlExport::Description() const { return QStringLiteral("Файл XML (*.xml)"); }

// Saves the whole report directly, setting the page count before writing.
void ReportXmlExport::Export(const PreparedReport &report) {
    m_pagesExported = report.PageCount();
    report.SaveToFile(FileName);
}

// file is declared before xml, so it is constructed first and can be referenced by xml; it is
// opened in the body.
struct ReportXmlExport::Writer {
    explicit Writer(const QString &fileName) : file(fileName), xml(file) {
        if (!file.open(QIODevice::WriteOnly)) throw PlatformErrors::cannotOpen(fileName);
    }
    QSaveFile file;
    PreparedXmlWriter xml;
};

ReportXmlExport::ReportXmlExport() = default;
ReportXmlExport::~ReportXmlExport() = default;

void ReportXmlExport::BeginPages() {
    m_writer = std::make_unique<Writer>(FileName);
    m_pagesExported = 0;
}

void ReportXmlExport::AddPage(const PreparedPage &page) {
    m_writer->xml.Page(page);
    ++m_pagesExported;
}

// End writes the closing tag, or the whole empty tree when no page came.
void ReportXmlExport::EndPages() {
    std::unique_ptr<Writer> w = std::move(m_writer);
    w->xml.End();
    commitOrRaise(w->file, FileName);
}

// Cancelling the save file discards everything written, so the target is unchanged.
void ReportXmlExport::AbortPages() {
    if (m_writer) m_writer->file.cancelWriting();
    m_writer.reset();
}

// Example: a format of png gives PNG in the label and *.png as the filter.
QString ReportImageExport::Description() const {
    const QString f = QString::fromLatin1(m_format).toUpper();
    return QStringLiteral("Рисунок %1 (*.%2)").arg(f, f.toLower());
}

// The first page keeps the given name; later pages get _N before the suffix, counting N from 1.
// Example: report.png at index 2 gives report_3.png, and report without a suffix gives report_3.
QString ReportImageExport::PageFileName(const QString &fileName, int pageIndex) {
    if (pageIndex == 0) return fileName;
    const QFileInfo fi(fileName);
    const QString suffix = fi.suffix();
    const QString base = suffix.isEmpty() ? fileName : fileName.left(fileName.size() - suffix.size() - 1);
    return base + QStringLiteral("_%1").arg(pageIndex + 1) + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

void ReportImageExport::AddPage(const PreparedPage &page) {
    const double scale = ReportRenderer::ScaleFor(Resolution);
    QImage image(qRound(page.size.width() * scale), qRound(page.size.height() * scale), QImage::Format_RGB32);
    // Dots per metre is Resolution divided by 0.0254: for 300 dpi, about 11811.
    const int dpm = qRound(Resolution / 0.0254);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    // RGB32 has no alpha, so the page is filled white before drawing.
    image.fill(Qt::white);
    {
        // The painter is destroyed at the end of this block, so drawing is finished before the
        // image is saved.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.scale(scale, scale);
        ReportRenderer::DrawPage(painter, page);
    }
    // m_pagesExported serves as this page's index; Export sets it to 0 before the first page.
    const QString name = PageFileName(FileName, m_pagesExported);
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) throw PlatformErrors::cannotOpen(name);
    // JPG is passed to Qt's image writer as JPEG; every other format is passed in upper case.
    const QByteArray fmt = m_format.toUpper() == "JPG" ? QByteArray("JPEG") : m_format.toUpper();
    if (!image.save(&file, fmt.constData())) throw EFileError(QStringLiteral("Cannot write \"%1\"").arg(name));
    commitOrRaise(file, name);
    // The count rises only after the file is committed, so a failed page does not advance the
    // numbering.
    ++m_pagesExported;
}

// Each page file is committed as it is drawn, so a failure leaves the earlier page files in place.
void ReportImageExport::Export(const PreparedReport &report) {
    m_pagesExported = 0;
    for (int i = 0; i < report.PageCount(); ++i) AddPage(report.Page(i));
}
