#pragma once
#include <functional>

class QWidget;

// SIGTERM (a session ending, a service manager) ends the program cleanly at
// any moment: a question or a window waiting for the user gets its safe
// answer (Cancel, No), a running job such as the upgrade finishes and its
// report closes by itself, the start goes no further, and the main window
// closes as "Выход" does. The handler itself only writes a byte.
void CatchTermSignal();
// Puts the program's handler back in place; the database client installs
// its own when it first attaches a database.
void TakeTermSignal();
bool TermRequested();
// The main window and how it closes; at once when SIGTERM came already.
void CloseOnTerm(QWidget *window, std::function<void()> close);
// The prompts of the start (login, database account, questions, the backup's
// file choice) give their safe answer without showing once SIGTERM came.
void GuardPromptsOnTerm();
// With VR_MESSAGES_TO_STDERR=1 nobody answers: messages are printed and every
// prompt takes its safe answer.
bool UnattendedRun();
