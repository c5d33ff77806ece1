/*
 * Exports a one-box report to PDF from the print dialog of the opened main window, then checks
 * either the text between "Итого:" and "|" or the single message that stopped the export. Each
 * data row rewrites the report file with a new expression. A replaced opener records the PDF's
 * path instead of opening it, and pdftotext reads the text back. A further test presses print on a
 * machine without printers.
 */
#include "PrintDialogSteps.h"
#include "TemplateFixture.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "UfrmPrint.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

// Amounts in words at the edges of the money range and printing without a
// printer, from the print dialog as a user runs them: what the report shows,
// or the Russian message that stops it.
namespace {

// The report file is written as reports/<this name>.frf and chosen in the print dialog by this
// name.
const QString Report = u"Сумма прописью"_s;

// The reader knows character references only.
QString escaped(QString text) {
    // "&" goes first so the ampersands of the added references are not escaped again; for example
    // "a<b" becomes "a&#x3C;b".
    return text.replace(u'&', u"&#x26;"_s).replace(u'<', u"&#x3C;"_s).replace(u'>', u"&#x3E;"_s);
}

// One box with the expression between two marks.
QByteArray amountReport(const QString &expression) {
    // The expression sits in square brackets, with "Итого:" before it and "|" after, the marks
    // amountsInWords cuts the PDF text at.
    const QString xml =
        u"<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
        "<report><format>report-1</format><page><width>794</width><height>1123</height><orientation>0</orientation>"
        "<margins><left>38</left><top>38</top><right>38</right><bottom>38</bottom></margins></page><bands>"
        "<band><type>title</type><height>400</height><views><memo><left>0</left><top>0</top><width>718</width><height>400</height>"
        "<text>Итого:[%1]|</text><font><name>Arial</name><size>10</size></font><frame>0</frame><align>0</align></memo></views></band>"
        "</bands></report>"_s.arg(escaped(expression));
    // Encoded to match the encoding the XML declares.
    return Cp1251::encode(xml);
}

QString pdfText(const QString &file) {
    QProcess p;
    p.start(u"pdftotext"_s, {file, u"-"_s});
    // Waits up to 60 seconds; a timeout or a non-zero exit returns "ERROR: pdftotext" with its
    // error output, which then fails the text comparison. The "-" argument sends the text to
    // standard output.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return u"ERROR: pdftotext "_s + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Shared end of the three out-of-range messages.
const QString Range = u"; сумма должна быть числом от -922 337 203 685 477 до 922 337 203 685 477"_s;

} // namespace

class TestReportStops : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    TfrmMain *m_window = nullptr;

    template <typename F> void withPrintDialog(const QString &report, F body) { WithPrintDialog(m_window, report, body); }

private slots:
    void initTestCase() {
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString reports = m_db.dir.filePath(u"reports"_s);
        // The shipped reports are copied first, so the no-printer test finds "Список контактов";
        // the amount report is written after them.
        CopyShippedReports(m_db.dir.path());
        writeTestFile(reports + u'/' + Report + u".frf"_s, amountReport(u"1"_s));
        // initTestCase fails when the main window does not open.
        m_window = OpenPrintingWindow();
        QVERIFY(m_window);
    }
    void cleanupTestCase() {
        ClosePrintingWindow(m_window);
        m_db.Close();
    }
    void init() { m_db.messages.clear(); }

    // The report exported to PDF: its text between the marks, or the message
    // that stopped it.
    void amountsInWords_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("message");
        const QString highest = u"девятьсот двадцать два триллиона триста тридцать семь миллиардов двести три миллиона шестьсот "
                                "восемьдесят пять тысяч четыреста семьдесят семь рублей"_s;
        // The words begin in lower case; "Д" plus highest.mid(1) capitalises the first one, while
        // the negative row keeps it lower after "Минус ".
        QTest::newRow("highest whole amount") << u"CurrToText(922337203685477)"_s << u"Д"_s + highest.mid(1) + u" 00 копеек"_s << QString();
        QTest::newRow("highest with kopecks") << u"CurrToText(922337203685477.5)"_s << u"Д"_s + highest.mid(1) + u" 50 копеек"_s << QString();
        QTest::newRow("lowest whole amount") << u"CurrToText(-922337203685477)"_s << u"Минус "_s + highest + u" 00 копеек"_s << QString();
        QTest::newRow("one kopeck") << u"CurrToText(0.01)"_s << u"Ноль рублей 01 копейка"_s << QString();
        // Rows with a message expect no shown text; the amount in the message is grouped by
        // no-break spaces with ",00" added.
        QTest::newRow("past the range") << u"CurrToText(1000000000000000)"_s << QString()
                                        << u"Сумма не записывается словами: 1\u00A0000\u00A0000\u00A0000\u00A0000\u00A0000,00"_s + Range;
        QTest::newRow("just past the range") << u"CurrToText(922337203685478)"_s << QString()
                                             << u"Сумма не записывается словами: 922\u00A0337\u00A0203\u00A0685\u00A0478,00"_s + Range;
        QTest::newRow("far past the range") << u"CurrToText(100000000000000000000)"_s << QString()
                                            << u"Сумма не записывается словами: 100\u00A0000\u00A0000\u00A0000\u00A0000\u00A0000\u00A0000,00"_s + Range;
        // The picture's blank groups the digits as it is written.
        QTest::newRow("blank in a number picture") << u"CurrToText(1234567, '#Rn\"# ##0\" #rl')"_s << u"1 234 567 рублей"_s << QString();
        QTest::newRow("blank in a short number") << u"CurrToText(999, '#Rn\"# ##0\" #rl')"_s << u"999 рублей"_s << QString();
    }
    void amountsInWords() {
        QFETCH(QString, expression);
        QFETCH(QString, shown);
        QFETCH(QString, message);
        writeTestFile(m_db.dir.filePath(u"reports/"_s + Report + u".frf"_s), amountReport(expression));
        QStringList opened;
        // Records the path and reports success, so no viewer starts and the PDF can be read back.
        PrintOpeners().open = [&](const QString &path) {
            opened << path;
            return true;
        };
        withPrintDialog(Report, [&](TfrmPrint &d) {
            const auto exports = dtmReport->AllExports();
            // The menu action at the same index as the PDF export in AllExports is triggered, so
            // both must list exports in the same order.
            for (int i = 0; i < int(exports.size()); ++i)
                if (exports[size_t(i)]->DefaultExt() == u".pdf") d.pumExport->actions().at(i)->trigger();
            QTest::mouseClick(d.btnExport, Qt::LeftButton);
        });
        if (message.isEmpty()) {
            QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
            QCOMPARE(opened.size(), 1);
            // No-break spaces become plain ones and runs of whitespace shrink to one before the
            // text is cut.
            const QString text = pdfText(opened.front()).replace(QChar(0xA0), u' ').simplified();
            // Keeps what follows the first "Итого:" up to the next "|".
            const QString between = text.section(u"Итого:"_s, 1).section(u'|', 0, 0).trimmed();
            QVERIFY2(between == shown, qPrintable(between));
        } else {
            // A stopped export opens no file and leaves exactly one message.
            QCOMPARE(opened.size(), 0);
            QCOMPARE(m_db.messages.size(), 1);
            QCOMPARE(m_db.messages.front(), message);
        }
    }

    // "Печать" on a machine without a printer says so and what to do.
    void printWithoutAPrinterSaysWhatToDo() {
        // The message is only given when no printer is installed.
        if (!QPrinterInfo::availablePrinters().isEmpty()) QSKIP("this machine has a printer");
        writeTestFile(m_db.dir.filePath(u"reports/"_s + Report + u".frf"_s), amountReport(u"CurrToText(1)"_s));
        QString shot;
        // Uses a shipped report; the amount report written above is not the one printed.
        withPrintDialog(u"Список контактов"_s, [&](TfrmPrint &d) {
            shot = SaveWidgetShot(&d, u"print_no_printer"_s);
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        });
        QCOMPARE(m_db.messages.size(), 1);
        QCOMPARE(m_db.messages.front(), u"Нет принтера, на котором можно печатать. Установите принтер в настройках системы "
                                        "или выберите другой; отчёт можно и сохранить в файл."_s);
    }
};

QTEST_MAIN(TestReportStops)
#include "tst_reportstops.moc"
