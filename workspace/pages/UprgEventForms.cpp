/*
 * Adds or opens the questionnaire of an event on the contacts page. AddEventForm asks for a form
 * definition first, so cancelling writes nothing. It then posts a new event of the current contact
 * inside a batch scope, re-reads the event list and locates the new row, and only after that scope
 * closes does it append and fill the questionnaire. EditEventForm works on the current event and
 * asks for a definition only when that event has no questionnaire.
 */
#include "UprgEventForms.h"

#include "FbWriteStep.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmForm.h"
#include "UqdFIB.h"
#include "UprgGuards.h"
#include "UprgQuestionnaire.h"

#include <QScopeGuard>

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
        // The id is read right after posting, before the refresh moves the cursor, and locate
        // makes the new event current again.
        eventId = events.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        dtmMain->RefreshDataSet(events);
        events.locate(QStringLiteral("fObject"), Variant(eventId));
    }
    TqdFIBDataSet forms;
    OpenQuestionnaires(forms, eventId);
    AppendQuestionnaire(forms, eventId, formId);
    FillQuestionnaire(forms);
    dtmMain->RefreshKeepPosition(dtmWork->qryEvent);
}

void EditEventForm() {
    dtmWork->CheckEditContact();
    FbDataSet &events = dtmWork->qryEvent;
    if (!events.isActive() || events.isEmpty()) return;
    const QString eventId = events.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    TqdFIBDataSet forms;
    OpenQuestionnaires(forms, eventId);
    if (forms.isEmpty()) {
        QString formId;
        if (!TfrmForm::Execute(formId)) return;
        AppendQuestionnaire(forms, eventId, formId);
    }
    FillQuestionnaire(forms);
    dtmMain->RefreshKeepPosition(dtmWork->qryEvent);
}
