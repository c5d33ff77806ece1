/*
 * Tests the scheme upgrade against real Firebird databases, at three levels: ApplyScheme, which
 * compares an old and a new XML scheme and alters the database; UpgradeJob, which wraps it with a
 * safety copy; and ApplyNewScheme, the start-up path. Each test builds a stock database with the
 * fixture's createStock and derives a new scheme with generate, switching groups of changes on
 * through Variant_ flags. It then runs the upgrade with a TqdTextProgress, which keeps stage
 * headings and "name...OK" or "name...Fail" lines. Results are judged from those lines, the system
 * tables, column lists and row data. The tests about other users rely on an attachment counting
 * only after it has executed pInitCheck.
 */
#include "UpgradeFixture.h"

#include "FbTestDatabase.h"
#include "FbTestServer.h"
#include "UdtmMain.h"
#include "UdtmMainBackup.h"
#include "UqdScheme.h"
#include "UqdUpgrade.h"
#include "UqdXmlParser.h"

#include <QProcess>
#include "TestErrors.h"

#include <QtTest>

using namespace UpgradeFixture;

namespace {

// Only user procedures: rdb$system_flag may be null, so coalesce treats null as 0. Sorting by name
// lets two lists be compared with QCOMPARE whatever order the catalogue returns them in.
QStringList procedures(FbDatabase &db) {
    QStringList p = names(db, "select rdb$procedure_name from rdb$procedures where coalesce(rdb$system_flag, 0) = 0 order by 1");
    return p;
}
} // namespace

class TestUpgrade : public QObject {
    Q_OBJECT
private slots:
    void upgradeChangesTheStructureAndKeepsTheData_data();
    void upgradeChangesTheStructureAndKeepsTheData();
    void fieldChangesFollowTheirNamesAndTypeTexts();
    void objectsTheDatabaseLacksArePassedOver();
    void secondAttachmentStopsBeforeAnythingChanges();
    void secondProcessOnTheServerStopsTheUpgrade();
    void stopAfterChangesNamesAndKeepsTheSafetyCopy();
    void missingCheckProcedureIsNamedNotTakenForUsers();
};

// Each of the first three rows switches on one group of changes; the last switches on all of them,
// and only that row also triggers the procedure swap below.
void TestUpgrade::upgradeChangesTheStructureAndKeepsTheData_data() {
    QTest::addColumn<bool>("contact");
    QTest::addColumn<bool>("officePeople");
    QTest::addColumn<bool>("tables");
    QTest::newRow("contact fields") << true << false << false;
    QTest::newRow("office and people fields") << false << true << false;
    QTest::newRow("new and dropped table") << false << false << true;
    QTest::newRow("everything") << true << true << true;
}

void TestUpgrade::upgradeChangesTheStructureAndKeepsTheData() {
    QFETCH(bool, contact);
    QFETCH(bool, officePeople);
    QFETCH(bool, tables);
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDatabase &db = t.db();
    try {
        createStock(db, t.folder());
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
    Variant_ v;
    v.contactChanged = contact;
    v.officePeopleChanged = officePeople;
    v.tablesChanged = tables;
    const QString newFile = generate(t.folder(), "new", v);
    auto oldScheme = XmlLoadFile(t.folder() + "/stock.xml");
    auto newScheme = XmlLoadFile(newFile);
    // Swaps the names and DDL of pHelper and pCaller, so that pCaller now sits at the earlier
    // index. The upgrade must then create a procedure before the one it calls appears in the list.
    if (contact && tables) {
        // The caller before the procedure it calls.
        TqdNode *procs = newScheme->ChildByName("meta")->ChildByName("dbobjects")->ChildByName("procedures");
        TqdNode *helper = FindEntry(procs, "pHelper");
        TqdNode *caller = FindEntry(procs, "pCaller");
        // Checks the order before the swap, so that after it the earlier entry really is the
        // caller.
        QVERIFY(helper && caller && helper->IndexInParent() < caller->IndexInParent());
        const QString helperDdl = NodeText(helper, "ddl");
        helper->ChildByName("name")->Content().SetString("pCaller");
        helper->ChildByName("ddl")->Content().SetString(NodeText(caller, "ddl"));
        caller->ChildByName("name")->Content().SetString("pHelper");
        caller->ChildByName("ddl")->Content().SetString(helperDdl);
    }
    TqdTextProgress progress;
    try {
        ApplyScheme(db, oldScheme.get(), newScheme.get(), &progress);
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message() + "\n" + progress.Text()));
    }
    // Thirteen stages in a fixed order: every removal comes before "Модификация таблиц" and every
    // creation after it, so objects that depend on table columns are out of the way while columns
    // change.
    QCOMPARE(progress.Stages(),
             QStringList({"Деактивация процедур", "Удаление процедур", "Удаление индексов", "Удаление внешних ключей",
                          "Удаление первичных ключей", "Удаление внешних функций", "Модификация таблиц",
                          "Создание внешних функций", "Создание первичных ключей", "Создание внешних ключей",
                          "Создание индексов", "Создание заголовков процедур", "Создание процедур"}));
    // The script makes neither the collectors nor the indexes: their removal
    // fails and is passed over; nothing else fails.
    for (const QString &line : progress.Lines())
        if (line.endsWith("Fail"))
            QVERIFY2(line.contains("Collect...") || line.startsWith("i_"), qPrintable(line));
    // The user check runs inside the first stage, "Деактивация процедур"; the other tests below
    // show it as "Check database ...Fail" when another user is attached.
    QVERIFY(progress.Lines().contains("Check database ...OK"));

    // The stock tContact has fPhone and fAge. The contact variant drops Phone, changes the type of
    // Age, and appends fEmail, fRegion and fSector after the kept columns.
    const QStringList contactCols = columns(db, "tContact");
    if (contact) {
        QCOMPARE(contactCols, QStringList({"fObject", "fName", "fKind", "fAge", "fEmail", "fRegion", "fSector"}));
        QVERIFY(progress.Lines().contains("Удаление поля Phone...OK"));
        QVERIFY(progress.Lines().contains("Изменение типа поля Age...OK"));
        QVERIFY(progress.Lines().contains("Добавление поля Region...OK"));
    } else {
        QCOMPARE(contactCols, QStringList({"fObject", "fName", "fKind", "fPhone", "fAge"}));
    }
    QCOMPARE(columns(db, "tPeople"), officePeople ? QStringList({"fObject", "fName", "fOffice", "fBirth"})
                                                  : QStringList({"fObject", "fName", "fOffice", "fPost"}));
    // tProject exists only when the tables variant is on, and tNote is gone only then.
    QCOMPARE(columns(db, "tProject").isEmpty(), !tables);
    QCOMPARE(columns(db, "tNote").isEmpty(), tables);
    if (tables) {
        // The drop belongs to the old tables, the create comes after them all.
        const int drop = progress.Lines().indexOf("Удаление таблицы Note...OK");
        const int create = progress.Lines().indexOf("Создание таблицы Project...OK");
        // indexOf gives -1 for a missing line, so drop > 0 demands that the drop line is present;
        // create > drop puts the new table after the old table's removal.
        QVERIFY(drop > 0 && create > drop);
        QVERIFY(create > progress.Lines().indexOf("Event"));
    }

    // Untouched columns keep their data; added dictionary fields read "none".
    FbTransaction tr(&db, {"read", "nowait", "read_committed", "rec_version"});
    tr.start();
    FbStatement st(&db, &tr);
    st.setSql(contact ? "select \"fName\", \"fAge\", \"fRegion\", \"fSector\", \"fEmail\" from \"tContact\" order by \"fObject\""
                      : "select \"fName\", \"fAge\", \"fPhone\" from \"tContact\" order by \"fObject\"");
    st.execute();
    // The stock holds three contacts, where row i is named "Фирма i" with Age i + 10; for example
    // row 2 reads "Фирма 2" and 12.0. The added fields are compared after trimmed() because their
    // text comes back padded.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!st.eof());
        QCOMPARE(st.value(0).toString(), QStringLiteral("Фирма %1").arg(i));
        QCOMPARE(st.value(1).toDouble(), double(i + 10));
        if (contact) {
            QCOMPARE(st.value(2).toString().trimmed(), QStringLiteral("-3"));
            QCOMPARE(st.value(3).toString().trimmed(), QStringLiteral("-3"));
            QVERIFY(st.value(4).isNull());
        } else {
            QCOMPARE(st.value(2).toString(), QStringLiteral("+7 495 %1").arg(i));
        }
        st.next();
    }
    // Only the first row by address is read: office 0 with its person "Иванов 0", which shows the
    // join through fOffice still matches after the upgrade.
    st.setSql("select o.\"fAddress\", p.\"fName\" from \"tOffice\" o join \"tPeople\" p on p.\"fOffice\" = o.\"fObject\" order by 1");
    st.execute();
    QCOMPARE(st.value(0).toString(), QStringLiteral("ул. Ленина, 0"));
    QCOMPARE(st.value(1).toString(), QStringLiteral("Иванов 0"));
    // Procedures are back, one calling the other, with the new columns.
    st.setSql("select \"oCount\" from \"pCaller\"");
    st.execute();
    QCOMPARE(st.value(0).toInt(), 3);
    st.close();
    tr.commit();
    QVERIFY(procedures(db).contains("pContactCollect"));
    QVERIFY(procedures(db).contains("pInitCheck"));
    // The index names were created unquoted, so the catalogue holds them in upper case, unlike the
    // "i_..." spelling in the progress lines.
    QCOMPARE(names(db, "select rdb$index_name from rdb$indices where rdb$index_name starting with 'I_' order by 1"),
             QStringList({"I_CONTACT_N_00", "I_EVENT_D_00"}));
    const QStringList fks = names(db, "select rdb$constraint_name from rdb$relation_constraints where rdb$constraint_type = 'FOREIGN KEY' order by 1");
    QVERIFY(fks.contains("FK_OFFICE_CONTACT"));
    // FK_CONTACT_REGION exists only with the contact changes and FK_PROJECT_CONTACT only with the
    // new table, so each is compared to its flag.
    QCOMPARE(fks.contains("FK_CONTACT_REGION"), contact);
    QCOMPARE(fks.contains("FK_PROJECT_CONTACT"), tables);
    // Inserting through the new procedures works.
    db.executeImmediate("execute procedure \"pContactInsert\"('NEW000000001')");
}

// Builds a one-table database inline. A scheme table X maps to the table "tX" and a field A maps
// to the column "fA", as the statements and column lists below show.
void TestUpgrade::fieldChangesFollowTheirNamesAndTypeTexts() {
    FbTestDatabase t("create table \"tX\" (\"fObject\" char(12) not null, \"fA\" integer, \"fB\" varchar(10),"
                     " \"fOld\" varchar(10), \"fV\" integer);"
                     "insert into \"tX\" values ('X00000000001', 5, 'b', 'old', 7);"
                     "set term ^ ; create procedure \"pInitCheck\" as begin end^ set term ; ^");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    const QString types = "<types><type><name>int</name><sql>integer</sql></type>"
                          "<type><name>int0</name><sql>integer</sql><defval>0</defval></type>"
                          "<type><name>s</name><sql>varchar(10)</sql></type></types>";
    // Wraps a field list in a full scheme with one fixed types block, so the old and new schemes
    // differ only in their fields.
    auto scheme = [&](const QString &fields) {
        return XmlLoadString("<?xml version=\"1.0\" encoding=\"Windows-1251\"?><scheme><meta>" + types +
                             "<tables><table><name>X</name><fields>" + fields + "</fields></table></tables></meta></scheme>");
    };
    // A field element, with <virtual>1</virtual> added only when isVirtual is set.
    auto f = [](const QString &name, const QString &type, bool isVirtual = false) {
        return "<field><name>" + name + "</name><type>" + type + "</type>" + (isVirtual ? "<virtual>1</virtual>" : "") + "</field>";
    };
    // Old against new: A moves from int to int0, the same SQL type with a default; B becomes
    // virtual; Old is replaced by New; V stays; W stops being virtual; "*Memo" stays.
    auto oldScheme = scheme(f("A", "int") + f("B", "s") + f("Old", "s") + f("V", "int") + f("W", "int", true) + f("*Memo", "s"));
    auto newScheme = scheme(f("A", "int0") + f("B", "s", true) + f("New", "s") + f("V", "int") + f("W", "int") + f("*Memo", "s"));
    TqdTextProgress progress;
    QStringList statements;
    // The callback collects every SQL statement the upgrade issues, so exact DDL text can be
    // checked.
    ApplyScheme(t.db(), oldScheme.get(), newScheme.get(), &progress, [&](const QString &s) { statements << s; });
    // Gaining a default changes the type text: the same SQL type is set again.
    QVERIFY(statements.contains("alter table \"tX\" alter \"fA\" type integer;"));
    QVERIFY(progress.Lines().contains("Изменение типа поля A...OK"));
    // Renamed: dropped and added; turned virtual: kept; no longer virtual: added.
    QVERIFY(progress.Lines().contains("Удаление поля Old...OK"));
    QVERIFY(progress.Lines().contains("Добавление поля New...OK"));
    QVERIFY(progress.Lines().contains("Добавление поля W...OK"));
    QVERIFY(!progress.Text().contains("Удаление поля B"));
    QVERIFY(!progress.Text().contains("Memo"));
    // Columns that are kept stay where they were and added ones go to the end in scheme order:
    // fNew, then fW. fOld is gone and fB stays although B is now virtual.
    QCOMPARE(columns(t.db(), "tX"), QStringList({"fObject", "fA", "fB", "fV", "fNew", "fW"}));
    // The row was inserted as (5, 'b', 'old', 7) and fNew is null, so coalesce gives '-' and the
    // concatenation is "5b7-".
    QCOMPARE(names(t.db(), "select \"fA\" || \"fB\" || \"fV\" || coalesce(\"fNew\", '-') from \"tX\""), QStringList{"5b7-"});
    // The old procedure list was empty: the check is the only item of stage 1.
    QCOMPARE(progress.Lines().mid(0, 3), QStringList({"Деактивация процедур", "", "Check database ...OK"}));
}

// Applies identical schemes twice. The first run creates the indexes and keys from the scheme;
// then one index and one foreign key are dropped by hand before the second run.
void TestUpgrade::objectsTheDatabaseLacksArePassedOver() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    createStock(t.db(), t.folder());
    auto oldScheme = XmlLoadFile(t.folder() + "/stock.xml");
    auto newScheme = XmlLoadFile(t.folder() + "/stock.xml");
    TqdTextProgress first;
    ApplyScheme(t.db(), oldScheme.get(), newScheme.get(), &first);
    // Unquoted, so the engine folds the name to I_EVENT_D_00, the name the second run tries to
    // drop.
    t.db().executeImmediate("drop index i_Event_D_00");
    t.db().executeImmediate("alter table \"tPeople\" drop constraint FK_PEOPLE_OFFICE");
    TqdTextProgress progress;
    ApplyScheme(t.db(), oldScheme.get(), newScheme.get(), &progress);
    // Removing an object that is already gone is logged as Fail without stopping the upgrade;
    // objects still present are removed with OK.
    QVERIFY(progress.Lines().contains("i_Event_D_00...Fail"));
    QVERIFY(progress.Lines().contains("FK_PEOPLE_OFFICE...Fail"));
    QVERIFY(progress.Lines().contains("i_Contact_N_00...OK"));
    // Re-created from the scheme all the same.
    QVERIFY(names(t.db(), "select rdb$index_name from rdb$indices").contains("I_EVENT_D_00"));
}

void TestUpgrade::secondAttachmentStopsBeforeAnythingChanges() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    createStock(t.db(), t.folder());
    const QStringList before = procedures(t.db());
    Variant_ v;
    v.contactChanged = true;
    auto oldScheme = XmlLoadFile(t.folder() + "/stock.xml");
    auto newScheme = XmlLoadFile(generate(t.folder(), "new", v));

    // Another user of the program: connected, having run the start-up check.
    auto other = t.connectAgain();
    other->executeImmediate("execute procedure \"pInitCheck\"");
    QCOMPARE(t.db().attachedUsers().size(), 2);

    TqdTextProgress progress;
    int stage = 0;
    try {
        ApplyScheme(t.db(), oldScheme.get(), newScheme.get(), &progress);
    } catch (const EqdSchemeUpgradeError &e) {
        QCOMPARE(e.message(), UsersConnectedMessage());
        stage = e.Stage();
    }
    // The error carries stage 1, the first stage, so no procedure has been removed and no column
    // changed, as the next two checks confirm.
    QCOMPARE(stage, 1);
    QVERIFY(progress.Lines().contains("Check database ...Fail"));
    QVERIFY(progress.Lines().contains(UsersConnectedMessage()));
    QCOMPARE(procedures(t.db()), before);
    QVERIFY(columns(t.db(), "tContact").contains("fPhone"));

    // The job at start does not even make its backup.
    TqdTextProgress jobProgress;
    // The message UpgradeJob fails with is compared to UsersConnectedMessage.
    QCOMPARE(errorOf([&] { UpgradeJob(&jobProgress, t.db(), oldScheme.get(), newScheme.get()); }), UsersConnectedMessage());
    // No .gbk or .gdb appears in the folder and no stage heading is logged: the job stops before
    // both the copy and the first stage.
    QVERIFY(QDir(t.folder()).entryList({"*.gbk", "*.gdb"}).isEmpty());
    QVERIFY(jobProgress.Stages().isEmpty());
}

// A separate isql-fb process on a real server is the other user here, not a second connection from
// this process.
void TestUpgrade::secondProcessOnTheServerStopsTheUpgrade() {
    FbTestServer server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    const QString path = server.folder() + "/remote.fdb";
    FbDatabase db;
    db.setDatabaseName(server.databaseName(path));
    db.setPassword(server.password());
    FbTransaction tr(&db);
    db.setDefaultTransaction(&tr);
    try {
        db.createDatabase();
        createStock(db, server.folder());
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
    Variant_ v;
    v.officePeopleChanged = true;
    const QString newFile = generate(server.folder(), "new", v);

    QProcess isql;
    isql.setProgram("isql-fb");
    isql.setArguments({"-user", "SYSDBA", "-password", server.password(), server.databaseName(path)});
    isql.start();
    QVERIFY(isql.waitForStarted());
    // isql reads commands from stdin. The select after the procedure prints "ready", so seeing it
    // on stdout shows that pInitCheck has finished.
    isql.write("execute procedure \"pInitCheck\";\nselect 'ready' from rdb$database;\n");
    // Wait until it has run the procedure, not only attached: before that the
    // check cannot see it.
    QByteArray said;
    // Output can arrive in pieces over several retries, so it is added to said instead of
    // replacing it.
    QTRY_VERIFY_WITH_TIMEOUT((said += isql.readAllStandardOutput()).contains("ready"), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(db.attachedUsers().size(), 2, 10000);

    // Through the start-up path, headless: the job fails, the scheme stays.
    QTemporaryDir programDir;
    SetProgramFolderForTests(programDir.path());
    // An empty runner makes the start-up path run without a progress window.
    SetProgressRunner({});
    // The start-up path turns the failure into EAbort. The new scheme file stays in place, tPeople
    // keeps fPost, no backup is written, and exactly one log file records the users message.
    QVERIFY_THROWS_EXCEPTION(EAbort, ApplyNewScheme(db, newFile));
    QVERIFY(QFileInfo::exists(newFile));
    QVERIFY(columns(db, "tPeople").contains("fPost"));
    QVERIFY(QDir(server.folder()).entryList({"*.gbk"}).isEmpty());
    const QStringList logs = QDir(programDir.path() + "/log").entryList({"log-*.txt"});
    QCOMPARE(logs.size(), 1);
    QVERIFY(readText(programDir.path() + "/log/" + logs[0]).contains(UsersConnectedMessage()));

    // Directly, the server refuses the check while the other process is there.
    auto oldScheme = XmlLoadFile(server.folder() + "/stock.xml");
    auto newScheme = XmlLoadFile(newFile);
    TqdTextProgress progress;
    QCOMPARE(errorOf([&] { ApplyScheme(db, oldScheme.get(), newScheme.get(), &progress); }), UsersConnectedMessage());
    QVERIFY(columns(db, "tPeople").contains("fPost"));

    // Closing stdin ends isql. Once the server shows a single attachment, the same job succeeds
    // and fPost gives way to fBirth.
    isql.closeWriteChannel();
    isql.waitForFinished(10000);
    QTRY_COMPARE_WITH_TIMEOUT(db.attachedUsers().size(), 1, 10000);
    TqdTextProgress second;
    try {
        UpgradeJob(&second, db, oldScheme.get(), newScheme.get());
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message() + "\n" + second.Text()));
    }
    QVERIFY(columns(db, "tPeople").contains("fBirth"));
    db.close();
}

void TestUpgrade::stopAfterChangesNamesAndKeepsTheSafetyCopy() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    createStock(t.db(), t.folder());
    Variant_ v;
    v.contactChanged = true;
    // brokenProcedure yields a procedure that refers to fNoSuch, so the upgrade fails late, after
    // the safety copy was made.
    v.brokenProcedure = true;
    auto oldScheme = XmlLoadFile(t.folder() + "/stock.xml");
    auto newScheme = XmlLoadFile(generate(t.folder(), "new", v));
    TqdTextProgress progress;
    QString copy;
    QString message;
    try {
        UpgradeJob(&progress, t.db(), oldScheme.get(), newScheme.get(), &copy);
    } catch (const EqdSchemeUpgradeError &e) {
        message = e.message();
        QCOMPARE(e.Stage(), 14);
    }
    // copy is filled in even though the job threw; the error message must name both the missing
    // column and the copy.
    QVERIFY2(!copy.isEmpty(), qPrintable(progress.Text()));
    QVERIFY2(message.contains("fNoSuch"), qPrintable(message));
    QVERIFY2(message.contains(copy), qPrintable(message));
    QVERIFY(copy.endsWith(".gdb"));
    QVERIFY(QFileInfo::exists(copy));
    // The copy is a .gdb file, and the .gbk backup beside it has the same base name: left(size -
    // 4) strips ".gdb".
    QVERIFY(QFileInfo::exists(copy.left(copy.size() - 4) + ".gbk"));
    QVERIFY(progress.Lines().contains("Резервная копия базы данных создана"));
    QVERIFY(progress.Lines().contains("Завершено"));
    // The job logs "Завершено" but not "Обновление завершено", so the two endings can be told
    // apart.
    QVERIFY(!progress.Lines().contains("Обновление завершено"));
    // A local database is upgraded in a file of its own: it stays as it was.
    QVERIFY2(message.contains("База данных не изменена"), qPrintable(message));
    QVERIFY(columns(t.db(), "tContact").contains("fPhone"));
    QVERIFY(!columns(t.db(), "tContact").contains("fEmail"));
    QVERIFY(names(t.db(), "select rdb$procedure_name from rdb$procedures").contains("pInitCheck"));
    // No work file named by UpgradingFileName is left next to the database.
    QVERIFY(!QFileInfo::exists(UpgradingFileName(t.db().serverFileName())));
    // The copy holds the database as it was.
    FbDatabase saved;
    saved.setDatabaseName(copy);
    saved.open();
    QVERIFY(columns(saved, "tContact").contains("fPhone"));
    QCOMPARE(names(saved, "select \"fName\" from \"tContact\" order by 1").size(), 3);
    saved.close();
}

// A database without "pInitCheck" (an upgrade cut short after it dropped
// it): the check says what the engine said, not that users are connected.
void TestUpgrade::missingCheckProcedureIsNamedNotTakenForUsers() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    createStock(t.db(), t.folder());
    // Dropping pInitCheck by hand leaves the database in the state this test is about.
    t.db().executeImmediate("drop procedure \"pInitCheck\"");
    Variant_ v;
    v.contactChanged = true;
    auto oldScheme = XmlLoadFile(t.folder() + "/stock.xml");
    auto newScheme = XmlLoadFile(generate(t.folder(), "new", v));
    TqdTextProgress progress;
    const QString message = errorOf([&] { ApplyScheme(t.db(), oldScheme.get(), newScheme.get(), &progress); });
    QVERIFY2(message.contains("pInitCheck"), qPrintable(message));
    // The message must mention pInitCheck and must not be taken for the connected-users case, and
    // tContact must be left unchanged.
    QVERIFY(message != UsersConnectedMessage());
    QVERIFY(!progress.Lines().contains(UsersConnectedMessage()));
    QVERIFY(columns(t.db(), "tContact").contains("fPhone"));
}

// The tests need no widgets, so a GUI-less main is enough.
QTEST_GUILESS_MAIN(TestUpgrade)
#include "tst_upgrade.moc"
