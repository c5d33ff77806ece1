#pragma once
// A program folder with a database the launcher made from the system's
// templates, the main data module logged in as its first user, and the
// working data module created on it.
#include "AppServices.h"
#include "RealDatabase.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UqdVarUtils.h"

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

struct WorkFixture {
    QTemporaryDir keyDir;
    QTemporaryDir dir;
    std::unique_ptr<TdtmMain> dm;
    std::unique_ptr<TdtmWork> work;
    QStringList messages;
    bool answer = true;          // the answer to every question
    int questions = 0;

    QString path(const char *name) const { return dir.filePath(QLatin1String(name)); }

    // Empty on success.
    QString start() {
        if (!keyDir.isValid() || !dir.isValid()) return QStringLiteral("no temporary folder");
        qputenv("VR_KEY_FILE", keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        AppServices::hooks().messageBox = [this](const QString &text, const QString &, AppServices::Icon) { messages << text; };
        AppServices::hooks().confirm = [this](const QString &, const QString &) {
            ++questions;
            return answer;
        };
        const QString error = RealDb::CreateCopy(path("vr.gdb"));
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
