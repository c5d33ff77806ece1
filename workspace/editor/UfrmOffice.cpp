/*
 * Office dialog. SetArgs keeps the first argument as the owning contact and throws when there is
 * none, and InitNew writes it into a new record's fContact, so SetArgs must run first.
 */
#include "UfrmOffice.h"

#include "FbDataSet.h"
#include "Exceptions.h"

TfrmOffice::TfrmOffice(QWidget *owner) : TfrmDataDlg(owner) { setWindowTitle(QStringLiteral("Офис")); }

void TfrmOffice::SetArgs(const QVector<Variant> &args) {
    TfrmDataDlg::SetArgs(args);
    if (args.isEmpty()) throw Exception(QStringLiteral("invalid office exec call"));
    Owner = args.first().toString();
}

void TfrmOffice::InitNew() {
    TfrmDataDlg::InitNew();
    DataSet->fieldByName(QStringLiteral("fContact"))->setValue(Variant(Owner));
}
