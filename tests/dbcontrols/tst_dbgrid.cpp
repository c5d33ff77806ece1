/*
 * Exercises TQDDBGrid and its lookup drop-down against a Firebird test database built from
 * kScript, which holds 2000 rows in c and three users in u. Each test builds a Fixture, opens its
 * data set and hands DataSetModelOf(&ds) to one or more grids. It then drives the grid by keys,
 * wheel events or direct calls and checks both the data set cursor (recNo) and the view.
 * DataSetModelOf gives one model per data set, so grids and cursor must move together whichever
 * side moves first. Column layouts travel through TqdNode trees via LoadGridColumns and
 * SaveGridColumns.
 */
#include "FbTestDatabase.h"
#include "QDDBGrid.h"
#include "UcmpQDDBPopupLookupListBox.h"
#include "UqdFIB.h"
#include "UqdXmlDom.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QtTest>

namespace {
// Row i of c gets key lpad(i, 12, '0'), so keys sort in insertion order. Row 7 is named Иванов,
// row 9 Иволгин, and every other row is 'Имя ' plus four digits, so row 12 is 'Имя 0012'. Even
// rows are group G1 and odd rows G2, only row 3 is locked, and every row points at user U2.
const char *kScript =
    "create table c(\"fObject\" char(12) not null primary key, \"fName\" varchar(40), \"fGroup\" char(12),"
    " \"isLocked\" boolean, \"fFlag\" boolean, \"fUser\" char(12));\n"
    "create table u(\"fObject\" char(12) not null primary key, \"fName\" varchar(40));\n"
    "insert into u values('U1', 'Анна');\n"
    "insert into u values('U2', 'Борис');\n"
    "insert into u values('U3', 'Вера');\n"
    "set term ^ ;\n"
    "execute block as declare i integer = 0; begin\n"
    "  while (i < 2000) do begin\n"
    "    insert into c values(lpad(:i, 12, '0'), iif(:i = 7, 'Иванов', iif(:i = 9, 'Иволгин', 'Имя ' || lpad(:i, 4, '0'))),"
    "      iif(mod(:i, 2) = 0, 'G1', 'G2'), :i = 3, mod(:i, 3) = 0, 'U2');\n"
    "    i = i + 1; end end^\n"
    "set term ; ^\n";

// QTest types Latin-1 only.
void typeText(QWidget *w, const QString &text) {
    // Each character goes as a press and a release with Key_unknown and the character as the event
    // text, so the grid reacts to the text alone.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &release);
    }
}

// Members are built in declaration order: the database, then the data set, then the tester. The
// tester therefore watches the model before the constructor body sets the SQL and before any test
// opens it.
struct Fixture {
    FbTestDatabase t{QString::fromUtf8(kScript)};
    TqdFIBDataSet ds;
    // Every view here runs on a model the tester watches.
    QAbstractItemModelTester tester{DataSetModelOf(&ds), QAbstractItemModelTester::FailureReportingMode::QtTest};
    // The default query lists all 2000 rows of c by key. The fetch block of 50 keeps a first
    // screen from pulling every row, which firstScreenFetchesOnlyWhatItShows relies on.
    Fixture(const QString &sql = "select * from c order by \"fObject\"") {
        ds.setName("qryContact");
        ds.setDatabase(&t.db());
        ds.setSelectSql(sql);
        ds.setFetchBlock(50);
    }
};
} // namespace

class TestDbGrid : public QObject {
    Q_OBJECT
private slots:
    void firstScreenFetchesOnlyWhatItShows();
    void viewsShareOneModelAndFollowTheCursor();
    void modelKeepsQtContractThroughChanges();
    void columnLayoutRoundTrip();
    void columnLayoutEdgeCases();
    void fieldDataHookJudgesTheRowBeingRead();
    void lockedRowsAndNonBooleanLock();
    void incrementalSearchKeepsLongestMatch();
    void lookupDropDownNullRowAndHeight();
    void keyboardNavigationMovesTheCursor();
};

// Showing a 400x300 grid must load only what it paints, so fewer than 2000 records are fetched.
// Ctrl+End must then fetch the rest to reach row 1999, the last of the 2000.
void TestDbGrid::firstScreenFetchesOnlyWhatItShows() {
    Fixture f;
    QVERIFY2(f.t.isValid(), qPrintable(f.t.error()));
    f.ds.open();
    TQDDBGrid grid;
    grid.resize(400, 300);
    grid.SetDataSource(DataSetModelOf(&f.ds));
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    // Lets the paint, and any fetch it triggers, finish before the counts are read.
    QApplication::processEvents();
    QVERIFY(f.ds.recordCount() < 2000);
    QVERIFY(!f.ds.allFetched());
    // Ctrl+End goes to the last row, fetching the rest.
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(f.ds.recNo(), 1999);
    QCOMPARE(grid.currentIndex().row(), 1999);
}

// Two grids bound to the one model stay in step with each other and with recNo, whether a grid or
// the data set moves the cursor.
void TestDbGrid::viewsShareOneModelAndFollowTheCursor() {
    Fixture f;
    f.ds.open();
    DataSetModel *m = DataSetModelOf(&f.ds);
    QCOMPARE(DataSetModelOf(&f.ds), m);
    TQDDBGrid a, b;
    a.SetDataSource(m);
    b.SetDataSource(m);
    a.setCurrentIndex(m->index(5, 1));
    QCOMPARE(f.ds.recNo(), 5);
    QCOMPARE(b.currentIndex().row(), 5);
    f.ds.setRecNo(12);
    QCOMPARE(a.currentIndex().row(), 12);
    QCOMPARE(b.currentIndex().row(), 12);
    // Closing empties the model to zero rows. Reopening puts the data set and the grids back on
    // row 0.
    f.ds.close();
    QCOMPARE(m->rowCount(), 0);
    f.ds.open();
    QCOMPARE(a.currentIndex().row(), 0);
}

// Each change reaches the model announced before it is made: the tester
// compares the rows around a change before and after it.
void TestDbGrid::modelKeepsQtContractThroughChanges() {
    // The filter keeps the 30 keys from 000000000000 to 000000000029. With the fetch block of 10
    // set below, rows are still left to fetch, so fetchMore can be seen adding rows.
    Fixture f("select * from c where \"fObject\" < '000000000030' order by \"fObject\"");
    QVERIFY2(f.t.isValid(), qPrintable(f.t.error()));
    // The write transaction and the insert, update, delete and refresh SQL make the data set
    // editable. OLD_fObject binds the row's key as it was before the change.
    FbTransaction write(&f.t.db());
    f.ds.setUpdateTransaction(&write);
    f.ds.setAutoCommit(true);
    f.ds.setKeyFields("fObject");
    f.ds.setInsertSql("insert into c(\"fObject\", \"fName\") values(:\"fObject\", :\"fName\")");
    f.ds.setUpdateSql("update c set \"fName\" = :\"fName\" where \"fObject\" = :\"OLD_fObject\"");
    f.ds.setDeleteSql("delete from c where \"fObject\" = :\"OLD_fObject\"");
    f.ds.setRefreshSql("select * from c where \"fObject\" = :\"fObject\"");
    f.ds.setFetchBlock(10);
    DataSetModel *m = DataSetModelOf(&f.ds);
    // Counts rowsAboutToBeRemoved so the delete below can be checked to announce exactly one row.
    QSignalSpy removing(m, &QAbstractItemModel::rowsAboutToBeRemoved);
    TQDDBGrid grid;
    grid.SetDataSource(m);
    grid.resize(400, 200);
    grid.show();

    // Opening with the grid already bound is itself one of the changes the tester checks.
    f.ds.open();
    QVERIFY(m->rowCount() >= 10);
    const int opened = m->rowCount();
    m->fetchMore({});
    QVERIFY(m->rowCount() > opened);
    int n = m->rowCount();

    // Insert in the middle, then post under a new key.
    f.ds.setRecNo(5);
    // insert adds a row at the cursor, row 5, before any value is set, so the count grows at once.
    f.ds.insert();
    QCOMPARE(m->rowCount(), ++n);
    f.ds.fieldByName("fObject")->setValue(Variant(QStringLiteral("X00000000001")));
    f.ds.fieldByName("fName")->setValue(Variant(QStringLiteral("Новый")));
    // After post the row stays at position 5, although X00000000001 sorts after every other key
    // here. The name read back from column 1, fName, proves it.
    f.ds.post();
    QCOMPARE(m->data(m->index(5, 1)).toString(), QStringLiteral("Новый"));

    // Cancel an insert: the row goes again.
    f.ds.insert();
    // Cancelling a fresh insert removes the row it added, so the count returns to n.
    f.ds.cancel();
    QCOMPARE(m->rowCount(), n);

    // Edit and post, delete, then the row refresh of a row deleted elsewhere.
    f.ds.setRecNo(2);
    f.ds.edit();
    f.ds.fieldByName("fName")->setValue(Variant(QStringLiteral("Правка")));
    f.ds.post();
    QCOMPARE(m->data(m->index(2, 1)).toString(), QStringLiteral("Правка"));
    f.ds.setRecNo(3);
    const int before = removing.count();
    // Deleting row 3 must go through rowsAboutToBeRemoved exactly once and leave one row fewer.
    f.ds.deleteRecord();
    QCOMPARE(removing.count(), before + 1);
    QCOMPARE(m->rowCount(), --n);
    {
        // A second transaction deletes the first row, key 000000000000, and commits. The data set
        // still holds a row that the database no longer has.
        FbTransaction other(&f.t.db());
        other.commitOrRollback([&] { f.t.db().executeImmediate("delete from c where \"fObject\" = '000000000000'", &other); });
    }
    f.ds.setRecNo(0);
    // Refreshing row 0 finds nothing through the refresh SQL, so the row leaves the model and the
    // count drops by one.
    f.ds.refresh();
    QCOMPARE(m->rowCount(), --n);

    // fullRefresh runs the query again. The model must then hold exactly the records the data set
    // holds, at least one fetch block of 10.
    f.ds.fullRefresh();
    QVERIFY(m->rowCount() >= 10);
    QCOMPARE(m->rowCount(), f.ds.recordCount());
    f.ds.close();
    QCOMPARE(m->rowCount(), 0);
}

// Loads a stored layout that reorders the three columns, widens fName and hides fGroup, then saves
// it again and reads back the same order and widths.
void TestDbGrid::columnLayoutRoundTrip() {
    Fixture f;
    f.ds.open();
    TQDDBGrid grid;
    grid.SetDataSource(DataSetModelOf(&f.ds));
    grid.AddColumn("fObject", "Код", 80);
    grid.AddColumn("fName", "Название", 150);
    grid.AddColumn("fGroup", "Группа", 60);
    TqdNode root(nullptr, "params");
    TqdNode *node = root.AddChild("grdContact");
    TqdNode *cols = node->AddChild("columns");
    auto add = [&](const char *name, int width) {
        TqdNode *c = cols->AddChild("column");
        c->AddChild("name")->Content().SetString(name);
        c->AddChild("width")->Content().SetInteger(width);
    };
    // FNAME in capitals still finds the fName column, and width -1 hides fGroup. The order of the
    // entries becomes the column order: fName, fGroup, fObject.
    add("FNAME", 200);
    add("fGroup", -1);
    add("fObject", 90);
    LoadGridColumns(&grid, node);
    QCOMPARE(grid.Column(0)->FieldName, QString("fName"));
    QCOMPARE(grid.Column(1)->FieldName, QString("fGroup"));
    QCOMPARE(grid.Column(2)->FieldName, QString("fObject"));
    QCOMPARE(grid.Column(0)->Width(), 200);
    QVERIFY(!grid.Column(1)->Visible());
    // The header is indexed by the data set's field index, not by the grid's column list, so the
    // checks look up each field index first.
    const int fName = f.ds.FindFieldIndex("fName"), fGroup = f.ds.FindFieldIndex("fGroup");
    QVERIFY(grid.horizontalHeader()->isSectionHidden(fGroup));
    QCOMPARE(grid.horizontalHeader()->visualIndex(fName), 0);
    QCOMPARE(grid.columnWidth(fName), 200);
    // Fields without a column are never shown.
    QVERIFY(grid.horizontalHeader()->isSectionHidden(f.ds.FindFieldIndex("fUser")));

    // Saving writes the column's own field name, fName, not the FNAME it was loaded by. A hidden
    // column's width is saved as -1.
    TqdNode *saved = root.AddChild("copy");
    SaveGridColumns(&grid, saved);
    TqdNode *sc = saved->ChildByName("columns");
    QCOMPARE(sc->ChildCount(), 3);
    QCOMPARE(sc->Child(0)->ChildByName("name")->Content().AsString(), QString("fName"));
    QCOMPARE(sc->Child(0)->ChildByName("width")->Content().AsInteger(), 200);
    QCOMPARE(sc->Child(1)->ChildByName("width")->Content().AsInteger(), -1);
    QCOMPARE(sc->Child(2)->ChildByName("width")->Content().AsInteger(), 90);
}

// Here LoadGridColumns is given the node holding 'columns' directly, the same shape as node in
// columnLayoutRoundTrip.
void TestDbGrid::columnLayoutEdgeCases() {
    Fixture f;
    f.ds.open();
    TQDDBGrid grid;
    grid.SetDataSource(DataSetModelOf(&f.ds));
    grid.AddColumn("fObject");
    grid.AddColumn("fName");
    TqdNode root(nullptr, "params");
    // Unknown names are skipped and the others still ordered.
    TqdNode *cols = root.AddChild("columns");
    TqdNode *c0 = cols->AddChild("column");
    c0->AddChild("name")->Content().SetString("fMissing");
    c0->AddChild("width")->Content().SetInteger(10);
    TqdNode *c1 = cols->AddChild("column");
    c1->AddChild("name")->Content().SetString("fName");
    c1->AddChild("width")->Content().SetString("wide");
    LoadGridColumns(&grid, &root);
    QCOMPARE(grid.Column(1)->FieldName, QString("fName"));
    QVERIFY(!grid.Column(1)->Visible());       // a width that is no number hides
    // A missing node changes nothing.
    TqdNode empty(nullptr, "x");
    // A node with no 'columns' child leaves the layout as it was, with both columns still present.
    LoadGridColumns(&grid, &empty);
    QCOMPARE(grid.ColumnCount(), 2);
    // All hidden: an empty "columns" node.
    grid.Column(0)->SetVisible(false);
    TqdNode out(nullptr, "out");
    // The stale 'column' child placed here first must not survive the save. With every column
    // hidden, the saved 'columns' node exists but is empty.
    out.AddChild("columns")->AddChild("column");
    SaveGridColumns(&grid, &out);
    QVERIFY(out.ChildByName("columns")->Exists());
    QCOMPARE(out.ChildByName("columns")->ChildCount(), 0);
}

// Field reads pass through OnGetFieldData. The hook looks at the fGroup value it can see while
// fName is read, which shows whether the model points the data set at the row being read or at the
// cursor.
void TestDbGrid::fieldDataHookJudgesTheRowBeingRead() {
    Fixture f;
    const int calls = 0;
    Q_UNUSED(calls);
    // Setting handled without filling the value makes that row's name read as empty.
    f.ds.OnGetFieldData = [&f](FbField &field, Variant &, bool &handled) {
        // Names of group G2 are hidden, judged by the row being read.
        if (field.fieldName() != "fName") return false;
        if (f.ds.fieldByName("fGroup")->asString().trimmed() == "G2") handled = true;
        return false;
    };
    f.ds.open();
    TQDDBGrid grid;
    DataSetModel *m = DataSetModelOf(&f.ds);
    grid.SetDataSource(m);
    const int name = f.ds.FindFieldIndex("fName");
    f.ds.setRecNo(0);                             // current row is G1
    QCOMPARE(m->data(m->index(0, name)).toString(), QString("Имя 0000"));
    // Row 1 is G2 and reads empty, although the cursor is on row 0, a G1 row.
    QCOMPARE(m->data(m->index(1, name)).toString(), QString());
    QCOMPARE(m->data(m->index(2, name)).toString(), QString("Имя 0002"));
    f.ds.setRecNo(1);                             // current row is G2
    // With the cursor on row 1 (G2), row 2 still reads its name, because the hook judged row 2
    // itself.
    QCOMPARE(m->data(m->index(2, name)).toString(), QString("Имя 0002"));
    Variant v;
    // Read directly on the current row, a G2 row, the hooked field returns false and leaves v
    // Null.
    QVERIFY(!f.ds.GetFieldData(*f.ds.fieldByName("fName"), v));
    QVERIFY(v.isNull());
}

void TestDbGrid::lockedRowsAndNonBooleanLock() {
    Fixture f;
    f.ds.open();
    TQDDBGrid grid;
    grid.SetDataSource(DataSetModelOf(&f.ds));
    // Row 3 is the only row with isLocked true.
    f.ds.setRecNo(3);
    QVERIFY(grid.RowLocked(3));
    QColor bg, fg, bg2, fg2;
    // Row 3 is also the current row. Its background differs from row 4's and from the palette's
    // Highlight, so the current locked row is not drawn in the selection colour.
    grid.CellColors(3, grid.Column(1), bg, fg);
    grid.CellColors(4, grid.Column(1), bg2, fg2);
    QVERIFY(bg != bg2);
    QVERIFY(bg != grid.palette().color(QPalette::Highlight));
    QVERIFY(!grid.RowLocked(4));

    // Here isLocked is the integer 1, not a boolean, so no row counts as locked. Showing and
    // painting the grid must still work.
    Fixture g("select \"fObject\", \"fName\", 1 as \"isLocked\" from c order by \"fObject\"");
    g.ds.open();
    TQDDBGrid grid2;
    grid2.SetDataSource(DataSetModelOf(&g.ds));
    QVERIFY(!grid2.RowLocked(0));
    grid2.resize(300, 200);
    grid2.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid2));
    grid2.grab();                                  // paints without raising
}

// Rows sort by key, so the first name that begins with 'ив', ignoring case, is row 7, Иванов. Row
// 9, Иволгин, is the next match. Иванов begins with a capital, so the match ignores case.
void TestDbGrid::incrementalSearchKeepsLongestMatch() {
    Fixture f;
    f.ds.open();
    TQDDBGrid grid;
    grid.resize(400, 300);
    grid.SetDataSource(DataSetModelOf(&f.ds));
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    grid.setFocus();
    // The search runs over the selected column. FindGridColumn is given FNAME in capitals and
    // still finds fName.
    grid.SetSelectedColumn(FindGridColumn(&grid, "FNAME"));
    typeText(&grid, QString::fromUtf8("ив"));
    QCOMPARE(f.ds.recNo(), 7);
    QCOMPARE(grid.SearchText(), QString::fromUtf8("ив"));
    QTest::keyClick(&grid, Qt::Key_Down, Qt::ControlModifier);
    QCOMPARE(f.ds.recNo(), 9);                    // the next one beginning so
    QTest::keyClick(&grid, Qt::Key_Up, Qt::ControlModifier);
    QCOMPARE(f.ds.recNo(), 7);
    // No name begins with 'ивщ', so the extra letter is dropped and the cursor stays.
    typeText(&grid, QString::fromUtf8("щ"));
    QCOMPARE(f.ds.recNo(), 7);
    QCOMPARE(grid.SearchText(), QString::fromUtf8("ив"));
    // After two Backspaces the text is empty and the cursor is on row 0. With the single letter
    // 'и', the first match in key order is row 0, Имя 0000.
    QTest::keyClick(&grid, Qt::Key_Backspace);
    QTest::keyClick(&grid, Qt::Key_Backspace);
    QCOMPARE(f.ds.recNo(), 0);
    QCOMPARE(grid.SearchText(), QString());
    typeText(&grid, QString::fromUtf8("Им"));
    // Escape clears the search text.
    QTest::keyClick(&grid, Qt::Key_Escape);
    QCOMPARE(grid.SearchText(), QString());
}

// The fUser column gets a lookup over u sorted by name: Анна U1, Борис U2, Вера U3. Every c row
// holds U2.
void TestDbGrid::lookupDropDownNullRowAndHeight() {
    Fixture f;
    f.ds.open();
    TqdFIBDataSet users;
    users.setDatabase(&f.t.db());
    users.setSelectSql("select * from u order by \"fName\"");
    users.open();
    TQDDBGrid grid;
    grid.resize(400, 300);
    grid.SetDataSource(DataSetModelOf(&f.ds));
    TQDColumn *c = grid.AddColumn("fUser", "Пользователь", 120);
    c->ListSource = DataSetModelOf(&users);
    c->KeyField = "fObject";
    c->ListField = "fName";
    c->DataField = "fUser";
    c->NullString = "<нет>";
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    grid.setFocus();
    grid.SetSelectedColumn(c);
    Variant got = Variant("none");
    bool ok = false;
    int closes = 0;
    grid.OnLookupClose = [&](TQDDBGrid *, TQDColumn *col, const Variant &key, bool success) {
        QCOMPARE(col, c);
        got = key;
        ok = success;
        ++closes;
    };
    // F4 opens the drop-down on the current row's value, U2. Row 0 of the list is the empty row
    // standing for Null, so U2, second by name, is row 2.
    QTest::keyClick(&grid, Qt::Key_F4);
    TQDDBPopupLookupListBox *p = grid.LookupDropDown();
    QVERIFY(p);
    // The expected 69 is 16 * 4 + 5 for the four rows listed: the empty row and the three users.
    // All of them are in view, so the scroll range is 0.
    QCOMPARE(p->height(), 16 * 4 + 5);
    QCOMPARE(p->SelectedRow(), 2);                 // U2, the second by name
    QCOMPARE(p->ScrollRange(), 0);
    QTest::keyClick(&grid, Qt::Key_Down);
    QCOMPARE(p->SelectedRow(), 3);
    // Return closes with success and reports the chosen key through OnLookupClose. The key is
    // trimmed because fObject is char(12) and comes padded.
    QTest::keyClick(&grid, Qt::Key_Return);
    QCOMPARE(closes, 1);
    QVERIFY(ok);
    QCOMPARE(got.toString().trimmed(), QString("U3"));
    // The empty row chooses Null.
    QTest::keyClick(&grid, Qt::Key_Down, Qt::AltModifier);
    p = grid.LookupDropDown();
    QVERIFY(p);
    QTest::keyClick(&grid, Qt::Key_Home);
    QTest::keyClick(&grid, Qt::Key_Up);
    QCOMPARE(p->SelectedRow(), 0);
    QTest::keyClick(&grid, Qt::Key_Return);
    QCOMPARE(closes, 2);
    QVERIFY(got.isNull());
    QVERIFY(ok);
    // Esc reports no success; a veto keeps it shut.
    QTest::keyClick(&grid, Qt::Key_F4);
    QTest::keyClick(&grid, Qt::Key_Escape);
    QCOMPARE(closes, 3);
    QVERIFY(!ok);
    // An OnCheckPopup that sets popup to false stops F4 from opening anything.
    grid.OnCheckPopup = [](TQDDBGrid *, TQDColumn *, bool &popup) { popup = false; };
    QTest::keyClick(&grid, Qt::Key_F4);
    QVERIFY(!grid.LookupDropDown());
    // A long list shows seven records and the scroll indicator.
    grid.OnCheckPopup = nullptr;
    c->ListSource = DataSetModelOf(&f.ds);
    c->ListField = "fName";
    // (a grid over its own data set as the list is allowed: the grid writes nothing)
    QTest::keyClick(&grid, Qt::Key_F4);
    p = grid.LookupDropDown();
    QVERIFY(p);
    QCOMPARE(p->RecordsShown(), 7);
    QCOMPARE(p->ScrollRange(), 4);
    // Closes the open drop-down before the grid and its data sets are destroyed.
    grid.CloseLookup();
}

// Each key moves the data set cursor, not only the view. Down twice reaches row 2, PageDown passes
// row 5 and Ctrl+Home returns to row 0.
void TestDbGrid::keyboardNavigationMovesTheCursor() {
    Fixture f;
    f.ds.open();
    TQDDBGrid grid;
    grid.resize(400, 300);
    grid.SetDataSource(DataSetModelOf(&f.ds));
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    grid.setFocus();
    QTest::keyClick(&grid, Qt::Key_Down);
    QTest::keyClick(&grid, Qt::Key_Down);
    QCOMPARE(f.ds.recNo(), 2);
    QTest::keyClick(&grid, Qt::Key_PageDown);
    QVERIFY(f.ds.recNo() > 5);
    QTest::keyClick(&grid, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(f.ds.recNo(), 0);
    // An angle delta of -120 is one wheel notch down. The wheel moves the cursor by one row, to
    // row 1, rather than only scrolling.
    QWheelEvent wheel(QPointF(50, 50), grid.mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid.viewport(), &wheel);
    QCOMPARE(f.ds.recNo(), 1);
}

QTEST_MAIN(TestDbGrid)
#include "tst_dbgrid.moc"
