#pragma once
#include "Variant.h"

class FbTransaction;

// tDatabase.fHub, the hub an administrator recorded as the one users, groups
// and rights come from, read on a started transaction. column is false on a
// database made before the field (value then null).
struct TRecordedHub {
    bool column = false;
    Variant value = Variant::null();
};
TRecordedHub ReadRecordedHub(FbTransaction &transaction);
