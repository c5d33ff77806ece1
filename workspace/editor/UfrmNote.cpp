/*
 * Note dialog built on the attach dialog. Each override calls its base first and then the shared
 * date-time and reminder helpers. A new note is stamped with the current user, taken from the main
 * module's aUser value. When the layout has a date row, the note takes the CalendarDate parameter
 * as its date.
 */
#include "UfrmNote.h"

#include "DateTimeTimeField.h"
#include "FbDataSet.h"
#include "UdtmMain.h"
#include "UqdValue.h"

TfrmNote::TfrmNote(QWidget *owner) : TfrmAttachDlg(owner) { setWindowTitle(QStringLiteral("Заметка")); }

void TfrmNote::AddExtraFields() {
    TfrmAttachDlg::AddExtraFields();
    DateTimeTime::AddField(ExtraFields, QStringLiteral("@1"));
    TRemindFields::AddFields(ExtraFields);
}

void TfrmNote::InitNew() {
    TfrmAttachDlg::InitNew();
    DataSet->fieldByName(QStringLiteral("fUser"))->setValue(GetValueByPath(&dtmMain->Values(), QStringLiteral("aUser")));
}

void TfrmNote::LoadControls() {
    TfrmAttachDlg::LoadControls();
    DateTimeTime::Load(*this);
    Remind.Load(*this);
}

void TfrmNote::SaveControls() {
    TfrmAttachDlg::SaveControls();
    DateTimeTime::Save(*this);
    Remind.Save(*this);
}

void TfrmNote::BeforeShow() {
    TfrmAttachDlg::BeforeShow();
    Remind.BeforeShow(*this);
    if (!IsNew) return;
    if (Layout->HasRow(QStringLiteral("DateTime"))) SetFieldValue(QStringLiteral("DateTime"), GetParam(QStringLiteral("CalendarDate")));
    DateTimeTime::ShowNow(*this);
}
