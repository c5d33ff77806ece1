#include "ProtectedText.h"
#include "RealStation.h"
#include "SyncServer.h"
#include "TemplateFixture.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "UfrmMainSync.h"
#include "UfrmOptions.h"
#include "UfrmSyncLog.h"
#include "UprgSync.h"
#include "WidgetShots.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSslSocket>
#include <QTabWidget>
#include <QTcpSocket>
#include <sys/stat.h>

// The hub admits only its stations: each is added with vrsyncserver
// --add-station, whose secret and fingerprint the station's "Настройка" takes;
// the run goes by TLS to the pinned certificate and proves the secret. The
// real main window on a launcher-made database, the real hub on 127.0.0.1.
class TestSyncTls : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    TfrmMain *m_window = nullptr;
    QTemporaryDir m_hubDir;
    QString m_hub;
    SyncServer m_server;
    QString m_secret, m_fingerprint;   // what --add-station printed for "Офис"

    static QString scalar(const QString &sql) {
        FbTransaction t(&dtmMain->dtbMain, {QStringLiteral("read"), QStringLiteral("read_committed")});
        t.start();
        FbStatement st(&dtmMain->dtbMain, &t);
        st.setSql(sql);
        st.execute();
        const QString v = st.eof() || st.isNull(0) ? QString() : st.value(0).toString().trimmed();
        st.close();
        t.commit();
        return v;
    }

    // The hub holds its embedded database while it runs: stopped for a look
    // or a change, then started again.
    void startHub() {
        const QString started = m_server.Start({QStringLiteral("--database"), m_hub});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        GlobalSettings().ReplyPort = m_server.Port();
    }
    void hubExec(const QStringList &sqls) {
        m_server.Stop();
        {
            FbDatabase hub;
            hub.setDatabaseName(m_hub);
            hub.setUserName(QStringLiteral("SYSDBA"));
            hub.open();
            FbTransaction t(&hub);
            t.start();
            FbStatement st(&hub, &t);
            for (const QString &sql : sqls) {
                st.setSql(sql);
                st.execute();
                st.close();
            }
            t.commit();
            hub.close();
        }
        startHub();
    }
    QString hubScalar(const QString &sql) {
        m_server.Stop();
        auto again = qScopeGuard([this] { startHub(); });
        FbDatabase hub;
        hub.setDatabaseName(m_hub);
        hub.setUserName(QStringLiteral("SYSDBA"));
        hub.open();
        QString v;
        {
            FbTransaction t(&hub, {QStringLiteral("read")});
            const QStringList r = TextRows(hub, t, sql);
            v = r.isEmpty() ? QString() : r.first();
        }
        hub.close();
        return v;
    }

    // vrsyncserver with these arguments and no listening: exit code and output.
    static QPair<int, QString> runHub(const QStringList &args) {
        QProcess p;
        p.start(RealDb::BinFolder() + QStringLiteral("/vrsyncserver"), args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            p.waitForFinished();
            return {-1, QStringLiteral("did not finish")};
        }
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
    }
    // "secret" and "fingerprint" lines of --add-station.
    static QHash<QString, QString> printed(const QString &out) {
        QHash<QString, QString> v;
        for (const QString &line : out.split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype sp = line.indexOf(u' ');
            if (sp > 0) v.insert(line.left(sp), line.mid(sp + 1).trimmed());
        }
        return v;
    }

    // "Настройка", page "Синхронизация": the fingerprint and the secret typed in, OK.
    void typeCredentials(const QString &fingerprint, const QString &secret, QString *shot = nullptr) {
        bool ran = false;
        TfrmOptions::ModalHook = [&](TfrmOptions &d) {
            ran = true;
            d.pgcOptions->setCurrentWidget(d.shtSync);
            d.edtFingerprint->clear();
            QTest::keyClicks(d.edtFingerprint, fingerprint);
            if (!secret.isEmpty()) QTest::keyClicks(d.edtSecret, secret);
            if (shot) *shot = SaveWidgetShot(&d, QStringLiteral("sync_tls_options"));
            d.btnOK->click();
        };
        m_window->TBItem11->trigger();
        TfrmOptions::ModalHook = nullptr;
        QVERIFY(ran);
    }

    // Файл / "Синхронизация": the log's lines; messages land in m_db.messages.
    QString synchronise() {
        QString seen;
        QTimer watch;
        connect(&watch, &QTimer::timeout, this, [&] {
            if (auto *log = qobject_cast<TfrmSyncLog *>(QApplication::activeModalWidget())) seen = log->memLog->toPlainText();
        });
        watch.start(0);
        m_window->TBItem5->trigger();
        return seen;
    }

    static TSyncEndpoint endpointTo(int port, const QString &fingerprint, const QString &secret, const QString &station) {
        TSyncEndpoint e;
        e.Port = port;
        e.ReadMs = 60000;
        e.Fingerprint = fingerprint;
        e.Secret = secret;
        e.Station = station;
        return e;
    }

private slots:
    void initTestCase() {
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        dtmWork = new TdtmWork;
        dtmWork->DataModuleCreate();
        m_window = new TfrmMain;
        m_window->FormCreate();
        m_window->timTime.stop();
        InstallSyncCommands(m_window);
        InstallOptionsCommand(m_window);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update \"tDatabase\" set \"fName\" = 'Офис', \"GID\" = 1234"));
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));

        m_hub = m_hubDir.filePath(QStringLiteral("hub.gdb"));
        const QString made = MakeHubDatabase(m_hub);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        const auto [code, out] = runHub({QStringLiteral("--database"), m_hub, QStringLiteral("--add-station"), QStringLiteral("Офис")});
        QVERIFY2(code == 0, qPrintable(out));
        const auto v = printed(out);
        QCOMPARE(v.value(QStringLiteral("station")), QStringLiteral("Офис"));
        m_secret = v.value(QStringLiteral("secret"));
        m_fingerprint = v.value(QStringLiteral("fingerprint"));
        QVERIFY2(m_secret.size() >= 40, qPrintable(out));
        QVERIFY2(!SyncWire::ParseFingerprint(m_fingerprint).isEmpty(), qPrintable(out));
        startHub();
        GlobalSettings().ReplyDest = QStringLiteral("hub");
    }
    void cleanupTestCase() {
        m_server.Stop();
        if (m_window) m_window->FormDestroy();
        delete m_window;
        delete dtmWork;
        dtmWork = nullptr;
        m_db.Close();
    }
    void init() { m_db.messages.clear(); }

    // The hub's key and the stations' secrets are its own user's only; the
    // secret is kept nowhere in clear, the hub's database knows the station.
    void hubKeepsItsKeysPrivate() {
        for (const QString &suffix : {QStringLiteral(".key"), QStringLiteral(".stations")}) {
            struct stat st = {};
            QCOMPARE(::stat(QFile::encodeName(m_hub + suffix).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0600));
            QFile f(m_hub + suffix);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(!f.readAll().contains(m_secret.toLatin1()));
        }
    }

    // The right secret and fingerprint through "Настройка", then "Синхронизация":
    // a plain user's run brings the hub's users too (the hub is authenticated).
    void tlsRunWithTheRightSecretAndFingerprint() {
        QString shot;
        typeCredentials(m_fingerprint, m_secret, &shot);
        QVERIFY(!shot.isEmpty());
        const QString stored = dtmMain->Visual()->ChildByName(QStringLiteral("reply"))->ChildByName(QStringLiteral("secret"))->Content().AsString();
        QVERIFY(IsProtectedText(stored));
        QVERIFY(!stored.contains(m_secret));
        QCOMPARE(UnprotectText(stored), m_secret);
        // Shown again, the secret stays hidden.
        TfrmOptions::ModalHook = [&](TfrmOptions &d) {
            QCOMPARE(d.edtSecret->text(), QString());
            QCOMPARE(d.edtSecret->placeholderText(), QStringLiteral("сохранён"));
            QCOMPARE(d.edtFingerprint->text(), m_fingerprint);
            d.btnOK->click();
        };
        m_window->TBItem11->trigger();
        TfrmOptions::ModalHook = nullptr;

        // The hub has a user another station's administrator made.
        hubExec({QStringLiteral("insert into \"tGroup\" (\"fObject\", \"fName\") values ('HUBGROUP0001', 'Хаб')"),
                 QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('HUBUSER00001', 'HUBGROUP0001', 'colleague', 'NV')"),
                 QStringLiteral("execute procedure \"pObjectChanged\"('HUBGROUP0001', 'Group')"),
                 QStringLiteral("execute procedure \"pObjectChanged\"('HUBUSER00001', 'User')")});
        const QString rights = dtmMain->CurrentUserRights;
        dtmMain->CurrentUserRights = QStringLiteral("NN");
        auto back = qScopeGuard([&] { dtmMain->CurrentUserRights = rights; });
        const QString seen = synchronise();
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QVERIFY2(seen.endsWith(QStringLiteral("Синхронизация данных")), qPrintable(seen));
        QCOMPARE(scalar(QStringLiteral("select \"fName\" from \"tUser\" where \"fObject\" = 'HUBUSER00001'")), QStringLiteral("colleague"));
        // The hub took the station's GID from its packet.
        QCOMPARE(hubScalar(QStringLiteral("select \"fGID\" from \"tStation\" where \"fName\" = 'Офис'")), QStringLiteral("1234"));
    }

    // A wrong secret, a wrong fingerprint: refused with their messages, nothing applied.
    void wrongCredentialsAreRefused_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong secret") << "secret" << "Сервер репликации не принял станцию \"Офис\": wrong station name or secret";
        QTest::newRow("wrong fingerprint") << "fingerprint" << "Сертификат сервера репликации 127.0.0.1 не тот, что указан в настройке";
        QTest::newRow("malformed fingerprint") << "short" << "Отпечаток сертификата сервера репликации должен состоять из 64 шестнадцатеричных цифр";
    }
    void wrongCredentialsAreRefused() {
        QFETCH(QString, which);
        QFETCH(QString, message);
        QString fingerprint = m_fingerprint;
        QString secret = m_secret;
        if (which == u"secret") secret = QStringLiteral("not-the-secret");
        if (which == u"fingerprint") fingerprint = QString(fingerprint).replace(0, 2, fingerprint.startsWith(u'0') ? QStringLiteral("11") : QStringLiteral("00"));
        if (which == u"short") fingerprint = fingerprint.left(20);
        typeCredentials(fingerprint, secret);
        const QString age = scalar(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database"));
        synchronise();
        QCOMPARE(m_db.messages.size(), 1);
        QVERIFY2(m_db.messages[0].startsWith(message), qPrintable(m_db.messages[0]));
        QCOMPARE(scalar(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database")), age);
        typeCredentials(m_fingerprint, m_secret);
    }

    // Station B proves "Офис"'s secret but sends its own packet: refused.
    void packetOfAnotherStationIsRefused() {
        const auto [code, out] = runHub({QStringLiteral("--database"), m_hub, QStringLiteral("--add-station"), QStringLiteral("B")});
        QVERIFY2(code == 0, qPrintable(out));
        RealStation b(QStringLiteral("B"), 2002);
        b.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        fill(b);
        QSslSocket client;
        QString error;
        try {
            RunSync(client, endpointTo(m_server.Port(), m_fingerprint, m_secret, QStringLiteral("Офис")), QStringLiteral("hub"),
                    [&b] { return b.newReply(kGroup); }, {});
        } catch (const Exception &e) {
            error = e.message();
        }
        QCOMPARE(error, QStringLiteral("Сервер репликации сообщил об ошибке, синхронизация прервана. Сообщение сервера:\nthe packet of station \"B\" came on the connection of station \"Офис\""));
        QCOMPARE(hubScalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(kContact1)), QStringLiteral("0"));
        QCOMPARE(hubScalar(QStringLiteral("select count(*) from \"tStation\" where \"fName\" = 'B'")), QStringLiteral("0"));
        // With its own secret B is served.
        error.clear();
        try {
            RunSync(client, endpointTo(m_server.Port(), m_fingerprint, printed(out).value(QStringLiteral("secret")), QStringLiteral("B")),
                    QStringLiteral("hub"), [&b] { return b.newReply(kGroup); }, {});
        } catch (const Exception &e) {
            error = e.message();
        }
        QCOMPARE(error, QString());
        QCOMPARE(hubScalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(kContact1)), QStringLiteral("1"));
        QCOMPARE(hubScalar(QStringLiteral("select \"fGID\" from \"tStation\" where \"fName\" = 'B'")), QStringLiteral("2002"));
    }

    // A station that speaks plain TCP to this TLS hub gets no answer it could take.
    void plainStationIsNotServedByATlsHub() {
        RealStation c(QStringLiteral("Офис"), 3003);
        c.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        QTcpSocket client;
        TSyncEndpoint e = endpointTo(m_server.Port(), QString(), QString(), QString());
        e.ReadMs = 5000;
        QVERIFY_THROWS_EXCEPTION(Exception, RunSync(client, e, QStringLiteral("hub"), [&c] { return c.newReply(kGroup); }, {}));
        QCOMPARE(c.scalar(QStringLiteral("select \"fAt\" from \"tStation\" where \"fName\" = 'hub'")), QStringLiteral("0"));
    }

    // Plain TCP only on this machine: the station refuses before connecting,
    // the hub refuses to listen in the clear elsewhere, and to register strangers.
    void plainTcpOnlyOnLoopback() {
        TSyncEndpoint e;
        e.Host = QStringLiteral("192.0.2.10");   // never reached: refused before any connection
        QTcpSocket client;
        QString error;
        try {
            SyncExchange(client, e, QByteArray(64, 'x'), {});
        } catch (const Exception &ex) {
            error = ex.message();
        }
        QCOMPARE(error, QStringLiteral("Сервер репликации 192.0.2.10 находится не на этом компьютере: укажите в настройке секрет станции "
                                       "и отпечаток сертификата сервера"));
        QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);

        for (const QStringList &args : {QStringList{QStringLiteral("--plain"), QStringLiteral("--listen"), QStringLiteral("0.0.0.0")},
                                        QStringList{QStringLiteral("--register")},
                                        QStringList{QStringLiteral("--plain"), QStringLiteral("--register"), QStringLiteral("--listen"), QStringLiteral("::")}}) {
            const auto [code, out] = runHub(QStringList{QStringLiteral("--database"), m_hub, QStringLiteral("--port"), QStringLiteral("0")} + args);
            QVERIFY2(code != 0, qPrintable(args.join(u' ')));
            QVERIFY2(!out.contains(QStringLiteral("listening")), qPrintable(out));
        }
    }
};

QTEST_MAIN(TestSyncTls)
#include "tst_sync_tls.moc"
