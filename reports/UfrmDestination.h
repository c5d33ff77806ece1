#pragma once
#include "FbDataSet.h"
#include "UfrmDialog.h"

class QCheckBox;
class TNewDBLookupComboBox;

// Which partner station an exchange file is for.
class TfrmDestination : public TfrmDialog {
    Q_OBJECT
public:
    explicit TfrmDestination(QWidget *owner = nullptr);
    ~TfrmDestination() override;

    FbDataSet qryDest;
    TNewDBLookupComboBox *lcbDest;
    QCheckBox *chkHeaderOnly;

    // True on OK: the partner's name (empty when none was chosen) and
    // whether only the database description goes; the choice is remembered.
    static bool Execute(QString &destination, bool &headerOnly);
};
