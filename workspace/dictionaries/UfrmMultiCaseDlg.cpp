/*
 * Edits the fContent of one "tMCDict" row in a single field of at most 200 characters. LoadRecord
 * copies the field into the edit and SaveRecord copies it back. The caller decides whether the row
 * is posted. The modal hook is armed after the base show handling has run.
 */
#include "UfrmMultiCaseDlg.h"

#include "FbDataSet.h"
#include "UcmpQDEdit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

TfrmMultiCaseDlg::TfrmMultiCaseDlg(QWidget *owner) : TfrmRecordDlg(owner) {
    setObjectName(QStringLiteral("frmMultiCaseDlg"));
    setWindowTitle(QStringLiteral("Наименование"));
    auto *row = new QHBoxLayout(Bevel1);
    Label1 = new QLabel(QStringLiteral("Значение"), Bevel1);
    edtContent = new TqdEdit(Bevel1);
    edtContent->setObjectName(QStringLiteral("edtContent"));
    edtContent->SetMaxLength(200);
    Label1->setBuddy(edtContent);
    row->addWidget(Label1);
    row->addWidget(edtContent, 1);
    resize(QSize(340, 74).expandedTo(minimumSizeHint()));
}

void TfrmMultiCaseDlg::LoadRecord() { edtContent->SetText(DataSet()->fieldByName(QStringLiteral("fContent"))->asString()); }

void TfrmMultiCaseDlg::SaveRecord() { DataSet()->fieldByName(QStringLiteral("fContent"))->setValue(Variant(edtContent->Text())); }

void TfrmMultiCaseDlg::showEvent(QShowEvent *event) {
    TfrmRecordDlg::showEvent(event);
    ArmModalHook(*this);
}
