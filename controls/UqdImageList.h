#pragma once
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>

class QPainter;

// An image list: images of one size drawn by index. With an alpha strip
// (32 bits per pixel, images side by side, colours premultiplied by alpha)
// the images come from the strip, blended over what lies beneath.
class TqdCustomImageList : public QObject {
    Q_OBJECT
public:
    explicit TqdCustomImageList(QObject *parent = nullptr, int width = 16, int height = 16);

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    void SetSize(int width, int height);
    int Count() const { return static_cast<int>(m_images.size()); }
    int Add(const QImage &image);          // returns the new index
    void Replace(int index, const QImage &image);
    void Clear();

    const QImage &AlphaBitmap() const { return m_alpha; }
    void SetAlphaBitmap(const QImage &bitmap);   // kept as a copy

    // Draws image index with its top-left corner at (x, y).
    void Draw(QPainter &painter, int x, int y, int index, bool enabled = true) const;
    // Finishes a list set up in one go, as a form would: adds the one blank image.
    void Loaded();

signals:
    void OnChange();

private:
    bool HasAlphaStrip() const;
    void DrawAlpha(QPainter &painter, int x, int y, int index) const;

    int m_width;
    int m_height;
    QList<QPixmap> m_images;
    QImage m_alpha;
    mutable QImage m_work;
};

class TqdImageList : public TqdCustomImageList {
    Q_OBJECT
public:
    using TqdCustomImageList::TqdCustomImageList;
};
