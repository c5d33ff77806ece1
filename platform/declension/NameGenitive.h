#pragma once
#include <QString>

namespace Declension {

// A one-word name (a firm called "Василёк", "Берёзка", "Альфа") in the
// genitive that "для" and "у" ask for. A name whose form its ending does not
// tell for sure comes back as it is: several words, digits or other letters,
// adjectives, neuter and plural nouns, nouns in -ь, and fleeting vowels other
// than the diminutive -ёк.
QString GenitiveOfName(const QString &name);

} // namespace Declension
