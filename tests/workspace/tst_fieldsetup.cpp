/*
 * A Qt Test suite that drives the field setup: the pages the dialog builds, the rewrite of the
 * system's scheme template, the name checks run on OK, and a saved field taking effect after a
 * simulated restart. The helpers build pages from the run-time scheme, expand the template with
 * its include folders, and turn a check's exception into its message text. Static ModalHook
 * callbacks on TfrmFieldSetup and TfrmFieldParams let a test type into a modal dialog and press
 * OK, and scope guards clear them afterwards. Private slots run in declaration order, so later
 * tests work on the files and database that earlier ones left, such as templates/scheme.mod.xml
 * and columns already added.
 */
#include "AppServices.h"
#include "QDDBGrid.h"
#include "UfrmFieldParams.h"
#include "UfrmFieldSetup.h"
#include "UqdMakeScm.h"
#include "UqdScheme.h"
#include "UqdXmlParser.h"
#include "WidgetShots.h"
#include "TestFiles.h"
#include "WorkFixture.h"

#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>

// The field setup on a database made from the system's templates: the
// template rewrite, the checks, and a new field applied at the next start.
class TestFieldSetup : public QObject {
    Q_OBJECT

    WorkFixture f;

    // The tables of the running scheme; the rewrite and the name checks compare the pages against
    // this node.
    TqdNode *schemeTables() const { return dtmMain->RunScheme()->Tables(); }

    // The pages as the dialog builds them from the run-time scheme.
    QVector<TFieldSetupPage> dialogPages() {
        // The dialog is only a builder here: its pages are returned by value, so the vector
        // outlives the dialog.
        TfrmFieldSetup d;
        d.BuildPages();
        return d.Pages();
    }

    // Rebuilds the template tree as a fresh copy: the "inc" and "common" include folders point
    // into the fixture's templates folder, and includes are expanded in place. The caller owns the
    // tree.
    std::unique_ptr<TqdNode> expandedTemplate() {
        TqdMakeScm make;
        make.SetIncludeFolder(QStringLiteral("inc"), f.path("templates/inc.qd"));
        make.SetIncludeFolder(QStringLiteral("common"), f.path("templates/inc.common"));
        std::unique_ptr<TqdNode> tree = XmlLoadFile(f.path("templates/scheme.postproc.xml"));
        make.ExpandIncludes(tree.get());
        return tree;
    }

    // Looks under template/tables and returns null when the table or field is missing. The
    // "template" and "tables" nodes are not null-checked, so the tree must have them.
    static TqdNode *templateField(TqdNode *root, const QString &table, const QString &field) {
        TqdNode *t = FindEntry(root->ChildByName(QStringLiteral("template"))->ChildByName(QStringLiteral("tables")), table);
        return t ? FindField(t, field) : nullptr;
    }

    // Returns a pointer into the page's Rows, which is only good until that vector is resized;
    // rewriteKeepsNamesAndHiddenFields uses it before removing and appending rows.
    static TFieldSetupRow *row(QVector<TFieldSetupPage> &pages, int page, const QString &name) {
        for (TFieldSetupRow &r : pages[page].Rows)
            if (r.Name == name) return &r;
        return nullptr;
    }

    // An empty result means the names passed. Otherwise it is the thrown std::exception's text,
    // decoded as UTF-8 so that tests can compare it with the Russian messages.
    QString rewriteError(const QVector<TFieldSetupPage> &pages) {
        try {
            CheckFieldSetupNames(pages, schemeTables());
            return QString();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        }
    }

    // The program ended and started again, the waiting scheme applied.
    bool restartAnsweringYes() {
        // The fixture answers yes to the startup question about the waiting scheme, and the
        // counter is zeroed so that the check below proves the question was asked.
        f.answer = true;
        f.questions = 0;
        // The work module and its global pointer go first, so nothing is left pointing at a data
        // module while the main one is closed and destroyed.
        f.work.reset();
        dtmWork = nullptr;
        f.dm->CloseConnection();
        f.dm->DataModuleDestroy();
        // The global pointer is set before DataModuleCreate runs, because the startup runs against
        // the new module.
        f.dm = std::make_unique<TdtmMain>();
        dtmMain = f.dm.get();
        f.dm->DataModuleCreate({});
        // Fails if the connection did not come up or no question was asked; the collected messages
        // are logged to show why.
        if (!f.dm->Connected() || f.questions < 1) {
            qWarning("%s", qPrintable(f.messages.join(u'\n')));
            return false;
        }
        // The work module is rebuilt only after the main module is connected again.
        f.work = std::make_unique<TdtmWork>();
        dtmWork = f.work.get();
        f.work->DataModuleCreate();
        return true;
    }

    // New fields typed into "Настройка поля" on their pages, then OK of the
    // setup; the messages it gave, and whether it closed.
    bool addThroughTheWindow(const QVector<std::tuple<int, QString, QString>> &fields) {
        // Each opening of the parameters dialog takes the next tuple, so the fields must be listed
        // in the order the setup hook inserts them. Example: the first call moves next to 1, so
        // its caption is "Поле 1".
        int next = 0;
        TfrmFieldParams::ModalHook = [&](TfrmFieldParams &p) {
            const auto &[page, name, type] = fields[next++];
            p.edtName->setText(name);
            p.cmbType->setCurrentIndex(p.cmbType->findText(type));
            p.edtCaption->setText(QStringLiteral("Поле ") + QString::number(next));
            p.btnOK->click();
        };
        bool closed = false;
        // Switches to each field's page, then inserts, which opens the parameters dialog. If the
        // dialog is still visible after OK, the check refused the names; reject() then closes it
        // so that Execute returns.
        TfrmFieldSetup::ModalHook = [&](TfrmFieldSetup &d) {
            for (const auto &field : fields) {
                d.pgcTables->setCurrentIndex(std::get<0>(field));
                d.mitInsertClick();
            }
            d.btnOK->click();
            closed = !d.isVisible();
            if (!closed) d.reject();
        };
        // Clears both static hooks when the function returns, so a later Execute in another test
        // does not reach these lambdas or their dangling captures.
        auto reset = qScopeGuard([] {
            TfrmFieldParams::ModalHook = nullptr;
            TfrmFieldSetup::ModalHook = nullptr;
        });
        TfrmFieldSetup::Execute();
        return closed;
    }

private slots:
    // The fixture reports a startup error as text, and the templates are copied into its templates
    // folder. The suite expects an admin user.
    void initTestCase() {
        const QString error = f.start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(RealDb::CopyTemplates(f.path("templates")).isEmpty());
        QVERIFY(dtmMain->IsAdmin());
    }
    void cleanupTestCase() { f.stop(); }
    // Each test compares f.messages in full, so it must see only its own messages.
    void init() { f.messages.clear(); }

    // The rows fix the name rule: a Latin letter or underscore first, then letters or digits.
    // Empty names, blanks, Cyrillic and hyphens are refused.
    void fieldNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("letters") << "Skype" << true;
        QTest::newRow("underscore first") << "_x1" << true;
        QTest::newRow("digit first") << "1x" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blank") << "a b" << false;
        QTest::newRow("cyrillic") << "Поле" << false;
        QTest::newRow("hyphen") << "a-b" << false;
    }
    void fieldNames() {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(IsValidFieldName(name), valid);
    }

    void typeLookups() {
        // The type code and the display name map to one index, 6. The lowercase "список" used
        // below shows that names are matched without regard to case.
        QCOMPARE(UserFieldTypeOfXType(QStringLiteral("MULTI_CASE")), 6);
        QCOMPARE(UserFieldTypeOfName(QStringLiteral("Выбор")), 6);
        QCOMPARE(UserFieldTypeOfXType(QStringLiteral("ref")), 0);
        // The index from a display name also indexes UserFieldXTypes, so both lists share one
        // order.
        QCOMPARE(UserFieldXTypes().at(UserFieldTypeOfName(QStringLiteral("список"))), QStringLiteral("refstr"));
    }

    // An unchanged dialog puts every shown field in the root cell in list order.
    void unchangedRewriteNumbersTheShownFields() {
        // Three pages: page 0 is Contact, page 1 the office table and page 2 the person table, as
        // the captions in the messages below show.
        QVector<TFieldSetupPage> pages = dialogPages();
        QCOMPARE(pages.size(), 3);
        QVERIFY(!pages[0].Rows.isEmpty());
        std::unique_ptr<TqdNode> tree = expandedTemplate();
        RewriteFieldTemplate(tree.get(), schemeTables(), pages);
        // The rewrite stores this exact text in the version node.
        QCOMPARE(NodeText(tree.get(), QStringLiteral("version")), QStringLiteral("1000000000"));
        for (int p = 0; p < 3; ++p)
            for (int i = 0; i < pages[p].Rows.size(); ++i) {
                TqdNode *field = templateField(tree.get(), pages[p].Table, pages[p].Rows[i].Name);
                QVERIFY2(field, qPrintable(pages[p].Rows[i].Name));
                // Each shown row's layout is "@" plus its position on the page; for example, the
                // third row gets "@2".
                QCOMPARE(NodeText(field, QStringLiteral("layout")), u'@' + QString::number(i));
            }
        TqdNode *contact = FindEntry(tree->ChildByName(QStringLiteral("template"))->ChildByName(QStringLiteral("tables")),
                                     QStringLiteral("Contact"));
        // The Contact layout's aliases are emptied by the rewrite.
        QCOMPARE(contact->ChildByName(QStringLiteral("layout"))->ChildByName(QStringLiteral("aliases"))->ChildCount(), 0);
    }

    // A caption change, a removed row and a new row are rewritten together. The unchanged type,
    // the dropped field, the kept hidden field and the new field's type, virtual flag and layout
    // are then checked.
    void rewriteKeepsNamesAndHiddenFields() {
        QVector<TFieldSetupPage> pages = dialogPages();
        TFieldSetupRow *name = row(pages, 0, QStringLiteral("Name"));
        QVERIFY(name);
        name->Caption = QStringLiteral("Наименование");
        const int site = [&] {
            for (int i = 0; i < pages[0].Rows.size(); ++i)
                if (pages[0].Rows[i].Name == u"Site") return i;
            return -1;
        }();
        QVERIFY(site >= 0);
        // The row is removed before the new one is appended, so the new row's layout index is
        // size() - 1.
        pages[0].Rows.remove(site);
        pages[0].Rows << TFieldSetupRow{QStringLiteral("Skills"), QStringLiteral("выбор"), QStringLiteral("Навыки"), true, false};
        std::unique_ptr<TqdNode> tree = expandedTemplate();
        RewriteFieldTemplate(tree.get(), schemeTables(), pages);
        TqdNode *renamed = templateField(tree.get(), QStringLiteral("Contact"), QStringLiteral("Name"));
        QCOMPARE(NodeText(renamed, QStringLiteral("caption")), QStringLiteral("Наименование"));
        QCOMPARE(NodeText(renamed, QStringLiteral("type")), QStringLiteral("string_m"));
        QVERIFY(!templateField(tree.get(), QStringLiteral("Contact"), QStringLiteral("Site")));
        TqdNode *group = templateField(tree.get(), QStringLiteral("Contact"), QStringLiteral("Group"));
        QVERIFY(group);
        QCOMPARE(NodeText(group, QStringLiteral("caption")), QStringLiteral("*Группа"));
        QCOMPARE(NodeText(group, QStringLiteral("layout")), QStringLiteral("none"));
        TqdNode *skills = templateField(tree.get(), QStringLiteral("Contact"), QStringLiteral("Skills"));
        QCOMPARE(NodeText(skills, QStringLiteral("type")), QStringLiteral("multi_case"));
        QCOMPARE(NodeText(skills, QStringLiteral("virtual")), QStringLiteral("1"));
        QCOMPARE(NodeText(skills, QStringLiteral("layout")), u'@' + QString::number(pages[0].Rows.size() - 1));
    }

    // Duplicates are found without regard to case, and across hidden fields and other pages'
    // fields too.
    void duplicateNames_data() {
        QTest::addColumn<QString>("added");
        QTest::addColumn<int>("page");
        QTest::newRow("shown field, other case") << "name" << 0;
        QTest::newRow("hidden field") << "GROUP" << 0;
        QTest::newRow("office field") << "city" << 1;
    }
    void duplicateNames() {
        QFETCH(QString, added);
        QFETCH(int, page);
        QVector<TFieldSetupPage> pages = dialogPages();
        pages[page].Rows << TFieldSetupRow{added, QStringLiteral("строка"), QStringLiteral("x"), true, false};
        // The message quotes the name as typed and the page's caption, not its table name.
        QCOMPARE(rewriteError(pages), QStringLiteral("Дублирование имени поля \"%1\" в таблице \"%2\"").arg(added, pages[page].Caption));
        // A field deleted on the page still owns its column.
        pages = dialogPages();
        // The rewrite checks against the scheme's tables, not just the page, so dropping the last
        // row and re-adding its lowercase name still clashes.
        const QString gone = pages[page].Rows.takeLast().Name;
        pages[page].Rows << TFieldSetupRow{gone.toLower(), QStringLiteral("целое число"), QStringLiteral("x"), true, false};
        QVERIFY(rewriteError(pages).startsWith(QStringLiteral("Дублирование имени поля")));
        // Two new rows of one page.
        pages = dialogPages();
        pages[page].Rows << TFieldSetupRow{QStringLiteral("Extra"), QStringLiteral("строка"), QStringLiteral("x"), true, false}
                         << TFieldSetupRow{QStringLiteral("EXTRA"), QStringLiteral("строка"), QStringLiteral("y"), true, false};
        // Of two new rows that clash, the error names the later one, "EXTRA".
        QVERIFY(rewriteError(pages).startsWith(QStringLiteral("Дублирование имени поля \"EXTRA\"")));
    }

    void fixedFieldsCannotBeDeleted() {
        TfrmFieldSetup d;
        d.BuildPages();
        QTreeWidget *list = d.CurrentList();
        QTreeWidgetItem *item = list->topLevelItem(0);
        // The popup reads this role to decide which menu items a fixed row gets.
        item->setData(0, Qt::UserRole + 1, true);   // as a field whose "fixed" is "1"
        list->setCurrentItem(item);
        // The popup refreshes the enabled state of the menu items from the current row.
        d.pumFieldsPopup();
        QVERIFY(!d.mitDelete->isEnabled());
        QVERIFY(d.mitEdit->isEnabled() && d.mitDown->isEnabled());
        const int count = list->topLevelItemCount();
        // Calling the delete handler directly must also leave a fixed row in place.
        d.mitDeleteClick();
        QCOMPARE(list->topLevelItemCount(), count);
        const QString name = item->text(0);
        // Moving is allowed for fixed rows, and the moved row stays current.
        d.btnDown->click();
        QCOMPARE(list->indexOfTopLevelItem(item), 1);
        QCOMPARE(list->currentItem()->text(0), name);
        d.btnUp->click();
        d.btnUp->click();   // nothing above the first row
        QCOMPARE(list->indexOfTopLevelItem(item), 0);
    }

    // "Skype" added to Contact through the dialog; the next start applies it.
    void newFieldAtTheNextStart() {
        // The contact is added before the upgrade, to show that existing rows keep their data.
        const QString contact = f.addContact(QStringLiteral("Старый контакт"), dtmMain->CurrentUserGroup);
        int shown = 0;
        // A fresh parameters dialog offers "NewField". An invalid name is refused with the dialog
        // left open and a message recorded, and then a valid name is entered.
        TfrmFieldParams::ModalHook = [&](TfrmFieldParams &p) {
            ++shown;
            QCOMPARE(p.edtName->text(), QStringLiteral("NewField"));
            QVERIFY(p.edtName->isEnabled());
            p.edtName->setText(QStringLiteral("1bad"));
            p.btnOK->click();
            QVERIFY(p.isVisible());
            p.edtName->setText(QStringLiteral("Skype"));
            p.cmbType->setCurrentIndex(0);
            p.edtCaption->setText(QStringLiteral("Скайп"));
            SaveWidgetShot(&p, QStringLiteral("fieldsetup_params"));
            p.btnOK->click();
        };
        // The new row is appended at the end of the current page's list.
        TfrmFieldSetup::ModalHook = [&](TfrmFieldSetup &d) {
            d.mitInsertClick();
            QTreeWidget *list = d.CurrentList();
            QCOMPARE(list->topLevelItem(list->topLevelItemCount() - 1)->text(0), QStringLiteral("Skype"));
            SaveWidgetShot(&d, QStringLiteral("fieldsetup"));
            d.btnOK->click();
        };
        auto reset = qScopeGuard([] {
            TfrmFieldParams::ModalHook = nullptr;
            TfrmFieldSetup::ModalHook = nullptr;
        });
        // Execute returns false even though OK saved the setup; the change is only written to
        // files for the next start.
        QVERIFY(!TfrmFieldSetup::Execute());
        QCOMPARE(shown, 1);
        // The order matters: the refusal from the parameters dialog comes first, then the notice
        // of the deferred change.
        QCOMPARE(f.messages, (QStringList{QStringLiteral("Имя поля содержит недопустимые символы"),
                                          QStringLiteral("Изменения будут применены при следующем запуске программы")}));
        // The pending scheme is saved in the workspace folder, and the SQL script and the kept
        // template in templates.
        QVERIFY(QFileInfo::exists(f.path("scheme.new.xml")));
        QVERIFY(QFileInfo::exists(f.path("templates/ma.sql")));
        QVERIFY(QFileInfo::exists(f.path("templates/scheme.mod.xml")));
        // The running program is unchanged; the next start asks and upgrades.
        QVERIFY(!FindField(dtmMain->TableMeta(QStringLiteral("Contact")), QStringLiteral("Skype")));
        QVERIFY(restartAnsweringYes());
        QVERIFY(FindField(dtmMain->TableMeta(QStringLiteral("Contact")), QStringLiteral("Skype")));
        // count() skips nulls, so 0 shows that the column exists and the old contact has no value
        // in it.
        QCOMPARE(f.one(QStringLiteral("select count(\"fSkype\") from \"tContact\"")), QStringLiteral("0"));
        QCOMPARE(f.one(QStringLiteral("select \"fName\" from \"tContact\" where \"fObject\" = '%1'").arg(contact)),
                 QStringLiteral("Старый контакт"));
    }

    // A kept template written by an older program lists the contact's
    // statement columns by hand; the next save takes the current data sets.
    void keptTemplateGetsTheCurrentDataSets() {
        const QString mod = f.path("templates/scheme.mod.xml");
        {
            // An earlier test may have left a kept template. Without one, the expanded template
            // stands in.
            std::unique_ptr<TqdNode> tree = QFileInfo::exists(mod) ? XmlLoadFile(mod) : expandedTemplate();
            TqdNode *contact = FindEntry(tree->ChildByName(QStringLiteral("datasets")), QStringLiteral("Contact"));
            QVERIFY(contact);
            // A hand-listed insert with three parameters, lacking the others such as fNote.
            contact->ChildByName(QStringLiteral("queries"))->ChildByName(QStringLiteral("insert"))->Content().SetString(
                QStringLiteral("execute procedure \"pContactInsert\"(:\"fObject\", :\"fGroup\", :\"fName\")"));
            XmlSaveFile(tree.get(), mod);
        }
        QVector<TFieldSetupPage> pages = dialogPages();
        pages[0].Rows << TFieldSetupRow{QStringLiteral("Viber"), QStringLiteral("строка"), QStringLiteral("Вайбер"), true, false};
        // Writes scheme.new.xml into the workspace. The guard removes it so that no pending scheme
        // is left for the next restart.
        SaveFieldSetup(f.dir.path(), schemeTables(), pages);
        auto gone = qScopeGuard([this] { QFile::remove(f.path("scheme.new.xml")); });
        std::unique_ptr<TqdNode> scheme = XmlLoadFile(f.path("scheme.new.xml"));
        TqdNode *contact = FindEntry(scheme->ChildByName(QStringLiteral("datasets")), QStringLiteral("Contact"));
        QVERIFY(contact);
        TqdNode *queries = contact->ChildByName(QStringLiteral("queries"));
        const QString insert = NodeText(queries, QStringLiteral("insert"));
        // The new statement holds both the new column and fNote, so it was regenerated from the
        // data sets and not taken from the kept text.
        QVERIFY2(insert.contains(QStringLiteral(":\"fViber\"")) && insert.contains(QStringLiteral(":\"fNote\"")), qPrintable(insert));
        QVERIFY2(NodeText(queries, QStringLiteral("update")).contains(QStringLiteral(":\"fViber\"")), qPrintable(NodeText(queries, QStringLiteral("update"))));
        // Select and refresh read the new column through the alias c.
        for (const char *q : {"select", "refresh"})
            QVERIFY2(NodeText(queries, QLatin1String(q)).contains(QStringLiteral("c.\"fViber\"")), q);
    }

    // Names whose column, parameter or key the database cannot hold, or that
    // the program's statements already give a column, are refused on OK
    // with the rule they break; nothing is written.
    void namesTheDatabaseCannotHold_data() {
        // Worked lengths: name31 is 5 + 26 = 31 characters, so its column "f" + name is 32. list21
        // is 6 + 15 = 21, and with "FK_CONTACT_" (11) its key is 32. list22 with "FK_OFFICE_" (10)
        // is also 32. choice31 gives a procedure column of 32.
        QTest::addColumn<int>("page");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("message");
        const QString tooLong = QStringLiteral("Имя поля \"%1\" в таблице \"%2\" слишком длинное: из него получается %3 \"%4\", "
                                               "а база данных принимает имена не длиннее 31 символа");
        const QString taken = QStringLiteral("Имя поля \"%1\" в таблице \"%2\" занято: так уже называется столбец \"%3\" запросов программы");
        const QString name31 = QStringLiteral("Skype") + QString(26, u'x');
        QTest::newRow("31 characters") << 0 << name31 << "строка"
                                       << tooLong.arg(name31, QStringLiteral("Контакт"), QStringLiteral("имя столбца"), u'f' + name31);
        const QString list21 = QStringLiteral("Region") + QString(15, u'x');
        QTest::newRow("list field of 21") << 0 << list21 << "список"
                                          << tooLong.arg(list21, QStringLiteral("Контакт"), QStringLiteral("имя внешнего ключа"),
                                                         QStringLiteral("FK_CONTACT_") + list21.toUpper());
        const QString list22 = QStringLiteral("Region") + QString(16, u'x');
        QTest::newRow("office list field of 22") << 1 << list22 << "список"
                                                 << tooLong.arg(list22, QStringLiteral("Офис"), QStringLiteral("имя внешнего ключа"),
                                                                QStringLiteral("FK_OFFICE_") + list22.toUpper());
        const QString choice31 = QStringLiteral("Skills") + QString(25, u'x');
        QTest::newRow("multi-choice field of 31") << 0 << choice31 << "выбор"
                                                  << tooLong.arg(choice31, QStringLiteral("Контакт"), QStringLiteral("имя столбца процедуры"), u'f' + choice31);
        // Names the program's statements already use as columns are taken regardless of case, as
        // "age" shows. The key column gets its own wording, naming the table.
        for (const char *computed : {"Img", "Age", "Changed", "UserName", "GroupName"})
            QTest::newRow(computed) << 0 << QString::fromLatin1(computed) << "строка"
                                    << taken.arg(QLatin1String(computed), QStringLiteral("Контакт"), u'f' + QLatin1String(computed));
        QTest::newRow("age in small letters") << 0 << "age" << "целое число" << taken.arg(QStringLiteral("age"), QStringLiteral("Контакт"), QStringLiteral("fAge"));
        QTest::newRow("name of a list's text") << 0 << "KindName" << "строка"
                                               << taken.arg(QStringLiteral("KindName"), QStringLiteral("Контакт"), QStringLiteral("fKindName"));
        QTest::newRow("office Img") << 1 << "Img" << "дата" << taken.arg(QStringLiteral("Img"), QStringLiteral("Офис"), QStringLiteral("fImg"));
        QTest::newRow("person FIO") << 2 << "FIO" << "строка" << taken.arg(QStringLiteral("FIO"), QStringLiteral("Человек"), QStringLiteral("fFIO"));
        QTest::newRow("key column") << 0 << "Object" << "строка"
                                    << QStringLiteral("Имя поля \"Object\" в таблице \"Контакт\" занято: так уже называется столбец \"fObject\" таблицы \"tContact\"");
    }
    void namesTheDatabaseCannotHold() {
        QFETCH(int, page);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, message);
        // The pending scheme is removed first, so the later check proves the refused OK wrote
        // none; the kept template's bytes are saved to show it is unchanged.
        QFile::remove(f.path("scheme.new.xml"));
        const QByteArray mod = readTestFile(f.path("templates/scheme.mod.xml"));
        // False means the setup stayed open and was rejected.
        QVERIFY(!addThroughTheWindow({{page, name, type}}));
        QCOMPARE(f.messages, QStringList{message});
        QVERIFY(!QFileInfo::exists(f.path("scheme.new.xml")));
        QCOMPARE(readTestFile(f.path("templates/scheme.mod.xml")), mod);
    }

    // The longest names the database takes: a text field of 30 characters
    // (its column 31), list fields whose key names reach 31, a multi-choice
    // field whose column in the word index's collector reaches 31; they are
    // applied at the next start and a contact and an office save with them.
    void longestNamesWorkAfterTheNextStart() {
        // Each name is one character under its limit: text30 gives a column of 31; list20 gives 11
        // + 20 = 31; office21 gives 10 + 21 = 31; choice30 gives a collector column of 31.
        const QString text30 = QStringLiteral("Skype") + QString(25, u'x');
        const QString list20 = QStringLiteral("Region") + QString(14, u'x');
        const QString office21 = QStringLiteral("Region") + QString(15, u'x');
        const QString choice30 = QStringLiteral("Skills") + QString(24, u'x');
        // Three fields go to Contact and one to the office page, inserted in this order by the
        // hooks.
        QVERIFY(addThroughTheWindow({{0, text30, QStringLiteral("строка")},
                                     {0, list20, QStringLiteral("список")},
                                     {0, choice30, QStringLiteral("выбор")},
                                     {1, office21, QStringLiteral("список")}}));
        QCOMPARE(f.messages, QStringList{QStringLiteral("Изменения будут применены при следующем запуске программы")});
        QVERIFY(restartAnsweringYes());
        QVERIFY(FindField(dtmMain->TableMeta(QStringLiteral("Contact")), text30));
        QVERIFY(FindField(dtmMain->TableMeta(QStringLiteral("Contact")), list20));
        QVERIFY(FindField(dtmMain->TableMeta(QStringLiteral("Office")), office21));
        QVERIFY(FindField(dtmMain->TableMeta(QStringLiteral("Contact")), choice30));

        // The data set is closed if open, and variables are bound before it opens against the
        // restarted modules.
        FbDataSet &c = f.work->qryContact;
        if (c.isActive()) c.close();
        dtmMain->BindVariables(c);
        c.open();
        c.append();
        c.fieldByName(QStringLiteral("fName"))->setValue(QStringLiteral("Длинные имена"));
        c.fieldByName(QStringLiteral("fGroup"))->setValue(dtmMain->CurrentUserGroup);
        c.fieldByName(QStringLiteral("fKind"))->setValue(ObjectID::None);
        c.fieldByName(u'f' + text30)->setValue(QStringLiteral("long.name"));
        c.fieldByName(u'f' + list20)->setValue(ObjectID::None);
        c.post();
        // Committed so that the fixture's own query sees the row.
        dtmMain->trnWorkWrite.commit();
        // The key is trimmed of surrounding blanks before it is quoted into the query text.
        const QString contact = c.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
        QCOMPARE(f.one(QStringLiteral("select \"f%1\" || '|' || \"f%2\" from \"tContact\" where \"fObject\" = '%3'").arg(text30, list20, contact)),
                 QStringLiteral("long.name|") + ObjectID::None);
        FbDataSet &o = f.work->qryOffice;
        if (o.isActive()) o.close();
        dtmMain->BindVariables(o);
        o.open();
        o.append();
        // The office is tied to the new contact, which the final query uses to find it.
        o.fieldByName(QStringLiteral("fContact"))->setValue(contact);
        o.fieldByName(QStringLiteral("fName"))->setValue(QStringLiteral("Склад"));
        o.fieldByName(u'f' + office21)->setValue(ObjectID::None);
        o.post();
        dtmMain->trnWorkWrite.commit();
        QCOMPARE(f.one(QStringLiteral("select \"f%1\" from \"tOffice\" where \"fContact\" = '%2'").arg(office21, contact)),
                 QString(ObjectID::None));
    }
};

// QTEST_MAIN builds the test application, and the moc include gives the in-file QObject class its
// meta-object code.
QTEST_MAIN(TestFieldSetup)
#include "tst_fieldsetup.moc"
