/*
 * Adapts an IqdTableDataSet to Qt's table model protocol. Row and column counts are cached in
 * m_rows and m_columns and change only inside begin/end pairs, so views see counts that match the
 * signals they received. Each dataSet*AboutTo* slot opens a change and records it in m_pending;
 * the matching report closes it and falls back to a full reset when the change differs from what
 * was announced or the counts disagree. Lookups fetch rows from the data set on demand, and growth
 * reaches views through dataSetRowsFetched or dataSetCurrentChanged. While busy(), fetching and
 * fetched-row announcements are held off.
 */
#include "DataSetModel.h"

#include "Exceptions.h"

DataSetModel::DataSetModel(std::unique_ptr<IqdTableDataSet> dataSet, QObject *parent)
    : QAbstractTableModel(parent), m_ds(std::move(dataSet)) {
    // A null or inactive data set gives 0 by 0.
    syncCounts();
}

DataSetModel::~DataSetModel() = default;

// Counts are cached: a model reports the old count until a change is done.
void DataSetModel::syncCounts() {
    const bool active = m_ds && m_ds->IsActive();
    m_rows = active ? m_ds->RowCount() : 0;
    m_columns = active ? m_ds->FieldCount() : 0;
}

// A flat table: any valid parent has no rows.
int DataSetModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_rows; }
int DataSetModel::columnCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_columns; }

bool DataSetModel::isActive() const { return m_ds && m_ds->IsActive(); }
bool DataSetModel::allFetched() const { return !isActive() || m_ds->AllFetched(); }

QVariant DataSetModel::data(const QModelIndex &index, int role) const {
    // Bounds come from the cached counts, so a row the data set has fetched but the model has not
    // announced yet reads as nothing.
    if (!index.isValid() || index.row() >= m_rows || index.column() >= m_columns) return {};
    if (role == Qt::DisplayRole) return displayText(index.row(), index.column());
    // Null or empty values become an invalid QVariant; other numeric values become double, so 42
    // comes back as 42.0; everything else becomes text.
    if (role == ValueRole || role == Qt::EditRole) {
        const Variant v = value(index.row(), index.column());
        if (v.isNullOrEmpty()) return {};
        switch (v.type()) {
        case Variant::Type::Boolean: return v.toBool();
        case Variant::Type::String: return v.toString();
        default: return v.isNumeric() ? QVariant(v.toDouble()) : QVariant(v.toString());
        }
    }
    if (role == Qt::TextAlignmentRole)
        return fieldKind(index.column()) == IqdTableDataSet::FieldKind::Number ? int(Qt::AlignRight | Qt::AlignVCenter)
                                                                               : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) return {};
    if (orientation == Qt::Horizontal) return section < m_columns ? m_ds->FieldLabel(section) : QVariant();
    // Row headers count from 1, so section 0 shows 1.
    return section + 1;
}

// The interface's default always throws; data sets that write fields back override it.
void IqdTableDataSet::SetRowValue(int, int, const Variant &) { throw Exception(QStringLiteral("The list cannot be changed in place")); }

bool DataSetModel::canEdit(int field) const {
    return isActive() && field >= 0 && field < m_columns && m_ds->CanEditField(field);
}

Qt::ItemFlags DataSetModel::flags(const QModelIndex &index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Editable only within announced rows and fields the data set can write back.
    if (index.isValid() && index.row() < m_rows && canEdit(index.column())) f |= Qt::ItemIsEditable;
    return f;
}

void DataSetModel::setValue(int row, int field, const Variant &value) {
    if (row < 0 || row >= m_rows || !canEdit(field)) throw Exception(QStringLiteral("The list cannot be changed in place"));
    m_ds->SetRowValue(row, field, value);
}

bool DataSetModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::EditRole || !index.isValid()) return false;
    // An invalid or null QVariant becomes Null, Int and LongLong both become 64-bit integers, and
    // dates go through fromDateTime; any other type becomes text.
    Variant v = Variant::null();
    if (value.isValid() && !value.isNull()) {
        switch (value.typeId()) {
        case QMetaType::Bool: v = Variant(value.toBool()); break;
        case QMetaType::Int:
        case QMetaType::LongLong: v = Variant(value.toLongLong()); break;
        case QMetaType::Double: v = Variant(value.toDouble()); break;
        case QMetaType::QDate:
        case QMetaType::QDateTime: v = Variant::fromDateTime(value.toDateTime()); break;
        default: v = Variant(value.toString());
        }
    }
    // Any std::exception from the data set becomes false. No dataChanged is emitted here; views
    // learn of the change only if the data set reports it through dataSetRowChanged.
    try {
        setValue(index.row(), index.column(), v);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

bool DataSetModel::canFetchMore(const QModelIndex &parent) const {
    // Not while a change is announced: the rows fetched would go unannounced.
    return !parent.isValid() && !busy() && isActive() && !m_ds->AllFetched();
}

void DataSetModel::fetchMore(const QModelIndex &parent) {
    // m_rows is not changed here; it grows when dataSetRowsFetched or dataSetCurrentChanged sees
    // the data set's larger count.
    if (canFetchMore(parent)) m_ds->FetchRows(m_fetchBlock);
}

int DataSetModel::fieldIndex(const QString &name) const { return isActive() ? m_ds->FindFieldIndex(name.trimmed()) : -1; }

QString DataSetModel::fieldName(int field) const {
    return isActive() && field >= 0 && field < m_ds->FieldCount() ? m_ds->FieldName(field) : QString();
}

IqdTableDataSet::FieldKind DataSetModel::fieldKind(int field) const {
    return isActive() && field >= 0 && field < m_ds->FieldCount() ? m_ds->GetFieldKind(field) : IqdTableDataSet::FieldKind::Other;
}

// Views read while painting, where an exception has nowhere to go.
Variant DataSetModel::value(int row, int field) const {
    // Checked against the data set's own counts, unlike data(), so lookups can read rows that are
    // fetched but not yet announced.
    if (!isActive() || row < 0 || field < 0 || row >= m_ds->RowCount() || field >= m_ds->FieldCount()) return Variant::null();
    try {
        return m_ds->RowValue(row, field);
    } catch (const std::exception &) {
        return Variant::null();
    }
}

QString DataSetModel::displayText(int row, int field) const {
    if (!isActive() || row < 0 || field < 0 || row >= m_ds->RowCount() || field >= m_ds->FieldCount()) return {};
    try {
        return m_ds->RowDisplayText(row, field);
    } catch (const std::exception &) {
        return {};
    }
}

int DataSetModel::currentRow() const { return isActive() ? m_ds->CurrentRow() : -1; }

void DataSetModel::setCurrentRow(int row) {
    if (!isActive() || row < 0) return;
    // Fetches up to row and then clamps to the last row: asking for 500 when only 120 rows exist
    // selects 119.
    ensureRow(row);
    if (row >= m_ds->RowCount()) row = m_ds->RowCount() - 1;
    if (row >= 0 && row != m_ds->CurrentRow()) m_ds->SetCurrentRow(row);
}

bool DataSetModel::ensureRow(int row) {
    if (!isActive()) return false;
    while (row >= m_ds->RowCount() && !m_ds->AllFetched())
        if (m_ds->FetchRows(qMax(m_fetchBlock, row + 1 - m_ds->RowCount())) == 0) break;
    return row < m_ds->RowCount();
}

int DataSetModel::lastRow() {
    if (!isActive()) return -1;
    m_ds->FetchAllRows();
    return m_ds->RowCount() - 1;
}

void DataSetModel::goLast() {
    if (isActive()) m_ds->GoLast();
}

int DataSetModel::findPrefix(int field, const QString &prefix, int from, int step) {
    if (!isActive() || field < 0 || field >= m_ds->FieldCount()) return -1;
    step = step < 0 ? -1 : 1;
    // Only forward searches ask the data set first; a nullopt or a throw falls back to scanning,
    // while a returned -1 means none and is final.
    if (step > 0) {
        std::optional<int> found;
        try {
            found = m_ds->FindPrefix(field, prefix, from);
        } catch (const std::exception &) {
            found.reset();
        }
        if (found) return *found;
    }
    // Forward scans fetch as they go through ensureRow; backward scans look only at rows already
    // fetched, so a start beyond RowCount finds nothing.
    for (int r = qMax(0, from); step > 0 ? ensureRow(r) : (r >= 0 && r < m_ds->RowCount()); r += step) {
        if (value(r, field).toString().startsWith(prefix, Qt::CaseInsensitive)) return r;
        if (step < 0 && r == 0) break;
    }
    return -1;
}

namespace {
bool sameValue(const Variant &x, const Variant &v) {
    // A Null field value never matches.
    if (x.isNull()) return false;
    try {
        // When either side is a string, both are compared as text, so a key of 5 matches a field
        // holding "5"; a comparison that throws counts as a mismatch.
        return (x.isString() || v.isString()) ? x.toString() == v.toString() : x == v;
    } catch (const std::exception &) {
        return false;
    }
}
} // namespace

int DataSetModel::findValue(int field, const Variant &v) {
    // A null or empty value returns -1 without fetching.
    if (!isActive() || field < 0 || field >= m_ds->FieldCount() || v.isNullOrEmpty()) return -1;
    for (int r = 0; ensureRow(r); ++r)
        if (sameValue(value(r, field), v)) return r;
    return -1;
}

bool DataSetModel::lookupText(int keyField, const Variant &key, int field, QString &text, int &row) {
    row = -1;
    text.clear();
    if (!isActive() || keyField < 0 || keyField >= m_ds->FieldCount() || field < 0 || field >= m_ds->FieldCount() || key.isNullOrEmpty())
        return false;
    // First, rows already fetched are searched without any fetching.
    for (int r = 0; r < m_ds->RowCount(); ++r)
        if (sameValue(value(r, keyField), key)) {
            row = r;
            text = displayText(r, field);
            return true;
        }
    // Once everything is fetched, a miss is final.
    if (m_ds->AllFetched()) return false;
    std::optional<bool> found;
    try {
        found = m_ds->LookupText(keyField, key, field, text);
    } catch (const std::exception &) {
        found.reset();
    }
    // A direct answer leaves row at -1, because that row has not been fetched.
    if (found) return *found;
    // Otherwise it scans again from row 0, fetching until the key is found or the rows run out.
    row = findValue(keyField, key);
    if (row >= 0) text = displayText(row, field);
    return row >= 0;
}

// Closes an announced change as announced; a reset then puts right whatever
// really happened.
// Busy until the end signal is out: those watching it (views, Qt's model
// tester) may ask for more rows, which must wait for the next change.
void DataSetModel::endPending() {
    // Insert adds 1, Remove subtracts 1, and Move adds m_pendingBy: a move by -3 lowers m_rows by
    // 3 and ends as a removal. Fetch is not closed here; dataSetRowsFetched closes its own.
    if (m_pending == Pending::Insert) {
        ++m_rows;
        endInsertRows();
    } else if (m_pending == Pending::Remove) {
        --m_rows;
        endRemoveRows();
    } else if (m_pending == Pending::Move) {
        m_rows += m_pendingBy;
        if (m_pendingBy > 0) endInsertRows();
        else endRemoveRows();
    }
    m_pending = Pending::None;
}

void DataSetModel::dataSetAboutToReset() {
    // A second announcement of the same reset is ignored.
    if (m_resetting) return;
    // Any open insert, remove or move is closed first, so begin/end pairs never interleave with
    // the reset.
    endPending();
    // Marked first: whoever watches the model may read or fetch meanwhile.
    m_resetting = true;
    beginResetModel();
}

void DataSetModel::dataSetReset() {
    // A reset that was reported without an announcement is opened here, so beginResetModel and
    // endResetModel still pair up.
    if (!m_resetting) {
        endPending();
        m_resetting = true;
        beginResetModel();
    }
    syncCounts();
    endResetModel();
    m_resetting = false;
    // The current row is sent again, since the reset may have moved it.
    emit currentRowChanged(currentRow());
}

void DataSetModel::dataSetRowsFetched(int first, int last) {
    Q_UNUSED(first);
    Q_UNUSED(last);
    // first and last are not used; growth is measured against the cached count. While busy, the
    // rows are picked up later by the count check that ends the change, or by
    // dataSetCurrentChanged.
    if (!isActive() || busy()) return;
    const int now = m_ds->RowCount();
    if (now <= m_rows) return;
    // Marking the fetch pending makes canFetchMore false while views react to the insertion, so
    // they cannot start a nested fetch.
    m_pending = Pending::Fetch;
    beginInsertRows({}, m_rows, now - 1);
    m_rows = now;
    endInsertRows();
    m_pending = Pending::None;
}

void DataSetModel::dataSetRowAboutToBeInserted(int row) {
    // row may equal m_rows, which appends. An insertion ignored here reaches dataSetRowInserted
    // unannounced and causes a reset.
    if (busy() || row < 0 || row > m_rows) return;
    m_pending = Pending::Insert;
    m_pendingRow = row;
    beginInsertRows({}, row, row);
}

void DataSetModel::dataSetRowInserted(int row) {
    if (m_resetting) return;
    const bool announced = m_pending == Pending::Insert && m_pendingRow == row;
    endPending();
    // Resets when the insertion was not the announced one or the counts disagree, for example when
    // the data set fetched more rows in the meantime.
    if (!announced || m_rows != (isActive() ? m_ds->RowCount() : 0)) dataSetReset();
}

void DataSetModel::dataSetRowAboutToBeRemoved(int row) {
    if (busy() || row < 0 || row >= m_rows) return;
    m_pending = Pending::Remove;
    m_pendingRow = row;
    beginRemoveRows({}, row, row);
}

void DataSetModel::dataSetRowRemoved(int row) {
    if (m_resetting) return;
    const bool announced = m_pending == Pending::Remove && m_pendingRow == row;
    endPending();
    if (!announced || m_rows != (isActive() ? m_ds->RowCount() : 0)) dataSetReset();
}

void DataSetModel::dataSetRowChanged(int row) {
    // The whole row is reported as changed.
    if (busy() || row < 0 || row >= m_rows || m_columns == 0) return;
    emit dataChanged(index(row, 0), index(row, m_columns - 1));
}

void DataSetModel::dataSetPlacesAboutToMove(int at, int by) {
    // With at 10 and by 3, rows 10..12 are inserted; with at 10 and by -3, rows 7..9 are removed.
    if (busy() || by == 0 || at < 0 || at > m_rows || at + by < 0) {
        // Not as the rows stand here: a reset puts it right.
        dataSetAboutToReset();
        return;
    }
    // Sent before the begin signal, while views still show the old rows.
    emit placesAboutToMove(at, by);
    m_pending = Pending::Move;
    m_pendingRow = at;
    m_pendingBy = by;
    if (by > 0) beginInsertRows({}, at, at + by - 1);
    else beginRemoveRows({}, at + by, at - 1);
}

void DataSetModel::dataSetPlacesMoved(int at, int by) {
    if (m_resetting) {
        dataSetReset();
        return;
    }
    const bool announced = m_pending == Pending::Move && m_pendingRow == at && m_pendingBy == by;
    endPending();
    if (!announced || m_rows != (isActive() ? m_ds->RowCount() : 0)) {
        dataSetReset();
        return;
    }
    emit placesMoved(at, by);
}

void DataSetModel::dataSetCurrentChanged(int row) {
    // The cursor may land on rows the data set fetched but the model has not announced, for
    // example after goLast; those rows are announced first so the current row exists in the model.
    if (!busy() && isActive() && m_ds->RowCount() > m_rows) dataSetRowsFetched(m_rows, m_ds->RowCount() - 1);
    emit currentRowChanged(row);
}
