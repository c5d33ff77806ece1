/*
 * Turns magenta pixels transparent in an ARGB32 copy of the icon and stores it as the date edits'
 * image 0.
 */
#include "DateEditIcon.h"

#include "UcmpQDDateEdit.h"
#include "UqdImageList.h"

void ApplyDateEditIcon(const QImage &icon) {
    QImage img = icon.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) & 0xFFFFFF) == 0xFF00FF) img.setPixel(x, y, 0);
    DateEditImages()->Replace(0, img);
}
