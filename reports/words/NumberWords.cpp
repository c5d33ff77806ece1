/*
 * Writes whole numbers and money amounts in Russian words and in picture formats. NumberToWords
 * walks the decimal text from its last digit, three places per group, and chooses each group
 * word's form from the first nonzero digit it meets; IntToWords adds the sign in front.
 * MoneyToText splits an amount in ten-thousandths into a main and a fractional part and builds a
 * TLevelValues for each with levelOf. It then expands the "#" items of its format from them,
 * handing number pictures to FormatWholeNumber, which splits them into sections and lays out
 * digits with formatSection.
 */
#include "NumberWords.h"

#include "MoneyValue.h"

#include <QLocale>
#include <QStringList>

#include <cmath>
#include <limits>

namespace {

// Index 0 is the empty word of digit 0; every word carries one trailing blank.
const char16_t *const kUnits[10] = {u"", u"один ", u"два ", u"три ", u"четыре ", u"пять ", u"шесть ", u"семь ", u"восемь ", u"девять "};
// Index 1 serves only 10 and numbers like 110 or 210: a tens digit 1 followed by any other units
// digit is read as a teen instead.
const char16_t *const kTens[10] = {u"", u"десять ", u"двадцать ", u"тридцать ", u"сорок ", u"пятьдесят ", u"шестьдесят ", u"семьдесят ", u"восемьдесят ", u"девяносто "};
const char16_t *const kHundreds[10] = {u"", u"сто ", u"двести ", u"триста ", u"четыреста ", u"пятьсот ", u"шестьсот ", u"семьсот ", u"восемьсот ", u"девятьсот "};
// Index 0 is never read, because the teen branch in NumberToWords needs a units digit other than
// 0.
const char16_t *const kTeens[10] = {u"", u"одиннадцать ", u"двенадцать ", u"тринадцать ", u"четырнадцать ", u"пятнадцать ", u"шестнадцать ", u"семнадцать ", u"восемнадцать ", u"девятнадцать "};

// Groups 1 (thousands) to 4 (trillions), forms 1 to 3.
const char16_t *const kGroups[5][3] = {
    {u"", u"", u""},
    {u"тысяча ", u"тысяч ", u"тысячи "},
    {u"миллион ", u"миллионов ", u"миллиона "},
    {u"миллиард ", u"миллиардов ", u"миллиарда "},
    {u"триллион ", u"триллионов ", u"триллиона "},
};

// 1 and 2 in the units group by gender (masculine, feminine, neuter).
const char16_t *const kGendered[3][2] = {{u"один ", u"два "}, {u"одна ", u"две "}, {u"одно ", u"два "}};

// The position of a digit within its group of three, counted from the right; NumberToWords
// advances it after each digit.
enum Place { Units = 0, Tens = 1, Hundreds = 2 };

// Form of a group word when this digit is the first nonzero one met in its group. Units 1 gives
// form 1, units 2 to 4 give form 3, and everything else, including any tens or hundreds digit,
// gives form 2. So 3000 gives "тысячи" but 20000 gives "тысяч".
int formOf(int digit, int place) {
    if (place != Units) return 2;
    if (digit == 1) return 1;
    if (digit >= 2 && digit <= 4) return 3;
    return 2;
}

QString word(const char16_t *w) { return QString::fromUtf16(w); }

// Group 0 has no word, and the 15-digit limit of NumberToWords keeps the group at 4 or below.
QString groupWord(int group, int form) {
    if (group < 1 || group > 4) return QString();
    return word(kGroups[group][form - 1]);
}

// The form a currency word takes after this number.
int formOfNumber(qint64 n) {
    // For 21, lastTwo is 21 and last is 1, so form 1 (рубль); for 12 the teen test gives form 2
    // (рублей); for 23 it is form 3 (рубля).
    const int lastTwo = static_cast<int>(n % 100);
    const int last = lastTwo % 10;
    if ((lastTwo >= 10 && lastTwo <= 19) || last == 0) return 2;
    return formOf(last, Units);
}

QString upperFirst(QString s) {
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}

[[noreturn]] void endOfLine(const QString &format) {
    throw EMoneyFormatError(QStringLiteral("Invalid format %1 unexpected end of line").arg(format));
}

[[noreturn]] void invalidChar() { throw EMoneyFormatError(QStringLiteral("Invalid format char")); }

// Sections of a picture split at ";" outside quotes.
QStringList pictureSections(const QString &format) {
    // Quote characters stay in the section text so that formatSection can find the literals again,
    // and a ";" inside quotes stays in its section. The list always holds at least one section.
    QStringList out{QString()};
    QChar quote;
    for (QChar c : format) {
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char(';')) {
            out << QString();
            continue;
        }
        out.last() += c;
    }
    return out;
}

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QChar(0xA0); }

// Text before the first digit placeholder becomes the prefix and text after the last one becomes
// the suffix. Text between placeholders is dropped, except a single blank, which turns on
// grouping. Example: "# ##0" with 1234567 sets intZeros to 1, groups with a blank, and gives "1
// 234 567".
QString formatSection(quint64 magnitude, const QString &section) {
    QString prefix, suffix;
    int intZeros = 0, fracZeros = 0;
    bool seenDigit = false, afterPoint = false, grouping = false;
    // A blank between the whole part's digits ("# ##0") groups them by
    // three with that very blank, as the picture writes it.
    QChar groupBlank;
    QChar quote;
    for (QChar c : section) {
        QString &literal = seenDigit ? suffix : prefix;
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            else literal += c;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            quote = c;
        } else if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            // At this point suffix holds what came since the previous placeholder.
            if (seenDigit && !afterPoint && suffix.size() == 1 && isBlank(suffix[0])) {
                grouping = true;
                groupBlank = suffix[0];
            }
            seenDigit = true;
            suffix.clear();
            // The number is whole, so fracZeros only sets how many zeros follow the decimal point.
            if (c == QLatin1Char('0')) ++(afterPoint ? fracZeros : intZeros);
        } else if (c == QLatin1Char('.') && !afterPoint) {
            afterPoint = true;
        } else if (c == QLatin1Char(',')) {
            grouping = true;
        } else {
            literal += c;
        }
    }
    // "," and "." of a picture stand for the separators as Russian writes them.
    const QLocale loc(QLocale::Russian, QLocale::Russia);
    QString whole = QString::number(magnitude);
    // With only "#" placeholders, a zero value prints no digits at all.
    if (whole == QLatin1String("0") && intZeros == 0) whole.clear();
    while (whole.size() < intZeros) whole.prepend(QLatin1Char('0'));
    if (grouping) {
        const QString separator = groupBlank.isNull() ? loc.groupSeparator() : QString(groupBlank);
        // Separators go in from the right every three digits and never before the first digit:
        // "1234567" becomes "1234 567", then "1 234 567".
        for (qsizetype i = whole.size() - 3; i > 0; i -= 3) whole.insert(i, separator);
    }
    QString out = prefix + whole;
    if (fracZeros > 0) out += loc.decimalPoint() + QString(fracZeros, QLatin1Char('0'));
    return out + suffix;
}

// Words carries "минус " only for the main part of a negative amount. Form picks the currency word
// that fits this number.
TLevelValues levelOf(qint64 number, const TCurrencyUnitNames &names, bool negative) {
    TLevelValues v;
    v.Number = number;
    v.Text = QString::number(number);
    v.Words = NumberToWords(v.Text, names.Gender).trimmed();
    if (negative) v.Words.prepend(QStringLiteral("минус "));
    v.Form = formOfNumber(number);
    v.Names = names;
    return v;
}

} // namespace

QString NumberToWords(const QString &text, int gender) {
    const QString s = text.trimmed();
    // Only the exact text "0", after trimming, is read as ноль.
    if (s == QLatin1String("0")) return QStringLiteral("ноль ");
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return QString();
    // The group words end at the trillions: a longer number has no right words,
    // and its lower groups alone would read as another number.
    qsizetype first = 0;
    while (first < s.size() - 1 && s[first] == QLatin1Char('0')) ++first;
    // Leading zeros do not count toward the limit; 15 digits reach the trillions, group 4.
    if (s.size() - first > kMaxWordDigits) return QString();
    QString out;
    // group counts groups of three from the right. groupAdded makes sure each group's word is
    // written once, at the first nonzero digit seen in it, and only when the group has such a
    // digit, so 1000000 gets no "тысяч".
    int place = Units;
    int group = 0;
    bool groupAdded = false;
    const auto nextPlace = [&] {
        if (place == Hundreds) {
            place = Units;
            ++group;
            groupAdded = false;
        } else {
            ++place;
        }
    };
    for (qsizetype i = s.size() - 1; i >= 0; --i) {
        const int digit = s[i].unicode() - '0';
        // A units digit after a tens digit 1 forms a teen: the group word goes in with form 2 and
        // both digits are consumed. Example "12": at i=1 the digit is 2 and s[0] is "1", so the
        // result is "двенадцать " and the loop ends.
        if (place == Units && i > 0 && s[i - 1] == QLatin1Char('1') && digit != 0) {
            if (!groupAdded) {
                out.prepend(groupWord(group, 2));
                groupAdded = true;
            }
            out.prepend(word(kTeens[digit]));
            --i; // the tens digit went with it
            // The loop's decrement then lands on the hundreds digit with place already set, which
            // is why nextPlace is skipped here.
            place = Hundreds;
            continue;
        }
        const char16_t *const *row = place == Units ? kUnits : place == Tens ? kTens : kHundreds;
        QString w = word(row[digit]);
        if (!w.isEmpty()) {
            if (!groupAdded) {
                out.prepend(groupWord(group, formOf(digit, place)));
                groupAdded = true;
            }
            // 1 and 2 agree with the unit's gender in the lowest group and are feminine before
            // тысяча; before миллион and higher they keep the masculine words. Example: 21000
            // gives "двадцать одна тысяча ".
            if (place == Units && (digit == 1 || digit == 2)) {
                if (group == 0 && gender >= 0 && gender <= 2) w = word(kGendered[gender][digit - 1]);
                else if (group == 1) w = word(kGendered[1][digit - 1]);
            }
            out.prepend(w);
        }
        nextPlace();
    }
    return out;
}

QString IntToWords(qint64 number, int gender) {
    if (number >= 0) return NumberToWords(QString::number(number), gender);
    // Negating in unsigned arithmetic keeps the smallest qint64 representable; its 19 digits then
    // exceed the limit and give "".
    const quint64 magnitude = 0 - static_cast<quint64>(number);
    const QString words = NumberToWords(QString::number(magnitude), gender);
    return words.isEmpty() ? QString() : QStringLiteral("минус ") + words;
}

const TCurrencyNames &DefaultCurrencyNames() {
    static const TCurrencyNames names{
        {{QStringLiteral("рубль"), QStringLiteral("рублей"), QStringLiteral("рубля")}, QStringLiteral("руб."), 0},
        {{QStringLiteral("копейка"), QStringLiteral("копеек"), QStringLiteral("копейки")}, QStringLiteral("коп."), 1},
    };
    return names;
}

QString MoneyToText(const QString &format, const TCurrencyNames &names, qint64 amount4) {
    // Whole units are 64-bit (the words reach 15 digits); the sign goes once,
    // in front of the main part's words, and both parts are counted from the
    // magnitude. Hundredths are truncated after adding 0.001; a fraction
    // that comes to 100 carries into the main part.
    const bool negative = amount4 < 0;
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(amount4) : static_cast<quint64>(amount4);
    qint64 main = static_cast<qint64>(magnitude / 10000);
    // Example: amount4 12345 gives main 1 and (2345 + 10) / 100 = 23. amount4 9995 gives (9995 +
    // 10) / 100 = 100, which the next step carries to main 1 and fraction 0.
    qint64 fraction = static_cast<qint64>((magnitude % 10000 + 10) / 100);
    if (fraction >= 100) {
        ++main;
        fraction -= 100;
    }
    // Only the main part gets the sign; the fraction is counted from the magnitude alone.
    const TLevelValues levels[2] = {levelOf(main, names.Main, negative), levelOf(fraction, names.Fraction, false)};

    QString out;
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = format[i];
        if (c != QLatin1Char('#')) {
            out += c;
            continue;
        }
        // Each "#" needs two more characters, a unit letter and an item letter; if the format ends
        // before them, EMoneyFormatError is thrown.
        if (++i >= n) endOfLine(format);
        const QChar unit = format[i];
        const TLevelValues *level = nullptr;
        if (unit == QLatin1Char('R') || unit == QLatin1Char('r')) level = &levels[0];
        else if (unit == QLatin1Char('C') || unit == QLatin1Char('c')) level = &levels[1];
        else invalidChar();
        const bool upper = unit.isUpper();
        if (++i >= n) endOfLine(format);
        QString item;
        switch (format[i].unicode()) {
        case 'a':
            item = level->Words;
            break;
        case 'l':
            item = level->Names.Forms[level->Form - 1].trimmed();
            break;
        case 's':
            item = level->Names.ShortName.trimmed();
            break;
        case 'n': {
            if (i + 1 >= n) endOfLine(format);
            QString picture;
            // Without a quote right after "n", the picture stays empty and the number is written
            // as plain digits. Inside the quotes a doubled quote stands for one quote character.
            // The loop stops on the closing quote, which the outer loop then steps over.
            if (format[i + 1] == QLatin1Char('"')) {
                i += 2;
                for (; i < n; ++i) {
                    if (format[i] == QLatin1Char('"')) {
                        if (i + 1 < n && format[i + 1] == QLatin1Char('"')) {
                            picture += QLatin1Char('"');
                            ++i;
                        } else {
                            break;
                        }
                    } else {
                        picture += format[i];
                    }
                }
            }
            item = FormatWholeNumber(level->Number, picture);
            // level->Number is never negative, so the picture's negative section never applies
            // here and the minus goes in front of the formatted text.
            if (negative && level == &levels[0]) item.prepend(QLatin1Char('-'));
            break;
        }
        default:
            invalidChar();
        }
        // Example with the default format and amount4 12345: "#Ra" gives "Один", "#rl" gives form
        // 1 "рубль", "#cn" with "00" gives "23", and "#cl" gives form 3 "копейки". The result is
        // "Один рубль 23 копейки".
        out += upper ? upperFirst(item) : item;
    }
    return out;
}

QString CurrToText(double amount, const QString &format) {
    qint64 amount4 = 0;
    // The conversion to ten-thousandths is left to MoneyValueOf; when it fails, EConvertError
    // carries the text MoneyValueProblem gives for the amount.
    if (!MoneyValueOf(amount, &amount4)) throw EConvertError(QStringLiteral("Сумма не записывается словами: ") + MoneyValueProblem(amount));
    return MoneyToText(format, DefaultCurrencyNames(), amount4);
}

QString FormatWholeNumber(qint64 value, const QString &format) {
    const quint64 magnitude = value < 0 ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
    // An empty picture writes plain digits with their own sign.
    if (format.isEmpty()) return QString::number(value);
    const QStringList sections = pictureSections(format);
    // A nonempty negative section gets the magnitude and no minus, so its own literals must write
    // the sign. An empty one falls back to the first section with "-" in front.
    if (value < 0 && sections.size() > 1 && !sections.at(1).isEmpty()) return formatSection(magnitude, sections.at(1));
    if (value == 0 && sections.size() > 2 && !sections.at(2).isEmpty()) return formatSection(0, sections.at(2));
    const QString text = formatSection(magnitude, sections.at(0));
    return value < 0 ? QLatin1Char('-') + text : text;
}
