#include "../core/NewerScheme.h"
#include "../core/ProgramStart.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UqdScheme.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The data sets of a note and a memo template as databases made before they
// had a refresh statement.
QString makeOld(const QString &templates) {
    const QString path = templates + QStringLiteral("/inc.qd/datasets.xml");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read ") + path;
    QString t = Cp1251::decode(f.readAll());
    f.close();
    for (const char *name : {"Calendar", "Template"}) {
        const qsizetype at = t.indexOf(QStringLiteral("<dataset>\n    <name>%1</name>").arg(QLatin1String(name)));
        const qsizetype end = t.indexOf(QLatin1String("</dataset>"), at);
        const qsizetype from = t.indexOf(QLatin1String("      <refresh>"), at);
        if (at < 0 || from < 0 || from > end) return QStringLiteral("no refresh statement of ") + QLatin1String(name);
        const qsizetype to = t.indexOf(QLatin1String("</refresh>\n"), from) + 11;
        t.remove(from, to - from);
    }
    writeTestFile(path, Cp1251::encode(t));
    return QString();
}

// What only the two refresh statements say.
const QString NoteByKey = QStringLiteral("\"tNote\" n0 where n0.\"fObject\" = :\"OLD_fObject\"");
const QString TemplateByKey = QStringLiteral("\"tTemplate\" t where t.\"fObject\" = :\"OLD_fObject\"");

} // namespace

// A database whose note and memo template data sets have no refresh
// statement takes them from a waiting scheme at the administrator's start.
class TestRefreshUpgrade : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void olderDatabaseTakesTheRefreshStatementsAtStart() {
        QVERIFY(m_dir.isValid());
        const QString program = m_dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, makeOld);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString db = program + QStringLiteral("/vr.gdb");
        QVERIFY(!RealDb::StoredScheme(db).contains(NoteByKey));
        QVERIFY(!RealDb::StoredScheme(db).contains(TemplateByKey));

        WaitNewerSchemeAtStart(program, m_dir.filePath(QStringLiteral("fresh")), db);
        {
            ProgramStart start;
            const QString failed = start.open(program);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            QVERIFY(start.asked);
            // The day list reads a note again by its identifier, on any day.
            TdtmWork work;
            dtmWork = &work;
            auto reset = qScopeGuard([] { dtmWork = nullptr; });
            work.DataModuleCreate();
            QVERIFY(work.qryCalendar.refreshSql().contains(NoteByKey));
        }
        QVERIFY(RealDb::StoredScheme(db).contains(NoteByKey));
        QVERIFY(RealDb::StoredScheme(db).contains(TemplateByKey));
    }

    // A day's entry read again has the columns the day list has: one the
    // list got and its re-read did not would show stale after a save.
    void theDayListRereadsEveryColumnItLists() {
        QVERIFY(m_dir.isValid());
        const QString db = m_dir.filePath(QStringLiteral("columns.gdb"));
        const QString error = RealDb::CreateCopy(db);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        std::unique_ptr<TqdNode> datasets = XmlLoadFile(RealDb::TemplatesFolder() + QStringLiteral("/inc.qd/datasets.xml"));
        TqdNode *queries = nullptr;
        for (int i = 0; i < datasets->ChildCount(); ++i)
            if (NodeText(datasets->Child(i), QStringLiteral("name")) == QLatin1String("Calendar"))
                queries = datasets->Child(i)->ChildByName(QStringLiteral("queries"));
        QVERIFY(queries);
        TestDb d(db);
        const auto columns = [&d](const QString &sql) {
            d.t.startIfNeeded();
            FbStatement st(&d.db, &d.t);
            st.setSql(sql);
            st.prepare();
            QStringList names;
            for (int i = 0; i < st.fieldCount(); ++i) names << st.column(i).name;
            return names;
        };
        const QStringList listed = columns(NodeText(queries, QStringLiteral("select")));
        QVERIFY(listed.contains(QStringLiteral("fText")));
        QCOMPARE(columns(NodeText(queries, QStringLiteral("refresh"))), listed);
        d.t.commit();
    }
};

QTEST_MAIN(TestRefreshUpgrade)
#include "tst_refresh_upgrade.moc"
