/*
 * Runs the program and a second attachment against one database on a Firebird server that the test
 * starts itself, to check what happens when two users save the same record. The second user's
 * saves go through `other`, which executes and commits at once, usually followed by
 * `pObjectChanged` as that user's program would. Most tests create their own record, select it
 * with F5, and open the editor with Ctrl+E; a `ModalHook` then acts as the other user while the
 * dialog is open. The `choose` hook records every question and its details and answers with
 * `m_choice`; in the data rows 0 means save over, 1 means reload, and -1 means neither. The
 * stopped-server test comes last because later tests would find no server.
 */
#include "FbTestServer.h"
#include "MainWindowFixture.h"
#include "QDDBGrid.h"
#include "UfmeContact.h"
#include "TApplication.h"
#include "UfrmDynamic.h"
#include "UqdLayout.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>

// Two people on one database on a Firebird server of the test's own: this
// program as the first, a second attachment saving as the second one's
// program would, through the same procedures.
class TestTwoUsers : public QObject {
    Q_OBJECT

    FbTestServer m_server;
    // The fixture holds the program as the first user; its `other` member is the second user's
    // attachment.
    MainWindowFixture m_fix;
    // This is a reference, so clearing `m_errors` clears the fixture's own error list.
    QStringList &m_errors = m_fix.errors;
    // The questions with a choice: text, then details.
    QStringList m_asked, m_details;
    // The value the `choose` hook returns, which is the index of the answer given to the conflict
    // question.
    int m_choice = -1;

    // Returns null if the contact page is not a `TfmeContact`.
    TfmeContact *page() const { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }
    TdtmWork &w() const { return *dtmWork; }
    QString one(const QString &sql) { return m_fix.one(sql); }
    // What the second user's program runs to save or delete.
    void other(const QString &sql) {
        // Committing straight away makes the change a finished save by another user, not a row
        // still held.
        m_fix.other->exec(sql);
        m_fix.other->t.commit();
    }
    void otherSavesContactName(const QString &id, const QString &name) {
        other(QStringLiteral("update \"tContact\" set \"fName\" = '%1' where \"fObject\" = '%2'").arg(name, id));
        // This is the procedure the second program calls after saving, so the change is marked the
        // same way.
        other(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(id));
    }
    QString contact(const QString &name, const QString &phone) {
        // The id put in place of `{id}` is returned and used as the contact's `fObject` throughout
        // the test.
        return m_fix.add("C", QStringLiteral("Contact"),
                         QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fPhone\", \"fKind\") "
                                        "values ('{id}', '%1', '%2', '%3', '-3')")
                             .arg(m_fix.group(), name, phone));
    }
    void activate() {
        // Lets widgets waiting for deletion, such as a closed editor, go before the main window is
        // activated, so key clicks reach the right window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
    }
    // The contact list read again (F5) with the cursor and focus on the contact.
    void selectContact(const QString &id) {
        activate();
        TQDDBGrid *g = page()->grdContact;
        g->setFocus();
        QTest::keyClick(g, Qt::Key_F5);
        QCoreApplication::processEvents();   // the window takes one F5 per event loop turn
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // Moves `qryContact` onto the contact; if it is not found the failure message shows the
        // id.
        QVERIFY2(w().qryContact.locate(QStringLiteral("fObject"), Variant(id)), qPrintable(id));
        // Points the grid at the dataset's current row and keeps the grid's column, but never
        // column 0; for example, column 0 becomes 1 and column 3 stays 3.
        g->setCurrentIndex(g->model()->index(w().qryContact.recNo(), qMax(1, g->currentIndex().column())));
    }
    static QPlainTextEdit *editor(TfrmDataDlg &d, const char *field) {
        // Returns null when the row's editor is not a `QPlainTextEdit`.
        return qobject_cast<QPlainTextEdit *>(d.Layout->RowByName(QLatin1String(field))->Editor());
    }
    static void type(QPlainTextEdit *e, const QString &text) {
        e->setFocus();
        // Selecting everything first makes the typed text replace the old value, so "100" becomes
        // "200" rather than "100200".
        e->selectAll();
        QTest::keyClicks(e, text);
    }

private slots:
    void initTestCase() {
        // Without a server of its own the whole test is skipped.
        if (!m_server.start()) QSKIP(qPrintable(m_server.error()));
        // The second attachment logs in with the server's account too.
        qputenv("ISC_USER", "SYSDBA");
        // The Firebird client reads `ISC_USER` and `ISC_PASSWORD` from the environment when none
        // are given.
        qputenv("ISC_PASSWORD", m_server.password().toUtf8());
        m_fix.server = m_server.serverName();
        m_fix.connection = QStringLiteral("<user>SYSDBA</user><pwd>%1</pwd>").arg(m_server.password());
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Makes sure the program attached through the server rather than to a local file, so the
        // two attachments really share it.
        QVERIFY(dtmMain->dtbMain.databaseName().startsWith(m_server.serverName()));
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Shows the contact page so that its grid can take focus and keys.
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        // Replaces the choice question with a recorder that answers with whatever `m_choice` holds
        // at that moment.
        AppServices::hooks().choose = [this](const QString &text, const QString &details, const QStringList &) {
            m_asked << text;
            m_details << details;
            return m_choice;
        };
    }
    void cleanupTestCase() {
        // The hook captures `this`, so it is cleared before the fixture stops.
        AppServices::hooks().choose = nullptr;
        m_fix.stop();
    }
    void init() {
        // `m_choice` is not reset here; each test that expects a question sets it itself.
        m_errors.clear();
        m_asked.clear();
        m_details.clear();
    }

    // User 1 opens the contact, user 2 renames it and saves, user 1 changes
    // only the phone and presses OK.
    void editorAsksBeforeWritingOverAnotherUsersSave_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("stillOpen");
        QTest::addColumn<QString>("nameShown");    // in the editor after the answer
        QTest::addColumn<QString>("phoneShown");
        QTest::addColumn<QString>("nameStored");
        QTest::addColumn<QString>("phoneStored");
        // With save over, the editor closes and user 1's full record is written, so the name goes
        // back to "Roga" beside the new phone "200".
        QTest::newRow("save over") << 0 << false << "" << "" << "Roga" << "200";
        // With reload, the editor stays open showing the stored values: user 2's name and the old
        // phone "100". Nothing of user 1's is written.
        QTest::newRow("reload") << 1 << true << "Roga C2" << "100" << "Roga C2" << "100";
        // With neither, the editor keeps user 1's typed values and the database keeps user 2's
        // save.
        QTest::newRow("neither") << -1 << true << "Roga" << "200" << "Roga C2" << "100";
    }
    void editorAsksBeforeWritingOverAnotherUsersSave() {
        QFETCH(int, choice);
        QFETCH(bool, stillOpen);
        QFETCH(QString, nameShown);
        QFETCH(QString, phoneShown);
        QFETCH(QString, nameStored);
        QFETCH(QString, phoneStored);
        const QString id = contact(QStringLiteral("Roga"), QStringLiteral("100"));
        selectContact(id);
        m_choice = choice;
        bool open = false;
        QString name, phone;
        // The hook runs while the editor is open, so user 2's save falls between the editor's
        // reading of the record and user 1's OK.
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            otherSavesContactName(id, QStringLiteral("Roga C2"));
            type(editor(d, "Phone"), QStringLiteral("200"));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
            // Whether the dialog is still visible after OK shows whether the save went through or
            // the editor was kept open.
            open = d.isVisible();
            name = editor(d, "Name")->toPlainText();
            phone = editor(d, "Phone")->toPlainText();
            // Cancel ends an editor that stayed open, so no second save is attempted.
            if (open) d.btnCancel->click();
        };
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        QTest::keyClick(page()->grdContact, Qt::Key_E, Qt::ControlModifier);
        // Exactly one question must be asked for the one conflicting save.
        QCOMPARE(m_asked.size(), 1);
        QVERIFY2(m_asked.first().startsWith(QStringLiteral("Запись изменена другим пользователем после того, как вы её открыли")),
                 qPrintable(m_asked.first()));
        // The details must carry user 2's new name.
        QVERIFY2(m_details.first().contains(QStringLiteral("Roga C2")), qPrintable(m_details.first()));
        QCOMPARE(open, stillOpen);
        if (stillOpen) {
            QCOMPARE(name, nameShown);
            QCOMPARE(phone, phoneShown);
        }
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), nameStored);
        QCOMPARE(one(QStringLiteral("select \"fPhone\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), phoneStored);
    }

    // The program's own question box: its buttons, and the other user's
    // values behind "Показать подробности".
    void theQuestionBoxOffersBothWays() {
        const QString id = contact(QStringLiteral("Box"), QStringLiteral("1"));
        selectContact(id);
        // Keeps the test's hooks before installing the program's own UI hooks. Message boxes and
        // confirmations go back to the test's versions, so only the choice question shows the real
        // box. The guard restores all hooks.
        const AppServices::Hooks saved = AppServices::hooks();
        TApplication::InstallUiHooks();
        AppServices::hooks().messageBox = saved.messageBox;
        AppServices::hooks().confirm = saved.confirm;
        auto restore = qScopeGuard([saved] { AppServices::hooks() = saved; });
        QStringList buttons;
        QString details;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            otherSavesContactName(id, QStringLiteral("Box C2"));
            type(editor(d, "Phone"), QStringLiteral("2"));
            // The question box is modal and blocks the `mouseClick` below until it closes. A timer
            // owned by the dialog polls every 20 ms to find the box, read it, and answer it.
            auto *poll = new QTimer(&d);
            poll->setInterval(20);
            QObject::connect(poll, &QTimer::timeout, [&, poll] {
                QMessageBox *box = nullptr;
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *b = qobject_cast<QMessageBox *>(top); b && b->isVisible()) box = b;
                if (!box) return;
                // Stopping at once makes sure the buttons are collected only once.
                poll->stop();
                for (QAbstractButton *b : box->buttons()) buttons << b->text();
                details = box->detailedText();
                SaveWidgetShot(box, QStringLiteral("record_changed_by_another_user"));
                for (QAbstractButton *b : box->buttons())
                    if (b->text() == QStringLiteral("Перечитать")) b->click();
            });
            poll->start();
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
            d.btnCancel->click();
        };
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        QTest::keyClick(page()->grdContact, Qt::Key_E, Qt::ControlModifier);
        for (const char *caption : {"Сохранить поверх", "Перечитать", "Отмена"})
            QVERIFY2(buttons.contains(QString::fromUtf8(caption)), qPrintable(buttons.join(u',')));
        // The expected text lists only the name, the one field user 2 changed.
        QCOMPARE(details, QStringLiteral("Значения другого пользователя:\nНазвание: Box C2"));
        // Reload wrote nothing, so user 2's name stays stored.
        QCOMPARE(one(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("Box C2"));
    }

    // Saving twice in one editor visit is no conflict with oneself.
    void ownSavesAreNoConflict() {
        const QString id = contact(QStringLiteral("Own"), QStringLiteral("1"));
        selectContact(id);
        // Two saves in a row from one editor visit; the second must not take the first for another
        // user's change.
        for (const QString &phone : {QStringLiteral("2"), QStringLiteral("3")}) {
            TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
                type(editor(d, "Phone"), phone);
                QTest::mouseClick(d.btnOK, Qt::LeftButton);
                if (d.isVisible()) d.btnCancel->click();
            };
            QTest::keyClick(page()->grdContact, Qt::Key_E, Qt::ControlModifier);
            // The hook is cleared before the check and set again on the next pass.
            TfrmDataDlg::ModalHook = nullptr;
            QCOMPARE(one(QStringLiteral("select \"fPhone\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), phone);
            // The editor's closing leaves the main window inactive; it is activated again for the
            // next Ctrl+E.
            activate();
            page()->grdContact->setFocus();
        }
        // Neither save may raise a question.
        QVERIFY(m_asked.isEmpty());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    void deleteOfARecordChangedOrDeletedMeanwhileIsRefused_data() {
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("message");
        QTest::newRow("changed") << false << "Запись изменена другим пользователем после того, как вы её открыли";
        QTest::newRow("deleted") << true << "Запись удалена другим пользователем после того, как вы её открыли";
    }
    void deleteOfARecordChangedOrDeletedMeanwhileIsRefused() {
        QFETCH(bool, deleted);
        QFETCH(QString, message);
        const QString id = contact(QStringLiteral("Gone"), QStringLiteral("5"));
        selectContact(id);
        // An office belonging to the contact shows whether a refused delete still touches
        // dependent rows.
        const QString office = m_fix.add("O", QStringLiteral("Office"),
                                         QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', 'Склад')").arg(id));
        if (deleted) other(QStringLiteral("execute procedure \"pObjectDelete\"('%1', 0)").arg(id));
        else otherSavesContactName(id, QStringLiteral("Gone C2"));
        // The fixture answers yes to the delete's confirmation, so the refusal comes from the
        // conflict check.
        m_fix.answer = true;
        QTest::keyClick(page()->grdContact, Qt::Key_Delete, Qt::ControlModifier);
        // The error list must hold exactly the one conflict message.
        QCOMPARE(m_errors, QStringList{message});
        // Nothing else changed: the office of a changed contact stays with it.
        QCOMPARE(one(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(id)), deleted ? "0" : "1");
        if (!deleted) {
            QCOMPARE(one(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("Gone C2"));
            QCOMPARE(one(QStringLiteral("select count(*) from \"tOffice\" where \"fObject\" = '%1'").arg(office)), QStringLiteral("1"));
        }
    }

    // The event's text, edited in place and posted when the focus leaves it.
    void eventTextOnLeaveAsksToo_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("shown");
        // Save over stores and shows "Mine"; reload stores and shows user 2's "Theirs".
        QTest::newRow("save over") << 0 << "Mine" << "Mine";
        QTest::newRow("reload") << 1 << "Theirs" << "Theirs";
    }
    void eventTextOnLeaveAsksToo() {
        QFETCH(int, choice);
        QFETCH(QString, stored);
        QFETCH(QString, shown);
        const QString id = contact(QStringLiteral("Events"), QString());
        const QString event = m_fix.add("E", QStringLiteral("Event"),
                                        QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                                       "values ('{id}', '%1', '%1', current_timestamp, 'First', 0, '-3')").arg(id));
        selectContact(id);
        // Loads the detail queries for the selected contact; the event list may fill later, hence
        // the waits that follow.
        w().SyncDetails();
        QTRY_VERIFY(w().qryEvent.locate(QStringLiteral("fObject"), Variant(event)));
        TfmeContact *p = page();
        QTRY_COMPARE(p->dbeEventDesc->toPlainText(), QStringLiteral("First"));
        // User 2 changes the event only after user 1's page is showing "First".
        other(QStringLiteral("update \"tEvent\" set \"fDesc\" = 'Theirs' where \"fObject\" = '%1'").arg(event));
        other(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Event')").arg(event));
        m_choice = choice;
        type(p->dbeEventDesc, QStringLiteral("Mine"));
        // Moving the focus to the grid is what posts the edited text and raises the question.
        p->grdContact->setFocus();
        // The question may come on a later turn of the event loop, so the count is waited for.
        QTRY_COMPARE(m_asked.size(), 1);
        QVERIFY2(m_details.first().contains(QStringLiteral("Theirs")), qPrintable(m_details.first()));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one(QStringLiteral("select \"fDesc\" from \"tEvent\" where \"fObject\" = '%1'").arg(event)), stored);
        QTRY_COMPARE(p->dbeEventDesc->toPlainText(), shown);
        // With either answer, the event dataset must be left browsing with no edit pending.
        QCOMPARE(w().qryEvent.state(), FbDataSet::State::Browse);
    }

    // User 1 fills a questionnaire; user 2 saves its answer meanwhile; user 1
    // types another and presses OK.
    void questionnaireAsksBeforeWritingOverAnotherUsersSave_data() {
        QTest::addColumn<int>("choice");
        QTest::addColumn<bool>("stillOpen");
        QTest::addColumn<QString>("shown");   // in the dialog after the answer
        QTest::addColumn<QString>("stored");
        // With save over the dialog closes and "Mine" is stored. With reload it stays open showing
        // "Theirs". With neither it keeps "Mine" while "Theirs" stays stored.
        QTest::newRow("save over") << 0 << false << "" << "Mine";
        QTest::newRow("reload") << 1 << true << "Theirs" << "Theirs";
        QTest::newRow("neither") << -1 << true << "Mine" << "Theirs";
    }
    void questionnaireAsksBeforeWritingOverAnotherUsersSave() {
        QFETCH(int, choice);
        QFETCH(bool, stillOpen);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        // The form has one string field, Answer; the expected details later show its caption
        // "ответ" with a capital first letter.
        const QString text = QStringLiteral(
            "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<form><caption>Опрос</caption><data><table><fields>"
            "<field><name>Answer</name><type>string_s</type><caption>ответ</caption></field>"
            "</fields><layout><aliases><alias><name>default</name><layout>0:0</layout></alias></aliases></layout></table></data></form>");
        const QString owner = contact(QStringLiteral("Asked"), QString());
        const QString form = m_fix.add("F", QStringLiteral("Form"),
                                       QStringLiteral("insert into \"tForm\" (\"fObject\", \"fName\", \"fVal\") values ('{id}', 'Опрос', '%1')")
                                           .arg(QString(text).replace(u'\'', QStringLiteral("''"))));
        const QString inst = m_fix.add("I", QStringLiteral("FormDat"),
                                       QStringLiteral("insert into \"tFormDat\" (\"fObject\", \"fOwner\", \"fForm\", \"fDone\", \"fDate\") "
                                                      "values ('{id}', '%1', '%2', 0, current_date)").arg(owner, form));
        // The starting answer "First" is stored in `tExtStr` under class 0, the same row checked
        // at the end.
        other(QStringLiteral("execute procedure \"pExtStrSet\"('%1', 0, 'First')").arg(inst));
        const std::unique_ptr<TqdNode> definition = XmlLoadString(text);
        m_choice = choice;
        bool open = false;
        QString answer;
        TfrmDynamic::ModalHook = [&](TfrmDynamic &d) {
            auto *edit = qobject_cast<QPlainTextEdit *>(d.Layout->RowByName(QStringLiteral("Answer"))->Editor());
            QVERIFY(edit);
            // The second user's program saves the same questionnaire.
            other(QStringLiteral("execute procedure \"pExtStrSet\"('%1', 0, 'Theirs')").arg(inst));
            other(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'FormDat')").arg(inst));
            type(edit, QStringLiteral("Mine"));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
            open = d.isVisible();
            answer = edit->toPlainText();
            // Left by reading the other user's answers and closing: nothing new written.
            if (open) {
                m_choice = 1;
                d.close();
                if (d.isVisible()) d.close();
            }
        };
        auto reset = qScopeGuard([] { TfrmDynamic::ModalHook = nullptr; });
        double period = DateValue::today();
        int done = 0;
        // `period` and `done` are passed as variables, so `Execute` can write into them.
        TfrmDynamic::Execute(definition.get(), inst, period, done);
        // At least one question is needed; only the first one, the save's, is checked.
        QVERIFY2(!m_asked.isEmpty(), "the save was not asked about");
        QVERIFY2(m_asked.first().startsWith(QStringLiteral("Запись изменена другим пользователем после того, как вы её открыли")),
                 qPrintable(m_asked.first()));
        QCOMPARE(m_details.first(), QStringLiteral("Значения другого пользователя:\nОтвет: Theirs"));
        QCOMPARE(open, stillOpen);
        if (stillOpen) QCOMPARE(answer, shown);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one(QStringLiteral("select \"fVal\" from \"tExtStr\" where \"fOwner\" = '%1' and \"fClass\" = 0").arg(inst)), stored);
    }

    // A row another user holds unsaved: the save is refused in Russian, with
    // the engine's words below, and the typed values stay in the editor.
    void aRowLockedByAnotherUserIsToldInRussian() {
        const QString id = contact(QStringLiteral("Locked"), QStringLiteral("7"));
        selectContact(id);
        QString message;
        bool open = false;
        QString phone;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            // Saved by the other program, not yet committed.
            m_fix.other->exec(QStringLiteral("update \"tContact\" set \"fName\" = 'Busy' where \"fObject\" = '%1'").arg(id));
            m_fix.other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(id));
            type(editor(d, "Phone"), QStringLiteral("8"));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
            open = d.isVisible();
            phone = editor(d, "Phone")->toPlainText();
            // The rollback drops user 2's change and releases the lock once the refused save has
            // been seen.
            m_fix.other->t.rollback();
            if (open) d.btnCancel->click();
        };
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        QTest::keyClick(page()->grdContact, Qt::Key_E, Qt::ControlModifier);
        // The message starts with one Russian line, then a newline, then the engine's own text.
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().startsWith(QStringLiteral("Эту запись сейчас изменяет другой пользователь. Повторите сохранение позже.\n")),
                 qPrintable(m_errors.first()));
        QVERIFY(open);
        QCOMPARE(phone, QStringLiteral("8"));
        // The refused save left the stored phone at "7".
        QCOMPARE(one(QStringLiteral("select \"fPhone\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("7"));
    }

    // The page's own error box words the engine's errors the same way.
    void aLockedEventTextIsToldInRussianOnThePage() {
        const QString id = contact(QStringLiteral("Page lock"), QString());
        const QString event = m_fix.add("E", QStringLiteral("Event"),
                                        QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                                       "values ('{id}', '%1', '%1', current_timestamp, 'First', 0, '-3')").arg(id));
        selectContact(id);
        w().SyncDetails();
        QTRY_VERIFY(w().qryEvent.locate(QStringLiteral("fObject"), Variant(event)));
        TfmeContact *p = page();
        QTRY_COMPARE(p->dbeEventDesc->toPlainText(), QStringLiteral("First"));
        type(p->dbeEventDesc, QStringLiteral("Mine"));
        // The lock is taken after user 1 has typed but before the focus leaves, so the post on
        // leave meets the held row.
        m_fix.other->exec(QStringLiteral("update \"tEvent\" set \"fDesc\" = 'Busy' where \"fObject\" = '%1'").arg(event));
        m_fix.other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Event')").arg(event));
        p->grdContact->setFocus();
        // The rollback releases the row after the refused post.
        m_fix.other->t.rollback();
        QCOMPARE(m_errors.size(), 1);
        QVERIFY2(m_errors.first().startsWith(QStringLiteral("Эту запись сейчас изменяет другой пользователь. Повторите сохранение позже.\n")),
                 qPrintable(m_errors.first()));
        // The text typed waits for the next leave, then goes in.
        QCOMPARE(p->dbeEventDesc->toPlainText(), QStringLiteral("Mine"));
        // Entering the field and leaving it again posts the kept text now that the row is free; no
        // second error may appear.
        p->dbeEventDesc->setFocus();
        p->grdContact->setFocus();
        QTRY_COMPARE(one(QStringLiteral("select \"fDesc\" from \"tEvent\" where \"fObject\" = '%1'").arg(event)), QStringLiteral("Mine"));
        QCOMPARE(m_errors.size(), 1);
    }

    // Last: the server goes away under the open editor.
    void aStoppedServerIsToldInRussian() {
        const QString id = contact(QStringLiteral("Offline"), QStringLiteral("9"));
        selectContact(id);
        bool open = false;
        QString phone;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            // The second attachment is dropped before the server stops, so only the program's own
            // attachment finds the server gone.
            m_fix.other.reset();
            m_server.stop();
            type(editor(d, "Phone"), QStringLiteral("10"));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
            open = d.isVisible();
            phone = editor(d, "Phone")->toPlainText();
            if (open) d.btnCancel->click();
        };
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        QTest::keyClick(page()->grdContact, Qt::Key_E, Qt::ControlModifier);
        // Several errors may be reported; only the first is checked for the Russian wording.
        QVERIFY(!m_errors.isEmpty());
        QVERIFY2(m_errors.first().startsWith(QStringLiteral("Сервер базы данных недоступен.")), qPrintable(m_errors.join(u'\n')));
        // The editor stays open with the typed phone "10", so nothing the user typed is lost.
        QVERIFY(open);
        QCOMPARE(phone, QStringLiteral("10"));
    }
};

QTEST_MAIN(TestTwoUsers)
#include "tst_twousers.moc"
