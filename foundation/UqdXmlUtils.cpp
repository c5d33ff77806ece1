/*
 * Converts between day numbers and yyyy.mm.dd text, dropping any time of day when writing.
 */
#include "UqdXmlUtils.h"

#include "Exceptions.h"
#include "Variant.h"

QString DateToXmlText(double date) {
    const QDate d = DateValue::toDate(date);
    return QStringLiteral("%1.%2.%3")
        .arg(d.year(), 4, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.day(), 2, 10, QLatin1Char('0'));
}

double XmlTextToDate(const QString &text) {
    // Empty text gives day 0. The digits are read at fixed offsets and the separators are never
    // checked, so '-' passes as well as '.'.
    if (text.isEmpty()) return 0;
    bool okY = false, okM = false, okD = false;
    const int y = text.mid(0, 4).toInt(&okY);
    const int m = text.mid(5, 2).toInt(&okM);
    const int d = text.mid(8, 2).toInt(&okD);
    if (!okY || !okM || !okD) throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
    const QDate date(y, m, d);
    if (!date.isValid()) throw EConvertError(QStringLiteral("'%1' is not a valid date").arg(text));
    return DateValue::fromDate(date);
}
