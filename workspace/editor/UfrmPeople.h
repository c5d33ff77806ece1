#pragma once
#include "UfrmDataDlg.h"

// A person of an office; the office is the owner argument. A new person
// starts in the office's city.
class TfrmPeople : public TfrmDataDlg {
    Q_OBJECT
public:
    explicit TfrmPeople(QWidget *owner = nullptr);
    QString TableName() const override { return QStringLiteral("People"); }
    void SetArgs(const QVector<Variant> &args) override;
    void InitNew() override;
    void InitNewControls() override;
    QString Owner;
};
