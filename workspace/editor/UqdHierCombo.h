#pragma once
#include "New_Lookup.h"
#include "UqdFIB.h"

#include <QPointer>
#include <QVector>

class TqdHierCombo;

// The list data set of a hierarchical combo: the entries of one class under
// one owner entry (aOwner: its identifier, or "<top>").
class TqdHierDataset : public TqdFIBDataSet {
    Q_OBJECT
public:
    explicit TqdHierDataset(QObject *parent = nullptr) : TqdFIBDataSet(parent) {}
    QString HierClass;
    TqdHierCombo *Combo = nullptr;
};

// A lookup combo over a hierarchical dictionary; its Dependents are the
// combos whose OwnerField names this combo's field.
class TqdHierCombo : public TNewDBLookupComboBox {
    Q_OBJECT
public:
    explicit TqdHierCombo(QWidget *parent = nullptr) : TNewDBLookupComboBox(parent) {}
    TqdHierDataset *HierDataSet = nullptr;
    QString HierClass;
    QString FieldName;
    QString OwnerField;
    QVector<QPointer<TqdHierCombo>> Dependents;
};
