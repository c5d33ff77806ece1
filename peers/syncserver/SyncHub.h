#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSslConfiguration>
#include <QString>
#include <QThreadPool>
#include <memory>

class FbDatabase;
class QTcpServer;
class QTcpSocket;
class TqdNode;

// The hub: greets each caller, reads one request, applies the station's
// packet to its own database and answers with the packet for that station.
// Fault modes make it answer wrongly on purpose, for the client's tests.
class SyncHub : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString Listen = QStringLiteral("127.0.0.1");
        int Port = 7475;
        QString Database;       // the hub's own database; not needed in fault modes
        bool Register = false;  // register an unknown station on its first packet (plain only)
        bool Plain = false;     // plain TCP, only on a loopback address; else TLS with the stations' secrets
        QString Fault;          // empty: answer properly
        QString RecordDir;      // each connection's received bytes, request-<n>.bin
        QByteArray Greeting = "VRSYNC hub ready";
        int IdleMs = 60000;         // a station's connection silent for so long is closed
        int HandshakeMs = 10000;    // from the accept to the station's proof (plain: its request's head), at most
        int MaxConnections = 32;    // every connection, those not yet through their proof too
        qint32 MaxRequest = 0x1000000;   // the largest packet taken: what one connection may hold
        qint32 MaxReply = 0x1000000;     // the largest reply sent: more rows go in the station's next exchanges
    };
    explicit SyncHub(const Options &options, QObject *parent = nullptr);
    ~SyncHub() override;

    // Opens the database and listens; the port actually taken (0 asks a free one).
    int Start();

    // The reply for one request packet, or throws with the failure's text.
    // station: the authenticated station, empty on plain TCP. Runs on a
    // worker thread, on an attachment of its own.
    QByteArray Answer(const QByteArray &packet, const QString &station = QString());

private:
    QByteArray AnswerOnce(FbDatabase &db, TqdNode *scheme, const QByteArray &packet, const QString &station);
    struct Peer;
    void SweepAfterBreak();
    void AcceptWaiting();
    void Accept(qintptr descriptor);
    void Introduced(Peer *peer);
    void Release(Peer *peer);
    void Drop(Peer *peer);
    void Received(Peer *peer);
    bool Authenticate(Peer *peer);
    void Respond(Peer *peer, const QByteArray &packet);
    void SendReply(QTcpSocket *socket, const QByteArray &body);
    void SendError(QTcpSocket *socket, const QString &text);

    Options m_options;
    QTcpServer *m_server;
    QSslConfiguration m_tls;
    std::unique_ptr<FbDatabase> m_db;
    QString m_schemeText;   // each worker parses its own tree
    QThreadPool m_pool;     // requests are applied side by side, each on its own attachment
    QSet<QString> m_busy;   // stations with a request at work: one at a time each
    int m_connections = 0;
    int m_live = 0;          // connections held, with requests at work whose callers went
    QList<Peer *> m_pending; // not through their proof yet, the oldest first
    int m_spare = -1;        // a descriptor kept for taking a caller when there is none left
};
