#include "MoneyValue.h"

#include <QLocale>

#include <cmath>

bool IsMoneyValue(double amount) {
    // 2^63 ten-thousandths: the first value a 64-bit whole number lacks.
    const double scaled = std::round(amount * 10000.0);
    return std::isfinite(scaled) && std::fabs(scaled) < 9223372036854775808.0;
}

QString MoneyValueProblem(double amount) {
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    QString shown;
    if (std::isnan(amount)) shown = QStringLiteral("не число");
    else if (std::isinf(amount)) shown = amount > 0 ? QStringLiteral("бесконечность") : QStringLiteral("минус бесконечность");
    else shown = ru.toString(amount, 'f', 2);
    return QStringLiteral("%1; сумма должна быть числом от -922 337 203 685 477 до 922 337 203 685 477").arg(shown);
}
