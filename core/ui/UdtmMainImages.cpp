/*
 * Builds the shared image lists from theme icons. Each imaTable entry names an icon and, for the
 * "done" variants, a green tick drawn over it. makeList renders every entry at one size, adding
 * each cell to the list and also painting it into a horizontal strip that becomes the list's alpha
 * bitmap. ima13x13 and ima16x16 each build their list on the first call, and ImaPixmap draws one
 * index out of any list.
 */
#include "UdtmMainImages.h"

#include "UqdIcons.h"

#include <QPainter>
#include <QPainterPath>

namespace {

// What each index shows: the icon and a mark the theme has no icon for.
enum class Mark { None, Done };
struct ImaEntry {
    TqdIcon icon;
    Mark mark;
};
// Entry i is the image for TImaIndex value i, so this order must follow the enum; entries 14 to 16
// reuse the first three icons with the tick.
const ImaEntry imaTable[ImaCount] = {
    {TqdIcon::Person, Mark::None},  {TqdIcon::Organization, Mark::None}, {TqdIcon::Office, Mark::None},
    {TqdIcon::Bell, Mark::None},    {TqdIcon::BellOff, Mark::None},      {TqdIcon::Edit, Mark::None},
    {TqdIcon::Done, Mark::None},    {TqdIcon::Flag, Mark::None},         {TqdIcon::Tasks, Mark::None},
    {TqdIcon::GoTo, Mark::None},    {TqdIcon::Note, Mark::None},         {TqdIcon::Attach, Mark::None},
    {TqdIcon::Select, Mark::None},  {TqdIcon::FlagDone, Mark::None},     {TqdIcon::Person, Mark::Done},
    {TqdIcon::Organization, Mark::Done}, {TqdIcon::Office, Mark::Done},
};

// A small green tick in the lower right corner: "done".
void drawDone(QPainter &p, int size) {
    // The tick's points are fractions of the size: at 16 px they are (8.32, 11.84), (10.88, 14.72)
    // and (15.68, 8).
    const qreal s = size;
    QPainterPath tick;
    tick.moveTo(s * 0.52, s * 0.74);
    tick.lineTo(s * 0.68, s * 0.92);
    tick.lineTo(s * 0.98, s * 0.50);
    p.setRenderHint(QPainter::Antialiasing);
    // A wider, nearly white stroke goes under the green one to outline it against the icon; at 13
    // px the widths are max(2.5, 2.6) = 2.6 and max(1.5, 1.44) = 1.5.
    p.setPen(QPen(QColor(255, 255, 255, 230), qMax(2.5, s / 5.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
    p.setPen(QPen(QColor(0x27, 0xAE, 0x60), qMax(1.5, s / 9.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(tick);
}

TqdImageList *makeList(int size) {
    auto *list = new TqdImageList(nullptr, size, size);
    // One cell per index, cell i starting at x = i * size; at 16 px the strip is 17 * 16 = 272 px
    // wide.
    QImage strip(size * ImaCount, size, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    for (int i = 0; i < ImaCount; ++i) {
        const ImaEntry &e = imaTable[i];
        QImage cell = IconImage(e.icon, size);
        if (e.mark == Mark::Done) {
            QPainter c(&cell);
            drawDone(c, size);
        }
        p.drawImage(i * size, 0, cell);
        list->Add(cell);
    }
    p.end();
    list->SetAlphaBitmap(strip);
    return list;
}

} // namespace

TqdImageList *ima13x13() {
    // A function-local static, so the list is built once on the first call, and C++ makes that
    // first initialisation run only once even across threads.
    static TqdImageList *list = makeList(13);
    return list;
}

TqdImageList *ima16x16() {
    static TqdImageList *list = makeList(16);
    return list;
}

QPixmap ImaPixmap(TqdCustomImageList *list, int index) {
    QPixmap pix(list->Width(), list->Height());
    pix.fill(Qt::transparent);
    // An index outside the list gives the transparent pixmap at the list's size rather than
    // nothing.
    if (index < 0 || index >= list->Count()) return pix;
    QPainter p(&pix);
    list->Draw(p, 0, 0, index);
    return pix;
}
