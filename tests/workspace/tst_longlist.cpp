/*
 * Qt Test cases that seed several thousand contacts through the fixture's second connection, open
 * the main window on the contacts page and drive its grid with keys, GoToObject and the data
 * dialog. Each check compares the data set's current place and key with a fresh server query
 * through idAt, which orders by name and then key, rather than with what the grid reports. The
 * fixture, m_total and m_overstated are shared by every slot, so the slots depend on their
 * declared order. initTestCase seeds and opens the window, aNewContactTakesItsPlaceOnce adds rows
 * and raises m_total, and leavingReadsNoFurtherRows closes the window and must run last.
 */
#include "DataSetModel.h"
#include "MainWindowFixture.h"
#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfmeContact.h"
#include "UfrmDataDlg.h"
#include "UfrmMain.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTabWidget>
#include <QtTest>

// The contacts page on a list of some thousands of contacts: it holds the
// rows it shows, wherever the user goes, and leaving reads nothing more.
class TestLongList : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // Contacts matched by the same filter idAt uses. initTestCase sets it, and each contact
    // aNewContactTakesItsPlaceOnce creates adds one, so places expected by later slots stay right.
    int m_total = 0;
    // Set once the index statistics have been skewed, so later overstated rows skip the 10000
    // inserts and deletes.
    bool m_overstated = false;

    // Runs one statement on the fixture's other connection and commits right after, so each call
    // is its own committed transaction.
    void otherRuns(const QString &sql) {
        FbStatement st(&m_fix.other->db, &m_fix.other->t);
        st.setAutoStartTransaction(true);
        st.setParamCheck(false);
        st.setSql(sql);
        st.execute();
        st.close();
        m_fix.other->t.commit();
    }

    TfmeContact *page() const { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }
    TQDDBGrid *grid() const { return page()->grdContact; }
    TdtmWork &w() const { return *dtmWork; }
    // Trimmed so that padded keys compare equal to the trimmed keys from idAt and the dialog.
    QString currentId() const { return w().qryContact.fieldByName(QStringLiteral("fObject"))->asString().trimmed(); }
    // The contact at a place of the list, as the server orders it.
    QString idAt(int row) {
        // The ROWS clause counts from one, so the zero-based row is shifted: row 0 asks for rows 1
        // to 1. Ordering by key after name makes equal names come back in a fixed order.
        return m_fix.one(QStringLiteral("select \"fObject\" from \"tContact\" where \"fObject\" > '000000000000' "
                                        "order by \"fName\", \"fObject\" rows %1 to %1")
                             .arg(row + 1));
    }
    // Key handling is checked on an active window with the grid focused. A grid with no current
    // index gets the data set's row in column 1, so the first key moves from there.
    void focusGrid() {
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
        grid()->setFocus();
        if (!grid()->currentIndex().isValid()) grid()->setCurrentIndex(grid()->model()->index(w().qryContact.recNo(), 1));
    }
    // The row the grid shows as current is the data set's, and its name is
    // drawn from the row read for it.
    void checkShown() {
        const int row = w().qryContact.recNo();
        QCOMPARE(grid()->currentIndex().row(), row);
        // The name cell is looked up at the column of the fName field, so the check holds wherever
        // that field sits in the grid.
        const int name = w().qryContact.fieldByName(QStringLiteral("fName"))->index();
        QCOMPARE(grid()->model()->index(row, name).data().toString(), w().qryContact.fieldByName(QStringLiteral("fName"))->asString());
    }
    QString idShownAt(int row) const {
        // Reads the key from the model, not the data set, so callers can see which contact a
        // visible row shows.
        const int object = w().qryContact.fieldByName(QStringLiteral("fObject"))->index();
        return grid()->model()->index(row, object).data().toString().trimmed();
    }
    // Honest: the scroll bar spans the whole list and stands where the current row is.
    void checkScrollBar() {
        QScrollBar *bar = grid()->verticalScrollBar();
        const int row = w().qryContact.recNo();
        // The scroll bar counts rows, so maximum plus page step should equal the list length,
        // within three. For 5000 rows with 30 in sight, maximum should be about 4970.
        QVERIFY2(qAbs(bar->maximum() + bar->pageStep() - m_total) <= 3, qPrintable(QStringLiteral("%1 + %2 for %3").arg(bar->maximum()).arg(bar->pageStep()).arg(m_total)));
        // The current row must lie in the span from the bar's value to value plus one page.
        QVERIFY2(bar->value() <= row && row <= bar->value() + bar->pageStep(), qPrintable(QStringLiteral("%1 at %2").arg(row).arg(bar->value())));
    }

private slots:
    void initTestCase() {
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        {
            FbStatement st(&m_fix.other->db, &m_fix.other->t);
            st.setAutoStartTransaction(true);
            st.setParamCheck(false);
            // Adds 5000 contacts with keys LONGC plus seven digits. Names cycle through four
            // prefixes by i mod 4 and end in a six-digit number, so the prefixes interleave in
            // name order. Each contact is also passed to pObjectChanged.
            st.setSql(QStringLiteral("execute block as declare i integer = 0; declare c char(12); begin\n"
                                     "  while (i < 5000) do begin\n"
                                     "    c = 'LONGC' || lpad(:i, 7, '0');\n"
                                     "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\")\n"
                                     "      values (:c, '%1', decode(mod(:i, 4), 0, 'ООО Ромашка ', 1, 'Торговый дом Лютик ', 2, 'ИП Васильев ', "
                                     "'Завод Стройдеталь ') || lpad(:i, 6, '0'), '-3');\n"
                                     "    execute procedure \"pObjectChanged\"(:c, 'Contact');\n"
                                     "    i = i + 1; end end")
                          .arg(m_fix.group()));
            st.execute();
            st.close();
            // Committed before the window opens, so the list is opened over the seeded rows.
            m_fix.other->t.commit();
        }
        m_total = m_fix.one(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" > '000000000000'")).toInt();
        // At least 5000, since other contacts may already be present.
        QVERIFY(m_total >= 5000);
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        // Parented to the grid, so the tester lives as long as it and reports model faults as test
        // failures.
        new QAbstractItemModelTester(grid()->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, grid());
        // Every later check assumes the list reads rows by window rather than all at once.
        QVERIFY(w().qryContact.readsByWindow());
    }

    void cleanupTestCase() { m_fix.stop(); }

    void ctrlEndShowsTheLastRowHoldingFew() {
        // Waits for the count, so recNo after Ctrl+End is the exact last place.
        QTRY_VERIFY(w().qryContact.rowsCounted());
        focusGrid();
        QTest::keyClick(grid(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(w().qryContact.recNo(), m_total - 1);
        QCOMPARE(currentId(), idAt(m_total - 1));
        // At most 1200 held rows shows the jump to the end did not read the whole list.
        QVERIFY2(w().qryContact.heldRowCount() <= 1200, qPrintable(QString::number(w().qryContact.heldRowCount())));
        checkShown();
        checkScrollBar();
        // Up from the end, row by row, the rows come in order, past those
        // read with the last one.
        QTest::keyClick(grid(), Qt::Key_Up);
        QCOMPARE(currentId(), idAt(m_total - 2));
        // Together with the first Up this makes 41 moves. For 5000 rows the contact expected is at
        // place 4958.
        for (int k = 0; k < 40; ++k) QTest::keyClick(grid(), Qt::Key_Up);
        QCOMPARE(currentId(), idAt(m_total - 42));
        checkShown();
        QTest::keyClick(grid(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(w().qryContact.recNo(), 0);
        QCOMPARE(currentId(), idAt(0));
        checkShown();
    }

    void goToObjectReachesAnyContact_data() {
        // Three values are special-cased below. 1000 is the last row, 999 the one before it and 0
        // the second row.
        QTest::addColumn<int>("place");   // in thousandths of the list
        QTest::newRow("the last") << 1000;
        QTest::newRow("the one before the last") << 999;
        QTest::newRow("the middle") << 500;
        QTest::newRow("near the start") << 10;
        QTest::newRow("the second") << 0;
    }
    void goToObjectReachesAnyContact() {
        QFETCH(int, place);
        QTRY_VERIFY(w().qryContact.rowsCounted());
        // Other places scale the total: 500 of 5000 gives 2500 and 10 gives 50. Mapping 0 to row 1
        // leaves a row above for the Up check.
        const int row = place == 1000 ? m_total - 1 : place == 999 ? m_total - 2 : place == 0 ? 1 : m_total * place / 1000;
        const QString id = idAt(row);
        frmMain->GoToObject(id);
        QCOMPARE(currentId(), id);
        QCOMPARE(w().qryContact.recNo(), row);
        QVERIFY(w().qryContact.heldRowCount() <= 1200);
        QCoreApplication::processEvents();
        checkShown();
        checkScrollBar();
        // The details follow the contact.
        QTRY_COMPARE(w().qryOffice.param(QStringLiteral("Contact.fObject")).toString().trimmed(), id);
        // Its neighbours are the list's.
        focusGrid();
        // Down is tried only when a row exists below; the last row skips it.
        if (row + 1 < m_total) {
            QTest::keyClick(grid(), Qt::Key_Down);
            QCOMPARE(currentId(), idAt(row + 1));
            QTest::keyClick(grid(), Qt::Key_Up);
        }
        // Safe without a guard because row is at least 1 for every data row.
        QTest::keyClick(grid(), Qt::Key_Up);
        QCOMPARE(currentId(), idAt(row - 1));
        checkShown();
    }

    // Keys typed one after another: each lands on the first row whose name
    // starts with the text matched so far, whatever the keys before found.
    void typingKeyByKeyLandsOnTheFirstMatch_data() {
        QTest::addColumn<QString>("keys");    // \b: Backspace
        QTest::addColumn<QString>("lands");   // the text the row found starts with
        QTest::newRow("a longer text on the same row") << QStringLiteral("торг") << QStringLiteral("торг");
        QTest::newRow("one letter, then another name") << QStringLiteral("т\bи") << QStringLiteral("и");
        QTest::newRow("upper case, then lower") << QStringLiteral("ЗАв") << QStringLiteral("зав");
        QTest::newRow("a key no name has stays") << QStringLiteral("ооо#") << QStringLiteral("ооо");
        QTest::newRow("then a key that matches again") << QStringLiteral("то#р") << QStringLiteral("тор");
    }
    void typingKeyByKeyLandsOnTheFirstMatch() {
        QFETCH(QString, keys);
        QFETCH(QString, lands);
        // The expected row is the first in list order whose name starts with the text in upper,
        // lower or capitalised form. For "зав" these are "ЗАВ", "зав" and "Зав".
        const QString up = lands.toUpper(), low = lands.toLower(), cap = lands.left(1).toUpper() + lands.mid(1).toLower();
        const QString expected = m_fix.one(QStringLiteral("select first 1 \"fObject\" from \"tContact\" where \"fObject\" > '000000000000' and "
                                                          "(\"fName\" starting with '%1' or \"fName\" starting with '%2' or \"fName\" starting with '%3') "
                                                          "order by \"fName\", \"fObject\"")
                                               .arg(up, low, cap));
        QVERIFY(!expected.isEmpty());
        // Each case starts on the first contact and in the name column, so the search begins from
        // the same place whatever the previous case left.
        frmMain->GoToObject(idAt(0));
        focusGrid();
        grid()->setCurrentIndex(grid()->model()->index(0, w().qryContact.fieldByName(QStringLiteral("fName"))->index()));
        for (const QChar c : keys) {
            // Backspace is sent as a key code. Other characters are sent as text alone.
            if (c == u'\b') {
                QTest::keyClick(grid(), Qt::Key_Backspace);
                continue;
            }
            // Key_unknown with the character as text delivers it as typed text with no key code,
            // and press and release are sent directly to the grid.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(grid(), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(grid(), &release);
        }
        QCOMPARE(currentId(), expected.trimmed());
        // The name is checked without regard to case, matching the three forms the query accepts.
        QVERIFY(w().qryContact.fieldByName(QStringLiteral("fName"))->asString().startsWith(lands, Qt::CaseInsensitive));
        QCoreApplication::processEvents();
        checkShown();
        QTest::keyClick(grid(), Qt::Key_Escape);
    }

    void typingANamePutsTheCursorOnIt() {
        QTRY_VERIFY(w().qryContact.rowsCounted());
        // Counting names that sort before the prefix gives the zero-based place of the first name
        // at or after it. The test expects that row to start with the prefix.
        const int first = m_fix.one(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" > '000000000000' "
                                                   "and \"fName\" < 'Торговый'")).toInt();
        frmMain->GoToObject(idAt(0));
        focusGrid();
        grid()->setCurrentIndex(grid()->model()->index(0, w().qryContact.fieldByName(QStringLiteral("fName"))->index()));
        for (const QChar c : QStringLiteral("то")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(grid(), &press);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(grid(), &release);
        }
        QCOMPARE(w().qryContact.recNo(), first);
        QVERIFY(w().qryContact.fieldByName(QStringLiteral("fName"))->asString().startsWith(QStringLiteral("Торговый")));
        QVERIFY(w().qryContact.heldRowCount() <= 1200);
        QTest::keyClick(grid(), Qt::Key_Escape);
    }

    void aSavedContactStaysCurrentAfterRefresh() {
        QTRY_VERIFY(w().qryContact.rowsCounted());
        // Three fifths of the list, for example 3000 of 5000, so the edited row is far from any
        // read from the top.
        const int row = m_total * 3 / 5;
        const QString id = idAt(row);
        frmMain->GoToObject(id);
        focusGrid();
        // The hook runs in place of the modal dialog. It sets the phone and presses OK, so Ctrl+E
        // completes without user input.
        TfrmDataDlg::ModalHook = [](TfrmDataDlg &d) {
            d.SetFieldValue(QStringLiteral("Phone"), Variant(QStringLiteral("+7 495 000-00-01")));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        };
        QTest::keyClick(grid(), Qt::Key_E, Qt::ControlModifier);
        // Cleared at once so later dialogs open without the hook.
        TfrmDataDlg::ModalHook = nullptr;
        QCOMPARE(m_fix.one(QStringLiteral("select \"fPhone\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("+7 495 000-00-01"));
        QCOMPARE(currentId(), id);
        QCOMPARE(w().qryContact.recNo(), row);
        focusGrid();
        // After F5 the same contact must stay current at the same place, now with the saved phone.
        QTest::keyClick(grid(), Qt::Key_F5);
        QCOMPARE(currentId(), id);
        QCOMPARE(w().qryContact.recNo(), row);
        QCOMPARE(w().qryContact.fieldByName(QStringLiteral("fPhone"))->asString(), QStringLiteral("+7 495 000-00-01"));
        checkShown();
    }

    // Right after the list opens, while the idle walk is held back before
    // counting anything, far moves land on the right contacts without
    // counting the list; once it is counted the same contact is current at
    // its exact row, in sight. Moves: E Ctrl+End, H Ctrl+Home, G GoToObject
    // to the contact at `place` thousandths, U Up, P PgUp, D PgDown.
    // overstated: the index statistics count three times the rows (taken
    // after many contacts that are deleted again), so the estimate lies past
    // the rows' places and the count moves them up.
    void farMovesDuringTheCountLandOnTheRightRow_data() {
        QTest::addColumn<QString>("moves");
        QTest::addColumn<int>("place");
        QTest::addColumn<bool>("overstated");
        QTest::newRow("Ctrl+End") << QStringLiteral("E") << 0 << false;
        QTest::newRow("Ctrl+End, then up row by row and by pages") << QStringLiteral("EUUPP") << 0 << false;
        QTest::newRow("Ctrl+End, then Ctrl+Home") << QStringLiteral("EH") << 0 << false;
        QTest::newRow("GoToObject") << QStringLiteral("G") << 750 << false;
        QTest::newRow("GoToObject near the end, then down a page") << QStringLiteral("GD") << 995 << false;
        QTest::newRow("GoToObject, Ctrl+End, GoToObject again, up a page") << QStringLiteral("GEGP") << 600 << false;
        QTest::newRow("overstated: Ctrl+End, then up a page") << QStringLiteral("EP") << 0 << true;
        QTest::newRow("overstated: GoToObject, then up a page") << QStringLiteral("GP") << 400 << true;
        QTest::newRow("overstated: GoToObject near the start") << QStringLiteral("G") << 30 << true;
    }
    void farMovesDuringTheCountLandOnTheRightRow() {
        QFETCH(QString, moves);
        QFETCH(int, place);
        QFETCH(bool, overstated);
        FbDataSet &ds = w().qryContact;
        QTRY_VERIFY(ds.rowsCounted());
        // Skewing the statistics is done only once, whatever the number of overstated rows.
        if (overstated && !m_overstated) {
            otherRuns(QStringLiteral("execute block as declare i integer = 0; begin\n"
                                     "  while (i < 10000) do begin\n"
                                     "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\")\n"
                                     "      values ('GONEC' || lpad(:i, 7, '0'), '%1', 'Убывший ' || lpad(:i, 6, '0'), '-3');\n"
                                     "    i = i + 1; end end")
                          .arg(m_fix.group()));
            // Statistics are recomputed while the 10000 extra rows exist. After the delete they
            // still describe about three times the rows.
            otherRuns(QStringLiteral("set statistics index PK_CONTACT"));
            otherRuns(QStringLiteral("delete from \"tContact\" where \"fObject\" starting with 'GONEC'"));
            // The delete must bring the count back to m_total, or the expected places would be
            // off.
            QCOMPARE(m_fix.one(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" > '000000000000'")).toInt(), m_total);
            m_overstated = true;
        }
        // For example, 750 of 5000 gives row 3750, and 995 gives 4975.
        const int row = m_total * place / 1000;
        const QString id = idAt(row);
        // Holds the idle walk so the list stays uncounted during the moves. The guard releases it
        // even when a check fails and returns early.
        ds.holdWalk(true);
        auto release = qScopeGuard([&ds] { ds.holdWalk(false); });
        // Reopens the list so it starts uncounted, with the walk still held.
        page()->OpenData();
        QVERIFY(!ds.totalKnown());
        focusGrid();
        // Baseline for how many rows the moves themselves count.
        const qint64 counted = ds.rowsCountedForMoves();
        int expect = 0;
        for (const QChar m : moves) {
            const int from = ds.recNo();
            if (m == u'E') {
                QTest::keyClick(grid(), Qt::Key_End, Qt::ControlModifier);
                expect = m_total - 1;
            } else if (m == u'H') {
                QTest::keyClick(grid(), Qt::Key_Home, Qt::ControlModifier);
                expect = 0;
                // Home must be exact even before the count.
                QCOMPARE(ds.recNo(), 0);
            } else if (m == u'G') {
                frmMain->GoToObject(id);
                focusGrid();
                expect = row;
            } else {
                QTest::keyClick(grid(), m == u'U' ? Qt::Key_Up : m == u'P' ? Qt::Key_PageUp : Qt::Key_PageDown);
                // Rows read with the current one keep their distances.
                expect += ds.recNo() - from;
                // A move that did not move would pass the distance check trivially.
                QVERIFY(ds.recNo() != from);
            }
            QCOMPARE(currentId(), idAt(expect));
            QCoreApplication::processEvents();
            checkShown();
        }
        // The moves neither waited for the count nor counted the list.
        QVERIFY(!ds.totalKnown());
        // Fewer than 1000 rows counted across all moves shows they did not count the list to find
        // their place.
        QVERIFY2(ds.rowsCountedForMoves() - counted < 1000, qPrintable(QString::number(ds.rowsCountedForMoves() - counted)));
        // The neighbours are the list's.
        if (expect + 1 < m_total) {
            QTest::keyClick(grid(), Qt::Key_Down);
            QCOMPARE(currentId(), idAt(expect + 1));
            QTest::keyClick(grid(), Qt::Key_Up);
        }
        // Each neighbour check steps back, so the current row is expect again before the count.
        if (expect > 0) {
            QTest::keyClick(grid(), Qt::Key_Up);
            QCOMPARE(currentId(), idAt(expect - 1));
            QTest::keyClick(grid(), Qt::Key_Down);
        }
        QCOMPARE(currentId(), idAt(expect));
        // Counted: the same contact, now at its own row, and the same
        // contacts in sight.
        QCoreApplication::processEvents();
        // The key in the top visible row, to compare once the count has moved places.
        const QString top = idShownAt(grid()->rowAt(0));
        QVERIFY(!top.isEmpty());
        // Dismissed and released by hand here, so the count can run within the 30-second wait.
        release.dismiss();
        ds.holdWalk(false);
        QTRY_VERIFY_WITH_TIMEOUT(ds.rowsCounted(), 30000);
        QCOMPARE(currentId(), idAt(expect));
        QCOMPARE(idShownAt(grid()->rowAt(0)), top);
        QCOMPARE(ds.recNo(), expect);
        // Once counted, the place must be exact and equal to the server's row.
        QVERIFY(ds.placeExact());
        QCoreApplication::processEvents();
        checkShown();
        checkScrollBar();
        // Counting must not leave more than 1200 rows held.
        QVERIFY(ds.heldRowCount() <= 1200);
        focusGrid();
        if (expect > 0) {
            QTest::keyClick(grid(), Qt::Key_Up);
            QCOMPARE(currentId(), idAt(expect - 1));
            QCOMPARE(ds.recNo(), expect - 1);
        }
    }

    // A new contact is written once with the current row's name (to keep
    // its place while the editor is open), then with its own: the list shows
    // it once, where the server orders it, with its own neighbours.
    void aNewContactTakesItsPlaceOnce_data() {
        QTest::addColumn<int>("place");
        QTest::addColumn<QString>("suffix");
        // Evaluated when the data function runs, with m_total as it stands then. A space before
        // the letter makes the new name sort close after the current one.
        QTest::newRow("just after the current row") << m_total / 2 << QStringLiteral(" а");
        QTest::newRow("further down") << m_total / 5 << QStringLiteral("я");
    }
    void aNewContactTakesItsPlaceOnce() {
        QFETCH(int, place);
        QFETCH(QString, suffix);
        QTRY_VERIFY(w().qryContact.rowsCounted());
        const QString from = idAt(place);
        frmMain->GoToObject(from);
        focusGrid();
        // The new name is the current row's name with the suffix, so its place is near the row it
        // was created from.
        const QString name = w().qryContact.fieldByName(QStringLiteral("fName"))->asString().trimmed() + suffix;
        QString id;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            id = d.RecordID();
            d.SetFieldValue(QStringLiteral("Name"), Variant(name));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        };
        QTest::keyClick(grid(), Qt::Key_Insert, Qt::ControlModifier);
        TfrmDataDlg::ModalHook = nullptr;
        // Counted before the checks, since the new contact matches the filter idAt uses.
        ++m_total;
        QVERIFY(!id.isEmpty());
        QCOMPARE(m_fix.one(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), name);
        // Place of the new contact in idAt's order: every name below it, plus equal names with a
        // lower key.
        const int row = m_fix.one(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" > '000000000000' and "
                                                 "(\"fName\" < '%1' or \"fName\" = '%1' and \"fObject\" < '%2')").arg(name, id)).toInt();
        QCOMPARE(currentId(), id);
        QCOMPARE(w().qryContact.recNo(), row);
        // The rows around it, up and down, are the server's.
        focusGrid();
        for (int k = 1; k <= 3; ++k) {
            QTest::keyClick(grid(), Qt::Key_Up);
            QCOMPARE(currentId(), idAt(row - k));
        }
        // After three Ups the cursor is at row-3. Downs then visit row-2 through row+3, so the new
        // contact must appear exactly once, at row, between the server's neighbours.
        for (int k = -2; k <= 3; ++k) {
            QTest::keyClick(grid(), Qt::Key_Down);
            QCOMPARE(currentId(), idAt(row + k));
        }
        // The key finds the one row, with its own name.
        QVERIFY(w().qryContact.locate(QStringLiteral("fObject"), Variant(id)));
        QCOMPARE(w().qryContact.fieldByName(QStringLiteral("fName"))->asString().trimmed(), name);
        QCOMPARE(w().qryContact.recNo(), row);
    }

    // Last: it closes the window.
    void leavingReadsNoFurtherRows() {
        // Reopens the list, so it holds only a window of rows before leaving.
        page()->OpenData();
        QCoreApplication::processEvents();
        const qint64 read = w().qryContact.rowsRead();
        // Fewer rows held than in the list, so any read after leaving would change rowsRead.
        QVERIFY(w().qryContact.heldRowCount() < m_total);
        // The exit action is looked up by object name and must exist.
        QAction *exit = frmMain->findChild<QAction *>(QStringLiteral("TBItem1"));
        QVERIFY(exit);
        exit->trigger();
        // Destroys the form after the exit action; the count of rows read must not move.
        frmMain->FormDestroy();
        QCOMPARE(w().qryContact.rowsRead(), read);
    }
};

QTEST_MAIN(TestLongList)
#include "tst_longlist.moc"
