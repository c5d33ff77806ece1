/*
 * Builds a dialog with one labelled edit and runs it modally through ExecuteForm. The first
 * callback sets the title and copies the data set's fValue into the edit. The second callback,
 * which the header says runs on OK, writes the edit's text back to fValue.
 */
#include "UfrmName.h"

#include "FbDataSet.h"
#include "UcmpQDEdit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

TfrmName::TfrmName(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmName"));
    auto *row = new QHBoxLayout(Bevel1);
    Label1 = new QLabel(QStringLiteral("Наименование"), Bevel1);
    edtValue = new TqdEdit(Bevel1);
    edtValue->setObjectName(QStringLiteral("edtValue"));
    Label1->setBuddy(edtValue);
    row->addWidget(Label1);
    row->addWidget(edtValue, 1);
    // The designed width is 312, so the bevel's minimum width is 312 minus the layout margin on
    // both sides.
    Bevel1->setMinimumSize(312 - 2 * layout()->contentsMargins().left(), 40);
    resize(QSize(312, 74).expandedTo(minimumSizeHint()));
}

bool TfrmName::Execute(FbDataSet *dataSet, const QString &caption) {
    return ExecuteForm<TfrmName>(
        [&](TfrmName &d) {
            d.setWindowTitle(caption);
            d.edtValue->SetText(dataSet->fieldByName(QStringLiteral("fValue"))->asString());
            // The whole current value is selected, so typing replaces it.
            d.edtValue->selectAll();
        },
        [&](TfrmName &d) { dataSet->fieldByName(QStringLiteral("fValue"))->setValue(Variant(d.edtValue->Text())); });
}
