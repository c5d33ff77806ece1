/*
 * Shows a DataSetModel as a grid whose own list of TQDColumn objects decides which fields appear,
 * in what order and how wide. ApplyColumns pushes that list onto the header, and HeaderMoved and
 * HeaderResized copy the user's drags back into it; m_applying keeps the two directions apart. A
 * delegate and a header subclass hand all painting to DrawDataCell and DrawTitleCell, which draw
 * colours, optional images, check marks, the search highlight and the lookup button. The grid's
 * current row and the data set's cursor are kept as one through FollowCursor and currentChanged,
 * with m_following stopping each from re-entering the other. Keys drive in-place editing, an
 * incremental prefix search on text fields and a lookup drop-down, and the free functions save and
 * load the column layout in a TqdNode tree.
 */
#include "QDDBGrid.h"

#include "UcmpQDDBPopupLookupListBox.h"
#include "UprgWidgetUtils.h"
#include "UqdImageList.h"
#include "UqdXmlDom.h"

#include <QApplication>
#include <QDateEdit>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QStyleOptionButton>

namespace {
// The classic system colours of an inactive window caption.
const QColor kInactiveCaption(0xBF, 0xCD, 0xDB);
// Used only by CellColors for locked rows, so locked rows keep these colours whatever the palette
// is.
const QColor kInactiveCaptionText(0x43, 0x4E, 0x54);

// Hands each cell's painting back to the grid, builds an editor that suits the field's kind, and
// writes a value back only when it differs from the stored one.
class GridDelegate final : public QStyledItemDelegate {
public:
    explicit GridDelegate(TQDDBGrid *grid) : QStyledItemDelegate(grid), m_grid(grid) {}
    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override {
        // The style option's state and colours are ignored here; selection, focus and lock colours
        // all come from the grid's CellColors by way of DrawDataCell.
        m_grid->DrawDataCell(*p, opt.rect, index.row(), index.column());
    }

    // The editor by the field's kind: a date edit for dates, a line that
    // takes only a number for numbers, a line of the field's length else.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override {
        DataSetModel *m = m_grid->DataSource();
        switch (m->fieldKind(index.column())) {
        case IqdTableDataSet::FieldKind::DateTime: {
            auto *d = new QDateEdit(parent);
            d->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
            d->setCalendarPopup(true);
            d->setFrame(false);
            return d;
        }
        case IqdTableDataSet::FieldKind::Number: {
            auto *e = new QLineEdit(parent);
            e->setFrame(false);
            e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Accepts text such as "-12", "3,5" or ".": an optional minus sign, digits, and at
            // most one point or comma. setModelData turns the comma into a point before it parses.
            e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("-?[0-9]*([.,][0-9]*)?")), e));
            return e;
        }
        default: {
            auto *e = new QLineEdit(parent);
            e->setFrame(false);
            // A field size of 0 or less leaves the length unlimited.
            if (const int size = m->dataSet()->FieldSize(index.column()); size > 0) e->setMaxLength(size);
            return e;
        }
        }
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override {
        DataSetModel *m = m_grid->DataSource();
        const Variant v = m->value(index.row(), index.column());
        if (auto *d = qobject_cast<QDateEdit *>(editor)) {
            // An empty cell opens its editor on today's date instead of a null date.
            d->setDate(v.isNullOrEmpty() ? QDate::currentDate() : v.toDateTime().date());
            // Typed digits replace the day first and go on to the month and year.
            d->setSelectedSection(QDateTimeEdit::DaySection);
        } else if (auto *e = qobject_cast<QLineEdit *>(editor)) {
            // An editor opened by a typed key gets that key after this.
            e->setText(m->fieldKind(index.column()) == IqdTableDataSet::FieldKind::Text ? (v.isNullOrEmpty() ? QString() : v.toString())
                                                                                       : m->displayText(index.row(), index.column()));
            // With all the text selected, the key that opened the editor replaces the old text
            // instead of being appended to it.
            e->selectAll();
        }
    }
    // Empty text, or a number that does not parse, becomes a null Variant, so clearing the editor
    // clears the field.
    void setModelData(QWidget *editor, QAbstractItemModel *, const QModelIndex &index) const override {
        DataSetModel *m = m_grid->DataSource();
        Variant v = Variant::null();
        if (auto *d = qobject_cast<QDateEdit *>(editor)) {
            v = Variant::fromDate(DateValue::fromDate(d->date()));
        } else if (auto *e = qobject_cast<QLineEdit *>(editor)) {
            const QString text = e->text();
            if (m->fieldKind(index.column()) == IqdTableDataSet::FieldKind::Number) {
                QString n = text.trimmed();
                n.replace(u',', u'.');
                bool ok = false;
                // Text without a point is stored as a whole number and text with one as a double.
                // For example "42" becomes qint64 42 and "4,5" becomes 4.5. Inputs such as "" or
                // "-" fail both parses and leave v null.
                if (!n.contains(u'.')) {
                    const qint64 whole = n.toLongLong(&ok);
                    if (ok) v = Variant(whole);
                } else {
                    const double d = n.toDouble(&ok);
                    if (ok) v = Variant(d);
                }
            } else if (!text.isEmpty()) {
                v = Variant(text);
            }
        }
        // An unchanged cell is not written again.
        const Variant before = m->value(index.row(), index.column());
        // The two values are compared by their text. Null against null returns early, and so does
        // "5" against "5". Null against "5" goes on to write.
        if (before.isNullOrEmpty() == v.isNullOrEmpty() && (v.isNullOrEmpty() || before.toString() == v.toString())) return;
        try {
            m->setValue(index.row(), index.column(), v);
        } catch (const std::exception &e) {
            ShowErrorUnlessAbort(e);
        }
    }
    // Only a date editor is ever widened; every other editor takes the cell's rectangle exactly.
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &) const override {
        // A narrow column's date editor grows to show the whole date beside
        // its button, leftwards where the list ends.
        QRect r = option.rect;
        // (The date edit's hint leaves out its line's own margins.)
        if (const int need = editor->sizeHint().width() + 8; qobject_cast<QDateEdit *>(editor) && r.width() < need) {
            r.setWidth(need);
            // The widened editor is moved left when it would pass the viewport's right edge. For
            // example, an area 200 wide and a rect at x 150 of width 120 end at 269, so the rect
            // is moved to span 80..199. When the editor is wider than the area, qMax keeps its
            // left edge at 0: width 250 ends at 249.
            if (QWidget *area = editor->parentWidget(); area && r.right() > area->width() - 1) r.moveRight(qMax(r.width() - 1, area->width() - 1));
        }
        editor->setGeometry(r);
    }

private:
    TQDDBGrid *m_grid;
};

// A horizontal header with movable sections. Its titles come from the grid's columns, and images
// from OnGetImage are painted over them.
class GridHeader final : public QHeaderView {
public:
    explicit GridHeader(TQDDBGrid *grid) : QHeaderView(Qt::Horizontal, grid), m_grid(grid) {
        setSectionsMovable(true);
        setHighlightSections(false);
    }

protected:
    void paintSection(QPainter *p, const QRect &rect, int logical) const override {
        if (!rect.isValid()) return;
        QStyleOptionHeader opt;
        initStyleOption(&opt);
        opt.rect = rect;
        opt.section = logical;
        // Because the title comes from the grid's column, a column's own Title overrides the
        // model's header text. A field that has no column is painted with an empty title.
        TQDColumn *c = m_grid->ColumnOfField(logical);
        opt.text = c ? c->DisplayTitle() : QString();
        p->save();
        style()->drawControl(QStyle::CE_Header, &opt, p, this);
        p->restore();
        // Drawn after the styled section, so any title images lie on top of the header's
        // background and text.
        m_grid->DrawTitleCell(*p, rect, logical);
    }

private:
    TQDDBGrid *m_grid;
};

// A column's own Alignment of 0 or more wins. Otherwise number fields get 1, which DrawDataCell
// draws right-aligned, and everything else gets 0.
int alignmentOf(const TQDColumn *c, const DataSetModel *m) {
    if (c && c->Alignment >= 0) return c->Alignment;
    return m && c && m->fieldKind(c->Field()) == IqdTableDataSet::FieldKind::Number ? 1 : 0;
}
} // namespace

// ---- TQDColumn -------------------------------------------------------------

int TQDColumn::Field() const { return m_grid->DataSource() ? m_grid->DataSource()->fieldIndex(FieldName) : -1; }

// Falls back in order: the column's Title, then the model's header text for the field, then the
// bare field name when the model has no such field.
QString TQDColumn::DisplayTitle() const {
    if (!Title.isEmpty()) return Title;
    const int f = Field();
    return f >= 0 ? m_grid->DataSource()->headerData(f, Qt::Horizontal).toString() : FieldName;
}

void TQDColumn::SetVisible(bool on) {
    // Setting the same visibility again does nothing, so no header relayout runs.
    if (m_visible == on) return;
    m_visible = on;
    m_grid->ApplyColumns();
}

void TQDColumn::SetWidth(int width) {
    // Negative widths are clamped to 0, and ApplyColumns hides a column whose width is 0.
    m_width = qMax(0, width);
    m_grid->ApplyColumns();
}

// ---- TQDDBGrid -------------------------------------------------------------

TQDDBGrid::TQDDBGrid(QWidget *parent) : QTableView(parent) {
    setHorizontalHeader(new GridHeader(this));
    setItemDelegate(new GridDelegate(this));
    verticalHeader()->hide();
    // Rows have a fixed height of one font line plus 4 pixels; DrawDataCell places its text
    // baseline at top + 2 + ascent inside that height.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Cells cannot be edited until SetEditInPlace turns on its triggers.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid instead of moving from cell to cell.
    setTabKeyNavigation(false);
    setWordWrap(false);
    // The user's section drags and resizes are copied back into the column list; moves and resizes
    // made by ApplyColumns are ignored there.
    connect(horizontalHeader(), &QHeaderView::sectionMoved, this, [this] { HeaderMoved(); });
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, &TQDDBGrid::HeaderResized);
}

TQDDBGrid::~TQDDBGrid() {
    // The grid owns both the open popup and its column objects.
    delete m_popup;
    qDeleteAll(m_columns);
}

void TQDDBGrid::SetDataSource(DataSetModel *source) {
    if (m_source == source) return;
    CloseLookup();
    // Drops every connection from the old source to this grid, including the lambda, so the old
    // model can no longer move this grid's cursor.
    if (m_source) disconnect(m_source, nullptr, this, nullptr);
    m_source = source;
    setModel(source);
    if (source) {
        connect(source, &QAbstractItemModel::modelReset, this, &TQDDBGrid::ModelReset);
        connect(source, &DataSetModel::currentRowChanged, this, &TQDDBGrid::FollowCursor);
        // Remembers the top visible row just before rows are inserted, so that PlacesMoved can
        // keep the same records in view.
        connect(source, &DataSetModel::placesAboutToMove, this, [this] { m_topBeforeMove = rowAt(0); });
        connect(source, &DataSetModel::placesMoved, this, &TQDDBGrid::PlacesMoved);
    }
    // Also runs when source is null, to close the lookup, end the search and clear the current
    // row.
    ModelReset();
}

// Rows put right above the top one (an estimated place made exact): the
// same records stay in sight.
void TQDDBGrid::PlacesMoved(int at, int by) {
    // The saved top row is used once and then reset to -1. Rows inserted below the top (top < at)
    // need no scrolling.
    const int top = m_topBeforeMove;
    m_topBeforeMove = -1;
    if (top < 0 || top < at || !m_source) return;
    // Lets the scroll bar's range include the new rows before its value is set.
    updateGeometries();
    // For example, with top row 10 and 5 rows placed at 3, the grid scrolls to row 15. The qMin
    // keeps the row inside the model.
    const int row = qMin(top + by, m_source->rowCount() - 1);
    verticalScrollBar()->setValue(verticalScrollMode() == ScrollPerItem ? row : verticalHeader()->sectionPosition(row));
}

void TQDDBGrid::ModelReset() {
    CloseLookup();
    EndSearch();
    // Default columns, one for each field in model order, are made only while automatic columns
    // are on, the set is active and the list is still empty.
    if (m_autoColumns && m_source && m_source->isActive() && m_columns.isEmpty()) {
        for (int f = 0; f < m_source->columnCount(); ++f) m_columns << new TQDColumn(this, m_source->fieldName(f));
    }
    ApplyColumns();
    FollowCursor(m_source ? m_source->currentRow() : -1);
}

TQDColumn *TQDDBGrid::AddColumn(const QString &fieldName, const QString &title, int width) {
    // The first column added by the program discards all automatic columns, and the list is not
    // filled automatically again.
    if (m_autoColumns) {
        // The first column of the owner's replaces the default ones.
        qDeleteAll(m_columns);
        m_columns.clear();
        m_autoColumns = false;
    }
    auto *c = new TQDColumn(this, fieldName);
    c->Title = title;
    c->m_width = width;
    m_columns << c;
    m_autoColumns = false;
    ApplyColumns();
    return c;
}

void TQDDBGrid::MoveColumn(int from, int to) {
    if (from < 0 || from >= m_columns.size()) return;
    // An out-of-range from is ignored and to is clamped. For example, with 3 columns,
    // MoveColumn(0, 9) moves the first column to index 2.
    to = std::clamp(to, 0, static_cast<int>(m_columns.size()) - 1);
    m_columns.move(from, to);
    ApplyColumns();
}

void TQDDBGrid::ClearColumns() {
    qDeleteAll(m_columns);
    m_columns.clear();
    ApplyColumns();
}

TQDColumn *TQDDBGrid::ColumnOfField(int field) const {
    // A linear search that returns the first column bound to the field, so when two columns name
    // one field the later one is never found here.
    if (field < 0 || !m_source) return nullptr;
    for (TQDColumn *c : m_columns)
        if (c->Field() == field) return c;
    return nullptr;
}

TQDColumn *TQDDBGrid::SelectedColumn() const { return ColumnOfField(currentIndex().column()); }

void TQDDBGrid::SetSelectedColumn(TQDColumn *column) {
    if (!column || !m_source || column->Field() < 0) return;
    // With no current row, the first row is used.
    const int row = qMax(0, m_source->currentRow());
    if (m_source->rowCount() > 0) setCurrentIndex(m_source->index(row, column->Field()));
}

// The header shows the columns' fields in the columns' order; fields without a
// column stay hidden.
void TQDDBGrid::ApplyColumns() {
    // m_applying is set while sections are moved and resized here, so HeaderMoved and
    // HeaderResized ignore the signals that this causes and do not treat them as the user's
    // changes.
    if (!m_source || m_applying) return;
    m_applying = true;
    QHeaderView *h = horizontalHeader();
    const int n = m_source->columnCount();
    QVector<bool> used(n, false);
    int pos = 0;
    for (TQDColumn *c : m_columns) {
        const int f = c->Field();
        // A field already placed by an earlier column, and a name the model lacks, are skipped;
        // pos counts only the fields actually placed.
        if (f < 0 || f >= n || used[f]) continue;
        used[f] = true;
        // For example, with columns bound to fields 2 and 0 over a header in order 0,1,2, field 2
        // moves from visual 2 to 0. Field 0 is then already at visual 1, and field 1 is hidden
        // further down.
        const int from = h->visualIndex(f);
        if (from != pos) h->moveSection(from, pos);
        ++pos;
        h->setSectionHidden(f, !c->m_visible || c->m_width <= 0);
        // A width from the program or a saved layout shows the title whole;
        // one the user dragged stays as it is.
        if (c->m_visible && c->m_width > 0 && !c->m_userSized) c->m_width = qMax(c->m_width, TitleWidth(c));
        if (c->m_visible && c->m_width > 0) h->resizeSection(f, c->m_width);
    }
    // Fields that no column names stay in the model but never show.
    for (int f = 0; f < n; ++f)
        if (!used[f]) h->setSectionHidden(f, true);
    m_applying = false;
    viewport()->update();
}

void TQDDBGrid::HeaderMoved() {
    if (m_applying || !m_source) return;
    // Rebuilds the column list in the header's new visual order. Columns whose field the model
    // lacks follow at the end in their former order.
    QList<TQDColumn *> ordered;
    QHeaderView *h = horizontalHeader();
    for (int v = 0; v < h->count(); ++v)
        if (TQDColumn *c = ColumnOfField(h->logicalIndex(v))) ordered << c;
    for (TQDColumn *c : m_columns)
        if (!ordered.contains(c)) ordered << c;
    m_columns = ordered;
}

void TQDDBGrid::HeaderResized(int logical, int, int newSize) {
    // A size of 0 or less is ignored, so collapsing a section does not store a zero width. Any
    // size the user drags is marked, so ApplyColumns stops widening it to fit the title.
    if (m_applying || newSize <= 0) return;
    if (TQDColumn *c = ColumnOfField(logical)) {
        c->m_width = newSize;
        c->m_userSized = true;
    }
}

void TQDDBGrid::SetImages(TqdCustomImageList *images) {
    m_images = images;
    viewport()->update();
}

// The width the current style needs for a header section holding this column's title, measured
// with the header's own font.
int TQDDBGrid::TitleWidth(const TQDColumn *column) const {
    QHeaderView *h = horizontalHeader();
    QStyleOptionHeader opt;
    opt.initFrom(h);
    opt.text = column->DisplayTitle();
    opt.fontMetrics = h->fontMetrics();
    return h->style()->sizeFromContents(QStyle::CT_HeaderSection, &opt, QSize(), h).width();
}

int TQDDBGrid::TitleHeight() const { return horizontalHeader()->isVisible() ? horizontalHeader()->height() : 0; }

// The data set's cursor and the grid's current row are one.
void TQDDBGrid::FollowCursor(int row) {
    // setCurrentIndex below calls currentChanged, which would write the row back to the data set;
    // m_following stops that loop.
    if (!m_source || m_following) return;
    m_following = true;
    // A row past the end changes nothing, and a negative row clears the current cell.
    if (row < 0 || row >= m_source->rowCount()) {
        if (row < 0) selectionModel()->clearCurrentIndex();
    } else {
        int col = currentIndex().column();
        // The current column is kept unless there is none or it is hidden. Otherwise the first
        // visible column with a field and a width is used, and field 0 when there is none.
        if (col < 0 || horizontalHeader()->isSectionHidden(col)) {
            TQDColumn *first = nullptr;
            for (TQDColumn *c : m_columns)
                if (c->Field() >= 0 && c->m_visible && c->m_width > 0) { first = c; break; }
            col = first ? first->Field() : 0;
        }
        if (currentIndex().row() != row || currentIndex().column() != col)
            selectionModel()->setCurrentIndex(m_source->index(row, col), QItemSelectionModel::ClearAndSelect);
    }
    m_following = false;
    viewport()->update();
}

void TQDDBGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous) {
    QTableView::currentChanged(current, previous);
    // Only changes of row reach the data set, and none while the data set is busy or the change
    // comes from FollowCursor.
    if (!m_source || m_following || !current.isValid() || m_source->busy()) return;
    if (current.row() != previous.row()) {
        m_following = true;
        try {
            m_source->setCurrentRow(current.row());
        } catch (...) {
            // m_following is reset before the rethrow, so a failed setCurrentRow does not leave
            // the grid ignoring later cursor moves.
            m_following = false;
            throw;
        }
        m_following = false;
    }
    viewport()->update();
}

bool TQDDBGrid::RowLocked(int row) const {
    if (!m_source || m_source->isEmpty()) return false;
    // A row counts as locked only when the set has a field named isLocked and that field holds a
    // Boolean true.
    const int f = m_source->fieldIndex(QStringLiteral("isLocked"));
    if (f < 0) return false;
    const Variant v = m_source->value(row, f);
    // Anything but a Boolean reads as not locked: painting must not raise.
    return v.type() == Variant::Type::Boolean && v.toBool();
}

bool TQDDBGrid::RowSelected(int row) const {
    // In single-selection mode only the current row counts as selected; in other modes the
    // selection model is also asked.
    return currentIndex().row() == row || (selectionMode() != SingleSelection && selectionModel()->isRowSelected(row, {}));
}

void TQDDBGrid::CellColors(int row, TQDColumn *column, QColor &bg, QColor &fg) const {
    const QPalette &pal = palette();
    // Locked beats selected, and selected beats plain. A selected row uses the highlight colours
    // only while the grid has focus.
    if (RowLocked(row)) {
        bg = kInactiveCaption;
        fg = kInactiveCaptionText;
    } else if (RowSelected(row)) {
        if (hasFocus()) {
            bg = pal.color(QPalette::Active, QPalette::Highlight);
            fg = pal.color(QPalette::Active, QPalette::HighlightedText);
        } else {
            bg = pal.color(QPalette::Button);
            fg = pal.color(QPalette::WindowText);
        }
    } else {
        bg = pal.color(QPalette::Base);
        fg = pal.color(QPalette::Text);
    }
    // FocusColor, when valid, replaces only the text colour of the focused current cell.
    if (FocusColor.isValid() && column && hasFocus() && currentIndex().row() == row && currentIndex().column() == column->Field())
        fg = FocusColor;
}

void TQDDBGrid::DrawCellImages(QPainter &p, const QRect &rect, const TQDImageParams &ip) {
    if (!ip.Images) return;
    const int w = ip.Images->Width(), h = ip.Images->Height();
    // With no image string, the single ImageIndex is drawn.
    const QVector<int> images = ip.ImageString.isEmpty() ? QVector<int>{ip.ImageIndex} : ip.ImageString;
    const int n = images.size();
    // Images are 2 pixels apart. For example, 3 images 16 wide need 3*16 + 2*2 = 52 pixels.
    const int total = ip.ImageString.isEmpty() ? w : n * w + (n - 1) * 2;
    const int top = rect.top() + (rect.height() - h + 1) / 2;
    // Alignment 0 draws from the left edge plus 1, 1 centres, and any other value ends 1 pixel
    // inside the right edge. In a rect at 0 wide 100 with total 52, the centred images start at 24
    // and right-aligned ones at 47.
    int left = ip.Alignment == 0 ? rect.left() + 1
               : ip.Alignment == 1 ? rect.left() + (rect.width() - total + 1) / 2
                                   : rect.right() + 1 - total - 1;
    p.save();
    // Clipping is added only when the images overflow the cell.
    if (rect.width() < total) p.setClipRect(rect, Qt::IntersectClip);
    if (ip.Clear) p.fillRect(rect, ip.Color.isValid() ? ip.Color : QColor(Qt::white));
    // BkColor fills only the first image's square.
    if (ip.BkColor.isValid()) p.fillRect(QRect(left, top, w, h), ip.BkColor);
    for (int i : images) {
        ip.Images->Draw(p, left, top, i, true);
        left += w + 2;
    }
    p.restore();
}

void TQDDBGrid::DrawDataCell(QPainter &p, const QRect &rect, int row, int field) const {
    TQDColumn *col = ColumnOfField(field);
    QColor bg, fg;
    CellColors(row, col, bg, fg);
    const bool focusedCell = hasFocus() && currentIndex().row() == row && currentIndex().column() == field;
    const Variant value = m_source ? m_source->value(row, field) : Variant::null();
    p.save();
    p.fillRect(rect, bg);
    bool drawn = false;
    // The OnGetImage handler may change the cell's colours, and the cell is refilled with whatever
    // colour it returns. The row number is passed 1-based.
    if (OnGetImage) {
        TQDImageParams ip;
        ip.Images = m_images;
        ip.Clear = true;
        ip.Selected = RowSelected(row) && !RowLocked(row);
        ip.Focused = hasFocus();
        ip.Color = bg;
        ip.FontColor = fg;
        ip.Row = row + 1;
        OnGetImage(const_cast<TQDDBGrid *>(this), col, gpData, value, ip);
        bg = ip.Color;
        fg = ip.FontColor;
        p.fillRect(rect, bg);
        // An ImageIndex of -2 with an empty image string draws no image, so the cell falls through
        // to its check mark or text.
        if (ip.Images && (ip.ImageIndex != -2 || !ip.ImageString.isEmpty())) {
            DrawCellImages(p, rect, ip);
            drawn = true;
        }
    }
    // Boolean fields never show text: a true value draws a check mark, and false or null leaves
    // the cell blank.
    if (!drawn && m_source && m_source->fieldKind(field) == IqdTableDataSet::FieldKind::Boolean) {
        if (value.type() == Variant::Type::Boolean && value.toBool()) {
            const int cx = rect.left() + rect.width() / 2, cy = rect.top() + rect.height() / 2;
            // Six points around the cell's centre, filled in the text colour.
            const QPoint pts[] = {{cx - 3, cy}, {cx - 1, cy + 2}, {cx + 4, cy - 3}, {cx + 4, cy - 1}, {cx - 1, cy + 4}, {cx - 3, cy + 2}};
            p.setPen(fg);
            p.setBrush(fg);
            p.drawPolygon(pts, 6);
        }
        drawn = true;
    }
    if (!drawn) {
        const QString text = m_source ? m_source->displayText(row, field) : QString();
        const QFontMetrics fm(font());
        // For right alignment the text ends 2 pixels inside the cell. For example, a cell 80 wide
        // and text 30 wide give offset 46, so the text starts at left+48 and ends at left+78.
        const int offset = alignmentOf(col, m_source) == 1 ? rect.width() - fm.horizontalAdvance(text) - 4 : 0;
        const int x = rect.left() + offset + 2, baseline = rect.top() + 2 + fm.ascent();
        p.setClipRect(rect);
        p.setFont(font());
        // The highlighted head is the search text's length, capped at the cell text's length, and
        // only on the focused cell. For example, search "ab" over "abcdef" shows "ab" in reverse
        // colours and "cdef" as usual.
        const int n = focusedCell ? qMin(m_searchText.size(), text.size()) : 0;
        if (n > 0) {
            const QString head = text.left(n);
            const int hw = fm.horizontalAdvance(head);
            // The reversed box runs from the cell's left edge through the alignment offset to the
            // end of the head.
            p.fillRect(QRect(rect.left(), rect.top(), hw + offset + 2, rect.height()), fg);
            p.setPen(bg);
            p.drawText(x, baseline, head);
            p.setPen(fg);
            p.drawText(x + hw, baseline, text.mid(n));
        } else {
            p.setPen(fg);
            p.drawText(x, baseline, text);
        }
    }
    if (focusedCell) {
        QStyleOptionFocusRect fo;
        fo.rect = rect.adjusted(0, 0, -1, -1);
        fo.backgroundColor = bg;
        fo.palette = palette();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &fo, &p, this);
    }
    // Cells of a lookup column in the current row get a square drop-down button as wide as the row
    // is high, at the cell's right edge.
    if (col && col->ListSource && currentIndex().row() == row) {
        QStyleOptionButton bo;
        bo.rect = QRect(rect.right() - rect.height() + 1, rect.top(), rect.height(), rect.height());
        bo.palette = palette();
        bo.state = QStyle::State_Enabled | QStyle::State_Raised;
        style()->drawControl(QStyle::CE_PushButtonBevel, &bo, &p, this);
        bo.rect.adjust(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &bo, &p, this);
    }
    p.restore();
    // Called after restore, so the handler gets the painter without the cell's clip and draws over
    // everything above.
    if (OnDrawColumnCell) OnDrawColumnCell(const_cast<TQDDBGrid *>(this), p, rect, col, row);
}

void TQDDBGrid::DrawTitleCell(QPainter &p, const QRect &rect, int field) const {
    if (!OnGetImage) return;
    TQDImageParams ip;
    ip.Images = m_images;
    ip.Clear = false;
    // Title images use gpTitle and a null value. Clear is false, so the styled header stays
    // underneath them.
    OnGetImage(const_cast<TQDDBGrid *>(this), ColumnOfField(field), gpTitle, Variant::null(), ip);
    if (ip.Images && (ip.ImageIndex != -2 || !ip.ImageString.isEmpty())) DrawCellImages(p, rect, ip);
}

// ---- editing in place ------------------------------------------------------

void TQDDBGrid::SetEditInPlace(bool on) {
    m_editInPlace = on;
    // With editing on, a double click, the platform's edit key, or any typed key opens the editor,
    // subject to edit().
    setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed
                       : QAbstractItemView::NoEditTriggers);
}

bool TQDDBGrid::CellEditable(const QModelIndex &index) const {
    if (!m_editInPlace || !m_source || !index.isValid() || !(m_source->flags(index) & Qt::ItemIsEditable)) return false;
    TQDColumn *c = ColumnOfField(index.column());
    // Lookup columns are never edited in place, because they use the drop-down instead. Hidden and
    // read-only columns are also excluded.
    return c && !c->ReadOnly && !c->ListSource && c->Visible();
}

bool TQDDBGrid::edit(const QModelIndex &index, EditTrigger trigger, QEvent *event) {
    // Only cells that may change open an editor; the column's own read-only
    // mark counts as well as the data set's.
    if (!CellEditable(index) || !CanEditShow()) return false;
    return QTableView::edit(index, trigger, event);
}

void TQDDBGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) {
    // Enter moves on to the row below, as Tab moves on to the next cell.
    const bool down = hint == QAbstractItemDelegate::SubmitModelCache;
    const QModelIndex at = currentIndex();
    // NoHint stops Qt from doing its own navigation. The grid then moves down itself, and only
    // when a row below exists.
    QTableView::closeEditor(editor, down ? QAbstractItemDelegate::NoHint : hint);
    if (down && m_source && at.isValid() && at.row() + 1 < m_source->rowCount()) setCurrentIndex(m_source->index(at.row() + 1, at.column()));
}

// ---- incremental search ----------------------------------------------------

bool TQDDBGrid::SearchAllowed() const {
    if (!m_source || !m_source->isActive()) return false;
    // Searching works only on text fields of an active data set.
    return m_source->fieldKind(currentIndex().column()) == IqdTableDataSet::FieldKind::Text;
}

void TQDDBGrid::EndSearch() {
    if (m_searchText.isEmpty()) return;
    m_searchText.clear();
    viewport()->update();
}

void TQDDBGrid::Search(const QString &text) {
    const int field = currentIndex().column();
    if (text.isEmpty()) {
        m_searchText.clear();
        // An empty search text goes back to the first record.
        m_source->setCurrentRow(0);
    } else {
        // Searches forward (direction 1) from row 0 for the first value that starts with text.
        const int r = m_source->findPrefix(field, text, 0, 1);
        if (r >= 0) {
            m_searchText = text;
            m_source->setCurrentRow(r);
        }
        // Else the search text stays the longest prefix that matched.
    }
    viewport()->update();
}

void TQDDBGrid::keyPressEvent(QKeyEvent *e) {
    const int key = e->key();
    if (m_popup) {
        // An open lookup gets each key first and consumes any key it reports as handled.
        if (m_popup->HandleKey(key)) return;
    }
    if (CellEditable(currentIndex()) && state() != EditingState) {
        // F2 and a typed character open the cell's editor instead of searching.
        const QString t = e->text();
        // A printable character (code 32 or more) without Ctrl or Alt counts as typing, the same
        // test used for search further down.
        if (key == Qt::Key_F2 || (!t.isEmpty() && t.at(0).unicode() >= 32 && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))) {
            EndSearch();
            QTableView::keyPressEvent(e);
            return;
        }
    }
    TQDColumn *col = SelectedColumn();
    // Alt+Down or F4 opens the lookup on a lookup column.
    if (col && col->ListSource && ((key == Qt::Key_Down && (e->modifiers() & Qt::AltModifier)) || key == Qt::Key_F4)) {
        OpenLookup();
        return;
    }
    // Ctrl+Down and Ctrl+Up jump to the next or previous match of the current search text,
    // starting just past the current row.
    if ((key == Qt::Key_Up || key == Qt::Key_Down) && (e->modifiers() & Qt::ControlModifier) && !m_searchText.isEmpty()) {
        if (m_source && !m_source->isEmpty() && SearchAllowed()) {
            const int cur = m_source->currentRow();
            const int r = key == Qt::Key_Down ? m_source->findPrefix(currentIndex().column(), m_searchText, cur + 1, 1)
                                               : m_source->findPrefix(currentIndex().column(), m_searchText, cur - 1, -1);
            if (r >= 0) m_source->setCurrentRow(r);
            viewport()->update();
        } else {
            EndSearch();
        }
        return;
    }
    switch (key) {
    case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Escape: case Qt::Key_Home: case Qt::Key_End:
    case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
        EndSearch();
        if (key == Qt::Key_Home || key == Qt::Key_End) {
            // Ctrl+Home and Ctrl+End move the data set's cursor straight to its first or last
            // record, and the grid follows through FollowCursor.
            if (m_source && (e->modifiers() & Qt::ControlModifier)) {
                if (key == Qt::Key_Home) m_source->setCurrentRow(0);
                else m_source->goLast();
                return;
            }
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && m_editInPlace) {
            // Enter moves on and never reaches the dialog's default button:
            // from the cell's editor it keeps the cell and goes down (the
            // editor closes itself), on a cell it goes down at once.
            e->accept();
            if (state() != EditingState && m_source && currentIndex().isValid() && currentIndex().row() + 1 < m_source->rowCount())
                setCurrentIndex(m_source->index(currentIndex().row() + 1, currentIndex().column()));
            return;
        }
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            // Return and Escape skip QTableView's handling; QWidget's default leaves the event to
            // the parent, such as a dialog's default or cancel button.
            QWidget::keyPressEvent(e);
            return;
        }
        QTableView::keyPressEvent(e);
        return;
    case Qt::Key_Backspace:
        if (SearchAllowed()) {
            // Backspace drops the last character. For example "abc" becomes "ab" and searches
            // again, and a single character becomes empty, which goes back to the first record.
            Search(m_searchText.left(qMax(0, m_searchText.size() - 1)));
            return;
        }
        break;
    default: break;
    }
    const QString t = e->text();
    if (!t.isEmpty() && t.at(0).unicode() >= 32 && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        // On a non-text column a typed character is swallowed instead of being passed to the view.
        if (SearchAllowed()) Search(m_searchText + t);
        return;
    }
    // Control characters such as Tab end the search before the view handles them.
    if (!t.isEmpty() && t.at(0).unicode() < 32) EndSearch();
    QTableView::keyPressEvent(e);
}

// ---- mouse and focus -------------------------------------------------------

void TQDDBGrid::mousePressEvent(QMouseEvent *e) {
    if (OnMouseDown2 && (e->button() == Qt::LeftButton || e->button() == Qt::RightButton))
        OnMouseDown2(this, e->button(), e->modifiers(), e->position().toPoint().x(), e->position().toPoint().y());
    m_mousePressed = true;
    m_clickPending = true;
    // Any press closes the lookup and ends the search.
    CloseLookup();
    EndSearch();
    QTableView::mousePressEvent(e);
}

void TQDDBGrid::mouseReleaseEvent(QMouseEvent *e) {
    m_mouseUpPos = e->position().toPoint();
    const bool click = m_clickPending && e->button() == Qt::LeftButton;
    // The release reaches the view only if the press was seen here too.
    if (m_mousePressed) QTableView::mouseReleaseEvent(e);
    m_mousePressed = m_clickPending = false;
    if (!click) return;
    const QModelIndex at = indexAt(m_mouseUpPos);
    // A left click whose release lands on the current cell of a lookup column opens the drop-down.
    if (at.isValid() && at == currentIndex()) {
        TQDColumn *c = ColumnOfField(at.column());
        if (c && c->ListSource) OpenLookup();
    }
}

void TQDDBGrid::wheelEvent(QWheelEvent *e) {
    // The wheel moves the data set's cursor by one record per event, whatever the size of the
    // delta, instead of scrolling the view.
    e->accept();
    if (!m_source || m_source->isEmpty()) return;
    const int cur = m_source->currentRow();
    if (e->angleDelta().y() < 0) {
        // ensureRow is asked before moving down, so the move happens only when the data set has a
        // following row.
        if (m_source->ensureRow(cur + 1)) m_source->setCurrentRow(cur + 1);
    } else if (e->angleDelta().y() > 0 && cur > 0) {
        m_source->setCurrentRow(cur - 1);
    }
}

void TQDDBGrid::focusInEvent(QFocusEvent *e) {
    QTableView::focusInEvent(e);
    // Repaints so the selection and focus colours match the new focus state.
    viewport()->update();
}

void TQDDBGrid::focusOutEvent(QFocusEvent *e) {
    QTableView::focusOutEvent(e);
    CloseLookup();
    EndSearch();
    viewport()->update();
}

// ---- lookup drop-down ------------------------------------------------------

bool TQDDBGrid::CheckPopup(TQDColumn *column) {
    bool popup = true;
    // The popup is allowed unless OnCheckPopup sets the flag to false.
    if (OnCheckPopup) OnCheckPopup(this, column, popup);
    return popup;
}

bool TQDDBGrid::CanEditShow() {
    TQDColumn *c = SelectedColumn();
    bool can = c && !c->ReadOnly && m_source && m_source->isActive();
    // OnCanEditShow can overrule the grid's own answer either way.
    if (OnCanEditShow) OnCanEditShow(this, can);
    return can;
}

void TQDDBGrid::OpenLookup() {
    TQDColumn *col = SelectedColumn();
    if (!col || !col->ListSource || !m_source || m_source->isEmpty() || !CheckPopup(col)) return;
    EndSearch();
    CloseLookup();
    // Each opening creates a new list. Any previous one was already closed above without an event.
    m_popup = new TQDDBPopupLookupListBox(this);
    m_popupColumn = col;
    m_popup->Column = col;
    const int df = m_source->fieldIndex(col->DataField);
    // The list starts on the current value of the column's DataField, or on null when the set has
    // no such field.
    m_popup->Setup(col->ListSource, col->ListField, col->KeyField, col->NullString, df >= 0 ? m_source->currentValue(df) : Variant::null());
    m_popup->OnClose = [this](TQDDBPopupLookupListBox *, bool accept) {
        if (m_popup) LookupClosed(m_popup->KeyValue(), accept);
    };
    // The popup is placed over the current cell, in global screen coordinates.
    const QRect cell = visualRect(currentIndex());
    m_popup->Popup(QRect(viewport()->mapToGlobal(cell.topLeft()), cell.size()));
}

void TQDDBGrid::LookupClosed(const Variant &key, bool accept) {
    // Grid state is cleared before OnLookupClose runs, so the handler may open a new lookup.
    // deleteLater is used because this runs from the popup's own close handler.
    TQDColumn *col = m_popupColumn;
    const Variant k = key;
    TQDDBPopupLookupListBox *p = m_popup;
    m_popup = nullptr;
    m_popupColumn = nullptr;
    if (p) p->deleteLater();
    if (OnLookupClose) OnLookupClose(this, col, k, accept);
}

// Closing by the grid itself fires no event.
void TQDDBGrid::CloseLookup() {
    if (!m_popup) return;
    TQDDBPopupLookupListBox *p = m_popup;
    m_popup = nullptr;
    m_popupColumn = nullptr;
    // Clearing OnClose keeps hide from reporting back through LookupClosed.
    p->OnClose = nullptr;
    p->hide();
    p->deleteLater();
}

// ---- column layout ---------------------------------------------------------

TQDColumn *FindGridColumn(TQDDBGrid *grid, const QString &fieldName) {
    // Field names match case-insensitively, and the first matching column is returned.
    for (int i = 0; i < grid->ColumnCount(); ++i)
        if (grid->Column(i)->FieldName.compare(fieldName, Qt::CaseInsensitive) == 0) return grid->Column(i);
    return nullptr;
}

void SaveGridColumns(TQDDBGrid *grid, TqdNode *node) {
    TqdNode *cols = node->ForceChild(QStringLiteral("columns"));
    cols->Clear();
    int sum = 0;
    for (int i = 0; i < grid->ColumnCount(); ++i)
        if (grid->Column(i)->Visible()) sum += grid->Column(i)->Width();
    // When no visible column has any width, the columns node is left empty.
    if (sum <= 0) return;
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        TQDColumn *c = grid->Column(i);
        TqdNode *n = cols->AddChild(QStringLiteral("column"));
        n->AddChild(QStringLiteral("name"))->Content().SetString(c->FieldName);
        // A hidden column is saved with width -1, which LoadGridColumns reads as hidden.
        n->AddChild(QStringLiteral("width"))->Content().SetInteger(c->Visible() ? c->Width() : -1);
    }
}

void LoadGridColumns(TQDDBGrid *grid, TqdNode *node) {
    TqdNode *cols = node->ChildByName(QStringLiteral("columns"));
    // With no saved layout, the grid keeps its current columns unchanged.
    if (!cols->Exists()) return;
    for (int i = 0; i < cols->ChildCount(); ++i) {
        TqdNode *n = cols->Child(i);
        TQDColumn *c = FindGridColumn(grid, n->ChildByName(QStringLiteral("name"))->Content().AsString());
        // Saved names that match no column are skipped, but their entries still count in i.
        if (!c) continue;
        // Each matched column is moved to its saved position in turn. For example, saved B,A over
        // a grid A,B moves B to 0, giving B,A, and A is then already at 1.
        if (i < grid->ColumnCount()) grid->MoveColumn(grid->ColumnIndex(c), i);
        const int w = n->ChildByName(QStringLiteral("width"))->Content().AsInteger(-1);
        // A negative width, as SaveGridColumns writes for hidden columns, hides the column.
        if (w < 0) {
            c->SetVisible(false);
        } else {
            // Loaded widths are not marked as user-sized, so ApplyColumns still widens them to fit
            // the title.
            c->SetWidth(w);
            c->SetVisible(true);
        }
    }
}
