#include "UfrmModal.h"

#include <QLayout>

TfrmModal::TfrmModal(QWidget *owner) : TfrmCommon(owner) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
}

void TfrmModal::showEvent(QShowEvent *event) {
    PrepareShow();
    if (layout()) layout()->activate();
    setFixedSize(size().expandedTo(minimumSizeHint()));
    if (QWidget *owner = parentWidget()) {
        const QRect area = owner->window()->frameGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    TfrmCommon::showEvent(event);
}
