/*
 * TqdVarList keeps its items in a vector sorted by CompareNames; Locate's binary search gives each
 * name-based method the matching position or the place to insert, so no name appears twice, while
 * index-based methods check the range first. TqdStringBuffer writes into a QString whose length is
 * its capacity, counts used characters separately and cuts the string down only when the text is
 * asked for.
 */
#include "UqdClasses.h"

#include "Exceptions.h"

int CompareNames(const QString &a, const QString &b) { return QString::compare(a, b, Qt::CaseInsensitive); }

TqdVarList::TqdVarList(const QVector<Variant> &namesAndValues) {
    if (namesAndValues.size() % 2 != 0) throw Exception(QStringLiteral("name without value (odd params)"));
    for (qsizetype i = 0; i < namesAndValues.size(); i += 2) {
        const QString name = namesAndValues[i].toString();
        bool found = false;
        const int at = Locate(name, found);
        // Names clash regardless of case, so "Id" and "ID" in one call raise.
        if (found) throw PlatformErrors::duplicateString();
        m_items.insert(at, Item{name, namesAndValues[i + 1]});
    }
}

int TqdVarList::Locate(const QString &name, bool &found) const {
    int lo = 0, hi = static_cast<int>(m_items.size()) - 1;
    found = false;
    // Even on a match hi moves left, so lo ends on the match: with a, c, e and name c it returns 1
    // with found set; name d returns 2, the place to insert.
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareNames(m_items[mid].name, name);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) found = true;
        }
    }
    return lo;
}

void TqdVarList::CheckIndex(int index) const {
    if (index < 0 || index >= m_items.size()) throw PlatformErrors::listIndex(index);
}

Variant TqdVarList::GetValue(const QString &name) const {
    bool found = false;
    const int at = Locate(name, found);
    // An unknown name and a stored null both read as null; Exists tells them apart.
    return found ? m_items[at].value : Variant::null();
}

void TqdVarList::SetValue(const QString &name, const Variant &value) {
    bool found = false;
    const int at = Locate(name, found);
    if (found)
        m_items[at].value = value;
    else
        m_items.insert(at, Item{name, value});
}

QString TqdVarList::Names(int index) const {
    CheckIndex(index);
    return m_items[index].name;
}

Variant TqdVarList::ValueAt(int index) const {
    CheckIndex(index);
    return m_items[index].value;
}

void TqdVarList::SetValueAt(int index, const Variant &value) {
    CheckIndex(index);
    m_items[index].value = value;
}

void TqdVarList::Delete(const QString &name) {
    bool found = false;
    const int at = Locate(name, found);
    if (found) m_items.remove(at);
}

void TqdVarList::DeleteAt(int index) {
    CheckIndex(index);
    m_items.remove(index);
}

bool TqdVarList::Exists(const QString &name) const {
    bool found = false;
    Locate(name, found);
    return found;
}

void TqdStringBuffer::Grow(qsizetype n) {
    // An empty buffer grows to 16 on its first character; needing 17 grows it to 25, half again
    // what is needed.
    if (n > m_text.size()) m_text.resize(n <= 15 ? 16 : n * 3 / 2);
}

void TqdStringBuffer::AppendChar(QChar c) {
    Grow(m_used + 1);
    m_text[m_used++] = c;
}

void TqdStringBuffer::AppendStr(const QString &text) {
    if (text.isEmpty()) return;
    Grow(m_used + text.size());
    std::copy(text.cbegin(), text.cend(), m_text.begin() + m_used);
    m_used += text.size();
}

QString TqdStringBuffer::GetText() {
    // Leaves capacity equal to the used length, so the next append grows again.
    m_text.truncate(m_used);
    return m_text;
}

void TqdStringBuffer::Clear() {
    m_text.clear();
    m_used = 0;
}

IqdStringBufferPtr NewStringBuffer() { return std::make_shared<TqdStringBuffer>(); }
