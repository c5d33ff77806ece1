#pragma once
#include "FbDataSet.h"
#include "FbStatement.h"
#include "UfrmDialog.h"

#include <QDateTime>

class QPlainTextEdit;
class QPushButton;
class QSplitter;
class TQDDBGrid;

// "Напоминания": the reminders of the user, each switched on or off with a
// click; OK marks the objects of the switched-off ones done.
class TfrmActiveReminds : public TfrmDialog {
    Q_OBJECT
public:
    explicit TfrmActiveReminds(QWidget *owner = nullptr);
    ~TfrmActiveReminds() override;

    // Shows the dialog; changed: OK handled at least one row. True on OK.
    // "Перейти" passes the reminder's record to goTo.
    static bool Execute(bool &changed, const QDateTime &now, const std::function<void(const QString &id)> &goTo = {});

    QSplitter *Splitter1 = nullptr;
    TQDDBGrid *grdActiveRemind = nullptr;
    QPlainTextEdit *memDesc = nullptr;
    QPushButton *btnGo = nullptr;
    FbDataSet qryActiveReminds;
    FbStatement qrySetDone;
    FbStatement qryRemindUpdate;

    void OpenData();
    // Switches the current row's reminder on or off and posts it.
    void ToggleActive();
    void btnGoClick();
    // Handles every switched-off row in one transaction; whether any was.
    bool MarkDone();

signals:
    // "Перейти": the record the current reminder belongs to.
    void GoToObject(const QString &id);

public:

    // Image indexes of the grid's columns.
    static int ActiveImage(const Variant &active);
    static int KindImage(const Variant &kind);

    static QString SettingsPath() { return QStringLiteral("sections/frmActiveReminds/splitters/Splitter1/size"); }

private:
    void showDescription();
};
