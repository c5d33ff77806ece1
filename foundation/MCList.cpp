/*
 * Keeps a key-to-caption list twice: a hash from key to pair, which owns the pairs, and a list of
 * the same pairs kept in caption order by binary search. Every change goes through Notify, which
 * calls OnChange at once or, between BeginUpdate and the matching EndUpdate, only once at the
 * outermost end.
 */
#include "MCList.h"

#include "Exceptions.h"

#include <QCollator>
#include <QLocale>

namespace {
const QCollator &captionCollator() {
    static const QCollator c = [] {
        QCollator col(QLocale(QLocale::Russian, QLocale::Russia));
        col.setCaseSensitivity(Qt::CaseInsensitive);
        return col;
    }();
    return c;
}
} // namespace

int TqdMCList::CompareCaptions(const QString &a, const QString &b) {
    const int r = captionCollator().compare(a, b);
    // Texts the collator holds equal still keep one stable order.
    return r != 0 ? r : QString::compare(a, b, Qt::CaseInsensitive);
}

TqdMCList::TqdMCList() : m_index(TjrqHash::OwnsObjects, 75, 256) {}

TqdMCList::~TqdMCList() {
    OnChange = nullptr;
    // The list is emptied before the index frees the pairs it owns, so it never holds freed
    // pointers.
    m_list.clear();
    m_index.Clear();
}

qsizetype TqdMCList::FirstIndexOf(const QString &caption) const {
    qsizetype lo = 0, hi = m_list.size();
    // Lower bound: captions [a, b, b, c] searched for b give 1, the place before the first equal
    // caption.
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (CompareCaptions(m_list[mid]->Caption, caption) < 0) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

void TqdMCList::InsertSorted(TqdMCPair *pair) { m_list.insert(FirstIndexOf(pair->Caption), pair); }

void TqdMCList::SetItem(const QString &key, const QString &caption) {
    if (auto *pair = static_cast<TqdMCPair *>(m_index.Get(key))) {
        // Taken out and put back because the new caption may belong elsewhere in the order.
        m_list.removeOne(pair);
        pair->Caption = caption;
        InsertSorted(pair);
    } else {
        auto *p = new TqdMCPair(caption, key);
        InsertSorted(p);
        m_index.Add(key, p);
    }
    Notify();
}

void TqdMCList::Remove(const QString &key) {
    auto *pair = static_cast<TqdMCPair *>(m_index.Get(key));
    if (!pair) throw Exception(QStringLiteral("key not found"));
    // The pair's own pointer is looked for only within the run of captions equal to its caption;
    // finding none means list and index disagree.
    qsizetype i = FirstIndexOf(pair->Caption);
    if (i >= m_list.size() || CompareCaptions(m_list[i]->Caption, pair->Caption) != 0)
        throw Exception(QStringLiteral("vals unsinchronised (A)"));
    for (; i < m_list.size() && CompareCaptions(m_list[i]->Caption, pair->Caption) == 0; ++i) {
        if (m_list[i] == pair) {
            m_list.removeAt(i);
            // Dropped from the list first, as removing it from the index frees the pair.
            m_index.Remove(key);
            Notify();
            return;
        }
    }
    throw Exception(QStringLiteral("vals unsinchronised (B)"));
}

bool TqdMCList::Exists(const QString &key) const { return m_index.Exists(key); }

TqdMCPair *TqdMCList::Items(int index) const {
    if (index < 0 || index >= m_list.size()) throw PlatformErrors::listIndex(index);
    return m_list[index];
}

void TqdMCList::Clear() {
    m_list.clear();
    m_index.Clear();
    Notify();
}

void TqdMCList::Assign(const TqdMCList &other) {
    // Without this, Clear would empty the source before it is copied.
    if (&other == this) return;
    BeginUpdate();
    try {
        Clear();
        for (const TqdMCPair *p : other.m_list) SetItem(p->Key, p->Caption);
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TqdMCList::BeginUpdate() {
    if (m_updateDepth == 0) m_changed = false;
    ++m_updateDepth;
}

void TqdMCList::EndUpdate() {
    if (m_updateDepth == 0) throw Exception(QStringLiteral("invalid EndUpdate call"));
    if (--m_updateDepth == 0) {
        const bool changed = m_changed;
        m_changed = false;
        if (changed) Notify();
    }
}

void TqdMCList::Notify() {
    if (m_updateDepth > 0) {
        m_changed = true;
        return;
    }
    if (OnChange) OnChange(this);
}

QString TqdMCList::GetKeysText() const {
    QString s;
    s.reserve(m_list.size() * 13);
    for (const TqdMCPair *p : m_list) {
        s += p->Key;
        s += QLatin1Char('|');
    }
    return s;
}

void TqdMCList::LoadKeysText(const QString &text, const std::function<QString(const QString &)> &lookup) {
    BeginUpdate();
    try {
        Clear();
        // Each key takes 12 characters plus the separator that GetKeysText writes: 26 characters
        // give keys at 0 and 13; a trailing partial piece is ignored.
        const qsizetype n = text.size() / 13;
        for (qsizetype i = 0; i < n; ++i) {
            const QString key = text.mid(i * 13, 12);
            SetItem(key, lookup ? lookup(key) : QString());
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
}
