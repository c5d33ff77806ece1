/*
 * Runs the main window through a working day with Qt Test: opening and saving editors, filling
 * questionnaires, attachment lists, lookups, stage order, dialog sizes, detail texts, the word
 * filter, files with no program, the help key, other users' changes and the calendar menu. One
 * MainWindowFixture starts the database, seeds a contact, office, project and note, and opens the
 * window once in initTestCase, so every test shares those rows and that window. Qt Test runs the
 * slots in the order they are declared, and some tests rely on that order. A dialog is examined
 * through a static ModalHook that is set before the key or action that opens it: the hook runs
 * while the dialog is up, writes what it sees into captured locals and closes the dialog, and the
 * test checks those locals once the call returns. Errors the program reports collect in m_errors,
 * and most tests expect that list to be empty.
 */
#include "AppServices.h"
#include "DataSetModel.h"
#include "MainWindowFixture.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "UfmeCalendar.h"
#include "UfmeContact.h"
#include "UfmeProject.h"
#include "UcmpQDRichEdit.h"
#include "UfrmAttachDlg.h"
#include "UfrmDynamic.h"
#include "UfrmProgress.h"
#include "UqdLayout.h"
#include "UqdValue.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"
#include "UqdMnemonics.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDesktopServices>
#include <QDirIterator>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

// A working day in the main window as a new user goes through it: editors,
// the calendar list, the help key and other users' changes.
class TestWorkday : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // A reference into the fixture's own list, so reading or clearing it here acts on the same
    // list the fixture fills.
    QStringList &m_errors = m_fix.errors;
    // Ids of the rows seeded in initTestCase; later tests locate, join and insert against them.
    QString m_contact, m_office, m_project, m_note;

    // qobject_cast returns null if the frame is not of that class; initTestCase checks all three
    // getters once, so the tests use them without checking again.
    TfmeContact *contacts() const { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }
    TfmeProject *projects() const { return qobject_cast<TfmeProject *>(frmMain->fmeProject); }
    TfmeCalendar *calendar() const { return qobject_cast<TfmeCalendar *>(frmMain->fmeCalendar); }
    // The SQL carries an {id} placeholder, and the string returned is used afterwards as the new
    // row's id, for example as the fContact of the office.
    QString add(const char *prefix, const QString &table, const QString &sql) { return m_fix.add(prefix, table, sql); }
    // Returns one value as text, so counts and lists compare as strings, such as "1" or "4,7".
    QString one(const QString &sql) { return m_fix.one(sql); }

    // Brings the main window back to the front before a key is sent to one of its grids.
    void activate() {
        // A closed editor goes first: it may still hold the focus.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // QVERIFY inside this helper only returns from the helper; the calling test goes on after
        // a failure here.
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
    }
    // The grid of a page, made current with the focus in it on its first row.
    TQDDBGrid *grid(const QString &name) {
        // The sheet is chosen by grid name: grdProject and grdStage sit on the project sheet,
        // grdCalendar on the calendar sheet, and any other name, such as grdOffice or grdEvent, is
        // looked for on the contact sheet.
        QWidget *sheet = name == QLatin1String("grdProject") || name == QLatin1String("grdStage") ? frmMain->shtProject
                         : name == QLatin1String("grdCalendar")                                    ? frmMain->shtCalendar
                                                                                                   : frmMain->shtContact;
        frmMain->pgcMain->setCurrentWidget(sheet);
        // findChild searches the sheet's descendants by object name; a name not on the chosen
        // sheet gives null, which callers check with QVERIFY.
        auto *g = sheet->findChild<TQDDBGrid *>(name);
        if (!g) return nullptr;
        activate();
        QTest::qWait(200);   // the detail lists follow their owner after a pause
        g->setFocus();
        // Only when rows exist and none is current, row 0 becomes current, at column 1, so that
        // Ctrl+Insert, F1 and F5 act on a grid that already has a current row.
        if (g->model()->rowCount() > 0 && g->currentIndex().row() < 0) g->setCurrentIndex(g->model()->index(0, 1));
        return g;
    }
    // The widgets Tab visits from the focus, in order, until it comes round.
    static QList<QWidget *> tabChain(QWidget *dialog) {
        QList<QWidget *> chain;
        QWidget *start = dialog->focusWidget();
        if (!start) return chain;
        chain << start;
        for (int i = 0; i < 60; ++i) {
            QTest::keyClick(dialog->focusWidget(), Qt::Key_Tab);
            QWidget *w = dialog->focusWidget();
            if (!w || w == start || w->window() != dialog) break;
            chain << w;
        }
        return chain;
    }
    // Keys as a keyboard sends them to whatever has the focus.
    static void typeText(QWidget *window, const QString &text) {
        for (QChar c : text) {
            QWidget *w = window->focusWidget();
            if (!w) return;
            // Only a space carries a key code, Key_Space, so a focused push button reacts to it as
            // to a real space bar; every other character goes as text with key 0.
            const int key = c == u' ' ? Qt::Key_Space : 0;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &release);
        }
    }
    // A button also gets its caption, so the OK button reads "QPushButton ОК", as the tab-chain
    // check expects.
    static QString nameOf(QWidget *w) {
        if (!w) return QStringLiteral("<none>");
        QString n = QString::fromLatin1(w->metaObject()->className());
        if (auto *b = qobject_cast<QAbstractButton *>(w)) n += u' ' + b->text();
        return n;
    }

private slots:
    // The window size is set before the database starts and the window opens; the rows are seeded
    // in an order that puts each one after the rows it refers to, since the office needs the
    // contact's id and the project needs both the user and the contact.
    void initTestCase() {
        m_fix.windowSize = {1000, 700};
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString group = m_fix.group(), user = m_fix.user();
        m_contact = add("C", QStringLiteral("Contact"), QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '%1', 'Ромашка')").arg(group));
        m_office = add("O", QStringLiteral("Office"), QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', 'Склад')").arg(m_contact));
        m_project = add("J", QStringLiteral("Project"), QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                                                      "values ('{id}', '%1', '%2', 'Стройка', current_timestamp, 1)").arg(user, m_contact));
        m_note = add("N", QStringLiteral("Note"), QStringLiteral("insert into \"tNote\" (\"fObject\", \"fUser\", \"fDateTime\", \"fText\") values ('{id}', '%1', current_timestamp, 'Позвонить')").arg(user));
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // All three frames must exist, since the tests use the getters without checking them.
        QVERIFY(contacts() && projects() && calendar());
    }

    // Stops the fixture once, after the last test.
    void cleanupTestCase() { m_fix.stop(); }

    // Runs after every test and data row, so a TfrmDataDlg hook left set never catches a dialog
    // from a later test.
    void cleanup() { TfrmDataDlg::ModalHook = nullptr; }

    // ---- editors ----

    void editorsOpenWithTheFocusInTheirFirstField_data() {
        // Each row pairs a grid with the window title its new-record editor must show.
        QTest::addColumn<QString>("gridName");
        QTest::addColumn<QString>("title");
        QTest::newRow("contact") << "grdContact" << "Контакт";
        QTest::newRow("office") << "grdOffice" << "Офис";
        QTest::newRow("person") << "grdPeople" << "Человек";
        QTest::newRow("project") << "grdProject" << "Проект";
        QTest::newRow("stage") << "grdStage" << "Стадия";
        QTest::newRow("note") << "grdCalendar" << "Заметка";
    }
    void editorsOpenWithTheFocusInTheirFirstField() {
        QFETCH(QString, gridName);
        QFETCH(QString, title);
        // These locals are written by the hook while the dialog is open and checked only after the
        // key press returns.
        int shown = 0;
        QString seenTitle, focus, firstStop;
        QStringList tail, missed;
        bool focusIsAField = false;
        // The hook reads the focus before tabChain moves it, then clicks Cancel so the modal call
        // ends and keyClick returns.
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            ++shown;
            seenTitle = d.windowTitle();
            QWidget *f = d.focusWidget();
            focus = nameOf(f);
            // focusIsAField is set when the focus widget is the editor of one of the layout rows,
            // so a dialog that opens with the focus on a button fails.
            for (int i = 0; i < d.Layout->RowCount(); ++i)
                if (d.Layout->Rows(i)->Editor() == f) focusIsAField = true;
            const QList<QWidget *> chain = tabChain(&d);
            firstStop = chain.isEmpty() ? QString() : nameOf(chain.first());
            // missed lists each row editor that accepts Tab focus and is enabled but that Tab
            // never reached.
            for (int i = 0; i < d.Layout->RowCount(); ++i)
                if (auto *e = qobject_cast<QWidget *>(d.Layout->Rows(i)->Editor()); e && e->focusPolicy() & Qt::TabFocus && e->isEnabled() && !chain.contains(e))
                    missed << d.Layout->Rows(i)->Name();
            // The last two stops of the chain, which must be OK and then Cancel; a chain of a
            // single widget gives one entry and fails the comparison.
            for (QWidget *w : chain.mid(qMax(0, chain.size() - 2))) tail << nameOf(w);
            SaveWidgetShot(&d, QStringLiteral("workday_editor_") + gridName);
            d.btnCancel->click();
        };
        TQDDBGrid *g = grid(gridName);
        QVERIFY(g);
        // Ctrl+Insert on the grid opens the new-record editor, and the hook runs inside this call,
        // so shown is already 1 when it returns.
        QTest::keyClick(g, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(shown, 1);
        QCOMPARE(seenTitle, title);
        QVERIFY2(focusIsAField, qPrintable(focus));
        QCOMPARE(focus, firstStop);
        QCOMPARE(tail, (QStringList{QStringLiteral("QPushButton ОК"), QStringLiteral("QPushButton Отмена")}));
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(u' ')));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    // A new contact is typed into and saved with the keyboard only.
    void typingGoesIntoTheNameAndEnterSaves() {
        QString id;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            // The id is read before anything is typed, so the saved row can be looked up even
            // after the dialog is gone.
            id = d.RecordID();
            // Space first: on a focused OK it would have saved at once.
            typeText(&d, QStringLiteral(" Лютик"));
            // Return is sent only if the dialog is still open; if the space had pressed a focused
            // OK, the dialog would already be closed.
            if (d.isVisible()) QTest::keyClick(d.focusWidget(), Qt::Key_Return);
        };
        TQDDBGrid *g = grid(QStringLiteral("grdContact"));
        QTest::keyClick(g, Qt::Key_Insert, Qt::ControlModifier);
        QVERIFY(!id.isEmpty());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // The stored name is compared without the leading space that was typed.
        QCOMPARE(one(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("Лютик"));
    }

    // ---- questionnaires ----

    void aQuestionnaireTableIsTypedIntoInPlace() {
        // Goods is a table field with a text Title of width 20, an integer Count and a read-only
        // Code, and it starts with two default rows, стул/4/С1 and стол/1/С2.
        const QString text = QStringLiteral(
            "<form><caption>Визит</caption><data><table><name>Visit</name><fields>"
            "<field><name>Goods</name><type>table</type><caption>товары</caption><data><table><fields>"
            "<field><name>Title</name><type>string_s</type><caption>товар</caption><width>20</width></field>"
            "<field><name>Count</name><type>integer</type><caption>штук</caption></field>"
            "<field><name>Code</name><type>string_s</type><caption>код</caption><readonly>1</readonly></field>"
            "</fields></table></data><default><row><v>стул</v><v>4</v><v>С1</v></row><row><v>стол</v><v>1</v><v>С2</v></row></default></field>"
            "</fields><layout><aliases><alias><name>default</name><layout>0:0</layout></alias></aliases></layout></table></data></form>");
        // The definition is parsed with an XML declaration put in front, while the same text goes
        // into the database without one.
        const auto definition = XmlLoadString(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n") + text);
        const QString form = add("F", QStringLiteral("Form"), QStringLiteral("execute procedure \"pFormInsert\"('{id}', 'Визит', '%1')").arg(text));
        // A saved answer to the form for the seeded contact; its id is the instance that Execute
        // opens and that the closing queries look up.
        const QString inst = add("D", QStringLiteral("FormDat"), QStringLiteral("execute procedure \"pFormDatInsert\"('{id}', '%1', '%2', 0, current_date)").arg(m_contact, form));
        QStringList seen;
        // Starts true, so a hook that stops before the read-only step leaves it true, and the
        // later QVERIFY fails.
        bool readOnlyOpened = true;
        TfrmDynamic::ModalHook = [&](TfrmDynamic &d) {
            // The guard closes the dialog even when a QVERIFY returns early from the hook, so
            // Execute still returns.
            auto shut = qScopeGuard([&d] { if (d.isVisible()) d.close(); });
            auto *grid = qobject_cast<TQDDBGrid *>(d.Layout->RowByName(QStringLiteral("Goods"))->Editor());
            QVERIFY(grid);
            DataSetModel *m = grid->DataSource();
            // Model columns are looked up by name, with an f in front of each field name from the
            // definition.
            const int title = m->fieldIndex(QStringLiteral("fTitle")), count = m->fieldIndex(QStringLiteral("fCount")),
                      code = m->fieldIndex(QStringLiteral("fCode"));
            auto cell = [&](int row, int field) { return m->displayText(row, field); };
            grid->setFocus();
            // F2 opens the cell; typing replaces it; Enter keeps it and goes down.
            grid->setCurrentIndex(m->index(0, title));
            QTest::keyClick(grid, Qt::Key_F2);
            QVERIFY(grid->Editing());
            typeText(&d, QStringLiteral("кресло"));
            QTest::keyClick(d.focusWidget(), Qt::Key_Return);
            QTRY_COMPARE(cell(0, title), QStringLiteral("кресло"));
            QCOMPARE(grid->currentIndex().row(), 1);
            // A typed digit opens a number cell with that digit; Tab keeps it and moves on.
            // (The dialog is not the active window offscreen: the grid takes the focus back by hand.)
            grid->setFocus();
            grid->setCurrentIndex(m->index(1, count));
            // Typing a digit on a cell that is not being edited has to start the editor with that
            // digit in it.
            typeText(&d, QStringLiteral("7"));
            QVERIFY(grid->Editing());
            QTest::keyClick(d.focusWidget(), Qt::Key_Tab);
            QTRY_COMPARE(cell(1, count), QStringLiteral("7"));
            // Tab commits the count and moves one column right, from Count to Code.
            QCOMPARE(grid->currentIndex().column(), code);
            // Escape undoes the cell.
            grid->setFocus();
            const QRect first = grid->visualRect(m->index(1, title));
            // A single click first makes the cell current, then the double click opens it, as a
            // mouse would.
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, first.center());
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, first.center());
            QVERIFY(grid->Editing());
            typeText(&d, QStringLiteral("шкаф"));
            QTest::keyClick(d.focusWidget(), Qt::Key_Escape);
            QVERIFY(!grid->Editing());
            // After Escape the cell still shows стол, not шкаф.
            QCOMPARE(cell(1, title), QStringLiteral("стол"));
            // A read-only column opens no editor.
            grid->setFocus();
            grid->setCurrentIndex(m->index(0, code));
            QTest::keyClick(grid, Qt::Key_F2);
            // Code is read-only, so F2 must leave the grid out of edit mode.
            readOnlyOpened = grid->Editing();
            // One entry per row as title/count/code, for example стол/7/С2 after the edits above.
            for (int r = 0; r < m->rowCount(); ++r) seen << cell(r, title) + u'/' + cell(r, count) + u'/' + cell(r, code);
            SaveWidgetShot(&d, QStringLiteral("workday_questionnaire"));
        };
        // Unlike TfrmDataDlg's hook, this hook is not cleared by cleanup, so the guard resets it
        // when the test ends.
        auto reset = qScopeGuard([] { TfrmDynamic::ModalHook = nullptr; });
        double period = DateValue::today();
        int done = 0;
        // Execute shows the dialog, and the hook runs while it is open; period and done are passed
        // by reference.
        QVERIFY(TfrmDynamic::Execute(definition.get(), inst, period, done));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QVERIFY(!readOnlyOpened);
        QCOMPARE(seen, (QStringList{QStringLiteral("кресло/4/С1"), QStringLiteral("стол/7/С2")}));
        // The database holds what was typed.
        QCOMPARE(one(QStringLiteral("select list(s.\"fVal\", ',') from (select s.\"fVal\" from \"tExtStr\" s join \"tExtDetail\" d on d.\"fObject\" = s.\"fOwner\" "
                                    "where d.\"fOwner\" = '%1' and s.\"fClass\" = 0 order by s.\"fVal\") s").arg(inst)),
                 QStringLiteral("кресло,стол"));
        QCOMPARE(one(QStringLiteral("select list(i.\"fVal\", ',') from (select i.\"fVal\" from \"tExtInt\" i join \"tExtDetail\" d on d.\"fObject\" = i.\"fOwner\" "
                                    "where d.\"fOwner\" = '%1' and i.\"fClass\" = 1 order by i.\"fVal\") i").arg(inst)),
                 QStringLiteral("4,7"));
    }

    // The first choice has a comma in its name, yet there must be exactly two radio buttons, and
    // they must not overlap.
    void aQuestionnaireShowsItsChoicesApartAndRussianMonths() {
        const QString text = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<form><caption>Опрос</caption><data><table><name>Poll</name><fields>"
            "<field><name>Answer</name><type>enum_radio</type><caption>ответ</caption><data><items>"
            "<item><name>да, конечно</name></item><item><name>нет</name></item></items></data></field>"
            "<field><name>Who</name><type>string_s</type><caption>кто</caption></field>"
            "</fields><layout><aliases><alias><name>default</name><layout>0:0</layout></alias></aliases></layout></table></data></form>");
        const auto definition = XmlLoadString(text);
        // An id for the instance is made without inserting a row; only the dialog's layout is
        // checked.
        const QString inst = m_fix.newId("D");
        QList<QRect> options;
        QRect box;
        QStringList months;
        TfrmDynamic::ModalHook = [&](TfrmDynamic &d) {
            auto shut = qScopeGuard([&d] { if (d.isVisible()) d.close(); });
            auto *group = qobject_cast<QGroupBox *>(d.Layout->RowByName(QStringLiteral("Answer"))->Editor());
            QVERIFY(group);
            // rect() is in the group box's own coordinates, and each button's geometry is relative
            // to that same box, so contains compares like with like.
            box = group->rect();
            for (QRadioButton *b : group->findChildren<QRadioButton *>()) options << b->geometry();
            for (int i = 0; i < d.cmbMonth->count(); ++i) months << d.cmbMonth->itemText(i);
            SaveWidgetShot(&d, QStringLiteral("workday_questionnaire_choices"));
        };
        auto reset = qScopeGuard([] { TfrmDynamic::ModalHook = nullptr; });
        // The period falls in May, so the month box has been filled when the hook reads it, and
        // index 4 must be май.
        double period = DateValue::fromDate(QDate(2026, 5, 1));
        int done = 0;
        QVERIFY(TfrmDynamic::Execute(definition.get(), inst, period, done));
        QCOMPARE(options.size(), 2);
        QVERIFY2(!options[0].intersects(options[1]), qPrintable(QStringLiteral("%1,%2 %3x%4 / %5,%6 %7x%8").arg(options[0].x()).arg(options[0].y()).arg(options[0].width()).arg(options[0].height())
                                                                   .arg(options[1].x()).arg(options[1].y()).arg(options[1].width()).arg(options[1].height())));
        for (const QRect &r : options) QVERIFY(box.contains(r));
        QCOMPARE(months.value(0), QStringLiteral("январь"));
        QCOMPARE(months.value(4), QStringLiteral("май"));
    }

    // ---- attachments ----

    void attachmentItemsHaveTheirPictures() {
        // An event of type -3 on the seeded contact to hold the files.
        const QString event = add("E", QStringLiteral("Event"), QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                                                           "values ('{id}', '%1', '%1', current_timestamp, 'С файлами', 0, '-3')").arg(m_contact));
        // Three attachments with different extensions.
        for (const char *name : {"Счёт.hxx", "Договор.hx7", "Письмо.txt"})
            add("A", QStringLiteral("Attach"), QStringLiteral("execute procedure \"pAttachInsert\"('{id}', '%1', '%2', null, 'x', null, null, null, null)").arg(event, QString::fromUtf8(name)));
        const QString form = add("F", QStringLiteral("Form"), QStringLiteral("execute procedure \"pFormInsert\"('{id}', 'Анкета', '<form/>')"));
        // A form answer tied to the event, which adds a fourth list item and comes first as Форма.
        add("D", QStringLiteral("FormDat"), QStringLiteral("execute procedure \"pFormDatInsert\"('{id}', '%1', '%2', 1, current_date)").arg(event, form));
        grid(QStringLiteral("grdContact"));
        // Reloads the frame so the rows just inserted show up before they are located.
        contacts()->RefreshAll();
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact)));
        // QTRY, because the event list is filled from the contact after a delay.
        QTRY_VERIFY(dtmWork->qryEvent.locate(QStringLiteral("fObject"), Variant(event)));
        QListWidget *list = contacts()->lvwAttach;
        QTRY_COMPARE(list->count(), 4);
        for (int i = 0; i < list->count(); ++i) {
            QListWidgetItem *item = list->item(i);
            QVERIFY2(!item->icon().isNull(), qPrintable(item->text()));
            // Not a bare square: the picture has see-through parts.
            const QImage image = item->icon().pixmap(32, 32).toImage();
            // Passes when the corner pixel is partly transparent or the centre differs from the
            // corner, so a plain filled square fails.
            QVERIFY2(image.pixelColor(0, 0).alpha() < 255 || image.pixelColor(16, 16) != image.pixelColor(0, 0), qPrintable(item->text()));
        }
        QCOMPARE(list->item(0)->text(), QStringLiteral("Форма"));
        SaveWidgetShot(list, QStringLiteral("workday_attachments"));
    }

    // ---- lists ----

    void aLookupsRecordButtonOpensLikeAltRight() {
        bool shown = false;
        QStringList combos, byKey, byClick;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            shown = true;
            for (int i = 0; i < d.Layout->RowCount(); ++i) {
                auto *combo = qobject_cast<TNewDBLookupComboBox *>(d.Layout->Rows(i)->Editor());
                // Only visible lookups that show the extra button are tried; their names go into
                // combos.
                if (!combo || !combo->ShowExtButton() || !combo->isVisible()) continue;
                const QString name = d.Layout->Rows(i)->Name();
                combos << name;
                combo->setFocus();
                // Alt+Right must open the extra list; after Escape it has to close before the
                // mouse is tried.
                QTest::keyClick(combo, Qt::Key_Right, Qt::AltModifier);
                if (combo->ExtVisible()) byKey << name;
                QTest::keyClick(combo, Qt::Key_Escape);
                QTRY_VERIFY(!combo->ExtVisible());
                // The record button is the rightmost of the two.
                const QPoint button(combo->width() - 3 - combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent) / 2, combo->height() / 2);
                QTest::mouseClick(combo, Qt::LeftButton, {}, button);
                QTest::qWait(50);
                if (combo->ExtVisible()) {
                    byClick << name;
                    SaveWidgetShot(combo->ExtList(), QStringLiteral("workday_record_buttons_") + name);
                    QTest::keyClick(combo, Qt::Key_Escape);
                    QTRY_VERIFY(!combo->ExtVisible());
                }
            }
            d.btnCancel->click();
        };
        TQDDBGrid *g = grid(QStringLiteral("grdEvent"));
        QVERIFY(g);
        // The menu action opens the event editor, and the hook runs inside trigger.
        contacts()->mitEventContact->trigger();
        QVERIFY(shown);
        QVERIFY(!combos.isEmpty());
        // Every lookup must open the same way by key and by click, so both lists equal combos in
        // the same order.
        QCOMPARE(byKey, combos);
        QCOMPARE(byClick, combos);
    }

    // Stages added one after another on one day keep the order they were
    // made in, before and after the list is read again.
    void stagesOfOneDayKeepTheirOrderAfterARefresh() {
        // The project is made current first, so the stage grid shows and takes stages for it.
        QVERIFY(dtmWork->qryProject.locate(QStringLiteral("fObject"), Variant(m_project)));
        TQDDBGrid *g = grid(QStringLiteral("grdStage"));
        QVERIFY(g);
        const QStringList names{QStringLiteral("Смета"), QStringLiteral("Фундамент"), QStringLiteral("Стены"), QStringLiteral("Крыша")};
        for (const QString &name : names) {
            bool named = false;
            TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
                // The Name row may use a plain-text or a line editor; any other editor is skipped,
                // and named stays false.
                for (int i = 0; i < d.Layout->RowCount(); ++i)
                    if (d.Layout->Rows(i)->Name() == QLatin1String("Name")) {
                        if (auto *e = qobject_cast<QPlainTextEdit *>(d.Layout->Rows(i)->Editor())) e->setPlainText(name);
                        else if (auto *l = qobject_cast<QLineEdit *>(d.Layout->Rows(i)->Editor())) l->setText(name);
                        else continue;
                        named = true;
                    }
                // OK saves the stage and ends the modal call.
                d.btnOK->click();
            };
            // Each turn brings the main window back, because the dialog that just closed may still
            // hold the focus.
            activate();
            g->setFocus();
            QVERIFY2(g->hasFocus(), qPrintable(nameOf(QApplication::focusWidget())));
            QTest::keyClick(g, Qt::Key_Insert, Qt::ControlModifier);
            QVERIFY(named);
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        }
        // All on one day (or none): only the order they were made in tells them apart.
        QCOMPARE(one(QStringLiteral("select count(distinct coalesce(cast(\"fDateTime\" as date), date '1900-01-01')) from \"tStage\" where \"fProject\" = '%1'").arg(m_project)),
                 QStringLiteral("1"));
        // Reads the fName column of each row of the grid in display order.
        const auto shown = [g] {
            QStringList list;
            DataSetModel *m = g->DataSource();
            const int column = m->fieldIndex(QStringLiteral("fName"));
            for (int r = 0; r < m->rowCount(); ++r) list << m->index(r, column).data().toString();
            return list;
        };
        QCOMPARE(shown(), names);
        // Several refreshes, so an order that holds only once by chance still fails.
        for (int i = 0; i < 3; ++i) {
            QTest::keyClick(g, Qt::Key_F5);
            QTest::qWait(50);
            QCOMPARE(shown(), names);
        }
    }

    // ---- sizes ----

    void theAttachPanelAddsItsOwnHeight() {
        // The dialog's height is taken with the attach panel shut, open and shut again.
        int before = 0, after = 0, panel = 0, back = 0;
        QRect screen;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            auto *expand = d.findChild<QPushButton *>(QStringLiteral("btnExpand"));
            auto *pnl = d.findChild<QWidget *>(QStringLiteral("pnlAddAttach"));
            QVERIFY(expand && pnl);
            // The button keeps its state between dialogs, so a checked one is unchecked first to
            // start from the shut height.
            if (expand->isChecked()) {   // remembered from an earlier dialog
                QTest::mouseClick(expand, Qt::LeftButton);
                QTest::qWait(50);
            }
            before = d.height();
            QTest::mouseClick(expand, Qt::LeftButton);
            QTest::qWait(50);
            after = d.height();
            // The expected growth is the panel plus one layout spacing; a 120-pixel panel with
            // spacing 6 must add 126.
            panel = pnl->height() + d.layout()->spacing();
            screen = d.screen()->availableGeometry();
            SaveWidgetShot(&d, QStringLiteral("workday_event_with_panel"));
            QTest::mouseClick(expand, Qt::LeftButton);
            QTest::qWait(50);
            back = d.height();
            d.btnCancel->click();
        };
        grid(QStringLiteral("grdEvent"));
        contacts()->mitEventContact->trigger();
        QVERIFY(before > 0);
        QCOMPARE(after - before, panel);
        QCOMPARE(back, before);
        // The opened dialog must still fit the screen's available height.
        QVERIFY2(after <= screen.height(), qPrintable(QStringLiteral("%1 > %2").arg(after).arg(screen.height())));
    }

    // ---- texts ----

    void projectDetailsNameTheContact() {
        TQDDBGrid *g = grid(QStringLiteral("grdProject"));
        QVERIFY(g);
        QVERIFY(dtmWork->qryProject.locate(QStringLiteral("fObject"), Variant(m_project)));
        QTest::qWait(50);
        const QString text = projects()->edtProjectDetail->toPlainText();
        QVERIFY2(text.contains(QStringLiteral("Ромашка")), qPrintable(text));
        // The text must name the contact and must not show its raw id.
        QVERIFY2(!text.contains(m_contact), qPrintable(text));
    }

    void calendarDetailsStayQuietWhileANoteIsInserted() {
        QString details;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            // Read while the new-note dialog is still open.
            details = calendar()->edtContactDetail->toPlainText();
            d.btnCancel->click();
        };
        TQDDBGrid *g = grid(QStringLiteral("grdCalendar"));
        QTest::keyClick(g, Qt::Key_Insert, Qt::ControlModifier);
        QVERIFY2(!details.contains(QStringLiteral("unknown")), qPrintable(details));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    void theWordBarSaysWhenTheIndexIsOff() {
        // The word index is off in this database; the rest of the test depends on it.
        QCOMPARE(m_fix.mainOne(QStringLiteral("select \"fFTIActive\" from \"tDatabase\"")), QStringLiteral("0"));
        grid(QStringLiteral("grdContact"));
        const int before = dtmWork->qryContact.recordCount();
        QVERIFY(before > 0);
        // Turns the word bar on only if it is off, so the check after it holds either way.
        if (!frmMain->btnFTIShow->isChecked()) frmMain->btnFTIShow->trigger();
        QVERIFY(frmMain->btnFTIShow->isChecked());
        // On failure the message shows whether the toolbar and the word box inside it are visible.
        QTRY_VERIFY2(frmMain->edtWords->isVisible(), qPrintable(QStringLiteral("%1 %2").arg(frmMain->tbrFilter->isVisible()).arg(frmMain->edtWords->isVisibleTo(frmMain->tbrFilter))));
        QVERIFY(!frmMain->WordIndexOn());
        QCOMPARE(frmMain->edtWords->lineEdit()->placeholderText(), QStringLiteral("Быстрый фильтр выключен («Настройка» → «Фильтр»)"));
        QCOMPARE(frmMain->edtWords->toolTip(), frmMain->edtWords->lineEdit()->placeholderText());
        QTest::qWait(50);
        SaveWidgetShot(frmMain->tbrFilter, QStringLiteral("workday_word_bar"));
        frmMain->edtWords->setFocus();
        frmMain->edtWords->setEditText(QStringLiteral("Ромашка"));
        QTest::keyClick(frmMain->edtWords->lineEdit(), Qt::Key_Return);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // With the index off, pressing Return must leave the contact list as it was.
        QCOMPARE(dtmWork->qryContact.recordCount(), before);
        SaveWidgetShot(frmMain, QStringLiteral("workday_word_bar_off"));
        // Turns the word bar back off for the tests after this one.
        frmMain->btnFTIShow->trigger();
    }

    // ---- files the desktop has no program for ----

    // The desktop's own openers, as the program has them: the offscreen
    // platform has no program for any file. Before the tests that put
    // their own help opener in.
    void aFileWithNoProgramSaysWhereItIs_data() {
        // Three ways to open a file: an attachment, the help key and a link button.
        QTest::addColumn<QString>("way");
        QTest::newRow("attachment") << QStringLiteral("attachment");
        QTest::newRow("help") << QStringLiteral("help");
        QTest::newRow("link") << QStringLiteral("link");
    }
    void aFileWithNoProgramSaysWhereItIs() {
        QFETCH(QString, way);
        // Offscreen the desktop opens nothing, which this test depends on.
        QVERIFY(!QDesktopServices::openUrl(QUrl::fromLocalFile(m_fix.dir.filePath(QStringLiteral("settings.xml")))));
        // Starts from an empty list, so exactly one new message can be counted.
        m_errors.clear();
        QString file, ext;
        bool existed = false;
        if (way == u"attachment") {
            const QString event = add("E", QStringLiteral("Event"), QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                                                               "values ('{id}', '%1', '%1', current_timestamp, 'Смета', 0, '-3')").arg(m_contact));
            const QString attach = add("A", QStringLiteral("Attach"), QStringLiteral("execute procedure \"pAttachInsert\"('{id}', '%1', 'Смета.ods', null, 'x', null, null, null, null)").arg(event));
            grid(QStringLiteral("grdContact"));
            contacts()->RefreshAll();
            QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact)));
            QTRY_VERIFY(dtmWork->qryEvent.locate(QStringLiteral("fObject"), Variant(event)));
            QListWidget *list = contacts()->lvwAttach;
            // Finds the list item whose stored id, trimmed, is the new attachment's.
            const auto itemOf = [&]() -> QListWidgetItem * {
                for (int i = 0; i < list->count(); ++i)
                    if (list->item(i)->data(Qt::UserRole).toString().trimmed() == attach) return list->item(i);
                return nullptr;
            };
            QTRY_VERIFY(itemOf());
            // The item appears before the list has settled, so it is looked up again after a
            // pause.
            QTest::qWait(300);   // the list follows the event after a pause
            QListWidgetItem *item = itemOf();
            QVERIFY(item);
            bool shown = false;
            // While the dialog is open the test waits for the error, then finds the file under the
            // dialog's temp folder, searched recursively, falling back to its top level.
            TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
                shown = true;
                // The guard clicks Cancel on every way out of the hook, QVERIFY failures included.
                auto shut = qScopeGuard([&d] { d.btnCancel->click(); });
                QTRY_VERIFY(!m_errors.isEmpty());
                file = QDir(static_cast<TfrmAttachDlg &>(d).TempFolder()).absoluteFilePath(QStringLiteral("Смета.ods"));
                QDirIterator it(static_cast<TfrmAttachDlg &>(d).TempFolder(), {QStringLiteral("Смета.ods")}, QDir::Files, QDirIterator::Subdirectories);
                if (it.hasNext()) file = it.next();
                existed = QFileInfo::exists(file);
                SaveWidgetShot(&d, QStringLiteral("workday_no_program"));
            };
            list->scrollToItem(item);
            // As a double click comes from a mouse: a click, then a second press.
            const QPoint at = list->visualItemRect(item).center();
            // A click, then a double click, as a mouse sends them.
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
            QVERIFY(shown);
            ext = QStringLiteral("«.ods»");
        } else if (way == u"link") {
            file = m_fix.dir.filePath(QStringLiteral("Прайс.ods"));
            writeTestFile(file, QByteArray("x"));
            // The link list is replaced with the single file, and the bar is rebuilt from it, so
            // there is exactly one button.
            dtmMain->Links() = QStringList{file};
            frmMain->BuildLinksBar();
            QList<QToolButton *> buttons = frmMain->LinkButtons();
            QCOMPARE(buttons.size(), 1);
            QTest::mouseClick(buttons.first(), Qt::LeftButton);
            existed = QFileInfo::exists(file);
            ext = QStringLiteral("«.ods»");
        } else {
            // A help page has to exist before F1 is pressed.
            QDir(m_fix.dir.path()).mkpath(QStringLiteral("help"));
            file = m_fix.dir.filePath(QStringLiteral("help/index.htm"));
            writeTestFile(file, QByteArray("<html></html>"));
            QTest::keyClick(grid(QStringLiteral("grdContact")), Qt::Key_F1);
            existed = QFileInfo::exists(file);
            ext = QStringLiteral("«.htm»");
        }
        QVERIFY(existed);
        // Exactly one message, whichever way the file was opened.
        QCOMPARE(m_errors.size(), 1);
        const QString text = m_errors.first();
        // The message must show the path with native separators.
        QVERIFY2(text.contains(QDir::toNativeSeparators(file)), qPrintable(text + QStringLiteral("\n") + file));
        // A help page is a web page: the message names the program it needs.
        const QString missing = way == u"help" ? QStringLiteral("не настроена программа для веб-страниц (браузер)")
                                               : QStringLiteral("не настроена программа для файлов типа ") + ext;
        QVERIFY2(text.contains(missing), qPrintable(text));
        // The message must not contain Не удалось.
        QVERIFY2(!text.contains(QStringLiteral("Не удалось")), qPrintable(text));
        // Leaves the list empty for the tests after this one.
        m_errors.clear();
    }

    // ---- the main window ----

    void f1OpensTheHelpContents() {
        QDir(m_fix.dir.path()).mkpath(QStringLiteral("help"));
        writeTestFile(m_fix.dir.filePath(QStringLiteral("help/index.htm")), QByteArray("<html></html>"));
        QList<QUrl> opened;
        // Every URL handed to the opener is recorded and reported as opened.
        SetHelpOpener([&opened](const QUrl &url) {
            opened << url;
            return true;
        });
        // On exit the opener is replaced with one that reports failure.
        auto reset = qScopeGuard([] { SetHelpOpener([](const QUrl &) { return false; }); });
        TQDDBGrid *g = grid(QStringLiteral("grdContact"));
        QTest::keyClick(g, Qt::Key_F1);
        QCOMPARE(opened.size(), 1);
        // The recorded URL must be a local file ending in help/index.htm.
        QVERIFY2(opened.first().toLocalFile().endsWith(QStringLiteral("help/index.htm")), qPrintable(opened.first().toString()));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    void anotherUsersChangeTurnsContactBlueUntilF5() {
        QLabel *heading = contacts()->lblContact;
        // Earlier rows of the second connection are seen first and reloaded.
        frmMain->PollChanges();
        QTest::keyClick(grid(QStringLiteral("grdContact")), Qt::Key_F5);
        QVERIFY(!frmMain->ForeignChanges());
        // The heading's normal colour, to compare with after F5.
        const QColor plain = heading->palette().color(QPalette::Window);
        add("C", QStringLiteral("Contact"), QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '%1', 'Чужая')").arg(m_fix.group()));
        frmMain->LastPollTick = -1;   // the next tick polls
        // The timer handler is called directly, and the reset tick makes this call poll.
        frmMain->timTimeTimer();
        QVERIFY(frmMain->ForeignChanges());
        // After the poll the heading turns pure blue.
        QCOMPARE(heading->palette().color(QPalette::Window), QColor(0, 0, 255));
        TQDDBGrid *g = grid(QStringLiteral("grdContact"));
        QTest::keyClick(g, Qt::Key_F5);
        // F5 must clear the flag and give back the heading's normal colour.
        QVERIFY(!frmMain->ForeignChanges());
        QCOMPARE(heading->palette().color(QPalette::Window), plain);
    }

    // ---- the calendar ----

    void calendarListRightClickOffersItsMenu() {
        TQDDBGrid *g = grid(QStringLiteral("grdCalendar"));
        QVERIFY(dtmWork->qryCalendar.locate(QStringLiteral("fObject"), Variant(m_note)));
        // The record number is used as the grid row, so the click lands on the note's row.
        const int row = dtmWork->qryCalendar.recNo();
        // The centre of the note's fTime cell.
        const QPoint at = g->visualRect(g->model()->index(row, g->DataSource()->fieldIndex(QStringLiteral("fTime")))).center();
        QStringList items;
        // The menu is shown and closed within sendEvent, so its items are read by a timer that
        // fires 100 ms later, while the menu is open.
        QTimer::singleShot(100, [&items] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction *a : menu->actions())
                if (!a->isSeparator()) items << StripMnemonic(a->text()) + (a->isEnabled() ? QString() : QStringLiteral(" (off)"));
            SaveWidgetShot(menu, QStringLiteral("workday_calendar_menu"));
            menu->close();
        });
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, g->viewport()->mapToGlobal(at));
        QApplication::sendEvent(g->viewport(), &e);
        QTRY_VERIFY(!items.isEmpty());
        QCOMPARE(items, (QStringList{QStringLiteral("Вставить заметку"), QStringLiteral("Изменить заметку"), QStringLiteral("Удалить заметку"),
                                     QStringLiteral("Перейти")}));
        // A right click must leave the note as the current calendar record.
        QCOMPARE(dtmWork->qryCalendar.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), m_note);
    }
};

QTEST_MAIN(TestWorkday)
#include "tst_workday.moc"
