#pragma once
#include <QString>
#include <QStringList>
#include <functional>

// What the non-GUI core asks of the user interface. The GUI installs the real
// message boxes at start; without it (tests, batch use) errors go to stderr.
namespace AppServices {
enum class Icon { Information, Warning, Error, Question };

struct Hooks {
    std::function<void(const QString &text, const QString &title, Icon icon)> messageBox;
    std::function<bool(const QString &text, const QString &title)> confirm;   // Yes/No
    // A question with buttons of these captions and a details text: the
    // index of the button pressed, -1 when closed otherwise.
    std::function<int(const QString &text, const QString &details, const QStringList &buttons)> choose;
    std::function<void()> processEvents;
    // Another database account when the server refuses the one tried:
    // user in and out, password out; false on Cancel.
    std::function<bool(QString &user, QString &password)> accountPrompt;
    // The login window over the user names; userName in: the name proposed,
    // out: the name entered. True once a user logged in.
    std::function<bool(const QStringList &users, QString &userName)> loginWindow;
};

Hooks &hooks();
void MessageBox(const QString &text, const QString &title, Icon icon);
bool Confirm(const QString &text, const QString &title);
// Without a user interface no button is pressed (-1).
int Choose(const QString &text, const QString &details, const QStringList &buttons);
void ProcessEvents();
// Without a user interface both answer Cancel.
bool AccountPrompt(QString &user, QString &password);
bool LoginWindow(const QStringList &users, QString &userName);
// The application's error display: the exception's message in an error box,
// the engine's errors in the words of FbUserMessage.
void ShowException(const std::exception &e);
// A file on disk that the desktop has no program for: where it is and why it
// did not open, in one wording for every way a file is opened.
QString NoProgramText(const QString &path);
// "типа «.ods»", or "без расширения": the file's type as the texts name it.
QString FileTypeText(const QString &path);
void ShowNoProgram(const QString &path);
} // namespace AppServices
