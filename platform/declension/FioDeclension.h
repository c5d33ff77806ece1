#pragma once
#include "PetrovichRules.h"

#include <QString>

// Whole names: surname, first name and patronymic declined together.
namespace Declension {

// Results of the two name operations.
constexpr int kOk = 0;
constexpr int kBadCase = -1; // case outside 1..6

// The sex a name tells: the patronymic first, then the first name, then the
// surname; Unknown when none of them does.
Sex SexOfName(const QString &last, const QString &first, const QString &middle);

// The three parts (each trimmed) in the case, joined by single blanks, empty
// parts left out. Unknown sex declines as a man's name.
int DeclineFio(const RuleSet &rules, const QString &last, const QString &first, const QString &middle, Sex sex,
               int grammaticalCase, QString *result);

} // namespace Declension
