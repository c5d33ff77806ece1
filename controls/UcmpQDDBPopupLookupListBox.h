#pragma once
#include "DataSetModel.h"
#include "Variant.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QScrollBar;
class TQDColumn;

// The small drop-down of a grid's lookup column: an empty-value row, a
// separator and up to seven records of the list data set. It never takes the
// focus; the grid forwards Enter, Esc, Home, End, Up and Down to it.
class TQDDBPopupLookupListBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 16;
    static constexpr int kSeparator = 5;
    static constexpr int kMaxRecords = 7;
    using CloseCallback = std::function<void(TQDDBPopupLookupListBox *, bool accept)>;

    explicit TQDDBPopupLookupListBox(QWidget *owner);

    void Setup(DataSetModel *listSource, const QString &listField, const QString &keyField, const QString &nullString,
               const Variant &keyValue);
    TQDColumn *Column = nullptr;
    CloseCallback OnClose;

    const Variant &KeyValue() const { return m_keyValue; }
    int SelectedRow() const { return m_selected; }
    int RecordsShown() const { return m_shown; }
    int ScrollRange() const;
    int ScrollPosition() const;
    // Shows the drop-down below the given screen rectangle (the cell).
    void Popup(const QRect &cellOnScreen);
    // Keys forwarded by the grid; false when the key is not the drop-down's.
    bool HandleKey(int key);
    void CloseUp(bool accept);
    int RowAt(int y) const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void hideEvent(QHideEvent *e) override;

private:
    void Refill();
    void SelectCurrent();
    void Scrolled(int action);
    int RowTop(int r) const { return r < 1 ? r * kRowHeight : r * kRowHeight + kSeparator; }

    QPointer<DataSetModel> m_list;
    int m_listField = -1, m_keyField = -1;
    QString m_nullString;
    Variant m_keyValue;
    int m_top = 0;
    int m_shown = 0;
    int m_selected = 0;
    bool m_closing = false;
    QScrollBar *m_scroll = nullptr;
};
