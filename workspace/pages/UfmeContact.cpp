/*
 * The contact page. On the left are the contacts and their details; on the right are the events,
 * the chosen event's text and files, and the offices and people with their details. The
 * constructor builds nested splitters of list panes. buildGrids then binds each grid to one of the
 * four work data sets (qryContact, qryOffice, qryPeople, qryEvent) and follows their record
 * changes to refill the detail editors. connectMenus wires the pop-up menus and their shortcuts.
 * Inserts and edits go through the data dialogs, and deletes go through deleteRow. Text typed into
 * the event description puts the event into edit; the text is posted on focus-out or before the
 * event dialog, and m_loadingDesc keeps programmatic reloads from counting as typing.
 */
#include "UfmeContact.h"

#include "AppServices.h"
#include "DataSetModel.h"
#include "Exceptions.h"
#include "FbDataSet.h"
#include "FbTransaction.h"
#include "FbWriteStep.h"
#include "QDDBGrid.h"
#include "SchemeGridColumns.h"
#include "UcmpQDRichEdit.h"
#include "UdtmMain.h"
#include "UdtmMainAttach.h"
#include "UdtmMainImages.h"
#include "UdtmMainUi.h"
#include "UdtmWork.h"
#include "UfrmChown.h"
#include "UfrmContact.h"
#include "UfrmDataDlg.h"
#include "UfrmEvent.h"
#include "UfrmOffice.h"
#include "UfrmPeople.h"
#include "UprgEventForms.h"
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
#include <QContextMenuEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>
#include <cmath>

// Hook that shows a document in a separate program. lvwAttachDblClick consults it only when it is
// set, and a true result means the document was handled there, so the event dialog is not opened.
std::function<bool(const QString &)> TfmeContact::ShowDocumentByIpc;

namespace {
// The design widths of the contact list and of the events beside it.
constexpr int kContactListWidth = 260;
// The design widths of the two halves of Splitter1. The constructor widens the left half beyond
// kContactListWidth only when the contact name column needs more room.
constexpr int kEventsWidth = 470;

// Returns the trimmed text of a field of the current record. It returns an empty string when the
// data set is closed, has no rows or lacks the field, so callers can compare object ids as plain
// strings without further checks.
QString fieldText(FbDataSet &ds, const char *name) {
    if (!ds.isActive() || ds.isEmpty()) return QString();
    FbField *f = ds.findField(QLatin1String(name));
    return f ? f->asString().trimmed() : QString();
}

// The office list shows an office of the contact shown: a person or an event
// goes under a contact the user sees, never under one a search has hidden.
bool officeOfShownContact() {
    // An empty contact id gives false even when the office's fContact is empty too, so a closed or
    // empty contact list never counts as a match.
    TdtmWork &w = *dtmWork;
    const QString contact = fieldText(w.qryContact, "fObject");
    return !contact.isEmpty() && fieldText(w.qryOffice, "fContact") == contact;
}

// Reads a field from a given model row rather than from the current record, because row colours
// are computed for every painted row. It gives null when there is no model or the field is absent.
Variant rowValue(const DataSetModel *m, int row, const char *name) {
    const int f = m ? m->fieldIndex(QLatin1String(name)) : -1;
    return f < 0 ? Variant::null() : m->value(row, f);
}

// Dates are cut to whole days with floor, so two times on the same calendar day give the same day
// number; for example, day values 45000.2 and 45000.9 both give 45000.
int dayOf(const Variant &v) { return static_cast<int>(std::floor(v.toDateValue())); }
int today() { return static_cast<int>(std::floor(DateValue::today())); }

bool officeAutoAppend() {
    // A missing option node counts as on, and so does any stored content other than "0".
    TqdNode *n = dtmMain->Settings()->ChildByName(QStringLiteral("options"))->ChildByName(QStringLiteral("common"))->ChildByName(QStringLiteral("office_auto_append"));
    return !n->Exists() || n->Content().AsString() != QStringLiteral("0");
}

} // namespace

// ---- creation ----------------------------------------------------------------------------

TfmeContact::TfmeContact(QWidget *parent) : TfmeSection(parent) {
    // The design size of the frame; the splitter sizes set below are chosen to fit inside it.
    setObjectName(QStringLiteral("fmeContact"));
    resize(731, 502);
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    // Splitter1 holds the contact side and the right side. The addWidget calls near the end of the
    // constructor fix the order of its panes.
    Splitter1 = NewSplitter(Qt::Horizontal, this, "Splitter1");
    root->addWidget(Splitter1);

    // Left: contacts above their details.
    Splitter2 = NewSplitter(Qt::Vertical, Splitter1, "Splitter2");
    SetAlign(Splitter2, alLeft);
    // The six strings are the caption, the label name, the grid name, the detail caption, the
    // detail panel name and the detail editor name. An empty label name, as in the office pane,
    // leaves the pane without a label field here. An empty editor name, as in the event pane, lets
    // the constructor put its own editor into the detail panel.
    const ListPane contact = AddListPane(Splitter2, {QStringLiteral("Контакт"), QStringLiteral("lblContact"), QStringLiteral("grdContact"),
                                                     QStringLiteral("Контакт: подробности"), QStringLiteral("pnlContactDetail"),
                                                     QStringLiteral("edtContactDetail")});
    lblContact = contact.label;
    // The label must paint its own background, or the palette colour that ShowForeignChanges sets
    // would not be drawn.
    lblContact->setAutoFillBackground(true);
    grdContact = contact.grid;
    edtContactDetail = contact.detailEdit;
    // The contact list gets 330 pixels above 170 for its details.
    Splitter2->setSizes({330, 170});

    // Right: events, the event's text and files, offices and people.
    Splitter3 = NewSplitter(Qt::Vertical, Splitter1, "Splitter3");
    const ListPane event = AddListPane(Splitter3, {QStringLiteral("События"), QStringLiteral("lblEvent"), QStringLiteral("grdEvent"),
                                                   QStringLiteral("Событие: подробности"), QStringLiteral("pnlEventDetail"), QString()});
    lblEvent = event.label;
    grdEvent = event.grid;
    pnlEventDetail = event.details;
    dbeEventDesc = new QPlainTextEdit(pnlEventDetail);
    dbeEventDesc->setObjectName(QStringLiteral("dbeEventDesc"));
    // The page filters this editor's events so that losing focus posts the typed description; see
    // eventFilter.
    dbeEventDesc->installEventFilter(this);
    // The Event tag ties this file pane to the hooks installed in hookAttachList, which answer
    // only for that tag.
    const AttachPane files = AddAttachPane(pnlEventDetail, dbeEventDesc, AttachViewTag::Event, {300, 140});
    spltAttach = files.splitter;
    pnlAttach = files.box;
    lvwAttach = files.list;

    Splitter4 = NewSplitter(Qt::Horizontal, Splitter3, "Splitter4");
    SetAlign(Splitter4, alBottom);
    Splitter5 = NewSplitter(Qt::Vertical, Splitter4, "Splitter5");
    SetAlign(Splitter5, alLeft);
    const ListPane office = AddListPane(Splitter5, {QStringLiteral("Офис"), QString(), QStringLiteral("grdOffice"), QStringLiteral("Офис: подробности"),
                                                    QStringLiteral("pnlOfficeDetail"), QStringLiteral("edtOfficeDetail")});
    grdOffice = office.grid;
    edtOfficeDetail = office.detailEdit;

    Splitter6 = NewSplitter(Qt::Vertical, Splitter4, "Splitter6");
    const ListPane people = AddListPane(Splitter6, {QStringLiteral("Человек"), QStringLiteral("lblPeople"), QStringLiteral("grdPeople"),
                                                    QStringLiteral("Человек: подробности"), QStringLiteral("pnlPeopleDetail"), QStringLiteral("edtPeopleDetail")});
    lblPeople = people.label;
    grdPeople = people.grid;
    edtPeopleDetail = people.detailEdit;
    Splitter4->addWidget(Splitter5);
    Splitter4->addWidget(Splitter6);

    Splitter3->addWidget(Splitter4);
    // Events take 180 pixels, the event detail 100 and the offices and people row 220.
    Splitter3->setSizes({180, 100, 220});
    Splitter1->addWidget(Splitter2);
    Splitter1->addWidget(Splitter3);
    // Only the right side stretches, so a wider window gives more room to the events while the
    // contact list keeps its width.
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({kContactListWidth, kEventsWidth});

    // Each of the three rich-text detail editors gets the shared detail menu and link handling.
    // The event description is a plain text editor and is left out.
    for (TqdRichEdit *e : {edtContactDetail, edtOfficeDetail, edtPeopleDetail}) {
        e->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(e, &QWidget::customContextMenuRequested, this, [e](const QPoint &pos) { PopupDetailMenu(e, e->mapToGlobal(pos)); });
        connect(e, &TqdRichEdit::OnURLClick, this, [](QObject *, const QString &url) { edtDetailURLClick(url); });
    }

    // buildGrids must run before the width check below, because it fills the contact grid's
    // columns. connectMenus sets each grid's DataPopupMenu, which popupGridMenu relies on.
    buildGrids();
    connectMenus();
    // The contact list starts wide enough for its name column (a saved
    // layout, loaded later, has the last word).
    if (TQDColumn *name = FindGridColumn(grdContact, QStringLiteral("fName")); name && name->Visible()) {
        // The needed width is both frame sides, plus the vertical scroll bar, plus every visible
        // column up to and including the name column. For example, a frame of 1, a scroll bar of
        // 16 and visible columns of 20 and 240 give 2 + 16 + 260 = 278, which exceeds 260, so the
        // left side starts at 278.
        int need = 2 * grdContact->frameWidth() + grdContact->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grdContact);
        for (int i = 0; i <= grdContact->ColumnIndex(name); ++i)
            if (grdContact->Column(i)->Visible()) need += grdContact->Column(i)->Width();
        if (need > kContactListWidth) Splitter1->setSizes({need, kEventsWidth});
    }
}

TfmeContact::~TfmeContact() = default;

// Columns are filled before the data sources are bound, and the grid clicks and the file list are
// wired before followDetails, whose change handlers refresh the file pane.
void TfmeContact::buildGrids() {
    TdtmWork &w = *dtmWork;
    hookGridMenus();
    fillGridColumns();
    bindGrids(w);
    hookGridImages();
    connectGridClicks();
    hookAttachList();
    followDetails(w);
}

void TfmeContact::hookGridMenus() {
    // Each of the four grids gets the 13x13 image list and two custom menus: one for its rows and
    // one for its column titles, which opens the column chooser.
    for (TQDDBGrid *g : {grdContact, grdOffice, grdPeople, grdEvent}) {
        g->SetImages(ima13x13());
        g->setContextMenuPolicy(Qt::CustomContextMenu);
        g->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(g, &QWidget::customContextMenuRequested, this, [this, g](const QPoint &pos) { popupGridMenu(g, pos); });
        connect(g->horizontalHeader(), &QWidget::customContextMenuRequested, this,
                [this, g](const QPoint &pos) { popupColumns(g, g->horizontalHeader()->mapToGlobal(pos)); });
    }
}

void TfmeContact::fillGridColumns() {
    // The contact, office and people grids take their columns from the scheme's metadata for each
    // table.
    FillSchemeGridColumns(grdContact, dtmMain->TableMeta(QStringLiteral("Contact")));
    FillSchemeGridColumns(grdOffice, dtmMain->TableMeta(QStringLiteral("Office")));
    FillSchemeGridColumns(grdPeople, dtmMain->TableMeta(QStringLiteral("People")));
    // The event list: its design, then the layout's columns, then the rest hidden.
    grdEvent->AddColumn(QStringLiteral("fTest"), QStringLiteral("Флаги"), 40);
    grdEvent->AddColumn(QStringLiteral("fDateTime"), QStringLiteral("Дата"), 66);
    grdEvent->AddColumn(QStringLiteral("fTime"), QStringLiteral("Время"), 42);
    grdEvent->AddColumn(QStringLiteral("fType2Name"), QStringLiteral("Тип"), 120);
    ApplyLayoutGridColumns(grdEvent, dtmMain->TableMeta(QStringLiteral("Event")));
    AddMissingGridColumns(grdEvent, dtmMain->TableMeta(QStringLiteral("Event")), false);
    // The three name parts are hidden in the people list, and one fFIO column stands in for them.
    // If that column is missing it is appended and moved to index 1, or to index 0 when it is the
    // only column; for example, with three columns it moves from index 3 to index 1.
    for (const char *name : {"fFirstName", "fSecondName", "fLastName"})
        if (TQDColumn *c = FindGridColumn(grdPeople, QLatin1String(name))) c->SetVisible(false);
    if (!FindGridColumn(grdPeople, QStringLiteral("fFIO"))) {
        grdPeople->AddColumn(QStringLiteral("fFIO"), QStringLiteral("ФИО"), 72);
        grdPeople->MoveColumn(grdPeople->ColumnCount() - 1, qMin(1, grdPeople->ColumnCount() - 1));
    }
    // The image columns have no caption of their own.
    for (TQDDBGrid *g : {grdContact, grdOffice, grdPeople, grdEvent})
        for (int i = 0; i < g->ColumnCount(); ++i)
            if ((g->Column(i)->FieldName == QStringLiteral("fImg") || g->Column(i)->FieldName == QStringLiteral("fTest")) && g->Column(i)->Title.trimmed().isEmpty())
                g->Column(i)->Title = g->Column(i)->FieldName == QStringLiteral("fTest") ? QStringLiteral("Флаги") : QStringLiteral(" ");
}

void TfmeContact::bindGrids(TdtmWork &w) {
    // Each grid shows the work module's source for the same data set that followDetails watches,
    // so moving in a grid drives the detail updates.
    grdContact->SetDataSource(w.srcContact());
    grdOffice->SetDataSource(w.srcOffice());
    grdPeople->SetDataSource(w.srcPeople());
    grdEvent->SetDataSource(w.srcEvent());
}

void TfmeContact::hookGridImages() {
    // p.Row counts from one here while the model counts from zero, hence row = p.Row - 1 before
    // reading the row's fChanged value.
    grdContact->OnGetImage = [this](TQDDBGrid *, TQDColumn *c, TQDDBGridPosition pos, const Variant &v, TQDImageParams &p) {
        if (pos != gpData || !c) return;
        const int row = p.Row - 1;
        const bool img = c->FieldName == QStringLiteral("fImg");
        // A selected text cell keeps the selection colour; the image column always takes the row
        // colour. Image 1 is drawn only when fImg has a value, and -1 draws nothing.
        if (img || !p.Selected) p.Color = ContactRowColor(row);
        if (img) {
            p.ImageIndex = v.isNullOrEmpty() ? -1 : 1;
            p.FontColor = palette().color(QPalette::Active, QPalette::Text);
        }
    };
    // Every people row shows image 0, the same image connectMenus gives the "add a person's event"
    // item.
    grdPeople->OnGetImage = [this](TQDDBGrid *, TQDColumn *c, TQDDBGridPosition pos, const Variant &, TQDImageParams &p) {
        if (pos != gpData || !c) return;
        const bool img = c->FieldName == QStringLiteral("fImg");
        if (img || !p.Selected) p.Color = PeopleRowColor(p.Row - 1);
        if (img) p.ImageIndex = 0;
    };
    // Office rows use the plain base colour and show image 2 when fImg is set, matching the "add
    // an office's event" icon.
    grdOffice->OnGetImage = [this](TQDDBGrid *, TQDColumn *c, TQDDBGridPosition pos, const Variant &v, TQDImageParams &p) {
        if (pos != gpData || !c) return;
        const bool img = c->FieldName == QStringLiteral("fImg");
        if (img || !p.Selected) p.Color = palette().color(QPalette::Active, QPalette::Base);
        if (img) {
            p.ImageIndex = v.isNullOrEmpty() ? -1 : 2;
            p.FontColor = palette().color(QPalette::Active, QPalette::Text);
        }
    };
    // The event list's fTest cell draws a string of images built from the row's flags,
    // left-aligned by the zero alignment.
    grdEvent->OnGetImage = [this](TQDDBGrid *, TQDColumn *c, TQDDBGridPosition pos, const Variant &, TQDImageParams &p) {
        if (pos != gpData || !c) return;
        const int row = p.Row - 1;
        const bool img = c->FieldName == QStringLiteral("fTest");
        if (img || !p.Selected) p.Color = EventRowColor(row);
        if (img) {
            p.ImageString = EventImageRow(grdEvent->DataSource(), row);
            p.Alignment = 0;
            p.FontColor = palette().color(QPalette::Active, QPalette::Text);
        }
    };
}

void TfmeContact::connectGridClicks() {
    // guarded catches exceptions from each handler and reports them through ShowErrorUnlessAbort,
    // so an error in a double click does not escape into the event loop.
    connect(grdContact, &QAbstractItemView::doubleClicked, this, guarded([this] { grdContactDblClick(); }, ShowErrorUnlessAbort));
    connect(grdOffice, &QAbstractItemView::doubleClicked, this, guarded([this] { grdOfficeDblClick(); }, ShowErrorUnlessAbort));
    connect(grdPeople, &QAbstractItemView::doubleClicked, this, guarded([this] { grdPeopleDblClick(); }, ShowErrorUnlessAbort));
    connect(grdEvent, &QAbstractItemView::doubleClicked, this, guarded([this] { grdEventDblClick(); }, ShowErrorUnlessAbort));
    // A double click on the empty space of an empty list inserts too.
    for (TQDDBGrid *g : {grdContact, grdOffice, grdPeople, grdEvent}) g->viewport()->installEventFilter(this);
}

// The file hooks are shared by all file panes. Each hook here captures the previous hook, answers
// only for the Event tag and passes every other tag on, so other panes keep their behaviour.
void TfmeContact::hookAttachList() {
    connect(lvwAttach, &QListWidget::itemDoubleClicked, this, guarded([this] { lvwAttachDblClick(); }, ShowErrorUnlessAbort));
    connect(lvwAttach, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { PopupAttachMenu(lvwAttach, lvwAttach->viewport()->mapToGlobal(pos)); });
    TAttachViewHooks &h = AttachViewHooks();
    h.CanEdit = [prev = h.CanEdit](int tag) {
        if (tag == AttachViewTag::Event) return dtmWork->CanEditContact();
        return prev ? prev(tag) : false;
    };
    h.Owner = [prev = h.Owner](int tag) {
        if (tag == AttachViewTag::Event) return fieldText(dtmWork->qryEvent, "fObject");
        return prev ? prev(tag) : QString();
    };
    // Refresh holds a QPointer, so once this page is gone the Event tag does nothing. The event
    // record is re-read before the list is refilled, which keeps the file list in step with the
    // database.
    h.Refresh = [self = QPointer<TfmeContact>(this), prev = h.Refresh](int tag) {
        if (tag == AttachViewTag::Event) {
            if (!self) return;
            if (dtmWork->qryEvent.isActive() && !dtmWork->qryEvent.isEmpty()) dtmWork->qryEvent.refresh();
            self->RefreshAttachments();
        } else if (prev)
            prev(tag);
    };
}

// Details and following.
void TfmeContact::followDetails(TdtmWork &w) {
    // Each detail editor is refilled through its own handler when its data set moves. eventChange
    // catches its own errors because srcEventDataChange can run database locates.
    auto contactChange = DetailFiller(edtContactDetail, [this] { ShowContactDetail(); });
    auto officeChange = DetailFiller(edtOfficeDetail, [this] { ShowOfficeDetail(); });
    auto peopleChange = DetailFiller(edtPeopleDetail, [this] { srcPeopleDataChange(); });
    auto eventChange = [this] {
        try {
            srcEventDataChange();
        } catch (const std::exception &e) {
            ShowErrorUnlessAbort(e);
        }
    };
    for (auto [ds, f] : {std::pair<FbDataSet *, std::function<void()>>{&w.qryContact, contactChange}, {&w.qryOffice, officeChange},
                         {&w.qryPeople, peopleChange}, {&w.qryEvent, eventChange}})
        FollowDataSet(ds, f);
    // A refresh of the contact or office set goes through the same filler. A people refresh only
    // redraws the details and does not move the office list.
    connect(&w, &TdtmWork::ContactRefreshed, this, contactChange);
    connect(&w, &TdtmWork::OfficeRefreshed, this, officeChange);
    connect(&w, &TdtmWork::PeopleRefreshed, this, [this] { ShowPeopleDetail(); });
    // The first keystroke on a browsing event checks the edit right and puts the record into edit.
    // If that fails, the editor is reloaded from the record with m_loadingDesc set, so the reload
    // itself does not re-enter this handler, and the error is shown.
    connect(dbeEventDesc, &QPlainTextEdit::textChanged, this, [this] {
        if (m_loadingDesc) return;
        FbDataSet &e = dtmWork->qryEvent;
        if (!e.isActive() || e.isEmpty()) return;
        try {
            if (e.state() == FbDataSet::State::Browse) {
                dtmWork->CheckEditContact();
                e.edit();
            }
            e.fieldByName(QStringLiteral("fDesc"))->setValue(dbeEventDesc->toPlainText());
        } catch (const std::exception &ex) {
            QScopedValueRollback<bool> loading(m_loadingDesc, true);
            dbeEventDesc->setPlainText(fieldText(e, "fDesc"));
            ShowErrorUnlessAbort(ex);
        }
    });
}

void TfmeContact::connectMenus() {
    auto menu = [this](const char *name) {
        auto *m = new QMenu(this);
        m->setObjectName(QLatin1String(name));
        return m;
    };
    auto add = [](QMenu *m, const QString &caption, QKeySequence key = {}) {
        QAction *a = m->addAction(caption);
        if (!key.isEmpty()) a->setShortcut(key);
        return a;
    };
    // The three key sequences are shared by the four menus. Each action is attached only to its
    // own grid, so Ctrl+Insert in the contact list runs only the contact insert. In the event menu
    // the same key adds a contact event.
    const QKeySequence ins(Qt::CTRL | Qt::Key_Insert), ed(Qt::CTRL | Qt::Key_E), del(Qt::CTRL | Qt::Key_Delete);
    pumContact = menu("pumContact");
    mitContactInsert = add(pumContact, QStringLiteral("Вставить"), ins);
    mitContactEdit = add(pumContact, QStringLiteral("Изменить"), ed);
    mitContactDelete = add(pumContact, QStringLiteral("Удалить"), del);
    pumContact->addSeparator();
    mitContactEvent = add(pumContact, QStringLiteral("Добавить событие"));
    pumContact->addSeparator();
    mitContactChown = add(pumContact, QStringLiteral("Сменить владельца"));
    pumOffice = menu("pumOffice");
    mitOfficeInsert = add(pumOffice, QStringLiteral("Вставить"), ins);
    mitOfficeEdit = add(pumOffice, QStringLiteral("Изменить"), ed);
    mitOfficeDelete = add(pumOffice, QStringLiteral("Удалить"), del);
    pumOffice->addSeparator();
    mitOfficeEvent = add(pumOffice, QStringLiteral("Добавить событие"));
    pumPeople = menu("pumPeople");
    mitPeopleInsert = add(pumPeople, QStringLiteral("Вставить"), ins);
    mitPeopleEdit = add(pumPeople, QStringLiteral("Изменить"), ed);
    mitPeopleDelete = add(pumPeople, QStringLiteral("Удалить"), del);
    pumPeople->addSeparator();
    mitPeopleEvent = add(pumPeople, QStringLiteral("Добавить событие"));
    pumEvent = menu("pumEvent");
    mitEventContact = add(pumEvent, QStringLiteral("Добавить событие контакта"), ins);
    mitEventOffice = add(pumEvent, QStringLiteral("Добавить событие офиса"));
    mitEventPeople = add(pumEvent, QStringLiteral("Добавить событие человека"));
    pumEvent->addSeparator();
    mitEventEdit = add(pumEvent, QStringLiteral("Изменить"), ed);
    mitEventDelete = add(pumEvent, QStringLiteral("Удалить"), del);
    pumEvent->addSeparator();
    mitAddForm2 = add(pumEvent, QStringLiteral("Добавить отчет"));
    mitEditForm2 = add(pumEvent, QStringLiteral("Изменить отчет"));
    // The icons reuse images 1, 2 and 0 of the 13x13 list, the same ones the contact, office and
    // people grids draw in their image columns.
    mitEventContact->setIcon(QIcon(ImaPixmap(ima13x13(), 1)));
    mitEventOffice->setIcon(QIcon(ImaPixmap(ima13x13(), 2)));
    mitEventPeople->setIcon(QIcon(ImaPixmap(ima13x13(), 0)));
    pumEvent->setDefaultAction(mitEventEdit);
    // Icons by meaning, as in the users window.
    for (QAction *a : {mitContactInsert, mitOfficeInsert, mitPeopleInsert}) a->setIcon(IconOf(TqdIcon::Add));
    for (QAction *a : {mitContactEdit, mitOfficeEdit, mitPeopleEdit, mitEventEdit}) a->setIcon(IconOf(TqdIcon::Edit));
    for (QAction *a : {mitContactDelete, mitOfficeDelete, mitPeopleDelete, mitEventDelete}) a->setIcon(IconOf(TqdIcon::Delete));
    for (QAction *a : {mitContactEvent, mitOfficeEvent, mitPeopleEvent}) a->setIcon(IconOf(TqdIcon::Schedule));
    mitContactChown->setIcon(IconOf(TqdIcon::SwitchUser));
    mitAddForm2->setIcon(IconOf(TqdIcon::NewFile));
    mitEditForm2->setIcon(IconOf(TqdIcon::Document));
    // Mnemonics are assigned after all captions exist, so each menu's letters are chosen without
    // clashes.
    for (QMenu *m : {pumContact, pumOffice, pumPeople, pumEvent}) AssignMnemonics(m);

    const QList<std::pair<TQDDBGrid *, QMenu *>> pairs = {{grdContact, pumContact}, {grdOffice, pumOffice}, {grdPeople, pumPeople}, {grdEvent, pumEvent}};
    for (auto [g, m] : pairs) {
        // popupGridMenu falls back to this menu when no saved menu is found for the grid.
        g->DataPopupMenu = m;
        for (QAction *a : m->actions()) {
            if (a->shortcut().isEmpty()) continue;
            // The shortcuts work in the list without the menu open, and win
            // over the list's own Ctrl+Insert (copy).
            a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
            g->addAction(a);
        }
    }
    // Enabled states are recomputed each time a menu opens, since they depend on the current rows
    // and rights.
    connect(pumContact, &QMenu::aboutToShow, this, [this] { pumContactPopup(); });
    connect(pumOffice, &QMenu::aboutToShow, this, [this] { pumOfficePopup(); });
    connect(pumPeople, &QMenu::aboutToShow, this, [this] { pumPeoplePopup(); });
    connect(pumEvent, &QMenu::aboutToShow, this, [this] { pumEventPopup(); });

    TdtmWork &w = *dtmWork;
    connect(mitContactInsert, &QAction::triggered, this, guarded([this] { InsertContact(); }, ShowErrorUnlessAbort));
    connect(mitContactEdit, &QAction::triggered, this, guarded([this] { EditContact(); }, ShowErrorUnlessAbort));
    connect(mitContactDelete, &QAction::triggered, this, guarded([this] { DeleteContact(); }, ShowErrorUnlessAbort));
    connect(mitContactEvent, &QAction::triggered, this, guarded([this, &w] { InsertEvent(w.qryContact); }, ShowErrorUnlessAbort));
    connect(mitContactChown, &QAction::triggered, this, guarded([this] { ChownContact(); }, ShowErrorUnlessAbort));
    connect(mitOfficeInsert, &QAction::triggered, this, guarded([this] { InsertOffice(); }, ShowErrorUnlessAbort));
    connect(mitOfficeEdit, &QAction::triggered, this, guarded([this] { EditOffice(); }, ShowErrorUnlessAbort));
    connect(mitOfficeDelete, &QAction::triggered, this, guarded([this] { DeleteOffice(); }, ShowErrorUnlessAbort));
    connect(mitOfficeEvent, &QAction::triggered, this, guarded([this, &w] { InsertEvent(w.qryOffice); }, ShowErrorUnlessAbort));
    connect(mitPeopleInsert, &QAction::triggered, this, guarded([this] { InsertPeople(); }, ShowErrorUnlessAbort));
    connect(mitPeopleEdit, &QAction::triggered, this, guarded([this] { EditPeople(); }, ShowErrorUnlessAbort));
    connect(mitPeopleDelete, &QAction::triggered, this, guarded([this] { DeletePeople(); }, ShowErrorUnlessAbort));
    connect(mitPeopleEvent, &QAction::triggered, this, guarded([this, &w] { InsertEvent(w.qryPeople); }, ShowErrorUnlessAbort));
    connect(mitEventContact, &QAction::triggered, this, guarded([this, &w] { InsertEvent(w.qryContact); }, ShowErrorUnlessAbort));
    connect(mitEventOffice, &QAction::triggered, this, guarded([this, &w] { InsertEvent(w.qryOffice); }, ShowErrorUnlessAbort));
    connect(mitEventPeople, &QAction::triggered, this, guarded([this, &w] { InsertEvent(w.qryPeople); }, ShowErrorUnlessAbort));
    // An empty attachment id opens the event dialog without preselecting a file.
    connect(mitEventEdit, &QAction::triggered, this, guarded([this] { EditEvent(QString()); }, ShowErrorUnlessAbort));
    connect(mitEventDelete, &QAction::triggered, this, guarded([this] { DeleteEvent(); }, ShowErrorUnlessAbort));
    // The file list is refreshed after each report dialog, so the pane shows the event's current
    // files.
    connect(mitAddForm2, &QAction::triggered, this, guarded([this] {
                AddEventForm();
                RefreshAttachments();
            }, ShowErrorUnlessAbort));
    connect(mitEditForm2, &QAction::triggered, this, guarded([this] {
                EditEventForm();
                RefreshAttachments();
            }, ShowErrorUnlessAbort));
}

// ---- opening and layout -------------------------------------------------------------------

void TfmeContact::OpenData() {
    TdtmWork &w = *dtmWork;
    // Steps are logged as four zero-padded digits; for example, "frame contact open 0007" is
    // written after the people set is closed.
    auto trace = [](int step) { TraceLog(QStringLiteral("frame contact open %1").arg(step, 4, 10, QLatin1Char('0'))); };
    int step = 0;
    trace(step++);
    // Each set is closed, has its variables bound again and is reopened. The order is contacts,
    // offices, people, then events.
    for (FbDataSet *ds : {static_cast<FbDataSet *>(&w.qryContact), &w.qryOffice, &w.qryPeople, &w.qryEvent}) {
        if (ds->isActive()) ds->close();
        trace(step++);
        dtmMain->BindVariables(*ds);
        trace(step++);
        ds->open();
        trace(step++);
    }
    // The user column is added on the first OpenData that allows viewing all; m_userColumn keeps
    // later openings from adding it again.
    if (dtmMain->CanViewAll() && !m_userColumn) {
        grdContact->AddColumn(QStringLiteral("fUserName"), QStringLiteral("Пользователь"), 59);
        m_userColumn = true;
    }
    trace(12);
    for (auto [g, ds] : {std::pair<TQDDBGrid *, FbDataSet *>{grdContact, &w.qryContact}, {grdOffice, &w.qryOffice}, {grdPeople, &w.qryPeople},
                         {grdEvent, &w.qryEvent}})
        FitDateColumns(g, *ds);
    // Setting the caches to -1 forces a redraw. A non-empty record's id differs from the empty
    // cache id, and an empty set's -2 marker differs from -1, so each detail editor is refreshed
    // or cleared at least once.
    m_lastContact = m_lastOffice = m_lastPeople = {QString(), -1};
    m_lastEventAttach.clear();
    ShowContactDetail();
    ShowOfficeDetail();
    ShowPeopleDetail();
    srcEventDataChange();
}

// Row colours come from the global settings when a cell is painted, so repainting the contact list
// is enough to apply new settings.
void TfmeContact::ApplySettings() { grdContact->viewport()->update(); }

// Each open set is re-read with its current row kept. The foreign-change mark on the contact label
// is then cleared, and ListsReloaded is emitted.
void TfmeContact::RefreshAll() {
    TdtmWork &w = *dtmWork;
    for (FbDataSet *ds : {static_cast<FbDataSet *>(&w.qryContact), &w.qryOffice, &w.qryPeople, &w.qryEvent})
        if (ds->isActive()) dtmMain->RefreshKeepPosition(*ds);
    ShowForeignChanges(false);
    emit ListsReloaded();
}

void TfmeContact::ShowForeignChanges(bool on) {
    QPalette p = lblContact->palette();
    // Blue marks changes made elsewhere; off returns the label to the inactive window colour.
    p.setColor(QPalette::Window, on ? QColor(0, 0, 255) : palette().color(QPalette::Inactive, QPalette::Window));
    lblContact->setPalette(p);
}

// ---- details ------------------------------------------------------------------------------

void TfmeContact::showDetail(FbDataSet &ds, const QString &table, TqdRichEdit *edit, QPair<QString, int> &last) {
    // An empty set stores the -2 marker and clears the editor only when the previous state was not
    // already that marker, so repeated empty moves do not clear it again.
    if (!ds.isActive() || ds.isEmpty()) {
        if (!last.first.isEmpty() || last.second != -2) edit->clear();
        last = {QString(), -2};
        return;
    }
    FbField *age = ds.findField(QStringLiteral("fAge"));
    // The cache key is the object id plus fAge, or -1 when fAge is missing or null. A record whose
    // fAge changes is shown again even when its id stays the same.
    const QPair<QString, int> now{fieldText(ds, "fObject"), age && !age->isNull() ? age->asInteger() : -1};
    if (now == last) return;
    last = now;
    ShowRecordDetail(ds, dtmMain->TableMeta(table), edit);
}

void TfmeContact::ShowContactDetail() { showDetail(dtmWork->qryContact, QStringLiteral("Contact"), edtContactDetail, m_lastContact); }
void TfmeContact::ShowOfficeDetail() { showDetail(dtmWork->qryOffice, QStringLiteral("Office"), edtOfficeDetail, m_lastOffice); }
void TfmeContact::ShowPeopleDetail() { showDetail(dtmWork->qryPeople, QStringLiteral("People"), edtPeopleDetail, m_lastPeople); }

void TfmeContact::srcPeopleDataChange() {
    ShowPeopleDetail();
    TdtmWork &w = *dtmWork;
    // Inside a batch, locate is skipped so the office list does not jump while rows are written.
    if (w.InBatch()) return;
    const QString office = fieldText(w.qryPeople, "fOffice");
    // The office list moves to the person's office only when it is open and on another office,
    // which avoids a needless locate on each move.
    if (!office.isEmpty() && w.qryOffice.isActive() && fieldText(w.qryOffice, "fObject") != office)
        w.qryOffice.locate(QStringLiteral("fObject"), Variant(office));
}

void TfmeContact::srcEventDataChange() {
    TdtmWork &w = *dtmWork;
    FbDataSet &e = w.qryEvent;
    updateEventDescEnabled();
    // The description is reloaded only while the event is browsing or closed, so text being typed
    // in Edit or Insert state is not overwritten. The loading flag keeps the reload from starting
    // an edit.
    if (e.state() == FbDataSet::State::Browse || !e.isActive()) {
        QScopedValueRollback<bool> loading(m_loadingDesc, true);
        const QString text = fieldText(e, "fDesc");
        if (dbeEventDesc->toPlainText() != text) dbeEventDesc->setPlainText(text);
    }
    if (!e.isActive() || e.isEmpty()) {
        // On an empty event set the file pane is refreshed only if it still shows something, so
        // repeated empty moves do no work.
        if (!m_lastEventAttach.isEmpty() || pnlAttach->isVisible()) {
            m_lastEventAttach.clear();
            RefreshAttachments();
        }
        return;
    }
    // While the event is being edited, the office, people and file lists stay where they are.
    if (e.state() != FbDataSet::State::Browse) return;
    if (!w.InBatch()) {
        const QString office = fieldText(e, "fOffice");
        // The office and people lists follow the current event, each only when it is open and on
        // another row, and not during a batch.
        if (!office.isEmpty() && w.qryOffice.isActive() && fieldText(w.qryOffice, "fObject") != office) {
            w.qryOffice.locate(QStringLiteral("fObject"), Variant(office));
        }
        const QString people = fieldText(e, "fPeople");
        if (!people.isEmpty() && w.qryPeople.isActive() && fieldText(w.qryPeople, "fObject") != people)
            w.qryPeople.locate(QStringLiteral("fObject"), Variant(people));
    }
    const QString id = fieldText(e, "fObject");
    // Files are re-read only when the event id changes, so description edits on the same event do
    // not reload them.
    if (id != m_lastEventAttach) {
        m_lastEventAttach = id;
        RefreshAttachments();
    }
}

void TfmeContact::updateEventDescEnabled() {
    const FbDataSet &e = dtmWork->qryEvent;
    // The description editor is enabled only while there is an event row to write to.
    dbeEventDesc->setEnabled(e.isActive() && !e.isEmpty());
}

void TfmeContact::postEventDesc() {
    FbDataSet &e = dtmWork->qryEvent;
    // Only an event in Edit or Insert state has anything to post.
    if (e.state() != FbDataSet::State::Edit && e.state() != FbDataSet::State::Insert) return;
    try {
        e.post();
    } catch (const EFbConflict &conflict) {
        // Another user saved the event meanwhile: the text typed stays until
        // this user says whether it goes over theirs.
        if (conflict.kind() == EFbConflict::Kind::Deleted) {
            // When the event was deleted elsewhere, the edit is dropped and the list is re-read.
            // The exception is rethrown so the caller reports it.
            e.cancel();
            dtmMain->RefreshKeepPosition(e);
            throw;
        }
        QVector<Variant> stored;
        QString details;
        // The other user's stored description is shown as details when the stored values can be
        // read; otherwise the details stay empty.
        if (e.storedValues(stored))
            details = QStringLiteral("Текст другого пользователя:\n") + stored.at(e.fieldByName(QStringLiteral("fDesc"))->index()).toString();
        const int answer = AppServices::Choose(
            conflict.message() + QStringLiteral(".\nСохранить ваш текст поверх чужого или перечитать событие?"), details,
            {QStringLiteral("Сохранить поверх"), QStringLiteral("Перечитать")});
        // Answer 0 adopts the stored version as the base and posts again, so this user's text
        // overwrites theirs. Answer 1 drops the edit and re-reads the event. Any other answer
        // leaves the record in edit with the typed text.
        if (answer == 0) {
            e.acceptStoredVersion();
            e.post();
        } else if (answer == 1) {
            e.cancel();
            e.refresh();
        }
    }
}

void TfmeContact::RefreshAttachments() {
    // The file pane is shown only when the fill reports at least one file.
    const bool any = dtmWork->FillAttachList(lvwAttach, dtmWork->qryEvent);
    pnlAttach->setVisible(any);
}

// ---- search words ---------------------------------------------------------------------------

namespace {
void resetWords(FbDataSet &ds) {
    bool any = false;
    // Up to four search words, aWord0 to aWord3, are nulled. The set is reopened only if it has at
    // least one of them; for example, a set with aWord0 and aWord1 clears both and reopens once.
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("aWord%1").arg(i);
        if (!ds.hasParam(name)) continue;
        ds.setParam(name, Variant::null());
        any = true;
    }
    if (!any) return;
    ds.close();
    dtmMain->BindVariables(ds);
    ds.open();
}
} // namespace

// A click on the event or people label clears that list's search words; see eventFilter.
void TfmeContact::ResetEventWords() { resetWords(dtmWork->qryEvent); }
void TfmeContact::ResetPeopleWords() { resetWords(dtmWork->qryPeople); }

// ---- pop-up states ----------------------------------------------------------------------------

void TfmeContact::pumContactPopup() {
    TdtmWork &w = *dtmWork;
    const bool empty = !w.qryContact.isActive() || w.qryContact.isEmpty();
    const bool allowed = w.CanEditContact();
    // Insert is always on; edit, delete and adding an event need a row and the edit right. Change
    // of owner is visible only to an admin and is enabled by the row alone, without the edit
    // right.
    mitContactInsert->setEnabled(true);
    for (QAction *a : {mitContactEdit, mitContactDelete, mitContactEvent}) a->setEnabled(!empty && allowed);
    pumContact->setDefaultAction(empty ? mitContactInsert : mitContactEdit);
    mitContactChown->setVisible(dtmMain->IsAdmin());
    mitContactChown->setEnabled(!empty);
}

void TfmeContact::pumOfficePopup() {
    TdtmWork &w = *dtmWork;
    // Every office action needs a current contact and the edit right. The default action falls
    // back to insert on an empty office list.
    const bool masterOk = w.qryContact.isActive() && !w.qryContact.isEmpty();
    const bool allowed = masterOk && w.CanEditContact();
    const bool empty = !w.qryOffice.isActive() || w.qryOffice.isEmpty();
    mitOfficeInsert->setEnabled(allowed);
    for (QAction *a : {mitOfficeEdit, mitOfficeDelete, mitOfficeEvent}) a->setEnabled(!empty && allowed);
    pumOffice->setDefaultAction(empty ? mitOfficeInsert : mitOfficeEdit);
}

void TfmeContact::pumPeoplePopup() {
    TdtmWork &w = *dtmWork;
    // People can be changed only under an office that belongs to the contact shown.
    const bool masterOk = officeOfShownContact();
    const bool allowed = masterOk && w.CanEditContact();
    const bool empty = !w.qryPeople.isActive() || w.qryPeople.isEmpty();
    mitPeopleInsert->setEnabled(allowed);
    for (QAction *a : {mitPeopleEdit, mitPeopleDelete, mitPeopleEvent}) a->setEnabled(!empty && allowed);
    pumPeople->setDefaultAction(empty ? mitPeopleInsert : mitPeopleEdit);
}

void TfmeContact::pumEventPopup() {
    TdtmWork &w = *dtmWork;
    const bool e = w.CanEditContact();
    auto some = [](FbDataSet &ds) { return ds.isActive() && !ds.isEmpty(); };
    // The event actions need an event row. Each "add event" item needs a row in its owner's list,
    // and all of them need the edit right.
    for (QAction *a : {mitEventEdit, mitEventDelete, mitAddForm2, mitEditForm2}) a->setEnabled(some(w.qryEvent) && e);
    mitEventContact->setEnabled(some(w.qryContact) && e);
    mitEventOffice->setEnabled(some(w.qryOffice) && e);
    mitEventPeople->setEnabled(some(w.qryPeople) && e);
}

// ---- contacts ---------------------------------------------------------------------------------

void TfmeContact::InsertContact() {
    TdtmWork &w = *dtmWork;
    // The contact dialog runs in insert mode. Only a completed insert, with the auto-append option
    // on, creates the main office.
    const bool done = TfrmDataDlg::Execute<TfrmContact>(&w.qryContact, true);
    if (done && officeAutoAppend()) insertMainOffice();
    grdContact->viewport()->update();
}

void TfmeContact::insertMainOffice() {
    TdtmWork &w = *dtmWork;
    const QString contact = fieldText(w.qryContact, "fObject");
    // Without a contact id there is nothing to attach an office to.
    if (contact.isEmpty()) return;
    w.SyncDetails();
    {
        // The append runs inside a batch so the list handlers skip their locates. The scope ends
        // before StartContactSync, so the sync runs outside the batch.
        const auto end = BatchScope(w);
        FbDataSet &o = w.qryOffice;
        // The office set may still be closed, so it is bound and opened before the append.
        if (!o.isActive()) {
            dtmMain->BindVariables(o);
            o.open();
        }
        WriteStep(o, [&] {
            o.append();
            o.fieldByName(QStringLiteral("fContact"))->setValue(Variant(contact));
            o.fieldByName(QStringLiteral("fName"))->setValue(QStringLiteral("Главный офис"));
            // The remaining empty reference fields of the new office are filled before posting,
            // after fContact and the name are set.
            dtmMain->FillNullRefFields(o, QStringLiteral("Office"));
            o.post();
        });
        o.refresh();
        grdContact->viewport()->update();
    }
    w.StartContactSync();
}

void TfmeContact::EditContact() {
    TdtmWork &w = *dtmWork;
    // The edit right is checked before the dialog, so a refused edit never opens it.
    w.CheckEditContact();
    if (TfrmDataDlg::Execute<TfrmContact>(&w.qryContact, false)) grdContact->viewport()->update();
}

void TfmeContact::deleteRow(FbDataSet &ds, const QString &question) {
    // The question is asked first. The delete then runs in the set's update transaction, which
    // commits or rolls back around deleteRecord, and the batch ends before the sync starts.
    if (!AppServices::Confirm(question, QStringLiteral("Ворсиль"))) return;
    if (!ds.isActive() || ds.isEmpty()) return;
    TdtmWork &w = *dtmWork;
    {
        const auto end = BatchScope(w);
        ds.updateTransaction()->commitOrRollback([&ds] { ds.deleteRecord(); });
    }
    w.StartContactSync();
}

void TfmeContact::DeleteContact() {
    TdtmWork &w = *dtmWork;
    w.CheckEditContact();
    deleteRow(w.qryContact, QStringLiteral("Удалить контакт и все связанные с ним записи?"));
    grdContact->viewport()->update();
}

void TfmeContact::ChownContact() {
    // Changing the owner is for admins only and needs a current contact.
    if (!dtmMain->IsAdmin()) return;
    FbDataSet &c = dtmWork->qryContact;
    if (!c.isActive() || c.isEmpty()) return;
    TfrmChown::Execute(c);
}

void TfmeContact::grdContactDblClick() {
    FbDataSet &c = dtmWork->qryContact;
    // A double click on an empty contact list inserts; on a row it edits.
    if (!c.isActive() || c.isEmpty()) InsertContact();
    else EditContact();
}

// ---- offices and people ---------------------------------------------------------------------

void TfmeContact::InsertOffice() {
    TdtmWork &w = *dtmWork;
    w.CheckEditContact();
    if (w.qryContact.isEmpty()) return;
    // The current contact's id is passed to the office dialog as its owner.
    TfrmDataDlg::Execute<TfrmOffice>(&w.qryOffice, true, {Variant(fieldText(w.qryContact, "fObject"))});
}

void TfmeContact::EditOffice() {
    TdtmWork &w = *dtmWork;
    w.CheckEditContact();
    if (w.qryOffice.isEmpty()) return;
    TfrmDataDlg::Execute<TfrmOffice>(&w.qryOffice, false, {Variant(fieldText(w.qryContact, "fObject"))});
}

void TfmeContact::DeleteOffice() {
    TdtmWork &w = *dtmWork;
    w.CheckEditContact();
    deleteRow(w.qryOffice, QStringLiteral("Удалить офис и все связанные с ним записи?"));
    // The event list is re-read after an office is deleted, so it matches the database.
    dtmMain->RefreshIfActive(w.qryEvent);
}

void TfmeContact::InsertPeople() {
    TdtmWork &w = *dtmWork;
    w.CheckEditContact();
    // A new person must go under an office of the contact shown.
    if (!officeOfShownContact()) return;
    TfrmDataDlg::Execute<TfrmPeople>(&w.qryPeople, true, {Variant(fieldText(w.qryOffice, "fObject"))});
}

void TfmeContact::EditPeople() {
    TdtmWork &w = *dtmWork;
    w.CheckEditContact();
    if (w.qryPeople.isEmpty()) return;
    // The current office's id is passed to the person dialog.
    TfrmDataDlg::Execute<TfrmPeople>(&w.qryPeople, false, {Variant(fieldText(w.qryOffice, "fObject"))});
}

void TfmeContact::DeletePeople() {
    TdtmWork &w = *dtmWork;
    w.CheckEditContact();
    deleteRow(w.qryPeople, QStringLiteral("Удалить человека и все связанные с ним записи?"));
    dtmMain->RefreshIfActive(w.qryEvent);
}

void TfmeContact::grdOfficeDblClick() {
    TdtmWork &w = *dtmWork;
    // The office list reacts to double clicks only when there is a current contact.
    if (!w.qryContact.isActive() || w.qryContact.isEmpty()) return;
    if (!w.qryOffice.isActive() || w.qryOffice.isEmpty()) InsertOffice();
    else EditOffice();
}

void TfmeContact::grdPeopleDblClick() {
    TdtmWork &w = *dtmWork;
    if (!officeOfShownContact()) return;
    if (!w.qryPeople.isActive() || w.qryPeople.isEmpty()) InsertPeople();
    else EditPeople();
}

// ---- events ---------------------------------------------------------------------------------

void TfmeContact::afterEvent() {
    TdtmWork &w = *dtmWork;
    // The event list used elsewhere is refreshed and EventsChanged is emitted before this page
    // moves its own lists.
    dtmMain->RefreshIfActive(w.qryEventList);
    emit EventsChanged();
    FbDataSet &e = w.qryEvent;
    const QString office = fieldText(e, "fOffice");
    const QString people = fieldText(e, "fPeople");
    // The office is located first and SyncDetails runs next, so the people list belongs to that
    // office before the person is looked up in it.
    if (!office.isEmpty()) {
        w.qryOffice.locate(QStringLiteral("fObject"), Variant(office));
        w.SyncDetails();
        if (!people.isEmpty()) w.qryPeople.locate(QStringLiteral("fObject"), Variant(people));
    }
    // The current contact and person rows are re-read, and the event's files are refreshed.
    for (FbDataSet *d : {static_cast<FbDataSet *>(&w.qryContact), &w.qryPeople})
        if (d->isActive() && !d->isEmpty()) d->refresh();
    RefreshAttachments();
}

void TfmeContact::InsertEvent(FbDataSet &owner) {
    TdtmWork &w = *dtmWork;
    w.CheckEditContact();
    if (!owner.isActive() || owner.isEmpty()) return;
    FbDataSet &e = w.qryEvent;
    // Autocommit is off while the dialog runs. The guards unwind in reverse order: afterEvent runs
    // first, then autocommit is restored, whether the dialog returns or throws.
    e.setAutoCommit(false);
    const auto restore = qScopeGuard([&e] { e.setAutoCommit(true); });
    // afterEvent runs from a destructor, so its errors are caught and shown here rather than being
    // allowed to leave the destructor.
    const auto follow = qScopeGuard([this] {
        try {
            afterEvent();
        } catch (const std::exception &ex) {
            ShowErrorUnlessAbort(ex);
        }
    });
    // The owner's id becomes the new event's owner, so one method serves contact, office and
    // person events.
    TfrmDataDlg::Execute<TfrmEvent>(&e, true, {Variant(fieldText(owner, "fObject"))});
}

void TfmeContact::EditEvent(const QString &attachId) {
    TdtmWork &w = *dtmWork;
    w.CheckEditContact();
    FbDataSet &e = w.qryEvent;
    if (!e.isActive() || e.isEmpty()) return;
    // Posting any typed description first means the dialog opens on the saved text.
    postEventDesc();
    e.setAutoCommit(false);
    const auto restore = qScopeGuard([&e] { e.setAutoCommit(true); });
    const auto follow = qScopeGuard([this] {
        try {
            afterEvent();
        } catch (const std::exception &ex) {
            ShowErrorUnlessAbort(ex);
        }
    });
    // The event's fRef is passed as the owner. The "attach" pair tells the dialog which file to
    // open, and an empty id opens none.
    TfrmDataDlg::Execute<TfrmEvent>(&e, false, {Variant(fieldText(e, "fRef"))},
                                    MakeVarList({Variant("attach"), Variant(attachId)}));
}

void TfmeContact::DeleteEvent() {
    TdtmWork &w = *dtmWork;
    w.CheckEditContact();
    FbDataSet &e = w.qryEvent;
    // An unposted description edit is cancelled before the delete, so the delete does not act on
    // an edited record.
    if (e.state() == FbDataSet::State::Edit || e.state() == FbDataSet::State::Insert) e.cancel();
    e.setAutoCommit(false);
    const auto restore = qScopeGuard([&e] { e.setAutoCommit(true); });
    // Autocommit stays off for the delete. Both the event set and the shared event list are
    // re-read afterwards.
    deleteRow(e, QStringLiteral("Удалить событие и все связанные с ним записи?"));
    dtmMain->RefreshIfActive(e);
    dtmMain->RefreshIfActive(w.qryEventList);
    emit EventsChanged();
}

void TfmeContact::grdEventDblClick() {
    FbDataSet &e = dtmWork->qryEvent;
    // Unlike the other lists, a double click on an empty event list does nothing, because an event
    // needs an owner row.
    if (e.isActive() && !e.isEmpty()) EditEvent(QString());
}

void TfmeContact::lvwAttachDblClick() {
    QListWidgetItem *item = lvwAttach->currentItem();
    if (!item) return;
    // The file's id is stored in the item's UserRole data. Form items skip the lookup and open in
    // the event dialog.
    const QString id = item->data(Qt::UserRole).toString().trimmed();
    if (id != ObjectID::FormItem && ShowDocumentByIpc) {
        // The document program's version-7 documents stay in that program.
        FbStatement &q = dtmWork->qryRead;
        q.close();
        // The guard closes the read statement on every exit, including the early return.
        const auto closer = qScopeGuard([&q] { q.close(); });
        q.setAutoStartTransaction(true);
        q.setSql(QStringLiteral("select a.\"fName\" from \"tAttach\" a where a.\"fObject\" = :\"aID\""));
        q.setParam(QStringLiteral("aID"), Variant(id));
        q.execute();
        const Variant name = q.eof() ? Variant::null() : q.value(0);
        // Only files named with the .hx7 suffix are offered to the hook. If the hook declines, the
        // event dialog opens on that file instead.
        if (name.toString().endsWith(QLatin1String(".hx7"), Qt::CaseInsensitive) && ShowDocumentByIpc(id)) return;
    }
    EditEvent(id);
}

// ---- colours of the rows -------------------------------------------------------------------

QColor TfmeContact::ContactRowColor(int row) const {
    const QColor base = palette().color(QPalette::Active, QPalette::Base);
    const Variant changed = rowValue(grdContact->DataSource(), row, "fChanged");
    // A contact with no fChanged date keeps the base colour. Otherwise the colour steps from the
    // base towards the configured colour by the age in days of the last change, using the contact
    // length and step count.
    if (changed.isNullOrEmpty()) return base;
    const TGlobalSettings &g = GlobalSettings();
    const int step = ContactColors::AgeStep(today(), dayOf(changed), g.ContactLen, g.ContactSteps);
    return ContactColors::Step(base, ContactColors::FromSetting(g.ContactFrom, palette()), step, g.ContactSteps);
}

QColor TfmeContact::PeopleRowColor(int row) const {
    const QColor base = palette().color(QPalette::Active, QPalette::Base);
    const Variant changed = rowValue(grdPeople->DataSource(), row, "fChanged");
    if (changed.isNullOrEmpty()) return base;
    const TGlobalSettings &g = GlobalSettings();
    // People use a fixed length of 1 where contacts use the configured ContactLen.
    const int step = ContactColors::AgeStep(today(), dayOf(changed), 1, g.ContactSteps);
    return ContactColors::Step(base, ContactColors::FromSetting(g.ContactFrom, palette()), step, g.ContactSteps);
}

QColor TfmeContact::EventRowColor(int row) const {
    const QColor base = palette().color(QPalette::Active, QPalette::Base);
    DataSetModel *m = grdEvent->DataSource();
    // Without the type colour field, every event row keeps the base colour.
    if (!m || m->fieldIndex(QStringLiteral("fTypeColor")) < 0) return base;
    const Variant date = rowValue(m, row, "fDateTime");
    // A missing fTypeDateDepend field counts as 1, and an event without a date is aged as if dated
    // today.
    return ContactColors::EventColor(base, rowValue(m, row, "fTypeColor"), rowValue(m, row, "fDone"),
                                     m->fieldIndex(QStringLiteral("fTypeDateDepend")) < 0 ? Variant(1) : rowValue(m, row, "fTypeDateDepend"),
                                     rowValue(m, row, "fTypeSteps"), rowValue(m, row, "fTypeLen"),
                                     date.isNullOrEmpty() ? today() : dayOf(date), today(), palette());
}

// ---- menus and mouse ----------------------------------------------------------------------

void TfmeContact::popupGridMenu(TQDDBGrid *grid, const QPoint &pos) {
    void *menu = nullptr;
    // A menu saved by popupColumns takes precedence; otherwise the grid's own data menu is used.
    QMenu *m = m_menus.Find(grid, menu) ? static_cast<QMenu *>(menu) : grid->DataPopupMenu;
    if (!m) return;
    const QModelIndex index = grid->indexAt(pos);
    // A right click on another row makes it current first, so the menu acts on the row under the
    // mouse.
    if (index.isValid() && index.row() != grid->currentIndex().row()) grid->setCurrentIndex(index);
    m->popup(grid->viewport()->mapToGlobal(pos));
}

void TfmeContact::popupColumns(TQDDBGrid *grid, const QPoint &globalPos) {
    // The grid keeps its own menu for its rows; its title row gets the chooser.
    void *seen = nullptr;
    // The grid's data menu is saved once, on the first column menu for that grid.
    if (!m_menus.Find(grid, seen)) m_menus.Add(grid, grid->DataPopupMenu);
    // m_columnGrid and the focus tell the shared column chooser which grid to act on.
    m_columnGrid = grid;
    grid->setFocus();
    dtmWork->pumColumnsPopup();
    if (dtmWork->pumColumns) dtmWork->pumColumns->popup(globalPos);
}

bool TfmeContact::eventFilter(QObject *watched, QEvent *event) {
    // Until the people and event grids exist, every event goes straight to the base class.
    if (!grdEvent || !grdPeople) return TfmeSection::eventFilter(watched, event);
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        try {
            // A left release on the contact label reloads all lists. On the people or event label
            // it clears that list's search words.
            if (watched == lblContact) RefreshAll();
            else if (watched == lblPeople) ResetPeopleWords();
            else if (watched == lblEvent) ResetEventWords();
        } catch (const std::exception &e) {
            ShowErrorUnlessAbort(e);
        }
    } else if (event->type() == QEvent::FocusOut && watched == dbeEventDesc) {
        try {
            // Leaving the description editor posts the typed text; errors, including a conflict
            // the user did not resolve, are shown here.
            postEventDesc();
        } catch (const std::exception &e) {
            ShowErrorUnlessAbort(e);
        }
    } else if (event->type() == QEvent::MouseButtonDblClick) {
        // A double click on no row: the list's empty space.
        for (TQDDBGrid *g : {grdContact, grdOffice, grdPeople, grdEvent}) {
            if (watched != g->viewport()) continue;
            // A double click on a row is left to the grid's doubleClicked signal. Only a click on
            // empty space is handled here.
            if (g->indexAt(static_cast<QMouseEvent *>(event)->position().toPoint()).isValid()) break;
            if (g == grdContact) guarded([this] { grdContactDblClick(); }, ShowErrorUnlessAbort)();
            else if (g == grdOffice) guarded([this] { grdOfficeDblClick(); }, ShowErrorUnlessAbort)();
            else if (g == grdPeople) guarded([this] { grdPeopleDblClick(); }, ShowErrorUnlessAbort)();
            // The empty-space double click is consumed for every list, including the event list,
            // which has no action for it.
            return true;
        }
    }
    return TfmeSection::eventFilter(watched, event);
}
