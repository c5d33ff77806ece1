#include "ReportRenderer.h"

#include <QBuffer>
#include <QImage>
#include <QPaintDevice>
#include <QTextLayout>
#include <QTextOption>

namespace {

// Wraps the text into lines of the width (page units): at blanks, and inside
// a word only where the word alone is longer than a line. Returns the height
// of the lines.
// The text with its line ends as one "\n" each; a line end after the last
// line opens no line of its own.
QString plainLines(const QString &source) {
    QString text = source;
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(u'\r', u'\n');
    if (text.endsWith(u'\n')) text.chop(1);
    return text;
}

double layoutText(QTextLayout &layout, const QString &source, const QFont &font, QPaintDevice *device, double width, int align) {
    QString text = plainLines(source);
    text.replace(u'\n', QChar::LineSeparator);
    layout.setText(text);
    layout.setFont(device ? QFont(font, device) : font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    switch (align & ReportAlign::HorizontalMask) {
    case ReportAlign::Right: option.setAlignment(Qt::AlignRight); break;
    case ReportAlign::Center: option.setAlignment(Qt::AlignHCenter); break;
    case ReportAlign::Justify: option.setAlignment(Qt::AlignJustify); break;
    default: option.setAlignment(Qt::AlignLeft); break;
    }
    layout.setTextOption(option);
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return y;
}

// Text is measured on a page of 96 dots an inch; unhinted fonts lay it out
// alike on every device, so the lines measured are the lines drawn.
QImage &measuringPage() {
    static QImage page = [] {
        QImage image(1, 1, QImage::Format_RGB32);
        image.setDotsPerMeterX(3780);
        image.setDotsPerMeterY(3780);
        return image;
    }();
    return page;
}

} // namespace

QFont ReportRenderer::FontFor(const ReportFontSpec &spec, QPaintDevice *device) {
    QFont f(spec.name);
    const int dpi = device ? device->logicalDpiY() : 96;
    // Point sizes are taken at the device's resolution, page units at 96.
    f.setPointSizeF(std::max(1.0, spec.size) * 96.0 / (dpi > 0 ? dpi : 96));
    f.setBold(spec.bold);
    f.setItalic(spec.italic);
    f.setUnderline(spec.underline);
    // Glyph advances as the font designs them, the same at any resolution.
    f.setHintingPreference(QFont::PreferNoHinting);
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
        painter.setPen(Qt::black);
        painter.setClipRect(r);
        const bool rotated = box.align & ReportAlign::Rotated;
        if (rotated) {
            // Turned text reads upwards from the box's bottom left corner.
            painter.translate(r.left(), r.bottom());
            painter.rotate(-90);
        } else {
            painter.translate(r.topLeft());
        }
        QTextLayout layout;
        layoutText(layout, box.text, FontFor(box.font, painter.device()), painter.device(),
                   (rotated ? r.height() : r.width()) - 2 * Padding, box.align);
        layout.draw(&painter, QPointF(Padding, Padding));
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

double ReportRenderer::TextHeight(const ReportFontSpec &font, const QString &text, double width) {
    if (text.isEmpty()) return 2 * Padding;
    QImage &page = measuringPage();
    QTextLayout layout;
    return layoutText(layout, text, FontFor(font, &page), &page, width - 2 * Padding, 0) + 2 * Padding;
}

QPair<QString, QString> ReportRenderer::SplitText(const ReportFontSpec &font, const QString &text, double width, double height) {
    QImage &page = measuringPage();
    QTextLayout layout;
    layoutText(layout, text, FontFor(font, &page), &page, width - 2 * Padding, 0);
    const QString plain = plainLines(text);   // positions as in the layout
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        if (line.y() + line.height() + 2 * Padding <= height + 1e-6) continue;
        const int at = line.textStart();
        QString rest = plain.mid(at);
        if (rest.startsWith(u'\n')) rest.remove(0, 1);
        QString first = plain.left(at);
        while (!first.isEmpty() && first.back().isSpace()) first.chop(1);
        return {first, rest};
    }
    return {text, QString()};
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
