/*
 * Drives the real main window offscreen to check that events, stages and notes keep their
 * reminders in the "tRemind" table as the user edits them. The test slots run in declaration order
 * and depend on it: the first data-driven test fills m_entry with one entry per kind, and every
 * later test finds its row through those ids. Each data dialog is steered by
 * TfrmDataDlg::ModalHook while it runs modal. The reminders window is steered by a polling watcher
 * from whenReminders. Results are read back with single-value queries through the fixture and
 * compared as text.
 */
#include "DataSetModel.h"
#include "DateTimeTimeField.h"
#include "MainWindowFixture.h"
#include "QDDBGrid.h"
#include "UcmpQDWeekGrid.h"
#include "UdtmMainImages.h"
#include "UfmeCalendar.h"
#include "UfmeContact.h"
#include "UfmeProject.h"
#include "UfrmActiveReminds.h"
#include "UprgRemindFields.h"
#include "UqdLayout.h"
#include "WidgetShots.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>
#include <cmath>

// Reminders of events, stages and notes as a user sets them in their
// dialogs: the main window on a database made from the templates, driven by
// keys and clicks offscreen on a 1024x768 screen.
class TestReminders : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // Messages the fixture collected from the window; a test that expects one clears the list, so
    // the next test's emptiness checks start clean.
    QStringList &m_errors = m_fix.errors;
    // Ids of the contact and project inserted in initTestCase; the project row refers to the
    // contact.
    QString m_contact, m_project;
    // Filled only by aReminderIsSetInEachDialog, so every later test needs it to have passed
    // first.
    QHash<QString, QString> m_entry;   // kind -> the entry made in its dialog
    // A second user of the same group, whose reminder of the event must move with it but stay his.
    QString m_otherUser;

    // Each cast yields null if the frame is not of that type, and the callers use it unchecked.
    TfmeContact *contacts() const { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }
    TfmeProject *projects() const { return qobject_cast<TfmeProject *>(frmMain->fmeProject); }
    TfmeCalendar *calendar() const { return qobject_cast<TfmeCalendar *>(frmMain->fmeCalendar); }
    QString one(const QString &sql) { return m_fix.one(sql); }
    // Entries are dated tomorrow at 10:00, so a 30-minute reminder falls at 9:30 tomorrow and is
    // not yet due.
    static QDate tomorrow() { return QDate::currentDate().addDays(1); }
    // Minutes since 2000-01-01 of a stored time, as the database counts them.
    static qint64 minutesOf(const QDateTime &t) { return QDateTime(QDate(2000, 1, 1), QTime(0, 0)).secsTo(t) / 60; }
    // Counts the same minutes in SQL, so both sides compare as whole numbers rather than as
    // timestamp text; for example, 01:30 on the base day gives 90.
    QString storedMinutes(const QString &column, const QString &from) {
        return one(QStringLiteral("select datediff(minute from timestamp '2000-01-01 00:00' to %1) from %2").arg(column, from));
    }

    // Dialogs closed with deleteLater are flushed first, and the wait makes later key clicks reach
    // the main window's focused widget. A failing QVERIFY here returns only from this helper, not
    // from the test.
    void activate() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
    }
    // The list where each kind of entry is made and edited, focused.
    TQDDBGrid *listOf(const QString &kind) {
        // Stage maps to the project page, note to the calendar page, and any other kind (the
        // event) to the contact page.
        QWidget *sheet = kind == QLatin1String("stage") ? frmMain->shtProject : kind == QLatin1String("note") ? frmMain->shtCalendar : frmMain->shtContact;
        frmMain->pgcMain->setCurrentWidget(sheet);
        activate();
        QTest::qWait(150);   // the detail lists follow their owner after a pause
        // Must map kinds as dataSetOf does, or the row located there would be selected in a
        // different grid.
        TQDDBGrid *g = kind == QLatin1String("stage")  ? projects()->grdStage
                       : kind == QLatin1String("note") ? calendar()->grdCalendar
                                                       : contacts()->grdEvent;
        g->setFocus();
        return g;
    }
    // Reads through the global dtmWork, so it is valid only while the main window's work module
    // exists.
    static FbDataSet &dataSetOf(const QString &kind) {
        return kind == QLatin1String("stage") ? dtmWork->qryStage : kind == QLatin1String("note") ? dtmWork->qryCalendar : dtmWork->qryEvent;
    }
    // The entry's row made current in its list, as a click would.
    TQDDBGrid *selectEntry(const QString &kind, const QDate &day) {
        TQDDBGrid *g = listOf(kind);
        if (kind == QLatin1String("note")) {
            TqdWeekGrid *w = calendar()->grdWeek;
            // Days from the week grid's first day, rounded to a whole count. Day 9 goes to column
            // 9 % 7 + 1 = 3 and row 9 / 7 + 1 = 2.
            const int d = static_cast<int>(std::lround(DateValue::fromDate(day) - w->StartDate()));
            // Clicking the day makes the day list show that day's notes before the note is
            // located.
            QTest::mouseClick(w, Qt::LeftButton, {}, w->CellRect(d % 7 + 1, d / 7 + 1).center());
            g->setFocus();
        }
        FbDataSet &ds = dataSetOf(kind);
        // Returns null when the id is not in the list, which the callers' QVERIFY(g) turns into a
        // failure.
        if (!ds.locate(QStringLiteral("fObject"), Variant(m_entry.value(kind)))) return nullptr;
        // The located record number is used as the model row, so the grid's current row follows
        // the data set.
        g->setCurrentIndex(g->model()->index(ds.recNo(), 1));
        return g;
    }
    // Overwrites a masked field's text as typed from its start.
    static void typeInto(QWidget *edit, const QString &digits) {
        // The click at x = 6 enters the field, and Home puts the cursor at the mask's start, so
        // the digits overwrite it from the left; 10:00 is typed as "1000".
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(6, edit->height() / 2));
        QTest::keyClick(edit, Qt::Key_Home);
        QTest::keyClicks(edit, digits);
    }
    // No null check: the field must exist in the dialog's layout.
    static QWidget *editor(TfrmDataDlg &d, const QString &field) { return qobject_cast<QWidget *>(d.Layout->RowByName(field)->Editor()); }
    // An editor that is not a QLineEdit reads as an empty string.
    static QString textOf(QWidget *w) {
        auto *e = qobject_cast<QLineEdit *>(w);
        return e ? e->text() : QString();
    }
    // The entry's date and time typed into its dialog.
    static void typeWhen(TfrmDataDlg &d, const QDateTime &when) {
        // The date goes into the layout's "DateTime" editor and the time into the separate editor
        // DateTimeTime::Editor finds.
        typeInto(editor(d, QStringLiteral("DateTime")), when.date().toString(QStringLiteral("ddMMyyyy")));
        typeInto(DateTimeTime::Editor(d), when.time().toString(QStringLiteral("hhmm")));
    }
    // Keys as a keyboard sends them (Cyrillic ones too).
    static void typeText(QWidget *w, const QString &text) {
        for (QChar c : text) {
            // Only space gets a key code; every other character travels as event text alone, with
            // a press and a release sent per character.
            const int key = c == u' ' ? Qt::Key_Space : 0;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &release);
        }
    }
    // A click on the box itself (its text stands to its left).
    static void clickBox(QCheckBox *b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(b->width() - 8, b->height() / 2)); }
    // The column comes from the data source's field index, and the click goes to the viewport,
    // where item views take mouse input.
    static void clickCell(TQDDBGrid *grid, int row, const QString &field) {
        const QRect r = grid->visualRect(grid->model()->index(row, grid->DataSource()->fieldIndex(field)));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    }
    // Runs f on the first reminders dialog that comes up, within 10 s; a
    // watcher still waiting when its test ends must not act in the next one.
    inline static QList<QPointer<QTimer>> s_watchers;
    // The reminders dialog runs modal, so the test cannot act after calling it; the timer polls
    // every 20 ms and runs f inside the modal loop. On a match or after 10 s the timer stops and
    // deletes itself; the QPointer in s_watchers then turns null.
    static void whenReminders(std::function<void(TfrmActiveReminds *)> f) {
        auto *timer = new QTimer;
        s_watchers << timer;
        timer->setInterval(20);
        // Shared, so every copy of the lambda reads the same start time.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        QObject::connect(timer, &QTimer::timeout, [timer, f, started] {
            if (auto *d = qobject_cast<TfrmActiveReminds *>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                f(d);
            } else if (started->elapsed() > 10000) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    }
    // Empties the table through the fixture's second connection and commits. The window's
    // KnownReminds is cleared too, so it matches the empty table.
    void clearReminds() {
        m_fix.other->exec(QStringLiteral("delete from \"tRemind\""));
        m_fix.other->t.commit();
        frmMain->KnownReminds.clear();
    }

private slots:
    // Rows are inserted before the window opens, with '{id}' filled in by the fixture. The user
    // row is for a second user.
    void initTestCase() {
        m_fix.windowSize = {1024, 768};
        m_fix.answer = false;
        m_fix.settings = QStringLiteral("<options><common><refresh_interval>300</refresh_interval></common></options>");
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString group = m_fix.group(), user = m_fix.user();
        m_contact = m_fix.add("C", QStringLiteral("Contact"), QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '%1', 'Ромашка')").arg(group));
        m_project = m_fix.add("J", QStringLiteral("Project"), QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                                                            "values ('{id}', '%1', '%2', 'Стройка', current_timestamp, 1)").arg(user, m_contact));
        m_otherUser = m_fix.add("U", QStringLiteral("User"), QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('{id}', '%1', 'Пётр', 'NN')").arg(group));
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Confirms that main's screen file took effect, since cell positions and clicks depend on
        // this size.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
        // Every page once, as a user looks round: the lists are open.
        for (QWidget *sheet : {frmMain->shtProject, frmMain->shtCalendar, frmMain->shtContact}) {
            frmMain->pgcMain->setCurrentWidget(sheet);
            QCoreApplication::processEvents();
        }
        // Every test starts from a table with no reminders.
        clearReminds();
    }

    void cleanupTestCase() { m_fix.stop(); }

    void cleanup() {
        // Hooks capture locals by reference, so a hook left from a finished test must not drive a
        // later dialog.
        TfrmDataDlg::ModalHook = nullptr;
        // Deleting through the QPointer is a no-op for watchers that already deleted themselves.
        for (const QPointer<QTimer> &t : std::as_const(s_watchers)) delete t.data();
        s_watchers.clear();
    }

    void aReminderIsSetInEachDialog_data() {
        // Per kind: the expected dialog title, the field that takes the text, and the text typed
        // there.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::newRow("event") << "event" << "Событие" << "Desc" << "Позвонить поставщику";
        QTest::newRow("stage") << "stage" << "Стадия" << "Name" << "Фундамент";
        QTest::newRow("note") << "note" << "Заметка" << "Text" << "Забрать документы";
    }
    void aReminderIsSetInEachDialog() {
        QFETCH(QString, kind);
        QFETCH(QString, title);
        QFETCH(QString, field);
        QFETCH(QString, text);
        const QDateTime when(tomorrow(), QTime(10, 0));
        QString id, seenTitle, startAdvance;
        bool hasBox = false, startChecked = true, startAdvanceOpen = true, openedByCheck = false;
        // Records what the new dialog shows before any change, then fills in the text, the time
        // and the box, sets a 30-minute advance and presses OK.
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            seenTitle = d.windowTitle();
            id = d.RecordID();
            QCheckBox *check = TRemindFields::Check(d);
            QWidget *advance = TRemindFields::Advance(d);
            // Without the box or its advance, the dialog is cancelled and hasBox stays false, so
            // the check below fails with its message.
            if (!check || !advance) return d.btnCancel->click();
            hasBox = true;
            QCOMPARE(check->text(), QStringLiteral("Напомнить"));
            startChecked = check->isChecked();
            startAdvance = textOf(advance);
            startAdvanceOpen = advance->isEnabled();
            SaveWidgetShot(&d, QStringLiteral("reminder_") + kind + QStringLiteral("_new"));
            QWidget *what = editor(d, field);
            what->setFocus();
            typeText(what, text);
            typeWhen(d, when);
            clickBox(check);
            openedByCheck = advance->isEnabled();
            // Six digits fill the mask to read "00:00:30", stored as an advance of 30.
            typeInto(advance, QStringLiteral("000030"));
            SaveWidgetShot(&d, QStringLiteral("reminder_") + kind + QStringLiteral("_set"));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        };
        // Ctrl+Insert on the focused list opens the new-entry dialog, and the hook runs while it
        // is modal.
        QTest::keyClick(listOf(kind), Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(seenTitle, title);
        QVERIFY2(hasBox, "no box \"Напомнить\" with its advance");
        QVERIFY(!id.isEmpty());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // A new entry starts without a reminder, the advance at 15 minutes and closed.
        QVERIFY(!startChecked);
        QCOMPARE(startAdvance, QStringLiteral("00:00:15"));
        QVERIFY(!startAdvanceOpen);
        QVERIFY(openedByCheck);
        m_entry.insert(kind, id);
        const QString remind = QStringLiteral("\"tRemind\" where \"fRef\" = '%1'").arg(id);
        QCOMPARE(one(QStringLiteral("select count(*) from ") + remind), QStringLiteral("1"));
        QCOMPARE(one(QStringLiteral("select \"fUser\" from ") + remind), m_fix.user());
        QCOMPARE(one(QStringLiteral("select \"fAdvance\" from ") + remind), QStringLiteral("30"));
        QCOMPARE(one(QStringLiteral("select \"fActive\" from ") + remind), QStringLiteral("1"));
        // Half an hour before the entry's time.
        QCOMPARE(storedMinutes(QStringLiteral("\"fDateTime\""), remind).toLongLong(), minutesOf(when.addSecs(-30 * 60)));
    }

    // OK on an entry whose time and reminder stay leaves the reminder as it
    // was: nothing new goes to the other stations.
    void anUnchangedEntryLeavesItsReminderAlone() {
        const QString id = m_entry.value(QStringLiteral("event"));
        QVERIFY(!id.isEmpty());
        // The reminder's object row age is read; an unchanged age after OK means the row was not
        // written again.
        const QString age = QStringLiteral("select o.\"fAge\" from \"tObject\" o join \"tRemind\" r on (r.\"fObject\" = o.\"UID\") where r.\"fRef\" = '%1'").arg(id);
        const QString before = one(age);
        bool checked = false;
        TfrmDataDlg::ModalHook = [&checked](TfrmDataDlg &d) {
            checked = TRemindFields::Check(d)->isChecked();
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        };
        TQDDBGrid *g = selectEntry(QStringLiteral("event"), tomorrow());
        QVERIFY(g);
        // Ctrl+E opens the edit dialog of the selected row.
        QTest::keyClick(g, Qt::Key_E, Qt::ControlModifier);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QVERIFY(checked);
        QCOMPARE(one(age), before);
    }

    // Only tomorrow's reminders exist, so a direct tick shows no dialog and the flash image stays
    // off. The watcher left waiting is removed by cleanup.
    void aReminderNotYetDueDoesNotFire() {
        int dialogs = 0;
        whenReminders([&dialogs](TfrmActiveReminds *d) {
            ++dialogs;
            d->reject();
        });
        frmMain->ReminderTick();
        QTest::qWait(100);
        QCOMPARE(dialogs, 0);
        QCOMPARE(frmMain->FlashImage, int(ImaRemindOff));
    }

    // A stage without a date could never remind: OK says so and keeps the dialog.
    void aReminderWithoutADateIsRefused() {
        // A stage with a name and a checked box but no date: OK must show the message and leave
        // the dialog visible, and Cancel then closes it.
        bool stillOpen = false;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            QWidget *name = editor(d, QStringLiteral("Name"));
            name->setFocus();
            typeText(name, QStringLiteral("Без даты"));
            clickBox(TRemindFields::Check(d));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
            stillOpen = d.isVisible();
            QTest::mouseClick(d.btnCancel, Qt::LeftButton);
        };
        const QString before = one(QStringLiteral("select count(*) from \"tRemind\""));
        QTest::keyClick(listOf(QStringLiteral("stage")), Qt::Key_Insert, Qt::ControlModifier);
        // Exactly this one message is expected, and it is cleared so later tests start empty.
        QCOMPARE(m_errors, QStringList{QStringLiteral("Чтобы напомнить, укажите дату.")});
        m_errors.clear();
        QVERIFY(stillOpen);
        QCOMPARE(one(QStringLiteral("select count(*) from \"tRemind\"")), before);
        QCOMPARE(one(QStringLiteral("select count(*) from \"tStage\" where \"fName\" = 'Без даты'")), QStringLiteral("0"));
    }

    void cancelWritesNoReminder() {
        // The box is clicked only when the dialog has one, then Cancel; the reminder count must
        // not change.
        TfrmDataDlg::ModalHook = [](TfrmDataDlg &d) {
            QCheckBox *check = TRemindFields::Check(d);
            if (check) clickBox(check);
            QTest::mouseClick(d.btnCancel, Qt::LeftButton);
        };
        const QString before = one(QStringLiteral("select count(*) from \"tRemind\""));
        QTest::keyClick(listOf(QStringLiteral("event")), Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(one(QStringLiteral("select count(*) from \"tRemind\"")), before);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    // The entry moved to just after midnight today: its reminder moves with
    // it and is due; another user's reminder of the event moves too and stays his.
    void movingTheTimeMovesTheReminder_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("event") << "event";
        QTest::newRow("stage") << "stage";
        QTest::newRow("note") << "note";
    }
    void movingTheTimeMovesTheReminder() {
        QFETCH(QString, kind);
        const QString id = m_entry.value(kind);
        QVERIFY(!id.isEmpty());
        const QString theirs = m_fix.newId("R");
        if (kind == QLatin1String("event")) {
            // Only for the event: the other user gets a reminder with a 60-minute advance through
            // the procedure, on the second connection.
            m_fix.other->exec(QStringLiteral("execute procedure \"pRemindUpdate\"('%1', '%2', 60, '%3', null, 1)").arg(theirs, id, m_otherUser));
            m_fix.other->t.commit();
        }
        // At 00:05 today, own reminder falls at 23:35 yesterday and the other user's at 23:05
        // yesterday, so both are already due.
        const QDateTime moved(QDate::currentDate(), QTime(0, 5));
        bool wasChecked = false;
        QString advanceShown;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            wasChecked = TRemindFields::Check(d)->isChecked();
            advanceShown = textOf(TRemindFields::Advance(d));
            typeWhen(d, moved);
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        };
        TQDDBGrid *g = selectEntry(kind, tomorrow());
        QVERIFY(g);
        QTest::keyClick(g, Qt::Key_E, Qt::ControlModifier);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QVERIFY(wasChecked);
        QCOMPARE(advanceShown, QStringLiteral("00:00:30"));
        const QString mine = QStringLiteral("\"tRemind\" where \"fRef\" = '%1' and \"fUser\" = '%2'").arg(id, m_fix.user());
        QCOMPARE(storedMinutes(QStringLiteral("\"fDateTime\""), mine).toLongLong(), minutesOf(moved.addSecs(-30 * 60)));
        QCOMPARE(one(QStringLiteral("select \"fAdvance\" from ") + mine), QStringLiteral("30"));
        if (kind != QLatin1String("event")) return;
        const QString other = QStringLiteral("\"tRemind\" where \"fObject\" = '%1'").arg(theirs);
        QCOMPARE(storedMinutes(QStringLiteral("\"fDateTime\""), other).toLongLong(), minutesOf(moved.addSecs(-60 * 60)));
        QCOMPARE(one(QStringLiteral("select \"fUser\" from ") + other), m_otherUser);
        // Removed so that the next test's dialog lists only the three entries of m_entry.
        m_fix.other->exec(QStringLiteral("delete from ") + other);
        m_fix.other->t.commit();
    }

    // The three due reminders open "Напоминания" at the clock's tick; all
    // marked done with OK: the event is done, the stage closed, the note's
    // reminder gone, and the change mark of "Контакт" stays off.
    void dueRemindersFireAndAreMarkedDoneWithoutAForeignMark() {
        // Pending changes are polled and the mark cleared first, so a mark seen at the end can
        // only come from marking the reminders done.
        frmMain->PollChanges();
        frmMain->SetForeignChanges(false);
        QStringList listed;
        int dialogs = 0;
        whenReminders([&](TfrmActiveReminds *d) {
            ++dialogs;
            DataSetModel *m = d->grdActiveRemind->DataSource();
            // Each listed entry id is trimmed before it is compared with the ids in m_entry.
            for (int row = 0; row < m->rowCount(); ++row) listed << m->value(row, m->fieldIndex(QStringLiteral("fRef"))).toString().trimmed();
            SaveWidgetShot(d, QStringLiteral("reminder_fired"));
            for (int row = 0; row < m->rowCount(); ++row) {
                m->setCurrentRow(row);
                // A click in the "image" cell of each row marks that reminder done before OK.
                clickCell(d->grdActiveRemind, row, QStringLiteral("image"));
            }
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
        });
        frmMain->LastPollTick = -1;
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        activate();
        // The timer handler is called directly, and QTRY_COMPARE keeps processing events until the
        // dialog's watcher has run.
        frmMain->timTimeTimer();
        QTRY_COMPARE(dialogs, 1);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // Both lists are sorted, as the dialog's row order is not checked.
        listed.sort();
        QStringList expected = m_entry.values();
        expected.sort();
        QCOMPARE(listed, expected);
        QCOMPARE(one(QStringLiteral("select \"fDone\" from \"tEvent\" where \"fObject\" = '%1'").arg(m_entry.value(QStringLiteral("event")))), QStringLiteral("1"));
        QCOMPARE(one(QStringLiteral("select \"fClose\" from \"tStage\" where \"fObject\" = '%1'").arg(m_entry.value(QStringLiteral("stage")))), QStringLiteral("1"));
        QCOMPARE(one(QStringLiteral("select count(*) from \"tRemind\" where \"fRef\" = '%1'").arg(m_entry.value(QStringLiteral("note")))), QStringLiteral("0"));
        QCOMPARE(one(QStringLiteral("select count(*) from \"tRemind\" where \"fActive\" = 1")), QStringLiteral("0"));
        QCOMPARE(frmMain->FlashImage, int(ImaRemindOff));
        frmMain->PollChanges();
        QVERIFY(!frmMain->ForeignChanges());
    }

    // A reminder done shows as none; checked again it waits once more, and
    // clearing the box removes it.
    void clearingTheBoxRemovesTheReminder_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("event") << "event";
        QTest::newRow("stage") << "stage";
        QTest::newRow("note") << "note";
    }
    void clearingTheBoxRemovesTheReminder() {
        QFETCH(QString, kind);
        const QString id = m_entry.value(kind);
        const QString remind = QStringLiteral("\"tRemind\" where \"fRef\" = '%1'").arg(id);
        // The hook runs act and then presses OK only if act left the dialog open; the entry is
        // selected on the given day.
        auto edit = [&](const std::function<void(TfrmDataDlg &)> &act, const QDate &day) {
            TfrmDataDlg::ModalHook = [act](TfrmDataDlg &d) {
                act(d);
                if (d.isVisible()) QTest::mouseClick(d.btnOK, Qt::LeftButton);
            };
            TQDDBGrid *g = selectEntry(kind, day);
            QVERIFY(g);
            QTest::keyClick(g, Qt::Key_E, Qt::ControlModifier);
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        };
        bool shown = true;
        // The entries now lie today after the previous test, so this edit selects today, moves the
        // entry to 11:00 tomorrow and checks the box again.
        edit([&](TfrmDataDlg &d) {
            QCheckBox *check = TRemindFields::Check(d);
            shown = check->isChecked();
            typeWhen(d, QDateTime(tomorrow(), QTime(11, 0)));
            clickBox(check);
        }, QDate::currentDate());
        QVERIFY(!shown);
        QCOMPARE(one(QStringLiteral("select count(*) from ") + remind), QStringLiteral("1"));
        QCOMPARE(one(QStringLiteral("select \"fActive\" from ") + remind), QStringLiteral("1"));
        // A done reminder keeps its advance; the note's went with it, so the default comes back.
        const int advance = kind == QLatin1String("note") ? TRemindFields::DefaultAdvance : 30;
        QCOMPARE(one(QStringLiteral("select \"fAdvance\" from ") + remind), QString::number(advance));
        QCOMPARE(storedMinutes(QStringLiteral("\"fDateTime\""), remind).toLongLong(), minutesOf(QDateTime(tomorrow(), QTime(11, 0)).addSecs(-60 * advance)));

        // The entry now lies tomorrow; clearing its checked box must delete the row.
        edit([&](TfrmDataDlg &d) {
            QCheckBox *check = TRemindFields::Check(d);
            shown = check->isChecked();
            clickBox(check);
        }, tomorrow());
        QVERIFY(shown);
        QCOMPARE(one(QStringLiteral("select count(*) from ") + remind), QStringLiteral("0"));
    }
};

// The offscreen platform reads the screen from a file, so the primary screen is 1024x768. The
// variable must be set before QApplication, which picks the platform. The temporary directory
// lives until main returns, and exit code 2 means the file could not be written.
int main(int argc, char **argv) {
    // The offscreen screen of 1024x768 comes from a file.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return 2;
    f.write("{\"screens\":[{\"name\":\"s\",\"x\":0,\"y\":0,\"width\":1024,\"height\":768,\"logicalDpi\":96}]}");
    f.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    QApplication app(argc, argv);
    TestReminders test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reminders.moc"
