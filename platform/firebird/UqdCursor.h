#pragma once
#include "FbStatement.h"
#include "IqdCursor.h"
#include "UqdClasses.h"

class FbTransaction;

// The query cursor over the database layer: executed when made, closed and
// freed with its last reference.
class TqdCursor : public IqdCursor {
public:
    TqdCursor(FbTransaction *transaction, const QString &sql, const IqdVarListPtr &params);
    bool Eof() override { return m_query.eof(); }
    Variant FieldValue(const QString &name) override { return m_query.value(name); }
    void Next() override { m_query.next(); }

private:
    FbStatement m_query;
};

// The transaction is the caller's and must be active; parameters the query
// lacks are skipped; errors of the layer pass on.
IqdCursorPtr OpenCursor(FbTransaction *transaction, const QString &sql, const IqdVarListPtr &params = nullptr);
