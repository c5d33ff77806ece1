/*
 * A dialog that asks for a database user name and password, laid out on Bevel1. Execute puts the
 * given name in, shows the dialog modally through ExecuteForm and copies both fields back only on
 * OK.
 */
#include "UfrmFBUserPwd.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

TfrmFBUserPwd::TfrmFBUserPwd(QWidget *owner) : TfrmDialog(owner) {
    setWindowTitle(QStringLiteral("Ввод пароля"));
    auto *form = new QFormLayout(Bevel1);
    edtUser = new QLineEdit(Bevel1);
    edtUser->setObjectName(QStringLiteral("edtUser"));
    edtPwd = new QLineEdit(Bevel1);
    edtPwd->setObjectName(QStringLiteral("edtPwd"));
    edtPwd->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Имя"), edtUser);
    form->addRow(QStringLiteral("Пароль"), edtPwd);
}

void TfrmFBUserPwd::showEvent(QShowEvent *event) {
    TfrmDialog::showEvent(event);
    // With a name already filled in, the focus moves to the password, overriding the first-field
    // focus that the base showEvent has just given to edtUser.
    if (!edtUser->text().isEmpty()) edtPwd->setFocus();
}

bool TfrmFBUserPwd::Execute(QString &user, QString &password) {
    // On Cancel both arguments keep their values; the incoming password is never shown.
    return ExecuteForm<TfrmFBUserPwd>([&user](TfrmFBUserPwd &f) { f.edtUser->setText(user); },
                                      [&user, &password](TfrmFBUserPwd &f) {
                                          user = f.edtUser->text();
                                          password = f.edtPwd->text();
                                      });
}
