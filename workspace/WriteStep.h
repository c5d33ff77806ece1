#pragma once
#include "FbTransaction.h"

// One write step: started when needed, committed, or rolled back with the
// first error passed on.
template <class Body>
void InWriteStep(FbTransaction &transaction, Body body) {
    transaction.startIfNeeded();
    try {
        body();
        if (transaction.isActive()) transaction.commit();
    } catch (...) {
        try {
            if (transaction.isActive()) transaction.rollback();
        } catch (...) {
        }
        throw;
    }
}
