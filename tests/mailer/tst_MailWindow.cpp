/*
 * GUI tests of the main mailing window TfrmMain and its server settings dialog TfrmServerSetup.
 * Before each test function, init builds a fresh folder with four queue files: two unlocked queues
 * with sent and unsent addresses, a locked one, and a one-line file that loads as "Empty". It also
 * sets a settings path beside that folder. window() builds a form over those paths and records
 * shown errors instead of displaying them. Tests drive widgets and actions, then check the task,
 * the settings tree and the files on disk. Some tests start copies of the built program as child
 * processes, to check the single-instance lock and, through ChildPeak, memory use while reading.
 */
#include "ChildPeak.h"
#include "MailTestUtil.h"
#include "ProtectedText.h"
#include "UfrmMain.h"
#include "UfrmServerSetup.h"
#include "WidgetShots.h"
#include "UqdXmlParser.h"

#include <QApplication>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFocusEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <sys/stat.h>

using namespace mailer;

using namespace mailtest;

namespace {
// Reads the icon index stored under UserRole+1 in column 0. In these tests, queue rows use 0 for
// addresses left to send, 1 for all sent, 2 for locked and 3 for only malformed ones left. Address
// rows use 0 for unsent, 1 for sent and 3 for malformed.
int image(QTreeWidgetItem *item) { return item->data(0, Qt::UserRole + 1).toInt(); }

// Collects every shown settings dialog among the top-level widgets; a list of two or more would
// mean a second dialog came up.
QList<TfrmServerSetup *> visibleSetups() {
    QList<TfrmServerSetup *> found;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *dlg = qobject_cast<TfrmServerSetup *>(w); dlg && dlg->isVisible()) found << dlg;
    return found;
}

// The mailing program itself in a program folder of its own: it keeps its
// settings and its lock beside the executable.
bool copyProgram(const QString &folder) {
    // The built executable is found through the VR_BIN_DIR variable. The copy is given owner read,
    // write and execute permissions so it can be started.
    const QString built = qEnvironmentVariable("VR_BIN_DIR") + QStringLiteral("/vrinform");
    const QString copy = folder + QStringLiteral("/vrinform");
    return QFile::copy(built, copy)
           && QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Activating another window first and then this one gives the window a fresh activation, which the
// tests use to make it look for new queue files. Each step waits with QTRY, because activation
// arrives asynchronously.
void activateAgain(QWidget *window) {
    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(other.isActiveWindow());
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow());
}
} // namespace

// m_queues ends with '/', because file() appends names straight onto it. m_errors collects every
// message the form would have shown.
class TestMailWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_queues, m_settings;
    QStringList m_errors;

    // Building the form loads the settings and queues from the test's paths at once. ShowError is
    // replaced so that messages are recorded for comparison and nothing modal blocks the test.
    std::unique_ptr<TfrmMain> window() {
        auto frm = std::make_unique<TfrmMain>(m_settings, m_queues);
        frm->ShowError = [this](const QString &t) { m_errors << t; };
        return frm;
    }
    QString file(const QString &name) const { return m_queues + name; }

    // Runs action on the modal dialog of type T once it shows.
    template <typename T> static void onDialog(std::function<void(T *)> action) {
        // Retries on each turn of the event loop until a dialog of type T is the active modal
        // widget. It must be scheduled before the click that opens the dialog, because the
        // dialog's exec blocks the test until it closes.
        QTimer::singleShot(0, [action] {
            if (auto *dlg = qobject_cast<T *>(QApplication::activeModalWidget())) action(dlg);
            else onDialog<T>(action);
        });
    }

private slots:
    // Set once, before any window exists, so that every form and every child process (they inherit
    // the environment) uses the same key file path inside the temporary folder.
    void initTestCase() { qputenv("VR_KEY_FILE", QFile::encodeName(m_dir.filePath(QStringLiteral("key")))); }
    void init() {
        // The folder is named after the current test function, so each test starts from its own
        // freshly written files.
        const QString base = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
        QDir().mkpath(base + QStringLiteral("/queue"));
        m_queues = base + QStringLiteral("/queue/");
        m_settings = base + QStringLiteral("/settings-inform.xml");
        m_errors.clear();
        writeQueue(file(QStringLiteral("1.que")),
                   QStringLiteral("Первая\r\nОбщий текст\r\n0a@mail.ru Личный текст А\r\n1b@mail.ru\r\n0c@mail.ru Личный текст В\r\n"));
        writeQueue(file(QStringLiteral("2.que")), QStringLiteral("Вторая\r\nТекст второй\r\n1d@mail.ru\r\n"));
        writeQueue(file(QStringLiteral("3.que")), QStringLiteral("\tЗакрытая\r\nТекст\r\n1e@mail.ru\r\n"));
        // A single line is too short for a queue, so this file is listed as the placeholder
        // "Empty" with the count "0/0".
        writeFile(file(QStringLiteral("4.que")), "only one line\r\n");
    }

    // The second column shows sent/total per queue. The first queue and its first address start
    // selected, and the memo shows that address's own text.
    void startListsQueuesAndShowsTheFirst() {
        auto frm = window();
        QCOMPARE(frm->windowTitle(), QStringLiteral("Почтовая рассылка"));
        QCOMPARE(frm->edtQueue->headerItem()->text(0), QStringLiteral("Название"));
        QCOMPARE(frm->edtQueue->headerItem()->text(1), QStringLiteral("Отправлено"));
        QCOMPARE(frm->edtAddress->headerItem()->text(0), QStringLiteral("Адрес"));
        QCOMPARE(frm->edtAddress->headerItem()->text(1), QStringLiteral("Состояние"));
        QCOMPARE(frm->edtQueue->topLevelItemCount(), 4);
        const QStringList names{QStringLiteral("Первая"), QStringLiteral("Вторая"), QStringLiteral("Закрытая"), QStringLiteral("Empty")};
        const QStringList counts{QStringLiteral("1/3"), QStringLiteral("1/1"), QStringLiteral("1/1"), QStringLiteral("0/0")};
        const QList<int> images{0, 1, 2, 1};
        for (int i = 0; i < 4; ++i) {
            QTreeWidgetItem *row = frm->edtQueue->topLevelItem(i);
            QCOMPARE(row->text(0), names[i]);
            QCOMPARE(row->text(1), counts[i]);
            QCOMPARE(image(row), images[i]);
        }
        QVERIFY(frm->edtQueue->topLevelItem(0)->isSelected());
        QCOMPARE(frm->edtAddress->topLevelItemCount(), 3);
        QCOMPARE(image(frm->edtAddress->topLevelItem(0)), 0);
        QCOMPARE(image(frm->edtAddress->topLevelItem(1)), 1);
        QCOMPARE(frm->edtMessage->toPlainText(), QStringLiteral("Личный текст А"));   // the first address's own text
        QVERIFY(frm->edtAddress->topLevelItem(0)->isSelected());
    }

    // An address without own text shows the queue's common text. On focus-out, whatever the memo
    // shows becomes the queue's common text, even when it was an address's own text. SaveAll
    // writes the file, and a separate TmailTask reloads it.
    void addressSelectionShowsItsTextAndMemoExitStoresIt() {
        auto frm = window();
        frm->edtAddress->clearSelection();
        frm->edtAddress->setCurrentItem(frm->edtAddress->topLevelItem(1));   // no own text
        QCOMPARE(frm->edtMessage->toPlainText(), QStringLiteral("Общий текст"));
        frm->edtAddress->setCurrentItem(frm->edtAddress->topLevelItem(2));
        QCOMPARE(frm->edtMessage->toPlainText(), QStringLiteral("Личный текст В"));
        // Leaving the memo makes what it shows the common text.
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(frm->edtMessage, &out);
        QCOMPARE(frm->Task().Queue(0)->Text, QStringLiteral("Личный текст В"));
        frm->edtMessage->setPlainText(QStringLiteral("Новый общий текст"));
        QApplication::sendEvent(frm->edtMessage, &out);
        frm->SaveAll();
        TmailTask t;
        t.LoadQueues(m_queues);
        QCOMPARE(t.Queue(0)->Text, QStringLiteral("Новый общий текст"));
    }

    // A hostile queue file is left out with its message, the other queues
    // shown; the file stays as it was and nothing else is written. Reading it
    // holds no more than a small multiple of the file (peak of a child
    // reading the queue, above an idle child's).
    void hostileQueueIsLeftOutWithItsMessage_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("mostTimesFile");
        QTest::addColumn<double>("mostMb");
        QTest::newRow("a 17 MB line") << "long line" << "Строка 3 файла очереди \"%1\" длиннее 16 МБ: очередь не открыта" << 2.0 << 0.0;
        // The sparse row is refused by its size alone: the 600 MB is made with resize, so the size
        // check comes before any reading, and memory is held to a fixed 8 MB above idle. The line
        // rows are bounded by a multiple of the file size instead.
        QTest::newRow("a 600 MB file") << "sparse" << "Файл очереди \"%1\" больше 512 МБ: очередь не открыта" << 0.0 << 8.0;
        QTest::newRow("a 15 MB line is read") << "read" << QString() << 4.5 << 0.0;
    }
    void hostileQueueIsLeftOutWithItsMessage() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(double, mostTimesFile);
        QFETCH(double, mostMb);
        const QString path = file(QStringLiteral("5.que"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(Cp1251::encode(QStringLiteral("Большая\r\nТекст\r\n0a@mail.ru ")));
            if (kind == u"sparse") {
                QVERIFY(f.resize(qint64(600) << 20));
            } else {
                f.write(QByteArray(kind == u"read" ? (15 << 20) : (17 << 20), 'x'));
                f.write("\r\n1b@mail.ru\r\n");
            }
        }
        const qint64 size = QFileInfo(path).size();
        auto sha1Of = [](const QString &name) {
            QFile f(name);
            QCryptographicHash h(QCryptographicHash::Sha1);
            if (f.open(QIODevice::ReadOnly)) h.addData(&f);
            return h.result();
        };
        const QByteArray before = sha1Of(path);
        // The folder listing taken before opening shows afterwards that no other file was created
        // in the queue folder.
        const QStringList files = QDir(m_queues).entryList(QDir::Files | QDir::Hidden);
        {
            auto frm = window();
            if (message.isEmpty()) {
                QTest::qWait(50);
                QCOMPARE(m_errors, QStringList());
                QCOMPARE(frm->edtQueue->topLevelItemCount(), 5);
            } else {
                // QTRY, because the message may come from the event loop after the constructor has
                // returned.
                QTRY_COMPARE(m_errors, QStringList{message.arg(path)});
                QCOMPARE(frm->edtQueue->topLevelItemCount(), 4);   // the others still there
                QCOMPARE(frm->edtQueue->topLevelItem(0)->text(0), QStringLiteral("Первая"));
            }
            QVERIFY(frm->isEnabled());
        }
        // Only a refused file is sure to stay unchanged; the readable one belongs to a window that
        // was just closed.
        if (!message.isEmpty()) QCOMPARE(sha1Of(path), before);
        QCOMPARE(QDir(m_queues).entryList(QDir::Files | QDir::Hidden), files);

        // The idle child's peak is subtracted, so start-up costs shared by every child do not
        // count. The queue is built with no task around it.
        const ChildOutcome idle = ChildPeak([] { return 0; });
        const ChildOutcome read = ChildPeak([&] {
            TmailQueue queue(nullptr);
            queue.LoadFromFile(path);
            return 0;
        });
        const double above = read.peakMb - idle.peakMb;
        // For the 17 MiB line, the file is about 17 MiB, so the limit is about 34 MB above idle.
        // For the 15 MiB line, the limit is 4.5 times about 15 MiB.
        const double most = mostMb > 0 ? mostMb : mostTimesFile * size / 1048576.0;
        QVERIFY2(above <= most, qPrintable(QStringLiteral("%1 MB above an idle child for a file of %2 MB").arg(above).arg(size / 1048576.0)));
    }

    // Clearing the queue selection empties the memo at once, but the address list only later,
    // within a second.
    void deselectingAQueueClearsMemoAndLaterTheAddresses() {
        auto frm = window();
        frm->edtQueue->clearSelection();
        QVERIFY(frm->edtMessage->toPlainText().isEmpty());
        QCOMPARE(frm->edtAddress->topLevelItemCount(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(frm->edtAddress->topLevelItemCount(), 0, 1000);
        frm->edtQueue->setCurrentItem(frm->edtQueue->topLevelItem(1));
        QCOMPARE(frm->edtAddress->topLevelItemCount(), 1);
        QCOMPARE(frm->edtMessage->toPlainText(), QStringLiteral("Текст второй"));
    }

    // Deleting a queue removes its file immediately, not at exit.
    void deleteQueueRemovesItsFileAtOnce() {
        auto frm = window();
        frm->edtQueue->setCurrentItem(frm->edtQueue->topLevelItem(1));
        frm->actQueueDelete->trigger();
        QVERIFY(!QFile::exists(file(QStringLiteral("2.que"))));
        QCOMPARE(frm->Task().Count(), 3);
        QCOMPARE(frm->edtQueue->topLevelItemCount(), 3);
    }

    // Locking sets image 2 and reaches the file only at close, as a leading tab. Deleting the sent
    // address turns "1/3" into "0/2". Resetting the second queue clears its sent mark, which is
    // saved as '0'. Closing also writes the settings file.
    void lockDeleteAndResetReachTheFilesAtExit() {
        auto frm = window();
        frm->actQueueLock->trigger();
        QCOMPARE(image(frm->edtQueue->topLevelItem(0)), 2);
        frm->edtAddress->clearSelection();
        frm->edtAddress->topLevelItem(1)->setSelected(true);   // the sent one
        frm->actAddressDelete->trigger();
        QCOMPARE(frm->edtAddress->topLevelItemCount(), 2);
        QCOMPARE(frm->edtQueue->topLevelItem(0)->text(1), QStringLiteral("0/2"));
        frm->edtQueue->setCurrentItem(frm->edtQueue->topLevelItem(1));
        frm->actAddressReset->trigger();
        QCOMPARE(frm->edtQueue->topLevelItem(1)->text(1), QStringLiteral("0/1"));
        QCOMPARE(image(frm->edtAddress->topLevelItem(0)), 0);
        QVERIFY(frm->close());
        QCOMPARE(readFile(file(QStringLiteral("1.que"))),
                 Cp1251::encode(QStringLiteral("\tПервая\r\nОбщий текст\r\n0a@mail.ru Личный текст А\r\n0c@mail.ru Личный текст В\r\n")));
        QCOMPARE(readFile(file(QStringLiteral("2.que"))), Cp1251::encode(QStringLiteral("Вторая\r\nТекст второй\r\n0d@mail.ru\r\n")));
        QVERIFY(QFile::exists(m_settings));
    }

    // Cleanup deletes the files of unlocked queues in which every address is sent, the empty queue
    // included. The locked queue stays even though it is fully sent.
    void cleanupRemovesFullySentUnlockedQueues() {
        auto frm = window();
        frm->btnCleanup->click();
        QVERIFY(QFile::exists(file(QStringLiteral("1.que"))));    // still to send
        QVERIFY(!QFile::exists(file(QStringLiteral("2.que"))));   // all sent
        QVERIFY(QFile::exists(file(QStringLiteral("3.que"))));    // locked
        QVERIFY(!QFile::exists(file(QStringLiteral("4.que"))));   // empty counts as sent
        QCOMPARE(frm->edtQueue->topLevelItemCount(), 2);
        QCOMPARE(frm->Task().Count(), 2);
    }

    // On accept, "2.6" in the interval field is stored as 3, the password is stored in protected
    // form, and the plain-auth box is stored as "1" under mail/allow_plain_auth.
    void settingsDialogStoresTheValuesWithPasswordProtected() {
        auto frm = window();
        onDialog<TfrmServerSetup>([](TfrmServerSetup *dlg) {
            QCOMPARE(dlg->windowTitle(), QStringLiteral("Настройки почтового сервера"));
            QCOMPARE(dlg->edtPort->text(), QStringLiteral("25"));
            QCOMPARE(dlg->edtPwd->echoMode(), QLineEdit::Password);
            dlg->edtServer->setText(QStringLiteral("smtp.firm.ru"));
            dlg->edtSender->setText(QStringLiteral("office@firm.ru"));
            dlg->edtUser->setText(QStringLiteral("office"));
            dlg->edtPwd->setText(QStringLiteral("Пароль1"));
            // The dialog stores the password only when the field is marked modified; the third
            // dialog below shows that an unmodified field keeps the stored value.
            dlg->edtPwd->setModified(true);   // as typing leaves it
            dlg->edtInterval->setText(QStringLiteral("2.6"));
            QVERIFY(!dlg->chkPlainAuth->isChecked());
            SaveWidgetShot(dlg, QStringLiteral("mailer-server-setup"));
            // The click lands 8 pixels from the left, on the box itself, so it toggles the check
            // as a user's click would.
            QTest::mouseClick(dlg->chkPlainAuth, Qt::LeftButton, {}, QPoint(8, dlg->chkPlainAuth->height() / 2));
            dlg->accept();
        });
        frm->btnSetup->click();
        TqdNode *s = frm->Settings()->ChildByName(QStringLiteral("server"));
        QCOMPARE(s->ChildByName(QStringLiteral("server"))->Content().AsString(), QStringLiteral("smtp.firm.ru"));
        QCOMPARE(s->ChildByName(QStringLiteral("port"))->Content().AsInteger(), 25);
        QCOMPARE(s->ChildByName(QStringLiteral("interval"))->Content().AsInteger(), 3);
        const QString pwd = s->ChildByName(QStringLiteral("pwd"))->Content().AsString();
        QVERIFY(IsProtectedText(pwd));
        QCOMPARE(UnprotectText(pwd), QStringLiteral("Пароль1"));
        QCOMPARE(frm->Settings()->ChildByName(QStringLiteral("mail"))->ChildByName(QStringLiteral("allow_plain_auth"))->Content().AsString(),
                 QStringLiteral("1"));
        QVERIFY(AllowPlainAuth(frm->Settings()));

        // Cancel stores nothing; an untouched password field keeps the stored value.
        onDialog<TfrmServerSetup>([](TfrmServerSetup *dlg) {
            QCOMPARE(dlg->edtPwd->text(), QStringLiteral("Пароль1"));
            QVERIFY(dlg->chkPlainAuth->isChecked());
            dlg->edtServer->setText(QStringLiteral("other"));
            dlg->reject();
        });
        frm->btnSetup->click();
        QCOMPARE(s->ChildByName(QStringLiteral("server"))->Content().AsString(), QStringLiteral("smtp.firm.ru"));
        onDialog<TfrmServerSetup>([](TfrmServerSetup *dlg) { dlg->accept(); });
        frm->btnSetup->click();
        // Accepting with nothing typed leaves the stored protected password byte-identical.
        QCOMPARE(s->ChildByName(QStringLiteral("pwd"))->Content().AsString(), pwd);
    }

    // IntervalValue rounds ("2.6" gives 3), takes a comma as the decimal point ("1,4" gives 1),
    // drops trailing words, and gives 0 for empty text and for "12-".
    void intervalText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << QStringLiteral("5") << 5;
        QTest::newRow("rounded") << QStringLiteral("2.6") << 3;
        QTest::newRow("comma") << QStringLiteral("1,4") << 1;
        QTest::newRow("words dropped") << QStringLiteral("10 сек") << 10;
        QTest::newRow("empty") << QString() << 0;
        QTest::newRow("sign after digits") << QStringLiteral("12-") << 0;
    }
    void intervalText() {
        QFETCH(QString, text);
        QFETCH(int, value);
        QCOMPARE(TfrmServerSetup::IntervalValue(text), value);
    }

    // A password stored in plain text is read as it is; at close it is written protected, so the
    // raw text no longer appears in the file.
    void plainPasswordIsProtectedAtExit() {
        writeFile(m_settings, "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<params>\r\n  <server>\r\n"
                              "    <server>smtp.firm.ru</server>\r\n    <pwd>old-plain</pwd>\r\n  </server>\r\n</params>\r\n");
        {
            auto frm = window();
            QCOMPARE(frm->Settings()->ChildByName(QStringLiteral("server"))->ChildByName(QStringLiteral("pwd"))->Content().AsString(),
                     QStringLiteral("old-plain"));
            frm->close();
        }
        const QByteArray saved = readFile(m_settings);
        QVERIFY(!saved.contains("old-plain"));
        auto tree = XmlLoadFile(m_settings);
        QCOMPARE(UnprotectText(tree->ChildByName(QStringLiteral("server"))->ChildByName(QStringLiteral("pwd"))->Content().AsString()),
                 QStringLiteral("old-plain"));
    }

    // The activation rule and the button at once: one settings window, and
    // what was typed in it stays, in the tree and in the file at once.
    void settingsOpenedByActivationAndButtonKeepWhatWasTyped() {
        // With an empty settings file there is no server, so activating the window opens the
        // settings dialog on its own, while the button click tries to open one too.
        writeFile(m_settings, QByteArray());   // an empty settings file
        auto frm = window();
        QList<QPointer<TfrmServerSetup>> seen;
        bool typed = false;
        QElapsedTimer sinceFirst;
        QTimer watch;
        watch.setInterval(20);
        // Records each distinct dialog and waits 500 ms after the first one shows for a possible
        // second. It types into the top modal dialog only once, then clicks OK on whatever modal
        // dialog is on top at each tick.
        connect(&watch, &QTimer::timeout, [&] {
            const QList<TfrmServerSetup *> open = visibleSetups();
            for (TfrmServerSetup *dlg : open)
                if (!seen.contains(dlg)) seen << dlg;
            if (open.isEmpty()) return;
            if (!sinceFirst.isValid()) sinceFirst.start();
            if (sinceFirst.elapsed() < 500) return;   // time for a second one to come up
            auto *top = qobject_cast<TfrmServerSetup *>(QApplication::activeModalWidget());
            if (!top) return;
            if (!typed) {
                typed = true;
                SaveWidgetShot(top, QStringLiteral("mailer-server-setup-empty"));
                QTest::keyClicks(top->edtServer, QStringLiteral("smtp.firm.ru"));
                QTest::keyClicks(top->edtSender, QStringLiteral("office@firm.ru"));
            }
            QTest::mouseClick(top->btnOK, Qt::LeftButton);   // the top one, then any stale one below
        });
        watch.start();
        frm->show();
        frm->activateWindow();
        QTest::mouseClick(frm->btnSetup, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(visibleSetups().isEmpty() && typed, 5000);
        QTest::qWait(300);   // nothing comes up afterwards either
        QVERIFY(visibleSetups().isEmpty());
        // A single dialog seen means activation and the button shared one window.
        QCOMPARE(seen.size(), 1);
        TqdNode *server = frm->Settings()->ChildByName(QStringLiteral("server"));
        QCOMPARE(server->ChildByName(QStringLiteral("server"))->Content().AsString(), QStringLiteral("smtp.firm.ru"));
        QCOMPARE(server->ChildByName(QStringLiteral("sender"))->Content().AsString(), QStringLiteral("office@firm.ru"));
        // Written on OK, not only at exit.
        auto onDisk = XmlLoadFile(m_settings);
        QVERIFY(onDisk);
        QCOMPARE(onDisk->ChildByName(QStringLiteral("server"))->ChildByName(QStringLiteral("server"))->Content().AsString(),
                 QStringLiteral("smtp.firm.ru"));
    }

    // Two windows over one tree (nothing prevents it from the outside): the
    // stale one's OK leaves alone what it did not change.
    void staleSettingsWindowWritesOnlyWhatItChanged() {
        auto frm = window();
        // Both dialogs are built before either is accepted, so older still holds the values from
        // before newer's OK. Older's OK must keep the server and interval, changing only the user.
        TfrmServerSetup older(frm->Settings(), frm.get());
        TfrmServerSetup newer(frm->Settings(), frm.get());
        newer.edtServer->setText(QStringLiteral("smtp.firm.ru"));
        newer.edtInterval->setText(QStringLiteral("5"));
        newer.accept();
        older.edtUser->setText(QStringLiteral("office"));
        older.accept();
        TqdNode *server = frm->Settings()->ChildByName(QStringLiteral("server"));
        QCOMPARE(server->ChildByName(QStringLiteral("server"))->Content().AsString(), QStringLiteral("smtp.firm.ru"));
        QCOMPARE(server->ChildByName(QStringLiteral("interval"))->Content().AsInteger(), 5);
        QCOMPARE(server->ChildByName(QStringLiteral("user"))->Content().AsString(), QStringLiteral("office"));
    }

    // A second start while the program runs: it says so and ends, touching
    // nothing; the running one lists the new queue once it is activated and
    // keeps its own marks that were not yet written.
    void secondStartSaysItIsRunningAndTheFirstShowsTheNewQueue() {
        QTemporaryDir program;
        QVERIFY(copyProgram(program.path()));
        // The settings and queue folder are placed beside the copied executable, where that
        // program looks for them.
        m_settings = program.filePath(QStringLiteral("settings-inform.xml"));
        m_queues = program.filePath(QStringLiteral("queue/"));
        QVERIFY(QDir().mkpath(m_queues));
        writeFile(m_settings, "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<params>\r\n  <server>\r\n"
                              "    <server>smtp.firm.ru</server>\r\n  </server>\r\n</params>\r\n");
        writeQueue(file(QStringLiteral("2026-01-01-10-00-00-000.que")), QStringLiteral("Вторая\r\nТекст второй\r\n1d@mail.ru\r\n"));
        auto frm = window();
        frm->show();
        frm->activateWindow();
        QTRY_VERIFY(frm->isActiveWindow());
        QCOMPARE(frm->edtQueue->topLevelItemCount(), 1);
        // The reset exists only in this window's memory until it closes, so the second start
        // cannot see it on disk.
        frm->actAddressReset->trigger();   // a mark only this program knows so far
        QCOMPARE(frm->edtQueue->topLevelItem(0)->text(1), QStringLiteral("0/1"));

        // What the main program does for a new mailing.
        const QString fresh = file(QStringLiteral("2026-01-01-11-00-00-000.que"));
        writeQueue(fresh, QStringLiteral("Новая\r\nТекст новой\r\n0new@mail.ru Личный\r\n"));
        const QByteArray settingsBefore = readFile(m_settings);
        const QByteArray oldQueueBefore = readFile(file(QStringLiteral("2026-01-01-10-00-00-000.que")));
        const QByteArray freshBefore = readFile(fresh);
        QProcess second;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // VR_MESSAGES_TO_STDERR makes the second start print its message to standard error, where
        // it is read below. The offscreen platform lets it run without a display.
        env.insert(QStringLiteral("VR_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(program.path());
        second.start(program.filePath(QStringLiteral("vrinform")), {fresh});
        QVERIFY(second.waitForStarted());
        // Waits up to 30 s and kills a hung child, so no process outlives the test.
        const bool ended = second.waitForFinished(30000);
        if (!ended) {
            second.kill();
            second.waitForFinished();
        }
        QVERIFY2(ended, "the second mailing program did not end");
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        const QString said = QString::fromLocal8Bit(second.readAllStandardError());
        QVERIFY2(said.contains(QStringLiteral("Программа рассылки уже запущена")), qPrintable(said));
        // All three files must stay byte-identical: the second start writes nothing.
        QCOMPARE(readFile(m_settings), settingsBefore);
        QCOMPARE(readFile(file(QStringLiteral("2026-01-01-10-00-00-000.que"))), oldQueueBefore);
        QCOMPARE(readFile(fresh), freshBefore);

        // The new activation reads the new queue file. The second activation must not list it
        // twice.
        activateAgain(frm.get());
        QTRY_COMPARE(frm->edtQueue->topLevelItemCount(), 2);
        QCOMPARE(frm->edtQueue->topLevelItem(0)->text(1), QStringLiteral("0/1"));   // the unsaved mark kept
        QCOMPARE(frm->edtQueue->topLevelItem(1)->text(0), QStringLiteral("Новая"));
        QCOMPARE(frm->edtQueue->topLevelItem(1)->text(1), QStringLiteral("0/1"));
        activateAgain(frm.get());
        QTest::qWait(50);
        QCOMPARE(frm->edtQueue->topLevelItemCount(), 2);   // read once
        QVERIFY(m_errors.isEmpty());
        SaveWidgetShot(frm.get(), QStringLiteral("mailer-window-new-queue"));
        QVERIFY(frm->close());
        // Destroying the form after close, before reading, ensures everything it writes is on
        // disk. Only the reset mark changes the old queue.
        frm.reset();
        QCOMPARE(readFile(file(QStringLiteral("2026-01-01-10-00-00-000.que"))),
                 Cp1251::encode(QStringLiteral("Вторая\r\nТекст второй\r\n0d@mail.ru\r\n")));
        QCOMPARE(readFile(fresh), freshBefore);
    }

    // A mailing program that was killed leaves nothing that keeps the next out.
    void killedProgramDoesNotBlockTheNextStart() {
        QTemporaryDir program;
        QVERIFY(copyProgram(program.path()));
        QVERIFY(QDir().mkpath(program.filePath(QStringLiteral("queue"))));
        writeFile(program.filePath(QStringLiteral("settings-inform.xml")),
                  "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<params>\r\n  <server>\r\n"
                  "    <server>smtp.firm.ru</server>\r\n  </server>\r\n</params>\r\n");
        QProcess first;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(program.path());
        first.start(program.filePath(QStringLiteral("vrinform")));
        QVERIFY(first.waitForStarted());
        const QString settings = program.filePath(QStringLiteral("settings-inform.xml"));
        const QString queues = program.filePath(QStringLiteral("queue/"));
        // Seen from the kernel's table of locks, so that looking takes nothing.
        const QString lockFile = program.filePath(ProgramLock::FileName());
        // Reads /proc/locks instead of trying to lock the file, which would itself take the lock.
        // A line matches when it is an FLOCK held by pid and its device:inode field ends with
        // ":inode". The colon and trailing blank keep inode 12 from matching a field ending in
        // 112.
        auto heldBy = [&](qint64 pid) {
            struct stat st {};
            if (::stat(QFile::encodeName(lockFile).constData(), &st) != 0) return false;
            const QString inode = QStringLiteral(":%1 ").arg(quint64(st.st_ino));
            for (const QByteArray &line : readFile(QStringLiteral("/proc/locks")).split('\n')) {
                const QStringList f = QString::fromLatin1(line).simplified().split(u' ');
                if (f.size() > 5 && f[1] == u"FLOCK" && f[4] == QString::number(pid) && (f[5] + u' ').endsWith(inode)) return true;
            }
            return false;
        };
        const qint64 pid = first.processId();
        // Waits up to 20 s for the child to take the lock, showing its standard error if it never
        // does.
        QTRY_VERIFY2_WITH_TIMEOUT(heldBy(pid), qPrintable(QString::fromLocal8Bit(first.readAllStandardError())), 20000);
        // kill ends the child without any cleanup. A form built in this process afterwards must
        // not throw EAlreadyRunning.
        first.kill();
        QVERIFY(first.waitForFinished());
        std::unique_ptr<TfrmMain> next;
        try {
            next = std::make_unique<TfrmMain>(settings, queues);
        } catch (const EAlreadyRunning &e) {
            QFAIL(qPrintable(e.message()));
        }
        next->ShowError = [](const QString &) {};
        QVERIFY(next->edtQueue);
    }

    // The main program marks an address without the form of one "1": not to
    // be sent. The window says it was not sent and why; the file keeps its mark.
    void malformedAddressesShowAsNotSentWithTheReason() {
        const QByteArray bytes = Cp1251::encode(QStringLiteral(
            "Тема\r\nОбщий текст\r\n1good@mail.ru\r\n1ivan.mail.ru Личный текст\r\n0c@mail.ru\r\n1petr@ Личный текст\r\n"));
        writeFile(file(QStringLiteral("5.que")), bytes);
        auto frm = window();
        QTreeWidgetItem *row = frm->edtQueue->topLevelItem(4);
        // The four addresses are one sent and well-formed, two malformed with the mark '1', and
        // one unsent. The sent count leaves out the malformed ones and lists them separately.
        QCOMPARE(row->text(1), QStringLiteral("1/4, неверных: 2"));
        QCOMPARE(image(row), 0);   // c@mail.ru is still to send
        frm->edtQueue->setCurrentItem(row);
        QCOMPARE(frm->edtAddress->topLevelItemCount(), 4);
        const QList<int> images{1, 3, 0, 3};
        const QStringList states{QStringLiteral("отправлено"), QStringLiteral("не отправлено: неверный адрес"), QString(),
                                 QStringLiteral("не отправлено: неверный адрес")};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(image(frm->edtAddress->topLevelItem(i)), images[i]);
            QCOMPARE(frm->edtAddress->topLevelItem(i)->text(1), states[i]);
        }
        frm->resize(900, 420);
        frm->show();
        QVERIFY(QTest::qWaitForWindowExposed(frm.get()));
        SaveWidgetShot(frm.get(), QStringLiteral("mailer-window-malformed"));
        // Nothing left but the malformed ones: the queue says it, not a tick.
        writeFile(file(QStringLiteral("6.que")), Cp1251::encode(QStringLiteral("Тема\r\nТекст\r\n1good@mail.ru\r\n1ivan.mail.ru\r\n")));
        frm->ReadNewQueues();
        QCOMPARE(frm->edtQueue->topLevelItem(5)->text(1), QStringLiteral("1/2, неверных: 1"));
        QCOMPARE(image(frm->edtQueue->topLevelItem(5)), 3);
        QVERIFY(frm->close());
        // The malformed addresses keep their '1' mark, so the file is saved back unchanged.
        QCOMPARE(readFile(file(QStringLiteral("5.que"))), bytes);
    }

    // Activation with no server configured opens the settings dialog. Rejecting it re-activates
    // the window, which must not open a second dialog within 300 ms.
    void activationWithoutServerOpensSettingsOnce() {
        auto frm = window();
        int shown = 0;
        QTimer watch;
        watch.setInterval(10);
        connect(&watch, &QTimer::timeout, [&] {
            if (auto *dlg = qobject_cast<TfrmServerSetup *>(QApplication::activeModalWidget())) {
                ++shown;
                dlg->reject();
            }
        });
        watch.start();
        frm->show();
        frm->activateWindow();
        QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 3000);
        QTest::qWait(300);   // closing the dialog re-activates the window: no second dialog
        QCOMPARE(shown, 1);
    }
};

QTEST_MAIN(TestMailWindow)
#include "tst_MailWindow.moc"
