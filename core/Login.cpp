/*
 * Runs the program's login. It settles the database path, then opens the connection with the
 * stored account, asking for another one when the server refuses it. It then logs in silently when
 * the database allows it, or else shows the login window. Settings are read and written under the
 * "connection" node of the main data module's settings, and stored passwords are protected text
 * that is unprotected before use. Windows and message boxes come only through the AppServices
 * hooks. A failure already shown to the user travels as EAbort, so callers only close the
 * connection and do not show it again.
 */
#include "Login.h"

#include "AppServices.h"
#include "Cp1251.h"
#include "FbDatabase.h"
#include "FbUserMessage.h"
#include "ProtectedText.h"
#include "UdtmMain.h"
#include "UdtmMainBackup.h"
#include "UprgUtils.h"
#include "UqdVarUtils.h"

#include <QFileInfo>
#include <QRandomGenerator>

namespace {
// Every read or write of the connection settings needs the settings to be loaded first. ForceChild
// creates the "connection" node when it is missing.
TqdNode *connectionNode(TdtmMain &dm) {
    if (!dm.Settings()) throw Exception(QStringLiteral("The settings are not loaded"));
    return dm.Settings()->ForceChild(QStringLiteral("connection"));
}

QString connectionText(TdtmMain &dm, const char *key) {
    return connectionNode(dm)->ChildByName(QLatin1String(key))->Content().AsString();
}

void setConnectionText(TdtmMain &dm, const char *key, const QString &value) {
    connectionNode(dm)->ForceChild(QLatin1String(key))->Content().SetString(value);
}

// Only Latin letters, digits, '-', '.' and Cyrillic letters (А..я plus Ё and ё) count. Any other
// character, such as '/', '\' or ':', marks the text as more than a bare server name.
bool isPathChar(QChar c) {
    const ushort u = c.unicode();
    if (u == '-' || u == '.' || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z')) return true;
    if (u == 0x0401 || u == 0x0451) return true;          // Ё ё
    return u >= 0x0410 && u <= 0x044F;                    // А..я
}

// A stored password this account's key cannot read (another account's, a lost
// key) counts as none: the default and then the account prompt take over.
QString readablePassword(const QString &stored) {
    try {
        // UnprotectText raises EProtectedText for a value this account's key cannot read. The
        // trace keeps the reason while the caller gets an empty password.
        return UnprotectText(stored);
    } catch (const EProtectedText &e) {
        TraceLog(QStringLiteral("stored password ignored: ") + e.message());
        return QString();
    }
}

// The connection's name, account and password from the settings.
void applyConnectionSettings(TdtmMain &dm, FbDatabase &db) {
    // CompleteDbPath adds the alias to a bare server name before the engine sees it.
    db.setDatabaseName(CompleteDbPath(connectionText(dm, "path")));
    const QString user = connectionText(dm, "user");
    // An empty stored user falls back to SYSDBA, the engine's administrator account.
    db.setUserName(user.isEmpty() ? QStringLiteral("SYSDBA") : user);
    const QString pwd = readablePassword(connectionText(dm, "pwd"));
    // An empty or unreadable stored password falls back to the installation's default password.
    db.setPassword(pwd.isEmpty() ? DefaultAdminPassword(dm) : pwd);
    // AccountSet tells StoreConnectionSettings that the connection's account is now the one to
    // save back into the settings.
    dm.AccountSet = true;
}

void showConnectFailure(const QString &message) {
    AppServices::MessageBox(QStringLiteral("Не удалось установить соединение") + QStringLiteral("\r\r") + message,
                            QStringLiteral("Ворсиль"), AppServices::Icon::Error);
}

// The names are read through the work read transaction, which the statement starts itself when it
// is not running. They come back sorted by the query.
QStringList userNames(TdtmMain &dm) {
    FbStatement q(&dm.dtbMain, &dm.trnWorkRead);
    q.setAutoStartTransaction(true);
    q.setSql(QStringLiteral("select \"fName\" from \"tUser\" order by \"fName\""));
    q.execute();
    QStringList names;
    for (; !q.eof(); q.next()) names << q.value(0).toString();
    q.close();
    return names;
}
} // namespace

// The value is read with ChildByName, so the const module's settings gain no nodes. With no
// settings loaded the stored value stays empty. A value that will not unprotect counts as unset,
// the same as an empty one, and the built-in default is returned.
QString DefaultAdminPassword(const TdtmMain &dm) {
    QString stored;
    if (dm.Settings())
        stored = dm.Settings()->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("default_pwd"))->Content().AsString();
    stored = readablePassword(stored);
    return stored.isEmpty() ? QStringLiteral("plumtrove") : stored;
}

// Example: "srv1" holds only path characters and becomes "srv1:vrbase". "srv1:/db/vr.gdb" stops at
// ':' and is returned unchanged. An empty text has no character to stop at, so it becomes
// ":vrbase".
QString CompleteDbPath(const QString &path) {
    for (QChar c : path)
        if (!isPathChar(c)) return path;
    return path + QStringLiteral(":vrbase");
}

bool CheckDbPath(TdtmMain &dm) {
    // An empty setting first tries vr.gdb next to the program. Otherwise RunLauncherConnect starts
    // the launcher and quits the application, or raises when the launcher cannot be started; path
    // then stays empty and false is returned.
    QString path = connectionText(dm, "path");
    if (path.isEmpty()) {
        const QString local = ProgramFile(QStringLiteral("vr.gdb"));
        if (QFileInfo::exists(local))
            path = QFileInfo(local).absoluteFilePath();
        else
            RunLauncherConnect();
    }
    // The absolute path that was found is written back, so later connections use it.
    setConnectionText(dm, "path", path);
    return !path.isEmpty();
}

void ConnectDatabase(TdtmMain &dm, FbDatabase &db) {
    try {
        applyConnectionSettings(dm, db);
        // The loop repeats until the engine accepts an account. Each login or lock refusal asks
        // the user through the account prompt, then tries again with what was typed.
        for (;;) {
            try {
                db.open();
                return;
            } catch (const EFbError &e) {
                // Any other engine error is not about the account and leaves the loop at once.
                if (e.fbCode() != FbLoginErrorCode && e.fbCode() != FbLockErrorCode) throw;
                QString user = db.userName(), password;
                const bool ok = AppServices::AccountPrompt(user, password);
                AppServices::ProcessEvents();
                // Cancelling the prompt rethrows the original refusal, which the handlers below
                // show.
                if (!ok) throw;
                db.setUserName(user);
                db.setPassword(password);
            }
        }
    } catch (const Exception &e) {
        // Each failure is shown here. EAbort with an empty message then tells callers the failure
        // was already reported.
        showConnectFailure(FbUserMessage(e));
        throw EAbort(QString());
    } catch (const std::exception &e) {
        showConnectFailure(FbUserMessage(e));
        throw EAbort(QString());
    } catch (...) {
        // An exception of unknown type is shown but not rethrown. Callers then find the connection
        // still closed through isConnected.
        AppServices::MessageBox(QStringLiteral("Unknown exception"), QStringLiteral("Ворсиль"), AppServices::Icon::Error);
    }
}

void CheckUserPassword(TdtmMain &dm, const QString &name, const QString &password) {
    // The name lookup runs in the read transaction, which is started here when it is not running.
    dm.trnRead.startIfNeeded();
    IqdVarListPtr row;
    const IqdVarListPtr params = MakeVarList({Variant("aName"), Variant(name)});
    // SelectRow raises with the wrong-user-name message when no user has this name.
    SelectRow(dm.trnRead,
              QStringLiteral("select \"fObject\", \"fGroup\", \"fName\", \"fPwd\", \"fRights\" from \"tUser\" where \"fName\" = :\"aName\""),
              params.get(), row, QStringLiteral("Неверное имя пользователя"));
    const QString storedName = row->GetValue(QStringLiteral("fName")).toString().trimmed();
    const QString storedDigest = row->GetValue(QStringLiteral("fPwd")).toString().trimmed();
    // The digest covers the stored, trimmed name followed by the password. An empty stored digest
    // means the user has no password, and any entry is accepted.
    if (!storedDigest.isEmpty() && PasswordDigest(storedName + password) != storedDigest) {
        AppServices::MessageBox(QStringLiteral("Неверный пароль"), QStringLiteral("Ворсиль"), AppServices::Icon::Error);
        // A wrong password closes the connection before EAbort, so the next attempt connects again
        // from the start.
        dm.CloseConnection();
        throw EAbort(QString());
    }
    // Only after the check does the row become the current user, which fills the aUser and aGroup
    // variables.
    dm.SetCurrentUser(*row);
}

bool SilentLogin(TdtmMain &dm, QStringList &names) {
    names.clear();
    // Only an explicit "0" in connection/silent turns the silent attempt off. An absent value or
    // any other value allows it.
    if (connectionText(dm, "silent") == QLatin1String("0")) return false;
    FbDatabase &db = dm.dtbMain;
    ConnectDatabase(dm, db);
    // ConnectDatabase may have shown an error of unknown type without raising. The connection,
    // still closed, ends the attempt here.
    if (!db.isConnected()) return false;

    dm.trnWorkRead.startIfNeeded();
    IqdVarListPtr row;
    SelectRow(dm.trnWorkRead, QStringLiteral("select count(*) \"aCount\" from \"tUser\""), nullptr, row);
    // A missing row counts as zero users.
    const qint64 count = row ? row->GetValue(QStringLiteral("aCount")).toInt64() : 0;
    bool ok = false;
    if (count == 0) {
        // A new database: it gets its random number and the first user, an
        // administrator without password.
        const qint64 gid = QRandomGenerator::global()->bounded(2147473647) + 10000;
        // bounded(2147473647) gives 0..2147473646, so the number lies in 10000..2147483646, below
        // the 32-bit signed limit. It is bound as text.
        const IqdVarListPtr gidParams = MakeVarList({Variant("aGID"), Variant(QString::number(gid))});
        ExecCommand(dm.trnWorkWrite, QStringLiteral("update \"tDatabase\" set \"GID\" = :aGID"), gidParams.get());
        // The new user's identifier comes from the gObject generator through the work read
        // transaction.
        const QString id = dm.NewObjectIDWork(QStringLiteral("gObject"));
        const IqdVarListPtr userParams = MakeVarList({Variant("aID"), Variant(id)});
        // The first user is named "user", which is also the name the login window offers when no
        // last user is stored.
        ExecCommand(dm.trnWorkWrite,
                    QStringLiteral("execute procedure \"pUserInsert\"(:aID, null, 'user', '', '', '', '', 'A', null)"),
                    userParams.get());
        ok = true;
    } else if (count == 1) {
        // With a single user, silent login is allowed only when that user has no password digest.
        SelectRow(dm.trnWorkRead, QStringLiteral("select \"fPwd\" from \"tUser\""), nullptr, row);
        ok = row && row->GetValue(QStringLiteral("fPwd")).toString().trimmed().isEmpty();
    }
    if (ok) {
        // The one user is read. SelectRow raises with the given message if the table turns out
        // empty.
        SelectRow(dm.trnWorkRead, QStringLiteral("select \"fObject\", \"fGroup\", \"fName\", \"fRights\" from \"tUser\""),
                  nullptr, row, QStringLiteral("table \"user\" empty"));
        dm.SetCurrentUser(*row);
    }
    // The names are gathered whether or not the silent login succeeded, so the login window can
    // list them.
    names = userNames(dm);
    // A refused silent login closes the connection, and the window's TryLogin opens it again.
    if (!ok) dm.CloseConnection();
    return ok;
}

bool TryLogin(TdtmMain &dm, const QString &name, const QString &password) {
    try {
        try {
            ConnectDatabase(dm, dm.dtbMain);
        } catch (const EAbort &) {
            // EAbort has already been shown and passes through unchanged. Any other Exception from
            // connecting is shown below and becomes EAbort.
            throw;
        } catch (const Exception &e) {
            showConnectFailure(FbUserMessage(e));
            throw EAbort(QString());
        }
        // ConnectDatabase can return with the connection closed after an exception of unknown
        // type. False then keeps the window open.
        if (!dm.dtbMain.isConnected()) return false;
        CheckUserPassword(dm, name, password);
        return true;
    } catch (const std::exception &e) {
        // Every failure closes the connection, so the next OK starts a fresh connect.
        dm.CloseConnection();
        AppServices::ShowException(e);
    } catch (...) {
        dm.CloseConnection();
        AppServices::MessageBox(QStringLiteral("Unknown exception"), QStringLiteral("Ворсиль"), AppServices::Icon::Error);
    }
    return false;
}

bool LoginExecute(TdtmMain &dm) {
    TraceLog(QStringLiteral("form login enter"));
    // Without a path there is nothing to log in to: either the launcher was started, or none was
    // found.
    if (!CheckDbPath(dm)) {
        TraceLog(QStringLiteral("form login not check db path"));
        return false;
    }
    TraceLog(QStringLiteral("form login try connect"));
    QStringList names;
    bool silent = false;
    try {
        silent = SilentLogin(dm, names);
        TraceLog(silent ? QStringLiteral("form login try connect true") : QStringLiteral("form login try connect false"));
    } catch (const EAbort &) {
        TraceLog(QStringLiteral("form login try connect fail"));   // already shown
        dm.CloseConnection();
        silent = false;
    } catch (const std::exception &e) {
        TraceLog(QStringLiteral("form login try connect fail"));
        dm.CloseConnection();
        AppServices::ShowException(e);
        silent = false;
    } catch (...) {
        TraceLog(QStringLiteral("form login try connect fail"));
        dm.CloseConnection();
        AppServices::MessageBox(QStringLiteral("Unknown exception"), QStringLiteral("Ворсиль"), AppServices::Icon::Error);
        silent = false;
    }
    // The before-restore copy named after the database is removed only once a login has succeeded,
    // on both the silent path and the window path.
    if (silent) {
        RemoveBeforeRestoreCopy(dm.dtbMain.databaseName());
        return true;
    }

    TraceLog(QStringLiteral("form login show"));
    // The window starts with the last user who logged in, or else "user", the name silent login
    // gives the first user.
    QString user = connectionText(dm, "last_user");
    if (user.isEmpty()) user = QStringLiteral("user");
    // A false result from the window means no user logged in, so the connection opened while
    // probing is closed.
    if (!AppServices::LoginWindow(names, user)) {
        dm.CloseConnection();
        return false;
    }
    TraceLog(QStringLiteral("form login close ok"));
    // Only a completed login updates last_user.
    setConnectionText(dm, "last_user", user);
    RemoveBeforeRestoreCopy(dm.dtbMain.databaseName());
    return true;
}

// An empty password is always usable, because CheckUserPassword treats an empty digest as no
// password. A non-empty one is refused when its digest of trimmed name plus password comes out
// empty, since an empty stored digest lets any password in.
bool IsUsablePassword(const QString &userName, const QString &password) {
    return password.isEmpty() || !PasswordDigest(userName.trimmed() + password).isEmpty();
}

void CheckUsablePassword(const QString &userName, const QString &password) {
    if (!IsUsablePassword(userName, password))
        throw Exception(QStringLiteral("Этот пароль нельзя использовать, выберите другой"));
}
