/*
 * Exercises the lookup list box, the combo box and the combo's record drop-down (TMPopupList) over
 * a six-row name dictionary in u. In name order the rows are Абрамов K1, Борисов K2, Иваненко K3,
 * Иванов K4, Петров K5 and Сидоров K6. Tests bind a control to the fixture's model, with fObject
 * as key and fName as text, then drive it by keys and button clicks while checking KeyValue, Text
 * and SearchText. Static rows sit in front of the data rows and carry their own keys. initTestCase
 * replaces the type-ahead clock with g_now, so tests make a pause by adding to it instead of
 * waiting.
 */
#include "FbTestDatabase.h"
#include "New_Lookup.h"
#include "UqdFIB.h"
#include "WidgetShots.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QToolButton>
#include <QtTest>

namespace {
const char *kScript =
    "create table u(\"fObject\" varchar(12) not null primary key, \"fName\" varchar(40));\n"
    "insert into u values('K1', 'Абрамов');\n"
    "insert into u values('K2', 'Борисов');\n"
    "insert into u values('K3', 'Иваненко');\n"
    "insert into u values('K4', 'Иванов');\n"
    "insert into u values('K5', 'Петров');\n"
    "insert into u values('K6', 'Сидоров');\n";

// Sends one press per character and no release; the controls act on the press text.
void typeText(QWidget *w, const QString &text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

// The data set opens in the constructor body. By then tester, although declared last, is already
// attached to the model, so the open itself is checked.
struct Fixture {
    FbTestDatabase t{QString::fromUtf8(kScript)};
    FbDataSet ds;
    Fixture() {
        ds.setDatabase(&t.db());
        ds.setSelectSql("select * from u order by \"fName\"");
        ds.open();
    }
    DataSetModel *model() { return DataSetModelOf(&ds); }
    QAbstractItemModelTester tester{model(), QAbstractItemModelTester::FailureReportingMode::QtTest};
};

// The fake time read through TNewDBLookupControl::SearchClock. Tests advance it to stand for a
// pause between keys.
qint64 g_now = 100000;
} // namespace

class TestLookup : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { TNewDBLookupControl::SearchClock = [] { return g_now; }; }
    void staticRowsComeBeforeDataRows();
    void staticRowListIndexOfComparesTypes();
    void typeAheadFindsCyrillicNames();
    void rowCountAndHeight();
    void comboShowsStaticRowAndSteps();
    void comboTypingOpensRecordDropDown();
    void recordButtonsFireTheirEvents();
    void recordDropDownOpensBesideItsCombo_data();
    void recordDropDownOpensBesideItsCombo();
    void emptyDictionarySaysSo();
    void recordDropDownStepsAsideForItsDialogs();
};

// The one static row, нет with key -3, takes StaticIndex 0 and the data rows follow from index 1,
// so Down from it lands on K1.
void TestLookup::staticRowsComeBeforeDataRows() {
    Fixture f;
    QVERIFY2(f.t.isValid(), qPrintable(f.t.error()));
    TNewDBLookupListBox lb;
    lb.StaticRows().Add("нет", "-3");
    lb.SetKeyField("fObject");
    lb.SetListField("fName");
    lb.SetListSource(f.model());
    lb.SetKeyValue("-3");
    QCOMPARE(lb.StaticIndex(), 0);
    QCOMPARE(lb.SelectedItem(), QString("нет"));
    lb.show();
    lb.setFocus();
    QTest::keyClick(&lb, Qt::Key_Down);
    QCOMPARE(lb.StaticIndex(), 1);
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K1"));
    QTest::keyClick(&lb, Qt::Key_Down);
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K2"));
    QTest::keyClick(&lb, Qt::Key_Up);
    QTest::keyClick(&lb, Qt::Key_Up);                 // from the first data row to the static row
    QCOMPARE(lb.StaticIndex(), 0);
    QCOMPARE(lb.KeyValue().toString(), QString("-3"));
    // End goes to the last data row, K6. Home goes to the first data row, not to the static row.
    QTest::keyClick(&lb, Qt::Key_End);
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K6"));
    QTest::keyClick(&lb, Qt::Key_Home);
    QCOMPARE(lb.StaticIndex(), 1);
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K1"));
    // With KeyValue Null the first arrow goes to the first static row.
    lb.SetKeyValue(Variant::null());
    QTest::keyClick(&lb, Qt::Key_Down);
    QCOMPARE(lb.StaticIndex(), 0);
    lb.grab();
}

void TestLookup::staticRowListIndexOfComparesTypes() {
    // IndexOf matches type as well as value. The string -3 and the integer -3 differ, as do 3 and
    // the string 3, while Null finds the Null key.
    TStaticRowList rows(nullptr);
    rows.Add("нет", "-3");
    rows.Add("все", Variant::null());
    rows.Add("три", 3);
    QCOMPARE(rows.IndexOf("-3"), 0);
    QCOMPARE(rows.IndexOf(Variant::null()), 1);
    QCOMPARE(rows.IndexOf(3), 2);
    QCOMPARE(rows.IndexOf("3"), -1);
    QCOMPARE(rows.IndexOf(-3), -1);
}

void TestLookup::typeAheadFindsCyrillicNames() {
    Fixture f;
    TNewDBLookupListBox lb;
    lb.SetKeyField("fObject");
    lb.SetListField("fName");
    lb.SetListSource(f.model());
    lb.show();
    lb.setFocus();
    int clicks = 0;
    lb.OnClick = [&](TNewDBLookupControl *) { ++clicks; };
    // The search ignores case: ИВ matches Иваненко K3 first in name order, and ИВанов then narrows
    // to Иванов K4. SearchText keeps the letters as typed.
    typeText(&lb, QString::fromUtf8("ИВ"));
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K3"));
    typeText(&lb, QString::fromUtf8("анов"));
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K4"));
    QCOMPARE(lb.SearchText(), QString::fromUtf8("ИВанов"));
    // OnClick fires on each move of the key, and there were two moves.
    QVERIFY(clicks >= 2);
    typeText(&lb, QString::fromUtf8("ж"));              // no match: text stays
    QCOMPARE(lb.SearchText(), QString::fromUtf8("ИВанов"));
    g_now += 5001;                                       // a pause starts a new search
    // After the pause the old text is dropped, so 'п' alone finds Петров, K5.
    typeText(&lb, QString::fromUtf8("п"));
    QCOMPARE(lb.KeyValue().toString().trimmed(), QString("K5"));
    QCOMPARE(lb.SearchText(), QString::fromUtf8("п"));
}

void TestLookup::rowCountAndHeight() {
    TNewDBLookupListBox lb;
    // Row counts are kept between 1 and 100: 0 becomes 1 and 150 becomes 100.
    lb.SetRowCount(0);
    QCOMPARE(lb.RowCount(), 1);
    lb.SetRowCount(150);
    QCOMPARE(lb.RowCount(), 100);
    lb.SetRowCount(7);
    lb.StaticRows().Add("нет", "-3");
    const int h = lb.GetTextHeight(), b = lb.GetBorderSize();
    // StaticRowsChanged resizes the box to two borders, seven data rows, one row for the static
    // row, plus 3.
    lb.StaticRowsChanged();
    QCOMPARE(lb.height(), b + 7 * h + b + h + 3);
}

void TestLookup::comboShowsStaticRowAndSteps() {
    Fixture f;
    TNewDBLookupComboBox cb;
    cb.SetShowExtButton(false);
    cb.StaticRows().Add("нет", "-3");
    cb.SetKeyField("fObject");
    cb.SetListField("fName");
    cb.SetListSource(f.model());
    // With the static key the text is the static caption; with K4 it is the name.
    cb.SetKeyValue("-3");
    QCOMPARE(cb.Text(), QString("нет"));
    cb.SetKeyValue("K4");
    QCOMPARE(cb.Text(), QString("Иванов"));
    cb.show();
    cb.setFocus();
    // Down on a closed combo steps to the next name, Петров, without opening the list.
    QTest::keyClick(&cb, Qt::Key_Down);
    QCOMPARE(cb.Text(), QString("Петров"));
    // Alt+Down opens the list, which carries the combo's static row too. Up then Return picks the
    // row above Петров, Иванов K4.
    QTest::keyClick(&cb, Qt::Key_Down, Qt::AltModifier);
    QVERIFY(cb.ListVisible());
    QCOMPARE(cb.DataList()->StaticRows().Count(), 1);
    QTest::keyClick(&cb, Qt::Key_Up);
    QTest::keyClick(&cb, Qt::Key_Return);
    QVERIFY(!cb.ListVisible());
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K4"));
    // Type-ahead without the extra button, highlighted until the pause.
    typeText(&cb, QString::fromUtf8("си"));
    QCOMPARE(cb.Text(), QString("Сидоров"));
    QCOMPARE(cb.SearchText(), QString::fromUtf8("си"));
    cb.grab();
}

// With the extra button shown, typing opens the record drop-down with the typed text overlaid. The
// first match, Иваненко, becomes the combo's text.
void TestLookup::comboTypingOpensRecordDropDown() {
    Fixture f;
    TNewDBLookupComboBox cb;
    cb.SetKeyField("fObject");
    cb.SetListField("fName");
    cb.SetListSource(f.model());
    cb.SetKeyValue("K2");
    cb.show();
    cb.setFocus();
    typeText(&cb, QString::fromUtf8("ив"));
    QVERIFY(cb.ExtVisible());
    QCOMPARE(cb.OverlayText(), QString::fromUtf8("ив"));
    QCOMPARE(cb.Text(), QString("Иваненко"));
    TMPopupList *w = cb.ExtList();
    QVERIFY(!w->ButtonAt(TMPopupList::Duplicate)->isVisibleTo(w));   // no handler: hidden
    SaveWidgetShot(w, QStringLiteral("lookup_popup"));
    // 'ивж' matches nothing, so Select is disabled and Add becomes the highlighted button.
    // Backspace back to 'ив' restores both.
    typeText(&cb, QString::fromUtf8("ж"));
    QVERIFY(!w->ButtonAt(TMPopupList::Select)->isEnabled());
    QCOMPARE(w->Highlighted(), TMPopupList::Add);
    QTest::keyClick(&cb, Qt::Key_Backspace);
    QVERIFY(w->ButtonAt(TMPopupList::Select)->isEnabled());
    QCOMPARE(w->Highlighted(), TMPopupList::Select);
    // Arrows move the list and the combo's key at once.
    QTest::keyClick(&cb, Qt::Key_Down);
    // Down from Иваненко K3 reaches Иванов K4.
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K4"));
    QTest::keyClick(&cb, Qt::Key_Escape);                // Cancel restores the key
    QVERIFY(!cb.ExtVisible());
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K2"));
    // Backspace to the empty text cancels too.
    typeText(&cb, QString::fromUtf8("п"));
    QVERIFY(cb.ExtVisible());
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K2"));
    QTest::keyClick(&cb, Qt::Key_Backspace);
    QVERIFY(!cb.ExtVisible());
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K2"));
    // Lets queued events run before the widgets are destroyed.
    QTest::qWait(1);
}

// Each button calls its handler. Edit refuses, so the drop-down stays; Duplicate and Delete leave
// it open too; Append hands back K6, which closes it and sets the key and text.
void TestLookup::recordButtonsFireTheirEvents() {
    Fixture f;
    TNewDBLookupComboBox cb;
    cb.SetKeyField("fObject");
    cb.SetListField("fName");
    cb.SetListSource(f.model());
    cb.SetKeyValue("K1");
    QStringList fired;
    cb.OnAppendRecord = [&](TNewDBLookupComboBox *, Variant &id) { fired << "append"; id = "K6"; };
    cb.OnDuplicateRecord = [&](TNewDBLookupComboBox *, Variant &) { fired << "duplicate"; };
    cb.OnEditRecord = [&](TNewDBLookupComboBox *, bool &accept) { fired << "edit"; accept = false; };
    cb.OnDeleteRecord = [&](TNewDBLookupComboBox *, bool &accept) { fired << "delete"; accept = true; };
    cb.show();
    cb.setFocus();
    // Alt+Right opens the record drop-down with Select highlighted. Left and Right step between
    // buttons and wrap from Select to Cancel, so Edit is two steps right of Select.
    QTest::keyClick(&cb, Qt::Key_Right, Qt::AltModifier);
    QVERIFY(cb.ExtVisible());
    TMPopupList *w = cb.ExtList();
    QCOMPARE(w->Highlighted(), TMPopupList::Select);
    QTest::keyClick(&cb, Qt::Key_Left);                  // wraps to Cancel
    QCOMPARE(w->Highlighted(), TMPopupList::Cancel);
    QTest::keyClick(&cb, Qt::Key_Right);                 // and back to Select
    QCOMPARE(w->Highlighted(), TMPopupList::Select);
    QTest::keyClick(&cb, Qt::Key_Right);
    QTest::keyClick(&cb, Qt::Key_Right);
    QCOMPARE(w->Highlighted(), TMPopupList::Edit);
    QTest::keyClick(&cb, Qt::Key_Return);
    QVERIFY(cb.ExtVisible());                            // not accepted: stays open
    w->ButtonAt(TMPopupList::Duplicate)->click();
    w->ButtonAt(TMPopupList::Delete)->click();
    QVERIFY(cb.ExtVisible());
    w->ButtonAt(TMPopupList::Add)->click();              // a new key closes accepting
    QVERIFY(!cb.ExtVisible());
    QCOMPARE(fired, QStringList({"edit", "duplicate", "delete", "append"}));
    QCOMPARE(cb.KeyValue().toString().trimmed(), QString("K6"));
    QCOMPARE(cb.Text(), QString("Сидоров"));
    QTest::qWait(1);
}

namespace {
// A combo over the six names, bound and shown in its window.
void bindCombo(TNewDBLookupComboBox &cb, Fixture &f) {
    cb.SetKeyField("fObject");
    cb.SetListField("fName");
    cb.SetListSource(f.model());
    cb.SetKeyValue("K2");
}
} // namespace

// Each row places a 300x250 window and a combo inside it, covering the top, the middle, the right
// edge and the bottom of the screen.
void TestLookup::recordDropDownOpensBesideItsCombo_data() {
    QTest::addColumn<bool>("mainWindow");   // under a menu bar, else in a plain window
    QTest::addColumn<QPoint>("windowAt");   // from the screen's top left; negative: from its right or bottom
    QTest::addColumn<QPoint>("comboAt");    // in the window
    QTest::newRow("dialog, first row") << false << QPoint(100, 100) << QPoint(10, 4);
    QTest::newRow("main window, under the menus") << true << QPoint(0, 0) << QPoint(10, 0);
    QTest::newRow("dialog, middle") << false << QPoint(100, 100) << QPoint(10, 120);
    QTest::newRow("dialog at the right edge") << false << QPoint(-300, 100) << QPoint(140, 120);
    QTest::newRow("dialog at the bottom") << false << QPoint(100, -250) << QPoint(10, 220);
}

void TestLookup::recordDropDownOpensBesideItsCombo() {
    QFETCH(bool, mainWindow);
    QFETCH(QPoint, windowAt);
    QFETCH(QPoint, comboAt);
    Fixture f;
    QMainWindow main;
    QWidget plain;
    QWidget *window = &plain;
    QWidget *area = &plain;
    if (mainWindow) {
        main.menuBar()->addMenu(QStringLiteral("Файл"))->addAction(QStringLiteral("Выход"));
        main.setCentralWidget(new QWidget);
        window = &main;
        area = main.centralWidget();
    }
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    window->resize(300, 250);
    // A negative offset counts back from the far edge: with x = -300 the left is screen.right() +
    // 1 - 300, so a 300-wide window ends exactly on screen.right().
    window->move(windowAt.x() < 0 ? screen.right() + 1 + windowAt.x() : screen.left() + windowAt.x(),
                 windowAt.y() < 0 ? screen.bottom() + 1 + windowAt.y() : screen.top() + windowAt.y());
    auto *cb = new TNewDBLookupComboBox(area);
    bindCombo(*cb, f);
    cb->move(comboAt);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    cb->setFocus();
    // Alt+Right opens the record drop-down beside the combo.
    QTest::keyClick(cb, Qt::Key_Right, Qt::AltModifier);
    QVERIFY(cb->ExtVisible());
    TMPopupList *w = cb->ExtList();
    const QRect drop = w->geometry();
    const QRect combo(cb->mapToGlobal(QPoint(0, 0)), cb->size());
    // Beside it, on the screen.
    QVERIFY2(drop.left() == combo.right() + 1 || drop.right() == combo.left() - 1,
             qPrintable(QStringLiteral("%1,%2 beside %3,%4").arg(drop.left()).arg(drop.right()).arg(combo.left()).arg(combo.right())));
    QVERIFY(screen.contains(drop));
    // Never above the window's own area, nor over its menus.
    int floor = window->mapToGlobal(QPoint(0, 0)).y();
    // In a main window the floor is the bottom of the menu bar instead of the window's top.
    if (mainWindow) floor = main.menuBar()->mapToGlobal(QPoint(0, main.menuBar()->height())).y();
    QVERIFY2(drop.top() >= floor, qPrintable(QStringLiteral("%1 above %2").arg(drop.top()).arg(floor)));
    // Level with the combo where there is room.
    if (drop.top() > floor && drop.bottom() < screen.bottom())
        QCOMPARE(drop.top(), combo.top() - w->ListBox()->height() / 2 + combo.height() / 2);
    QTest::keyClick(cb, Qt::Key_Escape);
    QTest::qWait(1);
}

// An always-false where clause leaves the dictionary empty. The drop-down then highlights Add, and
// the list box must paint the EmptyText message.
void TestLookup::emptyDictionarySaysSo() {
    Fixture f;
    f.ds.close();
    f.ds.setSelectSql("select * from u where 1 = 0");
    f.ds.open();
    QWidget window;
    window.resize(300, 200);
    auto *cb = new TNewDBLookupComboBox(&window);
    bindCombo(*cb, f);
    cb->move(10, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    cb->setFocus();
    QTest::keyClick(cb, Qt::Key_Right, Qt::AltModifier);
    QVERIFY(cb->ExtVisible());
    TMPopupList *w = cb->ExtList();
    QCOMPARE(w->Highlighted(), TMPopupList::Add);
    TNewDBLookupListBox *lb = w->ListBox();
    const QImage shot = lb->grab().toImage();
    SaveWidgetShot(w, QStringLiteral("lookup_popup_empty"));
    // Not a blank box: there is text on it.
    const QColor base = lb->palette().color(QPalette::Base);
    int written = 0, blank = 0;
    // Pixels equal to the Base colour count as blank. Pixels whose summed RGB distance from it is
    // over 120 count as written, and the blended edges in between count as neither.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c == base) ++blank;
            else if (qAbs(c.red() - base.red()) + qAbs(c.green() - base.green()) + qAbs(c.blue() - base.blue()) > 120) ++written;
        }
    // More than 20 written pixels means text is present, and more blank than written means the box
    // is not filled over.
    QVERIFY2(written > 20, qPrintable(QString::number(written)));
    QVERIFY(blank > written);
    QCOMPARE(TNewDBLookupListBox::EmptyText(), QStringLiteral("Список пуст"));
    QTest::keyClick(cb, Qt::Key_Escape);
    QTest::qWait(1);
}

// Each handler records whether the drop-down was visible while it ran. All three must find it
// hidden, and after each one it must be shown again at the same position.
void TestLookup::recordDropDownStepsAsideForItsDialogs() {
    Fixture f;
    QWidget window;
    window.resize(300, 200);
    auto *cb = new TNewDBLookupComboBox(&window);
    bindCombo(*cb, f);
    cb->move(10, 80);
    QStringList seen;   // the drop-down while each event ran
    cb->OnAppendRecord = [&](TNewDBLookupComboBox *c, Variant &) { seen << (c->ExtList()->isVisible() ? "append: shown" : "append: aside"); };
    cb->OnEditRecord = [&](TNewDBLookupComboBox *c, bool &) { seen << (c->ExtList()->isVisible() ? "edit: shown" : "edit: aside"); };
    cb->OnDeleteRecord = [&](TNewDBLookupComboBox *c, bool &) { seen << (c->ExtList()->isVisible() ? "delete: shown" : "delete: aside"); };
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    cb->setFocus();
    QTest::keyClick(cb, Qt::Key_Right, Qt::AltModifier);
    TMPopupList *w = cb->ExtList();
    QVERIFY(w && w->isVisible());
    const QPoint at = w->pos();
    // The handlers set neither a new id nor accept, so each click leaves the key as it was and the
    // drop-down is restored.
    for (auto b : {TMPopupList::Add, TMPopupList::Edit, TMPopupList::Delete}) {
        w->ButtonAt(b)->click();
        // Nothing was added, changed or deleted: the drop-down is back where it was.
        QVERIFY(cb->ExtVisible());
        QVERIFY(w->isVisible());
        QCOMPARE(w->pos(), at);
    }
    QCOMPARE(seen, QStringList({"append: aside", "edit: aside", "delete: aside"}));
    QTest::keyClick(cb, Qt::Key_Escape);
    QTest::qWait(1);
}

QTEST_MAIN(TestLookup)
#include "tst_lookup.moc"
