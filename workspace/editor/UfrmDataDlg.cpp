/*
 * Implements the generic record editor. Run builds a field tree and a TqdLayout from the table's
 * metadata and creates the editors through TDataDlgSite. It then pre-posts a new row, or holds the
 * version of an existing one, fills the editors and runs the modal loop. OK calls SaveRecord,
 * which writes the editors into the data set inside a write step and retries only after the user
 * settles a conflict. A cancelled new record has its pre-posted row deleted. Multi-choice fields
 * are kept as tMCData rows through the two MC queries, and Hooks() lets other code handle
 * hierarchical combos, list entry editing and templates.
 */
#include "UfrmDataDlg.h"
#include "UfrmDataDlgRefs.h"

#include "AppServices.h"
#include "FbDataSet.h"
#include "FbWriteStep.h"
#include "FbTransaction.h"
#include "MCList.h"
#include "FieldMC.h"
#include "New_Lookup.h"
#include "UcmpQDDateEdit.h"
#include "UcmpQDMCEdit.h"
#include "UcmpQDMaskEdit.h"
#include "UdtmMain.h"
#include "FieldMC.h"
#include "UdtmWork.h"
#include "UprgFieldControls.h"
#include "UprgUtils.h"
#include "UprgGuards.h"
#include "UqdFIB.h"
#include "UqdIcons.h"
#include "UqdImageList.h"
#include "UqdLayout.h"
#include "UqdScheme.h"
#include "UqdXTypes.h"
#include "UprgWidgetUtils.h"

#include <QColorDialog>
#include <QCursor>
#include <QEvent>
#include <QFrame>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QTimer>
#include <QToolButton>

// Clock can be replaced; the time menu, "now" and new-record times all read it.
std::function<QTime()> TfrmDataDlg::Clock = [] { return QTime::currentTime(); };
// A cancelled colour dialog gives an invalid colour, so the function returns false and leaves the
// colour untouched.
std::function<bool(QWidget *, QColor &)> TfrmDataDlg::ColorDialog = [](QWidget *parent, QColor &colour) {
    const QColor chosen = QColorDialog::getColor(colour, parent);
    if (!chosen.isValid()) return false;
    colour = chosen;
    return true;
};

TDataDlgHooks &TfrmDataDlg::Hooks() {
    // The hooks are built from DataDlgFamilies once, on the first call.
    static TDataDlgHooks hooks = DataDlgFamilies();
    return hooks;
}

// ---- TUpDown -----------------------------------------------------------------

TUpDown::TUpDown(QWidget *parent) : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this)) {
    m_up->setArrowType(Qt::UpArrow);
    m_down->setArrowType(Qt::DownArrow);
    for (QToolButton *b : {m_up, m_down}) {
        // With auto-repeat, holding an arrow emits repeated clicks, and each click is one Changing
        // signal.
        b->setAutoRepeat(true);
        // The arrows take no focus, so the number edit they step keeps it.
        b->setFocusPolicy(Qt::NoFocus);
    }
    connect(m_up, &QToolButton::clicked, this, [this] { emit Changing(true); });
    connect(m_down, &QToolButton::clicked, this, [this] { emit Changing(false); });
}

void TUpDown::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The lower arrow takes the odd pixel: a height of 21 gives an upper arrow of 10 and a lower
    // one of 11.
    const int half = height() / 2;
    m_up->setGeometry(0, 0, width(), half);
    m_down->setGeometry(0, half, width(), height() - half);
}

// ---- helpers -----------------------------------------------------------------

namespace {

// "-3" is the key of the "нет" entry of every lookup and the none value passed to the field
// controls; default lists leave it out of their rows.
const QString NoneKey = QStringLiteral("-3");

// The layout field's name has no prefix; the data set column is "f" followed by it.
QString FieldName(TqdRow &row) { return NodeText(row.Field(), QStringLiteral("name")); }

// A null or other non-string value counts as no key.
QString KeyText(const Variant &v) { return v.isString() ? v.toString().trimmed() : NoneKey; }

// The list's data set is looked up as the parent of the combo's list model.
FbDataSet *ListDataSetOf(TNewDBLookupControl *combo) {
    return combo && combo->ListSource() ? qobject_cast<FbDataSet *>(combo->ListSource()->parent()) : nullptr;
}

// Integer arithmetic truncates: 21 pixels at 144 dpi gives 31.
int ScaledPixels(const QWidget *w, int pixels) { return pixels * w->logicalDpiY() / 96; }

} // namespace

// ---- construction -----------------------------------------------------------

TfrmDataDlg::TfrmDataDlg(QWidget *owner) : TfrmDialog(owner) {
    // Run destroys the dialog itself through deleteLater, so closing it must not delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Many extra fields can make the editor taller than a screen: then its
    // fields scroll and OK and Cancel stay in view.
    WrapFieldArea();
    pbxFrame = new QWidget(Bevel1);
    pbxFrame->setObjectName(QStringLiteral("pbxFrame"));
    // This geometry is only the starting size; BuildControls resizes the frame to the layout.
    pbxFrame->setGeometry(12, 12, 237, 225);
    pbxScale = new QWidget(Bevel1);
    pbxScale->setObjectName(QStringLiteral("pbxScale"));
    // The form grows with its font as it was designed for one whose average
    // character is 5 pixels wide.
    const int scaled = qRound(41.0 * qMax(5, pbxScale->fontMetrics().averageCharWidth()) / 5.0);
    pbxScale->setGeometry(0, 0, scaled, scaled);
    // The box is never shown; it only carries the measured size for LayoutUnit.
    pbxScale->hide();
    pumTime = new QMenu(this);
    pumTime->setObjectName(QStringLiteral("pumTime"));
    // The time menu is rebuilt each time it opens, so its times follow the clock.
    connect(pumTime, &QMenu::aboutToShow, this, [this] { FillTimeMenu(); });
    pumDuration = new QMenu(this);
    pumDuration->setObjectName(QStringLiteral("pumDuration"));
    // Both MC queries start on the work transactions; LoadControls and SaveControls rebind them to
    // the data set's transactions before use.
    qryMCDataRead.setDatabase(&dtmMain->dtbMain);
    qryMCDataRead.setTransaction(&dtmMain->trnWorkRead);
    qryMCDataRead.setSql(QStringLiteral(
        "select d.\"fObject\", d.\"fRef\", d.\"fClass\", d.\"fVal\", m.\"fContent\" from \"tMCData\" d "
        "left join \"tMCDict\" m on (m.\"fObject\" = d.\"fVal\") where (d.\"fRef\" = :\"aRef\") and (d.\"fClass\" = :\"aClass\")"));
    qryMCDataWrite.setDatabase(&dtmMain->dtbMain);
    qryMCDataWrite.setTransaction(&dtmMain->trnWorkWrite);
    // The frame is the editors' area; the bevel keeps a margin of 12 around it.
    Bevel1->setMinimumSize(pbxFrame->geometry().right() + 13, pbxFrame->geometry().bottom() + 13);
    resize(QSize(261, 274).expandedTo(minimumSizeHint()));
}

TfrmDataDlg::~TfrmDataDlg() = default;

void TfrmDataDlg::CheckDataSet(FbDataSet *dataSet) { CheckNoAutoCommit(dataSet->autoCommit()); }

// A hidden active window is not used as the owner.
QWidget *TfrmDataDlg::DialogOwner() {
    QWidget *owner = QApplication::activeWindow();
    return owner && owner->isVisible() ? owner : nullptr;
}

// The unscaled 41-pixel box gives a unit of 4.
int TfrmDataDlg::LayoutUnit() const {
    // Rounded, not cut: a 9-point font (6-pixel characters) scales the box to
    // 49 pixels, and a unit of 4 would cut times and dates off in their edits.
    return qMax(1, qRound(pbxScale->width() / 10.0));
}

// Run passes its arguments here before anything is built; this base version ignores them.
void TfrmDataDlg::SetArgs(const QVector<Variant> &) {}

// RecordID is the trimmed key of the current row; Run remembers it so the opened row can be found
// again.
QString TfrmDataDlg::RecordID() const { return DataSet->fieldByName(QStringLiteral("fObject"))->asString().trimmed(); }

// Without parameters, or without that name, the value is null.
Variant TfrmDataDlg::GetParam(const QString &name) const {
    if (!Params || !Params->Exists(name)) return Variant::null();
    return Params->GetValue(name);
}

// This needs the layout, so it works only while Run is between building and cleanup; RowByName is
// given a name without the "f" prefix.
void TfrmDataDlg::SetFieldValue(const QString &name, const Variant &value) {
    TqdRow *row = Layout->RowByName(name);
    SetFieldControlValue(row->Editor(), row->Kind(), value, Variant(NoneKey));
}

Variant TfrmDataDlg::GetFieldValue(const QString &name) const {
    TqdRow *row = Layout->RowByName(name);
    return GetFieldControlValue(row->Editor(), row->Kind(), Variant(NoneKey));
}

// ---- Execute -----------------------------------------------------------------

bool TfrmDataDlg::Run(FbDataSet *dataSet, bool isNew, const QVector<Variant> &args, IqdVarListPtr params) {
    // Released after its pending messages, however Execute ends.
    auto release = qScopeGuard([this] {
        // The object is deleted after Run returns, so a caller must not touch the dialog once Run
        // has finished.
        hide();
        deleteLater();
    });
    Params = std::move(params);
    // The arguments are set before the extra fields and the layout are built.
    SetArgs(args);
    bool saved = false;
    {
        // The batch ends after the editors' layout is gone (the guards end in reverse order).
        const auto endBatch = BatchScope(*dtmWork);
        // The row callbacks of the combos hold pointers to layout rows, so the layout is deleted
        // only here, after the modal loop.
        auto cleanup = qScopeGuard([this] {
            HierCombos.clear();
            delete Layout;
            Layout = nullptr;
            delete ExtraFields;
            ExtraFields = nullptr;
        });
        DataSet = dataSet;
        IsNew = isNew;
        // AddExtraFields fills this tree, and the layout takes it in next to the table's own
        // fields.
        ExtraFields = new TqdNode(nullptr, QStringLiteral("fields"));
        AddExtraFields();
        Layout = new TqdLayout(
            dtmMain->TableMeta(TableName()), [](TqdNode *field) { return dtmMain->LayoutFieldFilter(field); },
            LayoutUnit(), pbxFrame->fontMetrics(), ExtraFields, qMax(0, LabelSpacing(pbxFrame) - LayoutUnit()));
        BuildControls();
        if (IsNew) {
            // A new record is inserted and posted before any editor is filled, so it already has
            // its key and row when InitNewControls and later saves run.
            PrePost();
            InitNewControls();
        } else {
            // The values shown are the ones a later save is checked against.
            DataSet->holdVersion();
            LoadControls();
        }
        // SaveRecord and DeleteAbandoned use this key to get back to the opened row if the data
        // set moves.
        m_openingID = RecordID();
        BeforeShow();
        FillDurationMenu();
        // The hierarchical combos are opened by a hook when one is set.
        if (Hooks().OpenHierCombos) Hooks().OpenHierCombos(*this);
        ArmModalHook(*this);
        // OK saves while the dialog is shown (accept); a failed save keeps it open.
        if (exec() == QDialog::Accepted && m_saved) {
            AfterSave();
            saved = true;
        } else if (IsNew) {
            DeleteAbandoned();
        }
    }
    // The contact sync starts after the batch has ended, whether or not anything was saved.
    dtmWork->StartContactSync();
    return saved;
}

void TfrmDataDlg::PrePost() {
    WriteStep(*DataSet, [this] {
        // The values of the current row's sort fields are copied into the new row, so it sorts
        // next to the row the user stood on; an empty data set copies none.
        QVector<QPair<FbField *, Variant>> sorted;
        if (!DataSet->isEmpty())
            for (const QString &name : DataSet->sortFields()) {
                // The key orders ties only: the new record gets its own.
                if (name == QLatin1String("fObject")) continue;
                FbField *f = DataSet->fieldByName(name);
                sorted.append({f, DataSet->rawValue(f->index())});
            }
        DataSet->insert();
        for (const auto &s : sorted) s.first->setValue(s.second);
        // InitNew runs after the copied values, so it can fill references that are still null.
        InitNew();
        DataSet->post();
    });
}

void TfrmDataDlg::accept() {
    // The dialog closes only after a successful save; on failure it stays open with what was
    // typed.
    if (!SaveRecord()) return;
    m_saved = true;
    TfrmDialog::accept();
}

bool TfrmDataDlg::SaveRecord() {
    // The loop runs again only when the user chose to save over another user's values.
    for (;;) {
        try {
            // When the data set has moved away from the opened row and that row cannot be found,
            // the save fails with a message and nothing is written.
            if (RecordID() != m_openingID && !DataSet->locate(QStringLiteral("fObject"), Variant(m_openingID)))
                throw Exception(QStringLiteral("Невозможно обновить редактируемый объект"));
            // The edit, the transfer from the editors, the MC rows and the post all run in one
            // write step.
            WriteStep(*DataSet, [this] {
                DataSet->edit();
                SaveControls();
                DataSet->post();
            });
            break;
        } catch (const EFbConflict &conflict) {
            // Someone else saved the record meanwhile: never written over
            // without the user's word; what was typed stays in the editors.
            if (conflict.kind() == EFbConflict::Kind::Deleted || !ResolveConflict(conflict)) {
                if (conflict.kind() == EFbConflict::Kind::Deleted) AppServices::ShowException(conflict);
                return false;
            }
        } catch (const std::exception &e) {
            // Everything typed stays in the editors; OK may be pressed again.
            AppServices::ShowException(e);
            return false;
        }
    }
    try {
        // The refresh comes after the loop, so it runs only after a successful post.
        DataSet->refresh();
    } catch (const std::exception &e) {
        // The record is saved: a failed re-read is told, not taken for a failed save.
        AppServices::ShowException(e);
    }
    return true;
}

QString TfrmDataDlg::ConflictDetails() {
    QVector<Variant> stored;
    // Without stored values there is nothing to compare, and the details are empty.
    if (!DataSet->storedValues(stored)) return QString();
    QStringList lines;
    const auto text = [](FbField *f, const Variant &v) { return v.isNullOrEmpty() ? QString() : f->displayTextOf(v).trimmed(); };
    for (int i = 0; i < Layout->RowCount(); ++i) {
        TqdRow *row = Layout->Rows(i);
        // Extra and multi-choice rows have no column of their own here.
        if (row->Extra() || row->Kind() == xkMultiCase) continue;
        FbField *f = DataSet->findField(u'f' + FieldName(*row));
        if (!f || f->calculated()) continue;
        const Variant now = stored.at(f->index());
        // The data set's current values are what the editors wrote, so a line is produced only
        // where the other user's stored text differs from this user's.
        if (text(f, now) == text(f, DataSet->rawValue(f->index()))) continue;
        // A reference shows its entry's name where the record carries one.
        QString shown = text(f, now);
        // For a reference column such as fContact, a stored fContactName is shown in place of the
        // key when it is not empty; the line then reads "Caption: name".
        if (FbField *name = DataSet->findField(f->fieldName() + QStringLiteral("Name")))
            if (!stored.at(name->index()).isNullOrEmpty()) shown = text(name, stored.at(name->index()));
        lines << CapitalizeFirst(NodeText(row->Field(), QStringLiteral("caption"))) + QStringLiteral(": ") + shown;
    }
    return lines.join(u'\n');
}

bool TfrmDataDlg::ResolveConflict(const EFbConflict &conflict) {
    QString details;
    // If the details fail, the question is still asked, only without them.
    try {
        details = ConflictDetails();
    } catch (const std::exception &) {
        // The question is asked without them.
    }
    const QString text = conflict.message() + QStringLiteral(".\nСохранить ваши значения поверх чужих или перечитать запись?");
    switch (AppServices::Choose(text, details.isEmpty() ? QString() : QStringLiteral("Значения другого пользователя:\n") + details,
                                {QStringLiteral("Сохранить поверх"), QStringLiteral("Перечитать")})) {
    case 0:
        // The next post is checked against the other user's version, so the retry writes over it.
        DataSet->acceptStoredVersion();
        return true;
    case 1:
        try {
            // The values and the counter together: the next OK is checked
            // against what is shown now.
            DataSet->rereadStored();
            LoadControls();
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
        }
        return false;
    // Any other answer, such as closing the question, keeps the dialog open with what was typed.
    default: return false;
    }
}

void TfrmDataDlg::DeleteAbandoned() {
    // Only the row pre-posted for this dialog is removed, wherever the data
    // set stands now; a row already gone leaves nothing to do.
    if (RecordID() != m_openingID && !DataSet->locate(QStringLiteral("fObject"), Variant(m_openingID))) return;
    // The delete runs in the data set's update transaction, which is committed on success and
    // rolled back on a throw.
    DataSet->updateTransaction()->commitOrRollback([this] { DataSet->deleteRecord(); });
}

void TfrmDataDlg::changeEvent(QEvent *event) {
    TfrmDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        const bool active = isActiveWindow();
        // FormActivate runs only when the window goes from inactive to active, not on every
        // activation change.
        if (active && !m_wasActive) FormActivate();
        m_wasActive = active;
    }
}

void TfrmDataDlg::FormActivate() { Activated(); }

// ---- record and editors -------------------------------------------------------

void TfrmDataDlg::InitNew() { dtmMain->FillNullRefFields(*DataSet, TableName()); }

void TfrmDataDlg::LoadControls() {
    for (int i = 0; i < Layout->RowCount(); ++i) {
        TqdRow *row = Layout->Rows(i);
        if (row->Extra()) continue;
        // A multi-choice row loads its chosen entries from tMCData by the record key and the
        // field's class, reading on the data set's own transaction.
        if (row->Kind() == xkMultiCase) {
            auto *edit = qobject_cast<TqdCustomMCEdit *>(row->Editor());
            qryMCDataRead.close();
            qryMCDataRead.setTransaction(DataSet->transaction());
            qryMCDataRead.setAutoStartTransaction(true);
            qryMCDataRead.setParam(QStringLiteral("aRef"), Variant(RecordID()));
            qryMCDataRead.setParam(QStringLiteral("aClass"), Variant(FieldMCClass(row->Field())));
            qryMCDataRead.execute();
            auto close = qScopeGuard([this] { qryMCDataRead.close(); });
            TqdMCList *list = edit->List();
            list->BeginUpdate();
            // The guard ends the list update even when reading a row throws.
            auto end = qScopeGuard([list] { list->EndUpdate(); });
            for (; !qryMCDataRead.eof(); qryMCDataRead.next())
                list->SetItem(qryMCDataRead.value(QStringLiteral("fVal")).toString().trimmed(),
                              qryMCDataRead.value(QStringLiteral("fContent")).toString());
            continue;
        }
        // Every other row is filled from the column "f" followed by the field name.
        SetFieldControlValue(row->Editor(), row->Kind(), DataSet->fieldByName(u'f' + FieldName(*row))->value(), Variant(NoneKey));
    }
    // After the first load, an edit that already has a positive number may not draw a new one from
    // its counter. The list is then dropped, so a reload after a conflict leaves CounterFree as it
    // is.
    if (CounterEdits) {
        for (const QPointer<TqdVrFloatEdit> &e : *CounterEdits)
            if (e && e->Value() > 0) e->CounterFree = false;
        CounterEdits.reset();
    }
}

// With create, the path defaults/datadlg/<table> is made as needed. Otherwise the nodes are only
// looked up, and InitNewControls tests the result with Exists().
TqdNode *TfrmDataDlg::DefaultsNode(bool create) const {
    TqdNode *settings = dtmMain->Settings();
    if (create)
        return settings->ForceChild(QStringLiteral("defaults"))->ForceChild(QStringLiteral("datadlg"))->ForceChild(TableName());
    return settings->ChildByName(QStringLiteral("defaults"))->ChildByName(QStringLiteral("datadlg"))->ChildByName(TableName());
}

bool TfrmDataDlg::ListHasKey(TNewDBLookupComboBox *combo, const QString &key) {
    FbDataSet *list = ListDataSetOf(combo);
    // A combo without an open list data set, or without an fObject column in it, has no keys.
    if (!list || !list->isActive()) return false;
    const int keyField = list->FindFieldIndex(QStringLiteral("fObject"));
    if (keyField < 0) return false;
    // The rows already fetched are searched first.
    for (int r = 0; r < list->recordCount(); ++r)
        if (list->rowValue(r, keyField).toString().trimmed() == key) return true;
    // A list that is fully fetched and lacks the key needs no query.
    if (list->allFetched()) return false;
    // The rest of the list stays on the server: ask it about the one key.
    FbStatement st(list->database(), list->transaction());
    st.setAutoStartTransaction(true);
    // The list's select, without its order by, becomes a subquery asking for at most one row with
    // the key; it gets the same macros and parameters as the list.
    st.setSql(QStringLiteral("select first 1 1 from (%1) q where q.\"fObject\" = :\"aVrListKey\"").arg(FbDataSet::withoutOrderBy(list->selectSql())));
    for (const QString &m : list->selectStatement().macroNames()) st.setMacro(m, list->macro(m));
    for (const QString &p : list->paramNames()) st.setParam(p, list->param(p));
    st.setParam(QStringLiteral("aVrListKey"), Variant(key));
    st.execute();
    const bool found = !st.eof();
    st.close();
    return found;
}

void TfrmDataDlg::InitNewControls() {
    TqdNode *defaults = DefaultsNode(false);
    for (int i = 0; i < Layout->RowCount(); ++i) {
        TqdRow *row = Layout->Rows(i);
        if (row->Extra()) continue;
        TqdNode *field = row->Field();
        const QString name = FieldName(*row);
        switch (row->Kind()) {
        case xkStringL:
            // A long-text memo starts with the template default stored for its table and field.
            if (auto *memo = qobject_cast<QPlainTextEdit *>(row->Editor()))
                // Templates are stored under the bare table and field names.
                memo->setPlainText(dtmWork->TemplateDefault(TableName(), name));
            break;
        case xkRefStr:
        case xkRef: {
            auto *combo = qobject_cast<TNewDBLookupComboBox *>(row->Editor());
            QString key = NoneKey;
            // A key the new record already holds (its owner from InitNew, such
            // as the contact a project is made for) comes before the remembered
            // one: SaveControls writes the editor's key back over the column.
            const QString own = DataSet->fieldByName(u'f' + name)->asString().trimmed();
            // A key the record already holds is used only when the combo's list still contains it.
            if (!own.isEmpty() && own != NoneKey && ListHasKey(combo, own)) {
                key = own;
            } else if (NodeText(field, QStringLiteral("usedef")) != QLatin1String("0")) {
                TqdNode *remembered = defaults->ChildByName(name);
                if (remembered->Exists()) {
                    const QString text = remembered->Content().AsString().trimmed();
                    // A remembered key is used only when it is not empty and the list still
                    // contains it; otherwise the combo starts at "нет".
                    if (!text.isEmpty() && ListHasKey(combo, text)) key = text;
                }
            }
            combo->SetKeyValue(Variant(key));
            break;
        }
        case xkRefHier:
            // A hierarchical combo always starts at "нет".
            if (auto *combo = qobject_cast<TNewDBLookupControl *>(row->Editor())) combo->SetKeyValue(Variant(NoneKey));
            break;
        default: {
            TqdNode *def = field->ChildByName(QStringLiteral("input_default"));
            // A plain field takes its input_default text, when one exists, through the same
            // conversion as loading.
            if (def->Exists()) SetFieldControlValue(row->Editor(), row->Kind(), Variant(def->Content().AsString()), Variant(NoneKey));
        }
        }
    }
    // A NewText parameter fills the name field, but only when the table has fName.
    if (Params && Params->Exists(QStringLiteral("NewText")) && DataSet->findField(QStringLiteral("fName")))
        SetFieldValue(QStringLiteral("Name"), Params->GetValue(QStringLiteral("NewText")));
}

void TfrmDataDlg::SaveControls() {
    qryMCDataRead.close();
    qryMCDataWrite.close();
    // Both queries are closed before use and again on every way out, including a throw.
    auto close = qScopeGuard([this] {
        qryMCDataRead.close();
        qryMCDataWrite.close();
    });
    // Reads run on the data set's transaction and writes on its update transaction, so the MC
    // changes belong to the same write step as the post.
    qryMCDataRead.setTransaction(DataSet->transaction());
    qryMCDataRead.setAutoStartTransaction(true);
    qryMCDataWrite.setTransaction(DataSet->updateTransaction());
    QSet<QString> chosen;
    QSet<QString> dropped;
    const QString recordId = RecordID();
    for (int i = 0; i < Layout->RowCount(); ++i) {
        TqdRow *row = Layout->Rows(i);
        if (row->Extra()) continue;
        const QString name = FieldName(*row);
        switch (row->Kind()) {
        case xkMultiCase: {
            auto *edit = qobject_cast<TqdCustomMCEdit *>(row->Editor());
            const QString mcClass = FieldMCClass(row->Field());
            chosen.clear();
            dropped.clear();
            // chosen starts with every key in the editor.
            for (int k = 0; k < edit->List()->Count(); ++k) chosen.insert(edit->List()->Items(k)->Key);
            qryMCDataRead.close();
            qryMCDataRead.setParam(QStringLiteral("aRef"), Variant(recordId));
            qryMCDataRead.setParam(QStringLiteral("aClass"), Variant(mcClass));
            qryMCDataRead.execute();
            for (; !qryMCDataRead.eof(); qryMCDataRead.next()) {
                const QString val = qryMCDataRead.value(QStringLiteral("fVal")).toString().trimmed();
                // Stored rows whose value is still chosen are kept and removed from chosen; the
                // rest are marked for deletion. For example, stored A and B with editor B and C
                // delete the row for A and insert C.
                if (!chosen.remove(val)) dropped.insert(qryMCDataRead.value(QStringLiteral("fObject")).toString().trimmed());
            }
            qryMCDataRead.close();
            for (const QString &id : std::as_const(dropped)) {
                qryMCDataWrite.close();
                qryMCDataWrite.setSql(QStringLiteral("execute procedure \"pObjectDelete\"(:\"aObject\", 0)"));
                qryMCDataWrite.setParam(QStringLiteral("aObject"), Variant(id));
                qryMCDataWrite.execute();
            }
            for (const QString &key : std::as_const(chosen)) {
                // Each new tMCData row gets its key from the gObject generator.
                const QString id = dtmMain->NewObjectIDWork(QStringLiteral("gObject"));
                qryMCDataWrite.close();
                qryMCDataWrite.setSql(QStringLiteral("execute procedure \"pMCDataInsert\"(:\"aObject\", :\"aRef\", :\"aClass\", :\"aVal\")"));
                qryMCDataWrite.setParam(QStringLiteral("aObject"), Variant(id));
                qryMCDataWrite.setParam(QStringLiteral("aRef"), Variant(recordId));
                qryMCDataWrite.setParam(QStringLiteral("aClass"), Variant(mcClass));
                qryMCDataWrite.setParam(QStringLiteral("aVal"), Variant(key));
                qryMCDataWrite.execute();
            }
            qryMCDataWrite.close();
            break;
        }
        case xkRefStr:
        case xkRef: {
            auto *combo = qobject_cast<TNewDBLookupComboBox *>(row->Editor());
            const QString chosenKey = KeyText(GetFieldControlValue(combo, row->Kind(), Variant(NoneKey)));
            // The key the editor shows is remembered as the next default whenever it is not "нет",
            // whether or not the list has it.
            if (chosenKey != NoneKey) DefaultsNode(true)->ForceChild(name)->Content().SetString(chosenKey);
            const QString key = KeyText(combo->KeyValue());
            // The column gets the combo's key only when the list contains it; any other key is
            // stored as "-3".
            DataSet->fieldByName(u'f' + name)->setValue(Variant(key != NoneKey && ListHasKey(combo, key) ? key : NoneKey));
            break;
        }
        default:
            // Every other kind is written from its editor as the control returns it.
            DataSet->fieldByName(u'f' + name)->setValue(GetFieldControlValue(row->Editor(), row->Kind(), Variant(NoneKey)));
        }
    }
}

// ---- building the editors -----------------------------------------------------

void TfrmDataDlg::BuildRefStrCombo(TqdRow &row, int index, TNewDBLookupComboBox *combo) {
    TqdNode *field = row.Field();
    TqdFIBDataSet *ds = dtmMain->NewWorkDataSet(combo);
    SetControlTag(ds, index);
    // The list comes from the RefStr SQL, which is given the table and field it belongs to.
    dtmMain->LoadDataSetSQL(*ds, QStringLiteral("RefStr"));
    const QString own = NodeText(field, QStringLiteral("table"));
    // A field's own table setting wins over the layout's table.
    const QString table = own.isEmpty() ? NodeText(Layout->Table(), QStringLiteral("name")) : own;
    const QString name = NodeText(field, QStringLiteral("name"));
    ds->setParam(QStringLiteral("aTable"), Variant(table));
    ds->setParam(QStringLiteral("aField"), Variant(name));
    // An entry appended to the list gets a new key and records its table and field.
    ds->OnNewRecord = [table, name](FbDataSet &d) {   // qryRefStrNewRecord
        dtmMain->AssignNewID(d, QStringLiteral("fObject"));
        d.fieldByName(QStringLiteral("fTable"))->setValue(Variant(table));
        d.fieldByName(QStringLiteral("fField"))->setValue(Variant(name));
    };
    ds->open();
    // The static "нет" row carries the key "-3".
    combo->StaticRows().Add(QStringLiteral("нет"), Variant(NoneKey));
    combo->SetListSource(DataSetModelOf(ds));
    combo->SetKeyField(QStringLiteral("fObject"));
    combo->SetListField(QStringLiteral("fValue"));
    combo->SetShowExtButton(true);
    TqdRow *r = &row;
    // The callbacks keep a pointer to the layout row, which stays valid until Run deletes the
    // layout.
    combo->OnAppendRecord = [this, r](TNewDBLookupComboBox *c, Variant &id) { if (Hooks().RefStrAppend) Hooks().RefStrAppend(*this, *r, c, id); };
    combo->OnEditRecord = [this, r](TNewDBLookupComboBox *c, bool &accept) { if (Hooks().RefStrEdit) Hooks().RefStrEdit(*this, *r, c, accept); };
    combo->OnDeleteRecord = [this, r](TNewDBLookupComboBox *c, bool &accept) { if (Hooks().RefStrDelete) Hooks().RefStrDelete(*this, *r, c, accept); };
}

void TfrmDataDlg::BuildRefCombo(TqdRow &row, int index, TNewDBLookupComboBox *combo) {
    TqdNode *field = row.Field();
    TqdFIBDataSet *ds = dtmMain->NewWorkDataSet(combo);
    SetControlTag(ds, index);
    ds->OnNewRecord = [](FbDataSet &d) { dtmMain->AssignNewID(d, QStringLiteral("fObject")); };   // qryRefNewRecord
    const QString ref = NodeText(field, QStringLiteral("ref"));
    // A "_DlgCombo" scheme for the referenced table supplies the SQL. Without one, a plain name
    // list of the table "t" followed by the ref is used, leaving out "-3" and ordered by name.
    TqdNode *scheme = dtmMain->FindDataset(ref, QStringLiteral("_DlgCombo"));
    if (scheme) {
        dtmMain->AssignDataSetSQL(*ds, scheme);
    } else {
        ds->setSelectSql(QStringLiteral("select r.\"fObject\", r.\"fName\" from \"t%1\" r where r.\"fObject\" <> '-3' order by r.\"fName\"").arg(ref));
    }
    // Only the first of the three user filter macros that the SQL has is set.
    if (ds->hasMacro(QStringLiteral("user_filter"))) ds->setMacro(QStringLiteral("user_filter"), dtmWork->ProjectUserFilter());
    else if (ds->hasMacro(QStringLiteral("user_filter_1"))) ds->setMacro(QStringLiteral("user_filter_1"), dtmWork->ProjectUserWhere());
    else if (ds->hasMacro(QStringLiteral("user_filter_n"))) ds->setMacro(QStringLiteral("user_filter_n"), dtmWork->ProjectUserAnd());
    if (ds->hasParam(QStringLiteral("aUser"))) ds->setParam(QStringLiteral("aUser"), Variant(dtmMain->CurrentUserID));
    ds->open();
    combo->StaticRows().Add(QStringLiteral("нет"), Variant(NoneKey));
    combo->SetListSource(DataSetModelOf(ds));
    combo->SetKeyField(QStringLiteral("fObject"));
    combo->SetListField(QStringLiteral("fName"));
    // Append, edit and delete buttons appear only for a scheme whose update SQL is not empty; the
    // plain name list never gets them.
    const bool buttons = scheme && !ds->updateSql().trimmed().isEmpty();
    combo->SetShowExtButton(buttons);
    if (buttons) {
        TqdRow *r = &row;
        combo->OnAppendRecord = [this, r](TNewDBLookupComboBox *c, Variant &id) { if (Hooks().RefAppend) Hooks().RefAppend(*this, *r, c, id); };
        combo->OnEditRecord = [this, r](TNewDBLookupComboBox *c, bool &accept) { if (Hooks().RefEdit) Hooks().RefEdit(*this, *r, c, accept); };
        combo->OnDeleteRecord = [this, r](TNewDBLookupComboBox *c, bool &accept) { if (Hooks().RefDelete) Hooks().RefDelete(*this, *r, c, accept); };
    }
}

// What the record editor adds to the editors every window builds alike.
class TDataDlgSite : public TFieldSite {
public:
    // The editors are built onto pbxFrame.
    explicit TDataDlgSite(TfrmDataDlg &dialog) : TFieldSite(dialog.pbxFrame), m_dialog(dialog) {
        Style.NewNumberEdit = [](QWidget *p) { return new TqdVrFloatEdit(p); };
        Style.TabLeavesMemo = true;   // Tab goes on to the next field, as everywhere in the editor
        Style.AlignedCheckBox = true;
        // A line is 21 pixels at 96 dpi and grows with the screen's dpi.
        LineHeight = ScaledPixels(&dialog, 21);
        CheckLeft = 2;
        CheckRight = 1;
        FramedMemo = true;
        PresetYear = false;
    }

    bool Builds(int kind) const override {
        // This site reports table and all enumeration kinds as not built by it.
        return kind != xkTable && kind != xkEnumRadio && kind != xkEnumCombo && kind != xkEnumComboEdit;
    }

    void TextBuilt(TqdRow &row, QWidget *edit) override {
        // A text edit's maximum length follows the length of its field type.
        static_cast<TqdEdit *>(edit)->SetMaxLength(dtmWork->TypeLength(NodeText(row.Field(), QStringLiteral("type"))));
    }

    void MemoFramed(TqdRow &, int index, QWidget *box, QWidget *memo) override {
        const int u = m_dialog.Layout->Unit();
        auto *templates = new QPushButton(QStringLiteral("Шаблоны"), box);
        SetControlTag(templates, index);
        // The button is 19 by 6 units, right-aligned with the memo and 25 units down; with a unit
        // of 4 that is 76 by 24 pixels at a top of 100.
        templates->setGeometry(memo->geometry().right() + 1 - 19 * u, 25 * u, 19 * u, 6 * u);
        TfrmDataDlg *d = &m_dialog;
        QObject::connect(templates, &QPushButton::clicked, d, [d, index] { d->spdTemplateClick(index); });
    }

    void FillLookup(TqdRow &row, int index, TNewDBLookupComboBox *combo) override {
        if (row.Kind() == xkRefStr) m_dialog.BuildRefStrCombo(row, index, combo);
        else m_dialog.BuildRefCombo(row, index, combo);
    }

    void TimeBuilt(TqdRow &row, QWidget *edit) override {
        auto *e = static_cast<TqdMaskEdit *>(edit);
        TfrmDataDlg *d = &m_dialog;
        // The last button of a time edit is the one that opens the menu.
        TqdEditButton *b = e->Buttons()->GetItem(e->Buttons()->Count() - 1);
        QObject::connect(b, &TqdEditButton::OnClick, d, [d, e] { d->TimeButtonClick(e); });
        // A time field gets the clock menu; every other kind built here gets the durations.
        QMenu *menu = row.Kind() == xkTime ? d->pumTime : d->pumDuration;
        e->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(e, &QWidget::customContextMenuRequested, d, [d, e, menu](const QPoint &p) {
            // The menu items fill whichever edit opened the menu last.
            d->m_popupComponent = e;
            menu->popup(e->mapToGlobal(p));
        });
    }

    void NumberBuilt(TqdRow &row, int index, TqdFloatEdit *edit) override {
        auto *e = static_cast<TqdVrFloatEdit *>(edit);
        // Every number edit may first draw a counter number; LoadControls takes that away from
        // edits that already hold one.
        e->CounterFree = true;
        if (row.Kind() != xkInteger) return;
        TqdNode *field = row.Field();
        if (field->ChildByName(QStringLiteral("visual"))->ChildByName(QStringLiteral("spin"))->Exists()) {
            auto *spin = new TUpDown(Parent);
            // The spin button is 17 pixels at 96 dpi and never less than 15, and the edit gives up
            // that width.
            const int w = qMax(15, ScaledPixels(&m_dialog, 17));
            QRect g = e->geometry();
            g.setWidth(g.width() - w);
            e->setGeometry(g);
            spin->setGeometry(g.right() + 1, g.top(), w, g.height());
            SetControlTag(spin, index);
            spin->setProperty("vrEdit", QVariant::fromValue(static_cast<QObject *>(e)));
            QObject::connect(spin, &TUpDown::Changing, e, [e, spin](bool up) {   // spnIntChangingEx
                const double v = e->Value() + (up ? 1 : -1);
                // A step never leaves the spin's Min to Max range.
                e->SetValue(qBound(static_cast<double>(spin->Min), v, static_cast<double>(spin->Max)));
            });
            spin->show();
        }
        if (!field->ChildByName(QStringLiteral("counter"))->Exists()) return;
        const QString counter = NodeText(field, QStringLiteral("counter"));
        TfrmDataDlg *d = &m_dialog;
        // The counter's button shows the meaning "next" rather than a blank face.
        if (!d->m_counterImages) {
            d->m_counterImages = new TqdImageList(d, 12, 12);
            d->m_counterImages->Add(IconImage(TqdIcon::Next, 12));
        }
        e->SetImages(d->m_counterImages);
        TqdEditButton *b = e->Buttons()->Add();
        b->SetImageIndex(0);
        QObject::connect(b, &TqdEditButton::OnClick, d, [d, e, counter] {
            try {
                d->CounterClick(e, counter);
            } catch (const std::exception &ex) {
                AppServices::ShowException(ex);
            }
        });
        // The list is made by the first counter edit and emptied by the first LoadControls.
        if (!d->CounterEdits) d->CounterEdits = std::make_unique<QVector<QPointer<TqdVrFloatEdit>>>();
        d->CounterEdits->append(e);
    }

    void ColourBuilt(int index, QPushButton *change) override {
        TfrmDataDlg *d = &m_dialog;
        QObject::connect(change, &QPushButton::clicked, d, [d, index] { d->ButtonColorClick(index); });
    }

    QWidget *BuildHier(TqdRow &row) override {
        // A hierarchical field cannot be built without this hook and fails the build.
        if (!TfrmDataDlg::Hooks().BuildHierCombo) throw EFieldControlError(QStringLiteral("unknown Xtype"));
        return TfrmDataDlg::Hooks().BuildHierCombo(m_dialog, row);
    }

private:
    TfrmDataDlg &m_dialog;
};

void TfrmDataDlg::BuildControls() {
    // The site is needed only while the editors are built.
    TDataDlgSite site(*this);
    BuildFieldEditors(*Layout, site);
    if (Hooks().LinkHierCombos) Hooks().LinkHierCombos(*this);
    // The bevel and the window grow by the same amounts as the frame. A layout 300 wide in a
    // 237-wide frame adds 63 to both.
    const int dw = Layout->Width() - pbxFrame->width();
    const int dh = Layout->Height() - pbxFrame->height();
    pbxFrame->resize(Layout->Width(), Layout->Height());
    Bevel1->setMinimumSize(Bevel1->minimumWidth() + dw, Bevel1->minimumHeight() + dh);
    resize(width() + dw, height() + dh);
}

// ---- menus and buttons --------------------------------------------------------

void TfrmDataDlg::FillTimeMenu() {
    pumTime->clear();
    QTime t = Clock();
    // Before 06:00, the list starts from 06:00.
    if (t < QTime(6, 0)) t = QTime(6, 0);
    // The first entry is the next half hour: 14:10 gives 14:30, and 14:40 gives 15:00.
    int minutes = t.minute() < 30 ? t.hour() * 60 + 30 : (t.hour() + 1) * 60;
    QAction *now = pumTime->addAction(QStringLiteral("Сейчас"));
    connect(now, &QAction::triggered, this, [this] { mitNowItemClick(); });
    pumTime->setDefaultAction(now);
    pumTime->addSeparator();
    // From 23:30 on, the next half hour is 24:00, and only "Сейчас" is listed.
    if (minutes >= 24 * 60) return;
    // The half hours run up to 23:00, because 23:30 is 1410 minutes and fails the test.
    for (; minutes < 23 * 60 + 30; minutes += 30) {
        const QString caption = QTime(minutes / 60, minutes % 60).toString(QStringLiteral("hh:mm"));
        QAction *a = pumTime->addAction(caption);
        connect(a, &QAction::triggered, this, [this, caption] { mitTimeItemClick(caption); });
    }
}

void TfrmDataDlg::FillDurationMenu() {
    pumDuration->clear();
    for (int i = 1; i <= 20; ++i) {
        // Twenty entries from 00:15 to 05:00 in steps of 15 minutes.
        const QString caption = QTime(0, 0).addSecs(i * 15 * 60).toString(QStringLiteral("hh:mm"));
        QAction *a = pumDuration->addAction(caption);
        connect(a, &QAction::triggered, this, [this, caption] { mitTimeItemClick(caption); });
    }
}

void TfrmDataDlg::TimeButtonClick(QWidget *edit) { PopupTimeMenu(edit, QCursor::pos()); }

void TfrmDataDlg::PopupTimeMenu(QWidget *edit, const QPoint &globalPos) {
    auto *mask = qobject_cast<TqdMaskEdit *>(edit);
    m_popupComponent = edit;
    // An edit whose mask starts with the three-part duration mask gets the duration menu; every
    // other edit gets the clock.
    QMenu *menu = mask && mask->EditMask().startsWith(QLatin1String("!99:99:99")) ? pumDuration : pumTime;
    menu->popup(globalPos);
}

void TfrmDataDlg::mitNowItemClick() {
    if (auto *e = qobject_cast<TqdMaskEdit *>(m_popupComponent.data())) e->SetText(Clock().toString(QStringLiteral("hh:mm")));
}

void TfrmDataDlg::mitTimeItemClick(const QString &caption) {
    auto *e = qobject_cast<TqdMaskEdit *>(m_popupComponent.data());
    if (!e) return;
    // A duration's edit holds days before the hours and minutes of the caption.
    const bool days = e->EditMask().startsWith(QLatin1String("!99:99:99"));
    // A duration edit given "01:30" shows "00:01:30".
    e->SetText(days && caption.size() == 5 ? QStringLiteral("00:") + caption : caption);
}

void TfrmDataDlg::ButtonColorClick(int rowIndex) {
    auto *shape = qobject_cast<TShape *>(Layout ? Layout->Rows(rowIndex)->Editor() : nullptr);
    if (!shape) return;
    QColor colour = shape->BrushColor();
    // A cancelled colour dialog leaves the shape's colour unchanged.
    if (ColorDialog(this, colour)) shape->SetBrushColor(colour);
}

void TfrmDataDlg::CounterClick(TqdVrFloatEdit *edit, const QString &counterName) {
    if (!edit->CounterFree) return;
    // The flag is cleared before the query, so each edit draws at most once, even when the draw
    // fails.
    edit->CounterFree = false;
    FbStatement q(&dtmMain->dtbMain, &dtmMain->trnWorkWrite);
    Variant value;
    // The number is drawn in its own write transaction and committed before the edit shows it,
    // apart from the record's save.
    dtmMain->trnWorkWrite.commitOrRollback([&] {
        q.setSql(QStringLiteral("select * from \"pCounterNext\"(:\"aNewValue\", :\"aName\")"));
        q.setParam(QStringLiteral("aNewValue"), Variant(-1));
        q.setParam(QStringLiteral("aName"), Variant(counterName));
        q.execute();
        value = q.value(QStringLiteral("oValue"));
        q.close();
    });
    edit->SetValue(value);
}

void TfrmDataDlg::spdTemplateClick(int rowIndex) {
    // Without a layout or a template hook, the button does nothing.
    if (!Layout || !Hooks().Template) return;
    TqdRow *row = Layout->Rows(rowIndex);
    auto *memo = qobject_cast<QPlainTextEdit *>(row->Editor());
    QString text = memo->toPlainText();
    // The memo changes only when the hook returns true.
    if (Hooks().Template(*this, *row, text)) memo->setPlainText(text);
}
