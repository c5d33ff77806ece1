/*
 * Drives the questionnaire dialogs as a user would. It checks that import refuses bad question
 * names and accepts some kinds that later raise when the form is built, and that the dynamic form
 * stores answers and default table rows and shows them again. It also checks that many questions
 * are split into several selects, and that the event commands create an event with one instance
 * only when a definition is chosen and only for the user's own group. Dialogs are driven by static
 * hooks (OpenFormFile and ModalHook); tests set them and most reset ModalHook with a scope guard,
 * so no dialog waits for input. The fixture starts once, and its one contact owns the instances
 * and events of every test.
 */
#include "QDDBGrid.h"
#include "UcmpQDEdit.h"
#include "UfrmDynamic.h"
#include "UfrmForm.h"
#include "UprgEventForms.h"
#include "UprgFieldControls.h"
#include "UqdFIB.h"
#include "UqdLayout.h"
#include "UqdXTypes.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"
#include "WorkFixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QtTest>

namespace {

// A questionnaire of every stored kind and two tables with default rows; the
// second table's second default row has more values than columns.
QString definitionText(const QString &firstName = QStringLiteral("Name"), const QString &firstType = QStringLiteral("string_s")) {
    // Only the first question takes the name and kind passed in, so the refusal tests change one
    // field and leave the rest of the definition as it is.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<form><caption>Визит</caption><data><table><name>Visit</name><fields>"
               "<field><name>%1</name><type>%2</type><caption>имя</caption></field>"
               "<field><name>Qty</name><type>integer</type><caption>количество</caption></field>"
               "<field><name>Day</name><type>datetime</type><caption>дата</caption></field>"
               "<field><name>Kind</name><type>enum_combo</type><caption>вид</caption><data><items>"
               "<item><name>первый</name></item><item><name>второй</name></item></items></data></field>"
               "<field><name>Goods</name><type>table</type><caption>товары</caption><data><table><fields>"
               "<field><name>Title</name><type>string_s</type><caption>товар</caption><width>20</width></field>"
               "<field><name>Count</name><type>integer</type><caption>штук</caption><readonly>1</readonly></field>"
               "</fields></table></data><default><row><v>стул</v><v>4</v></row><row><v>стол</v><v>1</v><v>лишнее</v></row></default></field>"
               "<field><name>Notes</name><type>table</type><caption>заметки</caption><data><table><fields>"
               "<field><name>Text</name><type>string_s</type><caption>текст</caption></field>"
               "</fields></table></data><default><row><v>позвонить</v></row></default></field>"
               "</fields><layout><aliases><alias><name>default</name><layout>0:0</layout></alias></aliases></layout></table></data></form>")
        .arg(firstName, firstType);
}

// The editor widget of a question row, found by name in the form's layout; qobject_cast gives null
// when the editor is not a QWidget.
QWidget *editorOf(TfrmDynamic &d, const char *name) { return qobject_cast<QWidget *>(d.Layout->RowByName(QLatin1String(name))->Editor()); }

} // namespace

class TestForms : public QObject {
    Q_OBJECT
    WorkFixture f;
    // Made in initTestCase and used as the owner of the instances and as the current contact for
    // the event tests.
    QString m_contact;

    // Imports the text through the definitions dialog as the user does; the
    // definition's identifier, or empty when the import failed.
    QString import(const QString &text) {
        const QString file = f.path("visit.rpt.xml");
        // The text is parsed and written back with the XML saver, so the dialog reads a file as
        // the program saves one.
        writeTestFile(file, XmlSaveBytes(XmlLoadString(text).get()));
        // The definitions dialog asks OpenFormFile for a path, and this one always answers with
        // the file just written.
        TfrmForm::OpenFormFile = [file](QWidget *) { return file; };
        // The hook presses Add and then OK only if a row appeared. A refused import leaves the
        // count unchanged and takes Cancel, so Execute returns false and import gives an empty id.
        TfrmForm::ModalHook = [](TfrmForm &d) {
            const int before = d.qryForm->recordCount();
            QTest::mouseClick(d.btnAdd, Qt::LeftButton);
            if (d.qryForm->recordCount() > before) d.btnOK->click();
            else d.btnCancel->click();
        };
        auto reset = qScopeGuard([] { TfrmForm::ModalHook = nullptr; });
        QString id;
        return TfrmForm::Execute(id) ? id : QString();
    }

    // Creates an instance of the definition owned by the given object through pFormDatInsert,
    // under a new id from NewID; parameters are passed as name, value pairs.
    QString newInstance(const QString &formId, const QString &owner) {
        const QString id = f.dm->NewID();
        f.exec(QStringLiteral("execute procedure \"pFormDatInsert\"(:a, :o, :f, 0, current_date)"),
               {Variant("a"), Variant(id), Variant("o"), Variant(owner), Variant("f"), Variant(formId)});
        return id;
    }

    // Reads the definition's stored XML from tForm and parses it for TfrmDynamic::Execute.
    std::unique_ptr<TqdNode> definitionOf(const QString &formId) {
        IqdVarListPtr row;
        SelectRow(f.dm->trnWorkRead, QStringLiteral("select \"fVal\" from \"tForm\" where \"fObject\" = :a"),
                  MakeVarList({Variant("a"), Variant(formId)}).get(), row);
        return XmlLoadString(row->ValueAt(0).toString());
    }

    // Runs a query with :o bound to the owner and gives its first value as text; it serves for
    // counts and stored answers alike.
    QString count(const QString &sql, const QString &owner) {
        IqdVarListPtr row;
        SelectRow(f.dm->trnWorkRead, sql, MakeVarList({Variant("o"), Variant(owner)}).get(), row);
        return row->ValueAt(0).toString();
    }

private slots:
    void initTestCase() {
        const QString error = f.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_contact = f.addContact(QStringLiteral("Альфа"), f.dm->CurrentUserGroup);
    }
    void cleanupTestCase() { f.stop(); }

    void importRefusesHostileNames_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("quote") << QStringLiteral("a\"b");
        QTest::newRow("blank") << QStringLiteral("a b");
        QTest::newRow("digit first") << QStringLiteral("1a");
        // Thirty-one letters is refused as too long.
        QTest::newRow("too long") << QString(31, u'a');
        QTest::newRow("cyrillic") << QStringLiteral("имя");
    }
    void importRefusesHostileNames() {
        QFETCH(QString, name);
        const QString before = f.one(QStringLiteral("select count(*) from \"tForm\""));
        f.messages.clear();
        // A refused import adds no row to tForm, and its first message names the rejected
        // question.
        QVERIFY(import(definitionText(name)).isEmpty());
        QCOMPARE(f.one(QStringLiteral("select count(*) from \"tForm\"")), before);
        QCOMPARE(f.messages.value(0), QStringLiteral("Недопустимое имя вопроса: ") + name);
    }

    void refusedKindsRaise_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        // These kinds pass the import, because the id is checked not to be empty, but building the
        // form raises: NYI for refstr and boolean, and Unknown XType for color and float.
        QTest::newRow("refstr") << QStringLiteral("refstr") << QStringLiteral("NYI");
        QTest::newRow("boolean") << QStringLiteral("boolean") << QStringLiteral("NYI");
        QTest::newRow("color") << QStringLiteral("color") << QStringLiteral("Unknown XType");
        QTest::newRow("float") << QStringLiteral("float") << QStringLiteral("Unknown XType");
    }
    void refusedKindsRaise() {
        QFETCH(QString, type);
        QFETCH(QString, message);
        const QString formId = import(definitionText(QStringLiteral("Name"), type));
        QVERIFY(!formId.isEmpty());
        const auto def = definitionOf(formId);
        bool shown = false;
        TfrmDynamic::ModalHook = [&shown](TfrmDynamic &d) {
            shown = true;
            d.close();
        };
        auto reset = qScopeGuard([] { TfrmDynamic::ModalHook = nullptr; });
        double period = DateValue::today();
        int done = 0;
        try {
            TfrmDynamic::Execute(def.get(), newInstance(formId, m_contact), period, done);
            QFAIL("no error");
        } catch (const Exception &e) {
            QCOMPARE(e.message(), message);
        }
        // The error comes before the form is shown, so the hook never runs.
        QVERIFY(!shown);
    }

    void answersAreStoredAndShownAgain() {
        const QString formId = import(definitionText());
        QVERIFY(!formId.isEmpty());
        const auto def = definitionOf(formId);
        const QString inst = newInstance(formId, m_contact);
        const QDate day(2026, 3, 17);

        bool emptyAtFirst = false;
        TfrmDynamic::ModalHook = [&](TfrmDynamic &d) {
            auto shut = qScopeGuard([&d] { if (d.isVisible()) d.close(); });
            // The first opening has no stored answers, so the name editor starts empty.
            emptyAtFirst = qobject_cast<TqdCustomEdit *>(editorOf(d, "Name"))->Text().isEmpty();
            SetFieldControlValue(editorOf(d, "Name"), xkStringS, Variant(QStringLiteral("Иван")), Variant("-3"));
            SetFieldControlValue(editorOf(d, "Qty"), xkInteger, Variant(12), Variant("-3"));
            SetFieldControlValue(editorOf(d, "Day"), xkDateTime, Variant::fromDate(DateValue::fromDate(day)), Variant("-3"));
            // Index 1 picks the second item, "второй", which the reopened form must show.
            qobject_cast<QComboBox *>(editorOf(d, "Kind"))->setCurrentIndex(1);
            // A cell of the first table edited and posted as the grid does.
            auto *goods = qobject_cast<FbDataSet *>(d.Layout->RowByName(QStringLiteral("Goods"))->Link(0));
            // Two default rows went into Goods, and the third value of the second row found no
            // column.
            QCOMPARE(goods->recordCount(), 2);
            // The grid's columns take their captions and readonly flags from the definition.
            QCOMPARE(goods->fieldByName(QStringLiteral("fTitle"))->displayLabel(), QStringLiteral("товар"));
            QVERIFY(goods->fieldByName(QStringLiteral("fCount"))->readOnly());
            goods->first();
            goods->edit();
            goods->fieldByName(QStringLiteral("fTitle"))->setValue(Variant(QStringLiteral("кресло")));
            goods->post();
            d.chkDone->setChecked(true);
            SaveWidgetShot(&d, QStringLiteral("forms_dynamic"));
            d.close();   // the close box saves too
        };
        auto reset = qScopeGuard([] { TfrmDynamic::ModalHook = nullptr; });
        // A mid-month period comes back as the first day of its month, and the reopened form shows
        // that month in cmbMonth.
        double period = DateValue::fromDate(QDate(2026, 5, 15));
        int done = 0;
        QVERIFY(TfrmDynamic::Execute(def.get(), inst, period, done));
        QVERIFY(emptyAtFirst);
        // The checked done box is reported as 1.
        QCOMPARE(done, 1);
        QCOMPARE(DateValue::toDate(period), QDate(2026, 5, 1));

        // The class numbers follow the questions' order in the definition (Name 0, Qty 1, Day 2,
        // Kind 3, Goods 4, Notes 5); Kind stores the chosen index 1.
        QCOMPARE(count(QStringLiteral("select \"fVal\" from \"tExtStr\" where \"fOwner\" = :o and \"fClass\" = 0"), inst), QStringLiteral("Иван"));
        QCOMPARE(count(QStringLiteral("select \"fVal\" from \"tExtInt\" where \"fOwner\" = :o and \"fClass\" = 1"), inst), QStringLiteral("12"));
        QCOMPARE(count(QStringLiteral("select \"fVal\" from \"tExtInt\" where \"fOwner\" = :o and \"fClass\" = 3"), inst), QStringLiteral("1"));
        QCOMPARE(count(QStringLiteral("select count(*) from \"tExtDateTime\" where \"fOwner\" = :o and \"fClass\" = 2 and cast(\"fVal\" as date) = '2026-03-17'"), inst),
                 QStringLiteral("1"));
        // Both tables got their defaults; the long row stored one value per column.
        QCOMPARE(count(QStringLiteral("select count(*) from \"tExtDetail\" where \"fOwner\" = :o and \"fClass\" = 4"), inst), QStringLiteral("2"));
        // Notes got its single default row.
        QCOMPARE(count(QStringLiteral("select count(*) from \"tExtDetail\" where \"fOwner\" = :o and \"fClass\" = 5"), inst), QStringLiteral("1"));
        // No row string has a class above 1, so the long row's third value, which would be class
        // 2, was not stored.
        QCOMPARE(count(QStringLiteral("select count(*) from \"tExtStr\" s join \"tExtDetail\" d on d.\"fObject\" = s.\"fOwner\" where d.\"fOwner\" = :o and s.\"fClass\" > 1"), inst),
                 QStringLiteral("0"));
        // The edited first Goods row now reads "кресло" and the second keeps "стол"; sorted, they
        // give "кресло,стол".
        QCOMPARE(count(QStringLiteral("select list(s.\"fVal\", ',') from (select s.\"fVal\" from \"tExtStr\" s join \"tExtDetail\" d on d.\"fObject\" = s.\"fOwner\" "
                                      "where d.\"fOwner\" = :o and d.\"fClass\" = 4 and s.\"fClass\" = 0 order by s.\"fVal\") s"), inst),
                 QStringLiteral("кресло,стол"));

        // Reopened: the answers come back, no defaults are added again.
        QString name, kind;
        TfrmDynamic::ModalHook = [&](TfrmDynamic &d) {
            auto shut = qScopeGuard([&d] { if (d.isVisible()) d.close(); });
            name = qobject_cast<TqdCustomEdit *>(editorOf(d, "Name"))->Text();
            kind = qobject_cast<QComboBox *>(editorOf(d, "Kind"))->currentText();
            QVERIFY(d.chkDone->isChecked());
            QCOMPARE(d.cmbMonth->currentText(), QStringLiteral("май"));
            d.btnOK->click();
        };
        QVERIFY(TfrmDynamic::Execute(def.get(), inst, period, done));
        QCOMPARE(name, QStringLiteral("Иван"));
        QCOMPARE(kind, QStringLiteral("второй"));
        // Still three detail rows in all: reopening did not add the defaults a second time.
        QCOMPARE(count(QStringLiteral("select count(*) from \"tExtDetail\" where \"fOwner\" = :o"), inst), QStringLiteral("3"));
    }

    void manyQuestionsAreReadBySeveralSelects() {
        // A table of 450 integer questions, q0 to q449, built in memory without a definition file.
        TqdNode table(nullptr, QStringLiteral("table"));
        TqdNode *fields = table.AddChild(QStringLiteral("fields"));
        for (int i = 0; i < 450; ++i) {
            TqdNode *q = fields->AddChild(QStringLiteral("field"));
            q->AddChild(QStringLiteral("name"))->Content().SetString(QStringLiteral("q%1").arg(i));
            q->AddChild(QStringLiteral("type"))->Content().SetString(QStringLiteral("integer"));
        }
        const QStringList selects = BuildExtSelectSQL(&table);
        // 450 questions give three selects, and the last one reads class 449.
        QCOMPARE(selects.size(), 3);
        QVERIFY(selects[2].contains(QStringLiteral("\"fClass\" = 449")));
        // Each runs on the server.
        FbStatement q(&f.dm->dtbMain, &f.dm->trnWorkRead);
        q.setAutoStartTransaction(true);
        for (const QString &sql : selects) {
            q.setSql(sql);
            // Each select is run with aOwner set to the contact and must return a row.
            q.setParam(QStringLiteral("aOwner"), Variant(m_contact));
            q.execute();
            QVERIFY(!q.eof());
            q.close();
        }
    }

    void addEventFormCancelledCreatesNothing() {
        // The contact is made current and the event list is reopened with its bound variables, so
        // the command works on this contact.
        f.work->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact));
        f.dm->BindVariables(f.work->qryEvent);
        f.work->qryEvent.close();
        f.work->qryEvent.open();
        const QString before = f.one(QStringLiteral("select count(*) from \"tEvent\""));
        // Cancelling the choice of definition makes AddEventForm add no event.
        TfrmForm::ModalHook = [](TfrmForm &d) { d.btnCancel->click(); };
        auto reset = qScopeGuard([] { TfrmForm::ModalHook = nullptr; });
        AddEventForm();
        QCOMPARE(f.one(QStringLiteral("select count(*) from \"tEvent\"")), before);
    }

    void addEventFormMakesEventWithInstance() {
        const QString formId = import(definitionText());
        f.work->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact));
        TfrmForm::ModalHook = [formId](TfrmForm &d) {
            // If locate fails, QVERIFY leaves the lambda early and the guard cancels, so the
            // chooser still closes.
            auto shut = qScopeGuard([&d] { if (d.isVisible()) d.btnCancel->click(); });
            QVERIFY(d.qryForm->locate(QStringLiteral("fObject"), Variant(formId)));
            d.btnOK->click();
        };
        int filled = 0;
        // The filled form counts its runs, checks done and confirms.
        TfrmDynamic::ModalHook = [&filled](TfrmDynamic &d) {
            ++filled;
            d.chkDone->setChecked(true);
            d.btnOK->click();
        };
        auto reset = qScopeGuard([] {
            TfrmForm::ModalHook = nullptr;
            TfrmDynamic::ModalHook = nullptr;
        });
        AddEventForm();
        QCOMPARE(filled, 1);
        FbDataSet &events = f.work->qryEvent;
        const QString eventId = events.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        // The new event belongs to the contact and is dated at midnight of the current date.
        QCOMPARE(f.one(QStringLiteral("select \"fContact\" from \"tEvent\" where \"fObject\" = '%1'").arg(eventId)), m_contact);
        QCOMPARE(f.one(QStringLiteral("select count(*) from \"tEvent\" where \"fObject\" = '%1' and \"fDateTime\" = cast(current_date as timestamp)")
                           .arg(eventId)),
                 QStringLiteral("1"));
        QVERIFY(events.locate(QStringLiteral("fObject"), Variant(eventId)));
        // The event's one instance stores done as 1.
        QCOMPARE(f.one(QStringLiteral("select \"fDone\" from \"tFormDat\" where \"fOwner\" = '%1'").arg(eventId)), QStringLiteral("1"));

        // "Изменить отчет" opens it straight away.
        int chosen = 0;
        TfrmForm::ModalHook = [&chosen](TfrmForm &d) {
            ++chosen;
            d.btnCancel->click();
        };
        // With an instance already there, the chooser hook never runs, the form opens a second
        // time and still one instance exists.
        EditEventForm();
        QCOMPARE(chosen, 0);
        QCOMPARE(filled, 2);
        QCOMPARE(f.one(QStringLiteral("select count(*) from \"tFormDat\" where \"fOwner\" = '%1'").arg(eventId)), QStringLiteral("1"));
    }

    void anotherGroupsContactIsReadOnly() {
        // The contact is made in group "-3", and the user then becomes u2 of group g2 with rights
        // "NN"; the guard restores the saved user, group and rights whatever happens.
        const QString other = f.addContact(QStringLiteral("Бета"), QStringLiteral("-3"));
        QVERIFY(f.work->qryContact.locate(QStringLiteral("fObject"), Variant(other)));
        const QString rights = f.dm->CurrentUserRights, id = f.dm->CurrentUserID, group = f.dm->CurrentUserGroup;
        f.actAs(QStringLiteral("u2"), QStringLiteral("g2"), QStringLiteral("NN"));
        auto back = qScopeGuard([this, rights, id, group] { f.actAs(id, group, rights); });
        // Both commands must raise the read-only message; reaching QFAIL means one did not raise.
        for (auto handler : {&AddEventForm, &EditEventForm}) {
            try {
                handler();
                QFAIL("no error");
            } catch (const Exception &e) {
                QCOMPARE(e.message(), QStringLiteral("Данные доступны только для просмотра"));
            }
        }
    }
};

QTEST_MAIN(TestForms)
#include "tst_forms.moc"
