#pragma once
#include "UfrmCommon.h"

class QComboBox;
class QLineEdit;
class QPushButton;

// The login window: a program user and password; OK connects and checks.
class TfrmLogin : public TfrmCommon {
    Q_OBJECT
public:
    explicit TfrmLogin(QWidget *owner = nullptr);

    QComboBox *edtUser;
    QLineEdit *edtPassword;
    QPushButton *btnOK;
    QPushButton *btnCancel;
    QPushButton *btnDatabase;

    // The whole login (silent when the database allows it); true when a user
    // logged in.
    static bool Execute();
    // The window alone, over the user names: userName in is proposed, out is
    // the name entered.
    static bool ShowWindow(const QStringList &users, QString &userName);

public slots:
    void btnOKClick();
    void btnDatabaseClick();

protected:
    void showEvent(QShowEvent *event) override;
};
