#include "../core/ProgramStart.h"
#include "AppServices.h"
#include "RealStation.h"
#include "TestFiles.h"
#include "UdtmMain.h"

// An import of many rows makes the next administrator's start count the
// index figures again, as a bulk change made on the station itself does.
class TestImportStatistics : public QObject {
    Q_OBJECT

    // One administrator's start of vrmain's data module on the database.
    static QString adminStart(const QString &program, const QString &db) {
        writeTestFile(program + QStringLiteral("/settings.xml"),
                      Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>").arg(db)));
        ProgramStart start;
        const QString failed = start.open(program);
        if (!failed.isEmpty()) return QStringLiteral("not connected: ") + failed;
        return start.dm->IsAdmin() ? QString() : QStringLiteral("not an administrator");
    }

private slots:
    void anImportMakesTheNextStartCountAgain() {
        try {
            QTemporaryDir program;
            RealStation a(QStringLiteral("A"), 1001);
            RealStation b(QStringLiteral("B"), 2002);
            a.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fGID\") values ('B', 2002)"));
            b.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fGID\") values ('A', 1001)"));
            a.call(QStringLiteral("pGroupInsert"), {{QStringLiteral("fObject"), kGroup}, {QStringLiteral("fName"), QStringLiteral("Отдел")}});
            addContacts(a, QStringLiteral("A0000"), kGroup, 1500);
            // B's first start counts (its database records no count yet); a quiet one does not.
            QString error = adminStart(program.path(), b.path());
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY(b.scalar(QStringLiteral("select \"fStatAge\" from \"tDatabase\"")) != QStringLiteral("<null>"));
            const QString selectivity = QStringLiteral("select rdb$statistics from rdb$indices where rdb$index_name = 'PK_OBJECT'");
            const QString counted = b.scalar(selectivity);
            b.apply(a.packetFor(QStringLiteral("B"), kGroup));
            QCOMPARE(b.scalar(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" starting with 'A0000'")), QStringLiteral("1500"));
            QCOMPARE(b.scalar(selectivity), counted);
            error = adminStart(program.path(), b.path());
            QVERIFY2(error.isEmpty(), qPrintable(error));
            // The registry's key now counts the imported objects too.
            const double after = b.scalar(selectivity).toDouble();
            QVERIFY2(after > 0 && after < 1.0 / 1500, qPrintable(QString::number(after) + QStringLiteral(" was ") + counted));
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }
};

QTEST_MAIN(TestImportStatistics)
#include "tst_import_statistics.moc"
