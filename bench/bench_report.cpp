// Reports: the spreadsheet export beside libxlsxwriter writing the same cells,
// the PDF export beside bare QPdfWriter text, and money words through the
// expression evaluator beside the direct call. Each line: figure, anchor, ratio.
#include "NumberWords.h"
#include "PreparedReport.h"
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

template <typename F>
double ms(F f) {
    QElapsedTimer t;
    t.start();
    f();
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
