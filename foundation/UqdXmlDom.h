#pragma once
#include "Exceptions.h"

#include <QString>
#include <QVector>

class TqdNode;

VR_DECLARE_EXCEPTION(EqdXmlError, Exception);
// A text over the size or element count its reader accepts.
VR_DECLARE_EXCEPTION(EqdXmlLimit, EqdXmlError);

// Typed access to one node's text; reads fall back to defaults, writes escape.
class TqdContent {
public:
    explicit TqdContent(TqdNode *node) : m_node(node) {}
    QString AsString(const QString &def = QString()) const;
    int AsInteger(int def = 0) const;
    bool AsBoolean(bool def = false) const;
    void SetString(const QString &value);
    void SetInteger(int value);
    void SetBoolean(bool value);

private:
    TqdNode *m_node;
};

// A named element of the tree. A missing child is never null: lookups give the
// shared empty node, which answers every question with a default.
class TqdNode {
public:
    // Appends to the owner when position < 0, else inserts at that place.
    explicit TqdNode(TqdNode *owner, const QString &name, int position = -1);
    TqdNode(const TqdNode &) = delete;
    TqdNode &operator=(const TqdNode &) = delete;
    virtual ~TqdNode();

    const QString &Name() const { return m_name; }
    QString Data;     // stored (escaped) form

    TqdNode *AddChild(const QString &name);
    TqdNode *ForceChild(const QString &name);
    TqdNode *ChildByName(const QString &name);
    TqdNode *Child(int index) const;
    int ChildCount() const { return static_cast<int>(m_children.size()); }
    TqdNode *Parent() const { return m_owner; }
    int IndexInParent() const;
    virtual bool Exists() const { return true; }
    TqdContent Content() { return TqdContent(this); }
    void Rename(const QString &name);
    void Assign(TqdNode *source);
    void Clear();

    // Appends without keeping the name index in step; the reader uses it and the
    // index is rebuilt at the next lookup.
    TqdNode *AppendBulk(const QString &name);

protected:
    struct EmptyTag {};
    explicit TqdNode(EmptyTag) {}

private:
    void IndexInsert(TqdNode *child);
    void IndexRemove(TqdNode *child);
    void EnsureIndex();
    int IndexFind(const QString &name);

    TqdNode *m_owner = nullptr;
    QString m_name;
    QVector<TqdNode *> m_children;
    // Sorted by name (case-insensitive); among equal names the newest comes first.
    QVector<TqdNode *> m_index;
    bool m_indexDirty = false;
    bool m_clearing = false;
};

class TqdEmptyNode final : public TqdNode {
public:
    bool Exists() const override { return false; }

private:
    friend TqdNode *EmptyNode();
    TqdEmptyNode() : TqdNode(EmptyTag{}) {}
};

TqdNode *EmptyNode();
