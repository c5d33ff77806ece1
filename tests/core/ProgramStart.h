#pragma once
// The main data module started on a program folder as a user's start does:
// its messages kept, the upgrade warning answered yes and its progress
// dialog closed. Closed and destroyed with the object, which puts the
// message hooks back.
#include "AppServices.h"
#include "StartUpDriver.h"
#include "TestFiles.h"
#include "UdtmMain.h"

#include <QString>
#include <QStringList>
#include <memory>

struct ProgramStart {
    QStringList messages;
    bool asked = false;   // the start asked to apply a waiting scheme
    StartUpDriver driver;
    std::unique_ptr<TdtmMain> dm;
    decltype(AppServices::hooks().messageBox) oldMessageBox = AppServices::hooks().messageBox;
    decltype(AppServices::hooks().confirm) oldConfirm = AppServices::hooks().confirm;

    // Empty when the start connected, else its messages and the upgrade's log.
    QString open(const QString &program) {
        AppServices::hooks().messageBox = [this](const QString &text, const QString &, AppServices::Icon) { messages << text; };
        AppServices::hooks().confirm = [this](const QString &, const QString &) { return asked = true; };
        SetProgramFolderForTests(program);
        driver.arm();
        dm = std::make_unique<TdtmMain>();
        dtmMain = dm.get();
        dm->DataModuleCreate({});
        driver.timer.stop();
        asked = asked || driver.asked;
        return dm->Connected() ? QString() : messages.join(u'\n') + u'\n' + driver.view;
    }
    void close() {
        if (dm) {
            dm->CloseConnection();
            dm->DataModuleDestroy();
            dm.reset();
        }
        dtmMain = nullptr;
    }
    ~ProgramStart() {
        close();
        AppServices::hooks().messageBox = oldMessageBox;
        AppServices::hooks().confirm = oldConfirm;
    }
};
