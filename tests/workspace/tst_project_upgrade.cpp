/*
 * Checks that a database built from older templates, with no index on the project table and a
 * project list sorted only by priority and date, gains that index when the program starts with a
 * newer scheme waiting. makeOld rewrites the copied templates for MakeOlderDatabase, and
 * projectIndexes reads the system tables before the start and again after ProgramStart has opened
 * the program. In between, the project list's statement, as the started program holds it, is
 * planned against the upgraded database.
 */
#include "../core/NewerScheme.h"
#include "../core/ProgramStart.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "UdtmMain.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The older WHERE tail and ORDER BY of the project list, which makeOld writes over the current
// tail of datasets.xml.
const QString kOldOrder = QStringLiteral("  (p.\"fObject\" &#x3E; '000000000000') and @@user_filter%(1=1)@ @contact_filter\n"
                                         "order by p.\"fPriority\" desc, p.\"fDateTime\"</select>");

// Puts the templates back as they were before the project list had its
// index: the list sorted every project by priority and date.
QString makeOld(const QString &templates) {
    // Returns an empty string on success, otherwise a short reason that the test prints. The first
    // step removes the Project table's index block from the SQL script.
    const QString sq = templates + QStringLiteral("/inc.common/sqlscript.xml");
    QString t = ReadCp1251File(sq);
    const int before = t.size();
    t.remove(QRegularExpression(QStringLiteral("\\s*<table>\\s*<name>Project</name>\\s*<indexes>.*?</table>"), QRegularExpression::DotMatchesEverythingOption));
    // If nothing was removed, the templates hold no index block to take away, and no older
    // database can be built from them.
    if (t.size() == before) return QStringLiteral("no project index");
    if (!WriteCp1251File(sq, t)) return QStringLiteral("cannot write");
    const QString ds = templates + QStringLiteral("/inc.qd/datasets.xml");
    t = ReadCp1251File(ds);
    static const QRegularExpression order(QStringLiteral("  \\(p\\.\"fObject\" \\|\\| '' &#x3E; '000000000000'\\) and @@user_filter%\\(1=1\\)@ @contact_filter\n"
                                                         "order by [^<]*</select>"));
    // Exactly one match is required, so the replacement changes the project list's statement and
    // nothing else.
    if (t.count(order) != 1) return QStringLiteral("no project order");
    return WriteCp1251File(ds, t.replace(order, kOldOrder)) ? QString() : QStringLiteral("cannot write");
}

// Counts the expression indexes on tProject whose names begin with I_PROJECT_P_D_O_. The test
// expects 0 before the start and 1 after it.
int projectIndexes(TestDb &d) {
    return d.one(QStringLiteral("select count(*) from rdb$indices where rdb$relation_name = 'tProject' "
                                "and rdb$index_name starting with 'I_PROJECT_P_D_O_' and rdb$expression_source is not null")).toInt();
}

} // namespace

// A database made before the project list's index gets it, and the list its
// reading along it, from a waiting scheme at the administrator's start.
class TestProjectUpgrade : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void olderDatabaseGetsTheProjectListIndexAtStart() {
        QVERIFY(m_dir.isValid());
        const QString program = m_dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, makeOld);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString db = program + QStringLiteral("/vr.gdb");
        {
            TestDb d(db);
            QCOMPARE(projectIndexes(d), 0);
        }
        WaitNewerSchemeAtStart(program, m_dir.filePath(QStringLiteral("fresh")), db);
        {
            ProgramStart start;
            const QString failed = start.open(program);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            QVERIFY(start.asked);
            // The list's statement, as the program now has it, reads along the index.
            TqdNode *ds = dtmMain->FindDataset(QStringLiteral("Project"), QString());
            QVERIFY(ds);
            FbStatement st(&dtmMain->dtbMain, &dtmMain->trnWorkRead);
            st.setSql(ds->ChildByName(QStringLiteral("queries"))->ChildByName(QStringLiteral("select"))->Content().AsString());
            st.setMacro(QStringLiteral("user_filter"), QStringLiteral("(1=1)"));
            st.setMacro(QStringLiteral("contact_filter"), QString());
            // Planning needs the read transaction started, and it is committed right after.
            dtmMain->trnWorkRead.startIfNeeded();
            const QString plan = st.plan();
            dtmMain->trnWorkRead.commit();
            // The plan must read the index in order and contain no SORT, so the first rows come
            // without sorting the whole table.
            QVERIFY2(plan.contains(QStringLiteral("P ORDER I_PROJECT_P_D_O_")) && !plan.contains(QStringLiteral("SORT")), qPrintable(plan));
        }
        TestDb d(db);
        QCOMPARE(projectIndexes(d), 1);
    }
};

QTEST_MAIN(TestProjectUpgrade)
#include "tst_project_upgrade.moc"
