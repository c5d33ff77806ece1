/*
 * Implements the lookup drop-down. Setup binds it to a list data set and a key to preselect.
 * Refill keeps a window of up to seven records (m_top, m_shown) around that data set's current
 * row. Keys, the scroll bar and the mouse all move that current row or the highlight, kept in
 * m_selected. Widget row 0 is the empty value, the separator lies below it, and record rows count
 * from 1, so window row r is list row m_top + r - 1. Every way of closing ends in CloseUp, which
 * reports through OnClose whether the choice stands and leaves the chosen key in KeyValue.
 */
#include "UcmpQDDBPopupLookupListBox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

// A frameless tool-tip window that is shown without activation and takes no focus, so the grid's
// editor keeps the keyboard while the drop-down is open.
TQDDBPopupLookupListBox::TQDDBPopupLookupListBox(QWidget *owner) : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    connect(m_scroll, &QScrollBar::actionTriggered, this, &TQDDBPopupLookupListBox::Scrolled);
}

void TQDDBPopupLookupListBox::Setup(DataSetModel *list, const QString &listField, const QString &keyField,
                                    const QString &nullString, const Variant &keyValue) {
    // Drops every connection from a previous list, so a reused drop-down does not refill for a
    // data set it no longer shows.
    if (m_list) disconnect(m_list, nullptr, this, nullptr);
    m_list = list;
    m_listField = list ? list->fieldIndex(listField) : -1;
    m_keyField = list ? list->fieldIndex(keyField) : -1;
    m_nullString = nullString;
    m_keyValue = keyValue;
    if (list) {
        connect(list, &QAbstractItemModel::modelReset, this, &TQDDBPopupLookupListBox::Refill);
        connect(list, &QAbstractItemModel::rowsInserted, this, &TQDDBPopupLookupListBox::Refill);
        connect(list, &QAbstractItemModel::rowsRemoved, this, &TQDDBPopupLookupListBox::Refill);
        connect(list, &QAbstractItemModel::dataChanged, this, [this] { update(); });
        // Refill hangs on currentRowChanged: when the list's cursor moves, that is what shifts
        // m_top, before SelectCurrent maps the cursor to m_selected.
        connect(list, &DataSetModel::currentRowChanged, this, &TQDDBPopupLookupListBox::Refill);
    }
    m_selected = 0;
    if (list && !keyValue.isNullOrEmpty()) {
        const int r = list->findValue(m_keyField, keyValue);
        if (r >= 0) list->setCurrentRow(r);
    }
    Refill();
    // Marks the key's record only when the cursor really landed on it; otherwise the empty-value
    // row stays marked.
    if (list && !keyValue.isNullOrEmpty() && list->currentRow() >= 0 && list->findValue(m_keyField, keyValue) == list->currentRow())
        m_selected = list->currentRow() - m_top + 1;
}

// The buffer: up to seven records around the list data set's current one.
void TQDDBPopupLookupListBox::Refill() {
    // With no list or a closed one, the drop-down shrinks to the empty-value row alone.
    if (!m_list || !m_list->isActive()) {
        m_shown = 0;
        m_top = 0;
    } else {
        const int cur = qMax(0, m_list->currentRow());
        if (cur < m_top) m_top = cur;
        // Scrolls the window just far enough to keep the cursor inside. Example: top 0, cursor 9
        // gives top 3, rows 3 to 9.
        if (cur >= m_top + kMaxRecords) m_top = cur - kMaxRecords + 1;
        m_list->ensureRow(m_top + kMaxRecords - 1);
        m_shown = qMin(kMaxRecords, m_list->rowCount() - m_top);
        // Near the end, the window is pulled back so it stays full. Example: 5 rows with top 3
        // would show 2, so top becomes 0 and 5 are shown.
        if (m_shown < kMaxRecords && m_top > 0) {
            m_top = qMax(0, m_list->rowCount() - kMaxRecords);
            m_shown = qMin(kMaxRecords, m_list->rowCount() - m_top);
        }
        m_shown = qMax(0, m_shown);
    }
    if (m_selected > m_shown) m_selected = m_shown;
    // One row per record plus the empty-value row and the separator; seven records give 16 × 8 + 5
    // = 133 pixels.
    setFixedHeight(kRowHeight * (1 + m_shown) + kSeparator);
    m_scroll->setRange(0, ScrollRange());
    m_scroll->setValue(ScrollPosition());
    m_scroll->setVisible(ScrollRange() > 0);
    m_scroll->setGeometry(width() - 16, RowTop(1), 16, height() - RowTop(1));
    update();
}

// The scroll bar is coarse: it appears only with a full window and has just three positions, 0 at
// the first row, 4 at the last fetched row, 2 anywhere else.
int TQDDBPopupLookupListBox::ScrollRange() const { return m_shown == kMaxRecords ? 4 : 0; }

int TQDDBPopupLookupListBox::ScrollPosition() const {
    if (!m_list || m_list->isEmpty()) return 0;
    const int cur = m_list->currentRow();
    if (cur <= 0) return 0;
    if (m_list->allFetched() && cur == m_list->rowCount() - 1) return 4;
    return 2;
}

void TQDDBPopupLookupListBox::Popup(const QRect &cell) {
    setFixedWidth(cell.width());
    Refill();
    move(cell.left(), cell.bottom() + 1);
    show();
}

int TQDDBPopupLookupListBox::RowAt(int y) const {
    // Returns 0 for the empty-value row and -1 on the separator. Otherwise it returns the record
    // row. Example: y 22 gives (22 − 5) / 16 = 1, which is where RowTop(1) = 21 begins.
    if (y < kRowHeight) return 0;
    if (y <= kRowHeight + kSeparator) return -1;
    return (y - kSeparator) / kRowHeight;
}

void TQDDBPopupLookupListBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const int w = m_scroll->isVisible() ? width() - 16 : width();
    p.fillRect(rect(), palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Text));
    p.drawText(QRect(2, 0, w - 4, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter, m_nullString);
    p.drawLine(0, kRowHeight + kSeparator / 2, w, kRowHeight + kSeparator / 2);
    for (int r = 1; r <= m_shown; ++r)
        p.drawText(QRect(2, RowTop(r), w - 4, kRowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   m_list->value(m_top + r - 1, m_listField).toString());
    if (m_selected >= 0) {
        // Inverting the pixels marks the row whatever the palette's colours; the black brush only
        // feeds the raster operation.
        p.setCompositionMode(QPainter::RasterOp_NotDestination);
        p.fillRect(QRect(0, RowTop(m_selected), w, kRowHeight), Qt::black);
    }
}

void TQDDBPopupLookupListBox::SelectCurrent() {
    if (!m_list || m_list->isEmpty()) return;
    m_selected = m_list->currentRow() - m_top + 1;
    update();
}

bool TQDDBPopupLookupListBox::HandleKey(int key) {
    const bool any = m_list && !m_list->isEmpty();
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter with the empty-value row marked accepts a null key, which is distinct from
        // cancelling.
        m_keyValue = (m_selected >= 1 && any) ? m_list->value(m_top + m_selected - 1, m_keyField) : Variant::null();
        CloseUp(true);
        return true;
    case Qt::Key_Escape: CloseUp(false); return true;
    case Qt::Key_Home:
        if (any) { m_list->setCurrentRow(0); SelectCurrent(); }
        return true;
    case Qt::Key_End:
        if (any) { m_list->setCurrentRow(m_list->lastRow()); SelectCurrent(); }
        return true;
    case Qt::Key_Up:
        if (!any || m_selected == 0) return true;
        // Up from the first record, at the top of the list, moves to the empty-value row and
        // leaves the list's cursor where it is.
        if (m_list->currentRow() == 0 || (m_selected == 1 && m_top == 0)) {
            m_selected = 0;
            update();
        } else {
            m_list->setCurrentRow(m_list->currentRow() - 1);
            SelectCurrent();
        }
        return true;
    case Qt::Key_Down:
        if (!any) return true;
        if (m_selected == 0) {
            m_list->setCurrentRow(m_top);
        } else if (m_list->ensureRow(m_list->currentRow() + 1)) {
            m_list->setCurrentRow(m_list->currentRow() + 1);
        }
        SelectCurrent();
        return true;
    default: return false;
    }
}

void TQDDBPopupLookupListBox::Scrolled(int action) {
    if (!m_list || m_list->isEmpty()) return;
    const int cur = m_list->currentRow();
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: m_list->setCurrentRow(cur + 1); break;
    case QAbstractSlider::SliderSingleStepSub: m_list->setCurrentRow(qMax(0, cur - 1)); break;
    case QAbstractSlider::SliderPageStepAdd: m_list->setCurrentRow(cur + kMaxRecords); break;
    case QAbstractSlider::SliderPageStepSub: m_list->setCurrentRow(qMax(0, cur - kMaxRecords)); break;
    case QAbstractSlider::SliderToMinimum: m_list->setCurrentRow(0); break;
    case QAbstractSlider::SliderToMaximum: m_list->setCurrentRow(m_list->lastRow()); break;
    case QAbstractSlider::SliderMove: {
        const int v = m_scroll->sliderPosition();
        // Dragging acts only at the ends of the coarse bar; middle positions leave the cursor
        // where it is.
        if (v == 0) m_list->setCurrentRow(0);
        else if (v == 4) m_list->setCurrentRow(m_list->lastRow());
        break;
    }
    // Any other action returns before SelectCurrent and leaves the highlight unchanged.
    default: return;
    }
    SelectCurrent();
}

void TQDDBPopupLookupListBox::mouseMoveEvent(QMouseEvent *e) {
    const int r = RowAt(e->position().toPoint().y());
    // With mouse tracking on, hovering marks rows; below the last record the last record stays
    // marked, and the separator (-1) clears the mark.
    m_selected = r > m_shown ? m_shown : r;
    update();
}

void TQDDBPopupLookupListBox::mouseReleaseEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) return;
    const int r = RowAt(e->position().toPoint().y());
    // Any left release accepts. The empty-value row, the separator, or space below the records
    // yields a null key.
    m_keyValue = (r >= 1 && r <= m_shown) ? m_list->value(m_top + r - 1, m_keyField) : Variant::null();
    CloseUp(true);
}

void TQDDBPopupLookupListBox::hideEvent(QHideEvent *e) {
    QWidget::hideEvent(e);
    // Being hidden by anything other than CloseUp counts as a cancel. The flag stops CloseUp's own
    // hide() from reporting twice.
    if (!m_closing) CloseUp(false);
}

void TQDDBPopupLookupListBox::CloseUp(bool accept) {
    if (m_closing) return;
    // Nothing here clears the flag, so after the first close, later calls and hides report
    // nothing.
    m_closing = true;
    hide();
    // The callback is copied first, so it stays alive even if the owner reassigns OnClose inside
    // it.
    if (auto cb = OnClose) cb(this, accept);
}
