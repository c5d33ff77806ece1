/*
 * Builds one fixed-size row of two labels and two date edits for a period value. SetPeriod takes
 * the first two elements of an array variant as the start and end dates, and GetPeriod joins the
 * edits' dates back into a value through MakePeriod.
 */
#include "UqdCtrlDatePeriod.h"

#include "UcmpQDDateEdit.h"

#include <QHBoxLayout>
#include <QLabel>

namespace {
// A null or empty element, or one that cannot be read as a date, gives 0, the same value SetPeriod
// uses for a missing element.
double elementDate(const Variant &v) {
    if (v.isNullOrEmpty()) return 0;
    try {
        return v.toDateValue();
    } catch (const Exception &) {
        return 0;
    }
}

void prepareEdit(TQDDateEdit *e, int width) {
    e->setFixedWidth(width);
    e->GetButtonCalendarDsgn()->SetHint(QStringLiteral("Календарь"));
    e->GetButtonCalendarDsgn()->SetImageIndex(1);
    e->GetButtonTodayDsgn()->SetHint(QStringLiteral("Установить сегодняшнюю дату"));
    e->GetButtonTodayDsgn()->SetImageIndex(0);
    e->SetImages(DateEditImages());
}
} // namespace

TqdDatePeriod::TqdDatePeriod(QWidget *parent)
    : QWidget(parent), m_fromLabel(new QLabel(QStringLiteral("с "), this)), m_from(new TQDDateEdit(this)),
      m_toLabel(new QLabel(QStringLiteral(" по "), this)), m_to(new TQDDateEdit(this)) {
    const int dpi = logicalDpiX();
    // Wide enough for dd.mm.yyyy beside its two square buttons.
    const int editWidth = std::max(dpi * 97 / 96, m_from->fontMetrics().horizontalAdvance(QStringLiteral("00.00.00000")) + 2 * m_from->sizeHint().height());
    prepareEdit(m_from, editWidth);
    prepareEdit(m_to, editWidth);
    m_fromLabel->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    m_toLabel->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_fromLabel);
    layout->addWidget(m_from);
    layout->addWidget(m_toLabel);
    layout->addWidget(m_to);
    layout->setSizeConstraint(QLayout::SetFixedSize);   // shrinks to its parts
}

void TqdDatePeriod::SetPeriod(const Variant &period) {
    // Anything but an array sets both edits to 0. An array of one element sets only the start, and
    // elements past the second are ignored.
    if (period.type() == Variant::Type::Array) {
        const QVector<Variant> &a = period.toArray();
        m_from->SetDate(a.size() > 0 ? elementDate(a[0]) : 0);
        m_to->SetDate(a.size() > 1 ? elementDate(a[1]) : 0);
    } else {
        m_from->SetDate(0);
        m_to->SetDate(0);
    }
}

Variant TqdDatePeriod::GetPeriod() const { return MakePeriod(m_from->GetDate(), m_to->GetDate()); }
