#pragma once
#include "DataSetModel.h"
#include "Variant.h"

#include <QColor>
#include <QHeaderView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>

class TqdNode;
class TqdCustomImageList;
class TQDDBGrid;
class TQDDBPopupLookupListBox;

// One column of the grid, shown in display order. A column with a ListSource
// is a lookup column: a click opens a drop-down of that list's records.
class TQDColumn {
public:
    explicit TQDColumn(TQDDBGrid *grid, const QString &fieldName) : FieldName(fieldName), m_grid(grid) {}

    TQDDBGrid *Grid() const { return m_grid; }
    int Field() const;                          // the field's index in the grid's data set, -1 none
    QString DisplayTitle() const;

    bool Visible() const { return m_visible; }
    void SetVisible(bool on);
    int Width() const { return m_width; }
    void SetWidth(int width);

    QString FieldName;
    QString Title;                              // empty: the field's label
    bool ReadOnly = false;
    int Alignment = -1;                         // 0 left, 1 right, 2 centre; -1: by the field
    QString KeyField, ListField, DataField;
    DataSetModel *ListSource = nullptr;
    QString NullString;
    int BoolImageIndex = -1;
    int Tag0 = 0, Tag1 = 0;

private:
    friend class TQDDBGrid;
    TQDDBGrid *m_grid;
    bool m_visible = true;
    int m_width = 64;
    bool m_userSized = false;                   // the user dragged its edge: the width stays as set
};

enum TQDDBGridPosition { gpTitle = 0, gpData = 1 };
using TQDImageString = QVector<int>;

struct TQDImageParams {
    TqdCustomImageList *Images = nullptr;
    int ImageIndex = -2;
    TQDImageString ImageString;
    quint8 Alignment = 1;
    QColor BkColor;                             // invalid: no background
    bool Clear = false;
    bool Selected = false;
    bool Focused = false;
    QColor Color;
    QColor FontColor;
    int Row = 0;
    bool Mark = false;
};

// The program's data grid on the shared table model of its data set: it draws
// every cell itself (check marks, images by event, locked rows, the matched
// search prefix), keeps the data set's cursor on its current row, searches
// string columns as the user types and opens drop-downs on lookup columns.
class TQDDBGrid : public QTableView {
    Q_OBJECT
public:
    using TQDLookupCloseEvent = std::function<void(TQDDBGrid *, TQDColumn *, const Variant &key, bool successfully)>;
    using TCanEditShowEvent = std::function<void(TQDDBGrid *, bool &canShow)>;
    using TQDCheckPopupEvent = std::function<void(TQDDBGrid *, TQDColumn *, bool &popup)>;
    using TQDGetImageEvent = std::function<void(TQDDBGrid *, TQDColumn *, TQDDBGridPosition, const Variant &, TQDImageParams &)>;
    using TQDGetImageIndexEvent = std::function<void(TQDDBGrid *, TQDColumn *, TQDDBGridPosition, const Variant &, int &)>;
    using TMouseDown2Event = std::function<void(TQDDBGrid *, Qt::MouseButton, Qt::KeyboardModifiers, int x, int y)>;
    using TDrawColumnCellEvent = std::function<void(TQDDBGrid *, QPainter &, const QRect &, TQDColumn *, int row)>;

    explicit TQDDBGrid(QWidget *parent = nullptr);
    ~TQDDBGrid() override;

    void SetDataSource(DataSetModel *source);
    DataSetModel *DataSource() const { return m_source; }

    // Columns in display order. Without any, every field gets one when the
    // data set opens.
    int ColumnCount() const { return m_columns.size(); }
    TQDColumn *Column(int index) const { return m_columns.at(index); }
    TQDColumn *AddColumn(const QString &fieldName, const QString &title = QString(), int width = 64);
    void MoveColumn(int from, int to);
    void ClearColumns();
    int ColumnIndex(const TQDColumn *column) const { return m_columns.indexOf(const_cast<TQDColumn *>(column)); }
    TQDColumn *ColumnOfField(int field) const;
    TQDColumn *SelectedColumn() const;
    void SetSelectedColumn(TQDColumn *column);
    void ApplyColumns();

    // Text colour of the focused cell; none (the default) keeps the style's
    // highlighted text, which stays readable on the selection colour.
    QColor FocusColor;
    TqdCustomImageList *Images() const { return m_images; }
    void SetImages(TqdCustomImageList *images);
    QMenu *TitlePopupMenu = nullptr;
    QMenu *DataPopupMenu = nullptr;

    // Cells are edited in place (double click, F2 or typing) where the data
    // set can write the field back and the column is not read-only; Enter
    // and Tab move on, Escape undoes the cell. Off: the grid only shows.
    bool EditInPlace() const { return m_editInPlace; }
    void SetEditInPlace(bool on);
    bool CellEditable(const QModelIndex &index) const;
    bool Editing() const { return state() == EditingState; }

    int TitleHeight() const;
    // The width that shows the column's title whole.
    int TitleWidth(const TQDColumn *column) const;
    QPoint MouseUpPos() const { return m_mouseUpPos; }
    const QString &SearchText() const { return m_searchText; }
    TQDDBPopupLookupListBox *LookupDropDown() const { return m_popup; }

    virtual bool CheckPopup(TQDColumn *column);
    bool CanEditShow();
    // Opens the drop-down of the current cell's lookup column (a click, Alt+Down, F4).
    void OpenLookup();
    void CloseLookup();

    // Colours of a data cell as painted.
    void CellColors(int row, TQDColumn *column, QColor &background, QColor &text) const;
    bool RowLocked(int row) const;
    bool RowSelected(int row) const;

    TQDLookupCloseEvent OnLookupClose;
    TCanEditShowEvent OnCanEditShow;
    TQDCheckPopupEvent OnCheckPopup;
    TQDGetImageIndexEvent OnGetImageIndex;    // kept for owners; the grid never fires it
    TQDGetImageEvent OnGetImage;
    TMouseDown2Event OnMouseDown2;
    TDrawColumnCellEvent OnDrawColumnCell;

    // Cell drawing, for the delegate and the title row.
    void DrawDataCell(QPainter &p, const QRect &rect, int row, int field) const;
    void DrawTitleCell(QPainter &p, const QRect &rect, int field) const;
    static void DrawCellImages(QPainter &p, const QRect &rect, const TQDImageParams &params);

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    bool edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class TQDColumn;
    friend class TQDDBPopupLookupListBox;
    void ModelReset();
    void FollowCursor(int row);
    void PlacesMoved(int at, int by);
    bool SearchAllowed() const;
    void EndSearch();
    void Search(const QString &text);
    void LookupClosed(const Variant &key, bool accept);
    void HeaderMoved();
    void HeaderResized(int logical, int oldSize, int newSize);

    QPointer<DataSetModel> m_source;
    QList<TQDColumn *> m_columns;
    bool m_autoColumns = true;
    bool m_applying = false;
    bool m_following = false;
    int m_topBeforeMove = -1;          // the top row when rows begin to move
    TqdCustomImageList *m_images = nullptr;
    TQDDBPopupLookupListBox *m_popup = nullptr;
    TQDColumn *m_popupColumn = nullptr;
    QString m_searchText;
    bool m_mousePressed = false, m_clickPending = false;
    QPoint m_mouseUpPos;
    bool m_editInPlace = false;
};

// Saves and restores the column layout under node: "columns", then one
// "column" per grid column with "name" and "width" (-1 hidden).
void SaveGridColumns(TQDDBGrid *grid, TqdNode *node);
void LoadGridColumns(TQDDBGrid *grid, TqdNode *node);
TQDColumn *FindGridColumn(TQDDBGrid *grid, const QString &fieldName);
