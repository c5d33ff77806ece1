#pragma once
#include "Exceptions.h"
#include "ReportExpression.h"
#include "Variant.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

class FbDataSet;
class FbField;

// The query of a Word or OpenDocument template: on the main connection in its
// read-only transaction (a template cannot change data), with the contact
// list's filter and the current rows as parameters when the query names them.
class TqdTemplateQuery {
public:
    // prefixes: the row-variable prefixes ("master0", "data0"), compared
    // without regard to case.
    TqdTemplateQuery(const QString &sql, const QStringList &prefixes);
    ~TqdTemplateQuery();
    TqdTemplateQuery(const TqdTemplateQuery &) = delete;
    TqdTemplateQuery &operator=(const TqdTemplateQuery &) = delete;

    void Open();
    FbDataSet &Query() { return *m_query; }
    bool Eof() const;
    void Next();
    // The current row's value of "prefix.field"; false when the name is not
    // of that form or the query lacks the field.
    bool RowValue(const QString &name, Variant &value) const;

private:
    std::unique_ptr<FbDataSet> m_query;
    QStringList m_prefixes;
    // "prefix.field" names met so far and the field each names (none: not
    // one of ours), for this opening: a template asks the same few names
    // on every row.
    mutable QHash<QString, FbField *> m_fieldOf;
};

// While it lives: the row handler answers the report data module's variable
// lookup, and the first engine's expression parser asks that lookup (and keeps
// its functions); both are put back when it goes, also on failure.
class TqdTemplateScope : private ReportNameResolver {
public:
    explicit TqdTemplateScope(TqdTemplateQuery &query);
    ~TqdTemplateScope() override;
    TqdTemplateScope(const TqdTemplateScope &) = delete;
    TqdTemplateScope &operator=(const TqdTemplateScope &) = delete;

    // The expression's value as text.
    QString EvaluateText(const QString &expression);

private:
    static bool RowHandler(void *data, const QString &name, Variant &value);
    bool ResolveField(const QString &name, Variant &value) override;
    bool ResolveOther(const QString &name, Variant &value) override;

    TqdTemplateQuery &m_query;
    ReportEvaluator *m_evaluator = nullptr;
    ReportNameResolver *m_previous = nullptr;
};
