/*
 * Checks that a database built from templates without the index on the contacts' upper-cased names
 * gets that index when the program starts. `withoutFoldedNames` is handed to `MakeOlderDatabase`
 * to strip the index from the templates before the database is made. The test confirms that no
 * such index exists, then arranges a newer scheme to wait for the next start and opens the
 * program. Both contact-selection queries must then read along `I_CONTACT_N_03` with no separate
 * sort, and the index count must be one.
 */
#include "../core/NewerScheme.h"
#include "../core/ProgramStart.h"
#include "TestDb.h"
#include "UdtmMain.h"
#include "UfrmSelectContact.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Puts the templates back as they were before the contacts had an index of
// their folded names.
QString withoutFoldedNames(const QString &templates) {
    const QString sq = templates + QStringLiteral("/inc.common/sqlscript.xml");
    QString t = ReadCp1251File(sq);
    // The leading `\s*` also takes the whitespace before the block, so removing it leaves no empty
    // line behind.
    static const QRegularExpression index(QStringLiteral("\\s*<index>\\s*<fields>\\s*<field><name>Name</name></field>\\s*</fields>\\s*<computed>upper\\([^<]*</computed>\\s*</index>"));
    int found = 0;
    for (auto it = index.globalMatch(t); it.hasNext(); it.next()) ++found;
    // Only one matching block is allowed, so templates with none, or with several, return an error
    // text and the file is left unwritten.
    if (found != 1) return QStringLiteral("no index of folded names in ") + sq;
    return WriteCp1251File(sq, t.remove(index)) ? QString() : QStringLiteral("cannot write ") + sq;
}

int foldedIndexes(TestDb &d) {
    // Counts the expression indexes on `tContact` whose source contains `upper`: 0 before the
    // start, 1 after it.
    return d.one(QStringLiteral("select count(*) from rdb$indices where rdb$relation_name = 'tContact' and rdb$expression_source containing 'upper'")).toInt();
}

} // namespace

// A database made before the contacts' folded names had an index gets it
// from a waiting scheme at the administrator's start, and "Выбор контакта"
// reads the other contacts along it.
class TestSelectContactUpgrade : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void olderDatabaseGetsTheFoldedNamesIndexAtStart() {
        QVERIFY(m_dir.isValid());
        const QString program = m_dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, withoutFoldedNames);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString db = program + QStringLiteral("/vr.gdb");
        {
            TestDb d(db);
            QCOMPARE(foldedIndexes(d), 0);
        }
        WaitNewerSchemeAtStart(program, m_dir.filePath(QStringLiteral("fresh")), db);
        {
            ProgramStart start;
            const QString failed = start.open(program);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            QVERIFY(start.asked);
            // Both variants of the query, all contacts and a narrower view, must use the index.
            for (const bool viewAll : {true, false}) {
                FbStatement st(&dtmMain->dtbMain, &dtmMain->trnRead);
                st.setSql(TfrmSelectContact::ContactsByNameSql(viewAll));
                // A plan can only be prepared inside a started read transaction; committing it
                // afterwards lets the next loop pass start one again.
                dtmMain->trnRead.startIfNeeded();
                const QString plan = st.plan();
                dtmMain->trnRead.commit();
                // The plan must name ordered navigation along `I_CONTACT_N_03` and contain no
                // `SORT`, so rows come in index order rather than being sorted after reading.
                QVERIFY2(plan.contains(QStringLiteral("C ORDER I_CONTACT_N_03")) && !plan.contains(QStringLiteral("SORT")), qPrintable(plan));
            }
        }
        TestDb d(db);
        QCOMPARE(foldedIndexes(d), 1);
    }
};

QTEST_MAIN(TestSelectContactUpgrade)
#include "tst_selectcontact_upgrade.moc"
