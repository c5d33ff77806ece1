/*
 * Checks the mailer's Cyrillic code-page converter against iconv. kCharsets names dconv's tables
 * in their index order, and each table must give that page's byte for the letters in letter()'s
 * order. A code from 1 to 20 picks a source and a target table; ConvertCodePage must map the 64
 * basic letters from one page to the other and copy every other byte, Ё and ё included, unchanged.
 * iconvByte caches lookups because many rows repeat the same ones.
 */
#include "dconv.h"

#include <QHash>
#include <QtTest>

#include <iconv.h>

using namespace mailer;

namespace {
const char *const kCharsets[dconv::kTableCount] = {"CP866", "ISO-8859-5", "KOI8-R", "MACCYRILLIC", "CP1251"};

// The byte of one character in a code page, by iconv; -1 when it has none.
int iconvByteUncached(const char *charset, char32_t ch) {
    // The character goes in as four little-endian bytes; the top byte is zero for every letter
    // used here.
    iconv_t cd = iconv_open(charset, "UTF-32LE");
    if (cd == iconv_t(-1)) return -1;
    char in[4] = {char(ch & 0xFF), char((ch >> 8) & 0xFF), char((ch >> 16) & 0xFF), 0};
    char out[8];
    char *pi = in, *po = out;
    size_t ni = 4, no = sizeof out;
    const size_t r = iconv(cd, &pi, &ni, &po, &no);
    iconv_close(cd);
    // Only a single output byte counts: no mapping or a longer sequence gives -1.
    if (r == size_t(-1) || po - out != 1) return -1;
    return static_cast<unsigned char>(out[0]);
}

int iconvByte(const char *charset, char32_t ch) {
    // Results, including -1, are kept per charset and character for the whole run.
    static QHash<QPair<QByteArray, char32_t>, int> cache;
    const auto key = qMakePair(QByteArray(charset), ch);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.insert(key, iconvByteUncached(charset, ch));
    return *it;
}

// А..Я, а..я: the converter's letter order.
char32_t letter(int p) { return p < 32 ? char32_t(0x410 + p) : char32_t(0x430 + p - 32); }
} // namespace

class TestCodePages : public QObject {
    Q_OBJECT
private slots:
    void tablesAgreeWithIconv() {
        for (int t = 0; t < dconv::kTableCount; ++t) {
            const unsigned char *table = dconv::LetterTable(t);
            for (int p = 0; p < dconv::kLetters; ++p)
                QVERIFY2(table[p] == iconvByte(kCharsets[t], letter(p)),
                         qPrintable(QStringLiteral("%1 letter %2").arg(QString::fromLatin1(kCharsets[t])).arg(p)));
        }
    }

    // With five tables each source has four targets, the source itself skipped: code 9 gives (9 -
    // 1) / 4 = 2 and remainder 0, the first of targets 0, 1, 3, 4, so 0; code 19 gives source 4
    // and the third of 0..3, so 2.
    void codesRunSourceMajor() {
        int from = -1, to = -1;
        QVERIFY(dconv::CodeTables(1, from, to));
        QCOMPARE(from, 0); QCOMPARE(to, 1);
        QVERIFY(dconv::CodeTables(9, from, to));
        QCOMPARE(from, 2); QCOMPARE(to, 0);
        QVERIFY(dconv::CodeTables(19, from, to));
        QCOMPARE(from, 4); QCOMPARE(to, 2);
        QVERIFY(dconv::CodeTables(20, from, to));
        QCOMPARE(from, 4); QCOMPARE(to, 3);
        QVERIFY(!dconv::CodeTables(0, from, to));
        QVERIFY(!dconv::CodeTables(21, from, to));
    }

    // Every code on the 66 Cyrillic letters of its source page and on a few
    // others: the 64 basic letters become the target page's, Ё and ё and
    // everything else stay as they are.
    void everyCodeOnEveryLetter_data() {
        QTest::addColumn<int>("code");
        for (int code = 1; code <= 20; ++code) QTest::newRow(qPrintable(QString::number(code))) << code;
    }
    void everyCodeOnEveryLetter() {
        QFETCH(int, code);
        int from = 0, to = 0;
        QVERIFY(dconv::CodeTables(code, from, to));
        QByteArray src, expected;
        for (int p = 0; p < 64; ++p) {
            src += char(iconvByte(kCharsets[from], letter(p)));
            expected += char(iconvByte(kCharsets[to], letter(p)));
        }
        // Both must exist in every source page and keep their source byte.
        for (char32_t yo : {char32_t(0x401), char32_t(0x451)}) {
            const int b = iconvByte(kCharsets[from], yo);
            QVERIFY(b >= 0);
            src += char(b);
            expected += char(b);
        }
        const QByteArray others("09 AZaz.,;!\t\r\n\x01\x7F", 18);
        src += others;
        expected += others;
        // Comparing hex shows the differing bytes in a failure message.
        QCOMPARE(ConvertCodePage(src, code).toHex(' '), expected.toHex(' '));
    }

    void windowsToKoi8OfPrivet() {
        const QByteArray w1251 = QByteArray::fromHex("CFF0E8E2E5F2");   // Привет
        // Code 19 converts table 4 (CP1251) to table 2 (KOI8-R).
        QCOMPARE(ConvertCodePage(w1251, 19).toHex().toUpper(), QByteArray("F0D2C9D7C5D4"));
    }

    void yoPassesUnchanged() {
        QCOMPARE(ConvertCodePage(QByteArray("\xA8\xB8", 2), 19), QByteArray("\xA8\xB8", 2));
    }

    void dosRoundTrip() {
        QByteArray dos;
        for (int p = 0; p < 64; ++p) dos += char(dconv::LetterTable(0)[p]);
        // Code 4 converts table 0 to table 4 and code 17 converts table 4 back to table 0, so the
        // letters must return unchanged.
        QCOMPARE(ConvertCodePage(ConvertCodePage(dos, 4), 17), dos);
    }

    void outsideCodesAndEmptyCopy() {
        const QByteArray text("\xC0\xE0 abc", 6);
        // Codes outside 1..20 return the text as it is; an empty input gives an empty result.
        QCOMPARE(ConvertCodePage(text, 0), text);
        QCOMPARE(ConvertCodePage(text, 21), text);
        QCOMPARE(ConvertCodePage(QByteArray(), 19), QByteArray());
    }

    void longTextConvertedInFull() {
        // All 70000 bytes, not just a leading part, must come out converted.
        const QByteArray text(70000, '\xC0');   // А
        const QByteArray out = ConvertCodePage(text, 19);
        QCOMPARE(out.size(), text.size());
        QCOMPARE(out.count('\xE1'), qsizetype(text.size()));
    }
};

QTEST_GUILESS_MAIN(TestCodePages)
#include "tst_CodePages.moc"
