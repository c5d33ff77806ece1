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
} // namespace SyncWire

// Where and how long: the server's address, the connect time-out and the
// longest wait for data (no data for that long ends the run).
struct TSyncEndpoint {
    QString Host = QStringLiteral("127.0.0.1");
    int Port = 7475;
    int ConnectMs = 30000;
    int ReadMs = 300000;
};

// One request and its reply on the client: connects, drops the greeting,
// sends the packet and reads the reply packet back. The client is
// disconnected on return, also when the exchange fails.
QByteArray SyncExchange(QTcpSocket &client, const TSyncEndpoint &endpoint, const QByteArray &packet,
                        const std::function<void(const QString &)> &addLine);

// The whole TCP run with its log lines: the packet for the destination, the
// exchange, the applying of the reply. makeReply creates the packet object
// after the first line; it is freed when the run ends.
void RunSync(QTcpSocket &client, const TSyncEndpoint &endpoint, const QString &destination,
             const std::function<std::unique_ptr<TprgReply>()> &makeReply, const std::function<void(const QString &)> &addLine);
