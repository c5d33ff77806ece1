/*
 * Drives the main window's projects page offscreen through MainWindowFixture. Each slot inserts
 * projects and stages with SQL through the fixture, rereads the work module's project query, then
 * acts on the grids, the popup menu, the caption label or drag-and-drop as a user would. The
 * fixture's second connection lets a slot change rows as another station, and its errors,
 * questions and answer hold the messages and confirmations the page raised. Dialogs are answered
 * through TfrmDataDlg::ModalHook and drags run through TfmeProject::DragExec, each reset by a
 * scope guard. Slots share one database in declaration order, so later slots see earlier rows and
 * cursor positions.
 */
#include "AppServices.h"
#include "Cp1251.h"
#include "DataSetModel.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfmeContact.h"
#include "UfmeProject.h"
#include "UfrmDataDlg.h"
#include "UfrmMain.h"
#include "UprgWidgetUtils.h"
#include "UqdLayout.h"
#include "UqdValue.h"
#include "UqdXmlDom.h"
#include "MainWindowFixture.h"
#include "WidgetShots.h"
#include "UqdMnemonics.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

// The projects page in the main window on a launcher-made database, driven
// offscreen as the user drives it.
class TestProjectPage : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // References into the fixture, so the slots read and set its state directly. For example,
    // m_answer is the reply given to the next confirmation question: deletesAsk shows that false
    // keeps the row and true deletes it.
    std::unique_ptr<TestDb> &m_other = m_fix.other;
    QStringList &m_errors = m_fix.errors;
    QStringList &m_questions = m_fix.questions;
    bool &m_answer = m_fix.answer;
    // Key of the second user, added in initTestCase. The drag test makes this user the owner of
    // the project it calls foreign.
    QString m_otherUser;

    // qobject_cast yields null if fmeProject is not a TfmeProject, which initTestCase checks
    // before any slot uses the page.
    TfmeProject *page() const { return qobject_cast<TfmeProject *>(frmMain->fmeProject); }
    TdtmWork &w() const { return *dtmWork; }
    QString user() const { return m_fix.user(); }
    QString group() const { return m_fix.group(); }
    QString one(const QString &sql) { return m_fix.one(sql); }
    // toInt turns text that is not a number into 0.
    int count(const QString &sql) { return one(sql).toInt(); }
    QString newId(const char *p) { return m_fix.newId(p); }
    QString add(const char *prefix, const QString &table, const QString &sql) { return m_fix.add(prefix, table, sql); }
    // Inserts a project with contact '-3' and the current timestamp, owned by the current user
    // unless owner is given. The '{id}' placeholder goes to the fixture's add, and the tests use
    // add's result as the new key.
    QString project(const QString &name, int priority, const QString &owner = QString()) {
        return add("J", QStringLiteral("Project"),
                   QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                  "values ('{id}', '%1', '-3', '%2', current_timestamp, %3)")
                       .arg(owner.isEmpty() ? user() : owner, name)
                       .arg(priority));
    }
    // The description is built from the name, so a stage named "Этап 1" gets "Описание Этап 1",
    // which the duplicate test compares.
    QString stage(const QString &projectId, const QString &name, int done) {
        return add("S", QStringLiteral("Stage"),
                   QStringLiteral("insert into \"tStage\" (\"fObject\", \"fProject\", \"fName\", \"fDateTime\", \"fDone\", \"fClose\", \"fDesc\") "
                                  "values ('{id}', '%1', '%2', current_timestamp, %3, 0, 'Описание %2')")
                       .arg(projectId, name)
                       .arg(done));
    }
    // Key and mouse events in the slots go to the active window, so the main window must be active
    // before each action.
    void activate() {
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
    }
    // The refresh keeps the current row, and the wait covers the query becoming active again after
    // it.
    void reread() {
        dtmMain->RefreshKeepPosition(w().qryProject);
        QTRY_VERIFY(w().qryProject.isActive());
    }
    // Moves the dataset to the key, then puts the grid's current index on the same row in the
    // fName column. qMax falls back to column 0 when fieldIndex is negative. A failed locate fails
    // the check with the key in the message.
    void select(TQDDBGrid *g, FbDataSet &ds, const QString &id) {
        QVERIFY2(ds.locate(QStringLiteral("fObject"), Variant(id)), qPrintable(id));
        activate();
        g->setFocus();
        g->setCurrentIndex(g->model()->index(ds.recNo(), qMax(0, g->DataSource()->fieldIndex(QStringLiteral("fName")))));
    }
    QPoint rowCentre(TQDDBGrid *g, int row, int column = 2) { return g->visualRect(g->model()->index(row, g->ColumnOfField(0) ? column : column)).center(); }
    // A stage dragged from its row in the stage list and dropped at the
    // point of the project list; the drag runs as the system would run it.
    void dragStage(const QString &stageId, std::function<QPoint()> dropPoint, bool *accepted = nullptr) {
        TfmeProject *p = page();
        select(p->grdStage, w().qryStage, stageId);
        // The press starts on the centre of the stage's own cell, which select has just made
        // current.
        const QPoint from = p->grdStage->visualRect(p->grdStage->currentIndex()).center();
        bool started = false;
        // Stands in for the drag loop: it sends enter and move events to the project viewport at
        // the drop point, and sends a drop only if the move was accepted. It reports MoveAction
        // only when the drop itself is accepted.
        TfmeProject::DragExec = [&, p](QDrag *drag) {
            started = true;
            QWidget *target = p->grdProject->viewport();
            const QPoint dropAt = dropPoint();
            QDragEnterEvent enter(dropAt, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, {});
            QApplication::sendEvent(target, &enter);
            QDragMoveEvent move(dropAt, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, {});
            QApplication::sendEvent(target, &move);
            // Recording the move's acceptance lets callers tell a refused point from a drop that
            // ran and then failed.
            if (accepted) *accepted = move.isAccepted();
            QDropEvent drop(dropAt, Qt::MoveAction, drag->mimeData(), Qt::LeftButton, {});
            if (move.isAccepted()) QApplication::sendEvent(target, &drop);
            return drop.isAccepted() ? Qt::MoveAction : Qt::IgnoreAction;
        };
        auto reset = qScopeGuard([] { TfmeProject::DragExec = nullptr; });
        QTest::mousePress(p->grdStage->viewport(), Qt::LeftButton, {}, from);
        // Moving 4 pixels beyond the start-drag distance from the press point is what makes the
        // grid start its drag.
        QTest::mouseMove(p->grdStage->viewport(), from + QPoint(QApplication::startDragDistance() + 4, 6));
        // The drag can start only after the move has been processed, so the check retries until
        // the hook has run.
        QTRY_VERIFY(started);
        QTest::mouseRelease(p->grdStage->viewport(), Qt::LeftButton, {}, from);
        // Once the drag ends, no project row may stay marked as the drop row.
        QCOMPARE(p->DropRow(), -1);
    }

private slots:
    // The database starts first. The second user is inserted before the window opens, then the
    // projects tab is shown, and no errors may have come from opening.
    void initTestCase() {
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_otherUser = add("U", QStringLiteral("User"), QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('{id}', '%1', 'Пётр', 'NN')").arg(group()));
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(page());
        frmMain->pgcMain->setCurrentWidget(frmMain->shtProject);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // A model tester on each grid's model checks the model's signals and answers throughout
        // every later slot. Each tester is parented to its grid.
        for (TQDDBGrid *g : {page()->grdProject, page()->grdStage})
            new QAbstractItemModelTester(g->model(), QAbstractItemModelTester::FailureReportingMode::QtTest, g);
    }

    // The fixture is stopped after the last slot.
    void cleanupTestCase() { m_fix.stop(); }

    // Names of up to 20 characters appear whole in the caption. At 21 characters, "Ромашка и
    // партнеры 12" keeps its first 20 characters and gains "...". Single-word names are given in
    // the genitive after "для".
    void insertForTheContactNamesIt_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("caption");
        QTest::newRow("20 characters") << "Ромашка и партнеры 1" << "Вставить для Ромашка и партнеры 1";
        QTest::newRow("21 characters") << "Ромашка и партнеры 12" << "Вставить для Ромашка и партнеры 1...";
        // "для" asks for the genitive.
        QTest::newRow("one word in -ёк declined") << "Василёк" << "Вставить для Василька";
        QTest::newRow("one word in -ка declined") << "Берёзка" << "Вставить для Берёзки";
        QTest::newRow("one word in capitals declined") << "ЛУЧИК" << "Вставить для ЛУЧИКА";
    }
    void insertForTheContactNamesIt() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        // Keeps the data rows at or under the 21 characters the truncation rows are built around.
        QVERIFY(name.size() <= 21);
        const QString contact = add("C", QStringLiteral("Contact"), QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '%1', '%2')").arg(group(), name));
        // The contact query is refreshed so that the new contact can be located and made current,
        // since the menu item names the current contact.
        dtmMain->RefreshDataSet(w().qryContact);
        QVERIFY(w().qryContact.locate(QStringLiteral("fObject"), Variant(contact)));
        // Rebuilds the menu items' state, so the caption and the enabled flag can be read before
        // the real menu opens.
        page()->pumProjectPopup();
        QVERIFY(page()->mitProjectInsertContact->isEnabled());
        QCOMPARE(page()->mitProjectInsertContact->text(), caption);
        // The user chooses it from the list's menu, names the project and
        // presses OK: the stored project belongs to the contact.
        QString id, started, shown;
        // The hook records the dialog's starting contact and the lookup's text, types the name,
        // and keeps the record's key before pressing OK.
        TfrmDataDlg::ModalHook = [&id, &started, &shown](TfrmDataDlg &d) {
            started = d.DataSet->fieldByName(QStringLiteral("fContact"))->asString().trimmed();
            shown = qobject_cast<TNewDBLookupComboBox *>(d.Layout->RowByName(QStringLiteral("Contact"))->Editor())->Text();
            auto *edit = qobject_cast<QWidget *>(d.Layout->RowByName(QStringLiteral("Name"))->Editor());
            edit->setFocus();
            // keyClicks knows Latin-1 only: every character goes as its own text.
            for (const QChar c : QStringLiteral("Поставка")) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
            id = d.RecordID();
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        };
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        bool chosen = false;
        // The context menu blocks while open, so the timer acts inside it. It clicks the enabled
        // action whose text, with the mnemonic stripped, matches the caption. If none matches, it
        // closes the menu, which leaves chosen false and fails the slot.
        QTimer::singleShot(50, [&chosen, caption] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu) return;
            // A screenshot is taken for a single data row only.
            if (QTest::currentDataTag() == QByteArray("one word in -ёк declined")) SaveWidgetShot(menu, QStringLiteral("projects_menu_for_contact"));
            for (QAction *a : menu->actions())
                if (StripMnemonic(a->text()) == caption && a->isEnabled()) {
                    chosen = true;
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
                    return;
                }
            menu->close();
        });
        activate();
        const QPoint at = page()->grdProject->viewport()->rect().center();
        // A context menu event at the centre of the project viewport opens the list's menu as a
        // right click would.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, page()->grdProject->viewport()->mapToGlobal(at));
        QApplication::sendEvent(page()->grdProject->viewport(), &click);
        QTRY_VERIFY(chosen);
        QTRY_VERIFY(!id.isEmpty());
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(started, contact);
        QCOMPARE(shown, name);
        // New keys are 12 characters long.
        QCOMPARE(id.size(), 12);
        QCOMPARE(one(QStringLiteral("select \"fContact\" from \"tProject\" where \"fObject\" = '%1'").arg(id)), contact);
        QCOMPARE(one(QStringLiteral("select \"fName\" from \"tProject\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("Поставка"));
    }

    // Uses whatever contact is current in qryContact, which the previous slot left on its last
    // inserted contact.
    void theContactFilterNarrowsTheListAndNamesTheContact() {
        const QString contact = w().qryContact.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        const QString name = w().qryContact.fieldByName(QStringLiteral("fName"))->asString().trimmed();
        // This project belongs to contact '-3', so the filter must hide it, while the next insert
        // belongs to the current contact.
        const QString other = project(QStringLiteral("Чужой контакт"), 1);
        add("J", QStringLiteral("Project"), QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                                        "values ('{id}', '%1', '%2', 'Для контакта', current_timestamp, 1)").arg(user(), contact));
        reread();
        QVERIFY(w().qryProject.locate(QStringLiteral("fObject"), Variant(other)));
        activate();
        // Clicking the caption switches the contact filter on. The guard switches it off and
        // rereads, so later slots get the full list even if a check fails.
        QTest::mouseClick(page()->lblProjectCaption, Qt::LeftButton);
        auto off = qScopeGuard([this] {
            w().SetContactFilter(false);
            reread();
        });
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // While filtering, the caption carries the contact's name in parentheses.
        QCOMPARE(page()->lblProjectCaption->text(), QStringLiteral("Проекты (") + name + u')');
        QVERIFY(!w().qryProject.locate(QStringLiteral("fObject"), Variant(other)));
        QVERIFY(!w().qryProject.isEmpty());
        // Every row left in the list must belong to the filtered contact.
        for (w().qryProject.first(); !w().qryProject.eof(); w().qryProject.next())
            QCOMPARE(w().qryProject.fieldByName(QStringLiteral("fContact"))->asString().trimmed(), contact);
        // A second click on the caption switches the filter off again.
        QTest::mouseClick(page()->lblProjectCaption, Qt::LeftButton);
        QCOMPARE(page()->lblProjectCaption->text(), QStringLiteral("Проекты"));
        QVERIFY(w().qryProject.locate(QStringLiteral("fObject"), Variant(other)));
    }

    // F5 on the page shows what another station changed in a project and
    // in its stage, each list staying on its row.
    void f5ShowsWhatAnotherStationChanged() {
        TfmeProject *p = page();
        const QString pr = project(QStringLiteral("Ремонт"), 1);
        const QString st = stage(pr, QStringLiteral("Смета"), 10);
        reread();
        select(p->grdProject, w().qryProject, pr);
        // The stage list follows the project cursor, so the check waits until it holds the new
        // stage.
        QTRY_COMPARE(w().qryStage.recordCount(), 1);
        select(p->grdStage, w().qryStage, st);
        // Each update from the other connection is paired with pObjectChanged for its row. Nothing
        // is visible until the commit.
        m_other->exec(QStringLiteral("update \"tProject\" set \"fName\" = 'Ремонт офиса' where \"fObject\" = '%1'").arg(pr));
        m_other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Project')").arg(pr));
        m_other->exec(QStringLiteral("update \"tStage\" set \"fName\" = 'Смета утверждена' where \"fObject\" = '%1'").arg(st));
        m_other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Stage')").arg(st));
        m_other->t.commit();
        // Errors are cleared so that only those raised by F5 are checked.
        m_errors.clear();
        // F5 is pressed on the stage grid, and both lists must show the other station's change.
        QTest::keyClick(p->grdStage, Qt::Key_F5);
        QCoreApplication::processEvents();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // Reads the text the grid's model shows on the current row, not the dataset field, so the
        // check covers what the user sees.
        const auto shown = [](TQDDBGrid *g, FbDataSet &ds) {
            return g->model()->index(ds.recNo(), g->DataSource()->fieldIndex(QStringLiteral("fName"))).data().toString().trimmed();
        };
        QCOMPARE(w().qryProject.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), pr);
        QCOMPARE(shown(p->grdProject, w().qryProject), QStringLiteral("Ремонт офиса"));
        QCOMPARE(w().qryStage.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), st);
        QCOMPARE(shown(p->grdStage, w().qryStage), QStringLiteral("Смета утверждена"));
    }

    void duplicateCopiesTheProjectAndItsStages() {
        const QString source = project(QStringLiteral("Стройка"), 2);
        QStringList stages;
        for (int i = 0; i < 3; ++i) stages << stage(source, QStringLiteral("Этап %1").arg(i + 1), 10 * (i + 1));
        reread();
        select(page()->grdProject, w().qryProject, source);
        // Stage registrations are counted before duplicating, so exactly three new ones can be
        // checked afterwards.
        const int objects = count(QStringLiteral("select count(*) from \"tObject\" where \"fTable\" = 'Stage'"));
        QString editedName;
        // The hook records the name offered in the editor and accepts it.
        TfrmDataDlg::ModalHook = [&editedName](TfrmDataDlg &d) {
            editedName = d.GetFieldValue(QStringLiteral("Name")).toString();
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        };
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        page()->pumProjectPopup();
        QVERIFY(page()->mitProjectDuplicate->isEnabled());
        page()->mitProjectDuplicate->trigger();
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // The copy opens in the editor.
        QCOMPARE(editedName, QStringLiteral("Стройка (копия)"));
        // The copy is found by its name, and its key must differ from the source's and be 12
        // characters long.
        const QString copy = one(QStringLiteral("select \"fObject\" from \"tProject\" where \"fName\" = 'Стройка (копия)'"));
        QVERIFY(copy != source && copy.size() == 12);
        // After duplicating, the list's cursor stands on the copy.
        QCOMPARE(w().qryProject.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), copy);
        QCOMPARE(one(QStringLiteral("select \"fPriority\" from \"tProject\" where \"fObject\" = '%1'").arg(copy)), QStringLiteral("2"));
        // Names, done values and descriptions are copied. The rows are joined in name order, so
        // the expected text is fixed.
        QCOMPARE(one(QStringLiteral("select list(\"fName\" || '/' || \"fDone\" || '/' || \"fDesc\", ';') from (select * from \"tStage\" where \"fProject\" = '%1' order by \"fName\")").arg(copy)),
                 QStringLiteral("Этап 1/10/Описание Этап 1;Этап 2/20/Описание Этап 2;Этап 3/30/Описание Этап 3"));
        // The copy has three stages with distinct keys, and none of them reuses a source stage's
        // key.
        QCOMPARE(count(QStringLiteral("select count(distinct \"fObject\") from \"tStage\" where \"fProject\" = '%1'").arg(copy)), 3);
        QCOMPARE(count(QStringLiteral("select count(*) from \"tStage\" s where s.\"fProject\" = '%1' and s.\"fObject\" in ('%2')").arg(copy, stages.join(QStringLiteral("', '")))), 0);
        // Each new stage is registered, so it travels to other stations.
        QCOMPARE(count(QStringLiteral("select count(*) from \"tObject\" where \"fTable\" = 'Stage'")), objects + 3);
        // Every copied stage has its tObject row with fAge set.
        QCOMPARE(count(QStringLiteral("select count(*) from \"tStage\" s join \"tObject\" o on o.\"UID\" = s.\"fObject\" where s.\"fProject\" = '%1' and o.\"fAge\" is not null").arg(copy)), 3);
        QCOMPARE(w().qryStage.recordCount(), 3);
        // The source project keeps its own three stages.
        QCOMPARE(count(QStringLiteral("select count(*) from \"tStage\" where \"fProject\" = '%1'").arg(source)), 3);
    }

    void draggingAStageOntoAProject() {
        TfmeProject *p = page();
        // Priority 0 for all three projects. The third is owned by the other user.
        const QString from = project(QStringLiteral("Откуда"), 0);
        const QString to = project(QStringLiteral("Куда"), 0);
        const QString foreign = project(QStringLiteral("Петра"), 0, m_otherUser);
        const QString s = stage(from, QStringLiteral("Переезд"), 0);
        // Sets the view/all/contact setting to "1" and reapplies the user filter before rereading.
        // The guard puts back "0" and the saved rights, then reapplies and rereads.
        dtmMain->Settings()->ForceChild(QStringLiteral("view"))->ForceChild(QStringLiteral("all"))->ForceChild(QStringLiteral("contact"))->Content().SetString(QStringLiteral("1"));
        const QString rights = dtmMain->CurrentUserRights;
        auto back = qScopeGuard([&] {
            dtmMain->CurrentUserRights = rights;
            dtmMain->Settings()->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("all"))->ChildByName(QStringLiteral("contact"))->Content().SetString(QStringLiteral("0"));
            dtmWork->SetProjectUserFilter();
            reread();
        });
        dtmWork->SetProjectUserFilter();
        reread();
        select(p->grdProject, w().qryProject, from);
        QTRY_COMPARE(w().qryStage.recordCount(), 1);
        // Finds a project's row by locating it, then locates the previous current project again,
        // so the stage list keeps its project.
        auto rowOf = [this](const QString &id) {
            FbDataSet &ds = w().qryProject;
            const QString here = ds.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
            ds.locate(QStringLiteral("fObject"), Variant(id));
            const int row = ds.recNo();
            ds.locate(QStringLiteral("fObject"), Variant(here));
            return row;
        };
        auto stageProject = [this, &s] { return one(QStringLiteral("select \"fProject\" from \"tStage\" where \"fObject\" = '%1'").arg(s)); };
        TQDDBGrid *g = p->grdProject;
        // Below the last row and right of the last column: refused.
        w().qryProject.fetchAll();
        // Only the first columns shown: the list has room right of them and below its rows.
        QList<TQDColumn *> hidden;
        // Hiding every visible column from index 3 on leaves room to the right of the shown
        // columns. The guard shows them again.
        for (int c = 3; c < g->ColumnCount(); ++c)
            if (g->Column(c)->Visible()) {
                g->Column(c)->SetVisible(false);
                hidden << g->Column(c);
            }
        auto show = qScopeGuard([hidden] {
            for (TQDColumn *c : hidden) c->SetVisible(true);
        });
        // Lets the grid lay out the hidden columns before any positions are measured.
        QCoreApplication::processEvents();
        // A point 10 pixels under the last row's bottom edge, 20 pixels from the left. The next
        // two checks prove it lies inside the viewport yet on no index.
        auto below = [g] {
            const int lastRow = g->model()->rowCount() - 1;
            return QPoint(20, g->rowViewportPosition(lastRow) + g->rowHeight(lastRow) + 10);
        };
        QVERIFY(below().y() < g->viewport()->height());
        QVERIFY(!g->indexAt(below()).isValid());
        // accepted starts true, so the check after the drag proves the move event turned it false.
        bool accepted = true;
        dragStage(s, below, &accepted);
        QVERIFY(!accepted);
        // A point 10 pixels right of the rightmost visible column, at the height of the target
        // project's row, so only the column position makes it a refusal.
        auto rightOf = [g, &rowOf, &to] {
            int right = 0;
            for (int c = 0; c < g->model()->columnCount(); ++c)
                if (!g->isColumnHidden(c)) right = qMax(right, g->columnViewportPosition(c) + g->columnWidth(c));
            return QPoint(right + 10, g->visualRect(g->model()->index(rowOf(to), g->DataSource()->fieldIndex(QStringLiteral("fName")))).center().y());
        };
        QVERIFY(rightOf().x() < g->viewport()->width());
        dragStage(s, rightOf, &accepted);
        QVERIFY(!accepted);
        QCOMPARE(stageProject(), from);
        // Builds the drop-point callback for a project. The row is looked up when the drop
        // happens, not when the callback is built.
        auto centreOf = [g, &rowOf](const QString &id) {
            return [g, &rowOf, id] { return g->visualRect(g->model()->index(rowOf(id), g->DataSource()->fieldIndex(QStringLiteral("fName")))).center(); };
        };
        // Its own project: no change.
        dragStage(s, centreOf(from), &accepted);
        // Dropping on the stage's own project is accepted but changes nothing and raises no error.
        QVERIFY(accepted);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(stageProject(), from);
        // Another user's project: refused for a non-administrator.
        dtmMain->CurrentUserRights = QStringLiteral("NV");
        QVERIFY(!dtmMain->IsAdmin() && dtmMain->CanViewAll());
        dragStage(s, centreOf(foreign), &accepted);
        // The refusal comes as this one error message, and the stage keeps its project.
        QCOMPARE(m_errors, QStringList{QStringLiteral("Данные доступны только для просмотра")});
        m_errors.clear();
        QCOMPARE(stageProject(), from);
        // The own other project takes it; the current project stays.
        dragStage(s, centreOf(to), &accepted);
        // The drop onto the user's own other project moves the stage, while the project cursor
        // stays on the source. The stage list then empties.
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(stageProject(), to);
        QCOMPARE(w().qryProject.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), from);
        QTRY_VERIFY(w().qryStage.isEmpty());
        // "Перенести" asks for the project by the project choice.
        select(p->grdProject, w().qryProject, to);
        // Selecting the target project shows the moved stage in its list.
        QTRY_COMPARE(w().qryStage.recordCount(), 1);
    }

    // Moving writes the whole stage back: over another user's change to it,
    // the move is refused and their change stays.
    void movingAStageAnotherUserChangedIsRefused() {
        TfmeProject *p = page();
        const QString from = project(QStringLiteral("Откуда"), 1);
        const QString to = project(QStringLiteral("Куда"), 1);
        const QString s = stage(from, QStringLiteral("Общая"), 0);
        reread();
        select(p->grdProject, w().qryProject, from);
        QTRY_COMPARE(w().qryStage.recordCount(), 1);
        // Where the target project's row is, found before the other user
        // saves (finding it moves the project cursor, which re-reads the stages).
        TQDDBGrid *g = p->grdProject;
        // Computed once, because locating rows later would move the project cursor after the other
        // user's save.
        QPoint target;
        {
            FbDataSet &ds = w().qryProject;
            ds.locate(QStringLiteral("fObject"), Variant(to));
            const int row = ds.recNo();
            ds.locate(QStringLiteral("fObject"), Variant(from));
            target = g->visualRect(g->model()->index(row, g->DataSource()->fieldIndex(QStringLiteral("fName")))).center();
        }
        // Locating rows moved the project cursor and so re-read the stages, and the wait covers
        // that re-read.
        QTRY_COMPARE(w().qryStage.recordCount(), 1);
        auto centreOf = [target] { return target; };
        // The other connection renames the stage and commits before the drag, so the move writes
        // over a newer row.
        m_other->exec(QStringLiteral("update \"tStage\" set \"fName\" = 'Чужая правка' where \"fObject\" = '%1'").arg(s));
        m_other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Stage')").arg(s));
        m_other->t.commit();
        m_errors.clear();
        dragStage(s, centreOf);
        // The move is refused with this one error. The stage stays in its project with the other
        // user's name, and its query is back in Browse state rather than left editing.
        QCOMPARE(m_errors, QStringList{QStringLiteral("Запись изменена другим пользователем после того, как вы её открыли")});
        m_errors.clear();
        QCOMPARE(one(QStringLiteral("select \"fProject\" from \"tStage\" where \"fObject\" = '%1'").arg(s)), from);
        QCOMPARE(one(QStringLiteral("select \"fName\" from \"tStage\" where \"fObject\" = '%1'").arg(s)), QStringLiteral("Чужая правка"));
        QCOMPARE(w().qryStage.state(), FbDataSet::State::Browse);
        // The list shows the stage as it is now, and a second try moves it.
        QTRY_COMPARE(w().qryStage.fieldByName(QStringLiteral("fName"))->asString(), QStringLiteral("Чужая правка"));
        // After the refusal, the list holds the current row, so a second drag moves the stage and
        // keeps the other user's name.
        dragStage(s, centreOf);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one(QStringLiteral("select \"fProject\" from \"tStage\" where \"fObject\" = '%1'").arg(s)), to);
        QCOMPARE(one(QStringLiteral("select \"fName\" from \"tStage\" where \"fObject\" = '%1'").arg(s)), QStringLiteral("Чужая правка"));
    }

    void theDropRowIsRedWhileDragging() {
        TfmeProject *p = page();
        reread();
        // Needs at least two rows, which earlier slots have left in the list.
        QVERIFY(w().qryProject.recordCount() >= 2);
        const QString current = w().qryProject.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        TQDDBGrid *g = p->grdProject;
        // The target is never the current row: if the cursor is on row 0, the target is row 1,
        // otherwise row 0.
        const int row = w().qryProject.recNo() == 0 ? 1 : 0;
        // Mime data carrying only the stage type and a dummy payload. The enter event alone must
        // mark the row under the point.
        QMimeData mime;
        mime.setData(TfmeProject::StageMimeType(), "x");
        const QPoint at = g->visualRect(g->model()->index(row, g->DataSource()->fieldIndex(QStringLiteral("fName")))).center();
        QDragEnterEvent enter(at, Qt::MoveAction, &mime, Qt::LeftButton, {});
        QApplication::sendEvent(g->viewport(), &enter);
        QCOMPARE(p->DropRow(), row);
        QCOMPARE(p->ProjectRowColor(row), QColor(0xFF, 0, 0));
        // Waits briefly so the red row is painted before the screenshot.
        QTest::qWait(30);
        SaveWidgetShot(frmMain, QStringLiteral("projects_page_drop"));
        // Leaving clears the drop row and leaves the current project unchanged.
        QDragLeaveEvent leave;
        QApplication::sendEvent(g->viewport(), &leave);
        QCOMPARE(p->DropRow(), -1);
        QCOMPARE(w().qryProject.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), current);
    }

    void theTopThreeAreColouredAndOneLeavingLosesIt() {
        TfmeProject *p = page();
        QStringList top;
        // Priorities 90, 89 and 88 put these three at the top, and the fourth has 50.
        for (int i = 0; i < 3; ++i) top << project(QStringLiteral("Важный %1").arg(i + 1), 90 - i);
        const QString fourth = project(QStringLiteral("Четвертый"), 50);
        reread();
        // Reloads the top projects, so the colours follow the rows just inserted.
        w().LoadTopProjects();
        const TGlobalSettings &s = GlobalSettings();
        auto colourOf = [&](const QString &id) {
            FbDataSet &ds = w().qryProject;
            const QString here = ds.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
            ds.locate(QStringLiteral("fObject"), Variant(id));
            const int row = ds.recNo();
            ds.locate(QStringLiteral("fObject"), Variant(here));
            return p->ProjectRowColor(row);
        };
        const QColor base = p->palette().color(QPalette::Active, QPalette::Base);
        // Levels 1 to 3 take their colours from the global settings, and the fourth row keeps the
        // palette's base colour.
        QCOMPARE(colourOf(top[0]), ContactColors::FromSetting(s.ProjectLevel1, p->palette()));
        QCOMPARE(colourOf(top[1]), ContactColors::FromSetting(s.ProjectLevel2, p->palette()));
        QCOMPARE(colourOf(top[2]), ContactColors::FromSetting(s.ProjectLevel3, p->palette()));
        QCOMPARE(colourOf(fourth), base);
        SaveWidgetShot(frmMain, QStringLiteral("projects_page"));
        // The fourth rises above the third through the editor.
        select(p->grdProject, w().qryProject, fourth);
        // Priority 95 is above 90, so the fourth becomes first and the one at 88 drops out of the
        // top three.
        TfrmDataDlg::ModalHook = [](TfrmDataDlg &d) {
            d.SetFieldValue(QStringLiteral("Priority"), Variant(95));
            QTest::mouseClick(d.btnOK, Qt::LeftButton);
        };
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        // Ctrl+E opens the editor on the current project, which select has put on the fourth.
        QTest::keyClick(p->grdProject, Qt::Key_E, Qt::ControlModifier);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one(QStringLiteral("select \"fPriority\" from \"tProject\" where \"fObject\" = '%1'").arg(fourth)), QStringLiteral("95"));
        QCOMPARE(colourOf(top[2]), base);
        QCOMPARE(colourOf(fourth), ContactColors::FromSetting(s.ProjectLevel1, p->palette()));
        // The first name label shows the new top project.
        QCOMPARE(frmMain->lblName[0]->text().contains(QStringLiteral("Четвертый")), true);
    }

    // The list comes by priority, highest first (no priority last), then by
    // date (none first), then by key, whatever order the rows were stored in:
    // walked with the keys, it is the plain ORDER BY's order, ties included.
    void projectsComeByPriorityDownThenDateThenKey() {
        // Twelve rows cover the ordering cases. Three share priority 5 and the same time, so only
        // the key orders them. Priority 5 also has a null date and dates a fraction of a second
        // apart. Null priorities come last, and the extreme priorities and years test the range.
        struct Row {
            const char *name, *priority, *at;
        };
        const QList<Row> rows{{"Порядок А", "5", "'2024-03-01 10:00'"},       {"Порядок Б", "5", "'2024-03-01 10:00'"},
                              {"Порядок В", "5", "'2024-03-01 10:00'"},       {"Порядок Г", "5", "null"},
                              {"Порядок Д", "5", "'2024-02-01 10:00:00.5'"},  {"Порядок Е", "null", "'2024-01-01'"},
                              {"Порядок Ж", "null", "null"},                  {"Порядок З", "-3", "'2023-01-01'"},
                              {"Порядок И", "2000000000", "'2030-01-01'"},    {"Порядок К", "-2000000000", "'2030-01-01'"},
                              {"Порядок Л", "5", "'2024-03-01 10:00:00.0001'"}, {"Порядок М", "5", "'0020-03-01 10:00'"}};
        QStringList ids;
        // All keys are made first, so the rows can then be inserted in reverse.
        for (int i = 0; i < rows.size(); ++i) ids << newId("J");
        // Stored in the reverse order of their keys.
        for (int i = static_cast<int>(rows.size()) - 1; i >= 0; --i) {
            // Inserted through the other connection with pObjectChanged, then committed and
            // reread.
            m_other->exec(QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                         "values ('%1', '%2', '-3', '%3', %4, %5)")
                              .arg(ids[i], user(), QString::fromUtf8(rows[i].name), QLatin1String(rows[i].at), QLatin1String(rows[i].priority)));
            m_other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Project')").arg(ids[i]));
        }
        m_other->t.commit();
        reread();
        TfmeProject *p = page();
        activate();
        p->grdProject->setFocus();
        // Ctrl+Home puts the cursor on the first row before the walk.
        QTest::keyClick(p->grdProject, Qt::Key_Home, Qt::ControlModifier);
        FbDataSet &ds = w().qryProject;
        QStringList shown;
        // Presses Down until the row number stops changing. On the last row, Down leaves recNo as
        // it was and the loop ends.
        for (int last = -1; ds.recNo() != last;) {
            last = ds.recNo();
            shown << ds.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
            QTest::keyClick(p->grdProject, Qt::Key_Down);
        }
        // The same rows by the plain order (the user's own projects unless he sees all).
        const QString own = w().ProjectUserFilter().replace(QStringLiteral("?\"aUser\""), u'\'' + user() + u'\'');
        // The user filter's ?"aUser" parameter is replaced by the quoted user name, so the plain
        // query sees the same rows. Its ORDER BY adds the key as the last tie-break.
        QStringList plain = TextRows(m_other->db, m_other->t,
                                     QStringLiteral("select p.\"fObject\" from \"tProject\" p where p.\"fObject\" > '000000000000' and %1 "
                                                    "order by p.\"fPriority\" desc, p.\"fDateTime\", p.\"fObject\"").arg(own));
        for (QString &id : plain) id = id.trimmed();
        QCOMPARE(shown, plain);
        // The first two rows tie on priority and time, so the key alone puts ids[0] first,
        // although it was stored last.
        QVERIFY(shown.indexOf(ids[0]) < shown.indexOf(ids[1]));
    }

    // The list reads along its own index: its first rows come without
    // sorting every project first, for a user who sees all and one who sees
    // his own.
    void theListReadsAlongItsIndex_data() {
        // Two plain filters fill the list's user_filter macro, and "top" plans the top-projects
        // query as it stands.
        QTest::addColumn<QString>("userFilter");
        QTest::newRow("all users") << "(1=1)";
        QTest::newRow("own projects") << "(p.\"fUser\" = :\"aUser\")";
        QTest::newRow("the user's top three") << "top";
    }
    void theListReadsAlongItsIndex() {
        QFETCH(QString, userFilter);
        FbDataSet &ds = w().qryProject;
        QVERIFY(ds.isActive());
        FbStatement st(&dtmMain->dtbMain, &dtmMain->trnWorkRead);
        // The top query is taken without macros. The others set user_filter from the row and leave
        // contact_filter empty.
        if (userFilter == QLatin1String("top")) {
            st.setSql(w().qryProjectTop.sql());
        } else {
            st.setSql(ds.selectStatement().sql());
            st.setMacro(QStringLiteral("user_filter"), userFilter);
            st.setMacro(QStringLiteral("contact_filter"), QString());
        }
        // Planning needs the read transaction started.
        dtmMain->trnWorkRead.startIfNeeded();
        const QString plan = st.plan();
        // The plan must read the index in order and contain no SORT.
        QVERIFY2(plan.contains(QStringLiteral("P ORDER I_PROJECT_P_D_O_")) && !plan.contains(QStringLiteral("SORT")), qPrintable(plan));
    }

    // The confirmation text for each list.
    void deletesAsk_data() {
        QTest::addColumn<bool>("isStage");
        QTest::addColumn<QString>("question");
        QTest::newRow("stage") << true << "Удалить стадию и все связанные с ним записи?";
        QTest::newRow("project") << false << "Удалить проект и все связанные с ним записи?";
    }
    void deletesAsk() {
        QFETCH(bool, isStage);
        QFETCH(QString, question);
        TfmeProject *p = page();
        const QString pr = project(QStringLiteral("На удаление"), 0);
        const QString st = stage(pr, QStringLiteral("Лишняя"), 0);
        reread();
        select(p->grdProject, w().qryProject, pr);
        QTRY_COMPARE(w().qryStage.recordCount(), 1);
        // Ctrl+Delete goes to the stage grid with the stage selected, or to the project grid with
        // the project selected.
        TQDDBGrid *g = isStage ? p->grdStage : p->grdProject;
        if (isStage) select(g, w().qryStage, st);
        const QString sql = isStage ? QStringLiteral("select count(*) from \"tStage\" where \"fObject\" = '%1'").arg(st)
                                    : QStringLiteral("select count(*) from \"tProject\" where \"fObject\" = '%1'").arg(pr);
        m_questions.clear();
        // A "no" answer: exactly the expected question is asked, and the row stays.
        m_answer = false;
        QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(m_questions, QStringList{question});
        QCOMPARE(count(sql), 1);
        // A "yes" answer: the row is deleted with no error.
        m_answer = true;
        QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(count(sql), 0);
    }
};

// The page is tested in its own test executable.
QTEST_MAIN(TestProjectPage)
#include "tst_projectpage.moc"
