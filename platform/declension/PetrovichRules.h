#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// Russian declension of people's names by rule sets in the petrovich form:
// per kind of name (surname, first name, patronymic) whole-word exceptions,
// then ending rules; the first rule whose sex fits and whose test matches
// gives five endings, genitive to prepositional ("-" drops a letter, "."
// keeps the word, other letters are added).
namespace Declension {

enum class Sex { Male, Female, Unknown };
enum class NameKind { Last = 0, First = 1, Middle = 2 };

class RuleSet {
public:
    // Null with the reason when the text is not a usable rule set.
    // A partial set (corrections) may leave kinds of names out.
    static std::shared_ptr<const RuleSet> fromJson(const QByteArray &json, QString *error, bool partial = false);
    static std::shared_ptr<const RuleSet> fromFile(const QString &path, QString *error);

    // The name in grammatical case 1 (nominative) to 6 (prepositional); each
    // part of a hyphenated name on its own. Another case, or a name no rule
    // fits, comes back unchanged. Unknown sex applies only rules for both.
    QString inflect(const QString &name, NameKind kind, Sex sex, int grammaticalCase) const;

    // Rules tried before this set's own, kind by kind (our corrections).
    void prepend(const RuleSet &first);

private:
    struct Rule {
        Sex sex = Sex::Unknown;     // Unknown: both sexes
        QStringList tests;          // lower case
        QStringList mods;           // genitive .. prepositional
        bool firstWordOnly = false; // only the first part of a hyphenated name
    };
    struct KindRules {
        QList<Rule> exceptions; // whole word
        QList<Rule> suffixes;   // ending
    };
    const Rule *findRule(const QString &lowerPart, NameKind kind, Sex sex, bool firstOfSeveral) const;
    static const Rule *findIn(const QList<Rule> &rules, const QString &lowerPart, Sex sex, bool firstOfSeveral, bool whole);

    KindRules m_kinds[3];
};

// The rules of our own that the program puts in front of the package's.
const QByteArray &OwnCorrections();

} // namespace Declension
