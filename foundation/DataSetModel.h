#pragma once
#include "IqdDataSet.h"
#include "Variant.h"

#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <optional>

// What a view needs of a data set: fields, buffered rows fetched on demand,
// each row's values (through the data set's field-data hook) and the current
// record. The database layer adapts its data sets to it, so the grid and the
// lookup controls need no database.
class IqdTableDataSet : public IqdDataSet {
public:
    enum class FieldKind { Text, Boolean, Number, DateTime, Other };

    virtual bool IsActive() const = 0;
    virtual int FieldCount() const = 0;
    virtual QString FieldName(int field) const = 0;
    virtual QString FieldLabel(int field) const = 0;
    virtual FieldKind GetFieldKind(int field) const = 0;
    virtual int FieldSize(int field) const = 0;            // characters; 0 when not known
    virtual bool FieldReadOnly(int field) const = 0;
    virtual int RowCount() const = 0;                      // rows fetched so far
    virtual bool AllFetched() const = 0;
    virtual int FetchRows(int n) = 0;                      // returns how many came
    // Makes every row reachable (the last one included); by default by fetching them.
    virtual void FetchAllRows() {
        while (!AllFetched())
            if (FetchRows(4096) == 0) break;
    }
    // Makes the last row current; by default after fetching every row.
    virtual void GoLast() {
        FetchAllRows();
        if (RowCount() > 0) SetCurrentRow(RowCount() - 1);
    }
    // The first row from `from` on whose field begins with prefix ignoring
    // case, when the source can answer without going through the rows (-1:
    // none); nothing when the caller should search.
    virtual std::optional<int> FindPrefix(int field, const QString &prefix, int from) {
        Q_UNUSED(field);
        Q_UNUSED(prefix);
        Q_UNUSED(from);
        return std::nullopt;
    }
    virtual Variant RowValue(int row, int field) const = 0;
    virtual QString RowDisplayText(int row, int field) const = 0;
    virtual int CurrentRow() const = 0;                    // -1 when empty
    virtual void SetCurrentRow(int row) = 0;
    virtual void EditRecord() = 0;                         // edit state for the current record
    // Whether a view may change the field in place (the data set can write it back).
    virtual bool CanEditField(int field) const {
        Q_UNUSED(field);
        return false;
    }
    // Puts the value into the field of the row and writes the row back; on a
    // failure the change is undone and the error raised.
    virtual void SetRowValue(int row, int field, const Variant &value);
    // The display text of the field in the row whose key field equals key,
    // asked of the source without fetching: true found, false none, nothing
    // when the data set cannot answer so (then the caller fetches).
    virtual std::optional<bool> LookupText(int keyField, const Variant &key, int field, QString &text) {
        Q_UNUSED(keyField);
        Q_UNUSED(key);
        Q_UNUSED(field);
        Q_UNUSED(text);
        return std::nullopt;
    }
};

// The one table model of a data set, shared by every view on it. Rows are the
// rows fetched so far; views ask for more as they scroll (canFetchMore). The
// data set announces each change before making it (the dataSet*AboutTo*
// slots) and reports it after; a report that comes unannounced is taken as a
// reset. Views follow its cursor through currentRowChanged and move it with
// setCurrentRow.
class DataSetModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Roles { ValueRole = Qt::UserRole + 1 };

    explicit DataSetModel(std::unique_ptr<IqdTableDataSet> dataSet, QObject *parent = nullptr);
    ~DataSetModel() override;

    IqdTableDataSet *dataSet() const { return m_ds.get(); }
    void setFetchBlock(int rows) { m_fetchBlock = qMax(1, rows); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    // Editable where the data set can write the field back.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The edit role's value into the data set; false when it refused.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    bool isActive() const;
    bool isEmpty() const { return rowCount() == 0; }
    bool allFetched() const;
    int fieldIndex(const QString &name) const;             // -1 when none
    QString fieldName(int field) const;
    IqdTableDataSet::FieldKind fieldKind(int field) const;
    // A row's value and text through the field-data hook; a failing read gives Null.
    Variant value(int row, int field) const;
    QString displayText(int row, int field) const;
    // The current record's value.
    Variant currentValue(int field) const { return value(currentRow(), field); }
    bool canEdit(int field) const;
    // Writes a row's field through the data set; raises what it raised.
    void setValue(int row, int field, const Variant &value);

    // While a change of the rows is announced and not yet done: a view's own
    // current-index moves then follow the change, not the user.
    bool busy() const { return m_resetting || m_pending != Pending::None; }

    int currentRow() const;
    void setCurrentRow(int row);
    // Fetches until row exists; false when the data set has fewer rows.
    bool ensureRow(int row);
    // Fetches every row; the last row (-1 when empty).
    int lastRow();
    // Makes the last row current, as quickly as the data set can.
    void goLast();
    // First row from `from` stepping by `step` (+1 or -1) whose field's text
    // begins with prefix, ignoring case; fetches as needed. -1 when none.
    int findPrefix(int field, const QString &prefix, int from = 0, int step = 1);
    // First row whose field equals the value exactly; -1 when none.
    int findValue(int field, const Variant &value);
    // The text of field in the row whose key field equals key, with as
    // little fetching as the data set allows: the rows fetched so far, then
    // one lookup of that key, fetching up to it only when the data set cannot
    // look one up. row is the row when fetched, else -1. False when none.
    bool lookupText(int keyField, const Variant &key, int field, QString &text, int &row);

public slots:
    void dataSetAboutToReset();
    void dataSetReset();
    void dataSetRowsFetched(int first, int last);
    void dataSetRowAboutToBeInserted(int row);
    void dataSetRowInserted(int row);
    void dataSetRowAboutToBeRemoved(int row);
    void dataSetRowRemoved(int row);
    void dataSetRowChanged(int row);
    // Rows from `at` on move by `by` (rows put before them, or the -by rows
    // before them taken away); the records stay.
    void dataSetPlacesAboutToMove(int at, int by);
    void dataSetPlacesMoved(int at, int by);
    void dataSetCurrentChanged(int row);

signals:
    void currentRowChanged(int row);
    // Before and after rows move so: views showing them keep them in sight.
    void placesAboutToMove(int at, int by);
    void placesMoved(int at, int by);

private:
    void syncCounts();
    void endPending();

    enum class Pending { None, Insert, Remove, Fetch, Move };

    std::unique_ptr<IqdTableDataSet> m_ds;
    int m_rows = 0;
    int m_columns = 0;
    int m_fetchBlock = 64;
    bool m_resetting = false;
    Pending m_pending = Pending::None;
    int m_pendingRow = -1;
    int m_pendingBy = 0;
};
