/*
 * TqdScheme owns one node tree and reaches its sections by child name: meta and its four children,
 * and datasets beside meta. TableMeta and FindDataset scan a list with FindEntry and remember each
 * hit in a hash keyed by the lower-cased name, so later calls skip the scan. A miss is not
 * remembered and scans again on every call. The free functions read a child's text and turn it
 * into a flag, a width, a query text or an access answer.
 */
#include "UqdScheme.h"

#include "UqdXmlParser.h"

TqdScheme::TqdScheme(std::unique_ptr<TqdNode> root) : m_root(std::move(root)) {
    // Every accessor dereferences m_root, so a null tree is refused here rather than on first use.
    if (!m_root) throw EqdSchemeError(QStringLiteral("Scheme not found"));
}

std::unique_ptr<TqdScheme> TqdScheme::FromText(const QString &text) {
    return std::make_unique<TqdScheme>(XmlLoadString(text));
}

TqdNode *TqdScheme::Meta() const { return m_root->ChildByName(QStringLiteral("meta")); }
TqdNode *TqdScheme::DbObjects() const { return Meta()->ChildByName(QStringLiteral("dbobjects")); }
TqdNode *TqdScheme::Types() const { return Meta()->ChildByName(QStringLiteral("types")); }
TqdNode *TqdScheme::Tables() const { return Meta()->ChildByName(QStringLiteral("tables")); }
TqdNode *TqdScheme::Fixes() const { return Meta()->ChildByName(QStringLiteral("fixes")); }
TqdNode *TqdScheme::Datasets() const { return m_root->ChildByName(QStringLiteral("datasets")); }

TqdNode *TqdScheme::TableMeta(const QString &name) {
    // The scan compares names exactly; the cache finds keys whatever their case.
    if (TqdNode *cached = m_tables.value(name.toLower())) return cached;
    TqdNode *table = FindEntry(Tables(), name);
    if (!table) throw EqdSchemeError(QStringLiteral("meta table ") + name + QStringLiteral(" not found"));
    m_tables.insert(name.toLower(), table);
    return table;
}

TqdNode *TqdScheme::FindDataset(const QString &name, const QString &suffix) {
    const QString key = name + suffix;
    if (TqdNode *cached = m_datasets.value(key.toLower())) return cached;
    TqdNode *ds = FindEntry(Datasets(), key);
    // A fallback hit is cached under name plus suffix, so later calls with that suffix return the
    // plain entry without scanning.
    if (!ds && !suffix.isEmpty()) ds = FindEntry(Datasets(), name);
    if (ds) m_datasets.insert(key.toLower(), ds);
    return ds;
}

TqdNode *TqdScheme::DatasetByName(const QString &name) {
    TqdNode *ds = FindDataset(name);
    if (!ds) throw EqdSchemeError(QStringLiteral("Table \"%1\" not found").arg(name));
    return ds;
}

QString NodeText(TqdNode *node, const QString &child) {
    return node->ChildByName(child)->Content().AsString();
}

TqdNode *FindEntry(TqdNode *list, const QString &name) {
    if (!list || !list->Exists()) return nullptr;
    const int n = list->ChildCount();
    for (int i = 0; i < n; ++i) {
        TqdNode *entry = list->Child(i);
        if (NodeText(entry, QStringLiteral("name")) == name) return entry;
    }
    return nullptr;
}

TqdNode *FindField(TqdNode *table, const QString &name) {
    if (!table) return nullptr;
    return FindEntry(table->ChildByName(QStringLiteral("fields")), name);
}

// Only the exact text "1" is yes: "true", " 1" or an empty text are no, since nothing is trimmed.
bool SchemeFlag(TqdNode *node, const QString &child) { return NodeText(node, child) == QLatin1String("1"); }

bool SchemeFlagUnlessZero(TqdNode *node, const QString &child) { return NodeText(node, child) != QLatin1String("0"); }

int GridColumnWidth(TqdNode *column) {
    bool ok = false;
    const int w = NodeText(column, QStringLiteral("width")).trimmed().toInt(&ok);
    // Example: " 24 " gives 24 and "wide" gives 16; "0" parses and gives 0, not 16.
    return ok ? w : 16;
}

QString DatasetQuery(TqdNode *dataset, const QString &query) {
    if (!dataset) return QString();
    return NodeText(dataset->ChildByName(QStringLiteral("queries")), query);
}

bool AclAllows(TqdNode *node, const QString &operation, bool isAdministrator) {
    TqdNode *acl = node->ChildByName(QStringLiteral("acl"));
    if (!acl->Exists() || isAdministrator) return true;
    const QString other = NodeText(acl->ChildByName(QStringLiteral("allow")), QStringLiteral("other"));
    // Commas wrap both sides so only a whole item matches: other "read,write" allows "write",
    // because ",read,write," holds ",write,", but not "rit". Spaces are kept, so "read, write"
    // does not allow "write".
    return (QLatin1Char(',') + other + QLatin1Char(',')).contains(QLatin1Char(',') + operation + QLatin1Char(','));
}
