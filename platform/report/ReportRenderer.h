#pragma once
#include "PreparedReport.h"

#include <QFont>
#include <QPainter>
#include <QPair>

// Draws pages in page units (1/96 inch): the caller sets the painter's
// transform from page units to the device. One drawing for the preview, the
// printer, PDF and pictures.
class ReportRenderer {
public:
    // The font of a box for the painter's device, so that a point is 1/72 inch
    // in page units whatever the device's resolution.
    static QFont FontFor(const ReportFontSpec &spec, QPaintDevice *device);
    static void DrawPage(QPainter &painter, const PreparedPage &page);
    static void DrawBox(QPainter &painter, const PreparedBox &box);
    // The height a text box of that width needs to show the whole text
    // wrapped as DrawBox wraps it, its inner padding included.
    static double TextHeight(const ReportFontSpec &font, const QString &text, double width);
    // The lines of the text that a box of that width and height shows, and
    // the rest (empty when the whole text fits), cut where a line ends.
    static QPair<QString, QString> SplitText(const ReportFontSpec &font, const QString &text, double width, double height);
    // The blank between a box's edges and its text, in page units.
    static constexpr double Padding = 2;
    // A picture box drawn alone at that resolution (PNG bytes), for exports
    // that embed pictures; empty when the box has none.
    static QByteArray PicturePng(const PreparedBox &box, double dotsPerInch = 192);
    // Scale from page units to a device of that resolution.
    static double ScaleFor(double dotsPerInch) { return dotsPerInch / 96.0; }
};
