#include "UprgEventForms.h"

#include "FbWriteStep.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmDynamic.h"
#include "UfrmForm.h"
#include "UqdFIB.h"
#include "UqdXmlParser.h"
#include "UprgGuards.h"

#include <QScopeGuard>

namespace {

// The instance rows of an event, committing by themselves.
void OpenInstances(TqdFIBDataSet &forms, const QString &eventId) {
    dtmMain->UseWorkTransactions(forms, QStringLiteral("qryFormDat"));
    forms.setAutoCommit(true);
    dtmMain->LoadDataSetSQL(forms, QStringLiteral("FormDat"));
    forms.setParam(QStringLiteral("aOwner"), Variant(eventId));
    forms.open();
}

void AppendInstance(TqdFIBDataSet &forms, const QString &eventId, const QString &formId) {
    forms.append();
    forms.fieldByName(QStringLiteral("fObject"))->setValue(Variant(dtmMain->NewObjectID(QStringLiteral("gObject"))));
    forms.fieldByName(QStringLiteral("fOwner"))->setValue(Variant(eventId));
    forms.fieldByName(QStringLiteral("fForm"))->setValue(Variant(formId));
    forms.fieldByName(QStringLiteral("fDone"))->setValue(Variant(0));
    forms.fieldByName(QStringLiteral("fDate"))->setValue(Variant::fromDate(DateValue::today()));
    forms.post();
    forms.refresh();
}

// Fills the instance row's questionnaire and keeps what the dialog returned.
void FillInstance(TqdFIBDataSet &forms) {
    std::unique_ptr<TqdNode> definition = XmlLoadString(forms.fieldByName(QStringLiteral("fVal"))->asString());
    double period = forms.fieldByName(QStringLiteral("fDate"))->value().toDateValue();
    int done = forms.fieldByName(QStringLiteral("fDone"))->asInteger();
    TfrmDynamic::Execute(definition.get(), forms.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), period, done);
    // The dialog's save counts as a change of the instance; read it again.
    forms.refresh();
    forms.edit();
    forms.fieldByName(QStringLiteral("fDone"))->setValue(Variant(done));
    forms.fieldByName(QStringLiteral("fDate"))->setValue(Variant::fromDate(period));
    forms.post();
    dtmMain->RefreshKeepPosition(dtmWork->qryEvent);
}

} // namespace

void AddEventForm() {
    dtmWork->CheckEditContact();
    QString formId;
    if (!TfrmForm::Execute(formId)) return;
    FbDataSet &events = dtmWork->qryEvent;
    const QString contact = dtmWork->qryContact.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    QString eventId;
    {
        auto end = BatchScope(*dtmWork);
        WriteStep(events, [&] {
            events.append();
            events.fieldByName(QStringLiteral("fDateTime"))->setValue(Variant::fromDate(DateValue::today()));
            ResetRefFields(events, dtmMain->TableMeta(QStringLiteral("Event")));
            // The event belongs to the contact: its list shows it there.
            if (FbField *f = events.findField(QStringLiteral("fContact"))) f->setValue(Variant(contact));
            events.fieldByName(QStringLiteral("fRef"))->setValue(Variant(contact));
            events.post();
        });
        eventId = events.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        dtmMain->RefreshDataSet(events);
        events.locate(QStringLiteral("fObject"), Variant(eventId));
    }
    TqdFIBDataSet forms;
    OpenInstances(forms, eventId);
    AppendInstance(forms, eventId, formId);
    FillInstance(forms);
}

void EditEventForm() {
    dtmWork->CheckEditContact();
    FbDataSet &events = dtmWork->qryEvent;
    if (!events.isActive() || events.isEmpty()) return;
    const QString eventId = events.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    TqdFIBDataSet forms;
    OpenInstances(forms, eventId);
    if (forms.isEmpty()) {
        QString formId;
        if (!TfrmForm::Execute(formId)) return;
        AppendInstance(forms, eventId, formId);
    }
    FillInstance(forms);
}
