#pragma once
#include <QDialog>
#include <QString>
#include <functional>

class QLineEdit;
class QRadioButton;

// The database choice: an existing file, or a new one made from the templates.
class TfrmVrConnect : public QDialog {
    Q_OBJECT
public:
    explicit TfrmVrConnect(const QString &currentPath, QWidget *parent = nullptr);

    QString Path() const;
    void SetPath(const QString &path);
    bool CreateNew() const;
    void SetCreateNew(bool on);

    QLineEdit *PathEdit() const { return m_path; }

public slots:
    void accept() override;

private:
    void Browse();

    QLineEdit *m_path;
    QRadioButton *m_existing;
    QRadioButton *m_create;
};

namespace VrConnect {
// connection/path of the program folder's settings.xml ("" when none).
QString ConnectionPath(const QString &programFolder);
// Writes connection/path, keeping every other key of the file.
void WriteConnectionPath(const QString &programFolder, const QString &path);
// Makes the database when asked, then records it.
void ApplyChoice(const QString &programFolder, const QString &path, bool createNew);
// Restores a backup for the database of the settings (VrRestore::Restore);
// a server's database restored under a new name becomes connection/path.
// Returns the connection path now in use.
// askUnverified answers the question before a backup without digests is taken.
QString RestoreBackup(const QString &programFolder, const QString &backupFile, const std::function<void(const QString &)> &log = {},
                      const std::function<bool(const QString &)> &askUnverified = {});

// The launcher's windows speak Russian, as the main program's do.
void SetUpApplication();

// The launcher's two interactive modes; true when a database was chosen or
// restored. Neither starts vrmain (StartMainProgramAgain does).
bool RunConnect(const QString &programFolder);
bool RunRestore(const QString &programFolder);
bool StartMainProgram(const QString &programFolder);
// True when vrmain started the launcher (and ended for it): a restore
// brings it back whatever its outcome.
bool StartedByMainProgram();
// Waits up to waitMs for the main program that started the launcher to end,
// then starts vrmain; says so when it could not be started.
void StartMainProgramAgain(const QString &programFolder, int waitMs);
// A message box, or a line on the error output for the unattended restore.
void Tell(int icon, const QString &text);
} // namespace VrConnect
