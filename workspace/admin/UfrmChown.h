#pragma once
#include "FbDataSet.h"
#include "UfrmDialog.h"

class TQDDBGrid;

// Hands a contact (its group) or a project (its user) to another user.
class TfrmChown : public TfrmDialog {
    Q_OBJECT
public:
    explicit TfrmChown(QWidget *owner = nullptr);
    ~TfrmChown() override;

    TQDDBGrid *grdUser;
    FbDataSet qryUser;

    // dataSet stands on the record; administrators only. True when the
    // user confirmed, whether or not the owner changed.
    static bool Execute(FbDataSet &dataSet);
};
