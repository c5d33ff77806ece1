/*
 * Person dialog. SetArgs stores the owning office key, and InitNew writes it into fOffice and
 * fills fContact from that office. The contact comes from the shared qryOffice when it holds the
 * same office; otherwise it is read from tOffice. InitNewControls then copies the office's city
 * into the City row when the layout has that row and both data sets carry fCity.
 */
#include "UfrmPeople.h"

#include "FbDataSet.h"
#include "FbStatement.h"
#include "UdtmWork.h"
#include "Exceptions.h"
#include "UqdLayout.h"

TfrmPeople::TfrmPeople(QWidget *owner) : TfrmDataDlg(owner) { setWindowTitle(QStringLiteral("Человек")); }

void TfrmPeople::SetArgs(const QVector<Variant> &args) {
    TfrmDataDlg::SetArgs(args);
    if (args.isEmpty()) throw Exception(QStringLiteral("invalid people exec call"));
    Owner = args.first().toString();
}

void TfrmPeople::InitNew() {
    TfrmDataDlg::InitNew();
    DataSet->fieldByName(QStringLiteral("fOffice"))->setValue(Variant(Owner));
    // The contact's people list reads fContact: a person takes its office's.
    FbField *contact = DataSet->findField(QStringLiteral("fContact"));
    // fContact is filled only when the field exists and is null or holds -3; any other contact
    // already set stays.
    if (!contact || (!contact->isNull() && contact->asString().trimmed() != QStringLiteral("-3"))) return;
    FbDataSet &office = dtmWork->qryOffice;
    // Keys are compared trimmed, and the cached office row is used only when it is the owner
    // itself.
    if (office.isActive() && !office.isEmpty() && office.fieldByName(QStringLiteral("fObject"))->asString().trimmed() == Owner.trimmed()) {
        contact->setValue(office.fieldByName(QStringLiteral("fContact"))->value());
        return;
    }
    FbStatement &q = dtmWork->qryRead;
    q.close();
    q.setAutoStartTransaction(true);
    q.setSql(QStringLiteral("select o.\"fContact\" from \"tOffice\" o where o.\"fObject\" = :\"aID\""));
    q.setParam(QStringLiteral("aID"), Variant(Owner));
    q.execute();
    // When no office row is found, the contact stays as it was.
    if (!q.eof()) contact->setValue(q.value(0));
    q.close();
}

void TfrmPeople::InitNewControls() {
    TfrmDataDlg::InitNewControls();
    FbDataSet &office = dtmWork->qryOffice;
    if (!Layout->HasRow(QStringLiteral("City")) || !office.isActive() || !office.findField(QStringLiteral("fCity")) ||
        !DataSet->findField(QStringLiteral("fCity")))
        return;
    // An empty qryOffice clears the city.
    SetFieldValue(QStringLiteral("City"), office.isEmpty() ? Variant::null() : office.fieldByName(QStringLiteral("fCity"))->value());
}
