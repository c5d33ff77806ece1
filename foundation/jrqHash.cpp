/*
 * Implements a chained hash table whose items each keep a copy of the key and an untyped value
 * pointer, with subclasses for QString, 32-bit integer and pointer keys. The base works only
 * through opaque key references. Each subclass places a key with HashOf and builds its items with
 * ItemClass. Each item compares keys of its own type through KeyRef and KeyEquals. The table's
 * ownership setting decides whether a deleted item's value is freed, deleted as a TObject or
 * Variant, or left alone.
 */
#include "jrqHash.h"

#include "Cp1251.h"
#include "Exceptions.h"
#include "Variant.h"

#include <cstdlib>

namespace {
class TjrqStringHashItem : public TjrqHashItem {
public:
    TjrqStringHashItem(TjrqHash *t, void *v, const QString &k) : TjrqHashItem(t, v), Key(k) {}
    // KeyEquals reads its argument as this item's own key type, so any keyRef given to the table
    // must point at that type.
    const void *KeyRef() const override { return &Key; }
    bool KeyEquals(const void *keyRef) const override { return Key == *static_cast<const QString *>(keyRef); }
    QString Key;
};

class TjrqIntegerHashItem : public TjrqHashItem {
public:
    TjrqIntegerHashItem(TjrqHash *t, void *v, std::int32_t k) : TjrqHashItem(t, v), Key(k) {}
    const void *KeyRef() const override { return &Key; }
    bool KeyEquals(const void *keyRef) const override { return Key == *static_cast<const std::int32_t *>(keyRef); }
    std::int32_t Key;
};

class TjrqObjectHashItem : public TjrqHashItem {
public:
    TjrqObjectHashItem(TjrqHash *t, void *v, const void *k) : TjrqHashItem(t, v), Key(k) {}
    const void *KeyRef() const override { return &Key; }
    bool KeyEquals(const void *keyRef) const override { return Key == *static_cast<const void *const *>(keyRef); }
    const void *Key;
};
} // namespace

class TjrqHashIterator : public IjrqIterator {
public:
    explicit TjrqHashIterator(const TjrqHash *t) : m_table(t) {}
    bool Next(const void *&keyRef, void *&value) override {
        // m_bucket is the next bucket to scan and m_next the next item in the current chain; empty
        // buckets are skipped until one holds items or all of them are used up.
        while (!m_next) {
            if (m_bucket >= m_table->m_bucketCount) return false;
            m_next = m_table->m_buckets[m_bucket++];
        }
        keyRef = m_next->KeyRef();
        value = m_next->Value;
        m_next = m_next->NextItem;
        return true;
    }

private:
    const TjrqHash *m_table;
    int m_bucket = 0;
    TjrqHashItem *m_next = nullptr;
};

TjrqHashItem::~TjrqHashItem() {
    // Items with a null value skip disposal, so a table may hold null values under any ownership
    // setting.
    if (Value) Table->DisposeValue(Value);
}

TjrqHash::TjrqHash(std::uint8_t ownership, int loadFactor, int capacity)
    : m_loadFactor(loadFactor), m_ownership(ownership) {
    if (capacity < 1 || capacity > 0x1FFFFFFE)
        throw Exception(QStringLiteral("Invalid Capacity: %1").arg(capacity));
    // A factor of 0 would double the table at every insert.
    if (loadFactor < 1 || loadFactor > 100)
        throw Exception(QStringLiteral("Invalid LoadFactor: %1").arg(loadFactor));
    m_bucketCount = capacity;
    m_buckets = new TjrqHashItem *[capacity]();
    // The division comes first: capacity 1000 with factor 75 gives 750, while a capacity below 100
    // gives 0, so inserts double the table until it has at least 100 buckets.
    m_threshold = (capacity / 100) * loadFactor;
}

TjrqHash::~TjrqHash() {
    Clear();
    delete[] m_buckets;
}

void TjrqHash::DisposeValue(void *value) const {
    switch (m_ownership) {
    case OwnsMemory: std::free(value); break;
    case OwnsObjects: delete static_cast<TObject *>(value); break;
    case OwnsVariants: delete static_cast<Variant *>(value); break;
    default: break;
    }
}

void TjrqHash::Clear() {
    for (int i = 0; i < m_bucketCount; ++i) {
        TjrqHashItem *it = m_buckets[i];
        while (it) {
            TjrqHashItem *next = it->NextItem;
            delete it;
            it = next;
        }
        m_buckets[i] = nullptr;
    }
    m_count = 0;
}

void TjrqHash::Assign(const TjrqHash &other) {
    Clear();
    // Only the value pointers are copied, not what they point at; other must use the same key
    // kind, since this table's ItemClass and HashOf read its KeyRefs.
    for (int i = 0; i < other.m_bucketCount; ++i)
        for (TjrqHashItem *it = other.m_buckets[i]; it; it = it->NextItem)
            AddRef(it->KeyRef(), it->Value);
}

std::unique_ptr<IjrqIterator> TjrqHash::GetIterator() const { return std::make_unique<TjrqHashIterator>(this); }

void TjrqHash::Rehash(int n) {
    // Items are relinked into the new buckets, not recreated, so no value is disposed.
    auto **buckets = new TjrqHashItem *[n]();
    for (int i = 0; i < m_bucketCount; ++i) {
        TjrqHashItem *it = m_buckets[i];
        while (it) {
            TjrqHashItem *next = it->NextItem;
            const std::uint32_t b = HashOf(it->KeyRef()) % static_cast<std::uint32_t>(n);
            it->NextItem = buckets[b];
            buckets[b] = it;
            it = next;
        }
    }
    delete[] m_buckets;
    m_buckets = buckets;
    m_bucketCount = n;
    m_threshold = (n / 100) * m_loadFactor;
}

void TjrqHash::AddRef(const void *keyRef, void *value) {
    ++m_count;
    // The count rises before the check, so with threshold 750 the 751st add doubles the table
    // first. Nothing checks for duplicates: adding a key twice makes two items, and lookups find
    // the newer one, since new items go to the chain head.
    if (m_count > m_threshold && m_bucketCount <= 0x1FFFFFFE / 2) Rehash(m_bucketCount * 2);
    TjrqHashItem *item = ItemClass(value, keyRef);
    const std::uint32_t b = HashOf(keyRef) % static_cast<std::uint32_t>(m_bucketCount);
    item->NextItem = m_buckets[b];
    m_buckets[b] = item;
}

TjrqHashItem *TjrqHash::FindItem(const void *keyRef) const {
    const std::uint32_t b = HashOf(keyRef) % static_cast<std::uint32_t>(m_bucketCount);
    for (TjrqHashItem *it = m_buckets[b]; it; it = it->NextItem)
        if (it->KeyEquals(keyRef)) return it;
    return nullptr;
}

bool TjrqHash::RemoveRef(const void *keyRef) {
    const std::uint32_t b = HashOf(keyRef) % static_cast<std::uint32_t>(m_bucketCount);
    TjrqHashItem **link = &m_buckets[b];
    // link always addresses the pointer that holds it, so head and inner items unlink the same
    // way; only the first matching item is removed.
    for (TjrqHashItem *it = *link; it; link = &it->NextItem, it = *link) {
        if (it->KeyEquals(keyRef)) {
            *link = it->NextItem;
            --m_count;
            delete it;
            return true;
        }
    }
    return false;
}

std::uint32_t TjrqStringHash::StringHash(const QString &key) {
    const QByteArray bytes = Cp1251::encode(QStringView(key).left(8));
    std::uint32_t h = 0;
    for (char ch : bytes) {
        const auto c = static_cast<std::uint32_t>(static_cast<unsigned char>(ch));
        // Each byte is mixed in as two 4-bit halves, low then high; every step keeps h within 11
        // bits, so it never reaches 2048.
        h = (h >> 4) ^ (((h ^ c) & 15) << 7);
        h = (h >> 4) ^ (((h ^ (c >> 4)) & 15) << 7);
    }
    // Only the first 8 characters count, so keys that share them land in the same bucket and are
    // told apart by KeyEquals; a zero hash is replaced by the length mod 8 plus 1, so the result
    // is never 0.
    if (h == 0) h = static_cast<std::uint32_t>(key.size() % 8) + 1;
    return h;
}

TjrqHashItem *TjrqStringHash::ItemClass(void *value, const void *keyRef) {
    return new TjrqStringHashItem(this, value, *static_cast<const QString *>(keyRef));
}
std::uint32_t TjrqStringHash::HashOf(const void *keyRef) const { return StringHash(*static_cast<const QString *>(keyRef)); }

bool TjrqStringHash::Find(const QString &key, void *&value) const {
    TjrqHashItem *it = FindItem(&key);
    // A key stored with a null value still gives true; Get drops that flag, so it can't tell such
    // a key from a missing one.
    value = it ? it->Value : nullptr;
    return it != nullptr;
}
void *TjrqStringHash::Get(const QString &key) const {
    void *v = nullptr;
    Find(key, v);
    return v;
}

TjrqHashItem *TjrqIntegerHash::ItemClass(void *value, const void *keyRef) {
    return new TjrqIntegerHashItem(this, value, *static_cast<const std::int32_t *>(keyRef));
}
std::uint32_t TjrqIntegerHash::HashOf(const void *keyRef) const {
    // Negative keys wrap, so -1 hashes to 4294967295 before the modulo.
    return static_cast<std::uint32_t>(*static_cast<const std::int32_t *>(keyRef));
}
bool TjrqIntegerHash::Find(std::int32_t key, void *&value) const {
    TjrqHashItem *it = FindItem(&key);
    value = it ? it->Value : nullptr;
    return it != nullptr;
}
void *TjrqIntegerHash::Get(std::int32_t key) const {
    void *v = nullptr;
    Find(key, v);
    return v;
}

TjrqHashItem *TjrqObjectHash::ItemClass(void *value, const void *keyRef) {
    return new TjrqObjectHashItem(this, value, *static_cast<const void *const *>(keyRef));
}
std::uint32_t TjrqObjectHash::HashOf(const void *keyRef) const {
    // Only the low 32 bits of the pointer value are used.
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(*static_cast<const void *const *>(keyRef)));
}
bool TjrqObjectHash::Find(const void *key, void *&value) const {
    TjrqHashItem *it = FindItem(&key);
    value = it ? it->Value : nullptr;
    return it != nullptr;
}
