/*
 * Lists the values of one dictionary field and merges chosen duplicates into one. The values are
 * either string choices loaded by the scheme SQL "RefStr" or rows of a referenced table. Open must
 * run first: it sets the table, field and referenced table that FieldNode, JoinColumns and Join
 * read. Insert puts the current value on the in-memory merge list; JoinChanged shows that panel
 * and enables the merge button once at least two entries are listed. Join keeps the merge list's
 * current entry, points every found column and the two mapping tables from each dropped id to the
 * kept one, then deletes the dropped objects, all in one transaction.
 */
#include "UfrmDictionary.h"

#include "AppServices.h"
#include "FbTransaction.h"
#include "QDDBGrid.h"
#include "RxMemoryData.h"
#include "UdtmMain.h"
#include "UqdFIB.h"
#include "UqdScheme.h"
#include "UqdXTypes.h"
#include "UprgGuards.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSet>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The document program's mappings of firms and document types keep
// identifiers of contacts and event types in fValue.
const char *const MappingTables[] = {"ext-hx7-firm", "ext-hx7-type"};

// With a widget-with-children context the shortcut fires only while focus is in the widget it is
// added to. That is how Insert on the value grid and Delete on the merge grid stay apart.
QAction *menuItem(QMenu *menu, QWidget *on, const QString &caption, const QKeySequence &key) {
    QAction *a = menu->addAction(caption);
    a->setShortcut(key);
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    on->addAction(a);
    return a;
}
} // namespace

TfrmDictionary::TfrmDictionary(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmDictionary"));
    qryDict = dtmMain->NewWorkDataSet(this, QStringLiteral("qryDict"));

    auto *box = new QHBoxLayout(Bevel1);
    Splitter1 = new QSplitter(Qt::Horizontal, Bevel1);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    box->addWidget(Splitter1);
    grdDict = new TQDDBGrid(Splitter1);
    grdDict->setObjectName(QStringLiteral("grdDict"));
    // The column is read-only, and Open rebinds it to fName for a "ref" field.
    grdDict->AddColumn(QStringLiteral("fValue"), QStringLiteral("Наименование"), 300)->ReadOnly = true;
    grdDict->horizontalHeader()->setStretchLastSection(true);
    pnlJoin = new QWidget(Splitter1);
    pnlJoin->setObjectName(QStringLiteral("pnlJoin"));
    auto *join = new QVBoxLayout(pnlJoin);
    join->setContentsMargins(0, 0, 0, 0);
    grdJoin = new TQDDBGrid(pnlJoin);
    grdJoin->setObjectName(QStringLiteral("grdJoin"));
    btnJoin = new QPushButton(QStringLiteral("Объединить"), pnlJoin);
    btnJoin->setObjectName(QStringLiteral("btnJoin"));
    // Stays disabled until JoinChanged finds at least two entries and the merge rights.
    btnJoin->setEnabled(false);
    btnJoin->setAutoDefault(false);
    join->addWidget(grdJoin, 1);
    join->addWidget(btnJoin, 0, Qt::AlignRight);
    Splitter1->addWidget(grdDict);
    Splitter1->addWidget(pnlJoin);
    Splitter1->setSizes({340, 230});

    rmdJoin = new TRxMemoryData(this);
    rmdJoin->setObjectName(QStringLiteral("rmdJoin"));
    // fObject is 12 characters wide, the same length mitJoinAddClick requires of an id.
    rmdJoin->AddField(QStringLiteral("fObject"), IqdTableDataSet::FieldKind::Text, 12);
    rmdJoin->AddField(QStringLiteral("fValue"), IqdTableDataSet::FieldKind::Text, 250);
    grdJoin->AddColumn(QStringLiteral("fValue"), QStringLiteral("Наименование"), 200)->ReadOnly = true;
    grdJoin->horizontalHeader()->setStretchLastSection(true);
    grdJoin->SetDataSource(rmdJoin->Model());
    // Every change of the merge list reruns JoinChanged, which sets the panel, button and menu
    // state.
    connect(rmdJoin, &TRxMemoryData::Changed, this, &TfrmDictionary::JoinChanged);

    pumDict = new QMenu(this);
    mitJoinAdd = menuItem(pumDict, grdDict, QStringLiteral("Объединить"), QKeySequence(Qt::Key_Insert));
    pumJoin = new QMenu(this);
    mitJoinDelete = menuItem(pumJoin, grdJoin, QStringLiteral("Удалить"), QKeySequence(Qt::Key_Delete));
    for (auto [grid, menu] : {std::pair{grdDict, pumDict}, std::pair{grdJoin, pumJoin}}) {
        grid->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(grid, &QWidget::customContextMenuRequested, this,
                [grid, menu](const QPoint &p) { menu->popup(grid->viewport()->mapToGlobal(p)); });
    }
    connect(mitJoinAdd, &QAction::triggered, this, guarded([this] { mitJoinAddClick(); }));
    connect(mitJoinDelete, &QAction::triggered, this, guarded([this] { mitJoinDeleteClick(); }));
    connect(btnJoin, &QPushButton::clicked, this, guarded([this] { btnJoinClick(); }));
    Bevel1->setMinimumSize(560, 320);
    resize(QSize(592, 373).expandedTo(minimumSizeHint()));
}

TfrmDictionary::~TfrmDictionary() = default;

// Looks up the dictionary field's description in the table's meta and returns nullptr when it is
// not described.
TqdNode *TfrmDictionary::FieldNode() const {
    TqdNode *fields = dtmMain->TableMeta(m_tableName)->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i)
        if (NodeText(fields->Child(i), QStringLiteral("name")) == m_fieldName) return fields->Child(i);
    return nullptr;
}

bool TfrmDictionary::CanJoin() const {
    TqdNode *field = FieldNode();
    // An undescribed field imposes no restriction; a described one needs both edit and delete
    // rights.
    return !field || (dtmMain->AclAllows(field, QStringLiteral("edit")) && dtmMain->AclAllows(field, QStringLiteral("delete")));
}

void TfrmDictionary::Open(const QString &caption, const QString &tableName, const QString &fieldName, const QString &refTable) {
    setWindowTitle(caption);
    m_tableName = tableName;
    m_fieldName = fieldName;
    m_refTable = refTable;
    if (refTable.isEmpty()) {
        dtmMain->LoadDataSetSQL(*qryDict, QStringLiteral("RefStr"));
        // A field may choose from another table's dictionary (a person's city from the offices').
        const QString own = FieldNode() ? NodeText(FieldNode(), QStringLiteral("table")) : QString();
        // A field's own "table" attribute selects whose string choices are read. Without that
        // attribute the dialog's table is used.
        qryDict->setParam(QStringLiteral("aTable"), Variant(own.isEmpty() ? tableName : own));
        qryDict->setParam(QStringLiteral("aField"), Variant(fieldName));
        m_valueField = QStringLiteral("fValue");
    } else {
        // A dataset described in the scheme supplies its own SQL. Otherwise every row of
        // "t<refTable>" except '-3' is listed, ordered by fName.
        if (TqdNode *scheme = dtmMain->FindDataset(refTable)) dtmMain->AssignDataSetSQL(*qryDict, scheme);
        else
            qryDict->setSelectSql(
                QStringLiteral("select r.\"fObject\", r.\"fName\" from \"t%1\" r where r.\"fObject\" <> '-3' order by r.\"fName\"").arg(refTable));
        // The current user is passed only to SQL that declares aUser.
        if (qryDict->hasParam(QStringLiteral("aUser"))) qryDict->setParam(QStringLiteral("aUser"), Variant(dtmMain->CurrentUserID));
        m_valueField = QStringLiteral("fName");
        // Rows of a referenced table carry their text in fName, so the grid column is rebound to
        // it.
        grdDict->Column(0)->FieldName = m_valueField;
        grdDict->ApplyColumns();
    }
    qryDict->open();
    grdDict->SetDataSource(DataSetModelOf(qryDict));
    // The merge list starts open and empty.
    rmdJoin->Open();
}

void TfrmDictionary::JoinChanged() {
    const bool any = rmdJoin->Active() && !rmdJoin->IsEmpty();
    pnlJoin->setVisible(any);
    Splitter1->handle(1)->setVisible(any);
    // A panel hidden while the splitter was laid out comes back with no width.
    if (any && Splitter1->sizes().value(1) == 0) {
        const int w = Splitter1->width();
        // The left side gets three fifths. For a 600-pixel splitter that is 360 and 240.
        Splitter1->setSizes({w * 3 / 5, w - w * 3 / 5});
    }
    // Merging needs at least two listed entries as well as the rights.
    btnJoin->setEnabled(rmdJoin->Active() && rmdJoin->RecordCount() >= 2 && CanJoin());
    // Adding to the list depends on the rights only, not on the list's state.
    mitJoinAdd->setEnabled(CanJoin());
}

void TfrmDictionary::mitJoinAddClick() {
    if (!qryDict->isActive() || qryDict->isEmpty()) return;
    const QString id = qryDict->fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    // Rows without a 12-character identifier cannot be merged and are ignored.
    if (id.size() != 12) return;
    const int key = rmdJoin->FieldByName(QStringLiteral("fObject"));
    // A value already on the list is not added a second time.
    for (int r = 0; r < rmdJoin->RecordCount(); ++r)
        if (rmdJoin->GetRecordFieldText(r, key) == id) return;
    // The caption comes from fValue or fName, whichever Open chose.
    rmdJoin->AppendRecord({Variant(id), Variant(qryDict->fieldByName(m_valueField)->asString())});
}

void TfrmDictionary::mitJoinDeleteClick() {
    if (rmdJoin->IsEmpty()) return;
    // Removes the merge list's current entry.
    rmdJoin->Delete();
}

QList<QPair<QString, QString>> TfrmDictionary::JoinColumns() const {
    QList<QPair<QString, QString>> pairs;
    QSet<QString> seen;
    auto add = [&](const QString &table, const QString &field) {
        // Placeholder tables ("*...") have no database table.
        if (table.startsWith(u'*') || table.isEmpty() || field.isEmpty()) return;
        // Duplicates are detected on "table.field", so a column reached both ways is rewritten
        // once.
        if (seen.contains(table + u'.' + field)) return;
        seen.insert(table + u'.' + field);
        pairs.append({table, field});
    };
    TqdNode *tables = dtmMain->Scheme()->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("tables"));
    for (int t = 0; t < tables->ChildCount(); ++t) {
        TqdNode *table = tables->Child(t);
        const QString tableName = NodeText(table, QStringLiteral("name"));
        TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
        for (int f = 0; f < fields->ChildCount(); ++f) {
            TqdNode *field = fields->Child(f);
            const QString name = NodeText(field, QStringLiteral("name"));
            const QString own = NodeText(field, QStringLiteral("table"));
            // A column matches when its effective table (its own "table" attribute, else the table
            // it is in) and its name equal the dictionary's. The pair records the containing
            // table, so columns that borrow this dictionary are rewritten too.
            if ((own.isEmpty() ? tableName : own) == m_tableName && name == m_fieldName) add(tableName, name);
            if (m_refTable.isEmpty()) continue;
            // A record merged into another keeps everything that refers to
            // it: the deletion below would otherwise take those records along.
            std::uint8_t kind = 0xFF;
            try {
                // A field whose type XTypeKind rejects is skipped instead of failing the whole
                // scan.
                kind = XTypeKind(NodeText(field, QStringLiteral("type")));
            } catch (const std::exception &) {
                continue;
            }
            if (kind != xkRef) continue;
            const QString ref = NodeText(field, QStringLiteral("ref"));
            // References to the referenced table itself, or to the generic "Object", are rewritten
            // as well.
            if (ref == m_refTable || ref == QLatin1String("Object")) add(tableName, name);
        }
    }
    return pairs;
}

void TfrmDictionary::btnJoinClick() {
    if (rmdJoin->RecordCount() < 2) return;
    if (!AppServices::Confirm(QStringLiteral("Объединить выбранные значения в одно?"), QStringLiteral("Ворсиль"))) return;
    Join();
}

void TfrmDictionary::Join() {
    TqdNode *field = FieldNode();
    // The rights are checked here as well, before any statement runs, so a direct call without the
    // button still throws.
    if (field && !dtmMain->AclAllows(field, QStringLiteral("edit"))) throw Exception(QStringLiteral("Недостаточно прав для изменения записи"));
    if (field && !dtmMain->AclAllows(field, QStringLiteral("delete"))) throw Exception(QStringLiteral("Недостаточно прав для удаления записи"));
    if (rmdJoin->RecordCount() < 2) return;
    const int key = rmdJoin->FieldByName(QStringLiteral("fObject"));
    // The merge list's current entry is kept and all the others are dropped. For entries A, B, C
    // with B current, B is kept and A and C are dropped.
    const QString kept = rmdJoin->GetRecordFieldText(rmdJoin->RecNo(), key);
    QStringList dropped;
    for (int r = 0; r < rmdJoin->RecordCount(); ++r)
        if (r != rmdJoin->RecNo()) dropped << rmdJoin->GetRecordFieldText(r, key);
    const QList<QPair<QString, QString>> columns = JoinColumns();

    FbTransaction &t = dtmMain->trnWorkWrite;
    FbStatement q(&dtmMain->dtbMain, &t);
    // Everything runs in the shared work write transaction. If a statement throws, the code after
    // this call does not run, so the list is not emptied and no Joined signal is sent.
    t.commitOrRollback([&] {
        for (const QString &id : std::as_const(dropped)) {
            for (const auto &c : columns) {
                q.close();
                // The scheme's table and field names get the "t" and "f" prefixes. The pair
                // (Person, City) gives update "tPerson" set "fCity".
                q.setSql(QStringLiteral("update \"t%1\" set \"f%2\" = :\"aKept\" where \"f%2\" = :\"aDropped\"").arg(c.first, c.second));
                q.setParam(QStringLiteral("aKept"), Variant(kept));
                q.setParam(QStringLiteral("aDropped"), Variant(id));
                q.execute();
            }
            // Mapping rows of the two tables that hold ids in fValue are repointed for each
            // dropped id, for both kinds of field.
            for (const char *mapping : MappingTables) {
                q.close();
                q.setSql(QStringLiteral("update \"tRefStr\" set \"fValue\" = :\"aKept\" where \"fTable\" = :\"aTable\" and \"fValue\" = :\"aDropped\""));
                q.setParam(QStringLiteral("aKept"), Variant(kept));
                q.setParam(QStringLiteral("aTable"), Variant(QString::fromLatin1(mapping)));
                q.setParam(QStringLiteral("aDropped"), Variant(id));
                q.execute();
            }
        }
        // Deletion starts only after all dropped ids were rewritten, so no rewritten column still
        // names a dropped object when it goes.
        for (const QString &id : std::as_const(dropped)) {
            q.close();
            q.setSql(QStringLiteral("execute procedure \"pObjectDelete\"(:\"aObject\", 0)"));
            q.setParam(QStringLiteral("aObject"), Variant(id));
            q.execute();
            if (!m_refTable.isEmpty()) continue;
            // The object deletion leaves string choices alone: the choice's
            // own row goes here.
            q.close();
            q.setSql(QStringLiteral("delete from \"tRefStr\" where \"fObject\" = :\"aObject\""));
            q.setParam(QStringLiteral("aObject"), Variant(id));
            q.execute();
        }
        q.close();
    });
    // Only reached after the transaction call returned.
    rmdJoin->EmptyTable();
    dtmMain->RefreshDataSet(*qryDict);
    emit Joined();
}

bool TfrmDictionary::Execute(const QString &caption, const QString &tableName, const QString &fieldName, const QString &refTable,
                             const std::function<void()> &joined) {
    return ExecuteForm<TfrmDictionary>(
        [&](TfrmDictionary &d) {
            // The callback is connected with the dialog as context, before Open, so it runs after
            // each merge while the dialog exists. Nothing extra is done on OK.
            if (joined) connect(&d, &TfrmDictionary::Joined, &d, joined);
            d.Open(caption, tableName, fieldName, refTable);
        },
        [](TfrmDictionary &) {});
}
