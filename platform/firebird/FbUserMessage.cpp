/*
 * Turns an engine error into the text a user sees. FbUserSentence tests the error's engine codes
 * and operating-system error numbers against fixed groups, in a set order, and returns the first
 * group's Russian sentence. FbUserMessage puts that sentence above the engine's own text. When no
 * group matches and the engine text has no Cyrillic, it uses a general sentence instead. At static
 * initialisation the file registers FbUserMessage as foundation's wording hook.
 */
#include "FbUserMessage.h"

#include "ErrorWording.h"
#include "FbClient.h"

#include <cerrno>
#include <initializer_list>

namespace {
// True when the error carries at least one of the codes; an empty list gives false.
bool anyCode(const EFbError &e, std::initializer_list<qint64> codes) {
    for (const qint64 c : codes)
        if (e.hasCode(c)) return true;
    return false;
}

// The same test over the operating-system error numbers the error collected.
bool anyOsError(const EFbError &e, std::initializer_list<int> errors) {
    for (const int n : errors)
        if (e.osErrors().contains(n)) return true;
    return false;
}
} // namespace

QString FbUserSentence(const EFbError &e) {
    // The order matters: a write that fails on a full disk or a read-only
    // file also carries the general I/O code.
    if (anyOsError(e, {ENOSPC, EDQUOT}))
        return QStringLiteral("На диске с базой данных нет свободного места. Освободите место и повторите действие.");
    if (anyCode(e, {isc_read_only_database, isc_read_only_trans}) || anyOsError(e, {EROFS, EACCES, EPERM}))
        return QStringLiteral("Файл базы данных открыт только для чтения: изменения в него записать нельзя. "
                              "Попросите администратора дать право записи в файл базы данных.");
    // The isc_io_error code alone is not enough here: it counts only when the engine's message
    // contains a quoted "lock".
    if (anyCode(e, {isc_already_opened}) || (e.hasCode(isc_io_error) && e.message().contains(QLatin1String("\"lock\""))))
        return QStringLiteral("База данных уже открыта другой программой на этом компьютере. "
                              "Закройте её или используйте сервер Firebird для совместной работы.");
    // Conflicts, deadlocks and lock timeouts all get the same sentence about another user changing
    // the row.
    if (anyCode(e, {isc_lock_conflict, isc_update_conflict, isc_deadlock, isc_lock_timeout}))
        return QStringLiteral("Эту запись сейчас изменяет другой пользователь. Повторите сохранение позже.");
    if (anyCode(e, {isc_network_error, isc_net_connect_err, isc_net_lookup_err, isc_net_read_err, isc_net_write_err,
                    isc_conn_lost, isc_lost_db_connection, isc_unavailable, isc_shutdown, isc_att_shutdown}))
        return QStringLiteral("Сервер базы данных недоступен. Проверьте, что сервер Firebird запущен и доступен по сети, "
                              "и повторите попытку.");
    if (anyCode(e, {isc_login}))
        return QStringLiteral("Сервер базы данных не принял имя или пароль учётной записи Firebird. "
                              "Проверьте их в настройках подключения.");
    if (anyCode(e, {isc_foreign_key}))
        return QStringLiteral("Запись связана с другой записью, которой уже нет или которая на неё ссылается. "
                              "Обновите список (F5) и повторите действие.");
    if (anyCode(e, {isc_unique_key_violation, isc_no_dup}))
        return QStringLiteral("Такое значение уже есть в базе данных, а оно должно быть единственным. "
                              "Измените его и повторите сохранение.");
    // Empty means no group matched; FbUserMessage then decides whether to add the general
    // sentence.
    return QString();
}

namespace {
bool hasCyrillic(const QString &text) {
    for (const QChar c : text)
        if (c.script() == QChar::Script_Cyrillic) return true;
    return false;
}
} // namespace

QString FbUserMessage(const EFbError &e) {
    QString sentence = FbUserSentence(e);
    // The engine speaks English; a user reads a Russian line first. The
    // database's own exceptions already speak Russian and stand alone.
    if (sentence.isEmpty() && !hasCyrillic(e.message()))
        sentence = QStringLiteral("Ошибка при работе с базой данных. Сообщите администратору текст ниже.");
    // Example: a unique-key violation gives its sentence, a newline, then the engine text. An
    // unmatched engine message that already contains Cyrillic is returned alone.
    return sentence.isEmpty() ? e.message() : sentence + u'\n' + e.message();
}

QString FbUserMessage(const std::exception &e) {
    // An engine error gets the coded sentences. The layer's own exceptions keep their message
    // unchanged. Any other exception is read from what() in the local 8-bit encoding.
    if (const auto *fb = dynamic_cast<const EFbError *>(&e)) return FbUserMessage(*fb);
    if (const auto *ours = dynamic_cast<const Exception *>(&e)) return ours->message();
    return QString::fromLocal8Bit(e.what());
}

namespace {
// The error boxes of the layers below this one (controls) word failures
// through foundation's hook: the engine's errors get these words there too.
const bool g_wordingSet = (SetErrorWording([](const std::exception &e) { return FbUserMessage(e); }), true);
} // namespace
