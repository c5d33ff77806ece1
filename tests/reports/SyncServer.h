#pragma once
// The synchronisation hub stand-in (peers/syncserver), started by a test on a
// free port of 127.0.0.1 and stopped by its process id.
#include "RealDatabase.h"

#include <QProcess>
#include <QStringList>
#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

class SyncServer {
public:
    // The hub may open at most so many descriptors (0: as inherited).
    void SetDescriptorLimit(int n) {
        m_process.setChildProcessModifier([n] {
            if (n <= 0) return;
            const rlimit r{static_cast<rlim_t>(n), static_cast<rlim_t>(n)};
            ::setrlimit(RLIMIT_NOFILE, &r);
        });
    }
    // Empty on success, else what went wrong.
    QString Start(const QStringList &arguments) {
        m_process.setProgram(RealDb::BinFolder() + QStringLiteral("/vrsyncserver"));
        m_process.setArguments(QStringList{QStringLiteral("--port"), QStringLiteral("0")} + arguments);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10000)) return QStringLiteral("vrsyncserver did not start: ") + m_process.errorString();
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(30000))
                return QStringLiteral("vrsyncserver said nothing: ") + QString::fromLocal8Bit(m_process.readAllStandardError());
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("listening ")) return QStringLiteral("vrsyncserver: ") + QString::fromLocal8Bit(line);
        m_port = line.mid(10).toInt();
        return QString();
    }
    void Stop() {
        const qint64 pid = m_process.processId();
        if (m_process.state() == QProcess::NotRunning || pid <= 0) return;
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!m_process.waitForFinished(10000)) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
            m_process.waitForFinished(5000);
        }
    }
    ~SyncServer() { Stop(); }
    // True once the hub ended by a signal (its own fault point's SIGKILL).
    bool WaitKilled() {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(30000)) return false;
        return m_process.exitStatus() == QProcess::CrashExit;
    }
    int Port() const { return m_port; }
    qint64 Pid() const { return m_process.processId(); }
    QString Errors() { return QString::fromLocal8Bit(m_process.readAllStandardError()); }

private:
    QProcess m_process;
    int m_port = 0;
};
