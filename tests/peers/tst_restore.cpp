// The launcher's restore and the backup, run as the child processes they
// are, on a launcher-made database with some thousands of contacts.
#include "Cp1251.h"
#include "DatabaseContent.h"
#include "DatabaseValidation.h"
#include "TestDb.h"
#include "TestErrors.h"
#include "UdtmMainBackup.h"
#include "UqdProgress.h"
#include "VrCreateDb.h"
#include "VrRestore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

namespace {
// Joins name to the folder named by VR_BIN_DIR.
QString binFile(const QString &name) { return QDir(qEnvironmentVariable("VR_BIN_DIR")).filePath(name); }

QByteArray digest(const QString &file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return QByteArray("<none>");
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex();
}

QByteArray readAll(const QString &file) {
    QFile f(file);
    // A file that cannot be opened reads as empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &file, const QByteArray &bytes) {
    QFile f(file);
    // QVERIFY here returns only from this helper; the failure is recorded, but the calling test
    // goes on.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Rows of every user table, "name=count".
QStringList rowCounts(const QString &db) {
    TestDb d(db);
    // System tables have rdb$system_flag set and views carry view BLR, so only user tables are
    // listed; the ordering keeps two lists comparable, each entry looking like "tContact=30001".
    const QStringList tables = TextRows(d.db, d.t,
                                        QStringLiteral("select trim(rdb$relation_name) from rdb$relations where "
                                                       "coalesce(rdb$system_flag, 0) = 0 and rdb$view_blr is null order by 1"));
    QStringList out;
    for (const QString &t : tables) out << t + u'=' + QString::number(d.count(t));
    d.t.commit();
    return out;
}

void addContacts(const QString &db, int count, const QString &name) {
    TestDb d(db);
    // One execute block inserts count contacts named name followed by their index, so 30000 with
    // "Контакт " gives "Контакт 0" to "Контакт 29999"; each id comes from the gObject generator
    // through pGen64.
    d.exec(QStringLiteral("execute block as declare i int = 0; declare id varchar(12); begin "
                          "while (i < %1) do begin "
                          "execute procedure \"pGen64\"(gen_id(\"gObject\", 1)) returning_values id; "
                          "execute procedure \"pContactInsert\"(id, '-3', '%2' || i, null, '-3', null, null, null, null, null, null); "
                          "i = i + 1; end end")
               .arg(count)
               .arg(name));
    d.t.commit();
}

qint64 contactsNamed(const QString &db, const QString &name) {
    TestDb d(db);
    // starting with matches the prefix, so "Пишущий " counts every numbered writer row at once.
    const qint64 n = d.count(QStringLiteral("tContact"), QStringLiteral("where \"fName\" starting with '%1'").arg(name));
    d.t.commit();
    return n;
}

} // namespace

// The tests share one folder and one database made in initTestCase and run in declaration order;
// those that change the database end by restoring the good backup or removing the before-restore
// copy, so the next test starts from known rows.
class TestRestore : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_db;       // the program folder's database
    QString m_backup;   // a good backup of it
    // Counts the lock folders made, so each killed child gets a fresh one.
    int m_killedLocks = 0;
    QStringList m_counts;   // its rows at the backup
    QStringList m_content;  // and their content

    // Every path the test uses lies in the temporary folder, which goes with the test object.
    QString file(const QString &name) const { return m_dir.filePath(name); }

    // The launcher of the program folder restoring file unattended.
    // A child this test kills keeps the engine's shared files in a folder of
    // its own: killed while it held one of their locks, it would leave every
    // other embedded user of the shared folder waiting for ever.
    QString ownLockFolder() {
        // The pre-increment names the folders killed-lock-1, killed-lock-2 and so on.
        const QString lock = file(QStringLiteral("killed-lock-%1").arg(++m_killedLocks));
        QDir().mkpath(lock);
        return lock;
    }
    void startLauncher(QProcess &vr, const QString &backupFile, bool toBeKilled = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Only a child that will be killed gets its own FIREBIRD_LOCK folder; every other child
        // shares the default one.
        if (toBeKilled) env.insert(QStringLiteral("FIREBIRD_LOCK"), ownLockFolder());
        env.insert(QStringLiteral("VR_RESTORE_FILE"), backupFile);
        // The offscreen platform lets the launcher run without a display.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        vr.setProcessEnvironment(env);
        // The launcher runs from the temporary folder, where the copied binary, settings.xml and
        // the vrmain script lie.
        vr.setWorkingDirectory(m_dir.path());
        vr.start(file(QStringLiteral("vr")), {QStringLiteral("--restore-db=on")});
        QVERIFY(vr.waitForStarted());
    }
    int runLauncher(const QString &backupFile, QString &output) {
        QProcess vr;
        startLauncher(vr, backupFile);
        // Returns -1 when the launcher has not finished within two minutes; the QProcess
        // destructor then kills it.
        if (!vr.waitForFinished(120000)) return -1;
        // Error output is placed before standard output, so searches see both but not their order
        // in time.
        output = QString::fromUtf8(vr.readAllStandardError() + vr.readAllStandardOutput());
        return vr.exitCode();
    }
    void startBackupChild(QProcess &child, const QString &target, bool toBeKilled = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (toBeKilled) env.insert(QStringLiteral("FIREBIRD_LOCK"), ownLockFolder());
        // Database and target travel in one variable joined by '|', which main's child mode splits
        // again.
        env.insert(QStringLiteral("VR_TEST_CHILD_BACKUP"), m_db + u'|' + target);
        child.setProcessEnvironment(env);
        // The child is this same test binary started without arguments; main sees the variable and
        // makes one backup instead of running the tests.
        child.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(child.waitForStarted());
    }
    void restoreGoodBackup() {
        QString out;
        // Puts the good backup's rows back; exit code 0 is the launcher's success.
        QCOMPARE(runLauncher(m_backup, out), 0);
    }

private:
    void prepareFolder() {
        QVERIFY(m_dir.isValid());
        // The launcher is copied into the test folder and run from there, next to the settings.xml
        // and vrmain written below.
        QVERIFY(QFile::copy(binFile(QStringLiteral("vr")), file(QStringLiteral("vr"))));
        QFile::setPermissions(file(QStringLiteral("vr")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // The program the launcher starts after a restore leaves a mark.
        writeFile(file(QStringLiteral("vrmain")),
                  QStringLiteral("#!/bin/sh\necho started >> '%1'\n").arg(file(QStringLiteral("vrmain-started"))).toUtf8());
        // The script needs the execute bit for the launcher to start it.
        QFile::setPermissions(file(QStringLiteral("vrmain")), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        m_db = file(QStringLiteral("vr.gdb"));
        // settings.xml is encoded in Windows-1251, as its declaration says, and points the
        // launcher at m_db.
        writeFile(file(QStringLiteral("settings.xml")),
                  Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                                "<params><connection><path>%1</path></connection></params>")
                                     .arg(m_db)));
        VrCreateDb::Options o;
        o.templatesFolder = QDir(qEnvironmentVariable("VR_SOURCE_DIR")).filePath(QStringLiteral("templates"));
        VrCreateDb::Create(m_db, o);
        // The anchor "Контакт 12345" in flippedBackupsAreRefused_data is one of these rows.
        addContacts(m_db, 30000, QStringLiteral("Контакт "));
        m_backup = file(QStringLiteral("good.gbk"));
        TqdTextProgress p;
        // Counts and content are read right after the backup with nothing written in between, so
        // they describe what the good backup holds.
        StartBackup(m_backup, m_db, QStringLiteral("SYSDBA"), &p, QString());
        m_counts = rowCounts(m_db);
        m_content = DatabaseContent(m_db);
    }
    // A copy of the good backup with the bits of mask flipped at offset.
    QString flippedBackup(qint64 offset, int mask) {
        QFile good(m_backup);
        if (!good.open(QIODevice::ReadOnly)) return QString();
        QByteArray bytes = good.readAll();
        // An offset outside the file gives an empty path, which the caller's QVERIFY turns into a
        // failure.
        if (offset < 0 || offset >= bytes.size()) return QString();
        // XOR flips exactly the bits set in mask and leaves the rest of the byte.
        bytes[offset] = static_cast<char>(bytes[offset] ^ mask);
        // Each call overwrites the same flipped.gbk.
        const QString bad = file(QStringLiteral("flipped.gbk"));
        QFile out(bad);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
        out.write(bytes);
        return bad;
    }
    qint64 offsetOf(const QByteArray &what, qint64 plus) {
        QFile good(m_backup);
        if (!good.open(QIODevice::ReadOnly)) return -1;
        const qint64 at = good.readAll().indexOf(what);
        // plus counts from the first occurrence: for "<meta>" and plus 3 the byte chosen is its
        // 't'; a missing anchor gives -1, not plus.
        return at < 0 ? -1 : at + plus;
    }
    // Where the backup holds a piece of a table's digest: the digest is read
    // from a plain restore of it, and eight of its digits found in the file
    // (a run of three equal bytes would be packed by the engine).
    qint64 digestOffset(const QByteArray &table) {
        const QString plain = file(QStringLiteral("plain.gdb"));
        QFile::remove(plain);
        QProcess gbak;
        // gbak -c restores the backup directly, without the launcher, into a scratch database
        // whose tBackupDigest can be read.
        gbak.start(QStandardPaths::findExecutable(QStringLiteral("gbak")),
                   {QStringLiteral("-c"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), m_backup, plain});
        if (!gbak.waitForFinished(120000) || gbak.exitCode() != 0) return -1;
        QByteArray digest;
        {
            TestDb d(plain);
            digest = d.one(QStringLiteral("select \"fDigest\" from \"tBackupDigest\" where \"fName\" = '%1'")
                               .arg(QString::fromLatin1(table)))
                         .toString()
                         .toLatin1();
            d.t.commit();
        }
        QFile::remove(plain);
        QFile good(m_backup);
        // A digest shorter than eight characters or an unreadable backup gives -1.
        if (digest.size() < 8 || !good.open(QIODevice::ReadOnly)) return -1;
        const QByteArray bytes = good.readAll();
        // Each eight-character window is tried in turn, so a digest of n characters gives n-7
        // windows; the first found in the raw file gives the offset.
        for (int i = 0; i + 8 <= digest.size(); ++i) {
            const QByteArray piece = digest.mid(i, 8);
            bool run = false;
            for (int k = 2; k < piece.size(); ++k) run = run || (piece[k] == piece[k - 1] && piece[k] == piece[k - 2]);
            if (run) continue;
            const qint64 at = bytes.indexOf(piece);
            if (at >= 0) return at;
        }
        return -1;
    }
    // A backup of the database made by another tool: it carries no digests.
    QString foreignBackup() {
        const QString gbak = QStandardPaths::findExecutable(QStringLiteral("gbak"));
        const QString target = file(QStringLiteral("foreign.gbk"));
        QFile::remove(target);
        QProcess p;
        p.start(gbak, {QStringLiteral("-b"), QStringLiteral("-user"), QStringLiteral("SYSDBA"), m_db, target});
        // A gbak failure or a two-minute timeout gives an empty path.
        if (!p.waitForFinished(120000) || p.exitCode() != 0) return QString();
        return target;
    }

private slots:
    void initTestCase() {
        // The notes of files being written, for this run's programs only.
        qputenv("XDG_STATE_HOME", file(QStringLiteral("state")).toLocal8Bit());
        // prepareFolder's database helpers may throw; QFAIL turns that into a failed initTestCase,
        // after which no other test function runs.
        try {
            prepareFolder();
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
    }
    void restoreReplacesTheDatabaseAndKeepsThePreviousOne() {
        // Added after the backup, this contact must vanish from the restored database but stay in
        // the copy kept from before the restore.
        addContacts(m_db, 1, QStringLiteral("После архивации"));
        QFile::remove(file(QStringLiteral("vrmain-started")));
        QString out;
        QCOMPARE(runLauncher(m_backup, out), 0);
        QVERIFY2(out.contains(QStringLiteral("База данных восстановлена")), qPrintable(out));
        QCOMPARE(contactsNamed(m_db, QStringLiteral("После архивации")), 0);
        QCOMPARE(ContentDifference(DatabaseContent(m_db), m_content), QString());
        const QString before = BeforeRestoreFileName(m_db);
        QVERIFY(QFile::exists(before));
        QCOMPARE(contactsNamed(before, QStringLiteral("После архивации")), 1);
        QVERIFY(!QFile::exists(VrRestore::RestoringFileName(m_db)));
        // QTRY_VERIFY retries because the script the launcher started may write its mark after the
        // launcher has exited.
        QTRY_VERIFY(QFile::exists(file(QStringLiteral("vrmain-started"))));
        QCOMPARE(validationErrors(m_db), QString());
        // A second restore keeps one previous copy only.
        QCOMPARE(runLauncher(m_backup, out), 0);
        // The second restore replaces the kept copy with the database from the first restore,
        // which no longer holds the added contact.
        QCOMPARE(contactsNamed(before, QStringLiteral("После архивации")), 0);
        RemoveBeforeRestoreCopy(m_db);
        // Leaves no kept copy, as later tests check that none exists after a refusal.
        QVERIFY(!QFile::exists(before));
    }

    void badBackupsAreRefused_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        // Each kind selects the file written below; "missing" writes none, so missing.gbk does not
        // exist.
        QTest::newRow("truncated") << "half" << "Не удалось восстановить базу данных из резервной копии";
        QTest::newRow("not a backup") << "text" << "Не удалось восстановить базу данных из резервной копии";
        QTest::newRow("empty") << "empty" << "пуст: это не резервная копия";
        QTest::newRow("missing") << "missing" << "не найден";
    }
    void badBackupsAreRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        addContacts(m_db, 1, QStringLiteral("Живой"));
        const qint64 living = contactsNamed(m_db, QStringLiteral("Живой"));
        const QStringList counts = rowCounts(m_db);
        const QString bad = file(kind + QStringLiteral(".gbk"));
        QFile good(m_backup);
        QVERIFY(good.open(QIODevice::ReadOnly));
        const QByteArray bytes = good.readAll();
        if (kind == u"half") writeFile(bad, bytes.left(bytes.size() / 2));
        if (kind == u"text") writeFile(bad, QByteArray("это не резервная копия\n").repeated(1000));
        if (kind == u"empty") writeFile(bad, QByteArray());
        QFile::remove(file(QStringLiteral("vrmain-started")));
        QString out;
        // Exit code 1 is the refusal; rows, work files and the vrmain mark must all stay as they
        // were.
        QCOMPARE(runLauncher(bad, out), 1);
        QVERIFY2(out.contains(message) && out.contains(QStringLiteral("База данных не изменена")), qPrintable(out));
        QCOMPARE(rowCounts(m_db), counts);
        QCOMPARE(contactsNamed(m_db, QStringLiteral("Живой")), living);
        QVERIFY(!QFile::exists(VrRestore::RestoringFileName(m_db)));
        QVERIFY(!QFile::exists(BeforeRestoreFileName(m_db)));
        QVERIFY(!QFile::exists(file(QStringLiteral("vrmain-started"))));
        QCOMPARE(validationErrors(m_db), QString());
        restoreGoodBackup();
        RemoveBeforeRestoreCopy(m_db);
    }

    // Single flipped bits where the engine restores the file without a word
    // (text of rows, a blob, a procedure) and where it stops part way.
    void flippedBackupsAreRefused_data() {
        QTest::addColumn<QByteArray>("anchor");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("plus");
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("alters");   // the flip changes what is restored
        const QByteArray name = Cp1251::encode(QStringLiteral("Контакт 12345"));
        // Offsets within the Windows-1251 name, one byte per letter: 2 is the third letter, 7 the
        // space, 12 the last digit.
        QTest::newRow("letter of a name") << name << 0.0 << 2 << 0x01 << true;
        QTest::newRow("space of a name") << name << 0.0 << 7 << 0x08 << true;
        QTest::newRow("digit of a name") << name << 0.0 << 12 << 0x02 << true;
        QTest::newRow("scheme blob") << QByteArray("<meta>") << 0.0 << 3 << 0x20 << true;
        QTest::newRow("procedure source") << QByteArray("pContactInsert") << 0.0 << 4 << 0x20 << true;
        // A negative fraction selects digestOffset with anchor as the table name; plus is then
        // unused.
        QTest::newRow("digest of a table") << QByteArray("tContact") << -1.0 << 0 << 0x01 << true;
        // Anywhere else: refused, or (a bit the engine never reads) the
        // backup's rows exactly.
        QTest::newRow("header") << QByteArray() << 0.0 << 24 << 0x10 << false;
        // Fractions put the flip from 20% to 95% of the file size; the row names such as "at 50%"
        // come from f*100 printed with no decimals.
        for (double f : {0.2, 0.35, 0.5, 0.65, 0.8, 0.95}) QTest::addRow("at %.0f%%", f * 100) << QByteArray() << f << 0 << 0x04 << false;
    }
    void flippedBackupsAreRefused() {
        QFETCH(QByteArray, anchor);
        QFETCH(double, fraction);
        QFETCH(int, plus);
        QFETCH(int, mask);
        QFETCH(bool, alters);
        // The checks run in this order and later ones overwrite earlier ones, so the digest row's
        // offsetOf result is replaced by digestOffset.
        qint64 offset = plus;
        if (!anchor.isEmpty()) offset = offsetOf(anchor, plus);
        if (fraction < 0) offset = digestOffset(anchor);
        if (fraction > 0) offset = static_cast<qint64>(QFileInfo(m_backup).size() * fraction);
        // The failure message names the anchor that was not found.
        QVERIFY2(offset >= 0, anchor.constData());
        const QString bad = flippedBackup(offset, mask);
        QVERIFY(!bad.isEmpty());
        addContacts(m_db, 1, QStringLiteral("Живой"));
        // The contact is added after the good backup's content was recorded, so a refused restore
        // must keep it and a completed one removes it.
        const QStringList content = DatabaseContent(m_db);
        QFile::remove(file(QStringLiteral("vrmain-started")));
        QString out;
        const int code = runLauncher(bad, out);
        // A row marked as not altering may restore, but then the rows must be exactly the good
        // backup's; rows marked as altering must always be refused.
        if (code == 0 && !alters) {
            // The bit was one the engine does not read: the rows are the
            // backup's own.
            QCOMPARE(ContentDifference(DatabaseContent(m_db), m_content), QString());
            RemoveBeforeRestoreCopy(m_db);
            return;
        }
        QVERIFY2(code != 0, qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("База данных не изменена.")), qPrintable(out));
        QVERIFY2(!out.contains(QStringLiteral("База данных восстановлена")), qPrintable(out));
        QCOMPARE(ContentDifference(DatabaseContent(m_db), content), QString());
        QVERIFY(!QFile::exists(VrRestore::RestoringFileName(m_db)));
        QVERIFY(!QFile::exists(BeforeRestoreFileName(m_db)));
        QVERIFY(!QFile::exists(file(QStringLiteral("vrmain-started"))));
        restoreGoodBackup();
        RemoveBeforeRestoreCopy(m_db);
    }

    // A backup without digests is never taken unasked; unattended, only
    // VR_RESTORE_UNVERIFIED=on takes it.
    void backupWithoutDigestsIsRefusedUnattended() {
        addContacts(m_db, 1, QStringLiteral("Живой"));
        const QStringList content = DatabaseContent(m_db);
        const QString foreign = foreignBackup();
        QVERIFY(!foreign.isEmpty());
        QString out;
        // Unattended, the gbak backup is refused with exit code 1 and the content left as it was.
        QCOMPARE(runLauncher(foreign, out), 1);
        QVERIFY2(out.contains(QStringLiteral("не содержит контрольных сумм данных, восстановленные данные проверить невозможно. "
                                             "База данных не изменена.")),
                 qPrintable(out));
        QCOMPARE(ContentDifference(DatabaseContent(m_db), content), QString());
        QVERIFY(!QFile::exists(VrRestore::RestoringFileName(m_db)));
        // startLauncher copies this process's environment, so the variable reaches the child; it
        // is unset right after so later runs refuse again.
        qputenv("VR_RESTORE_UNVERIFIED", "on");
        const int code = runLauncher(foreign, out);
        qunsetenv("VR_RESTORE_UNVERIFIED");
        QCOMPARE(code, 0);
        // The gbak backup was made from the current database, so restoring it gives back the same
        // content.
        QCOMPARE(ContentDifference(DatabaseContent(m_db), content), QString());
        RemoveBeforeRestoreCopy(m_db);
        // What the question answers.
        QString asked;
        // Run in-process, the callback records the question and answers false, so the restore must
        // stop and end with the unchanged-database sentence.
        const QString message = errorOf([&] {
            VrRestore::Restore(m_db, foreign, {}, {}, 10000, [&](const QString &q) {
                asked = q;
                return false;
            });
        });
        QCOMPARE(asked, VrRestore::UnverifiedQuestion(foreign));
        QVERIFY(asked.contains(QStringLiteral("проверить восстановленные данные невозможно")));
        QVERIFY2(message.endsWith(QStringLiteral("База данных не изменена.")), qPrintable(message));
        restoreGoodBackup();
        RemoveBeforeRestoreCopy(m_db);
    }

    // The live database keeps no digests after a backup, and a restored one
    // none after its check.
    void digestsLiveOnlyInTheBackup() {
        // Counts the rows of tBackupDigest in the given database.
        auto digests = [](const QString &db) {
            TestDb d(db);
            const qint64 n = d.count(QStringLiteral("tBackupDigest"));
            d.t.commit();
            return n;
        };
        // Zero right after the setup backup, and zero again once the launcher has restored and
        // checked the database.
        QCOMPARE(digests(m_db), 0);
        restoreGoodBackup();
        QCOMPARE(digests(m_db), 0);
        RemoveBeforeRestoreCopy(m_db);
    }

    void databaseHeldByAnotherProgramIsLeftAlone() {
        QProcess holder;
        // The shell opens m_db, its $0, on descriptor 3 and replaces itself with sleep, so a
        // process named sleep holds the file open for 60 seconds.
        holder.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; exec sleep 60"), m_db});
        QVERIFY(holder.waitForStarted());
        // The shell may not have opened the file yet, so the check retries until FileHolders sees
        // it.
        QTRY_VERIFY(!VrRestore::FileHolders(m_db).isEmpty());
        const QByteArray before = digest(m_db);
        // The refusal must name the holding program, and the database must stay byte for byte as
        // it was.
        const QString message = errorOf([&] { VrRestore::Restore(m_db, m_backup, {}, {}, 300); });
        QVERIFY2(message.startsWith(QStringLiteral("База данных \"%1\" открыта другой программой: sleep (").arg(m_db)),
                 qPrintable(message));
        QVERIFY(message.endsWith(QStringLiteral("База данных не изменена.")));
        QCOMPARE(digest(m_db), before);
        holder.kill();
        holder.waitForFinished();
        // Waits until the holder is gone so the tests after this one are not refused.
        QTRY_VERIFY(VrRestore::FileHolders(m_db).isEmpty());
    }

    void killedRestoreLeavesADatabaseThatOpens_data() {
        QTest::addColumn<int>("ms");
        // Kill times from 100 ms to 2.5 s spread the kill over different stages of the restore.
        for (int ms : {100, 300, 600, 1000, 1600, 2500}) QTest::addRow("%d ms", ms) << ms;
    }
    void killedRestoreLeavesADatabaseThatOpens() {
        QFETCH(int, ms);
        // The backup's hash is taken first to show the killed restore never wrote to it.
        const QByteArray backup = digest(m_backup);
        addContacts(m_db, 1, QStringLiteral("До разархивации"));
        const QStringList old = rowCounts(m_db);
        QProcess vr;
        startLauncher(vr, m_backup, true);
        QThread::msleep(ms);
        vr.kill();
        vr.waitForFinished();
        QCOMPARE(digest(m_backup), backup);
        // Either the old database or the restored one is in place, whole.
        QVERIFY(QFile::exists(m_db));
        const QStringList now = rowCounts(m_db);
        // The counts must equal those before the kill, extra contact included, or those at the
        // backup, never a mix.
        QVERIFY2(now == old || now == m_counts, qPrintable(now.join(u' ')));
        QCOMPARE(validationErrors(m_db), QString());
        RemoveBeforeRestoreCopy(m_db);
    }

    // Runs after the killed restores, in declaration order, so a restore must still work over
    // whatever they left.
    void restoreAfterAKilledOneSucceeds() {
        addContacts(m_db, 1, QStringLiteral("Лишний"));
        restoreGoodBackup();
        QCOMPARE(contactsNamed(m_db, QStringLiteral("Лишний")), 0);
        QVERIFY(!QFile::exists(VrRestore::RestoringFileName(m_db)));
        RemoveBeforeRestoreCopy(m_db);
    }

    void killedBackupKeepsThePreviousBackup_data() {
        QTest::addColumn<int>("ms");
        for (int ms : {50, 200, 400, 800}) QTest::addRow("%d ms", ms) << ms;
    }
    void killedBackupKeepsThePreviousBackup() {
        QFETCH(int, ms);
        const QString target = file(QStringLiteral("over.gbk"));
        QFile::remove(target);
        // The target starts as a copy of the good backup, so its old hash is known.
        QVERIFY(QFile::copy(m_backup, target));
        const QByteArray old = digest(target);
        QProcess child;
        startBackupChild(child, target, true);
        QThread::msleep(ms);
        child.kill();
        child.waitForFinished();
        // The old file, or the new one once it was complete and renamed.
        if (digest(target) != old) QVERIFY(!QFile::exists(PartialBackupFileName(target)));
        QVERIFY(QFile(target).size() > 0);
        QCOMPARE(validationErrors(m_db), QString());
        // Whatever the backup left, the file restores.
        QString out;
        // The tests before end by restoring the good backup, so whichever file was left, its
        // counts must equal those recorded at setup.
        QCOMPARE(runLauncher(target, out), 0);
        QCOMPARE(rowCounts(m_db), m_counts);
        RemoveBeforeRestoreCopy(m_db);
    }

    // Others keep saving while the backup starts: they wait (or are refused
    // and try again) until it has its snapshot, and the backup verifies when
    // it is restored.
    void backupMadeWhileOthersWriteVerifies() {
        const QString target = file(QStringLiteral("busy.gbk"));
        // Atomics because the writer thread and the test thread both use these counters.
        std::atomic<bool> stop = false;
        std::atomic<int> saved = 0;
        QString failure;
        std::thread writer([&] {
            try {
                FbDatabase db;
                db.setDatabaseName(m_db);
                db.open();
                // Each pass inserts one contact "Пишущий i" in its own transaction; an EFbError
                // counts as a refusal and is retried after 5 ms, while any other exception ends
                // the thread and is kept in failure.
                for (int i = 0; !stop; ++i) {
                    FbTransaction t(&db);
                    try {
                        t.commitOrRollback([&] {
                            db.executeImmediate(
                                QStringLiteral("execute block as declare id varchar(12); begin execute procedure \"pGen64\"("
                                               "gen_id(\"gObject\", 1)) returning_values id; execute procedure "
                                               "\"pContactInsert\"(id, '-3', 'Пишущий %1', null, '-3', null, null, null, null, "
                                               "null, null); end")
                                    .arg(i),
                                &t);
                        });
                        ++saved;
                    } catch (const EFbError &) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    }
                }
                db.close();
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
        });
        // The backup starts only after more than 20 inserts have committed, so writers are active
        // while it runs.
        QTRY_VERIFY_WITH_TIMEOUT(saved > 20 || !failure.isEmpty(), 20000);
        QString backupError;
        try {
            TqdTextProgress p;
            StartBackup(target, m_db, QStringLiteral("SYSDBA"), &p, QString());
        } catch (const std::exception &e) {
            backupError = QString::fromUtf8(e.what());
        }
        const int atBackup = saved;
        // At least six more inserts must commit after the backup, showing the writers go on past
        // its snapshot.
        QTRY_VERIFY_WITH_TIMEOUT(saved > atBackup + 5 || !failure.isEmpty(), 20000);
        stop = true;
        writer.join();
        QCOMPARE(failure, QString());
        QCOMPARE(backupError, QString());
        const qint64 written = contactsNamed(m_db, QStringLiteral("Пишущий "));
        QString out;
        QCOMPARE(runLauncher(target, out), 0);
        const qint64 restored = contactsNamed(m_db, QStringLiteral("Пишущий "));
        // Rows committed after the snapshot are not in the backup, so the restored count is
        // positive but below the final count.
        QVERIFY(restored > 0 && restored < written);
        RemoveBeforeRestoreCopy(m_db);
        // The busy backup left writer rows in the database, so the good backup is restored again
        // for the tests that follow.
        restoreGoodBackup();
        RemoveBeforeRestoreCopy(m_db);
    }

    void restoreWithoutTheMainProgramEndsWell() {
        QVERIFY(QFile::rename(file(QStringLiteral("vrmain")), file(QStringLiteral("vrmain.away"))));
        // The guard renames the script back on any exit, including a failed check that returns
        // early.
        auto back = qScopeGuard([this] { QFile::rename(file(QStringLiteral("vrmain.away")), file(QStringLiteral("vrmain"))); });
        QString out;
        QCOMPARE(runLauncher(m_backup, out), 0);
        QVERIFY2(out.contains(QStringLiteral("База данных восстановлена")), qPrintable(out));
        // The launcher still exits with 0, reporting the restore and then the program it could not
        // start.
        QVERIFY2(out.contains(QStringLiteral("Не удалось запустить программу \"%1\"").arg(file(QStringLiteral("vrmain")))), qPrintable(out));
        RemoveBeforeRestoreCopy(m_db);
    }

    // Backups with one byte changed: whatever the restore makes of them, the
    // launcher ends with its code (1 refused, 0 restored), never by a signal.
    void changedBackupsEndTheLauncherWithItsCode_data() {
        QTest::addColumn<int>("where");   // the changed byte: 13 after where/31 of the file
        QTest::addColumn<int>("bits");
        for (int where : {4, 6, 8, 13, 14, 16})
            QTest::addRow("at %d/31", where) << where << 0x80;
        QTest::newRow("at 9/31, low bit") << 9 << 0x01;
    }
    void changedBackupsEndTheLauncherWithItsCode() {
        QFETCH(int, where);
        QFETCH(int, bits);
        QByteArray bytes = readAll(m_backup);
        // Example: for a 3100000-byte file and where 4, at = 3100000*4/31 + 13 = 400013.
        const qsizetype at = bytes.size() * where / 31 + 13;
        bytes[at] = char(bytes[at] ^ char(bits));
        const QString changed = file(QStringLiteral("changed.gbk"));
        writeFile(changed, bytes);
        QProcess vr;
        startLauncher(vr, changed);
        QVERIFY(vr.waitForFinished(120000));
        const QString out = QString::fromUtf8(vr.readAllStandardError() + vr.readAllStandardOutput());
        // NormalExit rules out a signal; the code must then be 1 with the refusal sentence, or
        // else 0 with the restored sentence.
        QVERIFY2(vr.exitStatus() == QProcess::NormalExit, qPrintable(out));
        QVERIFY(!QFile::exists(VrRestore::RestoringFileName(m_db)));
        if (out.contains(QStringLiteral("База данных не изменена"))) {
            QCOMPARE(vr.exitCode(), 1);
            return;
        }
        QVERIFY2(vr.exitCode() == 0 && out.contains(QStringLiteral("База данных восстановлена")), qPrintable(out));
        // A changed byte that still restored may have changed rows, so the good backup is restored
        // again.
        restoreGoodBackup();
        RemoveBeforeRestoreCopy(m_db);
    }

    // The engine asks for the next volume of a short backup in English on
    // the output itself: the user reads the launcher's sentence first.
    void shortBackupIsToldInRussianFirst() {
        const QByteArray bytes = readAll(m_backup);
        const QString half = file(QStringLiteral("short.gbk"));
        writeFile(half, bytes.left(bytes.size() / 2));
        QProcess vr;
        // Merged channels keep the order in which lines were written, which separate reads of
        // error and standard output would lose.
        vr.setProcessChannelMode(QProcess::MergedChannels);
        startLauncher(vr, half);
        QVERIFY(vr.waitForFinished(120000));
        QCOMPARE(vr.exitStatus(), QProcess::NormalExit);
        QCOMPARE(vr.exitCode(), 1);
        QStringList lines = QString::fromUtf8(vr.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // QStandardPaths warnings are dropped so they cannot come first.
        lines.removeIf([](const QString &l) { return l.startsWith(QLatin1String("QStandardPaths:")); });
        const QString text = lines.join(u'\n');
        // value(0) gives an empty string when there is no output, so the check fails instead of
        // reading past the list.
        QVERIFY2(lines.value(0).startsWith(QStringLiteral("Не удалось восстановить базу данных из резервной копии \"%1\"").arg(half)),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("База данных не изменена.")), qPrintable(text));
    }

    // A backup or a restore killed part way leaves its work file; the next
    // run of the launcher removes it, whatever it is asked to do.
    void leftoversOfKilledWorkGoAtTheNextRun() {
        const QString target = file(QStringLiteral("killed.gbk"));
        const QString part = PartialBackupFileName(target);
        QFile::remove(target);
        QProcess child;
        startBackupChild(child, target, true);
        // Waits up to 30 s for the partial file to appear, so the kill lands while the backup is
        // writing it.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(part), 30000);
        child.kill();
        child.waitForFinished();
        QVERIFY(QFile::exists(part));
        const QString restoring = VrRestore::RestoringFileName(m_db);
        // A fake restoring work file; the launcher must remove it even though it is asked to
        // restore a file that does not exist.
        writeFile(restoring, QByteArray("left by a killed restore"));
        const QByteArray before = digest(m_db);
        QString out;
        QCOMPARE(runLauncher(file(QStringLiteral("no such backup.gbk")), out), 1);
        QVERIFY2(out.contains(QStringLiteral("не найден")), qPrintable(out));
        QVERIFY(!QFile::exists(part));
        QVERIFY(!QFile::exists(restoring));
        // The killed backup never got as far as renaming its partial file into the target.
        QVERIFY(!QFile::exists(target));
        QCOMPARE(digest(m_db), before);
        // A file another program holds open stays.
        writeFile(restoring, QByteArray("still written"));
        QProcess holder;
        // The same shell trick as above holds the work file open, so the next run must leave it.
        holder.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec 3<\"$0\"; exec sleep 60"), restoring});
        QVERIFY(holder.waitForStarted());
        QTRY_VERIFY(!VrRestore::FileHolders(restoring).isEmpty());
        QCOMPARE(runLauncher(file(QStringLiteral("no such backup.gbk")), out), 1);
        QVERIFY(QFile::exists(restoring));
        holder.kill();
        holder.waitForFinished();
        // Removes the work file so later tests find none.
        QFile::remove(restoring);
    }

    // A backup onto a full disk: the engine's English words come after ours.
    void fullDiskIsToldInRussianFirst() {
        const QString small = file(QStringLiteral("small"));
        QVERIFY(QDir().mkpath(small));
        // Mounting needs privileges; where it fails the test is skipped, not failed.
        if (QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                        QStringLiteral("size=64k"), QStringLiteral("tmpfs"), small}) != 0)
            QSKIP("a small file system cannot be mounted here");
        // The guard unmounts on any exit, including a failed check.
        auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {small}); });
        const QString target = QDir(small).filePath(QStringLiteral("full.gbk"));
        QProcess child;
        startBackupChild(child, target);
        QVERIFY(child.waitForFinished(120000));
        // Exit code 1 comes from the child mode's catch in main.
        QCOMPARE(child.exitCode(), 1);
        const QString text = QString::fromUtf8(child.readAllStandardError() + child.readAllStandardOutput()).trimmed();
        // The launcher's Russian sentence comes first in the text and the engine's English words
        // later.
        QVERIFY2(text.startsWith(QStringLiteral("Не удалось создать резервную копию \"%1\": на диске не хватает места.").arg(target)),
                 qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("free disk space exhausted")), qPrintable(text));
        // Neither the target nor its partial work file may remain on the full disk.
        QVERIFY(!QFile::exists(target));
        QVERIFY(!QFile::exists(PartialBackupFileName(target)));
    }

    void completedBackupReplacesThePreviousOne() {
        const QString target = file(QStringLiteral("over.gbk"));
        // The target first holds a few bytes; a completed backup replaces it with a file of over
        // 100000 bytes.
        writeFile(target, QByteArray("an older file"));
        QProcess child;
        startBackupChild(child, target);
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitCode(), 0);
        QVERIFY(QFile(target).size() > 100000);
        QVERIFY(!QFile::exists(PartialBackupFileName(target)));
    }
};

int main(int argc, char **argv) {
    // The child mode: one backup, as the main program makes it.
    const QString child = qEnvironmentVariable("VR_TEST_CHILD_BACKUP");
    if (!child.isEmpty()) {
        QCoreApplication app(argc, argv);
        // Part 0 is the database and part 1 the target, as startBackupChild joined them; a missing
        // part gives an empty string.
        const QStringList parts = child.split(u'|');
        TqdTextProgress p;
        try {
            StartBackup(parts.value(1), parts.value(0), QStringLiteral("SYSDBA"), &p, QString());
        } catch (const std::exception &e) {
            // The error goes to stderr, where the tests look for its sentences, and the child
            // exits with 1.
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        return 0;
    }
    // Without the variable the binary runs the tests as usual.
    QCoreApplication app(argc, argv);
    TestRestore t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_restore.moc"
