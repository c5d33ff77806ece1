/*
 * Builds a new Firebird database from the scheme templates. TqdMakeScm turns the template into a
 * SQL script and a scheme XML in a temporary folder, and the script then runs against a freshly
 * created database. createMissing next adds the keys, indexes, procedures and initial data that
 * the scheme lists but the database lacks. Finally the scheme text and a station number are
 * written into tDatabase. Any failure after creation drops the database, or closes it and deletes
 * a local file when dropping fails, and then rethrows.
 */
#include "VrCreateDb.h"

#include "Cp1251.h"
#include "FbDatabase.h"
#include "FbScript.h"
#include "FbServices.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UqdDDL.h"
#include "UqdMakeScm.h"
#include "UqdScheme.h"
#include "UqdXmlParser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

namespace {
QString text(TqdNode *node) { return node->Content().AsString(); }

// Collects the first column of every row, trimmed, because Firebird system tables return names
// padded with spaces.
QSet<QString> names(FbDatabase &db, FbTransaction &t, const QString &sql) {
    QSet<QString> out;
    FbStatement st(&db, &t);
    st.setSql(sql);
    st.execute();
    while (!st.eof()) {
        out.insert(st.value(0).toString().trimmed());
        st.next();
    }
    st.close();
    return out;
}

// Without its terminator: the server takes one statement at a time.
QString statement(const QString &ddl) {
    QString s = ddl.trimmed();
    // For example, a procedure DDL ending in end^ loses only that last caret; text without a caret
    // is unchanged.
    if (s.endsWith(u'^')) s.chop(1);
    return s;
}

// Compares the scheme's dbobjects lists with the names already in the database and runs the DDL
// only for what is missing, so objects the script already made are skipped.
void createMissing(FbDatabase &db, TqdNode *scheme, const std::function<void(const QString &)> &log) {
    TqdNode *dbobjects = scheme->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("dbobjects"));
    // One read-only, read-committed transaction takes all three name lists before any DDL runs, so
    // the lists describe the database as the script left it.
    FbTransaction read(&db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
    read.start();
    const QSet<QString> constraints = names(db, read, QStringLiteral("select rdb$constraint_name from rdb$relation_constraints"));
    const QSet<QString> indexes = names(db, read, QStringLiteral("select rdb$index_name from rdb$indices"));
    const QSet<QString> procedures = names(db, read, QStringLiteral("select rdb$procedure_name from rdb$procedures"));
    read.commit();

    // Primary keys come before foreign keys, since a foreign key needs the key it references.
    for (const char *kind : {"pkeys", "fkeys"}) {
        TqdNode *list = dbobjects->ChildByName(QLatin1String(kind));
        for (int i = 0; i < list->ChildCount(); ++i) {
            TqdNode *key = list->Child(i);
            // Key names are compared upper-cased, the way unquoted identifiers are stored.
            if (constraints.contains(NodeText(key, QStringLiteral("name")).toUpper())) continue;
            if (log) log(QStringLiteral("key ") + NodeText(key, QStringLiteral("name")));
            db.executeImmediate(NodeText(key, QStringLiteral("ddl")));
        }
    }
    TqdNode *tables = dbobjects->ChildByName(QStringLiteral("indexes"));
    for (int t = 0; t < tables->ChildCount(); ++t) {
        TqdNode *table = tables->Child(t);
        TqdNode *list = table->ChildByName(QStringLiteral("indexes"));
        for (int i = 0; i < list->ChildCount(); ++i) {
            const QString name = IndexName(table, list->Child(i));
            // Both the upper-cased and the exact index name are looked up, covering names created
            // unquoted as well as quoted.
            if (indexes.contains(name.toUpper()) || indexes.contains(name)) continue;
            if (log) log(QStringLiteral("index ") + name);
            db.executeImmediate(CreateIndexDDL(table, list->Child(i)));
        }
    }
    // Headers first, so that bodies may call one another in any order.
    TqdNode *list = dbobjects->ChildByName(QStringLiteral("procedures"));
    QList<TqdNode *> missing;
    for (int i = 0; i < list->ChildCount(); ++i)
        if (!procedures.contains(NodeText(list->Child(i), QStringLiteral("name")))) missing << list->Child(i);
    for (TqdNode *p : std::as_const(missing)) {
        if (log) log(QStringLiteral("procedure ") + NodeText(p, QStringLiteral("name")));
        // Each missing procedure first gets a stub made from its DDL.
        db.executeImmediate(statement(ProcedureStubDDL(NodeText(p, QStringLiteral("ddl")))));
    }
    // Each stub is then replaced with its full body through the ALTER form of the same DDL.
    for (TqdNode *p : std::as_const(missing)) db.executeImmediate(statement(CreateToAlterDDL(NodeText(p, QStringLiteral("ddl")))));

    TqdNode *initdat = dbobjects->ChildByName(QStringLiteral("initdat"));
    for (int i = 0; i < initdat->ChildCount(); ++i) {
        const QString sql = text(initdat->Child(i)).trimmed();
        // Blank initial-data entries are skipped; the others run one statement each.
        if (!sql.isEmpty()) db.executeImmediate(sql);
    }
}
} // namespace

QString VrCreateDb::TemplatesFolder(const QString &programFolder) { return QDir(programFolder).filePath(QStringLiteral("templates")); }

void VrCreateDb::Create(const QString &databasePath, const Options &options) {
    auto log = options.log;
    if (databasePath.trimmed().isEmpty()) throw EVrLauncherError(QStringLiteral("No database file given"));
    // "host:/path" is made by that server, in its own folder; the account
    // comes from ISC_USER and ISC_PASSWORD as for every Firebird client.
    QString server, serverPath;
    // A name without a server part is local; only then can the file's existence be checked and its
    // folder be made here.
    FbServices::splitDatabaseName(databasePath, server, serverPath);
    const bool local = server.isEmpty();
    if (local && QFileInfo::exists(databasePath))
        throw EVrLauncherError(QStringLiteral("The database file \"%1\" exists already").arg(databasePath));
    const QDir templates(options.templatesFolder);
    const QString templateFile = templates.filePath(options.templateFile);
    if (!QFileInfo::exists(templateFile))
        throw EVrLauncherError(QStringLiteral("Scheme template \"%1\" not found").arg(templateFile));

    // The temporary folder and both generated files are removed when work leaves scope, whether
    // Create returns or throws.
    QTemporaryDir work;
    if (!work.isValid()) throw EVrLauncherError(QStringLiteral("Cannot make a temporary folder"));
    const QString scriptFile = work.filePath(QStringLiteral("ma.sql"));
    const QString schemeFile = work.filePath(QStringLiteral("scheme.xml"));
    if (log) log(QStringLiteral("generating the scheme from ") + templateFile);
    {
        // The include names inc and common map to the inc.qd and inc.common entries of the
        // templates folder.
        TqdMakeScm make;
        make.SetIncludeFolder(QStringLiteral("inc"), templates.filePath(QStringLiteral("inc.qd")));
        make.SetIncludeFolder(QStringLiteral("common"), templates.filePath(QStringLiteral("inc.common")));
        make.Make(templateFile, scriptFile, schemeFile);
    }
    QFile f(scriptFile);
    if (!f.open(QIODevice::ReadOnly)) throw EVrLauncherError(QStringLiteral("Cannot read \"%1\"").arg(scriptFile));
    const QString script = Cp1251::decode(f.readAll());
    f.close();
    // The scheme is parsed for createMissing and also kept as raw cp1251-decoded text, which is
    // what tDatabase stores.
    std::unique_ptr<TqdNode> scheme = XmlLoadFile(schemeFile);
    QFile sf(schemeFile);
    if (!sf.open(QIODevice::ReadOnly)) throw EVrLauncherError(QStringLiteral("Cannot read \"%1\"").arg(schemeFile));
    const QString schemeText = Cp1251::decode(sf.readAll());
    sf.close();

    if (local) QDir().mkpath(QFileInfo(databasePath).absolutePath());
    FbDatabase db;
    if (!options.libraryName.isEmpty()) db.setLibraryName(options.libraryName);
    db.setDatabaseName(databasePath);
    if (log) log(QStringLiteral("creating ") + databasePath);
    // Creates the database with 8192-byte pages and the WIN1251 character set. From here on the
    // file exists, so every later failure goes through the catch.
    db.createDatabase(8192, QStringLiteral("WIN1251"));
    try {
        if (log) log(QStringLiteral("running the script"));
        FbScript::run(db, script);
        if (log) log(QStringLiteral("system objects"));
        createMissing(db, scheme.get(), log);

        FbTransaction write(&db);
        write.start();
        FbStatement st(&db, &write);
        // The update has no where clause, so it sets the scheme and GID on every row of tDatabase.
        st.setSql(QStringLiteral("update \"tDatabase\" set \"fScheme\" = :\"aScheme\", \"GID\" = :\"aGID\""));
        st.setParam(QStringLiteral("aScheme"), Variant(schemeText));
        // The station prefix of identifiers; the first login draws a new one in the same range.
        const qint64 gid = options.gid >= 0 ? options.gid : 10000 + QRandomGenerator::global()->bounded(2147473647);
        st.setParam(QStringLiteral("aGID"), Variant(static_cast<qint64>(gid)));
        st.execute();
        st.close();
        write.commit();
        db.close();
    } catch (...) {
        // The engine drops the half-made database. If dropping fails too, the connection is closed
        // and a local file is deleted by name. In both cases the original error is rethrown.
        try {
            db.dropDatabase();
        } catch (...) {
            db.close();
            if (local) QFile::remove(databasePath);
        }
        throw;
    }
    if (log) log(QStringLiteral("done"));
}
