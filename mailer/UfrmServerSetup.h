#pragma once
#include "UqdXmlDom.h"

#include <QDialog>

class QLineEdit;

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

    void accept() override;

    // Number text as the number edit reads it, rounded to an integer.
    static int IntervalValue(const QString &text);

private:
    TqdNode *m_server;
};

// Opens the dialog over the tree; true when OK stored the values.
bool EditServerSettings(TqdNode *settings, QWidget *parent = nullptr);
