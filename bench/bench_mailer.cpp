// Mailing program figures, each beside an anchor measured in the same run:
//   queue of 10,000 recipients loaded and saved  vs  the same bytes read, decoded, encoded, written
//   Windows-1251 -> KOI8-R through code 19       vs  iconv
//   messages sent to a local SMTP server          vs  Python's smtplib (one connection per message)
// Each figure is the best of 3. VR_BENCH_FULL=1 runs the full sizes (64 MB,
// 1,000 messages); the default run is short.
#include "../tests/mailer/SmtpSink.h"
#include "Cp1251.h"
#include "MailQueue.h"
#include "SmtpClient.h"
#include "dconv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <iconv.h>

using namespace mailer;

namespace {

// Runs the callback three times and keeps the smallest result. The start value of -1 means
// "nothing yet", since no measured time is below zero.
double bestOf3(const std::function<double()> &run) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const double ms = run();
        if (best < 0 || ms < best) best = ms;
    }
    return best;
}

// The ratio is ours divided by the anchor, so a value below 1 means ours was faster. When the
// anchor is not positive, 0 is printed instead of dividing. The flush makes each line appear at
// once even when stdout is a pipe.
void report(const char *what, double ours, double anchor, const char *unit) {
    std::printf("%-44s ours %10.3f %s   anchor %10.3f %s   ratio %.2f\n", what, ours, unit, anchor, unit,
                anchor > 0 ? ours / anchor : 0.0);
    std::fflush(stdout);
}

void benchQueue(const QString &dir) {
    const int n = 10000;
    QString text = QStringLiteral("Рассылка\r\nДобрый день, [People.Name]!#0D#0AНовости фирмы#3B скидки.\r\n");
    for (int i = 0; i < n; ++i)
        text += QStringLiteral("%1client%2@mail.ru Добрый день, Иван Петрович %2!#0D#0AНовости фирмы#3B скидки.\r\n")
                    .arg(QChar(i % 3 ? u'0' : u'1')).arg(i);
    const QString path = dir + QStringLiteral("/bench.que");
    // The file is written once in Windows-1251. Both timed sides then read and rewrite these same
    // bytes.
    const QByteArray bytes = Cp1251::encode(text);
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
    }
    // Each timed run does 10 rounds, and the elapsed time is divided by rounds to give
    // milliseconds per round. Every round builds a fresh TmailTask, so no queue state carries over
    // from the round before.
    const int rounds = 10;
    const double ours = bestOf3([&] {
        QElapsedTimer t;
        t.start();
        for (int r = 0; r < rounds; ++r) {
            TmailTask task;
            TmailQueue *q = task.AddQueue();
            q->LoadFromFile(path);
            q->SaveToFile();
        }
        return double(t.nsecsElapsed()) / 1e6 / rounds;
    });
    const double anchor = bestOf3([&] {
        QElapsedTimer t;
        t.start();
        for (int r = 0; r < rounds; ++r) {
            QFile in(path);
            in.open(QIODevice::ReadOnly);
            // The anchor does the plain work of one round: decode the whole file, split it on
            // CRLF, join it back, encode it and write it. QSaveFile writes to a temporary file and
            // puts it in place on commit().
            const QStringList lines = Cp1251::decode(in.readAll()).split(QStringLiteral("\r\n"));
            QSaveFile out(path);
            out.open(QIODevice::WriteOnly);
            out.write(Cp1251::encode(lines.join(QStringLiteral("\r\n"))));
            out.commit();
        }
        return double(t.nsecsElapsed()) / 1e6 / rounds;
    });
    report("queue of 10,000: load + save (per round)", ours, anchor, "ms");
}

void benchConvert(bool full) {
    // 64 << 20 is 67,108,864 bytes (64 MB); 8 << 20 is 8 MB.
    const qsizetype size = full ? 64 << 20 : 8 << 20;
    QByteArray text(size, Qt::Uninitialized);
    auto *rng = QRandomGenerator::global();
    for (qsizetype i = 0; i < size; ++i) {
        const quint32 r = rng->bounded(100);
        // r falls in 0..99. Values below 70 (70%) give a byte in 0xC0..0xFF, values 70..89 (20%) a
        // lowercase Latin letter, and the rest (10%) a space.
        text[i] = char(r < 70 ? 0xC0 + rng->bounded(64) : r < 90 ? 'a' + rng->bounded(26) : ' ');
    }
    QByteArray ours;
    const double oursMs = bestOf3([&] {
        QElapsedTimer t;
        t.start();
        // Each of the three runs overwrites ours. The output of the last run is the one compared
        // with iconv below.
        ours = ConvertCodePage(text, 19);
        return double(t.nsecsElapsed()) / 1e6;
    });
    QByteArray out(size, Qt::Uninitialized);
    const double anchorMs = bestOf3([&] {
        QElapsedTimer t;
        t.start();
        // Opening and closing the converter sit inside the timed part, so the setup cost is
        // counted just as ConvertCodePage's is.
        iconv_t cd = iconv_open("KOI8-R", "CP1251");
        char *pi = text.data(), *po = out.data();
        size_t ni = size_t(size), no = size_t(size);
        iconv(cd, &pi, &ni, &po, &no);
        iconv_close(cd);
        return double(t.nsecsElapsed()) / 1e6;
    });
    // QByteArray comparison checks both the length and every byte.
    if (ours != out) std::printf("warning: results differ from iconv\n");
    char what[64];
    // size >> 20 turns bytes into whole megabytes, for example 8 in the short run.
    std::snprintf(what, sizeof what, "%lld MB through code 19", static_cast<long long>(size >> 20));
    report(what, oursMs, anchorMs, "ms");
}

void benchSend(bool full) {
    const int n = full ? 1000 : 100;
    SmtpSink sink;
    if (!sink.Start()) {
        std::printf("send: no local SMTP server (python3-aiosmtpd)\n");
        return;
    }
    const SmtpMail mail = ComposeKoi8Mail(QStringLiteral("office@firm.ru"), QStringLiteral("client@mail.ru"),
                                          QStringLiteral("Новости фирмы"), QStringLiteral("Добрый день!\r\nНовости фирмы.\r\n"));
    SmtpServer server;
    server.Host = QStringLiteral("127.0.0.1");
    server.Port = sink.Port;
    // The sink's output is drained after every message: its pipe would fill
    // after about a hundred and stall the server.
    int expected = 0;
    const double ours = bestOf3([&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i) {
            // The result of SmtpSendMail is not checked. A failed send shows up only as a
            // shortfall in the WaitFor check below.
            SmtpSendMail(server, mail);
            sink.Drain();
        }
        const double ms = double(t.nsecsElapsed()) / 1e6;
        expected += n;
        if (!sink.WaitFor(expected, 60000)) std::printf("warning: the sink got %lld of %d\n", static_cast<long long>(sink.Messages.size()), expected);
        return ms;
    });

    // The script reads the message bytes from stdin and times only its send loop with
    // perf_counter. Python's start-up is therefore left out of the figure it prints in
    // milliseconds.
    const QString script = QStringLiteral(
        "import smtplib, sys, time\n"
        "port, n = int(sys.argv[1]), int(sys.argv[2])\n"
        "data = sys.stdin.buffer.read()\n"
        "t = time.perf_counter()\n"
        "for i in range(n):\n"
        "    s = smtplib.SMTP('127.0.0.1', port)\n"
        "    s.sendmail('office@firm.ru', ['client@mail.ru'], data)\n"
        "    s.quit()\n"
        "print((time.perf_counter() - t) * 1000)\n");
    const double anchor = bestOf3([&] {
        QProcess py;
        // The two values after the script text become sys.argv[1] (the port) and sys.argv[2] (n).
        py.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script, QString::number(sink.Port), QString::number(n)});
        py.waitForStarted();
        py.write(mail.Content);
        py.closeWriteChannel();
        // The sink's output is read meanwhile so that its pipe never fills.
        while (!py.waitForFinished(50)) sink.Drain();
        sink.Drain();
        // The anchor's figure is the time the script printed, not a time measured here.
        return py.readAllStandardOutput().trimmed().toDouble();
    });
    char what[64];
    std::snprintf(what, sizeof what, "%d messages, one connection each", n);
    report(what, ours, anchor, "ms");
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    // Any nonzero integer turns on the full sizes; an unset or non-numeric value reads as 0.
    const bool full = qEnvironmentVariableIntValue("VR_BENCH_FULL") != 0;
    // The directory and the queue file in it are removed when dir goes out of scope.
    QTemporaryDir dir;
    benchQueue(dir.path());
    benchConvert(full);
    benchSend(full);
    return 0;
}
