/*
 * Restores a Firebird backup and keeps the result only after checking it. For a local database,
 * runRestore writes into a side file, and checkRestored compares it with the tables and row counts
 * parsed from the restore output and with the digests the backup carried. putInPlace then moves it
 * under the database's name, keeping the previous file under a second name. For a server database
 * the restore goes to a new time-stamped name, it is refused while other users are attached, and
 * whatever a failed restore created there is dropped. The error texts built in this file include
 * kUnchanged.
 */
#include "VrRestore.h"
#include "EngineConsole.h"
#include "FbUserMessage.h"

#include "FbDatabase.h"
#include "FbServices.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UdtmMainBackup.h"
#include "UqdBackupDigest.h"
#include "UqdUpgrade.h"
#include "UqdXmlParser.h"
#include "WorkFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <filesystem>
#include <unistd.h>

namespace {
const QString kUnchanged = QStringLiteral("База данных не изменена.");

// Doubles each inner quote and wraps the name in quotes, so mixed-case names keep their case in
// SQL. For example, a"b becomes "a""b".
QString quotedName(const QString &name) { return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"'; }

// Empty account fields leave the library, user and password at the data layer's defaults.
void openDatabase(FbDatabase &db, const QString &name, const VrRestore::Account &account) {
    if (!account.library.isEmpty()) db.setLibraryName(account.library);
    db.setDatabaseName(name);
    if (!account.user.isEmpty()) db.setUserName(account.user);
    if (!account.password.isEmpty()) db.setPassword(account.password);
    db.open();
}

// An empty server is passed on unchanged, as runRestore does for a local restore.
void prepare(FbServices &svc, const QString &server, const VrRestore::Account &account) {
    if (!account.library.isEmpty()) svc.setLibraryName(account.library);
    svc.setServerName(server);
    if (!account.user.isEmpty()) svc.setUserName(account.user);
    if (!account.password.isEmpty()) svc.setPassword(account.password);
}

// Raises with the first thing about the restored database that differs
// from what the backup listed or from the digests it carried. A backup
// without digests is taken only when askUnverified says so.
void checkRestored(const QString &name, const VrRestore::Account &account, const VrRestore::BackupContents &contents,
                   const QString &backupFile, const std::function<bool(const QString &)> &askUnverified) {
    FbDatabase db;
    try {
        // A file that will not open is reported with the engine's wording under a sentence of its
        // own.
        openDatabase(db, name, account);
    } catch (const Exception &e) {
        throw Exception(VrRestore::LauncherEngineMessage(
            QStringLiteral("Восстановленная база данных не открывается. ") + kUnchanged, e));
    }
    // A read-only concurrency transaction gives all the counts below one snapshot.
    FbTransaction tr(&db, {QStringLiteral("read"), QStringLiteral("concurrency")});
    tr.start();
    // Returns the first column of the first row, or an empty Variant when there is no row.
    auto one = [&](const QString &sql) {
        FbStatement st(&db, &tr);
        st.setSql(sql);
        st.execute();
        const Variant v = st.eof() ? Variant() : st.value(0);
        st.close();
        return v;
    };
    // refuse rolls back, closes the database and throws, so nothing after a refusal runs.
    auto refuse = [&](const QString &why) {
        tr.rollback();
        db.close();
        throw Exception(QStringLiteral("Восстановленная база данных не прошла проверку: %1. %2").arg(why, kUnchanged));
    };
    if (!contents.tables.contains(QStringLiteral("tDatabase"))) refuse(QStringLiteral("в резервной копии нет таблицы \"tDatabase\""));
    // Each listed table must exist; a failing count means it was not restored.
    for (const QString &table : contents.tables) {
        try {
            one(QStringLiteral("select count(*) from ") + quotedName(table));
        } catch (const Exception &) {
            refuse(QStringLiteral("нет таблицы \"%1\"").arg(table));
        }
    }
    // Each row count parsed from the output must match exactly. For example, 120 listed and 119
    // found refuses.
    for (const auto &[table, rows] : contents.rows) {
        const qint64 found = one(QStringLiteral("select count(*) from ") + quotedName(table)).toInt64();
        if (found != rows)
            refuse(QStringLiteral("в таблице \"%1\" %2 записей из %3").arg(table).arg(found).arg(rows));
    }
    try {
        const QString text = one(QStringLiteral("select first 1 \"fScheme\" from \"tDatabase\"")).toString();
        std::unique_ptr<TqdNode> scheme = XmlLoadString(text);
        // The empty Exception only routes a missing meta node to the same refusal as a parse
        // error.
        if (!scheme || !scheme->ChildByName(QStringLiteral("meta"))) throw Exception(QString());
    } catch (const Exception &) {
        refuse(QStringLiteral("схема данных не читается"));
    }
    // The check transaction is committed before the digest check, which works on the database on
    // its own.
    tr.commit();
    BackupDigest::Verdict verdict;
    try {
        verdict = BackupDigest::Check(db);
    } catch (const Exception &e) {
        db.close();
        throw Exception(VrRestore::LauncherEngineMessage(
            QStringLiteral("Восстановленную базу данных не удалось сравнить с резервной копией. ") + kUnchanged, e));
    }
    if (!verdict.difference.isEmpty()) {
        db.close();
        throw Exception(QStringLiteral("Восстановленная база данных не совпадает с резервной копией \"%1\": %2. Копия "
                                       "повреждена. %3")
                            .arg(backupFile, verdict.difference, kUnchanged));
    }
    // Without digests the restore goes on only when askUnverified is set and answers true; with no
    // function, the restore is refused.
    if (!verdict.carried && !(askUnverified && askUnverified(VrRestore::UnverifiedQuestion(backupFile)))) {
        db.close();
        throw Exception(QStringLiteral("Резервная копия \"%1\" не содержит контрольных сумм данных, восстановленные данные "
                                       "проверить невозможно. %2")
                            .arg(backupFile, kUnchanged));
    }
    // The digests are cleared once they have been verified.
    BackupDigest::Clear(db);
    db.close();
}

// Runs the restore service into target (a new file) and reads what the
// backup holds from its output.
void runRestore(const QString &server, const QString &backupFile, const QString &target, const VrRestore::Account &account,
                const std::function<void(const QString &)> &log, VrRestore::BackupContents &contents) {
    FbServices svc;
    prepare(svc, server, account);
    // What the engine prints itself comes after the sentence saying what is wrong.
    TEngineConsole console;
    // Appends whatever the console collected on a new line below the message, or returns the
    // message alone when nothing was printed.
    auto withConsole = [&console](const QString &message) {
        const QString printed = console.take();
        return printed.isEmpty() ? message : message + u'\n' + printed;
    };
    try {
        svc.attach();
        svc.startRestore(backupFile, target, false, true);
        // Each output line feeds BackupContents, which records tables, row counts, the end line
        // and whether anything was created, and then goes on to log.
        svc.readAll([&](const QString &line) {
            contents.addLine(line);
            if (log) log(line);
        });
        svc.detach();
    } catch (const Exception &e) {
        // The service is detached before the error is raised.
        svc.detach();
        throw Exception(withConsole(VrRestore::LauncherEngineMessage(
            QStringLiteral("Не удалось восстановить базу данных из резервной копии \"%1\". %2").arg(backupFile, kUnchanged),
            e)));
    }
    // The service can finish without an error yet without its end line; that counts as an
    // incomplete backup.
    if (!contents.finished)
        throw Exception(withConsole(QStringLiteral("Не удалось восстановить базу данных из резервной копии \"%1\": копия неполна или "
                                                   "повреждена. %2")
                                        .arg(backupFile, kUnchanged)));
}

std::string nativeName(const QString &path) { return QFile::encodeName(path).toStdString(); }

// The restored file takes the database's place in one rename; the previous
// database stays under a second name (a hard link made first), so at every
// moment one of them is whole under the database's name.
void putInPlace(const QString &fresh, const QString &path) {
    // Any earlier second copy is removed, ignoring errors, so the link or rename below finds the
    // name free.
    const QString before = BeforeRestoreFileName(path);
    std::error_code ec;
    std::filesystem::remove(nativeName(before), ec);
    // The hard link keeps the old data reachable under the second name while path still names it.
    if (QFileInfo::exists(path) && ::link(QFile::encodeName(path).constData(), QFile::encodeName(before).constData()) != 0) {
        // A file system without hard links: the old file moves aside first.
        std::filesystem::rename(nativeName(path), nativeName(before), ec);
        if (ec)
            throw Exception(QStringLiteral("Не удалось сохранить прежнюю базу данных как \"%1\": %2. %3")
                                .arg(before, QString::fromLocal8Bit(ec.message().c_str()), kUnchanged));
    }
    // The rename replaces path in one step, so path names either the old file or the new one.
    std::filesystem::rename(nativeName(fresh), nativeName(path), ec);
    if (ec) {
        const QString why = QString::fromLocal8Bit(ec.message().c_str());
        // If path is gone because the fallback moved the old file aside, that file is moved back
        // before the error.
        if (!QFileInfo::exists(path)) std::filesystem::rename(nativeName(before), nativeName(path), ec);
        throw Exception(QStringLiteral("Не удалось заменить базу данных \"%1\" восстановленной: %2. %3").arg(path, why, kUnchanged));
    }
}

void refuseBadFile(const QString &backupFile) {
    const QFileInfo fi(backupFile);
    // A missing path, a folder and an empty file are refused before anything waits or runs.
    if (!fi.isFile())
        throw Exception(QStringLiteral("Файл резервной копии \"%1\" не найден. %2").arg(backupFile, kUnchanged));
    if (fi.size() == 0)
        throw Exception(QStringLiteral("Файл \"%1\" пуст: это не резервная копия. %2").arg(backupFile, kUnchanged));
}
} // namespace

// The engine's wording goes on a second line after the sentence; when it is blank, only the
// sentence remains.
QString VrRestore::LauncherEngineMessage(const QString &sentence, const std::exception &error) {
    const QString wording = FbUserMessage(error).trimmed();
    return wording.isEmpty() ? sentence : sentence + u'\n' + wording;
}

// For example, "gbak: restoring table T" adds T to tables and sets created. "gbak: restoring data
// for table T" then adds (T, 0), and a later "120 records restored" makes it (T, 120). A count
// line before any data line is ignored.
void VrRestore::BackupContents::addLine(const QString &text) {
    static const QRegularExpression table(QStringLiteral("^restoring table (.+)$"));
    static const QRegularExpression data(QStringLiteral("^restoring data for table (.+)$"));
    static const QRegularExpression restored(QStringLiteral("^(\\d+) records restored$"));
    // The end line is tested on the raw text, before any trimming.
    if (FbServices::isRestoreFinishedLine(text)) finished = true;
    QString line = text.trimmed();
    if (line.startsWith(QLatin1String("gbak:"))) line = line.mid(5).trimmed();
    if (line.startsWith(QLatin1String("restoring "))) created = true;
    QRegularExpressionMatch m;
    if ((m = table.match(line)).hasMatch()) {
        tables << m.captured(1).trimmed();
    } else if ((m = data.match(line)).hasMatch()) {
        rows.append({m.captured(1).trimmed(), 0});
    } else if ((m = restored.match(line)).hasMatch() && !rows.isEmpty()) {
        rows.last().second = m.captured(1).toLongLong();
    }
}

QStringList VrRestore::FileHolders(const QString &path) { return ProcessesHoldingFile(path); }

// Polls every 100 ms. Even with a zero timeout the file is checked once, and the error lists the
// holders.
void VrRestore::WaitUntilFree(const QString &path, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        const QStringList holders = FileHolders(path);
        if (holders.isEmpty()) return;
        if (t.elapsed() >= timeoutMs)
            throw Exception(QStringLiteral("База данных \"%1\" открыта другой программой: %2. Закройте её и повторите "
                                           "разархивацию. %3")
                                .arg(path, holders.join(QStringLiteral(", ")), kUnchanged));
        QThread::msleep(100);
    }
}

QString VrRestore::RestoringFileName(const QString &databasePath) { return ::RestoringFileName(databasePath); }

// For example, /db/vr.gdb becomes /db/vr-<stamp>.gdb, where the stamp runs to milliseconds. A name
// with no extension, or one whose dot comes right after the slash, such as /db/.gdb, gets the
// stamp at the end.
QString VrRestore::ServerRestoreFileName(const QString &serverPath, const QDateTime &now) {
    const qsizetype slash = std::max(serverPath.lastIndexOf(u'/'), serverPath.lastIndexOf(u'\\'));
    const qsizetype dot = serverPath.lastIndexOf(u'.');
    const QString stamp = QStringLiteral("-") + now.toString(QStringLiteral("yyyyMMdd-hhmmss-zzz"));
    if (dot > slash + 1) return serverPath.left(dot) + stamp + serverPath.mid(dot);
    return serverPath + stamp;
}

QString VrRestore::UnverifiedQuestion(const QString &backupFile) {
    return QStringLiteral("Резервная копия \"%1\" не содержит контрольных сумм данных (она сделана прежней версией "
                          "программы или другой программой), поэтому проверить восстановленные данные невозможно. "
                          "Восстановить базу данных из этой копии без проверки?")
        .arg(backupFile);
}

QString VrRestore::Restore(const QString &connectionPath, const QString &backupFile, const Account &account,
                           const std::function<void(const QString &)> &log, int waitMs,
                           const std::function<bool(const QString &)> &askUnverified) {
    QString server, path;
    FbServices::splitDatabaseName(connectionPath, server, path);
    if (server.isEmpty()) {
        refuseBadFile(backupFile);
        // The wait runs before the restore and again just before the swap, because a program may
        // have opened the file in between.
        WaitUntilFree(path, waitMs);
        const QString fresh = VrRestore::RestoringFileName(path);
        QFile::remove(fresh);   // left by a restore that was cut short
        try {
            BackupContents contents;
            runRestore(QString(), backupFile, fresh, account, log, contents);
            checkRestored(fresh, account, contents, backupFile, askUnverified);
            WaitUntilFree(path, waitMs);
            putInPlace(fresh, path);
        } catch (...) {
            // On any failure, including a refused check, the side file is removed and the error
            // passes on.
            QFile::remove(fresh);
            throw;
        }
        return connectionPath;
    }
    // Other stations may work with the server's database: it is never
    // replaced, the restore gets a name of its own.
    {
        // Only one attachment, the launcher's own, is allowed; more means others are working with
        // the database.
        FbDatabase live;
        try {
            openDatabase(live, connectionPath, account);
        } catch (const Exception &e) {
            throw Exception(LauncherEngineMessage(
                QStringLiteral("Не удалось подключиться к базе данных \"%1\". %2").arg(connectionPath, kUnchanged), e));
        }
        const int attached = static_cast<int>(live.attachedUsers().size());
        live.close();
        if (attached > 1) throw Exception(UsersConnectedMessage());
    }
    // The target lives beside the server's database under a time-stamped name, and settings.xml
    // receives it through RestoreBackup.
    const QString target = ServerRestoreFileName(path, QDateTime::currentDateTime());
    const QString targetName = server + u':' + target;
    BackupContents contents;
    try {
        runRestore(server, backupFile, target, account, log, contents);
        checkRestored(targetName, account, contents, backupFile, askUnverified);
    } catch (...) {
        // What the failed restore made on the server goes when it still
        // opens; a file that was there before is never touched.
        if (!contents.created) throw;
        // The drop goes through the engine, and its errors are swallowed, so the restore's own
        // error is what is rethrown.
        try {
            FbDatabase left;
            openDatabase(left, targetName, account);
            left.dropDatabase();
        } catch (...) {
        }
        throw;
    }
    return targetName;
}
