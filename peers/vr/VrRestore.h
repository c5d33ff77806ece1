#pragma once
#include <exception>
#include "Exceptions.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

// The launcher's restore: the backup goes into a new file, is checked, and
// only then takes the database's place; whatever fails leaves the database
// as it was.
namespace VrRestore {

// A Russian sentence for the user, then the error in the program's common
// wording (for the engine's errors: what happened in Russian, then the
// engine's own text). Every engine error the launcher shows goes through here.
QString LauncherEngineMessage(const QString &sentence, const std::exception &error);

struct Account {
    QString user;       // empty: the engine's default
    QString password;
    QString library;    // empty: the default client library
};

// The processes other than this one that hold the local file open, as
// "name (pid)"; empty when none does (or the file is not there).
QStringList FileHolders(const QString &path);
// Waits up to timeoutMs for FileHolders to become empty; raises otherwise.
void WaitUntilFree(const QString &path, int timeoutMs);

// The file a local restore is written to before it takes the database's place.
QString RestoringFileName(const QString &databasePath);
// The name a restore on a server gives the new database: the old name with
// the time before its extension.
QString ServerRestoreFileName(const QString &serverPath, const QDateTime &now);

// What the restore's verbose output said of the backup.
struct BackupContents {
    QStringList tables;              // every table the backup holds
    QList<QPair<QString, qint64>> rows;   // table and the rows restored into it
    bool finished = false;           // the restore's last step was reported
    bool created = false;            // the engine made the new database
    void addLine(const QString &line);
};

// The question asked before a backup that carries no digests is taken.
QString UnverifiedQuestion(const QString &backupFile);

// Restores backupFile for the connection path (local, or "host:path"). A
// local database is replaced in place, the previous one kept beside it
// (BeforeRestoreFileName); a server database is restored under a new name.
// The restored rows are compared with the digests the backup carries
// (BackupDigest) before anything is replaced; a backup without them is taken
// only when askUnverified answers yes to UnverifiedQuestion.
// Returns the connection path to use from now on.
QString Restore(const QString &connectionPath, const QString &backupFile, const Account &account,
                const std::function<void(const QString &)> &log = {}, int waitMs = 10000,
                const std::function<bool(const QString &)> &askUnverified = {});

} // namespace VrRestore
