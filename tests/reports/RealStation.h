/*
 * Sets up test stations whose databases are made by the launcher from the system's templates, then
 * lets them build and apply exchange packets. A RealStation owns a temporary folder holding the
 * database file and the run-time scheme read back from tDatabase.fScheme. All SQL goes through
 * short committed transactions: exec binds parameters by name, and call checks a procedure's
 * declared inputs before running it. fill, addContacts and MakeHubDatabase use these helpers to
 * put known data in. contents, rows and lineIds turn the results into text that tests can compare
 * across stations.
 */
#pragma once
// Stations whose databases the launcher made from the system's own
// templates: rows go in through the generated procedures, so tObject is kept
// by the templates' own upkeep, and packets travel between them.
#include "Cp1251.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "UprgReply.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QBuffer>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

namespace {
using Args = QHash<QString, Variant>;

class RealStation {
public:
    // fresh: made by the launcher for this station alone, not copied from
    // one made before.
    RealStation(const QString &name, int gid, bool fresh = false) : m_name(name) {
        // m_dir is already built at this point because it is the first member declared; a failed
        // temporary folder stops construction before any database work starts.
        if (!m_dir.isValid()) throw Exception(QStringLiteral("Cannot make a temporary folder"));
        const QString path = m_dir.filePath(QStringLiteral("vr.gdb"));
        // fresh asks RealDb for a database created for this station alone; otherwise CreateCopy
        // produces it. Either call returns error text, which is empty on success.
        const QString error = fresh ? RealDb::Create(path) : RealDb::CreateCopy(path);
        if (!error.isEmpty()) throw Exception(error);
        m_db.setDatabaseName(path);
        m_db.setUserName(QStringLiteral("SYSDBA"));
        m_db.open();
        // The update has no where clause, so every tDatabase row takes this station's GID and
        // name.
        exec(QStringLiteral("update \"tDatabase\" set \"GID\" = :g, \"fName\" = :n"), {{QStringLiteral("g"), gid}, {QStringLiteral("n"), name}});
        // The scheme is parsed once here and kept; newReply, packetFor and apply all pass m_scheme
        // to the TprgReply they construct.
        m_scheme = XmlLoadString(scalar(QStringLiteral("select \"fScheme\" from \"tDatabase\"")));
    }
    // Closing here runs before m_dir is destroyed, since members are destroyed in reverse order of
    // declaration, so the folder is removed only after the file is released.
    ~RealStation() { m_db.close(); }

    // The database file made anew by make (a restore, say) while closed.
    void remake(const std::function<void(const QString &path)> &make) {
        // The connection must be closed before the old file is removed and make writes a new one
        // at the same path.
        m_db.close();
        QFile::remove(path());
        make(path());
        m_db.setDatabaseName(path());
        m_db.open();
        // The new file may carry a different fScheme, so the cached scheme is loaded again rather
        // than kept.
        m_scheme = XmlLoadString(scalar(QStringLiteral("select \"fScheme\" from \"tDatabase\"")));
    }

    FbDatabase &db() { return m_db; }
    QString path() const { return m_dir.filePath(QStringLiteral("vr.gdb")); }
    const QString &name() const { return m_name; }
    // The packet object as a station's user of that group makes it.
    std::unique_ptr<TprgReply> newReply(const QString &group, bool syncAll = false) {
        // The reply works on this station's connection and scheme, and is owned by the caller.
        return std::make_unique<TprgReply>(m_scheme.get(), syncAll, group, QStringLiteral("-9"), &m_db);
    }

    void exec(const QString &sql, const Args &args = {}) {
        FbTransaction t(&m_db);
        t.start();
        FbStatement st(&m_db, &t);
        st.setSql(sql);
        // Every parameter the statement declares takes its value from args by name; a name args
        // lacks is bound as NULL, and args keys the SQL does not use are ignored.
        for (const QString &p : st.paramNames()) st.setParam(p, args.value(p, Variant::null()));
        st.execute();
        st.close();
        t.commit();
    }

    // A generated procedure, by the names of its input parameters; the ones
    // not given are NULL.
    void call(const QString &procedure, const Args &args) {
        // Input parameters (rdb$parameter_type = 0) come back in declaration order, trimmed. The
        // procedure name is put straight into the string literal.
        const QStringList inputs =
            rows(QStringLiteral("select trim(rdb$parameter_name) from rdb$procedure_parameters where rdb$procedure_name = '%1' "
                                "and rdb$parameter_type = 0 order by rdb$parameter_number")
                     .arg(procedure));
        // A procedure with no input parameters also ends up here, because the name lookup and the
        // input list are the same query.
        if (inputs.isEmpty()) throw Exception(QStringLiteral("No procedure ") + procedure);
        for (auto it = args.cbegin(); it != args.cend(); ++it)
            if (!inputs.contains(it.key())) throw Exception(QStringLiteral("%1 takes no %2").arg(procedure, it.key()));
        QStringList placeholders;
        // Every declared input gets a quoted placeholder, not just the ones given. For inputs
        // fObject and fName this builds execute procedure "pGroupInsert"(:"fObject", :"fName"),
        // and exec then binds any missing one to NULL.
        for (const QString &p : inputs) placeholders << QStringLiteral(":\"%1\"").arg(p);
        exec(QStringLiteral("execute procedure \"%1\"(%2)").arg(procedure, placeholders.join(QStringLiteral(", "))), args);
    }

    // Every row as text ("<null>" for NULL), columns joined by "|".
    QStringList rows(const QString &sql) {
        FbTransaction t(&m_db, {QStringLiteral("read")});
        return TextRows(m_db, t, sql);
    }
    QString scalar(const QString &sql) {
        const QStringList r = rows(sql);
        // Only the first row is returned, already joined with "|" when the select has more than
        // one column; no rows gives a null QString.
        return r.isEmpty() ? QString() : r.first();
    }

    QByteArray blob(const QString &sql) {
        FbTransaction t(&m_db, {QStringLiteral("read")});
        t.start();
        FbStatement st(&m_db, &t);
        st.setSql(sql);
        st.execute();
        // Only column 0 of the first row is read; a query with no rows returns an empty array.
        const QByteArray bytes = st.eof() ? QByteArray() : st.blobBytes(0);
        st.close();
        t.commit();
        return bytes;
    }

    // The tables the exchange fills, with the registry's table names.
    QStringList contents() {
        QStringList out;
        // Seven entity tables, each in fObject order, then one final entry listing tObject's UID
        // and fTable. Two stations compare equal only when their data and their object registry
        // both match.
        for (const char *t : {"Group", "RefStr", "Contact", "Office", "People", "Event", "Attach"})
            out << QString::fromLatin1(t) + u'=' +
                       rows(QStringLiteral("select * from \"t%1\" order by \"fObject\"").arg(QString::fromLatin1(t))).join(u'\n');
        out << rows(QStringLiteral("select \"UID\", \"fTable\" from \"tObject\" order by \"UID\"")).join(u'\n');
        return out;
    }

    QByteArray packetFor(const QString &destination, const QString &group) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // The group selects what the packet carries; syncAll is fixed to false here, unlike
        // newReply.
        TprgReply reply(m_scheme.get(), false, group, QStringLiteral("-9"), &m_db);
        reply.WriteTo(buffer, destination, false);
        return buffer.data();
    }

    void apply(const QByteArray &packet) {
        QBuffer buffer;
        buffer.setData(packet);
        buffer.open(QIODevice::ReadOnly);
        // Applying uses an empty group.
        TprgReply reply(m_scheme.get(), false, QString(), QStringLiteral("-9"), &m_db);
        reply.ReadFrom(buffer);
    }

private:
    // Declared before m_db so that it is constructed first and destroyed last.
    QTemporaryDir m_dir;
    FbDatabase m_db;
    QString m_name;
    std::unique_ptr<TqdNode> m_scheme;
};

[[maybe_unused]]
QSet<QString> lineIds(const QByteArray &packet) {
    auto root = XmlLoadBytes(packet);
    QSet<QString> ids;
    for (const QString &line : root->ChildByName(QStringLiteral("data"))->Content().AsString().split(QStringLiteral("\r\n")))
        if (!line.isEmpty()) ids << line.mid(17, 12).trimmed();
    return ids;
}

// Each fixed identifier is 12 characters long and is used as fObject or as a reference in fill.
const QString kGroup = QStringLiteral("A00000000G01");
const QString kContact1 = QStringLiteral("A00000000C01");
const QString kContact2 = QStringLiteral("A00000000C02");
const QString kOffice = QStringLiteral("A00000000O01");
const QString kPeople = QStringLiteral("A00000000P01");
const QString kEvent1 = QStringLiteral("A00000000E01");
const QString kEvent2 = QStringLiteral("A00000000E02");
const QString kAttach = QStringLiteral("A00000000F01");
const QString kPost = QStringLiteral("A00000000R01");
const QString kNone = QStringLiteral("-3");

QByteArray everyByte() {
    QByteArray bytes;
    // All 256 byte values in order, followed by 6 more bytes, 262 in all. Through Cp1251::decode
    // this is the attachment content fill stores.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes + QByteArrayLiteral("\r\n;'\"#");
}

// What an editor would post: lookups without a choice hold "-3".
[[maybe_unused]]
void fill(RealStation &a) {
    // The rows go in parent first: group, contacts, the RefStr row, office, people, events,
    // attachment. Later rows refer to identifiers the earlier calls created.
    a.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), kGroup}, {QStringLiteral("fName"), QStringLiteral("Отдел «Север»; №1")}});
    a.call(QStringLiteral("pContactInsert"),
           {{QStringLiteral("fObject"), kContact1},
            {QStringLiteral("fGroup"), kGroup},
            {QStringLiteral("fName"), QStringLiteral("ООО \"Ромашка\"; филиал 'Ёлка'")},
            {QStringLiteral("fFullName"), QStringLiteral("  ведущие пробелы #1 & <b>")},
            {QStringLiteral("fKind"), kNone},
            {QStringLiteral("fPhone"), QStringLiteral("+7 (495) 123-45-67")},
            {QStringLiteral("fNote"), QStringLiteral("строка 1\r\nстрока 2;\tтаб 'кавычка' \"двойная\" null\n")}});
    a.call(QStringLiteral("pContactInsert"), {{QStringLiteral("fObject"), kContact2}, {QStringLiteral("fGroup"), kGroup}, {QStringLiteral("fName"), QStringLiteral("Пустой")}});
    a.call(QStringLiteral("pRefStrInsert"), {{QStringLiteral("fObject"), kPost},
                                             {QStringLiteral("fTable"), QStringLiteral("People")},
                                             {QStringLiteral("fField"), QStringLiteral("Post")},
                                             {QStringLiteral("fValue"), QStringLiteral("директор; 'главный'")}});
    a.call(QStringLiteral("pOfficeInsert"),
           {{QStringLiteral("fObject"), kOffice},
            {QStringLiteral("fContact"), kContact1},
            {QStringLiteral("fName"), QStringLiteral("Главный офис")},
            {QStringLiteral("fCity"), kNone},
            {QStringLiteral("fAddress"), QStringLiteral("Москва;\nул. Ленина, д. 1")}});
    a.call(QStringLiteral("pPeopleInsert"),
           {{QStringLiteral("fObject"), kPeople},
            {QStringLiteral("fContact"), kContact1},
            {QStringLiteral("fOffice"), kOffice},
            {QStringLiteral("fLastName"), QStringLiteral("Иванов")},
            {QStringLiteral("fFirstName"), QStringLiteral("Иван")},
            {QStringLiteral("fPost"), kPost},
            {QStringLiteral("fCity"), kNone},
            {QStringLiteral("fBirthday"), Variant::fromDateTime(QDateTime(QDate(1970, 1, 31), QTime(0, 0)))}});
    a.call(QStringLiteral("pEventInsert"),
           {{QStringLiteral("fObject"), kEvent1},
            {QStringLiteral("fContact"), kContact1},
            {QStringLiteral("fRef"), kPeople},
            {QStringLiteral("fDateTime"), Variant::fromDateTime(QDateTime(QDate(2024, 3, 6), QTime(9, 30, 15)))},
            {QStringLiteral("fDuration"), 3600},
            {QStringLiteral("fType2"), kNone},
            {QStringLiteral("fType"), kNone},
            {QStringLiteral("fProject"), kNone},
            {QStringLiteral("fDesc"), QStringLiteral("Договорились;\r\nперезвонить <завтра> & 'рано'")},
            {QStringLiteral("fDone"), 1},
            {QStringLiteral("fResult"), QStringLiteral("ok")}});
    // An event of no contact: its lookups all say "none".
    a.call(QStringLiteral("pEventInsert"),
           {{QStringLiteral("fObject"), kEvent2},
            {QStringLiteral("fContact"), kNone},
            {QStringLiteral("fRef"), kNone},
            {QStringLiteral("fType2"), kNone},
            {QStringLiteral("fType"), kNone},
            {QStringLiteral("fProject"), kNone},
            {QStringLiteral("fDesc"), QStringLiteral("Личное")}});
    a.call(QStringLiteral("pAttachInsert"),
           {{QStringLiteral("fObject"), kAttach},
            {QStringLiteral("fRef"), kContact1},
            {QStringLiteral("fName"), QStringLiteral("Договор.bin")},
            {QStringLiteral("fContent"), Cp1251::decode(everyByte())}});
}

// The hub's own database: a launcher-made copy that calls itself "hub", GID
// 9000; empty on success.
inline QString MakeHubDatabase(const QString &path) {
    // Any error text from CreateCopy is returned as it is, before a connection is opened.
    const QString error = RealDb::CreateCopy(path);
    if (!error.isEmpty()) return error;
    FbDatabase hub;
    hub.setDatabaseName(path);
    hub.setUserName(QStringLiteral("SYSDBA"));
    hub.open();
    FbTransaction t(&hub);
    t.start();
    FbStatement st(&hub, &t);
    // Fixed values: every tDatabase row becomes GID 9000 named hub.
    st.setSql(QStringLiteral("update \"tDatabase\" set \"GID\" = 9000, \"fName\" = 'hub'"));
    st.execute();
    st.close();
    t.commit();
    hub.close();
    return QString();
}

// n contacts of the group whose identifiers begin with the prefix, each
// with a note long enough that a few dozen fill a part.
inline void addContacts(RealStation &s, const QString &prefix, const QString &group, int n) {
    FbTransaction t(&s.db());
    t.start();
    FbStatement st(&s.db(), &t);
    st.setParamCheck(false);   // the block's own variables
    // The width pads the counter so prefix plus digits make 12 characters: a 5-character prefix
    // gives lpad(:i, 7, '0'), so i = 3 becomes the prefix followed by 0000003. rpad fills each
    // note to 300 characters.
    st.setSql(QStringLiteral("execute block as declare i integer = 0; declare c varchar(12); begin\n"
                             "  while (i < %1) do begin\n"
                             "    c = '%2' || lpad(:i, %3, '0');\n"
                             "    execute procedure \"pObjectChanged\"(:c, 'Contact');\n"
                             "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\", \"fNote\") values\n"
                             "      (:c, '%4', 'Контакт ' || :i, '-3', rpad('заметка ' || :i || '; ', 300, 'абвгд'));\n"
                             "    i = i + 1; end end")
                  .arg(n)
                  .arg(prefix)
                  .arg(12 - prefix.size())
                  .arg(group));
    // The rows are inserted straight into tContact rather than through a generated insert
    // procedure, so pObjectChanged is called first for each identifier. All n rows commit together
    // in one transaction.
    st.execute();
    st.close();
    t.commit();
}
} // namespace
