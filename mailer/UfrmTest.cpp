/*
 * A dialog that sends a test message to one address through TfrmMain::SendTest, prefilled from
 * test/address of the settings. EditTestAddress runs it modally and then stores the trimmed
 * address back, whichever way the dialog closed.
 */
#include "UfrmTest.h"

#include "UfrmMain.h"
#include "UqdMnemonics.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace mailer {

TfrmTest::TfrmTest(TfrmMain *main, TqdNode *settings) : QDialog(main), m_main(main) {
    setWindowTitle(QStringLiteral("Тест"));
    edtAddress = new QLineEdit(this);
    edtAddress->setText(settings->ChildByName(QStringLiteral("test"))->ChildByName(QStringLiteral("address"))->Content().AsString());
    auto *btnSend = new QPushButton(QStringLiteral("Отправить"), this);
    auto *btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    btnSend->setDefault(true);
    connect(btnSend, &QPushButton::clicked, this, &TfrmTest::Send);
    connect(btnClose, &QPushButton::clicked, this, &TfrmTest::reject);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Адрес"), this));
    row->addWidget(edtAddress, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnSend);
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addLayout(buttons);
    resize(360, sizeHint().height());
    AssignLabelMnemonics(this);
}

void TfrmTest::Send() {
    try {
        // A failing send raises Exception. The message goes to the main window's ShowError hook
        // when one is set, and the dialog stays open for another try. Only a send that returns
        // closes it.
        m_main->SendTest(edtAddress->text().trimmed());
    } catch (const Exception &e) {
        if (m_main->ShowError) m_main->ShowError(e.message());
        return;
    }
    accept();
}

void EditTestAddress(TfrmMain *main, TqdNode *settings) {
    TfrmTest dlg(main, settings);
    dlg.exec();
    // Runs after exec() however the dialog ended, so Close also keeps an edited address.
    settings->ForceChild(QStringLiteral("test"))->ForceChild(QStringLiteral("address"))->Content().SetString(dlg.edtAddress->text().trimmed());
}

} // namespace mailer
