/*
 * Draws a line chart with QPainter into any rectangle, or records it as a QPicture of the chart's
 * own size. Draw first passes over every point to find the ranges. It then rounds the y range out
 * to a step from niceStep and lays out the plot area from the font size. Last it paints the grid,
 * axes, x labels and each series' path and marks, in that order, inside one save and restore of
 * the painter. AddLineSeries hands out colours in order from a fixed palette of 12.
 */
#include "ReportLineChart.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

QColor ReportLineChart::DefaultSeriesColor(int index) {
    static const QColor palette[] = {QColor(0xFF, 0, 0),    QColor(0, 0x80, 0),    QColor(0xFF, 0xFF, 0),   QColor(0, 0, 0xFF),
                                     QColor(0x80, 0x80, 0x80), QColor(0xFF, 0, 0xFF), QColor(0, 0x80, 0x80), QColor(0, 0, 0x80),
                                     QColor(0x80, 0, 0),    QColor(0, 0xFF, 0),    QColor(0x80, 0x80, 0),   QColor(0x80, 0, 0x80)};
    // The index wraps over the 12 colours, so series 12 gets the colour of series 0 and series 13
    // that of series 1.
    return palette[index % static_cast<int>(std::size(palette))];
}

ReportLineChart::Series &ReportLineChart::AddLineSeries() {
    Series s;
    // The count is taken before the append, so the first series gets palette entry 0.
    s.color = DefaultSeriesColor(SeriesCount());
    m_series.append(s);
    return m_series.last();
}

namespace {
// Picks a grid step of 1, 2, 5 or 10 times a power of ten, giving about five intervals. A range of
// 37 gives raw 7.4 and magnitude 1, and rounds up to 10. A range of 0.3 gives raw 0.06, magnitude
// 0.01 and factor 6, so the step is 0.1.
double niceStep(double range) {
    // log10 of a zero or negative raw value has no use here, so the step falls back to 1.
    if (range <= 0) return 1;
    const double raw = range / 5;
    const double mag = std::pow(10, std::floor(std::log10(raw)));
    const double f = raw / mag;
    return (f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10) * mag;
}
} // namespace

void ReportLineChart::Draw(QPainter &painter, const QRectF &rect) const {
    painter.save();
    painter.fillRect(rect, BackColor);
    bool any = false;
    double minX = 0, maxX = 0, minY = 0, maxY = 0;
    QVector<QString> labels;
    for (const Series &s : m_series) {
        for (const Point &p : s.points) {
            // The first point seeds all four bounds, even when it is null.
            if (!any) { minX = maxX = p.x; minY = maxY = p.y; any = true; }
            minX = std::min(minX, p.x); maxX = std::max(maxX, p.x);
            // Null points widen the x range, and their labels still show, but they leave the y
            // range alone.
            if (!p.isNull) { minY = std::min(minY, p.y); maxY = std::max(maxY, p.y); }
        }
    }
    if (!any) { painter.restore(); return; }
    // The y axis starts at or below zero: data from 3 to 37 gives a range of 0 to 37.
    minY = std::min(minY, 0.0);
    if (maxY <= minY) maxY = minY + 1;
    // Flat data gets a one-unit y range and a single x value a one-unit x range centred on it, so
    // mapX and mapY never divide by zero.
    if (maxX <= minX) { minX -= 0.5; maxX += 0.5; }
    const double step = niceStep(maxY - minY);
    // Rounds outwards to whole steps: 0 to 37 with step 10 becomes 0 to 40, which gives five grid
    // lines.
    maxY = std::ceil(maxY / step) * step;
    minY = std::floor(minY / step) * step;

    QFont font = painter.font();
    // The text scales with the chart: a chart 250 high gets 11-pixel text, never smaller than 8.
    font.setPixelSize(std::max(8, static_cast<int>(rect.height() / 22)));
    painter.setFont(font);
    const QFontMetricsF fm(font);
    const double left = rect.left() + fm.horizontalAdvance(QString::number(maxY)) + 10;
    const double bottom = rect.bottom() - fm.height() - 8;
    const QRectF plot(left, rect.top() + fm.height(), rect.right() - left - 12, bottom - rect.top() - fm.height());
    painter.fillRect(plot, Color);
    auto mapX = [&](double x) { return plot.left() + (x - minX) / (maxX - minX) * plot.width(); };
    // Screen y grows downwards, so values are measured up from the plot's bottom edge.
    auto mapY = [&](double y) { return plot.bottom() - (y - minY) / (maxY - minY) * plot.height(); };

    painter.setPen(QPen(QColor(0xD0, 0xD0, 0xD0), 0));
    // The half-step slack keeps the top line when repeated adding of step drifts slightly past
    // maxY.
    for (double y = minY; y <= maxY + step / 2; y += step) {
        painter.drawLine(QPointF(plot.left(), mapY(y)), QPointF(plot.right(), mapY(y)));
        painter.setPen(Qt::black);
        painter.drawText(QRectF(rect.left(), mapY(y) - fm.height() / 2, left - rect.left() - 5, fm.height()),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(y));
        painter.setPen(QPen(QColor(0xD0, 0xD0, 0xD0), 0));
    }
    painter.setPen(QPen(Qt::black, 1));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());
    painter.drawLine(plot.bottomLeft(), plot.topLeft());
    // Labels of the first series that has them, else the x values.
    for (const Series &s : m_series) {
        bool labelled = false;
        for (const Point &p : s.points) {
            const QString text = p.label.isEmpty() ? QString::number(p.x) : p.label;
            labelled = labelled || !p.label.isEmpty();
            painter.drawText(QRectF(mapX(p.x) - 40, plot.bottom() + 3, 80, fm.height()), Qt::AlignHCenter | Qt::AlignTop, text);
        }
        // Stops after the first series that has any points. Only that series' x positions are
        // labelled, each with its label or, when that is empty, its x value.
        if (labelled || !s.points.isEmpty()) break;
    }

    painter.setRenderHint(QPainter::Antialiasing);
    for (const Series &s : m_series) {
        QPen pen(s.color, s.lineWidth);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        QPainterPath path;
        bool open = false;
        for (const Point &p : s.points) {
            // A null point ends the current subpath, and the next valid point starts a new one
            // with moveTo, which leaves a gap.
            if (p.isNull) { open = false; continue; }
            const QPointF at(mapX(p.x), mapY(p.y));
            if (open) path.lineTo(at);
            else path.moveTo(at);
            open = true;
        }
        painter.drawPath(path);
        // The marks are 6-pixel squares centred on each non-null point. The brush is reset
        // afterwards so that the next series' path is not filled.
        if (s.pointsVisible) {
            painter.setPen(QPen(Qt::black, 1));
            painter.setBrush(s.color);
            for (const Point &p : s.points)
                if (!p.isNull) painter.drawRect(QRectF(mapX(p.x) - 3, mapY(p.y) - 3, 6, 6));
            painter.setBrush(Qt::NoBrush);
        }
    }
    painter.restore();
}

QPicture ReportLineChart::ToPicture() const {
    QPicture picture;
    QPainter painter(&picture);
    Draw(painter, QRectF(0, 0, Width, Height));
    painter.end();
    // Bounds of the picture are the chart's own, whatever was drawn.
    picture.setBoundingRect(QRect(0, 0, Width, Height));
    return picture;
}
