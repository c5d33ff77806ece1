/*
 * Tests that an upgrade at program start rewrites an older database's contact statements, which
 * listed their columns by hand and missed a user-added field, so they follow the fields of the
 * waiting scheme. A second test checks that a multi-choice field with many long choices is still
 * word-indexed. The helpers edit template XML held as Windows-1251 text, either adding a contact
 * field or putting back the hand-listed argument lists. initTestCase builds a base database with
 * five contacts and offices, an old and a new scheme, and possibly a server. It then relaunches
 * this executable as child processes that die at named upgrade points, four at a time. The
 * data-driven test reopens each killed folder and checks the schema, the stored scheme, the files
 * left behind, and that contacts can still be listed, added and edited.
 */
#include "../core/NewerScheme.h"
#include "../core/ProgramStart.h"
#include "../core/StartUpDriver.h"
#include "../core/UpgradeFixture.h"
#include "AppServices.h"
#include "Cp1251.h"
#include "DatabaseValidation.h"
#include "FbStatement.h"
#include "FbTestServer.h"
#include "MainWindowFixture.h"
#include "QDDBGrid.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmMainBackup.h"
#include "UdtmMainBackupUi.h"
#include "UdtmWork.h"
#include "UfmeContact.h"
#include "UfrmDataDlg.h"
#include "UfrmMain.h"
#include "UqdLayout.h"
#include "UqdScheme.h"
#include "UqdUpgrade.h"
#include "UqdXmlParser.h"

#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdio>

namespace {

// A field of the contact as the field setup writes it into the templates.
QString addContactField(const QString &templates, const QString &field) {
    const QString path = templates + QStringLiteral("/inc.qd/tables.xml");
    QString t = ReadCp1251File(path);
    // The anchor is the Contact name tag followed by the fields opening tag, with the template's
    // exact indentation. The new field element goes right after it, so it becomes the first field
    // listed.
    const QString table = QStringLiteral("<name>Contact</name>\n    <fields>");
    // Zero matches or more than one return an error text without editing. A changed template
    // layout therefore fails the caller's isEmpty check.
    if (t.count(table) != 1) return QStringLiteral("no contact table");
    t.replace(table, table + QStringLiteral("\n      <field>\n        ") + field + QStringLiteral("\n      </field>"));
    // An empty string means success, and every caller tests it with isEmpty.
    return WriteCp1251File(path, t) ? QString() : QStringLiteral("cannot write");
}
// Both the old-database builder and the fresh templates call this, so both sides describe the same
// single-line string column named Skype.
QString addSkype(const QString &templates) {
    return addContactField(templates, QStringLiteral("<name>Skype</name>\n        <type>string_s</type>\n        <caption>Скайп</caption>"));
}
// A multi-choice field.
QString addTags(const QString &templates) {
    // The field is marked virtual; manyLongChoicesAreIndexed fills its choices through tMCDict and
    // tMCData rows of class Contact.Tags.
    return addContactField(templates, QStringLiteral("<name>Tags</name>\n        <type>multi_case</type>\n        <caption>Метки</caption>\n"
                                                     "        <virtual>1</virtual>"));
}

// The argument list the current templates give pContactInsert and pContactUpdate. It is a
// bracketed form over the table's fields, so an added field such as fSkype appears in the
// statement, as the first test checks.
const QString kContactArgs = QStringLiteral(":\"fObject\", [fields;table;, ;:\"f$field_name\"]");
// The hand-written list has eleven named parameters and no fSkype, so a field added later is never
// passed.
const QString kOldContactArgs =
    QStringLiteral(":\"fObject\", :\"fGroup\", :\"fName\", :\"fFullName\", :\"fKind\", :\"fPhone\", :\"fEMail\", :\"fSite\", :\"fINN\", :\"fAddress\", :\"fNote\"");

// The templates as they were when the contact's statements listed their
// columns by hand, with the field the administrator had added.
QString makeOld(const QString &templates) {
    const QString ds = templates + QStringLiteral("/inc.qd/datasets.xml");
    QString t = ReadCp1251File(ds);
    // Each of the insert and update calls must appear exactly once. For Insert, the call with
    // kContactArgs is swapped for the same call with kOldContactArgs.
    for (const char *op : {"Insert", "Update"}) {
        const QString now = QStringLiteral("\"pContact%1\"(%2)").arg(QLatin1String(op), kContactArgs);
        if (t.count(now) != 1) return QStringLiteral("no contact statement ") + QLatin1String(op);
        t.replace(now, QStringLiteral("\"pContact%1\"(%2)").arg(QLatin1String(op), kOldContactArgs));
    }
    if (!WriteCp1251File(ds, t)) return QStringLiteral("cannot write");
    // Skype is added after the statements are reverted. Procedure and table then take the field
    // while the statements still do not pass it.
    return addSkype(templates);
}

QString contactQuery(const char *query) {
    // Reads the named query text of the Contact dataset from the global data module, or returns an
    // empty string when no Contact dataset is loaded.
    TqdNode *ds = dtmMain->FindDataset(QStringLiteral("Contact"));
    return ds ? ds->ChildByName(QStringLiteral("queries"))->ChildByName(QLatin1String(query))->Content().AsString() : QString();
}

QString settingsText(const QString &path, const QString &connection) {
    // Builds settings.xml with the database path and any extra connection elements, such as a user
    // and password for a server.
    return QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path>%2</connection></params>")
        .arg(path, connection);
}

// The start of the program killed part way: run in a process of its own
// (this test's executable with VR_TEST_KILLED_START naming the program
// folder), answers "Да" and dies at VR_UPGRADE_KILL_AT, "dialog" being the
// finished dialog waiting for "Закрыть".
int killedStart(int argc, char **argv) {
    QApplication app(argc, argv);
    InstallBackupUi();
    // Messages go to stderr instead of a window. They land in the merged output the parent reads
    // and shows when the child did not crash.
    AppServices::hooks().messageBox = [](const QString &text, const QString &, AppServices::Icon) {
        std::fprintf(stderr, "message: %s\n", text.toLocal8Bit().constData());
    };
    StartUpDriver driver;
    driver.beforeClose = [] { UpgradeKillPoint(QStringLiteral("dialog")); };
    driver.arm();
    // The folder comes from the environment startKill set, so each child opens the copy prepared
    // for its own case.
    SetProgramFolderForTests(qEnvironmentVariable("VR_TEST_KILLED_START"));
    auto *dm = new TdtmMain;
    dtmMain = dm;
    dm->DataModuleCreate({});
    // This is reached only if no kill point fired. It reports the connection state and the
    // captured dialog text.
    std::fprintf(stderr, "not killed; connected %d\n%s\n", int(dm->Connected()), driver.view.toLocal8Bit().constData());
    // Flushed first because _Exit skips stdio cleanup, and the text would otherwise be lost.
    std::fflush(stderr);
    // _Exit with code 3 is a normal exit, so the parent records crashed as false and the row fails
    // showing this output.
    std::_Exit(3);
}

} // namespace

// A database whose contact statements were listed by hand, with a field
// added, gets statements that follow its fields from the waiting scheme.
class TestUserFieldsUpgrade : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // The killed upgrades' shared parts: a database made from the templates
    // with contacts and offices, the old scheme it stores, the scheme with a
    // field of the contact added, and a server.
    QString m_baseDb;
    // The scheme stored in the base database; a completed upgrade's pre-upgrade copy must still
    // hold exactly this text.
    QString m_oldScheme;
    // Path of the scheme built from fresh templates plus Skype. It is copied as scheme.new.xml
    // into each case and later compared with the scheme stored after a completed upgrade.
    QString m_newScheme;
    // Keys of the five contacts made in initTestCase; each row checks that every one is still
    // listed.
    QStringList m_contacts;
    FbTestServer m_server;
    // When the server fails to start, no server cases are registered.
    bool m_serverRuns = false;

    // One killed start, made in initTestCase, several at a time.
    struct KillCase {
        // Also serves as the row's data tag and as the key in m_killMap.
        QString name;
        bool server = false;
        // The kill point, passed to the child as VR_UPGRADE_KILL_AT.
        QString point;
        // The answer the next start gives when it asks. It does not affect the killed start
        // itself.
        bool yes = true;
        // Holds the program folder, the database copy and the key folder until the test row's
        // cleanup stops and frees it.
        std::unique_ptr<MainWindowFixture> fix;
        std::unique_ptr<QProcess> process;
        // True when the child ended by a crash, including being killed after the wait in endKill.
        bool crashed = false;
        QString output;
    };
    // std::map keeps each entry's address fixed, so the pointers in m_killOrder stay valid as more
    // cases are added.
    std::map<QString, KillCase> m_killMap;
    QList<KillCase *> m_killOrder;

    void addKill(bool server, const QString &point, bool yes) {
        // Example names are "server stage8, then no" and "embedded copy".
        const QString name = QStringLiteral("%1 %2%3").arg(server ? QStringLiteral("server") : QStringLiteral("embedded"), point,
                                                           yes ? QString() : QStringLiteral(", then no"));
        // operator[] creates the entry. A repeated name would reuse it and list it twice in
        // m_killOrder.
        KillCase &k = m_killMap[name];
        k.name = name;
        k.server = server;
        k.point = point;
        k.yes = yes;
        m_killOrder << &k;
    }
    // The program folder with the database and the waiting scheme, and the
    // killed start on it, started.
    void startKill(KillCase &k) {
        k.fix = std::make_unique<MainWindowFixture>();
        MainWindowFixture &fix = *k.fix;
        QVERIFY(fix.dir.isValid() && fix.keyDir.isValid());
        // Each case gets its own copies of the base database and the waiting scheme, so concurrent
        // children never share those files.
        fix.db = fix.dir.filePath(QStringLiteral("vr.gdb"));
        QVERIFY(QFile::copy(m_baseDb, fix.db));
        QVERIFY(QFile::copy(m_newScheme, fix.dir.filePath(QStringLiteral("scheme.new.xml"))));
        // A server case reaches its database through the test server, with SYSDBA and the server's
        // password in the connection settings.
        if (k.server) {
            fix.server = m_server.serverName();
            fix.connection = QStringLiteral("<user>SYSDBA</user><pwd>%1</pwd>").arg(m_server.password());
        }
        writeTestFile(fix.dir.filePath(QStringLiteral("settings.xml")), Cp1251::encode(settingsText(fix.path(), fix.connection)));
        // The fixture's database maker is replaced by one that makes nothing and reports no error,
        // leaving the copied database in place.
        fix.makeDatabase = [](const QString &) { return QString(); };
        k.process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child receives its folder, its kill point and a key file path inside the case's own
        // key folder.
        env.insert(QStringLiteral("VR_TEST_KILLED_START"), fix.dir.path());
        env.insert(QStringLiteral("VR_UPGRADE_KILL_AT"), k.point);
        env.insert(QStringLiteral("VR_KEY_FILE"), fix.keyDir.filePath(QStringLiteral("key")));
        // The engine's shared files of its own: a process killed with them
        // in hand leaves its state to nobody else.
        const QString lock = fix.dir.filePath(QStringLiteral("killed-lock"));
        QVERIFY(QDir().mkpath(lock));
        env.insert(QStringLiteral("FIREBIRD_LOCK"), lock);
        k.process->setProcessEnvironment(env);
        // Merged channels let endKill read stdout and stderr as one text for failure messages.
        k.process->setProcessChannelMode(QProcess::MergedChannels);
        // The child is this same executable with no arguments. main sees VR_TEST_KILLED_START and
        // runs killedStart instead of the tests.
        k.process->start(QCoreApplication::applicationFilePath(), QStringList());
    }
    void endKill(KillCase &k) {
        if (!k.process) return;
        // A child still running after 90 seconds is killed here, and QProcess reports that as a
        // crash exit too.
        if (!k.process->waitForFinished(90000)) {
            k.process->kill();
            k.process->waitForFinished();
        }
        k.crashed = k.process->exitStatus() == QProcess::CrashExit;
        k.output = QString::fromLocal8Bit(k.process->readAll());
        // Only the process is released here; the fixture stays until the test row ends.
        k.process.reset();
    }

    static QPlainTextEdit *editor(TfrmDataDlg &d, const char *field) {
        // Finds the layout row by field name and returns its editor only when it is a
        // QPlainTextEdit. Otherwise it returns null, which type reports under the field's name.
        auto *row = d.Layout->RowByName(QLatin1String(field));
        return row ? qobject_cast<QPlainTextEdit *>(row->Editor()) : nullptr;
    }
    static void type(TfrmDataDlg &d, const char *field, const QString &text) {
        QPlainTextEdit *e = editor(d, field);
        QVERIFY2(e, field);
        e->setFocus();
        // Selecting everything first makes the typed text replace the current value. Each
        // character is then sent as its own key event, so the editor's input handling runs as it
        // would for a user.
        e->selectAll();
        for (QChar c : text) QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QCOMPARE(e->toPlainText(), text);
    }
    // Ctrl+key on the contact list with the editor driven by act, OK pressed.
    static void keyInContacts(Qt::Key key, const std::function<void(TfrmDataDlg &)> &act) {
        int shown = 0;
        // The hook receives each dialog the key opens. act fills the dialog, then OK is clicked;
        // if the dialog is still visible, Cancel closes it so the key press can return.
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            ++shown;
            act(d);
            if (d.isVisible()) QTest::mouseClick(d.btnOK, Qt::LeftButton);
            if (d.isVisible()) d.btnCancel->click();
        };
        // The guard clears the static hook on every exit, including an early return from a failed
        // check, so later dialogs are not driven by this lambda.
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        // Pending deferred deletes run first, so objects already scheduled for deletion are gone
        // before the main window is activated.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
        auto *grid = qobject_cast<TfmeContact *>(frmMain->fmeContact)->grdContact;
        grid->setFocus();
        QTest::keyClick(grid, key, Qt::ControlModifier);
        // Exactly one dialog must have opened for the key press.
        QCOMPARE(shown, 1);
    }

private slots:
    void olderDatabaseGetsStatementsThatFollowItsFields() {
        QVERIFY(m_dir.isValid());
        const QString program = m_dir.filePath(QStringLiteral("program"));
        // The program folder is built from templates edited by makeOld, giving the hand-listed
        // statements plus Skype.
        const QString error = MakeOlderDatabase(program, makeOld);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString db = program + QStringLiteral("/vr.gdb");
        {
            // The broken state: the procedure takes the field, the statement does not pass it.
            TestDb d(db);
            // Expects 12 input parameters, the eleven of kOldContactArgs plus fSkype, while the
            // stored insert statement still ends at fNote.
            QCOMPARE(d.one(QStringLiteral("select count(*) from rdb$procedure_parameters where rdb$procedure_name = 'pContactInsert' "
                                          "and rdb$parameter_type = 0")).toInt(), 12);
            std::unique_ptr<TqdNode> scheme = XmlLoadString(RealDb::StoredScheme(db));
            TqdNode *contact = FindEntry(scheme->ChildByName(QStringLiteral("datasets")), QStringLiteral("Contact"));
            QVERIFY(contact);
            const QString insert = NodeText(contact->ChildByName(QStringLiteral("queries")), QStringLiteral("insert"));
            QVERIFY2(insert.contains(QStringLiteral(":\"fNote\"")) && !insert.contains(QStringLiteral("fSkype")), qPrintable(insert));
        }

        // The system's templates with the same field wait beside the program.
        const QString fresh = m_dir.filePath(QStringLiteral("fresh"));
        QVERIFY(RealDb::CopyTemplates(fresh).isEmpty());
        QVERIFY(addSkype(fresh).isEmpty());
        // The newer scheme is written as scheme.new.xml beside the program, where start.open picks
        // it up.
        MakeNewerScheme(fresh, program + QStringLiteral("/scheme.new.xml"));
        writeTestFile(program + QStringLiteral("/settings.xml"),
                      Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>").arg(db)));
        ProgramStart start;
        const QString failed = start.open(program);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        TdtmMain *dm = start.dm.get();
        // After the start, insert and update pass fSkype as a parameter, and select and refresh
        // read it through the alias c.
        for (const char *q : {"insert", "update"})
            QVERIFY2(contactQuery(q).contains(QStringLiteral(":\"fSkype\"")), qPrintable(contactQuery(q)));
        for (const char *q : {"select", "refresh"})
            QVERIFY2(contactQuery(q).contains(QStringLiteral("c.\"fSkype\"")), qPrintable(contactQuery(q)));

        // The statement now runs against the procedure.
        {
            FbStatement st(&dm->dtbMain, &dm->trnWorkWrite);
            // The statement opens its own transaction on trnWorkWrite, which is committed
            // explicitly below.
            st.setAutoStartTransaction(true);
            st.setSql(contactQuery("insert"));
            // Every parameter is set to null first, so only the four named below carry values.
            for (const QString &p : st.paramNames()) st.setParam(p, Variant::null());
            st.setParam(QStringLiteral("fObject"), Variant(QStringLiteral("UP0000000001")));
            st.setParam(QStringLiteral("fGroup"), Variant(dm->CurrentUserGroup));
            st.setParam(QStringLiteral("fName"), Variant(QStringLiteral("Ромашка")));
            st.setParam(QStringLiteral("fSkype"), Variant(QStringLiteral("romashka")));
            st.execute();
            st.close();
            dm->trnWorkWrite.commit();
        }
        // The program is closed before TestDb opens the same file to read the committed row.
        start.close();
        TestDb d(db);
        QCOMPARE(d.one(QStringLiteral("select \"fSkype\" from \"tContact\" where \"fObject\" = 'UP0000000001'")).toString(), QStringLiteral("romashka"));
    }

    // The word index reads the texts of a multi-choice field as one; many
    // long choices, together longer than a text it reads at once, no longer
    // stop the record's save.
    void manyLongChoicesAreIndexed() {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, addTags);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        try {
            TestDb d(program + QStringLiteral("/vr.gdb"));
            // The word index is switched on for the database before the record is indexed.
            d.exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1"));
            d.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fName\", \"fKind\", \"fGroup\") values ('TC0000000001', 'Фирма', '-3', '-3')"));
            d.exec(QStringLiteral("insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") "
                                  "values ('TC0000000001', 0, current_timestamp, 'Contact', 1)"));
            // There are 25 choices, each being Метка, one letter counted from А, a space and 230
            // щ, so 237 characters each. Together they come to 5925 characters.
            for (int i = 0; i < 25; ++i) {
                // Pads i to ten digits, so keys run from TL0000000000 to TL0000000024.
                const QString key = QStringLiteral("TL%1").arg(i, 10, 10, QLatin1Char('0'));
                d.exec(QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values ('%1', '%2', 'Contact.Tags')")
                           .arg(key, QStringLiteral("Метка%1 ").arg(QChar(u'А' + i)) + QString(230, u'щ')));
                // Each choice is linked to the contact by a tMCData row with its own TD key, whose
                // fVal names the dictionary entry.
                d.exec(QStringLiteral("insert into \"tMCData\" (\"fObject\", \"fRef\", \"fClass\", \"fVal\") values ('TD%1', 'TC0000000001', 'Contact.Tags', '%2')")
                           .arg(i, 10, 10, QLatin1Char('0'))
                           .arg(key));
            }
            d.exec(QStringLiteral("execute procedure \"pFTIObject\"('TC0000000001')"));
            // Words are matched in upper case: the contact's name, the first choice (i = 0, letter
            // А) and the last (i = 24, letter Ш). Text from both ends of the joined choices must
            // therefore be indexed, once each.
            for (const char *word : {"ФИРМА", "МЕТКАА", "МЕТКАШ"})
                QVERIFY2(d.count(QStringLiteral("tFTI"), QStringLiteral("where \"fObject\" = 'TC0000000001' and \"fWord\" = '%1'").arg(QString::fromUtf8(word))) == 1, word);
            d.t.commit();
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    void initTestCase() {
        QVERIFY(m_dir.isValid());
        InstallBackupUi();
        MainWindowFixture base;
        QString error = base.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        for (int i = 0; i < 5; ++i) {
            // add puts a new key with the given prefix in place of {id} and returns it; the phone
            // and name carry the loop index.
            const QString c = base.add("KC", QStringLiteral("Contact"),
                                       QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fPhone\", \"fKind\") "
                                                      "values ('{id}', '%1', 'Фирма %2', '+7 495 %2', '-3')")
                                           .arg(base.group())
                                           .arg(i));
            // Each contact gets one office pointing at it, making five offices with KO keys, which
            // every row later counts.
            base.add("KO", QStringLiteral("Office"),
                     QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\") values ('{id}', '%1', 'Главный офис', '-3')")
                         .arg(c));
            m_contacts << c;
        }
        // The database is stopped before copying, so the copy is taken from a closed file.
        base.stop();
        m_baseDb = m_dir.filePath(QStringLiteral("base.gdb"));
        QVERIFY(QFile::copy(base.db, m_baseDb));
        {
            // Every statement of an upgrade commits alone: no need to wait for the disk.
            FbDatabase async;
            async.setDatabaseName(m_baseDb);
            async.open();
            UpgradeFixture::asyncWrites(async);
            async.close();
        }
        m_oldScheme = RealDb::StoredScheme(m_baseDb);
        QVERIFY(!m_oldScheme.isEmpty());
        const QString fresh = m_dir.filePath(QStringLiteral("killed-fresh"));
        // The new scheme comes from fresh templates plus Skype, the same field makeOld adds, so
        // the upgrade adds exactly that column.
        QVERIFY(RealDb::CopyTemplates(fresh).isEmpty());
        QVERIFY(addSkype(fresh).isEmpty());
        m_newScheme = m_dir.filePath(QStringLiteral("killed-scheme.xml"));
        MakeNewerScheme(fresh, m_newScheme);
        m_serverRuns = m_server.start();
        if (m_serverRuns) {
            // The server credentials are put in this process's environment for connections it
            // makes later.
            qputenv("ISC_USER", "SYSDBA");
            qputenv("ISC_PASSWORD", m_server.password().toUtf8());
        }

        // The kill moments: each stage of the upgrade on the server, where
        // the database changes in place; on a local database, which changes
        // only at once, the points around the copy and a few stages.
        const QStringList around{QStringLiteral("backup"), QStringLiteral("copy")};
        const QStringList end{QStringLiteral("placed"), QStringLiteral("dialog")};
        QStringList stages;
        for (int stage = 1; stage <= 14; ++stage) stages << QStringLiteral("stage%1").arg(stage);
        // Local yes cases are backup, copy, stage2, stage8, stage14, placed and dialog, seven in
        // all. With a server there are eighteen more: backup, copy, stage1 to stage14, placed and
        // dialog.
        for (const QString &point : around + QStringList{QStringLiteral("stage2"), QStringLiteral("stage8"), QStringLiteral("stage14")} + end)
            addKill(false, point, true);
        if (m_serverRuns)
            for (const QString &point : around + stages + end) addKill(true, point, true);
        // The no cases are one local case at stage13, plus server copy and server stage8, giving
        // 28 rows with a server and 8 without.
        addKill(false, QStringLiteral("stage13"), false);
        if (m_serverRuns) {
            addKill(true, QStringLiteral("copy"), false);
            addKill(true, QStringLiteral("stage8"), false);
        }
        // Four killed starts at a time.
        for (qsizetype i = 0; i < m_killOrder.size(); ++i) {
            if (i >= 4) endKill(*m_killOrder.at(i - 4));
            startKill(*m_killOrder.at(i));
        }
        // Ends the remaining cases; endKill returns at once for those already ended, because their
        // process was reset.
        for (KillCase *k : std::as_const(m_killOrder)) endKill(*k);
    }

    // An upgrade at start killed at a moment of it; the next start, answered
    // as given, leaves a whole database and a program that works on it.
    void killedUpgradeLeavesAWorkingProgram_data() {
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("point");
        QTest::addColumn<bool>("yes");   // the next start's answer, when it asks
        // Rows follow m_killOrder and are tagged with the case name, which the test uses to find
        // its KillCase.
        for (const KillCase *k : std::as_const(m_killOrder)) QTest::newRow(qPrintable(k->name)) << k->server << k->point << k->yes;
    }
    void killedUpgradeLeavesAWorkingProgram() {
        QFETCH(bool, server);
        QFETCH(QString, point);
        QFETCH(bool, yes);
        if (server && !m_serverRuns) QSKIP(qPrintable(m_server.error()));
        KillCase &k = m_killMap[QString::fromLatin1(QTest::currentDataTag())];
        // The child must have died at its point; if it exited instead, its output explains why.
        QVERIFY2(k.crashed, qPrintable(k.output));
        MainWindowFixture &fix = *k.fix;
        // Stops and frees the fixture even when a check fails, so every row releases its database
        // and folder.
        auto cleanup = qScopeGuard([&] {
            fix.stop();
            k.fix.reset();
        });
        const QString name = fix.path();
        // A server's database changed in place goes on at once; an upgrade
        // that had ended asks nothing either.
        const bool done = point == QLatin1String("placed") || point == QLatin1String("dialog");
        const bool partWay = server && point.startsWith(QLatin1String("stage"));
        const bool asks = !done && !partWay;
        // A no row exists only where the start asks or a server upgrade was caught part way.
        if (!yes) QVERIFY(asks || partWay);

        StartUpDriver driver;
        driver.answer = yes ? QMessageBox::Yes : QMessageBox::No;
        driver.arm();
        QString error = fix.startDatabase();
        driver.timer.stop();
        QVERIFY2(error.isEmpty(), qPrintable(error + u'\n' + driver.view));
        QCOMPARE(driver.asked, asks);
        // Without a question the upgrade goes ahead, so the row is checked as a yes; server stage8
        // then no still expects fSkype.
        if (asks) yes = driver.answer == QMessageBox::Yes;
        else yes = true;
        const QString skype = fix.one(QStringLiteral("select count(*) from rdb$relation_fields where rdb$relation_name = 'tContact' "
                                                     "and rdb$field_name = 'fSkype'"));
        // A yes leaves the column present and scheme.new.xml gone. A no leaves the column absent
        // and the waiting scheme in place for a later start.
        QCOMPARE(skype, yes ? QStringLiteral("1") : QStringLiteral("0"));
        QCOMPARE(QFileInfo::exists(fix.dir.filePath(QStringLiteral("scheme.new.xml"))), !yes);
        // The stored scheme must equal the new scheme file as read.
        if (yes) QCOMPARE(RealDb::StoredScheme(name), ReadCp1251File(m_newScheme));
        error = fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);

        // Every contact is listed.
        dtmWork->qryContact.fetchAll();
        QCOMPARE(dtmWork->qryContact.recordCount(), int(m_contacts.size()));
        for (const QString &c : std::as_const(m_contacts)) QVERIFY2(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(c)), qPrintable(c));
        // A new contact is saved through its editor, then changed.
        QString id;
        // Ctrl+Insert on the grid opens the editor for a new contact. Skype is typed only when the
        // column exists, and the dialog's record key is kept for the checks.
        keyInContacts(Qt::Key_Insert, [&](TfrmDataDlg &d) {
            type(d, "Name", QStringLiteral("Ромашка"));
            if (yes) type(d, "Skype", QStringLiteral("romashka"));
            id = d.RecordID();
        });
        QVERIFY2(fix.errors.isEmpty(), qPrintable(fix.errors.join(u'\n')));
        QCOMPARE(fix.one(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("Ромашка"));
        if (yes) QCOMPARE(fix.one(QStringLiteral("select \"fSkype\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("romashka"));
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(id)));
        // Ctrl+E on the located new contact opens its editor to change the phone.
        keyInContacts(Qt::Key_E, [&](TfrmDataDlg &d) { type(d, "Phone", QStringLiteral("+7 812 000")); });
        QVERIFY2(fix.errors.isEmpty(), qPrintable(fix.errors.join(u'\n')));
        QCOMPARE(fix.one(QStringLiteral("select \"fPhone\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("+7 812 000"));
        // The five offices made in initTestCase must survive the upgrade.
        QCOMPARE(fix.one(QStringLiteral("select count(*) from \"tOffice\" where \"fObject\" starting with 'KO'")), QStringLiteral("5"));
        fix.stop();

        // Validation runs after the fixture stops. A server path needs the server's password.
        const QString validation = validationErrors(name, server ? m_server.password() : QString());
        QVERIFY2(validation.isEmpty(), qPrintable(validation));
        // One copy before the upgrade, holding the old scheme, named in the log.
        const QStringList backups = QDir(fix.dir.path()).entryList({QStringLiteral("vr-*.gbk")});
        const QStringList copies = QDir(fix.dir.path()).entryList({QStringLiteral("vr-*.gdb")});
        // At most one backup file and one database copy may exist, and a completed upgrade must
        // leave exactly one of each.
        QVERIFY2(backups.size() <= 1 && copies.size() <= 1, qPrintable((backups + copies).join(u' ')));
        if (yes) {
            QCOMPARE(backups.size(), 1);
            QCOMPARE(copies.size(), 1);
            const QString copy = fix.dir.filePath(copies.first());
            // The log line is checked only when the driver captured text. On a server, the copy's
            // name carries the server prefix.
            QVERIFY2(driver.view.isEmpty() || driver.view.contains(QStringLiteral("Копия базы данных до обновления: ") + (server ? fix.server + u':' : QString()) + copy),
                     qPrintable(driver.view));
            // The copy still holds the old scheme, so it was taken before any change.
            QCOMPARE(RealDb::StoredScheme(server ? fix.server + u':' + copy : copy), m_oldScheme);
        }
        // No .upgrading file may remain in any case; .journal files must be gone only after a yes.
        QCOMPARE(QDir(fix.dir.path()).entryList({QStringLiteral("*.upgrading")}), QStringList());
        if (yes) QCOMPARE(QDir(fix.dir.path()).entryList({QStringLiteral("*.journal")}), QStringList());
    }
};

int main(int argc, char **argv) {
    // In a child started by startKill the tests never run; killedStart takes over and ends the
    // process itself.
    if (qEnvironmentVariableIsSet("VR_TEST_KILLED_START")) return killedStart(argc, argv);
    QApplication app(argc, argv);
    // AA_Use96Dpi fixes the font DPI, so layouts get the same sizes on every machine.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestUserFieldsUpgrade tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_userfields_upgrade.moc"
