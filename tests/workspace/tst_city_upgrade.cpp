/*
 * Checks that a database built from templates where people had their own city dictionary keeps
 * each person's city by name once the newer scheme is applied at start, with the cities merged
 * into the office dictionary. makeOld rewrites the copied templates backwards, and
 * MakeOlderDatabase builds the older database from them. The test then seeds cities, offices and
 * people with plain inserts and records each person's city name through cities.
 * WaitNewerSchemeAtStart and ProgramStart then apply the newer scheme. Afterwards the test
 * compares the names again and inspects tRefStr and tObject for the merged entries.
 */
#include "../core/NewerScheme.h"
#include "../core/ProgramStart.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "UdtmMain.h"
#include "UqdXmlDom.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Puts the templates back as they were while a person's city had a
// dictionary of its own and the start-up procedure left the cities alone.
QString makeOld(const QString &templates) {
    const QString tables = templates + QStringLiteral("/inc.qd/tables.xml");
    QString t = ReadCp1251File(tables);
    const QString shared = QStringLiteral("<caption>Город</caption>\n        <table>Office</table>\n");
    // The tag pair must occur exactly once, so a second People-like field naming Office cannot be
    // changed by mistake; dropping the table line leaves the field with no shared dictionary.
    if (t.count(shared) != 1) return QStringLiteral("no shared city dictionary");
    if (!WriteCp1251File(tables, t.replace(shared, QStringLiteral("<caption>Город</caption>\n")))) return QStringLiteral("cannot write");
    const QString script = templates + QStringLiteral("/inc.common/sqlscript.xml");
    t = ReadCp1251File(script);
    const int before = t.size();
    // The lazy match with dots spanning lines stops at the first two-space "end" line after the
    // comment, removing only that commented block.
    t.remove(QRegularExpression(QStringLiteral("\\s*/\\* A person's city.*?\\n  end\\n"), QRegularExpression::DotMatchesEverythingOption));
    // Only the start-up procedure's own variables: other procedures may use the same names.
    const int upgrade = t.indexOf(QStringLiteral("create procedure \"pUpgrade\""));
    if (upgrade < 0) return QStringLiteral("no start-up procedure");
    // Only text from pUpgrade onward is edited; the text before it is joined back unchanged.
    QString tail = t.mid(upgrade);
    // MultilineOption makes ^ match each line start, so only declarations indented by exactly two
    // spaces are removed.
    tail.remove(QRegularExpression(QStringLiteral("^  declare variable l(City|Name|Office) [^;]*;\\n"), QRegularExpression::MultilineOption));
    t = t.left(upgrade) + tail;
    // before was taken ahead of both removals, so this fails only when neither the block nor any
    // variable was removed.
    if (t.size() == before) return QStringLiteral("no city step in the start-up procedure");
    return WriteCp1251File(script, t) ? QString() : QStringLiteral("cannot write");
}

// Each person's city name ("-" for none), by surname.
QStringList cities(TestDb &d) {
    QStringList out;
    // The left join yields '-' when no entry matches, and r.fObject <> '-3' turns a person whose
    // fCity is '-3' into '-' as well; the person whose fObject is '-3' is skipped.
    const QString sql = QStringLiteral(
        "select list(p.\"fSecondName\" || '=' || coalesce(r.\"fValue\", '-'), ',') from (select * from \"tPeople\" order by \"fSecondName\") p "
        "left join \"tRefStr\" r on r.\"fObject\" = p.\"fCity\" and r.\"fObject\" <> '-3' where p.\"fObject\" <> '-3'");
    // list() joins the pairs with commas into one string, which is split back into one entry per
    // person.
    return d.one(sql).toString().split(u',');
}

} // namespace

// A database made while a person's city had its own dictionary keeps every
// person's city, by name, once the newer scheme is applied at start: people
// and offices then choose from one dictionary of cities.
class TestCityUpgrade : public QObject {
    Q_OBJECT

private slots:
    void olderDatabaseKeepsEveryPersonsCityByName() {
        try {
            QTemporaryDir dir;
            const QString program = dir.filePath(QStringLiteral("program"));
            const QString error = MakeOlderDatabase(program, makeOld);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            const QString db = program + QStringLiteral("/vr.gdb");
            QStringList before;
            {
                TestDb d(db);
                // Every inserted row is also registered in tObject under its table name.
                auto object = [&](const QString &id, const QString &table) {
                    d.exec(QStringLiteral("insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") values ('%1', 0, current_timestamp, '%2', 1)")
                               .arg(id, table));
                };
                auto city = [&](const QString &id, const QString &table, const QString &name) {
                    d.exec(QStringLiteral("insert into \"tRefStr\" (\"fObject\", \"fTable\", \"fField\", \"fValue\") values ('%1', '%2', 'City', '%3')").arg(id, table, name));
                    object(id, QStringLiteral("RefStr"));
                };
                // Москва appears in both dictionaries and Тверь twice among people, so the upgrade
                // has names to merge.
                city(QStringLiteral("RO0000000001"), QStringLiteral("Office"), QStringLiteral("Москва"));
                city(QStringLiteral("RO0000000002"), QStringLiteral("Office"), QStringLiteral("Казань"));
                city(QStringLiteral("RP0000000001"), QStringLiteral("People"), QStringLiteral("Москва"));
                city(QStringLiteral("RP0000000002"), QStringLiteral("People"), QStringLiteral("Тверь"));
                city(QStringLiteral("RP0000000003"), QStringLiteral("People"), QStringLiteral("Тверь"));
                d.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fName\", \"fKind\", \"fGroup\") values ('TC0000000001', 'Фирма', '-3', '-3')"));
                object(QStringLiteral("TC0000000001"), QStringLiteral("Contact"));
                d.exec(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\") values ('TO0000000001', 'TC0000000001', 'Склад', 'RO0000000001')"));
                object(QStringLiteral("TO0000000001"), QStringLiteral("Office"));
                const QStringList people{QStringLiteral("Иванов=RP0000000001"), QStringLiteral("Петров=RP0000000002"), QStringLiteral("Сидоров=RP0000000003"),
                                         QStringLiteral("Фёдоров=-3")};
                for (int i = 0; i < people.size(); ++i) {
                    // For i = 0 the id is "TP0000000001": the number is padded with zeros to ten
                    // digits.
                    const QString id = QStringLiteral("TP%1").arg(i + 1, 10, 10, QLatin1Char('0'));
                    // Each entry splits into the surname and the city id, and "-3" stands for no
                    // city.
                    const QStringList p = people.at(i).split(u'=');
                    d.exec(QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fCity\") values ('%1', 'TC0000000001', 'TO0000000001', '%2', '%3')")
                               .arg(id, p.at(0), p.at(1)));
                    object(id, QStringLiteral("People"));
                }
                d.t.commit();
                before = cities(d);
                d.t.commit();
            }
            QCOMPARE(before, (QStringList{QStringLiteral("Иванов=Москва"), QStringLiteral("Петров=Тверь"), QStringLiteral("Сидоров=Тверь"), QStringLiteral("Фёдоров=-")}));

            WaitNewerSchemeAtStart(program, dir.filePath(QStringLiteral("fresh")), db);
            {
                ProgramStart start;
                const QString failed = start.open(program);
                QVERIFY2(failed.isEmpty(), qPrintable(failed));
                QVERIFY(start.asked);
                // If People has no City field, table stays empty and the comparison below fails.
                TqdNode *fields = dtmMain->TableMeta(QStringLiteral("People"))->ChildByName(QStringLiteral("fields"));
                QString table;
                for (int i = 0; i < fields->ChildCount(); ++i)
                    if (NodeText(fields->Child(i), QStringLiteral("name")) == QLatin1String("City")) table = NodeText(fields->Child(i), QStringLiteral("table"));
                QCOMPARE(table, QStringLiteral("Office"));
            }
            TestDb d(db);
            // The names must be unchanged even though the ids behind them change.
            QCOMPARE(cities(d), before);
            // One dictionary: every city a person or an office names is an
            // office city, each name once.
            QCOMPARE(d.one(QStringLiteral("select count(*) from \"tRefStr\" where \"fTable\" = 'People' and \"fField\" = 'City'")).toInt(), 0);
            QCOMPARE(d.one(QStringLiteral("select count(*) from \"tPeople\" p join \"tRefStr\" r on r.\"fObject\" = p.\"fCity\" "
                                          "where r.\"fObject\" <> '-3' and (r.\"fTable\" <> 'Office' or r.\"fField\" <> 'City')")).toInt(), 0);
            // Three names remain from the five entries: the two Тверь entries became one, and the
            // people's Москва joined the office's.
            QCOMPARE(d.one(QStringLiteral("select list(\"fValue\", ',') from (select \"fValue\" from \"tRefStr\" where \"fTable\" = 'Office' and \"fField\" = 'City' order by \"fValue\")"))
                         .toString(),
                     QStringLiteral("Казань,Москва,Тверь"));
            // Иванов now points at the office's existing Москва entry, RO0000000001, rather than a
            // new one.
            QCOMPARE(d.one(QStringLiteral("select \"fCity\" from \"tPeople\" where \"fSecondName\" = 'Иванов'")).toString().trimmed(), QStringLiteral("RO0000000001"));
            // The merged entry is gone from the registry as well.
            QCOMPARE(d.one(QStringLiteral("select count(*) from \"tObject\" where \"UID\" = 'RP0000000001'")).toInt(), 0);
        } catch (const Exception &e) {
            // An Exception thrown anywhere in the test becomes a test failure carrying its
            // message.
            QFAIL(qPrintable(e.message()));
        }
    }
};

// The test class is declared in this .cpp file, so the moc output included on the next line is
// needed for Q_OBJECT.
QTEST_MAIN(TestCityUpgrade)
#include "tst_city_upgrade.moc"
