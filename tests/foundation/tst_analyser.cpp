/*
 * Exercises a word analyser that is driven through integer handles taken from a shared pool.
 * NewAnalyser hands out a handle, each Analyse call adds the words of a text to it and returns how
 * many distinct words it now holds, GetWordText and GetWord read those words by index, and
 * FreeAnalyser releases the handle. The words come back upper-cased, sorted and finished with a
 * mark. The pool is emptied before every test, so handle numbers start again at 0. Handle numbers
 * keep growing and are not reused, and a full pool evicts its oldest handle.
 */
#include "Cp1251.h"
#include "UprgAnalyser.h"

#include <QThread>
#include <QtTest>
#include <atomic>

// The word analyser and its pool of handles.
class TestAnalyser : public QObject {
    Q_OBJECT

    static QStringList words(const QString &text) {
        // Runs the whole life of one handle, so each data row leaves no live handle behind.
        const int h = NewAnalyser();
        const int n = Analyse(h, text);
        QStringList out;
        for (int i = 0; i < n; ++i) out << GetWordText(h, i);
        FreeAnalyser(h);
        return out;
    }

private slots:
    // Called before every test function and every data row; without the reset the handles test
    // could not expect its first handle to be 0.
    void init() { FreeAnalyserPool(); }

    void tokenizer_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        // Two-character words are dropped, so the minimum kept length is three characters.
        QTest::newRow("short words dropped") << "ab cd" << QStringList();
        QTest::newRow("case folded, one copy") << "abc ABC" << QStringList{"ABC."};
        // The "@!*" mark switches a word to prefix mode, where it ends in '*' instead of '.'.
        QTest::newRow("prefix mode") << "@!*пример" << QStringList{"ПРИМЕР*"};
        QTest::newRow("prefix mark alone") << "@!*" << QStringList();
        // 35 letters are cut to 29 before the '.' is appended.
        QTest::newRow("cut to 29") << QString(35, u'ж') << QStringList{QString(29, u'Ж') + u'.'};
        // The switch from Cyrillic to Latin splits one token into two words, and sorting puts the
        // Latin one first.
        QTest::newRow("script change splits") << "ИвановPetrov" << QStringList{"PETROV.", "ИВАНОВ."};
        QTest::newRow("dashes inside numbers vanish") << "tel 12-34-56" << QStringList{"123456.", "TEL."};
        // Digits count toward the length: "3D" and "A3" have two characters and are dropped, while
        // "Т34" has three and is kept.
        QTest::newRow("digits join their word") << "3D A3 Т34" << QStringList{"Т34."};
        QTest::newRow("digits join longer words") << "3DS AB3 Т345" << QStringList{"3DS.", "AB3.", "Т345."};
        // Unlike "12-34-56", a dash between digits and letters does not join them, so "12" and
        // "ab" are both too short and only "АБВ" is left.
        QTest::newRow("dash after a number then letters") << "12-ab 12-абв" << QStringList{"АБВ."};
        QTest::newRow("dash ends a word") << "abc-def" << QStringList{"ABC.", "DEF."};
        QTest::newRow("capital Ё folds to Е") << "ЁЛКА" << QStringList{"ЕЛКА."};
        QTest::newRow("small ё folds to Е") << "ёлка" << QStringList{"ЕЛКА."};
        QTest::newRow("ё inside words") << "Королёв партнёр мушкетёры" << QStringList{"КОРОЛЕВ.", "МУШКЕТЕРЫ.", "ПАРТНЕР."};
        QTest::newRow("ё, Ё and е give one word") << "Пётр ПЁТР Петр" << QStringList{"ПЕТР."};
        QTest::newRow("sorted, not typed order") << "ПЁТР ИВАНОВ" << QStringList{"ИВАНОВ.", "ПЕТР."};
        QTest::newRow("last word finished") << "word" << QStringList{"WORD."};
        QTest::newRow("punctuation") << "one,two;три!" << QStringList{"ONE.", "TWO.", "ТРИ."};
    }
    void tokenizer() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        QCOMPARE(words(text), expected);
    }

    // The second Analyse returns 3, not 4, because "два" is already held. The sorted words are
    // ДВА, ОДИН and ТРИ, so index 2 is ТРИ. Indexes outside 0..2 give an empty result.
    void wordsAccumulateOverCalls() {
        const int h = NewAnalyser();
        QCOMPARE(Analyse(h, QStringLiteral("один два")), 2);
        QCOMPARE(Analyse(h, QStringLiteral("два три")), 3);
        QCOMPARE(GetWordText(h, 2), QStringLiteral("ТРИ."));
        QVERIFY(GetWord(h, 3).isEmpty());
        QVERIFY(GetWord(h, -1).isEmpty());
        QCOMPARE(FreeAnalyser(h), 0);
    }

    // An empty pool answers AnalyserNoPool. Filling it gives handles 0 through 99, so
    // AnalyserPoolSize is 100 here.
    void handles() {
        QCOMPARE(FreeAnalyser(0), AnalyserNoPool);
        QCOMPARE(Analyse(0, QStringLiteral("abc")), AnalyserNoPool);
        QVERIFY(GetWord(0, 0).isEmpty());
        QList<int> hs;
        for (int i = 0; i < AnalyserPoolSize; ++i) hs << NewAnalyser();
        QCOMPARE(hs.first(), 0);
        QCOMPARE(hs.last(), 99);
        QCOMPARE(Analyse(0, QStringLiteral("abc")), 1);
        // The 101st evicts the oldest handle.
        QCOMPARE(NewAnalyser(), 100);
        QCOMPARE(Analyse(0, QStringLiteral("abc")), AnalyserUnknown);
        QCOMPARE(FreeAnalyser(0), AnalyserUnknown);
        QVERIFY(GetWord(0, 0).isEmpty());
        // Handle 1 survives because only handle 0, the oldest, was evicted.
        QCOMPARE(Analyse(1, QStringLiteral("abc")), 1);
        QCOMPARE(FreeAnalyser(1), 0);
        // A second free of the same handle reports AnalyserUnknown instead of succeeding.
        QCOMPARE(FreeAnalyser(1), AnalyserUnknown);
        // A freed slot means the next one evicts nothing.
        QCOMPARE(NewAnalyser(), 101);
        // Handle 2 is still alive, which shows that handle 101 went into the slot freed by handle
        // 1.
        QCOMPARE(Analyse(2, QStringLiteral("abc")), 1);
    }

    // Two threads each create, use and free 2000 handles at the same time. A wrong word or a
    // failed call on either side bumps the atomic counter, so handles must never leak words across
    // threads.
    void twoThreadsShareThePool() {
        std::atomic<int> wrong{0};
        const auto work = [&wrong](const QString &text, const QString &word) {
            for (int i = 0; i < 2000; ++i) {
                const int h = NewAnalyser();
                if (h < 0 || Analyse(h, text) != 1 || GetWordText(h, 0) != word || FreeAnalyser(h) != 0) ++wrong;
            }
        };
        std::unique_ptr<QThread> a(QThread::create(work, QStringLiteral("альфа"), QStringLiteral("АЛЬФА.")));
        std::unique_ptr<QThread> b(QThread::create(work, QStringLiteral("beta"), QStringLiteral("BETA.")));
        a->start();
        b->start();
        // Each thread gets 60 seconds; a timeout fails the test instead of hanging it.
        QVERIFY(a->wait(60000) && b->wait(60000));
        QCOMPARE(wrong.load(), 0);
    }
};

QTEST_GUILESS_MAIN(TestAnalyser)
#include "tst_analyser.moc"
