/*
 * Drives the print dialog TfrmPrint against a TemplateDatabase: report files of several kinds are
 * written into the database folder's reports directory, and settings under visual/print and
 * visual/report are seeded. The dialog is then either run modally through runDialog or built
 * directly and worked through its public widgets. initTestCase replaces PrintOpeners, so every
 * file the dialog would open or start a viewer for is only recorded in m_opened. init empties the
 * reports folder and that record before each test. The checks cover list order and the remembered
 * choice, parameter panels and saved values, export choice, output files with their names, folder
 * and permissions, the shipped reports, and printing to PDF.
 */
#include "TemplateFixture.h"
#include "UfrmPrint.h"
#include "UqdOdtPrint.h"
#include "UqdLayout.h"
#include "UqdVarUtils.h"
#include "UqdXmlPath.h"
#include "UprgFieldControls.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <unistd.h>

namespace {
// A parameter description with two fields, so panels built from it are expected to have two rows.
const QString Params = QStringLiteral(
    "<params><name>P</name><fields>"
    "<field><name>dFrom</name><type>datetime</type><caption>С даты</caption></field>"
    "<field><name>sName</name><type>string_s</type><caption>Название</caption></field>"
    "</fields></params>");

// A one-band report whose title text shows PARAMS.sName; the description passed in is where the
// dialog looks for the parameters.
QByteArray reportFile(const QString &description) {
    ReportDocument doc;
    doc.description = description;
    ReportBand band;
    band.type = ReportBand::Type::Title;
    band.height = 40;
    ReportView view;
    view.bounds = QRectF(0, 0, 400, 20);
    view.text = QStringLiteral("Отчёт [PARAMS.sName]");
    band.views.append(view);
    doc.bands.append(band);
    return doc.SaveToBytes(false);
}

// A Word template of one paragraph; its query lies in the comments.
void writeDocx(const QString &path) {
    // A minimal docx package: the content types and relationships link document.xml and core.xml,
    // and core.xml's description carries the query.
    const QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    writeZip(path,
             {{QStringLiteral("[Content_Types].xml"),
               xml + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                     "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                     "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                     "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                     "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
                     "</Types>"},
              {QStringLiteral("_rels/.rels"),
               xml + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
                     "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                     "</Relationships>"},
              {QStringLiteral("word/document.xml"),
               xml + "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                     "<w:p><w:r><w:t>Письмо</w:t></w:r></w:p><w:sectPr/></w:body></w:document>"},
              {QStringLiteral("docProps/core.xml"),
               xml + "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description>select 1 from rdb$database</dc:description>"
                     "</cp:coreProperties>"}});
}

TqdNode *setting(const QString &path) { return FindNode(dtmMain->Settings(), path); }
// ForceChild creates every missing part of the slash-separated path, so the value can be seeded
// before the dialog has written any settings.
void setSetting(const QString &path, const QString &value) {
    TqdNode *n = dtmMain->Settings();
    for (const QString &part : path.split(u'/')) n = n->ForceChild(part);
    n->Content().SetString(value);
}

// Runs body on the dialog once it is up, then closes it by button (or Cancel).
template <typename F> bool runDialog(F body, const char *button = "btnCancel") {
    // The zero timer is queued before Execute enters its modal loop, so the lambda runs inside
    // that loop with the dialog as the active modal widget. A failed check inside body only leaves
    // body; the failure is still recorded and the dialog is still closed.
    QTimer::singleShot(0, [=] {
        auto *d = qobject_cast<TfrmPrint *>(QApplication::activeModalWidget());
        if (!d) return;
        body(*d);
        if (auto *b = d->findChild<QPushButton *>(QLatin1String(button))) b->click();
        // Rejects the dialog if the button did not close it or was not found, so Execute always
        // returns.
        if (d->isVisible()) d->reject();
    });
    return TfrmPrint::Execute();
}
} // namespace

class TestPrint : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    QString m_reports;
    QStringList m_opened;

    void clearReports() {
        QDir(m_reports).removeRecursively();
        QDir().mkpath(m_reports);
    }

private slots:
    void initTestCase() {
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_reports = m_db.dir.filePath(QStringLiteral("reports"));
        // Both openers record instead of launching and report success: open records the path;
        // start records the program and its arguments joined by blanks.
        PrintOpeners().open = [this](const QString &path) {
            m_opened << path;
            return true;
        };
        PrintOpeners().start = [this](const QString &program, const QStringList &args) {
            m_opened << program + u' ' + args.join(u' ');
            return true;
        };
    }
    void cleanupTestCase() { m_db.Close(); }
    void init() {
        clearReports();
        m_opened.clear();
    }

    // With no reports, only Printer and Cancel stay enabled, and a screenshot of that state is
    // saved.
    void emptyFoldersLeavePrinterAndCancel() {
        QString shot;
        runDialog([&](TfrmPrint &d) {
            QCOMPARE(d.lvwReports->topLevelItemCount(), 0);
            QVERIFY(!d.btnOK->isEnabled());
            QVERIFY(!d.btnPreview->isEnabled());
            QVERIFY(!d.btnDesign->isEnabled());
            QVERIFY(!d.btnExport->isEnabled());
            QVERIFY(d.btnPrinter->isEnabled());
            QVERIFY(d.btnCancel->isEnabled());
            shot = SaveWidgetShot(&d, QStringLiteral("print_empty"));
        });
        QVERIFY(!shot.isEmpty());
    }

    // The stored index is zero-based: 2 picks "c", while 3, one past the three reports, falls back
    // to the first like 0.
    void lastChoice_data() {
        QTest::addColumn<int>("last");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("0: the first") << 0 << "a";
        QTest::newRow("equal to the count: the first") << 3 << "a";
        QTest::newRow("in range") << 2 << "c";
    }
    void lastChoice() {
        QFETCH(int, last);
        QFETCH(QString, chosen);
        // Sorted by name without regard to case, folders in order.
        writeTestFile(m_reports + QStringLiteral("/B.odt"), "x");
        writeTestFile(m_reports + QStringLiteral("/a.fr3"), reportFile(QString()));
        // The sibling folder "reports.ext" lists its reports after the main folder's, and items
        // show names without extensions.
        QDir().mkpath(m_reports + QStringLiteral(".ext"));
        writeTestFile(m_reports + QStringLiteral(".ext/c.docx"), "x");
        setSetting(QStringLiteral("visual/print/last"), QString::number(last));
        QStringList names;
        QString current;
        runDialog([&](TfrmPrint &d) {
            for (int i = 0; i < d.lvwReports->topLevelItemCount(); ++i) names << d.lvwReports->topLevelItem(i)->text(0);
            current = d.lvwReports->currentItem()->text(0);
            // Choosing the second item and closing by Cancel is still expected to store 1 as the
            // last choice.
            d.lvwReports->setCurrentItem(d.lvwReports->topLevelItem(1));
        });
        QCOMPARE(names, (QStringList{"a", "B", "c"}));
        QCOMPARE(current, chosen);
        QCOMPARE(setting(QStringLiteral("visual/print/last"))->Content().AsInteger(-1), 1);
        // init clears only the main reports folder, so the sibling folder is removed here.
        QDir(m_reports + QStringLiteral(".ext")).removeRecursively();
    }

    // rows is the expected parameter panel row count, -1 meaning no layout at all. In .frf files
    // the description follows "{$REPORTPARAMS" in CP1251. An empty fields element gives a panel
    // with 0 rows, and plain description text gives none.
    void parameterDescriptions_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("rows");
        QTest::newRow(".frf block") << "r.frf" << QByteArray("xx{$REPORTPARAMSabc<fields/>}") << 0;
        QTest::newRow(".frf with fields") << "r.frf" << QByteArray("xx{$REPORTPARAMS\r\n ") + Cp1251::encode(Params) + "}" << 2;
        QTest::newRow(".fr3 with <params>") << "r.fr3" << reportFile(Params) << 2;
        QTest::newRow(".fr3 without") << "r.fr3" << reportFile(QStringLiteral("Просто описание")) << -1;
    }
    void parameterDescriptions() {
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(int, rows);
        writeTestFile(m_reports + u'/' + file, bytes);
        TfrmPrint d;
        d.LoadReportList();
        // Loading the list reads each report file once, however many parameters it has.
        QCOMPARE(d.FileReads, 1);
        TqdLayout *layout = d.Layout(0);
        QCOMPARE(layout ? layout->RowCount() : -1, rows);
        QCOMPARE(d.ShownPanel() != nullptr, rows >= 0);
    }

    void valuesRememberedPerReport() {
        writeTestFile(m_reports + QStringLiteral("/Акт сверки.fr3"), reportFile(Params));
        writeTestFile(m_reports + QStringLiteral("/Другой.odt"), "x");
        // The settings key replaces the blank in the report name with an underscore.
        setSetting(QStringLiteral("visual/report/Акт_сверки/sName"), ParamToText(Variant(QStringLiteral("ООО Ромашка"))));
        Variant answer;
        QString shot;
        {
            TfrmPrint d;
            d.LoadReportList();
            d.FillExportMenu();
            d.show();
            TqdRow *row = d.Layout(0)->RowByName(QStringLiteral("sName"));
            QCOMPARE(GetFieldControlValue(row->Editor(), row->Kind(), QStringLiteral("-3")).toString(), QStringLiteral("ООО Ромашка"));
            // While the panel is up, dtmReport answers params.sName with the remembered value,
            // whatever the case of the prefix.
            dtmReport->frpCommonGetValue(QStringLiteral("params.sName"), answer);
            QCOMPARE(answer.toString(), QStringLiteral("ООО Ромашка"));
            SetFieldControlValue(row->Editor(), row->Kind(), Variant(QStringLiteral("ЗАО \"Лютик\"")), QStringLiteral("-3"));
            // Lets queued events run so the screenshot shows the new value.
            QTest::qWait(50);
            shot = SaveWidgetShot(&d, QStringLiteral("print_params"));
            // Choosing another report and back reads nothing again.
            d.lvwReports->setCurrentItem(d.lvwReports->topLevelItem(1));
            QVERIFY(d.ShownPanel() == nullptr);
            d.lvwReports->setCurrentItem(d.lvwReports->topLevelItem(0));
            QCOMPARE(d.FileReads, 1);
            QVERIFY(d.ShownPanel() != nullptr);
        }
        QVERIFY(!shot.isEmpty());
        // Closing the dialog saves the edited value under the report's key and leaves PARAMS.sName
        // empty in dtmReport.
        QCOMPARE(TextToParam(setting(QStringLiteral("visual/report/Акт_сверки/sName"))->Content().AsString()).toString(),
                 QStringLiteral("ЗАО \"Лютик\""));
        Variant after;
        dtmReport->frpCommonGetValue(QStringLiteral("PARAMS.sName"), after);
        QVERIFY(after.isNullOrEmpty());
    }

    void exportIndexOutOfRangeIsReset() {
        // One past the last of the registered exports.
        setSetting(QStringLiteral("visual/print/export"), QString::number(dtmReport->AllExports().size()));
        TfrmPrint d;
        d.FillExportMenu();
        const QList<QAction *> actions = d.pumExport->actions();
        // One menu action per registered export; the out-of-range index is expected to check the
        // first action and write 0 back.
        QCOMPARE(actions.size(), int(dtmReport->AllExports().size()));
        QVERIFY(actions.front()->isChecked());
        QCOMPARE(setting(QStringLiteral("visual/print/export"))->Content().AsInteger(-1), 0);
        // Choosing an export stores its index and puts its name into the export button's tooltip.
        actions.back()->trigger();
        QCOMPARE(setting(QStringLiteral("visual/print/export"))->Content().AsInteger(-1), int(actions.size()) - 1);
        QCOMPARE(d.btnExport->toolTip(), actions.back()->text());
    }

    // mimeover.ini, written in CP1251, sends output to a temporary folder and names a viewer for
    // .pdf. PDF exports are therefore expected to be started through that viewer and all others
    // opened directly. pdftotext proves the title band was filled with the remembered parameter.
    void everyExportWritesAFile() {
        writeTestFile(m_reports + QStringLiteral("/Сводка.fr3"), reportFile(Params));
        setSetting(QStringLiteral("visual/report/Сводка/sName"), ParamToText(Variant(QStringLiteral("Итоги"))));
        QTemporaryDir out;
        writeTestFile(m_db.dir.filePath(QStringLiteral("mimeover.ini")),
                      Cp1251::encode(QStringLiteral("[TEMP]\r\nPATH=%1\r\n[EXT]\r\n.pdf=/usr/bin/viewer\r\n").arg(out.path())));
        // Removes the ini even when a check leaves the slot early, so later tests use the own
        // folder.
        auto removeIni = qScopeGuard([&] { QFile::remove(m_db.dir.filePath(QStringLiteral("mimeover.ini"))); });
        for (int i = 0; i < int(dtmReport->AllExports().size()); ++i) {
            m_opened.clear();
            TfrmPrint d;
            d.LoadReportList();
            d.FillExportMenu();
            d.pumExport->actions()[i]->trigger();
            d.btnExport->click();
            ReportExportFilter *f = dtmReport->AllExports()[size_t(i)];
            const QString file = out.filePath(QStringLiteral("Сводка") + f->DefaultExt());
            QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));
            QCOMPARE(m_opened.size(), 1);
            if (f->DefaultExt() == u".pdf") {
                QCOMPARE(m_opened.front(), QStringLiteral("/usr/bin/viewer ") + file);
                QProcess p;
                p.start(QStringLiteral("pdftotext"), {file, QStringLiteral("-")});
                QVERIFY(p.waitForFinished());
                QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("Отчёт Итоги")));
            } else {
                QCOMPARE(m_opened.front(), file);
            }
        }
    }

    // Printed documents and exports are their user's alone, and a second one
    // does not overwrite the first.
    void producedFiles_data() {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("configured"); // mimeover.ini names the folder
        QTest::newRow("export, own folder") << QStringLiteral("Сводка.fr3") << QStringLiteral("btnExport") << false;
        QTest::newRow("export, configured folder") << QStringLiteral("Сводка.fr3") << QStringLiteral("btnExport") << true;
        QTest::newRow("OpenDocument, own folder") << QStringLiteral("Контакты.odt") << QStringLiteral("btnOK") << false;
        QTest::newRow("OpenDocument, configured folder") << QStringLiteral("Контакты.odt") << QStringLiteral("btnOK") << true;
        QTest::newRow("Word, own folder") << QStringLiteral("Письмо.docx") << QStringLiteral("btnOK") << false;
    }
    void producedFiles() {
        QFETCH(QString, report);
        QFETCH(QString, button);
        QFETCH(bool, configured);
        // Writes the report of the row's kind; the .odt needs a query file of the same base name
        // beside it.
        if (report.endsWith(u".fr3")) {
            writeTestFile(m_reports + u'/' + report, reportFile(Params));
        } else if (report.endsWith(u".docx")) {
            writeDocx(m_reports + u'/' + report);
        } else {
            writeZip(m_reports + u'/' + report,
                     {{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"}, {QStringLiteral("content.xml"), "<x/>"}});
            writeTestFile(m_reports + QStringLiteral("/Контакты.sql"), "select 1 from rdb$database");
        }
        QTemporaryDir tmp, folder;
        // TMPDIR points at a fresh folder for this row and is restored afterwards, together with
        // any ini written.
        const QByteArray oldTmp = qgetenv("TMPDIR");
        auto restore = qScopeGuard([&] {
            qputenv("TMPDIR", oldTmp);
            QFile::remove(m_db.dir.filePath(QStringLiteral("mimeover.ini")));
        });
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        // Without an ini, output goes into vorsil-<uid> under TMPDIR.
        QString expectedFolder = tmp.filePath(QStringLiteral("vorsil-%1").arg(::getuid()));
        if (configured) {
            writeTestFile(m_db.dir.filePath(QStringLiteral("mimeover.ini")),
                          Cp1251::encode(QStringLiteral("[TEMP]\r\nPATH=%1\r\n").arg(folder.path())));
            expectedFolder = folder.path();
        }
        const QString caption = QFileInfo(report).completeBaseName();
        const QString ext = report.endsWith(u".fr3") ? QStringLiteral(".pdf") : u'.' + QFileInfo(report).suffix();
        QStringList expected;
        // Three runs must yield name, "name (2)" and "name (3)" in that order.
        for (const QString &name : {caption + ext, caption + QStringLiteral(" (2)") + ext, caption + QStringLiteral(" (3)") + ext}) {
            // An earlier one is not written over while a viewer may show it.
            m_opened.clear();
            runDialog([&](TfrmPrint &d) { d.pumExport->actions().front()->trigger(); }, button.toLatin1().constData());
            // Any message the dialog raised is collected by the fixture, and none is allowed.
            QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
            QCOMPARE(m_opened, QStringList{QDir(expectedFolder).filePath(name)});
            expected << name;
        }
        for (const QString &name : expected) {
            const QFileInfo f(QDir(expectedFolder).filePath(name));
            QVERIFY2(f.size() > 0, qPrintable(f.filePath()));
            // Read and written by its owner, by nobody else.
            QCOMPARE(f.permissions() & ~(QFile::ReadUser | QFile::WriteUser), QFile::ReadOwner | QFile::WriteOwner);
        }
        QStringList there = QDir(expectedFolder).entryList(QDir::Files);
        there.sort();
        expected.sort();
        QCOMPARE(there, expected);
        // The own folder must be open to its owner only; a folder named in the ini is not checked.
        if (!configured)
            QCOMPARE(QFileInfo(expectedFolder).permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The own folder's name held by something else: a new folder of ours
    // beside it; one of ours that others may enter is closed first.
    void producedFilesFolderIsOurs() {
        QTemporaryDir tmp, elsewhere;
        const QByteArray oldTmp = qgetenv("TMPDIR");
        auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTmp); });
        qputenv("TMPDIR", QFile::encodeName(tmp.path()));
        const QString mine = tmp.filePath(QStringLiteral("vorsil-%1").arg(::getuid()));
        // A symbolic link takes the own folder's name, so the dialog must not write through it.
        QVERIFY(QFile::link(elsewhere.path(), mine));
        TfrmPrint d;
        // The dialog is expected to make a new real folder named with the own name plus a '-'
        // suffix, closed to group and others.
        const QString folder = d.GetTempFolder();
        QVERIFY2(folder.startsWith(mine + u'-'), qPrintable(folder));
        QVERIFY(QFileInfo(folder).isDir() && !QFileInfo(folder).isSymLink());
        QCOMPARE(QFileInfo(folder).permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup), QFile::Permissions());
        // Replaces the link with a real folder of ours that others may read and enter; the dialog
        // must reuse it and remove those rights.
        QVERIFY(QFile::remove(mine));
        QVERIFY(QDir().mkdir(mine));
        QVERIFY(QFile::setPermissions(mine, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther));
        QCOMPARE(d.GetTempFolder(), mine);
        QCOMPARE(QFileInfo(mine).permissions() & (QFile::ReadOther | QFile::ExeOther), QFile::Permissions());
    }

    // The reports a new installation finds in the program folder.
    void shippedReportsRun_data() {
        QTest::addColumn<QString>("file");
        // One row per shipped .fr3, .frf or .odt, named after its file.
        const QDir shipped(RealDb::BinFolder() + QStringLiteral("/reports"));
        for (const QString &f : shipped.entryList({QStringLiteral("*.fr3"), QStringLiteral("*.frf"), QStringLiteral("*.odt")}, QDir::Files))
            QTest::newRow(qPrintable(f)) << shipped.filePath(f);
    }
    void shippedReportsRun() {
        QFETCH(QString, file);
        // .odt templates are built to a temporary file and must contain their heading text; other
        // kinds go to the report engine below.
        if (file.endsWith(QLatin1String(".odt"))) try {
            QTemporaryDir out;
            TqdOdtPrint odt;
            odt.SetTemplate(file);
            odt.OutputPath = out.filePath(QStringLiteral("x.odt"));
            odt.Build();
            QVERIFY(zipEntry(odt.OutputPath, QStringLiteral("content.xml")).contains("Телефоны контактов"));
            return;
        } catch (const Exception &e) {
            // Newlines are replaced so the whole message shows on one failure line.
            QFAIL(qPrintable(QString(e.message()).replace(u'\n', u' ')));
        }
        // .frf files use the frpCommon engine, all others the frxCommon engine.
        ReportEngine &engine = file.endsWith(QLatin1String(".frf")) ? dtmReport->frpCommon : dtmReport->frxCommon;
        try {
            engine.LoadFromFile(file);
            engine.PrepareReport();
        } catch (const Exception &e) {
            QFAIL(qPrintable(QString(e.message()).replace(u'\n', u' ')));
        }
        QVERIFY(!engine.Prepared.pages.isEmpty());
    }

    void printToAPdfPrinter() {
        writeTestFile(m_reports + QStringLiteral("/Сводка.fr3"), reportFile(Params));
        setSetting(QStringLiteral("visual/report/Сводка/sName"), ParamToText(Variant(QStringLiteral("на печать"))));
        QTemporaryDir out;
        const QString pdf = out.filePath(QStringLiteral("printed.pdf"));
        // The shared printer writes to a PDF file, and the guard clears that file name so later
        // tests do not print into it.
        QPrinter &printer = dtmReport->Printer();
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        auto restore = qScopeGuard([&] { printer.setOutputFileName(QString()); });
        QVERIFY(runDialog([](TfrmPrint &) {}, "btnOK"));
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {pdf, QStringLiteral("-")});
        QVERIFY(p.waitForFinished());
        QVERIFY(QString::fromUtf8(p.readAllStandardOutput()).contains(QStringLiteral("Отчёт на печать")));
    }

    void odtReportOpensTheFilledFile() {
        // The ampersand in the first name checks that the filled content.xml escapes it; the PRT
        // prefix and the ordering give exactly these two paragraphs.
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") "
                                                          "values ('PRT000000001', '-3', 'Альфа & Ко')"));
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") "
                                                          "values ('PRT000000002', '-3', 'Бета')"));
        const QByteArray content =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
            "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
            "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>"
            "<text:p text:style-name=\"data-control\">begin</text:p>"
            "<text:p><text:span text:style-name=\"data-field\">data0.fName</text:span></text:p>"
            "<text:p text:style-name=\"data-control\">end</text:p></office:text></office:body></office:document-content>";
        writeZip(m_reports + QStringLiteral("/Контакты.odt"),
                 {{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"}, {QStringLiteral("content.xml"), content}});
        writeTestFile(m_reports + QStringLiteral("/Контакты.sql"),
                      "select \"fName\" from \"tContact\" where \"fObject\" starting with 'PRT' order by \"fName\"");
        QVERIFY(runDialog([](TfrmPrint &) {}, "btnOK"));
        // OK builds the .odt report and opens the filled file once; its path is the one recorded.
        QCOMPARE(m_opened.size(), 1);
        const QByteArray out = zipEntry(m_opened.front(), QStringLiteral("content.xml"));
        QVERIFY(out.contains("<text:p>Альфа &amp; Ко</text:p><text:p>Бета</text:p>"));
    }
};

// A full QApplication main, since the dialog and its widgets are shown.
QTEST_MAIN(TestPrint)
#include "tst_print.moc"
