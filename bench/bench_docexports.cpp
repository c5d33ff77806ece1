// Report exports to OpenDocument beside the workbook of the same report in
// the same run: a 10,000-row report through the spreadsheet (ODS) and text
// (ODT) exports and through the workbook export (xlsx). Each line: figure,
// anchor, ratio.
#include "PreparedReport.h"
#include "ReportOdsExport.h"
#include "ReportOdtExport.h"
#include "ReportRtfExport.h"
#include "UqdExcFilter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLocale>
#include <QTemporaryDir>
#include <cstdio>

namespace {
// 10,000 rows of 4 framed boxes, 40 rows a page.
PreparedReport makeReport(int rows) {
    PreparedReport report;
    const int perPage = 40;
    for (int r = 0; r < rows; ++r) {
        if (r % perPage == 0) report.pages.append(PreparedPage());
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

double ms(ReportExportFilter &f, const PreparedReport &report, const QString &file) {
    f.FileName = file;
    QElapsedTimer t;
    t.start();
    f.Export(report);
    return t.nsecsElapsed() / 1e6;
}

void line(const char *what, double figure, double anchor, const char *goal) {
    printf("%-44s %9.1f ms  anchor %9.1f ms  ratio %5.2fx  (goal %s)\n", what, figure, anchor, figure / anchor, goal);
}
} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QTemporaryDir dir;
    const PreparedReport report = makeReport(10000);
    // Best of three runs each, taken in turns so that load falls on all alike.
    double xlsx = 1e18, ods = 1e18, odt = 1e18, rtf = 1e18;
    for (int run = 0; run < 3; ++run) {
        TqdExcFilter x;
        xlsx = std::min(xlsx, ms(x, report, dir.filePath(QStringLiteral("r.xlsx"))));
        ReportOdsExport s;
        ods = std::min(ods, ms(s, report, dir.filePath(QStringLiteral("r.ods"))));
        ReportOdtExport t;
        odt = std::min(odt, ms(t, report, dir.filePath(QStringLiteral("r.odt"))));
        ReportRtfExport r;
        rtf = std::min(rtf, ms(r, report, dir.filePath(QStringLiteral("r.rtf"))));
    }
    line("10,000 rows x 4 memos, ODS", ods, xlsx, "2x");
    line("10,000 rows x 4 memos, ODT", odt, xlsx, "2x");
    line("10,000 rows x 4 memos, RTF", rtf, xlsx, "-");
    return 0;
}
