#pragma once
#include "FbClient.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <functional>

class FbDatabase;

// A transaction with an explicit parameter list in the usual words:
// "read" or "write", "wait" or "nowait", "read_committed" with "rec_version"
// or "no_rec_version", "concurrency", "consistency" (an "isc_tpb_" prefix is
// allowed), "lock_timeout=<seconds>", and "protected_read=<table>" (the
// table is reserved: other transactions read it but cannot change it while
// this one runs). The default is write, nowait, read_committed, rec_version.
class FbTransaction {
public:
    explicit FbTransaction(FbDatabase *database = nullptr, const QStringList &params = {});
    ~FbTransaction();   // rolls back when still active, never raises
    FbTransaction(const FbTransaction &) = delete;
    FbTransaction &operator=(const FbTransaction &) = delete;

    void setDefaultDatabase(FbDatabase *database);
    FbDatabase *defaultDatabase() const { return m_database; }
    void setParams(const QStringList &params);
    const QStringList &params() const { return m_params; }

    void start();
    void commit();
    void rollback();
    void commitRetaining();
    void rollbackRetaining();
    bool isActive() const { return m_handle != 0; }
    // Starts the transaction when it is not active; returns whether it did.
    bool startIfNeeded();

    // Runs work in the transaction (started when not active) and commits.
    // When the work or the commit fails, rolls back quietly and rethrows that
    // first error: a failing rollback never hides it.
    void commitOrRollback(const std::function<void()> &work);
    // Rolls back when active, swallowing any error; for error paths.
    void rollbackQuietly() noexcept;

    isc_tr_handle *handle() { return &m_handle; }

    // Called before the transaction ends (commit or rollback, not the
    // retaining forms): open cursors on it must be finished or closed.
    using EndListener = std::function<void()>;
    int addEndListener(EndListener listener);
    void removeEndListener(int id);

    // Used by the database when the connection closes.
    void abandon();

private:
    void notifyEnd();
    QByteArray buildTpb() const;
    void requireActive() const;

    FbDatabase *m_database = nullptr;
    QStringList m_params;
    isc_tr_handle m_handle = 0;
    QList<QPair<int, EndListener>> m_listeners;
    int m_nextListener = 1;
};
