/*
 * Checks the scheme generator TqdMakeScm: expansion of bracketed phrases against a small template,
 * the cascading delete body, parsing of procedure names, includes loaded through folder aliases,
 * and full Make runs that write a SQL script and a scheme XML file. Full runs start from
 * kTemplate, turned into CRLF text with its createdb and udf slices swapped in. The expected
 * script is assembled from kScriptAfterUdf with kDeleteBody spliced in, and every file is written
 * and read as Windows-1251. Failure rows change one piece of the template and require both output
 * files to stay unchanged. When isql-fb is installed, one slot runs the generated SQL in a real
 * database.
 */
#include "Cp1251.h"
#include "UqdMakeScm.h"
#include "UqdScheme.h"
#include "UqdXmlParser.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include "TestErrors.h"

#include <QtTest>

namespace {
// The literals here use LF, while the generator reads and writes CRLF, so templates and expected
// texts are converted before use.
QString crlf(QString s) { return s.replace(QLatin1String("\n"), QLatin1String("\r\n")); }

// The text is stored as Windows-1251 bytes, the encoding the templates declare. A failed QVERIFY2
// returns only from this helper, and the test goes on with its own checks.
void writeFile(const QString &path, const QString &text) {
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(Cp1251::encode(text));
}

// An unreadable file gives "<missing>" instead of an error, so a comparison with the expected text
// fails and shows why.
QString readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<missing>");
    return Cp1251::decode(f.readAll());
}


// Tables for the phrases.
const char *kPhraseTemplate = R"(<?xml version="1.0" encoding="Windows-1251"?>
<root>
  <template>
    <meta><types>
      <type><name>string_s</name><sql>varchar(100)</sql></type>
      <type><name>integer</name><sql>integer</sql></type>
      <type><name>refstr</name><sql>char(12)</sql></type>
      <type><name>refhier</name><sql>char(12)</sql></type>
      <type><name>ref</name><sql>char(12)</sql></type>
    </types></meta>
    <tables>
      <table><name>P</name><fields>
        <field><name>A</name><type>string_s</type></field>
        <field><name>B</name><type>integer</type></field>
        <field><name>C</name><type>string_s</type><virtual>1</virtual></field>
      </fields></table>
      <table><name>T</name><fields>
        <field><name>Name</name><type>string_s</type></field>
        <field><name>Kind</name><type>refstr</type></field>
        <field><name>Tags</name><type>multi_case</type></field>
        <field><name>Node</name><type>refhier</type></field>
      </fields></table>
      <table><name>Q</name><fields>
        <field><name>Odd</name><type>nosuch</type></field>
      </fields></table>
      <table><name>Link</name><fields>
        <field><name>Owner</name><type>ref</type><ref>Object</ref></field>
        <field><name>Target</name><type>ref</type><ref>T</ref></field>
        <field><name>Weak</name><type>weakref</type><ref>T</ref></field>
      </fields></table>
      <table><name>*</name><fields>
        <field><name>Holder</name><type>ref</type><ref>Object</ref></field>
      </fields></table>
      <table><name>RefStr</name><fields><field><name>Value</name><type>string_s</type></field></fields></table>
    </tables>
  </template>
</root>
)";

// Two tables, a placeholder, a system table, shared and per-table procedures,
// a query template and three data sets.
const char *kTemplate = R"(<?xml version="1.0" encoding="Windows-1251"?>
<root>
  <version>5</version>
  <cver>3.1</cver>
  <template>
    <meta>
      <types>
        <type><name>string_s</name><sql>varchar(100)</sql></type>
        <type><name>integer</name><sql>integer</sql><notnull>1</notnull><defval>0</defval></type>
        <type><name>ref</name><sql>char(12)</sql></type>
        <type><name>refstr</name><sql>char(12)</sql></type>
        <type><name>multi_case</name><sql>varchar(1000)</sql></type>
        <type><name>datetime</name><sql>timestamp</sql></type>
        <type><name>boolean</name><sql>smallint</sql><notnull>1</notnull><defval>0</defval></type>
      </types>
    </meta>
    <tables>
      <table>
        <name>Contact</name>
        <fields>
          <field><name>Name</name><type>string_s</type><caption>название</caption><layout>0:0</layout></field>
          <field><name>Kind</name><type>refstr</type><caption>вид</caption></field>
          <field><name>Age</name><type>integer</type><caption>возраст</caption></field>
          <field><name>Tags</name><type>multi_case</type><caption>метки</caption><virtual>1</virtual></field>
          <field><name>Created</name><type>datetime</type><caption>создан</caption></field>
          <field><name>Vip</name><type>boolean</type><caption>важный</caption></field>
        </fields>
      </table>
      <table>
        <name>People</name>
        <fields>
          <field><name>Name</name><type>string_s</type><caption>имя</caption></field>
          <field><name>Contact</name><type>ref</type><ref>Contact</ref><caption>контакт</caption></field>
          <field><name>Owner</name><type>ref</type><ref>Object</ref><caption>*владелец</caption></field>
        </fields>
      </table>
      <table>
        <name>*</name>
        <fields><field><name>Spare</name><type>string_s</type><caption>запас</caption></field></fields>
      </table>
    </tables>
    <fixes><fix>update "tContact" set "fAge" = 0 where "fAge" is null;</fix></fixes>
    <sqlscript>
      <slices>
        <createdb>CREATEDB</createdb>
        <objectdomains>create domain "dKey" as char(12);</objectdomains>
        <agegen>create generator "gAge";</agegen>
        <udf>UDF</udf>
        <objecttable>create table "tObject"
(
  "UID" char(12) not null,
  "fTable" varchar(30)
);

create table "tRefStr"
(
  "fObject" char(12) not null,
  "fValue" varchar(100)
);

alter table "tObject" add constraint PK_OBJECT primary key ("UID");

alter table "tRefStr" add constraint PK_REFSTR primary key ("fObject");</objecttable>
        <objectsys>
          <pkeys><pkey><name>PK_OBJECT</name><ddl>alter table "tObject" add constraint PK_OBJECT primary key ("UID");</ddl></pkey></pkeys>
          <indexes><table><name>Contact</name><indexes><index><fields><field><name>Name</name></field></fields></index></indexes></table></indexes>
          <generators><generator><name>gAge</name></generator></generators>
          <initdat><row>x</row></initdat>
          <tables>
            <table><name>Object</name><fields><field><name>!UID</name><type>ref</type></field><field><name>Table</name><type>string_s</type></field></fields></table>
          </tables>
        </objectsys>
        <procedures>
          <procedure>create procedure "pGetMCText" (
  "aObject" char(12),
  "aClass" varchar(100))
returns (
  "oText" varchar(1000))
as
begin
  "oText" = '[table]' || :"aClass";
  suspend;
end^</procedure>
        </procedures>
        <postproc>
          <procedure>create procedure "pInitCheck"
as
begin
  /* [table] stays */
end^</procedure>
        </postproc>
      </slices>
    </sqlscript>
    <templates>
      <delete_proc>create procedure "pObjectDelete" (
  "aObject" char(12),
  "aDel" integer)
as
  declare variable lObject char(12);
  declare variable lDel integer;
begin
  lDel = :"aDel";
[tables_del]
    delete from "tObject" where "UID" = :"aObject";
end^</delete_proc>
      <update_proc>
        <default>create procedure "p[table]Update" (
  "aObject" char(12),[fields;table;,;$new_line  "a$field_name" $field_sql_type])
as
begin
  update "t[table]" set[fields;table;,;$new_line    "f$field_name" = :"a$field_name"]
  where "fObject" = :"aObject";
end^</default>
        <spec>
          <People>create procedure "pPeopleUpdate" (
  "aObject" char(12),
  "aName" varchar(100))
as
begin
  update "tPeople" set "fName" = :"aName" where "fObject" = :"aObject";
end^</People>
        </spec>
      </update_proc>
      <insert_proc>
        <default>create procedure "p[table]Insert" (
  "aObject" char(12))
as
begin
  insert into "tObject" ("UID", "fTable") values (:"aObject", '[table]');
  insert into "t[table]" ("fObject") values (:"aObject");
end^</default>
      </insert_proc>
      <queries>
        <query><name>std</name><queries>
          <select>select * from "t[table]"</select>
          <select-old>select t."fObject" from "t[table]" t</select-old>
          <select_ext><part>[table] kept</part></select_ext>
          <refresh>select * from "t[table]" where "fObject" = :"fObject"</refresh>
        </queries></query>
      </queries>
    </templates>
  </template>
  <datasets>
    <dataset><name>Contact</name><queries>
      <select>select
[select_fields;Contact;c]
from "tContact" c
[select_refstr_joins;Contact;c]</select>
      <insert>execute procedure "pContactInsert"(:"fObject")</insert>
    </queries></dataset>
    <dataset><name>People</name><template>std</template></dataset>
    <dataset><name>*Draft</name><queries><select>[nosuch]</select></queries></dataset>
  </datasets>
</root>
)";

// This is what [tables_del] gives for kTemplate. The Object section cascades into People rows it
// owns. The Contact section cascades into People rows that refer to it and then deletes its own
// row, while People only deletes its own row. Every line is indented by four spaces, blank lines
// included.
const char *kDeleteBody = R"(    /* delete from Object */
    
    for select
      r."fObject"
    from
      "tPeople" r
    where
      r."fOwner" = :"aObject"
    into
      :lObject
    do
      execute procedure "pObjectDelete"(lObject, lDel);
    
    /* delete from Contact */
    
    for select
      r."fObject"
    from
      "tPeople" r
    where
      r."fContact" = :"aObject"
    into
      :lObject
    do
      execute procedure "pObjectDelete"(lObject, lDel);
    
    delete from
      "tContact" d
    where
      d."fObject" = :"aObject";
    
    /* delete from People */
    
    delete from
      "tPeople" d
    where
      d."fObject" = :"aObject";
    
)";

// This is the expected script from the object table slice on; DELETEBODY is replaced by
// kDeleteBody. The order is: object slice, table DDL, primary keys, foreign keys, then the
// procedures between set term lines, and finally commit. Virtual Tags gets no column, and the
// placeholder table gets none either. The integer and boolean types add default 0 not null. The
// shared pGetMCText loses its [table], because no table is set, and pPeople's update comes from
// spec. The postproc text keeps [table] unexpanded.
const char *kScriptAfterUdf = R"(create table "tObject"
(
  "UID" char(12) not null,
  "fTable" varchar(30)
);

create table "tRefStr"
(
  "fObject" char(12) not null,
  "fValue" varchar(100)
);

alter table "tObject" add constraint PK_OBJECT primary key ("UID");

alter table "tRefStr" add constraint PK_REFSTR primary key ("fObject");

create table "tContact"
(
  "fObject" char(12) not null,
  "fName" varchar(100),
  "fKind" char(12),
  "fAge" integer default 0 not null,
  "fCreated" timestamp,
  "fVip" smallint default 0 not null
);

create table "tPeople"
(
  "fObject" char(12) not null,
  "fName" varchar(100),
  "fContact" char(12),
  "fOwner" char(12)
);

alter table "tContact" add constraint PK_CONTACT primary key ("fObject");

alter table "tPeople" add constraint PK_PEOPLE primary key ("fObject");

alter table "tContact" add constraint FK_CONTACT_KIND foreign key ("fKind") references "tRefStr"("fObject");

alter table "tPeople" add constraint FK_PEOPLE_CONTACT foreign key ("fContact") references "tContact"("fObject");

alter table "tPeople" add constraint FK_PEOPLE_OWNER foreign key ("fOwner") references "tObject"("UID");

set term ^ ;

create procedure "pGetMCText" (
  "aObject" char(12),
  "aClass" varchar(100))
returns (
  "oText" varchar(1000))
as
begin
  "oText" = '' || :"aClass";
  suspend;
end^

create procedure "pObjectDelete" (
  "aObject" char(12),
  "aDel" integer)
as
  declare variable lObject char(12);
  declare variable lDel integer;
begin
  lDel = :"aDel";
DELETEBODY
    delete from "tObject" where "UID" = :"aObject";
end^

/* U/I proc for Contact */

create procedure "pContactUpdate" (
  "aObject" char(12),
  "aName" varchar(100),
  "aKind" char(12),
  "aAge" integer,
  "aCreated" timestamp,
  "aVip" smallint)
as
begin
  update "tContact" set
    "fName" = :"aName",
    "fKind" = :"aKind",
    "fAge" = :"aAge",
    "fCreated" = :"aCreated",
    "fVip" = :"aVip"
  where "fObject" = :"aObject";
end^

create procedure "pContactInsert" (
  "aObject" char(12))
as
begin
  insert into "tObject" ("UID", "fTable") values (:"aObject", 'Contact');
  insert into "tContact" ("fObject") values (:"aObject");
end^

/* U/I proc for People */

create procedure "pPeopleUpdate" (
  "aObject" char(12),
  "aName" varchar(100))
as
begin
  update "tPeople" set "fName" = :"aName" where "fObject" = :"aObject";
end^

create procedure "pPeopleInsert" (
  "aObject" char(12))
as
begin
  insert into "tObject" ("UID", "fTable") values (:"aObject", 'People');
  insert into "tPeople" ("fObject") values (:"aObject");
end^

create procedure "pInitCheck"
as
begin
  /* [table] stays */
end^

set term ; ^

commit;

)";

// This collector is written to the scheme only, never to the script. It returns one row per
// collected field: the fKind reference is read through a join and prefixed with @!*, and the
// multi-choice Tags comes from pGetMCText. The last value is cut into pieces. While 5000 or more
// characters remain, it takes 5000 characters, and lCut is the distance from their end back to the
// last space, CR, LF or tab. If that is 10, the piece keeps 4990 characters and lAt moves on by
// 4991, skipping the blank; when there is no blank, lCut is 0 and lAt moves on by 5000.
const char *kContactCollect = R"(create procedure "pContactCollect" (
  "aObject" char(12))
returns (
  "oText" varchar(5000))
as
  declare variable s0 varchar(5000);
  declare variable s1 varchar(5000);
  declare variable s2 varchar(5000);
  declare variable s3 blob sub_type text;
  declare variable lAt integer;
  declare variable lLen integer;
  declare variable lCut integer;
begin
  select
    t."fName" "fName",
    '@!*' || pKind."fValue" "fKind",
    t."fAge" "fAge",
    (select "oText" from "pGetMCText"(t."fObject", 'Contact.Tags')) "fTags"
  from
    "tContact" t
  join
    "tRefStr" pKind on (pKind."fObject" = t."fKind")
  where
    t."fObject" = :"aObject"
  into
    :s0, :s1, :s2, :s3;
  "oText" = s0;
  suspend;
  "oText" = s1;
  suspend;
  "oText" = s2;
  suspend;
  lAt = 1;
  lLen = char_length(s3);
  while (lLen - lAt >= 5000) do
  begin
    "oText" = substring(s3 from lAt for 5000);
    lCut = position(' ' in reverse(replace(replace(replace("oText", ascii_char(13), ' '), ascii_char(10), ' '), ascii_char(9), ' ')));
    if (lCut > 0) then "oText" = substring("oText" from 1 for 5000 - lCut);
    suspend;
    lAt = lAt + 5000 - lCut + iif(lCut > 0, 1, 0);
  end
  if (lAt = 1) then "oText" = s3; else "oText" = substring(s3 from lAt);
  suspend;
end^)";

// A dispatcher that reads the object's table name from tObject and forwards the rows of that
// table's collector; there is one if branch for each table that has a collector.
const char *kCollect = R"(create procedure "pCollect" (
  "aObject" char(12))
returns (
  "oText" varchar(5000))
as
  declare variable lTable varchar(200);
begin
  select
    "fTable"
  from
    "tObject"
  where
    "UID" = :"aObject"
  into
    :lTable;
  if (lTable = 'Contact') then
    for select
      "oText"
    from
      "pContactCollect"(:"aObject")
    into
      :"oText"
    do
      suspend;
  if (lTable = 'People') then
    for select
      "oText"
    from
      "pPeopleCollect"(:"aObject")
    into
      :"oText"
    do
      suspend;
end^)";

// The generator's texts use CRLF, so this split yields whole lines.
QStringList lines(const QString &s) { return s.split(QStringLiteral("\r\n")); }

// The first line where two texts part, with a little context; empty when equal.
QString firstDifference(const QString &got, const QString &want) {
    const QStringList g = lines(got), w = lines(want);
    // The loop runs to the length of the longer list. QStringList::value gives an empty string
    // past the end, so a missing trailing line counts as a difference, and each side shows up to
    // three lines joined by |.
    for (int i = 0; i < qMax(g.size(), w.size()); ++i)
        if (g.value(i) != w.value(i))
            return QStringLiteral("line %1: got [%2], want [%3]").arg(i + 1).arg(g.mid(i, 3).join("|"), w.mid(i, 3).join("|"));
    return QString();
}

// Collects the text of the named sub-node of each direct child, in child order; this is how lists
// of scheme objects are compared by name.
QStringList childNames(TqdNode *list, const QString &child = QStringLiteral("name")) {
    QStringList out;
    for (int i = 0; i < list->ChildCount(); ++i) out << NodeText(list->Child(i), child);
    return out;
}
} // namespace

class TestMakeScm : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Puts the given texts into the createdb and udf slices; the udf slice defaults to empty.
    QString templateText(const QString &createdb = QStringLiteral("CREATEDB"), const QString &udf = QString()) const {
        QString t = crlf(QString::fromUtf8(kTemplate));
        t.replace(QLatin1String("<createdb>CREATEDB</createdb>"), QStringLiteral("<createdb>%1</createdb>").arg(createdb));
        t.replace(QLatin1String("<udf>UDF</udf>"), QStringLiteral("<udf>%1</udf>").arg(udf));
        return t;
    }
    QString writeTemplate(const QString &name, const QString &text) {
        const QString path = m_dir.filePath(name);
        writeFile(path, text);
        return path;
    }
    // Each of the createdb, domain, generator and udf slices is followed by one blank line, and
    // the rest is kScriptAfterUdf with the delete body spliced in.
    QString expectedScript(const QString &createdb, const QString &udf) const {
        QString after = crlf(QString::fromUtf8(kScriptAfterUdf));
        after.replace(QLatin1String("DELETEBODY"), crlf(QString::fromUtf8(kDeleteBody)));
        return createdb + "\r\n\r\n" + "create domain \"dKey\" as char(12);\r\n\r\n" + "create generator \"gAge\";\r\n\r\n" + udf
               + "\r\n\r\n" + after;
    }
    // Empty when isql-fb is not on the PATH; the real-database slot skips in that case.
    static QString isql() { return QStandardPaths::findExecutable(QStringLiteral("isql-fb")); }
    // -q runs quietly, -b stops at the first error and -i reads the script file. Timeouts and
    // failures return texts starting with "isql", which is the prefix callers test for.
    static QString runIsql(const QString &script) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(isql(), {QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("-i"), script});
        if (!p.waitForFinished(60000)) return QStringLiteral("isql did not finish");
        const QString out = QString::fromLocal8Bit(p.readAll());
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return QStringLiteral("isql failed: ") + out;
        return out;
    }
    // Each data row gets a fresh maker that knows only kPhraseTemplate, so a table set by one row
    // cannot leak into the next.
    std::unique_ptr<TqdMakeScm> phraseMaker() {
        auto m = std::make_unique<TqdMakeScm>();
        m->SetTemplate(XmlLoadString(QString::fromUtf8(kPhraseTemplate)));
        return m;
    }

private slots:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void phrases_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result");
        QTest::newRow("table variable") << "Contact" << "p[table]Update" << "pContactUpdate";
        // With no table set, [table] expands to nothing, even inside quotes.
        QTest::newRow("table in shared text") << "" << "'[table]'" << "''";
        QTest::newRow("empty phrase") << "" << "a[]b" << "ab";
        // Brackets that do not open a phrase stay as text, so the leading ] and the trailing ] are
        // kept.
        QTest::newRow("text around kept") << "X" << "] [table] ]" << "] X ]";
        QTest::newRow("fields") << "" << "[fields;P;, ;$field_name]" << "A, B";
        // A fifth argument v also lists virtual fields, so C follows A and B.
        QTest::newRow("fields with virtual") << "" << "[fields;P;, ;$field_name;v]" << "A, B, C";
        QTest::newRow("fields of variable table") << "P" << "[fields;table;, ;$field_name]" << "A, B";
        // A colon works as the argument separator just as a semicolon does.
        QTest::newRow("colon separator") << "" << "[fields:P:-:$field_name]" << "A-B";
        // $new_line inserts CR LF before each item, and $field_sql_type is the sql text of the
        // field's type.
        QTest::newRow("types and new lines") << "" << "[fields;P;,;$new_line  \"a$field_name\" $field_sql_type]"
                                             << "\r\n  \"aA\" varchar(100),\r\n  \"aB\" integer";
        // Fields of type multi_case are left out of the list, even though kPhraseTemplate declares
        // no such type.
        QTest::newRow("fields skip multi-choice") << "" << "[fields;T;,;$field_name]" << "Name,Kind,Node";
        // The undeclared type nosuch is looked up only when the pattern asks for $field_sql_type;
        // see phraseErrors.
        QTest::newRow("unused type not needed") << "" << "[fields;Q;,;$field_name]" << "Odd";
        // Both refstr and refhier fields are listed. For the refhier field Node, the quoted
        // "tRefStr" in the pattern becomes "tRefHier", while the unquoted tRefStr at the end stays
        // as written.
        QTest::newRow("dictionary fields") << "" << "[fields_refstr;T;|;join \"tRefStr\" p$field_name tRefStr]"
                                           << "join \"tRefStr\" pKind tRefStr|join \"tRefHier\" pNode tRefStr";
        // Each field is aliased to its own name, and each refstr field is followed by its
        // dictionary value as <field>Name. The refhier Node and the multi-choice Tags get plain
        // columns only.
        QTest::newRow("select fields") << "" << "[select_fields;T;t]"
                                       << "  t.\"Name\" \"Name\",\r\n  t.\"Kind\" \"Kind\",\r\n  pKind.\"fValue\" \"KindName\",\r\n"
                                          "  t.\"Tags\" \"Tags\",\r\n  t.\"Node\" \"Node\"";
        QTest::newRow("select joins") << "" << "[select_refstr_joins;T;t]"
                                      << "join\r\n  \"tRefStr\" pKind on (pKind.\"fObject\" = t.\"Kind\")";
        // A table with no refstr fields yields no join text at all.
        QTest::newRow("select joins of table without") << "" << "<[select_refstr_joins;P;t]>" << "<>";
        QTest::newRow("missing table") << "" << "[select_fields;Nope;c]" << "*** table \"Nope\" not found ***";
        QTest::newRow("missing table of fields") << "Nope" << "[fields;table;,;x]" << "*** table \"Nope\" not found ***";
        // In these rows the text that comes out is the last argument; the arguments between it and
        // the table or field name are not echoed.
        QTest::newRow("table defined") << "" << "[if_table_defined;T;yes]" << "yes";
        QTest::newRow("table not there") << "" << "[if_table_defined;Nope;yes]" << "";
        QTest::newRow("table not defined") << "" << "[if_table_not_defined;Nope;ignored;yes]" << "yes";
        QTest::newRow("field defined") << "" << "[if_field_defined;T;Kind;x;yes]" << "yes";
        QTest::newRow("field not there") << "" << "[if_field_defined;T;Other;yes]" << "";
        QTest::newRow("field not defined") << "" << "[if_field_not_defined;Nope;Kind;yes]" << "yes";
        QTest::newRow("if table matches") << "Contact" << "[if_table;Contact;;body]" << "body";
        QTest::newRow("if table other") << "People" << "[if_table;Contact;;body]" << "";
        // The word table in a condition is taken as a literal table name, not as the current table
        // T.
        QTest::newRow("table names are literal") << "T" << "[if_table_defined;table;yes]" << "";
        // Anything after ! inside the phrase is dropped, and only the table name comes out.
        QTest::newRow("bang separator") << "Z" << "[table!ignored]" << "Z";
    }
    void phrases() {
        QFETCH(QString, table);
        QFETCH(QString, text);
        QFETCH(QString, result);
        auto m = phraseMaker();
        m->SetTable(table);
        // The table is set before expanding; rows with an empty table check expansion with no
        // current table.
        QCOMPARE(m->ExpandText(text), result);
    }

    void phraseErrors_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown phrase") << "x [nosuch;a] y" << "unknown phrase \"nosuch\"";
        // [ does not end a phrase name, so table[x becomes the name that is looked up.
        QTest::newRow("bracket as separator") << "[table[x]" << "unknown phrase \"table[x\"";
        QTest::newRow("unclosed") << "[table] and [table" << "unclosed field";
        // The [ inside the argument opens a nested phrase, which the one ] closes, leaving the
        // outer one unclosed.
        QTest::newRow("unclosed inside argument") << "[if_table_defined;T;a[b]" << "unclosed field";
        // The number in the message is the index of the missing argument: select_fields needs
        // index 2 and fields needs index 3, both counted from the phrase name at 0.
        QTest::newRow("missing piece") << "[select_fields;T]" << "List index out of bounds (2)";
        QTest::newRow("missing pattern") << "[fields;T;,]" << "List index out of bounds (3)";
        QTest::newRow("unknown type") << "[fields;Q;,;$field_sql_type]" << "unknown XType \"nosuch\"";
    }
    void phraseErrors() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        auto m = phraseMaker();
        // errorOf turns the thrown exception into its message text.
        QCOMPARE(errorOf([&] { m->ExpandText(text); }), message);
    }

    void deleteBodyCascadesThroughReferences() {
        auto m = phraseMaker();
        // Expanding the phrase and calling ObjectDeleteBody directly must give the same text.
        const QString body = m->EvalPhrase(QStringLiteral("tables_del"));
        QCOMPARE(body, m->ObjectDeleteBody());
        const QStringList got = lines(body);
        // Owner of Link and Holder of the placeholder refer to Object; Target to
        // T; the weak reference cascades nothing; RefStr and "*" keep their rows.
        auto block = [](const QString &t, const QString &f) {
            // One cascade loop: for each row of table t whose field f holds the deleted object,
            // pObjectDelete is called again with the same lDel, and the block ends with a blank
            // line of four spaces.
            return QStringList{"    for select", "      r.\"fObject\"", "    from", QString("      \"t%1\" r").arg(t), "    where",
                               QString("      r.\"f%1\" = :\"aObject\"").arg(f), "    into", "      :lObject", "    do",
                               "      execute procedure \"pObjectDelete\"(lObject, lDel);", "    "};
        };
        // Deletes the object's own row from table t.
        auto del = [](const QString &t) {
            return QStringList{"    delete from", QString("      \"t%1\" d").arg(t), "    where", "      d.\"fObject\" = :\"aObject\";", "    "};
        };
        // The Object section comes first, gathering every table whose reference points at Object.
        QStringList want = {"    /* delete from Object */", "    "};
        want << block("Link", "Owner") << block("*", "Holder");
        // The remaining sections follow the table order of kPhraseTemplate; RefStr and the
        // placeholder * get none.
        for (const char *name : {"P", "T", "Q", "Link"}) {
            const QString t = QString::fromLatin1(name);
            want << QString("    /* delete from %1 */").arg(t) << "    ";
            if (t == QLatin1String("T")) want << block("Link", "Target");
            want << del(t);
        }
        // The body ends with a line break, so splitting on CRLF leaves an empty last entry.
        want << "";
        QCOMPARE(got, want);
    }

    void procedureName_data() {
        QTest::addColumn<QString>("ddl");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "create procedure \"pX\" (\r\n  \"a\" integer) as begin end^" << "pX";
        // Case, tabs, line breaks and extra blanks around the keywords are all accepted, and the
        // name ends at the first character after its closing quote.
        QTest::newRow("blanks and case") << "\r\n\t CREATE   Procedure\r\n\"pY\"(x integer)" << "pY";
        // A name without quotes yields an empty string rather than an error, and so does a header
        // with no name.
        QTest::newRow("unquoted") << "create procedure pZ as begin end^" << "";
        QTest::newRow("header only") << "create procedure" << "";
    }
    void procedureName() {
        QFETCH(QString, ddl);
        QFETCH(QString, name);
        QCOMPARE(ProcedureName(ddl), name);
    }

    void procedureNameRefusesOtherTexts() {
        // Any start other than create procedure throws wrong token; that covers create or alter,
        // alter and empty text.
        QCOMPARE(errorOf([] { ProcedureName("create or alter procedure \"p\""); }), QStringLiteral("wrong token"));
        QCOMPARE(errorOf([] { ProcedureName("alter procedure \"p\""); }), QStringLiteral("wrong token"));
        QCOMPARE(errorOf([] { ProcedureName(""); }), QStringLiteral("wrong token"));
    }

    void includesLoadThroughAliases() {
        QDir dir(m_dir.path());
        // Folder names take the form alias.something; each one is mapped to an alias below.
        QVERIFY(dir.mkpath("inc.qd") && dir.mkpath("inc.common"));
        writeFile(dir.filePath("inc.qd/F.xml"),
                  "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<tables_part>\r\n  <x>1</x>\r\n  <include>common.G</include>\r\n</tables_part>\r\n");
        writeFile(dir.filePath("inc.common/G.xml"), "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<g>два</g>\r\n");
        // inc.F is read as alias inc, file F.xml; the include node is replaced by that file's root
        // element.
        auto tree = XmlLoadString("<?xml version=\"1.0\"?><root><a><include>inc.F</include></a><b>3</b></root>");
        TqdMakeScm m;
        m.SetIncludeFolder("inc", dir.filePath("inc.qd"));
        m.SetIncludeFolder("common", dir.filePath("inc.common"));
        // Includes inside an included file are expanded too, here common.G through the second
        // alias.
        m.ExpandIncludes(tree.get());
        TqdNode *part = tree->ChildByName("a")->Child(0);
        QCOMPARE(part->Name(), QStringLiteral("tables_part"));
        QCOMPARE(NodeText(part, "x"), QStringLiteral("1"));
        QCOMPARE(part->Child(1)->Name(), QStringLiteral("g"));
        // The Cyrillic content survives because included files are decoded as Windows-1251.
        QCOMPARE(part->Child(1)->Content().AsString(), QStringLiteral("два"));
        QCOMPARE(NodeText(tree.get(), "b"), QStringLiteral("3"));
    }

    void relativeIncludeFolderIsTakenFromProgramFolder() {
        // A relative folder is resolved against the program folder, and the process id in the name
        // keeps parallel runs apart.
        const QString folder = QStringLiteral("inc.test%1").arg(QCoreApplication::applicationPid());
        QDir bin(QCoreApplication::applicationDirPath());
        QVERIFY(bin.mkpath(folder));
        writeFile(bin.filePath(folder + "/F.xml"), "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<part>ok</part>\r\n");
        auto tree = XmlLoadString("<?xml version=\"1.0\"?><root><include>inc.F</include></root>");
        TqdMakeScm m;
        m.SetIncludeFolder("inc", folder);
        const QString error = errorOf([&] { m.ExpandIncludes(tree.get()); });
        // The folder is removed before the checks, so a failing check does not leave it in the
        // program folder.
        QDir(bin.filePath(folder)).removeRecursively();
        QCOMPARE(error, QStringLiteral("<no exception>"));
        QCOMPARE(tree->Child(0)->Name(), QStringLiteral("part"));
        QCOMPARE(tree->Child(0)->Content().AsString(), QStringLiteral("ok"));
    }

    void brokenIncludesEndTheGeneration() {
        QDir dir(m_dir.path());
        QVERIFY(dir.mkpath("loop"));
        writeFile(dir.filePath("loop/L.xml"), "<?xml version=\"1.0\"?>\r\n<l><include>loop.L</include></l>\r\n");
        TqdMakeScm m;
        m.SetIncludeFolder("loop", dir.filePath("loop"));
        auto missing = XmlLoadString("<?xml version=\"1.0\"?><root><include>loop.Nope</include></root>");
        // A file that does not exist under the alias folder ends expansion with an error.
        QVERIFY(errorOf([&] { m.ExpandIncludes(missing.get()); }).startsWith("Cannot open file"));
        auto looping = XmlLoadString("<?xml version=\"1.0\"?><root><include>loop.L</include></root>");
        // A file that includes itself is stopped by a depth limit instead of recursing without
        // end.
        QVERIFY(errorOf([&] { m.ExpandIncludes(looping.get()); }).startsWith("includes nested too deep"));
    }

    void scriptOfTwoTablesIsExact() {
        const QString udf = "DECLARE EXTERNAL FUNCTION strlen\r\n  CSTRING(32767)\r\n  RETURNS INTEGER BY VALUE\r\n  ENTRY_POINT 'IB_UDF_strlen' MODULE_NAME 'ib_udf';\r\n\r\n"
                            "  \r\n;declare external function\r\nabs DOUBLE PRECISION RETURNS DOUBLE PRECISION BY VALUE ENTRY_POINT 'IB_UDF_abs' MODULE_NAME 'ib_udf';";
        const QString tpl = writeTemplate("two.xml", templateText("CREATEDB", udf));
        const QString script = m_dir.filePath("two.sql"), schemeFile = m_dir.filePath("two.scheme.xml");
        TqdMakeScm m;
        m.Make(tpl, script, schemeFile);
        const QString got = readFile(script);
        const QString want = expectedScript("CREATEDB", udf);
        // Reports the first differing line before the full comparison, which would print the whole
        // script.
        QCOMPARE(firstDifference(got, want), QString());
        QCOMPARE(got, want);
        TqdScheme scheme(XmlLoadFile(schemeFile));
        TqdNode *udfs = scheme.DbObjects()->ChildByName("udfs");
        // Names are taken from the declarations and stored in upper case, in their order.
        QCOMPARE(childNames(udfs), (QStringList{"STRLEN", "ABS"}));
        // The empty statement is dropped, so the second declaration's text starts right after the
        // lone semicolon.
        QCOMPARE(NodeText(udfs->Child(1), "ddl"), udf.mid(udf.indexOf(";declare") + 1));
        QCOMPARE(NodeText(udfs->Child(0), "ddl"), udf.left(udf.indexOf(';') + 1));

        // The scheme file is the tree's own text form.
        QFile f(schemeFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        // The scheme file is written as Windows-1251 with CRLF line ends and a scheme root
        // element.
        QVERIFY(bytes.startsWith("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<scheme>\r\n"));
        QVERIFY(bytes.contains(Cp1251::encode(QStringLiteral("название"))));
    }

    void schemeDocumentDescribesTheTemplate() {
        // The trailing blank text and lone semicolon make an empty statement, which adds no second
        // udf.
        const QString udf = "declare external function\r\n  strlen CSTRING(32767) RETURNS INTEGER BY VALUE ENTRY_POINT 'IB_UDF_strlen' MODULE_NAME 'ib_udf';\r\n\r\n  ;  ";
        const QString tpl = writeTemplate("doc.xml", templateText("CREATEDB", udf));
        const QString schemeFile = m_dir.filePath("doc.scheme.xml");
        TqdMakeScm m;
        m.Make(tpl, m_dir.filePath("doc.sql"), schemeFile);
        TqdScheme scheme(XmlLoadFile(schemeFile));
        QCOMPARE(NodeText(scheme.Root(), "version"), QStringLiteral("5"));
        QCOMPARE(NodeText(scheme.Root(), "cver"), QStringLiteral("3.1"));
        TqdNode *db = scheme.DbObjects();
        QCOMPARE(childNames(db, QString()).size(), db->ChildCount());
        QStringList kinds;
        for (int i = 0; i < db->ChildCount(); ++i) kinds << db->Child(i)->Name();
        // The groups appear in this fixed order, whether or not they hold entries.
        QCOMPARE(kinds, (QStringList{"udfs", "pkeys", "fkeys", "procedures", "triggers", "indexes", "generators", "exceptions", "initdat"}));

        TqdNode *udfs = db->ChildByName("udfs");
        QCOMPARE(childNames(udfs), QStringList{"STRLEN"});
        QCOMPARE(NodeText(udfs->Child(0), "ddl"), udf.left(udf.indexOf(';') + 1));
        // The objectsys key comes first, followed by one generated key per table in table order.
        QCOMPARE(childNames(db->ChildByName("pkeys")), (QStringList{"PK_OBJECT", "PK_CONTACT", "PK_PEOPLE"}));
        QCOMPARE(NodeText(db->ChildByName("pkeys")->Child(1), "ddl"),
                 QStringLiteral("alter table \"tContact\" add constraint PK_CONTACT primary key (\"fObject\");"));
        QCOMPARE(childNames(db->ChildByName("fkeys")), (QStringList{"FK_CONTACT_KIND", "FK_PEOPLE_CONTACT", "FK_PEOPLE_OWNER"}));
        // The procedures from the script come first, in script order; the collectors follow,
        // ending with the pCollect dispatcher.
        QCOMPARE(childNames(db->ChildByName("procedures")),
                 (QStringList{"pGetMCText", "pObjectDelete", "pContactUpdate", "pContactInsert", "pPeopleUpdate", "pPeopleInsert",
                              "pInitCheck", "pContactCollect", "pPeopleCollect", "pCollect"}));
        TqdNode *procedures = db->ChildByName("procedures");
        QVERIFY(NodeText(procedures->Child(2), "ddl").startsWith("create procedure \"pContactUpdate\" (\r\n  \"aObject\" char(12),\r\n  \"aName\""));
        QCOMPARE(NodeText(FindEntry(procedures, "pContactCollect"), "ddl"), crlf(QString::fromUtf8(kContactCollect)));
        QCOMPARE(NodeText(FindEntry(procedures, "pCollect"), "ddl"), crlf(QString::fromUtf8(kCollect)));
        // A reference to another table's object shows that table's Name through a join, with the
        // same @!* prefix.
        QVERIFY(NodeText(FindEntry(procedures, "pPeopleCollect"), "ddl")
                    .contains("    '@!*' || pContact.\"fName\" \"fContact\"\r\n  from\r\n    \"tPeople\" t\r\n  join\r\n"
                              "    \"tContact\" pContact on (pContact.\"fObject\" = t.\"fContact\")\r\n"));
        QCOMPARE(NodeText(db->ChildByName("indexes")->Child(0), "name"), QStringLiteral("Contact"));
        QCOMPARE(NodeText(db->ChildByName("generators")->Child(0), "name"), QStringLiteral("gAge"));
        QCOMPARE(NodeText(db->ChildByName("initdat"), "row"), QStringLiteral("x"));

        // Placeholders and system tables are described too.
        QCOMPARE(childNames(scheme.Tables()), (QStringList{"Contact", "People", "*", "Object"}));
        QCOMPARE(NodeText(scheme.TableMeta("Object"), "system"), QStringLiteral("1"));
        QCOMPARE(NodeText(scheme.TableMeta("Contact"), "system"), QString());
        QCOMPARE(NodeText(FindField(scheme.TableMeta("Contact"), "Name"), "layout"), QStringLiteral("0:0"));
        // All seven declared types are kept, used or not.
        QCOMPARE(childNames(scheme.Types()).size(), 7);
        QCOMPARE(NodeText(scheme.Fixes(), "fix"), QStringLiteral("update \"tContact\" set \"fAge\" = 0 where \"fAge\" is null;"));

        // *Draft is left out, and its unknown [nosuch] phrase caused no error, so the data set was
        // dropped before expansion.
        QCOMPARE(childNames(scheme.Datasets()), (QStringList{"Contact", "People"}));
        TqdNode *contact = scheme.DatasetByName("Contact");
        // The data set's own select has its phrases expanded, with alias c passed to both.
        QCOMPARE(DatasetQuery(contact, "select"),
                 QStringLiteral("select\r\n  c.\"Name\" \"Name\",\r\n  c.\"Kind\" \"Kind\",\r\n  pKind.\"fValue\" \"KindName\",\r\n"
                                "  c.\"Age\" \"Age\",\r\n  c.\"Tags\" \"Tags\",\r\n  c.\"Created\" \"Created\",\r\n  c.\"Vip\" \"Vip\"\r\n"
                                "from \"tContact\" c\r\njoin\r\n  \"tRefStr\" pKind on (pKind.\"fObject\" = c.\"Kind\")"));
        // Template queries do not reach a data set that has its own queries; Contact does get an
        // empty update entry.
        QVERIFY(!contact->ChildByName("queries")->ChildByName("select-old")->Exists());
        QCOMPARE(DatasetQuery(contact, "update"), QString());
        QVERIFY(contact->ChildByName("queries")->ChildByName("update")->Exists());
        TqdNode *people = scheme.DatasetByName("People");
        // People takes every query from template std with [table] set to People; the select_ext
        // parts are copied unexpanded.
        QCOMPARE(DatasetQuery(people, "select"), QStringLiteral("select * from \"tPeople\""));
        QCOMPARE(DatasetQuery(people, "select-old"), QStringLiteral("select t.\"fObject\" from \"tPeople\" t"));
        QCOMPARE(NodeText(people->ChildByName("queries")->ChildByName("select_ext"), "part"), QStringLiteral("[table] kept"));
        QCOMPARE(DatasetQuery(people, "refresh"), QStringLiteral("select * from \"tPeople\" where \"fObject\" = :\"fObject\""));
        // Neither Contact nor std defines an insert, so none is filled in for People.
        QCOMPARE(DatasetQuery(people, "insert"), QString());
    }

    void failuresKeepTheEarlierScheme_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong udf") << "<udf></udf>" << "<udf>declare function x;</udf>" << "wrong udf";
        QTest::newRow("query template") << "<template>std</template>" << "<template>nope</template>" << "query template \"nope\" not found";
        QTest::newRow("column type") << "<type>datetime</type>" << "<type>date_time</type>" << "unknown XType \"date_time\"";
        QTest::newRow("procedure text") << "<procedure>create procedure \"pInitCheck\"" << "<procedure>create trigger \"pInitCheck\""
                                        << "wrong token";
        QTest::newRow("phrase") << "update \"t[table]\" set" << "update \"t[tablex]\" set" << "unknown phrase \"tablex\"";
        // Names the database cannot hold: the generator refuses them before it writes anything.
        const QString name31 = QStringLiteral("Age") + QString(28, u'x');
        QTest::newRow("column too long") << "<name>Age</name>" << "<name>" + name31 + "</name>"
                                         << "Имя столбца \"f" + name31 + "\" длиннее 31 символа: база данных не принимает более длинных имён";
        // "Kind" plus 17 letters makes 21 characters; FK_CONTACT_ adds 11 more, giving a
        // 32-character key name.
        const QString list = QStringLiteral("Kind") + QString(17, u'x');
        QTest::newRow("key too long") << "<name>Kind</name><type>refstr</type><caption>"
                                      << "<name>" + list + "</name><type>refstr</type><caption>"
                                      << "Имя внешнего ключа \"FK_CONTACT_" + list.toUpper() + "\" длиннее 31 символа: база данных не принимает более длинных имён";
        // A field named Object becomes the column fObject, which clashes with the table's key
        // column.
        QTest::newRow("key column twice") << "<name>Age</name>" << "<name>Object</name>"
                                          << "Имя столбца \"fObject\" встречается в \"tContact\" дважды";
    }
    void failuresKeepTheEarlierScheme() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(QString, message);
        QString text = templateText();
        // The piece to replace must be present, or the row would test the unchanged template.
        QVERIFY(text.contains(from));
        text.replace(from, to);
        const QString tpl = writeTemplate("bad.xml", text);
        const QString schemeFile = m_dir.filePath("bad.scheme.xml");
        // Both outputs are seeded with known text; after the error both must still hold it, so
        // Make writes nothing when generation fails.
        writeFile(schemeFile, "earlier");
        const QString scriptFile = m_dir.filePath("bad.sql");
        writeFile(scriptFile, "earlier");
        TqdMakeScm m;
        QCOMPARE(errorOf([&] { m.Make(tpl, scriptFile, schemeFile); }), message);
        QCOMPARE(readFile(schemeFile), QStringLiteral("earlier"));
        QCOMPARE(readFile(scriptFile), QStringLiteral("earlier"));
    }

    void tablesWithoutCollectableFieldsGetNoCollector() {
        QString text = templateText();
        // Contact keeps only fields the full text leaves out; People is renamed away.
        for (const char *f : {"Name", "Kind", "Age"})
            text.remove(QRegularExpression(QStringLiteral("<field><name>%1</name><type>[a-z_]+</type><caption>[^<]*</caption>(<layout>0:0</layout>)?</field>").arg(f)));
        text.replace("<name>Tags</name><type>multi_case</type><caption>метки</caption>", "<name>Tags</name><type>multi_case</type><caption>*метки</caption>");
        text.replace("<name>People</name>", "<name>Person</name>");
        // The spec entry is keyed by table name, so it is renamed along with the table and the
        // procedure inside it.
        text.replace("<People>create procedure \"pPeopleUpdate\"", "<Person>create procedure \"pPersonUpdate\"");
        text.replace("</People>", "</Person>");
        const QString tpl = writeTemplate("nocollect.xml", text);
        const QString schemeFile = m_dir.filePath("nocollect.scheme.xml");
        TqdMakeScm m;
        m.Make(tpl, m_dir.filePath("nocollect.sql"), schemeFile);
        TqdScheme scheme(XmlLoadFile(schemeFile));
        TqdNode *procedures = scheme.DbObjects()->ChildByName("procedures");
        QCOMPARE(FindEntry(procedures, "pContactCollect"), nullptr);
        // pCollect is still generated, but it has no branches and ends right after reading lTable.
        const QString collect = NodeText(FindEntry(procedures, "pCollect"), "ddl");
        QVERIFY(!collect.contains("if ("));
        QVERIFY(collect.endsWith("  into\r\n    :lTable;\r\nend^"));
    }

    void generatedScriptRunsInFirebird() {
        if (isql().isEmpty()) QSKIP("isql-fb is not installed");
        const QString db = m_dir.filePath("gen.fdb");
        const QString tpl = writeTemplate("run.xml", templateText(
            QStringLiteral("create database '%1' user 'SYSDBA' default character set WIN1251;").arg(db)));
        const QString script = m_dir.filePath("run.sql"), schemeFile = m_dir.filePath("run.scheme.xml");
        TqdMakeScm m;
        m.Make(tpl, script, schemeFile);
        QString out = runIsql(script);
        // Any isql failure text starts with "isql", as runIsql guarantees.
        QVERIFY2(!out.startsWith("isql"), qPrintable(out));

        // The collectors are kept in the scheme only; they must compile and run too.
        TqdScheme scheme(XmlLoadFile(schemeFile));
        TqdNode *procedures = scheme.DbObjects()->ChildByName("procedures");
        QString check = QStringLiteral("connect '%1' user 'SYSDBA';\r\n").arg(db);
        // P1 refers to C1 both as its contact and as its owner, so deleting C1 has to remove P1
        // along either path.
        check += "insert into \"tObject\" values ('C1', 'Contact');\r\n"
                 "insert into \"tObject\" values ('P1', 'People');\r\n"
                 "insert into \"tRefStr\" values ('R1', 'клиент');\r\n"
                 "insert into \"tContact\" (\"fObject\", \"fName\", \"fKind\", \"fAge\") values ('C1', 'Ромашка', 'R1', 7);\r\n"
                 "insert into \"tPeople\" (\"fObject\", \"fName\", \"fContact\", \"fOwner\") values ('P1', 'Иванов', 'C1', 'C1');\r\n"
                 "set term ^ ;\r\n";
        // The collectors are added between the set term lines, so their ^ terminators are
        // understood.
        for (const char *name : {"pContactCollect", "pPeopleCollect", "pCollect"})
            check += NodeText(FindEntry(procedures, name), "ddl") + "\r\n";
        check += "set term ; ^\r\ncommit;\r\n"
                 "select '#' || \"oText\" from \"pCollect\"('C1');\r\n"
                 "select '#' || \"oText\" from \"pCollect\"('P1');\r\n"
                 "execute procedure \"pObjectDelete\"('C1', 0);\r\n"
                 "select '#' || count(*) from \"tPeople\";\r\n";
        const QString checkFile = m_dir.filePath("check.sql");
        writeFile(checkFile, check);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // The connection charset WIN1251 matches the Cp1251 decoding of the output below.
        p.start(isql(), {"-q", "-b", "-ch", "WIN1251", "-i", checkFile});
        QVERIFY(p.waitForFinished(60000));
        out = Cp1251::decode(p.readAll());
        QVERIFY2(p.exitCode() == 0, qPrintable(out));
        QStringList rows;
        // Only result rows carry the # prefix, so headers and blank lines from isql are skipped.
        for (const QString &line : out.split(QRegularExpression("[\r\n]+")))
            if (line.startsWith('#')) rows << line.trimmed();
        // C1 yields its name, the @!* kind value, its age and the Tags text that pGetMCText builds
        // from the class name. P1 yields its name and its contact's name. The final count of 0
        // shows that deleting C1 also removed P1.
        QCOMPARE(rows, (QStringList{"#Ромашка", "#@!*клиент", "#7", "#Contact.Tags", "#Иванов", "#@!*Ромашка", "#0"}));
    }
};

QTEST_MAIN(TestMakeScm)
#include "tst_makescm.moc"
