/*
 * Tests DeclineTitle, which puts a job title into a grammatical case given as padeg 1 to 6 and
 * takes a variant as its third argument. Before each test the exceptions file is removed from a
 * temporary program folder, and the declension is pointed at that folder. Rows marked shipped
 * point it instead at the folder named by VR_BIN_DIR, whose exceptions file supplies the stressed
 * words. Another test writes its own exceptions file to show that its entries beat the rules, that
 * a case without an entry falls back to the rules and that a later rewrite of the file is not
 * seen.
 */
#include "Cp1251.h"
#include "JobTitleDeclension.h"
#include "TestFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// All the data rows run with variant 0; the other two tests cover the case and variant given as
// text or double.
class TestJobTitles : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanupTestCase();
    void titles_data();
    void titles();
    void caseAndVariantAsGivenByReports();
    void exceptionsFileWinsAndIsReadOnce();

private:
    QTemporaryDir m_dir; // the program folder, without an exceptions file unless a test writes one
};

// Runs before each test: it deletes a file an earlier test wrote and points the declension back at
// the temporary folder after a shipped row switched it.
void TestJobTitles::init() {
    QFile::remove(QDir(m_dir.path()).filePath(u"PadegProfExceptions.ini"_s));
    SetTitleExceptionsFolderForTests(m_dir.path());
}

// Leaves the exceptions folder empty once all tests are done.
void TestJobTitles::cleanupTestCase() { SetTitleExceptionsFolderForTests(QString()); }

// Each row: the title, the case number, the expected result and whether the row needs the shipped
// exceptions file.
void TestJobTitles::titles_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("padeg");
    QTest::addColumn<QString>("declined");
    QTest::addColumn<bool>("shipped"); // with the exceptions file the program folder ships
    QTest::newRow("adjective and noun, dative") << u"Генеральный директор"_s << 3 << u"Генеральному директору"_s << false;
    QTest::newRow("adjective and noun, instrumental") << u"главный бухгалтер"_s << 5 << u"главным бухгалтером"_s << false;
    QTest::newRow("fleeting vowel, genitive") << u"продавец"_s << 2 << u"продавца"_s << false;
    QTest::newRow("adjective and noun, genitive") << u"Главный бухгалтер"_s << 2 << u"Главного бухгалтера"_s << false;
    QTest::newRow("nominative unchanged") << u"Генеральный директор"_s << 1 << u"Генеральный директор"_s << false;
    QTest::newRow("soft sign") << u"Заместитель генерального директора"_s << 2 << u"Заместителя генерального директора"_s << false;
    QTest::newRow("-щий") << u"Ведущий специалист"_s << 3 << u"Ведущему специалисту"_s << false;
    QTest::newRow("-ющий alone") << u"Управляющий"_s << 3 << u"Управляющему"_s << false;
    QTest::newRow("feminine adjective and noun") << u"главная медсестра"_s << 3 << u"главной медсестре"_s << false;
    QTest::newRow("prepositional") << u"Менеджер"_s << 6 << u"Менеджере"_s << false;
    QTest::newRow("hyphenated word") << u"Инженер-конструктор"_s << 3 << u"Инженеру-конструктору"_s << false;
    QTest::newRow("three letters unchanged") << u"Зам"_s << 2 << u"Зам"_s << false;
    QTest::newRow("empty") << QString() << 2 << QString() << false;
    QTest::newRow("capitals kept at their places") << u"ДиРектор"_s << 3 << u"ДиРектору"_s << false;
    QTest::newRow("title in capitals") << u"ГЛАВНЫЙ БУХГАЛТЕР"_s << 3 << u"ГЛАВНОМУ БУХГАЛТЕРУ"_s << false;
    // Case 9 lies outside 1 to 6, so the title comes back unchanged.
    QTest::newRow("case outside 1..6 unchanged") << u"директор"_s << 9 << u"директор"_s << false;
    // -3 is taken as 3, giving the dative.
    QTest::newRow("negative case counts as its size") << u"директор"_s << -3 << u"директору"_s << false;

    // After ж, ш, щ, ч, ц an unstressed ending is written with е, a stressed
    // one with о; the stressed words come from the shipped exceptions file.
    for (int padeg : {2, 3, 5, 6})
        QTest::addRow("adjective after щ, case %d", padeg) << u"Заведующая складом"_s << padeg << u"Заведующей складом"_s << true;
    QTest::newRow("rest in -ой after a word in -ая") << u"Заведующая кафедрой"_s << 2 << u"Заведующей кафедрой"_s << false;
    QTest::newRow("adjective after щ, accusative") << u"Заведующая складом"_s << 4 << u"Заведующую складом"_s << true;
    QTest::newRow("noun in -ца, instrumental") << u"уборщица"_s << 5 << u"уборщицей"_s << true;
    QTest::newRow("noun in -ца, genitive") << u"уборщица"_s << 2 << u"уборщицы"_s << true;
    QTest::newRow("noun in -ша, instrumental") << u"кассирша"_s << 5 << u"кассиршей"_s << false;
    QTest::newRow("noun in -ха, genitive") << u"ткачиха"_s << 2 << u"ткачихи"_s << false;
    QTest::newRow("noun in -ра, genitive") << u"Медсестра"_s << 2 << u"Медсестры"_s << false;
    QTest::newRow("noun in -ра, instrumental") << u"Медсестра"_s << 5 << u"Медсестрой"_s << false;
    QTest::newRow("stressed after ч") << u"врач"_s << 5 << u"врачом"_s << true;
    QTest::newRow("stressed after ч, capital") << u"Врач"_s << 5 << u"Врачом"_s << true;
    QTest::newRow("stressed word inside a title") << u"Главный врач"_s << 5 << u"Главным врачом"_s << true;
    QTest::newRow("stressed after ц, fleeting vowel") << u"Старший продавец"_s << 5 << u"Старшим продавцом"_s << true;
    // Without the shipped file врач is not known as stressed, so the rule writes е, unlike the
    // stressed row above that uses the file.
    QTest::newRow("unstressed after ч without the file") << u"врач"_s << 5 << u"врачем"_s << false;
    QTest::newRow("unstressed after ж") << u"сторож"_s << 5 << u"сторожем"_s << true;
    QTest::newRow("unstressed after щ") << u"товарищ"_s << 5 << u"товарищем"_s << true;
    QTest::newRow("adjective in -ший, genitive") << u"Старший кассир"_s << 2 << u"Старшего кассира"_s << true;
    QTest::newRow("adjective in -чий, instrumental") << u"Рабочий"_s << 5 << u"Рабочим"_s << true;
    QTest::newRow("adjective in -чий, genitive") << u"Рабочий"_s << 2 << u"Рабочего"_s << true;
}

void TestJobTitles::titles() {
    QFETCH(QString, title);
    QFETCH(int, padeg);
    QFETCH(QString, declined);
    QFETCH(bool, shipped);
    // A shipped row fails at once if VR_BIN_DIR holds no exceptions file; otherwise the folder is
    // switched there until init resets it before the next row.
    if (shipped) {
        const QString bin = qEnvironmentVariable("VR_BIN_DIR");
        QVERIFY2(QFile::exists(QDir(bin).filePath(u"PadegProfExceptions.ini"_s)), "the program folder has no PadegProfExceptions.ini");
        SetTitleExceptionsFolderForTests(bin);
    }
    QCOMPARE(DeclineTitle(title, Variant(padeg), Variant(0)), declined);
}

void TestJobTitles::caseAndVariantAsGivenByReports() {
    // Texts of numbers are numbers; anything else is the nominative.
    QCOMPARE(DeclineTitle(u"директор"_s, Variant(u"2"_s), Variant()), u"директора"_s);
    QCOMPARE(DeclineTitle(u"директор"_s, Variant(u"много"_s), Variant()), u"директор"_s);
    // 3.0 counts as case 3; the text variant x does not change the result of the rules.
    QCOMPARE(DeclineTitle(u"директор"_s, Variant(3.0), Variant(u"x"_s)), u"директору"_s);
}

void TestJobTitles::exceptionsFileWinsAndIsReadOnce() {
    const QString ini = QDir(m_dir.path()).filePath(u"PadegProfExceptions.ini"_s);
    // Each section pairs a case and a variant, as the checks below show: [30] case 3 variant 0,
    // [31] case 3 variant 1, [20] case 2 variant 0; spaces around "=" are dropped.
    writeTestFile(ini, Cp1251::encode(u"; исключения\r\n"
                                      u"[30]\r\n"
                                      u"Генеральный директор = Генеральному директору ООО\r\n"
                                      u"[31]\r\n"
                                      u"Генеральный директор=Гендиректору\r\n"
                                      u"[20]\r\n"
                                      u"Главный инженер=главного инженера проекта\r\n"_s));
    QCOMPARE(DeclineTitle(u"Генеральный директор"_s, Variant(3), Variant(0)), u"Генеральному директору ООО"_s);
    QCOMPARE(DeclineTitle(u"Генеральный директор"_s, Variant(3), Variant(1)), u"Гендиректору"_s);
    // Case "3" as text and variant x take the [30] entry, as variant 0 does.
    QCOMPARE(DeclineTitle(u"Генеральный директор"_s, Variant(u"3"_s), Variant(u"x"_s)), u"Генеральному директору ООО"_s);
    // The entry's value as written, capitals included.
    QCOMPARE(DeclineTitle(u"Главный инженер"_s, Variant(2), Variant(0)), u"главного инженера проекта"_s);
    // No entry for this case: the rules decide.
    QCOMPARE(DeclineTitle(u"Генеральный директор"_s, Variant(2), Variant(0)), u"Генерального директора"_s);

    // Read once per run: a later change is not seen.
    writeTestFile(ini, Cp1251::encode(u"[20]\r\nГенеральный директор=Другое\r\n"_s));
    // The rewritten [20] entry is ignored and the rules still decide, since the file was read
    // earlier in the run.
    QCOMPARE(DeclineTitle(u"Генеральный директор"_s, Variant(2), Variant(0)), u"Генерального директора"_s);
}

QTEST_GUILESS_MAIN(TestJobTitles)
#include "tst_jobtitles.moc"
