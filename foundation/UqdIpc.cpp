#include "UqdIpc.h"

#include "Cp1251.h"

#include <QDebug>
#include <QMetaObject>
#include <QObject>
#include <QtEndian>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- record -------------------------------------------------------------------

TqdIpcRecord::TqdIpcRecord() {
    std::memset(Bytes, 0, Size);
    SetVersion(CurrentVersion);
}

qint64 TqdIpcRecord::Version() const {
    return qFromLittleEndian<qint64>(Bytes + ofsVersion);
}

void TqdIpcRecord::SetVersion(qint64 v) {
    qToLittleEndian<qint64>(v, Bytes + ofsVersion);
}

double TqdIpcRecord::Amount() const {
    const quint64 bits = qFromLittleEndian<quint64>(Bytes + ofsAmount);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void TqdIpcRecord::SetAmount(double v) {
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    qToLittleEndian<quint64>(bits, Bytes + ofsAmount);
}

QString TqdIpcRecord::ShortText(int offset, int width) const {
    Q_ASSERT(offset >= 0 && width > 0 && offset + width <= Size);
    const int len = std::min<int>(Bytes[offset], width - 1);
    return Cp1251::decode(QByteArrayView(reinterpret_cast<const char *>(Bytes + offset + 1), len));
}

void TqdIpcRecord::SetShortText(int offset, int width, const QString &text) {
    Q_ASSERT(offset >= 0 && width > 0 && offset + width <= Size);
    // The record is Windows-1251: a "?" in place of a character would reach the
    // peer as a different text.
    for (QChar c : text)
        if (!Cp1251::canEncode(c))
            throw EqdIpcError(QStringLiteral("The text \"%1\" cannot be sent on the channel: Windows-1251 cannot hold \"%2\"")
                                  .arg(text, QString(c)));
    const QByteArray bytes = Cp1251::encode(text).left(width - 1);
    Bytes[offset] = static_cast<unsigned char>(bytes.size());
    std::memcpy(Bytes + offset + 1, bytes.constData(), bytes.size());
}

// ---- names --------------------------------------------------------------------

namespace {

// Channel names go into file and object names: everything but a few safe
// characters is written as %XX, which keeps distinct names distinct.
QByteArray EncodeName(const QString &name) {
    QByteArray out;
    for (char c : name.toUtf8()) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_' || b == '-' ||
            b == '.')
            out += c;
        else
            out += '%' + QByteArray::number(b, 16).rightJustified(2, '0').toUpper();
    }
    return out;
}

QByteArray SlotText(int slot) {
    return QByteArray::number(slot, 16).rightJustified(2, '0').toUpper();
}

bool IsPrivateFolder(const QByteArray &path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// The user's runtime folder holds the slot locks: only its owner can create,
// take or test them.
QByteArray FindRuntimeFolder() {
    const QByteArray xdg = qgetenv("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && IsPrivateFolder(xdg))
        return xdg;
    const QByteArray own = "/tmp/vr-" + QByteArray::number(::getuid());
    if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST)
        RaiseLastOSError();
    if (!IsPrivateFolder(own))
        throw EqdIpcError(QStringLiteral("The folder \"%1\" is not private to the user").arg(QString::fromLocal8Bit(own)));
    return own;
}

QByteArray RuntimeFolder() {
    static std::mutex guard;
    static QByteArray folder;
    std::lock_guard lock(guard);
    if (folder.isEmpty() || !IsPrivateFolder(folder))
        folder = FindRuntimeFolder();
    return folder;
}

QByteArray PosixName(const QString &name, int slot, const char *kind) {
    return "/vr-" + QByteArray::number(::getuid()) + '-' + EncodeName(name) + '.' + SlotText(slot) + '.' + kind;
}

QByteArray LockPath(const QString &name, int slot) {
    return RuntimeFolder() + "/vr-ipc-" + EncodeName(name) + '.' + SlotText(slot) + ".mutex";
}

// True while some open file (a server) holds the slot's lock. The lock is an
// open-file-description lock: the kernel drops it when its holder dies.
bool SlotHeld(int lockFd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    return ::fcntl(lockFd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

sem_t *AsSem(void *p) {
    return static_cast<sem_t *>(p);
}

} // namespace

QString IpcObjectName(const QString &name, int slot, const QString &kind) {
    if (kind == u"mutex")
        return QString::fromLocal8Bit(LockPath(name, slot));
    return QString::fromLocal8Bit(PosixName(name, slot, kind.toLatin1().constData()));
}

QList<int> IpcListInstances(const QString &name) {
    QList<int> held;
    for (int slot = 0; slot < IpcSlotCount; ++slot) {
        const int fd = ::open(LockPath(name, slot).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (SlotHeld(fd))
            held.append(slot);
        ::close(fd);
    }
    return held;
}

// ---- section ------------------------------------------------------------------

// The section is read and written through its descriptor, never through a
// mapping: another process of the user may cut the object short at any moment,
// and touching a mapping past the object's end raises SIGBUS.

bool IpcReadSection(int fd, TqdIpcRecord &record) {
    unsigned char bytes[TqdIpcRecord::Size];
    size_t done = 0;
    while (done < sizeof bytes) {
        const ssize_t n = ::pread(fd, bytes + done, sizeof bytes - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    std::memcpy(record.Bytes, bytes, sizeof bytes);
    return true;
}

namespace {
bool WriteAt(int fd, const unsigned char *bytes, size_t size, off_t offset) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, offset + off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool SectionWhole(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_size >= TqdIpcRecord::Size;
}

QString CutShortText(const QString &name, const char *what) {
    return QStringLiteral("IPC section of \"%1\" was cut short; the %2 is refused").arg(name, QLatin1String(what));
}
} // namespace

bool IpcWriteSection(int fd, const TqdIpcRecord &record) {
    return WriteAt(fd, record.Bytes, TqdIpcRecord::Size, 0);
}

// ---- client -------------------------------------------------------------------

namespace {
// What one client call has opened, closed again however the call ends.
struct ClientHandles {
    int lockFd = -1;
    sem_t *event = SEM_FAILED;
    int mapFd = -1;
    sem_t *reply = SEM_FAILED;
    QByteArray replyName;

    ~ClientHandles() {
        if (reply != SEM_FAILED) {
            ::sem_close(reply);
            ::sem_unlink(replyName.constData());
        }
        if (mapFd >= 0)
            ::close(mapFd);
        if (event != SEM_FAILED)
            ::sem_close(event);
        if (lockFd >= 0)
            ::close(lockFd);
    }
};

timespec MonotonicNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

qint64 ToMs(const timespec &ts) {
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

timespec FromMs(qint64 ms) {
    return timespec{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
}

// How often a waiting client looks whether its server still lives.
constexpr qint64 LivenessStepMs = 200;
} // namespace

void IpcSendRequest(const QString &name, int slot, TqdIpcRecord &record, int timeoutMs) {
    if (slot < 0 || slot >= IpcSlotCount)
        throw EOSError(ENOENT);
    ClientHandles h;
    // The lock only proves that a server holds the slot; the client never takes it.
    h.lockFd = ::open(LockPath(name, slot).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (h.lockFd < 0)
        RaiseLastOSError();
    if (!SlotHeld(h.lockFd))
        throw EOSError(ENOENT);   // objects left by a dead server are never used
    h.event = ::sem_open(PosixName(name, slot, "event").constData(), 0);
    if (h.event == SEM_FAILED)
        RaiseLastOSError();
    h.mapFd = ::shm_open(PosixName(name, slot, "mapping").constData(), O_RDWR, 0);
    if (h.mapFd < 0)
        RaiseLastOSError();
    struct stat st {};
    if (::fstat(h.mapFd, &st) != 0)
        RaiseLastOSError();
    // A section left short by an earlier cut is made whole by the request itself.
    if (st.st_uid != ::getuid())
        throw EOSError(EACCES);

    // A reply object left by a client that died is dropped first.
    h.replyName = PosixName(name, slot, "reply");
    ::sem_unlink(h.replyName.constData());
    h.reply = ::sem_open(h.replyName.constData(), O_CREAT | O_EXCL, 0600, 0);
    if (h.reply == SEM_FAILED)
        RaiseLastOSError();

    TqdIpcRecord request = record;
    request.SetStatus(IpcStatusUnprocessed);
    if (!IpcWriteSection(h.mapFd, request))
        RaiseLastOSError();
    if (::sem_post(h.event) != 0)
        RaiseLastOSError();

    const qint64 deadline = ToMs(MonotonicNow()) + std::max(0, timeoutMs);
    bool replied = false;
    for (;;) {
        const qint64 now = ToMs(MonotonicNow());
        const timespec until = FromMs(std::min(deadline, now + LivenessStepMs));
        if (::sem_clockwait(h.reply, CLOCK_MONOTONIC, &until) == 0) {
            replied = true;
            break;
        }
        if (errno == EINTR)
            continue;
        if (errno != ETIMEDOUT)
            break;
        if (ToMs(MonotonicNow()) >= deadline)
            break;
        // A server that died will never answer: give up now rather than at the
        // time-out, but take a reply that came just before it ended.
        if (!SlotHeld(h.lockFd)) {
            replied = ::sem_trywait(h.reply) == 0;
            break;
        }
    }
    if (replied && !IpcReadSection(h.mapFd, record)) {
        qWarning().noquote() << CutShortText(name, "reply");
        replied = false;
    }
    if (!replied)
        record.SetStatus(IpcStatusFail);
}

// ---- server -------------------------------------------------------------------

TqdIpcServer::TqdIpcServer(const QString &name) : m_name(name) {
    for (int slot = 0; slot < IpcSlotCount && m_slot < 0; ++slot) {
        const int fd = ::open(LockPath(name, slot).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            RaiseLastOSError();
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) {
            m_slot = slot;
            m_lockFd = fd;
        } else {
            const int err = errno;
            ::close(fd);
            if (err != EAGAIN && err != EACCES)
                throw EOSError(err);
        }
    }
    if (m_slot < 0)
        throw EqdIpcError(
            QStringLiteral("TqdIpcServer.Create: too many instances of TqdIpcServer with name \"%1\"").arg(name));

    const QByteArray mapName = PosixName(name, m_slot, "mapping");
    const QByteArray eventName = PosixName(name, m_slot, "event");
    // A failed start leaves none of the objects it made behind.
    auto fail = [&](int err) {
        if (m_event) {
            ::sem_close(AsSem(m_event));
            ::sem_unlink(eventName.constData());
        }
        if (m_mapFd >= 0) {
            ::close(m_mapFd);
            ::shm_unlink(mapName.constData());
        }
        ::close(m_lockFd);
        throw EOSError(err);
    };
    // An object of our name that another account made cannot be replaced and
    // must not be used: say which one.
    auto refuseForeign = [&](const QByteArray &object) {
        if (m_mapFd >= 0) {
            ::close(m_mapFd);
            ::shm_unlink(mapName.constData());
        }
        ::close(m_lockFd);
        throw EqdIpcError(QStringLiteral("The channel object \"%1\" belongs to another user").arg(QString::fromLocal8Bit(object)));
    };
    // Objects of an earlier holder of this slot that died are stale: replace them.
    if (::shm_unlink(mapName.constData()) != 0 && errno == EACCES)
        refuseForeign(mapName);
    m_mapFd = ::shm_open(mapName.constData(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (m_mapFd < 0) {
        const int err = errno;
        if (err == EEXIST) refuseForeign(mapName);
        fail(err);
    }
    if (::fchmod(m_mapFd, 0600) != 0 || ::ftruncate(m_mapFd, TqdIpcRecord::Size) != 0)
        fail(errno);
    if (::sem_unlink(eventName.constData()) != 0 && errno == EACCES)
        refuseForeign(eventName);
    sem_t *ev = ::sem_open(eventName.constData(), O_CREAT | O_EXCL, 0600, 0);
    if (ev == SEM_FAILED) {
        const int err = errno;
        if (err == EEXIST) refuseForeign(eventName);
        fail(err);
    }
    m_event = ev;
    m_context = new QObject;
}

TqdIpcServer::~TqdIpcServer() {
    {
        std::lock_guard lock(m_stepMutex);
        m_stop = true;
    }
    m_stepDone.notify_all();
    if (m_thread.joinable()) {
        ::sem_post(AsSem(m_event));
        m_thread.join();
    }
    delete m_context;   // drops a request step still queued for this thread
    ::sem_close(AsSem(m_event));
    ::sem_unlink(PosixName(m_name, m_slot, "event").constData());
    ::close(m_mapFd);
    ::shm_unlink(PosixName(m_name, m_slot, "mapping").constData());
    ::close(m_lockFd);   // frees the slot
}

void TqdIpcServer::Resume() {
    if (!m_thread.joinable())
        m_thread = std::thread([this] { Listen(); });
}

void TqdIpcServer::Listen() {
    sem_t *ev = AsSem(m_event);
    while (!m_stop) {
        if (::sem_wait(ev) != 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (m_stop)
            break;
        // The event is a manual-reset one: several signals before we woke are one.
        while (::sem_trywait(ev) == 0) {
        }
        std::unique_lock lock(m_stepMutex);
        m_stepFinished = false;
        QMetaObject::invokeMethod(
            m_context,
            [this] {
                RequestStep();
                std::lock_guard done(m_stepMutex);
                m_stepFinished = true;
                m_stepDone.notify_all();
            },
            Qt::QueuedConnection);
        m_stepDone.wait(lock, [this] { return m_stepFinished || m_stop; });
    }
}

void TqdIpcServer::RequestStep() {
    // The handler works on a copy: the section may be cut short under it.
    TqdIpcRecord record;
    bool whole = IpcReadSection(m_mapFd, record);
    // No reply object: the client has given up.
    sem_t *reply = ::sem_open(PosixName(m_name, m_slot, "reply").constData(), 0);
    if (reply != SEM_FAILED && whole) {
        record.SetStatus(IpcStatusUnassigned);
        if (OnRequest) {
            // The client is waiting: a failing handler must not keep it from its reply.
            try {
                OnRequest(*this, record);
            } catch (const std::exception &e) {
                qWarning().noquote() << "IPC request handler failed:" << QString::fromUtf8(e.what());
            }
        }
        // A section cut while the request was handled is refused like one cut before.
        whole = SectionWhole(m_mapFd) && IpcWriteSection(m_mapFd, record);
    }
    if (!whole) {
        qWarning().noquote() << CutShortText(m_name, "request");
        // Give the section back its size, with a failed status for the client.
        TqdIpcRecord failed;
        failed.SetStatus(IpcStatusFail);
        if (::ftruncate(m_mapFd, TqdIpcRecord::Size) == 0 && reply != SEM_FAILED)
            WriteAt(m_mapFd, failed.Bytes + TqdIpcRecord::ofsStatus, 32, TqdIpcRecord::ofsStatus);
    }
    if (reply != SEM_FAILED) {
        ::sem_post(reply);
        ::sem_close(reply);
    }
}
