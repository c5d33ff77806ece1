/*
 * Checks that the search window's name search, which reads contacts through a table of name
 * fragments, returns exactly the rows that a plain scan of the same statement returns, and that
 * this table stays in step with every way a contact is written. initTestCase seeds contacts and
 * offices once and opens the main window. Each data row then calls search, which fills the
 * window's conditions, clicks the find button and records two things: whether the contacts'
 * fragment macro was filled, and how many times the fragment table appears in the server SQL. It
 * then empties the macros and reopens the query as the scan. wrongFragments compares the table
 * with what pNameFrags gives for every contact's current name.
 */
#include "MainWindowFixture.h"
#include "UfrmFind.h"
#include "ZoneFilter.h"

#include <QPushButton>
#include <QtTest>

// "Поиск" on a contact's name reads the contacts through the rarest
// fragment of the searched text and finds what the scan of every contact
// finds, in the same order; the fragments follow every write of a contact.
// On a database made from the system's templates, through the real window.
class TestFindFragments : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;

    // Inserts a contact of the fixture's group, with '{id}' filled by the fixture. A null name
    // becomes SQL null; otherwise the name is quoted with each single quote doubled, so
    // "Д'Артаньян и К" goes in as 'Д''Артаньян и К'.
    QString contact(const QString &name) {
        return m_fix.add("TC", QStringLiteral("Contact"),
                         QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('{id}', '%1', %2, '-3')")
                             .arg(m_fix.group(), name.isNull() ? QStringLiteral("null") : u'\'' + QString(name).replace(u'\'', QStringLiteral("''")) + u'\''));
    }

    // The rows of the search's results in their order.
    static QString rows(FbDataSet &ds) {
        // A closed query gives a marker rather than an empty string, so it is never taken for a
        // search that found no rows.
        if (!ds.isActive()) return QStringLiteral("(closed)");
        // Every row is fetched before recordCount is read, so the loop walks the whole result.
        ds.fetchAll();
        QStringList out;
        for (int r = 0; r < ds.recordCount(); ++r) {
            QStringList row;
            // Each row becomes id|name|kind with blanks trimmed, as in "TCPACKET0001|Лютик-2|1"
            // further down.
            for (const char *f : {"fObject", "fName", "fKind"}) row << ds.rowValue(r, ds.fieldByName(QLatin1String(f))->index()).toString().trimmed();
            out << row.join(u'|');
        }
        // Rows are joined by newlines and no rows give an empty string, so sameRowsAsTheScan
        // counts newlines plus one.
        return out.join(u'\n');
    }

    // Outcome of one search: the rows read through the fragment joins, the rows with every join
    // removed, whether the contacts' fragment macro was filled, and how often the fragment table
    // appears in the server SQL.
    struct Found {
        QString byIndex, byScan;
        bool indexed = false;
        int fragmentJoins = 0;   // in the statement the search ran
    };
    // The conditions ("rule|text" on the contact's name, "orule|text" on an
    // office's) run by "Поиск", then the same statement without the
    // fragments, which reads every contact.
    static Found search(const QStringList &conditions) {
        // The stored "find" settings are emptied first, so every data row starts from the same
        // settings.
        dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
        TfrmFind *find = TfrmFind::OpenSearch();
        // The window is deleted however search returns.
        const auto close = qScopeGuard([find] { delete find; });
        for (const QString &c : conditions) {
            // A leading 'o' picks the office zone and is cut off before the rule number is read,
            // so "o1|склад" gives rule 1 and the text "склад" on the office's Name field.
            const bool office = c.startsWith(u'o');
            const int zone = office ? zOffice : zContact;
            find->AddCondition(zone, c.section(u'|', 0, 0).mid(office ? 1 : 0).toInt(), c.section(u'|', 1), FindZoneField(zone, QStringLiteral("Name")));
        }
        find->LayoutRows();
        QTest::mouseClick(find->btnFind, Qt::LeftButton);
        Found f;
        // The macros the search can fill with fragment joins; the first is the contacts', the
        // second the offices'. All of them are emptied for the scan.
        const QStringList joins{QStringLiteral("name_frag"), QStringLiteral("name_frag_o"), QStringLiteral("name_frag_p"), QStringLiteral("name_frag_e")};
        f.indexed = !find->qryFind.macro(joins[0]).isEmpty();
        // The server SQL is counted rather than one macro, so a join in any branch is seen.
        f.fragmentJoins = int(find->qryFind.selectStatement().serverSql().count(QStringLiteral("\"tNameFrag\"")));
        // A branch of a zone searched reads through the fragment as the contacts' does.
        if (f.indexed && conditions.join(u' ').contains(QStringLiteral("o0|")) && find->qryFind.macro(joins[1]).isEmpty()) f.byIndex = QStringLiteral("(offices scanned)");
        else f.byIndex = rows(find->qryFind);
        find->qryFind.close();
        // With every macro emptied and the same query reopened, the statement reads every contact,
        // and its rows must match byIndex row for row and in order.
        for (const QString &m : joins) find->qryFind.setMacro(m, QString());
        find->qryFind.open();
        f.byScan = rows(find->qryFind);
        return f;
    }

    // Rows of the fragment table that the names now do not give, and
    // fragments of the names the table misses.
    QString wrongFragments() {
        // Every contact paired with each fragment that pNameFrags gives for its current name.
        const QString given = QStringLiteral("select c.\"fObject\", f.\"oFrag\" from \"tContact\" c cross join \"pNameFrags\"(c.\"fName\") f");
        // The first count is table rows that no current name gives, the second is given pairs the
        // table lacks; "0/0" means they agree.
        return m_fix.mainOne(QStringLiteral("select (select count(*) from \"tNameFrag\" n where not exists(select 1 from (%1) g(o, f) "
                                            "where g.o = n.\"fObject\" and g.f = n.\"fFrag\")) || '/' || "
                                            "(select count(*) from (%1) g(o, f) where not exists(select 1 from \"tNameFrag\" n "
                                            "where n.\"fObject\" = g.o and n.\"fFrag\" = g.f)) from rdb$database")
                                 .arg(given));
    }

private slots:
    void initTestCase() {
        m_fix.settings = QStringLiteral("<view><all><contact>1</contact></all></view>");
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The names mix capitals, ё and е, apostrophes, Latin letters, a two-letter name, a double
        // blank and a word split by a blank, so each data row has near misses as well as matches.
        for (const char *name : {"Ромашка", "ООО Ромашка-Плюс", "Торговый дом «Ромашковое поле»", "РОМАШКА ЛТД", "ромашка малая", "Королёв и партнёры",
                                 "Королев-Авто", "Ёлочный базар", "ООО ёлочный рай", "Елочные игрушки", "Д'Артаньян и К", "O'Brien Ltd",
                                 "Кафе 'У Палыча'", "Ро", "Alpha Trade", "ALPHA-2", "Фирма  с двумя пробелами", "Рома Шка"})
            contact(QString::fromUtf8(name));
        // With this nameless contact there are nineteen. The negated "ромаш" row therefore expects
        // 14: the five names holding "ромаш" are left out and the nameless one is kept.
        contact(QString());   // a contact without a name
        // Offices of two of them, and of one that the name test leaves out.
        const auto office = [this](const QString &contactId, const char *name) {
            m_fix.add("TO", QStringLiteral("Office"),
                      QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\") values ('{id}', '%1', '%2', '-3')")
                          .arg(contactId, QString::fromUtf8(name)));
        };
        // Looks a contact up by its exact name, which is unique among the seeded names; the id is
        // trimmed as everywhere else.
        const auto idOf = [this](const char *name) {
            return m_fix.mainOne(QStringLiteral("select \"fObject\" from \"tContact\" where \"fName\" = '%1'").arg(QString::fromUtf8(name))).trimmed();
        };
        office(idOf("Ромашка"), "Склад на Лесной");
        office(idOf("ромашка малая"), "Главный склад");
        office(idOf("ромашка малая"), "Магазин");
        office(idOf("Королёв и партнёры"), "Склад у реки");
        // beforeShow installs the find command on the main window before it is shown.
        m_fix.beforeShow = [](TfrmMain &window) { InstallFindCommand(&window); };
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() {
        // SearchWindow is checked first, since it may already be null.
        if (TfrmFind::SearchWindow) delete TfrmFind::SearchWindow.data();
        m_fix.stop();
    }

    void sameRowsAsTheScan_data() {
        QTest::addColumn<QStringList>("conditions");
        QTest::addColumn<bool>("indexed");
        QTest::addColumn<int>("found");
        // Each data row holds its conditions as "rule|text" (with a leading 'o' for an office),
        // whether the fragments are expected to be used, and how many rows it expects.
        const auto row = [](const char *tag, std::initializer_list<const char *> conditions, bool indexed, int found) {
            QStringList c;
            for (const char *t : conditions) c << QString::fromUtf8(t);
            QTest::newRow(tag) << c << indexed << found;
        };
        row("part of a word", {"0|ромаш"}, true, 5);
        // Case is ignored: four names hold the whole word, while "Ромашковое" does not, so the
        // count is one less than for "ромаш".
        row("capitals", {"0|РОМАШКА"}, true, 4);
        row("a dash after", {"0|ромашка-"}, true, 1);
        row("two words", {"0|ромашка малая"}, true, 1);
        row("ё as written", {"0|Королёв"}, true, 1);
        row("capital Ё", {"0|КОРОЛЁВ"}, true, 1);
        // е does not match ё: "королев" finds only "Королев-Авто", and "ёлочн" finds two names
        // where "елочн" finds one.
        row("е where the name has ё", {"0|королев"}, true, 1);
        row("ё first", {"0|ёлочн"}, true, 2);
        row("е first", {"0|елочн"}, true, 1);
        row("an apostrophe inside", {"0|д'арт"}, true, 1);
        // The apostrophe and the blank are part of the searched text, and only "Кафе 'У Палыча'"
        // holds them together.
        row("an apostrophe and a blank", {"0|'у п"}, true, 1);
        row("Latin with an apostrophe", {"0|o'b"}, true, 1);
        row("an apostrophe alone", {"0|'"}, false, 3);
        // These rows expect the scan: ten names hold "ро" and fourteen hold "р", ignoring case.
        row("two letters", {"0|ро"}, false, 10);
        row("one letter", {"0|р"}, false, 14);
        row("Latin letters", {"0|alpha"}, true, 2);
        // The blanks are kept, and no name has "ромаш" between blanks, so the fragments are used
        // and nothing is found.
        row("blanks around", {"0|  ромаш  "}, true, 0);
        row("two letters and a blank", {"0|ка "}, false, 2);
        row("two blanks", {"0|а  с"}, true, 1);
        row("names held by none", {"0|ромашкин"}, true, 0);
        row("two conditions", {"0|ромаш", "0|плюс"}, true, 1);
        // The negated "плюс" drops "ООО Ромашка-Плюс" from the five "ромаш" names.
        row("one of them negated", {"0|ромаш", "1|плюс"}, true, 4);
        row("negated only", {"1|ромаш"}, false, 14);
        // The "or" gives 5 + 1 = 6 rows and turns the fragments off.
        row("joined by or", {"0|ромаш", "2|королёв"}, false, 6);
        row("the first by or", {"2|ромаш", "0|малая"}, true, 1);
        row("a short one and a long one", {"0|ро", "0|ромашка"}, true, 4);
        row("and an office's name", {"0|ромаш", "o0|склад"}, true, 4);
        row("and an office's name, negated", {"0|ромаш", "o1|склад"}, true, 5);
        row("an office's name alone", {"o0|склад"}, false, 3);
    }
    void sameRowsAsTheScan() {
        QFETCH(QStringList, conditions);
        QFETCH(bool, indexed);
        QFETCH(int, found);
        const Found f = search(conditions);
        // Errors the program reported during the search fail the row before any result is
        // compared.
        QVERIFY2(m_fix.errors.isEmpty(), qPrintable(m_fix.errors.join(u'\n')));
        QCOMPARE(f.indexed, indexed);
        // The contacts' branch reads the fragment, and an office's when offices are searched; no other.
        const bool offices = conditions.join(u' ').contains(QStringLiteral("|склад"));
        // An office search adds a second join, as in the "and an office's name" row; rows that
        // expect the scan must show none.
        QCOMPARE(f.fragmentJoins, indexed ? 1 + (offices ? 1 : 0) : 0);
        QCOMPARE(f.byIndex, f.byScan);
        // An empty result counts as no rows; otherwise rows are newlines plus one.
        QCOMPARE(f.byIndex.isEmpty() ? 0 : int(f.byIndex.count(u'\n') + 1), found);
    }

    // Whoever writes a contact, its name's fragments follow: the program's
    // own list (the insert and update procedures), a packet's statement,
    // the deletion of the object.
    void fragmentsFollowEveryWrite() {
        // The seeded contacts must already agree with the table before any write.
        QCOMPARE(wrongFragments(), QStringLiteral("0/0"));
        FbDataSet &list = dtmWork->qryContact;
        if (!list.isActive()) list.open();
        // The contact is added through the work list and committed as the program's own screen
        // saves it; its id is read after post.
        list.append();
        list.fieldByName(QStringLiteral("fName"))->setValue(Variant(QStringLiteral("Незабудка и сыновья")));
        list.post();
        dtmMain->trnWorkWrite.commitOrRollback([] {});
        const QString id = list.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        QCOMPARE(wrongFragments(), QStringLiteral("0/0"));
        Found f = search({QStringLiteral("0|незабуд")});
        QVERIFY(f.indexed);
        QCOMPARE(f.byIndex, QStringLiteral("%1|Незабудка и сыновья|1").arg(id));

        list.edit();
        list.fieldByName(QStringLiteral("fName"))->setValue(Variant(QStringLiteral("Василёк и дочери")));
        list.post();
        dtmMain->trnWorkWrite.commitOrRollback([] {});
        QCOMPARE(wrongFragments(), QStringLiteral("0/0"));
        // After the rename, the old text finds nothing, so the old fragments were removed.
        QCOMPARE(search({QStringLiteral("0|незабуд")}).byIndex, QString());
        QCOMPARE(search({QStringLiteral("0|василёк")}).byIndex, QStringLiteral("%1|Василёк и дочери|1").arg(id));

        // As a received packet writes its rows.
        m_fix.other->exec(QStringLiteral("update or insert into \"tContact\" (\"fObject\", \"fName\") values ('%1', 'Лютик') matching (\"fObject\")").arg(id));
        m_fix.other->exec(QStringLiteral("update or insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('TCPACKET0001', '%1', 'Лютик-2', '-3') "
                                         "matching (\"fObject\")")
                              .arg(m_fix.group()));
        // pObjectChanged is run for the new row before the commit.
        m_fix.other->exec(QStringLiteral("execute procedure \"pObjectChanged\"('TCPACKET0001', 'Contact')"));
        m_fix.other->t.commit();
        QCOMPARE(wrongFragments(), QStringLiteral("0/0"));
        f = search({QStringLiteral("0|лютик")});
        QVERIFY(f.indexed);
        // The search returns the renamed contact and then the packet's new one.
        QCOMPARE(f.byIndex, QStringLiteral("%1|Лютик|1\nTCPACKET0001|Лютик-2|1").arg(id));

        // Deleting the object through pObjectDelete takes its fragment rows with it, so only the
        // packet's contact is found afterwards.
        m_fix.other->exec(QStringLiteral("execute procedure \"pObjectDelete\"('%1', 0)").arg(id));
        m_fix.other->t.commit();
        QCOMPARE(wrongFragments(), QStringLiteral("0/0"));
        QCOMPARE(m_fix.one(QStringLiteral("select count(*) from \"tNameFrag\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("0"));
        QCOMPARE(search({QStringLiteral("0|лютик")}).byIndex, QStringLiteral("TCPACKET0001|Лютик-2|1"));
    }
};

QTEST_MAIN(TestFindFragments)
#include "tst_find_fragments.moc"
