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
    // A positive value of the variable sets the size in MB. Zero, a negative number, text or no
    // variable at all gives 100.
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
            // Each 1 MB block is refilled with 262,144 fresh random words. The fixed seed 7 makes
            // the file identical from one run to the next.
            gen.fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
            f.write(block);
        }
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 1;
    // Best of 3 each; the file is in the page cache for both after the first pass.
    QString ours, theirs;
    double oursMs = -1, theirsMs = -1;
    for (int round = 0; round < 3; ++round) {
        // MD5Stream leaves the file at its end, so every round has to rewind it first.
        f.seek(0);
        QElapsedTimer t;
        t.start();
        ours = MD5Hex(MD5Stream(f));
        const double o = t.nsecsElapsed() / 1e6;
        if (oursMs < 0 || o < oursMs) oursMs = o;

        QProcess md5sum;
        t.restart();
        md5sum.start(QStringLiteral("md5sum"), {path});
        md5sum.waitForFinished(-1);
        const double m = t.nsecsElapsed() / 1e6;
        if (theirsMs < 0 || m < theirsMs) theirsMs = m;
        // md5sum's first 32 characters are the hex digest. They are uppercased to compare with
        // MD5Hex's text.
        theirs = QString::fromLatin1(md5sum.readAllStandardOutput().left(32)).toUpper();
    }
    std::printf("MD5Stream over %d MB (digests %s)   ours %8.1f ms   md5sum %8.1f ms   ratio %5.2f   best of 3\n", mb,
                ours == theirs ? "agree" : "DIFFER", oursMs, theirsMs, oursMs / theirsMs);
    // The exit status is 1 when the two digests disagree.
    return ours == theirs ? 0 : 1;
}
