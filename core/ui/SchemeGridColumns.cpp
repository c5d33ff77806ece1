/*
 * Builds a data grid's columns from a scheme table node in three ways: from the field list, by
 * appending the fields the grid lacks, or from the table's stored layout. The first two share
 * listedColumn, which maps a field to its column name or rules it out. Each function clears or
 * extends the columns and ends with ApplyColumns once its changes are made.
 */
#include "SchemeGridColumns.h"

#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UqdScheme.h"
#include "UqdXTypes.h"

#include <QSet>

namespace {
// The grid column of a scheme field, or empty when the field is not listed.
QString listedColumn(TqdNode *field) {
    const QString type = NodeText(field, QStringLiteral("type"));
    const QString caption = NodeText(field, QStringLiteral("caption"));
    // Fields of the StringL, Ref and MultiCase kinds never get a column.
    if (IsXKindName(type, xkStringL) || IsXKindName(type, xkRef) || IsXKindName(type, xkMultiCase)) return QString();
    // An empty caption, or one starting with '*', keeps the field out of the grid.
    if (caption.isEmpty() || caption.startsWith(u'*')) return QString();
    const QString name = u'f' + NodeText(field, QStringLiteral("name"));
    // RefStr and RefHier fields list their name column, so a RefStr field "Kind" becomes
    // "fKindName" and a plain field "Kind" becomes "fKind".
    return IsXKindName(type, xkRefStr) || IsXKindName(type, xkRefHier) ? name + QStringLiteral("Name") : name;
}
} // namespace

void FillSchemeGridColumns(TQDDBGrid *grid, TqdNode *table) {
    grid->ClearColumns();
    // The image column always comes first, 20 wide with an empty title.
    grid->AddColumn(QStringLiteral("fImg"), QString(), 20)->Title = QString();
    TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *field = fields->Child(i);
        // The layout filter applies only while the main data module exists; without it every
        // listable field is shown.
        if (dtmMain && !dtmMain->LayoutFieldFilter(field)) continue;
        const QString column = listedColumn(field);
        if (column.isEmpty()) continue;
        grid->AddColumn(column, NodeText(field, QStringLiteral("caption")), 72);
    }
    grid->ApplyColumns();
}

void AddMissingGridColumns(TQDDBGrid *grid, TqdNode *table, bool visible) {
    QSet<QString> present;
    // The set starts with the grid's columns and grows with each added one, so a column name met
    // twice is added once.
    for (int i = 0; i < grid->ColumnCount(); ++i) present.insert(grid->Column(i)->FieldName);
    TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *field = fields->Child(i);
        const QString column = listedColumn(field);
        if (column.isEmpty() || present.contains(column)) continue;
        present.insert(column);
        TQDColumn *c = grid->AddColumn(column, NodeText(field, QStringLiteral("caption")), 72);
        c->SetVisible(visible);
    }
    grid->ApplyColumns();
}

void ApplyLayoutGridColumns(TQDDBGrid *grid, TqdNode *table) {
    TqdNode *columns = table->ChildByName(QStringLiteral("layout"))->ChildByName(QStringLiteral("grid"));
    // Without a layout grid node the current columns are kept untouched.
    if (!columns->Exists()) return;
    grid->ClearColumns();
    for (int i = 0; i < columns->ChildCount(); ++i) {
        TqdNode *column = columns->Child(i);
        grid->AddColumn(NodeText(column, QStringLiteral("name")), NodeText(column, QStringLiteral("caption")), GridColumnWidth(column));
    }
    grid->ApplyColumns();
}
