#include "ProducedFiles.h"

#include "Exceptions.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// A real folder of this user that nobody else may enter (made so when it is ours).
bool isOwnPrivateFolder(const QByteArray &path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) return false;
    return true;
}

} // namespace

QString ProducedFilesFolder(const QString &configured) {
    if (!configured.isEmpty()) return configured;
    QString base = QDir::tempPath();
    if (base.endsWith(u'/')) base.chop(1);
    const QString mine = base + QStringLiteral("/vorsil-%1").arg(::getuid());
    const QByteArray path = QFile::encodeName(mine);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        throw EFileError(QStringLiteral("Не удалось создать папку \"%1\". %2").arg(mine, systemError()));
    if (isOwnPrivateFolder(path)) return mine;
    // The name is held by another user or is no folder: one of our own beside it.
    QByteArray pattern = path + "-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw EFileError(QStringLiteral("Не удалось создать папку \"%1\". %2").arg(mine, systemError()));
    return QFile::decodeName(pattern);
}

QString ReserveProducedFile(const QString &folder, const QString &caption, const QString &ext) {
    const QDir dir(folder);
    for (int n = 1; n <= 9999; ++n) {
        const QString name = n == 1 ? caption + ext : QStringLiteral("%1 (%2)%3").arg(caption).arg(n).arg(ext);
        const QString path = dir.filePath(name);
        // One open claims the name: it fails on anything already there, a link included.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST)
            throw EFileError(QStringLiteral("Не удалось создать файл \"%1\". %2").arg(path, systemError()));
    }
    throw EFileError(QStringLiteral("Не удалось создать файл \"%1\"").arg(dir.filePath(caption + ext)));
}

void MakeFilesPrivate(const QStringList &paths) {
    for (const QString &p : paths) {
        const QByteArray path = QFile::encodeName(p);
        struct stat st {};
        // Only plain files of ours; a link is left alone.
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid()) ::chmod(path.constData(), 0600);
    }
}

PrivateFileMask::PrivateFileMask() : m_old(::umask(077)) {}

PrivateFileMask::~PrivateFileMask() { ::umask(static_cast<mode_t>(m_old)); }
