/*
 * Reads input as UTF-8 and hands it to one ReportEvaluator twice: evaluated as an expression,
 * where report errors are expected, and expanded as text.
 */
#include "FuzzDriver.h"
#include "ReportExpression.h"

namespace {
void run(const QByteArray &input) {
    const QString text = QString::fromUtf8(input);
    ReportEvaluator evaluator;
    try {
        ReportValueText(evaluator.Evaluate(text));
    } catch (const EReportError &) {
    }
    evaluator.ExpandText(text);
}
} // namespace

const FuzzTarget &Target() {
    static const FuzzTarget t{"expression", run, {"(", ")", "[", "]", "-", "not ", " div ", " mod ", "+", "*", "/", "'", ":=", ";", "IIF(", "COPY(", "STR(", "FORMATFLOAT(", "FORMATDATETIME(", "SUM(", ",", "9223372036854775807", "0.0"}};
    return t;
}
