#pragma once
// A real SMTP server on 127.0.0.1 (aiosmtpd under the system's Python),
// started and stopped by the test or benchmark that owns it.
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

struct SinkMessage {
    QString From;
    QStringList To;
    QByteArray Data;
    QString Auth;   // mechanism, empty when none
    QString Login;
};

class SmtpSink {
public:
    // The folder of the Python helpers. __FILE__ may be relative to the build
    // folder (ccache's base_dir), and CTest runs a test elsewhere.
    static QString ScriptFolder() {
#ifdef VR_SOURCE_DIR
        return QStringLiteral(VR_SOURCE_DIR "/tests/mailer");
#else
        const QString source = qEnvironmentVariable("VR_SOURCE_DIR");
        if (!source.isEmpty()) return source + QStringLiteral("/tests/mailer");
        return QFileInfo(QStringLiteral(__FILE__)).absolutePath();
#endif
    }
    static QString ScriptPath() { return ScriptFolder() + QStringLiteral("/smtp_sink.py"); }

    // auth "user:password" makes authentication required; host: the address
    // to listen on.
    // extra: further switches of the sink ("--stall-greeting").
    bool Start(const QString &auth = {}, int delayMs = 0, const QString &host = {}, const QStringList &extra = {}) {
        QStringList args{ScriptPath()};
        args << extra;
        if (!host.isEmpty()) args << QStringLiteral("--host") << host;
        if (!auth.isEmpty()) args << QStringLiteral("--auth") << auth;
        if (delayMs > 0) args << QStringLiteral("--delay-ms") << QString::number(delayMs);
        m_proc.setProcessChannelMode(QProcess::SeparateChannels);
        m_proc.start(QStringLiteral("/usr/bin/python3"), args);
        if (!m_proc.waitForStarted(30000)) return false;
        // Python and aiosmtpd load slowly on a busy machine: wait for the
        // readiness line rather than for a fixed time.
        QDeadlineTimer deadline(120000);
        while (Port == 0 && !deadline.hasExpired()) {
            if (!m_proc.canReadLine() && !m_proc.waitForReadyRead(200)) {
                if (m_proc.state() != QProcess::Running) {
                    qWarning("SMTP sink ended: %s", m_proc.readAllStandardError().constData());
                    return false;
                }
                continue;
            }
            const QByteArray line = m_proc.readLine().trimmed();
            if (line.startsWith("PORT ")) Port = line.mid(5).toInt();
        }
        QObject::connect(&m_proc, &QProcess::readyReadStandardOutput, [this] { Poll(); });
        return Port != 0;
    }

    ~SmtpSink() { Stop(); }

    void Stop() {
        if (m_proc.state() == QProcess::NotRunning) return;
        m_proc.closeWriteChannel();
        if (!m_proc.waitForFinished(3000)) {
            m_proc.kill();
            m_proc.waitForFinished(2000);
        }
    }

    // Reads what has arrived so far.
    void Poll() {
        while (m_proc.canReadLine()) {
            const QJsonObject o = QJsonDocument::fromJson(m_proc.readLine()).object();
            if (o.isEmpty()) continue;
            SinkMessage m;
            m.From = o.value(QStringLiteral("from")).toString();
            for (const auto &v : o.value(QStringLiteral("to")).toArray()) m.To << v.toString();
            m.Data = QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1());
            m.Auth = o.value(QStringLiteral("auth")).toString();
            m.Login = o.value(QStringLiteral("login")).toString();
            Messages.append(m);
            if (OnMessage) OnMessage(m);
        }
    }

    // Reads what the sink has written without waiting, so that its pipe
    // never fills while the caller sends without an event loop.
    void Drain() {
        while (m_proc.waitForReadyRead(0)) {
        }
        Poll();
    }

    // Waits until count messages have arrived or the time is up.
    bool WaitFor(int count, int ms = 5000) {
        QDeadlineTimer deadline(ms);
        Poll();
        while (Messages.size() < count && !deadline.hasExpired()) {
            m_proc.waitForReadyRead(50);
            Poll();
        }
        return Messages.size() >= count;
    }

    int CountTo(const QString &address) const {
        int n = 0;
        for (const auto &m : Messages) n += m.To.contains(address);
        return n;
    }

    int Port = 0;
    QVector<SinkMessage> Messages;
    std::function<void(const SinkMessage &)> OnMessage;

private:
    QProcess m_proc;
};
