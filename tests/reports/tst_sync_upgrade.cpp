/*
 * Checks that a database built from templates that lack the hub column gets that column only when
 * an administrator starts the program with a newer scheme waiting. withoutHub strips the column
 * and its form field from the scheme template, and MakeOlderDatabase builds the database from that
 * edited copy. hubColumns counts the column in the database's system table of fields. The first
 * start must refuse RecordHub and is closed before WaitNewerSchemeAtStart runs. The second start
 * must ask, after which an administrator can record a hub and a plain user cannot.
 */
#include "../core/NewerScheme.h"
#include "../core/ProgramStart.h"
#include "Cp1251.h"
#include "Exceptions.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "UdtmMain.h"
#include "UfrmOptions.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The templates as they were before the database recorded the trusted hub.
QString withoutHub(const QString &templates) {
    // The template is decoded from CP-1251 and encoded back to CP-1251 on write, so the edited
    // text keeps the template's own encoding.
    const QString path = templates + QStringLiteral("/inc.common/sqlscript.xml");
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read ") + path;
    QString t = Cp1251::decode(f.readAll());
    f.close();
    const QString column = QStringLiteral(",\n  \"fHub\" varchar(100)\n");
    const QString field = QStringLiteral("\n            <field><name>!fHub</name><type>string_s</type><caption>*</caption></field>");
    // Each piece must occur exactly once. If the templates change so that either is missing or
    // repeated, the helper returns a message instead of silently building a database that still
    // has the column.
    if (t.count(column) != 1 || t.count(field) != 1) return QStringLiteral("no hub column in the templates");
    // The column text begins with ",\n", so replacing it with a bare newline also drops the comma
    // after the previous column and keeps the column list well formed.
    t.replace(column, QStringLiteral("\n")).replace(field, QString());
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QStringLiteral("cannot write ") + path;
    f.write(Cp1251::encode(t));
    // An empty string means success; the caller asserts it is empty and prints any other text as
    // the failure.
    return QString();
}

// Opens its own connection and returns 0 before the upgrade and 1 after it.
int hubColumns(const QString &db) {
    TestDb d(db);
    return d.one(QStringLiteral("select count(*) from rdb$relation_fields where rdb$relation_name = 'tDatabase' and rdb$field_name = 'fHub'"))
        .toInt();
}
} // namespace

// A database made before the trusted hub was recorded gets its column at an
// administrator's start with the waiting scheme; until then no hub can be
// recorded, and none is trusted.
class TestSyncUpgrade : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void olderDatabaseGetsTheHubColumn() {
        QVERIFY(m_dir.isValid());
        const QString program = m_dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, withoutHub);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString db = program + QStringLiteral("/vr.gdb");
        QCOMPARE(hubColumns(db), 0);
        // Points the program's connection settings at the older database, so both starts below
        // open that file.
        writeTestFile(program + QStringLiteral("/settings.xml"),
                      Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>").arg(db)));
        {
            // The inner scope ends this start's lifetime before the scheme is set waiting, so the
            // second start opens the database afresh.
            ProgramStart start;
            const QString failed = start.open(program);
            QVERIFY2(failed.isEmpty(), qPrintable(failed));
            QVERIFY(dtmMain->IsAdmin());
            QVERIFY(TfrmOptions::RecordedHub().isNull());
            QString refused;
            // The exception is caught so its text can be compared; a missing throw leaves refused
            // empty and fails the prefix check.
            try {
                TfrmOptions::RecordHub(QStringLiteral("AA:BB"));
            } catch (const Exception &e) {
                refused = e.message();
            }
            QVERIFY2(refused.startsWith(QStringLiteral("Сервер репликации не записан в базу данных: её структура старше программы")),
                     qPrintable(refused));
            start.close();
        }

        // The "fresh" folder is given as a separate path inside the temporary directory; the next
        // open must report that it asked (start.asked).
        WaitNewerSchemeAtStart(program, m_dir.filePath(QStringLiteral("fresh")), db);
        ProgramStart start;
        const QString failed = start.open(program);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY(start.asked);
        // The upgrade only adds the column; no hub is recorded until RecordHub is called.
        QVERIFY(TfrmOptions::RecordedHub().isNull());
        TfrmOptions::RecordHub(QStringLiteral("AA:BB"));
        QCOMPARE(TfrmOptions::RecordedHub().toString(), QStringLiteral("AA:BB"));
        // A plain user does not record one.
        dtmMain->CurrentUserRights = QStringLiteral("NN");
        // With the rights string changed to "NN", RecordHub must throw and the hub already
        // recorded by the administrator must stay AA:BB.
        QVERIFY_THROWS_EXCEPTION(Exception, TfrmOptions::RecordHub(QStringLiteral("CC:DD")));
        QCOMPARE(TfrmOptions::RecordedHub().toString(), QStringLiteral("AA:BB"));
        start.close();
        // Counted after close through a new connection, so the column is seen in the database file
        // itself.
        QCOMPARE(hubColumns(db), 1);
    }
};

QTEST_MAIN(TestSyncUpgrade)
#include "tst_sync_upgrade.moc"
