#pragma once
#include "UqdXmlDom.h"

#include <QDialog>

class QLineEdit;

namespace mailer {
class TfrmMain;

// "Тест": sends one message of the selected queue to an address.
class TfrmTest : public QDialog {
    Q_OBJECT
public:
    TfrmTest(TfrmMain *main, TqdNode *settings);

    QLineEdit *edtAddress = nullptr;
    void Send();

private:
    TfrmMain *m_main;
};

void EditTestAddress(TfrmMain *main, TqdNode *settings);

} // namespace mailer
