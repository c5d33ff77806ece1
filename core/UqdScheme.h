#pragma once
#include "Exceptions.h"
#include "UqdXmlDom.h"

#include <QHash>
#include <QString>
#include <memory>

VR_DECLARE_EXCEPTION(EqdSchemeError, Exception);

// The run-time scheme: one node tree (root "scheme") with the database objects,
// field types, tables and data sets. Lookups compare "name" exactly and take the
// first match in document order.
class TqdScheme {
public:
    explicit TqdScheme(std::unique_ptr<TqdNode> root);
    // The text kept in tDatabase.fScheme.
    static std::unique_ptr<TqdScheme> FromText(const QString &text);

    TqdNode *Root() const { return m_root.get(); }
    TqdNode *Meta() const;
    TqdNode *DbObjects() const;
    TqdNode *Types() const;
    TqdNode *Tables() const;
    TqdNode *Fixes() const;
    TqdNode *Datasets() const;

    // meta/tables entry; raises "meta table <name> not found".
    TqdNode *TableMeta(const QString &name);
    // datasets entry for name + suffix, falling back to name alone when a suffix
    // was given; nullptr when neither exists.
    TqdNode *FindDataset(const QString &name, const QString &suffix = QString());
    // FindDataset without suffix; raises "Table "<name>" not found".
    TqdNode *DatasetByName(const QString &name);

private:
    std::unique_ptr<TqdNode> m_root;
    QHash<QString, TqdNode *> m_tables;
    QHash<QString, TqdNode *> m_datasets;
};

// Text of a child, unescaped; a missing child reads as "".
QString NodeText(TqdNode *node, const QString &child);
// First child of list whose "name" equals name exactly; nullptr when none.
TqdNode *FindEntry(TqdNode *list, const QString &name);
// The field entry of a table entry; nullptr when none.
TqdNode *FindField(TqdNode *table, const QString &name);

// Flags: most are yes only for "1"; "detail" and "usedef" are no only for "0".
bool SchemeFlag(TqdNode *node, const QString &child);
bool SchemeFlagUnlessZero(TqdNode *node, const QString &child);

// Width of a grid column of a table's layout/grid; 16 when missing or not a number.
int GridColumnWidth(TqdNode *column);

// The queries/<query> text of a datasets entry.
QString DatasetQuery(TqdNode *dataset, const QString &query);

// Access list of a table or field: no "acl" allows everything, an administrator
// passes every list; otherwise the operation must be listed whole in
// acl/allow/other.
bool AclAllows(TqdNode *node, const QString &operation, bool isAdministrator);
