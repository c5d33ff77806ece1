#include "../core/NewerScheme.h"
#include "../core/ProgramStart.h"
#include "AppServices.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UqdScheme.h"
#include "UqdXmlDom.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString EventFields = QStringLiteral("    <fields>\n      <field><name>fDateTime</name><format>dd.mm.yyyy hh:nn</format></field>\n    </fields>\n");

// Puts the templates back as they were before the calendar knew an event's
// owner, the empty days and an event's contact: the owner as done/open, 2 for
// an empty day, and the plain Event procedures; before the generator kept a
// data set's display formats, which left the Event data set without them; and
// before a contact's events had their descending index by date; and before
// a day's entries were read in time order by the day procedure; and
// before the day list showed each entry's time, kind and text, read an
// entry again by its own statement, and the entries' dialogs had their place
// for a reminder.
QString makeOld(const QString &templates) {
    const QString ds = templates + QStringLiteral("/inc.qd/datasets.xml");
    if (const QString e = PutBackOlderStatements(ds, QFINDTESTDATA("older_calendar_statements.xml")); !e.isEmpty()) return e;
    QString t = ReadCp1251File(ds);
    // Nor did the day list have a statement reading one entry again.
    const qsizetype calendar = t.indexOf(QStringLiteral("<dataset>\n    <name>Calendar</name>"));
    const qsizetype refresh = t.indexOf(QStringLiteral("<refresh>"), calendar), refreshEnd = t.indexOf(QStringLiteral("</refresh>"), refresh);
    if (calendar < 0 || refresh < 0 || refreshEnd < 0 || refresh > t.indexOf(QStringLiteral("</dataset>"), calendar)) return QStringLiteral("no day list refresh");
    t.remove(refresh, refreshEnd + qsizetype(qstrlen("</refresh>")) - refresh);
    const QString now = QStringLiteral("  cast(iif(ro.\"fTable\" = 'Office', 1, iif(ro.\"fTable\" = 'People', 2, 0)) as integer) \"fEventInfo\",");
    if (!t.contains(now)) return QStringLiteral("no owner column");
    t.replace(now, QStringLiteral("  cast(iif(e.\"fDone\" = 1, 2, 1) as integer) \"fEventInfo\","));
    if (t.count(EventFields) != 1) return QStringLiteral("no Event display formats");
    t.remove(EventFields);
    if (!WriteCp1251File(ds, t)) return QStringLiteral("cannot write");
    const QString sq = templates + QStringLiteral("/inc.common/sqlscript.xml");
    t = ReadCp1251File(sq);
    if (!t.contains(QStringLiteral("\"oInfo\" = 0;"))) return QStringLiteral("no empty day");
    t.replace(QStringLiteral("\"oInfo\" = 0;"), QStringLiteral("\"oInfo\" = 2;"));
    if (!WriteCp1251File(sq, t)) return QStringLiteral("cannot write");
    const int withIndex = t.size();
    t.remove(QRegularExpression(QStringLiteral("\\s*<index>\\s*<fields>\\s*<field><name>Contact</name></field>\\s*<field><name>DateTime</name></field>\\s*</fields>\\s*<descending>1</descending>\\s*</index>")));
    if (t.size() == withIndex) return QStringLiteral("no index of a contact's events by date");
    const int withDay = t.size();
    t.remove(QRegularExpression(QStringLiteral("      <procedure>create procedure \"pGetCalendarDay\".*?</procedure>\n"), QRegularExpression::DotMatchesEverythingOption));
    if (t.size() == withDay) return QStringLiteral("no day procedure");
    if (!WriteCp1251File(sq, t)) return QStringLiteral("cannot write");
    // The note layout's grid of date and text, and no place for a reminder.
    const QString tb = templates + QStringLiteral("/inc.qd/tables.xml");
    t = ReadCp1251File(tb);
    const qsizetype note = t.indexOf(QRegularExpression(QStringLiteral("<table>\\s*<name>Note</name>")));
    const qsizetype from = t.indexOf(QStringLiteral("<grid>"), note), to = t.indexOf(QStringLiteral("</grid>"), from);
    if (note < 0 || from < 0 || to < 0) return QStringLiteral("no note grid");
    t.replace(from, to - from, QStringLiteral("<grid>\n        <column>\n          <name>fDateTime</name>\n          <width>100</width>\n          <caption>Дата</caption>\n"
                                              "        </column>\n        <column>\n          <name>fText</name>\n          <width>250</width>\n"
                                              "          <caption>Текст</caption>\n        </column>\n      "));
    const int withRemind = t.size();
    t.remove(QRegularExpression(QStringLiteral("\\s*<alias>\\s*<name>remind</name>\\s*<layout>[^<]*</layout>\\s*</alias>")));
    if (t.size() == withRemind) return QStringLiteral("no reminder places");
    if (!WriteCp1251File(tb, t)) return QStringLiteral("cannot write");
    const QString tp = templates + QStringLiteral("/inc.common/templates.xml");
    t = ReadCp1251File(tp);
    const int before = t.size();
    t.remove(QRegularExpression(QStringLiteral("      <Event>create procedure.*?</Event>\\n"), QRegularExpression::DotMatchesEverythingOption));
    if (t.size() == before) return QStringLiteral("no event procedures");
    return WriteCp1251File(tp, t) ? QString() : QStringLiteral("cannot write");
}

// The descending indexes of tEvent on fContact then fDateTime.
int contactDateIndexes(const QString &db) {
    TestDb d(db);
    return d.one(QStringLiteral("select count(*) from rdb$indices i where i.rdb$relation_name = 'tEvent' and i.rdb$index_type = 1 "
                                "and exists(select 1 from rdb$index_segments s where s.rdb$index_name = i.rdb$index_name "
                                "and s.rdb$field_name = 'fContact' and s.rdb$field_position = 0) "
                                "and exists(select 1 from rdb$index_segments s where s.rdb$index_name = i.rdb$index_name "
                                "and s.rdb$field_name = 'fDateTime' and s.rdb$field_position = 1)")).toInt();
}

} // namespace

// A database made before the calendar's template changes and the kept display
// formats takes them from a waiting scheme at the administrator's start.
class TestCalendarUpgrade : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void olderDatabaseTakesTheTemplateChangesAtStart() {
        QVERIFY(m_dir.isValid());
        const QString program = m_dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, makeOld);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString db = program + QStringLiteral("/vr.gdb");
        QVERIFY(RealDb::StoredScheme(db).contains(QStringLiteral("iif(e.\"fDone\" = 1, 2, 1)")));
        QVERIFY(!RealDb::StoredScheme(db).contains(QStringLiteral("dd.mm.yyyy hh:nn")));
        QCOMPARE(contactDateIndexes(db), 0);
        QVERIFY(!RealDb::StoredScheme(db).contains(QStringLiteral("pGetCalendarDay")));
        QVERIFY(!RealDb::StoredScheme(db).contains(QStringLiteral("fSummary")));
        QVERIFY(!RealDb::StoredScheme(db).contains(QStringLiteral("<name>remind</name>")));

        // The new scheme from the system's templates waits beside the program.
        WaitNewerSchemeAtStart(program, m_dir.filePath(QStringLiteral("fresh")), db);
        {
            ProgramStart start;
            const QString failed = start.open(program);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            QVERIFY(start.asked);
            TdtmMain *dm = start.dm.get();
            // The event list shows the time of day again.
            {
                TdtmWork work;
                dtmWork = &work;
                work.DataModuleCreate();
                dm->BindVariables(work.qryEvent);
                work.qryEvent.open();
                QCOMPARE(work.qryEvent.fieldByName(QStringLiteral("fDateTime"))->displayFormat(), QStringLiteral("dd.mm.yyyy hh:nn"));
                work.qryEvent.close();
            }
            // The day list's columns: when, what kind, what the user wrote.
            QStringList grid;
            TqdNode *columns = dm->TableMeta(QStringLiteral("Note"))->ChildByName(QStringLiteral("layout"))->ChildByName(QStringLiteral("grid"));
            for (int i = 0; i < columns->ChildCount(); ++i) grid << NodeText(columns->Child(i), QStringLiteral("name"));
            QCOMPARE(grid, (QStringList{"fFlags", "fTime", "fKindName", "fSummary", "fDurationStr", "fKind", "fOwnerName"}));
            // The entries' dialogs have their place for a reminder.
            for (const char *table : {"Event", "Note", "Stage"}) {
                TqdNode *aliases = dm->TableMeta(QLatin1String(table))->ChildByName(QStringLiteral("layout"))->ChildByName(QStringLiteral("aliases"));
                bool found = false;
                for (int i = 0; i < aliases->ChildCount(); ++i) found = found || NodeText(aliases->Child(i), QStringLiteral("name")) == QLatin1String("remind");
                QVERIFY2(found, table);
            }
            dtmWork = nullptr;
        }
        QVERIFY(!RealDb::StoredScheme(db).contains(QStringLiteral("iif(e.\"fDone\" = 1, 2, 1)")));

        QCOMPARE(contactDateIndexes(db), 1);
        QVERIFY(RealDb::StoredScheme(db).contains(QStringLiteral("\"fSummary\"")));
        // The day list and the event list read a day through the day procedure.
        const QString scheme = RealDb::StoredScheme(db);
        QVERIFY(scheme.contains(QStringLiteral("\"pGetCalendarDay\"(:\"aCalendarDate\", :\"aUser\", :\"aGroup\", :\"aIgnoreUser\")")));
        QVERIFY(scheme.contains(QStringLiteral("\"pGetCalendarDay\"(:\"aListDate\", :\"aUser\", :\"aGroup\", 0)")));
        TestDb d(db);
        const QString group = d.one(QStringLiteral("select first 1 \"fObject\" from \"tGroup\" where \"fObject\" > '000000000000'")).toString();
        // An empty day is no longer planned.
        QCOMPARE(d.one(QStringLiteral("select max(\"oInfo\") from \"pGetCalendarInfo\"(cast('2001-01-01' as timestamp), cast('2001-01-14' as timestamp), '-3', '-3', 1)")).toInt(), 0);
        // An event written with its owner only gets the owner's contact.
        d.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('UPGC00000002', '%1', 'Лютик')").arg(group.trimmed()));
        d.exec(QStringLiteral("execute procedure \"pObjectChanged\"('UPGC00000002', 'Contact')"));
        d.exec(QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('UPGO00000001', 'UPGC00000002', 'Склад')"));
        d.exec(QStringLiteral("execute procedure \"pObjectChanged\"('UPGO00000001', 'Office')"));
        d.exec(QStringLiteral("execute procedure \"pEventInsert\"('UPGE00000001', '-3', 'UPGO00000001', current_timestamp, null, '-3', '-3', '-3', 'x', 0, '-3', null, 0)"));
        d.t.commit();
        QCOMPARE(d.one(QStringLiteral("select \"fContact\" from \"tEvent\" where \"fObject\" = 'UPGE00000001'")).toString().trimmed(), QStringLiteral("UPGC00000002"));
        QCOMPARE(d.one(QStringLiteral("select \"oObject\" from \"pGetCalendarDay\"(current_timestamp, '-3', '-3', 1)")).toString().trimmed(), QStringLiteral("UPGE00000001"));
    }
};

QTEST_MAIN(TestCalendarUpgrade)
#include "tst_calendar_upgrade.moc"
