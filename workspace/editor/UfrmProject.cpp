/*
 * Project dialog whose only addition is InitNew. A new project's fContact takes the Contact
 * parameter as text when Params exists and holds it; otherwise fContact stays as the base left it.
 */
#include "UfrmProject.h"

#include "FbDataSet.h"

TfrmProject::TfrmProject(QWidget *owner) : TfrmDataDlg(owner) { setWindowTitle(QStringLiteral("Проект")); }

void TfrmProject::InitNew() {
    TfrmDataDlg::InitNew();
    if (Params && Params->Exists(QStringLiteral("Contact")))
        DataSet->fieldByName(QStringLiteral("fContact"))->setValue(Variant(Params->GetValue(QStringLiteral("Contact")).toString()));
}
