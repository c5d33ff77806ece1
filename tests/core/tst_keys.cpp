/*
 * Checks that CHAR(12) keys, which the table stores padded with blanks, are still matched by their
 * unpadded texts in three ways: the data set's locate, a lookup combo box fed by DataSetModel, and
 * SelectRow with a bound parameter. One test database is built from kScript, the data set is
 * opened once in initTestCase, and each data row runs all three checks against that cursor. The
 * global dtmMain points at m_dm for the whole run and is cleared at the end.
 */
#include "FbTestDatabase.h"
#include "New_Lookup.h"
#include "UdtmMain.h"
#include "UqdFIB.h"
#include "UqdVarUtils.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QtTest>

// Identifiers are CHAR(12): the database pads the short ones with blanks,
// code and controls compare them with unpadded texts ("-3", "K1").
namespace {
// Three rows: a reserved short key, an ordinary short key, and a key that fills all 12 characters,
// so only the first two get padded.
const char *kScript =
    "create table k(\"fObject\" char(12) not null primary key, \"fName\" varchar(40));\n"
    "insert into k values('-3', 'нет');\n"
    "insert into k values('K1', 'Короткий');\n"
    "insert into k values('K00000000012', 'Во всю ширину');\n";
}

class TestKeys : public QObject {
    Q_OBJECT
    FbTestDatabase m_t{QString::fromUtf8(kScript)};
    TdtmMain m_dm;
    FbDataSet m_ds;

private slots:
    void initTestCase() {
        QVERIFY2(m_t.isValid(), qPrintable(m_t.error()));
        // The global is set before the data set opens and is reset in cleanupTestCase.
        dtmMain = &m_dm;
        m_ds.setDatabase(&m_t.db());
        // Opened once here; every data row of keysCompareAsKeys moves this same cursor.
        m_ds.setSelectSql("select * from k order by \"fName\"");
        m_ds.open();
    }
    void cleanupTestCase() { dtmMain = nullptr; }

    void keysCompareAsKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::newRow("reserved, padded in the table") << "-3" << QString::fromUtf8("нет");
        QTest::newRow("short, padded in the table") << "K1" << QString::fromUtf8("Короткий");
        QTest::newRow("full width, no padding") << "K00000000012" << QString::fromUtf8("Во всю ширину");
    }
    void keysCompareAsKeys() {
        QFETCH(QString, key);
        QFETCH(QString, name);

        // The data set and its locate.
        QVERIFY(m_ds.locate("fObject", Variant(key)));
        // The value read back must equal the unpadded key, so trailing blanks do not reach the
        // caller.
        QCOMPARE(m_ds.fieldByName("fObject")->value().toString(), key);
        QCOMPARE(m_ds.fieldByName("fName")->value().toString(), name);

        // The lookup combo finds the row by its key.
        DataSetModel *model = DataSetModelOf(&m_ds);
        // While it lives, the tester checks the model's consistency and reports through QtTest.
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        TNewDBLookupComboBox combo;
        combo.SetKeyField("fObject");
        combo.SetListField("fName");
        combo.SetListSource(model);
        combo.SetKeyValue(Variant(key));
        QCOMPARE(combo.Text(), name);

        // SelectRow, with the key as code gives it and padded as the table holds it.
        FbTransaction read(&m_t.db(), {"read", "read_committed", "rec_version"});
        // The query runs twice: with the key as given, and padded by leftJustified to 12
        // characters ("K1" plus ten blanks). Both runs must find the row and return the unpadded
        // key.
        for (const QString &given : {key, key.leftJustified(12)}) {
            IqdVarListPtr row;
            const IqdVarListPtr params = MakeVarList({Variant("aKey"), Variant(given)});
            SelectRow(read, "select \"fObject\", \"fName\" from k where \"fObject\" = :aKey", params.get(), row);
            QVERIFY(row);
            QCOMPARE(row->GetValue("fObject").toString(), key);
            QCOMPARE(row->GetValue("fName").toString(), name);
        }
        // The transaction only reads, so it is rolled back.
        read.rollbackQuietly();
    }
};

QTEST_MAIN(TestKeys)
#include "tst_keys.moc"
