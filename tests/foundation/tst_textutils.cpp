/*
 * Table-driven tests of the text helpers. ParseBraces splits a template into pairs of literal text
 * and the bracketed name that follows it. SplitWords breaks text into words of at least a given
 * length. WordSimilarity, WordsSimilarity and TextSimilarity score how well words match. The rows
 * fix the edge cases, among them unclosed brackets raising EqdBraceError, letters outside
 * Windows-1251 acting as separators, and the scores 32, 16, 8 and 0.
 */
#include "UqdTextUtils.h"

#include <QTest>

// Registering the pair array type lets it serve as a column type in the QTest data table.
Q_DECLARE_METATYPE(TqdBracePairArray)

class TestTextUtils : public QObject {
    Q_OBJECT
private slots:
    void parseBraces_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<TqdBracePairArray>("pairs");
        // Each pair holds the literal text and the name in the brackets after it; the text after
        // the last placeholder gets a pair with an empty name.
        QTest::newRow("placeholder inside text")
            << "Dear [People.fName]!" << TqdBracePairArray{{"Dear ", "People.fName"}, {"!", ""}};
        QTest::newRow("no brackets") << "просто текст" << TqdBracePairArray{{"просто текст", ""}};
        QTest::newRow("empty") << "" << TqdBracePairArray{};
        QTest::newRow("lone closing bracket is literal") << "a]b" << TqdBracePairArray{{"a]b", ""}};
        QTest::newRow("adjacent placeholders") << "[x][y]" << TqdBracePairArray{{"", "x"}, {"", "y"}};
        // Brackets do not nest: the first ']' ends the name, so the inner '[' becomes part of
        // "a[b".
        QTest::newRow("no nesting") << "[a[b]c" << TqdBracePairArray{{"", "a[b"}, {"c", ""}};
        // An empty placeholder after text yields one pair with an empty name and no extra pair,
        // while an empty string yields no pairs at all.
        QTest::newRow("empty placeholder") << "a[]" << TqdBracePairArray{{"a", ""}};
        QTest::newRow("cyrillic") << "Уважаемый [Имя], ждём." << TqdBracePairArray{{"Уважаемый ", "Имя"}, {", ждём.", ""}};
    }
    void parseBraces() {
        QFETCH(QString, text);
        QFETCH(TqdBracePairArray, pairs);
        QCOMPARE(ParseBraces(text), pairs);
    }

    void parseBracesRefusesUnclosed_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("a[b") << "a[b";
        QTest::newRow("[") << "[";
        QTest::newRow("after a pair") << "[x] and [y";
    }
    void parseBracesRefusesUnclosed() {
        QFETCH(QString, text);
        try {
            ParseBraces(text);
            QFAIL("no exception");
        } catch (const EqdBraceError &e) {
            // Every row must raise the same fixed message, wherever the bracket is left open.
            QCOMPARE(e.message(), QStringLiteral("неправильная последовательность скобок"));
        }
    }

    void splitWords_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("minLength");
        QTest::addColumn<QStringList>("words");
        // Quotes, the hyphen and the digit all separate words, and "2" never becomes a word.
        QTest::newRow("quotes and digits") << "ООО «Ромашка-2»" << 3 << QStringList{"ООО", "Ромашка"};
        QTest::newRow("short words dropped") << "ЗАО Рога и Копыта" << 4 << QStringList{"Рога", "Копыта"};
        QTest::newRow("yo and latin") << "Ёлки-палки, Trade_House" << 1
                                      << QStringList{"Ёлки", "палки", "Trade", "House"};
        // 'ß' is not a Windows-1251 letter, so it splits the word instead of joining it.
        QTest::newRow("non-1251 letters separate") << "Straße" << 1 << QStringList{"Stra", "e"};
        QTest::newRow("empty") << "" << 0 << QStringList{};
        // Blanks, punctuation and digits are all separators, so nothing is left.
        QTest::newRow("only separators") << " ,.-12 " << 0 << QStringList{};
    }
    void splitWords() {
        QFETCH(QString, text);
        QFETCH(int, minLength);
        QFETCH(QStringList, words);
        QCOMPARE(SplitWords(text, minLength), words);
    }

    void wordSimilarity_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("score");
        // The score is 32 for an exact match and 16 when one word equals the other ignoring case
        // or is its prefix in either direction. It is 8 when one lies inside the other, and 0
        // otherwise or when either word is empty.
        QTest::newRow("equal") << "Иван" << "Иван" << 32;
        QTest::newRow("equal but case") << "Иван" << "ИВАН" << 16;
        QTest::newRow("prefix") << "Иван" << "Иванов" << 16;
        QTest::newRow("prefix reversed") << "Иванов" << "иван" << 16;
        QTest::newRow("inside") << "ван" << "Иванов" << 8;
        QTest::newRow("inside reversed") << "Иванов" << "ВАН" << 8;
        QTest::newRow("unrelated") << "Петр" << "Иван" << 0;
        QTest::newRow("empty against word") << "" << "Иван" << 0;
        QTest::newRow("word against empty") << "Иван" << "" << 0;
        QTest::newRow("yo upper-cased") << "ёлка" << "ЁЛКА" << 16;
    }
    void wordSimilarity() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, score);
        QCOMPARE(WordSimilarity(a, b), score);
        // A text of the one word a scores against the list {b} the same.
        if (SplitWords(a, 1) == QStringList{a} && !b.isEmpty()) QCOMPARE(TextSimilarity({b}, a, 1), score);
    }

    void listAndTextSimilarity() {
        const TqdExStringArray words = SplitWords(QStringLiteral("ООО «Ромашка плюс»"), 4);
        QCOMPARE(words, (QStringList{"Ромашка", "плюс"}));
        QCOMPARE(WordsSimilarity(words, QStringLiteral("Ромашка")), 32);
        // "плюс" is a case-insensitive prefix of "ПЛЮСОВАЯ", giving 16, while "Ромашка" scores 0
        // against it.
        QCOMPARE(WordsSimilarity(words, QStringLiteral("ПЛЮСОВАЯ")), 16);
        // Every word of the list against every word of the text: 32 + 16 + 0.
        QCOMPARE(TextSimilarity(words, QStringLiteral("Ромашка, Плюсик и Ко"), 4), 48);
        QCOMPARE(TextSimilarity(words, QStringLiteral("Лютик"), 4), 0);
        // An empty word list scores 0 whatever the text.
        QCOMPARE(TextSimilarity({}, QStringLiteral("Ромашка"), 4), 0);
    }
};

QTEST_GUILESS_MAIN(TestTextUtils)
#include "tst_textutils.moc"
