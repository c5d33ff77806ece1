/*
 * Shows the login window and runs its buttons. OK hands the typed user and password to TryLogin
 * and accepts only when it succeeds; otherwise the window stays open with the password emptied.
 * The database button runs the launcher's connection and then rejects. Execute leaves the whole
 * login to LoginExecute. ShowWindow is the window alone: it is filled with the given user names
 * and the proposed name, and its second callback reads the entered name back.
 */
#include "UfrmLogin.h"

#include "AppServices.h"
#include "Login.h"
#include "UdtmMain.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

TfrmLogin::TfrmLogin(QWidget *owner) : TfrmCommon(owner) {
    setWindowTitle(QStringLiteral("Вход в систему"));
    auto *main = new QVBoxLayout(this);
    auto *grid = new QGridLayout;
    edtUser = new QComboBox(this);
    edtUser->setObjectName(QStringLiteral("edtUser"));
    edtUser->setEditable(true);
    // Typed names are not added to the list; the typed text is read back through currentText.
    edtUser->setInsertPolicy(QComboBox::NoInsert);
    edtPassword = new QLineEdit(this);
    edtPassword->setObjectName(QStringLiteral("edtPassword"));
    edtPassword->setEchoMode(QLineEdit::Password);
    edtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    grid->addWidget(new QLabel(QStringLiteral("Имя пользователя:"), this), 0, 0);
    grid->addWidget(edtUser, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Пароль:"), this), 1, 0);
    grid->addWidget(edtPassword, 1, 1);
    main->addLayout(grid);
    auto *buttons = new QHBoxLayout;
    btnDatabase = new QPushButton(QStringLiteral("База данных"), this);
    btnDatabase->setObjectName(QStringLiteral("btnDatabase"));
    btnDatabase->setAutoDefault(false);
    btnOK = new QPushButton(QStringLiteral("ОК"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    // OK is the default, so Enter in either field logs in; the other two buttons do not take Enter
    // when they hold focus.
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnDatabase);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    main->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &TfrmLogin::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnDatabase, &QPushButton::clicked, this, &TfrmLogin::btnDatabaseClick);
}

void TfrmLogin::showEvent(QShowEvent *event) {
    TfrmCommon::showEvent(event);
    // Centres the window over its owner's top-level window once the base class has shown it.
    if (QWidget *owner = parentWidget()) move(owner->window()->frameGeometry().center() - rect().center());
    // With a user name already proposed, only the password remains to type.
    if (!edtUser->currentText().isEmpty()) edtPassword->setFocus();
}

void TfrmLogin::btnOKClick() {
    if (TryLogin(*dtmMain, edtUser->currentText(), edtPassword->text())) {
        accept();
        return;
    }
    // A refused password is typed again from the start.
    edtPassword->clear();
    edtPassword->setFocus(Qt::OtherFocusReason);
}

void TfrmLogin::btnDatabaseClick() {
    try {
        RunLauncherConnect();
        // Reached only when the connection returned without throwing, and the login window then
        // closes as rejected.
        reject();
    } catch (const std::exception &e) {
        // On failure the error is shown and the login window stays open.
        AppServices::ShowException(e);
    }
}

bool TfrmLogin::Execute() { return LoginExecute(*dtmMain); }

bool TfrmLogin::ShowWindow(const QStringList &users, QString &userName) {
    return ExecuteForm<TfrmLogin>(
        [&](TfrmLogin &f) {
            f.edtUser->addItems(users);
            f.edtUser->setEditText(userName);
        },
        [&](TfrmLogin &f) { userName = f.edtUser->currentText(); });
}
