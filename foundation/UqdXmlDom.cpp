/*
 * Keeps an XML-like tree of named nodes whose text is stored escaped, and gives typed reads and
 * writes of that text. Each node owns its children through raw pointers in document order. It also
 * keeps a second vector, the name index, sorted for binary search. Inserts and renames keep the
 * index in step, while AppendBulk only marks it dirty, so EnsureIndex rebuilds it at the next
 * lookup. A lookup that finds nothing returns the shared empty node, whose Exists is false, so
 * chained lookups never meet null and TqdContent reads fall back to defaults. TqdContent's setters
 * escape with escapeText, and AsString undoes that with unescapeText.
 */
#include "UqdXmlDom.h"

#include "Cp1251.h"
#include "UqdClasses.h"
#include "UqdTextUtils.h"

#include <algorithm>

namespace {
// Writes "&#x", then upper-case hex left-padded with zeros to minDigits, then ';'. Code 10 with
// two digits gives "&#x0A;"; code 0x100 with four gives "&#x0100;".
void appendCharRef(QString &out, char32_t code, int minDigits) {
    out += QLatin1String("&#x");
    out += QString::number(uint(code), 16).toUpper().rightJustified(minDigits, u'0');
    out += u';';
}

// Controls and markup characters as two-digit references (Windows-1251 bytes);
// characters Windows-1251 cannot hold as references of at least four digits
// (code points), so the file stays Windows-1251 and loses nothing.
QString escapeText(const QString &text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        const ushort u = c.unicode();
        // Controls, '&', '<' and '>' are tested before encodability, so they become two-digit
        // references even though Windows-1251 holds them. Two digits are what decodeCharRef reads
        // back as a Windows-1251 byte; these are all below 128, so byte and code agree.
        if (u < 32 || u == '&' || u == '<' || u == '>') {
            appendCharRef(out, u, 2);
        } else if (Cp1251::canEncode(c)) {
            out += c;
        } else if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            appendCharRef(out, QChar::surrogateToUcs4(c, text[i + 1]), 4);
            ++i;
        } else {
            // A lone surrogate or other BMP unit Windows-1251 lacks gets at least four digits, so
            // it is never read back as a byte.
            appendCharRef(out, u, 4);
        }
    }
    return out;
}

// "&#x" + hex digits + ";": one or two digits are a Windows-1251 byte (as
// always written for controls and markup), more are a code point. Anything
// else, named entities included, is not ours and stays as it stands.
qsizetype decodeCharRef(QStringView data, qsizetype at, QString &out) {
    // Six hex digits reach the largest code point, 10FFFF. A seventh digit lands where ';' is
    // expected and rejects the reference.
    constexpr qsizetype maxDigits = 6;
    const qsizetype n = data.size();
    // Needs '&', '#', a lower-case 'x' and at least one more character.
    if (at + 3 >= n || data[at + 1] != u'#' || data[at + 2] != u'x') return 0;
    char32_t value = 0;
    qsizetype k = at + 3;
    for (; k < n && k - (at + 3) < maxDigits; ++k) {
        const int h = HexDigitValue(data[k].unicode());
        if (h < 0) break;
        value = value * 16 + char32_t(h);
    }
    const qsizetype digits = k - (at + 3);
    // Zero digits, or text that ends or goes on without ';' after the digits, means no reference.
    if (digits == 0 || k >= n || data[k] != u';') return 0;
    // Example: "&#x0A;" has two digits, so it is byte 0x0A decoded through Windows-1251;
    // "&#x00E9;" has four, so it is the code point U+00E9.
    if (digits <= 2)
        out += Cp1251::decodeChar(static_cast<unsigned char>(value));
    else if (value <= 0xFFFF)
        out += QChar(static_cast<char16_t>(value));
    else if (value <= 0x10FFFF)
        out += QString::fromUcs4(&value, 1);
    else
        return 0;
    // The returned length counts from '&' through ';'; 0 means nothing was decoded.
    return k + 1 - at;
}

QString unescapeText(const QString &data) {
    // Without '&' nothing can decode, so the input is returned as it is.
    if (!data.contains(u'&')) return data;
    QString out;
    out.reserve(data.size());
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (data[i] == u'&') {
            if (const qsizetype used = decodeCharRef(data, i, out)) {
                // Jumps to the ';', and the loop's ++i then moves past it.
                i += used - 1;
                continue;
            }
        }
        // An '&' that starts no reference is copied literally.
        out += data[i];
    }
    return out;
}

// Takes an optional sign, then decimal, or hex after '$' or "0x". Decimal must fit signed 32 bits.
// Hex takes up to FFFFFFFF and wraps, so "$FFFFFFFF" gives -1 and "-$80000000" gives INT32_MIN.
bool parseDelphiInt(const QString &s, int &out) {
    QStringView t(s);
    while (!t.isEmpty() && t.front().unicode() <= 32 && t.front().unicode() > 0) t = t.mid(1);
    bool neg = false;
    if (!t.isEmpty() && (t.front() == u'-' || t.front() == u'+')) {
        neg = t.front() == u'-';
        t = t.mid(1);
    }
    int base = 10;
    if (t.startsWith(u'$')) {
        base = 16;
        t = t.mid(1);
    } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        t = t.mid(2);
    }
    if (t.isEmpty()) return false;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok, base);
    // A second sign after the prefix, as in "-+5" or "$-1", is refused even where toLongLong would
    // accept it.
    if (!ok || t.front() == u'-' || t.front() == u'+') return false;
    const qint64 signedV = neg ? -v : v;
    if (base == 10 && (signedV < INT32_MIN || signedV > INT32_MAX)) return false;
    // Hex keeps the 32-bit wrap of "$FFFFFFFF" = -1, but a negated one must
    // still fit: "-$FFFFFFFF" is no number, not 1.
    if (base == 16 && (v > 0xFFFFFFFFLL || (neg && v > 0x80000000LL))) return false;
    // Hex values above INT32_MAX wrap through qint32.
    out = static_cast<int>(static_cast<qint32>(signedV));
    return true;
}

// Orders by CompareNames. Sorting, insertion and search must all use this one order, or
// lower_bound and IndexFind stop being valid.
bool lessIndexed(const TqdNode *a, const TqdNode *b) { return CompareNames(a->Name(), b->Name()) < 0; }
} // namespace

// One static node is shared by every failed lookup. It has no owner and is never deleted.
TqdNode *EmptyNode() {
    static TqdEmptyNode empty;
    return &empty;
}

TqdNode::TqdNode(TqdNode *owner, const QString &name, int position) : m_owner(owner), m_name(name) {
    if (!owner) return;
    // Raises before the node is linked into the owner, so the empty node never gets children.
    if (!owner->Exists()) {
        m_owner = nullptr;
        throw EqdXmlError(QStringLiteral("adding child to not exists node"));
    }
    // A position out of range, the default -1 included, appends.
    if (position < 0 || position >= owner->m_children.size())
        owner->m_children.append(this);
    else
        owner->m_children.insert(position, this);
    // IndexInsert does nothing while the index is dirty; the rebuild will pick the child up.
    owner->IndexInsert(this);
}

// Children are deleted first. While the owner is clearing, the child skips unlinking, since Clear
// empties both vectors itself after its loop.
TqdNode::~TqdNode() {
    Clear();
    if (m_owner && !m_owner->m_clearing) {
        m_owner->m_children.removeOne(this);
        m_owner->IndexRemove(this);
    }
}

// Builds the child without an owner so the constructor does not index it, then links it by hand
// and marks the index dirty for EnsureIndex.
TqdNode *TqdNode::AppendBulk(const QString &name) {
    auto *child = new TqdNode(nullptr, name);
    child->m_owner = this;
    m_children.append(child);
    m_indexDirty = true;
    return child;
}

void TqdNode::EnsureIndex() {
    if (!m_indexDirty) return;
    // Stable sort keeps document order among equals; reverse each run so the
    // newest of equal names comes first.
    m_index = m_children;
    std::stable_sort(m_index.begin(), m_index.end(), lessIndexed);
    // Example: children a1, B, a2 named "a", "b", "a" sort stably to a1, a2, B. Reversing the run
    // of "a" gives a2, a1, B, so a lookup of "a" finds the last appended.
    for (qsizetype i = 0; i < m_index.size();) {
        qsizetype j = i + 1;
        while (j < m_index.size() && CompareNames(m_index[i]->Name(), m_index[j]->Name()) == 0) ++j;
        std::reverse(m_index.begin() + i, m_index.begin() + j);
        i = j;
    }
    m_indexDirty = false;
}

void TqdNode::IndexInsert(TqdNode *child) {
    if (m_indexDirty) return;
    // lower_bound places the child before every equal name, which keeps the newest first as the
    // rebuild does.
    auto it = std::lower_bound(m_index.begin(), m_index.end(), child, lessIndexed);
    m_index.insert(it, child);
}

void TqdNode::IndexRemove(TqdNode *child) {
    if (m_indexDirty) return;
    // removeOne finds the child by pointer, with a linear scan.
    m_index.removeOne(child);
}

// Binary search that keeps moving left on a match. It returns the first of the equal names, which
// is the newest, or -1 when none matches.
int TqdNode::IndexFind(const QString &name) {
    EnsureIndex();
    int lo = 0, hi = static_cast<int>(m_index.size()) - 1, found = -1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareNames(m_index[mid]->Name(), name);
        if (c < 0) {
            lo = mid + 1;
        } else {
            if (c == 0) found = mid;
            hi = mid - 1;
        }
    }
    return found;
}

TqdNode *TqdNode::AddChild(const QString &name) {
    if (!Exists()) throw EqdXmlError(QStringLiteral("adding child to not exists node"));
    return new TqdNode(this, name);
}

TqdNode *TqdNode::ForceChild(const QString &name) {
    TqdNode *n = ChildByName(name);
    // Creates the child only when no child of that name exists; with several, the newest is
    // returned.
    return n->Exists() ? n : AddChild(name);
}

TqdNode *TqdNode::ChildByName(const QString &name) {
    // A leaf returns at once without building an index.
    if (m_children.isEmpty()) return EmptyNode();
    const int at = IndexFind(name);
    return at < 0 ? EmptyNode() : m_index[at];
}

TqdNode *TqdNode::Child(int index) const {
    // Out of range raises rather than giving the empty node, unlike ChildByName.
    if (index < 0 || index >= m_children.size()) throw PlatformErrors::listIndex(index);
    return m_children[index];
}

// Linear search in the owner's children; -1 for a root.
int TqdNode::IndexInParent() const { return m_owner ? static_cast<int>(m_owner->m_children.indexOf(const_cast<TqdNode *>(this))) : -1; }

void TqdNode::Rename(const QString &name) {
    if (name == m_name) return;
    // Removing under the old name and reinserting under the new one keeps the sorted index in
    // order.
    if (m_owner) m_owner->IndexRemove(this);
    m_name = name;
    if (m_owner) m_owner->IndexInsert(this);
}

// Deep copy of Data, name and each child in order, through AddChild so the index stays in step.
// The source must not be this node or one of its descendants, because Clear deletes them first.
void TqdNode::Assign(TqdNode *source) {
    Clear();
    Data = source->Data;
    Rename(source->Name());
    for (TqdNode *c : source->m_children) AddChild(c->Name())->Assign(c);
}

void TqdNode::Clear() {
    if (m_children.isEmpty()) return;
    m_clearing = true;
    // Deletes from the last child back, and m_clearing tells each child's destructor not to unlink
    // itself.
    for (qsizetype i = m_children.size() - 1; i >= 0; --i) delete m_children[i];
    m_clearing = false;
    m_children.clear();
    m_index.clear();
    // An empty index over an empty child list is correct, so it is no longer dirty.
    m_indexDirty = false;
}

// The empty node gives def; an existing node with no text gives an empty string, not def.
QString TqdContent::AsString(const QString &def) const {
    if (!m_node->Exists()) return def;
    return unescapeText(m_node->Data);
}

int TqdContent::AsInteger(int def) const {
    if (!m_node->Exists()) return def;
    int v = 0;
    // Text parseDelphiInt refuses gives def.
    return parseDelphiInt(m_node->Data, v) ? v : def;
}

bool TqdContent::AsBoolean(bool def) const {
    if (!m_node->Exists() || m_node->Data.isEmpty()) return def;
    // Only a leading '1' is true, so "0", "true" or "T" read as false. Empty text gives def.
    return m_node->Data.front() == u'1';
}

namespace {
void checkExists(TqdNode *n) {
    // A write to the shared empty node raises instead of being lost there.
    if (!n->Exists()) throw EqdXmlError(QStringLiteral("setting value for not exists node"));
}
} // namespace

void TqdContent::SetString(const QString &value) {
    checkExists(m_node);
    // Stores the escaped form, which AsString unescapes and the writer puts out as it is.
    m_node->Data = escapeText(value);
}

void TqdContent::SetInteger(int value) {
    checkExists(m_node);
    m_node->Data = QString::number(value);
}

void TqdContent::SetBoolean(bool value) {
    checkExists(m_node);
    m_node->Data = value ? QStringLiteral("1") : QStringLiteral("0");
}
