#pragma once
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QProcess;
class QUrl;

// Starting other programs. The database engine opens the database and its
// lock files without close-on-exec: a child that kept them would hold the
// database after this program ends. Every program this system starts goes
// through here and gets only its standard input, output and error.

// Starts program detached (its own session, not this program's child), in
// folder when one is given, with environment when it is not empty (else this
// program's). False when it could not be started; pid receives its id.
bool StartDetachedProgram(const QString &program, const QStringList &arguments, const QString &folder = QString(),
                          const QProcessEnvironment &environment = QProcessEnvironment(), qint64 *pid = nullptr);

// A process started and awaited through QProcess gets no more than its
// standard channels too.
void KeepFilesFromChild(QProcess &process);

// Opens a file or an address with the desktop's program: xdg-open started as
// above; where there is none, the platform's own opener (none offscreen).
bool OpenWithDesktop(const QUrl &url);

// Whether the desktop has a program for web pages: a default for HTML, a
// BROWSER setting or a browser on the path. xdg-open starts even where it
// then finds none, and says so to nobody.
bool DesktopOpensWebPages();
