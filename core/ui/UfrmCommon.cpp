#include "UfrmCommon.h"

#include "UqdMnemonics.h"

#include <QFontMetrics>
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

int TfrmCommon::TitleWidth(const QString &title) {
    QFont font = QApplication::font();
    font.setBold(true);
    // The icon before the title, up to three frame buttons (window managers
    // show them on fixed dialogs too) and the frame's margins.
    constexpr int frame = 150;
    return QFontMetrics(font).horizontalAdvance(title) + frame;
}

void TfrmCommon::PrepareShow() {
    AssignLabelMnemonics(this);
    if (isWindow() && !windowTitle().isEmpty()) setMinimumWidth(qMax(minimumWidth(), TitleWidth(windowTitle())));
}

void TfrmCommon::showEvent(QShowEvent *event) {
    PrepareShow();
    QDialog::showEvent(event);
}
