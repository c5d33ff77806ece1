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

    // Names the program. Only the application name is set: a display name of
    // its own would be appended by the window system to every window title
    // that does not end with it ("Ворсиль (пользователь user) — Ворсиль").
    // Untitled windows still show the name, and so does applicationDisplayName().
    static void NameProgram(const QString &name);
};
