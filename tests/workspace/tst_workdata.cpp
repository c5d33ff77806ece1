/*
 * Tests the working data module (f.work) and the main module (f.dm) on a database that WorkFixture
 * builds from templates edited in initTestCase. There Phone and INN get access lists, and the
 * contact search statement loses its people switch. Most tests reopen a dataset with reopen(),
 * which binds program variables between close and open, then check fields, parameters, signals or
 * rights; most close what they opened at the end. Rights are switched with actAs(), and init()
 * puts the administrator back before each test. Settings and access lists changed inside a test
 * are undone by scope guards.
 */
#include "WorkFixture.h"

#include "Cp1251.h"
#include "UqdScheme.h"
#include "UqdXmlDom.h"

#include <QAbstractItemModelTester>
#include <QFileInfo>
#include <QSignalSpy>
#include <sys/stat.h>

// The working data module on a database made from the system's templates.
class TestWorkData : public QObject {
    Q_OBJECT

    WorkFixture f;
    // Ids of the administrator and its group, saved before any actAs(), and of a second group
    // added in initTestCase for the rights tests.
    QString m_adminId, m_adminGroup, m_otherGroup;

    // Scheme node of the Contact table; the rights test sets and drops its table-wide access list
    // here.
    TqdNode *contactMeta() { return f.dm->TableMeta(QStringLiteral("Contact")); }

    // Writes the text into acl/allow/other, creating any missing nodes; it is stored as given, so
    // append, edit keeps its blank.
    static void setAcl(TqdNode *node, const QString &other) {
        node->ForceChild(QStringLiteral("acl"))->ForceChild(QStringLiteral("allow"))->ForceChild(QStringLiteral("other"))->Content().SetString(other);
    }
    static void dropAcl(TqdNode *node) {
        // ChildByName hands back a node whose Exists() tells whether the acl child is really
        // there; only an existing one is deleted.
        if (TqdNode *acl = node->ChildByName(QStringLiteral("acl")); acl->Exists()) delete acl;
    }

    // Binds program variables between close and open, so the new values take effect on this open.
    void reopen(FbDataSet &ds) {
        ds.close();
        f.dm->BindVariables(ds);
        ds.open();
    }

    // Keeps each line longer than 24 bytes, without its first 24 bytes or a trailing carriage
    // return, decoded from CP1251; shorter lines are dropped.
    QStringList traceTexts() {
        QStringList texts;
        for (const QByteArray &l : readTestFile(f.path("log.txt")).split('\n'))
            if (l.size() > 24) texts << Cp1251::decode(l.mid(24).chopped(l.endsWith('\r') ? 1 : 0));
        return texts;
    }

private slots:
    void initTestCase() {
        // This installation hides Phone and INN from other groups, and its
        // contact search statement has no switch for people.
        const QString error = f.start([](const QString &templates) {
            // Each edit runs only if the previous one returned no error, and the first error goes
            // back to start().
            QString e = TemplateEdit::contactFieldAcl(templates, QStringLiteral("Phone"), QStringLiteral("append,edit"));
            if (e.isEmpty()) e = TemplateEdit::contactFieldAcl(templates, QStringLiteral("INN"), QStringLiteral("edit"));
            if (e.isEmpty())
                e = TemplateEdit::replaceAfter(TemplateEdit::datasets(templates), TemplateEdit::ContactDataset, QStringLiteral(":\"np\""), QStringLiteral("'ZZZZZZZZZZZZ'"));
            return e;
        });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Kept so init() and the rights tests can act as the administrator again.
        m_adminId = f.dm->CurrentUserID;
        m_adminGroup = f.dm->CurrentUserGroup;
        // A second group for the users of the rights tests.
        m_otherGroup = f.dm->NewID();
        // Bound parameters are given as name and value pairs.
        f.exec(QStringLiteral("insert into \"tGroup\" (\"fObject\", \"fName\") values (:g, 'Другой отдел')"), {Variant("g"), Variant(m_otherGroup)});
    }

    void cleanupTestCase() { f.stop(); }

    // Each test starts as the administrator with rights A, whatever the previous test switched to.
    void init() { f.actAs(m_adminId, m_adminGroup, QStringLiteral("A")); }

    void creationSetsStatementsAndOpensNothing() {
        QStringList texts = traceTexts();
        // Keeps only the module's own trace lines. Their order is eight create steps, ten open
        // steps, then one more create step; the number is padded to four digits, so 7 becomes
        // 0007.
        texts.removeIf([](const QString &t) { return !t.startsWith(QStringLiteral("work data ")); });
        QStringList want;
        for (int i = 0; i <= 7; ++i) want << QStringLiteral("work data create %1").arg(i, 4, 10, QLatin1Char('0'));
        for (int i = 0; i <= 9; ++i) want << QStringLiteral("work data open %1").arg(i, 4, 10, QLatin1Char('0'));
        want << QStringLiteral("work data create 0008");
        QCOMPARE(texts, want);
        TdtmWork &w = *f.work;
        // Each of the nine datasets has its statement set, yet none is open after creation.
        for (FbDataSet *ds : {static_cast<FbDataSet *>(&w.qryContact), &w.qryOffice, &w.qryPeople, &w.qryEvent, &w.qryProject, &w.qryStage,
                              &w.qryCalendar, &w.qryEventList, &w.qryRemindNow}) {
            QVERIFY2(!ds->isActive(), qPrintable(ds->name()));
            QVERIFY2(!ds->selectSql().isEmpty(), qPrintable(ds->name()));
        }
        // Six of them, in this order, are the main module's user datasets; qryEvent, qryEventList
        // and qryRemindNow are not.
        QCOMPARE(f.dm->UserDataSets, (QList<FbDataSet *>{&w.qryContact, &w.qryOffice, &w.qryPeople, &w.qryProject, &w.qryStage, &w.qryCalendar}));
        // PollStamp was set at creation, less than 1.0/24 from now.
        QVERIFY(qAbs(w.PollStamp - DateValue::now()) < 1.0 / 24);
        // Program variables reach the current records.
        QVERIFY(FindValue(&f.dm->Values(), QStringLiteral("Contact")) != nullptr);
        QVERIFY(FindValue(&f.dm->Values(), QStringLiteral("Calendar")) != nullptr);
    }

    void joinAliasesAreDroppedOnlyWhereTheSwitchIsMissing() {
        // Only the contact-to-people alias is cleared, and every other pair keeps its default,
        // matching the one statement that lost its switch.
        TprgZoneAliases want = DefaultZoneAliases();
        want[zContact][zPeople].clear();
        QCOMPARE(f.dm->ZoneAliases, want);
    }

    void accessListsMatchWholeNames_data() {
        QTest::addColumn<QString>("other");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("admin");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("listed") << "append,edit" << "edit" << false << true;
        // Names match whole: edi is not edit.
        QTest::newRow("a part of a name") << "append,edit" << "edi" << false << false;
        QTest::newRow("not listed") << "append,edit" << "delete" << false << false;
        // The blank is not trimmed, so " edit" does not equal edit.
        QTest::newRow("blank after the comma") << "append, edit" << "edit" << false << false;
        // Rights A allow even with an empty list.
        QTest::newRow("administrator") << "" << "read" << true << true;
        // A null other adds no acl node, and a node without a list allows read.
        QTest::newRow("no list") << QString() << "read" << false << true;
    }
    void accessListsMatchWholeNames() {
        QFETCH(QString, other);
        QFETCH(QString, operation);
        QFETCH(bool, admin);
        QFETCH(bool, allowed);
        // A free-standing node, so the list never touches the scheme.
        TqdNode node(nullptr, QStringLiteral("field"));
        if (!other.isNull()) setAcl(&node, other);
        // Non-administrators get an empty rights string.
        f.actAs(m_adminId, m_adminGroup, admin ? QStringLiteral("A") : QString());
        QCOMPARE(f.dm->AclAllows(&node, operation), allowed);
    }

    void contactFieldsAndDetailsFollowTheRights_data() {
        QTest::addColumn<QString>("rights");
        QTest::addColumn<bool>("ownGroup");
        QTest::addColumn<bool>("detailAllowed");
        QTest::addColumn<bool>("phoneShown");
        QTest::addColumn<bool>("detailsShown");
        QTest::newRow("administrator") << "A" << false << false << true << true;
        // The user's group is the contact's group, so Phone shows.
        QTest::newRow("own group") << "" << true << false << true << true;
        QTest::newRow("other group") << "" << false << false << false << false;
        // detail in the table list opens the offices to the other group, while Phone stays hidden.
        QTest::newRow("other group, detail allowed") << "" << false << true << false << true;
    }
    void contactFieldsAndDetailsFollowTheRights() {
        QFETCH(QString, rights);
        QFETCH(bool, ownGroup);
        QFETCH(bool, detailAllowed);
        QFETCH(bool, phoneShown);
        QFETCH(bool, detailsShown);
        TdtmWork &w = *f.work;
        // Static, so the contact and its office are made once by the first data row and shared by
        // the rest.
        static QString contact;
        if (contact.isEmpty()) {
            // The contact belongs to the second group and has a phone, so each row can check
            // whether that phone is hidden.
            contact = f.addContact(QStringLiteral("ООО Права"), m_otherGroup, QStringLiteral("+7 495 111"));
            w.qryOffice.close();
            f.dm->BindVariables(w.qryOffice);
            w.qryOffice.open();
            w.qryOffice.append();
            w.qryOffice.fieldByName(QStringLiteral("fName"))->setValue(QStringLiteral("Главный офис"));
            w.qryOffice.fieldByName(QStringLiteral("fContact"))->setValue(contact);
            // The office is posted and committed so the detail check has one row to find.
            w.qryOffice.post();
            f.dm->trnWorkWrite.commit();
        }
        // Phone and INN carry their lists from the templates; Name has none.
        QVERIFY(FindField(contactMeta(), QStringLiteral("Phone"))->ChildByName(QStringLiteral("acl"))->Exists());
        QVERIFY(!FindField(contactMeta(), QStringLiteral("Name"))->ChildByName(QStringLiteral("acl"))->Exists());
        // The table list without detail hides the offices from other groups; with it they show.
        setAcl(contactMeta(), detailAllowed ? QStringLiteral("append,edit,detail") : QStringLiteral("append,edit"));
        // Drops the table list after each row, so later rows and tests see only the templates'
        // lists.
        const auto restore = qScopeGuard([this] { dropAcl(contactMeta()); });
        // With ownGroup the user is in the contact's group; otherwise it is in the administrator's
        // group, which is foreign to the contact.
        f.actAs(QStringLiteral("USERTEST0001"), ownGroup ? m_otherGroup : m_adminGroup, rights);
        // The list shows all contacts for the rights table.
        f.dm->Settings()->ForceChild(QStringLiteral("view"))->ForceChild(QStringLiteral("all"))->ForceChild(QStringLiteral("contact"))->Content().SetString(
            QStringLiteral("1"));
        const auto viewAll = qScopeGuard([this] { f.dm->Settings()->ChildByName(QStringLiteral("view"))->Clear(); });
        if (!rights.contains(u'A')) {
            // Without the right to view all, the user sees only the own group's contacts.
            f.actAs(QStringLiteral("USERTEST0001"), ownGroup ? m_otherGroup : m_adminGroup, QStringLiteral("NV"));
        }
        reopen(w.qryContact);
        QVERIFY(w.qryContact.locate(QStringLiteral("fObject"), contact));
        // Checks that the contact model stays consistent while the checks below read it.
        QAbstractItemModelTester tester(w.srcContact(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(w.qryContact.fieldByName(QStringLiteral("fName"))->asString(), QStringLiteral("ООО Права"));
        // A hidden field reads as null.
        QCOMPARE(w.qryContact.fieldByName(QStringLiteral("fPhone"))->isNull(), !phoneShown);
        // Only administrator rights give an empty contact access list.
        QCOMPARE(w.ContactACL().isEmpty(), rights.contains(u'A'));
        // The grid reads the row it draws, not the current one.
        const int row = w.qryContact.recNo();
        const int phone = w.qryContact.fieldByName(QStringLiteral("fPhone"))->index();
        QCOMPARE(w.qryContact.rowValue(row, phone).isNull(), !phoneShown);

        reopen(w.qryOffice);
        // The contact's offices show exactly when detailsShown is set.
        QCOMPARE(w.qryOffice.isEmpty(), !detailsShown);
        w.qryOffice.close();
        w.qryContact.close();
    }

    void viewAllSettingAloneShowsOnlyOwnRecords() {
        TdtmWork &w = *f.work;
        f.dm->Settings()->ForceChild(QStringLiteral("view"))->ForceChild(QStringLiteral("all"))->ForceChild(QStringLiteral("contact"))->Content().SetString(
            QStringLiteral("1"));
        const auto restore = qScopeGuard([this] { f.dm->Settings()->ChildByName(QStringLiteral("view"))->Clear(); });
        // View-all is in the settings, but with rights N the projects stay filtered to the user's
        // own.
        f.actAs(QStringLiteral("USERTEST0001"), m_adminGroup, QStringLiteral("N"));
        QCOMPARE(w.ProjectUserFilter(), QStringLiteral("(p.\"fUser\" = ?\"aUser\")"));
        QCOMPARE(w.ProjectUserAnd(), QStringLiteral("and (p.\"fUser\" = ?\"aUser\")"));
        // NV adds the view right, so the filter is always true and the where part is empty.
        f.actAs(QStringLiteral("USERTEST0001"), m_adminGroup, QStringLiteral("NV"));
        QCOMPARE(w.ProjectUserFilter(), QStringLiteral("(1=1)"));
        QCOMPARE(w.ProjectUserWhere(), QString());
    }

    void quickMovesResyncTheDetailsOnceAfterTheLastOne() {
        TdtmWork &w = *f.work;
        // Eleven extra contacts leave room for ten next() moves from the first row.
        for (int i = 0; i < 11; ++i) f.addContact(QStringLiteral("Перебор %1").arg(i, 2, 10, QLatin1Char('0')), m_adminGroup);
        reopen(w.qryContact);
        reopen(w.qryOffice);
        reopen(w.qryEvent);
        // Lets the refreshes from the reopens settle before the spy starts counting.
        QTest::qWait(250);
        QSignalSpy offices(&w, &TdtmWork::OfficeRefreshed);
        int eventReads = 0;
        // Counts event reads; the scope guard removes the hook even if a check fails.
        w.qryEvent.AfterRefresh = [&eventReads](FbDataSet &) { ++eventReads; };
        const auto restore = qScopeGuard([&w] { w.qryEvent.AfterRefresh = nullptr; });
        w.qryContact.first();
        for (int i = 0; i < 10; ++i) w.qryContact.next();
        // The moves are not followed at once: nothing right after the loop or 60 ms later, then
        // one refresh within 2 s, still one 250 ms after that, and one event read.
        QCOMPARE(offices.count(), 0);
        QTest::qWait(60);
        QCOMPARE(offices.count(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(offices.count(), 1, 2000);
        QTest::qWait(250);
        QCOMPARE(offices.count(), 1);
        QCOMPARE(eventReads, 1);
        // The office list follows the contact now.
        QCOMPARE(w.qryOffice.param(QStringLiteral("Contact.fObject")).toString().trimmed(),
                 w.qryContact.fieldByName(QStringLiteral("fObject"))->asString().trimmed());

        // Inside a batch nothing is re-read.
        w.BeginBatch();
        // Five moves back inside the batch, then 300 ms of waiting, bring no refresh.
        for (int i = 0; i < 5; ++i) w.qryContact.prior();
        QTest::qWait(300);
        QCOMPARE(offices.count(), 1);
        w.EndBatch();
        QVERIFY(!w.InBatch());
        w.EndBatch();   // never below zero
        QVERIFY(!w.InBatch());
        w.qryOffice.close();
        w.qryEvent.close();
        w.qryContact.close();
    }

    void postsLandInTheOwnChanges() {
        TdtmWork &w = *f.work;
        // Cleared first, so the counts below hold only this test's posts.
        w.OwnChanges.clear();
        const QString contact = f.addContact(QStringLiteral("Свои правки"), m_adminGroup);
        QVERIFY(w.OwnChanges.contains(contact));
        reopen(w.qryEvent);
        w.qryEvent.append();
        w.qryEvent.fieldByName(QStringLiteral("fContact"))->setValue(contact);
        w.qryEvent.fieldByName(QStringLiteral("fRef"))->setValue(contact);
        w.qryEvent.fieldByName(QStringLiteral("fDateTime"))->setValue(Variant::fromDate(DateValue::now()));
        w.qryEvent.fieldByName(QStringLiteral("fDesc"))->setValue(QStringLiteral("звонок"));
        w.qryEvent.post();
        const QString event = w.qryEvent.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        // One contact and one event, and the list is kept sorted.
        QCOMPARE(w.OwnChanges.size(), 2);
        QVERIFY(w.OwnChanges.contains(event));
        QVERIFY(std::is_sorted(w.OwnChanges.begin(), w.OwnChanges.end()));
        // Event's own display format came with the scheme.
        QCOMPARE(w.qryEvent.fieldByName(QStringLiteral("fDateTime"))->displayFormat(), QStringLiteral("dd.mm.yyyy hh:nn"));
        w.qryEvent.close();
        w.qryContact.close();
    }

    void typeLengthReadsTheDigitsOfTheType_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<int>("length");
        QTest::newRow("varchar") << "varchar(60)" << 60;
        // The digits are read in turn, 1, 5 and 2, giving 152.
        QTest::newRow("numeric") << "numeric(15,2)" << 152;
        QTest::newRow("no digits") << "integer" << 0;
        // A null sql adds no type, so the name is unknown.
        QTest::newRow("unknown") << QString() << 0;
    }
    void typeLengthReadsTheDigitsOfTheType() {
        QFETCH(QString, sql);
        QFETCH(int, length);
        // Built from the data tag, for example test_type_no_digits, so each row adds its own type.
        const QString name = QStringLiteral("test_type_%1").arg(QTest::currentDataTag()).replace(u' ', u'_');
        if (!sql.isNull()) {
            // Added to the scheme's meta/types list and left there.
            TqdNode *type = f.dm->Scheme()->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("types"))->AddChild(QStringLiteral("type"));
            type->AddChild(QStringLiteral("name"))->Content().SetString(name);
            type->AddChild(QStringLiteral("sql"))->Content().SetString(sql);
        }
        QCOMPARE(f.work->TypeLength(name), length);
    }

    void templateDefaultIsTheNewestOfTheField() {
        f.exec(QStringLiteral("insert into \"tTemplate\" (\"fObject\", \"fTable\", \"fField\", \"fValue\") values ('ZZZZZZ000001', 'Contact', 'Note', 'старый')"));
        f.exec(QStringLiteral("insert into \"tTemplate\" (\"fObject\", \"fTable\", \"fField\", \"fValue\") values ('AAAAAA000002', 'Contact', 'Note', 'новый')"));
        f.exec(QStringLiteral("insert into \"tTemplate\" (\"fObject\", \"fTable\", \"fField\", \"fValue\") values ('AAAAAA000003', 'Contact', 'Site', 'другое')"));
        // Gives новый, inserted later, although its id sorts below the other Note row, so the
        // choice is not by highest id.
        QCOMPARE(f.work->TemplateDefault(QStringLiteral("Contact"), QStringLiteral("Note")), QStringLiteral("новый"));
        QCOMPARE(f.work->TemplateDefault(QStringLiteral("Contact"), QStringLiteral("Fax")), QString());
        // A quote in the table name gives an empty result instead of throwing.
        QCOMPARE(f.work->TemplateDefault(QStringLiteral("Con'tact"), QStringLiteral("Note")), QString());
    }

    void contactFilterBindsTheIdentifier() {
        TdtmWork &w = *f.work;
        const QString contact = f.addContact(QStringLiteral("Проектный"), m_adminGroup);
        // An id containing a quote; the project must still be found once the filter is on.
        const QString odd = QStringLiteral("O'BRIEN00001");
        // Renamed in place, so the project's fContact can refer to it.
        f.exec(QStringLiteral("update \"tContact\" set \"fObject\" = :n where \"fObject\" = :o"), {Variant("n"), Variant(odd), Variant("o"), Variant(contact)});
        f.exec(QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fPriority\") values ('PROJECT00001', :u, :c, 'Стройка', 1)"),
               {Variant("u"), Variant(m_adminId), Variant("c"), Variant(odd)});
        reopen(w.qryContact);
        QVERIFY(w.qryContact.locate(QStringLiteral("fObject"), odd));
        w.SetContactFilter(true);
        reopen(w.qryProject);
        // Exactly the one project of that contact.
        QCOMPARE(w.qryProject.recordCount(), 1);
        QCOMPARE(w.qryProject.fieldByName(QStringLiteral("fName"))->asString(), QStringLiteral("Стройка"));
        QCOMPARE(w.TopProjects.size(), 1);
        // TopProjects holds one pair for it, with 0 as its second value.
        QCOMPARE(w.TopProjects.at(0).second, 0);
        w.SetContactFilter(false);
        // Turning the filter off empties the contact_filter macro.
        QCOMPARE(w.qryProject.macro(QStringLiteral("contact_filter")), QString());
        w.qryProject.close();
        w.qryContact.close();
    }

    void editChecksRefuseForeignRecords() {
        TdtmWork &w = *f.work;
        const QString contact = f.addContact(QStringLiteral("Чужой"), m_otherGroup);
        f.dm->Settings()->ForceChild(QStringLiteral("view"))->ForceChild(QStringLiteral("all"))->ForceChild(QStringLiteral("contact"))->Content().SetString(
            QStringLiteral("1"));
        const auto restore = qScopeGuard([this] { f.dm->Settings()->ChildByName(QStringLiteral("view"))->Clear(); });
        reopen(w.qryContact);
        QVERIFY(w.qryContact.locate(QStringLiteral("fObject"), contact));
        // The administrator may edit a contact of another group.
        QVERIFY(w.CanEditContact());
        // A plain user outside the contact's group may not.
        f.actAs(QStringLiteral("USERTEST0001"), m_adminGroup, QString());
        QVERIFY(!w.CanEditContact());
        // CheckEditContact must throw; reaching QFAIL means it returned normally.
        try {
            w.CheckEditContact();
            QFAIL("no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Данные доступны только для просмотра"));
        }
        w.qryContact.close();
    }

    void temporaryFolderIsPrivateAndGoesAtExit() {
        // A fresh base for TMPDIR, restored by the guard after the test.
        QTemporaryDir base;
        QVERIFY(base.isValid());
        const QByteArray saved = qgetenv("TMPDIR");
        qputenv("TMPDIR", base.path().toLocal8Bit());
        const auto restore = qScopeGuard([&saved] { qputenv("TMPDIR", saved); });
        // WKM0000 is taken by a folder and WKM0001 by a link to another folder, so the module must
        // pass over both and use WKM0002.
        QVERIFY(QDir(base.path()).mkdir(QStringLiteral("WKM0000")));
        QTemporaryDir outside;
        QVERIFY(QFile::link(outside.path(), base.filePath(QStringLiteral("WKM0001"))));
        const QString folder = f.dm->GetTempFolder();
        QCOMPARE(folder, base.filePath(QStringLiteral("WKM0002/")));
        // A second call gives the same folder, not a new one.
        QCOMPARE(f.dm->GetTempFolder(), folder);
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // Only the owner may read, write and enter it.
        QCOMPARE(st.st_mode & 0777, 0700u);
        // Subfolders are numbered from 0000 in the order they are asked for.
        QCOMPARE(f.dm->NewTempFolder(), folder + QStringLiteral("0000/"));
        QCOMPARE(f.dm->NewTempFolder(), folder + QStringLiteral("0001/"));
        // A link inside goes, its target stays.
        writeTestFile(outside.filePath(QStringLiteral("keep.txt")), "keep");
        QVERIFY(QFile::link(outside.path(), folder + QStringLiteral("0001/link")));
        writeTestFile(folder + QStringLiteral("0000/doc.txt"), "x");
        // The whole folder goes, with the file in 0000 and the link in 0001.
        f.dm->RemoveTempFolder();
        QVERIFY(!QFileInfo::exists(folder));
        // Neither the link's target nor the link WKM0001 beside the folder is touched.
        QVERIFY(QFileInfo::exists(outside.filePath(QStringLiteral("keep.txt"))));
        QVERIFY(QFileInfo(base.filePath(QStringLiteral("WKM0001"))).isSymLink());
    }
};

QTEST_MAIN(TestWorkData)
#include "tst_workdata.moc"
