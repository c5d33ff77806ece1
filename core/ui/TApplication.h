#pragma once
#include <QApplication>

// The program's application object: an exception that escapes an event handler
// is shown to the user (silently dropped for an abort) instead of ending the run.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;

    // Message boxes, confirmations and event processing for the non-GUI core.
    static void InstallUiHooks();
};
