/*
 * Qt Test suite that drives the record editor dialog through its static Execute entry point
 * against a database built from scratch in a temporary directory. initTestCase creates and opens
 * the database once, and init resets the shared static state before each test. Each test opens a
 * data set with openDataSet, then calls run, which installs ModalHook so a lambda can play the
 * user's part while the dialog is visible. Results are checked through separate TestDb connections
 * that read the tables directly. Statics such as Table, OnInitNew, ModalHook, ColorDialog, Clock
 * and the field editor hooks outlive a test, so each test either resets them itself or relies on
 * init.
 */
#include "FbDataSet.h"
#include "MCList.h"
#include "New_Lookup.h"
#include "UcmpQDEdit.h"
#include "UcmpQDMCEdit.h"
#include "UcmpQDMaskEdit.h"
#include "UdtmWork.h"
#include "UfrmDataDlg.h"
#include "UprgFieldControls.h"
#include "UqdFIB.h"
#include "UqdLayout.h"
#include "UqdScheme.h"
#include "UqdXTypes.h"
#include "WidgetShots.h"
#include "tst_datadlg_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QGroupBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// A record editor over any scheme table, named by the test.
class TfrmProbeDlg : public TfrmDataDlg {
    Q_OBJECT
public:
    using TfrmDataDlg::TfrmDataDlg;
    // Table the dialog edits. init sets it back to "Probe" before each test; some tests switch it
    // to "Contact", "Template" or "Group".
    static inline QString Table = QStringLiteral("Probe");
    // Optional probe run at the end of InitNew, so a test can read the fresh record as the dialog
    // prepared it; init clears it.
    static inline std::function<void(TfrmProbeDlg &)> OnInitNew;
    QString TableName() const override { return Table; }
    // The base InitNew runs first, so the probe sees field values only after the base class has
    // filled them in.
    void InitNew() override {
        TfrmDataDlg::InitNew();
        if (OnInitNew) OnInitNew(*this);
    }
};

// Test object whose private slots QTEST_MAIN runs in declaration order. All tests share one
// database and one open main module, so tests that count rows first empty "tProbe".
class TestDataDlg : public QObject {
    Q_OBJECT

    QTemporaryDir m_keyDir;
    // Holds the database file. m_keyDir is a separate directory whose "key" path is exported as
    // VR_KEY_FILE.
    QTemporaryDir m_dir;
    // Opened in initTestCase and closed in cleanupTestCase. Tests reach its data module through
    // m_main.dm and read its collected messages.
    ProbeDb::MainModule m_main;
    QString m_db;
    // Number of times the modal hook ran during the last run. It is 1 for a dialog that was shown
    // and 0 when Execute failed before showing it.
    int m_shown = 0;

    // A data set over a scheme data set on the work transactions, as the
    // working data module makes them.
    std::unique_ptr<TqdFIBDataSet> openDataSet(const QString &name, bool keepSorting = false) {
        // Heap-allocated and returned as unique_ptr, so the data set outlives every run call that
        // edits it within the test.
        auto ds = std::make_unique<TqdFIBDataSet>();
        // The "qry" prefix plus the scheme name becomes the argument given to UseWorkTransactions,
        // which binds the data set to the work transactions.
        m_main.dm->UseWorkTransactions(*ds, QStringLiteral("qry") + name);
        m_main.dm->LoadDataSetSQL(*ds, name);
        // Each new record gets its key in "fObject" as soon as it is inserted, so d.RecordID() is
        // already known inside the hook.
        ds->OnNewRecord = [](FbDataSet &d) { dtmMain->AssignNewID(d, QStringLiteral("fObject")); };
        ds->open();
        // Keeps sorting on the fName column. sortFieldsAreCopiedOnlyIntoANonEmptyDataSet relies on
        // this to make fName a sort field.
        if (keepSorting) ds->setKeepSorting(ds->fieldByName(QStringLiteral("fName"))->index());
        return ds;
    }

    // Runs Execute with the user's part done by act while the dialog is shown.
    bool run(FbDataSet *ds, bool isNew, const std::function<void(TfrmDataDlg &)> &act, IqdVarListPtr params = {}) {
        // Reset before every call, so a check of m_shown covers only this run.
        m_shown = 0;
        // Runs while the dialog is shown. After act returns, a dialog that is still visible is
        // cancelled, so every run ends even when act never clicks OK.
        TfrmDataDlg::ModalHook = [this, act](TfrmDataDlg &d) {
            ++m_shown;
            QVERIFY(d.isVisible());
            act(d);
            if (d.isVisible()) d.btnCancel->click();
        };
        // Clears the hook on every exit path, including the exception that autoCommitIsRefused
        // expects, so later dialogs do not call a stale lambda.
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        // Returns whether the record was saved. The params list is moved through to Execute, and
        // newTextFillsTheNameOnly uses it to pass "NewText".
        return TfrmDataDlg::Execute<TfrmProbeDlg>(ds, isNew, {}, std::move(params));
    }

    // Looks up the layout row by its field name and returns that row's editor as a widget. Callers
    // cast it to the concrete editor type they expect.
    static QWidget *editorOf(TfrmDataDlg &d, const char *name) {
        return qobject_cast<QWidget *>(d.Layout->RowByName(QString::fromLatin1(name))->Editor());
    }
    // Types text as real key events into the named editor. A plain-text editor has its content
    // selected first, so typing replaces it instead of appending to it.
    static void type(TfrmDataDlg &d, const char *name, const QString &text) {
        QWidget *e = editorOf(d, name);
        e->setFocus();
        if (auto *edit = qobject_cast<QPlainTextEdit *>(e)) edit->selectAll();
        // keyClicks knows Latin-1 only: every character goes as its own text.
        for (const QChar c : text) QTest::sendKeyEvent(QTest::Click, e, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    // Clicks OK with the mouse, so the dialog goes through its own click handling.
    static void ok(TfrmDataDlg &d) { QTest::mouseClick(d.btnOK, Qt::LeftButton); }

    // Opens a fresh TestDb connection for each call, so counts go through a connection separate
    // from the dialog's work transactions.
    qint64 count(const QString &table, const QString &where = QString()) {
        TestDb d(m_db);
        return d.count(table, where);
    }
    // Reads one value through a fresh connection and trims it. A missing row gives an empty
    // string, which the cancel cases compare with QString().
    QString value(const QString &sql) {
        TestDb d(m_db);
        return d.one(sql).toString().trimmed();
    }
    // Commits right away, so the change is visible to the dialog's transactions and to later
    // reads.
    void exec(const QString &sql) {
        TestDb d(m_db);
        d.exec(sql);
        d.t.commit();
    }
    // Adds a reference string for the given field of "Probe" through a stored procedure. It
    // returns the new ID, which the lookup editors use as their key.
    QString addRefStr(const QString &field, const QString &text) {
        const QString id = m_main.dm->NewID();
        exec(QStringLiteral("execute procedure \"pRefStrInsert\"('%1', 'Probe', '%2', '%3')").arg(id, field, text));
        return id;
    }
    // Walks the "fields" children of the Probe table metadata and matches each child's "name"
    // text. Returns null when no field has that name.
    TqdNode *probeField(const QString &name) {
        TqdNode *fields = m_main.dm->TableMeta(QStringLiteral("Probe"))->ChildByName(QStringLiteral("fields"));
        for (int i = 0; i < fields->ChildCount(); ++i)
            if (NodeText(fields->Child(i), QStringLiteral("name")) == name) return fields->Child(i);
        return nullptr;
    }
    // Settings node for the values the dialog remembers for "Probe". ForceChild creates each level
    // on first use, so this never returns a missing node.
    TqdNode *defaults() {
        return m_main.dm->Settings()->ForceChild(QStringLiteral("defaults"))->ForceChild(QStringLiteral("datadlg"))->ForceChild(QStringLiteral("Probe"));
    }

private slots:
    void initTestCase() {
        QVERIFY(m_keyDir.isValid() && m_dir.isValid());
        // Set before the database is created and opened, so both of those steps see the key file
        // path.
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        m_db = m_dir.filePath(QStringLiteral("vr.gdb"));
        // Returns an error text, which is empty on success. Each failure is reported through
        // QVERIFY2 with its message.
        const QString error = ProbeDb::create(m_dir.path(), m_db);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString failed = m_main.open(m_dir.path(), m_db);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    void cleanupTestCase() { m_main.close(); }

    // Clears messages and the dialog statics, so one test's table choice or InitNew probe cannot
    // leak into the next.
    void init() {
        m_main.messages.clear();
        TfrmProbeDlg::Table = QStringLiteral("Probe");
        TfrmProbeDlg::OnInitNew = nullptr;
    }

    // Each row gives SQL, the expected top-level ORDER BY items, and the SQL with that clause
    // removed. Text before the clause is kept verbatim: "select a, b from t order by 2" leaves
    // "select a, b from t " with its trailing space.
    void orderByItems_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("without");
        QTest::newRow("position") << QStringLiteral("select a, b from t order by 2") << QStringList{QStringLiteral("2")}
                                  << QStringLiteral("select a, b from t ");
        QTest::newRow("several") << QStringLiteral("select * from t c\r\norder by c.\"fName\" desc, 3")
                                 << QStringList{QStringLiteral("c.\"fName\" desc"), QStringLiteral("3")} << QStringLiteral("select * from t c\r\n");
        // ORDER BY inside parentheses and inside a quoted string is ignored. A trailing "rows 10"
        // after the top-level clause survives its removal.
        QTest::newRow("sub-select") << QStringLiteral("select (select first 1 x from u order by y) from t where a = ')order by z' order by \"b\" rows 10")
                                    << QStringList{QStringLiteral("\"b\"")}
                                    << QStringLiteral("select (select first 1 x from u order by y) from t where a = ')order by z' rows 10");
        // The only ORDER BY sits in a derived table, so no items are found and the SQL comes back
        // unchanged.
        QTest::newRow("none") << QStringLiteral("select a from (select a from t order by a)") << QStringList{}
                              << QStringLiteral("select a from (select a from t order by a)");
    }
    void orderByItems() {
        QFETCH(QString, sql);
        QFETCH(QStringList, items);
        QFETCH(QString, without);
        QCOMPARE(FbDataSet::orderByItems(sql), items);
        QCOMPARE(FbDataSet::withoutOrderBy(sql), without);
    }

    // Covers every pairing of a new or existing record with OK or Cancel.
    void executeSavesOrLeavesTheRecord_data() {
        QTest::addColumn<bool>("isNew");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("insert, OK") << true << true;
        QTest::newRow("insert, Cancel") << true << false;
        QTest::newRow("edit, OK") << false << true;
        QTest::newRow("edit, Cancel") << false << false;
    }
    void executeSavesOrLeavesTheRecord() {
        QFETCH(bool, isNew);
        QFETCH(bool, confirm);
        // Starts from an empty table, so the counts below depend only on this test.
        exec(QStringLiteral("delete from \"tProbe\""));
        auto ds = openDataSet(QStringLiteral("Probe"));
        // For the edit cases, a first dialog inserts "Старое", which leaves the data set on an
        // existing row for the second dialog to edit.
        if (!isNew) {
            QVERIFY(run(ds.get(), true, [](TfrmDataDlg &d) {
                type(d, "Name", QStringLiteral("Старое"));
                ok(d);
            }));
        }
        const qint64 before = count(QStringLiteral("tProbe"));
        QString id;
        // In edit mode RecordID returns the existing row's key. For an insert it returns the key
        // that OnNewRecord assigned.
        const bool saved = run(ds.get(), isNew, [&](TfrmDataDlg &d) {
            id = d.RecordID();
            // A new row exists while the dialog is open.
            QCOMPARE(count(QStringLiteral("tProbe"), QStringLiteral("where \"fObject\" = '%1'").arg(id)), qint64(1));
            type(d, "Name", QStringLiteral("Новое"));
            if (confirm) ok(d);
        });
        QCOMPARE(m_shown, 1);
        QCOMPARE(saved, confirm);
        // The row count grows by one only for a confirmed insert. A cancelled insert removes the
        // row that existed while the dialog was open.
        QCOMPARE(count(QStringLiteral("tProbe")), before + (isNew && confirm ? 1 : 0));
        const QString name = value(QStringLiteral("select \"fName\" from \"tProbe\" where \"fObject\" = '%1'").arg(id));
        if (confirm) {
            QCOMPARE(name, QStringLiteral("Новое"));
            // After saving, the data set's current record is the saved row.
            QCOMPARE(ds->fieldByName(QStringLiteral("fObject"))->asString().trimmed(), id);
        } else {
            QCOMPARE(name, isNew ? QString() : QStringLiteral("Старое"));
        }
        // Whatever the outcome, the dialog leaves no write transaction active and reports no
        // message.
        QVERIFY(!m_main.dm->trnWorkWrite.isActive());
        QVERIFY(m_main.messages.isEmpty());
    }

    // Uses the work module's own contact query instead of a private data set and reloads it if it
    // is closed. OwnChanges is cleared first, so the check below sees only this save.
    void savedContactIsAnOwnChange() {
        dtmWork->OwnChanges.clear();
        TfrmProbeDlg::Table = QStringLiteral("Contact");
        FbDataSet *contacts = &dtmWork->qryContact;
        if (!contacts->isActive()) dtmMain->ReloadDataSet(*contacts);
        QString id;
        const bool saved = run(contacts, true, [&](TfrmDataDlg &d) {
            id = d.RecordID();
            type(d, "Name", QStringLiteral("Рога и копыта"));
            SaveWidgetShot(&d, QStringLiteral("datadlg_contact"));
            ok(d);
        });
        QVERIFY(saved);
        // The saved contact's ID is recorded among the module's own changes, and no batch is left
        // open.
        QVERIFY(dtmWork->OwnChanges.contains(id));
        QCOMPARE(value(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("Рога и копыта"));
        QVERIFY(!dtmWork->InBatch());
    }

    // With auto-commit on, Execute throws before the dialog appears. The hook never runs, m_shown
    // stays 0, and no row is inserted.
    void autoCommitIsRefused() {
        auto ds = openDataSet(QStringLiteral("Probe"));
        ds->setAutoCommit(true);
        const qint64 before = count(QStringLiteral("tProbe"));
        try {
            run(ds.get(), true, [](TfrmDataDlg &) {});
            QFAIL("no error");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("AutoCommit not allowed where"));
        }
        QCOMPARE(m_shown, 0);
        QCOMPARE(count(QStringLiteral("tProbe")), before);
    }

    // Saves two rows, then deletes the second one from outside while its edit dialog is open. OK
    // must fail with a message and keep the dialog open; the hook's Cancel then closes it.
    void vanishedRecordIsNotWritten() {
        exec(QStringLiteral("delete from \"tProbe\""));
        auto ds = openDataSet(QStringLiteral("Probe"));
        for (const char *name : {"Альфа", "Бета"})
            QVERIFY(run(ds.get(), true, [name](TfrmDataDlg &d) {
                type(d, "Name", QString::fromUtf8(name));
                ok(d);
            }));
        // The data set is refreshed so that locate can find the rows saved by the dialogs.
        ds->fullRefresh();
        QVERIFY(ds->locate(QStringLiteral("fName"), Variant(QStringLiteral("Бета"))));
        const QString gone = ds->fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        const bool saved = run(ds.get(), false, [&](TfrmDataDlg &d) {
            exec(QStringLiteral("execute procedure \"pObjectDelete\"('%1', 0)").arg(gone));
            ds->fullRefresh();
            type(d, "Name", QStringLiteral("Гамма"));
            ok(d);
            QVERIFY(d.isVisible());
            QCOMPARE(m_main.messages, QStringList{QStringLiteral("Невозможно обновить редактируемый объект")});
        });
        QVERIFY(!saved);
        QCOMPARE(count(QStringLiteral("tProbe")), qint64(1));
        // Only "Альфа" remains: the failed save neither brought back "Бета" nor wrote "Гамма"
        // anywhere.
        QCOMPARE(value(QStringLiteral("select \"fName\" from \"tProbe\"")), QStringLiteral("Альфа"));
    }

    // OnInitNew records fName as each new record starts. In the empty table it starts null. After
    // "Дельта" is saved and becomes current, the next new record starts with "Дельта" copied from
    // the sort field.
    void sortFieldsAreCopiedOnlyIntoANonEmptyDataSet() {
        exec(QStringLiteral("delete from \"tProbe\""));
        auto ds = openDataSet(QStringLiteral("Probe"), true);
        QCOMPARE(ds->sortFields(), QStringList{QStringLiteral("fName")});
        QVector<Variant> seen;
        TfrmProbeDlg::OnInitNew = [&seen](TfrmProbeDlg &d) { seen << d.DataSet->fieldByName(QStringLiteral("fName"))->value(); };
        QVERIFY(run(ds.get(), true, [](TfrmDataDlg &d) {
            type(d, "Name", QStringLiteral("Дельта"));
            ok(d);
        }));
        // The second dialog is only opened to see its starting value. It is cancelled, so run
        // returns false.
        QVERIFY(!run(ds.get(), true, [](TfrmDataDlg &) {}));
        QCOMPARE(seen.size(), 2);
        QVERIFY(seen[0].isNull());
        QCOMPARE(seen[1].toString(), QStringLiteral("Дельта"));
        // A data set that keeps no sorting lists no sort fields.
        auto plain = openDataSet(QStringLiteral("Probe"));
        QVERIFY(plain->sortFields().isEmpty());
    }

    // Another connection updates the new row without committing, which makes OK fail with an
    // update conflict. The dialog must stay open with the typed text intact and no write
    // transaction left active. After the other side commits, a second OK saves without adding a
    // message.
    void failedSaveKeepsWhatWasTyped() {
        exec(QStringLiteral("delete from \"tProbe\""));
        auto ds = openDataSet(QStringLiteral("Probe"));
        QString id;
        const bool saved = run(ds.get(), true, [&](TfrmDataDlg &d) {
            id = d.RecordID();
            type(d, "Name", QStringLiteral("Заказ"));
            TestDb other(m_db);
            other.exec(QStringLiteral("update \"tProbe\" set \"fName\" = \"fName\" where \"fObject\" = '%1'").arg(id));
            ok(d);
            QVERIFY(d.isVisible());
            QCOMPARE(m_main.messages.size(), 1);
            QVERIFY2(m_main.messages[0].contains(QStringLiteral("update conflicts with concurrent update")), qPrintable(m_main.messages[0]));
            QCOMPARE(qobject_cast<TqdEdit *>(editorOf(d, "Name"))->Text(), QStringLiteral("Заказ"));
            QVERIFY(!m_main.dm->trnWorkWrite.isActive());
            other.t.commit();
            ok(d);
            QVERIFY2(m_main.messages.size() == 1, qPrintable(m_main.messages.join(u'\n')));
        });
        QVERIFY(saved);
        QCOMPARE(value(QStringLiteral("select \"fName\" from \"tProbe\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("Заказ"));
    }

    // The same conflict happens, then the other connection commits as it leaves the inner scope.
    // Cancelling afterwards must leave the table empty, with only the conflict message reported.
    void cancelAfterAFailedSaveLeavesNoRow() {
        exec(QStringLiteral("delete from \"tProbe\""));
        auto ds = openDataSet(QStringLiteral("Probe"));
        const bool saved = run(ds.get(), true, [&](TfrmDataDlg &d) {
            type(d, "Name", QStringLiteral("Черновик"));
            {
                TestDb other(m_db);
                other.exec(QStringLiteral("update \"tProbe\" set \"fName\" = \"fName\" where \"fObject\" = '%1'").arg(d.RecordID()));
                ok(d);
                QVERIFY(d.isVisible());
                other.t.commit();
            }
            d.btnCancel->click();
        });
        QVERIFY(!saved);
        QCOMPARE(m_main.messages.size(), 1);
        QCOMPARE(count(QStringLiteral("tProbe")), qint64(0));
    }

    // startKey opens a new-record dialog, reads the Kind lookup's starting key, and lets the hook
    // cancel it. A remembered key that is still in the list becomes the start value.
    void rememberedLookupDefaults() {
        auto ds = openDataSet(QStringLiteral("Probe"));
        const QString kept = addRefStr(QStringLiteral("Kind"), QStringLiteral("опт"));
        const QString other = addRefStr(QStringLiteral("Kind"), QStringLiteral("розница"));
        auto startKey = [&] {
            QString key;
            run(ds.get(), true, [&](TfrmDataDlg &d) {
                key = qobject_cast<TNewDBLookupComboBox *>(editorOf(d, "Kind"))->KeyValue().toString();
            });
            return key;
        };
        defaults()->ForceChild(QStringLiteral("Kind"))->Content().SetString(kept);
        QCOMPARE(startKey(), kept);
        // A remembered entry gone from the list starts at none.
        defaults()->ForceChild(QStringLiteral("Kind"))->Content().SetString(QStringLiteral("NOSUCHREF001"));
        // "-3" is the key the lookup shows for none. The remembered ID no longer matches any
        // entry, so the lookup falls back to it.
        QCOMPARE(startKey(), QStringLiteral("-3"));
        // "usedef" 0 starts at none, yet what is saved is remembered.
        defaults()->ForceChild(QStringLiteral("Kind"))->Content().SetString(kept);
        // Adds "usedef" 0 to the Kind field's metadata for this test only. The scope guard deletes
        // the node again when the test ends.
        TqdNode *usedef = probeField(QStringLiteral("Kind"))->AddChild(QStringLiteral("usedef"));
        usedef->Content().SetString(QStringLiteral("0"));
        auto drop = qScopeGuard([usedef] { delete usedef; });
        QCOMPARE(startKey(), QStringLiteral("-3"));
        QString id;
        QVERIFY(run(ds.get(), true, [&](TfrmDataDlg &d) {
            id = d.RecordID();
            qobject_cast<TNewDBLookupComboBox *>(editorOf(d, "Kind"))->SetKeyValue(Variant(other));
            ok(d);
        }));
        // Even with "usedef" 0, saving stores the chosen key as the remembered default, and the
        // row holds the same key.
        QCOMPARE(defaults()->ChildByName(QStringLiteral("Kind"))->Content().AsString(), other);
        QCOMPARE(value(QStringLiteral("select \"fKind\" from \"tProbe\" where \"fObject\" = '%1'").arg(id)), other);
    }

    // A key set programmatically that matches no lookup entry is written as "-3".
    void keyOutsideTheListSavesNone() {
        auto ds = openDataSet(QStringLiteral("Probe"));
        QString id;
        QVERIFY(run(ds.get(), true, [&](TfrmDataDlg &d) {
            id = d.RecordID();
            qobject_cast<TNewDBLookupComboBox *>(editorOf(d, "Contact"))->SetKeyValue(Variant(QStringLiteral("NOTINLIST001")));
            ok(d);
        }));
        QCOMPARE(value(QStringLiteral("select \"fContact\" from \"tProbe\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("-3"));
    }

    void newTextFillsTheNameOnly() {
        auto ds = openDataSet(QStringLiteral("Probe"));
        QString name;
        run(ds.get(), true, [&](TfrmDataDlg &d) { name = qobject_cast<TqdEdit *>(editorOf(d, "Name"))->Text(); },
            MakeVarList({Variant("NewText"), Variant("Набрано")}));
        QCOMPARE(name, QStringLiteral("Набрано"));
        // A table without fName takes no text.
        TfrmProbeDlg::Table = QStringLiteral("Template");
        auto templates = std::make_unique<TqdFIBDataSet>();
        m_main.dm->UseWorkTransactions(*templates);
        m_main.dm->LoadDataSetSQL(*templates, QStringLiteral("Template"));
        templates->setParam(QStringLiteral("aTable"), Variant("tProbe"));
        templates->setParam(QStringLiteral("aField"), Variant("fNote"));
        templates->OnNewRecord = [](FbDataSet &d) { dtmMain->AssignNewID(d, QStringLiteral("fObject")); };
        templates->open();
        QStringList texts;
        bool nameRow = true;
        run(templates.get(), true, [&](TfrmDataDlg &d) {
            nameRow = d.Layout->HasRow(QStringLiteral("Name"));
            for (int i = 0; i < d.Layout->RowCount(); ++i)
                if (auto *e = qobject_cast<QPlainTextEdit *>(d.Layout->Rows(i)->Editor())) texts << e->toPlainText();
        }, MakeVarList({Variant("NewText"), Variant("Набрано")}));
        // That table has no Name row, and none of its plain-text editors receives the passed text.
        QVERIFY(!nameRow);
        QVERIFY(!texts.contains(QStringLiteral("Набрано")));
    }

    // Two templates for Probe.Note are inserted one after the other. The new record's Note must
    // start with the second one.
    void memoTakesTheNewestTemplate() {
        const QString older = m_main.dm->NewID(), newer = m_main.dm->NewID();
        exec(QStringLiteral("execute procedure \"pTemplateInsert\"('%1', 'Probe', 'Note', 'старый')").arg(older));
        exec(QStringLiteral("execute procedure \"pTemplateInsert\"('%1', 'Probe', 'Note', 'новый')").arg(newer));
        auto ds = openDataSet(QStringLiteral("Probe"));
        QString text;
        run(ds.get(), true, [&](TfrmDataDlg &d) { text = qobject_cast<QPlainTextEdit *>(editorOf(d, "Note"))->toPlainText(); });
        QCOMPARE(text, QStringLiteral("новый"));
    }

    void multiChoiceWritesOnlyTheDifference() {
        QStringList keys;
        for (const char *t : {"север", "юг", "запад"}) {
            const QString k = m_main.dm->NewID();
            exec(QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values ('%1', '%2', 'Probe.Tags')").arg(k, QString::fromUtf8(t)));
            keys << k;
        }
        auto ds = openDataSet(QStringLiteral("Probe"));
        // The multi-choice dialog, as the user answers it: keys chosen.
        QStringList answer;
        // Replaces the multi-choice dialog. It checks the class and caption, then fills the list
        // with the keys in answer and reports the dialog as confirmed.
        FieldEditorHooks().MultiCase = [&](TqdMCList &list, const QString &mcClass, const QString &caption) {
            // The checks run in an inner void lambda because QCOMPARE returns with no value on
            // failure, which a lambda returning bool cannot do.
            [&] { QCOMPARE(mcClass, QStringLiteral("Probe.Tags")); QCOMPARE(caption, QStringLiteral("Метки")); }();
            list.Clear();
            for (const QString &k : answer) list.SetItem(k, k);
            return true;
        };
        auto unhook = qScopeGuard([] { FieldEditorHooks().MultiCase = nullptr; });
        // Clicks the first button of the Tags editor, which opens the hooked multi-choice dialog.
        auto choose = [](TfrmDataDlg &d) { qobject_cast<TqdMCEdit *>(editorOf(d, "Tags"))->Buttons()->GetItem(0)->Click(); };
        // Lists the record's stored choices as "rowID:value", sorted. Row IDs are included, so a
        // row that was rewritten shows up as changed even when its value is the same.
        auto rows = [&](const QString &id) {
            TestDb t(m_db);
            QStringList out;
            FbStatement st(&t.db, &t.t);
            st.setAutoStartTransaction(true);
            st.setSql(QStringLiteral("select \"fObject\" || ':' || \"fVal\" from \"tMCData\" where \"fRef\" = '%1' order by 1").arg(id));
            for (st.execute(); !st.eof(); st.next()) out << st.value(0).toString();
            return out;
        };
        QString id;
        answer = {keys[0], keys[1]};
        QVERIFY(run(ds.get(), true, [&](TfrmDataDlg &d) {
            id = d.RecordID();
            choose(d);
            ok(d);
        }));
        const QStringList first = rows(id);
        QCOMPARE(first.size(), 2);
        // Unchanged: the very same rows stay.
        QVERIFY(run(ds.get(), false, [&](TfrmDataDlg &d) {
            QCOMPARE(qobject_cast<TqdMCEdit *>(editorOf(d, "Tags"))->List()->Count(), 2);
            ok(d);
        }));
        QCOMPARE(rows(id), first);
        // One removed: only its row goes.
        answer = {keys[0]};
        QVERIFY(run(ds.get(), false, [&](TfrmDataDlg &d) {
            choose(d);
            ok(d);
        }));
        const QStringList second = rows(id);
        QCOMPARE(second.size(), 1);
        // Removing a choice deletes only its row. The remaining row is byte-for-byte one of the
        // first rows.
        QVERIFY(first.contains(second[0]));
        QVERIFY(second[0].endsWith(keys[0]));
        // One added: one row more, the kept one untouched.
        answer = {keys[0], keys[2]};
        QVERIFY(run(ds.get(), false, [&](TfrmDataDlg &d) {
            choose(d);
            ok(d);
        }));
        const QStringList third = rows(id);
        QCOMPARE(third.size(), 2);
        // Adding a choice inserts one row and keeps the existing row untouched.
        QVERIFY(third.contains(second[0]));
    }

    void counterDrawsOneNumberPerDialog() {
        auto ds = openDataSet(QStringLiteral("Probe"));
        auto counterValue = [&] { return value(QStringLiteral("select \"fValue\" from \"tCounter\" where \"fName\" = 'ProbeQty'")).toInt(); };
        // Clicks the Qty counter button twice and returns the editor's value. The test expects
        // only one number to be drawn per dialog.
        auto press = [](TfrmDataDlg &d) {
            auto *qty = qobject_cast<TqdVrFloatEdit *>(editorOf(d, "Qty"));
            qty->Buttons()->GetItem(0)->Click();
            qty->Buttons()->GetItem(0)->Click();
            return qty->Value();
        };
        double drawn = 0;
        QString id;
        QVERIFY(run(ds.get(), true, [&](TfrmDataDlg &d) {
            id = d.RecordID();
            drawn = press(d);
            ok(d);
        }));
        const int after = counterValue();
        // The value drawn equals the counter's stored value afterwards, so the two clicks did not
        // draw two numbers.
        QCOMPARE(drawn, double(after));
        QVERIFY(after >= 1);
        // The row is given a quantity of 5 from outside, then refreshed into the data set.
        exec(QStringLiteral("update \"tProbe\" set \"fQty\" = 5 where \"fObject\" = '%1'").arg(id));
        ds->refresh();
        // With a quantity already present, pressing leaves 5 in place and the counter does not
        // move. The hook cancels, so run returns false.
        QVERIFY(run(ds.get(), false, [&](TfrmDataDlg &d) { drawn = press(d); }) == false);
        QCOMPARE(drawn, 5.0);
        QCOMPARE(counterValue(), after);
    }

    void integerWithSpinAndCounter() {
        auto ds = openDataSet(QStringLiteral("Probe"));
        run(ds.get(), true, [&](TfrmDataDlg &d) {
            auto *qty = qobject_cast<TqdVrFloatEdit *>(editorOf(d, "Qty"));
            // The quantity editor offers one counter button plus a spin control placed just right
            // of it, aligned at the top. From 3, up gives 4, then down twice gives 2.
            QVERIFY(qty->CounterFree);
            QCOMPARE(qty->Buttons()->Count(), 1);
            TUpDown *spin = nullptr;
            for (TUpDown *u : d.findChildren<TUpDown *>()) spin = u;
            QVERIFY(spin);
            QCOMPARE(spin->geometry().left(), qty->geometry().right() + 1);
            QCOMPARE(spin->geometry().top(), qty->geometry().top());
            qty->SetValue(3.0);
            QTest::mouseClick(spin->UpButton(), Qt::LeftButton);
            QCOMPARE(qty->Value(), 4.0);
            QTest::mouseClick(spin->DownButton(), Qt::LeftButton);
            QTest::mouseClick(spin->DownButton(), Qt::LeftButton);
            QCOMPARE(qty->Value(), 2.0);
            // Year edits never draw.
            QVERIFY(!qobject_cast<TqdVrFloatEdit *>(editorOf(d, "Period"))->CounterFree);
            auto *active = qobject_cast<QCheckBox *>(editorOf(d, "Active"));
            // The check box keeps left-to-right layout, and the Note memo's outer control is a
            // group box.
            QCOMPARE(active->layoutDirection(), Qt::LeftToRight);
            QVERIFY(qobject_cast<QGroupBox *>(d.Layout->RowByName(QStringLiteral("Note"))->OuterControl()));
        });
    }

    void everyKindRoundTrips() {
        auto ds = openDataSet(QStringLiteral("Probe"));
        const QString kind = addRefStr(QStringLiteral("Kind"), QStringLiteral("штучный"));
        // A fake colour dialog always answers red 0x10, green 0x30... namely the colour (0x10,
        // 0x20, 0x30), so the saved colour is known in advance.
        TfrmDataDlg::ColorDialog = [](QWidget *, QColor &c) { c = QColor(0x10, 0x20, 0x30); return true; };
        QString id;
        QVERIFY(run(ds.get(), true, [&](TfrmDataDlg &d) {
            id = d.RecordID();
            type(d, "Name", QStringLiteral("Всё"));
            // 14.5/24 of a day is 14:30, which the database query below returns as 14*60+30 = 870
            // minutes.
            SetFieldControlValue(editorOf(d, "Start"), xkTime, Variant::fromDate(14.5 / 24), Variant("-3"));
            // Typed into the days:hours:minutes mask as 01:02:00, this is 1 day and 2 hours,
            // stored as 86400 + 7200 = 93600.
            type(d, "Length", QStringLiteral("010200"));
            SetFieldControlValue(editorOf(d, "Price"), xkFloat, Variant(12.25), Variant("-3"));
            QTest::mouseClick(qobject_cast<QPushButton *>(d.Layout->RowByName(QStringLiteral("Colour"))->OuterControl()), Qt::LeftButton);
            // The click lands 6 pixels in from the left at half the height, so it hits the box
            // itself.
            QTest::mouseClick(editorOf(d, "Active"), Qt::LeftButton, {}, QPoint(6, editorOf(d, "Active")->height() / 2));
            SetFieldControlValue(editorOf(d, "Period"), xkYearMonth, Variant::fromDate(DateValue::fromDate(QDate(2024, 3, 17))), Variant("-3"));
            qobject_cast<TNewDBLookupComboBox *>(editorOf(d, "Kind"))->SetKeyValue(Variant(kind));
            SetFieldControlValue(editorOf(d, "Day"), xkDateTime, Variant::fromDate(DateValue::fromDate(QDate(2025, 1, 2))), Variant("-3"));
            type(d, "Note", QStringLiteral("строка"));
            SaveWidgetShot(&d, QStringLiteral("datadlg_probe"));
            ok(d);
        }));
        TfrmDataDlg::ColorDialog = nullptr;
        QCOMPARE(value(QStringLiteral("select extract(hour from \"fStart\") * 60 + extract(minute from \"fStart\") from \"tProbe\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("870"));
        QCOMPARE(value(QStringLiteral("select \"fLength\" from \"tProbe\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("93600"));
        // The colour is stored with red in the low byte: red 0x10, green 0x20, blue 0x30 gives
        // 0x302010.
        QCOMPARE(value(QStringLiteral("select \"fColour\" from \"tProbe\" where \"fObject\" = '%1'").arg(id)), QString::number(0x302010));
        QCOMPARE(value(QStringLiteral("select \"fActive\" from \"tProbe\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("1"));
        QCOMPARE(value(QStringLiteral("select \"fKind\" from \"tProbe\" where \"fObject\" = '%1'").arg(id)), kind);
        // Read back in edit mode.
        ds->fullRefresh();
        QVERIFY(ds->locate(QStringLiteral("fObject"), Variant(id)));
        run(ds.get(), false, [&](TfrmDataDlg &d) {
            QCOMPARE(MaskedLineText(qobject_cast<QLineEdit *>(editorOf(d, "Start"))), QStringLiteral("14:30"));
            QCOMPARE(MaskedLineText(qobject_cast<QLineEdit *>(editorOf(d, "Length"))), QStringLiteral("01:02:00"));
            QCOMPARE(qobject_cast<TqdVrFloatEdit *>(editorOf(d, "Price"))->Value(), 12.25);
            QCOMPARE(qobject_cast<TShape *>(editorOf(d, "Colour"))->BrushColor(), QColor(0x10, 0x20, 0x30));
            QVERIFY(qobject_cast<QCheckBox *>(editorOf(d, "Active"))->isChecked());
            QCOMPARE(qobject_cast<TqdVrFloatEdit *>(editorOf(d, "Period"))->Value(), 2024.0);
            // For 2024-03-17 the year edit shows 2024 and the month list is at index 2, counted
            // from zero.
            QCOMPARE(MonthList(editorOf(d, "Period"))->currentIndex(), 2);
            QCOMPARE(qobject_cast<TNewDBLookupComboBox *>(editorOf(d, "Kind"))->Text(), QStringLiteral("штучный"));
            QCOMPARE(qobject_cast<QPlainTextEdit *>(editorOf(d, "Note"))->toPlainText(), QStringLiteral("строка"));
        });
    }

    // Half-hour times up to 23:00. At 10:10 the list starts at 10:30, at 05:00 it starts at 06:30,
    // and at 23:40 it is empty.
    void timeMenuFollowsTheClock_data() {
        QTest::addColumn<QTime>("now");
        QTest::addColumn<QStringList>("items");
        QStringList fromHalfTen;
        for (int m = 10 * 60 + 30; m <= 23 * 60; m += 30) fromHalfTen << QTime(m / 60, m % 60).toString(QStringLiteral("hh:mm"));
        QStringList fromHalfSix;
        for (int m = 6 * 60 + 30; m <= 23 * 60; m += 30) fromHalfSix << QTime(m / 60, m % 60).toString(QStringLiteral("hh:mm"));
        QTest::newRow("10:10") << QTime(10, 10) << fromHalfTen;
        QTest::newRow("05:00") << QTime(5, 0) << fromHalfSix;
        QTest::newRow("23:40") << QTime(23, 40) << QStringList{};
    }
    void timeMenuFollowsTheClock() {
        QFETCH(QTime, now);
        QFETCH(QStringList, items);
        // Fixes the dialog's clock at the row's time. The guard then puts back the real clock.
        TfrmDataDlg::Clock = [now] { return now; };
        auto restore = qScopeGuard([] { TfrmDataDlg::Clock = [] { return QTime::currentTime(); }; });
        auto ds = openDataSet(QStringLiteral("Probe"));
        run(ds.get(), true, [&](TfrmDataDlg &d) {
            // The menu is "Сейчас" as the default action, then a separator, then the time items.
            d.FillTimeMenu();
            const QList<QAction *> actions = d.pumTime->actions();
            QVERIFY(actions.size() >= 2);
            QCOMPARE(actions[0]->text(), QStringLiteral("Сейчас"));
            QCOMPARE(d.pumTime->defaultAction(), actions[0]);
            QVERIFY(actions[1]->isSeparator());
            QStringList texts;
            for (int i = 2; i < actions.size(); ++i) texts << actions[i]->text();
            QCOMPARE(texts, items);
            // A menu item writes into the edit the menu was opened for.
            d.TimeButtonClick(editorOf(d, "Start"));
            QTRY_VERIFY(d.pumTime->isVisible());
            d.pumTime->close();
            d.mitNowItemClick();
            QCOMPARE(MaskedLineText(qobject_cast<QLineEdit *>(editorOf(d, "Start"))), now.toString(QStringLiteral("hh:mm")));
            QStringList durations;
            for (QAction *a : d.pumDuration->actions()) durations << a->text();
            // The duration menu has 20 items, from 00:15 to 05:00.
            QCOMPARE(durations.size(), 20);
            QCOMPARE(durations.first(), QStringLiteral("00:15"));
            QCOMPARE(durations.last(), QStringLiteral("05:00"));
        });
    }

    void durationSaysItsFormat() {
        auto ds = openDataSet(QStringLiteral("Probe"));
        run(ds.get(), true, [&](TfrmDataDlg &d) {
            auto *length = qobject_cast<QLineEdit *>(editorOf(d, "Length"));
            auto *start = qobject_cast<QLineEdit *>(editorOf(d, "Start"));
            QVERIFY(length && start);
            // Only the duration editor shows its days:hours:minutes format as placeholder and
            // tooltip. The time-of-day editor has no placeholder.
            QCOMPARE(length->placeholderText(), QStringLiteral("дд:чч:мм"));
            QVERIFY2(length->toolTip().contains(QStringLiteral("дд:чч:мм")), qPrintable(length->toolTip()));
            // A time of day is no duration.
            QVERIFY(start->placeholderText().isEmpty());
            SaveWidgetShot(&d, QStringLiteral("datadlg_duration"));
        });
    }

    // A dialog constructed but never executed gives the designed size. The executed one with a
    // single field grows from it by the layout width minus 237 and height minus 225; a 300×250
    // layout, for example, adds 63×25.
    void oneFieldGrowsTheDialogByTheLayout() {
        TfrmProbeDlg::Table = QStringLiteral("Group");
        auto ds = openDataSet(QStringLiteral("Group"));
        QSize design;
        {
            TfrmProbeDlg fresh;
            design = fresh.size();
        }
        run(ds.get(), true, [&](TfrmDataDlg &d) {
            QCOMPARE(d.Layout->RowCount(), 1);
            QCOMPARE(d.findChildren<QLabel *>().size(), 1);
            // The frame that holds the layout is sized exactly to the layout.
            QCOMPARE(d.pbxFrame->size(), QSize(d.Layout->Width(), d.Layout->Height()));
            QCOMPARE(d.size(), design + QSize(d.Layout->Width() - 237, d.Layout->Height() - 225));
            SaveWidgetShot(&d, QStringLiteral("datadlg_group"));
        });
    }
};

// Creates the application object the widgets need and runs every private slot of TestDataDlg.
QTEST_MAIN(TestDataDlg)
#include "tst_datadlg.moc"
