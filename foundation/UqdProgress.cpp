/*
 * Runs a long job against a progress sink and keeps the text a sink shows. When a runner is
 * installed, RunProgress hands it the whole job; otherwise it builds a log file, a TqdTextProgress
 * over it, runs the job, and prints the view to stderr. TqdProgressLines stores the view as a list
 * whose last entry is the line still being written, and TqdTextProgress forwards its line calls
 * there while also recording stages, positions and log-only lines. A failure is framed in
 * asterisks by ReportJobFailure before the run aborts.
 */
#include "UqdProgress.h"

#include "Cp1251.h"
#include "Exceptions.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <cstdio>

namespace {
// A function-local static, so the runner exists on first use, whatever order other statics are
// built in.
TqdProgressRunner &runner() {
    static TqdProgressRunner r;
    return r;
}

QString &logFolder() {
    static QString f;
    return f;
}
} // namespace

TqdProgressLog::TqdProgressLog(const QString &programFolder) {
    QDir dir(programFolder);
    if (!dir.exists(QStringLiteral("log")) && !dir.mkpath(QStringLiteral("log")))
        throw EFileError(QStringLiteral("Cannot create directory \"%1\"").arg(dir.filePath(QStringLiteral("log"))));
    // The stamp goes down to milliseconds, so two runs in one second get separate files; a
    // repeated name would be truncated.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-hh-mm-ss-zzz"));
    m_file.setFileName(dir.filePath(QStringLiteral("log/log-") + stamp + QStringLiteral(".txt")));
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(m_file.fileName(), m_file.errorString()));
}

TqdProgressLog::~TqdProgressLog() { Close(); }

void TqdProgressLog::WriteLine(const QString &text) {
    if (!m_file.isOpen()) return;
    m_file.write(Cp1251::encode(text) + "\r\n");
    // A job that dies with the program leaves its log readable.
    m_file.flush();
}

void TqdProgressLog::Close() {
    if (m_file.isOpen()) m_file.close();
}

// The view is one text, like a memo: a new line starts after the last line
// break, an added line first ends an unfinished one.
void TqdProgressLines::AddLine(const QString &text) {
    // The list starts with one empty entry and nothing removes entries, so last() always exists.
    // Trace from [""]: AddLine("a") gives ["a",""]; AppendToLine("b") gives ["a","b"];
    // AddLine("c") gives ["a","b","c",""].
    if (m_lines.last().isEmpty())
        m_lines.last() = text;
    else
        m_lines << text;
    m_lines << QString();
}

void TqdProgressLines::BeginStage(const QString &text) {
    AddLine(text);
    // The second AddLine leaves a blank line under the stage text: [""] becomes ["t","",""], and
    // the last entry is the new current line.
    AddLine(QString());
}

void TqdProgressLines::AppendToLine(const QString &text) {
    m_lines.last() += text;
}

void TqdProgressLines::AppendAndEndLine(const QString &text) {
    AppendToLine(text);
    m_lines << QString();
}

void TqdTextProgress::BeginStage(const QString &text, int maximum) {
    m_lines.BeginStage(text);
    m_stages << text;
    m_maximum = maximum;
    // The bar restarts at 0, and the stage's maximum replaces the old one.
    m_position = 0;
}

void TqdTextProgress::LogToFile(const QString &text) {
    // The line is kept in memory even without a log file, so FileLines still shows what would have
    // been written.
    m_fileLines << text;
    if (m_log) m_log->WriteLine(text);
}

QString ProgressErrorStars() { return QString(41, QLatin1Char('*')); }

void ReportJobFailure(TqdProgress *progress, TqdProgressLog *log, const std::exception &e) {
    QString message;
    bool ordinary = false;
    // Only this program's exceptions are always shown. For others, the message is shown only when
    // what() gives a non-empty text.
    if (const auto *ours = dynamic_cast<const Exception *>(&e)) {
        message = ours->message();
        ordinary = true;
    } else {
        message = QString::fromLocal8Bit(e.what());
        ordinary = !message.isEmpty();
    }
    progress->AddLine(QString());
    progress->AddLine(ProgressErrorStars());
    progress->AddLine(QStringLiteral("Ошибка!"));
    if (ordinary) progress->AddLine(message);
    progress->AddLine(ProgressErrorStars());
    progress->AddLine(QString());
    // The log file gets the message even when the view leaves it out.
    if (log) {
        log->WriteLine(QStringLiteral("Ошибка!"));
        log->WriteLine(message);
    }
}

void SetProgressRunner(TqdProgressRunner r) { runner() = std::move(r); }

void SetProgressLogFolder(const QString &folder) { logFolder() = folder; }

QString ProgressLogFolder() {
    // An unset folder falls back to the application folder, or to the current folder when no
    // QCoreApplication exists.
    if (!logFolder().isEmpty()) return logFolder();
    return QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
}

bool RunProgress(const TqdProgressJob &job, void *data) {
    // An installed runner takes over the whole run, and its result is returned unchanged.
    if (runner()) return runner()(job, data);
    // No dialog: the same run, the view echoed to stderr.
    TqdProgressLog log(ProgressLogFolder());
    TqdTextProgress sink(&log);
    bool failed = false;
    try {
        job(&sink, data);
    } catch (const std::exception &e) {
        failed = true;
        ReportJobFailure(&sink, &log, e);
    } catch (...) {
        failed = true;
        ReportJobFailure(&sink, &log, Exception(QString()));
    }
    log.Close();
    // The view is printed before Abort, so the failure frame reaches stderr.
    for (const QString &line : sink.Lines()) std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    if (failed) Abort();
    // A headless run that did not fail returns true.
    return true;
}

bool RunProgressProc(TqdProgressProc proc, void *data) {
    // Wraps the plain function pointer as a TqdProgressJob, so both kinds of job share one path.
    return RunProgress([proc](TqdProgress *p, void *d) { proc(p, d); }, data);
}
