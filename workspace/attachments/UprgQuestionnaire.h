#pragma once
class QString;
class TqdFIBDataSet;

// The questionnaires of a record (an event, or the record of the attachment
// dialog): rows of the scheme data set "FormDat" that commit by themselves.
void OpenQuestionnaires(TqdFIBDataSet &forms, const QString &owner);
// A new questionnaire of the definition formId, dated today, not done.
void AppendQuestionnaire(TqdFIBDataSet &forms, const QString &owner, const QString &formId);
// Fills the current questionnaire in its dialog and keeps the date and the
// done mark the dialog returned.
void FillQuestionnaire(TqdFIBDataSet &forms);
