/*
 * Builds a plain-text mail in KOI8-R and sends it over SMTP with libcurl. ComposeKoi8Mail runs
 * every text through toKoi8 and assembles the header. toKoi8 replaces characters KOI8-R lacks,
 * encodes to Windows-1251, runs the letter converter, then patches bytes. Header words that are
 * not plain ASCII become RFC 2047 words. SmtpSendMail hands the result to one curl easy handle:
 * either one blocking call, or a multi handle driven here when idle or stopped callbacks are
 * given. Per-call structs link the callbacks: Upload feeds the body, Dialogue records the exchange
 * that failureText turns into a Russian message, and Sockets tracks descriptors so a stop can cut
 * them.
 */
#include "SmtpClient.h"

#include "Cp1251.h"
#include "dconv.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QUuid>

#include <curl/curl.h>

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>
#include <mutex>

namespace mailer {

using namespace Qt::StringLiterals;

namespace {

constexpr int kToKoi8 = 19;

// Characters of Windows-1251 that KOI8-R lacks, in their nearest plain form:
// their bytes would otherwise pass the letter converter unchanged and read as
// KOI8-R's box drawing (« as ╚, » as ╩).
QString plainForKoi8(const QString &text) {
    // Looked up per UTF-16 unit, and a character with no key is kept. A value may be longer than
    // one character (€ gives EUR, … gives ...), and the soft hyphen maps to an empty string, so it
    // simply vanishes.
    static const QHash<char16_t, QString> plain = {
        {u'«', u"\""_s}, {u'»', u"\""_s}, {u'„', u"\""_s}, {u'“', u"\""_s}, {u'”', u"\""_s},
        {u'‹', u"'"_s}, {u'›', u"'"_s}, {u'‘', u"'"_s}, {u'’', u"'"_s}, {u'‚', u"'"_s},
        {u'–', u"-"_s}, {u'—', u"-"_s}, {u'¬', u"-"_s}, {u'\u00AD', QString()}, {u'…', u"..."_s},
        {u'•', u"*"_s}, {u'†', u"+"_s}, {u'‡', u"+"_s}, {u'±', u"+-"_s}, {u'‰', u"%o"_s},
        {u'€', u"EUR"_s}, {u'™', u"(TM)"_s}, {u'®', u"(R)"_s}, {u'№', u"N"_s}, {u'§', u"S"_s},
        {u'¶', u"P"_s}, {u'¦', u"|"_s}, {u'¤', u"?"_s}, {u'µ', u"u"_s},
        // Letters of the other Cyrillic alphabets: the Russian letter or the
        // Latin one of the same shape.
        {u'Ђ', u"Д"_s}, {u'ђ', u"д"_s}, {u'Ѓ', u"Г"_s}, {u'ѓ', u"г"_s}, {u'Ґ', u"Г"_s}, {u'ґ', u"г"_s},
        {u'Љ', u"Л"_s}, {u'љ', u"л"_s}, {u'Њ', u"Н"_s}, {u'њ', u"н"_s}, {u'Ќ', u"К"_s}, {u'ќ', u"к"_s},
        {u'Ћ', u"Ч"_s}, {u'ћ', u"ч"_s}, {u'Џ', u"Дж"_s}, {u'џ', u"дж"_s}, {u'Ў', u"У"_s}, {u'ў', u"у"_s},
        {u'Є', u"Е"_s}, {u'є', u"е"_s}, {u'І', u"I"_s}, {u'і', u"i"_s}, {u'Ї', u"I"_s}, {u'ї', u"i"_s},
        {u'Ј', u"J"_s}, {u'ј', u"j"_s}, {u'Ѕ', u"S"_s}, {u'ѕ', u"s"_s},
    };
    QString out;
    // Only a hint: replacements such as "(TM)" can make the result longer than the input.
    out.reserve(text.size());
    for (QChar c : text) {
        const auto it = plain.constFind(c.unicode());
        if (it == plain.constEnd()) out += c;
        else out += *it;
    }
    return out;
}

// The letter converter leaves every byte that is no basic letter alone: Ё and
// ё (A8, B8 in Windows-1251) are B3 and A3 in KOI8-R, which the message
// declares, and so are the few other characters both pages have. Anything
// else of A0..BF would read as box drawing: it becomes "?".
QByteArray toKoi8(const QString &text) {
    // Substitution runs before encoding, so the replaced characters never reach Cp1251::encode;
    // the loop below then patches the converted bytes one by one.
    QByteArray koi8 = ConvertCodePage(Cp1251::encode(plainForKoi8(text)), kToKoi8);
    for (char &ch : koi8) {
        switch (static_cast<unsigned char>(ch)) {
        case 0xA8: ch = '\xB3'; break;
        case 0xB8: ch = '\xA3'; break;
        case 0xA0: ch = '\x9A'; break; // no-break space
        case 0xA9: ch = '\xBF'; break; // ©
        case 0xB0: ch = '\x9C'; break; // °
        case 0xB7: ch = '\x9E'; break; // ·
        default:
            if (static_cast<unsigned char>(ch) >= 0x80 && static_cast<unsigned char>(ch) < 0xC0) ch = '?';
        }
    }
    return koi8;
}

// Header values stay on their line whatever the settings hold.
QString oneLine(QString s) {
    // A value such as a subject cannot start a header line of its own: "Hi\r\nBcc: x" becomes "Hi
    // Bcc: x".
    for (QChar &c : s)
        if (c == u'\r' || c == u'\n') c = u' ';
    return s;
}

bool isPlainAscii(const QByteArray &bytes) {
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Tab is the only control character let through; any other, or any byte from 0x80 up,
        // sends the text through encodeWords.
        if (b >= 0x80 || (b < 32 && b != '\t')) return false;
    }
    return true;
}

// RFC 2047 "B" words, each at most 75 characters, folded onto continuation
// lines; lead is the length of the header name already on the first line.
QByteArray encodeWords(const QByteArray &koi8) {
    static const QByteArray prefix = "=?KOI8-R?B?";
    static const QByteArray suffix = "?=";
    constexpr int kChunk = 39;   // 39 bytes -> 52 Base64 characters -> 65 in all
    QByteArray out;
    for (qsizetype i = 0; i < koi8.size(); i += kChunk) {
        // Cutting at any byte is harmless because KOI8-R has one byte per character. Example: 100
        // bytes give words of 39, 39 and 22 bytes, the last two each on a continuation line opened
        // by CR LF and a space. Decoders drop whitespace between adjacent encoded words, so the
        // folding does not show.
        if (i > 0) out += "\r\n ";
        out += prefix + koi8.mid(i, kChunk).toBase64() + suffix;
    }
    return out;
}

QByteArray headerText(const QString &text) {
    const QByteArray koi8 = toKoi8(oneLine(text));
    // Plain ASCII goes as it stands; anything else becomes encoded words, so a Russian subject of
    // 50 letters turns into two words on two lines.
    return isPlainAscii(koi8) ? koi8 : encodeWords(koi8);
}

// Address header value: "Name <addr>" keeps its name (encoded when needed).
QByteArray addressHeader(const QString &value) {
    const QString v = oneLine(value).trimmed();
    const qsizetype lt = v.lastIndexOf(u'<');
    if (lt > 0 && v.endsWith(u'>')) {
        QString name = v.left(lt).trimmed();
        // Quotes around the name are taken off so they are not escaped below; a plain ASCII name
        // gets fresh quotes afterwards.
        if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) name = name.mid(1, name.size() - 2);
        const QByteArray addr = toKoi8(v.mid(lt + 1, v.size() - lt - 2).trimmed());
        const QByteArray koi8 = toKoi8(name);
        QByteArray shown;
        if (isPlainAscii(koi8)) {
            QByteArray q = koi8;
            // Backslashes are escaped before quotes; the other order would double the backslashes
            // added for the quotes.
            q.replace('\\', "\\\\").replace('"', "\\\"");
            shown = '"' + q + '"';
        } else {
            shown = encodeWords(koi8);
        }
        return shown + " <" + addr + '>';
    }
    // Without the "Name <addr>" form the whole value is only converted, never encoded.
    return toKoi8(v);
}

QByteArray rfc5322Date() {
    const QDateTime now = QDateTime::currentDateTime();
    const QLocale c = QLocale::c();
    // Offset in minutes: +10800 s gives 180 and "+0300", -19800 s gives -330 and "-0530".
    const int offset = now.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(QChar(offset < 0 ? u'-' : u'+'))   // a bare char16_t would take the integer overload
                             .arg(qAbs(offset) / 60, 2, 10, QChar(u'0'))
                             .arg(qAbs(offset) % 60, 2, 10, QChar(u'0'));
    // The C locale keeps day and month names in English, as the Date header needs, whatever the
    // system language.
    return (c.toString(now, QStringLiteral("ddd, d MMM yyyy HH:mm:ss ")) + zone).toLatin1();
}

// Body lines end in CR LF whatever line breaks the text holds.
QByteArray bodyLines(const QByteArray &koi8) {
    QByteArray out;
    out.reserve(koi8.size() + koi8.size() / 32 + 2);
    const qsizetype n = koi8.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char ch = koi8[i];
        if (ch == '\r') {
            out += "\r\n";
            // A CR LF pair counts once, so "a\r\nb" stays two lines, while a lone CR or a lone LF
            // also becomes CR LF.
            if (i + 1 < n && koi8[i + 1] == '\n') ++i;
        } else if (ch == '\n') {
            out += "\r\n";
        } else {
            out += ch;
        }
    }
    // An empty text becomes a single CR LF, and the last line always ends in one.
    if (!out.endsWith("\r\n")) out += "\r\n";
    return out;
}

void globalInit() {
    static std::once_flag once;
    // curl_global_init is not thread-safe and belongs once per process; call_once keeps two first
    // sends from racing.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Read position over the message content; the pointer must stay valid until the transfer ends.
struct Upload {
    const QByteArray *data;
    qsizetype pos = 0;
};

size_t readBody(char *buffer, size_t size, size_t count, void *user) {
    auto *u = static_cast<Upload *>(user);
    const qsizetype left = u->data->size() - u->pos;
    // size * count is the room curl offers; returning 0 once pos reaches the end tells curl the
    // upload is complete.
    const qsizetype n = qMin<qsizetype>(left, qsizetype(size * count));
    if (n > 0) {
        std::memcpy(buffer, u->data->constData() + u->pos, size_t(n));
        u->pos += n;
    }
    return size_t(n);
}

// What the server last said and to which command, for the error message.
// Only the command's name is kept: the lines after AUTH carry the login.
struct Dialogue {
    QByteArray command;    // EHLO, MAIL, RCPT, DATA...; empty before the first
    QByteArray reply;      // the last complete reply, its lines joined
    QByteArray partial;    // lines of a reply still coming
    bool bodySent = false; // the message went out: the reply is to the whole of it
    bool quitting = false; // QUIT's goodbye says nothing about what failed
};

// Called by curl for each traced chunk, but only while CURLOPT_VERBOSE is set: commands out, reply
// lines in, body data out. The return value 0 is what curl expects from this callback.
int debugSink(CURL *, curl_infotype type, char *data, size_t size, void *user) {
    auto *d = static_cast<Dialogue *>(user);
    const QByteArray text = QByteArray(data, qsizetype(size));
    if (type == CURLINFO_HEADER_OUT) {
        static const QList<QByteArray> verbs = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA", "QUIT", "RSET", "NOOP"};
        // Only the first word is kept, so the arguments of AUTH never land in Dialogue.
        const QByteArray verb = text.trimmed().split(' ').value(0).toUpper();
        // QUIT is flagged rather than recorded, so command still names the step that failed.
        if (verb == "QUIT") d->quitting = true;
        else if (verbs.contains(verb)) d->command = verb;
    } else if (type == CURLINFO_DATA_OUT) {
        d->bodySent = true;
    } else if (type == CURLINFO_HEADER_IN && !d->quitting) {
        for (const QByteArray &raw : text.split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.isEmpty()) continue;
            if (!d->partial.isEmpty()) d->partial += ' ';
            // "250-..." goes on, "250 ..." ends the reply.
            d->partial += line.size() > 3 && line[3] == '-' ? line.left(3) + ' ' + line.mid(4) : line;
            // A line shorter than four characters, or without '-' at position 3, closes the reply.
            // Example: "250-SIZE" then "250 OK" give partial "250 SIZE", then reply "250 SIZE 250
            // OK".
            if (line.size() < 4 || line[3] != '-') {
                d->reply = d->partial;
                d->partial.clear();
            }
        }
    }
    return 0;
}

// The sockets of one transfer, so that a stop can cut them: the library's
// goodbye (QUIT) to a server that stalls would otherwise wait out the time-out.
struct Sockets {
    QList<curl_socket_t> open;
};

curl_socket_t openSocket(void *user, curlsocktype, curl_sockaddr *address) {
    // SOCK_CLOEXEC keeps the descriptor out of processes started by exec. Each socket opened is
    // remembered so a stop can shut it.
    const curl_socket_t fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) static_cast<Sockets *>(user)->open.append(fd);
    return fd;
}

int closeSocket(void *user, curl_socket_t fd) {
    // Forgotten before closing, so a later shutdown never hits a descriptor number the system has
    // handed out again.
    static_cast<Sockets *>(user)->open.removeOne(fd);
    return ::close(fd);
}

// A server's words for a message box: one line, printable, not endless.
QString shownReply(const QByteArray &reply) {
    QString s = QString::fromUtf8(reply);
    for (QChar &c : s)
        if (c.category() == QChar::Other_Control || c == u'\u2028' || c == u'\u2029') c = u' ';
    s = s.simplified();
    if (s.size() > 300) s = s.left(300) + u'…';
    return s;
}

int replyCode(const QByteArray &reply) {
    bool ok = false;
    const int code = reply.left(3).toInt(&ok);
    // "550 5.1.1 ..." gives 550; an empty reply or one not starting with digits gives 0, which
    // failureText reads as no refusal.
    return ok && reply.size() >= 3 ? code : 0;
}

QString failureText(CURLcode rc, const Dialogue &d, const QString &server, const QString &sender, const QString &recipient,
                    const QString &library) {
    const QString answer = shownReply(d.reply);
    QString text;
    // A 4xx or 5xx reply names the failing step; otherwise the curl code decides. The body check
    // comes first: once data went out, the reply concerns the message whatever command was
    // recorded last.
    if (replyCode(d.reply) >= 400) {
        if (d.bodySent)
            text = QStringLiteral("Сервер не принял письмо адресату «%1»: %2").arg(recipient, answer);
        else if (d.command == "RCPT")
            text = QStringLiteral("Сервер отказал адресату «%1»: %2").arg(recipient, answer);
        else if (d.command == "MAIL")
            text = QStringLiteral("Сервер отказал отправителю «%1»: %2").arg(sender, answer);
        else if (d.command == "AUTH")
            text = QStringLiteral("Сервер %1 не принял имя пользователя или пароль: %2").arg(server, answer);
        else if (d.command == "DATA")
            text = QStringLiteral("Сервер не принял письмо адресату «%1»: %2").arg(recipient, answer);
        else if (d.command.isEmpty())
            text = QStringLiteral("Сервер %1 не принимает соединения: %2").arg(server, answer);
        else
            text = QStringLiteral("Сервер %1 отказал: %2").arg(server, answer);
    } else {
        switch (rc) {
        case CURLE_OPERATION_TIMEDOUT:
            text = QStringLiteral("Сервер %1 не ответил вовремя, письмо адресату «%2» не отправлено").arg(server, recipient);
            break;
        case CURLE_COULDNT_CONNECT:
            text = QStringLiteral("Не удалось подключиться к серверу %1: он недоступен или не принимает почту на этом порту").arg(server);
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            text = QStringLiteral("Сервер %1 не найден: проверьте имя SMTP сервера в настройках").arg(server);
            break;
        case CURLE_LOGIN_DENIED:
            text = QStringLiteral("Сервер %1 не принял имя пользователя или пароль").arg(server);
            break;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_WEIRD_SERVER_REPLY:
            text = QStringLiteral("Сервер %1 разорвал соединение, письмо адресату «%2» не отправлено").arg(server, recipient);
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            text = QStringLiteral("Не удалось установить шифрованное соединение с сервером %1").arg(server);
            break;
        default:
            text = QStringLiteral("Не удалось отправить письмо адресату «%1» через сервер %2").arg(recipient, server);
        }
    }
    // The library's text always follows on a second line; SendQueue keeps only the first line for
    // the address row.
    return text + u'\n' + library;
}

bool validHost(const QString &host) {
    // Letters, digits and . _ : [ ] - only, so the host cannot carry a path, user or query into
    // the URL built from it.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9._:\\[\\]-]+$"));
    return re.match(host).hasMatch();
}

} // namespace

bool IsLoopbackHost(const QString &host) {
    QString h = host.trimmed().toLower();
    // "[::1]" becomes "::1" before the comparison.
    if (h.startsWith(u'[') && h.endsWith(u']')) h = h.mid(1, h.size() - 2);
    if (h == QLatin1String("localhost") || h == QLatin1String("::1")) return true;
    // Any 127.x.y.z with one to three digits per group, such as 127.0.0.2.
    static const QRegularExpression v4(QStringLiteral("^127\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    return v4.match(h).hasMatch();
}

bool IsMailAddress(const QString &address) {
    static const QRegularExpression re(
        QStringLiteral("^[_a-zA-Z\\d\\-\\.]+@[_a-zA-Z\\d\\-]+(\\.[_a-zA-Z\\d\\-]+)+$"));
    return re.match(address).hasMatch();
}

QString BareMailAddress(const QString &address) {
    const QString v = address.trimmed();
    const qsizetype lt = v.lastIndexOf(u'<');
    if (lt >= 0 && v.endsWith(u'>')) return v.mid(lt + 1, v.size() - lt - 2).trimmed();
    return v;
}

SmtpMail ComposeKoi8Mail(const QString &sender, const QString &recipient, const QString &subject, const QString &text) {
    SmtpMail mail;
    // The envelope gets bare addresses; an empty sender gives an empty From, the null sender.
    mail.From = toKoi8(BareMailAddress(oneLine(sender)));
    mail.To = toKoi8(BareMailAddress(oneLine(recipient)));
    QByteArray h;
    h += "Date: " + rfc5322Date() + "\r\n";
    // Reply-To repeats From, and both are left out when there is no sender.
    if (!sender.trimmed().isEmpty()) {
        h += "From: " + addressHeader(sender) + "\r\n";
        h += "Reply-To: " + addressHeader(sender) + "\r\n";
    }
    h += "To: " + addressHeader(recipient) + "\r\n";
    h += "Subject: " + headerText(subject) + "\r\n";
    // With no '@', indexOf gives -1 and mid(0) would return the whole address, so the contains
    // check is needed too; an address ending in '@' also falls back to localhost.
    QByteArray domain = mail.From.mid(mail.From.indexOf('@') + 1);
    if (domain.isEmpty() || !mail.From.contains('@')) domain = "localhost";
    h += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '@' + domain + ">\r\n";
    h += "MIME-Version: 1.0\r\n";
    h += "Content-Type: text/plain; charset=\"KOI8-R\"\r\n";
    h += "Content-Transfer-Encoding: 8bit\r\n";
    // The empty line ends the header; the body follows.
    h += "\r\n";
    mail.Content = h + bodyLines(toKoi8(text));
    return mail;
}

void SmtpSendMail(const SmtpServer &server, const SmtpMail &mail, const std::function<void()> &idle,
                  const std::function<bool()> &stopped) {
    const QString host = server.Host.trimmed();
    if (host.isEmpty()) throw ESmtpError(QStringLiteral("Не указан SMTP сервер"));
    if (!validHost(host)) throw ESmtpError(QStringLiteral("Неверное имя SMTP сервера: %1").arg(host));
    if (server.Port < 1 || server.Port > 65535)
        throw ESmtpError(QStringLiteral("Неверный порт SMTP сервера: %1").arg(server.Port));
    globalInit();

    const QString h = host.contains(u':') && !host.startsWith(u'[') ? u'[' + host + u']' : host;
    const QByteArray url = QStringLiteral("smtp://%1:%2").arg(h).arg(server.Port).toUtf8();
    const QByteArray from = '<' + mail.From + '>';
    const QByteArray to = '<' + mail.To + '>';
    const QByteArray user = server.User.toUtf8();
    const QByteArray password = server.Password.toUtf8();
    // upload, error, sockets and dialogue are pointed to by the handle, so they must live until
    // curl_easy_cleanup below.
    Upload upload{&mail.Content};
    char error[CURL_ERROR_SIZE] = {0};

    CURL *e = curl_easy_init();
    if (!e) throw ESmtpError(QStringLiteral("SMTP: cannot start a connection"));
    // The recipient list is read during the transfer, so it is freed only after cleanup.
    curl_slist *rcpt = curl_slist_append(nullptr, to.constData());
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp");
    // The password goes only over TLS, unless it never leaves this machine
    // or the user allowed it knowingly.
    const bool requireTls = !password.isEmpty() && !server.AllowPlainAuth && !IsLoopbackHost(host);
    // With CURLUSESSL_ALL, a server offering no STARTTLS ends the transfer with
    // CURLE_USE_SSL_FAILED before the login goes out; CURLUSESSL_TRY carries on in plain text.
    curl_easy_setopt(e, CURLOPT_USE_SSL, long(requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(e, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(e, CURLOPT_MAIL_RCPT, rcpt);
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(e, CURLOPT_READDATA, &upload);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(mail.Content.size()));
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    // Keeps curl from using signals for its time-outs, which matters when other threads run.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, long(server.ConnectTimeout));
    // For SMTP this bounds the wait for each server reply.
    curl_easy_setopt(e, CURLOPT_FTP_RESPONSE_TIMEOUT, long(server.ResponseTimeout));
    if (!password.isEmpty()) {
        // Only LOGIN is offered; the name and password are set only when there is a password.
        curl_easy_setopt(e, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN");
        curl_easy_setopt(e, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(e, CURLOPT_PASSWORD, password.constData());
    }

    Sockets sockets;
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, &sockets);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, &sockets);
    Dialogue dialogue;
    curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, debugSink);
    curl_easy_setopt(e, CURLOPT_DEBUGDATA, &dialogue);
    // Without VERBOSE curl never calls debugSink, and Dialogue would stay empty.
    curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);

    CURLcode rc = CURLE_FAILED_INIT;
    bool stop = false;
    // Without callbacks the call blocks until curl is done.
    if (!idle && !stopped) {
        rc = curl_easy_perform(e);
    } else {
        // Driven from here so that the window keeps painting while the server
        // answers and a stop takes effect within one poll.
        CURLM *m = curl_multi_init();
        curl_multi_add_handle(m, e);
        int running = 1;
        while (running) {
            if (curl_multi_perform(m, &running) != CURLM_OK) break;
            if (!running) break;
            // Waits at most 50 ms for socket activity, so idle and stopped run about twenty times
            // a second even on a silent server.
            curl_multi_poll(m, nullptr, 0, 50, nullptr);
            if (idle) idle();
            if (stopped && stopped()) {
                stop = true;
                break;
            }
        }
        // Shut sockets make curl's cleanup, with its QUIT, fail at once instead of waiting out the
        // time-out.
        if (stop)
            for (curl_socket_t fd : sockets.open) ::shutdown(fd, SHUT_RDWR);
        int left = 0;
        while (CURLMsg *msg = curl_multi_info_read(m, &left))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) rc = msg->data.result;
        curl_multi_remove_handle(m, e);
        curl_multi_cleanup(m);
    }
    curl_easy_cleanup(e);
    curl_slist_free_all(rcpt);
    // Raised only after the handles are freed.
    if (stop) throw ESmtpStopped(QStringLiteral("Отправка остановлена"));
    const QString shownServer = QStringLiteral("%1:%2").arg(h).arg(server.Port);
    // Reported apart because the usual text would not say that the password was withheld.
    if (rc == CURLE_USE_SSL_FAILED && requireTls)
        throw ESmtpError(QStringLiteral("SMTP %1:%2: сервер не поддерживает шифрование (STARTTLS), пароль не отправлен. "
                                        "Отправка с паролем без шифрования включается в настройках почтового сервера")
                             .arg(host)
                             .arg(server.Port));
    if (rc != CURLE_OK) {
        // curl's detailed text when it wrote one, otherwise the generic text for the code.
        const QString library = error[0] ? QString::fromUtf8(error).trimmed() : QString::fromUtf8(curl_easy_strerror(rc));
        throw ESmtpError(failureText(rc, dialogue, shownServer, QString::fromLatin1(mail.From), QString::fromLatin1(mail.To), library));
    }
}

} // namespace mailer
