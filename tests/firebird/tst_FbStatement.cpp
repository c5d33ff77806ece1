/*
 * Tests the FbSql text helpers and then FbStatement, FbDatabase, FbTransaction and FbServices
 * against a database that FbTestDatabase creates for each test. The data-driven cases check how
 * named parameters are rewritten to ? and how macros expand. The remaining tests cover text stored
 * as WIN1251, nulls and values of each column type, blobs read and written by stream, errors with
 * their server codes, database information, and backup and restore through services.
 */
#include "Cp1251.h"
#include "FbClient.h"
#include "FbDatabase.h"
#include "FbServices.h"
#include "FbSql.h"
#include "FbStatement.h"
#include "FbTestDatabase.h"
#include "FbTransaction.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QtTest>

class TestFbStatement : public QObject {
    Q_OBJECT
private slots:
    void namedParamsAreRewritten_data();
    void namedParamsAreRewritten();
    void macrosExpand_data();
    void macrosExpand();
    void cyrillicIsStoredAsWin1251();
    void paramsByNameRepeatedAndQuoted();
    void nullsOfEveryType();
    void valuesOfEveryTypeRoundTrip();
    void blobsLargerThanASegmentByStream();
    void lockConflictRaisesWithItsCode();
    void rollbackLeavesNothing();
    void executeProcedureGivesOutputs();
    void macroInStatement();
    void errorsCarrySqlAndFirebirdCodes();
    void missingLibraryIsAClearError();
    void databaseInfo();
    void backupThenRestoreKeepsData();
    void serviceFailureIsRaised();
};

// parseParams turns :name, :"name", ?name and a bare ? into ?, and lists one name per occurrence
// in order, with "" for a bare ?. Repeats keep their written case. Names inside string literals,
// comments and quoted identifiers are left alone.
void TestFbStatement::namedParamsAreRewritten_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("colon") << "select * from t where a = :a and b = :b" << "select * from t where a = ? and b = ?" << QStringList{"a", "b"};
    QTest::newRow("quoted") << "where \"fName\" = :\"aName\"" << "where \"fName\" = ?" << QStringList{"aName"};
    QTest::newRow("question") << "values (?x, ?\"Y y\", ?)" << "values (?, ?, ?)" << QStringList{"x", "Y y", ""};
    QTest::newRow("repeated") << ":a + :A + :a" << "? + ? + ?" << QStringList{"a", "A", "a"};
    QTest::newRow("literal") << "select ':no', 'it''s :no' from t where x = :yes" << "select ':no', 'it''s :no' from t where x = ?" << QStringList{"yes"};
    QTest::newRow("comments") << "-- :no\nselect /* :no */ :yes" << "-- :no\nselect /* :no */ ?" << QStringList{"yes"};
    QTest::newRow("quoted identifier") << "select \"a:b\" from t" << "select \"a:b\" from t" << QStringList{};
}

void TestFbStatement::namedParamsAreRewritten() {
    QFETCH(QString, sql);
    QFETCH(QString, text);
    QFETCH(QStringList, names);
    const FbSql::ParsedSql p = FbSql::parseParams(sql);
    QCOMPARE(p.text, text);
    QCOMPARE(p.positions, names);
}

// The long form @@name%default@ uses the default when no value is given, and the short form @name
// becomes empty text. The keys are upper case while the SQL is lower case, and the test expects
// them to match anyway. An @ inside a literal is left alone.
void TestFbStatement::macrosExpand_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default") << "where @@extwhere%(1=1)@ order" << "" << "" << "where (1=1) order";
    QTest::newRow("set") << "where @@extwhere%(1=1)@ order" << "EXTWHERE" << "(a = :p)" << "where (a = :p) order";
    QTest::newRow("short") << "where @user_filter and x" << "USER_FILTER" << "(u = 1)" << "where (u = 1) and x";
    QTest::newRow("short unset") << "where 1=1 @extwhere" << "" << "" << "where 1=1 ";
    QTest::newRow("in literal") << "select '@x' from t" << "X" << "no" << "select '@x' from t";
}

void TestFbStatement::macrosExpand() {
    QFETCH(QString, sql);
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, expected);
    QHash<QString, QString> values;
    // An empty name in a row means that no macro value is set.
    if (!name.isEmpty()) values.insert(name, value);
    QCOMPARE(FbSql::expandMacros(sql, values), expected);
}

void TestFbStatement::cyrillicIsStoredAsWin1251() {
    FbTestDatabase t("create table t(a varchar(40), b blob sub_type text);");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    const QString text = QStringLiteral("Ёжик в тумане, №1 — «ёлка»");
    t.transaction().start();
    FbStatement ins(&t.db());
    ins.setSql("insert into t(a, b) values(:a, :a)");
    ins.setParam("a", text);
    ins.execute();
    t.transaction().commit();

    t.transaction().start();
    FbStatement sel(&t.db());
    // The cast to octets returns the stored bytes. toLatin1 turns each character back into one
    // byte, so they can be compared with Cp1251::encode, and the blob length must equal that
    // one-byte-per-character size.
    sel.setSql("select a, b, cast(a as varchar(40) character set octets) raw, octet_length(b) blen from t");
    sel.execute();
    QVERIFY(!sel.eof());
    QCOMPARE(sel.value("a").toString(), text);
    QCOMPARE(sel.value("b").toString(), text);
    QCOMPARE(sel.value("raw").toString().toLatin1(), Cp1251::encode(text));
    QCOMPARE(sel.value("blen").toInt(), static_cast<int>(Cp1251::encode(text).size()));
    t.transaction().commit();
}

void TestFbStatement::paramsByNameRepeatedAndQuoted() {
    FbTestDatabase t("create table t(a integer, \"fName\" varchar(20));"
                     "insert into t values(1, 'one'); insert into t values(2, 'two:x');");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    t.transaction().start();
    FbStatement st(&t.db());
    st.setSql("select t.\"fName\", ':a' lit from t where (t.a = :a or t.a = ?a + 10) and t.\"fName\" <> :\"aSkip\"");
    // a appears as both :a and ?a but is listed once. ':a' inside the literal is not a parameter.
    QCOMPARE(st.paramNames(), (QStringList{"a", "aSkip"}));
    // The names are matched without regard to case. Row 2 passes with a = 2 and 'two:x' <>
    // 'nothing', while row 1 matches neither a = 2 nor a = 12, so one row comes back.
    st.setParam("A", 2);
    st.setParam("askip", "nothing");
    st.execute();
    QCOMPARE(st.value("fName").toString(), QString("two:x"));
    QCOMPARE(st.value("LIT").toString(), QString(":a"));
    QVERIFY(!st.next());
    QVERIFY_THROWS_EXCEPTION(EFbLayerError, st.setParam("nope", 1));
}

void TestFbStatement::nullsOfEveryType() {
    FbTestDatabase t("create table t(c1 smallint, c2 integer, c3 bigint, c4 numeric(15,2), c5 double precision,"
                     " c6 float, c7 date, c8 time, c9 timestamp, c10 char(5), c11 varchar(5), c12 blob sub_type text,"
                     " c13 blob, c14 boolean);");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    t.transaction().start();
    FbStatement ins(&t.db());
    QStringList names;
    for (int i = 1; i <= 14; ++i) names << QStringLiteral(":p%1").arg(i);
    ins.setSql("insert into t values(" + names.join(',') + ")");
    // Odd i gets Variant::null() and even i a default Variant(). Both must reach all 14 columns as
    // NULL.
    for (int i = 1; i <= 14; ++i) ins.setParam(QStringLiteral("p%1").arg(i), i % 2 ? Variant::null() : Variant());
    ins.execute();
    FbStatement sel(&t.db());
    sel.setSql("select * from t");
    sel.execute();
    QCOMPARE(sel.fieldCount(), 14);
    for (int i = 0; i < 14; ++i) {
        QVERIFY2(sel.isNull(i), qPrintable(sel.column(i).name));
        QVERIFY(sel.value(i).isNull());
    }
    t.transaction().rollback();
}

void TestFbStatement::valuesOfEveryTypeRoundTrip() {
    FbTestDatabase t("create table t(c1 smallint, c2 integer, c3 bigint, c4 numeric(15,2), c5 double precision,"
                     " c7 date, c8 time, c9 timestamp, c10 char(5), c11 varchar(5), c14 boolean);");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    t.transaction().start();
    FbStatement ins(&t.db());
    ins.setSql("insert into t values(:c1, :c2, :c3, :c4, :c5, :c7, :c8, :c9, :c10, :c11, :c14)");
    // stamp is a date as a double: trunc gives the whole-day date part, and the remainder gives
    // the time of day.
    const double stamp = DateValue::fromDateTime(QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30)));
    ins.setParam("c1", -7);
    ins.setParam("c2", 123456);
    // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so the check proves the
    // bigint never passes through a double.
    ins.setParam("c3", qint64(9007199254740993LL));
    ins.setParam("c4", 1234.56);
    ins.setParam("c5", 2.5);
    ins.setParam("c7", Variant::fromDate(std::trunc(stamp)));
    ins.setParam("c8", Variant::fromDate(stamp - std::trunc(stamp)));
    ins.setParam("c9", Variant::fromDate(stamp));
    ins.setParam("c10", "ab");
    ins.setParam("c11", "12345");
    ins.setParam("c14", true);
    ins.execute();
    // Text for a number and a date, as filters give them.
    ins.setParam("c2", "42");
    ins.setParam("c7", "2001-02-03");
    ins.execute();
    FbStatement sel(&t.db());
    // With c2 descending, the 123456 row comes first and the 42 row second.
    sel.setSql("select * from t order by c2 desc");
    sel.execute();
    QCOMPARE(sel.value("c1").type(), Variant::Type::SmallInt);
    QCOMPARE(sel.value("c1").toInt(), -7);
    QCOMPARE(sel.value("c2").toInt(), 123456);
    QCOMPARE(sel.value("c3").toInt64(), qint64(9007199254740993LL));
    QCOMPARE(sel.value("c4").toDouble(), 1234.56);
    QCOMPARE(sel.value("c5").toDouble(), 2.5);
    QCOMPARE(sel.value("c7").toDateValue(), std::trunc(stamp));
    QCOMPARE(sel.value("c9").type(), Variant::Type::Date);
    QCOMPARE(DateValue::toDateTime(sel.value("c9").toDateValue()), QDateTime(QDate(2024, 2, 29), QTime(13, 45, 30)));
    QCOMPARE(DateValue::toDateTime(sel.value("c8").toDateValue()).time(), QTime(13, 45, 30));
    QCOMPARE(sel.value("c10").toString(), QString("ab"));   // CHAR without its blank padding
    QCOMPARE(sel.value("c11").toString(), QString("12345"));
    QCOMPARE(sel.value("c14").toBool(), true);
    QVERIFY(sel.next());
    QCOMPARE(sel.value("c2").toInt(), 42);
    QCOMPARE(DateValue::toDate(sel.value("c7").toDateValue()), QDate(2001, 2, 3));
    t.transaction().rollback();
}

void TestFbStatement::blobsLargerThanASegmentByStream() {
    FbTestDatabase t("create table t(id integer, b blob, m blob sub_type text);");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    // A little over 300 KiB of random bytes, and a memo of 20000 numbered entries.
    QByteArray data(300 * 1024 + 17, '\0');
    for (char &c : data) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    QString memo;
    for (int i = 0; i < 20000; ++i) memo += QStringLiteral("строка %1;").arg(i);
    t.transaction().start();
    FbStatement ins(&t.db());
    ins.setSql("insert into t values(1, :b, :m)");
    QBuffer source(&data);
    source.open(QIODevice::ReadOnly);
    // The binary blob is read from the QBuffer at execute time, so the source must stay open until
    // then.
    ins.setParamStream("b", &source);
    ins.setParam("m", memo);
    ins.execute();
    t.transaction().commit();

    t.transaction().start();
    FbStatement sel(&t.db());
    sel.setSql("select b, m, octet_length(b) n from t");
    sel.execute();
    QCOMPARE(sel.value("n").toInt64(), qint64(data.size()));
    QByteArray back;
    QBuffer target(&back);
    target.open(QIODevice::WriteOnly);
    // Column 0 is b. It is copied whole into the target device, and then compared byte for byte.
    sel.readBlob(0, target);
    QCOMPARE(back.size(), data.size());
    QVERIFY(back == data);
    QCOMPARE(sel.value("m").toString(), memo);
    t.transaction().commit();
}

void TestFbStatement::lockConflictRaisesWithItsCode() {
    FbTestDatabase t("create table t(id integer, v integer); insert into t values(1, 0);");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    auto other = t.connectAgain();
    // Both transactions use nowait, so the second update to the row the first one holds fails at
    // once instead of waiting.
    FbTransaction tr2(other.get(), {"write", "nowait", "read_committed", "rec_version"});
    t.transaction().start();
    tr2.start();
    FbStatement a(&t.db());
    a.setSql("update t set v = 1 where id = 1");
    a.execute();
    FbStatement b(other.get(), &tr2);
    b.setSql("update t set v = 2 where id = 1");
    try {
        b.execute();
        QFAIL("the second update went through");
    } catch (const EFbError &e) {
        // The server reports a deadlock, then the conflict itself.
        QCOMPARE(e.fbCode(), qint64(isc_deadlock));
        // The main code is isc_deadlock, and the status also holds either the update conflict or
        // the lock conflict.
        QVERIFY2(e.hasCode(isc_update_conflict) || e.hasCode(isc_lock_conflict), qPrintable(e.message()));
        QVERIFY(e.sqlCode() < 0);
        QVERIFY(!e.message().isEmpty());
    }
    tr2.rollback();
    t.transaction().commit();
}

void TestFbStatement::rollbackLeavesNothing() {
    FbTestDatabase t("create table t(id integer);");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    t.transaction().start();
    FbStatement ins(&t.db());
    ins.setSql("insert into t values(:id)");
    for (int i = 0; i < 10; ++i) {
        ins.setParam("id", i);
        ins.execute();
        // Each insert reports one affected row. After the rollback, the count is 0.
        QCOMPARE(ins.rowsAffected(), qint64(1));
    }
    t.transaction().rollback();
    t.transaction().start();
    FbStatement cnt(&t.db());
    cnt.setSql("select count(*) from t");
    cnt.execute();
    QCOMPARE(cnt.value(0).toInt(), 0);
    t.transaction().commit();
}

void TestFbStatement::executeProcedureGivesOutputs() {
    FbTestDatabase t("set term ^ ;\n"
                     "create procedure \"pTwice\"(a integer) returns (\"oResult\" integer, \"oText\" varchar(10)) as\n"
                     "begin \"oResult\" = :a * 2; \"oText\" = 'двa;'; suspend; end^\n"
                     "set term ; ^\n");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    t.transaction().start();
    FbStatement st(&t.db());
    st.setSql("execute procedure \"pTwice\"(:a)");
    st.setParam("a", 21);
    st.execute();
    // An execute procedure statement yields its outputs as fields of a single result without any
    // fetch.
    QCOMPARE(st.type(), FbStatement::Type::ExecProcedure);
    QCOMPARE(st.value("oResult").toInt(), 42);
    QCOMPARE(st.value("oText").toString(), QStringLiteral("двa;"));
    t.transaction().commit();
}

void TestFbStatement::macroInStatement() {
    FbTestDatabase t("create table t(id integer); insert into t values(1); insert into t values(2);");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    t.transaction().start();
    FbStatement st(&t.db());
    st.setSql("select count(*) from t where @@extwhere%(1=1)@");
    // Macro names are found without regard to case, and macro gives the default text until a value
    // is set.
    QVERIFY(st.hasMacro("EXTWHERE"));
    QCOMPARE(st.macro("extwhere"), QString("(1=1)"));
    st.execute();
    QCOMPARE(st.value(0).toInt(), 2);
    // The value brings a new parameter lim, and hasParam sees it, so the parameter list is rebuilt
    // after the macro expands. Only id 2 is above 1.
    st.setMacro("extwhere", "(id > :lim)");
    QVERIFY(st.hasParam("lim"));
    st.setParam("lim", 1);
    st.execute();
    QCOMPARE(st.value(0).toInt(), 1);
    t.transaction().commit();
}

void TestFbStatement::errorsCarrySqlAndFirebirdCodes() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    t.transaction().start();
    FbStatement st(&t.db());
    st.setSql("select * from \"tNothing\"");
    try {
        st.execute();
        QFAIL("no error");
    } catch (const EFbError &e) {
        // A missing table gives SQLCODE -204, the relation error code, and a message naming the
        // table.
        QCOMPARE(e.sqlCode(), -204);
        QVERIFY(e.hasCode(isc_dsql_relation_err));
        QVERIFY(e.message().contains("tNothing"));
    }
    FbStatement noTr(&t.db(), nullptr);
    FbTransaction idle(&t.db());
    noTr.setTransaction(&idle);
    noTr.setSql("select 1 from rdb$database");
    // A statement bound to a transaction that was never started raises EFbLayerError on execute.
    QVERIFY_THROWS_EXCEPTION(EFbLayerError, noTr.execute());
    t.transaction().commit();
}

void TestFbStatement::missingLibraryIsAClearError() {
    FbDatabase db;
    db.setLibraryName("libnothing-here.so.9");
    db.setDatabaseName("/tmp/x.fdb");
    try {
        db.open();
        QFAIL("opened");
    } catch (const EFbLayerError &e) {
        // The failure to load the client library names the library in its message.
        QVERIFY(e.message().contains("libnothing-here.so.9"));
    }
}

void TestFbStatement::databaseInfo() {
    FbTestDatabase t;
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    // attachedUsers counts the attachments: 1, then 2 with the second one, and 1 again after it
    // closes.
    QCOMPARE(t.db().attachedUsers().size(), 1);
    auto other = t.connectAgain();
    QCOMPARE(t.db().attachedUsers().size(), 2);
    other->close();
    QCOMPARE(t.db().attachedUsers().size(), 1);
    // Both paths are made canonical before comparison, so differences in their spelling do not
    // matter.
    QCOMPARE(QFileInfo(t.db().serverFileName()).canonicalFilePath(), QFileInfo(t.path()).canonicalFilePath());
    QVERIFY(!t.db().siteName().isEmpty());
    t.transaction().start();
    FbStatement st(&t.db());
    st.setSql("select rdb$character_set_name from rdb$database");
    st.execute();
    // The value is trimmed because the CHAR column comes back padded.
    QCOMPARE(st.value(0).toString().trimmed(), QString("WIN1251"));
    t.transaction().commit();
}

void TestFbStatement::backupThenRestoreKeepsData() {
    FbTestDatabase t("create table t(id integer, s varchar(20), b blob sub_type text);"
                     "insert into t values(1, 'Первый', 'текст блоба');"
                     "insert into t values(2, null, null);");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    // Backs up the test database and restores it to a new file through local services, then reads
    // both rows back, including the nulls of row 2.
    const QString gbk = t.folder() + "/copy.gbk";
    const QString restored = t.folder() + "/restored.fdb";
    FbServices svc;
    svc.startBackup(t.path(), gbk);
    QStringList lines;
    svc.readAll([&](const QString &l) { lines << l; });
    QVERIFY(lines.size() > 10);
    QVERIFY(QFile::exists(gbk));
    svc.startRestore(gbk, restored);
    int restoreLines = 0;
    svc.readAll([&](const QString &) { ++restoreLines; });
    QVERIFY(restoreLines > 10);
    // The services attachment is detached before the restored file is opened.
    svc.detach();

    FbDatabase db;
    db.setDatabaseName(restored);
    db.open();
    FbTransaction tr(&db);
    tr.start();
    FbStatement st(&db, &tr);
    st.setSql("select id, s, b from t order by id");
    st.execute();
    QCOMPARE(st.value(0).toInt(), 1);
    QCOMPARE(st.value(1).toString(), QStringLiteral("Первый"));
    QCOMPARE(st.value(2).toString(), QStringLiteral("текст блоба"));
    QVERIFY(st.next());
    QVERIFY(st.isNull(1) && st.isNull(2));
    QVERIFY(!st.next());
    tr.commit();
}

// Backing up a missing file must raise EFbError naming it, whether at start or while reading the
// output.
void TestFbStatement::serviceFailureIsRaised() {
    QTemporaryDir dir;
    FbServices svc;
    try {
        svc.startBackup(dir.filePath("missing.fdb"), dir.filePath("x.gbk"));
        svc.readAll();
        QFAIL("no error");
    } catch (const EFbError &e) {
        QVERIFY(e.message().contains("missing.fdb"));
    }
}

QTEST_GUILESS_MAIN(TestFbStatement)
#include "tst_FbStatement.moc"
