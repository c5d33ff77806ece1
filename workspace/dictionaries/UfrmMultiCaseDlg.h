/*
 * A record dialog with one labelled edit, edtContent, for the entry's text; it overrides the
 * base's LoadRecord and SaveRecord hooks and also its showEvent.
 */
#pragma once
#include "UfrmRecordDlg.h"

class QLabel;
class TqdEdit;

// Edits the text of one multiple-choice dictionary entry.
class TfrmMultiCaseDlg : public TfrmRecordDlg, public TModalHook<TfrmMultiCaseDlg> {
    Q_OBJECT
public:
    explicit TfrmMultiCaseDlg(QWidget *owner = nullptr);

    QLabel *Label1;
    TqdEdit *edtContent;

    void LoadRecord() override;
    void SaveRecord() override;

protected:
    void showEvent(QShowEvent *event) override;
};
