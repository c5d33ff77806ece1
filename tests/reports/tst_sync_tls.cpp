#include "ProtectedText.h"
#include "RealStation.h"
#include "SyncServer.h"
#include "TemplateFixture.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "UfrmMainSync.h"
#include "UfrmOptions.h"
#include "UfrmStation.h"
#include "UfrmSyncLog.h"
#include "UqdVarUtils.h"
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

    // The logged-in user made plain (or given back its rights) as an administrator would, in the database.
    void setMyRights(const QString &rights) {
        const IqdVarListPtr params = MakeVarList({Variant("aRights"), Variant(rights), Variant("aUser"), Variant(dtmMain->CurrentUserID)});
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update \"tUser\" set \"fRights\" = :aRights where \"fObject\" = :aUser"),
                    params.get());
        dtmMain->CurrentUserRights = rights;
        m_window->ApplyUser();
    }
    QString myRights() { return scalar(QStringLiteral("select \"fRights\" from \"tUser\" where \"fObject\" = '%1'").arg(dtmMain->CurrentUserID.trimmed())); }
    // What a user writes into settings.xml by hand: the hub's port, fingerprint and secret.
    static void handEditedSettings(int port, const QString &fingerprint, const QString &secret) {
        GlobalSettings().ReplyPort = port;
        TqdNode *reply = dtmMain->Visual()->ForceChild(QStringLiteral("reply"));
        reply->ForceChild(QStringLiteral("fingerprint"))->Content().SetString(fingerprint);
        reply->ForceChild(QStringLiteral("secret"))->Content().SetString(ProtectText(secret));
    }
    // The station's line in the hub's secrets file.
    QByteArray hubKeysLine(const QString &station) {
        QFile f(m_hub + QStringLiteral(".stations"));
        if (!f.open(QIODevice::ReadOnly)) return {};
        for (const QByteArray &l : f.readAll().split('\n'))
            if (l.startsWith(station.toUtf8() + '\t')) return l;
        return {};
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
        // The first station brings its user and group: it may change them.
        const auto [code, out] = runHub({QStringLiteral("--database"), m_hub, QStringLiteral("--add-station"), QStringLiteral("Офис"),
                                         QStringLiteral("--may-change-users")});
        QVERIFY2(code == 0, qPrintable(out));
        const auto v = printed(out);
        QCOMPARE(v.value(QStringLiteral("station")), QStringLiteral("Офис"));
        QCOMPARE(v.value(QStringLiteral("may-change-users")), QStringLiteral("yes"));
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

    // A plain user's own hub (his own --add-station secret and the hub's
    // fingerprint written into settings.xml by hand) proves itself, but is not
    // the hub the administrator recorded: the user and rights rows it sends
    // are refused with a message and nothing changes. The recorded hub still
    // delivers them (the case below).
    void plainUsersOwnHubCannotDeliverRights() {
        // The administrator records the hub through "Настройка".
        QVERIFY(dtmMain->IsAdmin());
        typeCredentials(m_fingerprint, m_secret);
        QCOMPARE(scalar(QStringLiteral("select \"fHub\" from \"tDatabase\"")), m_fingerprint);

        QTemporaryDir ownDir;
        const QString own = ownDir.filePath(QStringLiteral("own.gdb"));
        const QString made = MakeHubDatabase(own);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        // His own hub lets him change users there.
        const auto [code, out] = runHub({QStringLiteral("--database"), own, QStringLiteral("--add-station"), QStringLiteral("Офис"),
                                         QStringLiteral("--may-change-users")});
        QVERIFY2(code == 0, qPrintable(out));
        const QString me = dtmMain->CurrentUserID.trimmed();
        const QString stationRow = QStringLiteral("select \"fAt\" || ',' || \"fThink\" || ',' || coalesce(\"fGID\", 0) from \"tStation\" where \"fName\" = 'hub'");
        const QStringList was = scalar(stationRow).split(u',');
        setMyRights(QStringLiteral("NN"));
        SyncServer ownHub;
        auto back = qScopeGuard([&] {
            ownHub.Stop();
            setMyRights(QStringLiteral("AV"));
            handEditedSettings(m_server.Port(), m_fingerprint, m_secret);
            // The real hub's partner state as it was before the user's own hub.
            ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update \"tStation\" set \"fAt\" = %1, \"fThink\" = %2, \"fGID\" = %3 where \"fName\" = 'hub'")
                                                   .arg(was.value(0), was.value(1), was.value(2) == u"0" ? QStringLiteral("null") : was.value(2)));
        });
        const auto startOwn = [&] {
            const QString started = ownHub.Start({QStringLiteral("--database"), own});
            QVERIFY2(started.isEmpty(), qPrintable(started));
            handEditedSettings(ownHub.Port(), printed(out).value(QStringLiteral("fingerprint")), printed(out).value(QStringLiteral("secret")));
        };
        // A first run gives his hub our users; then he makes himself administrator there.
        startOwn();
        synchronise();
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        ownHub.Stop();
        {
            FbDatabase hub;
            hub.setDatabaseName(own);
            hub.setUserName(QStringLiteral("SYSDBA"));
            hub.open();
            FbTransaction t(&hub);
            t.start();
            FbStatement st(&hub, &t);
            for (const QString &sql : {QStringLiteral("update \"tUser\" set \"fRights\" = 'AV' where \"fObject\" = '%1'").arg(me),
                                       QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'User')").arg(me),
                                       QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") "
                                                      "values ('OWNHUB000001', '%1', 'С чужого сервера', '-3')")
                                           .arg(dtmMain->CurrentUserGroup.trimmed()),
                                       QStringLiteral("execute procedure \"pObjectChanged\"('OWNHUB000001', 'Contact')")}) {
                st.setSql(sql);
                st.execute();
                st.close();
            }
            t.commit();
            hub.close();
        }
        startOwn();
        const QString age = scalar(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database"));
        const QString station = scalar(stationRow);
        synchronise();
        QCOMPARE(m_db.messages.size(), 1);
        QVERIFY2(m_db.messages[0].startsWith(QStringLiteral("Пакет станции \"hub\" добавляет или меняет пользователей, группы или права")),
                 qPrintable(m_db.messages[0]));
        QVERIFY2(m_db.messages[0].contains(QStringLiteral("таблица User")), qPrintable(m_db.messages[0]));
        QVERIFY2(m_db.messages[0].contains(QStringLiteral("сервер репликации не тот, которого администратор этой базы данных записал")),
                 qPrintable(m_db.messages[0]));
        QVERIFY2(m_db.messages[0].endsWith(QStringLiteral("Пакет не принят, данные не изменены")), qPrintable(m_db.messages[0]));
        QCOMPARE(myRights(), QStringLiteral("NN"));
        QVERIFY(!dtmMain->IsAdmin());
        QCOMPARE(scalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = 'OWNHUB000001'")), QStringLiteral("0"));
        QCOMPARE(scalar(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database")), age);
        QCOMPARE(scalar(stationRow), station);

        // Nor does an administrator's run take them from a hub he did not record.
        setMyRights(QStringLiteral("AN"));
        m_db.messages.clear();
        synchronise();
        QCOMPARE(m_db.messages.size(), 1);
        QVERIFY2(m_db.messages[0].contains(QStringLiteral("Пакет не принят, данные не изменены")), qPrintable(m_db.messages[0]));
        QCOMPARE(scalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = 'OWNHUB000001'")), QStringLiteral("0"));
        QCOMPARE(myRights(), QStringLiteral("AN"));
    }

    // The right secret and fingerprint through "Настройка", then "Синхронизация":
    // a plain user's run brings the hub's users too (the hub is the one the
    // administrator recorded).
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
        QCOMPARE(scalar(QStringLiteral("select \"fHub\" from \"tDatabase\"")), m_fingerprint);
        setMyRights(QStringLiteral("NN"));
        auto back = qScopeGuard([&] { setMyRights(QStringLiteral("AV")); });
        const QString seen = synchronise();
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QVERIFY2(seen.endsWith(QStringLiteral("Синхронизация данных")), qPrintable(seen));
        QCOMPARE(scalar(QStringLiteral("select \"fName\" from \"tUser\" where \"fObject\" = 'HUBUSER00001'")), QStringLiteral("colleague"));
        // The hub took the station's GID from its packet.
        QCOMPARE(hubScalar(QStringLiteral("select \"fGID\" from \"tStation\" where \"fName\" = 'Офис'")), QStringLiteral("1234"));
    }

    // With no hub recorded (a database whose administrator never typed one)
    // no hub is trusted with users; once he types the fingerprint, it is.
    void noRecordedHubNoUsers() {
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update \"tDatabase\" set \"fHub\" = null"));
        hubExec({QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('HUBUSER00002', 'HUBGROUP0001', 'stranger', 'NN')"),
                 QStringLiteral("execute procedure \"pObjectChanged\"('HUBUSER00002', 'User')")});
        QVERIFY(dtmMain->IsAdmin());
        synchronise();
        QCOMPARE(m_db.messages.size(), 1);
        QVERIFY2(m_db.messages[0].contains(QStringLiteral("но администратор этой базы данных не записал сервер репликации")),
                 qPrintable(m_db.messages[0]));
        QCOMPARE(scalar(QStringLiteral("select count(*) from \"tUser\" where \"fObject\" = 'HUBUSER00002'")), QStringLiteral("0"));

        m_db.messages.clear();
        typeCredentials(m_fingerprint, QString());
        QCOMPARE(scalar(QStringLiteral("select \"fHub\" from \"tDatabase\"")), m_fingerprint);
        synchronise();
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QCOMPARE(scalar(QStringLiteral("select \"fName\" from \"tUser\" where \"fObject\" = 'HUBUSER00002'")), QStringLiteral("stranger"));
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
        // B's packet brings its group.
        const auto [code, out] = runHub({QStringLiteral("--database"), m_hub, QStringLiteral("--add-station"), QStringLiteral("B"),
                                         QStringLiteral("--may-change-users")});
        QVERIFY2(code == 0, qPrintable(out));
        RealStation b(QStringLiteral("B"), 2002);
        b.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        // B's administrator recorded the hub: it passes on the users "Офис" sent.
        b.exec(QStringLiteral("update \"tDatabase\" set \"fHub\" = '%1'").arg(m_fingerprint));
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

    // A station the hub's administrator did not allow to change users sends
    // an administrator "evil" with no password and a changed contact: the
    // packet is refused whole, naming the station and the row; nothing changes
    // at the hub, nothing reaches the other stations. Allowed with
    // --set-station while the hub runs, the same packet goes.
    void stationNotAllowedCannotChangeUsers() {
        const auto [code, out] = runHub({QStringLiteral("--database"), m_hub, QStringLiteral("--add-station"), QStringLiteral("Склад")});
        QVERIFY2(code == 0, qPrintable(out));
        QCOMPARE(printed(out).value(QStringLiteral("may-change-users")), QStringLiteral("no"));
        const QString secret = printed(out).value(QStringLiteral("secret"));
        RealStation c(QStringLiteral("Склад"), 3003);
        c.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        // Its administrator recorded the hub, so the hub's users reach it.
        c.exec(QStringLiteral("update \"tDatabase\" set \"fHub\" = '%1'").arg(m_fingerprint));
        auto run = [&] {
            QSslSocket client;
            try {
                RunSync(client, endpointTo(m_server.Port(), m_fingerprint, secret, c.name()), QStringLiteral("hub"),
                        [&c] { return c.newReply(kGroup); }, {});
            } catch (const Exception &e) {
                return e.message();
            }
            return QString();
        };
        // Its first run changes no user: it takes what the hub has.
        QCOMPARE(run(), QString());
        const QString nameSql = QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(kContact1);
        const QString name = c.scalar(nameSql);
        QVERIFY(!name.isEmpty());
        c.exec(QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('EVILUSER0001', '%1', 'evil', 'AV')")
                   .arg(kGroup));
        c.exec(QStringLiteral("execute procedure \"pObjectChanged\"('EVILUSER0001', 'User')"));
        c.call(QStringLiteral("pContactUpdate"), {{QStringLiteral("fObject"), kContact1},
                                                  {QStringLiteral("fGroup"), kGroup},
                                                  {QStringLiteral("fName"), QStringLiteral("Правка со склада")},
                                                  {QStringLiteral("fKind"), kNone}});
        const QString stationSql = QStringLiteral("select \"fAt\", \"fThink\", \"fGID\" from \"tStation\" where \"fName\" = 'Склад'");
        const QString stationBefore = hubScalar(stationSql);
        const QString refused = run();
        QVERIFY2(refused.startsWith(QStringLiteral("Сервер репликации сообщил об ошибке, синхронизация прервана. Сообщение сервера:\n"
                                                   "Пакет станции \"Склад\" добавляет или меняет пользователей, "
                                                   "группы или права (строка ")) &&
                     refused.endsWith(QStringLiteral(", таблица User, запись EVILUSER0001), а сервер репликации не разрешает этой станции "
                                                     "их менять. Пакет не принят, данные не изменены")),
                 qPrintable(refused));
        QCOMPARE(hubScalar(QStringLiteral("select count(*) from \"tUser\" where \"fObject\" = 'EVILUSER0001' or \"fName\" = 'evil'")),
                 QStringLiteral("0"));
        QCOMPARE(hubScalar(nameSql), name);
        QCOMPARE(hubScalar(stationSql), stationBefore);
        // "Офис" synchronises: nothing of it arrives.
        synchronise();
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QCOMPARE(scalar(QStringLiteral("select count(*) from \"tUser\" where \"fName\" = 'evil'")), QStringLiteral("0"));
        QCOMPARE(scalar(nameSql), name);

        const auto [setCode, setOut] =
            runHub({QStringLiteral("--database"), m_hub, QStringLiteral("--set-station"), QStringLiteral("Склад"), QStringLiteral("--may-change-users")});
        QVERIFY2(setCode == 0, qPrintable(setOut));
        QCOMPARE(printed(setOut).value(QStringLiteral("may-change-users")), QStringLiteral("yes"));
        QCOMPARE(run(), QString());
        QCOMPARE(hubScalar(QStringLiteral("select \"fName\", \"fRights\" from \"tUser\" where \"fObject\" = 'EVILUSER0001'")),
                 QStringLiteral("evil|AV"));
        QCOMPARE(hubScalar(nameSql), QStringLiteral("Правка со склада"));
        // And back: the station's secret stays, its permission goes.
        const auto [unsetCode, unsetOut] = runHub({QStringLiteral("--database"), m_hub, QStringLiteral("--set-station"), QStringLiteral("Склад")});
        QVERIFY2(unsetCode == 0, qPrintable(unsetOut));
        QVERIFY(!hubKeysLine(QStringLiteral("Склад")).isEmpty());
        QVERIFY(!hubKeysLine(QStringLiteral("Склад")).endsWith("\tusers"));
        QCOMPARE(run(), QString());
        const auto [unknownCode, unknownOut] = runHub({QStringLiteral("--database"), m_hub, QStringLiteral("--set-station"), QStringLiteral("Нет такой")});
        QVERIFY2(unknownCode == 1 && unknownOut.contains(QStringLiteral("no station")), qPrintable(unknownOut));
    }

    // The commands beside the hub on a database that is not there: refused
    // with a message, nothing printed of a secret, nothing written.
    void commandsOnAMissingDatabaseWriteNothing_data() {
        QTest::addColumn<QStringList>("command");
        QTest::addColumn<QString>("said");
        const QString missing = QStringLiteral("does not exist");
        QTest::newRow("--add-station") << QStringList{QStringLiteral("--add-station"), QStringLiteral("X")} << missing;
        QTest::newRow("--add-station --may-change-users")
            << QStringList{QStringLiteral("--add-station"), QStringLiteral("X"), QStringLiteral("--may-change-users")} << missing;
        QTest::newRow("--set-station") << QStringList{QStringLiteral("--set-station"), QStringLiteral("X")} << missing;
        QTest::newRow("--reset-station") << QStringList{QStringLiteral("--reset-station"), QStringLiteral("X")} << missing;
        QTest::newRow("the hub itself") << QStringList{QStringLiteral("--port"), QStringLiteral("0")} << QString();
    }
    void commandsOnAMissingDatabaseWriteNothing() {
        QFETCH(QStringList, command);
        QFETCH(QString, said);
        QTemporaryDir dir;
        const auto [code, out] = runHub(QStringList{QStringLiteral("--database"), dir.filePath(QStringLiteral("hub.gdb"))} + command);
        QVERIFY2(code != 0, qPrintable(out));
        QVERIFY2(out.contains(said), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("secret")) && !out.contains(QStringLiteral("listening")), qPrintable(out));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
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

    // An administrator demotes the user: the rights row comes by a
    // synchronisation from the recorded hub, or is written on a shared
    // database; the station drops the rights at once or at its next poll,
    // with a message.
    void demotedUserLosesTheRights_data() {
        QTest::addColumn<bool>("bySync");
        QTest::newRow("rights row from the hub") << true;
        QTest::newRow("changed on a shared database, next poll") << false;
    }
    void demotedUserLosesTheRights() {
        QFETCH(bool, bySync);
        typeCredentials(m_fingerprint, m_secret);
        setMyRights(QStringLiteral("AV"));
        m_db.messages.clear();
        QVERIFY(m_window->TBItem13->isEnabled());
        const QString me = dtmMain->CurrentUserID.trimmed();
        auto back = qScopeGuard([&] { setMyRights(QStringLiteral("AV")); });
        if (bySync) {
            // The hub holds the user as another station's administrator demoted it.
            const QString group = dtmMain->CurrentUserGroup.trimmed();
            hubExec({QStringLiteral("update or insert into \"tGroup\" (\"fObject\", \"fName\") values ('%1', '%2') matching (\"fObject\")")
                         .arg(group, scalar(QStringLiteral("select \"fName\" from \"tGroup\" where \"fObject\" = '%1'").arg(group))),
                     QStringLiteral("update or insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('%1', '%2', '%3', 'NN') "
                                    "matching (\"fObject\")")
                         .arg(me, group, dtmMain->CurrentUserName.trimmed()),
                     QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Group')").arg(group),
                     QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'User')").arg(me)});
            synchronise();
        } else {
            FbDatabase other;
            other.setDatabaseName(dtmMain->dtbMain.databaseName());
            other.setUserName(QStringLiteral("SYSDBA"));
            other.open();
            FbTransaction t(&other);
            t.start();
            FbStatement st(&other, &t);
            st.setSql(QStringLiteral("update \"tUser\" set \"fRights\" = 'NN' where \"fObject\" = '%1'").arg(me));
            st.execute();
            st.close();
            t.commit();
            other.close();
            QVERIFY(dtmMain->IsAdmin());
            m_window->LastPollTick = -1;
            m_window->timTimeTimer();
        }
        QCOMPARE(m_db.messages, QStringList{QStringLiteral("Администратор снял права администратора у пользователя \"%1\": "
                                                           "команды администратора больше недоступны.")
                                                .arg(dtmMain->CurrentUserName.trimmed())});
        QCOMPARE(myRights(), QStringLiteral("NN"));
        QCOMPARE(dtmMain->CurrentUserRights, QStringLiteral("NN"));
        QVERIFY(!dtmMain->IsAdmin());
        QVERIFY(!m_window->TBItem13->isEnabled());
        QVERIFY_THROWS_EXCEPTION(Exception, TfrmStation::Execute());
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

    // A user deleted by an administrator is told so at the next poll, and the
    // window closes before a save names the missing user. (The window is gone
    // after this case: it stays the last.)
    void deletedUserIsToldAtTheNextPoll() {
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") "
                                                          "values ('GONEUSER0001', '%1', 'temp', 'NN')")
                                               .arg(dtmMain->CurrentUserGroup.trimmed()));
        dtmMain->SetCurrentUser(*MakeVarList({Variant("fObject"), Variant("GONEUSER0001"), Variant("fGroup"), Variant(dtmMain->CurrentUserGroup),
                                              Variant("fName"), Variant("temp"), Variant("fRights"), Variant("NN")}));
        m_window->ApplyUser();
        m_window->LastPollTick = -1;
        m_window->timTimeTimer();
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("delete from \"tUser\" where \"fObject\" = 'GONEUSER0001'"));
        m_window->LastPollTick = -1;
        m_window->timTimeTimer();
        QCOMPARE(m_db.messages, QStringList{QStringLiteral("Пользователь \"temp\" удалён администратором. Работа под этим пользователем "
                                                           "невозможна, программа будет закрыта.")});
        QCOMPARE(dtmMain->CurrentUserRights, QStringLiteral("NN"));
        QTRY_VERIFY(!m_window->isVisible());
    }
};

QTEST_MAIN(TestSyncTls)
#include "tst_sync_tls.moc"
