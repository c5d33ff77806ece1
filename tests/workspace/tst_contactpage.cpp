/*
 * Tests the contacts page of the main window against a real database, driving its grids with keys,
 * clicks and context menus offscreen. MainWindowFixture starts the database and the window once.
 * TfrmDataDlg::ModalHook plays the user's part in each record editor. A second connection
 * (m_other) puts in rows behind the page's back and reads results. The slots run in declaration
 * order and share one database and window, so later tests depend on earlier ones: the "<absent>"
 * row needs an empty contact list, and eachDeleteAsksAndNoKeepsTheRecord deletes the 'Ромашка'
 * records built by officesPeopleAndEventsOfEachOwner. Scope guards restore every setting, hook and
 * SQL text a test changes.
 */
#include "AppServices.h"
#include "Cp1251.h"
#include "DataSetModel.h"
#include "QDDBGrid.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UcmpQDRichEdit.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfmeContact.h"
#include "UfrmDataDlg.h"
#include "UfrmMain.h"
#include "UprgWidgetUtils.h"
#include "UqdValue.h"
#include "UqdXmlDom.h"
#include "MainWindowFixture.h"
#include "WidgetShots.h"
#include "UqdMnemonics.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// The contacts page in the main window on a launcher-made database, driven
// offscreen as the user drives it.
class TestContactPage : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // References into the fixture, so a test reads and writes its state directly: the database
    // path, the second connection, the errors shown, the questions asked and the answer given to
    // them.
    QString &m_db = m_fix.db;
    std::unique_ptr<TestDb> &m_other = m_fix.other;
    QStringList &m_errors = m_fix.errors;
    QStringList &m_questionsAsked = m_fix.questions;
    bool &m_answer = m_fix.answer;

    // qobject_cast gives null if fmeContact is not a TfmeContact; initTestCase checks this once
    // for all tests.
    TfmeContact *page() const { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }
    TdtmWork &w() const { return *dtmWork; }
    QString group() const { return m_fix.group(); }
    QString user() const { return m_fix.user(); }
    QString one(const QString &sql) { return m_fix.one(sql); }
    int count(const QString &sql) { return one(sql).toInt(); }
    // The options/common/office_auto_append setting node; aNewContactGetsItsMainOffice sets it and
    // finally puts it back to "1".
    TqdNode *officeAutoAppend() {
        return dtmMain->Settings()->ForceChild(QStringLiteral("options"))->ForceChild(QStringLiteral("common"))->ForceChild(QStringLiteral("office_auto_append"));
    }
    // Brings the main window to the front before each simulated key or click, so they reach the
    // page and not a leftover editor.
    void activate() {
        // A closed editor goes first: it may still hold the focus.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // qWaitForWindowActive fails the test if the window does not become active in time.
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
    }
    // Puts the grid's cursor on the record and the focus in the grid.
    void select(TQDDBGrid *g, FbDataSet &ds, const QString &id) {
        // locate moves the dataset's cursor, and recNo() then gives the grid row to select.
        QVERIFY2(ds.locate(QStringLiteral("fObject"), Variant(id)), qPrintable(id));
        activate();
        g->setFocus();
        // Keeps the grid's current column, but never less than 1; with no current index, column()
        // is -1 and qMax turns it into 1.
        g->setCurrentIndex(g->model()->index(ds.recNo(), qMax(1, g->currentIndex().column())));
        // Setting the grid's index must leave the dataset cursor on the same record, or a later
        // key acts on a different row.
        QCOMPARE(ds.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), id);
    }
    // The next editor: act does the user's part (OK or Cancel).
    static void onDialog(std::function<void(TfrmDataDlg &)> act, int *shown = nullptr, QString *title = nullptr) {
        // act is captured by value; shown and title are captured as pointers and are written only
        // when given.
        TfrmDataDlg::ModalHook = [act, shown, title](TfrmDataDlg &d) {
            if (shown) ++*shown;
            if (title) *title = d.windowTitle();
            act(d);
            if (d.isVisible()) d.btnCancel->click();
        };
    }
    // A real mouse click on OK, so the editor follows its normal save path.
    static void ok(TfrmDataDlg &d) { QTest::mouseClick(d.btnOK, Qt::LeftButton); }
    // Sets an editor field by its name, as typed text.
    static void setText(TfrmDataDlg &d, const char *field, const QString &text) { d.SetFieldValue(QLatin1String(field), Variant(text)); }
    // The contact with its main office, made through the page's double click
    // or Ctrl+Insert.
    QString newContact(const QString &name) {
        // id is filled in inside the hook during the Ctrl+Insert key click. That key runs the
        // editor modally, so id is set before the return.
        QString id;
        onDialog([&](TfrmDataDlg &d) {
            setText(d, "Name", name);
            id = d.RecordID();
            ok(d);
        });
        // The guard clears the hook on return, after id has been copied out, so the reference
        // captured in the lambda is never used later.
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        activate();
        page()->grdContact->setFocus();
        QTest::keyClick(page()->grdContact, Qt::Key_Insert, Qt::ControlModifier);
        return id;
    }
    // Opens the menu a right click on the grid's row brings and returns its
    // item captions with their states; the menu closes again.
    QStringList menuAt(QWidget *area, const QPoint &pos) {
        // An empty result means no popup was found within the 2000 ms wait.
        QStringList items;
        // The timer fires while the menu is showing, whether the menu runs its own loop inside
        // sendEvent or is shown and returns. It reads the visible actions and closes the menu.
        QTimer::singleShot(50, [&items] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction *a : menu->actions())
                if (!a->isSeparator() && a->isVisible()) items << StripMnemonic(a->text()) + (a->isEnabled() ? QString() : QStringLiteral(" (off)")) + (a->isCheckable() && a->isChecked() ? QStringLiteral(" [x]") : QString());
            menu->close();
        });
        // A mouse-reason context menu event at pos, with its global position from the widget's
        // mapping.
        QContextMenuEvent e(QContextMenuEvent::Mouse, pos, area->mapToGlobal(pos));
        QApplication::sendEvent(area, &e);
        // Waits until the timer has read the menu, then 80 ms more so the closed popup is gone
        // before the next action.
        QTest::qWaitFor([&items] { return !items.isEmpty(); }, 2000);
        QTest::qWait(80);
        return items;
    }

private slots:
    // Runs once before all tests. It starts the database and window, shows the contacts sheet, and
    // attaches a model tester to each of the four grids.
    void initTestCase() {
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(page());
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        // Errors raised while the window opens would otherwise show up in the first test that
        // checks m_errors.
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // Each tester is parented to its grid and reports model rule breaks as QtTest failures
        // during every later test.
        for (TQDDBGrid *g : {page()->grdContact, page()->grdOffice, page()->grdPeople, page()->grdEvent})
            new QAbstractItemModelTester(g->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, g);
    }

    // Stops what initTestCase started.
    void cleanupTestCase() { m_fix.stop(); }

    // ---- colours ----

    void ageSteps_data() {
        QTest::addColumn<int>("days");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("step");
        QTest::newRow("contact, 7 days, length 3") << 7 << 3 << 5 << 2;
        QTest::newRow("person, 7 days (length 1)") << 7 << 1 << 5 << 5;
        QTest::newRow("today") << 0 << 3 << 5 << 0;
        QTest::newRow("future") << -4 << 3 << 5 << 0;
        QTest::newRow("length 0 reads as 1") << 3 << 0 << 5 << 3;
        QTest::newRow("length -1 reads as 1") << 3 << -1 << 5 << 3;
        QTest::newRow("steps 0: no colour") << 30 << 1 << 0 << 0;
        QTest::newRow("steps -1: no colour") << 30 << 1 << -1 << 0;
    }
    void ageSteps() {
        QFETCH(int, days);
        QFETCH(int, length);
        QFETCH(int, steps);
        QFETCH(int, step);
        // 1000 stands for today and 1000 - days for the day of the change, so negative days put
        // the change in the future.
        QCOMPARE(ContactColors::AgeStep(1000, 1000 - days, length, steps), step);
    }

    // Setting colours are stored with blue in the high byte. Values with the top bit set, as in
    // 0x80000005, are read as system colours from the palette.
    void coloursAreSettingsBgrAndTruncatedSteps() {
        QPalette pal;
        pal.setColor(QPalette::Active, QPalette::Base, QColor(255, 255, 255));
        // 0xFFC0C0 in the settings is light blue.
        QCOMPARE(ContactColors::FromSetting(0xFFC0C0, pal), QColor(0xC0, 0xC0, 0xFF));
        // A system colour (clWindow) is the palette's.
        QCOMPARE(ContactColors::FromSetting(0x80000005, pal), QColor(255, 255, 255));
        // 255 + 2 * (192 - 255) / 5 = 255 - 25 (126 / 5 truncated).
        QCOMPARE(ContactColors::Step(QColor(255, 255, 255), QColor(0xC0, 0xC0, 0xFF), 2, 5), QColor(230, 230, 255));
        // At the last step the colour reaches the target exactly.
        QCOMPARE(ContactColors::Step(QColor(255, 255, 255), QColor(0xC0, 0xC0, 0xFF), 5, 5), QColor(0xC0, 0xC0, 0xFF));
    }

    // The selected cell must use the style's highlight colours and not its age colour; an
    // unselected row of the same age must show the age colour.
    void selectedRowKeepsHighlightedTextOthersShowTheirAge() {
        // Two contacts last changed ten days ago: old enough for an age colour.
        QStringList ids;
        for (const char *name : {"Давний первый", "Давний второй"}) {
            // m_fix.add inserts the row with a fresh id in place of {id} and returns that id.
            const QString id = m_fix.add("CAGE", QStringLiteral("Contact"),
                                         QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") "
                                                        "values ('{id}', '%1', '%2', '-3')")
                                             .arg(group(), QString::fromUtf8(name)));
            // Moves the object's change time back ten days through the second connection, which
            // the page sees only after a refresh.
            m_other->exec(QStringLiteral("update \"tObject\" set \"fChanged\" = dateadd(-10 day to current_timestamp) where \"UID\" = '%1'").arg(id));
            m_other->t.commit();
            ids << id;
        }
        // The tests after this one start from the list as it was.
        auto removeThem = qScopeGuard([&] {
            // Deletes both contacts through pObjectDelete and refreshes the list, even when a
            // check fails.
            for (const QString &id : std::as_const(ids)) m_other->exec(QStringLiteral("execute procedure \"pObjectDelete\"('%1', 0)").arg(id));
            m_other->t.commit();
            dtmMain->RefreshDataSet(w().qryContact);
        });
        // Re-reads the list so the two backdated contacts are in it.
        dtmMain->RefreshDataSet(w().qryContact);
        TfmeContact *p = page();
        TQDDBGrid *g = p->grdContact;
        select(g, w().qryContact, ids[0]);
        QVERIFY(g->hasFocus());
        // The row of the selected contact; the current cell is then moved to its name column,
        // where the colours are read.
        const int selected = g->currentIndex().row();
        const int name = g->DataSource()->fieldIndex(QStringLiteral("fName"));
        g->setCurrentIndex(g->model()->index(selected, name));
        // findValue gives the other contact's row, or a negative number if it is missing.
        const int other = g->DataSource()->findValue(g->DataSource()->fieldIndex(QStringLiteral("fObject")), Variant(ids[1]));
        QVERIFY(other >= 0 && other != selected);
        // One snapshot of the viewport is taken for both cells, so both are read under the same
        // focus and selection.
        const QImage shot = g->viewport()->grab().toImage();
        SaveWidgetShot(g, QStringLiteral("contact_grid_selection"));
        const QPalette pal = g->palette();
        // The most frequent colour of a cell is its background.
        auto cellPixels = [&](int row) {
            QHash<QRgb, int> counts;
            // The one-pixel inset leaves out the grid lines at the cell's edges.
            const QRect r = g->visualRect(g->model()->index(row, name)).adjusted(1, 1, -1, -1);
            for (int y = r.top(); y <= r.bottom(); ++y)
                for (int x = r.left(); x <= r.right(); ++x) ++counts[shot.pixel(x, y)];
            return counts;
        };
        auto background = [](const QHash<QRgb, int> &counts) {
            // best starts as black. counts.value returns 0 for a missing key, so any counted
            // colour replaces it.
            QRgb best = 0;
            for (auto it = counts.begin(); it != counts.end(); ++it)
                if (it.value() > counts.value(best)) best = it.key();
            return QColor(best);
        };
        // The selected, focused cell: the style's selection colours, no green text.
        const QHash<QRgb, int> sel = cellPixels(selected);
        // (the focus frame of the style tints it a little)
        auto near = [](const QColor &a, const QColor &b) {
            // Colours are near when the sum of their channel differences is under 24, which allows
            // for the style's focus frame.
            return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 24;
        };
        QVERIFY2(near(background(sel), pal.color(QPalette::Active, QPalette::Highlight)), qPrintable(background(sel).name()));
        const QColor text = pal.color(QPalette::Active, QPalette::HighlightedText);
        int textPixels = 0;
        for (auto it = sel.begin(); it != sel.end(); ++it) {
            const QColor c(it.key());
            // No pixel may be strongly green (green more than 60 above both red and blue), so the
            // selected cell shows no green text.
            QVERIFY2(!(c.green() > c.red() + 60 && c.green() > c.blue() + 60), qPrintable(c.name()));
            // Pixels within 40 of the highlighted-text colour count as text.
            if (qAbs(c.red() - text.red()) + qAbs(c.green() - text.green()) + qAbs(c.blue() - text.blue()) < 40) textPixels += it.value();
        }
        QVERIFY(textPixels > 0);
        // The unselected one shows its age.
        const QColor age = p->ContactRowColor(other);
        // An age colour equal to the base colour would make the next comparison prove nothing.
        QVERIFY(age != pal.color(QPalette::Active, QPalette::Base));
        // The unselected cell's most frequent pixel is exactly the colour the page computes for
        // that row.
        QCOMPARE(background(cellPixels(other)), age);
    }

    // The rows fit step = day / 2 + 1, capped at 4 (day 7 gives 3 + 1 = 4). Before the event's
    // day, or once it is done, the cell keeps the base colour.
    void eventColours_data() {
        QTest::addColumn<int>("day");   // today - the event's day
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("step");  // -1: base; 4: the full type colour
        QTest::newRow("before its day") << -1 << 0 << -1;
        QTest::newRow("its day") << 0 << 0 << 1;
        QTest::newRow("the next day") << 1 << 0 << 1;
        QTest::newRow("day 2") << 2 << 0 << 2;
        QTest::newRow("day 3") << 3 << 0 << 2;
        QTest::newRow("day 7") << 7 << 0 << 4;
        QTest::newRow("day 8") << 8 << 0 << 4;
        QTest::newRow("day 40") << 40 << 0 << 4;
        QTest::newRow("done") << 3 << 1 << -1;
    }
    void eventColours() {
        QFETCH(int, day);
        QFETCH(int, done);
        QFETCH(int, step);
        QPalette pal;
        // target is the stored 0xFF8000 read with blue in the high byte.
        const QColor base(255, 255, 255), target(0x00, 0x80, 0xFF);
        // The event is not done, depends on its date, and has 4 steps and a length of 2 days. Its
        // day is 500 and today is 500 + day.
        const QColor got = ContactColors::EventColor(base, Variant(qint64(0xFF8000)), Variant(done), Variant(1), Variant(4), Variant(2), 500,
                                                     500 + day, pal);
        // The expected colour is the base for step -1, otherwise the same Step used for contact
        // ages, out of 4.
        QCOMPARE(got, step < 0 ? base : ContactColors::Step(base, target, step, 4));
        // Without date dependence the type colour holds from the start.
        QCOMPARE(ContactColors::EventColor(base, Variant(qint64(0xFF8000)), Variant(0), Variant(0), Variant(4), Variant(2), 500, 499, pal), target);
    }

    // A mail address opens as mailto. A capital scheme is lowercased, and a bare site gets http. A
    // file URL opens nothing and must show an error instead.
    void detailLinks_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("opened");
        QTest::newRow("mail") << "a@b.ru" << "mailto:a@b.ru";
        QTest::newRow("capital scheme") << "HTTP://X.RU" << "http://x.ru";
        QTest::newRow("https") << "https://x.ru" << "https://x.ru";
        QTest::newRow("bare site") << "x.ru" << "http://x.ru";
        QTest::newRow("file") << "file:///etc/passwd" << "";
    }
    void detailLinks() {
        QFETCH(QString, text);
        QFETCH(QString, opened);
        QStringList urls;
        // RichEditLinkOpener() is assignable. The test swaps in a recorder that collects the URLs
        // instead of opening them, and the guard puts the previous opener back.
        auto keep = RichEditLinkOpener();
        RichEditLinkOpener() = [&urls](const QUrl &u) {
            urls << u.toString();
            return true;
        };
        auto restore = qScopeGuard([keep] { RichEditLinkOpener() = keep; });
        m_errors.clear();
        TfmeContact::edtDetailURLClick(text);
        QCOMPARE(urls.join(u' '), opened);
        // An error is expected exactly when nothing was opened.
        QCOMPARE(m_errors.isEmpty(), !opened.isEmpty());
        m_errors.clear();
    }

    // ---- contacts and their main office ----

    void aNewContactGetsItsMainOffice_data() {
        QTest::addColumn<QString>("setting");   // "<absent>": no node
        QTest::addColumn<int>("offices");
        QTest::newRow("absent, by a double click on the empty list") << "<absent>" << 1;
        QTest::newRow("1") << "1" << 1;
        QTest::newRow("0") << "0" << 0;
    }
    void aNewContactGetsItsMainOffice() {
        QFETCH(QString, setting);
        QFETCH(int, offices);
        TqdNode *common = dtmMain->Settings()->ForceChild(QStringLiteral("options"))->ForceChild(QStringLiteral("common"));
        if (setting == QLatin1String("<absent>")) {
            // ChildByName gives a node even when it is missing; Exists() tells whether it is
            // really there, and only an existing node is deleted.
            if (TqdNode *n = common->ChildByName(QStringLiteral("office_auto_append")); n->Exists()) delete n;
        } else officeAutoAppend()->Content().SetString(setting);
        // Confirms the setting's presence before the contact is made.
        QCOMPARE(common->ChildByName(QStringLiteral("office_auto_append"))->Exists(), setting != QLatin1String("<absent>"));
        const QString name = QStringLiteral("Фирма ") + setting;
        QString id;
        int shown = 0;
        QString title;
        onDialog(
            [&](TfrmDataDlg &d) {
                setText(d, "Name", name);
                id = d.RecordID();
                ok(d);
            },
            &shown, &title);
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        activate();
        if (setting == QLatin1String("<absent>")) {
            // The double click lands on empty grid space at (40, 60), which this row relies on.
            QVERIFY(w().qryContact.isEmpty());
            QTest::mouseDClick(page()->grdContact->viewport(), Qt::LeftButton, {}, QPoint(40, 60));
        } else {
            page()->grdContact->setFocus();
            QTest::keyClick(page()->grdContact, Qt::Key_Insert, Qt::ControlModifier);
        }
        // Exactly one editor, the contact's. The main office is added without a second editor.
        QCOMPARE(shown, 1);
        QCOMPARE(title, QStringLiteral("Контакт"));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), name);
        // The setting decides the office: an absent node behaves like "1", and "0" adds none.
        QCOMPARE(count(QStringLiteral("select count(*) from \"tOffice\" where \"fContact\" = '%1' and \"fName\" = 'Главный офис'").arg(id)), offices);
        if (offices) {
            // Its reference fields read "none", and the object is registered.
            QCOMPARE(one(QStringLiteral("select \"fCity\" from \"tOffice\" where \"fContact\" = '%1'").arg(id)), QStringLiteral("-3"));
            QCOMPARE(count(QStringLiteral("select count(*) from \"tObject\" o join \"tOffice\" f on f.\"fObject\" = o.\"UID\" where f.\"fContact\" = '%1'").arg(id)), 1);
            // The office list refreshes after the insert, so it is polled.
            QTRY_COMPARE(w().qryOffice.recordCount(), 1);
            QCOMPARE(w().qryOffice.fieldByName(QStringLiteral("fName"))->asString(), QStringLiteral("Главный офис"));
        }
        // After saving, the contact list's cursor is on the new contact.
        QCOMPARE(w().qryContact.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), id);
        // Later tests rely on newContact adding a main office, so the setting is left at "1".
        officeAutoAppend()->Content().SetString(QStringLiteral("1"));
    }

    // The contact must be saved even when its main office cannot be inserted, and the user must
    // see the database's error.
    void aFailingMainOfficeKeepsTheContactAndSaysWhy() {
        // The office list's insert fails on the database.
        FbDataSet &o = w().qryOffice;
        // The insert SQL is swapped for a call the test expects to fail and to be named in the
        // error; the guard restores the original.
        const QString insert = o.insertSql();
        o.setInsertSql(QStringLiteral("execute procedure \"pNoOfficesToday\"(:\"fObject\")"));
        auto back = qScopeGuard([&o, insert] { o.setInsertSql(insert); });
        m_errors.clear();
        const QString id = newContact(QStringLiteral("NoOffice Ltd"));
        QCOMPARE(one(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("NoOffice Ltd"));
        QCOMPARE(count(QStringLiteral("select count(*) from \"tOffice\" where \"fContact\" = '%1'").arg(id)), 0);
        // The database's error text reaches the user and names the procedure.
        QVERIFY2(m_errors.join(u'\n').contains(QStringLiteral("pNoOfficesToday"), Qt::CaseInsensitive), qPrintable(m_errors.join(u'\n')));
        m_errors.clear();
        // The page goes on working: the office list is the contact's, empty.
        QTRY_VERIFY(w().qryOffice.isEmpty());
        // The office list is not left in insert state.
        QCOMPARE(w().qryOffice.state(), FbDataSet::State::Browse);
    }

    // Builds 'Ромашка' with two offices, a person and one event per owner.
    // eachDeleteAsksAndNoKeepsTheRecord later deletes these records.
    void officesPeopleAndEventsOfEachOwner() {
        const QString contact = newContact(QStringLiteral("Ромашка"));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QTRY_COMPARE(w().qryOffice.recordCount(), 1);
        // The main office's id, used to tell it apart from the second office.
        const QString mainOffice = w().qryOffice.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        TfmeContact *p = page();

        // A second office through the office list's menu key.
        QString office;
        onDialog([&](TfrmDataDlg &d) {
            setText(d, "Name", QStringLiteral("Склад"));
            office = d.RecordID();
            ok(d);

        });
        // Ctrl+Insert in the office grid adds an office to the current contact.
        select(p->grdOffice, w().qryOffice, mainOffice);
        QTest::keyClick(p->grdOffice, Qt::Key_Insert, Qt::ControlModifier);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // The new office belongs to the contact selected in the contact list.
        QCOMPARE(one(QStringLiteral("select \"fContact\" from \"tOffice\" where \"fObject\" = '%1'").arg(office)), contact);

        // A person of that office by a double click on the empty people list.
        QString person;
        onDialog([&](TfrmDataDlg &d) {
            setText(d, "SecondName", QStringLiteral("Сидоров"));
            setText(d, "FirstName", QStringLiteral("Иван"));
            person = d.RecordID();
            ok(d);
        });
        // The new office is made current and SyncDetails is called, so the people list is that
        // office's, which is empty.
        select(p->grdOffice, w().qryOffice, office);
        w().SyncDetails();
        QTRY_VERIFY(w().qryPeople.isEmpty());
        // A double click on empty space in the people list opens the person editor.
        QTest::mouseDClick(p->grdPeople->viewport(), Qt::LeftButton, {}, QPoint(30, 40));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // The person records both its office and its contact, joined here as "office/contact".
        QCOMPARE(one(QStringLiteral("select \"fOffice\" || '/' || \"fContact\" from \"tPeople\" where \"fObject\" = '%1'").arg(person)), office + u'/' + contact);
        QTRY_COMPARE(w().qryPeople.recordCount(), 1);
        // fFIO is the surname followed by the first initial.
        QCOMPARE(w().qryPeople.fieldByName(QStringLiteral("fFIO"))->asString(), QStringLiteral("Сидоров И."));
        SaveWidgetShot(frmMain, QStringLiteral("contacts_page"));

        // An event of each owner from the event list's menu.
        struct Owner {
            QAction *item;
            QString ref;
        };
        // One event each for the contact, the office and the person.
        const QList<Owner> owners = {{p->mitEventContact, contact}, {p->mitEventOffice, office}, {p->mitEventPeople, person}};
        QStringList events;
        for (const Owner &o : owners) {
            QString event;
            onDialog([&](TfrmDataDlg &d) {
                event = d.RecordID();
                ok(d);
            });
            // The office and the person are selected again before each item, since a previous
            // event's save may move the cursors.
            select(p->grdOffice, w().qryOffice, office);
            w().SyncDetails();
            select(p->grdPeople, w().qryPeople, person);
            // pumEventPopup runs as the menu would before showing, so the item's enabled state is
            // up to date.
            p->pumEventPopup();
            QVERIFY(o.item->isEnabled());
            o.item->trigger();
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
            // fRef holds the chosen owner, while fContact is the contact for all three.
            QCOMPARE(one(QStringLiteral("select \"fRef\" from \"tEvent\" where \"fObject\" = '%1'").arg(event)), o.ref);
            QCOMPARE(one(QStringLiteral("select \"fContact\" from \"tEvent\" where \"fObject\" = '%1'").arg(event)), contact);
            events << event;
            // The event's auto-commit is back after the editor.
            QVERIFY(w().qryEvent.autoCommit());
        }
        // Cleared here, since this loop set the hook without a guard.
        TfrmDataDlg::ModalHook = nullptr;
        // All three events of the contact are listed.
        QTRY_COMPARE(w().qryEvent.recordCount(), 3);
        // Choosing the person's event follows its owner.
        select(p->grdOffice, w().qryOffice, mainOffice);
        // The main office has no people, so the person list empties.
        QTRY_VERIFY(w().qryPeople.isEmpty());
        // Choosing the contact's event and then the person's shows that the office list follows
        // the person's event to its office.
        select(p->grdEvent, w().qryEvent, events.at(0));
        select(p->grdEvent, w().qryEvent, events.at(2));
        QCOMPARE(w().qryOffice.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), office);

        // The event's text is edited in place and posted on leaving.
        QVERIFY(p->dbeEventDesc->isEnabled());
        // The text is selected first so the typing replaces it.
        p->dbeEventDesc->setFocus();
        p->dbeEventDesc->selectAll();
        QTest::keyClicks(p->dbeEventDesc, QStringLiteral("Call back"));
        // Moving the focus away posts the edit, which the database then shows.
        p->grdContact->setFocus();
        QTRY_COMPARE(one(QStringLiteral("select \"fDesc\" from \"tEvent\" where \"fObject\" = '%1'").arg(events.at(2))), QStringLiteral("Call back"));
        QCOMPARE(w().qryEvent.state(), FbDataSet::State::Browse);
        SaveWidgetShot(frmMain, QStringLiteral("contacts_page_events"));
        // The date column shows the time whole (its designed width cut it).
        {
            // FindGridColumn gives null when the grid has no column for the field.
            TQDColumn *date = FindGridColumn(p->grdEvent, QStringLiteral("fDateTime"));
            QVERIFY(date);
            const QString text = w().qryEvent.fieldByName(QStringLiteral("fDateTime"))->displayText();
            QCOMPARE(text.size(), 16);   // dd.mm.yyyy hh:nn
            // The column must fit the whole text plus a 4-pixel margin.
            QVERIFY2(date->Width() >= p->grdEvent->fontMetrics().horizontalAdvance(text) + 4, qPrintable(QString::number(date->Width())));
        }

        // The details show the current records.
        QVERIFY2(p->edtContactDetail->toPlainText().contains(QStringLiteral("Ромашка")), qPrintable(p->edtContactDetail->toPlainText()));
        // The person's pane updates later, so it is polled.
        QTRY_VERIFY2(p->edtPeopleDetail->toPlainText().contains(QStringLiteral("Сидоров")), qPrintable(p->edtPeopleDetail->toPlainText()));
    }

    // The event list must be sorted by time, newest first, and each row must carry its owner's
    // ids, its second type's name and colour settings, and its project's name.
    void aContactsEventsComeNewestFirstWithTheirOwnersTypeAndProject() {
        // The wrapper calls m_fix.add with a table name given as a C string.
        auto add = [this](const char *prefix, const char *table, const QString &sql) { return m_fix.add(prefix, QLatin1String(table), sql); };
        const QString contact = add("C", "Contact", QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '%1', 'Лютик')").arg(group()));
        const QString office = add("O", "Office", QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', 'Цех')").arg(contact));
        const QString person = add("P", "People", QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\") values ('{id}', '%1', '%2', 'Петров')")
                                                     .arg(contact, office));
        // A type with colour 255, 3 steps, a length of 7 days and date dependence on.
        const QString type = add("T", "EventType", QStringLiteral("insert into \"tEventType\" (\"fObject\", \"fName\", \"fColor\", \"fSteps\", \"fLen\", \"fDateDepend\") "
                                                                  "values ('{id}', 'Встреча', 255, 3, 7, 1)"));
        const QString project = add("J", "Project", QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                                                  "values ('{id}', '%1', '%2', 'Ремонт', current_timestamp, 1)").arg(user(), contact));
        // Every event has the contact's id and type "-3". ref is the owner, and type2 and proj are
        // either real ids or "-3".
        auto event = [&](const QString &ref, const char *when, const QString &type2, const QString &proj) {
            return add("E", "Event", QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\", \"fType2\", \"fProject\") "
                                                  "values ('{id}', '%1', '%2', '%3', 'Звонок', 0, '-3', '%4', '%5')").arg(contact, ref, QLatin1String(when), type2, proj));
        };
        // Put in out of order: the list sorts them, newest first.
        const QString middle = event(office, "2024-05-02 10:00:00", type, project);
        const QString oldest = event(contact, "2023-01-15 09:30:00", QStringLiteral("-3"), QStringLiteral("-3"));
        const QString newest = event(person, "2025-11-30 16:45:00", type, QStringLiteral("-3"));

        // RefreshAll makes rows inserted behind the page's back visible.
        page()->RefreshAll();
        select(page()->grdContact, w().qryContact, contact);
        w().SyncDetails();
        FbDataSet &ev = w().qryEvent;
        QTRY_COMPARE(ev.recordCount(), 3);
        QCOMPARE(page()->grdEvent->model()->rowCount(), 3);
        // Reads a field of a list row. Null and empty values both read as "<null>", and char
        // padding is trimmed.
        auto at = [&ev](int row, const char *field) {
            const Variant v = ev.rowValue(row, ev.fieldByName(QLatin1String(field))->index());
            return v.isNullOrEmpty() ? QStringLiteral("<null>") : v.toString().trimmed();
        };
        // Put in middle, oldest, newest; listed newest, middle, oldest.
        QCOMPARE((QStringList{at(0, "fObject"), at(1, "fObject"), at(2, "fObject")}), (QStringList{newest, middle, oldest}));
        // A person's event knows the person and the person's office; an
        // office's event the office; a contact's event neither.
        QCOMPARE((QStringList{at(0, "fPeople"), at(0, "fOffice")}), (QStringList{person, office}));
        QCOMPARE((QStringList{at(1, "fPeople"), at(1, "fOffice")}), (QStringList{QStringLiteral("<null>"), office}));
        QCOMPARE((QStringList{at(2, "fPeople"), at(2, "fOffice")}), (QStringList{QStringLiteral("<null>"), QStringLiteral("<null>")}));
        // Only the middle event has both the type and the project, so its joined fields are
        // filled.
        QCOMPARE((QStringList{at(1, "fType2Name"), at(1, "fTypeColor"), at(1, "fTypeSteps"), at(1, "fTypeLen"), at(1, "fTypeDateDepend"), at(1, "fProjectName")}),
                 (QStringList{QStringLiteral("Встреча"), QStringLiteral("255"), QStringLiteral("3"), QStringLiteral("7"), QStringLiteral("1"), QStringLiteral("Ремонт")}));
        QCOMPARE((QStringList{at(2, "fType2Name"), at(2, "fProjectName")}), (QStringList{QStringLiteral("<null>"), QStringLiteral("<null>")}));
        // Choosing the person's event in the list follows it to the person.
        select(page()->grdEvent, ev, newest);
        // The office list moves to the person's office.
        QTRY_COMPARE(w().qryOffice.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), office);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    // The rows run in this order: the event first and the contact last. Each list still holds a
    // record of 'Ромашка' when its row comes.
    void eachDeleteAsksAndNoKeepsTheRecord_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("question");
        QTest::newRow("event") << "Event" << "Удалить событие и все связанные с ним записи?";
        QTest::newRow("person") << "People" << "Удалить человека и все связанные с ним записи?";
        QTest::newRow("office") << "Office" << "Удалить офис и все связанные с ним записи?";
        QTest::newRow("contact") << "Contact" << "Удалить контакт и все связанные с ним записи?";
    }
    // Ctrl+Delete in each grid asks its own question. "No" keeps the record, "Yes" removes it
    // together with its tObject row.
    void eachDeleteAsksAndNoKeepsTheRecord() {
        QFETCH(QString, table);
        QFETCH(QString, question);
        TfmeContact *p = page();
        const QString contact = one(QStringLiteral("select \"fObject\" from \"tContact\" where \"fName\" = 'Ромашка'"));
        select(p->grdContact, w().qryContact, contact);
        w().SyncDetails();
        // Picks the grid and the dataset by the row's table name.
        TQDDBGrid *g = table == u"Event" ? p->grdEvent : table == u"People" ? p->grdPeople : table == u"Office" ? p->grdOffice : p->grdContact;
        // The cast lets the conditional chain yield a single FbDataSet reference, since qryContact
        // has another type.
        FbDataSet &ds = table == u"Event" ? w().qryEvent : table == u"People" ? w().qryPeople : table == u"Office" ? w().qryOffice : static_cast<FbDataSet &>(w().qryContact);
        // A person shows only under its office, so that office is selected first.
        if (table == u"People") {
            const QString office = one(QStringLiteral("select \"fOffice\" from \"tPeople\" where \"fContact\" = '%1'").arg(contact));
            select(p->grdOffice, w().qryOffice, office);
            w().SyncDetails();
        }
        // Polled, since the detail lists refill after the selection.
        QTRY_VERIFY(!ds.isEmpty());
        const QString id = ds.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        select(g, ds, id);
        const QString sql = QStringLiteral("select count(*) from \"t%1\" where \"fObject\" = '%2'").arg(table, id);
        m_questionsAsked.clear();
        // The first answer is no: the question is asked once and the record stays.
        m_answer = false;
        QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(m_questionsAsked, QStringList{question});
        QCOMPARE(count(sql), 1);
        // The second answer is yes.
        m_answer = true;
        m_questionsAsked.clear();
        QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(m_questionsAsked, QStringList{question});
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(count(sql), 0);
        // The object's tObject row goes with it.
        QCOMPARE(count(QStringLiteral("select count(*) from \"tObject\" where \"UID\" = '%1'").arg(id)), 0);
        // The list drops the deleted record.
        QTRY_VERIFY(!ds.locate(QStringLiteral("fObject"), Variant(id)));
    }

    // With rights to view all but no administrator rights, another group's contact can be viewed
    // but not changed. Each change command shows the read-only message instead.
    void anotherGroupsContactIsOnlyViewed() {
        // A contact of another group, seen by a user who may view all.
        const QString id = QStringLiteral("CX0000000001");
        m_other->exec(QStringLiteral("insert into \"tGroup\" (\"fObject\", \"fName\") values ('GX0000000001', 'Другие')"));
        m_other->exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('%1', 'GX0000000001', 'Чужая')").arg(id));
        // Each inserted row is followed by pObjectChanged with its table's name.
        m_other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(id));
        m_other->exec(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('OX0000000001', '%1', 'Склад')").arg(id));
        m_other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('OX0000000001', 'Office')"));
        m_other->t.commit();
        // The user's rights and group are saved, and the guard restores them. The guard also sets
        // view/all/contact back to "0" and clears the editor hook.
        const QString myRights = dtmMain->CurrentUserRights;
        const QString myGroup = dtmMain->CurrentUserGroup;
        dtmMain->Settings()->ForceChild(QStringLiteral("view"))->ForceChild(QStringLiteral("all"))->ForceChild(QStringLiteral("contact"))->Content().SetString(QStringLiteral("1"));
        auto back = qScopeGuard([&] {
            dtmMain->CurrentUserRights = myRights;
            dtmMain->CurrentUserGroup = myGroup;
            dtmMain->Settings()->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("all"))->ChildByName(QStringLiteral("contact"))->Content().SetString(QStringLiteral("0"));
            TfrmDataDlg::ModalHook = nullptr;
        });
        QVERIFY(dtmMain->IsAdmin());
        dtmMain->CurrentUserRights = QStringLiteral("NV");   // may view all, no administrator
        QVERIFY(!dtmMain->IsAdmin() && dtmMain->CanViewAll());
        page()->RefreshAll();
        dtmMain->RefreshDataSet(w().qryContact);
        TfmeContact *p = page();
        select(p->grdContact, w().qryContact, id);
        w().SyncDetails();
        QTRY_VERIFY(!w().qryOffice.isEmpty());
        int shown = 0;
        // The hook only counts editors; any editor that opens is cancelled, and none is expected.
        onDialog([](TfrmDataDlg &) {}, &shown);
        const QString readOnly = QStringLiteral("Данные доступны только для просмотра");
        struct Try {
            TQDDBGrid *grid;
            QKeySequence key;
        };
        // Six attempts: edit and delete the contact; add, edit and delete the office; add an
        // event.
        const QList<Try> keys = {{p->grdContact, QKeySequence(Qt::CTRL | Qt::Key_E)},   {p->grdContact, QKeySequence(Qt::CTRL | Qt::Key_Delete)},
                                 {p->grdOffice, QKeySequence(Qt::CTRL | Qt::Key_Insert)}, {p->grdOffice, QKeySequence(Qt::CTRL | Qt::Key_E)},
                                 {p->grdOffice, QKeySequence(Qt::CTRL | Qt::Key_Delete)}, {p->grdEvent, QKeySequence(Qt::CTRL | Qt::Key_Insert)}};
        for (const Try &t : keys) {
            m_errors.clear();
            m_questionsAsked.clear();
            activate();
            t.grid->setFocus();
            QTest::keySequence(t.grid, t.key);
            // Each attempt shows exactly the read-only message and asks no question.
            QCOMPARE(m_errors, QStringList{readOnly});
            QVERIFY(m_questionsAsked.isEmpty());
        }
        // The menus offer no change either; the commands say why.
        p->pumContactPopup();
        // Insert stays on, since a new contact is made in the user's own group. Edit and delete
        // are off, and the change-owner item is hidden.
        QVERIFY(p->mitContactInsert->isEnabled());
        QVERIFY(!p->mitContactEdit->isEnabled() && !p->mitContactDelete->isEnabled() && !p->mitContactChown->isVisible());
        p->pumOfficePopup();
        QVERIFY(!p->mitOfficeInsert->isEnabled() && !p->mitOfficeEdit->isEnabled());
        QVERIFY(!p->mitOfficeEvent->isEnabled());
        QString said;
        try {
            // Called directly, InsertEvent throws a std::exception whose text is the read-only
            // message.
            p->InsertEvent(w().qryOffice);
        } catch (const std::exception &e) {
            said = QString::fromUtf8(e.what());
        }
        QCOMPARE(said, readOnly);
        // No editor opened.
        QCOMPARE(shown, 0);
        // The contact is still there.
        QCOMPARE(count(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(id)), 1);
        m_errors.clear();
    }

    // A right click on the header gives the column chooser, and a right click on a row gives the
    // grid's own menu.
    void theTitleRowOffersTheColumnChooser() {
        TfmeContact *p = page();
        activate();
        QHeaderView *h = p->grdContact->horizontalHeader();
        // The click lands 5 pixels into section 1, at half the header's height.
        const QStringList chooser = menuAt(h->viewport(), QPoint(h->sectionViewportPosition(1) + 5, h->height() / 2));
        // The name column or several columns show as checked.
        QVERIFY2(chooser.contains(QStringLiteral("Название [x]")) || chooser.filter(QStringLiteral(" [x]")).size() > 1, qPrintable(chooser.join(u'|')));
        // The chooser does not contain the grid's insert item.
        QVERIFY(!chooser.contains(QStringLiteral("Вставить")));
        // A data row gives the grid's own menu back.
        const QStringList own = menuAt(p->grdContact->viewport(), QPoint(40, 8));
        // The first word of the grid menu's first item; a shortcut text may follow it.
        QCOMPARE(own.value(0).section(u' ', 0, 0), QStringLiteral("Вставить"));
        // Choosing a checked item hides its column.
        TQDColumn *c = p->grdContact->Column(1);
        QVERIFY(c->Visible());
        p->grdContact->setFocus();
        // The popup handler fills the columns menu before it is shown. The item is found by the
        // column's display title.
        dtmWork->pumColumnsPopup();
        QAction *item = nullptr;
        for (QAction *a : dtmWork->pumColumns->actions())
            if (a->text() == c->DisplayTitle()) item = a;
        QVERIFY(item && item->isChecked());
        item->trigger();
        QVERIFY(!c->Visible());
        // The column is shown again for the tests after this one.
        c->SetVisible(true);
    }

    // A contact inserted through the second connection appears only after F5 in the grid.
    void f5ReReadsTheLists() {
        const QString id = QStringLiteral("CF0000000001");
        m_other->exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('%1', '%2', 'Извне')").arg(id, group()));
        m_other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(id));
        m_other->t.commit();
        // The list does not re-read on its own, so the new row is not there yet.
        QVERIFY(!w().qryContact.locate(QStringLiteral("fObject"), Variant(id)));
        activate();
        page()->grdContact->setFocus();
        QTest::keyClick(page()->grdContact, Qt::Key_F5);
        QVERIFY(w().qryContact.locate(QStringLiteral("fObject"), Variant(id)));
    }

    // The split size, a column width and a hidden column are saved. A new page loads them back.
    void layoutSurvivesARestart() {
        TfmeContact *p = page();
        // The saved size is read back by polling, as the splitter settles after the event loop
        // runs.
        TfmeSection::LoadSplitSize(p->Splitter2, 140);
        QTRY_COMPARE(TfmeSection::SavedSplitSize(p->Splitter2), 140);
        p->grdContact->Column(1)->SetWidth(111);
        p->grdPeople->Column(1)->SetVisible(false);
        p->SaveLayout();
        // A second frame on the same sheet stands in for the page after a restart; it is deleted
        // at the end of the test.
        auto *fresh = new TfmeContact(frmMain->shtContact);
        auto del = qScopeGuard([fresh] { delete fresh; });
        // Resized and shown, so that its splitter has a real size to apply 140 to.
        fresh->resize(p->size());
        fresh->show();
        fresh->LoadLayout();
        QTRY_COMPARE(TfmeSection::SavedSplitSize(fresh->Splitter2), 140);
        QCOMPARE(fresh->grdContact->Column(1)->Width(), 111);
        QVERIFY(!fresh->grdPeople->Column(1)->Visible());
        // The people column is shown again on the live page.
        p->grdPeople->Column(1)->SetVisible(true);
    }
};

// QTEST_MAIN makes the application's main. The moc include is needed because the Q_OBJECT class is
// declared in this .cpp file.
QTEST_MAIN(TestContactPage)
#include "tst_contactpage.moc"
