/*
 * Runs the shipped reports through the main window's print dialog against a database that setUp
 * fills with two ordinary contacts, offices, people and an event, plus one contact whose values
 * are longer than their boxes. Every export is saved by clicking in the dialog, and
 * PrintOpeners().open is replaced so that it records the written path instead of opening it. The
 * files are then read back by outside programs (pdftotext, odfpy, openpyxl, ElementTree, headless
 * LibreOffice). Their text is checked by checkText and their pictures by checkPicture.
 * longValuesPrintWhole also lays the PDF word boxes over the pages of the XML export. The report
 * card follows the row located in dtmWork->qryContact, which stays on m_contact except while
 * longValuesPrintWhole moves it to m_long.
 */
#include "PrintDialogSteps.h"
#include "PreparedReport.h"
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
#include <QHash>
#include <QImage>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QXmlStreamReader>

// The reports a new installation ships, run as an office runs them: Ctrl+P in
// the main window on a database with a contact, its offices and people and
// their events; each export the print dialog offers, and the preview's save;
// every output read back by a program that is not ours.
namespace {

// checkText looks for these exact strings in the text read back, so each output must carry the
// Cyrillic letters, ё included, unchanged.
const QString Contact = QStringLiteral("Ёлкин и партнёры");
const QString Other = QStringLiteral("Берёзка");
const QString Event = QStringLiteral("Звонок: счёт за ёлки");
// Surname, first name, patronymic; sorted by surname they come in this
// order, by patronymic the other way round.
const QStringList People = {QStringLiteral("Алексеева Мария Ивановна"), QStringLiteral("Иванов Пётр Сергеевич"),
                            QStringLiteral("Яковлев Семён Аркадьевич")};

// Callers can tell failure only by the "ERROR: " prefix, which is returned on a timeout (by
// default 180000 ms, three minutes) or on a non-zero exit. Otherwise the result is the program's
// stdout decoded as UTF-8.
QString run(const QString &program, const QStringList &args, int ms = 180000) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(ms)) return QStringLiteral("ERROR: %1 did not finish").arg(program);
    if (p.exitCode() != 0) return QStringLiteral("ERROR: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// LibreOffice, headless, with a profile of this test's own.
QString libreOffice(const QString &file, const QString &to, const QString &outDir) {
    // -env:UserInstallation points LibreOffice at a profile under outDir instead of the user's
    // own.
    const QString error = run(QStringLiteral("soffice"),
                              {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(outDir + QStringLiteral("/profile")).toString(),
                               QStringLiteral("--headless"), QStringLiteral("--convert-to"), to, QStringLiteral("--outdir"), outDir, file});
    if (error.startsWith(QLatin1String("ERROR"))) return error;
    // The extension is what comes before the first colon of `to`: "pdf" for "pdf", "csv" for the
    // CSV filter string.
    const QString ext = to.section(u':', 0, 0);
    // LibreOffice names its output after the input's complete base name, e.g. …/card-odt.odt
    // becomes outDir/card-odt.pdf. A run can exit with 0 and still write nothing, hence the
    // existence check, which puts the program's output into the message.
    const QString out = QDir(outDir).filePath(QFileInfo(file).completeBaseName() + u'.' + ext);
    return QFileInfo::exists(out) ? out : QStringLiteral("ERROR: LibreOffice wrote no %1: %2").arg(out, error);
}

// LibreOffice, headless, turning several documents into PDF in one run (one
// start of the office for all); the PDFs go to outDir under the files' names.
QString libreOfficeToPdf(const QStringList &files, const QString &outDir) {
    // The files are appended after the options, and one start of soffice converts them all. Only
    // the run's failure is returned; a PDF that was not written shows up later when pdfWords reads
    // it.
    const QString error = run(QStringLiteral("soffice"),
                              QStringList{QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(outDir + QStringLiteral("/profile")).toString(),
                                          QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                                          QStringLiteral("--outdir"), outDir} + files);
    return error.startsWith(QLatin1String("ERROR")) ? error : QString();
}

// With "-" as the output file, pdftotext writes to stdout, which run returns.
QString pdfText(const QString &file) { return run(QStringLiteral("pdftotext"), {file, QStringLiteral("-")}); }

// Prints the text of every text:p paragraph, one per line; used for .ods as well as .odt.
const char *OdfText = R"(
import sys
from odf.opendocument import load
from odf import text, teletype
doc = load(sys.argv[1])
print('\n'.join(teletype.extractText(p) for p in doc.body.getElementsByType(text.P)))
)";

// Prints, row by row, every non-blank cell value of the active sheet, one per line.
const char *XlsxText = R"(
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
for row in ws.iter_rows(values_only=True):
    print('\n'.join(str(v) for v in row if v is not None and str(v).strip()))
)";

// Prints every non-blank text node of the XML in document order.
const char *XmlText = R"(
import sys, xml.etree.ElementTree as ET
print('\n'.join(t for t in ET.parse(sys.argv[1]).getroot().itertext() if t.strip()))
)";

// The text an outside reader gets from the file; "ERROR: ..." when it fails.
QString readBack(const QString &file, const QString &work) {
    // Image suffixes never reach this function; any suffix not handled below gives an empty
    // string, which checkText then fails.
    const QString ext = QFileInfo(file).suffix().toLower();
    if (ext == u"pdf") return pdfText(file);
    if (ext == u"odt" || ext == u"ods") return runPython(QString::fromLatin1(OdfText), {file});
    if (ext == u"xml") return runPython(QString::fromLatin1(XmlText), {file});
    if (ext == u"rtf") {
        // RTF is read as LibreOffice lays it out: converted to PDF first, then passed through
        // pdftotext.
        const QString pdf = libreOffice(file, QStringLiteral("pdf"), work);
        return pdf.startsWith(QLatin1String("ERROR")) ? pdf : pdfText(pdf);
    }
    if (ext == u"xlsx") {
        // The workbook as openpyxl reads it, and as LibreOffice Calc opens it.
        const QString cells = runPython(QString::fromLatin1(XlsxText), {file});
        if (cells.startsWith(QLatin1String("ERROR"))) return cells;
        // The filter options after the second colon are passed to Calc's CSV export as written.
        const QString csv = libreOffice(file, QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76"), work);
        if (csv.startsWith(QLatin1String("ERROR"))) return csv;
        QFile f(csv);
        if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("ERROR: ") + csv;
        const QString calc = QString::fromUtf8(f.readAll());
        // Every non-empty line openpyxl printed must occur, trimmed, somewhere in Calc's CSV. This
        // is a substring test, not a cell-by-cell comparison; on success openpyxl's text is
        // returned.
        for (const QString &line : cells.split(u'\n', Qt::SkipEmptyParts))
            if (!calc.contains(line.trimmed())) return QStringLiteral("ERROR: Calc lacks \"%1\": %2").arg(line, calc);
        return cells;
    }
    return QString();
}

// Values longer than their boxes: a name of 246 characters, a person's name
// of 300, a list of phones, an address, a note and a description with an amount.
const QString LongName = QStringLiteral("Общество с ограниченной ответственностью «Северо-Западная торгово-промышленная компания по "
                                        "поставкам строительных материалов, отделочного оборудования, садового инвентаря и игрушек "
                                        "для магазинов и складов Санкт-Петербурга и Ленинградской области»");
// Surname, first name and patronymic; joined with single spaces they make 300 characters, which
// longValuesPrintWhole asserts before anything else.
const QStringList LongPerson = {QStringLiteral("Салтыкова-Щедрина Римского-Корсакова Петрова-Водкина Мамина-Сибиряка Бонч-Бруевича Соколова-Микитова"),
                                QStringLiteral("Анна-Мария Елизавета Александра Екатерина Анастасия Валентина Маргарита Станислава Антонина Ульяна"),
                                QStringLiteral("Константиновна Святославовна Вячеславовна Владиславовна Александровна Станиславовна Ростиславовна Ян")};
const QString LongPhones = QStringLiteral("+7 495 123-45-67, +7 812 765-43-21 доб.5");
const QString LongAddress = QStringLiteral("Санкт-Петербург, Васильевский остров, 17-я линия, дом 58, корпус 2, строение 1, офис 315 "
                                           "(вход со двора, третий этаж)");
const QString LongNote = QStringLiteral("Постоянный покупатель с 2019 года. Заказы к праздникам собирать заранее, счета присылать "
                                        "на почту бухгалтерии и дублировать курьером; по пятницам склад не принимает машины после 15:00, "
                                        "пропуск заказывать накануне у охраны.");
const QString LongEvent = QStringLiteral("Подписан договор № 15/2026 на сумму 1 234 567,89 руб. на поставку ёлочных игрушек и гирлянд "
                                         "к Новому году; оплата в три этапа, первый — до 25 декабря");

// One word as pdftotext -bbox reports it, with its box.
struct PdfWord {
    QRectF rect;      // points from the page's top left corner
    QString text;
};
// The page size is read from the page element's width and height attributes; the words are kept in
// the order pdftotext emits them.
struct PdfPage {
    QSizeF size;
    QVector<PdfWord> words;
};

// The words of a PDF with their boxes, as pdftotext finds them; an empty list
// with the error in *error when it fails.
QVector<PdfPage> pdfWords(const QString &file, QString *error) {
    // -bbox writes XHTML with page elements carrying width and height, and word elements carrying
    // xMin, yMin, xMax and yMax.
    const QString xml = run(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), file, QStringLiteral("-")});
    QVector<PdfPage> pages;
    if (xml.startsWith(QLatin1String("ERROR"))) {
        *error = xml;
        return pages;
    }
    QXmlStreamReader r(xml);
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement) continue;
        const auto a = r.attributes();
        // Each page element starts a new PdfPage, and words go to the last one; a word that comes
        // before any page is dropped.
        if (r.name() == u"page") {
            pages.append({QSizeF(a.value(QLatin1String("width")).toDouble(), a.value(QLatin1String("height")).toDouble()), {}});
        } else if (r.name() == u"word" && !pages.isEmpty()) {
            const QRectF rect(QPointF(a.value(QLatin1String("xMin")).toDouble(), a.value(QLatin1String("yMin")).toDouble()),
                              QPointF(a.value(QLatin1String("xMax")).toDouble(), a.value(QLatin1String("yMax")).toDouble()));
            // readElementText consumes the word's text together with its end tag.
            pages.last().words.append({rect, r.readElementText()});
        }
    }
    // On a parse error the pages read so far are still returned. *error is only ever set, never
    // cleared, so callers pass an empty string.
    if (r.hasError()) *error = QStringLiteral("pdftotext -bbox: ") + r.errorString();
    return pages;
}

// Removes every whitespace character: "Телефон: +7 495" becomes "Телефон:+7495", which matches how
// layoutDiffers joins a box's words.
QString noBlanks(const QString &text) {
    QString s;
    for (QChar c : text)
        if (!c.isSpace()) s += c;
    return s;
}

// Two words drawn over each other. The boxes pdftotext gives reach above and
// below the letters, more than a line's pitch; their middle 60 % is what is inked.
QString overlappingWords(const QVector<PdfPage> &pages) {
    // Takes 20 % of the height off the top and off the bottom: a box from y=100 to y=120 becomes
    // 104 to 116.
    auto ink = [](const QRectF &r) { return r.adjusted(0, r.height() * 0.2, 0, -r.height() * 0.2); };
    for (int p = 0; p < pages.size(); ++p) {
        const auto &w = pages[p].words;
        for (int i = 0; i < w.size(); ++i)
            for (int k = i + 1; k < w.size(); ++k) {
                // Every pair of words on a page is compared. The first pair whose inked parts
                // share more than 1 pt both across and down is reported, with pages counted from
                // 1.
                const QRectF both = ink(w[i].rect).intersected(ink(w[k].rect));
                if (both.width() > 1 && both.height() > 1)
                    return QStringLiteral("page %1: \"%2\" and \"%3\" cover each other").arg(p + 1).arg(w[i].text, w[k].text);
            }
    }
    return QString();
}

// A render laid out as the prepared report: as many pages, every word inside
// one text box of its page, and each box showing its whole text. Empty when
// it is so.
QString layoutDiffers(const QVector<PdfPage> &pages, const PreparedReport &prepared) {
    if (pages.size() != prepared.pages.size())
        return QStringLiteral("%1 pages instead of %2").arg(pages.size()).arg(prepared.pages.size());
    for (int p = 0; p < pages.size(); ++p) {
        const PreparedPage &page = prepared.pages[p];
        // Only the widths set the scale; e.g. a prepared width of 794 against a PDF width of 595
        // gives 0.75 for both x and y.
        const double scale = pages[p].size.width() / page.size.width();
        QVector<QString> shown(page.boxes.size());
        for (const PdfWord &word : pages[p].words) {
            int in = -1;
            // The word goes to the first Memo box whose scaled rectangle, widened by 1.5 pt on
            // each side, holds the word's whole box. Words never land in other kinds of box, so a
            // word drawn by one of those is reported as outside.
            for (int b = 0; b < page.boxes.size() && in < 0; ++b) {
                const PreparedBox &box = page.boxes[b];
                const QRectF r(box.rect.topLeft() * scale, box.rect.size() * scale);
                if (box.kind == ReportView::Kind::Memo && r.adjusted(-1.5, -1.5, 1.5, 1.5).contains(word.rect)) in = b;
            }
            if (in < 0)
                return QStringLiteral("page %1: \"%2\" at %3,%4-%5,%6 is outside every box")
                    .arg(p + 1).arg(word.text).arg(word.rect.left()).arg(word.rect.top()).arg(word.rect.right()).arg(word.rect.bottom());
            // A box's words are joined without blanks in pdftotext's order, so the same words
            // coming out in another order fail the check below.
            shown[in] += word.text;
        }
        for (int b = 0; b < page.boxes.size(); ++b) {
            const PreparedBox &box = page.boxes[b];
            // Each Memo box must show exactly its text without blanks. An empty box passes when no
            // word fell in it, and boxes of other kinds are not checked.
            if (box.kind == ReportView::Kind::Memo && shown[b] != noBlanks(box.text))
                return QStringLiteral("page %1: the box \"%2\" shows \"%3\"").arg(p + 1).arg(box.text, shown[b]);
        }
    }
    return QString();
}

// Every word of the prepared report's boxes, each as often as there. A cell
// may wrap a word after its hyphen: the parts count.
QString missingWords(const QVector<PdfPage> &pages, const PreparedReport &prepared) {
    // hyphen matches the empty place after a hyphen that is followed by a non-blank.
    // "Салтыкова-Щедрина" thus gives "Салтыкова-" and "Щедрина", the same parts a cell produces
    // when it wraps after the hyphen, so wrapped and unwrapped words count alike.
    static const QRegularExpression blanks(QStringLiteral("\\s+")), hyphen(QStringLiteral("(?<=-)(?=\\S)"));
    QHash<QString, int> count;
    for (const PdfPage &page : pages)
        for (const PdfWord &w : page.words)
            for (const QString &part : w.text.split(hyphen)) ++count[part];
    for (const PreparedPage &page : prepared.pages)
        for (const PreparedBox &box : page.boxes)
            for (const QString &word : box.text.split(blanks, Qt::SkipEmptyParts))
                for (const QString &part : word.split(hyphen))
                    if (--count[part] < 0) return QStringLiteral("\"%1\" of \"%2\" is missing").arg(part, box.text);
    return QString();
}

// Blanks and line ends of a layout count as one blank.
QString flat(const QString &text) { return QString(text).replace(QChar(0xA0), u' ').simplified(); }

} // namespace

class TestShippedReports : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    // Created in setUp and closed in cleanupTestCase through ClosePrintingWindow.
    TfrmMain *m_window = nullptr;
    // The contact qryContact is located on for every test; longValuesPrintWhole moves it and a
    // scope guard moves it back.
    QString m_contact;
    QString m_long;      // the contact whose values are longer than their boxes
    // Counter for add's ids; each call takes the next number.
    int m_id = 0;

    QString add(const char *table, const QString &sql) {
        // The counter is padded to nine digits: the first call gives "SHP000000001".
        const QString id = QStringLiteral("SHP%1").arg(++m_id, 9, 10, QLatin1Char('0'));
        // "{id}" in the SQL is replaced with the new id. Then pObjectChanged is run with that id
        // and the table name, both through trnWorkWrite.
        ExecCommand(dtmMain->trnWorkWrite, QString(sql).replace(QStringLiteral("{id}"), id));
        ExecCommand(dtmMain->trnWorkWrite,
                    QStringLiteral("execute procedure \"pObjectChanged\"('%1', '%2')").arg(id, QLatin1String(table)));
        return id;
    }

    // Opens the print dialog for `report` from m_window through WithPrintDialog and runs `body` on
    // it.
    template <typename F> void withPrintDialog(const QString &report, F body) { WithPrintDialog(m_window, report, body); }

    // What the report must show, in the text read back.
    void checkText(const QString &report, const QString &read) {
        QVERIFY2(!read.startsWith(QLatin1String("ERROR")), qPrintable(read));
        const QString text = flat(read);
        if (report == u"Карточка контакта") {
            QVERIFY2(text.contains(Contact), qPrintable(text));
            // indexOf gives -1 for a missing name, which fails at > last. Each name must come
            // after the one before, so the card must list the people by surname.
            qsizetype last = -1;
            for (const QString &name : People) {
                const qsizetype at = text.indexOf(name);
                QVERIFY2(at > last, qPrintable(name + QStringLiteral(" in ") + text));
                last = at;
            }
            // The second person's name in reversed word order must not appear.
            QVERIFY2(!text.contains(QStringLiteral("Сергеевич Пётр Иванов")), qPrintable(text));
        } else if (report == u"Список контактов" || report == u"Телефоны контактов") {
            QVERIFY2(text.contains(Contact) && text.contains(Other), qPrintable(text));
        } else {
            QVERIFY2(text.contains(Event) && text.contains(Contact), qPrintable(text));
        }
    }

    // Requires a loadable image larger than 500×700 pixels.
    void checkPicture(const QString &file) {
        const QImage image(file);
        QVERIFY2(!image.isNull(), qPrintable(file));
        QVERIFY(image.width() > 500 && image.height() > 700);
        // Ink on the page: not one colour all over.
        const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
        int dark = 0;
        // Every second pixel in each direction is sampled, a quarter of the image; more than 100
        // of them must be darker than gray level 128.
        for (int y = 0; y < gray.height(); y += 2)
            for (int x = 0; x < gray.width(); x += 2) dark += qGray(gray.pixel(x, y)) < 128;
        QVERIFY(dark > 100);
    }

private slots:
    void initTestCase() {
        try {
            setUp();
        } catch (const Exception &e) {
            // An Exception thrown while the database is filled becomes a failure of the test case
            // with its message.
            QFAIL(qPrintable(e.message()));
        }
    }

private:
    void setUp() {
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        CopyShippedReports(m_db.dir.path());

        // Every contact goes into the group read from the aGroup value, trimmed.
        const QString group = GetValueByPath(&dtmMain->Values(), QStringLiteral("aGroup")).toString().trimmed();
        // A second contact with only a phone, which the contact lists must show beside Contact.
        add("Contact", QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fPhone\") values ('{id}', '%1', '%2', '+7 495 000-00-00')")
                           .arg(group, Other));
        m_contact = add("Contact", QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fPhone\", \"fAddress\") "
                                                  "values ('{id}', '%1', '%2', '+7 495 123-45-67', 'Москва, ул. Ёлочная, 1')")
                                       .arg(group, Contact));
        QString office;
        // Two offices; `office` ends up as the id of the second one, "Склад на Озёрной", where the
        // people are placed.
        for (const char *name : {"Главный офис", "Склад на Озёрной"})
            office = add("Office", QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', '%2')")
                                       .arg(m_contact, QString::fromUtf8(name)));
        // Put in by patronymic order, so that neither the order of entry
        // nor the patronymic gives the surnames' order.
        for (const QString &name : {People[2], People[0], People[1]}) {
            // The surname goes into fSecondName, the first name into fFirstName and the patronymic
            // into fLastName.
            const QStringList p = name.split(u' ');
            add("People", QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fFirstName\", \"fLastName\") "
                                         "values ('{id}', '%1', '%2', '%3', '%4', '%5')")
                              .arg(m_contact, office, p[0], p[1], p[2]));
        }
        // "cast(current_date - 2 as timestamp) + 0.5" is noon two days before today, since
        // Firebird adds days to a timestamp.
        add("Event", QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                    "values ('{id}', '%1', '%1', cast(current_date - 2 as timestamp) + 0.5, '%2', 0, '-3')")
                          .arg(m_contact, Event));

        // The contact whose values are longer than their boxes; its event is at noon the day
        // before today.
        m_long = add("Contact", QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fPhone\", \"fAddress\", \"fNote\") "
                                               "values ('{id}', '%1', '%2', '%3', '%4', '%5')")
                                    .arg(group, LongName, LongPhones, LongAddress, LongNote));
        const QString store = add("Office", QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', '%2')")
                                                .arg(m_long, QStringLiteral("Склад готовой продукции и ёлочных украшений на Озёрной улице")));
        add("People", QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fFirstName\", \"fLastName\") "
                                     "values ('{id}', '%1', '%2', '%3', '%4', '%5')")
                          .arg(m_long, store, LongPerson[0], LongPerson[1], LongPerson[2]));
        add("Event", QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                    "values ('{id}', '%1', '%1', cast(current_date - 1 as timestamp) + 0.5, '%2', 0, '-3')")
                          .arg(m_long, LongEvent));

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
        // The card in exportsReadBack and odtReportReadsBack expects m_contact to be current.
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact)));
    }

private slots:
    void cleanupTestCase() {
        ClosePrintingWindow(m_window);
        m_db.Close();
    }
    // Runs before each test row, so each test's check for no messages sees only its own.
    void init() { m_db.messages.clear(); }

    // Every report of both engines offers every registered export.
    void exportsReadBack_data() {
        // One row per report and export, tagged like "Список контактов .xlsx" since DefaultExt
        // starts with a dot. The index is a position in AllExports.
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
        // Records the path and reports success instead of opening the written file.
        PrintOpeners().open = [&](const QString &path) {
            opened << path;
            return true;
        };
        QStringList menu;
        QString shot;
        withPrintDialog(report, [&](TfrmPrint &d) {
            QVERIFY(d.btnExport->isEnabled());
            for (QAction *a : d.pumExport->actions()) menu << a->text();
            // Triggering the index-th menu action chooses the export; the click on btnExport then
            // writes it.
            d.pumExport->actions().at(index)->trigger();
            // The dialog's picture is saved once, for the first export of the contact list.
            if (index == 0 && report == u"Список контактов") shot = SaveWidgetShot(&d, QStringLiteral("print_frf_export"));
            QTest::mouseClick(d.btnExport, Qt::LeftButton);
        });
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QStringList descriptions;
        for (ReportExportFilter *f : dtmReport->AllExports()) descriptions << f->Description();
        // The menu must list the exports in AllExports order, so that `index` picks the same
        // filter in both.
        QCOMPARE(menu, descriptions);
        QCOMPARE(opened.size(), 1);
        const QString file = opened.front();
        // The written file's suffix must be the filter's DefaultExt without its leading dot.
        QCOMPARE(QFileInfo(file).suffix(), dtmReport->AllExports()[size_t(index)]->DefaultExt().mid(1));
        if (QStringList{"bmp", "jpg", "png"}.contains(QFileInfo(file).suffix())) {
            checkPicture(file);
        } else {
            QTemporaryDir work;
            checkText(report, readBack(file, work.path()));
        }
    }

    // Values longer than their boxes print whole in every shipped report: our
    // PDF and pictures, and the documents as LibreOffice lays them out (one
    // run for all of them), follow the prepared pages with nothing drawn over
    // anything; the sheets print on as many pages.
    void longValuesPrintWhole() {
        // Each row gives a report and the values that must each be the whole text of one prepared
        // box.
        QCOMPARE(LongPerson.join(u' ').size(), 300);
        const struct {
            const char *tag;
            QString report;
            QStringList values;
        } reports[] = {{"card", QStringLiteral("Карточка контакта"),
                        {LongName, QStringLiteral("Телефон: ") + LongPhones, QStringLiteral("Адрес: ") + LongAddress, LongNote,
                         LongPerson.join(u' ')}},
                       {"contacts", QStringLiteral("Список контактов"), {LongName, LongPhones, LongAddress}},
                       {"events", QStringLiteral("События за период"), {LongName, LongEvent}}};
        // The card is of the contact chosen in the main window.
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_long)));
        // Moves qryContact back to m_contact when the test returns, a failed check included.
        auto back = qScopeGuard([this] { dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact)); });

        // The office formats, laid out afterwards by LibreOffice in one run.
        const QStringList documents{QStringLiteral("odt"), QStringLiteral("rtf"), QStringLiteral("ods"), QStringLiteral("xlsx")};
        QTemporaryDir work;
        QStringList copies;
        QVector<PreparedReport> prepared;
        // What is wrong, report by report and export by export, so that one run shows all of it.
        QStringList wrong;
        for (const auto &r : reports) {
            const QString tag = QLatin1String(r.tag);
            // A later export with the same suffix would replace an earlier one; the size check
            // below requires one file per export.
            QMap<QString, QString> files;   // by ending
            PrintOpeners().open = [&](const QString &path) {
                files.insert(QFileInfo(path).suffix(), path);
                return true;
            };
            withPrintDialog(r.report, [&](TfrmPrint &d) {
                // Every export in turn, in one dialog: choose it, then click Export.
                for (QAction *a : d.pumExport->actions()) {
                    a->trigger();
                    QTest::mouseClick(d.btnExport, Qt::LeftButton);
                }
            });
            QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
            QCOMPARE(files.size(), qsizetype(dtmReport->AllExports().size()));

            // The prepared pages as the XML export writes them are the layout.
            prepared.append(PreparedReport::LoadFromFile(files.value(QStringLiteral("xml"))));
            QStringList texts;
            for (const PreparedPage &page : prepared.last().pages)
                for (const PreparedBox &box : page.boxes) texts << box.text;
            for (const QString &value : r.values) QVERIFY2(texts.contains(value), qPrintable(tag + QStringLiteral(": ") + value));

            QString error;
            const QVector<PdfPage> pdf = pdfWords(files.value(QStringLiteral("pdf")), &error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // Overlap is checked only when the layout matches, and failures are collected in
            // `wrong` instead of stopping the test.
            QString why = layoutDiffers(pdf, prepared.last());
            if (why.isEmpty()) why = overlappingWords(pdf);
            if (!why.isEmpty()) wrong << tag + QStringLiteral(" pdf: ") + why;
            // A picture a page.
            for (const char *ext : {"bmp", "jpg", "png"}) {
                const QString first = files.value(QLatin1String(ext));
                // Each prepared page must have its picture under PageFileName(first, i), and no
                // file may exist for the index one past the last page.
                for (int i = 0; i < prepared.last().pages.size(); ++i) checkPicture(ReportImageExport::PageFileName(first, i));
                QVERIFY(!QFileInfo::exists(ReportImageExport::PageFileName(first, int(prepared.last().pages.size()))));
            }
            for (const QString &ext : documents) {
                // Named like "card-odt.odt", so the PDFs LibreOffice writes, e.g. "card-odt.pdf",
                // differ between the formats of one report.
                copies << work.filePath(tag + u'-' + ext + u'.' + ext);
                QVERIFY(QFile::copy(files.value(ext), copies.last()));
            }
        }

        // One soffice start converts all twelve copies: three reports times four formats.
        const QString error = libreOfficeToPdf(copies, work.path());
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (int i = 0; i < int(std::size(reports)); ++i) {
            for (const QString &ext : documents) {
                const QString name = QLatin1String(reports[i].tag) + u'-' + ext;
                QString why;
                const QVector<PdfPage> pages = pdfWords(work.filePath(name + QStringLiteral(".pdf")), &why);
                if (why.isEmpty() && (ext == u"odt" || ext == u"rtf")) {
                    // Frames placed from the page's corner: the report's own places.
                    why = layoutDiffers(pages, prepared[i]);
                } else if (why.isEmpty()) {
                    // Sheets must show every prepared word as often as the report has it, and
                    // print on the same number of pages.
                    why = missingWords(pages, prepared[i]);
                    if (why.isEmpty() && pages.size() != prepared[i].pages.size())
                        why = QStringLiteral("%1 pages instead of %2").arg(pages.size()).arg(prepared[i].pages.size());
                }
                // The overlap check runs for each format once nothing else differs.
                if (why.isEmpty()) why = overlappingWords(pages);
                if (!why.isEmpty()) wrong << name + QStringLiteral(": ") + why;
            }
        }
        // Everything collected across the reports and formats is reported together.
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(u'\n')));
    }

    void odtReportReadsBack() {
        QStringList opened;
        PrintOpeners().open = [&](const QString &path) {
            opened << path;
            return true;
        };
        // This report has no export, so OK writes its output; the opener sees exactly one file.
        withPrintDialog(QStringLiteral("Телефоны контактов"), [](TfrmPrint &d) {
            QVERIFY(!d.btnExport->isEnabled());
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        });
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QCOMPARE(opened.size(), 1);
        // readBack uses its work directory only for RTF and XLSX, so none is given here.
        const QString text = readBack(opened.front(), QString());
        checkText(QStringLiteral("Телефоны контактов"), text);
        // The flattened text must hold the contact's name and its phone joined as "name: phone".
        QVERIFY2(text.contains(Contact + QStringLiteral(": +7 495 123-45-67")), qPrintable(text));
    }

    // "Сохранить" of the preview offers the prepared report and every export.
    void previewSavesEveryExport_data() {
        QTest::addColumn<QString>("report");
        QTest::addColumn<QString>("type");
        // Each row pairs a report with the filter string the fake save dialog picks.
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
        // The captured previous dialog function is put back when the test returns.
        auto restore = qScopeGuard([old = ReportPreview::SaveFileDialog()] { ReportPreview::SaveFileDialog() = old; });
        // Records the filters offered, picks `type`, and returns a name without an extension; the
        // saved file is expected at that name plus the extension of the chosen filter.
        ReportPreview::SaveFileDialog() = [&](QWidget *, const QString &, const QStringList &filters, QString *selected) {
            offered = filters;
            *selected = type;
            return name;
        };
        QString shot;
        withPrintDialog(report, [&](TfrmPrint &d) {
            // Clicking btnPreview blocks in the preview's modal loop, and this zero timer runs
            // inside that loop. The preview is found as the active modal widget, and the `close`
            // guard rejects it even when a QVERIFY returns early, so the click returns.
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
        // The prepared report (.frp) is offered first, then every export in AllExports order.
        QStringList expected{QStringLiteral("Готовый отчёт (*.frp)")};
        for (ReportExportFilter *f : dtmReport->AllExports()) expected << f->Description();
        QCOMPARE(offered, expected);
        // "Книга Excel (*.xlsx)" gives "xlsx)" after the last dot; chopped(1) leaves "xlsx".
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
