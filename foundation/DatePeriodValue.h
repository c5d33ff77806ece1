#pragma once
#include "Variant.h"

#include <QString>

// The period value: a Variant array [from, to] of dates, 0 for an empty side;
// anything that is not an array means no period.
Variant MakePeriod(double from, double to);

// "yyyy.mm.dd/yyyy.mm.dd" (21 characters); the empty text when no period.
QString PeriodToText(const Variant &period);
// The period of a 21-character text; Null for any other length. Raises
// EConvertError when a date of the text is malformed.
Variant TextToPeriod(const QString &text);
// The SQL condition "the column lies within the period's whole days". The
// field expression is program text (a quoted or alias-qualified column from
// the scheme), never the user's: anything that could end the expression
// (quotes, comment or statement marks) is refused with EConvertError.
QString PeriodToSQL(const Variant &period, const QString &field);
