#include <QTreeWidget>

#include "PrintDialogSteps.h"
#include "PreparedReport.h"
#include "ReportEngine.h"
#include "ReportPreview.h"
#include "ReportPrinting.h"
#include "TemplateFixture.h"
#include "UfrmMain.h"
#include "UfrmPrint.h"
#include "UqdVarUtils.h"
#include "WidgetShots.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QTreeWidget>
#include <QScopeGuard>
#include <QTimer>

// A list longer than what a report keeps in memory, printed as an office
// prints it: what goes through the temporary file (pages and rows) comes out
// exactly as the whole report held in memory gave it.
namespace {

const int Contacts = 300;
const QString List = QStringLiteral("Список контактов");

// The knobs both ways: everything in memory, or one page and seven rows.
void keepWhole() {
    PreparedReport::MemoryPages() = 1 << 30;
    ReportEngine::MemoryRows() = 1 << 30;
}
void keepLittle() {
    PreparedReport::MemoryPages() = 1;
    ReportEngine::MemoryRows() = 7;
}

// Where two prepared reports differ; empty when they are the same.
QString pagesDiffer(const PreparedReport &a, const PreparedReport &b) {
    if (a.PageCount() != b.PageCount()) return QStringLiteral("%1 pages instead of %2").arg(a.PageCount()).arg(b.PageCount());
    for (int p = 0; p < a.PageCount(); ++p) {
        const PreparedPage x = a.Page(p), y = b.Page(p);
        if (x.size != y.size || x.orientation != y.orientation || x.boxes.size() != y.boxes.size())
            return QStringLiteral("page %1: its size or its number of boxes").arg(p + 1);
        for (int i = 0; i < x.boxes.size(); ++i) {
            const PreparedBox &u = x.boxes[i], &v = y.boxes[i];
            if (u.kind != v.kind || u.rect != v.rect || u.text != v.text || !(u.font == v.font) || u.frame != v.frame ||
                u.align != v.align || u.hasPicture != v.hasPicture)
                return QStringLiteral("page %1, box %2: \"%3\" instead of \"%4\"").arg(p + 1).arg(i).arg(u.text, v.text);
        }
    }
    return QString();
}

// A PDF without what changes from one writing to the next (its dates and
// its document number), each masked by as many bytes.
QByteArray stablePdf(const QString &file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray();
    QString s = QString::fromLatin1(f.readAll());
    static const QRegularExpression varying(QStringLiteral("D:\\d{14}[^)]*|\\d{4}-\\d\\d-\\d\\dT[\\d:.+Z-]+|uuid:[0-9a-fA-F-]+|/ID \\[[^\\]]*\\]"));
    for (auto it = varying.globalMatch(s); it.hasNext();) {
        const auto m = it.next();
        s.replace(m.capturedStart(), m.capturedLength(), QString(m.capturedLength(), u'x'));
    }
    return s.toLatin1();
}

// The entries of a package, its written-at properties left out.
const char *PackageEntries = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for n in sorted(z.namelist()):
    if n in ('docProps/core.xml', 'meta.xml'): continue
    print(n, z.read(n).hex())
)";

// The bytes that must be the same in two exports of one report.
QByteArray exported(const QString &file) {
    const QString ext = QFileInfo(file).suffix();
    if (ext == u"pdf") return stablePdf(file);
    if (ext == u"odt" || ext == u"ods" || ext == u"xlsx") return runPython(QString::fromLatin1(PackageEntries), {file}).toLatin1();
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestLongReport : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    TfrmMain *m_window = nullptr;
    QString m_file;

    // The list prepared whole in memory, as every report was before.
    PreparedReport whole() {
        keepWhole();
        ReportEngine &engine = dtmReport->frpCommon;
        engine.LoadFromFile(m_file);
        engine.PrepareReport();
        PreparedReport report = engine.Prepared;
        engine.Clear();
        return report;
    }

private slots:
    void initTestCase() {
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        CopyShippedReports(m_db.dir.path());
        m_file = m_db.dir.filePath(QStringLiteral("reports/") + List + QStringLiteral(".frf"));
        const QString group = GetValueByPath(&dtmMain->Values(), QStringLiteral("aGroup")).toString().trimmed();
        // Names that wrap now and then, and one address longer than a page,
        // which goes on over the next page.
        QString tall;
        for (int i = 1; i <= 80; ++i) tall += QStringLiteral("%1\n").arg(i);
        for (int i = 0; i < Contacts; ++i) {
            const QString name = i % 17 == 5 ? QStringLiteral("Ёлкин и партнёры, торговый дом садовых товаров и ёлочных украшений № %1").arg(i)
                                             : QStringLiteral("Фирма «Берёзка» %1").arg(i, 4, 10, QLatin1Char('0'));
            ExecCommand(dtmMain->trnWorkWrite,
                        QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fPhone\", \"fAddress\") "
                                       "values ('LNG%1', '%2', '%3', '+7 495 %4', '%5')")
                            .arg(i, 9, 10, QLatin1Char('0'))
                            .arg(group, name, QString::number(1000000 + i), i == 120 ? tall : QStringLiteral("Москва, ул. Ёлочная, %1").arg(i)));
        }
        m_window = OpenPrintingWindow();
        QVERIFY(m_window);
    }
    void cleanupTestCase() {
        ClosePrintingWindow(m_window);
        m_db.Close();
        keepWhole();
    }
    void init() { m_db.messages.clear(); }
    void cleanup() {
        PreparedReport::MemoryPages() = 16;
        ReportEngine::MemoryRows() = 4096;
        ReportPreview::FirstPagesDelay() = 400;
    }

    // The fixture is what the test means: more pages and rows than kept, a
    // text split over two pages.
    void fixtureIsLongerThanWhatIsKept() {
        const PreparedReport report = whole();
        QVERIFY(report.PageCount() > 5);
        bool split = false;
        for (int p = 0; p < report.PageCount(); ++p)
            for (const PreparedBox &b : report.Page(p).boxes)
                split = split || (b.text.contains(QLatin1String("\n79\n")) && !b.text.startsWith(QLatin1String("1\n")));
        QVERIFY(split);
    }

    // Each export of the print dialog, its pages taken while they are made
    // and the rows read back from the file, writes what the whole report
    // held in memory wrote.
    void exportsEqualTheWholeReport_data() {
        QTest::addColumn<int>("index");
        const auto exports = dtmReport->AllExports();
        for (int i = 0; i < int(exports.size()); ++i) QTest::addRow("%s", qPrintable(exports[size_t(i)]->DefaultExt())) << i;
    }
    void exportsEqualTheWholeReport() {
        QFETCH(int, index);
        ReportExportFilter *filter = dtmReport->AllExports()[size_t(index)];
        QTemporaryDir out;
        const PreparedReport report = whole();
        const QString expected = out.filePath(QStringLiteral("whole") + filter->DefaultExt());
        filter->FileName = expected;
        filter->Export(report);

        keepLittle();
        QStringList opened;
        PrintOpeners().open = [&](const QString &path) {
            opened << path;
            return true;
        };
        WithPrintDialog(m_window, List, [&](TfrmPrint &d) {
            d.pumExport->actions().at(index)->trigger();
            QTest::mouseClick(d.btnExport, Qt::LeftButton);
        });
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QCOMPARE(opened.size(), 1);
        QVERIFY(dtmReport->frpCommon.Prepared.IsEmpty());   // nothing held after the export
        const QByteArray ours = exported(opened.front());
        QVERIFY(!ours.isEmpty());
        QVERIFY(ours == exported(expected));
        if (dynamic_cast<ReportImageExport *>(filter)) {
            // A picture a page, every one the same.
            for (int p = 1; p < report.PageCount(); ++p)
                QVERIFY2(exported(ReportImageExport::PageFileName(opened.front(), p)) == exported(ReportImageExport::PageFileName(expected, p)),
                         qPrintable(QString::number(p)));
            QVERIFY(!QFileInfo::exists(ReportImageExport::PageFileName(opened.front(), report.PageCount())));
        }
    }

    // Printing reads the pages back one at a time and prints what the whole
    // report printed.
    void printingEqualsTheWholeReport() {
        QTemporaryDir out;
        QPrinter &printer = dtmReport->Printer();
        printer.setOutputFormat(QPrinter::PdfFormat);
        auto restore = qScopeGuard([&] { printer.setOutputFileName(QString()); });
        printer.setOutputFileName(out.filePath(QStringLiteral("whole.pdf")));
        PrintPreparedReport(whole(), printer, 1, true);

        keepLittle();
        printer.setOutputFileName(out.filePath(QStringLiteral("printed.pdf")));
        WithPrintDialog(m_window, List, [](TfrmPrint &d) { QTest::mouseClick(d.btnOK, Qt::LeftButton); });
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        const QByteArray printed = stablePdf(out.filePath(QStringLiteral("printed.pdf")));
        QVERIFY(!printed.isEmpty());
        QVERIFY(printed == stablePdf(out.filePath(QStringLiteral("whole.pdf"))));
    }

    // The preview comes up with the first pages while the others are still
    // being made, saving and printing waiting for them; at the end it holds
    // the whole report's pages.
    void previewShowsFirstPagesWhileTheRestCome() {
        const PreparedReport report = whole();
        keepLittle();
        ReportPreview::FirstPagesDelay() = 0;
        int firstSeen = -1;
        bool waited = false, checked = false;
        QString shot, differs;
        WithPrintDialog(m_window, List, [&](TfrmPrint &d) {
            QTimer poll;
            poll.setInterval(0);
            connect(&poll, &QTimer::timeout, [&] {
                auto *preview = qobject_cast<ReportPreview *>(QApplication::activeModalWidget());
                if (!preview) return;
                if (firstSeen < 0) {
                    firstSeen = preview->Report().PageCount();
                    waited = preview->Preparing() && !preview->findChild<QAction *>(QStringLiteral("actSave"))->isEnabled() &&
                             !preview->findChild<QAction *>(QStringLiteral("actPrint"))->isEnabled();
                }
                if (preview->Preparing()) return;
                poll.stop();
                checked = true;
                differs = pagesDiffer(preview->Report(), report);
                if (differs.isEmpty() && !preview->findChild<QAction *>(QStringLiteral("actSave"))->isEnabled()) differs = QStringLiteral("save stays off");
                // The last page: read back from the file.
                preview->ScrollArea()->verticalScrollBar()->setValue(preview->ScrollArea()->verticalScrollBar()->maximum());
                shot = SaveWidgetShot(preview, QStringLiteral("preview_long_list_end"));
                preview->reject();
            });
            poll.start();
            QTest::mouseClick(d.btnPreview, Qt::LeftButton);
        });
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QVERIFY(firstSeen >= 1);
        QVERIFY2(firstSeen < report.PageCount(), qPrintable(QString::number(firstSeen)));
        QVERIFY(waited);
        QVERIFY(checked);
        QVERIFY2(differs.isEmpty(), qPrintable(differs));
        QVERIFY(!shot.isEmpty());
    }

    // Closing the preview while the pages come ends the preparation quietly.
    void closingThePreviewEndsThePreparation() {
        const int pages = whole().PageCount();
        keepLittle();
        ReportPreview::FirstPagesDelay() = 0;
        int shown = -1;
        WithPrintDialog(m_window, List, [&](TfrmPrint &d) {
            QTimer::singleShot(0, [&] {
                auto *preview = qobject_cast<ReportPreview *>(QApplication::activeModalWidget());
                QVERIFY(preview);
                QVERIFY(preview->Preparing());
                shown = preview->Report().PageCount();
                preview->reject();
            });
            QTest::mouseClick(d.btnPreview, Qt::LeftButton);
            QVERIFY(qobject_cast<TfrmPrint *>(QApplication::activeModalWidget()));
        });
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QVERIFY(shown >= 1 && shown < pages);
        QVERIFY(dtmReport->frpCommon.Prepared.IsEmpty());
    }
};

QTEST_MAIN(TestLongReport)
#include "tst_longreport.moc"
