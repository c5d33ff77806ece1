#pragma once
#include <QString>
#include <QStringList>

// Switches of the form "--<name>=<value>" on the command line.

// Value of the first argument "--<name>=<value>"; arguments exclude the program.
bool CommandLineParam(const QString &name, QString &value, const QStringList &arguments);
bool CommandLineParam(const QString &name, QString &value);   // the process's own arguments
// The connection switches path, fbuser and fbpwd, taken only all together.
bool CommandLineConnection(QString &path, QString &user, QString &password, const QStringList &arguments);
bool CommandLineConnection(QString &path, QString &user, QString &password);
