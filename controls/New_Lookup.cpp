/*
 * Implements the lookup widgets declared in New_Lookup.h: a base control that keeps one key value,
 * a list box, and the drop-down windows. The key can be bound to a field of a master data set, and
 * the base resolves field indexes in a list data set. Data-set signals reach DataLinkChanged,
 * which calls SetKeyValue and then the virtual KeyValueChanged. The list box override locates the
 * key's row, fixes the static or data selection, repositions and repaints, and only then fires
 * OnKeyChange. User choices go through SelectKeyValue, which writes the master field when bound
 * and then raises OnClick. One static time stamp spans every control's type-ahead.
 */
#include "New_Lookup.h"

#include "UqdIcons.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QHash>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QStyleOption>
#include <QToolButton>

// ---- static rows -----------------------------------------------------------

void TStaticRowList::Add(const QString &text, const Variant &keyValue) {
    // Add never fires OnChange; only Assign and Clear do.
    try {
        m_rows.append(TStaticRow{text, keyValue});
    } catch (...) {
        // A row that cannot be filled is not added.
    }
}

// The key types must match first. A row whose key is null or empty then matches any value of that
// type, so such a row beats a later exact match.
int TStaticRowList::IndexOf(const Variant &keyValue) const {
    for (int i = 0; i < m_rows.size(); ++i) {
        const Variant &k = m_rows[i].KeyValue;
        if (k.type() != keyValue.type()) continue;
        if (k.isNullOrEmpty() || TNewDBLookupControl::SameKey(k, keyValue)) return i;
    }
    return -1;
}

// Replaces all rows and fires OnChange once, so the list box re-sizes itself after one call.
void TStaticRowList::Assign(const TStaticRowList &source) {
    m_rows = source.m_rows;
    if (OnChange) OnChange(this);
}

void TStaticRowList::Clear() {
    m_rows.clear();
    if (OnChange) OnChange(this);
}

// ---- TNewDBLookupControl ---------------------------------------------------

std::function<qint64()> TNewDBLookupControl::SearchClock = [] { return QDateTime::currentMSecsSinceEpoch(); };
// Time of the last printable type-ahead key on any lookup control; the 5-second search window is
// measured against it.
qint64 TNewDBLookupControl::s_searchTime = 0;

// The list box's paintEvent fills the whole rectangle first, so Qt need not erase the background
// before painting.
TNewDBLookupControl::TNewDBLookupControl(QWidget *parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Null or empty on either side is equal only when both are. If either side is a string, both are
// compared as strings, so int 5 and "5" are equal. Otherwise Variant's own == decides.
bool TNewDBLookupControl::SameKey(const Variant &a, const Variant &b) {
    if (a.isNullOrEmpty() || b.isNullOrEmpty()) return a.isNullOrEmpty() && b.isNullOrEmpty();
    try {
        if (a.isString() || b.isString()) return a.toString() == b.toString();
        return a == b;
    } catch (const std::exception &) {
        return false;          // a comparison that fails counts as "not equal"
    }
}

// Called only once a source is active and its field name is set, so equal sources are refused at
// that point, not when assigned.
void TNewDBLookupControl::CheckNotCircular() const {
    if (m_dataSource && m_dataSource == m_listSource)
        throw EDatabaseError(QStringLiteral("Circular datalinks are not allowed"));
}

// Drops every connection from the old model to this control so no stale lambda fires, wires the
// new one, then re-reads the key at once. A null source leaves the key null.
void TNewDBLookupControl::SetDataSource(DataSetModel *source) {
    if (m_dataSource) disconnect(m_dataSource, nullptr, this, nullptr);
    m_dataSource = source;
    if (source) {
        connect(source, &DataSetModel::currentRowChanged, this, [this] { DataLinkChanged(); });
        connect(source, &QAbstractItemModel::modelReset, this, [this] { DataLinkChanged(); });
        // Only changes covering the current row matter: rows 3..5 changed with current row 4
        // re-read the key; with current row 7 they are ignored.
        connect(source, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &tl, const QModelIndex &br) {
            if (m_dataSource && m_dataSource->currentRow() >= tl.row() && m_dataSource->currentRow() <= br.row()) DataLinkChanged();
        });
    }
    DataLinkChanged();
}

void TNewDBLookupControl::SetDataField(const QString &field) {
    // Same name: no re-read and no key notification.
    if (field == m_dataField) return;
    m_dataField = field;
    DataLinkChanged();
}

// The master field resolves only for an active source and a non-empty field name. An unknown name
// gives -1, and then the key becomes null.
void TNewDBLookupControl::DataLinkChanged() {
    if (m_dataSource && m_dataSource->isActive() && !m_dataField.isEmpty()) {
        CheckNotCircular();
        m_masterField = m_dataSource->fieldIndex(m_dataField);
    } else {
        m_masterField = -1;
    }
    // SetKeyValue drops unchanged values, so a re-read that yields the same key fires nothing.
    SetKeyValue(m_masterField >= 0 ? m_dataSource->currentValue(m_masterField) : Variant::null());
}

void TNewDBLookupControl::SetListSource(DataSetModel *source) {
    if (m_listSource) disconnect(m_listSource, nullptr, this, nullptr);
    m_listSource = source;
    if (source) {
        // A reset re-resolves the field indexes, while row moves, inserts and removes only
        // reposition the window; plain data changes just repaint.
        connect(source, &QAbstractItemModel::modelReset, this, [this] { UpdateListFields(); });
        connect(source, &DataSetModel::currentRowChanged, this, [this] { ListLinkDataChanged(); });
        connect(source, &QAbstractItemModel::rowsInserted, this, [this] { ListLinkDataChanged(); });
        connect(source, &QAbstractItemModel::rowsRemoved, this, [this] { ListLinkDataChanged(); });
        connect(source, &QAbstractItemModel::dataChanged, this, [this] { update(); });
    }
    UpdateListFields();
}

// Each of these setters re-resolves at once and can throw EDatabaseError for an unknown field.
void TNewDBLookupControl::SetKeyField(const QString &field) {
    m_keyFieldName = field;
    UpdateListFields();
}

// Semicolon-separated names, for example "Code;Name"; the first chosen by SetListFieldIndex is
// displayed.
void TNewDBLookupControl::SetListField(const QString &fields) {
    m_listFieldNames = fields;
    UpdateListFields();
}

void TNewDBLookupControl::SetListFieldIndex(int index) {
    m_listFieldIndex = index;
    UpdateListFields();
}

// Starts inactive with all indexes -1, so a throw below leaves the list inactive; m_listFields may
// keep the names resolved before the throw.
void TNewDBLookupControl::UpdateListFields() {
    m_listActive = false;
    m_keyField = m_displayField = -1;
    m_listFields.clear();
    if (!m_listSource || !m_listSource->isActive() || m_keyFieldName.isEmpty()) return;
    CheckNotCircular();
    m_keyField = m_listSource->fieldIndex(m_keyFieldName);
    if (m_keyField < 0) throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(m_keyFieldName));
    // Empty parts are skipped: "Code;;Name" gives two columns. The name is looked up as written,
    // and the error shows it trimmed.
    for (const QString &n : m_listFieldNames.split(u';', Qt::SkipEmptyParts)) {
        const int f = m_listSource->fieldIndex(n);
        if (f < 0) throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(n.trimmed()));
        m_listFields << f;
    }
    // With no list fields the key field itself is shown.
    if (m_listFields.isEmpty()) m_listFields << m_keyField;
    // An out-of-range index falls back to 0: index 2 with columns {3,5} displays field 3.
    m_displayField = m_listFields.value(m_listFieldIndex >= 0 && m_listFieldIndex < m_listFields.size() ? m_listFieldIndex : 0);
    m_listActive = true;
}

void TNewDBLookupControl::SetKeyValue(const Variant &value) {
    // SameKey treats null and empty as equal; the isNull test still lets a change from null to
    // empty (or back) through.
    if (SameKey(value, m_keyValue) && value.isNull() == m_keyValue.isNull()) return;
    m_keyValue = value;
    KeyValueChanged();
}

void TNewDBLookupControl::KeyValueChanged() {
    // The base only notifies; overrides sync their display first and call this last.
    if (OnKeyChange) OnKeyChange(this, m_keyValue);
}

// Moves the list's current row to the key's row. On an empty key, no list, no key field or no
// match it returns false and leaves the row as it was.
bool TNewDBLookupControl::LocateKey() {
    if (m_keyValue.isNullOrEmpty() || !m_listSource || m_keyField < 0) return false;
    const int r = m_listSource->findValue(m_keyField, m_keyValue);
    if (r < 0) return false;
    m_listSource->setCurrentRow(r);
    return true;
}

void TNewDBLookupControl::SelectKeyValue(const Variant &value, bool doClick, bool force) {
    // Bound: the record is put in edit and the master field written. SetKeyValue is still called
    // so the display follows even before the data set reports back.
    if (m_masterField >= 0 && m_dataSource) {
        m_dataSource->dataSet()->EditRecord();
        m_dataSource->dataSet()->SetFieldValue(m_masterField, value);
        // The data set's change signal brings the key back here.
        SetKeyValue(value);
    } else if (force) {
        // Force assigns and notifies even when the key is unchanged; it only matters when the
        // control is not bound.
        m_keyValue = value;
        KeyValueChanged();
    } else {
        SetKeyValue(value);
    }
    update();
    // OnClick fires only after the key and display are updated.
    if (doClick) Click();
}

// An unbound control with an active list is modifiable. A bound one also needs its master field
// resolved and writable, so an inactive master set blocks editing.
bool TNewDBLookupControl::CanModify() const {
    if (!m_listActive || m_readOnly) return false;
    if (!m_dataSource) return true;
    return m_masterField >= 0 && !m_dataSource->dataSet()->FieldReadOnly(m_masterField);
}

int TNewDBLookupControl::GetTextHeight() const { return fontMetrics().height(); }

void TNewDBLookupControl::ProcessSearchKey(QChar key) {
    // Type-ahead works only when the display field is text.
    if (!m_listActive || m_listSource->fieldKind(m_displayField) != IqdTableDataSet::FieldKind::Text) return;
    const ushort c = key.unicode();
    // Backspace (8) and Esc (27) clear the typed text; other control characters are ignored.
    if (c == 8 || c == 27) {
        m_searchText.clear();
        return;
    }
    if (c < 32 || !CanModify()) return;
    const qint64 now = SearchClock();
    // A pause over 5000 ms since the last key on any lookup control starts a new search. The stamp
    // is refreshed before the length and match checks.
    if (now - s_searchTime > 5000) m_searchText.clear();
    s_searchTime = now;
    // The buffer holds at most 32 characters.
    if (m_searchText.size() >= 32) return;
    const QString text = m_searchText + key;
    const int r = m_listSource->findPrefix(m_displayField, text, 0, 1);
    // A character with no matching prefix is dropped, so the buffer keeps only text that matched.
    // Example: "Р" matched, "Ро" matches row 12, and row 12 becomes current and is selected with a
    // click.
    if (r < 0) return;
    m_listSource->setCurrentRow(r);
    m_searchText = text;
    SelectKeyValue(m_listSource->value(r, m_keyField), true, false);
}

void TNewDBLookupControl::focusInEvent(QFocusEvent *e) {
    QWidget::focusInEvent(e);
    // m_hasFocus mirrors the focus, and the repaint shows or hides the focus rectangle.
    m_hasFocus = true;
    update();
}

void TNewDBLookupControl::focusOutEvent(QFocusEvent *e) {
    QWidget::focusOutEvent(e);
    m_hasFocus = false;
    update();
}

// ---- TNewDBLookupListBox ---------------------------------------------------

TNewDBLookupListBox::TNewDBLookupListBox(QWidget *parent) : TNewDBLookupControl(parent), m_staticRows(this) {
    // Static row changes from Assign or Clear re-size the box and reset its selection.
    m_staticRows.OnChange = [this](TStaticRowList *) { StaticRowsChanged(); };
    resize(121, height());
    // SetRowCount also applies the fixed height; the row count alone does not.
    SetRowCount(7);
}

QRect TNewDBLookupListBox::Client() const {
    // The client area is inset by half the border on each side: 2 px for a single border, none
    // without one.
    const int b = GetBorderSize() / 2;
    return rect().adjusted(b, b, -b, -b);
}

int TNewDBLookupListBox::DataTop() const {
    const int n = m_staticRows.Count();
    // Static strip plus border plus the 3-px separator gap. Example: 2 static rows, text height
    // 16, border 4: 32+4+3 = 39. With no static rows the data starts at 0.
    return n > 0 ? n * GetTextHeight() + GetBorderSize() + 3 : 0;
}

void TNewDBLookupListBox::SetBorderSingle(bool on) {
    m_border = on;
    ApplyHeight();
}

void TNewDBLookupListBox::SetRowCount(int rows) {
    // Any requested count is forced into 1..100.
    m_rowCount = std::clamp(rows, 1, 100);
    ApplyHeight();
}

// The height counts the data rows; static rows add their own strip.
void TNewDBLookupListBox::ApplyHeight() {
    const int h = GetTextHeight(), b = GetBorderSize(), n = m_staticRows.Count();
    int total = b + m_rowCount * h;
    // Example: border 4, height 16, 7 rows, 2 static rows: 4+112 = 116, plus 4+32+3 = 155 px. The
    // fixed height keeps layouts from stretching the box.
    if (n > 0) total += b + n * h + 3;
    setFixedHeight(total);
    Reposition();
    update();
}

void TNewDBLookupListBox::StaticRowsChanged() {
    // Index equal to the count means the data area is selected, so after Assign or Clear no static
    // row stays selected.
    m_staticIndex = m_staticRows.Count();
    ApplyHeight();
}

// Keeps the buffer window (RowCount records) over the current record.
void TNewDBLookupListBox::Reposition() {
    // An inactive or empty list shows no window.
    if (!m_listActive || !m_listSource || m_listSource->isEmpty()) {
        m_top = m_recordIndex = m_recordCount = 0;
        return;
    }
    // A negative current row counts as row 0.
    const int cur = qMax(0, m_listSource->currentRow());
    // The window slides as little as possible to keep the current row visible.
    if (cur < m_top) m_top = cur;
    if (cur >= m_top + m_rowCount) m_top = cur - m_rowCount + 1;
    // Asks the list for rows up to the window's last row before the size is checked.
    m_listSource->ensureRow(m_top + m_rowCount - 1);
    // Example: 7-row window, 10 rows, top 5, current 9: top becomes 3, 7 records, record index 6.
    if (m_top + m_rowCount > m_listSource->rowCount()) m_top = qMax(0, m_listSource->rowCount() - m_rowCount);
    m_recordCount = qMin(m_rowCount, m_listSource->rowCount() - m_top);
    m_recordIndex = cur - m_top;
}

void TNewDBLookupListBox::ListLinkDataChanged() {
    Reposition();
    // Set when a key is present or the current row is past the first.
    m_keySelected = m_listActive && (!m_keyValue.isNull() || (m_listSource && m_listSource->currentRow() > 0));
    update();
}

void TNewDBLookupListBox::UpdateListFields() {
    try {
        // Whether resolving succeeds or throws, the display is re-synced. After a throw the list
        // is inactive here, so the window is cleared before the error goes on.
        TNewDBLookupControl::UpdateListFields();
    } catch (...) {
        if (m_listActive) KeyValueChanged(); else ListLinkDataChanged();
        throw;
    }
    // An active list re-locates the key and fires OnKeyChange even if the key is unchanged.
    if (m_listActive) KeyValueChanged(); else ListLinkDataChanged();
}

bool TNewDBLookupListBox::LocateKey() {
    // Static rows win and need the same type as well as SameKey, so "5" does not match int 5. A
    // match leaves the list's current row alone.
    for (int i = 0; i < m_staticRows.Count(); ++i)
        if (SameKey(m_staticRows.Items(i).KeyValue, m_keyValue) && m_staticRows.Items(i).KeyValue.type() == m_keyValue.type()) {
            m_staticIndex = i;
            return true;
        }
    return TNewDBLookupControl::LocateKey();
}

void TNewDBLookupListBox::KeyValueChanged() {
    // A key of a static row selects it; any other key goes to the data rows.
    const int si = m_staticRows.IndexOf(m_keyValue);
    // When no static row matches, the selection moves to the data area.
    if (si >= 0) m_staticIndex = si;
    else if (!m_keyValue.isNull() || m_staticIndex < m_staticRows.Count()) m_staticIndex = m_staticRows.Count();
    if (m_staticIndex < m_staticRows.Count()) {
        m_selectedItem = m_staticRows.Items(m_staticIndex).Text;
    } else {
        // SelectCurrent locks the position so the row the user picked is kept. Otherwise a key not
        // found sends the list to row 0.
        if (m_listActive && !m_lockPosition && !LocateKey()) m_listSource->setCurrentRow(0);
        m_selectedItem = (m_listActive && m_displayField >= 0) ? m_listSource->displayText(m_listSource->currentRow(), m_displayField) : QString();
    }
    // Repositions and repaints before OnKeyChange, so handlers see the box already updated.
    ListLinkDataChanged();
    TNewDBLookupControl::KeyValueChanged();
}

// The key's row within the visible window; -1 for a null key, an inactive list, or a row scrolled
// out of view.
int TNewDBLookupListBox::GetKeyIndex() const {
    if (m_keyValue.isNull() || !m_listActive) return -1;
    for (int j = 0; j < m_recordCount; ++j)
        if (SameKey(m_listSource->value(m_top + j, m_keyField), m_keyValue)) return j;
    return -1;
}

void TNewDBLookupListBox::SelectCurrent() {
    if (!m_listActive || m_listSource->isEmpty()) return;
    // The lock stops KeyValueChanged from re-locating the key, which could jump to row 0 or
    // another row with the same key. It is released before any exception goes on.
    m_lockPosition = true;
    try {
        SelectKeyValue(m_listSource->value(m_listSource->currentRow(), m_keyField), true, false);
    } catch (...) {
        m_lockPosition = false;
        throw;
    }
    m_lockPosition = false;
    // Selecting a list record always leaves the static rows.
    m_staticIndex = m_staticRows.Count();
    m_selectedItem = m_displayField >= 0 ? m_listSource->displayText(m_listSource->currentRow(), m_displayField) : QString();
    update();
}

void TNewDBLookupListBox::MoveBy(int delta, bool &bof, bool &eof) {
    bof = eof = false;
    const int cur = m_listSource->currentRow();
    int target = cur + delta;
    // Example: 10 rows loaded, current 8, delta +6: row 14 cannot be had, so eof is set and row 9
    // becomes current. Backward moves stop at row 0 with bof.
    if (target < 0) { bof = true; target = 0; }
    if (delta > 0 && !m_listSource->ensureRow(target)) { eof = true; target = m_listSource->rowCount() - 1; }
    m_listSource->setCurrentRow(target);
    Reposition();
}

void TNewDBLookupListBox::ListKeyDown(int key, Qt::KeyboardModifiers) {
    // Without CanModify keys do nothing; keys not handled here return before the typed text is
    // cleared.
    if (!CanModify()) return;
    int delta = 0;
    switch (key) {
    // A page moves the window height minus one, 6 rows for 7, so one row stays in view.
    case Qt::Key_PageUp: delta = 1 - m_rowCount; break;
    case Qt::Key_PageDown: delta = m_rowCount - 1; break;
    case Qt::Key_Up: case Qt::Key_Left: delta = -1; break;
    case Qt::Key_Down: case Qt::Key_Right: delta = 1; break;
    case Qt::Key_Home: case Qt::Key_End: break;
    default: return;
    }
    m_searchText.clear();
    const int n = m_staticRows.Count();
    if (key == Qt::Key_Home || key == Qt::Key_End) {
        if (key == Qt::Key_Home) m_listSource->setCurrentRow(0);
        else m_listSource->setCurrentRow(m_listSource->lastRow());
        Reposition();
        // Home and End always land in the data area.
        m_staticIndex = n;
    } else if (n > 0 && m_staticIndex >= n && m_keyValue.isNull()) {
        // With static rows and no key, the first navigation key selects static row 0 whatever its
        // direction.
        m_staticIndex = 0;
    } else if (m_staticIndex >= n) {
        const int ki = GetKeyIndex();
        if (ki >= 0) {
            m_listSource->setCurrentRow(m_top + ki);
            Reposition();
        } else {
            // The key's row is out of view: the press only brings it back and does not move.
            KeyValueChanged();
            delta = 0;
        }
        bool bof = false, eof = false;
        if (delta != 0) MoveBy(delta, bof, eof);
        // Moving up past the first data row with a key set goes to the last static row.
        if (n > 0 && bof && !m_keyValue.isNull()) m_staticIndex = n - 1;
    } else {
        // Inside the static strip the index moves by delta, floored at 0. Past the last static row
        // it lands in the data area, and SelectCurrent takes over.
        m_staticIndex = qMax(0, m_staticIndex + delta);
    }
    if (m_staticIndex < n) SelectKeyValue(m_staticRows.Items(m_staticIndex).KeyValue, true, false);
    else SelectCurrent();
    update();
}

void TNewDBLookupListBox::keyPressEvent(QKeyEvent *e) {
    switch (e->key()) {
    case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Up: case Qt::Key_Down:
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Home: case Qt::Key_End:
        // Navigation keys are handled even without text.
        ListKeyDown(e->key(), e->modifiers());
        return;
    default: break;
    }
    if (!e->text().isEmpty()) {
        // Only the first character of the key's text goes to type-ahead.
        ProcessSearchKey(e->text().at(0));
        update();
        return;
    }
    TNewDBLookupControl::keyPressEvent(e);
}

void TNewDBLookupListBox::wheelEvent(QWheelEvent *e) {
    e->accept();
    // One row per wheel event, whatever its size.
    WheelNotch(e->angleDelta().y());
}

void TNewDBLookupListBox::SelectItemAt(int, int y) {
    const QRect c = Client();
    const int h = GetTextHeight(), n = m_staticRows.Count();
    // y is clamped to the client area; at or below the static strip's bottom (n*h) it picks a
    // static row.
    y = std::clamp(y, 0, c.height() - 1);
    if (y > n * h) {
        if (!m_listActive || m_listSource->isEmpty()) return;
        const int y0 = DataTop();
        // Points in the separator gap pick the first data row. Example: h 16, data top 39, y 70:
        // (70-39)/16 = 1, the second visible row.
        const int row = y < y0 ? 0 : (y - y0) / h;
        bool bof, eof;
        MoveBy(row - m_recordIndex, bof, eof);
        SelectCurrent();
    } else if (n > 0) {
        // Example: y 20 with h 16: 19/16 = static row 1, capped at the last static row.
        m_staticIndex = qMin(n - 1, (y - 1) / qMax(1, h));
        SelectKeyValue(m_staticRows.Items(m_staticIndex).KeyValue, true, false);
    }
}

void TNewDBLookupListBox::CenterCurrent() {
    if (!m_listActive || m_listSource->isEmpty()) return;
    const int cur = m_listSource->currentRow();
    // Example: 7 rows, current 20: m 3, top 17, and the current row sits fourth in the window;
    // near the end the top is pulled back so the window stays full.
    const int m = m_rowCount / 2;
    m_listSource->ensureRow(cur + m_rowCount - m);
    m_top = qMax(0, cur - m);
    if (m_top + m_rowCount > m_listSource->rowCount()) m_top = qMax(0, m_listSource->rowCount() - m_rowCount);
    Reposition();
    update();
}

void TNewDBLookupListBox::ListMousePress(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) return;
    m_searchText.clear();
    if (!m_popup) {
        setFocus(Qt::MouseFocusReason);
        // A non-popup box that could not take the focus while visible in the active window ignores
        // the click.
        if (!hasFocus() && isVisible() && isActiveWindow()) return;
    }
    if (!CanModify()) return;
    const QPoint p = e->position().toPoint() - Client().topLeft();
    // Tracking lets drags keep selecting and drive AutoScroll until release.
    m_tracking = true;
    SelectItemAt(p.x(), p.y());
}

void TNewDBLookupListBox::mouseDoubleClickEvent(QMouseEvent *e) {
    const QPoint p = e->position().toPoint() - Client().topLeft();
    const int y0 = DataTop();
    // OnDblClick fires only on the data row already selected; elsewhere a double click acts as a
    // press.
    if (CanModify() && p.y() >= y0 && (p.y() - y0) / GetTextHeight() == m_recordIndex && OnDblClick) OnDblClick(this);
    else ListMousePress(e);
}

void TNewDBLookupListBox::ListMouseMove(QMouseEvent *e) {
    if (!m_tracking) return;
    const QPoint p = e->position().toPoint() - Client().topLeft();
    // The last pointer position is kept for AutoScroll's timer ticks.
    m_mouseY = p.y();
    if (p.y() >= 0 && p.y() < Client().height()) SelectItemAt(p.x(), p.y());
    AutoScroll();
}

void TNewDBLookupListBox::ListMouseRelease(QMouseEvent *) {
    m_timer.stop();
    // -1 marks no auto-scroll in progress.
    m_interval = -1;
    m_tracking = false;
}

void TNewDBLookupListBox::mouseReleaseEvent(QMouseEvent *e) {
    ListMouseRelease(e);
    if (OnMouseUp) OnMouseUp(e);
}

// Beyond an edge the list scrolls, faster the farther the pointer is.
void TNewDBLookupListBox::AutoScroll() {
    const int ch = Client().height();
    int beyond = 0;
    bool bof = false, eof = false;
    if (m_mouseY < 0) {
        beyond = -m_mouseY;
        // At the first row no further selection is made.
        if (m_listActive && !m_listSource->isEmpty()) MoveBy(-1, bof, eof);
        if (!bof) SelectCurrent();
    } else if (m_mouseY >= ch) {
        beyond = m_mouseY - ch + 1;
        if (m_listActive && !m_listSource->isEmpty()) MoveBy(1, bof, eof);
        if (!eof) SelectCurrent();
    } else {
        m_timer.stop();
        m_interval = -1;
        return;
    }
    // 200 ms minus 15 ms per pixel beyond the edge, never below 0: 5 px gives 125 ms, 14 px or
    // more gives 0.
    m_interval = qMax(0, 200 - 15 * beyond);
    // Restarting keeps the timer single; timerEvent calls back here, so scrolling goes on while
    // the pointer stays outside.
    m_timer.start(m_interval, this);
}

void TNewDBLookupListBox::timerEvent(QTimerEvent *e) {
    // Timers other than the auto-scroll one go to the base class.
    if (e->timerId() == m_timer.timerId()) AutoScroll();
    else TNewDBLookupControl::timerEvent(e);
}

QString TNewDBLookupListBox::EmptyText() { return QStringLiteral("Список пуст"); }

void TNewDBLookupListBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Base));
    if (m_border) {
        QStyleOptionFrame fo;
        fo.initFrom(this);
        fo.rect = rect();
        fo.lineWidth = 2;
        fo.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_Frame, &fo, &p, this);
    }
    const QRect c = Client();
    p.translate(c.topLeft());
    p.setClipRect(QRect(0, 0, c.width(), c.height()));
    const int h = GetTextHeight(), n = m_staticRows.Count(), w = c.width();
    const QPalette &pal = palette();
    const QFontMetrics fm(font());
    const bool focusOn = hasFocus() || m_popup;
    QRect focusRect;
    // Static row texts are right-aligned when the first list column is numeric.
    const int align = (m_listActive && !m_listFields.isEmpty() && m_listSource->fieldKind(m_listFields[0]) == IqdTableDataSet::FieldKind::Number) ? 1 : 0;
    for (int i = 0; i < n; ++i) {
        const QRect r(0, i * h, w, h);
        const bool sel = i == m_staticIndex;
        p.fillRect(r, sel ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
        p.setPen(sel ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        const QString &t = m_staticRows.Items(i).Text;
        const int x = align == 1 ? w - fm.horizontalAdvance(t) - 3 : 2;
        p.drawText(x, r.top() + fm.ascent(), t);
        if (sel) focusRect = r;
    }
    int y0 = 0;
    if (n > 0) {
        p.setPen(Qt::black);
        p.drawLine(0, n * h + 2, w, n * h + 2);
        y0 = DataTop();
    }
    const bool inData = m_staticIndex >= n;
    for (int j = 0; j < m_rowCount; ++j) {
        const QRect r(0, y0 + j * h, w, h);
        if (j >= m_recordCount) {
            p.fillRect(r, pal.color(QPalette::Base));
            continue;
        }
        const int row = m_top + j;
        // Highlight follows the key, not the current row, and only while the data area is
        // selected.
        const bool sel = inData && !m_keyValue.isNull() && SameKey(m_listSource->value(row, m_keyField), m_keyValue);
        p.fillRect(r, sel ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base));
        p.setPen(sel ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text));
        int x = 0;
        for (int k = 0; k < m_listFields.size() && x < w; ++k) {
            const int f = m_listFields[k];
            const int size = m_listSource->dataSet()->FieldSize(f);
            // Each column but the last is the field size in '0' widths plus 4 px (10 widths when
            // size is 0): size 8 with 7-px digits gives 60 px. The last column takes the remaining
            // width.
            const int cw = k + 1 < m_listFields.size() ? (size > 0 ? size : 10) * fm.horizontalAdvance(u'0') + 4 : w - x;
            const QString t = m_listSource->displayText(row, f);
            const bool right = m_listSource->fieldKind(f) == IqdTableDataSet::FieldKind::Number;
            p.drawText(right ? x + cw - fm.horizontalAdvance(t) - 3 : x + 2, r.top() + fm.ascent(), t);
            x += cw;
            if (k + 1 < m_listFields.size()) p.drawLine(x - 1, r.top(), x - 1, r.bottom());
        }
        if (sel) focusRect = r;
    }
    if (m_recordCount == 0 && n == 0) {
        // An empty dictionary says so instead of showing a blank box.
        p.setPen(pal.color(QPalette::PlaceholderText));
        p.drawText(QRect(0, 0, w, c.height()), Qt::AlignCenter | Qt::TextWordWrap, EmptyText());
    }
    if (inData && m_keyValue.isNull()) {
        // With a null key the focus frame sits on the first static row, or on the first data row
        // when there are no static rows.
        if (n > 0) focusRect = QRect(0, 0, w, h);
        else if (m_recordCount > 0) focusRect = QRect(0, y0, w, h);
    }
    if (focusOn && focusRect.isValid()) {
        QStyleOptionFocusRect fo;
        fo.rect = focusRect;
        fo.palette = pal;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fo, &p, this);
    }
}

// ---- drop-down windows -----------------------------------------------------

TNewPopupDataList::TNewPopupDataList(QWidget *owner) : TNewDBLookupListBox(owner) {
    // A frameless tooltip-type window shown without activation and never focused, so the owner
    // keeps the keyboard. Popup mode skips the focus grab on click and always draws the focus
    // frame.
    setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    SetPopup(true);
    hide();
}

TMPopupWindow::TMPopupWindow(QWidget *owner) : QWidget(owner, Qt::ToolTip | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

QIcon TMPopupList::Glyph(const QString &res) {
    // Built once; unknown names, including "BTCANCEL", get the Cancel icon.
    static const QHash<QString, TqdIcon> meanings = {
        {QStringLiteral("BTSELECT"), TqdIcon::Select}, {QStringLiteral("BTADD"), TqdIcon::Add},
        {QStringLiteral("BTEDIT"), TqdIcon::Edit},     {QStringLiteral("BTDBL"), TqdIcon::Duplicate},
        {QStringLiteral("BTDELELE"), TqdIcon::Delete},
    };
    return IconOf(meanings.value(res, TqdIcon::Cancel));
}

TMPopupList::TMPopupList(QWidget *owner) : TMPopupWindow(owner) {
    resize(185, 124);
    m_list = new TNewDBLookupListBox(this);
    m_list->SetBorderSingle(false);
    m_list->SetPopup(true);
    m_list->setFocusPolicy(Qt::NoFocus);
    // Order matches the Button enum, so m_buttons is indexed by it.
    static const char *res[] = {"BTSELECT", "BTADD", "BTEDIT", "BTDBL", "BTDELELE", "BTCANCEL"};
    static const char *hints[] = {"Выбрать", "Добавить", "Изменить", "Дублировать", "Удалить", "Отмена"};
    for (int i = 0; i < 6; ++i) {
        auto *b = new QToolButton(this);
        b->setObjectName(QLatin1String(res[i]));
        b->setIcon(Glyph(QLatin1String(res[i])));
        b->setToolTip(QString::fromUtf8(hints[i]));
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(20, 20);
        m_buttons[i] = b;
    }
    LayoutButtons();
}

void TMPopupList::LayoutButtons() {
    const int w = width();
    // Four buttons left at 21-px steps and two right-aligned: width 185 puts them at 141 and 162.
    const int lefts[] = {1, 22, 43, 64, w - 44, w - 23};
    const int top = height() - 21;
    for (int i = 0; i < 6; ++i) m_buttons[i]->move(lefts[i], top);
    // The list keeps the height its row count fixed and only takes the width.
    m_list->setGeometry(0, 0, w, m_list->height());
}

void TMPopupList::HighlightButton(Button b, bool force) {
    // Repaints only when the highlight changes, unless forced.
    if (!force && b == m_highlighted) return;
    m_highlighted = b;
    update();
}

void TMPopupList::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const QColor face = palette().color(QPalette::Button);
    p.fillRect(rect(), face);
    p.setPen(palette().color(QPalette::WindowText));
    p.drawLine(0, height() - 25, width(), height() - 25);
    p.fillRect(QRect(0, height() - 24, width(), 24), face);
    const QRect sel = m_buttons[Select]->geometry();
    const QRect r = m_buttons[m_highlighted]->geometry();
    p.setPen(Qt::red);
    // The frame spans the highlighted button's columns with Select's top and height.
    p.drawRect(QRect(r.left() - 1, sel.top() - 1, r.width() + 1, sel.height() + 1));
}
