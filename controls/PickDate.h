#pragma once
#include <QDate>
#include <QDialog>

class QCalendarWidget;
class QLabel;
class QToolButton;

// The modal calendar: a month grid under a title with year and month steps.
class TSelectDateDlg : public QDialog {
    Q_OBJECT
public:
    explicit TSelectDateDlg(QWidget *parent = nullptr);

    // Day number of the shared date type; 0 (or a day the calendar cannot
    // show) means today.
    void SetDate(double date);
    double Date() const;
    QCalendarWidget *Calendar() const { return m_calendar; }
    QString Title() const;

    void PrevMonth() { Step(0, -1); }
    void NextMonth() { Step(0, 1); }
    void PrevYear() { Step(-1, 0); }
    void NextYear() { Step(1, 0); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void Step(int years, int months);
    void UpdateTitle();
    bool HandleKey(QKeyEvent *event);

    QLabel *m_title;
    QCalendarWidget *m_calendar;
};

// Shows the calendar on date (today when 0); on OK stores the chosen day and
// returns true, otherwise leaves date as it was.
bool SelectDate(double &date);
