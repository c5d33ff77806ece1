#pragma once
#include "UfrmDataDlg.h"

// The record editor on any simple table named by the parameter "TableName",
// captioned by "FormCaption".
class TfrmDictDlg : public TfrmDataDlg {
    Q_OBJECT
public:
    explicit TfrmDictDlg(QWidget *owner = nullptr);

    QString TableName() const override;
    void BeforeShow() override;

private:
    mutable QString m_tableName;
    mutable bool m_tableRead = false;
};
