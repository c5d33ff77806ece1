/*
 * Wraps one transaction on one database: the parameter words become a transaction parameter block,
 * isc_start_multiple starts it, and commit, rollback or abandon ends it. Before any end, the
 * registered end listeners run newest first, while the handle is still live. The database is told
 * through attachTransaction and detachTransaction, and it cannot be changed while the transaction
 * is active. commitOrRollback runs a unit of work, starting first if needed and rolling back on
 * any exception.
 */
#include "FbTransaction.h"

#include "FbDatabase.h"

namespace {
// The block isc_start_multiple takes per database.
struct TransactionBlock {
    // A pointer to this block is passed to the client library, so the field order and types must
    // stay as they are.
    isc_db_handle *db_ptr;
    long tpb_len;
    const char *tpb_ptr;
};
// Used only when the constructor gets an empty list; setParams with an empty list gives a block
// holding only the version byte.
const QStringList kDefaultParams = {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                                    QStringLiteral("rec_version")};
}

FbTransaction::FbTransaction(FbDatabase *database, const QStringList &params)
    : m_params(params.isEmpty() ? kDefaultParams : params) {
    setDefaultDatabase(database);
}

// abandon ends the transaction without raising, so destruction does not throw over a server error.
FbTransaction::~FbTransaction() {
    abandon();
    if (m_database) m_database->detachTransaction(this);
}

// The early return keeps a second attach to the same database from happening; the old database is
// detached before the new one is attached.
void FbTransaction::setDefaultDatabase(FbDatabase *database) {
    if (database == m_database) return;
    if (isActive())
        throw EFbLayerError(QStringLiteral("Cannot change the database of an active transaction"));
    if (m_database) m_database->detachTransaction(this);
    m_database = database;
    if (m_database) m_database->attachTransaction(this);
}

void FbTransaction::setParams(const QStringList &params) { m_params = params; }

// With the defaults the block is five bytes: version3, write, nowait, read_committed, rec_version.
// Words are matched lower-cased and with any isc_tpb_ prefix dropped, so "ISC_TPB_WAIT" means
// wait.
QByteArray FbTransaction::buildTpb() const {
    static const QHash<QString, char> words = {
        {QStringLiteral("read"), isc_tpb_read},
        {QStringLiteral("write"), isc_tpb_write},
        {QStringLiteral("wait"), isc_tpb_wait},
        {QStringLiteral("nowait"), isc_tpb_nowait},
        {QStringLiteral("read_committed"), isc_tpb_read_committed},
        {QStringLiteral("rec_version"), isc_tpb_rec_version},
        {QStringLiteral("no_rec_version"), isc_tpb_no_rec_version},
        {QStringLiteral("concurrency"), isc_tpb_concurrency},
        {QStringLiteral("consistency"), isc_tpb_consistency},
        {QStringLiteral("autocommit"), isc_tpb_autocommit},
        {QStringLiteral("no_auto_undo"), isc_tpb_no_auto_undo},
    };
    QByteArray tpb;
    tpb.append(static_cast<char>(isc_tpb_version3));
    for (QString p : m_params) {
        p = p.trimmed();
        // Tested before lower-casing so the table name keeps its case, but the prefix itself must
        // be lower case; 15 is the prefix's length.
        if (p.startsWith(QLatin1String("protected_read="))) {
            // The table's name as the catalogue holds it, case kept.
            const QByteArray table = p.mid(15).toUtf8();
            // The length goes into one byte, hence the 255 limit.
            if (table.isEmpty() || table.size() > 255) throw EFbLayerError(QStringLiteral("Bad table to reserve \"%1\"").arg(p));
            tpb.append(static_cast<char>(isc_tpb_lock_read));
            tpb.append(static_cast<char>(table.size()));
            tpb.append(table);
            tpb.append(static_cast<char>(isc_tpb_protected));
            continue;
        }
        p = p.toLower();
        // Entries of only spaces are skipped.
        if (p.isEmpty()) continue;
        if (p.startsWith(QLatin1String("isc_tpb_"))) p = p.mid(8);
        if (p.startsWith(QLatin1String("lock_timeout="))) {
            // Stored as 4 bytes, low byte first: 10 gives 0A 00 00 00. Text that is not a number
            // gives 0.
            const int secs = p.mid(13).toInt();
            tpb.append(static_cast<char>(isc_tpb_lock_timeout));
            tpb.append(char(4));
            for (int i = 0; i < 4; ++i) tpb.append(static_cast<char>((secs >> (8 * i)) & 0xFF));
            continue;
        }
        const auto it = words.constFind(p);
        if (it == words.constEnd())
            throw EFbLayerError(QStringLiteral("Unknown transaction parameter \"%1\"").arg(p));
        tpb.append(*it);
    }
    return tpb;
}

void FbTransaction::start() {
    if (isActive())
        throw EFbLayerError(QStringLiteral("Transaction is already active"));
    if (!m_database || !m_database->isConnected())
        throw EFbLayerError(QStringLiteral("Database is not connected"));
    // A bad word throws here, before any server call; teb points into tpb, which lives until the
    // call returns.
    const QByteArray tpb = buildTpb();
    TransactionBlock teb;
    teb.db_ptr = m_database->handle();
    teb.tpb_len = tpb.size();
    teb.tpb_ptr = tpb.constData();
    ISC_STATUS_ARRAY st;
    // The handle is reset so that a failed start does not leave the transaction looking active.
    if (m_database->api().isc_start_multiple(st, &m_handle, 1, &teb)) {
        m_handle = 0;
        m_database->client().raise(st);
    }
}

// Returns true only when this call did the starting.
bool FbTransaction::startIfNeeded() {
    if (isActive()) return false;
    start();
    return true;
}

void FbTransaction::requireActive() const {
    if (!isActive())
        throw EFbLayerError(QStringLiteral("Transaction is not active"));
}

void FbTransaction::notifyEnd() {
    // Latest first: a data set listens after its own statement and must
    // fetch its rows before the statement closes the cursor.
    const auto listeners = m_listeners;
    for (auto it = listeners.crbegin(); it != listeners.crend(); ++it) it->second();
}

// Listeners run even if the commit then fails; if raise throws, m_handle is not reset and the
// transaction still counts as active.
void FbTransaction::commit() {
    requireActive();
    notifyEnd();
    ISC_STATUS_ARRAY st;
    if (m_database->api().isc_commit_transaction(st, &m_handle))
        m_database->client().raise(st);
    m_handle = 0;
}

void FbTransaction::rollback() {
    requireActive();
    notifyEnd();
    ISC_STATUS_ARRAY st;
    if (m_database->api().isc_rollback_transaction(st, &m_handle))
        m_database->client().raise(st);
    m_handle = 0;
}

// Also rolls back a transaction that was already active before the call.
void FbTransaction::commitOrRollback(const std::function<void()> &work) {
    startIfNeeded();
    try {
        work();
        // The work may have ended the transaction itself.
        if (isActive()) commit();
    } catch (...) {
        rollbackQuietly();
        throw;
    }
}

// When the rollback fails, abandon clears the handle without raising.
void FbTransaction::rollbackQuietly() noexcept {
    try {
        if (isActive()) rollback();
    } catch (...) {
        // The handle may still be live when the server refused: drop it.
        try { abandon(); } catch (...) {}
    }
}

// The handle is kept and no listeners run, so open cursors are not told of any end.
void FbTransaction::commitRetaining() {
    requireActive();
    ISC_STATUS_ARRAY st;
    if (m_database->api().isc_commit_retaining(st, &m_handle))
        m_database->client().raise(st);
}

void FbTransaction::rollbackRetaining() {
    requireActive();
    ISC_STATUS_ARRAY st;
    if (m_database->api().isc_rollback_retaining(st, &m_handle))
        m_database->client().raise(st);
}

// Ids only grow, so one is never reused within this object.
int FbTransaction::addEndListener(EndListener listener) {
    const int id = m_nextListener++;
    m_listeners.append({id, std::move(listener)});
    return id;
}

// An unknown id is ignored.
void FbTransaction::removeEndListener(int id) {
    for (int i = 0; i < m_listeners.size(); ++i)
        if (m_listeners[i].first == id) { m_listeners.removeAt(i); return; }
}

// The rollback is attempted only while connected and its status is ignored; the handle is cleared
// either way.
void FbTransaction::abandon() {
    if (!isActive()) return;
    try { notifyEnd(); } catch (...) {}
    ISC_STATUS_ARRAY st;
    if (m_database && m_database->isConnected())
        m_database->api().isc_rollback_transaction(st, &m_handle);
    m_handle = 0;
}
