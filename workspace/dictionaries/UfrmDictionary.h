#pragma once
#include "UfrmDialog.h"

#include <QStringList>
#include <functional>

class QAction;
class QMenu;
class QSplitter;
class QWidget;
class TQDDBGrid;
class TRxMemoryData;
class TqdFIBDataSet;
class TqdNode;

// The values of one "refstr" or "ref" field, and the merging of duplicate
// values into one: every reference to a dropped value is moved to the kept
// one before the dropped values are deleted.
class TfrmDictionary : public TfrmDialog, public TModalHook<TfrmDictionary> {
    Q_OBJECT
public:
    explicit TfrmDictionary(QWidget *owner = nullptr);
    ~TfrmDictionary() override;

    TQDDBGrid *grdDict;
    TqdFIBDataSet *qryDict;
    QMenu *pumDict;
    QAction *mitJoinAdd;
    QSplitter *Splitter1;
    QWidget *pnlJoin;
    TQDDBGrid *grdJoin;
    TRxMemoryData *rmdJoin;
    QMenu *pumJoin;
    QAction *mitJoinDelete;
    QPushButton *btnJoin;

    // refTable: the referenced table of a "ref" field, empty for "refstr".
    // joined runs after each merge (the records that used the values changed).
    static bool Execute(const QString &caption, const QString &tableName, const QString &fieldName, const QString &refTable,
                        const std::function<void()> &joined = {});

    void Open(const QString &caption, const QString &tableName, const QString &fieldName, const QString &refTable);
    // "Объединить" on the current value.
    void mitJoinAddClick();
    void mitJoinDeleteClick();
    // Asks, then merges the merge list into its current row.
    void btnJoinClick();

signals:
    // A merge committed: records that used the merged values now name the kept one.
    void Joined();

public:
    // The merge itself, in one transaction; the list is emptied only after
    // it committed.
    void Join();
    // The columns a merge rewrites: "t<table>"."f<field>" pairs as
    // (table, field), without repeats.
    QList<QPair<QString, QString>> JoinColumns() const;
    bool CanJoin() const;

    const QString &TableName() const { return m_tableName; }
    const QString &FieldName() const { return m_fieldName; }
    const QString &ValueField() const { return m_valueField; }

private:
    void JoinChanged();
    TqdNode *FieldNode() const;

    QString m_tableName, m_fieldName, m_refTable;
    QString m_valueField = QStringLiteral("fValue");
};
