/*
 * Drives the contact, office, person, project, event, note, stage, project-choice and owner-change
 * dialogs against a database the fixture starts, checking both what the dialogs show and what
 * reaches the tables. initTestCase creates one contact, an office for it and an event data set,
 * and every later test reuses them. Dialogs opened through TfrmDataDlg::Execute are driven by the
 * static ModalHook that run installs, while dialogs with their own Execute are caught by the
 * polling timer of whenModal. Static hooks such as Clock and ColorDialog are swapped per test and
 * put back by scope guards.
 */
#include "FbTransaction.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "TestDb.h"
#include "UcmpQDMaskEdit.h"
#include "UfrmChown.h"
#include "UfrmContact.h"
#include "UfrmEvent.h"
#include "UfrmNote.h"
#include "UfrmOffice.h"
#include "UfrmPeople.h"
#include "UfrmProject.h"
#include "UfrmSelectProject.h"
#include "UfrmStage.h"
#include "UqdLayout.h"
#include "UqdValue.h"
#include "WidgetShots.h"
#include "WorkFixture.h"

#include <QApplication>
#include <QFileInfo>
#include <QPainter>
#include <QScreen>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <cmath>

// The entity dialogs, project choice and owner change on a launcher-made
// database, driven offscreen.
class TestEntityDlg : public QObject {
    Q_OBJECT
    WorkFixture f;
    // Object ids made in initTestCase, trimmed so they compare equal to the ids the queries
    // return.
    QString m_group, m_contact, m_office;
    // The events of the current contact, as a page edits them.
    FbDataSet m_events;

    // Runs Execute with act doing the user's part while the dialog shows.
    template <class T>
    bool run(FbDataSet &ds, bool isNew, const QVector<Variant> &args, const std::function<void(TfrmDataDlg &)> &act,
             IqdVarListPtr params = {}) {
        // The hook is static, so it fires for every data dialog shown while Execute runs, nested
        // ones included; cancelling a dialog left visible lets Execute return instead of blocking
        // the test.
        TfrmDataDlg::ModalHook = [act](TfrmDataDlg &d) {
            act(d);
            if (d.isVisible()) d.btnCancel->click();
        };
        // Clears the hook even when Execute throws, so a later Execute never runs a stale lambda
        // that captures this call's locals.
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        // Tests read this result after clicking OK to tell whether the record went through.
        return TfrmDataDlg::Execute<T>(&ds, isNew, args, std::move(params));
    }
    // Returns null if the DateTime_Time row's editor is not a TqdMaskEdit; callers dereference it
    // straight away.
    static TqdMaskEdit *timeEdit(TfrmDataDlg &d) { return qobject_cast<TqdMaskEdit *>(d.Layout->RowByName(QStringLiteral("DateTime_Time"))->Editor()); }
    // An active set is only refreshed; a closed one first gets its variables bound, because it
    // opens with whatever parameter values it has at that moment.
    static void open(FbDataSet &ds) {
        if (ds.isActive()) {
            dtmMain->RefreshDataSet(ds);
            return;
        }
        dtmMain->BindVariables(ds);
        ds.open();
    }
    // Runs f on the next modal dialog of type T.
    template <class T>
    static void whenModal(std::function<void(T *)> fn) {
        // The timer has no parent and polls, because the dialog's own Execute blocks in a modal
        // loop; it must therefore be set up before that Execute is called.
        auto *timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, fn] {
            // Other modal widgets are ignored and polling goes on until one of type T shows; if
            // none ever does, the timer keeps running.
            if (auto *d = qobject_cast<T *>(QApplication::activeModalWidget())) {
                // Stopping before fn runs means fn fires once even if it spins the event loop, as
                // clicking OK does.
                timer->stop();
                timer->deleteLater();
                fn(d);
            }
        });
        timer->start();
    }

private slots:
    // Builds the shared records; the test slots after it rely on them and on the positions left
    // here.
    void initTestCase() {
        const QString error = f.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The group is trimmed before it is passed to addContact and later compared with values
        // read back.
        m_group = f.dm->CurrentUserGroup.trimmed();
        m_contact = f.addContact(QStringLiteral("Ромашка"), m_group);
        open(f.work->qryOffice);
        FbDataSet &o = f.work->qryOffice;
        o.append();
        o.fieldByName(QStringLiteral("fContact"))->setValue(m_contact);
        o.fieldByName(QStringLiteral("fName"))->setValue(QStringLiteral("Склад"));
        o.post();
        // The office post goes through the write transaction, and committing it makes the office
        // visible to queries run outside it.
        if (f.dm->trnWorkWrite.isActive()) f.dm->trnWorkWrite.commit();
        // The office's id is read only after post, once the row has its fObject.
        m_office = o.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        open(f.work->qryPeople);
        open(f.work->qryEvent);
        // Leaves qryContact positioned on the new contact.
        f.work->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact));
        f.dm->UseWorkTransactions(m_events);
        f.dm->LoadDataSetSQL(m_events, QStringLiteral("Event"));
        // Each appended event gets its fObject from AssignNewID, so RecordID is already known
        // while a dialog is open.
        m_events.OnNewRecord = [](FbDataSet &d) { dtmMain->AssignNewID(d, QStringLiteral("fObject")); };
        open(m_events);
    }
    void cleanupTestCase() { f.stop(); }

    // Each row names a data set whose dialog is opened with no arguments, together with the
    // exception message expected.
    void ownedDialogsWithoutTheirOwnerSaySo_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("message");
        QTest::newRow("office") << "Office" << "invalid office exec call";
        QTest::newRow("people") << "People" << "invalid people exec call";
        QTest::newRow("event") << "Event" << "invalid event exec call";
        QTest::newRow("stage") << "Stage" << "invalid stage exec call";
    }
    // If Execute throws nothing, said stays empty and the comparison fails.
    void ownedDialogsWithoutTheirOwnerSaySo() {
        QFETCH(QString, table);
        QFETCH(QString, message);
        TdtmWork &w = *f.work;
        QString said;
        try {
            if (table == QLatin1String("Office")) TfrmDataDlg::Execute<TfrmOffice>(&w.qryOffice, true);
            else if (table == QLatin1String("People")) TfrmDataDlg::Execute<TfrmPeople>(&w.qryPeople, true);
            else if (table == QLatin1String("Event")) TfrmDataDlg::Execute<TfrmEvent>(&m_events, true);
            else TfrmDataDlg::Execute<TfrmStage>(&w.qryStage, true);
        } catch (const Exception &e) {
            said = e.message();
        }
        QCOMPARE(said, message);
    }

    void captionsOfTheDialogs() {
        QCOMPARE(TfrmContact().windowTitle(), QStringLiteral("Контакт"));
        QCOMPARE(TfrmOffice().windowTitle(), QStringLiteral("Офис"));
        QCOMPARE(TfrmPeople().windowTitle(), QStringLiteral("Человек"));
        QCOMPARE(TfrmProject().windowTitle(), QStringLiteral("Проект"));
        QCOMPARE(TfrmEvent().windowTitle(), QStringLiteral("Событие"));
        QCOMPARE(TfrmNote().windowTitle(), QStringLiteral("Заметка"));
        QCOMPARE(TfrmStage().windowTitle(), QStringLiteral("Стадия"));
    }

    // The event's "Тип" from its record drop-down: the type's own editor, with
    // its colour chooser, shows with a close button and nothing over it.
    void eventTypeDialogHasACloseButtonAndNothingOverIt() {
        QString title;
        Qt::WindowFlags flags;
        bool dropAsideForDialog = false, dropAsideForChooser = false, chooserAsked = false, dropBack = false;
        // The real colour chooser is kept and put back by the guard, because typeDialog swaps in a
        // fake one.
        const auto chooser = TfrmDataDlg::ColorDialog;
        auto restore = qScopeGuard([chooser] { TfrmDataDlg::ColorDialog = chooser; });
        TMPopupList *drop = nullptr;
        // The type's editor, opened from the event's.
        auto typeDialog = [&](TfrmDataDlg &t) {
            title = t.windowTitle();
            flags = t.windowFlags();
            // drop is assigned before the Add click that opens this dialog, so it is not null
            // here; the drop-down must be hidden while the type editor is up.
            dropAsideForDialog = !drop->isVisible();
            // The fake chooser reports a cancel by returning false and records whether the
            // drop-down is hidden while it is asked.
            TfrmDataDlg::ColorDialog = [&](QWidget *, QColor &) {
                chooserAsked = true;
                dropAsideForChooser = !drop->isVisible();
                return false;
            };
            // Clicking every button captioned Изменить is what asks for the colour chooser.
            for (QPushButton *b : t.findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("Изменить")) QTest::mouseClick(b, Qt::LeftButton);
            SaveWidgetShot(&t, QStringLiteral("dialog_event_type"));
            // After close the dialog is no longer visible, so run's hook does not also click
            // Cancel on it.
            t.close();   // as its close button does
        };
        run<TfrmEvent>(m_events, true, {Variant(m_contact)}, [&](TfrmDataDlg &d) {
            // The hook also fires for the nested type editor; any dialog that is not the event's
            // own is handed to typeDialog.
            if (!qobject_cast<TfrmEvent *>(&d)) return typeDialog(d);
            auto *type = qobject_cast<TNewDBLookupComboBox *>(d.Layout->RowByName(QStringLiteral("Type2"))->Editor());
            QVERIFY(type);
            auto *duration = qobject_cast<QLineEdit *>(d.Layout->RowByName(QStringLiteral("Duration"))->Editor());
            QVERIFY(duration);
            QCOMPARE(duration->placeholderText(), QStringLiteral("дд:чч:мм"));
            type->setFocus();
            // Alt+Right opens the combo's record drop-down.
            QTest::keyClick(type, Qt::Key_Right, Qt::AltModifier);
            QVERIFY(type->ExtVisible());
            drop = type->ExtList();
            {
                // The screen as the user sees it: the editor with its drop-down beside the combo.
                QImage screen(QGuiApplication::primaryScreen()->size(), QImage::Format_RGB32);
                screen.fill(Qt::darkGray);
                QPainter p(&screen);
                p.drawPixmap(d.geometry().topLeft(), d.grab());
                p.drawPixmap(drop->pos(), drop->grab());
                p.end();
                screen.save(QFileInfo(SaveWidgetShot(&d, QStringLiteral("dialog_event_type_dropdown"))).absoluteFilePath());
            }
            // Add opens the nested type editor, and typeDialog runs before click returns;
            // afterwards the drop-down must be visible again.
            drop->ButtonAt(TMPopupList::Add)->click();
            dropBack = type->ExtVisible() && drop->isVisible();
            // Escape closes the drop-down; the event dialog is then still visible, so run cancels
            // it and nothing is saved.
            QTest::keyClick(type, Qt::Key_Escape);
        });
        QCOMPARE(title, QStringLiteral("Тип"));
        // Masking keeps only the window type, so the hint flags checked next do not upset the
        // comparison.
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        for (Qt::WindowType hint : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint, Qt::WindowCloseButtonHint}) QVERIFY(flags.testFlag(hint));
        QVERIFY(dropAsideForDialog);
        QVERIFY(chooserAsked);
        QVERIFY(dropAsideForChooser);
        QVERIFY(dropBack);
    }

    void newEventShowsTodayAndTheClockAndReachesItsContact() {
        // A fixed clock makes the prefilled time predictable; the guard puts back a clock reading
        // the current time.
        TfrmDataDlg::Clock = [] { return QTime(9, 40); };
        auto clock = qScopeGuard([] { TfrmDataDlg::Clock = [] { return QTime::currentTime(); }; });
        QString id;
        // The argument is the office, yet the stored fContact must be the office's contact.
        const bool saved = run<TfrmEvent>(m_events, true, {Variant(m_office)}, [&](TfrmDataDlg &d) {
            QCOMPARE(d.GetFieldValue(QStringLiteral("DateTime")).toDateValue(), DateValue::today());
            QCOMPARE(timeEdit(d)->Text(), QStringLiteral("09:40"));
            id = d.RecordID();
            SaveWidgetShot(&d, QStringLiteral("dialog_event"));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        });
        QVERIFY2(saved, qPrintable(f.messages.join(u'\n')));
        QCOMPARE(f.one(QStringLiteral("select \"fContact\" from \"tEvent\" where \"fObject\" = '%1'").arg(id)), m_contact);
        // Only the first four characters are compared, so a cast text such as 9:40 followed by
        // seconds matches.
        QCOMPARE(f.one(QStringLiteral("select cast(\"fDateTime\" as time) from \"tEvent\" where \"fObject\" = '%1'").arg(id)).left(4), QStringLiteral("9:40"));
        // The contact's event list shows it.
        f.work->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact));
        dtmMain->RefreshDataSet(f.work->qryEvent);
        QVERIFY(f.work->qryEvent.locate(QStringLiteral("fObject"), Variant(id)));
    }

    void anEmptyDateStoresNullWhateverTheTime() {
        QString id;
        QVERIFY(run<TfrmEvent>(m_events, true, {Variant(m_contact)}, [&](TfrmDataDlg &d) {
            // The date is cleared but a time is typed, and the stored fDateTime must still be
            // null; coalesce turns that null into the text null.
            d.SetFieldValue(QStringLiteral("DateTime"), Variant::null());
            timeEdit(d)->SetText(QStringLiteral("12:15"));
            id = d.RecordID();
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        }));
        QCOMPARE(f.one(QStringLiteral("select coalesce(cast(\"fDateTime\" as varchar(30)), 'null') from \"tEvent\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("null"));
    }

    // Each row gives the time of an event already on the day (none for the last row) and the entry
    // expected right after Сейчас and the separator: 14:10 gives 14:30, 14:40 gives 15:00, and an
    // empty day gives 06:30.
    void timeMenuStartsAfterTheDaysLastEvent_data() {
        QTest::addColumn<QString>("last");
        QTest::addColumn<QString>("first");
        QTest::newRow("14:10") << "14:10:00" << "14:30";
        QTest::newRow("14:40") << "14:40:00" << "15:00";
        QTest::newRow("none") << "" << "06:30";
    }
    void timeMenuStartsAfterTheDaysLastEvent() {
        QFETCH(QString, last);
        QFETCH(QString, first);
        // The static counter puts each row on its own day, 41, 42 and 43 days ahead, so events
        // inserted for one row never sit on another row's day.
        static int row = 0;
        const double day = DateValue::today() + 40 + ++row;
        const QString date = DateValue::toDate(day).toString(QStringLiteral("yyyy-MM-dd"));
        if (!last.isEmpty()) {
            const QString id = f.dm->NewObjectIDWork(QStringLiteral("gObject"));
            // The event is written straight to the table, outside the dialog's data set.
            f.exec(QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fType\") values (:a, :c, :c, :t, '-3')"),
                   {Variant("a"), Variant(id), Variant("c"), Variant(m_contact), Variant("t"), Variant(date + u' ' + last)});
        }
        QStringList items;
        run<TfrmEvent>(m_events, true, {Variant(m_contact)}, [&](TfrmDataDlg &d) {
            d.SetFieldValue(QStringLiteral("DateTime"), Variant::fromDate(day));
            d.FillTimeMenu();
            // Separators are recorded as a dash so the sequence can be compared as text.
            for (QAction *a : d.pumTime->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
        });
        // More than three entries are needed before mid(0, 3) and last mean anything.
        QVERIFY(items.size() > 3);
        QCOMPARE(items.mid(0, 3), (QStringList{QStringLiteral("Сейчас"), QStringLiteral("-"), first}));
        QCOMPARE(items.last(), QStringLiteral("23:00"));
    }

    void newPersonStartsInTheOfficesCity() {
        // The office gets a city.
        const QString city = f.dm->NewObjectIDWork(QStringLiteral("gObject"));
        // A city value is stored in tRefStr and linked to the office by its id.
        f.exec(QStringLiteral("insert into \"tRefStr\" (\"fObject\", \"fTable\", \"fField\", \"fValue\") values (:a, 'Office', 'City', 'Тула')"),
               {Variant("a"), Variant(city)});
        f.exec(QStringLiteral("update \"tOffice\" set \"fCity\" = :c where \"fObject\" = :o"), {Variant("c"), Variant(city), Variant("o"), Variant(m_office)});
        // The refresh and locate make qryOffice hold the office with its new city.
        dtmMain->RefreshDataSet(f.work->qryOffice);
        QVERIFY(f.work->qryOffice.locate(QStringLiteral("fObject"), Variant(m_office)));
        QString got;
        run<TfrmPeople>(f.work->qryPeople, true, {Variant(m_office)}, [&](TfrmDataDlg &d) {
            auto *combo = qobject_cast<TNewDBLookupComboBox *>(d.Layout->RowByName(QStringLiteral("City"))->Editor());
            // If the City editor is not a lookup combo, got stays empty and the comparison fails.
            if (combo) got = combo->KeyValue().toString().trimmed();
            SaveWidgetShot(&d, QStringLiteral("dialog_people"));
        });
        QCOMPARE(got, city);
    }

    void selectProjectOnAnEmptyListAnswersFalse() {
        // Starting from a non-empty id shows that Execute clears it when it answers false.
        QString id = QStringLiteral("stale");
        // The handler is installed before Execute because Execute blocks until the dialog closes.
        whenModal<TfrmSelectProject>([](TfrmSelectProject *d) {
            SaveWidgetShot(d, QStringLiteral("dialog_select_project"));
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
        });
        QVERIFY(!TfrmSelectProject::Execute(id));
        QVERIFY(id.isEmpty());
    }

    void ownerChange() {
        FbDataSet &c = f.work->qryContact;
        QVERIFY(c.locate(QStringLiteral("fObject"), Variant(m_contact)));
        // Not an administrator: refused before anything shows.
        const QString me = f.dm->CurrentUserID;
        // With this rights string Execute must throw before any dialog shows, so no whenModal
        // handler is installed for this step.
        f.actAs(me, m_group, QStringLiteral("NN"));
        QString said;
        try {
            TfrmChown::Execute(c);
        } catch (const Exception &e) {
            said = e.message();
        }
        QCOMPARE(said, QStringLiteral("Для выполнения операции необходимы права администратора"));
        // The rights are put back to the administrator string for the remaining steps.
        f.actAs(me, m_group, QStringLiteral("AN"));

        // The same group: confirmed, nothing written.
        const QString age = f.one(QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = '%1'").arg(m_contact));
        whenModal<TfrmChown>([](TfrmChown *d) { QTest::mouseClick(d->btnOK, Qt::LeftButton); });
        QVERIFY(TfrmChown::Execute(c));
        QCOMPARE(f.one(QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = '%1'").arg(m_contact)), age);

        // Another user in another group: the contact moves and travels.
        const QString group2 = f.dm->NewObjectIDWork(QStringLiteral("gObject"));
        const QString user2 = f.dm->NewObjectIDWork(QStringLiteral("gObject"));
        // A second group and a user in it, whom the owner change can then pick.
        f.exec(QStringLiteral("execute procedure \"pGroupInsert\"(:g, 'Вторая')"), {Variant("g"), Variant(group2)});
        f.exec(QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values (:u, :g, 'Андрей', 'NN')"),
               {Variant("u"), Variant(user2), Variant("g"), Variant(group2)});
        // Re-positions the contact set on the contact before the second change.
        c.locate(QStringLiteral("fObject"), Variant(m_contact));
        whenModal<TfrmChown>([user2](TfrmChown *d) {
            // The new user is selected in the dialog's user list before OK.
            QVERIFY(d->qryUser.locate(QStringLiteral("fObject"), Variant(user2)));
            SaveWidgetShot(d, QStringLiteral("dialog_chown"));
            QTest::mouseClick(d->btnOK, Qt::LeftButton);
        });
        QVERIFY(TfrmChown::Execute(c));
        // The contact's group must now be the new user's group, and its fAge must have grown.
        QCOMPARE(f.one(QStringLiteral("select \"fGroup\" from \"tContact\" where \"fObject\" = '%1'").arg(m_contact)), group2);
        QVERIFY(f.one(QStringLiteral("select \"fAge\" from \"tObject\" where \"UID\" = '%1'").arg(m_contact)).toLongLong() > age.toLongLong());
    }
};

// QTEST_MAIN creates the application and runs the slots in declaration order; the moc include is
// needed because the Q_OBJECT class lives in this file.
QTEST_MAIN(TestEntityDlg)
#include "tst_entitydlg.moc"
