/*
 * Drives the search window, saved filters and the main window's word bar end to end, on a database
 * started by MainWindowFixture, and checks both what the widgets show and what the statements
 * return. initTestCase starts the database, seeds three contacts in two groups with people and
 * events, rebuilds the word index and opens the main window with the find command installed.
 * cleanup closes any open search window, empties the collected errors and puts the administrator
 * back after each case. Helpers insert rows through plain SQL and pass each new id to
 * pObjectChanged; two contact sets are built on first use and shared by the data-driven cases. All
 * cases share one database, so rows an earlier case adds are among what later cases find.
 */
#include "AppServices.h"
#include "Cp1251.h"
#include "Login.h"
#include "LongNote.h"
#include "MainWindowFixture.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "RealDatabase.h"
#include "RxMemoryData.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UcmpQDDateEdit.h"
#include "UcmpQDEdit.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmDataDlg.h"
#include "UfrmFind.h"
#include "UfrmForm.h"
#include "UfrmMain.h"
#include "UprgAnalyser.h"
#include "UprgFieldControls.h"
#include "UprgWidgetUtils.h"
#include "UqdScheme.h"
#include "UqdVarUtils.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QToolBar>
#include <QtTest>

// Search, saved filters and the word bar, through the main window on a
// database made from the system's templates, driven offscreen.
class TestFind : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // The fixture's own error list, held by reference: clearing or reading it here clears or reads
    // the fixture's list, which the cases compare after each action.
    QStringList &m_errors = m_fix.errors;
    // The administrator's identity as read after startDatabase; restoreUser rebuilds the current
    // user from these after a case has switched to another one. m_group2 is a second group that
    // holds Гамма Чужая, the record a plain user of m_group must not find.
    QString m_admin, m_group, m_group2, m_rights, m_name;
    // Ids of the two choice entries made by makeSplitContacts; m_tagRed left empty means those
    // contacts are not made yet.
    QString m_tagRed, m_tagBlue;

    QString newId(const char *prefix) { return m_fix.newId(prefix); }
    // Writes through the main module's write transaction. Values are spliced into the SQL text
    // with arg, so any value with an apostrophe must have it doubled by the caller, as
    // makeEmptyColumnContacts does.
    void exec(const QString &sql) { ExecCommand(dtmMain->trnWorkWrite, sql); }
    QString one(const QString &sql) { return m_fix.mainOne(sql); }
    // Every row of the select, columns joined by "|", rows by new lines.
    QString rows(const QString &sql) { return TextRows(dtmMain->dtbMain, dtmMain->trnWorkRead, sql).join(u'\n'); }
    // Each insert helper calls this after its insert, passing the new id and the table's name
    // without its leading "t", for example "Contact" for tContact.
    void changed(const QString &id, const char *table) {
        exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', '%2')").arg(id, QLatin1String(table)));
    }
    // Inserts a contact in the given group with kind '-3' and returns its new "TC" id.
    QString contact(const QString &name, const QString &group) {
        const QString id = newId("TC");
        exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('%1', '%2', '%3', '-3')").arg(id, group, name));
        changed(id, "Contact");
        return id;
    }
    // The last name goes into both fSecondName and fLastName, so conditions on either column find
    // the person; the office is '-3'.
    QString people(const QString &contactId, const QString &lastName) {
        const QString id = newId("TP");
        exec(QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fLastName\") values ('%1', '%2', '-3', '%3', '%3')")
                 .arg(id, contactId, lastName));
        changed(id, "People");
        return id;
    }
    // An event not done, dated 2026-03-05, whose fRef is its own contact; that date is the one the
    // word bar's date range in wordBar picks out.
    QString event(const QString &contactId, const QString &desc) {
        const QString id = newId("TE");
        exec(QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                            "values ('%1', '%2', '%2', cast('2026-03-05' as timestamp), '%3', 0, '-3')")
                 .arg(id, contactId, desc));
        changed(id, "Event");
        return id;
    }
    // Collects one column of every row, trimmed and sorted so comparisons do not depend on the
    // list's order. A dataset that is not open gives an empty list; otherwise every row is fetched
    // before recordCount is read.
    static QStringList names(FbDataSet &ds, const char *field = "fName") {
        QStringList out;
        if (!ds.isActive()) return out;
        ds.fetchAll();
        for (int r = 0; r < ds.recordCount(); ++r) out << ds.rowValue(r, ds.fieldByName(QLatin1String(field))->index()).toString().trimmed();
        out.sort();
        return out;
    }

    // The rows' names in the list's own order.
    static QStringList ordered(FbDataSet &ds) {
        QStringList out;
        ds.fetchAll();
        for (int r = 0; r < ds.recordCount(); ++r) out << ds.rowValue(r, ds.fieldByName(QStringLiteral("fName"))->index()).toString().trimmed();
        return out;
    }
    // Inserts an office with city '-3' and returns its new "TO" id.
    QString office(const QString &contactId, const QString &name) {
        const QString id = newId("TO");
        exec(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\") values ('%1', '%2', '%3', '-3')").arg(id, contactId, name));
        changed(id, "Office");
        return id;
    }
    // Ticks one choice of the Contact.Tags field for a contact by writing a tMCData row; unlike
    // the other helpers it does not call pObjectChanged.
    void choose(const QString &contactId, const QString &tag) {
        exec(QStringLiteral("insert into \"tMCData\" (\"fObject\", \"fRef\", \"fClass\", \"fVal\") values ('%1', '%2', 'Contact.Tags', '%3')")
                 .arg(newId("TM"), contactId, tag));
    }

    // Four contacts of their own, made once for the cases below: offices,
    // people, events and choices, each missing from one of them.
    void makeSplitContacts() {
        // Runs once: the data functions of more than one row call it, and the ids must stay the
        // ones the first call made.
        if (!m_tagRed.isEmpty()) return;
        // Adds a multi_case field named Tags to the Contact table description held in memory, so a
        // condition on zone 0, field Tags can be resolved; the database rows alone would not give
        // the field a description.
        TqdNode *fields = dtmMain->TableMeta(QStringLiteral("Contact"))->ChildByName(QStringLiteral("fields"));
        TqdNode *tags = fields->AddChild(QStringLiteral("field"));
        tags->AddChild(QStringLiteral("name"))->Content().SetString(QStringLiteral("Tags"));
        tags->AddChild(QStringLiteral("type"))->Content().SetString(QStringLiteral("multi_case"));
        tags->AddChild(QStringLiteral("caption"))->Content().SetString(QStringLiteral("метки"));
        m_tagRed = newId("TR");
        m_tagBlue = newId("TB");
        // Both dictionary entries share one text; only their ids tell them apart in the cases.
        for (const QString &t : {m_tagRed, m_tagBlue})
            exec(QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values ('%1', 'метка', 'Contact.Tags')").arg(t));
        // Like event, but the event is marked done and takes its date, so the cases can pick
        // events by period.
        const auto dated = [this](const QString &contactId, const char *day, const QString &desc) {
            const QString id = newId("TE");
            exec(QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                "values ('%1', '%2', '%2', cast('%3' as timestamp), '%4', 1, '-3')")
                     .arg(id, contactId, QLatin1String(day), desc));
            changed(id, "Event");
        };
        const QString one = contact(QStringLiteral("Сп Один"), m_group), two = contact(QStringLiteral("Сп Два"), m_group),
                      three = contact(QStringLiteral("Сп Три"), m_group), four = contact(QStringLiteral("Сп Четыре"), m_group);
        office(one, QStringLiteral("Склад"));
        office(three, QStringLiteral("Главный"));
        office(four, QStringLiteral("Склад"));
        people(one, QStringLiteral("Орлов"));
        people(four, QStringLiteral("Орлова"));
        dated(one, "2026-03-05", QStringLiteral("договор"));
        dated(two, "2026-04-10", QStringLiteral("звонок"));
        dated(four, "2026-03-20", QStringLiteral("договор"));
        choose(one, m_tagRed);
        choose(one, m_tagBlue);
        choose(two, m_tagRed);
        choose(four, m_tagBlue);
    }

    // Triggers the main window's find action; SearchWindow holds the open search window and is
    // null when none opened, and the wait lets later clicks reach a shown window.
    TfrmFind *openSearch() {
        frmMain->TBItem12->trigger();
        TfrmFind *w = TfrmFind::SearchWindow;
        if (w) QTest::qWaitForWindowExposed(w);
        return w;
    }
    // Walks the menu one level per path entry by exact action text; if two actions share a text
    // the last one wins. Returns null when a level has no such action, when a middle entry has no
    // submenu, or when the path is empty.
    static QAction *menuItem(QMenu *menu, const QStringList &path) {
        QMenu *m = menu;
        for (int i = 0; i < path.size(); ++i) {
            QAction *found = nullptr;
            for (QAction *a : m->actions())
                if (a->text() == path[i]) found = a;
            if (!found) return nullptr;
            if (i == path.size() - 1) return found;
            m = found->menu();
            if (!m) return nullptr;
        }
        return nullptr;
    }
    // Adds a row through the Add menu as the user does.
    static void addRow(TfrmFind *w, const QStringList &path) {
        QTest::mouseClick(w->btnAdd, Qt::LeftButton);
        QAction *a = menuItem(w->btnAdd->Menu(), path);
        QVERIFY2(a, qPrintable(path.join(u'/')));
        a->trigger();
        // The menu is hidden by hand after triggering so it does not stay open over the next step.
        w->btnAdd->Menu()->hide();
    }
    static TqdNode *zoneField(int zone, const char *name) { return FindZoneField(zone, QLatin1String(name)); }

    // Contacts with and without offices, people and events, with empty
    // columns and apostrophes, made once for the empty-column cases.
    void makeEmptyColumnContacts() {
        // Set before any insert, so a failure part-way never makes the set a second time.
        if (m_emptyColumnsMade) return;
        m_emptyColumnsMade = true;
        const auto make = [this](const char *name, const char *fullName) {
            const QString id = newId("TC");
            // A null fullName gives SQL null; any other text, including an empty one, is quoted
            // with its apostrophes doubled, so "" stores an empty string and not null.
            const QString full = fullName ? u'\'' + QString::fromUtf8(fullName).replace(u'\'', QStringLiteral("''")) + u'\'' : QStringLiteral("null");
            exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fKind\") values ('%1', '%2', '%3', %4, '-3')")
                     .arg(id, m_group, QString::fromUtf8(name), full));
            changed(id, "Contact");
            return id;
        };
        // The three row helpers take the column's value as SQL text already quoted or as null, so
        // apostrophes are doubled in the literals below.
        const auto officeOf = [this](const QString &contactId, const QString &nameSql) {
            const QString id = newId("TO");
            exec(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\") values ('%1', '%2', %3, '-3')").arg(id, contactId, nameSql));
            changed(id, "Office");
        };
        const auto personOf = [this](const QString &contactId, const QString &nameSql) {
            const QString id = newId("TP");
            exec(QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\") values ('%1', '%2', '-3', %3)")
                     .arg(id, contactId, nameSql));
            changed(id, "People");
        };
        const auto eventOf = [this](const QString &contactId, const QString &descSql) {
            const QString id = newId("TE");
            exec(QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                "values ('%1', '%2', '%2', cast('2026-05-05' as timestamp), %3, 0, '-3')")
                     .arg(id, contactId, descSql));
            changed(id, "Event");
        };
        const QString one = make("Ключ Альт", "ООО «Д'Арт»");
        make("Ключ Бас", nullptr);
        const QString three = make("Ключ Вега", ""), four = make("Ключ Гора", "Ромашка");
        officeOf(one, QStringLiteral("'Хранилище O''Brien'"));
        officeOf(one, QStringLiteral("'Главный'"));
        officeOf(three, QStringLiteral("null"));
        officeOf(four, QStringLiteral("'Хранилище'"));
        personOf(one, QStringLiteral("'Д''Артаньян'"));
        personOf(three, QStringLiteral("null"));
        personOf(four, QStringLiteral("'Петров'"));
        eventOf(one, QStringLiteral("'письмо д''Арту'"));
        eventOf(three, QStringLiteral("null"));
        eventOf(four, QStringLiteral("'встреча'"));
    }
    // Set by makeEmptyColumnContacts on its first call; it guards that method the way m_tagRed
    // guards makeSplitContacts.
    bool m_emptyColumnsMade = false;

    // The first column of every row of the select, sorted.
    QStringList ids(const QString &sql) {
        QStringList out = TextRows(dtmMain->dtbMain, dtmMain->trnWorkRead, sql);
        for (QString &s : out) s = s.trimmed();
        out.sort();
        return out;
    }
    // The fObject column of every row, trimmed and sorted through names.
    static QStringList ids(FbDataSet &ds) { return names(ds, "fObject"); }
    // The contacts among the records a select finds.
    QStringList contactIds(const QString &sql) {
        return ids(QStringLiteral("select x.\"fObject\" from (%1) x join \"tContact\" c on c.\"fObject\" = x.\"fObject\"").arg(sql));
    }
    // A condition row added through the Add menu, its value typed in.
    static void addTypedRow(TfrmFind *w, const QString &row) {
        const QStringList p = row.split(u'|');   // rule|zone|field|value
        if (p[0] == QLatin1String("И")) addRow(w, {p[1], p[2]});
        else addRow(w, {QStringLiteral("Дополнительно"), p[0], p[1], p[2]});
        // The new row is always last; a row whose editor is not a line edit stops the helper here.
        auto *edit = qobject_cast<QLineEdit *>(w->Rows.last().editor);
        QVERIFY(edit);
        edit->setFocus();
        // keyClicks knows Latin-1 only: every character goes as its own text.
        for (const QChar c : p[3]) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        // Confirms every character reached the editor before the caller searches.
        QCOMPARE(edit->text(), p[3]);
    }

private:
    // Makes the administrator the current user again from the values saved in initTestCase.
    void restoreUser() {
        dtmMain->SetCurrentUser(*MakeVarList({Variant("fObject"), Variant(m_admin), Variant("fGroup"), Variant(m_group),
                                              Variant("fName"), Variant(m_name), Variant("fRights"), Variant(m_rights)}));
    }

private slots:
    // Seeds Альфа Иванов and Бета Петров in the administrator's group and Гамма Чужая in a second
    // group; Альфа and Гамма each get a person (Сидоров, Сидорова) and an event mentioning
    // "договору", while Бета gets neither.
    void initTestCase() {
        m_fix.answer = false;   // as a program with no one to ask
        // One connection and the default window size; the settings text is the view the window
        // starts with.
        m_fix.secondConnection = false;
        m_fix.windowSize = {};
        m_fix.settings = QStringLiteral("<view><all><contact>1</contact></all></view>");
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_admin = dtmMain->CurrentUserID;
        m_group = dtmMain->CurrentUserGroup.trimmed();
        m_rights = dtmMain->CurrentUserRights;
        m_name = dtmMain->CurrentUserName;
        m_group2 = newId("TG");
        exec(QStringLiteral("insert into \"tGroup\" (\"fObject\", \"fName\") values ('%1', 'Вторая')").arg(m_group2));
        // The word index flag is set before the seed rows are written and again after the rebuild,
        // so it is 1 whatever the rebuild leaves.
        exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1"));
        const QString alpha = contact(QStringLiteral("Альфа Иванов"), m_group);
        const QString beta = contact(QStringLiteral("Бета Петров"), m_group);
        const QString gamma = contact(QStringLiteral("Гамма Чужая"), m_group2);
        people(alpha, QStringLiteral("Сидоров"));
        people(gamma, QStringLiteral("Сидорова"));
        event(alpha, QStringLiteral("встреча по договору"));
        event(gamma, QStringLiteral("звонок по договору"));
        {
            // pFTIRebuild is run as a select with count(*) so the whole procedure executes, then
            // the write transaction is committed so its index rows are seen by the reading
            // transaction.
            FbStatement rebuild;
            rebuild.setDatabase(&dtmMain->dtbMain);
            rebuild.setTransaction(&dtmMain->trnWorkWrite);
            dtmMain->trnWorkWrite.startIfNeeded();
            rebuild.setSql(QStringLiteral("select count(*) from \"pFTIRebuild\""));
            rebuild.execute();
            rebuild.close();
            dtmMain->trnWorkWrite.commit();
        }
        exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1"));
        // Installs the find command before the window is shown, so the action openSearch triggers
        // opens the search window.
        m_fix.beforeShow = [](TfrmMain &window) { InstallFindCommand(&window); };
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The four work lists are opened with the module's variables bound, so cases can read and
        // compare them from the start.
        for (FbDataSet *ds : {static_cast<FbDataSet *>(&dtmWork->qryContact), &dtmWork->qryOffice, &dtmWork->qryPeople, &dtmWork->qryEvent}) {
            dtmMain->BindVariables(*ds);
            ds->open();
        }
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    // The search window is deleted before the fixture stops, while the database and main window it
    // uses still exist.
    void cleanupTestCase() {
        if (TfrmFind::SearchWindow) delete TfrmFind::SearchWindow.data();
        m_fix.stop();
    }

    // qWait gives the event loop a turn so the closing window can finish going before the next
    // case; the errors are emptied and the administrator restored, since several cases switch
    // users or leave errors behind.
    void cleanup() {
        if (TfrmFind::SearchWindow) TfrmFind::SearchWindow->close();
        QTest::qWait(1);
        m_errors.clear();
        restoreUser();
    }

    // ---- the word analyser against the database's own tokenizer ----

    void analyserMatchesTheDatabase_data() {
        QTest::addColumn<QString>("text");
        // An empty list only compares the two word lists with each other, for text whose exact
        // words the case does not fix.
        QTest::addColumn<QStringList>("words");   // in the database's order; none: not checked
        QTest::newRow("names") << QStringLiteral("Пётр Иванов, ООО «Альфа»")
                               << QStringList{QStringLiteral("АЛЬФА"), QStringLiteral("ИВАНОВ"), QStringLiteral("ООО"), QStringLiteral("ПЕТР")};
        QTest::newRow("mixed") << QStringLiteral("ИвановPetrov tel 12-34-56 3D Т34 abc-def") << QStringList();
        QTest::newRow("long") << QString(35, u'ж') + QStringLiteral(" ab ЁЛКА ёлка")
                              << QStringList{QStringLiteral("ЕЛКА"), QString(29, u'Ж')};
        QTest::newRow("yo inside words") << QStringLiteral("Королёв, партнёр; мушкетёры ёлочный Ёжик-ёжик 12-ёжик")
                                         << QStringList{QStringLiteral("ЕЖИК"), QStringLiteral("ЕЛОЧНЫЙ"), QStringLiteral("КОРОЛЕВ"),
                                                        QStringLiteral("МУШКЕТЕРЫ"), QStringLiteral("ПАРТНЕР")};
        QTest::newRow("yo cut at 29") << QString(28, u'ж') + QStringLiteral("ёё ") + QString(30, u'ё')
                                      << QStringList{QString(29, u'Е'), QString(28, u'Ж') + u'Е'};
    }
    // The analyser's words have their last character dropped before comparing. Both lists are
    // sorted by their CP1251 bytes, so they meet in one order that the expected lists are written
    // in; distinct in the select keeps each database word once.
    void analyserMatchesTheDatabase() {
        QFETCH(QString, text);
        QFETCH(QStringList, words);
        const int h = NewAnalyser();
        const int n = Analyse(h, text);
        QStringList ours;
        for (int i = 0; i < n; ++i) ours << GetWordText(h, i).chopped(1);
        FreeAnalyser(h);
        FbStatement q;
        q.setDatabase(&dtmMain->dtbMain);
        q.setTransaction(&dtmMain->trnWorkRead);
        q.setSql(QStringLiteral("select distinct \"oWord\" from \"pFTIWords\"(:\"aText\")"));
        q.setParam(QStringLiteral("aText"), Variant(text));
        dtmMain->trnWorkRead.startIfNeeded();
        q.execute();
        QStringList theirs;
        for (; !q.eof(); q.next()) theirs << q.value(0).toString().trimmed();
        dtmMain->trnWorkRead.commit();
        std::sort(ours.begin(), ours.end(), [](const QString &a, const QString &b) { return Cp1251::encode(a) < Cp1251::encode(b); });
        std::sort(theirs.begin(), theirs.end(), [](const QString &a, const QString &b) { return Cp1251::encode(a) < Cp1251::encode(b); });
        QCOMPARE(ours, theirs);
        if (!words.isEmpty()) QCOMPARE(theirs, words);
    }

    // ---- the window ----

    void rowsAddRemoveAndComeBack() {
        dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
        TfrmFind *w = openSearch();
        QVERIFY(w);
        QVERIFY(w->isVisible());
        QVERIFY(w->windowFlags() & Qt::WindowStaysOnTopHint);
        QCOMPARE(w->btnOK->text(), QStringLiteral("Закрыть"));
        QVERIFY(!w->btnCancel->isVisible() && !w->edtName->isVisible());
        QCOMPARE(w->Rows.size(), 0);
        // Rows added this way show the rule and the zone/field path; the third row, added under
        // Дополнительно, carries the rule ИЛИ and the label Событие/Описание.
        addRow(w, {QStringLiteral("Контакт"), QStringLiteral("Название")});
        addRow(w, {QStringLiteral("Человек"), QStringLiteral("Фамилия")});
        addRow(w, {QStringLiteral("Дополнительно"), QStringLiteral("ИЛИ"), QStringLiteral("Событие"), QStringLiteral("Описание")});
        QCOMPARE(w->Rows.size(), 3);
        QCOMPARE(w->Rows[2].ruleLabel->text(), QStringLiteral("ИЛИ"));
        QCOMPARE(w->Rows[2].fieldLabel->text(), QStringLiteral("Событие/Описание"));
        QTest::keyClicks(w->Rows[0].editor, QStringLiteral("alpha"));
        QTest::keyClicks(w->Rows[2].editor, QStringLiteral("meet"));
        SaveWidgetShot(w, QStringLiteral("find_search"));
        // The middle row goes once its own click is over.
        QTest::mouseClick(w->Rows[1].remove, Qt::LeftButton);
        // Removal waits until the click's handling is over: right after the click there are still
        // three rows, and QTRY waits for two.
        QCOMPARE(w->Rows.size(), 3);
        QTRY_COMPARE(w->Rows.size(), 2);
        // After the removal the rows are laid out again RowPitch apart with the Add button one
        // pitch below the last row, and the remaining remove button's tag holds its new row number
        // in its upper 16 bits (1 for the second row).
        QCOMPARE(w->Rows[0].editor->y() + TfrmFind::RowPitch, w->Rows[1].editor->y());
        QCOMPARE(w->btnAdd->y(), w->Rows[1].editor->y() + TfrmFind::RowPitch);
        QCOMPARE(ControlTag(w->Rows[1].remove) >> 16, 1);
        // Focus goes remove button, editor, for each row in turn, then the Add button.
        QCOMPARE(w->Rows[0].remove->nextInFocusChain(), w->Rows[0].editor);
        QCOMPARE(w->Rows[0].editor->nextInFocusChain(), w->Rows[1].remove);
        QCOMPARE(w->Rows[1].remove->nextInFocusChain(), w->Rows[1].editor);
        QCOMPARE(w->Rows[1].editor->nextInFocusChain(), w->btnAdd);
        // Closing with OK keeps the rows: reopening gives the typed text back, and the former
        // third row comes back with rule 2 (ИЛИ) and zone 3 (Событие).
        QTest::mouseClick(w->btnOK, Qt::LeftButton);
        QTRY_VERIFY(!TfrmFind::SearchWindow);
        w = openSearch();
        QCOMPARE(w->Rows.size(), 2);
        QCOMPARE(qobject_cast<QLineEdit *>(w->Rows[0].editor)->text(), QStringLiteral("alpha"));
        QCOMPARE(w->Rows[1].rule, 2);
        QCOMPARE(w->Rows[1].zone, 3);
    }

    // The SQL item appears in the Add menu only when the button is clicked with Shift held.
    void sqlItemOnlyWithShiftForAnAdministrator() {
        dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
        TfrmFind *w = openSearch();
        QTest::mouseClick(w->btnAdd, Qt::LeftButton);
        QVERIFY(w->btnAdd->Menu()->isVisible());
        QVERIFY(!w->mitSQL->isVisible());
        w->btnAdd->Menu()->hide();
        QTest::mouseClick(w->btnAdd, Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(w->mitSQL->isVisible());
        w->btnAdd->Menu()->hide();
        // Someone else may not switch.
        dtmMain->SetCurrentUser(*MakeVarList({Variant("fObject"), Variant(QStringLiteral("TU0000000001")), Variant("fGroup"),
                                              Variant(m_group), Variant("fName"), Variant("other"), Variant("fRights"), Variant("0")}));
        // A user with rights "0" triggering the item stays in row mode and gets exactly one error.
        w->mitSQL->trigger();
        QVERIFY(!w->TextMode);
        QCOMPARE(m_errors.size(), 1);
        restoreUser();
        w->mitSQL->trigger();
        // In text mode the condition grid and the zone area are hidden.
        QVERIFY(w->TextMode);
        QVERIFY(!w->grdFind->isVisible() && !w->sbxZones->isVisible());
        // The trailing spaces and blank lines are trimmed when the text is written under
        // values/contact, and the text runs as typed: it finds only Бета Петров.
        w->memos[0]->setPlainText(QStringLiteral("c.\"fName\" starting with 'Бета'  \n\n"));
        SaveWidgetShot(w, QStringLiteral("find_sql"));
        TqdNode doc(nullptr, QStringLiteral("filter"));
        w->WriteFilter(&doc);
        QCOMPARE(NodeText(doc.ChildByName(QStringLiteral("values")), QStringLiteral("contact")), QStringLiteral("c.\"fName\" starting with 'Бета'"));
        QTest::mouseClick(w->btnFind, Qt::LeftButton);
        QCOMPARE(names(w->qryFind), QStringList{QStringLiteral("Бета Петров")});
    }

    // Builds a table description of its own so each field type can be tried without touching the
    // real one.
    void editorsByKind() {
        dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
        TfrmFind *w = openSearch();
        TqdNode table(nullptr, QStringLiteral("table"));
        table.AddChild(QStringLiteral("name"))->Content().SetString(QStringLiteral("Contact"));
        const auto field = [&table](const char *name, const char *type) {
            TqdNode *f = table.ForceChild(QStringLiteral("fields"))->AddChild(QStringLiteral("field"));
            f->AddChild(QStringLiteral("name"))->Content().SetString(QLatin1String(name));
            f->AddChild(QStringLiteral("type"))->Content().SetString(QLatin1String(type));
            f->AddChild(QStringLiteral("caption"))->Content().SetString(QLatin1String(name));
            return f;
        };
        TqdNode *real = field("Real", "float");
        // A float field with an empty value throws and adds no row.
        QVERIFY_THROWS_EXCEPTION(std::exception, w->AddCondition(0, 0, QString(), real));
        QCOMPARE(w->Rows.size(), 0);
        w->AddCondition(0, 0, QStringLiteral("5"), field("Count", "integer"));
        // An integer value that is not a number throws; "5" before it is accepted.
        QVERIFY_THROWS_EXCEPTION(std::exception, w->AddCondition(0, 0, QStringLiteral("x5"), field("Bad", "integer")));
        w->AddCondition(0, 0, QStringLiteral("2024.03.01/2024.03.31"), field("When", "datetime"));
        w->AddCondition(0, 0, QStringLiteral("SHORT"), field("Place", "refhier"));
        w->LayoutRows();
        // A hierarchical reference whose id is not in the database shows "---" on its button but
        // keeps the value.
        QCOMPARE(qobject_cast<QPushButton *>(w->Rows[2].editor)->text(), QStringLiteral("---"));
        TqdNode doc(nullptr, QStringLiteral("filter"));
        w->WriteFilter(&doc);
        TqdNode *values = doc.ChildByName(QStringLiteral("values"));
        // Three values are written: the integer one as "      5.00000000", the date range as typed
        // and the unknown reference id as it was given; the failed rows add nothing.
        QCOMPARE(values->ChildCount(), 3);
        QCOMPARE(NodeText(values->Child(0), QStringLiteral("val")), QStringLiteral("      5.00000000"));
        QCOMPARE(NodeText(values->Child(1), QStringLiteral("val")), QStringLiteral("2024.03.01/2024.03.31"));
        QCOMPARE(NodeText(values->Child(2), QStringLiteral("val")), QStringLiteral("SHORT"));
    }

    // The hook stands in for the modal dialog run by Execute: it reads both levels, then picks no
    // value on the outer level and calls LevelChosen so the inner level is emptied, and the id
    // comes back as "-3".
    void selectHierLevels() {
        // Two levels: Region owns City.
        TqdNode table(nullptr, QStringLiteral("table"));
        table.AddChild(QStringLiteral("name"))->Content().SetString(QStringLiteral("Contact"));
        TqdNode *fields = table.AddChild(QStringLiteral("fields"));
        TqdNode *city = fields->AddChild(QStringLiteral("field"));
        city->AddChild(QStringLiteral("name"))->Content().SetString(QStringLiteral("City"));
        city->AddChild(QStringLiteral("caption"))->Content().SetString(QStringLiteral("Город"));
        city->AddChild(QStringLiteral("owner"))->Content().SetString(QStringLiteral("Region"));
        TqdNode *region = fields->AddChild(QStringLiteral("field"));
        region->AddChild(QStringLiteral("name"))->Content().SetString(QStringLiteral("Region"));
        region->AddChild(QStringLiteral("caption"))->Content().SetString(QStringLiteral("Область"));
        const QString r1 = newId("TH"), c1 = newId("TH");
        // Region is top-level (owner '<top>') and the city's owner is that region's row, so
        // opening on the city shows both levels filled.
        exec(QStringLiteral("insert into \"tRefHier\" (\"fObject\", \"fOwner\", \"fClass\", \"fValue\") values ('%1', '<top>', 'Contact.Region', 'Север')").arg(r1));
        exec(QStringLiteral("insert into \"tRefHier\" (\"fObject\", \"fOwner\", \"fClass\", \"fValue\") values ('%1', '%2', 'Contact.City', 'Полярный')").arg(c1, r1));
        QString id = c1;
        QString shownInner, shownOuter;
        TfrmSelectHier::ModalHook = [&](TfrmSelectHier &d) {
            QCOMPARE(d.Levels.size(), 2);
            shownInner = d.Levels[0].combo->Text();
            shownOuter = d.Levels[1].combo->Text();
            // An outer choice empties the inner level.
            d.Levels[1].combo->SelectKeyValue(Variant(ObjectID::None), true, true);
            d.LevelChosen(1);
            d.setResult(QDialog::Accepted);
        };
        // The guard clears the hook however the case ends, so later dialogs run for real.
        auto reset = qScopeGuard([] { TfrmSelectHier::ModalHook = nullptr; });
        QVERIFY(TfrmSelectHier::Execute(&table, city, id));
        QCOMPARE(shownInner, QStringLiteral("Полярный"));
        QCOMPARE(shownOuter, QStringLiteral("Север"));
        QCOMPARE(id, QStringLiteral("-3"));
        // The button alone also looks the id up and shows the city's value.
        TqdHierButton button(nullptr, &table, city);
        button.SetValue(c1);
        QCOMPARE(button.text(), QStringLiteral("Полярный"));
    }

    // ---- the run ----

    void run_data() {
        QTest::addColumn<QString>("conds");   // zone:rule:field:value;...
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<QString>("switches");
        QTest::newRow("none") << QString() << QStringList{} << QStringLiteral("---");
        // People rows are named by their two name parts, here the same last name twice; event rows
        // by their contact's name and description.
        QTest::newRow("people only") << QStringLiteral("2:0:LastName:сидоров")
                                     << QStringList{QStringLiteral("Сидоров  Сидоров"), QStringLiteral("Сидорова  Сидорова")} << QStringLiteral("ZZ-");
        QTest::newRow("contact and event")
            << QStringLiteral("0:0:Name:альфа;3:0:Desc:договор")
            << QStringList{QStringLiteral("Альфа Иванов"), QStringLiteral("Альфа Иванов: встреча по договору")} << QStringLiteral("ZZZ");
        // Both contacts are found by the administrator although Гамма is in the second group.
        QTest::newRow("contact or contact")
            << QStringLiteral("0:0:Name:альфа;0:2:Name:гамма")
            << QStringList{QStringLiteral("Альфа Иванов"), QStringLiteral("Гамма Чужая")} << QStringLiteral("---");
    }
    void run() {
        QFETCH(QString, conds);
        QFETCH(QStringList, found);
        QFETCH(QString, switches);
        TqdNode *find = dtmMain->Settings()->ForceChild(QStringLiteral("find"));
        find->Clear();
        TfrmFind *w = openSearch();
        for (const QString &c : conds.split(u';', Qt::SkipEmptyParts)) {
            const QStringList p = c.split(u':');
            // Fields are found by zone and the field's name, the zone number doubling as
            // AddCondition's first argument.
            w->AddCondition(p[0].toInt(), p[1].toInt(), p[3], FindZoneField(p[0].toInt(), p[2]));
        }
        // Rows are laid out before the run inputs are read from them.
        w->LayoutRows();
        const TfrmFind::RunInputs in = w->MakeRunInputs();
        QString sw;
        for (const Variant &v : {in.no, in.np, in.ne}) sw += v.isNull() ? u'-' : u'Z';
        QCOMPARE(sw, switches);
        QTest::mouseClick(w->btnFind, Qt::LeftButton);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(names(w->qryFind), found);
        // Someone who may not see everything finds only his group's records, "or" or not.
        if (conds.contains(QLatin1String("гамма"))) {
            dtmMain->SetCurrentUser(*MakeVarList({Variant("fObject"), Variant(QStringLiteral("TU0000000001")), Variant("fGroup"),
                                                  Variant(m_group), Variant("fName"), Variant("other"), Variant("fRights"), Variant("0")}));
            QTest::mouseClick(w->btnFind, Qt::LeftButton);
            QCOMPARE(names(w->qryFind), QStringList{QStringLiteral("Альфа Иванов")});
        }
    }

    // Go with no results does nothing and reports no error; after a search it moves the contact
    // list to the found record and leaves the search window open.
    void goToAResult() {
        dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
        TfrmFind *w = openSearch();
        QTest::mouseClick(w->btnGo, Qt::LeftButton);   // empty: nothing
        QVERIFY(m_errors.isEmpty());
        w->AddCondition(0, 0, QStringLiteral("бета"), FindZoneField(0, QStringLiteral("Name")));
        QTest::mouseClick(w->btnFind, Qt::LeftButton);
        QCOMPARE(names(w->qryFind), QStringList{QStringLiteral("Бета Петров")});
        QTest::mouseClick(w->btnGo, Qt::LeftButton);
        QCOMPARE(dtmWork->qryContact.fieldByName(QStringLiteral("fName"))->asString(), QStringLiteral("Бета Петров"));
        QVERIFY(TfrmFind::SearchWindow);
    }

    // Adds one event with a questionnaire per result. The hook accepts the form dialog at once and
    // the guard clears it when the case ends.
    void addQuestionnaireToEveryResult() {
        const QString form = newId("TF");
        exec(QStringLiteral("insert into \"tForm\" (\"fObject\", \"fName\", \"fVal\") values ('%1', 'Опрос', '<form/>')").arg(form));
        TfrmForm::ModalHook = [](TfrmForm &d) { d.btnOK->click(); };
        auto reset = qScopeGuard([] { TfrmForm::ModalHook = nullptr; });
        dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
        TfrmFind *w = openSearch();
        w->AddCondition(0, 0, QStringLiteral("а"), FindZoneField(0, QStringLiteral("Name")));
        w->AddCondition(3, 2, QStringLiteral("встреча"), FindZoneField(3, QStringLiteral("Desc")));
        QTest::mouseClick(w->btnFind, Qt::LeftButton);
        const int n = w->qryFind.recordCount();
        // The name condition "а" and the "or" event condition "встреча" give five results.
        QCOMPARE(n, 5);   // three contacts, and both events (their contacts' names hold the letter)
        const QString before = one(QStringLiteral("select count(*) from \"tEvent\""));
        // A user of another group may not change the third contact: nothing is added.
        dtmMain->SetCurrentUser(*MakeVarList({Variant("fObject"), Variant(QStringLiteral("TU0000000001")), Variant("fGroup"),
                                              Variant(m_group), Variant("fName"), Variant("other"), Variant("fRights"), Variant("0")}));
        QTest::mouseClick(w->btnAddForm, Qt::LeftButton);
        QCOMPARE(m_errors, QStringList{QStringLiteral("Данные доступны только для просмотра")});
        QCOMPARE(one(QStringLiteral("select count(*) from \"tEvent\"")), before);
        restoreUser();
        m_errors.clear();
        QTest::mouseClick(w->btnAddForm, Qt::LeftButton);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // With the administrator back, n events and n questionnaires of this form are added.
        QCOMPARE(one(QStringLiteral("select count(*) from \"tEvent\"")).toInt(), before.toInt() + n);
        QCOMPARE(one(QStringLiteral("select count(*) from \"tFormDat\" where \"fForm\" = '%1'").arg(form)).toInt(), n);
        // Each new event shows in its contact's list; the found event's goes to its owner.
        QCOMPARE(one(QStringLiteral("select count(*) from \"tEvent\" e join \"tFormDat\" d on d.\"fOwner\" = e.\"fObject\" "
                                    "join \"tContact\" c on c.\"fObject\" = e.\"fContact\" where e.\"fRef\" = e.\"fContact\" and d.\"fForm\" = '%1'").arg(form)).toInt(), n);
        // The new rows hold what a posted event and questionnaire do: lookups "none", today, not done.
        QCOMPARE(rows(QStringLiteral("select distinct e.\"fType\", e.\"fType2\", e.\"fProject\", e.\"fDuration\", e.\"fDesc\", e.\"fDone\", "
                                     "e.\"fForm\", e.\"fResult\", e.\"fFormDone\", cast(e.\"fDateTime\" as date) - current_date, d.\"fDone\", "
                                     "cast(d.\"fDate\" as date) - current_date from \"tEvent\" e join \"tFormDat\" d on d.\"fOwner\" = e.\"fObject\" "
                                     "where d.\"fForm\" = '%1'").arg(form)),
                 QStringLiteral("-3|-3|-3|<null>|<null>|0|-3|<null>|0|0|0|0"));
        // A failure half-way (at the third result's questionnaire) leaves nothing of the run: no event or
        // questionnaire row for any result, and every result's own rows as they were.
        const QString form2 = newId("TF");
        // The trigger refuses a third questionnaire of one form, so with five results the run
        // fails part-way through.
        exec(QStringLiteral("insert into \"tForm\" (\"fObject\", \"fName\", \"fVal\") values ('%1', 'Второй опрос', '<form/>')").arg(form2));
        exec(QStringLiteral("create exception \"eTestFind\" 'stop'"));
        exec(QStringLiteral("create trigger \"trTestFind\" for \"tFormDat\" before insert as begin "
                            "if ((select count(*) from \"tFormDat\" where \"fForm\" = new.\"fForm\") >= 2) then exception \"eTestFind\"; end"));
        // The guard drops the trigger and exception however the case ends; it is dismissed below
        // once they are dropped by hand, so they are not dropped twice.
        auto drop = qScopeGuard([this] {
            exec(QStringLiteral("drop trigger \"trTestFind\""));
            exec(QStringLiteral("drop exception \"eTestFind\""));
        });
        QStringList results;
        // The results' ids as a quoted, comma-separated list for the "in" clauses below.
        for (int r = 0; r < n; ++r) results << u'\'' + w->qryFind.rowValue(r, w->qryFind.fieldByName(QStringLiteral("fObject"))->index()).toString().trimmed() + u'\'';
        const QString in = results.join(u',');
        // Every table the run writes to, captured row by row before the failing run and compared
        // after it.
        const QStringList snapshot = {
            rows(QStringLiteral("select * from \"tContact\" order by \"fObject\"")),
            rows(QStringLiteral("select * from \"tOffice\" order by \"fObject\"")),
            rows(QStringLiteral("select * from \"tPeople\" order by \"fObject\"")),
            rows(QStringLiteral("select * from \"tEvent\" order by \"fObject\"")),
            rows(QStringLiteral("select * from \"tFormDat\" order by \"fObject\"")),
            rows(QStringLiteral("select \"UID\", \"fTable\", \"fAge\", \"fChanged\" from \"tObject\" order by \"UID\"")),
            rows(QStringLiteral("select * from \"tFTI\" order by \"fObject\", \"fWord\"")),
        };
        // Counts questionnaires on events tied to any result through fRef, fContact or the event's
        // own id.
        const QString questionnaires = QStringLiteral(
            "select count(*) from \"tFormDat\" d join \"tEvent\" e on e.\"fObject\" = d.\"fOwner\" "
            "where (e.\"fRef\" in (%1) or e.\"fContact\" in (%1) or e.\"fObject\" in (%1))").arg(in);
        const QString before2 = one(questionnaires);
        TfrmForm::ModalHook = [form2](TfrmForm &d) {
            QVERIFY(d.qryForm->locate(QStringLiteral("fObject"), Variant(form2)));
            d.btnOK->click();
        };
        QTest::mouseClick(w->btnAddForm, Qt::LeftButton);
        // The run reports exactly one error, carrying the exception's "stop" text, and leaves no
        // questionnaire of the second form.
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().contains(QLatin1String("stop")), qPrintable(m_errors.first()));
        QCOMPARE(one(QStringLiteral("select count(*) from \"tFormDat\" where \"fForm\" = '%1'").arg(form2)), QStringLiteral("0"));
        QCOMPARE(one(questionnaires), before2);
        const QStringList after = {
            rows(QStringLiteral("select * from \"tContact\" order by \"fObject\"")),
            rows(QStringLiteral("select * from \"tOffice\" order by \"fObject\"")),
            rows(QStringLiteral("select * from \"tPeople\" order by \"fObject\"")),
            rows(QStringLiteral("select * from \"tEvent\" order by \"fObject\"")),
            rows(QStringLiteral("select * from \"tFormDat\" order by \"fObject\"")),
            rows(QStringLiteral("select \"UID\", \"fTable\", \"fAge\", \"fChanged\" from \"tObject\" order by \"UID\"")),
            rows(QStringLiteral("select * from \"tFTI\" order by \"fObject\", \"fWord\"")),
        };
        // Each table equals its earlier capture, so the whole run was undone.
        for (int i = 0; i < snapshot.size(); ++i) QCOMPARE(after.at(i), snapshot.at(i));
        // The run itself was sound: once the trigger is gone it adds one questionnaire per result.
        drop.dismiss();
        exec(QStringLiteral("drop trigger \"trTestFind\""));
        exec(QStringLiteral("drop exception \"eTestFind\""));
        m_errors.clear();
        // With the trigger gone the same run adds one questionnaire of the second form per result.
        QTest::mouseClick(w->btnAddForm, Qt::LeftButton);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one(QStringLiteral("select count(*) from \"tFormDat\" where \"fForm\" = '%1'").arg(form2)).toInt(), n);
    }

    // ---- saved filters ----

    void newFilterName() {
        frmMain->rxdFilter->EmptyTable();
        QCOMPARE(frmMain->NewFilterName(), QStringLiteral("Фильтр 1"));
        frmMain->rxdFilter->AppendRecord({Variant(1), Variant(QStringLiteral("фильтр 1")), Variant(QStringLiteral("<filter/>"))});
        QCOMPARE(frmMain->NewFilterName(), QStringLiteral("Фильтр 2"));
        for (int i = 2; i <= 100; ++i)
            frmMain->rxdFilter->AppendRecord({Variant(i), Variant(QStringLiteral("Фильтр %1").arg(i)), Variant(QStringLiteral("<filter/>"))});
        QCOMPARE(frmMain->NewFilterName(), QStringLiteral("Фильтр 100"));
        frmMain->rxdFilter->EmptyTable();
    }

    // The body runs inside a lambda so any exception it throws becomes a test failure instead of
    // ending the run.
    void filtersThroughTheBox() {
        const auto body = [&] {
        frmMain->rxdFilter->EmptyTable();
        int dialogs = 0;
        bool confirm = false;
        QString typedName;
        // Answers the filter dialog as a user would: reads the document, takes the typed or
        // proposed name, adds the Бета condition and, when confirmed, writes the rows back and
        // returns the name.
        frmMain->EditFilter = [&](QString &name, TqdNode *document) {
            ++dialogs;
            // The filter dialog as the user fills it in.
            TfrmFind form(frmMain);
            form.ReadFilter(document);
            form.edtName->setText(typedName.isEmpty() ? name : typedName);
            form.AddCondition(0, 0, QStringLiteral("бета"), FindZoneField(0, QStringLiteral("Name")));
            form.LayoutRows();
            // Only the first dialog is shown, set up as the filter dialog, for its picture.
            if (dialogs == 1) {
                form.FilterMode = true;
                form.setWindowTitle(QStringLiteral("Установка фильтра"));
                form.grdFind->hide();
                form.btnGo->hide();
                form.btnAddForm->hide();
                form.btnFind->hide();
                form.show();
                SaveWidgetShot(&form, QStringLiteral("find_filter"));
            }
            if (!confirm) return false;
            form.WriteFilter(document);
            name = form.edtName->text();
            return true;
        };
        // The guard runs InstallFindCommand again when the case ends, however it ends.
        auto reset = qScopeGuard([] { InstallFindCommand(frmMain); });
        Variant id = Variant::null();
        // A cancelled dialog adds no record and leaves the id null.
        frmMain->lcbFilterAppendRecord(id);   // cancelled
        QCOMPARE(frmMain->rxdFilter->RecordCount(), 0);
        QVERIFY(id.isNull());
        confirm = true;
        // A typed name of 51 letters is stored cut to 50.
        typedName = QString(51, u'ы');
        frmMain->lcbFilterAppendRecord(id);
        QCOMPARE(frmMain->rxdFilter->RecordCount(), 1);
        QCOMPARE(id.toInt(), 1);
        QCOMPARE(frmMain->rxdFilter->Value(1).toString(), QString(50, u'ы'));
        // With no typed name the proposed "Фильтр 1" is kept, since only the long name is taken.
        typedName.clear();
        frmMain->lcbFilterAppendRecord(id);
        QCOMPARE(frmMain->rxdFilter->Value(1).toString(), QStringLiteral("Фильтр 1"));
        // Choosing narrows the lists.
        frmMain->lcbFilter->SelectKeyValue(Variant(2), true, true);
        QCOMPARE(names(dtmWork->qryContact), QStringList{QStringLiteral("Бета Петров")});
        QVERIFY(dtmWork->qryContact.macro(QStringLiteral("extwhere")).contains(QLatin1String("fName")));
        // "все" brings them back, the switches off.
        frmMain->lcbFilter->SelectKeyValue(Variant::null(), true, true);
        QCOMPARE(names(dtmWork->qryContact).size(), 3);
        QCOMPARE(dtmWork->qryContact.macro(QStringLiteral("extwhere")), QString());
        for (const char *sw : {"no", "np", "ne"}) QVERIFY(dtmWork->qryContact.param(QLatin1String(sw)).isNull());
        QVERIFY(dtmWork->qryContact.selectSql().contains(QLatin1String("exists(select 1 from rdb$database")));
        // A broken document: every record and the error.
        frmMain->rxdFilter->SetRecNo(0);
        frmMain->rxdFilter->SetValue(2, Variant(QStringLiteral("<filter><values>")));
        frmMain->lcbFilter->SelectKeyValue(Variant(1), true, true);
        QCOMPARE(m_errors.size(), 1);
        QCOMPARE(names(dtmWork->qryContact).size(), 3);
        // Order kept over a restart, keys numbered afresh.
        frmMain->rxdFilter->SetRecNo(0);
        frmMain->rxdFilter->SetValue(2, Variant(QStringLiteral("<filter><values/></filter>")));
        frmMain->StoreSavedFilters();
        TqdNode *filters = dtmMain->Settings()->ChildByName(QStringLiteral("filters"));
        QCOMPARE(filters->ChildCount(), 2);
        QCOMPARE(NodeText(filters->Child(1), QStringLiteral("name")), QStringLiteral("Фильтр 1"));
        frmMain->LoadSavedFilters();
        QCOMPARE(frmMain->rxdFilter->RecordCount(), 2);
        QCOMPARE(frmMain->rxdFilter->GetRecordFieldText(0, 1), QString(50, u'ы'));
        QCOMPARE(frmMain->rxdFilter->GetRecordFieldText(1, 1), QStringLiteral("Фильтр 1"));
        QCOMPARE(frmMain->rxdFilter->GetRecordFieldText(1, 0), QStringLiteral("2"));
        // Deleting takes the current row.
        frmMain->rxdFilter->SetRecNo(0);
        bool accept = false;
        frmMain->lcbFilterDeleteRecord(accept);
        QVERIFY(accept);
        QCOMPARE(frmMain->rxdFilter->RecordCount(), 1);
        SaveWidgetShot(frmMain, QStringLiteral("main_filters"));
            };
        try {
            body();
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
    }

    // ---- the word bar ----

    void wordBar() {
        QStringList cw, ew;
        // Words are upper-cased, ё becomes Е, sorted, and padded with empty strings to four
        // contact words; words after "/с" go to the event words.
        TfrmMain::FullTextWords(QStringLiteral("Пётр Иванов"), cw, ew);
        QCOMPARE(cw, (QStringList{QStringLiteral("ИВАНОВ"), QStringLiteral("ПЕТР"), QString(), QString()}));
        TfrmMain::FullTextWords(QStringLiteral("альфа /с договор"), cw, ew);
        QCOMPARE(cw.first(), QStringLiteral("АЛЬФА"));
        QCOMPARE(cw.at(1), QString());
        QCOMPARE(ew.first(), QStringLiteral("ДОГОВОР"));

        // The bar starts hidden and its date fields stay hidden until the date button is on.
        QTRY_VERIFY(!frmMain->edtWords->isVisible());
        frmMain->btnFTIShow->trigger();
        QVERIFY(frmMain->btnFTIShow->isChecked());
        QTRY_VERIFY(frmMain->edtWords->isVisible());
        QVERIFY(!frmMain->edtEventFrom->isVisible());
        frmMain->edtWords->setFocus();
        // Return runs the search and puts the typed text first in the drop-down.
        frmMain->edtWords->lineEdit()->insert(QStringLiteral("иванов"));
        QTest::keyClick(frmMain->edtWords, Qt::Key_Return);
        QCOMPARE(names(dtmWork->qryContact), QStringList{QStringLiteral("Альфа Иванов")});
        QCOMPARE(frmMain->edtWords->itemText(0), QStringLiteral("иванов"));
        // Prefix words, and a search for events under the contact's words.
        frmMain->edtWords->setEditText(QStringLiteral("@!*сидор"));
        QTest::keyClick(frmMain->edtWords, Qt::Key_Return);
        QCOMPARE(names(dtmWork->qryPeople, "fLastName").size(), 0);   // people follow the current contact
        QCOMPARE(names(dtmWork->qryContact).size(), 0);
        // Words after "/с" search events: Гамма is found and the event list gets ЗВОНОК as its
        // first word.
        frmMain->edtWords->setEditText(QStringLiteral("гамма /с звонок"));
        QTest::keyClick(frmMain->edtWords, Qt::Key_Return);
        QCOMPARE(names(dtmWork->qryContact), QStringList{QStringLiteral("Гамма Чужая")});
        QCOMPARE(dtmWork->qryEvent.param(QStringLiteral("aWord0")).toString(), QStringLiteral("ЗВОНОК"));
        // Two characters run the search but are not remembered.
        const int remembered = frmMain->edtWords->count();
        // "ab" makes no word (see the analyser cases), so all three contacts are listed and the
        // text is not remembered.
        frmMain->edtWords->setEditText(QStringLiteral("ab"));
        QTest::keyClick(frmMain->edtWords, Qt::Key_Return);
        QCOMPARE(frmMain->edtWords->count(), remembered);
        QCOMPARE(names(dtmWork->qryContact).size(), 3);
        // The date range.
        frmMain->btnFTIDate->trigger();
        frmMain->edtEventFrom->SetDate(QDate(2026, 3, 5).toJulianDay() - QDate(1899, 12, 30).toJulianDay());
        frmMain->edtEventTo->SetDate(QDate(2026, 3, 5).toJulianDay() - QDate(1899, 12, 30).toJulianDay());
        QTest::keyClick(frmMain->edtEventFrom, Qt::Key_Return);
        QCOMPARE(names(dtmWork->qryContact), (QStringList{QStringLiteral("Альфа Иванов"), QStringLiteral("Гамма Чужая")}));
        // The whole range stays on the bar, none of it folded into the toolbar's extension, from 800 pixels up.
        const QSize size = frmMain->size();
        // At each width the bar spans the window, every date widget lies inside the bar and is
        // visible, the extension button is hidden and the words box is at least 150 pixels wide.
        for (const int width : {800, 1280}) {
            frmMain->resize(width, 600);
            QTRY_COMPARE(frmMain->tbrFilter->width(), width);
            QCoreApplication::processEvents();
            for (QWidget *w : std::initializer_list<QWidget *>{frmMain->edtWords, frmMain->lblEventFrom, frmMain->edtEventFrom, frmMain->lblEventTo,
                                                               frmMain->edtEventTo}) {
                QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
                QVERIFY2(frmMain->tbrFilter->rect().contains(w->geometry()), qPrintable(w->objectName()));
            }
            if (auto *more = frmMain->tbrFilter->findChild<QWidget *>(QStringLiteral("qt_toolbar_ext_button"))) QVERIFY(!more->isVisible());
            QVERIFY(frmMain->edtWords->width() >= 150);
            SaveWidgetShot(frmMain, QStringLiteral("main_wordbar_%1").arg(width));
        }
        frmMain->resize(size);
        QTest::qWait(50);
        SaveWidgetShot(frmMain, QStringLiteral("main_wordbar"));
        // Turning the date range off gives all three contacts back.
        frmMain->btnFTIDate->trigger();
        QCOMPARE(names(dtmWork->qryContact).size(), 3);
        // The stored list holds as many entries as were remembered, the most recent first.
        frmMain->StoreFullTextMru();
        TqdNode *mru = dtmMain->Settings()->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("all"))
                           ->ChildByName(QStringLiteral("fti"))->ChildByName(QStringLiteral("mru"));
        QCOMPARE(mru->ChildCount(), remembered);
        QCOMPARE(mru->Child(0)->Content().AsString(), QStringLiteral("гамма /с звонок"));
        // Hiding the bar clears the contact list's word parameter.
        frmMain->btnFTIShow->trigger();
        QTRY_VERIFY(!frmMain->edtWords->isVisible());
        QVERIFY(dtmWork->qryContact.param(QStringLiteral("aWord0")).isNull());
    }

    // ---- a saved filter's rows, split or joined ----

    void splitFilterKeepsTheJoinedRows_data() {
        makeSplitContacts();
        QTest::addColumn<QString>("conditions");   // zone|field|value|rule, ";" between conditions
        QTest::addColumn<bool>("splits");
        QTest::addColumn<QStringList>("expected");
        const QString march = QStringLiteral("2026.03.01/2026.03.31");
        const auto rows = [](std::initializer_list<const char *> names) {
            QStringList out;
            for (const char *n : names) out << QString::fromUtf8(n);
            return out;
        };
        // Only Один (03-05) and Четыре (03-20) have an event in March; Два's is in April.
        QTest::newRow("own text and an event period") << QStringLiteral("0|Name|сп|0;3|DateTime|%1|0").arg(march) << true
                                                      << rows({"Сп Один", "Сп Четыре"});
        // Два has no office and Три's is Главный, so both pass "not Склад".
        QTest::newRow("and not an office: no office passes") << QStringLiteral("0|Name|сп|0;1|Name|склад|1") << true
                                                             << rows({"Сп Два", "Сп Три"});
        QTest::newRow("a person and an event of one contact") << QStringLiteral("0|Name|сп|0;2|SecondName|орлов|0;3|Desc|договор|0") << true
                                                              << rows({"Сп Один", "Сп Четыре"});
        // Both conditions must hold on one event: Один's "договор" is on 03-05, outside the second
        // half of March, leaving Четыре.
        QTest::newRow("two conditions on the same event") << QStringLiteral("0|Name|сп|0;3|Desc|договор|0;3|DateTime|2026.03.15/2026.03.31|0") << true
                                                          << rows({"Сп Четыре"});
        // The value joins both ids, and only Один has both choices.
        QTest::newRow("both choices") << QStringLiteral("0|Name|сп|0;0|Tags|%1%2|0").arg(m_tagRed, m_tagBlue) << true << rows({"Сп Один"});
        QTest::newRow("not a choice") << QStringLiteral("0|Name|сп|0;0|Tags|%1|1").arg(m_tagRed) << true << rows({"Сп Три", "Сп Четыре"});
        // An empty office text is no test, so contacts without an office pass too.
        QTest::newRow("an office's empty text passes without an office") << QStringLiteral("0|Name|сп|0;1|Name||0") << true
                                                                         << rows({"Сп Два", "Сп Один", "Сп Три", "Сп Четыре"});
        QTest::newRow("an office's apostrophe: none holds one") << QStringLiteral("0|Name|сп|0;1|Name|'|0") << true << QStringList{};
        QTest::newRow("and not an event: none passes") << QStringLiteral("0|Name|сп|0;3|Desc|договор|1") << true << rows({"Сп Два", "Сп Три"});
        // As the first row, "or not" acts as "and not": contacts with no March event, Два and Три.
        QTest::newRow("a first \"or not\" is only negated") << QStringLiteral("3|DateTime|%1|3;0|Name|сп|0").arg(march) << true
                                                           << rows({"Сп Два", "Сп Три"});
        QTest::newRow("or keeps the joined form") << QStringLiteral("0|Name|сп один|0;3|Desc|звонок|2") << false
                                                  << rows({"Гамма Чужая", "Сп Два", "Сп Один"});
        // "And" binds to the row before it: Два or (Три and Главный), so Два passes with no
        // office.
        QTest::newRow("and after or keeps it too") << QStringLiteral("0|Name|два|0;0|Name|три|2;1|Name|главный|0") << false
                                                   << rows({"Сп Два", "Сп Три"});
        // Every contact without the blue choice passes, including the seed contacts outside "сп".
        QTest::newRow("or not keeps it too") << QStringLiteral("0|Name|сп|0;0|Tags|%1|3").arg(m_tagBlue) << false
                                             << rows({"Альфа Иванов", "Бета Петров", "Гамма Чужая", "Сп Два", "Сп Один", "Сп Три", "Сп Четыре"});
    }

    // Builds the filter document by hand, stores it as the only saved filter and chooses it; the
    // guard chooses none and empties the filters afterwards.
    void splitFilterKeepsTheJoinedRows() {
        QFETCH(QString, conditions);
        QFETCH(bool, splits);
        QFETCH(QStringList, expected);
        try {
            auto doc = std::make_unique<TqdNode>(nullptr, QStringLiteral("filter"));
            TqdNode *values = doc->AddChild(QStringLiteral("values"));
            for (const QString &c : conditions.split(u';')) {
                const QStringList p = c.split(u'|');
                TqdNode *v = values->AddChild(QStringLiteral("value"));
                v->AddChild(QStringLiteral("name"))->Content().SetString(p[1]);
                v->AddChild(QStringLiteral("val"))->Content().SetString(p[2]);
                v->AddChild(QStringLiteral("zone"))->Content().SetString(p[0]);
                v->AddChild(QStringLiteral("rule"))->Content().SetString(p[3]);
            }
            doc->AddChild(QStringLiteral("name"))->Content().SetString(QStringLiteral("Проверка"));
            frmMain->rxdFilter->EmptyTable();
            frmMain->rxdFilter->AppendRecord({Variant(1), Variant(QStringLiteral("Проверка")), Variant(XmlSaveString(doc.get()))});
            const auto back = qScopeGuard([] {
                frmMain->lcbFilter->SelectKeyValue(Variant::null(), true, true);
                frmMain->rxdFilter->EmptyTable();
            });
            frmMain->lcbFilter->SelectKeyValue(Variant(1), true, true);
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
            FbDataSet &list = dtmWork->qryContact;
            // The own-where macro is filled and the aOwnWhere parameter set exactly when the case
            // expects a split.
            QCOMPARE(!list.macro(QStringLiteral("ownwhere")).isEmpty(), splits);
            QCOMPARE(list.param(QStringLiteral("aOwnWhere")).isNull(), !splits);
            const QStringList shown = ordered(list);

            // The joined statement alone, as it ran before, on the same values.
            FbDataSet joined;
            joined.setName(QStringLiteral("joined"));
            joined.setDatabase(&dtmMain->dtbMain);
            joined.setTransaction(&dtmMain->trnWorkRead);
            joined.setSelectSql(list.selectSql());
            dtmMain->BindVariables(joined);
            joined.setMacro(QStringLiteral("extwhere"), list.macro(QStringLiteral("extwhere")));
            for (const char *name : {"aUser", "no", "np", "ne"}) joined.setParam(QLatin1String(name), list.param(QLatin1String(name)));
            // The zone filter's own parameters are copied as well, or the joined statement would
            // run with them unset.
            for (const auto &p : dtmMain->ZoneFilter[zContact].parameters) joined.setParam(p.first, Variant(p.second));
            joined.open();
            QCOMPARE(shown, ordered(joined));
            QStringList sorted = shown;
            sorted.sort();
            QCOMPARE(sorted, expected);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
    }
    // ---- a long note under the word index ----

    // A note longer than a text the index reads at once is saved, and its
    // words are found wherever they stand, one across that length too.
    void aLongNoteIsSavedAndAllItsWordsFound() {
        const QString note = LongNote(QStringLiteral("\n"));
        QString id;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            id = d.RecordID();
            QWidget *name = qobject_cast<QWidget *>(d.Layout->RowByName(QStringLiteral("Name"))->Editor());
            name->setFocus();
            for (const QChar c : QStringLiteral("Дельта")) QTest::sendKeyEvent(QTest::Click, name, Qt::Key_unknown, QString(c), Qt::NoModifier);
            auto *edit = qobject_cast<QPlainTextEdit *>(d.Layout->RowByName(QStringLiteral("Note"))->Editor());
            edit->setFocus();
            edit->insertPlainText(note);   // as pasted
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
            if (d.isVisible()) d.btnCancel->click();   // the save failed
        };
        auto unhook = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        auto *grid = frmMain->shtContact->findChild<TQDDBGrid *>(QStringLiteral("grdContact"));
        QVERIFY(grid);
        // Pending deletions run before the main window is activated, so no window left over from
        // earlier cases takes the focus.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
        grid->setFocus();
        // Ctrl+Insert on the contact grid opens the new-record dialog the hook fills in.
        QTest::keyClick(grid, Qt::Key_Insert, Qt::ControlModifier);
        QVERIFY(!id.isEmpty());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // The stored note has the pasted note's full length.
        QCOMPARE(one(QStringLiteral("select char_length(\"fNote\") from \"tContact\" where \"fObject\" = '%1'").arg(id)), QString::number(note.size()));

        if (!frmMain->btnFTIShow->isChecked()) frmMain->btnFTIShow->trigger();
        QTRY_VERIFY(frmMain->edtWords->isVisible());
        // Each of the three words is searched in turn and finds only Дельта.
        for (const QString &word : {QStringLiteral("начальное"), QStringLiteral("граничное"), QStringLiteral("замыкающее")}) {
            frmMain->edtWords->setFocus();
            frmMain->edtWords->setEditText(word);
            QTest::keyClick(frmMain->edtWords, Qt::Key_Return);
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
            QCOMPARE(names(dtmWork->qryContact), QStringList{QStringLiteral("Дельта")});
        }
        // Pieces of a word cut at the length are no words of the note.
        QCOMPARE(one(QStringLiteral("select count(*) from \"tFTI\" where \"fObject\" = '%1' and \"fWord\" in ('ГРАН', 'ГРАНИ', 'ЧНОЕ', 'НИЧНОЕ', 'ИЧНОЕ')").arg(id)),
                 QStringLiteral("0"));
        frmMain->btnFTIShow->trigger();
        QTRY_VERIFY(!frmMain->edtWords->isVisible());
    }

    // ---- empty columns: through the window, a saved filter and a report's text ----

    void emptyColumnsMatchNoText_data() {
        makeEmptyColumnContacts();
        QTest::addColumn<QStringList>("conditions");   // rule|zone|field|value, as the window's menus name them
        QTest::addColumn<QString>("plain");            // the found records' fObject by hand-written SQL
        QTest::addColumn<QStringList>("found");        // their names in the window
        const QString contacts = QStringLiteral("select c.\"fObject\" from \"tContact\" c where (c.\"fObject\" > '000000000000') and ");
        // Contacts named "ключ" and their records of one table whose column holds the text.
        const auto withRows = [&contacts](const char *table, const char *column, const QString &text) {
            const QString t = QLatin1String(table), col = QLatin1String(column), v = u'\'' + QString(text).replace(u'\'', QStringLiteral("''")) + u'\'';
            return contacts + QStringLiteral("c.\"fName\" containing 'ключ' and exists(select 1 from \"%1\" r where r.\"fContact\" = c.\"fObject\" "
                                             "and r.\"%2\" containing %3) union select r.\"fObject\" from \"%1\" r join \"tContact\" c on "
                                             "c.\"fObject\" = r.\"fContact\" where c.\"fName\" containing 'ключ' and r.\"%2\" containing %3")
                                  .arg(t, col, v);
        };
        QTest::newRow("a contact's apostrophe")
            << QStringList{QStringLiteral("И|Контакт|Полное название|'")}
            << contacts + QStringLiteral("c.\"fFullName\" containing ''''") << QStringList{QStringLiteral("Ключ Альт")};
        QTest::newRow("an office's apostrophe, no office")
            << QStringList{QStringLiteral("И|Контакт|Название|ключ"), QStringLiteral("И|Офис|Название|'")} << withRows("tOffice", "fName", QStringLiteral("'"))
            << QStringList{QStringLiteral("Ключ Альт"), QStringLiteral("Ключ Альт / Хранилище O'Brien")};
        QTest::newRow("a person's apostrophe")
            << QStringList{QStringLiteral("И|Контакт|Название|ключ"), QStringLiteral("И|Человек|Фамилия|'")}
            << withRows("tPeople", "fSecondName", QStringLiteral("'")) << QStringList{QStringLiteral("Д'Артаньян"), QStringLiteral("Ключ Альт")};
        QTest::newRow("an event's apostrophe")
            << QStringList{QStringLiteral("И|Контакт|Название|ключ"), QStringLiteral("И|Событие|Описание|'")}
            << withRows("tEvent", "fDesc", QStringLiteral("'")) << QStringList{QStringLiteral("Ключ Альт"), QStringLiteral("Ключ Альт: письмо д'Арту")};
        // The match ignores case for Cyrillic: "хРАНИЛИЩЕ" finds both Хранилище offices and their
        // contacts.
        QTest::newRow("Cyrillic in another case")
            << QStringList{QStringLiteral("И|Контакт|Название|ключ"), QStringLiteral("И|Офис|Название|хРАНИЛИЩЕ")}
            << withRows("tOffice", "fName", QStringLiteral("хранилище"))
            << QStringList{QStringLiteral("Ключ Альт"), QStringLiteral("Ключ Альт / Хранилище O'Brien"), QStringLiteral("Ключ Гора"),
                           QStringLiteral("Ключ Гора / Хранилище")};
        // Бас's null and Вега's empty full names pass "not an apostrophe", as does Гора's Ромашка.
        QTest::newRow("and not an apostrophe: empty columns pass")
            << QStringList{QStringLiteral("И|Контакт|Название|ключ"), QStringLiteral("И НЕ|Контакт|Полное название|'")}
            << contacts + QStringLiteral("c.\"fName\" containing 'ключ' and (c.\"fFullName\" is null or not c.\"fFullName\" containing '''')")
            << QStringList{QStringLiteral("Ключ Бас"), QStringLiteral("Ключ Вега"), QStringLiteral("Ключ Гора")};
        QTest::newRow("an empty text is no test")
            << QStringList{QStringLiteral("И|Контакт|Название|ключ"), QStringLiteral("И|Контакт|Полное название|")}
            << contacts + QStringLiteral("c.\"fName\" containing 'ключ'")
            << QStringList{QStringLiteral("Ключ Альт"), QStringLiteral("Ключ Бас"), QStringLiteral("Ключ Вега"), QStringLiteral("Ключ Гора")};
        // Only the null column passes: Вега's empty string is not null.
        QTest::newRow("and not an empty text: the empty column")
            << QStringList{QStringLiteral("И|Контакт|Название|ключ"), QStringLiteral("И НЕ|Контакт|Полное название|")}
            << contacts + QStringLiteral("c.\"fName\" containing 'ключ' and c.\"fFullName\" is null") << QStringList{QStringLiteral("Ключ Бас")};
        // Бас by its name, and Альт with its O'Brien office by the apostrophe.
        QTest::newRow("or an office's apostrophe")
            << QStringList{QStringLiteral("И|Контакт|Название|ключ бас"), QStringLiteral("ИЛИ|Офис|Название|'")}
            << contacts + QStringLiteral("(c.\"fName\" containing 'ключ бас' or exists(select 1 from \"tOffice\" o where o.\"fContact\" = c.\"fObject\" "
                                         "and o.\"fName\" containing '''')) union select o.\"fObject\" from \"tOffice\" o join \"tContact\" c on "
                                         "c.\"fObject\" = o.\"fContact\" where c.\"fName\" containing 'ключ бас' or o.\"fName\" containing ''''")
            << QStringList{QStringLiteral("Ключ Альт"), QStringLiteral("Ключ Альт / Хранилище O'Brien"), QStringLiteral("Ключ Бас")};
    }

    // The window's results, then the same rows saved as a filter and chosen
    // in the box, then the filter's text as a report takes it.
    void emptyColumnsMatchNoText() {
        QFETCH(QStringList, conditions);
        QFETCH(QString, plain);
        QFETCH(QStringList, found);
        dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
        TfrmFind *w = openSearch();
        QVERIFY(w);
        for (const QString &c : conditions) {
            addTypedRow(w, c);
            // Stops when addTypedRow failed, since its check leaves only the helper.
            if (QTest::currentTestFailed()) return;
        }
        QTest::mouseClick(w->btnFind, Qt::LeftButton);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        const QStringList foundIds = ids(w->qryFind);
        QCOMPARE(names(w->qryFind), found);
        // The window's ids equal the hand-written select's.
        QCOMPARE(foundIds, ids(plain));

        // The same rows as a saved filter, chosen in the box.
        auto doc = std::make_unique<TqdNode>(nullptr, QStringLiteral("filter"));
        w->WriteFilter(doc.get());
        doc->AddChild(QStringLiteral("name"))->Content().SetString(QStringLiteral("Пустые"));
        frmMain->rxdFilter->EmptyTable();
        frmMain->rxdFilter->AppendRecord({Variant(1), Variant(QStringLiteral("Пустые")), Variant(XmlSaveString(doc.get()))});
        const auto back = qScopeGuard([] {
            frmMain->lcbFilter->SelectKeyValue(Variant::null(), true, true);
            frmMain->rxdFilter->EmptyTable();
        });
        frmMain->lcbFilter->SelectKeyValue(Variant(1), true, true);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // Only contacts are compared, since the box narrows the contact list.
        const QStringList contactsFound = contactIds(plain);
        QCOMPARE(ids(dtmWork->qryContact), contactsFound);

        // The filter's text with its values written in, in a report's own statement.
        const QString text = dtmMain->ZoneFilter[zContact].WhereWithLiterals();
        QVERIFY(!text.contains(QLatin1String(":fv")));
        QCOMPARE(ids(QStringLiteral("select distinct c.\"fObject\" from \"tContact\" c "
                                    "left join \"tOffice\" fo on fo.\"fContact\" = c.\"fObject\" "
                                    "left join \"tPeople\" fp on fp.\"fContact\" = c.\"fObject\" "
                                    "left join \"tEvent\" fe on fe.\"fContact\" = c.\"fObject\" "
                                    "where (c.\"fObject\" > '000000000000')") + text),
                 contactsFound);
    }

    // An administrator's condition texts stay on the station; a plain user
    // opening the window there gets the empty rows.
    void plainUserAfterAnAdministratorsSql() {
        makeEmptyColumnContacts();
        TqdNode *find = dtmMain->Settings()->ForceChild(QStringLiteral("find"));
        find->Clear();
        const QString adminText = QStringLiteral("c.\"fName\" = 'Ключ Бас'");
        TfrmFind *w = openSearch();
        QTest::mouseClick(w->btnAdd, Qt::LeftButton, Qt::ShiftModifier);
        QVERIFY(w->mitSQL->isVisible());
        w->mitSQL->trigger();
        w->btnAdd->Menu()->hide();
        QVERIFY(w->TextMode);
        w->memos[0]->setFocus();
        for (const QChar c : adminText) QTest::sendKeyEvent(QTest::Click, w->memos[0], Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::mouseClick(w->btnFind, Qt::LeftButton);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(names(w->qryFind), QStringList{QStringLiteral("Ключ Бас")});
        QTest::mouseClick(w->btnOK, Qt::LeftButton);
        QTRY_VERIFY(!TfrmFind::SearchWindow);
        // The administrator finds his text again.
        w = openSearch();
        QVERIFY(w->TextMode);
        QCOMPARE(w->memos[0]->toPlainText(), adminText);
        QTest::mouseClick(w->btnOK, Qt::LeftButton);
        QTRY_VERIFY(!TfrmFind::SearchWindow);

        // A plain user logs in on the same station.
        const QString plainUser = newId("TU");
        // A plain user of the same group with an empty password, logged in through
        // CheckUserPassword.
        exec(QStringLiteral("execute procedure \"pUserInsert\"('%1', '%2', 'Простой', '', '', '', '', '0', null)").arg(plainUser, m_group));
        CheckUserPassword(*dtmMain, QStringLiteral("Простой"), QString());
        QCOMPARE(dtmMain->CurrentUserID.trimmed(), plainUser);
        QVERIFY(!dtmMain->IsAdmin());
        // He gets row mode with no rows, and no text field holds the administrator's text.
        w = openSearch();
        QVERIFY(w);
        QVERIFY(!w->TextMode);
        QCOMPARE(w->Rows.size(), 0);
        QVERIFY(w->sbxZones->isVisible() && w->grdFind->isVisible() && w->btnAdd->isVisible());
        for (QPlainTextEdit *memo : w->findChildren<QPlainTextEdit *>()) QVERIFY(!memo->toPlainText().contains(QLatin1String("Ключ")));
        SaveWidgetShot(w, QStringLiteral("find_plain_user_after_sql"));
        // His own rows work as ever.
        addTypedRow(w, QStringLiteral("И|Контакт|Название|ключ бас"));
        QTest::mouseClick(w->btnFind, Qt::LeftButton);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(names(w->qryFind), QStringList{QStringLiteral("Ключ Бас")});
        QTest::mouseClick(w->btnOK, Qt::LeftButton);
        QTRY_VERIFY(!TfrmFind::SearchWindow);
        QVERIFY(m_errors.isEmpty());
        // Closing saves his row in place of the administrator's text.
        QCOMPARE(NodeText(find->ChildByName(QStringLiteral("values"))->Child(0), QStringLiteral("val")), QStringLiteral("ключ бас"));
        // A saved filter of condition texts opens for him with empty rows too.
        TqdNode saved(nullptr, QStringLiteral("filter"));
        saved.AddChild(QStringLiteral("values"))->AddChild(QStringLiteral("contact"))->Content().SetString(adminText);
        TfrmFind form(frmMain);
        form.ReadFilter(&saved);
        QVERIFY(!form.TextMode);
        QCOMPARE(form.Rows.size(), 0);
        QVERIFY(m_errors.isEmpty());
    }

    // An administrator who empties every condition text goes back to rows.
    void emptiedConditionTextsGiveRowsAgain() {
        TqdNode *find = dtmMain->Settings()->ForceChild(QStringLiteral("find"));
        find->Clear();
        TqdNode *values = find->AddChild(QStringLiteral("values"));
        values->AddChild(QStringLiteral("contact"))->Content().SetString(QStringLiteral("c.\"fName\" = 'x'"));
        for (const char *z : {"office", "people", "event"}) values->AddChild(QLatin1String(z));
        TfrmFind *w = openSearch();
        QVERIFY(w->TextMode);
        w->memos[0]->setFocus();
        w->memos[0]->selectAll();
        QTest::keyClick(w->memos[0], Qt::Key_Delete);
        QCOMPARE(w->memos[0]->toPlainText(), QString());
        QTest::mouseClick(w->btnOK, Qt::LeftButton);
        QTRY_VERIFY(!TfrmFind::SearchWindow);
        w = openSearch();
        QVERIFY(!w->TextMode);
        QCOMPARE(w->Rows.size(), 0);
        QVERIFY(w->sbxZones->isVisible());
    }
};

QTEST_MAIN(TestFind)
#include "tst_find.moc"
