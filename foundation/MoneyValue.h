#pragma once
#include <QString>
#include <QtGlobal>

// A money value keeps four decimals in a 64-bit whole number: amounts from
// about -922 337 203 685 477 to 922 337 203 685 477.

// The amount rounded to four decimals, in ten-thousandths; false when it is
// not finite or outside that range.
bool MoneyValueOf(double amount, qint64 *tenThousandths);
bool IsMoneyValue(double amount);

// What is wrong with an amount that is not a money value, in Russian, with
// the range it must keep to ("не число", "бесконечность", the amount).
QString MoneyValueProblem(double amount);
