#include "TApplication.h"

#include "AppServices.h"
#include "Exceptions.h"
#include "UfrmFBUserPwd.h"
#include "UfrmLogin.h"

#include <QMessageBox>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
    } catch (...) {
        AppServices::MessageBox(QStringLiteral("unknown exception"), QStringLiteral("Exception"), AppServices::Icon::Error);
    }
    return false;
}

void TApplication::InstallUiHooks() {
    AppServices::Hooks &h = AppServices::hooks();
    h.processEvents = [] { QApplication::processEvents(); };
    // Unattended runs (the start-up tests) print their messages instead of
    // waiting for a click, and the login and account windows answer Cancel.
    if (qEnvironmentVariableIntValue("VR_MESSAGES_TO_STDERR") == 1) return;
    h.accountPrompt = [](QString &user, QString &password) { return TfrmFBUserPwd::Execute(user, password); };
    h.loginWindow = [](const QStringList &users, QString &userName) { return TfrmLogin::ShowWindow(users, userName); };
    h.messageBox = [](const QString &text, const QString &title, AppServices::Icon icon) {
        QMessageBox::Icon i = QMessageBox::Information;
        switch (icon) {
        case AppServices::Icon::Warning: i = QMessageBox::Warning; break;
        case AppServices::Icon::Error: i = QMessageBox::Critical; break;
        case AppServices::Icon::Question: i = QMessageBox::Question; break;
        default: break;
        }
        QMessageBox box(i, title, text, QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    };
    h.confirm = [](const QString &text, const QString &title) {
        return QMessageBox::question(QApplication::activeWindow(), title, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
}
