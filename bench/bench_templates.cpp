// Template reports: an OpenDocument and a Word template filled with 10,000 rows
// of 3 fields, each beside isql-fb fetching the same rows plus a plain copy of
// the template archive (goal: within 2x of their sum); the print dialog opening
// over 200 report files (goal: under 100 ms). Each line: figure, anchor, ratio.
#include "AppServices.h"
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
const char *Rows =
    "with d (x) as (select 0 from rdb$database union all select 1 from rdb$database union all select 2 from rdb$database "
    "union all select 3 from rdb$database union all select 4 from rdb$database union all select 5 from rdb$database "
    "union all select 6 from rdb$database union all select 7 from rdb$database union all select 8 from rdb$database "
    "union all select 9 from rdb$database) "
    "select a.x * 1000 + b.x * 100 + c.x * 10 + e.x as n, 'Контакт номер ' || (a.x * 1000 + b.x * 100 + c.x * 10 + e.x) as name, "
    "(a.x * 1000 + b.x * 100 + c.x * 10 + e.x) * 1.5 as amount from d a cross join d b cross join d c cross join d e";

template <typename F> double ms(F f) {
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed()) / 1e6;
}
void line(const char *what, double figure, double anchor, const char *goal) {
    printf("%-44s %9.1f ms  anchor %9.1f ms  ratio %5.2fx  (goal %s)\n", what, figure, anchor, figure / anchor, goal);
}
void zip(const QString &path, const std::vector<std::pair<QString, QByteArray>> &entries) {
    TZipFile z(path, TZipFile::zfWrite);
    for (const auto &[name, data] : entries) {
        TZipStream s(z, TZipStream::zsWrite, name);
        s.WriteAll(data);
        s.Close();
    }
    z.Close();
}
} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir, keys;
    qputenv("VR_KEY_FILE", keys.filePath(QStringLiteral("key")).toLocal8Bit());
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    if (const QString e = RealDb::CreateCopy(db); !e.isEmpty()) {
        fprintf(stderr, "%s\n", qPrintable(e));
        return 1;
    }
    // isql-fb first: the embedded database is ours once we connect.
    QFile script(dir.filePath(QStringLiteral("q.sql")));
    script.open(QIODevice::WriteOnly);
    script.write(QByteArray("set heading off;\n") + Rows + ";\n");
    script.close();
    const double isql = ms([&] {
        QProcess p;
        p.setStandardOutputFile(QStringLiteral("/dev/null"));
        p.start(QStringLiteral("isql-fb"), {QStringLiteral("-u"), QStringLiteral("SYSDBA"), QStringLiteral("-ch"), QStringLiteral("UTF8"),
                                            QStringLiteral("-i"), script.fileName(), db});
        p.waitForFinished(-1);
    });

    QFile settings(dir.filePath(QStringLiteral("settings.xml")));
    settings.open(QIODevice::WriteOnly);
    settings.write(Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                                 "<params><connection><path>%1</path></connection></params>").arg(db)));
    settings.close();
    SetProgramFolderForTests(dir.path());
    AppServices::hooks().messageBox = [](const QString &text, const QString &, AppServices::Icon) { fprintf(stderr, "%s\n", qPrintable(text)); };
    auto *dm = new TdtmMain;
    dtmMain = dm;
    dm->DataModuleCreate({});
    auto *report = new TdtmReport;
    report->DataModuleCreate();

    const QString odt = dir.filePath(QStringLiteral("t.odt"));
    zip(odt, {{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"},
              {QStringLiteral("content.xml"),
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content xmlns:office=\"o\" xmlns:text=\"t\"><office:body><office:text>"
               "<text:p text:style-name=\"data-control\">begin</text:p><text:p>"
               "<text:span text:style-name=\"data-field\">data0.n</text:span> "
               "<text:span text:style-name=\"data-field\">data0.name</text:span> "
               "<text:span text:style-name=\"data-field\">data0.amount</text:span></text:p>"
               "<text:p text:style-name=\"data-control\">end</text:p></office:text></office:body></office:document-content>"}});
    QFile sql(dir.filePath(QStringLiteral("t.sql")));
    sql.open(QIODevice::WriteOnly);
    sql.write(Rows);
    sql.close();
    const double copyOdt = ms([&] { QFile::copy(odt, dir.filePath(QStringLiteral("copy.odt"))); });
    const double odtMs = ms([&] {
        TqdOdtPrint p;
        p.SetTemplate(odt);
        p.OutputPath = dir.filePath(QStringLiteral("out.odt"));
        p.Build();
    });
    line("ODT, 10,000 rows x 3 fields (isql + copy)", odtMs, isql + copyOdt, "< 2x");

    const QString docx = dir.filePath(QStringLiteral("t.docx"));
    auto field = [](const char *e) {
        return QByteArray("<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText> QUOTE \"[") + e +
               "]\" </w:instrText></w:r><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>x</w:t></w:r>"
               "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
    };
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
    const double copyDocx = ms([&] { QFile::copy(docx, dir.filePath(QStringLiteral("copy.docx"))); });
    const double docxMs = ms([&] {
        TqdWordPrint w;
        w.TemplatePath = docx;
        w.OutputFolder = dir.filePath(QStringLiteral("word"));
        QDir().mkpath(w.OutputFolder);
        w.Build(nullptr);
    });
    line("DOCX, 10,000 rows x 3 fields (isql + copy)", docxMs, isql + copyDocx, "< 2x");

    QDir().mkpath(dir.filePath(QStringLiteral("reports")));
    for (int i = 0; i < 200; ++i) {
        QFile f(dir.filePath(QStringLiteral("reports/Отчёт %1.odt").arg(i, 3, 10, QChar(u'0'))));
        f.open(QIODevice::WriteOnly);
    }
    {
        TfrmPrint warm;   // the style and the icons load once per run
    }
    const double open = ms([&] {
        TfrmPrint d;
        d.LoadReportList();
        d.FillExportMenu();
        d.adjustSize();
    });
    line("Print dialog over 200 report files (goal)", open, 100, "< 100 ms");

    report->DataModuleDestroy();
    delete report;
    dm->CloseConnection();
    dm->DataModuleDestroy();
    delete dm;
    return 0;
}
