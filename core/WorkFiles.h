#pragma once
#include <QString>
#include <QStringList>

// Files a backup or a restore writes before they take their final name
// (the backup's ".part", the restore's "<database>.restoring"). A program
// killed meanwhile leaves them behind; the next start of the main program or
// the launcher removes them.

// Notes, for this user, that the file is being written by this process.
void NoteWorkFile(const QString &path);
// The work ended: the file was renamed or removed.
void DropWorkFileNote(const QString &path);
// Removes the noted files of processes that ended, and the restore's file of
// the local database named; a file some process holds open stays.
void RemoveLeftoverWorkFiles(const QString &databaseName);

// The processes other than this one that hold the local file open, as
// "name (pid)"; empty when none does (or the file is not there).
QStringList ProcessesHoldingFile(const QString &path);

// The file a local restore is written to before it takes the database's place.
QString RestoringFileName(const QString &databasePath);
