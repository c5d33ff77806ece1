/*
 * Drives the main window on a 1024x768 screen through its sheets, menu commands, buttons and list
 * menus, and saves a shot of each top-level window it brings up. An application-wide event filter
 * notes every new window on its first Show; 150 ms later take() names it, shoots it, runs any
 * inside callback and closes it. The name comes from the innermost untaken entry that open() has
 * pushed, or else from m_current plus the window's object or class name. m_current holds the name
 * of the window being handled during take(), so windows opened from a callback nest their names
 * under it. Each test clears the fault and unreached lists in init() and checks them at its end.
 */
#include "MainWindowFixture.h"
#include "PictureBook.h"
#include "RussianQt.h"
#include "UdtmMainBackupUi.h"
#include "UdtmReport.h"
#include "UfmeCalendar.h"
#include "UfmeContact.h"
#include "UfmeProject.h"
#include "UfrmFind.h"
#include "UfrmInform.h"
#include "UfrmMainSync.h"
#include "UfrmOptions.h"
#include "UfrmPrint.h"
#include "UfrmUsers.h"
#include "UfrmStation.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "UfrmFieldSetup.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QTabWidget>
#include <QTcpServer>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

// Every window of the main program on a 1024x768 screen, reached as a user
// reaches it: the main window with each sheet, every menu command and every
// command of the pages' lists that opens a window, and the windows those
// open. Each is saved as book_<name>.png under tests/screenshots; the test
// fails on a window it could not open and on what code sees wrong in one.
class TestPictureBook : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // Created in beforeShow for the window's whole life; cleanupTestCase calls DataModuleDestroy
    // only after the fixture has stopped.
    std::unique_ptr<TdtmReport> m_report;
    // listen() picks a free local port, which initTestCase writes into the fixture's settings as
    // the reply port.
    QTcpServer m_silentHub;   // takes the synchronisation's connection and answers nothing

    // A window the walk expects: the next one to show takes its name.
    struct Expected {
        // Used as the shot's name, and reported in m_unreached when no window takes it.
        QString name;
        // Run with the window while it is still up, before take() closes it; may be empty.
        std::function<void(QWidget *)> inside;
        // Set as soon as a window takes this name, so a second window shown meanwhile falls back
        // to a derived name.
        bool taken = false;
        // Set once take() has finished with the window; open() waits on this flag, not on taken.
        bool done = false;
    };
    // Pointers to entries that live on open()'s stack frames. Only the last entry is offered to a
    // new window, and only while it is untaken, so a window opened by a nested open() inside a
    // callback matches that nested call.
    QList<Expected *> m_expected;
    // Windows already handled, so a window shown a second time is not shot again; the destroyed
    // handler removes entries.
    QSet<QWidget *> m_seen;
    // Seen but not yet shot. Both the timer and the Hide check act only on members, so each window
    // is taken at most once.
    QSet<QWidget *> m_untaken;
    // Empty outside take(); a window shown then with no entry waiting gets a name that starts with
    // '-'.
    QString m_current;   // the window being looked at, for the ones it opens
    // m_taken is never cleared, so a name that repeats in a later test also counts as a fault.
    QStringList m_faults, m_unreached, m_taken;

    // Installed on qApp, so it sees every object's events; it always returns false and never stops
    // an event.
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (!watched->isWidgetType()) return false;
        auto *w = static_cast<QWidget *>(watched);
        // A window that closes on its own before it was looked at (a run's
        // log) is taken as it was last.
        if (event->type() == QEvent::Hide && m_untaken.contains(w)) take(w, false);
        // The Hide check above runs before this one, so a window that hides before its timer fires
        // is still shot, though with shown false.
        if (event->type() != QEvent::Show) return false;
        // The main window is shot directly by mainWindowWithEachSheet; menus, popups and tooltips
        // are not tracked.
        if (!w->isWindow() || w == frmMain || qobject_cast<QMenu *>(w)) return false;
        if (w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip) return false;
        if (m_seen.contains(w)) return false;
        m_seen.insert(w);
        m_untaken.insert(w);
        // A later window may be made where this one was.
        connect(w, &QObject::destroyed, this, [this, w] {
            m_seen.remove(w);
            m_untaken.remove(w);
        });
        // The timer is parented to w and so dies with it; the QPointer also covers the window
        // going away before the lambda runs.
        QPointer<QWidget> window(w);
        // Once its event loop runs and its layout has settled.
        QTimer::singleShot(150, w, [this, window] {
            // If the Hide path already took the window, it is no longer in m_untaken and nothing
            // happens.
            if (window && m_untaken.contains(window)) take(window, true);
        });
        return false;
    }

    // shown is false when the window has already hidden; it is then only shot, with no inside run
    // and no close.
    void take(QWidget *w, bool shown) {
        m_untaken.remove(w);
        // Example: with no untaken entry, m_current "cmdUsers" and a window whose object name is
        // empty and whose class is QDialog, the name is "cmdUsers-QDialog".
        Expected *e = !m_expected.isEmpty() && !m_expected.last()->taken ? m_expected.last() : nullptr;
        const QString name = e ? e->name
                               : m_current + u'-' + (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName());
        if (e) e->taken = true;
        // While inside runs, windows it opens nest their names under this one; the old value comes
        // back when take() returns.
        QScopedValueRollback<QString> current(m_current, name);
        shot(w, name);
        if (shown) {
            // inside may call open() again, which pushes a new entry onto m_expected above this
            // one.
            if (e && e->inside) e->inside(w);
            close(w);
        }
        // Set on the hidden path too, so open() stops waiting in either case.
        if (e) e->done = true;
    }

    void shot(QWidget *w, const QString &name) {
        // A duplicate is recorded as a fault, but the shot is still saved under that name.
        if (m_taken.contains(name)) m_faults << name + QStringLiteral(": two windows of that name");
        m_taken << name;
        SaveWidgetShot(w, QStringLiteral("book_") + name);
        // Each problem WindowFaults returns is prefixed with the window's name.
        for (const QString &f : WindowFaults(w)) m_faults << name + QStringLiteral(": ") + f;
    }

    static void close(QWidget *w) {
        // Windows that have already hidden are left alone.
        if (!w->isVisible()) return;
        if (auto *d = qobject_cast<QDialog *>(w)) {
            // Record editors undo a new record's row on their own Cancel.
            auto *cancel = d->findChild<QPushButton *>(QStringLiteral("btnCancel"));
            if (cancel && cancel->isVisible() && cancel->isEnabled()) cancel->click();
            // reject() covers dialogs that have no usable Cancel, or that are still visible after
            // it was clicked.
            if (d->isVisible()) d->reject();
        } else {
            // Windows that are not dialogs get an ordinary close.
            w->close();
        }
    }

    // Opens a window by act; inside runs while it is shown. False (and the
    // name noted) when no window came.
    bool open(const QString &name, const std::function<void()> &act, std::function<void(QWidget *)> inside = {}) {
        // e lives on this frame; its address stays in m_expected only until removeOne below, and
        // no path returns in between.
        Expected e{name, std::move(inside)};
        m_expected << &e;
        // The number of errors the fixture already held, so only messages that act produced are
        // quoted.
        const qsizetype said = m_fix.errors.size();
        act();
        (void)QTest::qWaitFor([&e] { return e.done; }, 5000);
        m_expected.removeOne(&e);
        // Example: for "filter_new", if the fixture logged two new messages "a" and "b", the note
        // reads "filter_new (said: a b)".
        if (!e.taken) m_unreached << name + (m_fix.errors.size() > said ? QStringLiteral(" (said: ") + m_fix.errors.mid(said).join(u' ') + u')' : QString());
        return e.taken;
    }

    // The window again under another name, as it shows now.
    void again(QWidget *w, const QString &name) {
        // Gives the window 50 ms to repaint after the caller's change. Going through shot() means
        // a repeated name still counts as a fault.
        QTest::qWait(50);
        shot(w, name);
    }

    // Ромашка, with its office, person and events, as the current contact.
    static void chooseSample() {
        // In this static void function a failed QVERIFY only returns from it; the caller goes on
        // after the failure has been recorded.
        auto *c = qobject_cast<TfmeContact *>(frmMain->fmeContact);
        QVERIFY(c);
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fName"), Variant(QStringLiteral("Ромашка"))));
        c->grdContact->setFocus();
        // Moves the grid's current row to the dataset's located record, in column 1.
        c->grdContact->setCurrentIndex(c->grdContact->model()->index(dtmWork->qryContact.recNo(), 1));
        dtmWork->SyncDetails();
        // The sample has exactly two events, which initTestCase inserts for this contact;
        // QTRY_COMPARE polls until the list holds both.
        QTRY_COMPARE(dtmWork->qryEvent.recordCount(), 2);
    }

    static void activate() {
        // Runs any pending deleteLater first, so windows closed by the last command are destroyed
        // and leave m_seen before the next command acts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmMain->activateWindow();
        (void)QTest::qWaitForWindowActive(frmMain);
    }

    // Every command of a list's menu; the ones left out say why.
    void walkMenu(QMenu *menu, const QHash<QAction *, QString> &names, const QHash<QAction *, QString> &noWindow,
                  const QHash<QAction *, std::function<void(QWidget *)>> &inside = {}) {
        // Skips separators, hidden actions and those in noWindow, whose values only give the
        // reason.
        for (QAction *a : menu->actions()) {
            if (a->isSeparator() || !a->isVisible() || noWindow.contains(a)) continue;
            // An action without an entry in names gets the menu's object name and its index; for
            // example, the fourth action of a menu named "pumX" becomes "pumX_3".
            const QString name = names.value(a, menu->objectName() + u'_' + QString::number(menu->actions().indexOf(a)));
            activate();
            // Emitting aboutToShow without showing the menu lets its handlers set enabled states
            // before isEnabled is read.
            emit menu->aboutToShow();
            if (!a->isEnabled()) {
                m_unreached << name + QStringLiteral(" (disabled)");
                continue;
            }
            // inside.value(a) is an empty function for actions that have no callback.
            open(name, [a] { a->trigger(); }, inside.value(a));
        }
    }

private slots:
    void initTestCase() {
        QuietFixedSizeWarnings();
        // The test case stops here on any other geometry; main calls UseSmallScreen before
        // creating the QApplication.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
        m_fix.windowSize = QSize(1024, 768);
        // The synchronisation's log stays up while it waits for the hub.
        QVERIFY(m_silentHub.listen(QHostAddress::LocalHost));
        // Points the reply's host and port at the silent hub, with a dest that matches the station
        // row inserted below.
        m_fix.settings = QStringLiteral("<visual><reply><host>127.0.0.1</host><port>%1</port><timeout>2</timeout><dest>Центр</dest></reply></visual>")
                             .arg(m_silentHub.serverPort());
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A small sample: a contact with an office, a person and an event,
        // a project with a stage, a note for today.
        const QString group = m_fix.group(), user = m_fix.user();
        // Today's date as yyyy-MM-dd, joined to fixed times in the event, stage and note rows
        // below.
        const QString today = DateValue::toDate(DateValue::today()).toString(QStringLiteral("yyyy-MM-dd"));
        // add returns the new row's id, which later inserts use as the parent contact, office,
        // person or project.
        const QString contact = m_fix.add("C", QStringLiteral("Contact"),
                                          QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fFullName\", \"fPhone\") values "
                                                         "('{id}', '%1', 'Ромашка', 'ООО «Ромашка»', '+7 495 123-45-67')")
                                              .arg(group));
        // Two more contacts, so the contact list holds three rows.
        for (const char *name : {"Василёк", "Лютик"})
            m_fix.add("C", QStringLiteral("Contact"),
                      QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '%1', '%2')").arg(group, QString::fromUtf8(name)));
        const QString office = m_fix.add("O", QStringLiteral("Office"),
                                         QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', 'Главный офис')").arg(contact));
        const QString person = m_fix.add("P", QStringLiteral("People"),
                                         QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fFirstName\", \"fLastName\") "
                                                        "values ('{id}', '%1', '%2', 'Сидоров', 'Иван', 'Петрович')")
                                             .arg(contact, office));
        // The first event refers to the person, the second to the contact itself; chooseSample
        // waits for both.
        m_fix.add("E", QStringLiteral("Event"),
                  QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                 "values ('{id}', '%1', '%2', '%3 10:00:00', 'Звонок о поставке', 0, '-3')")
                      .arg(contact, person, today));
        m_fix.add("E", QStringLiteral("Event"),
                  QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                 "values ('{id}', '%1', '%1', '%2 09:30:00', 'Отправить договор', 1, '-3')")
                      .arg(contact, today));
        const QString project = m_fix.add("J", QStringLiteral("Project"),
                                          QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                                         "values ('{id}', '%1', '%2', 'Поставка', current_timestamp, 1)")
                                              .arg(user, contact));
        m_fix.add("S", QStringLiteral("Stage"),
                  QStringLiteral("insert into \"tStage\" (\"fObject\", \"fProject\", \"fName\", \"fDateTime\", \"fDone\", \"fClose\") "
                                 "values ('{id}', '%1', 'Договор', '%2 12:00:00', 0, 1)")
                      .arg(project, today));
        m_fix.add("N", QStringLiteral("Note"),
                  QStringLiteral("insert into \"tNote\" (\"fObject\", \"fUser\", \"fDateTime\", \"fText\") values ('{id}', '%1', '%2 15:00:00', 'Позвонить Сидорову')")
                      .arg(user, today));
        m_fix.other->exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('Центр', 0, 0)"));
        // The sample rows are committed before the main window opens.
        m_fix.other->t.commit();
        // The reports the program folder ships.
        const QDir shipped(RealDb::BinFolder() + QStringLiteral("/reports"));
        // The fixture's folder gets a reports folder holding a copy of each shipped file; any
        // failed copy stops the test case.
        QDir().mkpath(m_fix.dir.filePath(QStringLiteral("reports")));
        for (const QString &f : shipped.entryList(QDir::Files))
            QVERIFY(QFile::copy(shipped.filePath(f), m_fix.dir.filePath(QStringLiteral("reports/") + f)));

        // The windows the program installs at start.
        InstallBackupUi();
        // Given to the fixture, which openWindow passes the new main window.
        m_fix.beforeShow = [this](TfrmMain &window) {
            m_report = std::make_unique<TdtmReport>();
            m_report->DataModuleCreate();
            // The report's current record, as the program gives it.
            m_report->CurrentObject = [](const QString &entity) {
                TdtmWork &w = *dtmWork;
                FbDataSet *ds = entity == u"Contact" ? static_cast<FbDataSet *>(&w.qryContact)
                                : entity == u"Office"  ? &w.qryOffice
                                : entity == u"People"  ? &w.qryPeople
                                : entity == u"Project" ? &w.qryProject
                                : entity == u"Stage"   ? &w.qryStage
                                                       : nullptr;
                if (!ds || !ds->isActive() || ds->isEmpty()) return QString();
                FbField *f = ds->findField(QStringLiteral("fObject"));
                return f ? f->asString() : QString();
            };
            InstallPrintCommand(&window);
            InstallSyncCommands(&window);
            InstallAdminCommands(&window);
            InstallInformCommand(&window);
            InstallOptionsCommand(&window);
            InstallFindCommand(&window);
        };
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Installed only after the main window is open, so windows shown during startup are not
        // shot.
        qApp->installEventFilter(this);
    }

    void cleanupTestCase() {
        // Removed first, so windows that close while the fixture stops are not taken.
        qApp->removeEventFilter(this);
        m_fix.stop();
        if (m_report) m_report->DataModuleDestroy();
        m_report.reset();
    }

    void init() {
        // m_taken is left alone, so names stay unique across all tests.
        m_unreached.clear();
        m_faults.clear();
    }

    // Uses shot() directly, because the filter ignores frmMain.
    void mainWindowWithEachSheet() {
        const QList<std::pair<QWidget *, const char *>> sheets = {
            {frmMain->shtContact, "main_contacts"}, {frmMain->shtProject, "main_projects"}, {frmMain->shtCalendar, "main_calendar"}};
        chooseSample();
        for (auto [sheet, name] : sheets) {
            frmMain->pgcMain->setCurrentWidget(sheet);
            // 100 ms for the newly chosen sheet to lay out and paint before the shot.
            QTest::qWait(100);
            shot(frmMain, QLatin1String(name));
        }
        // Puts the contact sheet back for the tests that follow.
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        QVERIFY2(m_faults.isEmpty(), qPrintable(m_faults.join(u'\n')));
    }

    void everyMenuCommand() {
        // Commands that open no window of this program, each with its reason.
        const QHash<QString, QString> noWindow = {
            {QStringLiteral("TBItem1"), QStringLiteral("ends the program")},
            {QStringLiteral("TBItem18"), QStringLiteral("hands the restore to the launcher, a program of its own")},
            {QStringLiteral("TBItem17"), QStringLiteral("opens the help in the desktop's browser")},
            {QStringLiteral("tbnAllContact"), QStringLiteral("switches the lists to every record")},
            {QStringLiteral("tbiProjectToggle"), QStringLiteral("switches the project list")},
            {QStringLiteral("TTBUserItem"), QStringLiteral("switches the lists to one user's records")},
        };
        // What some windows open in their turn.
        QHash<QString, std::function<void(QWidget *)>> inside;
        // Shoots each visible options page, numbered from 1 by tab index; hidden tabs leave gaps
        // in the numbers.
        inside[QStringLiteral("TBItem11")] = [this](QWidget *w) {
            auto *pages = w->findChild<QTabWidget *>(QStringLiteral("pgcOptions"));
            QVERIFY(pages);
            for (int i = 0; i < pages->count(); ++i) {
                if (!pages->isTabVisible(i)) continue;   // a page of a program not installed
                pages->setCurrentIndex(i);
                again(w, QStringLiteral("TBItem11_page%1").arg(i + 1));
            }
        };
        // Picks the report by its exact title, searched through the whole tree, then opens its
        // preview from the print window.
        inside[QStringLiteral("TBItem9")] = [this](QWidget *w) {
            auto *d = qobject_cast<TfrmPrint *>(w);
            QVERIFY(d);
            const auto items = d->lvwReports->findItems(QStringLiteral("Карточка контакта"), Qt::MatchExactly | Qt::MatchRecursive);
            QVERIFY(!items.isEmpty());
            d->lvwReports->setCurrentItem(items.front());
            again(w, QStringLiteral("TBItem9_report"));
            // Going through open() gives the preview this name rather than one derived from
            // "TBItem9".
            open(QStringLiteral("TBItem9_preview"), [d] { d->btnPreview->click(); });
        };
        inside[QStringLiteral("cmdUsers")] = [this](QWidget *w) {
            auto *d = qobject_cast<TfrmUsers *>(w);
            QVERIFY(d);
            // The new and edit windows are opened one after the other from the users window.
            open(QStringLiteral("cmdUsers_new"), [d] { d->mitInsert->trigger(); });
            open(QStringLiteral("cmdUsers_edit"), [d] { d->mitEdit->trigger(); });
        };
        inside[QStringLiteral("TBItem14")] = [this](QWidget *w) {
            auto *add = w->findChild<QPushButton *>(QStringLiteral("btnAdd"));
            QVERIFY(add);
            open(QStringLiteral("TBItem14_add"), [add] { add->click(); });
        };
        inside[QStringLiteral("cmdFieldSetup")] = [this](QWidget *w) {
            auto *d = qobject_cast<TfrmFieldSetup *>(w);
            QVERIFY(d);
            QTreeWidget *list = d->CurrentList();
            QVERIFY(list && list->topLevelItemCount() > 0);
            list->setCurrentItem(list->topLevelItem(0));
            // Emitted so the fields menu updates its actions for the first item before they are
            // triggered.
            emit d->pumFields->aboutToShow();
            open(QStringLiteral("cmdFieldSetup_new"), [d] { d->mitInsert->trigger(); });
            open(QStringLiteral("cmdFieldSetup_edit"), [d] { d->mitEdit->trigger(); });
        };
        inside[QStringLiteral("TBItem13")] = [this](QWidget *w) {
            auto *d = qobject_cast<TfrmStation *>(w);
            QVERIFY(d);
            open(QStringLiteral("TBItem13_new"), [d] { d->actInsert->trigger(); });
        };

        // Recurses into submenus; an action that carries a submenu is not itself triggered.
        std::function<void(QMenu *)> walk = [&](QMenu *menu) {
            for (QAction *a : menu->actions()) {
                if (a->isSeparator()) continue;
                if (a->menu()) {
                    walk(a->menu());
                    continue;
                }
                QString name = a->objectName();
                // An action with no object name but with data is named by the DictDescs entry its
                // data indexes, as "dict_<table>_<field>"; at() needs that index to be valid.
                if (name.isEmpty() && a->data().isValid()) {
                    const TqdDictDesc &dict = frmMain->DictDescs.at(a->data().toInt());
                    name = QStringLiteral("dict_%1_%2").arg(dict.TableName, dict.FieldName);
                }
                // noWindow is matched by the computed name, so the skipped dictionary commands
                // would need their dict_ names.
                if (noWindow.contains(name)) continue;
                activate();
                if (!a->isEnabled()) {
                    m_unreached << name + QStringLiteral(" (disabled)");
                    continue;
                }
                open(name, [a] { a->trigger(); }, inside.value(name));
            }
        };
        // Only the toolbar's actions that carry menus are walked.
        for (QAction *top : frmMain->tbkMain->actions())
            if (top->menu()) walk(top->menu());
        QVERIFY2(m_unreached.isEmpty(), qPrintable(QStringLiteral("not reached: ") + m_unreached.join(QStringLiteral(", "))));
        QVERIFY2(m_faults.isEmpty(), qPrintable(m_faults.join(u'\n')));
    }

    // The main window's own buttons and the saved filters' record drop-down.
    void everyWindowButton() {
        activate();
        open(QStringLiteral("reminders"), [] { frmMain->tbiFlash->click(); });
        activate();
        TNewDBLookupComboBox *filters = frmMain->lcbFilter;
        // Opens the filter's extended list directly; the test then waits for it to become visible
        // before shooting it.
        filters->ExtDropDown(nullptr);
        QVERIFY(filters->ExtList());
        QTRY_VERIFY(filters->ExtList()->isVisible());
        // Shot by hand under a fixed name once it is visible.
        again(filters->ExtList(), QStringLiteral("filter_dropdown"));
        QToolButton *add = filters->ExtList()->ButtonAt(TMPopupList::Add);
        QVERIFY(add->isEnabled());
        open(QStringLiteral("filter_new"), [add] { add->click(); });
        // Closes the list only if it is still open after the new filter's window was handled.
        if (filters->ExtVisible()) filters->ExtCloseUp(false);
        QVERIFY2(m_unreached.isEmpty(), qPrintable(QStringLiteral("not reached: ") + m_unreached.join(QStringLiteral(", "))));
        QVERIFY2(m_faults.isEmpty(), qPrintable(m_faults.join(u'\n')));
    }

    void everyListCommand() {
        chooseSample();
        auto *c = qobject_cast<TfmeContact *>(frmMain->fmeContact);
        const QHash<QAction *, QString> names = {
            {c->mitContactInsert, QStringLiteral("contact_new")},  {c->mitContactEdit, QStringLiteral("contact_edit")},
            {c->mitContactEvent, QStringLiteral("contact_event")}, {c->mitContactChown, QStringLiteral("contact_owner")},
            {c->mitOfficeInsert, QStringLiteral("office_new")},    {c->mitOfficeEdit, QStringLiteral("office_edit")},
            {c->mitOfficeEvent, QStringLiteral("office_event")},   {c->mitPeopleInsert, QStringLiteral("person_new")},
            {c->mitPeopleEdit, QStringLiteral("person_edit")},     {c->mitPeopleEvent, QStringLiteral("person_event")},
            {c->mitEventContact, QStringLiteral("event_new_contact")}, {c->mitEventOffice, QStringLiteral("event_new_office")},
            {c->mitEventPeople, QStringLiteral("event_new_person")},   {c->mitEventEdit, QStringLiteral("event_edit")},
            {c->mitAddForm2, QStringLiteral("event_form_new")},        {c->mitEditForm2, QStringLiteral("event_form_edit")},
        };
        // The reason noted for each delete command left out of the walk.
        const QString destructive = QStringLiteral("deletes the record");
        // A record drop-down of the editor, and the dictionary record its Add opens.
        const auto dropDown = [this](QWidget *editor) {
            // Takes the first visible combo with an extended button, in findChildren order; the
            // test fails if the editor has none.
            TNewDBLookupComboBox *combo = nullptr;
            for (auto *l : editor->findChildren<TNewDBLookupComboBox *>())
                if (l->isVisible() && l->ShowExtButton()) {
                    combo = l;
                    break;
                }
            QVERIFY(combo);
            combo->ExtDropDown(nullptr);
            QTRY_VERIFY(combo->ExtList() && combo->ExtList()->isVisible());
            again(combo->ExtList(), QStringLiteral("contact_edit_dropdown"));
            QToolButton *add = combo->ExtList()->ButtonAt(TMPopupList::Add);
            open(QStringLiteral("contact_edit_dropdown_new"), [add] { add->click(); });
            if (combo->ExtVisible()) combo->ExtCloseUp(false);
        };
        // The text templates of a memo field.
        const auto templates = [this](QWidget *editor) {
            QPushButton *button = nullptr;
            for (auto *b : editor->findChildren<QPushButton *>())
                if (b->isVisible() && QString(b->text()).remove(u'&') == QStringLiteral("Шаблоны")) button = b;
            QVERIFY(button);
            open(QStringLiteral("contact_new_templates"), [button] { button->click(); });
        };
        // The attachments of an event and what their buttons open.
        const auto attachments = [this](QWidget *editor) {
            auto *expand = editor->findChild<QPushButton *>(QStringLiteral("btnExpand"));
            QVERIFY(expand);
            expand->click();
            again(editor, QStringLiteral("event_edit_attach"));
            for (const char *name : {"btnFile", "btnForm_", "btnHx"}) {
                auto *b = editor->findChild<QPushButton *>(QLatin1String(name));
                QVERIFY2(b, name);
                if (!b->isVisible() || !b->isEnabled()) continue;   // the document program is not installed
                // The suffix drops "btn" and any '_' and is lower-cased: btnFile gives
                // "event_edit_attach_file", btnForm_ gives "event_edit_attach_form", btnHx gives
                // "event_edit_attach_hx".
                open(QStringLiteral("event_edit_attach_") + QString::fromLatin1(name).mid(3).remove(u'_').toLower(), [b] { b->click(); });
            }
        };
        // Callbacks are keyed by action: the editor window gets the drop-down walk and the
        // new-contact window gets the templates.
        walkMenu(c->pumContact, names, {{c->mitContactDelete, destructive}}, {{c->mitContactEdit, dropDown}, {c->mitContactInsert, templates}});
        walkMenu(c->pumOffice, names, {{c->mitOfficeDelete, destructive}});
        walkMenu(c->pumPeople, names, {{c->mitPeopleDelete, destructive}});
        walkMenu(c->pumEvent, names, {{c->mitEventDelete, destructive}}, {{c->mitEventEdit, attachments}});

        frmMain->pgcMain->setCurrentWidget(frmMain->shtProject);
        auto *p = qobject_cast<TfmeProject *>(frmMain->fmeProject);
        QVERIFY(p);
        // Waits until the sample stage has loaded, so the stage commands have a record to act on.
        QTRY_VERIFY(!dtmWork->qryStage.isEmpty());
        const QHash<QAction *, QString> projectNames = {
            {p->mitProjectInsert, QStringLiteral("project_new")},         {p->mitProjectInsertContact, QStringLiteral("project_new_contact")},
            {p->mitProjectEdit, QStringLiteral("project_edit")},          {p->mitProjectDuplicate, QStringLiteral("project_duplicate")},
            {p->mitProjectChown, QStringLiteral("project_owner")},        {p->mitStageInsert, QStringLiteral("stage_new")},
            {p->mitStageEdit, QStringLiteral("stage_edit")},              {p->mitStageMove, QStringLiteral("stage_move")},
        };
        walkMenu(p->pumProject, projectNames, {{p->mitProjectDelete, destructive}});
        walkMenu(p->pumStage, projectNames, {{p->mitStageDelete, destructive}});

        frmMain->pgcMain->setCurrentWidget(frmMain->shtCalendar);
        auto *k = qobject_cast<TfmeCalendar *>(frmMain->fmeCalendar);
        QVERIFY(k);
        QTRY_VERIFY(!dtmWork->qryCalendar.isEmpty());
        // Makes the sample note the current one, so note_edit opens it.
        QVERIFY(dtmWork->qryCalendar.locate(QStringLiteral("fText"), Variant(QStringLiteral("Позвонить Сидорову"))));
        walkMenu(k->pumCalendar, {{k->N4, QStringLiteral("note_new")}, {k->N5, QStringLiteral("note_edit")}},
                 {{k->N6, destructive}, {k->N2, QStringLiteral("goes to the record on its page")}});
        // Puts the contact sheet back before the checks.
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        QVERIFY2(m_unreached.isEmpty(), qPrintable(QStringLiteral("not reached: ") + m_unreached.join(QStringLiteral(", "))));
        QVERIFY2(m_faults.isEmpty(), qPrintable(m_faults.join(u'\n')));
    }
};

int main(int argc, char **argv) {
    // Called before the QApplication exists.
    UseSmallScreen();
    QApplication app(argc, argv);
    // Qt assumes a 96 DPI screen instead of the system's value, so text keeps the same pixel size
    // in every shot.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    UseRussianQt();
    TestPictureBook test;
    // Records this source's folder for QFINDTESTDATA lookups.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_picturebook.moc"
