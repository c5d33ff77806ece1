/*
 * Routes every request to the user interface through one shared set of hooks. Each call uses its
 * hook when the GUI has installed one, and otherwise falls back to a fixed answer, printing the
 * text to stderr where there is one. The file-type helpers build the message for a saved file that
 * no program opens.
 */
#include "AppServices.h"

#include "Exceptions.h"
#include "FbUserMessage.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>

namespace AppServices {
Hooks &hooks() {
    // Created on first use with every hook empty, which selects the fallbacks below.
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
    // The fallback answers No and says so in the printed line.
    std::fprintf(stderr, "%s: %s (no)\n", title.toLocal8Bit().constData(), text.toLocal8Bit().constData());
    return false;
}

int Choose(const QString &text, const QString &details, const QStringList &buttons) {
    if (hooks().choose) return hooks().choose(text, details, buttons);
    std::fprintf(stderr, "%s\n%s (%s: none)\n", text.toLocal8Bit().constData(), details.toLocal8Bit().constData(),
                 buttons.join(QStringLiteral(" / ")).toLocal8Bit().constData());
    return -1;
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
    // EAbort is the silent cancel and is never shown.
    if (dynamic_cast<const EAbort *>(&e)) return;
    MessageBox(FbUserMessage(e), QStringLiteral("Ворсиль"), Icon::Error);
}
QString FileTypeText(const QString &path) {
    const QString suffix = QFileInfo(path).suffix();
    // Only the last suffix counts, lower-cased: "Report.ODS" gives «.ods», "data.tar.gz" gives
    // «.gz», and "README" gives the no-extension text.
    return suffix.isEmpty() ? QStringLiteral("без расширения") : QStringLiteral("типа «.%1»").arg(suffix.toLower());
}

QString NoProgramText(const QString &path) {
    const QFileInfo info(path);
    const QString type = FileTypeText(path);
    return QStringLiteral("Файл сохранён на диске: «%1».\nОткрыть его нечем: на этом компьютере не настроена программа для файлов %2.")
        .arg(QDir::toNativeSeparators(info.absoluteFilePath()), type);
}

void ShowNoProgram(const QString &path) { MessageBox(NoProgramText(path), QStringLiteral("Ворсиль"), Icon::Warning); }
} // namespace AppServices
