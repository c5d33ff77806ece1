/*
 * Checks whether a double fits the four-decimal 64-bit money representation, and words in Russian
 * why an amount does not.
 */
#include "MoneyValue.h"

#include <QLocale>

#include <cmath>
#include <limits>

bool MoneyValueOf(double amount, qint64 *tenThousandths) {
    if (!std::isfinite(amount)) return false;
    // Whole units and the fraction apart: amount * 10000 in a double would
    // lose the last rubles of a 15-digit amount.
    const double whole = std::trunc(amount);
    // Largest whole amount whose ten-thousandths fit in qint64: 9223372036854775807 / 10000,
    // truncated.
    if (std::fabs(whole) > 922337203685477.0) return false;
    // The 128-bit product cannot overflow, so the range test below sees the true value; 1.23456
    // gives 10000 + llround(2345.6) = 12346.
    const __int128 value = static_cast<__int128>(static_cast<qint64>(whole)) * 10000 + std::llround((amount - whole) * 10000.0);
    if (value > std::numeric_limits<qint64>::max() || value < -std::numeric_limits<qint64>::max()) return false;
    if (tenThousandths) *tenThousandths = static_cast<qint64>(value);
    return true;
}

bool IsMoneyValue(double amount) { return MoneyValueOf(amount, nullptr); }

QString MoneyValueProblem(double amount) {
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QString shown;
    if (std::isnan(amount)) shown = QStringLiteral("не число");
    else if (std::isinf(amount)) shown = amount > 0 ? QStringLiteral("бесконечность") : QStringLiteral("минус бесконечность");
    else shown = ru.toString(amount, 'f', 2);
    return QStringLiteral("%1; сумма должна быть числом от -922 337 203 685 477 до 922 337 203 685 477").arg(shown);
}
