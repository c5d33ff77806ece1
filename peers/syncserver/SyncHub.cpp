#include "SyncHub.h"

#include "Cp1251.h"
#include "Exceptions.h"
#include "HubKeys.h"
#include "FbClient.h"
#include "FbDatabase.h"
#include "FbServices.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "ReplyPacket.h"
#include "UprgReply.h"
#include "UprgSync.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QThread>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstdio>

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// One connection; it lives as long as its socket.
struct SyncHub::Peer : QObject {
    explicit Peer(QTcpSocket *socket) : QObject(socket), Socket(socket) {}
    QTcpSocket *Socket;
    QByteArray Buffer;
    std::unique_ptr<QFile> Record;
    bool Answered = false;
    bool Through = false;   // the station's proof came (plain: its request's head)
    bool Closed = false;    // let go: its socket is on the way out
    QByteArray Challenge;   // TLS: sent after the greeting
    QString Station;        // TLS: the station that proved its secret
    QTimer *Idle = nullptr;
    QTimer *Deadline = nullptr;
    // Shared with a request at work: the connection counts until both are done.
    struct State {
        bool Working = false;
        bool Gone = false;
    };
    std::shared_ptr<State> Slot = std::make_shared<State>();
};

namespace {
bool IsLoopback(const QString &address) {
    const QHostAddress a(address);
    return a.isLoopback();
}

// VR_HUB_KILL_AT=STEP[:N]: the hub kills itself (SIGKILL, as kill -9 would)
// the N-th time (1 when not given) it reaches that step of its work, so
// tests can stop it at any moment of an apply or a reply.
void KillPoint(const char *step) {
    static const QByteArray wanted = qgetenv("VR_HUB_KILL_AT");
    if (wanted.isEmpty()) return;
    static const QByteArray name = wanted.split(':').first();
    static const int at = wanted.contains(':') ? qMax(1, wanted.split(':').last().toInt()) : 1;
    static std::atomic<int> reached{0};
    if (name != step) return;
    if (reached.fetch_add(1) + 1 == at) ::raise(SIGKILL);
}

// The hub's log: its standard error, a line at a time.
void Log(const QString &text) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

bool SameBytes(const QByteArray &a, const QByteArray &b) {
    if (a.size() != b.size()) return false;
    unsigned char d = 0;
    for (qsizetype i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}
} // namespace

SyncHub::SyncHub(const Options &options, QObject *parent) : QObject(parent), m_options(options), m_server(new QTcpServer(this)) {}

SyncHub::~SyncHub() {
    m_pool.waitForDone();
    if (m_db && m_db->isConnected()) m_db->close();
    if (m_spare >= 0) ::close(m_spare);
}

int SyncHub::Start() {
    if (!m_options.Database.isEmpty()) {
        m_db = std::make_unique<FbDatabase>();
        m_db->setDatabaseName(m_options.Database);
        m_db->setUserName(QStringLiteral("SYSDBA"));
        m_db->open();
        SweepAfterBreak();
        FbTransaction t(m_db.get(), {QStringLiteral("read")});
        t.start();
        FbStatement st(m_db.get(), &t);
        st.setSql(QStringLiteral("select \"fScheme\" from \"tDatabase\""));
        st.execute();
        const QString text = st.eof() ? QString() : st.value(0).toString();
        st.close();
        t.commit();
        if (text.isEmpty()) throw Exception(QStringLiteral("The hub database has no scheme: ") + m_options.Database);
        if (!XmlLoadString(text)) throw Exception(QStringLiteral("The hub database's scheme does not read: ") + m_options.Database);
        m_schemeText = text;
        m_pool.setMaxThreadCount(4);
    }
    if (m_options.Plain && !IsLoopback(m_options.Listen))
        throw Exception(QStringLiteral("Plain TCP only on a loopback address (not %1): stations elsewhere connect by TLS").arg(m_options.Listen));
    if (m_options.Register && !m_options.Plain)
        throw Exception(QStringLiteral("--register only with --plain on a loopback address; add stations with --add-station"));
    if (!m_options.Plain) {
        if (m_options.Database.isEmpty()) throw Exception(QStringLiteral("TLS needs the hub's database (its key lies beside it)"));
        HubKeys::EnsureCertificate(m_options.Database);
        QFile keyFile(HubKeys::KeyFile(m_options.Database)), certFile(HubKeys::CertificateFile(m_options.Database));
        if (!keyFile.open(QIODevice::ReadOnly) || !certFile.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Cannot read the hub's key or certificate"));
        const QSslKey key(keyFile.readAll(), QSsl::Ec, QSsl::Pem, QSsl::PrivateKey);
        const QList<QSslCertificate> certs = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
        if (key.isNull() || certs.isEmpty()) throw Exception(QStringLiteral("The hub's key or certificate does not read"));
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setLocalCertificate(certs.first());
        c.setPrivateKey(key);
        c.setPeerVerifyMode(QSslSocket::VerifyNone);
        c.setProtocol(QSsl::TlsV1_2OrLater);
        m_tls = c;
    }
    if (!m_server->listen(QHostAddress(m_options.Listen), static_cast<quint16>(m_options.Port)))
        throw Exception(QStringLiteral("Cannot listen on %1:%2: %3").arg(m_options.Listen).arg(m_options.Port).arg(m_server->errorString()));
    // The hub accepts itself: the server's own accepting spins without end
    // when the process is out of descriptors, and waits with a TLS caller's
    // handshake under no deadline of ours.
    m_server->pauseAccepting();
    m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    auto *waiting = new QSocketNotifier(m_server->socketDescriptor(), QSocketNotifier::Read, this);
    connect(waiting, &QSocketNotifier::activated, this, &SyncHub::AcceptWaiting);
    return m_server->serverPort();
}

// A transaction the hub did not end (it was killed, or the machine stopped
// while it applied a packet) leaves its row versions in the file. Applying a
// packet over them writes new texts where the engine is still backing the
// dead versions out, and a row can end with another row's text, or with one
// the engine cannot find: so they are swept away, by the engine alone, before
// any station is served.
void SyncHub::SweepAfterBreak() {
    qint64 oldest = 0, active = 0;
    {
        FbTransaction t(m_db.get(), {QStringLiteral("read")});
        t.start();
        FbStatement st(m_db.get(), &t);
        st.setSql(QStringLiteral("select mon$oldest_transaction, mon$oldest_active from mon$database"));
        st.execute();
        oldest = st.value(0).toInt64();
        active = st.value(1).toInt64();
        st.close();
        t.commit();
    }
    if (active - oldest <= 1) return;
    Log(QStringLiteral("В базе данных сервера остались незавершённые транзакции (с %1 по %2): чистка базы данных перед приёмом станций")
            .arg(oldest)
            .arg(active - 1));
    FbServices svc;
    svc.setLibraryName(m_db->libraryName());
    svc.setUserName(m_db->userName());
    svc.setPassword(m_db->password());
    svc.attach();
    const auto detach = qScopeGuard([&svc] { svc.detach(); });
    QString server, path;
    FbServices::splitDatabaseName(m_options.Database, server, path);
    svc.startRepair(path, isc_spb_rpr_sweep_db);
    svc.readAll();
    Log(QStringLiteral("Чистка базы данных сервера закончена"));
}

void SyncHub::AcceptWaiting() {
    const int listening = static_cast<int>(m_server->socketDescriptor());
    // A batch at a time, so the connections at work are served meanwhile.
    for (int n = 0; n < 64; ++n) {
        const int descriptor = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (descriptor >= 0) {
            Accept(descriptor);
            continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM) return;   // nobody waits
        // Out of descriptors: the oldest caller not through its proof gives
        // its own; with none, the spare one takes the caller to let it go.
        if (!m_pending.isEmpty()) {
            Drop(m_pending.first());
            continue;
        }
        if (m_spare < 0) return;
        ::close(m_spare);
        const int refused = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (refused >= 0) ::close(refused);
        m_spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (refused < 0) return;
    }
}

void SyncHub::Accept(qintptr descriptor) {
    QTcpSocket *socket = m_options.Plain ? new QTcpSocket(this) : new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        ::close(static_cast<int>(descriptor));
        delete socket;
        return;
    }
    // A caller still introducing itself holds little and proved nothing: the
    // oldest of them makes room for the newcomer.
    if (m_live >= m_options.MaxConnections && !m_pending.isEmpty()) Drop(m_pending.first());
    if (m_live >= m_options.MaxConnections) {
        // Every place holds a station's request. Refused at once: a TLS caller
        // gets no handshake it would hold a place with.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        if (m_options.Plain) {
            socket->write(SyncWire::Error + "\r\ntoo many connections, try again later\r\n");
            socket->disconnectFromHost();
        } else {
            socket->abort();
            socket->deleteLater();
        }
        return;
    }
    auto *peer = new Peer(socket);
    ++m_connections;
    ++m_live;
    m_pending.append(peer);
    // The whole handshake and proof in so long, however the bytes trickle in.
    peer->Deadline = new QTimer(peer);
    peer->Deadline->setSingleShot(true);
    peer->Deadline->setInterval(m_options.HandshakeMs);
    connect(peer->Deadline, &QTimer::timeout, peer, [this, peer] { Drop(peer); });
    peer->Deadline->start();
    // Then silence for too long ends the connection, so a stalled station holds nothing for good.
    peer->Idle = new QTimer(peer);
    peer->Idle->setSingleShot(true);
    peer->Idle->setInterval(m_options.IdleMs);
    connect(peer->Idle, &QTimer::timeout, peer, [this, peer] { Drop(peer); });
    const auto stir = [peer] {
        if (peer->Through && !peer->Closed && !peer->Slot->Working) peer->Idle->start();
    };
    connect(socket, &QTcpSocket::readyRead, peer, stir);
    connect(socket, &QTcpSocket::bytesWritten, peer, stir);
    if (!m_options.RecordDir.isEmpty()) {
        peer->Record = std::make_unique<QFile>(QDir(m_options.RecordDir).filePath(QStringLiteral("request-%1.bin").arg(m_connections)));
        if (!peer->Record->open(QIODevice::WriteOnly)) peer->Record.reset();
    }
    connect(socket, &QTcpSocket::readyRead, peer, [this, peer] { Received(peer); });
    connect(socket, &QTcpSocket::disconnected, peer, [this, peer] { Release(peer); });
    const auto greet = [this, peer] {
        if (peer->Closed) return;
        QTcpSocket *s = peer->Socket;
        s->write(m_options.Greeting + "\r\n");
        if (!m_options.Plain) {
            QByteArray nonce(32, '\0');
            QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(nonce.data()),
                                                 reinterpret_cast<quint32 *>(nonce.data() + nonce.size()));
            peer->Challenge = nonce.toHex().toUpper();
            s->write(SyncWire::Challenge + ' ' + peer->Challenge + "\r\n");
        }
        if (m_options.Fault == u"drop-greeting") {
            s->flush();
            s->disconnectFromHost();
        }
    };
    if (m_options.Plain) {
        greet();
        return;
    }
    auto *ssl = static_cast<QSslSocket *>(socket);
    ssl->setSslConfiguration(m_tls);
    connect(ssl, &QSslSocket::encrypted, peer, greet);
    // A failed handshake or a caller gone before its proof: nothing to wait for.
    connect(ssl, &QAbstractSocket::errorOccurred, peer, [this, peer] {
        if (!peer->Through) Drop(peer);
    });
    ssl->startServerEncryption();
}

// Through the proof: out of the pool of callers the deadline watches.
void SyncHub::Introduced(Peer *peer) {
    peer->Through = true;
    m_pending.removeOne(peer);
    peer->Deadline->stop();
    peer->Idle->start();
}

// The connection is over for the hub; its socket goes with the event loop.
void SyncHub::Release(Peer *peer) {
    if (peer->Closed) return;
    peer->Closed = true;
    m_pending.removeOne(peer);
    peer->Deadline->stop();
    peer->Idle->stop();
    // A request still at work holds its packet: it counts until it ends.
    peer->Slot->Gone = true;
    if (!peer->Slot->Working) --m_live;
    peer->Socket->deleteLater();
}

void SyncHub::Drop(Peer *peer) {
    Release(peer);
    peer->Socket->abort();
}

void SyncHub::Received(Peer *peer) {
    if (peer->Closed) return;
    const QByteArray chunk = peer->Socket->readAll();
    if (peer->Record) {
        peer->Record->write(chunk);
        peer->Record->flush();
    }
    if (peer->Answered) return;
    if (peer->Buffer.isEmpty()) peer->Buffer = chunk;   // shared, not copied
    else peer->Buffer += chunk;
    if (!m_options.Plain && peer->Station.isEmpty() && !Authenticate(peer)) return;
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
    if (size < SyncWire::MinSize || size > qMin(SyncWire::MaxSize, m_options.MaxRequest)) {
        peer->Answered = true;
        SendError(peer->Socket, QStringLiteral("wrong request size \"%1\"").arg(size));
        return;
    }
    // Plain TCP has no proof: a well-formed head is the caller's introduction.
    if (!peer->Through) Introduced(peer);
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

// The two lines of the station's proof; false while they have not come or
// when the proof failed (the connection is then answered and closed).
bool SyncHub::Authenticate(Peer *peer) {
    const qsizetype first = peer->Buffer.indexOf('\n');
    const qsizetype second = first < 0 ? -1 : peer->Buffer.indexOf('\n', first + 1);
    if (second < 0) {
        if (peer->Buffer.size() > 2 * SyncWire::MaxLine) {
            peer->Answered = true;
            SendError(peer->Socket, QStringLiteral("request line too long"));
        }
        return false;
    }
    auto line = [&](qsizetype from, qsizetype lf) {
        QByteArray l = peer->Buffer.mid(from, lf - from);
        if (l.endsWith('\r')) l.chop(1);
        return l;
    };
    const QByteArray stationLine = line(0, first), proofLine = line(first + 1, second);
    peer->Buffer.remove(0, second + 1);
    const auto refuse = [&](const QString &text) {
        peer->Answered = true;
        SendError(peer->Socket, text);
        return false;
    };
    if (!stationLine.startsWith(SyncWire::Station + ' ') || !proofLine.startsWith(SyncWire::ProofLine + ' '))
        return refuse(QStringLiteral("the station did not introduce itself"));
    const QString station = QString::fromUtf8(stationLine.mid(SyncWire::Station.size() + 1));
    const QHash<QString, HubKeys::Station> stations = HubKeys::Stations(m_options.Database);
    const auto it = stations.constFind(station);
    // The same answer for an unknown name and a wrong secret.
    if (it == stations.constEnd() ||
        !SameBytes(SyncWire::Proof(it->Key, peer->Challenge, station), proofLine.mid(SyncWire::ProofLine.size() + 1)))
        return refuse(QStringLiteral("wrong station name or secret"));
    peer->Station = station;
    Introduced(peer);
    peer->Socket->write(SyncWire::Ok + "\r\n");
    return true;
}

void SyncHub::Respond(Peer *peer, const QByteArray &packet) {
    QTcpSocket *s = peer->Socket;
    const QString fault = m_options.Fault;
    if (fault.isEmpty()) {
        const QString station = peer->Station;
        if (!station.isEmpty() && m_busy.contains(station)) {
            SendError(s, QStringLiteral("station \"%1\" is synchronising already").arg(station));
            return;
        }
        if (!station.isEmpty()) m_busy.insert(station);
        // The hub works, the caller waits: no idle time-out meanwhile.
        peer->Idle->stop();
        const QPointer<QTcpSocket> socket(s);
        const std::shared_ptr<Peer::State> slot = peer->Slot;
        slot->Working = true;
        m_pool.start([this, socket, slot, packet, station] {
            QByteArray body;
            QString error;
            try {
                body = Answer(packet, station);
            } catch (const std::exception &e) {
                error = QString::fromUtf8(e.what());
            }
            QMetaObject::invokeMethod(
                this,
                [this, socket, slot, body = std::move(body), error, station] {
                    m_busy.remove(station);
                    slot->Working = false;
                    if (slot->Gone) {
                        --m_live;
                        return;
                    }
                    if (!socket) return;
                    if (error.isEmpty()) SendReply(socket, body);
                    else SendError(socket, error);
                },
                Qt::QueuedConnection);
        });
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

QByteArray SyncHub::Answer(const QByteArray &packet, const QString &authenticated) {
    if (!m_db) throw Exception(QStringLiteral("the hub has no database"));
    FbDatabase db;
    db.setDatabaseName(m_options.Database);
    db.setUserName(QStringLiteral("SYSDBA"));
    db.open();
    const auto close = qScopeGuard([&db] { db.close(); });
    const std::unique_ptr<TqdNode> scheme = XmlLoadString(m_schemeText);
    // Two packets side by side may touch the same row: the later waits for
    // the other's commit and tries again.
    for (int attempt = 0;; ++attempt) {
        try {
            return AnswerOnce(db, scheme.get(), packet, authenticated);
        } catch (const Exception &e) {
            const QString text = e.message();
            const bool conflict = text.contains(QLatin1String("lock conflict")) || text.contains(QLatin1String("update conflicts")) ||
                                  text.contains(QLatin1String("deadlock"));
            if (!conflict || attempt >= 100) throw;
            QThread::msleep(100);
        }
    }
}

QByteArray SyncHub::AnswerOnce(FbDatabase &db, TqdNode *scheme, const QByteArray &packet, const QString &authenticated) {
    const std::unique_ptr<TqdNode> root = XmlLoadBytes(packet, ReplyPacketLimits());
    TqdNode *stationNode = root ? root->ChildByName(QStringLiteral("station")) : nullptr;
    const QString station = stationNode ? stationNode->Content().AsString() : QString();
    // A station speaks only for itself: its name binds GIDs and ages here.
    if (!m_options.Plain && station != authenticated)
        throw Exception(QStringLiteral("the packet of station \"%1\" came on the connection of station \"%2\"").arg(station, authenticated));
    // An authenticated station is the hub's partner from its first packet on.
    if ((m_options.Register || !m_options.Plain) && !station.isEmpty()) {
        FbTransaction t(&db);
        t.start();
        FbStatement st(&db, &t);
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
    KillPoint("registered");
    const auto hook = [](const char *step, const QString &) { KillPoint(step); };
    // The applying refuses an older packet too; here the refusal names the
    // hub's own way to reset the station.
    if (!station.isEmpty()) {
        bool ok = false;
        const QString ageText = root->ChildByName(QStringLiteral("age"))->Content().AsString().trimmed();
        const qint64 age = ageText.isEmpty() ? 0 : ageText.toLongLong(&ok);
        FbTransaction t(&db, {QStringLiteral("read")});
        t.start();
        FbStatement st(&db, &t);
        st.setSql(QStringLiteral("select \"fAt\" from \"tStation\" where \"fName\" = :\"aName\""));
        st.setParam(QStringLiteral("aName"), station);
        st.execute();
        const qint64 at = st.eof() || st.isNull(0) ? 0 : st.value(0).toInt64();
        st.close();
        t.commit();
        if ((ok || ageText.isEmpty()) && age < at)
            throw Exception(QStringLiteral("Пакет станции \"%1\" старше уже принятых от неё данных (%2 < %3): пакет не принят. "
                                           "Если станция восстановлена из резервной копии, сбросьте её на сервере репликации: "
                                           "vrsyncserver --database <база сервера> --reset-station \"%1\"")
                                .arg(station, QString::number(age), QString::number(at)));
    }
    {
        TprgReply in(scheme, true, QString(), QString(), &db);
        in.SetStepHook(hook);
        // Users, groups and rights only from the stations the hub's administrator allows.
        if (!m_options.Plain && !HubKeys::Stations(m_options.Database).value(station).MayChangeUsers)
            in.SetAccessRowsAllowed(false, QStringLiteral("Пакет станции \"%1\" добавляет или меняет пользователей, группы или права "
                                                          "(строка %2, таблица %3, запись %4), а сервер репликации не разрешает этой "
                                                          "станции их менять. Пакет не принят, данные не изменены"));
        QByteArray copy = packet;
        QBuffer b(&copy);
        b.open(QIODevice::ReadOnly);
        in.ReadFrom(b);
    }
    QByteArray reply;
    TprgReply out(scheme, true, QString(), QString(), &db);
    out.SetStepHook(hook);
    out.SetSetAsideUnreadable(true);
    out.SetPartLimit(m_options.MaxReply);
    QBuffer b(&reply);
    b.open(QIODevice::WriteOnly);
    out.WriteTo(b, station, false);
    // A row the hub cannot read stops no station: it is named here and in
    // the station's log, and the others go.
    for (const TprgReply::SetAsideRow &row : out.SetAside()) {
        if (row.reason.isEmpty())
            Log(QStringLiteral("Ответ станции \"%1\": запись %2 таблицы %3 ссылается на запись, которую не удалось прочитать, и отложена")
                    .arg(station, row.uid, row.table));
        else
            Log(QStringLiteral("Ответ станции \"%1\": запись %2 таблицы %3 не удалось прочитать из базы данных сервера, она отложена, "
                               "остальные записи отправлены. Исправьте базу данных сервера (README сервера, \"Повреждённая запись\"):\n%4")
                    .arg(station, row.uid, row.table, row.reason));
    }
    KillPoint("replied");
    if (reply.size() > m_options.MaxReply)
        throw Exception(QStringLiteral("the changes of one object and its references take %1 bytes, more than a reply holds (%2)")
                            .arg(reply.size())
                            .arg(m_options.MaxReply));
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
