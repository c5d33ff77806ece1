#pragma once
#include "Exceptions.h"

#include <QString>

// The date edit's text "dd.mm.yyyy" (blanks where nothing is typed) and the
// day numbers of the shared date type.
VR_DECLARE_EXCEPTION(EQDDateEditError, Exception);
VR_DECLARE_EXCEPTION(EQDConvertError, EQDDateEditError);
VR_DECLARE_EXCEPTION(EQDDecodeStrError, EQDConvertError);

// The date in the text, clamped to a real day of 1901..2999; 0 when a piece
// is not a number. Never raises.
double DateEditTextToDate(const QString &text);
// True when the text holds a real day of 1901..2999 as typed, without clamping.
bool IsValidDateEditText(const QString &text);
// "dd.mm.yyyy" of the day; the empty text for a day below 1.
QString DateToDateEditText(double date);
// One piece of the text as a whole number; raises EQDDecodeStrError.
int DecodeDateEditPiece(const QString &piece);
