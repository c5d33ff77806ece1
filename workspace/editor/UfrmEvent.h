#pragma once
#include "UfrmAttachDlg.h"
#include "UprgRemindFields.h"

// An event of a contact, an office or a person (the owner argument). Its
// time menu proposes times after the day's last booked event.
class TfrmEvent : public TfrmAttachDlg {
    Q_OBJECT
public:
    explicit TfrmEvent(QWidget *owner = nullptr);
    QString TableName() const override { return QStringLiteral("Event"); }
    void SetArgs(const QVector<Variant> &args) override;
    void AddExtraFields() override;
    void InitNew() override;
    void LoadControls() override;
    void SaveControls() override;
    void BeforeShow() override;
    void FillTimeMenu() override;

    QString Owner;
    // Kept from the record: the questionnaire, its result and whether it is done.
    QString Form;
    QString Result;
    bool FormDone = false;
    TRemindFields Remind;
};
