#pragma once
#include "UfrmDialog.h"

class FbDataSet;
class QLabel;
class TqdEdit;

// Edits the text fValue of one dictionary row.
class TfrmName : public TfrmDialog {
    Q_OBJECT
public:
    explicit TfrmName(QWidget *owner = nullptr);

    QLabel *Label1;
    TqdEdit *edtValue;

    // The data set stands on a row being appended or edited; on OK its
    // fValue takes the text (the caller posts or cancels).
    static bool Execute(FbDataSet *dataSet, const QString &caption);
    // Called with the dialog once it is shown modally (tests drive it).
    static std::function<void(TfrmName &)> ModalHook;
};
