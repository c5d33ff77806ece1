#include "../core/NewerScheme.h"
#include "../core/ProgramStart.h"
#include "AppServices.h"
#include "Cp1251.h"
#include "FbStatement.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UdtmMain.h"
#include "UqdScheme.h"
#include "UqdXmlParser.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString readCp1251(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? Cp1251::decode(f.readAll()) : QString();
}
bool writeCp1251(const QString &path, const QString &text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(Cp1251::encode(text)) >= 0;
}

// A field of the contact as the field setup writes it into the templates.
QString addContactField(const QString &templates, const QString &field) {
    const QString path = templates + QStringLiteral("/inc.qd/tables.xml");
    QString t = readCp1251(path);
    const QString table = QStringLiteral("<name>Contact</name>\n    <fields>");
    if (t.count(table) != 1) return QStringLiteral("no contact table");
    t.replace(table, table + QStringLiteral("\n      <field>\n        ") + field + QStringLiteral("\n      </field>"));
    return writeCp1251(path, t) ? QString() : QStringLiteral("cannot write");
}
QString addSkype(const QString &templates) {
    return addContactField(templates, QStringLiteral("<name>Skype</name>\n        <type>string_s</type>\n        <caption>Скайп</caption>"));
}
// A multi-choice field.
QString addTags(const QString &templates) {
    return addContactField(templates, QStringLiteral("<name>Tags</name>\n        <type>multi_case</type>\n        <caption>Метки</caption>\n"
                                                     "        <virtual>1</virtual>"));
}

const QString kContactArgs = QStringLiteral(":\"fObject\", [fields;table;, ;:\"f$field_name\"]");
const QString kOldContactArgs =
    QStringLiteral(":\"fObject\", :\"fGroup\", :\"fName\", :\"fFullName\", :\"fKind\", :\"fPhone\", :\"fEMail\", :\"fSite\", :\"fINN\", :\"fAddress\", :\"fNote\"");

// The templates as they were when the contact's statements listed their
// columns by hand, with the field the administrator had added.
QString makeOld(const QString &templates) {
    const QString ds = templates + QStringLiteral("/inc.qd/datasets.xml");
    QString t = readCp1251(ds);
    for (const char *op : {"Insert", "Update"}) {
        const QString now = QStringLiteral("\"pContact%1\"(%2)").arg(QLatin1String(op), kContactArgs);
        if (t.count(now) != 1) return QStringLiteral("no contact statement ") + QLatin1String(op);
        t.replace(now, QStringLiteral("\"pContact%1\"(%2)").arg(QLatin1String(op), kOldContactArgs));
    }
    if (!writeCp1251(ds, t)) return QStringLiteral("cannot write");
    return addSkype(templates);
}

QString contactQuery(const char *query) {
    TqdNode *ds = dtmMain->FindDataset(QStringLiteral("Contact"));
    return ds ? ds->ChildByName(QStringLiteral("queries"))->ChildByName(QLatin1String(query))->Content().AsString() : QString();
}

} // namespace

// A database whose contact statements were listed by hand, with a field
// added, gets statements that follow its fields from the waiting scheme.
class TestUserFieldsUpgrade : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void olderDatabaseGetsStatementsThatFollowItsFields() {
        QVERIFY(m_dir.isValid());
        const QString program = m_dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, makeOld);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString db = program + QStringLiteral("/vr.gdb");
        {
            // The broken state: the procedure takes the field, the statement does not pass it.
            TestDb d(db);
            QCOMPARE(d.one(QStringLiteral("select count(*) from rdb$procedure_parameters where rdb$procedure_name = 'pContactInsert' "
                                          "and rdb$parameter_type = 0")).toInt(), 12);
            std::unique_ptr<TqdNode> scheme = XmlLoadString(RealDb::StoredScheme(db));
            TqdNode *contact = FindEntry(scheme->ChildByName(QStringLiteral("datasets")), QStringLiteral("Contact"));
            QVERIFY(contact);
            const QString insert = NodeText(contact->ChildByName(QStringLiteral("queries")), QStringLiteral("insert"));
            QVERIFY2(insert.contains(QStringLiteral(":\"fNote\"")) && !insert.contains(QStringLiteral("fSkype")), qPrintable(insert));
        }

        // The system's templates with the same field wait beside the program.
        const QString fresh = m_dir.filePath(QStringLiteral("fresh"));
        QVERIFY(RealDb::CopyTemplates(fresh).isEmpty());
        QVERIFY(addSkype(fresh).isEmpty());
        MakeNewerScheme(fresh, program + QStringLiteral("/scheme.new.xml"));
        writeTestFile(program + QStringLiteral("/settings.xml"),
                      Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>").arg(db)));
        ProgramStart start;
        const QString failed = start.open(program);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        TdtmMain *dm = start.dm.get();
        for (const char *q : {"insert", "update"})
            QVERIFY2(contactQuery(q).contains(QStringLiteral(":\"fSkype\"")), qPrintable(contactQuery(q)));
        for (const char *q : {"select", "refresh"})
            QVERIFY2(contactQuery(q).contains(QStringLiteral("c.\"fSkype\"")), qPrintable(contactQuery(q)));

        // The statement now runs against the procedure.
        {
            FbStatement st(&dm->dtbMain, &dm->trnWorkWrite);
            st.setAutoStartTransaction(true);
            st.setSql(contactQuery("insert"));
            for (const QString &p : st.paramNames()) st.setParam(p, Variant::null());
            st.setParam(QStringLiteral("fObject"), Variant(QStringLiteral("UP0000000001")));
            st.setParam(QStringLiteral("fGroup"), Variant(dm->CurrentUserGroup));
            st.setParam(QStringLiteral("fName"), Variant(QStringLiteral("Ромашка")));
            st.setParam(QStringLiteral("fSkype"), Variant(QStringLiteral("romashka")));
            st.execute();
            st.close();
            dm->trnWorkWrite.commit();
        }
        start.close();
        TestDb d(db);
        QCOMPARE(d.one(QStringLiteral("select \"fSkype\" from \"tContact\" where \"fObject\" = 'UP0000000001'")).toString(), QStringLiteral("romashka"));
    }

    // The word index reads the texts of a multi-choice field as one; many
    // long choices, together longer than a text it reads at once, no longer
    // stop the record's save.
    void manyLongChoicesAreIndexed() {
        QTemporaryDir dir;
        const QString program = dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, addTags);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        try {
            TestDb d(program + QStringLiteral("/vr.gdb"));
            d.exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1"));
            d.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fName\", \"fKind\", \"fGroup\") values ('TC0000000001', 'Фирма', '-3', '-3')"));
            d.exec(QStringLiteral("insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") "
                                  "values ('TC0000000001', 0, current_timestamp, 'Contact', 1)"));
            for (int i = 0; i < 25; ++i) {
                const QString key = QStringLiteral("TL%1").arg(i, 10, 10, QLatin1Char('0'));
                d.exec(QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values ('%1', '%2', 'Contact.Tags')")
                           .arg(key, QStringLiteral("Метка%1 ").arg(QChar(u'А' + i)) + QString(230, u'щ')));
                d.exec(QStringLiteral("insert into \"tMCData\" (\"fObject\", \"fRef\", \"fClass\", \"fVal\") values ('TD%1', 'TC0000000001', 'Contact.Tags', '%2')")
                           .arg(i, 10, 10, QLatin1Char('0'))
                           .arg(key));
            }
            d.exec(QStringLiteral("execute procedure \"pFTIObject\"('TC0000000001')"));
            for (const char *word : {"ФИРМА", "МЕТКАА", "МЕТКАШ"})
                QVERIFY2(d.count(QStringLiteral("tFTI"), QStringLiteral("where \"fObject\" = 'TC0000000001' and \"fWord\" = '%1'").arg(QString::fromUtf8(word))) == 1, word);
            d.t.commit();
        } catch (const Exception &e) {
            QFAIL(qPrintable(e.message()));
        }
    }
};

QTEST_MAIN(TestUserFieldsUpgrade)
#include "tst_userfields_upgrade.moc"
