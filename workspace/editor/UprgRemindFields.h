#pragma once
// The reminder of an event, a note or a stage in its editor: the check box
// "Remind" and the advance "Remind_Advance" (how long before the entry's
// time), extra fields that the table's layout places through its alias
// "remind". The record editor neither loads nor saves extra fields: the
// dialogs call these, and the reminder is written through pRemindUpdate in
// the record's save transaction.
#include <QString>

class QCheckBox;
class QWidget;
class TfrmDataDlg;
class TqdNode;

class TRemindFields {
public:
    static const QString CheckName;
    static const QString AdvanceName;
    static constexpr int DefaultAdvance = 15;   // minutes

    static void AddFields(TqdNode *extraFields);
    // The current user's reminder of the record into the editors.
    void Load(TfrmDataDlg &dlg);
    // Before the dialog shows: a new record starts without a reminder, the
    // advance at its default; the advance is open only while the box is checked.
    void BeforeShow(TfrmDataDlg &dlg);
    // After the record's own columns, fDateTime included, hold what is saved.
    void Save(TfrmDataDlg &dlg);

    static QCheckBox *Check(const TfrmDataDlg &dlg);
    static QWidget *Advance(const TfrmDataDlg &dlg);

private:
    QString m_id;        // the user's reminder of the record, empty when none
    bool m_on = false;   // it was waiting to fire when loaded
};
