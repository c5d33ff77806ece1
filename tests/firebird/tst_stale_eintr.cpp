#include "FbDatabase.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// A program whose last interrupted call left errno at EINTR must still be able
// to detach from an embedded database and to end while attached: the engine's
// shared-file open retries while errno reads EINTR. Each case runs in a child
// process of its own, so a spinning engine shows as a child that never ends.
class TestStaleEintr : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void childEnds_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("detach") << QStringLiteral("detach");
        QTest::newRow("exit while attached") << QStringLiteral("exit");
    }

    void childEnds() {
        QFETCH(QString, mode);
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), mode, m_dir.filePath(mode + QStringLiteral(".fdb"))});
        const bool ended = p.waitForFinished(60000);
        if (!ended) {
            p.kill();
            p.waitForFinished();
        }
        QVERIFY2(ended, "the child spun inside the engine");
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
};

static int child(const char *mode, const char *path) {
    try {
        FbDatabase db;
        db.setDatabaseName(QString::fromLocal8Bit(path));
        db.createDatabase();
        errno = EINTR;
        if (std::strcmp(mode, "detach") == 0) db.close();
        else std::exit(0);
        errno = EINTR;
        db.open();
        errno = EINTR;
        std::exit(0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
}

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) return child(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    TestStaleEintr t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_stale_eintr.moc"
