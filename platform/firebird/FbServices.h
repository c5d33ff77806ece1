#pragma once
#include "FbClient.h"

#include <QString>
#include <QStringList>
#include <functional>

// The server's service manager: backup, restore and validation with their
// verbose output read line by line. Without a server name the embedded
// engine does the work in this process.
class FbServices {
public:
    FbServices() = default;
    ~FbServices();
    FbServices(const FbServices &) = delete;
    FbServices &operator=(const FbServices &) = delete;

    void setLibraryName(const QString &fileName) { m_libraryName = fileName; }
    // "host" or "host/port"; empty for the local (embedded) engine.
    void setServerName(const QString &server) { m_server = server; }
    const QString &serverName() const { return m_server; }
    void setUserName(const QString &user) { m_user = user; }
    void setPassword(const QString &password) { m_password = password; }

    // Splits a database name into server and path: "host:path" and
    // "host/port:path" name a server; a plain path (also "C:\..." and
    // "/...") is local.
    static void splitDatabaseName(const QString &name, QString &server, QString &path);

    void attach();
    void detach();     // never raises
    bool isAttached() const { return m_handle != 0; }

    void startBackup(const QString &databasePath, const QString &backupFile, bool verbose = true, quint32 options = 0);
    void startRestore(const QString &backupFile, const QString &databasePath, bool replace = true, bool verbose = true,
                      int pageSize = 0);
    // Sets the database's write mode (forced writes on or off) and waits for it.
    void setForcedWrites(const QString &databasePath, bool forced);
    // options: isc_spb_rpr_* flags, e.g. isc_spb_rpr_sweep_db or isc_spb_rpr_validate_db.
    void startRepair(const QString &databasePath, quint32 options);

    // The next output line of the running service; false when the output has
    // ended. A failure of the service is raised as EFbError, also when its
    // lines said nothing of it.
    bool readLine(QString &line);
    // Reads to the end, passing each line on. A line that reports an error
    // (isErrorLine) is passed on and then raised: the engine ends some failed
    // jobs, a truncated backup among them, with such a line and a good status.
    void readAll(const std::function<void(const QString &)> &onLine = {});

    // The engine writes "ERROR:..." at the start of the line; the command-line
    // tool's form is "gbak: ERROR:...".
    static bool isErrorLine(const QString &line);
    // The verbose restore's last step. A restore whose output lacks it did not
    // finish, though the service may report success: the embedded engine
    // stops a truncated backup at an "end of volume" prompt of its own.
    static bool isRestoreFinishedLine(const QString &line);

private:
    void start(const QByteArray &spb);
    void ensureAttached();

    QString m_libraryName = FbClient::defaultLibrary();
    QString m_server;
    QString m_user = QStringLiteral("SYSDBA");
    QString m_password;
    FbClientPtr m_client;
    isc_svc_handle m_handle = 0;
    bool m_running = false;
};
