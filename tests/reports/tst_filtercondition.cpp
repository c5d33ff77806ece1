/*
 * Tests, through the main window and its print dialog, that the saved filter picked in the filter
 * box reaches the reports that ask for it. Setup opens a template database and copies the shipped
 * reports. It writes a report of the program's format and a Word template beside them, adds four
 * contacts and saves one filter that matches only O'Brien, then opens the main window. Each test
 * first calls choose to pick that filter or "все", then runs one report from the print dialog. It
 * reads the output as text, PDF exports through pdftotext and the Word result through a Python
 * script, and checks which names and conditions appear.
 */
#include "PrintDialogSteps.h"
#include "TemplateFixture.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "UfrmPrint.h"
#include "UfrmWordProgress.h"
#include "UqdVarUtils.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"
#include "FbStatement.h"
#include "WidgetShots.h"
#include "New_Lookup.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeWidget>

using namespace Qt::StringLiterals;

// The saved filter chosen in the main window reaches the reports: a report
// of either engine and a Word template ask for it by FILTERCONDITION, run
// from the print dialog as an office runs them.
namespace {

// The one contact the saved filter matches; its apostrophe must come out doubled inside the SQL
// literal the condition shows.
const QString OBrien = u"O'Brien"_s;
// Contacts the filter leaves out: each must be missing from the output when the filter is chosen
// and present under "все".
const QStringList Others = {u"Альфа"_s, u"Бета"_s, u"Гамма"_s};

// Returns an "ERROR: " text instead of failing, so callers report it through their startsWith
// check.
QString pdfText(const QString &file) {
    QProcess p;
    // The "-" output argument makes pdftotext write the text to standard output, which is read
    // below.
    p.start(u"pdftotext"_s, {file, u"-"_s});
    // A run longer than a minute or a nonzero exit code both give the error text with pdftotext's
    // standard error.
    if (!p.waitForFinished(60000) || p.exitCode() != 0) return u"ERROR: pdftotext "_s + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Python script for runPython: it opens the .docx named by its argument with the docx module and
// prints each paragraph's text on its own line.
const QString ReadDocument = QStringLiteral(
    "import sys, docx\n"
    "d = docx.Document(sys.argv[1])\n"
    "for p in d.paragraphs: print(p.text)\n");

// A report of the program's format with the chosen filter in its query and in a box.
QByteArray fr3Report() {
    // The query's where clause already has a condition, so the filter's text follows it; the title
    // memo puts FilterCondition between "Условие:" and "|" so the test can cut that value out;
    // &#x3E; is an escaped >.
    const QString xml =
        u"<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
        "<report><format>report-1</format><page><width>794</width><height>1123</height><orientation>0</orientation>"
        "<margins><left>38</left><top>38</top><right>38</right><bottom>38</bottom></margins></page>"
        "<queries><query><name>master</name><sql>select c.\"fName\" from \"tContact\" c where (c.\"fObject\" &#x3E; '000000000000') "
        "[FilterCondition('Contact')] order by c.\"fName\"</sql></query></queries><bands>"
        "<band><type>title</type><height>40</height><views><memo><left>0</left><top>0</top><width>718</width><height>28</height>"
        "<text>Условие:[FilterCondition('contact')]|</text><font><name>Arial</name><size>8</size></font><frame>0</frame><align>0</align></memo></views></band>"
        "<band><type>master</type><height>20</height><source>master</source><views><memo><left>0</left><top>0</top><width>300</width>"
        "<height>20</height><text>[master.fName]</text><font><name>Arial</name><size>10</size></font><frame>0</frame><align>0</align></memo>"
        "</views></band></bands></report>"_s;
    // Encoded to match the Windows-1251 encoding the XML declaration names.
    return Cp1251::encode(xml);
}

// A Word template: its one-row block shows the four zones' conditions and the join.
void writeDocx(const QString &path) {
    // Builds a Word QUOTE field whose code holds the bracketed expression; x is only the field's
    // shown result in the template, and the tests expect the filled value in its place.
    const auto field = [](const char *expression) {
        return QByteArray("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> QUOTE \"[") +
               expression + "]\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>x</w:t></w:r>"
                            "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
    };
    const auto para = [](const QByteArray &inner) { return "<w:p>" + inner + "</w:p>"; };
    const auto run = [](const char *text) { return QByteArray("<w:r><w:t xml:space=\"preserve\">") + text + "</w:t></w:r>"; };
    // The MASTER0 bookmark spans both paragraphs; every field is followed by a "|" so the test can
    // cut its value out. The last field passes 'mcjoin' as its second argument, the others an
    // empty one.
    const QByteArray body = para("<w:bookmarkStart w:id=\"0\" w:name=\"MASTER0\"/>" + run("Контакт:") + field("FILTERCONDITION('Contact', '')") +
                                 run("|")) +
                            para(run("Событие:") + field("FILTERCONDITION('Event', '')") + run("|Связь:") +
                                 field("FILTERCONDITION('Contact', 'mcjoin')") + run("|") + "<w:bookmarkEnd w:id=\"0\"/>");
    // Writes the smallest package with these four parts; the core properties' description holds
    // the select statement, here one returning a single row.
    writeZip(path,
             {{u"[Content_Types].xml"_s,
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
               "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
               "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
               "</Types>"},
              {u"_rels/.rels"_s,
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
               "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
               "</Relationships>"},
              {u"word/document.xml"_s,
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
                   "<w:sectPr/></w:body></w:document>"},
              {u"docProps/core.xml"_s,
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description>select 1 as n from rdb$database</dc:description></cp:coreProperties>"}});
}

} // namespace

// The database fixture, the main window and the contact counter live across all tests; the
// contacts and the saved filter are added once in setUp, so every test sees the same four
// contacts.
class TestFilterCondition : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    TfrmMain *m_window = nullptr;
    // Counter behind the contact ids, zero-padded to nine digits: the first contact gets
    // FLT000000001, the fourth FLT000000004.
    int m_id = 0;

    void addContact(const QString &name) {
        // The new contact's group is the data module's aGroup value, trimmed.
        const QString group = GetValueByPath(&dtmMain->Values(), u"aGroup"_s).toString().trimmed();
        const QString id = u"FLT%1"_s.arg(++m_id, 9, 10, QLatin1Char('0'));
        FbStatement q(&dtmMain->dtbMain, &dtmMain->trnWorkWrite);
        // The insert and the pObjectChanged call run inside one commitOrRollback call, so both
        // statements share the write transaction.
        dtmMain->trnWorkWrite.commitOrRollback([&] {
            q.setSql(u"insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values (:id, :g, :n)"_s);
            q.setParam(u"id"_s, Variant(id));
            q.setParam(u"g"_s, Variant(group));
            q.setParam(u"n"_s, Variant(name));
            q.execute();
            // Closed before the same statement is set to the procedure call.
            q.close();
            q.setSql(u"execute procedure \"pObjectChanged\"(:id, 'Contact')"_s);
            q.setParam(u"id"_s, Variant(id));
            q.execute();
        });
    }

    // Names in the main window's contact dataset, or an empty list if it is not open; fetchAll
    // runs first so recordCount counts every row, not only those fetched so far.
    QStringList listedContacts() {
        QStringList names;
        FbDataSet &ds = dtmWork->qryContact;
        if (!ds.isActive()) return names;
        ds.fetchAll();
        for (int r = 0; r < ds.recordCount(); ++r) names << ds.rowValue(r, ds.fieldByName(u"fName"_s)->index()).toString().trimmed();
        return names;
    }

    // The user picks in the main window's filter box: Down takes the first
    // saved filter; in the drop-down "все" is above the filters.
    void choose(bool filter) {
        // The window has to be active before the box can take focus and the key clicks.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        TNewDBLookupComboBox *box = m_window->lcbFilter;
        box->setFocus();
        QTRY_VERIFY(box->hasFocus());
        if (filter) {
            // Down on the closed box steps to the entry below the current one, the first saved
            // filter.
            QTest::keyClick(box, Qt::Key_Down);
        } else {
            // Alt+Down opens the drop-down; Home then Up reach the top entry, "все", and Return
            // picks it, which must close the list again.
            QTest::keyClick(box, Qt::Key_Down, Qt::AltModifier);
            QVERIFY(box->DataList());
            QTest::keyClick(box, Qt::Key_Home);
            QTest::keyClick(box, Qt::Key_Up);
            QTest::keyClick(box, Qt::Key_Return);
            QVERIFY(!box->DataList());
        }
        // A picked filter has a key value and "все" has none; the list then holds 1 contact
        // (O'Brien alone) or all 4.
        QCOMPARE(box->KeyValue().isNullOrEmpty(), !filter);
        QCOMPARE(listedContacts().size(), filter ? 1 : 4);
    }

    template <typename F> void withPrintDialog(const QString &report, F body) { WithPrintDialog(m_window, report, body); }

    // The report exported to PDF from the print dialog, as text.
    QString exportedPdf(const QString &report) {
        QStringList opened;
        // Opening the exported file is caught: the path is recorded and reported as opened, so
        // nothing is launched.
        PrintOpeners().open = [&](const QString &path) {
            opened << path;
            return true;
        };
        withPrintDialog(report, [&](TfrmPrint &d) {
            // The export menu's actions are taken by the same index as AllExports; the one whose
            // default extension is .pdf is triggered before Export is clicked.
            const auto exports = dtmReport->AllExports();
            for (int i = 0; i < int(exports.size()); ++i)
                if (exports[size_t(i)]->DefaultExt() == u".pdf") d.pumExport->actions().at(i)->trigger();
            QTest::mouseClick(d.btnExport, Qt::LeftButton);
        });
        // Any message the fixture collected during the run is returned as the error before the
        // output is looked at.
        if (!m_db.messages.isEmpty()) return u"ERROR: "_s + m_db.messages.join(u'\n');
        if (opened.size() != 1) return u"ERROR: nothing opened"_s;
        // Non-breaking spaces in the PDF text become plain spaces, so searches written with
        // ordinary spaces match.
        return pdfText(opened.front()).replace(QChar(0xA0), u' ');
    }

private slots:
    // An exception from setUp fails the test case with its message instead of ending the run.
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
        const QString reports = m_db.dir.filePath(u"reports"_s);
        // Shipped reports are copied first, then the two test reports are written into the same
        // reports folder.
        CopyShippedReports(m_db.dir.path());
        writeTestFile(reports + u"/Условие фильтра.fr3"_s, fr3Report());
        writeDocx(reports + u"/Условие фильтра в письме.docx"_s);
        // Three others, then O'Brien: four contacts with ids FLT000000001 to FLT000000004.
        for (const QString &name : Others) addContact(name);
        addContact(OBrien);

        // The saved filter "Контакт/Название = O'Brien", as the filter dialog writes it.
        std::unique_ptr<TqdNode> filter = XmlLoadString(
            u"<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<filter><values><value><name>Name</name><val>O'Brien</val><zone>0</zone><rule>0</rule></value></values>"
            "<name>Контакт/Название = O'Brien</name></filter>"_s);
        // Appended as a new filter child under the settings' filters node, which creates that node
        // if it is missing.
        dtmMain->Settings()->ForceChild(u"filters"_s)->AddChild(u"filter"_s)->Assign(filter.get());

        m_window = OpenPrintingWindow();
        QVERIFY(m_window);
        // With no filter chosen yet, the window lists all four contacts.
        QCOMPARE(listedContacts().size(), 4);
    }

private slots:
    void cleanupTestCase() {
        ClosePrintingWindow(m_window);
        m_db.Close();
    }
    // Clears the fixture's messages, so each test checks only the messages of its own run.
    void init() { m_db.messages.clear(); }

    // The two rows all three tests use: the saved filter, or the "все" entry.
    void contactListReportFollowsTheChosenFilter_data() {
        QTest::addColumn<bool>("filter");
        QTest::newRow("filter chosen") << true;
        QTest::newRow("все") << false;
    }
    void contactListReportFollowsTheChosenFilter() {
        QFETCH(bool, filter);
        choose(filter);
        // A shipped report, run as it is: only its contact rows are checked, not a condition text.
        const QString text = exportedPdf(u"Список контактов"_s);
        QVERIFY2(!text.startsWith(u"ERROR"), qPrintable(text));
        QVERIFY2(text.contains(OBrien), qPrintable(text));
        for (const QString &other : Others) QVERIFY2(text.contains(other) != filter, qPrintable(text));
    }

    void secondEngineReportFollowsTheChosenFilter_data() { contactListReportFollowsTheChosenFilter_data(); }
    void secondEngineReportFollowsTheChosenFilter() {
        QFETCH(bool, filter);
        choose(filter);
        const QString text = exportedPdf(u"Условие фильтра"_s);
        QVERIFY2(!text.startsWith(u"ERROR"), qPrintable(text));
        QVERIFY2(text.contains(OBrien), qPrintable(text));
        for (const QString &other : Others) QVERIFY2(text.contains(other) != filter, qPrintable(text));
        // The condition as text, its value a literal with the apostrophe doubled.
        const QString shown = text.simplified().section(u"Условие:"_s, 1).section(u'|', 0, 0);
        if (filter) {
            // The condition is appended to the query's own where condition, so it starts with "
            // and (".
            QVERIFY2(shown.startsWith(u" and ("_s), qPrintable(shown));
            // The filter compares c."fName" with its value as a literal in capitals, the
            // apostrophe doubled: 'O''BRIEN'.
            QVERIFY2(shown.contains(u"c.\"fName\""_s) && shown.contains(u"'O''BRIEN'"_s), qPrintable(shown));
            // No :fv parameter names are left in the shown text.
            QVERIFY2(!shown.contains(u":fv"_s), qPrintable(shown));
        } else {
            QCOMPARE(shown, QString());
        }
    }

    void wordTemplateGetsTheChosenFilter_data() { contactListReportFollowsTheChosenFilter_data(); }
    void wordTemplateGetsTheChosenFilter() {
        QFETCH(bool, filter);
        choose(filter);
        QStringList opened;
        PrintOpeners().open = [&](const QString &path) {
            opened << path;
            return true;
        };
        // OK fills the Word template, and the opener records the document it gives.
        withPrintDialog(u"Условие фильтра в письме"_s, [&](TfrmPrint &d) { QTest::mouseClick(d.btnOK, Qt::LeftButton); });
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QCOMPARE(opened.size(), 1);
        const QString text = runPython(ReadDocument, {opened.front()});
        QVERIFY2(!text.startsWith(u"ERROR"), qPrintable(text));
        // The value of the first field, between "Контакт:" and the next "|".
        const QString contact = text.section(u"Контакт:"_s, 1).section(u'|', 0, 0);
        if (filter) QVERIFY2(contact.contains(u"'O''BRIEN'"_s) && contact.startsWith(u" and ("_s), qPrintable(text));
        else QCOMPARE(contact, QString());
        // The event list's statement cannot reach the contact's columns; no join is ever given.
        QCOMPARE(text.section(u"Событие:"_s, 1).section(u'|', 0, 0), QString());
        // The field that passes 'mcjoin' stays empty too, whether a filter is chosen or not.
        QCOMPARE(text.section(u"Связь:"_s, 1).section(u'|', 0, 0), QString());
    }
};

QTEST_MAIN(TestFilterCondition)
#include "tst_filtercondition.moc"
