#pragma once
#include "Variant.h"

#include <QString>

// What the foundation needs of a data set: its fields by name and the current
// record's values. The database layer's data sets implement it, so value
// trees and helpers here need no database.
class IqdDataSet {
public:
    virtual ~IqdDataSet() = default;
    // The field's position, found without regard to case; -1 when there is none.
    virtual int FindFieldIndex(const QString &name) const = 0;
    // The current record's value of the field (Null for none).
    virtual Variant GetFieldValue(int index) const = 0;
    // Writes the field of the current record; raises unless the data set is
    // being edited or inserted.
    virtual void SetFieldValue(int index, const Variant &value) = 0;
};
