/*
 * Checks that partner administration and imported user, group and rights rows are kept for
 * administrators, using the real main window and partner databases built by RealStation.
 * initTestCase requires an administrator and names our database "Офис". init restores the
 * administrator's rights before each test, and becomePlainUser switches both the in-memory rights
 * and the user's row. fileFromS builds a new partner, adds our group to it, lets a test change its
 * data, and writes the partner's reply for "Офис" to a file. importFile feeds that file to the
 * window's accept command. Each test then compares the messages and the database rows before and
 * after.
 */
#include "RealStation.h"
#include "TemplateFixture.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "UfrmMainSync.h"
#include "UfrmStation.h"
#include "UqdVarUtils.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QScopeGuard>

// Who may change the partners and whose files may bring users, groups and
// rights: the real main window on a launcher-made database, a partner station
// made by the launcher too.
class TestSyncAdmin : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    TfrmMain *m_window = nullptr;
    // Holds the packet files fileFromS writes.
    QTemporaryDir m_files;
    // The administrator's rights as found at start; becomePlainUser(false) writes them back.
    QString m_rights;

    // Reads the first column of the first row, trimmed, in its own read-committed read transaction
    // committed at once; an empty string for no row or a null value.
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

    // The logged-in user's row says so too: the window reads it again after an import.
    void becomePlainUser(bool plain) {
        // A plain user gets the rights string "NN".
        dtmMain->CurrentUserRights = plain ? QStringLiteral("NN") : m_rights;
        // The list alternates parameter names and values: aRights, then the rights, then aUser,
        // then the user's id.
        const IqdVarListPtr params = MakeVarList({Variant("aRights"), Variant(dtmMain->CurrentUserRights), Variant("aUser"),
                                                  Variant(dtmMain->CurrentUserID)});
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update \"tUser\" set \"fRights\" = :aRights where \"fObject\" = :aUser"),
                    params.get());
        m_window->ApplyUser();
    }

    // Partner S, registered here, with our group of the same name; the file
    // S made for us, with what `change` adds at S first.
    QString fileFromS(const std::function<void(RealStation &)> &change) {
        // The counter gives each call a new station, S1, S2 and so on, with its own second
        // argument 5001, 5002 and so on.
        static int n = 0;
        const QString name = QStringLiteral("S%1").arg(++n);
        auto s = std::make_unique<RealStation>(name, 5000 + n);
        // At S, "Офис", our database's name, becomes a partner; here S is registered with fAt and
        // fThink at 0.
        s->exec(QStringLiteral("insert into \"tStation\" (\"fName\") values ('Офис')"));
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values ('%1', 0, 0)").arg(name));
        const QString group = dtmMain->CurrentUserGroup.trimmed();
        // S gets our user's group with the same id and the name read from our tGroup, so the
        // packet carries that group unchanged.
        s->call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), group},
                                                 {QStringLiteral("fName"), scalar(QStringLiteral("select \"fName\" from \"tGroup\" where \"fObject\" = '%1'").arg(group))}});
        change(*s);
        const QString path = m_files.filePath(name + QStringLiteral(".xml"));
        QFile f(path);
        // Returns an empty path when the file cannot be opened; callers check for that.
        if (!f.open(QIODevice::WriteOnly)) return QString();
        // Written by an administrator of S with sync-all: every group's rows.
        QBuffer packet;
        packet.open(QIODevice::WriteOnly);
        s->newReply(group, true)->WriteTo(packet, QStringLiteral("Офис"), false);
        f.write(packet.data());
        f.close();
        // The newest station stays alive, replacing the previous one, until cleanupTestCase; tests
        // read its name through m_station.
        m_station = std::move(s);
        return path;
    }
    std::unique_ptr<RealStation> m_station;

    // Файл / "Принять файл" with that file.
    void importFile(const QString &path) {
        // The file dialog is replaced so that it returns `path`.
        SyncFileDialogs().open = [path](QWidget *, const QString &, const QString &, const QString &) { return path; };
        // The accept command must be enabled for plain users as well as for administrators.
        QVERIFY(m_window->TBItem7->isEnabled());
        m_window->TBItem7->trigger();
    }

    // Adds at S a new user EVIL00000001 in our group with rights "AV".
    static void addEvil(RealStation &s) {
        s.call(QStringLiteral("pUserInsert"), {{QStringLiteral("fObject"), QStringLiteral("EVIL00000001")},
                                               {QStringLiteral("fGroup"), dtmMain->CurrentUserGroup.trimmed()},
                                               {QStringLiteral("fName"), QStringLiteral("evil")},
                                               {QStringLiteral("fRights"), QStringLiteral("AV")}});
    }

private slots:
    void initTestCase() {
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        dtmWork = new TdtmWork;
        dtmWork->DataModuleCreate();
        m_window = new TfrmMain;
        m_window->FormCreate();
        m_window->timTime.stop();
        InstallSyncCommands(m_window);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window));
        m_rights = dtmMain->CurrentUserRights;
        QVERIFY(dtmMain->IsAdmin());
        // S addresses its packets to this name.
        ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update \"tDatabase\" set \"fName\" = 'Офис'"));
    }
    void cleanupTestCase() {
        // The partner station is released before the window, the work module and the database.
        m_station.reset();
        if (m_window) m_window->FormDestroy();
        delete m_window;
        delete dtmWork;
        dtmWork = nullptr;
        m_db.Close();
    }
    void init() {
        m_db.messages.clear();
        // Every test starts as the administrator with the original rights.
        becomePlainUser(false);
    }

    // Сервис / "База данных": disabled for a plain user, and refused when
    // reached anyway; an administrator gets it back.
    void partnersAreTheAdministratorsOnly() {
        becomePlainUser(true);
        QVERIFY(!m_window->TBItem13->isEnabled());
        m_window->TBItem13->trigger();
        // Triggering the disabled command opens no station dialog.
        QVERIFY(!qobject_cast<TfrmStation *>(QApplication::activeModalWidget()));
        QVERIFY_THROWS_EXCEPTION(Exception, TfrmStation::Execute());
        try {
            TfrmStation::Execute();
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Для выполнения операции необходимы права администратора"));
        }
        // The dialog's own commands refuse too (a window left open across a user switch).
        TfrmStation d;
        const QString before = scalar(QStringLiteral("select count(*) from \"tStation\""));
        QVERIFY_THROWS_EXCEPTION(Exception, d.actInsertExecute());
        QVERIFY_THROWS_EXCEPTION(Exception, d.actDeleteExecute());
        // The refused commands leave the number of partners as it was.
        QCOMPARE(scalar(QStringLiteral("select count(*) from \"tStation\"")), before);

        becomePlainUser(false);
        QVERIFY(m_window->TBItem13->isEnabled());
    }

    // A plain user's file that brings a new administrator: refused, nothing applied.
    void plainUserCannotImportANewAdministrator() {
        const QString path = fileFromS(addEvil);
        QVERIFY(!path.isEmpty());
        becomePlainUser(true);
        // gen_id with step 0 reads the gAge generator without changing it. That value and S's fAt
        // and fGID must be the same after the refused import, so nothing of the file was applied.
        const QString age = scalar(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database"));
        const QString station = scalar(QStringLiteral("select \"fAt\" || ',' || coalesce(\"fGID\", 0) from \"tStation\" where \"fName\" = '%1'").arg(m_station->name()));
        importFile(path);
        // Exactly one message, saying only an administrator may accept the file and naming the
        // User table.
        QCOMPARE(m_db.messages.size(), 1);
        QVERIFY2(m_db.messages[0].contains(QStringLiteral("может принять только администратор")), qPrintable(m_db.messages[0]));
        QVERIFY2(m_db.messages[0].contains(QStringLiteral("таблица User")), qPrintable(m_db.messages[0]));
        QCOMPARE(scalar(QStringLiteral("select count(*) from \"tUser\" where \"fName\" = 'evil'")), QStringLiteral("0"));
        QCOMPARE(scalar(QStringLiteral("select count(*) from \"tObject\" where \"UID\" = 'EVIL00000001'")), QStringLiteral("0"));
        QCOMPARE(scalar(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database")), age);
        QCOMPARE(scalar(QStringLiteral("select \"fAt\" || ',' || coalesce(\"fGID\", 0) from \"tStation\" where \"fName\" = '%1'").arg(m_station->name())),
                 station);

        // The administrator imports the same file: applied.
        becomePlainUser(false);
        // The administrator's run must produce no message at all, so the refusal of the first
        // import is cleared.
        m_db.messages.clear();
        importFile(path);
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QCOMPARE(scalar(QStringLiteral("select \"fRights\" from \"tUser\" where \"fName\" = 'evil'")), QStringLiteral("AV"));
    }

    // Changed rights of a known user, a new group: each refused for a plain user.
    void plainUserCannotChangeRightsOrGroups_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("table");
        QTest::newRow("own rights raised") << "rights" << "User";
        QTest::newRow("password emptied") << "password" << "User";
        QTest::newRow("new group") << "group" << "Group";
        QTest::newRow("group renamed") << "rename" << "Group";
    }
    void plainUserCannotChangeRightsOrGroups() {
        QFETCH(QString, what);
        QFETCH(QString, table);
        const QString me = dtmMain->CurrentUserID.trimmed();
        const QString group = dtmMain->CurrentUserGroup.trimmed();
        // Snapshots of our user's name, rights and password and of the list of groups, compared
        // after the import.
        const QString myRow = scalar(QStringLiteral("select \"fName\" || '|' || \"fRights\" || '|' || coalesce(\"fPwd\", '') from \"tUser\" where \"fObject\" = '%1'").arg(me));
        const QString groups = scalar(QStringLiteral("select list(\"fObject\" || '=' || \"fName\") from \"tGroup\""));
        const QString path = fileFromS([&](RealStation &s) {
            if (what == u"group") {
                s.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), QStringLiteral("NEWGROUP0001")}, {QStringLiteral("fName"), QStringLiteral("Новая")}});
                s.call(QStringLiteral("pContactInsert"), {{QStringLiteral("fObject"), QStringLiteral("NEWGROUPC001")},
                                                          {QStringLiteral("fGroup"), QStringLiteral("NEWGROUP0001")},
                                                          {QStringLiteral("fName"), QStringLiteral("В новой группе")},
                                                          {QStringLiteral("fKind"), kNone}});
                return;
            }
            if (what == u"rename") {
                s.call(QStringLiteral("pGroupUpdate"), {{QStringLiteral("fObject"), group}, {QStringLiteral("fName"), QStringLiteral("Захвачена")}});
                return;
            }
            // Otherwise S rewrites our own user with the same id and name: rights "AV" for
            // "rights", or a null password for "password" where the others get "x".
            const QStringList mine = myRow.split(u'|');
            s.call(QStringLiteral("pUserInsert"), {{QStringLiteral("fObject"), me},
                                                   {QStringLiteral("fGroup"), group},
                                                   {QStringLiteral("fName"), mine.value(0)},
                                                   {QStringLiteral("fRights"), what == u"rights" ? QStringLiteral("AV") : mine.value(1)},
                                                   {QStringLiteral("fPwd"), what == u"password" ? Variant::null() : Variant(QStringLiteral("x"))}});
        });
        if (what == u"password") ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update \"tUser\" set \"fPwd\" = 'x' where \"fObject\" = '%1'").arg(me));
        becomePlainUser(true);
        // Read after becomePlainUser, which itself writes the rights into this row.
        const QString rowBefore = scalar(QStringLiteral("select \"fName\" || '|' || \"fRights\" || '|' || coalesce(\"fPwd\", '') from \"tUser\" where \"fObject\" = '%1'").arg(me));
        importFile(path);
        QCOMPARE(m_db.messages.size(), 1);
        // The message names the refused table: "таблица User" or "таблица Group".
        QVERIFY2(m_db.messages[0].contains(QStringLiteral("таблица ") + table), qPrintable(m_db.messages[0]));
        QCOMPARE(scalar(QStringLiteral("select \"fName\" || '|' || \"fRights\" || '|' || coalesce(\"fPwd\", '') from \"tUser\" where \"fObject\" = '%1'").arg(me)), rowBefore);
        QCOMPARE(scalar(QStringLiteral("select list(\"fObject\" || '=' || \"fName\") from \"tGroup\"")), groups);
        // The contact in the new group is not applied either.
        QCOMPARE(scalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = 'NEWGROUPC001'")), QStringLiteral("0"));
        if (what == u"password") ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("update \"tUser\" set \"fPwd\" = null where \"fObject\" = '%1'").arg(me));
    }

    // A plain user's ordinary file, whose contact brings our group unchanged
    // with it, is applied as before.
    void plainUserImportsOrdinaryFiles() {
        const QString path = fileFromS([](RealStation &s) {
            s.call(QStringLiteral("pContactInsert"), {{QStringLiteral("fObject"), QStringLiteral("ORDINARY0001")},
                                                      {QStringLiteral("fGroup"), dtmMain->CurrentUserGroup.trimmed()},
                                                      {QStringLiteral("fName"), QStringLiteral("Обычный контакт")},
                                                      {QStringLiteral("fKind"), kNone}});
        });
        // S's packet for "Офис" does carry our Group row, and the import must still pass.
        QVERIFY(m_station->packetFor(QStringLiteral("Офис"), dtmMain->CurrentUserGroup.trimmed()).contains("Group"));
        becomePlainUser(true);
        importFile(path);
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
        QCOMPARE(scalar(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = 'ORDINARY0001'")), QStringLiteral("Обычный контакт"));
    }
};

QTEST_MAIN(TestSyncAdmin)
#include "tst_sync_admin.moc"
