/*
 * Starts programs fully detached through a double fork and reports back whether the program really
 * started. The first child starts a new session, forks the program, sends its id over a
 * close-on-exec pipe and exits at once, so the parent can reap it without waiting for the program.
 * The program's own child marks every descriptor above 2 close-on-exec and restores default signal
 * handling before execve. KeepFilesFromChild does the same descriptor marking for QProcess
 * children. OpenWithDesktop runs xdg-open through this path, and DesktopOpensWebPages probes
 * BROWSER, browsers on the path and then xdg-mime's default for HTML.
 */
#include "ChildProcess.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {
// In the child between fork and exec: only calls that are safe there.
void closeOnExecAbove2() {
    // With CLOSE_RANGE_CLOEXEC one call marks descriptors 3 and up; when it fails, the loop below
    // marks them one at a time. Marking rather than closing keeps the report pipe writable if
    // execve then fails.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    const long top = ::sysconf(_SC_OPEN_MAX);
    // The bound is sysconf's limit when it is positive and below 1048576, else 65536; with a limit
    // of 1024, descriptors 3..1023 are marked.
    for (int fd = 3; fd < (top > 0 && top < 1048576 ? top : 65536); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// Ignored dispositions and the blocked mask survive execve, so without this the started program
// would inherit this program's signal setup.
void defaultSignals() {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// What the child tells the parent through the pipe.
struct Report {
    int kind;    // 1: the started program's id, 2: errno of a failed step
    int value;
};

// One write of an 8-byte record; pipe writes of this size arrive whole. The result is dropped
// because the child has no one else to tell.
void tell(int fd, int kind, int value) {
    const Report r{kind, value};
    [[maybe_unused]] ssize_t n = ::write(fd, &r, sizeof r);
}

QString resolve(const QString &program) {
    // A name with a slash is used as a path; otherwise it is looked up on PATH, and an empty
    // result makes StartDetachedProgram return false.
    if (program.contains(u'/')) return program;
    return QStandardPaths::findExecutable(program);
}
} // namespace

bool StartDetachedProgram(const QString &program, const QStringList &arguments, const QString &folder,
                          const QProcessEnvironment &environment, qint64 *pid) {
    if (pid) *pid = -1;
    const QString file = resolve(program);
    if (file.isEmpty()) return false;
    // Everything the child needs is made before the fork.
    std::vector<QByteArray> argBytes;
    // The resolved path is both the file execve runs and the program's argv[0].
    argBytes.push_back(QFile::encodeName(file));
    for (const QString &a : arguments) argBytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    // These pointers refer into argBytes' buffers, which are not changed afterwards, so they stay
    // valid through execve; envp relies on envBytes in the same way.
    for (QByteArray &a : argBytes) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envBytes;
    std::vector<char *> envp;
    if (!environment.isEmpty()) {
        for (const QString &e : environment.toStringList()) envBytes.push_back(e.toLocal8Bit());
        for (QByteArray &e : envBytes) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    // An empty environment means the program inherits this process's environ.
    char **const env = environment.isEmpty() ? environ : envp.data();
    const QByteArray dir = QFile::encodeName(folder);
    int fds[2];
    // Because the pipe is close-on-exec, a successful execve closes the program's write end
    // without sending anything; only failures add a kind-2 record.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    const pid_t middle = ::fork();
    if (middle < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (middle == 0) {
        ::close(fds[0]);
        ::setsid();
        const pid_t child = ::fork();
        if (child < 0) {
            tell(fds[1], 2, errno);
            ::_exit(1);
        }
        if (child > 0) {
            // The first child exits right after this, so the program is reparented and is no child
            // of this process.
            tell(fds[1], 1, child);
            ::_exit(0);
        }
        defaultSignals();
        if (!dir.isEmpty() && ::chdir(dir.constData()) != 0) {
            tell(fds[1], 2, errno);
            ::_exit(127);
        }
        closeOnExecAbove2();
        ::execve(argv[0], argv.data(), env);
        tell(fds[1], 2, errno);
        ::_exit(127);
    }
    ::close(fds[1]);
    int status = 0;
    // Waits only for the first child, which exits right after reporting, never for the program;
    // retries when a signal interrupts.
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    bool failed = false;
    qint64 started = -1;
    // Reads until EOF, which comes once every write end is closed: here, on the first child's exit
    // and on the program's exec or exit. If the folder is missing, the reports are kind 1 and then
    // kind 2, so the result is false.
    for (;;) {
        Report r{};
        const ssize_t n = ::read(fds[0], &r, sizeof r);
        if (n < 0 && errno == EINTR) continue;
        // EOF or a short read ends the loop.
        if (n != ssize_t(sizeof r)) break;
        if (r.kind == 1) started = r.value;
        else failed = true;
    }
    ::close(fds[0]);
    // started stays -1 when the second fork failed, because then only a kind-2 report arrives.
    if (failed || started <= 0) return false;
    if (pid) *pid = started;
    return true;
}

// The modifier runs in QProcess's child after fork and before exec.
void KeepFilesFromChild(QProcess &process) { process.setChildProcessModifier([] { closeOnExecAbove2(); }); }

bool OpenWithDesktop(const QUrl &url) {
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) return QDesktopServices::openUrl(url);
    // A local file is passed as an absolute path; anything else is passed as its fully encoded
    // address text.
    const QString target = url.isLocalFile() ? QFileInfo(url.toLocalFile()).absoluteFilePath() : url.toString(QUrl::FullyEncoded);
    return StartDetachedProgram(opener, {target});
}

bool DesktopOpensWebPages() {
    // Any non-empty BROWSER is taken as a browser without checking it.
    if (!qEnvironmentVariableIsEmpty("BROWSER")) return true;
    for (const char *name : {"x-www-browser", "www-browser", "gnome-www-browser", "firefox", "firefox-esr", "chromium",
                             "chromium-browser", "google-chrome", "epiphany", "konqueror", "falkon", "lynx", "w3m", "elinks", "links"})
        if (!QStandardPaths::findExecutable(QLatin1String(name)).isEmpty()) return true;
    const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (mime.isEmpty()) return false;
    QProcess query;
    KeepFilesFromChild(query);
    query.start(mime, {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("text/html")});
    // After 3 s the query is killed and given 1 s to end.
    if (!query.waitForFinished(3000)) {
        query.kill();
        query.waitForFinished(1000);
        return true;   // it could not tell: let the opener try
    }
    // Any non-blank output names a default handler.
    return !query.readAllStandardOutput().trimmed().isEmpty();
}
