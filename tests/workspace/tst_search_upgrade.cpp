/*
 * Two tests compare an older database's search behaviour before and after the newer scheme takes
 * it at start. The first builds a database from templates with older statements and a Tags field,
 * fills it with fill, then runs session twice on copies of it: unchanged, and with templates
 * carrying the newer scheme. It compares the transcripts that observe collects from the word bar,
 * saved filters and the search window. The second builds its templates with putBackOlderWords,
 * checks the word table directly, then compares word-bar and search results without and with the
 * upgrade. observe and searched read frmMain, dtmWork and dtmMain, so they run only between
 * openWindow and stop.
 */
#include "../core/NewerScheme.h"
#include "../core/StartUpDriver.h"
#include "OlderDatabaseWindow.h"
#include "New_Lookup.h"
#include "UcmpQDDateEdit.h"
#include "UqdScheme.h"
#include "UfrmFind.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"
#include "ZoneFilter.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The contact list, the filters and "Поиск" of an older database: the
// statements it was made with, kept beside this test.
QString putBackOlderStatements(const QString &templates) {
    // Exactly five statements must be put back; any other count is reported, e.g. "4 older
    // statements".
    int count = 0;
    const QString error = PutBackOlderStatements(templates + QStringLiteral("/inc.qd/datasets.xml"), QFINDTESTDATA("older_search_statements.xml"), &count);
    if (!error.isEmpty()) return error;
    return count == 5 ? QString() : QStringLiteral("%1 older statements").arg(count);
}

// Contacts get a multi-choice field, old and new scheme alike.
QString addTags(const QString &templates) {
    // The first table whose name child reads Contact gets a Tags field of type multi_case, and the
    // file is saved at once; an Exception's message becomes the result.
    try {
        const QString file = templates + QStringLiteral("/inc.qd/tables.xml");
        std::unique_ptr<TqdNode> tables = XmlLoadFile(file);
        for (int i = 0; i < tables->ChildCount(); ++i) {
            TqdNode *table = tables->Child(i);
            if (table->ChildByName(QStringLiteral("name"))->Content().AsString() != QLatin1String("Contact")) continue;
            TqdNode *field = table->ChildByName(QStringLiteral("fields"))->AddChild(QStringLiteral("field"));
            field->AddChild(QStringLiteral("name"))->Content().SetString(QStringLiteral("Tags"));
            field->AddChild(QStringLiteral("type"))->Content().SetString(QStringLiteral("multi_case"));
            field->AddChild(QStringLiteral("caption"))->Content().SetString(QStringLiteral("метки"));
            XmlSaveFile(tables.get(), file);
            return QString();
        }
    } catch (const Exception &e) {
        return e.message();
    }
    return QStringLiteral("no contact table");
}

// These keys go into tMCDict and into filter conditions; the letter R stands for Red and any other
// letter for Blue, both in fill and in observe.
const QString Red = QStringLiteral("TTAG00000001"), Blue = QStringLiteral("TTAG00000002");

void fill(const QString &db) {
    TestDb d(db);
    // The same flag is written again after pFTIRebuild has been read below.
    d.exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1"));
    d.exec(QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values ('%1', 'красный', 'Contact.Tags')").arg(Red));
    d.exec(QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values ('%1', 'синий', 'Contact.Tags')").arg(Blue));
    // name, address, tags, event day in March (0: none), event text
    const struct {
        const char *name, *address, *tags;
        int day;
        const char *desc;
    } rows[] = {
        {"Альфа Иванов", "Москва", "RB", 5, "звонок по договору"}, {"Бета Иванова", "Тверь", "RB", 0, ""},
        {"Гамма Иванов", "Москва", "R", 20, "встреча"},            {"Дельта Петров", "Москва", "RB", 7, "звонок Иванову"},
        {"Эпсилон Иванов", "Тверь", "", 9, "звонок"},               {"Альфа Сидоров", "Казань", "B", 0, ""},
    };
    int n = 0;
    for (const auto &r : rows) {
        // n padded to ten digits: the third row gets TC0000000003.
        const QString id = QStringLiteral("TC%1").arg(++n, 10, 10, QLatin1Char('0'));
        d.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\", \"fAddress\") values ('%1', '-3', '%2', '-3', '%3')")
                   .arg(id, QString::fromUtf8(r.name), QString::fromUtf8(r.address)));
        d.exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(id));
        // Each tag letter becomes a tMCData row keyed TM, n in nine digits and the letter, e.g.
        // TM000000001R for the first contact's R; an empty tags string adds none.
        for (const QChar tag : QString::fromLatin1(r.tags))
            d.exec(QStringLiteral("insert into \"tMCData\" (\"fObject\", \"fRef\", \"fClass\", \"fVal\") values ('TM%1%2', '%3', 'Contact.Tags', '%4')")
                       .arg(n, 9, 10, QLatin1Char('0'))
                       .arg(tag)
                       .arg(id, tag == u'R' ? Red : Blue));
        // A day of 0 adds no event; day 5 gives the timestamp 2026-03-05 10:00.
        if (r.day) {
            const QString ev = QStringLiteral("TE%1").arg(n, 10, 10, QLatin1Char('0'));
            d.exec(QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                  "values ('%1', '%2', '%2', cast('2026-03-%3 10:00' as timestamp), '%4', 0, '-3')")
                       .arg(ev, id)
                       .arg(r.day, 2, 10, QLatin1Char('0'))
                       .arg(QString::fromUtf8(r.desc)));
            d.exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Event')").arg(ev));
        }
    }
    // The person belongs to TC0000000006, the sixth row, Альфа Сидоров.
    const QString person = QStringLiteral("TP0000000001");
    d.exec(QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fLastName\") "
                          "values ('%1', 'TC0000000006', '-3', 'Иванов', 'Иван')")
               .arg(person));
    d.exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'People')").arg(person));
    // Reading a count from pFTIRebuild runs the procedure; the work is committed only at the end.
    d.one(QStringLiteral("select count(*) from \"pFTIRebuild\""));
    d.exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1"));
    d.t.commit();
}

// The rows of a list in its own order, columns joined by "|".
QString listed(FbDataSet &ds, const QStringList &fields) {
    // An inactive data set yields "(closed)" instead of rows, so a list that failed to open still
    // shows in the transcript.
    if (!ds.isActive()) return QStringLiteral("(closed)");
    // Every row is fetched first so recordCount covers the whole list, not just what was fetched
    // so far.
    ds.fetchAll();
    QStringList out;
    for (int r = 0; r < ds.recordCount(); ++r) {
        QStringList row;
        for (const QString &f : fields) row << ds.rowValue(r, ds.fieldByName(f)->index()).toString().trimmed();
        out << row.join(u'|');
    }
    return out.join(QStringLiteral("; "));
}

// Days since 30 December 1899 as a double: day(1) is 46082 and day(10) is 46091.
double day(int d) { return QDate(2026, 3, d).toJulianDay() - QDate(1899, 12, 30).toJulianDay(); }

// What the user sees the word bar, a filter and "Поиск" find.
QStringList observe(QStringList &errors) {
    QStringList seen;
    const QStringList contactCols{QStringLiteral("fName")};
    frmMain->btnFTIShow->trigger();
    // Eight word lines come first (0 to 7), then two dated lines (8, 9), then five filter lines
    // (10 to 14); the checks in the test index this order, so value(11) is the filter "альфа".
    for (const char *text : {"иванов", "@!*иван", "@!*иван альф", "альфа иванов", "иванов /с звонок", "тверь иванов", "ab", ""}) {
        frmMain->edtWords->setFocus();
        frmMain->edtWords->setEditText(QString::fromUtf8(text));
        QTest::keyClick(frmMain->edtWords, Qt::Key_Return);
        seen << QStringLiteral("words «%1»: %2").arg(QString::fromUtf8(text), listed(dtmWork->qryContact, contactCols));
    }
    // The date range 1 to 10 March covers the events of days 5, 7 and 9 but not day 20.
    frmMain->btnFTIDate->trigger();
    frmMain->edtEventFrom->SetDate(day(1));
    frmMain->edtEventTo->SetDate(day(10));
    for (const char *text : {"иванов", ""}) {
        frmMain->edtWords->setEditText(QString::fromUtf8(text));
        QTest::keyClick(frmMain->edtWords, Qt::Key_Return);
        seen << QStringLiteral("words «%1» in 1-10 March: %2").arg(QString::fromUtf8(text), listed(dtmWork->qryContact, contactCols));
    }
    // Both actions are triggered again before the filters are tried.
    frmMain->btnFTIDate->trigger();
    frmMain->btnFTIShow->trigger();

    // A saved filter of a text, an event period and a multi-choice, made in
    // the filter dialog and chosen in the box.
    const struct {
        const char *name, *period, *tags;
        int tagRule;
    } filters[] = {{"иванов", "2026.03.01/2026.03.10", "RB", 0}, {"альфа", "2026.03.01/2026.03.10", "RB", 0}, {"ив", "2026.03.01/2026.03.10", "R", 0}, {"а", "2026.03.01/2026.03.31", "R", 0}, {"", "2026.03.01/2026.03.31", "B", 1}};
    // EditFilter is replaced before each lcbFilterAppendRecord and captures f by reference, so it
    // fits only the filter of the current iteration.
    for (const auto &f : filters) {
        frmMain->EditFilter = [&](QString &name, TqdNode *document) {
            TfrmFind form(frmMain);
            form.ReadFilter(document);
            // An empty name adds no name condition, so the last filter has only the period and the
            // tags.
            if (*f.name) form.AddCondition(zContact, 0, QString::fromUtf8(f.name), FindZoneField(zContact, QStringLiteral("Name")));
            form.AddCondition(zEvent, 0, QString::fromLatin1(f.period), FindZoneField(zEvent, QStringLiteral("DateTime")));
            QString keys;
            // "RB" gives Red followed by Blue as one key string.
            for (const QChar tag : QString::fromLatin1(f.tags)) keys += tag == u'R' ? Red : Blue;
            form.AddCondition(zContact, f.tagRule, keys, FindZoneField(zContact, QStringLiteral("Tags")));
            form.LayoutRows();
            form.WriteFilter(document);
            name = QStringLiteral("проба");
            return true;
        };
        // id goes in null, and whatever it holds after the append is then selected in the box.
        Variant id = Variant::null();
        frmMain->lcbFilterAppendRecord(id);
        frmMain->lcbFilter->SelectKeyValue(id, true, true);
        seen << QStringLiteral("filter %1 %2 %3%4: %5")
                    .arg(QString::fromUtf8(f.name), QLatin1String(f.period), QLatin1String(f.tags), f.tagRule ? QStringLiteral(" not") : QString(),
                         listed(dtmWork->qryContact, contactCols));
    }
    // The null key leaves no saved filter chosen, recorded as the "all:" line.
    frmMain->lcbFilter->SelectKeyValue(Variant::null(), true, true);
    seen << QStringLiteral("all: ") + listed(dtmWork->qryContact, contactCols);

    // "Поиск" in the search window.
    dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
    TfrmFind *find = TfrmFind::OpenSearch();
    // The window is deleted when observe returns.
    const auto close = qScopeGuard([find] { delete find; });
    const QStringList findCols{QStringLiteral("fName"), QStringLiteral("fKind")};
    // Conditions accumulate between runs: the second run has name and event text, the third adds
    // the person condition with rule 2.
    const auto run = [&](const QString &what) {
        find->LayoutRows();
        QTest::mouseClick(find->btnFind, Qt::LeftButton);
        seen << QStringLiteral("find %1: %2").arg(what, listed(find->qryFind, findCols));
    };
    find->AddCondition(zContact, 0, QStringLiteral("иванов"), FindZoneField(zContact, QStringLiteral("Name")));
    run(QStringLiteral("name"));
    find->AddCondition(zEvent, 0, QStringLiteral("звонок"), FindZoneField(zEvent, QStringLiteral("Desc")));
    run(QStringLiteral("name and event text"));
    find->AddCondition(zPeople, 2, QStringLiteral("иван"), FindZoneField(zPeople, QStringLiteral("LastName")));
    run(QStringLiteral("name and event text or person"));
    // Errors become part of the transcript, so the before/after comparison and the "errors" check
    // both see them.
    if (!errors.isEmpty()) seen << QStringLiteral("errors: ") + errors.join(u'\n');
    return seen;
}

// The word procedure as the templates had it while the small yo split words,
// and "Поиск" as it sorted its results in the connection's order.
QString putBackOlderWords(const QString &templates) {
    // The fold mapping both 168 and 184 to 197 must occur exactly once and becomes one mapping
    // only 168.
    const QString file = templates + QStringLiteral("/inc.common/sqlscript.xml");
    QString t = ReadCp1251File(file);
    const QString fold = QStringLiteral("    else if (k in (168, 184)) then k = 197;");
    if (t.count(fold) != 1) return QStringLiteral("no fold of the small yo in ") + file;
    if (!WriteCp1251File(file, t.replace(fold, QStringLiteral("    else if (k = 168) then k = 197;")))) return QStringLiteral("cannot write ") + file;
    const QString datasets = templates + QStringLiteral("/inc.qd/datasets.xml");
    t = ReadCp1251File(datasets);
    const QString cast = QStringLiteral(" as varchar(200) character set win1251) \"fName\"");
    // The cast with character set win1251 must occur exactly four times and loses its character
    // set.
    if (t.count(cast) != 4) return QStringLiteral("no search results in the database's order in ") + datasets;
    return WriteCp1251File(datasets, t.replace(cast, QStringLiteral(" as varchar(200)) \"fName\""))) ? QString() : QStringLiteral("cannot write ") + datasets;
}

} // namespace

// A database made with the earlier contact, filter and search statements
// takes the newer scheme at the administrator's start; the word bar, saved
// filters and "Поиск" then find the same records in the same order.
class TestSearchUpgrade : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

    // Runs one session on a fresh copy of older and returns observe's lines; on failure it calls
    // qFail and returns an empty list, so the caller must check currentTestFailed.
    QStringList session(const QString &older, bool upgrade, QString &contactSelect) {
        MainWindowFixture f;
        f.settings = QStringLiteral("<view><all><contact>1</contact></all></view>");
        f.secondConnection = false;
        f.makeDatabase = [&](const QString &db) {
            // Every session copies the same filled file, so both start from identical data.
            if (!QFile::copy(older, db)) return QStringLiteral("cannot copy the older database");
            if (!upgrade) return QString();
            const QString fresh = QFileInfo(db).path() + QStringLiteral("/fresh");
            QString error = RealDb::CopyTemplates(fresh);
            if (error.isEmpty()) error = addTags(fresh);
            // The fresh templates get the Tags field too, so the newer scheme keeps the
            // multi-choice field.
            if (error.isEmpty()) MakeNewerScheme(fresh, QFileInfo(db).path() + QStringLiteral("/scheme.new.xml"));
            return error;
        };
        StartUpDriver driver;
        // The driver is armed only around startDatabase; its view is added to the failure message.
        driver.arm();
        QString error = f.startDatabase();
        driver.timer.stop();
        if (!error.isEmpty()) {
            QTest::qFail(qPrintable(error + u'\n' + driver.view), __FILE__, __LINE__);
            return {};
        }
        f.beforeShow = [](TfrmMain &window) { InstallFindCommand(&window); };
        error = f.openWindow();
        if (!error.isEmpty()) {
            QTest::qFail(qPrintable(error), __FILE__, __LINE__);
            return {};
        }
        // The contact dataset's "select-words" query is kept so the test can check where the
        // upgraded list starts.
        contactSelect = DatasetQuery(dtmMain->DatasetByName(QStringLiteral("Contact")), QStringLiteral("select-words"));
        const QStringList seen = observe(f.errors);
        f.stop();
        return seen;
    }

private slots:
    void sameRecordsInTheSameOrderAfterTheUpgrade() {
        QVERIFY(m_dir.isValid());
        const QString program = m_dir.filePath(QStringLiteral("program"));
        // Tags are added only when putting back the older statements succeeded; otherwise that
        // error is returned.
        const QString error = MakeOlderDatabase(program, [](const QString &templates) {
            QString e = putBackOlderStatements(templates);
            return e.isEmpty() ? addTags(templates) : e;
        });
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString older = program + QStringLiteral("/vr.gdb");
        // Filled once, before either session copies it.
        fill(older);

        QString oldSelect, newSelect;
        const QStringList before = session(older, false, oldSelect);
        // qFail inside session only marks the test failed, so each session is checked here.
        QVERIFY(!QTest::currentTestFailed());
        const QStringList after = session(older, true, newSelect);
        QVERIFY(!QTest::currentTestFailed());
        // With words the contact list now starts from the word index.
        QVERIFY2(newSelect.contains(QLatin1String("from \"tFTI\" w0")), qPrintable(newSelect));

        // What the older statements found is what the user expects.
        QCOMPARE(before.value(0), QStringLiteral("words «иванов»: Альфа Иванов; Гамма Иванов; Эпсилон Иванов"));
        // With the @!* prefix, "иван" also finds Бета Иванова, which plain "иванов" did not.
        QCOMPARE(before.value(1), QStringLiteral("words «@!*иван»: Альфа Иванов; Бета Иванова; Гамма Иванов; Эпсилон Иванов"));
        // Two choices of the multi-choice field both hold.
        QCOMPARE(before.value(11), QStringLiteral("filter альфа 2026.03.01/2026.03.10 RB: Альфа Иванов"));
        // observe adds an "errors:" line when the fixture collected any, so none must appear.
        QVERIFY2(!before.join(u'\n').contains(QLatin1String("errors")), qPrintable(before.join(u'\n')));
        qInfo().noquote() << before.join(u'\n');
        // The upgraded session must produce every line, rows and order, exactly as before.
        QCOMPARE(after.join(u'\n'), before.join(u'\n'));
    }

    // A database whose word index was built while the small yo split words
    // gets it built again by the newer scheme at the administrator's start,
    // and the word bar then finds words written with yo or ye.
    void olderWordIndexIsBuiltAgainAtStart() {
        // A directory of its own, separate from m_dir.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString program = dir.filePath(QStringLiteral("program"));
        const QString error = MakeOlderDatabase(program, putBackOlderWords);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString older = program + QStringLiteral("/vr.gdb");
        {
            TestDb d(older);
            d.exec(QStringLiteral("update \"tDatabase\" set \"fFTIActive\" = 1"));
            int n = 0;
            // Keys TC0000000001 to TC0000000006 in this order; four names carry ё.
            for (const char *name : {"Королёв и партнёры", "ООО ёлочный рай", "ИП Пётр Иванов", "Петров и сыновья", "ёжик сорт", "Альфа сорт"}) {
                const QString id = QStringLiteral("TC%1").arg(++n, 10, 10, QLatin1Char('0'));
                d.exec(QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('%1', '-3', '%2', '-3')")
                           .arg(id, QString::fromUtf8(name)));
                d.exec(QStringLiteral("execute procedure \"pObjectChanged\"('%1', 'Contact')").arg(id));
            }
            // The index is rebuilt by the older word procedure and committed before it is
            // inspected.
            d.one(QStringLiteral("select count(*) from \"pFTIRebuild\""));
            d.t.commit();
            // Built the old way: pieces of the words, and nothing of "Пётр".
            QCOMPARE(d.count(QStringLiteral("tFTI"), QStringLiteral("where \"fWord\" in ('КОРОЛ', 'ЛОЧНЫЙ')")), 2);
            QCOMPARE(d.count(QStringLiteral("tFTI"), QStringLiteral("where \"fWord\" in ('КОРОЛЕВ', 'ЕЛОЧНЫЙ', 'ПЕТР')")), 0);
            d.t.commit();
        }
        // An error opening the window comes back as a one-line list, so the comparison below shows
        // it.
        const auto searched = [&](bool upgrade) {
            MainWindowFixture f;
            const QString e = OpenWindowOnOlderDatabase(f, older, upgrade);
            if (!e.isEmpty()) return QStringList{e};
            QStringList seen;
            frmMain->btnFTIShow->trigger();
            for (const char *text : {"Королёв", "королев", "Ёлочный", "Пётр Иванов", "петров"}) {
                frmMain->edtWords->setFocus();
                frmMain->edtWords->setEditText(QString::fromUtf8(text));
                QTest::keyClick(frmMain->edtWords, Qt::Key_Return);
                seen << QStringLiteral("«%1»: %2").arg(QString::fromUtf8(text), listed(dtmWork->qryContact, {QStringLiteral("fName")}));
            }
            // Counts the two word pieces the older procedure left behind.
            seen << QStringLiteral("pieces: ") + f.mainOne(QStringLiteral("select count(*) from \"tFTI\" where \"fWord\" in ('КОРОЛ', 'ЛОЧНЫЙ')"));
            dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
            TfrmFind *find = TfrmFind::OpenSearch();
            // The search window gets one name condition, "сорт".
            find->AddCondition(zContact, 0, QStringLiteral("сорт"), FindZoneField(zContact, QStringLiteral("Name")));
            find->LayoutRows();
            QTest::mouseClick(find->btnFind, Qt::LeftButton);
            seen << QStringLiteral("find: ") + listed(find->qryFind, {QStringLiteral("fName")});
            delete find;   // before the main window that owns it
            if (!f.errors.isEmpty()) seen << QStringLiteral("errors: ") + f.errors.join(u'\n');
            f.stop();
            return seen;
        };
        // Unchanged, the older database finds only the words without yo.
        QCOMPARE(searched(false), (QStringList{QStringLiteral("«Королёв»: "), QStringLiteral("«королев»: "), QStringLiteral("«Ёлочный»: "),
                                               QStringLiteral("«Пётр Иванов»: "), QStringLiteral("«петров»: Петров и сыновья"),
                                               QStringLiteral("pieces: 2"), QStringLiteral("find: Альфа сорт; ёжик сорт")}));
        // After the upgrade every yo word is found, with е or ё, the pieces are gone, and the
        // search lists ёжик сорт before Альфа сорт, the reverse of the unchanged order.
        QCOMPARE(searched(true), (QStringList{QStringLiteral("«Королёв»: Королёв и партнёры"), QStringLiteral("«королев»: Королёв и партнёры"),
                                              QStringLiteral("«Ёлочный»: ООО ёлочный рай"), QStringLiteral("«Пётр Иванов»: ИП Пётр Иванов"),
                                              QStringLiteral("«петров»: Петров и сыновья"), QStringLiteral("pieces: 0"),
                                              QStringLiteral("find: ёжик сорт; Альфа сорт")}));
    }
};

QTEST_MAIN(TestSearchUpgrade)
#include "tst_search_upgrade.moc"
