/*
 * Drives the real main window offscreen against a test database opened through
 * `MainWindowFixture`, logged in as the first user. Data is written through a second connection,
 * `m_other`, acting as another station: each row is inserted, registered with `pObjectChanged` and
 * committed, so the window's polling sees it as a foreign change. Tests that wait for modal
 * dialogs start a `whenModal` watcher first and then call the blocking method. The watcher fires
 * inside the dialog's own event loop, and `cleanup` deletes any watcher left unfired. The slots
 * share one window and database, so later tests see earlier tests' rows. The last slot closes the
 * connection and must stay last.
 */
#include "AppServices.h"
#include "Cp1251.h"
#include "Login.h"
#include "MainWindowFixture.h"
#include "QDDBGrid.h"
#include "RealDatabase.h"
#include "TApplication.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmMainBackup.h"
#include "UdtmMainImages.h"
#include "UdtmWork.h"
#include "UfmeContact.h"
#include "UfmeSection.h"
#include "UfrmActiveReminds.h"
#include "UfrmMain.h"
#include "UprgReply.h"
#include "UprgWidgetUtils.h"
#include "UqdMnemonics.h"
#include "UqdValue.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"

#include "UdtmMainBackup.h"
#include <QMessageBox>
#include <QAction>
#include <QBuffer>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QSplitterHandle>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWindow>
#include <QtTest>

// The main window on a database the launcher made from the system's
// templates, logged in as the first user, driven offscreen.
class TestMainWindow : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // References into the fixture, so helpers and tests share its second connection and the error
    // list it collects.
    std::unique_ptr<TestDb> &m_other = m_fix.other;   // another station's connection
    QStringList &m_errors = m_fix.errors;

    // Returns a fresh object id with the given prefix, as generated by the fixture.
    QString newId(const char *prefix) { return m_fix.newId(prefix); }

    // Writes as another station would: the row and its registry entry.
    void otherExec(const QString &sql, const QString &id = QString(), const QString &table = QString()) {
        // Runs the statement on the other station's transaction.
        m_other->exec(sql);
        // Only when an id is given is the row also registered as changed for the named table.
        // Without it, deletes and updates stay invisible to change polling.
        if (!id.isEmpty()) m_other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', '%2')").arg(id, table));
        // The commit makes the write visible to the window's own connection.
        m_other->t.commit();
    }
    QString otherOne(const QString &sql) { return m_fix.one(sql); }

    QString group() const { return m_fix.group(); }
    QString user() const { return m_fix.user(); }

    // With no group given, the contact goes into the logged-in user's group, so it shows among the
    // user's own records.
    QString addContact(const QString &name, const QString &grp = QString()) {
        const QString id = newId("C");
        otherExec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('%1', '%2', '%3')")
                      .arg(id, grp.isEmpty() ? group() : grp, name),
                  id, QStringLiteral("Contact"));
        return id;
    }
    QString addOffice(const QString &contact, const QString &name) {
        const QString id = newId("O");
        otherExec(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('%1', '%2', '%3')").arg(id, contact, name),
                  id, QStringLiteral("Office"));
        return id;
    }
    QString addPeople(const QString &contact, const QString &office, const QString &name) {
        const QString id = newId("P");
        otherExec(QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\") values ('%1', '%2', '%3', '%4')")
                      .arg(id, contact, office, name),
                  id, QStringLiteral("People"));
        return id;
    }
    // Values are pasted into SQL unescaped, so names and descriptions passed here must not contain
    // quotes. The default `now` is cast to a timestamp on the server.
    QString addEvent(const QString &contact, const QString &ref, const QString &desc, const QString &when = QStringLiteral("now")) {
        const QString id = newId("E");
        otherExec(QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                 "values ('%1', '%2', '%3', cast('%4' as timestamp), '%5', 0, '-3')")
                      .arg(id, contact, ref, when, desc),
                  id, QStringLiteral("Event"));
        return id;
    }
    // Belongs to the current user. The priority is formatted as a number, not quoted.
    QString addProject(const QString &name, int priority) {
        const QString id = newId("J");
        otherExec(QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                 "values ('%1', '%2', '-3', '%3', current_timestamp, %4)")
                      .arg(id, user(), name)
                      .arg(priority),
                  id, QStringLiteral("Project"));
        return id;
    }
    // `done` and `close` go into `fDone` and `fClose`. Project panels count only stages with
    // `fClose` set.
    QString addStage(const QString &project, const QString &name, int done, int close) {
        const QString id = newId("S");
        otherExec(QStringLiteral("insert into \"tStage\" (\"fObject\", \"fProject\", \"fName\", \"fDateTime\", \"fDone\", \"fClose\") "
                                 "values ('%1', '%2', '%3', current_timestamp, %4, %5)")
                      .arg(id, project, name)
                      .arg(done)
                      .arg(close),
                  id, QStringLiteral("Stage"));
        return id;
    }
    QString addNote(const QString &text, const QString &when) {
        const QString id = newId("N");
        otherExec(QStringLiteral("insert into \"tNote\" (\"fObject\", \"fUser\", \"fDateTime\", \"fText\") values ('%1', '%2', cast('%3' as timestamp), '%4')")
                      .arg(id, user(), when, text),
                  id, QStringLiteral("Note"));
        return id;
    }
    // Dated one hour in the past with zero advance, so the reminder is already due. `active`
    // defaults to 1.
    QString addRemind(const QString &ref, int active = 1) {
        const QString id = newId("R");
        otherExec(QStringLiteral("insert into \"tRemind\" (\"fObject\", \"fRef\", \"fUser\", \"fDateTime\", \"fAdvance\", \"fActive\") "
                                 "values ('%1', '%2', '%3', dateadd(-1 hour to current_timestamp), 0, %4)")
                      .arg(id, ref, user())
                      .arg(active),
                  id, QStringLiteral("Remind"));
        return id;
    }
    // Deleting on the other connection is not enough. The window's set of known reminders must
    // also be emptied, or reminders created later could be mistaken for ones already seen.
    void clearReminds() {
        otherExec(QStringLiteral("delete from \"tRemind\""));
        frmMain->KnownReminds.clear();
    }

    // Brings the seven work datasets up to date the way opening their pages would. Open ones are
    // refreshed, closed ones get their variables bound before opening. `SyncDetails` then aligns
    // the detail lists with the current masters.
    static void openAsPages() {
        TdtmWork &w = *dtmWork;
        for (FbDataSet *ds : {static_cast<FbDataSet *>(&w.qryContact), &w.qryOffice, &w.qryPeople, &w.qryEvent, &w.qryProject,
                              &w.qryStage, &w.qryCalendar}) {
            if (ds->isActive()) {
                dtmMain->RefreshDataSet(*ds);
            } else {
                dtmMain->BindVariables(*ds);
                ds->open();
            }
        }
        w.SyncDetails();
    }
    // Returns an empty string for a closed or empty dataset, so comparisons against an id fail
    // cleanly instead of throwing.
    static QString current(FbDataSet &ds) {
        if (!ds.isActive() || ds.isEmpty()) return QString();
        return ds.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    }

    // Runs f on the first modal dialog of type T that comes up, within 10 s.
    // Watchers still waiting when a test ends must not act in the next one.
    inline static QList<QPointer<QTimer>> s_watchers;

    // The timer has no parent, and `s_watchers` tracks it through a `QPointer`. Once `deleteLater`
    // destroys it the pointer turns null, so `cleanup` deletes only watchers still pending.
    template <class T>
    static void whenModal(std::function<void(T *)> f, int *seen = nullptr) {
        auto *timer = new QTimer;
        s_watchers << timer;
        timer->setInterval(20);
        // Shared with the lambda so the 10 s limit counts from the call, not from each timeout.
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        QObject::connect(timer, &QTimer::timeout, [timer, f, seen, started] {
            // Checked every 20 ms. The caller's blocking call opens the dialog, and this fires
            // from within the dialog's event loop.
            if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget())) {
                timer->stop();
                timer->deleteLater();
                // Counted before `f` runs, so a test can see the dialog arrived even if `f` then
                // blocks.
                if (seen) ++*seen;
                f(d);
            } else if (started->elapsed() > 10000) {
                timer->stop();
                timer->deleteLater();
            }
        });
        timer->start();
    }

    static void clickCell(TQDDBGrid *grid, int row, const QString &field) {
        // Maps the field name to its model column through the grid's data source, then clicks the
        // centre of that cell.
        const int column = grid->DataSource()->fieldIndex(field);
        const QRect r = grid->visualRect(grid->model()->index(row, column));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Every divider of the window, by splitter name.
    static QMap<QString, QList<int>> dividers() {
        // Each sheet as the user sees it.
        for (int i = frmMain->pgcMain->count() - 1; i >= 0; --i) {
            // Walks the sheets from last to first and ends on sheet 0. Every splitter is laid out
            // once and the first sheet is current afterwards.
            frmMain->pgcMain->setCurrentIndex(i);
            QCoreApplication::processEvents();
        }
        QMap<QString, QList<int>> sizes;
        for (QSplitter *s : frmMain->findChildren<QSplitter *>()) {
            QString name = s->objectName();
            // Prefixes the names of all enclosing sections, outermost first, so equally named
            // splitters in different sections get distinct keys.
            for (QWidget *w = s->parentWidget(); w && w != frmMain; w = w->parentWidget())
                if (qobject_cast<TfmeSection *>(w)) name.prepend(w->objectName() + u'/');
            sizes.insert(name, s->sizes());
        }
        return sizes;
    }

    // Ends the program as a user closing it does, settings file written, and starts it again.
    void restart() {
        // The order matters. The window is closed and destroyed before the work module it uses,
        // and the connection is closed before its data module is destroyed and replaced.
        frmMain->close();
        frmMain->FormDestroy();
        delete frmMain;
        delete dtmWork;
        dtmWork = nullptr;
        dtmMain->CloseConnection();
        dtmMain->DataModuleDestroy();
        delete dtmMain;
        dtmMain = new TdtmMain;
        // Other tests gave the database more users: the first one logs in again.
        AppServices::hooks().loginWindow = [](const QStringList &, QString &name) {
            name = QStringLiteral("user");
            return TryLogin(*dtmMain, name, QString());
        };
        // A failed connect shows up through the errors the fixture collected, which `QVERIFY2`
        // prints.
        dtmMain->DataModuleCreate({});
        QVERIFY2(dtmMain->Connected(), qPrintable(m_errors.join(u'\n')));
        const QString error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

private slots:
    void initTestCase() {
        // Questions the program asks are answered "no".
        m_fix.answer = false;   // as a program with no one to ask
        m_fix.windowSize = {};
        // A 300 s refresh interval, which the clock is expected to poll every 60 ticks.
        m_fix.settings = QStringLiteral("<options><common><refresh_interval>300</refresh_interval></common></options>");
        // Two lines with Windows line ends. The links bar is expected to show one button per line,
        // labelled with the file name.
        writeTestFile(m_fix.dir.filePath(QStringLiteral("links.txt")), QByteArray("/bin/true\r\n/etc/hostname\r\n"));
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    void cleanupTestCase() { m_fix.stop(); }

    void cleanup() {
        // `delete` on a watcher already destroyed through its `QPointer` deletes null and does
        // nothing.
        for (const QPointer<QTimer> &t : std::as_const(s_watchers)) delete t.data();
        s_watchers.clear();
    }

    void windowComesUpWithItsMenusAndSheets() {
        QCOMPARE(frmMain->windowTitle(), QStringLiteral("Ворсиль (пользователь user)"));
        QCOMPARE(frmMain->pgcMain->count(), 3);
        QCOMPARE(frmMain->pgcMain->tabText(0), QStringLiteral("Контакты"));
        QCOMPARE(frmMain->pgcMain->tabText(1), QStringLiteral("Проекты"));
        QCOMPARE(frmMain->pgcMain->tabText(2), QStringLiteral("Календарь"));
        QStringList menus;
        for (QAction *a : frmMain->tbkMain->actions()) menus << StripMnemonic(a->text());
        QCOMPARE(menus, (QStringList{QStringLiteral("Файл"), QStringLiteral("Вид"), QStringLiteral("Сервис"), QStringLiteral("Помощь")}));
        // Working now; the rest waits for their dialogs.
        for (QAction *a : {frmMain->TBItem2, frmMain->TBItem18, frmMain->TBItem1, frmMain->tbnAllContact, frmMain->tbiProjectToggle,
                           frmMain->TBItem17, frmMain->TBItem14, frmMain->cmdFieldSetup, frmMain->TBItem16})
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
        // These commands are expected to be disabled at start.
        for (QAction *a : {frmMain->TBItem7, frmMain->TBItem6, frmMain->TBItem5, frmMain->TBItem9, frmMain->cmdUsers,
                           frmMain->TBItem13, frmMain->TBItem12, frmMain->mitInform, frmMain->TBItem11})
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
        QCOMPARE(StripMnemonic(frmMain->TBItem2->text()), QStringLiteral("Архивация данных"));
        QCOMPARE(StripMnemonic(frmMain->TBItem18->text()), QStringLiteral("Разархивация данных"));
        QVERIFY(frmMain->tbiProjectToggle->isChecked());
        QVERIFY(!frmMain->lblDateTime->text().isEmpty());
        // The clock label is expected to end with the Russian year abbreviation.
        QVERIFY(frmMain->lblDateTime->text().endsWith(QStringLiteral(" г.")));
        // The links bar: one button per line, named after the file.
        QStringList links;
        for (QToolButton *b : frmMain->LinkButtons()) links << b->text();
        QCOMPARE(links, (QStringList{QStringLiteral("true"), QStringLiteral("hostname")}));
        // Dictionary menu: every shown lookup field of the six tables.
        QVERIFY(!frmMain->DictDescs.isEmpty());
        for (const TqdDictDesc &d : std::as_const(frmMain->DictDescs)) {
            QVERIFY(d.Title.contains(QStringLiteral(" / ")));
            // No dictionary entry may point at the Project table.
            QVERIFY(d.RefTable != QStringLiteral("Project"));
        }
        // Escape does not close the main window.
        QTest::keyClick(frmMain, Qt::Key_Escape);
        QVERIFY(frmMain->isVisible());
        SaveWidgetShot(frmMain, QStringLiteral("main_window"));
    }

    void titleIsTheCaptionAlone() {
        TApplication::NameProgram(QStringLiteral("Ворсиль"));
        QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("Ворсиль"));
        // The window system appends a display name set apart from the
        // application's name to every title; the program sets none, so the
        // display name still follows the application's name.
        const auto restore = qScopeGuard([] { QApplication::setApplicationName(QStringLiteral("Ворсиль")); });
        QApplication::setApplicationName(QStringLiteral("probe"));
        QCOMPARE(QApplication::applicationDisplayName(), QStringLiteral("probe"));
        QCOMPARE(frmMain->windowTitle(), QStringLiteral("Ворсиль (пользователь user)"));
        QCOMPARE(frmMain->windowHandle()->title(), QStringLiteral("Ворсиль (пользователь user)"));
    }

    void clockPollsAtItsInterval_data() {
        QTest::addColumn<int>("interval");
        QTest::addColumn<QList<int>>("polls");
        QTest::newRow("300") << 300 << QList<int>{0, 60, 120};
        QList<int> seven;
        for (int t = 0; t <= 120; t += 2) seven << t;
        QTest::newRow("7") << 7 << seven;
    }
    void clockPollsAtItsInterval() {
        QFETCH(int, interval);
        QFETCH(QList<int>, polls);
        // `ForceChild` creates missing levels, so this works even if the settings lack the branch.
        dtmMain->Settings()->ForceChild(QStringLiteral("options"))->ForceChild(QStringLiteral("common"))
            ->ForceChild(QStringLiteral("refresh_interval"))->Content().SetInteger(interval);
        // Zeroing the interval and counters makes the window reread the interval and start from
        // tick 0, as on a fresh start.
        frmMain->PollInterval = 0;
        frmMain->TickCount = 0;
        frmMain->LastPollTick = -1;
        QList<int> got;
        for (int i = 0; i <= 120; ++i) {
            const int before = frmMain->LastPollTick;
            // One call is one clock tick. A poll shows up as `LastPollTick` changing to the tick
            // just handled.
            frmMain->timTimeTimer();
            if (frmMain->LastPollTick != before) got << frmMain->LastPollTick;
        }
        QCOMPARE(got, polls);
        // 121 calls for ticks 0..120, regardless of how many of them polled.
        QCOMPARE(frmMain->TickCount, 121);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    void ownChangesAreNotForeign() {
        // Drains any pending changes first, so only the rows written below count.
        frmMain->PollChanges();
        frmMain->SetForeignChanges(false);
        QSignalSpy spy(frmMain, &TfrmMain::ForeignChangesChanged);
        // A contact this program saved itself.
        const QString own = newId("C");
        // Written on the window's own write transaction, as the program itself would save.
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('%1', '%2', 'Своя')")
                                               .arg(own, group()));
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(own));
        // Marks the id as this program's own. The next poll is expected to ignore it and to drop
        // it from `OwnChanges`.
        dtmWork->AddOwnChange(own);
        frmMain->PollChanges();
        QVERIFY(!frmMain->ForeignChanges());
        QVERIFY(dtmWork->OwnChanges.isEmpty());

        // Another station's change counts, also beside own ones.
        const QString own2 = newId("C");
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('%1', '%2', 'Своя 2')")
                                               .arg(own2, group()));
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(own2));
        dtmWork->AddOwnChange(own2);
        // Written by the other station, so this poll must report a foreign change even though own
        // changes arrive with it.
        addContact(QStringLiteral("Чужая"));
        frmMain->PollChanges();
        QVERIFY(frmMain->ForeignChanges());
        // The signal fires once, on the switch from no foreign changes to some.
        QCOMPARE(spy.count(), 1);
        // F5 reloads the lists, which clears the mark.
        QTest::keyClick(frmMain->pgcMain, Qt::Key_F5);
        QVERIFY(!frmMain->ForeignChanges());
    }

    void knownRemindersOpenNothingANewOneOpensTheDialogOnce() {
        clearReminds();
        const QString contact = addContact(QStringLiteral("Напоминатель"));
        const QString e1 = addEvent(contact, contact, QStringLiteral("Позвонить"));
        const QString e2 = addEvent(contact, contact, QStringLiteral("Написать"));
        addRemind(e1);
        addRemind(e2);
        bool any = false, fresh = false;
        // The first check registers both reminders. `any` and `fresh` both come back true because
        // they were not known before.
        frmMain->CheckReminders(any, fresh);   // both now known
        QVERIFY(any && fresh);
        int dialogs = 0;
        whenModal<TfrmActiveReminds>([](TfrmActiveReminds *d) { d->reject(); }, &dialogs);
        // Only known reminders are due, so the indicator shows the reminder image but no dialog
        // opens.
        frmMain->ReminderTick();
        QCOMPARE(frmMain->FlashImage, int(ImaRemindOn));
        QTest::qWait(100);
        QCOMPARE(dialogs, 0);
        // Deletes the unfired watcher, so it cannot catch the dialog opened below.
        cleanup();   // that watcher is done
        bool tickedUnder = false;

        const QString e3 = addEvent(contact, contact, QStringLiteral("Встретиться"));
        addRemind(e3);
        int nested = 0;
        whenModal<TfrmActiveReminds>(
            [this, contact, &nested, &tickedUnder](TfrmActiveReminds *d) {
                // A tick under the dialog, with yet another new reminder, opens no second one.
                addRemind(addEvent(contact, contact, QStringLiteral("Ещё")));
                // Forces the next tick to poll, so `timTimeTimer` checks reminders while this
                // dialog is still open.
                frmMain->LastPollTick = -1;
                QTimer second;
                // Counts and closes any other reminder dialog that shows up as modal over this
                // one.
                QObject::connect(&second, &QTimer::timeout, [d, &nested] {
                    auto *m = qobject_cast<TfrmActiveReminds *>(QApplication::activeModalWidget());
                    if (m && m != d) {
                        ++nested;
                        m->reject();
                    }
                });
                second.start(20);
                frmMain->timTimeTimer();
                tickedUnder = true;
                // Keeps the event loop running long enough for the second timer to catch a nested
                // dialog.
                QTest::qWait(150);
                SaveWidgetShot(d, QStringLiteral("active_reminds"));
                d->reject();
            },
            &dialogs);
        // Only this call is expected to open the dialog, exactly once.
        frmMain->ReminderTick();
        QCOMPARE(dialogs, 1);
        QTest::qWait(100);
        QCOMPARE(nested, 0);
        QVERIFY(tickedUnder);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    void markingRemindersDone() {
        clearReminds();
        const QString contact = addContact(QStringLiteral("Отметчик"));
        const QString project = addProject(QStringLiteral("Проект стадий"), 1);
        const QString stage = addStage(project, QStringLiteral("Стадия"), 10, 0);
        const QString event = addEvent(contact, contact, QStringLiteral("Событие"));
        const QString note = addNote(QStringLiteral("Заметка"), QStringLiteral("now"));
        const QString rStage = addRemind(stage);
        const QString rEvent = addRemind(event);
        const QString rNote = addRemind(note);
        // Saved so the test can later check that the reminder's registry age advanced.
        const QString remindAge = otherOne(QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = '%1'").arg(rStage));

        // The station B has everything up to now.
        otherExec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fGID\", \"fThink\") values ('B', 2002, gen_id(\"gAge\", 0))"));

        // Cancel: the toggles stay, nothing else happens.
        whenModal<TfrmActiveReminds>([](TfrmActiveReminds *d) {
            // Makes row 0 current, then clicks its image cell, which is expected to switch that
            // reminder off.
            d->grdActiveRemind->DataSource()->setCurrentRow(0);
            clickCell(d->grdActiveRemind, 0, QStringLiteral("image"));
            d->btnCancel->click();
        });
        frmMain->ShowActiveReminds();
        // After Cancel exactly one reminder is inactive, while the stage linked to it stays open.
        QCOMPARE(otherOne(QStringLiteral("select count(*) from \"tRemind\" where \"fActive\" = 0")), QStringLiteral("1"));
        QCOMPARE(otherOne(QStringLiteral("select \"fClose\" from \"tStage\" where \"fObject\" = '%1'").arg(stage)), QStringLiteral("0"));
        // Reactivates every reminder, so the OK pass below starts from all three active.
        otherExec(QStringLiteral("update \"tRemind\" set \"fActive\" = 1"));

        // OK with every row switched off.
        whenModal<TfrmActiveReminds>([](TfrmActiveReminds *d) {
            DataSetModel *m = d->grdActiveRemind->DataSource();
            // One row each for the stage, event and note reminders created above.
            QCOMPARE(m->rowCount(), 3);
            for (int row = 0; row < 3; ++row) {
                m->setCurrentRow(row);
                clickCell(d->grdActiveRemind, row, QStringLiteral("image"));
            }
            d->btnOK->click();
        });
        frmMain->ShowActiveReminds();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // Switching off a stage's reminder is expected to close the stage, and an event's reminder
        // to mark the event done.
        QCOMPARE(otherOne(QStringLiteral("select \"fClose\" from \"tStage\" where \"fObject\" = '%1'").arg(stage)), QStringLiteral("1"));
        QCOMPARE(otherOne(QStringLiteral("select \"fDone\" from \"tEvent\" where \"fObject\" = '%1'").arg(event)), QStringLiteral("1"));
        // pRemindUpdate ran for the stage's reminder: its registry entry moved on.
        QVERIFY(otherOne(QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = '%1'").arg(rStage)).toLongLong() >
                remindAge.toLongLong());
        QCOMPARE(otherOne(QStringLiteral("select \"fActive\" from \"tRemind\" where \"fObject\" = '%1'").arg(rEvent)), QStringLiteral("0"));
        // The note's reminder is gone and left no empty row behind.
        QCOMPARE(otherOne(QStringLiteral("select count(*) from \"tRemind\" where \"fObject\" = '%1'").arg(rNote)), QStringLiteral("0"));
        // A reminder row without a reference would count here.
        QCOMPARE(otherOne(QStringLiteral("select count(*) from \"tRemind\" where \"fRef\" is null")), QStringLiteral("0"));
        QCOMPARE(frmMain->FlashImage, int(ImaRemindOff));

        // The event marked done travels in the next packet to B.
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        {
            // Builds the packet from this program's scheme, reading through the other connection.
            // It stays in a block so it is destroyed before the buffer is inspected.
            TprgReply reply(dtmMain->Scheme(), false, group(), user(), &m_other->db);
            reply.WriteTo(buffer, QStringLiteral("B"), false);
        }
        // Prints the first 2000 bytes of the packet when the event's id is missing.
        QVERIFY2(buffer.data().contains(event.toLatin1()), buffer.data().left(2000).constData());
        QVERIFY(buffer.data().contains(stage.toLatin1()));
    }

    void viewMenuFollowsTheRightToViewAll() {
        const QString other = newId("U");
        const QString otherGroup = newId("G");
        otherExec(QStringLiteral("insert into \"tGroup\" (\"fObject\", \"fName\") values ('%1', 'Вторая')").arg(otherGroup),
                  otherGroup, QStringLiteral("Group"));
        // A second user in a second group with rights "NN", plus one contact of theirs and one of
        // the current user's.
        otherExec(QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('%1', '%2', 'zoya', 'NN')")
                      .arg(other, otherGroup),
                  other, QStringLiteral("User"));
        const QString theirs = addContact(QStringLiteral("Их контакт"), otherGroup);
        const QString mine = addContact(QStringLiteral("Мой контакт"));
        openAsPages();

        const QString rights = dtmMain->CurrentUserRights;
        // With rights "NN" the view-all command is off and no per-user menu items are built.
        dtmMain->CurrentUserRights = QStringLiteral("NN");
        frmMain->ApplyUser();
        QVERIFY(!frmMain->tbnAllContact->isEnabled());
        QVERIFY(frmMain->UserItems.isEmpty());

        dtmMain->CurrentUserRights = rights;
        frmMain->ApplyUser();
        QVERIFY(frmMain->tbnAllContact->isEnabled());
        QAction *zoya = nullptr;
        for (QAction *a : std::as_const(frmMain->UserItems))
            if (a->text() == QStringLiteral("zoya")) zoya = a;
        QVERIFY(zoya);
        // Choosing the other user is expected to list only their contacts. `locate` below checks
        // that their contact is present and the own one absent.
        zoya->trigger();
        QVERIFY(zoya->isChecked());
        frmMain->mnuView->popup(frmMain->mapToGlobal(QPoint(60, 20)));
        QVERIFY(QTest::qWaitForWindowExposed(frmMain->mnuView));
        SaveWidgetShot(frmMain->mnuView, QStringLiteral("main_menu_view_users"));
        frmMain->mnuView->hide();
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(theirs)));
        QVERIFY(!dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(mine)));

        // Viewing all clears the per-user check and lists both contacts. The second trigger
        // returns to the own records for the tests after this one.
        frmMain->tbnAllContact->trigger();
        QVERIFY(frmMain->tbnAllContact->isChecked());
        QVERIFY(!zoya->isChecked());
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(theirs)));
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(mine)));
        frmMain->tbnAllContact->trigger();   // back to the own records
        QVERIFY(!frmMain->tbnAllContact->isChecked());
    }

    void goToObject_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("page");
        for (const char *k : {"event of a contact", "event of an office", "event of a person", "contact", "office", "person",
                              "stage", "note"}) {
            const QString kind = QLatin1String(k);
            // Stages are expected on sheet 1, notes on sheet 2, and everything else on the
            // contacts sheet 0.
            const int page = kind == QStringLiteral("stage") ? 1 : kind == QStringLiteral("note") ? 2 : 0;
            QTest::newRow(k) << kind << page;
        }
        // -1 marks a project id, for which the window is expected to stay where it is.
        QTest::newRow("project") << QStringLiteral("project") << -1;
    }
    void reminderGoesToItsRecord() {
        clearReminds();
        const QString contact = addContact(QStringLiteral("Перейти к"));
        const QString event = addEvent(contact, contact, QStringLiteral("Напомнить"));
        addRemind(event);
        openAsPages();
        // Starting on the calendar sheet shows that going to the record switches sheets.
        frmMain->pgcMain->setCurrentWidget(frmMain->shtCalendar);
        whenModal<TfrmActiveReminds>([](TfrmActiveReminds *d) {
            d->grdActiveRemind->DataSource()->setCurrentRow(0);
            // Pressing Go with the first row current is expected to move the window to that
            // reminder's event.
            QTest::mouseClick(d->btnGo, Qt::LeftButton);
            d->reject();
        });
        frmMain->ShowActiveReminds();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(frmMain->pgcMain->currentWidget(), frmMain->shtContact);
        QCOMPARE(current(dtmWork->qryContact), contact);
        QCOMPARE(current(dtmWork->qryEvent), event);
    }

    void goToObject() {
        QFETCH(QString, kind);
        QFETCH(int, page);
        // A target away from where the lists stand.
        const QString contact = addContact(QStringLiteral("Цель ") + kind);
        // The first office and first stage are unused as targets. They make the targets the second
        // rows, so a position left on the first row would fail the check.
        const QString office1 = addOffice(contact, QStringLiteral("Первый офис"));
        const QString office = addOffice(contact, QStringLiteral("Второй офис"));
        const QString person = addPeople(contact, office, QStringLiteral("Петров"));
        const QString project = addProject(QStringLiteral("Цель проекта"), 0);
        addStage(project, QStringLiteral("Первая"), 0, 0);
        const QString stage = addStage(project, QStringLiteral("Вторая"), 0, 0);
        // A fixed date, so a note target is expected to move the calendar to 4 March 2031.
        const QString note = addNote(QStringLiteral("Цель заметки"), QStringLiteral("2031-03-04 10:00:00"));
        QString id, event;
        if (kind == QStringLiteral("event of a contact")) id = event = addEvent(contact, contact, kind);
        else if (kind == QStringLiteral("event of an office")) id = event = addEvent(contact, office, kind);
        else if (kind == QStringLiteral("event of a person")) id = event = addEvent(contact, person, kind);
        else if (kind == QStringLiteral("contact")) id = contact;
        else if (kind == QStringLiteral("office")) id = office;
        else if (kind == QStringLiteral("person")) id = person;
        else if (kind == QStringLiteral("stage")) id = stage;
        else if (kind == QStringLiteral("note")) id = note;
        else id = project;
        Q_UNUSED(office1);
        openAsPages();
        TdtmWork &w = *dtmWork;
        // Puts the contact and project lists on their first rows, away from the targets.
        w.qryContact.first();
        w.SyncDetails();
        w.qryProject.first();
        // Starts on a sheet other than the expected one: the calendar when stages are expected,
        // otherwise the projects sheet.
        frmMain->pgcMain->setCurrentIndex(page == 1 ? 2 : 1);
        const int pageBefore = frmMain->pgcMain->currentIndex();
        const QString contactBefore = current(w.qryContact);

        frmMain->GoToObject(id);

        // For a project id neither the sheet nor the current contact may change.
        if (page < 0) {
            QCOMPARE(frmMain->pgcMain->currentIndex(), pageBefore);
            QCOMPARE(current(w.qryContact), contactBefore);
            return;
        }
        QCOMPARE(frmMain->pgcMain->currentIndex(), page);
        if (page == 0) {
            QCOMPARE(current(w.qryContact), contact);
            if (kind.contains(QStringLiteral("office")) || kind.contains(QStringLiteral("person")))
                QCOMPARE(current(w.qryOffice), office);
            if (kind.contains(QStringLiteral("person"))) QCOMPARE(current(w.qryPeople), person);
            if (!event.isEmpty()) QCOMPARE(current(w.qryEvent), event);
        } else if (page == 1) {
            QCOMPARE(current(w.qryProject), project);
            QCOMPARE(current(w.qryStage), stage);
        } else {
            // The note's date becomes the calendar date value, compared as a date at midnight.
            QCOMPARE(GetValueByPath(&dtmMain->Values(), QStringLiteral("aCalendarDate")).toDateValue(),
                     DateValue::fromDateTime(QDateTime(QDate(2031, 3, 4), QTime())));
            QCOMPARE(current(w.qryCalendar), note);
        }
    }

    void projectPanels() {
        // Stages are deleted before projects, so no stage points at a removed project. With
        // neither left, all three panels must be blank.
        otherExec(QStringLiteral("delete from \"tStage\""));
        otherExec(QStringLiteral("delete from \"tProject\""));
        frmMain->UpdateProjectPanels();
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(frmMain->shpProgress[i]->width(), 0);
            QVERIFY(frmMain->lblPercent[i]->text().isEmpty());
            QVERIFY(frmMain->lblName[i]->text().isEmpty());
        }
        const QString big = addProject(QStringLiteral("Перевыполненный"), 9);
        addStage(big, QStringLiteral("a"), 100, 1);
        addStage(big, QStringLiteral("b"), 30, 1);
        // The two closed stages give 100 + 30 = 130 per cent. The bar is expected to be capped at
        // full width while the label shows 130.
        addStage(big, QStringLiteral("open"), 50, 0);   // open stages do not count
        const QString half = addProject(QStringLiteral("Половина"), 5);
        addStage(half, QStringLiteral("a"), 50, 1);
        frmMain->UpdateProjectPanels();
        QCOMPARE(frmMain->lblName[0]->text(), QStringLiteral("Перевыполненный"));
        QCOMPARE(frmMain->lblPercent[0]->text(), QStringLiteral("130"));
        QCOMPARE(frmMain->shpProgress[0]->width(), frmMain->ProgressFullWidth);
        // 50 per cent gives half the full bar width, with integer division.
        QCOMPARE(frmMain->lblPercent[1]->text(), QStringLiteral("50"));
        QCOMPARE(frmMain->shpProgress[1]->width(), frmMain->ProgressFullWidth / 2);
        // Only two projects exist, so the third panel is expected to stay empty.
        QCOMPARE(frmMain->shpProgress[2]->width(), 0);
        QVERIFY(frmMain->lblName[2]->text().isEmpty());
        SaveWidgetShot(frmMain, QStringLiteral("main_window_projects"));
    }

    // On an 800-pixel screen the widest date the clock can show (widest
    // weekday and month at 23:59) is not cut, and the window still fits.
    void dateLabelFitsAt800Pixels() {
        const QLocale ru(QLocale::Russian, QLocale::Russia);
        QDateTime widest, narrowest;
        int widestWidth = 0, narrowestWidth = INT_MAX;
        for (int month = 1; month <= 12; ++month)
            for (int day = 22; day <= 28; ++day) {   // one week: every weekday once
                const QDateTime at(QDate(2026, month, day), QTime(23, 59));
                frmMain->ShowClock(at);
                const int w = frmMain->lblDateTime->fontMetrics().horizontalAdvance(frmMain->lblDateTime->text());
                // Keeps the date with the widest and narrowest rendering at 23:59 in the label's
                // font.
                if (w > widestWidth) widestWidth = w, widest = at;
                if (w < narrowestWidth) narrowestWidth = w, narrowest = at;
            }
        // Puts back the current time and the design size for the tests after this one, even if a
        // check fails.
        const auto restore = qScopeGuard([] {
            frmMain->ShowClock();
            frmMain->resize(TfrmMain::DesignWidth, TfrmMain::DesignHeight);
        });
        // The panel was laid out for a narrow date; the clock then turns to the widest one.
        frmMain->ShowClock(narrowest);
        frmMain->resize(800, 600);
        QTest::qWait(50);
        frmMain->ShowClock(widest);
        QTest::qWait(50);
        QVERIFY2(frmMain->minimumSizeHint().width() <= 800, qPrintable(QString::number(frmMain->minimumSizeHint().width())));
        QCOMPARE(frmMain->width(), 800);
        QVERIFY2(frmMain->lblDateTime->contentsRect().width() >= widestWidth,
                 qPrintable(QStringLiteral("%1: %2 < %3").arg(frmMain->lblDateTime->text()).arg(frmMain->lblDateTime->contentsRect().width()).arg(widestWidth)));
        // The whole label lies inside its panel, and the panel inside the window.
        const QRect label(frmMain->lblDateTime->mapTo(frmMain, QPoint()), frmMain->lblDateTime->size());
        QVERIFY(frmMain->rect().contains(label));
        // The label's position is in its parent's coordinates, so containment is checked against
        // the event panel's contents rectangle.
        QVERIFY(frmMain->pnlEvent->contentsRect().contains(QRect(frmMain->lblDateTime->pos(), frmMain->lblDateTime->size())));
        SaveWidgetShot(frmMain, QStringLiteral("main_window_800"));
    }

    void eventListGoesToItsEntry() {
        const QString contact = addContact(QStringLiteral("Событийный"));
        const QString office = addOffice(contact, QStringLiteral("Офис события"));
        const QString person = addPeople(contact, office, QStringLiteral("Сидоров"));
        const QString event = addEvent(contact, person, QStringLiteral("Сегодняшнее"), QStringLiteral("today"));
        openAsPages();
        frmMain->RefreshEventList();
        // The row of the new event in the event list's data, -1 if today's list does not hold it.
        const int row = dtmWork->srcEventList()->findValue(dtmWork->srcEventList()->fieldIndex(QStringLiteral("fObject")), Variant(event));
        QVERIFY(row >= 0);
        QTest::mouseClick(frmMain->lcbEventList, Qt::LeftButton);
        frmMain->lcbEventList->setCurrentIndex(row);
        // `setCurrentIndex` alone does not emit `activated`. It is emitted here as a user's pick
        // would emit it.
        emit frmMain->lcbEventList->activated(row);
        frmMain->pgcMain->setCurrentIndex(2);
        // Run from the calendar sheet, the button is expected to switch to contacts and walk
        // contact, office, person and event to the chosen entry.
        QTest::mouseClick(frmMain->TBItem10, Qt::LeftButton);
        QCOMPARE(frmMain->pgcMain->currentIndex(), 0);
        QCOMPARE(current(dtmWork->qryContact), contact);
        QCOMPARE(current(dtmWork->qryOffice), office);
        QCOMPARE(current(dtmWork->qryPeople), person);
        QCOMPARE(current(dtmWork->qryEvent), event);
    }

    void userSwitch() {
        frmMain->SwitchUserTo(QStringLiteral("zoya"));
        // The switched-to user is expected after a colon in the title, behind the logged-in one.
        QCOMPARE(frmMain->windowTitle(), QStringLiteral("Ворсиль (пользователь user:zoya)"));
        frmMain->SwitchUserTo(QStringLiteral("user"));
        QCOMPARE(frmMain->windowTitle(), QStringLiteral("Ворсиль (пользователь user)"));
        // The command is offered to administrators only, and the switch itself checks too.
        const QString rights = dtmMain->CurrentUserRights;
        dtmMain->CurrentUserRights = QStringLiteral("NV");
        // Even when called directly, the switch throws for a user without administrator rights.
        QVERIFY_THROWS_EXCEPTION(std::exception, frmMain->SwitchUserTo(QStringLiteral("zoya")));
        dtmMain->CurrentUserRights = rights;
    }

    void restoreAsksFirst() {
        int asked = 0;
        whenModal<QMessageBox>([&asked](QMessageBox *box) {
            ++asked;
            QVERIFY(box->text().startsWith(QStringLiteral("При разархивации содержимое базы данных будет заменено")));
            box->button(QMessageBox::No)->click();
        });
        // The hook shows a real warning box, so the watcher above sees a `QMessageBox` and answers
        // No, and restoring stops there.
        BackupHooks().confirmWarning = [](const QString &text) {
            return QMessageBox::warning(nullptr, QStringLiteral("Ворсиль"), text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
        };
        frmMain->TBItem18->trigger();
        // Exactly one question, and after "no" the window stays open.
        QCOMPARE(asked, 1);
        QVERIFY(frmMain->isVisible());
    }

    void dividersStayWhereTheyWereLeftAcrossRestarts() {
        frmMain->pgcMain->setCurrentIndex(0);
        auto *contacts = qobject_cast<TfmeContact *>(frmMain->fmeContact);
        QVERIFY(contacts);
        // The user drags the divider between offices and people to the right.
        QSplitter *split = contacts->Splitter4;
        const QList<int> was = split->sizes();
        QSplitterHandle *handle = split->handle(1);
        const QPoint from = handle->rect().center();
        // Dragging handle 1 by 60 pixels is expected to widen the first pane by exactly 60.
        QTest::mousePress(handle, Qt::LeftButton, {}, from);
        QTest::mouseMove(handle, from + QPoint(60, 0));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, from + QPoint(60, 0));
        QCOMPARE(split->sizes().value(0), was.value(0) + 60);
        // Visits every sheet, so the recorded sizes include splitters on sheets never opened
        // before.
        const QMap<QString, QList<int>> left = dividers();
        // Once closed without a look at the other sheets, then twice looking at each.
        restart();
        // `QVERIFY2` inside `restart` only returns from `restart`, so the failure is checked here
        // before continuing.
        if (QTest::currentTestFailed()) return;
        for (int run = 1; run <= 2; ++run) {
            restart();
            if (QTest::currentTestFailed()) return;
            QCOMPARE(dividers(), left);
        }
        SaveWidgetShot(frmMain, QStringLiteral("main_window_restarted"));
    }

    // Last: it takes the connection away.
    void lostConnectionShowsOneMessage() {
        m_errors.clear();
        frmMain->PollStopped = false;
        frmMain->LastPollTick = -1;
        // Closing the main connection makes every poll fail from here on, which is why this test
        // runs last.
        dtmMain->dtbMain.close();
        for (int i = 0; i < 5; ++i) {
            // Forces every tick to poll, so each of the five ticks tries the lost connection.
            frmMain->LastPollTick = -1;
            frmMain->timTimeTimer();
        }
        // Exactly one error is reported for five failed ticks, and polling is switched off
        // afterwards.
        QCOMPARE(m_errors.size(), 1);
        QVERIFY(frmMain->PollStopped);
    }
};

// Needs a full widget application, unlike the rules test, because the real window and dialogs are
// shown offscreen.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
