#pragma once
#include "Exceptions.h"
#include "Variant.h"

#include <QHash>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

// Report expressions: statements "name := expr" separated by ";", Pascal-like
// operators, calls, dotted names. The value of a statement list is the value
// of its last statement.
VR_DECLARE_EXCEPTION(EReportError, Exception);
// An expression nested too deeply to be parsed or evaluated.
VR_DECLARE_EXCEPTION(EReportTooComplex, EReportError);

struct ReportExprNode;
using ReportExprPtr = std::shared_ptr<const ReportExprNode>;

class ReportEvaluator;

// The arguments of one call: their source texts and, on demand, their values.
class ReportArgs {
public:
    ReportArgs(ReportEvaluator &evaluator, const QVector<ReportExprPtr> &nodes) : m_evaluator(evaluator), m_nodes(nodes) {}
    int Count() const { return static_cast<int>(m_nodes.size()); }
    // The argument's text as written ("" when missing).
    QString Text(int index) const;
    // The argument evaluated; a missing or empty argument gives Null.
    Variant Value(int index) const;
    ReportEvaluator &Evaluator() const { return m_evaluator; }

private:
    ReportEvaluator &m_evaluator;
    const QVector<ReportExprPtr> &m_nodes;
};

// Functions added to the expression language. Names arrive in upper case.
class ReportFunctionLibrary {
public:
    virtual ~ReportFunctionLibrary() = default;
    virtual bool HasFunction(const QString &upperName) const = 0;
    virtual Variant Call(const QString &upperName, const ReportArgs &args) = 0;
};

// What the engine answers while evaluating. A name is looked up as a field
// (and the engine's own names), then as a variable, then as the engine's
// outside value; a name nobody answers is Null.
class ReportNameResolver {
public:
    virtual ~ReportNameResolver() = default;
    virtual bool ResolveField(const QString &name, Variant &value) = 0;
    virtual bool ResolveOther(const QString &name, Variant &value) = 0;
    // SUM/COUNT over the rows of the current range; false when there is no range.
    virtual bool Aggregate(const QString &upperName, const ReportExprNode *argument, Variant &value);
};

class ReportEvaluator {
public:
    ReportEvaluator();
    ~ReportEvaluator();

    void SetResolver(ReportNameResolver *resolver) { m_resolver = resolver; }
    ReportNameResolver *Resolver() const { return m_resolver; }
    void AddLibrary(ReportFunctionLibrary *library);   // not owned
    void RemoveLibrary(ReportFunctionLibrary *library);

    // Parsed once per text and kept.
    ReportExprPtr Parse(const QString &text);
    Variant Evaluate(const QString &text);
    Variant Evaluate(const ReportExprNode *node);
    // A memo text with every [expression] replaced by its value's text.
    QString ExpandText(const QString &text);

    // Variables assigned by ":=" (kept until ClearVariables).
    void SetVariable(const QString &name, const Variant &value);
    bool FindVariable(const QString &name, Variant &value) const;
    void ClearVariables() { m_variables.clear(); }

private:
    Variant EvalCall(const ReportExprNode *node);
    Variant EvalName(const ReportExprNode *node);
    struct ExpandedText;
    const ExpandedText &SplitText(const QString &text);

    ReportNameResolver *m_resolver = nullptr;
    QVector<ReportFunctionLibrary *> m_libraries;
    QHash<QString, ReportExprPtr> m_cache;
    QHash<QString, std::shared_ptr<ExpandedText>> m_textCache;
    QHash<QString, Variant> m_variables;     // upper-cased names
};

// The value as the text a memo shows (Null and Empty give "").
QString ReportValueText(const Variant &value);
// Number and truth readings in the expressions' manner: Null is 0 and false,
// a text that is not a number is 0.
double ReportValueNumber(const Variant &value);
bool ReportValueTrue(const Variant &value);

// Number and date formats in the platform's picture language: "#,##0.00",
// sections "positive;negative;zero", quoted literals; "dd.mm.yyyy hh:nn:ss".
QString FormatFloatPicture(const QString &format, double value);
QString FormatDateTimePicture(const QString &format, double dateValue);
