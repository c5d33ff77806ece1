#pragma once
#include "Exceptions.h"
#include "UqdProgress.h"
#include "UqdXmlDom.h"

#include <QDateTime>
#include <QString>
#include <functional>

class FbDatabase;
class FbTransaction;

// Where a service job finds the database and the backup.
enum class TprgServiceProtocol { Local, TCP };

class TprgServiceData {
public:
    QString BackupFile;
    QString DatabasePath;   // the path as the server sees it
    QString UserName;
    QString Password;
    QString ServerName;     // empty for a local database
    TprgServiceProtocol Protocol = TprgServiceProtocol::Local;
    QString ClientLibrary;
};

// "C:..." (a drive) and names without a server part ("/...", no ':') are
// local; otherwise the server is the text before the first ':'.
void SplitServiceDatabaseName(const QString &name, QString &server, QString &path, TprgServiceProtocol &protocol);

// The client library the services load (the one chosen at start).
void SetServiceClientLibrary(const QString &library);
QString ServiceClientLibrary();

// What the jobs ask of the user interface; installed by the GUI.
struct TprgBackupHooks {
    // Save dialog: title, proposed name, default extension, filter; empty when cancelled.
    std::function<QString(const QString &title, const QString &proposed, const QString &extension, const QString &filter)>
        saveFileName;
    // "Ввод пароля": user and new password for the services; false when cancelled.
    std::function<bool(QString &user, QString &password)> askUserPassword;
    // A warning with Yes and No.
    std::function<bool(const QString &text)> confirmWarning;
};
TprgBackupHooks &BackupHooks();

// Backup and restore through the server's services. Without a sink they run
// in the progress dialog.
void StartBackup(const QString &backupFile, const QString &databaseName, const QString &user, TqdProgress *progress,
                 const QString &password);
void StartRestore(const QString &backupFile, const QString &databaseName, const QString &user, TqdProgress *progress,
                  const QString &password);
void BackupJob(TqdProgress *progress, TprgServiceData *data);
void RestoreJob(TqdProgress *progress, TprgServiceData *data);
// The save dialog and a backup to the chosen file.
void ChooseBackupFile(const QString &databaseName, const QString &user, const QString &password);
// A restore keeps the database it replaced under this name (one copy) until
// the next successful login.
QString BeforeRestoreFileName(const QString &databasePath);
// After a login: the copy kept by a restore of a local database goes.
void RemoveBeforeRestoreCopy(const QString &databaseName);
// The name a local backup is written under until it is complete.
QString PartialBackupFileName(const QString &backupFile);
// "yymmddhhnn" + "vr.gbk".
QString ProposedBackupFileName(const QDateTime &now);

// The verbose output of a running service into the sink; raises the first
// line that reports an error (FbServices::isErrorLine: the engine's own
// "ERROR:" at the line start as well as the tool's " ERROR:").
void ServiceOutputLoop(const std::function<bool(QString &line)> &readLine, TqdProgress *progress);

// The upgrade's backup: the server's file name of the database without its
// extension, "-" and the time, ".gbk"; the copy the same with ".gdb".
QString UpgradeBackupFileName(const QString &serverFileName, const QDateTime &now);
QString PreUpgradeCopyFileName(const QString &backupFile);

// The scheme upgrade at start, on the main connection.
// For an administrator with scheme.new.xml waiting: asks, and applies it on Yes.
// A waiting scheme the database already holds is only removed; an upgrade
// a server database was left part way in goes on without a question.
bool UpgradeAtStart(FbDatabase &database, bool isAdmin);
void ApplyNewScheme(FbDatabase &database, const QString &schemeFile);
// What a successful upgrade records before it reports its end: the new
// scheme's text in tDatabase, and the waiting file removed. The journal
// beside that file keeps the safety copy's names and, on a server, the stage
// reached, so that a start after an interruption goes on with the same copy.
struct TprgUpgradeRecord {
    QString schemeText;
    QString schemeFile;
};
// Backup, safety copy, structure upgrade. copyName receives the copy's name
// as soon as it exists. A local database is upgraded in a copy of it that is
// checked and then put in its place, so that it changes at once or not at
// all; a server's database changes in place, stage by stage, with the
// journal of the stage reached.
void UpgradeJob(TqdProgress *progress, FbDatabase &database, TqdNode *oldScheme, TqdNode *newScheme,
                QString *copyName = nullptr, const TprgUpgradeRecord &record = {});
// The file a local database is upgraded in before it takes its place.
QString UpgradingFileName(const QString &databasePath);
// The database's start-up procedures, after every connection.
void RunInitProcedures(FbDatabase &database, FbTransaction &trnWait);
// Recounts the selectivity of every index. A database made from the templates
// gets its indexes while empty, and without fresh figures the server joins a
// poor index to a good one (an event period beside the contact key).
// False when the user may not (the old figures stay).
bool RefreshIndexStatistics(FbDatabase &database);
// Recounts them when the objects changed by a fifth (at least
// StatisticsChangeFloor changes) since the last count, which the database
// records; a database that records none yet is counted. True when it counted.
constexpr qint64 StatisticsChangeFloor = 1000;
bool RefreshIndexStatisticsWhenStale(FbDatabase &database);
