#pragma once
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A Firebird server of its own for one test: Debian's /usr/sbin/firebird with
// a configuration folder, lock folder and security database in a temporary
// folder, listening on 127.0.0.1 at a free port, SYSDBA with a generated
// password. Stopped by its process id when the object goes. Nothing of the
// system's own Firebird service is used.
class FbTestServer {
public:
    FbTestServer();
    ~FbTestServer();

    // Starts the server; false with error() when it cannot.
    bool start();
    void stop();
    bool isRunning() const;
    const QString &error() const { return m_error; }

    int port() const { return m_port; }
    // "127.0.0.1/<port>": the server part of a database or service name.
    QString serverName() const;
    // The database name for a file on this server.
    QString databaseName(const QString &path) const { return serverName() + u':' + path; }
    const QString &password() const { return m_password; }
    QString folder() const { return m_dir.path(); }
    qint64 pid() const { return m_process.processId(); }

private:
    bool prepareFolder();
    bool initSecurity();
    bool waitListening(int timeoutMs);

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_password;
    QString m_error;
    int m_port = 0;
};
