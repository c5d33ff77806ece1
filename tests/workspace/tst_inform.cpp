/*
 * Drives the mailing dialog and the queue file it writes. initTestCase builds the main window with
 * the inform command installed. mail opens the dialog through the menu with a stubbed StartMailer
 * and returns the queue path the stub received. Slots run in declaration order and share the
 * database and queue folder: the error cases run with no addresses, queueForPlaceholders adds the
 * contact through addData, and later tests rely on those rows. The last test sends a real queue
 * file through the mailer's child run to a local SmtpSink.
 */
#include "../mailer/SmtpSink.h"
#include "Cp1251.h"
#include "UfrmInform.h"
#include "UfrmMain.h"
#include "UprgReply.h"
#include "UqdXmlParser.h"
#include "WorkFixture.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStringEncoder>
#include <QtTest>

// The mailing dialog on a database made from the system's templates: the
// queue file it writes for the contact list, and that file sent by the
// mailing program's run to a real SMTP server on 127.0.0.1.
class TestInform : public QObject {
    Q_OBJECT

    WorkFixture f;
    // Id of the contact made by addData. Its office and people rows refer to it.
    QString m_contact;
    // Filled only by the stubbed StartMailer, so entry 1 is the queue file path.
    QStringList m_started;   // program, then arguments

    QString group() const { return dtmMain->CurrentUserGroup; }

    void addData() {
        m_contact = f.addContact(QStringLiteral("ООО Ромашка"), group());
        // The tRefStr row supplies the city value the office's fCity points to, which resolves
        // [OFFICE.City] to "Тверь".
        f.exec(QStringLiteral("insert into \"tRefStr\" (\"fObject\", \"fTable\", \"fField\", \"fValue\") values ('RS0000000001', 'Office', 'City', 'Тверь')"));
        f.exec(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fEMail\", \"fCity\") values "
                              "('OF0000000001', :\"c\", 'Главный', 'office@romashka.ru', 'RS0000000001')"),
               {Variant("c"), Variant(m_contact)});
        // Four address cases. Two addresses are separated by "; ", one has no at sign, one holds
        // only separators, and one is a name before an address. The expected queue shows ";;"
        // becoming three empty addresses.
        const char *const people[][3] = {{"PE0000000001", "Иванов", "a@b.ru; c@d.ru"},
                                         {"PE0000000002", "Петров", "abc"},
                                         {"PE0000000003", "Сидоров", ";;"},
                                         {"PE0000000004", "Кузнецов", "Иван ivan@x.ru"}};
        for (const auto &p : people)
            f.exec(QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fLastName\", \"fEMail\") values "
                                  "(:\"id\", :\"c\", 'OF0000000001', :\"n\", :\"e\")"),
                   {Variant("id"), Variant(QString::fromLatin1(p[0])), Variant("c"), Variant(m_contact), Variant("n"),
                    Variant(QString::fromUtf8(p[1])), Variant("e"), Variant(QString::fromUtf8(p[2]))});
        // The contact list is refreshed so the dialog's selection includes the new rows.
        dtmMain->RefreshDataSet(f.work->qryContact);
    }

    // The dialog through the main window's menu; returns the queue file written (empty: none).
    QString mail(const QString &subject, const QString &message) {
        m_started.clear();
        f.messages.clear();
        // Records the program and its arguments instead of starting it, and reports success.
        TfrmInform::StartMailer = [this](const QString &program, const QStringList &arguments, const QString &) {
            m_started = QStringList{program} + arguments;
            return true;
        };
        TfrmInform::ModalHook = [&](TfrmInform &d) {
            d.edtSubject->setText(subject);
            d.edtMessage->setPlainText(message);
            // OK is clicked only when enabled. On an error the dialog stays visible and is
            // rejected, so trigger returns either way.
            if (d.btnOK->isEnabled()) d.btnOK->click();
            if (d.isVisible()) d.reject();
        };
        frmMain->mitInform->trigger();
        TfrmInform::ModalHook = nullptr;
        // Entry 1 is the first argument, the queue file. It is empty when the stub was never
        // called.
        return m_started.value(1);
    }

    static QByteArray bytes(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase() {
        const QString error = f.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        auto *window = new TfrmMain;
        window->FormCreate();
        window->timTime.stop();
        InstallInformCommand(window);
        // The command must be enabled on a fresh window, since every later test triggers it.
        QVERIFY(window->mitInform->isEnabled());
    }
    // The window has no other owner here, so frmMain is torn down explicitly before the fixture
    // stops.
    void cleanupTestCase() {
        if (frmMain) {
            frmMain->FormDestroy();
            delete frmMain;
        }
        f.stop();
    }

    void addressMarks_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("mark");
        // "0" marks an address the dialog accepts and "1" one it rejects. Both a missing at sign
        // and a missing dot after it count as rejected.
        QTest::newRow("plain") << "a@b.ru" << "0";
        QTest::newRow("sub-domains") << "first.last@mail.firm.ru" << "0";
        QTest::newRow("no at sign") << "abc" << "1";
        QTest::newRow("empty") << "" << "1";
        QTest::newRow("no dot after at") << "a@b" << "1";
        QTest::newRow("name and address") << "Иван ivan@x.ru" << "1";
    }
    void addressMarks() {
        QFETCH(QString, address);
        QFETCH(QString, mark);
        QCOMPARE(QString(TfrmInform::AddressMark(address)), mark);
    }

    void errorsLeaveTheDialogOpen_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("error");
        // These rows run before addData, so the contact list has no e-mail addresses. A plain
        // message fails for that reason, while placeholders fail on an unknown table or field
        // first.
        QTest::newRow("no addresses") << "Привет" << "Выборка не содержит EMail адресов";
        QTest::newRow("table") << "[Firm.Name]" << "таблица \"Firm\" не найдена";
        QTest::newRow("field") << "[people.Nick]" << "поле \"Nick\" не найдено";
    }
    void errorsLeaveTheDialogOpen() {
        QFETCH(QString, message);
        QFETCH(QString, error);
        QVERIFY(mail(QStringLiteral("Тема"), message).isEmpty());
        QCOMPARE(f.messages, QStringList{error});
        // No queue file may be left behind by a failed start.
        QVERIFY(!QDir(f.path("queue")).exists() || QDir(f.path("queue")).isEmpty());
    }

    void emptySubjectCannotStart() {
        bool enabled = true;
        TfrmInform::ModalHook = [&](TfrmInform &d) {
            d.edtMessage->setPlainText(QStringLiteral("Текст"));
            // With a message but an empty subject OK must be disabled. One character of subject is
            // enough to enable it.
            enabled = d.btnOK->isEnabled();
            d.edtSubject->setText(QStringLiteral("Т"));
            QVERIFY(d.btnOK->isEnabled());
            d.reject();
        };
        frmMain->mitInform->trigger();
        TfrmInform::ModalHook = nullptr;
        QVERIFY(!enabled);
    }

    void queueForPlaceholders() {
        addData();
        const QString message = QStringLiteral("Уважаемый [people.lastname] из [OFFICE.City]!\nЖдём; #1");
        const QString path = mail(QStringLiteral("Приглашение"), message);
        QVERIFY2(!path.isEmpty(), qPrintable(f.messages.join(u'\n')));
        // The mailer is vrinform in the fixture folder, started with the queue path as its only
        // argument.
        QCOMPARE(m_started.value(0), f.path("vrinform"));
        QCOMPARE(m_started.size(), 2);
        QVERIFY(QFileInfo(path).isAbsolute());
        // The file sits in a "queue" folder and its name is seven dash-separated number groups
        // with a three-digit last one, ending in ".que".
        QVERIFY(QRegularExpression(QStringLiteral("/queue/\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d{3}\\.que$")).match(path).hasMatch());
        auto text = [](const char *name) {
            // The expected text is the message with both placeholders filled in, escaped the way
            // the queue file stores it.
            return EscapeReplyText(QStringLiteral("Уважаемый %1 из Тверь!\nЖдём; #1").arg(QString::fromUtf8(name)));
        };
        // Ordered by the person's address; no office lines when there are placeholders.
        const QStringList expected{QStringLiteral("Приглашение"),
                                   EscapeReplyText(message),
                                   QStringLiteral("1 ") + text("Сидоров"),
                                   QStringLiteral("1 ") + text("Сидоров"),
                                   QStringLiteral("1 ") + text("Сидоров"),
                                   QStringLiteral("0a@b.ru ") + text("Иванов"),
                                   QStringLiteral("0c@d.ru ") + text("Иванов"),
                                   QStringLiteral("1abc ") + text("Петров"),
                                   QStringLiteral("1Иван ivan@x.ru ") + text("Кузнецов")};
        QByteArray want;
        // Every line, the last one too, is CP1251 followed by CRLF.
        for (const QString &line : expected) want += Cp1251::encode(line) + "\r\n";
        QCOMPARE(bytes(path), want);
    }

    void queueWithoutPlaceholdersAddsOfficeAddresses() {
        const QString path = mail(QStringLiteral("Новости"), QStringLiteral("Всем привет"));
        const QStringList lines = Cp1251::decode(bytes(path)).split(QStringLiteral("\r\n"));
        // Index 2 is the first recipient line. It is one of Сидоров's empty addresses, so only the
        // mark and a space come before the text.
        QCOMPARE(lines.value(2), QStringLiteral("1 Всем привет"));
        QVERIFY(lines.contains(QStringLiteral("0a@b.ru Всем привет")));
        QCOMPARE(lines.count(QStringLiteral("0office@romashka.ru Всем привет")), 4);   // after each person's
        QCOMPARE(lines.indexOf(QStringLiteral("0office@romashka.ru Всем привет")), 5);
    }

    void mailerThatCannotStartIsReported() {
        TfrmInform::StartMailer = [](const QString &program, const QStringList &arguments, const QString &folder) {
            return QProcess::startDetached(program, arguments, folder);   // there is no vrinform in this folder
        };
        TfrmInform::ModalHook = [](TfrmInform &d) {
            d.edtSubject->setText(QStringLiteral("Т"));
            d.edtMessage->setPlainText(QStringLiteral("Х"));
            d.btnOK->click();
        };
        // The dialog still writes its queue file when the mailer fails to start, so the count must
        // grow by exactly one.
        const int before = QDir(f.path("queue")).entryList({QStringLiteral("*.que")}).size();
        f.messages.clear();
        frmMain->mitInform->trigger();
        TfrmInform::ModalHook = nullptr;
        QCOMPARE(f.messages.size(), 1);
        QVERIFY(f.messages[0].startsWith(QStringLiteral("Не удалось запустить программу рассылки")));
        QCOMPARE(QDir(f.path("queue")).entryList({QStringLiteral("*.que")}).size(), before + 1);
    }

    // The dialog's file, sent by the mailing program's run: one message per "0" line.
    void sentByTheMailingRun() {
        // An empty queue folder means the mailer's run sends only the file written next.
        QDir(f.path("queue")).removeRecursively();
        const QString path = mail(QStringLiteral("Приглашение"), QStringLiteral("Уважаемый [People.LastName]!"));
        QVERIFY(!path.isEmpty());
        SmtpSink sink;
        QVERIFY(sink.Start());
        // Mailer settings point at the sink's port with no pause between messages, saved where the
        // child run reads them.
        auto settings = std::make_unique<TqdNode>(nullptr, QStringLiteral("params"));
        TqdNode *s = settings->ForceChild(QStringLiteral("server"));
        s->ForceChild(QStringLiteral("server"))->Content().SetString(QStringLiteral("127.0.0.1"));
        s->ForceChild(QStringLiteral("port"))->Content().SetInteger(sink.Port);
        s->ForceChild(QStringLiteral("sender"))->Content().SetString(QStringLiteral("Фирма <office@firm.ru>"));
        s->ForceChild(QStringLiteral("interval"))->Content().SetInteger(0);
        XmlSaveFile(settings.get(), f.path("settings-inform.xml"));
        QProcess run;
        // The mailer test binary runs its sending code as a child, given the settings file and the
        // queue folder with a trailing slash.
        run.start(QCoreApplication::applicationDirPath() + QStringLiteral("/mailer_tst_Sending"),
                  {QStringLiteral("--child-run"), f.path("settings-inform.xml"), QFileInfo(path).absolutePath() + u'/'});
        QVERIFY(run.waitForFinished(30000));
        QVERIFY(sink.WaitFor(2));
        sink.Poll();
        QCOMPARE(sink.Messages.size(), 2);
        QStringList to;
        for (const SinkMessage &m : sink.Messages) {
            to += m.To;
            QVERIFY2(m.Data.contains("koi8-r") || m.Data.contains("KOI8-R"), m.Data.constData());
        }
        // Sorted, because the order in which messages arrive is not fixed.
        to.sort();
        QCOMPARE(to, (QStringList{QStringLiteral("a@b.ru"), QStringLiteral("c@d.ru")}));
        const QByteArray body = sink.Messages[0].Data;
        QStringEncoder koi8("KOI8-R");
        QVERIFY(koi8.isValid());
        // Both messages are Иванов's, so the first one must carry his filled-in text encoded in
        // KOI8-R.
        const QByteArray want = koi8.encode(QStringLiteral("Уважаемый Иванов!"));
        QVERIFY2(body.contains(want), body.constData());
    }
};

QTEST_MAIN(TestInform)
#include "tst_inform.moc"
