/*
 * Loads a Firebird client library at run time and serves it as a shared FbClient: load resolves
 * every entry point the program uses into m_api and hands back the same live client for the same
 * file name. The state under g_mutex records clients by name, every library ever loaded and the
 * lock folder, which prepareLockFolder settles once, before the first library is loaded. check and
 * raise turn an error status vector into an EFbError, shutdownEngines calls fb_shutdown in each
 * loaded library, and FbParamBlock builds tagged parameter blocks.
 */
#include "FbClient.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QMutex g_mutex;
// Weak, so a client is reused only while someone still holds it; after that load makes a new
// FbClient for the same file.
QHash<QString, std::weak_ptr<FbClient>> g_clients;
// Names are kept even after their FbClient is gone, so shutdownEngines still reaches the library.
QStringList g_loaded;   // every library loaded (they stay mapped)
QString g_lockFolder;
bool g_lockPrepared = false;

bool writableFolder(const QString &path) {
    const QByteArray p = QFile::encodeName(path);
    // Write and search permission on the folder are both needed to create files inside it.
    return ::access(p.constData(), W_OK | X_OK) == 0;
}
} // namespace

QString FbClient::prepareLockFolder() {
    QMutexLocker lock(&g_mutex);
    // Only the first call decides; later calls return the same folder even if FIREBIRD_LOCK has
    // changed meanwhile.
    if (g_lockPrepared)
        return g_lockFolder;
    g_lockPrepared = true;
    const QByteArray env = qgetenv("FIREBIRD_LOCK");
    if (!env.isEmpty()) {
        g_lockFolder = QString::fromLocal8Bit(env);
        return g_lockFolder;
    }
    // The engine's own default on Linux.
    const QString standard = QStringLiteral("/tmp/firebird");
    // A missing /tmp/firebird is acceptable when /tmp is writable, since the folder can then be
    // created there.
    const bool usable = QFileInfo(standard).isDir() ? writableFolder(standard) : writableFolder(QStringLiteral("/tmp"));
    if (usable) {
        g_lockFolder = standard;
        return g_lockFolder;
    }
    const QString own = privateLockFolder(QDir::tempPath() + QStringLiteral("/firebird-%1").arg(::getuid()));
    // Exported so the library loaded afterwards finds the same folder.
    qputenv("FIREBIRD_LOCK", QFile::encodeName(own));
    g_lockFolder = own;
    return g_lockFolder;
}

namespace {
void (*g_attachedHook)() = nullptr;
}

void FbClient::setAttachedHook(void (*hook)()) { g_attachedHook = hook; }

void FbClient::attached() {
    if (g_attachedHook) g_attachedHook();
    // The engine shuts itself down from its exit handlers (a program ended by
    // exit(), e.g. when its display goes away) through the same shared-file
    // open that spins on a stale EINTR; a handler registered after the
    // plugins were loaded runs before theirs and clears it.
    static std::once_flag once;
    // The handler is registered at the first attach only, when the plugins are already loaded, so
    // it runs before their exit handlers.
    std::call_once(once, [] { std::atexit([] { errno = 0; }); });
}

void FbClient::shutdownEngines(unsigned timeoutMs) {
    QStringList loaded;
    {
        QMutexLocker lock(&g_mutex);
        // Copied under the lock, so fb_shutdown runs without g_mutex held.
        loaded = g_loaded;
    }
    using Shutdown = int (*)(unsigned int, const int);
    for (const QString &name : loaded) {
        // RTLD_NOLOAD returns a handle only for a library still mapped and never loads one;
        // dlclose drops just that extra reference.
        void *h = ::dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_NOLOAD);
        if (!h) continue;
        if (auto shutdown = reinterpret_cast<Shutdown>(::dlsym(h, "fb_shutdown"))) {
            // Cleared for the same stale-EINTR reason as the exit handler above.
            errno = 0;
            shutdown(timeoutMs, fb_shutrsn_app_stopped);
        }
        ::dlclose(h);
    }
}

QString FbClient::privateLockFolder(const QString &wanted) {
    // The engine's lock files of this user's databases live here: a folder
    // someone else made, or a link, could let others read or break them.
    const QByteArray path = QFile::encodeName(wanted);
    auto isPrivate = [&path] {
        struct stat st {};
        // lstat does not follow a link, so a link named wanted fails the test; the folder must be
        // this user's with mode exactly 0700.
        return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
               (st.st_mode & 07777) == 0700;
    };
    ::mkdir(path.constData(), 0700);
    if (isPrivate()) return wanted;
    QByteArray fresh = path + "-XXXXXX";
    // mkdtemp replaces the six X's with a unique suffix, so a rejected "/tmp/firebird-1000" leads
    // to a new folder beside it such as "/tmp/firebird-1000-" plus six characters.
    if (!::mkdtemp(fresh.data()))
        throw EFbLayerError(QStringLiteral("Cannot create a private lock folder beside \"%1\"").arg(wanted));
    return QFile::decodeName(fresh);
}

std::shared_ptr<FbClient> FbClient::load(const QString &fileName) {
    // Runs before dlopen so the lock folder, and FIREBIRD_LOCK when set here, are in place before
    // the engine starts.
    prepareLockFolder();
    QMutexLocker lock(&g_mutex);
    if (auto existing = g_clients.value(fileName).lock())
        return existing;
    // RTLD_LOCAL keeps this library's symbols out of the global namespace, so two client libraries
    // can be loaded side by side.
    void *h = ::dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        throw EFbLayerError(QStringLiteral("Cannot load the database client library \"%1\": %2")
                                .arg(fileName, QString::fromLocal8Bit(::dlerror())));
    std::shared_ptr<FbClient> c(new FbClient);
    c->m_handle = h;
    c->m_fileName = fileName;
    auto resolve = [&](auto &slot, const char *name) {
        void *p = ::dlsym(h, name);
        // Every listed entry point is required: a library missing any one of them is refused with
        // EFbLayerError.
        if (!p)
            throw EFbLayerError(QStringLiteral("The database client library \"%1\" lacks %2")
                                    .arg(fileName, QLatin1String(name)));
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(p);
    };
#define VR_FB_RESOLVE(name) resolve(c->m_api.name, #name);
    VR_FB_RESOLVE(isc_attach_database)
    VR_FB_RESOLVE(isc_create_database)
    VR_FB_RESOLVE(isc_detach_database)
    VR_FB_RESOLVE(isc_drop_database)
    VR_FB_RESOLVE(isc_database_info)
    VR_FB_RESOLVE(isc_start_multiple)
    VR_FB_RESOLVE(isc_commit_transaction)
    VR_FB_RESOLVE(isc_commit_retaining)
    VR_FB_RESOLVE(isc_rollback_transaction)
    VR_FB_RESOLVE(isc_rollback_retaining)
    VR_FB_RESOLVE(isc_dsql_allocate_statement)
    VR_FB_RESOLVE(isc_dsql_prepare)
    VR_FB_RESOLVE(isc_dsql_describe)
    VR_FB_RESOLVE(isc_dsql_describe_bind)
    VR_FB_RESOLVE(isc_dsql_execute2)
    VR_FB_RESOLVE(isc_dsql_fetch)
    VR_FB_RESOLVE(isc_dsql_free_statement)
    VR_FB_RESOLVE(isc_dsql_sql_info)
    VR_FB_RESOLVE(isc_dsql_execute_immediate)
    VR_FB_RESOLVE(isc_open_blob2)
    VR_FB_RESOLVE(isc_create_blob2)
    VR_FB_RESOLVE(isc_get_segment)
    VR_FB_RESOLVE(isc_put_segment)
    VR_FB_RESOLVE(isc_close_blob)
    VR_FB_RESOLVE(isc_cancel_blob)
    VR_FB_RESOLVE(isc_blob_info)
    VR_FB_RESOLVE(fb_interpret)
    VR_FB_RESOLVE(isc_sqlcode)
    VR_FB_RESOLVE(isc_service_attach)
    VR_FB_RESOLVE(isc_service_detach)
    VR_FB_RESOLVE(isc_service_start)
    VR_FB_RESOLVE(isc_service_query)
    VR_FB_RESOLVE(isc_vax_integer)
#undef VR_FB_RESOLVE
    g_clients.insert(fileName, c);
    if (!g_loaded.contains(fileName)) g_loaded << fileName;
    return c;
}

FbClient::~FbClient() {
    // The engine keeps threads and caches of its own: unloading it while the
    // process runs on is not safe, so the library stays mapped.
}

QString FbClient::interpret(const ISC_STATUS *status) const {
    QStringList lines;
    const ISC_STATUS *p = status;
    char buf[1024];
    // fb_interpret advances p one message at a time, each of up to 1024 bytes, until it returns 0.
    while (m_api.fb_interpret(buf, sizeof buf, &p) > 0)
        lines << QString::fromUtf8(buf);
    return lines.join(u'\n');
}

void FbClient::check(const ISC_STATUS *status) const {
    // status[0] == 1 marks a status vector; an error code above zero in status[1] means failure,
    // and zero returns quietly.
    if (status[0] == 1 && status[1] > 0)
        raise(status);
}

void FbClient::raise(const ISC_STATUS *status) const {
    QVector<qint64> codes;
    QVector<int> osErrors;
    // Walk the clusters and keep every gds code (the first is the main one)
    // and the system's error numbers.
    for (const ISC_STATUS *p = status; *p != isc_arg_end;) {
        const ISC_STATUS kind = *p++;
        // Entries are kind/value pairs read up to isc_arg_end; kinds other than the three below
        // carry one value and need no extra step.
        const ISC_STATUS value = *p++;
        if (kind == isc_arg_gds)
            codes << static_cast<qint64>(value);
        else if (kind == isc_arg_unix)
            osErrors << static_cast<int>(value);
        else if (kind == isc_arg_cstring)
            ++p;      // length, then pointer
    }
    const int sqlCode = static_cast<int>(m_api.isc_sqlcode(status));
    throw EFbError(interpret(status), sqlCode, codes, osErrors);
}

void FbParamBlock::addString(char tag, const QByteArray &value) {
    // A one-byte length caps the value at 255 bytes; a 300-byte value is cut to its first 255.
    const int n = qMin<int>(value.size(), 255);
    m_data.append(tag);
    m_data.append(static_cast<char>(n));
    m_data.append(value.constData(), n);
}

void FbParamBlock::addInt(char tag, quint32 value) {
    m_data.append(tag);
    m_data.append(char(4));
    // Four bytes, least significant first: 0x01020304 is written as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        m_data.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

void FbParamBlock::addSpbString(char tag, const QByteArray &value) {
    const int n = qMin<int>(value.size(), 65535);
    m_data.append(tag);
    // A two-byte length, low byte first: 300 bytes give 0x2C then 0x01; values are capped at 65535
    // bytes.
    m_data.append(static_cast<char>(n & 0xFF));
    m_data.append(static_cast<char>((n >> 8) & 0xFF));
    m_data.append(value.constData(), n);
}

void FbParamBlock::addSpbInt(char tag, quint32 value) {
    // No length byte here: the tag is followed directly by the four bytes, least significant
    // first.
    m_data.append(tag);
    for (int i = 0; i < 4; ++i)
        m_data.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}
