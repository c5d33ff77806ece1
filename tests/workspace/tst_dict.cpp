// The dictionary window and the value dialogs on a launcher-made database
// whose templates add People.City under Office's city list, a table Probe with
// a string list under an access list, a reference to event types, a
// three-level hierarchy, a memo and a multiple choice; the main window on it.
#include "AppServices.h"
#include "Cp1251.h"
#include "FbClient.h"
#include "MCList.h"
#include "MainWindowFixture.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "RealDatabase.h"
#include "RxMemoryData.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmDataDlgRefs.h"
#include "UfrmDictDlg.h"
#include "UfrmDictionary.h"
#include "UfrmMain.h"
#include "UfrmMultiCase.h"
#include "UfrmMultiCaseDlg.h"
#include "UfrmName.h"
#include "UfrmTemplate.h"
#include "UqdFIB.h"
#include "UqdHierCombo.h"
#include "UqdLayout.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"

#include <QAbstractItemModelTester>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Adds a child element named name with text content and returns it for further children.
TqdNode *addText(TqdNode *parent, const QString &name, const QString &text) {
    TqdNode *n = parent->AddChild(name);
    n->Content().SetString(text);
    return n;
}

// Appends a field element with name, type and caption children and returns it, so callers can add
// acl, ref or owner children.
TqdNode *addField(TqdNode *fields, const char *name, const char *type, const char *caption) {
    TqdNode *f = fields->AddChild(QStringLiteral("field"));
    addText(f, QStringLiteral("name"), QString::fromUtf8(name));
    addText(f, QStringLiteral("type"), QString::fromUtf8(type));
    addText(f, QStringLiteral("caption"), QString::fromUtf8(caption));
    return f;
}

// Edits the copied templates in place: gives three existing fields extra children, appends the
// Probe table and registers its data set; returns the exception message on failure or an empty
// string.
QString editTemplates(const QString &folder) {
    try {
        const QString tablesFile = folder + QStringLiteral("/inc.qd/tables.xml");
        std::unique_ptr<TqdNode> tables = XmlLoadFile(tablesFile);
        // Walks every table and field of the copied tables.xml, reading each table's name and
        // fields children and each field's name child.
        for (int i = 0; i < tables->ChildCount(); ++i) {
            TqdNode *t = tables->Child(i);
            const QString name = t->ChildByName(QStringLiteral("name"))->Content().AsString();
            TqdNode *fields = t->ChildByName(QStringLiteral("fields"));
            for (int f = 0; f < fields->ChildCount(); ++f) {
                TqdNode *field = fields->Child(f);
                const QString fieldName = field->ChildByName(QStringLiteral("name"))->Content().AsString();
                // People.City gets a table child naming Office; the merge test then expects
                // People.City among the Офис / Город merge columns and Probe.City not.
                if (name == QLatin1String("People") && fieldName == QLatin1String("City"))
                    addText(field, QStringLiteral("table"), QStringLiteral("Office"));
                // Access lists for the merge rights: append only; append and edit.
                if (name == QLatin1String("People") && fieldName == QLatin1String("Post"))
                    addText(field->AddChild(QStringLiteral("acl"))->AddChild(QStringLiteral("allow")), QStringLiteral("other"), QStringLiteral("append"));
                // Contact.Kind pairs with the "append and edit" row of
                // mergeNeedsEditAndDeleteRights, People.Post above with "append only".
                if (name == QLatin1String("Contact") && fieldName == QLatin1String("Kind"))
                    addText(field->AddChild(QStringLiteral("acl"))->AddChild(QStringLiteral("allow")), QStringLiteral("other"),
                            QStringLiteral("append,edit"));
            }
        }
        // Probe is appended after the existing tables; its fields give the record editor a string
        // list, a reference, a three-level hierarchy, a memo and a multiple choice.
        TqdNode *table = tables->AddChild(QStringLiteral("table"));
        addText(table, QStringLiteral("name"), QStringLiteral("Probe"));
        TqdNode *fields = table->AddChild(QStringLiteral("fields"));
        addField(fields, "Name", "string_s", "название");
        // Kind allows others only append, so under rights NN refStrFamilyRightsAndNames expects
        // edit and delete refused but adding allowed.
        TqdNode *kind = addField(fields, "Kind", "refstr", "вид");
        addText(kind->AddChild(QStringLiteral("acl"))->AddChild(QStringLiteral("allow")), QStringLiteral("other"), QStringLiteral("append"));
        // City is a refstr with no table child, so it stays out of Office's city list.
        addField(fields, "City", "refstr", "город");
        // EvType refers to EventType and also allows others only append; refFamilyDeletesAtOnce
        // relies on both.
        TqdNode *evType = addField(fields, "EvType", "ref", "тип события");
        addText(evType, QStringLiteral("ref"), QStringLiteral("EventType"));
        addText(evType->AddChild(QStringLiteral("acl"))->AddChild(QStringLiteral("allow")), QStringLiteral("other"), QStringLiteral("append"));
        // Region, Area and Town form the hierarchy: each owner child names the field one level up,
        // and Region has none.
        addField(fields, "Region", "refhier", "регион");
        addText(addField(fields, "Area", "refhier", "район"), QStringLiteral("owner"), QStringLiteral("Region"));
        addText(addField(fields, "Town", "refhier", "посёлок"), QStringLiteral("owner"), QStringLiteral("Area"));
        addField(fields, "Note", "string_l", "примечание");
        addField(fields, "Tags", "multi_case", "метки");
        XmlSaveFile(tables.get(), tablesFile);
        // The data set goes in datasets.xml under the table's name with the entity template.
        const QString datasetsFile = folder + QStringLiteral("/inc.qd/datasets.xml");
        std::unique_ptr<TqdNode> datasets = XmlLoadFile(datasetsFile);
        TqdNode *ds = datasets->AddChild(QStringLiteral("dataset"));
        addText(ds, QStringLiteral("name"), QStringLiteral("Probe"));
        addText(ds, QStringLiteral("template"), QStringLiteral("entity"));
        XmlSaveFile(datasets.get(), datasetsFile);
    } catch (const Exception &e) {
        return e.message();
    }
    return QString();
}

// Same steps as ProbeDb::create but with editTemplates and a 180000 ms (three-minute) wait; on
// timeout or a non-zero exit it returns whatever the launcher printed.
QString createDb(const QString &folder, const QString &path) {
    const QString program = folder + QStringLiteral("/program");
    QDir().mkpath(program);
    QString error = RealDb::CopyTemplates(program + QStringLiteral("/templates"));
    // editTemplates only runs when the copy succeeded; either error ends the build.
    if (error.isEmpty()) error = editTemplates(program + QStringLiteral("/templates"));
    if (!error.isEmpty()) return error;
    const QString exe = program + QStringLiteral("/vr");
    if (!QFile::copy(RealDb::BinFolder() + QStringLiteral("/vr"), exe)) return QStringLiteral("Cannot copy the launcher");
    QFile(exe).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, {QStringLiteral("--create-db=") + path});
    if (!p.waitForFinished(180000) || p.exitCode() != 0) return QString::fromLocal8Bit(p.readAll());
    return QString();
}

// Pads n with zeros after the prefix to 12 characters in all: id("RSA", 1) uses width 12 - 3 = 9
// and gives RSA000000001, and id("OJ", 2) gives OJ0000000002. Each test uses its own prefixes, so
// rows from different tests in the shared database never clash.
QString id(const char *prefix, int n) { return QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(n, 12 - int(qstrlen(prefix)), 10, QLatin1Char('0')); }

} // namespace

// Drives the dictionary window, the record editor's dictionary combos, and the template and
// multiple-choice dialogs against one database shared by every test function. Rows are seeded and
// results read through m_other, a second connection.
class TestDict : public QObject {
    Q_OBJECT
    MainWindowFixture m_fix;
    // References into the fixture, so tests read its lists directly; init clears both lists and
    // sets answer to true before each test.
    std::unique_ptr<TestDb> &m_other = m_fix.other;
    QStringList &m_messages = m_fix.errors;
    QStringList &m_questions = m_fix.questions;
    bool &m_answer = m_fix.answer;

    // Every helper commits m_other's transaction at once, so each seeded row is committed before
    // the window reads it.
    void exec(const QString &sql) {
        m_other->exec(sql);
        m_other->t.commit();
    }
    // A row with its object registry entry, from the second connection.
    void put(const QString &table, const QString &uid, const QString &columns, const QString &values) {
        // pObjectChanged registers the uid with its table first, then the row is inserted with
        // that uid as fObject; one commit covers both.
        m_other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', '%2')").arg(uid, table));
        m_other->exec(QStringLiteral("insert into \"t%1\" (\"fObject\", %2) values ('%3', %4)").arg(table, columns, uid, values));
        m_other->t.commit();
    }
    // Reads also commit right away, so a later call does not keep reading from an old transaction.
    qint64 count(const QString &table, const QString &where) {
        const qint64 n = m_other->count(table, where);
        m_other->t.commit();
        return n;
    }
    QString one(const QString &sql) {
        const QString s = m_other->one(sql).toString().trimmed();
        m_other->t.commit();
        return s;
    }
    // A RefStr row is one value of a string list: fTable and fField name the owning field, fValue
    // the text, and its uid is what referencing rows store, as the Office rows' fCity does below.
    void refStr(const QString &uid, const QString &table, const QString &field, const QString &value) {
        put(QStringLiteral("RefStr"), uid, QStringLiteral("\"fTable\", \"fField\", \"fValue\""),
            QStringLiteral("'%1', '%2', '%3'").arg(table, field, value));
    }
    // Clicks the centre of the row's cell in the grid's first column, so selection goes through
    // real mouse handling rather than by setting the current row.
    void clickRow(TQDDBGrid *grid, int row) {
        const QRect r = grid->visualRect(grid->model()->index(row, grid->DataSource()->fieldIndex(grid->Column(0)->FieldName)));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, r.center());
    }
    // The main window's item Сервис / "Справочники" / table / field.
    static QAction *dictItem(const QString &table, const QString &field) {
        // Submenus under frmMain->mitDict are matched by table caption and their items by field
        // caption; returns null when either is missing.
        for (QAction *s : frmMain->mitDict->actions())
            if (s->menu() && s->text() == table)
                for (QAction *i : s->menu()->actions())
                    if (i->text() == field) return i;
        return nullptr;
    }
    // Clicks the value rows whose text is one of values and adds each to the merge list.
    void gather(TfrmDictionary &d, const QStringList &values) {
        // Matches on the window's own value field, fValue for string lists and fName for contacts
        // below; each matching row is clicked and then added by mitJoinAdd.
        DataSetModel *m = d.grdDict->DataSource();
        const int field = m->fieldIndex(d.ValueField());
        for (int r = 0; r < m->rowCount(); ++r)
            if (values.contains(m->value(r, field).toString())) {
                clickRow(d.grdDict, r);
                d.mitJoinAdd->trigger();
            }
    }
    // The record editor on Probe (new record), with f run once it shows.
    bool probeDialog(std::function<void(TfrmDataDlg &)> f, TqdFIBDataSet &ds) {
        // The data set loads Probe's SQL, runs on the work transactions and gives each new record
        // a fresh id in fObject.
        dtmMain->LoadDataSetSQL(ds, QStringLiteral("Probe"));
        dtmMain->UseWorkTransactions(ds);
        ds.OnNewRecord = [](FbDataSet &d) { dtmMain->AssignNewID(d, QStringLiteral("fObject")); };
        ds.open();
        // The hook runs f while the modal editor shows; closeAnyway rejects the editor afterwards
        // even when f returned early on a failed check, so Execute does not block the test.
        TfrmDataDlg::ModalHook = [f](TfrmDataDlg &d) {
            auto closeAnyway = qScopeGuard([&d] { if (d.isVisible()) d.reject(); });
            f(d);
        };
        // The hook is cleared when probeDialog returns, so a later test never runs a stale f.
        auto unhook = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        // Opens the editor on a new record as a TfrmDictDlg, with table name Probe and caption
        // Проба in the variant list, and returns Execute's result.
        return TfrmDataDlg::Execute<TfrmDictDlg>(&ds, true, {},
                                                  MakeVarList({Variant("TableName"), Variant("Probe"), Variant("FormCaption"), Variant("Проба")}));
    }
    template <class T>
    static T *combo(TfrmDataDlg &d, const char *field) {
        return qobject_cast<T *>(d.Layout->RowByName(QString::fromLatin1(field))->Editor());
    }

private slots:
    void initTestCase() {
        m_fix.windowSize = {};
        // The fixture calls makeDatabase with its database path; initTestCase runs once, so one
        // database under the fixture's folder serves all tests.
        m_fix.makeDatabase = [this](const QString &db) { return createDb(m_fix.dir.path(), db); };
        // startDatabase and openWindow each return error text; a non-empty one fails the whole run
        // here.
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_fix.stop(); }

    void init() {
        m_messages.clear();
        m_questions.clear();
        m_answer = true;
        // Tests start with rights AV, under which the merges, edits and deletes below succeed;
        // refusals are checked by switching to NN.
        dtmMain->CurrentUserRights = QStringLiteral("AV");
    }

    // The model tester watches every signal the memory table's model emits while records are
    // added, deleted and cleared.
    void memoryTableKeepsModelContract() {
        TRxMemoryData t;
        t.AddField(QStringLiteral("fObject"), IqdTableDataSet::FieldKind::Text, 12);
        t.AddField(QStringLiteral("fValue"), IqdTableDataSet::FieldKind::Text, 250);
        QAbstractItemModelTester tester(t.Model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        t.Open();
        t.AppendRecord({Variant(QStringLiteral("ABCDEFGHIJKLMNOP")), Variant(QStringLiteral("один"))});
        t.AppendRecord({Variant(QStringLiteral("B")), Variant::null()});
        QCOMPARE(t.GetRecordFieldText(0, 0), QStringLiteral("ABCDEFGHIJKL"));   // cut to the field's size
        QCOMPARE(t.GetRecordFieldText(1, 1), QString());
        // After two appends the last appended record, index 1, is current.
        QCOMPARE(t.RecNo(), 1);
        t.SetRecNo(0);
        // Deleting record 0 moves B to index 0.
        t.Delete();
        QCOMPARE(t.RecordCount(), 1);
        QCOMPARE(t.GetRecordFieldText(0, 0), QStringLiteral("B"));
        t.EmptyTable();
        QVERIFY(t.IsEmpty());
    }

    // Collects every submenu / item pair under the dictionaries menu; the first check prints the
    // whole list when it fails.
    void menuListsTheDictionaries() {
        QStringList titles;
        for (QAction *a : frmMain->mitDict->actions())
            if (a->menu())
                for (QAction *item : a->menu()->actions()) titles << a->text() + QStringLiteral(" / ") + item->text();
        QVERIFY2(titles.contains(QStringLiteral("Офис / Город")), qPrintable(titles.join(u',')));
        QVERIFY(titles.contains(QStringLiteral("Проект / Контакт")));
        QVERIFY(titles.contains(QStringLiteral("Событие / Тип")));
    }

    // Three spellings of one city are merged into b, the one picked: offices and people that
    // pointed at a or c are rewritten, and a and c are removed.
    void refStrMergeRewritesLinkedFields() {
        const QString a = id("RSA", 1), b = id("RSB", 1), c = id("RSC", 1);
        refStr(a, QStringLiteral("Office"), QStringLiteral("City"), QStringLiteral("Тверь"));
        refStr(b, QStringLiteral("Office"), QStringLiteral("City"), QStringLiteral("Тверь (обл.)"));
        refStr(c, QStringLiteral("Office"), QStringLiteral("City"), QStringLiteral("г. Тверь"));
        const QString contact = id("CTM", 1);
        // The Office and People rows below name this contact in fContact.
        put(QStringLiteral("Contact"), contact, QStringLiteral("\"fName\", \"fGroup\", \"fKind\""), QStringLiteral("'Города', '-3', '-3'"));
        put(QStringLiteral("Office"), id("OFM", 1), QStringLiteral("\"fContact\", \"fName\", \"fCity\""), QStringLiteral("'%1', 'o1', '%2'").arg(contact, a));
        put(QStringLiteral("Office"), id("OFM", 2), QStringLiteral("\"fContact\", \"fName\", \"fCity\""), QStringLiteral("'%1', 'o2', '%2'").arg(contact, c));
        // Three references in all: two offices, at a and at c, and one person at a.
        put(QStringLiteral("People"), id("PPM", 1), QStringLiteral("\"fContact\", \"fCity\""), QStringLiteral("'%1', '%2'").arg(contact, a));

        QAction *item = dictItem(QStringLiteral("Офис"), QStringLiteral("Город"));
        QVERIFY(item);
        bool shown = false;
        // The guard is built before the hook is set, so the hook is cleared however the test ends.
        auto unhook = qScopeGuard([] { TfrmDictionary::ModalHook = nullptr; });
        TfrmDictionary::ModalHook = [&](TfrmDictionary &d) {
            auto closeAnyway = qScopeGuard([&d] { if (d.isVisible()) d.reject(); });
            shown = true;
            QCOMPARE(d.windowTitle(), QStringLiteral("Офис / Город"));
            // The merge panel stays hidden until the list holds a row.
            QVERIFY(!d.pnlJoin->isVisible());
            const auto columns = d.JoinColumns();
            QVERIFY(columns.contains(qMakePair(QStringLiteral("Office"), QStringLiteral("City"))));
            QVERIFY(columns.contains(qMakePair(QStringLiteral("People"), QStringLiteral("City"))));
            // Probe.City is a refstr without a table child, so it is not one of Office's merge
            // columns.
            QVERIFY(!columns.contains(qMakePair(QStringLiteral("Probe"), QStringLiteral("City"))));
            DataSetModel *m = d.grdDict->DataSource();
            const int field = m->fieldIndex(QStringLiteral("fValue"));
            for (int r = 0; r < m->rowCount(); ++r) {
                const QString v = m->value(r, field).toString();
                if (v == QStringLiteral("Тверь") || v == QStringLiteral("Тверь (обл.)") || v == QStringLiteral("г. Тверь")) {
                    clickRow(d.grdDict, r);
                    d.mitJoinAdd->trigger();
                    // Adding a value twice leaves one entry, so three matching rows give 3
                    // records, not 6.
                    d.mitJoinAdd->trigger();   // the same value twice
                }
            }
            QCOMPARE(d.rmdJoin->RecordCount(), 3);
            QVERIFY(d.pnlJoin->isVisible() && d.btnJoin->isEnabled());
            SaveWidgetShot(&d, QStringLiteral("dictionary_merge"));
            // The row clicked in grdJoin decides the survivor, here b, Тверь (обл.).
            for (int r = 0; r < d.rmdJoin->RecordCount(); ++r)
                if (d.rmdJoin->GetRecordFieldText(r, 1) == QStringLiteral("Тверь (обл.)")) clickRow(d.grdJoin, r);
            // After the merge the list is empty and the panel hidden again.
            d.btnJoin->click();
            QCOMPARE(d.rmdJoin->RecordCount(), 0);
            QVERIFY(!d.pnlJoin->isVisible());
            // reject closes the window, so trigger returns.
            d.reject();
        };
        item->trigger();
        QVERIFY(shown);
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
        // No message and exactly one question for the whole merge.
        QCOMPARE(m_questions.size(), 1);
        // Both offices, once at a and at c, now hold b, as does the person.
        QCOMPARE(count(QStringLiteral("tOffice"), QStringLiteral("where \"fCity\" = '%1'").arg(b)), 2);
        QCOMPARE(one(QStringLiteral("select \"fCity\" from \"tPeople\" where \"fObject\" = '%1'").arg(id("PPM", 1))), b);
        // a and c are gone from tRefStr and from the object registry.
        for (const QString &gone : {a, c}) {
            QCOMPARE(count(QStringLiteral("tRefStr"), QStringLiteral("where \"fObject\" = '%1'").arg(gone)), 0);
            QCOMPARE(count(QStringLiteral("tObject"), QStringLiteral("where \"UID\" = '%1'").arg(gone)), 0);
        }
    }

    // Merging three contacts into the second moves every row hung on them to the survivor and
    // deletes none; a refused merge changes nothing and can be repeated.
    void contactMergeKeepsEveryChild() {
        const QStringList contacts{id("CJA", 1), id("CJB", 1), id("CJC", 1)};
        int n = 0;
        for (const QString &c : contacts) {
            ++n;
            put(QStringLiteral("Contact"), c, QStringLiteral("\"fName\", \"fGroup\", \"fKind\""),
                QStringLiteral("'Слияние %1', '-3', '-3'").arg(n));
            const QString office = id("OJ", n);
            put(QStringLiteral("Office"), office, QStringLiteral("\"fContact\", \"fName\""), QStringLiteral("'%1', 'офис'").arg(c));
            put(QStringLiteral("People"), id("PJ", n), QStringLiteral("\"fContact\", \"fOffice\""), QStringLiteral("'%1', '%2'").arg(c, office));
            put(QStringLiteral("Event"), id("EJC", n), QStringLiteral("\"fContact\", \"fRef\""), QStringLiteral("'%1', '%1'").arg(c));
            put(QStringLiteral("Event"), id("EJO", n), QStringLiteral("\"fContact\", \"fRef\""), QStringLiteral("'%1', '%2'").arg(c, office));
            put(QStringLiteral("Attach"), id("AJ", n), QStringLiteral("\"fRef\", \"fName\""), QStringLiteral("'%1', 'файл'").arg(c));
            put(QStringLiteral("FormDat"), id("FJ", n), QStringLiteral("\"fOwner\""), QStringLiteral("'%1'").arg(id("EJC", n)));
            put(QStringLiteral("MCDict"), id("MDJ", n), QStringLiteral("\"fContent\", \"fClass\""), QStringLiteral("'x%1', 'Contact.Tags'").arg(n));
            put(QStringLiteral("MCData"), id("MJ", n), QStringLiteral("\"fRef\", \"fClass\", \"fVal\""),
                QStringLiteral("'%1', 'Contact.Tags', '%2'").arg(c, id("MDJ", n)));
            put(QStringLiteral("Remind"), id("RJ", n), QStringLiteral("\"fRef\""), QStringLiteral("'%1'").arg(c));
            put(QStringLiteral("Project"), id("PRJ", n), QStringLiteral("\"fContact\", \"fName\""), QStringLiteral("'%1', 'проект'").arg(c));
            // A RefStr row whose fValue is the contact's uid; the merge must rewrite it too.
            refStr(id("MAP", n), QStringLiteral("ext-hx7-firm"), QStringLiteral("firm%1").arg(n), c);
        }
        // Row counts of each child table, to show afterwards that the merge deleted none.
        const char *const children[] = {"tOffice", "tPeople", "tEvent", "tAttach", "tFormDat", "tMCData", "tRemind", "tProject"};
        QMap<QString, qint64> before;
        for (const char *t : children) before[QLatin1String(t)] = count(QLatin1String(t), QString());

        // A failing step leaves everything as it was: a trigger refuses the
        // last deletion while tProbeStop has a row.
        exec(QStringLiteral("create table \"tProbeStop\" (\"fOn\" integer)"));
        exec(QStringLiteral("create exception \"eProbeMerge\" 'merge refused'"));
        // The exception text merge refused is what the shown message must contain; the trigger
        // fires only for contacts[2].
        exec(QStringLiteral("create trigger \"trProbeMerge\" for \"tContact\" before delete as begin "
                            "if (old.\"fObject\" = '%1' and exists(select 1 from \"tProbeStop\")) then exception \"eProbeMerge\"; end")
                 .arg(contacts[2]));
        bool shown = false;
        TfrmDictionary::ModalHook = [&](TfrmDictionary &d) {
            auto closeAnyway = qScopeGuard([&d] { if (d.isVisible()) d.reject(); });
            shown = true;
            QCOMPARE(d.ValueField(), QStringLiteral("fName"));
            gather(d, {QStringLiteral("Слияние 1"), QStringLiteral("Слияние 2"), QStringLiteral("Слияние 3")});
            QCOMPARE(d.rmdJoin->RecordCount(), 3);
            SaveWidgetShot(&d, QStringLiteral("dictionary_contacts"));
            // contacts[1] is clicked so that it survives; RecNo confirms it is the current join
            // row.
            for (int r = 0; r < 3; ++r)
                if (d.rmdJoin->GetRecordFieldText(r, 0) == contacts[1]) clickRow(d.grdJoin, r);
            QCOMPARE(d.rmdJoin->GetRecordFieldText(d.rmdJoin->RecNo(), 0), contacts[1]);
            // The stop row is committed from m_other before the click, so the trigger sees it.
            exec(QStringLiteral("insert into \"tProbeStop\" values (1)"));
            d.btnJoin->click();
            QCOMPARE(m_messages.size(), 1);   // the trigger's refusal, shown
            QVERIFY(m_messages[0].contains(QStringLiteral("merge refused")));
            // The refused merge keeps all three entries, so the same merge can be run again.
            QCOMPARE(d.rmdJoin->RecordCount(), 3);
            exec(QStringLiteral("delete from \"tProbeStop\""));
            // contacts[0] still owns its office and mapping: changes made before the refused
            // delete were undone too.
            QCOMPARE(count(QStringLiteral("tOffice"), QStringLiteral("where \"fContact\" = '%1'").arg(contacts[0])), 1);
            QCOMPARE(count(QStringLiteral("tRefStr"), QStringLiteral("where \"fValue\" = '%1'").arg(contacts[0])), 1);
            // With the stop row gone the same click succeeds and empties the list.
            d.btnJoin->click();
            QCOMPARE(d.rmdJoin->RecordCount(), 0);
            d.reject();
        };
        auto unhook = qScopeGuard([] { TfrmDictionary::ModalHook = nullptr; });
        QAction *item = dictItem(QStringLiteral("Проект"), QStringLiteral("Контакт"));
        QVERIFY(item);
        item->trigger();
        QVERIFY(shown);
        // One question per click: two clicks, two questions.
        QCOMPARE(m_questions.size(), 2);
        // Every child table has the same row count as before: rows were moved, none deleted.
        for (const char *t : children) QCOMPARE(count(QLatin1String(t), QString()), before[QLatin1String(t)]);
        const QString b = contacts[1];
        QCOMPARE(count(QStringLiteral("tOffice"), QStringLiteral("where \"fContact\" = '%1'").arg(b)), 3);
        QCOMPARE(count(QStringLiteral("tPeople"), QStringLiteral("where \"fContact\" = '%1'").arg(b)), 3);
        // Each contact had two events with its fContact, EJC and EJO, so 2 × 3 = 6; only EJC had
        // fRef set to the contact, hence 3 on the next line.
        QCOMPARE(count(QStringLiteral("tEvent"), QStringLiteral("where \"fContact\" = '%1'").arg(b)), 6);
        QCOMPARE(count(QStringLiteral("tEvent"), QStringLiteral("where \"fRef\" = '%1'").arg(b)), 3);
        QCOMPARE(count(QStringLiteral("tAttach"), QStringLiteral("where \"fRef\" = '%1'").arg(b)), 3);
        QCOMPARE(count(QStringLiteral("tMCData"), QStringLiteral("where \"fRef\" = '%1'").arg(b)), 3);
        QCOMPARE(count(QStringLiteral("tRemind"), QStringLiteral("where \"fRef\" = '%1'").arg(b)), 3);
        QCOMPARE(count(QStringLiteral("tProject"), QStringLiteral("where \"fContact\" = '%1'").arg(b)), 3);
        // The external mapping rows now hold b as fValue.
        QCOMPARE(count(QStringLiteral("tRefStr"), QStringLiteral("where \"fTable\" = 'ext-hx7-firm' and \"fValue\" = '%1'").arg(b)), 3);
        for (const QString &gone : {contacts[0], contacts[2]}) {
            QCOMPARE(count(QStringLiteral("tContact"), QStringLiteral("where \"fObject\" = '%1'").arg(gone)), 0);
            QCOMPARE(count(QStringLiteral("tObject"), QStringLiteral("where \"UID\" = '%1'").arg(gone)), 0);
        }
    }

    // The row with neither right expects the edit refusal; the row that only lacks delete expects
    // the delete refusal.
    void mergeNeedsEditAndDeleteRights_data() {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("append only") << "People" << "Post" << "Человек / Должность" << "Недостаточно прав для изменения записи";
        QTest::newRow("append and edit") << "Contact" << "Kind" << "Контакт / Вид" << "Недостаточно прав для удаления записи";
    }
    void mergeNeedsEditAndDeleteRights() {
        QFETCH(QString, table);
        QFETCH(QString, field);
        QFETCH(QString, title);
        QFETCH(QString, refusal);
        // title.size() gives each row its own ids: Человек / Должность has 19 characters and
        // Контакт / Вид 13, so the rows use KRA000000019 and KRA000000013.
        const QString a = id("KRA", title.size()), b = id("KRB", title.size());
        refStr(a, table, field, QStringLiteral("права 1"));
        refStr(b, table, field, QStringLiteral("права 2"));
        const QString holder = id("KRC", title.size());
        // For the Contact row the holder's fKind points at a, so a merge would have to rewrite it;
        // the last check shows it still points at a.
        put(QStringLiteral("Contact"), holder, QStringLiteral("\"fName\", \"fGroup\", \"fKind\""),
            QStringLiteral("'Права', '-3', '%1'").arg(table == QLatin1String("Contact") ? a : QStringLiteral("-3")));
        // Rights NN: merging must be refused on both rows.
        dtmMain->CurrentUserRights = QStringLiteral("NN");
        bool shown = false;
        TfrmDictionary::ModalHook = [&](TfrmDictionary &d) {
            auto closeAnyway = qScopeGuard([&d] { if (d.isVisible()) d.reject(); });
            shown = true;
            QCOMPARE(d.windowTitle(), title);
            // mitJoinAdd is disabled, so gather clicks rows but its trigger adds nothing.
            QVERIFY(!d.mitJoinAdd->isEnabled());
            gather(d, {QStringLiteral("права 1"), QStringLiteral("права 2")});
            QCOMPARE(d.rmdJoin->RecordCount(), 0);
            // A list gathered anyway is refused before any change.
            d.rmdJoin->AppendRecord({Variant(a), Variant(QStringLiteral("права 1"))});
            d.rmdJoin->AppendRecord({Variant(b), Variant(QStringLiteral("права 2"))});
            QVERIFY(!d.btnJoin->isEnabled());
            SaveWidgetShot(&d, QStringLiteral("dictionary_no_rights"));
            try {
                d.Join();
                QFAIL("merged without rights");
            } catch (const Exception &e) {
                QCOMPARE(e.message(), refusal);
            }
            // The refused list keeps both records.
            QCOMPARE(d.rmdJoin->RecordCount(), 2);
            d.reject();
        };
        auto unhook = qScopeGuard([] { TfrmDictionary::ModalHook = nullptr; });
        QAction *item = dictItem(title.section(QStringLiteral(" / "), 0, 0), title.section(QStringLiteral(" / "), 1));
        QVERIFY(item);
        item->trigger();
        QVERIFY(shown);
        // No question is asked, and both values and the holder's reference are unchanged.
        QCOMPARE(m_questions.size(), 0);
        QCOMPARE(count(QStringLiteral("tRefStr"), QStringLiteral("where \"fObject\" in ('%1', '%2')").arg(a, b)), 2);
        QCOMPARE(one(QStringLiteral("select \"fKind\" from \"tContact\" where \"fObject\" = '%1'").arg(holder)),
                 table == QLatin1String("Contact") ? a : QStringLiteral("-3"));
    }

    // Under NN the Kind combo refuses edit and delete but adds through the name dialog; under AV
    // it refuses to delete a value a Probe row uses.
    void refStrFamilyRightsAndNames() {
        TqdFIBDataSet ds;
        dtmMain->CurrentUserRights = QStringLiteral("NN");
        const QString used = id("KUS", 1);
        refStr(used, QStringLiteral("Probe"), QStringLiteral("Kind"), QStringLiteral("занятый"));
        // This Probe row makes used a value in use.
        put(QStringLiteral("Probe"), id("PRK", 1), QStringLiteral("\"fName\", \"fKind\""), QStringLiteral("'p', '%1'").arg(used));
        probeDialog(
            [&](TfrmDataDlg &d) {
                auto *c = combo<TNewDBLookupComboBox>(d, "Kind");
                QVERIFY(c);
                Variant added;
                bool accept = false;
                // op 1 edits and op 2 deletes; each must throw its own refusal, and reaching QFAIL
                // means it did not.
                for (auto op : {1, 2}) {
                    try {
                        if (op == 1) c->OnEditRecord(c, accept);
                        else c->OnDeleteRecord(c, accept);
                        QFAIL("no refusal");
                    } catch (const Exception &e) {
                        QCOMPARE(e.message(), op == 1 ? QStringLiteral("Недостаточно прав для изменения записи")
                                                      : QStringLiteral("Недостаточно прав для удаления записи"));
                    }
                }
                // Typed text prefills the name dialog; cancel adds nothing.
                c->setFocus();
                c->ExtDropDown(nullptr);
                // The typed Nov is what the name dialog must show in edtValue.
                QTest::keyClicks(c, QStringLiteral("Nov"));
                QString seen;
                TfrmName::ModalHook = [&](TfrmName &n) {
                    seen = n.edtValue->Text();
                    SaveWidgetShot(&n, QStringLiteral("name_dialog"));
                    n.reject();
                };
                // Rejecting leaves added null and writes no row.
                c->OnAppendRecord(c, added);
                QCOMPARE(seen, QStringLiteral("Nov"));
                QVERIFY(added.isNull());
                TfrmName::ModalHook = [&](TfrmName &n) {
                    n.edtValue->SetText(QStringLiteral("Новый вид"));
                    n.accept();
                };
                // Accepting stores a new tRefStr row; added holds its 12-character key, as long as
                // the keys id() builds.
                c->OnAppendRecord(c, added);
                TfrmName::ModalHook = nullptr;
                QCOMPARE(added.toString().size(), 12);
                QCOMPARE(one(QStringLiteral("select \"fValue\" from \"tRefStr\" where \"fObject\" = '%1'").arg(added.toString())),
                         QStringLiteral("Новый вид"));
                // An administrator may delete, but not a value in use.
                dtmMain->CurrentUserRights = QStringLiteral("AV");
                // The combo's list data set is the parent of its ListSource; locating used makes
                // it the current row for the delete.
                FbDataSet *list = qobject_cast<FbDataSet *>(c->ListSource()->parent());
                QVERIFY(list->locate(QStringLiteral("fObject"), Variant(used)));
                c->OnDeleteRecord(c, accept);
                // The refusal comes as a message box, not an exception, and the value stays.
                QCOMPARE(m_messages, QStringList{QStringLiteral("Запись связана с другими записями и не может быть удалена")});
                QCOMPARE(count(QStringLiteral("tRefStr"), QStringLiteral("where \"fObject\" = '%1'").arg(used)), 1);
            },
            ds);
    }

    // A dictionary value renamed by another user while this one renames it:
    // refused, their name stays.
    void renamingAValueAnotherUserRenamedIsRefused() {
        TqdFIBDataSet ds;
        dtmMain->CurrentUserRights = QStringLiteral("AV");
        const QString value = id("KCF", 1);
        refStr(value, QStringLiteral("Probe"), QStringLiteral("Kind"), QStringLiteral("общий"));
        probeDialog(
            [&](TfrmDataDlg &d) {
                auto *c = combo<TNewDBLookupComboBox>(d, "Kind");
                QVERIFY(c);
                FbDataSet *list = qobject_cast<FbDataSet *>(c->ListSource()->parent());
                QVERIFY(list->locate(QStringLiteral("fObject"), Variant(value)));
                TfrmName::ModalHook = [&](TfrmName &n) {
                    // The other connection renames the value and commits while the name dialog is
                    // still open, before this user accepts.
                    m_other->exec(QStringLiteral("execute procedure \"pRefStrUpdate\"('%1', 'Probe', 'Kind', 'чужой')").arg(value));
                    m_other->t.commit();
                    n.edtValue->SetText(QStringLiteral("мой"));
                    n.accept();
                };
                auto reset = qScopeGuard([] { TfrmName::ModalHook = nullptr; });
                bool accept = false;
                QString said;
                try {
                    c->OnEditRecord(c, accept);
                } catch (const Exception &e) {
                    said = e.message();
                }
                // The edit throws the concurrent-change refusal, and the other user's name stays.
                QCOMPARE(said, QStringLiteral("Запись изменена другим пользователем после того, как вы её открыли"));
                QCOMPARE(one(QStringLiteral("select \"fValue\" from \"tRefStr\" where \"fObject\" = '%1'").arg(value)), QStringLiteral("чужой"));
                // The list is back in Browse, not left in an edit state.
                QCOMPARE(list->state(), FbDataSet::State::Browse);
            },
            ds);
    }

    // EvType refers to a table, not a string list. Under NN edit and delete are refused without a
    // question. Under AV a free type is deleted at once, and a used one goes together with the
    // Probe row naming it. Adding opens EventType's own editor.
    void refFamilyDeletesAtOnce() {
        TqdFIBDataSet ds;
        put(QStringLiteral("EventType"), id("ETD", 1), QStringLiteral("\"fName\""), QStringLiteral("'аааудалить'"));
        put(QStringLiteral("EventType"), id("ETD", 2), QStringLiteral("\"fName\""), QStringLiteral("'ааазанятый'"));
        // PRE1 names ETD2, making it the type in use.
        put(QStringLiteral("Probe"), id("PRE", 1), QStringLiteral("\"fName\", \"fEvType\""), QStringLiteral("'p', '%1'").arg(id("ETD", 2)));
        probeDialog(
            [&](TfrmDataDlg &d) {
                auto *c = combo<TNewDBLookupComboBox>(d, "EvType");
                QVERIFY(c && c->ShowExtButton());
                FbDataSet *list = qobject_cast<FbDataSet *>(c->ListSource()->parent());
                QVERIFY(list->locate(QStringLiteral("fObject"), Variant(id("ETD", 1))));
                bool accept = false;
                // The field's access list holds only "append".
                dtmMain->CurrentUserRights = QStringLiteral("NN");
                for (int op : {1, 2}) {
                    try {
                        if (op == 1) c->OnEditRecord(c, accept);
                        else c->OnDeleteRecord(c, accept);
                        QFAIL("no refusal");
                    } catch (const Exception &e) {
                        QCOMPARE(e.message(), op == 1 ? QStringLiteral("Недостаточно прав для изменения записи")
                                                      : QStringLiteral("Недостаточно прав для удаления записи"));
                    }
                }
                // Refusals come before any confirmation and leave accept false.
                QCOMPARE(m_questions.size(), 0);
                QVERIFY(!accept);
                dtmMain->CurrentUserRights = QStringLiteral("AV");
                c->OnDeleteRecord(c, accept);
                // A completed delete sets accept to true.
                QVERIFY(accept);
                QCOMPARE(count(QStringLiteral("tEventType"), QStringLiteral("where \"fObject\" = '%1'").arg(id("ETD", 1))), 0);
                // A type in use goes with the records that name it, as the question says.
                accept = false;
                QVERIFY(list->locate(QStringLiteral("fObject"), Variant(id("ETD", 2))));
                c->OnDeleteRecord(c, accept);
                QVERIFY(accept);
                // answer is true, so the confirmation goes ahead, and no message appears.
                QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
                QCOMPARE(count(QStringLiteral("tEventType"), QStringLiteral("where \"fObject\" = '%1'").arg(id("ETD", 2))), 0);
                QCOMPARE(count(QStringLiteral("tProbe"), QStringLiteral("where \"fObject\" = '%1'").arg(id("PRE", 1))), 0);
                dtmMain->CurrentUserRights = QStringLiteral("NN");
                // Adding opens the record editor of the referenced table.
                bool shown = false;
                // Replaces the hook for the nested editor; probeDialog's guard clears it
                // afterwards.
                TfrmDataDlg::ModalHook = [&](TfrmDataDlg &e) {
                    shown = true;
                    QCOMPARE(e.windowTitle(), QStringLiteral("Тип события"));
                    SaveWidgetShot(&e, QStringLiteral("dictdlg_eventtype"));
                    e.reject();
                };
                Variant added;
                c->OnAppendRecord(c, added);   // appending is allowed
                QVERIFY(shown);
                // Rejecting the nested editor returns no key.
                QVERIFY(added.isNull());
            },
            ds);
    }

    void hierarchyLevelByLevel() {
        TqdFIBDataSet ds;
        const QString r1 = id("HR", 1), r2 = id("HR", 2), a1 = id("HA", 1), a2 = id("HA", 2);
        // Seeds tRefHier: two regions with one area each and no towns.
        auto hier = [&](const QString &uid, const QString &owner, const QString &cls, const QString &value) {
            put(QStringLiteral("RefHier"), uid, QStringLiteral("\"fOwner\", \"fClass\", \"fValue\""),
                QStringLiteral("'%1', '%2', '%3'").arg(owner, cls, value));
        };
        // Top-level entries have owner <top>; fClass is table.field.
        hier(r1, QStringLiteral("<top>"), QStringLiteral("Probe.Region"), QStringLiteral("Север"));
        hier(r2, QStringLiteral("<top>"), QStringLiteral("Probe.Region"), QStringLiteral("Юг"));
        hier(a1, r1, QStringLiteral("Probe.Area"), QStringLiteral("Северный район"));
        hier(a2, r2, QStringLiteral("Probe.Area"), QStringLiteral("Южный район"));
        probeDialog(
            [&](TfrmDataDlg &d) {
                auto *region = combo<TqdHierCombo>(d, "Region");
                auto *area = combo<TqdHierCombo>(d, "Area");
                auto *town = combo<TqdHierCombo>(d, "Town");
                QVERIFY(region && area && town);
                // Region drives only Area, and Area in turn drives Town.
                QCOMPARE(region->Dependents.size(), 1);
                QVERIFY(region->HierDataSet->isActive());
                // Only the top level is open at first; a lower level opens once its owner has a
                // value.
                QVERIFY(!area->HierDataSet->isActive() && !town->HierDataSet->isActive());
                SaveWidgetShot(&d, QStringLiteral("probe_editor"));
                region->SelectKeyValue(Variant(r1), true, false);
                QVERIFY(area->HierDataSet->isActive());
                // Only a1 has owner r1, so one record.
                QCOMPARE(area->HierDataSet->recordCount(), 1);
                area->SelectKeyValue(Variant(a1), true, false);
                QVERIFY(town->HierDataSet->isActive());
                // Switching region clears the area and closes town; area's data set now sits on
                // a2, the one entry under r2.
                region->SelectKeyValue(Variant(r2), true, false);
                QCOMPARE(area->KeyValue().toString(), QStringLiteral("-3"));
                QCOMPARE(area->HierDataSet->fieldByName(QStringLiteral("fObject"))->asString().trimmed(), a2);
                QVERIFY(!town->HierDataSet->isActive());
                // New entries: under the owner's entry, or at the top.
                Variant added;
                TfrmName::ModalHook = [](TfrmName &n) {
                    n.edtValue->SetText(QStringLiteral("Новый"));
                    n.accept();
                };
                // A new area goes under the region's current entry, r2; a new region goes under
                // <top>.
                area->OnAppendRecord(area, added);
                QCOMPARE(one(QStringLiteral("select \"fOwner\" from \"tRefHier\" where \"fObject\" = '%1'").arg(added.toString())), r2);
                region->OnAppendRecord(region, added);
                TfrmName::ModalHook = nullptr;
                QCOMPARE(one(QStringLiteral("select \"fOwner\" from \"tRefHier\" where \"fObject\" = '%1'").arg(added.toString())),
                         QStringLiteral("<top>"));
                // An owner that names no hierarchical field of the table.
                area->OwnerField = QStringLiteral("Nowhere");
                bool refused = false;
                try {
                    FindOwnerCombo(d, area);
                } catch (const Exception &e) {
                    refused = e.message() == QStringLiteral("owner field \"Nowhere\" for field Area not found");
                }
                QVERIFY(refused);
                area->OwnerField = QStringLiteral("Region");
            },
            ds);
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
    }

    // Under AV texts are stored, except one matching an existing template up to case. Under NN the
    // text box is read-only, and OK only copies the picked template.
    void templatesStoredByAdministratorsOnly() {
        put(QStringLiteral("Template"), id("TPL", 1), QStringLiteral("\"fTable\", \"fField\", \"fValue\""), QStringLiteral("'Probe', 'Note', 'Добрый день'"));
        QString text = QStringLiteral("добрый ДЕНЬ");
        // btnOKClick is called directly, so Execute returns the dialog's result with no user
        // input.
        TfrmTemplate::ModalHook = [](TfrmTemplate &d) {
            auto closeAnyway = qScopeGuard([&d] { if (d.isVisible()) d.reject(); });
            SaveWidgetShot(&d, QStringLiteral("template_dialog"));
            d.btnOKClick();
        };
        auto unhook = qScopeGuard([] { TfrmTemplate::ModalHook = nullptr; });
        QVERIFY(TfrmTemplate::Execute(QStringLiteral("Probe"), QStringLiteral("Note"), text));
        QCOMPARE(count(QStringLiteral("tTemplate"), QStringLiteral("where \"fTable\" = 'Probe'")), 1);   // same text up to case
        // A different text is stored as a second template.
        text = QStringLiteral("До свидания");
        QVERIFY(TfrmTemplate::Execute(QStringLiteral("Probe"), QStringLiteral("Note"), text));
        QCOMPARE(count(QStringLiteral("tTemplate"), QStringLiteral("where \"fTable\" = 'Probe'")), 2);
        dtmMain->CurrentUserRights = QStringLiteral("NN");
        TfrmTemplate::ModalHook = [](TfrmTemplate &d) {
            auto closeAnyway = qScopeGuard([&d] { if (d.isVisible()) d.reject(); });
            QVERIFY(d.edtValue->isReadOnly());
            // Picking a row copies its text.
            d.QDDBGrid1->DataSource()->setCurrentRow(1);
            d.btnOKClick();
        };
        text = QStringLiteral("что-то");
        QVERIFY(TfrmTemplate::Execute(QStringLiteral("Probe"), QStringLiteral("Note"), text));
        // Either template may be in row 1, so both texts pass; no row was added.
        QVERIFY(text == QStringLiteral("Добрый день") || text == QStringLiteral("До свидания"));
        QCOMPARE(count(QStringLiteral("tTemplate"), QStringLiteral("where \"fTable\" = 'Probe'")), 2);
    }

    // Cancelling keeps the caller's list unchanged, yet an entry added inside the dialog stays in
    // tMCDict.
    void multiCaseCancelLeavesTheChoice() {
        put(QStringLiteral("MCDict"), id("MCX", 1), QStringLiteral("\"fContent\", \"fClass\""), QStringLiteral("'красный', 'Probe.Tags'"));
        put(QStringLiteral("MCDict"), id("MCX", 2), QStringLiteral("\"fContent\", \"fClass\""), QStringLiteral("'синий', 'Probe.Tags'"));
        TqdMCList list;
        list.SetItem(id("MCX", 1), QStringLiteral("красный"));
        TfrmMultiCase::ModalHook = [&](TfrmMultiCase &d) {
            auto closeAnyway = qScopeGuard([&d] { if (d.isVisible()) d.reject(); });
            // The tester checks the grid's model while rows are toggled and an entry is inserted.
            QAbstractItemModelTester tester(d.grdMCDict->DataSource(), QAbstractItemModelTester::FailureReportingMode::QtTest);
            clickRow(d.grdMCDict, 0);
            clickRow(d.grdMCDict, 1);
            QCOMPARE(d.List.Count(), 1);   // one off, one on
            // The nested dialog fills the new entry's text and confirms; mitInsertClick opens it.
            TfrmMultiCaseDlg::ModalHook = [](TfrmMultiCaseDlg &e) {
                e.edtContent->SetText(QStringLiteral("зелёный"));
                e.btnOKClick();
            };
            d.mitInsertClick();
            TfrmMultiCaseDlg::ModalHook = nullptr;
            SaveWidgetShot(&d, QStringLiteral("multicase_dialog"));
            d.reject();
        };
        auto unhook = qScopeGuard([] { TfrmMultiCase::ModalHook = nullptr; });
        // Execute returns false on reject, and the list keeps only MCX1.
        QVERIFY(!TfrmMultiCase::Execute(list, QStringLiteral("Probe.Tags"), QStringLiteral("Метки")));
        QCOMPARE(list.Count(), 1);
        QVERIFY(list.Exists(id("MCX", 1)));
        // The two seeded entries plus зелёный make three.
        QCOMPARE(count(QStringLiteral("tMCDict"), QStringLiteral("where \"fClass\" = 'Probe.Tags'")), 3);
        TfrmMultiCase::ModalHook = [&](TfrmMultiCase &d) {
            auto closeAnyway = qScopeGuard([&d] { if (d.isVisible()) d.reject(); });
            clickRow(d.grdMCDict, 0);
            d.btnOKClick();
        };
        QVERIFY(TfrmMultiCase::Execute(list, QStringLiteral("Probe.Tags"), QStringLiteral("Метки")));
        // Clicking row 0 toggles one entry: if it is MCX1 the list empties, otherwise it gains a
        // second entry, so 0 or 2.
        QCOMPARE(list.Count() == 0 || list.Count() == 2, true);
    }
};

// QTEST_MAIN builds the application and runs the private slots: initTestCase first, init before
// each test, cleanupTestCase last.
QTEST_MAIN(TestDict)
#include "tst_dict.moc"
