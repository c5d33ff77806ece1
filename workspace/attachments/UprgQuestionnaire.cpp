/*
 * Free functions over an owner record's questionnaire rows, which are loaded from the scheme SQL
 * "FormDat" filtered by aOwner. OpenQuestionnaires must come first: it prepares and opens the set
 * that the other two work on. AppendQuestionnaire adds a row for a definition. FillQuestionnaire
 * shows the current row's definition in TfrmDynamic and writes back the date and done mark the
 * dialog returned.
 */
#include "UprgQuestionnaire.h"

#include "UdtmMain.h"
#include "UfrmDynamic.h"
#include "UqdFIB.h"
#include "UqdXmlParser.h"

void OpenQuestionnaires(TqdFIBDataSet &forms, const QString &owner) {
    // The work transactions are attached before the SQL is loaded and the set is opened.
    dtmMain->UseWorkTransactions(forms, QStringLiteral("qryFormDat"));
    forms.setAutoCommit(true);
    dtmMain->LoadDataSetSQL(forms, QStringLiteral("FormDat"));
    forms.setParam(QStringLiteral("aOwner"), Variant(owner));
    forms.open();
}

void AppendQuestionnaire(TqdFIBDataSet &forms, const QString &owner, const QString &formId) {
    forms.append();
    forms.fieldByName(QStringLiteral("fObject"))->setValue(Variant(dtmMain->NewObjectID(QStringLiteral("gObject"))));
    forms.fieldByName(QStringLiteral("fOwner"))->setValue(Variant(owner));
    forms.fieldByName(QStringLiteral("fForm"))->setValue(Variant(formId));
    forms.fieldByName(QStringLiteral("fDone"))->setValue(Variant(0));
    forms.fieldByName(QStringLiteral("fDate"))->setValue(Variant::fromDate(DateValue::today()));
    forms.post();
    // The posted row is read back from the database.
    forms.refresh();
}

void FillQuestionnaire(TqdFIBDataSet &forms) {
    std::unique_ptr<TqdNode> definition = XmlLoadString(forms.fieldByName(QStringLiteral("fVal"))->asString());
    // period and done start from the row's values. TfrmDynamic::Execute may change them, and the
    // code below writes them back.
    double period = forms.fieldByName(QStringLiteral("fDate"))->value().toDateValue();
    int done = forms.fieldByName(QStringLiteral("fDone"))->asInteger();
    TfrmDynamic::Execute(definition.get(), forms.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), period, done);
    // The dialog's save counts as a change of the questionnaire; read it again.
    forms.refresh();
    // The row is edited after the refresh, so the returned values replace the freshly read ones
    // and are not overwritten by the refresh.
    forms.edit();
    forms.fieldByName(QStringLiteral("fDone"))->setValue(Variant(done));
    forms.fieldByName(QStringLiteral("fDate"))->setValue(Variant::fromDate(period));
    forms.post();
}
