/*
 * Tests the shared-memory IPC channel between TqdIpcServer and its clients, both in this process
 * and in the helper program vr_ipc_peer next to the test binary. Peer runs that helper and reads
 * its standard output line by line. Tests start it as server or client with arguments and wait for
 * lines starting with ready, request, status, firm or warning. Each test uses a channel name made
 * from the process id and a counter, so runs and tests never share objects, and cleanupTestCase
 * removes this run's lock files. Several tests reach the POSIX shared memory and semaphores
 * directly to cut the section or catch replies, and check that both ends refuse a short section
 * and go on.
 */
#include "Cp1251.h"
#include "UqdIpc.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <cstring>
#include <memory>
#include <QScopeGuard>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {
// The helper is expected in the same directory as the test executable.
QString PeerPath() {
    return QCoreApplication::applicationDirPath() + QStringLiteral("/vr_ipc_peer");
}

QString UniqueName() {
    // The counter makes each call in a run distinct, and the pid keeps runs that overlap apart.
    static int n = 0;
    return QStringLiteral("vr-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(++n);
}

// The other process, with its output read line by line.
class Peer {
public:
    explicit Peer(const QStringList &args) {
        // The helper's stderr goes straight to the test's stderr; only stdout is read by waitLine.
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(PeerPath(), args);
    }
    // Closing the write channel is tried first, with three seconds for the helper to end. Only
    // after that is it killed.
    ~Peer() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.closeWriteChannel();
            if (m_proc.waitForFinished(3000))
                return;
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    // The next line that starts with one of the prefixes ("" when none comes).
    QString waitLine(const QStringList &prefixes, int timeoutMs = 10000) {
        // Lines are cut from the buffer at each newline and kept in m_lines whether or not they
        // match, so lines() later shows everything read so far.
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (m_buffer.contains('\n')) {
                const qsizetype nl = m_buffer.indexOf('\n');
                const QString line = QString::fromUtf8(m_buffer.left(nl));
                m_buffer.remove(0, nl + 1);
                m_lines.append(line);
                for (const QString &p : prefixes)
                    if (line.startsWith(p))
                        return line;
            }
            // The time-out is checked only after the buffered lines are used up, so a line already
            // received is returned even when late.
            if (t.elapsed() > timeoutMs)
                return QString();
            // When nothing arrives within 100 ms and the process has ended, the last output is
            // read; without a newline in it, "" is returned. A final line without a newline is
            // therefore never returned.
            if (!m_proc.waitForReadyRead(100) && m_proc.state() == QProcess::NotRunning) {
                m_buffer += m_proc.readAllStandardOutput();
                if (!m_buffer.contains('\n'))
                    return QString();
            }
            m_buffer += m_proc.readAllStandardOutput();
        }
    }
    QProcess &process() { return m_proc; }
    QStringList lines() const { return m_lines; }

private:
    QProcess m_proc;
    QByteArray m_buffer;
    QStringList m_lines;
};

// Starts the helper as a server holding count slots of name and waits for its ready or error line.
// On anything else it only warns, and the caller's own checks fail afterwards.
std::unique_ptr<Peer> StartServer(const QString &name, int count, const QStringList &extra = {}) {
    auto peer = std::make_unique<Peer>(QStringList{QStringLiteral("server"), name, QString::number(count)} + extra);
    const QString line = peer->waitLine({QStringLiteral("ready"), QStringLiteral("error")});
    if (line != u"ready")
        qWarning() << "peer server did not start:" << line;
    return peer;
}
} // namespace

class TestIpc : public QObject {
    Q_OBJECT
private slots:
    void cleanupTestCase() {
        // This run's slot locks; no server of these names lives any more.
        const QFileInfo lock(IpcObjectName(QStringLiteral("vr-test-x"), 0, QStringLiteral("mutex")));
        // The lock directory is taken from the object name of a dummy channel. Every file in it
        // whose name carries this run's pid is then removed.
        QDir dir(lock.path());
        const QString pattern = QStringLiteral("vr-ipc-vr-test-%1-*").arg(QCoreApplication::applicationPid());
        for (const QString &f : dir.entryList({pattern}, QDir::Files))
            dir.remove(f);
    }

    void recordLayoutIsByteExact() {
        TqdIpcRecord r;
        // A fresh record starts with version 3 followed by seven zero bytes.
        QCOMPARE(r.Version(), 3);
        QCOMPARE(QByteArray(reinterpret_cast<char *>(r.Bytes), 8), QByteArray("\x03\0\0\0\0\0\0\0", 8));
        r.SetCommand(QStringLiteral("attach-doc"));
        r.SetDocType(QStringLiteral("invoice"));
        r.SetDocId(QStringLiteral("ABCDEFGHIJKL"));
        r.SetDocTitle(QStringLiteral("Счёт"));
        r.SetFirmId(QStringLiteral("000000000001"));
        r.SetFirmName(QStringLiteral("ООО «Ромашка»"));
        r.SetAmount(1.5);
        r.SetExePath(QStringLiteral("/opt/hx/hx"));
        auto at = [&](int offset, int len) { return QByteArray(reinterpret_cast<char *>(r.Bytes + offset), len); };
        // Each text field is a length byte followed by the text: "attach-doc" has 10 characters,
        // hence 0x0A. The title is stored in Windows-1251, one byte per letter, so four letters
        // take four bytes.
        QCOMPARE(at(73, 11), QByteArray("\x0A" "attach-doc"));
        QCOMPARE(at(89, 8), QByteArray("\x07" "invoice"));
        QCOMPARE(at(121, 13), QByteArray("\x0C" "ABCDEFGHIJKL"));
        QCOMPARE(at(134, 5), QByteArray("\x04") + Cp1251::encode(u"Счёт"));
        // Only the length bytes of the two firm fields are checked: 12 characters for the id and
        // 13 for the name.
        QCOMPARE(at(262, 1), QByteArray("\x0C"));
        QCOMPARE(at(275, 1), QByteArray("\x0D"));
        QCOMPARE(at(536, 8), QByteArray("\0\0\0\0\0\0\xF8\x3F", 8));
        QCOMPARE(at(544, 11), QByteArray("\x0A/opt/hx/hx"));
        QCOMPARE(r.FirmName(), QStringLiteral("ООО «Ромашка»"));
        QCOMPARE(r.Amount(), 1.5);

        // Too long: cut to the field's width less the length byte.
        r.SetDocId(QStringLiteral("ABCDEFGHIJKLMNOP"));
        QCOMPARE(r.DocId(), QStringLiteral("ABCDEFGHIJKL"));
        // The id field spans 13 bytes; less its length byte that leaves room for 12 characters, so
        // a 16-character id keeps its first 12.
        QCOMPARE(r.Bytes[TqdIpcRecord::ofsDocId], 12);
        QCOMPARE(r.Bytes[TqdIpcRecord::ofsDocTitle], 4);   // the next field untouched

        // A length byte beyond its field is never followed.
        r.Bytes[TqdIpcRecord::ofsDocId] = 255;
        // A length byte of 255 is held to the field's 12 text bytes. A 256-byte path field filled
        // with 0xFF reads as 255 characters.
        QCOMPARE(r.DocId().size(), 12);
        std::memset(r.Bytes + TqdIpcRecord::ofsExePath, 0xFF, 256);
        QCOMPARE(r.ExePath().size(), 255);
    }

    void serversTakeFreeSlotsAndTheEleventhIsRefused() {
        const QString name = UniqueName();
        auto peer = StartServer(name, 2);
        // The helper takes slots 0 and 1 and prints one line per slot before "ready".
        QCOMPARE(peer->lines(), (QStringList{"slot 0", "slot 1", "ready"}));
        QCOMPARE(IpcListInstances(name), (QList<int>{0, 1}));

        std::vector<std::unique_ptr<TqdIpcServer>> own;
        // Eight servers in this process take the next free slots, 2 to 9, making ten in all; the
        // eleventh constructor throws.
        for (int i = 0; i < 8; ++i)
            own.push_back(std::make_unique<TqdIpcServer>(name));
        QCOMPARE(own.front()->Slot(), 2);
        QCOMPARE(own.back()->Slot(), 9);
        QCOMPARE(IpcListInstances(name).size(), 10);
        try {
            TqdIpcServer eleventh(name);
            QFAIL("no exception");
        } catch (const EqdIpcError &e) {
            QCOMPARE(e.message(),
                     QStringLiteral("TqdIpcServer.Create: too many instances of TqdIpcServer with name \"%1\"").arg(name));
        }
        // Destroying the last server frees slot 9, and a new server takes that lowest free slot
        // again.
        own.pop_back();
        QCOMPARE(IpcListInstances(name).size(), 9);
        TqdIpcServer again(name);
        QCOMPARE(again.Slot(), 9);
    }

    void slotObjectsArePrivateToTheUser() {
        const QString name = UniqueName();
        TqdIpcServer server(name);
        // The shared memory, semaphore and lock file of slot 0. Named semaphores appear under
        // /dev/shm with a "sem." prefix and without the leading slash, hence mid(1).
        const QString shm = QStringLiteral("/dev/shm") + IpcObjectName(name, 0, QStringLiteral("mapping"));
        const QString sem = QStringLiteral("/dev/shm/sem.") + IpcObjectName(name, 0, QStringLiteral("event")).mid(1);
        const QString lock = IpcObjectName(name, 0, QStringLiteral("mutex"));
        for (const QString &path : {shm, sem, lock}) {
            struct stat st {};
            QVERIFY2(::stat(QFile::encodeName(path).constData(), &st) == 0, qPrintable(path));
            // Each object must be readable and writable by its owner only and be owned by the
            // running user. The lock directory must grant nothing to group or others, and the
            // object name must carry the uid.
            QCOMPARE(st.st_mode & 0777, 0600u);
            QCOMPARE(st.st_uid, ::getuid());
        }
        struct stat dir {};
        QVERIFY(::stat(QFile::encodeName(QFileInfo(lock).path()).constData(), &dir) == 0);
        QCOMPARE(dir.st_mode & 077, 0u);
        QVERIFY(IpcObjectName(name, 0, QStringLiteral("event")).contains(QString::number(::getuid())));
    }

    void textsOutsideWindows1251AreRefused() {
        TqdIpcRecord r;
        r.SetFirmName(QStringLiteral("Фирма"));
        try {
            // A name with characters outside Windows-1251 raises EqdIpcError whose message quotes
            // the text, and the field keeps its earlier value.
            r.SetFirmName(QStringLiteral("Jörg 中"));
            QFAIL("no exception");
        } catch (const EqdIpcError &e) {
            QVERIFY(e.message().contains(QStringLiteral("Jörg 中")));
        }
        QCOMPARE(r.FirmName(), QStringLiteral("Фирма"));
    }

    void sectionCutShortUnderTheServerIsRefused() {
        const QString name = UniqueName();
        TqdIpcServer server(name);
        int handled = 0;
        // OnRequest only counts calls; Resume starts listening.
        server.OnRequest = [&](TqdIpcServer &, TqdIpcRecord &) { ++handled; };
        server.Resume();
        const QByteArray mapName = QFile::encodeName(IpcObjectName(name, 0, QStringLiteral("mapping")));
        const QByteArray eventName = QFile::encodeName(IpcObjectName(name, 0, QStringLiteral("event")));
        const QByteArray replyName = QFile::encodeName(IpcObjectName(name, 0, QStringLiteral("reply")));
        // First a whole request, so the server has the section mapped.
        TqdIpcRecord r;
        r.SetCommand(QStringLiteral("one"));
        // IpcSendRequest blocks until the answer comes, so it runs on its own thread. Meanwhile
        // the event loop spun by QTRY on the main thread hands the request to OnRequest.
        std::thread client([&] { IpcSendRequest(name, 0, r, 10000); });
        QTRY_COMPARE_WITH_TIMEOUT(handled, 1, 10000);
        client.join();
        // Then the section is cut to nothing and a request is signalled by hand.
        const int fd = ::shm_open(mapName.constData(), O_RDWR, 0);
        QVERIFY(fd >= 0);
        QCOMPARE(::ftruncate(fd, 0), 0);
        sem_t *reply = ::sem_open(replyName.constData(), O_CREAT | O_EXCL, 0600, 0);
        sem_t *event = ::sem_open(eventName.constData(), 0);
        QVERIFY(reply != SEM_FAILED && event != SEM_FAILED);
        QCOMPARE(::sem_post(event), 0);
        bool replied = false;   // the macro evaluates its condition more than once
        // sem_trywait consumes the post, so keeping its success in replied stops a later
        // evaluation from missing it.
        QTRY_VERIFY_WITH_TIMEOUT(replied || (replied = ::sem_trywait(reply) == 0), 10000);
        ::sem_close(reply);
        ::sem_close(event);
        ::sem_unlink(replyName.constData());
        // The server answered without calling the handler, and the fstat below shows it grew the
        // section back to the full record size.
        QCOMPARE(handled, 1);
        struct stat st {};
        QCOMPARE(::fstat(fd, &st), 0);
        QCOMPARE(st.st_size, qint64(TqdIpcRecord::Size));
        ::close(fd);
        // The server still answers.
        std::thread again([&] { IpcSendRequest(name, 0, r, 10000); });
        QTRY_COMPARE_WITH_TIMEOUT(handled, 2, 10000);
        again.join();
        // The handler sets no status, and the reply reads "unassigned".
        QCOMPARE(r.Status(), QStringLiteral("unassigned"));
    }

    // Another process of the user cuts the section while the server holds the
    // request: the server refuses it, and both ends go on.
    void requestCutWhileTheServerHandlesItIsRefused_data() {
        // The cut lengths are empty, part-way into the record, and one byte short of
        // TqdIpcRecord::Size.
        QTest::addColumn<int>("cutTo");
        QTest::newRow("to nothing") << 0;
        QTest::newRow("into the firm name") << 300;
        QTest::newRow("by one byte") << TqdIpcRecord::Size - 1;
    }
    void requestCutWhileTheServerHandlesItIsRefused() {
        QFETCH(int, cutTo);
        const QString name = UniqueName();
        // With "hold" the helper server waits for a "go" line on its stdin before answering each
        // request.
        auto server = StartServer(name, 1, {QStringLiteral("hold")});
        // Starts a helper client on slot 0 with a command, a firm name and a 10-second time-out,
        // then waits until the server prints the request it received.
        auto sendOne = [&](const QString &command) {
            auto client = std::make_unique<Peer>(QStringList{QStringLiteral("client"), name, QStringLiteral("0"), command,
                                                             QStringLiteral("Фирма"), QStringLiteral("10000")});
            if (server->waitLine({QStringLiteral("request")}) != QStringLiteral("request 0 %1 unassigned Фирма").arg(command))
                qWarning() << "the server did not take the request";
            return client;
        };
        auto client = sendOne(QStringLiteral("go-doc"));
        const int fd = ::shm_open(QFile::encodeName(IpcObjectName(name, 0, QStringLiteral("mapping"))).constData(), O_RDWR, 0);
        QVERIFY(fd >= 0);
        // The cut happens while the server holds the request, before "go" releases it.
        QCOMPARE(::ftruncate(fd, cutTo), 0);
        ::close(fd);
        server->process().write("go\n");
        server->process().waitForBytesWritten(5000);

        // The client must end normally with status fail. The server prints the warning and keeps
        // running.
        QVERIFY(client->process().waitForFinished(10000));
        QCOMPARE(client->process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(client->waitLine({QStringLiteral("status")}), QStringLiteral("status fail"));
        QCOMPARE(server->waitLine({QStringLiteral("warning")}),
                 QStringLiteral("warning IPC section of \"%1\" was cut short; the request is refused").arg(name));
        QCOMPARE(server->process().state(), QProcess::Running);

        // The server lives and answers the next request whole.
        auto again = sendOne(QStringLiteral("attach-doc"));
        server->process().write("go\n");
        server->process().waitForBytesWritten(5000);
        QVERIFY(again->process().waitForFinished(10000));
        QCOMPARE(again->waitLine({QStringLiteral("status")}), QStringLiteral("status unassigned"));
        QCOMPARE(again->waitLine({QStringLiteral("firm")}), QStringLiteral("firm ФИРМА"));
        QCOMPARE(server->process().state(), QProcess::Running);
    }

    // Another process of the user cuts the section between the server's reply
    // and the requester's reading it: the requester refuses the reply.
    void replyCutBeforeTheRequesterReadsItIsRefused_data() {
        QTest::addColumn<int>("cutTo");
        QTest::newRow("to nothing") << 0;
        QTest::newRow("into the status") << 50;
        QTest::newRow("by one byte") << TqdIpcRecord::Size - 1;
    }
    void replyCutBeforeTheRequesterReadsItIsRefused() {
        QFETCH(int, cutTo);
        const QString name = UniqueName();
        TqdIpcServer server(name);
        int handled = 0;
        server.OnRequest = [&](TqdIpcServer &, TqdIpcRecord &r) {
            ++handled;
            r.SetFirmName(QStringLiteral("ответ"));
        };
        const QByteArray mapName = QFile::encodeName(IpcObjectName(name, 0, QStringLiteral("mapping")));
        const QByteArray eventName = QFile::encodeName(IpcObjectName(name, 0, QStringLiteral("event")));
        const QByteArray replyName = QFile::encodeName(IpcObjectName(name, 0, QStringLiteral("reply")));
        // The test acts as the other process and opens the request semaphore before the server
        // listens.
        sem_t *event = ::sem_open(eventName.constData(), 0);
        QVERIFY(event != SEM_FAILED);
        sem_t *clientReply = SEM_FAILED, *seen = SEM_FAILED;
        const auto drop = qScopeGuard([&] {
            ::sem_close(event);
            if (clientReply != SEM_FAILED) ::sem_close(clientReply);
            if (seen != SEM_FAILED) ::sem_close(seen);
            ::sem_unlink(replyName.constData());
        });

        Peer client({QStringLiteral("client"), name, QStringLiteral("0"), QStringLiteral("go-doc"), QStringLiteral("Фирма"),
                     QStringLiteral("10000")});
        // The listener is not running yet: the request waits in the section once signalled.
        int signalled = 0;
        // A positive count shows the client has written and signalled its request. Resume has not
        // run yet, so nothing has taken it.
        QTRY_VERIFY_WITH_TIMEOUT(::sem_getvalue(event, &signalled) == 0 && signalled > 0, 10000);
        // The intruder puts a reply object of its own in the client's place, so
        // that it learns of the reply first.
        clientReply = ::sem_open(replyName.constData(), 0);
        QVERIFY(clientReply != SEM_FAILED);
        QCOMPARE(::sem_unlink(replyName.constData()), 0);
        seen = ::sem_open(replyName.constData(), O_CREAT | O_EXCL, 0600, 0);
        QVERIFY(seen != SEM_FAILED);
        // Only now does the server take the request; its post lands on seen.
        server.Resume();
        bool replied = false;   // the macro evaluates its condition more than once
        QTRY_VERIFY_WITH_TIMEOUT(replied || (replied = ::sem_trywait(seen) == 0), 10000);
        QCOMPARE(handled, 1);
        const int fd = ::shm_open(mapName.constData(), O_RDWR, 0);
        QVERIFY(fd >= 0);
        QCOMPARE(::ftruncate(fd, cutTo), 0);
        ::close(fd);
        // After the cut, posting the client's own semaphore lets the client read the short
        // section.
        QCOMPARE(::sem_post(clientReply), 0);

        QVERIFY(client.process().waitForFinished(10000));
        QCOMPARE(client.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.waitLine({QStringLiteral("warning")}),
                 QStringLiteral("warning IPC section of \"%1\" was cut short; the reply is refused").arg(name));
        QCOMPARE(client.waitLine({QStringLiteral("status")}), QStringLiteral("status fail"));
        // The client's record keeps the firm name it sent rather than the server's answer.
        QCOMPARE(client.waitLine({QStringLiteral("firm")}), QStringLiteral("firm Фирма"));   // its own, as sent

        // The next request finds the channel whole again.
        Peer again({QStringLiteral("client"), name, QStringLiteral("0"), QStringLiteral("go-doc"), QStringLiteral("Фирма"),
                    QStringLiteral("10000")});
        // A new client works against the restored channel and gets the handler's reply.
        QTRY_VERIFY_WITH_TIMEOUT(again.process().state() == QProcess::NotRunning, 15000);
        QCOMPARE(again.waitLine({QStringLiteral("status")}), QStringLiteral("status unassigned"));
        QCOMPARE(again.waitLine({QStringLiteral("firm")}), QStringLiteral("firm ответ"));
        // Both requests reached the handler; the reply to the first was the one refused.
        QCOMPARE(handled, 2);
    }

    void objectOfAnotherUserIsNamedAndNothingIsLeft() {
        // Root is needed to start the helper under another account.
        if (::geteuid() != 0) QSKIP("needs root to run the server under another account");
        // The server runs as nobody; root made an object of nobody's channel name first.
        const QString name = UniqueName();
        const uid_t nobody = 65534;
        // Builds the name that account would use: this user's "/vr-" and uid prefix is swapped for
        // the other uid.
        auto objectName = [&](const char *kind) {
            return QByteArray("/vr-") + QByteArray::number(nobody) +
                   QFile::encodeName(IpcObjectName(name, 0, QString::fromLatin1(kind))).mid(QByteArray("/vr-").size() + QByteArray::number(::getuid()).size());
        };
        const QByteArray event = objectName("event"), mapping = objectName("mapping");
        // Root creates the semaphore first with mode 0666, so it exists under the other account's
        // name but is owned by root.
        sem_t *squat = ::sem_open(event.constData(), O_CREAT | O_EXCL, 0666, 0);
        QVERIFY(squat != SEM_FAILED);
        ::sem_close(squat);
        const auto drop = qScopeGuard([&] { ::sem_unlink(event.constData()); });
        Peer peer({QStringLiteral("server"), name, QStringLiteral("1"), QStringLiteral("as-nobody")});
        // The helper server must refuse with an error naming that object and leave no mapping
        // behind.
        QCOMPARE(peer.waitLine({QStringLiteral("ready"), QStringLiteral("error")}),
                 QStringLiteral("error The channel object \"%1\" belongs to another user").arg(QString::fromLocal8Bit(event)));
        QVERIFY(!QFileInfo::exists(QStringLiteral("/dev/shm") + QString::fromLocal8Bit(mapping)));
    }

    void requestIsAnsweredByThePeerServer() {
        const QString name = UniqueName();
        auto peer = StartServer(name, 1);
        TqdIpcRecord r;
        r.SetCommand(QStringLiteral("attach-doc"));
        r.SetFirmName(QStringLiteral("ООО «Ромашка»"));
        // The helper answers by upper-casing the firm name, doubling the amount (10.25 to 20.5)
        // and writing its own executable path, and it prints the request it received.
        r.SetAmount(10.25);
        IpcSendRequest(name, 0, r, 10000);
        QCOMPARE(r.Status(), QStringLiteral("unassigned"));
        QCOMPARE(r.FirmName(), QStringLiteral("ООО «РОМАШКА»"));
        QCOMPARE(r.Amount(), 20.5);
        QCOMPARE(r.ExePath(), PeerPath());
        QCOMPARE(peer->waitLine({QStringLiteral("request")}),
                 QStringLiteral("request 0 attach-doc unassigned ООО «Ромашка»"));

        // The answering program may write its own status.
        r.SetCommand(QStringLiteral("status"));
        r.SetDocTitle(QStringLiteral("готово"));
        IpcSendRequest(name, 0, r, 10000);
        QCOMPARE(r.Status(), QStringLiteral("готово"));
    }

    void serverHandsRequestsToTheMainThread() {
        const QString name = UniqueName();
        TqdIpcServer server(name);
        QList<TqdIpcRecord> seen;
        QThread *handlerThread = nullptr;
        // The handler records its thread and a copy of each record, then writes a reply firm name.
        server.OnRequest = [&](TqdIpcServer &s, TqdIpcRecord &r) {
            QCOMPARE(&s, &server);
            handlerThread = QThread::currentThread();
            seen.append(r);
            r.SetFirmName(QStringLiteral("ответ"));
        };
        server.Resume();
        // A second Resume has no further effect: each of the two requests below is handled once.
        server.Resume();   // again: nothing
        for (int i = 0; i < 2; ++i) {
            Peer client({QStringLiteral("client"), name, QStringLiteral("0"), QStringLiteral("go-doc"),
                         QStringLiteral("Фирма"), QStringLiteral("10000")});
            QTRY_VERIFY_WITH_TIMEOUT(client.process().state() == QProcess::NotRunning, 15000);
            QCOMPARE(client.waitLine({QStringLiteral("status")}), QStringLiteral("status unassigned"));
            QCOMPARE(client.waitLine({QStringLiteral("firm")}), QStringLiteral("firm ответ"));
        }
        QCOMPARE(seen.size(), 2);
        // The handler ran on the test's main thread.
        QCOMPARE(handlerThread, QThread::currentThread());
        QCOMPARE(seen[0].Command(), QStringLiteral("go-doc"));
        QCOMPARE(seen[0].FirmName(), QStringLiteral("Фирма"));
        // The helper client sends this document title of its own.
        QCOMPARE(seen[0].DocTitle(), QStringLiteral("Счёт №1"));
        QCOMPARE(seen[0].Status(), QStringLiteral("unassigned"));
    }

    void sendingToAnEmptySlotFailsBeforeWriting() {
        const QString name = UniqueName();
        // The slots tried have no server, lie one past the ten allowed, or are negative. Each must
        // throw EOSError and leave the record bytes unchanged.
        auto peer = StartServer(name, 1);   // holds slot 0 only
        TqdIpcRecord r;
        r.SetCommand(QStringLiteral("show-doc"));
        const TqdIpcRecord before = r;
        for (int slot : {3, 10, -1}) {
            QVERIFY_THROWS_EXCEPTION(EOSError, IpcSendRequest(name, slot, r, 1000));
            QCOMPARE(std::memcmp(r.Bytes, before.Bytes, TqdIpcRecord::Size), 0);
        }
        QVERIFY(!QFileInfo::exists(QStringLiteral("/dev/shm") + IpcObjectName(name, 3, QStringLiteral("mapping"))));
        // A 300 ms wait with no "request" line shows that slot 0's server got nothing.
        QVERIFY(peer->waitLine({QStringLiteral("request")}, 300).isEmpty());
    }

    void unansweredRequestGivesFail() {
        const QString name = UniqueName();
        // With "noresume" the helper server never listens, so the request is never taken.
        auto peer = StartServer(name, 1, {QStringLiteral("noresume")});
        TqdIpcRecord r;
        r.SetCommand(QStringLiteral("show-doc"));
        r.SetDocId(QStringLiteral("ABCDEFGHIJKL"));
        TqdIpcRecord expected = r;
        expected.SetStatus(QStringLiteral("fail"));
        QElapsedTimer t;
        t.start();
        // IpcSendRequest waits out its whole 400 ms, less 10 ms of timer slack. The record then
        // equals the one sent, with only the status set to fail.
        IpcSendRequest(name, 0, r, 400);
        QVERIFY(t.elapsed() >= 390);
        QCOMPARE(r.Status(), QStringLiteral("fail"));
        QCOMPARE(std::memcmp(r.Bytes, expected.Bytes, TqdIpcRecord::Size), 0);
    }

    void killedServerFreesItsSlot() {
        const QString name = UniqueName();
        // The helper server holds slot 0 without listening and, with these arguments, is expected
        // to end after 500 ms.
        auto peer = StartServer(name, 1, {QStringLiteral("noresume"), QStringLiteral("die"), QStringLiteral("500")});
        QCOMPARE(IpcListInstances(name), QList<int>{0});
        // A client waiting on a server that dies gives up long before its time-out.
        TqdIpcRecord r;
        QElapsedTimer t;
        t.start();
        // The time-out is 60 seconds, but the client must notice the dead server and return fail
        // within 10.
        IpcSendRequest(name, 0, r, 60000);
        QCOMPARE(r.Status(), QStringLiteral("fail"));
        QVERIFY(t.elapsed() < 10000);
        QVERIFY(peer->process().waitForFinished(5000));

        // Once the process has ended its slot is free, and sending to it throws as for an empty
        // slot.
        QCOMPARE(IpcListInstances(name), QList<int>{});
        QVERIFY_THROWS_EXCEPTION(EOSError, IpcSendRequest(name, 0, r, 1000));

        // The dead server's objects are replaced by the next one on the slot.
        TqdIpcServer server(name);
        QCOMPARE(server.Slot(), 0);
        int requests = 0;
        server.OnRequest = [&](TqdIpcServer &, TqdIpcRecord &) { ++requests; };
        server.Resume();
        Peer client({QStringLiteral("client"), name, QStringLiteral("0"), QStringLiteral("go-doc"),
                     QStringLiteral("x"), QStringLiteral("10000")});
        QTRY_VERIFY_WITH_TIMEOUT(client.process().state() == QProcess::NotRunning, 15000);
        QCOMPARE(client.waitLine({QStringLiteral("status")}), QStringLiteral("status unassigned"));
        QCOMPARE(requests, 1);
    }

    void serverDestroyedWhileItsListenerWaitsEndsCleanly() {
        const QString name = UniqueName();
        {
            // Destroying a server whose listener is already waiting, and one that was never
            // resumed, must both free slot 0 and remove its mapping. qWait gives the listener time
            // to start waiting.
            TqdIpcServer waiting(name);
            waiting.Resume();
            QTest::qWait(50);
        }
        { TqdIpcServer neverResumed(name); }
        QCOMPARE(IpcListInstances(name), QList<int>{});
        QVERIFY(!QFileInfo::exists(QStringLiteral("/dev/shm") + IpcObjectName(name, 0, QStringLiteral("mapping"))));
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication, as no widgets are made.
QTEST_GUILESS_MAIN(TestIpc)
#include "tst_ipc.moc"
