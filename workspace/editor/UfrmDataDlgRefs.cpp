/*
 * Supplies the record editor's hooks for lookup fields and memo templates. "refstr" and "refhier"
 * lists are edited through the name dialog, and "ref" lists through the dictionary record editor.
 * Each hierarchical combo is built by BuildHierCombo and registered in the dialog's HierCombos
 * under its field name. Only after every combo exists can LinkHierCombos add each combo to its
 * owner's Dependents and OpenHierCombos open each list, because both look owners up by name.
 * Clicking a combo then resets and reopens its dependents down the chain.
 */
#include "UfrmDataDlgRefs.h"

#include "AppServices.h"
#include "FbClient.h"
#include "FbDataSet.h"
#include "FbTransaction.h"
#include "FbWriteStep.h"
#include "New_Lookup.h"
#include "UdtmMain.h"
#include "UfrmDictDlg.h"
#include "UfrmMultiCase.h"
#include "UfrmName.h"
#include "UfrmTemplate.h"
#include "UprgFieldControls.h"
#include "UprgUtils.h"
#include "UqdHierCombo.h"
#include "UqdLayout.h"
#include "UqdScheme.h"
#include "UqdVarUtils.h"
#include "UqdXTypes.h"

namespace {

// Key of the static row of each hierarchical combo, and what KeyText yields for a null or blank
// key.
const QString NoneKey = QStringLiteral("-3");
// Owner parameter for lists whose combo has no owner field; new records of such a combo get it as
// fOwner.
const QString TopOwner = QStringLiteral("<top>");

// The field's caption with its first letter capitalised, used as the title of the name and
// dictionary dialogs.
QString Caption(TqdRow &row) { return CapitalizeFirst(NodeText(row.Field(), QStringLiteral("caption"))); }

// The list data set is the QObject parent of the combo's list source; null when the combo, its
// source or a data set parent is missing.
FbDataSet *ListOf(TNewDBLookupComboBox *combo) {
    return combo && combo->ListSource() ? qobject_cast<FbDataSet *>(combo->ListSource()->parent()) : nullptr;
}

FbDataSet &RequireList(TNewDBLookupComboBox *combo) {
    FbDataSet *ds = ListOf(combo);
    if (!ds) throw Exception(QStringLiteral("The lookup has no list data set"));
    return *ds;
}

// Checked before any data set is touched; a refusal throws Exception with the given message.
void RequireRight(TqdRow &row, const char *operation, const char *message) {
    if (!dtmMain->AclAllows(row.Field(), QString::fromLatin1(operation))) throw Exception(QString::fromUtf8(message));
}

const char *const NoAppend = "Недостаточно прав для добавления записи";
const char *const NoEdit = "Недостаточно прав для изменения записи";
const char *const NoDelete = "Недостаточно прав для удаления записи";
const char *const InUse = "Запись связана с другими записями и не может быть удалена";

// Deletes the list's current record in a transaction of its own; a record
// still referenced (SQL code -530) is kept and the user told so. True when
// it went.
bool DeleteListRecord(FbDataSet &ds) {
    try {
        WriteStep(ds, [&] { ds.deleteRecord(); });
        return true;
    } catch (const EFbError &e) {
        // Any other database error goes on to the caller.
        if (e.sqlCode() != -530) throw;
        AppServices::MessageBox(QString::fromUtf8(InUse), QStringLiteral("Ворсиль"), AppServices::Icon::Error);
        return false;
    }
}

// "refstr" and "refhier": the name dialog on the list's rows.
void NameAppend(TqdRow &row, TNewDBLookupComboBox *combo, Variant &id) {
    // Cleared first, so a refusal, a cancelled dialog or an exception leaves the caller with no
    // new key.
    id = Variant::null();
    RequireRight(row, "append", NoAppend);
    FbDataSet &ds = RequireList(combo);
    CheckNoAutoCommit(ds.autoCommit());
    // Read before append so the new record's fValue starts with what the user typed into the
    // combo.
    const QString typed = combo->TypedText();
    WriteStep(ds, [&] {
        ds.append();
        ds.fieldByName(QStringLiteral("fValue"))->setValue(Variant(typed));
        if (TfrmName::Execute(&ds, Caption(row))) {
            ds.post();
            id = Variant(ds.fieldByName(QStringLiteral("fObject"))->asString().trimmed());
        } else {
            ds.cancel();
        }
    });
}

void NameEdit(TqdRow &row, TNewDBLookupComboBox *combo, bool &accept) {
    RequireRight(row, "edit", NoEdit);
    FbDataSet &ds = RequireList(combo);
    CheckNoAutoCommit(ds.autoCommit());
    WriteStep(ds, [&] {
        ds.edit();
        if (TfrmName::Execute(&ds, Caption(row))) {
            ds.post();
            accept = true;
        } else {
            ds.cancel();
        }
    });
    // Runs whether the dialog was accepted or cancelled, so the list shows the stored values
    // either way.
    ds.refresh();
}

// The accept flag is left as the caller set it.
void NameDelete(TqdRow &row, TNewDBLookupComboBox *combo, bool &) {
    RequireRight(row, "delete", NoDelete);
    FbDataSet &ds = RequireList(combo);
    // With no current record there is nothing to delete, so the user is not asked.
    if (ds.isEmpty()) return;
    if (!AppServices::Confirm(QStringLiteral("Удалить запись?"), QStringLiteral("Ворсиль"))) return;
    DeleteListRecord(ds);
}

// "ref": the record editor on the referenced table.
IqdVarListPtr RefParams(TqdRow &row, bool withText, TNewDBLookupComboBox *combo) {
    // Name/value pairs for TfrmDictDlg: the table from the field's "ref" attribute and the form
    // caption from the row.
    QVector<Variant> p{Variant(QStringLiteral("TableName")), Variant(NodeText(row.Field(), QStringLiteral("ref"))),
                       Variant(QStringLiteral("FormCaption")), Variant(Caption(row))};
    // Only appends pass the typed text, as NewText.
    if (withText) p << Variant(QStringLiteral("NewText")) << Variant(combo->TypedText());
    return MakeVarList(p);
}

void RefAppend(TqdRow &row, TNewDBLookupComboBox *combo, Variant &id) {
    id = Variant::null();
    RequireRight(row, "append", NoAppend);
    FbDataSet &ds = RequireList(combo);
    // After a save the key is read, trimmed, from the list's current record.
    if (TfrmDataDlg::Execute<TfrmDictDlg>(&ds, true, {}, RefParams(row, true, combo)))
        id = Variant(ds.fieldByName(QStringLiteral("fObject"))->asString().trimmed());
}

void RefEdit(TqdRow &row, TNewDBLookupComboBox *combo, bool &accept) {
    RequireRight(row, "edit", NoEdit);
    FbDataSet &ds = RequireList(combo);
    if (ds.isEmpty()) return;
    // Accept mirrors whether the dictionary dialog saved.
    accept = TfrmDataDlg::Execute<TfrmDictDlg>(&ds, false, {}, RefParams(row, false, combo));
}

void RefDelete(TqdRow &row, TNewDBLookupComboBox *combo, bool &accept) {
    RequireRight(row, "delete", NoDelete);
    FbDataSet &ds = RequireList(combo);
    if (ds.isEmpty()) return;
    const QString question = QStringLiteral("Удалить ") + NodeText(row.Field(), QStringLiteral("caption")) + QStringLiteral(" и все связанные с ним записи?");
    if (!AppServices::Confirm(question, QStringLiteral("Ворсиль"))) return;
    accept = DeleteListRecord(ds);
}

// For example, null or "  " gives NoneKey, and " 12 " gives "12".
QString KeyText(const Variant &v) {
    const QString s = v.isNullOrEmpty() ? QString() : v.toString().trimmed();
    return s.isEmpty() ? NoneKey : s;
}

// The data set is reopened only when the owner key has exactly twelve characters. NoneKey or an
// empty key leaves it closed, so the list shows only its static row.
void ReopenUnder(TqdHierCombo *combo, const QString &owner) {
    TqdHierDataset *ds = combo->HierDataSet;
    ds->close();
    ds->setParam(QStringLiteral("aOwner"), Variant(owner));
    if (owner.size() == 12) ds->open();
}

QWidget *BuildHierCombo(TfrmDataDlg &dialog, TqdRow &row) {
    TqdNode *field = row.Field();
    TfrmDataDlg *dlg = &dialog;
    // The data set is owned by the combo.
    auto *combo = new TqdHierCombo(dialog.pbxFrame->parentWidget());
    auto *ds = new TqdHierDataset(combo);
    dtmMain->UseWorkTransactions(*ds, QStringLiteral("qryHier") + NodeText(field, QStringLiteral("name")));
    dtmMain->LoadDataSetSQL(*ds, QStringLiteral("RefHier"));
    const QString own = NodeText(field, QStringLiteral("class"));
    // The "class" attribute wins. When it is empty, table and field name are joined, e.g. table
    // Orders and field kind give "Orders.kind".
    ds->HierClass = own.isEmpty() ? dialog.TableName() + u'.' + NodeText(field, QStringLiteral("name")) : own;
    ds->Combo = combo;
    // New records get a fresh fObject and the current class. Their fOwner is the owner combo's
    // trimmed key (empty when null), or TopOwner when the field has no owner. FindOwnerCombo can
    // throw here if the owner is not registered.
    ds->OnNewRecord = [dlg, combo](FbDataSet &d) {
        dtmMain->AssignNewID(d, QStringLiteral("fObject"));
        QString owner = TopOwner;
        if (TqdHierCombo *o = FindOwnerCombo(*dlg, combo))
            owner = o->KeyValue().isNullOrEmpty() ? QString() : o->KeyValue().toString().trimmed();
        d.fieldByName(QStringLiteral("fOwner"))->setValue(Variant(owner));
        d.fieldByName(QStringLiteral("fClass"))->setValue(Variant(combo->HierClass));
    };
    ds->setParam(QStringLiteral("aClass"), Variant(ds->HierClass));
    combo->HierDataSet = ds;
    combo->HierClass = ds->HierClass;
    combo->FieldName = NodeText(field, QStringLiteral("name"));
    combo->OwnerField = NodeText(field, QStringLiteral("owner"));
    // The tag is the row's index in the layout, found by comparing addresses.
    for (int i = 0; i < dialog.Layout->RowCount(); ++i)
        if (dialog.Layout->Rows(i) == &row) SetControlTag(combo, i);
    // The static row lets the user choose none; its key is NoneKey.
    combo->StaticRows().Add(QStringLiteral("нет"), Variant(NoneKey));
    combo->SetListSource(DataSetModelOf(ds));
    combo->SetKeyField(QStringLiteral("fObject"));
    combo->SetListField(QStringLiteral("fValue"));
    combo->SetShowExtButton(true);
    TqdRow *r = &row;
    // The handlers keep a pointer to the row, so the row must outlive the combo.
    combo->OnAppendRecord = [r](TNewDBLookupComboBox *c, Variant &id) { NameAppend(*r, c, id); };
    combo->OnEditRecord = [r](TNewDBLookupComboBox *c, bool &accept) { NameEdit(*r, c, accept); };
    combo->OnDeleteRecord = [r](TNewDBLookupComboBox *c, bool &accept) { NameDelete(*r, c, accept); };
    combo->OnClick = [combo](TNewDBLookupControl *) { ResetHierDependents(combo); };
    // Keyed by field name; a second combo for the same name replaces the first.
    dialog.HierCombos.insert(combo->FieldName, combo);
    return combo;
}

void LinkHierCombos(TfrmDataDlg &dialog) {
    // Must run after every combo is built; an owner field naming a combo not yet registered
    // throws.
    for (QWidget *w : std::as_const(dialog.HierCombos)) {
        auto *combo = qobject_cast<TqdHierCombo *>(w);
        if (TqdHierCombo *owner = combo ? FindOwnerCombo(dialog, combo) : nullptr) owner->Dependents.append(combo);
    }
}

} // namespace

// Null when the combo has no owner field; throws when the owner field names no registered
// hierarchical combo.
TqdHierCombo *FindOwnerCombo(TfrmDataDlg &dialog, TqdHierCombo *combo) {
    if (combo->OwnerField.isEmpty()) return nullptr;
    auto *owner = qobject_cast<TqdHierCombo *>(dialog.HierCombos.value(combo->OwnerField));
    if (!owner) throw Exception(QStringLiteral("owner field \"%1\" for field %2 not found").arg(combo->OwnerField, combo->FieldName));
    return owner;
}

void OpenHierCombos(TfrmDataDlg &dialog) {
    for (QWidget *w : std::as_const(dialog.HierCombos)) {   // in field-name order
        auto *combo = qobject_cast<TqdHierCombo *>(w);
        if (!combo) continue;
        if (TqdHierCombo *owner = FindOwnerCombo(dialog, combo)) {
            // Opens under the owner's current key; an owner without a key gives NoneKey, so this
            // list stays closed.
            ReopenUnder(combo, KeyText(owner->KeyValue()));
        } else {
            // Combos without an owner always open under TopOwner.
            combo->HierDataSet->close();
            combo->HierDataSet->setParam(QStringLiteral("aOwner"), Variant(TopOwner));
            combo->HierDataSet->open();
        }
    }
}

// Each dependent is set to NoneKey and reopened under this combo's key. The recursion then reads
// that NoneKey, so grandchildren are closed. E.g. choosing a region reopens the cities under it
// and empties the streets below.
void ResetHierDependents(TqdHierCombo *combo) {
    const QString key = KeyText(combo->KeyValue());
    for (const QPointer<TqdHierCombo> &d : std::as_const(combo->Dependents)) {
        if (!d) continue;
        d->SetKeyValue(Variant(NoneKey));
        ReopenUnder(d, key);
        ResetHierDependents(d);
    }
}

// The shared multiple-choice hook is installed only when none is set, so one set earlier is kept;
// the record-editor hooks are built fresh on every call.
TDataDlgHooks DataDlgFamilies() {
    // The multiple-choice editors of every form open the same dialog.
    if (!FieldEditorHooks().MultiCase)
        FieldEditorHooks().MultiCase = [](TqdMCList &list, const QString &mcClass, const QString &caption) {
            return TfrmMultiCase::Execute(list, mcClass, caption);
        };
    TDataDlgHooks h;
    h.RefStrAppend = [](TfrmDataDlg &, TqdRow &row, TNewDBLookupComboBox *c, Variant &id) { NameAppend(row, c, id); };
    h.RefStrEdit = [](TfrmDataDlg &, TqdRow &row, TNewDBLookupComboBox *c, bool &accept) { NameEdit(row, c, accept); };
    h.RefStrDelete = [](TfrmDataDlg &, TqdRow &row, TNewDBLookupComboBox *c, bool &accept) { NameDelete(row, c, accept); };
    h.RefAppend = [](TfrmDataDlg &, TqdRow &row, TNewDBLookupComboBox *c, Variant &id) { RefAppend(row, c, id); };
    h.RefEdit = [](TfrmDataDlg &, TqdRow &row, TNewDBLookupComboBox *c, bool &accept) { RefEdit(row, c, accept); };
    h.RefDelete = [](TfrmDataDlg &, TqdRow &row, TNewDBLookupComboBox *c, bool &accept) { RefDelete(row, c, accept); };
    // The editor is keyed by table and field name; on true the memo takes the returned text.
    h.Template = [](TfrmDataDlg &dialog, TqdRow &row, QString &text) {
        return TfrmTemplate::Execute(dialog.TableName(), NodeText(row.Field(), QStringLiteral("name")), text);
    };
    h.BuildHierCombo = BuildHierCombo;
    h.LinkHierCombos = LinkHierCombos;
    h.OpenHierCombos = OpenHierCombos;
    return h;
}
