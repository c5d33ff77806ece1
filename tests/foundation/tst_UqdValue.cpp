/*
 * Builds TqdValues roots holding data-set, string and date-time entries, then reads and writes
 * them by dotted path. Names match without regard to case at each level, and the second part of a
 * data-set path names a field of the current record. Writes reach the data set only while it is in
 * edit mode. A lookup that misses gives null from FindValue but raises EqdValueError from the path
 * getters.
 */
#include "FbDataSet.h"
#include "FbTestDatabase.h"
#include "UqdValue.h"

#include <QtTest>

// The value tree over a real data set of the database layer.
class TestUqdValue : public QObject {
    Q_OBJECT
private slots:
    void dottedNamesReadDataSetFields();
    void setValueNeedsEditMode();
    void plainValues();
    void duplicateNameRaises();
};

void TestUqdValue::dottedNamesReadDataSetFields() {
    FbTestDatabase t("create table c(\"fObject\" char(12), \"fName\" varchar(30));"
                     "insert into c values('AAAAAAAAAAAA', 'Рога и копыта');");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    ds.setDatabase(&t.db());
    ds.setSelectSql("select * from c");
    ds.open();
    TqdValues root;
    AddDataSetValue(&root, "Contact", &ds);
    // The field is stored as "fName" but found as "FNAME".
    QCOMPARE(GetValueByPath(&root, "Contact.FNAME").toString(), QStringLiteral("Рога и копыта"));
    TqdValue *first = FindValue(&root, "Contact.fname");
    QVERIFY(first);
    // Both spellings return the same pointer, so the field value is made on the first lookup and
    // kept in the tree.
    QCOMPARE(FindValue(&root, "contact.FName"), first);        // made once, kept
    try {
        // The bare data-set entry holds no value of its own, so reading it raises.
        GetValueByPath(&root, "Contact");
        QFAIL("no error");
    } catch (const EqdValueError &e) {
        QCOMPARE(e.message(), QString("Expected no value"));
    }
    try {
        GetValueByPath(&root, "Contact.nothing");
        QFAIL("no error");
    } catch (const EqdValueError &e) {
        QCOMPARE(e.message(), QString("Value not found"));
    }
    // An empty middle piece matches no name and gives null rather than raising.
    QVERIFY(!FindValue(&root, "Contact..fName"));
}

void TestUqdValue::setValueNeedsEditMode() {
    FbTestDatabase t("create table c(\"fObject\" char(12), \"fName\" varchar(30));"
                     "insert into c values('AAAAAAAAAAAA', 'a');");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    ds.setDatabase(&t.db());
    ds.setSelectSql("select * from c");
    ds.setUpdateSql("update c set \"fName\" = :\"fName\" where \"fObject\" = :\"OLD_fObject\"");
    ds.open();
    TqdValues root;
    AddDataSetValue(&root, "Contact", &ds);
    // The data set is still browsing, so the write raises; after edit() it goes through and, once
    // posted, reads back.
    QVERIFY_THROWS_EXCEPTION(Exception, SetValueByPath(&root, "Contact.fName", "b"));
    ds.edit();
    SetValueByPath(&root, "Contact.fName", "b");
    ds.post();
    QCOMPARE(GetValueByPath(&root, "Contact.fName").toString(), QString("b"));
}

void TestUqdValue::plainValues() {
    TqdValues root;
    AddStringValue(&root, "aUser", "U1");
    AddDateTimeValue(&root, "aListDate", 45000);
    QCOMPARE(GetValueByPath(&root, "AUSER").toString(), QString("U1"));
    // A string entry keeps its kind, so the integer 12 is stored and read back as the text "12".
    SetValueByPath(&root, "aUser", 12);
    QCOMPARE(GetValueByPath(&root, "aUser").toString(), QString("12"));
    // The date-time entry reports the Date type, and later writes keep the fractional part, as
    // 45001.5 shows.
    QCOMPARE(GetValueByPath(&root, "aListDate").type(), Variant::Type::Date);
    SetValueByPath(&root, "aListDate", Variant::fromDate(45001.5));
    QCOMPARE(GetValueByPath(&root, "aListDate").toDouble(), 45001.5);
    // Setting never adds entries: an unknown name raises.
    QVERIFY_THROWS_EXCEPTION(EqdValueError, SetValueByPath(&root, "aNew", 1));
    // Plain values have no children, so a deeper path finds nothing.
    QVERIFY(!FindValue(&root, "aUser.x"));
}

void TestUqdValue::duplicateNameRaises() {
    TqdValues root;
    AddStringValue(&root, "aUser", "");
    // The duplicate check ignores case and raises the list's own error, leaving the single entry
    // in place.
    QVERIFY_THROWS_EXCEPTION(EStringListError, AddStringValue(&root, "AUSER", ""));
    QCOMPARE(root.Count(), 1);
}

QTEST_GUILESS_MAIN(TestUqdValue)
#include "tst_UqdValue.moc"
