#pragma once
#include "UfrmDataDlg.h"

// The project dialog; a new project takes the contact of the parameter
// "Contact" when one is given.
class TfrmProject : public TfrmDataDlg {
    Q_OBJECT
public:
    explicit TfrmProject(QWidget *owner = nullptr);
    QString TableName() const override { return QStringLiteral("Project"); }
    void InitNew() override;
};
