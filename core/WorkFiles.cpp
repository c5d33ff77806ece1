/*
 * Keeps a per-user note for each work file, recording which process is writing it, so that a later
 * run can delete the files whose writer has died. NoteWorkFile writes the note before the file is
 * written, and DropWorkFileNote removes it afterwards. RemoveLeftoverWorkFiles reads every note,
 * skips those whose writer is still alive, and deletes the noted file unless a process found
 * through /proc holds it open. It also checks the local database's ".restoring" file, whether or
 * not that file has a note.
 */
#include "WorkFiles.h"

#include "UdtmMainBackup.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <csignal>

namespace {
// One note a file, named by the file's path, holding the writer's id and the path.
QString notesFolder() {
    // An empty XDG_STATE_HOME falls back to ~/.local/state.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty()) state = QDir::home().filePath(QStringLiteral(".local/state"));
    return QDir(state).filePath(QStringLiteral("vorsil/work-files"));
}

QString noteFile(const QString &path) {
    // The note is named by the SHA-1 hex of the absolute path, so a path has one note, and noting
    // it again replaces that note.
    const QByteArray key = QCryptographicHash::hash(QFile::encodeName(QFileInfo(path).absoluteFilePath()), QCryptographicHash::Sha1);
    return QDir(notesFolder()).filePath(QString::fromLatin1(key.toHex()));
}

// Signal 0 only probes the process. EPERM means the process exists but belongs to someone else, so
// it still counts as alive.
bool processLives(qint64 pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

void removeUnlessHeld(const QString &path) {
    if (QFileInfo::exists(path) && ProcessesHoldingFile(path).isEmpty()) QFile::remove(path);
}
} // namespace

void NoteWorkFile(const QString &path) {
    // If the folder or the note cannot be made, the work simply goes unnoted.
    if (!QDir().mkpath(notesFolder())) return;
    QSaveFile note(noteFile(path));
    if (!note.open(QIODevice::WriteOnly)) return;
    // The note holds the pid, a newline, then the UTF-8 path. The reader splits the text at the
    // first newline.
    note.write(QByteArray::number(QCoreApplication::applicationPid()) + '\n' + QFileInfo(path).absoluteFilePath().toUtf8());
    note.commit();
}

void DropWorkFileNote(const QString &path) { QFile::remove(noteFile(path)); }

void RemoveLeftoverWorkFiles(const QString &databaseName) {
    const QDir notes(notesFolder());
    for (const QFileInfo &fi : notes.entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
        QFile note(fi.absoluteFilePath());
        if (!note.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = note.readAll();
        note.close();
        const qsizetype eol = text.indexOf('\n');
        const qint64 pid = text.left(eol).toLongLong();
        const QString path = QString::fromUtf8(text.mid(eol + 1));
        // A note with no newline or no path cannot be used, so it is deleted.
        if (eol < 0 || path.isEmpty()) {
            QFile::remove(fi.absoluteFilePath());
            continue;
        }
        // A note carrying this process's own pid is handled like one from a dead writer.
        if (pid != QCoreApplication::applicationPid() && processLives(pid)) continue;
        removeUnlessHeld(path);
        // The note stays while its file stays, for example when the file is held open, so a later
        // run tries again.
        if (!QFileInfo::exists(path)) QFile::remove(fi.absoluteFilePath());
    }
    QString server, path;
    TprgServiceProtocol protocol;
    SplitServiceDatabaseName(databaseName, server, path, protocol);
    if (protocol == TprgServiceProtocol::Local && !path.isEmpty()) removeUnlessHeld(RestoringFileName(path));
}

QStringList ProcessesHoldingFile(const QString &path) {
    QStringList holders;
    const QFileInfo target(path);
    if (!target.exists()) return holders;
    const QString canonical = target.canonicalFilePath();
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QDir proc(QStringLiteral("/proc"));
    for (const QString &pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Entries of /proc that are not numbers give 0 and are skipped.
        if (pid == self || pid.toLongLong() <= 0) continue;
        const QDir fds(proc.filePath(pid + QStringLiteral("/fd")));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
            // Each fd entry is a link to an open file, compared with the canonical path.
            if (fd.symLinkTarget() != canonical) continue;
            QFile comm(proc.filePath(pid + QStringLiteral("/comm")));
            const QString name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll()).trimmed() : QString();
            holders << QStringLiteral("%1 (%2)").arg(name, pid);
            // One matching descriptor is enough to list the process once.
            break;
        }
    }
    return holders;
}

QString RestoringFileName(const QString &databasePath) { return databasePath + QStringLiteral(".restoring"); }
