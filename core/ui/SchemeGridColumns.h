#pragma once

class TQDDBGrid;
class TqdNode;

// A data grid's columns from a table node of the run-time scheme.

// fImg, then one column per listable field (the layout field filter asked).
void FillSchemeGridColumns(TQDDBGrid *grid, TqdNode *table);
// The listable fields the grid lacks, appended with the given visibility.
void AddMissingGridColumns(TQDDBGrid *grid, TqdNode *table, bool visible);
// The table's layout/grid columns, when it has them; else the grid stays.
void ApplyLayoutGridColumns(TQDDBGrid *grid, TqdNode *table);
