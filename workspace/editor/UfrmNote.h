#pragma once
#include "UfrmAttachDlg.h"
#include "UprgRemindFields.h"

// A note of the current user; a new one needs the parameter "CalendarDate".
class TfrmNote : public TfrmAttachDlg {
    Q_OBJECT
public:
    explicit TfrmNote(QWidget *owner = nullptr);
    QString TableName() const override { return QStringLiteral("Note"); }
    void AddExtraFields() override;
    void InitNew() override;
    void LoadControls() override;
    void SaveControls() override;
    void BeforeShow() override;

    TRemindFields Remind;
};
