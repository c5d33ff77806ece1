#pragma once
#include "UfrmCommon.h"

// A modal form: fixed size, centred over its owner.
class TfrmModal : public TfrmCommon {
    Q_OBJECT
public:
    explicit TfrmModal(QWidget *owner = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
};
