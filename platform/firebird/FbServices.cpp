/*
 * Drives the Firebird service manager. attach builds a service parameter block with the
 * credentials and connects to "host:service_mgr", or to plain "service_mgr" for the embedded
 * engine, loading the client library when needed. Each start... method builds an action block and
 * hands it to start, which attaches on demand and marks the service running. readLine then polls
 * the service for output lines until it reports the end, and readAll wraps that loop and raises on
 * error lines. detach ends the attachment and clears the running flag; the destructor calls it.
 */
#include "FbServices.h"

FbServices::~FbServices() { detach(); }

// Examples: "srv/3050:/data/a.fdb" gives server "srv/3050" and path "/data/a.fdb"; "C:\data\a.fdb"
// and "/data/a.fdb" stay local, with an empty server.
void FbServices::splitDatabaseName(const QString &name, QString &server, QString &path) {
    server.clear();
    path = name;
    const qsizetype colon = name.indexOf(u':');
    // No colon at all, or one at the very start, leaves the whole name as a local path.
    if (colon <= 0) return;
    if (colon == 1) return;                    // a drive letter
    if (name.startsWith(u'/')) return;         // an absolute local path
    server = name.left(colon);
    path = name.mid(colon + 1);
}

void FbServices::attach() {
    if (isAttached()) return;
    // The library is loaded again only when none is held or a different file name has been set
    // since the last load.
    if (!m_client || m_client->fileName() != m_libraryName) m_client = FbClient::load(m_libraryName);
    FbParamBlock spb;
    spb.addTag(isc_spb_version);
    spb.addTag(isc_spb_current_version);
    if (!m_user.isEmpty()) spb.addString(isc_spb_user_name, m_user.toUtf8());
    if (!m_password.isEmpty()) spb.addString(isc_spb_password, m_password.toUtf8());
    // Without a server the name is just "service_mgr", which the embedded engine serves in this
    // process.
    const QByteArray service = (m_server.isEmpty() ? QString() : m_server + u':').toUtf8() + "service_mgr";
    ISC_STATUS_ARRAY st;
    if (m_client->api().isc_service_attach(st, static_cast<unsigned short>(service.size()), service.constData(), &m_handle,
                                           static_cast<unsigned short>(spb.data().size()), spb.data().constData())) {
        // Cleared before raising, so isAttached stays false after a failed attach.
        m_handle = 0;
        m_client->raise(st);
    }
}

void FbServices::detach() {
    if (!isAttached()) return;
    ISC_STATUS_ARRAY st;
    // The status is ignored, so detaching never raises; the handle is cleared either way.
    m_client->api().isc_service_detach(st, &m_handle);
    m_handle = 0;
    m_running = false;
}

void FbServices::ensureAttached() {
    if (!isAttached()) attach();
}

void FbServices::start(const QByteArray &spb) {
    ensureAttached();
    ISC_STATUS_ARRAY st;
    if (m_client->api().isc_service_start(st, &m_handle, nullptr, static_cast<unsigned short>(spb.size()), spb.constData()))
        m_client->raise(st);
    // Set only after a successful start, so readLine after a failed start returns false at once.
    m_running = true;
}

void FbServices::startBackup(const QString &databasePath, const QString &backupFile, bool verbose, quint32 options) {
    FbParamBlock spb;
    spb.addTag(isc_action_svc_backup);
    spb.addSpbString(isc_spb_dbname, databasePath.toUtf8());
    spb.addSpbString(isc_spb_bkp_file, backupFile.toUtf8());
    if (verbose) spb.addTag(isc_spb_verbose);
    if (options) spb.addSpbInt(isc_spb_options, options);
    start(spb.data());
}

void FbServices::startRestore(const QString &backupFile, const QString &databasePath, bool replace, bool verbose, int pageSize) {
    FbParamBlock spb;
    spb.addTag(isc_action_svc_restore);
    spb.addSpbString(isc_spb_bkp_file, backupFile.toUtf8());
    spb.addSpbString(isc_spb_dbname, databasePath.toUtf8());
    if (verbose) spb.addTag(isc_spb_verbose);
    if (pageSize > 0) spb.addSpbInt(isc_spb_res_page_size, static_cast<quint32>(pageSize));
    // Replace overwrites an existing database file; otherwise the restore creates a new one.
    spb.addSpbInt(isc_spb_options, replace ? isc_spb_res_replace : isc_spb_res_create);
    start(spb.data());
}

void FbServices::setForcedWrites(const QString &databasePath, bool forced) {
    FbParamBlock spb;
    spb.addTag(isc_action_svc_properties);
    spb.addSpbString(isc_spb_dbname, databasePath.toUtf8());
    spb.addTag(isc_spb_prp_write_mode);
    spb.addTag(forced ? isc_spb_prp_wm_sync : isc_spb_prp_wm_async);
    start(spb.data());
    // Reads all of the output, so the call returns only after the service has finished the change.
    readAll();
}

void FbServices::startRepair(const QString &databasePath, quint32 options) {
    FbParamBlock spb;
    spb.addTag(isc_action_svc_repair);
    spb.addSpbString(isc_spb_dbname, databasePath.toUtf8());
    spb.addSpbInt(isc_spb_options, options);
    start(spb.data());
}

bool FbServices::readLine(QString &line) {
    line.clear();
    // When no service has been started there is no output to read.
    if (!m_running) return false;
    const char request[] = {isc_info_svc_line};
    char buf[4096];
    for (;;) {
        ISC_STATUS_ARRAY st;
        // A failed query ends the running state before the error is raised, so later reads return
        // false.
        if (m_client->api().isc_service_query(st, &m_handle, nullptr, 0, nullptr, sizeof request, request, sizeof buf, buf)) {
            m_running = false;
            m_client->raise(st);
        }
        const char *p = buf;
        // The reply starts with the item tag, followed by a two-byte length and then the text; any
        // other first byte means the output is over.
        if (*p != isc_info_svc_line) {
            m_running = false;
            return false;
        }
        ++p;
        const int len = static_cast<int>(m_client->api().isc_vax_integer(p, 2));
        p += 2;
        // A non-empty line is returned at once, even while the service is still running.
        if (len > 0) {
            line = QString::fromUtf8(p, len);
            return true;
        }
        // An empty line with nothing more to come ends the output; the
        // service's own failure shows in the next status.
        if (p[len] == isc_info_data_not_ready) continue;
        m_running = false;
        ISC_STATUS_ARRAY st2;
        // Only the status of this last query matters; its reply is not read.
        const char none[] = {isc_info_svc_line};
        if (m_client->api().isc_service_query(st2, &m_handle, nullptr, 0, nullptr, sizeof none, none, sizeof buf, buf))
            m_client->raise(st2);
        return false;
    }
}

void FbServices::readAll(const std::function<void(const QString &)> &onLine) {
    QString line;
    while (readLine(line)) {
        if (onLine) onLine(line);
        // The error line has already gone to onLine, so the caller's log shows it before the
        // exception.
        if (isErrorLine(line)) {
            // Detached first, so the failed service leaves no attachment behind when the exception
            // propagates.
            detach();
            throw Exception(line.trimmed());
        }
    }
}

bool FbServices::isRestoreFinishedLine(const QString &line) {
    return line.contains(QLatin1String("finishing, closing, and going home"));
}

bool FbServices::isErrorLine(const QString &line) {
    const QString s = line.trimmed();
    // Matches "ERROR:..." at the start, "gbak: ERROR:..." through the " ERROR:" form, and the
    // ":ERROR:" form that has no space.
    return s.startsWith(QLatin1String("ERROR:")) || s.contains(QLatin1String(" ERROR:")) || s.contains(QLatin1String(":ERROR:"));
}
