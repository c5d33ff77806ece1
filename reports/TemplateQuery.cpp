/*
 * Runs the data query of a document template on the main connection's read transaction and lets
 * the report engine read its current row by "prefix.field" names. Call Open before RowValue, Eof
 * or Next; each opening resets the name cache. TqdTemplateScope, for its lifetime, registers the
 * query as the first answer to the report module's value lookup and installs itself as the
 * expression resolver. It restores both afterwards.
 */
#include "TemplateQuery.h"

#include "FbDataSet.h"
#include "UdtmMain.h"
#include "UdtmReport.h"
#include "UdtmWork.h"

namespace {
// An inactive or empty data set, or one without fObject, gives Null, so the template's parameter
// is Null rather than a stale value.
Variant currentObject(FbDataSet &ds) {
    if (!ds.isActive() || ds.isEmpty()) return Variant::null();
    FbField *f = ds.findField(QStringLiteral("fObject"));
    return f ? f->value() : Variant::null();
}
} // namespace

TqdTemplateQuery::TqdTemplateQuery(const QString &sql, const QStringList &prefixes)
    : m_query(std::make_unique<FbDataSet>()), m_prefixes(prefixes) {
    // Fails at construction, because Open and the field lookup below use the main module without
    // further checks.
    if (!dtmMain) throw Exception(QStringLiteral("No database connection"));
    m_query->setDatabase(&dtmMain->dtbMain);
    m_query->setTransaction(&dtmMain->trnRead);
    m_query->setSelectSql(sql);
}

TqdTemplateQuery::~TqdTemplateQuery() = default;

void TqdTemplateQuery::Open() {
    FbDataSet &q = *m_query;
    if (dtmWork) {
        FbDataSet &contact = dtmWork->qryContact;
        // A parameter is copied only when both the template query and the contact query declare
        // it.
        for (const char *name : {"MCJoin", "user_filter", "extwhere", "aUser"}) {
            const QString n = QLatin1String(name);
            if (q.hasParam(n) && contact.hasParam(n)) q.setParam(n, contact.param(n));
        }
        const std::pair<const char *, FbDataSet *> current[] = {
            {"aCurrentContact", &dtmWork->qryContact}, {"aCurrentOffice", &dtmWork->qryOffice}, {"aCurrentPeople", &dtmWork->qryPeople}};
        for (const auto &[name, ds] : current)
            if (q.hasParam(QLatin1String(name))) q.setParam(QLatin1String(name), currentObject(*ds));
    }
    // The read transaction is started before opening, because the query runs inside it.
    dtmMain->trnRead.startIfNeeded();
    // The cached field pointers belong to the previous opening and are dropped here.
    m_fieldOf.clear();
    q.open();
}

bool TqdTemplateQuery::Eof() const { return m_query->eof(); }

void TqdTemplateQuery::Next() { m_query->next(); }

bool TqdTemplateQuery::RowValue(const QString &name, Variant &value) const {
    auto known = m_fieldOf.constFind(name);
    if (known == m_fieldOf.constEnd()) {
        FbField *f = nullptr;
        // "MASTER0.Name.x" with prefix "master0" gives field "Name". A name with no dot, or one
        // starting with a dot, is not treated as a row name.
        if (const int dot = name.indexOf(u'.'); dot > 0 && m_prefixes.contains(name.left(dot), Qt::CaseInsensitive)) {
            QString field = name.mid(dot + 1);
            if (const int next = field.indexOf(u'.'); next >= 0) field.truncate(next);
            f = m_query->findField(field);
        }
        // Misses are cached as null too, so an unknown name is looked up only once per opening.
        known = m_fieldOf.insert(name, f);
    }
    FbField *f = known.value();
    if (!f) return false;
    // A known field on an empty query still answers true, with Null.
    value = m_query->isEmpty() ? Variant::null() : f->value();
    return true;
}

TqdTemplateScope::TqdTemplateScope(TqdTemplateQuery &query) : m_query(query) {
    if (!dtmReport) throw Exception(QStringLiteral("The report data module is not created"));
    dtmReport->AddValueHandler(&TqdTemplateScope::RowHandler, this);
    m_evaluator = &dtmReport->frpCommon.Evaluator();
    m_previous = m_evaluator->Resolver();
    // The previous resolver is saved first so the destructor can put it back.
    m_evaluator->SetResolver(this);
}

TqdTemplateScope::~TqdTemplateScope() {
    if (m_evaluator) m_evaluator->SetResolver(m_previous);
    if (dtmReport) dtmReport->RemoveValueHandler(&TqdTemplateScope::RowHandler, this);
}

QString TqdTemplateScope::EvaluateText(const QString &expression) {
    return ReportValueText(m_evaluator->Evaluate(expression));
}

bool TqdTemplateScope::RowHandler(void *data, const QString &name, Variant &value) {
    return static_cast<TqdTemplateScope *>(data)->m_query.RowValue(name, value);
}

bool TqdTemplateScope::ResolveField(const QString &name, Variant &value) {
    // The engine's own names that need no report; its queries are not ours.
    if (name.compare(u"DATE", Qt::CaseInsensitive) == 0 || name.compare(u"TIME", Qt::CaseInsensitive) == 0)
        return dtmReport->frpCommon.ResolveField(name, value);
    return false;
}

// Goes through frpCommonGetValue, where the row handler registered above answers first.
bool TqdTemplateScope::ResolveOther(const QString &name, Variant &value) {
    Variant v;
    dtmReport->frpCommonGetValue(name, v);
    if (v.isEmpty()) return false;
    value = v;
    return true;
}
