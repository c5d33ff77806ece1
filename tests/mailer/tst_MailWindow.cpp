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
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

using namespace mailer;

using namespace mailtest;

namespace {
int image(QTreeWidgetItem *item) { return item->data(0, Qt::UserRole + 1).toInt(); }
} // namespace

class TestMailWindow : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_queues, m_settings;
    QStringList m_errors;

    std::unique_ptr<TfrmMain> window() {
        auto frm = std::make_unique<TfrmMain>(m_settings, m_queues);
        frm->ShowError = [this](const QString &t) { m_errors << t; };
        return frm;
    }
    QString file(const QString &name) const { return m_queues + name; }

    // Runs action on the modal dialog of type T once it shows.
    template <typename T> static void onDialog(std::function<void(T *)> action) {
        QTimer::singleShot(0, [action] {
            if (auto *dlg = qobject_cast<T *>(QApplication::activeModalWidget())) action(dlg);
            else onDialog<T>(action);
        });
    }

private slots:
    void initTestCase() { qputenv("VR_KEY_FILE", QFile::encodeName(m_dir.filePath(QStringLiteral("key")))); }
    void init() {
        const QString base = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()));
        QDir().mkpath(base + QStringLiteral("/queue"));
        m_queues = base + QStringLiteral("/queue/");
        m_settings = base + QStringLiteral("/settings-inform.xml");
        m_errors.clear();
        writeQueue(file(QStringLiteral("1.que")),
                   QStringLiteral("Первая\r\nОбщий текст\r\n0a@mail.ru Личный текст А\r\n1b@mail.ru\r\n0c@mail.ru Личный текст В\r\n"));
        writeQueue(file(QStringLiteral("2.que")), QStringLiteral("Вторая\r\nТекст второй\r\n1d@mail.ru\r\n"));
        writeQueue(file(QStringLiteral("3.que")), QStringLiteral("\tЗакрытая\r\nТекст\r\n1e@mail.ru\r\n"));
        writeFile(file(QStringLiteral("4.que")), "only one line\r\n");
    }

    void startListsQueuesAndShowsTheFirst() {
        auto frm = window();
        QCOMPARE(frm->windowTitle(), QStringLiteral("Почтовая рассылка"));
        QCOMPARE(frm->edtQueue->headerItem()->text(0), QStringLiteral("Название"));
        QCOMPARE(frm->edtQueue->headerItem()->text(1), QStringLiteral("Отправлено"));
        QCOMPARE(frm->edtAddress->headerItem()->text(0), QStringLiteral("EMail"));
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
        const QStringList files = QDir(m_queues).entryList(QDir::Files | QDir::Hidden);
        {
            auto frm = window();
            if (message.isEmpty()) {
                QTest::qWait(50);
                QCOMPARE(m_errors, QStringList());
                QCOMPARE(frm->edtQueue->topLevelItemCount(), 5);
            } else {
                QTRY_COMPARE(m_errors, QStringList{message.arg(path)});
                QCOMPARE(frm->edtQueue->topLevelItemCount(), 4);   // the others still there
                QCOMPARE(frm->edtQueue->topLevelItem(0)->text(0), QStringLiteral("Первая"));
            }
            QVERIFY(frm->isEnabled());
        }
        if (!message.isEmpty()) QCOMPARE(sha1Of(path), before);
        QCOMPARE(QDir(m_queues).entryList(QDir::Files | QDir::Hidden), files);

        const ChildOutcome idle = ChildPeak([] { return 0; });
        const ChildOutcome read = ChildPeak([&] {
            TmailQueue queue(nullptr);
            queue.LoadFromFile(path);
            return 0;
        });
        const double above = read.peakMb - idle.peakMb;
        const double most = mostMb > 0 ? mostMb : mostTimesFile * size / 1048576.0;
        QVERIFY2(above <= most, qPrintable(QStringLiteral("%1 MB above an idle child for a file of %2 MB").arg(above).arg(size / 1048576.0)));
    }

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

    void deleteQueueRemovesItsFileAtOnce() {
        auto frm = window();
        frm->edtQueue->setCurrentItem(frm->edtQueue->topLevelItem(1));
        frm->actQueueDelete->trigger();
        QVERIFY(!QFile::exists(file(QStringLiteral("2.que"))));
        QCOMPARE(frm->Task().Count(), 3);
        QCOMPARE(frm->edtQueue->topLevelItemCount(), 3);
    }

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
            dlg->edtPwd->setModified(true);   // as typing leaves it
            dlg->edtInterval->setText(QStringLiteral("2.6"));
            QVERIFY(!dlg->chkPlainAuth->isChecked());
            SaveWidgetShot(dlg, QStringLiteral("mailer-server-setup"));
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
        QCOMPARE(s->ChildByName(QStringLiteral("pwd"))->Content().AsString(), pwd);
    }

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
