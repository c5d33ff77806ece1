/*
 * Person dialog bound to an owning office. SetArgs takes the office value from the first argument,
 * InitNew writes it into fOffice of a new record, and InitNewControls copies the current office's
 * city into the City row when the layout and both datasets have that field.
 */
#include "UfrmPeople.h"

#include "FbDataSet.h"
#include "UdtmWork.h"
#include "Exceptions.h"
#include "UqdLayout.h"

TfrmPeople::TfrmPeople(QWidget *owner) : TfrmDataDlg(owner) { setWindowTitle(QStringLiteral("Человек")); }

void TfrmPeople::SetArgs(const QVector<Variant> &args) {
    TfrmDataDlg::SetArgs(args);
    // The base SetArgs has already run when an empty argument list throws.
    if (args.isEmpty()) throw Exception(QStringLiteral("invalid people exec call"));
    Owner = args.first().toString();
}

void TfrmPeople::InitNew() {
    TfrmDataDlg::InitNew();
    DataSet->fieldByName(QStringLiteral("fOffice"))->setValue(Variant(Owner));
}

void TfrmPeople::InitNewControls() {
    TfrmDataDlg::InitNewControls();
    FbDataSet &office = dtmWork->qryOffice;
    if (!Layout->HasRow(QStringLiteral("City")) || !office.isActive() || !office.findField(QStringLiteral("fCity")) ||
        !DataSet->findField(QStringLiteral("fCity")))
        return;
    // An empty office query puts null into City.
    SetFieldValue(QStringLiteral("City"), office.isEmpty() ? Variant::null() : office.fieldByName(QStringLiteral("fCity"))->value());
}
