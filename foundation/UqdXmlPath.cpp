/*
 * Resolves a slash-separated path against a node tree. PathParser first turns the whole text into
 * a list of Steps and throws EqdXmlError on any syntax error. FindNode then applies each Step to
 * the current node in turn. A step is a plain child name, an indexed child of a named holder, or
 * the first child of a given name whose key child holds a given text. Any step that finds nothing
 * ends the walk with nullptr.
 */
#include "UqdXmlPath.h"

#include <QVector>

namespace {
// A name must start with an ASCII letter, '-', '_', '{', '}' or a letter in the Cyrillic range
// shown; digits may only follow, so "2a" fails.
bool isNameStart(QChar c) {
    const ushort u = c.unicode();
    return u == '-' || (u >= 'A' && u <= 'Z') || u == '_' || (u >= 'a' && u <= 'z') || u == '{' || u == '}' ||
           (u >= 0x0410 && u <= 0x044F);   // the Cyrillic letters of Windows-1251
}
bool isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }
bool isNameChar(QChar c) { return isNameStart(c) || isDigit(c); }

struct Step {
    enum Kind { Leaf, Move, Index, Filter } kind;
    QString name;
    qint64 index = 0;
    QString key, value;
};

// The whole path is checked before anything is looked up.
class PathParser {
public:
    explicit PathParser(const QString &path) : m_path(path) {}

    QVector<Step> Parse() {
        QVector<Step> steps;
        if (m_path.isEmpty()) Fail();
        for (;;) {
            Step s{Step::Leaf, ReadName(), 0, QString(), QString()};
            if (AtEnd()) {
                steps.append(s);
                return steps;
            }
            if (Peek() == u'/') {
                s.kind = Step::Move;
            } else if (Peek() == u'[') {
                ++m_pos;
                SkipBlanks();
                if (!AtEnd() && isDigit(Peek())) {
                    const qsizetype start = m_pos;
                    while (!AtEnd() && isDigit(Peek())) ++m_pos;
                    bool ok = false;
                    s.index = QStringView(m_path).mid(start, m_pos - start).toLongLong(&ok);
                    // Only digits are read, so the index is never negative; a number too long for
                    // qint64 becomes INT64_MAX, which FindNode's range check then rejects.
                    if (!ok) s.index = INT64_MAX;
                    s.kind = Step::Index;
                } else {
                    s.key = ReadName();
                    SkipBlanks();
                    Expect(u'=');
                    SkipBlanks();
                    Expect(u'\'');
                    // The value runs to the next quote and has no escape, so it can't contain a
                    // quote; blanks inside the quotes are kept.
                    const qsizetype close = m_path.indexOf(u'\'', m_pos);
                    if (close < 0) Fail();
                    s.value = m_path.mid(m_pos, close - m_pos);
                    m_pos = close + 1;
                    s.kind = Step::Filter;
                }
                SkipBlanks();
                Expect(u']');
                steps.append(s);
                if (AtEnd()) return steps;
                if (Peek() != u'/') Fail();
            } else {
                Fail();
            }
            if (s.kind == Step::Move) steps.append(s);
            ++m_pos;   // the '/'
            // A path ending in '/' fails here, and "a//b" fails in the next ReadName, which needs
            // a name start.
            if (AtEnd()) Fail();
        }
    }

private:
    [[noreturn]] void Fail() const { throw EqdXmlError(QStringLiteral("Path \"%1\" invalid").arg(m_path)); }
    bool AtEnd() const { return m_pos >= m_path.size(); }
    QChar Peek() const { return m_path[m_pos]; }
    void SkipBlanks() {
        while (!AtEnd() && Peek() == u' ') ++m_pos;
    }
    void Expect(QChar c) {
        if (AtEnd() || Peek() != c) Fail();
        ++m_pos;
    }
    QString ReadName() {
        if (AtEnd() || !isNameStart(Peek())) Fail();
        const qsizetype start = m_pos;
        while (!AtEnd() && isNameChar(Peek())) ++m_pos;
        return m_path.mid(start, m_pos - start);
    }

    // Refers to the caller's string, so the parser must not outlive the path it was given.
    const QString &m_path;
    qsizetype m_pos = 0;
};
} // namespace

TqdNode *FindNode(TqdNode *root, const QString &path) {
    TqdNode *cur = root;
    for (const Step &s : PathParser(path).Parse()) {
        switch (s.kind) {
        case Step::Leaf:
        case Step::Move:
            // Leaf and Move are walked the same way; ChildByName's result is tested with Exists,
            // not for null.
            cur = cur->ChildByName(s.name);
            if (!cur->Exists()) return nullptr;
            break;
        case Step::Index: {
            // Index looks inside the named holder: for "Items[2]", cur becomes the third child of
            // cur's Items child, or the walk stops with nullptr when Items has two children or
            // fewer.
            TqdNode *holder = cur->ChildByName(s.name);
            if (!holder->Exists() || s.index >= holder->ChildCount()) return nullptr;
            cur = holder->Child(static_cast<int>(s.index));
            break;
        }
        case Step::Filter: {
            TqdNode *match = nullptr;
            // Unlike Index, a filter picks among cur's own children: "Row[id='7']" takes the first
            // child named Row whose id child has Data exactly "7".
            for (int i = 0; i < cur->ChildCount() && !match; ++i) {
                TqdNode *c = cur->Child(i);
                if (c->Name() == s.name && c->ChildByName(s.key)->Data == s.value) match = c;
            }
            if (!match) return nullptr;
            cur = match;
            break;
        }
        }
    }
    return cur;
}

QString GetNodeText(TqdNode *root, const QString &path) {
    TqdNode *n = FindNode(root, path);
    // A missing node and a node with empty text both give an empty string.
    return n ? n->Data : QString();
}
