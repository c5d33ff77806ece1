#pragma once
#include "UfrmDataDlg.h"

// An office of a contact; the contact is the owner argument.
class TfrmOffice : public TfrmDataDlg {
    Q_OBJECT
public:
    explicit TfrmOffice(QWidget *owner = nullptr);
    QString TableName() const override { return QStringLiteral("Office"); }
    void SetArgs(const QVector<Variant> &args) override;
    void InitNew() override;
    QString Owner;
};
