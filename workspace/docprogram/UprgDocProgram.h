#pragma once
#include "UqdIpc.h"

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

// The document program "Ксилон": version 6 started with switches, version 7
// asked over its request channel to show a document.

// 0: no such file, 1: too old (release below 27), 2: usable. A file without
// version information raises "Absent version info".
int DocProgramVersionOk(const QString &path);
// The version-6 executable, asking for its folder when the setting's is unusable.
bool LocateDocProgram(QString &path);

// Whether a path that another program gave us may be started: absolute,
// existing, a regular file, executable.
bool IsStartableExecutable(const QString &path);

// Starts the program with its arguments (no shell; null standard handles) and
// waits, with the wait window up, until it ends. False when it did not start.
bool RunDocProgramAndWait(const QString &program, const QStringList &arguments);

// The document reference of a ".hx7" attachment: false for any other
// attachment; a reference without a usable identifier and type raises
// "Отстутсвуют сведения о документе".
bool GetDocumentRef(const QString &attachId, QString &docId, QString &docType);

// The "show-doc" request for the document.
TqdIpcRecord ShowDocRequest(const QString &docId, const QString &docType);
// Asks the running version 7 to show the document, starting it when none runs.
void ShowDocumentByIpc(const QString &docId, const QString &docType);

// What the tests put in place of the user's folder choice, the shell start and
// the pause between two looks at the channel.
struct TDocProgramHooks {
    std::function<QString(QWidget *parent)> chooseFolder;
    std::function<bool(const QString &exe)> startDetached;
    std::function<void(int ms)> sleep;
};
TDocProgramHooks &DocProgramHooks();
