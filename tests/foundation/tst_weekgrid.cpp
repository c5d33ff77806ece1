/*
 * Tests TqdWeekGrid, a calendar widget: row 0 holds day-name headers, column 0 month labels,
 * columns 1 to 7 the days Monday to Sunday, and column 8 week numbers. Each further row is one
 * week on from StartDate. The tests set the start date, today and the size, then check the
 * computed cells through CellParams and CellRect, selection through SelectCell, keys, clicks and
 * the scroll buttons, and the pixels of a grabbed image. The Russian default locale set in
 * initTestCase fixes the expected names, and two tests save screenshots through SaveWidgetShot.
 */
#include "UcmpQDWeekGrid.h"
#include "Variant.h"
#include "WidgetShots.h"

#include <QToolButton>
#include <QtTest>

namespace {
// Turns a calendar date into the grid's day value; whole days differ by 1, so adding 7 moves a
// week, and the tests add fractions for times of day.
double day(int y, int m, int d) { return DateValue::fromDate(QDate(y, m, d)); }

// Each row takes its default height plus one grid line, so this height fits exactly the given
// number of rows, header row included.
int heightForRows(const TqdWeekGrid &g, int rows) { return rows * (g.DefaultRowHeight() + g.GridLineWidth()); }
} // namespace

class TestWeekGrid : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia)); }

    void weekNumberCountsFromTheFirstOfJanuary_data() {
        QTest::addColumn<double>("date");
        QTest::addColumn<int>("week");
        // 1 January 2017 is a Sunday.
        QTest::newRow("1 jan") << day(2017, 1, 1) << 1;
        QTest::newRow("7 jan") << day(2017, 1, 7) << 1;
        // Weeks are seven-day blocks counted from 1 January whatever its weekday. 8 January is day
        // 8, so (8 − 1) / 7 + 1 = 2; 31 December of leap year 2016 is day 366, so 365 / 7 + 1 =
        // 53.
        QTest::newRow("8 jan") << day(2017, 1, 8) << 2;
        QTest::newRow("31 dec leap") << day(2016, 12, 31) << 53;
        // The time fraction does not change the week.
        QTest::newRow("with time") << day(2017, 1, 8) + 0.9 << 2;
    }
    void weekNumberCountsFromTheFirstOfJanuary() {
        QFETCH(double, date);
        QFETCH(int, week);
        QCOMPARE(WeekNumber(date), week);
    }

    void startDateIsTheMondayOfTheWeek_data() {
        QTest::addColumn<double>("date");
        QTest::addColumn<double>("monday");
        // A Sunday belongs to the week of the Monday six days earlier, even across the year end.
        QTest::newRow("sunday") << day(2017, 1, 1) << day(2016, 12, 26);
        QTest::newRow("monday") << day(2017, 1, 2) << day(2017, 1, 2);
        QTest::newRow("saturday with time") << day(2025, 3, 1) + 0.5 << day(2025, 2, 24);
    }
    void startDateIsTheMondayOfTheWeek() {
        QFETCH(double, date);
        QFETCH(double, monday);
        TqdWeekGrid g;
        g.SetStartDate(date);
        QCOMPARE(g.StartDate(), monday);
        // A cell's date is StartDate + (col − 1) + 7·(row − 1), so column 7 of row 2 is 6 + 7 = 13
        // days on.
        QCOMPARE(g.CellDate(1, 1), monday);
        QCOMPARE(g.CellDate(7, 2), monday + 13);
    }

    void twoRowsStillShowAWeekAndBothButtons() {
        TqdWeekGrid g;
        // A height of 10 fits no full row, yet the grid keeps the header and one week, and the two
        // scroll buttons stack beside the day columns.
        g.resize(236, 10);
        g.show();
        QCOMPARE(g.RowCount(), 2);
        QVERIFY(g.UpButton()->isVisible() && g.DownButton()->isVisible());
        QCOMPARE(g.UpButton()->y(), 0);
        QCOMPARE(g.DownButton()->y(), g.DefaultRowHeight() + g.GridLineWidth());
        // The buttons start where the week-number column does: after the label column and seven
        // day columns, each with its grid line.
        QCOMPARE(g.UpButton()->x(), g.LabelColWidth() + g.GridLineWidth() + 7 * (g.DefaultColWidth() + g.GridLineWidth()));
    }

    void keysScrollByWeeks() {
        TqdWeekGrid g;
        g.resize(236, heightForRows(g, 6));
        g.show();
        QCOMPARE(g.RowCount(), 6);
        g.SetStartDate(day(2025, 1, 6));
        QList<QPair<int, int>> reported;
        connect(&g, &TqdWeekGrid::OnSelectCell, this, [&reported](int c, int r) { reported << qMakePair(c, r); });
        QVERIFY(g.SelectCell(3, 1));
        reported.clear();
        QTest::keyClick(&g, Qt::Key_PageDown);
        // With six rows, five show weeks, so Page Down moves the start 5·7 = 35 days; the selected
        // cell stays at column 3, row 1 and is reported once through OnSelectCell.
        QCOMPARE(g.StartDate(), day(2025, 1, 6) + 35);
        QCOMPARE(reported, (QList<QPair<int, int>>{{3, 1}}));
        QTest::keyClick(&g, Qt::Key_PageUp);
        QCOMPARE(g.StartDate(), day(2025, 1, 6));
        // Up on row 1 scrolls a week back and keeps row 1.
        reported.clear();
        QTest::keyClick(&g, Qt::Key_Up);
        QCOMPARE(g.Row(), 1);
        // Column 3 from Monday 6 January is Wednesday 8 January. Up on the top row moves the start
        // a week back, so the same cell now holds 1 January.
        QCOMPARE(g.SelectedDate(), day(2025, 1, 8) - 7);
        QCOMPARE(reported, (QList<QPair<int, int>>{{3, 1}}));
        // Down inside the grid moves the row; on the last row it scrolls.
        for (int i = 0; i < 4; ++i) QTest::keyClick(&g, Qt::Key_Down);
        // Four Down presses move from row 1 to row 5, the last of six; the next press scrolls a
        // week instead of leaving the grid.
        QCOMPARE(g.Row(), 5);
        const double before = g.StartDate();
        QTest::keyClick(&g, Qt::Key_Down);
        QCOMPARE(g.Row(), 5);
        QCOMPARE(g.StartDate(), before + 7);
    }

    void onlyDayCellsBecomeCurrent() {
        TqdWeekGrid g;
        g.resize(236, heightForRows(g, 5));
        g.show();
        QVERIFY(g.SelectCell(2, 2));
        // Column 0 holds labels, column 8 week numbers and row 0 day names, and RowCount is one
        // past the last row, so each of these is refused and (2,2) stays current.
        QVERIFY(!g.SelectCell(0, 2));
        QVERIFY(!g.SelectCell(8, 2));
        QVERIFY(!g.SelectCell(3, 0));
        QVERIFY(!g.SelectCell(3, g.RowCount()));
        QTest::mouseClick(&g, Qt::LeftButton, {}, g.CellRect(0, 3).center());
        QTest::mouseClick(&g, Qt::LeftButton, {}, g.CellRect(4, 0).center());
        // Clicks on a month label and on a day-name header leave the selection where it was.
        QCOMPARE(qMakePair(g.Col(), g.Row()), qMakePair(2, 2));
        QTest::mouseClick(&g, Qt::LeftButton, {}, g.CellRect(6, 3).center());
        QCOMPARE(qMakePair(g.Col(), g.Row()), qMakePair(6, 3));
        QTest::keyClick(&g, Qt::Key_Right);
        QTest::keyClick(&g, Qt::Key_Right);
        // Right stops at Sunday's column 7 and never enters the week-number column.
        QCOMPARE(g.Col(), 7);
    }

    void scrollButtonsKeepTheSelectedDate() {
        TqdWeekGrid g;
        g.resize(236, heightForRows(g, 5));
        g.show();
        g.SetStartDate(day(2025, 1, 6));
        g.SelectCell(2, 2);
        const double selected = g.SelectedDate();
        QTest::mouseClick(g.UpButton(), Qt::LeftButton);
        // The Up button moves the start a week back while the selected date stays put, so the
        // selection moves down one row.
        QCOMPARE(g.StartDate(), day(2024, 12, 30));
        QCOMPARE(g.Row(), 3);
        QCOMPARE(g.SelectedDate(), selected);
        QTest::mouseClick(g.DownButton(), Qt::LeftButton);
        QCOMPARE(g.Row(), 2);
        QCOMPARE(g.SelectedDate(), selected);
        g.SelectCell(2, 1);
        const double top = g.SelectedDate();
        // On the top row, the Down button scrolls the selection off, so the grid keeps row 1 and
        // the selected date moves a week on.
        QTest::mouseClick(g.DownButton(), Qt::LeftButton);
        QCOMPARE(g.Row(), 1);
        QCOMPARE(g.SelectedDate(), top + 7);
    }

    void todayRowAcrossMonthAndYearEnds_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("today");
        QTest::addColumn<int>("row");
        QTest::newRow("new year in the first week") << day(2024, 12, 30) << day(2025, 1, 1) << 1;
        QTest::newRow("month end a week on") << day(2025, 1, 27) << day(2025, 2, 3) << 2;
        // TodayRow is floor((today − start) / 7) + 1. 3 February from 27 January gives 7 / 7 + 1 =
        // 2. One to seven days before the start gives 0, eight days gives −1.
        QTest::newRow("the day before the first row") << day(2025, 1, 6) << day(2025, 1, 5) << 0;
        QTest::newRow("six days before") << day(2025, 1, 6) << day(2024, 12, 31) << 0;
        QTest::newRow("a week before") << day(2025, 1, 6) << day(2024, 12, 30) << 0;
        QTest::newRow("eight days before") << day(2025, 1, 6) << day(2024, 12, 29) << -1;
    }
    void todayRowAcrossMonthAndYearEnds() {
        QFETCH(double, start);
        QFETCH(double, today);
        QFETCH(int, row);
        TqdWeekGrid g;
        g.resize(236, heightForRows(g, 5));
        g.SetStartDate(start);
        g.SetToday(today);
        // The selection sits in row 4, outside rows 1 to 3, so selection colours do not mix into
        // the colours checked below.
        g.SelectCell(7, 4);
        QCOMPARE(g.TodayRow(), row);
        const QColor todayWeek(0x00, 0xF6, 0xFF);
        for (int r = 1; r < 4; ++r) {
            // Only the today row carries the today-week colour in a day cell, and its week-number
            // cell a dark bold font.
            QCOMPARE(g.CellParams(3, r).Color == todayWeek, r == row);
            if (r == row) {
                QCOMPARE(g.CellParams(8, r).FontColor, QColor(0x9F, 0, 0));
                QVERIFY(g.CellParams(8, r).FontBold);
            }
        }
        // Today's own cell is bold, wherever it lies.
        const int col = static_cast<int>(std::trunc(today) - start) % 7;
        if (row >= 1) QVERIFY(g.CellParams(col + 1, row).FontBold);
    }

    void cellsShowDaysWeeksAndMonthStarts() {
        TqdWeekGrid g;
        g.resize(236, heightForRows(g, 5));
        g.SetStartDate(day(2025, 1, 27));
        // Today lies far outside the shown weeks, so no today styling affects the cells checked
        // here.
        g.SetToday(day(2000, 1, 1));
        g.SelectCell(7, 4);
        QCOMPARE(g.CellParams(1, 0).Text, QLocale().dayName(1, QLocale::ShortFormat));
        QCOMPARE(g.CellParams(7, 0).Text, QLocale().dayName(7, QLocale::ShortFormat));
        QCOMPARE(g.CellParams(0, 1).Text, QString());   // 27 Jan: the month began a week earlier
        const TqdCellParams feb = g.CellParams(0, 2);
        // A label sits on the first row whose Monday lies in the month: row 2, starting 3
        // February, though 1 February itself is the Saturday of row 1.
        QCOMPARE(feb.Text, QLocale().standaloneMonthName(2, QLocale::ShortFormat));
        QCOMPARE(feb.Color, QColor(Qt::white));
        QCOMPARE(feb.FontColor, QColor(0x92, 0x90, 0x8A));
        QVERIFY(feb.FontBold);
        // 27 January is day 27, so (27 − 1) / 7 + 1 = 4.
        QCOMPARE(g.CellParams(8, 1).Text, QStringLiteral("4"));   // week of 27 Jan
        // 31 January and 1 February share row 1 as Friday and Saturday, so day numbers restart
        // inside a row.
        QCOMPARE(g.CellParams(5, 1).Text, QStringLiteral("31"));
        QCOMPARE(g.CellParams(6, 1).Text, QStringLiteral("1"));
        // Cell colours depend on the cell's own month and on weekday or weekend, not on the row.
        QCOMPARE(g.CellParams(2, 1).Color, QColor(0xE8, 0xE6, 0xE1));   // January weekday
        QCOMPARE(g.CellParams(6, 1).Color, QColor(0xBE, 0xEE, 0xDC));   // February weekend
        QCOMPARE(g.CellParams(8, 2).Color, QColor(Qt::white));
        QVERIFY(g.CellParams(0, 1).IsDay);
        QVERIFY(!g.CellParams(8, 1).IsDay);
        QVERIFY(!g.CellParams(3, 0).IsDay);
        // State is a bit set, and gdSelected marks the cell chosen through SelectCell.
        QVERIFY(g.CellParams(7, 4).State & gdSelected);
    }

    // A label names the month on its own: "май" beside "янв.", never the
    // genitive "мая".
    void monthLabelsAreStandAloneNames_data() {
        QTest::addColumn<double>("monday");
        QTest::addColumn<QString>("label");
        QTest::newRow("January") << day(2025, 1, 6) << QStringLiteral("янв.");
        QTest::newRow("February") << day(2025, 2, 3) << QStringLiteral("февр.");
        QTest::newRow("May") << day(2025, 5, 5) << QStringLiteral("май");
        QTest::newRow("June") << day(2025, 6, 2) << QStringLiteral("июнь");
    }
    void monthLabelsAreStandAloneNames() {
        QFETCH(double, monday);
        QFETCH(QString, label);
        TqdWeekGrid g;
        g.resize(236, heightForRows(g, 5));
        g.SetStartDate(monday);
        QCOMPARE(g.CellParams(0, 1).Text, label);
    }

    void ownerMarksDays() {
        TqdWeekGrid g;
        g.resize(236, heightForRows(g, 6));
        g.SetStartDate(day(2025, 1, 27));
        const double marked = day(2025, 2, 5);
        QList<double> asked;
        // The callback gets each cell's computed params before drawing. It records the day dates
        // and sets Mark on 5 February, matching within half a day.
        g.OnGetCellParams = [marked, &asked](TqdCustomWeekGrid *, int, int, TqdCellParams &p) {
            if (p.IsDay) asked << p.Date;
            if (std::fabs(p.Date - marked) < 0.5) p.Mark = true;
        };
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        const QImage img = g.grab().toImage();
        const QRect cell = g.CellRect(3, 2);
        QVERIFY(asked.contains(marked));
        // Cell (3,2) is Wednesday 5 February, since row 2 starts on 3 February. Its inner top-left
        // pixel must be red and its neighbour's must not, so a mark stays inside its own cell.
        QCOMPARE(QColor(img.pixel(cell.topLeft() + QPoint(1, 1))), QColor(Qt::red));
        const QRect other = g.CellRect(4, 2);
        QVERIFY(QColor(img.pixel(other.topLeft() + QPoint(1, 1))) != QColor(Qt::red));
    }

    // "дек." once showed as "ек.": the label column follows the widest label
    // of the font, and clicks still find the cells beside it.
    void monthLabelsFitTheirColumn_data() {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("default font") << 0;
        QTest::newRow("large font") << 16;
    }
    void monthLabelsFitTheirColumn() {
        QFETCH(int, pointSize);
        TqdWeekGrid g;
        if (pointSize) {
            QFont f = g.font();
            f.setPointSize(pointSize);
            g.setFont(f);
        }
        // The width comes from sizeHint, so the label column must come from the font and not from
        // a fixed value.
        g.resize(g.sizeHint().width(), heightForRows(g, 8));
        g.SetStartDate(day(2024, 11, 18));   // December begins in the third row
        QFont bold = g.font();
        bold.setBold(true);
        const QFontMetrics fm(bold);
        for (int m = 1; m <= 12; ++m)
            QVERIFY(fm.horizontalAdvance(QLocale().standaloneMonthName(m, QLocale::ShortFormat)) + 3 <= g.CellRect(0, 1).width());
        QCOMPARE(g.CellParams(0, 3).Text, QStringLiteral("дек."));
        // The first day column starts one grid line after the label column, so drawing and
        // CellRect share one layout.
        QCOMPARE(g.CellRect(1, 1).left(), g.CellRect(0, 1).right() + 1 + g.GridLineWidth());
        QSignalSpy selected(&g, &TqdWeekGrid::OnSelectCell);
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        // A click one pixel inside Monday of row 2 must select column 1; a narrower label column
        // assumed by hit testing would pick the wrong cell.
        QTest::mouseClick(&g, Qt::LeftButton, {}, g.CellRect(1, 2).topLeft() + QPoint(1, 1));
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toInt(), 1);
        // The scroll buttons stay right of Sunday's column even when the label column widens.
        QVERIFY(g.UpButton()->geometry().left() >= g.CellRect(7, 0).right());
        SaveWidgetShot(&g, pointSize ? QStringLiteral("week_grid_labels_large") : QStringLiteral("week_grid_labels"));
    }

    void screenshot() {
        TqdWeekGrid g;
        g.resize(g.sizeHint().width(), heightForRows(g, 8));
        g.SetColor(g.palette().color(QPalette::Button));
        const double today = DateValue::today();
        // Starting two weeks before today puts today in row 3, and every third day from it gets a
        // mark.
        g.SetStartDate(today - 14);
        g.SetToday(today);
        g.OnGetCellParams = [today](TqdCustomWeekGrid *, int, int, TqdCellParams &p) {
            if (p.IsDay && std::fmod(std::fabs(p.Date - today), 3) < 0.5) p.Mark = true;
        };
        g.show();
        QVERIFY(QTest::qWaitForWindowExposed(&g));
        g.setFocus();
        g.SelectCell(3, 3);
        SaveWidgetShot(&g, QStringLiteral("week_grid"));
    }
};

QTEST_MAIN(TestWeekGrid)
#include "tst_weekgrid.moc"
