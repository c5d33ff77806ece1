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
//   VR_BENCH_CONTACTS=N ...   after the first start, N contacts with an office
//                             each and N/10 projects through the insert
//                             procedures; the first start after that fill
//                             (which counts the index figures again) is
//                             printed alone, with what isql-fb takes to count
//                             them (what every administrator's start paid
//                             before), and vrmain's memory with its window up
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
    double connected = -1, window = -1, rssMb = -1;
};

// Megabytes of the process's resident size now.
double rssMbOf(qint64 pid) {
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return -1;
}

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
    double rss = -1;
    while (!p.waitForFinished(5)) {
        QFile f(log);
        if (!up && f.open(QIODevice::ReadOnly) && (text = f.readAll()).contains("vrinit 08")) {
            up = true;
            rss = rssMbOf(p.processId());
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
    return {double(connected - from), double(window - from), rss};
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
    const int contacts = qEnvironmentVariableIntValue("VR_BENCH_CONTACTS");
    if (contacts > 0) {
        QElapsedTimer fill;
        fill.start();
        BenchWork::execute(db, {QStringLiteral(
                      "execute block as\n"
                      "  declare i integer = 0; declare u char(12); declare g char(12); declare c char(12);\n"
                      "begin\n"
                      "  select first 1 \"fObject\", \"fGroup\" from \"tUser\" where \"fObject\" not starting with '-' into :u, :g;\n"
                      "  while (i < %1) do begin\n"
                      "    c = 'BENCHC' || lpad(:i, 6, '0');\n"
                      "    execute procedure \"pContactInsert\"(:c, :g, 'ООО Ромашка ' || lpad(:i, 7, '0'), null, '-3', null, null, null, null, null, null);\n"
                      "    execute procedure \"pOfficeInsert\"('BENCHO' || lpad(:i, 6, '0'), :c, 'Главный офис', '-3', null, null, null, null, null);\n"
                      "    if (mod(:i, 10) = 0) then\n"
                      "      execute procedure \"pProjectInsert\"('BENCHJ' || lpad(:i, 6, '0'), :u, :c, 'Проект ' || :i,\n"
                      "        dateadd(mod(:i * 7919, 3000) day to timestamp '2018-01-01 09:00'), mod(:i, 5), null);\n"
                      "    i = i + 1; end\n"
                      "end")
                      .arg(contacts)});
        std::fprintf(stderr, "filled %d contacts, %d offices, %d projects in %.1f s\n", contacts, contacts, (contacts + 9) / 10, fill.nsecsElapsed() / 1e9);
        const Start first = runVrmain(dir.path(), env);
        QFile counting(dir.filePath(QStringLiteral("count.sql")));
        counting.open(QIODevice::WriteOnly);
        counting.write("set term ^;\nexecute block as declare n varchar(63); begin\n"
                       "  for select trim(rdb$index_name) from rdb$indices where coalesce(rdb$system_flag, 0) = 0 and coalesce(rdb$index_inactive, 0) = 0 into :n do\n"
                       "    execute statement 'set statistics index \"' || replace(n, '\"', '\"\"') || '\"';\nend^\nset term ;^\n");
        counting.close();
        const double count = runIsql({QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-i"), counting.fileName(), db}, env);
        std::printf("%d contacts: first start after the fill (counts the index figures): connected %.1f ms, window %.1f ms, %.1f MB; "
                    "isql-fb counting them alone %.1f ms\n",
                    contacts, first.connected, first.window, first.rssMb, count);
    }
    QVector<double> connected, window, anchor, rss;
    for (int i = 0; i < runs; ++i) {
        auto ours = [&] {
            const Start s = runVrmain(dir.path(), env);
            if (s.window >= 0) connected << s.connected, window << s.window, rss << s.rssMb;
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
    std::printf("%-44s runs %3d   vrmain %8.1f MB (goal < 150 MB)\n", "memory with the main window up", runs, median(rss));
    return 0;
}
