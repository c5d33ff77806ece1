#include "AppServices.h"
#include "DateEditIcon.h"
#include "RussianDialogs.h"
#include "RussianQt.h"
#include "TApplication.h"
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
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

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

// SIGTERM (a session ending, a service manager) closes the main window as
// "Выход" does, so the settings are saved; the handler only writes a byte.
int termPipe[2] = {-1, -1};
void onTerm(int) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(termPipe[1], &b, 1);
}

// Our handler, installed at start and again once the database client is
// loaded: the client library puts its own SIGTERM handler in place, which
// shuts the engine down under the running program and leaves it spinning
// with the shared engine lock held.
void takeTerm() {
    struct sigaction sa = {};
    sa.sa_handler = onTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
}

void catchTermEarly() {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, termPipe) != 0) return;
    takeTerm();
}

// A SIGTERM that came during start-up waits in the pipe and closes the window
// as soon as its loop runs.
void closeOnTerm(TfrmMain *window) {
    if (termPipe[0] < 0) return;
    takeTerm();
    auto *notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char b = 0;
        [[maybe_unused]] const ssize_t n = ::read(termPipe[0], &b, 1);
        // A modal dialog ends first; the window closes when its loop returns.
        if (QWidget *modal = QApplication::activeModalWidget(); modal && modal != window)
            if (auto *dialog = qobject_cast<QDialog *>(modal)) dialog->reject();
        QMetaObject::invokeMethod(window, [window] { window->TBItem1->trigger(); }, Qt::QueuedConnection);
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
} // namespace

int main(int argc, char **argv) {
    // The embedded engine asks for the next volume of a short backup on the
    // standard input: a restore must read its end, never wait for a terminal.
    if (!std::freopen("/dev/null", "r", stdin)) std::fclose(stdin);
    TApplication app(argc, argv);
    UseRussianQt();
    UseRussianDialogs();
    TApplication::InstallUiHooks();
    InstallBackupUi();
    TApplication::NameProgram(QStringLiteral("Ворсиль"));

    auto *main = new TdtmMain;
    dtmMain = main;
    catchTermEarly();
    main->DataModuleCreate(QApplication::arguments());
    takeTerm();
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
    auto *work = new TdtmWork;
    auto *report = new TdtmReport;
    TfrmMain *window = nullptr;
    try {
        dtmWork = work;
        work->DataModuleCreate();
        report->DataModuleCreate();
        report->CurrentObject = [work](const QString &entity) { return CurrentObjectOf(*work, entity); };
        TraceLog(QStringLiteral("vrinit 07"));
        window = new TfrmMain;
        window->FormCreate();
        InstallPrintCommand(window);
        InstallSyncCommands(window);
        InstallAdminCommands(window);
        InstallInformCommand(window);
        InstallOptionsCommand(window);
        InstallFindCommand(window);
        closeOnTerm(window);
        TraceLog(QStringLiteral("vrinit 08"));
        window->show();
        rc = QApplication::exec();
        TraceLog(QStringLiteral("vrinit 09"));
        window->FormDestroy();
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
        rc = 1;
    }
    // The last created first: the window, the working data module, the main one.
    delete window;
    report->DataModuleDestroy();
    delete report;
    delete work;
    dtmWork = nullptr;
    main->CloseConnection();
    return shutDown(main, rc);
}
