#include "UqdXmlDom.h"

#include "Cp1251.h"
#include "UqdClasses.h"

#include <algorithm>

namespace {
QString escapeText(const QString &text) {
    QString out;
    out.reserve(text.size());
    static const char hex[] = "0123456789ABCDEF";
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (u < 32 || u == '&' || u == '<' || u == '>') {
            out += QLatin1String("&#x");
            out += QChar(hex[u >> 4]);
            out += QChar(hex[u & 15]);
            out += u';';
        } else {
            out += c;
        }
    }
    return out;
}

int hexValue(QChar c) {
    const ushort u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}

QString unescapeText(const QString &data) {
    if (!data.contains(u'&')) return data;
    QString out;
    out.reserve(data.size());
    const qsizetype n = data.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (data[i] != u'&') {
            out += data[i];
            continue;
        }
        const qsizetype semi = data.indexOf(u';', i + 1);
        if (semi < 0) {   // never written by us: keep the rest as it stands
            out += QStringView(data).mid(i);
            break;
        }
        int value = 0;
        for (qsizetype k = i + 3; k < semi; ++k) {
            const int h = hexValue(data[k]);
            value = value * 16 + (h < 0 ? 0 : h);
        }
        out += Cp1251::decodeChar(static_cast<unsigned char>(value & 0xFF));
        i = semi;
    }
    return out;
}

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
    if (!ok || t.front() == u'-' || t.front() == u'+') return false;
    const qint64 signedV = neg ? -v : v;
    if (base == 10 && (signedV < INT32_MIN || signedV > INT32_MAX)) return false;
    if (base == 16 && v > 0xFFFFFFFFLL) return false;
    out = static_cast<int>(static_cast<qint32>(signedV));
    return true;
}

bool lessIndexed(const TqdNode *a, const TqdNode *b) { return CompareNames(a->Name(), b->Name()) < 0; }
} // namespace

TqdNode *EmptyNode() {
    static TqdEmptyNode empty;
    return &empty;
}

TqdNode::TqdNode(TqdNode *owner, const QString &name, int position) : m_owner(owner), m_name(name) {
    if (!owner) return;
    if (!owner->Exists()) {
        m_owner = nullptr;
        throw EqdXmlError(QStringLiteral("adding child to not exists node"));
    }
    if (position < 0 || position >= owner->m_children.size())
        owner->m_children.append(this);
    else
        owner->m_children.insert(position, this);
    owner->IndexInsert(this);
}

TqdNode::~TqdNode() {
    Clear();
    if (m_owner && !m_owner->m_clearing) {
        m_owner->m_children.removeOne(this);
        m_owner->IndexRemove(this);
    }
}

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
    auto it = std::lower_bound(m_index.begin(), m_index.end(), child, lessIndexed);
    m_index.insert(it, child);
}

void TqdNode::IndexRemove(TqdNode *child) {
    if (m_indexDirty) return;
    m_index.removeOne(child);
}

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
    return n->Exists() ? n : AddChild(name);
}

TqdNode *TqdNode::ChildByName(const QString &name) {
    if (m_children.isEmpty()) return EmptyNode();
    const int at = IndexFind(name);
    return at < 0 ? EmptyNode() : m_index[at];
}

TqdNode *TqdNode::Child(int index) const {
    if (index < 0 || index >= m_children.size()) throw PlatformErrors::listIndex(index);
    return m_children[index];
}

int TqdNode::IndexInParent() const { return m_owner ? static_cast<int>(m_owner->m_children.indexOf(const_cast<TqdNode *>(this))) : -1; }

void TqdNode::Rename(const QString &name) {
    if (name == m_name) return;
    if (m_owner) m_owner->IndexRemove(this);
    m_name = name;
    if (m_owner) m_owner->IndexInsert(this);
}

void TqdNode::Assign(TqdNode *source) {
    Clear();
    Data = source->Data;
    Rename(source->Name());
    for (TqdNode *c : source->m_children) AddChild(c->Name())->Assign(c);
}

void TqdNode::Clear() {
    if (m_children.isEmpty()) return;
    m_clearing = true;
    for (qsizetype i = m_children.size() - 1; i >= 0; --i) delete m_children[i];
    m_clearing = false;
    m_children.clear();
    m_index.clear();
    m_indexDirty = false;
}

QString TqdContent::AsString(const QString &def) const {
    if (!m_node->Exists()) return def;
    return unescapeText(m_node->Data);
}

int TqdContent::AsInteger(int def) const {
    if (!m_node->Exists()) return def;
    int v = 0;
    return parseDelphiInt(m_node->Data, v) ? v : def;
}

bool TqdContent::AsBoolean(bool def) const {
    if (!m_node->Exists() || m_node->Data.isEmpty()) return def;
    return m_node->Data.front() == u'1';
}

namespace {
void checkExists(TqdNode *n) {
    if (!n->Exists()) throw EqdXmlError(QStringLiteral("setting value for not exists node"));
}
} // namespace

void TqdContent::SetString(const QString &value) {
    checkExists(m_node);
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
