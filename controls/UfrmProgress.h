#pragma once
#include "UqdProgress.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QUrl>
#include <functional>
#include <memory>

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TfrmProgress;

// The dialog's sink: every operation goes to the form's view and log.
class TqdFormProgress : public TqdProgress {
public:
    explicit TqdFormProgress(TfrmProgress *form) : m_form(form) {}
    void BeginStage(const QString &text, int maximum) override;
    void SetPosition(int value) override;
    void AppendToLine(const QString &text) override;
    void AppendAndEndLine(const QString &text) override;
    void LogToFile(const QString &text) override;
    void AddLine(const QString &text) override;

private:
    TfrmProgress *m_form;
};

// "Выполнение процесса": runs one job when first shown and keeps its report
// until the user closes it.
class TfrmProgress : public QDialog {
    Q_OBJECT
public:
    explicit TfrmProgress(QWidget *owner = nullptr);
    ~TfrmProgress() override;

    QPlainTextEdit *memLog = nullptr;
    QProgressBar *prgGo = nullptr;
    QPushButton *btnClose = nullptr;

    void SetJob(const TqdProgressJob &job, void *data) { m_job = job; m_data = data; }
    void OpenLog(const QString &programFolder);
    void CloseLog();
    bool Failed() const { return m_failed; }
    bool Running() const { return m_running; }
    TqdProgress *Progress() const { return m_progress.get(); }
    TqdProgressLog *Log() const { return m_log.get(); }
    // The view's text, line by line, as the sink wrote it.
    const TqdProgressLines &ViewLines() const { return m_lines; }

    void ViewBeginStage(const QString &text, int maximum);
    void ViewAppendToLine(const QString &text);
    void ViewAppendAndEndLine(const QString &text);
    void ViewAddLine(const QString &text);
    void ViewSetPosition(int value);
    void WriteLog(const QString &text);

    void reject() override;

signals:
    void jobFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void RunJob();
    void Refresh(bool keepAlive);

    std::unique_ptr<TqdFormProgress> m_progress;
    std::unique_ptr<TqdProgressLog> m_log;
    TqdProgressLines m_lines;
    TqdProgressJob m_job;
    void *m_data = nullptr;
    bool m_failed = false;
    bool m_started = false;
    bool m_running = false;
    QElapsedTimer m_shown;   // since the view last took the whole text
};

// Installs the dialog as the runner of RunProgress for the whole program.
void InstallProgressDialog();
// The dialog run itself: owned by the active window, modal; raises EAbort
// after it closed when the job failed.
bool RunProgressDialog(const TqdProgressJob &job, void *data);

// Help: HH_DISPLAY_TOPIC opens the file through the desktop's opener;
// HH_CLOSE_ALL before any help was shown does nothing.
enum : int { HH_DISPLAY_TOPIC = 0x0000, HH_CLOSE_ALL = 0x0012 };
int HtmlHelp(QWidget *window, const QString &file, int command, quintptr data);
// The local page HH_DISPLAY_TOPIC opens for file; empty when it names none.
QString HelpPageFile(const QString &file);
// The opener (OpenWithDesktop by default); tests put their own in.
void SetHelpOpener(std::function<bool(const QUrl &)> opener);
bool HelpLoaded();

// Window themes: the desktop decides on this platform; nothing to switch.
void InitVisualThemes();
bool VisualThemesOn();
