/*
 * Tests FbDataSet against a fresh database that FbTestDatabase builds from a script for each test.
 * kScript creates table c with 300 rows, and setUp gives every data set the same select, write and
 * refresh statements with a fetch block of 50. Because of that block size, the counts of 50, 100
 * and 150 in the checks show how many blocks have been read. countRows asks a second attachment
 * through its own read-committed transaction, so a row it counts must have been committed. Tests
 * that write set an update transaction before open, and then either commit it themselves, use
 * auto-commit or wrap the work in WriteStep.
 */
#include "FbDataSet.h"
#include "FbStatement.h"
#include "FbTestDatabase.h"
#include "FbWriteStep.h"
#include "UqdCursor.h"
#include "UqdVarUtils.h"

#include "UqdFIB.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {
// The execute block writes keys 0 to 299 as zero-padded text, so for i = 7 the row is
// '000000000007', 'Имя 007', group G2 (odd i) and date 2024-01-08 10:30. The set term lines change
// the terminator so the semicolons inside the block do not end the statement early.
const char *kScript =
    "create table c(\"fObject\" char(12) not null primary key, \"fName\" varchar(40), \"fGroup\" char(12),"
    " \"fDate\" timestamp, \"fNote\" blob sub_type text);\n"
    "set term ^ ;\n"
    "execute block as declare i integer = 0; begin\n"
    "  while (i < 300) do begin\n"
    "    insert into c values(lpad(:i, 12, '0'), 'Имя ' || lpad(:i, 3, '0'), iif(mod(:i, 2) = 0, 'G1', 'G2'),"
    "      dateadd(:i day to timestamp '2024-01-01 10:30:00'), 'заметка ' || :i);\n"
    "    i = i + 1; end end^\n"
    "set term ; ^\n";

// The select carries the extwhere macro with (1=1) as its default, so a test can narrow the list
// later with setMacro without rewriting the statement. Update and delete find the row through the
// OLD_fObject parameter. Insert writes only three columns, so fDate and fNote stay null in rows
// added through the data set.
void setUp(FbDataSet &ds, FbTestDatabase &t) {
    ds.setName("qryContact");
    ds.setDatabase(&t.db());
    ds.setSelectSql("select * from c where @@extwhere%(1=1)@ order by \"fObject\"");
    ds.setInsertSql("insert into c(\"fObject\", \"fName\", \"fGroup\") values(:\"fObject\", :\"fName\", :\"fGroup\")");
    ds.setUpdateSql("update c set \"fName\" = :\"fName\", \"fGroup\" = :\"fGroup\" where \"fObject\" = :\"OLD_fObject\"");
    ds.setDeleteSql("delete from c where \"fObject\" = :\"OLD_fObject\"");
    ds.setRefreshSql("select * from c where \"fObject\" = :\"fObject\"");
    ds.setFetchBlock(50);
}

// A separate attachment with read_committed sees only committed work, so a count from here shows
// whether a test's write transaction really ended with a commit. The result is the single count(*)
// value of the first row.
int countRows(FbTestDatabase &t, const QString &where) {
    auto other = t.connectAgain();
    FbTransaction tr(other.get(), {"read", "read_committed", "rec_version", "nowait"});
    tr.start();
    FbStatement st(other.get(), &tr);
    st.setSql("select count(*) from c where " + where);
    st.execute();
    return st.value(0).toInt();
}
} // namespace

class TestFbDataSet : public QObject {
    Q_OBJECT
private slots:
    void fetchesLazilyAndAllForLocate();
    void editPostRefreshesTheRow();
    void cancelRestoresAndRemovesInsert();
    void insertAndDeleteWithAutoCommit();
    void positionKeptAcrossFullRefresh();
    void fieldDataHookOnEveryReadPath();
    void eventsInOrder();
    void bookmarksAndNavigation();
    void commitOfReadTransactionKeepsRows();
    void displayFormats();
    void cursorOverVarList();
    void failedPostKeepsEditState();
    void failedWriteStepCancelsItsRowAndKeepsNothing();
    void writeStepCommits();
    void rowsSortedHereByCalculatedValues();
    void windowReadsWhenTheServerRefusesAPlan();
    void withoutRefreshStatementARowIsReadAgainByItsKey();
    void leadingRowsFirstAndTheFilteredOnesPassedOver();
};

// Checks that rows arrive by blocks of 50 as the cursor moves, and that locate reads only as far
// as its match.
void TestFbDataSet::fetchesLazilyAndAllForLocate() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    QSignalSpy fetched(&ds, &FbDataSet::rowsFetched);
    ds.open();
    QCOMPARE(ds.recordCount(), 50);
    QVERIFY(!ds.allFetched());
    // Sixty steps from row 0 land on row 60, which lies past the first block of 50, so a second
    // block is read and the count becomes 100.
    for (int i = 0; i < 60; ++i) ds.next();
    QCOMPARE(ds.recNo(), 60);
    QCOMPARE(ds.recordCount(), 100);
    // A match near the top is found without reading the rest.
    QVERIFY(ds.locate("fName", Variant(QStringLiteral("имя 120")), FbDataSet::CaseInsensitive));
    QVERIFY(!ds.allFetched());
    QVERIFY(ds.recordCount() <= 150);
    // The match is the last row, so every remaining row has to be read to reach it.
    QVERIFY(ds.locate("fName", Variant(QStringLiteral("имя 299")), FbDataSet::CaseInsensitive));
    QCOMPARE(ds.recordCount(), 300);
    QCOMPARE(ds.fieldByName("fObject")->asString(), QString("000000000299"));
    // A failed search leaves the cursor where the previous locate put it, at row 299.
    QVERIFY(!ds.locate("fName", Variant("nobody")));
    QCOMPARE(ds.recNo(), 299);
    // Several fields are separated by semicolons, with the values given in the same order.
    // PartialKey lets 'Имя 00' match as a prefix, and the first G2 row with that prefix is key 1.
    QVERIFY(ds.locate("fGroup;fName", {Variant("G2"), Variant("Имя 00")}, FbDataSet::PartialKey));
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("Имя 001"));
    QVERIFY(fetched.count() >= 2);
    ds.close();
    // The macro's default is replaced by a condition with its own parameter. Only the even rows
    // match, so the full count is 150.
    ds.setMacro("extwhere", "(\"fGroup\" = :g)");
    ds.setParam("g", "G1");
    ds.open();
    ds.fetchAll();
    QCOMPARE(ds.recordCount(), 150);
}

void TestFbDataSet::editPostRefreshesTheRow() {
    // The before-update trigger writes fNote, a column the update statement never sets. Seeing
    // 'триггер' after the post therefore proves that the row was read back from the server.
    FbTestDatabase t(kScript + QString("set term ^ ;\ncreate trigger c_bu for c before update as begin new.\"fNote\" = 'триггер'; end^\n"));
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    FbTransaction write(&t.db());
    ds.setUpdateTransaction(&write);
    ds.open();
    ds.next();
    ds.edit();
    QCOMPARE(ds.state(), FbDataSet::State::Edit);
    ds.fieldByName("fName")->setValue(QStringLiteral("Новое"));
    // Until the post, oldValue still gives the value the row had when the edit began.
    QCOMPARE(ds.fieldByName("fName")->oldValue().toString(), QStringLiteral("Имя 001"));
    ds.post();
    QCOMPARE(ds.state(), FbDataSet::State::Browse);
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("Новое"));
    QCOMPARE(ds.fieldByName("fNote")->asString(), QStringLiteral("триггер"));   // re-read after the post
    // Without auto-commit, the post leaves the write transaction open, and another attachment sees
    // the change only after this commit.
    QVERIFY(write.isActive());
    write.commit();
    QCOMPARE(countRows(t, "\"fName\" = 'Новое'"), 1);
}

// Cancel on an edit restores the field values. Cancel on an insert removes the new row, and the
// cursor returns to the row that was there before.
void TestFbDataSet::cancelRestoresAndRemovesInsert() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    ds.open();
    ds.edit();
    ds.fieldByName("fName")->setValue("x");
    ds.cancel();
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("Имя 000"));
    ds.next();
    // Insert places the new row at the current position, recNo 1, ahead of the old row 1, so the
    // count grows from 50 to 51.
    ds.insert();
    QCOMPARE(ds.recordCount(), 51);
    QCOMPARE(ds.recNo(), 1);
    QVERIFY(ds.fieldByName("fName")->isNull());
    ds.cancel();
    QCOMPARE(ds.recordCount(), 50);
    QCOMPARE(ds.fieldByName("fObject")->asString(), QString("000000000001"));
}

void TestFbDataSet::insertAndDeleteWithAutoCommit() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    FbTransaction write(&t.db());
    ds.setUpdateTransaction(&write);
    ds.setAutoCommit(true);
    // fObject is a not-null primary key, so each new row needs a value here before the insert
    // statement can succeed.
    ds.OnNewRecord = [](FbDataSet &d) { d.fieldByName("fObject")->setValue("NEW000000001"); };
    ds.open();
    // After append and post, the list holds all 300 read rows plus the new one at recNo 300, so
    // append has read the remaining rows to place it at the end.
    ds.append();
    ds.fieldByName("fName")->setValue(QStringLiteral("Добавлен"));
    ds.post();
    // With auto-commit on, the successful post ends the write transaction.
    QVERIFY(!write.isActive());
    QCOMPARE(countRows(t, "\"fObject\" = 'NEW000000001'"), 1);
    QCOMPARE(ds.recordCount(), 301);
    QCOMPARE(ds.recNo(), 300);
    QVERIFY(ds.locate("fObject", Variant("000000000005")));
    // The row is removed from both the database and the list, and the cursor moves to the next
    // row, key 6.
    ds.deleteRecord();
    QCOMPARE(countRows(t, "\"fObject\" = '000000000005'"), 0);
    QCOMPARE(ds.recordCount(), 300);
    QCOMPARE(ds.fieldByName("fObject")->asString(), QString("000000000006"));
}

void TestFbDataSet::positionKeptAcrossFullRefresh() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    // With a key field set, fullRefresh finds the current record again by its key.
    ds.setKeyFields("fObject");
    ds.open();
    QVERIFY(ds.locate("fObject", Variant("000000000120")));
    // Rows before it disappear; the record is found again by its key.
    t.db().executeImmediate("delete from c where \"fObject\" < '000000000010'");
    QSignalSpy reset(&ds, &FbDataSet::reset);
    ds.fullRefresh();
    QCOMPARE(ds.fieldByName("fObject")->asString(), QString("000000000120"));
    QCOMPARE(ds.recNo(), 110);
    QCOMPARE(reset.count(), 1);
    // Without keys the position is kept by row number.
    ds.setKeyFields(QString());
    // Without key fields, the position is kept by row number. Row 3 now holds key 13, because the
    // ten lowest keys are gone.
    ds.setRecNo(3);
    ds.fullRefresh();
    QCOMPARE(ds.recNo(), 3);
    QCOMPARE(ds.fieldByName("fObject")->asString(), QString("000000000013"));
}

// The hook hides fName for rows outside G1. The test expects each read path to honour it (field
// value, display text, GetFieldValue, rowValue, rowDisplayText and locate), while a post still
// writes the stored value.
void TestFbDataSet::fieldDataHookOnEveryReadPath() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    // Hide fName of rows outside group G1; the hook reads fGroup of the same row.
    bool busy = false;
    // The hook always returns false and signals through handled. With handled true and the value
    // left untouched, the field reads as null; with handled false, the stored value is used. busy
    // makes any call that comes in while the hook is reading fGroup return at once.
    ds.OnGetFieldData = [&](FbField &f, Variant &, bool &handled) {
        if (busy || f.fieldName() != "fName") return false;
        busy = true;
        const bool foreign = f.dataSet()->fieldByName("fGroup")->asString().trimmed() != "G1";
        busy = false;
        handled = foreign;
        return false;
    };
    ds.open();
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("Имя 000"));
    ds.next();
    // Row 1 is in G2, so its name reads as null and its display text as empty.
    QVERIFY(ds.fieldByName("fName")->value().isNull());
    QVERIFY(ds.fieldByName("fName")->displayText().isEmpty());
    // The index is looked up by the upper-case FNAME, and the test expects the same field to be
    // found.
    QVERIFY(ds.GetFieldValue(ds.FindFieldIndex("FNAME")).isNull());
    // rowValue reads other rows without moving the cursor. Row 3 (G2) comes back hidden, while row
    // 4 (G1) shows its value.
    QVERIFY(ds.rowValue(3, 1).isNull());
    QCOMPARE(ds.rowValue(4, 1).toString(), QStringLiteral("Имя 004"));
    QCOMPARE(ds.rowDisplayText(2, 1), QStringLiteral("Имя 002"));
    // The hidden value cannot be found by locate either.
    QVERIFY(!ds.locate("fName", Variant(QStringLiteral("Имя 003"))));
    // Posting writes the stored value, not the hidden one.
    FbTransaction write(&t.db());
    ds.setUpdateTransaction(&write);
    ds.setAutoCommit(true);
    // Row 1 shows a hidden fName, yet the update must write 'Имя 001' back unchanged rather than
    // null.
    ds.setRecNo(1);
    ds.edit();
    ds.fieldByName("fGroup")->setValue("G3");
    ds.post();
    QCOMPARE(countRows(t, "\"fName\" = 'Имя 001' and \"fGroup\" = 'G3'"), 1);
}

// Records the order in which the event handlers fire over open, next, insert, post and close.
void TestFbDataSet::eventsInOrder() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    FbTransaction write(&t.db());
    ds.setUpdateTransaction(&write);
    QStringList log;
    // note builds one handler for each name. n is copied into the handler, so each handler still
    // logs its own name after note has returned.
    auto note = [&](const char *n) { return [&log, n](FbDataSet &) { log << n; }; };
    ds.BeforeOpen = note("BeforeOpen");
    ds.AfterOpen = note("AfterOpen");
    ds.AfterScroll = note("AfterScroll");
    ds.BeforeInsert = note("BeforeInsert");
    ds.OnNewRecord = [&](FbDataSet &d) { log << "OnNewRecord"; d.fieldByName("fObject")->setValue("N1"); };
    ds.BeforePost = note("BeforePost");
    ds.AfterPost = note("AfterPost");
    ds.BeforeClose = note("BeforeClose");
    ds.AfterClose = note("AfterClose");
    ds.open();
    ds.next();
    ds.insert();
    ds.post();
    ds.close();
    // AfterScroll fires three times: after open, after next and after insert, and the insert one
    // comes after OnNewRecord.
    QCOMPARE(log, (QStringList{"BeforeOpen", "AfterOpen", "AfterScroll", "AfterScroll", "BeforeInsert", "OnNewRecord",
                               "AfterScroll", "BeforePost", "AfterPost", "BeforeClose", "AfterClose"}));
    // There was no auto-commit, so the post left write open, and rolling it back discards row N1.
    write.rollback();
}

// Right after open the cursor is at bof. moveBy(7) goes to row 7, and that position is saved as a
// bookmark.
void TestFbDataSet::bookmarksAndNavigation() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    ds.open();
    QVERIFY(ds.bof());
    ds.moveBy(7);
    const auto b = ds.bookmark();
    // last reads every row and ends with eof set at row 299. A further next keeps both.
    ds.last();
    QVERIFY(ds.eof());
    QCOMPARE(ds.recNo(), 299);
    ds.next();
    QVERIFY(ds.eof());
    QCOMPARE(ds.recNo(), 299);
    // The bookmark taken while only 50 rows were held still leads back to row 7 after all rows are
    // read.
    QVERIFY(ds.bookmarkValid(b));
    ds.gotoBookmark(b);
    QCOMPARE(ds.recNo(), 7);
    ds.first();
    ds.prior();
    QVERIFY(ds.bof());
    // Walking to the end the usual way.
    int n = 0;
    // The loop body runs once for each of the 300 rows.
    for (ds.first(); !ds.eof(); ds.next()) ++n;
    QCOMPARE(n, 300);
}

// Ending the data set's read transaction must neither read nor drop rows. Later reads resume after
// the last row held.
void TestFbDataSet::commitOfReadTransactionKeepsRows() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    ds.open();
    QCOMPARE(ds.recordCount(), 50);
    // rowsRead counts rows taken from the server. It is used to show that the commit reads nothing
    // more.
    const qint64 read = ds.rowsRead();
    // The end of the transaction reads nothing: the rows held stay.
    t.transaction().commit();
    QCOMPARE(ds.rowsRead(), read);
    QVERIFY(!ds.allFetched());
    QCOMPARE(ds.recordCount(), 50);
    // The blob of a held row is still readable after the transaction that read it has ended.
    QCOMPARE(ds.fieldByName("fNote")->asString(), QStringLiteral("заметка 0"));
    // Further rows come after the last one held, in a new read transaction.
    ds.fetchAll();
    QCOMPARE(ds.recordCount(), 300);
    const int id = ds.fieldByName("fObject")->index();
    // Row r must hold key r, which means the resumed reading left no gap and no duplicate at the
    // block boundary after row 49.
    for (int r = 0; r < 300; ++r) QCOMPARE(ds.rowValue(r, id).toString(), QString::number(r).rightJustified(12, u'0'));
}

void TestFbDataSet::displayFormats() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    ds.open();
    FbField *d = ds.fieldByName("fDate");
    QVERIFY(d->isDateTime());
    // Row 0's date is 2024-01-01 10:30, since dateadd adds 0 days. The three formats give its
    // date, its time with nn for minutes, and the month name in Russian.
    d->setDisplayFormat("dd.mm.yyyy");
    QCOMPARE(d->displayText(), QString("01.01.2024"));
    d->setDisplayFormat("hh:nn");
    QCOMPARE(d->displayText(), QString("10:30"));
    d->setDisplayFormat("d MMMM yyyy 'г.'");
    QCOMPARE(d->displayText(), QStringLiteral("1 января 2024 г."));
    ds.close();
    ds.open();
    // A display format set on a field is kept after close and open.
    QCOMPARE(ds.fieldByName("fDate")->displayFormat(), QString("d MMMM yyyy 'г.'"));   // kept across reopen
}

void TestFbDataSet::cursorOverVarList() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    t.transaction().start();
    // MakeVarList takes alternating names and values. 'unused' names no parameter of the
    // statement, and the test expects it to be passed over without an error. G2 rows with keys
    // below 10 give the odd names 001 to 009.
    IqdCursorPtr c = OpenCursor(&t.transaction(), "select \"fName\" from c where \"fGroup\" = :g and \"fObject\" < :lim order by 1",
                                MakeVarList({"g", "G2", "lim", "000000000010", "unused", 1}));
    QStringList names;
    for (; !c->Eof(); c->Next()) names << c->FieldValue("FNAME").toString();
    QCOMPARE(names, (QStringList{"Имя 001", "Имя 003", "Имя 005", "Имя 007", "Имя 009"}));
    FbTransaction idle(&t.db());
    // A cursor on a transaction that has not been started raises EFbLayerError.
    QVERIFY_THROWS_EXCEPTION(EFbLayerError, OpenCursor(&idle, "select 1 from rdb$database"));
    t.transaction().commit();
}

// A failed post must leave the row in Insert with its values, so that the caller can correct the
// key and post again.
void TestFbDataSet::failedPostKeepsEditState() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    FbTransaction write(&t.db());
    ds.setUpdateTransaction(&write);
    ds.setAutoCommit(true);
    ds.open();
    ds.insert();
    ds.fieldByName("fObject")->setValue("000000000001");   // taken
    // Key 1 already exists, so the primary key makes the insert fail on the server.
    QVERIFY_THROWS_EXCEPTION(EFbError, ds.post());
    QCOMPARE(ds.state(), FbDataSet::State::Insert);
    // After the failure, the auto-commit write transaction is not left active.
    QVERIFY(!write.isActive());
    ds.fieldByName("fObject")->setValue("FRESH0000001");
    ds.post();
    QCOMPARE(countRows(t, "\"fObject\" = 'FRESH0000001'"), 1);
}

// A statement of the step went through before the post failed: neither stays,
// and the list is as it was.
void TestFbDataSet::failedWriteStepCancelsItsRowAndKeepsNothing() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    FbTransaction write(&t.db());
    ds.setUpdateTransaction(&write);
    ds.open();
    // Every row is read first, because append reads the rest. Without this the count would change
    // for that reason alone.
    ds.fetchAll();
    const int before = ds.recordCount();
    // The raw insert and the failing post share the write transaction. The exception passes out of
    // WriteStep, which ends that transaction, so FIRST0000001 is not kept, and the appended row
    // leaves the list.
    QVERIFY_THROWS_EXCEPTION(EFbError, WriteStep(ds, [&] {
        FbStatement first(&t.db(), &write);
        first.setSql("insert into c(\"fObject\", \"fName\") values('FIRST0000001', 'первый')");
        first.execute();
        ds.append();
        ds.fieldByName("fObject")->setValue("000000000001");   // taken
        ds.post();
    }));
    QCOMPARE(ds.state(), FbDataSet::State::Browse);
    QCOMPARE(ds.recordCount(), before);
    QVERIFY(!write.isActive());
    QCOMPARE(countRows(t, "\"fObject\" = 'FIRST0000001'"), 0);
}

// Auto-commit is off, yet after WriteStep the transaction has ended and the new row is visible to
// another attachment.
void TestFbDataSet::writeStepCommits() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    FbTransaction write(&t.db());
    ds.setUpdateTransaction(&write);
    ds.open();
    WriteStep(ds, [&] {
        ds.append();
        ds.fieldByName("fObject")->setValue("FRESH0000001");
        ds.post();
    });
    QVERIFY(!write.isActive());
    QCOMPARE(countRows(t, "\"fObject\" = 'FRESH0000001'"), 1);
}

void TestFbDataSet::rowsSortedHereByCalculatedValues() {
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    int calls = 0;
    // G2 rows first, each group by name descending; the value is worked out once a row.
    ds.addCalculatedField("fRank", FbColumn::Kind::Integer, [&calls](const FbDataSet &d) {
        ++calls;
        return Variant(d.fieldByName("fGroup")->asString().trimmed() == "G2" ? 0 : 1);
    });
    ds.open();
    // The model tester checks the item model's signals and row counts while the rows are sorted.
    QAbstractItemModelTester tester(DataSetModelOf(&ds), QAbstractItemModelTester::FailureReportingMode::QtTest);
    ds.setRecNo(3);
    const int rank = ds.fieldByName("fRank")->index(), name = ds.fieldByName("fName")->index();
    calls = 0;
    // The comparator is a less-than over whole rows indexed by field index. Rank ascending puts G2
    // first, and the > on names orders each group descending.
    ds.sortRows([rank, name](const QVector<Variant> &a, const QVector<Variant> &b) {
        if (a.at(rank).toInt() != b.at(rank).toInt()) return a.at(rank).toInt() < b.at(rank).toInt();
        return a.at(name).toString() > b.at(name).toString();
    });
    // There are 300 calls, one per row rather than one per comparison. The sort also read every
    // row, because the count is 300 with a fetch block of 50.
    QCOMPARE(calls, 300);
    QCOMPARE(ds.recordCount(), 300);
    // After the sort the cursor is at the first row, not at the row that held recNo 3.
    QCOMPARE(ds.recNo(), 0);
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("Имя 299"));
    QCOMPARE(ds.rowValue(149, name).toString(), QStringLiteral("Имя 001"));
    // The 150 odd G2 rows fill rows 0 to 149, ending with 'Имя 001'. The G1 rows start at 150 with
    // 'Имя 298', and key 0 is last, at 299.
    QCOMPARE(ds.rowValue(150, name).toString(), QStringLiteral("Имя 298"));
    QCOMPARE(DataSetModelOf(&ds)->rowCount(), 300);
    QVERIFY(ds.locate("fObject", Variant(QStringLiteral("000000000000"))));
    QCOMPARE(ds.recNo(), 299);
}

// The window's plans are made from the indexes and first tried when a
// statement naming one is prepared: here the lookup's key is compared with
// a number, so the server cannot use its index and refuses the plan; the
// list is read without it.
void TestFbDataSet::windowReadsWhenTheServerRefusesAPlan() {
    // lc has an ascending and a descending index on (fName, fObject), so the window can read the
    // same order from either end. fNum is i mod 7, and lg holds only code '3'. Key 311 gives 311
    // mod 7 = 3, so its title is 'три'. The join compares the varchar code with the integer fNum.
    FbTestDatabase t("create table lc(\"fObject\" char(12) not null primary key, \"fName\" varchar(40), \"fNum\" integer);\n"
                     "create index lc_n on lc(\"fName\", \"fObject\");\n"
                     "create descending index lc_nd on lc(\"fName\", \"fObject\");\n"
                     "create table lg(\"code\" varchar(10) not null primary key, \"title\" varchar(20));\n"
                     "set term ^ ;\n"
                     "execute block as declare i integer = 0; begin\n"
                     "  while (i < 500) do begin\n"
                     "    insert into lc values(lpad(:i, 12, '0'), 'Имя ' || lpad(:i, 3, '0'), mod(:i, 7));\n"
                     "    i = i + 1; end\n"
                     "  insert into lg values('3', 'три');\n"
                     "end^\n"
                     "set term ; ^\n");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    ds.setDatabase(&t.db());
    ds.setSelectSql("select c.\"fObject\", c.\"fName\", g.\"title\"\nfrom lc c left join lg g on g.\"code\" = c.\"fNum\"\norder by c.\"fName\"");
    ds.setKeyFields("fObject");
    ds.setFetchBlock(50);
    ds.setWindowed(true);
    ds.open();
    // readsByWindow is true after open, even though the server refused a plan for the joined
    // statement.
    QVERIFY(ds.readsByWindow());
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("Имя 000"));
    // Not yet counted: the last rows by the reverse order, at an estimated
    // place; the count puts it right.
    ds.last();
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("Имя 499"));
    // last has reached row 499 by the reverse order, but the total is not yet known.
    QVERIFY(!ds.totalKnown());
    ds.countRows();
    QCOMPARE(ds.recNo(), 499);
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("Имя 499"));
    QVERIFY(ds.locate("fObject", Variant(QStringLiteral("000000000311"))));
    QCOMPARE(ds.fieldByName("title")->asString(), QStringLiteral("три"));
    // Walked: the row found by its key stands at its own place.
    QTRY_VERIFY(ds.rowsCounted());
    QCOMPARE(ds.recNo(), 311);
    QCOMPARE(ds.fieldByName("fObject")->asString(), QStringLiteral("000000000311"));
    // Once the counting is done, the row found by its key has its true number, 311, and its
    // neighbour 310 is in place.
    QCOMPARE(ds.rowValue(310, ds.fieldByName("fName")->index()).toString(), QStringLiteral("Имя 310"));
    ds.first();
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("Имя 000"));
    // Opened again, it reads as well.
    ds.close();
    ds.open();
    ds.setRecNo(250);
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("Имя 250"));
}

// A data set whose scheme gives it no refresh statement: another user's
// save is read again through the list's own select narrowed to the key, a
// deletion is told as one, and a row that left the list is not taken for
// a deleted one.
void TestFbDataSet::withoutRefreshStatementARowIsReadAgainByItsKey() {
    // v holds a version counter, fAge, for each key of c. The version check reads it through
    // OLD_fObject. holdVersion keeps the current counter, and the other attachment raises it to 2
    // whenever it changes a row.
    FbTestDatabase t(QString::fromUtf8(kScript) +
                     "create table v(\"UID\" char(12) not null primary key, \"fAge\" integer);\n"
                     "insert into v select \"fObject\", 1 from c;\n");
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    auto other = t.connectAgain();
    FbTransaction ot(other.get(), {"write", "read_committed", "rec_version", "nowait"});
    // Each statement runs in its own transaction of the second attachment and is committed at
    // once. startIfNeeded starts that transaction again after the previous commit.
    const auto otherRuns = [&](const QString &sql) {
        ot.startIfNeeded();
        FbStatement st(other.get(), &ot);
        st.setSql(sql);
        st.execute();
        st.close();
        ot.commit();
    };
    FbDataSet ds;
    ds.setName("qryNotes");
    ds.setDatabase(&t.db());
    // Both transactions are read_committed, so the data set's reads see the other attachment's
    // commits.
    FbTransaction read(&t.db(), {"read", "read_committed", "rec_version", "nowait"});
    FbTransaction write(&t.db(), {"write", "read_committed", "rec_version", "nowait"});
    ds.setTransaction(&read);
    ds.setUpdateTransaction(&write);
    ds.setAutoCommit(true);
    ds.setSelectSql("select c.\"fObject\", c.\"fName\", c.\"fGroup\" from c where c.\"fGroup\" = :\"aGroup\" order by c.\"fObject\"");
    ds.setUpdateSql("update c set \"fName\" = :\"fName\", \"fGroup\" = :\"fGroup\" where \"fObject\" = :\"OLD_fObject\"");
    ds.setVersionCheck("select \"fAge\" from v where \"UID\" = :\"OLD_fObject\"");
    ds.setKeyFields("fObject");
    ds.setParam("aGroup", Variant(QStringLiteral("G1")));
    ds.open();
    QVERIFY(ds.locate("fObject", Variant(QStringLiteral("000000000010"))));
    // Holds the counter, still 1, for row 10 before the other attachment edits it.
    ds.holdVersion();
    otherRuns("update c set \"fName\" = 'Чужое' where \"fObject\" = '000000000010'");
    otherRuns("update v set \"fAge\" = 2 where \"UID\" = '000000000010'");
    QVector<Variant> stored;
    // No refresh statement is set, so the row is read again through the list's select narrowed to
    // its key. Index 1 is fName, the second column of the select.
    QVERIFY(ds.storedValues(stored));
    QCOMPARE(stored.at(1).toString(), QStringLiteral("Чужое"));
    ds.edit();
    ds.fieldByName("fName")->setValue(Variant(QStringLiteral("Моё")));
    try {
        ds.post();
        QFAIL("written over the other user's save");
    } catch (const EFbConflict &e) {
        // The counter moved from the held 1 to 2, so the post is refused as Changed.
        QCOMPARE(e.kind(), EFbConflict::Kind::Changed);
    }
    ds.cancel();
    // After the reread, the test expects the next edit and post to go through over the other
    // user's value.
    ds.rereadStored();
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("Чужое"));
    ds.edit();
    ds.fieldByName("fName")->setValue(Variant(QStringLiteral("Чужое и моё")));
    ds.post();
    QCOMPARE(countRows(t, "\"fName\" = 'Чужое и моё'"), 1);

    // Gone with its counter: a deletion.
    QVERIFY(ds.locate("fObject", Variant(QStringLiteral("000000000012"))));
    ds.holdVersion();
    otherRuns("delete from c where \"fObject\" = '000000000012'");
    otherRuns("delete from v where \"UID\" = '000000000012'");
    ds.edit();
    ds.fieldByName("fName")->setValue(Variant(QStringLiteral("Моё")));
    try {
        ds.post();
        QFAIL("a deleted row was saved");
    } catch (const EFbConflict &e) {
        // The counter row is gone as well, so the post is refused as Deleted, and the reread
        // raises EFbConflict.
        QCOMPARE(e.kind(), EFbConflict::Kind::Deleted);
    }
    ds.cancel();
    QVERIFY_THROWS_EXCEPTION(EFbConflict, ds.rereadStored());
    QCOMPARE(countRows(t, "\"fObject\" = '000000000012'"), 0);

    // Moved out of the list by the other user: told so, nothing held anew.
    QVERIFY(ds.locate("fObject", Variant(QStringLiteral("000000000014"))));
    ds.holdVersion();
    // Key 14 moves to G2, leaving the list's filter while the row still exists.
    otherRuns("update c set \"fGroup\" = 'G2' where \"fObject\" = '000000000014'");
    otherRuns("update v set \"fAge\" = 2 where \"UID\" = '000000000014'");
    try {
        // EFbConflict is caught first, so the generic handler sees only other exceptions. The test
        // requires a plain error whose message says the row is no longer in the list.
        ds.rereadStored();
        QFAIL("no word of the row that left the list");
    } catch (const EFbConflict &) {
        QFAIL("a row that left the list taken for a deleted one");
    } catch (const Exception &e) {
        QVERIFY2(e.message().contains(QStringLiteral("больше не входит в этот список")), qPrintable(e.message()));
    }
    ds.edit();
    ds.fieldByName("fName")->setValue(Variant(QStringLiteral("Моё")));
    // The counter changed, so a post is refused whether or not the row could be read again.
    QVERIFY_THROWS_EXCEPTION(EFbConflict, ds.post());
    ds.cancel();

    // Without key fields nothing reads one row: a reread is refused, never
    // taken for one.
    ds.close();
    // Without key fields, the reread is refused. The version check still uses OLD_fObject, so the
    // post is still checked against the counter.
    ds.setKeyFields(QString());
    ds.open();
    QVERIFY(ds.locate("fObject", Variant(QStringLiteral("000000000016"))));
    ds.holdVersion();
    otherRuns("update v set \"fAge\" = 2 where \"UID\" = '000000000016'");
    QVERIFY_THROWS_EXCEPTION(Exception, ds.rereadStored());
    ds.edit();
    ds.fieldByName("fName")->setValue(Variant(QStringLiteral("Моё")));
    QVERIFY_THROWS_EXCEPTION(EFbConflict, ds.post());
    ds.cancel();
}

// Rows the caller chose come first; the select's own rows follow without
// them, also after a commit loses the cursor and after a full refresh.
void TestFbDataSet::leadingRowsFirstAndTheFilteredOnesPassedOver() {
    // Three chosen rows come first and carry only fObject and fName. The row filter drops them
    // from the select, so the list has 3 + 297 = 300 rows with no duplicates.
    FbTestDatabase t(kScript);
    QVERIFY2(t.isValid(), qPrintable(t.error()));
    FbDataSet ds;
    setUp(ds, t);
    ds.setKeyFields("fObject");
    const QStringList chosen{QStringLiteral("000000000250"), QStringLiteral("000000000003"), QStringLiteral("000000000049")};
    QVector<QVector<Variant>> leading;
    for (const QString &key : chosen) leading.push_back({Variant(key), Variant(QStringLiteral("выбран"))});
    ds.setLeadingRows(leading);
    // Column 0 is fObject, the first column of select *.
    ds.setRowFilter([&chosen](const FbStatement &st) { return !chosen.contains(st.value(0).toString()); });
    // Windowed reading is asked for, but with leading rows the data set reads in the plain way.
    ds.setWindowed(true);   // not read by window: the leading rows need the plain reading
    QAbstractItemModelTester tester(DataSetModelOf(&ds), QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto expected = [&chosen] {
        QStringList keys = chosen;
        for (int i = 0; i < 300; ++i)
            if (!chosen.contains(QString::number(i).rightJustified(12, u'0'))) keys << QString::number(i).rightJustified(12, u'0');
        return keys;
    }();
    const auto held = [&ds] {
        QStringList keys;
        for (int r = 0; r < ds.recordCount(); ++r) keys << ds.rowValue(r, ds.fieldByName("fObject")->index()).toString();
        return keys;
    };
    ds.open();
    QVERIFY(!ds.readsByWindow());
    // After open, the list holds the three leading rows and then one block of 50 select rows.
    QCOMPARE(ds.recordCount(), 3 + 50);
    QCOMPARE(ds.fieldByName("fName")->asString(), QStringLiteral("выбран"));
    // The leading rows gave no fGroup, so it reads as null.
    QVERIFY(ds.fieldByName("fGroup")->isNull());
    // The commit loses the cursor. fetchAll must continue after the last select row held, and the
    // filter must still hold back the chosen keys.
    t.transaction().commit();   // the cursor is lost: taken up after the last select row held
    ds.fetchAll();
    QCOMPARE(held(), expected);
    ds.setRecNo(100);
    const QString at = ds.fieldByName("fObject")->asString();
    ds.fullRefresh();
    // fullRefresh finds row 100 again by its key, and a second fetchAll gives the same 300 keys.
    QCOMPARE(ds.fieldByName("fObject")->asString(), at);
    ds.fetchAll();
    QCOMPARE(held(), expected);
}

QTEST_GUILESS_MAIN(TestFbDataSet)
#include "tst_FbDataSet.moc"
