/*
 * Builds a template database through MainWindowFixture and fills it with contacts, an office, a
 * person and an event whose names contain "ё". It then rebuilds the word index and opens the main
 * window with the word bar shown. The word-bar tests type text, press Return and compare the
 * contact list, and some of its detail lists, against expected names. One test reads the index
 * table directly. The sort tests compare the order in which the main lists show their rows with
 * the order of the rows that the search window returns. initTestCase stores the ids that later
 * tests use, so it must run first; cleanup closes the search window after each test.
 */
#include "MainWindowFixture.h"
#include "UfrmFind.h"
#include "ZoneFilter.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

// Words written with "ё", "Ё" or "е" through the word bar of the main window,
// and names with "ё" in one place in the contact page and in "Поиск", on a
// database made from the system's templates.
class TestYoSearch : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // Ids returned by the fixture's add calls. The index test uses m_office and m_person to find
    // index rows by fObject. The people sort row uses m_sortOffice to select its office.
    QString m_ivanov, m_office, m_person, m_sortOffice;

    // Each insert is passed to m_fix.add with '{id}' left in place for fObject. Callers treat the
    // returned string as the new row's id, as office() and person() do with contactId.
    QString contact(const QString &name) {
        return m_fix.add("TC", QStringLiteral("Contact"),
                         QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('{id}', '%1', '%2', '-3')")
                             .arg(m_fix.group(), name));
    }
    QString office(const QString &contactId, const QString &name) {
        return m_fix.add("TO", QStringLiteral("Office"),
                         QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\") values ('{id}', '%1', '%2', '-3')")
                             .arg(contactId, name));
    }
    // Links the person to both the contact and the office, so the people list shows the person
    // only once that office is current.
    QString person(const QString &contactId, const QString &officeId, const QString &first, const QString &second) {
        return m_fix.add("TP", QStringLiteral("People"),
                         QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fFirstName\", \"fSecondName\", \"fPost\", \"fCity\") "
                                        "values ('{id}', '%1', '%2', '%3', '%4', '-3', '-3')")
                             .arg(contactId, officeId, first, second));
    }

    // The rows' texts of a field in the list's own order.
    static QStringList ordered(FbDataSet &ds, const char *field = "fName") {
        QStringList out;
        // An inactive dataset yields an empty list, so a comparison fails on the count rather than
        // crashing on a field lookup.
        if (!ds.isActive()) return out;
        // Fetches every row before the loop so that recordCount covers the whole result.
        ds.fetchAll();
        for (int r = 0; r < ds.recordCount(); ++r) out << ds.rowValue(r, ds.fieldByName(QLatin1String(field))->index()).toString().trimmed();
        return out;
    }
    // QStringList::sort compares code units, so "Королев-Авто" comes before "Королёв и партнёры"
    // because "е" (U+0435) is below "ё" (U+0451). The expected lists in the word-bar rows are
    // written in this order.
    static QStringList sorted(FbDataSet &ds, const char *field = "fName") {
        QStringList out = ordered(ds, field);
        out.sort();
        return out;
    }
    // Keeps the order of the input, which matters because the sort test compares positions.
    static QStringList ending(const QStringList &names, const QString &tail) {
        QStringList out;
        for (const QString &n : names)
            if (n.endsWith(tail)) out << n;
        return out;
    }
    // Mimics the user: focus the bar, set its text, press Return. An empty text brings back the
    // whole list, which yoSortsInOnePlace relies on.
    static void search(const QString &text) {
        frmMain->edtWords->setFocus();
        frmMain->edtWords->setEditText(text);
        QTest::keyClick(frmMain->edtWords, Qt::Key_Return);
    }

private slots:
    void initTestCase() {
        // Set before startDatabase and openWindow so that both run with these settings.
        m_fix.settings = QStringLiteral("<view><all><contact>1</contact></all></view>");
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Each of these names is the target of at least one word-bar data row, next to near misses
        // such as "Королев-Авто" and "Петров и сыновья".
        for (const char *name : {"Королёв и партнёры", "Королев-Авто", "Партнёр-Сервис", "ООО ёлочный рай", "Ёлочный базар", "Мушкетёры",
                                 "Петров и сыновья"})
            contact(QString::fromUtf8(name));
        m_ivanov = contact(QStringLiteral("ИП Пётр Иванов"));
        m_office = office(m_ivanov, QStringLiteral("Озёрная"));
        m_person = person(m_ivanov, m_office, QStringLiteral("Пётр"), QStringLiteral("Иванов"));
        // fContact and fRef both point at the Ivanov contact, so the event shows in that contact's
        // event list. Its description gives the event rows a word with "ё".
        m_fix.add("TE", QStringLiteral("Event"),
                  QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\", \"fType2\", \"fProject\", \"fForm\") "
                                 "values ('{id}', '%1', '%1', cast('2026-03-05' as timestamp), 'встреча у ёлки', 0, '-3', '-3', '-3', '-3')")
                      .arg(m_ivanov));
        // Names that sort by their first letter: both "ё" and "Ё" among them.
        for (const char *name : {"Яблоко сорт", "ёжик сорт", "Ель сорт", "Ёлка сорт", "Альфа сорт", "Жук сорт"}) contact(QString::fromUtf8(name));
        const QString sorts = contact(QStringLiteral("Склад сорт"));
        m_sortOffice = office(sorts, QStringLiteral("Склад"));
        // Every person here has the first name "Иван", so the people sort row, which searches
        // "иван", finds exactly these five.
        for (const char *second : {"Яковлев", "ёлкин", "Ежов", "Ёжиков", "Абрамов"}) person(sorts, m_sortOffice, QStringLiteral("Иван"), QString::fromUtf8(second));
        // The index is switched on and rebuilt, and the transaction is committed before the window
        // opens, so the word bar can find the rows inserted above.
        m_fix.other->exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1"));
        m_fix.other->one(QStringLiteral("select count(*) from \"pFTIRebuild\""));
        m_fix.other->t.commit();
        // Runs before the window is shown, which gives the sort tests a find command to open.
        m_fix.beforeShow = [](TfrmMain &window) { InstallFindCommand(&window); };
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        frmMain->btnFTIShow->trigger();
        // The bar appears asynchronously after the trigger, so the check waits for it.
        QTRY_VERIFY(frmMain->edtWords->isVisible());
    }

    void cleanupTestCase() {
        // SearchWindow is cleared if the window is already gone, so delete runs only on a live
        // window.
        if (TfrmFind::SearchWindow) delete TfrmFind::SearchWindow.data();
        m_fix.stop();
    }

    void cleanup() {
        // Closes the search window so that each sort row opens it again. Clearing the fixture's
        // errors lets each test check only the errors it caused.
        if (TfrmFind::SearchWindow) TfrmFind::SearchWindow->close();
        m_fix.errors.clear();
    }

    // ---- the word bar ----

    void wordBarFindsEveryWayOfWritingYo_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("contacts");
        QTest::addColumn<QStringList>("people");   // the first contact's, when given
        QTest::addColumn<QStringList>("events");   // the first contact's, when given
        // Turns UTF-8 literals into a QStringList.
        const auto list = [](std::initializer_list<const char *> names) {
            QStringList out;
            for (const char *n : names) out << QString::fromUtf8(n);
            return out;
        };
        const QStringList korolev = list({"Королев-Авто", "Королёв и партнёры"});
        const QStringList elochny = list({"Ёлочный базар", "ООО ёлочный рай"});
        const QStringList none;
        QTest::newRow("ё inside") << QStringLiteral("Королёв") << korolev << none << none;
        QTest::newRow("е for ё") << QStringLiteral("королев") << korolev << none << none;
        QTest::newRow("capital Ё") << QStringLiteral("КОРОЛЁВ") << korolev << none << none;
        QTest::newRow("ё before a dash") << QStringLiteral("партнёр") << list({"Партнёр-Сервис"}) << none << none;
        QTest::newRow("е before a dash") << QStringLiteral("Партнер") << list({"Партнёр-Сервис"}) << none << none;
        // Whole-word match: "партнёры" must not find "Партнёр-Сервис", whose word is "ПАРТНЁР".
        QTest::newRow("the whole word only") << QStringLiteral("партнёры") << list({"Королёв и партнёры"}) << none << none;
        QTest::newRow("ё first") << QStringLiteral("ёлочный") << elochny << none << none;
        QTest::newRow("Ё first") << QStringLiteral("ЁЛОЧНЫЙ") << elochny << none << none;
        QTest::newRow("е first") << QStringLiteral("елочный") << elochny << none << none;
        QTest::newRow("ё near the end") << QStringLiteral("мушкетёры") << list({"Мушкетёры"}) << none << none;
        QTest::newRow("е near the end") << QStringLiteral("МУШКЕТЕРЫ") << list({"Мушкетёры"}) << none << none;
        QTest::newRow("a person's name") << QStringLiteral("Пётр Иванов") << list({"ИП Пётр Иванов"}) << list({"Иванов"}) << none;
        QTest::newRow("a person's name with е") << QStringLiteral("петр иванов") << list({"ИП Пётр Иванов"}) << list({"Иванов"}) << none;
        // Shows that the folded word "ПЕТР" in "ИП Пётр Иванов" does not match the text "Петров".
        QTest::newRow("ПЕТР is not ПЕТРОВ") << QStringLiteral("Петров") << list({"Петров и сыновья"}) << none << none;
        // The row names describe the "@!*" prefix as a word-start search: "королё" finds both
        // spellings of Королёв.
        QTest::newRow("word start with ё") << QStringLiteral("@!*королё") << korolev << none << none;
        QTest::newRow("word start ё first") << QStringLiteral("@!*Ёлоч") << elochny << none << none;
        QTest::newRow("an event's word with ё") << QStringLiteral("пётр /с ёлки") << list({"ИП Пётр Иванов"}) << none
                                               << list({"встреча у ёлки"});
        QTest::newRow("an event's word with е") << QStringLiteral("ПЕТР /с елки") << list({"ИП Пётр Иванов"}) << none
                                               << list({"встреча у ёлки"});
    }
    void wordBarFindsEveryWayOfWritingYo() {
        QFETCH(QString, text);
        QFETCH(QStringList, contacts);
        QFETCH(QStringList, people);
        QFETCH(QStringList, events);
        search(text);
        QVERIFY2(m_fix.errors.isEmpty(), qPrintable(m_fix.errors.join(u'\n')));
        // Sorted because these rows check membership, not order.
        QCOMPARE(sorted(dtmWork->qryContact), contacts);
        // The lists below follow the current contact a moment later.
        if (!people.isEmpty()) QTRY_COMPARE(sorted(dtmWork->qryPeople, "fSecondName"), people);
        if (!events.isEmpty()) QTRY_COMPARE(sorted(dtmWork->qryEvent, "fDesc"), events);
    }

    // The office's and the person's words are indexed as the bar sends them.
    void indexHoldsTheWordsWithYoFolded() {
        // Index words are upper-cased with "ё" folded to "Е": "Озёрная" is stored as "ОЗЕРНАЯ" and
        // "Пётр" as "ПЕТР".
        QCOMPARE(m_fix.one(QStringLiteral("select count(*) from \"tFTI\" where \"fObject\" = '%1' and \"fWord\" = 'ОЗЕРНАЯ'").arg(m_office)),
                 QStringLiteral("1"));
        QCOMPARE(m_fix.one(QStringLiteral("select count(*) from \"tFTI\" where \"fObject\" = '%1' and \"fWord\" = 'ПЕТР'").arg(m_person)),
                 QStringLiteral("1"));
        // Counted across every object: none of these fragments may appear anywhere in the index.
        QCOMPARE(m_fix.one(QStringLiteral("select count(*) from \"tFTI\" where \"fWord\" in ('ТР', 'ЗЕРНАЯ', 'КОРОЛ', 'ЛОЧНЫЙ', 'ПАРТН')")),
                 QStringLiteral("0"));
    }

    // ---- one order for "ё" ----

    void yoSortsInOnePlace_data() {
        QTest::addColumn<int>("zone");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("expected");
        // The database's order: "Ё" and "ё" before "А".
        QTest::newRow("contacts") << int(zContact) << QStringLiteral("Name") << QStringLiteral("сорт")
                                  << QStringList{QStringLiteral("Ёлка сорт"), QStringLiteral("ёжик сорт"), QStringLiteral("Альфа сорт"),
                                                 QStringLiteral("Ель сорт"), QStringLiteral("Жук сорт"), QStringLiteral("Склад сорт"),
                                                 QStringLiteral("Яблоко сорт")};
        // The people row checks second names, since that is the field the detail list and the
        // search window's first word show.
        QTest::newRow("people") << int(zPeople) << QStringLiteral("FirstName") << QStringLiteral("иван")
                                << QStringList{QStringLiteral("Ёжиков"), QStringLiteral("ёлкин"), QStringLiteral("Абрамов"), QStringLiteral("Ежов"),
                                               QStringLiteral("Яковлев")};
    }
    void yoSortsInOnePlace() {
        QFETCH(int, zone);
        QFETCH(QString, field);
        QFETCH(QString, value);
        QFETCH(QStringList, expected);
        search(QString());   // the whole list
        QStringList page;
        if (zone == zContact) {
            // The whole contact list in its own order, cut down to the seven " сорт" contacts with
            // their order kept.
            page = ending(ordered(dtmWork->qryContact), QStringLiteral(" сорт"));
            // The word bar's list, read from the word index, keeps the order.
            search(value);
            QCOMPARE(ordered(dtmWork->qryContact), expected);
        } else {
            // Each SyncDetails call makes the detail lists follow the row just located: first the
            // offices of "Склад сорт", then the people of that office. Doing this out of order
            // would read a stale people list.
            QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fName"), Variant(QStringLiteral("Склад сорт"))));
            dtmWork->SyncDetails();
            QVERIFY(dtmWork->qryOffice.locate(QStringLiteral("fObject"), Variant(m_sortOffice)));
            dtmWork->SyncDetails();
            page = ordered(dtmWork->qryPeople, "fSecondName");
        }
        QCOMPARE(page, expected);

        // Clears the stored find settings so that the window opens without conditions left over
        // from the previous row.
        dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
        TfrmFind *find = TfrmFind::OpenSearch();
        QVERIFY(find);
        // One condition: the row's zone and field, rule 0, value as given.
        find->AddCondition(zone, 0, value, FindZoneField(zone, field));
        find->LayoutRows();
        QTest::mouseClick(find->btnFind, Qt::LeftButton);
        QVERIFY2(m_fix.errors.isEmpty(), qPrintable(m_fix.errors.join(u'\n')));
        QStringList found = ordered(find->qryFind);
        if (zone == zPeople)
            for (QString &n : found) n = n.section(u' ', 0, 0);   // "<second name> <first name> <last name>"
        // The search window must return the rows in the same order as the main list shown above.
        QCOMPARE(found, expected);
    }
};

// The moc include is needed because TestYoSearch is declared in this .cpp with Q_OBJECT.
QTEST_MAIN(TestYoSearch)
#include "tst_yo_search.moc"
