/*
 * Cuts templates into literal text and bracketed placeholders, and scores how alike words are.
 * Each pair of words scores 32 when equal, 16 when one starts the other and 8 when one contains
 * the other; the last two checks ignore case. WordsSimilarity and TextSimilarity add these scores
 * over lists. TextLikeness upper-cases its list once, so one list can be scored against many
 * texts.
 */
#include "UqdTextUtils.h"

#include <QLocale>

TqdBracePairArray ParseBraces(const QString &text) {
    TqdBracePairArray result;
    QString literal, brace;
    bool inside = false;
    for (QChar c : text) {
        if (!inside) {
            // There is no nesting. A '[' inside a placeholder becomes part of its name, and a ']'
            // outside one stays literal text.
            if (c == u'[')
                inside = true;
            else
                literal += c;
        } else if (c == u']') {
            // Back-to-back placeholders give pairs with empty text: "[a][b]" yields ("","a"),
            // ("","b").
            result.append({literal, brace});
            literal.clear();
            brace.clear();
            inside = false;
        } else {
            brace += c;
        }
    }
    if (inside)
        throw EqdBraceError(QStringLiteral("неправильная последовательность скобок"));
    // Trailing text gets an empty placeholder, and an empty input gives an empty list.
    if (!literal.isEmpty())
        result.append({literal, QString()});
    return result;
}

namespace {
// The letters of Windows-1251 and ASCII: A-Z, a-z, Ё, ё and А to я.
bool IsWordLetter(QChar c) {
    // Digits, punctuation and any other letters end a word, so "abc1def" gives "abc" and "def".
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || u == u'Ё' || u == u'ё' ||
           (u >= u'А' && u <= u'я');
}
} // namespace

TqdExStringArray SplitWords(const QString &text, int minLength) {
    TqdExStringArray words;
    QString word;
    auto flush = [&] {
        // Empty runs are dropped even when minLength is 0. With minLength 3, "to be or not" gives
        // only "not".
        if (!word.isEmpty() && word.size() >= minLength)
            words.append(word);
        word.clear();
    };
    for (QChar c : text) {
        if (IsWordLetter(c))
            word += c;
        else
            flush();
    }
    flush();
    return words;
}

int WordSimilarity(const QString &a, const QString &b) {
    // The equality test is case-sensitive, so "Abc" against "ABC" scores 16 through the upper-case
    // prefix test.
    if (a == b)
        return 32;
    // Without this check, an empty word would be a prefix of everything and score 16.
    if (a.isEmpty() || b.isEmpty())
        return 0;
    // Upper-casing follows the default QLocale in force when the call runs.
    const QLocale locale;
    const QString ua = locale.toUpper(a);
    const QString ub = locale.toUpper(b);
    if (ua.startsWith(ub) || ub.startsWith(ua))
        return 16;
    if (ua.contains(ub) || ub.contains(ua))
        return 8;
    return 0;
}

int WordsSimilarity(const TqdExStringArray &words, const QString &word) {
    int sum = 0;
    for (const QString &w : words)
        sum += WordSimilarity(w, word);
    return sum;
}

int TextSimilarity(const TqdExStringArray &words, const QString &text, int minLength) {
    return words.isEmpty() ? 0 : TextLikeness(words).Of(text, minLength);
}

TextLikeness::TextLikeness(const TqdExStringArray &words) : m_words(words) {
    const QLocale locale;
    m_upper.reserve(words.size());
    for (const QString &w : words)
        m_upper.append(locale.toUpper(w));
}

// WordSimilarity for every pair, each word put in upper case once.
int TextLikeness::Of(const QString &text, int minLength) const {
    if (m_words.isEmpty())
        return 0;
    const TqdExStringArray textWords = SplitWords(text, minLength);
    if (textWords.isEmpty())
        return 0;
    const QLocale locale;
    QStringList upperText;
    upperText.reserve(textWords.size());
    for (const QString &t : textWords)
        upperText.append(locale.toUpper(t));
    int sum = 0;
    for (qsizetype i = 0; i < m_words.size(); ++i) {
        const QString &w = m_words[i], &uw = m_upper[i];
        if (w.isEmpty())
            continue;
        for (qsizetype j = 0; j < textWords.size(); ++j) {
            const QString &t = textWords[j], &ut = upperText[j];
            // These are the same scores as WordSimilarity. Words ["Иван"] against the text "иванов
            // иван": ИВАНОВ starts with ИВАН for 16, and "иван" differs only in case for another
            // 16, so the total is 32.
            if (t == w)
                sum += 32;
            else if (ut.startsWith(uw) || uw.startsWith(ut))
                sum += 16;
            else if (ut.contains(uw) || uw.contains(ut))
                sum += 8;
        }
    }
    return sum;
}

int HexDigitValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}
