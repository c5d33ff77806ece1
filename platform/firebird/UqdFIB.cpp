/*
 * Adapts an FbDataSet to the table interface that DataSetModel reads, and hands out the single
 * model each data set owns. FbTableDataSet forwards reads, fetching and cursor moves to the data
 * set and maps column kinds to the model's few kinds. It writes a cell by edit, set and post,
 * cancelling on failure. It looks up one key's display text with a separate statement.
 * DataSetModelOf finds the model as a named direct child, or creates it and wires each data-set
 * signal to the matching model slot.
 */
#include "UqdFIB.h"

#include "FbStatement.h"

// Returns true when the field holds data; a null value reads as no data, and value is assigned in
// both cases.
bool TqdFIBDataSet::GetFieldData(FbField &field, Variant &value) const {
    value = field.value();
    return !value.isNull();
}

namespace {
class FbTableDataSet final : public IqdTableDataSet {
public:
    explicit FbTableDataSet(FbDataSet *ds) : m_ds(ds) {}

    int FindFieldIndex(const QString &name) const override { return m_ds->FindFieldIndex(name); }
    Variant GetFieldValue(int index) const override { return m_ds->GetFieldValue(index); }
    void SetFieldValue(int index, const Variant &value) override { m_ds->SetFieldValue(index, value); }

    bool IsActive() const override { return m_ds->isActive(); }
    int FieldCount() const override { return m_ds->fieldCount(); }
    QString FieldName(int f) const override { return m_ds->field(f)->fieldName(); }
    QString FieldLabel(int f) const override { return m_ds->field(f)->displayLabel(); }
    // Text and text blobs read as text, every numeric column kind as a number, dates, times and
    // datetimes as date-time, and any other kind as Other.
    FieldKind GetFieldKind(int f) const override {
        switch (m_ds->field(f)->kind()) {
        case FbColumn::Kind::Text:
        case FbColumn::Kind::TextBlob: return FieldKind::Text;
        case FbColumn::Kind::Boolean: return FieldKind::Boolean;
        case FbColumn::Kind::Integer:
        case FbColumn::Kind::SmallInt:
        case FbColumn::Kind::Int64:
        case FbColumn::Kind::Numeric:
        case FbColumn::Kind::Float:
        case FbColumn::Kind::Double: return FieldKind::Number;
        case FbColumn::Kind::Date:
        case FbColumn::Kind::Time:
        case FbColumn::Kind::DateTime: return FieldKind::DateTime;
        default: return FieldKind::Other;
        }
    }
    // Only plain text columns report a size, their declared length; text blobs and every other
    // kind report 0.
    int FieldSize(int f) const override {
        const FbField *fd = m_ds->field(f);
        return fd->kind() == FbColumn::Kind::Text ? fd->column().length : 0;
    }
    bool FieldReadOnly(int f) const override { return m_ds->field(f)->readOnly(); }
    int RowCount() const override { return m_ds->recordCount(); }
    bool AllFetched() const override { return m_ds->allFetched(); }
    int FetchRows(int n) override { return m_ds->fetchMore(n); }
    void FetchAllRows() override { m_ds->fetchAll(); }
    void GoLast() override { m_ds->last(); }
    std::optional<int> FindPrefix(int field, const QString &prefix, int from) override { return m_ds->findPrefixRow(field, prefix, from, 1); }
    Variant RowValue(int row, int f) const override { return m_ds->rowValue(row, f); }
    QString RowDisplayText(int row, int f) const override { return m_ds->rowDisplayText(row, f); }
    int CurrentRow() const override { return m_ds->recNo(); }
    void SetCurrentRow(int row) override { m_ds->setRecNo(row); }
    void EditRecord() override { m_ds->edit(); }
    // A field is editable only when the data set is open, has non-blank update SQL, the index is
    // in range and the field is not read-only. The range test comes before field(f), so an
    // out-of-range index never reaches it.
    bool CanEditField(int f) const override {
        return m_ds->isActive() && !m_ds->updateSql().trimmed().isEmpty() && f >= 0 && f < m_ds->fieldCount() && !m_ds->field(f)->readOnly();
    }
    // Moves the current record to the row before editing, so the cursor changes as a side effect.
    // If edit, set or post fails, the pending edit is cancelled, a failing cancel is swallowed,
    // and the first error is rethrown.
    void SetRowValue(int row, int f, const Variant &value) override {
        if (!CanEditField(f) || row < 0 || row >= m_ds->recordCount()) throw EFbLayerError(QStringLiteral("%1: the field cannot be changed").arg(m_ds->objectName()));
        m_ds->setRecNo(row);
        try {
            m_ds->edit();
            m_ds->SetFieldValue(f, value);
            m_ds->post();
        } catch (...) {
            try {
                m_ds->cancel();
            } catch (...) {
            }
            throw;
        }
    }

    // The select's rows stay on the server: it is asked about the one key.
    // Values a hook or a calculation supplies are only known to fetched rows.
    std::optional<bool> LookupText(int keyField, const Variant &key, int f, QString &text) override {
        // Returns nullopt when the data set is closed, a field-data hook is set, or either the key
        // or the display field is calculated.
        if (!m_ds->isActive() || m_ds->OnGetFieldData || m_ds->field(keyField)->calculated() || m_ds->field(f)->calculated())
            return std::nullopt;
        // Runs in the data set's own database and transaction, starting the transaction if it is
        // not active.
        FbStatement st(m_ds->database(), m_ds->transaction());
        st.setAutoStartTransaction(true);
        // Wraps the select, without its ORDER BY, as a subquery filtered on the key. For a key
        // field ID and display field NAME it reads: select first 1 q."NAME" from (...) q where
        // q."ID" = :"aVrLookupKey".
        st.setSql(QStringLiteral("select first 1 q.\"%1\" from (%2) q where q.\"%3\" = :\"aVrLookupKey\"")
                      .arg(m_ds->field(f)->fieldName(), FbDataSet::withoutOrderBy(m_ds->selectSql()), m_ds->field(keyField)->fieldName()));
        // The data set's macros and parameters are copied so the inner select yields the same
        // rows. The key parameter is set last.
        for (const QString &m : m_ds->selectStatement().macroNames()) st.setMacro(m, m_ds->macro(m));
        for (const QString &p : m_ds->paramNames()) st.setParam(p, m_ds->param(p));
        st.setParam(QStringLiteral("aVrLookupKey"), key);
        st.execute();
        // A missing key returns false and leaves text untouched. A found value is formatted
        // through the field, as that field formats its display text.
        const bool found = !st.eof();
        if (found) text = m_ds->field(f)->displayTextOf(st.value(0));
        st.close();
        return found;
    }

private:
    FbDataSet *m_ds;
};

// The object name that marks the model among the data set's children; a later call finds this
// model instead of making another.
const char *kModelName = "vrDataSetModel";
} // namespace

DataSetModel *DataSetModelOf(FbDataSet *ds) {
    if (!ds) return nullptr;
    // Only direct children are searched, so a model owned by a nested object is never returned.
    if (auto *m = ds->findChild<DataSetModel *>(QLatin1String(kModelName), Qt::FindDirectChildrenOnly)) return m;
    // The data set is the model's Qt parent, so the model is deleted with it.
    auto *m = new DataSetModel(std::make_unique<FbTableDataSet>(ds), ds);
    m->setObjectName(QLatin1String(kModelName));
    // Each data-set notification goes to its matching model slot, so resets, fetches, inserts,
    // removals, moves and cursor changes reach every view on the shared model.
    QObject::connect(ds, &FbDataSet::aboutToReset, m, &DataSetModel::dataSetAboutToReset);
    QObject::connect(ds, &FbDataSet::reset, m, &DataSetModel::dataSetReset);
    QObject::connect(ds, &FbDataSet::rowAboutToBeInserted, m, &DataSetModel::dataSetRowAboutToBeInserted);
    QObject::connect(ds, &FbDataSet::rowAboutToBeRemoved, m, &DataSetModel::dataSetRowAboutToBeRemoved);
    QObject::connect(ds, &FbDataSet::rowsFetched, m, &DataSetModel::dataSetRowsFetched);
    QObject::connect(ds, &FbDataSet::rowInserted, m, &DataSetModel::dataSetRowInserted);
    QObject::connect(ds, &FbDataSet::rowRemoved, m, &DataSetModel::dataSetRowRemoved);
    QObject::connect(ds, &FbDataSet::rowChanged, m, &DataSetModel::dataSetRowChanged);
    QObject::connect(ds, &FbDataSet::placesAboutToMove, m, &DataSetModel::dataSetPlacesAboutToMove);
    QObject::connect(ds, &FbDataSet::placesMoved, m, &DataSetModel::dataSetPlacesMoved);
    QObject::connect(ds, &FbDataSet::currentChanged, m, &DataSetModel::dataSetCurrentChanged);
    return m;
}
