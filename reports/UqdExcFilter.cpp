/*
 * Turns a prepared report into an xlsx workbook whose cells copy the page layout. The export
 * callbacks run in order: OnBeginDoc, then OnBeginPage, OnData and OnEndPage for each page, then
 * OnEndDoc. OnData keeps each memo box as a TqdView and adds its four edges to FColumns and FRows.
 * Later pages are pushed down by FOffset so that all pages stack on one sheet. OnEndDoc sorts both
 * edge lists, which turns an edge's position into a grid index, and WriteWorkbook then sizes
 * columns and rows, sets page breaks and print scale, and writes each box through PlaceViews.
 */
#include "UqdExcFilter.h"

#include <QFile>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <xlsxwriter.h>

// m_present rejects a duplicate without a scan. A newly appended value may be out of order, so
// m_sorted is cleared and IndexOf falls back to a linear search.
void TqdIntList::Add(int value) {
    if (!m_present.contains(value)) {
        m_present.insert(value);
        m_items.append(value);
        m_sorted = false;
    }
}

// A binary search is valid only after Sort. Otherwise the search is linear. The result is -1 when
// the value is absent. Example: {40, 10, 25} sorted is {10, 25, 40}, and IndexOf(25) gives 1, the
// grid index of that edge.
int TqdIntList::IndexOf(int value) const {
    if (m_sorted) {
        auto it = std::lower_bound(m_items.begin(), m_items.end(), value);
        return it != m_items.end() && *it == value ? static_cast<int>(it - m_items.begin()) : -1;
    }
    return static_cast<int>(m_items.indexOf(value));
}

// After this call an item's position is its cell index. An Add made later clears the flag again.
void TqdIntList::Sort() {
    std::sort(m_items.begin(), m_items.end());
    m_sorted = true;
}

TqdExcFilter::TqdExcFilter() = default;
TqdExcFilter::~TqdExcFilter() = default;

// The base class runs the callbacks, which end in WriteWorkbook. OnAfterExport is reached only
// when none of them threw.
void TqdExcFilter::Export(const PreparedReport &report) {
    ReportExportFilter::Export(report);
    if (OnAfterExport) OnAfterExport(FileName);
}

// All collected state is reset, so one filter object can export more than once. Orientation and
// paper size come from the first page only. An empty report uses a default-constructed page.
void TqdExcFilter::OnBeginDoc(const PreparedReport &report) {
    FViews.clear();
    FColumns.Clear();
    FRows.Clear();
    FOffset = 0;
    FMinTop = 32767;
    FMaxBottom = 0;
    const PreparedPage first = report.IsEmpty() ? PreparedPage() : report.PageFrame(0);
    FOrientation = first.orientation == 1 ? 1 : 0;
    FPageSize = first.size;
    FPageStarts.clear();
}

// The current offset is recorded as the edge where this page begins. This happens only for a later
// page and only once earlier pages have placed boxes.
void TqdExcFilter::OnBeginPage(const PreparedPage &, int index) {
    if (index > 0 && FOffset > 0) FPageStarts.append(FOffset);
    FMinTop = 32767;
    FMaxBottom = 0;
}

// Only memo boxes are kept, with coordinates rounded and shifted down by FOffset. Example: x 10.4,
// y 5, size 30×12, FOffset 1000 gives left 10, right 40, top 1005, bottom 1017. A box that rounds
// to zero width or height is dropped, because its cell range would be empty.
void TqdExcFilter::OnData(double x, double y, const PreparedBox &box) {
    if (box.kind != ReportView::Kind::Memo) return;
    const int left = qRound(x), top = qRound(y) + FOffset;
    const int right = qRound(x + box.rect.width()), bottom = qRound(y + box.rect.height()) + FOffset;
    if (right == left || bottom == top) return;
    // These are the vertical extent of this page's boxes, which OnEndPage uses to place the next
    // page.
    FMinTop = std::min(FMinTop, top);
    FMaxBottom = std::max(FMaxBottom, bottom);
    auto v = std::make_unique<TqdView>();
    v->Left = left;
    v->Top = top;
    v->Width = right - left;
    v->Height = bottom - top;
    v->Text = box.text;
    v->Font = box.font;
    v->FrameTyp = box.frame;
    v->Alignment = box.align;
    FViews.push_back(std::move(v));
    FColumns.Add(left);
    FColumns.Add(right);
    FRows.Add(top);
    FRows.Add(bottom);
}

// The next page starts at the lowest box bottom, not at the paper's height. A page without boxes
// leaves 32767 above 0, so the offset does not change.
void TqdExcFilter::OnEndPage() {
    if (FMinTop < FMaxBottom) FOffset = FMaxBottom;
    FMinTop = 32767;
    FMaxBottom = 0;
}

// The sort must come first: IndexOf's binary search and the widths taken from neighbouring edges
// both depend on ascending order.
void TqdExcFilter::OnEndDoc() {
    FColumns.Sort();
    FRows.Sort();
    WriteWorkbook(FileName);
}

// Texts of 12 or more characters stay text. Blanks are dropped, and '.', ',' and the locale's
// decimal point all become '.'. Example: "1 234,5" becomes "1234.5", which gives 1234.5. "1,234.5"
// becomes "1.234.5", fails the pattern and stays text.
bool TqdExcFilter::TextToNumber(const QString &text, double &value) {
    if (text.size() >= 12) return false;
    QString s;
    const QString decimal = QLocale().decimalPoint();
    for (QChar c : text) {
        // blanks go, and so does the no-break blank that groups thousands here
        if (c == u' ' || c == QChar(0x00A0)) continue;
        if (c == u'.' || c == u',' || decimal == c) s += u'.';
        else s += c;
    }
    // The pattern allows an optional sign, digits with an optional point or a point followed by
    // digits, and an optional exponent. An empty text or a lone "." fails.
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!number.match(s).hasMatch()) return false;
    bool ok = false;
    value = s.toDouble(&ok);
    return ok;
}

// Only one trailing CRLF or LF is removed. An empty result becomes a single blank, which the
// number test rejects, so the cell is written as a string.
QString TqdExcFilter::CellText(const QString &source, bool &isNumber, double &number) {
    QString text = source;
    text.remove(QChar(1));
    if (text.endsWith(QLatin1String("\r\n"))) text.chop(2);
    else if (text.endsWith(u'\n')) text.chop(1);
    if (text.isEmpty()) text = QStringLiteral(" ");
    number = 0;
    isNumber = TextToNumber(text, number);
    return text;
}

void TqdExcFilter::PlaceViews(const CellSink &put) const {
    // Cells taken by earlier merged ranges: a merge over them would damage the workbook.
    QSet<quint64> merged;
    // The row goes in the high 32 bits and the column in the low 32, so every cell has its own
    // key.
    auto cellKey = [](int r, int c) { return (quint64(quint32(r)) << 32) | quint32(c); };

    for (const auto &vp : FViews) {
        const TqdView &v = *vp;
        // Edges bound cells, so the last cell is the far edge's index minus one. Example: left
        // edge index 3 and right edge index 5 cover columns 3 and 4.
        const int c1 = FColumns.IndexOf(v.Left), c2 = FColumns.IndexOf(v.Left + v.Width) - 1;
        const int r1 = FRows.IndexOf(v.Top), r2 = FRows.IndexOf(v.Top + v.Height) - 1;
        if (c1 < 0 || r1 < 0 || c2 < c1 || r2 < r1) continue;

        bool overlaps = false;
        for (int r = r1; r <= r2 && !overlaps; ++r)
            for (int c = c1; c <= c2 && !overlaps; ++c) overlaps = merged.contains(cellKey(r, c));

        if (!overlaps) {
            // Only multi-cell ranges are recorded. A single-cell box can later be covered by a
            // merge without any check.
            if (r1 != r2 || c1 != c2)
                for (int r = r1; r <= r2; ++r)
                    for (int c = c1; c <= c2; ++c) merged.insert(cellKey(r, c));
            put(v, r1, c1, r2, c2, v.FrameTyp, true);
            continue;
        }
        // Unmerged: the value in the first free cell, the frame on the free edge cells.
        bool placed = false;
        // Example: rows 2..3 and columns 0..1, with (2,0) already merged. (2,1) gets the value and
        // Top|Right. (3,0) gets Bottom|Left and (3,1) gets Bottom|Right, each masked by the box's
        // frame.
        for (int r = r1; r <= r2; ++r) {
            for (int c = c1; c <= c2; ++c) {
                if (merged.contains(cellKey(r, c))) continue;
                int sides = 0;
                if (r == r1) sides |= ReportFrame::Top;
                if (r == r2) sides |= ReportFrame::Bottom;
                if (c == c1) sides |= ReportFrame::Left;
                if (c == c2) sides |= ReportFrame::Right;
                if (!placed) {
                    put(v, r, c, r, c, sides & v.FrameTyp, true);
                    placed = true;
                } else if (sides & v.FrameTyp) {
                    // A further cell is written, as a blank, only when it carries some of the
                    // frame.
                    put(v, r, c, r, c, sides & v.FrameTyp, false);
                }
            }
        }
    }
}

// Each recorded start edge is mapped to its row index. Row 0 and any row not above the previous
// one are dropped, so two pages that start at the same edge give one break.
QVector<int> TqdExcFilter::PageBreakRows() const {
    QVector<int> rows;
    for (int start : FPageStarts) {
        const int row = FRows.IndexOf(start);
        // A sheet takes at most 1023 page breaks.
        if (row > 0 && rows.size() < 1023 && (rows.isEmpty() || row > rows.last())) rows.append(row);
    }
    return rows;
}

// room is two 0.2-inch margins at 96 units an inch, which is 38.4. The height to fit is the
// tallest stretch between breaks, with the last stretch ending at the final edge. Example: paper
// width 794, grid width 800 × 7.5/7 ≈ 857.1, fit (794 − 38.4)/857.1 ≈ 0.88, which gives 88 when
// the width limits.
int TqdExcFilter::PrintScale(const QVector<int> &pageRows, double widthAllowance) const {
    // A report page is as tall as the paper and its margins of 0.2 inch take
    // a little of it: printed a little smaller, each one fits its page.
    if (FColumns.Count() < 2 || FRows.Count() < 2) return 100;
    const double room = 96 * 0.4;
    const double width = (FColumns.Items(FColumns.Count() - 1) - FColumns.Items(0)) * widthAllowance;
    double tallest = 0;
    int from = 0;
    for (int i = 0; i <= pageRows.size(); ++i) {
        const int to = i < pageRows.size() ? pageRows[i] : FRows.Count() - 1;
        tallest = std::max(tallest, double(FRows.Items(to) - FRows.Items(from)));
        from = to;
    }
    QSizeF page = FPageSize;
    // The paper is turned so that its long side matches the report's orientation before the fit is
    // measured.
    if ((FOrientation == 1) != (page.width() > page.height())) page.transpose();
    const double fit = std::min((page.width() - room) / width, (page.height() - room) / tallest);
    // A fit below 1 is floored to whole per cent and kept within 10..99. Otherwise the sheet
    // prints at full size.
    return fit < 1 ? std::clamp(int(std::floor(fit * 100)), 10, 99) : 100;
}

namespace {

// The guard closes the workbook when an exception leaves WriteWorkbook early. The normal path
// takes the pointer out first, so the book is closed only once.
struct Workbook {
    lxw_workbook *book = nullptr;
    ~Workbook() {
        if (book) workbook_close(book);
    }
};

QByteArray utf8(const QString &s) { return s.toUtf8(); }

} // namespace

void TqdExcFilter::WriteWorkbook(const QString &fileName) {
    // Written beside the target and moved over it only once complete.
    const QString partName = fileName + QStringLiteral(".part");
    const QByteArray part = QFile::encodeName(partName);
    Workbook wb;
    lxw_workbook_options options{};
    // libxlsxwriter's constant-memory mode wants cells written row by row. Here cells arrive in
    // box order, so the mode stays off.
    options.constant_memory = LXW_FALSE;
    wb.book = workbook_new_opt(part.constData(), &options);
    if (!wb.book) throw EFileError(QStringLiteral("Не удалось записать файл \"%1\"").arg(fileName));
    lxw_worksheet *sheet = workbook_add_worksheet(wb.book, nullptr);
    if (FOrientation == 1) worksheet_set_landscape(sheet);
    else worksheet_set_portrait(sheet);
    worksheet_set_margins(sheet, 0.2, 0.2, 0.2, 0.2);
    // The report's paper where the workbook has a number for it (else the
    // office's own); each report page starts a printed page.
    {
        // 25.4/96 turns 1/96 inch into millimetres, and the size is turned to portrait for
        // comparison. Example: 794×1123 gives about 210.1×297.1 and matches the first entry within
        // 2 mm. Without a match no paper is set.
        QSizeF mm = FPageSize * (25.4 / 96.0);
        if (mm.width() > mm.height()) mm.transpose();
        const struct { double w, h; uint8_t code; } papers[] = {{210, 297, 9}, {297, 420, 8}, {148, 210, 11}, {215.9, 279.4, 1}, {215.9, 355.6, 5}};
        for (const auto &paper : papers)
            if (std::abs(mm.width() - paper.w) < 2 && std::abs(mm.height() - paper.h) < 2) worksheet_set_paper(sheet, paper.code);
    }
    // Edges outnumber cells by one, so the cell counts are the edge counts minus one.
    if (FColumns.Count() - 1 > LXW_COL_MAX || FRows.Count() - 1 > static_cast<int>(LXW_ROW_MAX))
        throw EFileError(QStringLiteral("The report has more cells than a sheet holds"));

    // libxlsxwriter takes widths in characters and heights in points. Example: a 75-unit gap gives
    // (75 − 5)·256/7 = 2560, which is 10 characters. A 20-unit row gives 300, which is 15 points.
    for (int i = 0; i + 1 < FColumns.Count(); ++i)
        worksheet_set_column(sheet, static_cast<lxw_col_t>(i), static_cast<lxw_col_t>(i),
                             ColumnWidth(FColumns.Items(i + 1) - FColumns.Items(i)) / 256.0, nullptr);
    for (int i = 0; i + 1 < FRows.Count(); ++i)
        worksheet_set_row(sheet, static_cast<lxw_row_t>(i), RowHeight(FRows.Items(i + 1) - FRows.Items(i)) / 20.0, nullptr);

    const QVector<int> pageRows = PageBreakRows();
    // An office may draw the columns' digits up to 7.5 pixels wide, not 7.
    const int scale = PrintScale(pageRows, 7.5 / 7);
    if (scale < 100) worksheet_set_print_scale(sheet, uint16_t(scale));
    if (!pageRows.isEmpty()) {
        std::vector<lxw_row_t> breaks;
        for (int row : pageRows) breaks.push_back(lxw_row_t(row));
        // libxlsxwriter reads the break list up to a terminating zero.
        breaks.push_back(0);
        worksheet_set_h_pagebreaks(sheet, breaks.data());
    }

    // Formats are cached by font, alignment bits and bordered sides, so equal boxes share one
    // workbook format instead of adding one each.
    QHash<QString, lxw_format *> formats;
    auto formatFor = [&](const TqdView &v, int sides) {
        const QString key = QStringLiteral("%1|%2|%3%4%5|%6|%7")
                                .arg(v.Font.name).arg(v.Font.size).arg(v.Font.bold).arg(v.Font.italic).arg(v.Font.underline)
                                .arg(v.Alignment & 7).arg(sides);
        if (lxw_format *f = formats.value(key)) return f;
        lxw_format *f = workbook_add_format(wb.book);
        format_set_text_wrap(f);
        format_set_align(f, LXW_ALIGN_VERTICAL_TOP);
        switch (v.Alignment & ReportAlign::HorizontalMask) {
        case ReportAlign::Right: format_set_align(f, LXW_ALIGN_RIGHT); break;
        case ReportAlign::Center: format_set_align(f, LXW_ALIGN_CENTER); break;
        case ReportAlign::Justify: format_set_align(f, LXW_ALIGN_JUSTIFY); break;
        default: format_set_align(f, LXW_ALIGN_LEFT); break;
        }
        if (v.Alignment & ReportAlign::Rotated) format_set_rotation(f, 90);
        format_set_font_name(f, utf8(v.Font.name).constData());
        // The font is set one point below the report's size and never under 1.
        format_set_font_size(f, std::max(1.0, v.Font.size - 1));
        if (v.Font.bold) format_set_bold(f);
        if (v.Font.italic) format_set_italic(f);
        if (v.Font.underline) format_set_underline(f, LXW_UNDERLINE_SINGLE);
        if (sides & ReportFrame::Left) format_set_left(f, LXW_BORDER_THIN);
        if (sides & ReportFrame::Right) format_set_right(f, LXW_BORDER_THIN);
        if (sides & ReportFrame::Top) format_set_top(f, LXW_BORDER_THIN);
        if (sides & ReportFrame::Bottom) format_set_bottom(f, LXW_BORDER_THIN);
        formats.insert(key, f);
        return f;
    };

    PlaceViews([&](const TqdView &v, int r1, int c1, int r2, int c2, int sides, bool withValue) {
        lxw_format *f = formatFor(v, sides);
        // The range is merged with an empty string, and the value is then written into its
        // top-left cell with the same format.
        if (r1 != r2 || c1 != c2)
            worksheet_merge_range(sheet, static_cast<lxw_row_t>(r1), static_cast<lxw_col_t>(c1), static_cast<lxw_row_t>(r2),
                                  static_cast<lxw_col_t>(c2), "", f);
        // A frame-only cell gets a blank that carries the border format.
        if (!withValue) {
            worksheet_write_blank(sheet, static_cast<lxw_row_t>(r1), static_cast<lxw_col_t>(c1), f);
            return;
        }
        bool isNumber = false;
        double number = 0;
        const QByteArray bytes = utf8(CellText(v.Text, isNumber, number));
        if (isNumber) worksheet_write_number(sheet, static_cast<lxw_row_t>(r1), static_cast<lxw_col_t>(c1), number, f);
        else worksheet_write_string(sheet, static_cast<lxw_row_t>(r1), static_cast<lxw_col_t>(c1), bytes.constData(), f);
    });

    // The pointer is detached from the guard so that the close's error can be checked and the book
    // is not closed a second time.
    lxw_workbook *book = wb.book;
    wb.book = nullptr;
    const lxw_error error = workbook_close(book);
    if (error != LXW_NO_ERROR) {
        // The incomplete ".part" file is removed, so a failed export leaves nothing under the
        // temporary name.
        QFile::remove(partName);
        throw EFileError(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(fileName, QString::fromUtf8(lxw_strerror(error))));
    }
    // Only a fully closed workbook is moved to the target name.
    if (std::rename(part.constData(), QFile::encodeName(fileName).constData()) != 0) {
        QFile::remove(partName);
        throw EFileError(QStringLiteral("Не удалось записать файл \"%1\"").arg(fileName));
    }
}
