/*
 * Tests the mail sender end to end against a local SMTP sink. Each test writes a queue file into
 * its own folder, builds a main window whose confirmation and error hooks are replaced, and points
 * the server settings at the sink's port. It then starts a run with a button click or SendRun.
 * Afterwards it checks what the sink received, the error texts gathered in m_errors, and the sent
 * marks in memory and on disk. Some tests also check the message as a Python checker script reads
 * it. With --child-run, main instead acts as the child process that the crash test kills.
 */
#include "MailTestUtil.h"
#include "ProtectedText.h"
#include "SmtpClient.h"
#include "SmtpSink.h"
#include "UfrmMain.h"
#include "UfrmTest.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>
#include <iostream>

using namespace mailer;

using namespace mailtest;

namespace {

// Writes the server subtree of a settings tree. ForceChild creates missing nodes, so a second call
// overwrites the first one's values, which the tests use to change the password between runs. The
// host is always the loopback literal. The password is stored exactly as passed, so callers hand
// in ProtectText output. The interval is the pause before each message, in seconds, as the pause
// tests show.
void setServer(TqdNode *settings, int port, const QString &user = {}, const QString &pwd = {}, int interval = 0) {
    TqdNode *s = settings->ForceChild(QStringLiteral("server"));
    s->ForceChild(QStringLiteral("server"))->Content().SetString(QStringLiteral("127.0.0.1"));
    s->ForceChild(QStringLiteral("port"))->Content().SetInteger(port);
    s->ForceChild(QStringLiteral("sender"))->Content().SetString(QStringLiteral("Фирма <office@firm.ru>"));
    s->ForceChild(QStringLiteral("user"))->Content().SetString(user);
    s->ForceChild(QStringLiteral("pwd"))->Content().SetString(pwd);
    s->ForceChild(QStringLiteral("interval"))->Content().SetInteger(interval);
}

// Builds n queue address lines with local parts r0, r1 and so on, each carrying its own greeting
// text. The leading mark is '1' (already sent) for the first sentFirst lines and '0' for the rest.
// For example, recipients(3, 1) gives lines marked 1, 0, 0 for r0, r1, r2.
QString recipients(int n, int sentFirst = 0) {
    QString lines;
    for (int i = 0; i < n; ++i)
        lines += QStringLiteral("%1r%2@mail.ru Здравствуйте, получатель %2\r\n").arg(QChar(i < sentFirst ? u'1' : u'0')).arg(i);
    return lines;
}

// An IPv4 address of this machine other than loopback, or empty.
QString outsideAddress() {
    ifaddrs *list = nullptr;
    // getifaddrs allocates the list; it is freed below on every path that gets this far.
    if (getifaddrs(&list) != 0) return {};
    QString found;
    // The loop stops at the first usable address, so on a machine with several interfaces the
    // result is whichever comes first in the list.
    for (ifaddrs *i = list; i && found.isEmpty(); i = i->ifa_next) {
        // Skips entries with no address, non-IPv4 families, the loopback interface and interfaces
        // that are down.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_LOOPBACK) || !(i->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr, text, sizeof text);
        found = QString::fromLatin1(text);
    }
    freeifaddrs(list);
    return found;
}

// The child of the crash test: a run that the test kills halfway.
int childRun(const QString &settings, const QString &folder) {
    // Confirm answers yes so no dialog can block the child. Errors go to stderr because there is
    // no test object to collect them. SendRun works until the queue is done or the parent kills
    // the process.
    TfrmMain frm(settings, folder);
    frm.Confirm = [](const QString &) { return true; };
    frm.ShowError = [](const QString &t) { std::cerr << t.toStdString() << std::endl; };
    frm.SendRun();
    return 0;
}

} // namespace

// Each test builds its own window and sink; the members below only carry the current test's paths
// and collected errors.
class TestSending : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    // Set by init for every test. m_queues ends with a slash so queueFile can simply append a file
    // name.
    QString m_queues, m_settings;
    // Filled by the ShowError hook of every window made by window(). It is cleared in init, and
    // inside a test before a second run, so counts refer to one run.
    QStringList m_errors;

    // Makes a fresh main window over the current test's settings file and queue folder. Confirm
    // always answers yes, and ShowError appends to m_errors instead of showing anything. The
    // lambda captures this, so the window must not outlive the test object.
    std::unique_ptr<TfrmMain> window() {
        auto frm = std::make_unique<TfrmMain>(m_settings, m_queues);
        frm->Confirm = [](const QString &) { return true; };
        frm->ShowError = [this](const QString &t) { m_errors << t; };
        return frm;
    }
    QString queueFile(const QString &name) const { return m_queues + name; }

private slots:
    void initTestCase() {
        // One key file in the temporary folder for the whole run, so texts made by ProtectText
        // here can be read back by the window. The password test swaps it briefly to make a
        // foreign text.
        qputenv("VR_KEY_FILE", QFile::encodeName(m_dir.filePath(QStringLiteral("key"))));
    }
    void init() {
        // The folder is named after the test function, so the rows of a data-driven test share it,
        // and each row writes its queue file again at the same path.
        const QString base = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
        QDir().mkpath(base + QStringLiteral("/queue"));
        m_queues = base + QStringLiteral("/queue/");
        m_settings = base + QStringLiteral("/settings-inform.xml");
        m_errors.clear();
    }

    // The queue holds a subject, a common body and four addresses: one unsent with its own text,
    // one already marked sent, one unsent with no text, and one invalid. Only the two valid unsent
    // addresses should get mail, and the invalid one should give exactly one error.
    void runDeliversOnePerUnsentAddressInKoi8() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        writeQueue(queueFile(QStringLiteral("2024-05-01-10-00-00-000.que")),
                   QStringLiteral("Новости фирмы\r\nОбщий текст#0D#0A.#0D#0AПока\r\n"
                                  "0ivan@mail.ru Иван, добрый день!#0D#0AЖдём вас#3B #22Фирма#22\r\n"
                                  "1petr@mail.ru Уже отправлено\r\n"
                                  "0anna@mail.ru\r\n"
                                  "0not-an-address Текст\r\n"));
        auto frm = window();
        setServer(frm->Settings(), sink.Port, QStringLiteral("someone"));   // user without password: no AUTH
        frm->btnSend->click();
        // The error for the invalid address is reported during the click, so it can be checked
        // before waiting on the sink. Exactly one error also shows the invalid line does not stop
        // the run.
        QVERIFY2(m_errors.size() == 1 && m_errors[0].contains(QStringLiteral("not-an-address")), qPrintable(m_errors.join(u'|')));
        QVERIFY(sink.WaitFor(2));
        QCOMPARE(sink.Messages.size(), 2);

        // Messages arrive in queue order, so index 0 is the first unsent valid address.
        const SinkMessage &ivan = sink.Messages[0];
        QCOMPARE(ivan.To, QStringList{QStringLiteral("ivan@mail.ru")});
        // The envelope sender is the bare address taken from the display form set in setServer,
        // while the From and Reply-To headers keep the display name.
        QCOMPARE(ivan.From, QStringLiteral("office@firm.ru"));
        QVERIFY(ivan.Auth.isEmpty());
        const ParsedMail m = parseMail(ivan.Data);
        QCOMPARE(m.Decoded("Subject"), QStringLiteral("Новости фирмы"));
        QCOMPARE(m.Decoded("From"), QStringLiteral("Фирма <office@firm.ru>"));
        QCOMPARE(m.Decoded("Reply-To"), QStringLiteral("Фирма <office@firm.ru>"));
        QCOMPARE(m.Header("To"), QByteArray("ivan@mail.ru"));
        QCOMPARE(m.Header("Content-Type"), QByteArray("text/plain; charset=\"KOI8-R\""));
        QCOMPARE(m.Header("Content-Transfer-Encoding"), QByteArray("8bit"));
        QCOMPARE(m.Header("MIME-Version"), QByteArray("1.0"));
        QVERIFY(!m.Header("Date").isEmpty());
        // An address's own text replaces the common body. The hash escapes in the queue come out
        // as CR LF, a semicolon and double quotes, as the expected text shows.
        QCOMPARE(m.Body, koi8(QStringLiteral("Иван, добрый день!\r\nЖдём вас; \"Фирма\"\r\n")));

        // This address had no text of its own, so it gets the common body.
        const ParsedMail anna = parseMail(sink.Messages[1].Data);
        QCOMPARE(sink.Messages[1].To, QStringList{QStringLiteral("anna@mail.ru")});
        QCOMPARE(anna.Body, koi8(QStringLiteral("Общий текст\r\n.\r\nПока\r\n")));   // a lone dot survives

        TmailQueue *q = frm->Task().Queue(0);
        // 3 is the mark that was already in the file plus the two sent in this run. The invalid
        // fourth address stays unsent.
        QCOMPARE(q->SentCount, 3);
        QVERIFY(q->Address(0)->Sent && q->Address(2)->Sent && !q->Address(3)->Sent);
        // The marks are on disk already, before the exit.
        TmailTask onDisk;
        // A separate task loading the folder proves the marks were written while the window is
        // still open.
        onDisk.LoadQueues(m_queues);
        QCOMPARE(onDisk.Queue(0)->SentCount, 3);

        m_errors.clear();
        frm->btnSend->click();
        // The wait and Poll give any late message time to arrive before the count is checked.
        QTest::qWait(200);
        sink.Poll();
        QCOMPARE(sink.Messages.size(), 2);   // the second run sends nothing new
    }

    // KOI8-R has no guillemets, dashes or the like: a mail reader gets their
    // plain forms, never the box-drawing characters of the same bytes.
    void charactersKoi8LacksArriveInTheirPlainForm() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        writeQueue(queueFile(QStringLiteral("2024-05-01-10-00-00-000.que")),
                   QString::fromUtf8("Акция «Весна» — скидки…\r\n"
                                     "Цены «как есть» – до 31.05, №\u00A05; 25°C; © „Фирма“ ‘Ёлка’ • Ґ\r\n"
                                     "0ivan@mail.ru\r\n"));
        auto frm = window();
        setServer(frm->Settings(), sink.Port);
        frm->btnSend->click();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'|')));
        QVERIFY(sink.WaitFor(1));
        const QByteArray data = sink.Messages[0].Data;
        const ParsedMail m = parseMail(data);
        // The raw body bytes are scanned, not decoded text. A character that was only re-encoded
        // instead of replaced would show up here as a byte in that range, printed in hex.
        for (char ch : m.Body) {
            const auto b = static_cast<unsigned char>(ch);
            // KOI8-R's box drawing and blocks lie in 80..BF, beside ё, Ё, the
            // no-break space, °, · and ©.
            if (b >= 0x80 && b < 0xC0)
                QVERIFY2(QByteArray("\x9A\x9C\x9E\xA3\xB3\xBF").contains(ch), qPrintable(QString::number(b, 16)));
        }

        // The checker reads the raw message on stdin and prints JSON with its headers and decoded
        // body. It gets up to a minute, and a failing exit shows its stderr.
        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"), {SmtpSink::ScriptFolder() + QStringLiteral("/mail_check.py")});
        QVERIFY(py.waitForStarted());
        py.write(data);
        py.closeWriteChannel();
        QVERIFY(py.waitForFinished(60000));
        QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
        const QJsonObject o = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
        // Guillemets become straight quotes, the dash becomes a hyphen and the ellipsis becomes
        // three dots.
        QCOMPARE(o.value(QStringLiteral("headers")).toObject().value(QStringLiteral("Subject")).toString(),
                 QStringLiteral("Акция \"Весна\" - скидки..."));
        QCOMPARE(o.value(QStringLiteral("body")).toString(),
                 QString::fromUtf8("Цены \"как есть\" - до 31.05, N\u00A05; 25°C; © \"Фирма\" 'Ёлка' * Г\r\n"));
    }

    void authLoginWithPasswordAndWrongPasswordReported() {
        SmtpSink sink;
        // The sink accepts only this user and password pair.
        QVERIFY(sink.Start(QStringLiteral("mailer:s3cret")));
        writeQueue(queueFile(QStringLiteral("a.que")), QStringLiteral("Тема\r\nТекст\r\n0one@mail.ru\r\n0two@mail.ru\r\n"));
        auto frm = window();
        setServer(frm->Settings(), sink.Port, QStringLiteral("mailer"), ProtectText(QStringLiteral("wrong")));
        // SendRun returns only when the run has ended, so the checks below see its final state.
        frm->SendRun();
        // A denied login ends the run with a single error instead of one per address.
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors[0].contains(QStringLiteral("Login denied"), Qt::CaseInsensitive), qPrintable(m_errors[0]));
        TmailQueue *q = frm->Task().Queue(0);
        QCOMPARE(q->SentCount, 0);   // the failing address stays unsent, the next is not tried

        m_errors.clear();
        // The same window and queue object are reused. Only the stored password changes, so
        // success here shows that nothing from the failed run blocks a retry.
        setServer(frm->Settings(), sink.Port, QStringLiteral("mailer"), ProtectText(QStringLiteral("s3cret")));
        frm->SendRun();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'|')));
        QVERIFY(sink.WaitFor(2));
        // The sink records which AUTH mechanism the client chose and the login it sent.
        QCOMPARE(sink.Messages[0].Auth, QStringLiteral("LOGIN"));
        QCOMPARE(sink.Messages[0].Login, QStringLiteral("mailer"));
        QCOMPARE(q->SentCount, 2);
    }

    void stoppedRunResumesWhereItStopped() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        writeQueue(queueFile(QStringLiteral("a.que")), QStringLiteral("Тема\r\nТекст\r\n") + recipients(12));
        auto frm = window();
        setServer(frm->Settings(), sink.Port);
        TfrmMain *w = frm.get();
        // Called for each message the sink receives. After the third it asks the window to stop.
        // Messages already under way may still arrive, so the count is checked as a range from 3
        // up to 11, not as exactly 3.
        sink.OnMessage = [w, &sink](const SinkMessage &) {
            if (sink.Messages.size() == 3) w->Stop();
        };
        frm->SendRun();
        // The result is ignored: this only gives late messages up to 300 ms to arrive before
        // counting.
        sink.WaitFor(12, 300);
        TmailQueue *q = frm->Task().Queue(0);
        QVERIFY(q->SentCount >= 3 && q->SentCount < 12);
        QCOMPARE(sink.Messages.size(), q->SentCount);
        // Each address is marked sent exactly when the sink got one message for it, so no mark
        // exists without delivery and no delivery lacks its mark.
        for (int i = 0; i < q->Count(); ++i)
            QCOMPARE(q->Address(i)->Sent, sink.CountTo(q->Address(i)->Address) == 1);

        // Cleared so the second run is not stopped again once the sink holds three or more
        // messages.
        sink.OnMessage = nullptr;
        frm->SendRun();
        QVERIFY(sink.WaitFor(12));
        // Every address gets exactly one message across both runs, so the resumed run sent none
        // twice.
        for (int i = 0; i < q->Count(); ++i) QCOMPARE(sink.CountTo(q->Address(i)->Address), 1);
        QCOMPARE(q->SentCount, 12);
    }

    void stopDuringPauseEndsAtOnceAndLeavesAddressUnsent() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        writeQueue(queueFile(QStringLiteral("a.que")), QStringLiteral("Тема\r\nТекст\r\n0one@mail.ru\r\n"));
        auto frm = window();
        // A five-second pause before the only message leaves a wide window in which to press Stop.
        setServer(frm->Settings(), sink.Port, {}, {}, 5);
        // The timer fires while SendRun is still running, which works only because the run
        // processes events during its pause.
        QTimer::singleShot(300, frm.get(), [&] { frm->btnStop->click(); });
        QElapsedTimer t;
        t.start();
        frm->SendRun();
        // Far less than the five-second pause, so Stop cut the pause short instead of waiting it
        // out.
        QVERIFY(t.elapsed() < 4000);
        QVERIFY(!frm->Task().Queue(0)->Address(0)->Sent);
        QVERIFY(!sink.WaitFor(1, 300));
        QVERIFY(frm->btnSend->isEnabled());   // controls back after the run
    }

    void pauseComesBeforeTheFirstMessage() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        writeQueue(queueFile(QStringLiteral("a.que")), QStringLiteral("Тема\r\nТекст\r\n0one@mail.ru\r\n"));
        auto frm = window();
        // A one-second pause and one address: if the pause came only between messages, the run
        // would finish under 1000 ms.
        setServer(frm->Settings(), sink.Port, {}, {}, 1);
        QElapsedTimer t;
        t.start();
        frm->SendRun();
        QVERIFY(t.elapsed() >= 1000);
        QVERIFY(sink.WaitFor(1));
    }

    // What a server did, said in Russian with the recipient and the server's
    // own answer, the library's words on a line of their own; the address
    // stays unsent and is marked so, the ones before it keep their marks on
    // disk, the ones after it are not tried.
    void serverBehaviourIsSaidInRussian_data() {
        // The recipient is placed between a first and a last address in the queue. The row names
        // and expected texts tie each recipient to the server behaviour being tested.
        QTest::addColumn<QString>("recipient");
        QTest::addColumn<QStringList>("sinkSwitches");
        QTest::addColumn<bool>("unreadablePassword");
        // The Russian sentence expected on the error's first line.
        QTest::addColumn<QString>("said");      // %1: the sink's port
        QTest::addColumn<QString>("library");   // a pattern: the wording differs by the library's phase
        // Three sent marks for the first address, the row's recipient and the last address, as the
        // queue file should hold them after the run.
        QTest::addColumn<QString>("marks");     // first, the one, last
        QTest::newRow("refused recipient")
            << "refuse@mail.ru" << QStringList() << false
            << "Сервер отказал адресату «refuse@mail.ru»: 550 5.1.1 <refuse@mail.ru>: Recipient address rejected: User unknown"
            << "RCPT failed: 550" << "100";
        QTest::newRow("message refused once sent")
            << "reject@mail.ru" << QStringList() << false
            << "Сервер не принял письмо адресату «reject@mail.ru»: 554 5.7.1 Message rejected as spam"
            << "" << "100";
        QTest::newRow("dropped connection")
            << "drop@mail.ru" << QStringList() << false
            << "Сервер 127.0.0.1:%1 разорвал соединение, письмо адресату «drop@mail.ru» не отправлено"
            << "response reading failed" << "100";
        QTest::newRow("stalled at the recipient")
            << "stall@mail.ru" << QStringList() << false
            << "Сервер 127.0.0.1:%1 не ответил вовремя, письмо адресату «stall@mail.ru» не отправлено"
            << "timeout|timed out" << "100";
        // The sink does not greet, so the run fails at the first address. That is why the expected
        // text names the first address, not the row's recipient, and why no mark is set.
        QTest::newRow("silent server")
            << "one@mail.ru" << QStringList{QStringLiteral("--stall-greeting")} << false
            << "Сервер 127.0.0.1:%1 не ответил вовремя, письмо адресату «first@mail.ru» не отправлено"
            << "timeout|timed out" << "000";
        // The password cannot be read, so the run fails before any address is tried and all three
        // stay unsent.
        QTest::newRow("password of another account")
            << "one@mail.ru" << QStringList() << true
            << "Сохранённый пароль почтового сервера не читается под этой учётной записью: введите пароль заново в окне «Настройка»"
            << "The stored password cannot be read" << "000";
    }
    void serverBehaviourIsSaidInRussian() {
        QFETCH(QString, recipient);
        QFETCH(QStringList, sinkSwitches);
        QFETCH(bool, unreadablePassword);
        QFETCH(QString, said);
        QFETCH(QString, library);
        QFETCH(QString, marks);
        SmtpSink sink;
        // The fourth argument passes the row's switches to the sink; the other arguments keep
        // their defaults.
        QVERIFY(sink.Start({}, 0, {}, sinkSwitches));
        const QString path = queueFile(QStringLiteral("a.que"));
        writeQueue(path, QStringLiteral("Тема\r\nТекст\r\n0first@mail.ru\r\n0%1\r\n0last@mail.ru\r\n").arg(recipient));
        auto frm = window();
        // Shortened time-outs make the stalling rows fail within seconds rather than at the usual
        // limits.
        frm->ConnectTimeout = 2;
        frm->ResponseTimeout = 2;
        setServer(frm->Settings(), sink.Port);
        if (unreadablePassword) {
            // Protected under a key file this account does not have.
            const QByteArray key = qgetenv("VR_KEY_FILE");
            qputenv("VR_KEY_FILE", QFile::encodeName(m_dir.filePath(QStringLiteral("other-key"))));
            const QString foreign = ProtectText(QStringLiteral("s3cret"));
            qputenv("VR_KEY_FILE", key);
            setServer(frm->Settings(), sink.Port, QStringLiteral("mailer"), foreign);
        }
        frm->btnSend->click();
        QCOMPARE(m_errors.size(), 1);
        // The error has the Russian sentence on its first line and the library's wording on the
        // following lines.
        const QString first = m_errors[0].section(u'\n', 0, 0);
        const QString rest = m_errors[0].section(u'\n', 1);
        // Rows whose text names the server address carry %1, filled with this run's port.
        QCOMPARE(first, said.contains(QStringLiteral("%1")) ? said.arg(sink.Port) : said);
        // The library column is a case-insensitive regular expression, so alternatives such as
        // "timeout|timed out" cover differing wordings.
        QVERIFY2(rest.contains(QRegularExpression(library, QRegularExpression::CaseInsensitiveOption)), qPrintable(rest));
        QVERIFY(frm->btnSend->isEnabled());
        // The failing address says so in its row.
        const int failing = marks == u"000" ? 0 : 1;
        QTreeWidgetItem *row = frm->edtAddress->topLevelItem(failing);
        QCOMPARE(row->text(1), QStringLiteral("не отправлено: ") + first);
        QCOMPARE(row->data(0, Qt::UserRole + 1).toInt(), 3);
        // A screenshot is saved for one row only.
        if (QByteArray(QTest::currentDataTag()) == "refused recipient") SaveWidgetShot(frm.get(), QStringLiteral("mailer-window-refused"));
        sink.Drain();
        // The first address is delivered only in rows where it was sent before the failure; the
        // last address is never tried in any row.
        QCOMPARE(sink.CountTo(QStringLiteral("first@mail.ru")), marks == u"100" ? 1 : 0);
        QCOMPARE(sink.CountTo(QStringLiteral("last@mail.ru")), 0);
        // Closing must succeed; Confirm answers yes, so the window does not refuse.
        QVERIFY(frm->close());
        // The file is compared byte for byte in CP1251: only the marks change and every other text
        // stays as written.
        QCOMPARE(readFile(path), Cp1251::encode(QStringLiteral("Тема\r\nТекст\r\n%1first@mail.ru\r\n%2%3\r\n%4last@mail.ru\r\n")
                                                    .arg(marks[0]).arg(marks[1]).arg(recipient).arg(marks[2])));
    }

    // "Остановить" against a server that does not answer ends the run at
    // once, not when the connection times out, says nothing and keeps the
    // marks on disk.
    void stopAgainstAStallingServerEndsAtOnce_data() {
        QTest::addColumn<QStringList>("sinkSwitches");
        QTest::addColumn<QString>("marks");
        QTest::newRow("stalled at the recipient") << QStringList() << "100";
        QTest::newRow("silent server") << QStringList{QStringLiteral("--stall-greeting")} << "000";
    }
    void stopAgainstAStallingServerEndsAtOnce() {
        QFETCH(QStringList, sinkSwitches);
        QFETCH(QString, marks);
        SmtpSink sink;
        // The sink is started with each row's switch, so one row stalls at the recipient and the
        // other stalls before greeting.
        QVERIFY(sink.Start({}, 0, {}, sinkSwitches));
        const QString path = queueFile(QStringLiteral("a.que"));
        writeQueue(path, QStringLiteral("Тема\r\nТекст\r\n0first@mail.ru\r\n0stall@mail.ru\r\n0after@mail.ru\r\n"));
        auto frm = window();
        setServer(frm->Settings(), sink.Port);   // the usual time-outs: 30 and 120 seconds
        // Shown and exposed so the mouse click below goes to a real on-screen button.
        frm->show();
        QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
        QElapsedTimer sincePress;
        // Pressed a second after the run begins: the server is then stalling.
        QTimer::singleShot(1000, frm.get(), [&] {
            QVERIFY(frm->btnStop->isEnabled());
            QVERIFY(!frm->btnSend->isEnabled());
            sincePress.start();
            QTest::mouseClick(frm->btnStop, Qt::LeftButton);
            SaveWidgetShot(frm.get(), QStringLiteral("mailer-window-stopping"));
        });
        frm->btnSend->click();
        // Valid only if the timer fired, which shows the press really happened during the run.
        QVERIFY(sincePress.isValid());
        const qint64 took = sincePress.elapsed();
        qInfo("from the press of \"Остановить\" to the end of the run: %lld ms", took);
        // Five seconds is far below the usual connection and response time-outs, so the run cannot
        // have ended by timing out.
        QVERIFY2(took < 5000, qPrintable(QStringLiteral("%1 ms").arg(took)));
        // A stop is not reported as an error, even though the stalled address was not sent.
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'|')));
        QVERIFY(frm->btnSend->isEnabled());
        // On disk already, before the exit.
        QCOMPARE(readFile(path), Cp1251::encode(QStringLiteral("Тема\r\nТекст\r\n%1first@mail.ru\r\n%2stall@mail.ru\r\n%3after@mail.ru\r\n")
                                                    .arg(marks[0]).arg(marks[1]).arg(marks[2])));
    }

    void lockedAndFullySentQueuesAreSkipped() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        // Written with writeFile so the exact bytes can be compared later. The subject starting
        // with a tab is what marks this queue as locked in this test.
        const QByteArray locked = Cp1251::encode(QStringLiteral("\tЗакрыта\r\nТекст\r\n0locked@mail.ru\r\n"));
        const QByteArray done = Cp1251::encode(QStringLiteral("Готово\r\nТекст\r\n1done@mail.ru\r\n"));
        writeFile(queueFile(QStringLiteral("1.que")), locked);
        writeFile(queueFile(QStringLiteral("2.que")), done);
        writeQueue(queueFile(QStringLiteral("3.que")), QStringLiteral("Открыта\r\nТекст\r\n0open@mail.ru\r\n"));
        auto frm = window();
        setServer(frm->Settings(), sink.Port);
        // Three queues are loaded, but only the one that is neither locked nor fully sent should
        // produce mail.
        frm->SendRun();
        QVERIFY(sink.WaitFor(1));
        QTest::qWait(100);
        sink.Poll();
        QCOMPARE(sink.Messages.size(), 1);
        QCOMPARE(sink.Messages[0].To, QStringList{QStringLiteral("open@mail.ru")});
        // Skipped queues are left byte for byte as they were, so skipping never rewrites them.
        QCOMPARE(readFile(queueFile(QStringLiteral("1.que"))), locked);
        QCOMPARE(readFile(queueFile(QStringLiteral("2.que"))), done);
    }

    void crashMidRunResendsAtMostTheUnpersisted() {
        SmtpSink sink;
        QVERIFY(sink.Start({}, 15));
        const int n = 150;
        writeQueue(queueFile(QStringLiteral("a.que")), QStringLiteral("Тема\r\nТекст\r\n") + recipients(n));
        {
            // The child reads its settings from the file, so they are saved to m_settings instead
            // of set on a window.
            auto settings = std::make_unique<TqdNode>(nullptr, QStringLiteral("params"));
            setServer(settings.get(), sink.Port);
            XmlSaveFile(settings.get(), m_settings);
        }
        QProcess child;
        // Starts this same test binary in child mode; main sends it to childRun with the settings
        // and queue paths.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child-run"), m_settings, m_queues});
        QVERIFY(child.waitForStarted());
        // Waits up to 20 seconds for 20 deliveries and then kills the child, so it gets no chance
        // to save anything more.
        QVERIFY(sink.WaitFor(20, 20000));
        child.kill();
        child.waitForFinished();
        QTest::qWait(100);
        sink.Poll();
        // Everything delivered before the kill.
        const int first = int(sink.Messages.size());
        // With 150 addresses the run should still be going; if it had finished, the crash case
        // would not be tested.
        QVERIFY2(first < n, "the run ended before it could be killed");

        auto frm = window();
        // A fresh window loads the queue from disk, so this count is only the marks the child
        // managed to persist.
        const int marked = frm->Task().Queue(0)->SentCount;
        // At most PersistEvery deliveries may lack a mark on disk. For instance, with 27 delivered
        // and 20 marked the gap is 7, which must not exceed PersistEvery.
        QVERIFY2(first - marked <= frm->PersistEvery, qPrintable(QStringLiteral("%1 sent, %2 marked").arg(first).arg(marked)));
        frm->SendRun();
        // The second run sends every unmarked address, so the sink total should be first plus n
        // minus marked. With 27 and 20 that is 27 + 150 - 20 = 157.
        QVERIFY(sink.WaitFor(n - marked + first, 20000));
        int twice = 0;
        // Every recipient must arrive at least once. Extra copies are summed, and only deliveries
        // the child left unmarked may repeat.
        for (int i = 0; i < n; ++i) {
            const int c = sink.CountTo(QStringLiteral("r%1@mail.ru").arg(i));
            QVERIFY2(c >= 1, qPrintable(QStringLiteral("r%1 not sent; first %2, marked %3, total %4").arg(i).arg(first).arg(marked).arg(sink.Messages.size())));
            twice += c - 1;
        }
        QVERIFY(twice <= frm->PersistEvery);
    }

    void testDialogSendsTheSelectedQueue() {
        SmtpSink sink;
        QVERIFY(sink.Start());
        writeQueue(queueFile(QStringLiteral("a.que")), QStringLiteral("Пробная тема\r\nПробный текст\r\n0one@mail.ru\r\n"));
        auto frm = window();
        setServer(frm->Settings(), sink.Port);
        int attempts = 0;
        // btnTest->click blocks while the dialog is modal, so this callback polls every 20 ms for
        // the dialog. It tries an invalid address first and a valid one second. It reschedules
        // itself while the dialog stays open, and ends when Send closes it.
        std::function<void()> drive = [&] {
            auto *dlg = qobject_cast<TfrmTest *>(QApplication::activeModalWidget());
            if (!dlg) {
                QTimer::singleShot(20, drive);
                return;
            }
            ++attempts;
            dlg->edtAddress->setText(attempts == 1 ? QStringLiteral("not valid") : QStringLiteral("tester@mail.ru"));
            dlg->Send();   // the first fails and keeps the dialog open
            if (dlg->isVisible()) QTimer::singleShot(20, drive);
        };
        QTimer::singleShot(0, drive);
        frm->btnTest->click();
        // Two attempts and one error show that the invalid address was refused without closing the
        // dialog.
        QCOMPARE(attempts, 2);
        QCOMPARE(m_errors.size(), 1);
        QVERIFY(sink.WaitFor(1));
        QCOMPARE(sink.Messages[0].To, QStringList{QStringLiteral("tester@mail.ru")});
        QCOMPARE(parseMail(sink.Messages[0].Data).Decoded("Subject"), QStringLiteral("Пробная тема"));
        QVERIFY(!frm->Task().Queue(0)->Address(0)->Sent);   // a test marks nothing
        // The valid test address is kept in the settings tree under test/address.
        QCOMPARE(frm->Settings()->ChildByName(QStringLiteral("test"))->ChildByName(QStringLiteral("address"))->Content().AsString(),
                 QStringLiteral("tester@mail.ru"));
        auto onDisk = XmlLoadFile(m_settings);   // written when the dialog closed, not only at exit
        QVERIFY(onDisk);
        QCOMPARE(onDisk->ChildByName(QStringLiteral("test"))->ChildByName(QStringLiteral("address"))->Content().AsString(),
                 QStringLiteral("tester@mail.ru"));
    }

    void passwordGoesInTheClearOnlyWhenAllowed() {
        const QString ip = outsideAddress();
        if (ip.isEmpty()) QSKIP("no network address but loopback");
        SmtpSink sink;
        QVERIFY(sink.Start(QStringLiteral("mailer:s3cret"), 0, ip));
        writeQueue(queueFile(QStringLiteral("a.que")), QStringLiteral("Тема\r\nТекст\r\n0one@mail.ru\r\n"));
        auto frm = window();
        setServer(frm->Settings(), sink.Port, QStringLiteral("mailer"), ProtectText(QStringLiteral("s3cret")));
        // Only the host is replaced after setServer, keeping the port, user and protected
        // password.
        frm->Settings()->ChildByName(QStringLiteral("server"))->ChildByName(QStringLiteral("server"))->Content().SetString(ip);
        frm->SendRun();
        QCOMPARE(m_errors.size(), 1);
        // Nothing was sent: the run refused to send the password in the clear and left the address
        // unsent.
        QVERIFY2(m_errors[0].contains(QStringLiteral("не поддерживает шифрование (STARTTLS), пароль не отправлен")), qPrintable(m_errors[0]));
        QTest::qWait(100);
        sink.Poll();
        QCOMPARE(sink.Messages.size(), 0);
        QVERIFY(!frm->Task().Queue(0)->Address(0)->Sent);

        // Allowed knowingly in the settings: sent with the password.
        m_errors.clear();
        // The same run succeeds once mail/allow_plain_auth is set to "1".
        frm->Settings()->ForceChild(QStringLiteral("mail"))->ForceChild(QStringLiteral("allow_plain_auth"))->Content().SetString(QStringLiteral("1"));
        frm->SendRun();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'|')));
        QVERIFY(sink.WaitFor(1));
        QCOMPARE(sink.Messages[0].Login, QStringLiteral("mailer"));
    }

    void loopbackHosts_data() {
        // Covers a name given in mixed case, any address in 127/8, and IPv6 loopback with and
        // without brackets. Names that only begin like a loopback host must not count as loopback.
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("loopback");
        QTest::newRow("localhost") << "LocalHost" << true;
        QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
        QTest::newRow("127.1.2.3") << "127.1.2.3" << true;
        QTest::newRow("::1") << "::1" << true;
        QTest::newRow("[::1]") << "[::1]" << true;
        QTest::newRow("outside") << "192.168.1.10" << false;
        QTest::newRow("name") << "smtp.firm.ru" << false;
        QTest::newRow("lookalike") << "127.0.0.1.evil.ru" << false;
        QTest::newRow("localhost lookalike") << "localhost.evil.ru" << false;
    }
    void loopbackHosts() {
        QFETCH(QString, host);
        QFETCH(bool, loopback);
        QCOMPARE(IsLoopbackHost(host), loopback);
    }

    void unreachableServerIsReported() {
        // A port nobody listens on: bound, then released.
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&addr), len) == 0);
        QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0);
        const int port = ntohs(addr.sin_port);
        ::close(fd);
        writeQueue(queueFile(QStringLiteral("a.que")), QStringLiteral("Тема\r\nТекст\r\n0one@mail.ru\r\n"));
        auto frm = window();
        setServer(frm->Settings(), port);
        frm->SendRun();
        QCOMPARE(m_errors.size(), 1);
        // The error names the port, so the user can see which server could not be reached.
        QVERIFY2(m_errors[0].contains(QString::number(port)), qPrintable(m_errors[0]));
        QVERIFY(!frm->Task().Queue(0)->Address(0)->Sent);
    }

    // What a mail reader makes of a message: Python's email package on the
    // bytes the server received, with the clock in three time zones.
    void messageParsesAsMail_data() {
        // POSIX TZ strings give hours west of UTC, so MSK-3 is three hours east (+180 minutes) and
        // NST3:30 is three and a half hours west (-210 minutes).
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<int>("offset");
        QTest::newRow("UTC") << QByteArray("UTC0") << 0;
        QTest::newRow("Moscow") << QByteArray("MSK-3") << 180;
        QTest::newRow("Newfoundland") << QByteArray("NST3:30") << -210;
    }
    void messageParsesAsMail() {
        QFETCH(QByteArray, zone);
        QFETCH(int, offset);
        const QByteArray oldZone = qgetenv("TZ");
        // Restores the caller's zone even when a failed check returns early, so later tests run
        // under the original clock.
        auto restore = qScopeGuard([&] {
            qputenv("TZ", oldZone);
            tzset();
        });
        qputenv("TZ", zone);
        tzset();
        // offsetFromUtc is in seconds, while the column is in minutes. This confirms the zone
        // change took effect before anything is sent.
        QCOMPARE(QDateTime::currentDateTime().offsetFromUtc(), offset * 60);

        SmtpSink sink;
        QVERIFY(sink.Start());
        // A long subject full of Ё forces encoded words and folding in the Subject header.
        const QString subject = QStringLiteral("Ёжик и Ёлка: ёлочные игрушки, ") + QStringLiteral("очень длинная тема письма ").repeated(4);
        const QString body = QStringLiteral("Ёжик и Ёлка\r\nещё ёлка\r\n");
        // Sends through the SMTP layer directly, without a window or queue, so only the composed
        // message is checked.
        SmtpServer server;
        server.Host = QStringLiteral("127.0.0.1");
        server.Port = sink.Port;
        SmtpSendMail(server, ComposeKoi8Mail(QStringLiteral("Фирма Ёлка <office@firm.ru>"), QStringLiteral("ivan@mail.ru"), subject, body));
        QVERIFY(sink.WaitFor(1));
        const QByteArray data = sink.Messages[0].Data;
        // The raw body carries the text as KOI8-R bytes, since the message declares 8bit transfer.
        QVERIFY(data.contains(koi8(QStringLiteral("Ёжик и Ёлка"))));

        QProcess py;
        py.start(QStringLiteral("/usr/bin/python3"), {SmtpSink::ScriptFolder() + QStringLiteral("/mail_check.py")});
        QVERIFY(py.waitForStarted());
        py.write(data);
        py.closeWriteChannel();
        QVERIFY(py.waitForFinished(60000));
        QVERIFY2(py.exitCode() == 0, py.readAllStandardError().constData());
        const QJsonObject o = QJsonDocument::fromJson(py.readAllStandardOutput()).object();
        const QJsonObject headers = o.value(QStringLiteral("headers")).toObject();
        QVERIFY2(o.value(QStringLiteral("defects")).toArray().isEmpty(), QJsonDocument(o.value(QStringLiteral("defects")).toArray()).toJson().constData());
        for (const char *name : {"Date", "From", "Reply-To", "To", "Subject", "Message-ID", "MIME-Version", "Content-Type", "Content-Transfer-Encoding"})
            QVERIFY2(headers.contains(QString::fromLatin1(name)), name);
        // The checker's offset comes from the Date header, so the message date must carry the
        // local zone's offset.
        QCOMPARE(o.value(QStringLiteral("offset")).toInt(), offset);
        QCOMPARE(headers.value(QStringLiteral("Subject")).toString(), subject);
        QCOMPARE(headers.value(QStringLiteral("From")).toString(), QStringLiteral("Фирма Ёлка <office@firm.ru>"));
        QCOMPARE(o.value(QStringLiteral("body")).toString(), QStringLiteral("Ёжик и Ёлка\r\nещё ёлка\r\n"));
    }

    // Only composes the message; nothing is sent.
    void longSubjectFoldsIntoEncodedWords() {
        const QString subject = QString(QStringLiteral("Очень длинная тема письма ")).repeated(6);
        const SmtpMail mail = ComposeKoi8Mail(QStringLiteral("a@b.ru"), QStringLiteral("c@d.ru"), subject, QStringLiteral("x"));
        // The header block ends at the first blank line. Each header line, with its CR, must fit
        // within 78 characters, the line length the mail format recommends.
        for (const QByteArray &line : mail.Content.left(mail.Content.indexOf("\r\n\r\n")).split('\n'))
            QVERIFY(line.size() <= 78);
        // Decoding the folded encoded words must give back the whole subject unchanged.
        QCOMPARE(parseMail(mail.Content).Decoded("Subject"), subject);
    }
};

int main(int argc, char **argv) {
    // Both modes need a QApplication before any window is made.
    QApplication app(argc, argv);
    // Child mode needs exactly the flag and two paths; any other command line runs the tests.
    if (argc == 4 && QByteArray(argv[1]) == "--child-run")
        return childRun(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestSending t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_Sending.moc"
