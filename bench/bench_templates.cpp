// Template reports: an OpenDocument and a Word template filled with 10,000 rows
// of 3 fields, each beside the same minimal work done by hand in the same
// process: a statement fetching the same rows on the same connection, each
// row's block written with its values as ours writes it (the same elements and
// formats), and the archive's entries written the same way (goal: within 2x
// for OpenDocument, 1.5x for Word);
// the print dialog opening over 200 report files (goal: under 100 ms). Best of
// 5 for the templates (under load 3 rounds left them to chance), of 3 for the
// dialog, warm, the order alternating. Each line: figure, anchor, ratio.
#include "AppServices.h"
#include "BenchBest.h"
#include "BenchWork.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "UclsZipStream.h"
#include "UdtmMain.h"
#include "UdtmReport.h"
#include "UfrmPrint.h"
#include "UqdOdtPrint.h"
#include "UqdWordPrint.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {
// Ten digits cross-joined four times give 10^4 = 10,000 rows, with n running from 0 to 9999. For
// a=1, b=2, c=3, e=4, n is 1234, name is 'Контакт номер 1234' and amount is 1851.0.
const char *Rows =
    "with d (x) as (select 0 from rdb$database union all select 1 from rdb$database union all select 2 from rdb$database "
    "union all select 3 from rdb$database union all select 4 from rdb$database union all select 5 from rdb$database "
    "union all select 6 from rdb$database union all select 7 from rdb$database union all select 8 from rdb$database "
    "union all select 9 from rdb$database) "
    "select a.x * 1000 + b.x * 100 + c.x * 10 + e.x as n, 'Контакт номер ' || (a.x * 1000 + b.x * 100 + c.x * 10 + e.x) as name, "
    "(a.x * 1000 + b.x * 100 + c.x * 10 + e.x) * 1.5 as amount from d a cross join d b cross join d c cross join d e";

using BenchBest::ms;
// The ratio is figure over anchor: for example, 300 ms against 200 ms prints 1.50x.
void line(const char *what, double figure, double anchor, const char *goal) {
    printf("%-44s %9.1f ms  anchor %9.1f ms  ratio %5.2fx  (goal %s)\n", what, figure, anchor, figure / anchor, goal);
}
// Entries are written in the order given, each stamped with the current time. The last TZipStream
// argument is true only when storeMimetype is set and the entry is named "mimetype".
void zip(const QString &path, const std::vector<std::pair<QString, QByteArray>> &entries, bool storeMimetype = false) {
    TZipFile z(path, TZipFile::zfWrite);
    for (const auto &[name, data] : entries) {
        TZipStream s(z, name, QDateTime::currentDateTime(), storeMimetype && name == u"mimetype");
        s.WriteAll(data);
        s.Close();
    }
    z.Close();
}

// Escapes for XML text, then encodes as UTF-8; both hand-made documents use it.
QByteArray escaped(const QString &text) { return text.toHtmlEscaped().toUtf8(); }

// The rows through a bare statement on the data module's connection: each
// row's values as text, handed to row.
void fetchRows(const QString &sql, const std::function<void(const QString &, const QString &, const QString &)> &row) {
    // A read-only, read_committed, rec_version transaction, started on each call, so its cost
    // falls inside the anchor's timing. It commits after the last row.
    FbTransaction t(&dtmMain->dtbMain, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
    t.start();
    FbStatement st(&dtmMain->dtbMain, &t);
    st.setSql(sql);
    st.execute();
    // Values are passed in column order; for Rows that is n, name and amount.
    for (; !st.eof(); st.next()) row(st.value(0).toString(), st.value(1).toString(), st.value(2).toString());
    st.close();
    t.commit();
}

// Builds a filled QUOTE field. In the instruction copy, ", « and » are backslashed before
// escaping; the shown result is escaped unchanged. For a"b the instruction holds a\&quot;b and the
// result holds a&quot;b.
QByteArray docxField(const QString &value) {
    QString code = value;
    for (const QChar c : {QChar(u'"'), QChar(u'«'), QChar(u'»')}) code.replace(c, QStringLiteral("\\") + c);
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\"> QUOTE \"" + escaped(code) +
           "\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t xml:space=\"preserve\">" + escaped(value) +
           "</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
}

// Opens the archive afresh and returns the size of one entry as ReadZipEntryLimited returns it.
qint64 entrySize(const QString &archive, const QString &name) {
    TZipFile z(archive, TZipFile::zfRead);
    return ReadZipEntryLimited(z, name).size();
}
} // namespace

int main(int argc, char **argv) {
    // Set before QApplication is built, so the print dialog's widgets need no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir, keys;
    // Keeps a VR_BIN_DIR that is already set.
    if (qEnvironmentVariableIsEmpty("VR_BIN_DIR")) qputenv("VR_BIN_DIR", QFile::encodeName(BenchWork::BinFolder()));
    qputenv("VR_KEY_FILE", keys.filePath(QStringLiteral("key")).toLocal8Bit());
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    // A fresh database for this run; a creation error ends the benchmark.
    if (const QString e = RealDb::CreateCopy(db); !e.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(e));
        return 1;
    }
    QFile settings(dir.filePath(QStringLiteral("settings.xml")));
    settings.open(QIODevice::WriteOnly);
    // The settings name this database as the connection path, written in Windows-1251 into dir,
    // which becomes the program folder on the next line.
    settings.write(Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                                 "<params><connection><path>%1</path></connection></params>").arg(db)));
    settings.close();
    SetProgramFolderForTests(dir.path());
    // Messages go to stderr instead of a box, so nothing waits for a click.
    AppServices::hooks().messageBox = [](const QString &text, const QString &, AppServices::Icon) { fprintf(stderr, "%s\n", qPrintable(text)); };
    auto *dm = new TdtmMain;
    // The global is set before DataModuleCreate; fetchRows later reaches the connection through
    // it.
    dtmMain = dm;
    dm->DataModuleCreate({});
    auto *report = new TdtmReport;
    report->DataModuleCreate();

    const QString odt = dir.filePath(QStringLiteral("t.odt"));
    // The mimetype entry comes first. content.xml holds begin and end control paragraphs around
    // one paragraph of three data-field spans.
    zip(odt, {{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"},
              {QStringLiteral("content.xml"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content xmlns:office=\"o\" xmlns:text=\"t\"><office:body><office:text>"
               "<text:p text:style-name=\"data-control\">begin</text:p><text:p>"
               "<text:span text:style-name=\"data-field\">data0.n</text:span> "
               "<text:span text:style-name=\"data-field\">data0.name</text:span> "
               "<text:span text:style-name=\"data-field\">data0.amount</text:span></text:p>"
               "<text:p text:style-name=\"data-control\">end</text:p></office:text></office:body></office:document-content>"}});
    // The query is written beside the template as t.sql; the anchor reads Rows directly.
    QFile sql(dir.filePath(QStringLiteral("t.sql")));
    sql.open(QIODevice::WriteOnly);
    sql.write(Rows);
    sql.close();
    const QString odtOut = dir.filePath(QStringLiteral("out.odt")), odtHand = dir.filePath(QStringLiteral("hand.odt"));
    // Times configuring and building with TqdOdtPrint; each round overwrites out.odt.
    auto odtOurs = [&] {
        return ms([&] {
            TqdOdtPrint p;
            p.SetTemplate(odt);
            p.OutputPath = odtOut;
            p.Build();
        });
    };
    // The template read, its block found, each row's block written with its
    // values in place of the field spans, the entries written.
    auto odtAnchor = [&] {
        return ms([&] {
            std::vector<std::pair<QString, QByteArray>> entries;
            {
                TZipFile in(odt, TZipFile::zfRead);
                QString name;
                // Every entry is read into memory in archive order, so the hand archive keeps the
                // same order.
                for (bool more = in.FirstEntry(name); more; more = in.NextEntry(name)) entries.emplace_back(name, ReadZipEntryLimited(in, name));
            }
            for (auto &[name, content] : entries) {
                if (name != u"content.xml") continue;
                const QByteArray begin = "<text:p text:style-name=\"data-control\">begin</text:p>", end = "<text:p text:style-name=\"data-control\">end</text:p>";
                // Everything before the begin paragraph is kept, the block is replaced by one
                // paragraph per row, and everything after the end paragraph follows.
                const qsizetype b = content.indexOf(begin), e = content.indexOf(end);
                QByteArray out = content.left(b);
                fetchRows(QString::fromUtf8(Rows), [&](const QString &n, const QString &nm, const QString &amount) {
                    out += "<text:p>" + escaped(n) + ' ' + escaped(nm) + ' ' + escaped(amount) + "</text:p>";
                });
                out += content.mid(e + end.size());
                content = out;
            }
            // Unlike the template, the hand archive is written with storeMimetype set.
            zip(odtHand, entries, true);
        });
    };
    // Results come back in the order the lambdas are passed: index 0 is ours and index 1 is the
    // anchor.
    const std::vector<double> odtBest = BenchBest::alternating(5, {odtOurs, odtAnchor});
    line("ODT, 10,000 rows x 3 fields (by hand)", odtBest[0], odtBest[1], "< 2x");
    // Shows how far the two content.xml outputs differ in size.
    std::printf("  content.xml: ours %lld bytes, by hand %lld\n", entrySize(odtOut, QStringLiteral("content.xml")),
                entrySize(odtHand, QStringLiteral("content.xml")));

    const QString docx = dir.filePath(QStringLiteral("t.docx"));
    // A QUOTE field whose instruction names the column in brackets, with x as its placeholder
    // result.
    auto field = [](const char *e) {
        return QByteArray("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> QUOTE \"[") + e +
               "]\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>x</w:t></w:r>"
               "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
    };
    // The relationships point at the document and the core properties. The document's paragraph
    // wraps three fields in the MASTER0 bookmark, and the query sits HTML-escaped in the
    // description.
    zip(docx, {{QStringLiteral("_rels/.rels"),
                "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                "<Relationship Id=\"r1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
                "<Relationship Id=\"r2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                "</Relationships>"},
               {QStringLiteral("word/document.xml"),
                "<w:document xmlns:w=\"w\"><w:body><w:p><w:bookmarkStart w:id=\"0\" w:name=\"MASTER0\"/>" + field("master0.n") +
                    field("master0.name") + field("master0.amount") + "<w:bookmarkEnd w:id=\"0\"/></w:p></w:body></w:document>"},
               {QStringLiteral("docProps/core.xml"),
                "<cp:coreProperties xmlns:cp=\"c\" xmlns:dc=\"d\"><dc:description>" + QString::fromUtf8(Rows).toHtmlEscaped().toUtf8() +
                    "</dc:description></cp:coreProperties>"}});
    // Ours writes t.docx into wordFolder, which the byte comparison below reads back.
    const QString wordFolder = dir.filePath(QStringLiteral("word")), docxHand = dir.filePath(QStringLiteral("hand.docx"));
    QDir().mkpath(wordFolder);
    auto docxOurs = [&] {
        return ms([&] {
            TqdWordPrint w;
            w.TemplatePath = docx;
            w.OutputFolder = wordFolder;
            w.Build(nullptr);
        });
    };
    // The template read and its query taken from the properties, each row's
    // three QUOTE fields written filled, with their results, where the block
    // stood (in the block's paragraph, as ours does: the bookmark is inside
    // it), the entries written. The main part comes out byte for byte as ours.
    auto docxAnchor = [&] {
        return ms([&] {
            std::vector<std::pair<QString, QByteArray>> entries;
            {
                TZipFile in(docx, TZipFile::zfRead);
                QString name;
                for (bool more = in.FirstEntry(name); more; more = in.NextEntry(name)) entries.emplace_back(name, ReadZipEntryLimited(in, name));
            }
            QString sql;
            for (const auto &[name, content] : entries)
                if (name == u"docProps/core.xml") {
                    // 16 is the length of "<dc:description>". &amp; is undone last, so an escaped
                    // "&amp;lt;" becomes "&lt;" and not "<".
                    const qsizetype from = content.indexOf("<dc:description>") + 16, to = content.indexOf("</dc:description>");
                    sql = QString::fromUtf8(content.mid(from, to - from))
                              .replace(QLatin1String("&quot;"), QLatin1String("\""))
                              .replace(QLatin1String("&lt;"), QLatin1String("<"))
                              .replace(QLatin1String("&gt;"), QLatin1String(">"))
                              .replace(QLatin1String("&amp;"), QLatin1String("&"));
                }
            for (auto &[name, content] : entries) {
                if (name != u"word/document.xml") continue;
                // The whole part is rebuilt as a declaration plus one paragraph holding every
                // row's fields; the bookmark is not written.
                QByteArray out = "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body><w:p>";
                fetchRows(sql, [&](const QString &n, const QString &nm, const QString &amount) {
                    out += docxField(n) + docxField(nm) + docxField(amount);
                });
                out += "</w:p></w:body></w:document>";
                content = out;
            }
            // Zipped without storeMimetype, as the DOCX template was.
            zip(docxHand, entries);
        });
    };
    const std::vector<double> docxBest = BenchBest::alternating(5, {docxOurs, docxAnchor});
    line("DOCX, 10,000 rows x 3 fields (by hand)", docxBest[0], docxBest[1], "< 1.5x");
    {
        // Reads both document parts and prints whether their bytes match.
        TZipFile a(wordFolder + QStringLiteral("/t.docx"), TZipFile::zfRead), b(docxHand, TZipFile::zfRead);
        const QByteArray o = ReadZipEntryLimited(a, QStringLiteral("word/document.xml")), h = ReadZipEntryLimited(b, QStringLiteral("word/document.xml"));
        std::printf("  word/document.xml: ours %lld bytes, by hand %lld (%s)\n", qint64(o.size()), qint64(h.size()),
                    o == h ? "the same bytes" : "they differ");
    }

    QDir().mkpath(dir.filePath(QStringLiteral("reports")));
    // Creates 200 empty files; arg(i, 3, 10, '0') pads the number, so i = 7 gives "Отчёт 007.odt".
    for (int i = 0; i < 200; ++i) {
        QFile f(dir.filePath(QStringLiteral("reports/Отчёт %1.odt").arg(i, 3, 10, QChar(u'0'))));
        f.open(QIODevice::WriteOnly);
    }
    {
        TfrmPrint warm;   // the style and the icons load once per run
    }
    // A single lambda, so index 0 holds its best of 3.
    const double open = BenchBest::alternating(3, {[&] {
                                                      return ms([&] {
                                                          TfrmPrint d;
                                                          d.LoadReportList();
                                                          d.FillExportMenu();
                                                          d.adjustSize();
                                                      });
                                                  }},
                                                  false)[0];
    // The anchor is the 100 ms goal itself, so the ratio is the figure divided by 100.
    line("Print dialog over 200 report files (goal)", open, 100, "< 100 ms");

    // Teardown runs in reverse order: the report module first, then the connection is closed and
    // the main module destroyed.
    report->DataModuleDestroy();
    delete report;
    dm->CloseConnection();
    dm->DataModuleDestroy();
    delete dm;
    return 0;
}
