#pragma once
#include <QString>
#include <QStringList>

// Where printed documents and exports go, and under which names. Another
// local user must not read them, and a second print must not overwrite the
// first while a viewer may still show it.

// The folder: the configured one when given; otherwise this user's own
// folder under the temporary folder, mode 0700 ("vorsil-<uid>", or a new
// one beside it when that name is taken by something not ours).
QString ProducedFilesFolder(const QString &configured);

// A new name in the folder for caption + ext (ext with its point): the
// caption itself, then "<caption> (2)", "<caption> (3)"... The file is
// created empty with mode 0600, so the name is ours.
QString ReserveProducedFile(const QString &folder, const QString &caption, const QString &ext);

// Mode 0600 for files written (writers that replace a file make a new one).
void MakeFilesPrivate(const QStringList &paths);

// While it lives, the files and folders the process makes are its user's
// alone (umask 077); the mask is restored after.
class PrivateFileMask {
public:
    PrivateFileMask();
    ~PrivateFileMask();
    PrivateFileMask(const PrivateFileMask &) = delete;
    PrivateFileMask &operator=(const PrivateFileMask &) = delete;

private:
    unsigned m_old;
};
