/*
 * Tests MakeZoneParams, which turns a filter document (a TqdNode tree) into a TprgZoneFilter with
 * one entry per zone: a where text, a zones value and named parameters. run() places such a text
 * into a zone's "select-old" statement through the "extwhere" macro and returns the sorted names
 * it yields. Other tests cover grid columns built from the table scheme, record detail text,
 * DeleteObject and the file-icon cache. initTestCase adds three contacts, two multi-choice tags
 * and two events that the expected rows depend on. init restores administrator rights before each
 * test because one test changes them.
 */
#include "WorkFixture.h"

#include "QDDBGrid.h"
#include "SchemeGridColumns.h"
#include "TestDb.h"
#include "UdtmMainUi.h"
#include "UqdScheme.h"
#include "UqdXmlDom.h"
#include "ZoneFilter.h"

// One condition of a filter document.
struct Cond {
    // Becomes one filter/values/value node: name is the field name, val the value text, zone the
    // zone index, rule the rule number.
    const char *name;
    QString val;
    int zone;
    int rule;
};
// Needed so that QList<Cond> can be a QTest data column.
Q_DECLARE_METATYPE(Cond)

// Filter documents to zone conditions, run in the zones' own statements, and
// the record services that read the scheme.
class TestZoneFilter : public QObject {
    Q_OBJECT

    WorkFixture f;
    QString m_admin, m_group, m_alpha, m_beta, m_gamma, m_tagRed, m_tagBlue;
    // Builds filter/values/value nodes in the order of conds, so that condition k is the one bound
    // as fv<k>. An empty list still gives a values node with no children.
    static std::unique_ptr<TqdNode> document(const QList<Cond> &conds) {
        auto root = std::make_unique<TqdNode>(nullptr, QStringLiteral("filter"));
        TqdNode *values = root->AddChild(QStringLiteral("values"));
        for (const Cond &c : conds) {
            TqdNode *v = values->AddChild(QStringLiteral("value"));
            v->AddChild(QStringLiteral("name"))->Content().SetString(QLatin1String(c.name));
            v->AddChild(QStringLiteral("val"))->Content().SetString(c.val);
            v->AddChild(QStringLiteral("zone"))->Content().SetInteger(c.zone);
            v->AddChild(QStringLiteral("rule"))->Content().SetInteger(c.rule);
        }
        return root;
    }

    // The names of the zone's list statement (select-old) rows under the condition.
    QStringList run(int zone, const TprgZoneParams &p) {
        // A fresh dataset on the read transaction, so earlier opens of the work datasets do not
        // affect the result.
        FbDataSet ds;
        ds.setName(QStringLiteral("zone"));
        ds.setDatabase(&f.dm->dtbMain);
        ds.setTransaction(&f.dm->trnWorkRead);
        ds.setSelectSql(DatasetQuery(f.dm->DatasetByName(ZoneTableName(zone)), QStringLiteral("select-old")));
        // An unwrapped text is the caller's to join on.
        ds.setMacro(QStringLiteral("extwhere"), p.where.startsWith(QStringLiteral(" and (")) ? p.where : WrapZoneCondition(p.where));
        // Each of these parameters is bound only when the statement declares it, so the same code
        // serves every zone's statement.
        if (ds.hasParam(QStringLiteral("aUser"))) ds.setParam(QStringLiteral("aUser"), m_admin);
        for (const char *sw : {"no", "np", "ne"})
            if (ds.hasParam(QLatin1String(sw))) ds.setParam(QLatin1String(sw), ObjectID::Highest);
        // Condition parameters that the statement does not use are skipped rather than set.
        for (const auto &pair : p.parameters)
            if (ds.hasParam(pair.first)) ds.setParam(pair.first, pair.second);
        ds.open();
        QStringList names;
        // Only contacts and people have a readable name column; other zones are compared by
        // fObject, and their result is never checked.
        const QString field = zone == zContact ? QStringLiteral("fName") : zone == zPeople ? QStringLiteral("fLastName") : QStringLiteral("fObject");
        for (ds.first(); !ds.eof(); ds.next()) names << ds.fieldByName(field)->asString().trimmed();
        // Sorted so that the comparison does not depend on the statement's own order.
        names.sort();
        return names;
    }

    // Appends through the work dataset and returns the fObject read after post, when the new row
    // carries its id. when is a date number; duration is in seconds, as
    // recordDetailsListWhatTheRecordHolds shows with 5400 becoming 01:30.
    QString addEvent(const QString &contact, double when, int duration, int done, const QString &desc) {
        TdtmWork &w = *f.work;
        if (!w.qryEvent.isActive()) w.qryEvent.open();
        w.qryEvent.append();
        w.qryEvent.fieldByName(QStringLiteral("fContact"))->setValue(contact);
        w.qryEvent.fieldByName(QStringLiteral("fRef"))->setValue(contact);
        w.qryEvent.fieldByName(QStringLiteral("fDateTime"))->setValue(Variant::fromDate(when));
        w.qryEvent.fieldByName(QStringLiteral("fDuration"))->setValue(duration);
        w.qryEvent.fieldByName(QStringLiteral("fDone"))->setValue(done);
        w.qryEvent.fieldByName(QStringLiteral("fType"))->setValue(ObjectID::None);
        w.qryEvent.fieldByName(QStringLiteral("fDesc"))->setValue(desc);
        w.qryEvent.post();
        return w.qryEvent.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    }

private slots:
    void initTestCase() {
        // A multi-choice field on contacts, as the user-field setup adds one.
        const QString error =
            f.start([](const QString &templates) { return TemplateEdit::contactMultiCase(templates, QStringLiteral("Tags"), QStringLiteral("метки")); });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The stock search statements have every switch.
        QCOMPARE(f.dm->ZoneAliases, DefaultZoneAliases());
        m_admin = f.dm->CurrentUserID;
        m_group = f.dm->CurrentUserGroup;
        // Альфа's phone "111" contains "1", while Бета has "222" and Гамма has no phone given. The
        // negated phone row depends on this.
        m_alpha = f.addContact(QStringLiteral("Альфа"), m_group, QStringLiteral("111"));
        m_beta = f.addContact(QStringLiteral("Бета O'Hara"), m_group, QStringLiteral("222"));
        m_gamma = f.addContact(QStringLiteral("Гамма"), m_group);
        // Closed so that later tests open the contact list afresh and see every inserted row.
        f.work->qryContact.close();
        m_tagRed = f.dm->NewID();
        m_tagBlue = f.dm->NewID();
        // Dictionary rows for the "Contact.Tags" multi-choice field; tMCData rows then refer to
        // these ids through fVal.
        for (const auto &[id, text] : {std::pair{m_tagRed, QStringLiteral("красный")}, std::pair{m_tagBlue, QStringLiteral("синий")}})
            f.exec(QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values (:i, :t, 'Contact.Tags')"),
                   {Variant("i"), Variant(id), Variant("t"), Variant(text)});
        const auto tag = [this](const QString &contact, const QString &value) {
            f.exec(QStringLiteral("insert into \"tMCData\" (\"fObject\", \"fRef\", \"fClass\", \"fVal\") values (:o, :r, 'Contact.Tags', :v)"),
                   {Variant("o"), Variant(f.dm->NewID()), Variant("r"), Variant(contact), Variant("v"), Variant(value)});
        };
        // Альфа has both tags and Бета only red, so a condition needing both tags matches Альфа
        // alone.
        tag(m_alpha, m_tagRed);
        tag(m_alpha, m_tagBlue);
        tag(m_beta, m_tagRed);
        // Альфа's event falls in March 2024 and Гамма's on 1 April 2024, just past the period used
        // by the "or" row.
        addEvent(m_alpha, DateValue::fromDate(QDate(2024, 3, 5)), 0, 0, QStringLiteral("март"));
        addEvent(m_gamma, DateValue::fromDate(QDate(2024, 4, 1)), 0, 0, QStringLiteral("апрель"));
        f.work->qryEvent.close();
    }

    void cleanupTestCase() { f.stop(); }

    // Rights "A" are restored before each test because the administrator-text rows switch them to
    // "".
    void init() { f.actAs(m_admin, m_group, QStringLiteral("A")); }

    void documentsWithoutConditionsGiveNothing() {
        // Gives zone 0 an old text so the test shows that MakeZoneParams clears it rather than
        // keeping it.
        TprgZoneFilter z;
        z[0].where = QStringLiteral("old");
        MakeZoneParams(nullptr, z, true, DefaultZoneAliases());
        QVERIFY(z[0].where.isEmpty());
        TqdNode bare(nullptr, QStringLiteral("filter"));
        MakeZoneParams(&bare, z, true, DefaultZoneAliases());
        auto empty = document({});
        MakeZoneParams(empty.get(), z, true, DefaultZoneAliases());
        // z is reused, so this loop checks the state after the last call. The check after the null
        // document covers only the first call.
        for (const TprgZoneParams &p : z) {
            QVERIFY(p.where.isEmpty());
            QCOMPARE(p.zones, 0);
            QVERIFY(p.parameters.isEmpty());
        }
    }

    void conditionsBecomeZoneTexts_data() {
        QTest::addColumn<QList<Cond>>("conds");
        // wrap is passed to MakeZoneParams. An empty wheres list means the texts are not compared.
        // zones and wheres are indexed by zone.
        QTest::addColumn<bool>("wrap");
        QTest::addColumn<QStringList>("wheres");
        QTest::addColumn<QList<int>>("zones");
        QTest::addColumn<QStringList>("contacts");   // Contact statement's rows

        // upper() on both sides and the collation make "альф" match "Альфа". A null name is
        // coalesced to '' so it cannot make the test null.
        QTest::newRow("text, case-insensitive")
            << QList<Cond>{{"Name", QStringLiteral("альф"), 0, 0}} << false
            << QStringList{QStringLiteral("   (upper(coalesce(c.\"fName\", '') collate pxw_cyrl) containing :fv0) "), {}, {}, {}}
            << QList<int>{1, 0, 0, 0} << QStringList{QStringLiteral("Альфа")};
        // A people condition (zone 2) reaches the contact, office and people statements under
        // their own aliases. The expected zones values look like one bit per condition zone: zone
        // 2 gives 4, and zones 0 and 3 below give 1 + 8 = 9.
        QTest::newRow("people condition reaches three statements")
            << QList<Cond>{{"LastName", QStringLiteral("x"), 2, 0}} << false
            << QStringList{QStringLiteral("   (upper(coalesce(fp.\"fLastName\", '') collate pxw_cyrl) containing :fv0) "),
                           QStringLiteral("   (upper(coalesce(fp.\"fLastName\", '') collate pxw_cyrl) containing :fv0) "),
                           QStringLiteral("   (upper(coalesce(p.\"fLastName\", '') collate pxw_cyrl) containing :fv0) "), {}}
            << QList<int>{4, 4, 4, 0} << QStringList{};
        // Rule 1 negates the test and adds "is null", so a contact without a phone passes. Альфа
        // ("111") is excluded, while Бета ("222") and Гамма (no phone) are kept.
        QTest::newRow("negated first condition admits nulls")
            << QList<Cond>{{"Phone", QStringLiteral("1"), 0, 1}} << false
            << QStringList{QStringLiteral("  ((not  (upper(coalesce(c.\"fPhone\", '') collate pxw_cyrl) containing :fv0)) or (c.\"fPhone\" is null))"), {}, {}, {}}
            << QList<int>{1, 0, 0, 0} << QStringList{QStringLiteral("Бета O'Hara"), QStringLiteral("Гамма")};
        // The period's end day becomes an exclusive bound on the next day: 2024.03.31 gives <
        // '2024-04-01'. Бета matches by name and Альфа through its 5 March event. Гамма's 1 April
        // event is outside the period.
        QTest::newRow("or with an event, wrapped")
            << QList<Cond>{{"Name", QStringLiteral("бета"), 0, 0}, {"DateTime", QStringLiteral("2024.03.01/2024.03.31"), 3, 2}} << true
            << QStringList{QStringLiteral(" and (   (upper(coalesce(c.\"fName\", '') collate pxw_cyrl) containing :fv0)  or  (((fe.\"fDateTime\" >= '2024-03-01') and (fe.\"fDateTime\" < '2024-04-01'))) )"),
                           QStringLiteral(" and (   (((fe.\"fDateTime\" >= '2024-03-01') and (fe.\"fDateTime\" < '2024-04-01'))) )"),
                           QStringLiteral(" and (   (((fe.\"fDateTime\" >= '2024-03-01') and (fe.\"fDateTime\" < '2024-04-01'))) )"),
                           QStringLiteral(" and (   (((e.\"fDateTime\" >= '2024-03-01') and (e.\"fDateTime\" < '2024-04-01'))) )")}
            << QList<int>{9, 8, 8, 8} << QStringList{QStringLiteral("Альфа"), QStringLiteral("Бета O'Hara")};
        QTest::newRow("multi-choice holds every choice")
            << QList<Cond>{{"Tags", QString(), 0, 0}} << false << QStringList{} << QList<int>{1, 0, 0, 0}
            << QStringList{QStringLiteral("Альфа")};
        // The row names a value of this length as no test: the text becomes (1=1), so all three
        // contacts are returned.
        QTest::newRow("short multi-choice is no test")
            << QList<Cond>{{"Tags", QStringLiteral("SHORT"), 0, 0}} << false << QStringList{QStringLiteral("   (1=1) "), {}, {}, {}}
            << QList<int>{1, 0, 0, 0} << QStringList{QStringLiteral("Альфа"), QStringLiteral("Бета O'Hara"), QStringLiteral("Гамма")};
    }
    void conditionsBecomeZoneTexts() {
        QFETCH(QList<Cond>, conds);
        QFETCH(bool, wrap);
        QFETCH(QStringList, wheres);
        QFETCH(QList<int>, zones);
        QFETCH(QStringList, contacts);
        // Both chosen tags; the data table fills them in at run time.
        for (Cond &c : conds)
            if (QLatin1String(c.name) == QLatin1String("Tags") && c.val.isEmpty()) c.val = m_tagRed + m_tagBlue + QStringLiteral("XXXXXX");
        auto doc = document(conds);
        TprgZoneFilter z;
        MakeZoneParams(doc.get(), z, wrap, DefaultZoneAliases());
        for (int k = 0; k < ZoneCount; ++k) {
            // A missing index gives an empty string, so zones beyond the listed texts must have no
            // text.
            if (!wheres.isEmpty()) QCOMPARE(z[k].where, wheres.value(k));
            QCOMPARE(int(z[k].zones), zones.value(k));
        }
        QCOMPARE(run(zContact, z[zContact]), contacts);
        // Every statement takes its text.
        for (int k = 1; k < ZoneCount; ++k) run(k, z[k]);
    }

    void multiChoiceBindsEachIdentifier() {
        // Condition 0 is a text and condition 1 a multi-choice with two tag ids. The parameter
        // names then read fv<condition>_<choice>.
        auto doc = document({{"Name", QStringLiteral("a"), 0, 0}, {"Tags", m_tagRed + m_tagBlue + QStringLiteral("123456"), 0, 2}});
        TprgZoneFilter z;
        MakeZoneParams(doc.get(), z, false, DefaultZoneAliases());
        QCOMPARE(z[0].parameters.size(), 3);
        QCOMPARE(z[0].parameters.at(1), (QPair<QString, QString>{QStringLiteral("fv1_0"), m_tagRed}));
        QCOMPARE(z[0].parameters.at(2), (QPair<QString, QString>{QStringLiteral("fv1_1"), m_tagBlue}));
        QVERIFY(z[0].where.contains(QStringLiteral("\"fClass\" || '' = 'Contact.Tags'")));
        QVERIFY(z[0].where.contains(QStringLiteral(" = 2")));
        // The text value is bound upper-cased, matching the upper() applied to the column.
        QCOMPARE(z[0].parameters.at(0).second, QStringLiteral("A"));   // upper-cased
    }

    // Only whole placeholder names are replaced: ":fv1" is not touched inside ":fv10" or ":fv1_0".
    // Quotes are doubled, and a value that looks like a placeholder (":fv1") is not replaced a
    // second time.
    void literalFormReplacesWholePlaceholders() {
        TprgZoneParams p;
        p.where = QStringLiteral("(x = :fv1) or (y = :fv10) or (z = :fv1_0)");
        p.parameters = {{QStringLiteral("fv1"), QStringLiteral("O'Hara")}, {QStringLiteral("fv10"), QStringLiteral(":fv1")},
                        {QStringLiteral("fv1_0"), QStringLiteral("k")}};
        QCOMPARE(p.WhereWithLiterals(), QStringLiteral("(x = 'O''Hara') or (y = ':fv1') or (z = 'k')"));
    }

    void badConditionsAreRefused_data() {
        QTest::addColumn<QList<Cond>>("conds");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown field") << QList<Cond>{{"Fax", QString(), 0, 0}} << "field Fax in table Contact not found";
        QTest::newRow("zone out of range") << QList<Cond>{{"Name", QString(), 5, 0}} << "Условие фильтра: недопустимое значение zone = 5";
        QTest::newRow("rule out of range") << QList<Cond>{{"Name", QString(), 0, -1}} << "Условие фильтра: недопустимое значение rule = -1";
        QTest::newRow("short period") << QList<Cond>{{"DateTime", QStringLiteral("2024.03.01"), 3, 0}}
                                      << "Условие по полю DateTime: значение \"2024.03.01\" не является периодом";
        QTest::newRow("boolean cannot be filtered") << QList<Cond>{{"Done", QStringLiteral("abc"), 3, 0}} << "Unknown type";
    }
    void badConditionsAreRefused() {
        QFETCH(QList<Cond>, conds);
        QFETCH(QString, message);
        auto doc = document(conds);
        TprgZoneFilter z;
        try {
            MakeZoneParams(doc.get(), z, false, DefaultZoneAliases());
            // Reached only when MakeZoneParams returns normally, which fails the row.
            QFAIL("no exception");
        } catch (const Exception &e) {
            // Messages are compared in full, so their wording is part of what is tested.
            QCOMPARE(e.message(), message);
        }
    }

    void conditionTextsAreAnAdministratorsReadySql_data() {
        QTest::addColumn<QString>("rights");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        // Ready SQL texts need administrator rights. Each of the other rows is refused for its
        // ";", a comment, an open quote or unbalanced parentheses before any statement runs.
        QTest::newRow("administrator") << "A" << "c.\"fName\" = 'Гамма'" << QString();
        QTest::newRow("user") << "" << "c.\"fName\" = 'Гамма'" << "Для выполнения операции необходимы права администратора";
        QTest::newRow("statement end") << "A" << "1=1; delete from \"tContact\"" << "Текст условия отклонён: точка с запятой";
        QTest::newRow("comment") << "A" << "1=1 -- x" << "Текст условия отклонён: комментарий \"--\"";
        QTest::newRow("block comment") << "A" << "1=1 /* x */" << "Текст условия отклонён: комментарий \"/*\"";
        QTest::newRow("open quote") << "A" << "c.\"fName\" = 'x" << "Текст условия отклонён: незакрытая кавычка";
        QTest::newRow("closes too much") << "A" << "1=1) or (1=1" << "Текст условия отклонён: лишняя закрывающая скобка";
        QTest::newRow("stays open") << "A" << "(1=1" << "Текст условия отклонён: незакрытая скобка";
    }
    void conditionTextsAreAnAdministratorsReadySql() {
        QFETCH(QString, rights);
        QFETCH(QString, text);
        QFETCH(QString, message);
        f.actAs(m_admin, m_group, rights);
        TqdNode doc(nullptr, QStringLiteral("filter"));
        TqdNode *values = doc.AddChild(QStringLiteral("values"));
        // These texts sit directly under values as contact and event nodes rather than as value
        // conditions.
        values->AddChild(QStringLiteral("contact"))->Content().SetString(text);
        values->AddChild(QStringLiteral("event"))->Content().SetString(QStringLiteral("e.\"fDone\" = 0"));
        TprgZoneFilter z;
        try {
            MakeZoneParams(&doc, z, false, DefaultZoneAliases());
            // A refusal row that reaches this point has no exception and fails. An accepted row
            // falls through to the checks below.
            QVERIFY2(message.isEmpty(), "no exception");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), message);
            return;
        }
        // The text is wrapped even though wrap is false, and it adds nothing to zones. It stays in
        // the contact statement and does not reach the others; the event text goes only to zone 3.
        QCOMPARE(z[0].where, QStringLiteral(" and (") + text + u')');
        QVERIFY(z[1].where.isEmpty());
        QCOMPARE(z[3].where, QStringLiteral(" and (e.\"fDone\" = 0)"));
        QCOMPARE(int(z[0].zones), 0);
        // The wrapped text starts with " and (", so run() passes it on unchanged.
        QCOMPARE(run(zContact, z[0]), QStringList{QStringLiteral("Гамма")});
    }

    // The paged form zone/<index>/active/values is still read. The page marked active "0" adds no
    // text, and the unknown field name "Nonexistent" is skipped without an exception, which leaves
    // one parameter.
    void zonePagesStillRead() {
        TqdNode doc(nullptr, QStringLiteral("filter"));
        TqdNode *zone = doc.AddChild(QStringLiteral("zone"));
        TqdNode *page = zone->AddChild(QStringLiteral("0"));
        page->AddChild(QStringLiteral("active"))->Content().SetString(QStringLiteral("1"));
        TqdNode *values = page->AddChild(QStringLiteral("values"));
        for (const char *name : {"Name", "Nonexistent"}) {
            TqdNode *c = values->AddChild(QStringLiteral("c"));
            c->AddChild(QStringLiteral("name"))->Content().SetString(QLatin1String(name));
            c->AddChild(QStringLiteral("val"))->Content().SetString(QStringLiteral("гамм"));
        }
        TqdNode *inactive = zone->AddChild(QStringLiteral("3"));
        inactive->AddChild(QStringLiteral("active"))->Content().SetString(QStringLiteral("0"));
        TprgZoneFilter z;
        MakeZoneParams(&doc, z, true, DefaultZoneAliases());
        QCOMPARE(z[0].parameters.size(), 1);
        QCOMPARE(run(zContact, z[0]), QStringList{QStringLiteral("Гамма")});
        QVERIFY(z[3].where.isEmpty());
    }

    void gridColumnsComeFromTheScheme() {
        TdtmWork &w = *f.work;
        w.qryContact.open();
        TQDDBGrid grid;
        grid.SetDataSource(w.srcContact());
        TqdNode *contact = f.dm->TableMeta(QStringLiteral("Contact"));
        // Builds the columns from the Contact scheme in its listed order; the names below are that
        // order.
        FillSchemeGridColumns(&grid, contact);
        QStringList names;
        for (int i = 0; i < grid.ColumnCount(); ++i) names << grid.Column(i)->FieldName;
        QCOMPARE(names, (QStringList{QStringLiteral("fImg"), QStringLiteral("fName"), QStringLiteral("fFullName"), QStringLiteral("fKindName"),
                                     QStringLiteral("fPhone"), QStringLiteral("fEMail"), QStringLiteral("fSite"), QStringLiteral("fINN"),
                                     QStringLiteral("fAddress")}));
        // The scheme's widths, widened where a title needs more.
        QCOMPARE(grid.Column(0)->Width(), qMax(20, grid.TitleWidth(grid.Column(0))));
        QCOMPARE(grid.Column(1)->Width(), qMax(72, grid.TitleWidth(grid.Column(1))));
        // Column 4 (fPhone) is hidden first. After the layout is applied, five columns remain, and
        // column 1 takes the layout's width of 180.
        grid.Column(4)->SetVisible(false);
        ApplyLayoutGridColumns(&grid, contact);
        QCOMPARE(grid.ColumnCount(), 5);
        QCOMPARE(grid.Column(1)->Width(), 180);
        // Adds back the four scheme columns that the layout dropped, giving 5 + 4 = 9. The false
        // argument leaves them hidden, as the check on fAddress shows.
        AddMissingGridColumns(&grid, contact, false);
        QCOMPARE(grid.ColumnCount(), 9);
        QVERIFY(!grid.Column(8)->Visible());
        QCOMPARE(grid.Column(8)->FieldName, QStringLiteral("fAddress"));
        // Without a grid under layout the columns stay.
        TqdNode bare(nullptr, QStringLiteral("table"));
        ApplyLayoutGridColumns(&grid, &bare);
        QCOMPARE(grid.ColumnCount(), 9);
        w.qryContact.close();
    }

    void recordDetailsListWhatTheRecordHolds() {
        TdtmWork &w = *f.work;
        TqdNode *event = f.dm->TableMeta(QStringLiteral("Event"));
        w.qryEvent.open();
        // Duration 5400 seconds shows as 01:30, done 1 as "да", and when 0 as no date at all. The
        // type is ObjectID::None, so no "-3" appears. Each line ends with CRLF.
        addEvent(m_beta, 0, 5400, 1, QStringLiteral("подробно"));
        const QString text = f.dm->RecordDetailText(w.qryEvent, event);
        QVERIFY2(text.contains(QStringLiteral(": 01:30\r\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(": да\r\n")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral(": подробно\r\n")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("1899")), qPrintable(text));   // the empty date
        QVERIFY2(!text.contains(QStringLiteral("-3")), qPrintable(text));     // no type chosen
        w.qryEvent.close();

        // A contact's multi-choice values.
        f.dm->Settings()->ForceChild(QStringLiteral("view"));
        w.qryContact.open();
        QVERIFY(w.qryContact.locate(QStringLiteral("fObject"), m_beta));
        const QString contactText = f.dm->RecordDetailText(w.qryContact, f.dm->TableMeta(QStringLiteral("Contact")));
        // Бета has only the red tag, so the multi-choice line lists "красный" alone. The name is
        // the first line.
        QVERIFY2(contactText.contains(QStringLiteral("Метки: красный\r\n")), qPrintable(contactText));
        QVERIFY2(contactText.startsWith(QStringLiteral("Название: Бета O'Hara\r\n")), qPrintable(contactText));
        w.qryContact.close();
    }

    void deleteObjectAsksAndCascades() {
        TdtmWork &w = *f.work;
        const QString doomed = f.addContact(QStringLiteral("Удаляемый"), m_group);
        w.qryContact.close();
        f.questions = 0;
        // A truncated id is refused without a question being asked.
        QVERIFY(!f.dm->DeleteObject(doomed.left(11)));
        QCOMPARE(f.questions, 0);
        f.answer = false;
        // Declining the question leaves the row in place.
        QVERIFY(!f.dm->DeleteObject(doomed));
        QCOMPARE(f.questions, 1);
        QCOMPARE(f.one(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(doomed)), QStringLiteral("1"));

        // A row locked by another connection: the error passes on, nothing changes.
        f.answer = true;
        {
            // A second connection to the same file updates the row and holds it uncommitted until
            // the rollback below, so the delete meets a locked row.
            TestDb other(f.path("vr.gdb"));
            other.exec(QStringLiteral("update \"tContact\" set \"fName\" = 'занят' where \"fObject\" = '%1'").arg(doomed));
            bool raised = false;
            try {
                f.dm->DeleteObject(doomed);
            } catch (const Exception &) {
                raised = true;
            }
            QVERIFY(raised);
            // After the failure the write transaction is no longer active, so the later delete can
            // start a new one.
            QVERIFY(!f.dm->trnWorkWrite.isActive());
            other.t.rollback();
        }
        // With the lock released and the answer yes, the delete succeeds.
        QVERIFY(f.dm->DeleteObject(doomed));
        QCOMPARE(f.one(QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(doomed)), QStringLiteral("0"));
    }

    void fileIconsAreCachedByTheTextGiven() {
        const int before = ImageLookupCount();
        const int pdf = GetImageIndexByExt(QStringLiteral("pdf"));
        QVERIFY(pdf >= 0);
        QCOMPARE(GetImageIndexByExt(QStringLiteral("PDF")), pdf);
        GetImageIndexByExt(QStringLiteral(".pdf"));
        // Three calls cause two lookups, so one of the three texts is served from the cache.
        QCOMPARE(ImageLookupCount() - before, 2);
        // An unknown extension still returns a valid index.
        QVERIFY(GetImageIndexByExt(QStringLiteral("nosuchext")) >= 0);   // the generic file icon
        QCOMPARE(f.dm->imlShell32.at(pdf).size(), QSize(32, 32));
    }
};

QTEST_MAIN(TestZoneFilter)
#include "tst_zonefilter.moc"
