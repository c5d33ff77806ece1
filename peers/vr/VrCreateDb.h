#pragma once
#include "Exceptions.h"

#include <QString>
#include <functional>

VR_DECLARE_EXCEPTION(EVrLauncherError, Exception);

// Making a working database from the scheme templates: the generator's script
// and the system objects it keeps in the run-time scheme only (system keys,
// indexes, collectors, initial data), then the scheme itself in tDatabase.
namespace VrCreateDb {
struct Options {
    QString templatesFolder;                  // holds scheme.in.xml, inc.qd, inc.common
    QString templateFile = QStringLiteral("scheme.in.xml");
    QString libraryName;                      // empty: the data layer's default client
    qint64 gid = -1;                          // -1: a random station number
    std::function<void(const QString &)> log; // progress lines
};

// The templates folder of a program folder.
QString TemplatesFolder(const QString &programFolder);

// Raises when the file exists already or any step fails; a half-made file is removed.
void Create(const QString &databasePath, const Options &options);
} // namespace VrCreateDb
