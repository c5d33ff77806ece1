// Reports: the spreadsheet export beside libxlsxwriter writing the same cells,
// the PDF export beside bare QPdfWriter text, and money words through the
// expression evaluator beside the direct call. Each line: figure, anchor, ratio.
#include "NumberWords.h"
#include "BenchReport.h"
#include "ReportEngine.h"
#include "UdtmReport.h"
#include "UqdExcFilter.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <xlsxwriter.h>

namespace {
template <typename F>
double ms(F f) {
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QTemporaryDir dir;
    const PreparedReport report = makeReport(10000);

    const double exc = ms([&] {
        TqdExcFilter f;
        f.FileName = dir.filePath(QStringLiteral("a.xlsx"));
        f.Export(report);
    });
    const double xlsx = ms([&] {
        lxw_workbook *wb = workbook_new(QFile::encodeName(dir.filePath(QStringLiteral("b.xlsx"))).constData());
        lxw_worksheet *ws = workbook_add_worksheet(wb, nullptr);
        int row = 0;
        for (const PreparedPage &p : report.pages)
            for (int i = 0; i < p.boxes.size(); ++i) {
                worksheet_write_string(ws, row, i % 4, p.boxes[i].text.toUtf8().constData(), nullptr);
                if (i % 4 == 3) ++row;
            }
        workbook_close(wb);
    });
    line("10,000 rows x 4 memos, TqdExcFilter", exc, xlsx, "3x");

    const double pdf = ms([&] {
        ReportPdfExport f;
        f.FileName = dir.filePath(QStringLiteral("a.pdf"));
        f.Export(report);
    });
    const double bare = ms([&] {
        QPdfWriter w(dir.filePath(QStringLiteral("b.pdf")));
        w.setResolution(96);
        QPainter painter(&w);
        for (int p = 0; p < report.pages.size(); ++p) {
            if (p) w.newPage();
            for (const PreparedBox &b : report.pages[p].boxes) painter.drawText(b.rect, b.text);
        }
    });
    line("10,000 rows x 4 memos, PDF", pdf, bare, "1.5x");

    TdtmReport dm;
    dm.DataModuleCreate();
    const int n = 100000;
    QString sink;
    const double eval = ms([&] {
        for (int i = 0; i < n; ++i) {
            dm.frpCommon.SetVariable(QStringLiteral("x"), Variant(i * 1.25));
            sink = ReportValueText(dm.frpCommon.Calc(QStringLiteral("CurrToText(x, )")));
        }
    });
    const double direct = ms([&] {
        for (int i = 0; i < n; ++i) sink = CurrToText(i * 1.25);
    });
    line("100,000 CurrToText through the evaluator", eval, direct, "10x");
    dm.DataModuleDestroy();
    return 0;
}
