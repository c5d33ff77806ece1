/*
 * Declares a chained hash table whose key handling lives in subclasses. TjrqHash keeps an array of
 * bucket chains of TjrqHashItem, linked through NextItem, and counts its items; keys appear in its
 * interface only as an untyped keyRef. Typed wrappers for string, 32-bit integer and pointer keys
 * pass the address of their key argument to the protected AddRef, FindItem and RemoveRef. They
 * also supply HashOf to place a key, and ItemClass to build the item that stores the key and
 * answers KeyEquals. Values are untyped pointers whose disposal follows the ownership mode, and
 * GetIterator walks the items through IjrqIterator.
 */
#pragma once
#include <QString>
#include <cstdint>
#include <memory>

// Common base for values of the OwnsObjects mode, with only a virtual destructor.
class TObject {
public:
    virtual ~TObject() = default;
};

class TjrqHash;

// Walks a table bucket by bucket; the table must not change meanwhile.
class IjrqIterator {
public:
    virtual ~IjrqIterator() = default;
    virtual bool Next(const void *&keyRef, void *&value) = 0;
};

class TjrqHashItem {
public:
    TjrqHashItem(TjrqHash *table, void *value) : Table(table), Value(value) {}
    virtual ~TjrqHashItem();
    virtual const void *KeyRef() const = 0;
    virtual bool KeyEquals(const void *keyRef) const = 0;

    TjrqHash *Table;
    // Next item of the same bucket chain; nullptr ends the chain.
    TjrqHashItem *NextItem = nullptr;
    void *Value;
};

// Chained hash table keyed by the subclass; the ownership mode says how values
// are disposed of: 0 not owned, 1 malloc'ed memory, 2 TObject, 3 heap Variant.
class TjrqHash {
public:
    enum Ownership : std::uint8_t { NotOwned = 0, OwnsMemory = 1, OwnsObjects = 2, OwnsVariants = 3 };

    TjrqHash(std::uint8_t ownership, int loadFactor, int capacity);
    virtual ~TjrqHash();
    // Copying is refused; Assign is the way to fill one table from another.
    TjrqHash(const TjrqHash &) = delete;
    TjrqHash &operator=(const TjrqHash &) = delete;

    void Clear();
    void Assign(const TjrqHash &other);
    std::unique_ptr<IjrqIterator> GetIterator() const;

    int Count() const { return m_count; }
    int BucketCount() const { return m_bucketCount; }
    std::uint8_t Ownership() const { return m_ownership; }
    void DisposeValue(void *value) const;

protected:
    // keyRef points at the caller's key argument and lives only for the call, so the item made
    // here must hold a key of its own.
    virtual TjrqHashItem *ItemClass(void *value, const void *keyRef) = 0;
    virtual std::uint32_t HashOf(const void *keyRef) const = 0;

    void AddRef(const void *keyRef, void *value);
    TjrqHashItem *FindItem(const void *keyRef) const;
    bool RemoveRef(const void *keyRef);

private:
    friend class TjrqHashIterator;
    void Rehash(int n);

    int m_bucketCount;
    int m_count = 0;
    int m_threshold = 0;
    int m_loadFactor;
    TjrqHashItem **m_buckets;
    std::uint8_t m_ownership;
};

class TjrqStringHash : public TjrqHash {
public:
    TjrqStringHash(std::uint8_t ownership = NotOwned, int loadFactor = 75, int capacity = 256)
        : TjrqHash(ownership, loadFactor, capacity) {}
    void Add(const QString &key, void *value) { AddRef(&key, value); }
    bool Find(const QString &key, void *&value) const;
    void *Get(const QString &key) const;
    bool Exists(const QString &key) const { return FindItem(&key) != nullptr; }
    void Remove(const QString &key) { RemoveRef(&key); }

    static std::uint32_t StringHash(const QString &key);

protected:
    TjrqHashItem *ItemClass(void *value, const void *keyRef) override;
    std::uint32_t HashOf(const void *keyRef) const override;
};

class TjrqIntegerHash : public TjrqHash {
public:
    TjrqIntegerHash(std::uint8_t ownership = NotOwned, int loadFactor = 75, int capacity = 256)
        : TjrqHash(ownership, loadFactor, capacity) {}
    void Add(std::int32_t key, void *value) { AddRef(&key, value); }
    bool Find(std::int32_t key, void *&value) const;
    void *Get(std::int32_t key) const;
    void Remove(std::int32_t key) { RemoveRef(&key); }

protected:
    TjrqHashItem *ItemClass(void *value, const void *keyRef) override;
    std::uint32_t HashOf(const void *keyRef) const override;
};

class TjrqObjectHash : public TjrqHash {
public:
    TjrqObjectHash(std::uint8_t ownership = NotOwned, int loadFactor = 75, int capacity = 256)
        : TjrqHash(ownership, loadFactor, capacity) {}
    // keyRef here is the address of the parameter, a pointer to the pointer key.
    void Add(const void *key, void *value) { AddRef(&key, value); }
    bool Find(const void *key, void *&value) const;
    void Remove(const void *key) { RemoveRef(&key); }

protected:
    TjrqHashItem *ItemClass(void *value, const void *keyRef) override;
    std::uint32_t HashOf(const void *keyRef) const override;
};
