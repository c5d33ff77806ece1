/*
 * Shows a modal calendar dialog with its own bar of month and year title and four step buttons, a
 * QCalendarWidget without its navigation bar, and OK and Cancel buttons. An event filter on every
 * child sees Enter, Escape, PageUp, PageDown and Tab before the calendar view does. Dates enter
 * and leave as doubles through DateValue and stay between kFirstDay and kLastDay. SelectDate runs
 * the dialog and writes the date back only when accepted.
 */
#include "PickDate.h"

#include "UqdIcons.h"
#include "Variant.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
// The double-arrow icons go on the year buttons, the single ones on the month buttons.
QIcon arrowGlyph(bool left, bool twice) {
    if (twice) return IconOf(left ? TqdIcon::PreviousFar : TqdIcon::NextFar);
    return IconOf(left ? TqdIcon::Previous : TqdIcon::Next);
}

// 16 by 16 pixels at y 3 inside the 22-pixel bar; no focus, so keys stay with the calendar.
QToolButton *glyphButton(QWidget *parent, int left, const QIcon &icon, const QString &hint) {
    auto *b = new QToolButton(parent);
    b->setGeometry(left, 3, 16, 16);
    b->setIcon(icon);
    b->setIconSize(QSize(16, 16));
    b->setAutoRaise(true);
    b->setToolTip(hint);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

// The calendar's date range and the clamp in Step both use these limits.
const QDate kFirstDay(1901, 1, 1);
const QDate kLastDay(2999, 12, 31);
} // namespace

// Without a parent the active window owns the dialog.
TSelectDateDlg::TSelectDateDlg(QWidget *parent) : QDialog(parent ? parent : QApplication::activeWindow()) {
    setWindowTitle(QStringLiteral("календарь"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setModal(true);

    auto *top = new QFrame(this);
    top->setFrameShape(QFrame::Panel);
    top->setFrameShadow(QFrame::Sunken);
    top->setFixedHeight(22);
    top->setAutoFillBackground(true);
    QPalette pal = top->palette();
    pal.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
    top->setPalette(pal);
    m_title = new QLabel(top);
    m_title->setAlignment(Qt::AlignCenter);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    QPalette tp = m_title->palette();
    tp.setColor(QPalette::WindowText, Qt::blue);
    m_title->setPalette(tp);
    // The title fills the gap between the left buttons at 3 and 18 and the right ones at 188 and
    // 203.
    m_title->setGeometry(35, 3, 152, 16);
    QToolButton *prev2 = glyphButton(top, 3, arrowGlyph(true, true), QStringLiteral("предыдущий год"));
    QToolButton *prev1 = glyphButton(top, 18, arrowGlyph(true, false), QStringLiteral("предыдущий месяц"));
    QToolButton *next1 = glyphButton(top, 188, arrowGlyph(false, false), QStringLiteral("следующий месяц"));
    QToolButton *next2 = glyphButton(top, 203, arrowGlyph(false, true), QStringLiteral("следующий год"));
    connect(prev2, &QToolButton::clicked, this, &TSelectDateDlg::PrevYear);
    connect(prev1, &QToolButton::clicked, this, &TSelectDateDlg::PrevMonth);
    connect(next1, &QToolButton::clicked, this, &TSelectDateDlg::NextMonth);
    connect(next2, &QToolButton::clicked, this, &TSelectDateDlg::NextYear);

    auto *client = new QFrame(this);
    client->setFrameShape(QFrame::Panel);
    client->setFrameShadow(QFrame::Sunken);
    m_calendar = new QCalendarWidget(client);
    m_calendar->setFirstDayOfWeek(Qt::Monday);
    m_calendar->setNavigationBarVisible(false);
    m_calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    m_calendar->setDateRange(kFirstDay, kLastDay);
    QPalette cp = m_calendar->palette();
    cp.setColor(QPalette::Base, Qt::white);
    m_calendar->setPalette(cp);
    auto *cl = new QVBoxLayout(client);
    cl->setContentsMargins(1, 1, 1, 1);
    cl->addWidget(m_calendar);

    auto *bottom = new QWidget(this);
    bottom->setFixedHeight(21);
    auto *ok = new QPushButton(QStringLiteral("OK"), bottom);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), bottom);
    // Neither button takes Enter as default; HandleKey accepts on Enter instead.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    auto *bl = new QHBoxLayout(bottom);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(0);
    bl->addWidget(ok);
    bl->addWidget(cancel);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(client, 1);
    layout->addWidget(bottom);

    connect(m_calendar, &QCalendarWidget::currentPageChanged, this, &TSelectDateDlg::UpdateTitle);
    connect(m_calendar, &QCalendarWidget::selectionChanged, this, &TSelectDateDlg::UpdateTitle);
    connect(m_calendar, &QCalendarWidget::activated, this, &QDialog::accept);   // double click

    // Key preview: the calendar's own view would take these keys first.
    for (QWidget *w : findChildren<QWidget *>()) w->installEventFilter(this);

    // At 144 logical DPI scale is 1.5 and the base size 333 by 231; below 96 DPI the scale stays
    // 1.
    const double scale = std::max(1.0, logicalDpiX() / 96.0);
    const QSize base(qRound(222 * scale), qRound(154 * scale));
    resize(base.expandedTo(sizeHint()));
    m_calendar->setFocus();
    // A zero date selects today.
    SetDate(0);
    if (QScreen *s = screen()) move(s->availableGeometry().center() - rect().center());
}

QString TSelectDateDlg::Title() const { return m_title->text(); }

void TSelectDateDlg::SetDate(double date) {
    // Any fraction of the day is dropped; invalid or out-of-range dates fall back to today.
    QDate d = date == 0 ? QDate::currentDate() : DateValue::toDate(std::trunc(date));
    if (!d.isValid() || d < kFirstDay || d > kLastDay) d = QDate::currentDate();
    m_calendar->setSelectedDate(d);
    m_calendar->setCurrentPage(d.year(), d.month());
    UpdateTitle();
}

double TSelectDateDlg::Date() const { return DateValue::fromDate(m_calendar->selectedDate()); }

void TSelectDateDlg::UpdateTitle() {
    const QDate d = m_calendar->selectedDate();
    // The standalone month name is used with its first letter upper-cased.
    QString month = locale().standaloneMonthName(d.month(), QLocale::LongFormat);
    if (!month.isEmpty()) month[0] = month[0].toUpper();
    m_title->setText(QStringLiteral("%1, %2").arg(month).arg(d.year()));
    m_title->repaint();
}

// Years are added before months, and QDate caps the day at the month's end: 31 January plus one
// month gives the last day of February. Stepping past December 2999 clamps to kLastDay.
void TSelectDateDlg::Step(int years, int months) {
    QDate d = m_calendar->selectedDate().addYears(years).addMonths(months);
    d = std::clamp(d, kFirstDay, kLastDay);
    m_calendar->setSelectedDate(d);
    m_calendar->setCurrentPage(d.year(), d.month());
    UpdateTitle();
}

bool TSelectDateDlg::HandleKey(QKeyEvent *e) {
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: accept(); return true;
    case Qt::Key_Escape: reject(); return true;
    // Ctrl turns the page keys into year steps.
    case Qt::Key_PageUp: ctrl ? PrevYear() : PrevMonth(); return true;
    case Qt::Key_PageDown: ctrl ? NextYear() : NextMonth(); return true;
    // Tab goes a month forward, Shift+Tab and Backtab a month back.
    case Qt::Key_Tab:
        if (e->modifiers() == Qt::ShiftModifier) PrevMonth();
        else NextMonth();
        return true;
    case Qt::Key_Backtab: PrevMonth(); return true;
    default: return false;
    }
}

bool TSelectDateDlg::eventFilter(QObject *watched, QEvent *event) {
    if (event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent *>(event))) return true;
    // Accepting the override keeps Tab and Backtab from being used as shortcuts, so they arrive as
    // key presses for HandleKey.
    if (event->type() == QEvent::ShortcutOverride) {
        const int k = static_cast<QKeyEvent *>(event)->key();
        if (k == Qt::Key_Tab || k == Qt::Key_Backtab) {
            event->accept();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// On cancel date is left unchanged and false is returned.
bool SelectDate(double &date) {
    TSelectDateDlg dlg;
    dlg.SetDate(date);
    if (dlg.exec() != QDialog::Accepted) return false;
    date = dlg.Date();
    return true;
}
