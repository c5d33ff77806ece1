/*
 * Computes pixel positions for the labels and editors of a scheme table's fields, placed in a tree
 * of grid cells; no controls are created. The TqdLayout constructor puts each field's row into the
 * leaf cell named by its layout text, which can be a path such as 0:1.2:0 or an alias, with an
 * optional @order. It then runs passes over the tree in a fixed order: minimum sizes, bottom-up
 * measuring, top-down offsets, growing cells to fill their row and column, stretching editors, and
 * numbering rows. Cells and rows sit in QMaps keyed by CellKey. A cell holds either child cells or
 * rows, never both.
 */
#include "UqdLayout.h"

#include "UqdScheme.h"

#include <algorithm>

namespace {
const QString kName = QStringLiteral("name");

// Separates a literal cell path such as "1:0" from an alias name.
bool startsWithDigit(const QString &s) { return !s.isEmpty() && s.front() >= u'0' && s.front() <= u'9'; }

// Strict base-10 parsing: input such as "" or "1a" raises EConvertError instead of yielding 0.
int toInteger(const QString &text) {
    bool ok = false;
    const int v = text.toInt(&ok, 10);
    if (!ok) throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    return v;
}

// Rows, columns and orders live in four hexadecimal digits of the keys.
int positionNumber(const QString &text, const QString &position) {
    // Fixed-width keys sort as strings in numeric order. A negative value, or one above 0xFFFF
    // that would need a fifth digit, is refused.
    const int v = toInteger(text);
    if (v < 0 || v > 0xFFFF) throw EqdLayoutError(QStringLiteral("position \"%1\" invalid").arg(position));
    return v;
}

} // namespace

// ---- TqdTextMeter

int TqdTextMeter::Width(const QString &text) {
    // Each UTF-16 unit's advance is read from the font metrics once and then cached. insert
    // returns the new entry, so the sum continues from it.
    int width = 0;
    for (QChar c : text) {
        auto it = m_advances.constFind(c.unicode());
        if (it == m_advances.constEnd()) it = m_advances.insert(c.unicode(), m_metrics.horizontalAdvance(c));
        width += it.value();
    }
    return width;
}

int TqdTextMeter::LabelWidth(const QString &text) {
    // With a gap of 4, summed advances of 58 and a drawn width of 55 give 62.
    if (m_gap < 0) return Width(text);
    return std::max(Width(text), m_metrics.horizontalAdvance(text)) + m_gap;
}

// ---- TqdRow

QString TqdRow::Name() const { return NodeText(m_field, kName); }

QPoint TqdRow::ControlPos(int index) const {
    if (index < 0 || index >= m_points.size())
        throw EqdLayoutError(QStringLiteral("not control pos at index %1").arg(index));
    // Points are stored relative to the cell. Adding the grid's Left and Top, which
    // TqdLayout::Position sets, turns them into layout coordinates.
    const TqdGrid *cell = m_box->Grid();
    return m_points[index] + QPoint(cell->Left, cell->Top);
}

void TqdRow::SetPoint(int index, QPoint point) {
    // New slots are filled with (0,0). Setting index 4 on an empty array leaves points 0 to 3 at
    // the origin.
    if (index >= m_points.size()) m_points.resize(index + 1);
    m_points[index] = point;
}

QObject *TqdRow::Link(int index) const {
    if (index < 0 || index >= m_links.size()) throw EqdLayoutError(QStringLiteral("not link at index %1").arg(index));
    return m_links[index];
}

void TqdRow::SetLink(int index, QObject *link) {
    if (index < 0) throw EqdLayoutError(QStringLiteral("not link at index %1").arg(index));
    if (index >= m_links.size()) m_links.resize(index + 1, nullptr);
    m_links[index] = link;
}

// ---- TqdBox

TqdBox::~TqdBox() { qDeleteAll(m_rows); }

void TqdBox::AddRow(const QString &key, TqdRow *row) {
    // The box takes ownership of the row it is given, so a refused row is deleted here.
    if (!m_grid->Children().isEmpty()) {
        delete row;
        throw EqdLayoutError(QStringLiteral("grid contain childs"));
    }
    // On a duplicate key, the first row is kept and the new one is discarded.
    if (m_rows.contains(key)) {
        delete row;
        return;
    }
    m_rows.insert(key, row);
}

void TqdBox::Measure(int u, TqdTextMeter &meter) {
    // The label column is at least 10 pixels wide, and only kinds with a measured label can widen
    // it.
    int labelWidth = 10;
    for (TqdRow *row : std::as_const(m_rows)) {
        if (!XKindInfo(row->Kind()).measuredLabel) continue;
        labelWidth = std::max(labelWidth, meter.LabelWidth(CapitalizeFirst(NodeText(row->Field(), QStringLiteral("caption")))));
    }
    // Editors start one unit to the right of the widest label. y counts units, and each row takes
    // 6 units unless its shape says otherwise.
    const int L = u + labelWidth;
    int y = 0;
    int right = 0;
    for (TqdRow *row : std::as_const(m_rows)) {
        int R = 0;
        int h = 6;
        const QPoint label(0, (y + 1) * u);
        const QPoint editor(L, y * u);
        const TqdXKindInfo &k = XKindInfo(row->Kind());
        switch (k.shape) {
        case TqdBoxShape::Line:
            row->SetPoint(0, label);
            row->SetPoint(1, editor);
            // Point 2 is the editor's right edge and, for a tall kind, its bottom five units down.
            // With u 4, L 64 and width 30, its x is 184.
            row->SetPoint(2, QPoint(L + k.width * u, k.tall ? (y + 5) * u : 0));
            R = L + k.width * u;
            if (k.partTo > 0) {
                // A second part of the editor spans points 3 and 4, and its end sets the right
                // edge instead.
                row->SetPoint(3, QPoint(L + k.partFrom * u, k.partTall ? y * u : 0));
                row->SetPoint(4, QPoint(L + k.partTo * u, k.partTall ? (y + 5) * u : 0));
                R = L + k.partTo * u;
            }
            break;
        case TqdBoxShape::Below:
            row->SetPoint(0, label);
            row->SetPoint(1, QPoint(0, (y + 5) * u));
            // The editor starts five units below the label, and the row is k.rows units tall.
            row->SetPoint(2, QPoint(k.width * u, (y + k.rows - 1) * u));
            R = k.width * u;
            h = k.rows;
            break;
        case TqdBoxShape::Choices: {
            const int items = row->Field()->ChildByName(QStringLiteral("data"))->ChildByName(QStringLiteral("items"))->ChildCount();
            // Uses five units per item plus five: three items give a 20-unit frame and a 21-unit
            // row.
            const int n = 5 * items + 5;
            row->SetPoint(0, QPoint(0, y * u));
            row->SetPoint(1, QPoint(k.width * u, (y + n) * u));
            R = k.width * u;
            h = n + 1;
            break;
        }
        case TqdBoxShape::None:
            // Rows placed by PlaceField never have this shape.
            break;
        }
        right = std::max(right, R);
        y += h;
    }
    // Adds one unit of margin on each side: a right edge of 184 with u 4 gives a width of 192. The
    // minimums from ApplyConstraints act as floors.
    Width = std::max(right, MinWidth) + 2 * u;
    Height = std::max(y * u, MinHeight);
}

// ---- TqdGrid

TqdGrid::TqdGrid(TqdLayout *layout, TqdGrid *parent, int row, int col)
    : m_layout(layout), m_parent(parent), m_row(row), m_col(col), m_box(this) {}

TqdGrid::~TqdGrid() { qDeleteAll(m_children); }

// The root's child (0,2), holding child (1,0), yields "0:2.1:0", the form ResolvePath parses and
// ApplyConstraints uses to look up aliases.
QString TqdGrid::Path() const {
    if (!m_parent) return QString();
    const QString own = QString::number(m_row) + QLatin1Char(':') + QString::number(m_col);
    const QString up = m_parent->Path();
    return up.isEmpty() ? own : up + QLatin1Char('.') + own;
}

TqdGrid *TqdGrid::ForceChild(int row, int col) {
    const QString key = TqdLayout::CellKey(row, col);
    // An existing cell is reused, so fields that name the same path share it.
    if (TqdGrid *found = m_children.value(key)) return found;
    // Mirrors the check in TqdBox::AddRow: a cell that already has rows cannot take children.
    if (!m_box.IsEmpty()) throw EqdLayoutError(QStringLiteral("grid contain controls"));
    auto *child = new TqdGrid(m_layout, this, row, col);
    m_children.insert(key, child);
    // The highest indexes size RowHeights and ColWidths in Measure. Unused rows or columns in
    // between keep a size of zero.
    m_maxRow = std::max(m_maxRow, row);
    m_maxCol = std::max(m_maxCol, col);
    return child;
}

// ---- TqdLayout

QString TqdLayout::CellKey(int a, int b) {
    // Gives two four-digit upper-case hex fields: (1, 10) becomes "0001000A". The QMap therefore
    // orders by a, then by b, numerically.
    return QStringLiteral("%1%2").arg(a, 4, 16, QLatin1Char('0')).arg(b, 4, 16, QLatin1Char('0')).toUpper();
}

// A null table or extra list becomes EmptyNode, so the ChildByName chains need no null checks.
// m_layoutNode and m_fields read m_table, which is declared, and so initialised, before them.
TqdLayout::TqdLayout(TqdNode *table, TqdFieldFilter filter, int unit, const QFontMetrics &metrics, TqdNode *extraFields, int labelGap)
    : m_table(table ? table : EmptyNode()),
      m_filter(std::move(filter)),
      m_unit(unit),
      m_meter(metrics, labelGap),
      m_layoutNode(m_table->ChildByName(QStringLiteral("layout"))),
      m_fields(m_table->ChildByName(QStringLiteral("fields"))),
      m_extra(extraFields ? extraFields : EmptyNode()),
      m_root(std::make_unique<TqdGrid>(this, nullptr, 0, 0)) {
    Arrange();
}

TqdLayout::~TqdLayout() = default;

TqdRow *TqdLayout::Rows(int index) const {
    if (index < 0 || index >= m_rows.size()) throw PlatformErrors::listIndex(index);
    return m_rows[index];
}

TqdRow *TqdLayout::RowByName(const QString &name) const {
    // Looks the name up in case-folded form, the same form IndexRows stored.
    const auto it = m_names.constFind(name.toCaseFolded());
    if (it == m_names.constEnd()) throw EqdLayoutError(QStringLiteral("row with field name \"%1\" not found").arg(name));
    return m_rows[it.value()];
}

bool TqdLayout::HasRow(const QString &name) const { return m_names.contains(name.toCaseFolded()); }

// Removes the two units of margin that TqdBox::Measure adds to a box's width.
int TqdLayout::Width() const { return m_root->Width - 2 * m_unit; }

int TqdLayout::Height() const { return m_root->Height; }

void TqdLayout::Arrange() {
    const int tableFields = m_fields->ChildCount();
    for (int i = 0; i < tableFields; ++i) {
        TqdNode *field = m_fields->Child(i);
        if (NodeText(field, QStringLiteral("layout")) == QLatin1String("none")) continue;
        // The filter applies only to fields with an acl child. Without a filter, those fields are
        // placed.
        if (field->ChildByName(QStringLiteral("acl"))->Exists() && m_filter && !m_filter(field)) continue;
        PlaceField(field, i, false);
    }
    const int extraFields = m_extra->ChildCount();
    // Extra fields are numbered after the table's fields, so at the same order they sort after
    // them in a box.
    for (int i = 0; i < extraFields; ++i) PlaceField(m_extra->Child(i), i + tableFields, true);

    TqdNode *aliases = m_layoutNode->ChildByName(QStringLiteral("aliases"));
    for (int i = 0; i < aliases->ChildCount(); ++i) {
        TqdNode *alias = aliases->Child(i);
        const QString key = NodeText(alias, QStringLiteral("layout")).toCaseFolded();
        // Aliases are keyed by their case-folded layout text, which ApplyConstraints compares with
        // cell paths. A repeated key raises an error.
        if (m_aliases.contains(key)) throw PlatformErrors::duplicateString();
        m_aliases.insert(key, alias);
    }
    // ApplyConstraints sets the minimums Measure reads. Spread only enlarges each grid's last row
    // and column, so the offsets from Position stay valid. Expand needs the final widths, and
    // IndexRows numbers rows in tree order.
    ApplyConstraints(m_root.get());
    Measure(m_root.get());
    Position(m_root.get());
    Spread(m_root.get());
    Expand(m_root.get());
    IndexRows(m_root.get());
}

void TqdLayout::PlaceField(TqdNode *field, int index, bool extra) {
    const QString caption = NodeText(field, QStringLiteral("caption"));
    // Fields with no caption, a caption starting with "*", or a kind without a shape get no row.
    if (caption.isEmpty() || caption.startsWith(u'*')) return;
    const std::uint8_t kind = XTypeKind(NodeText(field, QStringLiteral("type")));
    if (XKindInfo(kind).shape == TqdBoxShape::None) return;
    QString path;
    int order = 0;
    ResolveLayout(NodeText(field, QStringLiteral("layout")), path, order);
    TqdGrid *cell = ResolvePath(path);
    // The key orders rows by layout order first, then by field index.
    cell->m_box.AddRow(CellKey(order, index), new TqdRow(&cell->m_box, field, kind, extra));
}

QString TqdLayout::AliasLayout(const QString &name) const {
    TqdNode *aliases = m_layoutNode->ChildByName(QStringLiteral("aliases"));
    // Without aliases, or without a match or a "default", a field goes to the root cell at order
    // 0.
    if (!aliases->Exists()) return QStringLiteral("@0");
    TqdNode *found = nullptr;
    TqdNode *fallback = nullptr;
    // Names are compared case-sensitively, and a match ends the search. An alias named "default"
    // is used only when nothing matches.
    for (int i = 0; i < aliases->ChildCount() && !found; ++i) {
        TqdNode *alias = aliases->Child(i);
        const QString aliasName = NodeText(alias, kName);
        if (aliasName == name) found = alias;
        else if (aliasName == QLatin1String("default")) fallback = alias;
    }
    if (!found) found = fallback;
    if (!found) return QStringLiteral("@0");
    QString text = NodeText(found, QStringLiteral("layout"));
    // A layout text without an order gets @0, so the result always contains "@".
    if (!text.contains(u'@')) text += QStringLiteral("@0");
    return text;
}

// "" takes the default alias. "1:0.0:2" is a path at order 0. "main" takes the alias's path and
// order. "main@5" with alias main = "0:1@2" gives path "0:1" and order 5.
void TqdLayout::ResolveLayout(const QString &text, QString &path, int &order) const {
    auto splitResolved = [](const QString &resolved, QString &p, int &o) {
        const qsizetype at = resolved.indexOf(u'@');
        p = resolved.left(at);
        o = positionNumber(resolved.mid(at + 1), resolved);
    };
    if (text.isEmpty()) {
        splitResolved(AliasLayout(QStringLiteral("default")), path, order);
        return;
    }
    const qsizetype at = text.indexOf(u'@');
    if (at < 0) {
        if (startsWithDigit(text)) {
            path = text;
            order = 0;
        } else {
            splitResolved(AliasLayout(text), path, order);
        }
        return;
    }
    const QString before = text.left(at);
    order = positionNumber(text.mid(at + 1), text);
    if (startsWithDigit(before)) {
        path = before;
    } else {
        const QString resolved = AliasLayout(before);
        // Only the alias's path is kept here; the explicit order parsed above takes precedence.
        path = resolved.left(resolved.indexOf(u'@'));
    }
}

TqdGrid *TqdLayout::ResolvePath(const QString &path) {
    TqdGrid *cell = m_root.get();
    if (path.isEmpty()) return cell;
    const QStringList segments = path.split(u'.');
    for (const QString &segment : segments) {
        const qsizetype colon = segment.indexOf(u':');
        // Each segment must be "row:col". An empty segment, for example after a trailing ".", has
        // no colon and raises an error.
        if (colon < 0) throw EqdLayoutError(QStringLiteral("position \"%1\" invalid").arg(segment));
        const int row = positionNumber(segment.left(colon), segment);
        const int col = positionNumber(segment.mid(colon + 1), segment);
        cell = cell->ForceChild(row, col);
    }
    return cell;
}

void TqdLayout::ApplyConstraints(TqdGrid *cell) {
    // Constraints apply only to leaf cells.
    if (!cell->m_children.isEmpty()) {
        for (TqdGrid *child : std::as_const(cell->m_children)) ApplyConstraints(child);
        return;
    }
    TqdNode *alias = m_aliases.value(cell->Path().toCaseFolded());
    if (!alias) return;
    TqdNode *constraints = alias->ChildByName(QStringLiteral("constraints"));
    TqdNode *minWidth = constraints->ChildByName(QStringLiteral("min_width"));
    TqdNode *minHeight = constraints->ChildByName(QStringLiteral("min_height"));
    // Minimums are given in units: min_width 50 with unit 4 gives 200 pixels.
    if (minWidth->Exists()) cell->m_box.MinWidth = toInteger(minWidth->Content().AsString()) * m_unit;
    if (minHeight->Exists()) cell->m_box.MinHeight = toInteger(minHeight->Content().AsString()) * m_unit;
}

void TqdLayout::Measure(TqdGrid *cell) {
    if (cell->m_children.isEmpty()) {
        cell->m_box.Measure(m_unit, m_meter);
        cell->Width = cell->m_box.Width;
        cell->Height = cell->m_box.Height;
        return;
    }
    // Each row takes the height of its tallest child and each column the width of its widest.
    // Children (0,0) 100x40, (0,1) 80x60 and (1,0) 120x30 give columns 120,80, rows 60,30, and a
    // 200x90 grid.
    cell->RowHeights.fill(0, cell->m_maxRow + 1);
    cell->ColWidths.fill(0, cell->m_maxCol + 1);
    for (TqdGrid *child : std::as_const(cell->m_children)) {
        Measure(child);
        int &h = cell->RowHeights[child->m_row];
        int &w = cell->ColWidths[child->m_col];
        h = std::max(h, child->Height);
        w = std::max(w, child->Width);
    }
    int height = 0, width = 0;
    for (int h : std::as_const(cell->RowHeights)) height += h;
    for (int w : std::as_const(cell->ColWidths)) width += w;
    cell->Height = height;
    cell->Width = width;
}

void TqdLayout::Position(TqdGrid *cell) {
    for (TqdGrid *child : std::as_const(cell->m_children)) {
        int left = cell->Left, top = cell->Top;
        // A child's offset is its parent's offset plus every earlier column and row. In the
        // example above, (1,0) sits 60 pixels below its parent's top.
        for (int c = 0; c < child->m_col; ++c) left += cell->ColWidths[c];
        for (int r = 0; r < child->m_row; ++r) top += cell->RowHeights[r];
        child->Left = left;
        child->Top = top;
        Position(child);
    }
}

void TqdLayout::Spread(TqdGrid *cell) {
    const bool hasChildren = !cell->m_children.isEmpty();
    // The root has no parent and keeps its measured size.
    if (TqdGrid *parent = cell->m_parent) {
        const int colWidth = parent->ColWidths[cell->m_col];
        if (cell->Width < colWidth) {
            // A narrower cell grows to its column's width. A grid passes the extra width to its
            // last column, so its children are spread in turn. For example, (0,0) at 100 in a 120
            // column gains 20.
            if (hasChildren) cell->ColWidths.last() += colWidth - cell->Width;
            cell->Width = colWidth;
        }
        const int rowHeight = parent->RowHeights[cell->m_row];
        if (cell->Height < rowHeight) {
            if (hasChildren) cell->RowHeights.last() += rowHeight - cell->Height;
            cell->Height = rowHeight;
        }
    }
    if (hasChildren) {
        // Parents are spread before their children, so each child sees its column already
        // enlarged.
        for (TqdGrid *child : std::as_const(cell->m_children)) Spread(child);
    } else {
        // A leaf passes its final size to its box, where Expand reads it.
        cell->m_box.Width = cell->Width;
        cell->m_box.Height = cell->Height;
    }
}

void TqdLayout::Expand(TqdGrid *cell) {
    if (!cell->m_children.isEmpty()) {
        for (TqdGrid *child : std::as_const(cell->m_children)) Expand(child);
        return;
    }
    // The content's right edge inside the box margin: a width of 192 with unit 4 gives 184.
    const int right = cell->m_box.Width - 2 * m_unit;
    for (TqdRow *row : std::as_const(cell->m_box.m_rows)) {
        int point = -1;
        // An editor under its label, or a frame of choices, takes the box's
        // width; one on its label's row when the field asks.
        switch (XKindInfo(row->Kind()).shape) {
        case TqdBoxShape::Below:
            point = 2;
            break;
        case TqdBoxShape::Choices:
            point = 1;
            break;
        default:
            if (NodeText(row->Field(), QStringLiteral("expand")).contains(QLatin1String("horizontal"))) point = 2;
            break;
        }
        // Skips rows that have fewer points than the one chosen.
        if (point >= 0 && point < row->ControlPosCount()) {
            QPoint p = row->Points()[point];
            p.setX(right);
            row->SetPoint(point, p);
        }
    }
}

void TqdLayout::IndexRows(TqdGrid *cell) {
    if (!cell->m_children.isEmpty()) {
        for (TqdGrid *child : std::as_const(cell->m_children)) IndexRows(child);
        return;
    }
    for (TqdRow *row : std::as_const(cell->m_box.m_rows)) {
        const QString key = row->Name().toCaseFolded();
        // Field names must be unique across the whole layout, ignoring case.
        if (m_names.contains(key)) throw PlatformErrors::duplicateString();
        // Rows are numbered depth-first in key order, which is the order Rows and
        // GetLayoutFieldNames return.
        m_names.insert(key, static_cast<int>(m_rows.size()));
        m_rows.append(row);
    }
}

void GetLayoutFieldNames(TqdFieldNameList &list, const TqdLayout &layout) {
    // Appends to the list without clearing it first.
    for (int i = 0; i < layout.RowCount(); ++i) {
        TqdRow *row = layout.Rows(i);
        list.append({row->Name(), row->Field()});
    }
}
