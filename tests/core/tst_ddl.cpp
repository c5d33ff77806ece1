/*
 * Checks the helpers that turn parsed XML descriptions into Firebird-style DDL text: column types,
 * create-table and create-index statements, procedure stubs, create-to-alter rewrites and the
 * table name inside an alter statement. Each input is parsed by load into a node tree that the
 * case owns through a unique_ptr. The type catalogue is parsed once in initTestCase and kept in
 * m_types for every case that resolves a field's type. Failures are compared through errorOf,
 * which yields the message of the exception thrown by the lambda it is given.
 */
#include "UqdDDL.h"
#include "UqdXmlParser.h"

#include "TestErrors.h"

#include <QtTest>

namespace {
// Prepends a Windows-1251 XML declaration so every snippet parses with the same encoding, and
// hands the whole tree to the caller.
std::unique_ptr<TqdNode> load(const QString &body) {
    return XmlLoadString(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>") + body);
}

// Four types that cover each branch of the column text: no extras, a default with not null, not
// null alone, and a notnull of "yes" with an empty defval.
const QString kTypes = QStringLiteral(
    "<types>"
    "<type><name>string_s</name><sql>varchar(100)</sql></type>"
    "<type><name>integer</name><sql>integer</sql><notnull>1</notnull><defval>0</defval></type>"
    "<type><name>ref</name><sql>char(12)</sql><notnull>1</notnull></type>"
    "<type><name>boolean</name><sql>smallint</sql><notnull>yes</notnull><defval></defval></type>"
    "</types>");

} // namespace

// m_types must be loaded before columnTypes, unknownTypeNamesIt and createTable run, which
// initTestCase guarantees since Qt runs it before any other slot.
class TestDDL : public QObject {
    Q_OBJECT
    std::unique_ptr<TqdNode> m_types;

private slots:
    void initTestCase() { m_types = load(kTypes); }

    // Splits at the first separator only: "inc.file.x" gives "inc" and "file.x".
    void splitAtChar() {
        QString a, b;
        QVERIFY(SplitAtChar("inc.file.x", u'.', a, b));
        QCOMPARE(a, QStringLiteral("inc"));
        QCOMPARE(b, QStringLiteral("file.x"));
        // With no separator the call returns false, puts the whole text in a and empties b,
        // overwriting the "file.x" left by the previous call.
        QVERIFY(!SplitAtChar("nodot", u'.', a, b));
        QCOMPARE(a, QStringLiteral("nodot"));
        QCOMPARE(b, QString());
    }

    void blanks_data() {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("collapsed");
        QTest::addColumn<QString>("upper");
        // CollapseBlanks turns each run of CR, LF, tab or space into one space, keeping a leading
        // and trailing one. BlankUpper instead swaps each blank for a space one for one, so "\r\n
        // " becomes four spaces and "\t\t" two, and upper-cases the letters.
        QTest::newRow("runs") << "\r\n  alter\t\ttable x " << " alter table x " << "    ALTER  TABLE X ";
        // Only Latin letters are upper-cased: "таб" stays as it is while "as" becomes "AS".
        QTest::newRow("cyrillic kept") << "as\tтаб" << "as таб" << "AS таб";
        QTest::newRow("empty") << "" << "" << "";
    }
    void blanks() {
        QFETCH(QString, in);
        QFETCH(QString, collapsed);
        QFETCH(QString, upper);
        QCOMPARE(CollapseBlanks(in), collapsed);
        QCOMPARE(BlankUpper(in), upper);
    }

    void columnTypes_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("ddl");
        QTest::addColumn<QString>("sql");
        QTest::newRow("plain") << "string_s" << "varchar(100)" << "varchar(100)";
        // The column text is the sql, then " default " with defval when the type has one, then "
        // not null": integer gives "integer default 0 not null". ColumnSQLType always returns the
        // bare sql.
        QTest::newRow("default and not null") << "integer" << "integer default 0 not null" << "integer";
        // A notnull of "yes" adds nothing, since only "1" counts, while the present but empty
        // defval still yields "default " with a trailing blank.
        QTest::newRow("not null only for 1") << "boolean" << "smallint default " << "smallint";
        QTest::newRow("not null") << "ref" << "char(12) not null" << "char(12)";
    }
    void columnTypes() {
        QFETCH(QString, type);
        QFETCH(QString, ddl);
        QFETCH(QString, sql);
        auto field = load("<field><name>X</name><type>" + type + "</type></field>");
        QCOMPARE(ColumnTypeDDL(m_types.get(), field.get()), ddl);
        QCOMPARE(ColumnSQLType(m_types.get(), field.get()), sql);
    }

    // Type names are matched case-sensitively, so "String_s" misses "string_s" and the error
    // quotes the name as written.
    void unknownTypeNamesIt() {
        auto field = load("<field><name>X</name><type>String_s</type></field>");
        QCOMPARE(errorOf([&] { ColumnTypeDDL(m_types.get(), field.get()); }), QStringLiteral("unknown XType \"String_s\""));
    }

    void createTable_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("ddl");
        // Table names get a "t" prefix and columns an "f" prefix. A leading "fObject" char(12) not
        // null column is added, and fields whose name starts with "*", fields with an empty name
        // and virtual fields are left out. Columns are indented by two spaces and joined with
        // ",\r\n".
        QTest::newRow("ordinary") << "<table><name>Contact</name><fields>"
                                     "<field><name>Name</name><type>string_s</type></field>"
                                     "<field><name>*Skip</name><type>string_s</type></field>"
                                     "<field><name></name><type>string_s</type></field>"
                                     "<field><name>Calc</name><type>none</type><virtual>1</virtual></field>"
                                     "<field><name>Age</name><type>integer</type></field>"
                                     "</fields></table>"
                                  << "create table \"tContact\"\r\n(\r\n  \"fObject\" char(12) not null,\r\n"
                                     "  \"fName\" varchar(100),\r\n  \"fAge\" integer default 0 not null\r\n);";
        // A system table gets no fObject column, and a "!" prefix makes the rest of the name the
        // literal column name: "!UID" becomes "UID".
        QTest::newRow("system with literal column") << "<table><name>Object</name><system>1</system><fields>"
                                                        "<field><name>!UID</name><type>ref</type></field>"
                                                        "<field><name>Table</name><type>string_s</type></field>"
                                                        "</fields></table>"
                                                     << "create table \"tObject\"\r\n(\r\n  \"UID\" char(12) not null,\r\n"
                                                        "  \"fTable\" varchar(100)\r\n);";
        // Even with every field virtual, the fObject column is still written.
        QTest::newRow("only virtual fields") << "<table><name>Memo</name><fields>"
                                                "<field><name>Calc</name><type>string_s</type><virtual>1</virtual></field>"
                                                "</fields></table>"
                                             << "create table \"tMemo\"\r\n(\r\n  \"fObject\" char(12) not null\r\n);";
    }
    void createTable() {
        QFETCH(QString, table);
        QFETCH(QString, ddl);
        auto t = load(table);
        QCOMPARE(CreateTableDDL(m_types.get(), t.get()), ddl);
    }

    // The name is "i_", the table name, one initial per field joined by "_", then the index's
    // two-digit position among the indexes: the third index on Name and Date gives
    // i_Contact_N_D_02.
    void indexNamesCarryFieldInitialsAndPosition() {
        auto t = load("<table><name>Contact</name><indexes>"
                      "<index><fields><field><name>Name</name></field></fields></index>"
                      "<index><fields><field><name>Group</name></field></fields></index>"
                      "<index><fields><field><name>Name</name></field><field><name>Date</name></field></fields></index>"
                      "</indexes></table>");
        TqdNode *third = t->ChildByName("indexes")->Child(2);
        QCOMPARE(IndexName(t.get(), third), QStringLiteral("i_Contact_N_D_02"));
        // The index name stays unquoted, while the table and "f"-prefixed columns are quoted and
        // the columns are joined by ", ".
        QCOMPARE(CreateIndexDDL(t.get(), third), QStringLiteral("create index i_Contact_N_D_02 on \"tContact\"(\"fName\", \"fDate\");"));
        QCOMPARE(CreateIndexDDL(t.get(), t->ChildByName("indexes")->Child(0)),
                 QStringLiteral("create index i_Contact_N_00 on \"tContact\"(\"fName\");"));
    }

    // Here descending precedes fields and the expected text still puts "descending" before
    // "index". The field Object maps to "fObject" like any other field.
    void descendingIndexIsCreatedDescending() {
        auto t = load("<table><name>Contact</name><indexes>"
                      "<index><fields><field><name>Name</name></field></fields></index>"
                      "<index><descending>1</descending><fields><field><name>Name</name></field><field><name>Object</name></field></fields></index>"
                      "</indexes></table>");
        QCOMPARE(CreateIndexDDL(t.get(), t->ChildByName("indexes")->Child(1)),
                 QStringLiteral("create descending index i_Contact_N_O_01 on \"tContact\"(\"fName\", \"fObject\");"));
    }

    // Descending after fields gives the same result, so its place inside the index element does
    // not matter; the first index, without it, stays ascending.
    void aDescendingIndexIsMadeDescending() {
        auto t = load("<table><name>Event</name><indexes>"
                      "<index><fields><field><name>DateTime</name></field></fields></index>"
                      "<index><fields><field><name>Contact</name></field><field><name>DateTime</name></field></fields>"
                      "<descending>1</descending></index>"
                      "</indexes></table>");
        QCOMPARE(CreateIndexDDL(t.get(), t->ChildByName("indexes")->Child(1)),
                 QStringLiteral("create descending index i_Event_C_D_01 on \"tEvent\"(\"fContact\", \"fDateTime\");"));
        QCOMPARE(CreateIndexDDL(t.get(), t->ChildByName("indexes")->Child(0)),
                 QStringLiteral("create index i_Event_D_00 on \"tEvent\"(\"fDateTime\");"));
    }

    // The computed expression replaces the column list as "computed by (expr)", while the name
    // still comes from the listed fields: Priority and DateTime give P_D.
    void anIndexOfAnExpressionIsComputedByIt() {
        auto t = load("<table><name>Project</name><indexes>"
                      "<index><fields><field><name>Priority</name></field><field><name>DateTime</name></field></fields>"
                      "<computed>0 - \"fPriority\"</computed></index>"
                      "</indexes></table>");
        QCOMPARE(CreateIndexDDL(t.get(), t->ChildByName("indexes")->Child(0)),
                 QStringLiteral("create index i_Project_P_D_00 on \"tProject\" computed by (0 - \"fPriority\");"));
    }

    // An empty field name has no initial, so naming the index fails with a message starting "wrong
    // index".
    void indexFieldWithoutNameIsRefused() {
        auto t = load("<table><name>Contact</name><indexes><index><fields><field><name></name></field></fields></index></indexes></table>");
        QVERIFY(errorOf([&] { IndexName(t.get(), t->ChildByName("indexes")->Child(0)); }).startsWith("wrong index"));
    }

    void procedureStub_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stub");
        // The text is cut after the first "as" followed by one blank, case-insensitively, and that
        // blank is kept. The body from there on, declared variables included, is replaced by
        // "begin\r\n  suspend;\r\nend^\r\n". In the first row, "as\r\n" keeps only "as\r".
        QTest::newRow("as on its own line")
            << "create procedure \"pX\" (\r\n  \"aObject\" char(12))\r\nreturns (\"oText\" varchar(10))\r\nas\r\n  declare variable s integer;\r\nbegin\r\n  suspend;\r\nend^"
            << "create procedure \"pX\" (\r\n  \"aObject\" char(12))\r\nreturns (\"oText\" varchar(10))\r\nas\rbegin\r\n  suspend;\r\nend^\r\n";
        // "AS" and the tab after it are kept as written, while the appended body is always lower
        // case.
        QTest::newRow("upper case, tab") << "CREATE PROCEDURE \"pY\" AS\tBEGIN END^" << "CREATE PROCEDURE \"pY\" AS\tbegin\r\n  suspend;\r\nend^\r\n";
        // The "as" need not start a word: "aHas " is matched first, so the parameter list is cut
        // there.
        QTest::newRow("end of a longer word") << "create procedure \"pZ\" (aHas integer) as begin end^"
                                              << "create procedure \"pZ\" (aHas begin\r\n  suspend;\r\nend^\r\n";
    }
    void procedureStub() {
        QFETCH(QString, text);
        QFETCH(QString, stub);
        QCOMPARE(ProcedureStubDDL(text), stub);
    }

    void procedureRewritesRefuseOtherTexts() {
        // An "as" with no blank after it gives no match, and a create text with a leading blank is
        // refused. Both refusals use the same message.
        QCOMPARE(errorOf([] { ProcedureStubDDL("create procedure \"p\"(x integer)as"); }), QStringLiteral("wrong procedure DDL"));
        QCOMPARE(errorOf([] { CreateToAlterDDL(" create procedure x as"); }), QStringLiteral("wrong procedure DDL"));
        // The leading "Create" and the blank after it become "ALTER ", the rest of the text is
        // kept unchanged and "\r\n" is appended.
        QCOMPARE(CreateToAlterDDL("Create\r\nprocedure \"p\" as begin end^"), QStringLiteral("ALTER \nprocedure \"p\" as begin end^\r\n"));
    }

    void alterTableName_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("name");
        // The name is the double-quoted text after "alter table", without its quotes.
        QTest::newRow("key") << "alter table \"tContact\" add constraint PK_CONTACT primary key (\"fObject\");" << "tContact";
        // Blank runs, CR/LF and any letter case between the words are accepted.
        QTest::newRow("blanks and case") << "\r\n  ALTER\r\n Table   \"tEvent\" add" << "tEvent";
        // An unquoted name yields an empty string, not an error.
        QTest::newRow("unquoted") << "alter table tEvent add" << "";
    }
    void alterTableName() {
        QFETCH(QString, statement);
        QFETCH(QString, name);
        QCOMPARE(AlterTableName(statement), name);
    }

    // Any statement that is not "alter table" is refused, including other alter statements, and
    // the message is the same one the procedure rewrites use.
    void alterTableNameRefusesOtherStatements() {
        QCOMPARE(errorOf([] { AlterTableName("create table \"t\" (x integer)"); }), QStringLiteral("wrong procedure DDL"));
        QCOMPARE(errorOf([] { AlterTableName("alter index x"); }), QStringLiteral("wrong procedure DDL"));
    }
};

QTEST_MAIN(TestDDL)
#include "tst_ddl.moc"
