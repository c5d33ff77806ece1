#include "Exceptions.h"
#include "RussianDialogs.h"
#include "RussianQt.h"
#include "UfrmMain.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace {
// What escapes an event handler is shown, as the platform's error box would.
class TmailApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const EAbort &) {
        } catch (const Exception &e) {
            QMessageBox box(QMessageBox::Critical, applicationDisplayName(), e.message(), QMessageBox::Ok, activeWindow());
            box.setTextFormat(Qt::PlainText);
            box.exec();
        } catch (const std::exception &e) {
            QMessageBox::critical(activeWindow(), applicationDisplayName(), QString::fromLocal8Bit(e.what()));
        }
        return false;
    }
};
} // namespace

int main(int argc, char **argv) {
    TmailApplication app(argc, argv);
    UseRussianQt();
    UseRussianDialogs();
    QApplication::setApplicationName(QStringLiteral("vrinform"));
    QApplication::setApplicationDisplayName(QStringLiteral("Почтовая рассылка"));
    // The arguments (the new queue's path) are not needed: every queue of
    // queue/ is loaded.
    int rc = 0;
    try {
        mailer::TfrmMain frm;
        frm.show();
        rc = app.exec();
    } catch (const mailer::EAlreadyRunning &e) {
        // The running one reads the new queue when its window is activated.
        if (qEnvironmentVariableIntValue("VR_MESSAGES_TO_STDERR") == 1) {
            std::fprintf(stderr, "%s\n", e.message().toLocal8Bit().constData());
        } else {
            QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(), e.message(), QMessageBox::Ok);
            box.exec();
        }
        return 0;
    } catch (const Exception &e) {
        QMessageBox::critical(nullptr, QApplication::applicationDisplayName(), e.message());
        return 1;
    }
    return rc;
}
