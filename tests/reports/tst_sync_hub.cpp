/*
 * Tests that stations A and B stay in step through a hub process, each run going over TCP. Each
 * test makes a hub database with MakeHubDatabase, starts a SyncServer on it with command-line
 * flags, gives each RealStation a partner row named 'hub', and then drives runs with sync(). When
 * the hub gets --record with a folder, the helpers read the request-N.bin files from that folder
 * back to check what travelled and how often. Once the hub is stopped, a test may open its
 * database file directly and count the contacts there. firstStart runs the program's data module
 * once against a database, the way a first launch would.
 */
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
    static QString sync(RealStation &station, int port, const QString &group = kGroup, bool syncAll = false, qint32 partLimit = 0,
                        const std::function<void(const QString &)> &addLine = {}) {
        TSyncEndpoint e;
        e.Port = port;
        e.ReadMs = 60000;
        // Zero or a negative limit leaves the endpoint's own PartLimit as it is; the part tests
        // pass 24000 bytes here and give the hub the same value as --max-request.
        if (partLimit > 0) e.PartLimit = partLimit;
        QTcpSocket client;
        try {
            // RunSync gets a lambda rather than a ready packet, so the station builds its reply
            // with newReply only when RunSync asks for one. The syncAll flag is passed through so
            // the station decides which rows of other groups to include.
            RunSync(client, e, QStringLiteral("hub"), [&] { return station.newReply(group, syncAll); }, addLine);
        } catch (const Exception &ex) {
            // Every failure of the run comes back as its message, so an empty string means
            // success. Tests either compare the result with QString() or check the start of the
            // message.
            return ex.message();
        }
        return QString();
    }

    // The packet of the n-th request the hub recorded, and its size on the wire.
    static QByteArray requestPacket(const QString &folder, int n, qint64 *wire = nullptr) {
        QFile f(QDir(folder).filePath(QStringLiteral("request-%1.bin").arg(n)));
        if (!f.open(QIODevice::ReadOnly)) return {};
        QByteArray bytes = f.readAll();
        // Drops the first three newline-ended lines of the record file. If a newline is missing,
        // indexOf gives -1 and mid(0) keeps the bytes unchanged.
        for (int i = 0; i < 3; ++i) bytes = bytes.mid(bytes.indexOf('\n') + 1);
        // The size is counted after the four leading bytes, so it equals the returned packet's
        // size. A missing file returns an empty array and leaves *wire untouched.
        if (wire) *wire = bytes.size() - 4;
        return bytes.mid(4);
    }
    static QString headerOf(const QByteArray &packet, const QString &name) {
        // Parses the packet as XML and returns the text of the child with that name. The part test
        // reads "think" and "age" this way.
        return XmlLoadBytes(packet)->ChildByName(name)->Content().AsString();
    }
    static int requestCount(const QString &folder) {
        // Only files matching request-*.bin are counted. Tests use this count as the number of the
        // latest request, for example before + 1 after one more run.
        return static_cast<int>(QDir(folder).entryList({QStringLiteral("request-*.bin")}, QDir::Files).size());
    }

    static QString contactsOf(RealStation &s, const QString &prefix) {
        // Both counts come back in one scalar string. Equal counts mean no contact id is stored
        // twice, which is why the tests expect "400|400".
        return s.scalar(QStringLiteral("select count(*), count(distinct \"fObject\") from \"tContact\" where \"fObject\" starting with '%1'").arg(prefix));
    }
    static QString contactsOf(FbDatabase &db, const QString &prefix) {
        FbTransaction t(&db, {QStringLiteral("read")});
        const QStringList r =
            TextRows(db, t, QStringLiteral("select count(*), count(distinct \"fObject\") from \"tContact\" where \"fObject\" starting with '%1'").arg(prefix));
        // The same two counts, read from a database opened directly, which is the hub file after
        // its server has stopped. If the query returns no row, the result is an empty string.
        return r.isEmpty() ? QString() : r.first();
    }
    // How often each of the prefix's contacts stands in the recorded requests.
    static QHash<QString, int> linesPerContact(const QString &folder, const QString &prefix) {
        // requestCount is evaluated on every pass of the loop, so the range covers every file
        // present when the call is made.
        QHash<QString, int> seen;
        for (int n = 1; n <= requestCount(folder); ++n)
            for (const QString &line : requestLines(folder, n))
                if (line.startsWith(QStringLiteral("Contact")) && line.mid(17, 12).startsWith(prefix)) ++seen[line.mid(17, 12)];
        return seen;
    }

    // The data lines of the n-th request the hub recorded.
    static QStringList requestLines(const QString &folder, int n) {
        QFile f(QDir(folder).filePath(QStringLiteral("request-%1.bin").arg(n)));
        // A missing file gives one placeholder line instead of an empty list. A comparison with
        // QStringList() then fails and shows which request number was absent.
        if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("<no request %1>").arg(n)};
        QByteArray bytes = f.readAll();
        for (int i = 0; i < 3; ++i) bytes = bytes.mid(bytes.indexOf('\n') + 1);
        const auto root = XmlLoadBytes(bytes.mid(4));
        // Data lines are split on CRLF with empty parts skipped. A run that carries no changes
        // therefore yields an empty list, which the tests compare against.
        return root->ChildByName(QStringLiteral("data"))->Content().AsString().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    // The program's first start on a database: it takes its GID and its
    // first user "user".
    static QString firstStart(const QString &db) {
        QTemporaryDir folder;
        // The settings file is written in Windows-1251, as its XML declaration says, and holds
        // only the database path. The temporary folder and the file are removed when firstStart
        // returns.
        writeTestFile(folder.filePath(QStringLiteral("settings.xml")),
                      Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                                    "<params><connection><path>%1</path></connection></params>").arg(db)));
        SetProgramFolderForTests(folder.path());
        TdtmMain dm;
        // The global dtmMain points at this stack object only while it lives. It is reset to
        // nullptr after DataModuleDestroy so that no later code sees a destroyed module.
        dtmMain = &dm;
        dm.DataModuleCreate({});
        // The connection state is read before CloseConnection, because afterwards it would no
        // longer show whether the silent login succeeded.
        const bool connected = dm.Connected();
        dm.CloseConnection();
        dm.DataModuleDestroy();
        dtmMain = nullptr;
        return connected ? QString() : QStringLiteral("no silent login into ") + db;
    }

private slots:
    void initTestCase() {
        // The key file path lies in a temporary folder owned by the test object, so every test in
        // the case shares it. The messageBox hook sends any message the code would show to the
        // test log as a warning.
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        AppServices::hooks().messageBox = [](const QString &text, const QString &, AppServices::Icon) { qWarning("%s", qPrintable(text)); };
    }
    void stationsKeepInStepThroughTheHub();
    void changesLeftOutTravelOnceSyncAllIsOn();
    void secondUserOfOneLoginIsRefused();
    void secondStationFromABackupOfTheFirst();
    void bigStationSynchronisesInParts();
    void interruptedRunResumesFromItsLastPart();
    void resetStationLetsAReAddedPartnerIn();
};

void TestSyncHub::stationsKeepInStepThroughTheHub() {
    try {
        // The record folder receives the hub's requests numbered from 1 in run order. The indices
        // used below follow that order: A, B, B, A, then A makes the fifth request.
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
        // Each station starts with a 'hub' partner row whose fAt and fThink are zero. That makes
        // the first run send everything the station holds.
        for (RealStation *s : {&a, &b}) s->exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        fill(a);

        QCOMPARE(sync(a, server.Port()), QString());
        // Request 1 is A's first run, carrying the rows fill(a) made, nine data lines in all.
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
        // B runs first so the hub has B's office change before A's run fetches it.
        QCOMPARE(sync(b, server.Port()), QString());
        QCOMPARE(sync(a, server.Port()), QString());
        QCOMPARE(a.contents(), b.contents());
        QCOMPARE(a.scalar(QStringLiteral("select \"fName\" from \"tOffice\" where \"fObject\" = '%1'").arg(kOffice)),
                 QStringLiteral("Склад «Юг»; 'второй'"));

        // Nothing changed: a second run carries no data lines and changes nothing.
        const QString ageBefore = a.scalar(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database"));
        const QStringList contentsBefore = a.contents();
        QCOMPARE(sync(a, server.Port()), QString());
        // The runs so far are A, B, B, A and now A, so this is the fifth request. An empty list
        // means nothing travelled.
        QCOMPARE(requestLines(record.path(), 5), QStringList());
        QCOMPARE(a.scalar(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database")), ageBefore);
        QCOMPARE(a.contents(), contentsBefore);

        // A deletion does not travel; the row deleted in B and changed in A
        // comes back to B, and the exchanges go on.
        b.exec(QStringLiteral("execute procedure \"pObjectDelete\"('%1', 0)").arg(kContact2));
        // The contact is gone from B locally. After B's run A still holds it, because the deletion
        // is not sent.
        QCOMPARE(b.scalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(kContact2)), QStringLiteral("0"));
        QCOMPARE(sync(b, server.Port()), QString());
        QCOMPARE(a.scalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(kContact2)), QStringLiteral("1"));
        a.call(QStringLiteral("pContactUpdate"), {{QStringLiteral("fObject"), kContact2},
                                                  {QStringLiteral("fGroup"), kGroup},
                                                  {QStringLiteral("fName"), QStringLiteral("Снова здесь")},
                                                  {QStringLiteral("fKind"), kNone}});
        QCOMPARE(sync(a, server.Port()), QString());
        // A changed the row after B deleted it, so A's run sends it up and B's run brings it back.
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
        // B runs with groupB as its group. kContact1 belongs to kGroup, so for B it is another
        // group's row.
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
        // Requests 1 to 3 were A, B, A, so B's edit-only run is request 4. Its empty data shows
        // the edit was left out.
        QCOMPARE(requestLines(record.path(), 4), QStringList());
        QCOMPARE(sync(b, server.Port(), groupB), QString());
        QCOMPARE(requestLines(record.path(), 5), QStringList());
        // A's run is request 6, and A's name for the contact stays as it was before B's edit.
        QCOMPARE(sync(a, server.Port()), QString());
        QCOMPARE(a.scalar(nameSql), before);

        // Sync-all on: the next run carries it, once.
        QCOMPARE(sync(b, server.Port(), groupB, true), QString());
        // With sync-all on, request 7 must carry the edit. The check only asks that kContact1
        // appear somewhere in its lines.
        const QStringList carried = requestLines(record.path(), 7);
        QVERIFY2(carried.size() >= 1 && carried.join(u'\n').contains(kContact1), qPrintable(carried.join(u'\n')));
        QCOMPARE(sync(a, server.Port()), QString());
        QCOMPARE(a.scalar(nameSql), QStringLiteral("Правка из B"));
        QCOMPARE(sync(b, server.Port(), groupB, true), QString());
        // Request 8 was A's run, so this is request 9. It is empty because the edit is not sent a
        // second time.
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
        // Each station gets its own database path here, and firstStart then gives each database
        // its own user "user".
        RealStation a(QStringLiteral("A"), 1001, true);
        RealStation b(QStringLiteral("B"), 2002, true);
        for (RealStation *s : {&a, &b}) {
            const QString started = firstStart(s->path());
            QVERIFY2(started.isEmpty(), qPrintable(started));
        }
        // The stations name each other as partners, with no hub row. The packet goes from B to A
        // directly through packetFor and apply.
        a.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('B', 0, 0)"));
        b.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('A', 0, 0)"));
        const QString users = QStringLiteral("select \"fObject\", \"fName\" from \"tUser\" order by \"fObject\"");
        QCOMPARE(a.rows(users).size(), 1);
        QVERIFY2(a.rows(users) != b.rows(users), qPrintable(a.rows(users).join(u' ')));
        // B's user works in the group its first start made.
        const QByteArray packet = b.packetFor(QStringLiteral("A"), b.scalar(QStringLiteral("select \"fGroup\" from \"tUser\"")));
        QVERIFY(lineIds(packet).contains(b.scalar(QStringLiteral("select \"fObject\" from \"tUser\""))));
        const QStringList before = a.contents();
        // The partner row is saved beforehand so the test can show that a refused packet left A's
        // counters and GID as they were.
        const QString stationRow = a.scalar(QStringLiteral("select \"fAt\", \"fThink\", \"fGID\" from \"tStation\""));
        QString error;
        try {
            // If apply does not throw, error stays empty and the QCOMPARE below fails with the
            // missing message.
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

        // Station A is created with GID 0, and firstStart supplies its user and group as the
        // program's first start would.
        RealStation a(QStringLiteral("A"), 0, true);
        const QString firstA = firstStart(a.path());
        QVERIFY2(firstA.isEmpty(), qPrintable(firstA));
        a.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        const QString group = a.scalar(QStringLiteral("select \"fGroup\" from \"tUser\""));
        a.call(QStringLiteral("pContactInsert"), {{QStringLiteral("fObject"), kContact1}, {QStringLiteral("fGroup"), group}, {QStringLiteral("fName"), QStringLiteral("Первый")}});
        QCOMPARE(sync(a, server.Port(), group), QString());

        const QString gbk = backupDir.filePath(QStringLiteral("a.gbk"));
        TqdTextProgress backup, restore;
        // The backup is taken after A's first run, so B's restored database starts with A's
        // partner row for the hub.
        StartBackup(gbk, a.path(), QStringLiteral("SYSDBA"), &backup, QString());
        RealStation b(QStringLiteral("B"), 0, true);
        // remake runs the restore into B's own database path in place of a fresh database.
        b.remake([&](const QString &path) { StartRestore(gbk, path, QStringLiteral("SYSDBA"), &restore, QString()); });
        // "Новый": a GID of its own; and its own name.
        b.exec(QStringLiteral("update \"tDatabase\" set \"GID\" = 2002, \"fName\" = 'B'"));
        // Only B's copy was changed: A keeps a different GID, so the hub sees two distinct
        // stations.
        QVERIFY(a.scalar(QStringLiteral("select \"GID\" from \"tDatabase\"")) != QStringLiteral("2002"));
        QCOMPARE(firstStart(b.path()), QString());   // the silent login still works

        b.call(QStringLiteral("pContactInsert"), {{QStringLiteral("fObject"), kContact2}, {QStringLiteral("fGroup"), group}, {QStringLiteral("fName"), QStringLiteral("Второй")}});
        QCOMPARE(sync(b, server.Port(), group), QString());
        QCOMPARE(sync(a, server.Port(), group), QString());
        // A edits the contact that B created. The final check expects A's text, "Второй, из A", on
        // both stations.
        a.call(QStringLiteral("pContactUpdate"), {{QStringLiteral("fObject"), kContact2}, {QStringLiteral("fGroup"), group}, {QStringLiteral("fName"), QStringLiteral("Второй, из A")}});
        QCOMPARE(sync(a, server.Port(), group), QString());
        QCOMPARE(sync(b, server.Port(), group), QString());

        const QString users = QStringLiteral("select \"fName\" from \"tUser\"");
        // Ids are compared as strings, so only contacts whose id sorts after twelve zeros are
        // listed.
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

// Packets of at most a part's size each way: a station whose changes do not
// fit synchronises in several exchanges, the hub's replies the same, and
// every row arrives once.
void TestSyncHub::bigStationSynchronisesInParts() {
    try {
        // 24000 bytes is the largest packet in either direction. It is passed to the hub as
        // --max-request and --max-reply and to each run as PartLimit.
        constexpr qint32 limit = 24000;
        QTemporaryDir hubDir, record;
        const QString hubPath = hubDir.filePath(QStringLiteral("hub.gdb"));
        const QString hubMade = MakeHubDatabase(hubPath);
        QVERIFY2(hubMade.isEmpty(), qPrintable(hubMade));
        SyncServer server;
        const QString started = server.Start({QStringLiteral("--database"), hubPath, QStringLiteral("--plain"), QStringLiteral("--register"),
                                              QStringLiteral("--record"), record.path(), QStringLiteral("--max-request"), QString::number(limit),
                                              QStringLiteral("--max-reply"), QString::number(limit)});
        QVERIFY2(started.isEmpty(), qPrintable(started));

        RealStation a(QStringLiteral("A"), 1001);
        RealStation b(QStringLiteral("B"), 2002);
        for (RealStation *s : {&a, &b}) s->exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        a.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), kGroup}, {QStringLiteral("fName"), QStringLiteral("Отдел «Север»")}});
        addContacts(a, QStringLiteral("AC"), kGroup, 400);

        // A's changes go up in parts.
        QStringList log;
        QCOMPARE(sync(a, server.Port(), kGroup, false, limit, [&log](const QString &l) { log << l; }), QString());
        // Four hundred contacts do not fit in one 24000-byte packet, so A's run needs at least
        // four requests.
        const int upParts = requestCount(record.path());
        QVERIFY2(upParts >= 4, qPrintable(QString::number(upParts)));
        const QStringList exchange{QStringLiteral("Сбор данных"), QStringLiteral("Соединение с сервером репликации"),
                                   QStringLiteral("Передача данных"), QStringLiteral("Прием данных"), QStringLiteral("Синхронизация данных")};
        QStringList expected{QStringLiteral("Начало синхронизации")};
        // The log holds one start line, then the five steps of an exchange repeated once per part.
        // For example, four parts give 1 + 4 × 5 = 21 lines.
        for (int i = 0; i < upParts; ++i) expected << exchange;
        QCOMPARE(log, expected);
        for (int n = 1; n <= upParts; ++n) {
            qint64 wire = 0;
            const QByteArray packet = requestPacket(record.path(), n, &wire);
            QVERIFY2(wire <= limit, qPrintable(QStringLiteral("request %1: %2 bytes").arg(n).arg(wire)));
            // A part names the last age it carries; the last one is a whole packet's header.
            QCOMPARE(XmlLoadBytes(packet)->ChildByName(QStringLiteral("think"))->Exists(), n < upParts);
            if (n < upParts) QCOMPARE(headerOf(packet, QStringLiteral("think")), headerOf(packet, QStringLiteral("age")));
        }
        // The last request's age is A's current gAge value, so the final part covers every change
        // A has.
        QCOMPARE(headerOf(requestPacket(record.path(), upParts), QStringLiteral("age")),
                 a.scalar(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database")));
        QHash<QString, int> seen = linesPerContact(record.path(), QStringLiteral("AC"));
        QCOMPARE(seen.size(), 400);
        // Each of the 400 contacts appears in exactly one request, so no part was sent twice.
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) QVERIFY2(it.value() == 1, qPrintable(it.key()));

        // B brings its own up while the hub's replies bring A's down, in parts both ways.
        const QString groupB = QStringLiteral("B00000000G01");
        b.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), groupB}, {QStringLiteral("fName"), QStringLiteral("Отдел «Юг»")}});
        addContacts(b, QStringLiteral("BC"), groupB, 150);
        QCOMPARE(sync(b, server.Port(), groupB, false, limit), QString());
        // The difference from upParts counts only B's requests in this run, which must also be at
        // least four.
        QVERIFY2(requestCount(record.path()) - upParts >= 4, qPrintable(QString::number(requestCount(record.path()))));
        seen = linesPerContact(record.path(), QStringLiteral("BC"));
        QCOMPARE(seen.size(), 150);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) QVERIFY2(it.value() == 1, qPrintable(it.key()));
        // And B's come down to A.
        QCOMPARE(sync(a, server.Port(), kGroup, false, limit), QString());

        QCOMPARE(b.contents(), a.contents());
        // In step: a run now is one exchange with nothing in it.
        const int before = requestCount(record.path());
        QCOMPARE(sync(b, server.Port(), groupB, false, limit), QString());
        QCOMPARE(requestCount(record.path()), before + 1);
        // The single new request has no data lines once both stations are in step.
        QCOMPARE(requestLines(record.path(), before + 1), QStringList());

        server.Stop();   // the hub's database is its own while it runs
        FbDatabase hub;
        hub.setDatabaseName(hubPath);
        hub.setUserName(QStringLiteral("SYSDBA"));
        hub.open();
        const auto closeHub = qScopeGuard([&hub] { hub.close(); });
        // Each pair gives a prefix and the number of contacts expected. The counts must match on
        // A, on B and in the hub file.
        for (const auto &[prefix, n] : {std::pair{QStringLiteral("AC"), 400}, std::pair{QStringLiteral("BC"), 150}}) {
            const QString counts = QStringLiteral("%1|%1").arg(n);
            QCOMPARE(contactsOf(a, prefix), counts);
            QCOMPARE(contactsOf(b, prefix), counts);
            QCOMPARE(contactsOf(hub, prefix), counts);
        }
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

// The hub goes away in the middle of a run: the parts it confirmed stay
// confirmed, and the next run goes on from the last of them.
void TestSyncHub::interruptedRunResumesFromItsLastPart() {
    try {
        constexpr qint32 limit = 24000;
        QTemporaryDir hubDir, record1, record2;
        const QString hubPath = hubDir.filePath(QStringLiteral("hub.gdb"));
        const QString hubMade = MakeHubDatabase(hubPath);
        QVERIFY2(hubMade.isEmpty(), qPrintable(hubMade));
        const QStringList args{QStringLiteral("--database"), hubPath, QStringLiteral("--plain"), QStringLiteral("--register"),
                               QStringLiteral("--max-request"), QString::number(limit)};
        RealStation a(QStringLiteral("A"), 1001);
        a.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        a.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), kGroup}, {QStringLiteral("fName"), QStringLiteral("Отдел «Север»")}});
        addContacts(a, QStringLiteral("AC"), kGroup, 300);

        {
            SyncServer server;
            const QString started = server.Start(args + QStringList{QStringLiteral("--record"), record1.path()});
            QVERIFY2(started.isEmpty(), qPrintable(started));
            // Connections are counted from the log lines. On the third connection the server is
            // stopped, so only two requests reach the hub and the third connect fails.
            int connects = 0;
            const QString failed = sync(a, server.Port(), kGroup, false, limit, [&](const QString &line) {
                if (line == QStringLiteral("Соединение с сервером репликации") && ++connects == 3) server.Stop();
            });
            QVERIFY2(failed.startsWith(QStringLiteral("Не удалось соединиться с сервером репликации")), qPrintable(failed));
        }
        // Only the two requests made before the stop were recorded.
        QCOMPARE(requestCount(record1.path()), 2);
        const QByteArray second = requestPacket(record1.path(), 2);
        // After the break, A's fThink for the hub equals the think of the second, confirmed part.
        // The next run starts from there.
        QCOMPARE(a.scalar(QStringLiteral("select \"fThink\" from \"tStation\" where \"fName\" = 'hub'")), headerOf(second, QStringLiteral("think")));

        SyncServer server;
        const QString started = server.Start(args + QStringList{QStringLiteral("--record"), record2.path()});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QCOMPARE(sync(a, server.Port(), kGroup, false, limit), QString());
        QVERIFY(requestCount(record2.path()) >= 2);
        // Every contact went once: the parts before the break were not sent again.
        QHash<QString, int> seen = linesPerContact(record1.path(), QStringLiteral("AC"));
        // Counts from both record folders are summed. A contact sent both before and after the
        // break would reach 2 and fail the check below.
        for (auto [id, n] : linesPerContact(record2.path(), QStringLiteral("AC")).asKeyValueRange()) seen[id] += n;
        QCOMPARE(seen.size(), 300);
        for (auto it = seen.cbegin(); it != seen.cend(); ++it) QVERIFY2(it.value() == 1, qPrintable(it.key()));

        // One row larger than a part cannot travel: said before anything is sent.
        const int before = requestCount(record2.path());
        a.call(QStringLiteral("pContactInsert"), {{QStringLiteral("fObject"), kContact1},
                                                  {QStringLiteral("fGroup"), kGroup},
                                                  {QStringLiteral("fName"), QStringLiteral("Большой")},
                                                  {QStringLiteral("fKind"), kNone},
                                                  {QStringLiteral("fNote"), QString(limit, u'я')}});
        const QString tooBig = sync(a, server.Port(), kGroup, false, limit);
        QVERIFY2(tooBig.startsWith(QStringLiteral("Изменения одного объекта со связанными с ним записями занимают")) &&
                     tooBig.contains(QStringLiteral("больше предела пакета %1 байт").arg(limit)),
                 qPrintable(tooBig));
        // The request count is unchanged, so the oversized row was reported before anything was
        // sent.
        QCOMPARE(requestCount(record2.path()), before);
        server.Stop();
        FbDatabase hub;
        hub.setDatabaseName(hubPath);
        hub.setUserName(QStringLiteral("SYSDBA"));
        hub.open();
        // The hub still holds exactly 300 AC contacts, each once, after the break and the refused
        // run.
        QCOMPARE(contactsOf(hub, QStringLiteral("AC")), QStringLiteral("300|300"));
        hub.close();
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

// vrsyncserver with these arguments and no listening: exit code and output.
static QPair<int, QString> runHub(const QStringList &args) {
    // The hub binary runs with a 60-second limit. On timeout the process is killed and waited on,
    // and the result is -1 with a fixed text.
    QProcess p;
    p.start(RealDb::BinFolder() + QStringLiteral("/vrsyncserver"), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {-1, QStringLiteral("did not finish")};
    }
    // Standard output and standard error are joined into one string, so checks can find text on
    // either stream.
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError())};
}

// The station's partner "hub" deleted and added again: its changes go up
// from the start, in parts, the first older than what the hub took. The hub
// refuses it and names its command; --reset-station (the hub stopped) lets
// the station in again.
void TestSyncHub::resetStationLetsAReAddedPartnerIn() {
    try {
        constexpr qint32 limit = 24000;
        QTemporaryDir hubDir;
        const QString hubPath = hubDir.filePath(QStringLiteral("hub.gdb"));
        const QString hubMade = MakeHubDatabase(hubPath);
        QVERIFY2(hubMade.isEmpty(), qPrintable(hubMade));
        const QStringList args{QStringLiteral("--database"), hubPath, QStringLiteral("--plain"), QStringLiteral("--register"),
                               QStringLiteral("--max-request"), QString::number(limit)};
        RealStation a(QStringLiteral("A"), 1001);
        a.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        a.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), kGroup}, {QStringLiteral("fName"), QStringLiteral("Отдел «Север»")}});
        addContacts(a, QStringLiteral("AC"), kGroup, 200);
        // The server is kept in a unique_ptr so that it can be destroyed (stopping the hub) and
        // created again in the middle of the test.
        auto server = std::make_unique<SyncServer>();
        QString started = server->Start(args);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QCOMPARE(sync(a, server->Port(), kGroup, false, limit), QString());

        // Deleting and re-adding the partner row sets fAt and fThink back to zero. A then resends
        // from the start data that the hub already took.
        a.exec(QStringLiteral("delete from \"tStation\" where \"fName\" = 'hub'"));
        a.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        const QString refused = sync(a, server->Port(), kGroup, false, limit);
        QVERIFY2(refused.startsWith(QStringLiteral("Сервер репликации сообщил об ошибке, синхронизация прервана. Сообщение сервера:\n"
                                                   "Пакет станции \"A\" старше уже принятых от неё данных (")) &&
                     refused.endsWith(QStringLiteral("): пакет не принят. Если станция восстановлена из резервной копии, сбросьте её на "
                                                     "сервере репликации: vrsyncserver --database <база сервера> --reset-station \"A\"")),
                 qPrintable(refused));
        // The running hub holds its database: the command says so and changes nothing.
        const auto [busy, busyOut] = runHub({QStringLiteral("--database"), hubPath, QStringLiteral("--reset-station"), QStringLiteral("A")});
        // While the hub runs, --reset-station exits with 1 and says "stop it first".
        QVERIFY2(busy == 1 && busyOut.contains(QStringLiteral("stop it first")), qPrintable(busyOut));
        // The first 60 characters of the refusal match, so the failed command changed nothing at
        // the hub.
        QVERIFY(sync(a, server->Port(), kGroup, false, limit).startsWith(refused.left(60)));

        // Destroying the server stops the hub and frees its database for the command-line runs
        // below.
        server.reset();
        const auto [unknown, unknownOut] = runHub({QStringLiteral("--database"), hubPath, QStringLiteral("--reset-station"), QStringLiteral("Z")});
        // An unknown station name exits with 1 and names the station.
        QVERIFY2(unknown == 1 && unknownOut.contains(QStringLiteral("no station \"Z\"")), qPrintable(unknownOut));
        const auto [reset, resetOut] = runHub({QStringLiteral("--database"), hubPath, QStringLiteral("--reset-station"), QStringLiteral("A")});
        QVERIFY2(reset == 0, qPrintable(resetOut));
        QCOMPARE(resetOut.trimmed(), QStringLiteral("station A reset"));

        server = std::make_unique<SyncServer>();
        started = server->Start(args);
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QStringList log;
        QCOMPARE(sync(a, server->Port(), kGroup, false, limit, [&log](const QString &l) { log << l; }), QString());
        // Up in parts again, the hub's replies taken.
        QVERIFY2(log.count(QStringLiteral("Передача данных")) >= 2, qPrintable(log.join(u' ')));
        // fAt > 0 shows that A took the hub's replies during that run.
        QCOMPARE(a.scalar(QStringLiteral("select \"fAt\" > 0 from \"tStation\" where \"fName\" = 'hub'")), QStringLiteral("True"));
        QCOMPARE(sync(a, server->Port(), kGroup, false, limit), QString());
        server.reset();
        FbDatabase hub;
        hub.setDatabaseName(hubPath);
        hub.setUserName(QStringLiteral("SYSDBA"));
        hub.open();
        // After the resend, the hub still holds each of the 200 contacts once.
        QCOMPARE(contactsOf(hub, QStringLiteral("AC")), QStringLiteral("200|200"));
        hub.close();
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestSyncHub)
#include "tst_sync_hub.moc"
