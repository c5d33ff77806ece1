/*
 * Declares the stage dialog. Owner holds the project key from SetArgs, and Remind keeps the
 * reminder state between Load, BeforeShow and Save.
 */
#pragma once
#include "UfrmAttachDlg.h"
#include "UprgRemindFields.h"

// A stage of a project (the owner argument).
class TfrmStage : public TfrmAttachDlg {
    Q_OBJECT
public:
    explicit TfrmStage(QWidget *owner = nullptr);
    QString TableName() const override { return QStringLiteral("Stage"); }
    void SetArgs(const QVector<Variant> &args) override;
    void AddExtraFields() override;
    void InitNew() override;
    void LoadControls() override;
    void SaveControls() override;
    void BeforeShow() override;

    QString Owner;
    TRemindFields Remind;
};
