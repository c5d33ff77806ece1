// Templates from outside chosen in the print dialog: each print runs in a
// child process of this executable (the main window, Ctrl+P, "Печать"), so the
// test can hold the child's peak memory against what it had before printing.
#include "TemplateFixture.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "UfrmPrint.h"
#include "ZipBomb.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const char *ChildResult = "VR_HOSTILE_RESULT";     // the child writes what it saw here
const char *ChildTemplate = "VR_HOSTILE_TEMPLATE";  // the report it prints

// XML declaration put in front of every XML part below, so each part starts as a standalone UTF-8
// document.
const QByteArray Xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// A minimal docx package: the content types, the relationships pointing at the main document and
// the core properties, a body with one paragraph, and a core description holding the same
// statement the odt gets as a .sql file in childMain.
std::vector<std::pair<QString, QByteArray>> docxEntries() {
    return {{QStringLiteral("[Content_Types].xml"),
             Xml + "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
                   "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                   "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                   "</Types>"},
            {QStringLiteral("_rels/.rels"),
             Xml + "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" Target=\"word/document.xml\"/>"
                   "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
                   "</Relationships>"},
            {QStringLiteral("word/document.xml"),
             Xml + "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                   "<w:p><w:r><w:t>Письмо</w:t></w:r></w:p><w:sectPr/></w:body></w:document>"},
            {QStringLiteral("docProps/core.xml"),
             Xml + "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                   "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description>select 1 from rdb$database</dc:description>"
                   "</cp:coreProperties>"}};
}

// A minimal odt: the mimetype entry first, then content.xml with one paragraph.
std::vector<std::pair<QString, QByteArray>> odtEntries() {
    return {{QStringLiteral("mimetype"), "application/vnd.oasis.opendocument.text"},
            {QStringLiteral("content.xml"),
             Xml + "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                   "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:text>"
                   "<text:p>Контакты</text:p></office:text></office:body></office:document-content>"}};
}

// Pictures as a camera makes them: bytes that do not pack.
QByteArray picture(qint64 size, quint32 seed) {
    // The same seed always gives the same bytes, which is what lets the success branch rebuild
    // picture 3 and compare it with the printed copy.
    QByteArray data(size, Qt::Uninitialized);
    // Only size/4 whole 32-bit words are filled, so callers pass multiples of 4 (16 MiB here) for
    // every byte to be set.
    QRandomGenerator(seed).fillRange(reinterpret_cast<quint32 *>(data.data()), data.size() / 4);
    return data;
}

// Resident now, not the peak: what start-up took and gave back is no part of
// the print.
// Entries stored as they are: pictures do not pack, and deflating them here
// would only slow the test.
void writeStoredZip(const QString &path, const std::vector<std::pair<QString, QByteArray>> &entries) {
    // Compression method 0 and level 0 are passed below, so each entry is stored; a failed open
    // ends the helper at QVERIFY.
    zipFile zf = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    QVERIFY(zf);
    zip_fileinfo info{};
    for (const auto &[name, data] : entries) {
        zipOpenNewFileInZip(zf, name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0);
        zipWriteInFileInZip(zf, data.constData(), unsigned(data.size()));
        zipCloseFileInZip(zf);
    }
    zipClose(zf, nullptr);
}

// Reads the VmRSS line of this process, e.g. "VmRSS:    51234 kB" gives 51234 after the label is
// cut and the unit split off; an unreadable file or a missing line gives 0.
qint64 residentKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
    return 0;
}

// The child: a database of its own, the main window, the report chosen and
// printed; then what it saw.
int childMain(int argc, char **argv) {
    // A fresh process started by execl, so it needs its own application object; the parent only
    // reads the result file and the exit code, and only exit code 0 passes.
    QApplication app(argc, argv);
    QFile result(qEnvironmentVariable(ChildResult));
    if (!result.open(QIODevice::WriteOnly)) return 3;
    // Each line is flushed at once, so lines written before a watchdog kill still reach the
    // parent.
    auto say = [&](const QString &line) {
        result.write(line.toUtf8() + '\n');
        result.flush();
    };
    TemplateDatabase db;
    const QString error = db.Open();
    if (!error.isEmpty()) {
        say(QStringLiteral("error ") + error);
        // Distinct codes (3 for the result file, 4 for the database) show in the parent's failure
        // text which step stopped the child.
        return 4;
    }
    const QString tpl = qEnvironmentVariable(ChildTemplate);
    // The template is copied into the database's reports folder so the print dialog lists it; an
    // odt also gets a .sql of the same base name beside it.
    const QString reports = db.dir.filePath(QStringLiteral("reports"));
    QDir().mkpath(reports);
    const QFileInfo info(tpl);
    QFile::copy(tpl, reports + u'/' + info.fileName());
    if (info.suffix() == u"odt") writeTestFile(reports + u'/' + info.completeBaseName() + QStringLiteral(".sql"), "select 1 from rdb$database");
    // Replaces the hook that would hand the output to a desktop program; the path it gets is
    // reported as an "opened" line and checked by the parent.
    PrintOpeners().open = [&](const QString &path) {
        say(QStringLiteral("opened ") + path);
        return true;
    };
    {
        // dtmWork is created before the window's FormCreate and deleted only after the window's
        // scope closes.
        dtmWork = new TdtmWork;
        dtmWork->DataModuleCreate();
        TfrmMain window;
        window.FormCreate();
        window.timTime.stop();
        InstallPrintCommand(&window);
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) say(QStringLiteral("error the window is not up"));
        // Taken once the window is up, so the parent can subtract start-up from the peak.
        say(QStringLiteral("before %1").arg(residentKb()));
        bool chosen = false;
        // Queued with zero delay, this runs once the modal print dialog opened by Ctrl+P is
        // processing events; keyClick returns only after the dialog closes.
        QTimer::singleShot(0, [&] {
            auto *d = qobject_cast<TfrmPrint *>(QApplication::activeModalWidget());
            if (!d) return;
            // Exactly one report is expected, the one copied in; otherwise the dialog is rejected,
            // chosen stays false and an error line follows.
            if (d->lvwReports->topLevelItemCount() != 1) {
                d->reject();
                return;
            }
            d->lvwReports->setCurrentItem(d->lvwReports->topLevelItem(0));
            chosen = true;
            d->btnOK->click();
        });
        QTest::keyClick(&window, Qt::Key_P, Qt::ControlModifier);
        if (!chosen) say(QStringLiteral("error the report is not in the dialog"));
        // Every message the database fixture collected is passed on; the parent expects none on a
        // print and exactly the refusal text on a refusal.
        for (const QString &m : std::as_const(db.messages)) say(QStringLiteral("message ") + m);
        // Still running: the window is there and takes the next command.
        QApplication::processEvents();
        // 1 only when the window is still shown and its print command still enabled after the
        // print or refusal.
        say(QStringLiteral("alive %1").arg(window.isVisible() && window.TBItem9->isEnabled() ? 1 : 0));
        window.FormDestroy();
    }
    // Torn down in the reverse of set-up: the window is already destroyed at the closing brace,
    // then the data module, then the database.
    delete dtmWork;
    dtmWork = nullptr;
    db.Close();
    return 0;
}

// What the parent learns from one child: code stays -1 when it ended by a signal or the watchdog;
// peakKb is the child's whole peak, start-up included.
struct ChildRun {
    bool exited = false;   // on its own, not by a signal or the watchdog
    int code = -1;
    qint64 peakKb = 0;
    QStringList lines;
};

// Runs the child on the template, TMPDIR pointing at tmp; killed after 60 s.
ChildRun runChild(const QString &tpl, const QString &tmp, const QString &lock) {
    const QString resultPath = tmp + QStringLiteral("/result.txt");
    // An earlier row's result file is removed so its lines are never read for this row.
    QFile::remove(resultPath);
    const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
    // Set before fork so the exec'd child inherits them, then unset or restored in the parent
    // right after.
    qputenv(ChildResult, QFile::encodeName(resultPath));
    qputenv(ChildTemplate, QFile::encodeName(tpl));
    const QByteArray oldTmp = qgetenv("TMPDIR"), oldLock = qgetenv("FIREBIRD_LOCK");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    // The watchdog may kill it: an engine state of its own.
    qputenv("FIREBIRD_LOCK", QFile::encodeName(lock));
    // Nothing buffered on stdout is left to the forked copy.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // No arguments are passed, so main sees only the environment variable and takes the child
        // role.
        execl(self.constData(), self.constData(), static_cast<char *>(nullptr));
        // Reached only if exec fails; _exit skips the parent's inherited handlers and shows as
        // exit code 127.
        _exit(127);
    }
    qunsetenv(ChildResult);
    qunsetenv(ChildTemplate);
    qputenv("TMPDIR", oldTmp);
    if (oldLock.isEmpty()) qunsetenv("FIREBIRD_LOCK");
    else qputenv("FIREBIRD_LOCK", oldLock);
    ChildRun run;
    int status = 0;
    rusage usage{};
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Polls without blocking every 20 ms; after 60000 ms the child is killed and reaped with a
        // blocking wait so status and usage are still filled.
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid) break;
        if (clock.elapsed() > 60000) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        usleep(20000);
    }
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : -1;
    // ru_maxrss is in kilobytes on Linux, the same unit as residentKb.
    run.peakKb = usage.ru_maxrss;
    QFile f(resultPath);
    // SkipEmptyParts drops the empty piece after the final newline.
    if (f.open(QIODevice::ReadOnly)) run.lines = QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

// Returns the rest of each line after "word ", e.g. "before 51234" with word "before" gives
// "51234"; the required space keeps longer words from matching.
QStringList linesStarting(const QStringList &lines, const QString &word) {
    QStringList out;
    for (const QString &l : lines)
        if (l.startsWith(word + u' ')) out << l.mid(word.size() + 1);
    return out;
}
} // namespace

// One temporary directory holds every row, each in a subdirectory named by its kind, removed first
// so reruns start empty.
class TestPrintHostile : public QObject {
    Q_OBJECT
    QTemporaryDir m_work;

private slots:
    // 400 entries of 8 MiB come to 3200 MiB, above the 256 MB in the size message; 30 entries come
    // to 240 MiB, under it, so those rows expect the ratio message instead; pictured rows expect a
    // print and no message.
    void templates_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");   // empty: printed
        QTest::addColumn<int>("peakMb");         // the print's own peak at most
        const QString tooLarge = QStringLiteral("части после распаковки вместе больше 256 МБ");
        const QString tooDense = QStringLiteral("части сжаты вместе больше чем в 100 раз");
        QTest::newRow("docx, 400 entries of 8 MiB zeros")
            << "docx-bomb" << QStringLiteral("Шаблон «Письмо.docx» не принят: %1.").arg(tooLarge) << 48;
        QTest::newRow("odt, 400 entries of 8 MiB zeros")
            << "odt-bomb" << QStringLiteral("Шаблон «Контакты.odt» не принят: %1.").arg(tooLarge) << 48;
        QTest::newRow("docx, 30 entries of 8 MiB zeros")
            << "docx-dense" << QStringLiteral("Шаблон «Письмо.docx» не принят: %1.").arg(tooDense) << 48;
        QTest::newRow("odt, 30 entries of 8 MiB zeros")
            << "odt-dense" << QStringLiteral("Шаблон «Контакты.odt» не принят: %1.").arg(tooDense) << 48;
        QTest::newRow("docx, three 16 MiB pictures") << "docx-big" << QString() << 120;
        QTest::newRow("odt, three 16 MiB pictures") << "odt-big" << QString() << 48;
    }
    void templates() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(int, peakMb);
        const bool docx = kind.startsWith(u"docx");
        const QString dir = m_work.filePath(kind);
        QDir(dir).removeRecursively();
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/tmp")));
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/lock")));
        const QString tpl = dir + (docx ? QStringLiteral("/Письмо.docx") : QStringLiteral("/Контакты.odt"));
        auto entries = docx ? docxEntries() : odtEntries();
        // Pictures and payload entries go under each format's own media folder.
        const QString media = docx ? QStringLiteral("word/media/image") : QStringLiteral("Pictures/image");
        if (kind.endsWith(u"-big")) {
            // Seeds 1 to 3 give three different 16 MiB pictures, about 48 MiB of stored data in
            // the file.
            for (quint32 i = 1; i <= 3; ++i) entries.emplace_back(media + QString::number(i) + QStringLiteral(".jpg"), picture(qint64(16) << 20, i));
            writeStoredZip(tpl, entries);
        } else {
            // 400 entries for the bomb rows, 30 for the dense ones, each of 8 MiB as the last
            // argument says.
            writeZipWithBombs(tpl, entries, numberedNames(media, kind.endsWith(u"-bomb") ? 400 : 30, QStringLiteral(".bin")),
                              qint64(8) << 20);
        }
        // Each row gets its own TMPDIR and engine lock directory, so a killed child leaves nothing
        // to the next row.
        const ChildRun run = runChild(tpl, dir + QStringLiteral("/tmp"), dir + QStringLiteral("/lock"));
        const QString seen = run.lines.join(u'\n');
        QVERIFY2(run.exited && run.code == 0, qPrintable(QStringLiteral("exit %1, peak %2 MB\n%3").arg(run.code).arg(run.peakKb / 1024).arg(seen)));
        QVERIFY2(linesStarting(run.lines, QStringLiteral("error")).isEmpty(), qPrintable(seen));
        const QStringList before = linesStarting(run.lines, QStringLiteral("before"));
        QCOMPARE(before.size(), 1);
        // E.g. a peak of 180000 kB against 60000 kB before gives (120000)/1024 = 117 MB for the
        // print itself.
        const qint64 spentMb = (run.peakKb - before.front().toLongLong()) / 1024;
        qInfo("%s: %.1f MB file, the print's peak %lld MB", qPrintable(kind), QFileInfo(tpl).size() / 1048576.0, spentMb);
        // Exactly one alive line, and it must say 1.
        QCOMPARE(linesStarting(run.lines, QStringLiteral("alive")), QStringList{QStringLiteral("1")});
        QCOMPARE(linesStarting(run.lines, QStringLiteral("message")), message.isEmpty() ? QStringList() : QStringList{message});
        QVERIFY2(spentMb <= peakMb, qPrintable(QStringLiteral("%1 MB").arg(spentMb)));
        // No output left behind on a refusal (nor a half-written one).
        const QDir produced(dir + QStringLiteral("/tmp/vorsil-%1").arg(::getuid()));
        const QStringList files = produced.entryList(QDir::Files | QDir::Hidden);
        const QStringList opened = linesStarting(run.lines, QStringLiteral("opened"));
        if (!message.isEmpty()) {
            QCOMPARE(files, QStringList());
            QCOMPARE(opened, QStringList());
        } else {
            // On a print: one opened path, that file alone in the folder, and the third picture
            // byte for byte as generated.
            QCOMPARE(opened.size(), 1);
            QCOMPARE(files, QStringList{QFileInfo(opened.front()).fileName()});
            QCOMPARE(zipEntry(opened.front(), media + QStringLiteral("3.jpg")), picture(qint64(16) << 20, 3));
        }
    }
};

int main(int argc, char **argv) {
    // runChild sets this variable before exec, so the same executable runs either as the child or
    // as the test.
    if (qEnvironmentVariableIsSet(ChildResult)) return childMain(argc, argv);
    QApplication app(argc, argv);
    TestPrintHostile test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_print_hostile.moc"
