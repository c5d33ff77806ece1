/*
 * Draws and drives a calendar of week rows. Row 0 names the weekdays, and each later row is a week
 * starting at m_startDate plus seven days per row, with column 0 for month labels and column 8 for
 * week numbers. CreateHandle measures the font and makes the scroll buttons once, and AdjustRows
 * fits the row count to the height. CellRect, ColLeft and CellAt convert between cells and pixels
 * with the same arithmetic. CellParams derives each cell's colours and text, and DrawCell lets
 * OnGetCellParams change them before painting; keys, clicks and buttons move the selection or
 * m_startDate.
 */
#include "UcmpQDWeekGrid.h"

#include "UqdIcons.h"
#include "Variant.h"

#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QStyleOptionFocusRect>
#include <QToolButton>
#include <cmath>

namespace {
// Colours as the system stores them: 0x00BBGGRR.
QColor colorRef(unsigned v) { return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF); }

qint64 wholeDays(double d) { return static_cast<qint64>(std::trunc(d)); }

qint64 floorDiv(qint64 a, qint64 b) {
    qint64 q = a / b;
    // C++ division truncates toward zero; this steps down when the signs differ and there is a
    // remainder, e.g. -3 / 7 gives 0, then -1.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

} // namespace

int WeekNumber(double date) {
    const QDate d = DateValue::toDate(std::trunc(date));
    // Example: 8 January is 7 days after 1 January, so week 2; 31 December of a 365-day year is
    // 364 days after it, so week 53.
    return static_cast<int>(QDate(d.year(), 1, 1).daysTo(d) / 7 + 1);
}

TqdCustomWeekGrid::TqdCustomWeekGrid(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_color = palette().color(QPalette::Base);
    const QColor text = palette().color(QPalette::WindowText);
    m_oddWeekday = {colorRef(0xE1E6E8), text, false};
    m_evenWeekday = {colorRef(0xD3D8DA), text, false};
    m_oddWeekend = {colorRef(0xECFFCC), text, false};
    m_evenWeekend = {colorRef(0xDCEEBE), text, false};
    m_todayWeek = {colorRef(0xFFF600), text, false};
    m_weekNumber = {colorRef(0xFFFFFF), colorRef(0x00009F), true};
    m_header = {colorRef(0xFFFFFF), text, false};
    const double today = DateValue::today();
    m_today = today;
    SetStartDate(today);
    CreateHandle();
}

void TqdCustomWeekGrid::CreateHandle() {
    const QFontMetrics fm(font());
    // A font whose "0" measures zero pixels high falls back to 13 pixels.
    const int textHeight = fm.boundingRect(QStringLiteral("0")).height() > 0 ? fm.height() : 13;
    m_rowHeight = textHeight * 4 / 3;
    // Example: a height of 15 gives rows of 20 and columns of 30. AdjustRows then sets the row
    // height again from the font height times 5/4, so this row value lives on only in the column
    // width.
    m_colWidth = m_rowHeight * 3 / 2;
    // The labels are drawn bold, right-aligned 3 pixels from the cell's edge.
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics boldMetrics(bold);
    const QLocale loc;
    int widest = 0;
    for (int m = 1; m <= 12; ++m) widest = std::max(widest, boldMetrics.horizontalAdvance(loc.standaloneMonthName(m, QLocale::ShortFormat)));
    m_labelWidth = std::max(m_colWidth, widest + 3 + 2);
    // The buttons are made once; a later call from a font change only remeasures and relays them.
    if (!m_up) {
        m_up = new QToolButton(this);
        m_up->setIcon(IconOf(TqdIcon::Up));
        m_up->setIconSize(QSize(12, 12));
        m_up->setFocusPolicy(Qt::NoFocus);
        m_down = new QToolButton(this);
        m_down->setIcon(IconOf(TqdIcon::Down));
        m_down->setIconSize(QSize(12, 12));
        m_down->setFocusPolicy(Qt::NoFocus);
        connect(m_up, &QToolButton::clicked, this, &TqdCustomWeekGrid::PrevWeekClick);
        connect(m_down, &QToolButton::clicked, this, &TqdCustomWeekGrid::NextWeekClick);
    }
    AdjustRows();
}

void TqdCustomWeekGrid::AdjustRows() {
    const QFontMetrics fm(font());
    m_rowHeight = fm.height() * 5 / 4;
    // Row 0 is the header, so at least one week row remains. Example: a height of 170 with rows of
    // 20 plus a 1-pixel line gives 8 rows, seven of them weeks.
    const int rows = std::max(2, height() / (m_rowHeight + m_lineWidth));
    const int buttonWidth = m_colWidth + m_lineWidth - 1;
    const int left = ColLeft(8);
    m_up->setGeometry(left, 0, buttonWidth, m_rowHeight - 1);
    m_down->setGeometry(left, (m_rowHeight + m_lineWidth) * (rows - 1), buttonWidth, m_rowHeight - 1);
    if (rows != m_rowCount) {
        m_rowCount = rows;
        if (m_row > m_rowCount - 1) m_row = m_rowCount - 1;
    }
    update();
}

QSize TqdCustomWeekGrid::sizeHint() const {
    return QSize(ColLeft(ColCount), 7 * (m_rowHeight + m_lineWidth));
}

void TqdCustomWeekGrid::SetColor(const QColor &c) {
    m_color = c;
    update();
}

void TqdCustomWeekGrid::SetStartDate(double date) {
    const double day = std::trunc(date);
    const int dow = DateValue::toDate(day).dayOfWeek() % 7 + 1;   // Sunday 1 .. Saturday 7
    // dow maps Monday to 2 and Sunday to 1, so (dow + 5) % 7 counts the days since Monday: 0 for a
    // Monday, 6 for a Sunday, 5 for a Saturday. The start therefore always falls on a Monday.
    m_startDate = day - ((dow + 5) % 7);
    update();
}

void TqdCustomWeekGrid::SetToday(double date) {
    m_today = date;
    update();
}

void TqdCustomWeekGrid::NextWeek() {
    m_startDate += 7;
    update();
}

void TqdCustomWeekGrid::PrevWeek() {
    m_startDate -= 7;
    update();
}

void TqdCustomWeekGrid::Reselect() { SelectCell(m_col, m_row); }

void TqdCustomWeekGrid::PrevWeekClick() {
    PrevWeek();
    // Going back a week moves each date one row down, so the selection follows its date. On the
    // bottom row the date scrolls out instead, and the same cell, now a week earlier, is reported
    // again.
    if (m_row < m_rowCount - 1) SelectCell(m_col, m_row + 1);
    else Reselect();
}

void TqdCustomWeekGrid::NextWeekClick() {
    NextWeek();
    if (m_row == 1) Reselect();
    else SelectCell(m_col, m_row - 1);
}

bool TqdCustomWeekGrid::SelectCell(int col, int row) {
    // Only columns 1-7 of rows 1 to m_rowCount - 1 are selectable. OnSelectCell is emitted before
    // m_col and m_row change, so a handler still reads the previous cell from Col and Row.
    if (row < 1 || row >= m_rowCount || col < 1 || col > 7) return false;
    emit OnSelectCell(col, row);
    m_col = col;
    m_row = row;
    update();
    return true;
}

QRect TqdCustomWeekGrid::CellRect(int col, int row) const {
    return QRect(ColLeft(col), row * (m_rowHeight + m_lineWidth), col == 0 ? m_labelWidth : m_colWidth, m_rowHeight);
}

int TqdCustomWeekGrid::ColLeft(int col) const {
    // Example with a label width of 40, columns of 30 and 1-pixel lines: column 1 starts at 41 and
    // column 8 at 41 + 7 * 31 = 258.
    return col <= 0 ? 0 : m_labelWidth + m_lineWidth + (col - 1) * (m_colWidth + m_lineWidth);
}

bool TqdCustomWeekGrid::CellAt(const QPoint &pos, int &col, int &row) const {
    if (pos.x() < 0 || pos.y() < 0) return false;
    const int first = m_labelWidth + m_lineWidth;
    // A grid line's pixel counts as part of the cell before it, because the quotient only steps at
    // the line's far side. Label and header cells also return true here; SelectCell turns them
    // down.
    col = pos.x() < first ? 0 : 1 + (pos.x() - first) / (m_colWidth + m_lineWidth);
    row = pos.y() / (m_rowHeight + m_lineWidth);
    return col < ColCount && row < m_rowCount;
}

int TqdCustomWeekGrid::TodayRow() const {
    // Floor division: a today before the first row still gets its own row.
    return static_cast<int>(floorDiv(wholeDays(m_today) - wholeDays(m_startDate), 7) + 1);
}

TqdCellParams TqdCustomWeekGrid::CellParams(int c, int r) const {
    TqdCellParams prm;
    const bool current = c == m_col && r == m_row;
    if (current) prm.State |= gdSelected;
    if (current && hasFocus()) prm.State |= gdFocused;
    prm.Date = CellDate(c, r);
    prm.IsDay = r > 0 && c != 8;
    const QLocale loc;
    const double monday = m_startDate + (r - 1) * 7;

    Style st;
    if (r == 0) {
        st = m_header;
    } else if (r == TodayRow()) {
        st = m_todayWeek;
        if (c == 8) {
            st.font = m_weekNumber.font;
            st.bold = m_weekNumber.bold;
        }
    } else if (c == 8) {
        st = m_weekNumber;
    } else if (c == 0) {
        // The month column is shaded by the parity of its Monday's month and day cells by their
        // own date's month, so a week that crosses a month shows both shades.
        st = DateValue::toDate(monday).month() % 2 ? m_oddWeekday : m_evenWeekday;
    } else {
        const bool odd = DateValue::toDate(std::trunc(prm.Date)).month() % 2;
        st = c <= 5 ? (odd ? m_oddWeekday : m_evenWeekday) : (odd ? m_oddWeekend : m_evenWeekend);
    }
    prm.Color = st.background;
    prm.FontColor = st.font;
    prm.FontBold = st.bold;

    if (prm.State & gdSelected) {
        if (prm.State & gdFocused) {
            prm.Color = palette().color(QPalette::Highlight);
            prm.FontColor = palette().color(QPalette::HighlightedText);
        } else {
            prm.Color = palette().color(QPalette::Button);
        }
    }

    if (r == 0) {
        if (c >= 1 && c <= 7) prm.Text = loc.dayName(c, QLocale::ShortFormat);
        if (c == 0) prm.Color = m_color;
    } else if (c == 8) {
        prm.Text = QString::number(WeekNumber(monday));
    } else if (c >= 1) {
        prm.Text = QString::number(DateValue::toDate(std::trunc(prm.Date)).day());
    } else {
        const QDate m = DateValue::toDate(monday);
        // A month label appears only on the first week whose Monday lies in a new month; other
        // label cells take the grid colour.
        if (m.month() != DateValue::toDate(monday - 7).month()) {
            prm.Text = loc.standaloneMonthName(m.month(), QLocale::ShortFormat);   // "май" beside "янв.", not "мая"
            prm.Color = Qt::white;
            prm.FontColor = colorRef(0x8A9092);
            prm.FontBold = true;
        } else {
            prm.Color = m_color;
        }
    }
    // Cell dates are whole days, so today is bolded only when m_today lies within 0.1 of a whole
    // day.
    if (std::fabs(prm.Date - m_today) < 0.1) prm.FontBold = true;
    return prm;
}

void TqdCustomWeekGrid::DrawCell(QPainter &p, int c, int r) {
    TqdCellParams prm = CellParams(c, r);
    // The owner's callback sees the computed defaults and may change any of them, including Mark,
    // which CellParams never sets.
    if (OnGetCellParams) OnGetCellParams(this, c, r, prm);
    const QRect rect = CellRect(c, r);
    p.fillRect(rect, prm.Color);
    QFont f = font();
    f.setBold(prm.FontBold);
    p.setFont(f);
    p.setPen(prm.FontColor);
    if (r == 0) p.drawText(rect, Qt::AlignCenter, prm.Text);
    else p.drawText(rect.adjusted(0, 0, -3, 0), Qt::AlignRight | Qt::AlignVCenter, prm.Text);
    if (prm.Mark) {
        p.setPen(colorRef(0x0000FF));
        p.setBrush(colorRef(0x0000FF));
        p.drawPolygon(QPolygon() << rect.topLeft() << rect.topLeft() + QPoint(5, 0) << rect.topLeft() + QPoint(0, 5));
        p.setBrush(Qt::NoBrush);
    }
    if (prm.State & gdFocused) {
        QStyleOptionFocusRect opt;
        opt.initFrom(this);
        opt.rect = rect;
        opt.backgroundColor = prm.Color;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &opt, &p, this);
    }
}

void TqdCustomWeekGrid::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // With WA_OpaquePaintEvent Qt does not clear the widget, so the background, which also shows
    // as the lines between cells, is filled here first.
    p.fillRect(rect(), m_color);
    for (int r = 0; r < m_rowCount; ++r)
        for (int c = 0; c < ColCount; ++c) {
            if (c == 8 && (r == 0 || r == m_rowCount - 1)) continue;   // the buttons lie there
            DrawCell(p, c, r);
        }
}

void TqdCustomWeekGrid::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    AdjustRows();
}

void TqdCustomWeekGrid::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // m_up is null until the constructor's CreateHandle runs, so a font change during construction
    // does not lay out buttons that do not exist yet.
    if (event->type() == QEvent::FontChange && m_up) CreateHandle();
}

void TqdCustomWeekGrid::focusInEvent(QFocusEvent *event) {
    QWidget::focusInEvent(event);
    update();
}

void TqdCustomWeekGrid::focusOutEvent(QFocusEvent *event) {
    QWidget::focusOutEvent(event);
    update();
}

void TqdCustomWeekGrid::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_PageUp:
        // Page keys scroll by the number of visible week rows and keep the current cell, which
        // then shows a different date; Reselect below reports it again.
        m_startDate -= (m_rowCount - 1) * 7;
        break;
    case Qt::Key_PageDown:
        m_startDate += (m_rowCount - 1) * 7;
        break;
    case Qt::Key_Down:
        if (m_row != m_rowCount - 1) {
            SelectCell(m_col, m_row + 1);
            return;
        }
        m_startDate += 7;
        break;
    case Qt::Key_Up:
        if (m_row != 1) {
            SelectCell(m_col, m_row - 1);
            return;
        }
        m_startDate -= 7;
        break;
    case Qt::Key_Left:
        SelectCell(m_col - 1, m_row);
        return;
    case Qt::Key_Right:
        SelectCell(m_col + 1, m_row);
        return;
    case Qt::Key_Home:
        SelectCell(1, m_row);
        return;
    case Qt::Key_End:
        SelectCell(7, m_row);
        return;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    update();
    Reselect();
}

void TqdCustomWeekGrid::mousePressEvent(QMouseEvent *event) {
    int c = 0, r = 0;
    // Only a left press on a day cell moves the selection, but any press takes focus and emits
    // OnClick.
    if (event->button() == Qt::LeftButton && CellAt(event->position().toPoint(), c, r)) SelectCell(c, r);
    setFocus(Qt::MouseFocusReason);
    emit OnClick();
}

void TqdCustomWeekGrid::mouseDoubleClickEvent(QMouseEvent *) { emit OnDblClick(); }
