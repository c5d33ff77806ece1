#include "ReportRenderer.h"

#include <QBuffer>
#include <QImage>
#include <QPaintDevice>
#include <QTextOption>

QFont ReportRenderer::FontFor(const ReportFontSpec &spec, QPaintDevice *device) {
    QFont f(spec.name);
    const int dpi = device ? device->logicalDpiY() : 96;
    // Point sizes are taken at the device's resolution, page units at 96.
    f.setPointSizeF(std::max(1.0, spec.size) * 96.0 / (dpi > 0 ? dpi : 96));
    f.setBold(spec.bold);
    f.setItalic(spec.italic);
    f.setUnderline(spec.underline);
    return f;
}

void ReportRenderer::DrawPage(QPainter &painter, const PreparedPage &page) {
    painter.save();
    painter.fillRect(QRectF(QPointF(0, 0), page.size), Qt::white);
    for (const PreparedBox &box : page.boxes) DrawBox(painter, box);
    painter.restore();
}

void ReportRenderer::DrawBox(QPainter &painter, const PreparedBox &box) {
    const QRectF r = box.rect;
    if (box.kind == ReportView::Kind::Picture) {
        if (box.hasPicture && !box.picture.isNull()) {
            painter.save();
            const QRect pr = box.picture.boundingRect();
            painter.translate(r.topLeft());
            if (pr.width() > 0 && pr.height() > 0) painter.scale(r.width() / pr.width(), r.height() / pr.height());
            // Pictures replay scaled to the device's resolution; page units are not.
            if (QPaintDevice *device = painter.device()) {
                const double dx = device->logicalDpiX(), dy = device->logicalDpiY();
                if (dx > 0 && dy > 0) painter.scale(box.picture.logicalDpiX() / dx, box.picture.logicalDpiY() / dy);
            }
            painter.translate(-pr.topLeft());
            painter.drawPicture(0, 0, box.picture);
            painter.restore();
        }
    } else if (!box.text.isEmpty()) {
        painter.save();
        painter.setFont(FontFor(box.font, painter.device()));
        painter.setPen(Qt::black);
        painter.setClipRect(r);
        int flags = Qt::TextWordWrap | Qt::AlignTop;
        switch (box.align & ReportAlign::HorizontalMask) {
        case ReportAlign::Right: flags |= Qt::AlignRight; break;
        case ReportAlign::Center: flags |= Qt::AlignHCenter; break;
        case ReportAlign::Justify: flags |= Qt::AlignJustify; break;
        default: flags |= Qt::AlignLeft; break;
        }
        const double pad = 2;
        if (box.align & ReportAlign::Rotated) {
            // Turned text reads upwards from the box's bottom left corner.
            painter.translate(r.left(), r.bottom());
            painter.rotate(-90);
            painter.drawText(QRectF(pad, pad, r.height() - 2 * pad, r.width() - 2 * pad), flags, box.text);
        } else {
            painter.drawText(r.adjusted(pad, pad, -pad, -pad), flags, box.text);
        }
        painter.restore();
    }
    if (box.frame) {
        painter.save();
        QPen pen(Qt::black);
        pen.setWidthF(1);
        painter.setPen(pen);
        if (box.frame & ReportFrame::Top) painter.drawLine(r.topLeft(), r.topRight());
        if (box.frame & ReportFrame::Bottom) painter.drawLine(r.bottomLeft(), r.bottomRight());
        if (box.frame & ReportFrame::Left) painter.drawLine(r.topLeft(), r.bottomLeft());
        if (box.frame & ReportFrame::Right) painter.drawLine(r.topRight(), r.bottomRight());
        painter.restore();
    }
}

QByteArray ReportRenderer::PicturePng(const PreparedBox &box, double dotsPerInch) {
    if (box.kind != ReportView::Kind::Picture || !box.hasPicture || box.picture.isNull()) return QByteArray();
    const double scale = ScaleFor(dotsPerInch);
    const QSize size(std::max(1, qRound(box.rect.width() * scale)), std::max(1, qRound(box.rect.height() * scale)));
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::white);
    const int dpm = qRound(dotsPerInch / 0.0254);
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        PreparedBox alone = box;
        alone.rect.moveTo(0, 0);
        alone.frame = 0;
        DrawBox(painter, alone);
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}
