// The other process of the channel tests: serves or sends requests on demand.
//   vr_ipc_peer server NAME COUNT [noresume] [die MS] [as-nobody] [hold]
//   vr_ipc_peer client NAME SLOT COMMAND FIRM TIMEOUT_MS
// Warnings are written as "warning TEXT" lines. With "hold" the handler waits
// for a line on its input after it has said "request", before it goes on with
// the record, so the test can act on the section in the middle of a request.
#include "UqdIpc.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {
void say(const QString &line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

void sayWarnings(QtMsgType type, const QMessageLogContext &, const QString &text) {
    if (type == QtWarningMsg)
        say(QStringLiteral("warning ") + text);
    else
        std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

void waitForInputLine() {
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1 && c != '\n') {
    }
}

int serve(const QStringList &args) {
    const QString name = args.value(2);
    const int count = args.value(3).toInt();
    const bool resume = !args.contains(QStringLiteral("noresume"));
    const int die = args.indexOf(QStringLiteral("die"));
    const bool hold = args.contains(QStringLiteral("hold"));
    if (args.contains(QStringLiteral("as-nobody")) && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
        say(QStringLiteral("error cannot become nobody"));
        return 2;
    }
    std::vector<std::unique_ptr<TqdIpcServer>> servers;
    try {
        for (int i = 0; i < count; ++i) {
            servers.push_back(std::make_unique<TqdIpcServer>(name));
            say(QStringLiteral("slot %1").arg(servers.back()->Slot()));
        }
    } catch (const Exception &e) {
        say(QStringLiteral("error ") + e.message());
        return 2;
    }
    for (auto &s : servers) {
        s->OnRequest = [hold](TqdIpcServer &server, TqdIpcRecord &r) {
            say(QStringLiteral("request %1 %2 %3 %4").arg(server.Slot()).arg(r.Command(), r.Status(), r.FirmName()));
            if (hold)
                waitForInputLine();
            if (r.Command() == u"quit")
                QTimer::singleShot(0, qApp, &QCoreApplication::quit);
            r.SetFirmName(r.FirmName().toUpper());
            r.SetAmount(r.Amount() * 2);
            r.SetExePath(QCoreApplication::applicationFilePath());
            if (r.Command() == u"status")
                r.SetStatus(r.DocTitle());
        };
        if (resume)
            s->Resume();
    }
    if (die >= 0)
        QTimer::singleShot(args.value(die + 1).toInt(), [] { std::raise(SIGKILL); });
    // The test closes our input to end us cleanly, so the servers free their objects.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buf[256];
        if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    say(QStringLiteral("ready"));
    return QCoreApplication::exec();
}

int send(const QStringList &args) {
    TqdIpcRecord r;
    r.SetCommand(args.value(4));
    r.SetFirmName(args.value(5));
    r.SetDocTitle(QStringLiteral("Счёт №1"));
    r.SetAmount(1234.5);
    try {
        IpcSendRequest(args.value(2), args.value(3).toInt(), r, args.value(6).toInt());
    } catch (const Exception &e) {
        say(QStringLiteral("error ") + e.message());
        return 0;
    }
    say(QStringLiteral("status ") + r.Status());
    say(QStringLiteral("firm ") + r.FirmName());
    return 0;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(sayWarnings);
    const QStringList args = app.arguments();
    if (args.value(1) == u"server")
        return serve(args);
    if (args.value(1) == u"client")
        return send(args);
    say(QStringLiteral("usage: vr_ipc_peer server|client ..."));
    return 1;
}
