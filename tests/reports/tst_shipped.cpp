#include "ReportPreview.h"
#include "TemplateFixture.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "UfrmPrint.h"
#include "UqdVarUtils.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

// The reports a new installation ships, run as an office runs them: Ctrl+P in
// the main window on a database with a contact, its offices and people and
// their events; each export the print dialog offers, and the preview's save;
// every output read back by a program that is not ours.
namespace {

const QString Contact = QStringLiteral("Ёлкин и партнёры");
const QString Other = QStringLiteral("Берёзка");
const QString Event = QStringLiteral("Звонок: счёт за ёлки");
// Surname, first name, patronymic; sorted by surname they come in this
// order, by patronymic the other way round.
const QStringList People = {QStringLiteral("Алексеева Мария Ивановна"), QStringLiteral("Иванов Пётр Сергеевич"),
                            QStringLiteral("Яковлев Семён Аркадьевич")};

QString run(const QString &program, const QStringList &args, int ms = 180000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(ms)) return QStringLiteral("ERROR: %1 did not finish").arg(program);
    if (p.exitCode() != 0) return QStringLiteral("ERROR: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// LibreOffice, headless, with a profile of this test's own.
QString libreOffice(const QString &file, const QString &to, const QString &outDir) {
    const QString error = run(QStringLiteral("soffice"),
                              {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(outDir + QStringLiteral("/profile")).toString(),
                               QStringLiteral("--headless"), QStringLiteral("--convert-to"), to, QStringLiteral("--outdir"), outDir, file});
    if (error.startsWith(QLatin1String("ERROR"))) return error;
    const QString ext = to.section(u':', 0, 0);
    const QString out = QDir(outDir).filePath(QFileInfo(file).completeBaseName() + u'.' + ext);
    return QFileInfo::exists(out) ? out : QStringLiteral("ERROR: LibreOffice wrote no %1: %2").arg(out, error);
}

QString pdfText(const QString &file) { return run(QStringLiteral("pdftotext"), {file, QStringLiteral("-")}); }

const char *OdfText = R"(
import sys
from odf.opendocument import load
from odf import text, teletype
doc = load(sys.argv[1])
print('\n'.join(teletype.extractText(p) for p in doc.body.getElementsByType(text.P)))
)";

const char *XlsxText = R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
for row in ws.iter_rows(values_only=True):
    print('\n'.join(str(v) for v in row if v is not None and str(v).strip()))
)";

const char *XmlText = R"(
import sys, xml.etree.ElementTree as ET
print('\n'.join(t for t in ET.parse(sys.argv[1]).getroot().itertext() if t.strip()))
)";

// The text an outside reader gets from the file; "ERROR: ..." when it fails.
QString readBack(const QString &file, const QString &work) {
    const QString ext = QFileInfo(file).suffix().toLower();
    if (ext == u"pdf") return pdfText(file);
    if (ext == u"odt" || ext == u"ods") return runPython(QString::fromLatin1(OdfText), {file});
    if (ext == u"xml") return runPython(QString::fromLatin1(XmlText), {file});
    if (ext == u"rtf") {
        const QString pdf = libreOffice(file, QStringLiteral("pdf"), work);
        return pdf.startsWith(QLatin1String("ERROR")) ? pdf : pdfText(pdf);
    }
    if (ext == u"xlsx") {
        // The workbook as openpyxl reads it, and as LibreOffice Calc opens it.
        const QString cells = runPython(QString::fromLatin1(XlsxText), {file});
        if (cells.startsWith(QLatin1String("ERROR"))) return cells;
        const QString csv = libreOffice(file, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), work);
        if (csv.startsWith(QLatin1String("ERROR"))) return csv;
        QFile f(csv);
        if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("ERROR: ") + csv;
        const QString calc = QString::fromUtf8(f.readAll());
        for (const QString &line : cells.split(u'\n', Qt::SkipEmptyParts))
            if (!calc.contains(line.trimmed())) return QStringLiteral("ERROR: Calc lacks \"%1\": %2").arg(line, calc);
        return cells;
    }
    return QString();
}

// Blanks and line ends of a layout count as one blank.
QString flat(const QString &text) { return QString(text).replace(QChar(0xA0), u' ').simplified(); }

} // namespace

class TestShippedReports : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    TfrmMain *m_window = nullptr;
    QString m_contact;
    int m_id = 0;

    QString add(const char *table, const QString &sql) {
        const QString id = QStringLiteral("SHP%1").arg(++m_id, 9, 10, QLatin1Char('0'));
        ExecCommand(dtmMain->trnWorkWrite, QString(sql).replace(QStringLiteral("{id}"), id));
        ExecCommand(dtmMain->trnWorkWrite,
                    QStringLiteral("execute procedure \"pObjectChanged\"('%1', '%2')").arg(id, QLatin1String(table)));
        return id;
    }

    // Runs body on the print dialog opened by Ctrl+P, then closes it.
    template <typename F> void withPrintDialog(const QString &report, F body) {
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto *d = qobject_cast<TfrmPrint *>(QApplication::activeModalWidget());
            if (!d) {
                // Whatever is up instead must not keep the test waiting.
                if (auto *w = qobject_cast<QDialog *>(QApplication::activeModalWidget())) w->reject();
                QFAIL("the print dialog is not up");
            }
            auto close = qScopeGuard([d] {
                if (d->isVisible()) d->reject();
            });
            const auto items = d->lvwReports->findItems(report, Qt::MatchExactly);
            QCOMPARE(items.size(), 1);
            d->lvwReports->setCurrentItem(items.front());
            ran = true;
            body(*d);
        });
        QTest::keyClick(m_window, Qt::Key_P, Qt::ControlModifier);
        QVERIFY(ran);
    }

    // What the report must show, in the text read back.
    void checkText(const QString &report, const QString &read) {
        QVERIFY2(!read.startsWith(QLatin1String("ERROR")), qPrintable(read));
        const QString text = flat(read);
        if (report == u"Карточка контакта") {
            QVERIFY2(text.contains(Contact), qPrintable(text));
            qsizetype last = -1;
            for (const QString &name : People) {
                const qsizetype at = text.indexOf(name);
                QVERIFY2(at > last, qPrintable(name + QStringLiteral(" in ") + text));
                last = at;
            }
            QVERIFY2(!text.contains(QStringLiteral("Сергеевич Пётр Иванов")), qPrintable(text));
        } else if (report == u"Список контактов" || report == u"Телефоны контактов") {
            QVERIFY2(text.contains(Contact) && text.contains(Other), qPrintable(text));
        } else {
            QVERIFY2(text.contains(Event) && text.contains(Contact), qPrintable(text));
        }
    }

    void checkPicture(const QString &file) {
        const QImage image(file);
        QVERIFY2(!image.isNull(), qPrintable(file));
        QVERIFY(image.width() > 500 && image.height() > 700);
        // Ink on the page: not one colour all over.
        const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
        int dark = 0;
        for (int y = 0; y < gray.height(); y += 2)
            for (int x = 0; x < gray.width(); x += 2) dark += qGray(gray.pixel(x, y)) < 128;
        QVERIFY(dark > 100);
    }

private slots:
    void initTestCase() {
        try {
            setUp();
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

private:
    void setUp() {
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QDir shipped(RealDb::BinFolder() + QStringLiteral("/reports"));
        QDir().mkpath(m_db.dir.filePath(QStringLiteral("reports")));
        for (const QString &f : shipped.entryList(QDir::Files))
            QVERIFY(QFile::copy(shipped.filePath(f), m_db.dir.filePath(QStringLiteral("reports/") + f)));

        const QString group = GetValueByPath(&dtmMain->Values(), QStringLiteral("aGroup")).toString().trimmed();
        add("Contact", QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fPhone\") values ('{id}', '%1', '%2', '+7 495 000-00-00')")
                           .arg(group, Other));
        m_contact = add("Contact", QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fPhone\", \"fAddress\") "
                                                  "values ('{id}', '%1', '%2', '+7 495 123-45-67', 'Москва, ул. Ёлочная, 1')")
                                       .arg(group, Contact));
        QString office;
        for (const char *name : {"Главный офис", "Склад на Озёрной"})
            office = add("Office", QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', '%2')")
                                       .arg(m_contact, QString::fromUtf8(name)));
        // Put in by patronymic order, so that neither the order of entry
        // nor the patronymic gives the surnames' order.
        for (const QString &name : {People[2], People[0], People[1]}) {
            const QStringList p = name.split(u' ');
            add("People", QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fFirstName\", \"fLastName\") "
                                         "values ('{id}', '%1', '%2', '%3', '%4', '%5')")
                              .arg(m_contact, office, p[0], p[1], p[2]));
        }
        add("Event", QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                    "values ('{id}', '%1', '%1', cast(current_date - 2 as timestamp) + 0.5, '%2', 0, '-3')")
                          .arg(m_contact, Event));

        dtmWork = new TdtmWork;
        dtmWork->DataModuleCreate();
        // As the program wires them: the current contact of the main window.
        dtmReport->CurrentObject = [](const QString &entity) {
            FbDataSet &ds = dtmWork->qryContact;
            if (entity != u"Contact" || !ds.isActive() || ds.isEmpty()) return QString();
            FbField *f = ds.findField(QStringLiteral("fObject"));
            return f ? f->asString() : QString();
        };
        m_window = new TfrmMain;
        m_window->FormCreate();
        m_window->timTime.stop();
        InstallPrintCommand(m_window);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact)));
    }

private slots:
    void cleanupTestCase() {
        if (m_window) m_window->FormDestroy();
        delete m_window;
        delete dtmWork;
        dtmWork = nullptr;
        m_db.Close();
    }
    void init() { m_db.messages.clear(); }

    // Every report of both engines offers every registered export.
    void exportsReadBack_data() {
        QTest::addColumn<QString>("report");
        QTest::addColumn<int>("index");
        const auto exports = dtmReport->AllExports();
        for (const char *report : {"Карточка контакта", "Список контактов", "События за период"})
            for (int i = 0; i < int(exports.size()); ++i)
                QTest::addRow("%s %s", report, qPrintable(exports[size_t(i)]->DefaultExt())) << QString::fromUtf8(report) << i;
    }
    void exportsReadBack() {
        QFETCH(QString, report);
        QFETCH(int, index);
        QStringList opened;
        PrintOpeners().open = [&](const QString &path) {
            opened << path;
            return true;
        };
        QStringList menu;
        QString shot;
        withPrintDialog(report, [&](TfrmPrint &d) {
            QVERIFY(d.btnExport->isEnabled());
            for (QAction *a : d.pumExport->actions()) menu << a->text();
            d.pumExport->actions().at(index)->trigger();
            if (index == 0 && report == u"Список контактов") shot = SaveWidgetShot(&d, QStringLiteral("print_frf_export"));
            QTest::mouseClick(d.btnExport, Qt::LeftButton);
        });
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QStringList descriptions;
        for (ReportExportFilter *f : dtmReport->AllExports()) descriptions << f->Description();
        QCOMPARE(menu, descriptions);
        QCOMPARE(opened.size(), 1);
        const QString file = opened.front();
        QCOMPARE(QFileInfo(file).suffix(), dtmReport->AllExports()[size_t(index)]->DefaultExt().mid(1));
        if (QStringList{"bmp", "jpg", "png"}.contains(QFileInfo(file).suffix())) {
            checkPicture(file);
        } else {
            QTemporaryDir work;
            checkText(report, readBack(file, work.path()));
        }
    }

    void odtReportReadsBack() {
        QStringList opened;
        PrintOpeners().open = [&](const QString &path) {
            opened << path;
            return true;
        };
        withPrintDialog(QStringLiteral("Телефоны контактов"), [](TfrmPrint &d) {
            QVERIFY(!d.btnExport->isEnabled());
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        });
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QCOMPARE(opened.size(), 1);
        const QString text = readBack(opened.front(), QString());
        checkText(QStringLiteral("Телефоны контактов"), text);
        QVERIFY2(text.contains(Contact + QStringLiteral(": +7 495 123-45-67")), qPrintable(text));
    }

    // "Сохранить" of the preview offers the prepared report and every export.
    void previewSavesEveryExport_data() {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("type");
        QTest::newRow("card as workbook") << QStringLiteral("Карточка контакта") << QStringLiteral("Книга Excel (*.xlsx)");
        QTest::newRow("list as workbook") << QStringLiteral("Список контактов") << QStringLiteral("Книга Excel (*.xlsx)");
        QTest::newRow("events as PDF") << QStringLiteral("События за период") << QStringLiteral("Файл PDF (*.pdf)");
        QTest::newRow("list as picture") << QStringLiteral("Список контактов") << QStringLiteral("Рисунок PNG (*.png)");
    }
    void previewSavesEveryExport() {
        QFETCH(QString, report);
        QFETCH(QString, type);
        QTemporaryDir out;
        const QString name = out.filePath(QStringLiteral("отчёт"));
        QStringList offered;
        auto restore = qScopeGuard([old = ReportPreview::SaveFileDialog()] { ReportPreview::SaveFileDialog() = old; });
        ReportPreview::SaveFileDialog() = [&](QWidget *, const QString &, const QStringList &filters, QString *selected) {
            offered = filters;
            *selected = type;
            return name;
        };
        QString shot;
        withPrintDialog(report, [&](TfrmPrint &d) {
            QTimer::singleShot(0, [&] {
                auto *preview = qobject_cast<ReportPreview *>(QApplication::activeModalWidget());
                QVERIFY(preview);
                auto close = qScopeGuard([preview] { preview->reject(); });
                QAction *save = preview->findChild<QAction *>(QStringLiteral("actSave"));
                QVERIFY(save);
                if (QTest::currentDataTag() == QByteArray("card as workbook")) shot = SaveWidgetShot(preview, QStringLiteral("preview_card"));
                save->trigger();
            });
            QTest::mouseClick(d.btnPreview, Qt::LeftButton);
        });
        QStringList expected{QStringLiteral("Готовый отчёт (*.frp)")};
        for (ReportExportFilter *f : dtmReport->AllExports()) expected << f->Description();
        QCOMPARE(offered, expected);
        const QString ext = type.section(u'.', -1).chopped(1);
        const QString file = name + u'.' + ext;
        QVERIFY2(QFileInfo(file).size() > 0, qPrintable(file));
        if (ext == u"png") {
            checkPicture(file);
        } else {
            checkText(report, readBack(file, out.path()));
        }
    }
};

QTEST_MAIN(TestShippedReports)
#include "tst_shipped.moc"
