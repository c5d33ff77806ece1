#include "ReportEngine.h"

#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"

#include <QFileInfo>
#include <QScopeGuard>

struct ReportEngine::QueryData {
    QString name;
    QHash<QString, int> fields;      // upper-cased name -> column
    QVector<QVector<Variant>> rows;
    int current = 0;
};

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

ReportEngine::QueryData *ReportEngine::QueryByName(const QString &name) const {
    for (const auto &q : m_queries)
        if (q->name.compare(name, Qt::CaseInsensitive) == 0) return q.get();
    return nullptr;
}

void ReportEngine::OpenQueries() {
    m_queries.clear();
    for (const ReportQuery &query : std::as_const(m_document.queries)) {
        if (!m_database) throw EReportError(QStringLiteral("The report's query %1 has no database").arg(query.name));
        // Bracketed expressions go in as text (condition texts the program builds).
        const QString sql = m_evaluator.ExpandText(query.sql);
        FbStatement st(m_database, m_transaction);
        st.setAutoStartTransaction(true);
        st.setSql(sql);
        for (const QString &param : st.paramNames()) {
            QString expression = param;
            for (const ReportQueryParam &p : query.params)
                if (p.name.compare(param, Qt::CaseInsensitive) == 0 && !p.expression.isEmpty()) expression = p.expression;
            st.setParam(param, m_evaluator.Evaluate(expression));
        }
        auto data = std::make_unique<QueryData>();
        data->name = query.name;
        st.execute();
        for (int c = 0; c < st.fieldCount(); ++c) {
            const QString key = st.column(c).name.toUpper();
            if (!data->fields.contains(key)) data->fields.insert(key, c);
        }
        while (!st.eof()) {
            QVector<Variant> row(st.fieldCount());
            for (int c = 0; c < st.fieldCount(); ++c) row[c] = st.value(c);
            data->rows.append(row);
            st.next();
        }
        st.close();
        m_queries.push_back(std::move(data));
    }
}

int ReportEngine::SourceCount(const QueryData *query) const {
    return query ? static_cast<int>(query->rows.size()) : m_virtualCount;
}

void ReportEngine::PrepareReport() {
    Prepared.Clear();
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

    if (OnBeginDoc) OnBeginDoc();
    auto endDoc = qScopeGuard([this] { if (OnEndDoc) OnEndDoc(); });
    try {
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
            if (band.source.compare(QLatin1String("VirtualSource"), Qt::CaseInsensitive) != 0) {
                query = QueryByName(band.source);
                if (!query) throw EReportError(QStringLiteral("The master band's source %1 is not a query of the report").arg(band.source));
            }
            m_master = query;
            m_rowCount = SourceCount(query);
            m_pageFirstRow = 0;
            m_inMaster = true;
            for (int r = 0; r < m_rowCount; ++r) {
                if (query) query->current = r;
                m_currentRow = r;
                m_lineNo = r + 1;
                PrintBand(band);
            }
            m_inMaster = false;
        }
        if (const ReportBand *summary = m_document.Band(ReportBand::Type::Summary)) PrintBand(*summary);
        EndPage();
    } catch (const EReportTooComplex &) {
        Prepared.Clear();
        if (m_fileName.isEmpty()) throw;
        throw EReportTooComplex(QStringLiteral("Выражение слишком сложное в отчёте «%1»").arg(QFileInfo(m_fileName).fileName()));
    } catch (...) {
        Prepared.Clear();
        throw;
    }
}

void ReportEngine::NewPage() {
    const ReportPageSetup &p = m_document.page;
    PreparedPage page;
    page.size = QSizeF(p.width, p.height);
    page.orientation = p.orientation;
    Prepared.pages.append(page);
    m_pageNo = static_cast<int>(Prepared.pages.size());
    m_y = p.marginTop;
    const ReportBand *footer = m_document.Band(ReportBand::Type::PageFooter);
    m_limit = p.height - p.marginBottom - (footer ? footer->height : 0);
    m_pageFirstRow = m_inMaster ? m_currentRow : m_pageFirstRow;
    const ReportBand *title = m_document.Band(ReportBand::Type::Title);
    if (m_pageNo == 1 && title) PrintBand(*title);
    if (const ReportBand *header = m_document.Band(ReportBand::Type::PageHeader)) PrintBand(*header);
}

void ReportEngine::EndPage() {
    const ReportBand *footer = m_document.Band(ReportBand::Type::PageFooter);
    if (!footer) return;
    m_y = m_document.page.height - m_document.page.marginBottom - footer->height;
    PrintBand(*footer);
}

void ReportEngine::PrintBand(const ReportBand &band) {
    const bool pageBand = band.type == ReportBand::Type::PageHeader || band.type == ReportBand::Type::PageFooter ||
                          band.type == ReportBand::Type::Title;
    if (!pageBand && m_y + band.height > m_limit + 1e-6 && m_y > m_document.page.marginTop + 1e-6) {
        // The page footer totals the rows already on the page.
        const int row = m_currentRow;
        const int line = m_lineNo;
        m_currentRow = row - (m_inMaster ? 1 : 0);
        EndPage();
        m_currentRow = row;
        m_lineNo = line;
        if (m_master && m_inMaster) m_master->current = row;
        NewPage();
    }
    const ReportBand *saved = m_currentBand;
    m_currentBand = &band;
    auto restore = qScopeGuard([&] { m_currentBand = saved; });
    PreparedPage &page = Prepared.pages.last();
    const double left = m_document.page.marginLeft;
    for (const ReportView &view : band.views) {
        PreparedBox box;
        box.kind = view.kind;
        box.rect = view.bounds.translated(left, m_y);
        box.font = view.font;
        box.frame = view.frame;
        box.align = view.align;
        if (view.kind == ReportView::Kind::Memo) box.text = m_evaluator.ExpandText(view.text);
        if (OnBeforePrint) OnBeforePrint(view, box);
        page.boxes.append(box);
    }
    m_y += band.height;
}

bool ReportEngine::ResolveField(const QString &name, Variant &value) {
    const QString upper = name.toUpper();
    if (upper == u"PAGE#") { value = Variant(m_pageNo); return true; }
    if (upper == u"LINE#") { value = Variant(m_lineNo); return true; }
    if (upper == u"DATE") { value = Variant::fromDate(DateValue::today()); return true; }
    if (upper == u"TIME") {
        const double now = DateValue::now();
        value = Variant::fromDate(now - std::floor(now));
        return true;
    }
    auto fieldOf = [&](QueryData *q, const QString &field) {
        auto it = q->fields.constFind(field);
        if (it == q->fields.constEnd()) return false;
        value = (q->current >= 0 && q->current < q->rows.size()) ? q->rows[q->current][it.value()] : Variant::null();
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

bool ReportEngine::ResolveOther(const QString &name, Variant &value) {
    if (!OnGetValue) return false;
    Variant v;
    OnGetValue(name, v);
    if (v.isEmpty()) return false;
    value = v;
    return true;
}

bool ReportEngine::Aggregate(const QString &upperName, const ReportExprNode *argument, Variant &value) {
    if (m_rowCount <= 0 && !m_master) {
        value = Variant(qint64(0));
        return true;
    }
    int from = 0, to = m_rowCount - 1;
    if (m_currentBand && m_currentBand->type == ReportBand::Type::PageFooter) {
        from = m_pageFirstRow;
        to = std::min(m_currentRow, m_rowCount - 1);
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

void ReportEngine::ExportTo(ReportExportFilter &filter) {
    if (Prepared.IsEmpty()) PrepareReport();
    filter.Export(Prepared);
}
