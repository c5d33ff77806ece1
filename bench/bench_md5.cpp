// MD5Stream over a file (default 100 MB; VR_BENCH_MD5_MB sets the size),
// beside md5sum on the same file.
#include "MD5.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int mb = qEnvironmentVariableIntValue("VR_BENCH_MD5_MB") > 0 ? qEnvironmentVariableIntValue("VR_BENCH_MD5_MB")
                                                                        : 100;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        QByteArray block(1 << 20, Qt::Uninitialized);
        QRandomGenerator gen(7);
        for (int i = 0; i < mb; ++i) {
            gen.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            f.write(block);
        }
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    QElapsedTimer t;
    t.start();
    const QString ours = MD5Hex(MD5Stream(f));
    const double oursMs = t.nsecsElapsed() / 1e6;

    QProcess md5sum;
    t.restart();
    md5sum.start(QStringLiteral("md5sum"), {path});
    md5sum.waitForFinished(-1);
    const double theirsMs = t.nsecsElapsed() / 1e6;
    const QString theirs = QString::fromLatin1(md5sum.readAllStandardOutput().left(32)).toUpper();

    std::printf("file: %d MB, digests %s\n", mb, ours == theirs ? "agree" : "DIFFER");
    std::printf("MD5Stream  %8.1f ms  %7.1f MB/s\n", oursMs, mb / (oursMs / 1000));
    std::printf("md5sum     %8.1f ms  %7.1f MB/s (anchor)\n", theirsMs, mb / (theirsMs / 1000));
    std::printf("ratio MD5Stream/md5sum: %.2f\n", oursMs / theirsMs);
    return ours == theirs ? 0 : 1;
}
