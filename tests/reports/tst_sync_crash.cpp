#include "MD5.h"
#include "RealStation.h"
#include "SyncServer.h"
#include "UprgSync.h"

#include <QProcessEnvironment>
#include <QTcpSocket>

// The hub killed (SIGKILL, as kill -9) at any moment of its work on a big
// packet: after a restart every station synchronises and the three
// databases agree. A row the hub cannot read is set aside and named; the
// others reach the station.
// A run that must succeed, its failure shown as text.
#define SYNC_OK(run)                                          \
    do {                                                      \
        const QString failure_ = (run);                       \
        QVERIFY2(failure_.isEmpty(), qPrintable(failure_));   \
    } while (false)

class TestSyncCrash : public QObject {
    Q_OBJECT

    static constexpr qint32 kLimit = 50000;   // a part: some 120 contacts
    static constexpr int kContacts = 300;

    // A TCP run of the station against the hub; the failure's text, if any.
    static QString sync(RealStation &station, int port, const QString &group, QStringList *log = nullptr) {
        TSyncEndpoint e;
        e.Port = port;
        e.ReadMs = 60000;
        e.PartLimit = kLimit;
        QTcpSocket client;
        try {
            RunSync(client, e, QStringLiteral("hub"), [&] { return station.newReply(group, true); },
                    [log](const QString &line) {
                        if (log) *log << line;
                    });
        } catch (const Exception &ex) {
            return ex.message();
        }
        return QString();
    }

    // The count of contacts and an MD5 of their names and notes.
    static QString contacts(FbDatabase &db) {
        FbTransaction t(&db, {QStringLiteral("read")});
        t.start();
        FbStatement st(&db, &t);
        st.setSql(QStringLiteral("select \"fObject\", \"fName\", \"fNote\" from \"tContact\" order by \"fObject\""));
        st.execute();
        TMD5 md5;
        int n = 0;
        for (; !st.eof(); st.next(), ++n)
            md5.Update((st.value(0).toString() + u'|' + st.value(1).toString() + u'|' + st.value(2).toString() + u'\n').toUtf8());
        st.close();
        t.commit();
        return QStringLiteral("%1 %2").arg(n).arg(MD5Hex(md5.Final()));
    }
    // The first contact whose text differs, as both databases hold it.
    static QString firstDifference(FbDatabase &one, FbDatabase &other) {
        const QString sql = QStringLiteral("select \"fObject\", \"fName\", \"fNote\" from \"tContact\" order by \"fObject\"");
        FbTransaction t1(&one, {QStringLiteral("read")}), t2(&other, {QStringLiteral("read")});
        const QStringList r1 = TextRows(one, t1, sql), r2 = TextRows(other, t2, sql);
        for (qsizetype i = 0; i < qMin(r1.size(), r2.size()); ++i)
            if (r1[i] != r2[i]) return r1[i] + u'\n' + r2[i];
        return QStringLiteral("%1 and %2 contacts").arg(r1.size()).arg(r2.size());
    }

    // A hub database with a small page cache: an apply's rows reach the
    // file before its commit, as a big packet's do with the usual cache.
    static QString MakeSmallCacheHub(const QString &path) {
        const QString made = MakeHubDatabase(path);
        if (!made.isEmpty()) return made;
        QProcess gfix;
        gfix.start(QStringLiteral("gfix"), {QStringLiteral("-user"), QStringLiteral("SYSDBA"), QStringLiteral("-buffers"), QStringLiteral("50"), path});
        if (!gfix.waitForFinished(60000) || gfix.exitCode() != 0)
            return QStringLiteral("gfix -buffers: ") + QString::fromLocal8Bit(gfix.readAllStandardError());
        return QString();
    }

    static QStringList hubArgs(const QString &hubPath) {
        return {QStringLiteral("--database"), hubPath, QStringLiteral("--plain"), QStringLiteral("--register"),
                QStringLiteral("--max-request"), QString::number(kLimit), QStringLiteral("--max-reply"), QString::number(kLimit)};
    }

    void killAndRestart(const QString &station, const QString &moment, QString *hubLog = nullptr);

private slots:
    void hubKilledAtAnyMoment_data();
    void hubKilledAtAnyMoment();
    void hubKilledBeforeItsCommitSweepsFirst();
    void unreadableRowIsSetAside();
};

// The moments: VR_HUB_KILL_AT=STEP[:N], the N-th time the hub reaches the
// step. A sends 300 contacts in three parts; each part is applied row by row
// ("row"), then committed ("applied" before, "committed" after), and the
// reply read ("read" a row) and built ("replied"). B's moments fall in the
// hub's three-part reply that brings B those contacts.
void TestSyncCrash::hubKilledAtAnyMoment_data() {
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("moment");
    for (const char *m : {"registered", "row:1", "row:60", "applied", "committed", "read:1", "replied", "committed:2", "row:299",
                          "applied:3", "replied:3"})
        QTest::newRow(m) << QStringLiteral("A") << QString::fromLatin1(m);
    for (const char *m : {"read:50", "replied"})
        QTest::newRow(qPrintable(QStringLiteral("B ") + QString::fromLatin1(m))) << QStringLiteral("B") << QString::fromLatin1(m);
}

void TestSyncCrash::hubKilledAtAnyMoment() {
    QFETCH(QString, station);
    QFETCH(QString, moment);
    killAndRestart(station, moment);
}

// The step the fault was found at: killed with A's first part applied and
// not yet committed, the rows of that part lay in the file; applying the part
// again over them left a contact with another contact's note, or with none
// the engine could find. The hub now sweeps them away first.
void TestSyncCrash::hubKilledBeforeItsCommitSweepsFirst() {
    QString log;
    killAndRestart(QStringLiteral("A"), QStringLiteral("applied"), &log);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(log.contains(QStringLiteral("В базе данных сервера остались незавершённые транзакции")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("Чистка базы данных сервера закончена")), qPrintable(log));
}

void TestSyncCrash::killAndRestart(const QString &station, const QString &moment, QString *hubLog) {
    try {
        QTemporaryDir hubDir;
        const QString hubPath = hubDir.filePath(QStringLiteral("hub.gdb"));
        const QString hubMade = MakeSmallCacheHub(hubPath);
        QVERIFY2(hubMade.isEmpty(), qPrintable(hubMade));
        RealStation a(QStringLiteral("A"), 1001);
        RealStation b(QStringLiteral("B"), 2002);
        for (RealStation *s : {&a, &b}) {
            s->exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
            s->call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), kGroup}, {QStringLiteral("fName"), QStringLiteral("Отдел")}});
        }
        const int stock = contacts(a.db()).section(u' ', 0, 0).toInt();
        addContacts(a, QStringLiteral("AC"), kGroup, kContacts);
        addContacts(b, QStringLiteral("BC"), kGroup, 20);
        // B has been in step before: the reply it gets after the break is a big one.
        {
            SyncServer server;
            const QString started = server.Start(hubArgs(hubPath));
            QVERIFY2(started.isEmpty(), qPrintable(started));
            SYNC_OK(sync(b, server.Port(), kGroup));
            if (station == u"B") SYNC_OK(sync(a, server.Port(), kGroup));
        }
        {
            SyncServer killed;
            qputenv("VR_HUB_KILL_AT", moment.toLatin1());
            const QString started = killed.Start(hubArgs(hubPath));
            qunsetenv("VR_HUB_KILL_AT");
            QVERIFY2(started.isEmpty(), qPrintable(started));
            const QString failed = sync(station == u"A" ? a : b, killed.Port(), kGroup);
            QVERIFY2(!failed.isEmpty(), "the hub was to be killed in the run");
            QVERIFY2(killed.WaitKilled(), qPrintable(QStringLiteral("the hub was not killed at ") + moment));
        }
        SyncServer server;
        const QString started = server.Start(hubArgs(hubPath));
        QVERIFY2(started.isEmpty(), qPrintable(started));
        SYNC_OK(sync(a, server.Port(), kGroup));
        SYNC_OK(sync(b, server.Port(), kGroup));
        SYNC_OK(sync(a, server.Port(), kGroup));
        server.Stop();
        const QString errors = server.Errors();
        if (hubLog) *hubLog = errors;
        QVERIFY2(!errors.contains(QStringLiteral("отложена")), qPrintable(errors));

        const QString inA = contacts(a.db());
        QVERIFY2(inA.startsWith(QStringLiteral("%1 ").arg(stock + kContacts + 20)), qPrintable(inA));
        QVERIFY2(contacts(b.db()) == inA, qPrintable(firstDifference(a.db(), b.db())));
        FbDatabase hub;
        hub.setDatabaseName(hubPath);
        hub.setUserName(QStringLiteral("SYSDBA"));
        hub.open();
        const auto close = qScopeGuard([&hub] { hub.close(); });
        QVERIFY2(contacts(hub) == inA, qPrintable(firstDifference(a.db(), hub)));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

namespace {
// Drops, in the database file, the record slot of every data page that
// holds the bytes: a blob stored there is then one the engine cannot find.
int DropRecordsHolding(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite)) return -1;
    QByteArray file = f.readAll();
    constexpr int kPage = 8192;
    constexpr int kDataPage = 5;          // pag_type of a data page
    constexpr int kSlots = 16 + 4 + 2;    // page header, sequence, relation: then the slot count
    int dropped = 0;
    for (qsizetype at = file.indexOf(bytes); at >= 0; at = file.indexOf(bytes, at + 1)) {
        const qsizetype page = at / kPage * kPage;
        if (static_cast<unsigned char>(file[page]) != kDataPage) continue;
        auto u16 = [&](qsizetype p) { return static_cast<int>(static_cast<unsigned char>(file[p]) | static_cast<unsigned char>(file[p + 1]) << 8); };
        const int count = u16(page + kSlots);
        for (int i = 0; i < count; ++i) {
            const qsizetype slot = page + kSlots + 2 + 4 * i;
            const int offset = u16(slot), length = u16(slot + 2);
            if (offset > 0 && page + offset <= at && at < page + offset + length) {
                file[slot] = file[slot + 1] = file[slot + 2] = file[slot + 3] = 0;
                ++dropped;
            }
        }
    }
    f.seek(0);
    f.write(file);
    return dropped;
}
} // namespace

// The note of one contact is lost in the hub's database: B's run succeeds
// without that contact and its office, the hub's log and B's log name them,
// and once the contact is saved again at A it reaches B.
void TestSyncCrash::unreadableRowIsSetAside() {
    try {
        QTemporaryDir hubDir;
        const QString hubPath = hubDir.filePath(QStringLiteral("hub.gdb"));
        const QString hubMade = MakeHubDatabase(hubPath);
        QVERIFY2(hubMade.isEmpty(), qPrintable(hubMade));
        RealStation a(QStringLiteral("A"), 1001);
        RealStation b(QStringLiteral("B"), 2002);
        for (RealStation *s : {&a, &b}) s->exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        a.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), kGroup}, {QStringLiteral("fName"), QStringLiteral("Отдел")}});
        addContacts(a, QStringLiteral("AC"), kGroup, 40);
        const QByteArray marker = QByteArrayLiteral("lost-note-7f3a9c lost-note-7f3a9c lost-note-7f3a9c");
        a.call(QStringLiteral("pContactInsert"), {{QStringLiteral("fObject"), kContact1},
                                                  {QStringLiteral("fGroup"), kGroup},
                                                  {QStringLiteral("fName"), QStringLiteral("Повреждённый")},
                                                  {QStringLiteral("fKind"), kNone},
                                                  {QStringLiteral("fNote"), QString::fromLatin1(marker)}});
        a.call(QStringLiteral("pOfficeInsert"), {{QStringLiteral("fObject"), kOffice},
                                                 {QStringLiteral("fContact"), kContact1},
                                                 {QStringLiteral("fName"), QStringLiteral("Офис")},
                                                 {QStringLiteral("fCity"), kNone}});
        {
            SyncServer server;
            const QString started = server.Start(hubArgs(hubPath));
            QVERIFY2(started.isEmpty(), qPrintable(started));
            SYNC_OK(sync(a, server.Port(), kGroup));
        }
        QVERIFY(DropRecordsHolding(hubPath, marker) >= 1);

        SyncServer server;
        const QString started = server.Start(hubArgs(hubPath));
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QStringList log;
        SYNC_OK(sync(b, server.Port(), kGroup, &log));
        QVERIFY2(log.contains(QStringLiteral("Сервер репликации не смог прочитать запись %1 таблицы Contact и не передал её; остальные данные приняты").arg(kContact1)),
                 qPrintable(log.join(u'\n')));
        QVERIFY2(log.contains(QStringLiteral("Сервер репликации не смог прочитать запись %1 таблицы Office и не передал её; остальные данные приняты").arg(kOffice)),
                 qPrintable(log.join(u'\n')));
        QCOMPARE(b.scalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" starting with 'AC'")), QStringLiteral("40"));
        QCOMPARE(b.scalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(kContact1)), QStringLiteral("0"));
        QCOMPARE(b.scalar(QStringLiteral("select count(*) from \"tOffice\" where \"fObject\" = '%1'").arg(kOffice)), QStringLiteral("0"));

        // Saved again where it is whole, it travels and mends the hub's row.
        a.call(QStringLiteral("pContactUpdate"), {{QStringLiteral("fObject"), kContact1},
                                                  {QStringLiteral("fGroup"), kGroup},
                                                  {QStringLiteral("fName"), QStringLiteral("Повреждённый")},
                                                  {QStringLiteral("fKind"), kNone},
                                                  {QStringLiteral("fNote"), QString::fromLatin1(marker)}});
        a.exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Office')").arg(kOffice));
        SYNC_OK(sync(a, server.Port(), kGroup));
        log.clear();
        SYNC_OK(sync(b, server.Port(), kGroup, &log));
        QVERIFY2(!log.join(u'\n').contains(QStringLiteral("не смог прочитать")), qPrintable(log.join(u'\n')));
        server.Stop();
        const QString errors = server.Errors();
        QVERIFY2(errors.contains(QStringLiteral("Ответ станции \"B\": запись %1 таблицы Contact не удалось прочитать из базы данных сервера, она отложена")
                                     .arg(kContact1)),
                 qPrintable(errors));
        QVERIFY2(errors.contains(QStringLiteral("Ответ станции \"B\": запись %1 таблицы Office ссылается на запись, которую не удалось прочитать, и отложена")
                                     .arg(kOffice)),
                 qPrintable(errors));
        QCOMPARE(contacts(b.db()), contacts(a.db()));
        QCOMPARE(b.scalar(QStringLiteral("select \"fNote\" from \"tContact\" where \"fObject\" = '%1'").arg(kContact1)), QString::fromLatin1(marker));
        QCOMPARE(b.scalar(QStringLiteral("select count(*) from \"tOffice\" where \"fObject\" = '%1'").arg(kOffice)), QStringLiteral("1"));
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
}

QTEST_GUILESS_MAIN(TestSyncCrash)
#include "tst_sync_crash.moc"
