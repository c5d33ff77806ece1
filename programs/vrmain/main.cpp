#include "AppServices.h"
#include "DateEditIcon.h"
#include "TApplication.h"
#include "UdtmMainBackupUi.h"
#include "UdtmMain.h"
#include "UdtmWork.h"

#include <memory>

namespace {
// The data module's shutdown writes the settings; a failure there is shown, not swallowed.
int shutDown(TdtmMain *main, int rc) {
    try {
        main->DataModuleDestroy();
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
        rc = 1;
    }
    delete main;
    return rc;
}
} // namespace

int main(int argc, char **argv) {
    TApplication app(argc, argv);
    TApplication::InstallUiHooks();
    InstallBackupUi();
    QApplication::setApplicationName(QStringLiteral("Ворсиль"));
    QApplication::setApplicationDisplayName(QStringLiteral("Ворсиль"));

    auto *main = new TdtmMain;
    dtmMain = main;
    main->DataModuleCreate(QApplication::arguments());
    if (!main->imlDateEdit.isEmpty()) ApplyDateEditIcon(main->imlDateEdit[0]);
    TraceLog(QStringLiteral("vrinit 01"));
    TraceLog(QStringLiteral("vrinit 02"));

    if (!main->Connected()) {
        TraceLog(QStringLiteral("vrinit 03"));
        const int rc = shutDown(main, 0);
        TraceLog(QStringLiteral("vrinit 04"));
        return rc;
    }
    TraceLog(QStringLiteral("vrinit 05"));
    TraceLog(QStringLiteral("vrinit 06"));
    int rc = 0;
    std::unique_ptr<TdtmWork> work;
    try {
        work = std::make_unique<TdtmWork>();
        dtmWork = work.get();
        work->DataModuleCreate();
        TraceLog(QStringLiteral("vrinit 07"));
        // The main window is not built yet: a connected start ends here, as
        // the main window's close would end it.
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
        rc = 1;
    }
    TraceLog(QStringLiteral("vrinit 09"));
    work.reset();
    main->CloseConnection();
    return shutDown(main, rc);
}
