#pragma once
#include <QString>

class TqdNode;
class TqdMCList;

// The choice class of a multi-choice field: its "class" when it has one, else
// the field's table name, ".", the field's name.
QString FieldMCClass(TqdNode *field);

// The keys of the list's entries joined without separator.
QString MCListKeys(const TqdMCList &list);
