/*
 * Converts between "dd.mm.yyyy" edit text and DateValue's date numbers. The text is cut at fixed
 * positions 0, 3 and 6, whatever the separators are, and each piece is decoded by
 * DecodeDateEditPiece. DateEditTextToDate clamps out-of-range pieces, IsValidDateEditText rejects
 * them, and DateToDateEditText formats the date number back.
 */
#include "DateEditText.h"

#include "Variant.h"

#include <QDate>
#include <algorithm>
#include <cmath>

int DecodeDateEditPiece(const QString &piece) {
    // Leading blanks are allowed, nothing else but digits with an optional sign.
    qsizetype i = 0;
    while (i < piece.size() && piece[i] == QLatin1Char(' ')) ++i;
    bool ok = false;
    const QString rest = piece.mid(i);
    int v = 0;
    // Base 10 with an optional sign: "  7" gives 7, while "7 ", "1 2" or a blank piece fail.
    if (!rest.isEmpty() && !rest.contains(QLatin1Char(' '))) v = rest.toInt(&ok, 10);
    if (!ok) throw EQDDecodeStrError(QStringLiteral("String '%1' contain not a number").arg(piece));
    return v;
}

namespace {
struct Pieces {
    int day, month, year;
};

Pieces decode(const QString &text) {
    return {DecodeDateEditPiece(text.mid(0, 2)), DecodeDateEditPiece(text.mid(3, 2)), DecodeDateEditPiece(text.mid(6, 4))};
}
} // namespace

double DateEditTextToDate(const QString &text) {
    try {
        Pieces p = decode(text);
        // Out-of-range pieces are clamped: year 1850 becomes 1901, and day 31 of month 2 in a
        // non-leap year becomes 28.
        p.year = std::clamp(p.year, 1901, 2999);
        p.month = std::clamp(p.month, 1, 12);
        p.day = std::clamp(p.day, 1, QDate(p.year, p.month, 1).daysInMonth());
        return DateValue::fromDate(QDate(p.year, p.month, p.day));
    } catch (const Exception &) {
        return 0;
    }
}

bool IsValidDateEditText(const QString &text) {
    try {
        const Pieces p = decode(text);
        // The same limits as the clamps in DateEditTextToDate, but failing instead of adjusting.
        if (p.month < 1 || p.month > 12 || p.year < 1901 || p.year > 2999) return false;
        return p.day >= 1 && p.day <= QDate(p.year, p.month, 1).daysInMonth();
    } catch (const Exception &) {
        return false;
    }
}

QString DateToDateEditText(double date) {
    if (date < 1) return QString();
    // floor drops the time of day; the parts are zero-padded, so day 5 of month 3 prints as
    // "05.03." followed by the year.
    const QDate d = DateValue::toDate(std::floor(date));
    return QStringLiteral("%1.%2.%3")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.year(), 4, 10, QLatin1Char('0'));
}
