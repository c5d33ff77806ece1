/*
 * Checks the Russian number and money text routines row by row: digit strings and integers spelled
 * in words with a gender index, money formats of #-items filled from an amount in ten-thousandths,
 * malformed formats refused with EMoneyFormatError, and whole and floating values written through
 * pictures. Each _data slot fills a QTest table that its paired slot fetches and compares against
 * one call. initTestCase must run before any row, because it fixes the default QLocale that the
 * pictures are expected to ignore.
 */
#include "NumberWords.h"
#include "ReportExpression.h"

#include <QLocale>
#include <limits>
#include <QTest>

using namespace Qt::StringLiterals;

class TestNumberWords : public QObject {
    Q_OBJECT
private slots:
    // Pictures write the Russian separators whatever the environment's language.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    // Puts the system locale back so nothing else in the process keeps the US English default.
    void cleanupTestCase() { QLocale::setDefault(QLocale::system()); }
    void numberToWords_data();
    void numberToWords();
    void numberToWordsRejectsWhatIsNoNumber();
    void intToWordsWritesTheSign();
    void money_data();
    void money();
    void moneyFormatErrors_data();
    void moneyFormatErrors();
    void currToTextRoundsToFourDecimals();
    void wholeNumberPictures_data();
    void wholeNumberPictures();
    void floatPictures_data();
    void floatPictures();
};

// Columns are the digit text, a gender index and the words; every non-empty expected text ends in
// one blank. The 1 and 2 rows read index 0, 1, 2 as masculine, feminine, neuter, and an index
// outside that range (7) is expected to fall back to the masculine "два".
void TestNumberWords::numberToWords_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("gender");
    QTest::addColumn<QString>("words");
    QTest::newRow("zero") << "0" << 0 << u"ноль "_s;
    QTest::newRow("zero with blanks") << " 0 " << 1 << u"ноль "_s;
    QTest::newRow("1 masculine") << "1" << 0 << u"один "_s;
    QTest::newRow("1 feminine") << "1" << 1 << u"одна "_s;
    QTest::newRow("1 neuter") << "1" << 2 << u"одно "_s;
    QTest::newRow("2 masculine") << "2" << 0 << u"два "_s;
    QTest::newRow("2 feminine") << "2" << 1 << u"две "_s;
    QTest::newRow("2 neuter") << "2" << 2 << u"два "_s;
    QTest::newRow("gender outside the table") << "2" << 7 << u"два "_s;
    QTest::newRow("10") << "10" << 0 << u"десять "_s;
    QTest::newRow("11") << "11" << 0 << u"одиннадцать "_s;
    QTest::newRow("19") << "19" << 0 << u"девятнадцать "_s;
    QTest::newRow("21 feminine") << "21" << 1 << u"двадцать одна "_s;
    QTest::newRow("100") << "100" << 0 << u"сто "_s;
    QTest::newRow("115") << "115" << 0 << u"сто пятнадцать "_s;
    // Thousands take the feminine form whatever index is passed: 1000 with index 0 gives "одна
    // тысяча", and 21000 gives the same with 0 or 1. The index shows only in the last group, so
    // 1000001 neuter reads "один миллион одно" and 2000000 feminine keeps "два".
    QTest::newRow("1000") << "1000" << 0 << u"одна тысяча "_s;
    QTest::newRow("2000 masculine") << "2000" << 0 << u"две тысячи "_s;
    QTest::newRow("5000") << "5000" << 0 << u"пять тысяч "_s;
    QTest::newRow("10000") << "10000" << 0 << u"десять тысяч "_s;
    // 11000 takes "тысяч" like 5000, not the "тысяча" its last digit alone would pick: the teens
    // choose the plural by both digits.
    QTest::newRow("11000") << "11000" << 0 << u"одиннадцать тысяч "_s;
    QTest::newRow("21000 masculine") << "21000" << 0 << u"двадцать одна тысяча "_s;
    QTest::newRow("21000 feminine") << "21000" << 1 << u"двадцать одна тысяча "_s;
    QTest::newRow("1234") << "1234" << 0 << u"одна тысяча двести тридцать четыре "_s;
    QTest::newRow("1000001") << "1000001" << 2 << u"один миллион одно "_s;
    QTest::newRow("2000000") << "2000000" << 1 << u"два миллиона "_s;
    QTest::newRow("3 000 000 000") << "3000000000" << 0 << u"три миллиарда "_s;
    // 2147483648 is one past the largest 32-bit signed int, so the count must be held in 64 bits
    // to spell it.
    QTest::newRow("2 147 483 648") << "2147483648" << 0
        << u"два миллиарда сто сорок семь миллионов четыреста восемьдесят три тысячи шестьсот сорок восемь "_s;
    QTest::newRow("12 000 000 000 000") << "12000000000000" << 0 << u"двенадцать триллионов "_s;
    // Fifteen nines is the largest value the four group words (тысяча to триллион) can spell; one
    // more digit gives an empty string.
    QTest::newRow("999 999 999 999 999") << "999999999999999" << 0
        << u"девятьсот девяносто девять триллионов девятьсот девяносто девять миллиардов "
           u"девятьсот девяносто девять миллионов девятьсот девяносто девять тысяч "
           u"девятьсот девяносто девять "_s;
    // Past the four group words there is no right text: none at all.
    QTest::newRow("16 digits") << "1000000000000000" << 0 << QString();
    QTest::newRow("20 digits") << "12345678901234567890" << 1 << QString();
    // This text is 19 characters long yet reads as 21, so only the digits after leading zeros
    // count toward the 15-digit limit.
    QTest::newRow("leading zeros do not count") << "0000000000000000021" << 1 << u"двадцать одна "_s;
}

void TestNumberWords::numberToWords() {
    QFETCH(QString, text);
    QFETCH(int, gender);
    QFETCH(QString, words);
    QCOMPARE(NumberToWords(text, gender), words);
}

// Only unsigned digit strings are read: a minus sign, a decimal point or an empty string each give
// an empty result.
void TestNumberWords::numberToWordsRejectsWhatIsNoNumber() {
    QCOMPARE(NumberToWords(QStringLiteral("-5"), 0), QString());
    QCOMPARE(NumberToWords(QStringLiteral("1.5"), 0), QString());
    QCOMPARE(NumberToWords(QString(), 0), QString());
}

// IntToWords adds "минус " before the magnitude's words. The smallest qint64 has no positive
// counterpart in qint64, and -10^15 has sixteen digits, so both are expected to give an empty
// string like too long a digit text.
void TestNumberWords::intToWordsWritesTheSign() {
    QCOMPARE(IntToWords(0, 0), u"ноль "_s);
    QCOMPARE(IntToWords(-21, 1), u"минус двадцать одна "_s);
    QCOMPARE(IntToWords(3000000000LL, 0), u"три миллиарда "_s);
    QCOMPARE(IntToWords(-1000000000000000LL, 0), QString());
    QCOMPARE(IntToWords(std::numeric_limits<qint64>::min(), 0), QString());
}

// amount4 is the sum times 10000: 12345600 is 1234.56. The rows pin the kopeck rounding: a
// fraction of exactly one half stays down (9950 gives 99), anything above half rounds up and can
// carry into the rubles (9995 and 19990), and below half goes down (10049).
void TestNumberWords::money_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<qint64>("amount4");
    QTest::addColumn<QString>("text");
    const QString def = QString::fromUtf16(kDefaultMoneyFormat);
    QTest::newRow("default 1234.56") << def << Q_INT64_C(12345600) << u"Одна тысяча двести тридцать четыре рубля 56 копеек"_s;
    QTest::newRow("0.995 is 99 kopecks") << def << Q_INT64_C(9950) << u"Ноль рублей 99 копеек"_s;
    QTest::newRow("1.0049 is 0 kopecks") << def << Q_INT64_C(10049) << u"Один рубль 00 копеек"_s;
    QTest::newRow("0.9995 carries into the rubles") << def << Q_INT64_C(9995) << u"Один рубль 00 копеек"_s;
    QTest::newRow("1.999 carries into the rubles") << def << Q_INT64_C(19990) << u"Два рубля 00 копеек"_s;
    QTest::newRow("0.01") << def << Q_INT64_C(100) << u"Ноль рублей 01 копейка"_s;
    QTest::newRow("negative") << def << Q_INT64_C(-12345600) << u"Минус одна тысяча двести тридцать четыре рубля 56 копеек"_s;
    // With a capital R and n the ruble number still carries the sign when its whole part is 0:
    // -0.5 gives "-0", and the kopecks stay unsigned.
    QTest::newRow("negative below one") << u"#Rn #rs #cn\"00\" #cs"_s << Q_INT64_C(-5000) << u"-0 руб. 50 коп."_s;
    QTest::newRow("past 32 bits") << def << Q_INT64_C(21474836480000)
        << u"Два миллиарда сто сорок семь миллионов четыреста восемьдесят три тысячи шестьсот сорок восемь рублей 00 копеек"_s;
    // #rl picks the ruble name's plural form from the last two digits: 11 and 112 take "рублей"
    // because of the teens, while 21 takes "рубль" and 22 "рубля".
    QTest::newRow("#rl after 11") << "#rl" << Q_INT64_C(110000) << u"рублей"_s;
    QTest::newRow("#rl after 21") << "#rl" << Q_INT64_C(210000) << u"рубль"_s;
    QTest::newRow("#rl after 22") << "#rl" << Q_INT64_C(220000) << u"рубля"_s;
    QTest::newRow("#rl after 112") << "#rl" << Q_INT64_C(1120000) << u"рублей"_s;
    QTest::newRow("#Rl capitalised") << "#Rl" << Q_INT64_C(50000) << u"Рублей"_s;
    // #ra writes the words without the blank that NumberToWords leaves at the end, and in lower
    // case.
    QTest::newRow("#ra lower case") << "#ra" << Q_INT64_C(10000) << u"один"_s;
    // The kopeck count is spelled in the feminine, so 2 gives "две".
    QTest::newRow("kopecks in words are feminine") << "#ca #cl" << Q_INT64_C(200) << u"две копейки"_s;
    QTest::newRow("short names") << "#Rs/#Cs" << Q_INT64_C(10000) << u"Руб./Коп."_s;
    // Without a following quoted picture, #rn and #cn write plain digits, and characters that are
    // not #-items, such as '-' and '.', are copied.
    QTest::newRow("number without a picture") << "#rn-#cn." << Q_INT64_C(12345600) << u"1234-56."_s;
    QTest::newRow("number picture with literal") << u"#rn\"0 'р.'\""_s << Q_INT64_C(70000) << u"7 р."_s;
    // A doubled quote inside the picture stands for one quote, so the picture read here is 00"
    // коп", whose own quoted part is literal text: 5 kopecks give "05 коп", then "!" is copied.
    QTest::newRow("doubled quote in the picture") << u"#cn\"00\"\" коп\"\"\"!"_s << Q_INT64_C(500) << u"05 коп!"_s;
    // 12345670000 is 1234567 rubles; the comma in the picture groups thousands with no-break
    // spaces.
    QTest::newRow("number picture groups thousands") << u"#rn\"#,##0\""_s << Q_INT64_C(12345670000) << u"1\u00A0234\u00A0567"_s;
    QTest::newRow("number picture with decimals") << u"#rn\"0.00\""_s << Q_INT64_C(12345670000) << u"1234567,00"_s;
    QTest::newRow("plain characters copied") << u"Итого: #cn\"00\" (#ca)"_s << Q_INT64_C(300) << u"Итого: 03 (три)"_s;
}

void TestNumberWords::money() {
    QFETCH(QString, format);
    QFETCH(qint64, amount4);
    QFETCH(QString, text);
    QCOMPARE(MoneyToText(format, DefaultCurrencyNames(), amount4), text);
}

// Rows that end inside an item expect the message with the whole format quoted; unknown letters
// expect a shorter message.
void TestNumberWords::moneyFormatErrors_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("message");
    QTest::newRow("ends in #R") << "Сумма #R" << u"Invalid format Сумма #R unexpected end of line"_s;
    QTest::newRow("ends in #") << "#" << u"Invalid format # unexpected end of line"_s;
    // "#cn" as the final characters is refused, although "#cn" followed by any other character is
    // accepted in the money rows.
    QTest::newRow("ends in n") << "#cn" << u"Invalid format #cn unexpected end of line"_s;
    QTest::newRow("unknown item after #R") << "#Rx" << u"Invalid format char"_s;
    // The unit letter may be capital to capitalise the output, but the item letter after it must
    // be lower case.
    QTest::newRow("item letters are lower case only") << "#RA" << u"Invalid format char"_s;
    QTest::newRow("unknown unit") << "#Xa" << u"Invalid format char"_s;
}

void TestNumberWords::moneyFormatErrors() {
    QFETCH(QString, format);
    QFETCH(QString, message);
    // A missing exception fails the row through QFAIL; an exception of another type is not caught
    // and leaves the slot.
    try {
        MoneyToText(format, DefaultCurrencyNames(), 10000);
        QFAIL("no error raised");
    } catch (const EMoneyFormatError &e) {
        QCOMPARE(e.message(), message);
    }
}

// CurrToText takes a double, rounds it to four decimals and, by the rows, uses the default format
// unless a second argument gives one.
void TestNumberWords::currToTextRoundsToFourDecimals() {
    QCOMPARE(CurrToText(1234.56), u"Одна тысяча двести тридцать четыре рубля 56 копеек"_s);
    QCOMPARE(CurrToText(0.995), u"Ноль рублей 99 копеек"_s);
    QCOMPARE(CurrToText(1.0049), u"Один рубль 00 копеек"_s);
    QCOMPARE(CurrToText(0.99949), u"Один рубль 00 копеек"_s); // 0.9995 at four decimals
    QCOMPARE(CurrToText(21, QStringLiteral("#rn #rl")), u"21 рубль"_s);
    // 1e300 cannot become a four-decimal 64-bit amount, so the conversion is expected to raise
    // EConvertError.
    QVERIFY_THROWS_EXCEPTION(EConvertError, CurrToText(1e300));
}

// Pictures follow positive;negative;zero sections, and the negative section writes the value
// without its sign: -12 with "0;(0)" gives "(12)". A '#' shows no digit for zero, so 0 with "#"
// gives an empty string.
void TestNumberWords::wholeNumberPictures_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("text");
    QTest::newRow("padding") << Q_INT64_C(5) << "000" << "005";
    QTest::newRow("optional digits") << Q_INT64_C(0) << "#" << "";
    QTest::newRow("grouping") << Q_INT64_C(1234567) << "#,##0" << u"1\u00A0234\u00A0567"_s;
    QTest::newRow("decimal zeros") << Q_INT64_C(12) << "0.00" << "12,00";
    QTest::newRow("negative sign") << Q_INT64_C(-12) << "0" << "-12";
    QTest::newRow("negative section") << Q_INT64_C(-12) << "0;(0)" << "(12)";
    QTest::newRow("zero section") << Q_INT64_C(0) << "0;(0);'нет'" << u"нет"_s;
    // A plain or no-break blank between digit places groups by itself, keeping the blank as
    // written. A short number gets no leading blank, and a blank before a quoted literal is
    // copied, not taken as grouping.
    QTest::newRow("blank groups as written") << Q_INT64_C(1234567) << "# ##0" << "1 234 567";
    QTest::newRow("no-break blank groups as written") << Q_INT64_C(1234) << u"#\u00A0##0"_s << u"1\u00A0234"_s;
    QTest::newRow("blank, short number") << Q_INT64_C(12) << "# ##0" << "12";
    QTest::newRow("blank before a literal stays") << Q_INT64_C(7) << "0 'р.'" << u"7 р."_s;
}

void TestNumberWords::wholeNumberPictures() {
    QFETCH(qint64, value);
    QFETCH(QString, picture);
    QFETCH(QString, text);
    QCOMPARE(FormatWholeNumber(value, picture), text);
}

// FORMATFLOAT of the reports reads its pictures the same way.
void TestNumberWords::floatPictures_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("picture");
    QTest::addColumn<QString>("text");
    QTest::newRow("grouping") << 1234567.0 << "#,##0" << u"1\u00A0234\u00A0567"_s;
    QTest::newRow("decimals") << 1234567.0 << "0.00" << "1234567,00";
    // Two decimal places cut 1234567.891 to ",89", with grouping in the same picture.
    QTest::newRow("both") << 1234567.891 << "#,##0.00" << u"1\u00A0234\u00A0567,89"_s;
    QTest::newRow("negative section") << -2.5 << "0.0;(0.0)" << "(2,5)";
}

void TestNumberWords::floatPictures() {
    QFETCH(double, value);
    QFETCH(QString, picture);
    QFETCH(QString, text);
    // FormatFloatPicture takes the picture first and the value second, the reverse of
    // FormatWholeNumber.
    QCOMPARE(FormatFloatPicture(picture, value), text);
}

// A guiless main: the routines under test need no widgets.
QTEST_GUILESS_MAIN(TestNumberWords)
#include "tst_numberwords.moc"
