/*
 * Stores images of one cell size as pixmaps and draws them by index. When a 32-bit alpha strip is
 * set, Draw takes its images from the strip and the stored pixmaps are not drawn. Every change to
 * the size, the images or the strip emits OnChange except Loaded. A size change drops all stored
 * images.
 */
#include "UqdImageList.h"

#include <QPainter>

TqdCustomImageList::TqdCustomImageList(QObject *parent, int width, int height)
    : QObject(parent), m_width(width), m_height(height), m_work(width, height, QImage::Format_ARGB32_Premultiplied) {}

void TqdCustomImageList::SetSize(int width, int height) {
    if (width == m_width && height == m_height) return;
    m_width = width;
    m_height = height;
    m_images.clear();
    emit OnChange();
}

int TqdCustomImageList::Add(const QImage &image) {
    // Images of another size are stretched to the cell without keeping the aspect ratio, so a
    // 32x16 image in a 16x16 list is squeezed horizontally.
    QImage cell = image.size() == QSize(m_width, m_height) ? image : image.scaled(m_width, m_height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_images.append(QPixmap::fromImage(cell));
    emit OnChange();
    return Count() - 1;
}

void TqdCustomImageList::Replace(int index, const QImage &image) {
    // An index out of range is ignored, and no signal is emitted.
    if (index < 0 || index >= Count()) return;
    const QImage cell = image.size() == QSize(m_width, m_height) ? image : image.scaled(m_width, m_height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_images[index] = QPixmap::fromImage(cell);
    emit OnChange();
}

void TqdCustomImageList::Clear() {
    m_images.clear();
    emit OnChange();
}

void TqdCustomImageList::SetAlphaBitmap(const QImage &bitmap) {
    m_alpha = bitmap.copy();
    emit OnChange();
}

void TqdCustomImageList::Loaded() {
    QImage blank(m_width, m_height, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    m_images.append(QPixmap::fromImage(blank));
}

bool TqdCustomImageList::HasAlphaStrip() const { return !m_alpha.isNull() && m_alpha.depth() == 32 && m_alpha.width() > 0 && m_alpha.height() > 0; }

void TqdCustomImageList::Draw(QPainter &painter, int x, int y, int index, bool enabled) const {
    // With a strip the index is checked against the strip's width, not against Count.
    if (HasAlphaStrip()) {
        DrawAlpha(painter, x, y, index);
        return;
    }
    if (index < 0 || index >= m_images.size()) return;
    if (enabled) {
        painter.drawPixmap(x, y, m_images[index]);
    } else {
        painter.save();
        // A disabled image is drawn at 40 percent of the painter's current opacity.
        painter.setOpacity(painter.opacity() * 0.4);
        painter.drawPixmap(x, y, m_images[index]);
        painter.restore();
    }
}

void TqdCustomImageList::DrawAlpha(QPainter &painter, int x, int y, int index) const {
    if (index < 0) return;
    // The work image follows SetSize lazily, on the first draw after the size changed.
    if (m_work.size() != QSize(m_width, m_height)) m_work = QImage(m_width, m_height, QImage::Format_ARGB32_Premultiplied);
    // Cell i sits at x = i * width in the strip: with 16-pixel cells, index 3 covers columns 48 to
    // 63, so the strip must be at least 64 wide and 16 high.
    const QRect cell(index * m_width, 0, m_width, m_height);
    if (!m_alpha.rect().contains(cell) || m_width <= 0 || m_height <= 0) {
        // A cell past the strip's end: show plainly that the image is missing.
        painter.save();
        painter.setBrush(Qt::red);
        painter.setPen(Qt::black);
        painter.drawRect(x, y, m_width - 1, m_width - 1);
        painter.restore();
        return;
    }
    // Qt images say themselves whether their colours are premultiplied.
    const QImage strip = m_alpha.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int row = 0; row < m_height; ++row)
        memcpy(m_work.scanLine(row), strip.constScanLine(row) + cell.x() * 4, static_cast<size_t>(m_width) * 4);
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(x, y, m_work);
    painter.restore();
}
