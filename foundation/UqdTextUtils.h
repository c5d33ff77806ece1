#pragma once
#include "Exceptions.h"

#include <QList>
#include <QString>
#include <QStringList>

VR_DECLARE_EXCEPTION(EqdBraceError, Exception);

// A literal piece of text and the placeholder that follows it (empty: none).
struct TqdBracePair {
    QString Text;
    QString Brace;
    bool operator==(const TqdBracePair &) const = default;
};
using TqdBracePairArray = QList<TqdBracePair>;
using TqdExStringArray = QStringList;

// Cuts "Dear [People.fName]!" into ("Dear ", "People.fName"), ("!", "").
// An unclosed '[' raises EqdBraceError.
TqdBracePairArray ParseBraces(const QString &text);

// Maximal runs of Latin and Cyrillic letters, at least minLength long.
TqdExStringArray SplitWords(const QString &text, int minLength);

// 32 equal, 16 one starts the other, 8 one contains the other (case-insensitive
// for the last two), else 0.
int WordSimilarity(const QString &a, const QString &b);
int WordsSimilarity(const TqdExStringArray &words, const QString &word);
int TextSimilarity(const TqdExStringArray &words, const QString &text, int minLength);

// TextSimilarity of one list of words against many texts: the list is put in
// upper case once, here, not for every text.
class TextLikeness {
public:
    explicit TextLikeness(const TqdExStringArray &words);
    int Of(const QString &text, int minLength) const;

private:
    TqdExStringArray m_words, m_upper;
};

// The value of one hexadecimal digit of either case, -1 for any other
// character. Every "#HH"-style escape of our formats reads its digits here.
int HexDigitValue(char16_t c);
