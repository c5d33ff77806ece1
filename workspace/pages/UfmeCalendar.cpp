/*
 * Shows a day's calendar: a list of the selected day's entries with a details pane, beside a week
 * grid that marks days. Picking a grid cell sets m_selected and the aCalendarDate variable, then
 * re-reads the list through ReadCalendar. Each row move, reset or data change of the list rebuilds
 * the details text and the note menu's state. Grid cells ask GetDayInfo, which caches per-day
 * values in m_marks, reading fourteen days per query until ClearMarks empties the cache. Edit and
 * delete work only on the user's own notes, and going to an entry's owner positions the shared
 * work datasets and emits GoToEvent or GoToStage.
 */
#include "UfmeCalendar.h"

#include "AppServices.h"
#include "DataSetModel.h"
#include "FbDataSet.h"
#include "FbTransaction.h"
#include "QDDBGrid.h"
#include "SchemeGridColumns.h"
#include "UcmpQDWeekGrid.h"
#include "UdtmMain.h"
#include "UdtmMainImages.h"
#include "UdtmWork.h"
#include "UfrmDataDlg.h"
#include "UfrmNote.h"
#include "UprgGuards.h"
#include "UprgUtils.h"
#include "UprgWidgetUtils.h"
#include "UqdIcons.h"
#include "UqdMnemonics.h"
#include "UqdValue.h"
#include "UqdVarUtils.h"
#include "UqdXmlDom.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QSplitter>
#include <QVBoxLayout>
#include <cmath>

namespace {

// Reads an application variable by path as trimmed text. OwnNoteCurrent and GetDayInfo compare and
// bind the current user and group through it.
QString variableText(const char *name) {
    return GetValueByPath(&dtmMain->Values(), QLatin1String(name)).toString().trimmed();
}

// Stored as a whole day, with the time of day dropped. ReadCalendar later compares the list
// query's aCalendarDate parameter with m_selected.
void setCalendarDate(double date) {
    SetValueByPath(&dtmMain->Values(), QStringLiteral("aCalendarDate"), Variant::fromDate(std::floor(date)));
}

// Floor rather than truncation, so a day value keeps its day even below zero: 12.75 gives 12 and
// -0.5 gives -1.
int dayOf(double date) { return static_cast<int>(std::floor(date)); }

} // namespace

// The steps depend on order. Columns, the menu and the image hook need grdCalendar from
// buildListPane, the grid hook needs grdWeek, and ResetWeekGrid runs once m_selected is set.
TfmeCalendar::TfmeCalendar(QWidget *parent) : TfmeSection(parent) {
    setObjectName(QStringLiteral("fmeCalendar"));
    resize(654, 430);
    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(3);   // the spacer between the list and the week grid

    buildListPane(root);
    buildWeekGrid(root);
    fillListColumns();
    buildNoteMenu();
    hookListImages();
    hookWeekGrid();
    followCalendar();
    setupInfoQueries();
    m_selected = DateValue::today();
    ResetWeekGrid();
}

void TfmeCalendar::buildListPane(QBoxLayout *root) {
    Splitter1 = NewSplitter(Qt::Vertical, this, "Splitter1");
    const ListPane list = AddListPane(Splitter1, {QString(), QString(), QStringLiteral("grdCalendar"), QStringLiteral("Подробности"),
                                                  QStringLiteral("pnlDetail"), QString()});
    grdCalendar = list.grid;
    grdCalendar->SetImages(ima13x13());
    pnlDetail = list.details;
    pnlDetail->layout()->setContentsMargins(4, 4, 4, 4);
    edtContactDetail = new QPlainTextEdit(pnlDetail);
    edtContactDetail->setObjectName(QStringLiteral("edtContactDetail"));
    edtContactDetail->setReadOnly(true);
    pnlDetail->layout()->addWidget(edtContactDetail);
    Splitter1->setStretchFactor(1, 0);
    // The detail pane gets 173 of the frame's 430 pixels of height and the list gets the other
    // 257.
    Splitter1->setSizes({430 - 173, 173});
    root->addWidget(Splitter1, 1);
}

void TfmeCalendar::buildWeekGrid(QBoxLayout *root) {
    grdWeek = new TqdWeekGrid(this);
    grdWeek->setObjectName(QStringLiteral("grdWeek"));
    grdWeek->SetColor(palette().color(QPalette::Button));
    // As wide as it asks: a narrower grid cuts the week numbers off.
    grdWeek->setFixedWidth(grdWeek->sizeHint().width());
    root->addWidget(grdWeek);
}

// Design columns; the scheme's note grid replaces them when it has one.
void TfmeCalendar::fillListColumns() {
    grdCalendar->AddColumn(QStringLiteral("fFlags"), QStringLiteral("Флаги"), 40);
    grdCalendar->AddColumn(QStringLiteral("fDateTime"), QStringLiteral("Дата"))->SetVisible(false);
    grdCalendar->AddColumn(QStringLiteral("fTime"), QStringLiteral("Время"), 42);
    grdCalendar->AddColumn(QStringLiteral("fDescView"), QStringLiteral("Тип"), 145);
    grdCalendar->AddColumn(QStringLiteral("fDurationStr"), QStringLiteral("Длительность"), 80);
    grdCalendar->AddColumn(QStringLiteral("fKind"), QStringLiteral(" "), 19);
    grdCalendar->AddColumn(QStringLiteral("fOwnerName"), QStringLiteral("Объект"), 113);
    ApplyLayoutGridColumns(grdCalendar, dtmMain->TableMeta(QStringLiteral("Note")));
    // A picture column the layout leaves untitled shows no field name over it.
    for (int i = 0; i < grdCalendar->ColumnCount(); ++i)
        if (TQDColumn *c = grdCalendar->Column(i); c->Title.trimmed().isEmpty() && (c->FieldName == QStringLiteral("fKind") || c->FieldName == QStringLiteral("fFlags")))
            c->Title = c->FieldName == QStringLiteral("fFlags") ? QStringLiteral("Флаги") : QStringLiteral(" ");
    // The data source is set once the columns, design or layout, are in place.
    grdCalendar->SetDataSource(dtmWork->srcCalendar());
}

void TfmeCalendar::buildNoteMenu() {
    pumCalendar = new QMenu(this);
    pumCalendar->setObjectName(QStringLiteral("pumCalendar"));
    N4 = pumCalendar->addAction(QStringLiteral("Вставить заметку"));
    N4->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    N5 = pumCalendar->addAction(QStringLiteral("Изменить заметку"));
    N5->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
    N6 = pumCalendar->addAction(QStringLiteral("Удалить заметку"));
    N6->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    pumCalendar->addSeparator();
    N2 = pumCalendar->addAction(QStringLiteral("Перейти"));
    N2->setIcon(QIcon(ImaPixmap(ima16x16(), ImaGoTo)));
    // Icons by meaning, as in the users window.
    N4->setIcon(IconOf(TqdIcon::Add));
    N5->setIcon(IconOf(TqdIcon::Edit));
    N6->setIcon(IconOf(TqdIcon::Delete));
    AssignMnemonics(pumCalendar);
    // The shortcuts work in the list without the menu open.
    for (QAction *a : {N4, N5, N6, N2}) {
        // Scoped to the grid and its children, so the same keys elsewhere in the window are not
        // taken.
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        grdCalendar->addAction(a);
    }
    grdCalendar->DataPopupMenu = pumCalendar;
    // A right click on a row makes it current and opens the menu there.
    grdCalendar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdCalendar, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        const QModelIndex index = grdCalendar->indexAt(pos);
        // A click below the last row leaves the current row alone yet still opens the menu.
        if (index.isValid() && index.row() != grdCalendar->currentIndex().row()) grdCalendar->setCurrentIndex(index);
        pumCalendar->popup(grdCalendar->viewport()->mapToGlobal(pos));
    });
    // Edit and delete are enabled or disabled afresh for the current entry each time the menu
    // opens.
    connect(pumCalendar, &QMenu::aboutToShow, this, [this] { pumCalendarPopup(); });
    connect(N4, &QAction::triggered, this, guarded([this] { InsertNoteClick(); }, ShowErrorUnlessAbort));
    connect(N5, &QAction::triggered, this, guarded([this] { EditNoteClick(); }, ShowErrorUnlessAbort));
    connect(N6, &QAction::triggered, this, guarded([this] { DeleteNoteClick(); }, ShowErrorUnlessAbort));
    connect(N2, &QAction::triggered, this, guarded([this] { N2Click(); }, ShowErrorUnlessAbort));
    connect(grdCalendar, &QAbstractItemView::doubleClicked, this, guarded([this] { N2Click(); }, ShowErrorUnlessAbort));
    // A single click on the fKind column goes to the owner, just as a double click anywhere does.
    // ColumnOfField maps the model column to the grid column.
    connect(grdCalendar, &QAbstractItemView::clicked, this, [this](const QModelIndex &index) {
        TQDColumn *c = grdCalendar->ColumnOfField(index.column());
        if (c && c->FieldName == QStringLiteral("fKind")) guarded([this] { N2Click(); }, ShowErrorUnlessAbort)();
    });
}

void TfmeCalendar::hookListImages() {
    grdCalendar->OnGetImage = [this](TQDDBGrid *, TQDColumn *column, TQDDBGridPosition pos, const Variant &, TQDImageParams &p) {
        if (pos != gpData || !column) return;   // grdCalendarGetImage
        DataSetModel *m = grdCalendar->DataSource();
        // p.Row is one more than the model row being painted.
        const int row = p.Row - 1;
        if (column->FieldName == QStringLiteral("fKind")) {
            const Variant kind = m->value(row, m->fieldIndex(QStringLiteral("fKind")));
            const int k = kind.isNullOrEmpty() ? -1 : kind.toInt();
            // Kinds 0 to 3 share one image; other kinds, null included, draw none.
            p.ImageIndex = k >= 0 && k <= 3 ? 9 : -1;
            p.Alignment = 2;
        } else if (column->FieldName == QStringLiteral("fFlags")) {
            // The fFlags column draws a string of images that EventImageRow builds for the row.
            p.ImageString = EventImageRow(m, row);
            p.Alignment = 0;
        }
    };
}

void TfmeCalendar::hookWeekGrid() {
    grdWeek->OnGetCellParams = [this](TqdCustomWeekGrid *s, int c, int r, TqdCellParams &p) { grdWeekGetCellParams(s, c, r, p); };
    // Selecting a cell reads from the database; a failure is shown here rather than left to escape
    // the signal.
    connect(grdWeek, &TqdCustomWeekGrid::OnSelectCell, this, [this](int c, int r) {
        try {
            grdWeekSelectCell(c, r);
        } catch (const std::exception &e) {
            ShowErrorUnlessAbort(e);
        }
    });
}

void TfmeCalendar::followCalendar() {
    DataSetModel *src = dtmWork->srcCalendar();
    // Runs on row moves, resets and data changes alike. An error goes into the details pane as
    // text instead of a message box, which would otherwise come up on every row move.
    auto details = [this] {
        // The menu's state goes with the entry: its shortcuts work without it.
        pumCalendarPopup();
        try {
            srcCalendarDataChange();
        } catch (const std::exception &e) {
            edtContactDetail->setPlainText(QString::fromUtf8(e.what()));
        }
    };
    connect(src, &DataSetModel::currentRowChanged, this, details);
    connect(src, &QAbstractItemModel::modelReset, this, details);
    connect(src, &QAbstractItemModel::dataChanged, this, details);
}

// Both info queries read through trnWorkRead, but only qryGetCalendarInfo starts it on its own.
// qryCalendarInfo gets its SQL later, in OpenData.
void TfmeCalendar::setupInfoQueries() {
    qryCalendarInfo.setDatabase(&dtmMain->dtbMain);
    qryCalendarInfo.setTransaction(&dtmMain->trnWorkRead);
    qryGetCalendarInfo.setDatabase(&dtmMain->dtbMain);
    qryGetCalendarInfo.setTransaction(&dtmMain->trnWorkRead);
    qryGetCalendarInfo.setAutoStartTransaction(true);
    // Grouping by oDate with min(oInfo) leaves one row per day, holding the smallest info value
    // when a day has several.
    qryGetCalendarInfo.setSql(QStringLiteral(
        "select min(ci.\"oInfo\") \"oInfo\", ci.\"oDate\" from \"pGetCalendarInfo\"(:\"aFrom\", :\"aTo\", :\"aUser\", :\"aGroup\", "
        ":\"aIgnoreUser\") ci group by ci.\"oDate\""));
}

TfmeCalendar::~TfmeCalendar() = default;

// ---- opening and showing ---------------------------------------------------------

void TfmeCalendar::ResetWeekGrid() {
    const double today = DateValue::today();
    // The grid starts on the Monday of the week holding the day 50 days back. If that day is a
    // Thursday (dayOfWeek 4), addDays(-3) goes to Monday, and today then lies 53 days on, in row
    // 8, column 5.
    const QDate from = DateValue::toDate(today - 50);
    grdWeek->SetStartDate(DateValue::fromDate(from.addDays(1 - from.dayOfWeek())));
    grdWeek->SetToday(today);
}

// Each opening returns to today and re-reads the list, or refreshes it when it is already open.
void TfmeCalendar::OpenData() {
    m_selected = DateValue::today();
    setCalendarDate(m_selected);
    ResetWeekGrid();
    FbDataSet &c = dtmWork->qryCalendar;
    if (c.isActive()) dtmMain->RefreshDataSet(c);
    else c.open();
    dtmMain->LoadQuerySQL(qryCalendarInfo, QStringLiteral("CalendarInfo"));
    // m_userColumn keeps the user column from being added again on later openings.
    if (dtmMain->CanViewAll() && !m_userColumn) {
        grdCalendar->AddColumn(QStringLiteral("fUserName"), QStringLiteral("Пользователь"), 100);
        m_userColumn = true;
    }
    // The list was read just now: only the marks start again.
    ClearMarks();
}

void TfmeCalendar::PageShown() {
    if (m_firstShow) {
        m_firstShow = false;
        // Days from the grid's first cell to today, rounded since day values are fractional. With
        // the grid from ResetWeekGrid, d = 53 selects column 5, row 8.
        const int d = static_cast<int>(std::lround(DateValue::today() - grdWeek->StartDate()));
        // Selecting today's cell reads the list of its day.
        if (grdWeek->SelectCell(d % 7 + 1, d / 7 + 1)) return;
    }
    // Later shows, or a first show whose cell was not selected, refresh the list and keep the
    // current entry.
    if (dtmWork->qryCalendar.isActive()) dtmMain->RefreshKeepPosition(dtmWork->qryCalendar);
}

void TfmeCalendar::ReadCalendar() {
    FbDataSet &c = dtmWork->qryCalendar;
    if (!c.isActive()) return;
    // A query without the parameter, or with it null, is treated as holding another day.
    const Variant listed = c.hasParam(QStringLiteral("aCalendarDate")) ? c.param(QStringLiteral("aCalendarDate")) : Variant();
    if (!listed.isNullOrEmpty() && dayOf(listed.toDateValue()) == dayOf(m_selected)) {
        dtmMain->RefreshDataSet(c);
        return;
    }
    // Another day's list holds none of the entries of the one shown: looking
    // for the current entry in it would read the whole day before its first
    // screen, so it is read afresh from its first row.
    c.disableControls();
    // Controls come back on however the reopen ends, a failed open included.
    const auto enable = qScopeGuard([&c] { c.enableControls(); });
    c.close();
    c.open();
}

void TfmeCalendar::ShowDate(double date) {
    m_selected = std::floor(date);
    setCalendarDate(m_selected);
    ReadCalendar();
    // The week grid goes back to its range around today rather than to the date shown.
    ResetWeekGrid();
}

void TfmeCalendar::grdWeekSelectCell(int col, int row) {
    // Cells outside columns 1 to 7 or above row 1 are ignored. Cell (3, 2) is StartDate + 2 + 7,
    // the Wednesday of the grid's second week.
    if (col < 1 || col > 7 || row < 1) return;
    m_selected = grdWeek->StartDate() + (col - 1) + (row - 1) * 7;
    setCalendarDate(m_selected);
    ReadCalendar();
}

// ---- marks ---------------------------------------------------------------------------

void TfmeCalendar::ClearMarks() {
    m_marks.Clear();
    // The repaint asks GetDayInfo again for each visible day, so marks are read afresh block by
    // block.
    grdWeek->update();
}

void TfmeCalendar::RefreshMarks() {
    ClearMarks();
    FbDataSet &c = dtmWork->qryCalendar;
    // Follows note inserts, edits and deletes, so the list is re-read along with the marks.
    if (c.isActive()) c.fullRefresh();
}

void TfmeCalendar::grdWeekGetCellParams(TqdCustomWeekGrid *, int col, int row, TqdCellParams &p) {
    if (col < 1 || col > 7 || row < 1) return;
    // The selected cell takes the active highlight colours, so it looks the same with or without
    // focus.
    if (p.State.testFlag(gdSelected)) {
        p.Color = palette().color(QPalette::Active, QPalette::Highlight);
        p.FontColor = palette().color(QPalette::Active, QPalette::HighlightedText);
    }
    // Any positive day value marks the cell. Zero, the value stored for days with no row, leaves
    // it plain.
    if (GetDayInfo(p.Date) > 0) p.Mark = true;
}

// Each day number maps to an int kept in the void* slot of m_marks, so a cached day returns with
// no query.
int TfmeCalendar::GetDayInfo(double date) {
    const int n = dayOf(date);
    void *value = nullptr;
    if (m_marks.Find(n, value)) return static_cast<int>(reinterpret_cast<intptr_t>(value));
    // One query reads the fourteen days of n's block.
    const int b = (n >= 0 ? n / 14 : (n - 13) / 14) * 14;
    const WaitCursor wait;
    FbStatement &q = qryGetCalendarInfo;
    q.close();
    q.setParam(QStringLiteral("aUser"), Variant(variableText("aUser")));
    q.setParam(QStringLiteral("aGroup"), Variant(variableText("aGroup")));
    q.setParam(QStringLiteral("aFrom"), Variant::fromDate(b));
    // aTo is one past the block's last day. A row dated outside the block is cached like any
    // other.
    q.setParam(QStringLiteral("aTo"), Variant::fromDate(b + 14));
    // aIgnoreUser is 1 only for a user allowed to view all whose view/all/contact setting is "1".
    const bool all = dtmMain->CanViewAll()
                     && dtmMain->Settings()->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("all"))
                                ->ChildByName(QStringLiteral("contact"))->Content().AsString() == QStringLiteral("1");
    q.setParam(QStringLiteral("aIgnoreUser"), Variant(all ? 1 : 0));
    ++m_infoQueries;
    q.execute();
    const auto close = qScopeGuard([&q] { q.close(); });
    for (; !q.eof(); q.next()) {
        const Variant day = q.value(QStringLiteral("oDate"));
        if (day.isNullOrEmpty()) continue;
        const int key = dayOf(day.toDateValue());
        void *seen = nullptr;
        // The first row for a day wins; later rows for that day are skipped.
        if (m_marks.Find(key, seen)) continue;
        const Variant info = q.value(QStringLiteral("oInfo"));
        m_marks.Add(key, reinterpret_cast<void *>(static_cast<intptr_t>(info.isNullOrEmpty() ? 0 : info.toInt())));
    }
    // Days with no row are stored as 0, so they are not read again until ClearMarks.
    for (int d = b; d < b + 14; ++d) {
        void *seen = nullptr;
        if (!m_marks.Find(d, seen)) m_marks.Add(d, nullptr);
    }
    // n lies in the block just filled, so it is found now.
    m_marks.Find(n, value);
    return static_cast<int>(reinterpret_cast<intptr_t>(value));
}

// ---- details -------------------------------------------------------------------------

QString TfmeCalendar::currentText(const QString &field) const {
    FbDataSet &c = dtmWork->qryCalendar;
    FbField *f = c.findField(field);
    // Empty when the field is missing or the list has no rows.
    return f && !c.isEmpty() ? f->asString().trimmed() : QString();
}

// Surname plus initials: ("Aa", "Bb", "Cc") gives "Aa B. C.". Empty names leave bare dots, as in
// "Aa . .".
QString TfmeCalendar::ShortName(const QString &second, const QString &first, const QString &last) {
    return second + u' ' + first.left(1) + QStringLiteral(". ") + last.left(1) + u'.';
}

// Kinds 0 to 2 are described as an event, 3 as a stage and 4 as a note; any other kind throws,
// which followCalendar turns into pane text. Events with fEventInfo set get a heading naming
// contact, office and person, as far as info 0, 1 or 2 reaches, and a blank line before the record
// text.
void TfmeCalendar::srcCalendarDataChange() {
    FbDataSet &c = dtmWork->qryCalendar;
    if (!c.isActive() || c.fieldCount() == 0 || c.isEmpty()) {
        edtContactDetail->clear();
        return;
    }
    const int kind = c.fieldByName(QStringLiteral("fKind"))->isNull() ? -1 : c.fieldByName(QStringLiteral("fKind"))->asInteger();
    if (kind < 0) {
        // A note being inserted has no kind yet: nothing to tell about it.
        edtContactDetail->clear();
        return;
    }
    QString table;
    if (kind >= 0 && kind <= 2) table = QStringLiteral("Event");
    else if (kind == 3) table = QStringLiteral("Stage");
    else if (kind == 4) table = QStringLiteral("Note");
    else throw Exception(QStringLiteral("unknown record kind"));
    QString heading;
    FbField *info = c.fieldByName(QStringLiteral("fEventInfo"));
    if (kind <= 2 && !info->isNull()) {
        // Returns the first row's columns as text, with nulls as empty strings. No row gives an
        // empty list, whose value(0) is an empty string, and each call closes qryRead again.
        auto name = [](const QString &sql, const QString &id) {
            FbStatement &q = dtmWork->qryRead;
            q.close();
            q.setSql(sql);
            q.setParam(QStringLiteral("aID"), Variant(id));
            q.execute();
            QStringList out;
            if (!q.eof())
                for (int i = 0; i < q.fieldCount(); ++i) out << (q.value(i).isNullOrEmpty() ? QString() : q.value(i).toString().trimmed());
            q.close();
            return out;
        };
        const QString crlf = QStringLiteral("\r\n");
        // Every heading ends with the contact, so it is read once for all three cases.
        const QString contact = name(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = :\"aID\""),
                                     currentText(QStringLiteral("fEventContact"))).value(0);
        switch (info->asInteger()) {
        case 0: heading = QStringLiteral("Контакт: ") + contact + crlf; break;
        case 1:
            heading = QStringLiteral("Офис: ") +
                      name(QStringLiteral("select \"fName\" from \"tOffice\" where \"fObject\" = :\"aID\""), currentText(QStringLiteral("fEventOffice"))).value(0) +
                      crlf + QStringLiteral("Контакт: ") + contact + crlf;
            break;
        case 2: {
            const QStringList p = name(QStringLiteral("select \"fSecondName\", \"fFirstName\", \"fLastName\" from \"tPeople\" where \"fObject\" = :\"aID\""),
                                       currentText(QStringLiteral("fEventPeople")));
            heading = QStringLiteral("Контактное лицо: ") + ShortName(p.value(0), p.value(1), p.value(2)) + crlf + QStringLiteral("Офис: ") +
                      name(QStringLiteral("select \"fName\" from \"tOffice\" where \"fObject\" = :\"aID\""), currentText(QStringLiteral("fEventOffice"))).value(0) +
                      crlf + QStringLiteral("Контакт: ") + contact + crlf;
            break;
        }
        default: break;
        }
    }
    const QString text = dtmMain->RecordDetailText(c, dtmMain->TableMeta(table));
    edtContactDetail->setPlainText(heading.isEmpty() ? text : heading + QStringLiteral("\r\n") + text);
}

// ---- go to the owner -------------------------------------------------------------------

void TfmeCalendar::N2Click() {
    FbDataSet &c = dtmWork->qryCalendar;
    if (!c.isActive() || c.isEmpty()) return;
    const int kind = c.fieldByName(QStringLiteral("fKind"))->isNull() ? -1 : c.fieldByName(QStringLiteral("fKind"))->asInteger();
    TdtmWork &w = *dtmWork;
    // A closed dataset is bound to the application variables before its first open.
    auto ensureOpen = [](FbDataSet &ds) {
        if (!ds.isActive()) {
            dtmMain->BindVariables(ds);
            ds.open();
        }
    };
    if (kind >= 0 && kind <= 2) {
        FbField *infoField = c.fieldByName(QStringLiteral("fEventInfo"));
        if (infoField->isNull()) return;
        const int info = infoField->asInteger();
        // The calendar fields are read up front, before any other dataset moves.
        const QString event = currentText(QStringLiteral("fObject"));
        const QString contact = currentText(QStringLiteral("fEventContact"));
        const QString office = currentText(QStringLiteral("fEventOffice"));
        const QString people = currentText(QStringLiteral("fEventPeople"));
        ensureOpen(w.qryContact);
        w.qryContact.locate(QStringLiteral("fObject"), Variant(contact));
        w.SyncDetails();
        if (info == 1 || info == 2) {
            ensureOpen(w.qryOffice);
            w.qryOffice.locate(QStringLiteral("fObject"), Variant(office));
            w.SyncDetails();
        }
        if (info == 2) {
            ensureOpen(w.qryPeople);
            w.qryPeople.locate(QStringLiteral("fObject"), Variant(people));
            w.SyncDetails();
        }
        ensureOpen(w.qryEvent);
        w.qryEvent.locate(QStringLiteral("fObject"), Variant(event));
        emit GoToEvent();
    } else if (kind == 3) {
        const QString stage = currentText(QStringLiteral("fObject"));
        ensureOpen(w.qryProject);
        w.qryProject.locate(QStringLiteral("fObject"), Variant(currentText(QStringLiteral("fStageProject"))));
        ensureOpen(w.qryStage);
        // Stages are re-read after the project moves, so the stage is looked for among that
        // project's stages.
        dtmMain->RefreshIfActive(w.qryStage);
        w.qryStage.locate(QStringLiteral("fObject"), Variant(stage));
        emit GoToStage();
    }
}

// ---- notes ----------------------------------------------------------------------------

bool TfmeCalendar::OwnNoteCurrent() const {
    FbDataSet &c = dtmWork->qryCalendar;
    if (!c.isActive() || c.isEmpty()) return false;
    FbField *kind = c.fieldByName(QStringLiteral("fKind"));
    return !kind->isNull() && kind->asInteger() == 4 && currentText(QStringLiteral("fUser")) == variableText("aUser");
}

void TfmeCalendar::pumCalendarPopup() {
    const bool own = OwnNoteCurrent();
    N5->setEnabled(own);
    N6->setEnabled(own);
}

void TfmeCalendar::InsertNoteClick() {
    // The date comes from the week grid's current cell: column 2, row 3 is StartDate + 1 + 14.
    const double date = grdWeek->StartDate() + (grdWeek->Col() - 1) + (grdWeek->Row() - 1) * 7;
    IqdVarListPtr params = MakeVarList({Variant("CalendarDate"), Variant::fromDate(date)});
    // Marks are re-read only when the dialog reports success.
    if (TfrmDataDlg::Execute<TfrmNote>(&dtmWork->qryCalendar, true, {}, params)) RefreshMarks();
}

void TfmeCalendar::EditNoteClick() {
    // The shortcut fires without the menu: the menu's rule holds here too.
    if (!OwnNoteCurrent()) return;
    if (TfrmDataDlg::Execute<TfrmNote>(&dtmWork->qryCalendar, false)) RefreshMarks();
}

void TfmeCalendar::DeleteNoteClick() {
    if (!OwnNoteCurrent()) return;
    if (!AppServices::Confirm(QStringLiteral("Удалить примечание и все связанные с ним записи?"), QStringLiteral("Ворсиль"))) return;
    FbDataSet &c = dtmWork->qryCalendar;
    // Checked again after the question, since the current entry can change while the modal
    // question is open.
    if (!OwnNoteCurrent()) return;
    c.updateTransaction()->commitOrRollback([&c] { c.deleteRecord(); });
    // The day may have lost its last entry.
    RefreshMarks();
}
