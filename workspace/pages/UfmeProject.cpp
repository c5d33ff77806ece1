/*
 * Runs the projects page: a project list and, for the current project, a stage list with its
 * details and the stage's attached files. The constructor builds the panes, columns and menus,
 * chains the shared attachment-view hooks and follows dtmWork's project and stage queries; their
 * record changes refill the detail panes and the attachment list. Menu commands and double-clicks
 * open the project or stage dialogs, then reload the lists that depend on them through
 * afterProjectChange or afterStageChange. A stage dragged from the stage grid onto a project row
 * ends in MoveStage, and m_dropRow paints the hovered row red while dragging.
 */
#include "UfmeProject.h"

#include "AppServices.h"
#include "DataSetModel.h"
#include "Exceptions.h"
#include "FbDataSet.h"
#include "FbTransaction.h"
#include "FbWriteStep.h"
#include "NameGenitive.h"
#include "QDDBGrid.h"
#include "SchemeGridColumns.h"
#include "UcmpQDRichEdit.h"
#include "UdtmMain.h"
#include "UdtmMainAttach.h"
#include "UdtmMainImages.h"
#include "UdtmMainUi.h"
#include "UdtmWork.h"
#include "UfrmChown.h"
#include "UfrmDataDlg.h"
#include "UfrmProject.h"
#include "UfrmSelectProject.h"
#include "UfrmStage.h"
#include "UprgUtils.h"
#include "UprgWidgetUtils.h"
#include "UqdIcons.h"
#include "UqdMnemonics.h"
#include "UqdValue.h"
#include "UqdVarUtils.h"
#include "UqdXmlDom.h"
#include "UprgGuards.h"

#include <QAction>
#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScopeGuard>
#include <QSplitter>
#include <QVBoxLayout>

// When set, it runs the stage drag in place of QDrag::exec; startStageDrag falls back to exec with
// a move action when it is empty.
std::function<Qt::DropAction(QDrag *)> TfmeProject::DragExec;

// The drag's MIME format. The drop side accepts only data in this format, so drags from elsewhere
// never reach MoveStage.
QString TfmeProject::StageMimeType() { return QStringLiteral("application/x-vorsil-stage"); }

namespace {

// Gives an empty string for an inactive or empty dataset, or a missing field. Otherwise it gives
// the field text trimmed, so ids compare without padding.
QString fieldText(FbDataSet &ds, const char *name) {
    if (!ds.isActive() || ds.isEmpty()) return QString();
    FbField *f = ds.findField(QLatin1String(name));
    return f ? f->asString().trimmed() : QString();
}

// Shows whether the dataset has a current record to act on. Nearly every command and hook below
// checks this first.
bool some(FbDataSet &ds) { return ds.isActive() && !ds.isEmpty(); }

// The user may change the project with that identifier.
bool canEditProjectId(const QString &id) {
    // Admins skip the lookup. Other users may edit only a project whose fUser, trimmed, equals
    // their own id.
    if (dtmMain->IsAdmin()) return true;
    // qryRead is shared. It is closed before use and again by the guard, so an exception from
    // execute still leaves it closed.
    FbStatement &q = dtmWork->qryRead;
    q.close();
    const auto closer = qScopeGuard([&q] { q.close(); });
    q.setAutoStartTransaction(true);
    q.setSql(QStringLiteral("select p.\"fUser\" from \"tProject\" p where p.\"fObject\" = :\"aID\""));
    q.setParam(QStringLiteral("aID"), Variant(id));
    q.execute();
    // False when no project row matches or the current user id is empty, so an empty fUser never
    // matches an empty user id.
    return !q.eof() && !dtmMain->CurrentUserID.isEmpty() && q.value(0).toString().trimmed() == dtmMain->CurrentUserID.trimmed();
}

} // namespace

// ---- creation ------------------------------------------------------------------------------

TfmeProject::TfmeProject(QWidget *parent) : TfmeSection(parent) {
    // Order matters: buildColumns and buildMenus use the grids and lvwAttach that buildPanes
    // creates.
    buildPanes();
    buildColumns();
    buildMenus();
    hookAttachments();

    TdtmWork &w = *dtmWork;
    // Each filler pairs a detail edit with its refresh routine. FollowDataSet then calls it as the
    // project or stage query moves or changes.
    auto projectChange = DetailFiller(edtProjectDetail, [this] { srcProjectDataChange(); });
    auto stageChange = DetailFiller(edtStageDetail, [this] { srcStageDataChange(); });
    FollowDataSet(&w.qryProject, projectChange);
    FollowDataSet(&w.qryStage, stageChange);
}

// The projects with their details at the left, the stages with theirs and
// their files at the right.
void TfmeProject::buildPanes() {
    setObjectName(QStringLiteral("fmeProject"));
    resize(579, 430);
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    Splitter1 = NewSplitter(Qt::Horizontal, this, "Splitter1");
    root->addWidget(Splitter1);

    Splitter2 = NewSplitter(Qt::Vertical, Splitter1, "Splitter2");
    SetAlign(Splitter2, alLeft);
    const ListPane project = AddListPane(Splitter2, {QStringLiteral("Проекты"), QStringLiteral("lblProjectCaption"), QStringLiteral("grdProject"),
                                                     QStringLiteral("Проект: подробности"), QStringLiteral("pnlProjectDetail"),
                                                     QStringLiteral("edtProjectDetail")});
    lblProjectCaption = project.label;
    grdProject = project.grid;
    // The project grid's viewport takes stage drops, and eventFilter handles its drag events.
    grdProject->viewport()->setAcceptDrops(true);
    grdProject->viewport()->installEventFilter(this);
    edtProjectDetail = project.detailEdit;
    Splitter2->setSizes({300, 130});

    Splitter3 = NewSplitter(Qt::Vertical, Splitter1, "Splitter3");
    const ListPane stage = AddListPane(Splitter3, {QStringLiteral("Стадии"), QString(), QStringLiteral("grdStage"), QStringLiteral("Стадия: подробности"),
                                                   QStringLiteral("pnlStageDetail"), QString()});
    grdStage = stage.grid;
    // The stage viewport is filtered only to notice a press-and-move that starts a stage drag.
    grdStage->viewport()->installEventFilter(this);
    // The stage pane gets no detail edit from AddListPane, because its details box also holds the
    // attachment splitter built around this edit.
    edtStageDetail = new TqdRichEdit(stage.details);
    edtStageDetail->setObjectName(QStringLiteral("edtStageDetail"));
    edtStageDetail->setReadOnly(true);
    const AttachPane files = AddAttachPane(stage.details, edtStageDetail, AttachViewTag::Stage, {200, 120});
    spltAttach = files.splitter;
    pnlAttach = files.box;
    lvwAttach = files.list;
    Splitter3->setSizes({300, 130});
    Splitter1->addWidget(Splitter2);
    Splitter1->addWidget(Splitter3);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({260, 319});

    for (TqdRichEdit *e : {edtProjectDetail, edtStageDetail}) {
        e->setContextMenuPolicy(Qt::CustomContextMenu);
        // Both detail edits share the popup menu and the URL handler of the section base.
        connect(e, &QWidget::customContextMenuRequested, this, [e](const QPoint &pos) { PopupDetailMenu(e, e->mapToGlobal(pos)); });
        connect(e, &TqdRichEdit::OnURLClick, this, [](QObject *, const QString &url) { edtDetailURLClick(url); });
    }
}

// Columns: the design, then the scheme's layout and the rest shown.
void TfmeProject::buildColumns() {
    grdProject->SetImages(ima13x13());
    // The design columns come first. The scheme's saved layout then reorders or resizes them, and
    // AddMissingGridColumns appends the table's other fields.
    grdProject->AddColumn(QStringLiteral("fImg"), QStringLiteral(" "), 19);
    grdProject->AddColumn(QStringLiteral("fDateTime"), QStringLiteral("Дата"), 66);
    grdProject->AddColumn(QStringLiteral("fName"), QStringLiteral("Название"), 94);
    grdProject->AddColumn(QStringLiteral("fProjectProgress"), QStringLiteral("%"), 47);
    ApplyLayoutGridColumns(grdProject, dtmMain->TableMeta(QStringLiteral("Project")));
    AddMissingGridColumns(grdProject, dtmMain->TableMeta(QStringLiteral("Project")), true);
    grdStage->SetImages(ima13x13());
    grdStage->AddColumn(QStringLiteral("fFlags"), QStringLiteral("Флаги"), 40);
    grdStage->AddColumn(QStringLiteral("fDateTime"), QStringLiteral("Дата"), 66);
    grdStage->AddColumn(QStringLiteral("fName"), QStringLiteral("Название"), 150);
    grdStage->AddColumn(QStringLiteral("fDone"), QStringLiteral("%"), 32);
    TdtmWork &w = *dtmWork;
    // Keeps the image column's title at a single blank if the layout left it empty.
    for (int i = 0; i < grdProject->ColumnCount(); ++i)
        if (grdProject->Column(i)->FieldName == QStringLiteral("fImg") && grdProject->Column(i)->Title.trimmed().isEmpty())
            grdProject->Column(i)->Title = QStringLiteral(" ");
    grdProject->SetDataSource(w.srcProject());
    grdStage->SetDataSource(w.srcStage());

    grdProject->OnGetImage = [this](TQDDBGrid *, TQDColumn *c, TQDDBGridPosition pos, const Variant &, TQDImageParams &p) {
        // Colours and images apply only to data cells, and only while the project query has rows.
        if (pos != gpData || !c || !some(dtmWork->qryProject)) return;
        // p.Row counts the title row, so the data row is one less. For example, p.Row 3 gives
        // model row 2.
        const int row = p.Row - 1;
        const bool img = c->FieldName == QStringLiteral("fImg");
        if (img) {
            DataSetModel *m = grdProject->DataSource();
            const int f = m->fieldIndex(QStringLiteral("fProjectDone"));
            const Variant done = f < 0 ? Variant::null() : m->value(row, f);
            // A null, empty or non-positive fProjectDone picks image 7, and a positive value picks
            // 13. A missing field counts as null.
            p.ImageIndex = done.isNullOrEmpty() || done.toInt() <= 0 ? 7 : 13;
        }
        // The row colour goes on the image cell always, and on other cells unless selected, except
        // on the drop row. So the red drop mark also shows over a selected row.
        if (img || !p.Selected || row == m_dropRow) p.Color = ProjectRowColor(row);
    };
    grdStage->OnGetImage = [this](TQDDBGrid *, TQDColumn *c, TQDDBGridPosition pos, const Variant &, TQDImageParams &p) {
        if (pos != gpData || !c || c->FieldName != QStringLiteral("fFlags")) return;
        DataSetModel *m = grdStage->DataSource();
        const int row = p.Row - 1;
        // The stage's image indices come from its own fields. A field missing from the model reads
        // as null.
        const TEventImages im = GetEventImages([m, row](const QString &name) {
            const int f = m->fieldIndex(name);
            return f < 0 ? Variant::null() : m->value(row, f);
        });
        // Negative indices are skipped, so the flags cell shows from none up to all four images.
        for (int i : {im.State, im.Remind, im.Attach, im.Form})
            if (i >= 0) p.ImageString.append(i);
        p.Alignment = 0;
    };
}

// The lists' menus, their shortcuts and commands.
void TfmeProject::buildMenus() {
    // The three lists of both menus share the same shortcuts for insert, edit and delete.
    const QKeySequence ins(Qt::CTRL | Qt::Key_Insert), ed(Qt::CTRL | Qt::Key_E), del(Qt::CTRL | Qt::Key_Delete);
    pumProject = new QMenu(this);
    pumProject->setObjectName(QStringLiteral("pumProject"));
    mitProjectInsert = pumProject->addAction(QStringLiteral("Вставить"));
    mitProjectInsert->setShortcut(ins);
    mitProjectInsertContact = pumProject->addAction(QStringLiteral("Вставить..."));
    mitProjectInsertContact->setObjectName(QStringLiteral("mitProjectInsertContact"));
    mitProjectEdit = pumProject->addAction(QStringLiteral("Изменить"));
    mitProjectEdit->setShortcut(ed);
    mitProjectDelete = pumProject->addAction(QStringLiteral("Удалить"));
    mitProjectDelete->setShortcut(del);
    pumProject->addSeparator();
    mitProjectDuplicate = pumProject->addAction(QStringLiteral("Дублировать"));
    pumProject->addSeparator();
    mitProjectChown = pumProject->addAction(QStringLiteral("Сменить владельца"));
    pumStage = new QMenu(this);
    pumStage->setObjectName(QStringLiteral("pumStage"));
    mitStageInsert = pumStage->addAction(QStringLiteral("Вставить"));
    mitStageInsert->setShortcut(ins);
    mitStageEdit = pumStage->addAction(QStringLiteral("Изменить"));
    mitStageEdit->setShortcut(ed);
    mitStageDelete = pumStage->addAction(QStringLiteral("Удалить"));
    mitStageDelete->setShortcut(del);
    pumStage->addSeparator();
    mitStageMove = pumStage->addAction(QStringLiteral("Перенести"));
    // Icons by meaning, as in the users window.
    for (QAction *a : {mitProjectInsert, mitProjectInsertContact, mitStageInsert}) a->setIcon(IconOf(TqdIcon::Add));
    for (QAction *a : {mitProjectEdit, mitStageEdit}) a->setIcon(IconOf(TqdIcon::Edit));
    for (QAction *a : {mitProjectDelete, mitStageDelete}) a->setIcon(IconOf(TqdIcon::Delete));
    mitProjectDuplicate->setIcon(IconOf(TqdIcon::Duplicate));
    mitProjectChown->setIcon(IconOf(TqdIcon::SwitchUser));
    mitStageMove->setIcon(IconOf(TqdIcon::Project));
    AssignMnemonics(pumProject);
    AssignMnemonics(pumStage);
    for (auto [g, m] : {std::pair<TQDDBGrid *, QMenu *>{grdProject, pumProject}, {grdStage, pumStage}}) {
        g->DataPopupMenu = m;
        g->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(g, &QWidget::customContextMenuRequested, this, [this, g](const QPoint &pos) { popupGridMenu(g, pos); });
        // Only actions with shortcuts are added to the grid. WidgetWithChildrenShortcut makes them
        // fire only while that grid or its children have focus, so Ctrl+Delete deletes from the
        // list being worked in.
        for (QAction *a : m->actions()) {
            if (a->shortcut().isEmpty()) continue;
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            g->addAction(a);
        }
    }
    // The project list's title row offers the column chooser.
    grdProject->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdProject->horizontalHeader(), &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        // Focus moves to the project grid before pumColumnsPopup fills the chooser, which then
        // pops up under the title row.
        grdProject->setFocus();
        dtmWork->pumColumnsPopup();
        if (dtmWork->pumColumns) dtmWork->pumColumns->popup(grdProject->horizontalHeader()->mapToGlobal(pos));
    });
    connect(pumProject, &QMenu::aboutToShow, this, [this] { pumProjectPopup(); });
    connect(pumStage, &QMenu::aboutToShow, this, [this] { pumStagePopup(); });
    // Each command is wrapped by guarded, so an exception from it is shown by ShowErrorUnlessAbort
    // instead of leaving the slot.
    connect(mitProjectInsert, &QAction::triggered, this, guarded([this] { InsertProject(false); }, ShowErrorUnlessAbort));
    connect(mitProjectInsertContact, &QAction::triggered, this, guarded([this] { InsertProject(true); }, ShowErrorUnlessAbort));
    connect(mitProjectEdit, &QAction::triggered, this, guarded([this] { EditProject(); }, ShowErrorUnlessAbort));
    connect(mitProjectDelete, &QAction::triggered, this, guarded([this] { DeleteProject(); }, ShowErrorUnlessAbort));
    connect(mitProjectDuplicate, &QAction::triggered, this, guarded([this] { DuplicateProject(); }, ShowErrorUnlessAbort));
    connect(mitProjectChown, &QAction::triggered, this, guarded([this] { ChownProject(); }, ShowErrorUnlessAbort));
    connect(mitStageInsert, &QAction::triggered, this, guarded([this] { InsertStage(); }, ShowErrorUnlessAbort));
    connect(mitStageEdit, &QAction::triggered, this, guarded([this] { EditStage(QString()); }, ShowErrorUnlessAbort));
    connect(mitStageDelete, &QAction::triggered, this, guarded([this] { DeleteStage(); }, ShowErrorUnlessAbort));
    connect(mitStageMove, &QAction::triggered, this, guarded([this] { MoveStage(QString()); }, ShowErrorUnlessAbort));
    // A double-click edits the current project, or inserts one when the list is empty.
    connect(grdProject, &QAbstractItemView::doubleClicked, this, guarded([this] {
                if (some(dtmWork->qryProject)) EditProject();
                else InsertProject(false);
            }, ShowErrorUnlessAbort));
    // On stages it edits the current stage, or inserts when there are none. It does nothing while
    // there is no project either.
    connect(grdStage, &QAbstractItemView::doubleClicked, this, guarded([this] {
                if (some(dtmWork->qryStage)) EditStage(QString());
                else if (some(dtmWork->qryProject)) InsertStage();
            }, ShowErrorUnlessAbort));
    connect(lvwAttach, &QListWidget::itemDoubleClicked, this, guarded([this] {
                // The item keeps its attachment id in UserRole, and the stage dialog is opened
                // with it.
                if (QListWidgetItem *item = lvwAttach->currentItem()) EditStage(item->data(Qt::UserRole).toString());
            }, ShowErrorUnlessAbort));
    connect(lvwAttach, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupAttachMenu(lvwAttach, lvwAttach->viewport()->mapToGlobal(pos)); });
}

// The files pane of the stages in the shared attachment views.
void TfmeProject::hookAttachments() {
    TAttachViewHooks &h = AttachViewHooks();
    // Each hook keeps the one it replaces and handles only the Stage tag itself. Other tags go to
    // the earlier hook, or get false, an empty string or nothing when there is none.
    h.CanEdit = [prev = h.CanEdit](int tag) {
        if (tag == AttachViewTag::Stage) return dtmWork->CanEditProject();
        return prev ? prev(tag) : false;
    };
    h.Owner = [prev = h.Owner](int tag) {
        // The attachments' owner is the current stage's id.
        if (tag == AttachViewTag::Stage) return fieldText(dtmWork->qryStage, "fObject");
        return prev ? prev(tag) : QString();
    };
    // The QPointer lets a Stage refresh arriving after this page is destroyed do nothing. The
    // stage record is re-read before the list is refilled.
    h.Refresh = [self = QPointer<TfmeProject>(this), prev = h.Refresh](int tag) {
        if (tag == AttachViewTag::Stage) {
            if (!self) return;
            if (some(dtmWork->qryStage)) dtmWork->qryStage.refresh();
            self->RefreshAttachments();
        } else if (prev)
            prev(tag);
    };
}

TfmeProject::~TfmeProject() = default;

// ---- opening and layout -------------------------------------------------------------------------

void TfmeProject::OpenData() {
    TdtmWork &w = *dtmWork;
    // Each query is closed before its variables are bound again, so reopening picks up the current
    // bindings.
    for (FbDataSet *ds : {&w.qryProject, &w.qryStage}) {
        if (ds->isActive()) ds->close();
        dtmMain->BindVariables(*ds);
        ds->open();
    }
    // The user-name column is added once, and only for users who may see all records and when the
    // query has that field. m_userColumn keeps reopenings from adding it twice.
    if (dtmMain->CanViewAll() && w.qryProject.findField(QStringLiteral("fUserName")) && !m_userColumn) {
        grdProject->AddColumn(QStringLiteral("fUserName"), QStringLiteral("Пользователь"), 59);
        m_userColumn = true;
    }
    FitDateColumns(grdProject, w.qryProject);
    FitDateColumns(grdStage, w.qryStage);
    // Clearing the remembered stage id makes srcStageDataChange refill the attachment list even if
    // the same stage is current after reopening.
    m_lastStageAttach.clear();
    srcProjectDataChange();
    srcStageDataChange();
}

void TfmeProject::LoadLayout() {
    TfmeSection::LoadLayout();
    // A saved layout can put fUserName first, since it is added after the design columns. It is
    // then moved to the end.
    if (grdProject->ColumnCount() > 1 && grdProject->Column(0)->FieldName == QStringLiteral("fUserName"))
        grdProject->MoveColumn(0, grdProject->ColumnCount() - 1);
}

// Only a repaint is needed: the row colours read the global settings each time they are drawn.
void TfmeProject::ApplySettings() { grdProject->viewport()->update(); }

// ---- following -----------------------------------------------------------------------------------

void TfmeProject::srcProjectDataChange() {
    TdtmWork &w = *dtmWork;
    FbDataSet &p = w.qryProject;
    // The caption is recomputed only when the filter macro or its contact parameter changed. For
    // example, macro "M" with contact "K" is remembered as "MK", and the next call with the same
    // pair skips the lookup.
    if (p.hasMacro(QStringLiteral("contact_filter"))) {
        const QString macro = p.macro(QStringLiteral("contact_filter"));
        const QString seen = macro.isEmpty() ? QString() : macro + p.param(QStringLiteral("aContact")).toString();
        if (seen != m_lastFilter) {
            m_lastFilter = seen;
            QString name;
            if (!macro.isEmpty()) {
                FbStatement &q = w.qryRead;
                q.close();
                const auto closer = qScopeGuard([&q] { q.close(); });
                q.setAutoStartTransaction(true);
                q.setSql(QStringLiteral("select c.\"fName\" from \"tContact\" c where c.\"fObject\" = :\"aID\""));
                q.setParam(QStringLiteral("aID"), p.param(QStringLiteral("aContact")));
                q.execute();
                // When the contact has no row, the name falls back to the current contact in
                // qryContact.
                name = q.eof() ? fieldText(w.qryContact, "fName") : q.value(0).toString().trimmed();
            }
            // With no filter the caption is plain "Проекты". Otherwise the contact's name is added
            // in brackets.
            lblProjectCaption->setText(macro.isEmpty() ? QStringLiteral("Проекты") : QStringLiteral("Проекты (") + name + u')');
        }
    }
    if (some(p)) ShowRecordDetail(p, dtmMain->TableMeta(QStringLiteral("Project")), edtProjectDetail);
    else edtProjectDetail->clear();
}

void TfmeProject::srcStageDataChange() {
    FbDataSet &s = dtmWork->qryStage;
    if (some(s)) ShowRecordDetail(s, dtmMain->TableMeta(QStringLiteral("Stage")), edtStageDetail);
    else edtStageDetail->clear();
    const QString id = fieldText(s, "fObject");
    // The list is refilled when the current stage changes. It is also refilled when there is no
    // stage but the pane is still shown, which hides a pane left open after the list emptied.
    if (id != m_lastStageAttach || (id.isEmpty() && pnlAttach->isVisible())) {
        m_lastStageAttach = id;
        RefreshAttachments();
    }
}

// The pane is shown only when FillAttachList reports that it filled something.
void TfmeProject::RefreshAttachments() { pnlAttach->setVisible(dtmWork->FillAttachList(lvwAttach, dtmWork->qryStage)); }

void TfmeProject::RefreshAll() {
    TdtmWork &w = *dtmWork;
    // Nothing is refreshed before OpenData has opened the projects.
    if (!w.qryProject.isActive()) return;
    // The projects keep their position so the current stage set does not jump. The stages are
    // refreshed only if open.
    dtmMain->RefreshKeepPosition(w.qryProject);
    dtmMain->RefreshIfActive(w.qryStage);
    RefreshAttachments();
    emit ProjectsChanged();
}

void TfmeProject::lblProjectCaptionClick() {
    TdtmWork &w = *dtmWork;
    // The argument is true exactly when no contact filter is set now, so each click switches the
    // filter the other way. The query is then refreshed and the caption rebuilt.
    w.SetContactFilter(w.qryProject.macro(QStringLiteral("contact_filter")).isEmpty());
    dtmMain->RefreshIfActive(w.qryProject);
    srcProjectDataChange();
    emit ProjectFilterChanged();
}

// ---- pop-up states -----------------------------------------------------------------------------------

void TfmeProject::pumProjectPopup() {
    TdtmWork &w = *dtmWork;
    const bool empty = !some(w.qryProject);
    // Edit, delete, duplicate and owner change need a current project that the user may edit.
    // Insert is always on.
    const bool e = !empty && w.CanEditProject();
    mitProjectInsert->setEnabled(true);
    pumProject->setDefaultAction(empty ? mitProjectInsert : mitProjectEdit);
    // Owner change is shown only to admins.
    mitProjectChown->setVisible(dtmMain->IsAdmin());
    for (QAction *a : {mitProjectEdit, mitProjectDelete, mitProjectDuplicate, mitProjectChown}) a->setEnabled(e);
    const QString contact = fieldText(w.qryContact, "fObject");
    // A contact id counts only at 12 characters, the width the project code casts ids to.
    const bool forContact = contact.size() == 12;
    mitProjectInsertContact->setEnabled(forContact);
    if (forContact) {
        QString name = fieldText(w.qryContact, "fName");
        // "для" takes the genitive: "Вставить для Василька".
        if (name.size() > 20) name = name.left(20) + QStringLiteral("...");
        else name = Declension::GenitiveOfName(name);
        mitProjectInsertContact->setText(QStringLiteral("Вставить для ") + name);
    } else {
        mitProjectInsertContact->setText(QStringLiteral("Вставить..."));
    }
}

void TfmeProject::pumStagePopup() {
    TdtmWork &w = *dtmWork;
    // Stage commands need an editable current project. Edit, delete and move also need a current
    // stage.
    const bool e = some(w.qryProject) && w.CanEditProject();
    const bool any = some(w.qryStage);
    pumStage->setDefaultAction(any ? mitStageEdit : mitStageInsert);
    mitStageInsert->setEnabled(e);
    for (QAction *a : {mitStageEdit, mitStageDelete, mitStageMove}) a->setEnabled(e && any);
}

// ---- projects --------------------------------------------------------------------------------------------

void TfmeProject::afterProjectChange() {
    // After any project change the top-project index is reloaded, since it feeds the row colours,
    // and the grid repaints.
    dtmWork->LoadTopProjects();
    emit ProjectsChanged();
    grdProject->viewport()->update();
}

void TfmeProject::InsertProject(bool forContact) {
    TdtmWork &w = *dtmWork;
    // The guard runs afterProjectChange on every way out: after the dialog, on an early return, or
    // when an exception is thrown.
    const auto after = qScopeGuard([this] { afterProjectChange(); });
    if (forContact) {
        const QString contact = fieldText(w.qryContact, "fObject");
        // Without a 12-character current contact nothing is inserted, though the guard still
        // reloads.
        if (contact.size() != 12) return;
        // The dialog gets the contact id under "Contact" so the new project is bound to that
        // contact.
        TfrmDataDlg::Execute<TfrmProject>(&w.qryProject, true, {}, MakeVarList({Variant("Contact"), Variant(contact)}));
    } else {
        TfrmDataDlg::Execute<TfrmProject>(&w.qryProject, true);
    }
}

void TfmeProject::EditProject() {
    TdtmWork &w = *dtmWork;
    // The rights check comes before the emptiness check. The guard is made only after it, so an
    // empty list leaves without a reload.
    w.CheckEditProject();
    if (!some(w.qryProject)) return;
    const auto after = qScopeGuard([this] { afterProjectChange(); });
    TfrmDataDlg::Execute<TfrmProject>(&w.qryProject, false);
}

void TfmeProject::DeleteProject() {
    TdtmWork &w = *dtmWork;
    w.CheckEditProject();
    // The question is asked before the current record is checked, so declining never touches the
    // data.
    if (!AppServices::Confirm(QStringLiteral("Удалить проект и все связанные с ним записи?"), QStringLiteral("Ворсиль"))) return;
    FbDataSet &p = w.qryProject;
    if (!some(p)) return;
    {
        // The batch scope closes before afterProjectChange and EventsChanged run, after the delete
        // has been committed or rolled back and the list re-read.
        const auto end = BatchScope(w);
        p.updateTransaction()->commitOrRollback([&p] { p.deleteRecord(); });
        dtmMain->RefreshKeepPosition(p);
    }
    afterProjectChange();
    emit EventsChanged();
}

void TfmeProject::DuplicateProject() {
    TdtmWork &w = *dtmWork;
    w.CheckEditProject();
    FbDataSet &p = w.qryProject;
    if (!some(p)) return;
    QString columns;
    // Builds the stage column list from the scheme, skipping unnamed fields, the Project link,
    // which is set to the copy, and virtual fields. For example, fields Name and Done give `,
    // "fName", "fDone"`.
    TqdNode *fields = dtmMain->TableMeta(QStringLiteral("Stage"))->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *f = fields->Child(i);
        const QString name = NodeText(f, QStringLiteral("name"));
        if (name.isEmpty() || name == QStringLiteral("Project") || NodeText(f, QStringLiteral("virtual")) == QStringLiteral("1")) continue;
        columns += QStringLiteral(", \"f") + name + u'"';
    }
    // The values, id and name are read before append moves the dataset to the new row.
    const QVector<Variant> values = DataSetToVarArray(p);
    const QString source = fieldText(p, "fObject");
    const QString name = fieldText(p, "fName");
    WriteStep(p, [&] {
        p.append();
        VarArrayToDataSet(p, values);
        // The copy gets a new id from gObject and its name gets " (копия)". The other fields come
        // from the source record.
        p.fieldByName(QStringLiteral("fObject"))->setValue(Variant(dtmMain->NewObjectID(QStringLiteral("gObject"))));
        p.fieldByName(QStringLiteral("fName"))->setValue(name + QStringLiteral(" (копия)"));
        p.post();
        // Each copy gets an identifier of its own, registered for the
        // table, as every station's record does.
        FbStatement &q = w.qryWrite;
        q.close();
        q.setSql(QStringLiteral("insert into \"tStage\"(\"fObject\", \"fProject\"") + columns +
                 QStringLiteral(") select (select \"oGID\" from \"pNewObject\"('Stage')), cast(:\"aNew\" as char(12))") + columns +
                 QStringLiteral(" from \"tStage\" where \"fProject\" = :\"aSource\""));
        // After post the new row is current, so fObject here is the copy's id. The source's stages
        // are copied to it in the same write step.
        q.setParam(QStringLiteral("aNew"), Variant(fieldText(p, "fObject")));
        q.setParam(QStringLiteral("aSource"), Variant(source));
        q.execute();
        q.close();
    });
    // After re-reading projects and stages, the copy opens in the edit dialog.
    p.refresh();
    dtmMain->RefreshIfActive(w.qryStage);
    afterProjectChange();
    EditProject();
}

void TfmeProject::ChownProject() {
    // Only admins may change the owner. Non-admins get a silent return.
    if (!dtmMain->IsAdmin()) return;
    dtmWork->CheckEditProject();
    if (!some(dtmWork->qryProject)) return;
    TfrmChown::Execute(dtmWork->qryProject);
    afterProjectChange();
}

// ---- stages -----------------------------------------------------------------------------------------------

void TfmeProject::afterStageChange() {
    TdtmWork &w = *dtmWork;
    // A new or re-dated stage goes where the list's order puts it, as the
    // next reading would show it, and stays the current one.
    dtmMain->RefreshKeepPosition(w.qryStage);
    // The project reload and the project grid repaint follow because stages feed the top-project
    // index and the project's own figures.
    dtmWork->LoadTopProjects();
    emit ProjectsChanged();
    // The event list is refreshed only if open, since stage changes show up there too.
    dtmMain->RefreshIfActive(w.qryEventList);
    emit EventsChanged();
    if (some(w.qryProject)) w.qryProject.refresh();
    grdProject->viewport()->update();
    RefreshAttachments();
}

void TfmeProject::InsertStage() {
    TdtmWork &w = *dtmWork;
    w.CheckEditProject();
    if (!some(w.qryProject)) return;
    // The stage dialog gets the current project's id. afterStageChange runs only when the dialog
    // reports success.
    if (TfrmDataDlg::Execute<TfrmStage>(&w.qryStage, true, {Variant(fieldText(w.qryProject, "fObject"))})) afterStageChange();
}

void TfmeProject::EditStage(const QString &attachId) {
    TdtmWork &w = *dtmWork;
    w.CheckEditProject();
    if (!some(w.qryStage)) return;
    // The attachment id, empty from the menu, is passed under "attach" so a file double-click
    // opens the dialog at that file.
    if (TfrmDataDlg::Execute<TfrmStage>(&w.qryStage, false, {Variant(fieldText(w.qryProject, "fObject"))},
                                        MakeVarList({Variant("attach"), Variant(attachId)})))
        afterStageChange();
}

void TfmeProject::DeleteStage() {
    TdtmWork &w = *dtmWork;
    w.CheckEditProject();
    // As with projects, the question comes before the current stage is checked.
    if (!AppServices::Confirm(QStringLiteral("Удалить стадию и все связанные с ним записи?"), QStringLiteral("Ворсиль"))) return;
    FbDataSet &s = w.qryStage;
    if (!some(s)) return;
    {
        const auto end = BatchScope(w);
        s.updateTransaction()->commitOrRollback([&s] { s.deleteRecord(); });
    }
    afterStageChange();
}

void TfmeProject::MoveStage(const QString &targetId) {
    TdtmWork &w = *dtmWork;
    w.CheckEditProject();
    QString target = targetId.trimmed();
    // An empty target opens the project picker. Cancelling it ends the move.
    if (target.isEmpty() && !TfrmSelectProject::Execute(target)) return;
    target = target.trimmed();
    FbDataSet &s = w.qryStage;
    // A target that is blank after trimming, or no current stage, ends the move quietly.
    if (target.isEmpty() || !some(s)) return;
    // Adding a stage changes the target project too.
    if (!canEditProjectId(target)) throw Exception(QStringLiteral("Данные доступны только для просмотра"));
    {
        const auto end = BatchScope(w);
        try {
            WriteStep(s, [&s, &target] {
                s.edit();
                s.fieldByName(QStringLiteral("fProject"))->setValue(Variant(target));
                s.post();
            });
        } catch (const EFbConflict &) {
            // Moving writes the whole stage back: over another user's change
            // it is refused, and the list shows the stage as it is now.
            dtmMain->RefreshIfActive(s);
            // The conflict is passed on, so guarded still shows it.
            throw;
        }
    }
    w.LoadTopProjects();
    emit ProjectsChanged();
    FbDataSet &p = w.qryProject;
    const QString current = fieldText(p, "fObject");
    // Both the source and the target project are re-read, since each one's stage count changed.
    // The list then returns to the project that was current.
    if (some(p)) p.refresh();
    if (p.locate(QStringLiteral("fObject"), Variant(target))) p.refresh();
    p.locate(QStringLiteral("fObject"), Variant(current));
    dtmMain->RefreshIfActive(s);
    grdProject->viewport()->update();
}

// ---- colours ---------------------------------------------------------------------------------------------

QColor TfmeProject::ProjectRowColor(int row) const {
    // The drop row is red whatever its level.
    if (row == m_dropRow) return QColor(0xFF, 0x00, 0x00);
    const QColor base = palette().color(QPalette::Active, QPalette::Base);
    DataSetModel *m = grdProject->DataSource();
    const int f = m ? m->fieldIndex(QStringLiteral("fObject")) : -1;
    if (f < 0 || row < 0 || row >= m->rowCount()) return base;
    // Rows of projects that are not in TopProjectIndex keep the base colour.
    const auto it = dtmWork->TopProjectIndex.constFind(m->value(row, f).toString().trimmed());
    if (it == dtmWork->TopProjectIndex.constEnd()) return base;
    const TGlobalSettings &g = GlobalSettings();
    const int levels[3] = {g.ProjectLevel1, g.ProjectLevel2, g.ProjectLevel3};
    // The index picks one of three level settings. For example, index 1 uses ProjectLevel2.
    // Out-of-range values keep the base colour.
    return *it >= 0 && *it < 3 ? ContactColors::FromSetting(levels[*it], palette()) : base;
}

// ---- dragging a stage --------------------------------------------------------------------------------------

int TfmeProject::dropRowAt(const QPoint &pos) const {
    // Only a data row, within the visible columns.
    const QModelIndex index = grdProject->indexAt(pos);
    // Gives -1 off the data rows, which the drop handling treats as "no target".
    return index.isValid() ? index.row() : -1;
}

void TfmeProject::setDropRow(int row) {
    // m_dropRow is always updated. The repaint happens only when the painted row differs, so
    // repeated DragMove events over the same row do not repaint.
    m_dropRow = row;
    if (m_paintedDropRow != row) {
        m_paintedDropRow = row;
        grdProject->viewport()->update();
    }
}

void TfmeProject::startStageDrag() {
    FbDataSet &s = dtmWork->qryStage;
    if (!some(s)) return;
    // The drag carries the stage id as UTF-8 under the stage MIME type.
    auto *drag = new QDrag(grdStage);
    auto *mime = new QMimeData;
    mime->setData(StageMimeType(), fieldText(s, "fObject").toUtf8());
    drag->setMimeData(mime);
    // Once the drag ends, however it ends, the red mark is cleared and the grid repainted.
    const auto reset = qScopeGuard([this] {
        m_dropRow = -1;
        m_paintedDropRow = -1;
        grdProject->viewport()->update();
    });
    if (DragExec) DragExec(drag);
    else drag->exec(Qt::MoveAction);
}

bool TfmeProject::eventFilter(QObject *watched, QEvent *event) {
    // Events arriving before the grids exist, or after they are gone, go straight to the base
    // filter.
    if (!grdStage || !grdProject) return TfmeSection::eventFilter(watched, event);
    if (watched == lblProjectCaption && event->type() == QEvent::MouseButtonRelease) {
        guarded([this] { lblProjectCaptionClick(); }, ShowErrorUnlessAbort)();
    } else if (watched == grdStage->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto *me = static_cast<QMouseEvent *>(event);
            // A drag can start only from a left press on a data row. The press point is kept to
            // measure the move.
            m_pressed = me->button() == Qt::LeftButton && grdStage->indexAt(me->position().toPoint()).isValid();
            m_pressPos = me->position().toPoint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            m_pressed = false;
        } else if (event->type() == QEvent::MouseMove && m_pressed) {
            auto *me = static_cast<QMouseEvent *>(event);
            // The drag starts once the pointer has moved at least the platform's drag distance in
            // Manhattan length. For example, with a distance of 10, a move of 6 right and 5 down
            // starts it.
            if ((me->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
                m_pressed = false;
                // After the press is done with: the grid has made the row current.
                QMetaObject::invokeMethod(this, [this] { startStageDrag(); }, Qt::QueuedConnection);
                // The move is consumed so the grid does not treat it as a selection drag.
                return true;
            }
        }
    } else if (watched == grdProject->viewport()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *de = static_cast<QDropEvent *>(event);
            // Only stage data over a data row marks a target. Anything else clears the mark.
            const int row = de->mimeData()->hasFormat(StageMimeType()) ? dropRowAt(de->position().toPoint()) : -1;
            setDropRow(row);
            if (row >= 0) de->acceptProposedAction();
            else de->ignore();
            // The enter event is accepted for stage data even off the rows, because Qt sends no
            // later DragMove events to a target that ignored the enter.
            if (event->type() == QEvent::DragEnter && de->mimeData()->hasFormat(StageMimeType())) de->accept();
            return true;
        }
        case QEvent::DragLeave:
            setDropRow(-1);
            return true;
        case QEvent::Drop: {
            auto *de = static_cast<QDropEvent *>(event);
            const int row = de->mimeData()->hasFormat(StageMimeType()) ? dropRowAt(de->position().toPoint()) : -1;
            setDropRow(-1);
            if (row < 0) {
                de->ignore();
                return true;
            }
            DataSetModel *m = grdProject->DataSource();
            // The target is the dropped-on row's project id, trimmed, as MoveStage expects.
            const QString target = m->value(row, m->fieldIndex(QStringLiteral("fObject"))).toString().trimmed();
            de->acceptProposedAction();
            // guarded shows MoveStage's errors, such as missing rights or a conflict, after the
            // drop has been accepted.
            guarded([this, target] { MoveStage(target); }, ShowErrorUnlessAbort)();
            return true;
        }
        default: break;
        }
    }
    return TfmeSection::eventFilter(watched, event);
}

void TfmeProject::popupGridMenu(TQDDBGrid *grid, const QPoint &pos) {
    const QModelIndex index = grid->indexAt(pos);
    // A right-click first makes the row under the pointer current, so the menu's states and
    // commands apply to that row.
    if (index.isValid() && index.row() != grid->currentIndex().row()) grid->setCurrentIndex(index);
    // Popping up the menu triggers aboutToShow, which sets the action states for the row now
    // current.
    grid->DataPopupMenu->popup(grid->viewport()->mapToGlobal(pos));
}
