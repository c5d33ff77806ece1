#pragma once
#include <QString>

// The dialogs of the backup and the upgrade at start: the progress dialog as
// the runner of long jobs, the backup file's save dialog and the warning
// that offers a new scheme.
void InstallBackupUi();
// "Описание|*.a|Все|*.*" as a file dialog's filter.
QString FileDialogFilter(const QString &pipeFilter);
