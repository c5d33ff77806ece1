#pragma once
#include "PreparedReport.h"

class QPrinter;

// Prints prepared pages: copies and collation done by the printer when it can,
// else here; each page in its own orientation.
void PrintPreparedReport(const PreparedReport &report, QPrinter &printer, int copies = 1, bool collate = true);
