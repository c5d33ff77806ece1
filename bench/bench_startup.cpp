// The main program's start-up to connected-and-scheme-read beside isql-fb
// connecting to the same embedded database and reading the same scheme blob,
// each as a process of its own, in the same run.
//   bench_startup             5 starts each (quick)
//   VR_BENCH_FULL=1 ...       20 starts each
#include "FbClient.h"
#include "../tests/core/StartupDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {
// The median of n runs of the process, in ms; -1 when it fails.
double medianRun(const QString &program, const QStringList &args, int n, const QProcessEnvironment &env) {
    QVector<double> times;
    for (int i = 0; i < n; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setStandardOutputFile(QProcess::nullDevice());
        QElapsedTimer t;
        t.start();
        p.start(program, args);
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
            return -1;
        }
        times << t.nsecsElapsed() / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int runs = qEnvironmentVariableIsSet("VR_BENCH_FULL") ? 20 : 5;
    FbClient::prepareLockFolder();   // the children use the same lock folder

    QTemporaryDir dir;
    const QString db = dir.filePath(QStringLiteral("base.fdb"));
    const QString error = StartupDb::makeStartupDatabase(db, {{QStringLiteral("user"), QString(), QStringLiteral("A")}});
    if (!error.isEmpty()) {
        std::fprintf(stderr, "database: %s\n", qPrintable(error));
        return 1;
    }
    QString bin = qEnvironmentVariable("VR_BIN_DIR");
    if (bin.isEmpty()) bin = QCoreApplication::applicationDirPath() + QStringLiteral("/../../bin");
    const QString vrmain = dir.filePath(QStringLiteral("vrmain"));
    if (!QFile::copy(bin + QStringLiteral("/vrmain"), vrmain)) {
        std::fprintf(stderr, "no vrmain in %s (set VR_BIN_DIR)\n", qPrintable(bin));
        return 1;
    }
    QFile settings(dir.filePath(QStringLiteral("settings.xml")));
    settings.open(QIODevice::WriteOnly);
    settings.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path>"
                                  "</connection></params>").arg(db).toUtf8());
    settings.close();
    QFile script(dir.filePath(QStringLiteral("scheme.sql")));
    script.open(QIODevice::WriteOnly);
    script.write("set blob all;\nselect \"fScheme\" from \"tDatabase\";\n");
    script.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VR_MESSAGES_TO_STDERR"), QStringLiteral("1"));
    env.insert(QStringLiteral("VR_KEY_FILE"), dir.filePath(QStringLiteral("key")));

    const double anchor = medianRun(QStringLiteral("isql-fb"),
                                    {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-user"),
                                     QStringLiteral("SYSDBA"), QStringLiteral("-i"), script.fileName(), db},
                                    runs, env);
    const double ours = medianRun(vrmain, {}, runs, env);
    if (ours < 0 || anchor < 0) return 1;
    std::printf("%-40s runs %3d   vrmain %8.1f ms   isql-fb %8.1f ms   ratio %5.2f (goal <= 1.5)\n",
                "start-up to connected and scheme read", runs, ours, anchor, ours / anchor);
    return 0;
}
