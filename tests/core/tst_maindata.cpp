/*
 * Checks the main data module against a real database it opens by itself. initTestCase builds a
 * startup database with the single user anna in a temporary folder and writes a settings file that
 * points at it. It makes that folder the program folder, creates the module, which connects on
 * creation, and adds a second user, boris, through a stored procedure. Qt Test runs the slots in
 * declaration order on this one module and its work read and write transactions, so notes inserted
 * by one slot stay visible to later ones. Message boxes are captured so that a failed connection
 * reports their text, and cleanupTestCase closes the shared contact data set before the
 * connection.
 */
#include "AppServices.h"
#include "StartupDatabase.h"
#include "UdtmMain.h"
#include "UqdVarUtils.h"

#include <QTemporaryDir>
#include <QtTest>

// The main data module's services on a database it logged into itself.
class TestMainData : public QObject {
    Q_OBJECT

    QTemporaryDir m_keyDir;
    // Holds the database, the settings file, the launcher script and its output; it is also the
    // program folder that every slot except the trace-log one relies on.
    QTemporaryDir m_dir;
    // Owns the module; the global dtmMain points at the same object, so the module is reset only
    // in cleanupTestCase, after the connection is closed.
    std::unique_ptr<TdtmMain> m_dm;
    // Texts given to the message box hook, in the order they arrive; they are joined into the
    // failure message when the module does not connect.
    QStringList m_messages;
    // It is a member and not a local because the program variables keep a pointer to it after
    // parametersTakeProgramVariables returns; cleanupTestCase closes it.
    FbDataSet m_contact;   // registered in the program variables for the run

    QString selectText(const QString &sql) {
        IqdVarListPtr row;
        SelectRow(m_dm->trnWorkRead, sql, nullptr, row);
        return row ? row->ValueAt(0).toString() : QStringLiteral("<none>");
    }

    // The parameter list alternates names and values, giving :id and :t. Because fObject is the
    // key, a second insert with the same id throws, which selectRowAndExecCommand relies on.
    void insertNote(const QString &id, const QString &text) {
        const IqdVarListPtr p = MakeVarList({Variant("id"), Variant(id), Variant("t"), Variant(text)});
        ExecCommand(m_dm->trnWorkWrite, QStringLiteral("insert into \"tNote\" (\"fObject\", \"fText\") values (:id, :t)"), p.get());
    }

    // Order matters: the work transactions come first, auto-commit makes each post commit on its
    // own, and the scheme SQL named by name is loaded before BindVariables fills its parameters
    // from the program variables. The data set is opened only after that.
    void openNotes(FbDataSet &ds, const QString &name = QStringLiteral("Note")) {
        m_dm->UseWorkTransactions(ds, QStringLiteral("qry") + name);
        ds.setAutoCommit(true);
        m_dm->LoadDataSetSQL(ds, name);
        m_dm->BindVariables(ds);
        ds.open();
    }

private slots:
    void initTestCase() {
        QVERIFY(m_keyDir.isValid() && m_dir.isValid());
        // Points the key file variable into its own temporary folder, so the run reads and writes
        // no key outside it.
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        // Replaces the interactive message box with a collector, so no dialog blocks the run.
        AppServices::hooks().messageBox = [this](const QString &text, const QString &, AppServices::Icon) { m_messages << text; };
        const QString db = m_dir.filePath(QStringLiteral("base.fdb"));
        // An empty result means the database was made; anna is given the rights AV, which the
        // SwitchUser checks below accept as administrator rights.
        QVERIFY(StartupDb::makeStartupDatabase(db, {{QStringLiteral("anna"), QString(), QStringLiteral("AV")}}).isEmpty());
        QFile f(m_dir.filePath(QStringLiteral("settings.xml")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Only the connection path is written; the module finds this file through the program
        // folder set next.
        f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>")
                    .arg(db).toUtf8());
        f.close();
        // Must come before the module is created, because DataModuleCreate reads its settings from
        // the program folder.
        SetProgramFolderForTests(m_dir.path());
        m_dm = std::make_unique<TdtmMain>();
        // The global is assigned before DataModuleCreate runs.
        dtmMain = m_dm.get();
        m_dm->DataModuleCreate({});
        // On failure the captured message box texts explain why the connection was refused.
        QVERIFY2(m_dm->Connected(), qPrintable(m_messages.join(u'\n')));
        // Adds boris, whose id USERBORIS001 and group GROUPB are the values the contact and
        // switch-user slots compare against.
        ExecCommand(m_dm->trnWorkWrite,
                    QStringLiteral("execute procedure \"pUserInsert\"('USERBORIS001', 'GROUPB', 'boris', '', '', '', '', 'NN', null)"));
    }

    // The contact data set is closed while its database is still connected; the module is then
    // destroyed before the owning pointer frees it.
    void cleanupTestCase() {
        m_contact.close();
        m_dm->CloseConnection();
        m_dm->DataModuleDestroy();
        m_dm.reset();
    }

    // All identifiers are 12 characters long. The last six characters grow from one call to the
    // next, so b sorts after a even though they come from two different methods. gAge is a fresh
    // generator, so its first value comes back as TST000000001.
    void newIdentifiersComeFromTheDatabase() {
        const QString a = m_dm->NewID();
        const QString b = m_dm->NewObjectIDWork(QStringLiteral("gObject"));
        const QString c = m_dm->NewObjectID(QStringLiteral("gAge"));
        QCOMPARE(a.size(), 12);
        QVERIFY(a != b);
        QVERIFY(a.mid(6) < b.mid(6));
        QCOMPARE(c, QStringLiteral("TST000000001"));
    }

    void newRecordGetsItsIdentifierAndNoneReferences() {
        FbDataSet ds;
        openNotes(ds);
        ds.append();
        ds.fieldByName(QStringLiteral("fText"))->setValue(QStringLiteral("запись"));
        ds.fieldByName(QStringLiteral("fParent"))->setValue(QStringLiteral("PARENT"));
        m_dm->AssignNewID(ds, QStringLiteral("fObject"));
        const QString id = ds.fieldByName(QStringLiteral("fObject"))->asString();
        QCOMPARE(id.size(), 12);
        m_dm->AssignNewID(ds, QStringLiteral("fObject"));   // a set identifier stays
        QCOMPARE(ds.fieldByName(QStringLiteral("fObject"))->asString(), id);
        // Only empty reference fields are filled: fContact becomes ObjectID::None, the preset
        // fParent is kept, fOwner is given a value and the non-reference fDate stays null.
        m_dm->FillNullRefFields(ds, QStringLiteral("Note"));
        QCOMPARE(ds.fieldByName(QStringLiteral("fContact"))->asString(), ObjectID::None);
        QCOMPARE(ds.fieldByName(QStringLiteral("fParent"))->asString(), QStringLiteral("PARENT"));
        QVERIFY(ds.fieldByName(QStringLiteral("fOwner"))->isNull() == false);
        QVERIFY(ds.fieldByName(QStringLiteral("fDate"))->isNull());
        // With auto-commit on, the insert is committed here, so selectText on another transaction
        // can see it.
        ds.post();
        // The insert statement's aUser came from the program variables.
        QCOMPARE(selectText(QStringLiteral("select \"fOwner\" from \"tNote\" where \"fObject\" = '%1'").arg(id)), m_dm->CurrentUserID);

        ds.edit();
        ds.fieldByName(QStringLiteral("fContact"))->setValue(QStringLiteral("C1"));
        ds.fieldByName(QStringLiteral("fOwner"))->setValue(QStringLiteral("O1"));
        // Unlike FillNullRefFields, this overwrites references that are already set, fOwner
        // included, and it leaves only the hierarchy field alone.
        ResetRefFields(ds, m_dm->TableMeta(QStringLiteral("Note")));
        QCOMPARE(ds.fieldByName(QStringLiteral("fContact"))->asString(), ObjectID::None);
        QCOMPARE(ds.fieldByName(QStringLiteral("fOwner"))->asString(), ObjectID::None);
        QCOMPARE(ds.fieldByName(QStringLiteral("fParent"))->asString(), QStringLiteral("PARENT"));   // hierarchy kept
        // Discards the edit so that the reset values never reach the database.
        ds.cancel();
        m_dm->ApplyDisplayFormats(ds, QStringLiteral("Note"));
        QCOMPARE(ds.fieldByName(QStringLiteral("fDate"))->displayFormat(), QStringLiteral("dd.mm.yyyy"));
        // Gives one value per field, in field order, which is why index 0 matches field(0).
        const QVector<Variant> values = DataSetToVarArray(ds);
        QCOMPARE(values.size(), ds.fieldCount());
        QCOMPARE(values.at(0).toString(), ds.field(0)->asString());
    }

    void parametersTakeProgramVariables() {
        FbDataSet &contact = m_contact;
        contact.setDatabase(&m_dm->dtbMain);
        contact.setTransaction(&m_dm->trnWorkRead);
        contact.setSelectSql(QStringLiteral("select \"fObject\" from \"tUser\" where \"fName\" = 'boris'"));
        contact.open();
        // Registers the open set under Contact, so a parameter named Contact.fObject takes that
        // set's current fObject value, here boris's id.
        AddDataSetValue(&m_dm->Values(), QStringLiteral("Contact"), &contact);
        FbDataSet ds;
        ds.setDatabase(&m_dm->dtbMain);
        ds.setTransaction(&m_dm->trnWorkRead);
        m_dm->AssignDataSetSQL(ds, m_dm->DatasetByName(QStringLiteral("Note")));
        // This parameter has no program variable behind it; binding must leave it as it was.
        ds.setParam(QStringLiteral("aOther"), QStringLiteral("keep"));
        m_dm->BindVariables(ds);
        QCOMPARE(ds.param(QStringLiteral("aUser")).toString(), m_dm->CurrentUserID);
        QCOMPARE(ds.param(QStringLiteral("Contact.fObject")).toString(), QStringLiteral("USERBORIS001"));
        QCOMPARE(ds.param(QStringLiteral("aOther")).toString(), QStringLiteral("keep"));
    }

    void schemeLookups() {
        TqdNode *note = m_dm->FindDataset(QStringLiteral("Note"));
        QVERIFY(note);
        // The Note data set has no _DlgCombo variant, so the lookup falls back to the plain entry;
        // asking twice gives the same node.
        QCOMPARE(m_dm->FindDataset(QStringLiteral("Note"), QStringLiteral("_DlgCombo")), note);
        QCOMPARE(m_dm->FindDataset(QStringLiteral("Note"), QStringLiteral("_DlgCombo")), note);
        // User has its own _DlgCombo variant, so the two lookups differ.
        QVERIFY(m_dm->FindDataset(QStringLiteral("User"), QStringLiteral("_DlgCombo")) != m_dm->FindDataset(QStringLiteral("User")));
        QVERIFY(!m_dm->FindDataset(QStringLiteral("Nope")));
        try {
            // Unlike FindDataset, DatasetByName throws for an unknown name instead of returning
            // null.
            m_dm->DatasetByName(QStringLiteral("Nope"));
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Table \"Nope\" not found"));
        }
        FbStatement q;
        m_dm->LoadQuerySQL(q, QStringLiteral("NoteList"));
        QCOMPARE(q.sql(), QStringLiteral("select * from \"tNote\" order by \"fObject\""));
    }

    void reloadWithoutRefreshStatementReopens() {
        FbDataSet list;
        openNotes(list, QStringLiteral("NoteList"));
        list.fetchAll();
        const int before = list.recordCount();
        insertNote(QStringLiteral("N0000000000B"), QStringLiteral("b"));
        // NoteList has no refresh statement, so the set is reopened and picks up the row inserted
        // after it was opened.
        m_dm->RefreshIfActive(list);
        list.fetchAll();
        QCOMPARE(list.recordCount(), before + 1);
        list.close();
        // On a closed set nothing is reopened.
        m_dm->RefreshIfActive(list);
        QVERIFY(!list.isActive());
    }

    void refreshKeepsTheCurrentRecord() {
        insertNote(QStringLiteral("N0000000000D"), QStringLiteral("d"));
        FbDataSet list;
        openNotes(list, QStringLiteral("NoteList"));
        QVERIFY(list.locate(QStringLiteral("fObject"), Variant(QStringLiteral("N0000000000D"))));
        const int row = list.recNo();
        // The new id sorts before N0000000000D in NoteList's order by fObject, so the kept record
        // moves down by exactly one row.
        insertNote(QStringLiteral("N0000000000A"), QStringLiteral("a"));   // sorts before it
        m_dm->RefreshKeepPosition(list);
        QCOMPARE(list.fieldByName(QStringLiteral("fObject"))->asString(), QStringLiteral("N0000000000D"));
        QCOMPARE(list.recNo(), row + 1);
    }

    void selectRowAndExecCommand() {
        IqdVarListPtr row = MakeVarList({Variant("x"), Variant(1)});
        // A query with no rows clears a row that was filled before the call.
        SelectRow(m_dm->trnWorkRead, QStringLiteral("select \"fName\" from \"tUser\" where \"fName\" = 'nobody'"), nullptr, row);
        QVERIFY(!row);
        // With an error text passed, an empty result throws instead of returning an empty row.
        QVERIFY_THROWS_EXCEPTION(Exception, SelectRow(m_dm->trnWorkRead, QStringLiteral("select 1 from \"tUser\" where 1 = 0"),
                                                      nullptr, row, QStringLiteral("пусто")));
        // Parameters that the statement does not use, such as unused here, are ignored.
        const IqdVarListPtr p = MakeVarList({Variant("aName"), Variant("anna"), Variant("unused"), Variant(5)});
        SelectRow(m_dm->trnWorkRead, QStringLiteral("select \"fName\", \"fRights\" from \"tUser\" where \"fName\" = :aName"), p.get(), row);
        QCOMPARE(row->GetValue(QStringLiteral("fRights")).toString(), QStringLiteral("AV"));
        // The helper query is closed again after each call.
        QVERIFY(!m_dm->qrySelectRow.isOpen());
        // A failing command is rolled back, whatever ran before it in that run.
        insertNote(QStringLiteral("N0000000000E"), QStringLiteral("e"));
        QVERIFY_THROWS_EXCEPTION(EFbError, insertNote(QStringLiteral("N0000000000E"), QStringLiteral("again")));
        // The failed command leaves the write transaction inactive.
        QVERIFY(!m_dm->trnWorkWrite.isActive());
        QCOMPARE(selectText(QStringLiteral("select \"fText\" from \"tNote\" where \"fObject\" = 'N0000000000E'")), QStringLiteral("e"));
    }

    void serverTimeIsNow() {
        const double t = m_dm->ServerTime();
        // DateValue counts days, so 1.0 / 24 / 60 is one minute: the server clock must agree with
        // the local one within a minute.
        QVERIFY(qAbs(t - DateValue::now()) < 1.0 / 24 / 60);
    }

    void switchUserNeedsAnAdministrator() {
        FbDataSet list;
        openNotes(list, QStringLiteral("Note"));
        m_dm->UserDataSets = {&list};
        const QString me = m_dm->CurrentUserID;
        // Passes for anna, whose rights AV count as administrator rights.
        m_dm->CheckAdmin();
        m_dm->SwitchUser(QStringLiteral("boris"));
        QCOMPARE(GetValueByPath(&m_dm->Values(), QStringLiteral("aUser")).toString(), QStringLiteral("USERBORIS001"));
        QCOMPARE(GetValueByPath(&m_dm->Values(), QStringLiteral("aGroup")).toString(), QStringLiteral("GROUPB"));
        // SwitchUser rebinds every data set in UserDataSets, so the open list sees the new aUser.
        QCOMPARE(list.param(QStringLiteral("aUser")).toString(), QStringLiteral("USERBORIS001"));
        // Only the program variables and bound parameters change; the logged-in name stays anna.
        QCOMPARE(m_dm->CurrentUserName, QStringLiteral("anna"));
        try {
            m_dm->SwitchUser(QStringLiteral("nobody"));
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Пользователь \"nobody\" не существует\""));
        }
        m_dm->SwitchUser(QStringLiteral("anna"));
        QCOMPARE(GetValueByPath(&m_dm->Values(), QStringLiteral("aUser")).toString(), me);
        // The list is a local, so the module must not keep a pointer to it once this slot ends.
        m_dm->UserDataSets.clear();
        const QString rights = m_dm->CurrentUserRights;
        // Rights other than AV, such as NV here, make SwitchUser refuse before it touches any
        // user; the real rights are restored afterwards.
        m_dm->CurrentUserRights = QStringLiteral("NV");
        try {
            m_dm->SwitchUser(QStringLiteral("boris"));
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Для выполнения операции необходимы права администратора"));
        }
        m_dm->CurrentUserRights = rights;
    }

    void launcherTakesOver() {
        const QString vr = m_dir.filePath(QStringLiteral("vr"));
        // No vr file exists in the program folder yet: the call throws and Terminated stays false.
        QVERIFY_THROWS_EXCEPTION(Exception, RunLauncherRestore());   // none there: the program keeps running
        QVERIFY(!m_dm->Terminated);
        QFile f(vr);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(m_dir.filePath(QStringLiteral("launched.txt"))).toUtf8());
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // With an executable vr present, the launcher is started with --restore-db=on and the
        // module is marked Terminated.
        RunLauncherRestore();
        QVERIFY(m_dm->Terminated);
        QFile out(m_dir.filePath(QStringLiteral("launched.txt")));
        // The script runs as a separate process, so its output file is polled until it shows up.
        QTRY_VERIFY(out.exists() && out.size() > 0);
        QVERIFY(out.open(QIODevice::ReadOnly));
        QCOMPARE(out.readAll(), QByteArray("--restore-db=on\n"));
        // Cleared again so that later slots see a running module.
        m_dm->Terminated = false;
    }

    void traceLogSwitchIsDecidedOnce() {
        QTemporaryDir dir;
        SetProgramFolderForTests(dir.path());
        // The first TraceLog call after the program folder is set decides, from whether enlog.bin
        // exists, if logging is on; here it is off.
        TraceLog(QStringLiteral("before"));   // no enlog.bin: off for the run
        QFile(dir.filePath(QStringLiteral("enlog.bin"))).open(QIODevice::WriteOnly);
        // Creating enlog.bin afterwards changes nothing, because the decision is already made, so
        // no log.txt appears.
        TraceLog(QStringLiteral("after"));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("log.txt"))));
        // Setting the program folder again makes the next call decide anew, and now it finds
        // enlog.bin.
        SetProgramFolderForTests(dir.path());
        TraceLog(QStringLiteral("on"));
        QFile::remove(dir.filePath(QStringLiteral("enlog.bin")));
        // Removing the switch file does not turn logging off for the rest of the run.
        TraceLog(QStringLiteral("still on"));
        QFile log(dir.filePath(QStringLiteral("log.txt")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        // Two lines end in CR LF; splitting on LF gives them plus an empty tail, which makes three
        // pieces.
        QCOMPARE(lines.size(), 3);
        QVERIFY(lines.at(0).endsWith(" on\r") && lines.at(1).endsWith(" still on\r"));
        // Restores the shared program folder for any slot that runs after this one.
        SetProgramFolderForTests(m_dir.path());
    }
};

QTEST_MAIN(TestMainData)
#include "tst_maindata.moc"
