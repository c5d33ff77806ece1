/*
 * Stage dialog built on the attach dialog. SetArgs keeps the first argument as the owning project
 * and throws when there is none, and InitNew writes it into fProject, so SetArgs must run first.
 * Loading and saving call the base first, then the date-time field, then the reminder. BeforeShow
 * only adds the reminder's reset and enabling to the base.
 */
#include "UfrmStage.h"

#include "DateTimeTimeField.h"
#include "Exceptions.h"
#include "FbDataSet.h"

TfrmStage::TfrmStage(QWidget *owner) : TfrmAttachDlg(owner) { setWindowTitle(QStringLiteral("Стадия")); }

void TfrmStage::SetArgs(const QVector<Variant> &args) {
    TfrmAttachDlg::SetArgs(args);
    if (args.isEmpty()) throw Exception(QStringLiteral("invalid stage exec call"));
    Owner = args.first().toString();
}

void TfrmStage::AddExtraFields() {
    TfrmAttachDlg::AddExtraFields();
    DateTimeTime::AddField(ExtraFields, QStringLiteral("time_d"));
    TRemindFields::AddFields(ExtraFields);
}

void TfrmStage::InitNew() {
    TfrmAttachDlg::InitNew();
    DataSet->fieldByName(QStringLiteral("fProject"))->setValue(Variant(Owner));
}

void TfrmStage::LoadControls() {
    TfrmAttachDlg::LoadControls();
    DateTimeTime::Load(*this);
    Remind.Load(*this);
}

void TfrmStage::SaveControls() {
    TfrmAttachDlg::SaveControls();
    DateTimeTime::Save(*this);
    Remind.Save(*this);
}

void TfrmStage::BeforeShow() {
    TfrmAttachDlg::BeforeShow();
    Remind.BeforeShow(*this);
}
