/*
 * Declares the lookup widgets: a static row list and a base control holding a key, bound to a
 * master data set and shown from a list data set. Also declares the list box that paints both, the
 * non-focusing drop-down windows and the combo box. Setters re-resolve field indexes at once and
 * may throw EDatabaseError. Key changes go through the virtual KeyValueChanged before OnKeyChange
 * fires. Callers hook behaviour through the std::function members instead of signals.
 */
#pragma once
#include "DataSetModel.h"
#include "Exceptions.h"
#include "Variant.h"

#include <QBasicTimer>
#include <QPointer>
#include <QWidget>
#include <functional>

class QToolButton;

// Thrown on circular links and on field names the list data set does not have.
VR_DECLARE_EXCEPTION(EDatabaseError, Exception);

class TNewDBLookupControl;

// One fixed row: the text shown and the key it selects.
class TStaticRow {
public:
    QString Text;
    Variant KeyValue;
};

// Fixed rows shown above a lookup list's data rows, such as "нет" with key "-3".
class TStaticRowList {
public:
    // The owner is only stored, not owned.
    explicit TStaticRowList(TNewDBLookupControl *owner) : m_owner(owner) {}
    TNewDBLookupControl *Owner() const { return m_owner; }
    int Count() const { return m_rows.size(); }
    // index must be in 0..Count()-1.
    const TStaticRow &Items(int index) const { return m_rows.at(index); }
    void Add(const QString &text, const Variant &keyValue);
    // The first row whose key has the value's type and equals it; -1 when none.
    int IndexOf(const Variant &keyValue) const;
    void Assign(const TStaticRowList &source);
    void Clear();
    // Fired by Assign and Clear.
    std::function<void(TStaticRowList *)> OnChange;

private:
    TNewDBLookupControl *m_owner;
    QVector<TStaticRow> m_rows;
};

// Base of the lookup controls: the records of a list data set (ListSource)
// identified by KeyField and shown by ListField, a current KeyValue that can
// be bound to a field (DataField) of another data set (DataSource).
class TNewDBLookupControl : public QWidget {
    Q_OBJECT
public:
    explicit TNewDBLookupControl(QWidget *parent = nullptr);

    // Re-reads the key from the new source immediately; null unbinds and clears the key.
    void SetDataSource(DataSetModel *source);
    DataSetModel *DataSource() const { return m_dataSource; }
    void SetDataField(const QString &field);
    const QString &DataField() const { return m_dataField; }
    // Disconnects the old model and re-resolves the fields against the new one.
    void SetListSource(DataSetModel *source);
    DataSetModel *ListSource() const { return m_listSource; }
    void SetKeyField(const QString &field);
    const QString &KeyField() const { return m_keyFieldName; }
    void SetListField(const QString &fields);
    const QString &ListField() const { return m_listFieldNames; }
    void SetListFieldIndex(int index);
    int ListFieldIndex() const { return m_listFieldIndex; }
    bool ReadOnly() const { return m_readOnly; }
    void SetReadOnly(bool on) { m_readOnly = on; }

    const Variant &KeyValue() const { return m_keyValue; }
    void SetKeyValue(const Variant &value);
    // force matters only for an unbound control: it notifies even when the key is unchanged.
    // doClick raises OnClick last.
    void SelectKeyValue(const Variant &value, bool doClick, bool force);
    bool CanModify() const;
    bool ListActive() const { return m_listActive; }
    int GetTextHeight() const;
    // The list box uses 4 or 0, the combo 4.
    virtual int GetBorderSize() const { return 0; }
    const QString &SearchText() const { return m_searchText; }
    int DisplayField() const { return m_displayField; }
    int KeyFieldIndex() const { return m_keyField; }
    const QVector<int> &ListFields() const { return m_listFields; }

    // Fired after the control has synced its display; the list box also fires it on re-sync with
    // the same key.
    std::function<void(TNewDBLookupControl *, const Variant &)> OnKeyChange;
    std::function<void(TNewDBLookupControl *)> OnClick;
    std::function<void(TNewDBLookupControl *)> OnDblClick;

    // The clock of the type-ahead (milliseconds); one time stamp serves every
    // lookup control.
    static std::function<qint64()> SearchClock;
    static bool SameKey(const Variant &a, const Variant &b);

protected:
    virtual void KeyValueChanged();
    virtual void UpdateListFields();
    // No-op here; the list box repositions its window.
    virtual void ListLinkDataChanged() {}
    virtual bool LocateKey();
    virtual void ProcessSearchKey(QChar key);
    void DataLinkChanged();
    void CheckNotCircular() const;
    void Click() { if (OnClick) OnClick(this); }
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    // Returning false makes Qt hand Tab and Backtab to keyPressEvent instead of moving the focus.
    bool focusNextPrevChild(bool) override { return false; }

    // QPointer becomes null if a model is deleted.
    QPointer<DataSetModel> m_dataSource, m_listSource;
    QString m_dataField, m_keyFieldName, m_listFieldNames;
    int m_listFieldIndex = 0;
    // -1 while unresolved or when the list is inactive.
    int m_masterField = -1, m_keyField = -1, m_displayField = -1;
    QVector<int> m_listFields;
    // Starts null, not empty; SetKeyValue tells the two apart.
    Variant m_keyValue = Variant::null();
    bool m_listActive = false, m_hasFocus = false, m_readOnly = false;
    QString m_searchText;
    static qint64 s_searchTime;
};

// Lookup list box with static rows above the data rows.
class TNewDBLookupListBox : public TNewDBLookupControl {
    Q_OBJECT
public:
    // What a list with no rows at all shows.
    static QString EmptyText();
    explicit TNewDBLookupListBox(QWidget *parent = nullptr);

    int RowCount() const { return m_rowCount; }
    void SetRowCount(int rows);
    TStaticRowList &StaticRows() { return m_staticRows; }
    int StaticIndex() const { return m_staticIndex; }
    bool BorderSingle() const { return m_border; }
    void SetBorderSingle(bool on);
    int GetBorderSize() const override { return m_border ? 4 : 0; }
    bool Popup() const { return m_popup; }
    void SetPopup(bool on) { m_popup = on; }
    const QString &SelectedItem() const { return m_selectedItem; }
    int RecordIndex() const { return m_recordIndex; }
    int RecordCount() const { return m_recordCount; }
    int TopRow() const { return m_top; }
    // The first data row's top, relative to the client area.
    int DataTop() const;

    void SelectCurrent();
    void SelectItemAt(int x, int y);
    int GetKeyIndex() const;
    void CenterCurrent();
    void StaticRowsChanged();
    void ListKeyDown(int key, Qt::KeyboardModifiers mods);
    void ListKeyPress(QChar ch) { ProcessSearchKey(ch); }
    // Zero or negative deltas move down, positive up, one row each.
    void WheelNotch(int delta) { ListKeyDown(delta <= 0 ? Qt::Key_Down : Qt::Key_Up, {}); }
    void KeyValueChanged() override;
    void ListLinkDataChanged() override;
    void UpdateListFields() override;
    bool LocateKey() override;
    // Mouse handlers the combo forwards to its plain drop-down.
    void ListMousePress(QMouseEvent *e);
    void ListMouseMove(QMouseEvent *e);
    void ListMouseRelease(QMouseEvent *e);
    // -1 when not auto-scrolling, otherwise the last timer interval in ms.
    int AutoScrollInterval() const { return m_interval; }
    std::function<void(QMouseEvent *)> OnMouseUp;

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override { ListMousePress(e); }
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override { ListMouseMove(e); }
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void timerEvent(QTimerEvent *e) override;

private:
    void ApplyHeight();
    void Reposition();
    void MoveBy(int delta, bool &bof, bool &eof);
    void AutoScroll();
    QRect Client() const;

    TStaticRowList m_staticRows;
    int m_rowCount = 7;
    // Index of the selected static row; a value equal to the static count means the data area is
    // selected.
    int m_staticIndex = 0;
    // First visible list row, the current row's offset in the window, and how many window rows
    // hold records.
    int m_top = 0, m_recordIndex = 0, m_recordCount = 0;
    // m_lockPosition is set only inside SelectCurrent.
    bool m_keySelected = false, m_popup = false, m_tracking = false, m_lockPosition = false, m_border = true;
    int m_mouseY = 0, m_interval = -1;
    QBasicTimer m_timer;
    QString m_selectedItem;
};

// The list as a plain drop-down window: it never takes the focus.
class TNewPopupDataList : public TNewDBLookupListBox {
    Q_OBJECT
public:
    explicit TNewPopupDataList(QWidget *owner);
};

// Base of the drop-down windows; Release frees it once control is back in the loop.
class TMPopupWindow : public QWidget {
    Q_OBJECT
public:
    explicit TMPopupWindow(QWidget *owner);
    // deleteLater defers freeing to the event loop, so a caller still on the stack can finish.
    void Release() { hide(); deleteLater(); }
};

// Drop-down with a list box and six record buttons.
class TMPopupList : public TMPopupWindow {
    Q_OBJECT
public:
    // Also the index into m_buttons and the left-to-right button order.
    enum Button { Select, Add, Edit, Duplicate, Delete, Cancel };
    explicit TMPopupList(QWidget *owner);

    TNewDBLookupListBox *ListBox() const { return m_list; }
    QToolButton *ButtonAt(Button b) const { return m_buttons[b]; }
    Button Highlighted() const { return m_highlighted; }
    void HighlightButton(Button b, bool force);
    void LayoutButtons();
    static QIcon Glyph(const QString &resource);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override { LayoutButtons(); }

private:
    TNewDBLookupListBox *m_list;
    QToolButton *m_buttons[6];
    Button m_highlighted = Select;
};

enum TDropDownAlign { daLeft, daRight, daCenter };

// The lookup combo box: the plain drop-down (arrow button) and the record
// drop-down (extra button or typing) whose buttons raise the owner's events.
class TNewDBLookupComboBox : public TNewDBLookupControl {
    Q_OBJECT
public:
    using TNewRecordEvent = std::function<void(TNewDBLookupComboBox *, bool &accept)>;
    using TNewAddRecordEvent = std::function<void(TNewDBLookupComboBox *, Variant &addId)>;

    explicit TNewDBLookupComboBox(QWidget *parent = nullptr);
    ~TNewDBLookupComboBox() override;

    int DropDownRows = 7;
    int DropDownWidth = 0;
    TDropDownAlign DropDownAlign = daLeft;
    bool ShowDataHint = true;
    bool ShowExtButton() const { return m_showExt; }
    void SetShowExtButton(bool on);
    TStaticRowList &StaticRows() { return m_staticRows; }
    int StaticIndex() const { return m_staticIndex; }
    int ButtonWidth() const { return m_buttonWidth; }
    // Fixed 4-px border for the combo.
    int GetBorderSize() const override { return 4; }

    const QString &Text() const { return m_text; }
    const QString &TypedText() const { return m_typed; }
    const QString &OverlayText() const { return m_overlay; }
    // True while the plain drop-down exists.
    bool ListVisible() const { return m_dataList != nullptr; }
    bool ExtVisible() const { return m_extList != nullptr; }
    TNewPopupDataList *DataList() const { return m_dataList; }
    TMPopupList *ExtList() const { return m_extList; }

    void DropDown();
    void CloseUp(bool accept);
    void ExtDropDown(QObject *sender);
    void ExtCloseUp(bool accept);
    void KeyValueChanged() override;
    void UpdateListFields() override;
    bool LocateKey() override;
    void ProcessSearchKey(QChar key) override;
    // -1 stands for the list box itself.
    void ButtonClicked(int button);     // TMPopupList::Button, or -1 for the list box

    std::function<void(TNewDBLookupComboBox *)> OnDropDown, OnCloseUp;
    TNewRecordEvent OnEditRecord, OnDeleteRecord;
    TNewAddRecordEvent OnAppendRecord, OnDuplicateRecord;

protected:
    void paintEvent(QPaintEvent *) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void timerEvent(QTimerEvent *e) override;
    bool event(QEvent *e) override;

private:
    void KeyPress(QChar ch);
    void ListClick();
    void SetRecordButtons(bool enabled);
    // Where the record drop-down of that size goes on the screen.
    QPoint ExtDropDownPlace(const QSize &size, int listHeight) const;
    void MoveHighlight(int step);
    void Paste();

    TStaticRowList m_staticRows;
    int m_staticIndex = 0;
    bool m_showExt = true;
    int m_buttonWidth = 17;
    QString m_text;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    QString m_typed, m_failed, m_overlay;
    Variant m_savedKey;
    TNewPopupDataList *m_dataList = nullptr;
    TMPopupList *m_extList = nullptr;
    bool m_arrowPressed = false, m_extPressed = false, m_tracking = false;
    bool m_notInHandler = true;
    QBasicTimer m_searchTimer;
};
