#pragma once
#include "UfrmDialog.h"

class QLineEdit;

// Asks for a database account when the server refuses the one tried.
class TfrmFBUserPwd : public TfrmDialog {
    Q_OBJECT
public:
    explicit TfrmFBUserPwd(QWidget *owner = nullptr);

    QLineEdit *edtUser;
    QLineEdit *edtPwd;

    // user in and out, password out; true on OK.
    static bool Execute(QString &user, QString &password);

protected:
    void showEvent(QShowEvent *event) override;
};
