/*
 * Drives the main window through documents that the hx executable sends over the IPC channel,
 * checking the contact-choice dialog and the events, attachments and remembered mappings each
 * document leaves in the database, as well as the requests the window refuses. The fixture opens
 * the database and the window once in initTestCase. Each slot then runs send, which passes a Doc's
 * fields to hx through its environment. The modal TfrmSelectContact is answered by the hook
 * installed there, with m_answer set per slot and cleared in init. QtTest runs the slots in
 * declaration order, and later slots rely on the event and the firm and type mappings that the
 * first one writes.
 */
#include "AppServices.h"
#include "Cp1251.h"
#include "MainWindowFixture.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "RealDatabase.h"
#include "RussianQt.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmDataDlg.h"
#include "UfrmMain.h"
#include "UfrmSelectContact.h"
#include "UqdDocChannels.h"
#include "UqdValue.h"
#include "UqdVarUtils.h"
#include "UqdXmlPath.h"
#include "WidgetShots.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Documents that the document program sends: the main window on a database
// made from the system's templates, the stand-in sending over the channel.
class TestDocArrive : public QObject {
    Q_OBJECT
    MainWindowFixture m_fix;
    // Refers to the fixture's folder; the log file that requestWhileOneIsHandledIsDroppedAndLogged
    // reads lies in it.
    QTemporaryDir &m_dir = m_fix.dir;
    // Path of the hx executable, set in initTestCase and checked to be runnable before any slot
    // uses it.
    QString m_standIn;
    // The fixture's collected error messages; slots expect it empty, or to hold exactly the one
    // refusal text in refusedRequestsWriteNothing.
    QStringList &m_messages = m_fix.errors;
    QString m_group;
    QString m_romashka, m_alfa, m_beta, m_eventType, m_otherType;
    // Called by the TfrmSelectContact hook on each dialog; when it is null or leaves the dialog
    // open, the hook presses Cancel.
    std::function<void(TfrmSelectContact &)> m_answer;
    // Count of contact dialogs shown since init, so a slot can tell whether a request reached the
    // choice at all.
    int m_asked = 0;

    // Runs a write statement in dtmMain's write transaction, with parameters given as alternating
    // name and value pairs, e.g. {"a", id, "n", name}.
    void exec(const QString &sql, const QVector<Variant> &namesAndValues = {}) {
        const IqdVarListPtr p = MakeVarList(namesAndValues);
        ExecCommand(dtmMain->trnWorkWrite, sql, p.get());
    }
    // Returns each result row as its columns joined by '|', trimmed, with null or empty columns
    // written as "<null>"; e.g. a row ("Бета", null) reads "Бета|<null>". The read transaction is
    // committed afterwards so that the next call sees fresh data.
    QStringList rows(const QString &sql) {
        QStringList out;
        FbStatement q(&dtmMain->dtbMain, &dtmMain->trnWorkRead);
        q.setAutoStartTransaction(true);
        q.setSql(sql);
        q.execute();
        for (; !q.eof(); q.next()) {
            QStringList cols;
            for (int i = 0; i < q.fieldCount(); ++i) cols << (q.value(i).isNullOrEmpty() ? QStringLiteral("<null>") : q.value(i).toString().trimmed());
            out << cols.join(u'|');
        }
        q.close();
        dtmMain->trnWorkRead.commit();
        return out;
    }
    QString addContact(const QString &name) {
        // A new id from dtmMain; the Doc defaults and the slot checking added.size() suggest ids
        // of 12 characters.
        const QString id = dtmMain->NewID();
        exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values (:a, :g, :n)"),
             {Variant("a"), Variant(id), Variant("g"), Variant(m_group), Variant("n"), Variant(name)});
        // Reports the new row through pObjectChanged as a Contact change after inserting it into
        // m_group.
        exec(QStringLiteral("execute procedure \"pObjectChanged\"(:a, 'Contact')"), {Variant("a"), Variant(id)});
        return id;
    }
    // The trimmed fObject of the data set's current record, or an empty string when the set is
    // closed or has no rows, so comparisons never touch a missing field.
    static QString current(FbDataSet &ds) {
        return ds.isActive() && !ds.isEmpty() ? ds.fieldByName(QStringLiteral("fObject"))->asString().trimmed() : QString();
    }

    // Default request: version 3 is the one the window accepts (the "version 2" row expects
    // "expected 3"), and the ids are 12 characters long, as the short-id rows need.
    struct Doc {
        QString id = QStringLiteral("DOC000000001"), type = QStringLiteral("invoice"), title = QStringLiteral("Счет № 12"),
                firmId = QStringLiteral("FIRM00000001"), firm = QStringLiteral("Ромашка ООО, торговый дом");
        double amount = 1234.5;
        int version = 3;
    };
    // The stand-in's sending switch; returns once the main window is ready again.
    bool send(const QString &command, const Doc &d) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HX_DOC_ID"), d.id);
        env.insert(QStringLiteral("HX_DOC_TYPE"), d.type);
        env.insert(QStringLiteral("HX_TITLE"), d.title);
        env.insert(QStringLiteral("HX_FIRM_ID"), d.firmId);
        env.insert(QStringLiteral("HX_FIRM"), d.firm);
        env.insert(QStringLiteral("HX_AMOUNT"), QString::number(d.amount, 'f', 2));
        env.insert(QStringLiteral("HX_VERSION"), QString::number(d.version));
        p.setProcessEnvironment(env);
        p.start(m_standIn, {QStringLiteral("--send"), command});
        QElapsedTimer clock;
        clock.start();
        while (p.state() != QProcess::NotRunning && clock.elapsed() < 30000) QTest::qWait(20);
        // A timeout or a nonzero exit logs hx's stderr and kills the process, so no stray sender
        // outlives a failed slot.
        if (p.state() != QProcess::NotRunning || p.exitCode() != 0) {
            qWarning() << "stand-in:" << p.readAllStandardError();
            p.kill();
            p.waitForFinished();
            return false;
        }
        while ((frmMain->IpcBusy || !frmMain->IpcReady) && clock.elapsed() < 30000) QTest::qWait(20);
        // False when the 30 seconds run out before the window is ready again.
        return frmMain->IpcReady;
    }

    // Finds the grid row whose fObject matches id (the last match, if several), clicks the centre
    // of its fName cell and checks that the dialog's data set has moved to it. A failed QVERIFY or
    // QCOMPARE returns only from this function, though the slot is still marked as failed.
    static void chooseContact(TfrmSelectContact &d, const QString &id) {
        FbDataSet &q = d.qryContact;
        int row = -1;
        DataSetModel *m = d.grdContact->DataSource();
        const int field = m->fieldIndex(QStringLiteral("fObject"));
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->index(r, field).data().toString().trimmed() == id) row = r;
        QVERIFY(row >= 0);
        const QRect rect = d.grdContact->visualRect(m->index(row, m->fieldIndex(QStringLiteral("fName"))));
        QTest::mouseClick(d.grdContact->viewport(), Qt::LeftButton, {}, rect.center());
        QCOMPARE(current(q), id);
    }
    // The grid rows in display order, each as "fName/fRel", e.g. "Бета/0"; the first slot checks
    // the order on these.
    static QStringList names(TfrmSelectContact &d) {
        QStringList out;
        DataSetModel *m = d.grdContact->DataSource();
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->index(r, m->fieldIndex(QStringLiteral("fName"))).data().toString() + u'/' + m->index(r, m->fieldIndex(QStringLiteral("fRel"))).data().toString();
        return out;
    }

private slots:
    void initTestCase() {
        UseRussianQt();
        // The IPC scope includes this process's id, so the window here and the hx processes
        // started with the inherited environment meet on a channel of their own.
        qputenv("VR_IPC_SCOPE", QByteArray(".tda") + QByteArray::number(QCoreApplication::applicationPid()));
        m_standIn = RealDb::BinFolder() + QStringLiteral("/hx6/hx.exe");
        QVERIFY(QFileInfo(m_standIn).isExecutable());
        // The fixture is set so that no one is asked, no second connection is made, no window size
        // is given, and a refresh interval of 300 is used.
        m_fix.answer = false;   // as a program with no one to ask
        m_fix.secondConnection = false;
        m_fix.windowSize = {};
        m_fix.settings = QStringLiteral("<options><common><refresh_interval>300</refresh_interval></common></options>");
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Contacts added below go into the group read from dtmMain's values at "aGroup".
        m_group = GetValueByPath(&dtmMain->Values(), QStringLiteral("aGroup")).toString().trimmed();
        m_romashka = addContact(QStringLiteral("ООО Ромашка"));
        m_alfa = addContact(QStringLiteral("Альфа Строй"));
        m_beta = addContact(QStringLiteral("Бета"));
        addContact(QStringLiteral("аргон"));   // small letters: the name order is blind to case
        // Two event types: m_eventType is the one chosen first, and m_otherType is the one a later
        // slot switches to so that the remembered mapping changes.
        m_eventType = dtmMain->NewID();
        m_otherType = dtmMain->NewID();
        exec(QStringLiteral("insert into \"tEventType\" (\"fObject\", \"fName\") values (:a, 'Счет выставлен')"), {Variant("a"), Variant(m_eventType)});
        exec(QStringLiteral("insert into \"tEventType\" (\"fObject\", \"fName\") values (:a, 'Договор')"), {Variant("a"), Variant(m_otherType)});
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        TfrmMain *window = frmMain;
        window->activateWindow();
        QTRY_VERIFY(window->IpcReady);
        QVERIFY(window->IpcServer());
        TdtmWork &w = *dtmWork;
        // Opens the work module's contact and event sets if the window left them closed, then
        // syncs details, so that current() on them has a record to read.
        for (FbDataSet *ds : {static_cast<FbDataSet *>(&w.qryContact), &w.qryEvent}) {
            if (!ds->isActive()) {
                dtmMain->BindVariables(*ds);
                ds->open();
            }
        }
        w.SyncDetails();
        // Every contact dialog passes through here. If it is still visible after m_answer, it is
        // cancelled, so a slot whose answer fails halfway never leaves a modal dialog blocking
        // send.
        TfrmSelectContact::ModalHook = [this](TfrmSelectContact &d) {
            ++m_asked;
            if (m_answer) m_answer(d);
            if (d.isVisible()) d.btnCancel->click();
        };
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
    }

    void cleanupTestCase() {
        // Removes the hook before the fixture stops, since it captures this object.
        TfrmSelectContact::ModalHook = nullptr;
        m_fix.stop();
    }

    void init() {
        m_messages.clear();
        m_asked = 0;
        m_answer = nullptr;
    }

    void arrivingDocumentBecomesAnEventOfTheChosenContact() {
        QStringList seen;
        // Runs inside the modal dialog. OK stays disabled until an event type is chosen, and the
        // contact is picked only after that.
        m_answer = [&](TfrmSelectContact &d) {
            QCOMPARE(d.windowTitle(), QStringLiteral("Выбор контакта"));
            QCOMPARE(d.edtName->text(), QStringLiteral("Ромашка ООО, торговый дом"));
            QCOMPARE(d.edtDocName->text(), QStringLiteral("Счет № 12"));
            seen = names(d);
            QVERIFY(!d.btnOK->isEnabled());   // no event type yet
            d.edtEventType->SelectKeyValue(Variant(m_eventType), true, true);
            QVERIFY(d.btnOK->isEnabled());
            chooseContact(d, m_romashka);
            SaveWidgetShot(&d, QStringLiteral("doc_select_contact"));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        };
        QVERIFY(send(QStringLiteral("attach-doc"), Doc()));
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
        QCOMPARE(m_asked, 1);
        // The likest name first; the rest, with no word in common, in name order.
        QVERIFY2(seen.value(0).startsWith(QStringLiteral("ООО Ромашка/-")), qPrintable(seen.join(u',')));
        QVERIFY(seen.indexOf(QStringLiteral("Альфа Строй/0")) < seen.indexOf(QStringLiteral("Бета/0")));
        QVERIFY2(seen.indexOf(QStringLiteral("Альфа Строй/0")) < seen.indexOf(QStringLiteral("аргон/0")), qPrintable(seen.join(u',')));
        QVERIFY2(seen.indexOf(QStringLiteral("аргон/0")) < seen.indexOf(QStringLiteral("Бета/0")), qPrintable(seen.join(u',')));
        // The choice is remembered in tRefStr as two rows: the firm id mapped to the chosen
        // contact, and the document type mapped to the event type.
        QCOMPARE(rows(QStringLiteral("select \"fTable\", \"fField\", \"fValue\" from \"tRefStr\" where \"fTable\" starting with 'ext-hx7' order by \"fTable\"")),
                 (QStringList{QStringLiteral("ext-hx7-firm|FIRM00000001|") + m_romashka, QStringLiteral("ext-hx7-type|invoice|") + m_eventType}));
        const QStringList events = rows(QStringLiteral("select e.\"fObject\", e.\"fRef\", e.\"fType\", e.\"fType2\", e.\"fDesc\" from \"tEvent\" e where e.\"fContact\" = '%1'").arg(m_romashka));
        QCOMPARE(events.size(), 1);
        const QString event = events.first().section(u'|', 0, 0);
        // fType reads -3 and fDesc joins the title with the amount, formatted with a no-break
        // space between thousands and a comma before the decimals.
        QCOMPARE(events.first().section(u'|', 1), m_romashka + QStringLiteral("|-3|") + m_eventType + QStringLiteral("|Счет № 12 на сумму 1\u00A0234,50"));
        // One attachment named after the title plus ".hx7", whose content lists Object and Type on
        // CRLF-separated lines, with the id and type also held in fExt0 and fExt1 and fExt2 left
        // null.
        QCOMPARE(rows(QStringLiteral("select \"fName\", \"fContent\", \"fExt0\", \"fExt1\", \"fExt2\" from \"tAttach\" where \"fRef\" = '%1'").arg(event)),
                 QStringList{QStringLiteral("Счет № 12.hx7|Object=DOC000000001\r\nType=invoice|DOC000000001|invoice|<null>")});
        // The window stores the sender's absolute path under hx/hx7exe in its settings.
        QCOMPARE(GetNodeText(dtmMain->Settings(), QStringLiteral("hx/hx7exe")), QFileInfo(m_standIn).absoluteFilePath());
        // The window ends up on the new event of the chosen contact.
        QCOMPARE(current(dtmWork->qryContact), m_romashka);
        QCOMPARE(current(dtmWork->qryEvent), event);
    }

    // Relies on the event that the first slot wrote for DOC000000001. The window is first moved to
    // m_beta, so landing back on the first contact proves the request located the existing event.
    void documentAlreadyAttachedIsOnlyLocated() {
        const QString event = rows(QStringLiteral("select \"fObject\" from \"tEvent\" where \"fContact\" = '%1'").arg(m_romashka)).value(0);
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_beta)));
        dtmWork->SyncDetails();
        QVERIFY(send(QStringLiteral("attach-doc"), Doc()));
        // No dialog is shown, and the count stays 1, so the already attached document is never
        // attached twice.
        QCOMPARE(m_asked, 0);
        QCOMPARE(rows(QStringLiteral("select count(*) from \"tEvent\" where \"fContact\" = '%1'").arg(m_romashka)), QStringList{QStringLiteral("1")});
        QCOMPARE(current(dtmWork->qryContact), m_romashka);
        QCOMPARE(current(dtmWork->qryEvent), event);
        // "go-doc" finds it the same way.
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_beta)));
        dtmWork->SyncDetails();
        QVERIFY(send(QStringLiteral("go-doc"), Doc()));
        QCOMPARE(current(dtmWork->qryContact), m_romashka);
        QCOMPARE(current(dtmWork->qryEvent), event);
        QVERIFY(m_messages.isEmpty());
    }

    // DOC000000002 shares the first slot's firm id and type, so the dialog opens on the contact
    // and event type mapped there. Choosing others rewrites both rows of the mapping instead of
    // adding new ones.
    void mappedFirmIsProposedAndAChangedChoiceRemembered() {
        Doc d;
        d.id = QStringLiteral("DOC000000002");
        // A zero amount still ends up in the text, as "на сумму 0,00".
        d.amount = 0;
        QString proposed, proposedType;
        m_answer = [&](TfrmSelectContact &dlg) {
            proposed = current(dlg.qryContact);
            proposedType = dlg.EventTypeID();
            dlg.edtEventType->SelectKeyValue(Variant(m_otherType), true, true);
            chooseContact(dlg, m_alfa);
            QTest::mouseClick(dlg.btnOK, Qt::LeftButton);
        };
        QVERIFY(send(QStringLiteral("attach-doc"), d));
        QCOMPARE(proposed, m_romashka);
        QCOMPARE(proposedType, m_eventType);
        QCOMPARE(rows(QStringLiteral("select \"fValue\" from \"tRefStr\" where \"fTable\" starting with 'ext-hx7' order by \"fTable\"")),
                 (QStringList{m_alfa, m_otherType}));
        QCOMPARE(rows(QStringLiteral("select \"fDesc\" from \"tEvent\" where \"fContact\" = '%1'").arg(m_alfa)), QStringList{QStringLiteral("Счет № 12 на сумму 0,00")});
    }

    // The event the document brings is this program's own: the change poll
    // does not mark "Контакт" as changed by another user for it.
    void anArrivingDocumentIsNoOtherUsersChange() {
        // The first poll and the reset set a clean baseline, so that only changes made after this
        // point can set the flag.
        frmMain->PollChanges();
        frmMain->SetForeignChanges(false);
        Doc d;
        d.id = QStringLiteral("DOC000000077");
        m_answer = [&](TfrmSelectContact &dlg) {
            dlg.edtEventType->SelectKeyValue(Variant(m_eventType), true, true);
            chooseContact(dlg, m_beta);
            QTest::mouseClick(dlg.btnOK, Qt::LeftButton);
        };
        QVERIFY(send(QStringLiteral("attach-doc"), d));
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
        QCOMPARE(rows(QStringLiteral("select count(*) from \"tEvent\" where \"fContact\" = '%1'").arg(m_beta)), QStringList{QStringLiteral("1")});
        frmMain->PollChanges();
        QVERIFY(!frmMain->ForeignChanges());
    }

    // The event-type combo's buttons run the dictionary's record editor.
    void eventTypesAreAddedAndDeletedFromTheChoice() {
        QString added;
        QStringList afterDelete;
        m_answer = [&](TfrmSelectContact &dlg) {
            QString caption;
            // The record editor run by the combo's append button gets its own hook: it types into
            // the first visible editable line edit and presses OK.
            TfrmDataDlg::ModalHook = [&](TfrmDataDlg &e) {
                caption = e.windowTitle();
                for (QLineEdit *edit : e.findChildren<QLineEdit *>())
                    if (edit->isVisible() && !edit->isReadOnly()) {
                        edit->setText(QStringLiteral("Акт сдан"));
                        break;
                    }
                e.btnOK->click();
            };
            // Both scope guards clear their hooks on any exit from the lambda, including an early
            // return after a failed check.
            auto unhook = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
            Variant id;
            // The append handler fills id with the new record's key, and the dialog's event type
            // then follows it, which enables OK.
            dlg.edtEventType->OnAppendRecord(dlg.edtEventType, id);
            QCOMPARE(caption, QStringLiteral("Тип"));
            added = id.isNullOrEmpty() ? QString() : id.toString();
            QCOMPARE(dlg.EventTypeID(), added);
            QVERIFY(dlg.btnOK->isEnabled());
            bool accept = false;
            // Confirms only the exact prompt about deleting the type together with its linked
            // records; any other question is answered no.
            AppServices::hooks().confirm = [](const QString &text, const QString &) {
                return text == QStringLiteral("Удалить тип и все связанные с ним записи?");
            };
            auto noConfirm = qScopeGuard([] { AppServices::hooks().confirm = nullptr; });
            QVERIFY(dlg.qryEventType.locate(QStringLiteral("fObject"), Variant(added)));
            // Deletion needs the new type to be the current record of qryEventType, hence the
            // locate before it; accept reports that the deletion went through.
            dlg.edtEventType->OnDeleteRecord(dlg.edtEventType, accept);
            QVERIFY(accept);
            afterDelete = rows(QStringLiteral("select count(*) from \"tEventType\" where \"fObject\" = '%1'").arg(added));
            // Cancelled, so DOC000000003 gets no event, and m_asked stays 1.
            dlg.btnCancel->click();
        };
        Doc d;
        d.id = QStringLiteral("DOC000000003");
        QVERIFY(send(QStringLiteral("attach-doc"), d));
        QCOMPARE(m_asked, 1);
        QCOMPARE(added.size(), 12);
        QCOMPARE(afterDelete, QStringList{QStringLiteral("0")});
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
    }

    void requestWhileOneIsHandledIsDroppedAndLogged() {
        const QString log = m_dir.filePath(QStringLiteral("log.txt"));
        int exitCode = -1;
        // While the first request's dialog is open, a second hx process sends go-doc for
        // DOC000000001. QTRY_VERIFY_WITH_TIMEOUT keeps the event loop running, so the window can
        // answer it.
        m_answer = [&](TfrmSelectContact &dlg) {
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("HX_DOC_ID"), QStringLiteral("DOC000000001"));
            env.insert(QStringLiteral("HX_DOC_TYPE"), QStringLiteral("invoice"));
            p.setProcessEnvironment(env);
            p.start(m_standIn, {QStringLiteral("--send"), QStringLiteral("go-doc")});
            QTRY_VERIFY_WITH_TIMEOUT(p.state() == QProcess::NotRunning, 30000);
            exitCode = p.exitCode();
            dlg.btnCancel->click();
        };
        Doc d;
        d.id = QStringLiteral("DOC000000004");
        // The window is left on m_beta, which the dropped go-doc would have changed to the first
        // contact had it been handled.
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_beta)));
        QVERIFY(send(QStringLiteral("attach-doc"), d));
        QCOMPARE(m_asked, 1);
        // The second sender still exits with code 0 even though its request is dropped.
        QCOMPARE(exitCode, 0);   // answered all the same
        QVERIFY(readTestFile(log).contains("ipc request dropped, another one is handled: go-doc"));
        QCOMPARE(current(dtmWork->qryContact), m_beta);   // the dropped one did nothing
    }

    // Each row breaks one rule of a request, except "choice cancelled", which is valid but
    // declined in the dialog. The unmapped firm FIRM00000009 makes sure that no earlier mapping
    // skips the dialog.
    void refusedRequestsWriteNothing_data() {
        QTest::addColumn<int>("version");
        QTest::addColumn<QString>("firmId");
        QTest::addColumn<QString>("docId");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("amount");
        QTest::newRow("version 2") << 2 << "FIRM00000009" << "DOC000000009" << "invoice" << false
                                   << "TfrmMain.Ipc_Exchange: unsupported IPC version, expected 3 but received 2" << 1234.5;
        QTest::newRow("short firm id") << 3 << "FIRM9" << "DOC000000009" << "invoice" << false << "Неправильный идентификатор организации" << 1234.5;
        QTest::newRow("short document id") << 3 << "FIRM00000009" << "DOC9" << "invoice" << false << "Отстутсвуют сведения о документе" << 1234.5;
        QTest::newRow("no type") << 3 << "FIRM00000009" << "DOC000000009" << "" << false << "Отстутсвуют сведения о документе" << 1234.5;
        QTest::newRow("choice cancelled") << 3 << "FIRM00000009" << "DOC000000009" << "invoice" << true << "" << 1234.5;
        // "на сумму nan" would read as nonsense in the event.
        const QString badAmount = QStringLiteral("Неправильная сумма документа: %1; сумма должна быть числом от -922 337 203 685 477 до 922 337 203 685 477");
        QTest::newRow("amount not a number") << 3 << "FIRM00000009" << "DOC000000009" << "invoice" << false << badAmount.arg("не число")
                                             << std::numeric_limits<double>::quiet_NaN();
        QTest::newRow("infinite amount") << 3 << "FIRM00000009" << "DOC000000009" << "invoice" << false << badAmount.arg("бесконечность")
                                         << std::numeric_limits<double>::infinity();
        QTest::newRow("amount past the money range") << 3 << "FIRM00000009" << "DOC000000009" << "invoice" << false
                                                     << badAmount.arg(QString::fromUtf16(u"1\u00A0000\u00A0000\u00A0000\u00A0000\u00A0000,00")) << 1e15;
    }
    void refusedRequestsWriteNothing() {
        QFETCH(int, version);
        QFETCH(QString, firmId);
        QFETCH(QString, docId);
        QFETCH(QString, type);
        QFETCH(bool, cancel);
        QFETCH(QString, message);
        QFETCH(double, amount);
        // Counts of three tables in one row through Firebird's one-row rdb$database; the row must
        // match before and after, so a refusal writes nothing.
        const QString counts = QStringLiteral("select (select count(*) from \"tRefStr\"), (select count(*) from \"tEvent\"), (select count(*) from \"tAttach\") from rdb$database");
        const QStringList before = rows(counts);
        Doc d;
        d.version = version;
        d.firmId = firmId;
        d.id = docId;
        d.type = type;
        d.amount = amount;
        QVERIFY(send(QStringLiteral("attach-doc"), d));
        // m_answer is null here, so in the "choice cancelled" row the hook cancels the dialog;
        // every other row must be refused before a dialog is shown.
        QCOMPARE(m_asked, cancel ? 1 : 0);
        QCOMPARE(m_messages, message.isEmpty() ? QStringList() : QStringList{message});
        QCOMPARE(rows(counts), before);
        // The next request is handled.
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_beta)));
        // The default Doc's go-doc moving the window to the first contact shows that the refusal
        // left the window able to handle the next request.
        QVERIFY(send(QStringLiteral("go-doc"), Doc()));
        QCOMPARE(current(dtmWork->qryContact), m_romashka);
    }

    // The program itself, unattended: each refused request is reported, so the
    // window was ready again for the second.
    void vrmainReportsEachRefusedRequest() {
        // Runs a copy of vrmain from its own temporary folder with an empty enlog.bin, a fresh
        // database copy and a settings file naming it, written in Windows-1251 as its header
        // declares.
        QTemporaryDir run;
        QVERIFY(run.isValid());
        QVERIFY(QFile::copy(RealDb::BinFolder() + QStringLiteral("/vrmain"), run.filePath(QStringLiteral("vrmain"))));
        writeTestFile(run.filePath(QStringLiteral("enlog.bin")), QByteArray());
        const QString db = run.filePath(QStringLiteral("vr.gdb"));
        QVERIFY(RealDb::CreateCopy(db).isEmpty());
        writeTestFile(run.filePath(QStringLiteral("settings.xml")),
                      Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>").arg(db)));
        // A scope distinct from initTestCase's ".tda" one, so these requests reach the vrmain
        // process and never the window inside this test.
        const QString scope = QStringLiteral(".tdv%1").arg(QCoreApplication::applicationPid());
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Offscreen, with messages sent to stderr, so the process needs no display and its
        // refusals can be read from its error output.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("VR_MESSAGES_TO_STDERR"), QStringLiteral("1"));
        env.insert(QStringLiteral("VR_IPC_SCOPE"), scope);
        p.setProcessEnvironment(env);
        p.start(run.filePath(QStringLiteral("vrmain")), {});
        // Stops vrmain on any exit, including a failed check: terminate first, then kill after 30
        // seconds.
        auto stop = qScopeGuard([&p] {
            if (p.state() != QProcess::NotRunning) {
                p.terminate();
                if (!p.waitForFinished(30000)) p.kill();
                p.waitForFinished();
            }
        });
        // Waits up to two minutes for the "vrinit 08" line in vrmain's log before sending
        // anything.
        QTRY_VERIFY_WITH_TIMEOUT(readTestFile(run.filePath(QStringLiteral("log.txt"))).contains("vrinit 08"), 120000);
        QTest::qWait(500);   // the window's first activation
        QByteArray err;
        const QByteArray text = QByteArray("TfrmMain.Ipc_Exchange: unsupported IPC version, expected 3 but received 2");
        // Sends two version-2 requests. Each round waits until the accumulated stderr holds
        // exactly i copies of the refusal, so the second one is only sent after the first has been
        // reported.
        for (int i = 1; i <= 2; ++i) {
            QProcess hx;
            QProcessEnvironment henv = QProcessEnvironment::systemEnvironment();
            henv.insert(QStringLiteral("VR_IPC_SCOPE"), scope);
            henv.insert(QStringLiteral("HX_VERSION"), QStringLiteral("2"));
            hx.setProcessEnvironment(henv);
            hx.start(m_standIn, {QStringLiteral("--send"), QStringLiteral("attach-doc")});
            QVERIFY(hx.waitForFinished(30000));
            QCOMPARE(hx.exitCode(), 0);
            QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).count(text) == i, 20000);
        }
        p.terminate();
        QVERIFY(p.waitForFinished(60000));
        // Reads what remains after termination; exactly two copies in total shows that each
        // request was reported once.
        err += p.readAllStandardError();
        QCOMPARE(err.count(text), 2);
    }
};

// Creates the application object that the widgets need and runs the slots in declaration order.
QTEST_MAIN(TestDocArrive)
#include "tst_docarrive.moc"
