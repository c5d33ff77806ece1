/*
 * Drives the main window's synchronisation menu commands end to end against a template database
 * and checks what reaches the database, the files and the message list. The steps are station
 * naming, a network sync through a local hub server, exporting and importing exchange files,
 * refusing hostile packets, and range-checking reply settings. The test functions share one open
 * database, one main window and one temporary folder, and they rely on running in declaration
 * order. For example, the station name and the "hub" partner set by the first function are used by
 * later ones. Modal dialogs are answered by handlers queued with onDialog before the menu action
 * is triggered, because the trigger call only returns once the dialog's own event loop has ended.
 */
#include "ChildPeak.h"
#include "RealStation.h"
#include "ReplyPacket.h"
#include "SyncServer.h"
#include "TemplateFixture.h"
#include "UdtmWork.h"
#include "UfrmDestination.h"
#include "UfrmMain.h"
#include "UfrmMainSync.h"
#include "UfrmStation.h"
#include "UfrmSyncLog.h"
#include "UcmpQDEdit.h"
#include "New_Lookup.h"
#include "UprgSync.h"
#include "WidgetShots.h"

#include <QAction>
#include <QBuffer>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QTimer>

// A new user of vrmain names the station, adds the hub as partner and
// synchronises, and carries exchange files by hand, all through the menus.
const QString kOurs = QStringLiteral("B00000000C77");

// Holds the fixture database, the main window and a folder of exported files for the whole run;
// each slot below reads or changes the state left by the ones before it.
class TestSyncMain : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    // Created in initTestCase and destroyed in cleanupTestCase, so every slot works on the same
    // window and its open data sets.
    TfrmMain *m_window = nullptr;
    // Export targets are written here; the folder and everything in it go away when the object is
    // destroyed.
    QTemporaryDir m_files;

    // Runs body on the next modal dialog of that type once it shows.
    template <class Dialog, class Body>
    static void onDialog(Body body) {
        // A zero-delay timer runs on the next turn of whatever event loop is active, including the
        // modal loop a blocking trigger() enters, so the body runs while the dialog is open. Until
        // a dialog of that type is the active modal widget, the lambda queues itself again, which
        // polls once per loop turn. The body is copied into the lambda, and the reference captures
        // of callers stay valid because the triggering call blocks until the dialog closes.
        QTimer::singleShot(0, [body] {
            auto *d = qobject_cast<Dialog *>(QApplication::activeModalWidget());
            if (!d) {
                // Re-queue rather than wait, so the modal loop keeps processing the events that
                // bring the dialog up.
                onDialog<Dialog>(body);   // not up yet
                return;
            }
            body(d);
        });
    }

    // Reads the first column of the first row in its own read-committed read transaction, so it
    // sees whatever other transactions have already committed, such as rows written by a dialog
    // that is still open. No row or a NULL gives an empty string, and trimming makes fixed-width
    // CHAR values compare equal to plain literals.
    static QString scalar(const QString &sql) {
        FbTransaction t(&dtmMain->dtbMain, {QStringLiteral("read"), QStringLiteral("read_committed")});
        t.start();
        FbStatement st(&dtmMain->dtbMain, &t);
        st.setSql(sql);
        st.execute();
        const QString v = st.eof() || st.isNull(0) ? QString() : st.value(0).toString().trimmed();
        st.close();
        t.commit();
        return v;
    }

    // Looks at the window's already-open contact data set, not at the table, so it reports whether
    // the list has been reloaded since a row was added behind it. fetchAll is needed for
    // recordCount to cover every row rather than only those fetched so far; an inactive data set
    // counts as not shown.
    static bool contactShown(const QString &id) {
        FbDataSet &q = dtmWork->qryContact;
        if (!q.isActive()) return false;
        q.fetchAll();
        for (int r = 0; r < q.recordCount(); ++r)
            if (q.rowValue(r, q.fieldByName(QStringLiteral("fObject"))->index()).toString().trimmed() == id) return true;
        return false;
    }

    // Writes a contact straight through the work transaction without touching qryContact, so the
    // row exists in the database but stays off the list until some command reloads it.
    // pObjectChanged marks it as changed for export. The values go into the SQL text as they are,
    // so they must contain no single quote.
    static void addContactBehind(const QString &id, const QString &name) {
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('%1', '%2', '%3')")
                                               .arg(id, dtmMain->CurrentUserGroup.trimmed(), name));
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(id));
    }

private slots:
    // The main window is created after the work data module and shown before any slot runs; its
    // clock timer is stopped so periodic work cannot interleave with the menu commands below.
    void initTestCase() {
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        dtmWork = new TdtmWork;
        dtmWork->DataModuleCreate();
        m_window = new TfrmMain;
        m_window->FormCreate();
        m_window->timTime.stop();
        // Attaches the synchronisation commands to the window's menu items that the slots trigger
        // (TBItem5, 6, 7, 13).
        InstallSyncCommands(m_window);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        // contactShown needs an active data set to read, so it is opened here if form creation
        // left it closed.
        if (!dtmWork->qryContact.isActive()) dtmMain->ReloadDataSet(dtmWork->qryContact);
    }
    // Tears down in reverse order of creation: window, then work module, then the database they
    // both use.
    void cleanupTestCase() {
        if (m_window) m_window->FormDestroy();
        delete m_window;
        delete dtmWork;
        dtmWork = nullptr;
        m_db.Close();
    }

    // Сервис / "База данных": the name, a new GID, the hub as partner.
    void namingTheStationAndItsPartner() {
        // TBItem13 opens the station dialog. Its handler is queued first, because trigger() blocks
        // in the dialog's modal loop until OK closes it.
        QVERIFY(m_window->TBItem13->isEnabled());
        QString partnersWhileOpen, shot;
        onDialog<TfrmStation>([&](TfrmStation *d) {
            d->edtName->setText(QStringLiteral("Офис «Центр»"));
            // Gives the database a fresh GID, which is checked below to lie in 10000..2147483646.
            QTest::mouseClick(d->btnNew, Qt::LeftButton);
            // Queued before actInsert, whose trigger blocks on the name dialog the same way.
            onDialog<TfrmStationName>([&](TfrmStationName *n) {
                QTest::keyClicks(n->edtName, QStringLiteral("hub"));
                n->btnOK->click();
            });
            d->actInsert->trigger();
            // Written at once, before the dialog's OK.
            partnersWhileOpen = scalar(QStringLiteral("select list(\"fName\") from \"tStation\""));
            shot = SaveWidgetShot(d, QStringLiteral("sync_station"));
            d->btnOK->click();
        });
        m_window->TBItem13->trigger();
        QCOMPARE(partnersWhileOpen, QStringLiteral("hub"));
        QVERIFY(!shot.isEmpty());
        QCOMPARE(scalar(QStringLiteral("select \"fName\" from \"tDatabase\"")), QStringLiteral("Офис «Центр»"));
        const qint64 gid = scalar(QStringLiteral("select \"GID\" from \"tDatabase\"")).toLongLong();
        QVERIFY2(gid >= 10000 && gid <= 2147483646, qPrintable(QString::number(gid)));
        // A newly added partner starts with both counters at zero, shown here joined as "0,0".
        QCOMPARE(scalar(QStringLiteral("select \"fAt\" || ',' || \"fThink\" from \"tStation\" where \"fName\" = 'hub'")), QStringLiteral("0,0"));
        // Any message raised during the steps above would have been collected by the fixture.
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
    }

    // Файл / "Синхронизация" against the hub, after station B put its contacts there.
    void synchronisingBringsTheOtherStationsContacts() {
        // Builds a hub database in a throwaway folder and serves it on a local port. The server is
        // then given the contacts of a second real station, B with GID 2002, before this window
        // synchronises.
        QTemporaryDir hubDir;
        const QString hubPath = hubDir.filePath(QStringLiteral("hub.gdb"));
        const QString hubMade = MakeHubDatabase(hubPath);
        QVERIFY2(hubMade.isEmpty(), qPrintable(hubMade));
        SyncServer server;
        QString started = server.Start({QStringLiteral("--database"), hubPath, QStringLiteral("--plain"), QStringLiteral("--register")});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        RealStation b(QStringLiteral("B"), 2002);
        b.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('hub', 0, 0)"));
        fill(b);
        // One of them in this user's group, so the contacts list shows it.
        const QString group = dtmMain->CurrentUserGroup.trimmed();
        // B needs the current user's group as well, so the contact below belongs to a group this
        // window lists.
        b.call(QStringLiteral("pGroupInsert"),
               {{QStringLiteral("fObject"), group},
                {QStringLiteral("fName"), scalar(QStringLiteral("select \"fName\" from \"tGroup\" where \"fObject\" = '%1'").arg(group))}});
        b.call(QStringLiteral("pContactInsert"), {{QStringLiteral("fObject"), kOurs},
                                                  {QStringLiteral("fGroup"), dtmMain->CurrentUserGroup.trimmed()},
                                                  {QStringLiteral("fName"), QStringLiteral("ЗАО «Заря»; 'Б'")},
                                                  {QStringLiteral("fKind"), kNone}});
        {
            // Scoped so the client socket is closed once B's upload finishes and before the window
            // connects.
            TSyncEndpoint e;
            e.Port = server.Port();
            QTcpSocket client;
            // B sends every group's rows (an administrator with sync-all).
            RunSync(client, e, QStringLiteral("hub"), [&b] { return b.newReply(kGroup, true); }, {});
        }

        // Points the window's sync at the local server and at the partner named "hub" added in the
        // first slot.
        GlobalSettings().ReplyPort = server.Port();
        GlobalSettings().ReplyDest = QStringLiteral("hub");
        // Checked first, so the later true result can only come from the reload done by the sync.
        QVERIFY(!contactShown(kOurs));
        QString seen, shot;
        QTimer watch;
        // With interval 0 this fires on every turn of the sync log's modal loop and keeps the
        // latest text, so once the loop ends `seen` holds the final log. The screenshot is taken
        // only once, at the receiving stage.
        connect(&watch, &QTimer::timeout, this, [&] {
            auto *log = qobject_cast<TfrmSyncLog *>(QApplication::activeModalWidget());
            if (!log) return;
            seen = log->memLog->toPlainText();
            if (shot.isEmpty() && seen.contains(QStringLiteral("Прием данных"))) shot = SaveWidgetShot(log, QStringLiteral("sync_log"));
        });
        watch.start(0);
        m_window->TBItem5->trigger();
        watch.stop();
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        // The six stage lines must appear in exactly this order, and nothing else may be logged.
        QCOMPARE(seen.split(u'\n'), (QStringList{QStringLiteral("Начало синхронизации"), QStringLiteral("Сбор данных"),
                                                 QStringLiteral("Соединение с сервером репликации"), QStringLiteral("Передача данных"),
                                                 QStringLiteral("Прием данных"), QStringLiteral("Синхронизация данных")}));
        QVERIFY(!shot.isEmpty());
        QVERIFY(!qobject_cast<TfrmSyncLog *>(QApplication::activeModalWidget()));   // closed by itself
        // The office row that B uploaded has reached this database through the hub.
        QCOMPARE(scalar(QStringLiteral("select \"fName\" from \"tOffice\" where \"fObject\" = '%1'").arg(kOffice)), QStringLiteral("Главный офис"));
        QVERIFY(contactShown(kOurs));
        SaveWidgetShot(m_window, QStringLiteral("sync_main_after"));

        // A server that answers "ERROR": the message comes once the log window has gone.
        server.Stop();
        // Restarted with no database and a fault option, so the server answers with an error
        // carrying the text "boom".
        started = server.Start({QStringLiteral("--fault"), QStringLiteral("error:boom")});
        QVERIFY2(started.isEmpty(), qPrintable(started));
        GlobalSettings().ReplyPort = server.Port();
        bool logUpAtMessage = true;
        auto saved = AppServices::hooks().messageBox;
        // Wraps the message hook to record whether a visible sync log window still exists when the
        // message appears, then forwards to the saved hook so the fixture still collects the text.
        // The hook is put back right after the trigger returns.
        AppServices::hooks().messageBox = [&](const QString &text, const QString &title, AppServices::Icon icon) {
            logUpAtMessage = false;
            for (QWidget *w : QApplication::topLevelWidgets())
                if (qobject_cast<TfrmSyncLog *>(w) && w->isVisible()) logUpAtMessage = true;
            saved(text, title, icon);
        };
        m_window->TBItem5->trigger();
        AppServices::hooks().messageBox = saved;
        QCOMPARE(m_db.messages, QStringList{QStringLiteral("Сервер репликации сообщил об ошибке, синхронизация прервана. Сообщение сервера:\nboom")});
        QVERIFY(!logUpAtMessage);
        // Cleared so later slots start with no messages.
        m_db.messages.clear();
    }

    // "Изменить" on a partner starts it afresh (after it restored a backup).
    void editingAPartnerStartsItAfresh() {
        // Nonzero counters stand for a partner that is part way through exchanging.
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update \"tStation\" set \"fAt\" = 77, \"fThink\" = 88 where \"fName\" = 'hub'"));
        onDialog<TfrmStation>([&](TfrmStation *d) {
            // The name dialog is opened for the located row, so the cursor has to be on "hub"
            // before actEdit.
            QVERIFY(d->qryStation.locate(QStringLiteral("fName"), Variant(QStringLiteral("hub"))));
            onDialog<TfrmStationName>([&](TfrmStationName *n) {
                QCOMPARE(n->edtName->text(), QStringLiteral("hub"));
                n->btnOK->click();
            });
            d->actEdit->trigger();
            // Cancel on the station dialog does not undo the reset, because the edit is written as
            // soon as the name dialog closes.
            d->btnCancel->click();
        });
        m_window->TBItem13->trigger();
        QCOMPARE(scalar(QStringLiteral("select \"fAt\" || ',' || \"fThink\" from \"tStation\" where \"fName\" = 'hub'")), QStringLiteral("0,0"));
    }

    void newIdentifierStaysInItsRange() {
        // If the GID were uniform over 10000..2147483646, a band of 5,000,000 at either end would
        // hold about 0.23% of the draws, roughly 23 of 10000. Missing a band entirely would then
        // have a chance of about e^-23.
        int low = INT_MAX, high = 0;
        for (int i = 0; i < 10000; ++i) {
            const int g = NewStationGID();
            QVERIFY(g >= 10000 && g <= 2147483646);
            low = qMin(low, g);
            high = qMax(high, g);
        }
        // Drawn over the whole range, not a corner of it.
        QVERIFY(low < 10000 + 5000000);
        QVERIFY(high > 2147483646 - 5000000);
    }

    // Файл / "Создать файл передачи данных" for a partner, applied there.
    void exchangeFileCarriesTheContactToThePartner() {
        // Station C, GID 3003, lists this database's name from the first slot as its partner, and
        // this database lists C, so each side accepts the other's packet.
        RealStation c(QStringLiteral("C"), 3003);
        c.exec(QStringLiteral("insert into \"tStation\" (\"fName\") values ('Офис «Центр»')"));
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('C', 0, 0)"));
        addContactBehind(QStringLiteral("FIL000000001"), QStringLiteral("Из файла; «A»"));
        QString proposed;
        const QString path = m_files.filePath(QStringLiteral("to_c.xml"));
        // Stands in for the save dialog: it records the proposed name and returns the target path
        // only for the expected title, so any other save dialog acts as cancelled.
        SyncFileDialogs().save = [&](QWidget *, const QString &title, const QString &, const QString &name) {
            proposed = name;
            return title == u"Передача данных" ? path : QString();
        };
        QString shot;
        onDialog<TfrmDestination>([&](TfrmDestination *d) {
            d->lcbDest->SetKeyValue(Variant(QStringLiteral("C")));
            shot = SaveWidgetShot(d, QStringLiteral("sync_destination"));
            d->btnOK->click();
        });
        m_window->TBItem6->trigger();
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QVERIFY(!shot.isEmpty());
        // The proposed file sits in the program folder and is named as today's date, an
        // underscore, the current user name and "_reply.xml".
        QCOMPARE(QDir(QFileInfo(proposed).path()), QDir(ProgramFolder()));
        QCOMPARE(QFileInfo(proposed).fileName(),
                 QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd_")) + dtmMain->CurrentUserName + QStringLiteral("_reply.xml"));
        // The chosen partner is stored in the settings under replication/destination, which is
        // what preselects it in the next export.
        QCOMPARE(dtmMain->Settings()->ChildByName(QStringLiteral("replication"))->ChildByName(QStringLiteral("destination"))->Content().AsString(),
                 QStringLiteral("C"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // C applies the bytes exactly as written, which shows the file carries the contact with
        // its quotes, semicolon and Cyrillic text intact.
        c.apply(f.readAll());
        QCOMPARE(c.scalar(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = 'FIL000000001'")), QStringLiteral("Из файла; «A»"));

        // The destination is preselected the next time; header only sends no rows.
        const QByteArray before = [&] { f.seek(0); return f.readAll(); }();
        onDialog<TfrmDestination>([&](TfrmDestination *d) {
            QCOMPARE(d->lcbDest->KeyValue().toString(), QStringLiteral("C"));
            d->chkHeaderOnly->setChecked(true);
            d->btnOK->click();
        });
        m_window->TBItem6->trigger();
        f.close();
        QVERIFY(f.open(QIODevice::ReadOnly));
        const auto root = XmlLoadBytes(f.readAll());
        // A header-only packet has an empty data element but still names its destination.
        QCOMPARE(root->ChildByName(QStringLiteral("data"))->Content().AsString(), QString());
        QCOMPARE(root->ChildByName(QStringLiteral("destination"))->Content().AsString(), QStringLiteral("C"));
        QVERIFY(before.size() > 0);
    }

    // A failed export leaves the earlier file as it was.
    void failedExportKeepsTheEarlierFile() {
        // The target already holds "earlier", and the export below is refused because it has no
        // destination.
        const QString path = m_files.filePath(QStringLiteral("kept.xml"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier");
        old.close();
        SyncFileDialogs().save = [&](QWidget *, const QString &, const QString &, const QString &) { return path; };
        onDialog<TfrmDestination>([&](TfrmDestination *d) {
            d->lcbDest->SetKeyValue(Variant());   // no partner chosen
            d->btnOK->click();
        });
        m_window->TBItem6->trigger();
        QCOMPARE(m_db.messages, QStringList{QStringLiteral("Неверное место назначения")});
        m_db.messages.clear();
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("earlier"));
        // Hidden files are listed too, so no temporary sibling with "kept" in its name may remain
        // beside the original.
        QCOMPARE(QDir(m_files.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("kept")), QStringList{QStringLiteral("kept.xml")});
    }

    // An exchange file of some thousands of rows, written as the rows are
    // read, is the packet of the writer that holds every line first (a
    // part's writer, its limit above the packet), byte for byte.
    void largeExchangeFileIsThePacketOfItsRows() {
        // Turns an Exception thrown by the database layer into a failure carrying its message.
        try {
        // Adds partner L or leaves it as it is if an earlier run already made it.
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update or insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('L', 0, 0) matching (\"fName\")"));
        const QString group = dtmMain->CurrentUserGroup.trimmed();
        FbTransaction fill(&dtmMain->dtbMain);
        fill.start();
        FbStatement block(&dtmMain->dtbMain, &fill);
        // Otherwise :i, :c and :o would be taken as statement parameters rather than the block's
        // local variables.
        block.setParamCheck(false);   // the block's own variables
        // Inserts 3000 contacts and 3000 offices, each registered as changed. The ids are
        // zero-padded, so i = 2999 gives LC0000002999 and LO0000002999. Every contact note is 300
        // characters drawn from a repeating pattern with ';', '#' and '<'.
        block.setSql(QStringLiteral(
            "execute block as declare i integer = 0; declare c char(12); declare o char(12); begin "
            "while (i < 3000) do begin c = 'LC' || lpad(:i, 10, '0'); o = 'LO' || lpad(:i, 10, '0'); "
            "insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fNote\") values (:c, '%1', 'Фирма ' || :i, rpad('', 300, 'Ёж;#<')); "
            "execute procedure \"pObjectChanged\"(:c, 'Contact'); "
            "insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values (:o, :c, 'Офис ' || :i); "
            "execute procedure \"pObjectChanged\"(:o, 'Office'); "
            "i = i + 1; end end")
                         .arg(group));
        block.execute();
        block.close();
        fill.commit();
        const QString path = m_files.filePath(QStringLiteral("large.xml"));
        SyncFileDialogs().save = [&](QWidget *, const QString &, const QString &, const QString &) { return path; };
        onDialog<TfrmDestination>([&](TfrmDestination *d) {
            d->lcbDest->SetKeyValue(Variant(QStringLiteral("L")));
            d->chkHeaderOnly->setChecked(false);
            d->btnOK->click();
        });
        m_window->TBItem6->trigger();
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray file = f.readAll();
        // At least 2 MiB, so the export has to pass through its row-by-row writing path.
        QVERIFY(file.size() > 2 * 1024 * 1024);
        QByteArray held;
        QBuffer out(&held);
        out.open(QIODevice::WriteOnly);
        std::unique_ptr<TprgReply> reply = NewReplyObject();
        // A part limit of 2^40 bytes is far above any packet here, so this writer holds every row
        // in a single part and has nothing left to send.
        reply->SetPartLimit(qint64(1) << 40);
        reply->WriteTo(out, QStringLiteral("L"), false);
        QVERIFY(!reply->MoreToSend());
        QCOMPARE(file.size(), held.size());
        QVERIFY(file == held);
        // The last office appears exactly once: no row was lost or written twice.
        QCOMPARE(file.count("LO0000002999"), 1);
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    // An export into a folder that cannot take the file says so and leaves nothing.
    void exportIntoAFolderThatCannotTakeIt() {
        // update or insert keeps this step valid if partner E is already present.
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update or insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('E', 0, 0) matching (\"fName\")"));
        QFile plain(m_files.filePath(QStringLiteral("plain")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // The parent "plain" is a regular file, so the file cannot be created at this path.
        const QString path = m_files.filePath(QStringLiteral("plain/packet.xml"));   // under a file, not a folder
        SyncFileDialogs().save = [&](QWidget *, const QString &, const QString &, const QString &) { return path; };
        onDialog<TfrmDestination>([&](TfrmDestination *d) {
            d->lcbDest->SetKeyValue(Variant(QStringLiteral("E")));
            d->btnOK->click();
        });
        m_window->TBItem6->trigger();
        QCOMPARE(m_db.messages.size(), 1);
        // Exactly one message, made of the fixed text, the quoted path, a colon and then the
        // system's reason.
        QVERIFY2(m_db.messages[0].startsWith(QStringLiteral("Не удалось создать файл \"%1\": ").arg(path)), qPrintable(m_db.messages[0]));
        m_db.messages.clear();
        QVERIFY(!QFile::exists(path));
        // No packet file, temporary or final, is left in the folder.
        QCOMPARE(QDir(m_files.path()).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral("packet")), QStringList());
    }

    // Файл / "Принять файл": applied, cancelled (still refreshed), failed (not refreshed).
    void importingAFile_data() {
        // kind picks the file to write, refreshed says whether the contact list must be reloaded
        // afterwards, and message is the single expected message, empty when none.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("refreshed");
        QTest::addColumn<QString>("message");
        QTest::newRow("applied") << "good" << true << QString();
        // Cancelling the open dialog still reloads the list, even though nothing is read.
        QTest::newRow("cancelled") << "cancel" << true << QString();
        QTest::newRow("for another database") << "other" << false << "Данные предназначены не для этой базы данных";
        // refused by its head, before the rest is read
        QTest::newRow("a 168 MB file that is no packet") << "big" << false << "Данные не являются пакетом обмена";
        QTest::newRow("another XML document") << "report" << false << "Данные не являются пакетом обмена";
        QTest::newRow("an empty file") << "empty" << false << "Данные не являются пакетом обмена";
    }
    // Each data row adds its own contact behind the list. The static counter gives IMP000000001
    // for the first row, IMP000000002 for the second and so on, so contacts from earlier rows
    // cannot affect the result.
    void importingAFile() {
        QFETCH(QString, kind);
        QFETCH(bool, refreshed);
        QFETCH(QString, message);
        static int n = 0;
        const QString behind = QStringLiteral("IMP00000000%1").arg(++n);
        addContactBehind(behind, QStringLiteral("За кадром"));
        QVERIFY(!contactShown(behind));
        // Station D, GID 4004, lists both this database and a second partner, so it can build a
        // packet for either of them.
        RealStation d(QStringLiteral("D"), 4004);
        for (const char *partner : {"Офис «Центр»", "Другая"})
            d.exec(QStringLiteral("insert into \"tStation\" (\"fName\") values (:n)"), {{QStringLiteral("n"), QString::fromUtf8(partner)}});
        // This database must know D as a partner for D's packets to be considered at all.
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update or insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('D', 0, 0) matching (\"fName\")"));
        const QString path = m_files.filePath(QStringLiteral("reply.xml"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Each write appends 65536 copies of a text line, repeated until the file reaches 168 MiB
        // (176,160,768 bytes).
        if (kind == u"big") {
            const QByteArray line = QByteArray("2026.12.16 10:00:00.000 form login try connect\r\n").repeated(1 << 16);
            while (f.size() < (qint64(168) << 20)) f.write(line);
        } else if (kind == u"report") {
            f.write("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<report>\r\n  <gid>1</gid>\r\n</report>\r\n");
        } else if (kind != u"empty") {
            // The "good" and "cancel" rows get a packet addressed to this database, and the
            // "other" row gets one for the other partner.
            f.write(d.packetFor(kind == u"other" ? QStringLiteral("Другая") : QStringLiteral("Офис «Центр»"), QString()));
        }
        f.close();
        QString proposed;
        // Stands in for the open dialog: it records the proposed name and returns an empty string
        // to act as a cancel.
        SyncFileDialogs().open = [&](QWidget *, const QString &, const QString &, const QString &name) {
            proposed = name;
            return kind == u"cancel" ? QString() : path;
        };
        m_window->TBItem7->trigger();
        QCOMPARE(QDir(QFileInfo(proposed).path()), QDir(ProgramFolder()));
        QCOMPARE(QFileInfo(proposed).fileName(), QStringLiteral("reply.xml"));
        QCOMPARE(m_db.messages, message.isEmpty() ? QStringList() : QStringList{message});
        m_db.messages.clear();
        QCOMPARE(contactShown(behind), refreshed);
        // The busy cursor is released on every path: applied, cancelled and refused.
        QVERIFY(!QApplication::overrideCursor());
    }

    // Hostile exchange files taken from the menu: refused early with their
    // message, nothing applied, no file left, the window goes on. Reading one
    // holds no more than a small multiple of the file (peak of a child
    // reading the packet, above an idle child's).
    void hostileExchangeFileIsRefused_data() {
        // mostTimesFile bounds the reading child's extra memory as a multiple of the file size;
        // when mostMb is above zero it is used as a fixed bound in MB instead.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<double>("mostTimesFile");
        QTest::addColumn<double>("mostMb");
        // The file is over 1 GiB, so a fixed 8 MB bound applies; a bound scaled to the file would
        // allow gigabytes.
        QTest::newRow("a packet over 1 GiB") << "sparse" << "Пакет обмена больше 1024 МБ и не принят" << 0.0 << 8.0;
        QTest::newRow("3 million empty elements")
            << "elements" << "Пакет обмена содержит больше 10000 элементов и не принят" << 1.5 << 0.0;
        QTest::newRow("a 65 MB field") << "field" << "Поле пакета обмена длиннее 64 МБ: пакет не принят" << 3.3 << 0.0;
        QTest::newRow("a 40 MB packet for another database")
            << "rows" << "Данные предназначены не для этой базы данных" << 3.3 << 0.0;
    }
    // Every file starts with the same header from D, addressed to "elsewhere". The body that
    // follows decides which limit the reader hits first.
    void hostileExchangeFileIsRefused() {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(double, mostTimesFile);
        QFETCH(double, mostMb);
        m_db.messages.clear();
        static int n = 0;
        const QString behind = QStringLiteral("HST00000000%1").arg(++n);
        addContactBehind(behind, QStringLiteral("За кадром"));
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("reply.xml"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<reply>\r\n  <station>D</station>\r\n  <gid>4004</gid>\r\n"
                    "  <destination>elsewhere</destination>\r\n  <age>12</age>\r\n  <at>0</at>\r\n");
            if (kind == u"sparse") {
                // Grows the file to one byte over the packet limit by extending it, without
                // writing a body.
                QVERIFY(f.resize(ReplyMaxPacketBytes + 1));
            } else if (kind == u"elements") {
                const QByteArray many = QByteArray("<a/>\r\n    ").repeated(1 << 14);
                // 3000000 / 16384 gives 183 writes of 16384 elements each, 2,998,272 empty
                // elements in all.
                for (int i = 0; i < 3000000 / (1 << 14); ++i) f.write(many);
                f.write("<data/>\r\n</reply>\r\n");
            } else if (kind == u"field") {
                f.write("  <data>\r\nContact         :B00000000C77;'");
                // 65 << 20 = 68,157,440 characters inside one quoted field, above the 64 MB field
                // limit.
                f.write(QByteArray(65 << 20, 'x'));
                f.write("';null;5;\r\n  </data>\r\n</reply>\r\n");
            } else {
                f.write("  <data>\r\n");
                const QByteArray rows = QByteArray("Contact         :B00000000C77;'ЗАО';null;5;\r\n").repeated(1 << 14);
                while (f.size() < (qint64(40) << 20)) f.write(rows);
                f.write("  </data>\r\n</reply>\r\n");
            }
        }
        const qint64 size = QFileInfo(path).size();
        SyncFileDialogs().open = [&](QWidget *, const QString &, const QString &, const QString &) { return path; };
        m_window->TBItem7->trigger();
        QCOMPARE(m_db.messages, QStringList{message});
        m_db.messages.clear();
        // The contact added behind the list stays hidden, which shows that no reload followed the
        // refusal.
        QVERIFY(!contactShown(behind));   // nothing applied, so no refresh
        QVERIFY(!QApplication::overrideCursor());
        QVERIFY(m_window->isVisible());
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("reply.xml")});
        // The file is neither removed nor changed by the refused import.
        QCOMPARE(QFileInfo(path).size(), size);

        // The idle child's peak is the baseline, so the comparison measures only what reading the
        // packet adds.
        const ChildOutcome idle = ChildPeak([] { return 0; });
        const ChildOutcome read = ChildPeak([&] {
            QFile f(path);
            if (!f.open(QIODevice::ReadOnly)) return 1;
            const TReplyPacket packet = ReadReplyPacket(f);
            qsizetype pos = 0;
            // Walks every line, so the measured peak covers the whole read and not only the
            // header.
            for (qint64 i = 0, lines = packet.LineCount(); i < lines; ++i) packet.NextLine(pos);
            return 0;
        });
        const double above = read.peakMb - idle.peakMb;
        // For the 65 MiB field row, 3.3 × about 65 MB allows roughly 214 MB above the idle child.
        const double most = mostMb > 0 ? mostMb : mostTimesFile * size / 1048576.0;
        QVERIFY2(above <= most, qPrintable(QStringLiteral("%1 MB above an idle child for a file of %2 MB").arg(above).arg(size / 1048576.0)));
    }

    // Settings from the file are range-checked where they are read: a value
    // out of range takes the default and the trace says so.
    void settingsOutOfRangeTakeTheDefault_data() {
        // text is written into visual/reply/<setting>. value is the expected result, in
        // milliseconds for the timeout, and traced says whether the log must mention the setting.
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("traced");
        // Values that are too large, infinite, not a number or negative all fall back to the
        // 300000 ms default and are traced.
        QTest::newRow("timeout 1e10") << "timeout" << "1e10" << 300000 << true;
        QTest::newRow("timeout inf") << "timeout" << "inf" << 300000 << true;
        QTest::newRow("timeout nan") << "timeout" << "nan" << 300000 << true;
        QTest::newRow("timeout below zero") << "timeout" << "-5" << 300000 << true;
        // A plain value is taken as seconds, so 86400 becomes 86400000 ms and 2.5 becomes 2500 ms.
        QTest::newRow("timeout of a day") << "timeout" << "86400" << 86400000 << false;
        QTest::newRow("timeout 2.5") << "timeout" << "2.5" << 2500 << false;
        // An empty value takes the default silently, without a trace.
        QTest::newRow("timeout not set") << "timeout" << "" << 300000 << false;
        // Ports outside 1..65535 fall back to 7475; 65535 itself is accepted as it is.
        QTest::newRow("port 111991") << "port" << "111991" << 7475 << true;
        QTest::newRow("port 0") << "port" << "0" << 7475 << true;
        QTest::newRow("port -1") << "port" << "-1" << 7475 << true;
        QTest::newRow("port 65535") << "port" << "65535" << 65535 << false;
        QTest::newRow("port 7000") << "port" << "7000" << 7000 << false;
    }
    void settingsOutOfRangeTakeTheDefault() {
        QFETCH(QString, setting);
        QFETCH(QString, text);
        QFETCH(int, value);
        QFETCH(bool, traced);
        // The global settings and the node text are copied so the scope guard can put both back,
        // whatever the outcome of the comparisons.
        const TGlobalSettings kept = GlobalSettings();
        TqdNode *node = dtmMain->Visual()->ForceChild(QStringLiteral("reply"))->ForceChild(setting);
        const QString keptText = node->Data;
        const QString log = ProgramFile(QStringLiteral("log.txt"));
        auto restore = qScopeGuard([&] {
            node->Data = keptText;
            GlobalSettings() = kept;
            QFile::remove(ProgramFile(QStringLiteral("enlog.bin")));
            SetProgramFolderForTests(ProgramFolder());
        });
        // An empty enlog.bin in the program folder turns the trace on. Resetting the program
        // folder makes the trace look for the file again, and the guard undoes both steps.
        writeTestFile(ProgramFile(QStringLiteral("enlog.bin")), QByteArray());
        // Removing the old log leaves only this row's trace to check.
        QFile::remove(log);
        SetProgramFolderForTests(ProgramFolder());   // the trace looks for enlog.bin again
        node->Data = text;
        // The port is copied into GlobalSettings on load, so both that copy and the endpoint are
        // checked. The timeout is checked only through the endpoint.
        if (setting == u"port") {
            LoadGlobalSettings(dtmMain->Visual());
            QCOMPARE(GlobalSettings().ReplyPort, value);
            QCOMPARE(SyncEndpoint().Port, value);
        } else {
            QCOMPARE(SyncEndpoint().ReadMs, value);
        }
        QFile f(log);
        const QString written = f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
        // For the "port 0" row the log must contain exactly: setting visual/reply/port "0".
        QCOMPARE(written.contains(QStringLiteral("setting visual/reply/") + setting + QStringLiteral(" \"") + text + u'"'), traced);
    }
};

// Creates the QApplication that the widgets and modal dialogs need and runs every slot in
// declaration order; the .moc include is required because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_MAIN(TestSyncMain)
#include "tst_sync_main.moc"
