#pragma once
#include "Exceptions.h"
#include "UqdXmlDom.h"
#include "UqdXTypes.h"

#include <QFontMetrics>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPoint>
#include <QString>
#include <QVector>
#include <functional>
#include <memory>

VR_DECLARE_EXCEPTION(EqdLayoutError, Exception);

class QObject;
class TqdLayout;
class TqdGrid;
class TqdBox;
class TqdRow;

using TqdCellSizeArray = QVector<int>;
using TqdControlPosArray = QVector<QPoint>;
using TqdRowArray = QVector<TqdRow *>;
// Decides whether a field with an access list gets an editor.
using TqdFieldFilter = std::function<bool(TqdNode *field)>;

// Caption widths as the sum of the characters' advances, without kerning, as
// the label texts are measured; advances are looked up once per character.
class TqdTextMeter {
public:
    explicit TqdTextMeter(const QFontMetrics &metrics, int gap = -1) : m_metrics(metrics), m_gap(gap) {}
    int Width(const QString &text);
    // The label column's width for a caption: its measure, or, for a window
    // that keeps its style's spacing (a gap of 0 or more), the width the text
    // is drawn with plus the pixels it keeps beyond the layout unit.
    int LabelWidth(const QString &text);

private:
    QFontMetrics m_metrics;
    int m_gap = -1;
    QHash<char16_t, int> m_advances;
};

// One placed field: its anchor points (cell-relative pixels) and what the editor
// builder attaches to it.
class TqdRow {
public:
    TqdRow(TqdBox *box, TqdNode *field, std::uint8_t kind, bool extra) : m_box(box), m_field(field), m_kind(kind), m_extra(extra) {}

    TqdBox *Box() const { return m_box; }
    TqdNode *Field() const { return m_field; }
    std::uint8_t Kind() const { return m_kind; }
    bool Extra() const { return m_extra; }
    QString Name() const;

    // Anchor point in layout coordinates; raises "not control pos at index %d".
    QPoint ControlPos(int index) const;
    int ControlPosCount() const { return static_cast<int>(m_points.size()); }
    const TqdControlPosArray &Points() const { return m_points; }
    void SetPoint(int index, QPoint point);   // grows the array

    QObject *Link(int index) const;           // raises "not link at index %d"
    void SetLink(int index, QObject *link);   // grows the array
    int LinkCount() const { return static_cast<int>(m_links.size()); }

    void SetControls(QObject *editor, QObject *outer) {
        m_editor = editor;
        m_outer = outer;
    }
    QObject *Editor() const { return m_editor; }
    QObject *OuterControl() const { return m_outer; }

private:
    TqdBox *m_box;
    TqdNode *m_field;
    std::uint8_t m_kind;
    bool m_extra;
    TqdControlPosArray m_points;
    QVector<QObject *> m_links;
    QObject *m_editor = nullptr;
    QObject *m_outer = nullptr;
};

// The rows of a leaf cell, keyed by order then field index.
class TqdBox {
public:
    explicit TqdBox(TqdGrid *grid) : m_grid(grid) {}
    ~TqdBox();
    TqdBox(const TqdBox &) = delete;
    TqdBox &operator=(const TqdBox &) = delete;

    TqdGrid *Grid() const { return m_grid; }
    const QMap<QString, TqdRow *> &Rows() const { return m_rows; }
    bool IsEmpty() const { return m_rows.isEmpty(); }
    int Width = -1;
    int Height = -1;
    int MinWidth = 0;
    int MinHeight = 0;

private:
    friend class TqdLayout;
    void AddRow(const QString &key, TqdRow *row);
    void Measure(int unit, TqdTextMeter &meter);

    TqdGrid *m_grid;
    QMap<QString, TqdRow *> m_rows;
};

// One cell of the nested grid: either child cells or a box of rows.
class TqdGrid {
public:
    TqdGrid(TqdLayout *layout, TqdGrid *parent, int row, int col);
    ~TqdGrid();
    TqdGrid(const TqdGrid &) = delete;
    TqdGrid &operator=(const TqdGrid &) = delete;

    TqdLayout *Layout() const { return m_layout; }
    TqdGrid *Parent() const { return m_parent; }
    int Row() const { return m_row; }
    int Col() const { return m_col; }
    int MaxRow() const { return m_maxRow; }
    int MaxCol() const { return m_maxCol; }
    const QMap<QString, TqdGrid *> &Children() const { return m_children; }
    TqdBox *Box() { return &m_box; }
    // row:col segments from the root, joined by "."; the root's is empty.
    QString Path() const;

    int Width = -1;
    int Height = -1;
    int Left = 0;
    int Top = 0;
    TqdCellSizeArray RowHeights;
    TqdCellSizeArray ColWidths;

private:
    friend class TqdLayout;
    TqdGrid *ForceChild(int row, int col);

    TqdLayout *m_layout;
    TqdGrid *m_parent;
    int m_row;
    int m_col;
    int m_maxRow = -1;
    int m_maxCol = -1;
    QMap<QString, TqdGrid *> m_children;
    TqdBox m_box;
};

// Places the label and editor of every field of a scheme table in nested grids;
// computes positions only, creates no controls.
class TqdLayout {
public:
    // labelGap: see TqdTextMeter::LabelWidth.
    TqdLayout(TqdNode *table, TqdFieldFilter filter, int unit, const QFontMetrics &metrics,
              TqdNode *extraFields = nullptr, int labelGap = -1);
    ~TqdLayout();
    TqdLayout(const TqdLayout &) = delete;
    TqdLayout &operator=(const TqdLayout &) = delete;

    int RowCount() const { return static_cast<int>(m_rows.size()); }
    TqdRow *Rows(int index) const;
    TqdRow *RowByName(const QString &name) const;
    bool HasRow(const QString &name) const;
    int Width() const;
    int Height() const;
    int Unit() const { return m_unit; }
    TqdGrid *Root() const { return m_root.get(); }
    TqdNode *Table() const { return m_table; }

    // Key of a child cell (row, col) or of a row (order, index).
    static QString CellKey(int a, int b);

private:
    void Arrange();
    void PlaceField(TqdNode *field, int index, bool extra);
    QString AliasLayout(const QString &name) const;
    void ResolveLayout(const QString &text, QString &path, int &order) const;
    TqdGrid *ResolvePath(const QString &path);
    void ApplyConstraints(TqdGrid *cell);
    void Measure(TqdGrid *cell);
    void Position(TqdGrid *cell);
    void Spread(TqdGrid *cell);
    void Expand(TqdGrid *cell);
    void IndexRows(TqdGrid *cell);

    TqdNode *m_table;
    TqdFieldFilter m_filter;
    int m_unit;
    TqdTextMeter m_meter;
    TqdNode *m_layoutNode;
    TqdNode *m_fields;
    TqdNode *m_extra;
    std::unique_ptr<TqdGrid> m_root;
    TqdRowArray m_rows;
    QHash<QString, int> m_names;        // case-folded field name -> row index
    QHash<QString, TqdNode *> m_aliases; // case-folded "layout" text -> alias
};

using TqdFieldNameList = QList<QPair<QString, TqdNode *>>;
// Names of the placed rows in placement order, each with its field node.
void GetLayoutFieldNames(TqdFieldNameList &list, const TqdLayout &layout);
