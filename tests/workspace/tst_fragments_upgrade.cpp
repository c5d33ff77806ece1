/*
 * Builds a database as the older templates made it and checks that search results survive the
 * upgrade. withoutFragments edits the copied templates before MakeOlderDatabase builds the
 * database, and six contacts are then inserted directly. The searched lambda opens the main window
 * on that database twice: first without the upgrade, then with it. Each time it runs three
 * searches on the contact name and records, per text, whether the query used the name_frag macro
 * and which names it returned. listed turns the search dataset into that sorted-looking text.
 */
#include "../core/NewerScheme.h"
#include "../core/StartUpDriver.h"
#include "OlderDatabaseWindow.h"
#include "UfrmFind.h"
#include "ZoneFilter.h"

#include <QPushButton>
#include <QRegularExpression>

namespace {

// The templates as they were before the contacts' names had fragments: no
// table, indexes, procedures or trigger of them, and "Поиск" without
// the join through one.
QString withoutFragments(const QString &templates) {
    // The SQL script is edited in place. Its four patterns strip the create table statement, the
    // table's XML block, every pNameFrag procedure block and the whole triggers block.
    const QString script = templates + QStringLiteral("/inc.common/sqlscript.xml");
    QString t = ReadCp1251File(script);
    const int before = int(t.size());
    for (const char *pattern : {"create table \"tNameFrag\"\\s*\\([^;]*\\);\\s*", "<table>\\s*<name>NameFrag</name>.*?</table>\\s*",
                                "<procedure>create procedure \"pNameFrag.*?</procedure>\\s*", "<triggers>.*?</triggers>"})
        t.remove(QRegularExpression(QString::fromLatin1(pattern), QRegularExpression::DotMatchesEverythingOption));
    // Two cases fail here. Any "NameFrag" left over means a pattern missed its text. An unchanged
    // size means the script no longer had the parts these patterns expect.
    if (t.contains(QLatin1String("NameFrag")) || t.size() == before) return QStringLiteral("fragments left in ") + script;
    if (!WriteCp1251File(script, t)) return QStringLiteral("cannot write ") + script;
    const QString datasets = templates + QStringLiteral("/inc.qd/datasets.xml");
    t = ReadCp1251File(datasets);
    static const QRegularExpression join(QStringLiteral("@@name_frag(_[ope])?%@"));
    // Exactly four joins of the form "@@name_frag%@" or with an "_o", "_p" or "_e" suffix must be
    // present. Any other count means the datasets file has changed, so it is reported rather than
    // half-edited.
    if (t.count(join) != 4) return QStringLiteral("no join through a fragment in ") + datasets;
    return WriteCp1251File(datasets, t.remove(join)) ? QString() : QStringLiteral("cannot write ") + datasets;
}

// Returns the fName of every row, trimmed and joined with "; ", or "(closed)" when the query never
// opened.
QString listed(FbDataSet &ds) {
    if (!ds.isActive()) return QStringLiteral("(closed)");
    // All rows are fetched first so recordCount covers the whole result, not only the rows already
    // fetched.
    ds.fetchAll();
    QStringList out;
    for (int r = 0; r < ds.recordCount(); ++r) out << ds.rowValue(r, ds.fieldByName(QStringLiteral("fName"))->index()).toString().trimmed();
    return out.join(QStringLiteral("; "));
}

} // namespace

// A database made before the contacts' names had fragments gets the table,
// its trigger and its rows at the administrator's start with the newer
// scheme; "Поиск" then reads through a fragment and finds what it found.
class TestFragmentsUpgrade : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void olderDatabaseGetsTheFragmentsAtStart() {
        QVERIFY(m_dir.isValid());
        const QString program = m_dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, withoutFragments);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString older = program + QStringLiteral("/vr.gdb");
        {
            TestDb d(older);
            QCOMPARE(d.count(QStringLiteral("rdb$relations"), QStringLiteral("where rdb$relation_name = 'tNameFrag'")), 0);
            int n = 0;
            for (const char *name : {"Ромашка", "ООО Ромашка-Плюс", "ромашка малая", "Королёв и партнёры", "Д'Артаньян и К", "Ро"}) {
                // The id is "TC" plus the number padded to ten digits, so the first contact is
                // "TC0000000001", which the fragment count on the upgraded database looks up.
                const QString id = QStringLiteral("TC%1").arg(++n, 10, 10, QLatin1Char('0'));
                d.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('%1', '-3', '%2', '-3')")
                           .arg(id, QString::fromUtf8(name).replace(u'\'', QStringLiteral("''"))));
                // Each new contact is passed to pObjectChanged right after its insert, inside the
                // same transaction that is committed below.
                d.exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(id));
            }
            d.t.commit();
        }
        // Runs once without and once with the upgrade on the same file. With the upgrade it also
        // records two counts: the first contact's rows in tNameFrag, and how many fragments that
        // pNameFrags yields for any contact are missing from the table.
        const auto searched = [&](bool upgrade) {
            MainWindowFixture f;
            const QString e = OpenWindowOnOlderDatabase(f, older, upgrade);
            if (!e.isEmpty()) return QStringList{e};
            QStringList seen;
            if (upgrade)
                seen << QStringLiteral("fragments: ") +
                            f.mainOne(QStringLiteral("select count(*) from \"tNameFrag\" n where n.\"fObject\" = 'TC0000000001'")) + u'/' +
                            f.mainOne(QStringLiteral("select count(*) from \"tContact\" c cross join \"pNameFrags\"(c.\"fName\") g "
                                                     "where not exists(select 1 from \"tNameFrag\" n where n.\"fObject\" = c.\"fObject\" and n.\"fFrag\" = g.\"oFrag\")"));
            // Clears the saved search settings so both runs start the search window from the same
            // state.
            dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
            TfrmFind *find = TfrmFind::OpenSearch();
            for (const char *text : {"ромаш", "д'арт", "ро"}) {
                while (!find->Rows.isEmpty()) find->RemoveRow(0);
                find->AddCondition(zContact, 0, QString::fromUtf8(text), FindZoneField(zContact, QStringLiteral("Name")));
                find->LayoutRows();
                QTest::mouseClick(find->btnFind, Qt::LeftButton);
                seen << QStringLiteral("«%1»%2: %3")
                            .arg(QString::fromUtf8(text), find->qryFind.macro(QStringLiteral("name_frag")).isEmpty() ? QString() : QStringLiteral(" by a fragment"),
                                 listed(find->qryFind));
            }
            delete find;   // before the main window that owns it
            if (!f.errors.isEmpty()) seen << QStringLiteral("errors: ") + f.errors.join(u'\n');
            f.stop();
            return seen;
        };
        const QStringList found{QStringLiteral("ООО Ромашка-Плюс; Ромашка; ромашка малая"), QStringLiteral("Д'Артаньян и К"),
                                QStringLiteral("Королёв и партнёры; ООО Ромашка-Плюс; Ро; Ромашка; ромашка малая")};
        QCOMPARE(searched(false), (QStringList{QStringLiteral("«ромаш»: ") + found[0], QStringLiteral("«д'арт»: ") + found[1],
                                               QStringLiteral("«ро»: ") + found[2]}));
        // "5/0" expects five fragment rows for "Ромашка" and none missing for any contact. "ро" is
        // expected without " by a fragment" even after the upgrade, yet it finds the same names.
        QCOMPARE(searched(true), (QStringList{QStringLiteral("fragments: 5/0"), QStringLiteral("«ромаш» by a fragment: ") + found[0],
                                              QStringLiteral("«д'арт» by a fragment: ") + found[1], QStringLiteral("«ро»: ") + found[2]}));
    }
};

QTEST_MAIN(TestFragmentsUpgrade)
#include "tst_fragments_upgrade.moc"
