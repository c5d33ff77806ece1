/*
 * Tests for the progress-reporting module: the text sink's line rules, jobs run under the modal
 * progress dialog and without it, the per-run log file, and opening help through a replaceable
 * opener. init gives every test its own temporary log folder, so each test reads only the log
 * files its own runs wrote. Dialog tests arm a DialogCloser before calling RunProgress, because
 * the call does not return until the dialog is closed, and the closer clicks Close once the job
 * has finished.
 */
#include "Cp1251.h"
#include "Exceptions.h"
#include "UfrmProgress.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {
QStringList logFiles(const QString &folder) {
    // Sorted by name, so the last entry is the one with the greatest name.
    return QDir(folder + "/log").entryList({"log-*.txt"}, QDir::Files, QDir::Name);
}

QString readLog(const QString &folder) {
    const QStringList files = logFiles(folder);
    if (files.isEmpty()) return QStringLiteral("<none>");
    QFile f(folder + "/log/" + files.last());
    f.open(QIODevice::ReadOnly);
    // The log file is read back as Windows-1251 text.
    return Cp1251::decode(f.readAll());
}

// Closes the progress dialog once its job is done, noting what it showed.
struct DialogCloser {
    QString view;
    int maximum = -1;
    // Set if Close was ever enabled while the job was still running.
    bool closeEnabledWhileRunning = false;
    // Shows that the dialog was actually displayed.
    bool sawDialog = false;
    QTimer timer;
    // Polls every 20 ms from the event loop that the modal dialog runs.
    void arm() {
        QObject::connect(&timer, &QTimer::timeout, [this] { poll(); });
        timer.start(20);
    }
    void poll() {
        // Only a TfrmProgress that is the active modal widget is handled.
        auto *form = qobject_cast<TfrmProgress *>(QApplication::activeModalWidget());
        if (form) {
            sawDialog = true;
            if (form->Running() && form->btnClose->isEnabled()) closeEnabledWhileRunning = true;
            // Close becoming enabled marks the end of the job; the view and the bar maximum are
            // taken before the click so they hold the final state.
            if (form->btnClose->isEnabled()) {
                view = form->memLog->toPlainText();
                maximum = form->prgGo->maximum();
                timer.stop();
                form->btnClose->click();
            }
        }
    }
};
} // namespace

class TestProgress : public QObject {
    Q_OBJECT
private slots:
    void init();
    void linesFollowTheSinkRules_data();
    void linesFollowTheSinkRules();
    void dialogRunsTheJobAndWritesTheLog();
    void failingJobIsFramedLoggedAndAborts();
    void jobCanBeAPlainProcedure();
    void headlessRunAbortsAfterReportingTheFailure();
    void helpCloseAllBeforeUseLoadsNothing();
    void helpOpensTheFileThroughTheOpener();
    void themesAreOffOnThisPlatform();

private:
    // Recreated in init, so each test gets a fresh, empty log folder.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestProgress::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    SetProgressLogFolder(m_dir->path());
    SetProgressRunner({});
}

void TestProgress::linesFollowTheSinkRules_data() {
    QTest::addColumn<QString>("ops");
    QTest::addColumn<QStringList>("lines");
    // s = BeginStage, a = AppendToLine, e = AppendAndEndLine, l = AddLine, k = Ok
    QTest::newRow("append then ok") << "s:Этап|a:a|k" << QStringList{"Этап", "", "aOK", ""};
    QTest::newRow("items after a stage") << "s:S|a:x...|k|a:y...|e:Fail" << QStringList{"S", "", "x...OK", "y...Fail", ""};
    // AddLine after an unfinished line starts a new line instead of joining it.
    QTest::newRow("added line after an unfinished one") << "a:part|l:next" << QStringList{"part", "next", ""};
    QTest::newRow("empty lines") << "l:|l:" << QStringList{"", "", ""};
}

void TestProgress::linesFollowTheSinkRules() {
    QFETCH(QString, ops);
    QFETCH(QStringList, lines);
    TqdTextProgress p;
    for (const QString &op : ops.split('|')) {
        // Skips the operation letter and the colon.
        const QString arg = op.mid(2);
        switch (op[0].toLatin1()) {
        case 's': p.BeginStage(arg, 10); break;
        case 'a': p.AppendToLine(arg); break;
        case 'e': p.AppendAndEndLine(arg); break;
        case 'l': p.AddLine(arg); break;
        case 'k': p.Ok(); break;
        }
    }
    QCOMPARE(p.Lines(), lines);
}

void TestProgress::dialogRunsTheJobAndWritesTheLog() {
    InstallProgressDialog();
    DialogCloser closer;
    closer.arm();
    bool ran = false;
    int data = 7;
    const bool ok = RunProgress(
        [&](TqdProgress *p, void *d) {
            // RunProgress hands the job the pointer passed as its second argument.
            ran = *static_cast<int *>(d) == 7;
            p->BeginStage("Создание", 250);
            p->AppendToLine("объект...");
            p->Ok();
            p->SetPosition(3);
            // This text goes to the log file only, not to the dialog's view.
            p->LogToFile("только в файл");
        },
        &data);
    QVERIFY(ran);
    QVERIFY(ok);
    QVERIFY(closer.sawDialog);
    // Close stays disabled while the job runs.
    QVERIFY(!closer.closeEnabledWhileRunning);
    // The bar's maximum comes from BeginStage's second argument.
    QCOMPARE(closer.maximum, 250);
    // The view joins lines with "\n", while the log file ends each line with "\r\n".
    QCOMPARE(closer.view, QStringLiteral("Создание\n\nобъект...OK\n"));
    const QStringList files = logFiles(m_dir->path());
    QCOMPARE(files.size(), 1);
    // Exactly one log file is written per run, with fixed-width digit groups in its name.
    QVERIFY(QRegularExpression("^log-\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d{3}\\.txt$").match(files[0]).hasMatch());
    QCOMPARE(readLog(m_dir->path()), QStringLiteral("только в файл\r\n"));
}

void TestProgress::failingJobIsFramedLoggedAndAborts() {
    InstallProgressDialog();
    DialogCloser closer;
    closer.arm();
    bool aborted = false;
    try {
        RunProgress([](TqdProgress *p, void *) {
            p->BeginStage("Этап", 10);
            throw Exception("сломалось");
        });
    } catch (const EAbort &) {
        aborted = true;
    }
    // The job's exception does not escape as it is; RunProgress reports it and then throws EAbort.
    QVERIFY(aborted);
    const QString stars(41, '*');
    // The message is framed in the view by two lines of 41 stars below "Ошибка!", and the same two
    // lines go to the log file.
    QCOMPARE(closer.view, "Этап\n\n\n" + stars + "\nОшибка!\nсломалось\n" + stars + "\n\n");
    QCOMPARE(readLog(m_dir->path()), QStringLiteral("Ошибка!\r\nсломалось\r\n"));
}

namespace {
// A plain function cannot capture, so its calls are counted in a global.
int g_procCalls = 0;
void plainJob(TqdProgress *p, void *) {
    ++g_procCalls;
    p->AddLine("готово");
}
} // namespace

void TestProgress::jobCanBeAPlainProcedure() {
    InstallProgressDialog();
    DialogCloser closer;
    closer.arm();
    // RunProgressProc takes a plain function pointer and returns true on success.
    QVERIFY(RunProgressProc(&plainJob));
    QCOMPARE(g_procCalls, 1);
    QCOMPARE(closer.view, QStringLiteral("готово\n"));
}

void TestProgress::headlessRunAbortsAfterReportingTheFailure() {
    // No DialogCloser is armed here, so this run has to finish without a modal dialog; the failure
    // is still logged before EAbort.
    QVERIFY_THROWS_EXCEPTION(EAbort, RunProgress([](TqdProgress *, void *) { throw Exception("нет связи"); }));
    QCOMPARE(readLog(m_dir->path()), QStringLiteral("Ошибка!\r\nнет связи\r\n"));
    // A successful run after a failed one returns true.
    QVERIFY(RunProgress([](TqdProgress *, void *) {}));
}

void TestProgress::helpCloseAllBeforeUseLoadsNothing() {
    int opened = 0;
    SetHelpOpener([&](const QUrl &) { ++opened; return true; });
    // Closing all help before any has been opened returns 0 and calls no opener.
    QCOMPARE(HtmlHelp(nullptr, "help.chm", HH_CLOSE_ALL, 0), 0);
    QVERIFY(!HelpLoaded());
    QCOMPARE(opened, 0);
}

void TestProgress::helpOpensTheFileThroughTheOpener() {
    QList<QUrl> urls;
    bool result = true;
    SetHelpOpener([&](const QUrl &u) { urls << u; return result; });
    QCOMPARE(HtmlHelp(nullptr, "/opt/vr/help.chm::/topic.htm", HH_DISPLAY_TOPIC, 0), 1);
    // The topic after "::" is opened as a local file under /opt/vr/help.
    QCOMPARE(urls, QList<QUrl>{QUrl::fromLocalFile("/opt/vr/help/topic.htm")});
    QVERIFY(HelpLoaded());
    QCOMPARE(HtmlHelp(nullptr, "/opt/vr/help.chm", HH_DISPLAY_TOPIC, 0), 1);
    // Without a topic, index.htm is opened.
    QCOMPARE(urls.last(), QUrl::fromLocalFile("/opt/vr/help/index.htm"));
    result = false;
    // The result follows the opener: false gives 0.
    QCOMPARE(HtmlHelp(nullptr, "/opt/vr/help.chm", HH_DISPLAY_TOPIC, 0), 0);
}

void TestProgress::themesAreOffOnThisPlatform() {
    InitVisualThemes();
    // InitVisualThemes leaves themes off here.
    QVERIFY(!VisualThemesOn());
}

// QTEST_MAIN creates the QApplication that the dialog tests need.
QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
