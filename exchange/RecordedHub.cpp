/*
 * Asks the system tables whether tDatabase has the fHub field, and only when it does reads that
 * field from the table's first row.
 */
#include "RecordedHub.h"

#include "FbStatement.h"
#include "FbTransaction.h"

TRecordedHub ReadRecordedHub(FbTransaction &transaction) {
    TRecordedHub hub;
    FbStatement q(transaction.defaultDatabase(), &transaction);
    q.setSql(QStringLiteral("select count(*) from rdb$relation_fields where rdb$relation_name = 'tDatabase' and rdb$field_name = 'fHub'"));
    q.execute();
    hub.column = !q.eof() && q.value(0).toInt() > 0;
    q.close();
    // Querying a field that is not there would fail.
    if (!hub.column) return hub;
    q.setSql(QStringLiteral("select first 1 \"fHub\" from \"tDatabase\""));
    q.execute();
    if (!q.eof()) hub.value = q.value(0);
    q.close();
    return hub;
}
