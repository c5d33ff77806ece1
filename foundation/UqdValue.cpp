/*
 * A tree of named values reached by dotted paths. TqdValueList owns its children in a vector
 * sorted by CompareNames and finds them by binary search. A data-set node makes a field child on
 * first request, and that child reads the field again by name at each access. FindValue walks a
 * path piece by piece through Child, and the get and set helpers raise when the walk finds
 * nothing.
 */
#include "UqdValue.h"

#include "UqdClasses.h"

namespace {
EqdValueError expectedNoValue() { return EqdValueError(QStringLiteral("Expected no value")); }
EqdValueError valueNotFound() { return EqdValueError(QStringLiteral("Value not found")); }
} // namespace

// A binary search over the sorted items. When the name is missing, it returns the insertion point:
// with names [A, C], Locate("B") returns 1.
int TqdValueList::Locate(const QString &name, bool &found) const {
    int lo = 0, hi = static_cast<int>(m_items.size()) - 1;
    found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = CompareNames(m_items[mid].name, name);
        if (c < 0) lo = mid + 1;
        else if (c > 0) hi = mid - 1;
        else {
            found = true;
            return mid;
        }
    }
    return lo;
}

void TqdValueList::Add(const QString &name, TqdValue *value) {
    // The unique_ptr takes the value first, so it is still freed when the duplicate check raises.
    std::unique_ptr<TqdValue> owned(value);
    bool found = false;
    const int at = Locate(name, found);
    if (found) throw PlatformErrors::duplicateString();
    m_items.insert(m_items.begin() + at, Item{name, std::move(owned)});
}

TqdValue *TqdValueList::Find(const QString &name) const {
    bool found = false;
    const int at = Locate(name, found);
    return found ? m_items[at].value.get() : nullptr;
}

TqdValue *TqdValueList::Child(const QString &name) { return Find(name); }
Variant TqdValueList::GetValue() { throw expectedNoValue(); }
void TqdValueList::SetValue(const Variant &) { throw expectedNoValue(); }

TqdValue *TqdDataSetValue::Child(const QString &name) {
    if (TqdValue *v = Find(name)) return v;
    // A missing data set or an unknown field gives nullptr. A found field is added to the list, so
    // later requests are served by Find.
    if (!m_dataSet || m_dataSet->FindFieldIndex(name) < 0) return nullptr;
    auto *field = new TqdFieldValue(m_dataSet, name);
    Add(name, field);
    return field;
}

int TqdFieldValue::FieldIndex() const {
    const int i = m_dataSet->FindFieldIndex(m_fieldName);
    // The index is looked up at each call, so a field that has gone raises here.
    if (i < 0) throw EqdValueError(QStringLiteral("Field '%1' not found").arg(m_fieldName));
    return i;
}

Variant TqdFieldValue::GetValue() { return m_dataSet->GetFieldValue(FieldIndex()); }
void TqdFieldValue::SetValue(const Variant &value) { m_dataSet->SetFieldValue(FieldIndex(), value); }

TqdValue *FindValue(TqdValue *root, const QString &path) {
    TqdValue *v = root;
    for (const QString &piece : path.split(u'.')) {
        // A null at any step ends the walk. With a null root, or "a.x" where "a" has no child "x",
        // the result is nullptr.
        if (!v) return nullptr;
        v = v->Child(piece);
    }
    return v;
}

Variant GetValueByPath(TqdValue *root, const QString &path) {
    TqdValue *v = FindValue(root, path);
    // A path that reaches a list node finds it, but GetValue on a list raises "Expected no value".
    if (!v) throw valueNotFound();
    return v->GetValue();
}

void SetValueByPath(TqdValue *root, const QString &path, const Variant &value) {
    TqdValue *v = FindValue(root, path);
    if (!v) throw valueNotFound();
    v->SetValue(value);
}

void AddStringValue(TqdValueList *list, const QString &name, const QString &text) { list->Add(name, new TqdStringValue(text)); }
void AddDateTimeValue(TqdValueList *list, const QString &name, double value) { list->Add(name, new TqdDateTimeValue(value)); }
void AddDataSetValue(TqdValueList *list, const QString &name, IqdDataSet *dataSet) { list->Add(name, new TqdDataSetValue(dataSet)); }
