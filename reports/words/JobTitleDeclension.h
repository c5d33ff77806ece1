#pragma once
#include "Variant.h"

#include <QString>

// The program's own declension of job titles ("главный бухгалтер" into
// "главного бухгалтера"), with the exceptions file PadegProfExceptions.ini of
// the program folder taking precedence.

// The title in the case (1 to 6; 1 when not a number); variant chooses the
// exceptions file's section together with the case. Capitals of the title
// stay where they were. An entry of the section for one word also tells the
// rules that the word's ending is stressed (врачом, not врачем) inside longer
// titles; without one, endings after ж, ш, щ, ч, ц are the unstressed ones.
QString DeclineTitle(const QString &title, const Variant &padeg, const Variant &variant);

// The steps: the title's words by their roles, and one word by its ending.
// The sex mark "ч" declines as masculine, any other as feminine; kind 1 is a
// title word, kind 0 the noun after a feminine adjective. topLevel no longer
// changes the result: every adjective up to the noun declines. These two know
// no exceptions file: every ending after ж, ш, щ, ч, ц is the unstressed one.
QString DeclineJobTitle(const QString &title, int padeg, bool topLevel);
QString DeclineWord(const QString &word, int padeg, const QString &sexMark, int kind);

// Tests: the folder of the exceptions file (empty: the program folder); the
// file is read again at the next call.
void SetTitleExceptionsFolderForTests(const QString &folder);
