#pragma once
#include "Exceptions.h"

#include <QString>
#include <QStringList>

class FbDatabase;
class TdtmMain;

// Connection and login of the main program, without its windows: they come
// through the login and account hooks of AppServices. The main data module
// given holds the settings, the connection and the current user.

// Database error codes that ask for another account.
inline constexpr qint64 FbLoginErrorCode = 335544472;
inline constexpr qint64 FbLockErrorCode = 335544345;

// The installation's database password for an empty connection/pwd (the
// setting connection/default_pwd, protected or plain; "plumtrove" when unset).
QString DefaultAdminPassword(const TdtmMain &dm);

// A bare server name gets the alias ":vrbase"; anything else stays as it is.
QString CompleteDbPath(const QString &path);
// Makes connection/path known: vr.gdb of the program folder, else the launcher
// is asked (and the program is to end). True when a path is known.
bool CheckDbPath(TdtmMain &dm);
// Opens the connection with the account of the settings, asking for another
// one when the server refuses it. A failure is shown and ends in EAbort.
void ConnectDatabase(TdtmMain &dm, FbDatabase &database);
// Checks a program user's password and makes it current; raises otherwise.
void CheckUserPassword(TdtmMain &dm, const QString &name, const QString &password);
// Logs in without a window when the database allows it; userNames gets the
// names of the program's users (sorted) whenever the database was reached.
bool SilentLogin(TdtmMain &dm, QStringList &userNames);
// The login window's OK: connect, check, make current. False (connection
// closed, error shown) when the window is to stay open.
bool TryLogin(TdtmMain &dm, const QString &name, const QString &password);
// The whole login: path, silent login, else the login window. True when a
// user logged in (the connection is then open).
bool LoginExecute(TdtmMain &dm);

// A non-empty password whose digest would come out empty would let any
// password in: such a password must not be set.
bool IsUsablePassword(const QString &userName, const QString &password);
// Raises when IsUsablePassword refuses the password.
void CheckUsablePassword(const QString &userName, const QString &password);
