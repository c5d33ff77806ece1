/*
 * Finds the choice class of a multi-choice field, falling back to its table's name and its own
 * name, and joins a multi-choice list's keys into one string.
 */
#include "FieldMC.h"

#include "MCList.h"
#include "UqdScheme.h"

QString FieldMCClass(TqdNode *field) {
    const QString cls = NodeText(field, QStringLiteral("class"));
    if (!cls.isEmpty()) return cls;
    // field -> "fields" -> table
    TqdNode *fields = field->Parent();
    TqdNode *table = fields ? fields->Parent() : nullptr;
    const QString tableName = table ? NodeText(table, QStringLiteral("name")) : QString();
    // A field outside any table gives "." followed by its name, because the table part is empty.
    return tableName + u'.' + NodeText(field, QStringLiteral("name"));
}

QString MCListKeys(const TqdMCList &list) {
    QString keys;
    keys.reserve(list.Count() * 12);
    for (int i = 0; i < list.Count(); ++i) keys += list.Items(i)->Key;
    return keys;
}
