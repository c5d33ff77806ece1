/*
 * Builds a database for record-editor tests and opens the application's data modules on it. create
 * copies the system templates into a program folder and lets addProbeTable append Probe to the
 * template XML. It then copies the launcher beside them and runs it with --create-db, turning each
 * failure into returned text. MainModule.open writes a settings.xml pointing at that database,
 * builds the main data module and, once connected, the work data module, and assigns the globals
 * dtmMain and dtmWork. Message boxes raised along the way land in messages instead of being shown,
 * and close releases the two modules in reverse order.
 */
#pragma once
// A database made by the launcher from a copy of the system's templates that
// adds the table Probe, one field of every kind the record editor edits, and
// the main data module logged into it.
#include "AppServices.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

namespace ProbeDb {

// One row of the defs table in addProbeTable; name, type and caption become the name, type and
// caption children of one field node.
struct FieldDef {
    const char *name;
    const char *type;
    const char *caption;
};

// Appends a child element with text content and returns it, so callers can hang further children
// on the new node.
inline TqdNode *addText(TqdNode *parent, const QString &name, const QString &text) {
    TqdNode *n = parent->AddChild(name);
    n->Content().SetString(text);
    return n;
}

// The table Probe and its data set; empty on success.
inline QString addProbeTable(const QString &templates) {
    // Any Exception from loading, editing or saving ends here and its message becomes the return
    // value; a failure on datasets.xml leaves the Probe table already written to tables.xml.
    try {
        const QString tablesFile = templates + QStringLiteral("/inc.qd/tables.xml");
        // The file is loaded, extended in memory and written back to the same path, so Probe is
        // appended after whatever tables the copied templates define.
        std::unique_ptr<TqdNode> tables = XmlLoadFile(tablesFile);
        TqdNode *table = tables->AddChild(QStringLiteral("table"));
        addText(table, QStringLiteral("name"), QStringLiteral("Probe"));
        TqdNode *fields = table->AddChild(QStringLiteral("fields"));
        const FieldDef defs[] = {
            {"Name", "string_s", "название"},   {"Start", "time", "начало"},      {"Length", "time_s", "длительность"},
            {"Qty", "integer", "количество"},   {"Price", "float", "цена"},       {"Colour", "color", "цвет"},
            {"Active", "boolean", "активен"},   {"Period", "year_month", "период"}, {"Tags", "multi_case", "метки"},
            {"Kind", "refstr", "вид"},          {"Contact", "ref", "контакт"},    {"Day", "datetime", "дата"},
            {"Note", "string_l", "примечание"},
        };
        // Every field gets name, type and caption; three of them then get extra children chosen by
        // name.
        for (const FieldDef &d : defs) {
            TqdNode *f = fields->AddChild(QStringLiteral("field"));
            addText(f, QStringLiteral("name"), QString::fromUtf8(d.name));
            addText(f, QStringLiteral("type"), QString::fromUtf8(d.type));
            addText(f, QStringLiteral("caption"), QString::fromUtf8(d.caption));
            const QString name = QString::fromUtf8(d.name);
            // Qty gets a spin editor and a counter named ProbeQty.
            if (name == QLatin1String("Qty")) {
                f->AddChild(QStringLiteral("visual"))->AddChild(QStringLiteral("spin"));
                addText(f, QStringLiteral("counter"), QStringLiteral("ProbeQty"));
            } else if (name == QLatin1String("Active")) {
                // Active's visual node holds only an alignment of right.
                addText(f->AddChild(QStringLiteral("visual")), QStringLiteral("alignment"), QStringLiteral("right"));
            } else if (name == QLatin1String("Contact")) {
                // Contact is a ref field whose ref child names the referenced table, Contact.
                addText(f, QStringLiteral("ref"), QStringLiteral("Contact"));
            }
        }
        XmlSaveFile(tables.get(), tablesFile);

        // The data set is registered in a second file, under the table's name, with the entity
        // template.
        const QString datasetsFile = templates + QStringLiteral("/inc.qd/datasets.xml");
        std::unique_ptr<TqdNode> datasets = XmlLoadFile(datasetsFile);
        TqdNode *ds = datasets->AddChild(QStringLiteral("dataset"));
        addText(ds, QStringLiteral("name"), QStringLiteral("Probe"));
        addText(ds, QStringLiteral("template"), QStringLiteral("entity"));
        XmlSaveFile(datasets.get(), datasetsFile);
    } catch (const Exception &e) {
        return e.message();
    }
    return QString();
}

// Runs a copy of the launcher beside the edited templates; empty on success.
inline QString create(const QString &folder, const QString &path) {
    // Everything goes under folder/program: the templates in program/templates and the launcher at
    // program/vr.
    const QString program = folder + QStringLiteral("/program");
    QDir().mkpath(program);
    // Each step returns an error text, and the build stops at the first non-empty one.
    QString error = RealDb::CopyTemplates(program + QStringLiteral("/templates"));
    if (!error.isEmpty()) return error;
    error = addProbeTable(program + QStringLiteral("/templates"));
    if (!error.isEmpty()) return error;
    const QString exe = program + QStringLiteral("/vr");
    // QFile::copy does not overwrite, so a second create on the same folder ends here.
    if (!QFile::copy(RealDb::BinFolder() + QStringLiteral("/vr"), exe)) return QStringLiteral("Cannot copy the launcher");
    QFile(exe).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess p;
    // Merged channels let readAll return stdout and stderr together as the failure text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, {QStringLiteral("--create-db=") + path});
    // Waits up to 120000 ms (two minutes); on timeout the process is killed and waited for again
    // before returning.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("vr --create-db did not end");
    }
    if (p.exitCode() != 0) return QString::fromLocal8Bit(p.readAll());
    return QString();
}

// The main data module on the database, logged in as its first user.
struct MainModule {
    // The unique_ptrs own the modules; the globals dtmMain and dtmWork only point into them.
    std::unique_ptr<TdtmMain> dm;
    std::unique_ptr<TdtmWork> work;
    QStringList messages;

    QString open(const QString &folder, const QString &db) {
        // The hook captures this, so this MainModule must stay alive and at one address while
        // message boxes can still fire.
        AppServices::hooks().messageBox = [this](const QString &text, const QString &, AppServices::Icon) { messages << text; };
        QFile f(folder + QStringLiteral("/settings.xml"));
        if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("Cannot write settings.xml");
        f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>")
                    .arg(db)
                    .toUtf8());
        f.close();
        SetProgramFolderForTests(folder);
        dm = std::make_unique<TdtmMain>();
        // The global is assigned before DataModuleCreate runs, so it already points at this module
        // during creation.
        dtmMain = dm.get();
        dm->DataModuleCreate({});
        // On a failed connection the collected message-box texts, joined by newlines, are the
        // error, and work stays null.
        if (!dm->Connected()) return messages.join(u'\n');
        work = std::make_unique<TdtmWork>();
        dtmWork = work.get();
        work->DataModuleCreate();
        return QString();
    }

    void close() {
        // work is released first, and dm is checked, so close can follow a failed open or run
        // twice.
        work.reset();
        if (!dm) return;
        dm->CloseConnection();
        dm->DataModuleDestroy();
        dm.reset();
    }
};

} // namespace ProbeDb
