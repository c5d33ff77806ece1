#include "UqdXmlPath.h"

namespace {
bool isNameStart(QChar c) {
    const ushort u = c.unicode();
    return u == '-' || (u >= 'A' && u <= 'Z') || u == '_' || (u >= 'a' && u <= 'z') || u == '{' || u == '}' ||
           (u >= 0x0410 && u <= 0x044F);   // the Cyrillic letters of Windows-1251
}
bool isNameChar(QChar c) { return isNameStart(c) || (c.unicode() >= '0' && c.unicode() <= '9'); }

class PathWalker {
public:
    PathWalker(const QString &path) : m_path(path) {}

    TqdNode *Run(TqdNode *root) {
        if (m_path.isEmpty()) Fail();
        TqdNode *cur = root;
        for (;;) {
            const QString name = ReadName();
            if (AtEnd()) {
                TqdNode *n = cur->ChildByName(name);
                return n->Exists() ? n : nullptr;
            }
            if (Peek() == u'/') {
                ++m_pos;
                if (AtEnd()) Fail();
                cur = cur->ChildByName(name);
                if (!cur->Exists()) return nullptr;
                continue;
            }
            if (Peek() != u'[') Fail();
            ++m_pos;
            SkipBlanks();
            if (!AtEnd() && Peek().isDigit()) {
                const qsizetype start = m_pos;
                while (!AtEnd() && Peek().unicode() >= '0' && Peek().unicode() <= '9') ++m_pos;
                bool ok = false;
                const qint64 index = QStringView(m_path).mid(start, m_pos - start).toLongLong(&ok);
                SkipBlanks();
                Close();
                TqdNode *holder = cur->ChildByName(name);
                if (!holder->Exists() || !ok || index >= holder->ChildCount()) return nullptr;
                cur = holder->Child(static_cast<int>(index));
            } else {
                const QString key = ReadName();
                SkipBlanks();
                if (AtEnd() || Peek() != u'=') Fail();
                ++m_pos;
                SkipBlanks();
                if (AtEnd() || Peek() != u'\'') Fail();
                ++m_pos;
                const qsizetype close = m_path.indexOf(u'\'', m_pos);
                if (close < 0) Fail();
                const QString value = m_path.mid(m_pos, close - m_pos);
                m_pos = close + 1;
                SkipBlanks();
                Close();
                TqdNode *match = nullptr;
                for (int i = 0; i < cur->ChildCount(); ++i) {
                    TqdNode *c = cur->Child(i);
                    if (c->Name() == name && c->ChildByName(key)->Data == value) {
                        match = c;
                        break;
                    }
                }
                if (!match) return nullptr;
                cur = match;
            }
            if (AtEnd()) return cur;
            if (Peek() != u'/') Fail();
            ++m_pos;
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
    void Close() {
        if (AtEnd() || Peek() != u']') Fail();
        ++m_pos;
    }
    QString ReadName() {
        if (AtEnd() || !isNameStart(Peek())) Fail();
        const qsizetype start = m_pos;
        while (!AtEnd() && isNameChar(Peek())) ++m_pos;
        return m_path.mid(start, m_pos - start);
    }

    const QString &m_path;
    qsizetype m_pos = 0;
};
} // namespace

TqdNode *FindNode(TqdNode *root, const QString &path) { return PathWalker(path).Run(root); }

QString GetNodeText(TqdNode *root, const QString &path) {
    TqdNode *n = FindNode(root, path);
    return n ? n->Data : QString();
}
