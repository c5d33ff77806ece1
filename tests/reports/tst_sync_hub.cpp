#include "AppServices.h"
#include "RealStation.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmMainBackup.h"
#include "UqdProgress.h"
#include "SyncServer.h"
#include "UprgSync.h"

#include <QTcpSocket>

// Stations A and B and the hub, all made by the launcher: what one station
// enters reaches the other through the hub, and back.
class TestSyncHub : public QObject {
    Q_OBJECT
    QTemporaryDir m_keyDir;

    // A TCP run of the station against the hub; the failure's text, if any.
    static QString sync(RealStation &station, int port, const QString &group = kGroup, bool syncAll = false) {
        TSyncEndpoint e;
        e.Port = port;
        e.ReadMs = 60000;
        QTcpSocket client;
        try {
            RunSync(client, e, QStringLiteral("hub"), [&] { return station.newReply(group, syncAll); }, {});
        } catch (const Exception &ex) {
            return ex.message();
        }
        return QString();
    }

    // The data lines of the n-th request the hub recorded.
    static QStringList requestLines(const QString &folder, int n) {
        QFile f(QDir(folder).filePath(QStringLiteral("request-%1.bin").arg(n)));
        if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("<no request %1>").arg(n)};
        QByteArray bytes = f.readAll();
        for (int i = 0; i < 3; ++i) bytes = bytes.mid(bytes.indexOf('\n') + 1);
        const auto root = XmlLoadBytes(bytes.mid(4));
        return root->ChildByName(QStringLiteral("data"))->Content().AsString().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    // The program's first start on a database: it takes its GID and its
    // first user "user".
    static QString firstStart(const QString &db) {
        QTemporaryDir folder;
        writeTestFile(folder.filePath(QStringLiteral("settings.xml")),
                      Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                                    "<params><connection><path>%1</path></connection></params>").arg(db)));
        SetProgramFolderForTests(folder.path());
        TdtmMain dm;
        dtmMain = &dm;
        dm.DataModuleCreate({});
        const bool connected = dm.Connected();
        dm.CloseConnection();
        dm.DataModuleDestroy();
        dtmMain = nullptr;
        return connected ? QString() : QStringLiteral("no silent login into ") + db;
    }

private slots:
    void initTestCase() {
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        AppServices::hooks().messageBox = [](const QString &text, const QString &, AppServices::Icon) { qWarning("%s", qPrintable(text)); };
    }
    void stationsKeepInStepThroughTheHub();
    void changesLeftOutTravelOnceSyncAllIsOn();
    void secondUserOfOneLoginIsRefused();
    void secondStationFromABackupOfTheFirst();
};

void TestSyncHub::stationsKeepInStepThroughTheHub() {
    try {
        QTemporaryDir hubDir, record;
        const QString hubPath = hubDir.filePath(QStringLiteral("hub.gdb"));
        const QString hubMade = MakeHubDatabase(hubPath);
        QVERIFY2(hubMade.isEmpty(), qPrintable(hubMade));
        SyncServer server;
        const QString started =
            server.Start({QStringLiteral("--database"), hubPath, QStringLiteral("--plain"), QStringLiteral("--register"), QStringLiteral("--record"), record.path()});
        QVERIFY2(started.isEmpty(), qPrintable(started));

        RealStation a(QStringLiteral("A"), 1001);
        RealStation b(QStringLiteral("B"), 2002);
        for (RealStation *s : {&a, &b}) s->exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        fill(a);

        QCOMPARE(sync(a, server.Port()), QString());
        QCOMPARE(requestLines(record.path(), 1).size(), 9);
        QCOMPARE(sync(b, server.Port()), QString());
        QCOMPARE(b.contents(), a.contents());
        QCOMPARE(b.blob(QStringLiteral("select \"fContent\" from \"tAttach\" where \"fObject\" = '%1'").arg(kAttach)), everyByte());
        QCOMPARE(b.scalar(QStringLiteral("select \"fNative\" from \"tObject\" where \"UID\" = '%1'").arg(kEvent1)), QStringLiteral("9000"));

        // A change made in B comes back to A.
        b.call(QStringLiteral("pOfficeUpdate"), {{QStringLiteral("fObject"), kOffice},
                                                 {QStringLiteral("fContact"), kContact1},
                                                 {QStringLiteral("fName"), QStringLiteral("Склад «Юг»; 'второй'")},
                                                 {QStringLiteral("fAddress"), Variant::null()}});
        QCOMPARE(sync(b, server.Port()), QString());
        QCOMPARE(sync(a, server.Port()), QString());
        QCOMPARE(a.contents(), b.contents());
        QCOMPARE(a.scalar(QStringLiteral("select \"fName\" from \"tOffice\" where \"fObject\" = '%1'").arg(kOffice)),
                 QStringLiteral("Склад «Юг»; 'второй'"));

        // Nothing changed: a second run carries no data lines and changes nothing.
        const QString ageBefore = a.scalar(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database"));
        const QStringList contentsBefore = a.contents();
        QCOMPARE(sync(a, server.Port()), QString());
        QCOMPARE(requestLines(record.path(), 5), QStringList());
        QCOMPARE(a.scalar(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database")), ageBefore);
        QCOMPARE(a.contents(), contentsBefore);

        // A deletion does not travel; the row deleted in B and changed in A
        // comes back to B, and the exchanges go on.
        b.exec(QStringLiteral("execute procedure \"pObjectDelete\"('%1', 0)").arg(kContact2));
        QCOMPARE(b.scalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(kContact2)), QStringLiteral("0"));
        QCOMPARE(sync(b, server.Port()), QString());
        QCOMPARE(a.scalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(kContact2)), QStringLiteral("1"));
        a.call(QStringLiteral("pContactUpdate"), {{QStringLiteral("fObject"), kContact2},
                                                  {QStringLiteral("fGroup"), kGroup},
                                                  {QStringLiteral("fName"), QStringLiteral("Снова здесь")},
                                                  {QStringLiteral("fKind"), kNone}});
        QCOMPARE(sync(a, server.Port()), QString());
        QCOMPARE(sync(b, server.Port()), QString());
        QCOMPARE(b.scalar(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(kContact2)), QStringLiteral("Снова здесь"));
        QCOMPARE(b.contents(), a.contents());
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

// B works in its own group: its edit of A's contact stays home while
// sync-all is off, and travels with the first run after it is turned on.
void TestSyncHub::changesLeftOutTravelOnceSyncAllIsOn() {
    try {
        QTemporaryDir hubDir, record;
        const QString hubPath = hubDir.filePath(QStringLiteral("hub.gdb"));
        const QString hubMade = MakeHubDatabase(hubPath);
        QVERIFY2(hubMade.isEmpty(), qPrintable(hubMade));
        SyncServer server;
        const QString started =
            server.Start({QStringLiteral("--database"), hubPath, QStringLiteral("--plain"), QStringLiteral("--register"), QStringLiteral("--record"), record.path()});
        QVERIFY2(started.isEmpty(), qPrintable(started));

        RealStation a(QStringLiteral("A"), 1001);
        RealStation b(QStringLiteral("B"), 2002);
        for (RealStation *s : {&a, &b}) s->exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        const QString groupB = QStringLiteral("B00000000G01");
        fill(a);
        b.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), groupB}, {QStringLiteral("fName"), QStringLiteral("Отдел «Юг»")}});
        QCOMPARE(sync(a, server.Port()), QString());
        QCOMPARE(sync(b, server.Port(), groupB), QString());
        QCOMPARE(sync(a, server.Port()), QString());
        QCOMPARE(b.contents(), a.contents());

        const QString nameSql = QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(kContact1);
        const QString before = a.scalar(nameSql);
        b.call(QStringLiteral("pContactUpdate"), {{QStringLiteral("fObject"), kContact1},
                                                  {QStringLiteral("fGroup"), kGroup},
                                                  {QStringLiteral("fName"), QStringLiteral("Правка из B")},
                                                  {QStringLiteral("fKind"), kNone}});
        // Another group's row: left out while sync-all is off, run after run.
        QCOMPARE(sync(b, server.Port(), groupB), QString());
        QCOMPARE(requestLines(record.path(), 4), QStringList());
        QCOMPARE(sync(b, server.Port(), groupB), QString());
        QCOMPARE(requestLines(record.path(), 5), QStringList());
        QCOMPARE(sync(a, server.Port()), QString());
        QCOMPARE(a.scalar(nameSql), before);

        // Sync-all on: the next run carries it, once.
        QCOMPARE(sync(b, server.Port(), groupB, true), QString());
        const QStringList carried = requestLines(record.path(), 7);
        QVERIFY2(carried.size() >= 1 && carried.join(u'\n').contains(kContact1), qPrintable(carried.join(u'\n')));
        QCOMPARE(sync(a, server.Port()), QString());
        QCOMPARE(a.scalar(nameSql), QStringLiteral("Правка из B"));
        QCOMPARE(sync(b, server.Port(), groupB, true), QString());
        QCOMPARE(requestLines(record.path(), 9), QStringList());
        QCOMPARE(b.contents(), a.contents());
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

// Two databases made by the launcher each have their own user "user": a
// packet that would add the other is refused whole.
void TestSyncHub::secondUserOfOneLoginIsRefused() {
    try {
        RealStation a(QStringLiteral("A"), 1001, true);
        RealStation b(QStringLiteral("B"), 2002, true);
        for (RealStation *s : {&a, &b}) {
            const QString started = firstStart(s->path());
            QVERIFY2(started.isEmpty(), qPrintable(started));
        }
        a.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('B', 0, 0)"));
        b.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('A', 0, 0)"));
        const QString users = QStringLiteral("select \"fObject\", \"fName\" from \"tUser\" order by \"fObject\"");
        QCOMPARE(a.rows(users).size(), 1);
        QVERIFY2(a.rows(users) != b.rows(users), qPrintable(a.rows(users).join(u' ')));
        // B's user works in the group its first start made.
        const QByteArray packet = b.packetFor(QStringLiteral("A"), b.scalar(QStringLiteral("select \"fGroup\" from \"tUser\"")));
        QVERIFY(lineIds(packet).contains(b.scalar(QStringLiteral("select \"fObject\" from \"tUser\""))));
        const QStringList before = a.contents();
        const QString stationRow = a.scalar(QStringLiteral("select \"fAt\", \"fThink\", \"fGID\" from \"tStation\""));
        QString error;
        try {
            a.apply(packet);
        } catch (const Exception &e) {
            error = e.message();
        }
        QCOMPARE(error, QStringLiteral("Пакет станции \"B\" добавляет пользователя \"user\", а в этой базе данных уже есть другой "
                                       "пользователь с этим именем: два пользователя с одним именем не смогут войти. "
                                       "Пакет не принят, данные не изменены"));
        QCOMPARE(a.contents(), before);
        QCOMPARE(a.rows(users).size(), 1);
        QCOMPARE(a.scalar(QStringLiteral("select \"fAt\", \"fThink\", \"fGID\" from \"tStation\"")), stationRow);
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

// The second station as the README adds it: a backup of the first restored,
// then its own GID and name; one user "user", the same group, everything in
// step both ways through the hub.
void TestSyncHub::secondStationFromABackupOfTheFirst() {
    try {
        QTemporaryDir hubDir, backupDir;
        const QString hubPath = hubDir.filePath(QStringLiteral("hub.gdb"));
        const QString hubMade = MakeHubDatabase(hubPath);
        QVERIFY2(hubMade.isEmpty(), qPrintable(hubMade));
        SyncServer server;
        const QString started = server.Start({QStringLiteral("--database"), hubPath, QStringLiteral("--plain"), QStringLiteral("--register")});
        QVERIFY2(started.isEmpty(), qPrintable(started));

        RealStation a(QStringLiteral("A"), 0, true);
        const QString firstA = firstStart(a.path());
        QVERIFY2(firstA.isEmpty(), qPrintable(firstA));
        a.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        const QString group = a.scalar(QStringLiteral("select \"fGroup\" from \"tUser\""));
        a.call(QStringLiteral("pContactInsert"), {{QStringLiteral("fObject"), kContact1}, {QStringLiteral("fGroup"), group}, {QStringLiteral("fName"), QStringLiteral("Первый")}});
        QCOMPARE(sync(a, server.Port(), group), QString());

        const QString gbk = backupDir.filePath(QStringLiteral("a.gbk"));
        TqdTextProgress backup, restore;
        StartBackup(gbk, a.path(), QStringLiteral("SYSDBA"), &backup, QString());
        RealStation b(QStringLiteral("B"), 0, true);
        b.remake([&](const QString &path) { StartRestore(gbk, path, QStringLiteral("SYSDBA"), &restore, QString()); });
        // "Новый": a GID of its own; and its own name.
        b.exec(QStringLiteral("update \"tDatabase\" set \"GID\" = 2002, \"fName\" = 'B'"));
        QVERIFY(a.scalar(QStringLiteral("select \"GID\" from \"tDatabase\"")) != QStringLiteral("2002"));
        QCOMPARE(firstStart(b.path()), QString());   // the silent login still works

        b.call(QStringLiteral("pContactInsert"), {{QStringLiteral("fObject"), kContact2}, {QStringLiteral("fGroup"), group}, {QStringLiteral("fName"), QStringLiteral("Второй")}});
        QCOMPARE(sync(b, server.Port(), group), QString());
        QCOMPARE(sync(a, server.Port(), group), QString());
        a.call(QStringLiteral("pContactUpdate"), {{QStringLiteral("fObject"), kContact2}, {QStringLiteral("fGroup"), group}, {QStringLiteral("fName"), QStringLiteral("Второй, из A")}});
        QCOMPARE(sync(a, server.Port(), group), QString());
        QCOMPARE(sync(b, server.Port(), group), QString());

        const QString users = QStringLiteral("select \"fName\" from \"tUser\"");
        const QString contacts = QStringLiteral("select \"fObject\", \"fGroup\", \"fName\" from \"tContact\" where \"fObject\" > '000000000000' order by \"fObject\"");
        for (RealStation *s : {&a, &b}) {
            QCOMPARE(s->rows(users), QStringList{QStringLiteral("user")});
            QCOMPARE(s->rows(contacts), QStringList({kContact1 + u'|' + group + QStringLiteral("|Первый"),
                                                     kContact2 + u'|' + group + QStringLiteral("|Второй, из A")}));
        }
        QCOMPARE(b.contents(), a.contents());
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestSyncHub)
#include "tst_sync_hub.moc"
