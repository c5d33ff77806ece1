/*
 * Tests the backup, restore and start-up upgrade code on real databases. FbTestDatabase supplies a
 * fresh database, createStock fills it, and the service functions report into TqdTextProgress
 * objects that record stages, shown lines, file lines and bar positions. Failures are checked
 * through errorOf, which gives the raised message, or "<no exception>" when nothing is raised. The
 * last two tests run UpgradeAtStart while a StartUpDriver answers the modal question and closes
 * the progress dialog.
 */
#include "UpgradeFixture.h"

#include "FbTestDatabase.h"
#include "UdtmMain.h"
#include "UdtmMainBackup.h"
#include "UdtmMainBackupUi.h"
#include "UfrmProgress.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include "TestErrors.h"

#include "StartUpDriver.h"

#include <QtTest>

using namespace UpgradeFixture;


// Qt runs these private slots as test cases in the order they are declared, with initTestCase
// first.
class TestBackup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void databaseNameSplitsIntoServerPathAndProtocol_data();
    void databaseNameSplitsIntoServerPathAndProtocol();
    void outputLoopMovesTheBarAndMarksEveryHundredLines();
    void outputLineWithAnErrorFailsTheJob_data();
    void outputLineWithAnErrorFailsTheJob();
    void fileNamesOfTheBackups();
    void backupThenRestoreKeepsTheData();
    void restoreOfAChangedBackupIsRefused();
    void backupToAFolderThatCannotBeWrittenFails();
    void failureReportedOnlyByStatusIsAFailure();
    void truncatedBackupFailsTheCopysRestore();
    void failedBackupKeepsThePreviousBackup();
    void shortDatabaseNameAndEmptyBackupAreRefused();
    void initProceduresRunAndCommit();
    void administratorAppliesAWaitingScheme();
    void waitingSchemeStaysWhenRefusedOrNotAdministrator();
};

// Runs once, before every other slot.
void TestBackup::initTestCase() { InstallBackupUi(); }

void TestBackup::databaseNameSplitsIntoServerPathAndProtocol_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("tcp");
    // A drive path alone counts as local, but with a server name in front it is a TCP name. A
    // server given with /port keeps the port in the server part.
    QTest::newRow("drive") << "C:\\db\\vr.gdb" << "" << "C:\\db\\vr.gdb" << false;
    QTest::newRow("server and drive") << "srv:C:\\db\\vr.gdb" << "srv" << "C:\\db\\vr.gdb" << true;
    QTest::newRow("server and port") << "127.0.0.1/3055:/var/vr.fdb" << "127.0.0.1/3055" << "/var/vr.fdb" << true;
    QTest::newRow("local path") << "/home/u/vr.fdb" << "" << "/home/u/vr.fdb" << false;
    QTest::newRow("relative local") << "vr.fdb" << "" << "vr.fdb" << false;
}

void TestBackup::databaseNameSplitsIntoServerPathAndProtocol() {
    QFETCH(QString, name);
    QFETCH(QString, server);
    QFETCH(QString, path);
    QFETCH(bool, tcp);
    QString s, p;
    TprgServiceProtocol protocol;
    SplitServiceDatabaseName(name, s, p, protocol);
    QCOMPARE(s, server);
    QCOMPARE(p, path);
    // The protocol comes back from the same split call, and only the rows with a server expect
    // TCP.
    QCOMPARE(protocol == TprgServiceProtocol::TCP, tcp);
}

void TestBackup::outputLoopMovesTheBarAndMarksEveryHundredLines() {
    int n = 0;
    TqdTextProgress p;
    // The source gives 250 lines and then ends. The checks expect 25 bar positions, 0 to 24, three
    // rows of 64 stars among the shown lines, and all 250 lines kept for the file.
    ServiceOutputLoop([&](QString &line) {
        if (n == 250) return false;
        line = QStringLiteral("gbak: line %1").arg(n++);
        return true;
    }, &p);
    QList<int> expected;
    for (int i = 0; i < 25; ++i) expected << i;
    QCOMPARE(p.Positions(), expected);
    QCOMPARE(p.Lines().count(QString(64, '*')), 3);
    QCOMPARE(p.FileLines().size(), 250);
    QCOMPARE(p.FileLines().last(), QStringLiteral("gbak: line 249"));
}

void TestBackup::outputLineWithAnErrorFailsTheJob_data() {
    QTest::addColumn<QString>("error");
    QTest::newRow("the tool's form") << "gbak: ERROR:cannot open backup file /x.gbk";
    QTest::newRow("the engine's own, at the line start") << "ERROR: Backup incomplete";
    QTest::newRow("the engine's, indented") << "  ERROR:expected backup description record";
}

void TestBackup::outputLineWithAnErrorFailsTheJob() {
    QFETCH(QString, error);
    // The error line sits between two ordinary lines. The loop has to stop on it, so the third
    // line must never be taken.
    QStringList lines{"gbak: a", error, "gbak: never"};
    TqdTextProgress p;
    QCOMPARE(errorOf([&] {
                 ServiceOutputLoop([&](QString &line) {
                     if (lines.isEmpty()) return false;
                     line = lines.takeFirst();
                     return true;
                 }, &p);
             }),
             error);
    // Only the line before the error reaches the file lines, but the error itself is still shown.
    QCOMPARE(p.FileLines(), QStringList{"gbak: a"});
    QVERIFY(p.Lines().contains(error));
}

void TestBackup::fileNamesOfTheBackups() {
    // For this time, the proposed name is yyMMddhhmm followed by vr.gbk. The upgrade backup adds
    // -yyyy-MM-dd-hh-mm-ss-zzz to the database's base name in its folder, and the copy swaps .gbk
    // for .gdb.
    const QDateTime at(QDate(2024, 3, 5), QTime(14, 7, 9, 123));
    QCOMPARE(ProposedBackupFileName(at), QStringLiteral("2403051407vr.gbk"));
    const QString gbk = UpgradeBackupFileName("/srv/db/vr.fdb", at);
    QCOMPARE(gbk, QStringLiteral("/srv/db/vr-2024-03-05-14-07-09-123.gbk"));
    QCOMPARE(PreUpgradeCopyFileName(gbk), QStringLiteral("/srv/db/vr-2024-03-05-14-07-09-123.gdb"));
}

void TestBackup::backupThenRestoreKeepsTheData() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    // 40 contacts give 40 rows through the join below.
    createStock(t.db(), t.folder(), 40);
    const QString gbk = t.folder() + "/copy.gbk";
    const QString target = t.folder() + "/restored.fdb";
    TqdTextProgress backup, restore;
    try {
        // If either call raises, the test fails with the message and both progress texts.
        StartBackup(gbk, t.path(), "SYSDBA", &backup, QString());
        StartRestore(gbk, target, "SYSDBA", &restore, QString());
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message() + "\n" + backup.Text() + restore.Text()));
    }
    // Two rows of 46 stars frame the closing line, and two empty lines follow.
    const QString stars(46, '*');
    QCOMPARE(backup.Stages(), QStringList{"Создание резервной копии базы данных"});
    QCOMPARE(backup.Lines().mid(backup.Lines().size() - 5),
             QStringList({stars, "Резервная копия базы данных создана", stars, "", ""}));
    QVERIFY(backup.FileLines().size() > 10);
    // The bar is full when the closing lines come, whatever the count of lines.
    QCOMPARE(backup.Positions().last(), 100);
    QCOMPARE(restore.Positions().last(), 100);
    // A successful backup leaves no partial file behind.
    QVERIFY(!QFile::exists(PartialBackupFileName(gbk)));
    QCOMPARE(restore.Stages(), QStringList{"Восстановление резервной копии базы данных"});
    QVERIFY(restore.Lines().contains("Завершено"));

    FbDatabase copy;
    copy.setDatabaseName(target);
    copy.open();
    // Each row joins a contact, its office and its person into one string, so any lost or changed
    // value shows up in the comparison.
    const QString sql = "select c.\"fName\" || '|' || c.\"fPhone\" || '|' || o.\"fAddress\" || '|' || p.\"fName\" from \"tContact\" c "
                        "join \"tOffice\" o on o.\"fContact\" = c.\"fObject\" join \"tPeople\" p on p.\"fOffice\" = o.\"fObject\" order by 1";
    const QStringList original = names(t.db(), sql);
    QCOMPARE(original.size(), 40);
    QCOMPARE(names(copy, sql), original);
    // The stored scheme text must come through the backup and restore unchanged.
    QCOMPARE(names(copy, "select \"fScheme\" from \"tDatabase\""), names(t.db(), "select \"fScheme\" from \"tDatabase\""));
    copy.close();
}

// The copy a restore makes (the one kept before an upgrade) is compared with
// the digests its backup carries: a flipped bit in an office's name that the
// engine restores without a word is caught.
void TestBackup::restoreOfAChangedBackupIsRefused() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    createStock(t.db(), t.folder(), 40);
    const QString gbk = t.folder() + "/copy.gbk";
    TqdTextProgress backup;
    try {
        StartBackup(gbk, t.path(), "SYSDBA", &backup, QString());
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message()));
    }
    QFile f(gbk);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QByteArray bytes = f.readAll();
    f.close();
    // The test stops below if neither search finds the office name's bytes in the backup file.
    qint64 at = bytes.indexOf(QStringLiteral("Главный офис").toUtf8());
    if (at < 0) at = bytes.indexOf(QByteArray("\xc3\xeb\xe0\xe2\xed\xfb\xe9 \xee\xf4\xe8\xf1"));
    QVERIFY(at >= 0);
    // The first space after the name is changed: 0x20 XOR 0x08 is 0x28. The file keeps its length
    // and only the content differs.
    const qint64 space = bytes.indexOf(' ', at);
    bytes[space] = static_cast<char>(bytes[space] ^ 0x08);   // "Главный(офис"
    const QString bad = t.folder() + "/changed.gbk";
    QFile out(bad);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    TqdTextProgress restore;
    // The restore must fail with the mismatch message naming tOffice, and it must not show its
    // completion line.
    const QString message = errorOf([&] { StartRestore(bad, t.folder() + "/changed.fdb", "SYSDBA", &restore, QString()); });
    QVERIFY2(message.startsWith(QStringLiteral("Восстановленная база данных не совпадает с резервной копией")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("\"tOffice\"")), qPrintable(message));
    QVERIFY(!restore.Lines().contains("Завершено"));
}

void TestBackup::backupToAFolderThatCannotBeWrittenFails() {
    FbTestDatabase t("create table a (x integer);");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    // A plain file where the folder should be: not writable for anyone, root included.
    QFile blocker(t.folder() + "/locked");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    TqdTextProgress p;
    const QString message = errorOf([&] { StartBackup(t.folder() + "/locked/a.gbk", t.path(), "SYSDBA", &p, QString()); });
    // The service reports this one through its status, not by an " ERROR:" line.
    QVERIFY2(message.contains("cannot open backup file") && message.contains("locked/a.gbk"), qPrintable(message));
    QVERIFY(!p.Lines().contains("Резервная копия базы данных создана"));
}

void TestBackup::failureReportedOnlyByStatusIsAFailure() {
    // A database that is not there: whatever the lines say, the status fails.
    QTemporaryDir dir;
    TqdTextProgress p;
    // The database does not exist, so both the backup and the restore below have to raise, and
    // neither may show its success line.
    const QString message = errorOf([&] { StartBackup(dir.path() + "/b.gbk", dir.path() + "/none.fdb", "SYSDBA", &p, QString()); });
    QVERIFY(message != "<no exception>");
    QVERIFY(!p.Lines().contains("Резервная копия базы данных создана"));
    TqdTextProgress r;
    QVERIFY(errorOf([&] { StartRestore(dir.path() + "/none.gbk", dir.path() + "/r.fdb", "SYSDBA", &r, QString()); }) !=
            "<no exception>");
    QVERIFY(!r.Lines().contains("Завершено"));
}

void TestBackup::truncatedBackupFailsTheCopysRestore() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    createStock(t.db(), t.folder(), 300);
    const QDateTime now = QDateTime::currentDateTime();
    // The name comes from UpgradeBackupFileName, so the restore targets the copy's name that the
    // upgrade uses.
    const QString gbk = UpgradeBackupFileName(t.path(), now);
    TqdTextProgress backup;
    StartBackup(gbk, t.path(), "SYSDBA", &backup, QString());
    QFile full(gbk);
    QVERIFY(full.open(QIODevice::ReadOnly));
    const QByteArray bytes = full.readAll();
    full.close();
    const QString half = t.folder() + "/half.gbk";
    QFile cut(half);
    QVERIFY(cut.open(QIODevice::WriteOnly));
    // Only the first half of the bytes is kept; a 200000-byte backup gives a 100000-byte file.
    cut.write(bytes.left(bytes.size() / 2));
    cut.close();
    // The engine stops this restore short of its last step and reports success.
    TqdTextProgress restore;
    const QString message =
        errorOf([&] { StartRestore(half, PreUpgradeCopyFileName(gbk), "SYSDBA", &restore, QString()); });
    // The expected message names the cut file and says the restore did not finish.
    QCOMPARE(message, QStringLiteral("Восстановление резервной копии \"%1\" не завершено: копия неполна или повреждена").arg(half));
    QVERIFY(!restore.Lines().contains("Завершено"));
}

void TestBackup::failedBackupKeepsThePreviousBackup() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    createStock(t.db(), t.folder(), 5);
    const QString gbk = t.folder() + "/same.gbk";
    TqdTextProgress first;
    // The first backup supplies the reference bytes. The second one, from a missing database, has
    // to fail without changing them.
    StartBackup(gbk, t.path(), "SYSDBA", &first, QString());
    QFile f(gbk);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    QVERIFY(before.size() > 1000);
    TqdTextProgress second;
    QVERIFY(errorOf([&] { StartBackup(gbk, t.folder() + "/none.fdb", "SYSDBA", &second, QString()); }) != "<no exception>");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
    f.close();
    // The failed run leaves no partial file behind either.
    QVERIFY(!QFile::exists(PartialBackupFileName(gbk)));
}

void TestBackup::shortDatabaseNameAndEmptyBackupAreRefused() {
    TqdTextProgress p;
    // Both calls are expected to raise exactly these messages: one for the two-character database
    // name, one for the empty backup name.
    QCOMPARE(errorOf([&] { StartBackup("x.gbk", "ab", "SYSDBA", &p, QString()); }),
             QStringLiteral("Неверный путь (ab) к базе данных"));
    QCOMPARE(errorOf([&] { StartRestore(QString(), "/tmp/x.fdb", "SYSDBA", &p, QString()); }),
             QStringLiteral("Резевная копия не создана"));
}

void TestBackup::initProceduresRunAndCommit() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    // With 0 contacts there is only the structure, the scheme and the tRefStr row. The delete then
    // empties tRefStr so that pUpgrade has a row to add.
    createStock(t.db(), t.folder(), 0);
    t.db().executeImmediate("delete from \"tRefStr\"");
    // A write transaction that waits on locks. RunInitProcedures must leave it inactive both when
    // it succeeds and when it fails.
    FbTransaction wait(&t.db(), {"write", "wait", "rec_version", "read_committed"});
    RunInitProcedures(t.db(), wait);
    QVERIFY(!wait.isActive());
    // A second connection sees the row pUpgrade added only if that row was committed.
    auto other = t.connectAgain();
    QCOMPARE(names(*other, "select \"fValue\" from \"tRefStr\""), QStringList{"нет"});
    other->close();
    // Without pUpgrade, the call has to raise a message naming it and still end the transaction.
    t.db().executeImmediate("drop procedure \"pUpgrade\"");
    QVERIFY(errorOf([&] { RunInitProcedures(t.db(), wait); }).contains("pUpgrade"));
    QVERIFY(!wait.isActive());
}

void TestBackup::administratorAppliesAWaitingScheme() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    createStock(t.db(), t.folder());
    QTemporaryDir programDir;
    // The start-up looks for the waiting scheme and writes its log in this folder.
    SetProgramFolderForTests(programDir.path());
    Variant_ v;
    v.contactChanged = true;
    v.tablesChanged = true;
    // The scheme is generated beside the database and copied to scheme.new.xml in the program
    // folder, where the start-up looks for it.
    const QString generated = generate(t.folder(), "new", v);
    const QString waiting = programDir.path() + "/scheme.new.xml";
    QVERIFY(QFile::copy(generated, waiting));

    StartUpDriver driver;
    // The driver polls every 20 ms from the event loop. It answers the question with yes and
    // clicks the progress dialog's close button once that button is enabled.
    driver.arm();
    bool applied = false;
    try {
        // true lets the start ask the question; with false, the next test expects no question at
        // all.
        applied = UpgradeAtStart(t.db(), true);
    } catch (const Exception &e) {
        QFAIL(qPrintable(e.message() + "\n" + driver.view));
    }
    QVERIFY(applied);
    QVERIFY(driver.asked);
    QCOMPARE(driver.question, QStringLiteral("Структура данных была изменена, применить изменения ?"));
    QVERIFY2(driver.view.contains("Обновление завершено"), qPrintable(driver.view));
    // Once applied, the waiting file is gone and tDatabase holds the generated scheme's text.
    QVERIFY(!QFileInfo::exists(waiting));
    QCOMPARE(names(t.db(), "select \"fScheme\" from \"tDatabase\""), QStringList{readText(generated).trimmed()});
    QVERIFY(columns(t.db(), "tContact").contains("fRegion"));
    QVERIFY(!columns(t.db(), "tProject").isEmpty());
    QCOMPARE(QDir(programDir.path() + "/log").entryList({"log-*.txt"}).size(), 1);
    // The backup and the copy stay beside the database.
    QCOMPARE(QDir(t.folder()).entryList({"test-*.gbk"}).size(), 1);
    QCOMPARE(QDir(t.folder()).entryList({"test-*.gdb"}).size(), 1);
}

void TestBackup::waitingSchemeStaysWhenRefusedOrNotAdministrator() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    createStock(t.db(), t.folder());
    QTemporaryDir programDir;
    SetProgramFolderForTests(programDir.path());
    Variant_ v;
    v.contactChanged = true;
    const QString waiting = programDir.path() + "/scheme.new.xml";
    QVERIFY(QFile::copy(generate(t.folder(), "new", v), waiting));

    StartUpDriver none;
    none.arm();
    // processEvents gives the timer a chance to fire after the call, and the driver must still
    // have seen no question.
    QVERIFY(!UpgradeAtStart(t.db(), false));
    QCoreApplication::processEvents();
    QVERIFY(!none.asked);
    // This driver is stopped so that it cannot answer the next start's question.
    none.timer.stop();

    StartUpDriver no;
    // With No, the driver stops its timer on the first question, so it touches no dialog after
    // that.
    no.answer = QMessageBox::No;
    no.arm();
    QVERIFY(!UpgradeAtStart(t.db(), true));
    QVERIFY(no.asked);
    // Refusing keeps the waiting file and the old columns, fPhone included.
    QVERIFY(QFileInfo::exists(waiting));
    QVERIFY(columns(t.db(), "tContact").contains("fPhone"));
}

QTEST_MAIN(TestBackup)
#include "tst_backup.moc"
