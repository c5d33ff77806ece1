/*
 * Builds each test database in a fixed order: create the file, run script() to make the tables and
 * procedures, then store schemeText() in tDatabase and add the users inside one transaction,
 * commit, and only then run the caller's extra script. The users go through pUserInsert, which the
 * script creates, so the script must run before any insert. Every failure along the way is caught
 * and returned as text rather than thrown.
 */
#pragma once
// Databases for the start-up and login tests: the tables, generators and
// procedures that the start-up and the login rely on, with simple bodies, and
// a small run-time scheme in tDatabase.
//
// makeStartupDatabase() is the one place that makes them, so that the tests
// can move to the databases of the real templates in one step.
#include "FbDatabase.h"
#include "FbScript.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UprgUtils.h"

#include <QString>

namespace StartupDb {

// pGen64 builds a twelve-character id from 'TST' and the number padded to nine digits, so 42 gives
// TST000000042, which fits the varchar(12) keys. The set term lines switch the statement end to ^
// so that the semicolons inside the procedure bodies do not end the statement. pInitCheck and
// pUpgrade only add a row to tInitLog, which lets a test see which of them ran.
inline QString script() {
    return QStringLiteral(R"SQL(
create table "tDatabase" ("GID" varchar(20), "fScheme" blob sub_type text);
create table "tUser" ("fObject" varchar(12) not null primary key, "fGroup" varchar(12), "fName" varchar(40) not null,
  "fPwd" varchar(40), "fFullName" varchar(80), "fPhone" varchar(40), "fEmail" varchar(80), "fNote" varchar(80),
  "fRights" varchar(10), "fNative" varchar(12));
create table "tObject" ("UID" varchar(12) not null primary key, "fTable" varchar(31), "fChanged" timestamp,
  "fAge" bigint, "fNative" varchar(12));
create table "tNote" ("fObject" varchar(12) not null primary key, "fText" varchar(200), "fContact" varchar(12),
  "fParent" varchar(12), "fOwner" varchar(12), "fDate" timestamp);
create table "tInitLog" ("fWhat" varchar(20));
create generator "gObject";
create generator "gAge";
set term ^ ;
create procedure "pGen64" ("aID" bigint) returns ("oGlobalUID" varchar(12)) as
begin
  "oGlobalUID" = 'TST' || lpad(cast(:"aID" as varchar(9)), 9, '0');
end^
create procedure "pUserInsert" ("aObject" varchar(12), "aGroup" varchar(12), "aName" varchar(40), "aPwd" varchar(40),
  "aFullName" varchar(80), "aPhone" varchar(40), "aEmail" varchar(80), "aRights" varchar(10), "aNative" varchar(12)) as
begin
  insert into "tUser" ("fObject", "fGroup", "fName", "fPwd", "fFullName", "fPhone", "fEmail", "fRights", "fNative")
    values (:"aObject", :"aGroup", :"aName", :"aPwd", :"aFullName", :"aPhone", :"aEmail", :"aRights", :"aNative");
  insert into "tObject" ("UID", "fTable", "fChanged") values (:"aObject", 'User', current_timestamp);
end^
create procedure "pInitCheck" as
begin
  insert into "tInitLog" ("fWhat") values ('check');
end^
create procedure "pUpgrade" as
begin
  insert into "tInitLog" ("fWhat") values ('upgrade');
end^
set term ; ^
)SQL");
}

// The Note select takes the parameters aUser, Contact.fObject and aOther, and its insert writes
// aUser into fOwner. The data sets from Contact to RemindNow all run the same one-column select on
// tNote.
inline QString schemeText() {
    return QStringLiteral(R"XML(<?xml version="1.0" encoding="Windows-1251"?>
<scheme>
  <meta>
    <tables>
      <table><name>User</name><fields>
        <field><name>Name</name><type>string_s</type></field>
        <field><name>Group</name><type>ref</type></field>
      </fields></table>
      <table><name>Note</name><fields>
        <field><name>Text</name><type>string_l</type></field>
        <field><name>Contact</name><type>refstr</type></field>
        <field><name>Parent</name><type>refhier</type></field>
        <field><name>Owner</name><type>ref</type></field>
        <field><name>Date</name><type>datetime</type></field>
      </fields></table>
    </tables>
  </meta>
  <datasets>
    <dataset><name>User</name><queries><select>select * from "tUser" order by "fName"</select></queries></dataset>
    <dataset><name>Note</name>
      <fields><field><name>fDate</name><format>dd.mm.yyyy</format></field></fields>
      <queries>
        <select>select * from "tNote" where "fOwner" = :aUser or "fContact" = :"Contact.fObject" or "fText" = :aOther order by "fObject"</select>
        <insert>insert into "tNote" ("fObject", "fText", "fContact", "fParent", "fOwner", "fDate") values (:fObject, :fText, :fContact, :fParent, :aUser, :fDate)</insert>
        <update>update "tNote" set "fText" = :fText where "fObject" = :OLD_fObject</update>
        <delete>delete from "tNote" where "fObject" = :OLD_fObject</delete>
        <refresh>select * from "tNote" where "fObject" = :fObject</refresh>
      </queries></dataset>
    <dataset><name>NoteList</name><queries><select>select * from "tNote" order by "fObject"</select></queries></dataset>
    <dataset><name>User_DlgCombo</name><queries><select>select "fName" from "tUser" order by "fName"</select></queries></dataset>
    <dataset><name>Contact</name><queries><select>select "fObject" from "tNote"</select></queries></dataset>
    <dataset><name>Office</name><queries><select>select "fObject" from "tNote"</select></queries></dataset>
    <dataset><name>People</name><queries><select>select "fObject" from "tNote"</select></queries></dataset>
    <dataset><name>Event</name><queries><select>select "fObject" from "tNote"</select></queries></dataset>
    <dataset><name>Project</name><queries><select>select "fObject" from "tNote"</select></queries></dataset>
    <dataset><name>Stage</name><queries><select>select "fObject" from "tNote"</select></queries></dataset>
    <dataset><name>Calendar</name><queries><select>select "fObject" from "tNote"</select></queries></dataset>
    <dataset><name>EventList</name><queries><select>select "fObject" from "tNote"</select></queries></dataset>
    <dataset><name>RemindNow</name><queries><select>select "fObject" from "tNote"</select></queries></dataset>
  </datasets>
</scheme>
)XML");
}

// One login to add. rights defaults to AV, and an empty password leaves fPwd null.
struct User {
    QString name;
    QString password;   // empty: none
    QString rights = QStringLiteral("AV");
};

// Makes the database file (closed again); an empty error means success.
// withScheme false leaves tDatabase without its row. extra runs last.
inline QString makeStartupDatabase(const QString &path, const QList<User> &users = {}, bool withScheme = true,
                                   const QString &extra = QString()) {
    try {
        FbDatabase db;
        db.setDatabaseName(path);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.createDatabase();
        // The script runs before the transaction starts, so the tables and pUserInsert already
        // exist when the statements below are prepared.
        FbScript::run(db, script());
        FbTransaction t(&db);
        t.start();
        if (withScheme) {
            // Only fScheme is given, so the row's GID stays null.
            FbStatement st(&db, &t);
            st.setSql(QStringLiteral("insert into \"tDatabase\" (\"fScheme\") values (:s)"));
            st.setParam(QStringLiteral("s"), schemeText());
            st.execute();
        }
        int n = 0;
        for (const User &u : users) {
            FbStatement st(&db, &t);
            st.setSql(QStringLiteral("execute procedure \"pUserInsert\"(:id, null, :name, :pwd, '', '', '', :rights, null)"));
            // Ids are USER and a counter from 1 padded to eight digits, so the second user gets
            // USER00000002; twelve characters fit fObject varchar(12).
            st.setParam(QStringLiteral("id"), QStringLiteral("USER%1").arg(++n, 8, 10, QLatin1Char('0')));
            st.setParam(QStringLiteral("name"), u.name);
            // The digest is taken of the trimmed name followed by the password, so " bob " with
            // password "x" hashes "bobx". An empty password stores null instead.
            st.setParam(QStringLiteral("pwd"), u.password.isEmpty() ? QString() : PasswordDigest(u.name.trimmed() + u.password));
            st.setParam(QStringLiteral("rights"), u.rights);
            st.execute();
        }
        // The scheme row and all the users commit together. If any insert throws, this commit is
        // never reached and the catch returns the message.
        t.commit();
        // extra runs after the commit as a separate script, so it can use or change the rows just
        // added.
        if (!extra.isEmpty()) FbScript::run(db, extra);
        // The connection is closed before returning, so the caller receives a file this code no
        // longer holds open.
        db.close();
        return QString();
    } catch (const Exception &e) {
        return e.message();
    }
}

} // namespace StartupDb
