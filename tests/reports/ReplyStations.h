/*
 * Builds minimal station databases for the exchange packet and carries packets between them.
 * createStationDatabase runs stationScript on an empty connected database, then writes GID, name
 * and kScheme. loadScheme parses fScheme back, so every TprgReply works from what the database
 * holds. Station ties an FbTestDatabase file to that scheme. Its exec, rows and contents give
 * tests short committed statements and text output; packetFor and apply write and read packets
 * through TprgReply.
 */
#pragma once
// Station databases for the exchange packet's tests, benchmark and the
// applying helper process: a small scheme shaped like the system's (tDatabase,
// tStation, tObject with gAge, single, tGroup and the entity tables with their
// "-3" rows, pDNUpdate) whose triggers age an object when it changes locally
// and leave imported rows alone while tDatabase.fMode = 1.
//
// Everything goes through createStationDatabase() and the scheme read back
// from tDatabase.fScheme, so the stations can be made by the real scheme
// generator instead once it is there, without touching the tests.
#include "FbDatabase.h"
#include "FbScript.h"
#include "FbStatement.h"
#include "FbTestDatabase.h"
#include "FbTransaction.h"
#include "UprgReply.h"
#include "UqdXmlParser.h"

#include <QBuffer>
#include <QStringList>
#include <memory>

namespace ReplyStations {

// The Search field is marked virtual; tContact still has an fSearch column for it. The text is
// stored in fScheme via QString::fromUtf8.
inline const char *kScheme = R"(<?xml version="1.0" encoding="Windows-1251"?>
<scheme>
  <meta>
    <tables>
      <table><name>Group</name><fields>
        <field><name>Name</name><type>string_s</type></field>
      </fields></table>
      <table><name>Contact</name><fields>
        <field><name>Group</name><type>ref</type></field>
        <field><name>Name</name><type>string_s</type></field>
        <field><name>FullName</name><type>string_m</type></field>
        <field><name>Note</name><type>blob</type></field>
        <field><name>Created</name><type>datetime</type></field>
        <field><name>Rating</name><type>integer</type></field>
        <field><name>Color</name><type>color</type></field>
        <field><name>Active</name><type>boolean</type></field>
        <field><name>Main</name><type>ref</type></field>
        <field><name>Search</name><type>string_l</type><virtual>1</virtual></field>
      </fields></table>
      <table><name>Office</name><fields>
        <field><name>Contact</name><type>ref</type></field>
        <field><name>Name</name><type>string_s</type></field>
        <field><name>Address</name><type>string_l</type></field>
      </fields></table>
      <table><name>People</name><fields>
        <field><name>Office</name><type>ref</type></field>
        <field><name>Name</name><type>string_s</type></field>
        <field><name>Post</name><type>string_m</type></field>
        <field><name>Note</name><type>blob</type></field>
      </fields></table>
      <table><name>Event</name><fields>
        <field><name>Contact</name><type>ref</type></field>
        <field><name>People</name><type>ref</type></field>
        <field><name>Subject</name><type>string_m</type></field>
        <field><name>At</name><type>datetime</type></field>
        <field><name>Start</name><type>time</type></field>
        <field><name>Duration</name><type>time_s</type></field>
        <field><name>Text</name><type>blob</type></field>
      </fields></table>
    </tables>
  </meta>
  <datasets/>
</scheme>
)";

// Aging triggers of one entity table.
inline QString agingTriggers(const QString &table) {
    // The BI trigger inserts the tObject row or updates an existing one by UID, taking the next
    // gAge value. The BU trigger only updates, so a row with no tObject entry is not aged. A NULL
    // fMode counts as 0, so only fMode = 1 skips both triggers. For Group the triggers are named
    // tGroup_BI and tGroup_BU, and each ends with ^.
    return QStringLiteral(
               "create trigger \"t%1_BI\" for \"t%1\" before insert as\n"
               "begin\n"
               "  if (coalesce((select \"fMode\" from \"tDatabase\"), 0) <> 1) then\n"
               "    update or insert into \"tObject\" (\"UID\", \"fTable\", \"fChanged\", \"fAge\", \"fNative\")\n"
               "      values (new.\"fObject\", '%1', current_timestamp, gen_id(\"gAge\", 1), 0) matching (\"UID\");\n"
               "end^\n"
               "create trigger \"t%1_BU\" for \"t%1\" before update as\n"
               "begin\n"
               "  if (coalesce((select \"fMode\" from \"tDatabase\"), 0) <> 1) then\n"
               "    update \"tObject\" set \"fChanged\" = current_timestamp, \"fAge\" = gen_id(\"gAge\", 1), \"fNative\" = 0\n"
               "      where \"UID\" = new.\"fObject\";\n"
               "end^\n")
        .arg(table);
}

// The "-3" rows are inserted before the triggers exist, so they get no age. Only one tObject row,
// with UID -3, is made; the "-3" rows of the four tables reference it. tEvent has no such row.
inline QString stationScript() {
    QString s = QStringLiteral(R"(
create generator "gAge";
create table "tDatabase" ("GID" integer, "fName" varchar(64), "fMode" smallint default 0, "fScheme" blob sub_type text, "fImports" integer default 0);
create table "tStation" ("fName" varchar(64) not null primary key, "fAt" bigint, "fThink" bigint, "fGID" integer);
create table "tObject" ("UID" char(12) not null primary key, "fTable" varchar(32), "fChanged" timestamp, "fAge" bigint, "fNative" integer default 0);
create index "iObjectAge" on "tObject" ("fAge");
create view single as select 1 "x" from rdb$database;
create table "tGroup" ("fObject" char(12) not null primary key references "tObject", "fName" varchar(100));
create table "tContact" ("fObject" char(12) not null primary key references "tObject",
  "fGroup" char(12) references "tGroup", "fName" varchar(100), "fFullName" varchar(250), "fNote" blob sub_type text,
  "fCreated" timestamp, "fRating" integer, "fColor" integer, "fActive" smallint, "fMain" char(12), "fSearch" varchar(250));
create table "tOffice" ("fObject" char(12) not null primary key references "tObject",
  "fContact" char(12) references "tContact", "fName" varchar(100), "fAddress" varchar(1000));
create table "tPeople" ("fObject" char(12) not null primary key references "tObject",
  "fOffice" char(12) references "tOffice", "fName" varchar(100), "fPost" varchar(250), "fNote" blob sub_type text);
create table "tEvent" ("fObject" char(12) not null primary key references "tObject",
  "fContact" char(12) references "tContact", "fPeople" char(12) references "tPeople", "fSubject" varchar(250),
  "fAt" timestamp, "fStart" time, "fDuration" integer, "fText" blob sub_type text);
insert into "tDatabase" ("GID", "fName", "fMode") values (0, '', 0);
insert into "tObject" ("UID", "fTable", "fAge", "fNative") values ('-3', 'Group', 0, 0);
insert into "tGroup" ("fObject", "fName") values ('-3', 'нет');
insert into "tContact" ("fObject", "fGroup", "fName") values ('-3', '-3', 'нет');
insert into "tOffice" ("fObject", "fContact", "fName") values ('-3', '-3', 'нет');
insert into "tPeople" ("fObject", "fOffice", "fName") values ('-3', '-3', 'нет');
set term ^;
create procedure "pDNUpdate" as
begin
  update "tDatabase" set "fImports" = coalesce("fImports", 0) + 1;
end^
)");
    // Triggers for all five entity tables follow pDNUpdate, inside the ^ terminator the script
    // switched to.
    for (const char *t : {"Group", "Contact", "Office", "People", "Event"}) s += agingTriggers(QString::fromLatin1(t));
    // Switches the terminator back to ; once the last trigger is added.
    s += QStringLiteral("set term ;^\n");
    return s;
}

// Makes the station's tables in a connected, empty database, names it and
// stores the run-time scheme in it.
inline void createStationDatabase(FbDatabase &db, const QString &name, int gid) {
    // The script must run first: it creates tDatabase with exactly one row, and the update below
    // fills that row.
    FbScript::run(db, stationScript());
    FbTransaction t(&db);
    t.start();
    FbStatement st(&db, &t);
    st.setSql(QStringLiteral("update \"tDatabase\" set \"GID\" = :gid, \"fName\" = :name, \"fScheme\" = :scheme"));
    st.setParam(QStringLiteral("gid"), gid);
    st.setParam(QStringLiteral("name"), name);
    // The update sets GID, name and scheme together in one committed transaction.
    st.setParam(QStringLiteral("scheme"), QString::fromUtf8(kScheme));
    st.execute();
    t.commit();
}

inline std::unique_ptr<TqdNode> loadScheme(FbDatabase &db) {
    // A read transaction; the value comes from the first row of tDatabase.
    FbTransaction t(&db, {"read"});
    t.start();
    FbStatement st(&db, &t);
    st.setSql(QStringLiteral("select \"fScheme\" from \"tDatabase\""));
    st.execute();
    const QString text = st.value(0).toString();
    st.close();
    t.commit();
    return XmlLoadString(text);
}

// One station: its database file and run-time scheme.
class Station {
public:
    // An invalid test file throws with its own error before any table is created. The scheme is
    // loaded back from the database, not parsed from kScheme.
    Station(const QString &name, int gid) : m_name(name) {
        if (!m_file.isValid()) throw Exception(m_file.error());
        createStationDatabase(m_file.db(), name, gid);
        m_scheme = loadScheme(m_file.db());
    }

    const QString &name() const { return m_name; }
    FbDatabase &db() { return m_file.db(); }
    const QString &path() const { return m_file.path(); }
    TqdNode *scheme() { return m_scheme.get(); }

    // A statement in its own committed write transaction; params by position
    // of the named parameters' first use.
    void exec(const QString &sql, const QList<Variant> &params = {}) {
        FbTransaction t(&db());
        t.start();
        FbStatement st(&db(), &t);
        st.setSql(sql);
        const QStringList names = st.paramNames();
        // Values bind by position to paramNames in order. Extra values are ignored, and names left
        // without a value stay unbound. For addPartner, n, a, t and g take name, at, think and
        // gid.
        for (int i = 0; i < names.size() && i < params.size(); ++i) st.setParam(names[i], params[i]);
        st.execute();
        st.close();
        t.commit();
    }

    // Every row of a select as text ("<null>" for NULL), columns joined by "|".
    QStringList rows(const QString &sql) {
        FbTransaction t(&db(), {"read"});
        t.start();
        FbStatement st(&db(), &t);
        st.setSql(sql);
        st.execute();
        QStringList out;
        while (!st.eof()) {
            QStringList cols;
            // Columns are read by index up to fieldCount, so select * keeps the table's column
            // order.
            for (int i = 0; i < st.fieldCount(); ++i) cols << (st.isNull(i) ? QStringLiteral("<null>") : st.value(i).toString());
            out << cols.join(u'|');
            st.next();
        }
        st.close();
        t.commit();
        return out;
    }
    QString scalar(const QString &sql) {
        const QStringList r = rows(sql);
        // The first row only; a select with no rows gives a null QString.
        return r.isEmpty() ? QString() : r.first();
    }

    // The data of the entity tables, for comparing two stations.
    QStringList contents() {
        QStringList out;
        // Five entity tables, each sorted by fObject; unlike RealStation the tObject registry is
        // not included.
        for (const char *t : {"Group", "Contact", "Office", "People", "Event"})
            out << QString::fromLatin1(t) + u'=' + rows(QStringLiteral("select * from \"t%1\" order by \"fObject\"").arg(QString::fromLatin1(t))).join(u'\n');
        return out;
    }

    // at and think default to 0; gid is a Variant.
    void addPartner(const QString &name, const Variant &gid, qint64 at = 0, qint64 think = 0) {
        exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\", \"fGID\") values (:n, :a, :t, :g)"),
             {name, at, think, gid});
    }

    QByteArray packetFor(const QString &destination, bool headerOnly = false, const QString &group = QString(), bool syncAll = false) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // The group, syncAll and headerOnly arguments pass straight through to TprgReply.
        TprgReply reply(scheme(), syncAll, group, QStringLiteral("user"), &db());
        reply.WriteTo(buffer, destination, headerOnly);
        return buffer.data();
    }

    void apply(const QByteArray &packet) {
        QBuffer buffer;
        buffer.setData(packet);
        buffer.open(QIODevice::ReadOnly);
        // Reads with an empty group and syncAll false, on this station's connection and scheme.
        TprgReply reply(scheme(), false, QString(), QStringLiteral("user"), &db());
        reply.ReadFrom(buffer);
    }

private:
    // Declared before m_scheme, so the scheme node is destroyed first.
    FbTestDatabase m_file;
    QString m_name;
    std::unique_ptr<TqdNode> m_scheme;
};

} // namespace ReplyStations
