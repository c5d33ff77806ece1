/*
 * Splits Windows-1251 text into words with a small state machine and gives access to the analysers
 * through integer handles. TAnalyser keeps the words it has found in sorted order, without
 * duplicates, across repeated Analyse calls. The pool maps handles to analysers, and every
 * exported call runs under two mutexes: the outer one guards the pool's creation and destruction,
 * the inner one guards its contents. NewAnalyser must come first; the other calls then report
 * status codes instead of throwing.
 */
#include "UprgAnalyser.h"

#include "Cp1251.h"

#include <QMutex>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// The words found so far, sorted, without duplicates.
class TAnalyser {
public:
    int Analyse(const QByteArray &text);
    int Count() const { return int(m_words.size()); }
    const QByteArray &Word(int index) const { return m_words[size_t(index)]; }

private:
    void add(const QByteArray &word) {
        // A binary search finds the insertion point, so each add keeps the vector sorted and skips
        // a word it already holds.
        const auto it = std::lower_bound(m_words.begin(), m_words.end(), word);
        if (it == m_words.end() || *it != word) m_words.insert(it, word);
    }
    std::vector<QByteArray> m_words;
};

enum CharClass { cDigit, cLatin, cCyrillic, cDash, cOther };

unsigned char fold(unsigned char c) {
    // In Windows-1251, bytes 224–255 are lowercase Cyrillic, and subtracting 32 gives their
    // uppercase forms.
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if (c >= 224) return c - 32;
    if (c == 168 || c == 184) return 197;   // Ё and ё → Е: "Пётр" is the word ПЕТР, as the bar sends it
    return c;
}

CharClass classOf(unsigned char c) {
    if (c >= '0' && c <= '9') return cDigit;
    if (c >= 'A' && c <= 'Z') return cLatin;
    if (c >= 192 && c <= 233) return cCyrillic;
    if (c == '-') return cDash;
    return cOther;
}

int TAnalyser::Analyse(const QByteArray &text) {
    int start = 0;
    char mark = '.';
    // Text that starts with "@!*" marks its words as word starts ('*') instead of whole words, and
    // the prefix itself is skipped.
    if (text.size() >= 3 && text.startsWith("@!*")) {
        start = 3;
        mark = '*';
    }
    QByteArray word;
    const auto end = [&] {
        // Words shorter than 3 are dropped, and longer ones are cut to 29 before the mark is
        // added.
        if (word.size() >= 3) add(word.left(29) + mark);
        word.clear();
    };
    // States: 0 between words, 1 digits, 2 a Latin run, 3 a Cyrillic run, 4 digits after a dash.
    // The dash itself is never stored, so "12-345" gives "12345.".
    int state = 0;
    // The extra pass past the end feeds a space, which flushes the last word.
    for (int i = start; i <= text.size(); ++i) {
        const unsigned char c = i < text.size() ? fold(static_cast<unsigned char>(text.at(i))) : ' ';
        const CharClass k = classOf(c);
        const auto addc = [&] { word.append(char(c)); };
        switch (state) {
        case 0:
            if (k == cDigit) { addc(); state = 1; }
            else if (k == cLatin) { addc(); state = 2; }
            else if (k == cCyrillic) { addc(); state = 3; }
            break;
        case 1:
        case 4:
            // A digit run continues into a Latin or Cyrillic word, so "12AB" is one word. After a
            // dash, a letter first flushes the digits.
            if (k == cDigit) { addc(); state = state == 4 ? 4 : 1; }
            else if (k == cLatin) { if (state == 4) end(); addc(); state = 2; }
            else if (k == cCyrillic) { if (state == 4) end(); addc(); state = 3; }
            else if (k == cDash) state = 4;
            else { end(); state = 0; }
            break;
        case 2:
            if (k == cDigit || k == cLatin) addc();
            else if (k == cCyrillic) { end(); addc(); state = 3; }
            else { end(); state = 0; }
            break;
        case 3:
            if (k == cDigit || k == cCyrillic) addc();
            else if (k == cLatin) { end(); addc(); state = 2; }
            else { end(); state = 0; }
            break;
        }
    }
    return Count();
}

// Handles map to analysers under keys of 8 hexadecimal digits, so the map's
// order is the order of creation.
struct TPool {
    QMutex lock;
    std::map<QByteArray, std::unique_ptr<TAnalyser>> items;
    int counter = 0;

    // Handle 26 becomes "0000001A". Zero-padding to a fixed width keeps key order equal to numeric
    // order.
    static QByteArray key(int handle) { return QByteArray::number(uint(handle), 16).toUpper().rightJustified(8, '0'); }
    TAnalyser *find(int handle) {
        const auto it = items.find(key(handle));
        return it == items.end() ? nullptr : it->second.get();
    }
};

QMutex g_poolGuard;           // guards the pool's own making and freeing
std::unique_ptr<TPool> g_pool;

// Runs f under the pool's lock; -1 without a pool, -2 when f fails.
template <class F>
int underLock(F f) {
    QMutexLocker guard(&g_poolGuard);
    // The outer guard stays held while f runs, so FreeAnalyserPool cannot destroy the pool
    // mid-call.
    if (!g_pool) return AnalyserNoPool;
    QMutexLocker locker(&g_pool->lock);
    try {
        return f(*g_pool);
    } catch (...) {
        return AnalyserFailed;
    }
}

}   // namespace

int NewAnalyser() {
    {
        QMutexLocker guard(&g_poolGuard);
        // The pool is created in a separate step, so underLock rechecks it and answers -1 if it
        // was freed in between.
        if (!g_pool) g_pool = std::make_unique<TPool>();
    }
    return underLock([](TPool &pool) {
        const int handle = pool.counter++;
        while (pool.items.size() >= size_t(AnalyserPoolSize)) pool.items.erase(pool.items.begin());
        pool.items.emplace(TPool::key(handle), std::make_unique<TAnalyser>());
        return handle;
    });
}

int FreeAnalyser(int handle) {
    // The erase count is 0 for an unknown handle, which gives -4.
    return underLock([handle](TPool &pool) { return pool.items.erase(TPool::key(handle)) ? 0 : AnalyserUnknown; });
}

int Analyse(int handle, const QByteArray &text1251) {
    return underLock([&](TPool &pool) {
        TAnalyser *a = pool.find(handle);
        return a ? a->Analyse(text1251) : AnalyserUnknown;
    });
}

int Analyse(int handle, const QString &text) { return Analyse(handle, Cp1251::encode(text)); }

QByteArray GetWord(int handle, int index) {
    QByteArray out;
    // A status code from underLock is dropped here, so any failure simply leaves the word empty.
    underLock([&](TPool &pool) {
        TAnalyser *a = pool.find(handle);
        if (a && index >= 0 && index < a->Count()) out = a->Word(index);
        return 0;
    });
    return out;
}

QString GetWordText(int handle, int index) { return Cp1251::decode(GetWord(handle, index)); }

void FreeAnalyserPool() {
    QMutexLocker guard(&g_poolGuard);
    g_pool.reset();
}
