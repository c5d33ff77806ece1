#include "UfrmDialog.h"

#include "AppServices.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

TfrmDialog::TfrmDialog(QWidget *owner) : TfrmModal(owner) {
    auto *main = new QVBoxLayout(this);
    Bevel1 = new QFrame(this);
    Bevel1->setObjectName(QStringLiteral("Bevel1"));
    Bevel1->setFrameShape(QFrame::Panel);
    Bevel1->setFrameShadow(QFrame::Raised);
    main->addWidget(Bevel1, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK = new QPushButton(QStringLiteral("ОК"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);
    main->addLayout(buttons);
    connect(btnOK, &QPushButton::clicked, this, &TfrmDialog::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool TfrmDialog::TryAccept() {
    bool ok = false;
    try {
        ok = Validate();
    } catch (...) {
        ok = false;   // the dialog's own message says what is wrong
    }
    if (ok) {
        accept();
        return true;
    }
    AppServices::MessageBox(QStringLiteral("Введены неверные или неполные данные"), QStringLiteral("Ворсиль"), AppServices::Icon::Error);
    return false;
}

void TfrmDialog::btnOKClick() { TryAccept(); }
