/*
 * Runs the station side of a synchronisation exchange with the replication server, over plain TCP
 * to this machine or over TLS to a hub pinned by its certificate fingerprint. The SyncWire helpers
 * build the pieces of the frame and of the station's proof. SyncExchange connects, checks the
 * pinned certificate, answers the hub's challenge and sends the framed packet: request line,
 * magic, MD5 digest line, four-byte big-endian size, body. It then reads and checks the reply
 * frame through WireReader, which bounds every wait by ReadMs. RunSync repeats write, exchange and
 * apply with one TprgReply until neither side has parts left, and stops with an error when an
 * exchange moves neither side on.
 */
#include "UprgSync.h"

#include "Cp1251.h"
#include "MD5.h"
#include "UprgReply.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QScopeGuard>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QtEndian>

namespace SyncWire {
// Hashes with TMD5 and renders the digest as hex text through MD5Hex. The reply check compares
// this text byte for byte with the peer's digest line, so its case must match what the peer sends.
QByteArray Digest(const QByteArray &bytes) { return MD5Hex(TMD5::Digest(bytes)).toLatin1(); }

// qToBigEndian writes the most significant byte first: 300 becomes the bytes 00 00 01 2C.
QByteArray BigEndian(qint32 value) {
    QByteArray out(4, '\0');
    qToBigEndian(value, out.data());
    return out;
}

// Reads the first four bytes only; the caller passes exactly four, as WireReader::Bytes(4) gives.
qint32 FromBigEndian(const QByteArray &four) { return qFromBigEndian<qint32>(four.constData()); }

// The secret is trimmed before hashing, so blanks typed around it in the settings give the same
// key.
QByteArray SecretKey(const QString &secret) { return QCryptographicHash::hash(secret.trimmed().toUtf8(), QCryptographicHash::Sha256); }

// The station name follows the challenge after a newline inside the MAC, so a proof made for one
// station name does not match another with the same challenge.
QByteArray Proof(const QByteArray &key, const QByteArray &challenge, const QString &station) {
    return QMessageAuthenticationCode::hash(challenge + '\n' + station.toUtf8(), key, QCryptographicHash::Sha256).toHex().toUpper();
}

// toHex(':') joins the byte pairs with colons: the bytes AB 01 give "AB:01".
QString FingerprintText(const QByteArray &digest) { return QString::fromLatin1(digest.toHex(':').toUpper()); }

QByteArray ParseFingerprint(const QString &text) {
    QByteArray hex;
    for (QChar c : text) {
        if (c == u':' || c.isSpace()) continue;
        // A non-ASCII character is mapped to 'x', which isxdigit rejects, so any such character
        // makes the whole fingerprint malformed.
        if (!isxdigit(c.unicode() < 128 ? c.unicode() : 'x')) return {};
        hex += static_cast<char>(c.unicode());
    }
    // 64 hex digits are the 32 bytes of a SHA-256 digest; any other count returns empty, which
    // SyncExchange reports as a bad setting.
    if (hex.size() != 64) return {};
    return QByteArray::fromHex(hex);
}

// Only the name localhost, in any case, or an address literal can pass; other host names are not
// resolved and so count as remote.
bool IsLoopbackHost(const QString &host) {
    const QString h = host.trimmed();
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    QHostAddress a;
    return a.setAddress(h) && a.isLoopback();
}

} // namespace SyncWire

namespace {
QString TimeoutText(int ms) {
    // ms / 1000.0 keeps fractions: 300000 gives "300", 1500 gives "1.5".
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
            // Peeks at most MaxLine + 2 bytes, room for the longest allowed line plus CR and LF;
            // peeked bytes stay in the socket for the next pass.
            const QByteArray seen = m_s.peek(SyncWire::MaxLine + 2);
            const qsizetype lf = seen.indexOf('\n');
            if (lf >= 0) {
                QByteArray line = m_s.read(lf + 1);
                line.chop(1);
                if (line.endsWith('\r')) line.chop(1);
                // The length is checked after CR and LF are stripped, so a line of exactly MaxLine
                // bytes still passes.
                if (line.size() > SyncWire::MaxLine) throw tooLong();
                return line;
            }
            // With MaxLine + 2 bytes seen and no LF among them, the line cannot end within the
            // limit; fewer bytes mean more may still come.
            if (seen.size() > SyncWire::MaxLine + 1) throw tooLong();
            Wait();
        }
    }

    // n is at most MaxSize here, because the reply size is range-checked before the body is read;
    // the whole buffer is allocated up front and filled in place.
    QByteArray Bytes(qint64 n) {
        QByteArray out(n, Qt::Uninitialized);
        qint64 got = 0;
        while (got < n) {
            // Waits only when nothing is buffered, so bytes that have already come are taken
            // without delay.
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
        // waitForReadyRead returns false both on a time-out and on a close; the error and the
        // state tell the two apart.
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

// A null addLine silences the log lines.
void Say(const std::function<void(const QString &)> &addLine, const char *text) {
    if (addLine) addLine(QString::fromUtf8(text));
}
} // namespace

QByteArray SyncExchange(QTcpSocket &client, const TSyncEndpoint &endpoint, const QByteArray &packet,
                        const std::function<void(const QString &)> &addLine, bool *authenticated) {
    Say(addLine, "Соединение с сервером репликации");
    // Cleared first and set only after a checked reply, so every throw leaves it false.
    if (authenticated) *authenticated = false;
    // A non-blank fingerprint alone chooses TLS, and TLS then also requires the secret.
    const bool tls = !endpoint.Fingerprint.trimmed().isEmpty();
    QByteArray pinned;
    if (tls) {
        pinned = SyncWire::ParseFingerprint(endpoint.Fingerprint);
        if (pinned.isEmpty())
            throw ESyncError(QStringLiteral("Отпечаток сертификата сервера репликации должен состоять из 64 шестнадцатеричных цифр"));
        if (endpoint.Secret.trimmed().isEmpty()) throw ESyncError(QStringLiteral("Не задан секрет станции для сервера репликации"));
    } else if (!SyncWire::IsLoopbackHost(endpoint.Host)) {
        // In the clear the packet and the reply could be read and changed on the way.
        throw ESyncError(QStringLiteral("Сервер репликации %1 находится не на этом компьютере: укажите в настройке секрет станции "
                                        "и отпечаток сертификата сервера")
                             .arg(endpoint.Host));
    }
    // qobject_cast gives null for a plain QTcpSocket, which cannot run TLS.
    auto *ssl = qobject_cast<QSslSocket *>(&client);
    if (tls && !ssl) throw ESyncError(QStringLiteral("Связь с сервером репликации по TLS недоступна"));
    // Aborts the connection on every return or throw, which is the disconnect the header promises.
    const auto disconnect = qScopeGuard([&client] {
        client.abort();
    });
    if (tls) {
        QSslConfiguration c = ssl->sslConfiguration();
        // The hub's certificate is its own, not a CA's: it is checked by its fingerprint below.
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        c.setProtocol(QSsl::TlsV1_2OrLater);
        ssl->setSslConfiguration(c);
        ssl->connectToHostEncrypted(endpoint.Host, static_cast<quint16>(endpoint.Port));
    } else {
        client.connectToHost(endpoint.Host, static_cast<quint16>(endpoint.Port));
    }
    if (!client.waitForConnected(endpoint.ConnectMs))
        throw ESyncError(QStringLiteral("Не удалось соединиться с сервером репликации %1:%2: %3")
                             .arg(endpoint.Host)
                             .arg(endpoint.Port)
                             .arg(client.errorString()));
    if (tls) {
        if (!ssl->waitForEncrypted(endpoint.ConnectMs))
            throw ESyncError(QStringLiteral("Не удалось установить защищённое соединение с сервером репликации %1:%2: %3")
                                 .arg(endpoint.Host)
                                 .arg(endpoint.Port)
                                 .arg(client.errorString()));
        // With peer verification off, this SHA-256 comparison is the only check of the hub's
        // identity; on a mismatch the message shows the fingerprint seen.
        const QByteArray seen = ssl->peerCertificate().digest(QCryptographicHash::Sha256);
        if (seen != pinned)
            throw ESyncError(QStringLiteral("Сертификат сервера репликации %1 не тот, что указан в настройке: его отпечаток %2. "
                                            "Синхронизация прервана")
                                 .arg(endpoint.Host, SyncWire::FingerprintText(seen)));
    }
    WireReader in(client, endpoint.ReadMs);
    in.Line();   // the greeting says nothing we need
    if (tls) {
        const QByteArray challenge = in.Line();
        if (!challenge.startsWith(SyncWire::Challenge + ' '))
            throw ESyncError(QStringLiteral("receving unexpected reply \"%1\"").arg(Cp1251::decode(challenge)));
        // The text after "CHALLENGE " goes into the proof; the station and proof lines go out in
        // one write.
        client.write(SyncWire::Station + ' ' + endpoint.Station.toUtf8() + "\r\n" + SyncWire::ProofLine + ' ' +
                     SyncWire::Proof(SyncWire::SecretKey(endpoint.Secret), challenge.mid(SyncWire::Challenge.size() + 1), endpoint.Station) +
                     "\r\n");
        const QByteArray answer = in.Line();
        // After ERROR the hub's next line is its reason.
        if (answer == SyncWire::Error)
            throw ESyncError(QStringLiteral("Сервер репликации не принял станцию \"%1\": %2").arg(endpoint.Station, Cp1251::decode(in.Line())));
        if (answer != SyncWire::Ok) throw ESyncError(QStringLiteral("receving unexpected reply \"%1\"").arg(Cp1251::decode(answer)));
    }

    Say(addLine, "Передача данных");
    // The header and the packet go out as one buffer; the packet is not copied again.
    client.write(SyncWire::Request + "\r\n" + SyncWire::RequestMagic + "\r\n" + SyncWire::Digest(packet) + "\r\n" +
                 SyncWire::BigEndian(static_cast<qint32>(packet.size())));
    client.write(packet);
    // Each wait is bounded by ReadMs until the socket's write buffer is empty.
    while (client.bytesToWrite() > 0)
        if (!client.waitForBytesWritten(endpoint.ReadMs)) {
            if (client.error() == QAbstractSocket::RemoteHostClosedError) throw ESyncError(ClosedText());
            if (client.error() == QAbstractSocket::SocketTimeoutError) throw ESyncError(TimeoutText(endpoint.ReadMs));
            throw ESyncError(QStringLiteral("Не удалось передать данные серверу репликации: %1").arg(client.errorString()));
        }

    Say(addLine, "Прием данных");
    // Reply frame: REPLY or ERROR, then the magic, the digest line, four size bytes and the body.
    const QByteArray first = in.Line();
    if (first == SyncWire::Error)
        throw ESyncError(QStringLiteral("Сервер репликации сообщил об ошибке, синхронизация прервана. Сообщение сервера:\n%1")
                             .arg(Cp1251::decode(in.Line())));
    if (first != SyncWire::Reply) throw ESyncError(QStringLiteral("receving unexpected reply \"%1\"").arg(Cp1251::decode(first)));
    const QByteArray magic = in.Line();
    if (magic != SyncWire::ReplyMagic)
        throw ESyncError(QStringLiteral("wrong header magic, expected \"%1\" but receiving \"%2\"")
                             .arg(QString::fromLatin1(SyncWire::ReplyMagic), Cp1251::decode(magic)));
    const QByteArray digest = in.Line();
    const qint32 size = SyncWire::FromBigEndian(in.Bytes(4));
    // The size is range-checked before reading, so a wrong size cannot ask for a buffer larger
    // than MaxSize.
    if (size < SyncWire::MinSize || size > SyncWire::MaxSize)
        throw ESyncError(QStringLiteral("wrong reply size receiving \"%1\"").arg(size));
    QByteArray body = in.Bytes(size);
    const QByteArray sum = SyncWire::Digest(body);
    if (sum != digest)
        throw ESyncError(QStringLiteral("wrong reply sum, expected \"%1\" but receiving \"%2\"")
                             .arg(Cp1251::decode(digest), QString::fromLatin1(sum)));
    if (authenticated) *authenticated = tls;
    return body;
}

void RunSync(QTcpSocket &client, const TSyncEndpoint &endpoint, const QString &destination,
             const std::function<std::unique_ptr<TprgReply>()> &makeReply, const std::function<void(const QString &)> &addLine) {
    Say(addLine, "Начало синхронизации");
    // One packet object serves every exchange of the run.
    std::unique_ptr<TprgReply> reply = makeReply();
    reply->SetPartLimit(endpoint.PartLimit);
    // Each exchange moves one side on: the partner confirmed our last part, or
    // sent its next one. Neither would send the same parts again and again.
    qint64 sentFrom = -1, received = -1, receivedBefore = -1;
    for (int exchange = 0;; ++exchange) {
        Say(addLine, "Сбор данных");
        QByteArray packet;
        {
            QBuffer out(&packet);
            out.open(QIODevice::WriteOnly);
            reply->WriteTo(out, destination, false);
        }
        // WriteTo stops at the part limit, so a larger packet means one object with its related
        // rows alone exceeds the limit; sending it is refused.
        if (packet.size() > endpoint.PartLimit)
            throw ESyncError(QStringLiteral("Изменения одного объекта со связанными с ним записями занимают %1 байт, больше предела пакета %2 байт: "
                                            "синхронизация прервана, данные не переданы")
                                 .arg(packet.size())
                                 .arg(endpoint.PartLimit));
        // From the second exchange on: SentFrom 500 again and received age 700 equal to the
        // previous exchange's means neither side moved, so the run stops.
        if (exchange > 0 && reply->SentFrom() == sentFrom && received == receivedBefore)
            throw ESyncError(QStringLiteral("Обмен с сервером репликации не продвигается: сервер не подтверждает переданные данные "
                                            "и не присылает новых. Синхронизация прервана"));
        sentFrom = reply->SentFrom();
        bool authenticated = false;
        QByteArray answer = SyncExchange(client, endpoint, packet, addLine, &authenticated);
        Say(addLine, "Синхронизация данных");
        // Users, groups and rights only from the hub an administrator recorded:
        // the certificate this run pinned and the hub proved is compared with it.
        reply->SetHubCertificate(authenticated ? SyncWire::ParseFingerprint(endpoint.Fingerprint) : QByteArray());
        QBuffer in(&answer);
        in.open(QIODevice::ReadOnly);
        reply->ReadFrom(in);
        for (const QString &row : reply->ReceivedAside()) {
            // Each row is "table:object", split at its first colon.
            const qsizetype colon = row.indexOf(u':');
            if (addLine)
                addLine(QStringLiteral("Сервер репликации не смог прочитать запись %1 таблицы %2 и не передал её; остальные данные приняты")
                            .arg(row.mid(colon + 1), row.left(colon)));
        }
        receivedBefore = received;
        received = reply->ReceivedAge();
        // The run ends only when neither this station's packet nor the reply was a part.
        if (!reply->MoreToSend() && !reply->MoreToCome()) break;
    }
}
