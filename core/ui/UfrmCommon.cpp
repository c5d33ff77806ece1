#include "UfrmCommon.h"

#include <QPalette>
#include <QShortcut>

void ApplyFormColour(QWidget *widget) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

std::function<void(int)> &TfrmCommon::HelpRequest() {
    static std::function<void(int)> handler;
    return handler;
}

TfrmCommon::TfrmCommon(QWidget *owner) : QDialog(owner) {
    ApplyFormColour(this);
    // A window of its own takes F1 for its topic; the main window's menu item
    // has the key there.
    auto *help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    help->setObjectName(QStringLiteral("vrHelpKey"));
    connect(help, &QShortcut::activated, this, [this] {
        if (HelpContext != 0 && HelpRequest()) HelpRequest()(HelpContext);
    });
}

QShortcut *TfrmCommon::HelpKey() const { return findChild<QShortcut *>(QStringLiteral("vrHelpKey"), Qt::FindDirectChildrenOnly); }
