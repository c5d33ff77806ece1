// Reports: the spreadsheet export beside libxlsxwriter writing the same cells,
// the PDF export beside a bare QPdfWriter drawing the same texts in the same
// font, alignment and wrapping and the same frame lines at the same resolution,
// and money words through the expression evaluator beside the direct call.
// Best of 3, warm, the order alternating. Each line: figure, anchor, ratio.
#include "NumberWords.h"
#include "BenchBest.h"
#include "BenchReport.h"
#include "ReportRenderer.h"
#include "ReportEngine.h"
#include "UdtmReport.h"
#include "UqdExcFilter.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <xlsxwriter.h>

namespace {
using BenchBest::ms;
} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    QTemporaryDir dir;
    const PreparedReport report = makeReport(10000);

    auto exc = [&] {
        return ms([&] {
            TqdExcFilter f;
            f.FileName = dir.filePath(QStringLiteral("a.xlsx"));
            f.Export(report);
        });
    };
    auto xlsx = [&] {
        return ms([&] {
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
    };
    const std::vector<double> sheet = BenchBest::alternating(3, {exc, xlsx});
    line("10,000 rows x 4 memos, TqdExcFilter", sheet[0], sheet[1], "3x");

    auto pdf = [&] {
        return ms([&] {
            ReportPdfExport f;
            f.FileName = dir.filePath(QStringLiteral("a.pdf"));
            f.Export(report);
        });
    };
    // What every box of the report asks for, drawn directly: its text in its
    // font, wrapped and aligned within its padding, and its frame's lines.
    auto bare = [&] {
        return ms([&] {
            QPdfWriter w(dir.filePath(QStringLiteral("b.pdf")));
            const int dpi = 1200;
            w.setResolution(dpi);
            w.setPageMargins(QMarginsF(0, 0, 0, 0));
            QPainter painter(&w);
            const QFont font = ReportRenderer::FontFor(report.pages.value(0).boxes.value(0).font, &w);
            QPen pen(Qt::black);
            pen.setWidthF(1);
            for (int p = 0; p < report.pages.size(); ++p) {
                if (p) w.newPage();
                painter.resetTransform();
                painter.scale(ReportRenderer::ScaleFor(dpi), ReportRenderer::ScaleFor(dpi));
                painter.setFont(font);
                painter.setPen(pen);
                for (const PreparedBox &b : report.pages[p].boxes) {
                    const QRectF r = b.rect;
                    painter.drawText(r.adjusted(2, 2, -2, -2), Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, b.text);
                    const QLineF lines[4] = {{r.topLeft(), r.topRight()}, {r.bottomLeft(), r.bottomRight()}, {r.topLeft(), r.bottomLeft()}, {r.topRight(), r.bottomRight()}};
                    painter.drawLines(lines, 4);
                }
            }
        });
    };
    const std::vector<double> pdfs = BenchBest::alternating(3, {pdf, bare});
    line("10,000 rows x 4 memos, PDF", pdfs[0], pdfs[1], "1.5x");
    std::printf("  PDF size: ours %lld bytes, bare %lld\n", QFileInfo(dir.filePath(QStringLiteral("a.pdf"))).size(),
                QFileInfo(dir.filePath(QStringLiteral("b.pdf"))).size());

    TdtmReport dm;
    dm.DataModuleCreate();
    const int n = 100000;
    QString sink;
    auto eval = [&] {
        return ms([&] {
            for (int i = 0; i < n; ++i) {
                dm.frpCommon.SetVariable(QStringLiteral("x"), Variant(i * 1.25));
                sink = ReportValueText(dm.frpCommon.Calc(QStringLiteral("CurrToText(x, )")));
            }
        });
    };
    auto direct = [&] {
        return ms([&] {
            for (int i = 0; i < n; ++i) sink = CurrToText(i * 1.25);
        });
    };
    const std::vector<double> words = BenchBest::alternating(3, {eval, direct});
    line("100,000 CurrToText through the evaluator", words[0], words[1], "10x");
    dm.DataModuleDestroy();
    return 0;
}
