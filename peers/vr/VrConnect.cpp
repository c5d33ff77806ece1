/*
 * Runs the launcher's two modes: choosing or creating the database the program connects to, and
 * restoring a backup over it. Both end in the connection/path key of settings.xml in the program
 * folder. RunConnect shows TfrmVrConnect until ApplyChoice succeeds, and ApplyChoice creates the
 * database through VrCreateDb when asked. RunRestore picks a backup, asks for confirmation and
 * hands it to RestoreBackup, which reads the path and account from settings.xml and calls
 * VrRestore::Restore. Every settings access reloads the file, and every write saves the whole
 * tree, so the other keys survive. VR_CALLER_PID decides whether the launcher waits for the
 * program that started it, and VR_RESTORE_FILE decides whether it uses dialogs or the error
 * output.
 */
#include "VrConnect.h"

#include "ChildProcess.h"
#include "FbServices.h"
#include "ProtectedText.h"
#include "RussianDialogs.h"
#include "RussianQt.h"
#include "UqdXmlParser.h"
#include "VrCreateDb.h"
#include "VrRestore.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QThread>
#include <QVBoxLayout>
#include <csignal>
#include <cstdio>

namespace {
// Used as the title of every message box and as the application name and display name.
const QString kTitle = QStringLiteral("Ворсиль");

// A run counts as unattended when VR_RESTORE_FILE names a file; Tell then prints instead of
// showing a box.
bool unattended() { return !qEnvironmentVariable("VR_RESTORE_FILE").isEmpty(); }

// The main program that started the launcher writes settings.xml as it
// ends, and holds the database until then.
void waitForCaller(int timeoutMs) {
    // A missing or non-numeric variable converts to 0, which skips the wait entirely.
    const qint64 caller = qEnvironmentVariable("VR_CALLER_PID").toLongLong();
    // Signal 0 only tests that the process exists. Polling every 100 ms ends when the process is
    // gone, when kill fails, or when timeoutMs passes; for example, 30000 ms allows about 300
    // checks.
    QElapsedTimer t;
    t.start();
    while (caller > 0 && ::kill(static_cast<pid_t>(caller), 0) == 0 && t.elapsed() < timeoutMs) QThread::msleep(100);
}

// When the file is absent this returns a fresh, empty params root, so WriteConnectionPath can
// build the keys from nothing.
std::unique_ptr<TqdNode> loadSettings(const QString &folder) {
    const QString file = QDir(folder).filePath(QStringLiteral("settings.xml"));
    if (QFileInfo::exists(file)) return XmlLoadFile(file);
    return std::make_unique<TqdNode>(nullptr, QStringLiteral("params"));
}
} // namespace

// Builds the path field with its Browse button, the open/create radio pair with open checked, and
// OK/Cancel. OK goes through the overridden accept, which validates the input before the dialog
// closes.
TfrmVrConnect::TfrmVrConnect(const QString &currentPath, QWidget *parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("База данных"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Файл базы данных:"), this));
    auto *row = new QHBoxLayout;
    m_path = new QLineEdit(currentPath, this);
    m_path->setObjectName(QStringLiteral("edtPath"));
    m_path->setMinimumWidth(360);
    auto *browse = new QPushButton(QStringLiteral("Обзор..."), this);
    browse->setObjectName(QStringLiteral("btnBrowse"));
    row->addWidget(m_path);
    row->addWidget(browse);
    layout->addLayout(row);
    m_existing = new QRadioButton(QStringLiteral("Открыть существующую базу данных"), this);
    m_create = new QRadioButton(QStringLiteral("Создать новую базу данных"), this);
    m_existing->setChecked(true);
    layout->addWidget(m_existing);
    layout->addWidget(m_create);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("ОК"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmVrConnect::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmVrConnect::reject);
    connect(browse, &QPushButton::clicked, this, &TfrmVrConnect::Browse);
}

// Trimmed so that spaces around a typed path reach neither the existence check nor settings.xml.
QString TfrmVrConnect::Path() const { return m_path->text().trimmed(); }
void TfrmVrConnect::SetPath(const QString &path) { m_path->setText(path); }
bool TfrmVrConnect::CreateNew() const { return m_create->isChecked(); }
// Checking one button clears the other, because radio buttons with the same parent are
// auto-exclusive.
void TfrmVrConnect::SetCreateNew(bool on) { (on ? m_create : m_existing)->setChecked(true); }

void TfrmVrConnect::Browse() {
    const QString filter = QStringLiteral("Базы данных (*.gdb *.fdb);;Все файлы (*)");
    // Create mode asks for a save name, which need not exist yet; open mode asks for an existing
    // file. Both dialogs start from the current text.
    const QString file = CreateNew() ? QFileDialog::getSaveFileName(this, windowTitle(), Path(), filter)
                                     : QFileDialog::getOpenFileName(this, windowTitle(), Path(), filter);
    // A cancelled dialog returns an empty string and leaves the field as it was.
    if (!file.isEmpty()) SetPath(QDir::toNativeSeparators(file));
}

// Keeps the dialog open with a warning when the path is empty, or when create mode names a file
// that already exists. In open mode the file's existence is not tested here.
void TfrmVrConnect::accept() {
    const QString path = Path();
    QString message;
    if (path.isEmpty())
        message = QStringLiteral("Укажите файл базы данных");
    else if (CreateNew() && QFileInfo::exists(path))
        message = QStringLiteral("Файл \"%1\" уже существует").arg(path);
    if (!message.isEmpty()) {
        QMessageBox::warning(this, kTitle, message);
        return;
    }
    QDialog::accept();
}

// Each call reloads settings.xml and looks up connection, then path, by name.
QString VrConnect::ConnectionPath(const QString &programFolder) {
    std::unique_ptr<TqdNode> settings = loadSettings(programFolder);
    return settings->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("path"))->Content().AsString();
}

// ForceChild at both levels lets the first write into an absent or empty file create the keys. The
// whole tree is then saved back over settings.xml.
void VrConnect::WriteConnectionPath(const QString &programFolder, const QString &path) {
    std::unique_ptr<TqdNode> settings = loadSettings(programFolder);
    settings->ForceChild(QStringLiteral("connection"))->ForceChild(QStringLiteral("path"))->Content().SetString(path);
    XmlSaveFile(settings.get(), QDir(programFolder).filePath(QStringLiteral("settings.xml")));
}

// The database is created before the path is written, so when VrCreateDb::Create throws,
// settings.xml keeps its previous path.
void VrConnect::ApplyChoice(const QString &programFolder, const QString &path, bool createNew) {
    if (createNew) {
        VrCreateDb::Options o;
        o.templatesFolder = VrCreateDb::TemplatesFolder(programFolder);
        VrCreateDb::Create(path, o);
    }
    WriteConnectionPath(programFolder, path);
}

QString VrConnect::RestoreBackup(const QString &programFolder, const QString &backupFile,
                                 const std::function<void(const QString &)> &log,
                                 const std::function<bool(const QString &)> &askUnverified) {
    std::unique_ptr<TqdNode> settings = loadSettings(programFolder);
    TqdNode *connection = settings->ChildByName(QStringLiteral("connection"));
    QString path = connection->ChildByName(QStringLiteral("path"))->Content().AsString();
    // An empty setting falls back to vr.gdb in the program folder, the same default that
    // RunConnect and RunRestore use.
    if (path.isEmpty()) path = QDir(programFolder).filePath(QStringLiteral("vr.gdb"));
    VrRestore::Account account;
    account.user = connection->ChildByName(QStringLiteral("user"))->Content().AsString();
    const QString pwd = connection->ChildByName(QStringLiteral("pwd"))->Content().AsString();
    // The stored password is protected text. An empty one stays empty, so the account carries no
    // password.
    if (!pwd.isEmpty()) account.password = UnprotectText(pwd);
    // Restore waits up to 10000 ms for the database file to be free. It returns the same path for
    // a local database and a new name after a restore on a server.
    const QString now = VrRestore::Restore(path, backupFile, account, log, 10000, askUnverified);
    // Only a changed path needs recording; an unchanged one is already in settings.xml.
    if (now != path) {
        // The new path goes in after the main program wrote its settings.
        waitForCaller(30000);
        WriteConnectionPath(programFolder, now);
    }
    return now;
}

// Switches the Qt and dialog texts to Russian and gives the application the same title that the
// message boxes use.
void VrConnect::SetUpApplication() {
    UseRussianQt();
    UseRussianDialogs();
    QApplication::setApplicationName(kTitle);
    QApplication::setApplicationDisplayName(kTitle);
}

// Starts vrmain from the program folder as a detached process with no arguments; false when it
// could not be started.
bool VrConnect::StartMainProgram(const QString &programFolder) {
    return StartDetachedProgram(QDir(programFolder).filePath(QStringLiteral("vrmain")), {}, programFolder);
}

// Any positive VR_CALLER_PID counts, the same variable that waitForCaller polls.
bool VrConnect::StartedByMainProgram() { return qEnvironmentVariable("VR_CALLER_PID").toLongLong() > 0; }

// The wait comes first because the calling program writes settings.xml and holds the database
// until it ends. Starting vrmain only afterwards lets it find the last settings and a free file.
void VrConnect::StartMainProgramAgain(const QString &programFolder, int waitMs) {
    waitForCaller(waitMs);
    if (!StartMainProgram(programFolder))
        Tell(QMessageBox::Warning, QStringLiteral("Не удалось запустить программу \"%1\"")
                                       .arg(QDir(programFolder).filePath(QStringLiteral("vrmain"))));
}

// icon carries a QMessageBox::Icon value. In the unattended run the text goes to stderr as UTF-8,
// one line per message.
void VrConnect::Tell(int icon, const QString &text) {
    if (unattended()) {
        std::fprintf(stderr, "%s\n", text.toUtf8().constData());
        return;
    }
    QMessageBox box(static_cast<QMessageBox::Icon>(icon), kTitle, text, QMessageBox::Ok);
    box.exec();
}

bool VrConnect::RunConnect(const QString &programFolder) {
    QString current = ConnectionPath(programFolder);
    // The default is vr.gdb in the program folder, shown with native separators.
    if (current.isEmpty()) current = QDir::toNativeSeparators(QDir(programFolder).filePath(QStringLiteral("vr.gdb")));
    TfrmVrConnect dialog(current);
    // When neither the stored file nor the default exists, the dialog opens in create mode.
    if (!QFileInfo::exists(current)) dialog.SetCreateNew(true);
    // After each failure the dialog reopens with the user's last entries. The loop ends only on
    // success or cancel.
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) return false;
        try {
            // Every path out of the try restores the wait cursor, each catch before it shows its
            // error.
            QApplication::setOverrideCursor(Qt::WaitCursor);
            ApplyChoice(programFolder, dialog.Path(), dialog.CreateNew());
            QApplication::restoreOverrideCursor();
            break;
        } catch (const EFbError &e) {
            // Engine errors get a sentence naming the file and whether creating or opening failed,
            // followed by the engine's own wording.
            QApplication::restoreOverrideCursor();
            QMessageBox::critical(&dialog, kTitle,
                                  VrRestore::LauncherEngineMessage(
                                      dialog.CreateNew() ? QStringLiteral("Не удалось создать базу данных \"%1\".").arg(dialog.Path())
                                                         : QStringLiteral("Не удалось открыть базу данных \"%1\".").arg(dialog.Path()),
                                      e));
        } catch (const std::exception &e) {
            // Other errors, such as EVrLauncherError from VrCreateDb, show only their text.
            QApplication::restoreOverrideCursor();
            QMessageBox::critical(&dialog, kTitle, QString::fromUtf8(e.what()));
        }
    }
    return true;
}

bool VrConnect::RunRestore(const QString &programFolder) {
    // A file named in the environment answers the file dialog and the
    // question, and the messages go to the error output: the unattended run.
    const QString given = qEnvironmentVariable("VR_RESTORE_FILE");
    const bool unattended = !given.isEmpty();
    const auto tell = &Tell;
    QString file = given;
    if (!unattended) {
        file = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Восстановление базы данных"), programFolder,
                                            QStringLiteral("Резервные копии (*.gbk);;Все файлы (*)"));
        // Cancelling the file dialog ends this mode with false, and nothing is changed.
        if (file.isEmpty()) return false;
    }
    // path serves only the confirmation and the later check of whether the name changed;
    // RestoreBackup reads the settings again itself.
    QString path = ConnectionPath(programFolder);
    if (path.isEmpty()) path = QDir(programFolder).filePath(QStringLiteral("vr.gdb"));
    // Any answer but Yes, including closing the box, cancels.
    if (!unattended
        && QMessageBox::question(nullptr, kTitle,
                                 QStringLiteral("База данных \"%1\" будет заменена копией \"%2\". Продолжить?").arg(path, file))
               != QMessageBox::Yes)
        return false;
    // A backup without digests: the user decides; an unattended run takes it
    // only when VR_RESTORE_UNVERIFIED=on says so beforehand.
    auto askUnverified = [unattended](const QString &question) {
        // Only the exact value on accepts. An unset variable or any other value refuses, which
        // makes the restore's check throw.
        if (unattended) return qEnvironmentVariable("VR_RESTORE_UNVERIFIED") == QLatin1String("on");
        // The wait cursor set around RestoreBackup is lifted for the question and pushed again
        // after it, so the override stack stays balanced for the restore call that follows.
        QApplication::restoreOverrideCursor();
        const bool yes = QMessageBox::question(nullptr, kTitle, question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                         == QMessageBox::Yes;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        return yes;
    };
    QString now;
    try {
        if (!unattended) QApplication::setOverrideCursor(Qt::WaitCursor);
        // No log function is passed, so progress lines are not shown in either mode.
        now = RestoreBackup(programFolder, file, {}, askUnverified);
        if (!unattended) QApplication::restoreOverrideCursor();
    } catch (const std::exception &e) {
        if (!unattended) QApplication::restoreOverrideCursor();
        // In the unattended run the error reaches stderr through Tell, and the run reports false.
        tell(QMessageBox::Critical, QString::fromUtf8(e.what()));
        return false;
    }
    // A different path means a server restore under a new name, which settings.xml now holds for
    // this station only.
    if (now == path)
        tell(QMessageBox::Information, QStringLiteral("База данных восстановлена"));
    else
        tell(QMessageBox::Information,
             QStringLiteral("База данных восстановлена в \"%1\", эта станция теперь работает с ней. На других станциях "
                            "укажите этот путь к базе данных.")
                 .arg(now));
    return true;
}
