#include "UfrmCommon.h"

#include <QPalette>

void ApplyFormColour(QWidget *widget) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

TfrmCommon::TfrmCommon(QWidget *owner) : QDialog(owner) { ApplyFormColour(this); }
