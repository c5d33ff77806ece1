#pragma once
#include "Exceptions.h"
#include "jrqHash.h"

#include <QList>
#include <QString>
#include <functional>

// One choice of a multiple-choice value: what the user sees and its key.
class TqdMCPair : public TObject {
public:
    TqdMCPair(const QString &caption, const QString &key) : Caption(caption), Key(key) {}
    QString Caption;
    QString Key;
};

// Key-to-caption list of a multiple-choice value. The hash owns the pairs;
// the caption-ordered list only points at them. Keys are compared exactly,
// captions ignoring case; equal captions under different keys are both kept.
class TqdMCList {
public:
    TqdMCList();
    ~TqdMCList();
    TqdMCList(const TqdMCList &) = delete;
    TqdMCList &operator=(const TqdMCList &) = delete;

    void SetItem(const QString &key, const QString &caption);
    void Remove(const QString &key);
    bool Exists(const QString &key) const;
    int Count() const { return static_cast<int>(m_list.size()); }
    TqdMCPair *Items(int index) const;      // caption order
    void Clear();
    void Assign(const TqdMCList &other);
    void BeginUpdate();
    void EndUpdate();
    QString GetKeysText() const;
    void LoadKeysText(const QString &text, const std::function<QString(const QString &)> &lookup);

    // Called with the list after every change (once per outermost update).
    std::function<void(TqdMCList *)> OnChange;

    // Captions are ordered as the user's sorted lists order them.
    static int CompareCaptions(const QString &a, const QString &b);

private:
    void Notify();
    qsizetype FirstIndexOf(const QString &caption) const;   // insertion place: before equal captions
    void InsertSorted(TqdMCPair *pair);

    TjrqStringHash m_index;
    QList<TqdMCPair *> m_list;
    int m_updateDepth = 0;
    bool m_changed = false;
};
