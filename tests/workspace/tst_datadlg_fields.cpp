/*
 * Tests the field editors that CreateFieldControls builds from a table description, against a
 * probe database created from templates in a temporary directory. initTestCase creates and opens
 * that database once, and cleanupTestCase closes it. Each test builds its own Panel with makePanel
 * from XML that field() produces. It then pushes values in with SetFieldControlValue and reads
 * them back with GetFieldControlValue. Each of those calls passes "-3" as the last argument, which
 * is also what a lookup returns after being set to null. The multi-choice and lookup tests also
 * read rows through m_main's connection.
 */
#include "MCList.h"
#include "New_Lookup.h"
#include "UcmpQDDateEdit.h"
#include "UcmpQDEdit.h"
#include "UcmpQDMCEdit.h"
#include "UcmpQDMaskEdit.h"
#include "UprgFieldControls.h"
#include "UqdLayout.h"
#include "UqdXTypes.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"
#include "tst_datadlg_fixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>

// The field editors by kind on a database made from the system's templates:
// controls built from a layout, values in and out, lookup lists, choice lists.
class TestFieldControls : public QObject {
    Q_OBJECT

    QTemporaryDir m_keyDir;
    QTemporaryDir m_dir;
    // Opened in initTestCase; its dm supplies new keys, the settings tree and the connection and
    // read transaction used for loading lists.
    ProbeDb::MainModule m_main;
    QString m_db;

    // A parameter-panel table of the given fields, laid out on a fresh form.
    struct Panel {
        // Members are destroyed in reverse order, so layout goes first, then form (which deletes
        // paintBox as its Qt child), then the parsed table.
        std::unique_ptr<TqdNode> table;
        std::unique_ptr<QWidget> form;
        QWidget *paintBox = nullptr;
        std::unique_ptr<TqdLayout> layout;
        // Looks up the layout row by field name and returns its editor as a plain QObject, so
        // callers cast it to the class they expect for that kind.
        QObject *editor(const QString &name) const { return layout->RowByName(name)->Editor(); }
    };

    // Wraps the field elements in a table named Probe and parses it. The layout's filter accepts
    // every node, and the controls are created as children of paintBox. Any exception from parsing
    // or control creation escapes to the caller, and unsupportedKindsRaise relies on that.
    static void makePanel(Panel &p, const QString &fieldsXml) {
        p.table = XmlLoadString(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<table><name>Probe</name><fields>%1</fields></table>")
                                    .arg(fieldsXml));
        p.form = std::make_unique<QWidget>();
        p.form->resize(600, 500);
        p.paintBox = new QWidget(p.form.get());
        p.paintBox->setGeometry(12, 12, 10, 10);
        p.layout = std::make_unique<TqdLayout>(p.table.get(), [](TqdNode *) { return true; }, 4, p.paintBox->fontMetrics());
        CreateFieldControls(*p.layout, p.paintBox);
    }

    // For example, field("Qty", "integer") gives
    // <field><name>Qty</name><type>integer</type><caption>поле Qty</caption></field>; extra is
    // inserted just before the closing tag.
    static QString field(const char *name, const char *type, const QString &extra = QString()) {
        return QStringLiteral("<field><name>%1</name><type>%2</type><caption>поле %1</caption>%3</field>")
            .arg(QLatin1String(name), QLatin1String(type), extra);
    }

    // Keys from NewID are 12 characters long here, which the multi-choice test relies on when it
    // concatenates them.
    QString newKey() { return m_main.dm->NewID(); }

private slots:
    // The environment variable is set before the database is created and opened; create and open
    // each report failure as a non-empty message.
    void initTestCase() {
        QVERIFY(m_keyDir.isValid() && m_dir.isValid());
        qputenv("VR_KEY_FILE", m_keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        m_db = m_dir.filePath(QStringLiteral("vr.gdb"));
        const QString error = ProbeDb::create(m_dir.path(), m_db);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString failed = m_main.open(m_dir.path(), m_db);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }

    void cleanupTestCase() { m_main.close(); }

    // One field of each supported kind, to check which editor class each kind gets and how it is
    // set up.
    void everyKindGetsItsControl() {
        Panel p;
        makePanel(p, field("Name", "string_s") + field("Note", "string_l") + field("Day", "datetime") + field("Start", "time") +
                         field("Length", "time_s") + field("Qty", "integer") + field("Active", "boolean") +
                         field("Period", "year_month") + field("Tags", "multi_case") + field("Kind", "refstr") +
                         field("Contact", "ref", QStringLiteral("<ref>Contact</ref>")) +
                         field("Mode", "enum_combo", QStringLiteral("<data><items><item><name>один</name></item><item><name>два</name></item></items></data>")));
        QVERIFY(qobject_cast<TqdEdit *>(p.editor(QStringLiteral("Name"))));
        QVERIFY(qobject_cast<QPlainTextEdit *>(p.editor(QStringLiteral("Note"))));
        auto *day = qobject_cast<TQDDateEdit *>(p.editor(QStringLiteral("Day")));
        QVERIFY(day);
        QCOMPARE(day->GetControlField(), QStringLiteral("fDay"));
        QCOMPARE(day->ButtonCalendar()->toolTip(), QStringLiteral("Календарь"));
        QCOMPARE(day->ButtonToday()->toolTip(), QStringLiteral("Установить сегодняшнюю дату"));
        QCOMPARE(qobject_cast<TqdMaskEdit *>(p.editor(QStringLiteral("Start")))->EditMask(), QStringLiteral("!99:99;1;_"));
        QCOMPARE(qobject_cast<TqdMaskEdit *>(p.editor(QStringLiteral("Length")))->EditMask(), QStringLiteral("!99:99:99;1;_"));
        QCOMPARE(qobject_cast<TqdFloatEdit *>(p.editor(QStringLiteral("Qty")))->Format(), QStringLiteral("#0"));
        QCOMPARE(qobject_cast<QCheckBox *>(p.editor(QStringLiteral("Active")))->text(), QStringLiteral("Поле Active"));
        QVERIFY(MonthList(p.editor(QStringLiteral("Period"))));
        QCOMPARE(MonthList(p.editor(QStringLiteral("Period")))->count(), 12);
        QVERIFY(qobject_cast<TqdMCEdit *>(p.editor(QStringLiteral("Tags")))->isReadOnly());
        QCOMPARE(qobject_cast<QComboBox *>(p.editor(QStringLiteral("Mode")))->count(), 2);
        // A label per row except the check box, captions capitalised.
        QStringList labels;
        for (QLabel *l : p.form->findChildren<QLabel *>()) labels << l->text();
        // Twelve fields give eleven labels, because the check box shows its capitalised caption as
        // its own text.
        QCOMPARE(labels.size(), 11);
        QVERIFY(labels.contains(QStringLiteral("Поле Name")));
        QVERIFY(!labels.contains(QStringLiteral("Поле Active")));
        SaveWidgetShot(p.form.get(), QStringLiteral("field_controls"));
    }

    // Three type names for which makePanel must throw.
    void unsupportedKindsRaise_data() {
        QTest::addColumn<QString>("type");
        for (const char *t : {"color", "float", "refhier"}) QTest::newRow(t) << QString::fromLatin1(t);
    }
    void unsupportedKindsRaise() {
        QFETCH(QString, type);
        Panel p;
        try {
            // QFAIL is reached only if makePanel returns without throwing.
            makePanel(p, field("X", type.toLatin1().constData()));
            QFAIL("no error");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("unknown Xtype"));
        }
    }

    // A QLabel is not a field editor class, so setting a value must fail, and the message names
    // the class.
    void unknownControlClassRaises() {
        QLabel label;
        try {
            SetFieldControlValue(&label, xkStringS, Variant("x"), Variant("-3"));
            QFAIL("no error");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("can not work with \"QLabel\" type"));
        }
    }

    void timesAndDurations() {
        Panel p;
        makePanel(p, field("Start", "time") + field("Length", "time_s"));
        QObject *start = p.editor(QStringLiteral("Start"));
        QObject *length = p.editor(QStringLiteral("Length"));
        // 14:30 of some day shows as 14:30 and reads back as that time of day.
        SetFieldControlValue(start, xkTime, Variant::fromDate(45000 + 14.5 / 24), Variant("-3"));
        QCOMPARE(MaskedLineText(qobject_cast<QLineEdit *>(start)), QStringLiteral("14:30"));
        QVERIFY(qAbs(GetFieldControlValue(start, xkTime, Variant("-3")).toDouble() - 14.5 / 24) < 1e-9);
        // 93600 seconds is 86400 (one day) plus 7200 (two hours), which shows as 01:02:00 in the
        // day:hour:minute mask.
        SetFieldControlValue(length, xkTimeS, Variant(93600), Variant("-3"));
        QCOMPARE(MaskedLineText(qobject_cast<QLineEdit *>(length)), QStringLiteral("01:02:00"));
        QCOMPARE(GetFieldControlValue(length, xkTimeS, Variant("-3")).toInt64(), qint64(93600));
        QCOMPARE(qobject_cast<QLineEdit *>(length)->placeholderText(), QStringLiteral("дд:чч:мм"));
        QVERIFY(qobject_cast<QLineEdit *>(start)->placeholderText().isEmpty());
        // Empty editors read 0, not Null.
        for (QObject *e : {start, length}) {
            SetFieldControlValue(e, e == start ? xkTime : xkTimeS, Variant::null(), Variant("-3"));
            const Variant v = GetFieldControlValue(e, e == start ? xkTime : xkTimeS, Variant("-3"));
            QVERIFY(!v.isNull());
            QCOMPARE(v.toDouble(), 0.0);
        }
    }

    // A zero and a null are both meant to count as "no value".
    void yearMonthWithoutValueShowsThisMonth_data() {
        QTest::addColumn<Variant>("value");
        QTest::newRow("zero") << Variant(0);
        QTest::newRow("null") << Variant::null();
    }
    void yearMonthWithoutValueShowsThisMonth() {
        QFETCH(Variant, value);
        Panel p;
        makePanel(p, field("Period", "year_month"));
        QObject *year = p.editor(QStringLiteral("Period"));
        // Before any value is set, a new year-month editor holds 2002.
        QCOMPARE(qobject_cast<TqdFloatEdit *>(year)->Value(), 2002.0);
        // With no value, the editor shows the current year and month. The month list is
        // zero-based, so March is index 2, and the read-back date is the first day of that month.
        SetFieldControlValue(year, xkYearMonth, value, Variant("-3"));
        const QDate today = QDate::currentDate();
        QCOMPARE(qobject_cast<TqdFloatEdit *>(year)->Value(), double(today.year()));
        QCOMPARE(MonthList(year)->currentIndex(), today.month() - 1);
        QCOMPARE(DateValue::toDate(GetFieldControlValue(year, xkYearMonth, Variant("-3")).toDouble()), QDate(today.year(), today.month(), 1));
    }

    // Null is handled per kind: strings and dates read back as Null, while booleans read back as
    // 0.
    void plainValuesRoundTrip() {
        Panel p;
        makePanel(p, field("Name", "string_s") + field("Qty", "integer") + field("Active", "boolean") + field("Day", "datetime"));
        const Variant none("-3");
        SetFieldControlValue(p.editor(QStringLiteral("Name")), xkStringS, Variant("Рога"), none);
        QCOMPARE(GetFieldControlValue(p.editor(QStringLiteral("Name")), xkStringS, none).toString(), QStringLiteral("Рога"));
        SetFieldControlValue(p.editor(QStringLiteral("Name")), xkStringS, Variant::null(), none);
        QVERIFY(GetFieldControlValue(p.editor(QStringLiteral("Name")), xkStringS, none).isNull());
        SetFieldControlValue(p.editor(QStringLiteral("Qty")), xkInteger, Variant(42), none);
        QCOMPARE(GetFieldControlValue(p.editor(QStringLiteral("Qty")), xkInteger, none).toInt(), 42);
        SetFieldControlValue(p.editor(QStringLiteral("Active")), xkBoolean, Variant(1), none);
        QCOMPARE(GetFieldControlValue(p.editor(QStringLiteral("Active")), xkBoolean, none).toInt(), 1);
        SetFieldControlValue(p.editor(QStringLiteral("Active")), xkBoolean, Variant::null(), none);
        QCOMPARE(GetFieldControlValue(p.editor(QStringLiteral("Active")), xkBoolean, none).toInt(), 0);
        SetFieldControlValue(p.editor(QStringLiteral("Day")), xkDateTime, Variant::null(), none);
        QVERIFY(GetFieldControlValue(p.editor(QStringLiteral("Day")), xkDateTime, none).isNull());
        SetFieldControlValue(p.editor(QStringLiteral("Day")), xkDateTime, Variant::fromDate(45000), none);
        QCOMPARE(GetFieldControlValue(p.editor(QStringLiteral("Day")), xkDateTime, none).toDouble(), 45000.0);
    }

    void multiChoiceKeysLoadKnownEntriesOnly() {
        // A second connection to the same file inserts two dictionary rows for class Probe.Tags
        // and commits them before they are loaded through m_main.
        TestDb d(m_db);
        const QString a = newKey(), b = newKey(), unknown = QStringLiteral("NOSUCHKEY001");
        d.exec(QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values ('%1', 'красный', 'Probe.Tags')").arg(a));
        d.exec(QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values ('%1', 'зелёный', 'Probe.Tags')").arg(b));
        d.t.commit();
        // Three 12-character keys joined without separators, with the unknown one in the middle.
        const QString keys = a + unknown + b;
        QCOMPARE(keys.size(), 36);

        TqdMCList list;
        FbStatement q(&m_main.dm->dtbMain, &m_main.dm->trnWorkRead);
        // Only keys that have a tMCDict row are loaded, so the unknown key is dropped and two
        // entries remain.
        LoadMCList(q, list, keys);
        QCOMPARE(list.Count(), 2);
        QVERIFY(list.Exists(a) && list.Exists(b) && !list.Exists(unknown));

        Panel p;
        makePanel(p, field("Tags", "multi_case"));
        auto *edit = qobject_cast<TqdMCEdit *>(p.editor(QStringLiteral("Tags")));
        SetFieldControlValue(edit, xkMultiCase, Variant(keys), Variant("-3"));
        QCOMPARE(edit->List()->Count(), 2);
        // The first item is b's caption although a comes first in the key string, so item order
        // does not follow key order.
        QCOMPARE(edit->List()->Items(0)->Caption, QStringLiteral("зелёный"));
        const QString back = GetFieldControlValue(edit, xkMultiCase, Variant("-3")).toString();
        // 24 characters are the two known 12-character keys; the unknown key does not come back.
        QCOMPARE(back.size(), 24);
        QVERIFY(back.contains(a) && back.contains(b));
        // Setting null empties the list.
        SetFieldControlValue(edit, xkMultiCase, Variant::null(), Variant("-3"));
        QCOMPARE(edit->List()->Count(), 0);
    }

    // A refstr lookup always offers "нет", and case_all adds "все". A ref lookup offers no static
    // row unless case_all is set.
    void lookupsOfferTheirStaticRows_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("caseAll");
        QTest::addColumn<QStringList>("rows");
        QTest::newRow("refstr") << QStringLiteral("refstr") << false << QStringList{QStringLiteral("нет")};
        QTest::newRow("refstr all") << QStringLiteral("refstr") << true << QStringList{QStringLiteral("нет"), QStringLiteral("все")};
        QTest::newRow("ref") << QStringLiteral("ref") << false << QStringList{};
        QTest::newRow("ref all") << QStringLiteral("ref") << true << QStringList{QStringLiteral("все")};
    }
    void lookupsOfferTheirStaticRows() {
        QFETCH(QString, type);
        QFETCH(bool, caseAll);
        QFETCH(QStringList, rows);
        Panel p;
        // A ref field names its target table, here User; refstr needs no target.
        QString extra = type == QLatin1String("ref") ? QStringLiteral("<ref>User</ref>") : QString();
        if (caseAll) extra += QStringLiteral("<visual><case_all>1</case_all></visual>");
        makePanel(p, field("L", type.toLatin1().constData(), extra));
        auto *combo = qobject_cast<TNewDBLookupComboBox *>(p.editor(QStringLiteral("L")));
        QVERIFY(combo);
        QStringList texts;
        for (int i = 0; i < combo->StaticRows().Count(); ++i) texts << combo->StaticRows().Items(i).Text;
        QCOMPARE(texts, rows);
        // The list source is already active right after the control is built, and the extra button
        // stays hidden.
        QVERIFY(combo->ListSource() && combo->ListSource()->isActive());
        QVERIFY(!combo->ShowExtButton());
        // A lookup set to nothing takes the none value.
        SetFieldControlValue(combo, xkRef, Variant::null(), Variant("-3"));
        QCOMPARE(GetFieldControlValue(combo, xkRef, Variant("-3")).toString(), QStringLiteral("-3"));
    }

    void refListOfContactsKeepsToTheGroup() {
        // For User the query is an unfiltered select ordered by name.
        QCOMPARE(RefListSQL(QStringLiteral("User")), QStringLiteral("select r.\"fObject\", r.\"fName\" from \"tUser\" r order by r.\"fName\""));
        // This settings node decides whether contacts are restricted to the user's group.
        TqdNode *all = m_main.dm->Settings()->ForceChild(QStringLiteral("view"))->ForceChild(QStringLiteral("all"))->ForceChild(QStringLiteral("contact"));
        // "0" makes the Contact query filter by group through the aGroup parameter.
        all->Content().SetString(QStringLiteral("0"));
        QVERIFY(RefListSQL(QStringLiteral("Contact")).contains(QStringLiteral("r.\"fGroup\" = :\"aGroup\"")));
        // "1" removes that filter here because of the first user's rights.
        all->Content().SetString(QStringLiteral("1"));
        // The first user is an administrator, who may view all.
        QVERIFY(!RefListSQL(QStringLiteral("Contact")).contains(QStringLiteral("aGroup")));
    }
};

QTEST_MAIN(TestFieldControls)
#include "tst_datadlg_fields.moc"
