#pragma once
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

// Where long database jobs report: a log view with a progress bar, and a log
// file beside it. The dialog implements it in the controls library; headless
// runs and tests use other sinks.
class TqdProgress {
public:
    virtual ~TqdProgress() = default;
    // A new log line with the text, then an empty one; the bar restarts at 0.
    virtual void BeginStage(const QString &text, int maximum) = 0;
    virtual void SetPosition(int value) = 0;
    virtual void AppendToLine(const QString &text) = 0;
    // The next output starts a new line.
    virtual void AppendAndEndLine(const QString &text) = 0;
    // To the log file only.
    virtual void LogToFile(const QString &text) = 0;
    virtual void Ok() { AppendAndEndLine(QStringLiteral("OK")); }
    virtual void AddLine(const QString &text) = 0;
};

// A job run with a sink: the sink and the caller's data object.
using TqdProgressJob = std::function<void(TqdProgress *progress, void *data)>;
using TqdProgressProc = void (*)(TqdProgress *progress, void *data);

// The log file of one run: log/log-yyyy-mm-dd-hh-nn-ss-zzz.txt under the
// program folder, Windows-1251 lines ending in CR LF.
class TqdProgressLog {
public:
    // Creates the folder and the file; raises EFileError when it cannot.
    explicit TqdProgressLog(const QString &programFolder);
    ~TqdProgressLog();
    void WriteLine(const QString &text);
    QString FileName() const { return m_file.fileName(); }
    void Close();

private:
    QFile m_file;
};

// The view text kept as lines, with the sink's line rules; shared by the
// dialog and by the sinks of headless runs.
class TqdProgressLines {
public:
    void BeginStage(const QString &text);
    void AppendToLine(const QString &text);
    void AppendAndEndLine(const QString &text);
    void AddLine(const QString &text);
    const QStringList &Lines() const { return m_lines; }
    QString Text() const { return m_lines.join(QLatin1Char('\n')); }

private:
    QStringList m_lines{QString()};   // the last one is the line being written
};

// A sink that keeps the view text in memory and writes the log file when it
// has one; what headless runs of the jobs use.
class TqdTextProgress : public TqdProgress {
public:
    explicit TqdTextProgress(TqdProgressLog *log = nullptr) : m_log(log) {}
    void BeginStage(const QString &text, int maximum) override;
    void SetPosition(int value) override { m_position = value; m_positions.append(value); }
    void AppendToLine(const QString &text) override { m_lines.AppendToLine(text); }
    void AppendAndEndLine(const QString &text) override { m_lines.AppendAndEndLine(text); }
    void LogToFile(const QString &text) override;
    void AddLine(const QString &text) override { m_lines.AddLine(text); }

    const QStringList &Lines() const { return m_lines.Lines(); }
    QString Text() const { return m_lines.Text(); }
    const QStringList &FileLines() const { return m_fileLines; }
    const QStringList &Stages() const { return m_stages; }
    const QList<int> &Positions() const { return m_positions; }
    int Position() const { return m_position; }
    int Maximum() const { return m_maximum; }

private:
    TqdProgressLog *m_log;
    TqdProgressLines m_lines;
    QStringList m_fileLines;
    QStringList m_stages;
    QList<int> m_positions;
    int m_position = 0;
    int m_maximum = 100;
};

// The frame a failed job leaves in the view.
QString ProgressErrorStars();   // 41 asterisks
void ReportJobFailure(TqdProgress *progress, TqdProgressLog *log, const std::exception &e);

// Runs a job "in the progress dialog": the controls library installs the
// dialog; without it the job runs with a text sink that writes the log file
// and echoes the view to stderr. A failed job ends in EAbort after it was
// reported; otherwise the result is whether the run ended with OK.
using TqdProgressRunner = std::function<bool(const TqdProgressJob &job, void *data)>;
void SetProgressRunner(TqdProgressRunner runner);
bool RunProgress(const TqdProgressJob &job, void *data = nullptr);
bool RunProgressProc(TqdProgressProc proc, void *data = nullptr);

// The folder the log folder goes under (the program folder; set at start).
void SetProgressLogFolder(const QString &folder);
QString ProgressLogFolder();
