#include "SyncHub.h"

#include "Cp1251.h"
#include "Exceptions.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UprgReply.h"
#include "UprgSync.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

struct SyncHub::Peer {
    QTcpSocket *Socket = nullptr;
    QByteArray Buffer;
    std::unique_ptr<QFile> Record;
    bool Answered = false;
};

SyncHub::SyncHub(const Options &options, QObject *parent) : QObject(parent), m_options(options), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, &SyncHub::Accept);
}

SyncHub::~SyncHub() {
    if (m_db && m_db->isConnected()) m_db->close();
}

int SyncHub::Start() {
    if (!m_options.Database.isEmpty()) {
        m_db = std::make_unique<FbDatabase>();
        m_db->setDatabaseName(m_options.Database);
        m_db->setUserName(QStringLiteral("SYSDBA"));
        m_db->open();
        FbTransaction t(m_db.get(), {QStringLiteral("read")});
        t.start();
        FbStatement st(m_db.get(), &t);
        st.setSql(QStringLiteral("select \"fScheme\" from \"tDatabase\""));
        st.execute();
        const QString text = st.eof() ? QString() : st.value(0).toString();
        st.close();
        t.commit();
        if (text.isEmpty()) throw Exception(QStringLiteral("The hub database has no scheme: ") + m_options.Database);
        m_scheme = XmlLoadString(text);
    }
    if (!m_server->listen(QHostAddress(m_options.Listen), static_cast<quint16>(m_options.Port)))
        throw Exception(QStringLiteral("Cannot listen on %1:%2: %3").arg(m_options.Listen).arg(m_options.Port).arg(m_server->errorString()));
    return m_server->serverPort();
}

void SyncHub::Accept() {
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto *peer = new Peer;
        peer->Socket = socket;
        ++m_connections;
        if (!m_options.RecordDir.isEmpty()) {
            peer->Record = std::make_unique<QFile>(QDir(m_options.RecordDir).filePath(QStringLiteral("request-%1.bin").arg(m_connections)));
            if (!peer->Record->open(QIODevice::WriteOnly)) peer->Record.reset();
        }
        connect(socket, &QTcpSocket::readyRead, this, [this, peer] { Received(peer); });
        connect(socket, &QTcpSocket::disconnected, this, [peer] {
            peer->Socket->deleteLater();
            delete peer;
        });
        socket->write(m_options.Greeting + "\r\n");
        if (m_options.Fault == u"drop-greeting") {
            socket->flush();
            socket->disconnectFromHost();
        }
    }
}

void SyncHub::Received(Peer *peer) {
    const QByteArray chunk = peer->Socket->readAll();
    if (peer->Record) {
        peer->Record->write(chunk);
        peer->Record->flush();
    }
    if (peer->Answered) return;
    if (peer->Buffer.isEmpty()) peer->Buffer = chunk;   // shared, not copied
    else peer->Buffer += chunk;
    // Three lines, the size, the packet.
    QList<QByteArray> lines;
    qsizetype at = 0;
    while (lines.size() < 3) {
        const qsizetype lf = peer->Buffer.indexOf('\n', at);
        if (lf < 0) {
            if (peer->Buffer.size() - at > SyncWire::MaxLine) {
                peer->Answered = true;
                SendError(peer->Socket, QStringLiteral("request line too long"));
            }
            return;
        }
        QByteArray line = peer->Buffer.mid(at, lf - at);
        if (line.endsWith('\r')) line.chop(1);
        lines << line;
        at = lf + 1;
    }
    if (lines[0] != SyncWire::Request) {
        peer->Answered = true;
        SendError(peer->Socket, QStringLiteral("unexpected request \"%1\"").arg(Cp1251::decode(lines[0])));
        return;
    }
    if (lines[1] != SyncWire::RequestMagic) {
        peer->Answered = true;
        SendError(peer->Socket, QStringLiteral("wrong request magic \"%1\"").arg(Cp1251::decode(lines[1])));
        return;
    }
    if (peer->Buffer.size() - at < 4) return;
    const qint32 size = SyncWire::FromBigEndian(peer->Buffer.mid(at, 4));
    if (size < SyncWire::MinSize || size > SyncWire::MaxSize) {
        peer->Answered = true;
        SendError(peer->Socket, QStringLiteral("wrong request size \"%1\"").arg(size));
        return;
    }
    if (peer->Buffer.size() - at - 4 < size) {
        // Room for the whole request at once, not a growth step per chunk.
        if (peer->Buffer.capacity() < at + 4 + size) peer->Buffer.reserve(at + 4 + size);
        return;
    }
    // The packet is the buffer itself, its head dropped: no copy of 16 MiB.
    QByteArray packet = std::move(peer->Buffer);
    packet.remove(0, at + 4);
    packet.truncate(size);
    peer->Answered = true;
    peer->Buffer.clear();
    if (SyncWire::Digest(packet) != lines[2]) {
        SendError(peer->Socket, QStringLiteral("wrong request sum"));
        return;
    }
    Respond(peer, packet);
}

void SyncHub::Respond(Peer *peer, const QByteArray &packet) {
    QTcpSocket *s = peer->Socket;
    const QString fault = m_options.Fault;
    if (fault.isEmpty()) {
        try {
            SendReply(s, Answer(packet));
        } catch (const std::exception &e) {
            SendError(s, QString::fromUtf8(e.what()));
        }
        return;
    }
    // Fault modes: a body that would frame correctly, sent wrongly.
    const QByteArray body = QByteArray("<?xml version=\"1.0\"?><reply/>").leftJustified(64, ' ');
    const QByteArray head = SyncWire::Reply + "\r\n" + SyncWire::ReplyMagic + "\r\n";
    auto sized = [](qint32 n) { return SyncWire::BigEndian(n); };
    if (fault == u"stall") return;
    if (fault.startsWith(u"error:")) {
        SendError(s, fault.mid(6));
        return;
    }
    QByteArray out;
    bool hold = false;
    if (fault == u"first-line") out = "HELLO\r\n";
    else if (fault == u"magic") out = SyncWire::Reply + "\r\nsync packet reply version 1.0\r\n";
    else if (fault == u"size15" || fault == u"size16777217") {
        const qint32 n = fault == u"size15" ? 15 : 16777217;
        out = head + SyncWire::Digest(QByteArray(n, 'x')) + "\r\n" + sized(n);
        hold = true;   // the client must refuse on the size alone
    } else if (fault == u"size16" || fault == u"size16777216") {
        const QByteArray b(fault == u"size16" ? 16 : 16777216, 'x');
        out = head + SyncWire::Digest(b) + "\r\n" + sized(b.size()) + b;
    } else if (fault == u"lower-digest") out = head + SyncWire::Digest(body).toLower() + "\r\n" + sized(body.size()) + body;
    else if (fault == u"wrong-digest") out = head + SyncWire::Digest(packet) + "\r\n" + sized(body.size()) + body;
    else if (fault == u"short") out = head + SyncWire::Digest(body) + "\r\n" + sized(body.size()) + body.left(body.size() - 10);
    else if (fault == u"drop-mid-reply") out = head + SyncWire::Digest(body).left(10);
    else if (fault == u"no-lf") out = SyncWire::Reply;
    else if (fault == u"long-line") {
        out = QByteArray(SyncWire::MaxLine + 100, 'R');
        hold = true;
    } else out = "ERROR\r\nunknown fault mode\r\n";
    s->write(out);
    if (!hold) s->disconnectFromHost();
}

QByteArray SyncHub::Answer(const QByteArray &packet) {
    if (!m_db) throw Exception(QStringLiteral("the hub has no database"));
    const std::unique_ptr<TqdNode> root = XmlLoadBytes(packet);
    TqdNode *stationNode = root ? root->ChildByName(QStringLiteral("station")) : nullptr;
    const QString station = stationNode ? stationNode->Content().AsString() : QString();
    if (m_options.Register && !station.isEmpty()) {
        FbTransaction t(m_db.get());
        t.start();
        FbStatement st(m_db.get(), &t);
        st.setSql(QStringLiteral("select count(*) from \"tStation\" where \"fName\" = :\"aName\""));
        st.setParam(QStringLiteral("aName"), station);
        st.execute();
        const bool known = st.value(0).toInt64() > 0;
        st.close();
        if (!known) {
            st.setSql(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\", \"fGID\") values (:\"aName\", 0, 0, 0)"));
            st.setParam(QStringLiteral("aName"), station);
            st.execute();
        }
        st.close();
        t.commit();
    }
    {
        TprgReply in(m_scheme.get(), true, QString(), QString(), m_db.get());
        QByteArray copy = packet;
        QBuffer b(&copy);
        b.open(QIODevice::ReadOnly);
        in.ReadFrom(b);
    }
    QByteArray reply;
    TprgReply out(m_scheme.get(), true, QString(), QString(), m_db.get());
    QBuffer b(&reply);
    b.open(QIODevice::WriteOnly);
    out.WriteTo(b, station, false);
    return reply;
}

void SyncHub::SendReply(QTcpSocket *socket, const QByteArray &body) {
    // The head and then the body: the socket shares the body's bytes instead
    // of a copy made only to put the head before it.
    socket->write(SyncWire::Reply + "\r\n" + SyncWire::ReplyMagic + "\r\n" + SyncWire::Digest(body) + "\r\n" +
                  SyncWire::BigEndian(static_cast<qint32>(body.size())));
    socket->write(body);
    socket->disconnectFromHost();
}

void SyncHub::SendError(QTcpSocket *socket, const QString &text) {
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" ")).replace(u'\n', u' ').replace(u'\r', u' ');
    socket->write(SyncWire::Error + "\r\n" + Cp1251::encode(line) + "\r\n");
    socket->disconnectFromHost();
}
