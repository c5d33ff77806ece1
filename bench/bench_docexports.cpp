// Report exports to OpenDocument beside the workbook of the same report in
// the same run: a 10,000-row report through the spreadsheet (ODS) and text
// (ODT) exports and through the workbook export (xlsx). Each line: figure,
// anchor, ratio.
#include "BenchReport.h"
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
double ms(ReportExportFilter &f, const PreparedReport &report, const QString &file) {
    f.FileName = file;
    QElapsedTimer t;
    t.start();
    f.Export(report);
    return t.nsecsElapsed() / 1e6;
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
