/*
 * Holds an exclusive non-blocking flock on a lock file in the given folder for the object's
 * lifetime. A second holder gets EAlreadyRunning, and closing the descriptor in the destructor
 * releases the lock.
 */
#include "ProgramLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mailer {

ProgramLock::ProgramLock(const QString &folder) {
    const QByteArray path = QFile::encodeName(QDir(folder).filePath(FileName()));
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    // A file that cannot be opened leaves the object without a lock and without an error.
    if (m_fd < 0) return;
    int rc;
    do {
        rc = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
        ::close(m_fd);
        m_fd = -1;
        throw EAlreadyRunning(QStringLiteral("Программа рассылки уже запущена. Новая рассылка появится в её списке, "
                                             "когда вы перейдёте в её окно."));
    }
}

ProgramLock::~ProgramLock() {
    if (m_fd >= 0) ::close(m_fd);
}

} // namespace mailer
