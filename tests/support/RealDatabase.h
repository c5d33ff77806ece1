#pragma once
#include <QString>

// Databases made from the system's own scheme templates, the way an
// installation makes them: by running the launcher `vr --create-db=PATH` of
// the program folder (VR_BIN_DIR), which reads the templates beside it.
//
//     const QString error = RealDb::Create(dir.filePath("vr.gdb"));
//     QVERIFY2(error.isEmpty(), qPrintable(error));
namespace RealDb {
// The program folder of the build: vr, vrmain and templates/.
QString BinFolder();
QString TemplatesFolder();

// Runs the launcher; empty on success, else what it said.
QString Create(const QString &path);

// A new file holding the database the launcher makes. The launcher runs once
// per test process; later calls copy its file (nobody is attached to it).
QString CreateCopy(const QString &path);

// Copies the templates folder (with its include folders) into folder, to be
// edited there; empty on success.
QString CopyTemplates(const QString &folder);

// The run-time scheme stored in tDatabase.fScheme; empty when there is no row.
QString StoredScheme(const QString &path);
} // namespace RealDb
