// The main program's start-up on a database the launcher made from the
// templates, beside isql-fb connecting to the same embedded database and
// reading the same scheme blob, each as a process of its own, in the same run,
// the order alternating. vrmain's times come from its own trace: from the
// process start to "vrinit 05" (connected, scheme read, the check and upgrade
// procedures run) and to "vrinit 08" (main window up); it is then closed by
// SIGTERM as a session end would. One start before the rounds creates the
// first user, as a first start does.
//   bench_startup             5 starts each (quick), the median
//   VR_BENCH_FULL=1 ...       20 starts each
#include "BenchWork.h"
#include "Cp1251.h"
#include "FbClient.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {
double median(QVector<double> v) {
    if (v.isEmpty()) return -1;
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

double runIsql(const QStringList &args, const QProcessEnvironment &env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("isql-fb"), args);
    if (!p.waitForFinished(120000) || p.exitCode() != 0) {
        std::fprintf(stderr, "isql-fb failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return t.nsecsElapsed() / 1e6;
}

// The trace's time of the line "text" of this run, in ms since the epoch; -1: none.
qint64 traceTime(const QByteArray &log, const char *text) {
    for (const QByteArray &l : log.split('\n')) {
        if (l.size() <= 24 || !l.mid(24).startsWith(text)) continue;
        const QDateTime at = QDateTime::fromString(QString::fromLatin1(l.left(23)), QStringLiteral("yyyy.MM.dd hh:mm:ss.zzz"));
        return at.isValid() ? at.toMSecsSinceEpoch() : -1;
    }
    return -1;
}

struct Start {
    double connected = -1, window = -1;
};

// One start of vrmain until its window is up, then SIGTERM and the wait for its end.
Start runVrmain(const QString &folder, const QProcessEnvironment &env) {
    const QString log = folder + QStringLiteral("/log.txt");
    QFile::remove(log);
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QDir::tempPath());
    p.setStandardOutputFile(QProcess::nullDevice());
    const qint64 from = QDateTime::currentMSecsSinceEpoch();
    p.start(folder + QStringLiteral("/vrmain"));
    QElapsedTimer clock;
    clock.start();
    QByteArray text;
    bool up = false;
    while (!p.waitForFinished(5)) {
        QFile f(log);
        if (!up && f.open(QIODevice::ReadOnly) && (text = f.readAll()).contains("vrinit 08")) {
            up = true;
            p.terminate();
        }
        if (clock.elapsed() > 120000) {
            p.kill();
            p.waitForFinished();
            std::fprintf(stderr, "vrmain did not end\n");
            return {};
        }
    }
    if (!up || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "vrmain failed: %s\n", p.readAllStandardError().constData());
        return {};
    }
    const qint64 connected = traceTime(text, "vrinit 05"), window = traceTime(text, "vrinit 08");
    if (connected < 0 || window < 0) return {};
    return {double(connected - from), double(window - from)};
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int runs = qEnvironmentVariableIsSet("VR_BENCH_FULL") ? 20 : 5;
    FbClient::prepareLockFolder();   // the children use the same lock folder

    QTemporaryDir dir, key;
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    if (const QString error = BenchWork::createDatabase(db); !error.isEmpty()) {
        std::fprintf(stderr, "database: %s\n", qPrintable(error));
        return 1;
    }
    const QString bin = qEnvironmentVariableIsEmpty("VR_BIN_DIR") ? BenchWork::BinFolder() : qEnvironmentVariable("VR_BIN_DIR");
    if (!QFile::copy(bin + QStringLiteral("/vrmain"), dir.filePath(QStringLiteral("vrmain")))) {
        std::fprintf(stderr, "no vrmain in %s\n", qPrintable(bin));
        return 1;
    }
    QFile(dir.filePath(QStringLiteral("enlog.bin"))).open(QIODevice::WriteOnly);
    QFile settings(dir.filePath(QStringLiteral("settings.xml")));
    settings.open(QIODevice::WriteOnly);
    settings.write(Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path>"
                                                 "</connection></params>").arg(db)));
    settings.close();
    QFile script(dir.filePath(QStringLiteral("scheme.sql")));
    script.open(QIODevice::WriteOnly);
    script.write("set blob all;\nselect \"fScheme\" from \"tDatabase\";\n");
    script.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VR_MESSAGES_TO_STDERR"), QStringLiteral("1"));
    env.insert(QStringLiteral("VR_KEY_FILE"), key.filePath(QStringLiteral("key")));
    const QStringList isqlArgs{QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-user"),
                               QStringLiteral("SYSDBA"), QStringLiteral("-i"), script.fileName(), db};

    if (runVrmain(dir.path(), env).window < 0) return 1;   // the first start creates the user
    QVector<double> connected, window, anchor;
    for (int i = 0; i < runs; ++i) {
        auto ours = [&] {
            const Start s = runVrmain(dir.path(), env);
            if (s.window >= 0) connected << s.connected, window << s.window;
        };
        auto isql = [&] {
            if (const double v = runIsql(isqlArgs, env); v >= 0) anchor << v;
        };
        if (i % 2 == 0) ours(), isql();
        else isql(), ours();
    }
    if (connected.size() != runs || anchor.size() != runs) return 1;
    const double a = median(anchor);
    std::printf("%-44s runs %3d   vrmain %8.1f ms   isql-fb %8.1f ms   ratio %5.2f (goal <= 1.5)\n", "start-up to connected and scheme read", runs,
                median(connected), a, median(connected) / a);
    std::printf("%-44s runs %3d   vrmain %8.1f ms   isql-fb %8.1f ms   ratio %5.2f (no goal)\n", "start-up to the main window up", runs,
                median(window), a, median(window) / a);
    return 0;
}
