/*
 * Prints a prepared report page by page: the order of pages for the copies is worked out first,
 * then the painter opens on the printer and each page is read, given its own page layout and drawn
 * scaled to the printer's resolution. setupPage turns report units into points, 96 to 72, so 794
 * by 1123 units become 595.5 by 842.25 points.
 */
#include "ReportPrinting.h"

#include "ReportRenderer.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>

namespace {
void setupPage(QPrinter &printer, const PreparedPage &page) {
    const QPageSize size(QSizeF(page.size.width() * 72.0 / 96.0, page.size.height() * 72.0 / 96.0), QPageSize::Point,
                         QString(), QPageSize::FuzzyOrientationMatch);
    const bool landscape = page.orientation == 1 || page.size.width() > page.size.height();
    printer.setPageLayout(QPageLayout(size, landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
}
} // namespace

void PrintPreparedReport(const PreparedReport &report, QPrinter &printer, int copies, bool collate) {
    const int pages = report.PageCount();
    // An empty report returns before the painter opens, so nothing is printed and no error is
    // raised.
    if (pages == 0) return;
    copies = std::max(1, copies);
    printer.setFullPage(true);
    printer.setCollateCopies(collate);
    int ownCopies = copies;
    // The printer makes the copies only for native output that supports them; otherwise it prints
    // one and the order below repeats pages.
    if (printer.supportsMultipleCopies() && printer.outputFormat() == QPrinter::NativeFormat) {
        printer.setCopyCount(copies);
        ownCopies = 1;
    } else {
        printer.setCopyCount(1);
    }
    // Page order: collated runs the whole report per copy, else each page per copy.
    QVector<int> order;
    // Two pages in two copies give 0, 1, 0, 1 collated and 0, 0, 1, 1 not.
    if (collate) {
        for (int c = 0; c < ownCopies; ++c)
            for (int p = 0; p < pages; ++p) order.append(p);
    } else {
        for (int p = 0; p < pages; ++p)
            for (int c = 0; c < ownCopies; ++c) order.append(p);
    }
    // The first page's layout must be set before begin, which starts that page; later ones are set
    // before newPage.
    setupPage(printer, report.PageFrame(order.first()));
    QPainter painter;
    if (!painter.begin(&printer)) {
        const QString advice = QStringLiteral("; отчёт можно и сохранить в файл.");
        // Without a printer the platform falls back to a PDF with no file.
        if (printer.printerName().isEmpty() && printer.outputFileName().isEmpty())
            throw EFileError(QStringLiteral("Нет принтера, на котором можно печатать. Установите принтер в настройках системы "
                                            "или выберите другой") + advice);
        if (printer.outputFormat() != QPrinter::NativeFormat)
            throw EFileError(QStringLiteral("Не удалось записать «%1»: проверьте, что папка есть и в неё можно писать.")
                                 .arg(printer.outputFileName()));
        throw EFileError(QStringLiteral("Принтер «%1» не может печатать. Проверьте, что он включён и подключён, или выберите другой")
                             .arg(printer.printerName()) +
                         advice);
    }
    for (int i = 0; i < order.size(); ++i) {
        // Read one at a time: a long report is not held whole.
        const PreparedPage page = report.Page(order[i]);
        if (i > 0) {
            setupPage(printer, page);
            printer.newPage();
        }
        painter.resetTransform();
        const double scale = ReportRenderer::ScaleFor(printer.resolution());
        painter.scale(scale, scale);
        ReportRenderer::DrawPage(painter, page);
    }
    painter.end();
}
