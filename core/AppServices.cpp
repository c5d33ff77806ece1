#include "AppServices.h"

#include "Exceptions.h"

#include <cstdio>

namespace AppServices {
Hooks &hooks() {
    static Hooks h;
    return h;
}

void MessageBox(const QString &text, const QString &title, Icon icon) {
    if (hooks().messageBox) {
        hooks().messageBox(text, title, icon);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
}

bool Confirm(const QString &text, const QString &title) {
    if (hooks().confirm) return hooks().confirm(text, title);
    std::fprintf(stderr, "%s: %s (no)\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    return false;
}

void ProcessEvents() {
    if (hooks().processEvents) hooks().processEvents();
}

bool AccountPrompt(QString &user, QString &password) {
    return hooks().accountPrompt ? hooks().accountPrompt(user, password) : false;
}

bool LoginWindow(const QStringList &users, QString &userName) {
    return hooks().loginWindow ? hooks().loginWindow(users, userName) : false;
}

void ShowException(const std::exception &e) {
    if (dynamic_cast<const EAbort *>(&e)) return;
    const auto *ours = dynamic_cast<const Exception *>(&e);
    MessageBox(ours ? ours->message() : QString::fromLocal8Bit(e.what()), QStringLiteral("Ворсиль"), Icon::Error);
}
} // namespace AppServices
