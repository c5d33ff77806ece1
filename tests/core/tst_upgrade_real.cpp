/*
 * Tests the scheme upgrade against a real database built from the stock templates. initTestCase
 * makes one newer scheme file, m_newScheme: it edits a copy of the templates (fields of Contact,
 * Office and People removed, retyped and added, plus a Deal table) and runs the generator on it.
 * Each test then makes its own stock database, fills it through the stock insert procedures and
 * upgrades it, either directly through ApplyScheme or UpgradeJob, or by starting the main data
 * module on a program folder. checkUpgraded compares the rows read by kDataQueries before and
 * after the upgrade, then checks columns, reserved-row values and procedures against the generated
 * scheme. Message boxes are redirected into m_messages for the tests to inspect.
 */
#include "NewerScheme.h"
#include "UpgradeFixture.h"

#include "AppServices.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "UdtmMain.h"
#include "UdtmMainBackup.h"
#include "UdtmMainBackupUi.h"
#include "UfrmProgress.h"
#include "UqdMakeScm.h"
#include "UqdUpgrade.h"
#include "UqdXmlParser.h"

#include <QApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include "StartUpDriver.h"

#include "TestDb.h"

#include <QtTest>

using UpgradeFixture::columns;
using UpgradeFixture::names;

// The stock database of the system's templates brought to a scheme the
// user-field setup would make: fields of Contact, Office and People added,
// removed and retyped, and a table added.
namespace {
// One table's changes, by field name without the "f" column prefix. The generator edits and
// checkUpgraded both read the same list, so changing it changes the scheme and the expectations
// together.
struct Edit {
    QString table;
    QStringList removed;
    QList<QPair<QString, QString>> retyped;   // name, new type
    QList<QPair<QString, QString>> added;     // name, type
};

// Built once on first call. Removed and retyped names must not overlap, since the edit loop still
// reaches a field by pointer after deleting it when its name is in both lists.
const QList<Edit> &edits() {
    static const QList<Edit> list{
        {QStringLiteral("Contact"), {QStringLiteral("Site")}, {{QStringLiteral("INN"), QStringLiteral("string_m")}},
         {{QStringLiteral("Region"), QStringLiteral("refstr")}, {QStringLiteral("Rating"), QStringLiteral("integer")},
          {QStringLiteral("Story"), QStringLiteral("string_l")}}},
        {QStringLiteral("Office"), {QStringLiteral("Fax")}, {{QStringLiteral("Phone"), QStringLiteral("string_m")}},
         {{QStringLiteral("Zone"), QStringLiteral("refstr")}, {QStringLiteral("Opened"), QStringLiteral("datetime")}}},
        {QStringLiteral("People"), {QStringLiteral("Mobile")}, {{QStringLiteral("Birthday"), QStringLiteral("string_m")}},
         {{QStringLiteral("Hobby"), QStringLiteral("refstr")}}},
    };
    return list;
}

// Linear scan of the table nodes by their "name" child. A missing table gives EmptyNode rather
// than null, so the caller's ChildByName chain still runs and the Exists() check reports the
// missing table.
TqdNode *tableNode(TqdNode *tables, const QString &name) {
    for (int i = 0; i < tables->ChildCount(); ++i)
        if (tables->Child(i)->ChildByName(QStringLiteral("name"))->Content().AsString() == name) return tables->Child(i);
    return EmptyNode();
}

// Appends a field with name, type and caption children. The field is returned so a caller can give
// it more children, as the Deal ref field gets its "ref" target.
TqdNode *addField(TqdNode *fields, const QString &name, const QString &type, const QString &caption) {
    TqdNode *f = fields->AddChild(QStringLiteral("field"));
    f->AddChild(QStringLiteral("name"))->Content().SetString(name);
    f->AddChild(QStringLiteral("type"))->Content().SetString(type);
    f->AddChild(QStringLiteral("caption"))->Content().SetString(caption);
    return f;
}

// Edits a copy of the templates and runs the generator on it the way the
// user-field setup does (scheme.mod.xml from scheme.postproc.xml, version
// 1000000000); empty on success, the new scheme in schemeFile.
QString makeNewScheme(const QString &folder, const QString &schemeFile) {
    // The templates are copied under folder first, so only the copy is edited and regenerated.
    const QString templates = folder + QStringLiteral("/templates");
    QString error = RealDb::CopyTemplates(templates);
    if (!error.isEmpty()) return error;
    try {
        const QString tablesFile = templates + QStringLiteral("/inc.qd/tables.xml");
        std::unique_ptr<TqdNode> tables = XmlLoadFile(tablesFile);
        for (const Edit &e : edits()) {
            TqdNode *fields = tableNode(tables.get(), e.table)->ChildByName(QStringLiteral("fields"));
            if (!fields->Exists()) return QStringLiteral("No table ") + e.table;
            // Walks from the last field down, so that if deleting a field takes it out of the
            // list, the indexes still to visit stay valid.
            for (int i = fields->ChildCount() - 1; i >= 0; --i) {
                TqdNode *f = fields->Child(i);
                const QString name = f->ChildByName(QStringLiteral("name"))->Content().AsString();
                if (e.removed.contains(name)) delete f;
                for (const auto &r : e.retyped)
                    if (r.first == name) f->ChildByName(QStringLiteral("type"))->Content().SetString(r.second);
            }
            // Added fields get a caption of "Поле " plus their name, for example "Поле Region".
            for (const auto &a : e.added) addField(fields, a.first, a.second, QStringLiteral("Поле ") + a.first);
        }
        // The new Deal table has one ref field pointing at Contact, with the target table named in
        // its "ref" child, plus three plain fields.
        TqdNode *deal = tables->AddChild(QStringLiteral("table"));
        deal->AddChild(QStringLiteral("name"))->Content().SetString(QStringLiteral("Deal"));
        TqdNode *fields = deal->AddChild(QStringLiteral("fields"));
        addField(fields, QStringLiteral("Contact"), QStringLiteral("ref"), QStringLiteral("*Контакт"))
            ->AddChild(QStringLiteral("ref"))->Content().SetString(QStringLiteral("Contact"));
        addField(fields, QStringLiteral("Name"), QStringLiteral("string_m"), QStringLiteral("Сделка"));
        addField(fields, QStringLiteral("Sum"), QStringLiteral("float"), QStringLiteral("Сумма"));
        addField(fields, QStringLiteral("Stage"), QStringLiteral("refstr"), QStringLiteral("Этап"));
        // Saved back to the copied file before the generator runs on the templates folder.
        XmlSaveFile(tables.get(), tablesFile);

        // Any Exception from loading, saving or generating ends up as the returned message, so
        // initTestCase fails with the cause.
        MakeNewerScheme(templates, schemeFile);
    } catch (const Exception &e) {
        return e.message();
    }
    return QString();
}

// Whole file decoded from CP1251. A file that cannot be opened yields an empty string, which then
// reaches the XML loader as empty text.
QString fileText(const QString &file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? Cp1251::decode(f.readAll()) : QString();
}

// TestDb with a string result for single-value queries. Each newId call advances the gObject
// generator by one and passes the value through pGen64.
struct Db : TestDb {
    using TestDb::TestDb;
    QString one(const QString &sql) { return TestDb::one(sql).toString(); }
    QString newId() { return one(QStringLiteral("execute procedure \"pGen64\"(gen_id(\"gObject\", 1))")); }
};

// Contacts with an office and a person each, through the stock procedures.
void fillStock(const QString &path, int contacts) {
    // Writes and commits the rows through one connection, then closes it, so later connections see
    // committed data.
    Db d(path);
    for (int i = 0; i < contacts; ++i) {
        const QString c = d.newId(), o = d.newId(), p = d.newId();
        // For i = 2 the contact is named 'Фирма 2' with phone '+7 495 2'; '-3' fills the group and
        // kind list fields.
        d.one(QStringLiteral("execute procedure \"pContactInsert\"('%1', '-3', 'Фирма %2', 'ООО Фирма %2', '-3', '+7 495 %2', "
                             "'f%2@mail.ru', 'f%2.ru', '77%2', 'ул. Ленина, %2', 'примечание %2')")
                  .arg(c).arg(i));
        // The office is tied to contact c. arg(o, c) fills %1 and %2, then arg(i) fills the
        // remaining %3.
        d.one(QStringLiteral("execute procedure \"pOfficeInsert\"('%1', '%2', 'Главный офис', '-3', 'Тверская, %3', '+7 495 1%3', "
                             "'+7 495 2%3', 'o%3@mail.ru', null)")
                  .arg(o, c).arg(i));
        // The person is tied to both c and o and gets a birthday of '2001-02-03 04:05:06'. Because
        // every person shares that value, the retyped column can be checked with a single distinct
        // row.
        d.one(QStringLiteral("execute procedure \"pPeopleInsert\"('%1', '%2', '%3', 'Иванов', 'Иван %4', 'Петрович', '-3', '-3', "
                             "'+7 1%4', '+7 9%4', 'i%4@mail.ru', '2001-02-03 04:05:06', null)")
                  .arg(p, c, o).arg(i));
    }
    d.t.commit();
    d.db.close();
}

// The columns an upgrade must leave as they are (the retyped ones as text).
const QStringList kDataQueries{
    QStringLiteral("select c.\"fObject\" || '|' || c.\"fName\" || '|' || c.\"fFullName\" || '|' || c.\"fKind\" || '|' || c.\"fPhone\" "
                   "|| '|' || c.\"fEMail\" || '|' || c.\"fINN\" || '|' || c.\"fAddress\" || '|' || cast(c.\"fNote\" as varchar(200)) "
                   "from \"tContact\" c where c.\"fObject\" > '0' order by 1"),
    QStringLiteral("select o.\"fObject\" || '|' || o.\"fContact\" || '|' || o.\"fName\" || '|' || o.\"fCity\" || '|' || o.\"fAddress\" "
                   "|| '|' || o.\"fPhone\" || '|' || o.\"fEMail\" from \"tOffice\" o where o.\"fObject\" > '0' order by 1"),
    QStringLiteral("select p.\"fObject\" || '|' || p.\"fOffice\" || '|' || p.\"fSecondName\" || '|' || p.\"fFirstName\" || '|' || "
                   "p.\"fPost\" || '|' || p.\"fPhone\" || '|' || p.\"fEMail\" from \"tPeople\" p where p.\"fObject\" > '0' order by 1"),
    QStringLiteral("select \"fTable\" || '|' || count(*) from \"tObject\" where \"fTable\" in ('Contact', 'Office', 'People') "
                   "group by \"fTable\" order by 1"),
};

// Names of the procedures listed under meta/dbobjects/procedures, sorted so they line up with the
// ordered catalogue query in checkUpgraded.
QStringList procedureNames(TqdNode *scheme) {
    QStringList out;
    TqdNode *list = scheme->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("dbobjects"))->ChildByName(QStringLiteral("procedures"));
    for (int i = 0; i < list->ChildCount(); ++i) out << list->Child(i)->ChildByName(QStringLiteral("name"))->Content().AsString();
    out.sort();
    return out;
}

} // namespace

class TestUpgradeReal : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Its "key" path goes into VR_KEY_FILE for the whole run.
    QTemporaryDir m_keyDir;
    QString m_newScheme;   // file made by the generator
    // Texts passed to the message box hook installed in initTestCase; a test clears the list
    // before a run it checks for silence.
    QStringList m_messages;

    // A fresh stock database with data in folder; the stored scheme in oldText.
    void stockDatabase(const QString &path, int contacts = 5) {
        // Failure is reported through QVERIFY2 and the helper stops there.
        const QString error = RealDb::CreateCopy(path);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        {
            // Each upgrade statement commits alone: no need to wait for the disk.
            FbDatabase db;
            db.setDatabaseName(path);
            db.open();
            // The connection is closed again before fillStock opens its own.
            UpgradeFixture::asyncWrites(db);
            db.close();
        }
        fillStock(path, contacts);
    }

    // Rows of all kDataQueries joined into one list, in query order, so a single compare covers
    // Contact, Office, People and the per-table object counts.
    static QStringList data(FbDatabase &db) {
        QStringList out;
        for (const QString &q : kDataQueries) out << names(db, q);
        return out;
    }

    // What the new scheme must have made of the stock data.
    void checkUpgraded(FbDatabase &db, const QStringList &before) {
        // The kept columns, including the retyped ones read as text, must hold exactly what they
        // held before.
        QCOMPARE(data(db), before);
        for (const Edit &e : edits()) {
            // Tables and columns carry "t" and "f" prefixes, so Contact's Region is expected as
            // fRegion in tContact.
            const QStringList cols = columns(db, QStringLiteral("t") + e.table);
            for (const QString &r : e.removed) QVERIFY2(!cols.contains(QStringLiteral("f") + r), qPrintable(e.table + r));
            for (const auto &a : e.added) {
                QVERIFY2(cols.contains(QStringLiteral("f") + a.first), qPrintable(e.table + a.first));
                // Every row, the reserved ones too: "-3" in a list field, nothing in the others.
                const QString odd = a.second == QLatin1String("refstr") ? QStringLiteral("\"f%1\" is distinct from '-3'")
                                                                        : QStringLiteral("\"f%1\" is not null");
                // For Contact, Rating counts rows where "fRating" is not null, while Region counts
                // rows where "fRegion" is distinct from '-3'. Either count must be "0".
                QCOMPARE(names(db, QStringLiteral("select count(*) from \"t%1\" where ").arg(e.table) + odd.arg(a.first)),
                         QStringList{QStringLiteral("0")});
            }
        }
        // The retyped date keeps its value as text.
        const QStringList births = names(db, QStringLiteral("select distinct \"fBirthday\" from \"tPeople\" where \"fObject\" > '0'"));
        // Only the prefix is required, so any text the retype leaves after the seconds still
        // passes.
        QCOMPARE(births.size(), 1);
        QVERIFY2(births.first().startsWith(QStringLiteral("2001-02-03 04:05:06")), qPrintable(births.first()));
        // fObject is expected first even though the edited Deal table did not list it, then the
        // four added fields in order.
        QCOMPARE(columns(db, QStringLiteral("tDeal")),
                 QStringList({QStringLiteral("fObject"), QStringLiteral("fContact"), QStringLiteral("fName"), QStringLiteral("fSum"),
                              QStringLiteral("fStage")}));
        // Every procedure of the new scheme is there, and none else.
        std::unique_ptr<TqdNode> scheme = XmlLoadString(fileText(m_newScheme));
        // Only user procedures are counted (system flag zero), with names trimmed of their
        // padding.
        QCOMPARE(names(db, QStringLiteral("select trim(rdb$procedure_name) from rdb$procedures where coalesce(rdb$system_flag, 0) = 0 "
                                          "order by 1")),
                 procedureNames(scheme.get()));
    }

private slots:
    // Runs once before every test. A failure to generate the scheme here fails the whole run,
    // since every test reads m_newScheme.
    void initTestCase() {
        QVERIFY(m_dir.isValid() && m_keyDir.isValid());
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        // Message boxes are recorded instead of shown, so no test blocks on a dialog.
        AppServices::hooks().messageBox = [this](const QString &text, const QString &, AppServices::Icon) { m_messages << text; };
        InstallBackupUi();
        m_newScheme = m_dir.filePath(QStringLiteral("scheme.new.xml"));
        const QString error = makeNewScheme(m_dir.filePath(QStringLiteral("gen")), m_newScheme);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void stockSchemeUpgradesToTheUsersFields() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vr.gdb"));
        stockDatabase(path);
        Db d(path);
        const QStringList before = data(d.db);
        // The Contact query joins nine columns, so nine pieces per row, as long as no value
        // contains '|'.
        QCOMPARE(before.value(0).split(u'|').size(), 9);
        // Five rows, from the default contact count of stockDatabase.
        QCOMPARE(names(d.db, kDataQueries.value(0)).size(), 5);

        // The old scheme is the one stored in the database, so the upgrade diffs from what is
        // really there.
        std::unique_ptr<TqdNode> oldScheme = XmlLoadString(RealDb::StoredScheme(path));
        std::unique_ptr<TqdNode> newScheme = XmlLoadString(fileText(m_newScheme));
        TqdTextProgress progress;
        try {
            ApplyScheme(d.db, oldScheme.get(), newScheme.get(), &progress);
        } catch (const Exception &e) {
            // The progress text is added to the failure message to show how far the upgrade got.
            QFAIL(qPrintable(e.message() + u'\n' + progress.Text()));
        }
        checkUpgraded(d.db, before);

        // The regenerated procedures take the new fields.
        const QString c = d.newId(), deal = d.newId();
        // The stock procedure took 11 arguments; losing Site and gaining Region, Rating and Story
        // makes 13. So 'инн' now sits where Site was, and '-3', 4 and 'история' fill the three new
        // fields.
        d.one(QStringLiteral("execute procedure \"pContactInsert\"('%1', '-3', 'Новая', null, '-3', null, null, 'инн', null, null, '-3', 4, 'история')")
                  .arg(c));
        // Arguments are id, contact, name, sum and stage, with '-3' in the list field.
        d.one(QStringLiteral("execute procedure \"pDealInsert\"('%1', '%2', 'Поставка', 12.5, '-3')").arg(deal, c));
        // Reads back the new Rating field and the retyped INN.
        QCOMPARE(d.one(QStringLiteral("select \"fRating\" || '|' || \"fINN\" from \"tContact\" where \"fObject\" = '%1'").arg(c)),
                 QStringLiteral("4|инн"));
        QCOMPARE(d.one(QStringLiteral("select \"fName\" from \"tDeal\" where \"fContact\" = '%1'").arg(c)), QStringLiteral("Поставка"));
        d.t.commit();
        d.db.close();
    }

    // Drops both Contact list indexes, then expects the upgrade to recreate them even though the
    // stored scheme alone does not demand a change.
    void olderDatabaseGetsTheListIndexes() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vr.gdb"));
        stockDatabase(path, 2);
        // The unquoted index names are stored in upper case, hence the upper-case prefix.
        const QString indexes = QStringLiteral("select trim(rdb$index_name) || '|' || coalesce(rdb$index_type, 0) from rdb$indices "
                                               "where rdb$relation_name = 'tContact' and rdb$index_name starting with 'I_CONTACT_N_O' order by 1");
        Db d(path);
        // A database made before the list indexes.
        d.exec(QStringLiteral("drop index i_Contact_N_O_01"));
        d.exec(QStringLiteral("drop index i_Contact_N_O_02"));
        d.t.commit();
        // Confirms the drop worked, so the final compare proves the upgrade made the indexes.
        QVERIFY(names(d.db, indexes).isEmpty());
        std::unique_ptr<TqdNode> oldScheme = XmlLoadString(RealDb::StoredScheme(path));
        std::unique_ptr<TqdNode> newScheme = XmlLoadString(fileText(m_newScheme));
        TqdTextProgress progress;
        try {
            ApplyScheme(d.db, oldScheme.get(), newScheme.get(), &progress);
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message() + u'\n' + progress.Text()));
        }
        // Ascending for reading from the start, descending for the end.
        QCOMPARE(names(d.db, indexes), QStringList({QStringLiteral("I_CONTACT_N_O_01|0"), QStringLiteral("I_CONTACT_N_O_02|1")}));
        d.db.close();
    }

    // A word index built by an older word procedure (here by hand: the
    // pieces a small yo used to split "Королёв" into) is built again by the
    // newer one while the index is on; one that is off, or an unchanged
    // procedure, leaves the index as it is.
    void wordIndexOfAnOlderTokenizerIsBuiltAgain_data() {
        // active sets fFTIActive, olderWords alters the stored word procedure, and rebuilt is the
        // expected outcome.
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("olderWords");
        QTest::addColumn<bool>("rebuilt");
        QTest::newRow("index on, older words") << true << true << true;
        QTest::newRow("index off, older words") << false << true << false;
        QTest::newRow("index on, same words") << true << false << false;
    }
    void wordIndexOfAnOlderTokenizerIsBuiltAgain() {
        QFETCH(bool, active);
        QFETCH(bool, olderWords);
        QFETCH(bool, rebuilt);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vr.gdb"));
        stockDatabase(path, 1);
        Db d(path);
        QString c;
        try {
            c = d.newId();
            // Inserted directly rather than through pContactInsert; pObjectChanged is then called
            // by hand, and the word row is written by hand on the next step.
            d.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('%1', '-3', 'Королёв', '-3')").arg(c));
            d.exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(c));
            d.exec(QStringLiteral("insert into \"tFTI\" (\"fWord\", \"fObject\") values ('КОРОЛ', '%1')").arg(c));
            // The words of the whole table depend on this flag at upgrade time.
            d.exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = %1").arg(active ? 1 : 0));
            d.t.commit();
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }

        // The newer scheme of this test changes the user fields; the word procedure is the templates' own.
        std::unique_ptr<TqdNode> oldScheme = XmlLoadString(RealDb::StoredScheme(path));
        std::unique_ptr<TqdNode> newScheme = XmlLoadString(fileText(m_newScheme));
        if (olderWords) {
            TqdNode *procs = oldScheme->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("dbobjects"))->ChildByName(QStringLiteral("procedures"));
            bool found = false;
            for (int i = 0; i < procs->ChildCount(); ++i) {
                TqdNode *ddl = procs->Child(i)->ChildByName(QStringLiteral("ddl"));
                // Only pFTIWords is edited; its ddl is checked to contain the expected text so a
                // template change fails loudly.
                if (procs->Child(i)->ChildByName(QStringLiteral("name"))->Content().AsString() != QLatin1String("pFTIWords")) continue;
                const QString text = ddl->Content().AsString();
                QVERIFY(text.contains(QLatin1String("k in (168, 184)")));
                // Only the old scheme's text changes, so the procedure differs from the new
                // scheme's while the database itself is untouched.
                ddl->Content().SetString(QString(text).replace(QStringLiteral("k in (168, 184)"), QStringLiteral("k = 168")));
                found = true;
            }
            QVERIFY(found);
        }
        TqdTextProgress progress;
        try {
            ApplyScheme(d.db, oldScheme.get(), newScheme.get(), &progress);
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message() + u'\n' + progress.Text()));
        }
        // The rebuild stage is reported whenever the procedure text differs, even with the index
        // off; only the rebuild itself depends on the flag.
        QCOMPARE(progress.Stages().contains(QStringLiteral("Перестроение индекса слов")), olderWords);
        const QString words = QStringLiteral("select trim(\"fWord\") from \"tFTI\" where \"fObject\" = '%1' order by 1").arg(c);
        // A rebuild replaces the hand-made 'КОРОЛ' with 'КОРОЛЕВ'; otherwise the old word stays.
        QCOMPARE(names(d.db, words), rebuilt ? QStringList{QStringLiteral("КОРОЛЕВ")} : QStringList{QStringLiteral("КОРОЛ")});
        d.db.close();
    }

    void secondAttachmentStopsTheUpgradeBeforeAnythingChanges() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("vr.gdb"));
        stockDatabase(path, 2);
        Db d(path);
        // A second connection that has passed pInitCheck and committed counts as another running
        // copy of the program.
        Db other(path);   // another user of the program, past the start-up check
        other.one(QStringLiteral("execute procedure \"pInitCheck\""));
        other.t.commit();
        // System procedures are included here, so nothing at all may be created or dropped.
        const QString procedures = QStringLiteral("select trim(rdb$procedure_name) from rdb$procedures order by 1");
        const QStringList before = data(d.db) + columns(d.db, QStringLiteral("tContact")) + names(d.db, procedures);
        std::unique_ptr<TqdNode> oldScheme = XmlLoadString(RealDb::StoredScheme(path));
        std::unique_ptr<TqdNode> newScheme = XmlLoadString(fileText(m_newScheme));
        TqdTextProgress progress;
        QString message;
        try {
            // UpgradeJob, not ApplyScheme, holds the connected-users check.
            UpgradeJob(&progress, d.db, oldScheme.get(), newScheme.get());
        } catch (const Exception &e) {
            message = e.message();
        }
        QCOMPARE(message, UsersConnectedMessage());
        // Rows, Contact columns and procedures must all be as they were before the attempt.
        QCOMPARE(data(d.db) + columns(d.db, QStringLiteral("tContact")) + names(d.db, procedures), before);
        // No backup file may be left, so the refusal comes before any backup is made.
        QVERIFY(QDir(dir.path()).entryList({QStringLiteral("*.gbk")}).isEmpty());
        other.db.close();
        d.db.close();
    }

    void waitingSchemeIsAppliedAtStartByTheAdministrator() {
        QTemporaryDir program;
        const QString path = program.filePath(QStringLiteral("vr.gdb"));
        stockDatabase(path);
        QStringList before;
        {
            Db d(path);
            before = data(d.db);
            d.db.close();
        }
        // A scheme.new.xml in the program folder is the waiting scheme that start-up applies.
        const QString waiting = program.filePath(QStringLiteral("scheme.new.xml"));
        QVERIFY(QFile::copy(m_newScheme, waiting));
        // An empty enlog.bin is created in the program folder before start-up.
        QFile enlog(program.filePath(QStringLiteral("enlog.bin")));
        QVERIFY(enlog.open(QIODevice::WriteOnly));
        enlog.close();
        QFile settings(program.filePath(QStringLiteral("settings.xml")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        // Settings are written in CP1251, matching their XML declaration, and point the connection
        // at the test database.
        settings.write(Cp1251::encode(
            QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>")
                .arg(path)));
        settings.close();

        SetProgramFolderForTests(program.path());
        m_messages.clear();
        StartUpDriver driver;
        // The driver is armed before start-up and its timer is stopped right after, so it only
        // acts during DataModuleCreate.
        driver.arm();
        auto dm = std::make_unique<TdtmMain>();
        // The global points at the module for its lifetime and is cleared after reset, so it never
        // refers to a destroyed module.
        dtmMain = dm.get();
        dm->DataModuleCreate({});
        driver.timer.stop();
        // The first start made the administrator "user", who was asked.
        QVERIFY2(dm->Connected(), qPrintable(m_messages.join(u'\n') + u'\n' + driver.view));
        QVERIFY(dm->IsAdmin());
        QVERIFY(driver.asked);
        QCOMPARE(driver.question, QStringLiteral("Структура данных была изменена, применить изменения ?"));
        QVERIFY2(driver.view.contains(QStringLiteral("Обновление завершено")), qPrintable(driver.view));
        // A successful start with the upgrade must show no message boxes.
        QVERIFY(m_messages.isEmpty());
        // The program runs on the new scheme.
        QVERIFY(dm->TableMeta(QStringLiteral("Deal"))->Exists());
        // Closed and destroyed in this order before the files and database are inspected.
        dm->CloseConnection();
        dm->DataModuleDestroy();
        dm.reset();
        dtmMain = nullptr;

        // The waiting file is consumed, and the stored scheme is now its exact text.
        QVERIFY(!QFileInfo::exists(waiting));
        QCOMPARE(RealDb::StoredScheme(path), fileText(m_newScheme));
        QFile log(program.filePath(QStringLiteral("log.txt")));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray trace = log.readAll();
        QVERIFY2(trace.contains("new scheme applied, reopen"), trace.constData());
        // Exactly one backup and one vr-*.gdb file are left in the program folder.
        QCOMPARE(QDir(program.path()).entryList({QStringLiteral("vr-*.gbk")}).size(), 1);
        QCOMPARE(QDir(program.path()).entryList({QStringLiteral("vr-*.gdb")}).size(), 1);
        Db d(path);
        checkUpgraded(d.db, before);
        // The start-up procedures ran on the new structure after the upgrade.
        QCOMPARE(names(d.db, QStringLiteral("select \"fName\" || '|' || \"fRights\" from \"tUser\"")), QStringList{QStringLiteral("user|A")});
        d.db.close();
    }
};

QTEST_MAIN(TestUpgradeReal)
#include "tst_upgrade_real.moc"
