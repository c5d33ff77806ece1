/*
 * Tests TqdWordPrint, which fills a .docx template from the SQL query stored in the template's
 * core-properties description. The content between the MASTER0 bookmarks is repeated once per
 * result row. The helpers build WordprocessingML snippets, and writeDocx zips them into a minimal
 * package. Each test writes a template into m_work, sets TemplatePath and OutputFolder, and calls
 * Build or Execute. It then inspects the output through a python-docx reader, the raw document.xml
 * bytes, or the output folder's file list. m_db is opened once in initTestCase and closed in
 * cleanupTestCase.
 */
#include "TemplateFixture.h"
#include "UfrmWordProgress.h"
#include "UqdWordPrint.h"
#include "WidgetShots.h"
#include "ZipBomb.h"

#include <QApplication>
#include <QDir>
#include <QLabel>

namespace {
// A complex field: begin, the instruction QUOTE "[expression]", separate, a bold placeholder
// result, end. In the output the bracketed expression is replaced by the row value; for row 2 of
// ThreeRows that gives QUOTE "Say \"hi\" \«ok\»" (checked in fill).
QByteArray quoteField(const char *expression) {
    return QByteArray("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r>"
                      "<w:r><w:instrText xml:space=\"preserve\"> QUOTE \"[") + expression +
           "]\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>"
           "<w:r><w:rPr><w:b/></w:rPr><w:t>«поле»</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}
// A simple field whose number picture uses a comma as the decimal mark. fill expects every copy to
// come out with "0.00" and marked dirty, three times for three rows.
QByteArray numberField() {
    return "<w:fldSimple w:instr=\" = 5 \\# &quot;0,00&quot; \"><w:r><w:t>5,00</w:t></w:r></w:fldSimple>";
}
// Every block in these tests is bookmark id 0 named MASTER0. The output must keep no bookmark
// start at all.
QByteArray start() { return "<w:bookmarkStart w:id=\"0\" w:name=\"MASTER0\"/>"; }
QByteArray end() { return "<w:bookmarkEnd w:id=\"0\"/>"; }
QByteArray run(const char *text) { return QByteArray("<w:r><w:t xml:space=\"preserve\">") + text + "</w:t></w:r>"; }
QByteArray para(const QByteArray &inner) { return "<w:p>" + inner + "</w:p>"; }
QByteArray cell(const QByteArray &inner) { return "<w:tc>" + para(inner) + "</w:tc>"; }

// Builds four package parts: content types, package relationships, the main part wrapping body,
// and core properties whose description holds the SQL. HTML escaping keeps quotes, ampersands and
// angle brackets in the query from breaking the XML.
std::vector<std::pair<QString, QByteArray>> docxEntries(const QByteArray &body, const QString &sql) {
    QString escaped = sql.toHtmlEscaped();
    return {{QStringLiteral("[Content_Types].xml"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
               "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
               "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
               "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
               "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
               "</Types>"},
              {QStringLiteral("_rels/.rels"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
               "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
               "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
               "</Relationships>"},
              {QStringLiteral("word/document.xml"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" + body +
                   "<w:sectPr/></w:body></w:document>"},
              {QStringLiteral("docProps/core.xml"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
               "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
               "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Письмо</dc:title><dc:description>" + escaped.toUtf8() +
                   "</dc:description></cp:coreProperties>"}};
}

// Zips the four parts into path, so every template shares the same package apart from body and the
// SQL.
void writeDocx(const QString &path, const QByteArray &body, const QString &sql) { writeZip(path, docxEntries(body, sql)); }

// Three rows ordered by n = 1, 2, 3. Row 2's name holds double quotes and guillemets, so its value
// must be escaped inside QUOTE instructions.
const char *ThreeRows = "select 1 as n, cast('Иванов' as varchar(40)) as name from rdb$database union all "
                        "select 2, 'Say \"hi\" «ok»' from rdb$database union all "
                        "select 3, 'Петров' from rdb$database order by 1";

// A drawing with the two ids a copy must make fresh.
QByteArray drawing() {
    return "<w:r><w:drawing><wp:inline><wp:docPr id=\"1\" name=\"Рисунок 1\"/><a:graphic><a:graphicData><pic:pic><pic:nvPicPr>"
           "<pic:cNvPr id=\"0\" name=\"logo.png\"/></pic:nvPicPr></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}
// A QUOTE field whose code is split over two runs and has no result yet.
QByteArray splitField() {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> QUOTE \"[master0.</w:instrText></w:r>"
           "<w:r><w:rPr><w:i/></w:rPr><w:instrText>n]\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}
QByteArray dateField() {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> DATE \\@ \"dd.MM.yyyy\" </w:instrText></w:r>"
           "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>01.01.2000</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

// python-docx prints each paragraph's text, then each table row's cell texts joined by '|'. fill
// compares this output, trimmed, with the expected text.
const QString ReadDocument = QStringLiteral(
    "import sys, docx\n"
    "d = docx.Document(sys.argv[1])\n"
    "for p in d.paragraphs: print(p.text)\n"
    "for t in d.tables:\n"
    "    for r in t.rows: print('|'.join(c.text for c in r.cells))\n");
} // namespace

class TestWordPrint : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    QTemporaryDir m_work;

private slots:
    void initTestCase() {
        // Fixes the default locale to C, so the output does not depend on the machine's locale.
        QLocale::setDefault(QLocale::c());
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { m_db.Close(); }

    void fill_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("expected");
        const QByteArray name = quoteField("master0.name");
        // The block starts in the second paragraph and ends in the third, so those two paragraphs
        // appear three times, once per row, between "Список" and "Конец".
        QTest::newRow("paragraphs") << para(run("Список")) + para(start() + run("Имя: ") + name) + para(numberField() + end()) +
                                           para(run("Конец"))
                                    << ThreeRows
                                    << "Список\nИмя: Иванов\n\nИмя: Say \"hi\" «ok»\n\nИмя: Петров\n\nКонец";
        // The bookmarks sit in the second table row, so that row is repeated per result row under
        // the unchanged header row.
        QTest::newRow("a table row") << para(run("Таблица")) + "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"4000\"/></w:tblGrid><w:tr>" + cell(run("№")) + cell(run("Имя")) + "</w:tr><w:tr>" +
                                            cell(start() + quoteField("master0.n")) + cell(name + numberField() + end()) +
                                            "</w:tr></w:tbl>"
                                     << ThreeRows << "Таблица\n№|Имя\n1|Иванов\n2|Say \"hi\" «ok»\n3|Петров";
        // Start and end lie in one paragraph, so only the runs between them repeat inline, giving
        // "Иванов; Say…; Петров; " before "всё".
        QTest::newRow("runs") << para(run("Кому: ") + start() + name + run("; ") + end() + run("всё")) << ThreeRows
                              << "Кому: Иванов; Say \"hi\" «ok»; Петров; всё";
        // With no bookmark there is no block, but the field outside it is still updated.
        QTest::newRow("no bookmark: fields still updated") << para(run("Дата: ") + quoteField("'сегодня'")) << ThreeRows
                                                           << "Дата: ['сегодня']";
        // A query with no rows removes the block; here the block is the table's only row, so only
        // paragraph A is left.
        QTest::newRow("no rows: the block goes") << para(run("A")) + "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/></w:tblGrid><w:tr>" + cell(start() + name + end()) + "</w:tr></w:tbl>"
                                                 << "select 'x' as name from rdb$database where 1 = 0" << "A";
    }
    void fill() {
        QFETCH(QByteArray, body);
        QFETCH(QString, sql);
        QFETCH(QString, expected);
        // The output file takes the template's name inside out, as the comparison with out +
        // "/Письмо.docx" shows.
        const QString tpl = m_work.filePath(QStringLiteral("Письмо.docx"));
        const QString out = m_work.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        writeDocx(tpl, body, sql);
        TqdWordPrint print;
        print.TemplatePath = tpl;
        print.OutputFolder = out;
        QString opened;
        // Build hands the written file's path to Open; capturing it lets the test read that file.
        print.Open = [&](const QString &path) { opened = path; };
        print.Build(nullptr);
        QCOMPARE(opened, out + QStringLiteral("/Письмо.docx"));
        const QString text = runPython(ReadDocument, {opened});
        // Output starting with ERROR is treated as a failed read and shown as the failure text.
        QVERIFY2(!text.startsWith(u"ERROR"), qPrintable(text));
        QCOMPARE(text.trimmed(), expected);
        const QByteArray xml = zipEntry(opened, QStringLiteral("word/document.xml"));
        // No trace of the block's bookmark name may remain in the main part.
        QVERIFY(!xml.contains("MASTER0"));
        // Only rows whose output holds the quoted name reach this check: the value's quotes and
        // guillemets must be backslash-escaped inside the QUOTE instruction.
        if (xml.contains("Say")) QVERIFY(xml.contains("QUOTE \"Say \\\"hi\\\" \\«ok\\»\""));
        // Only rows containing numberField. Three copies must each carry the point-decimal picture
        // and a dirty flag, and no comma picture may remain.
        if (body.contains("0,00")) {
            QVERIFY(!xml.contains("0,00\""));
            QCOMPARE(xml.count("\\# &quot;0.00&quot;"), 3);
            QCOMPARE(xml.count("w:dirty=\"true\""), 3);
        }
        QCOMPARE(xml.count("w:bookmarkStart"), 0);
        // The core properties, including the SQL in the description, are copied to the output
        // unchanged.
        QCOMPARE(zipEntry(opened, QStringLiteral("docProps/core.xml")), zipEntry(tpl, QStringLiteral("docProps/core.xml")));
    }

    // The whole main part as written, byte for byte, for blocks holding
    // their own bookmarks, drawings, paragraph ids, simple and split fields;
    // a stray bookmark outside the block shares the block's bookmark id.
    void filledDocumentAsWritten_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QByteArray name = quoteField("master0.name");
        // The block covers a paragraph with paraId/textId and an inner bookmark id 3, then a
        // paragraph with a drawing, a split field and a number field. After it comes a stray
        // bookmark reusing id 0, then a date field outside any block. The result is compared with
        // data/word_paragraphs.xml.
        QTest::newRow("paragraphs") << para(run("Список")) + "<w:p w14:paraId=\"1A2B3C4D\" w14:textId=\"77777777\">" + start() +
                                           "<w:bookmarkStart w:id=\"3\" w:name=\"inner\"/>" + run("Имя: ") + name +
                                           "<w:bookmarkEnd w:id=\"3\"/></w:p>" + para(drawing() + splitField() + numberField() + end()) +
                                           para("<w:bookmarkStart w:id=\"0\" w:name=\"stray\"/>" + run("Конец") + "<w:bookmarkEnd w:id=\"0\"/>") +
                                           para(run("Дата: ") + dateField())
                                    << "word_paragraphs.xml";
        // Here the repeated table row carries a paraId, and its cells hold a split field, a QUOTE
        // field and a drawing.
        QTest::newRow("a table row") << para(run("Таблица")) + "<w:tbl><w:tblGrid><w:gridCol w:w=\"2000\"/><w:gridCol w:w=\"4000\"/></w:tblGrid><w:tr>" +
                                            cell(run("№")) + cell(run("Имя")) + "</w:tr><w:tr w14:paraId=\"00000001\">" +
                                            cell(start() + splitField()) + cell(name + drawing() + end()) + "</w:tr></w:tbl>"
                                     << "word_tablerow.xml";
        QTest::newRow("runs") << para(run("Кому: ") + start() + name + run("; ") + end() + run("всё")) << "word_runs.xml";
        // Results in runs of their own make: an italic first run, a result
        // run with an attribute, a text that keeps no spaces, two result runs.
        QTest::newRow("styled results")
            << para(start() +
                    "<w:r><w:rPr><w:i/></w:rPr><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> QUOTE \"[master0.n]\" </w:instrText></w:r>"
                    "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
                    "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> QUOTE \"[master0.name]\" </w:instrText></w:r>"
                    "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r w:rsidR=\"00AB12CD\"><w:t>x</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
                    "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> QUOTE \"[master0.n]\" </w:instrText></w:r>"
                    "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t xml:space=\"default\">y</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
                    "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> QUOTE \"[master0.name]\" </w:instrText></w:r>"
                    "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>a</w:t></w:r><w:r><w:rPr><w:u/></w:rPr><w:t>b</w:t></w:r>"
                    "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>" + end())
            << "word_styled.xml";
    }
    void filledDocumentAsWritten() {
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        const QString tpl = m_work.filePath(QStringLiteral("Письмо.docx"));
        const QString out = m_work.filePath(QStringLiteral("whole"));
        QDir().mkpath(out);
        writeDocx(tpl, body, QString::fromUtf8(ThreeRows));
        TqdWordPrint print;
        print.TemplatePath = tpl;
        print.OutputFolder = out;
        print.Build(nullptr);
        const QByteArray xml = zipEntry(print.OutputPath, QStringLiteral("word/document.xml"));
        // QFINDTESTDATA looks up the expected file under data/ next to the test.
        QFile f(QFINDTESTDATA(QStringLiteral("data/") + expected));
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(expected));
        const QByteArray want = f.readAll();
        // On a mismatch the written XML is saved in the temporary folder as vr-filled-<name>, and
        // the failure names both files so they can be compared.
        if (xml != want) {
            const QString written = QDir::temp().filePath(QStringLiteral("vr-filled-") + expected);
            writeTestFile(written, xml);
            QFAIL(qPrintable(QStringLiteral("%1 differs from the expected document, see %2").arg(expected, written)));
        }
    }

    void failures_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("message");
        // A query that deletes rows must make Build throw. The empty message matches any text, so
        // this row checks only that an exception is thrown and that the output folder stays empty.
        QTest::newRow("a query that writes") << QByteArray() << "execute block returns (name varchar(20)) as begin "
                                                                "delete from \"tContact\"; name = 'x'; suspend; end"
                                             << "";
        QTest::newRow("no query") << QByteArray() << "" << "В свойстве «Комментарии» шаблона «Письмо.docx» нет запроса SQL";
        // Eight leading bytes followed by 500 zero bytes must be refused with the message about
        // the binary Word format.
        QTest::newRow("a binary .doc") << QByteArray::fromHex("D0CF11E0A1B11AE1") + QByteArray(500, '\0') << ""
                                       << "двоичном формате Word (.doc)";
        // Plain text is not a zip archive and must be refused as not a .docx document.
        QTest::newRow("no document at all") << QByteArray("plain text") << "" << "не является документом Word (.docx)";
    }
    void failures() {
        QFETCH(QByteArray, file);
        QFETCH(QString, sql);
        QFETCH(QString, message);
        const QString tpl = m_work.filePath(QStringLiteral("Письмо.docx"));
        const QString out = m_work.filePath(QStringLiteral("failed"));
        QDir().mkpath(out);
        // An empty file column means a valid one-block template carrying the row's SQL; otherwise
        // the raw bytes themselves become the template.
        if (file.isEmpty()) writeDocx(tpl, para(start() + quoteField("master0.name") + end()), sql);
        else writeTestFile(tpl, file);
        TqdWordPrint print;
        print.TemplatePath = tpl;
        print.OutputFolder = out;
        try {
            print.Build(nullptr);
            QFAIL("no failure");
        } catch (const Exception &e) {
            QVERIFY2(e.message().contains(message), qPrintable(e.message()));
        }
        // After any failure the output folder, hidden files included, must hold nothing.
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    // Templates from outside: deep nesting is walked, not recursed; an entry
    // that would inflate too far is refused before it inflates.
    void hostileTemplates_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // An empty message means no exception is expected and exactly one output file must appear.
        QTest::newRow("200,000 nested paragraphs") << "deep" << "";
        QTest::newRow("a 3 GiB document in 3 MB") << "bomb"
                                                  << "Шаблон «Письмо.docx» не принят: часть «word/document.xml» после "
                                                     "распаковки больше 64 МБ.";
        QTest::newRow("an entry packed a thousandfold") << "dense"
                                                        << "Шаблон «Письмо.docx» не принят: часть «word/media/blank.bin» "
                                                           "сжата больше чем в 100 раз.";
    }
    void hostileTemplates() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        const QString tpl = m_work.filePath(QStringLiteral("Письмо.docx"));
        const QString out = m_work.filePath(QStringLiteral("hostile"));
        // Every row shares this folder and the deep row leaves a file behind, so the folder is
        // emptied first for the file counts below.
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        const QByteArray block = para(start() + quoteField("master0.name") + end());
        const QString sql = QString::fromUtf8(ThreeRows);
        if (kind == u"deep") {
            // After the block come 200000 opening <w:p> tags and then 200000 closing ones, so the
            // paragraphs are nested 200000 deep.
            writeDocx(tpl, block + QByteArray("<w:p>").repeated(200000) + QByteArray("</w:p>").repeated(200000), sql);
        } else {
            auto entries = docxEntries(block, sql);
            if (kind == u"bomb") {
                // The usual main part is removed so that writeZipWithBomb adds a 3 << 30 =
                // 3221225472-byte document.xml in its place. The expected message names the 64 MB
                // limit.
                entries.erase(std::find_if(entries.begin(), entries.end(), [](const auto &e) { return e.first == u"word/document.xml"; }));
                writeZipWithBomb(tpl, entries, QStringLiteral("word/document.xml"), qint64(3) << 30);
            } else {
                // A 32 << 20 = 33554432-byte entry under word/media is added beside the normal
                // parts. It must be refused for its compression ratio, with the 100× limit named
                // in the message.
                writeZipWithBomb(tpl, entries, QStringLiteral("word/media/blank.bin"), qint64(32) << 20);
            }
        }
        TqdWordPrint print;
        print.TemplatePath = tpl;
        print.OutputFolder = out;
        QString raised;
        try {
            print.Build(nullptr);
        } catch (const Exception &e) {
            raised = e.message();
        }
        // For the deep row raised stays empty; for the others the whole message must match.
        QCOMPARE(raised, message);
        const QStringList made = QDir(out).entryList(QDir::Files | QDir::Hidden);
        if (!message.isEmpty()) {
            QCOMPARE(made.size(), 0);
            return;
        }
        QCOMPARE(made.size(), 1);
        const QByteArray xml = zipEntry(QDir(out).filePath(made.first()), QStringLiteral("word/document.xml"));
        for (const char *name : {"Иванов", "Петров"}) QVERIFY(xml.contains(name));
        // The nested paragraphs are written out, so the output holds more than 200000 paragraph
        // tags, plus the block's copies.
        QVERIFY(xml.count("<w:p") > 200000);   // the nesting is kept
    }

    void progressWindowRunsTheJob() {
        const QString tpl = m_work.filePath(QStringLiteral("Письмо.docx"));
        writeDocx(tpl, para(start() + quoteField("master0.name") + end()), QString::fromUtf8(ThreeRows));
        TqdWordPrint print;
        print.TemplatePath = tpl;
        print.OutputFolder = m_work.path();
        QString shot;
        print.Open = [&](const QString &) {
            // Open is called while Execute still runs, and the progress window is then the active
            // modal widget.
            auto *w = qobject_cast<TfrmWordProgress *>(QApplication::activeModalWidget());
            QVERIFY(w);
            // The count label shows 3, the number of rows ThreeRows returns.
            QCOMPARE(w->lblCount->text(), QStringLiteral("3"));
            // close() returns false: the window refuses to close while the job runs.
            QVERIFY(!w->close());   // the job still runs
            shot = SaveWidgetShot(w, QStringLiteral("word_progress"));
        };
        QVERIFY(print.Execute());
        QVERIFY(!shot.isEmpty());

        // A failing job is shown once and ends in a silent abort.
        m_db.messages.clear();
        // A missing template makes the job fail; Execute must then throw EAbort.
        print.TemplatePath = m_work.filePath(QStringLiteral("missing.docx"));
        QVERIFY_THROWS_EXCEPTION(EAbort, print.Execute());
    }
};

QTEST_MAIN(TestWordPrint)
#include "tst_wordprint.moc"
