/*
 * Guesses a person's sex from the three parts of a Russian name and declines the whole name with a
 * RuleSet. SexOfName asks the patronymic, the first name and the surname in that order; DeclineFio
 * trims the parts, inflects each non-empty one as its own kind and joins them.
 */
#include "FioDeclension.h"

#include <QSet>
#include <QStringList>

using namespace Qt::StringLiterals;

namespace Declension {
namespace {

bool endsWithAny(const QString &word, std::initializer_list<const char16_t *> endings) {
    for (const char16_t *e : endings)
        if (word.endsWith(QStringView(e))) return true;
    return false;
}

Sex sexOfPatronymic(const QString &middle) {
    const QString w = middle.trimmed().toLower();
    // The tests run on the trimmed lower-case word, so "ИВАНОВИЧ" counts as male; an empty or
    // unmatched patronymic gives Unknown and leaves the choice to the first name.
    if (endsWithAny(w, {u"ич", u"оглы", u"улы", u"уулу"})) return Sex::Male;
    if (endsWithAny(w, {u"на", u"кызы", u"гызы"})) return Sex::Female;
    return Sex::Unknown;
}

Sex sexOfFirstName(const QString &first) {
    // Men's names in -а/-я and women's names in -ь are the exceptions to the
    // endings.
    static const QSet<QString> menInA = {
        u"никита"_s, u"илья"_s, u"фома"_s, u"кузьма"_s, u"лука"_s, u"савва"_s, u"данила"_s,
        u"гаврила"_s, u"фока"_s, u"мина"_s, u"миша"_s, u"паша"_s, u"гоша"_s, u"лёша"_s,
        u"алёша"_s, u"алеша"_s, u"леша"_s, u"гриша"_s, u"ваня"_s, u"петя"_s, u"коля"_s,
        u"вася"_s, u"дима"_s, u"серёжа"_s, u"сережа"_s, u"федя"_s, u"витя"_s, u"юра"_s,
        u"толя"_s, u"вова"_s, u"боря"_s, u"костя"_s, u"лёва"_s, u"лева"_s, u"яша"_s,
        u"шота"_s, u"сила"_s, u"иона"_s, u"кирюша"_s, u"ерёма"_s, u"добрыня"_s};
    static const QSet<QString> womenInSoftSign = {
        u"любовь"_s, u"нинель"_s, u"рашель"_s, u"николь"_s, u"габриэль"_s, u"даниэль"_s,
        u"адель"_s, u"ассоль"_s, u"эсфирь"_s, u"юдифь"_s, u"руфь"_s, u"изабель"_s, u"мишель"_s};
    const QString w = first.trimmed().toLower();
    if (w.isEmpty()) return Sex::Unknown;
    // A name in -а/-я is a woman's unless it is listed: "Мария" gives Female, "Никита" Male.
    if (w.endsWith(QChar(u'а')) || w.endsWith(QChar(u'я')))
        return menInA.contains(w) ? Sex::Male : Sex::Female;
    // The soft sign is read the other way round: "Игорь" gives Male, "Любовь" Female.
    if (w.endsWith(QChar(u'ь'))) return womenInSoftSign.contains(w) ? Sex::Female : Sex::Male;
    const QChar last = w.back();
    // Another vowel ending, as in "Нелли", stays Unknown; a consonant, or a last character that is
    // no letter, gives Male.
    if (last.isLetter() && QStringView(u"аеёиоуыэюя").contains(last)) return Sex::Unknown;
    return Sex::Male;
}

Sex sexOfSurname(const QString &surname) {
    const QString w = surname.trimmed().toLower();
    // "Петрова" is Female by "ова" and "Толстой" Male by "ой"; an ending on neither list, such as
    // "Шевченко", gives Unknown.
    if (endsWithAny(w, {u"ова", u"ева", u"ёва", u"ина", u"ына", u"ская", u"цкая", u"ая", u"яя"})) return Sex::Female;
    if (endsWithAny(w, {u"ов", u"ев", u"ёв", u"ин", u"ын", u"ский", u"цкий", u"ый", u"ой"})) return Sex::Male;
    return Sex::Unknown;
}

} // namespace

Sex SexOfName(const QString &last, const QString &first, const QString &middle) {
    // The first part that tells a sex wins: surname "Петрова" with first name "Иван" and no
    // patronymic gives Male, and the surname is never asked.
    for (Sex s : {sexOfPatronymic(middle), sexOfFirstName(first), sexOfSurname(last)})
        if (s != Sex::Unknown) return s;
    return Sex::Unknown;
}

int DeclineFio(const RuleSet &rules, const QString &last, const QString &first, const QString &middle, Sex sex,
               int grammaticalCase, QString *result) {
    // Cleared first, so a refused case leaves an empty result.
    if (result) result->clear();
    if (grammaticalCase < 1 || grammaticalCase > 6) return kBadCase;
    if (sex == Sex::Unknown) sex = Sex::Male;
    QStringList words;
    const NameKind kinds[3] = {NameKind::Last, NameKind::First, NameKind::Middle};
    const QString parts[3] = {last.trimmed(), first.trimmed(), middle.trimmed()};
    // Case 1 also goes through inflect, which hands the part back unchanged; an empty part is
    // skipped, so no double blank appears.
    for (int i = 0; i < 3; ++i)
        if (!parts[i].isEmpty()) words << rules.inflect(parts[i], kinds[i], sex, grammaticalCase);
    if (result) *result = words.join(QLatin1Char(' '));
    return kOk;
}

} // namespace Declension
