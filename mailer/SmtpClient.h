#pragma once
#include "Exceptions.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace mailer {

VR_DECLARE_EXCEPTION(ESmtpError, Exception);
// The user stopped the sending: nothing to report.
VR_DECLARE_EXCEPTION(ESmtpStopped, EAbort);

struct SmtpServer {
    QString Host;
    int Port = 25;
    QString User;
    QString Password;   // plain; empty: no authentication
    int ConnectTimeout = 30;     // seconds
    int ResponseTimeout = 120;   // seconds for each reply of the server
    // The password may cross the network unencrypted (a server without STARTTLS).
    bool AllowPlainAuth = false;
};

// One message ready for the wire: the envelope and the whole text with its
// header, lines ended by CR LF.
struct SmtpMail {
    QByteArray From;        // bare address of the envelope; empty: null sender
    QByteArray To;          // bare address
    QByteArray Content;
};

// The address check of the mailing: one address, nothing around it.
bool IsMailAddress(const QString &address);

// "Name <addr>" gives addr; a bare address is returned trimmed.
QString BareMailAddress(const QString &address);

// A text/plain message in KOI8-R, 8bit. Every text is converted from
// Windows-1251 to KOI8-R by the letter converter; characters KOI8-R lacks go
// in their nearest plain form (« and » as "). Header words that are not plain
// ASCII go as RFC 2047 encoded words in KOI8-R.
SmtpMail ComposeKoi8Mail(const QString &sender, const QString &recipient, const QString &subject, const QString &text);

// The host names this machine itself: a password sent there stays here.
bool IsLoopbackHost(const QString &host);

// Sends over one connection of its own: STARTTLS when the server offers it,
// AUTH LOGIN when a password is given, and then only after STARTTLS unless
// the server is this machine or plain authentication is allowed. idle runs while waiting for the
// server; when stopped answers true the connection is dropped at once and
// ESmtpStopped raised. Raises ESmtpError with a Russian reason naming the
// recipient and the server's own answer, the library's text on a line of its own.
void SmtpSendMail(const SmtpServer &server, const SmtpMail &mail, const std::function<void()> &idle = {},
                  const std::function<bool()> &stopped = {});

} // namespace mailer
