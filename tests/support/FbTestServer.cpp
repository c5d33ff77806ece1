/*
 * Runs a private Firebird server for tests. start() picks a free loopback port and writes the
 * configuration, lock folder, message link, character set files and security database into the
 * temporary folder. It then launches the server with FIREBIRD and FIREBIRD_LOCK pointing there and
 * polls until the port accepts connections. The password is fixed in the constructor and written
 * into the security database by initSecurity() through isql. stop() ends the process, and the
 * destructor calls it.
 */
#include "FbTestServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <csignal>
#include <unistd.h>

namespace {
// Fixed paths of a Debian Firebird 3.0 install; only the server binary's existence is checked, in
// start().
const char *kServerBinary = "/usr/sbin/firebird";
const char *kIsql = "/usr/bin/isql-fb";
const char *kMessages = "/usr/lib/x86_64-linux-gnu/firebird/3.0/firebird.msg";
const char *kPlugins = "/etc/firebird/3.0/plugins.conf";
const char *kIntl = "/usr/lib/x86_64-linux-gnu/firebird/3.0/intl";

// A port nobody listens on now (the kernel's choice).
int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    int port = 0;
    socklen_t len = sizeof a;
    // Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The socket
    // is closed before the server binds, so the port is only free now, which is why start()
    // retries. Any failure gives 0, which start() takes as failure.
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

bool canConnect(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // A completed TCP connect is taken as the server listening; nothing of the Firebird protocol
    // is checked.
    const bool ok = ::connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

bool writeFile(const QString &path, const QByteArray &data) {
    QFile f(path);
    // True only when every byte was written after truncating.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}
} // namespace

FbTestServer::FbTestServer() : m_dir(QDir::tempPath() + QStringLiteral("/vr-fbserver-XXXXXX")) {
    // No quote character is in the alphabet, so the password can go between single quotes in
    // initSecurity()'s isql script; I, O, l, 0 and 1 are left out too. Taking one from sizeof
    // leaves out the terminating null.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    for (int i = 0; i < 20; ++i)
        m_password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
}

FbTestServer::~FbTestServer() { stop(); }

QString FbTestServer::serverName() const { return QStringLiteral("127.0.0.1/%1").arg(m_port); }

bool FbTestServer::prepareFolder() {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("Cannot create a temporary folder");
        return false;
    }
    // The lock folder is the one FIREBIRD_LOCK names. QFile::link does not overwrite, so the old
    // link is removed first; this runs again on every start attempt.
    QDir(m_dir.path()).mkpath(QStringLiteral("lock"));
    QFile::remove(m_dir.filePath(QStringLiteral("firebird.msg")));
    QFile::link(QString::fromLatin1(kMessages), m_dir.filePath(QStringLiteral("firebird.msg")));
    // Character sets are looked for beside the configuration; the engine
    // refuses a linked module, so the two files are copied.
    QDir(m_dir.path()).mkpath(QStringLiteral("intl"));
    for (const char *f : {"libfbintl.so", "fbintl.conf"}) {
        const QString target = m_dir.filePath(QStringLiteral("intl/") + QLatin1String(f));
        if (!QFile::exists(target)) QFile::copy(QString::fromLatin1(kIntl) + u'/' + QLatin1String(f), target);
    }
    // Removed first since QFile::copy does not overwrite.
    QFile::remove(m_dir.filePath(QStringLiteral("plugins.conf")));
    QFile::copy(QString::fromLatin1(kPlugins), m_dir.filePath(QStringLiteral("plugins.conf")));
    // Rewritten each attempt because the port changes; the security database it names is the one
    // initSecurity() makes.
    const QByteArray conf = QStringLiteral("RemoteServicePort = %1\n"
                                           "RemoteBindAddress = 127.0.0.1\n"
                                           "AuthServer = Srp\n"
                                           "UserManager = Srp\n"
                                           "WireCrypt = Enabled\n"
                                           "ServerMode = Super\n"
                                           "SecurityDatabase = %2\n")
                                .arg(m_port)
                                .arg(m_dir.filePath(QStringLiteral("security3.fdb")))
                                .toUtf8();
    const QByteArray dbs = "security.db = " + QFile::encodeName(m_dir.filePath(QStringLiteral("security3.fdb"))) + "\n";
    if (!writeFile(m_dir.filePath(QStringLiteral("firebird.conf")), conf) ||
        !writeFile(m_dir.filePath(QStringLiteral("databases.conf")), dbs)) {
        m_error = QStringLiteral("Cannot write the server's configuration");
        return false;
    }
    return true;
}

// SYSDBA with our password, in a security database of our own.
bool FbTestServer::initSecurity() {
    const QString sec = m_dir.filePath(QStringLiteral("security3.fdb"));
    // A later attempt finds the file and keeps it, so the password written there stays the one
    // generated.
    if (QFile::exists(sec)) return true;
    const QByteArray script = "create database '" + QFile::encodeName(sec) + "' user 'SYSDBA';\n"
                              "create or alter user SYSDBA password '" + m_password.toLatin1() + "' using plugin Srp;\n"
                              "commit;\n";
    // isql gets the same FIREBIRD and FIREBIRD_LOCK as the server, so it uses this folder's
    // configuration and lock files.
    QProcess isql;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FIREBIRD"), m_dir.path());
    env.insert(QStringLiteral("FIREBIRD_LOCK"), m_dir.filePath(QStringLiteral("lock")));
    isql.setProcessEnvironment(env);
    isql.start(QString::fromLatin1(kIsql), {QStringLiteral("-q")});
    if (!isql.waitForStarted(10000)) {
        m_error = QStringLiteral("Cannot start %1").arg(QLatin1String(kIsql));
        return false;
    }
    isql.write(script);
    // Closing stdin ends the script so isql exits.
    isql.closeWriteChannel();
    if (!isql.waitForFinished(30000) || isql.exitCode() != 0) {
        m_error = QStringLiteral("Cannot make the security database: %1")
                      .arg(QString::fromLocal8Bit(isql.readAllStandardError() + isql.readAllStandardOutput()));
        return false;
    }
    return true;
}

bool FbTestServer::waitListening(int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // A server that has already exited ends the wait at once with false.
        if (m_process.state() != QProcess::Running) return false;
        if (canConnect(m_port)) return true;
        QThread::msleep(50);
    }
    return false;
}

bool FbTestServer::start() {
    // A running server is kept as is.
    if (isRunning()) return true;
    if (!QFile::exists(QString::fromLatin1(kServerBinary))) {
        m_error = QStringLiteral("%1 is not installed").arg(QLatin1String(kServerBinary));
        return false;
    }
    // Another process may take the port between the choice and the bind: try again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        m_port = freePort();
        // Only a server that never listened leads to another attempt; a failed port choice, folder
        // or security setup ends start() at once.
        if (!m_port || !prepareFolder() || !initSecurity()) return false;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FIREBIRD"), m_dir.path());
        env.insert(QStringLiteral("FIREBIRD_LOCK"), m_dir.filePath(QStringLiteral("lock")));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // The server ends with the test process, even when that one crashes.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_process.start(QString::fromLatin1(kServerBinary), {});
        if (!m_process.waitForStarted(10000)) {
            m_error = QStringLiteral("Cannot start %1").arg(QLatin1String(kServerBinary));
            return false;
        }
        if (waitListening(15000)) {
            m_error.clear();
            return true;
        }
        m_error = QStringLiteral("The server did not listen on port %1: %2")
                      .arg(m_port)
                      .arg(QString::fromLocal8Bit(m_process.readAll()));
        // Stopped so that m_process is not running when the next attempt starts it.
        stop();
    }
    return false;
}

bool FbTestServer::isRunning() const { return m_process.state() == QProcess::Running; }

void FbTestServer::stop() {
    if (m_process.state() == QProcess::NotRunning) return;
    m_process.terminate();           // SIGTERM to our own process id
    // Ten seconds for SIGTERM, then SIGKILL with five more to reap it.
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}
