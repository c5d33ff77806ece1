/*
 * Converts a period, a Variant array of two dates, to and from its 21-character text and into an
 * SQL range condition. Sides are read through sideOf, which gives 0 for a missing, empty or
 * unconvertible element.
 */
#include "DatePeriodValue.h"

#include "Exceptions.h"
#include "UqdXmlUtils.h"

#include <QDate>

namespace {
// A conversion that raises our Exception counts as an empty side.
double sideDate(const Variant &v) {
    if (v.isNullOrEmpty()) return 0;
    try {
        return v.toDateValue();
    } catch (const Exception &) {
        return 0;
    }
}

double sideOf(const Variant &period, int i) {
    const QVector<Variant> &a = period.toArray();
    return i < a.size() ? sideDate(a[i]) : 0;
}

QString sqlDate(double date) { return DateValue::toDate(date).toString(QStringLiteral("yyyy-MM-dd")); }

void checkFieldExpression(const QString &field) {
    static const QString forbidden[] = {QStringLiteral("'"), QStringLiteral(";"), QStringLiteral("--"), QStringLiteral("/*")};
    bool bad = field.trimmed().isEmpty();
    for (const QString &f : forbidden) bad = bad || field.contains(f);
    if (bad) throw EConvertError(QStringLiteral("PeriodToSQL: invalid field expression '%1'").arg(field));
}
} // namespace

Variant MakePeriod(double from, double to) {
    return Variant(QVector<Variant>{Variant::fromDate(from), Variant::fromDate(to)});
}

QString PeriodToText(const Variant &period) {
    if (period.type() != Variant::Type::Array) return QString();
    return DateToXmlText(sideOf(period, 0)) + QLatin1Char('/') + DateToXmlText(sideOf(period, 1));
}

Variant TextToPeriod(const QString &text) {
    // Characters 0..9 and 11..20 are the two dates; the character between them is not checked.
    if (text.size() != 21) return Variant::null();
    return MakePeriod(XmlTextToDate(text.mid(0, 10)), XmlTextToDate(text.mid(11, 10)));
}

QString PeriodToSQL(const Variant &period, const QString &field) {
    if (period.type() != Variant::Type::Array) return QString();
    checkFieldExpression(field);
    // Adding one to the to side makes the upper bound exclusive yet keeps the whole last day
    // inside: a to side of day 45000 gives field < the date of day 45001.
    return QStringLiteral("((") + field + QStringLiteral(" >= '") + sqlDate(sideOf(period, 0)) + QStringLiteral("') and (") + field +
           QStringLiteral(" < '") + sqlDate(sideOf(period, 1) + 1) + QStringLiteral("'))");
}
