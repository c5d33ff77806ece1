#pragma once
#include "DatePeriodValue.h"

#include <QWidget>

class QLabel;
class TQDDateEdit;

// One row "с [date] по [date]" for a period value.
class TqdDatePeriod : public QWidget {
    Q_OBJECT
public:
    explicit TqdDatePeriod(QWidget *parent = nullptr);

    Variant GetPeriod() const;
    void SetPeriod(const Variant &period);
    TQDDateEdit *FromEdit() const { return m_from; }
    TQDDateEdit *ToEdit() const { return m_to; }

private:
    QLabel *m_fromLabel;
    TQDDateEdit *m_from;
    QLabel *m_toLabel;
    TQDDateEdit *m_to;
};
