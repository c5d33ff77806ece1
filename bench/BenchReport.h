/*
 * Builds one in-memory prepared report of framed rows for the report benches, and prints a timing
 * beside its anchor as one aligned line.
 */
#pragma once
// What the report benches share: one prepared report of framed rows and the
// figure line.
#include "PreparedReport.h"

#include <QString>
#include <cstdio>

// Rows of 4 framed boxes, 40 rows a page.
inline PreparedReport makeReport(int rows) {
    PreparedReport report;
    const int perPage = 40;
    for (int r = 0; r < rows; ++r) {
        // A new page starts at rows 0, 40, 80 and so on, so row 41 lands on the second page; zero
        // rows give a report with no pages.
        if (r % perPage == 0) report.pages.append(PreparedPage());
        // Rows are 25 high below a 38 margin: row 45 sits at 38 + 5 × 25 = 163.
        const double top = 38 + (r % perPage) * 25;
        const QString texts[4] = {QString::number(r + 1), QStringLiteral("Контакт номер %1").arg(r),
                                  QStringLiteral("1 %1,50").arg(r % 1000, 3, 10, QChar(u'0')), QStringLiteral("Москва, ул. Тверская")};
        const double lefts[4] = {38, 98, 338, 458}, widths[4] = {60, 240, 120, 260};
        for (int c = 0; c < 4; ++c) {
            PreparedBox b;
            b.rect = QRectF(lefts[c], top, widths[c], 25);
            b.text = texts[c];
            b.frame = ReportFrame::All;
            report.pages.last().boxes.append(b);
        }
    }
    return report;
}

inline void line(const char *what, double figure, double anchor, const char *goal) {
    // The ratio is figure over anchor: 130 ms against 100 ms prints 1.30x.
    printf("%-44s %9.1f ms  anchor %9.1f ms  ratio %5.2fx  (goal %s)\n", what, figure, anchor, figure / anchor, goal);
}
