/*
 * Makes real databases for tests by running the program's launcher with --create-db, and reads
 * back what such a database holds. CreateCopy runs the launcher at most once per process and keeps
 * the result in static state: a file in a temporary folder, or the launcher's error. Every later
 * call copies that file or returns the same error. BinFolder reads VR_BIN_DIR, and
 * TemplatesFolder, Create and CopyTemplates build their paths on it. Each call returns an empty
 * string on success and a message otherwise, except StoredScheme, which returns the stored text.
 */
#include "RealDatabase.h"

#include "Exceptions.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {
// Walks the tree recursively and maps each entry through its path relative to from, so
// "from/inc.qd/tables.xml" lands at "to/inc.qd/tables.xml". Folders are made explicitly so that
// empty ones are copied too. It stops at the first failure and returns its message; entries
// already copied stay in place. QFile::copy does not overwrite, so an existing target file counts
// as a failure.
QString copyTree(const QString &from, const QString &to) {
    QDir source(from);
    if (!source.exists()) return QStringLiteral("No folder ") + from;
    if (!QDir().mkpath(to)) return QStringLiteral("Cannot make ") + to;
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = QDir(to).filePath(source.relativeFilePath(file));
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target)) return QStringLiteral("Cannot make ") + target;
        } else if (!QFile::copy(file, target)) {
            return QStringLiteral("Cannot copy %1 to %2").arg(file, target);
        }
    }
    return QString();
}
} // namespace

// Empty when VR_BIN_DIR is not set.
QString RealDb::BinFolder() { return qEnvironmentVariable("VR_BIN_DIR"); }

QString RealDb::TemplatesFolder() { return QDir(BinFolder()).filePath(QStringLiteral("templates")); }

QString RealDb::Create(const QString &path) {
    const QString exe = QDir(BinFolder()).filePath(QStringLiteral("vr"));
    // Checking before the start turns an unset or wrong VR_BIN_DIR into a message that names the
    // path tried.
    if (!QFileInfo(exe).isExecutable()) return QStringLiteral("No launcher at \"%1\" (VR_BIN_DIR)").arg(exe);
    QProcess p;
    // Merged channels let the error text carry what the launcher wrote to stderr as well as
    // stdout.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, {QStringLiteral("--create-db=") + path});
    // Waits up to 120000 ms, two minutes. A process still running at that point is killed and
    // reaped before returning.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return QStringLiteral("vr --create-db did not end");
    }
    const QString output = QString::fromLocal8Bit(p.readAll());
    // A crash fails even when the exit code reads 0.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("vr --create-db failed (%1):\n%2").arg(p.exitCode()).arg(output);
    if (!QFileInfo::exists(path)) return QStringLiteral("vr --create-db made no file:\n") + output;
    return QString();
}

QString RealDb::CreateCopy(const QString &path) {
    // These statics persist for the process. stockDir and its file are removed when the program
    // exits.
    static QTemporaryDir stockDir;
    static QString stock;
    static QString stockError;
    if (stock.isEmpty() && stockError.isEmpty()) {
        // Returning here leaves both strings empty, so the next call tries again.
        if (!stockDir.isValid()) return QStringLiteral("Cannot make a temporary folder");
        const QString file = stockDir.filePath(QStringLiteral("stock.gdb"));
        stockError = Create(file);
        if (stockError.isEmpty()) stock = file;
    }
    // A cached launcher error is returned again without a rerun.
    if (!stockError.isEmpty()) return stockError;
    // Fails when path already exists, because QFile::copy never overwrites.
    if (!QFile::copy(stock, path)) return QStringLiteral("Cannot copy the database to ") + path;
    // The copy gets owner read and write only, whatever permissions it carried.
    QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return QString();
}

QString RealDb::CopyTemplates(const QString &folder) { return copyTree(TemplatesFolder(), folder); }

QString RealDb::StoredScheme(const QString &path) {
    FbDatabase db;
    db.setDatabaseName(path);
    db.open();
    QString text;
    {
        // The inner block ends the statement and the transaction before db.close(). Only the first
        // column of the first row is read.
        FbTransaction t(&db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
        t.start();
        FbStatement st(&db, &t);
        st.setSql(QStringLiteral("select \"fScheme\" from \"tDatabase\""));
        st.execute();
        if (!st.eof()) text = st.value(0).toString();
        st.close();
        t.commit();
    }
    db.close();
    return text;
}
