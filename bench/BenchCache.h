// A filled database kept under /tmp between runs: a million contacts take
// minutes to make, the statements on them seconds. The cache's name holds the
// bench's own key (its size and fill) and a digest of the templates that make
// the database's structure, so a changed fill or structure makes a fresh one;
// the data sets' statements are not in it: every copy takes the scheme of a
// database made now from this build's templates.
#pragma once

#include "BenchWork.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>

namespace BenchWork {

inline QByteArray templatesDigest() {
    QCryptographicHash h(QCryptographicHash::Sha1);
    const QDir root(BinFolder() + QStringLiteral("/templates"));
    QStringList files;
    for (QDirIterator it(root.path(), QDir::Files, QDirIterator::Subdirectories); it.hasNext();) files << root.relativeFilePath(it.next());
    files.sort();
    for (const QString &name : files) {
        if (name.endsWith(QStringLiteral("datasets.xml"))) continue;
        QFile f(root.filePath(name));
        if (f.open(QIODevice::ReadOnly)) h.addData(name.toUtf8() + f.readAll());
    }
    return h.result().toHex().left(12);
}

// The run-time scheme (with the statements) of a database made now, in place
// of the one the cached copy was made with. Empty on success.
inline QString refreshScheme(const QString &folder, const QString &db) {
    const QString fresh = QDir(folder).filePath(QStringLiteral("fresh.gdb"));
    if (const QString error = createDatabase(fresh); !error.isEmpty()) return error;
    QString scheme;
    {
        FbDatabase f;
        f.setDatabaseName(fresh);
        f.open();
        scheme = scalar(f, QStringLiteral("select \"fScheme\" from \"tDatabase\""));
        f.close();
    }
    QFile::remove(fresh);
    if (scheme.isEmpty()) return QStringLiteral("no scheme in a fresh database");
    FbDatabase d;
    d.setDatabaseName(db);
    d.open();
    FbTransaction t(&d);
    t.start();
    FbStatement st(&d, &t);
    st.setSql(QStringLiteral("update \"tDatabase\" set \"fScheme\" = :\"aScheme\""));
    st.setParam(QStringLiteral("aScheme"), Variant(scheme));
    st.execute();
    st.close();
    t.commit();
    d.close();
    return QString();
}

// Gives "vr.gdb" and its key file in the folder: copied from the cache when it
// holds this key, else made by make(folder, db) and then kept there (unless
// VR_BENCH_NO_CACHE is set). Empty on success.
inline QString cachedStartedDatabase(const QString &folder, const QString &key,
                                     const std::function<QString(const QString &folder, const QString &db)> &make) {
    const QString db = QDir(folder).filePath(QStringLiteral("vr.gdb"));
    const QString keyFile = QDir(folder).filePath(QStringLiteral("key"));
    const bool useCache = !qEnvironmentVariableIsSet("VR_BENCH_NO_CACHE");
    const QString cache = QStringLiteral("/tmp/vr-bench-cache/%1-%2").arg(key, QString::fromLatin1(templatesDigest()));
    qputenv("VR_KEY_FILE", keyFile.toLocal8Bit());
    if (useCache && QFile::exists(cache + QStringLiteral("/vr.gdb"))) {
        if (!QFile::copy(cache + QStringLiteral("/vr.gdb"), db)) return QStringLiteral("cannot copy the cached database from ") + cache;
        QFile::copy(cache + QStringLiteral("/key"), keyFile);   // none before a first start
        std::fprintf(stderr, "database from %s\n", qPrintable(cache));
        return refreshScheme(folder, db);
    }
    if (const QString error = make(folder, db); !error.isEmpty()) return error;
    if (useCache) {
        // Written beside, then renamed: a run cut short leaves no half copy.
        const QString part = cache + QStringLiteral(".part");
        QDir(part).removeRecursively();
        if (QDir().mkpath(part) && QFile::copy(db, part + QStringLiteral("/vr.gdb")) &&
            (!QFile::exists(keyFile) || QFile::copy(keyFile, part + QStringLiteral("/key"))))
            QDir().rename(part, cache);
    }
    return QString();
}

} // namespace BenchWork
