/*
 * Pins the text form of Variant parameters and the conversion helpers around it. A parameter text
 * is a type letter (I, B, F, D or S), one character that is not read, then the value; floats and
 * dates are written right-aligned in sixteen columns with eight decimals, and null or empty
 * variants write nothing. Reading accepts a lowercase letter and more than one spelling of true,
 * and rejects malformed, non-finite and overflowing numbers with one message. The other tests
 * cover readers that fall back to a default, lenient number parsing, splitting, line-break
 * flattening and decoding of file text.
 */
#include "Exceptions.h"
#include "UqdUtils.h"
#include "UqdVarUtils.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

class TestUqdVarUtils : public QObject {
    Q_OBJECT
private slots:
    void paramToText_data();
    void paramToText();
    void textToParam_data();
    void textToParam();
    void badTexts_data();
    void badTexts();
    void readersFallBackToDefault();
    void lenientStrToFloat_data();
    void lenientStrToFloat();
    void splitText_data();
    void splitText();
    void lineBreaks();
    void files();
};

void TestUqdVarUtils::paramToText_data() {
    QTest::addColumn<Variant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("integer") << Variant(5) << "I:5";
    QTest::newRow("small") << Variant::fromSmallInt(-3) << "I:-3";
    QTest::newRow("true") << Variant(true) << "B:T";
    QTest::newRow("false") << Variant(false) << "B:F";
    // "2.50000000" is ten characters, so six leading spaces pad it to sixteen.
    QTest::newRow("double") << Variant(2.5) << "F:      2.50000000";
    // "45000.25000000" is fourteen characters, padded by two spaces to sixteen.
    QTest::newRow("date") << Variant::fromDate(45000.25) << "D:  45000.25000000";
    QTest::newRow("string") << Variant("абв") << "S:абв";
    // Null and default variants both write empty text; reading empty text gives null.
    QTest::newRow("null") << Variant::null() << "";
    QTest::newRow("empty") << Variant() << "";
}

void TestUqdVarUtils::paramToText() {
    QFETCH(Variant, value);
    QFETCH(QString, text);
    QCOMPARE(ParamToText(value), text);
    // This check does not depend on the row and runs once per row.
    QCOMPARE(FloatToParamText(1.5), QString("      1.50000000"));
}

void TestUqdVarUtils::textToParam_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<Variant>("value");
    QTest::newRow("float") << "F:      2.50000000" << Variant(2.5);
    QTest::newRow("b:y") << "b:y" << Variant(true);
    QTest::newRow("B:1") << "B:1" << Variant(true);
    // An empty value after B reads as false.
    QTest::newRow("B:") << "B:" << Variant(false);
    // "S:" gives an empty string, while a text of one character or none reads as null.
    QTest::newRow("S:") << "S:" << Variant(QString());
    QTest::newRow("S") << "S" << Variant::null();
    QTest::newRow("empty") << "" << Variant::null();
    QTest::newRow("I") << "I:42" << Variant(42);
    QTest::newRow("D") << "D:  45000.25000000" << Variant::fromDate(45000.25);
    // Only the first character picks the type; the second is skipped whatever it is.
    QTest::newRow("second char ignored") << "Sxtext" << Variant("text");
}

void TestUqdVarUtils::textToParam() {
    QFETCH(QString, text);
    QFETCH(Variant, value);
    const Variant v = TextToParam(text);
    QCOMPARE(v.type(), value.type());
    // The type check above keeps "S:" apart from null; nulls pass on isNull for both sides, not
    // through ==.
    QVERIFY(v == value || (v.isNull() && value.isNull()));
}

void TestUqdVarUtils::badTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("type") << "X:1" << "unknown param type";
    // The strict parser refuses a comma as the decimal sign, unlike LenientStrToFloat below.
    QTest::newRow("float") << "F:1,5" << "qdStrToFloat: Invalid floating point value";
    QTest::newRow("date") << "D:abc" << "qdStrToFloat: Invalid floating point value";
    // NaN, both infinities and a value beyond double range all raise the same message, for D as
    // well as F.
    QTest::newRow("nan") << "F:nan" << "qdStrToFloat: Invalid floating point value";
    QTest::newRow("inf") << "F:-inf" << "qdStrToFloat: Invalid floating point value";
    QTest::newRow("date from inf") << "D:inf" << "qdStrToFloat: Invalid floating point value";
    QTest::newRow("overflowing") << "F:1e999" << "qdStrToFloat: Invalid floating point value";
}

void TestUqdVarUtils::badTexts() {
    QFETCH(QString, text);
    QFETCH(QString, message);
    try {
        TextToParam(text);
        QFAIL("no error");
    } catch (const Exception &e) {
        QCOMPARE(e.message(), message);
    }
    // A bad integer raises EConvertError, a different type from the float errors above.
    QVERIFY_THROWS_EXCEPTION(EConvertError, TextToParam("I:x"));
    // A list variant has no parameter text and raises.
    QVERIFY_THROWS_EXCEPTION(EVariantError, ParamToText(Variant(QVector<Variant>{1, 2})));
    // The strict parser reads an empty string as zero instead of raising.
    QCOMPARE(qdStrToFloat(""), 0.0);
}

void TestUqdVarUtils::readersFallBackToDefault() {
    QCOMPARE(VarToStrDef(Variant::null(), "d"), QString("d"));
    // A string that parses converts; one that does not falls back, as "abc" to 7 shows.
    QCOMPARE(VarToIntDef(Variant("abc"), 7), 7);
    QCOMPARE(VarToIntDef(Variant("12"), 7), 12);
    QCOMPARE(VarAsIntDef(Variant(), -1), -1);
    QCOMPARE(VarToFloatDef(Variant("x"), 1.5), 1.5);
    QCOMPARE(VarToDateTimeDef(Variant::fromDate(3.5), 0), 3.5);
    QCOMPARE(VarAsStrDef(Variant(5), ""), QString("5"));
}

void TestUqdVarUtils::lenientStrToFloat_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    // Spaces and the trailing letters are dropped and the comma is the decimal sign: 1234.56.
    QTest::newRow("money") << "1 234,56 р." << 1234.56;
    // With a comma present, the dot is taken as a group separator: 1234.5.
    QTest::newRow("groups") << "1.234,5" << 1234.5;
    // A sign after the digits is not accepted, so the result is 0 rather than -12.
    QTest::newRow("sign behind") << "12-" << 0.0;
    QTest::newRow("negative") << "-3,5" << -3.5;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("letters") << "abc" << 0.0;
    // Surrounding blanks are ignored and a point also works as the decimal sign.
    QTest::newRow("point") << "  7.25 " << 7.25;
}

void TestUqdVarUtils::lenientStrToFloat() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(LenientStrToFloat(text), value);
}

void TestUqdVarUtils::splitText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pieces");
    QTest::newRow("empty piece") << "a..b" << QStringList{"a", "", "b"};
    QTest::newRow("empty text") << "" << QStringList{""};
    QTest::newRow("trailing") << "a." << QStringList{"a", ""};
}

void TestUqdVarUtils::splitText() {
    QFETCH(QString, text);
    QFETCH(QStringList, pieces);
    // The list starts with "old" to show SplitText clears it before filling, so empty text still
    // yields one empty piece.
    QStringList list{"old"};
    SplitText(list, text, u'.');
    QCOMPARE(list, pieces);
}

void TestUqdVarUtils::lineBreaks() {
    // Each break character becomes one space, so "\r\n" turns into two spaces: "a  b c".
    QCOMPARE(OneLineText("a\r\nb\nc"), QString("a  b c"));
    QByteArray raw("x\ry\n");
    // Works in place on the bytes, keeping the length: four bytes in, four out.
    ReplaceLineBreaks(raw.data());
    QCOMPARE(raw, QByteArray("x y "));
}

void TestUqdVarUtils::files() {
    QTemporaryDir dir;
    const QString name = dir.filePath("a.txt");
    {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\xcf\xf0\xe8\xe2\xe5\xf2");   // "Привет" in Windows-1251
    }
    // Six bytes decode to six characters, one per byte.
    QCOMPARE(LoadFileText(name), QStringLiteral("Привет"));
    QFile f(name);
    QVERIFY(f.open(QIODevice::ReadOnly));
    f.seek(2);
    // Reading starts at the current position, so after skipping two bytes the last four characters
    // come back.
    QCOMPARE(ReadStreamText(f), QStringLiteral("ивет"));
    f.close();
    // An existing file is cut to zero length.
    CreateEmptyFile(name);
    QCOMPARE(QFileInfo(name).size(), 0);
    // A missing file raises EFileError rather than giving empty text.
    QVERIFY_THROWS_EXCEPTION(EFileError, LoadFileText(dir.filePath("none.txt")));
}

QTEST_GUILESS_MAIN(TestUqdVarUtils)
#include "tst_UqdVarUtils.moc"
