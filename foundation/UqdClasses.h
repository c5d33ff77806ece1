/*
 * Two small interfaces, each held through a shared_ptr alias and implemented once: a list of
 * Variant values keyed by unique names and a growing text buffer, along with the name order they
 * share.
 */
#pragma once
#include "Variant.h"

#include <QString>
#include <QVector>
#include <initializer_list>
#include <memory>

// Named Variant parameters, kept sorted by name (case-insensitive, unique).
class IqdVarList {
public:
    virtual ~IqdVarList() = default;
    virtual Variant GetValue(const QString &name) const = 0;
    virtual void SetValue(const QString &name, const Variant &value) = 0;
    virtual int Count() const = 0;
    virtual QString Names(int index) const = 0;
    virtual Variant ValueAt(int index) const = 0;
    virtual void SetValueAt(int index, const Variant &value) = 0;
    virtual void Clear() = 0;
    virtual void Delete(const QString &name) = 0;
    virtual void DeleteAt(int index) = 0;
    virtual bool Exists(const QString &name) const = 0;
};
using IqdVarListPtr = std::shared_ptr<IqdVarList>;

// Name-based calls ignore case; an unknown name reads as null and SetValue adds it, while an index
// outside 0 to Count - 1 raises a list index error.
class TqdVarList : public IqdVarList {
public:
    TqdVarList() = default;
    // Alternating names and values.
    explicit TqdVarList(const QVector<Variant> &namesAndValues);

    Variant GetValue(const QString &name) const override;
    void SetValue(const QString &name, const Variant &value) override;
    int Count() const override { return static_cast<int>(m_items.size()); }
    QString Names(int index) const override;
    Variant ValueAt(int index) const override;
    void SetValueAt(int index, const Variant &value) override;
    void Clear() override { m_items.clear(); }
    void Delete(const QString &name) override;
    void DeleteAt(int index) override;
    bool Exists(const QString &name) const override;

private:
    struct Item {
        QString name;
        Variant value;
    };
    // Position of the name, or where it would go; found tells which.
    int Locate(const QString &name, bool &found) const;
    // Raises the platform's list index error for any index outside the items.
    void CheckIndex(int index) const;
    // Sorted by CompareNames at all times; Locate's binary search depends on it.
    QVector<Item> m_items;
};

// A growing text builder.
class IqdStringBuffer {
public:
    virtual ~IqdStringBuffer() = default;
    virtual void AppendChar(QChar c) = 0;
    virtual void AppendStr(const QString &text) = 0;
    virtual QString GetText() = 0;
    virtual void Clear() = 0;
};
using IqdStringBufferPtr = std::shared_ptr<IqdStringBuffer>;

// Capacity reports the grown size, not the text length; GetText trims it to the used length.
class TqdStringBuffer : public IqdStringBuffer {
public:
    void AppendChar(QChar c) override;
    void AppendStr(const QString &text) override;
    QString GetText() override;
    void Clear() override;
    qsizetype Capacity() const { return m_text.size(); }

private:
    void Grow(qsizetype n);
    QString m_text;      // its length is the capacity
    // Characters written so far; never more than the length of m_text.
    qsizetype m_used = 0;
};

// Each call makes a new empty TqdStringBuffer.
IqdStringBufferPtr NewStringBuffer();

// Case-insensitive order of names, shared by every sorted name list.
int CompareNames(const QString &a, const QString &b);
