/*
 * Looks up "--name=value" switches in a list of arguments, with overloads that take the running
 * program's arguments without its own path.
 */
#include "UqdCommandLine.h"

#include "UqdUtils.h"

#include <QCoreApplication>

bool CommandLineParam(const QString &name, QString &value, const QStringList &arguments) {
    for (const QString &arg : arguments) {
        // "--x=" is the shortest form and gives an empty value; the value is everything after the
        // first '=', so "--path=a=b" gives "a=b".
        if (arg.size() < 4 || !arg.startsWith(QLatin1String("--"))) continue;
        const qsizetype eq = arg.indexOf(u'=');
        if (eq < 0) continue;
        if (TrimLow(arg.mid(2, eq - 2)) != name) continue;
        value = arg.mid(eq + 1);
        return true;
    }
    return false;
}

bool CommandLineParam(const QString &name, QString &value) {
    return CommandLineParam(name, value, QCoreApplication::arguments().mid(1));
}

bool CommandLineConnection(QString &path, QString &user, QString &password, const QStringList &arguments) {
    // The outputs change only when all three switches are found.
    QString p, u, w;
    if (!CommandLineParam(QStringLiteral("path"), p, arguments) || !CommandLineParam(QStringLiteral("fbuser"), u, arguments)
        || !CommandLineParam(QStringLiteral("fbpwd"), w, arguments))
        return false;
    path = p;
    user = u;
    password = w;
    return true;
}

bool CommandLineConnection(QString &path, QString &user, QString &password) {
    return CommandLineConnection(path, user, password, QCoreApplication::arguments().mid(1));
}
