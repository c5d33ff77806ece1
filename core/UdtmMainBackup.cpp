/*
 * Runs database backup and restore through the engine's service interface, and applies a waiting
 * scheme upgrade behind a safety copy. StartBackup and StartRestore turn a database name into a
 * TprgServiceData and pass it to BackupJob or RestoreJob, either on the caller's progress or in a
 * progress dialog of their own; both jobs stream the service's lines through ServiceOutputLoop.
 * UpgradeAtStart decides whether scheme.new.xml applies; ApplyNewScheme then runs UpgradeJob,
 * which backs up, restores a copy and upgrades a restored work file (local) or the live database
 * (server), while an UpgradeJournal records names and stage so a cut-short run can go on. The
 * service client library is process-wide state that UpgradeJob swaps for the duration of its
 * backup and restore.
 */
#include "UdtmMainBackup.h"

#include "AppServices.h"
#include "Cp1251.h"
#include "EngineConsole.h"
#include "FbDatabase.h"
#include "FbServices.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UdtmMain.h"
#include "UqdBackupDigest.h"
#include "UqdUpgrade.h"
#include "UqdXmlParser.h"
#include "WorkFiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <filesystem>

namespace {
// The library the service calls load for the whole process; empty means the client's default, as
// ServiceClientLibrary resolves it.
QString &clientLibrary() {
    static QString lib;
    return lib;
}

// Separator lines: 46 stars frame the closing message of a job, 64 stars mark every hundredth
// service line and frame the end of an upgrade.
const QString kStars46 = QString(46, QLatin1Char('*'));
const QString kStars64 = QString(64, QLatin1Char('*'));

// The client library is read when this is called, so a copy made while UpgradeJob has swapped the
// library carries the swapped one.
TprgServiceData serviceData(const QString &backupFile, const QString &databaseName, const QString &user,
                            const QString &password) {
    TprgServiceData d;
    d.BackupFile = backupFile;
    d.UserName = user;
    d.Password = password;
    d.ClientLibrary = ServiceClientLibrary();
    SplitServiceDatabaseName(databaseName, d.ServerName, d.DatabasePath, d.Protocol);
    return d;
}

// Rebuilds the name a normal connection uses: "srv:/data/a.fdb" splits into server "srv" and path
// "/data/a.fdb" and comes back as "srv:/data/a.fdb"; a local name comes back as its path alone.
QString connectionName(const TprgServiceData &d) {
    return d.Protocol == TprgServiceProtocol::TCP ? d.ServerName + u':' + d.DatabasePath : d.DatabasePath;
}

// A local database leaves the server name empty so the service attaches without a network server.
void prepareService(FbServices &svc, const TprgServiceData &d) {
    svc.setLibraryName(d.ClientLibrary.isEmpty() ? ServiceClientLibrary() : d.ClientLibrary);
    svc.setServerName(d.Protocol == TprgServiceProtocol::TCP ? d.ServerName : QString());
    svc.setUserName(d.UserName);
    svc.setPassword(d.Password);
}

// With a progress given, the job runs at once on it, as inside UpgradeJob; otherwise RunProgress
// shows a progress of its own and passes the data back through a void pointer, which the lambda
// casts back.
void runJob(void (*job)(TqdProgress *, TprgServiceData *), TprgServiceData &d, TqdProgress *progress) {
    if (progress) {
        job(progress, &d);
        return;
    }
    SetProgressLogFolder(ProgramFolder());
    RunProgress([job](TqdProgress *p, void *data) { job(p, static_cast<TprgServiceData *>(data)); }, &d);
}

// The restored database against the digests its backup carried; it keeps
// none of them once checked.
void checkRestoredCopy(const TprgServiceData &d, TqdProgress *progress) {
    FbDatabase db;
    db.setLibraryName(d.ClientLibrary.isEmpty() ? ServiceClientLibrary() : d.ClientLibrary);
    db.setDatabaseName(connectionName(d));
    if (!d.UserName.isEmpty()) db.setUserName(d.UserName);
    db.setPassword(d.Password);
    // A plain connection with the same account as the restore, since the digests live in the
    // database's own tables.
    db.open();
    const BackupDigest::Verdict v = BackupDigest::Check(db);
    QString message;
    if (!v.carried)
        message = QStringLiteral("Резервная копия \"%1\" не содержит контрольных сумм данных: восстановленную базу данных "
                                 "проверить невозможно")
                      .arg(d.BackupFile);
    else if (!v.difference.isEmpty())
        message = QStringLiteral("Восстановленная база данных не совпадает с резервной копией \"%1\": %2").arg(d.BackupFile, v.difference);
    // A backup without digests counts as a failure too; the connection is closed before the
    // message is both shown and raised.
    if (!message.isEmpty()) {
        db.close();
        progress->AppendAndEndLine(message);
        throw Exception(message);
    }
    // The digests go only after they matched, so a failed check leaves them for a later look.
    BackupDigest::Clear(db);
    db.close();
}

// Ends a job's output with the message framed by two star lines and followed by a blank line.
void closingLines(TqdProgress *progress, const QString &middle) {
    // The lines' count never tells the end: the bar is full when the job is.
    progress->SetPosition(100);
    progress->AddLine(kStars46);
    progress->AddLine(middle);
    progress->AddLine(kStars46);
    progress->AddLine(QString());
}
} // namespace

// Local when the second character is a colon (a drive letter, as in "C:\db\a.fdb"), when there is
// no colon at all, or when the name starts with "/"; otherwise split at the first colon, so
// "srv:C:\db\a.fdb" gives server "srv" and path "C:\db\a.fdb" over TCP.
void SplitServiceDatabaseName(const QString &name, QString &server, QString &path, TprgServiceProtocol &protocol) {
    const qsizetype colon = name.indexOf(u':');
    if ((name.size() > 1 && name[1] == u':') || colon < 0 || name.startsWith(u'/')) {
        server.clear();
        path = name;
        protocol = TprgServiceProtocol::Local;
        return;
    }
    server = name.left(colon);
    path = name.mid(colon + 1);
    protocol = TprgServiceProtocol::TCP;
}

void SetServiceClientLibrary(const QString &library) { clientLibrary() = library; }

// Falls back to the client's default library whenever none was set or an empty one was.
QString ServiceClientLibrary() { return clientLibrary().isEmpty() ? FbClient::defaultLibrary() : clientLibrary(); }

// Hooks the caller may set for the whole process; each use here checks that its hook is set before
// calling it.
TprgBackupHooks &BackupHooks() {
    static TprgBackupHooks h;
    return h;
}

void ServiceOutputLoop(const std::function<bool(QString &line)> &readLine, TqdProgress *progress) {
    int counter = 0;
    QString line;
    while (readLine(line)) {
        if (FbServices::isErrorLine(line)) {
            progress->AppendAndEndLine(line);
            throw Exception(line);
        }
        if (counter % 10 == 0) progress->SetPosition((counter / 10) % 100);
        if (counter % 100 == 0) progress->AppendAndEndLine(kStars64);
        progress->LogToFile(line);
        ++counter;
    }
}

// Attaches the service, backs up to a partial file when local, streams the output while the digest
// guard sees each line, and puts the finished file in place by a rename.
void BackupJob(TqdProgress *progress, TprgServiceData *data) {
    FbServices svc;
    prepareService(svc, *data);
    svc.attach();
    progress->BeginStage(QStringLiteral("Создание резервной копии базы данных"), 100);
    // A local backup goes to a name of its own beside the file and replaces
    // it only when complete, so a failed or killed one leaves the previous
    // backup as it was. The server's files are out of the client's reach.
    const bool local = data->Protocol == TprgServiceProtocol::Local;
    const QString target = local ? PartialBackupFileName(data->BackupFile) : data->BackupFile;
    if (local) {
        // A partial file left by an earlier attempt is removed first; noting it as a work file
        // lets it be found if this run is killed, and the scope guard drops the note on every way
        // out.
        QFile::remove(target);
        NoteWorkFile(target);
    }
    // Collects what the engine prints while the backup runs; only the error path takes it.
    TEngineConsole console;
    const auto dropNote = qScopeGuard([&] {
        if (local) DropWorkFileNote(target);
    });
    try {
        // The digests the restore checks go into the database itself, and
        // nothing changes until the backup has its snapshot.
        BackupDigest::BackupGuard guard(connectionName(*data), data->UserName, data->Password,
                                        data->ClientLibrary.isEmpty() ? ServiceClientLibrary() : data->ClientLibrary);
        // A failure the service reports only through its status is raised by
        // readLine too, so it never reaches the closing lines.
        svc.startBackup(data->DatabasePath, target, true);
        ServiceOutputLoop(
            [&](QString &l) {
                if (!svc.readLine(l)) return false;
                guard.BackupLine(l);
                return true;
            },
            progress);
        // Reached only when every line was read without error; any throw leaves the guard's scope
        // without Release.
        guard.Release();
        svc.detach();
        if (local) {
            std::error_code ec;
            // The error-code form of rename, so a failure becomes a message naming the backup
            // instead of an exception of the standard library.
            std::filesystem::rename(QFile::encodeName(target).toStdString(), QFile::encodeName(data->BackupFile).toStdString(), ec);
            if (ec)
                throw Exception(QStringLiteral("Не удалось записать резервную копию \"%1\": %2")
                                    .arg(data->BackupFile, QString::fromLocal8Bit(ec.message().c_str())));
        }
    } catch (const EAbort &) {
        svc.detach();
        if (local) QFile::remove(target);
        throw;
    } catch (const std::exception &e) {
        svc.detach();
        if (local) QFile::remove(target);
        // The engine's own words (a full disk, the next volume) follow a sentence of ours.
        const QString printed = console.take();
        const QString why = QString::fromUtf8(e.what());
        const bool full = why.contains(QLatin1String("free disk space exhausted"));
        if (printed.isEmpty() && !full) throw;
        QString text = full ? QStringLiteral("Не удалось создать резервную копию \"%1\": на диске не хватает места.")
                            : QStringLiteral("Не удалось создать резервную копию \"%1\".");
        text = text.arg(data->BackupFile) + u'\n' + why;
        if (!printed.isEmpty()) text += u'\n' + printed;
        throw Exception(text);
    } catch (...) {
        svc.detach();
        if (local) QFile::remove(target);
        throw;
    }
    closingLines(progress, QStringLiteral("Резервная копия базы данных создана"));
}

// Attaches, asking for another account on a login failure, restores, insists on the service's
// finishing line and then checks the restored database against the backup's digests.
void RestoreJob(TqdProgress *progress, TprgServiceData *data) {
    if (data->BackupFile.isEmpty()) throw Exception(QStringLiteral("Резевная копия не создана"));
    FbServices svc;
    prepareService(svc, *data);
    // Retries only while the login fails and the hook supplies an account; no hook, a refusal or
    // any other error ends the loop by rethrowing. The new account is kept in data, so
    // checkRestoredCopy connects with it too.
    for (;;) {
        try {
            svc.attach();
            break;
        } catch (const EFbError &e) {
            if (!e.hasCode(isc_login) || !BackupHooks().askUserPassword) throw;
            QString user = data->UserName, password;
            if (!BackupHooks().askUserPassword(user, password)) throw;
            data->UserName = user;
            data->Password = password;
            svc.setUserName(user);
            svc.setPassword(password);
        }
    }
    progress->BeginStage(QStringLiteral("Восстановление резервной копии базы данных"), 100);
    svc.startRestore(data->BackupFile, data->DatabasePath, true, true);
    bool finished = false;
    ServiceOutputLoop(
        [&](QString &l) {
            if (!svc.readLine(l)) return false;
            // Once any line is the finishing one the flag stays set for the rest of the stream.
            finished = finished || FbServices::isRestoreFinishedLine(l);
            return true;
        },
        progress);
    // Output that ends without the finishing line means the restore stopped short, even though no
    // error line came.
    if (!finished) {
        const QString message = QStringLiteral("Восстановление резервной копии \"%1\" не завершено: копия неполна или повреждена")
                                    .arg(data->BackupFile);
        progress->AppendAndEndLine(message);
        throw Exception(message);
    }
    checkRestoredCopy(*data, progress);
    closingLines(progress, QStringLiteral("Завершено"));
}

// Names shorter than three characters, such as "C:", are refused before anything is attached.
void StartBackup(const QString &backupFile, const QString &databaseName, const QString &user, TqdProgress *progress,
                 const QString &password) {
    if (databaseName.size() < 3) throw Exception(QStringLiteral("Неверный путь (%1) к базе данных").arg(databaseName));
    TprgServiceData d = serviceData(backupFile, databaseName, user, password);
    runJob(&BackupJob, d, progress);
}

void StartRestore(const QString &backupFile, const QString &databaseName, const QString &user, TqdProgress *progress,
                  const QString &password) {
    TprgServiceData d = serviceData(backupFile, databaseName, user, password);
    runJob(&RestoreJob, d, progress);
}

QString BeforeRestoreFileName(const QString &databasePath) { return databasePath + QStringLiteral(".before-restore"); }

// Only a local file can be removed from here; server names and empty paths are left alone.
void RemoveBeforeRestoreCopy(const QString &databaseName) {
    QString server, path;
    TprgServiceProtocol protocol;
    SplitServiceDatabaseName(databaseName, server, path, protocol);
    if (protocol != TprgServiceProtocol::Local || path.isEmpty()) return;
    const QString copy = BeforeRestoreFileName(path);
    if (QFileInfo::exists(copy)) QFile::remove(copy);
}

// "base.gbk" becomes "base.gbk.part".
QString PartialBackupFileName(const QString &backupFile) { return backupFile + QStringLiteral(".part"); }

// Two-digit year, month, day, hour and minute, then "vr.gbk"; two proposals in the same minute are
// equal.
QString ProposedBackupFileName(const QDateTime &now) {
    return now.toString(QStringLiteral("yyMMddhhmm")) + QStringLiteral("vr.gbk");
}

// Without the save-file hook, or when the user gives no name, nothing happens; otherwise the
// backup runs in a progress dialog of its own.
void ChooseBackupFile(const QString &databaseName, const QString &user, const QString &password) {
    if (!BackupHooks().saveFileName) return;
    const QString file = BackupHooks().saveFileName(
        QStringLiteral("Создание резервной копии"), ProposedBackupFileName(QDateTime::currentDateTime()), QStringLiteral("gbk"),
        QStringLiteral("Резервные копии данных (*.gbk)|*.gbk|Все файлы (*.*)|*.*"));
    if (file.isEmpty()) return;
    StartBackup(file, databaseName, user, nullptr, password);
}

// The last suffix goes and a timestamp down to milliseconds comes in: "/data/base.fdb" becomes
// "/data/base-" plus the timestamp plus ".gbk"; a name without a suffix keeps all of it.
QString UpgradeBackupFileName(const QString &serverFileName, const QDateTime &now) {
    const QFileInfo fi(serverFileName);
    QString base = serverFileName;
    if (!fi.suffix().isEmpty()) base.chop(fi.suffix().size() + 1);
    return base + u'-' + now.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss-zzz")) + QStringLiteral(".gbk");
}

// "/data/base-T.gbk" becomes "/data/base-T.gdb"; a name without ".gbk" just gains ".gdb".
QString PreUpgradeCopyFileName(const QString &backupFile) {
    QString s = backupFile;
    if (s.endsWith(QLatin1String(".gbk"))) s.chop(4);
    return s + QStringLiteral(".gdb");
}

QString UpgradingFileName(const QString &databasePath) { return databasePath + QStringLiteral(".upgrading"); }

namespace {
Exception cannotWrite(const QString &file) { return Exception(QStringLiteral("Не удалось записать файл \"%1\"").arg(file)); }

// The progress of one upgrade at start, in a file beside the waiting scheme:
// which database, which scheme (its digest), the safety copy's names and
// the stage a database changed in place has reached (0: not changed yet).
struct UpgradeJournal {
    // Empty when the upgrade has no scheme file; Save and Remove then do nothing.
    QString file;
    QString database;
    QString scheme;
    QString backup;
    QString copy;
    // The last stage upgradeInPlace reported; 0 also after a check stopped it before any change.
    int stage = 0;

    // One journal per folder of the waiting scheme, under a fixed name.
    static QString FileFor(const QString &schemeFile) {
        return schemeFile.isEmpty() ? QString() : QFileInfo(schemeFile).absolutePath() + QStringLiteral("/scheme.new.journal");
    }
    // SHA-1 in hex over the text's Cp1251 bytes, so an edited scheme no longer matches an older
    // journal.
    static QString Digest(const QString &text) {
        return QString::fromLatin1(QCryptographicHash::hash(Cp1251::encode(text), QCryptographicHash::Sha1).toHex());
    }
    // The journal of this upgrade of this database; an empty one otherwise.
    static UpgradeJournal Of(const QString &schemeFile, const QString &schemeText, const QString &databaseName) {
        UpgradeJournal j;
        j.file = FileFor(schemeFile);
        j.database = databaseName;
        j.scheme = Digest(schemeText);
        // Even without a journal file the result names this database and scheme, so a later Save
        // writes this upgrade's record.
        if (j.file.isEmpty() || !QFileInfo::exists(j.file)) return j;
        try {
            QFile f(j.file);
            if (!f.open(QIODevice::ReadOnly)) return j;
            std::unique_ptr<TqdNode> root = XmlLoadString(Cp1251::decode(f.readAll()));
            // A journal for another database or another scheme is ignored: backup and copy stay
            // empty and the stage 0.
            if (NodeText(root.get(), QStringLiteral("database")) != j.database || NodeText(root.get(), QStringLiteral("scheme")) != j.scheme)
                return j;
            j.backup = NodeText(root.get(), QStringLiteral("backup"));
            j.copy = NodeText(root.get(), QStringLiteral("copy"));
            // A stage that is no number reads as 0.
            j.stage = NodeText(root.get(), QStringLiteral("stage")).toInt();
        } catch (const Exception &) {
            // A journal cut short by a kill while written names nothing.
        }
        return j;
    }
    // Stage above 0 with a copy named means the database may already be changed, so the copy must
    // not be taken again over it.
    bool PartWay() const { return stage > 0 && !copy.isEmpty(); }
    void Save() const {
        if (file.isEmpty()) return;
        TqdNode root(nullptr, QStringLiteral("upgrade"));
        root.AddChild(QStringLiteral("database"))->Content().SetString(database);
        root.AddChild(QStringLiteral("scheme"))->Content().SetString(scheme);
        root.AddChild(QStringLiteral("backup"))->Content().SetString(backup);
        root.AddChild(QStringLiteral("copy"))->Content().SetString(copy);
        root.AddChild(QStringLiteral("stage"))->Content().SetString(QString::number(stage));
        // Written aside and renamed: a kill leaves the old journal or the new one.
        const QString part = file + QStringLiteral(".part");
        QFile f(part);
        // A failed open, write or flush raises naming the part file; the journal in place is
        // untouched.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Cp1251::encode(XmlSaveString(&root))) < 0 || !f.flush())
            throw cannotWrite(part);
        f.close();
        std::error_code ec;
        std::filesystem::rename(QFile::encodeName(part).toStdString(), QFile::encodeName(file).toStdString(), ec);
        if (ec) throw cannotWrite(file);
    }
    void Remove() const {
        if (!file.isEmpty()) QFile::remove(file);
    }
};

// Writes the text into every tDatabase row in one transaction that is committed or rolled back.
void storeScheme(FbDatabase &database, const QString &text) {
    FbTransaction tr(&database);
    tr.commitOrRollback([&] {
        FbStatement st(&database, &tr);
        st.setSql(QStringLiteral("update \"tDatabase\" set \"fScheme\" = :\"aScheme\""));
        st.setParam(QStringLiteral("aScheme"), Variant(text));
        st.execute();
    });
}

// The upgrade is done: the waiting file and its journal go.
void finishRecord(const TprgUpgradeRecord &record, const UpgradeJournal &journal) {
    if (!record.schemeFile.isEmpty()) QFile::remove(record.schemeFile);
    journal.Remove();
}

// Reads the first tDatabase row's scheme in a read-only, no-wait, read-committed transaction; no
// row raises.
QString storedScheme(FbDatabase &database) {
    FbTransaction tr(&database, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                                 QStringLiteral("rec_version")});
    tr.start();
    FbStatement st(&database, &tr);
    st.setSql(QStringLiteral("select db.\"fScheme\" from \"tDatabase\" db"));
    st.execute();
    if (st.eof()) throw Exception(QStringLiteral("Scheme not found"));
    const QString text = st.value(0).toString();
    st.close();
    tr.commit();
    return text;
}

// No row reads as false.
bool forcedWritesOf(FbDatabase &database) {
    FbTransaction tr(&database, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
    tr.start();
    FbStatement st(&database, &tr);
    st.setSql(QStringLiteral("select mon$forced_writes from mon$database"));
    st.execute();
    const bool forced = !st.eof() && st.value(0).toInt() != 0;
    st.close();
    tr.commit();
    return forced;
}

bool isLocalDatabase(const QString &databaseName) {
    QString server, path;
    TprgServiceProtocol protocol;
    SplitServiceDatabaseName(databaseName, server, path, protocol);
    return protocol == TprgServiceProtocol::Local;
}

// Prefix of the progress line and of the error texts that name the safety copy.
const QString kCopyNamed = QStringLiteral("Копия базы данных до обновления: ");

// A local database: the upgrade runs in work, restored from the backup; the
// checked result replaces the database by a rename.
void upgradeLocalCopy(TqdProgress *progress, FbDatabase &database, const QString &work, TqdNode *oldScheme, TqdNode *newScheme,
                      const QString &copyDatabase, const TprgUpgradeRecord &record, const UpgradeJournal &journal) {
    // The work file is opened with the live connection's library, account and charset.
    const QString live = database.serverFileName();
    FbDatabase upgraded;
    upgraded.setLibraryName(database.libraryName());
    upgraded.setUserName(database.userName());
    upgraded.setPassword(database.password());
    upgraded.setConnectionCharset(database.connectionCharset());
    upgraded.setDatabaseName(work);
    // Appended to every failure before the rename: the live database was never touched.
    const QString unchanged = QStringLiteral("\r\nБаза данных не изменена. ") + kCopyNamed + copyDatabase;
    try {
        upgraded.open();
        ApplyScheme(upgraded, oldScheme, newScheme, progress);
        if (!record.schemeText.isEmpty()) storeScheme(upgraded, record.schemeText);
        // The start-up procedures must run on the result before it is taken.
        FbTransaction check(&upgraded);
        // A failing procedure raises here and lands in the catches below, so the work file goes
        // and nothing is replaced.
        RunInitProcedures(upgraded, check);
        upgraded.close();
    } catch (const EqdSchemeUpgradeError &e) {
        upgraded.close();
        QFile::remove(work);
        throw EqdSchemeUpgradeError(e.message() + unchanged, e.Stage());
    } catch (const Exception &e) {
        upgraded.close();
        QFile::remove(work);
        throw Exception(e.message() + unchanged);
    }
    // The upgraded file takes the database's place and its rights.
    QFile::setPermissions(work, QFile::permissions(live));
    // The live connection closes before its file is replaced by the rename.
    database.close();
    std::error_code ec;
    std::filesystem::rename(QFile::encodeName(work).toStdString(), QFile::encodeName(live).toStdString(), ec);
    // On a failed rename the work file goes and the connection reopens on the old file, which is
    // unchanged.
    if (ec) {
        QFile::remove(work);
        database.open();
        throw Exception(QStringLiteral("Не удалось заменить базу данных \"%1\" обновлённой: %2")
                            .arg(live, QString::fromLocal8Bit(ec.message().c_str())) +
                        unchanged);
    }
    UpgradeKillPoint(QStringLiteral("placed"));
    // The record is finished before the reopen, which then attaches to the upgraded file.
    finishRecord(record, journal);
    database.open();
}

// A server's database: changed in place, the stage reached in the journal,
// so that the next start goes on from there.
void upgradeInPlace(TqdProgress *progress, FbDatabase &database, TqdNode *oldScheme, TqdNode *newScheme, const QString &copyDatabase,
                    const TprgUpgradeRecord &record, UpgradeJournal &journal) {
    TqdUpgradeResume resume;
    // A fresh run starts at stage 1; a resumed one starts at the stage the journal holds.
    resume.fromStage = qMax(1, journal.stage);
    // Each stage reached is saved at once, so a kill leaves the journal at the last stage begun.
    resume.onStage = [&](int stage) {
        journal.stage = stage;
        journal.Save();
    };
    try {
        ApplyScheme(database, oldScheme, newScheme, progress, resume);
    } catch (const EqdSchemeUpgradeError &e) {
        // Only a fresh run stopped before any change resets the journal to 0, so the next start
        // takes the copy again; a resumed or changed database keeps its stage and the error names
        // the copy.
        if (resume.fromStage == 1 && !e.DatabaseChanged()) {
            // Stopped by the check, before any change.
            journal.stage = 0;
            journal.Save();
            throw;
        }
        // The live database is part way between the schemes: the copy is
        // what the user goes back to, or the next start goes on.
        throw EqdSchemeUpgradeError(
            e.message() + QStringLiteral("\r\nСтруктура базы данных изменена не полностью. ") + kCopyNamed + copyDatabase, e.Stage());
    }
    // The scheme is stored after the upgrade went through, so a stored scheme equal to the waiting
    // one means the upgrade ended.
    if (!record.schemeText.isEmpty()) storeScheme(database, record.schemeText);
    UpgradeKillPoint(QStringLiteral("placed"));
    finishRecord(record, journal);
}
} // namespace

// Refuses while more than one attachment is on the database, as the backup and the upgrade need it
// alone.
void UpgradeJob(TqdProgress *progress, FbDatabase &database, TqdNode *oldScheme, TqdNode *newScheme, QString *copyName,
                const TprgUpgradeRecord &record) {
    if (database.attachedUsers().size() > 1) throw Exception(UsersConnectedMessage());
    UpgradeJournal journal = UpgradeJournal::Of(record.schemeFile, record.schemeText, database.databaseName());
    const bool local = isLocalDatabase(database.databaseName());
    // A first try, or a journal of another upgrade, gets names stamped now; a cut-short try keeps
    // its names.
    if (journal.backup.isEmpty() || journal.copy.isEmpty()) {
        journal.backup = UpgradeBackupFileName(database.serverFileName(), QDateTime::currentDateTime());
        journal.copy = PreUpgradeCopyFileName(journal.backup);
        journal.stage = 0;
    }
    const QString server = ServerNameOf(database);
    // The copy's name for a connection: server "srv" with "/data/b-T.gdb" gives
    // "srv:/data/b-T.gdb".
    const QString copyDatabase = server.isEmpty() ? journal.copy : server + u':' + journal.copy;
    const QString work = local ? UpgradingFileName(database.serverFileName()) : QString();
    // The copy is taken unless the journal says the database may already be changed.
    if (!journal.PartWay()) {
        // Read before the backup, only for a local database, whose work file is to keep this mode.
        const bool forcedWrites = local && forcedWritesOf(database);
        // The database is as it was: the copy is taken (again, under the
        // same names when an earlier try was cut short) before any change.
        journal.Save();
        const QString library = database.libraryName();
        // The service calls use the connection's library; the earlier one is put back on success
        // and on failure.
        const QString savedLibrary = clientLibrary();
        SetServiceClientLibrary(library);
        try {
            // Backup and restore as SYSDBA with the connection's password, on this progress, so
            // runJob runs them directly.
            StartBackup(journal.backup, database.databaseName(), QStringLiteral("SYSDBA"), progress, database.password());
            UpgradeKillPoint(QStringLiteral("backup"));
            if (local) QFile::remove(work);
            // A local database is restored into the work file; a server's into a new database at
            // the copy's name, leaving the live one as it is.
            StartRestore(journal.backup, local ? work : copyDatabase, QStringLiteral("SYSDBA"), progress, database.password());
            if (local) {
                // The restore writes synchronously whatever the database did:
                // the result keeps the database's own mode.
                FbServices svc;
                prepareService(svc, serviceData(journal.backup, work, QStringLiteral("SYSDBA"), database.password()));
                svc.setForcedWrites(work, forcedWrites);
                svc.detach();
                // Nobody is attached to the restored file: its copy is the
                // safety copy, the file itself is upgraded.
                QFile::remove(journal.copy);
                if (!QFile::copy(work, journal.copy)) throw cannotWrite(journal.copy);
            }
        } catch (...) {
            SetServiceClientLibrary(savedLibrary);
            if (local) QFile::remove(work);
            throw;
        }
        SetServiceClientLibrary(savedLibrary);
    }
    // The copy's name goes to the caller before the upgrade, so a failing upgrade still tells
    // where the copy is.
    if (copyName) *copyName = copyDatabase;
    progress->AddLine(kCopyNamed + copyDatabase);
    progress->LogToFile(kCopyNamed + copyDatabase);
    UpgradeKillPoint(QStringLiteral("copy"));
    if (local)
        upgradeLocalCopy(progress, database, work, oldScheme, newScheme, copyDatabase, record, journal);
    else
        upgradeInPlace(progress, database, oldScheme, newScheme, copyDatabase, record, journal);
    progress->AppendAndEndLine(QString());
    progress->AppendAndEndLine(kStars64);
    progress->AppendAndEndLine(QStringLiteral("Обновление завершено"));
    progress->AppendAndEndLine(kStars64);
}

// Both scheme texts are read and parsed before any job, so an unreadable file or bad XML raises
// with nothing changed.
void ApplyNewScheme(FbDatabase &database, const QString &schemeFile) {
    const QString oldText = storedScheme(database);
    QFile f(schemeFile);
    if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(schemeFile);
    const QString newText = Cp1251::decode(f.readAll());
    f.close();
    std::unique_ptr<TqdNode> oldScheme = XmlLoadString(oldText);
    std::unique_ptr<TqdNode> newScheme = XmlLoadString(newText);

    // The job records the new scheme itself, before the dialog waits to be closed.
    const TprgUpgradeRecord record{newText, schemeFile};
    SetProgressLogFolder(ProgramFolder());
    RunProgress([&](TqdProgress *p, void *) { UpgradeJob(p, database, oldScheme.get(), newScheme.get(), nullptr, record); });
}

// Returns true when the waiting scheme was applied or found applied already, false when there is
// none or it was declined.
bool UpgradeAtStart(FbDatabase &database, bool isAdmin) {
    // What a local upgrade cut short left behind.
    if (isLocalDatabase(database.databaseName())) {
        const QString work = UpgradingFileName(database.serverFileName());
        if (QFileInfo::exists(work)) QFile::remove(work);
    }
    const QString file = ProgramFile(QStringLiteral("scheme.new.xml"));
    if (!QFileInfo::exists(file)) return false;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(file);
    const QString newText = Cp1251::decode(f.readAll());
    f.close();
    const UpgradeJournal journal = UpgradeJournal::Of(file, newText, database.databaseName());
    // A user who is not an administrator may not go on with an upgrade left part way; a waiting
    // scheme not yet begun is just skipped.
    if (!isAdmin) {
        if (journal.PartWay())
            throw Exception(QStringLiteral("Обновление структуры базы данных не завершено. Его завершит запуск программы администратором."));
        return false;
    }
    // The scheme was stored but the files were not removed: only cleanup remains.
    if (storedScheme(database) == newText) {
        // The upgrade had ended; only its file was left.
        finishRecord({newText, file}, journal);
        return true;
    }
    // A resumed upgrade is not asked about again; the confirm hook, when set, takes the place of
    // the stock dialog.
    if (!journal.PartWay()) {
        const QString question = QStringLiteral("Структура данных была изменена, применить изменения ?");
        const bool yes = BackupHooks().confirmWarning ? BackupHooks().confirmWarning(question)
                                                      : AppServices::Confirm(question, QStringLiteral("Предупреждение"));
        if (!yes) return false;
    }
    ApplyNewScheme(database, file);
    return true;
}

// Collects the active user indices in one read, then recounts each in a transaction of its own.
// The first failure is logged and stops the walk with false; indices already counted keep their
// new figures.
bool RefreshIndexStatistics(FbDatabase &database) {
    QStringList names;
    {
        FbTransaction tr(&database, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
        tr.start();
        FbStatement st(&database, &tr);
        st.setSql(QStringLiteral("select trim(i.rdb$index_name) from rdb$indices i where coalesce(i.rdb$system_flag, 0) = 0 "
                                 "and coalesce(i.rdb$index_inactive, 0) = 0"));
        for (st.execute(); !st.eof(); st.next()) names << st.value(0).toString();
        st.close();
        tr.commit();
    }
    for (const QString &name : names) {
        FbTransaction tr(&database);
        try {
            tr.commitOrRollback([&] {
                FbStatement st(&database, &tr);
                // Double quotes inside a name are doubled so the quoted identifier holds.
                st.setSql(QStringLiteral("set statistics index \"") + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"');
                st.execute();
            });
        } catch (const Exception &e) {
            // A user without the right to it keeps the old figures.
            TraceLog(QStringLiteral("index statistics ") + name + QStringLiteral(": ") + e.message());
            return false;
        }
    }
    return true;
}

// Every change of an object (an import's rows too) takes a number from
// gAge, so the distance from the number recorded at the last count tells how
// much changed; the object key's own selectivity, taken by that count, tells
// how many objects there were. Counting again costs a walk of every index,
// so it waits until the figures can have moved.
bool RefreshIndexStatisticsWhenStale(FbDatabase &database) {
    // All three come from one row; with no tDatabase row they stay null.
    Variant mark, age, keySelectivity;
    try {
        FbTransaction tr(&database, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
        tr.commitOrRollback([&] {
            FbStatement st(&database, &tr);
            st.setSql(QStringLiteral("select first 1 d.\"fStatAge\", gen_id(\"gAge\", 0), "
                                     "(select i.rdb$statistics from rdb$relation_constraints k join rdb$indices i on i.rdb$index_name = k.rdb$index_name "
                                     "where k.rdb$relation_name = 'tObject' and k.rdb$constraint_type = 'PRIMARY KEY') from \"tDatabase\" d"));
            st.execute();
            if (!st.eof()) {
                mark = st.value(0);
                age = st.value(1);
                keySelectivity = st.value(2);
            }
            st.close();
        });
    } catch (const Exception &e) {
        // A database without the record counts at every start, as it did.
        TraceLog(QStringLiteral("index statistics mark: ") + e.message());
        return RefreshIndexStatistics(database);
    }
    // No row to record the mark in: nothing is counted.
    if (age.isNull()) return false;
    // A null mark means no count was ever recorded, so counting happens now.
    if (!mark.isNull()) {
        const double s = keySelectivity.isNull() ? 0.0 : keySelectivity.toDouble();
        const qint64 objects = s > 0 ? qRound64(1.0 / s) : 0;
        // Objects are one over the key's selectivity: 0.0001 gives 10000, so at least 2000 changes
        // are needed; an age of 52000 against a mark of 50500 is 1500 and waits, when the floor is
        // not above 2000.
        if (age.toInt64() - mark.toInt64() < qMax(StatisticsChangeFloor, objects / 5)) return false;
    }
    // A failed count leaves the mark as it was, so the next start tries again.
    if (!RefreshIndexStatistics(database)) return false;
    FbTransaction tr(&database);
    try {
        tr.commitOrRollback([&] {
            FbStatement st(&database, &tr);
            // The age read before the count: changes made meanwhile count next time.
            st.setSql(QStringLiteral("update \"tDatabase\" set \"fStatAge\" = :\"aAge\""));
            st.setParam(QStringLiteral("aAge"), age);
            st.execute();
        });
    } catch (const Exception &e) {
        TraceLog(QStringLiteral("index statistics mark: ") + e.message());
    }
    return true;
}

// pInitCheck runs before pUpgrade, both inside one commitOrRollback of the given transaction.
void RunInitProcedures(FbDatabase &database, FbTransaction &trnWait) {
    trnWait.commitOrRollback([&] {
        FbStatement st(&database, &trnWait);
        st.setSql(QStringLiteral("execute procedure \"pInitCheck\""));
        st.execute();
        st.setSql(QStringLiteral("execute procedure \"pUpgrade\""));
        st.execute();
        st.close();
    });
}
