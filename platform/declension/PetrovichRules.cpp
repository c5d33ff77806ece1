/*
 * Loads petrovich-style declension rules from JSON into a RuleSet and applies them to names.
 * fromJson checks the text kind by kind and stores each kind's exception and suffix lists in
 * m_kinds, indexed by NameKind. prepend puts another set's rules in front, which is how
 * OwnCorrections can take precedence over the package's rules. inflect splits a name at hyphens,
 * findRule picks the first fitting rule for each part, and applyMods turns the part into the
 * chosen case.
 */
#include "PetrovichRules.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace Declension {
namespace {

// In NameKind order, so kKindKeys[k] names the JSON object whose rules go into m_kinds[k].
const char *const kKindKeys[3] = {"lastname", "firstname", "middlename"};

// "androgynous" becomes Unknown, which a Rule reads as both sexes; a missing or other gender
// returns false and makes fromJson refuse the whole set.
bool parseSex(const QString &text, Sex *sex) {
    if (text == QLatin1String("male")) *sex = Sex::Male;
    else if (text == QLatin1String("female")) *sex = Sex::Female;
    else if (text == QLatin1String("androgynous")) *sex = Sex::Unknown;
    else return false;
    return true;
}

bool isAllUpper(const QString &word) {
    bool letters = false;
    for (QChar c : word) {
        if (c.isLower()) return false;
        if (c.isUpper()) letters = true;
    }
    // A one-letter word such as the initial "И" does not count, nor a word with no capital;
    // "ИВАНОВ" does, so the endings added to it are capitals too.
    return letters && word.size() > 1;
}

// Example: "Гусь" with "-я" loses "ь" and gains "я", giving "Гуся"; "ИЛЬЯ" with "-ёй" gives
// "ИЛЬЁЙ"; "." alone leaves the word as it was.
QString applyMods(QString word, const QString &mods) {
    const bool upper = isAllUpper(word);
    for (QChar c : mods) {
        if (c == QLatin1Char('.')) continue;
        if (c == QLatin1Char('-')) word.chop(1);
        else word += upper ? c.toUpper() : c;
    }
    return word;
}

} // namespace

std::shared_ptr<const RuleSet> RuleSet::fromJson(const QByteArray &json, QString *error, bool partial) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    const auto fail = [error](const QString &why) {
        if (error) *error = why;
        return std::shared_ptr<const RuleSet>();
    };
    // A null document means the text did not parse; the parser's own message becomes the reason.
    if (doc.isNull()) return fail(parseError.errorString());
    if (!doc.isObject()) return fail(QStringLiteral("the rules are not an object"));
    auto set = std::make_shared<RuleSet>();
    for (int k = 0; k < 3; ++k) {
        const QJsonValue kindValue = doc.object().value(QLatin1String(kKindKeys[k]));
        // Only a partial set may leave a kind out; that kind's lists stay empty, so inflect
        // returns its names unchanged.
        if (partial && kindValue.isUndefined()) continue;
        if (!kindValue.isObject()) return fail(QStringLiteral("no rules for %1").arg(QLatin1String(kKindKeys[k])));
        for (int part = 0; part < 2; ++part) {
            const QJsonValue list = kindValue.toObject().value(part == 0 ? QLatin1String("exceptions") : QLatin1String("suffixes"));
            // Either list may be absent; the check after this loop still demands at least one rule
            // per kind from a full set.
            if (list.isUndefined()) continue;
            if (!list.isArray()) return fail(QStringLiteral("a rule list of %1 is not a list").arg(QLatin1String(kKindKeys[k])));
            for (const QJsonValue &item : list.toArray()) {
                // An item that is not an object reads as an empty one and then fails on its
                // gender.
                const QJsonObject o = item.toObject();
                Rule rule;
                if (!parseSex(o.value(QLatin1String("gender")).toString(), &rule.sex))
                    return fail(QStringLiteral("a rule of %1 has no known gender").arg(QLatin1String(kKindKeys[k])));
                for (const QJsonValue &t : o.value(QLatin1String("test")).toArray()) rule.tests << t.toString().toLower();
                for (const QJsonValue &m : o.value(QLatin1String("mods")).toArray()) rule.mods << m.toString();
                // Exactly five endings are needed because inflect picks one by the case number
                // minus 2.
                if (rule.tests.isEmpty() || rule.mods.size() != 5)
                    return fail(QStringLiteral("a rule of %1 lacks its tests or its five endings").arg(QLatin1String(kKindKeys[k])));
                for (const QJsonValue &tag : o.value(QLatin1String("tags")).toArray())
                    if (tag.toString() == QLatin1String("first_word")) rule.firstWordOnly = true;
                (part == 0 ? set->m_kinds[k].exceptions : set->m_kinds[k].suffixes).append(rule);
            }
        }
        if (!partial && set->m_kinds[k].suffixes.isEmpty() && set->m_kinds[k].exceptions.isEmpty())
            return fail(QStringLiteral("no rules for %1").arg(QLatin1String(kKindKeys[k])));
    }
    return set;
}

std::shared_ptr<const RuleSet> RuleSet::fromFile(const QString &path, QString *error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error) *error = QStringLiteral("%1: %2").arg(path, f.errorString());
        return {};
    }
    QString why;
    // Read as a full set, so every kind must have rules; the reason is given with the file path in
    // front.
    auto set = fromJson(f.readAll(), &why);
    if (!set && error) *error = QStringLiteral("%1: %2").arg(path, why);
    return set;
}

void RuleSet::prepend(const RuleSet &first) {
    for (int k = 0; k < 3; ++k) {
        // The other set's rules go in front; since findIn returns the first match, a correction
        // wins over the package's rule for the same test.
        m_kinds[k].exceptions = first.m_kinds[k].exceptions + m_kinds[k].exceptions;
        m_kinds[k].suffixes = first.m_kinds[k].suffixes + m_kinds[k].suffixes;
    }
}

const RuleSet::Rule *RuleSet::findIn(const QList<Rule> &rules, const QString &lowerPart, Sex sex, bool firstOfSeveral, bool whole) {
    for (const Rule &rule : rules) {
        // Rules are tried in list order; a first_word rule is skipped unless the part is the first
        // of a hyphenated name, and a rule for one sex is skipped both for the other sex and for
        // Unknown.
        if (rule.firstWordOnly && !firstOfSeveral) continue;
        if (rule.sex != Sex::Unknown && rule.sex != sex) continue;
        for (const QString &test : rule.tests)
            if (whole ? lowerPart == test : lowerPart.endsWith(test)) return &rule;
    }
    return nullptr;
}

const RuleSet::Rule *RuleSet::findRule(const QString &lowerPart, NameKind kind, Sex sex, bool firstOfSeveral) const {
    const KindRules &rules = m_kinds[static_cast<int>(kind)];
    // Whole-word exceptions come before any ending rule.
    if (const Rule *r = findIn(rules.exceptions, lowerPart, sex, firstOfSeveral, true)) return r;
    return findIn(rules.suffixes, lowerPart, sex, firstOfSeveral, false);
}

QString RuleSet::inflect(const QString &name, NameKind kind, Sex sex, int grammaticalCase) const {
    if (grammaticalCase < 2 || grammaticalCase > 6) return name;
    QStringList parts = name.split(QLatin1Char('-'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString lower = parts[i].toLower();
        if (lower.isEmpty()) continue;
        // For "Римский-Корсаков" only "Римский" is the first of several; an empty part left by a
        // doubled hyphen stays as it is.
        const Rule *rule = findRule(lower, kind, sex, i == 0 && parts.size() > 1);
        // The rule is matched on the lower-case part but applied to the part as written, so
        // capitals survive; genitive (2) takes mods[0], prepositional (6) takes mods[4].
        if (rule) parts[i] = applyMods(parts[i], rule->mods.at(grammaticalCase - 2));
    }
    return parts.join(QLatin1Char('-'));
}

// Longer endings precede the bare "ец" because the first match wins: "Головец" meets "овец" first,
// and "--ца" drops two letters and adds "ца", giving "Головца" rather than "Головеца".
const QByteArray &OwnCorrections() {
    // Where the package's rules go wrong for common names: women's surnames in
    // -ёва and Korean surnames of women, which do not change; men's surnames
    // in a consonant or -ь that the package keeps unchanged for both sexes
    // (Гусь, Камень), which decline for a man; "Илья" and the patronymics
    // stressed on the ending take -ёй/-ом; men's short names in -ша take -и,
    // as the other hushing endings do. A surname in -ец keeps its vowel
    // (Кузнеца, Швеца), as surnames are written, but for the longer endings
    // the package knows, whose vowel goes as in the common nouns.
    static const QByteArray json = QByteArrayLiteral(R"({
  "lastname": {
    "exceptions": [
      {"gender": "female", "test": ["цой", "вий", "сой", "хой"], "mods": [".", ".", ".", ".", "."]},
      {"gender": "male", "test": ["гусь", "ремень", "камень"], "mods": ["-я", "-ю", "-я", "-ем", "-е"]},
      {"gender": "male", "test": ["онук", "нечипас"], "mods": ["а", "у", "а", "ом", "е"]},
      {"gender": "male", "test": ["маненок"], "mods": ["--ка", "--ку", "--ка", "--ком", "--ке"]},
      {"gender": "male", "test": ["долгопалец"], "mods": ["--ьца", "--ьцу", "--ьца", "--ьцем", "--ьце"]}
    ],
    "suffixes": [
      {"gender": "female", "test": ["ёва"], "mods": ["-ой", "-ой", "-у", "-ой", "-ой"]},
      {"gender": "male", "test": ["ынец", "обец"], "mods": ["--ца", "--цу", "--ца", "--цем", "--це"]},
      {"gender": "male", "test": ["онец", "овец"], "mods": ["--ца", "--цу", "--ца", "--цом", "--це"]},
      {"gender": "male", "test": ["ец"], "mods": ["а", "у", "а", "ом", "е"]}
    ]
  },
  "firstname": {
    "exceptions": [
      {"gender": "male", "test": ["илья"], "mods": ["-и", "-е", "-ю", "-ёй", "-е"]}
    ],
    "suffixes": [
      {"gender": "male", "test": ["ша"], "mods": ["-и", "-е", "-у", "-ей", "-е"]}
    ]
  },
  "middlename": {
    "exceptions": [
      {"gender": "male", "test": ["ильич", "кузьмич", "фомич", "лукич"], "mods": ["а", "у", "а", "ом", "е"]}
    ]
  }
})");
    return json;
}

} // namespace Declension
