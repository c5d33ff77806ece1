/*
 * Builds a template's XML text from a Variant_, writes it to a folder, and has TqdMakeScm turn it
 * into an SQL script and a scheme file. createStock runs the stock script on a database, stores
 * the scheme in tDatabase, runs pUpgrade and adds linked contact, office and people rows. columns
 * and names read results back through short read-only transactions. asyncWrites needs the database
 * open: it closes it, changes its write mode and opens it again.
 */
#pragma once
// Small scheme templates for the upgrade and backup tests: a stock scheme and
// changed ones, turned into a script and a run-time scheme by the generator,
// the script run on a fresh database.
#include "Cp1251.h"
#include "FbDatabase.h"
#include "FbScript.h"
#include "FbServices.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UqdMakeScm.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

namespace UpgradeFixture {

// Each flag changes one part of templateText, and the flags can be combined. A default Variant_
// gives the stock scheme.
struct Variant_ {
    // Contact: Phone dropped, Age retyped to float, Email, Region and Sector (refstr) added.
    bool contactChanged = false;
    // Office: Address retyped to a longer string; People: Post dropped, Birth added.
    bool officePeopleChanged = false;
    // Project added, Note dropped.
    bool tablesChanged = false;
    // The last procedure's body refers to a column that does not exist.
    bool brokenProcedure = false;
};

// The caption is the lower-cased name, and extra is put inside the element unchanged. For example,
// field("Contact", "ref", "<ref>Contact</ref>") gives a ref field with the caption contact that
// points at the Contact table.
inline QString field(const QString &name, const QString &type, const QString &extra = QString()) {
    return QStringLiteral("<field><name>%1</name><type>%2</type><caption>%3</caption>%4</field>\n")
        .arg(name, type, name.toLower(), extra);
}

// fields must already be text that field() produced; it is placed between the fields tags as it
// is.
inline QString table(const QString &name, const QString &fields) {
    return QStringLiteral("<table><name>%1</name><fields>\n%2</fields></table>\n").arg(name, fields);
}

// Builds the tables Contact, Office, People and Event, plus a fifth table chosen by tablesChanged.
// It then fills %1 with the tables and %2 with pHelper's body.
inline QString templateText(const Variant_ &v) {
    QString contact = field("Name", "string_s") + field("Kind", "refstr");
    if (!v.contactChanged) contact += field("Phone", "string_s");
    // Age exists in every variant but changes type, so an upgrade has to turn an integer column
    // into double precision.
    contact += field("Age", v.contactChanged ? "float" : "integer");
    if (v.contactChanged) contact += field("Email", "string_s") + field("Region", "refstr") + field("Sector", "refstr");
    // Address is string_m (varchar(250)) in the stock form and string_l (varchar(1000)) when
    // changed.
    QString office = field("Name", "string_s") + field("Contact", "ref", "<ref>Contact</ref>") +
                     field("Address", v.officePeopleChanged ? "string_l" : "string_m") + field("City", "refstr");
    QString people = field("Name", "string_s") + field("Office", "ref", "<ref>Office</ref>");
    if (!v.officePeopleChanged) people += field("Post", "string_s");
    if (v.officePeopleChanged) people += field("Birth", "datetime");
    QString event = field("Contact", "ref", "<ref>Contact</ref>") + field("Date", "datetime") + field("Text", "string_m");
    QString tables = table("Contact", contact) + table("Office", office) + table("People", people) + table("Event", event);
    // Every variant has exactly one of Note and Project, so moving between variants both drops a
    // table and adds one.
    if (v.tablesChanged)
        tables += table("Project", field("Name", "string_s") + field("Contact", "ref", "<ref>Contact</ref>"));
    else
        tables += table("Note", field("Text", "string_m"));

    // The broken body names fNoSuch, a column that none of the variants gives tContact. pCaller
    // selects from pHelper.
    const QString helperBody = v.brokenProcedure ? QStringLiteral("select count(*) from \"tContact\" where \"fNoSuch\" = 1 into :\"oCount\";")
                                                 : QStringLiteral("select count(*) from \"tContact\" into :\"oCount\";");
    // Only %1 and %2 are filled here; the [table] and $field_name marks are left for the generator
    // to expand for each table. pUpgrade adds the tRefStr row '-3' only when it is missing, so
    // running it again adds nothing.
    return QStringLiteral(R"(<?xml version="1.0" encoding="Windows-1251"?>
<root>
  <version>1</version>
  <cver>1</cver>
  <template>
    <meta><types>
      <type><name>string_s</name><sql>varchar(100)</sql></type>
      <type><name>string_m</name><sql>varchar(250)</sql></type>
      <type><name>string_l</name><sql>varchar(1000)</sql></type>
      <type><name>integer</name><sql>integer</sql></type>
      <type><name>float</name><sql>double precision</sql></type>
      <type><name>datetime</name><sql>timestamp</sql></type>
      <type><name>ref</name><sql>char(12)</sql></type>
      <type><name>refstr</name><sql>char(12)</sql></type>
    </types></meta>
    <tables>
%1    </tables>
    <fixes/>
    <sqlscript><slices>
      <createdb>/* database made by the test fixture */</createdb>
      <objectdomains>/* no domains */</objectdomains>
      <agegen>create generator "gAge";</agegen>
      <udf></udf>
      <objecttable>create table "tObject" ("UID" char(12) not null, "fTable" varchar(30));
create table "tRefStr" ("fObject" char(12) not null, "fValue" varchar(100));
create table "tDatabase" ("fScheme" blob sub_type text);
alter table "tObject" add constraint PK_OBJECT primary key ("UID");
alter table "tRefStr" add constraint PK_REFSTR primary key ("fObject");</objecttable>
      <objectsys>
        <pkeys>
          <pkey><name>PK_OBJECT</name><ddl>alter table "tObject" add constraint PK_OBJECT primary key ("UID");</ddl></pkey>
          <pkey><name>PK_REFSTR</name><ddl>alter table "tRefStr" add constraint PK_REFSTR primary key ("fObject");</ddl></pkey>
        </pkeys>
        <indexes>
          <table><name>Contact</name><indexes><index><fields><field><name>Name</name></field></fields></index></indexes></table>
          <table><name>Event</name><indexes><index><fields><field><name>Date</name></field></fields></index></indexes></table>
        </indexes>
        <tables>
          <table><name>Object</name><fields><field><name>!UID</name><type>ref</type></field><field><name>Table</name><type>string_s</type></field></fields></table>
          <table><name>RefStr</name><fields><field><name>!fObject</name><type>ref</type></field><field><name>Value</name><type>string_s</type></field></fields></table>
        </tables>
      </objectsys>
      <procedures>
        <procedure>create procedure "pHelper"
returns ("oCount" integer)
as
begin
  %2
  suspend;
end^</procedure>
        <procedure>create procedure "pCaller"
returns ("oCount" integer)
as
begin
  select "oCount" from "pHelper" into :"oCount";
  suspend;
end^</procedure>
      </procedures>
      <postproc>
        <procedure>create procedure "pInitCheck"
as
begin
end^</procedure>
        <procedure>create procedure "pUpgrade"
as
begin
  if (not exists(select * from "tRefStr" where "fObject" = '-3')) then
    insert into "tRefStr" ("fObject", "fValue") values ('-3', 'нет');
end^</procedure>
      </postproc>
    </slices></sqlscript>
    <templates>
      <delete_proc>create procedure "pObjectDelete" ("aObject" char(12))
as
begin
  delete from "tObject" where "UID" = :"aObject";
end^</delete_proc>
      <update_proc><default>create procedure "p[table]Update" (
  "aObject" char(12),[fields;table;,;$new_line  "a$field_name" $field_sql_type])
as
begin
  update "t[table]" set[fields;table;,;$new_line    "f$field_name" = :"a$field_name"]
  where "fObject" = :"aObject";
end^</default></update_proc>
      <insert_proc><default>create procedure "p[table]Insert" ("aObject" char(12))
as
begin
  insert into "tObject" ("UID", "fTable") values (:"aObject", '[table]');
  insert into "t[table]" ("fObject") values (:"aObject");
end^</default></insert_proc>
      <queries/>
    </templates>
  </template>
  <datasets/>
</root>
)")
        .arg(tables, helperBody);
}

// Writes the template into folder and generates from it; returns the scheme
// file's name and puts the script's text in script.
inline QString generate(const QString &folder, const QString &name, const Variant_ &v, QString *script = nullptr) {
    // The three files share one name: name.tpl.xml holds the template, name.sql the script and
    // name.xml the scheme. A second call with the same folder and name overwrites all three.
    const QString tpl = folder + "/" + name + ".tpl.xml";
    const QString sql = folder + "/" + name + ".sql";
    const QString scm = folder + "/" + name + ".xml";
    QFile f(tpl);
    f.open(QIODevice::WriteOnly);
    // The template's header declares Windows-1251, so its text is encoded that way.
    f.write(Cp1251::encode(templateText(v)));
    f.close();
    TqdMakeScm maker;
    // Make reads the template at tpl and writes the script to sql and the scheme to scm.
    maker.Make(tpl, sql, scm);
    // script is filled only when a pointer is given; the scheme's path is returned in either case.
    if (script) {
        QFile s(sql);
        s.open(QIODevice::ReadOnly);
        *script = Cp1251::decode(s.readAll());
    }
    return scm;
}

// Decodes from Windows-1251, the encoding the template and the generated files use here.
inline QString readText(const QString &file) {
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return Cp1251::decode(f.readAll());
}

// Test databases need no forced writes: the upgrade commits every statement
// on its own, and each commit would wait for the disk.
inline void asyncWrites(FbDatabase &db) {
    const QString name = db.databaseName();
    QString server, path;
    // The name may start with a server. The service name needs that server, and the request needs
    // the bare path.
    FbServices::splitDatabaseName(name, server, path);
    // db is reopened only at the end, so if any step below raises, the caller is left with it
    // closed.
    db.close();
    // The client library is loaded under the same name the database uses.
    FbClientPtr client = FbClient::load(db.libraryName());
    FbParamBlock attach;
    attach.addTag(isc_spb_version);
    attach.addTag(isc_spb_current_version);
    attach.addString(isc_spb_user_name, db.userName().toUtf8());
    if (!db.password().isEmpty()) attach.addString(isc_spb_password, db.password().toUtf8());
    // A remote database gives server:service_mgr, for example srv:service_mgr; a local one gives
    // service_mgr alone.
    const QByteArray service = (server.isEmpty() ? QString() : server + u':').toUtf8() + "service_mgr";
    isc_svc_handle handle = 0;
    ISC_STATUS_ARRAY st;
    // A nonzero status here raises at once. Nothing is attached yet, so there is nothing to
    // detach.
    if (client->api().isc_service_attach(st, static_cast<unsigned short>(service.size()), service.constData(), &handle,
                                         static_cast<unsigned short>(attach.data().size()), attach.data().constData()))
        client->raise(st);
    // The request asks the properties action to set the database's write mode to asynchronous.
    FbParamBlock spb;
    spb.addTag(isc_action_svc_properties);
    spb.addSpbString(isc_spb_dbname, path.toUtf8());
    spb.addTag(isc_spb_prp_write_mode);
    spb.addTag(isc_spb_prp_wm_async);
    const bool failed = client->api().isc_service_start(st, &handle, nullptr, static_cast<unsigned short>(spb.data().size()),
                                                        spb.data().constData());
    // The detach uses its own status array, so the start's failure status in st survives to be
    // raised.
    ISC_STATUS_ARRAY st2;
    client->api().isc_service_detach(st2, &handle);
    // Detaching happens whether or not the start failed; only after it is the failure raised.
    if (failed) client->raise(st);
    db.open();
}

// The stock structure, its scheme stored in tDatabase, and a little data.
inline void createStock(FbDatabase &db, const QString &folder, int contacts = 3) {
    // This runs first, so the script and the inserts below all run without forced writes.
    asyncWrites(db);
    QString script;
    const QString scheme = generate(folder, "stock", Variant_{}, &script);
    FbScript::run(db, script);
    FbTransaction tr(&db);
    tr.start();
    FbStatement st(&db, &tr);
    st.setSql("insert into \"tDatabase\" (\"fScheme\") values (:s)");
    // tDatabase receives the generated scheme file's text, the same text the backup test later
    // compares between the original and the copy.
    st.setParam("s", readText(scheme));
    st.execute();
    // pUpgrade adds the tRefStr row '-3', which the fKind and fCity values below use.
    st.setSql("execute procedure \"pUpgrade\"");
    st.execute();
    for (int i = 0; i < contacts; ++i) {
        // Each id is a letter and the index padded to eleven digits, twelve characters for the
        // char(12) keys. For i = 7 this gives C00000000007, O00000000007 and P00000000007.
        const QString c = QStringLiteral("C%1").arg(i, 11, 10, QLatin1Char('0'));
        const QString o = QStringLiteral("O%1").arg(i, 11, 10, QLatin1Char('0'));
        const QString p = QStringLiteral("P%1").arg(i, 11, 10, QLatin1Char('0'));
        st.setSql("insert into \"tContact\" (\"fObject\", \"fName\", \"fKind\", \"fPhone\", \"fAge\") values (:o, :n, '-3', :ph, :a)");
        st.setParam("o", c);
        st.setParam("n", QStringLiteral("Фирма %1").arg(i));
        st.setParam("ph", QStringLiteral("+7 495 %1").arg(i));
        // fAge is i + 10, so the first contact's age is 10.
        st.setParam("a", i + 10);
        st.execute();
        // Each office points at its contact, and each person points at that office, giving one
        // chain per index.
        st.setSql("insert into \"tOffice\" (\"fObject\", \"fName\", \"fContact\", \"fAddress\", \"fCity\") values (:o, 'Главный офис', :c, :ad, '-3')");
        st.setParam("o", o);
        st.setParam("c", c);
        st.setParam("ad", QStringLiteral("ул. Ленина, %1").arg(i));
        st.execute();
        st.setSql("insert into \"tPeople\" (\"fObject\", \"fName\", \"fOffice\", \"fPost\") values (:o, :n, :of, 'директор')");
        st.setParam("o", p);
        st.setParam("n", QStringLiteral("Иванов %1").arg(i));
        st.setParam("of", o);
        st.execute();
    }
    // All rows commit together. With contacts 0, only the scheme row and the tRefStr row are
    // written.
    tr.commit();
}

// Returns the column names in position order, trimmed because the system table pads them. table
// must be the stored name with its case, such as tContact.
inline QStringList columns(FbDatabase &db, const QString &table) {
    // A read-only, read-committed transaction: it sees what others have committed, and because of
    // nowait a lock conflict raises instead of waiting.
    FbTransaction tr(&db, {"read", "nowait", "read_committed", "rec_version"});
    tr.start();
    FbStatement st(&db, &tr);
    st.setSql("select trim(rdb$field_name) from rdb$relation_fields where rdb$relation_name = :t order by rdb$field_position");
    st.setParam("t", table);
    st.execute();
    QStringList out;
    while (!st.eof()) {
        out << st.value(0).toString();
        st.next();
    }
    return out;
}

// Returns the first column of each row, trimmed and in order; a query with no rows gives an empty
// list.
inline QStringList names(FbDatabase &db, const QString &sql) {
    FbTransaction tr(&db, {"read", "nowait", "read_committed", "rec_version"});
    tr.start();
    FbStatement st(&db, &tr);
    st.setSql(sql);
    st.execute();
    QStringList out;
    while (!st.eof()) {
        out << st.value(0).toString().trimmed();
        st.next();
    }
    return out;
}
} // namespace UpgradeFixture
