/*
 * Tests the functions behind date periods. A period is a two-element array of double dates, and
 * the functions turn it into "yyyy.MM.dd/yyyy.MM.dd" text and back, or into an SQL range over a
 * field. They also parse the masked dd.MM.yyyy edit text. The date value 0 stands for 1899.12.30,
 * and times of day are dropped throughout.
 */
#include "DateEditText.h"
#include "DatePeriodValue.h"

#include <QtTest>

namespace {
double day(int y, int m, int d) { return DateValue::fromDate(QDate(y, m, d)); }
} // namespace

class TestDatePeriod : public QObject {
    Q_OBJECT
private slots:
    void periodText_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QString>("text");
        QTest::newRow("march") << day(2005, 3, 1) << day(2005, 3, 31) << "2005.03.01/2005.03.31";
        QTest::newRow("empty sides") << 0.0 << 0.0 << "1899.12.30/1899.12.30";
        QTest::newRow("time of day dropped") << day(2024, 2, 29) + 0.75 << day(2024, 12, 31) << "2024.02.29/2024.12.31";
    }
    void periodText() {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QString, text);
        QCOMPARE(PeriodToText(MakePeriod(from, to)), text);
        // Two ten-character dates and the '/' always make 21 characters.
        QCOMPARE(PeriodToText(MakePeriod(from, to)).size(), 21);
        const Variant back = TextToPeriod(text);
        QCOMPARE(back.toArray().size(), 2);
        // The round trip keeps only the whole day, so it matches the truncated input.
        QCOMPARE(back.toArray()[0].toDouble(), std::trunc(from));
        QCOMPARE(back.toArray()[1].toDouble(), std::trunc(to));
    }

    void noPeriod() {
        QCOMPARE(PeriodToText(Variant::null()), QString());
        QCOMPARE(PeriodToText(Variant()), QString());
        // Text of the wrong length, 20 or 22 characters here, gives a null period, not an error.
        QVERIFY(TextToPeriod(QStringLiteral("2005.03.01/2005.03.3")).isNull());
        QVERIFY(TextToPeriod(QStringLiteral("2005.03.01/2005.03.311")).isNull());
        QCOMPARE(PeriodToSQL(Variant::null(), QStringLiteral("F")), QString());
        // Elements that are no dates count as empty sides.
        QCOMPARE(PeriodToText(Variant(QVector<Variant>{Variant::null(), Variant("x")})), QStringLiteral("1899.12.30/1899.12.30"));
    }

    void malformedPeriodTextRaises() {
        // Text of the right length with an impossible day or a non-digit throws EConvertError.
        QVERIFY_THROWS_EXCEPTION(EConvertError, TextToPeriod(QStringLiteral("2005.02.30/2005.03.31")));
        QVERIFY_THROWS_EXCEPTION(EConvertError, TextToPeriod(QStringLiteral("2005.0x.01/2005.03.31")));
    }

    void periodSql_data() {
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("sql");
        // The range is half-open: it starts at the first day and stops before the day after the
        // last, so it rolls over month and year ends. An empty last side, 0, becomes 1899-12-31,
        // and a time in the last side is ignored.
        QTest::newRow("march") << day(2005, 3, 1) << day(2005, 3, 31) << "F" << "((F >= '2005-03-01') and (F < '2005-04-01'))";
        QTest::newRow("year end") << day(2004, 12, 1) << day(2004, 12, 31) << "e.\"fDateTime\""
                                  << "((e.\"fDateTime\" >= '2004-12-01') and (e.\"fDateTime\" < '2005-01-01'))";
        QTest::newRow("leap day") << day(2024, 2, 29) << day(2024, 2, 29) << "\"fDate\""
                                  << "((\"fDate\" >= '2024-02-29') and (\"fDate\" < '2024-03-01'))";
        QTest::newRow("last day empty") << day(2005, 3, 1) << 0.0 << "F" << "((F >= '2005-03-01') and (F < '1899-12-31'))";
        QTest::newRow("time in the to side") << day(2005, 3, 1) << day(2005, 3, 31) + 0.9 << "F" << "((F >= '2005-03-01') and (F < '2005-04-01'))";
    }
    void periodSql() {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(QString, field);
        QFETCH(QString, sql);
        QCOMPARE(PeriodToSQL(MakePeriod(from, to), field), sql);
    }

    // Field names containing a quote, a comment marker or a semicolon are rejected, and so is an
    // empty name, while a quoted identifier such as e."fDateTime" is accepted.
    void periodSqlRefusesAFieldThatCouldEndTheExpression_data() {
        QTest::addColumn<QString>("field");
        QTest::newRow("quote") << "F') or ('1'='1";
        QTest::newRow("comment") << "F --";
        QTest::newRow("statement") << "F; drop table tUser";
        QTest::newRow("empty") << "";
    }
    void periodSqlRefusesAFieldThatCouldEndTheExpression() {
        QFETCH(QString, field);
        QVERIFY_THROWS_EXCEPTION(EConvertError, PeriodToSQL(MakePeriod(day(2005, 3, 1), day(2005, 3, 2)), field));
    }

    void dateEditText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<double>("date");
        QTest::addColumn<bool>("valid");
        // DateEditTextToDate clamps a date where it can, while IsValidDateEditText reports whether
        // the text was exact. "31.02" becomes 28 February but is invalid, 2100 is not a leap year,
        // "00.13.1800" becomes 01.12.1901, and 3000 drops to 2999. A leading blank in the day is
        // accepted, a trailing one is not, and blanks or letters give 0.
        QTest::newRow("plain") << "05.03.2005" << day(2005, 3, 5) << true;
        QTest::newRow("31 feb clamps") << "31.02.2005" << day(2005, 2, 28) << false;
        QTest::newRow("29 feb leap") << "29.02.2024" << day(2024, 2, 29) << true;
        QTest::newRow("29 feb 1900 rule") << "29.02.2100" << day(2100, 2, 28) << false;
        QTest::newRow("all low") << "00.13.1800" << day(1901, 12, 1) << false;
        QTest::newRow("year too high") << "01.01.3000" << day(2999, 1, 1) << false;
        QTest::newRow("empty mask") << "  .  .    " << 0.0 << false;
        QTest::newRow("half typed day") << "1 .03.2005" << 0.0 << false;
        QTest::newRow("leading blank") << " 1.03.2005" << day(2005, 3, 1) << true;
        QTest::newRow("letters") << "ab.03.2005" << 0.0 << false;
    }
    void dateEditText() {
        QFETCH(QString, text);
        QFETCH(double, date);
        QFETCH(bool, valid);
        QCOMPARE(DateEditTextToDate(text), date);
        QCOMPARE(IsValidDateEditText(text), valid);
    }

    // The error message quotes the piece that failed to parse. The date is formatted without its
    // time, and 0.5, a time on the zero date, formats as an empty string.
    void datePieceErrorNamesThePiece() {
        try {
            DecodeDateEditPiece(QStringLiteral("x1"));
            QFAIL("no error");
        } catch (const EQDDecodeStrError &e) {
            QCOMPARE(e.message(), QStringLiteral("String 'x1' contain not a number"));
        }
        QCOMPARE(DateToDateEditText(day(2005, 3, 5) + 0.5), QStringLiteral("05.03.2005"));
        QCOMPARE(DateToDateEditText(0.5), QString());
    }
};

QTEST_GUILESS_MAIN(TestDatePeriod)
#include "tst_dateperiod.moc"
