/*
 * Tests the foundation containers: hash tables keyed by strings, integers and object pointers, a
 * case-insensitive sorted name/value list, a growable string buffer and the Windows-1251 codec.
 * Counted records its destruction so the tests can see which values a table owns. LastBucketHash
 * makes every key collide, so the iterator must walk one chain.
 */
#include "Cp1251.h"
#include "Exceptions.h"
#include "UqdClasses.h"
#include "jrqHash.h"

#include <QProcess>
#include <QtTest>

namespace {
// Increments the shared counter in its destructor, so a test can count deletions by an owning
// table.
struct Counted : TObject {
    explicit Counted(int *c) : counter(c) {}
    ~Counted() override { ++*counter; }
    int *counter;
};

// Integer keys that all land in the last bucket of a 256-bucket table.
class LastBucketHash : public TjrqIntegerHash {
public:
    using TjrqIntegerHash::TjrqIntegerHash;

protected:
    // Every key hashes to 255, so all entries share one bucket chain.
    std::uint32_t HashOf(const void *) const override { return 255; }
};
} // namespace

class TestContainers : public QObject {
    Q_OBJECT
private slots:
    // The constructor takes ownership flags, a load factor and a capacity. A capacity of 0 is
    // rejected, and so is a load factor of 0 or 101.
    void creationLimits() {
        try {
            TjrqStringHash h(0, 101, 0);
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid Capacity: 0"));   // capacity is tested first
        }
        try {
            TjrqStringHash h(0, 101, 256);
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid LoadFactor: 101"));
        }
        try {
            TjrqStringHash h(0, 0, 256);   // would double at every insert
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Invalid LoadFactor: 0"));
        }
    }

    void stringHashReadsEightBytes() {
        // The empty string hashes to 1. Keys that differ only after their eighth character hash
        // the same, yet Get still tells them apart by the full key.
        QCOMPARE(TjrqStringHash::StringHash(QString()), 1u);
        QCOMPARE(TjrqStringHash::StringHash(QStringLiteral("abcdefgh1")), TjrqStringHash::StringHash(QStringLiteral("abcdefgh2")));
        QVERIFY(TjrqStringHash::StringHash(QStringLiteral("Привет")) < 2048);
        TjrqStringHash h;
        int one = 1, two = 2;
        h.Add(QStringLiteral("abcdefgh1"), &one);
        h.Add(QStringLiteral("abcdefgh2"), &two);
        QCOMPARE(h.Get(QStringLiteral("abcdefgh1")), &one);
        QCOMPARE(h.Get(QStringLiteral("abcdefgh2")), &two);
        QVERIFY(!h.Exists(QStringLiteral("abcdefgh3")));
    }

    // Adding an existing key keeps both entries, and the newer one is found first. Each Remove
    // takes away only the newest, and a failed Find sets v to nullptr.
    void newerEntryShadowsOlder() {
        TjrqStringHash h;
        int one = 1, two = 2;
        h.Add(QStringLiteral("k"), &one);
        h.Add(QStringLiteral("k"), &two);
        void *v = nullptr;
        QVERIFY(h.Find(QStringLiteral("k"), v));
        QCOMPARE(v, &two);
        h.Remove(QStringLiteral("k"));
        QVERIFY(h.Find(QStringLiteral("k"), v));
        QCOMPARE(v, &one);
        h.Remove(QStringLiteral("k"));
        QVERIFY(!h.Find(QStringLiteral("k"), v));
        QCOMPARE(v, nullptr);
        h.Remove(QStringLiteral("k"));   // absent: nothing happens
        QCOMPARE(h.Count(), 0);
    }

    // With OwnsObjects, Remove, Clear and the table's destructor each delete the stored values:
    // one after Remove, two more after Clear, and the last when h goes out of scope.
    void ownedObjectsAreDestroyed() {
        int destroyed = 0;
        {
            TjrqStringHash h(TjrqHash::OwnsObjects);
            h.Add(QStringLiteral("a"), new Counted(&destroyed));
            h.Add(QStringLiteral("b"), new Counted(&destroyed));
            h.Add(QStringLiteral("c"), new Counted(&destroyed));
            h.Remove(QStringLiteral("a"));
            QCOMPARE(destroyed, 1);
            h.Clear();
            QCOMPARE(destroyed, 3);
            h.Add(QStringLiteral("d"), new Counted(&destroyed));
        }
        QCOMPARE(destroyed, 4);
    }

    // The default table keeps 256 buckets through 150 entries and doubles to 512 on the 151st.
    // Every key must still be found after the rehash.
    void doublesPastThreshold() {
        TjrqIntegerHash h;
        for (int i = 0; i < 150; ++i) h.Add(i, nullptr);
        QCOMPARE(h.BucketCount(), 256);
        h.Add(150, nullptr);
        QCOMPARE(h.BucketCount(), 512);
        void *found = nullptr;
        for (int i = 0; i <= 150; ++i) QVERIFY(h.Find(i, found));
        TjrqIntegerHash small(0, 75, 10);
        small.Add(1, nullptr);
        QCOMPARE(small.BucketCount(), 20);   // under 100 buckets the threshold is 0
    }

    // The iterator returns a pointer to each key, which here is an int, together with its value.
    // The test checks that each of the four colliding entries comes back exactly once.
    void iteratorReturnsEveryEntryOnce() {
        LastBucketHash h;
        QList<int> values{10, 20, 30, 40};
        for (int &v : values) h.Add(v, &v);
        auto it = h.GetIterator();
        const void *key = nullptr;
        void *value = nullptr;
        QList<int> seen;
        while (it->Next(key, value)) {
            QCOMPARE(*static_cast<const int *>(key), *static_cast<int *>(value));
            seen << *static_cast<int *>(value);
        }
        std::sort(seen.begin(), seen.end());
        QCOMPARE(seen, values);

        // Assign copies the entries into a table that uses the normal integer hash, and lookups
        // still return the original value pointers.
        TjrqIntegerHash copy;
        copy.Assign(h);
        QCOMPARE(copy.Count(), 4);
        QCOMPARE(copy.Get(30), &values[2]);
    }

    // Object keys match by pointer identity; &b was stored only as a value, so it is not found as
    // a key.
    void objectKeysByIdentity() {
        TjrqObjectHash h;
        int a = 0, b = 0;
        h.Add(&a, &b);
        void *v = nullptr;
        QVERIFY(h.Find(&a, v));
        QVERIFY(!h.Find(&b, v));
    }

    // Names match without regard to case, so setting "NAME" overwrites "Name" and the count stays
    // 2. Entries are sorted by name, which puts "aUser" at index 0. An index out of range throws
    // EListError.
    void varList() {
        TqdVarList l;
        QVERIFY(l.GetValue(QStringLiteral("x")).isNull());
        l.SetValue(QStringLiteral("Name"), 1);
        l.SetValue(QStringLiteral("NAME"), 2);
        l.SetValue(QStringLiteral("aUser"), QStringLiteral("u"));
        QCOMPARE(l.Count(), 2);
        QCOMPARE(l.Names(0), QStringLiteral("aUser"));
        QCOMPARE(l.ValueAt(1).toInt(), 2);
        QVERIFY(l.Exists(QStringLiteral("auser")));
        l.Delete(QStringLiteral("AUSER"));
        QCOMPARE(l.Count(), 1);
        QVERIFY_THROWS_EXCEPTION(EListError, l.ValueAt(1));
        QVERIFY_THROWS_EXCEPTION(EListError, l.DeleteAt(-1));

        // The list constructor takes alternating names and values and sorts them. An odd count
        // throws, and two names that differ only in case throw EStringListError.
        TqdVarList built({QStringLiteral("b"), 2, QStringLiteral("a"), 1});
        QCOMPARE(built.Names(0), QStringLiteral("a"));
        try {
            TqdVarList odd({QStringLiteral("a"), 1, QStringLiteral("b")});
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("name without value (odd params)"));
        }
        QVERIFY_THROWS_EXCEPTION(EStringListError, TqdVarList({QStringLiteral("a"), 1, QStringLiteral("A"), 2}));
    }

    // The first character allocates 16 slots. Sixteen characters fit, and the seventeenth grows
    // the capacity to 25. Clear leaves an empty text.
    void stringBufferGrowth() {
        TqdStringBuffer b;
        b.AppendChar(u'x');
        QCOMPARE(b.Capacity(), 16);
        b.AppendStr(QString(15, u'y'));
        QCOMPARE(b.Capacity(), 16);
        b.AppendChar(u'z');
        QCOMPARE(b.Capacity(), 25);
        QCOMPARE(b.GetText(), u'x' + QString(15, u'y') + u'z');
        b.Clear();
        QCOMPARE(b.GetText(), QString());
    }

    // Decodes every byte 1..255 except 0x98 and compares the result with the system iconv tool,
    // which must be on the path. It also checks that encoding restores the bytes, and that each
    // character with no Windows-1251 form becomes '?'.
    void codecMatchesIconv() {
        QByteArray all;
        for (int i = 1; i < 256; ++i)
            if (i != 0x98) all += static_cast<char>(i);
        QProcess iconv;
        iconv.start(QStringLiteral("iconv"), {QStringLiteral("-f"), QStringLiteral("CP1251"), QStringLiteral("-t"), QStringLiteral("UTF-8")});
        QVERIFY(iconv.waitForStarted());
        iconv.write(all);
        iconv.closeWriteChannel();
        QVERIFY(iconv.waitForFinished());
        QCOMPARE(Cp1251::decode(all), QString::fromUtf8(iconv.readAllStandardOutput()));
        QCOMPARE(Cp1251::encode(Cp1251::decode(all)), all);
        QCOMPARE(Cp1251::encode(u"日本"), QByteArray("??"));
        QCOMPARE(Cp1251::decode(QByteArray("\x98")), QString(QChar(0x98)));   // unassigned, kept
    }
};

// Runs without any QApplication, since nothing here uses the GUI.
QTEST_APPLESS_MAIN(TestContainers)
#include "tst_containers.moc"
