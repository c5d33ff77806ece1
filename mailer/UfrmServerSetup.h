#pragma once
#include "UqdXmlDom.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace mailer {

// "Настройки почтового сервера": server/* of the settings tree.
class TfrmServerSetup : public QDialog {
    Q_OBJECT
public:
    TfrmServerSetup(TqdNode *settings, QWidget *parent = nullptr);

    QLineEdit *edtServer = nullptr;
    QLineEdit *edtPort = nullptr;
    QLineEdit *edtSender = nullptr;
    QLineEdit *edtUser = nullptr;
    QLineEdit *edtPwd = nullptr;
    QLineEdit *edtInterval = nullptr;
    QCheckBox *chkPlainAuth = nullptr;   // mail/allow_plain_auth
    QPushButton *btnOK = nullptr;
    QPushButton *btnCancel = nullptr;

    void accept() override;

    // Number text as the number edit reads it, rounded to an integer.
    static int IntervalValue(const QString &text);

private:
    TqdNode *m_settings;
    TqdNode *m_server;
    // What the dialog showed: OK writes back only what was changed here, so a
    // stale dialog never undoes what another one stored.
    QString m_shownServer, m_shownPort, m_shownSender, m_shownUser, m_shownInterval;
    bool m_shownPlainAuth = false;
};

// mail/allow_plain_auth is "1": the password may go to a server without STARTTLS.
bool AllowPlainAuth(TqdNode *settings);

// Opens the dialog over the tree; true when OK stored the values.
bool EditServerSettings(TqdNode *settings, QWidget *parent = nullptr);

} // namespace mailer
