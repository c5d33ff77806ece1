#pragma once
#include <QString>

// People's names in a grammatical case through the declension library
// (platform/declension), loaded on first use from the program folder and
// kept for the run; when it cannot be loaded a call gives
// kPadegUnavailable and the next call tries again.
constexpr int kPadegUnavailable = -99;

// Case 1 (nominative) to 6 (prepositional); sex true for a man. 0 on success
// with "Surname First Patronymic" in result; another value is a failure.
int PadegGetFIO(const QString &lastName, const QString &firstName, const QString &middleName, bool sex, int padeg,
                QString *result);
// The same with the sex found from the name itself.
int PadegGetFIOAS(const QString &lastName, const QString &firstName, const QString &middleName, int padeg,
                  QString *result);

// Why the last load failed (empty after a successful one).
QString PadegLoadError();

// Tests: the folder the library is loaded from (empty: the program folder);
// a library already loaded is dropped, so the next call loads it anew.
void SetPadegFolderForTests(const QString &folder);
