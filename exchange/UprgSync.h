#pragma once
#include "Exceptions.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QTcpSocket;
class TprgReply;

VR_DECLARE_EXCEPTION(ESyncError, Exception);

// The framing of one exchange with the synchronisation server. Both ends use
// these texts; peers rely on them as they are spelt.
namespace SyncWire {
inline const QByteArray Request = "SYNC";
inline const QByteArray RequestMagic = "sync packet request vervion 1.0";
inline const QByteArray Reply = "REPLY";
inline const QByteArray Error = "ERROR";
inline const QByteArray ReplyMagic = "sync packet reply vervion 1.0";
inline constexpr qint32 MinSize = 16;
inline constexpr qint32 MaxSize = 0x1000000;
// A protocol line longer than this ends the run instead of growing without end.
inline constexpr int MaxLine = 16 * 1024;

// MD5 of the bytes as 32 upper-case hexadecimal digits.
QByteArray Digest(const QByteArray &bytes);
// The 32-bit size, most significant byte first.
QByteArray BigEndian(qint32 value);
qint32 FromBigEndian(const QByteArray &four);

// A station proves its secret inside TLS, before the request: the hub sends
// "CHALLENGE <hex>" after its greeting, the station answers "STATION <name>"
// and "PROOF <hex>", the hub "OK" (or "ERROR" and a line).
inline const QByteArray Challenge = "CHALLENGE";
inline const QByteArray Station = "STATION";
inline const QByteArray ProofLine = "PROOF";
inline const QByteArray Ok = "OK";
// The key both ends hold: the SHA-256 of the station's secret.
QByteArray SecretKey(const QString &secret);
// HMAC-SHA256 under that key of the challenge and the station's name, in hex.
QByteArray Proof(const QByteArray &key, const QByteArray &challenge, const QString &station);
// The SHA-256 of a certificate (DER) as upper-case hex pairs joined by ":".
QString FingerprintText(const QByteArray &digest);
// A fingerprint as typed (any case, with or without ":" and blanks) as bytes; empty when malformed.
QByteArray ParseFingerprint(const QString &text);
// True when the host names this machine's loopback ("localhost", 127.x.x.x, ::1).
bool IsLoopbackHost(const QString &host);
} // namespace SyncWire

// Where and how long: the server's address, the connect time-out and the
// longest wait for data (no data for that long ends the run).
struct TSyncEndpoint {
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 7475;
    int ConnectMs = 30000;
    int ReadMs = 300000;
    // The largest packet one exchange sends: changes beyond it go in the
    // next exchanges of the same run.
    qint32 PartLimit = SyncWire::MaxSize;
    // With a fingerprint the run goes by TLS to the hub whose certificate has
    // it, and the station proves its secret under its own name; without one
    // only a hub on this machine is reached, by plain TCP.
    QString Fingerprint;
    QString Secret;
    QString Station;
};

// One request and its reply on the client: connects, drops the greeting,
// sends the packet and reads the reply packet back. The client is
// disconnected on return, also when the exchange fails. A TLS run needs a
// QSslSocket; *authenticated says whether the hub was the pinned one and took
// the station's proof.
QByteArray SyncExchange(QTcpSocket &client, const TSyncEndpoint &endpoint, const QByteArray &packet,
                        const std::function<void(const QString &)> &addLine, bool *authenticated = nullptr);

// The whole TCP run with its log lines: the packet for the destination, the
// exchange, the applying of the reply; again, with the same lines, while
// either side's packet was a part that left changes for the next. makeReply creates the packet object
// after the first line; it is freed when the run ends. Users, groups and
// rights in the reply are taken from a TLS hub only when it is the one an
// administrator recorded in the database (a plain hub's as the packet object
// allows).
void RunSync(QTcpSocket &client, const TSyncEndpoint &endpoint, const QString &destination,
             const std::function<std::unique_ptr<TprgReply>()> &makeReply, const std::function<void(const QString &)> &addLine);
