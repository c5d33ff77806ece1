/*
 * Builds a cursor over one statement on the caller's transaction. It rejects a null transaction,
 * sets the SQL, copies only the parameters the statement declares, and executes at once, so a new
 * cursor is already on its first row.
 */
#include "UqdCursor.h"

#include "FbTransaction.h"

TqdCursor::TqdCursor(FbTransaction *transaction, const QString &sql, const IqdVarListPtr &params)
    : m_query(transaction ? transaction->defaultDatabase() : nullptr, transaction) {
    if (!transaction) throw EFbLayerError(QStringLiteral("OpenCursor: no transaction"));
    m_query.setSql(sql);
    if (params)
        for (int i = 0; i < params->Count(); ++i)
            if (m_query.hasParam(params->Names(i))) m_query.setParam(params->Names(i), params->ValueAt(i));
    m_query.execute();
}

IqdCursorPtr OpenCursor(FbTransaction *transaction, const QString &sql, const IqdVarListPtr &params) {
    return std::make_shared<TqdCursor>(transaction, sql, params);
}
