/*
 * Captures standard output while the object lives. The constructor points stdout at an unlinked
 * temporary file, and take restores the original stdout and returns what was captured. The
 * destructor prints the capture to the restored stdout unless stdout was already restored. If
 * setup fails, stdout is left unchanged and take returns an empty string.
 */
#include "EngineConsole.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

TEngineConsole::TEngineConsole() {
    // Buffered output is flushed first so it reaches the real stdout, not the capture.
    std::fflush(stdout);
    QByteArray name = QFile::encodeName(QDir::tempPath() + QStringLiteral("/vr-engine-XXXXXX"));
    m_file = ::mkostemp(name.data(), O_CLOEXEC);
    if (m_file < 0) return;
    ::unlink(name.constData());
    // The saved copy of stdout takes the lowest free descriptor from 3 up and is closed on exec.
    m_saved = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (m_saved < 0 || ::dup2(m_file, STDOUT_FILENO) < 0) {
        if (m_saved >= 0) ::close(m_saved);
        m_saved = -1;
        ::close(m_file);
        m_file = -1;
    }
}

TEngineConsole::~TEngineConsole() {
    // Not taken: whatever was written goes where it was meant to.
    if (m_saved >= 0) {
        const QString text = take();
        if (!text.isEmpty()) {
            std::fputs(text.toLocal8Bit().constData(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
    }
    if (m_file >= 0) ::close(m_file);
}

void TEngineConsole::restore() {
    if (m_saved < 0) return;
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
    m_saved = -1;
}

QString TEngineConsole::take() {
    restore();
    if (m_file < 0) return QString();
    QByteArray text;
    char buf[4096];
    ssize_t n;
    off_t at = 0;
    // pread reads from offset 0 whatever the write position is, and reading stops once at least 64
    // KiB has been gathered.
    while ((n = ::pread(m_file, buf, sizeof buf, at)) > 0 && text.size() < 65536) {
        text.append(buf, n);
        at += n;
    }
    return QString::fromLocal8Bit(text).trimmed();
}
