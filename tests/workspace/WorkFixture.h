#pragma once
// A program folder with a database the launcher made from the system's
// templates, the main data module logged in as its first user, and the
// working data module created on it.
#include "AppServices.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UqdVarUtils.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

// Edits of a copy of the system's templates, as an installation's own
// scheme changes them. Each returns empty on success, else what went wrong.
namespace TemplateEdit {
inline QString read(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? Cp1251::decode(f.readAll()) : QString();
}
inline bool write(const QString &path, const QString &text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Cp1251::encode(text)) >= 0;
}
// Inserts text after the first `after` that follows `within` in the file.
inline QString insertAfter(const QString &path, const QString &within, const QString &after, const QString &text) {
    QString t = read(path);
    const int start = t.indexOf(within);
    const int at = start < 0 ? -1 : t.indexOf(after, start + within.size());
    if (at < 0) return QStringLiteral("\"%1\" after \"%2\" not in %3").arg(after, within, path);
    t.insert(at + after.size(), text);
    return write(path, t) ? QString() : QStringLiteral("cannot write ") + path;
}
// Replaces the first `what` that follows `within`.
inline QString replaceAfter(const QString &path, const QString &within, const QString &what, const QString &with) {
    QString t = read(path);
    const int start = t.indexOf(within);
    const int at = start < 0 ? -1 : t.indexOf(what, start + within.size());
    if (at < 0) return QStringLiteral("\"%1\" after \"%2\" not in %3").arg(what, within, path);
    t.replace(at, what.size(), with);
    return write(path, t) ? QString() : QStringLiteral("cannot write ") + path;
}
inline QString tables(const QString &templates) { return templates + QStringLiteral("/inc.qd/tables.xml"); }
inline QString datasets(const QString &templates) { return templates + QStringLiteral("/inc.qd/datasets.xml"); }
const QString ContactTable = QStringLiteral("<table>\n    <name>Contact</name>");
const QString ContactDataset = QStringLiteral("<dataset>\n    <name>Contact</name>");

// An access list on a field of the Contact table.
inline QString contactFieldAcl(const QString &templates, const QString &field, const QString &other) {
    return insertAfter(tables(templates), ContactTable, QStringLiteral("<name>%1</name>").arg(field),
                       QStringLiteral("\n        <acl><allow><other>%1</other></allow></acl>").arg(other));
}
// A multiple-choice field at the end of the Contact table's fields.
inline QString contactMultiCase(const QString &templates, const QString &name, const QString &caption) {
    return replaceAfter(tables(templates), ContactTable, QStringLiteral("\n    </fields>"),
                        QStringLiteral("\n      <field>\n        <name>%1</name>\n        <type>multi_case</type>\n        <caption>%2</caption>\n      </field>"
                                       "\n    </fields>")
                            .arg(name, caption));
}
} // namespace TemplateEdit

struct WorkFixture {
    QTemporaryDir keyDir;
    QTemporaryDir dir;
    std::unique_ptr<TdtmMain> dm;
    std::unique_ptr<TdtmWork> work;
    QStringList messages;
    bool answer = true;          // the answer to every question
    int questions = 0;

    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }

    // The launcher of a program folder made here, on a copy of the templates
    // that edit changes first; empty on success.
    QString createFromTemplates(const std::function<QString(const QString &templates)> &edit) {
        const QString templates = dir.filePath(QStringLiteral("templates"));
        QString error = RealDb::CopyTemplates(templates);
        if (error.isEmpty()) error = edit(templates);
        if (!error.isEmpty()) return error;
        const QString exe = dir.filePath(QStringLiteral("vr"));
        if (!QFile::copy(RealDb::BinFolder() + QStringLiteral("/vr"), exe)) return QStringLiteral("cannot copy vr");
        QFile(exe).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(exe, {QStringLiteral("--create-db=") + path("vr.gdb")});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) return QStringLiteral("vr --create-db: ") + QString::fromLocal8Bit(p.readAll());
        return QString();
    }

    // Empty on success. Without an edit the database comes from the stock templates.
    QString start(const std::function<QString(const QString &templates)> &editTemplates = {}) {
        if (!keyDir.isValid() || !dir.isValid()) return QStringLiteral("no temporary folder");
        qputenv("VR_KEY_FILE", keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        AppServices::hooks().messageBox = [this](const QString &text, const QString &, AppServices::Icon) { messages << text; };
        AppServices::hooks().confirm = [this](const QString &, const QString &) {
            ++questions;
            return answer;
        };
        const QString error = editTemplates ? createFromTemplates(editTemplates) : RealDb::CreateCopy(path("vr.gdb"));
        if (!error.isEmpty()) return error;
        writeTestFile(path("settings.xml"),
                      QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection>"
                                     "</params>")
                          .arg(path("vr.gdb"))
                          .toUtf8());
        writeTestFile(path("enlog.bin"), QByteArray());
        SetProgramFolderForTests(dir.path());
        dm = std::make_unique<TdtmMain>();
        dtmMain = dm.get();
        dm->DataModuleCreate({});
        if (!dm->Connected()) return QStringLiteral("not connected: ") + messages.join(u'\n');
        work = std::make_unique<TdtmWork>();
        dtmWork = work.get();
        work->DataModuleCreate();
        return QString();
    }

    void stop() {
        work.reset();
        if (dm) {
            dm->CloseConnection();
            dm->DataModuleDestroy();
            dm.reset();
        }
    }

    // Makes the logged-in user someone else for the rights tests.
    void actAs(const QString &id, const QString &group, const QString &rights) {
        dm->SetCurrentUser(*MakeVarList({Variant("fObject"), Variant(id), Variant("fGroup"), Variant(group), Variant("fName"),
                                         Variant(id), Variant("fRights"), Variant(rights)}));
    }

    void exec(const QString &sql, const QVector<Variant> &namesAndValues = {}) {
        const IqdVarListPtr p = MakeVarList(namesAndValues);
        ExecCommand(dm->trnWorkWrite, sql, p.get());
    }

    QString one(const QString &sql) {
        IqdVarListPtr row;
        SelectRow(dm->trnWorkRead, sql, nullptr, row);
        return row ? row->ValueAt(0).toString().trimmed() : QStringLiteral("<none>");
    }

    // A contact of the group through the data set, committed.
    QString addContact(const QString &name, const QString &group, const QString &phone = QString()) {
        FbDataSet &c = work->qryContact;
        if (!c.isActive()) {
            dm->BindVariables(c);
            c.open();
        }
        c.append();
        c.fieldByName(QStringLiteral("fName"))->setValue(name);
        c.fieldByName(QStringLiteral("fGroup"))->setValue(group);
        c.fieldByName(QStringLiteral("fKind"))->setValue(ObjectID::None);
        if (!phone.isEmpty()) c.fieldByName(QStringLiteral("fPhone"))->setValue(phone);
        c.post();
        dm->trnWorkWrite.commit();
        return c.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    }
};
