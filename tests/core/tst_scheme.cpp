/*
 * Checks lookups on a scheme parsed from the XML text below: table meta by name, fields, datasets
 * with a drop-down suffix, field flags, access lists and grid column widths. Qt Test calls init
 * before every test function, so each test gets a freshly parsed TqdScheme and never sees a cache
 * filled by another test. The text holds deliberate near misses: two more tables named Contact and
 * contact after the first, a field type not listed under types, an empty access list and a width
 * that is not a number.
 */
#include "UqdScheme.h"

#include <QtTest>

namespace {
// Each lookup has a near miss here: a later same-name table with first 0, a lowercase duplicate,
// and an Event dataset beside Event_DlgCombo.
const char *kScheme = R"(<?xml version="1.0" encoding="Windows-1251"?>
<scheme>
  <version>7</version>
  <meta>
    <types><type><name>string_s</name><sql>varchar(100)</sql></type></types>
    <tables>
      <table><name>Contact</name><first>1</first>
        <acl><allow><other>detail,read</other></allow></acl>
        <fields>
          <field><name>Name</name><type>string_s</type><detail>0</detail><usedef>no</usedef></field>
          <field><name>Note</name><type>string_l</type><virtual>1</virtual><detail></detail></field>
          <field><name>Secret</name><acl><allow><other></other></allow></acl></field>
        </fields>
        <layout><grid>
          <column><name>Name</name><width>120</width></column>
          <column><name>Note</name></column>
          <column><name>Secret</name><width>wide</width></column>
        </grid></layout>
      </table>
      <table><name>Contact</name><first>0</first></table>
      <table><name>contact</name></table>
    </tables>
  </meta>
  <datasets>
    <dataset><name>Contact</name><queries><select>select 1 from "tContact"</select></queries></dataset>
    <dataset><name>Event</name><queries><select>select 1 from "tEvent"</select></queries></dataset>
    <dataset><name>Event_DlgCombo</name><queries><select>select 2 from "tEvent"</select></queries></dataset>
  </datasets>
</scheme>
)";
} // namespace

class TestScheme : public QObject {
    Q_OBJECT
    std::unique_ptr<TqdScheme> m_scheme;

private slots:
    void init() { m_scheme = TqdScheme::FromText(QString::fromUtf8(kScheme)); }

    void tableLookupTakesFirstExactMatch() {
        TqdNode *t = m_scheme->TableMeta("Contact");
        // Only the first Contact entry has first set to 1, so this shows the earliest exact match
        // wins over the later Contact with first 0.
        QCOMPARE(NodeText(t, "first"), QStringLiteral("1"));
        QCOMPARE(m_scheme->TableMeta("Contact"), t);
        QCOMPARE(m_scheme->TableMeta("CONTACT"), t);   // once found, any case of the name answers from the cache
        // The type comes back as written, string_l, though only string_s is declared under types;
        // field names, unlike table names, match only with exact case.
        QCOMPARE(FindField(t, "Note")->ChildByName("type")->Content().AsString(), QStringLiteral("string_l"));
        QCOMPARE(FindField(t, "note"), nullptr);
    }

    void missingTableRaisesItsName() {
        try {
            m_scheme->TableMeta("People");
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("meta table People not found"));
        }
    }

    void datasetLookupPrefersDropDownVariant() {
        // With the suffix, Event_DlgCombo (select 2) is taken over Event (select 1); without it
        // the plain entry answers.
        TqdNode *combo = m_scheme->FindDataset("Event", "_DlgCombo");
        QCOMPARE(DatasetQuery(combo, "select"), QStringLiteral("select 2 from \"tEvent\""));
        QCOMPARE(DatasetQuery(m_scheme->DatasetByName("Event"), "select"), QStringLiteral("select 1 from \"tEvent\""));
        // No joined entry: the plain one, from the cache the second time.
        TqdNode *contact = m_scheme->FindDataset("Contact", "_DlgCombo");
        QCOMPARE(contact, m_scheme->DatasetByName("Contact"));
        QCOMPARE(m_scheme->FindDataset("Contact", "_DlgCombo"), contact);
        // A query the dataset lacks gives an empty string rather than an exception.
        QCOMPARE(DatasetQuery(contact, "insert"), QString());
    }

    void unknownDatasetIsNoneOrRaises() {
        QCOMPARE(m_scheme->FindDataset("Nope"), nullptr);
        try {
            m_scheme->DatasetByName("Nope");
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Table \"Nope\" not found"));
        }
    }

    void flags_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<bool>("unlessZero");
        // In these rows the strict flag holds only for content 1, while the UnlessZero form is
        // false only for content 0; absent, empty or other text counts as set.
        QTest::newRow("virtual 1") << "Note" << "virtual" << true << true;
        QTest::newRow("absent") << "Name" << "virtual" << false << true;
        QTest::newRow("detail 0") << "Name" << "detail" << false << false;
        QTest::newRow("detail empty") << "Note" << "detail" << false << true;
        QTest::newRow("usedef other text") << "Name" << "usedef" << false << true;
    }
    void flags() {
        QFETCH(QString, field);
        QFETCH(QString, flag);
        QFETCH(bool, strict);
        QFETCH(bool, unlessZero);
        TqdNode *f = FindField(m_scheme->TableMeta("Contact"), field);
        QCOMPARE(SchemeFlag(f, flag), strict);
        QCOMPARE(SchemeFlagUnlessZero(f, flag), unlessZero);
    }

    void accessLists_data() {
        QTest::addColumn<QString>("field");   // empty: the table
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("allowed");
        // The table's other list is detail,read: an operation passes only as a whole, case-exact
        // entry; an empty other list refuses everyone but an administrator, and a field with no
        // acl allows the operation.
        QTest::newRow("field without acl") << "Name" << "edit" << false << true;
        QTest::newRow("empty other") << "Secret" << "read" << false << false;
        QTest::newRow("empty other, admin") << "Secret" << "read" << true << true;
        QTest::newRow("listed") << "" << "detail" << false << true;
        QTest::newRow("whole names only") << "" << "rea" << false << false;
        QTest::newRow("case counts") << "" << "Read" << false << false;
        QTest::newRow("not listed") << "" << "delete" << false << false;
    }
    void accessLists() {
        QFETCH(QString, field);
        QFETCH(QString, operation);
        QFETCH(bool, admin);
        QFETCH(bool, allowed);
        TqdNode *t = m_scheme->TableMeta("Contact");
        QCOMPARE(AclAllows(field.isEmpty() ? t : FindField(t, field), operation, admin), allowed);
    }

    void gridColumnWidthDefaultsTo16() {
        TqdNode *grid = m_scheme->TableMeta("Contact")->ChildByName("layout")->ChildByName("grid");
        QCOMPARE(GridColumnWidth(grid->Child(0)), 120);
        // The second column has no width and the third has the text wide; both fall back to 16.
        QCOMPARE(GridColumnWidth(grid->Child(1)), 16);
        QCOMPARE(GridColumnWidth(grid->Child(2)), 16);
    }
};

QTEST_MAIN(TestScheme)
#include "tst_scheme.moc"
