#pragma once
#include "Exceptions.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <cerrno>
#include <ibase.h>
#include <memory>

// The Firebird client library, loaded at run time by file name. ibase.h gives
// the types and constants only; nothing links libfbclient at build time.

// A failure reported by the database: the message text of the status vector,
// its SQL code and its Firebird (gds) error codes, the first one as fbCode().
class EFbError : public Exception {
public:
    EFbError(QString message, int sqlCode, QVector<qint64> codes, QVector<int> osErrors = {})
        : Exception(std::move(message)), m_sqlCode(sqlCode), m_codes(std::move(codes)), m_osErrors(std::move(osErrors)) {}
    int sqlCode() const { return m_sqlCode; }
    qint64 fbCode() const { return m_codes.isEmpty() ? 0 : m_codes.first(); }
    const QVector<qint64> &codes() const { return m_codes; }
    bool hasCode(qint64 code) const { return m_codes.contains(code); }
    // The system's error numbers (errno) the engine reported with the failure.
    const QVector<int> &osErrors() const { return m_osErrors; }

private:
    int m_sqlCode;
    QVector<qint64> m_codes;
    QVector<int> m_osErrors;
};

// Failures of the layer itself (bad use, library not found).
VR_DECLARE_EXCEPTION(EFbLayerError, Exception);

// The entry points the layer uses.
struct FbApi {
#define VR_FB_FN(name) decltype(&::name) name = nullptr;
    VR_FB_FN(isc_attach_database)
    VR_FB_FN(isc_create_database)
    VR_FB_FN(isc_detach_database)
    VR_FB_FN(isc_drop_database)
    VR_FB_FN(isc_database_info)
    VR_FB_FN(isc_start_multiple)
    VR_FB_FN(isc_commit_transaction)
    VR_FB_FN(isc_commit_retaining)
    VR_FB_FN(isc_rollback_transaction)
    VR_FB_FN(isc_rollback_retaining)
    VR_FB_FN(isc_dsql_allocate_statement)
    VR_FB_FN(isc_dsql_prepare)
    VR_FB_FN(isc_dsql_describe)
    VR_FB_FN(isc_dsql_describe_bind)
    VR_FB_FN(isc_dsql_execute2)
    VR_FB_FN(isc_dsql_fetch)
    VR_FB_FN(isc_dsql_free_statement)
    VR_FB_FN(isc_dsql_sql_info)
    VR_FB_FN(isc_dsql_execute_immediate)
    VR_FB_FN(isc_open_blob2)
    VR_FB_FN(isc_create_blob2)
    VR_FB_FN(isc_get_segment)
    VR_FB_FN(isc_put_segment)
    VR_FB_FN(isc_close_blob)
    VR_FB_FN(isc_cancel_blob)
    VR_FB_FN(isc_blob_info)
    VR_FB_FN(fb_interpret)
    VR_FB_FN(isc_sqlcode)
    VR_FB_FN(isc_service_attach)
    VR_FB_FN(isc_service_detach)
    VR_FB_FN(isc_service_start)
    VR_FB_FN(isc_service_query)
    VR_FB_FN(isc_vax_integer)
#undef VR_FB_FN
};

class FbClient {
public:
    // The library loaded from fileName (searched as dlopen searches), shared
    // by every caller that asks for the same name. Raises EFbLayerError when
    // it cannot be loaded or lacks an entry point.
    static std::shared_ptr<FbClient> load(const QString &fileName = defaultLibrary());
    static QString defaultLibrary() { return QStringLiteral("libfbclient.so.2"); }

    // The lock folder of the embedded engine: when the default one is not
    // writable for this user, a per-user folder is set as FIREBIRD_LOCK before
    // the first library is loaded. Returns the folder in use.
    static QString prepareLockFolder();
    // Called once a database is attached or created, so after the engine's
    // plugins are loaded: see FbClient.cpp.
    static void attached();
    // Shuts the engine of every library loaded down while the process is
    // whole. Left to the library's exit handlers, the shutdown of an engine
    // that still finishes a failed restore runs after its character-set
    // plugin was finalised, and crashes there. Waits up to timeoutMs.
    static void shutdownEngines(unsigned timeoutMs = 60000);
    // Run after every attachment: the engine puts its own signal handlers in
    // place when it first attaches, and the program takes its own back.
    static void setAttachedHook(void (*hook)());
    // wanted when it is a real folder of this user with mode 0700 (made so when
    // missing), else a fresh private folder beside it.
    static QString privateLockFolder(const QString &wanted);

    ~FbClient();
    // Every call clears errno first: the engine's shared-file opening retries
    // fstat while errno reads EINTR without looking at the result, so an EINTR
    // left by an earlier interrupted call of ours spins it for ever, holding the
    // engine's lock for every other process on the database.
    const FbApi &api() const {
        errno = 0;
        return m_api;
    }
    const QString &fileName() const { return m_fileName; }

    // Raises EFbError when the status vector reports an error.
    void check(const ISC_STATUS *status) const;
    [[noreturn]] void raise(const ISC_STATUS *status) const;
    QString interpret(const ISC_STATUS *status) const;

private:
    FbClient() = default;
    void *m_handle = nullptr;
    QString m_fileName;
    FbApi m_api;
};
using FbClientPtr = std::shared_ptr<FbClient>;

// Parameter blocks (database, service, transaction): tag, length, bytes.
class FbParamBlock {
public:
    explicit FbParamBlock(char version) { m_data.append(version); }
    FbParamBlock() = default;
    void addTag(char tag) { m_data.append(tag); }
    void addString(char tag, const QByteArray &value);
    void addInt(char tag, quint32 value);            // 4-byte little-endian
    // Service blocks: two-byte lengths and plain 4-byte integers.
    void addSpbString(char tag, const QByteArray &value);
    void addSpbInt(char tag, quint32 value);
    const QByteArray &data() const { return m_data; }

private:
    QByteArray m_data;
};
