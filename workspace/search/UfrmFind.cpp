/*
 * Edits search conditions as rows of zone, rule, field and value, and either saves them into a
 * filter document or runs them as a search over contacts. In filter mode Execute runs a modal
 * dialog that reads the document and writes the rows back on OK. In search mode a single modeless
 * window, held in SearchWindow, reads and saves its conditions under the settings node "find" and
 * lists results in a grid. A search turns the rows, or an administrator's condition texts, into
 * macros and parameters of the "Find2" query through MakeRunInputs. Hierarchical values are chosen
 * level by level in TfrmSelectHier, opened from a TqdHierButton.
 */
#include "UqdIcons.h"
#include "UfrmFind.h"

#include "AppServices.h"
#include "FragmentIndex.h"
#include "FieldMC.h"
#include "MCList.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "UcmpQDDateEdit.h"
#include "UcmpQDEdit.h"
#include "UcmpQDMCEdit.h"
#include "UdtmMain.h"
#include "UdtmMainImages.h"
#include "UdtmWork.h"
#include "UfrmForm.h"
#include "UfrmMain.h"
#include "UfrmMultiCase.h"
#include "UprgFieldControls.h"
#include "UqdCtrlDatePeriod.h"
#include "UqdFIB.h"
#include "UqdScheme.h"
#include "UqdValue.h"
#include "UqdVarUtils.h"
#include "UqdXTypes.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"
#include "ZoneFilter.h"
#include "UprgGuards.h"

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

// QPointer clears itself when the window is deleted on close, so OpenSearch then builds a new one.
QPointer<TfrmFind> TfrmFind::SearchWindow;

namespace {

// Indexed by zone 0..3 and rule 0..3; the same numbers are used in the menus, the row labels and
// the stored zone and rule values.
const char *const ZoneCaptions[4] = {"Контакт", "Офис", "Человек", "Событие"};
const char *const RuleCaptions[4] = {"И", "И НЕ", "ИЛИ", "ИЛИ НЕ"};
// Put in place of every zone not searched. btnFindClick recognises it by comparing text, so both
// uses must stay identical.
const QString NoMatch = QStringLiteral("(c.\"fObject\" = '')");
// Returns no rows but has the grid's three columns, so the grid is set up before the first search.
const QString EmptyFind = QStringLiteral(
    "select cast(null as char(12)) \"fObject\", cast(null as varchar(200)) \"fName\", cast(null as integer) \"fKind\" "
    "from rdb$database where 1=2");

// Columns of a condition row (the design's paint boxes).
constexpr int RuleX = 4, RuleW = 46;
// Each column starts 4 pixels after the previous one ends, e.g. RuleX + RuleW = 50 and TypeX = 54.
constexpr int TypeX = 54, TypeW = 200;
constexpr int AddX = 258, AddW = 22;
constexpr int ValueX = 284, ValueW = 240;
constexpr int TopY = 4;

// Finds a field node of a table by its name child: the first match, or null when none matches.
TqdNode *fieldNamed(TqdNode *table, const QString &name) {
    TqdNode *fields = table ? table->ChildByName(QStringLiteral("fields")) : EmptyNode();
    for (int i = 0; i < fields->ChildCount(); ++i)
        if (NodeText(fields->Child(i), QStringLiteral("name")) == name) return fields->Child(i);
    return nullptr;
}

int kindOf(TqdNode *field) { return XTypeKind(NodeText(field, QStringLiteral("type"))); }

bool offeredKind(int kind) { return XKindInfo(kind).searchOffered; }

double numberOf(const QString &text) {
    if (text.trimmed().isEmpty()) return 0;
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    if (!ok) throw Exception(QStringLiteral("qdStrToFloat: Invalid floating point value"));
    return v;
}

// Empty when the main module holds no value named aGroup.
QString CurrentGroupText() {
    TqdValue *v = FindValue(&dtmMain->Values(), QStringLiteral("aGroup"));
    return v ? v->GetValue().toString() : QString();
}

} // namespace

// ---- TqdComboButton ----------------------------------------------------------

TqdCustomComboButton::TqdCustomComboButton(QWidget *parent) : QPushButton(parent), m_menu(new QMenu(this)) {}

void TqdCustomComboButton::ShowMenu(bool shift) {
    const QList<QAction *> actions = m_menu->actions();
    // The last item is the SQL command added by ReadFilter, shown only when Shift was held.
    if (!actions.isEmpty()) actions.last()->setVisible(shift);
    m_menu->popup(mapToGlobal(rect().bottomLeft()));
}

void TqdCustomComboButton::mouseReleaseEvent(QMouseEvent *e) {
    // Read before the base handler runs, because the release clears the button's down state.
    const bool inside = e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && isDown();
    const bool shift = e->modifiers() & Qt::ShiftModifier;
    QPushButton::mouseReleaseEvent(e);
    if (inside) ShowMenu(shift);
}

void TqdCustomComboButton::keyPressEvent(QKeyEvent *e) {
    // Keyboard activation emits clicked itself and opens the menu without passing the key on to
    // QPushButton.
    if (e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        emit clicked();
        ShowMenu(e->modifiers() & Qt::ShiftModifier);
        return;
    }
    QPushButton::keyPressEvent(e);
}

// ---- TqdHierButton -------------------------------------------------------------

TqdHierButton::TqdHierButton(QWidget *parent, TqdNode *table, TqdNode *field)
    : QPushButton(QStringLiteral("Hier"), parent), m_table(table), m_field(field) {
    connect(this, &QPushButton::clicked, this, guarded([this] { Pick(); }));
}

void TqdHierButton::SetValue(const QString &id) {
    m_id = id;
    // Only a 12-character id is looked up; anything else, the empty id included, shows three
    // dashes but is still kept in m_id.
    if (id.size() != 12) {
        setText(QStringLiteral("---"));
        return;
    }
    IqdVarListPtr row;
    try {
        SelectRow(dtmMain->trnWorkRead, QStringLiteral("select \"fValue\" from \"tRefHier\" where \"fObject\" = :\"aObject\""),
                  MakeVarList({Variant("aObject"), Variant(id)}).get(), row);
    } catch (...) {
        // A failed lookup leaves the text empty instead of throwing.
        row.reset();
    }
    setText(row ? row->ValueAt(0).toString() : QString());
}

void TqdHierButton::Pick() {
    QString id = m_id;
    // Execute changes id only when the dialog is accepted; the text is refreshed either way.
    TfrmSelectHier::Execute(m_table, m_field, id);
    SetValue(id);
}

// ---- TfrmSelectHier ------------------------------------------------------------

TfrmSelectHier::TfrmSelectHier(QWidget *owner, TqdNode *table, TqdNode *field) : QDialog(owner) {
    setObjectName(QStringLiteral("frmSelectHier"));
    setWindowTitle(NodeText(field, QStringLiteral("caption")));
    auto *grid = new QGridLayout;
    const QString tableName = NodeText(table, QStringLiteral("name"));
    QSet<TqdNode *> seen;
    // Walks from the field up through each level's owner field. The seen set ends the walk if
    // owners form a cycle, and a level whose owner names no field ends it too. Levels[0] is the
    // field itself and the last entry is the outermost owner.
    for (TqdNode *level = field; level && !seen.contains(level); level = fieldNamed(table, NodeText(level, QStringLiteral("owner")))) {
        seen << level;
        Level l;
        l.field = level;
        l.label = new QLabel(level->ChildByName(QStringLiteral("caption"))->Content().AsString(), this);
        l.combo = new TNewDBLookupComboBox(this);
        l.combo->SetShowExtButton(false);
        // Each list offers "нет" with ObjectID::None as its key.
        l.combo->StaticRows().Add(QStringLiteral("нет"), Variant(ObjectID::None));
        l.data = dtmMain->NewWorkDataSet(l.combo);
        dtmMain->LoadDataSetSQL(*l.data, QStringLiteral("RefHier"));
        const QString cls = NodeText(level, QStringLiteral("class"));
        // A level's list class is its own class setting, or table.field when that is empty.
        l.data->setParam(QStringLiteral("aClass"), Variant(cls.isEmpty() ? tableName + u'.' + NodeText(level, QStringLiteral("name")) : cls));
        l.combo->SetListSource(DataSetModelOf(l.data));
        l.combo->SetKeyField(QStringLiteral("fObject"));
        l.combo->SetListField(QStringLiteral("fValue"));
        l.combo->SetKeyValue(Variant(ObjectID::None));
        l.combo->setMinimumWidth(220);
        const int index = Levels.size();
        // The index is fixed at creation and matches the level's place in Levels.
        l.combo->OnClick = [this, index](TNewDBLookupControl *) { guarded([this, index] { LevelChosen(index); })(); };
        Levels << l;
    }
    // The outermost owner on top, the field itself at the bottom.
    QWidget *previous = nullptr;
    for (int i = Levels.size() - 1, line = 0; i >= 0; --i, ++line) {
        grid->addWidget(Levels[i].label, line, 0);
        grid->addWidget(Levels[i].combo, line, 1);
        // Tab order runs top to bottom, outermost owner first.
        if (previous) setTabOrder(previous, Levels[i].combo);
        previous = Levels[i].combo;
    }
    auto *ok = new QPushButton(QStringLiteral("ОК"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    ok->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Отмена"), this);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *root = new QVBoxLayout(this);
    root->addLayout(grid);
    root->addLayout(buttons);
}

TfrmSelectHier::~TfrmSelectHier() = default;

void TfrmSelectHier::SetInitial(const QString &id) {
    // Without a valid id only the outermost list is opened, at the top. Otherwise each level from
    // the field upwards lists the entries under the current id's owner, selects the current id and
    // moves on to the owner. Example with two levels, field value A owned by B and B with no
    // owner: level 0 lists the entries under B with A chosen, level 1 lists the top entries with B
    // chosen, and the loop stops.
    if (Levels.isEmpty()) return;
    if (id.size() != 12) {
        Levels.last().data->setParam(QStringLiteral("aOwner"), Variant(QStringLiteral("<top>")));
        Levels.last().data->open();
        return;
    }
    QString current = id;
    for (int i = 0; i < Levels.size(); ++i) {
        IqdVarListPtr row;
        SelectRow(dtmMain->trnWorkRead, QStringLiteral("select \"fOwner\" from \"tRefHier\" where \"fObject\" = :\"aObject\""),
                  MakeVarList({Variant("aObject"), Variant(current)}).get(), row);
        const QString owner = row ? row->ValueAt(0).toString().trimmed() : QString();
        Level &l = Levels[i];
        l.data->close();
        l.data->setParam(QStringLiteral("aOwner"), Variant(owner.isEmpty() ? QStringLiteral("<top>") : owner));
        l.data->open();
        l.combo->SetKeyValue(Variant(current));
        // An owner that is not a 12-character id means current is a top entry.
        if (owner.size() != 12) {
            // Levels above a top entry have nothing chosen.
            for (int j = i + 1; j < Levels.size(); ++j) {
                Levels[j].data->setParam(QStringLiteral("aOwner"), Variant(QStringLiteral("<top>")));
                Levels[j].data->open();
            }
            break;
        }
        current = owner;
    }
}

void TfrmSelectHier::LevelChosen(int level) {
    // Only the level right below the chosen one is reopened under the new key. Each pass sets the
    // next level's key to none before the following pass reads it, so all lower levels are cleared
    // and left closed. Choosing at level 0 changes nothing else.
    for (int i = level; i > 0; --i) {
        const Variant key = Levels[i].combo->KeyValue();
        const QString owner = key.isNullOrEmpty() ? ObjectID::None : key.toString().trimmed();
        Level &below = Levels[i - 1];
        below.combo->SetKeyValue(Variant(ObjectID::None));
        below.data->close();
        below.data->setParam(QStringLiteral("aOwner"), Variant(owner.size() == 12 ? owner : ObjectID::None));
        // Without a valid owner the list below stays closed and empty.
        if (owner.size() == 12) below.data->open();
    }
}

QString TfrmSelectHier::Result() const {
    // The answer is always the field's own level; ObjectID::None stands for no choice.
    if (Levels.isEmpty()) return ObjectID::None;
    const Variant key = Levels.first().combo->KeyValue();
    const QString id = key.isNullOrEmpty() ? QString() : key.toString().trimmed();
    return id.size() == 12 ? id : ObjectID::None;
}

bool TfrmSelectHier::Execute(TqdNode *table, TqdNode *field, QString &id) {
    TfrmSelectHier form(QApplication::activeWindow(), table, field);
    form.SetInitial(id);
    // A test's hook stands in for the modal loop here.
    if (ModalHook) ModalHook(form);
    else if (form.exec() != QDialog::Accepted) return false;
    // Checked again so that the hook's outcome, set without exec, is honoured too.
    if (form.result() != QDialog::Accepted) return false;
    id = form.Result();
    return true;
}

// ---- TfrmFind: building ----------------------------------------------------------

TfrmFind::TfrmFind(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmFind"));
    setWindowTitle(QStringLiteral("Поиск"));
    // The help's page on filters and search.
    HelpContext = 11;
    resize(554, 438);
    auto *root = new QVBoxLayout(Bevel1);
    root->setContentsMargins(4, 4, 4, 4);
    auto *nameRow = new QHBoxLayout;
    lblName = new QLabel(QStringLiteral("Название фильтра"), Bevel1);
    lblName->setObjectName(QStringLiteral("lblName"));
    edtName = new QLineEdit(Bevel1);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setMaxLength(50);
    nameRow->addWidget(lblName);
    nameRow->addWidget(edtName, 1);
    root->addLayout(nameRow);

    sbxZones = new QScrollArea(Bevel1);
    sbxZones->setObjectName(QStringLiteral("sbxZones"));
    // The rows sit at fixed positions, so the scroll area doesn't resize the zones widget;
    // LayoutRows sets its height.
    sbxZones->setWidgetResizable(false);
    zones = new QWidget;
    zones->setObjectName(QStringLiteral("zones"));
    // ValueX + ValueW + 8 = 532: the right edge of the value column plus a margin.
    zones->resize(ValueX + ValueW + 8, 200);
    sbxZones->setWidget(zones);
    sbxZones->setMinimumSize(ValueX + ValueW + 30, 150);
    root->addWidget(sbxZones, 1);

    grdFind = new TQDDBGrid(Bevel1);
    grdFind->setObjectName(QStringLiteral("grdFind"));
    grdFind->SetImages(ima13x13());
    grdFind->AddColumn(QStringLiteral("fKind"), QStringLiteral(" "), 20);
    grdFind->AddColumn(QStringLiteral("fName"), QStringLiteral("Название"), 484);
    grdFind->setMinimumHeight(150);
    grdFind->OnGetImage = [this](TQDDBGrid *, TQDColumn *column, TQDDBGridPosition pos, const Variant &value, TQDImageParams &p) {
        if (pos != gpData || !column || column->FieldName != QLatin1String("fKind")) return;
        DataSetModel *m = grdFind->DataSource();
        const Variant kind = m->value(p.Row - 1, m->fieldIndex(QStringLiteral("fKind")));
        const int k = kind.isNullOrEmpty() ? 0 : kind.toInt();
        // Kinds 1 and 2 show images 1 and 2, kind 3 shows image 0, and any other kind shows none;
        // the model row read is p.Row - 1.
        p.ImageIndex = k == 1 ? 1 : k == 2 ? 2 : k == 3 ? 0 : -1;
        p.Alignment = 2;
        Q_UNUSED(value);
    };
    connect(grdFind, &QAbstractItemView::doubleClicked, this, guarded([this] { btnGoClick(); }));
    root->addWidget(grdFind, 1);

    auto *buttons = new QHBoxLayout;
    btnGo = new QPushButton(IconOf(TqdIcon::GoTo), QStringLiteral("Перейти"), Bevel1);
    btnGo->setObjectName(QStringLiteral("btnGo"));
    btnAddForm = new QPushButton(IconOf(TqdIcon::Add), QStringLiteral("Добавить анкету"), Bevel1);
    btnAddForm->setObjectName(QStringLiteral("btnAddForm"));
    btnFind = new QPushButton(IconOf(TqdIcon::Find), QStringLiteral("Поиск"), Bevel1);
    btnFind->setObjectName(QStringLiteral("btnFind"));
    for (QPushButton *b : {btnGo, btnAddForm, btnFind}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    root->addLayout(buttons);
    connect(btnGo, &QPushButton::clicked, this, guarded([this] { btnGoClick(); }));
    connect(btnAddForm, &QPushButton::clicked, this, guarded([this] { btnAddFormClick(); }));
    connect(btnFind, &QPushButton::clicked, this, guarded([this] { btnFindClick(); }));

    dtmMain->UseWorkTransactions(qryFind, QStringLiteral("qryFind"));
    grdFind->SetDataSource(DataSetModelOf(&qryFind));
}

TfrmFind::~TfrmFind() {
    // Editors go before the window's data sets.
    for (TprgRow &r : Rows) delete r.editor;
}

void TfrmFind::openEmpty() {
    qryFind.close();
    qryFind.setSelectSql(EmptyFind);
    qryFind.open();
}

void TfrmFind::showEvent(QShowEvent *e) {
    if (FilterMode) TfrmDialog::showEvent(e);
    else TfrmCommon::showEvent(e);   // sizeable
}

bool TfrmFind::Execute(bool filterMode, QString &name, TqdNode *document) {
    // Text mode is reset and the mode is fixed before ReadFilter reads the conditions.
    TextMode = false;
    FilterMode = filterMode;
    // Only filter mode keeps the document; search mode writes to the settings in done instead.
    m_document = filterMode ? document : nullptr;
    if (filterMode) {
        ReadFilter(document);
    } else {
        // Search mode starts from the conditions saved when the last search window closed.
        ReadFilter(dtmMain->Settings()->ForceChild(QStringLiteral("find")));
        lblName->hide();
        edtName->hide();
        btnCancel->hide();
        btnOK->setText(QStringLiteral("Закрыть"));
    }
    // The grid gets its empty columns before the window appears.
    openEmpty();
    if (filterMode) {
        setWindowTitle(QStringLiteral("Установка фильтра"));
        grdFind->hide();
        btnAddForm->hide();
        btnGo->hide();
        btnFind->hide();
    } else {
        btnOK->setDefault(false);
        btnOK->setAutoDefault(false);
        // In search mode Enter runs the search instead of closing the window.
        btnFind->setDefault(true);
    }
    edtName->setText(name);
    if (!filterMode) {
        // The flags are set before show, since changing them on a shown window hides it. The
        // window is then modeless, and Execute returns true at once with name left as it was.
        setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                       Qt::WindowMinMaxButtonsHint);
        setAttribute(Qt::WA_DeleteOnClose);
        setSizeGripEnabled(true);
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        show();
        return true;
    }
    // Filter mode is modal: Cancel leaves the document and name as they were, while OK writes the
    // rows back and returns the edited name.
    if (exec() != QDialog::Accepted) return false;
    WriteFilter(document);
    name = edtName->text();
    return true;
}

TfrmFind *TfrmFind::OpenSearch() {
    // Only one search window exists at a time; a second call brings it forward.
    if (SearchWindow) {
        SearchWindow->raise();
        SearchWindow->activateWindow();
        return SearchWindow;
    }
    auto *w = new TfrmFind(QApplication::activeWindow());
    SearchWindow = w;
    QString name;
    try {
        w->Execute(false, name, nullptr);
    } catch (...) {
        delete w;
        throw;
    }
    return w;
}

void TfrmFind::done(int r) {
    // Search mode saves its conditions on any close, OK or not; a failure to save is shown but
    // doesn't keep the window open.
    if (!FilterMode) {
        // The next search window starts with these conditions.
        try {
            WriteFilter(dtmMain->Settings()->ForceChild(QStringLiteral("find")));
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
        }
    }
    TfrmDialog::done(r);
    // close() after done lets WA_DeleteOnClose remove the modeless window.
    if (!FilterMode) close();
}

void TfrmFind::ReadFilter(TqdNode *document) {
    // AddCondition and fieldNamed read these tables, so they are fetched before any row is added.
    for (int z = 0; z < 4; ++z) ZoneTables[z] = dtmMain->TableMeta(ZoneTableName(z));
    // The old add button and its menu are replaced when ReadFilter runs again on the same window.
    delete btnAdd;
    btnAdd = new TqdComboButton(zones);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setText(QStringLiteral("Добавить"));
    btnAdd->setGeometry(TypeX, TopY, TypeW, RowPitch - 4);
    QMenu *menu = btnAdd->Menu();
    QMenu *zoneItems[4];
    for (int z = 0; z < 4; ++z) zoneItems[z] = menu->addMenu(QString::fromUtf8(ZoneCaptions[z]));
    menu->addSeparator();
    // Each offered field gets five menu entries: one under its zone with rule 0, and one for each
    // rule under "Дополнительно".
    QMenu *more = menu->addMenu(QStringLiteral("Дополнительно"));
    QMenu *ruleZone[4][4];
    for (int r = 0; r < 4; ++r) {
        QMenu *rule = more->addMenu(QString::fromUtf8(RuleCaptions[r]));
        for (int z = 0; z < 4; ++z) ruleZone[r][z] = rule->addMenu(QString::fromUtf8(ZoneCaptions[z]));
    }
    for (int z = 0; z < 4; ++z) {
        TqdNode *fields = ZoneTables[z] ? ZoneTables[z]->ChildByName(QStringLiteral("fields")) : EmptyNode();
        for (int i = 0; i < fields->ChildCount(); ++i) {
            TqdNode *field = fields->Child(i);
            const QString caption = NodeText(field, QStringLiteral("caption"));
            // Fields of a kind not offered for search, without a caption, or with a caption
            // starting with an asterisk are left out.
            if (!offeredKind(kindOf(field)) || caption.isEmpty() || caption.startsWith(u'*')) continue;
            const auto item = [this, z, field, caption](QMenu *under, int rule) {
                QAction *a = under->addAction(CapitalizeFirst(caption));
                connect(a, &QAction::triggered, this, guarded([this, z, rule, field] {
                    AddCondition(z, rule, QString(), field);
                    LayoutRows();
                }));
            };
            item(zoneItems[z], 0);
            for (int r = 0; r < 4; ++r) item(ruleZone[r][z], r);
        }
    }
    // Added last so that ShowMenu shows it only with Shift held; triggering it calls CheckAdmin
    // before switching to texts.
    mitSQL = menu->addAction(QStringLiteral("SQL"));
    mitSQL->setObjectName(QStringLiteral("mitSQL"));
    mitSQL->setVisible(false);
    connect(mitSQL, &QAction::triggered, this, guarded([this] {
        dtmMain->CheckAdmin();
        SwitchToText();
    }));

    TqdNode *values = document->ChildByName(QStringLiteral("values"));
    // Three stored forms are read: per-zone pages with an active flag when there is no values
    // node, condition texts when values has a contact child, and otherwise a list of value rows.
    if (!values->Exists() && document->ChildByName(QStringLiteral("zone"))->Exists()) {
        TqdNode *pages = document->ChildByName(QStringLiteral("zone"));
        for (int z = 0; z < 4; ++z) {
            TqdNode *page = pages->ChildByName(QString::number(z));
            // Only pages marked active count, and all their conditions take rule 0.
            if (NodeText(page, QStringLiteral("active")) != QLatin1String("1")) continue;
            TqdNode *vals = page->ChildByName(QStringLiteral("values"));
            for (int j = 0; j < vals->ChildCount(); ++j) {
                TqdNode *v = vals->Child(j);
                if (TqdNode *f = fieldNamed(ZoneTables[z], NodeText(v, QStringLiteral("name"))))
                    AddCondition(z, 0, NodeText(v, QStringLiteral("val")), f);
            }
        }
    } else if (values->ChildByName(QStringLiteral("contact"))->Exists()) {
        // Condition texts are an administrator's own: anyone else on the
        // station starts with empty rows and never sees them.
        if (dtmMain->IsAdmin()) {
            SwitchToText();
            const char *names[4] = {"contact", "office", "people", "event"};
            for (int z = 0; z < 4; ++z) memos[z]->setPlainText(values->ChildByName(QLatin1String(names[z]))->Content().AsString());
        }
    } else {
        for (int j = 0; j < values->ChildCount(); ++j) {
            TqdNode *v = values->Child(j);
            const int zone = v->ChildByName(QStringLiteral("zone"))->Content().AsInteger(0);
            const int rule = v->ChildByName(QStringLiteral("rule"))->Content().AsInteger(0);
            if (zone < 0 || zone > 3 || rule < 0 || rule > 3) continue;   // never written by the program
            // A condition whose field is no longer in the table is dropped without a message.
            if (TqdNode *f = fieldNamed(ZoneTables[zone], NodeText(v, QStringLiteral("name"))))
                AddCondition(zone, rule, NodeText(v, QStringLiteral("val")), f);
        }
    }
    // Rows are added hidden; this places and shows them.
    LayoutRows();
}

// ---- rows ----------------------------------------------------------------------

void TfrmFind::AddCondition(int zone, int rule, const QString &value, TqdNode *field) {
    // The editor type follows the field's kind, and value is the stored text that WriteFilter
    // produced for that editor.
    const int kind = kindOf(field);
    TprgRow row;
    row.zone = zone;
    row.rule = rule;
    row.name = NodeText(field, QStringLiteral("name"));
    row.field = field;
    QWidget *editor = nullptr;
    TqdFIBDataSet *data = nullptr;
    switch (kind) {
    case xkStringS:
    case xkStringM:
    case xkStringL: {
        auto *e = new QLineEdit(zones);
        e->setText(value);
        editor = e;
        break;
    }
    case xkInteger: {
        auto *e = new TqdFloatEdit(zones);
        e->SetFormat(QStringLiteral("0"));
        try {
            // A stored number that doesn't parse throws; the editor is deleted first, so no row is
            // added and no widget is left behind.
            e->SetValue(numberOf(value));
        } catch (...) {
            delete e;
            throw;
        }
        editor = e;
        break;
    }
    case xkRefStr:
    case xkRef: {
        auto *c = new TNewDBLookupComboBox(zones);
        c->SetShowExtButton(false);
        data = dtmMain->NewWorkDataSet(c);
        if (kind == xkRefStr) {
            dtmMain->LoadDataSetSQL(*data, QStringLiteral("RefStr"));
            const QString own = NodeText(field, QStringLiteral("table"));
            // The RefStr list takes the table (the field's own table setting, else the zone
            // table's name) and the field's name as parameters.
            data->setParam(QStringLiteral("aTable"), Variant(own.isEmpty() ? NodeText(ZoneTables[zone], QStringLiteral("name")) : own));
            data->setParam(QStringLiteral("aField"), Variant(row.name));
        } else {
            const QString ref = NodeText(field, QStringLiteral("ref"));
            // A dataset definition found for the reference is used; otherwise the list selects id
            // and name from the table named t plus the reference, without the row whose id is
            // '-3'.
            if (TqdNode *ds = dtmMain->FindDataset(ref, QStringLiteral("_DlgCombo"))) {
                dtmMain->AssignDataSetSQL(*data, ds);
            } else {
                data->setSelectSql(QStringLiteral("select \"fObject\", \"fName\" from \"t%1\" where \"fObject\" <> '-3' order by \"fName\"").arg(ref));
            }
            dtmMain->BindVariables(*data);
        }
        // Opened here, so a failing list query throws before the row exists.
        data->open();
        c->SetListSource(DataSetModelOf(data));
        c->SetKeyField(QStringLiteral("fObject"));
        c->SetListField(kind == xkRefStr ? QStringLiteral("fValue") : QStringLiteral("fName"));
        // An empty value means nothing chosen: a null key, not an empty one.
        c->SetKeyValue(value.isEmpty() ? Variant::null() : Variant(value));
        editor = c;
        break;
    }
    case xkDateTime: {
        auto *p = new TqdDatePeriod(zones);
        p->SetPeriod(TextToPeriod(value));
        editor = p;
        break;
    }
    case xkMultiCase: {
        // The multi-case dialog hook is installed only once, by the first such row.
        if (!FieldEditorHooks().MultiCase)
            FieldEditorHooks().MultiCase = [](TqdMCList &list, const QString &mcClass, const QString &caption) {
                return TfrmMultiCase::Execute(list, mcClass, caption);
            };
        auto *e = static_cast<TqdMCEdit *>(NewFieldEditor(kind, field, zones));
        if (TqdEditButton *b = e->Buttons()->GetItem(0)) connect(b, &TqdEditButton::OnClick, e, guarded([e] { OpenMultiCaseDialog(e); }));
        LoadMCList(dtmWork->qryMCDataRead, *e->List(), value);
        editor = e;
        break;
    }
    case xkRefHier: {
        auto *b = new TqdHierButton(zones, ZoneTables[zone], field);
        b->SetValue(value);
        editor = b;
        break;
    }
    default:
        // An unknown kind throws before any widget is made.
        throw Exception(QStringLiteral("Неизвестный тип"));
    }
    editor->setObjectName(QStringLiteral("editor"));
    row.editor = editor;
    row.data = data;
    row.fieldLabel = new QLabel(QString::fromUtf8(ZoneCaptions[zone]) + u'/' + CapitalizeFirst(NodeText(field, QStringLiteral("caption"))), zones);
    row.fieldLabel->setObjectName(QStringLiteral("fieldLabel"));
    row.ruleLabel = new QLabel(QString::fromUtf8(RuleCaptions[rule]), zones);
    row.ruleLabel->setObjectName(QStringLiteral("ruleLabel"));
    row.remove = new QPushButton(QStringLiteral("-"), zones);
    row.remove->setObjectName(QStringLiteral("remove"));
    row.remove->setAutoDefault(false);
    // The tag holds the row index shifted left by 16 bits. RemoveRow renumbers the tags after each
    // removal, so tag >> 16 is always the current index.
    SetControlTag(row.remove, int(Rows.size()) << 16);
    QPushButton *remove = row.remove;
    connect(remove, &QPushButton::clicked, this, [this, remove] {
        // After the click has been handled: the button goes with its row.
        const int tag = ControlTag(remove);
        QMetaObject::invokeMethod(this, [this, tag] { RemoveRow(tag >> 16); }, Qt::QueuedConnection);
    });
    for (QWidget *w : {static_cast<QWidget *>(row.fieldLabel), static_cast<QWidget *>(row.ruleLabel), static_cast<QWidget *>(row.remove), editor})
        w->hide();
    Rows << row;
}

void TfrmFind::LayoutRows() {
    QWidget *previous = nullptr;
    const auto chain = [&](QWidget *w) {
        if (previous) setTabOrder(previous, w);
        previous = w;
    };
    for (int i = 0; i < Rows.size(); ++i) {
        TprgRow &r = Rows[i];
        // Row i starts at 4 + i * RowPitch and is RowPitch - 4 high, leaving 4 pixels between
        // rows.
        const int top = TopY + i * RowPitch;
        const int h = RowPitch - 4;
        r.ruleLabel->setGeometry(RuleX, top, RuleW, h);
        r.fieldLabel->setGeometry(TypeX, top, TypeW, h);
        r.fieldLabel->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        r.ruleLabel->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
        r.remove->setGeometry(AddX, top, AddW, h);
        r.editor->setGeometry(ValueX, top, ValueW, h);
        for (QWidget *w : {static_cast<QWidget *>(r.ruleLabel), static_cast<QWidget *>(r.fieldLabel), static_cast<QWidget *>(r.remove), r.editor})
            w->show();
        // Tab order goes row by row, the minus button then the value, and ends on the add button.
        chain(r.remove);
        chain(r.editor);
    }
    if (btnAdd) {
        btnAdd->setGeometry(TypeX, TopY + int(Rows.size()) * RowPitch, TypeW, RowPitch - 4);
        btnAdd->show();
        chain(btnAdd);
    }
    // The height covers every row, the add button's row and a 4-pixel margin, so the scroll area
    // can reach the button.
    zones->resize(zones->width(), TopY + (int(Rows.size()) + 1) * RowPitch + 4);
}

void TfrmFind::RemoveRow(int index) {
    // An index outside the list is ignored.
    if (index < 0 || index >= Rows.size()) return;
    TprgRow r = Rows.takeAt(index);
    delete r.fieldLabel;
    delete r.ruleLabel;
    delete r.remove;
    delete r.editor;   // takes its list data set
    for (int i = 0; i < Rows.size(); ++i) SetControlTag(Rows[i].remove, i << 16);
    LayoutRows();
}

void TfrmFind::WriteFilter(TqdNode *document) {
    TqdNode *values = document->ForceChild(QStringLiteral("values"));
    // Cleared first, so rows removed in the dialog disappear from the document.
    values->Clear();
    // Text mode writes the four texts instead of rows, with trailing whitespace removed.
    if (TextMode) {
        const char *names[4] = {"contact", "office", "people", "event"};
        QString texts[4];
        bool any = false;
        for (int z = 0; z < 4; ++z) {
            texts[z] = memos[z]->toPlainText();
            while (!texts[z].isEmpty() && texts[z].back().isSpace()) texts[z].chop(1);
            any = any || !texts[z].isEmpty();
        }
        // No text at all is no condition: the next window opens with rows.
        if (any)
            for (int z = 0; z < 4; ++z) values->AddChild(QLatin1String(names[z]))->Content().SetString(texts[z]);
        return;
    }
    for (const TprgRow &r : std::as_const(Rows)) {
        QString val;
        // Editors are tried in this order and the first match decides. A number is written with 8
        // decimals right-justified to 16 characters: 12 becomes the 11 characters 12.00000000
        // after 5 spaces, which numberOf reads back after trimming.
        if (auto *f = qobject_cast<TqdFloatEdit *>(r.editor)) val = QString::number(f->Value(), 'f', 8).rightJustified(16);
        else if (auto *c = qobject_cast<TNewDBLookupComboBox *>(r.editor)) val = c->KeyValue().isNullOrEmpty() ? QString() : c->KeyValue().toString();
        else if (auto *p = qobject_cast<TqdDatePeriod *>(r.editor)) val = PeriodToText(p->GetPeriod());
        else if (auto *m = qobject_cast<TqdMCEdit *>(r.editor)) val = MCListKeys(*m->List());   // whole keys, no separators
        else if (auto *h = qobject_cast<TqdHierButton *>(r.editor)) val = h->Id();
        else if (auto *e = qobject_cast<QLineEdit *>(r.editor)) val = e->text();
        else throw Exception(QStringLiteral("TfrmFind.WriteFilter: unknown control type"));
        // Each row stores name, value, zone and rule, the form the last branch of ReadFilter
        // reads.
        TqdNode *v = values->AddChild(QStringLiteral("value"));
        v->AddChild(QStringLiteral("name"))->Content().SetString(r.name);
        v->AddChild(QStringLiteral("val"))->Content().SetString(val);
        v->AddChild(QStringLiteral("zone"))->Content().SetInteger(r.zone);
        v->AddChild(QStringLiteral("rule"))->Content().SetInteger(r.rule);
    }
}

void TfrmFind::SwitchToText() {
    // Switching is one-way: once the texts are shown, the rows are no longer edited or written.
    if (TextMode) return;
    TextMode = true;
    pnlText = new QFrame(Bevel1);
    pnlText->setObjectName(QStringLiteral("pnlText"));
    pnlText->setFrameShape(QFrame::NoFrame);
    auto *pages = new QTabWidget(pnlText);
    pages->setObjectName(QStringLiteral("pgcText"));
    for (int z = 0; z < 4; ++z) {
        memos[z] = new QPlainTextEdit;
        memos[z]->setObjectName(QStringLiteral("memo%1").arg(z));
        memos[z]->setFont(QFont(QStringLiteral("Courier New"), 10));
        memos[z]->setLineWrapMode(QPlainTextEdit::NoWrap);
        memos[z]->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        memos[z]->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pages->addTab(memos[z], QString::fromUtf8(ZoneCaptions[z]));
    }
    (new QVBoxLayout(pnlText))->addWidget(pages);
    pnlText->layout()->setContentsMargins(0, 0, 0, 0);
    // Covers the rows and the grid.
    auto *root = static_cast<QVBoxLayout *>(Bevel1->layout());
    // The text panel takes the scroll area's place in the layout with stretch 2; the rows and the
    // grid are hidden, not deleted.
    const int at = root->indexOf(sbxZones);
    sbxZones->hide();
    grdFind->hide();
    root->insertWidget(at, pnlText, 2);
}

// ---- the search run -------------------------------------------------------------

TfrmFind::RunInputs TfrmFind::MakeRunInputs() {
    // Searches are limited to the user's group unless the user may view all and the setting
    // view/all/contact is "1".
    RunInputs in;
    in.grouped = !(dtmMain->CanViewAll() && dtmMain->Settings()->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("all"))
                                                   ->ChildByName(QStringLiteral("contact"))->Content().AsString() == QLatin1String("1"));
    // The group limit holds whatever the conditions join with "or".
    const auto scoped = [&in](const QString &where) {
        // Example: a where of A or B becomes (group) and (A or B), so the or can't escape the
        // group limit; an empty where becomes (1=1).
        const QString w = where.trimmed().isEmpty() ? QStringLiteral("(1=1)") : QStringLiteral("(") + where + u')';
        return in.grouped ? QStringLiteral("(c.\"fGroup\" = :\"aGroup\") and ") + w : w;
    };
    TqdNode root(nullptr, QStringLiteral("filter"));
    // The conditions pass through the same writer as a saved filter, into a document that lives
    // only for this call.
    WriteFilter(&root);
    const Variant on(ObjectID::Highest);
    // Text mode needs an administrator. Only the contact text is searched, and the other zones get
    // NoMatch.
    if (TextMode) {
        dtmMain->CheckAdmin();
        const QString text = root.ChildByName(QStringLiteral("values"))->ChildByName(QStringLiteral("contact"))->Content().AsString();
        CheckConditionText(text);
        in.ext[0] = text.trimmed().isEmpty() ? NoMatch : scoped(text);
        for (int i = 1; i < 4; ++i) in.ext[i] = NoMatch;
        // A non-empty text turns on all three switches; an empty one turns them off, and the
        // contact condition then matches nothing.
        in.no = in.np = in.ne = text.trimmed().isEmpty() ? Variant::null() : on;
        return in;
    }
    TprgZoneFilter result;
    MakeZoneParams(&root, result, false, dtmMain->ZoneAliases);
    const TprgZoneParams &z0 = result[zContact];
    // Bit i of z0.zones tells whether zone i has conditions.
    const auto has = [&z0](int zone) { return (z0.zones >> zone) & 1; };
    // A switch is on when its zone or one listed after it is searched: conditions on events alone
    // turn on no, np and ne, while conditions on offices alone turn on only no.
    in.no = has(zOffice) || has(zPeople) || has(zEvent) ? on : Variant::null();
    in.np = has(zPeople) || has(zEvent) ? on : Variant::null();
    in.ne = has(zEvent) ? on : Variant::null();
    // Every searched zone gets the same combined where of the contact entry; the others get
    // NoMatch.
    for (int i = 0; i < 4; ++i) in.ext[i] = has(i) ? scoped(z0.where) : NoMatch;
    in.parameters = z0.parameters;
    in.nameTexts = RequiredNameTexts(&root);
    return in;
}

void TfrmFind::btnFindClick() {
    WaitCursor wait;
    const RunInputs in = MakeRunInputs();
    qryFind.close();
    // The Find2 text is loaded for each search before its macros and parameters are set.
    dtmMain->LoadDataSetSQL(qryFind, QStringLiteral("Find2"));
    const char *letters[4] = {"c", "o", "p", "e"};
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringLiteral("ext_") + QLatin1String(letters[i]);
        // A macro or parameter the query doesn't use is skipped rather than set.
        if (qryFind.hasMacro(name)) qryFind.setMacro(name, in.ext[i]);
    }
    const auto sw = [this](const char *name, const Variant &v) {
        if (qryFind.hasParam(QLatin1String(name))) qryFind.setParam(QLatin1String(name), v);
    };
    sw("c_no", in.no);
    sw("c_np", in.np);
    sw("c_ne", in.ne);
    for (const auto &p : in.parameters)
        if (qryFind.hasParam(p.first)) qryFind.setParam(p.first, Variant(p.second));
    // The group parameter is set only when the search is grouped.
    if (in.grouped && qryFind.hasParam(QStringLiteral("aGroup")))
        qryFind.setParam(QStringLiteral("aGroup"), Variant(CurrentGroupText()));
    // A branch whose zone is not searched finds nothing: it reads no fragments.
    QStringList fragJoins{QStringLiteral("name_frag")};
    for (int i = 1; i < 4; ++i) {
        const QString name = QStringLiteral("name_frag_") + QLatin1String(letters[i]);
        if (!qryFind.hasMacro(name)) continue;
        if (in.ext[i] == NoMatch)
            qryFind.setMacro(name, QString());
        else
            fragJoins << name;
    }
    JoinRarestNameFragment(qryFind, in.nameTexts, fragJoins);
    qryFind.open();
}

void TfrmFind::btnGoClick() {
    // Nothing happens without a current result row.
    if (!qryFind.isActive() || qryFind.isEmpty()) return;
    // The main window receives the trimmed id through GoToObject.
    emit GoToObject(qryFind.fieldByName(QStringLiteral("fObject"))->asString().trimmed());
}

void TfrmFind::btnAddFormClick() {
    if (!qryFind.isActive() || qryFind.isEmpty()) return;
    QString formId;
    // The definition is chosen before anything is checked or written.
    if (!TfrmForm::Execute(formId)) return;
    // All rows are fetched so that recordCount covers every result, not only those read so far.
    qryFind.fetchAll();
    // Every result's contact must be the user's to change, before anything is written.
    struct Target {
        QString found;
        QString owner;   // the new event's owner
    };
    QVector<Target> targets;
    const bool admin = dtmMain->IsAdmin();
    const QString group = dtmMain->CurrentUserGroup.trimmed();
    for (int row = 0; row < qryFind.recordCount(); ++row) {
        const QString id = qryFind.rowValue(row, qryFind.fieldByName(QStringLiteral("fObject"))->index()).toString().trimmed();
        const int kind = qryFind.rowValue(row, qryFind.fieldByName(QStringLiteral("fKind"))->index()).toInt();
        Target t{id, id};
        // A result of kind 4 gets its new event under that event's fRef; any other result owns the
        // new event itself.
        if (kind == 4) {
            IqdVarListPtr r;
            SelectRow(dtmMain->trnWorkRead, QStringLiteral("select \"fRef\" from \"tEvent\" where \"fObject\" = :\"aObject\""),
                      MakeVarList({Variant("aObject"), Variant(id)}).get(), r);
            if (r) t.owner = r->ValueAt(0).toString().trimmed();
        }
        // For a non-administrator, each result's contact (reached through its office, person or
        // event, or the result itself) must be in the user's group. An empty group or any mismatch
        // throws before anything is written.
        if (!admin) {
            IqdVarListPtr r;
            SelectRow(dtmMain->trnWorkRead,
                      QStringLiteral("select c.\"fGroup\" from \"tContact\" c where c.\"fObject\" = coalesce("
                                     "(select o.\"fContact\" from \"tOffice\" o where o.\"fObject\" = :\"aObject\"), "
                                     "(select p.\"fContact\" from \"tPeople\" p where p.\"fObject\" = :\"aObject\"), "
                                     "(select e.\"fContact\" from \"tEvent\" e where e.\"fObject\" = :\"aObject\"), :\"aObject\")"),
                      MakeVarList({Variant("aObject"), Variant(id)}).get(), r);
            if (group.isEmpty() || !r || r->ValueAt(0).toString().trimmed() != group)
                throw Exception(QStringLiteral("Данные доступны только для просмотра"));
        }
        targets << t;
    }
    // Each result's event and questionnaire go in by the data sets' own insert
    // statements, prepared once for the whole run: the same procedure calls as
    // posting through the data sets, without a prepare and a re-read per row.
    FbDataSet events;
    // Used only to learn the event fields and the select's parameters; rows go in through
    // insertEvent.
    events.setName(QStringLiteral("qryEvent"));
    events.setDatabase(&dtmMain->dtbMain);
    events.setTransaction(&dtmMain->trnWorkWrite);
    events.setUpdateTransaction(&dtmMain->trnWorkWrite);
    dtmMain->LoadDataSetSQL(events, QStringLiteral("Event"));
    TqdNode *eventTable = dtmMain->TableMeta(QStringLiteral("Event"));
    FbStatement insertEvent(&dtmMain->dtbMain, &dtmMain->trnWorkWrite), insertForm(&dtmMain->dtbMain, &dtmMain->trnWorkWrite),
        newId(&dtmMain->dtbMain, &dtmMain->trnWorkWrite);
    insertEvent.setSql(events.insertSql());
    insertForm.setSql(DatasetQuery(dtmMain->DatasetByName(QStringLiteral("FormDat")), QStringLiteral("insert")));
    // Each nextId call runs the generator once, and each target takes two ids: one for its event
    // and one for its questionnaire.
    newId.setSql(QStringLiteral("execute procedure \"pGen64\"(gen_id(\"gObject\", 1))"));
    const auto nextId = [&newId] {
        newId.execute();
        const QString id = newId.value(0).toString();
        newId.close();
        return id;
    };
    WaitCursor wait;
    grdFind->setUpdatesEnabled(false);
    // The grid repaints again even when the batch throws.
    const auto restore = qScopeGuard([this] { grdFind->setUpdatesEnabled(true); });
    dtmMain->trnWorkWrite.commitOrRollback([&] {
        dtmMain->BindVariables(events);
        // The contact parameter gets ObjectID::None so that the select can open here.
        if (events.hasParam(QStringLiteral("Contact.fObject"))) events.setParam(QStringLiteral("Contact.fObject"), Variant(ObjectID::None));
        events.open();   // its fields name what a posted row would hold
        // A new row as the data set would post it: lookups "none", the rest empty,
        // names that are no field taken from the select's parameters.
        QVector<Variant> eventValues;
        int pObject = -1, pDate = -1, pRef = -1;
        const QStringList eventParams = insertEvent.paramNames();
        // Each insert parameter gets a starting value. A name that is no field takes the select's
        // parameter of that name, if any. A reference field takes ObjectID::None, and fContact and
        // all other fields stay null. The field table is searched for the name without its first
        // character.
        for (const QString &name : eventParams) {
            Variant v = Variant::null();
            if (!events.findField(name)) {
                if (events.hasParam(name)) v = events.param(name);
            } else if (name.size() > 1 && name != QLatin1String("fContact")) {   // the owner's contact, found by the procedure
                if (TqdNode *field = FindField(eventTable, name.mid(1))) {
                    const QString type = NodeText(field, QStringLiteral("type"));
                    if (IsXKindName(type, xkRef) || IsXKindName(type, xkRefStr)) v = Variant(ObjectID::None);
                }
            }
            // The places of the per-row values are found without regard to case.
            if (name.compare(QLatin1String("fObject"), Qt::CaseInsensitive) == 0) pObject = eventValues.size();
            if (name.compare(QLatin1String("fDateTime"), Qt::CaseInsensitive) == 0) pDate = eventValues.size();
            if (name.compare(QLatin1String("fRef"), Qt::CaseInsensitive) == 0) pRef = eventValues.size();
            eventValues << v;
        }
        events.close();
        const Variant today = Variant::fromDate(DateValue::today());
        // The date is the same for every row; the id and the owner change per target.
        if (pDate >= 0) eventValues[pDate] = today;
        const Variant form(formId), zero(0);
        for (const Target &t : std::as_const(targets)) {
            const QString eventId = nextId();
            if (pObject >= 0) eventValues[pObject] = Variant(eventId);
            if (pRef >= 0) eventValues[pRef] = Variant(t.owner);
            // All parameters are set again for each row, so no value of the previous row remains.
            for (int i = 0; i < eventParams.size(); ++i) insertEvent.setParam(eventParams[i], eventValues[i]);
            insertEvent.execute();
            insertEvent.close();
            // The questionnaire belongs to the new event, uses the chosen form, is marked not done
            // and is dated today.
            insertForm.setParam(QStringLiteral("fObject"), Variant(nextId()));
            insertForm.setParam(QStringLiteral("fOwner"), Variant(eventId));
            insertForm.setParam(QStringLiteral("fForm"), form);
            insertForm.setParam(QStringLiteral("fDone"), zero);
            insertForm.setParam(QStringLiteral("fDate"), today);
            insertForm.execute();
            insertForm.close();
        }
    });
    // The event list of the pages is refreshed only when the work module exists.
    if (dtmWork) dtmMain->RefreshIfActive(dtmWork->qryEvent);
}

// ---- the main window's command --------------------------------------------------

void InstallFindCommand(TfrmMain *window) {
    // The command opens the search window, or raises the one already open.
    window->ConnectCommand(window->TBItem12, guarded([window] {
        TfrmFind *find = TfrmFind::OpenSearch();
        // UniqueConnection keeps repeated commands on the same window from connecting the signal
        // twice.
        QObject::connect(find, &TfrmFind::GoToObject, window, &TfrmMain::GoToObject, Qt::UniqueConnection);
    }));
    // Filters are edited in a modal dialog built on the stack and destroyed when the call returns.
    window->EditFilter = [](QString &name, TqdNode *document) {
        TfrmFind form(QApplication::activeWindow());
        return form.Execute(true, name, document);
    };
}
