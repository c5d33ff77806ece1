#include "TermSignal.h"

#include "AppServices.h"
#include "FbClient.h"
#include "UdtmMainBackup.h"
#include "UfrmProgress.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int termPipe[2] = {-1, -1};
bool requested = false;
QPointer<QWidget> mainWindow;
std::function<void()> closeWindow;
bool windowClosed = false;

void onTerm(int) {
    const char b = 1;
    [[maybe_unused]] const ssize_t n = ::write(termPipe[1], &b, 1);
}

// Ends what waits for the user, one modal window at a time, then the main
// window. A job is never cut short: its report closes once it is done.
void endWaiting() {
    QWidget *modal = QApplication::activeModalWidget();
    if (modal && modal != mainWindow) {
        if (auto *progress = qobject_cast<TfrmProgress *>(modal); progress && !progress->btnClose->isEnabled()) return;
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            for (QMessageBox::StandardButton b : {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok})
                if (QAbstractButton *button = box->button(b)) {
                    button->click();
                    return;
                }
        }
        if (auto *dialog = qobject_cast<QDialog *>(modal)) dialog->reject();
        else modal->close();
        return;
    }
    if (mainWindow && closeWindow && !windowClosed) {
        windowClosed = true;
        closeWindow();
    }
}

void onTermByte() {
    char b[16];
    while (::read(termPipe[0], b, sizeof b) > 0) {
    }
    if (requested) return;
    requested = true;
    // Modal windows opened later (a question during the upgrade's end, the
    // shutdown's messages) are ended as they come.
    auto *ender = new QTimer(qApp);
    QObject::connect(ender, &QTimer::timeout, qApp, &endWaiting);
    ender->start(50);
    endWaiting();
}

template <typename R, typename... A>
void guard(std::function<R(A...)> &hook, R safe) {
    if (!hook) return;
    hook = [inner = hook, safe](A... a) -> R {
        TakeTermSignal();
        if (requested) return safe;
        return inner(a...);
    };
}
} // namespace

// Installed at start and after every attachment: the client library's own
// handler shuts the engine down under the running program and leaves it
// spinning with the shared engine lock held.
void TakeTermSignal() {
    if (termPipe[1] < 0) return;
    struct sigaction sa = {};
    sa.sa_handler = onTerm;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &sa, nullptr);
}

void CatchTermSignal() {
    if (termPipe[0] >= 0) return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, termPipe) != 0) return;
    auto *notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, &onTermByte);
    TakeTermSignal();
    FbClient::setAttachedHook(&TakeTermSignal);
}

bool TermRequested() { return requested; }

void CloseOnTerm(QWidget *window, std::function<void()> close) {
    mainWindow = window;
    closeWindow = std::move(close);
    windowClosed = false;
    if (requested) QTimer::singleShot(0, qApp, &endWaiting);
}

void GuardPromptsOnTerm() {
    AppServices::Hooks &h = AppServices::hooks();
    if (h.messageBox)
        h.messageBox = [inner = h.messageBox](const QString &text, const QString &title, AppServices::Icon icon) {
            TakeTermSignal();
            if (!requested) return inner(text, title, icon);
            std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
        };
    guard(h.loginWindow, false);
    guard(h.accountPrompt, false);
    guard(h.confirm, false);
    guard(h.choose, -1);
    TprgBackupHooks &b = BackupHooks();
    guard(b.confirmWarning, false);
    guard(b.saveFileName, QString());
    guard(b.askUserPassword, false);
    SetProgressRunner([](const TqdProgressJob &job, void *data) {
        TakeTermSignal();
        return RunProgressDialog(job, data);
    });
}

bool UnattendedRun() { return qEnvironmentVariableIntValue("VR_MESSAGES_TO_STDERR") == 1; }
