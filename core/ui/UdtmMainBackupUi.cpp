/*
 * Installs the progress dialog, then fills the backup hooks with Qt dialogs: a save dialog for the
 * backup file and a Yes/No warning for the upgrade question. In an unattended run the two hooks
 * are left as they were.
 */
#include "UdtmMainBackupUi.h"

#include "TermSignal.h"
#include "UdtmMainBackup.h"
#include "UfrmProgress.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

// Splits on "|" and keeps only the parts at positions 0, 2, 4 and so on, joined by ";;", the
// separator Qt uses between the entries of a filter list.
QString FileDialogFilter(const QString &pipeFilter) {
    const QStringList parts = pipeFilter.split(u'|');
    QStringList out;
    for (int i = 0; i < parts.size(); i += 2) out << parts[i];
    return out.join(QStringLiteral(";;"));
}

void InstallBackupUi() {
    InstallProgressDialog();
    // Unattended, the file choice counts as cancelled and the upgrade
    // question as answered No: the start goes on with the old scheme.
    if (UnattendedRun()) return;
    TprgBackupHooks &h = BackupHooks();
    h.saveFileName = [](const QString &title, const QString &proposed, const QString &extension, const QString &filter) {
        QFileDialog dlg(QApplication::activeWindow(), title, QString(), FileDialogFilter(filter));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(extension);
        dlg.selectFile(proposed);
        // Clearing DontConfirmOverwrite keeps Qt's own question before an existing file is
        // replaced.
        dlg.setOption(QFileDialog::DontConfirmOverwrite, false);
        // Cancel, or an accepted dialog with no file selected, gives an empty string.
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
        return dlg.selectedFiles().first();
    };
    h.confirmWarning = [](const QString &text) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Предупреждение"), text, QMessageBox::Yes | QMessageBox::No,
                        QApplication::activeWindow());
        // The fixed object name lets the box be found among the application's widgets while it is
        // open.
        box.setObjectName(QStringLiteral("UpgradeQuestion"));
        return box.exec() == QMessageBox::Yes;
    };
}
