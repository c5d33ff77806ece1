#pragma once
#include <QColor>
#include <QWidget>
#include <functional>

class QToolButton;

// Week number counted from 1 January: days 1-7 of the year are week 1,
// whatever weekday the year begins on.
int WeekNumber(double date);

enum TqdGridDrawStateFlag { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
Q_DECLARE_FLAGS(TqdGridDrawState, TqdGridDrawStateFlag)

struct TqdCellParams {
    TqdGridDrawState State;
    QString Text;
    QColor FontColor;
    bool FontBold = false;
    QColor Color;
    bool Mark = false;
    double Date = 0;
    bool IsDay = false;
};

class TqdCustomWeekGrid;
using TqdGetCellParams = std::function<void(TqdCustomWeekGrid *aSender, int ACol, int ARow, TqdCellParams &vParams)>;

// A calendar of weeks: rows are weeks (Monday first), column 0 names the month
// where one begins, column 8 holds the week number and two buttons that
// scroll by a week. Its owner colours and marks the days through
// OnGetCellParams.
class TqdCustomWeekGrid : public QWidget {
    Q_OBJECT
public:
    explicit TqdCustomWeekGrid(QWidget *parent = nullptr);

    static constexpr int ColCount = 9;
    double StartDate() const { return m_startDate; }
    void SetStartDate(double date);
    double Today() const { return m_today; }
    void SetToday(double date);
    void NextWeek();
    void PrevWeek();
    void PrevWeekClick();
    void NextWeekClick();

    int RowCount() const { return m_rowCount; }
    int Col() const { return m_col; }
    int Row() const { return m_row; }
    // Makes (col, row) the current cell when it is a day cell; false otherwise.
    bool SelectCell(int col, int row);
    double CellDate(int col, int row) const { return m_startDate + (col - 1) + (row - 1) * 7; }
    double SelectedDate() const { return CellDate(m_col, m_row); }
    QRect CellRect(int col, int row) const;
    bool CellAt(const QPoint &pos, int &col, int &row) const;
    // The row of the week holding Today (may lie outside the visible rows).
    int TodayRow() const;
    // The cell as it would be drawn now.
    TqdCellParams CellParams(int col, int row) const;

    int DefaultRowHeight() const { return m_rowHeight; }
    int DefaultColWidth() const { return m_colWidth; }
    // Column 0 holds the month labels: as wide as the widest in the font.
    int LabelColWidth() const { return m_labelWidth; }
    int GridLineWidth() const { return m_lineWidth; }
    QColor Color() const { return m_color; }
    void SetColor(const QColor &c);
    QToolButton *UpButton() const { return m_up; }
    QToolButton *DownButton() const { return m_down; }

    TqdGetCellParams OnGetCellParams;

    QSize sizeHint() const override;

signals:
    void OnSelectCell(int ACol, int ARow);
    void OnClick();
    void OnDblClick();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void changeEvent(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    struct Style {
        QColor background, font;
        bool bold;
    };
    void CreateHandle();
    void AdjustRows();
    int ColLeft(int col) const;
    void Reselect();
    void DrawCell(QPainter &p, int col, int row);

    double m_startDate = 0;
    double m_today = 0;
    int m_rowCount = 2;
    int m_col = 1;
    int m_row = 1;
    int m_rowHeight = 16;
    int m_colWidth = 24;
    int m_labelWidth = 24;
    int m_lineWidth = 1;
    QColor m_color;
    QToolButton *m_up = nullptr;
    QToolButton *m_down = nullptr;
    Style m_oddWeekday, m_evenWeekday, m_oddWeekend, m_evenWeekend, m_todayWeek, m_weekNumber, m_header;
};

class TqdWeekGrid : public TqdCustomWeekGrid {
    Q_OBJECT
public:
    using TqdCustomWeekGrid::TqdCustomWeekGrid;
};
