#include "AppServices.h"
#include "DateEditIcon.h"
#include "RussianDialogs.h"
#include "RussianQt.h"
#include "TApplication.h"
#include "TermSignal.h"
#include "UdtmMainBackupUi.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "FbDataSet.h"
#include "UdtmReport.h"
#include "UfrmInform.h"
#include "UfrmFind.h"
#include "UfrmPrint.h"
#include "UfrmMainSync.h"
#include "UfrmUsers.h"
#include "UfrmOptions.h"

#include <QLocale>
#include <QTimer>
#include <memory>
#include <cstdio>

namespace {
// Each module's end, run by its owner. The owners are declared in the order of
// creation, so they end in the reverse one: the window, the report module, the
// working module, then the main one.
struct MainModuleEnd {
    int *rc;
    // The connection closes after the working module; the shutdown writes the
    // settings, and a failure there is shown, not swallowed.
    void operator()(TdtmMain *main) const {
        main->CloseConnection();
        try {
            main->DataModuleDestroy();
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
            *rc = 1;
        }
        delete main;
    }
};
struct WorkModuleEnd {
    void operator()(TdtmWork *work) const {
        delete work;
        dtmWork = nullptr;
    }
};
struct ReportModuleEnd {
    void operator()(TdtmReport *report) const {
        report->DataModuleDestroy();
        delete report;
    }
};

// With VR_WINDOW_PICTURE set (the run command without a display), the window
// saves a picture of itself there once it is shown and painted, prints the
// file's name and closes as "Выход" does: nobody is left waiting for a window
// no one can see.
void pictureAndClose(TfrmMain *window) {
    const QString file = qEnvironmentVariable("VR_WINDOW_PICTURE");
    if (file.isEmpty()) return;
    QTimer::singleShot(1500, window, [window, file] {
        if (window->grab().save(file, "PNG")) std::printf("%s\n", qPrintable(file));
        else std::fprintf(stderr, "Could not save the window's picture to %s\n", qPrintable(file));
        std::fflush(stdout);
        window->TBItem1->trigger();
    });
}

// fObject of the working data set's current row, for the report variables.
QString CurrentObjectOf(TdtmWork &work, const QString &entity) {
    FbDataSet *ds = entity == u"Contact" ? static_cast<FbDataSet *>(&work.qryContact)
                    : entity == u"Office"  ? &work.qryOffice
                    : entity == u"People"  ? &work.qryPeople
                    : entity == u"Project" ? &work.qryProject
                    : entity == u"Stage"   ? &work.qryStage
                                           : nullptr;
    if (!ds || !ds->isActive() || ds->isEmpty()) return QString();
    FbField *f = ds->findField(QStringLiteral("fObject"));
    return f ? f->asString() : QString();
}

// Creates the modules and the window, runs the loop; rc is set by the end of
// every owner as well.
void run(int &rc) {
    std::unique_ptr<TdtmMain, MainModuleEnd> main(new TdtmMain, MainModuleEnd{&rc});
    dtmMain = main.get();
    main->DataModuleCreate(QApplication::arguments());
    TakeTermSignal();
    // A SIGTERM during the start ends it here, the settings saved.
    if (main->Connected() && TermRequested()) main->CloseConnection();
    if (!main->imlDateEdit.isEmpty()) ApplyDateEditIcon(main->imlDateEdit[0]);
    TraceLog(QStringLiteral("vrinit 01"));
    TraceLog(QStringLiteral("vrinit 02"));

    if (!main->Connected()) {
        TraceLog(QStringLiteral("vrinit 03"));
        main.reset();
        TraceLog(QStringLiteral("vrinit 04"));
        return;
    }
    TraceLog(QStringLiteral("vrinit 05"));
    TraceLog(QStringLiteral("vrinit 06"));
    std::unique_ptr<TdtmWork, WorkModuleEnd> work(new TdtmWork);
    std::unique_ptr<TdtmReport, ReportModuleEnd> report(new TdtmReport);
    std::unique_ptr<TfrmMain> window;
    try {
        dtmWork = work.get();
        work->DataModuleCreate();
        report->DataModuleCreate();
        report->CurrentObject = [w = work.get()](const QString &entity) { return CurrentObjectOf(*w, entity); };
        TraceLog(QStringLiteral("vrinit 07"));
        window = std::make_unique<TfrmMain>();
        window->FormCreate();
        InstallPrintCommand(window.get());
        InstallSyncCommands(window.get());
        InstallAdminCommands(window.get());
        InstallInformCommand(window.get());
        InstallOptionsCommand(window.get());
        InstallFindCommand(window.get());
        CloseOnTerm(window.get(), [w = window.get()] { w->TBItem1->trigger(); });
        TraceLog(QStringLiteral("vrinit 08"));
        window->show();
        pictureAndClose(window.get());
        rc = QApplication::exec();
        TraceLog(QStringLiteral("vrinit 09"));
        window->FormDestroy();
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
        rc = 1;
    }
}
} // namespace

int main(int argc, char **argv) {
    // The embedded engine asks for the next volume of a short backup on the
    // standard input: a restore must read its end, never wait for a terminal.
    if (!std::freopen("/dev/null", "r", stdin)) std::fclose(stdin);
    TApplication app(argc, argv);
    CatchTermSignal();
    UseRussianQt();
    UseRussianDialogs();
    TApplication::InstallUiHooks();
    InstallBackupUi();
    GuardPromptsOnTerm();
    TApplication::NameProgram(QStringLiteral("Ворсиль"));

    int rc = 0;
    run(rc);
    return rc;
}
