#include "JobTitleDeclension.h"

#include "Cp1251IniFile.h"
#include "UqdVarUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QList>
#include <QMutex>

#include <cstdlib>
#include <functional>
#include <optional>

namespace {

const char kExceptionsFile[] = "PadegProfExceptions.ini";

// 1-based position as the rules count it, 0 when absent.
int pos(QStringView needle, QStringView list) {
    if (needle.isEmpty()) return 0;
    return static_cast<int>(list.indexOf(needle)) + 1;
}

bool in(QStringView letter, QStringView letters) { return !letter.isEmpty() && pos(letter, letters) > 0; }

// Rows 0 to 8, cases 2 to 6, two characters each. E, F, G and H stand for
// letters chosen by the word.
const char16_t kEndings[] = u"а у а Eме "
                            u"F е у ойе "
                            u"я ю я емG "
                            u"и е ю ейе "
                            u"и и ь ьюи "
                            u"и и ю ейи "
                            u"ойойу ойой"
                            u"ойойуюойой"
                            u"гомугоHмм ";

QString upperFirst(QString s) {
    if (!s.isEmpty()) s[0] = s[0].toUpper();
    return s;
}

bool isLetter(QChar c) { return c.toUpper() != c.toLower(); }

QStringList runs(const QString &s) {
    QStringList out;
    for (qsizetype i = 0; i < s.size();) {
        const bool letters = isLetter(s[i]);
        qsizetype j = i + 1;
        while (j < s.size() && isLetter(s[j]) == letters) ++j;
        out << s.mid(i, j - i);
        i = j;
    }
    return out;
}

QString restoreCapitals(const QString &title, const QString &declined) {
    const QStringList titleRuns = runs(title);
    const QStringList declinedRuns = runs(declined);
    QString out;
    for (qsizetype i = 0; i < titleRuns.size() && i < declinedRuns.size(); ++i) {
        QString run = declinedRuns[i];
        const QString &model = titleRuns[i];
        if (isLetter(run[0])) {
            // A word written in capitals keeps them on its new ending too.
            if (model.size() > 1 && model == model.toUpper() && isLetter(model[0])) run = run.toUpper();
            else
                for (qsizetype j = 0; j < run.size() && j < model.size(); ++j)
                    if (model[j].isUpper()) run[j] = run[j].toUpper();
        }
        out += run;
    }
    return out;
}

// Whether a word's ending is stressed, and then its form: the exceptions
// file's entry for that word alone, when it has one.
using StressedForm = std::function<std::optional<QString>(const QString &word)>;

bool hushing(QChar c) { return QStringView(u"жшщчц").contains(c); }

struct Exceptions {
    QMutex mutex;
    QString folder; // empty: the program folder
    bool attempted = false;
    Cp1251IniFile ini;
};

Exceptions &exceptions() {
    static Exceptions e;
    return e;
}

QString declineWord(const QString &word, int padeg, const QString &sexMark, int kind, const StressedForm *stressed) {
    if (word.isEmpty()) return QString();
    QString w = word;
    QString suffix;
    const qsizetype dash = w.indexOf(QLatin1Char('-'));
    if (dash >= 0) {
        suffix = QLatin1Char('-') + declineWord(w.mid(dash + 1), padeg, sexMark, kind, stressed);
        w = w.left(dash);
    }
    w = w.toLower();
    if (w.isEmpty()) return suffix;
    const bool male = sexMark == u"ч";
    const int c = std::abs(padeg);
    const qsizetype n = w.size();
    const QStringView sv(w);
    const QStringView L3 = sv.right(3), L2 = sv.right(2), L1 = sv.right(1);

    const int b = pos(L2, u"ая ия ел ок яц ий па да ца ша ба та га ка");
    const int v = pos(L3.left(1), u"аеёийоуэюяжнгхкчшщ");
    const int d = b == 4 ? 5 : pos(L1, u"айяь");
    const int e = ((pos(L2, u"ой ый") > 0 && n > 4 && sv.right(4) != u"опой") || (v > 10 && b == 16)) ? 8 : d;
    // Every noun in -а takes the noun endings (медсестры, ткачихи); the
    // adjective endings of row 6 gave "медсестрой" in the genitive.
    const int g = b == 1 ? 7 : L1 == u"а" ? 1 : 9;
    const int h = male ? e : g;
    int m = d;
    if (kind == 1) m = (in(L1, u"оеиую") || pos(L2, u"их ых аа еа ёа иа оа уа ыа эа юа яа") > 0) ? 9 : h;
    if (d == 4 && male) m = 2;

    // Cases outside 1..6 leave the word as it is, like the nominative, and
    // so does the rest after a word in -а when it ends in -й ("кафедрой").
    if (c <= 1 || c > 6 || L1 == u"." || in(L1, u"оиеу") || (!male && in(L1, u"бвгджзйклмнпрстфхцчшщъ")) ||
        (kind == 1 && pos(L3, u"мия мяэ лия кия жая лея") > 0))
        m = 9;

    QString out;
    if (m == 9) {
        out = w;
    } else {
        const int o = pos(L3, u"лец вей бей дец пец мец нец рец вец аец иец ыец бер");
        QString D;
        if (b == 7) D = QStringLiteral("л");
        else if (b == 10) D = QStringLiteral("к");
        else if (b == 13) D = QStringLiteral("йц");
        else if (o == 0) D.clear();
        else if (o < 12) D = o == 1 ? QStringLiteral("ьц") : QStringLiteral("ь");
        else if (o < 37) D = QStringLiteral("ц");
        else if (o <= 48) D = QStringLiteral("йц");
        else D = QStringLiteral("р");
        const bool vowelFourthFromEnd = n >= 4 && in(sv.mid(n - 4, 1), u"аеёийоуэюя");
        if (!(vowelFourthFromEnd || (v > 11 && o == 45) || (v <= 11 && (v > 0 || o == 45)))) D.clear();
        if (w == u"лев") D = QStringLiteral("ьв");
        // The vowel of -ого/-его: -ой is always stressed (большого, чужого);
        // otherwise е after ж, ш, щ, ч, ц and in -ний (старшего, синего).
        if (m == 8 && c != 5)
            D = L2 == u"ой" ? QStringLiteral("о")
                : (v > 15 || v == 11 || pos(L3, u"жий ний") > 0 || (n >= 3 && hushing(sv[n - 3]))) ? QStringLiteral("е")
                                                                                                      : QStringLiteral("о");

        const int cut = (m > 6 || !D.isEmpty()) ? 2 : (m >= 1 ? 1 : 0);
        QString ending = QString::fromUtf16(kEndings + 10 * m + 2 * c - 4, 2);
        if (ending.endsWith(QLatin1Char(' '))) ending.chop(1);
        const QString E = (L1 == u"в" || L1 == u"н") ? QStringLiteral("ы") : QStringLiteral("о");
        // и, not ы, after г, к, х and after ж, ш, щ, ч.
        const QString F = (n >= 2 && in(sv.mid(n - 2, 1), u"гжкхшщч")) ? QStringLiteral("и") : QStringLiteral("ы");
        const QString G = b == 16 ? QStringLiteral("и") : QStringLiteral("е");
        const QString H = (D == u"е" || b == 16 || v == 11 || (v >= 13 && v <= 18)) ? QStringLiteral("и") : QStringLiteral("ы");
        ending.replace(QLatin1Char('E'), E).replace(QLatin1Char('F'), F).replace(QLatin1Char('G'), G).replace(QLatin1Char('H'), H);
        const QString stem = w.left(std::max<qsizetype>(0, n - cut)) + D;
        // After ж, ш, щ, ч, ц an ending's о is written е unless it is stressed
        // (сторожем, уборщицей, заведующей; but врачом): the stressed words
        // are the ones the exceptions file gives on their own.
        bool done = false;
        if (ending.startsWith(u'о') && !stem.isEmpty() && hushing(stem.back())) {
            if (const std::optional<QString> form = stressed && *stressed ? (*stressed)(w) : std::nullopt) {
                out = form->toLower();
                done = true;
            } else {
                ending[0] = u'е';
            }
        }
        if (!done) out = stem + ending;
    }
    out += suffix;
    return kind == 1 ? upperFirst(out) : out;
}

bool isAdjective(const QString &lowerWord) {
    // Participles in -ющий/-ющая take a complement of their own
    // ("управляющий делами", "заведующая кафедрой"): it stays as it is.
    return (lowerWord.endsWith(u"ая") || lowerWord.endsWith(u"ий") || lowerWord.endsWith(u"ый")) && !lowerWord.endsWith(u"ющий") &&
           !lowerWord.endsWith(u"ющая");
}

// The words after a feminine adjective: further adjectives and the noun
// agree with it; what follows the noun is its complement and stays.
QString declineFeminineRest(const QString &rest, int padeg, const StressedForm *stressed) {
    const QString t = rest.trimmed();
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    const QString W = blank < 0 ? t : t.left(blank);
    const QString tail = blank < 0 ? QString() : t.mid(blank + 1);
    if (W.isEmpty()) return tail;
    const QString lw = W.toLower();
    if (lw.endsWith(u"ая") && !lw.endsWith(u"ющая") && !tail.isEmpty())
        return declineWord(W, padeg, QStringLiteral("1"), 1, stressed) + QLatin1Char(' ') + declineFeminineRest(tail, padeg, stressed);
    const QString noun = declineWord(W, padeg, QStringLiteral("*"), 0, stressed);
    return tail.isEmpty() ? noun : noun + QLatin1Char(' ') + tail;
}

QString declineJobTitle(const QString &title, int padeg, bool topLevel, const StressedForm *stressed) {
    if (title.size() <= 3) return title;
    const QString t = title.trimmed();
    const qsizetype blank = t.indexOf(QLatin1Char(' '));
    const QString W = blank < 0 ? t : t.left(blank);
    const QString rest = blank < 0 ? QString() : t.mid(blank + 1);
    // Endings are told apart in lower case, so titles in capitals decline too.
    const QString lw = W.toLower();
    // Every adjective before the noun agrees with it, at any level: the
    // second one and the noun after it too ("старшего научного сотрудника").
    Q_UNUSED(topLevel);
    const bool adjective = isAdjective(lw);
    if (!lw.endsWith(u"а") && !lw.endsWith(u"ая")) {
        const QString tail = adjective ? declineJobTitle(rest, padeg, false, stressed) : rest;
        QString out = declineWord(W, padeg, QStringLiteral("ч"), 1, stressed);
        if (!tail.isEmpty() && !(lw.endsWith(u"ий") && blank < 0)) out += QLatin1Char(' ') + tail;
        return out.toLower();
    }
    // A feminine noun keeps its complement ("медсестра процедурного
    // кабинета"); a feminine adjective declines the words up to its noun.
    QString out = declineWord(W, padeg, adjective ? QStringLiteral("1") : QStringLiteral("*"), 1, stressed);
    if (!rest.isEmpty()) out += QLatin1Char(' ') + (adjective ? declineFeminineRest(rest, padeg, stressed) : rest);
    return out.toLower();
}

} // namespace

QString DeclineWord(const QString &word, int padeg, const QString &sexMark, int kind) {
    return declineWord(word, padeg, sexMark, kind, nullptr);
}

QString DeclineJobTitle(const QString &title, int padeg, bool topLevel) {
    return declineJobTitle(title, padeg, topLevel, nullptr);
}

QString DeclineTitle(const QString &title, const Variant &padeg, const Variant &variant) {
    if (title.isEmpty()) return QString();
    Exceptions &ex = exceptions();
    QMutexLocker lock(&ex.mutex);
    if (!ex.attempted) {
        ex.attempted = true;
        const QString folder = !ex.folder.isEmpty() ? ex.folder
                               : QCoreApplication::instance() ? QCoreApplication::applicationDirPath()
                                                              : QDir::currentPath();
        ex.ini.load(QDir(folder).filePath(QLatin1String(kExceptionsFile)));
    }
    StressedForm stressed;
    if (ex.ini.isLoaded()) {
        const QString section = QString::number(VarToIntDef(padeg, 0)) + QString::number(VarToIntDef(variant, 0));
        if (ex.ini.valueExists(section, title)) {
            const QString value = ex.ini.readString(section, title);
            // An entry written with other capitals ("врач" for "Врач") takes
            // the title's.
            for (const QString &key : ex.ini.keys(section))
                if (key.compare(title, Qt::CaseInsensitive) == 0) return key == title ? value : restoreCapitals(title, value);
            return value;
        }
        stressed = [&ex, section](const QString &word) -> std::optional<QString> {
            if (!ex.ini.valueExists(section, word)) return std::nullopt;
            return ex.ini.readString(section, word);
        };
    }
    return restoreCapitals(title, declineJobTitle(title, VarToIntDef(padeg, 1), true, &stressed));
}

void SetTitleExceptionsFolderForTests(const QString &folder) {
    Exceptions &ex = exceptions();
    QMutexLocker lock(&ex.mutex);
    ex.folder = folder;
    ex.attempted = false;
    ex.ini = Cp1251IniFile();
}
