/*
 * Runs every record editor against one server database that two connections share, and checks that
 * a conflicting change is neither lost nor silently overwritten. initTestCase starts the server,
 * makes a parent contact and office, opens the main window, and installs a choose hook that
 * records each question and answers 1. Each data row makes its record with make(), puts it current
 * with showRecord(), and presses Ctrl+E. A modal hook then lets the second connection change or
 * delete the record through otherUser(), types an addition and presses OK. The test finally
 * compares the questions in m_asked, the errors and the stored value. The questionnaire row uses
 * its own TfrmDynamic hook on a form answer instead of make() and driveEditor().
 */
#include "FbTestServer.h"
#include "MainWindowFixture.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "UfmeCalendar.h"
#include "UfmeContact.h"
#include "UfmeProject.h"
#include "UfrmDictDlg.h"
#include "UfrmDynamic.h"
#include "UqdLayout.h"
#include "UqdValue.h"

#include <QAction>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>

// Every record editor between two users on one server database: the other
// user's program changes or deletes the record while this one has it open,
// then this user adds to a text and presses OK. A change is asked about, and
// "Перечитать" shows the other user's text, to which this user's addition is
// then saved; a deletion is told and the typing stays in the editor.
class TestTwoUsersEditors : public QObject {
    Q_OBJECT

    FbTestServer m_server;
    // Owns the main program's database and window, plus the second connection that plays the other
    // user.
    MainWindowFixture m_fix;
    // A reference to the fixture's own error list, so clearing it here also clears what the
    // program reports into the fixture.
    QStringList &m_errors = m_fix.errors;
    // Filled by the choose hook installed in initTestCase, one entry per question the program
    // asks; init() empties it before each row.
    QStringList m_asked;
    // Created once in initTestCase and used as owners by the office, person, event and
    // questionnaire records of every row.
    QString m_contact, m_office;

    // Each accessor casts the main window's frame; the result is null if the frame is not of that
    // class.
    TfmeContact *contacts() const { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }
    TfmeProject *projects() const { return qobject_cast<TfmeProject *>(frmMain->fmeProject); }
    TfmeCalendar *calendar() const { return qobject_cast<TfmeCalendar *>(frmMain->fmeCalendar); }
    TdtmWork &w() const { return *dtmWork; }
    QString one(const QString &sql) { return m_fix.one(sql); }
    // Runs the statement on the second connection and commits at once, so the change is committed
    // by another transaction before this user's OK.
    void other(const QString &sql) {
        m_fix.other->exec(sql);
        m_fix.other->t.commit();
    }
    // Forwards to the fixture; the returned value is used as the new record's id, and the
    // statement carries the {id} placeholder.
    QString add(const char *prefix, const QString &table, const QString &sql) { return m_fix.add(prefix, table, sql); }

    // What a record editor's text field holds, and typing at its end.
    static QString textOf(QWidget *e) {
        // Checks plain text edit first, then line edit.
        if (auto *p = qobject_cast<QPlainTextEdit *>(e)) return p->toPlainText();
        if (auto *l = qobject_cast<QLineEdit *>(e)) return l->text();
        // A marker string makes a comparison fail with a readable value when the field has neither
        // kind of editor.
        return QStringLiteral("<no text editor>");
    }
    static void typeAtEnd(QWidget *e, const QString &text) {
        e->setFocus();
        // The cursor goes to the end first so the typed text is appended to what the editor shows,
        // not inserted at the click position.
        if (auto *p = qobject_cast<QPlainTextEdit *>(e)) p->moveCursor(QTextCursor::End);
        // end(false) moves without selecting, so the next key does not replace a selection.
        if (auto *l = qobject_cast<QLineEdit *>(e)) l->end(false);
        // Key by key with its text: QTest's own typing knows Latin letters only.
        for (const QChar ch : text) {
            // Only the space gets a real key code; every other character is sent as Key_unknown
            // carrying its text, which the editor inserts as typed.
            QKeyEvent press(QEvent::KeyPress, ch == u' ' ? Qt::Key_Space : Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(e, &press);
            QKeyEvent release(QEvent::KeyRelease, ch == u' ' ? Qt::Key_Space : Qt::Key_unknown, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(e, &release);
        }
    }

    // The editor's record in the database: table, column, its table's name
    // in the registry, the editor's field.
    struct Record {
        // kind is the name passed to pObjectChanged, and field is the row name in the editor's
        // layout that holds column.
        QString id, table, column, kind, field;
    };
    // Inserts a record for the named editor with 'Исходный' in the column under test and describes
    // it. An unknown name returns an empty Record, whose empty id fails the check after make() in
    // the test.
    Record make(const QString &editor) {
        // Already quoted as an SQL literal, because it is substituted straight into the VALUES
        // lists below.
        const QString start = QStringLiteral("'Исходный'");
        if (editor == QLatin1String("contact"))
            return {add("C", QStringLiteral("Contact"), QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('{id}', '%1', %2, '-3')").arg(m_fix.group(), start)),
                    QStringLiteral("tContact"), QStringLiteral("fName"), QStringLiteral("Contact"), QStringLiteral("Name")};
        if (editor == QLatin1String("office"))
            return {add("O", QStringLiteral("Office"), QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', %2)").arg(m_contact, start)),
                    QStringLiteral("tOffice"), QStringLiteral("fName"), QStringLiteral("Office"), QStringLiteral("Name")};
        if (editor == QLatin1String("person"))
            return {add("P", QStringLiteral("People"), QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\") values ('{id}', '%1', '%2', %3)").arg(m_contact, m_office, start)),
                    QStringLiteral("tPeople"), QStringLiteral("fSecondName"), QStringLiteral("People"), QStringLiteral("SecondName")};
        // %1 is used twice, so the event's fContact and fRef are both the shared contact.
        if (editor == QLatin1String("event"))
            return {add("E", QStringLiteral("Event"), QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                                                     "values ('{id}', '%1', '%1', current_timestamp, %2, 0, '-3')").arg(m_contact, start)),
                    QStringLiteral("tEvent"), QStringLiteral("fDesc"), QStringLiteral("Event"), QStringLiteral("Desc")};
        if (editor == QLatin1String("note"))
            return {add("N", QStringLiteral("Note"), QStringLiteral("insert into \"tNote\" (\"fObject\", \"fUser\", \"fDateTime\", \"fText\") values ('{id}', '%1', current_timestamp, %2)").arg(m_fix.user(), start)),
                    QStringLiteral("tNote"), QStringLiteral("fText"), QStringLiteral("Note"), QStringLiteral("Text")};
        if (editor == QLatin1String("project"))
            return {add("J", QStringLiteral("Project"), QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                                                       "values ('{id}', '%1', '-3', %2, current_timestamp, 1)").arg(m_fix.user(), start)),
                    QStringLiteral("tProject"), QStringLiteral("fName"), QStringLiteral("Project"), QStringLiteral("Name")};
        // A stage needs its own project, inserted first with a different name; only the stage's
        // record is returned.
        if (editor == QLatin1String("stage")) {
            const QString project = add("J", QStringLiteral("Project"), QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                                                                      "values ('{id}', '%1', '-3', 'С этапом', current_timestamp, 1)").arg(m_fix.user()));
            return {add("S", QStringLiteral("Stage"), QStringLiteral("insert into \"tStage\" (\"fObject\", \"fProject\", \"fName\", \"fDateTime\", \"fDone\", \"fClose\") "
                                                                     "values ('{id}', '%1', %2, current_timestamp, 0, 0)").arg(project, start)),
                    QStringLiteral("tStage"), QStringLiteral("fName"), QStringLiteral("Stage"), QStringLiteral("Name")};
        }
        if (editor == QLatin1String("dictionary value"))
            return {add("T", QStringLiteral("EventType"), QStringLiteral("insert into \"tEventType\" (\"fObject\", \"fName\") values ('{id}', %1)").arg(start)),
                    QStringLiteral("tEventType"), QStringLiteral("fName"), QStringLiteral("EventType"), QStringLiteral("Name")};
        // "old note" never reaches make(), because the test renames it to "note" first, and
        // "questionnaire" has its own branch.
        return {};
    }

    void activate() {
        // Deletes widgets already scheduled with deleteLater, such as the previous row's dialogs,
        // before the window is activated.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmMain->activateWindow();
        // Key clicks sent before the window is active could go elsewhere, so the test fails here
        // instead.
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
    }
    // The grid's cursor on the data set's current row, the focus in it.
    static void focusRow(TQDDBGrid *g, FbDataSet &ds) {
        g->setFocus();
        // Uses the data set's row, keeps the grid's current column, and uses column 1 when the
        // current column is 0.
        g->setCurrentIndex(g->model()->index(ds.recNo(), qMax(1, g->currentIndex().column())));
    }
    // The page of the record shown with the record current in its list, and
    // the list whose Ctrl+E opens its editor.
    TQDDBGrid *showRecord(const QString &editor, const QString &id) {
        activate();
        // F5 goes to whichever widget has focus, or to the main window when none has.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : static_cast<QWidget *>(frmMain), Qt::Key_F5);
        QCoreApplication::processEvents();
        if (editor == QLatin1String("note")) frmMain->ShowPage(frmMain->shtCalendar);
        if (editor == QLatin1String("project") || editor == QLatin1String("stage")) {
            frmMain->ShowPage(frmMain->shtProject);
            // Project and stage records are found in the project list, so that query is refreshed
            // with its position kept before locating.
            dtmMain->RefreshKeepPosition(w().qryProject);
        }
        // The dictionary value is reached from an event of its type, so navigation goes to that
        // event rather than to the type's own id.
        const QString target = editor == QLatin1String("dictionary value") ? m_dictEvent : id;
        frmMain->GoToObject(target);
        w().SyncDetails();
        // Lets the pages and detail queries follow GoToObject and SyncDetails before the data sets
        // are searched.
        QCoreApplication::processEvents();
        if (editor == QLatin1String("contact")) {
            // Each branch returns null when locate fails, and the caller's QVERIFY2 then names the
            // editor.
            if (!w().qryContact.locate(QStringLiteral("fObject"), Variant(id))) return nullptr;
            focusRow(contacts()->grdContact, w().qryContact);
            return contacts()->grdContact;
        }
        if (editor == QLatin1String("office")) {
            if (!w().qryOffice.locate(QStringLiteral("fObject"), Variant(id))) return nullptr;
            focusRow(contacts()->grdOffice, w().qryOffice);
            return contacts()->grdOffice;
        }
        if (editor == QLatin1String("person")) {
            if (!w().qryPeople.locate(QStringLiteral("fObject"), Variant(id))) return nullptr;
            focusRow(contacts()->grdPeople, w().qryPeople);
            return contacts()->grdPeople;
        }
        // Event, dictionary value and questionnaire all start from the event list, located by
        // target rather than id.
        if (editor == QLatin1String("event") || editor == QLatin1String("dictionary value") || editor == QLatin1String("questionnaire")) {
            if (!w().qryEvent.locate(QStringLiteral("fObject"), Variant(target))) return nullptr;
            focusRow(contacts()->grdEvent, w().qryEvent);
            return contacts()->grdEvent;
        }
        if (editor == QLatin1String("note")) {
            if (!w().qryCalendar.locate(QStringLiteral("fObject"), Variant(id))) return nullptr;
            focusRow(calendar()->grdCalendar, w().qryCalendar);
            return calendar()->grdCalendar;
        }
        if (editor == QLatin1String("project")) {
            if (!w().qryProject.locate(QStringLiteral("fObject"), Variant(id))) return nullptr;
            focusRow(projects()->grdProject, w().qryProject);
            return projects()->grdProject;
        }
        if (editor == QLatin1String("stage")) {
            if (!w().qryStage.locate(QStringLiteral("fObject"), Variant(id))) return nullptr;
            focusRow(projects()->grdStage, w().qryStage);
            return projects()->grdStage;
        }
        return nullptr;
    }
    // Set by the dictionary value and questionnaire rows before showRecord; other rows leave the
    // previous value, which showRecord then ignores.
    QString m_dictEvent;   // the event whose type lookup edits the dictionary value

    // What the other user's program does to the record meanwhile.
    void otherUser(const Record &r, bool deleted) {
        if (deleted) {
            // The record is deleted by the other connection through the procedure, with 0 as its
            // second argument.
            other(QStringLiteral("execute procedure \"pObjectDelete\"('%1', 0)").arg(r.id));
            return;
        }
        // Appends ' (от второго)' in SQL, so 'Исходный' becomes 'Исходный (от второго)'; the next
        // line passes the record's kind to pObjectChanged.
        other(QStringLiteral("update \"%1\" set \"%2\" = \"%2\" || ' (от второго)' where \"fObject\" = '%3'").arg(r.table, r.column, r.id));
        other(QStringLiteral("execute procedure \"pObjectChanged\"('%1', '%2')").arg(r.id, r.kind));
    }

    // What the editor showed and did.
    struct Seen {
        // Set only by a hook, so a Ctrl+E that opened no editor fails the test's QVERIFY2 on it.
        bool ran = false;
        bool openAfterOk = false;   // after the first OK
        QString shown;              // the text then
        // Starts true, so an editor that never got this far fails the later check that it closed.
        bool openAtEnd = true;      // after a second OK of the changed case
    };
    // The dialog's part: the other user acts, this one adds to the text
    // and presses OK; after a reread the addition is typed again and saved.
    void driveEditor(TfrmDataDlg &d, const Record &r, bool deleted, Seen &seen) {
        seen.ran = true;
        // HasRow is checked first, so a missing row gives null here instead of calling RowByName.
        QWidget *e = d.Layout->HasRow(r.field) ? qobject_cast<QWidget *>(d.Layout->RowByName(r.field)->Editor()) : nullptr;
        // With no editor field the hook returns with only ran set; openAfterOk stays false and the
        // test's check on it fails.
        if (!e) return;
        otherUser(r, deleted);
        typeAtEnd(e, QStringLiteral(" (от первого)"));
        QTest::mouseClick(d.btnOK, Qt::LeftButton);
        // A dialog still visible after OK means the save was held, either by the question or by
        // the deletion message.
        seen.openAfterOk = d.isVisible();
        // For a change this is the reread text, 'Исходный (от второго)'; for a deletion it is this
        // user's typing, 'Исходный (от первого)'.
        seen.shown = textOf(e);
        // Only the changed case types again, because the reread replaced this user's text with the
        // other user's. The second OK should then save 'Исходный (от второго) (от первого)'.
        if (!deleted && seen.openAfterOk) {
            typeAtEnd(e, QStringLiteral(" (от первого)"));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        }
        seen.openAtEnd = d.isVisible();
        // Cancelling a dialog left open ends its modal loop, so Ctrl+E returns and the test can
        // report.
        if (d.isVisible()) d.btnCancel->click();
    }

private slots:
    void initTestCase() {
        // Without a running server the whole test case is skipped with the server's error rather
        // than failed.
        if (!m_server.start()) QSKIP(qPrintable(m_server.error()));
        // The client library reads these variables for its login.
        qputenv("ISC_USER", "SYSDBA");
        qputenv("ISC_PASSWORD", m_server.password().toUtf8());
        m_fix.server = m_server.serverName();
        m_fix.connection = QStringLiteral("<user>SYSDBA</user><pwd>%1</pwd>").arg(m_server.password());
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Guards that the main connection really opened the database on the test server.
        QVERIFY(dtmMain->dtbMain.databaseName().startsWith(m_server.serverName()));
        m_contact = add("C", QStringLiteral("Contact"), QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('{id}', '%1', 'Владелец', '-3')").arg(m_fix.group()));
        m_office = add("O", QStringLiteral("Office"), QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', 'Главный')").arg(m_contact));
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Every question is answered with 1 and remembered, so a test can count questions and read
        // their texts.
        AppServices::hooks().choose = [this](const QString &text, const QString &, const QStringList &) {
            m_asked << text;
            return 1;   // "Перечитать"
        };
    }
    void cleanupTestCase() {
        AppServices::hooks().choose = nullptr;
        // Rows reset both hooks through their scope guard; this also clears the dynamic form's
        // hook at the end.
        TfrmDynamic::ModalHook = nullptr;
        m_fix.stop();
    }
    void init() {
        m_errors.clear();
        m_asked.clear();
    }

    // Ten editors, each changed and deleted, give twenty rows named like "note, deleted".
    void noChangeIsLostBetweenTwoUsers_data() {
        QTest::addColumn<QString>("editor");
        QTest::addColumn<bool>("deleted");
        // "old note": the day list of a database that kept its scheme without
        // the refresh statement.
        for (const char *editor : {"contact", "office", "person", "event", "note", "old note", "project", "stage", "dictionary value", "questionnaire"})
            for (bool deleted : {false, true})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(editor), deleted ? QStringLiteral("deleted") : QStringLiteral("changed"))))
                    << QString::fromLatin1(editor) << deleted;
    }
    void noChangeIsLostBetweenTwoUsers() {
        QFETCH(QString, editor);
        QFETCH(bool, deleted);
        Seen seen;
        Record r;
        // The guard clears both modal hooks even when a QVERIFY returns early, so no later row or
        // test meets a stale hook.
        auto reset = qScopeGuard([] {
            TfrmDataDlg::ModalHook = nullptr;
            TfrmDynamic::ModalHook = nullptr;
        });
        // A questionnaire answer is kept through pExtStrSet rather than in a column, so make() and
        // driveEditor() do not fit it.
        if (editor == QLatin1String("questionnaire")) {
            const QString text = QStringLiteral(
                "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<form><caption>Опрос</caption><data><table><fields>"
                "<field><name>Answer</name><type>string_s</type><caption>ответ</caption></field>"
                "</fields><layout><aliases><alias><name>default</name><layout>0:0</layout></alias></aliases></layout></table></data></form>");
            const QString event = make(QStringLiteral("event")).id;
            // Single quotes in the form text are doubled so it stays one SQL string literal.
            const QString form = add("F", QStringLiteral("Form"), QStringLiteral("insert into \"tForm\" (\"fObject\", \"fName\", \"fVal\") values ('{id}', 'Опрос', '%1')")
                                                                     .arg(QString(text).replace(u'\'', QStringLiteral("''"))));
            r.id = add("I", QStringLiteral("FormDat"), QStringLiteral("insert into \"tFormDat\" (\"fObject\", \"fOwner\", \"fForm\", \"fDone\", \"fDate\") "
                                                                    "values ('{id}', '%1', '%2', 0, current_date)").arg(event, form));
            // The answer starts as 'Исходный', set through the second connection.
            other(QStringLiteral("execute procedure \"pExtStrSet\"('%1', 0, 'Исходный')").arg(r.id));
            m_dictEvent = event;
            QVERIFY(showRecord(editor, event));
            // Same steps as driveEditor, but the other user writes the whole new answer through
            // pExtStrSet and signals the change as FormDat; a dialog left open is rejected.
            TfrmDynamic::ModalHook = [&](TfrmDynamic &d) {
                seen.ran = true;
                QWidget *e = qobject_cast<QWidget *>(d.Layout->RowByName(QStringLiteral("Answer"))->Editor());
                if (deleted) {
                    other(QStringLiteral("execute procedure \"pObjectDelete\"('%1', 0)").arg(r.id));
                } else {
                    other(QStringLiteral("execute procedure \"pExtStrSet\"('%1', 0, 'Исходный (от второго)')").arg(r.id));
                    other(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'FormDat')").arg(r.id));
                }
                typeAtEnd(e, QStringLiteral(" (от первого)"));
                QTest::mouseClick(d.btnOK, Qt::LeftButton);
                seen.openAfterOk = d.isVisible();
                seen.shown = textOf(e);
                if (!deleted && seen.openAfterOk) {
                    typeAtEnd(e, QStringLiteral(" (от первого)"));
                    QTest::mouseClick(d.btnOK, Qt::LeftButton);
                }
                seen.openAtEnd = d.isVisible();
                if (d.isVisible()) d.reject();
            };
            // Opens the questionnaire of the current event in the events list.
            contacts()->mitEditForm2->trigger();
            QVERIFY(seen.ran);
            if (deleted) {
                QCOMPARE(m_errors, QStringList{QStringLiteral("Запись удалена другим пользователем после того, как вы её открыли")});
                // A deleted answer leaves neither its extra string nor its object row behind.
                QCOMPARE(one(QStringLiteral("select count(*) from \"tExtStr\" where \"fOwner\" = '%1'").arg(r.id)), QStringLiteral("0"));
                QCOMPARE(one(QStringLiteral("select count(*) from \"tObject\" where \"UID\" = '%1'").arg(r.id)), QStringLiteral("0"));
            } else {
                QCOMPARE(m_asked.size(), 1);
                QVERIFY(seen.openAfterOk);
                QCOMPARE(seen.shown, QStringLiteral("Исходный (от второго)"));
                QVERIFY(!seen.openAtEnd);
                QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
                // The stored answer is the other user's text with this user's addition, so neither
                // change is lost.
                QCOMPARE(one(QStringLiteral("select \"fVal\" from \"tExtStr\" where \"fOwner\" = '%1' and \"fClass\" = 0").arg(r.id)),
                         QStringLiteral("Исходный (от второго) (от первого)"));
            }
            return;
        }

        const QString refresh = w().qryCalendar.refreshSql();
        // The calendar refresh statement is put back by the guard even on failure, because "old
        // note" clears it for that row.
        auto putBack = qScopeGuard([this, refresh] { w().qryCalendar.setRefreshSql(refresh); });
        if (editor == QLatin1String("old note")) {
            editor = QStringLiteral("note");
            // Clearing the refresh statement makes the day list behave like a database whose
            // scheme lacks it; the row then runs as "note".
            w().qryCalendar.setRefreshSql(QString());
        }
        r = make(editor);
        QVERIFY(!r.id.isEmpty());
        if (editor == QLatin1String("dictionary value")) {
            // The type is edited from the lookup of an event of that type.
            m_dictEvent = add("E", QStringLiteral("Event"), QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\", \"fType2\") "
                                                                          "values ('{id}', '%1', '%1', current_timestamp, 'С типом', 0, '-3', '%2')").arg(m_contact, r.id));
        }
        TQDDBGrid *list = showRecord(editor, r.id);
        QVERIFY2(list, qPrintable(editor));
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            // The hook also runs for the dictionary dialog opened from inside the event editor,
            // and that inner dialog is the one driven.
            if (editor != QLatin1String("dictionary value") || qobject_cast<TfrmDictDlg *>(&d)) {
                driveEditor(d, r, deleted, seen);
                return;
            }
            // The event's editor: its type's record button opens the type's.
            auto *combo = qobject_cast<TNewDBLookupComboBox *>(d.Layout->RowByName(QStringLiteral("Type2"))->Editor());
            if (combo) {
                // The lookup's list source is a child of the types data set, which must be on the
                // type before the record button acts.
                auto *types = qobject_cast<FbDataSet *>(combo->ListSource()->parent());
                if (types && types->locate(QStringLiteral("fObject"), Variant(r.id))) {
                    bool accept = false;
                    try {
                        // Called directly as the record button would call it; an exception is kept
                        // as an error so the test reports it instead of unwinding the modal loop.
                        combo->OnEditRecord(combo, accept);
                    } catch (const std::exception &e) {
                        m_errors << QString::fromUtf8(e.what());
                    }
                }
            }
            // The event editor is cancelled so the event itself is never saved.
            d.btnCancel->click();
        };
        // Ctrl+E in the list opens the current record's editor, and the hook then runs inside that
        // call.
        QTest::keyClick(list, Qt::Key_E, Qt::ControlModifier);
        QVERIFY2(seen.ran, "the editor did not open");
        const QString stored = QStringLiteral("select \"%1\" from \"%2\" where \"fObject\" = '%3'").arg(r.column, r.table, r.id);
        if (deleted) {
            // A deletion is only told, never asked about.
            QCOMPARE(m_asked, QStringList());
            QCOMPARE(m_errors, QStringList{QStringLiteral("Запись удалена другим пользователем после того, как вы её открыли")});
            // The typing stays to be copied; nothing is written.
            QVERIFY(seen.openAfterOk);
            QCOMPARE(seen.shown, QStringLiteral("Исходный (от первого)"));
            QCOMPARE(one(QStringLiteral("select count(*) from \"%1\" where \"fObject\" = '%2'").arg(r.table, r.id)), QStringLiteral("0"));
            QCOMPARE(one(QStringLiteral("select count(*) from \"tObject\" where \"UID\" = '%1'").arg(r.id)), QStringLiteral("0"));
        } else {
            QCOMPARE(m_asked.size(), 1);
            // Exactly one question, and its text begins with the change message.
            QVERIFY2(m_asked.first().startsWith(QStringLiteral("Запись изменена другим пользователем после того, как вы её открыли")), qPrintable(m_asked.first()));
            QVERIFY(seen.openAfterOk);
            QCOMPARE(seen.shown, QStringLiteral("Исходный (от второго)"));
            // The editor closing after the second OK shows the save made after the reread was
            // accepted.
            QVERIFY2(!seen.openAtEnd, qPrintable(QStringLiteral("the save after the reread was refused: ") + m_errors.join(u'\n')));
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
            // The other user's change is kept and this user's addition follows it.
            QCOMPARE(one(stored), QStringLiteral("Исходный (от второго) (от первого)"));
        }
    }
};

// Makes the test's main(), which creates the application object the widgets need.
QTEST_MAIN(TestTwoUsersEditors)
#include "tst_twousers_editors.moc"
