#pragma once
#include "UfrmDialog.h"

class FbDataSet;

// A dialog over the current record of a data set.
class TfrmRecordDlg : public TfrmDialog {
    Q_OBJECT
public:
    explicit TfrmRecordDlg(QWidget *owner = nullptr) : TfrmDialog(owner) {}

    FbDataSet *DataSet() const { return m_dataSet; }
    void SetDataSet(FbDataSet *dataSet) { m_dataSet = dataSet; }

    // Controls from the record, and back.
    virtual void LoadRecord() {}
    virtual void SaveRecord() {}

    // Opens TDialog (this class or a derived one) over the data set; true
    // when the record was saved.
    template <class TDialog = TfrmRecordDlg>
    static bool Execute(FbDataSet *dataSet) {
        return ExecuteForm<TDialog>(
            [dataSet](TDialog &d) {
                d.SetDataSet(dataSet);
                d.LoadRecord();
            },
            [](TDialog &d) { d.SaveRecord(); });
    }

private:
    FbDataSet *m_dataSet = nullptr;
};
