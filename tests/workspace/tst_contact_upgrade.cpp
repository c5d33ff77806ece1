#include "../core/NewerScheme.h"
#include "../core/ProgramStart.h"
#include "AppServices.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UdtmMainBackup.h"
#include "UqdProgress.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kLookupRange = QStringLiteral("c.\"fObject\" || '' &#x3E; '000000000000'");
const QString kOldLookupRange = QStringLiteral("c.\"fObject\" &#x3E; '000000000000'");

// Puts the templates back as they were before the contact list had its
// index on the name, and the record editor's contact lookup still ranged
// over the key's index (the server read the whole key index before its
// first row).
QString makeOld(const QString &templates) {
    const QString sq = templates + QStringLiteral("/inc.common/sqlscript.xml");
    QString t = ReadCp1251File(sq);
    const int before = t.size();
    t.remove(QRegularExpression(QStringLiteral("\\s*<table>\\s*<name>Contact</name>\\s*<indexes>.*?</table>"), QRegularExpression::DotMatchesEverythingOption));
    if (t.size() == before) return QStringLiteral("no contact index");
    if (!WriteCp1251File(sq, t)) return QStringLiteral("cannot write");
    const QString ds = templates + QStringLiteral("/inc.qd/datasets.xml");
    t = ReadCp1251File(ds);
    if (t.count(kLookupRange) != 1) return QStringLiteral("no contact lookup range");
    return WriteCp1251File(ds, t.replace(kLookupRange, kOldLookupRange)) ? QString() : QStringLiteral("cannot write");
}

QString lookupSelect() {
    TqdNode *ds = dtmMain->FindDataset(QStringLiteral("Contact"), QStringLiteral("_DlgCombo"));
    return ds ? ds->ChildByName(QStringLiteral("queries"))->ChildByName(QStringLiteral("select"))->Content().AsString() : QString();
}

// The indexes of tContact that lead with fName.
int nameIndexes(TestDb &d) {
    return d.one(QStringLiteral("select count(*) from rdb$index_segments s join rdb$indices i on i.rdb$index_name = s.rdb$index_name "
                                "where i.rdb$relation_name = 'tContact' and s.rdb$field_name = 'fName' and s.rdb$field_position = 0")).toInt();
}

} // namespace

// A database made before the contact list's index gets it from a waiting
// scheme at the administrator's start.
class TestContactUpgrade : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // What the program's trace said of the index figures.
    static QString traceOf(const QString &program) {
        QFile f(program + QStringLiteral("/log.txt"));
        QStringList lines;
        if (f.open(QIODevice::ReadOnly))
            for (const QByteArray &l : f.readAll().split('\n'))
                if (l.contains("statistics") || l.contains("exception")) lines << QString::fromLocal8Bit(l);
        return lines.join(u'\n');
    }

    // One administrator's start of vrmain's data module on the folder's database.
    static QString adminStart(const QString &program) {
        ProgramStart start;
        const QString failed = start.open(program);
        if (!failed.isEmpty()) return QStringLiteral("not connected: ") + failed;
        return start.dm->IsAdmin() ? QString() : QStringLiteral("not an administrator");
    }

private slots:
    void olderDatabaseGetsTheContactNameIndexAtStart() {
        QVERIFY(m_dir.isValid());
        const QString program = m_dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, makeOld);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString db = program + QStringLiteral("/vr.gdb");
        {
            TestDb d(db);
            QCOMPARE(nameIndexes(d), 0);
        }

        // The new scheme from the system's templates waits beside the program.
        WaitNewerSchemeAtStart(program, m_dir.filePath(QStringLiteral("fresh")), db);
        {
            ProgramStart start;
            const QString failed = start.open(program);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            QVERIFY(start.asked);
            // The contact lookup's list now walks the name index alone.
            QVERIFY2(lookupSelect().contains(QStringLiteral("c.\"fObject\" || '' > '000000000000'")), qPrintable(lookupSelect()));
        }
        TestDb d(db);
        // The name index, and the list's two on the name and the key: one
        // read from the start, one descending, read from the end.
        QCOMPARE(nameIndexes(d), 3);
        QCOMPARE(d.one(QStringLiteral("select count(*) from rdb$indices where rdb$relation_name = 'tContact' "
                                      "and rdb$index_name starting with 'I_CONTACT_N_O_' and rdb$index_type = 1")).toInt(), 1);
    }

    // The indexes of a database made from the templates are made while its
    // tables are empty; once rows have come, the administrator's start counts
    // their selectivity again, so that the server can tell the contact key
    // of the events from their date.
    void administratorsStartCountsTheIndexesAgain() {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, [](const QString &) { return QString(); });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString db = program + QStringLiteral("/vr.gdb");
        const QString selectivity = QStringLiteral("select rdb$statistics from rdb$indices where rdb$index_name = '%1'");
        {
            TestDb d(db);
            const QString numbers = QStringLiteral("with recursive n (i) as (select 0 from rdb$database union all select i + 1 from n where i < 199) ");
            d.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fName\", \"fKind\", \"fGroup\") ") + numbers +
                   QStringLiteral("select 'TC' || lpad(i, 10, '0'), 'Фирма ' || i, '-3', '-3' from n"));
            d.exec(QStringLiteral("insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") ") + numbers +
                   QStringLiteral("select 'TC' || lpad(i, 10, '0'), 0, timestamp '2024-01-01', 'Contact', 1 from n"));
            d.exec(QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDone\", \"fType\", \"fType2\", \"fProject\") ") +
                   numbers + QStringLiteral("select 'TE' || lpad(i, 10, '0'), 'TC' || lpad(i, 10, '0'), 'TC' || lpad(i, 10, '0'), "
                                            "timestamp '2024-03-01 10:00', 0, '-3', '-3', '-3' from n"));
            d.t.commit();
            QCOMPARE(d.one(selectivity.arg(QStringLiteral("FK_EVENT_CONTACT"))).toDouble(), 0.0);
        }
        writeTestFile(program + QStringLiteral("/settings.xml"),
                      Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>").arg(db)));
        {
            ProgramStart start;
            const QString failed = start.open(program);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            QVERIFY(start.dm->IsAdmin());
        }
        TestDb d(db);
        // One event a contact (1/201 with the "none" row), all at one moment.
        QVERIFY(qAbs(d.one(selectivity.arg(QStringLiteral("FK_EVENT_CONTACT"))).toDouble() - 1.0 / 201) < 1e-4);
        QCOMPARE(d.one(selectivity.arg(QStringLiteral("I_EVENT_D_00"))).toDouble(), 0.5);
    }
    // A database whose word index read each text whole, so that a long note
    // could not be saved with the index on, reads it in pieces once the
    // newer scheme is applied at the administrator's start.
    void olderDatabaseIndexesALongNoteAfterStart() {
        try {
            QTemporaryDir dir;
            const QString program = dir.filePath(QStringLiteral("program"));
            const QString error = MakeOlderDatabase(program, [](const QString &) { return QString(); });
            QVERIFY2(error.isEmpty(), qPrintable(error));
            const QString db = program + QStringLiteral("/vr.gdb");
            const QString note = QStringLiteral("Начальное ") + QString(5000, u'ж') + QStringLiteral(" Последнее");
            const QString index = QStringLiteral("execute procedure \"pFTIObject\"('TC0000000001')");
            {
                TestDb d(db);
                d.db.executeImmediate(QStringLiteral("alter procedure \"pContactCollect\" (\"aObject\" char(12)) returns (\"oText\" varchar(5000)) as "
                                      "declare variable s varchar(5000); begin "
                                      "select t.\"fNote\" from \"tContact\" t where t.\"fObject\" = :\"aObject\" into :s; "
                                      "\"oText\" = s; suspend; end"));
                d.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fName\", \"fKind\", \"fGroup\", \"fNote\") "
                                      "values ('TC0000000001', 'Фирма', '-3', '-3', '%1')").arg(note));
                d.exec(QStringLiteral("insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") "
                                      "values ('TC0000000001', 0, current_timestamp, 'Contact', 1)"));
                d.t.commit();
                QVERIFY_THROWS_EXCEPTION(Exception, d.exec(index));
                d.t.rollback();
            }
            WaitNewerSchemeAtStart(program, dir.filePath(QStringLiteral("fresh")), db);
            {
                ProgramStart start;
                const QString failed = start.open(program);
                QVERIFY2(failed.isEmpty(), qPrintable(failed));
            }
            TestDb d(db);
            d.exec(index);
            for (const char *word : {"НАЧАЛЬНОЕ", "ПОСЛЕДНЕЕ"})
                QVERIFY2(d.count(QStringLiteral("tFTI"), QStringLiteral("where \"fObject\" = 'TC0000000001' and \"fWord\" = '%1'").arg(QString::fromUtf8(word))) == 1, word);
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

    // The selectivity is counted again at an administrator's start only when
    // the objects changed by a fifth (and a thousand changes at least) since
    // the last count: after a bulk change or an import's rows, not on a quiet
    // start nor after a few changes. Events put in behind the program's back
    // show whether the start counted.
    void theStartCountsAgainOnlyAfterMuchChanged_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("counted");
        QTest::newRow("quiet start") << "" << false;
        QTest::newRow("a few contacts") << "300" << false;
        QTest::newRow("a bulk of contacts") << "1200" << true;
        QTest::newRow("an import's rows") << "import" << true;
        // The restore builds every index afresh; the start has nothing to count.
        QTest::newRow("a restore") << "restore" << true;
    }
    void theStartCountsAgainOnlyAfterMuchChanged() {
        try {
            startCountsAgain();
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }

private:
    void startCountsAgain() {
        QFETCH(QString, change);
        QFETCH(bool, counted);
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("program"));
        QString error = MakeOlderDatabase(program, [](const QString &) { return QString(); });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString db = program + QStringLiteral("/vr.gdb");
        writeTestFile(program + QStringLiteral("/settings.xml"),
                      Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>").arg(db)));
        // The first start counts: the database records no count yet.
        QFile(program + QStringLiteral("/enlog.bin")).open(QIODevice::WriteOnly);
        error = adminStart(program);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString selectivity = QStringLiteral("select rdb$statistics from rdb$indices where rdb$index_name = 'FK_EVENT_CONTACT'");
        double before = 0;
        {
            TestDb d(db);
            QVERIFY2(!d.one(QStringLiteral("select \"fStatAge\" from \"tDatabase\"")).isNull(), qPrintable(traceOf(program)));
            const QString numbers = QStringLiteral("with recursive n (i) as (select 0 from rdb$database union all select i + 1 from n where i < 199) ");
            d.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fName\", \"fKind\", \"fGroup\") ") + numbers +
                   QStringLiteral("select 'TC' || lpad(i, 10, '0'), 'Фирма ' || i, '-3', '-3' from n"));
            d.exec(QStringLiteral("insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") ") + numbers +
                   QStringLiteral("select 'TC' || lpad(i, 10, '0'), 0, timestamp '2024-01-01', 'Contact', 1 from n"));
            d.exec(QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDone\", \"fType\", \"fType2\", \"fProject\") ") +
                   numbers + QStringLiteral("select 'TE' || lpad(i, 10, '0'), 'TC' || lpad(i, 10, '0'), 'TC' || lpad(i, 10, '0'), "
                                            "timestamp '2024-03-01 10:00', 0, '-3', '-3', '-3' from n"));
            if (change == QLatin1String("import")) {
                // An import takes the ages of its rows in one step.
                d.one(QStringLiteral("select gen_id(\"gAge\", 1500) from rdb$database"));
            } else if (!change.isEmpty() && change != QLatin1String("restore")) {
                // Through the insert procedure, as the program stores a contact.
                FbStatement st(&d.db, &d.t);
                st.setParamCheck(false);
                st.setSql(QStringLiteral("execute block as declare i integer = 0; begin while (i < %1) do begin "
                                         "execute procedure \"pContactInsert\"('TB' || lpad(:i, 10, '0'), '-3', 'Контакт ' || :i, "
                                         "null, '-3', null, null, null, null, null, null); i = i + 1; end end")
                              .arg(change));
                st.execute();
                st.close();
            }
            d.t.commit();
            before = d.one(selectivity).toDouble();
        }
        if (change == QLatin1String("restore")) {
            // Backed up and restored through the server's services, as the program does.
            const QString gbk = dir.filePath(QStringLiteral("copy.gbk")), restored = dir.filePath(QStringLiteral("restored.gdb"));
            TqdTextProgress backup, restore;
            StartBackup(gbk, db, QStringLiteral("SYSDBA"), &backup, QString());
            StartRestore(gbk, restored, QStringLiteral("SYSDBA"), &restore, QString());
            QVERIFY(QFile::remove(db));
            QVERIFY(QFile::rename(restored, db));
        }
        error = adminStart(program);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        TestDb d(db);
        const double after = d.one(selectivity).toDouble();
        QCOMPARE(after != before, counted);
        if (counted) QVERIFY2(after > 0 && after < 1.0 / 150, qPrintable(QString::number(after)));
        // The count recorded where it stands; a next quiet start passes.
        if (counted) {
            d.t.commit();
            const Variant mark = d.one(QStringLiteral("select \"fStatAge\" from \"tDatabase\""));
            QCOMPARE(mark.toInt64(), d.one(QStringLiteral("select gen_id(\"gAge\", 0) from rdb$database")).toInt64());
        }
    }
};

QTEST_MAIN(TestContactUpgrade)
#include "tst_contact_upgrade.moc"
