/*
 * Tests for TqdMCList, a keyed list kept sorted by caption, and for TqdMCEdit, which shows such a
 * list's captions as its text. Every test builds keys with key(), so every key is 12 characters
 * long, and the key order differs from the caption order being checked. The tests cover ordering
 * and re-filing on SetItem, removal by key, errors that must leave the list intact, change
 * notification under nested BeginUpdate and EndUpdate, and parsing of the "|"-separated key text.
 */
#include "MCList.h"
#include "UcmpQDMCEdit.h"

#include <QApplication>
#include <QtTest>

namespace {
// Builds a fixed-width 12-character key: "K" plus the number zero-padded to 11 digits, so key(1)
// is "K00000000001".
QString key(int i) { return QStringLiteral("K%1").arg(i, 11, 10, QLatin1Char('0')); }

// Reads the captions by index, so the result shows the order the list keeps them in.
QStringList captions(const TqdMCList &l) {
    QStringList out;
    for (int i = 0; i < l.Count(); ++i) out << l.Items(i)->Caption;
    return out;
}
} // namespace

class TestMCList : public QObject {
    Q_OBJECT
private slots:
    void itemsKeepCaptionOrderIgnoringCase() {
        TqdMCList l;
        l.SetItem(key(1), QStringLiteral("Яблоко"));
        l.SetItem(key(2), QStringLiteral("арбуз"));
        l.SetItem(key(3), QStringLiteral("Банан"));
        // Sorting ignores case: lowercase "арбуз" lands before capitalized "Банан" and "Яблоко".
        QCOMPARE(captions(l), (QStringList{QStringLiteral("арбуз"), QStringLiteral("Банан"), QStringLiteral("Яблоко")}));
        // GetKeysText writes the keys in caption order, each followed by "|", the last one
        // included.
        QCOMPARE(l.GetKeysText(), key(2) + "|" + key(3) + "|" + key(1) + "|");
        // A new caption re-files the same key.
        l.SetItem(key(1), QStringLiteral("Абрикос"));
        // The count stays 3, so SetItem on an existing key replaces that entry instead of adding a
        // second one, and the new caption "Абрикос" moves it to the front.
        QCOMPARE(l.Count(), 3);
        QCOMPARE(l.Items(0)->Key, key(1));
    }

    void equalCaptionsUnderTwoKeysAreBothKeptAndRemovedOneByOne() {
        TqdMCList l;
        l.SetItem(key(1), QStringLiteral("Иванов"));
        // Same caption up to case under another key; both entries are kept.
        l.SetItem(key(2), QStringLiteral("ИВАНОВ"));
        l.SetItem(key(3), QStringLiteral("Петров"));
        QCOMPARE(l.Count(), 3);
        // Removal goes by key, so only key(2)'s entry goes even though key(1)'s caption compares
        // equal to it.
        l.Remove(key(2));
        QCOMPARE(l.Count(), 2);
        QVERIFY(l.Exists(key(1)));
        QVERIFY(!l.Exists(key(2)));
        l.Remove(key(1));
        QCOMPARE(captions(l), QStringList{QStringLiteral("Петров")});
    }

    void errorsLeaveTheListUnchanged() {
        TqdMCList l;
        l.SetItem(key(1), QStringLiteral("a"));
        try {
            // key(9) was never added.
            l.Remove(key(9));
            QFAIL("no error");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("key not found"));
        }
        QCOMPARE(l.Count(), 1);
        try {
            // No BeginUpdate is open, so this EndUpdate is unbalanced.
            l.EndUpdate();
            QFAIL("no error");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("invalid EndUpdate call"));
        }
        // Index 1 is past the last item of a one-item list.
        QVERIFY_THROWS_EXCEPTION(EListError, l.Items(1));
    }

    void nestedUpdatesNotifyOnceAndOnlyAfterAChange() {
        TqdMCList l;
        int calls = 0;
        l.OnChange = [&calls](TqdMCList *) { ++calls; };
        l.SetItem(key(1), QStringLiteral("a"));
        // Outside an update each change fires OnChange at once.
        QCOMPARE(calls, 1);
        l.BeginUpdate();
        l.BeginUpdate();
        l.SetItem(key(2), QStringLiteral("b"));
        l.Remove(key(1));
        l.EndUpdate();
        // The inner EndUpdate does not notify; only the outermost one does, once for both changes.
        QCOMPARE(calls, 1);
        l.EndUpdate();
        QCOMPARE(calls, 2);
        l.BeginUpdate();
        l.EndUpdate();
        // An update with no change inside it fires nothing.
        QCOMPARE(calls, 2);
        TqdMCList other;
        other.SetItem(key(7), QStringLiteral("x"));
        other.SetItem(key(8), QStringLiteral("y"));
        l.Assign(other);
        // Assign replaces the contents and fires one notification, not one per copied item.
        QCOMPARE(calls, 3);
        QCOMPARE(l.GetKeysText(), other.GetKeysText());
    }

    void loadKeysText_data() {
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("count");
        QTest::newRow("empty") << 0 << 0;
        QTest::newRow("12 chars") << 12 << 0;
        QTest::newRow("13 chars") << 13 << 1;
        QTest::newRow("25 chars") << 25 << 1;
        // In every row the count equals the length divided by 13, rounded down: 12 characters give
        // 0 items, 25 give 1 and 26 give 2, so the trailing "#" still closes the second key.
        QTest::newRow("26 chars") << 26 << 2;
    }
    void loadKeysText() {
        QFETCH(int, length);
        QFETCH(int, count);
        // Separators other than "|" are not looked at.
        const QString text = (key(1) + "|" + key(2) + "#").left(length);
        TqdMCList l;
        // This entry is gone afterwards in every row, so LoadKeysText replaces the contents rather
        // than adding to them.
        l.SetItem(key(5), QStringLiteral("old"));
        // The callback supplies each loaded key's caption; key(1) ends in "1", which gives "cap
        // 1".
        l.LoadKeysText(text, [](const QString &k) { return QStringLiteral("cap ") + k.right(1); });
        QCOMPARE(l.Count(), count);
        if (count > 0) QCOMPARE(l.Items(0)->Caption, QStringLiteral("cap 1"));
        if (count == 2) QVERIFY(l.Exists(key(2)));
    }

    void editShowsTheCaptionsJoined() {
        TqdMCEdit edit;
        QCOMPARE(edit.Text(), QString());
        QCOMPARE(edit.List()->GetKeysText(), QString());
        // A new edit has one button, whose image index is -1.
        QCOMPARE(edit.Buttons()->Count(), 1);
        QCOMPARE(edit.Buttons()->GetItem(0)->ImageIndex(), -1);
        edit.List()->SetItem(key(1), QStringLiteral("Склад"));
        edit.List()->SetItem(key(2), QStringLiteral("Бухгалтерия"));
        // The captions are joined with ", " in the list's sorted order, not in the order they were
        // set.
        QCOMPARE(edit.Text(), QStringLiteral("Бухгалтерия, Склад"));
        edit.List()->Clear();
        QCOMPARE(edit.Text(), QString());
    }
};

// QTEST_MAIN creates the QApplication that the TqdMCEdit widget needs.
QTEST_MAIN(TestMCList)
#include "tst_mclist.moc"
