#pragma once
// Peak memory of a piece of work, measured on a child process: the child's
// peak resident size (wait4's ru_maxrss) in MB.
#include <QByteArray>
#include <QFile>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct ChildOutcome {
    int exitCode = -1;   // -1: killed by a signal or not ended in time
    double peakMb = 0;
};

namespace childpeak_detail {
inline ChildOutcome waitChild(pid_t pid, int timeoutMs) {
    ChildOutcome out;
    int status = 0;
    rusage usage{};
    for (int waited = 0;; waited += 20) {
        const pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid) break;
        if (r < 0) return out;
        if (waited > timeoutMs) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            out.peakMb = usage.ru_maxrss / 1024.0;
            return out;
        }
        usleep(20000);
    }
    out.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    out.peakMb = usage.ru_maxrss / 1024.0;
    return out;
}
} // namespace childpeak_detail

// Runs body in a forked child; its return value is the child's exit code.
// The child begins with the parent's pages, so compare with an idle child's peak.
inline ChildOutcome ChildPeak(const std::function<int()> &body, int timeoutMs = 120000) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
        }
        _exit(rc);
    }
    return childpeak_detail::waitChild(pid, timeoutMs);
}

// Runs a program to its end with env, its standard error into errFile. The
// peak counts the forking process too (it is the program's before exec): run
// it from a small process, and compare with an idle run of the same program.
inline ChildOutcome ProgramPeak(const QString &program, const QStringList &args, const QProcessEnvironment &env,
                                const QString &errFile, int timeoutMs = 120000) {
    std::vector<QByteArray> argBytes{QFile::encodeName(program)}, envBytes;
    for (const QString &a : args) argBytes.push_back(a.toLocal8Bit());
    for (const QString &e : env.toStringList()) envBytes.push_back(e.toLocal8Bit());
    std::vector<char *> argv, envp;
    for (QByteArray &a : argBytes) argv.push_back(a.data());
    for (QByteArray &e : envBytes) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const QByteArray err = QFile::encodeName(errFile);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (std::FILE *f = std::fopen(err.constData(), "w")) dup2(fileno(f), 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return childpeak_detail::waitChild(pid, timeoutMs);
}
