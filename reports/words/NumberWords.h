#pragma once
#include "Exceptions.h"

#include <QString>

// Whole numbers and money amounts in Russian words, for the report functions.

// A number not below 0 given as decimal text, in grammatical gender 0
// (masculine), 1 (feminine) or 2 (neuter): every word followed by a blank;
// "0" gives "ноль ". Up to 15 digits (leading zeros aside): a longer number,
// or text with other characters, gives "".
constexpr int kMaxWordDigits = 15;
QString NumberToWords(const QString &text, int gender);
// Negative numbers are written with "минус " in front; "" past 15 digits.
QString IntToWords(qint64 number, int gender);

// Names of one unit of a currency: the three forms (1 after "один", 2 after
// "пять", 3 after "два"), the short name and the grammatical gender.
struct TCurrencyUnitNames {
    QString Forms[3];
    QString ShortName;
    int Gender = 0;
};

struct TCurrencyNames {
    TCurrencyUnitNames Main;
    TCurrencyUnitNames Fraction;
};

// The program's currency: рубль and копейка.
const TCurrencyNames &DefaultCurrencyNames();

// One part of an amount, main or fractional.
struct TLevelValues {
    qint64 Number = 0;
    QString Text;  // decimal
    QString Words; // trimmed
    int Form = 2;  // 1 to 3
    TCurrencyUnitNames Names;
};

VR_DECLARE_EXCEPTION(EMoneyFormatError, Exception);

// A money value has four decimals: amount4 is the amount in ten-thousandths.
// The format copies its characters except "#" + unit ("R"/"r" main,
// "C"/"c" fractional) + item: "a" words, "l" currency word, "s" short name,
// "n" + "number format in double quotes"; an upper-case unit letter puts the
// item's first letter in upper case. Raises EMoneyFormatError on a bad format.
QString MoneyToText(const QString &format, const TCurrencyNames &names, qint64 amount4);

constexpr const char16_t *kDefaultMoneyFormat = u"#Ra #rl #cn\"00\" #cl";
// The amount rounded to four decimals, with the program's currency names;
// an amount outside the money range stops with a Russian message (EConvertError).
QString CurrToText(double amount, const QString &format = QString::fromUtf16(kDefaultMoneyFormat));

// A whole number in a picture format: "0" digit, "#" optional digit, "," in
// the picture groups thousands, "." the decimal point (written as Russian
// writes them: a no-break space and a comma), quoted text literal,
// up to three ";" sections (positive; negative; zero). Empty: plain digits.
QString FormatWholeNumber(qint64 value, const QString &format);
