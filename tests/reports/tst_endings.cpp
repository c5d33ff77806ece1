/*
 * Checks how the report expression functions GETPADEGPROF, GETFIOPADEG and GETFIOPADEGAS decline
 * posts and full names into the six Russian cases. Each test builds an expression from one data
 * row, runs it through the report's common calculator and compares the text with the row's
 * expected form. initTestCase must run first: it points the name code at the folder in VR_BIN_DIR,
 * points title exceptions at a missing folder and creates the report's data module, which
 * cleanupTestCase destroys. Case numbers run from 1 (nominative) to 6, so case n is checked
 * against forms[n - 1].
 */
#include "JobTitleDeclension.h"
#include "PadegNames.h"
#include "UdtmReport.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using namespace Qt::StringLiterals;

// Posts and people's names in the six cases through the report functions a
// report writer calls: the forms a Russian editor would leave as they are.
class TestEndings : public QObject {
    Q_OBJECT
    TdtmReport m_report;

    // Evaluates the expression in the report's common script and turns the result into text; it
    // works only between DataModuleCreate and DataModuleDestroy.
    QString calc(const QString &expression) { return ReportValueText(m_report.frpCommon.Calc(expression)); }
    // Makes a quoted string literal for an expression, doubling inner quotes: O'Neil becomes
    // 'O''Neil'. The copy lets replace() run on a const argument.
    static QString quoted(const QString &text) { return u'\'' + QString(text).replace(u'\'', u"''"_s) + u'\''; }

    // A row per text: the six forms joined by "|", the nominative first.
    static void sixCases(const char *tag, const char *forms) {
        // forms[0] is the nominative, and it is also the input the tests decline.
        QTest::newRow(tag) << QString::fromUtf8(forms).split(u'|');
    }

private slots:
    void initTestCase() {
        // If VR_BIN_DIR is unset, the empty path makes QDir look in the current directory.
        const QString bin = qEnvironmentVariable("VR_BIN_DIR");
        QVERIFY2(QFile::exists(QDir(bin).filePath(u"petrovich-rules.json"_s)),
                 "petrovich-rules.json is not in the program folder: run scripts/fetch-petrovich.sh (needs npm) and build again");
        SetPadegFolderForTests(bin);
        // No exceptions file: the rules alone decide.
        SetTitleExceptionsFolderForTests(QDir::tempPath() + u"/no-such-folder-for-titles"_s);
        // Must run before any calc(), since every expression is evaluated by this module.
        m_report.DataModuleCreate();
    }
    void cleanupTestCase() { m_report.DataModuleDestroy(); }

    void postsDeclineEveryWordUpToTheNoun_data() {
        QTest::addColumn<QStringList>("forms");
        sixCases("two adjectives and a noun",
                 "старший научный сотрудник|старшего научного сотрудника|старшему научному сотруднику|"
                 "старшего научного сотрудника|старшим научным сотрудником|старшем научном сотруднике");
        sixCases("two adjectives, capitals kept",
                 "Ведущий научный сотрудник|Ведущего научного сотрудника|Ведущему научному сотруднику|"
                 "Ведущего научного сотрудника|Ведущим научным сотрудником|Ведущем научном сотруднике");
        sixCases("two adjectives, the noun's complement kept",
                 "младший научный сотрудник лаборатории|младшего научного сотрудника лаборатории|"
                 "младшему научному сотруднику лаборатории|младшего научного сотрудника лаборатории|"
                 "младшим научным сотрудником лаборатории|младшем научном сотруднике лаборатории");
        sixCases("one adjective, the complement kept",
                 "главный инженер проекта|главного инженера проекта|главному инженеру проекта|"
                 "главного инженера проекта|главным инженером проекта|главном инженере проекта");
        sixCases("a noun and its complement",
                 "Заместитель генерального директора|Заместителя генерального директора|Заместителю генерального директора|"
                 "Заместителя генерального директора|Заместителем генерального директора|Заместителе генерального директора");
        sixCases("feminine, two adjectives and a noun",
                 "старшая медицинская сестра|старшей медицинской сестры|старшей медицинской сестре|"
                 "старшую медицинскую сестру|старшей медицинской сестрой|старшей медицинской сестре");
        sixCases("feminine, one adjective and a noun",
                 "главная медсестра|главной медсестры|главной медсестре|главную медсестру|главной медсестрой|главной медсестре");
        sixCases("a feminine noun keeps its complement",
                 "медсестра процедурного кабинета|медсестры процедурного кабинета|медсестре процедурного кабинета|"
                 "медсестру процедурного кабинета|медсестрой процедурного кабинета|медсестре процедурного кабинета");
        sixCases("-ющий keeps its complement",
                 "управляющий делами|управляющего делами|управляющему делами|управляющего делами|управляющим делами|управляющем делами");
    }
    void postsDeclineEveryWordUpToTheNoun() {
        QFETCH(QStringList, forms);
        // Guards the loop below against a row whose text has the wrong number of "|" separators.
        QCOMPARE(forms.size(), 6);
        for (int padeg = 1; padeg <= 6; ++padeg)
            QCOMPARE(calc(u"GETPADEGPROF(%1, %2, 0)"_s.arg(quoted(forms[0])).arg(padeg)), forms[padeg - 1]);
    }

    void namesWithTheSexGiven_data() {
        QTest::addColumn<QStringList>("forms");
        QTest::addColumn<bool>("male");
        // Like sixCases but adds the sex column, which the rows below need because a surname alone
        // can be ambiguous.
        const auto row = [](const char *tag, bool male, const char *forms) {
            QTest::newRow(tag) << QString::fromUtf8(forms).split(u'|') << male;
        };
        row("surname in -ец keeps its vowel", true,
            "Кузнец Павел Олегович|Кузнеца Павла Олеговича|Кузнецу Павлу Олеговичу|Кузнеца Павла Олеговича|"
            "Кузнецом Павлом Олеговичем|Кузнеце Павле Олеговиче");
        row("short surname in -ец", true,
            "Швец Иван Петрович|Швеца Ивана Петровича|Швецу Ивану Петровичу|Швеца Ивана Петровича|"
            "Швецом Иваном Петровичем|Швеце Иване Петровиче");
        // The same surname as the first row stays unchanged in every case for a woman, while her
        // first name and patronymic still decline.
        row("surname in -ец, a woman's", false,
            "Кузнец Анна Олеговна|Кузнец Анны Олеговны|Кузнец Анне Олеговне|Кузнец Анну Олеговну|"
            "Кузнец Анной Олеговной|Кузнец Анне Олеговне");
    }
    void namesWithTheSexGiven() {
        QFETCH(QStringList, forms);
        QFETCH(bool, male);
        // The function takes the name parts separated by ";" and returns them separated by spaces,
        // so "Кузнец Павел Олегович" is passed as "Кузнец;Павел;Олегович".
        const QString fio = forms[0].split(u' ').join(u';');
        for (int padeg = 1; padeg <= 6; ++padeg)
            QCOMPARE(calc(u"GETFIOPADEG(%1, %2, %3)"_s.arg(quoted(fio)).arg(padeg).arg(male ? u"1=1"_s : u"1=0"_s)),
                     forms[padeg - 1]);
    }

    // Without a patronymic the first name tells the sex.
    void namesWithTheSexFound_data() {
        QTest::addColumn<QStringList>("forms");
        sixCases("a woman, foreign surname", "Смит Анна|Смит Анны|Смит Анне|Смит Анну|Смит Анной|Смит Анне");
        sixCases("a woman named Майя", "Грин Майя|Грин Майи|Грин Майе|Грин Майю|Грин Майей|Грин Майе");
        sixCases("a man, foreign surname", "Смит Джон|Смита Джона|Смиту Джону|Смита Джона|Смитом Джоном|Смите Джоне");
        sixCases("a woman, Russian surname", "Петрова Анна|Петровой Анны|Петровой Анне|Петрову Анну|Петровой Анной|Петровой Анне");
        sixCases("a man with a patronymic",
                 "Кузнец Павел Олегович|Кузнеца Павла Олеговича|Кузнецу Павлу Олеговичу|Кузнеца Павла Олеговича|"
                 "Кузнецом Павлом Олеговичем|Кузнеце Павле Олеговиче");
    }
    void namesWithTheSexFound() {
        QFETCH(QStringList, forms);
        // Two-word names are padded with an empty third part, so "Смит Анна" is passed as
        // "Смит;Анна;" and the input always has three fields.
        QStringList parts = forms[0].split(u' ');
        while (parts.size() < 3) parts << QString();
        // The default format: surname, first name, the rest.
        for (int padeg = 1; padeg <= 6; ++padeg)
            QCOMPARE(calc(u"GETFIOPADEGAS(%1, %2, '')"_s.arg(quoted(parts.join(u';'))).arg(padeg)).trimmed(), forms[padeg - 1]);
    }
};

QTEST_MAIN(TestEndings)
#include "tst_endings.moc"
