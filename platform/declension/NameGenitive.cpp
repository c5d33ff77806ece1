#include "NameGenitive.h"

namespace Declension {
namespace {

bool isCyrillicLetter(QChar c) {
    const QChar l = c.toLower();
    return (l >= u'а' && l <= u'я') || l == u'ё';
}

bool isVowel(QChar c) { return QStringView(u"аеёиоуыэюя").contains(c); }

int vowelCount(const QString &lower) {
    int n = 0;
    for (QChar c : lower) n += isVowel(c);
    return n;
}

bool endsWithAny(const QString &word, std::initializer_list<const char16_t *> endings) {
    for (const char16_t *e : endings)
        if (word.endsWith(QStringView(e))) return true;
    return false;
}

} // namespace

QString GenitiveOfName(const QString &name) {
    const QString word = name.trimmed();
    if (word.size() < 3 || word != name) return name;
    for (QChar c : word)
        if (!isCyrillicLetter(c)) return name;
    const QString w = word.toLower();
    const qsizetype n = w.size();
    const bool capitals = word == word.toUpper();
    // The new ending in the name's own letters: "ВАСИЛЁК" gives "ВАСИЛЬКА".
    const auto with = [&](qsizetype cut, const QString &ending) { return word.left(n - cut) + (capitals ? ending.toUpper() : ending); };
    const QChar last = w.back(), before = w.at(n - 2);

    // Adjectives and plurals ("Северный", "Новая", "Цветы") and nouns whose
    // vowel may go (Звонок, Творец, Орёл, Соловей, Пень) are not guessed.
    if (endsWithAny(w, {u"ая", u"яя", u"ый", u"ий", u"ой", u"ое", u"ее", u"ые", u"ие", u"ок", u"ек", u"ец", u"ел", u"ёл", u"ей",
                        u"ень"}))
        return name;
    if (w.endsWith(u"ёк")) return with(2, isVowel(w.at(n - 3)) ? QStringLiteral("йка") : QStringLiteral("ька"));
    if (last == u'а') return with(1, QStringView(u"гкхжшщч").contains(before) ? QStringLiteral("и") : QStringLiteral("ы"));
    if (last == u'я') return with(1, QStringLiteral("и"));
    if (w.endsWith(u"ай")) return with(1, QStringLiteral("я"));
    if (QStringView(u"бвгджзклмнпрстфхцчшщ").contains(last)) {
        // One syllable on о, е or ё often loses it (Лев, Лёд, Сон).
        if (vowelCount(w) == 1) {
            for (QChar c : w)
                if (QStringView(u"оеё").contains(c)) return name;
        }
        if (vowelCount(w) == 0) return name;
        return with(0, QStringLiteral("а"));
    }
    return name;
}

} // namespace Declension
