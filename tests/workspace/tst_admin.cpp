/*
 * Tests the main window's administration commands against one shared fixture: a launcher-made
 * database, an administrator logged in, and the window opened once in initTestCase. Each dialog is
 * driven through its static ModalHook. A test sets the hook, triggers the menu action, and clears
 * the hook, so the hook's code runs while the dialog is modal. Because questionsInErrors is set,
 * messages and confirmation questions both land in m_messages in the order they came. Tests run in
 * declaration order and build on each other: switchUser needs the user renamed in
 * userPasswordLifecycle.
 */
#include "AppServices.h"
#include "Exceptions.h"
#include "Login.h"
#include "MainWindowFixture.h"
#include "QDDBGrid.h"
#include "RealDatabase.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmAbout.h"
#include "UfrmFieldParams.h"
#include "UfrmFieldSetup.h"
#include "UfrmLinks.h"
#include "UfrmMain.h"
#include "UfrmProgress.h"
#include "UfrmSu.h"
#include "UfrmUser.h"
#include "UfrmUsers.h"
#include "UprgUtils.h"
#include "UprgWidgetUtils.h"
#include "UqdFIB.h"
#include "UqdScheme.h"
#include "UqdVarUtils.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"

#include "UfrmDialog.h"
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

// The administration commands of the main window on a database made from
// the system's templates, logged in as its first user (an administrator).
class TestAdmin : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // These are references into the fixture, so reading or clearing them acts on the fixture
    // itself.
    QTemporaryDir &m_dir = m_fix.dir;
    QStringList &m_messages = m_fix.errors;
    bool &m_answer = m_fix.answer;

    QString one(const QString &sql) { return m_fix.mainOne(sql); }

    // The users window through the menu; each step runs inside it.
    void withUsers(const std::function<void(TfrmUsers &)> &step) {
        // ran proves the users window actually opened. A refused or disabled command fails the
        // QVERIFY below.
        bool ran = false;
        TfrmUsers::ModalHook = [&](TfrmUsers &d) {
            ran = true;
            step(d);
            // Closing after the step lets trigger() return.
            d.reject();
        };
        frmMain->cmdUsers->trigger();
        // Cleared so that no later opening of the window runs a step that captured this call's
        // locals.
        TfrmUsers::ModalHook = nullptr;
        QVERIFY(ran);
    }
    // The user dialog opened by the action; fill runs inside it, then OK.
    // Returns whether the dialog closed (accepted).
    bool userDialog(QAction *action, const std::function<void(TfrmUser &)> &fill, QStringList *said = nullptr) {
        // OK closes the dialog only when its own checks pass. A dialog still visible after the
        // click means the entry was refused.
        bool closed = true;
        TfrmUser::ModalHook = [&](TfrmUser &u) {
            fill(u);
            // Only the messages raised by this click are handed back through said.
            const int before = m_messages.size();
            u.btnOK->click();
            if (u.isVisible()) {
                closed = false;
                if (said) *said = m_messages.mid(before);
                // The refused dialog is closed here, or trigger() would not return.
                u.reject();
            }
        };
        action->trigger();
        TfrmUser::ModalHook = nullptr;
        return closed;
    }
    // Moves the users grid's current row to the login and returns false when no row matches. The
    // match is on the value as given, so padded names such as "petrov " must be passed padded.
    static bool locateUser(TfrmUsers &d, const QString &login) {
        return d.qryUsers->locate(QStringLiteral("fName"), Variant(login));
    }

private slots:
    // A second connection is not needed, and an empty windowSize leaves the size to the window.
    // The templates go into the program folder before startDatabase. links.txt supplies the single
    // starting link that linksEditor expects. beforeShow is set after startDatabase because only
    // openWindow uses it.
    void initTestCase() {
        m_fix.questionsInErrors = true;
        m_fix.secondConnection = false;
        m_fix.windowSize = {};
        QVERIFY(RealDb::CopyTemplates(m_dir.filePath(QStringLiteral("templates"))).isEmpty());
        writeTestFile(m_dir.filePath(QStringLiteral("links.txt")), QByteArray("/bin/true\r\n"));
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_fix.beforeShow = [](TfrmMain &window) { InstallAdminCommands(&window); };
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The later tests rely on the first user being an administrator.
        QVERIFY(dtmMain->IsAdmin());
        // Drops whatever the start-up said.
        m_messages.clear();
    }

    void cleanupTestCase() { m_fix.stop(); }

    // Each test begins with no messages and "yes" as the answer to every question.
    void init() { m_messages.clear(); m_answer = true; }

    void menuCommandsAreServed() {
        // TBItem14 opens the links editor and TBItem16 the about window, as linksEditor and
        // aboutShowsTheVersion show.
        for (QAction *a : {frmMain->cmdUsers, frmMain->cmdSu, frmMain->TBItem14, frmMain->TBItem16, frmMain->cmdFieldSetup})
            QVERIFY2(a->isEnabled(), qPrintable(a->text()));
    }

    // The only administrator can be neither deleted nor demoted; with a
    // second one, either may go.
    void lastAdministratorStays() {
        // An administrator's rights string starts with 'A', as in "AV". Other users start with
        // 'N'.
        const QString adminsSql = QStringLiteral("select count(*) from \"tUser\" where \"fRights\" starting with 'A'");
        QCOMPARE(one(adminsSql), QStringLiteral("1"));
        const QString first = dtmMain->CurrentUserName;
        const QString refusedDelete = QStringLiteral("Нельзя удалить единственного администратора: тогда никто не сможет администрировать базу данных");
        const QString refusedDemote = QStringLiteral("Нельзя снять права администратора с единственного администратора: тогда никто не сможет администрировать базу данных");
        QStringList said;
        withUsers([&](TfrmUsers &d) {
            QVERIFY(locateUser(d, first));
            // The key click goes to the focused widget, so the window must be active and the grid
            // focused first.
            d.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&d));
            d.grdUsers->setFocus();
            QTRY_VERIFY(d.grdUsers->hasFocus());
            // Ctrl+Delete in the grid is the delete command.
            QTest::keyClick(d.grdUsers, Qt::Key_Delete, Qt::ControlModifier);
            // The refusal arrives as a plain message, with no question asked before it.
            QCOMPARE(m_messages, QStringList{refusedDelete});
            m_messages.clear();
            // Clearing the administrator check box on oneself is refused, and the dialog stays
            // open.
            QVERIFY(!userDialog(d.mitEdit, [](TfrmUser &u) {
                QVERIFY(u.chkAdmin->isChecked());
                u.chkAdmin->click();
            }, &said));
            QCOMPARE(said, QStringList{refusedDemote});
            // A second administrator: the first may now lose the right, and the second may go.
            QVERIFY(userDialog(d.mitInsert, [](TfrmUser &u) {
                u.edtName->setText(QStringLiteral("second"));
                u.chkAdmin->click();
            }));
            QCOMPARE(one(adminsSql), QStringLiteral("2"));
            QVERIFY(locateUser(d, QStringLiteral("second")));
            // The first click demotes the second user, so the rights start with 'N'. The click at
            // 779 promotes them again, so that the delete below removes one of two administrators.
            QVERIFY(userDialog(d.mitEdit, [](TfrmUser &u) { u.chkAdmin->click(); }));
            QCOMPARE(one("select \"fRights\" from \"tUser\" where \"fName\" = 'second'").left(1), QStringLiteral("N"));
            QVERIFY(userDialog(d.mitEdit, [](TfrmUser &u) { u.chkAdmin->click(); }));
            m_messages.clear();
            QVERIFY(locateUser(d, QStringLiteral("second")));
            d.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&d));
            d.grdUsers->setFocus();
            QTRY_VERIFY(d.grdUsers->hasFocus());
            QTest::keyClick(d.grdUsers, Qt::Key_Delete, Qt::ControlModifier);
            // The question is recorded because questionsInErrors is set, and m_answer is true, so
            // the deletion goes ahead.
            QCOMPARE(m_messages.value(0), QStringLiteral("Вы действительно хотите удалить пользователя \"second\" и все его данные ?"));
        });
        QCOMPARE(one("select count(*) from \"tUser\" where \"fName\" = 'second'"), QStringLiteral("0"));
        QCOMPARE(one(adminsSql), QStringLiteral("1"));
        // first is trimmed because the stored name may carry padding.
        QVERIFY(IsAdminRights(one("select \"fRights\" from \"tUser\" where \"fName\" = '" + first.trimmed() + "'")));
    }

    // A new user logs in with the password given; edited without one keeps it;
    // renamed, is asked for it again; the new login then works.
    void userPasswordLifecycle() {
        withUsers([&](TfrmUsers &d) {
            SaveWidgetShot(&d, QStringLiteral("admin_users"));
            // Checking the administrator box forces view on and disables it; clearing the box
            // enables it again with view still checked. That gives rights "NV".
            QVERIFY(userDialog(d.mitInsert, [](TfrmUser &u) {
                SaveWidgetShot(&u, QStringLiteral("admin_user"));
                u.edtName->setText(QStringLiteral("ivanov"));
                u.edtLastName->setText(QStringLiteral("Иванов"));
                u.edtPassword->setText(QStringLiteral("секрет1"));
                u.edtPasswordAgain->setText(QStringLiteral("секрет1"));
                u.chkAdmin->click();
                QVERIFY(u.chkView->isChecked() && !u.chkView->isEnabled());
                u.chkAdmin->click();
                QVERIFY(u.chkView->isChecked() && u.chkView->isEnabled());
            }));
        });
        QCOMPARE(one("select \"fLastName\" from \"tUser\" where \"fName\" = 'ivanov'"), QStringLiteral("Иванов"));
        QCOMPARE(one("select \"fRights\" from \"tUser\" where \"fName\" = 'ivanov'").left(2), QStringLiteral("NV"));
        const QString digest = one("select \"fPwd\" from \"tUser\" where \"fName\" = 'ivanov'");
        // The digest covers the login followed by the password, so a renamed login needs the
        // password again.
        QCOMPARE(digest, PasswordDigest(QStringLiteral("ivanov") + QStringLiteral("секрет1")));

        QStringList said;
        withUsers([&](TfrmUsers &d) {
            QVERIFY(locateUser(d, QStringLiteral("ivanov")));
            // Edited without a password: the old one stays.
            QVERIFY(userDialog(d.mitEdit, [](TfrmUser &u) {
                QVERIFY(u.edtPassword->text().isEmpty());
                u.edtFirstName->setText(QStringLiteral("Пётр"));
            }));
            // Unequal edits, then a new login without the password: both stay open.
            QVERIFY(!userDialog(d.mitEdit, [](TfrmUser &u) {
                u.edtPassword->setText(QStringLiteral("a"));
                u.edtPasswordAgain->setText(QStringLiteral("b"));
            }, &said));
            QCOMPARE(said.value(0), QStringLiteral("Подтверждение отличается от пароля"));
            QVERIFY(!userDialog(d.mitEdit, [](TfrmUser &u) { u.edtName->setText(QStringLiteral("petrov")); }, &said));
            QCOMPARE(said.value(0), QStringLiteral("При смене логина введите пароль ещё раз"));
            QVERIFY(userDialog(d.mitEdit, [](TfrmUser &u) {
                // The login is stored with its trailing space as typed, which is why later queries
                // use "starting with" or the padded name.
                u.edtName->setText(QStringLiteral("petrov "));
                u.edtPassword->setText(QStringLiteral("секрет2"));
                u.edtPasswordAgain->setText(QStringLiteral("секрет2"));
            }));
        });
        QCOMPARE(one("select \"fFirstName\" from \"tUser\" where \"fName\" starting with 'petrov'"), QStringLiteral("Пётр"));
        QCOMPARE(one("select count(*) from \"tUser\" where \"fName\" = 'ivanov'"), QStringLiteral("0"));
        // The login check of the start accepts the new login with its password, and only that.
        TdtmMain &dm = *dtmMain;
        // CheckUserPassword changes the data module's current user. The scope guard restores the
        // saved one when the test ends, on failure too.
        const QString savedId = dm.CurrentUserID, savedRights = dm.CurrentUserRights, savedName = dm.CurrentUserName,
                      savedGroup = dm.CurrentUserGroup;
        auto restore = qScopeGuard([&] {
            dm.SetCurrentUser(*MakeVarList({Variant("fObject"), Variant(savedId), Variant("fGroup"), Variant(savedGroup),
                                            Variant("fName"), Variant(savedName), Variant("fRights"), Variant(savedRights)}));
        });
        const QString stored = one("select \"fPwd\" from \"tUser\" where \"fName\" starting with 'petrov'");
        // After the rename the digest is built from the new login, so it no longer matches the old
        // login with the old password.
        QVERIFY(stored != PasswordDigest(QStringLiteral("petrov") + QStringLiteral("секрет1")));
        CheckUserPassword(dm, QStringLiteral("petrov "), QStringLiteral("секрет2"));
        // A successful check makes that user current.
        QCOMPARE(dm.CurrentUserName.trimmed(), QStringLiteral("petrov"));
    }

    void builtInUserSurvivesDelete() {
        // The built-in user of an installation; this database's first user is an ordinary row.
        if (one("select count(*) from \"tUser\" where \"fObject\" = '-9'") == u"0") {
            const IqdVarListPtr p = MakeVarList({Variant("g"), Variant(dtmMain->CurrentUserGroup)});
            ExecCommand(dtmMain->trnWorkWrite,
                        QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('-9', :\"g\", 'admin9', 'AV')"),
                        p.get());
        }
        withUsers([&](TfrmUsers &d) {
            QVERIFY(d.qryUsers->locate(QStringLiteral("fObject"), Variant(QStringLiteral("-9"))));
            // Refreshes the popup's enabled states for the current row: Delete is off for the
            // built-in user, Edit stays on.
            d.pumUsersPopup();
            QVERIFY(!d.mitDelete->isEnabled());
            QVERIFY(d.mitEdit->isEnabled());
            d.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&d));
            d.grdUsers->setFocus();
            QTest::keyClick(d.grdUsers, Qt::Key_Delete, Qt::ControlModifier);
            // Ctrl+Delete on the built-in user neither asks nor says anything.
            QVERIFY(m_messages.isEmpty());
            // Another user goes after the question, on Yes only.
            QVERIFY(userDialog(d.mitInsert, [](TfrmUser &u) { u.edtName->setText(QStringLiteral("temp")); }));
            QVERIFY(locateUser(d, QStringLiteral("temp")));
            d.pumUsersPopup();
            QVERIFY(d.mitDelete->isEnabled());
            // With "no" the question is asked and the row stays. With "yes" below it is asked
            // again and the row goes, as the count at 887 checks.
            m_answer = false;
            d.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&d));
            d.grdUsers->setFocus();
            QTest::keyClick(d.grdUsers, Qt::Key_Delete, Qt::ControlModifier);
            QCOMPARE(m_messages.value(0), QStringLiteral("Вы действительно хотите удалить пользователя \"temp\" и все его данные ?"));
            m_answer = true;
            QTest::keyClick(d.grdUsers, Qt::Key_Delete, Qt::ControlModifier);
        });
        QCOMPARE(one("select count(*) from \"tUser\" where \"fObject\" = '-9'"), QStringLiteral("1"));
        QCOMPARE(one("select count(*) from \"tUser\" where \"fName\" = 'temp'"), QStringLiteral("0"));
    }

    void switchUser() {
        QString first;
        // Relies on the login "petrov " made in userPasswordLifecycle.
        TfrmSu::ModalHook = [&](TfrmSu &d) {
            SaveWidgetShot(&d, QStringLiteral("admin_su"));
            first = d.edtUser->itemText(0);
            d.edtUser->setEditText(QStringLiteral("никто"));
            // An unknown user is refused with a message, and the dialog stays open for another
            // try.
            d.btnOK->click();
            QVERIFY(d.isVisible());
            d.edtUser->setEditText(QStringLiteral("petrov "));
            d.btnOK->click();
        };
        frmMain->cmdSu->trigger();
        TfrmSu::ModalHook = nullptr;
        QVERIFY(!first.isEmpty());
        QCOMPARE(m_messages.value(0), QStringLiteral("Пользователь \"никто\" не существует"));
        QVERIFY2(frmMain->windowTitle().contains(QStringLiteral(":petrov")), qPrintable(frmMain->windowTitle()));
        const QString id = one("select \"fObject\" from \"tUser\" where \"fName\" = 'petrov '");
        // After the switch, the values path aUser holds the new user's identifier.
        QCOMPARE(GetValueByPath(&dtmMain->Values(), QStringLiteral("aUser")).toString().trimmed(), id);
        frmMain->SwitchUserTo(dtmMain->CurrentUserName);
    }

    void nonAdministratorsAreRefused() {
        TdtmMain &dm = *dtmMain;
        const QString rights = dm.CurrentUserRights;
        // "NN" does not start with 'A', so the user is not an administrator. The guard puts the
        // rights back.
        dm.CurrentUserRights = QStringLiteral("NN");
        auto back = qScopeGuard([&] { dm.CurrentUserRights = rights; });
        // Each Execute must throw before any window opens. The text of the exception is the
        // refusal.
        for (const auto &run : std::initializer_list<std::function<void()>>{[] { TfrmUsers::Execute(); },
                                                                            [] { TfrmFieldSetup::Execute(); }}) {
            try {
                run();
                QFAIL("no refusal");
            } catch (const std::exception &e) {
                QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Для выполнения операции необходимы права администратора"));
            }
        }
    }

    void linksEditor() {
        // Add takes this path instead of showing a file dialog.
        TfrmLinks::ChooseFile = [](QWidget *) { return QStringLiteral("/etc/hostname"); };
        TfrmLinks::ModalHook = [](TfrmLinks &d) {
            // The one starting item comes from links.txt.
            QCOMPARE(d.lvwLinks->topLevelItemCount(), 1);
            d.btnDelete->click();   // nothing selected
            QCOMPARE(d.lvwLinks->topLevelItemCount(), 1);
            d.btnAdd->click();
            QCOMPARE(d.lvwLinks->topLevelItemCount(), 2);
            // A new link is listed by its file name.
            QCOMPARE(d.lvwLinks->topLevelItem(1)->text(0), QStringLiteral("hostname"));
            QVERIFY(!d.lvwLinks->topLevelItem(0)->icon(0).isNull());
            SaveWidgetShot(&d, QStringLiteral("admin_links"));
            d.lvwLinks->setCurrentItem(d.lvwLinks->topLevelItem(0));
            d.btnDelete->click();
            // Removing the first item leaves only the added link. OK stores the list in the data
            // module and rebuilds the window's link buttons from it.
            d.btnOK->click();
        };
        frmMain->TBItem14->trigger();
        TfrmLinks::ModalHook = nullptr;
        QCOMPARE(dtmMain->Links(), QStringList{QStringLiteral("/etc/hostname")});
        QCOMPARE(frmMain->LinkButtons().size(), 1);
        QCOMPARE(frmMain->LinkButtons().at(0)->text(), QStringLiteral("hostname"));
    }

    void helpTopics_data() {
        // Maps a topic number to a help page. Numbers missing from the table, 9 and -1 here, open
        // "manual".
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("page");
        QTest::newRow("options") << 20 << "options";
        QTest::newRow("about") << 1 << "about";
        QTest::newRow("transmission") << 25 << "transmission";
        QTest::newRow("not in the table") << 9 << "manual";
        QTest::newRow("negative") << -1 << "manual";
    }
    void helpTopics() {
        QFETCH(int, number);
        QFETCH(QString, page);
        QList<QUrl> opened;
        // The opener records each URL instead of launching anything, and reports success.
        SetHelpOpener([&](const QUrl &u) { opened << u; return true; });
        ShowHelpTopic(number);
        QCOMPARE(opened.size(), 1);
        // Pages resolve under the test's program folder, the one the fixture set. The next check
        // finds the same page in the build's own folder.
        QCOMPARE(opened[0].toLocalFile(), QDir(m_dir.path()).filePath(QStringLiteral("help/") + page + QStringLiteral(".htm")));
        // The pages come with the program.
        QVERIFY(QFileInfo::exists(RealDb::BinFolder() + QStringLiteral("/help/") + page + QStringLiteral(".htm")));
    }

    // F1 in a window with a topic opens that topic; in one without, nothing.
    void f1OpensTheWindowsTopic() {
        QList<QUrl> opened;
        SetHelpOpener([&](const QUrl &u) { opened << u; return true; });
        // Topic 3 opens its page and topic 0 opens nothing, so exactly one URL is expected.
        for (int topic : {3, 0}) {
            TfrmDialog d(frmMain);
            d.HelpContext = topic;
            d.show();
            QVERIFY(QTest::qWaitForWindowExposed(&d));
            d.activateWindow();
            QTest::keyClick(d.btnOK, Qt::Key_F1);
            d.close();
        }
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened[0].toLocalFile(), QDir(m_dir.path()).filePath(QStringLiteral("help/anketa.htm")));
    }

    void aboutShowsTheVersion() {
        QString version;
        TfrmAbout::ModalHook = [&](TfrmAbout &d) {
            SaveWidgetShot(&d, QStringLiteral("admin_about"));
            version = d.lblVersion->text();
            d.accept();
        };
        frmMain->TBItem16->trigger();
        TfrmAbout::ModalHook = nullptr;
        // The label is "версия " followed by the test executable's own file version, and the
        // pattern below requires four numbers.
        QCOMPARE(version, QStringLiteral("версия ") + FileVersionText(GetFileVersion(QCoreApplication::applicationFilePath())));
        QVERIFY(QRegularExpression(QStringLiteral("^версия \\d+\\.\\d+\\.\\d+\\.\\d+$")).match(version).hasMatch());
    }
};

QTEST_MAIN(TestAdmin)
#include "tst_admin.moc"
