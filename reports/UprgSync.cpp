/*
 * Carries one synchronisation exchange over a TCP socket. RunSync serialises a reply object into
 * memory, SyncExchange sends it in a framed request and reads back a framed answer, and the same
 * reply object then reads that answer. Both directions share the same framing: text lines for the
 * kind and magic, the hex MD5 of the body, a 4-byte big-endian length, and then the body. Every
 * blocking wait is bounded by the endpoint's timeouts, every failure (including a bad size or
 * checksum) becomes an ESyncError, and the socket is aborted on every way out of SyncExchange.
 */
#include "UprgSync.h"

#include "Cp1251.h"
#include "MD5.h"
#include "UprgReply.h"

#include <QBuffer>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QtEndian>

namespace SyncWire {
// Gives the hex text of the MD5 as Latin-1 bytes; received digests are compared byte for byte with
// this exact text, so a digest in a different letter case counts as a mismatch.
QByteArray Digest(const QByteArray &bytes) { return MD5Hex(TMD5::Digest(bytes)).toLatin1(); }

QByteArray BigEndian(qint32 value) {
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// Reads only the first four bytes, so the caller must pass at least four, as Bytes(4) does.
qint32 FromBigEndian(const QByteArray &four) { return qFromBigEndian<qint32>(four.constData()); }

} // namespace SyncWire

namespace {
QString TimeoutText(int ms) {
    // Shows the limit in seconds, so 15000 ms appears as 15 and 2500 ms as 2.5.
    return QStringLiteral("Сервер репликации не отвечает %1 с: синхронизация прервана").arg(QString::number(ms / 1000.0));
}
QString ClosedText() { return QStringLiteral("Сервер репликации закрыл соединение, не закончив обмен"); }

// Blocking reads with a limit on every wait: a stalled server ends the run
// instead of holding the program in a window without Cancel.
class WireReader {
public:
    WireReader(QTcpSocket &socket, int readMs) : m_s(socket), m_readMs(readMs) {}

    QByteArray Line() {
        for (;;) {
            // Peeks without consuming, at most MaxLine + 2 bytes: enough for the longest allowed
            // line plus CR and LF.
            const QByteArray seen = m_s.peek(SyncWire::MaxLine + 2);
            const qsizetype lf = seen.indexOf('\n');
            if (lf >= 0) {
                QByteArray line = m_s.read(lf + 1);
                line.chop(1);
                if (line.endsWith('\r')) line.chop(1);
                // The limit applies after CR and LF are stripped, so a line of exactly MaxLine
                // bytes is accepted.
                if (line.size() > SyncWire::MaxLine) throw tooLong();
                return line;
            }
            // With more than MaxLine + 1 bytes buffered and no LF among them, any LF still to come
            // would end a line longer than MaxLine even after dropping a CR, so this fails without
            // waiting.
            if (seen.size() > SyncWire::MaxLine + 1) throw tooLong();
            Wait();
        }
    }

    // Loops because read may return fewer bytes than asked; it waits only when nothing is
    // buffered, so bytes already received are consumed without delay.
    QByteArray Bytes(qint64 n) {
        QByteArray out(n, Qt::Uninitialized);
        qint64 got = 0;
        while (got < n) {
            if (m_s.bytesAvailable() == 0) Wait();
            const qint64 r = m_s.read(out.data() + got, n - got);
            if (r < 0) throw ESyncError(QStringLiteral("Ошибка связи с сервером репликации: %1").arg(m_s.errorString()));
            got += r;
        }
        return out;
    }

private:
    void Wait() {
        // Called only when more bytes are needed than have come: a closed
        // connection with a partial line left is an end, not a success.
        if (m_s.waitForReadyRead(m_readMs)) return;
        // waitForReadyRead reports a timeout as SocketTimeoutError while the link stays up, and
        // only that case gets the timeout text.
        if (m_s.error() == QAbstractSocket::SocketTimeoutError && m_s.state() == QAbstractSocket::ConnectedState)
            throw ESyncError(TimeoutText(m_readMs));
        if (m_s.error() == QAbstractSocket::RemoteHostClosedError || m_s.state() != QAbstractSocket::ConnectedState)
            throw ESyncError(ClosedText());
        throw ESyncError(QStringLiteral("Ошибка связи с сервером репликации: %1").arg(m_s.errorString()));
    }

    static ESyncError tooLong() {
        return ESyncError(QStringLiteral("Строка ответа сервера репликации длиннее %1 байт: синхронизация прервана").arg(SyncWire::MaxLine));
    }

    QTcpSocket &m_s;
    int m_readMs;
};

// A null addLine is allowed and logs nothing.
void Say(const std::function<void(const QString &)> &addLine, const char *text) {
    if (addLine) addLine(QString::fromUtf8(text));
}
} // namespace

QByteArray SyncExchange(QTcpSocket &client, const TSyncEndpoint &endpoint, const QByteArray &packet,
                        const std::function<void(const QString &)> &addLine) {
    Say(addLine, "Соединение с сервером репликации");
    // The guard runs on every exit, normal or thrown, so the connection never outlives the
    // exchange.
    const auto disconnect = qScopeGuard([&client] {
        client.abort();
    });
    client.connectToHost(endpoint.Host, static_cast<quint16>(endpoint.Port));
    if (!client.waitForConnected(endpoint.ConnectMs))
        throw ESyncError(QStringLiteral("Не удалось соединиться с сервером репликации %1:%2: %3")
                             .arg(endpoint.Host)
                             .arg(endpoint.Port)
                             .arg(client.errorString()));
    WireReader in(client, endpoint.ReadMs);
    // The greeting is read and discarded, but its read is still bounded by MaxLine and ReadMs.
    in.Line();   // the greeting says nothing we need

    Say(addLine, "Передача данных");
    // The header and the packet go out as one buffer; the packet is not copied again.
    client.write(SyncWire::Request + "\r\n" + SyncWire::RequestMagic + "\r\n" + SyncWire::Digest(packet) + "\r\n" +
                 SyncWire::BigEndian(static_cast<qint32>(packet.size())));
    client.write(packet);
    // Waits until everything has been written, each wait limited to ReadMs, and maps a closed peer
    // or a timeout to the same texts used when reading.
    while (client.bytesToWrite() > 0)
        if (!client.waitForBytesWritten(endpoint.ReadMs)) {
            if (client.error() == QAbstractSocket::RemoteHostClosedError) throw ESyncError(ClosedText());
            if (client.error() == QAbstractSocket::SocketTimeoutError) throw ESyncError(TimeoutText(endpoint.ReadMs));
            throw ESyncError(QStringLiteral("Не удалось передать данные серверу репликации: %1").arg(client.errorString()));
        }

    Say(addLine, "Прием данных");
    const QByteArray first = in.Line();
    // After an Error line, the next line carries the server's message, decoded as CP1251.
    if (first == SyncWire::Error)
        throw ESyncError(QStringLiteral("error receving with message \"%1\"").arg(Cp1251::decode(in.Line())));
    if (first != SyncWire::Reply) throw ESyncError(QStringLiteral("receving unexpected reply \"%1\"").arg(Cp1251::decode(first)));
    const QByteArray magic = in.Line();
    if (magic != SyncWire::ReplyMagic)
        throw ESyncError(QStringLiteral("wrong header magic, expected \"%1\" but receiving \"%2\"")
                             .arg(QString::fromLatin1(SyncWire::ReplyMagic), Cp1251::decode(magic)));
    const QByteArray digest = in.Line();
    const qint32 size = SyncWire::FromBigEndian(in.Bytes(4));
    // The size is checked before Bytes allocates the body, so a wild length from the wire cannot
    // request a huge buffer.
    if (size < SyncWire::MinSize || size > SyncWire::MaxSize)
        throw ESyncError(QStringLiteral("wrong reply size receiving \"%1\"").arg(size));
    QByteArray body = in.Bytes(size);
    const QByteArray sum = SyncWire::Digest(body);
    // The body is returned only when its MD5 matches the digest line that came before the size.
    if (sum != digest)
        throw ESyncError(QStringLiteral("wrong reply sum, expected \"%1\" but receiving \"%2\"")
                             .arg(Cp1251::decode(digest), QString::fromLatin1(sum)));
    return body;
}

void RunSync(QTcpSocket &client, const TSyncEndpoint &endpoint, const QString &destination,
             const std::function<std::unique_ptr<TprgReply>()> &makeReply, const std::function<void(const QString &)> &addLine) {
    Say(addLine, "Начало синхронизации");
    std::unique_ptr<TprgReply> reply = makeReply();
    Say(addLine, "Сбор данных");
    QByteArray packet;
    {
        QBuffer out(&packet);
        out.open(QIODevice::WriteOnly);
        reply->WriteTo(out, destination, false);
    }
    QByteArray answer = SyncExchange(client, endpoint, packet, addLine);
    Say(addLine, "Синхронизация данных");
    QBuffer in(&answer);
    in.open(QIODevice::ReadOnly);
    // The same reply object that wrote the packet reads the server's answer.
    reply->ReadFrom(in);
}
