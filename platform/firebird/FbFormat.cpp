/*
 * Turns a date value or a number into display text by the scheme's format letters, scanning the
 * format left to right and emitting one piece per run of a letter. formatDateTime converts the
 * value once through DateValue and then reads the day, month, year and time fields from the
 * result. formatNumber rounds the magnitude with QString::number and then rewrites that text for
 * grouping, the comma decimal and the sign. Neither function raises: characters it does not know
 * are copied as they are.
 */
#include "FbFormat.h"

#include "Variant.h"

#include <QLocale>
#include <cmath>

namespace FbFormat {

QString formatDateTime(const QString &format, double v) {
    const QDateTime dt = DateValue::toDateTime(v);
    const QDate d = dt.date();
    const QTime t = dt.time();
    // Built once and shared by every call; it gives the Russian day and month names for ddd, dddd,
    // mmm and mmmm.
    static const QLocale ru(QLocale::Russian, QLocale::Russia);
    QString out;
    const QString f = format;
    const int n = static_cast<int>(f.size());
    // Set after an h run and cleared by the next other letter. In "hh:mm" the m run therefore
    // gives minutes, because the colon is not a letter and keeps the flag set, while in
    // "dd.mm.yyyy" it gives the month.
    bool lastWasHour = false;
    // Length of the run of c starting at i, ignoring case: in "yyyy-mm", from position 0 it is 4.
    auto run = [&](int i, QChar c) {
        int j = i;
        while (j < n && f[j].toLower() == c) ++j;
        return j - i;
    };
    for (int i = 0; i < n;) {
        const QChar c = f[i].toLower();
        // Quoted text is copied without its quotes; an unclosed quote copies the rest of the
        // format and ends the scan.
        if (f[i] == u'\'' || f[i] == u'"') {
            const int end = static_cast<int>(f.indexOf(f[i], i + 1));
            out += f.mid(i + 1, end < 0 ? -1 : end - i - 1);
            i = end < 0 ? n : end + 1;
            continue;
        }
        int k = run(i, c);
        switch (c.unicode()) {
        case 'd':
            if (k == 1) out += QString::number(d.day());
            else if (k == 2) out += QStringLiteral("%1").arg(d.day(), 2, 10, QLatin1Char('0'));
            else if (k == 3) out += ru.dayName(d.dayOfWeek(), QLocale::ShortFormat);
            else out += ru.dayName(d.dayOfWeek(), QLocale::LongFormat);
            break;
        case 'm':
            if (lastWasHour && k <= 2) {
                out += k == 1 ? QString::number(t.minute()) : QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0'));
            } else if (k == 1) out += QString::number(d.month());
            else if (k == 2) out += QStringLiteral("%1").arg(d.month(), 2, 10, QLatin1Char('0'));
            else if (k == 3) out += ru.monthName(d.month(), QLocale::ShortFormat);
            else out += ru.monthName(d.month(), QLocale::LongFormat);
            break;
        case 'y':
            // One or two y give the year modulo 100, padded to two digits (2024 gives "24"); three
            // or more give the full year.
            out += k <= 2 ? QStringLiteral("%1").arg(d.year() % 100, 2, 10, QLatin1Char('0')) : QString::number(d.year());
            break;
        case 'h':
            out += k == 1 ? QString::number(t.hour()) : QStringLiteral("%1").arg(t.hour(), 2, 10, QLatin1Char('0'));
            break;
        case 'n':
            out += k == 1 ? QString::number(t.minute()) : QStringLiteral("%1").arg(t.minute(), 2, 10, QLatin1Char('0'));
            break;
        case 's':
            out += k == 1 ? QString::number(t.second()) : QStringLiteral("%1").arg(t.second(), 2, 10, QLatin1Char('0'));
            break;
        case 'z':
            // z and zz give the milliseconds unpadded; zzz pads them to three digits (7 gives
            // "007").
            out += k < 3 ? QString::number(t.msec()) : QStringLiteral("%1").arg(t.msec(), 3, 10, QLatin1Char('0'));
            break;
        default:
            // Any other character is consumed on its own, so "::" is copied in two separate steps.
            k = 1;
            out += f[i];
            break;
        }
        if (c == u'h') lastWasHour = true;
        else if (c.isLetter()) lastWasHour = false;
        i += k;
    }
    return out;
}

QString formatNumber(const QString &format, double value) {
    // The decimals are the 0 and # characters right after the first point: "#,##0.00" gives 2, and
    // a format without a point gives 0.
    const int point = static_cast<int>(format.indexOf(u'.'));
    int decimals = 0;
    if (point >= 0)
        for (int i = point + 1; i < format.size() && (format[i] == u'0' || format[i] == u'#'); ++i) ++decimals;
    const bool group = format.contains(u',');
    // Only the magnitude is formatted, so the grouping step sees digits alone; the sign is added
    // at the end.
    QString s = QString::number(std::fabs(value), 'f', decimals);
    if (group) {
        const int dot = static_cast<int>(s.indexOf(u'.'));
        // Spaces go in every three digits, counting back from the end of the integer part:
        // "1234567.89" becomes "1 234 567.89".
        int intEnd = dot < 0 ? static_cast<int>(s.size()) : dot;
        for (int i = intEnd - 3; i > 0; i -= 3) s.insert(i, u' ');
    }
    s.replace(u'.', u',');
    // The minus is added only when the value does not round to zero. With two decimals, -0.004
    // gives "0,00", while -1234567.891 with "#,##0.00" gives "-1 234 567,89".
    if (value < 0 && std::fabs(value) >= 0.5 * std::pow(10.0, -decimals)) s.prepend(u'-');
    return s;
}

} // namespace FbFormat
