#include "UdtmMainBackup.h"

#include "AppServices.h"
#include "Cp1251.h"
#include "EngineConsole.h"
#include "FbDatabase.h"
#include "FbServices.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UdtmMain.h"
#include "UqdUpgrade.h"
#include "UqdXmlParser.h"
#include "WorkFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <filesystem>

namespace {
QString &clientLibrary() {
    static QString lib;
    return lib;
}

const QString kStars46 = QString(46, QLatin1Char('*'));
const QString kStars64 = QString(64, QLatin1Char('*'));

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

void prepareService(FbServices &svc, const TprgServiceData &d) {
    svc.setLibraryName(d.ClientLibrary.isEmpty() ? ServiceClientLibrary() : d.ClientLibrary);
    svc.setServerName(d.Protocol == TprgServiceProtocol::TCP ? d.ServerName : QString());
    svc.setUserName(d.UserName);
    svc.setPassword(d.Password);
}

void runJob(void (*job)(TqdProgress *, TprgServiceData *), TprgServiceData &d, TqdProgress *progress) {
    if (progress) {
        job(progress, &d);
        return;
    }
    SetProgressLogFolder(ProgramFolder());
    RunProgress([job](TqdProgress *p, void *data) { job(p, static_cast<TprgServiceData *>(data)); }, &d);
}

void closingLines(TqdProgress *progress, const QString &middle) {
    // The lines' count never tells the end: the bar is full when the job is.
    progress->SetPosition(100);
    progress->AddLine(kStars46);
    progress->AddLine(middle);
    progress->AddLine(kStars46);
    progress->AddLine(QString());
}
} // namespace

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

QString ServiceClientLibrary() { return clientLibrary().isEmpty() ? FbClient::defaultLibrary() : clientLibrary(); }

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
        QFile::remove(target);
        NoteWorkFile(target);
    }
    TEngineConsole console;
    const auto dropNote = qScopeGuard([&] {
        if (local) DropWorkFileNote(target);
    });
    try {
        // A failure the service reports only through its status is raised by
        // readLine too, so it never reaches the closing lines.
        svc.startBackup(data->DatabasePath, target, true);
        ServiceOutputLoop([&](QString &l) { return svc.readLine(l); }, progress);
        svc.detach();
        if (local) {
            std::error_code ec;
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

void RestoreJob(TqdProgress *progress, TprgServiceData *data) {
    if (data->BackupFile.isEmpty()) throw Exception(QStringLiteral("Резевная копия не создана"));
    FbServices svc;
    prepareService(svc, *data);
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
            finished = finished || FbServices::isRestoreFinishedLine(l);
            return true;
        },
        progress);
    if (!finished) {
        const QString message = QStringLiteral("Восстановление резервной копии \"%1\" не завершено: копия неполна или повреждена")
                                    .arg(data->BackupFile);
        progress->AppendAndEndLine(message);
        throw Exception(message);
    }
    closingLines(progress, QStringLiteral("Завершено"));
}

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

void RemoveBeforeRestoreCopy(const QString &databaseName) {
    QString server, path;
    TprgServiceProtocol protocol;
    SplitServiceDatabaseName(databaseName, server, path, protocol);
    if (protocol != TprgServiceProtocol::Local || path.isEmpty()) return;
    const QString copy = BeforeRestoreFileName(path);
    if (QFileInfo::exists(copy)) QFile::remove(copy);
}

QString PartialBackupFileName(const QString &backupFile) { return backupFile + QStringLiteral(".part"); }

QString ProposedBackupFileName(const QDateTime &now) {
    return now.toString(QStringLiteral("yyMMddhhmm")) + QStringLiteral("vr.gbk");
}

void ChooseBackupFile(const QString &databaseName, const QString &user, const QString &password) {
    if (!BackupHooks().saveFileName) return;
    const QString file = BackupHooks().saveFileName(
        QStringLiteral("Создание резервной копии"), ProposedBackupFileName(QDateTime::currentDateTime()), QStringLiteral("gbk"),
        QStringLiteral("Резервные копии данных (*.gbk)|*.gbk|Все файлы (*.*)|*.*"));
    if (file.isEmpty()) return;
    StartBackup(file, databaseName, user, nullptr, password);
}

QString UpgradeBackupFileName(const QString &serverFileName, const QDateTime &now) {
    const QFileInfo fi(serverFileName);
    QString base = serverFileName;
    if (!fi.suffix().isEmpty()) base.chop(fi.suffix().size() + 1);
    return base + u'-' + now.toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss-zzz")) + QStringLiteral(".gbk");
}

QString PreUpgradeCopyFileName(const QString &backupFile) {
    QString s = backupFile;
    if (s.endsWith(QLatin1String(".gbk"))) s.chop(4);
    return s + QStringLiteral(".gdb");
}

void UpgradeJob(TqdProgress *progress, FbDatabase &database, TqdNode *oldScheme, TqdNode *newScheme, QString *copyName) {
    if (database.attachedUsers().size() > 1) throw Exception(UsersConnectedMessage());
    const QDateTime now = QDateTime::currentDateTime();
    const QString backup = UpgradeBackupFileName(database.serverFileName(), now);
    const QString copy = PreUpgradeCopyFileName(backup);
    const QString server = ServerNameOf(database);
    const QString copyDatabase = server.isEmpty() ? copy : server + u':' + copy;
    const QString library = database.libraryName();
    const QString savedLibrary = clientLibrary();
    SetServiceClientLibrary(library);
    try {
        StartBackup(backup, database.databaseName(), QStringLiteral("SYSDBA"), progress, database.password());
        StartRestore(backup, copyDatabase, QStringLiteral("SYSDBA"), progress, database.password());
    } catch (...) {
        SetServiceClientLibrary(savedLibrary);
        throw;
    }
    SetServiceClientLibrary(savedLibrary);
    if (copyName) *copyName = copyDatabase;
    try {
        ApplyScheme(database, oldScheme, newScheme, progress);
    } catch (const EqdSchemeUpgradeError &e) {
        if (!e.DatabaseChanged()) throw;
        // The live database is part way between the schemes: the copy is
        // what the user goes back to.
        throw EqdSchemeUpgradeError(
            e.message() + QStringLiteral("\r\nСтруктура базы данных изменена не полностью. Копия базы данных до обновления: ") +
                copyDatabase,
            e.Stage());
    }
    progress->AppendAndEndLine(QString());
    progress->AppendAndEndLine(kStars64);
    progress->AppendAndEndLine(QStringLiteral("Обновление завершено"));
    progress->AppendAndEndLine(kStars64);
}

void ApplyNewScheme(FbDatabase &database, const QString &schemeFile) {
    QString oldText;
    {
        FbTransaction tr(&database, {QStringLiteral("read"), QStringLiteral("nowait"), QStringLiteral("read_committed"),
                                     QStringLiteral("rec_version")});
        tr.start();
        FbStatement st(&database, &tr);
        st.setSql(QStringLiteral("select db.\"fScheme\" from \"tDatabase\" db"));
        st.execute();
        if (st.eof()) throw Exception(QStringLiteral("Scheme not found"));
        oldText = st.value(0).toString();
        st.close();
        tr.commit();
    }
    QFile f(schemeFile);
    if (!f.open(QIODevice::ReadOnly)) throw PlatformErrors::cannotOpen(schemeFile);
    const QString newText = Cp1251::decode(f.readAll());
    f.close();
    std::unique_ptr<TqdNode> oldScheme = XmlLoadString(oldText);
    std::unique_ptr<TqdNode> newScheme = XmlLoadString(newText);

    SetProgressLogFolder(ProgramFolder());
    RunProgress([&](TqdProgress *p, void *) { UpgradeJob(p, database, oldScheme.get(), newScheme.get()); });

    FbTransaction tr(&database);
    tr.commitOrRollback([&] {
        FbStatement st(&database, &tr);
        st.setSql(QStringLiteral("update \"tDatabase\" set \"fScheme\" = :\"aScheme\""));
        st.setParam(QStringLiteral("aScheme"), Variant(newText));
        st.execute();
    });
    QFile::remove(schemeFile);
}

bool UpgradeAtStart(FbDatabase &database, bool isAdmin) {
    if (!isAdmin) return false;
    const QString file = ProgramFile(QStringLiteral("scheme.new.xml"));
    if (!QFileInfo::exists(file)) return false;
    const QString question = QStringLiteral("Структура данных была изменена, применить изменения ?");
    const bool yes = BackupHooks().confirmWarning ? BackupHooks().confirmWarning(question)
                                                  : AppServices::Confirm(question, QStringLiteral("Предупреждение"));
    if (!yes) return false;
    ApplyNewScheme(database, file);
    return true;
}

void RefreshIndexStatistics(FbDatabase &database) {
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
                st.setSql(QStringLiteral("set statistics index \"") + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"');
                st.execute();
            });
        } catch (const Exception &e) {
            // A user without the right to it keeps the old figures.
            TraceLog(QStringLiteral("index statistics ") + name + QStringLiteral(": ") + e.message());
            return;
        }
    }
}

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
