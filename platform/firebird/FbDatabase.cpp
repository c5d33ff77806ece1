/*
 * Wraps one Firebird database attachment made through a client library that is loaded on demand by
 * name. It builds a database parameter block, then attaches, creates, detaches or drops through
 * that library's API, and uses the same handle to run immediate SQL and to read and parse info
 * items. The object keeps lists of transactions and statements. Before any detach or drop, close
 * and drop abandon those transactions and release the statement handles, and the destructor also
 * clears their back-pointers to this object.
 */
#include "FbDatabase.h"

#include "FbStatement.h"
#include "FbTransaction.h"

FbDatabase::~FbDatabase() {
    // Detach first, while the transactions and statements still point here, then unlink them; each
    // loop walks a copy so it stays valid if a callee removes itself from the list.
    close();
    for (FbTransaction *t : QList<FbTransaction *>(m_transactions))
        t->setDefaultDatabase(nullptr);
    for (FbStatement *s : QList<FbStatement *>(m_statements))
        s->setDatabase(nullptr);
}

// Reloads the library when none is loaded or when the configured library name no longer matches
// the loaded file.
void FbDatabase::ensureClient() {
    if (!m_client || m_client->fileName() != m_libraryName)
        m_client = FbClient::load(m_libraryName);
}

// This only checks that a client library is loaded, not that the handle is attached.
FbClient &FbDatabase::client() const {
    if (!m_client)
        throw EFbLayerError(QStringLiteral("Database is not connected"));
    return *m_client;
}

// Optional strings go in only when set. The create-only fields add the page size, SQL dialect 3
// and the default character set.
QByteArray FbDatabase::buildDpb(bool forCreate, int pageSize, const QString &defaultCharset) const {
    FbParamBlock dpb(isc_dpb_version1);
    if (!m_user.isEmpty()) dpb.addString(isc_dpb_user_name, m_user.toUtf8());
    if (!m_password.isEmpty()) dpb.addString(isc_dpb_password, m_password.toUtf8());
    if (!m_role.isEmpty()) dpb.addString(isc_dpb_sql_role_name, m_role.toUtf8());
    if (!m_charset.isEmpty()) dpb.addString(isc_dpb_lc_ctype, m_charset.toUtf8());
    // Names and passwords above are UTF-8.
    dpb.addTag(isc_dpb_utf8_filename);
    dpb.addTag(0);
    if (forCreate) {
        dpb.addInt(isc_dpb_page_size, static_cast<quint32>(pageSize));
        dpb.addInt(isc_dpb_sql_dialect, 3);
        dpb.addString(isc_dpb_set_db_charset, defaultCharset.toUtf8());
    }
    return dpb.data();
}

void FbDatabase::open() {
    if (isConnected())
        return;
    if (m_databaseName.isEmpty())
        throw EFbLayerError(QStringLiteral("Database name is empty"));
    ensureClient();
    ISC_STATUS_ARRAY st;
    const QByteArray name = m_databaseName.toUtf8();
    // The attach block has no create fields, so page size and default charset do not apply here.
    const QByteArray dpb = buildDpb(false, 0, QString());
    // A nonzero status means failure; the handle is reset to zero before raising so the object is
    // not left half-attached.
    if (m_client->api().isc_attach_database(st, static_cast<short>(name.size()), name.constData(), &m_handle,
                                            static_cast<short>(dpb.size()), dpb.constData())) {
        m_handle = 0;
        m_client->raise(st);
    }
    FbClient::attached();
}

void FbDatabase::createDatabase(int pageSize, const QString &defaultCharset) {
    if (isConnected())
        throw EFbLayerError(QStringLiteral("Database is already connected"));
    ensureClient();
    ISC_STATUS_ARRAY st;
    const QByteArray name = m_databaseName.toUtf8();
    const QByteArray dpb = buildDpb(true, pageSize, defaultCharset);
    if (m_client->api().isc_create_database(st, static_cast<short>(name.size()), name.constData(), &m_handle,
                                            static_cast<short>(dpb.size()), dpb.constData(), 0)) {
        m_handle = 0;
        m_client->raise(st);
    }
    FbClient::attached();
}

// Transactions and statements depend on this attachment, so they are dropped before detaching. The
// detach status is ignored and the handle is cleared regardless.
void FbDatabase::close() {
    if (!isConnected())
        return;
    for (FbTransaction *t : QList<FbTransaction *>(m_transactions))
        t->abandon();
    for (FbStatement *s : QList<FbStatement *>(m_statements))
        s->releaseHandle();
    ISC_STATUS_ARRAY st;
    m_client->api().isc_detach_database(st, &m_handle);
    m_handle = 0;
}

// Same teardown order as close, but a failed drop is raised. The handle is zeroed only after raise
// returns.
void FbDatabase::dropDatabase() {
    if (!isConnected())
        throw EFbLayerError(QStringLiteral("Database is not connected"));
    for (FbTransaction *t : QList<FbTransaction *>(m_transactions))
        t->abandon();
    for (FbStatement *s : QList<FbStatement *>(m_statements))
        s->releaseHandle();
    ISC_STATUS_ARRAY st;
    if (m_client->api().isc_drop_database(st, &m_handle))
        m_client->raise(st);
    m_handle = 0;
}

void FbDatabase::executeImmediate(const QString &sql, FbTransaction *transaction) {
    // Uses the caller's transaction, then the default one, then a temporary one that the
    // unique_ptr frees on return.
    FbTransaction *t = transaction ? transaction : m_defaultTransaction;
    std::unique_ptr<FbTransaction> own;
    if (!t) {
        own = std::make_unique<FbTransaction>(this);
        t = own.get();
    }
    // Commit or roll back only if this call started the transaction, so a transaction the caller
    // already opened stays open.
    const bool started = t->startIfNeeded();
    try {
        ISC_STATUS_ARRAY st;
        const QByteArray text = sql.toUtf8();
        if (api().isc_dsql_execute_immediate(st, &m_handle, t->handle(), static_cast<unsigned short>(text.size()),
                                             text.constData(), 3, nullptr))
            client().raise(st);
        if (started) t->commit();
    } catch (...) {
        if (started) t->rollbackQuietly();
        throw;
    }
}

QByteArray FbDatabase::info(char item) {
    if (!isConnected())
        throw EFbLayerError(QStringLiteral("Database is not connected"));
    // The whole 32000-byte reply buffer is returned, including the unused zero padding after the
    // answer.
    QByteArray buf(32000, '\0');
    ISC_STATUS_ARRAY st;
    if (api().isc_database_info(st, &m_handle, 1, &item, static_cast<short>(buf.size()), buf.data()))
        client().raise(st);
    return buf;
}

QStringList FbDatabase::attachedUsers() {
    const QByteArray b = info(isc_info_user_names);
    QStringList users;
    int p = 0;
    // Each entry is the tag, a 2-byte length, a name-length byte, then the name. A 5-byte name
    // gives len 6, so the next entry starts at p+9. Parsing stops at the first byte that is not
    // the tag.
    while (p < b.size() && static_cast<unsigned char>(b[p]) == isc_info_user_names) {
        const int len = static_cast<int>(api().isc_vax_integer(b.constData() + p + 1, 2));
        const int nameLen = static_cast<unsigned char>(b[p + 3]);
        users << QString::fromUtf8(b.constData() + p + 4, nameLen);
        p += 3 + len;
    }
    return users;
}

namespace {
// isc_info_db_id: count, then counted strings (file name, site name).
QStringList dbIdStrings(const QByteArray &b, const FbApi &api) {
    QStringList out;
    if (b.isEmpty() || static_cast<unsigned char>(b[0]) != isc_info_db_id)
        return out;
    const int len = static_cast<int>(api.isc_vax_integer(b.constData() + 1, 2));
    const char *p = b.constData() + 3;
    const char *end = p + len;
    const int count = static_cast<unsigned char>(*p++);
    for (int i = 0; i < count && p < end; ++i) {
        const int n = static_cast<unsigned char>(*p++);
        out << QString::fromUtf8(p, n);
        p += n;
    }
    return out;
}
} // namespace

// value(0) yields an empty string when the reply had no strings.
QString FbDatabase::serverFileName() { return dbIdStrings(info(isc_info_db_id), api()).value(0); }

// Second counted string; empty if the reply held fewer than two.
QString FbDatabase::siteName() { return dbIdStrings(info(isc_info_db_id), api()).value(1); }
