#include "FbWriteStep.h"

#include "FbDataSet.h"
#include "FbTransaction.h"

void WriteStep(FbDataSet &dataSet, const std::function<void()> &step) {
    try {
        dataSet.updateTransaction()->commitOrRollback(step);
    } catch (...) {
        // The first error is the one to report, not one of the cancel.
        try {
            if (dataSet.isActive()) dataSet.cancel();
        } catch (...) {
        }
        throw;
    }
}
