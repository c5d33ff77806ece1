/*
 * Adds fields through the field setup dialog on a database made by the launcher's code, applies
 * them on the next start, and uses them through the main window as a user would. setup() drives
 * the setup and field dialogs through their modal hooks, and restart() stops and starts the
 * program so the waiting scheme.new.xml is applied. The first test uses the new fields in record
 * editors, the details pane, the column chooser, the report module, the search window, a saved
 * filter and a packet sent to a partner copy. The second test removes one field and runs after the
 * first, on the same database.
 */
#include "MainWindowFixture.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "RealDatabase.h"
#include "UdtmMain.h"
#include "UdtmReport.h"
#include "UdtmWork.h"
#include "UcmpQDRichEdit.h"
#include "UfmeContact.h"
#include "UfrmDataDlg.h"
#include "UfrmFieldParams.h"
#include "UfrmFieldSetup.h"
#include "UfrmFind.h"
#include "UfrmMain.h"
#include "UfrmUsers.h"
#include "UqdLayout.h"
#include "UqdScheme.h"
#include "UqdValue.h"
#include "UprgReply.h"
#include "TestDb.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"

#include <QBuffer>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

namespace {
// page is the tab index in the setup dialog; type must match an item text of its type combo.
struct NewField {
    int page;
    QString name, type, caption;
};
} // namespace

// Fields added through "Настройка полей" on a launcher-made database, applied
// at the next start, then used through the main window as a user would.
class TestUserFields : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // Holds the partner station's database, b.gdb, copied from the upgraded main database.
    QTemporaryDir m_partner;
    QStringList &m_errors = m_fix.errors;

    TfmeContact *page() const { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }
    // Queries the main database through the fixture's main connection.
    QString one(const QString &sql) { return m_fix.mainOne(sql); }

    void activate() {
        // Deletes widgets already scheduled with deleteLater before activating, so key clicks
        // reach the window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
    }
    // The next record editor; act does the user's part and presses OK.
    static void onDialog(std::function<void(TfrmDataDlg &)> act, int *shown) {
        // The hook counts every editor shown and lets act fill it. It then presses OK, and Cancel
        // if OK left the dialog open, so the modal loop always ends. shown must outlive the hook.
        TfrmDataDlg::ModalHook = [act, shown](TfrmDataDlg &d) {
            ++*shown;
            act(d);
            if (d.isVisible()) QTest::mouseClick(d.btnOK, Qt::LeftButton);
            if (d.isVisible()) d.btnCancel->click();
        };
    }
    // Ctrl+key in the grid, with the editor driven by act; the editor must show.
    void keyInGrid(TQDDBGrid *grid, Qt::Key key, std::function<void(TfrmDataDlg &)> act) {
        // Counts editors opened by this one key press; the guard clears the hook before shown goes
        // out of scope.
        int shown = 0;
        onDialog(std::move(act), &shown);
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        activate();
        grid->setFocus();
        QTest::keyClick(grid, key, Qt::ControlModifier);
        // Exactly one editor must open, neither none nor a second one.
        QCOMPARE(shown, 1);
    }
    static void type(TfrmDataDlg &d, const QString &field, const QString &text) {
        // The field must use a plain text edit; the check names the field when it does not.
        auto *edit = qobject_cast<QPlainTextEdit *>(d.Layout->RowByName(field)->Editor());
        QVERIFY2(edit, qPrintable(field));
        edit->setFocus();
        // Everything is selected first, so the typing replaces the field's old value.
        edit->selectAll();
        // Characters are sent one by one with their text, so Cyrillic is typed.
        for (QChar c : text) QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QCOMPARE(edit->toPlainText(), text);
    }

    // The setup dialog through the menu: adds, then removes the named fields.
    void setup(const QVector<NewField> &added, const QStringList &removed = {}) {
        int next = 0;
        TfrmFieldParams::ModalHook = [&](TfrmFieldParams &p) {
            const NewField &f = added.at(next++);
            p.edtName->setText(f.name);
            // Chosen by visible text; the next line fails when the combo has no such item.
            p.cmbType->setCurrentIndex(p.cmbType->findText(f.type));
            QCOMPARE(p.cmbType->currentText(), f.type);
            p.edtCaption->setText(f.caption);
            p.btnOK->click();
        };
        bool ran = false;
        TfrmFieldSetup::ModalHook = [&](TfrmFieldSetup &d) {
            ran = true;
            for (const NewField &f : added) {
                d.pgcTables->setCurrentIndex(f.page);
                // Selecting the tab first makes the insert command add to that table, and it opens
                // the parameters dialog handled above.
                d.mitInsertClick();
            }
            for (QTreeWidget *list : d.Lists)
                for (const QString &name : removed)
                    for (int i = 0; i < list->topLevelItemCount(); ++i)
                        if (list->topLevelItem(i)->text(0) == name) {
                            d.pgcTables->setCurrentWidget(list);
                            list->setCurrentItem(list->topLevelItem(i));
                            d.mitDeleteClick();
                            // Leaves the item loop once the name is found, because the list has
                            // changed under its indexes.
                            break;
                        }
            SaveWidgetShot(&d, QStringLiteral("userfields_setup"));
            d.btnOK->click();
        };
        auto reset = qScopeGuard([] {
            TfrmFieldParams::ModalHook = nullptr;
            TfrmFieldSetup::ModalHook = nullptr;
        });
        m_errors.clear();
        frmMain->cmdFieldSetup->trigger();
        QVERIFY(ran);
        // Every added field had its parameters dialog.
        QCOMPARE(next, int(added.size()));
        QCOMPARE(m_errors, QStringList{QStringLiteral("Изменения будут применены при следующем запуске программы")});
        QVERIFY(QFileInfo::exists(m_fix.dir.filePath(QStringLiteral("scheme.new.xml"))));
    }

    // The program ends and starts again; the waiting scheme is applied.
    void restart(bool upgrade = true) {
        m_fix.stop();
        m_errors.clear();
        m_fix.questions.clear();
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        if (upgrade)
            QVERIFY2(m_errors.contains(QStringLiteral("Обновление завершено")) || !m_fix.questions.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QVERIFY(!QFileInfo::exists(m_fix.dir.filePath(QStringLiteral("scheme.new.xml"))));
        m_errors.clear();
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The contact page is made current, since every later step works on its grids.
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
    }

    // Makes a reference string for a list field; its id is what the list field stores.
    QString refStr(const QString &table, const QString &field, const QString &value) {
        const QString id = m_fix.add("RS", QStringLiteral("RefStr"),
                                     QStringLiteral("insert into \"tRefStr\" (\"fObject\", \"fTable\", \"fField\", \"fValue\") "
                                                    "values ('{id}', '%1', '%2', '%3')").arg(table, field, value));
        return id;
    }

    // A contact with values in the stored new fields, made through Ctrl+Insert.
    void insertContact(const QString &name, const QString &skype, QString &id) {
        keyInGrid(page()->grdContact, Qt::Key_Insert, [&](TfrmDataDlg &d) {
            type(d, QStringLiteral("Name"), name);
            type(d, QStringLiteral("Skype"), skype);
            id = d.RecordID();
        });
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

private slots:
    void initTestCase() {
        // Copies the templates the launcher's database creation uses; an empty result means
        // success.
        QVERIFY(RealDb::CopyTemplates(m_fix.dir.filePath(QStringLiteral("templates"))).isEmpty());
        m_fix.secondConnection = true;
        // The next start keeps the database it made.
        m_fix.makeDatabase = [](const QString &db) { return QFileInfo::exists(db) ? QString() : RealDb::CreateCopy(db); };
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_fix.beforeShow = [](TfrmMain &window) {
            // Admin commands give the field setup entry, and the find command gives the search
            // window used later.
            InstallAdminCommands(&window);
            InstallFindCommand(&window);
        };
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // Field setup needs an admin.
        QVERIFY(dtmMain->IsAdmin());
    }
    void cleanupTestCase() {
        // The search window closes itself in the test; this deletes it if a failure left it open.
        if (TfrmFind::SearchWindow) delete TfrmFind::SearchWindow.data();
        m_fix.stop();
    }
    void init() { m_errors.clear(); }

    // One field of each type on Contact, one on Office and one on People.
    void fieldsOfEveryTypeWorkAfterTheRestart() {
        // Seven fields of different types on page 0 (Contact), one on page 1 (Office) and one on
        // page 2 (People).
        setup({{0, QStringLiteral("Skype"), QStringLiteral("строка"), QStringLiteral("Скайп")},
               {0, QStringLiteral("Motto"), QStringLiteral("длинная строка"), QStringLiteral("Девиз")},
               {0, QStringLiteral("Story"), QStringLiteral("текст"), QStringLiteral("История")},
               {0, QStringLiteral("Founded"), QStringLiteral("дата"), QStringLiteral("Основан")},
               {0, QStringLiteral("Staff"), QStringLiteral("целое число"), QStringLiteral("Сотрудников")},
               {0, QStringLiteral("Level"), QStringLiteral("список"), QStringLiteral("Уровень")},
               {0, QStringLiteral("Tags"), QStringLiteral("выбор"), QStringLiteral("Метки")},
               {1, QStringLiteral("Floor"), QStringLiteral("строка"), QStringLiteral("Этаж")},
               {2, QStringLiteral("Nick"), QStringLiteral("строка"), QStringLiteral("Прозвище")}});
        restart();
        // The partner station: a copy of the upgraded database, under its own name.
        m_fix.stop();
        QVERIFY(QFile::copy(m_fix.db, m_partner.filePath(QStringLiteral("b.gdb"))));
        // The copy is not an upgrade, so restart is told not to expect the upgrade's message.
        restart(false);
        // Counts the input parameters of the contact insert procedure, checking that the upgrade
        // rebuilt it with the new fields.
        QCOMPARE(one(QStringLiteral("select count(*) from rdb$procedure_parameters where rdb$procedure_name = 'pContactInsert' "
                                    "and rdb$parameter_type = 0")),
                 QStringLiteral("17"));
        // The list field Level refers to this reference string's id.
        const QString high = refStr(QStringLiteral("Contact"), QStringLiteral("Level"), QStringLiteral("Высокий"));
        QStringList tags;
        // Two choices in the Contact.Tags dictionary; the contact will hold both.
        for (const char *t : {"опт", "розница"})
            tags << m_fix.add("MD", QStringLiteral("MCDict"),
                              QStringLiteral("insert into \"tMCDict\" (\"fObject\", \"fContent\", \"fClass\") values ('{id}', '%1', 'Contact.Tags')")
                                  .arg(QString::fromUtf8(t)));

        // Inserted with a value in each new field.
        QString id;
        keyInGrid(page()->grdContact, Qt::Key_Insert, [&](TfrmDataDlg &d) {
            SaveWidgetShot(&d, QStringLiteral("userfields_editor"));
            // Laid out with the others, in the setup's order.
            for (const char *f : {"Skype", "Motto", "Story", "Founded", "Staff", "Level", "Tags"})
                QVERIFY2(d.Layout->HasRow(QLatin1String(f)) && d.Layout->RowByName(QLatin1String(f))->Editor(), f);
            type(d, QStringLiteral("Name"), QStringLiteral("Ромашка"));
            type(d, QStringLiteral("Skype"), QStringLiteral("romashka.live"));
            d.SetFieldValue(QStringLiteral("Motto"), Variant(QStringLiteral("Всегда вовремя")));
            d.SetFieldValue(QStringLiteral("Story"), Variant(QStringLiteral("Основана двумя друзьями.")));
            d.SetFieldValue(QStringLiteral("Founded"), Variant::fromDate(DateValue::fromDate(QDate(2001, 5, 17))));
            d.SetFieldValue(QStringLiteral("Staff"), Variant(42));
            d.SetFieldValue(QStringLiteral("Level"), Variant(high));
            // The tag ids are joined with no separator, and two tMCData rows are expected from
            // this value.
            d.SetFieldValue(QStringLiteral("Tags"), Variant(tags.join(QString())));
            id = d.RecordID();
        });
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // Shared tail of the queries that read one column of the new contact.
        const QString row = QStringLiteral(" from \"tContact\" where \"fObject\" = '%1'").arg(id);
        QCOMPARE(one("select \"fName\"" + row), QStringLiteral("Ромашка"));
        QCOMPARE(one("select \"fSkype\"" + row), QStringLiteral("romashka.live"));
        QCOMPARE(one("select \"fMotto\"" + row), QStringLiteral("Всегда вовремя"));
        // The text field is cast so it comes back as a string.
        QCOMPARE(one("select cast(\"fStory\" as varchar(100))" + row), QStringLiteral("Основана двумя друзьями."));
        QCOMPARE(one("select extract(year from \"fFounded\")" + row), QStringLiteral("2001"));
        QCOMPARE(one("select \"fStaff\"" + row), QStringLiteral("42"));
        QCOMPARE(one("select \"fLevel\"" + row), high);
        // Each chosen tag is one tMCData row for the contact under Contact.Tags.
        QCOMPARE(one(QStringLiteral("select count(*) from \"tMCData\" where \"fRef\" = '%1' and \"fClass\" = 'Contact.Tags'").arg(id)), QStringLiteral("2"));

        // Edited: the editor reads the stored values back.
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(id)));
        keyInGrid(page()->grdContact, Qt::Key_E, [&](TfrmDataDlg &d) {
            QCOMPARE(d.GetFieldValue(QStringLiteral("Skype")).toString(), QStringLiteral("romashka.live"));
            QCOMPARE(d.GetFieldValue(QStringLiteral("Staff")).toInt(), 42);
            // Compared trimmed, since the stored reference can come back padded.
            QCOMPARE(d.GetFieldValue(QStringLiteral("Level")).toString().trimmed(), high);
            type(d, QStringLiteral("Skype"), QStringLiteral("romashka.office"));
            d.SetFieldValue(QStringLiteral("Staff"), Variant(43));
        });
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one("select \"fSkype\"" + row), QStringLiteral("romashka.office"));
        QCOMPARE(one("select \"fStaff\"" + row), QStringLiteral("43"));

        // The details pane and the list show them.
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(id)));
        // The details pane is refreshed later, so QTRY waits until the edited Skype value appears.
        QTRY_VERIFY2(page()->edtContactDetail->toPlainText().contains(QStringLiteral("Скайп: romashka.office")),
                     qPrintable(page()->edtContactDetail->toPlainText()));
        const QString details = page()->edtContactDetail->toPlainText();
        // The Tags line is checked only for its label, and the tag names are looked for anywhere
        // in the text.
        for (const QString &line : {QStringLiteral("Уровень: Высокий"), QStringLiteral("Основан: 17.05.2001"), QStringLiteral("Сотрудников: 43"),
                                    QStringLiteral("Девиз: Всегда вовремя"), QStringLiteral("Метки: "), QStringLiteral("опт"), QStringLiteral("розница")})
            QVERIFY2(details.contains(line), qPrintable(details));
        // The list's column chooser offers the field and shows its column.
        TQDDBGrid *grid = page()->grdContact;
        TQDColumn *skype = nullptr;
        // Finds the grid column bound to the new field; it exists even while hidden.
        for (int c = 0; c < grid->ColumnCount(); ++c)
            if (grid->Column(c)->FieldName == u"fSkype") skype = grid->Column(c);
        QVERIFY(skype);
        activate();
        grid->setFocus();
        // Builds the column chooser's menu for the focused grid; the item is found by the field's
        // caption.
        dtmWork->pumColumnsPopup();
        QAction *item = nullptr;
        for (QAction *a : dtmWork->pumColumns->actions())
            if (a->text() == u"Скайп") item = a;
        QVERIFY(item);
        // Triggering toggles the item, so it is triggered only when the column is not yet shown.
        if (!item->isChecked()) item->trigger();
        QVERIFY(skype->Visible());
        // The model's column for a field is the field's index in the data set, so this reads the
        // new field in the current row.
        const int field = dtmWork->qryContact.fieldByName(QStringLiteral("fSkype"))->index();
        QCOMPARE(grid->model()->data(grid->model()->index(dtmWork->qryContact.recNo(), field)).toString(), QStringLiteral("romashka.office"));

        // The report data module reads the current contact's new fields.
        {
            // Scoped to the block, so the report module is destroyed before the search step.
            TdtmReport report;
            report.DataModuleCreate();
            // fLevelName gives the referenced text 'Высокий' rather than the stored id.
            for (const auto &[name, expected] : {std::pair{"Contact.fSkype", "romashka.office"}, std::pair{"Contact.fStaff", "43"},
                                                 std::pair{"Contact.fLevelName", "Высокий"}}) {
                Variant v;
                report.frpCommonGetValue(QLatin1String(name), v);
                QCOMPARE(ReportValueText(v), QString::fromUtf8(expected));
            }
        }

        // "Поиск" offers the new field and finds the contact by it.
        dtmMain->Settings()->ForceChild(QStringLiteral("find"))->Clear();
        frmMain->TBItem12->trigger();
        TfrmFind *search = TfrmFind::SearchWindow;
        QVERIFY(search);
        QVERIFY(QTest::qWaitForWindowExposed(search));
        QTest::mouseClick(search->btnAdd, Qt::LeftButton);
        QAction *skypeItem = nullptr;
        // The Skype item lies under the Контакт submenu of the add button's menu.
        for (QAction *a : search->btnAdd->Menu()->actions())
            if (a->text() == u"Контакт" && a->menu())
                for (QAction *b : a->menu()->actions())
                    if (b->text() == u"Скайп") skypeItem = b;
        QVERIFY(skypeItem);
        skypeItem->trigger();
        search->btnAdd->Menu()->hide();
        QCOMPARE(search->Rows.size(), 1);
        // A part of the value is typed; the find must return exactly the one contact.
        QTest::keyClicks(search->Rows[0].editor, QStringLiteral("romashka.off"));
        QTest::mouseClick(search->btnFind, Qt::LeftButton);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        search->qryFind.fetchAll();
        QCOMPARE(search->qryFind.recordCount(), 1);
        QCOMPARE(search->qryFind.fieldByName(QStringLiteral("fName"))->asString().trimmed(), QStringLiteral("Ромашка"));
        search->close();
        // Waits until closing has cleared the window's pointer, so no later step meets a stale
        // search window.
        QTRY_VERIFY(!TfrmFind::SearchWindow);

        // A saved filter on the new field narrows the list.
        m_fix.add("CL", QStringLiteral("Contact"), QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '%1', 'Лилия')").arg(m_fix.group()));
        // Replaces the filter editor with one that builds a Skype condition in an unshown form and
        // writes it into the filter's document.
        frmMain->EditFilter = [](QString &name, TqdNode *document) {
            TfrmFind form(frmMain);
            form.ReadFilter(document);
            form.edtName->setText(QStringLiteral("Скайп romashka"));
            form.AddCondition(0, 0, QStringLiteral("romashka"), FindZoneField(0, QStringLiteral("Skype")));
            form.LayoutRows();
            form.WriteFilter(document);
            name = form.edtName->text();
            return true;
        };
        {
            // InstallFindCommand runs again when the block is left, even on failure.
            auto back = qScopeGuard([] { InstallFindCommand(frmMain); });
            Variant filter = Variant::null();
            // Appends a new saved filter through the replaced editor; filter then holds its key.
            frmMain->lcbFilterAppendRecord(filter);
            QVERIFY(!filter.isNull());
            // Selecting the filter applies it to the contact list, which then shows only Ромашка.
            frmMain->lcbFilter->SelectKeyValue(filter, true, true);
            QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
            dtmWork->qryContact.fetchAll();
            QCOMPARE(dtmWork->qryContact.recordCount(), 1);
            QCOMPARE(dtmWork->qryContact.fieldByName(QStringLiteral("fName"))->asString(), QStringLiteral("Ромашка"));
            // Selecting null removes the filter, and both contacts come back.
            frmMain->lcbFilter->SelectKeyValue(Variant::null(), true, true);
            dtmWork->qryContact.fetchAll();
            QCOMPARE(dtmWork->qryContact.recordCount(), 2);
        }
        // Makes the new contact current again, so the office and people lists follow it.
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(id)));

        // The office and the person take their new fields too.
        QTRY_VERIFY(dtmWork->qryOffice.isActive() && !dtmWork->qryOffice.isEmpty() &&
                    dtmWork->qryOffice.fieldByName(QStringLiteral("fContact"))->asString().trimmed() == id);
        const QString office = dtmWork->qryOffice.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        // The Floor field added on the Office page is typed and saved through the office editor.
        keyInGrid(page()->grdOffice, Qt::Key_E, [&](TfrmDataDlg &d) { type(d, QStringLiteral("Floor"), QStringLiteral("третий")); });
        QCOMPARE(one(QStringLiteral("select \"fFloor\" from \"tOffice\" where \"fObject\" = '%1'").arg(office)), QStringLiteral("третий"));
        QString person;
        keyInGrid(page()->grdPeople, Qt::Key_Insert, [&](TfrmDataDlg &d) {
            type(d, QStringLiteral("SecondName"), QStringLiteral("Петров"));
            type(d, QStringLiteral("Nick"), QStringLiteral("Петя"));
            person = d.RecordID();
        });
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one(QStringLiteral("select \"fNick\" from \"tPeople\" where \"fObject\" = '%1'").arg(person)), QStringLiteral("Петя"));
        QTRY_VERIFY2(page()->edtPeopleDetail->toPlainText().contains(QStringLiteral("Прозвище: Петя")),
                     qPrintable(page()->edtPeopleDetail->toPlainText()));

        // Sent in a packet, the partner has the new fields' values.
        const QString gid = m_fix.one(QStringLiteral("select \"GID\" from \"tDatabase\""));
        // Registers the partner as station B with GID 2002 in the main database, through the
        // second connection.
        m_fix.other->exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fGID\") values ('B', 2002)"));
        m_fix.other->t.commit();
        QBuffer packet;
        packet.open(QIODevice::WriteOnly);
        try {
            // Writes the packet for station B; an exception fails the test with its text.
            TprgReply(dtmMain->RunScheme()->Root(), false, m_fix.group(), QStringLiteral("-9"), &dtmMain->dtbMain).WriteTo(packet, QStringLiteral("B"), false);
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
        try {
            TestDb b(m_partner.filePath(QStringLiteral("b.gdb")));
            // The partner copy becomes database B with GID 2002, matching the station just
            // registered.
            b.exec(QStringLiteral("update \"tDatabase\" set \"GID\" = 2002, \"fName\" = 'B'"));
            // The main database is registered in the partner under its own name and GID.
            b.exec(QStringLiteral("insert into \"tStation\" (\"fName\", \"fGID\") values ('%1', %2)").arg(
                m_fix.one(QStringLiteral("select \"fName\" from \"tDatabase\"")), gid));
            b.t.commit();
            // The partner reads the packet with the scheme stored in its own database, which
            // already has the new fields.
            std::unique_ptr<TqdNode> scheme = XmlLoadString(b.one(QStringLiteral("select \"fScheme\" from \"tDatabase\"")).toString());
            b.t.commit();
            QBuffer in;
            in.setData(packet.data());
            in.open(QIODevice::ReadOnly);
            // Applies the packet to the partner database.
            TprgReply(scheme.get(), false, QString(), QStringLiteral("-9"), &b.db).ReadFrom(in);
            const QString there = QStringLiteral(" from \"tContact\" where \"fObject\" = '%1'").arg(id);
            QCOMPARE(b.one("select \"fSkype\"" + there).toString(), QStringLiteral("romashka.office"));
            QCOMPARE(b.one("select \"fStaff\"" + there).toInt(), 43);
            QCOMPARE(b.one("select \"fLevel\"" + there).toString().trimmed(), high);
            // The referenced string travelled too, so the partner's Level points to an existing
            // 'Высокий'.
            QCOMPARE(b.one(QStringLiteral("select \"fValue\" from \"tRefStr\" where \"fObject\" = '%1'").arg(high)).toString(), QStringLiteral("Высокий"));
            QCOMPARE(b.one(QStringLiteral("select \"fFloor\" from \"tOffice\" where \"fObject\" = '%1'").arg(office)).toString(), QStringLiteral("третий"));
            QCOMPARE(b.one(QStringLiteral("select count(*) from \"tMCData\" where \"fRef\" = '%1'").arg(id)).toInt(), 2);
            QCOMPARE(b.one(QStringLiteral("select \"fNick\" from \"tPeople\" where \"fObject\" = '%1'").arg(person)).toString(), QStringLiteral("Петя"));
            b.t.commit();
        } catch (const std::exception &e) {
            QFAIL(e.what());
        }
    }

    // A field removed again: contacts still insert and edit.
    void removedFieldLeavesContactsWorking() {
        // Relies on the fields the previous test added; Motto is removed and the change is applied
        // at restart.
        setup({}, {QStringLiteral("Motto")});
        restart();
        // After the restart the contact metadata no longer has Motto.
        QVERIFY(!FindField(dtmMain->TableMeta(QStringLiteral("Contact")), QStringLiteral("Motto")));
        QString id;
        insertContact(QStringLiteral("Лютик"), QStringLiteral("lutik"), id);
        QCOMPARE(one(QStringLiteral("select \"fSkype\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("lutik"));
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(id)));
        keyInGrid(page()->grdContact, Qt::Key_E, [&](TfrmDataDlg &d) {
            // The editor no longer lays out Motto, but it still lays out the other new fields.
            QVERIFY(!d.Layout->HasRow(QStringLiteral("Motto")) && d.Layout->HasRow(QStringLiteral("Skype")));
            type(d, QStringLiteral("Skype"), QStringLiteral("lutik2"));
        });
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one(QStringLiteral("select \"fSkype\" from \"tContact\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("lutik2"));
    }
};

// Makes the test's main(), which creates the application object the widgets need.
QTEST_MAIN(TestUserFields)
#include "tst_userfields.moc"
