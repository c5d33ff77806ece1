#include "FbTestDatabase.h"
#include "New_Lookup.h"
#include "UqdFIB.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QToolButton>
#include <QtTest>

namespace {
const char *kScript =
    "create table u(\"fObject\" varchar(12) not null primary key, \"fName\" varchar(40));\n"
    "insert into u values('K1', 'Абрамов');\n"
    "insert into u values('K2', 'Борисов');\n"
    "insert into u values('K3', 'Иваненко');\n"
    "insert into u values('K4', 'Иванов');\n"
    "insert into u values('K5', 'Петров');\n"
    "insert into u values('K6', 'Сидоров');\n";

void typeText(QWidget *w, const QString &text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

struct Fixture {
    FbTestDatabase t{QString::fromUtf8(kScript)};
    FbDataSet ds;
    Fixture() {
        ds.setDatabase(&t.db());
        ds.setSelectSql("select * from u order by \"fName\"");
        ds.open();
    }
    DataSetModel *model() { return DataSetModelOf(&ds); }
    QAbstractItemModelTester tester{model(), QAbstractItemModelTester::FailureReportingMode::QtTest};
};

qint64 g_now = 100000;
} // namespace

class TestLookup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TNewDBLookupControl::SearchClock = [] { return g_now; }; }
    void staticRowsComeBeforeDataRows();
    void staticRowListIndexOfComparesTypes();
    void typeAheadFindsCyrillicNames();
    void rowCountAndHeight();
    void comboShowsStaticRowAndSteps();
    void comboTypingOpensRecordDropDown();
    void recordButtonsFireTheirEvents();
};

void TestLookup::staticRowsComeBeforeDataRows() {
    Fixture f;
    QVERIFY2(f.t.isValid(), qPrintable(f.t.error()));
    TNewDBLookupListBox lb;
    lb.StaticRows().Add("нет", "-3");
    lb.SetKeyField("fObject");
    lb.SetListField("fName");
    lb.SetListSource(f.model());
    lb.SetKeyValue("-3");
    QCOMPARE(lb.StaticIndex(), 0);
    QCOMPARE(lb.SelectedItem(), QString("нет"));
    lb.show();
    lb.setFocus();
    QTest::keyClick(&lb, Qt::Key_Down);
    QCOMPARE(lb.StaticIndex(), 1);
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K1"));
    QTest::keyClick(&lb, Qt::Key_Down);
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K2"));
    QTest::keyClick(&lb, Qt::Key_Up);
    QTest::keyClick(&lb, Qt::Key_Up);                 // from the first data row to the static row
    QCOMPARE(lb.StaticIndex(), 0);
    QCOMPARE(lb.KeyValue().toString(), QString("-3"));
    QTest::keyClick(&lb, Qt::Key_End);
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K6"));
    QTest::keyClick(&lb, Qt::Key_Home);
    QCOMPARE(lb.StaticIndex(), 1);
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K1"));
    // With KeyValue Null the first arrow goes to the first static row.
    lb.SetKeyValue(Variant::null());
    QTest::keyClick(&lb, Qt::Key_Down);
    QCOMPARE(lb.StaticIndex(), 0);
    lb.grab();
}

void TestLookup::staticRowListIndexOfComparesTypes() {
    TStaticRowList rows(nullptr);
    rows.Add("нет", "-3");
    rows.Add("все", Variant::null());
    rows.Add("три", 3);
    QCOMPARE(rows.IndexOf("-3"), 0);
    QCOMPARE(rows.IndexOf(Variant::null()), 1);
    QCOMPARE(rows.IndexOf(3), 2);
    QCOMPARE(rows.IndexOf("3"), -1);
    QCOMPARE(rows.IndexOf(-3), -1);
}

void TestLookup::typeAheadFindsCyrillicNames() {
    Fixture f;
    TNewDBLookupListBox lb;
    lb.SetKeyField("fObject");
    lb.SetListField("fName");
    lb.SetListSource(f.model());
    lb.show();
    lb.setFocus();
    int clicks = 0;
    lb.OnClick = [&](TNewDBLookupControl *) { ++clicks; };
    typeText(&lb, QString::fromUtf8("ИВ"));
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K3"));
    typeText(&lb, QString::fromUtf8("анов"));
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K4"));
    QCOMPARE(lb.SearchText(), QString::fromUtf8("ИВанов"));
    QVERIFY(clicks >= 2);
    typeText(&lb, QString::fromUtf8("ж"));              // no match: text stays
    QCOMPARE(lb.SearchText(), QString::fromUtf8("ИВанов"));
    g_now += 5001;                                       // a pause starts a new search
    typeText(&lb, QString::fromUtf8("п"));
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K5"));
    QCOMPARE(lb.SearchText(), QString::fromUtf8("п"));
}

void TestLookup::rowCountAndHeight() {
    TNewDBLookupListBox lb;
    lb.SetRowCount(0);
    QCOMPARE(lb.RowCount(), 1);
    lb.SetRowCount(150);
    QCOMPARE(lb.RowCount(), 100);
    lb.SetRowCount(7);
    lb.StaticRows().Add("нет", "-3");
    const int h = lb.GetTextHeight(), b = lb.GetBorderSize();
    lb.StaticRowsChanged();
    QCOMPARE(lb.height(), b + 7 * h + b + h + 3);
}

void TestLookup::comboShowsStaticRowAndSteps() {
    Fixture f;
    TNewDBLookupComboBox cb;
    cb.SetShowExtButton(false);
    cb.StaticRows().Add("нет", "-3");
    cb.SetKeyField("fObject");
    cb.SetListField("fName");
    cb.SetListSource(f.model());
    cb.SetKeyValue("-3");
    QCOMPARE(cb.Text(), QString("нет"));
    cb.SetKeyValue("K4");
    QCOMPARE(cb.Text(), QString("Иванов"));
    cb.show();
    cb.setFocus();
    QTest::keyClick(&cb, Qt::Key_Down);
    QCOMPARE(cb.Text(), QString("Петров"));
    QTest::keyClick(&cb, Qt::Key_Down, Qt::AltModifier);
    QVERIFY(cb.ListVisible());
    QCOMPARE(cb.DataList()->StaticRows().Count(), 1);
    QTest::keyClick(&cb, Qt::Key_Up);
    QTest::keyClick(&cb, Qt::Key_Return);
    QVERIFY(!cb.ListVisible());
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K4"));
    // Type-ahead without the extra button, highlighted until the pause.
    typeText(&cb, QString::fromUtf8("си"));
    QCOMPARE(cb.Text(), QString("Сидоров"));
    QCOMPARE(cb.SearchText(), QString::fromUtf8("си"));
    cb.grab();
}

void TestLookup::comboTypingOpensRecordDropDown() {
    Fixture f;
    TNewDBLookupComboBox cb;
    cb.SetKeyField("fObject");
    cb.SetListField("fName");
    cb.SetListSource(f.model());
    cb.SetKeyValue("K2");
    cb.show();
    cb.setFocus();
    typeText(&cb, QString::fromUtf8("ив"));
    QVERIFY(cb.ExtVisible());
    QCOMPARE(cb.OverlayText(), QString::fromUtf8("ив"));
    QCOMPARE(cb.Text(), QString("Иваненко"));
    TMPopupList *w = cb.ExtList();
    QVERIFY(!w->ButtonAt(TMPopupList::Duplicate)->isVisibleTo(w));   // no handler: hidden
    typeText(&cb, QString::fromUtf8("ж"));
    QVERIFY(!w->ButtonAt(TMPopupList::Select)->isEnabled());
    QCOMPARE(w->Highlighted(), TMPopupList::Add);
    QTest::keyClick(&cb, Qt::Key_Backspace);
    QVERIFY(w->ButtonAt(TMPopupList::Select)->isEnabled());
    QCOMPARE(w->Highlighted(), TMPopupList::Select);
    // Arrows move the list and the combo's key at once.
    QTest::keyClick(&cb, Qt::Key_Down);
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K4"));
    QTest::keyClick(&cb, Qt::Key_Escape);                // Cancel restores the key
    QVERIFY(!cb.ExtVisible());
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K2"));
    // Backspace to the empty text cancels too.
    typeText(&cb, QString::fromUtf8("п"));
    QVERIFY(cb.ExtVisible());
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K2"));
    QTest::keyClick(&cb, Qt::Key_Backspace);
    QVERIFY(!cb.ExtVisible());
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K2"));
    QTest::qWait(1);
}

void TestLookup::recordButtonsFireTheirEvents() {
    Fixture f;
    TNewDBLookupComboBox cb;
    cb.SetKeyField("fObject");
    cb.SetListField("fName");
    cb.SetListSource(f.model());
    cb.SetKeyValue("K1");
    QStringList fired;
    cb.OnAppendRecord = [&](TNewDBLookupComboBox *, Variant &id) { fired << "append"; id = "K6"; };
    cb.OnDuplicateRecord = [&](TNewDBLookupComboBox *, Variant &) { fired << "duplicate"; };
    cb.OnEditRecord = [&](TNewDBLookupComboBox *, bool &accept) { fired << "edit"; accept = false; };
    cb.OnDeleteRecord = [&](TNewDBLookupComboBox *, bool &accept) { fired << "delete"; accept = true; };
    cb.show();
    cb.setFocus();
    QTest::keyClick(&cb, Qt::Key_Right, Qt::AltModifier);
    QVERIFY(cb.ExtVisible());
    TMPopupList *w = cb.ExtList();
    QCOMPARE(w->Highlighted(), TMPopupList::Select);
    QTest::keyClick(&cb, Qt::Key_Left);                  // wraps to Cancel
    QCOMPARE(w->Highlighted(), TMPopupList::Cancel);
    QTest::keyClick(&cb, Qt::Key_Right);                 // and back to Select
    QCOMPARE(w->Highlighted(), TMPopupList::Select);
    QTest::keyClick(&cb, Qt::Key_Right);
    QTest::keyClick(&cb, Qt::Key_Right);
    QCOMPARE(w->Highlighted(), TMPopupList::Edit);
    QTest::keyClick(&cb, Qt::Key_Return);
    QVERIFY(cb.ExtVisible());                            // not accepted: stays open
    w->ButtonAt(TMPopupList::Duplicate)->click();
    w->ButtonAt(TMPopupList::Delete)->click();
    QVERIFY(cb.ExtVisible());
    w->ButtonAt(TMPopupList::Add)->click();              // a new key closes accepting
    QVERIFY(!cb.ExtVisible());
    QCOMPARE(fired, QStringList({"edit", "duplicate", "delete", "append"}));
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K6"));
    QCOMPARE(cb.Text(), QString("Сидоров"));
    QTest::qWait(1);
}

QTEST_MAIN(TestLookup)
#include "tst_lookup.moc"
