#include "VrConnect.h"

#include "FbServices.h"
#include "ProtectedText.h"
#include "UqdXmlParser.h"
#include "VrCreateDb.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {
const QString kTitle = QStringLiteral("Ворсиль");

std::unique_ptr<TqdNode> loadSettings(const QString &folder) {
    const QString file = QDir(folder).filePath(QStringLiteral("settings.xml"));
    if (QFileInfo::exists(file)) return XmlLoadFile(file);
    return std::make_unique<TqdNode>(nullptr, QStringLiteral("params"));
}
} // namespace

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

QString TfrmVrConnect::Path() const { return m_path->text().trimmed(); }
void TfrmVrConnect::SetPath(const QString &path) { m_path->setText(path); }
bool TfrmVrConnect::CreateNew() const { return m_create->isChecked(); }
void TfrmVrConnect::SetCreateNew(bool on) { (on ? m_create : m_existing)->setChecked(true); }

void TfrmVrConnect::Browse() {
    const QString filter = QStringLiteral("Базы данных (*.gdb *.fdb);;Все файлы (*)");
    const QString file = CreateNew() ? QFileDialog::getSaveFileName(this, windowTitle(), Path(), filter)
                                     : QFileDialog::getOpenFileName(this, windowTitle(), Path(), filter);
    if (!file.isEmpty()) SetPath(QDir::toNativeSeparators(file));
}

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

QString VrConnect::ConnectionPath(const QString &programFolder) {
    std::unique_ptr<TqdNode> settings = loadSettings(programFolder);
    return settings->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("path"))->Content().AsString();
}

void VrConnect::WriteConnectionPath(const QString &programFolder, const QString &path) {
    std::unique_ptr<TqdNode> settings = loadSettings(programFolder);
    settings->ForceChild(QStringLiteral("connection"))->ForceChild(QStringLiteral("path"))->Content().SetString(path);
    XmlSaveFile(settings.get(), QDir(programFolder).filePath(QStringLiteral("settings.xml")));
}

void VrConnect::ApplyChoice(const QString &programFolder, const QString &path, bool createNew) {
    if (createNew) {
        VrCreateDb::Options o;
        o.templatesFolder = VrCreateDb::TemplatesFolder(programFolder);
        VrCreateDb::Create(path, o);
    }
    WriteConnectionPath(programFolder, path);
}

void VrConnect::RestoreBackup(const QString &programFolder, const QString &backupFile,
                              const std::function<void(const QString &)> &log) {
    std::unique_ptr<TqdNode> settings = loadSettings(programFolder);
    TqdNode *connection = settings->ChildByName(QStringLiteral("connection"));
    QString path = connection->ChildByName(QStringLiteral("path"))->Content().AsString();
    if (path.isEmpty()) path = QDir(programFolder).filePath(QStringLiteral("vr.gdb"));
    QString server, local;
    FbServices::splitDatabaseName(path, server, local);
    FbServices services;
    services.setServerName(server);
    const QString user = connection->ChildByName(QStringLiteral("user"))->Content().AsString();
    if (!user.isEmpty()) services.setUserName(user);
    const QString pwd = connection->ChildByName(QStringLiteral("pwd"))->Content().AsString();
    if (!pwd.isEmpty()) services.setPassword(UnprotectText(pwd));
    services.attach();
    services.startRestore(backupFile, local, true, true);
    services.readAll(log);
    services.detach();
}

bool VrConnect::StartMainProgram(const QString &programFolder) {
    return QProcess::startDetached(QDir(programFolder).filePath(QStringLiteral("vrmain")), {}, programFolder);
}

bool VrConnect::RunConnect(const QString &programFolder) {
    QString current = ConnectionPath(programFolder);
    if (current.isEmpty()) current = QDir::toNativeSeparators(QDir(programFolder).filePath(QStringLiteral("vr.gdb")));
    TfrmVrConnect dialog(current);
    if (!QFileInfo::exists(current)) dialog.SetCreateNew(true);
    for (;;) {
        if (dialog.exec() != QDialog::Accepted) return false;
        try {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            ApplyChoice(programFolder, dialog.Path(), dialog.CreateNew());
            QApplication::restoreOverrideCursor();
            break;
        } catch (const std::exception &e) {
            QApplication::restoreOverrideCursor();
            QMessageBox::critical(&dialog, kTitle, QString::fromUtf8(e.what()));
        }
    }
    return StartMainProgram(programFolder);
}

bool VrConnect::RunRestore(const QString &programFolder) {
    const QString file = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Восстановление базы данных"), programFolder,
                                                      QStringLiteral("Резервные копии (*.gbk);;Все файлы (*)"));
    if (file.isEmpty()) return false;
    QString path = ConnectionPath(programFolder);
    if (QMessageBox::question(nullptr, kTitle,
                              QStringLiteral("База данных \"%1\" будет заменена копией \"%2\". Продолжить?").arg(path, file))
        != QMessageBox::Yes)
        return false;
    try {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        RestoreBackup(programFolder, file);
        QApplication::restoreOverrideCursor();
    } catch (const std::exception &e) {
        QApplication::restoreOverrideCursor();
        QMessageBox::critical(nullptr, kTitle, QString::fromUtf8(e.what()));
        return false;
    }
    QMessageBox::information(nullptr, kTitle, QStringLiteral("База данных восстановлена"));
    return StartMainProgram(programFolder);
}
