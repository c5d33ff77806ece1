/*
 * Prepares a report's pages from its document. Each query runs as an open statement, and a
 * ReportRowStore fetches its rows only as far as the layout asks. The first MemoryRows() rows stay
 * in memory and later ones go to a spill file in serialized 256-row blocks. Prepare() opens the
 * queries, starts the first page, prints each master band once per row of its source, then the
 * summary and the last footer, and hands the last page to the sink; NewPage() and EndPage() print
 * the title, header and footer around each page body. PrintBand() expands memo texts, lets
 * stretchBand() grow the band, breaks the page when the band does not fit and splits a band taller
 * than a page over several pages. The evaluator calls back into ResolveField(), ResolveOther() and
 * Aggregate(), which read the layout state that Prepare() and PrintBand() keep: current row, the
 * page's first row and the current band.
 */
#include "ReportEngine.h"

#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "ReportRenderer.h"
#include "ReportSpill.h"

#include <QDataStream>
#include <QFileInfo>
#include <QScopeGuard>
#include <algorithm>
#include <cmath>

namespace {

// Writes a one-byte type tag, then the value in the form its kind shares: every integer kind as
// qint64, every floating kind (Currency and Date included) as double, an array as a count and then
// each item written the same way, and Empty and Null as the tag alone. readVariant must read back
// in exactly this order.
void writeVariant(QDataStream &s, const Variant &v) {
    s << qint8(v.type());
    switch (v.type()) {
    case Variant::Type::Empty:
    case Variant::Type::Null: break;
    case Variant::Type::SmallInt:
    case Variant::Type::Integer:
    case Variant::Type::Byte:
    case Variant::Type::Int64: s << v.toInt64(); break;
    case Variant::Type::Boolean: s << v.toBool(); break;
    case Variant::Type::Single:
    case Variant::Type::Double:
    case Variant::Type::Currency:
    case Variant::Type::Date: s << v.toDouble(); break;
    case Variant::Type::String: s << v.toString(); break;
    case Variant::Type::Array: {
        const QVector<Variant> &items = v.toArray();
        s << qint32(items.size());
        for (const Variant &item : items) writeVariant(s, item);
        break;
    }
    }
}

// Reads what writeVariant wrote and rebuilds the kind from the tag, narrowing the payload back
// (SmallInt to qint16, Byte to quint8, Single to float). A tag that matches no case gives an empty
// Variant.
Variant readVariant(QDataStream &s) {
    qint8 type = 0;
    s >> type;
    qint64 i = 0;
    double d = 0;
    switch (static_cast<Variant::Type>(type)) {
    case Variant::Type::Empty: return Variant();
    case Variant::Type::Null: return Variant::null();
    case Variant::Type::SmallInt: s >> i; return Variant::fromSmallInt(qint16(i));
    case Variant::Type::Integer: s >> i; return Variant(int(i));
    case Variant::Type::Byte: s >> i; return Variant::fromByte(quint8(i));
    case Variant::Type::Int64: s >> i; return Variant(i);
    case Variant::Type::Boolean: {
        bool b = false;
        s >> b;
        return Variant(b);
    }
    case Variant::Type::Single: s >> d; return Variant::fromSingle(float(d));
    case Variant::Type::Double: s >> d; return Variant(d);
    case Variant::Type::Currency: s >> d; return Variant::fromCurrency(d);
    case Variant::Type::Date: s >> d; return Variant::fromDate(d);
    case Variant::Type::String: {
        QString text;
        s >> text;
        return Variant(text);
    }
    case Variant::Type::Array: {
        qint32 n = 0;
        s >> n;
        QVector<Variant> items;
        items.reserve(n);
        for (qint32 k = 0; k < n; ++k) items.append(readVariant(s));
        return Variant(items);
    }
    }
    return Variant();
}

} // namespace

// A query's rows, fetched as far as the report has come: a short result in
// memory, a long one in blocks of rows in the spill file, of which the two
// used last stay read (a page's footer totals rows that may begin in the
// block before).
class ReportRowStore {
public:
    // Rows past the in-memory head lie in block (r - head) / 256 at position (r - head) % 256;
    // e.g. with a 4096-row head, row 4400 is block 1, position 48.
    static constexpr int BlockRows = 256;
    using Fetch = std::function<bool(QVector<Variant> &row)>;

    // Where the rows come from until it gives no more.
    void SetFetch(Fetch fetch) { m_fetch = std::move(fetch); }
    // Whether row r exists, fetched as far as it.
    bool Has(int r) {
        while (m_count <= r && m_fetch) Pull();
        // Pulls one row at a time until row r is stored or the source ends; once m_fetch is
        // cleared, later calls only compare with the count.
        return r < m_count;
    }
    // All of them: the rest is fetched.
    int Count() {
        while (m_fetch) Pull();
        // Reads the whole remaining result, so any caller of Count() (RowCount(), aggregates) pays
        // for every row.
        return m_count;
    }
    // Fetches no more.
    void Stop() { m_fetch = nullptr; }
    // Rows fill the head until it holds MemoryRows() rows; after that, and for every row once a
    // spill file exists, they collect in m_filling and each full block is flushed. The head stops
    // growing once a file exists, so row positions stay fixed even if MemoryRows() changes later.
    void Append(QVector<Variant> &&row) {
        ++m_count;
        if (!m_file && m_head.size() < ReportEngine::MemoryRows()) {
            m_head.append(std::move(row));
            return;
        }
        m_filling.append(std::move(row));
        if (m_filling.size() == BlockRows) Flush();
    }
    // A row that Has() found.
    const QVector<Variant> &Row(int r) {
        // Head rows are returned directly; the rest are found by block and position.
        if (r < m_head.size()) return m_head[r];
        const int at = r - static_cast<int>(m_head.size());
        const int block = at / BlockRows;
        // The block still filling is not in the file yet.
        if (block == (m_file ? m_file->Count() : 0)) return m_filling[at % BlockRows];
        // Looks in the two cached blocks. On a miss the slots are swapped and slot 0 is refilled,
        // so the block used just before survives in slot 1: with blocks 3 (slot 0) and 2 (slot 1)
        // cached, reading block 4 leaves 4 and 3.
        Block *b = m_blocks[0].index == block ? &m_blocks[0] : m_blocks[1].index == block ? &m_blocks[1] : nullptr;
        if (!b) {
            std::swap(m_blocks[0], m_blocks[1]);
            b = &m_blocks[0];
            b->rows.clear();
            // The slot matches no block until decoding is complete.
            b->index = -1;
            const QByteArray bytes = m_file->Read(block);
            QDataStream s(bytes);
            qint32 count = 0, columns = 0;
            // A block starts with its row count and column count; every row in it is decoded with
            // that one width, the width of the block's first row at flush time.
            s >> count >> columns;
            b->rows.resize(count);
            for (QVector<Variant> &row : b->rows) {
                row.resize(columns);
                for (Variant &v : row) v = readVariant(s);
            }
            b->index = block;
        }
        // The reference points into a cache slot and is replaced by a later Row() call that misses
        // both slots.
        return b->rows[at % BlockRows];
    }

private:
    struct Block {
        int index = -1;
        QVector<QVector<Variant>> rows;
    };
    // A false from the fetch ends the source: m_fetch is cleared, so Has() and Count() stop
    // looping.
    void Pull() {
        QVector<Variant> row;
        if (m_fetch(row)) Append(std::move(row));
        else m_fetch = nullptr;
    }
    // Only called with a full block, so the last partial block stays in m_filling and Row() serves
    // it from there. The spill file is created on the first flush.
    void Flush() {
        if (m_filling.isEmpty()) return;
        if (!m_file) m_file = std::make_unique<ReportSpillFile>();
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        s << qint32(m_filling.size()) << qint32(m_filling.first().size());
        for (const QVector<Variant> &row : std::as_const(m_filling))
            for (const Variant &v : row) writeVariant(s, v);
        m_file->Append(bytes);
        m_filling.clear();
    }

    Fetch m_fetch;
    // Rows stored so far across the head, spilled blocks and m_filling.
    int m_count = 0;
    QVector<QVector<Variant>> m_head;
    QVector<QVector<Variant>> m_filling;
    std::unique_ptr<ReportSpillFile> m_file;
    // The two decoded blocks kept for reading; slot 0 is the one loaded last.
    Block m_blocks[2];
};

// One query's run: columns by upper-cased name, its rows, and the row that field references read.
struct ReportEngine::QueryData {
    QString name;
    QHash<QString, int> fields;      // upper-cased name -> column
    ReportRowStore rows;
    // The row ResolveField reads; Prepare and Aggregate move it as they step through rows.
    int current = 0;
    // Open while rows are left to fetch: the first page does not wait for
    // the last row.
    std::unique_ptr<FbStatement> statement;
    // Stops fetching and closes the statement; rows already stored stay readable.
    void Close() {
        rows.Stop();
        if (statement) statement->close();
        statement.reset();
    }
};

// A process-wide setting returned by reference so callers can change it; read on each Append, so a
// change applies to rows stored afterwards.
int &ReportEngine::MemoryRows() {
    static int rows = 4096;
    return rows;
}

// Names in expressions are answered by this engine's ResolveField, ResolveOther and Aggregate.
ReportEngine::ReportEngine() { m_evaluator.SetResolver(this); }
ReportEngine::~ReportEngine() = default;

void ReportEngine::SetDatabase(FbDatabase *database, FbTransaction *transaction) {
    m_database = database;
    m_transaction = transaction;
}

void ReportEngine::LoadFromFile(const QString &fileName) {
    ReportDocument doc = ReportDocument::LoadFromFile(fileName);
    SetDocument(doc, fileName);
}

void ReportEngine::SetDocument(const ReportDocument &document, const QString &fileName) {
    // Drops the previous report's prepared pages and queries first.
    Clear();
    m_document = document;
    m_fileName = fileName;
}

void ReportEngine::Clear() {
    m_document = ReportDocument();
    m_fileName.clear();
    Prepared.Clear();
    m_queries.clear();
}

// Case-insensitive; of several queries with one name the first wins.
ReportEngine::QueryData *ReportEngine::QueryByName(const QString &name) const {
    for (const auto &q : m_queries)
        if (q->name.compare(name, Qt::CaseInsensitive) == 0) return q.get();
    return nullptr;
}

// For each query in document order: expand bracketed expressions into the SQL, bind each parameter
// from its given expression or from its own name, execute and map columns. No row is read here;
// the fetch closure reads one row per call and closes the statement at eof. Parameters are
// evaluated before the first page is laid out.
void ReportEngine::OpenQueries() {
    m_queries.clear();
    for (const ReportQuery &query : std::as_const(m_document.queries)) {
        if (!m_database) throw EReportError(QStringLiteral("The report's query %1 has no database").arg(query.name));
        // Bracketed expressions go in as text (condition texts the program builds).
        const QString sql = m_evaluator.ExpandText(query.sql);
        auto data = std::make_unique<QueryData>();
        data->name = query.name;
        data->statement = std::make_unique<FbStatement>(m_database, m_transaction);
        FbStatement &st = *data->statement;
        st.setAutoStartTransaction(true);
        st.setSql(sql);
        for (const QString &param : st.paramNames()) {
            QString expression = param;
            for (const ReportQueryParam &p : query.params)
                if (p.name.compare(param, Qt::CaseInsensitive) == 0 && !p.expression.isEmpty()) expression = p.expression;
            st.setParam(param, m_evaluator.Evaluate(expression));
        }
        st.execute();
        for (int c = 0; c < st.fieldCount(); ++c) {
            const QString key = st.column(c).name.toUpper();
            // Duplicate column names resolve to the first column, e.g. two columns named ID give
            // ID the lower index.
            if (!data->fields.contains(key)) data->fields.insert(key, c);
        }
        QueryData *q = data.get();
        // The closure holds the QueryData pointer, whose address stays fixed when the unique_ptr
        // moves into m_queries.
        q->rows.SetFetch([q](QVector<Variant> &row) {
            FbStatement &st = *q->statement;
            if (st.eof()) {
                st.close();
                q->statement.reset();
                return false;
            }
            row.resize(st.fieldCount());
            for (int c = 0; c < st.fieldCount(); ++c) row[c] = st.value(c);
            st.next();
            return true;
        });
        m_queries.push_back(std::move(data));
    }
}

// With a query master this fetches every row; otherwise it is 1 for a sourceless band or the
// virtual count.
int ReportEngine::RowCount() const { return m_master ? m_master->rows.Count() : m_rowCount; }

namespace {
// The engine's own pages: kept, the long ones in the spill file.
class KeptPages : public PreparedPageSink {
public:
    // Holds a reference to the callback, so the function it refers to is the one called on every
    // page.
    KeptPages(PreparedReport &report, const std::function<void()> &added) : m_report(report), m_added(added) {}
    void AddPage(const PreparedPage &page) override {
        m_report.AppendPage(page);
        if (m_added) m_added();
    }
    // A failed preparation leaves Prepared empty rather than partial.
    void AbortPages() override { m_report.Clear(); }

private:
    PreparedReport &m_report;
    const std::function<void()> &m_added;
};
} // namespace

// Pages go into Prepared, and OnPagePrepared fires after each one.
void ReportEngine::PrepareReport() {
    Prepared.Clear();
    KeptPages kept(Prepared, OnPagePrepared);
    Prepare(kept);
}

// Prepared is cleared so that ExportTo does not export an earlier result.
void ReportEngine::PrepareReport(PreparedPageSink &sink) {
    Prepared.Clear();
    Prepare(sink);
}

// Resets all layout state, then runs in order: sink begins, queries open, first page with title
// and header, each master band over its rows, the summary, the last footer, and the last page
// handed over. Only Master bands are printed by the loop; the page bands come from NewPage and
// EndPage.
void ReportEngine::Prepare(PreparedPageSink &sink) {
    m_evaluator.ClearVariables();
    m_pageNo = 0;
    m_lineNo = 0;
    m_master = nullptr;
    m_inMaster = false;
    m_rowCount = 0;
    m_currentRow = -1;
    m_pageFirstRow = 0;
    m_currentBand = nullptr;
    m_virtualCount = 0;
    m_sink = &sink;
    m_pageOpen = false;
    m_page = PreparedPage();

    if (OnBeginDoc) OnBeginDoc();
    // Runs on success and on exceptions alike, so statements are closed and OnEndDoc fires either
    // way.
    auto endDoc = qScopeGuard([this] {
        m_sink = nullptr;
        m_page = PreparedPage();
        // Rows not fetched by now are never asked for.
        for (const auto &q : m_queries) q->Close();
        if (OnEndDoc) OnEndDoc();
    });
    try {
        sink.BeginPages();
        OpenQueries();
        NewPage();
        for (const ReportBand &band : std::as_const(m_document.bands)) {
            if (band.type != ReportBand::Type::Master) continue;
            if (band.source.isEmpty()) {
                m_master = nullptr;
                m_rowCount = 1;
                m_currentRow = 0;
                m_pageFirstRow = 0;
                m_lineNo = 1;
                PrintBand(band);
                continue;
            }
            QueryData *query = nullptr;
            // VirtualSource has no query and iterates m_virtualCount rows; any other source must
            // name a query.
            if (band.source.compare(QLatin1String("VirtualSource"), Qt::CaseInsensitive) != 0) {
                query = QueryByName(band.source);
                if (!query) throw EReportError(QStringLiteral("The master band's source %1 is not a query of the report").arg(band.source));
            }
            m_master = query;
            m_rowCount = query ? 0 : m_virtualCount;
            m_pageFirstRow = 0;
            m_inMaster = true;
            // With a query each pass calls Has(), so rows are fetched one ahead of printing and
            // the first pages are laid out before the last row is read.
            for (int r = 0; query ? query->rows.Has(r) : r < m_rowCount; ++r) {
                if (query) query->current = r;
                m_currentRow = r;
                m_lineNo = r + 1;
                PrintBand(band);
            }
            m_inMaster = false;
        }
        if (const ReportBand *summary = m_document.Band(ReportBand::Type::Summary)) PrintBand(*summary);
        // The last page gets its footer here; earlier pages get theirs at each page break.
        EndPage();
        HandPage();
        sink.EndPages();
    } catch (const EReportTooComplex &) {
        sink.AbortPages();
        if (m_fileName.isEmpty()) throw;
        throw EReportTooComplex(QStringLiteral("Выражение слишком сложное в отчёте «%1»").arg(QFileInfo(m_fileName).fileName()));
    } catch (...) {
        sink.AbortPages();
        throw;
    }
}

// Sends the open page once; the flag keeps a page from being sent twice and the first NewPage from
// sending an empty page.
void ReportEngine::HandPage() {
    if (!m_pageOpen) return;
    m_pageOpen = false;
    m_sink->AddPage(m_page);
    m_page = PreparedPage();
}

// Hands over the previous page, then starts a body from the top margin down to m_limit, the page
// height less the bottom margin and the footer; e.g. 1123 - 38 - 40 = 1045 with a 40-high footer.
// The title prints on page 1 only, the header on every page.
void ReportEngine::NewPage() {
    const ReportPageSetup &p = m_document.page;
    PreparedPage page;
    page.size = QSizeF(p.width, p.height);
    page.orientation = p.orientation;
    HandPage();
    m_page = page;
    m_pageOpen = true;
    ++m_pageNo;
    m_y = p.marginTop;
    const ReportBand *footer = m_document.Band(ReportBand::Type::PageFooter);
    m_limit = p.height - p.marginBottom - (footer ? footer->height : 0);
    // Inside a master band the new page's first row is the row being printed; page-footer totals
    // start there.
    m_pageFirstRow = m_inMaster ? m_currentRow : m_pageFirstRow;
    const ReportBand *title = m_document.Band(ReportBand::Type::Title);
    if (m_pageNo == 1 && title) PrintBand(*title);
    if (const ReportBand *header = m_document.Band(ReportBand::Type::PageHeader)) PrintBand(*header);
}

void ReportEngine::EndPage() {
    const ReportBand *footer = m_document.Band(ReportBand::Type::PageFooter);
    if (!footer) return;
    // The footer sits directly above the bottom margin, wherever the body ended.
    m_y = m_document.page.height - m_document.page.marginBottom - footer->height;
    PrintBand(*footer);
}

namespace {

// Lays a band's boxes out within the band: stretched memos grow to their
// text, the stretched memos of one row (same top and bottom) grow together so
// that their frames stay a row, and a box below a grown box over the same
// columns moves down by as much. Gives the band's height.
double stretchBand(const ReportBand &band, QVector<PreparedBox> &boxes) {
    // Only stretched, unrotated memos with text can grow; if none grows, boxes keep their design
    // rects and the band its design height.
    const qsizetype n = band.views.size();
    QVector<double> height(n);
    bool grown = false;
    for (qsizetype i = 0; i < n; ++i) {
        const ReportView &v = band.views[i];
        boxes[i].rect = v.bounds;
        height[i] = v.bounds.height();
        if (v.stretched && v.kind == ReportView::Kind::Memo && !(v.align & ReportAlign::Rotated) && !boxes[i].text.isEmpty()) {
            height[i] = std::max(height[i], ReportRenderer::TextHeight(boxes[i].font, boxes[i].text, v.bounds.width()));
            grown = grown || height[i] > v.bounds.height() + 1e-6;
        }
    }
    if (!grown) return band.height;
    auto sameRow = [](const QRectF &a, const QRectF &b) {
        return std::abs(a.top() - b.top()) < 0.5 && std::abs(a.bottom() - b.bottom()) < 0.5;
    };
    QVector<double> rowHeight = height;
    // Stretched boxes in one row take the tallest height among them, e.g. memos of 20 and 35 both
    // become 35; unstretched boxes do not join.
    for (qsizetype i = 0; i < n; ++i)
        for (qsizetype k = 0; k < n; ++k)
            if (band.views[i].stretched && band.views[k].stretched && sameRow(band.views[i].bounds, band.views[k].bounds))
                rowHeight[i] = std::max(rowHeight[i], height[k]);
    QVector<qsizetype> order(n);
    for (qsizetype i = 0; i < n; ++i) order[i] = i;
    // Top-down order means each box's new top is known before boxes under it are placed; the
    // stable sort keeps design order for equal tops.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return band.views[a].bounds.top() < band.views[b].bounds.top(); });
    QVector<double> top(n);
    double bandHeight = band.height;
    for (qsizetype at = 0; at < n; ++at) {
        const qsizetype i = order[at];
        const QRectF &o = band.views[i].bounds;
        top[i] = o.top();
        for (qsizetype before = 0; before < at; ++before) {
            const qsizetype k = order[before];
            const QRectF &above = band.views[k].bounds;
            const bool over = std::min(o.right(), above.right()) - std::max(o.left(), above.left()) > 0.5;
            // A box moves down by the growth of any box above it that overlaps its columns by more
            // than 0.5, the largest push winning; e.g. a box at top 30 under one at 0..20 that
            // grew to 35 gets 30 + 0 + 35 - 20 = 45.
            if (above.bottom() <= o.top() + 0.5 && over) top[i] = std::max(top[i], o.top() + top[k] + rowHeight[k] - above.bottom());
        }
        boxes[i].rect = QRectF(o.left(), top[i], o.width(), rowHeight[i]);
        // The band grows by the most any bottom moved: design height 50 and a box with bottom 40
        // now at 45..55 give 50 + 45 + 10 - 40 = 65.
        bandHeight = std::max(bandHeight, band.height + top[i] + rowHeight[i] - o.bottom());
    }
    return bandHeight;
}

// Matched case-insensitively in the raw text, inside brackets or not.
bool showsPage(const QString &text) { return text.contains(QLatin1String("PAGE#"), Qt::CaseInsensitive); }

} // namespace

// Lays one band at m_y: expands texts, measures, breaks the page if needed, splits over pages what
// is taller than a page, then places the boxes and advances m_y. Title, header and footer never
// break the page.
void ReportEngine::PrintBand(const ReportBand &band) {
    const bool pageBand = band.type == ReportBand::Type::PageHeader || band.type == ReportBand::Type::PageFooter ||
                          band.type == ReportBand::Type::Title;
    const ReportBand *saved = m_currentBand;
    m_currentBand = &band;
    // Printing a footer and header during a break nests PrintBand calls, and Aggregate reads
    // m_currentBand to choose page totals, so it must be restored.
    auto restore = qScopeGuard([&] { m_currentBand = saved; });
    // The texts first: how tall the band is depends on them.
    QVector<PreparedBox> boxes(band.views.size());
    for (qsizetype i = 0; i < band.views.size(); ++i) {
        const ReportView &view = band.views[i];
        PreparedBox &box = boxes[i];
        box.kind = view.kind;
        box.font = view.font;
        box.frame = view.frame;
        box.align = view.align;
        if (view.kind == ReportView::Kind::Memo) box.text = m_evaluator.ExpandText(view.text);
    }
    double height = stretchBand(band, boxes);
    // Inside a master the row is set back by one for the footer, so printing row 10 that does not
    // fit totals rows up to 9; the row and line are restored before NewPage, whose page then
    // starts at row 10.
    auto nextPage = [&] {
        // The page footer totals the rows already on the page.
        const int row = m_currentRow;
        const int line = m_lineNo;
        m_currentRow = row - (m_inMaster ? 1 : 0);
        EndPage();
        m_currentRow = row;
        m_lineNo = line;
        if (m_master && m_inMaster) m_master->current = row;
        NewPage();
    };
    // The page is broken at most once here, and only when the body has moved past the top margin;
    // a band that still does not fit goes on to the splitting loop below.
    if (!pageBand && m_y + height > m_limit + 1e-6 && m_y > m_document.page.marginTop + 1e-6) {
        nextPage();
        // Only a text that shows the page number is taken again: the others
        // may have effects (a chart's points) that must happen once.
        bool again = false;
        for (qsizetype i = 0; i < band.views.size(); ++i)
            if (band.views[i].kind == ReportView::Kind::Memo && showsPage(band.views[i].text)) {
                boxes[i].text = m_evaluator.ExpandText(band.views[i].text);
                again = true;
            }
        if (again) height = stretchBand(band, boxes);
    }
    // Splitting reorders and drops boxes, so each box keeps the index of its view for growable()
    // and OnBeforePrint.
    QVector<qsizetype> viewOf(boxes.size());
    for (qsizetype i = 0; i < viewOf.size(); ++i) viewOf[i] = i;
    // Moves the boxes from band to page coordinates by the left margin and m_y, lets OnBeforePrint
    // adjust each, appends them and advances m_y by the given height.
    auto place = [&](double bandHeight) {
        PreparedPage &page = m_page;
        const double left = m_document.page.marginLeft;
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            PreparedBox &box = boxes[i];
            box.rect.translate(left, m_y);
            if (OnBeforePrint) OnBeforePrint(band.views[viewOf[i]], box);
            page.boxes.append(box);
        }
        m_y += bandHeight;
    };
    // A grown band taller than the room a page has goes on over the next
    // pages: a stretched text where its lines end, any other box cut at the
    // page's end. A page band is cut (never below the height the report
    // gives it).
    auto room = [&] {
        // The footer may use the space down to the bottom margin, every other band only down to
        // m_limit.
        return (band.type == ReportBand::Type::PageFooter ? m_document.page.height - m_document.page.marginBottom : m_limit) - m_y;
    };
    auto growable = [&](qsizetype view) {
        const ReportView &v = band.views[view];
        return v.stretched && v.kind == ReportView::Kind::Memo && !(v.align & ReportAlign::Rotated);
    };
    // Each pass puts what fits on this page, opens the next page and carries the rest, shifted up
    // by the cut, into the next pass.
    while (!pageBand && height > band.height + 1e-6 && height > room() + 1e-6) {
        const double cut = room();
        QVector<PreparedBox> here, rest;
        QVector<qsizetype> hereView, restView;
        bool shown = false;   // something of the band goes on this page
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            PreparedBox box = boxes[i];
            if (box.rect.bottom() <= cut + 1e-6) {
                here << box;
                hereView << viewOf[i];
                shown = true;
                continue;
            }
            // A box starting at or below the cut goes whole to the next part, shifted so the cut
            // becomes its top 0.
            if (box.rect.top() >= cut - 1e-6) {
                box.rect.translate(0, -cut);
                rest << box;
                restView << viewOf[i];
                continue;
            }
            // A box crossing the cut is cut there; a growable memo also splits its text into the
            // lines that fit and the rest, which starts at 0 in the next part sized to its text.
            // Any other box carries nothing on.
            PreparedBox next = box;
            box.rect.setBottom(cut);
            if (growable(viewOf[i])) {
                const auto parts = ReportRenderer::SplitText(box.font, box.text, box.rect.width(), box.rect.height());
                box.text = parts.first;
                shown = shown || !parts.first.isEmpty();
                next.text = parts.second;
                next.rect = QRectF(next.rect.left(), 0, next.rect.width(),
                                   parts.second.isEmpty() ? 0 : ReportRenderer::TextHeight(next.font, next.text, next.rect.width()));
                // An empty part keeps the row's frame going where others go on.
                if (!parts.second.isEmpty() || box.frame) {
                    rest << next;
                    restView << viewOf[i];
                }
            }
            here << box;
            hereView << viewOf[i];
        }
        // A non-memo box or a memo with text left counts; empty framed memos alone do not open
        // another page.
        const bool goesOn = std::any_of(rest.begin(), rest.end(), [](const PreparedBox &b) { return !b.text.isEmpty() || b.kind != ReportView::Kind::Memo; });
        if (!shown || !goesOn) {
            // Not a line fits a page, or nothing but frames would go on: cut
            // here (never below the height the report gives the band).
            const double at = std::max(cut, band.height);
            for (PreparedBox &box : boxes)
                if (box.rect.bottom() > at) box.rect.setBottom(std::max(box.rect.top(), at));
            height = at;
            break;
        }
        // The parts that go on along one row end together.
        for (qsizetype i = 0; i < rest.size(); ++i)
            for (qsizetype k = 0; k < rest.size(); ++k)
                if (std::abs(rest[i].rect.top()) < 0.5 && std::abs(rest[k].rect.top()) < 0.5 && growable(restView[i]) && growable(restView[k]))
                    rest[i].rect.setHeight(std::max(rest[i].rect.height(), rest[k].rect.height()));
        // The fitting boxes are placed with the full room as height, so m_y reaches the page's end
        // before nextPage; the rest is then measured by its lowest bottom.
        boxes = here;
        viewOf = hereView;
        place(cut);
        nextPage();
        boxes = rest;
        viewOf = restView;
        height = 0;
        for (const PreparedBox &box : std::as_const(boxes)) height = std::max(height, box.rect.bottom());
    }
    // A page band taller than its room is cut at the room, never below its design height, and
    // never goes on to another page.
    if (pageBand && height > band.height + 1e-6 && height > room() + 1e-6) {
        const double cut = std::max(room(), band.height);
        for (PreparedBox &box : boxes)
            if (box.rect.bottom() > cut) box.rect.setBottom(std::max(box.rect.top(), cut));
        height = cut;
    }
    place(height);
}

// PAGE#, LINE#, DATE and TIME are checked first and shadow columns of those names. "Query.Field"
// picks a query by name and raises when the field is missing; a dotted name whose left part is no
// query gives false. A plain name is looked up in the master query only.
bool ReportEngine::ResolveField(const QString &name, Variant &value) {
    const QString upper = name.toUpper();
    if (upper == u"PAGE#") { value = Variant(m_pageNo); return true; }
    if (upper == u"LINE#") { value = Variant(m_lineNo); return true; }
    if (upper == u"DATE") { value = Variant::fromDate(DateValue::today()); return true; }
    if (upper == u"TIME") {
        const double now = DateValue::now();
        // Keeps the fractional part of the current date-time value, e.g. 45000.75 gives 0.75.
        value = Variant::fromDate(now - std::floor(now));
        return true;
    }
    auto fieldOf = [&](QueryData *q, const QString &field) {
        auto it = q->fields.constFind(field);
        if (it == q->fields.constEnd()) return false;
        // A negative or past-the-end current row gives null; Has() may fetch up to that row.
        value = (q->current >= 0 && q->rows.Has(q->current)) ? q->rows.Row(q->current).value(it.value()) : Variant::null();
        return true;
    };
    const int dot = upper.indexOf(u'.');
    if (dot > 0) {
        if (QueryData *q = QueryByName(upper.left(dot))) {
            if (fieldOf(q, upper.mid(dot + 1))) return true;
            throw EReportError(QStringLiteral("Field %1 not found in %2").arg(name.mid(dot + 1), q->name));
        }
        return false;
    }
    if (m_master && fieldOf(m_master, upper)) return true;
    return false;
}

// An empty result means the name is unknown, so a handler declines by leaving the value empty.
bool ReportEngine::ResolveOther(const QString &name, Variant &value) {
    if (!OnGetValue) return false;
    Variant v;
    OnGetValue(name, v);
    if (v.isEmpty()) return false;
    value = v;
    return true;
}

// Evaluates the argument once per row with the current row, line and master row set to it,
// restoring them afterwards. COUNT counts rows, or non-null values with an argument; any other
// name gives the sum, integral while every value is a non-Boolean ordinal, so 2, 3 and 1.5 give
// 6.5 as a double.
bool ReportEngine::Aggregate(const QString &upperName, const ReportExprNode *argument, Variant &value) {
    // Without a query and without rows every aggregate is 0.
    if (m_rowCount <= 0 && !m_master) {
        value = Variant(qint64(0));
        return true;
    }
    // A page's footer totals its rows, which are fetched; any other band all of them.
    int from = 0, to = -1;
    if (m_currentBand && m_currentBand->type == ReportBand::Type::PageFooter) {
        from = m_pageFirstRow;
        // For a query master the current row is used when it exists; otherwise the current row
        // capped at the last one, e.g. current 5 over 3 rows gives 2.
        to = m_master && m_master->rows.Has(m_currentRow) ? m_currentRow : std::min(m_currentRow, RowCount() - 1);
    } else {
        // Any band but the page footer totals every row, which fetches the whole query.
        to = RowCount() - 1;
    }
    const int savedRow = m_currentRow, savedLine = m_lineNo;
    const int savedCurrent = m_master ? m_master->current : 0;
    auto restore = qScopeGuard([&] {
        m_currentRow = savedRow;
        m_lineNo = savedLine;
        if (m_master) m_master->current = savedCurrent;
    });
    double sum = 0;
    bool integral = true;
    qint64 isum = 0, count = 0;
    for (int r = from; r <= to; ++r) {
        m_currentRow = r;
        m_lineNo = r + 1;
        if (m_master) m_master->current = r;
        // Without an argument every row counts: rows 0 to 9 give 10.
        if (!argument) { ++count; continue; }
        const Variant v = m_evaluator.Evaluate(argument);
        if (v.isNullOrEmpty()) continue;
        ++count;
        if (v.isOrdinal() && v.type() != Variant::Type::Boolean) isum += v.toInt64();
        else integral = false;
        sum += ReportValueNumber(v);
    }
    if (upperName == u"COUNT") value = Variant(count);
    else value = integral ? Variant(isum) : Variant(sum);
    return true;
}

// The filter serves both as export and as page sink.
void ReportEngine::ExportTo(ReportExportFilter &filter) {
    // Without prepared pages they go to the export while they are made.
    if (Prepared.IsEmpty()) PrepareReport(filter);
    else filter.Export(Prepared);
}
