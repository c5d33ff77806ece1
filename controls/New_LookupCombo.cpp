// The lookup combo box of New_Lookup.h.
#include "New_Lookup.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMainWindow>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScreen>
#include <QStyleOption>
#include <QToolButton>
#include <functional>

// Shows the text of the current key, taken from the static rows or looked up in the list source,
// and paints it beside one down button or, with the record button on, two buttons. The down button
// or Alt+Up/Down opens a plain data-list drop-down (DropDown, CloseUp). The record button,
// Alt+Left/Right or typing opens a record drop-down whose six buttons run the owner's record
// events (ExtDropDown, ButtonClicked, ExtCloseUp). m_dataList and m_extList are non-null only
// while their popup is open, and each close clears its pointer before acting, so repeated calls
// return early. The constructor takes the button width from the scroll-bar extent and sets the
// height to text height plus border plus 4.
TNewDBLookupComboBox::TNewDBLookupComboBox(QWidget *parent) : TNewDBLookupControl(parent), m_staticRows(this) {
    m_buttonWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    setFixedHeight(GetTextHeight() + GetBorderSize() + 4);
    resize(145, height());
}

// Deletes whichever popup is still open; a closed popup's pointer is null, so its delete does
// nothing.
TNewDBLookupComboBox::~TNewDBLookupComboBox() {
    delete m_dataList;
    delete m_extList;
}

// Repaints because the second button and the width of the text area both depend on this flag.
void TNewDBLookupComboBox::SetShowExtButton(bool on) {
    m_showExt = on;
    update();
}

// Static rows are checked first, and a row matches only when its variant type equals the key's. On
// a match m_staticIndex is that row; otherwise it is set to Count(), which keyPressEvent reads as
// "not a static row", and the base class's lookup decides.
bool TNewDBLookupComboBox::LocateKey() {
    for (int i = 0; i < m_staticRows.Count(); ++i)
        if (m_staticRows.Items(i).KeyValue.type() == m_keyValue.type() && SameKey(m_staticRows.Items(i).KeyValue, m_keyValue)) {
            m_staticIndex = i;
            return true;
        }
    m_staticIndex = m_staticRows.Count();
    return TNewDBLookupControl::LocateKey();
}

void TNewDBLookupComboBox::KeyValueChanged() {
    // The key's text comes from the rows fetched so far or from one lookup of
    // it: a long list is not fetched up to the key just to show it. The list
    // is moved to the key when it holds the key already; the drop-downs
    // locate it themselves.
    bool shown = false;
    // The text is resolved only while a drop-down is open or the list is active; in every other
    // case it ends up cleared below.
    if (m_extList || m_listActive) {
        m_staticIndex = m_staticRows.Count();
        for (int i = 0; i < m_staticRows.Count(); ++i)
            if (m_staticRows.Items(i).KeyValue.type() == m_keyValue.type() && SameKey(m_staticRows.Items(i).KeyValue, m_keyValue)) {
                m_staticIndex = i;
                break;
            }
        if (m_staticIndex < m_staticRows.Count()) {
            m_text = m_staticRows.Items(m_staticIndex).Text;
            m_alignment = Qt::AlignLeft;
            shown = true;
        } else if (m_listSource && m_keyField >= 0) {
            int row = -1;
            // lookupText reports whether the key was found and its row, and the current row moves
            // only for a real row (row >= 0).
            shown = m_listSource->lookupText(m_keyField, m_keyValue, m_displayField, m_text, row);
            if (row >= 0) m_listSource->setCurrentRow(row);
            // A numeric display field is drawn right-aligned by paintEvent; everything else is
            // left-aligned.
            m_alignment = m_listSource->fieldKind(m_displayField) == IqdTableDataSet::FieldKind::Number ? Qt::AlignRight : Qt::AlignLeft;
        }
    }
    if (!shown) {
        m_text.clear();
        m_alignment = Qt::AlignLeft;
    }
    update();
    TNewDBLookupControl::KeyValueChanged();
}

// The base may change the key, list or display field indexes, so the shown text is worked out
// again.
void TNewDBLookupComboBox::UpdateListFields() {
    TNewDBLookupControl::UpdateListFields();
    KeyValueChanged();
}

// The timer restarts on every key, so the search text expires 5000 ms after the last keystroke; an
// empty search text starts no timer and only repaints.
void TNewDBLookupComboBox::ProcessSearchKey(QChar key) {
    m_searchTimer.stop();
    TNewDBLookupControl::ProcessSearchKey(key);
    if (m_searchText.isEmpty()) update();
    else m_searchTimer.start(5000, this);
}

// Only the search timer is handled here; on expiry the search text is dropped, so paintEvent stops
// highlighting the matched prefix.
void TNewDBLookupComboBox::timerEvent(QTimerEvent *e) {
    if (e->timerId() != m_searchTimer.timerId()) return TNewDBLookupControl::timerEvent(e);
    m_searchTimer.stop();
    m_searchText.clear();
    update();
}

// Layout: cr is the widget inset by 2, and k buttons of width W sit at its right. For width 145, W
// 16 and the record button shown: cr.width() is 141, textW is 109, the down button starts at 109
// and the record button at 125, in coordinates translated to cr.
void TNewDBLookupComboBox::paintEvent(QPaintEvent *) {
    QPainter p(this);
    const int k = m_showExt ? 2 : 1, W = m_buttonWidth;
    const QRect cr = rect().adjusted(2, 2, -2, -2);
    const int textW = cr.width() - k * W;
    const QPalette &pal = palette();
    QStyleOptionFrame fo;
    fo.initFrom(this);
    fo.lineWidth = 2;
    fo.state |= QStyle::State_Sunken;
    p.fillRect(rect(), pal.color(QPalette::Base));
    style()->drawPrimitive(QStyle::PE_Frame, &fo, &p, this);
    p.translate(cr.topLeft());
    const QRect textRect(1, 1, textW - 2, cr.height() - 2);
    // The text is drawn as selected only while focused with neither drop-down open.
    const bool hl = hasFocus() && !m_dataList && !m_extList;
    QColor fg = pal.color(QPalette::Text), bg = pal.color(QPalette::Base);
    if (hl) {
        fg = pal.color(QPalette::HighlightedText);
        bg = pal.color(QPalette::Highlight);
    }
    p.fillRect(textRect, bg);
    const QFontMetrics fm(font());
    // Baseline two pixels below the text area's top plus the font ascent, in translated
    // coordinates.
    const int base = 2 + fm.ascent();
    // Draws head on the highlight colour and tail right after it in the normal colour.
    auto drawSplit = [&](const QString &head, const QString &tail) {
        const int hw = fm.horizontalAdvance(head);
        p.fillRect(QRect(2, 1, hw, textRect.height()), pal.color(QPalette::Highlight));
        p.setPen(pal.color(QPalette::HighlightedText));
        p.drawText(2, base, head);
        p.setPen(fg);
        p.drawText(2 + hw, base, tail);
    };
    // The typed text is drawn as typed, and the rest of the entry is highlighted only when the
    // entry starts with it ignoring case: typed "ab" over "Abcd" draws "ab" then a highlighted
    // "cd".
    if (!m_overlay.isEmpty()) {
        p.setPen(fg);
        p.drawText(2, base, m_overlay);
        if (m_text.startsWith(m_overlay, Qt::CaseInsensitive)) {
            const QString rest = m_text.mid(m_overlay.size());
            const int x = 2 + fm.horizontalAdvance(m_overlay);
            p.fillRect(QRect(x, 1, fm.horizontalAdvance(rest), textRect.height()), pal.color(QPalette::Highlight));
            p.setPen(pal.color(QPalette::HighlightedText));
            p.drawText(x, base, rest);
        }
    } else if (!m_showExt && !m_searchText.isEmpty()) {
        drawSplit(m_text.left(m_searchText.size()), m_text.mid(m_searchText.size()));
    } else {
        p.setPen(fg);
        const int tw = fm.horizontalAdvance(m_text);
        // Right-aligned text ends 3 pixels before the buttons.
        const int x = m_alignment == Qt::AlignRight ? textW - tw - 3 : 2;
        p.drawText(x, base, m_text);
    }
    if (hl) {
        QStyleOptionFocusRect fr;
        fr.rect = textRect;
        fr.palette = pal;
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fr, &p, this);
    }
    auto button = [&](int left, bool pressed, QStyle::PrimitiveElement arrow) {
        QStyleOptionButton bo;
        bo.rect = QRect(left, 0, W, cr.height());
        bo.palette = pal;
        // The buttons look enabled only while the list is active; the pressed flags set by
        // mousePressEvent make them sunken.
        bo.state = (m_listActive ? QStyle::State_Enabled : QStyle::State_None) | (pressed ? QStyle::State_Sunken : QStyle::State_Raised);
        style()->drawControl(QStyle::CE_PushButtonBevel, &bo, &p, this);
        bo.rect.adjust(3, 3, -3, -3);
        style()->drawPrimitive(arrow, &bo, &p, this);
    };
    // The down button sits left of the record button when both are shown.
    button(cr.width() - k * W, m_arrowPressed, QStyle::PE_IndicatorArrowDown);
    if (m_showExt) button(cr.width() - W, m_extPressed, QStyle::PE_IndicatorArrowRight);
}

// ---- plain drop-down -------------------------------------------------------

void TNewDBLookupComboBox::DropDown() {
    // Does nothing when the list is already open or the list is inactive.
    if (m_dataList || !m_listActive) return;
    m_dataList = new TNewPopupDataList(this);
    // A left mouse-up inside the list accepts its row; one outside it cancels.
    m_dataList->OnMouseUp = [this](QMouseEvent *e) {
        if (e->button() == Qt::LeftButton && m_dataList) CloseUp(m_dataList->rect().contains(e->position().toPoint()));
    };
    // OnDropDown may close the list again (CloseUp clears m_dataList), and then nothing more is
    // set up.
    if (OnDropDown) OnDropDown(this);
    if (!m_dataList) return;
    m_dataList->setPalette(palette());
    m_dataList->setFont(font());
    const int k = m_showExt ? 2 : 1;
    // Without DropDownWidth the list spans the combo minus the record button: 145 - 16 = 129.
    m_dataList->setFixedWidth(DropDownWidth > 0 ? DropDownWidth : width() - (k - 1) * m_buttonWidth);
    m_dataList->SetReadOnly(!CanModify());
    m_dataList->SetRowCount(DropDownRows);
    // The combo's static rows are copied so they appear in the list too.
    m_dataList->StaticRows().Assign(m_staticRows);
    m_dataList->SetKeyField(m_keyFieldName);
    m_dataList->SetListField(m_listFieldNames);
    m_dataList->SetListFieldIndex(m_listFieldIndex);
    m_dataList->SetListSource(m_listSource);
    m_dataList->SetKeyValue(m_keyValue);
    if (m_keyValue.isNull()) m_dataList->KeyValueChanged();
    QPoint at = mapToGlobal(QPoint(0, height()));
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 4096, 4096);
    // The list flips above the combo when it would pass the screen bottom; without a screen a
    // fixed rectangle is used.
    if (at.y() + m_dataList->height() > screen.bottom()) at.setY(mapToGlobal(QPoint(0, 0)).y() - m_dataList->height());
    // Centre alignment with a 145-wide combo and a 200-wide list moves the list by (145 - 200) / 2
    // = -27.
    if (DropDownAlign == daRight) at.rx() += width() - m_dataList->width();
    else if (DropDownAlign == daCenter) at.rx() += (width() - m_dataList->width()) / 2;
    m_dataList->move(at);
    m_dataList->show();
    m_dataList->CenterCurrent();
    update();
}

// The key is read before the list is hidden and loses its source, and m_dataList is cleared before
// SelectKeyValue and OnCloseUp, so re-entrant calls return early. deleteLater is used because this
// can run from the list's own mouse-up handler.
void TNewDBLookupComboBox::CloseUp(bool accept) {
    if (!m_dataList) return;
    TNewPopupDataList *list = m_dataList;
    const Variant key = list->KeyValue();
    list->hide();
    m_dataList = nullptr;
    list->SetListSource(nullptr);
    m_searchText.clear();
    update();
    // The chosen key is applied only on accept and only when the control may modify its data.
    if (accept && CanModify()) SelectKeyValue(key, true, false);
    if (OnCloseUp) OnCloseUp(this);
    list->deleteLater();
}

// ---- record drop-down ------------------------------------------------------

void TNewDBLookupComboBox::ExtDropDown(QObject *sender) {
    if (m_extList || !m_listActive) return;
    m_extList = new TMPopupList(this);
    TMPopupList *w = m_extList;
    // The Duplicate button exists only when an OnDuplicateRecord handler is set; SetRecordButtons
    // keeps it disabled otherwise.
    if (!OnDuplicateRecord) {
        w->ButtonAt(TMPopupList::Duplicate)->setEnabled(false);
        w->ButtonAt(TMPopupList::Duplicate)->hide();
    }
    // Each of the six buttons reports its index to ButtonClicked.
    for (int i = 0; i < 6; ++i)
        connect(w->ButtonAt(TMPopupList::Button(i)), &QToolButton::clicked, this, [this, i] { ButtonClicked(i); });
    TNewDBLookupListBox *lb = w->ListBox();
    lb->OnClick = [this](TNewDBLookupControl *) { ListClick(); };
    w->setPalette(palette());
    w->setFont(font());
    lb->SetReadOnly(!CanModify());
    lb->SetRowCount(7);
    lb->SetKeyField(m_keyFieldName);
    lb->SetListField(m_listFieldNames);
    lb->SetListFieldIndex(m_listFieldIndex);
    lb->SetListSource(m_listSource);
    lb->SetKeyValue(m_keyValue);
    w->resize(w->width(), lb->height() + 25);
    w->move(ExtDropDownPlace(w->size(), lb->height()));
    w->show();
    w->LayoutButtons();
    // A static row ("нет") is kept as it is, even over an empty list.
    const bool staticKey = !m_keyValue.isNull() && m_staticRows.IndexOf(m_keyValue) >= 0;
    // m_savedKey is what a cancel restores. A static key is kept as is; otherwise an empty list or
    // a null key saves a fixed integer value, which ExtCloseUp restores only if it is a static row
    // or still found in the list.
    m_savedKey = !staticKey && (m_listSource->isEmpty() || m_keyValue.isNull()) ? Variant(-2147483647) : m_keyValue;
    // When opened by a button, the mouse or Alt+arrow, the combo takes the list's current entry at
    // once; typing passes nullptr and does its own search in KeyPress.
    if (sender) ListClick();
    // With nothing in the list, Add is the highlighted button.
    if (m_listSource->isEmpty()) w->HighlightButton(TMPopupList::Add, false);
    lb->CenterCurrent();
    update();
}

// For a combo at y 300, 22 high, and a list 100 high, top is 300 - 50 + 11 = 261 before the floor
// and screen limits apply.
QPoint TNewDBLookupComboBox::ExtDropDownPlace(const QSize &size, int listHeight) const {
    const QRect screen = this->screen() ? this->screen()->availableGeometry() : QRect(0, 0, 4096, 4096);
    const QPoint tl = mapToGlobal(QPoint(0, 0));
    // Beside the combo: to its right, or to its left where the screen ends.
    int left = tl.x() + width();
    // Flips to the combo's left when the right side would pass the screen's right edge.
    if (left + size.width() > screen.x() + screen.width()) left = tl.x() - size.width();
    left = qMax(screen.x(), left);
    // Level with the combo's middle, but never over its window's title bar
    // or menus: a combo near the top of a dialog or in a toolbar opens
    // downwards from there.
    int floor = screen.y();
    if (const QWidget *win = window(); win && win != this) {
        floor = qMax(floor, win->mapToGlobal(QPoint(0, 0)).y());
        if (const auto *main = qobject_cast<const QMainWindow *>(win); main && main->menuWidget() && main->menuWidget()->isVisible())
            floor = qMax(floor, main->menuWidget()->mapToGlobal(QPoint(0, main->menuWidget()->height())).y());
    }
    int top = tl.y() - listHeight / 2 + height() / 2;
    top = qMax(top, floor);
    // The bottom limit is applied first and the screen top last, so a drop-down taller than the
    // screen keeps its top visible.
    if (top + size.height() > screen.y() + screen.height()) top = screen.y() + screen.height() - size.height();
    return QPoint(left, qMax(screen.y(), top));
}

// Needs an open record drop-down; Add and Cancel are left as they are.
void TNewDBLookupComboBox::SetRecordButtons(bool on) {
    for (auto b : {TMPopupList::Select, TMPopupList::Edit, TMPopupList::Duplicate, TMPopupList::Delete})
        m_extList->ButtonAt(b)->setEnabled(on && (b != TMPopupList::Duplicate || OnDuplicateRecord));
}

// The combo follows the list box's key, and m_typed takes the selected item's text, so Tab in
// event() treats the entry as chosen. Record buttons are enabled only when the list has rows.
void TNewDBLookupComboBox::ListClick() {
    if (!m_extList) return;
    TNewDBLookupListBox *lb = m_extList->ListBox();
    SetKeyValue(lb->KeyValue());
    KeyValueChanged();
    m_typed = lb->SelectedItem();
    m_overlay.clear();
    const bool any = !m_listSource->isEmpty();
    SetRecordButtons(any);
    m_extList->HighlightButton(any ? TMPopupList::Select : TMPopupList::Add, false);
    update();
}

// Button -1 acts as Select.
void TNewDBLookupComboBox::ButtonClicked(int button) {
    if (!m_extList) return;
    TMPopupList *w = m_extList;
    if (button >= 0) w->HighlightButton(TMPopupList::Button(button), false);
    // m_notInHandler is false for the whole call and restored on return; event(), Escape and
    // focusOutEvent check it so they do not close the drop-down while an owner's dialog runs.
    const QScopedValueRollback<bool> restore(m_notInHandler, false);
    TNewDBLookupListBox *lb = w->ListBox();
    // The owner's record events open dialogs (the record's editor, its colour
    // chooser, a question); the drop-down must not stay on top of them, so it
    // steps aside while one runs and comes back when it stays open.
    auto aside = [this, w](const std::function<void()> &event) {
        w->hide();
        event();
        // Comes back only when the handler left this same drop-down open.
        if (m_extList == w) {
            w->move(ExtDropDownPlace(w->size(), w->ListBox()->height()));
            w->show();
        }
    };
    // The add or duplicate handler returns the new record's id. An empty id only refreshes the
    // list and keeps it open; a real id selects that record and accepts.
    auto added = [&](const TNewAddRecordEvent &ev) {
        Variant id = Variant::null();
        if (ev) aside([&] { ev(this, id); });
        if (!m_extList) return;
        if (id.isNullOrEmpty()) {
            lb->KeyValueChanged();
        } else {
            lb->SetKeyValue(id);
            ExtCloseUp(true);
        }
    };
    switch (button) {
    case TMPopupList::Cancel: ExtCloseUp(false); break;
    case -1:
    case TMPopupList::Select: ExtCloseUp(true); break;
    case TMPopupList::Edit: {
        bool accept = false;
        if (OnEditRecord) aside([&] { OnEditRecord(this, accept); });
        if (accept && m_extList) {
            m_keyValue = Variant::null();       // the edited record's text is read again
            ExtCloseUp(true);
        }
        break;
    }
    case TMPopupList::Duplicate: added(OnDuplicateRecord); break;
    case TMPopupList::Add: added(OnAppendRecord); break;
    case TMPopupList::Delete: {
        bool accept = false;
        if (OnDeleteRecord) aside([&] { OnDeleteRecord(this, accept); });
        if (accept && m_extList) {
            // After a delete the list box moves to the source's current row, or to a null key when
            // the list became empty, and ListClick syncs the combo and buttons.
            lb->SetKeyValue(m_listSource->isEmpty() ? Variant::null() : m_listSource->currentValue(m_keyField));
            ListClick();
        }
        break;
    }
    default: break;
    }
}

// The pointer is cleared first, and the list box's key is read before its source is detached; all
// typing state is dropped.
void TNewDBLookupComboBox::ExtCloseUp(bool accept) {
    if (!m_extList) return;
    TMPopupList *w = m_extList;
    TNewDBLookupListBox *lb = w->ListBox();
    w->hide();
    m_extList = nullptr;
    const Variant listKey = lb->KeyValue();
    lb->SetListSource(nullptr);
    m_typed.clear();
    m_failed.clear();
    m_overlay.clear();
    if (accept) {
        SelectKeyValue(listKey, false, false);
    } else {
        // On cancel the saved key wins if it is a static row; an absent or empty source gives a
        // null key; a saved key still found in the list is restored; otherwise the list's current
        // key is taken, for example when the saved record was deleted while open.
        Variant key;
        if (m_staticRows.IndexOf(m_savedKey) >= 0) key = m_savedKey;
        else if (!m_listSource || m_listSource->isEmpty()) key = Variant::null();
        else if (m_listSource->findValue(m_keyField, m_savedKey) >= 0) key = m_savedKey;
        else key = listKey;
        SelectKeyValue(key, false, true);
    }
    Click();
    w->Release();
    update();
}

// Moves with wrap-around to the next enabled, visible button: from 5 with step 1 to 0, from 0 with
// step -1 to 5, since adding 6 keeps the value non-negative. If no button qualifies, six steps
// bring b back to where it started.
void TNewDBLookupComboBox::MoveHighlight(int step) {
    int b = m_extList->Highlighted();
    for (int i = 0; i < 6; ++i) {
        b = (b + step + 6) % 6;
        QToolButton *tb = m_extList->ButtonAt(TMPopupList::Button(b));
        if (tb->isEnabled() && !tb->isHidden()) break;
    }
    m_extList->HighlightButton(TMPopupList::Button(b), false);
}

// ---- keys and typing -------------------------------------------------------

bool TNewDBLookupComboBox::event(QEvent *e) {
    // Tab leaves, closing the record drop-down; other keys stay here while it
    // is open. What was typed is kept: Tab takes the entry it found, or adds
    // the typed text as a new entry (through the Add button's dialog).
    if (e->type() == QEvent::KeyPress) {
        auto *k = static_cast<QKeyEvent *>(e);
        if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && m_extList) {
            // With typed text and no handler running, the highlighted button (Select or Add, as
            // set by KeyPress) runs first, then the drop-down is cancelled if still open; the base
            // then moves focus.
            if (!m_typed.isEmpty() && m_notInHandler) ButtonClicked(m_extList->Highlighted());
            if (m_extList) ExtCloseUp(false);
        }
    }
    return TNewDBLookupControl::event(e);
}

void TNewDBLookupComboBox::keyPressEvent(QKeyEvent *e) {
    const int key = e->key();
    const bool alt = e->modifiers() & Qt::AltModifier;
    // Alt+Up/Down toggles the data list. Plain Up/Down with no drop-down steps one row: from row 4
    // Down goes to 5 if ensureRow(5) succeeds, else stays; Up stops at 0. A static or unknown key
    // jumps to row 0.
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && m_listActive) {
        if (alt) {
            if (m_extList) ExtCloseUp(false);
            if (m_dataList) CloseUp(true); else DropDown();
            return;
        }
        if (!m_dataList && !m_extList) {
            if (LocateKey() && m_staticIndex >= m_staticRows.Count()) {
                const int cur = m_listSource->currentRow();
                const int to = key == Qt::Key_Up ? qMax(0, cur - 1) : (m_listSource->ensureRow(cur + 1) ? cur + 1 : cur);
                m_listSource->setCurrentRow(to);
            } else {
                m_listSource->setCurrentRow(0);
            }
            if (!m_listSource->isEmpty()) SelectKeyValue(m_listSource->currentValue(m_keyField), true, false);
            return;
        }
    }
    // Navigation keys scroll the record drop-down's list box.
    if (m_extList) {
        switch (key) {
        case Qt::Key_Up: case Qt::Key_Down: case Qt::Key_PageUp: case Qt::Key_PageDown: case Qt::Key_Home: case Qt::Key_End:
            m_extList->ListBox()->ListKeyDown(key, e->modifiers());
            return;
        default: break;
        }
    }
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && alt && m_showExt && m_listActive) {
        if (m_dataList) CloseUp(false);
        if (m_extList) ExtCloseUp(false); else ExtDropDown(this);
        return;
    }
    if (m_dataList) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            CloseUp(key != Qt::Key_Escape);
            return;
        }
        // Non-printing keys move the data list; printable ones fall through to KeyPress, which
        // forwards them to the list.
        if (e->text().isEmpty() || e->text().at(0) < QChar(32)) {
            m_dataList->ListKeyDown(key, e->modifiers());
            return;
        }
    }
    if ((key == Qt::Key_Left || key == Qt::Key_Right) && m_extList) {
        MoveHighlight(key == Qt::Key_Right ? 1 : -1);
        return;
    }
    if (m_extList && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
        ButtonClicked(m_extList->Highlighted());
        return;
    }
    if (m_extList && key == Qt::Key_Escape) {
        // Escape is swallowed while an owner's handler runs.
        if (m_notInHandler) ButtonClicked(TMPopupList::Cancel);
        return;
    }
    if ((key == Qt::Key_Insert && (e->modifiers() & Qt::ShiftModifier)) || e->matches(QKeySequence::Paste)) {
        Paste();
        return;
    }
    // Backspace reaches KeyPress as character 8.
    if (key == Qt::Key_Backspace) {
        KeyPress(QChar(8));
        return;
    }
    if (!e->text().isEmpty() && e->text().at(0) >= QChar(32)) {
        for (QChar c : e->text()) KeyPress(c);
        return;
    }
    TNewDBLookupControl::keyPressEvent(e);
}

void TNewDBLookupComboBox::keyReleaseEvent(QKeyEvent *e) { TNewDBLookupControl::keyReleaseEvent(e); }

// Each pasted character goes through KeyPress, so the length limit and search apply as if typed.
void TNewDBLookupComboBox::Paste() {
    const QString t = QApplication::clipboard()->text();
    for (QChar c : t) KeyPress(c);
}

// Needs an active list source and an active list.
void TNewDBLookupComboBox::KeyPress(QChar ch) {
    if (!m_listSource || !m_listSource->isActive() || !m_listActive) return;
    if (m_dataList) {
        m_dataList->ListKeyPress(ch);
        return;
    }
    if (!m_showExt) {
        ProcessSearchKey(ch);
        return;
    }
    // Typing is limited to the display field's size, or 30 characters when the size is not
    // positive.
    const int size = m_listSource->dataSet()->FieldSize(m_displayField);
    const int limit = size > 0 ? size : 30;
    // Backspace edits only inside an open record drop-down; control characters other than 8 are
    // ignored.
    if (ch.unicode() == 8) {
        if (!m_extList) return;
        m_typed.chop(1);
    } else if (ch.unicode() >= 32 && m_typed.size() < limit) {
        if (!m_extList) ExtDropDown(nullptr);
        if (!m_extList) return;
        m_typed += ch;
    } else {
        return;
    }
    const int listField = m_listSource->fieldIndex(m_listFieldNames);
    if (listField < 0) throw EDatabaseError(QStringLiteral("Field '%1' not found").arg(m_listFieldNames));
    bool found = false;
    // Once a prefix has found nothing, longer text starting with it is not searched again: after
    // "xyz" fails, "xyza" is not looked up.
    if (!m_failed.isEmpty() && m_typed.startsWith(m_failed)) {
        found = false;
    } else {
        const int r = m_listSource->findPrefix(listField, m_typed, 0, 1);
        found = r >= 0;
        if (found) {
            m_listSource->setCurrentRow(r);
            m_failed.clear();
        } else {
            m_failed = m_typed;
        }
    }
    TNewDBLookupListBox *lb = m_extList->ListBox();
    if (found) {
        lb->SetKeyValue(m_listSource->currentValue(m_keyField));
        lb->CenterCurrent();
    }
    SetRecordButtons(found);
    m_extList->HighlightButton(found ? TMPopupList::Select : TMPopupList::Add, false);
    // When nothing is found the list box keeps its previous entry, and that entry's text is shown.
    m_text = m_typed.isEmpty() ? QString() : lb->SelectedItem();
    m_overlay = m_typed;
    update();
    // Erasing all typed text cancels the drop-down.
    if (m_typed.isEmpty()) ButtonClicked(TMPopupList::Cancel);
}

// ---- mouse and focus -------------------------------------------------------

void TNewDBLookupComboBox::mousePressEvent(QMouseEvent *e) {
    if (e->button() != Qt::LeftButton) return;
    // x is measured from the frame's inner edge, as in paintEvent.
    const int x = e->position().toPoint().x() - 2;
    const int cw = width() - 4, W = m_buttonWidth, k = m_showExt ? 2 : 1;
    setFocus(Qt::MouseFocusReason);
    // Everything left of the record button opens the data list: with width 145, W 16 and the
    // record button shown, x below 141 - 16 = 125; with one button, the whole width.
    if (x < cw - (k - 1) * W) {
        if (m_dataList) {
            CloseUp(false);
        } else if (m_listActive) {
            // Tracking lets a press on the combo, a drag into the list and a release there pick a
            // row.
            m_tracking = true;
            m_arrowPressed = true;
            DropDown();
        }
        if (m_extList) ExtCloseUp(false);
    } else if (m_showExt) {
        if (m_extList) {
            ExtCloseUp(false);
        } else if (m_listActive) {
            m_tracking = true;
            m_extPressed = true;
            ExtDropDown(this);
        }
        if (m_dataList) CloseUp(false);
    }
    update();
}

// The down button stops looking pressed once the pointer enters the list.
void TNewDBLookupComboBox::mouseMoveEvent(QMouseEvent *e) {
    if (!m_tracking || !m_dataList) return;
    const QPoint g = e->globalPosition().toPoint();
    if (m_dataList->geometry().contains(g)) {
        m_tracking = m_arrowPressed = false;
        update();
    }
}

void TNewDBLookupComboBox::mouseReleaseEvent(QMouseEvent *e) {
    // The combo holds the mouse grab from the press, so a release over the list is replayed to the
    // list as a press at that point, which picks the row under the pointer before accepting.
    if (m_dataList && m_dataList->geometry().contains(e->globalPosition().toPoint())) {
        QMouseEvent local(QEvent::MouseButtonPress, m_dataList->mapFromGlobal(e->globalPosition()), e->globalPosition(),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        m_dataList->ListMousePress(&local);
        CloseUp(true);
    }
    m_tracking = m_arrowPressed = m_extPressed = false;
    update();
}

// The wheel event is always accepted; it scrolls an open drop-down and never changes the key when
// both are closed.
void TNewDBLookupComboBox::wheelEvent(QWheelEvent *e) {
    e->accept();
    if (m_dataList) m_dataList->WheelNotch(e->angleDelta().y());
    else if (m_extList) m_extList->ListBox()->WheelNotch(e->angleDelta().y());
}

void TNewDBLookupComboBox::focusOutEvent(QFocusEvent *e) {
    TNewDBLookupControl::focusOutEvent(e);
    // The data list is always cancelled; the record drop-down only when no owner handler is
    // running, since their dialogs take focus.
    CloseUp(false);
    if (m_notInHandler) ExtCloseUp(false);
}
