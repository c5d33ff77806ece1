/*
 * Holds the rows of a Firebird select in memory as an editable, scrollable list with a current
 * row, in one of two modes. In plain mode a cursor on m_select is read forward in blocks by
 * fetchMore. In windowed mode (m_win) helpers such as fetchMoreWindowed, holdCurrent and readLast
 * serve parts of the list, and m_base gives the list number of the first held row. FbField objects
 * read through their owning data set, and m_reading lets calculated fields and the OnGetFieldData
 * hook see one row. Editing runs edit or insert, then writeField, then post or cancel; post and
 * deleteRecord check a version counter for changes by others, run the modify SQL with parameters
 * bound from the row, and reread it. Changes to the row list are announced by Qt signals when
 * signalsOn() allows, and by fire() events around each step.
 */
#include "FbDataSet.h"

#include <algorithm>
#include <numeric>

#include "FbDatabase.h"
#include "FbFormat.h"
#include "FbSql.h"
#include "FbTransaction.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <cmath>

// ---- FbField ---------------------------------------------------------------

FbField::FbField(FbDataSet *owner, int index, const FbColumn &column) : m_owner(owner), m_index(index), m_column(column) {}

// The three date and time kinds; displayTextOf uses this to pick date formatting over number
// formatting when a display format is set.
bool FbField::isDateTime() const {
    return m_column.kind == FbColumn::Kind::Date || m_column.kind == FbColumn::Kind::Time ||
           m_column.kind == FbColumn::Kind::DateTime;
}

// Plain text and text blobs count as text; binary blobs do not.
bool FbField::isText() const { return m_column.kind == FbColumn::Kind::Text || m_column.kind == FbColumn::Kind::TextBlob; }

// While m_reading is set (during a calculation, the hook or rowDisplayText), the field reads that
// row instead of the current one, so a calculation that reads other fields sees one consistent
// row.
Variant FbField::value() const {
    if (m_owner->m_reading) return m_owner->readField(*m_owner->m_reading, m_index);
    return m_owner->readField(m_owner->m_current, m_index);
}

int FbField::asInteger() const {
    const Variant v = value();
    // Null reads as 0 instead of raising; asFloat and asBoolean treat null the same way.
    return v.isNull() ? 0 : v.toInt();
}

double FbField::asFloat() const {
    const Variant v = value();
    return v.isNull() ? 0.0 : v.toDouble();
}

bool FbField::asBoolean() const {
    const Variant v = value();
    return v.isNull() ? false : v.toBool();
}

QString FbField::displayText() const { return displayTextOf(value()); }

// Null or empty gives empty text. A display format wins: date kinds go through formatDateTime and
// numeric values through formatNumber, while a format on other values falls through to the kind
// switch. Without a format, dates show day.month.year and times hours:minutes:seconds, and every
// other kind uses the Variant's own text.
QString FbField::displayTextOf(const Variant &v) const {
    if (v.isNullOrEmpty()) return QString();
    if (!m_displayFormat.isEmpty()) {
        if (isDateTime()) return FbFormat::formatDateTime(m_displayFormat, v.toDateValue());
        if (v.isNumeric()) return FbFormat::formatNumber(m_displayFormat, v.toDouble());
    }
    switch (m_column.kind) {
    case FbColumn::Kind::Date: return FbFormat::formatDateTime(QStringLiteral("dd.mm.yyyy"), v.toDateValue());
    case FbColumn::Kind::Time: return FbFormat::formatDateTime(QStringLiteral("h:nn:ss"), v.toDateValue());
    default: return v.toString();
    }
}

// During Edit, edit() has filled the row's original copy, so this gives the value as it was before
// editing; outside editing original is empty and the current value is returned. An empty list
// gives null.
Variant FbField::oldValue() const {
    m_owner->requireActive();
    if (m_owner->m_rows.isEmpty()) return Variant::null();
    const auto &row = m_owner->m_rows[m_owner->m_current];
    if (!row.original.isEmpty()) return row.original.at(m_index);
    return row.values.at(m_index);
}

// Goes through writeField, so it raises unless the set is in Edit or Insert, and it refuses
// calculated fields.
void FbField::setValue(const Variant &value) { m_owner->writeField(m_index, value); }

// ---- EFbConflict ------------------------------------------------------------

EFbConflict::EFbConflict(Kind kind)
    : Exception(kind == Kind::Changed ? QStringLiteral("Запись изменена другим пользователем после того, как вы её открыли")
                                      : QStringLiteral("Запись удалена другим пользователем после того, как вы её открыли")),
      m_kind(kind) {}

// ---- FbDataSet -------------------------------------------------------------

FbDataSet::FbDataSet(QObject *parent) : QObject(parent) { m_select.setParamCheck(true); }

// The end listener captures this, so it is removed first; window statements are freed before the
// select is closed.
FbDataSet::~FbDataSet() {
    watchTransaction(nullptr);
    m_windowStatements.clear();
    m_select.close();
}

// Closes first so no open rows stay tied to the old database; the table indexes, m_leans, window
// statements and m_leanKey were built against the previous database and are dropped.
void FbDataSet::setDatabase(FbDatabase *database) {
    if (isActive()) close();
    m_database = database;
    m_select.setDatabase(database);
    m_tableIndexes.clear();
    m_leans.clear();
    m_windowStatements.clear();
    m_leanKey.clear();
}

// An open set is closed so its cursor does not stay on the old transaction; m_select follows the
// new one.
void FbDataSet::setTransaction(FbTransaction *transaction) {
    if (isActive()) close();
    m_transaction = transaction;
    m_select.setTransaction(transaction);
}

// An explicit transaction wins, else the database's default one, else null when there is no
// database; open() raises on null.
FbTransaction *FbDataSet::transaction() const {
    if (m_transaction) return m_transaction;
    return m_database ? m_database->defaultTransaction() : nullptr;
}

// Changes go through m_updateTransaction when one is set, else through the reading transaction.
FbTransaction *FbDataSet::updateTransaction() const { return m_updateTransaction ? m_updateTransaction : transaction(); }

// New SQL closes the set; the next open() runs the new text.
void FbDataSet::setSelectSql(const QString &sql) {
    if (isActive()) close();
    m_select.setSql(sql);
}

// Reading, moving and editing operations call this first, so use of a closed set raises
// EFbLayerError naming the set.
void FbDataSet::requireActive() const {
    if (m_state == State::Inactive)
        throw EFbLayerError(QStringLiteral("%1: Cannot perform this operation on a closed dataset").arg(m_name));
}

// Emits only on a real change; open, close and startInsert set m_state directly and emit
// stateChanged themselves.
void FbDataSet::setState(State s) {
    if (s == m_state) return;
    m_state = s;
    if (signalsOn()) emit stateChanged();
}

// At most one end listener is registered: the old one is removed by its id before the new
// transaction gets one, and null only unregisters, leaving m_listenerId at 0.
void FbDataSet::watchTransaction(FbTransaction *t) {
    if (m_watched == t) return;
    if (m_watched) m_watched->removeEndListener(m_listenerId);
    m_watched = t;
    m_listenerId = t ? t->addEndListener([this] { onTransactionEnd(); }) : 0;
}

// The cursor dies with its transaction: the rows held stay, and further
// ones are read later, after the last held one, in a new read transaction.
// Ending a transaction (closing the connection, the program's exit) never
// reads the rest of a list.
void FbDataSet::onTransactionEnd() {
    // Only a list not yet read to its end loses anything; a fully fetched list keeps all its rows
    // and needs no resume.
    if (!m_allFetched) m_cursorLost = true;
    // The ended transaction is no longer watched; resumeLostCursor watches the one it runs in.
    watchTransaction(nullptr);
}

// Runs the select again and steps past the rows held: by the key fields of
// the last held row when there are some, else by their number.
void FbDataSet::resumeLostCursor() {
    m_cursorLost = false;
    FbTransaction *t = transaction();
    // The transaction the cursor died with has ended, so a new one is started here before the
    // select runs again.
    t->startIfNeeded();
    m_select.close();
    // execute() leaves the first row fetched, so the loop below starts on it.
    m_select.execute();
    watchTransaction(t);
    // Key fields come from m_keyFields split on ';'; names that match no field are skipped.
    QVector<int> keyIdx;
    for (const QString &k : m_keyFields.split(u';', Qt::SkipEmptyParts))
        if (const int i = FindFieldIndex(k.trimmed()); i >= 0) keyIdx << i;
    // Only a row of the select's own marks the place.
    const Row *last = m_rows.size() <= m_leadingRows.size() ? nullptr : &m_rows.last();
    // Each pass counts one row of the new run. With keys, the loop stops on the row whose keys
    // equal the last held row's, so the next() in fetchMore reads the row after it. Without keys
    // it stops after as many rows as are held: with 50 held rows it stops on the 50th, and
    // fetchMore's next() reads the 51st.
    int passed = 0;
    while (!m_select.eof()) {
        ++passed;
        bool past;
        if (last && !keyIdx.isEmpty()) {
            past = true;
            for (int k : std::as_const(keyIdx)) past = past && m_select.value(k) == last->values.at(k);
        } else {
            past = passed >= m_rows.size();
        }
        // With no select row held, the loop stops on the first row of the new run.
        if (past || !last) break;
        m_select.next();
    }
    // The new run may have no row past the held ones, for example after rows were deleted
    // meanwhile; the list then counts as read to its end.
    if (m_select.eof()) {
        m_allFetched = true;
        m_select.close();
        watchTransaction(nullptr);
    }
}

// Calculated fields are appended after the select's columns when buildFields runs at open, so they
// can only be added while the set is closed.
void FbDataSet::addCalculatedField(const QString &name, FbColumn::Kind kind, CalcFunc calc) {
    if (isActive()) throw EFbLayerError(QStringLiteral("%1: fields cannot be added while the data set is open").arg(m_name));
    m_calcDefs.append({name, kind, std::move(calc)});
}

// The columns are the statement's plus one per calculated definition, in definition order. When
// the names match the existing fields case-insensitively and in the same order, the FbField
// objects are kept and only their column data is updated, so FbField pointers held across a reopen
// stay usable; otherwise every field is created anew.
void FbDataSet::buildFields(const FbStatement &from) {
    QVector<FbColumn> cols = from.columns();
    for (const CalcDef &d : std::as_const(m_calcDefs)) {
        FbColumn c;
        c.name = c.fieldName = d.name;
        c.kind = d.kind;
        cols.append(c);
    }
    bool same = static_cast<int>(m_fields.size()) == cols.size();
    for (int i = 0; same && i < cols.size(); ++i)
        same = m_fields[i]->fieldName().compare(cols[i].name, Qt::CaseInsensitive) == 0;
    if (same) {
        for (int i = 0; i < cols.size(); ++i) m_fields[i]->updateColumn(cols[i]);
        return;
    }
    m_fields.clear();
    for (int i = 0; i < cols.size(); ++i) m_fields.push_back(std::make_unique<FbField>(this, i, cols[i]));
    // The last m_calcDefs.size() fields are the calculated ones; readField and sortRows rely on
    // the same split.
    for (int i = cols.size() - m_calcDefs.size(); i < cols.size(); ++i) m_fields[i]->setCalculated(true);
}

// An open set is left as it is.
void FbDataSet::open() {
    if (isActive()) return;
    fire(BeforeOpen);
    FbTransaction *t = transaction();
    if (!m_database || !t)
        throw EFbLayerError(QStringLiteral("%1: no database or transaction").arg(m_name));
    t->startIfNeeded();
    m_base = 0;
    m_cursorLost = false;
    // The windowed path is taken only when asked for, with no leading rows and no row filter, and
    // when planWindows() agrees; when openWindowed() fails, control falls back to the plain open
    // below.
    if (m_windowed && m_leadingRows.isEmpty() && !m_rowFilter && planWindows()) {
        if (signalsOn()) emit aboutToReset();
        if (!openWindowed()) goto plain;
        m_state = State::Browse;
        if (signalsOn()) {
            emit reset();
            emit stateChanged();
        }
        fire(AfterOpen);
        fire(AfterScroll);
        return;
    }
plain:
    // m_win false marks plain mode for fetchMore, scrollTo and the other movers.
    m_win = false;
    m_select.execute();
    if (signalsOn()) emit aboutToReset();
    m_current = 0;
    startPlainRows(t);
    // A fresh list stands on its first row, and is at eof only when it is empty.
    m_bof = true;
    m_eof = m_rows.isEmpty();
    m_state = State::Browse;
    if (signalsOn()) {
        emit reset();
        emit stateChanged();
    }
    fire(AfterOpen);
    fire(AfterScroll);
}

// Leading rows come first, padded with nulls to the field count, and the select's rows follow
// them. The cursor advances to the first row that passes m_rowFilter; when none passes, the cursor
// closes and the list is complete. Otherwise that row and up to m_fetchBlock - 1 more are read
// now: a block of 100 gives one row here and up to 99 from fetchMore.
void FbDataSet::startPlainRows(FbTransaction *t) {
    buildFields(m_select);
    m_rows.clear();
    m_allFetched = false;
    for (const QVector<Variant> &values : std::as_const(m_leadingRows)) {
        Row r;
        r.id = m_nextId++;
        r.values = values;
        r.values.resize(static_cast<int>(m_fields.size()), Variant::null());   // columns not given are null
        m_rows.append(std::move(r));
    }
    watchTransaction(t);
    // execute() fetched the first row already.
    while (m_rowFilter && !m_select.eof() && !m_rowFilter(m_select)) m_select.next();
    if (m_select.eof()) {
        m_allFetched = true;
        m_select.close();
        watchTransaction(nullptr);
    } else {
        m_rows.append(readCurrentStatementRow(m_select));
        fetchMore(m_fetchBlock - 1);
    }
}

// The cursor is closed and unwatched before rows are dropped. A closed set reads as bof and eof
// with everything fetched, so fetchMore returns at once.
void FbDataSet::close() {
    if (!isActive()) return;
    fire(BeforeClose);
    m_select.close();
    watchTransaction(nullptr);
    if (signalsOn()) emit aboutToReset();
    closeWindows();
    m_rows.clear();
    m_current = 0;
    m_bof = m_eof = true;
    m_allFetched = true;
    m_state = State::Inactive;
    if (signalsOn()) {
        emit reset();
        emit stateChanged();
    }
    fire(AfterClose);
}

// Each row gets a new id from m_nextId, which bookmarks refer to; the const_cast lets this const
// reader advance the counter. Calculated slots stay as default Variants and are worked out on
// demand by readField.
FbDataSet::Row FbDataSet::readCurrentStatementRow(const FbStatement &st) const {
    Row r;
    r.id = const_cast<FbDataSet *>(this)->m_nextId++;
    const int n = st.fieldCount();
    r.values.resize(n + m_calcDefs.size());
    for (int i = 0; i < n; ++i) r.values[i] = st.value(i);
    return r;
}

// Windowed lists have their own fetching. A lost cursor is resumed first, and a resume that
// reaches the end ends fetching. Rows rejected by m_rowFilter are skipped and do not count toward
// n, so the result is the number of rows added, not read. rowsFetched covers their range: with 200
// rows held and 50 added it reports 200 to 249.
int FbDataSet::fetchMore(int n) {
    if (m_win) return fetchMoreWindowed(n);
    if (m_allFetched || n <= 0) return 0;
    if (m_cursorLost) {
        resumeLostCursor();
        if (m_allFetched) return 0;
    }
    const int first = static_cast<int>(m_rows.size());
    int got = 0;
    while (got < n) {
        if (!m_select.isOpen() || !m_select.next()) {
            m_allFetched = true;
            m_select.close();
            break;
        }
        if (m_rowFilter && !m_rowFilter(m_select)) continue;
        m_rows.append(readCurrentStatementRow(m_select));
        ++m_rowsRead;
        ++got;
    }
    // Once the end is reached the transaction is no longer watched, so its end cannot mark a
    // complete list as lost.
    if (m_allFetched) watchTransaction(nullptr);
    if (got && signalsOn()) emit rowsFetched(first, first + got - 1);
    return got;
}

void FbDataSet::fetchAll() {
    requireActive();
    // A windowed list is not read whole; countRows finds its total instead.
    if (m_win) {
        countRows();
        return;
    }
    while (!m_allFetched) fetchMore(4096);
}

// Only plain lists are sorted here; pending edits are posted and every row is read before sorting.
void FbDataSet::sortRows(const RowLess &less) {
    requireActive();
    if (m_win) throw EFbLayerError(QStringLiteral("%1: a list read by window is ordered by the server").arg(m_name));
    finishPending();
    fetchAll();
    if (signalsOn()) emit aboutToReset();
    // Calculated values are worked out once per row, not at each comparison;
    // the rows' own values are the keys (moved, not copied), their calculated
    // slots emptied again afterwards.
    const int n = static_cast<int>(m_rows.size());
    const int fields = static_cast<int>(m_fields.size());
    // The index where calculated fields start: 10 fields with 2 calculated gives firstCalc 8 and
    // calculated slots 8 and 9.
    const int firstCalc = fields - static_cast<int>(m_calcDefs.size());
    QVector<QVector<Variant>> keys(n);
    QVector<Variant> calculated(fields - firstCalc);
    for (int r = 0; r < n; ++r) {
        // Calculated values are read before the row's values are moved out, since readField needs
        // the row intact.
        for (int f = firstCalc; f < fields; ++f) calculated[f - firstCalc] = readField(r, f);
        keys[r] = std::move(m_rows[r].values);
        // A row shorter than the field count is padded so each key has one slot per field.
        if (keys[r].size() < fields) keys[r].resize(fields);
        for (int f = firstCalc; f < fields; ++f) keys[r][f] = std::move(calculated[f - firstCalc]);
    }
    QVector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps equal rows in their read order; the comparator sees whole value vectors,
    // calculated values included.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return less(keys[a], keys[b]); });
    QVector<Row> sorted;
    sorted.reserve(n);
    for (int i : std::as_const(order)) {
        Row row = std::move(m_rows[i]);
        row.values = std::move(keys[i]);
        // Calculated slots are emptied so later reads work them out again.
        for (int f = firstCalc; f < fields; ++f) row.values[f] = Variant();
        sorted.append(std::move(row));
    }
    takeSortedRows(std::move(sorted));
}

// order must be a permutation of the held rows: its size must equal the row count and each index
// must appear once. For 3 rows, {2,0,1} puts the third row first, while {0,0,1} raises on the
// second 0.
void FbDataSet::orderRows(const QVector<int> &order) {
    requireActive();
    if (m_win) throw EFbLayerError(QStringLiteral("%1: a list read by window is ordered by the server").arg(m_name));
    finishPending();
    fetchAll();
    const int n = static_cast<int>(m_rows.size());
    if (order.size() != n) throw EFbLayerError(QStringLiteral("%1: an order of %2 rows for %3").arg(m_name).arg(order.size()).arg(n));
    QVector<bool> seen(n, false);
    for (int i : order) {
        if (i < 0 || i >= n || seen[i]) throw EFbLayerError(QStringLiteral("%1: row %2 out of the order").arg(m_name).arg(i));
        seen[i] = true;
    }
    if (signalsOn()) emit aboutToReset();
    QVector<Row> sorted;
    sorted.reserve(n);
    for (int i : order) sorted.append(std::move(m_rows[i]));
    takeSortedRows(std::move(sorted));
}

// The rows in their new order become the list, its first row current.
void FbDataSet::takeSortedRows(QVector<Row> &&sorted) {
    m_rows = std::move(sorted);
    m_current = 0;
    m_bof = true;
    m_eof = m_rows.isEmpty();
    if (signalsOn()) {
        emit reset();
        // currentChanged carries the list number m_base + m_current, as the other signals here do.
        emit currentChanged(m_base + m_current);
    }
}

// Case-insensitive lookup that gives null when no field matches, where fieldByName raises instead.
FbField *FbDataSet::findField(const QString &name) const {
    const int i = FindFieldIndex(name);
    return i < 0 ? nullptr : m_fields[i].get();
}

FbField *FbDataSet::fieldByName(const QString &name) const {
    FbField *f = findField(name);
    if (!f) throw EFbLayerError(QStringLiteral("%1: Field '%2' not found").arg(m_name, name));
    return f;
}

// Linear and case-insensitive; the first of two equal names wins, and -1 means none.
int FbDataSet::FindFieldIndex(const QString &name) const {
    for (int i = 0; i < static_cast<int>(m_fields.size()); ++i)
        if (m_fields[i]->fieldName().compare(name, Qt::CaseInsensitive) == 0) return i;
    return -1;
}

// Goes through the field, so calculation and the OnGetFieldData hook apply.
Variant FbDataSet::GetFieldValue(int index) const { return field(index)->value(); }

void FbDataSet::SetFieldValue(int index, const Variant &value) { writeField(index, value); }

// The current row's stored value, without calculation or the hook; calculated slots hold an empty
// Variant here.
Variant FbDataSet::rawValue(int fieldIndex) const {
    requireActive();
    if (m_rows.isEmpty()) return Variant::null();
    return m_rows[m_current].values.at(fieldIndex);
}

// row indexes the held rows, not the list number; an empty list or an out-of-range row reads as
// null instead of raising.
Variant FbDataSet::readField(int row, int fieldIndex) const {
    requireActive();
    if (m_rows.isEmpty() || row < 0 || row >= m_rows.size()) return Variant::null();
    return readField(m_rows[row], fieldIndex);
}

// calc is the field's position among the calculated fields and negative for select columns: with
// 10 fields and 2 calculated, field 9 gives calc 1.
Variant FbDataSet::readField(const Row &row, int fieldIndex) const {
    const int calc = fieldIndex - (static_cast<int>(m_fields.size()) - m_calcDefs.size());
    // A calculation or the hook may read other fields: they come from the same row.
    const Row *saved = m_reading;
    m_reading = &row;
    // The guard restores the previous row even when a calculation raises, so nested reads unwind
    // to their own row.
    auto restore = qScopeGuard([&] { m_reading = saved; });
    if (calc >= 0) return m_calcDefs.at(calc).calc(*this);
    if (OnGetFieldData) {
        Variant v;
        bool handled = false;
        // When the hook sets handled, its value is the result, or null when it returns false; when
        // it does not set handled, the stored value is returned.
        const bool hasData = OnGetFieldData(*m_fields[fieldIndex], v, handled);
        if (handled) return hasData ? v : Variant::null();
    }
    return row.values.at(fieldIndex);
}

// row is a list number; heldRow resolves it to a held row, and when it gives none the value is
// null.
Variant FbDataSet::rowValue(int row, int fieldIndex) const {
    requireActive();
    const Row *r = heldRow(row);
    return r ? readField(*r, fieldIndex) : Variant::null();
}

// displayText reads through m_reading, so the field's own formatting applies to the given row
// without moving the current row.
QString FbDataSet::rowDisplayText(int row, int fieldIndex) const {
    requireActive();
    const Row *r = heldRow(row);
    if (!r) return QString();
    const Row *saved = m_reading;
    m_reading = r;
    auto restore = qScopeGuard([&] { m_reading = saved; });
    return m_fields[fieldIndex]->displayText();
}

// 0 stands for no row, as rowOf treats it.
FbDataSet::Bookmark FbDataSet::rowBookmark(int row) const {
    const Row *r = heldRow(row);
    return r ? r->id : 0;
}

namespace {
// Converts a written value to the column's kind, as the stored values of that kind are held. Empty
// becomes null, booleans written to integer columns become 1 or 0, the numeric, float and double
// kinds all become double, and date kinds become a date value; other kinds pass through unchanged.
Variant coerce(const FbColumn &c, const Variant &v) {
    if (v.isNullOrEmpty()) return Variant::null();
    switch (c.kind) {
    case FbColumn::Kind::Text:
    case FbColumn::Kind::TextBlob:
    case FbColumn::Kind::Blob: return v.toString();
    case FbColumn::Kind::SmallInt:
    case FbColumn::Kind::Integer: return v.type() == Variant::Type::Boolean ? Variant(v.toBool() ? 1 : 0) : Variant(v.toInt());
    case FbColumn::Kind::Int64: return Variant(v.toInt64());
    case FbColumn::Kind::Numeric:
    case FbColumn::Kind::Float:
    case FbColumn::Kind::Double: return Variant(v.toDouble());
    case FbColumn::Kind::Date:
    case FbColumn::Kind::Time:
    case FbColumn::Kind::DateTime: return Variant::fromDate(v.toDateValue());
    case FbColumn::Kind::Boolean: return Variant(v.toBool());
    default: return v;
    }
}
} // namespace

// Only the current row is written; its original keeps the copy from before editing, for cancel and
// for OLD_ parameters.
void FbDataSet::writeField(int fieldIndex, const Variant &value) {
    requireActive();
    if (m_state != State::Edit && m_state != State::Insert)
        throw EFbLayerError(QStringLiteral("%1: Dataset not in edit or insert mode").arg(m_name));
    FbField *f = m_fields.at(fieldIndex).get();
    if (f->calculated()) throw EFbLayerError(QStringLiteral("%1: Field '%2' is calculated").arg(m_name, f->fieldName()));
    m_rows[m_current].values[fieldIndex] = coerce(f->column(), value);
    if (signalsOn()) {
        emit fieldChanged(f);
        emit rowChanged(m_base + m_current);
    }
}

// Scrolling while editing posts first, as users expect of a data set.
void FbDataSet::finishPending() {
    // post may raise, and the raise stops the scroll or move that called this.
    if (m_state == State::Edit || m_state == State::Insert) post();
}

// row is a list number. The set is read on until the row is held or everything is fetched; a row
// past the end clamps to the last row and a negative one to the first. When the target is already
// current nothing happens, so no scroll events fire.
void FbDataSet::scrollTo(int row) {
    requireActive();
    finishPending();
    if (m_win) {
        // Each fetch asks for at least m_fetchBlock rows or the number still missing: row 500 with
        // 300 known and a block of 100 asks for 201. A fetch that returns 0 ends the loop.
        while (row >= recordCount() && !allFetched())
            if (!fetchMore(qMax(m_fetchBlock, row + 1 - recordCount()))) break;
        if (m_rows.isEmpty()) {
            m_bof = m_eof = true;
            return;
        }
        const int target = std::clamp(row, 0, recordCount() - 1);
        if (target == recNo()) return;
        fire(BeforeScroll);
        // holdCurrent loads the rows around the target and returns its index among the held rows.
        m_current = holdCurrent(target);
        if (signalsOn()) emit currentChanged(m_base + m_current);
        fire(AfterScroll);
        return;
    }
    while (row >= m_rows.size() && !m_allFetched) fetchMore(m_fetchBlock);
    if (m_rows.isEmpty()) {
        m_bof = m_eof = true;
        return;
    }
    const int target = std::clamp(row, 0, static_cast<int>(m_rows.size()) - 1);
    if (target == m_current) return;
    fire(BeforeScroll);
    m_current = target;
    if (signalsOn()) emit currentChanged(m_base + m_current);
    fire(AfterScroll);
}

// scrollTo leaves the flags as they were, so bof and eof are set here; eof only for an empty list.
void FbDataSet::first() {
    scrollTo(0);
    m_bof = true;
    m_eof = m_rows.isEmpty();
}

// After last the set is at eof even when it has rows, and at bof only when it is empty.
void FbDataSet::last() {
    requireActive();
    finishPending();
    // A list read by window and not yet counted shows its end at once.
    if (m_win && m_total < 0) {
        readLast();
    } else {
        fetchAll();
        scrollTo(recordCount() - 1);
    }
    m_eof = true;
    m_bof = m_rows.isEmpty();
}

// A move past the last row only sets eof and stays on the last row, so a loop of next() while not
// eof visits each row once. The next block is read first so the test can see rows not yet fetched.
void FbDataSet::next() {
    requireActive();
    finishPending();
    const int to = m_base + m_current + 1;
    if (to >= recordCount() && !allFetched()) fetchMore(m_fetchBlock);
    if (to < recordCount()) {
        scrollTo(to);
        m_bof = false;
        m_eof = false;
    } else {
        m_eof = true;
    }
}

// On the first row only bof is set, and the current row stays.
void FbDataSet::prior() {
    requireActive();
    finishPending();
    if (m_base + m_current > 0) {
        scrollTo(m_base + m_current - 1);
        m_bof = false;
        m_eof = false;
    } else {
        m_bof = true;
    }
}

// Steps one row at a time and stops early at eof or bof, so a distance larger than what is left
// ends on the last or first row.
void FbDataSet::moveBy(int distance) {
    if (distance > 0)
        for (int i = 0; i < distance && !m_eof; ++i) next();
    else
        for (int i = 0; i < -distance && !m_bof; ++i) prior();
}

// bof follows the list number and eof only an empty list, whatever the row reached.
void FbDataSet::setRecNo(int row) {
    scrollTo(row);
    m_bof = m_base + m_current == 0;
    m_eof = m_rows.isEmpty();
}

// fieldNames is ';'-separated with one value per name, and an unknown name raises through
// fieldByName. Returns true after moving to the first matching row, or false with the current row
// left in place.
bool FbDataSet::locate(const QString &fieldNames, const QVector<Variant> &values, int options) {
    requireActive();
    finishPending();
    const QStringList names = fieldNames.split(u';', Qt::SkipEmptyParts);
    if (names.size() != values.size())
        throw EFbLayerError(QStringLiteral("%1: locate needs one value per field").arg(m_name));
    QVector<int> idx;
    for (const QString &n : names) idx << fieldByName(n.trimmed())->index();
    // A list held whole is searched as it was read.
    if (m_win && !(m_total >= 0 && m_base == 0 && m_rows.size() >= m_total)) return *locateWindowed(idx, values, options);
    // Rows are fetched only as far as the match, in blocks that grow: a row
    // far down costs a few fetch signals (each one a grid update), not one
    // per small block.
    int block = m_fetchBlock;
    // The block doubles after each fetch, capped at 4096 or at m_fetchBlock when that is larger:
    // from 100 the blocks run 100, 200, 400 and so on to 3200, then 4096.
    const auto more = [this, &block] {
        if (m_allFetched) return false;
        const int got = fetchMore(block);
        block = qMin(block * 2, qMax(m_fetchBlock, 4096));
        return got > 0;
    };
    // more() is called only once the held rows are used up; when it returns false the search ends.
    for (int r = 0; r < m_rows.size() || more(); ++r) {
        if (rowMatches(m_rows[r], idx, values, options)) {
            scrollTo(r);
            m_bof = r == 0;
            m_eof = false;
            return true;
        }
    }
    return false;
}

// Every given field must match. A null or empty wanted value matches only a null field. When
// either side is text, the texts compare, honouring CaseInsensitive, and PartialKey matches a
// prefix, so 'Sm' matches 'Smith'. Other values use Variant equality, with no partial match.
bool FbDataSet::rowMatches(const Row &row, const QVector<int> &idx, const QVector<Variant> &values, int options) const {
    const Qt::CaseSensitivity cs = (options & CaseInsensitive) ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (int k = 0; k < idx.size(); ++k) {
        const Variant v = readField(row, idx[k]);
        const Variant &want = values[k];
        bool match;
        if (want.isNullOrEmpty() || v.isNull()) {
            match = want.isNullOrEmpty() && v.isNull();
        } else if (v.isString() || want.isString()) {
            const QString a = v.toString(), b = want.toString();
            match = (options & PartialKey) ? a.startsWith(b, cs) : a.compare(b, cs) == 0;
        } else {
            match = v == want;
        }
        if (!match) return false;
    }
    return true;
}

// The current row's id, or 0 for an empty list.
FbDataSet::Bookmark FbDataSet::bookmark() const {
    requireActive();
    return m_rows.isEmpty() ? 0 : m_rows[m_current].id;
}

// The row's number in the list, -1 when it is not held.
int FbDataSet::rowOf(Bookmark b) const {
    if (!b) return -1;
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].id == b) return m_base + i;
    // Rows in m_view count as held too, numbered from m_viewBase.
    for (int i = 0; i < m_view.size(); ++i)
        if (m_view[i].id == b) return m_viewBase + i;
    return -1;
}

// Raises when the bookmark's row is not held, for example a row removed or outside the held
// window.
void FbDataSet::gotoBookmark(Bookmark b) {
    const int r = rowOf(b);
    if (r < 0) throw EFbLayerError(QStringLiteral("%1: Record not found").arg(m_name));
    scrollTo(r);
    m_bof = m_eof = false;
}

// An empty list starts an insert instead, and a call while already editing does nothing.
void FbDataSet::edit() {
    requireActive();
    if (m_state == State::Edit || m_state == State::Insert) return;
    if (m_rows.isEmpty()) {
        insert();
        return;
    }
    fire(BeforeEdit);
    Row &held = m_rows[m_current];
    // Without a version column the counter is taken as editing starts; when
    // a column the update writes already differs from the row as read, the
    // row changed before that, and the save must say so.
    if (!m_versionSql.trimmed().isEmpty() && !held.versionHeld && FindFieldIndex(m_versionField) < 0) {
        FbTransaction *t = transaction();
        t->startIfNeeded();
        takeVersion(t, held);
        // Holding this text in place of a counter makes the comparison in checkVersion fail unless
        // the stored counter reads the same text, so post raises EFbConflict Changed.
        if (held.versionHeld && changedSinceRead(held)) held.version = QStringLiteral("changed before editing");
    }
    // The values as read are copied to original; cancel restores them, and OLD_ parameters and
    // version checks read them.
    m_rows[m_current].original = m_rows[m_current].values;
    setState(State::Edit);
    fire(AfterEdit);
}

// Posts a pending edit first; the new row goes in at the current place.
void FbDataSet::insert() {
    requireActive();
    finishPending();
    startInsert(false);
}

// Reads everything first so the new row goes after the true last row.
void FbDataSet::append() {
    requireActive();
    finishPending();
    fetchAll();
    if (!m_rows.isEmpty()) m_current = static_cast<int>(m_rows.size()) - 1;
    startInsert(true);
}

// A new empty row at the current place, or after the last row.
void FbDataSet::startInsert(bool atEnd) {
    // m_beforeInsert remembers the row to return to on cancel, -1 for an empty list. rowsShifted
    // is told of one row inserted at that list number before the row goes in.
    fire(BeforeInsert);
    fire(BeforeScroll);
    Row r;
    r.id = m_nextId++;
    r.values.fill(Variant::null(), fieldCount());
    m_beforeInsert = m_rows.isEmpty() ? -1 : m_current;
    const int at = atEnd ? static_cast<int>(m_rows.size()) : (m_rows.isEmpty() ? 0 : m_current);
    if (signalsOn()) emit rowAboutToBeInserted(m_base + at);
    rowsShifted(m_base + at, 1);
    m_rows.insert(at, std::move(r));
    m_current = at;
    m_bof = m_eof = false;
    m_state = State::Insert;
    if (signalsOn()) {
        emit rowInserted(m_base + at);
        emit currentChanged(m_base + at);
        emit stateChanged();
    }
    fire(OnNewRecord);
    fire(AfterInsert);
    fire(AfterScroll);
}

// Each parameter of st is bound by name. OLD_x takes field x from original, or from values when
// there is no edit copy; NEW_x and plain x take the current values. When no field x exists, a
// field really named OLD_x or NEW_x is used. A name that is no field takes the select's parameter
// of that name, else null. With fields ID and NAME, :OLD_ID gets ID as read and :NAME the edited
// name.
void FbDataSet::bindModifyParams(FbStatement &st, const Row &row) {
    for (const QString &name : st.paramNames()) {
        QString fieldName = name;
        bool old = false;
        if (name.startsWith(QLatin1String("OLD_"), Qt::CaseInsensitive)) {
            fieldName = name.mid(4);
            old = true;
        } else if (name.startsWith(QLatin1String("NEW_"), Qt::CaseInsensitive)) {
            fieldName = name.mid(4);
        }
        int f = FindFieldIndex(fieldName);
        if (f < 0 && fieldName != name) {   // a field really named OLD_x
            f = FindFieldIndex(name);
            old = false;
        }
        if (f >= 0) {
            const QVector<Variant> &src = (old && !row.original.isEmpty()) ? row.original : row.values;
            st.setParam(name, src.at(f));
        } else if (m_select.hasParam(name)) {
            st.setParam(name, m_select.param(name));
        } else {
            st.setParam(name, Variant::null());
        }
    }
}

// started tells whether this call began the transaction; post and deleteRecord use it to roll back
// on a conflict.
FbTransaction *FbDataSet::startUpdateTransaction(bool &started) {
    FbTransaction *t = updateTransaction();
    if (!t) throw EFbLayerError(QStringLiteral("%1: no update transaction").arg(m_name));
    started = t->startIfNeeded();
    return t;
}

// Acts only in auto-commit mode and only on a transaction still active: success commits, and
// failure rolls back without raising.
void FbDataSet::endUpdate(FbTransaction *t, bool ok) {
    if (!m_autoCommit || !t->isActive()) return;
    if (ok) {
        t->commit();
    } else {
        t->rollbackQuietly();
    }
}

// A refresh SQL is used as given. Without it, and when byKey is set, the select is wrapped as
// derived table vr_row and filtered on each key field: keys ID;LINE give vr_row."ID" =
// :"VR_ROW_KEY_0" and vr_row."LINE" = :"VR_ROW_KEY_1". Its ORDER BY is cut first. Empty text means
// the row cannot be read: there are no keys, or a key is unknown or calculated.
QString FbDataSet::rowReadSql(bool byKey) const {
    if (!m_refreshSql.trimmed().isEmpty()) return m_refreshSql;
    if (!byKey) return QString();
    QStringList conds;
    for (const QString &key : m_keyFields.split(u';', Qt::SkipEmptyParts)) {
        const int f = FindFieldIndex(key.trimmed());
        if (f < 0 || m_fields[f]->calculated()) return QString();
        conds << QStringLiteral("vr_row.\"%1\" = :\"VR_ROW_KEY_%2\"").arg(m_fields[f]->fieldName()).arg(conds.size());
    }
    if (conds.isEmpty()) return QString();
    return QStringLiteral("select vr_row.* from (\n%1\n) vr_row\nwhere %2").arg(withoutOrderBy(m_select.sql()), conds.join(QStringLiteral(" and ")));
}

// Gives Unreadable when no SQL can be built and Gone when the statement finds no row. Otherwise it
// gives Read, with values holding (field index, value) pairs for the columns that name a field;
// columns with no field are dropped.
FbDataSet::Reread FbDataSet::readRowNow(FbTransaction *t, const Row &row, bool byKey, QVector<QPair<int, Variant>> &values) {
    values.clear();
    const QString sql = rowReadSql(byKey);
    if (sql.isEmpty()) return Reread::Unreadable;
    FbStatement st(m_database, t);
    st.setSql(sql);
    if (!m_refreshSql.trimmed().isEmpty()) {
        bindModifyParams(st, row);
    } else {
        // The select as the list runs it, with the key as the row was read.
        for (const QString &m : m_select.macroNames()) st.setMacro(m, m_select.macro(m));
        // Keys are taken as read (original while editing), so a row whose key was edited is still
        // found.
        const QVector<Variant> &read = row.original.isEmpty() ? row.values : row.original;
        const QStringList keys = m_keyFields.split(u';', Qt::SkipEmptyParts);
        static const QLatin1String keyParam("VR_ROW_KEY_");
        for (const QString &name : st.paramNames()) {
            if (name.startsWith(keyParam, Qt::CaseInsensitive))
                st.setParam(name, read.at(FindFieldIndex(keys.at(name.mid(keyParam.size()).toInt()).trimmed())));
            else
                st.setParam(name, m_select.hasParam(name) ? m_select.param(name) : Variant::null());
        }
    }
    st.execute();
    if (st.eof()) {
        st.close();
        return Reread::Gone;
    }
    for (int i = 0; i < st.fieldCount(); ++i)
        if (const int f = FindFieldIndex(st.column(i).name); f >= 0) values.append({f, st.value(i)});
    st.close();
    return Reread::Read;
}

FbDataSet::Reread FbDataSet::refreshRow(int row, FbTransaction *t, bool removeWhenGone, bool byKey) {
    if (rowReadSql(byKey).isEmpty()) return Reread::Unreadable;
    // The counter first: the values read after it are never older.
    Variant version;
    const bool versioned = !m_versionSql.trimmed().isEmpty() && readVersion(t, m_rows[row], false, version);
    QVector<QPair<int, Variant>> values;
    Reread got = readRowNow(t, m_rows[row], byKey, values);
    // The list's own select misses a row whose counter is still there: it
    // was changed so that it left this list.
    if (got == Reread::Gone && m_refreshSql.trimmed().isEmpty() && versioned) got = Reread::Elsewhere;
    if (got != Reread::Read) {
        // removeWhenGone drops the row from the list; when it was the last row, the current row
        // moves back to the new last one.
        if (removeWhenGone) {
            if (signalsOn()) emit rowAboutToBeRemoved(m_base + row);
            rowsShifted(m_base + row, -1);
            m_rows.removeAt(row);
            if (m_current >= m_rows.size()) m_current = std::max(0, static_cast<int>(m_rows.size()) - 1);
            if (signalsOn()) emit rowRemoved(m_base + row);
        }
        return got;
    }
    Row &r = m_rows[row];
    // Only the fields the read returned are replaced; calculated fields and unmatched fields keep
    // their values.
    for (const auto &[f, v] : std::as_const(values)) r.values[f] = v;
    // The counter and whether it was found are stored together, so a later checkVersion compares
    // against the counter read with these values.
    if (!m_versionSql.trimmed().isEmpty()) {
        r.version = version;
        r.versionHeld = versioned;
    }
    // m_view is cleared after a row changes.
    m_view.clear();
    if (signalsOn()) emit rowChanged(m_base + row);
    return Reread::Read;
}

void FbDataSet::placeSorted(FbTransaction *posting) {
    if (m_win) {
        // The server's order places the row: where it stands among the
        // rows read with it, or counted again in the whole list. A posting
        // transaction still open is read through: the list's own would show
        // the row as last committed besides the one posted.
        ++m_listTurn;
        if (m_rows.isEmpty()) return;
        m_windowTransaction = posting && posting->isActive() ? posting : nullptr;
        auto readOwn = qScopeGuard([this] { m_windowTransaction = nullptr; });
        // A copy, because m_rows is cleared below.
        const Row row = m_rows[m_current];
        // The row stays where it is when it sorts strictly after its upper neighbour and before
        // its lower one in the server's order.
        const bool inPlace = (m_current == 0 || compareOrder(m_rows[m_current - 1], row) < 0) &&
                             (m_current + 1 >= m_rows.size() || compareOrder(row, m_rows[m_current + 1]) < 0);
        if (inPlace) return;
        if (signalsOn()) emit aboutToReset();
        m_rows.clear();
        // holdAround reloads rows around the row and returns its list number; m_current becomes
        // its index among the held rows.
        const int pos = holdAround(row);
        takeView();
        m_current = pos - m_base;
        if (signalsOn()) {
            emit reset();
            emit currentChanged(m_base + m_current);
        }
        return;
    }
    // A plain list moves the row only when m_sortField names a field and there are at least two
    // rows.
    if (m_sortField < 0 || m_sortField >= fieldCount() || m_rows.size() < 2) return;
    // Nulls sort first, texts compare case-insensitively, and other values compare as doubles.
    auto less = [&](const Variant &a, const Variant &b) {
        if (a.isNull()) return !b.isNull();
        if (b.isNull()) return false;
        if (a.isString() || b.isString()) return a.toString().compare(b.toString(), Qt::CaseInsensitive) < 0;
        return a.toDouble() < b.toDouble();
    };
    auto before = [&](const Variant &a, const Variant &b) { return m_sortAscending ? less(a, b) : less(b, a); };
    // The place among the other rows.
    const Variant key = m_rows[m_current].values.at(m_sortField);
    // at counts the other rows the key does not go before, so the row lands after equal keys. Rows
    // 3(current),1,3,5 ascending give at 2, and the move leaves 1,3,3(current),5.
    int at = 0;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (i == m_current) continue;
        if (before(key, m_rows[i].values.at(m_sortField))) break;
        ++at;
    }
    if (at == m_current) return;
    if (signalsOn()) emit aboutToReset();
    m_rows.move(m_current, at);
    m_current = at;
    m_view.clear();
    if (signalsOn()) {
        emit reset();
        emit currentChanged(m_base + m_current);
    }
}

// Raises when no insert or update SQL is set. The steps run in order: version check (updates
// only), the statement, a reread of the row in the same transaction, the counter taken again, then
// a commit when auto-committing.
void FbDataSet::post() {
    requireActive();
    if (m_state != State::Edit && m_state != State::Insert) return;
    fire(BeforePost);
    const bool inserting = m_state == State::Insert;
    const QString &sql = inserting ? m_insertSql : m_updateSql;
    if (sql.trimmed().isEmpty())
        throw EFbLayerError(QStringLiteral("%1: no %2 statement").arg(m_name, inserting ? QStringLiteral("insert") : QStringLiteral("update")));
    bool started = false;
    FbTransaction *t = startUpdateTransaction(started);
    try {
        // A new row has no stored version to compare.
        if (!inserting) checkVersion(t);
        FbStatement st(m_database, t);
        st.setSql(sql);
        bindModifyParams(st, m_rows[m_current]);
        st.execute();
        st.close();
        // The posting transaction sees its own change.
        refreshRow(m_current, t, false, false);
        // Without a refresh SQL, refreshRow with byKey false reads nothing, so the counter is
        // taken here.
        if (m_refreshSql.trimmed().isEmpty() && !m_versionSql.trimmed().isEmpty()) takeVersion(t, m_rows[m_current]);
        endUpdate(t, true);
    } catch (const EFbConflict &) {
        // Nothing of this post is kept, nor the lock the check took.
        if (started || m_autoCommit) t->rollbackQuietly();
        throw;
    } catch (...) {
        // Other errors roll back only in auto-commit mode; otherwise the caller's transaction is
        // left as it is.
        endUpdate(t, false);
        throw;
    }
    // Reached only on success; after a raise the set stays in its editing state with original
    // intact, so the user can correct and post again or cancel.
    m_rows[m_current].original.clear();
    m_beforeInsert = -1;
    setState(State::Browse);
    // The row may move to keep the list's order.
    placeSorted(t);
    if (signalsOn()) emit rowChanged(m_base + m_current);
    fire(AfterPost);
}

// An inserted row is removed and the row current before it returns, clamped to the list: inserted
// at 5 from row 5 and cancelled, the set is back on 5, and an empty list goes to 0. An edited row
// gets its values back from original.
void FbDataSet::cancel() {
    requireActive();
    if (m_state != State::Edit && m_state != State::Insert) return;
    fire(BeforeCancel);
    if (m_state == State::Insert) {
        const int row = m_current;
        if (signalsOn()) emit rowAboutToBeRemoved(m_base + row);
        rowsShifted(m_base + row, -1);
        m_rows.removeAt(row);
        m_current = m_beforeInsert >= 0 ? std::min(m_beforeInsert, std::max(0, static_cast<int>(m_rows.size()) - 1)) : 0;
        m_beforeInsert = -1;
        m_state = State::Browse;
        if (signalsOn()) {
            emit rowRemoved(m_base + row);
            emit currentChanged(m_base + m_current);
            emit stateChanged();
        }
    } else {
        Row &r = m_rows[m_current];
        if (!r.original.isEmpty()) r.values = r.original;
        r.original.clear();
        m_state = State::Browse;
        if (signalsOn()) {
            emit rowChanged(m_base + m_current);
            emit stateChanged();
        }
    }
    m_eof = m_rows.isEmpty();
    fire(AfterCancel);
}

void FbDataSet::deleteRecord() {
    requireActive();
    // An unsaved insert only needs cancelling; an edit is cancelled before deleting, so the row as
    // read is checked and deleted.
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    if (m_rows.isEmpty())
        throw EFbLayerError(QStringLiteral("%1: Cannot perform this operation on an empty dataset").arg(m_name));
    if (m_state == State::Edit) cancel();
    fire(BeforeDelete);
    if (m_deleteSql.trimmed().isEmpty())
        throw EFbLayerError(QStringLiteral("%1: no delete statement").arg(m_name));
    bool started = false;
    FbTransaction *t = startUpdateTransaction(started);
    try {
        // The counter is read with lock, and a changed or vanished row raises EFbConflict before
        // the delete runs.
        checkVersion(t);
        FbStatement st(m_database, t);
        st.setSql(m_deleteSql);
        bindModifyParams(st, m_rows[m_current]);
        st.execute();
        endUpdate(t, true);
    } catch (const EFbConflict &) {
        if (started || m_autoCommit) t->rollbackQuietly();
        throw;
    } catch (...) {
        endUpdate(t, false);
        throw;
    }
    const int row = m_current;
    if (signalsOn()) emit rowAboutToBeRemoved(m_base + row);
    rowsShifted(m_base + row, -1);
    m_rows.removeAt(row);
    if (m_current >= m_rows.size()) m_current = std::max(0, static_cast<int>(m_rows.size()) - 1);
    // A windowed list whose held rows ran out loads rows again around the same place, or around
    // the new last row.
    if (m_win && m_rows.isEmpty() && recordCount() > 0) m_current = holdCurrent(std::min(m_base, recordCount() - 1));
    m_eof = m_rows.isEmpty();
    if (signalsOn()) {
        emit rowRemoved(m_base + row);
        emit currentChanged(m_base + m_current);
    }
    fire(AfterDelete);
    fire(AfterScroll);
}

// ---- changes by others ---------------------------------------------------------

namespace {
// Null and empty read alike: a counter or value compares by its text.
QString ComparedText(const Variant &v) { return v.isNullOrEmpty() ? QString() : v.toString(); }
} // namespace

// Held counters belong to the old SQL, so each row has to take its counter again.
void FbDataSet::setVersionCheck(const QString &versionSql, const QString &versionField) {
    m_versionSql = versionSql;
    m_versionField = versionField;
    for (Row &r : m_rows) r.versionHeld = false;
}

// versionSql returns the counter in its first column and is bound like the modify statements; with
// lock it also locks the row in t. Returns false when no row answers.
bool FbDataSet::readVersion(FbTransaction *t, const Row &row, bool lock, Variant &version) {
    FbStatement st(m_database, t);
    st.setSql(lock ? m_versionSql + QStringLiteral("\nwith lock") : m_versionSql);
    bindModifyParams(st, row);
    st.execute();
    const bool found = !st.eof();
    version = found ? st.value(0) : Variant::null();
    st.close();
    return found;
}

void FbDataSet::takeVersion(FbTransaction *t, Row &row) {
    Variant version;
    row.versionHeld = readVersion(t, row, false, version);
    row.version = version;
}

// A counter read by SQL wins; else the version column of the row as read (original while editing).
// False when neither exists.
bool FbDataSet::heldVersion(const Row &row, Variant &version) const {
    if (row.versionHeld) {
        version = row.version;
        return true;
    }
    const int f = FindFieldIndex(m_versionField);
    if (f < 0 || m_versionField.isEmpty()) return false;
    version = row.original.isEmpty() ? row.values.at(f) : row.original.at(f);
    return true;
}

// Compares, as text, the fields the update SQL names against the row read again now; false when
// the row cannot be read again.
bool FbDataSet::changedSinceRead(const Row &row) {
    QVector<Variant> stored;
    if (!storedValues(stored)) return false;
    const QVector<Variant> &read = row.original.isEmpty() ? row.values : row.original;
    // Only what a save would write back counts.
    for (QString name : FbSql::paramNames(m_updateSql)) {
        // The OLD_ and NEW_ prefixes are stripped, so :OLD_NAME and :NAME both check NAME.
        if (name.startsWith(QLatin1String("OLD_"), Qt::CaseInsensitive) || name.startsWith(QLatin1String("NEW_"), Qt::CaseInsensitive))
            name = name.mid(4);
        const int f = FindFieldIndex(name);
        if (f >= 0 && ComparedText(stored.at(f)) != ComparedText(read.at(f))) return true;
    }
    return false;
}

void FbDataSet::checkVersion(FbTransaction *t) {
    // No check without a version SQL or rows. The counter is read with lock, and the outcome
    // depends on whether a counter row exists and whether one is held.
    if (m_versionSql.trimmed().isEmpty() || m_rows.isEmpty()) return;
    const Row &r = m_rows[m_current];
    Variant now;
    if (!readVersion(t, r, true, now)) {
        // No counter: the row is gone when reading it again finds none either.
        QVector<QPair<int, Variant>> values;
        if (readRowNow(t, r, true, values) == Reread::Gone) throw EFbConflict(EFbConflict::Kind::Deleted);
        return;
    }
    Variant held;
    if (!heldVersion(r, held)) {
        // Nothing held: the row as read against the row as stored.
        if (changedSinceRead(r)) throw EFbConflict(EFbConflict::Kind::Changed);
        return;
    }
    // Compared as text, so 7 and '7' agree and null equals empty.
    if (ComparedText(held) != ComparedText(now)) throw EFbConflict(EFbConflict::Kind::Changed);
}

namespace {
const QString LeftTheList = QStringLiteral("Запись изменена другим пользователем и больше не входит в этот список. Обновите список (F5)");
} // namespace

// With a version column the counter already travels with the row. Otherwise the row is read again
// with its counter, and when the row cannot be reread only the counter is taken.
void FbDataSet::holdVersion() {
    requireActive();
    if (m_versionSql.trimmed().isEmpty() || m_rows.isEmpty()) return;
    if (!m_versionField.isEmpty() && FindFieldIndex(m_versionField) >= 0) return;   // the column holds it as read
    FbTransaction *t = transaction();
    t->startIfNeeded();
    switch (refreshRow(m_current, t, false)) {
    case Reread::Read: return;
    case Reread::Gone: throw EFbConflict(EFbConflict::Kind::Deleted);
    case Reread::Elsewhere: throw Exception(LeftTheList);
    case Reread::Unreadable: takeVersion(t, m_rows[m_current]); return;
    }
}

// Same reread as holdVersion, but a row that cannot be read raises a message asking to refresh the
// list.
void FbDataSet::rereadStored() {
    requireActive();
    if (m_rows.isEmpty()) return;
    FbTransaction *t = transaction();
    t->startIfNeeded();
    switch (refreshRow(m_current, t, false)) {
    case Reread::Read: return;
    case Reread::Gone: throw EFbConflict(EFbConflict::Kind::Deleted);
    case Reread::Elsewhere: throw Exception(LeftTheList);
    case Reread::Unreadable:
        throw Exception(QStringLiteral("Запись, сохранённую другим пользователем, здесь не перечитать. Обновите список (F5) и откройте её снова"));
    }
}

// Takes the stored counter as held, so the next post no longer reports the other user's change as
// a conflict.
void FbDataSet::acceptStoredVersion() {
    requireActive();
    if (m_versionSql.trimmed().isEmpty() || m_rows.isEmpty()) return;
    FbTransaction *t = transaction();
    t->startIfNeeded();
    takeVersion(t, m_rows[m_current]);
}

// Reads the current row by key now; values gets one slot per field, null where the read returned
// nothing.
bool FbDataSet::storedValues(QVector<Variant> &values) {
    requireActive();
    values.clear();
    if (m_rows.isEmpty()) return false;
    FbTransaction *t = transaction();
    t->startIfNeeded();
    QVector<QPair<int, Variant>> read;
    if (readRowNow(t, m_rows[m_current], true, read) != Reread::Read) return false;
    values.fill(Variant::null(), fieldCount());
    for (const auto &[f, v] : std::as_const(read)) values[f] = v;
    return true;
}

// Rereads the current row only; a row that is gone or has left the list is removed, while one that
// cannot be read stays.
void FbDataSet::refresh() {
    requireActive();
    finishPending();
    if (m_rows.isEmpty()) return;
    fire(BeforeRefresh);
    FbTransaction *t = transaction();
    t->startIfNeeded();
    refreshRow(m_current, t, true);
    m_eof = m_rows.isEmpty();
    fire(AfterRefresh);
}

// Runs the select again and returns to the same row by its key fields, else to the same position.
void FbDataSet::fullRefresh() {
    requireActive();
    finishPending();
    fire(BeforeRefresh);
    // Where to come back to.
    QVector<int> keyIdx;
    for (const QString &k : m_keyFields.split(u';', Qt::SkipEmptyParts))
        if (const int i = FindFieldIndex(k.trimmed()); i >= 0) keyIdx << i;
    QVector<Variant> keys;
    const int oldRow = m_current;
    const int oldPlace = m_base + m_current;
    if (!m_rows.isEmpty())
        for (int i : keyIdx) keys << m_rows[m_current].values.at(i);

    // disableControls and enableControls pair up, so views see the whole reload as one reset.
    disableControls();
    if (m_win) {
        try {
            FbTransaction *t = transaction();
            t->startIfNeeded();
            fire(BeforeOpen);
            // The place of every few thousandth row is kept: a refresh after a
            // save moves the others by a row or two at most.
            const auto marks = m_marks;
            const int total = m_total;
            const bool walked = m_walkDone;
            openWindowed();
            // A fresh open that has not counted the list yet keeps the old total (at least the
            // rows known now) and the walk state.
            if (total >= 0 && m_total < 0) {
                m_marks = marks;
                m_total = std::max(total, m_known);
                m_walkDone = walked;
                if (m_walkTimer && walked) m_walkTimer->stop();
            }
            if (!keys.isEmpty() && keys.size() == keyIdx.size() && !m_rows.isEmpty()) {
                // When the row is not found, the old list number is shown, clamped to the new
                // count.
                if (!locateWindowed(keyIdx, keys, 0).value_or(false)) m_current = holdCurrent(std::min(oldPlace, recordCount() - 1));
            }
            m_bof = recNo() <= 0;
            m_eof = m_rows.isEmpty();
        } catch (...) {
            // After a failure the set is left closed.
            closeWindows();
            m_rows.clear();
            m_state = State::Inactive;
            enableControls();
            throw;
        }
        enableControls();
        fire(AfterOpen);
        fire(AfterRefresh);
        fire(AfterScroll);
        return;
    }
    try {
        m_select.close();
        watchTransaction(nullptr);
        m_cursorLost = false;
        FbTransaction *t = transaction();
        t->startIfNeeded();
        fire(BeforeOpen);
        m_select.execute();
        startPlainRows(t);
        int target = 0;
        if (!keys.isEmpty() && keys.size() == keyIdx.size()) {
            bool found = false;
            // Rows are fetched block by block until the keys match or the list ends; with no match
            // the first row is shown.
            for (int r = 0; !found; ++r) {
                if (r >= m_rows.size()) {
                    if (m_allFetched || !fetchMore(m_fetchBlock)) break;
                }
                bool match = true;
                for (int k = 0; match && k < keyIdx.size(); ++k) match = m_rows[r].values.at(keyIdx[k]) == keys[k];
                if (match) { target = r; found = true; }
            }
        } else {
            while (oldRow >= m_rows.size() && !m_allFetched) fetchMore(m_fetchBlock);
            target = std::min(oldRow, std::max(0, static_cast<int>(m_rows.size()) - 1));
        }
        m_current = target;
        m_bof = m_current == 0;
        m_eof = m_rows.isEmpty();
    } catch (...) {
        m_rows.clear();
        m_state = State::Inactive;
        enableControls();
        throw;
    }
    enableControls();
    fire(AfterOpen);
    fire(AfterRefresh);
    fire(AfterScroll);
}

void FbDataSet::disableControls() {
    // Calls nest: only the first disable emits aboutToReset, and only the matching last enable
    // emits reset, the state and the current row.
    if (m_disabled++ == 0) emit aboutToReset();
}

void FbDataSet::enableControls() {
    if (m_disabled > 0 && --m_disabled == 0) {
        emit reset();
        emit stateChanged();
        emit currentChanged(recNo());
    }
}

// ---- sort fields -------------------------------------------------------------

namespace {
// Where the last top-level ORDER BY of a select stands: its keyword, its
// items' start and end, and the commas between the items.
struct OrderByPlace {
    // keyword is the index of ORDER and items the index just past BY; both stay -1 when there is
    // no top-level ORDER BY.
    int keyword = -1;
    int items = -1;
    // end is where the items stop: a following ROWS, FOR, WITH, UNION or PLAN, or the end of the
    // text.
    int end = -1;
    // Only commas at bracket depth 0 after BY; commas inside function calls are skipped.
    QVector<int> commas;
};

OrderByPlace findOrderBy(const QString &sql) {
    // Literals, quoted names and comments are stepped over; the depth keeps
    // the ORDER BY of a sub-select from being taken.
    const int n = static_cast<int>(sql.size());
    OrderByPlace place;
    int depth = 0;
    auto wordAt = [&](int i, const char *word) {
        const int len = static_cast<int>(qstrlen(word));
        if (i + len > n || sql.mid(i, len).compare(QLatin1String(word), Qt::CaseInsensitive) != 0) return false;
        auto part = [](QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; };
        return (i == 0 || !part(sql[i - 1])) && (i + len == n || !part(sql[i + len]));
    };
    for (int i = 0; i < n; ++i) {
        const QChar c = sql[i];
        // A quote runs to the next matching quote. A doubled quote reads as a close and then a new
        // open, which keeps the scan in step; an unclosed quote ends the scan.
        if (c == u'\'' || c == u'"') {
            const int close = static_cast<int>(sql.indexOf(c, i + 1));
            i = close < 0 ? n : close;
            continue;
        }
        if (c == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            const int nl = static_cast<int>(sql.indexOf(u'\n', i));
            i = nl < 0 ? n : nl;
            continue;
        }
        if (c == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const int close = static_cast<int>(sql.indexOf(QLatin1String("*/"), i + 2));
            i = close < 0 ? n : close + 1;
            continue;
        }
        if (c == u'(') { ++depth; continue; }
        if (c == u')') { --depth; continue; }
        if (depth != 0) continue;
        // A later top-level ORDER BY replaces an earlier one, so the last one wins; i jumps to
        // BY's 'y'.
        if (wordAt(i, "order")) {
            int j = i + 5;
            while (j < n && sql[j].isSpace()) ++j;
            if (wordAt(j, "by")) {
                place = OrderByPlace{i, j + 2, -1, {}};
                i = j + 1;
            }
            continue;
        }
        if (place.items < 0 || place.end >= 0) continue;
        // For 'order by a, b rows 10' this records the one comma and puts end at 'rows'.
        if (wordAt(i, "rows") || wordAt(i, "for") || wordAt(i, "with") || wordAt(i, "union") || wordAt(i, "plan")) place.end = i;
        else if (c == u',') place.commas.append(i);
    }
    if (place.items >= 0 && place.end < 0) place.end = n;
    return place;
}
} // namespace

// 'select ... order by name desc, 2' gives 'name desc' and '2'; empty items from stray commas are
// dropped.
QStringList FbDataSet::orderByItems(const QString &sql) {
    const OrderByPlace place = findOrderBy(sql);
    QStringList items;
    if (place.items < 0) return items;
    int from = place.items;
    for (const int c : place.commas) {
        items << sql.mid(from, c - from).trimmed();
        from = c + 1;
    }
    items << sql.mid(from, place.end - from).trimmed();
    items.removeAll(QString());
    return items;
}

// Cuts from ORDER to the end of its items and keeps any tail: 'select * from t order by a rows 5'
// becomes 'select * from t rows 5'.
QString FbDataSet::withoutOrderBy(const QString &sql) {
    const OrderByPlace place = findOrderBy(sql);
    if (place.keyword < 0) return sql;
    return sql.left(place.keyword) + sql.mid(place.end);
}

// Names of the fields the server sorts by, taken from the ORDER BY of the SQL as sent; empty when
// sorting is not kept or the set is closed.
QStringList FbDataSet::sortFields() const {
    QStringList names;
    if (!keepsSorting() || !isActive()) return names;
    for (QString item : orderByItems(const_cast<FbStatement &>(m_select).serverSql())) {
        // Drop direction, null placement and collation: the expression comes first.
        static const QRegularExpression tail(
            QStringLiteral("\\s+(collate\\s+\\S+|asc(ending)?|desc(ending)?|nulls\\s+(first|last))(?=\\s|$).*$"),
            QRegularExpression::CaseInsensitiveOption);
        // 'name collate unicode desc' becomes 'name'.
        item.remove(tail);
        item = item.trimmed();
        bool isNumber = false;
        const int position = item.toInt(&isNumber);
        // A number is a 1-based column position, so 2 gives the second field; a position out of
        // range is skipped.
        if (isNumber) {
            if (position >= 1 && position <= fieldCount()) names << field(position - 1)->fieldName();
            continue;
        }
        // alias."fName", "fName", alias.fName or fName
        QString name = item.section(u'.', -1).trimmed();
        if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) name = name.mid(1, name.size() - 2);
        if (const FbField *f = findField(name)) names << f->fieldName();
    }
    return names;
}
