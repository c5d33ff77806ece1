#pragma once
#include "UfrmDialog.h"

class FbDataSet;
class QLabel;
class TqdEdit;

// Edits the text fValue of one dictionary row.
class TfrmName : public TfrmDialog, public TModalHook<TfrmName> {
    Q_OBJECT
public:
    explicit TfrmName(QWidget *owner = nullptr);

    QLabel *Label1;
    TqdEdit *edtValue;

    // The data set stands on a row being appended or edited; on OK its
    // fValue takes the text (the caller posts or cancels).
    static bool Execute(FbDataSet *dataSet, const QString &caption);
};
