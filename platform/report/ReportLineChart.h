#pragma once
#include <QColor>
#include <QPicture>
#include <QString>
#include <QVector>

class QPainter;

// A line chart that reports make and fill: white, no legend or title, line
// series 2 wide with point marks; a null point leaves a gap in its line.
class ReportLineChart {
public:
    struct Point {
        double x = 0;
        double y = 0;
        QString label;
        bool isNull = false;
    };
    struct Series {
        QColor color;
        int lineWidth = 2;
        bool pointsVisible = true;
        QVector<Point> points;
    };

    QColor Color = Qt::white;
    QColor BackColor = Qt::white;
    int Width = 400;
    int Height = 250;

    int SeriesCount() const { return static_cast<int>(m_series.size()); }
    Series &AddLineSeries();
    Series &SeriesAt(int index) { return m_series[index]; }
    const Series &SeriesAt(int index) const { return m_series[index]; }
    // The colour series n gets when it is made.
    static QColor DefaultSeriesColor(int index);

    void Draw(QPainter &painter, const QRectF &rect) const;
    // The chart at its size, as a picture (not transparent).
    QPicture ToPicture() const;

private:
    QVector<Series> m_series;
};
