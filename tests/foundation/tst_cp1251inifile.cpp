/*
 * Checks that Cp1251IniFile reads INI text given as Windows-1251 bytes or as UTF-8 with a byte
 * order mark. Section and key names are trimmed and compared without regard to case. Lines before
 * the first section and lines starting with ';' are ignored. A failed load leaves the object
 * unloaded and empty.
 */
#include "Cp1251.h"
#include "Cp1251IniFile.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestCp1251IniFile : public QObject {
    Q_OBJECT
private slots:
    void readsWindows1251();
    void utf8WithByteOrderMark();
    void missingFile();
};

void TestCp1251IniFile::readsWindows1251() {
    Cp1251IniFile ini;
    ini.loadFromBytes(Cp1251::encode(u"ключ=вне секции\r\n"
                                     u"; комментарий=нет\r\n"
                                     u"  [ Раздел ]  \r\n"
                                     u"  Главный Бухгалтер  =  главного бухгалтера  \r\n"
                                     u"пусто=\r\n"
                                     u"Главный бухгалтер=второй\r\n"
                                     u"[other]\n"
                                     u"a=b=c\n"
                                     u"[РАЗДЕЛ]\n"
                                     u"ещё=да\n"_s));
    // Section names keep their first spelling, so the later "[РАЗДЕЛ]" is merged into "Раздел" and
    // not listed again.
    QVERIFY(ini.isLoaded());
    QCOMPARE(ini.sections(), (QStringList{u"Раздел"_s, u"other"_s}));
    // The first of two keys that differ only in case wins, so "второй" is never returned.
    QCOMPARE(ini.readString(u"раздел"_s, u"главный бухгалтер"_s), u"главного бухгалтера"_s);
    QCOMPARE(ini.readString(u"Раздел"_s, u"ещё"_s), u"да"_s);
    QVERIFY(ini.valueExists(u"Раздел"_s, u"пусто"_s));
    // An empty value exists and is returned as empty, not as the default "x".
    QCOMPARE(ini.readString(u"Раздел"_s, u"пусто"_s, u"x"_s), QString());
    QVERIFY(!ini.valueExists(u"Раздел"_s, u"комментарий"_s));
    QVERIFY(!ini.valueExists(u"Раздел"_s, u"ключ"_s));
    // The line splits at its first '=', so the value keeps the rest, "b=c".
    QCOMPARE(ini.readString(u"other"_s, u"a"_s), u"b=c"_s);
    QCOMPARE(ini.readString(u"нет"_s, u"a"_s, u"по умолчанию"_s), u"по умолчанию"_s);
    // Four keys: the repeated key is counted in both spellings, alongside "пусто" and "ещё".
    QCOMPARE(ini.keys(u"Раздел"_s).size(), 4);
}

void TestCp1251IniFile::utf8WithByteOrderMark() {
    Cp1251IniFile ini;
    // The EF BB BF prefix makes the rest decode as UTF-8. The key is then found in a different
    // case.
    ini.loadFromBytes(QByteArray("\xEF\xBB\xBF") + u"[30]\nпродавец=продавцу\n"_s.toUtf8());
    QCOMPARE(ini.readString(u"30"_s, u"Продавец"_s), u"продавцу"_s);
}

void TestCp1251IniFile::missingFile() {
    QTemporaryDir dir;
    Cp1251IniFile ini;
    // The file does not exist in the fresh temporary directory, so load returns false.
    QVERIFY(!ini.load(QDir(dir.path()).filePath(u"none.ini"_s)));
    QVERIFY(!ini.isLoaded());
    QVERIFY(ini.sections().isEmpty());
}

QTEST_GUILESS_MAIN(TestCp1251IniFile)
#include "tst_cp1251inifile.moc"
