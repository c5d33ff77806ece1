#pragma once
#include "DataSetModel.h"
#include "FbDataSet.h"

// The data set whose field data can be supplied by an event. The hook itself
// lives in FbDataSet (OnGetFieldData), which runs it on every read path: a
// field's value, rowValue for views, locate, the IqdDataSet reads. Views
// judge the row being read, not the current record.
class TqdFIBDataSet : public FbDataSet {
    Q_OBJECT
public:
    explicit TqdFIBDataSet(QObject *parent = nullptr) : FbDataSet(parent) {}

    // The field-data read of the current record: the hook when it answers
    // (true: value holds the data; false: the field is null), else the
    // buffered value.
    bool GetFieldData(FbField &field, Variant &value) const;
};

// The one table model of a data set, created on first use and owned by the
// data set, so every grid and lookup control on it shares rows and cursor.
DataSetModel *DataSetModelOf(FbDataSet *dataSet);
