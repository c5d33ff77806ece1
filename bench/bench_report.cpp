// Reports: the spreadsheet export beside libxlsxwriter writing the same cells,
// the PDF export beside a bare QPdfWriter drawing the same texts in the same
// font, alignment and wrapping and the same frame lines at the same resolution,
// and money words through the expression evaluator beside the direct call.
// Best of 3, warm, the order alternating. Each line: figure, anchor, ratio.
// Then "Список контактов" on a database of VR_BENCH_CONTACTS contacts (10,000
// by default; the filled database is kept under /tmp/vr-bench-cache) to PDF
// as the print dialog's export runs it, and into the preview until its first
// pages show, each run in a process of its own for its peak memory; beside a
// bare statement reading the same rows drawn straight onto a bare QPdfWriter.
// VR_BENCH_STEPS=list runs that part alone.
#include "NumberWords.h"
#include "BenchBest.h"
#include "BenchCache.h"
#include "BenchReport.h"
#include "ReportPreview.h"
#include "ReportRenderer.h"
#include "ReportEngine.h"
#include "UdtmReport.h"
#include "UqdExcFilter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <xlsxwriter.h>

namespace {
using BenchBest::ms;

// Reads VmHWM, the process's peak resident memory, from /proc/self/status. The value is in kB and
// is divided by 1024 to give MB: "VmHWM:   204800 kB" is trimmed to "204800 kB", its first word is
// 204800, and that gives 200.0. Returns -1 when the file cannot be opened or has no such line.
double peakMb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

// Contacts with a phone and an address, in name order the same as by key.
QString fillContacts(const QString &folder, const QString &db, int contacts) {
    // If creating the database fails, its error is returned and no contacts are inserted.
    if (const QString error = BenchWork::createStartedDatabase(folder, db); !error.isEmpty()) return error;
    // One execute block inserts every contact on the server. Keys and names share the same 7-digit
    // zero-padded counter, so name order is key order. For i = 42: key BENCH0000042, name "Фирма
    // 0000042", phone "+7 495 0000042", house 42. House numbers repeat every 200 contacts.
    BenchWork::execute(db, {QStringLiteral("execute block as declare i integer = 0; begin\n"
                                           "  while (i < %1) do begin\n"
                                           "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\", \"fPhone\", \"fAddress\") values\n"
                                           "      ('BENCH' || lpad(:i, 7, '0'), '-3', 'Фирма ' || lpad(:i, 7, '0'), '-3',\n"
                                           "       '+7 495 ' || lpad(mod(:i, 1000000), 7, '0'), 'Москва, ул. Тверская, дом ' || mod(:i, 200));\n"
                                           "    i = i + 1; end end")
                                .arg(contacts)});
    // An empty string tells the caller the fill succeeded.
    return QString();
}

// Both the report's title and the base name of its .frf file under reports/.
const QString ListReport = QStringLiteral("Список контактов");

// One side in this process: "pdf" (the print dialog's export), "preview"
// (until the preview shows its first pages) or "bare". Prints
// "ms peak-MB exit-ms pages".
int listChild(const QString &side, const QString &folder, const QString &db) {
    // Messages go to stderr so that stdout carries only the result line, which runChild parses.
    BenchWork::messagesToStderr();
    // Set before the modules start, pointing at the key file in this run's folder.
    qputenv("VR_KEY_FILE", QDir(folder).filePath(QStringLiteral("key")).toLocal8Bit());
    auto modules = std::make_unique<BenchWork::Modules>();
    // Exit code 1 makes runChild record no figures for this run.
    if (const QString error = modules->start(folder, db); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    auto report = std::make_unique<TdtmReport>();
    report->DataModuleCreate();
    // Loaded from the program's own reports folder.
    const QString file = BenchWork::BinFolder() + QStringLiteral("/reports/") + ListReport + QStringLiteral(".frf");
    const QString pdfName = QDir(folder).filePath(side + QStringLiteral(".pdf"));
    int pages = 0;
    QElapsedTimer t;
    // The clock starts after the modules are up, so only the report's own work is timed.
    t.start();
    if (side == u"pdf") {
        ReportPdfExport pdf;
        pdf.FileName = pdfName;
        report->frpCommon.LoadFromFile(file);
        report->frpCommon.ExportTo(pdf);
        pages = pdf.PagesExported();
    } else if (side == u"preview") {
        report->frpCommon.LoadFromFile(file);
        // Closed as soon as it is up: the time is that of its first pages.
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto *p = qobject_cast<ReportPreview *>(QApplication::activeModalWidget())) {
                pages = p->Report().PageCount();
                p->reject();
            }
        });
        poll.start();
        ReportPreview::ShowPreparing(report->frpCommon);
    } else {
        // The same select, each row drawn as it comes: the least that gives the same PDF.
        FbStatement st(&dtmMain->dtbMain, &dtmMain->trnRead);
        // The read transaction starts on execute, so no explicit start is needed.
        st.setAutoStartTransaction(true);
        // Only keys above twelve zeros are kept, so rows keyed like '-3' (since '-' sorts before
        // '0') are left out. Same text as the report's select.
        st.setSql(QStringLiteral("select c.\"fName\", c.\"fPhone\", c.\"fAddress\" from \"tContact\" c  where (c.\"fObject\" > '000000000000')  order by c.\"fName\""));
        st.execute();
        // QSaveFile replaces the target only on commit.
        QSaveFile out(pdfName);
        out.open(QIODevice::WriteOnly);
        QPdfWriter w(&out);
        const int dpi = 1200;
        w.setResolution(dpi);
        // 794 × 1123 units at 96 per inch give 595.5 × 842.25 pt, close to A4. All drawing below
        // uses these 96-dpi units.
        w.setPageSize(QPageSize(QSizeF(794 * 72.0 / 96.0, 1123 * 72.0 / 96.0), QPageSize::Point, QString(), QPageSize::ExactMatch));
        // Zero margins put the painter's origin at the page corner.
        w.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&w);
        // Three fonts: the spec's default, the same in bold, and a size-8 regular one for the
        // footer.
        ReportFontSpec spec;
        const QFont font = ReportRenderer::FontFor(spec, &w);
        spec.bold = true;
        const QFont bold = ReportRenderer::FontFor(spec, &w);
        spec.size = 8;
        spec.bold = false;
        const QFont small = ReportRenderer::FontFor(spec, &w);
        QPen pen(Qt::black);
        pen.setWidthF(1);
        // Columns span 38–338, 338–488 and 488–756. 756 is 38 + 718, the width the title and
        // footer use, which leaves a 38-unit right margin on the 794-unit page.
        const double lefts[3] = {38, 338, 488}, widths[3] = {300, 150, 268};
        // Each cell is 20 high with its text inset by 2 on every side. Its four frame lines are
        // drawn separately, so shared edges are drawn twice.
        auto cells = [&](double top, const QString (&texts)[3]) {
            for (int c = 0; c < 3; ++c) {
                const QRectF r(lefts[c], top, widths[c], 20);
                painter.drawText(r.adjusted(2, 2, -2, -2), Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, texts[c]);
                const QLineF lines[4] = {{r.topLeft(), r.topRight()}, {r.bottomLeft(), r.bottomRight()}, {r.topLeft(), r.bottomLeft()}, {r.topRight(), r.bottomRight()}};
                painter.drawLines(lines, 4);
            }
        };
        // Starting at the page height forces the first row to open a page.
        double y = 1123;
        int rows = 0;
        auto footer = [&] {
            painter.setFont(small);
            // The footer box runs from 1065 (1123 − 38 − 20) for 18 units and shows the current
            // page count.
            painter.drawText(QRectF(38, 1123 - 38 - 20, 718, 18), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("Страница %1").arg(pages));
        };
        for (; !st.eof(); st.next(), ++rows) {
            // A row ending below 1061 (1123 − 38 − 24) starts a new page. For example, y = 1045
            // gives 1065 > 1061.
            if (y + 20 > 1123 - 38 - 24) {
                // The writer already holds the first page, so the footer and newPage are only
                // needed from the second page on.
                if (pages) {
                    footer();
                    w.newPage();
                }
                ++pages;
                // scale multiplies the current transform, so the transform is reset first to stop
                // the scale compounding page after page.
                painter.resetTransform();
                painter.scale(ReportRenderer::ScaleFor(dpi), ReportRenderer::ScaleFor(dpi));
                painter.setPen(pen);
                y = 38;
                // The title appears on page 1 only, and rows start 40 below it.
                if (pages == 1) {
                    painter.setFont(bold);
                    painter.drawText(QRectF(38, y, 718, 28), QStringLiteral("Список контактов"));
                    y += 40;
                }
                painter.setFont(bold);
                // The header row is repeated on every page. Its 22-unit advance leaves 2 units
                // below its 20-unit cells.
                cells(y, {QStringLiteral("Название"), QStringLiteral("Телефон"), QStringLiteral("Адрес")});
                y += 22;
                painter.setFont(font);
            }
            cells(y, {st.value(0).toString(), st.value(1).toString(), st.value(2).toString()});
            y += 20;
        }
        painter.setFont(bold);
        // The total goes 6 units below the last row, on the last page.
        painter.drawText(QRectF(38, y + 6, 718, 20), QStringLiteral("Всего контактов: %1").arg(rows));
        footer();
        // The painter is ended before commit, so the PDF is complete when the file is moved into
        // place.
        painter.end();
        st.close();
        out.commit();
    }
    // The figure is taken before memory is read and before teardown.
    const double took = t.nsecsElapsed() / 1e6;
    const double peak = peakMb();
    // Times the teardown of the data module and modules, reported as the "exit" figure.
    QElapsedTimer exit;
    exit.start();
    report->DataModuleDestroy();
    report.reset();
    modules.reset();
    // runChild expects exactly these four space-separated fields on the last line.
    std::printf("%.1f %.1f %.1f %d\n", took, peak, exit.nsecsElapsed() / 1e6, pages);
    return 0;
}

// A value of -1 marks a run that produced no figures.
struct ChildRun {
    double ms = -1, peak = -1, exit = -1;
    int pages = 0;
};

// Reruns this program with VR_BENCH_LIST_SIDE set, so main hands it to listChild.
ChildRun runChild(const QString &side, const QString &folder, const QString &db) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VR_BENCH_LIST_SIDE"), side);
    env.insert(QStringLiteral("VR_BENCH_LIST_DIR"), folder);
    env.insert(QStringLiteral("VR_BENCH_LIST_DB"), db);
    p.setProcessEnvironment(env);
    // The child's stderr goes straight to ours, while its stdout is captured.
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), {});
    ChildRun r;
    // Waits up to an hour (3,600,000 ms). A timeout or a nonzero exit leaves every figure at -1.
    if (!p.waitForFinished(3600000) || p.exitCode() != 0) return r;
    // Only the last output line is read, so earlier output is ignored.
    const QList<QByteArray> f = p.readAllStandardOutput().trimmed().split('\n').last().split(' ');
    if (f.size() < 4) return r;
    r = {f[0].toDouble(), f[1].toDouble(), f[2].toDouble(), f[3].toInt()};
    return r;
}

int listBench() {
    const int contacts = BenchWork::sizeFromEnv("VR_BENCH_CONTACTS", 10000);
    // The folder is removed when listBench returns, after every child has finished.
    QTemporaryDir dir;
    const QString folder = dir.path();
    QDir().mkpath(folder + QStringLiteral("/reports"));
    QFile::copy(BenchWork::BinFolder() + QStringLiteral("/reports/") + ListReport + QStringLiteral(".frf"),
                folder + QStringLiteral("/reports/") + ListReport + QStringLiteral(".frf"));
    // The cache key carries the contact count, so each size has its own database. The callback
    // creates and fills a fresh one.
    const QString error = BenchWork::cachedStartedDatabase(folder, QStringLiteral("report-contacts-%1").arg(contacts),
                                                           [contacts](const QString &f, const QString &db) { return fillContacts(f, db, contacts); });
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString db = QDir(folder).filePath(QStringLiteral("vr.gdb"));
    const int rounds = BenchWork::sizeFromEnv("VR_BENCH_ROUNDS", 3);
    const QStringList sides{QStringLiteral("pdf"), QStringLiteral("bare"), QStringLiteral("preview")};
    QVector<ChildRun> best(sides.size());
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < sides.size(); ++k) {
            // Each round starts one side later. Round 0 runs pdf, bare, preview; round 1 runs
            // bare, preview, pdf; round 2 runs preview, pdf, bare. best stays indexed by side: 0
            // pdf, 1 bare, 2 preview.
            const int i = (r + k) % int(sides.size());
            const ChildRun run = runChild(sides[i], folder, db);
            ChildRun &b = best[i];
            if (run.ms < 0) continue;
            // Pages come from the fastest run. Peak and exit keep their own minima, which can come
            // from other runs.
            if (b.ms < 0 || run.ms < b.ms) {
                b.ms = run.ms;
                b.pages = run.pages;
            }
            if (b.peak < 0 || run.peak < b.peak) b.peak = run.peak;
            if (b.exit < 0 || run.exit < b.exit) b.exit = run.exit;
        }
    std::printf("\"%s\" on %d contacts, best of %d, each run in a process of its own:\n", qPrintable(ListReport), contacts, rounds);
    line("  to PDF (print dialog's export)", best[0].ms, best[1].ms, "linear");
    std::printf("  peak memory: ours %.1f MB (%d pages), bare %.1f MB  (goal < 200 MB at 1,000,000)\n", best[0].peak, best[0].pages, best[1].peak);
    std::printf("  modules closed after the export: ours %.1f ms, bare %.1f ms  (goal < 500 ms)\n", best[0].exit, best[1].exit);
    std::printf("  preview up with its first pages: %.1f ms (%d pages shown), peak %.1f MB  (goal < 1 s)\n", best[2].ms, best[2].pages, best[2].peak);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    // Set before QApplication is made, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    // Child mode: runs one side and exits.
    if (qEnvironmentVariableIsSet("VR_BENCH_LIST_SIDE"))
        return listChild(qEnvironmentVariable("VR_BENCH_LIST_SIDE"), qEnvironmentVariable("VR_BENCH_LIST_DIR"), qEnvironmentVariable("VR_BENCH_LIST_DB"));
    if (qEnvironmentVariable("VR_BENCH_STEPS") == u"list") return listBench();
    QTemporaryDir dir;
    // The same prepared report feeds every spreadsheet and PDF figure below.
    const PreparedReport report = makeReport(10000);

    auto exc = [&] {
        return ms([&] {
            TqdExcFilter f;
            f.FileName = dir.filePath(QStringLiteral("a.xlsx"));
            f.Export(report);
        });
    };
    // Writes the boxes in page order, four to a row. Box i goes to column i % 4, and the row
    // advances after column 3. The row counter carries across pages.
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
            // The file is written when the workbook closes.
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
            // A single font, taken from the first box of the first page, is used for every box.
            // value() yields a default when the report is empty.
            const QFont font = ReportRenderer::FontFor(report.pages.value(0).boxes.value(0).font, &w);
            QPen pen(Qt::black);
            pen.setWidthF(1);
            for (int p = 0; p < report.pages.size(); ++p) {
                // Every page but the first begins with newPage, because the writer opens its first
                // page itself.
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
    // Each side converts the same 100,000 amounts: 0, 1.25, 2.5 and so on.
    const int n = 100000;
    // Each result is assigned here, so every call's output is used.
    QString sink;
    auto eval = [&] {
        return ms([&] {
            for (int i = 0; i < n; ++i) {
                // x is rebound before each evaluation, so the expression sees the new amount.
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
    // The data module is torn down before the list part starts its own processes.
    dm.DataModuleDestroy();
    // The list part always follows, and its result is the program's exit status.
    return listBench();
}
