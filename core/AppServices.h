#pragma once
#include <QString>
#include <functional>

// What the non-GUI core asks of the user interface. The GUI installs the real
// message boxes at start; without it (tests, batch use) errors go to stderr.
namespace AppServices {
enum class Icon { Information, Warning, Error, Question };

struct Hooks {
    std::function<void(const QString &text, const QString &title, Icon icon)> messageBox;
    std::function<bool(const QString &text, const QString &title)> confirm;   // Yes/No
    std::function<void()> processEvents;
};

Hooks &hooks();
void MessageBox(const QString &text, const QString &title, Icon icon);
bool Confirm(const QString &text, const QString &title);
void ProcessEvents();
// The application's error display: the exception's message in an error box.
void ShowException(const std::exception &e);
} // namespace AppServices
