/*
 * Drives the options dialog end to end as a Qt test. A MainWindowFixture builds a database from
 * the templates and opens the main window. Each test opens the dialog through the main window's
 * menu action with withOptions, which installs a modal hook that runs the test's step inside the
 * dialog and rejects it if it is still open. Settings are read and written in the settings tree of
 * dtmMain; for visual/ paths the global settings are loaded or saved around each access so the
 * tree and GlobalSettings agree. Database effects are checked with SQL through the fixture. All
 * slots share one database, one window and one settings tree, so several tests put back globals,
 * tree nodes or table values when they finish.
 */
#include "AppServices.h"
#include "Exceptions.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTestServer.h"
#include "FbTransaction.h"
#include "MainWindowFixture.h"
#include "New_Lookup.h"
#include "RealDatabase.h"
#include "TestFiles.h"
#include "UcmpQDEdit.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfmeColorSel.h"
#include "UfrmFindServer.h"
#include "UfrmMain.h"
#include "UfrmOptions.h"
#include "UprgFieldControls.h"
#include "UprgWidgetUtils.h"
#include "UqdVarUtils.h"
#include "UqdXmlDom.h"
#include "WidgetShots.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

// "Настройка" through the main window's menu on a database made from the
// system's templates, logged in as its first user.
class TestOptions : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // The fixture's database path, kept as a reference; findServer writes it back into
    // connection/path when it ends.
    QString &m_db = m_fix.db;
    // Messages the fixture collected. Tests compare this list with the exact messages they expect,
    // and init empties it before every test function and data row.
    QStringList &m_messages = m_fix.errors;
    // Counter behind contact ids. It only grows, so ids stay unique for the whole run.
    int m_ids = 0;

    // Walks a slash-separated path down from the settings root. For example,
    // "visual/colors/contact_from" visits visual, then colors, then contact_from. With force,
    // missing children are created; without it, callers test the result with Exists() rather than
    // comparing it with null.
    static TqdNode *node(const QString &path, bool force) {
        TqdNode *n = dtmMain->Settings();
        for (const QString &name : path.split(u'/')) n = force ? n->ForceChild(name) : n->ChildByName(name);
        return n;
    }
    // The text "<absent>" stands for a missing setting, so data rows can describe both states in
    // one column.
    static void setStored(const QString &path, const QString &value) {
        if (value == QLatin1String("<absent>")) {
            // Deletes the node only when it exists, which leaves the tree without that key, as a
            // fresh installation would have.
            if (TqdNode *n = node(path, false); n->Exists()) delete n;
        } else {
            node(path, true)->Content().SetString(value);
        }
        // Values under visual/ also live in the global settings, so they are reloaded from
        // dtmMain->Visual(). Without this, the dialog would show the old global value instead of
        // the one just stored.
        if (path.startsWith(QLatin1String("visual/"))) LoadGlobalSettings(dtmMain->Visual());
    }
    static QString stored(const QString &path) {
        // The dialog writes visual options into the global settings. Saving them into the tree
        // first makes the read below see what OK changed.
        if (path.startsWith(QLatin1String("visual/"))) SaveGlobalSettings(dtmMain->Visual());
        TqdNode *n = node(path, false);
        // Reports a missing node with the same "<absent>" marker that setStored accepts, so stored
        // and expected values compare directly.
        return n->Exists() ? n->Content().AsString() : QStringLiteral("<absent>");
    }
    void exec(const QString &sql) { ExecCommand(dtmMain->trnWorkWrite, sql); }
    // The logged-in user as a plain user ("NN") until the guard ends.
    [[nodiscard]] auto becomePlain() {
        // Keeps the current rights by value so the guard can put them back.
        const QString rights = dtmMain->CurrentUserRights;
        dtmMain->CurrentUserRights = QStringLiteral("NN");
        // The returned guard restores the rights when it is destroyed. Because of [[nodiscard]], a
        // caller that dropped the result would be demoted and restored at once.
        return qScopeGuard([rights] { dtmMain->CurrentUserRights = rights; });
    }
    QString one(const QString &sql) { return m_fix.mainOne(sql); }
    QString contact(const QString &name) {
        // Zero-pads the counter to ten digits, so the first call gives "TO0000000001".
        // rebuildFillsIndex relies on the "TO" prefix to count the objects made here.
        const QString id = QStringLiteral("TO%1").arg(++m_ids, 10, 10, QLatin1Char('0'));
        // The contact belongs to the logged-in user's group. The group is trimmed before use.
        exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('%1', '%2', '%3', '-3')")
                 .arg(id, dtmMain->CurrentUserGroup.trimmed(), name));
        // Reports the new row to the pObjectChanged procedure as a Contact, right after the
        // insert.
        exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(id));
        return id;
    }

    // The dialog through the menu; step runs inside it and closes it.
    void withOptions(const std::function<void(TfrmOptions &)> &step) {
        // Set by the hook, so the check at the end can tell whether the menu really opened the
        // dialog.
        bool ran = false;
        // Installed before the menu is triggered so it is in place when the dialog goes modal. A
        // failed QVERIFY inside step only leaves step, and the reject below still closes the
        // dialog, so trigger() returns.
        TfrmOptions::ModalHook = [&](TfrmOptions &d) {
            ran = true;
            step(d);
            // A step that already pressed OK or Отмена has hidden the dialog; rejecting it again
            // is skipped.
            if (d.isVisible()) d.reject();
        };
        frmMain->TBItem11->trigger();
        // Cleared so that later dialogs opened outside withOptions are not driven by a stale step.
        TfrmOptions::ModalHook = nullptr;
        QVERIFY(ran);
    }
    // Raises every ancestor of the control that is a page of pgcOptions, so a control on a hidden
    // tab becomes visible before it is read or clicked.
    static void showPageOf(TfrmOptions &d, QWidget *control) {
        for (QWidget *w = control; w; w = w->parentWidget())
            if (d.pgcOptions->indexOf(w) >= 0) d.pgcOptions->setCurrentWidget(w);
        // Fails when no page change could show the control, for instance when its tab is hidden.
        QVERIFY(control->isVisible());
    }
    // Turns a control's value into the text that the data rows use.
    static QString shown(QWidget *c) {
        // A check box gives "1" or "0", matching how the stored flags are spelled.
        if (auto *b = qobject_cast<QCheckBox *>(c)) return b->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
        if (auto *s = qobject_cast<QSpinBox *>(c)) return QString::number(s->value());
        if (auto *e = qobject_cast<QLineEdit *>(c)) return e->text();
        if (auto *e = qobject_cast<TqdEdit *>(c)) return e->Text();
        // Shows the sample colour in upper-case hex without leading zeros. 0xFFC0C0 gives
        // "FFC0C0", while 255 would give "FF".
        if (auto *k = qobject_cast<TfmeColorSel *>(c)) return QString::number(k->SampleColor(), 16).toUpper();
        // Returns a marker for an unknown control type, so the QCOMPARE fails and prints that
        // marker rather than silently passing.
        return QStringLiteral("<unknown control>");
    }
    // What a user does: clicks a box, picks a colour, or types over the text.
    static void enter(QWidget *c, const QString &input) {
        // For a check box the input is ignored and one click toggles it. The click lands 8 pixels
        // from the left at mid height, where the indicator is drawn.
        if (auto *b = qobject_cast<QCheckBox *>(c)) {
            QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
        } else if (auto *k = qobject_cast<TfmeColorSel *>(c)) {
            // The input is a colour name such as "#0000ff".
            const QColor pick(input);
            // Replaces the selector's colour dialog with one that answers pick and reports
            // acceptance. No real dialog opens during the test.
            TfmeColorSel::dlgColor = [pick](QWidget *, QColor &colour) {
                colour = pick;
                return true;
            };
            QTest::mouseClick(k->btnSelColor, Qt::LeftButton);
        } else {
            // Selects all, deletes, then types key by key. The control's own validation sees each
            // key, as it would with a user, which is how "80x" can be refused.
            c->setFocus();
            QTest::keyClick(c, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(c, Qt::Key_Delete);
            QTest::keyClicks(c, input);
        }
    }

private slots:
    void initTestCase() {
        // Questions go into m_messages along with errors, so tests can assert on everything the
        // code reported.
        m_fix.questionsInErrors = true;
        m_fix.secondConnection = false;
        m_fix.windowSize = {};
        // CopyTemplates returns an error text, which is empty on success.
        QVERIFY(RealDb::CopyTemplates(m_fix.dir.filePath(QStringLiteral("templates"))).isEmpty());
        writeTestFile(m_fix.dir.filePath(QStringLiteral("hx6.txt")), QByteArray("installed\r\n"));   // shows "Ксилон"
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Runs before the window is shown. The options menu item must stay disabled until
        // InstallOptionsCommand wires it; after that, every later trigger of TBItem11 reaches the
        // dialog.
        m_fix.beforeShow = [](TfrmMain &window) {
            QVERIFY(!window.TBItem11->isEnabled());
            InstallOptionsCommand(&window);
            QVERIFY(window.TBItem11->isEnabled());
        };
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Drops messages from start-up, so the first test begins with an empty list.
        m_messages.clear();
    }

    // Stops what the fixture started.
    void cleanupTestCase() { m_fix.stop(); }

    void init() { m_messages.clear(); }

    // Each control shows its setting (defaults when missing) and OK writes
    // what the user entered; Отмена writes nothing.
    void controlAndSetting_data() {
        // Settings path in the tree, relative to the settings root.
        QTest::addColumn<QString>("path");
        // Value stored before the dialog opens; "<absent>" deletes the key.
        QTest::addColumn<QString>("before");
        // objectName of the control inside the dialog.
        QTest::addColumn<QString>("control");
        // Expected text from shown().
        QTest::addColumn<QString>("display");
        QTest::addColumn<QString>("input");   // empty: left as shown
        // Expected stored value after OK. After Отмена, the value read before opening is expected
        // instead.
        QTest::addColumn<QString>("after");
        auto row = [](const char *tag, const char *path, const char *before, const char *control, const char *display,
                      const char *input, const char *after) {
            QTest::newRow(tag) << QString::fromUtf8(path) << QString::fromUtf8(before) << QString::fromUtf8(control)
                               << QString::fromUtf8(display) << QString::fromUtf8(input) << QString::fromUtf8(after);
        };
        // A missing flag shows unchecked and OK writes "0", so a missing key turns into an
        // explicit one.
        row("rm_orig missing", "options/common/rm_orig", "<absent>", "chkRemoveAttachOrig", "0", "", "0");
        row("rm_orig 1", "options/common/rm_orig", "1", "chkRemoveAttachOrig", "1", "", "1");
        row("rm_orig clicked on", "options/common/rm_orig", "0", "chkRemoveAttachOrig", "0", "click", "1");
        // Any text other than "1" reads as off. For example, "yes" shows unchecked and is then
        // written back as "0".
        row("rm_orig other text", "options/common/rm_orig", "yes", "chkRemoveAttachOrig", "0", "", "0");
        row("office missing", "options/common/office_auto_append", "<absent>", "chkOfficeAutoAppend", "1", "", "1");
        row("office 0", "options/common/office_auto_append", "0", "chkOfficeAutoAppend", "0", "", "0");
        // This flag defaults to on. "x" is not "0", so it shows checked and OK writes "1".
        row("office other text", "options/common/office_auto_append", "x", "chkOfficeAutoAppend", "1", "", "1");
        row("office clicked off", "options/common/office_auto_append", "<absent>", "chkOfficeAutoAppend", "1", "click", "0");
        row("interval missing", "options/common/refresh_interval", "<absent>", "edtRefreshInt", "300", "", "300");
        // A non-numeric interval falls back to the default of 300.
        row("interval not a number", "options/common/refresh_interval", "abc", "edtRefreshInt", "300", "", "300");
        row("interval typed", "options/common/refresh_interval", "45", "edtRefreshInt", "45", "120", "120");
        // The shown and stored colours are the same number in two bases. 16761024 is 0xFFC0C0,
        // shown as "FFC0C0".
        row("contact colour default", "visual/colors/contact_from", "<absent>", "clrContactFrom", "FFC0C0", "", "16761024");
        // Picking #0000ff, which is blue, stores 16711680 = 0xFF0000. Row "priority 3 picked red"
        // stores 255 for #ff0000. So the stored number keeps red in its low byte and blue in its
        // high byte.
        row("contact colour picked blue", "visual/colors/contact_from", "<absent>", "clrContactFrom", "FFC0C0", "#0000ff", "16711680");
        row("steps default", "visual/colors/contact_steps", "<absent>", "edtContactStep", "5", "", "5");
        row("steps typed", "visual/colors/contact_steps", "7", "edtContactStep", "7", "12", "12");
        row("days default", "visual/colors/contact_len", "<absent>", "edtContactLen", "1", "", "1");
        row("priority 1 default", "visual/colors/project_level_1", "<absent>", "clrProjectLevel1", "C0C0FF", "", "12632319");
        row("priority 2 default", "visual/colors/project_level_2", "<absent>", "clrProjectLevel2", "FFC0C0", "", "16761024");
        row("priority 3 picked red", "visual/colors/project_level_3", "<absent>", "clrProjectLevel3", "C0FFC0", "#ff0000", "255");
        row("host default", "visual/reply/host", "<absent>", "edtHost", "127.0.0.1", "", "127.0.0.1");
        row("host typed", "visual/reply/host", "<absent>", "edtHost", "127.0.0.1", "sync.example.ru", "sync.example.ru");
        row("port default", "visual/reply/port", "<absent>", "edtPort", "7475", "", "7475");
        row("port typed", "visual/reply/port", "9000", "edtPort", "9000", "8001", "8001");
        // "80x" is not a valid port, so OK keeps the old 9000 instead of writing anything.
        row("bad port keeps the old", "visual/reply/port", "9000", "edtPort", "9000", "80x", "9000");
        // The input is a single space, which is non-empty and therefore typed. It leaves no valid
        // port, so 9000 stays.
        row("empty port keeps the old", "visual/reply/port", "9000", "edtPort", "9000", " ", "9000");
        row("sync all default", "visual/reply/sall", "<absent>", "chkSyncAll", "0", "", "0");
        row("sync all clicked", "visual/reply/sall", "0", "chkSyncAll", "0", "click", "1");
        row("hx path typed", "hx/executable", "<absent>", "edtHxPath", "", "/opt/hx/hx.exe", "/opt/hx/hx.exe");
        row("db path typed", "connection/path", "/srv/old.gdb", "edtDBPath", "/srv/old.gdb", "db.example:/srv/vr.gdb",
            "db.example:/srv/vr.gdb");
        // The silent flag defaults to on when missing, like office_auto_append.
        row("silent missing", "connection/silent", "<absent>", "chkSilent", "1", "", "1");
        row("silent unchecked", "connection/silent", "<absent>", "chkSilent", "1", "click", "0");
        row("silent 0", "connection/silent", "0", "chkSilent", "0", "", "0");
    }
    // Runs each row twice: first closed with Отмена, then with OK. The first pass shows that
    // Отмена writes nothing.
    void controlAndSetting() {
        QFETCH(QString, path);
        QFETCH(QString, before);
        QFETCH(QString, control);
        QFETCH(QString, display);
        QFETCH(QString, input);
        QFETCH(QString, after);
        // Row "db path typed" changes connection/path, which the fixture's connection depends on.
        // Its value is kept for the guard below.
        const QString keepPath = node(QStringLiteral("connection/path"), false)->Content().AsString();
        const auto restore = qScopeGuard([keepPath] {
            node(QStringLiteral("connection/path"), true)->Content().SetString(keepPath);
            // Reset to defaults so that a visual value entered in one row does not become the
            // starting value of the next row.
            GlobalSettings() = TGlobalSettings();
        });
        // setStored runs on each pass, so the OK pass starts from the same before value as the
        // Отмена pass.
        for (bool ok : {false, true}) {
            setStored(path, before);
            // For visual/ paths, stored() first saves the globals, so the value read back can
            // differ from before. For "<absent>" it may already hold the written default. Отмена
            // is therefore compared with this read-back value.
            const QString was = stored(path);
            withOptions([&](TfrmOptions &d) {
                auto *c = d.findChild<QWidget *>(control);
                QVERIFY2(c, qPrintable(control));
                showPageOf(d, c);
                QCOMPARE(shown(c), display);
                // "click" passes an empty string, since enter ignores the text for check boxes.
                if (!input.isEmpty()) enter(c, input == QLatin1String("click") ? QString() : input);
                // Clicking a real button closes the dialog, so the reject in withOptions is not
                // needed on this path.
                QTest::mouseClick(ok ? d.btnOK : d.btnCancel, Qt::LeftButton);
            });
            QCOMPARE(stored(path), ok ? after : was);
        }
    }

    // Отмена keeps the globals as they were, whatever was entered.
    void cancelStoresNothing() {
        // Starts from default globals, so the expected 5, 7475 and 0xFFC0C0 below are the defaults
        // that Отмена must leave alone.
        GlobalSettings() = TGlobalSettings();
        setStored(QStringLiteral("options/common/refresh_interval"), QStringLiteral("77"));
        withOptions([](TfrmOptions &d) {
            // Values are set directly rather than typed; only closing with Отмена matters here.
            d.edtRefreshInt->setValue(500);
            d.edtContactStep->setValue(9);
            d.edtPort->setText(QStringLiteral("1234"));
            // The colour is picked through the selector's hook, so the selector itself has changed
            // before Отмена is pressed.
            TfmeColorSel::dlgColor = [](QWidget *, QColor &c) {
                c = Qt::black;
                return true;
            };
            d.clrContactFrom->btnSelColor->click();
            QTest::mouseClick(d.btnCancel, Qt::LeftButton);
        });
        QCOMPARE(stored(QStringLiteral("options/common/refresh_interval")), QStringLiteral("77"));
        QCOMPARE(GlobalSettings().ContactSteps, 5);
        QCOMPARE(GlobalSettings().ReplyPort, 7475);
        QCOMPARE(GlobalSettings().ContactFrom, 0xFFC0C0);
    }

    void spinLimits_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("min");
        QTest::addColumn<int>("max");
        // Each row gives a spin box with its minimum and maximum.
        QTest::newRow("interval") << QStringLiteral("edtRefreshInt") << 1 << 32000;
        QTest::newRow("steps") << QStringLiteral("edtContactStep") << 2 << 999;
        QTest::newRow("days") << QStringLiteral("edtContactLen") << 1 << 999;
    }
    void spinLimits() {
        QFETCH(QString, control);
        QFETCH(int, min);
        QFETCH(int, max);
        withOptions([&](TfrmOptions &d) {
            auto *s = d.findChild<QSpinBox *>(control);
            QVERIFY(s);
            showPageOf(d, s);
            s->setFocus();
            // Starting one above the minimum, the first Down reaches the minimum and the second
            // must not go below it. For steps: 3, then 2, then still 2.
            s->setValue(min + 1);
            QTest::keyClick(s, Qt::Key_Down);
            QTest::keyClick(s, Qt::Key_Down);
            QCOMPARE(s->value(), min);
            // Starting one below the maximum, Up, Up and PageUp must all stop at the maximum. For
            // days: 998, then 999, and 999 after that.
            s->setValue(max - 1);
            QTest::keyClick(s, Qt::Key_Up);
            QTest::keyClick(s, Qt::Key_Up);
            QTest::keyClick(s, Qt::Key_PageUp);
            QCOMPARE(s->value(), max);
            // After select-all and delete, the maximum is typed and then one more "9". For
            // interval that is "32000" followed by "9", and the value must stay 32000.
            enter(s, QString::number(max) + QStringLiteral("9"));   // one digit more is refused
            QCOMPARE(s->value(), max);
        });
    }

    void stationList() {
        // Adds two stations. They stay in the database for the later tests.
        exec(QStringLiteral("insert into \"tStation\" (\"fName\") values ('Филиал')"));
        exec(QStringLiteral("insert into \"tStation\" (\"fName\") values ('Центр')"));
        // The stored destination is set in the globals before opening, so the lookup must select
        // it when the dialog opens.
        GlobalSettings().ReplyDest = QStringLiteral("Центр");
        withOptions([](TfrmOptions &d) {
            QVERIFY(d.qryDest.isActive());
            QCOMPARE(d.lcbDest->KeyValue().toString(), QStringLiteral("Центр"));
            QCOMPARE(d.lcbDest->Text(), QStringLiteral("Центр"));
            // Changes the key only; OK must copy it into ReplyDest.
            d.lcbDest->SetKeyValue(Variant(QStringLiteral("Филиал")));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        });
        QCOMPARE(GlobalSettings().ReplyDest, QStringLiteral("Филиал"));
        // Puts the default globals back for the tests that follow.
        GlobalSettings() = TGlobalSettings();
    }

    // The full-text switch is written only by OK or "Обновить".
    void switchThenCancel_data() {
        QTest::addColumn<QString>("close");
        QTest::addColumn<bool>("rebuild");
        QTest::addColumn<QString>("expected");
        // Отмена after only ticking the box leaves the database at 0.
        QTest::newRow("cancel") << QStringLiteral("cancel") << false << QStringLiteral("0");
        QTest::newRow("ok") << QStringLiteral("ok") << false << QStringLiteral("1");
        // "Обновить" writes the switch on its own, so the later Отмена cannot take it back.
        QTest::newRow("rebuild, then cancel") << QStringLiteral("cancel") << true << QStringLiteral("1");
    }
    void switchThenCancel() {
        QFETCH(QString, close);
        QFETCH(bool, rebuild);
        QFETCH(QString, expected);
        // Starts every row with the index switched off in the database.
        exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 0"));
        // The word bar says the index is off, and what is so as soon as the dialog closes.
        frmMain->btnFTIShow->trigger();
        // The same action hides the bar again when the test ends, whichever way it ends.
        const auto hideBar = qScopeGuard([] { frmMain->btnFTIShow->trigger(); });
        // While the index is off, the word box carries the hint both as placeholder and as
        // tooltip.
        QCOMPARE(frmMain->edtWords->lineEdit()->placeholderText(), TfrmMain::WordIndexOffHint());
        withOptions([&](TfrmOptions &d) {
            // Nothing counts as clicked before the user touches the box.
            QVERIFY(!d.FTIClicked());
            showPageOf(d, d.chkFTIActive);
            QVERIFY(!d.chkFTIActive->isChecked());
            // The click lands on the indicator, 8 pixels from the left, as in enter().
            QTest::mouseClick(d.chkFTIActive, Qt::LeftButton, {}, QPoint(8, d.chkFTIActive->height() / 2));
            QVERIFY(d.chkFTIActive->isChecked());
            QVERIFY(d.FTIClicked());
            if (rebuild) QTest::mouseClick(d.btnRebuild, Qt::LeftButton);
            QTest::mouseClick(close == QLatin1String("ok") ? d.btnOK : d.btnCancel, Qt::LeftButton);
        });
        // The database column holds the switch as "0" or "1".
        QCOMPARE(one(QStringLiteral("select \"fFTIActive\" from \"tDatabase\"")), expected);
        // The main window drops or shows the hint as soon as the dialog closes, with no further
        // action.
        QCOMPARE(frmMain->edtWords->lineEdit()->placeholderText(), expected == QLatin1String("1") ? QString() : TfrmMain::WordIndexOffHint());
        QCOMPARE(frmMain->edtWords->toolTip(), expected == QLatin1String("1") ? QString() : TfrmMain::WordIndexOffHint());
        // Shown as stored the next time.
        withOptions([&](TfrmOptions &d) {
            showPageOf(d, d.chkFTIActive);
            QCOMPARE(d.chkFTIActive->isChecked(), expected == QLatin1String("1"));
        });
        exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 0"));
    }

    // "Обновить" indexes every contact, with the dialog's buttons off meanwhile.
    void rebuildFillsIndex() {
        // Forty contacts with ids starting "TO". Each name has a numbered word and a shared word.
        for (int i = 0; i < 40; ++i) contact(QStringLiteral("Ромашка%1 Лютик").arg(i));
        // Empties the index, so any rows found afterwards were made by the rebuild.
        exec(QStringLiteral("delete from \"tFTI\""));
        QCOMPARE(one(QStringLiteral("select count(*) from \"tFTI\"")), QStringLiteral("0"));
        // Total rows in the four tables. After the run, the progress bar's maximum and final value
        // must both equal this count.
        const int records = one(QStringLiteral("select (select count(*) from \"tContact\") + (select count(*) from \"tOffice\") + "
                                               "(select count(*) from \"tPeople\") + (select count(*) from \"tEvent\") from rdb$database"))
                                .toInt();
        QStringList duringRun;
        bool stayedOpen = true;
        withOptions([&](TfrmOptions &d) {
            showPageOf(d, d.btnRebuild);
            QTest::mouseClick(d.chkFTIActive, Qt::LeftButton, {}, QPoint(8, d.chkFTIActive->height() / 2));
            // Fires on the first pass of the event loop. It only does work once the rebuild has
            // started.
            QTimer probe;
            probe.setInterval(0);
            connect(&probe, &QTimer::timeout, &d, [&] {
                // Ticks before the run begins do nothing and keep the timer going until Busy() is
                // true.
                if (!d.Busy()) return;
                for (QPushButton *b : {d.btnOK, d.btnCancel, d.btnRebuild, d.btnSweep})
                    if (b->isEnabled()) duringRun << b->objectName();
                // Tries both a direct reject and Esc. The dialog must stay visible while busy.
                d.reject();   // Esc while it runs
                QTest::keyClick(&d, Qt::Key_Escape);
                stayedOpen = stayedOpen && d.isVisible();
                // Stops after the first busy tick. An active timer after the click shows that the
                // run never processed events.
                probe.stop();
            });
            probe.start();
            QTest::mouseClick(d.btnRebuild, Qt::LeftButton);
            QVERIFY2(!probe.isActive(), "the run never let the window process its messages");
            QVERIFY(d.isVisible());
            // Maximum and value equal to the total show that the bar counted every row once and
            // finished.
            QCOMPARE(d.pbrProgress->maximum(), records);
            QCOMPARE(d.pbrProgress->value(), records);
            for (QPushButton *b : {d.btnOK, d.btnCancel, d.btnRebuild, d.btnSweep}) QVERIFY(b->isEnabled());
            // Taken after the run, with the buttons enabled again.
            SaveWidgetShot(&d, QStringLiteral("options_rebuilt"));
        });
        QVERIFY2(duringRun.isEmpty(), qPrintable(duringRun.join(u',')));
        QVERIFY(stayedOpen);
        // The only message is the completion notice, so no error or refusal was shown.
        QCOMPARE(m_messages, QStringList{QStringLiteral("Обновление завершено")});
        // The box ticked before "Обновить" was stored, even though the dialog was closed by
        // reject.
        QCOMPARE(one(QStringLiteral("select \"fFTIActive\" from \"tDatabase\"")), QStringLiteral("1"));
        // Every one of the forty contacts has index rows under its own id.
        QCOMPARE(one(QStringLiteral("select count(distinct f.\"fObject\") from \"tFTI\" f where f.\"fObject\" starting with 'TO'")),
                 QStringLiteral("40"));
        // Words are matched in upper case. The shared word gives at least one row per contact.
        QVERIFY(one(QStringLiteral("select count(*) from \"tFTI\" where \"fWord\" starting with 'ЛЮТИК'")).toInt() >= 40);
        // Switches the index off again for the following tests.
        exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 0"));
    }

    // A dead transaction holds the oldest interesting transaction back until a sweep.
    void sweepEmbedded() {
        // The dead transaction keeps the oldest interesting transaction at or below its number
        // until a sweep.
        const qint64 dead = deadTransaction(dtmMain->dtbMain);
        QVERIFY(oldestInteresting(dtmMain->dtbMain) <= dead);
        // The dialog's own reads are done: nothing of ours holds the sweep back.
        for (FbTransaction *t : {&dtmMain->trnWorkWrite, &dtmMain->trnWorkRead})
            if (t->isActive()) t->commit();
        withOptions([&](TfrmOptions &d) {
            showPageOf(d, d.btnSweep);
            // "&&" is Qt's escape for a literal ampersand, so the button reads "Sweep & GC".
            QCOMPARE(d.btnSweep->text(), QStringLiteral("Sweep && GC"));
            QTest::mouseClick(d.btnSweep, Qt::LeftButton);
            // The bar is back at 0 and the buttons are enabled again once the sweep returns.
            QCOMPARE(d.pbrProgress->value(), 0);
            QVERIFY(d.btnOK->isEnabled() && d.btnSweep->isEnabled());
        });
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
        // The oldest interesting transaction has moved past the dead one; on failure both numbers
        // are printed.
        QVERIFY2(oldestInteresting(dtmMain->dtbMain) > dead,
                 qPrintable(QStringLiteral("OIT %1, dead %2").arg(oldestInteresting(dtmMain->dtbMain)).arg(dead)));
    }

    void sweepOnServer() {
        FbTestServer server;
        // Without a test server the test is skipped, with the server's error as the reason.
        if (!server.start()) QSKIP(qPrintable(server.error()));
        const QString path = server.folder() + QStringLiteral("/office.gdb");
        // Removes a copy left by an earlier run, so CreateCopy starts from scratch.
        QFile::remove(path);
        const QString made = RealDb::CreateCopy(path);
        QVERIFY2(made.isEmpty(), qPrintable(made));
        FbDatabase db;
        // The server turns the file path into the name a client connects with.
        db.setDatabaseName(server.databaseName(path));
        db.setUserName(QStringLiteral("SYSDBA"));
        db.setPassword(server.password());
        db.open();
        // Same setup as sweepEmbedded, but against a database served over the network.
        const qint64 dead = deadTransaction(db);
        QVERIFY(oldestInteresting(db) <= dead);
        QStringList lines;
        // Collects the sweep's progress lines, so a failed check below can print them.
        SweepDatabase(db, [&lines](const QString &l) { lines << l; });
        QVERIFY2(oldestInteresting(db) > dead, qPrintable(lines.join(u'\n')));
        // A wrong password is refused by the server, not passed over.
        db.setPassword(QStringLiteral("wrong"));
        // Called without a line callback; the exception shows that the refusal reaches the caller.
        QVERIFY_THROWS_EXCEPTION(std::exception, SweepDatabase(db));
        db.close();
    }

    // The server finder: its recent paths, the network tree it is given.
    void findServer() {
        // Starts with no recent paths.
        if (TqdNode *old = node(QStringLiteral("connection/last_used"), false); old->Exists()) delete old;
        const QString chosen = QStringLiteral("db.example:/srv/vr.gdb");
        // Opens options, drives the finder through its modal hook, and then presses OK on options,
        // so the chosen path is written to connection/path.
        auto choose = [&](const std::function<void(TfrmFindServer &)> &inside) {
            withOptions([&](TfrmOptions &d) {
                showPageOf(d, d.edtDBPath);
                bool ran = false;
                TfrmFindServer::ModalHook = [&](TfrmFindServer &f) {
                    ran = true;
                    inside(f);
                    if (f.isVisible()) f.reject();
                };
                // The finder opens from the first button of the path edit.
                TqdEditButton *b = d.edtDBPath->Buttons()->GetItem(0);
                QVERIFY(b->SpeedButton() && b->SpeedButton()->isVisible());
                QTest::mouseClick(b->SpeedButton(), Qt::LeftButton);
                // Cleared after use, as withOptions does for the options dialog.
                TfrmFindServer::ModalHook = nullptr;
                QVERIFY(ran);
                QTest::mouseClick(d.btnOK, Qt::LeftButton);
            });
        };
        // Chooses the same path twice.
        for (int i = 0; i < 2; ++i)
            choose([&](TfrmFindServer &f) {
                QCOMPARE(f.trvComp->topLevelItemCount(), 0);   // no network here
                f.edtDBPath->setText(chosen);
                QTest::mouseClick(f.btnOK, Qt::LeftButton);
            });
        TqdNode *last = node(QStringLiteral("connection/last_used"), false);
        // Choosing the same path twice leaves one "server" entry, so repeated paths are not listed
        // twice.
        QCOMPARE(last->ChildCount(), 1);
        QCOMPARE(last->Child(0)->Name(), QStringLiteral("server"));
        QCOMPARE(last->Child(0)->ChildByName(QStringLiteral("dbpath"))->Content().AsString(), chosen);
        QCOMPARE(stored(QStringLiteral("connection/path")), chosen);

        // A plugged-in network: servers by name without "\\", containers listed when opened.
        TfrmFindServer::EnumNetwork = [](const TqdNetRes *parent) {
            QList<TqdNetRes> out;
            TqdNetRes r;
            if (!parent) {
                r.RemoteName = QStringLiteral("Microsoft Windows Network");
                out << r;
            } else if (parent->RemoteName == QLatin1String("Microsoft Windows Network")) {
                r.RemoteName = QStringLiteral("WORKGROUP");
                out << r;
            } else if (parent->RemoteName == QLatin1String("WORKGROUP")) {
                r.RemoteName = QStringLiteral("\\\\SRV1");
                r.DisplayType = NetResDisplayServer;
                out << r;
            }
            return out;
        };
        // Afterwards the enumerator returns nothing again, as it did in the first part of this
        // test.
        const auto unplug = qScopeGuard([] { TfrmFindServer::EnumNetwork = [](const TqdNetRes *) { return QList<TqdNetRes>(); }; });
        choose([&](TfrmFindServer &f) {
            // The finder opens with the path currently in the options edit.
            QCOMPARE(f.edtDBPath->text(), chosen);
            QCOMPARE(f.lvwLast->topLevelItemCount(), 1);
            QCOMPARE(f.trvComp->topLevelItemCount(), 1);
            QTreeWidgetItem *top = f.trvComp->topLevelItem(0);
            top->setExpanded(true);
            QCOMPARE(top->childCount(), 1);
            QTreeWidgetItem *group = top->child(0);
            group->setExpanded(true);
            QCOMPARE(group->childCount(), 1);
            QTreeWidgetItem *srv = group->child(0);
            // The server is listed by its name with the leading backslashes dropped.
            QCOMPARE(srv->text(0), QStringLiteral("SRV1"));
            srv->setExpanded(true);
            // The enumerator returns nothing below the server, so expanding it adds no children.
            QCOMPARE(srv->childCount(), 0);
            f.trvComp->setCurrentItem(srv);
            // Selecting a server fills the edit with its name; selecting a recent entry fills it
            // with that entry's path.
            QCOMPARE(f.edtDBPath->text(), QStringLiteral("SRV1"));
            f.lvwLast->setCurrentItem(f.lvwLast->topLevelItem(0));
            QCOMPARE(f.edtDBPath->text(), chosen);
            SaveWidgetShot(&f, QStringLiteral("options_findserver"));
            // Opens the context menu so the delete item's state is set for the current entry, then
            // hides it before triggering.
            f.pumLast->popup(f.lvwLast->mapToGlobal(QPoint(10, 10)));
            QVERIFY(f.mitDelete->isEnabled());
            f.pumLast->hide();
            f.mitDelete->trigger();
            // Deleting removes the only recent entry from the list.
            QCOMPARE(f.lvwLast->topLevelItemCount(), 0);
            f.edtDBPath->setText(QStringLiteral("SRV1:/data/vr.gdb"));
            QTest::mouseClick(f.btnOK, Qt::LeftButton);
        });
        // After OK, the list again holds exactly one entry, the new path. The deleted entry did
        // not come back.
        QCOMPARE(last->ChildCount(), 1);
        QCOMPARE(last->Child(0)->ChildByName(QStringLiteral("dbpath"))->Content().AsString(), QStringLiteral("SRV1:/data/vr.gdb"));
        // Points connection/path back at the fixture's database.
        node(QStringLiteral("connection/path"), true)->Content().SetString(m_db);
    }

    void hxFolderButton() {
        withOptions([](TfrmOptions &d) {
            // The hx tab is visible because initTestCase wrote hx6.txt.
            QVERIFY(d.pgcOptions->isTabVisible(d.pgcOptions->indexOf(d.shtHx)));
            showPageOf(d, d.edtHxPath);
            d.edtHxPath->SetText(QStringLiteral("/old/place/hx.exe"));
            QString asked;
            // The folder hook gets the folder of the current path and returns the new folder. The
            // edit ends with hx.exe after the folder that was chosen.
            TfrmOptions::ChooseFolder = [&asked](QWidget *, const QString &folder) {
                asked = folder;
                return QStringLiteral("/opt/hx6");
            };
            QTest::mouseClick(d.edtHxPath->Buttons()->GetItem(0)->SpeedButton(), Qt::LeftButton);
            QCOMPARE(asked, QStringLiteral("/old/place"));
            QCOMPARE(d.edtHxPath->Text(), QStringLiteral("/opt/hx6/hx.exe"));
        });
    }

    // OK hands the new interval to the main window's polling.
    void okReappliesInMainWindow() {
        // A non-zero value before OK shows that OK itself sets it to 0.
        frmMain->PollInterval = 300;
        withOptions([](TfrmOptions &d) {
            d.edtRefreshInt->setValue(60);
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        });
        QCOMPARE(frmMain->PollInterval, 0);
        // The new interval is also stored in the tree.
        QCOMPARE(stored(QStringLiteral("options/common/refresh_interval")), QStringLiteral("60"));
    }

    // A plain user (rights "NN") sees every database-wide option disabled;
    // his own view options stay his to change.
    void plainUserSeesDatabaseWideOptionsDisabled_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("enabled");
        // Synchronisation, the word index and maintenance apply to the whole database. Each of
        // them is expected to be disabled for rights "NN".
        for (const char *c : {"edtHost", "edtPort", "lcbDest", "chkSyncAll", "edtFingerprint", "edtSecret", "chkFTIActive", "btnRebuild",
                              "btnSweep"})
            QTest::newRow(c) << QString::fromLatin1(c) << false;
        // View and connection options of this workstation are expected to stay enabled.
        for (const char *c : {"chkRemoveAttachOrig", "chkOfficeAutoAppend", "edtRefreshInt", "clrContactFrom", "edtContactStep",
                              "edtContactLen", "edtHxPath", "edtDBPath", "chkSilent"})
            QTest::newRow(c) << QString::fromLatin1(c) << true;
    }
    void plainUserSeesDatabaseWideOptionsDisabled() {
        QFETCH(QString, control);
        QFETCH(bool, enabled);
        // The guard lives to the end of the function, so the dialog opens as a plain user.
        const auto admin = becomePlain();
        withOptions([&](TfrmOptions &d) {
            auto *c = d.findChild<QWidget *>(control);
            QVERIFY2(c, qPrintable(control));
            showPageOf(d, c);
            QCOMPARE(c->isEnabled(), enabled);
            // Two screenshots, one for each page whose controls are disabled.
            if (control == u"btnSweep") SaveWidgetShot(&d, QStringLiteral("options_plain_user_filter"));
            if (control == u"edtHost") SaveWidgetShot(&d, QStringLiteral("options_plain_user_sync"));
        });
    }

    // Typed or clicked anyway (the controls of a window opened while he was
    // administrator): a plain user's OK writes no synchronisation setting and
    // no word index switch, "Обновить" and "Sweep & GC" refuse with the
    // message; his view options are written.
    void plainUserIsRefusedByTheHandlers() {
        GlobalSettings() = TGlobalSettings();
        // The index is on and a hub is recorded, so refused handlers can be seen to change
        // neither.
        exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1, \"fHub\" = 'AA:BB'"));
        // Adds a contact, and the index row count is then kept, so the refused rebuild can be seen
        // to leave the index as it was.
        contact(QStringLiteral("Индекс Остаётся"));
        const QString words = one(QStringLiteral("select count(*) from \"tFTI\""));
        setStored(QStringLiteral("options/common/refresh_interval"), QStringLiteral("300"));
        const QString fingerprint = stored(QStringLiteral("visual/reply/fingerprint"));
        const QString secret = stored(QStringLiteral("visual/reply/secret"));
        {
            const auto admin = becomePlain();
            withOptions([&](TfrmOptions &d) {
                // Opened as administrator, then demoted while it is open.
                for (QWidget *w : {static_cast<QWidget *>(d.edtHost), static_cast<QWidget *>(d.edtPort), static_cast<QWidget *>(d.edtFingerprint),
                                   static_cast<QWidget *>(d.edtSecret), static_cast<QWidget *>(d.chkSyncAll), static_cast<QWidget *>(d.chkFTIActive),
                                   static_cast<QWidget *>(d.btnRebuild), static_cast<QWidget *>(d.btnSweep)})
                    w->setEnabled(true);
                showPageOf(d, d.btnRebuild);
                QTest::mouseClick(d.btnRebuild, Qt::LeftButton);
                QTest::mouseClick(d.btnSweep, Qt::LeftButton);
                QTest::mouseClick(d.chkFTIActive, Qt::LeftButton, {}, QPoint(8, d.chkFTIActive->height() / 2));
                showPageOf(d, d.edtHost);
                enter(d.edtHost, QStringLiteral("evil.example"));
                enter(d.edtPort, QStringLiteral("9999"));
                enter(d.edtFingerprint, QString(64, u'E'));
                enter(d.edtSecret, QStringLiteral("his-own-secret"));
                QTest::mouseClick(d.chkSyncAll, Qt::LeftButton, {}, QPoint(8, d.chkSyncAll->height() / 2));
                enter(d.edtRefreshInt, QStringLiteral("60"));
                QTest::mouseClick(d.btnOK, Qt::LeftButton);
            });
        }
        const QString refused = QStringLiteral("Для выполнения операции необходимы права администратора");
        // Exactly three copies of the refusal are expected. The sync values below show that OK
        // wrote none of them.
        QCOMPARE(m_messages, QStringList({refused, refused, refused}));
        QCOMPARE(one(QStringLiteral("select \"fFTIActive\" from \"tDatabase\"")), QStringLiteral("1"));
        QCOMPARE(one(QStringLiteral("select \"fHub\" from \"tDatabase\"")), QStringLiteral("AA:BB"));
        QCOMPARE(one(QStringLiteral("select count(*) from \"tFTI\"")), words);
        QCOMPARE(stored(QStringLiteral("visual/reply/host")), QStringLiteral("127.0.0.1"));
        QCOMPARE(stored(QStringLiteral("visual/reply/port")), QStringLiteral("7475"));
        QCOMPARE(stored(QStringLiteral("visual/reply/sall")), QStringLiteral("0"));
        QCOMPARE(stored(QStringLiteral("visual/reply/fingerprint")), fingerprint);
        QCOMPARE(stored(QStringLiteral("visual/reply/secret")), secret);
        // His own view option is written by the same OK.
        QCOMPARE(stored(QStringLiteral("options/common/refresh_interval")), QStringLiteral("60"));

        // An administrator still changes them; the fingerprint typed is the hub recorded in the database.
        m_messages.clear();
        // Thirty-two colon-separated hex bytes, typed as the fingerprint.
        const QString typed = QStringLiteral("0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9:0A:1B:2C:3D:4E:5F:60:71:82:93:A4:B5:C6:D7:E8:F9");
        withOptions([&](TfrmOptions &d) {
            showPageOf(d, d.edtHost);
            for (QWidget *w : {static_cast<QWidget *>(d.edtHost), static_cast<QWidget *>(d.edtFingerprint), static_cast<QWidget *>(d.chkSyncAll)})
                QVERIFY(w->isEnabled());
            enter(d.edtHost, QStringLiteral("hub.example"));
            enter(d.edtFingerprint, typed);
            QTest::mouseClick(d.chkSyncAll, Qt::LeftButton, {}, QPoint(8, d.chkSyncAll->height() / 2));
            showPageOf(d, d.chkFTIActive);
            QVERIFY(d.chkFTIActive->isEnabled() && d.btnRebuild->isEnabled() && d.btnSweep->isEnabled());
            QTest::mouseClick(d.chkFTIActive, Qt::LeftButton, {}, QPoint(8, d.chkFTIActive->height() / 2));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        });
        QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join(u'\n')));
        QCOMPARE(stored(QStringLiteral("visual/reply/host")), QStringLiteral("hub.example"));
        QCOMPARE(stored(QStringLiteral("visual/reply/sall")), QStringLiteral("1"));
        // The typed fingerprint is recorded as the database's hub.
        QCOMPARE(one(QStringLiteral("select \"fHub\" from \"tDatabase\"")), typed);
        // The index was on, so the click turned it off, and OK stored that.
        QCOMPARE(one(QStringLiteral("select \"fFTIActive\" from \"tDatabase\"")), QStringLiteral("0"));
        // An OK that leaves the fingerprint as shown records nothing again.
        exec(QStringLiteral("update \"tDatabase\" set \"fHub\" = 'AA:BB'"));
        withOptions([&](TfrmOptions &d) { QTest::mouseClick(d.btnOK, Qt::LeftButton); });
        QCOMPARE(one(QStringLiteral("select \"fHub\" from \"tDatabase\"")), QStringLiteral("AA:BB"));
        // Clears what this test set in the database, the tree and the globals.
        exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 0, \"fHub\" = null"));
        setStored(QStringLiteral("visual/reply/fingerprint"), QStringLiteral("<absent>"));
        GlobalSettings() = TGlobalSettings();
    }

    void screenshots() {
        withOptions([](TfrmOptions &d) {
            for (int i = 0; i < d.pgcOptions->count(); ++i) {
                d.pgcOptions->setCurrentIndex(i);
                // Gives the new page a moment to lay out and paint before the shot.
                QTest::qWait(20);
                // Each file is named after the page's objectName.
                SaveWidgetShot(&d, QStringLiteral("options_%1").arg(d.pgcOptions->widget(i)->objectName()));
            }
        });
    }

private:
    // A transaction rolled back without its undo log stays dead in the database.
    static qint64 deadTransaction(FbDatabase &db) {
        // Runs without waiting on locks, and without an undo log, so the rollback below cannot
        // undo the change.
        FbTransaction t(&db, {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("concurrency"),
                              QStringLiteral("no_auto_undo")});
        t.start();
        FbStatement q(&db, &t);
        q.setSql(QStringLiteral("select current_transaction from rdb$database"));
        q.execute();
        // Remembers this transaction's number, which is later compared with the oldest interesting
        // transaction.
        const qint64 id = q.value(0).toInt64();
        q.close();
        // Updates a row to its own value, so the transaction has a change on record before it is
        // rolled back.
        q.setSql(QStringLiteral("update \"tDatabase\" set \"fName\" = \"fName\""));
        q.execute();
        t.rollback();
        return id;
    }
    static qint64 oldestInteresting(FbDatabase &db) {
        // A separate short read transaction. It is committed right after, so it does not hold the
        // value it reads.
        FbTransaction t(&db, {QStringLiteral("read"), QStringLiteral("concurrency")});
        t.start();
        FbStatement q(&db, &t);
        // Reads the oldest interesting transaction from the server's monitoring table.
        q.setSql(QStringLiteral("select mon$oldest_transaction from mon$database"));
        q.execute();
        const qint64 oit = q.value(0).toInt64();
        q.close();
        t.commit();
        return oit;
    }
};

// Creates the application and runs the slots in declaration order; data-driven slots run once per
// row.
QTEST_MAIN(TestOptions)
#include "tst_options.moc"
