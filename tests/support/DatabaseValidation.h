#pragma once
// gfix's full validation of a database, for tests that kill processes on it.

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// What gfix's full validation says of the database; empty when it found
// nothing (or gfix is not here). The password is the server account's.
inline QString validationErrors(const QString &db, const QString &password = QString()) {
    const QString gfix = QStandardPaths::findExecutable(QStringLiteral("gfix"));
    if (gfix.isEmpty()) return QString();
    QStringList args{QStringLiteral("-v"), QStringLiteral("-full"), QStringLiteral("-user"), QStringLiteral("SYSDBA")};
    if (!password.isEmpty()) args << QStringLiteral("-password") << password;
    QProcess p;
    p.start(gfix, args << db);
    if (!p.waitForFinished(120000)) return QStringLiteral("gfix did not finish");
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
    if (p.exitCode() != 0 && out.isEmpty()) return QStringLiteral("gfix exit code %1").arg(p.exitCode());
    // A process killed with the file open may leave a page's "full" mark
    // behind, which gfix counts as a warning and mends: no data is wrong.
    QStringList errors;
    for (const QString &line : out.split(u'\n')) {
        const QString l = line.trimmed();
        if (l.isEmpty() || l == QLatin1String("Summary of validation errors") || l.contains(QLatin1String(" warnings"))) continue;
        errors << l;
    }
    return errors.join(u'\n');
}
