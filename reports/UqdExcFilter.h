#pragma once
#include "PreparedReport.h"

#include <QFont>
#include <QSet>
#include <QString>
#include <QVector>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

// A set of distinct integers kept in insertion order until sorted.
class TqdIntList {
public:
    void Add(int value);                 // only when not present
    int Items(int index) const { return m_items.at(index); }
    void Clear() { m_items.clear(); m_present.clear(); }
    int Count() const { return static_cast<int>(m_items.size()); }
    int IndexOf(int value) const;
    void Sort();

private:
    QVector<int> m_items;
    QSet<int> m_present;     // membership without a scan
    bool m_sorted = false;
};

// One collected text box.
struct TqdView {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    QString Text;
    ReportFontSpec Font;
    int FrameTyp = 0;        // 1 right, 2 bottom, 4 left, 8 top
    int Alignment = 0;       // bits 0-1 horizontal, bit 2 turned
};

// Exports a prepared report to a workbook: every text box on a grid of cells
// made from the boxes' own edges, so that the sheet looks like the page. The
// workbook is a modern one, so the file gets the ending that says so.
class TqdExcFilter : public ReportExportFilter {
public:
    TqdExcFilter();
    ~TqdExcFilter() override;

    QString Description() const override { return QStringLiteral("Книга Excel (*.xlsx)"); }
    QString DefaultExt() const override { return QStringLiteral(".xlsx"); }
    static QString FileMask() { return QStringLiteral("*.xlsx"); }

    // Called with the file name once the file is written.
    std::function<void(const QString &fileName)> OnAfterExport;

    void Export(const PreparedReport &report) override;

    // Whether a box's text goes in as a number, and which.
    static bool TextToNumber(const QString &text, double &value);

    // Column widths (1/256 character) and row heights (1/20 point) of an edge
    // step, so that the sheet is as wide and as tall as the page: a column of
    // w characters is w digits of 7 pixels and 5 pixels of padding wide (under
    // one character, 12 pixels a character), a pixel is 3/4 point.
    static int ColumnWidth(int delta) { return delta >= 12 ? (delta - 5) * 256 / 7 : std::max(0, delta) * 256 / 12; }
    static int RowHeight(int delta) { return delta * 15; }

    // A box's cell value: the text without code 1 and one final line end, a
    // blank for none; isNumber when it goes in as a number.
    static QString CellText(const QString &text, bool &isNumber, double &number);

protected:
    // Places every collected box on the edge grid, in order: a box over no
    // earlier merge takes its whole range (first..last row and column) with
    // its frame; one that overlaps a merge stays unmerged, its value in its
    // first free cell and the frame on its free edge cells (withValue false).
    using CellSink = std::function<void(const TqdView &view, int firstRow, int firstCol, int lastRow, int lastCol,
                                        int sides, bool withValue)>;
    void PlaceViews(const CellSink &put) const;
    // Writes the sorted grid into the file; the workbook here, other sheets
    // in filters that share the grid.
    virtual void WriteWorkbook(const QString &fileName);
    // The rows (0-based, ascending) that begin a report page after the first.
    QVector<int> PageBreakRows() const;
    // The printed size in per cent (at most 100) at which each report page
    // fits a page of paper inside the sheet's margins, the columns taken as
    // widthAllowance times as wide as the boxes.
    int PrintScale(const QVector<int> &pageRows, double widthAllowance = 1) const;

    void OnBeginDoc(const PreparedReport &report) override;
    void OnBeginPage(const PreparedPage &page, int index) override;
    void OnData(double x, double y, const PreparedBox &box) override;
    void OnEndPage() override;
    void OnEndDoc() override;

    std::vector<std::unique_ptr<TqdView>> FViews;
    TqdIntList FColumns;
    TqdIntList FRows;
    int FOffset = 0;
    int FMinTop = 32767;
    int FMaxBottom = 0;
    int FOrientation = 0;
    QSizeF FPageSize;              // of the first page, 1/96 inch
    QVector<int> FPageStarts;      // the row edge at which each later page begins
};
