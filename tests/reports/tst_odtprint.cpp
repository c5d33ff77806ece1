/*
 * Writes small OpenDocument text packages into a temporary folder, builds each through TqdOdtPrint
 * with a query file of the same base name beside it, and reads the result back through Python's
 * odf and zipfile modules. Paragraphs in the data-control style mark where a block begins and
 * ends; the rows expect that block repeated once per query row, its data-field spans filled from
 * each row, and the markers gone. Every build first removes the previous output and query file. A
 * failing build must leave the out folder empty, and oversized or overly packed entries must be
 * refused with their own messages.
 */
#include "TemplateFixture.h"
#include "UqdOdtPrint.h"
#include "ZipBomb.h"

#include <QDir>

namespace {
// ContentHead and ContentTail wrap a body of paragraphs into a minimal content.xml, so each row
// states only the office:text contents.
const char *ContentHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
    "<office:body><office:text>";
const char *ContentTail = "</office:text></office:body></office:document-content>";

// A marker paragraph: its text is the keyword (begin, end) that the build looks for.
QByteArray control(const char *text) { return QByteArray("<text:p text:style-name=\"data-control\">") + text + "</text:p>"; }
QByteArray field(const char *expr) { return QByteArray("<text:span text:style-name=\"data-field\">") + expr + "</text:span>"; }
QByteArray para(const QByteArray &inner) { return "<text:p>" + inner + "</text:p>"; }

// The mimetype entry is listed first, as OpenDocument packages require; fill later checks that the
// output keeps it first and stored.
std::vector<std::pair<QString, QByteArray>> odtEntries(const QByteArray &body) {
    return {{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"},
                    {QStringLiteral("META-INF/manifest.xml"),
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.2\">"
                     "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>"
                     "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                     "</manifest:manifest>"},
                    {QStringLiteral("content.xml"), ContentHead + body + ContentTail}};
}

void writeOdt(const QString &path, const QByteArray &body) { writeZip(path, odtEntries(body)); }

// The second row holds XML special characters and a doubled SQL quote, so the output must escape
// what the query returns; "order by 1" fixes the row order the expected paragraphs rely on.
const char *ThreeRows =
    "select 1 as n, cast('Иванов' as varchar(40)) as name from rdb$database union all "
    "select 2, 'A & B <c> \"q\" ''s''' from rdb$database union all "
    "select 3, 'Петров' from rdb$database order by 1";

// Prints the text of every text:p, one per line, so the expected paragraphs are joined with "\n".
const QString ReadParagraphs = QStringLiteral(
    "import sys\n"
    "from odf.opendocument import load\n"
    "from odf import text, teletype\n"
    "d = load(sys.argv[1])\n"
    "print('\\n'.join(teletype.extractText(p) for p in d.getElementsByType(text.P)))\n");
// Prints the first entry's name and compression method; 0 is zipfile's stored (uncompressed)
// method.
const QString FirstEntry = QStringLiteral(
    "import sys, zipfile\n"
    "z = zipfile.ZipFile(sys.argv[1])\n"
    "i = z.infolist()[0]\n"
    "print(i.filename, i.compress_type)\n");
} // namespace

class TestOdtPrint : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    // Lives as long as the test object, so every row reuses the same template, query and out
    // paths.
    QTemporaryDir m_work;

    // Always returns the output path. error is set only when Build throws an Exception, so callers
    // pass an empty string and read a non-empty one as failure.
    QString build(const QByteArray &body, const QByteArray &sql, QString &error) {
        const QString tpl = m_work.filePath(QStringLiteral("Шаблон.odt"));
        const QString out = m_work.filePath(QStringLiteral("out/Шаблон.odt"));
        QDir().mkpath(m_work.filePath(QStringLiteral("out")));
        // Removing the last output and query file keeps a row from passing on another row's
        // leftovers, and lets a row with no query really lack one.
        QFile::remove(out);
        QFile::remove(m_work.filePath(QStringLiteral("Шаблон.sql")));
        writeOdt(tpl, body);
        // A null QByteArray means "write no query file"; the empty literal "" would still write
        // one.
        if (!sql.isNull()) writeTestFile(m_work.filePath(QStringLiteral("Шаблон.sql")), sql);
        try {
            TqdOdtPrint odt;
            odt.SetTemplate(tpl);
            odt.OutputPath = out;
            odt.Build();
        } catch (const Exception &e) {
            error = e.message();
        }
        return out;
    }

private slots:
    void initTestCase() {
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { m_db.Close(); }

    void fill_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("sql");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("paragraphs");
        // The block names the current row both as data0.n and as MASTER0.NAME; the rows expect
        // both to reach the same record.
        const QByteArray block = para("№ " + field("data0.n") + ": " + field("MASTER0.NAME"));
        QTest::newRow("three rows, three blocks")
            << para("Список") + control("begin") + block + control("end") + para("Итог") << QByteArray(ThreeRows) << QString()
            << "Список\n№ 1: Иванов\n№ 2: A & B <c> \"q\" 's'\n№ 3: Петров\nИтог";
        // A soft page break written into the end marker paragraph must not hide the keyword.
        QTest::newRow("soft page break before end")
            << control("begin") + block + control("<text:soft-page-break/>end") << QByteArray(ThreeRows) << QString()
            << "№ 1: Иванов\n№ 2: A & B <c> \"q\" 's'\n№ 3: Петров";
        // The field text is XML-escaped in content.xml; the row expects it decoded to data0.name +
        // ' & "x"' before evaluation, giving A & "x".
        QTest::newRow("entities decoded before evaluation")
            << control("begin") + para(field("data0.name + &apos; &amp; &quot;x&quot;&apos;")) + control("end")
            << QByteArray("select 'A' as name from rdb$database") << QString() << "A & \"x\"";
        QTest::newRow("no marker: unchanged") << para("Просто текст") << QByteArray("select 1 from rdb$database") << QString()
                                              << "Просто текст";
        // Even a template without markers needs its query file, and its absence is reported as an
        // error.
        QTest::newRow("no marker still needs its query") << para("Просто текст") << QByteArray() << "SQL query file not found" << "";
        QTest::newRow("begin tag not found") << control("start") + block + control("end") << QByteArray(ThreeRows)
                                             << "begin tag not found" << "";
        QTest::newRow("end tag not found") << control("begin") + block + control("finish") << QByteArray(ThreeRows)
                                           << "end tag not found" << "";
        // A begin marker with no closing end paragraph, or a marker paragraph that is never
        // closed, reports "required string not found".
        QTest::newRow("no end paragraph") << control("begin") + block << QByteArray(ThreeRows) << "required string not found" << "";
        QTest::newRow("unclosed marker") << QByteArray("<text:p text:style-name=\"data-control\">begin") << QByteArray(ThreeRows)
                                         << "required string not found" << "";
        // The query deletes rows, and "*" accepts any error message, as long as the build refuses
        // it.
        QTest::newRow("a query that writes fails")
            << control("begin") + block + control("end")
            << QByteArray("execute block returns (n integer, name varchar(20)) as begin "
                          "delete from \"tContact\"; n = 1; name = 'x'; suspend; end")
            << "*" << "";
    }
    void fill() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, sql);
        QFETCH(QString, error);
        QFETCH(QString, paragraphs);
        QString raised;
        const QString out = build(body, sql, raised);
        // For error rows the output must be absent and the out folder must hold no file, hidden
        // ones included, so no temporary file is left behind.
        if (!error.isEmpty()) {
            if (error != u"*") QCOMPARE(raised, error);
            QVERIFY(!raised.isEmpty());
            QVERIFY2(!QFile::exists(out), "a failed build leaves no file");
            QCOMPARE(QDir(m_work.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden).size(), 0);
            return;
        }
        QVERIFY2(raised.isEmpty(), qPrintable(raised));
        const QByteArray content = zipEntry(out, QStringLiteral("content.xml"));
        // No marker style may reach the output, even though the filled paragraphs are read back as
        // plain text.
        QVERIFY(!content.contains("data-control"));
        QCOMPARE(runPython(ReadParagraphs, {out}).trimmed(), paragraphs);
        QCOMPARE(runPython(FirstEntry, {out}).trimmed(), QStringLiteral("mimetype 0"));
    }

    // An entry that would inflate too far is refused before it inflates, and
    // the build leaves no file.
    void inflatingTooFar_data() {
        // 64 MB is the cap on an inflated entry and 100 the largest packing ratio, as the messages
        // state. 32 MiB stays under the cap, so that row can only be refused by the ratio.
        QTest::addColumn<QString>("entry");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("error");
        QTest::newRow("3 GiB content") << "content.xml" << (qint64(3) << 30)
                                       << "Шаблон «Шаблон.odt» не принят: часть «content.xml» после распаковки больше 64 МБ.";
        QTest::newRow("3 GiB picture") << "Pictures/blank.png" << (qint64(3) << 30)
                                       << "Шаблон «Шаблон.odt» не принят: часть «Pictures/blank.png» после распаковки больше 64 МБ.";
        QTest::newRow("packed a thousandfold") << "Pictures/blank.png" << (qint64(32) << 20)
                                               << "Шаблон «Шаблон.odt» не принят: часть «Pictures/blank.png» сжата больше чем в 100 раз.";
    }
    void inflatingTooFar() {
        QFETCH(QString, entry);
        QFETCH(qint64, size);
        QFETCH(QString, error);
        const QString tpl = m_work.filePath(QStringLiteral("Шаблон.odt"));
        const QString out = m_work.filePath(QStringLiteral("out/Шаблон.odt"));
        QDir().mkpath(m_work.filePath(QStringLiteral("out")));
        QFile::remove(out);
        // The query file is present so that the only reason the build can fail is the oversized
        // entry.
        writeTestFile(m_work.filePath(QStringLiteral("Шаблон.sql")), ThreeRows);
        auto entries = odtEntries(control("begin") + para(field("data0.n")) + control("end"));
        // The ordinary entry with the same name is dropped, so the bomb takes its place and the
        // package holds no duplicate name.
        entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const auto &e) { return e.first == entry; }), entries.end());
        writeZipWithBomb(tpl, entries, entry, size);
        QString raised;
        try {
            TqdOdtPrint odt;
            odt.SetTemplate(tpl);
            odt.OutputPath = out;
            odt.Build();
        } catch (const Exception &e) {
            raised = e.message();
        }
        QCOMPARE(raised, error);
        // Refusal must leave nothing in the out folder, not even a partly written package.
        QCOMPARE(QDir(m_work.filePath(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    // With no markers, content.xml and the other entries must come out byte for byte as the
    // template has them.
    void otherEntriesCopiedAsTheyAre() {
        QString raised;
        const QString out = build(para("x"), "select 1 from rdb$database", raised);
        QVERIFY(raised.isEmpty());
        const QString tpl = m_work.filePath(QStringLiteral("Шаблон.odt"));
        for (const char *name : {"mimetype", "META-INF/manifest.xml", "content.xml"})
            QCOMPARE(zipEntry(out, QLatin1String(name)), zipEntry(tpl, QLatin1String(name)));
    }
};

QTEST_GUILESS_MAIN(TestOdtPrint)
#include "tst_odtprint.moc"
