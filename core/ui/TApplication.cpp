/*
 * Runs every event through a notify that catches exceptions and reports them instead of letting
 * them leave the event loop. Also installs the Qt dialogs behind the core's AppServices hooks.
 * InstallUiHooks always sets event processing, but in an unattended run it leaves the login,
 * account, message and question hooks as they were.
 */
#include "TApplication.h"

#include "AppServices.h"
#include "Exceptions.h"
#include "TermSignal.h"
#include "UfrmFBUserPwd.h"
#include "UfrmLogin.h"

#include <QMessageBox>
#include <QPushButton>

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
    } catch (...) {
        AppServices::MessageBox(QStringLiteral("unknown exception"), QStringLiteral("Exception"), AppServices::Icon::Error);
    }
    // After a caught exception the event counts as not handled.
    return false;
}

void TApplication::NameProgram(const QString &name) { QApplication::setApplicationName(name); }

void TApplication::InstallUiHooks() {
    AppServices::Hooks &h = AppServices::hooks();
    h.processEvents = [] { QApplication::processEvents(); };
    // Unattended runs (the start-up tests) print their messages instead of
    // waiting for a click, and the login and account windows answer Cancel.
    if (UnattendedRun()) return;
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
        // The texts break lines with CR as well; a plain-text box breaks on LF only.
        QString shown = text;
        // CR LF is replaced first so the pair becomes one line break, not two: "a\r\nb" shows as
        // "a\nb", and a lone CR also becomes LF.
        shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
        QMessageBox box(i, title, shown, QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    };
    h.choose = [](const QString &text, const QString &details, const QStringList &buttons) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Ворсиль"), text, QMessageBox::NoButton, QApplication::activeWindow());
        if (!details.isEmpty()) box.setDetailedText(details);
        QList<QAbstractButton *> made;
        // The first caption gets the accept role and the rest action roles; made keeps them in
        // caption order, so its indexes match the buttons list.
        for (const QString &caption : buttons) made << box.addButton(caption, made.isEmpty() ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
        // Cancel is added last and not recorded in made, so pressing it or Escape makes indexOf
        // return -1.
        QAbstractButton *cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
        box.setEscapeButton(cancel);
        box.exec();
        return static_cast<int>(made.indexOf(box.clickedButton()));
    };
    h.confirm = [](const QString &text, const QString &title) {
        // Any answer other than Yes gives false.
        return QMessageBox::question(QApplication::activeWindow(), title, text, QMessageBox::Yes | QMessageBox::No) ==
               QMessageBox::Yes;
    };
}
