/*
 * An in-memory table: field definitions, rows of Variants and a current row, shown to views
 * through a DataSetModel made on first use. Opening, closing, emptying, appending and deleting
 * bracket their edit of the rows with the model's before and after notifications when a model
 * exists, then emit Changed; a value write only tells the model the row changed. RxTableDataSet
 * adapts the table to IqdTableDataSet for that model.
 */
#include "RxMemoryData.h"

#include "Exceptions.h"

// Forwards each call to the table; labels are the field names, no field is read-only and all rows
// count as fetched.
class RxTableDataSet final : public IqdTableDataSet {
public:
    explicit RxTableDataSet(TRxMemoryData *t) : m_t(t) {}

    int FindFieldIndex(const QString &name) const override { return m_t->FindField(name); }
    Variant GetFieldValue(int index) const override { return m_t->Value(index); }
    void SetFieldValue(int index, const Variant &value) override { m_t->SetValue(index, value); }

    bool IsActive() const override { return m_t->m_active; }
    int FieldCount() const override { return m_t->FieldCount(); }
    QString FieldName(int f) const override { return m_t->Field(f).Name; }
    QString FieldLabel(int f) const override { return m_t->Field(f).Name; }
    FieldKind GetFieldKind(int f) const override { return m_t->Field(f).Kind; }
    int FieldSize(int f) const override { return m_t->Field(f).Size; }
    bool FieldReadOnly(int) const override { return false; }
    int RowCount() const override { return m_t->RecordCount(); }
    bool AllFetched() const override { return true; }
    int FetchRows(int) override { return 0; }
    Variant RowValue(int row, int f) const override { return m_t->RecordValue(row, f); }
    QString RowDisplayText(int row, int f) const override { return m_t->GetRecordFieldText(row, f); }
    int CurrentRow() const override { return m_t->RecNo(); }
    void SetCurrentRow(int row) override { m_t->SetRecNo(row); }
    void EditRecord() override {}

private:
    TRxMemoryData *m_t;
};

TRxMemoryData::TRxMemoryData(QObject *parent) : QObject(parent) {}

TRxMemoryData::~TRxMemoryData() = default;

void TRxMemoryData::AddField(const QString &name, IqdTableDataSet::FieldKind kind, int size) {
    // Rows are built to the field count, so fields cannot change while the table is open.
    if (m_active) throw Exception(QStringLiteral("Cannot add field '%1' to an open table").arg(name));
    m_fields.append({name, kind, size});
}

int TRxMemoryData::FindField(const QString &name) const {
    for (int i = 0; i < m_fields.size(); ++i)
        if (m_fields[i].Name.compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

int TRxMemoryData::FieldByName(const QString &name) const {
    const int i = FindField(name);
    if (i < 0) throw Exception(QStringLiteral("Field '%1' not found").arg(name));
    return i;
}

void TRxMemoryData::RequireActive() const {
    if (!m_active) throw Exception(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void TRxMemoryData::Open() {
    if (m_active) return;
    // The model is told before and after the reset so views drop their rows in step.
    if (m_model) m_model->dataSetAboutToReset();
    m_rows.clear();
    m_current = 0;
    m_active = true;
    if (m_model) m_model->dataSetReset();
    emit Changed();
}

void TRxMemoryData::Close() {
    if (!m_active) return;
    if (m_model) m_model->dataSetAboutToReset();
    m_rows.clear();
    m_current = 0;
    m_active = false;
    if (m_model) m_model->dataSetReset();
    emit Changed();
}

void TRxMemoryData::EmptyTable() {
    RequireActive();
    if (m_model) m_model->dataSetAboutToReset();
    m_rows.clear();
    m_current = 0;
    if (m_model) m_model->dataSetReset();
    emit Changed();
}

void TRxMemoryData::SetRecNo(int row) {
    RequireActive();
    if (m_rows.isEmpty()) return;
    // The row is clamped into range: row 10 of 3 rows becomes 2 and -1 becomes 0; nothing is sent
    // when the current row stays the same.
    const int target = qBound(0, row, static_cast<int>(m_rows.size()) - 1);
    if (target == m_current) return;
    m_current = target;
    if (m_model) m_model->dataSetCurrentChanged(m_current);
}

Variant TRxMemoryData::Fit(int field, const Variant &value) const {
    const FieldDef &f = m_fields.at(field);
    // Null and empty values are stored as Null; text is cut to the field's size when it has one:
    // size 5 keeps abcde of abcdefg.
    if (value.isNullOrEmpty()) return Variant::null();
    if (f.Kind == IqdTableDataSet::FieldKind::Text) {
        const QString s = value.toString();
        return Variant(f.Size > 0 ? s.left(f.Size) : s);
    }
    return value;
}

void TRxMemoryData::AppendRecord(const QVector<Variant> &values) {
    RequireActive();
    QVector<Variant> row(m_fields.size(), Variant::null());
    // Missing trailing values stay Null and extra values are dropped.
    for (int i = 0; i < m_fields.size() && i < values.size(); ++i) row[i] = Fit(i, values[i]);
    const int at = m_rows.size();
    if (m_model) m_model->dataSetRowAboutToBeInserted(at);
    m_rows.append(row);
    // The appended row becomes current, and the model hears of both the insert and the move.
    m_current = at;
    if (m_model) {
        m_model->dataSetRowInserted(at);
        m_model->dataSetCurrentChanged(m_current);
    }
    emit Changed();
}

void TRxMemoryData::Delete() {
    RequireActive();
    if (m_rows.isEmpty()) throw Exception(QStringLiteral("Cannot perform this operation on an empty dataset"));
    const int at = m_current;
    if (m_model) m_model->dataSetRowAboutToBeRemoved(at);
    m_rows.removeAt(at);
    // Deleting the last row moves current to the new last row; an emptied table keeps 0 and sends
    // no current change.
    if (m_current >= m_rows.size()) m_current = qMax(0, static_cast<int>(m_rows.size()) - 1);
    if (m_model) {
        m_model->dataSetRowRemoved(at);
        if (!m_rows.isEmpty()) m_model->dataSetCurrentChanged(m_current);
    }
    emit Changed();
}

Variant TRxMemoryData::RecordValue(int row, int field) const {
    RequireActive();
    // An out-of-range row or field gives Null instead of raising.
    if (row < 0 || row >= m_rows.size() || field < 0 || field >= m_fields.size()) return Variant::null();
    return m_rows.at(row).at(field);
}

// Close empties the rows, so a closed table gives Null here rather than raising.
Variant TRxMemoryData::Value(int field) const { return m_rows.isEmpty() ? Variant::null() : RecordValue(m_current, field); }

void TRxMemoryData::SetValue(int field, const Variant &value) {
    RequireActive();
    if (m_rows.isEmpty()) throw Exception(QStringLiteral("Cannot perform this operation on an empty dataset"));
    m_rows[m_current][field] = Fit(field, value);
    if (m_model) m_model->dataSetRowChanged(m_current);
}

QString TRxMemoryData::GetRecordFieldText(int recordIndex, int field) const {
    const Variant v = RecordValue(recordIndex, field);
    // Null shows as empty text.
    return v.isNull() ? QString() : v.toString();
}

DataSetModel *TRxMemoryData::Model() {
    // Made on first use, parented to the table, and owning its adapter.
    if (!m_model) m_model = new DataSetModel(std::make_unique<RxTableDataSet>(this), this);
    return m_model;
}
