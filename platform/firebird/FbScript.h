#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class FbDatabase;

// Runs an SQL script on a connected database, as isql would: statements end
// with the terminator (";" until SET TERM changes it), comments and string
// literals are respected, DDL is committed as it goes, COMMIT and ROLLBACK
// work on the script's own transaction, which is committed at the end.
// SET NAMES, SET SQL DIALECT and SET AUTODDL are accepted and ignored. The
// statements go to the server as written (no parameter rewriting).
namespace FbScript {
QStringList split(const QString &script);
// Raises the server's error for the first failing statement, with the
// statement's text appended; what was committed before stays.
void run(FbDatabase &database, const QString &script,
         const std::function<void(const QString &statement)> &beforeEach = {});
}
