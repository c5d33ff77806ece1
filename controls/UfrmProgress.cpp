/*
 * Runs one job on the main thread inside a modal dialog that shows its progress, and provides the
 * help and theme entry points. TqdFormProgress is the interface handed to the job; it forwards
 * each call to the form's View methods, which update the line buffer m_lines and the bar and pump
 * events. showEvent starts RunJob once through a zero timer; RunJob catches failures, reports them
 * and enables Close. RunProgressDialog opens the log, runs exec, closes the log on either path,
 * and calls Abort after the dialog is destroyed when the job failed.
 */
#include "UfrmProgress.h"

#include "ChildProcess.h"
#include "Exceptions.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

// LogToFile goes only to the log file; the other calls reach the view.
void TqdFormProgress::BeginStage(const QString &text, int maximum) { m_form->ViewBeginStage(text, maximum); }
void TqdFormProgress::SetPosition(int value) { m_form->ViewSetPosition(value); }
void TqdFormProgress::AppendToLine(const QString &text) { m_form->ViewAppendToLine(text); }
void TqdFormProgress::AppendAndEndLine(const QString &text) { m_form->ViewAppendAndEndLine(text); }
void TqdFormProgress::LogToFile(const QString &text) { m_form->WriteLog(text); }
void TqdFormProgress::AddLine(const QString &text) { m_form->ViewAddLine(text); }

TfrmProgress::TfrmProgress(QWidget *owner) : QDialog(owner), m_progress(std::make_unique<TqdFormProgress>(this)) {
    setObjectName(QStringLiteral("frmProgress"));
    setWindowTitle(QStringLiteral("Выполнение процесса"));
    setModal(true);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    memLog = new QPlainTextEdit(this);
    memLog->setObjectName(QStringLiteral("memLog"));
    memLog->setReadOnly(true);
    memLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    prgGo = new QProgressBar(this);
    prgGo->setObjectName(QStringLiteral("prgGo"));
    prgGo->setRange(0, 100);
    prgGo->setValue(0);
    btnClose = new QPushButton(QStringLiteral("Закрыть"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setDefault(true);
    // Close stays disabled until RunJob finishes, and reject refuses while it is disabled, so the
    // dialog cannot be dismissed mid-job.
    btnClose->setEnabled(false);
    connect(btnClose, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(memLog);
    layout->addWidget(prgGo);
    layout->addLayout(buttons);
    resize(520, 380);
    setFixedSize(size());
}

TfrmProgress::~TfrmProgress() = default;

void TfrmProgress::OpenLog(const QString &programFolder) { m_log = std::make_unique<TqdProgressLog>(programFolder); }

void TfrmProgress::CloseLog() {
    if (m_log) m_log->Close();
}

void TfrmProgress::Refresh(bool keepAlive) {
    // The whole text costs as much as it is long: while a job runs the view
    // takes it at most every 100 ms, and once more when the job ends.
    if (!m_running || !m_shown.isValid() || m_shown.elapsed() >= 100) {
        memLog->setPlainText(m_lines.Text());
        memLog->verticalScrollBar()->setValue(memLog->verticalScrollBar()->maximum());
        m_shown.start();
    }
    // The job runs on the main thread: the view's updates are what keep the
    // window painted.
    if (keepAlive && m_running) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmProgress::ViewBeginStage(const QString &text, int maximum) {
    m_lines.BeginStage(text);
    prgGo->setRange(0, maximum);
    prgGo->setValue(0);
    Refresh(true);
}

void TfrmProgress::ViewAppendToLine(const QString &text) {
    m_lines.AppendToLine(text);
    Refresh(true);
}

void TfrmProgress::ViewAppendAndEndLine(const QString &text) {
    m_lines.AppendAndEndLine(text);
    Refresh(true);
}

void TfrmProgress::ViewAddLine(const QString &text) {
    m_lines.AddLine(text);
    Refresh(true);
}

void TfrmProgress::ViewSetPosition(int value) {
    prgGo->setValue(value);
    // Moving the bar changes no text, so only events are pumped, without the throttled text
    // refresh.
    if (m_running) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TfrmProgress::WriteLog(const QString &text) {
    if (m_log) m_log->WriteLine(text);
}

void TfrmProgress::reject() {
    // Not while the job runs: it would be left half done behind a closed dialog.
    if (m_running || !btnClose->isEnabled()) return;
    QDialog::reject();
}

void TfrmProgress::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    if (m_started) return;
    m_started = true;
    // Only the first show starts the job; the zero timer runs it after the show completes, inside
    // exec's event loop.
    QTimer::singleShot(0, this, [this] { RunJob(); });
}

void TfrmProgress::RunJob() {
    // Lets the dialog paint before the job takes over the main thread.
    QCoreApplication::processEvents();
    m_running = true;
    try {
        if (m_job) m_job(m_progress.get(), m_data);
    } catch (const std::exception &e) {
        m_failed = true;
        ReportJobFailure(m_progress.get(), m_log.get(), e);
    } catch (...) {
        m_failed = true;
        // A non-standard exception is reported as an Exception with an empty message.
        ReportJobFailure(m_progress.get(), m_log.get(), Exception(QString()));
    }
    m_running = false;
    // With m_running false, Refresh skips the 100 ms throttle, so the last lines always reach the
    // view.
    Refresh(false);
    btnClose->setEnabled(true);
    btnClose->setFocus();
    emit jobFinished();
}

bool RunProgressDialog(const TqdProgressJob &job, void *data) {
    // The active modal window owns the dialog when there is one, so the dialog stacks above it.
    QWidget *owner = QApplication::activeModalWidget();
    if (!owner) owner = QApplication::activeWindow();
    auto form = std::make_unique<TfrmProgress>(owner);
    form->SetJob(job, data);
    form->OpenLog(ProgressLogFolder());
    int result = QDialog::Rejected;
    try {
        result = form->exec();
    } catch (...) {
        form->CloseLog();
        throw;
    }
    form->CloseLog();
    const bool failed = form->Failed();
    // The form is destroyed before Abort, so the dialog is gone whatever Abort does.
    form.reset();
    if (failed) Abort();
    // True only when Close accepted the dialog; Escape after the job ends rejects it.
    return result == QDialog::Accepted;
}

void InstallProgressDialog() { SetProgressRunner(&RunProgressDialog); }

namespace {
bool &helpLoaded() {
    static bool loaded = false;
    return loaded;
}

std::function<bool(const QUrl &)> &helpOpener() {
    // By default, help opens only when the desktop reports that it opens web pages.
    static std::function<bool(const QUrl &)> opener = [](const QUrl &url) { return DesktopOpensWebPages() && OpenWithDesktop(url); };
    return opener;
}
} // namespace

void SetHelpOpener(std::function<bool(const QUrl &)> opener) { helpOpener() = std::move(opener); }
bool HelpLoaded() { return helpLoaded(); }

QString HelpPageFile(const QString &file) {
    // The help is HTML in the folder "help" beside the file named:
    // "file.chm::/topic.htm" is help/topic.htm, "file.chm" its contents page.
    QString path = file;
    QString page = QStringLiteral("index.htm");
    const qsizetype inner = path.indexOf(QStringLiteral("::"));
    // A "::" at the very start does not split the path. Example: "C:/app/prog.chm::/topics/a.htm"
    // gives "C:/app/help/topics/a.htm", "C:/app/prog.chm" gives "C:/app/help/index.htm", and
    // "C:/app/prog.chm::" gives an empty result.
    if (inner > 0) {
        page = path.mid(inner + 2);
        while (page.startsWith(u'/'))
            page.remove(0, 1);
        path.truncate(inner);
    }
    if (path.isEmpty() || page.isEmpty()) return QString();
    return QFileInfo(path).path() + QStringLiteral("/help/") + page;
}

int HtmlHelp(QWidget *window, const QString &file, int command, quintptr data) {
    Q_UNUSED(window);
    Q_UNUSED(data);
    // HH_CLOSE_ALL returns 0 without marking help as loaded; any other command marks it, even when
    // no page results.
    if (command == HH_CLOSE_ALL) return 0;   // the desktop's viewer is not ours to close
    helpLoaded() = true;
    const QString page = HelpPageFile(file);
    if (page.isEmpty()) return 0;
    return helpOpener()(QUrl::fromLocalFile(page)) ? 1 : 0;
}

// Visual themes are never switched on: the initialiser does nothing and the query always returns
// false.
void InitVisualThemes() {}
bool VisualThemesOn() { return false; }
