#pragma once
#include "Variant.h"

#include <QString>
#include <memory>

// A read-only cursor over a query's rows; OpenCursor (database layer) makes one.
class IqdCursor {
public:
    virtual ~IqdCursor() = default;
    virtual bool Eof() = 0;
    virtual Variant FieldValue(const QString &name) = 0;
    virtual void Next() = 0;
};
using IqdCursorPtr = std::shared_ptr<IqdCursor>;
