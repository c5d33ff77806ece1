#pragma once
#include "FbStatement.h"
#include "IqdDataSet.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <memory>
#include <optional>

class FbDataSet;
class FbDatabase;
class QTimer;
class FbTransaction;

// A save or deletion refused because another user changed or deleted the row
// since this one read it. Nothing was written.
class EFbConflict : public Exception {
public:
    enum class Kind { Changed, Deleted };
    explicit EFbConflict(Kind kind);
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
};

// One column of a data set. Values are those of the data set's current record
// (or of the row being read for a view, see FbDataSet::rowValue).
class FbField {
public:
    FbField(FbDataSet *owner, int index, const FbColumn &column);

    FbDataSet *dataSet() const { return m_owner; }
    int index() const { return m_index; }
    const QString &fieldName() const { return m_column.name; }
    const FbColumn &column() const { return m_column; }
    FbColumn::Kind kind() const { return m_column.kind; }
    bool isDateTime() const;        // date, time or timestamp
    bool isText() const;            // text or text blob

    // Display format in the usual letters: dd.mm.yyyy, hh:nn, d mmmm yyyy 'г.'
    // for date-times; 0.00 or #,##0.00 for numbers.
    void setDisplayFormat(const QString &format) { m_displayFormat = format; }
    const QString &displayFormat() const { return m_displayFormat; }
    void setDisplayLabel(const QString &label) { m_displayLabel = label; }
    QString displayLabel() const { return m_displayLabel.isEmpty() ? fieldName() : m_displayLabel; }
    void setReadOnly(bool on) { m_readOnly = on; }
    bool readOnly() const { return m_readOnly || m_calculated; }
    // A calculated field has no column of the select: its value comes from
    // the data set's callback for the row being read.
    bool calculated() const { return m_calculated; }
    void setCalculated(bool on) { m_calculated = on; }

    // Every read goes through the data set's field-data hook.
    Variant value() const;
    bool isNull() const { return value().isNull(); }
    QString asString() const { return value().toString(); }
    int asInteger() const;
    double asFloat() const;
    bool asBoolean() const;
    QString displayText() const;
    // The text a value of this field shows, by the field's display format.
    QString displayTextOf(const Variant &value) const;
    // The value when the record was read or last posted.
    Variant oldValue() const;

    // The data set must be in edit or insert state.
    void setValue(const Variant &value);
    void clear() { setValue(Variant::null()); }

    void updateColumn(const FbColumn &c) { m_column = c; }

private:
    FbDataSet *m_owner;
    int m_index;
    FbColumn m_column;
    QString m_displayFormat;
    QString m_displayLabel;
    bool m_readOnly = false;
    bool m_calculated = false;
};

// A data set over a select: buffered rows fetched as needed, a current record
// with original and current values, editing posted through the insert,
// update and delete statements, and a refresh statement for one row.
//
// Statements of editing name their parameters after fields: :fName is the
// record's current value, :OLD_fName the value as read, :NEW_fName the same as
// :fName. A name that is no field takes the select's parameter of that name.
//
// The read transaction is started when the data set opens, the update one
// (the read one when none is set) when a change is posted; with autoCommit
// every posted change is committed at once.
class FbDataSet : public QObject, public IqdDataSet {
    Q_OBJECT
public:
    enum class State { Inactive, Browse, Edit, Insert };
    enum LocateOption { CaseInsensitive = 1, PartialKey = 2 };
    using Bookmark = quint64;        // 0: none
    using Event = std::function<void(FbDataSet &)>;
    // The field-data hook: set handled to answer for the field; the result
    // then says whether value holds data (false: the field reads as null).
    using GetFieldDataHook = std::function<bool(FbField &field, Variant &value, bool &handled)>;

    explicit FbDataSet(QObject *parent = nullptr);
    ~FbDataSet() override;

    void setDatabase(FbDatabase *database);
    FbDatabase *database() const { return m_database; }
    void setTransaction(FbTransaction *transaction);
    FbTransaction *transaction() const;
    void setUpdateTransaction(FbTransaction *transaction) { m_updateTransaction = transaction; }
    FbTransaction *updateTransaction() const;
    void setAutoCommit(bool on) { m_autoCommit = on; }
    bool autoCommit() const { return m_autoCommit; }

    // The statements.
    void setSelectSql(const QString &sql);
    QString selectSql() const { return m_select.sql(); }
    void setInsertSql(const QString &sql) { m_insertSql = sql; }
    const QString &insertSql() const { return m_insertSql; }
    void setUpdateSql(const QString &sql) { m_updateSql = sql; }
    const QString &updateSql() const { return m_updateSql; }
    void setDeleteSql(const QString &sql) { m_deleteSql = sql; }
    const QString &deleteSql() const { return m_deleteSql; }
    void setRefreshSql(const QString &sql) { m_refreshSql = sql; }
    const QString &refreshSql() const { return m_refreshSql; }

    // Changes made by others since a row was read. versionSql selects one
    // value, the row's change counter now, with the row's fields as its
    // parameters (as the refresh statement names them). versionField is a
    // column of the select holding the same counter as the row was read;
    // without one the counter is taken by holdVersion, by edit, and after
    // each post and refresh. Before an update is posted and before a
    // deletion, the counter is read again in the update transaction and
    // locked there: when it differs from the one held, or the row is gone,
    // EFbConflict is raised and nothing is written.
    void setVersionCheck(const QString &versionSql, const QString &versionField = QString());
    const QString &versionSql() const { return m_versionSql; }
    // Takes the current row's counter as the one its shown values stand for;
    // without a version column the row is re-read after it (by the refresh
    // statement, or without one by the select narrowed to the key fields),
    // so its values are never older than the counter held. Raises
    // EFbConflict when the row is gone. A data set that can read no single
    // row (neither statement nor key fields) takes the counter alone.
    void holdVersion();
    // The current row's values and counter as stored now, read again
    // together (the answer "read again" to a refused save). Raises
    // EFbConflict when the row is gone, and an error, holding nothing new,
    // when the row cannot be read again: the next save still asks.
    void rereadStored();
    // Takes the counter stored now as the one held, keeping the row's values:
    // the next save writes over the other user's change.
    void acceptStoredVersion();
    // The row as stored now (the refresh statement, else the select by the
    // key fields, in the read transaction), by field index; false when it is
    // gone or cannot be read.
    bool storedValues(QVector<Variant> &values);

    // Parameters and macros of the select.
    QStringList paramNames() const { return m_select.paramNames(); }
    bool hasParam(const QString &name) const { return m_select.hasParam(name); }
    void setParam(const QString &name, const Variant &value) { m_select.setParam(name, value); }
    Variant param(const QString &name) const { return m_select.param(name); }
    bool hasMacro(const QString &name) const { return m_select.hasMacro(name); }
    QString macro(const QString &name) const { return m_select.macro(name); }
    void setMacro(const QString &name, const QString &value) { m_select.setMacro(name, value); }
    // The parameter names of any statement text of the data set.
    static QStringList paramNamesOf(const QString &sql) { return FbSql::paramNames(sql); }

    void setName(const QString &name) { m_name = name; setObjectName(name); }
    const QString &name() const { return m_name; }
    // Fields that identify a row (";"-separated), used to keep the position
    // across a full refresh.
    void setKeyFields(const QString &fields) { m_keyFields = fields; }
    const QString &keyFields() const { return m_keyFields; }
    // Rows fetched at a time.
    void setFetchBlock(int rows) { m_fetchBlock = qMax(1, rows); }
    // A long ordered list: at most about heldRows rows are held, and rows
    // away from them are read by their place in the order (the ORDER BY
    // fields, then the key fields), so the end, a far row or a row by key
    // cost what is shown. After the first rows come, the list is walked in
    // steps while the program is idle to learn how many rows it has and
    // where every few thousandth one stands; until then the rows count as
    // fetched so far. Needs an ORDER BY of plain fields and key fields;
    // without them the data set reads as usual.
    void setWindowed(bool on, int heldRows = 1024);
    bool windowed() const { return m_windowed; }
    // Whether this opening reads by windows.
    bool readsByWindow() const { return m_win; }
    // The rows held now (fetched and not yet let go).
    int heldRowCount() const { return static_cast<int>(m_rows.size() + m_view.size()); }
    // Rows read from the server since the data set was created.
    qint64 rowsRead() const { return m_rowsRead; }
    // Whether the walk over the list has ended: its rows counted and every
    // mark placed.
    bool rowsCounted() const { return !m_win || m_walkDone; }
    // Counts the rows now (the walk goes on placing its marks).
    void countRows();
    // Whether the rows of the list are counted (by the walk or countRows).
    // Until then a far move (the end, a row by its key) places its rows by
    // an estimate: the rows and their order are the list's, their numbers
    // and the count approximate; the walk puts them right later, moving no
    // record.
    bool totalKnown() const { return !m_win || m_total >= 0; }
    // Whether the current row's number is exact.
    bool placeExact() const { return !m_win || !m_float; }
    // Rows the server counted or passed over to place rows for moves (the
    // idle walk not included), since the data set was created.
    qint64 rowsCountedForMoves() const { return m_rowsCounted; }
    // Holds the idle walk back (tests that look at a list before it is
    // counted); releasing it lets the walk go on.
    void holdWalk(bool on);
    // Posted rows move to their place in this order (field index, ascending);
    // -1 switches it off.
    void setKeepSorting(int fieldIndex, bool ascending = true) { m_sortField = fieldIndex; m_sortAscending = ascending; }
    bool keepsSorting() const { return m_sortField >= 0; }
    // The fields of the select's ORDER BY in their order (a number names the
    // column at that position), for data sets that keep their sorting; empty
    // otherwise or while the data set is closed. Items that are no field of
    // the data set (expressions) are left out.
    QStringList sortFields() const;
    // The items of the last top-level ORDER BY of a select, as written.
    static QStringList orderByItems(const QString &sql);
    // The select without that ORDER BY (to ask about rows, not their order).
    static QString withoutOrderBy(const QString &sql);

    void open();
    void close();
    bool isActive() const { return m_state != State::Inactive; }
    State state() const { return m_state; }

    // A calculated field, placed after the select's columns whenever the data
    // set opens: its value is what the callback answers for the row being
    // read (the data set's current record while it runs). Read-only.
    using CalcFunc = std::function<Variant(const FbDataSet &)>;
    void addCalculatedField(const QString &name, FbColumn::Kind kind, CalcFunc calc);

    // For a read-only list read as usual (not by window) that shows a few
    // chosen rows first and the others after them in the select's order: the
    // leading rows (values of the select's columns) are placed before the
    // select's own rows at each opening, and the select's rows the filter
    // refuses are passed over. Needs key fields, so that a lost cursor is
    // taken up after the last row read.
    using RowFilter = std::function<bool(const FbStatement &)>;
    void setLeadingRows(QVector<QVector<Variant>> rows) { m_leadingRows = std::move(rows); }
    void setRowFilter(RowFilter accept) { m_rowFilter = std::move(accept); }

    // Fields.
    int fieldCount() const { return static_cast<int>(m_fields.size()); }
    FbField *field(int index) const { return m_fields.at(index).get(); }
    FbField *findField(const QString &name) const;
    FbField *fieldByName(const QString &name) const;     // raises when absent

    // Navigation. recNo is the 0-based row of the current record, -1 when empty.
    bool isEmpty() const { return m_rows.isEmpty(); }
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }
    int recNo() const { return m_rows.isEmpty() ? -1 : m_base + m_current; }
    // Rows fetched so far (read by window: all rows once counted).
    // Before the count, a list read by window whose end or a far row was
    // reached counts as its estimate.
    int recordCount() const { return m_win ? (m_total >= 0 ? m_total : qMax(m_known, m_guess)) : static_cast<int>(m_rows.size()); }
    bool allFetched() const { return m_win ? m_total >= 0 || m_guess >= 0 : m_allFetched; }
    void fetchAll();
    // Fetches every row and orders them all here (the values in field order,
    // calculated fields included); the first row becomes current.
    using RowLess = std::function<bool(const QVector<Variant> &, const QVector<Variant> &)>;
    void sortRows(const RowLess &less);
    // Fetches every row and puts them in the order given by their row numbers
    // (each of 0 .. recordCount() - 1 once), for a caller that sorts by keys it
    // made itself; the first row becomes current.
    void orderRows(const QVector<int> &order);
    // Fetches up to n more rows; returns how many came.
    int fetchMore(int n);
    void first();
    void last();
    void next();
    void prior();
    void moveBy(int distance);
    void setRecNo(int row);
    bool locate(const QString &fieldNames, const QVector<Variant> &values, int options = 0);
    bool locate(const QString &fieldName, const Variant &value, int options = 0) {
        return locate(fieldName, QVector<Variant>{value}, options);
    }
    Bookmark bookmark() const;
    bool bookmarkValid(Bookmark b) const { return rowOf(b) >= 0; }
    void gotoBookmark(Bookmark b);

    // Editing.
    void edit();
    void insert();
    void append();
    void post();
    void cancel();
    void deleteRecord();
    // Re-reads the current row (refresh statement, else select by key); a row not found leaves the list.
    void refresh();
    // Re-reads every row (the select runs again) and goes back to the same
    // record: by the key fields when set, else by position.
    void fullRefresh();

    // While disabled no change signals are sent: disabling announces a
    // reset (aboutToReset) and enabling sends it (reset).
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return m_disabled > 0; }

    // For views: a field of any buffered row, through the field-data hook (the
    // row counts as the data set's current one while the hook runs).
    Variant rowValue(int row, int field) const;
    QString rowDisplayText(int row, int field) const;
    Bookmark rowBookmark(int row) const;
    // The first row at or after from (before, for step -1) whose field
    // begins with prefix ignoring case, asked of the server for a list read
    // by window on its first order field; nothing when it cannot answer so.
    std::optional<int> findPrefixRow(int field, const QString &prefix, int from, int step);

    // Values without the hook (posting, refreshing).
    Variant rawValue(int field) const;

    // Events, named as the program's handlers know them.
    Event BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    Event BeforeScroll, AfterScroll;
    Event BeforeInsert, AfterInsert, OnNewRecord;
    Event BeforeEdit, AfterEdit;
    Event BeforePost, AfterPost;
    Event BeforeCancel, AfterCancel;
    Event BeforeDelete, AfterDelete;
    Event BeforeRefresh, AfterRefresh;
    GetFieldDataHook OnGetFieldData;

    // IqdDataSet
    int FindFieldIndex(const QString &name) const override;
    Variant GetFieldValue(int index) const override;
    void SetFieldValue(int index, const Variant &value) override;

    // The select statement itself (parameters by position, the server text).
    FbStatement &selectStatement() { return m_select; }

signals:
    // Each change of the rows is announced before it is made (aboutTo...)
    // and reported after, so a model can keep Qt's contract; a reset may
    // also come alone (after controls were disabled).
    void aboutToReset();
    void reset();                         // opened, closed, fully re-read
    void rowsFetched(int first, int last);
    void rowAboutToBeInserted(int row);
    void rowInserted(int row);
    void rowAboutToBeRemoved(int row);
    void rowRemoved(int row);
    void rowChanged(int row);
    // The rows from `at` on move by `by` places (a count or an estimate
    // put right): by > 0 puts that many rows before them, by < 0 takes the
    // -by rows just before `at` away. The records stay as they are.
    void placesAboutToMove(int at, int by);
    void placesMoved(int at, int by);
    void currentChanged(int row);
    void stateChanged();
    void fieldChanged(FbField *field);

private:
    void startInsert(bool atEnd);
    friend class FbField;
    struct Row {
        Bookmark id = 0;
        QVector<Variant> values;
        QVector<Variant> original;
        Variant version;          // the change counter held for the row
        bool versionHeld = false;
    };
    // The row's change counter now in t, locked when lock; false when the
    // counter has no row.
    bool readVersion(FbTransaction *t, const Row &row, bool lock, Variant &version);
    bool heldVersion(const Row &row, Variant &version) const;
    void checkVersion(FbTransaction *t);
    // A column the update statement writes differs between the row as read
    // and as stored now.
    bool changedSinceRead(const Row &row);
    void takeVersion(FbTransaction *t, Row &row);

    Variant readField(const Row &row, int field) const;
    Variant readField(int row, int field) const;
    const Row *heldRow(int globalRow) const;
    void writeField(int field, const Variant &value);
    void requireActive() const;
    void requireBrowse();
    void checkBrowseForScroll();
    void buildFields(const FbStatement &from);
    void closeWindows();
    int fetchMoreWindowed(int n);
    bool rowMatches(const Row &row, const QVector<int> &idx, const QVector<Variant> &values, int options) const;
    std::optional<bool> locateWindowed(const QVector<int> &idx, const QVector<Variant> &values, int options);
    void rowsShifted(int globalRow, int by);
    Row readCurrentStatementRow(const FbStatement &st) const;
    // Reading by window.
    struct OrderItem {
        QString expr;
        QString name;
        int field = -1;
        bool desc = false;
    };
    struct Phase {
        QString cond;
        QVector<Variant> values;
    };
    bool planWindows();
    bool openWindowed();
    QString rowsSql(const QString &head, const QString &cond, bool reverse, const QString &rows, const QString &from = QString(),
                    const QString &plan = QString()) const;
    QString leanFrom();
    struct TableIndex {
        QString name;
        QStringList columns;
        bool unique = false, descending = false;
    };
    const QList<TableIndex> &indexesOf(const QString &table);
    QVector<Phase> levelPhases(const Row &row, int level, bool before) const;
    QVector<Phase> phasesBetween(const Row *lo, const Row *hi) const;
    int countBetween(const Row *lo, const Row *hi);
    int compareOrderAt(const Row &a, const Row &b, int level) const;
    QString countSql(const QString &cond, const QString &from = QString(), const QString &plan = QString()) const;
    FbStatement &windowStatement(const QString &sql, const QVector<Variant> &values);
    QVector<Phase> phasesFrom(const Row &row, bool before) const;
    QString placeExpr(const Row &row, bool before, QVector<Variant> &values) const;
    QVector<Row> readPhased(const Row *anchor, bool before, int skip, int n, bool *reachedEnd);
    QVector<Row> readRange(int lo, int n, bool *floating = nullptr);
    // Estimated places (see totalKnown).
    int lowerBound(const Row *row) const;
    qint64 statRows();
    int guessTotal();
    void growGuess(int rows);
    int guessPlace(const Row &row, int nBefore, int nAfter, bool end);
    double orderFraction(const Row &a, const Row &b, const Row &x) const;
    std::optional<int> exactPlaceOf(const QVector<Row> &rows) const;
    void takeView();
    int splitLow(int g, int lo) const;
    const Row *floatingFirst(int *base) const;
    void settleFloating(int exactBase, bool keepFloating = false);
    void movePlaces(int at, int by, const std::function<void()> &apply);
    void resizeList(int before, int rows);
    bool cheapPlace(const Row &row) const;
    void readLast();
    int positionOf(const Row &row);
    int holdAround(const Row &row);
    std::optional<Row> readByKey(const QVector<int> &fields, const QVector<Variant> &values);
    QVector<int> orderKeyFields() const;
    QString keySql(const QVector<int> &fields) const;
    QString prefixSql() const;
    void planAhead();
    bool walkStep();
    void learnTotal(int total);
    int holdCurrent(int globalRow);
    void trimRows();
    bool sameKey(const Row &a, const Row &b) const;
    int compareOrder(const Row &a, const Row &b) const;
    void resumeLostCursor();
    // The select has just run: its fields, the leading rows and its first rows.
    void startPlainRows(FbTransaction *t);
    void scrollTo(int row);
    void finishPending();
    void bindModifyParams(FbStatement &st, const Row &row);
    // How a row read again came out: its values taken; no such row; the
    // select narrowed to its key misses it while its counter is still
    // stored (it left this list); no statement reads one row.
    enum class Reread { Read, Gone, Elsewhere, Unreadable };
    // byKey: without a refresh statement, the select narrowed to the key fields.
    Reread refreshRow(int row, FbTransaction *t, bool removeWhenGone, bool byKey = true);
    QString rowReadSql(bool byKey) const;
    // The row as stored now in t, (field index, value) for each column read.
    Reread readRowNow(FbTransaction *t, const Row &row, bool byKey, QVector<QPair<int, Variant>> &values);
    void placeSorted(FbTransaction *posting = nullptr);
    void takeSortedRows(QVector<Row> &&sorted);
    int rowOf(Bookmark b) const;
    void setState(State s);
    void fire(const Event &e) { if (e) e(*this); }
    bool signalsOn() const { return m_disabled == 0; }
    void onTransactionEnd();
    void watchTransaction(FbTransaction *t);
    FbTransaction *startUpdateTransaction(bool &started);
    void endUpdate(FbTransaction *t, bool ok);

    FbDatabase *m_database = nullptr;
    FbTransaction *m_transaction = nullptr;
    FbTransaction *m_updateTransaction = nullptr;
    FbTransaction *m_watched = nullptr;
    int m_listenerId = 0;
    bool m_autoCommit = false;
    FbStatement m_select;
    QString m_insertSql, m_updateSql, m_deleteSql, m_refreshSql;
    QString m_versionSql, m_versionField;
    QString m_name, m_keyFields;
    int m_fetchBlock = 64;
    int m_sortField = -1;
    bool m_sortAscending = true;

    State m_state = State::Inactive;
    std::vector<std::unique_ptr<FbField>> m_fields;
    struct CalcDef {
        QString name;
        FbColumn::Kind kind;
        CalcFunc calc;
    };
    QVector<CalcDef> m_calcDefs;
    QVector<QVector<Variant>> m_leadingRows;
    RowFilter m_rowFilter;
    QVector<Row> m_rows;
    int m_current = 0;
    mutable const Row *m_reading = nullptr;   // row read by a view, null: the current one
    int m_beforeInsert = -1;              // current row before an insert
    bool m_bof = true, m_eof = true;
    bool m_allFetched = true;
    Bookmark m_nextId = 1;
    int m_disabled = 0;
    bool m_cursorLost = false;            // the read transaction ended under the cursor
    qint64 m_rowsRead = 0;

    // Reading by window: m_rows holds rows m_base.. around the current one,
    // m_view rows m_viewBase.. for views away from it.
    bool m_windowed = false;
    bool m_win = false;
    int m_heldLimit = 1024;
    int m_base = 0;
    int m_total = -1;                     // rows of the list once counted
    int m_known = 0;                      // rows known from the start so far
    Row m_lastKnown;
    QVector<Row> m_view;
    int m_viewBase = 0;
    QVector<OrderItem> m_order;
    QString m_head, m_from, m_where, m_orderHead;
    // The FROM clause for counting and walking: without the lookups that
    // neither filter nor repeat rows.
    QString m_leanFrom;
    bool m_walkDone = false;
    QString m_countPlan, m_walkPlan;      // empty: the server's own
    QString m_readPlan, m_readBackPlan;
    QHash<QString, QList<TableIndex>> m_tableIndexes;
    // The lean clause and its tried plans per select text (macros written
    // in): a reopen of the same list prepares nothing to find them again.
    struct Lean {
        QString from, countPlan, walkPlan, readPlan, readBackPlan;
    };
    QHash<QString, Lean> m_leans;
    QVector<QPair<int, Row>> m_marks;     // every few thousandth row: its place and order values
    QTimer *m_walkTimer = nullptr;
    bool m_walkHeld = false;
    // Before the count: the rows the list is taken to have (-1: as known),
    // whether m_rows (m_view) stand at estimated places, whether the
    // estimated rows end the list, and the rows of the main table as its
    // index statistics last said (-1: not asked).
    int m_guess = -1;
    bool m_float = false, m_floatEnd = false;
    bool m_viewFloat = false, m_viewFloatEnd = false;
    int m_split = 0;                      // rows from it on stand at estimated places
    qint64 m_statRows = -1;
    std::optional<Row> m_endRow;          // the list's last row, read for estimates
    qint64 m_rowsCounted = 0;
    QHash<QString, std::shared_ptr<FbStatement>> m_windowStatements;
    // Set while a post places its row: the window reads then see the change
    // the posting transaction has not committed yet.
    FbTransaction *m_windowTransaction = nullptr;
    QString m_leanKey;                    // m_leans' key of the list open
    QStringList m_ahead;                  // statements to prepare while idle
    // The last type-ahead: its field and text, the row it found, and the
    // spellings no row starts with; good while the list is as it was read
    // (m_listTurn counts the changes).
    int m_listTurn = 0, m_prefixTurn = -1, m_prefixField = -1;
    QString m_prefixText;
    Row m_prefixRow;
    QStringList m_prefixAbsent;
};
