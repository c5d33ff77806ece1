/*
 * Drives the main window's word bar against a database built from the templates. initTestCase
 * fills it with five contacts and their offices, people and one event, then rebuilds the full-text
 * index before the window opens. Each search goes through the combo's edit text and a Return key.
 * The results are read back from the work module's contact, office and people datasets and from
 * the contact page's grids. The expected names come from SQL built here by words(), which spells
 * out the matching rule apart from the index, and cleanup() clears the bar so no test inherits the
 * previous one's words.
 */
#include "MainWindowFixture.h"
#include "QDDBGrid.h"
#include "TestDb.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfmeContact.h"
#include "UfrmDataDlg.h"
#include "UfrmMain.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// The word bar through the main window on a database made from the
// templates: which contacts and people a search lists, beside a plain SQL
// written here, and what the lists below show after an empty result.
class TestWordBar : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // The fixture's own error list under a short name: tests require it empty after a search, and
    // cleanup() clears it.
    QStringList &m_errors = m_fix.errors;
    // Id of the contact Лютик, kept from initTestCase so tests can make it current with locate().
    QString m_lutik;

    QString newId(const char *prefix) { return m_fix.newId(prefix); }
    // Every insert and procedure call goes through the main module's write transaction, and
    // initTestCase commits it once after all rows are in.
    void exec(const QString &sql) { ExecCommand(dtmMain->trnWorkWrite, sql); }
    QString one(const QString &sql) { return m_fix.mainOne(sql); }
    // Called once after each insert below, with the new row's id and its table name without the
    // leading t.
    void changed(const QString &id, const char *table) {
        exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', '%2')").arg(id, QLatin1String(table)));
    }
    // Adds a contact in the current user's group, trimmed, under a fresh WC id, and returns that
    // id so offices and people can refer to it.
    QString contact(const QString &name, const QString &note = QString()) {
        const QString id = newId("WC");
        exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\", \"fNote\") values ('%1', '%2', '%3', '-3', '%4')")
                 .arg(id, dtmMain->CurrentUserGroup.trimmed(), name, note));
        changed(id, "Contact");
        return id;
    }
    // Adds an office of the given contact; the address is what the word tests search by, for
    // example ул. Тверская, 7.
    QString office(const QString &contactId, const QString &name, const QString &address) {
        const QString id = newId("WO");
        exec(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\", \"fAddress\") values ('%1', '%2', '%3', '-3', '%4')")
                 .arg(id, contactId, name, address));
        changed(id, "Office");
        return id;
    }
    // Adds a person under both a contact and one of that contact's offices, with the second name
    // before the first.
    void person(const QString &contactId, const QString &officeId, const QString &second, const QString &first) {
        const QString id = newId("WP");
        exec(QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fFirstName\", \"fPost\", \"fCity\") "
                            "values ('%1', '%2', '%3', '%4', '%5', '-3', '-3')")
                 .arg(id, contactId, officeId, second, first));
        changed(id, "People");
    }
    // Adds an event whose contact and reference are both the contact; its words must not make the
    // contact found, as the row "an event's word only" checks.
    void event(const QString &contactId, const QString &desc) {
        const QString id = newId("WE");
        exec(QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                            "values ('%1', '%2', '%2', cast('2026-03-05' as timestamp), '%3', 0, '-3')")
                 .arg(id, contactId, desc));
        changed(id, "Event");
    }
    // Runs SQL on the read transaction and returns the rows as text, trimmed and sorted, in the
    // same shape as listed(), so the two compare directly.
    QStringList column(const QString &sql) {
        QStringList out = TextRows(dtmMain->dtbMain, dtmMain->trnWorkRead, sql);
        for (QString &s : out) s = s.trimmed();
        out.sort();
        return out;
    }
    // Gives an empty list for a closed dataset, which the empty-result test counts as nothing
    // listed. fetchAll() runs first so recordCount() covers every row and not only those fetched
    // so far.
    static QStringList listed(FbDataSet &ds, const char *field) {
        QStringList out;
        if (!ds.isActive()) return out;
        ds.fetchAll();
        for (int r = 0; r < ds.recordCount(); ++r) out << ds.rowValue(r, ds.fieldByName(QLatin1String(field))->index()).toString().trimmed();
        out.sort();
        return out;
    }
    // The contact page cast to its own type, for its office and people grids and the people label.
    TfmeContact *page() const { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }

    // Takes the same path a user does, focus, text and then Return; callers wait with QTRY_ for
    // the lists to follow.
    void search(const QString &text) {
        frmMain->edtWords->setFocus();
        frmMain->edtWords->setEditText(text);
        QTest::keyClick(frmMain->edtWords, Qt::Key_Return);
    }

    // The words of a text as a hand-written test: every word stands in the
    // record's own columns (commas and points part words), a "*" word as a
    // word's start.
    static QString words(const QString &columns, const QStringList &wanted) {
        QStringList tests;
        // Upper-cased, with commas and points turned into spaces and a space padded on each side.
        // So ул. Тверская, 7 becomes " УЛ  ТВЕРСКАЯ  7 ", and every word, the first and last
        // included, sits between spaces.
        const QString text = QStringLiteral("(' ' || replace(replace(upper(%1), ',', ' '), '.', ' ') || ' ')").arg(columns);
        // A plain word needs a space on both sides, so ИВАН does not match ИВАНОВ; a word ending
        // in * needs a space only before it, so ИВАН* matches both.
        for (const QString &w : wanted)
            tests << (w.endsWith(u'*') ? QStringLiteral("%1 like '%% %2%%'").arg(text, w.chopped(1)) : QStringLiteral("%1 like '%% %2 %%'").arg(text, w));
        // The words are joined with and: for ЛЮТИК and ИВАНОВ a single record must hold both,
        // which no contact, office or person does.
        return u'(' + tests.join(QStringLiteral(" and ")) + u')';
    }
    // coalesce keeps a null note from nulling the whole text; the varchar of 8000 holds the note
    // of about 6000 characters made in initTestCase.
    static QString contactText() {
        return QStringLiteral("c.\"fName\" || ' ' || coalesce(cast(c.\"fNote\" as varchar(8000)), '')");
    }
    // An office's text is its name, then its address; either may be null.
    static QString officeText() { return QStringLiteral("coalesce(o.\"fName\", '') || ' ' || coalesce(o.\"fAddress\", '')"); }
    // A person's text is the second name, then the first, so иван иванов matches Иванов Иван of
    // Лютик.
    static QString peopleText() { return QStringLiteral("coalesce(p.\"fSecondName\", '') || ' ' || coalesce(p.\"fFirstName\", '')"); }

private slots:
    // The settings are set before the database starts. All rows are then written, indexed and
    // committed before openWindow(), so the window's first reads find them.
    void initTestCase() {
        m_fix.secondConnection = false;
        m_fix.windowSize = {};
        m_fix.settings = QStringLiteral("<view><all><contact>1</contact><fti><show>1</show></fti></all></view>");
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Marks the index active in tDatabase before any row is added.
        exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1"));
        const QString romashka = contact(QStringLiteral("Ромашка"));
        const QString store = office(romashka, QStringLiteral("Склад"), QStringLiteral("ул. Тверская, 7"));
        person(romashka, store, QStringLiteral("Смирнов"), QStringLiteral("Олег"));
        m_lutik = contact(QStringLiteral("Лютик"));
        const QString main = office(m_lutik, QStringLiteral("Главный офис"), QStringLiteral("Тверская, 12"));
        person(m_lutik, main, QStringLiteral("Иванов"), QStringLiteral("Иван"));
        person(m_lutik, main, QStringLiteral("Петров"), QStringLiteral("Олег"));
        // No office, no person; its word stands past the part the index reads at once.
        QString note;
        while (note.size() < 6000) note += QStringLiteral("поле ");
        contact(QStringLiteral("Колокольчик"), note + QStringLiteral("незабудка"));
        const QString oduvanchik = contact(QStringLiteral("Одуванчик"));
        office(oduvanchik, QStringLiteral("Главный офис"), QStringLiteral("Ленина, 3"));
        event(oduvanchik, QStringLiteral("звонок Тверская Иванов"));
        const QString partners = contact(QStringLiteral("Иванов и партнеры"));
        const QString theirs = office(partners, QStringLiteral("Главный офис"), QStringLiteral("Садовая, 1"));
        person(partners, theirs, QStringLiteral("Кузнецов"), QStringLiteral("Олег"));
        // The rebuild runs on the same write transaction as the inserts and is committed together
        // with them.
        dtmMain->trnWorkWrite.startIfNeeded();
        {
            FbStatement rebuild;
            rebuild.setDatabase(&dtmMain->dtbMain);
            rebuild.setTransaction(&dtmMain->trnWorkWrite);
            // The procedure is run through a select; only its execution matters, and the count is
            // never read.
            rebuild.setSql(QStringLiteral("select count(*) from \"pFTIRebuild\""));
            rebuild.execute();
            rebuild.close();
        }
        dtmMain->trnWorkWrite.commit();
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Waits until the word bar is shown before any test types into it.
        QTRY_VERIFY(frmMain->edtWords->isVisible());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    void cleanupTestCase() { m_fix.stop(); }

    void cleanup() {
        // Clears the words after each test and drops the errors it left.
        search(QString());
        m_errors.clear();
    }

    // A search that finds nobody leaves nothing below, and a person cannot be
    // added under the contact that was current before.
    void emptyResultEmptiesTheDetails() {
        // A search that finds Лютик comes first, so its offices and two people are loaded and the
        // details have something to lose.
        search(QStringLiteral("лютик"));
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_lutik)));
        QTRY_COMPARE(listed(dtmWork->qryPeople, "fSecondName"), (QStringList{QStringLiteral("Иванов"), QStringLiteral("Петров")}));
        QTRY_VERIFY(!dtmWork->qryOffice.isEmpty());

        // A word that no record holds.
        search(QStringLiteral("нетакогослова"));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QVERIFY(dtmWork->qryContact.isEmpty());
        QTest::qWait(300);   // past the lists' follow-up
        QCOMPARE(page()->grdOffice->model()->rowCount(), 0);
        QCOMPARE(page()->grdPeople->model()->rowCount(), 0);
        // A dataset that is closed, or open with no rows, both count as empty.
        QVERIFY(!dtmWork->qryOffice.isActive() || dtmWork->qryOffice.isEmpty());
        QVERIFY(!dtmWork->qryPeople.isActive() || dtmWork->qryPeople.isEmpty());

        const QString before = one(QStringLiteral("select count(*) from \"tPeople\""));
        bool opened = false;
        // If a person dialog opened anyway, the hook would type a name and press OK, so an added
        // person would show in the counts below; Cancel closes a dialog that stays open so the
        // modal call returns.
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            opened = true;
            QWidget *name = qobject_cast<QWidget *>(d.Layout->RowByName(QStringLiteral("SecondName"))->Editor());
            name->setFocus();
            QTest::keyClicks(name, QStringLiteral("Скрытый"));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
            if (d.isVisible()) d.btnCancel->click();
        };
        // Resets the static hook when the test leaves, even on a failed check, so later tests open
        // dialogs normally.
        const auto unhook = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        // Runs the pending deferred deletions before the window is activated and the grid is
        // focused.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
        page()->grdPeople->setFocus();
        // Ctrl+Insert on the people grid must open no dialog and add no person while no contact is
        // current.
        QTest::keyClick(page()->grdPeople, Qt::Key_Insert, Qt::ControlModifier);
        QVERIFY(!opened);
        QCOMPARE(one(QStringLiteral("select count(*) from \"tPeople\"")), before);
        QCOMPARE(one(QStringLiteral("select count(*) from \"tPeople\" where \"fSecondName\" = 'Скрытый'")), QStringLiteral("0"));
    }

    // A contact is found by its own, an office's or a person's words (all of
    // a search's words in one of them), never by an event's; its people
    // list shows the people whose words match, all of them when none does.
    void contactsAndPeopleOfASearch_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("wanted");   // the words as the index holds them
        QTest::addColumn<int>("contacts");
        QTest::newRow("own name") << QStringLiteral("ромашка") << QStringList{QStringLiteral("РОМАШКА")} << 1;
        // Ромашка and Лютик have offices on Тверская; Одуванчик holds the word only in its event
        // and stays out.
        QTest::newRow("office address") << QStringLiteral("Тверская") << QStringList{QStringLiteral("ТВЕРСКАЯ")} << 2;
        // Лютик is found through its person Иванов, and Иванов и партнеры through its own name.
        QTest::newRow("person or own name") << QStringLiteral("иванов") << QStringList{QStringLiteral("ИВАНОВ")} << 2;
        // Смирнов, Петров and Кузнецов are all Олег, one under each of three contacts.
        QTest::newRow("people's first names") << QStringLiteral("олег") << QStringList{QStringLiteral("ОЛЕГ")} << 3;
        // ИВАН* finds Лютик through Иван and Иванов, and the partners through their own name.
        QTest::newRow("word start") << QStringLiteral("@!*иван") << QStringList{QStringLiteral("ИВАН*")} << 2;
        QTest::newRow("long note") << QStringLiteral("незабудка") << QStringList{QStringLiteral("НЕЗАБУДКА")} << 1;
        // Both words sit in one person, Иванов Иван; the partners' name lacks ИВАН as a whole
        // word.
        QTest::newRow("two words of one person") << QStringLiteral("иван иванов") << QStringList{QStringLiteral("ИВАН"), QStringLiteral("ИВАНОВ")} << 1;
        QTest::newRow("an office's name") << QStringLiteral("склад") << QStringList{QStringLiteral("СКЛАД")} << 1;
        QTest::newRow("an event's word only") << QStringLiteral("звонок") << QStringList{QStringLiteral("ЗВОНОК")} << 0;
        // Лютик's own name and its person Иванов are different records, so nothing matches.
        QTest::newRow("words of two records") << QStringLiteral("лютик иванов") << QStringList{QStringLiteral("ЛЮТИК"), QStringLiteral("ИВАНОВ")} << 0;
    }
    void contactsAndPeopleOfASearch() {
        QFETCH(QString, text);
        QFETCH(QStringList, wanted);
        QFETCH(int, contacts);
        // Lists the contacts whose own text, or the text of any of their offices or people, holds
        // every wanted word.
        const QString byHand = QStringLiteral("select c.\"fName\" from \"tContact\" c where (c.\"fObject\" > '000000000000') and (%1 "
                                              "or exists(select 1 from \"tOffice\" o where o.\"fContact\" = c.\"fObject\" and %2) "
                                              "or exists(select 1 from \"tPeople\" p where p.\"fContact\" = c.\"fObject\" and %3))")
                                   .arg(words(contactText(), wanted), words(officeText(), wanted), words(peopleText(), wanted));
        const QStringList expected = column(byHand);
        // Pins the hand query to the row's count, so a change in the data shows before the search
        // itself is checked.
        QCOMPARE(expected.size(), contacts);

        search(text);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // The window must list exactly the names the hand query found.
        QCOMPARE(listed(dtmWork->qryContact, "fName"), expected);

        // Each contact's people, as the list shows them once the contact is current.
        for (const QString &name : expected) {
            // Making each found contact current drives the office and people lists checked below.
            QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fName"), Variant(name)));
            const QString id = dtmWork->qryContact.fieldByName(QStringLiteral("fObject"))->value().toString().trimmed();
            // Waits until the office list follows the current contact: its fContact equals the
            // contact's id, or the list is empty when the contact has no office, as for
            // Колокольчик.
            QTRY_COMPARE(dtmWork->qryOffice.isEmpty() ? QString() : dtmWork->qryOffice.fieldByName(QStringLiteral("fContact"))->value().toString().trimmed(),
                         one(QStringLiteral("select coalesce(max(o.\"fContact\"), '') from \"tOffice\" o where o.\"fContact\" = '%1'").arg(id)));
            const QString of = QStringLiteral("from \"tPeople\" p where p.\"fContact\" = '%1'").arg(id);
            // Keeps the contact's people that match the words; under иванов none of the partners'
            // people does, so the fallback lists all of them, which is Кузнецов.
            QStringList people = column(QStringLiteral("select p.\"fSecondName\" %1 and %2").arg(of, words(peopleText(), wanted)));
            if (people.isEmpty()) people = column(QStringLiteral("select p.\"fSecondName\" ") + of);
            QTRY_COMPARE(listed(dtmWork->qryPeople, "fSecondName"), people);
            // The grid must show as many rows as the dataset holds.
            QCOMPARE(page()->grdPeople->model()->rowCount(), people.size());
        }
    }

    // A click on "Человек" shows all of the contact's people again.
    void peopleLabelDropsTheWords() {
        // With иванов as the search and Лютик current, only Иванов is listed.
        search(QStringLiteral("иванов"));
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_lutik)));
        QTRY_COMPARE(listed(dtmWork->qryPeople, "fSecondName"), QStringList{QStringLiteral("Иванов")});
        QLabel *label = page()->lblPeople;
        QTest::mouseClick(label, Qt::LeftButton);
        QTRY_COMPARE(listed(dtmWork->qryPeople, "fSecondName"), (QStringList{QStringLiteral("Иванов"), QStringLiteral("Петров")}));
        // The contact list keeps the search's two contacts; only the people list drops the words.
        QCOMPARE(listed(dtmWork->qryContact, "fName"), (QStringList{QStringLiteral("Иванов и партнеры"), QStringLiteral("Лютик")}));
    }

};

QTEST_MAIN(TestWordBar)
#include "tst_wordbar.moc"
