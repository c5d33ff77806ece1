#pragma once
#include <functional>

class FbDataSet;

// A write step on the data set in its update transaction: committed; on an
// error the row it left pending is cancelled, the transaction rolled back and
// the error passed on.
void WriteStep(FbDataSet &dataSet, const std::function<void()> &step);
