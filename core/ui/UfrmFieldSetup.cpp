/*
 * Implements the field setup dialog and its save path. Three tabs list the fields of the Contact,
 * Office and People tables, where the user inserts, edits, deletes and reorders rows, and Pages
 * collects the tabs into TFieldSetupPage values. Saving checks the names for duplicates, loads the
 * scheme template (the kept scheme.mod.xml, else scheme.postproc.xml), expands its includes, and
 * rewrites each table's fields and their order from the pages. It then checks the identifiers
 * against the database's rules, writes scheme.mod.xml and makes scheme.new.xml. OK runs Save
 * instead of the base TryAccept.
 */
#include "UfrmFieldSetup.h"

#include "AppServices.h"
#include "Exceptions.h"
#include "UdtmMain.h"
#include "UfrmFieldParams.h"
#include "UqdIcons.h"
#include "UqdLayout.h"
#include "UqdMakeScm.h"
#include "UqdScheme.h"
#include "UqdXTypes.h"
#include "UqdXmlParser.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// Table name and tab caption for each page; the tab index and the Lists index both follow this
// order, and Pages relies on that.
const char *const PageTables[][2] = {{"Contact", "Контакт"}, {"Office", "Офис"}, {"People", "Человек"}};
// Item data on column 0: NewRole marks rows added in this dialog, FixedRole marks rows whose
// scheme field has the "fixed" flag; fixed rows cannot be deleted.
enum Role { NewRole = Qt::UserRole, FixedRole };

// An empty caption, or one starting with "*", marks a field the page does not list; the rewrite
// keeps such fields even though they have no row.
bool hiddenCaption(const QString &caption) { return caption.isEmpty() || caption.startsWith(u'*'); }

QString quoted(const QString &s) { return u'"' + s + u'"'; }

// Throws when the table has no entry or the entry has no fields child, so callers always get a
// usable node.
TqdNode *schemeFields(TqdNode *schemeTables, const QString &table) {
    TqdNode *entry = FindEntry(schemeTables, table);
    TqdNode *fields = entry ? entry->ChildByName(QStringLiteral("fields")) : nullptr;
    if (!fields || !fields->Exists()) throw Exception(QStringLiteral("Table ") + quoted(table) + QStringLiteral(" not found"));
    return fields;
}

void setChild(TqdNode *node, const QString &name, const QString &value) { node->ForceChild(name)->Content().SetString(value); }
// Columns sized to their contents keep a gap between them, as a list view's do.
class TPaddedItems : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Adds 12 px to each cell's width, so columns sized by ResizeToContents keep a gap.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(12, 0);
    }
};
} // namespace

// Names are compared without regard to case. Two rows on one page with the same name throw for the
// later one; for example, "Note" and "NOTE" throw for "NOTE". New rows are also compared with
// every field of the scheme table, including fields the page does not list.
void CheckFieldSetupNames(const QVector<TFieldSetupPage> &pages, TqdNode *schemeTables) {
    for (const TFieldSetupPage &page : pages) {
        auto duplicate = [&page](const QString &name) {
            return Exception(QStringLiteral("Дублирование имени поля ") + quoted(name) + QStringLiteral(" в таблице ") +
                             quoted(page.Caption));
        };
        for (int i = 0; i < page.Rows.size(); ++i)
            for (int j = i + 1; j < page.Rows.size(); ++j)
                if (page.Rows[i].Name.compare(page.Rows[j].Name, Qt::CaseInsensitive) == 0) throw duplicate(page.Rows[j].Name);
        // A new field must not take the name of one the table has: the column would be retyped.
        TqdNode *fields = schemeFields(schemeTables, page.Table);
        for (const TFieldSetupRow &row : page.Rows) {
            if (!row.IsNew) continue;
            for (int f = 0; f < fields->ChildCount(); ++f)
                if (NodeText(fields->Child(f), QStringLiteral("name")).compare(row.Name, Qt::CaseInsensitive) == 0)
                    throw duplicate(row.Name);
        }
    }
}

void RewriteFieldTemplate(TqdNode *templateRoot, TqdNode *schemeTables, const QVector<TFieldSetupPage> &pages) {
    // The template's table entries sit under template/tables.
    TqdNode *tables = templateRoot->ChildByName(QStringLiteral("template"))->ChildByName(QStringLiteral("tables"));
    for (const TFieldSetupPage &page : pages) {
        TqdNode *fields = schemeFields(schemeTables, page.Table);
        // A new fields list for this page, built up here and assigned to the template's table at
        // the end.
        TqdNode fresh(nullptr, QStringLiteral("fields"));
        QHash<QString, int> position;   // row name -> place on the page
        // Maps a row name to its place on the page; SaveFieldSetup has already rejected duplicate
        // names, so each name stands for one row.
        for (int r = 0; r < page.Rows.size(); ++r) position.insert(page.Rows[r].Name, r);
        for (int f = 0; f < fields->ChildCount(); ++f) {
            TqdNode *field = fields->Child(f);
            const QString name = NodeText(field, QStringLiteral("name"));
            const auto row = position.constFind(name);
            // A scheme field counts as a row only when an old row has exactly its name; a new row
            // is never matched to an existing field.
            const bool isRow = row != position.constEnd() && !page.Rows[*row].IsNew;
            // A listed field with no old row was deleted on the page and is dropped; unlisted
            // fields are copied unchanged.
            if (!isRow && !hiddenCaption(NodeText(field, QStringLiteral("caption")))) continue;   // deleted here
            TqdNode *copy = fresh.AddChild(field->Name());
            copy->Assign(field);
            // A kept field takes the caption edited on the page; every other child is copied from
            // the scheme field.
            if (isRow) setChild(copy, QStringLiteral("caption"), page.Rows[*row].Caption);
        }
        // New rows are appended after the kept fields, in page order.
        for (const TFieldSetupRow &row : page.Rows) {
            if (!row.IsNew) continue;
            TqdNode *field = fresh.AddChild(QStringLiteral("field"));
            // The display type name is mapped back to its Xtype; an unknown name gives the Xtype
            // at index 0.
            const QString xtype = UserFieldXTypes().at(UserFieldTypeOfName(row.TypeName));
            setChild(field, QStringLiteral("name"), row.Name);
            setChild(field, QStringLiteral("type"), xtype);
            // A multi-case field is written with virtual = 1.
            if (IsXKindName(xtype, xkMultiCase)) setChild(field, QStringLiteral("virtual"), QStringLiteral("1"));
            setChild(field, QStringLiteral("caption"), row.Caption);
        }
        // Every listed field gets layout "@" plus its row index, so the page order becomes the
        // form order; for example, the third row gets "@2".
        for (int f = 0; f < fresh.ChildCount(); ++f) {
            TqdNode *field = fresh.Child(f);
            if (hiddenCaption(NodeText(field, QStringLiteral("caption")))) continue;
            const QString name = NodeText(field, QStringLiteral("name"));
            const auto row = position.constFind(name);
            // A listed field whose name matches no row, for example one whose name changed in
            // letter case only, stops the save.
            if (row == position.constEnd()) throw Exception(QStringLiteral("can not find field ") + quoted(name));
            setChild(field, QStringLiteral("layout"), u'@' + QString::number(*row));
        }
        TqdNode *table = FindEntry(tables, page.Table);
        if (!table) throw Exception(QStringLiteral("Table ") + quoted(page.Table) + QStringLiteral(" not found"));
        // The table's layout aliases are emptied and its fields replaced by the rebuilt list.
        table->ForceChild(QStringLiteral("layout"))->ForceChild(QStringLiteral("aliases"))->Clear();
        table->ForceChild(QStringLiteral("fields"))->Assign(&fresh);
    }
    setChild(templateRoot, QStringLiteral("version"), QStringLiteral("1000000000"));
}

QString FieldNameErrorText(const EqdSchemeNameError &e, const QVector<TFieldSetupPage> &pages) {
    // Finds the page of the failing table, to name the table by its caption.
    const auto page = std::find_if(pages.begin(), pages.end(), [&e](const TFieldSetupPage &p) { return p.Table == e.table; });
    // With no field named, or a table not on the pages, the error's own message is used.
    if (e.field.isEmpty() || page == pages.end()) return e.message();
    const QString head = QStringLiteral("Имя поля ") + quoted(e.field) + QStringLiteral(" в таблице ") + quoted(page->Caption);
    // For a name that is too long, the message gives the identifier derived from it and the
    // MaxIdentifierBytes limit. Otherwise the name clashes with an existing identifier, and e.what
    // decides whether that is a query column, a procedure parameter or a table column.
    if (e.rule == EqdSchemeNameError::TooLong)
        return head + QStringLiteral(" слишком длинное: из него получается ") + e.what + u' ' + quoted(e.identifier) +
               QStringLiteral(", а база данных принимает имена не длиннее %1 символа").arg(MaxIdentifierBytes);
    QString taken;
    if (e.what == u"имя столбца запроса") taken = QStringLiteral("столбец ") + quoted(e.identifier) + QStringLiteral(" запросов программы");
    else if (e.what == u"имя параметра процедуры") taken = QStringLiteral("параметр ") + quoted(e.identifier) + QStringLiteral(" процедуры ") + quoted(e.owner);
    else taken = QStringLiteral("столбец ") + quoted(e.identifier) + QStringLiteral(" таблицы ") + quoted(e.owner);
    return head + QStringLiteral(" занято: так уже называется ") + taken;
}

void SaveFieldSetup(const QString &programFolder, TqdNode *schemeTables, const QVector<TFieldSetupPage> &pages) {
    // Duplicates are rejected before any file is read.
    CheckFieldSetupNames(pages, schemeTables);
    const QDir folder(programFolder);
    const QString templates = folder.filePath(QStringLiteral("templates"));
    const QString mod = templates + QStringLiteral("/scheme.mod.xml");
    // Once written, scheme.mod.xml is the source of every later save, so changes made in separate
    // sessions build on each other; before then scheme.postproc.xml is used.
    const QString source = QFileInfo::exists(mod) ? mod : templates + QStringLiteral("/scheme.postproc.xml");
    TqdMakeScm make;
    make.SetIncludeFolder(QStringLiteral("inc"), templates + QStringLiteral("/inc.qd"));
    make.SetIncludeFolder(QStringLiteral("common"), templates + QStringLiteral("/inc.common"));
    std::unique_ptr<TqdNode> tree = XmlLoadFile(source);
    // Includes are expanded before the rewrite, so the tree holds the included parts as well.
    make.ExpandIncludes(tree.get());
    // A kept template holds the data sets of the program that wrote it; the
    // statements follow the fields only in the current templates' ones.
    if (source == mod) {
        const QString current = templates + QStringLiteral("/inc.qd/datasets.xml");
        // A kept template's datasets node is replaced by the current inc.qd/datasets.xml, but only
        // when both exist.
        if (TqdNode *datasets = tree->ChildByName(QStringLiteral("datasets")); datasets->Exists() && QFileInfo::exists(current))
            datasets->Assign(XmlLoadFile(current).get());
    }
    RewriteFieldTemplate(tree.get(), schemeTables, pages);
    // Nothing is written for a field whose names the database cannot hold.
    try {
        // The names are checked on the rewritten tree before anything is written, so a bad name
        // leaves scheme.mod.xml as it was.
        make.CheckNames(tree.get());
    } catch (const EqdSchemeNameError &e) {
        // Rethrown as a plain Exception whose text names the field and the table caption from the
        // pages.
        throw Exception(FieldNameErrorText(e, pages));
    }
    // scheme.mod.xml is written before Make runs, so it stays written even if Make throws.
    XmlSaveFile(tree.get(), mod);
    make.Make(mod, templates + QStringLiteral("/ma.sql"), folder.filePath(QStringLiteral("scheme.new.xml")));
}

// ---- the dialog ---------------------------------------------------------------

TfrmFieldSetup::TfrmFieldSetup(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmFieldSetup"));
    setWindowTitle(QStringLiteral("Настройка полей"));
    auto *box = new QVBoxLayout(Bevel1);
    pgcTables = new QTabWidget(Bevel1);
    pgcTables->setObjectName(QStringLiteral("pgcTables"));
    box->addWidget(pgcTables, 1);
    auto *arrows = new QHBoxLayout;
    btnUp = new QPushButton(IconOf(TqdIcon::Up), QString(), Bevel1);
    btnUp->setObjectName(QStringLiteral("btnUp"));
    btnUp->setToolTip(QStringLiteral("Переместить вверх"));
    btnDown = new QPushButton(IconOf(TqdIcon::Down), QString(), Bevel1);
    btnDown->setObjectName(QStringLiteral("btnDown"));
    btnDown->setToolTip(QStringLiteral("Переместить вниз"));
    btnMakeIn = new QPushButton(QStringLiteral("scheme.in.xml"), Bevel1);
    btnMakeIn->setObjectName(QStringLiteral("btnMakeIn"));
    btnMakeIn->setVisible(false);
    for (QPushButton *b : {btnUp, btnDown, btnMakeIn}) {
        // With autoDefault off, Enter in the dialog reaches OK and not these buttons.
        b->setAutoDefault(false);
        arrows->addWidget(b);
    }
    arrows->addStretch(1);
    box->addLayout(arrows);

    // One menu serves all three lists; pumFieldsPopup sets which items are enabled before each
    // popup.
    pumFields = new QMenu(this);
    mitInsert = pumFields->addAction(IconOf(TqdIcon::Add), QStringLiteral("Вставить"));
    mitEdit = pumFields->addAction(IconOf(TqdIcon::Edit), QStringLiteral("Изменить"));
    mitDelete = pumFields->addAction(IconOf(TqdIcon::Delete), QStringLiteral("Удалить"));
    pumFields->addSeparator();
    mitUp = pumFields->addAction(IconOf(TqdIcon::Up), QStringLiteral("Переместить вверх"));
    mitDown = pumFields->addAction(IconOf(TqdIcon::Down), QStringLiteral("Переместить вниз"));
    connect(mitInsert, &QAction::triggered, this, &TfrmFieldSetup::mitInsertClick);
    connect(mitEdit, &QAction::triggered, this, &TfrmFieldSetup::mitEditClick);
    connect(mitDelete, &QAction::triggered, this, &TfrmFieldSetup::mitDeleteClick);
    connect(mitUp, &QAction::triggered, this, [this] { MoveRow(-1); });
    connect(mitDown, &QAction::triggered, this, [this] { MoveRow(1); });
    connect(btnUp, &QPushButton::clicked, this, [this] { MoveRow(-1); });
    connect(btnDown, &QPushButton::clicked, this, [this] { MoveRow(1); });
    connect(btnMakeIn, &QPushButton::clicked, this, &TfrmFieldSetup::btnMakeInClick);
    // OK is rerouted to Save, which reports its own errors and accepts by itself; Validate and
    // TryAccept are not used.
    disconnect(btnOK, &QPushButton::clicked, this, &TfrmDialog::btnOKClick);
    connect(btnOK, &QPushButton::clicked, this, &TfrmFieldSetup::Save);
    // At least 520x420, and larger if the layout needs it.
    resize(QSize(520, 420).expandedTo(minimumSizeHint()));
}

// Execute calls this once, before the dialog is shown; it makes one tree per PageTables entry, in
// that order.
void TfrmFieldSetup::BuildPages() {
    for (const auto &pt : PageTables) {
        const QString table = QLatin1String(pt[0]);
        auto *list = new QTreeWidget(pgcTables);
        list->setObjectName(QStringLiteral("lvw") + table);
        list->setColumnCount(3);
        list->setHeaderLabels({QStringLiteral("Название"), QStringLiteral("Тип"), QStringLiteral("Обозначение")});
        // The header is hidden; the columns are name, type name and caption.
        list->setHeaderHidden(true);
        list->setRootIsDecorated(false);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        list->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        list->setItemDelegate(new TPaddedItems(list));
        list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint &p) {
            pumFieldsPopup();
            pumFields->popup(list->viewport()->mapToGlobal(p));
        });
        connect(list, &QTreeWidget::itemDoubleClicked, this, [this] { mitEditClick(); });
        // Rows come from the table's layout in the order GetLayoutFieldNames gives, so the list
        // starts in form order; LayoutUnit is raised to at least 1.
        TqdLayout layout(dtmMain->TableMeta(table), dtmMain->FieldFilter(), qMax(1, dtmMain->LayoutUnit), fontMetrics());
        TqdFieldNameList rows;
        GetLayoutFieldNames(rows, layout);
        for (const auto &row : rows) {
            TqdNode *field = row.second;
            auto *item = new QTreeWidgetItem(list, {NodeText(field, QStringLiteral("name")),
                                                    UserFieldTypeNames().at(UserFieldTypeOfXType(NodeText(field, QStringLiteral("type")))),
                                                    NodeText(field, QStringLiteral("caption"))});
            // Rows loaded from the scheme are never new; fixed comes from the scheme field's flag.
            item->setData(0, NewRole, false);
            item->setData(0, FixedRole, SchemeFlag(field, QStringLiteral("fixed")));
        }
        Lists << list;
        pgcTables->addTab(list, QString::fromUtf8(pt[1]));
    }
}

QVector<TFieldSetupPage> TfrmFieldSetup::Pages() const {
    QVector<TFieldSetupPage> pages;
    for (int p = 0; p < Lists.size(); ++p) {
        // Page p takes its table and caption from PageTables[p], which holds only because
        // BuildPages filled Lists in that order.
        TFieldSetupPage page{QLatin1String(PageTables[p][0]), QString::fromUtf8(PageTables[p][1]), {}};
        QTreeWidget *list = Lists[p];
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            QTreeWidgetItem *item = list->topLevelItem(i);
            // Each row takes its name, type name and caption from the columns, and its new and
            // fixed flags from the roles.
            page.Rows << TFieldSetupRow{item->text(0), item->text(1), item->text(2), item->data(0, NewRole).toBool(),
                                        item->data(0, FixedRole).toBool()};
        }
        pages << page;
    }
    return pages;
}

// With no current tab the index is -1, and QVector::value returns null for it.
QTreeWidget *TfrmFieldSetup::CurrentList() const { return Lists.value(pgcTables->currentIndex()); }

void TfrmFieldSetup::pumFieldsPopup() {
    QTreeWidget *list = CurrentList();
    QTreeWidgetItem *item = list ? list->currentItem() : nullptr;
    // A current item that is not selected counts as no row.
    const bool row = item && item->isSelected();
    for (QAction *a : {mitEdit, mitUp, mitDown}) a->setEnabled(row);
    mitDelete->setEnabled(row && !item->data(0, FixedRole).toBool());
}

void TfrmFieldSetup::mitInsertClick() {
    QTreeWidget *list = CurrentList();
    if (!list) return;
    // The values proposed for a new field: type 0 and fixed name and caption, with name and type
    // editable.
    QString name = QStringLiteral("NewField"), caption = QStringLiteral("Новое поле");
    int type = 0;
    if (!TfrmFieldParams::Execute(name, type, true, caption)) return;
    // Appended at the end and made current; NewRole true makes the save write it as a new field.
    auto *item = new QTreeWidgetItem(list, {name, UserFieldTypeNames().at(type), caption});
    item->setData(0, NewRole, true);
    item->setData(0, FixedRole, false);
    list->setCurrentItem(item);
}

void TfrmFieldSetup::mitEditClick() {
    QTreeWidget *list = CurrentList();
    QTreeWidgetItem *item = list ? list->currentItem() : nullptr;
    if (!item) return;
    QString name = item->text(0), caption = item->text(2);
    int type = UserFieldTypeOfName(item->text(1));
    // Name and type can change only on new rows; on existing rows only the caption can change.
    if (!TfrmFieldParams::Execute(name, type, item->data(0, NewRole).toBool(), caption)) return;
    item->setText(0, name);
    item->setText(1, UserFieldTypeNames().at(type));
    item->setText(2, caption);
}

void TfrmFieldSetup::mitDeleteClick() {
    QTreeWidget *list = CurrentList();
    QTreeWidgetItem *item = list ? list->currentItem() : nullptr;
    // The key path comes without the menu's check.
    if (!item || item->data(0, FixedRole).toBool()) return;
    // Deleting a QTreeWidgetItem also takes it out of its tree.
    delete item;
}

// Moves the current row one place by taking it out and inserting it again; a move past either end,
// such as up from row 0 (to = -1), does nothing.
void TfrmFieldSetup::MoveRow(int by) {
    QTreeWidget *list = CurrentList();
    QTreeWidgetItem *item = list ? list->currentItem() : nullptr;
    if (!item) return;
    const int from = list->indexOfTopLevelItem(item);
    const int to = from + by;
    if (to < 0 || to >= list->topLevelItemCount()) return;
    list->takeTopLevelItem(from);
    list->insertTopLevelItem(to, item);
    // The take drops the current item and its selection, so both are set again, and the focus
    // returns to the list so the next key press moves the same row.
    list->setCurrentItem(item);
    item->setSelected(true);
    list->setFocus();
}

void TfrmFieldSetup::Save() {
    try {
        // Any error in the check, the template load, the name check or the make is shown, and the
        // dialog stays open.
        SaveFieldSetup(ProgramFolder(), dtmMain->RunScheme()->Tables(), Pages());
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
        return;
    }
    AppServices::MessageBox(QStringLiteral("Изменения будут применены при следующем запуске программы"), QStringLiteral("Ворсиль"),
                            AppServices::Icon::Information);
    // Accepts only after the save has succeeded.
    accept();
}

// Makes templates/scheme.xml from templates/scheme.in.xml with the same include folders as
// SaveFieldSetup; errors are shown and the dialog stays as it is.
void TfrmFieldSetup::btnMakeInClick() {
    try {
        const QString templates = QDir(ProgramFolder()).filePath(QStringLiteral("templates"));
        TqdMakeScm make;
        make.SetIncludeFolder(QStringLiteral("inc"), templates + QStringLiteral("/inc.qd"));
        make.SetIncludeFolder(QStringLiteral("common"), templates + QStringLiteral("/inc.common"));
        make.Make(templates + QStringLiteral("/scheme.in.xml"), templates + QStringLiteral("/ma.sql"),
                  templates + QStringLiteral("/scheme.xml"));
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
    }
}

bool TfrmFieldSetup::Execute() {
    // The dialog is made only after CheckAdmin returns.
    dtmMain->CheckAdmin();
    ExecuteForm<TfrmFieldSetup>(
        [](TfrmFieldSetup &d) {
            d.BuildPages();
        },
        [](TfrmFieldSetup &) {});
    // Returns false whether the dialog closed with OK or with Cancel.
    return false;
}
