/*
 * Runs the program's startup and login through TdtmMain inside this process. Each test writes
 * settings.xml into a temporary Folder. start points the program folder there and creates the data
 * module; finish tears it down and returns the settings as rewritten at exit. AppServices hooks
 * collect message boxes in m_messages and count login windows in m_windows, and onLoginWindow
 * queues an action that drives the dialog while it is shown. StartupDb makes local databases,
 * FbTestServer hosts remote ones, and column reads results back over a separate connection after
 * the module is gone.
 */
#include "AppServices.h"
#include "Cp1251.h"
#include "FbTestServer.h"
#include "Login.h"
#include "ProtectedText.h"
#include "StartupDatabase.h"
#include "UdtmMain.h"
#include "UfrmLogin.h"
#include "WidgetShots.h"
#include "UqdVarUtils.h"
#include "UqdXmlParser.h"

#include <QComboBox>
#include <QProcess>
#include <QDir>
#include <QScopeGuard>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

// Connection and login through the main data module, in this process, on
// embedded databases (and one test server for refused accounts).
class TestLogin : public QObject {
    Q_OBJECT

    QTemporaryDir m_keyDir;
    // Texts passed to the messageBox hook; cleared before each test.
    QStringList m_messages;
    // Number of calls to the loginWindow hook; reset before each test.
    int m_windows = 0;

    // One program folder per test; the directory and its files are removed with it.
    struct Folder {
        QTemporaryDir dir;
        QString file(const QString &name) const { return dir.filePath(name); }
        QString db() const { return file(QStringLiteral("base.fdb")); }
    };

    // The XML is encoded as Windows-1251 to match the encoding it declares.
    static void writeSettings(const Folder &f, const QString &connectionXml) {
        QFile file(f.file(QStringLiteral("settings.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection>") +
                                  connectionXml + QStringLiteral("</connection></params>")));
    }

    static QString pathXml(const QString &path) { return QStringLiteral("<path>") + path + QStringLiteral("</path>"); }

    // The program folder and dtmMain are set before DataModuleCreate, during which connection and
    // login happen. Afterwards the test inspects Connected() and the current user.
    std::unique_ptr<TdtmMain> start(const Folder &f) {
        SetProgramFolderForTests(f.dir.path());
        auto m = std::make_unique<TdtmMain>();
        dtmMain = m.get();
        m->DataModuleCreate({});
        return m;
    }

    // The connection is closed before the module is destroyed and released. Settings are read only
    // afterwards, so they show what the module wrote on exit.
    static std::unique_ptr<TqdNode> finish(std::unique_ptr<TdtmMain> &m, const Folder &f) {
        m->CloseConnection();
        m->DataModuleDestroy();
        m.reset();
        return XmlLoadFile(f.file(QStringLiteral("settings.xml")));
    }

    // Opens its own connection and read transaction and returns the first column of every row as
    // text, so a count comes back as a string such as "1".
    static QVariantList column(const QString &path, const QString &sql) {
        FbDatabase db;
        db.setDatabaseName(path);
        db.open();
        FbTransaction t(&db, {QStringLiteral("read")});
        t.start();
        FbStatement st(&db, &t);
        st.setSql(sql);
        st.execute();
        QVariantList values;
        for (; !st.eof(); st.next()) values << st.value(0).toString();
        st.close();
        t.commit();
        db.close();
        return values;
    }

    // Runs action on the login window once it is shown.
    void onLoginWindow(std::function<void(TfrmLogin &)> action) {
        // A zero-delay timer fires on the next pass of the event loop, which runs while the login
        // window is shown. It acts on the first visible TfrmLogin and only warns when there is
        // none.
        QTimer::singleShot(0, this, [this, action] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *f = qobject_cast<TfrmLogin *>(w); f && f->isVisible()) {
                    action(*f);
                    return;
                }
            qWarning("no login window");
        });
    }

private slots:
    void initTestCase() {
        QVERIFY(m_keyDir.isValid());
        // The key file lives in the temporary directory for the whole run.
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        AppServices::Hooks &h = AppServices::hooks();
        // Message boxes are recorded instead of shown.
        h.messageBox = [this](const QString &text, const QString &, AppServices::Icon) { m_messages << text; };
        // The real login window still appears, so onLoginWindow can drive it; the hook only counts
        // calls.
        h.loginWindow = [this](const QStringList &users, QString &name) {
            ++m_windows;
            return TfrmLogin::ShowWindow(users, name);
        };
        // Tests that need an account prompt install one and clear it right after start.
        h.accountPrompt = nullptr;
    }

    void init() {
        m_messages.clear();
        m_windows = 0;
    }

    void completeDbPath_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("completed");
        // Names made of Latin or Cyrillic letters, digits, dots and dashes, the empty one
        // included, get :vrbase appended. A colon, underscore, space, path separators or another
        // letter such as ß leave the text as it is.
        QTest::newRow("server name") << "dbserver" << "dbserver:vrbase";
        QTest::newRow("cyrillic server name") << "Сервер-1.ёЁ" << "Сервер-1.ёЁ:vrbase";
        QTest::newRow("empty") << "" << ":vrbase";
        QTest::newRow("with alias") << "dbserver:vrbase" << "dbserver:vrbase";
        QTest::newRow("drive path") << "C:\\base\\vr.gdb" << "C:\\base\\vr.gdb";
        QTest::newRow("underscore") << "db_server" << "db_server";
        QTest::newRow("space") << "db server" << "db server";
        QTest::newRow("local file") << "/var/lib/vr.fdb" << "/var/lib/vr.fdb";
        QTest::newRow("other letter") << "dbserverß" << "dbserverß";
    }
    void completeDbPath() {
        QFETCH(QString, path);
        QFETCH(QString, completed);
        QCOMPARE(CompleteDbPath(path), completed);
    }

    void serverNameOf_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("server");
        // The server is the text before a colon that is not a drive letter's. No colon, a drive
        // path, or a leading slash means empty. For a two-character server such as ab, the
        // callback's answer is returned.
        QTest::newRow("empty") << "" << "";
        QTest::newRow("short") << "ab" << "";
        QTest::newRow("drive") << "C:\\db\\vr.gdb" << "";
        QTest::newRow("server and path") << "dbserver:/db/vr.fdb" << "dbserver";
        QTest::newRow("server and drive path") << "dbs:C:\\db\\vr.gdb" << "dbs";
        QTest::newRow("server with port") << "127.0.0.1/3051:/db/vr.fdb" << "127.0.0.1/3051";
        QTest::newRow("short server asks") << "ab:/db/vr.fdb" << "<asked>";
        QTest::newRow("local path is embedded") << "/var/lib/vr.fdb" << "";
        QTest::newRow("relative path is embedded") << "vr.fdb" << "";
        QTest::newRow("local path with a colon") << "/data/a:b/vr.gdb" << "";
    }
    void serverNameOf() {
        QFETCH(QString, name);
        QFETCH(QString, server);
        QCOMPARE(ServerNameOfName(name, [] { return QStringLiteral("<asked>"); }), server);
    }

    void usablePasswords() {
        // Without a password the account is usable.
        QVERIFY(IsUsablePassword(QStringLiteral("user"), QString()));
        QVERIFY(IsUsablePassword(QStringLiteral("user"), QStringLiteral("секрет")));
        // A password whose digest starts with a zero byte has an empty digest.
        QString bad;
        // Tries user0, user1 and so on, up to 100000 candidates, stopping at the first whose
        // digest is empty; the test fails if none is found.
        for (int i = 0; i < 100000 && bad.isEmpty(); ++i)
            if (PasswordDigest(QStringLiteral("user") + QString::number(i)).isEmpty()) bad = QString::number(i);
        QVERIFY(!bad.isEmpty());
        // Such a password is refused, and CheckUsablePassword throws for it.
        QVERIFY(!IsUsablePassword(QStringLiteral("user"), bad));
        QVERIFY_THROWS_EXCEPTION(Exception, CheckUsablePassword(QStringLiteral("user"), bad));
    }

    void firstRunCreatesAdministratorAndLogsInSilently() {
        Folder f;
        // makeStartupDatabase returns an error text, which is empty on success.
        QVERIFY2(StartupDb::makeStartupDatabase(f.db()).isEmpty(), "database");
        writeSettings(f, pathXml(f.db()));
        auto m = start(f);
        QVERIFY2(m->Connected(), qPrintable(m_messages.join(u'\n')));
        // On a fresh database with no users, an administrator named user, with rights A, is
        // created and logged in without any window.
        QCOMPARE(m_windows, 0);
        QCOMPARE(m->CurrentUserName, QStringLiteral("user"));
        QCOMPARE(m->CurrentUserRights, QStringLiteral("A"));
        // The new id is 12 characters long and is also stored under aUser in the module's values.
        QCOMPARE(m->CurrentUserID.size(), 12);
        QCOMPARE(GetValueByPath(&m->Values(), QStringLiteral("aUser")).toString(), m->CurrentUserID);
        QVERIFY(m->DatasetByName(QStringLiteral("User")));   // the scheme was read
        auto s = finish(m, f);
        // The administrator has no password; coalesce turns a null into the empty text.
        const QVariantList pwd = column(f.db(), QStringLiteral("select coalesce(\"fPwd\", '') from \"tUser\""));
        QCOMPARE(pwd, QVariantList{QString()});
        const QVariantList gid = column(f.db(), QStringLiteral("select \"GID\" from \"tDatabase\""));
        // Startup gives the database a GID of at least 10000.
        QVERIFY(gid.value(0).toString().toLongLong() >= 10000);
        // The init log holds a check entry and then an upgrade entry.
        QCOMPARE(column(f.db(), QStringLiteral("select \"fWhat\" from \"tInitLog\"")),
                 (QVariantList{QStringLiteral("check"), QStringLiteral("upgrade")}));
        // The built-in database password is not copied into the settings.
        TqdNode *conn = s->ChildByName(QStringLiteral("connection"));
        QCOMPARE(conn->ChildByName(QStringLiteral("user"))->Content().AsString(), QStringLiteral("SYSDBA"));
        // The saved pwd is protected, and unprotecting it gives the empty text.
        QVERIFY(IsProtectedText(conn->ChildByName(QStringLiteral("pwd"))->Content().AsString()));
        QCOMPARE(UnprotectText(conn->ChildByName(QStringLiteral("pwd"))->Content().AsString()), QString());
    }

    void oneUserWithoutPasswordLogsInSilently() {
        Folder f;
        // A single user without a password is chosen without a window, and no administrator is
        // added beside it.
        QVERIFY(StartupDb::makeStartupDatabase(f.db(), {{QStringLiteral("anna"), QString(), QStringLiteral("NN")}}).isEmpty());
        writeSettings(f, pathXml(f.db()));
        auto m = start(f);
        QVERIFY(m->Connected());
        QCOMPARE(m_windows, 0);
        QCOMPARE(m->CurrentUserName, QStringLiteral("anna"));
        QCOMPARE(column(f.db(), QStringLiteral("select count(*) from \"tUser\"")), QVariantList{QStringLiteral("1")});
        // Rights NN are not administrator rights, so CheckAdmin throws.
        QVERIFY_THROWS_EXCEPTION(Exception, m->CheckAdmin());
    }

    void wrongPasswordKeepsTheWindowOpenAndTheRightOneLogsIn() {
        Folder f;
        // boris's stored digest carries spaces around it; it still matches.
        QVERIFY(StartupDb::makeStartupDatabase(f.db(),
                                               {{QStringLiteral("boris"), QStringLiteral("секрет")}, {QStringLiteral("anna"), QString()}},
                                               true,
                                               QStringLiteral("update \"tUser\" set \"fPwd\" = '  ' || \"fPwd\" || ' ' where \"fName\" = 'boris';"))
                    .isEmpty());
        writeSettings(f, pathXml(f.db()));
        QStringList items;
        QString proposed;
        int wrongTries = 0;
        QStringList leftAfterRefusal;   // what the password field held, and whether it had the focus
        onLoginWindow([&](TfrmLogin &w) {
            for (int i = 0; i < w.edtUser->count(); ++i) items << w.edtUser->itemText(i);
            proposed = w.edtUser->currentText();
            SaveWidgetShot(&w, QStringLiteral("login_window"));
            w.edtUser->setEditText(QStringLiteral("boris"));
            // Three refused tries for boris: empty, the right password with a trailing blank, and
            // the right password in capitals. The entered text is therefore neither trimmed nor
            // compared without regard to case.
            for (const char *pwd : {"", "секрет ", "СЕКРЕТ"}) {
                w.edtPassword->setText(QString::fromUtf8(pwd));
                w.btnOK->click();
                // A refusal leaves the dialog visible and not accepted.
                if (w.isVisible() && w.result() != QDialog::Accepted) ++wrongTries;
                // Records the password field's text, followed by | if the field kept focus or - if
                // it did not. A lone | means the field was emptied and focused again.
                leftAfterRefusal << w.edtPassword->text() + (w.focusWidget() == w.edtPassword ? u'|' : u'-');
            }
            w.edtPassword->setText(QStringLiteral("секрет"));
            w.btnOK->click();
        });
        auto m = start(f);
        QCOMPARE(m_windows, 1);
        // The list shows anna before boris, although boris was created first.
        QCOMPARE(items, (QStringList{QStringLiteral("anna"), QStringLiteral("boris")}));
        QCOMPARE(proposed, QStringLiteral("user"));
        QCOMPARE(wrongTries, 3);
        QCOMPARE(leftAfterRefusal, (QStringList{QStringLiteral("|"), QStringLiteral("|"), QStringLiteral("|")}));
        QCOMPARE(m_messages.count(QStringLiteral("Неверный пароль")), 3);
        QVERIFY(m->Connected());
        QCOMPARE(m->CurrentUserName, QStringLiteral("boris"));
        auto s = finish(m, f);
        // The name that logged in is saved as last_user.
        QCOMPARE(s->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("last_user"))->Content().AsString(),
                 QStringLiteral("boris"));
    }

    void silentOffShowsTheWindowWithAnEmptyList() {
        Folder f;
        QVERIFY(StartupDb::makeStartupDatabase(f.db()).isEmpty());
        // silent 0 forces the window even on a fresh database, and last_user fills in the name
        // although no users exist yet.
        writeSettings(f, pathXml(f.db()) + QStringLiteral("<silent>0</silent><last_user>anna</last_user>"));
        int items = -1;
        QString proposed;
        bool stayedOpen = false;
        onLoginWindow([&](TfrmLogin &w) {
            items = w.edtUser->count();
            proposed = w.edtUser->currentText();
            w.btnOK->click();   // no such user yet
            stayedOpen = w.isVisible();
            w.btnCancel->click();
        });
        auto m = start(f);
        QCOMPARE(items, 0);
        QCOMPARE(proposed, QStringLiteral("anna"));
        QVERIFY(stayedOpen);
        QVERIFY(m_messages.contains(QStringLiteral("Неверное имя пользователя")));
        QVERIFY(!m->Connected());
        finish(m, f);
        // Because login failed, no administrator was created.
        QCOMPARE(column(f.db(), QStringLiteral("select count(*) from \"tUser\"")), QVariantList{QStringLiteral("0")});
    }

    void wrongPathShowsTheConnectionError() {
        Folder f;
        // The database file does not exist, so connecting fails and the window is then cancelled.
        writeSettings(f, pathXml(f.file(QStringLiteral("missing.fdb"))));
        onLoginWindow([](TfrmLogin &w) { w.btnCancel->click(); });
        auto m = start(f);
        QVERIFY(!m->Connected());
        QVERIFY(!m_messages.isEmpty());
        // The first message starts with a fixed heading and two carriage returns, followed by the
        // details.
        QVERIFY2(m_messages.first().startsWith(QStringLiteral("Не удалось установить соединение\r\r")), qPrintable(m_messages.first()));
        QVERIFY(!m_messages.first().contains(QStringLiteral("plumtrove")));
    }

    void missingSchemeRowEndsTheStart() {
        Folder f;
        // With false, the scheme row is left out; start then ends with exactly one message and no
        // connection.
        QVERIFY(StartupDb::makeStartupDatabase(f.db(), {}, false).isEmpty());
        writeSettings(f, pathXml(f.db()));
        auto m = start(f);
        QVERIFY(!m->Connected());
        QCOMPARE(m_messages, QStringList{QStringLiteral("Scheme not found")});
    }

    void failingCheckProcedureEndsTheStart() {
        Folder f;
        // The check procedure is replaced by one that raises the exception, and its text must
        // reach the single message.
        QVERIFY(StartupDb::makeStartupDatabase(f.db(), {}, true,
                                               QStringLiteral("create exception eBroken 'Структура повреждена';\n"
                                                              "set term ^ ;\nalter procedure \"pInitCheck\" as begin exception eBroken; end^\n"
                                                              "set term ; ^\n"))
                    .isEmpty());
        writeSettings(f, pathXml(f.db()));
        auto m = start(f);
        QVERIFY(!m->Connected());
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().contains(QStringLiteral("Структура повреждена")), qPrintable(m_messages.first()));
    }

    void refusedAccountIsAskedForAgain() {
        // Needs a running test server; the test is skipped when the server cannot start.
        FbTestServer server;
        if (!server.start()) QSKIP(qPrintable(server.error()));
        const QString path = server.folder() + QStringLiteral("/remote.fdb");
        {
            FbDatabase db;
            db.setDatabaseName(server.databaseName(path));
            db.setPassword(server.password());
            db.createDatabase();
            FbScript::run(db, StartupDb::script());
            FbTransaction t(&db);
            t.start();
            FbStatement st(&db, &t);
            st.setSql(QStringLiteral("insert into \"tDatabase\" (\"fScheme\") values (:s)"));
            st.setParam(QStringLiteral("s"), StartupDb::schemeText());
            st.execute();
            t.commit();
            db.close();
        }
        Folder f;
        // The settings hold the right user but a wrong password, so the server refuses and the
        // account prompt is asked.
        writeSettings(f, pathXml(server.databaseName(path)) + QStringLiteral("<user>SYSDBA</user><pwd>wrong</pwd>"));
        QStringList asked;
        int tries = 0;
        AppServices::hooks().accountPrompt = [&](QString &user, QString &password) {
            asked << user;
            // The first answer is still wrong and the second is the real password, so the prompt
            // is asked twice, each time with the user from the settings.
            password = ++tries == 1 ? QStringLiteral("still-wrong") : server.password();
            return true;
        };
        auto m = start(f);
        // Cleared right after start so later tests run without a prompt.
        AppServices::hooks().accountPrompt = nullptr;
        QVERIFY2(m->Connected(), qPrintable(m_messages.join(u'\n')));
        QCOMPARE(asked, (QStringList{QStringLiteral("SYSDBA"), QStringLiteral("SYSDBA")}));
        // For the open connection, ServerNameOf yields the test server's name.
        QCOMPARE(ServerNameOf(m->dtbMain), server.serverName());
        auto s = finish(m, f);
        // The account that opened the connection is remembered, protected.
        const QString pwd = s->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("pwd"))->Content().AsString();
        QVERIFY(IsProtectedText(pwd));
        QCOMPARE(UnprotectText(pwd), server.password());
    }

    void cancelledAccountPromptShowsTheServersError() {
        FbTestServer server;
        if (!server.start()) QSKIP(qPrintable(server.error()));
        Folder f;
        writeSettings(f, pathXml(server.databaseName(server.folder() + QStringLiteral("/none.fdb"))) +
                             QStringLiteral("<pwd>wrong</pwd>"));
        int asked = 0;
        // The prompt is asked once and cancelled. The server's error is then shown as the only
        // message, and the login window still appears once, where it is cancelled.
        AppServices::hooks().accountPrompt = [&](QString &, QString &) { return ++asked, false; };
        onLoginWindow([](TfrmLogin &w) { w.btnCancel->click(); });
        auto m = start(f);
        AppServices::hooks().accountPrompt = nullptr;
        QVERIFY(!m->Connected());
        QCOMPARE(asked, 1);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY(m_messages.first().startsWith(QStringLiteral("Не удалось установить соединение\r\r")));
        QCOMPARE(m_windows, 1);
    }

    void errorInTheSilentLoginIsShown() {
        Folder f;
        // A trigger that refuses inserts into tUser makes creating the administrator fail during
        // the silent login. The trigger's text is shown once, and the login window follows.
        QVERIFY(StartupDb::makeStartupDatabase(f.db(), {}, true,
                                               QStringLiteral("create exception eNoUser 'Пользователь не создан';\n"
                                                              "set term ^ ;\ncreate trigger \"tUserNo\" for \"tUser\" before insert as "
                                                              "begin exception eNoUser; end^\nset term ; ^\n"))
                    .isEmpty());
        writeSettings(f, pathXml(f.db()));
        onLoginWindow([](TfrmLogin &w) { w.btnCancel->click(); });
        auto m = start(f);
        QVERIFY(!m->Connected());
        QCOMPARE(m_windows, 1);
        QCOMPARE(m_messages.size(), 1);
        QVERIFY2(m_messages.first().contains(QStringLiteral("Пользователь не создан")), qPrintable(m_messages.first()));
    }

    void pathOutsideWindows1251RoundTripsAndOpens() {
        Folder f;
        // The folder name holds characters that Windows-1251 lacks, while the file name is
        // Cyrillic.
        const QString folder = f.file(QStringLiteral("jörg 中文"));
        QVERIFY(QDir().mkpath(folder));
        const QString db = folder + QStringLiteral("/база.fdb");
        QVERIFY(StartupDb::makeStartupDatabase(db).isEmpty());
        {
            TqdNode settings(nullptr, QStringLiteral("params"));
            settings.ForceChild(QStringLiteral("connection"))->ForceChild(QStringLiteral("path"))->Content().SetString(db);
            XmlSaveFile(&settings, f.file(QStringLiteral("settings.xml")));
        }
        // Two runs: the path must survive being read and rewritten twice and still open the
        // database.
        for (int run = 0; run < 2; ++run) {
            auto m = start(f);
            QVERIFY2(m->Connected(), qPrintable(m_messages.join(u'\n')));
            auto s = finish(m, f);
            QCOMPARE(s->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("path"))->Content().AsString(), db);
        }
        QFile file(f.file(QStringLiteral("settings.xml")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Characters outside Windows-1251 are saved as character references, while the Cyrillic
        // name stays as Windows-1251 bytes.
        QVERIFY(file.readAll().contains("j&#x00F6;rg &#x4E2D;&#x6587;/" + Cp1251::encode(u"база.fdb")));
        QVERIFY(m_messages.isEmpty());
    }

    void unreadableStoredPasswordCountsAsNoneAndStays() {
        Folder f;
        QVERIFY(StartupDb::makeStartupDatabase(f.db()).isEmpty());
        // Protected under a key this account does not have.
        const QString foreign = QStringLiteral("{VRP1}") + QString::fromLatin1(QByteArray(48, 'k').toBase64());
        writeSettings(f, pathXml(f.db()) + QStringLiteral("<user>SYSDBA</user><pwd>") + foreign + QStringLiteral("</pwd>"));
        auto m = start(f);
        QVERIFY2(m->Connected(), qPrintable(m_messages.join(u'\n')));
        // A pwd that cannot be unprotected counts as absent, so the connection uses the default
        // administrator password.
        QCOMPARE(m->dtbMain.password(), DefaultAdminPassword(*m));
        auto s = finish(m, f);
        // The stored value is written back unchanged.
        QCOMPARE(s->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("pwd"))->Content().AsString(), foreign);
        QVERIFY(m_messages.isEmpty());
    }

    void settingsAreWrittenWhenTheKeyCannotBeMade() {
        Folder f;
        QVERIFY(StartupDb::makeStartupDatabase(f.db()).isEmpty());
        writeSettings(f, pathXml(f.db()) + QStringLiteral("<user>SYSDBA</user><pwd>plain</pwd>"));
        // The key's folder would have to be made inside a file.
        QFile blocker(f.file(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QByteArray savedKey = qgetenv("VR_KEY_FILE");
        // The key path lies under a plain file, so the key's folder cannot be made.
        qputenv("VR_KEY_FILE", QFile::encodeName(f.file(QStringLiteral("blocker/key"))));
        // Restores the run's key path when the test ends, whether it passes or fails.
        const auto restore = qScopeGuard([&] { qputenv("VR_KEY_FILE", savedKey); });
        auto m = start(f);
        QVERIFY2(m->Connected(), qPrintable(m_messages.join(u'\n')));
        // Removed here so that its presence after finish shows the exit still wrote its files.
        QFile::remove(f.file(QStringLiteral("links.txt")));
        auto s = finish(m, f);
        TqdNode *conn = s->ChildByName(QStringLiteral("connection"));
        // Without a key the password stays in plain text instead of being lost.
        QCOMPARE(conn->ChildByName(QStringLiteral("pwd"))->Content().AsString(), QStringLiteral("plain"));
        QVERIFY(s->ChildByName(QStringLiteral("visual"))->Exists());   // written at this exit
        QVERIFY(QFile::exists(f.file(QStringLiteral("links.txt"))));
        QCOMPARE(m_messages.size(), 1);
        // A single message names the key path that failed.
        QVERIFY2(m_messages.first().contains(QStringLiteral("blocker/key")), qPrintable(m_messages.first()));
    }

    // An office on one server: the database made there by the launcher, two
    // stations logged in as two program users, a change of one seen by the other.
    void officeSharesOneDatabaseOnAServer() {
        FbTestServer server;
        if (!server.start()) QSKIP(qPrintable(server.error()));
        const QString name = server.databaseName(server.folder() + QStringLiteral("/office.gdb"));
        QProcess vr;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ISC_USER"), QStringLiteral("SYSDBA"));
        env.insert(QStringLiteral("ISC_PASSWORD"), server.password());
        vr.setProcessEnvironment(env);
        // The launcher from VR_BIN_DIR creates the database on the server, using the account from
        // the ISC_ variables. The test waits up to 300000 ms for it to finish.
        vr.start(QDir(qEnvironmentVariable("VR_BIN_DIR")).filePath(QStringLiteral("vr")), {QStringLiteral("--create-db=") + name});
        QVERIFY(vr.waitForFinished(300000));
        QVERIFY2(vr.exitCode() == 0, vr.readAllStandardError().constData());
        QVERIFY(QFileInfo::exists(server.folder() + QStringLiteral("/office.gdb")));
        QVERIFY(!QFileInfo::exists(QDir::current().filePath(server.serverName() + u':')));   // nothing made here

        const QString account = QStringLiteral("<user>SYSDBA</user><pwd>") + server.password() + QStringLiteral("</pwd>");
        Folder a, b;
        writeSettings(a, pathXml(name) + account);
        writeSettings(b, pathXml(name) + account);
        // Station A: the first start makes the administrator "user", who adds anna.
        auto ma = start(a);
        QVERIFY2(ma->Connected(), qPrintable(m_messages.join(u'\n')));
        QCOMPARE(ma->CurrentUserName, QStringLiteral("user"));
        // anna is inserted through pUserInsert on A's write transaction, with a new id from
        // gObject and rights NN.
        const IqdVarListPtr anna = MakeVarList({Variant("aID"), Variant(ma->NewObjectIDWork(QStringLiteral("gObject")))});
        ExecCommand(ma->trnWorkWrite,
                    QStringLiteral("execute procedure \"pUserInsert\"(:aID, null, 'anna', '', '', '', '', 'NN', null)"), anna.get());
        // Station B: two users now, so the login window; anna has no password.
        onLoginWindow([](TfrmLogin &w) {
            w.edtUser->setEditText(QStringLiteral("anna"));
            w.edtPassword->clear();
            w.btnOK->click();
        });
        auto mb = start(b);
        QVERIFY2(mb->Connected(), qPrintable(m_messages.join(u'\n')));
        QCOMPARE(mb->CurrentUserName, QStringLiteral("anna"));
        QCOMPARE(ServerNameOf(mb->dtbMain), server.serverName());
        // A changes, B sees it at once.
        const IqdVarListPtr gid = MakeVarList({Variant("aGID"), Variant(QStringLiteral("424242"))});
        // A sets GID, and B's read-committed transaction must see the new value; it is compared
        // after trimming.
        ExecCommand(ma->trnWorkWrite, QStringLiteral("update \"tDatabase\" set \"GID\" = :aGID"), gid.get());
        FbTransaction read(&mb->dtbMain, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
        read.start();
        IqdVarListPtr row;
        SelectRow(read, QStringLiteral("select \"GID\" from \"tDatabase\""), nullptr, row);
        QCOMPARE(row->GetValue(QStringLiteral("GID")).toString().trimmed(), QStringLiteral("424242"));
        read.commit();
        finish(mb, b);
        // start(b) pointed dtmMain and the program folder at B, so both are set back to A before A
        // is finished.
        dtmMain = ma.get();
        SetProgramFolderForTests(a.dir.path());
        finish(ma, a);
    }
};

QTEST_MAIN(TestLogin)
#include "tst_login.moc"
