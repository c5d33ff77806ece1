/*
 * GUI tests that drive the main window on a 1024x768 screen and check that editors keep what is
 * typed or chosen, both on screen and in the database. Helpers switch pages and focus grids, open
 * an editor through a grid menu or Ctrl+Insert, and install a ModalHook that runs the test's
 * lambda inside the modal dialog and then closes it. typeText sends key events to whatever has the
 * focus, as a keyboard would. The contact, office and project made in initTestCase are shared by
 * all tests, and dictionary entries added by one test stay for later ones. cleanup clears
 * TfrmDataDlg::ModalHook after each test, while the other hooks are reset by scope guards.
 */
#include "AppServices.h"
#include "DataSetModel.h"
#include "MainWindowFixture.h"
#include "New_Lookup.h"
#include "PictureBook.h"
#include "QDDBGrid.h"
#include "RussianQt.h"
#include "UfmeContact.h"
#include "UfmeProject.h"
#include "UcmpQDMaskEdit.h"
#include "UfrmDynamic.h"
#include "UfrmName.h"
#include "UfrmDictDlg.h"
#include "UfrmDictionary.h"
#include "UcmpQDDateEdit.h"
#include "UcmpQDEdit.h"
#include "UqdLayout.h"
#include "WidgetShots.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtTest>

// Editors keep what the user typed or chose, driven through the main window
// on a 1024x768 screen.
class TestEditorKeeps : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // Messages the program showed the user; most tests require it to be empty, and the refusal
    // test checks its single entry.
    QStringList &m_errors = m_fix.errors;
    QString m_contact, m_office, m_project;

    TfmeContact *contacts() const { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }
    TfmeProject *projects() const { return qobject_cast<TfmeProject *>(frmMain->fmeProject); }
    // The SQL texts put '{id}' where the new record's key goes; the returned string is that key,
    // used in later queries.
    QString add(const char *prefix, const QString &table, const QString &sql) { return m_fix.add(prefix, table, sql); }
    // Returns one value as text, which tests compare with strings such as "900" or "0".
    QString one(const QString &sql) { return m_fix.one(sql); }

    void activate() {
        // Dialogs closed earlier are deleted first, then the main window is activated and awaited
        // so key events reach it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
    }
    TQDDBGrid *grid(const QString &name) {
        // The project and stage grids live on the projects page, the calendar grid on its own
        // page, and every other name is looked up on the contacts page.
        QWidget *sheet = name == QLatin1String("grdProject") || name == QLatin1String("grdStage") ? frmMain->shtProject
                         : name == QLatin1String("grdCalendar")                                    ? frmMain->shtCalendar
                                                                                                   : frmMain->shtContact;
        frmMain->pgcMain->setCurrentWidget(sheet);
        auto *g = sheet->findChild<TQDDBGrid *>(name);
        // A missing grid gives null before any activation, so callers can QVERIFY the result.
        if (!g) return nullptr;
        activate();
        QTest::qWait(200);
        g->setFocus();
        // With rows but no current row, row 0 column 1 is selected so that key commands act on a
        // record.
        if (g->model()->rowCount() > 0 && g->currentIndex().row() < 0) g->setCurrentIndex(g->model()->index(0, 1));
        return g;
    }
    // Keys as a keyboard sends them: to whatever has the focus.
    static void typeText(const QString &text) {
        // The focus is read again for each character, since typing can move it; with no focused
        // widget the rest is dropped.
        for (QChar c : text) {
            QWidget *w = QApplication::focusWidget();
            if (!w) return;
            // Only spaces and digits get a key code; any other character is sent with code 0 and
            // its text, so letters, Cyrillic ones included, arrive as text alone. "1030" sends
            // Key_1, Key_0, Key_3, Key_0.
            const int key = c == u' ' ? Qt::Key_Space : c.isDigit() ? Qt::Key_0 + c.digitValue() : 0;
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &press);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(c));
            QApplication::sendEvent(w, &release);
        }
    }
    static QString rowOf(TfrmDataDlg &d, QWidget *w) {
        for (int i = 0; i < d.Layout->RowCount(); ++i) {
            TqdRow *r = d.Layout->Rows(i);
            QWidget *e = qobject_cast<QWidget *>(r->Editor());
            if (e && (e == w || e->isAncestorOf(w))) return r->Name();
        }
        return w ? QString::fromLatin1(w->metaObject()->className()) : QStringLiteral("<none>");
    }

    // A key to whatever has the focus (else to w, once the focus is gone).
    static void press(QWidget *w, Qt::Key key) {
        QWidget *f = QApplication::focusWidget();
        QTest::keyClick(f ? f : w, key);
    }
    template <class T>
    static T *editorOf(TfrmDataDlg &d, const QString &field) {
        // Null when the dialog has no layout, no row of that name, or an editor of another type.
        return d.Layout && d.Layout->HasRow(field) ? qobject_cast<T *>(d.Layout->RowByName(field)->Editor()) : nullptr;
    }
    // Into the field by a click on its second character, or by Tab from the
    // dialog's first field.
    static void enter(TfrmDataDlg &d, QWidget *field, bool byClick) {
        QWidget *first = qobject_cast<QWidget *>(d.Layout->Rows(0)->Editor());
        // The first field takes the focus first, so a click or the Tab walk always starts from the
        // same place.
        first->setFocus(Qt::TabFocusReason);
        if (byClick) {
            // The click lands one digit's width plus 4 pixels from the left, at mid-height: with a
            // 7-pixel digit, at x = 11, on the second character.
            QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->fontMetrics().horizontalAdvance(u'0') + 4, field->height() / 2));
            return;
        }
        // Tab is pressed at most 40 times; if the field is never reached, the caller's focus check
        // fails.
        for (int i = 0; i < 40 && QApplication::focusWidget() != field; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // A new event of the contact, through the events list's menu.
    void newEvent(const std::function<void(TfrmDataDlg &)> &hook) {
        bool shown = false;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            shown = true;
            QTRY_VERIFY(QApplication::activeWindow() == &d);
            hook(d);
            if (d.isVisible()) d.btnCancel->click();
        };
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact)));
        QVERIFY(grid(QStringLiteral("grdEvent")));
        contacts()->mitEventContact->trigger();
        QVERIFY(shown);
    }

    // A questionnaire of the given definition on a new event of the
    // contact, opened by the events list's "Изменить отчет".
    void openQuestionnaire(const QString &definition, const std::function<void(TfrmDynamic &)> &hook) {
        // The form, the event and the form's data row are inserted behind the window, and the
        // event is tied to m_contact.
        const QString form = add("F", QStringLiteral("Form"), QStringLiteral("execute procedure \"pFormInsert\"('{id}', 'Опрос', '%1')").arg(definition));
        const QString event = add("E", QStringLiteral("Event"), QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                                                           "values ('{id}', '%1', '%1', current_timestamp, 'С опросом', 0, '-3')").arg(m_contact));
        add("D", QStringLiteral("FormDat"), QStringLiteral("execute procedure \"pFormDatInsert\"('{id}', '%1', '%2', 0, current_date)").arg(event, form));
        QVERIFY(grid(QStringLiteral("grdEvent")));
        // A refresh is needed before the new event can be located; QTRY_VERIFY retries while the
        // events list reloads.
        contacts()->RefreshAll();
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact)));
        QTRY_VERIFY(dtmWork->qryEvent.locate(QStringLiteral("fObject"), Variant(event)));
        bool shown = false;
        TfrmDynamic::ModalHook = [&](TfrmDynamic &d) {
            shown = true;
            QTRY_VERIFY(QApplication::activeWindow() == &d);
            hook(d);
            if (d.isVisible()) d.close();
        };
        auto reset = qScopeGuard([] { TfrmDynamic::ModalHook = nullptr; });
        contacts()->mitEditForm2->trigger();
        QVERIFY2(shown, qPrintable(m_errors.join(u'\n')));
    }
    static QString definitionOf(const QString &fields) {
        // Wraps the given fields in a form with one table, Poll, and a single default layout
        // alias.
        return QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<form><caption>Опрос</caption><data><table><name>Poll</name><fields>%1</fields>"
                              "<layout><aliases><alias><name>default</name><layout>0:0</layout></alias></aliases></layout></table></data></form>").arg(fields);
    }

    // What a dialog's text fields hold, by field name, where not empty.
    static QStringList filled(TfrmDataDlg &d) {
        QStringList out;
        for (int i = 0; i < d.Layout->RowCount(); ++i) {
            QObject *e = d.Layout->Rows(i)->Editor();
            QString text;
            // Mask and date editors are skipped because they show fixed text even when empty;
            // blanks and "0" are skipped too.
            if (auto *l = qobject_cast<QLineEdit *>(e); l && !qobject_cast<TqdMaskEdit *>(e) && !qobject_cast<TQDDateEdit *>(e)) text = l->text();
            else if (auto *p = qobject_cast<QPlainTextEdit *>(e)) text = p->toPlainText();
            if (!text.trimmed().isEmpty() && text != QLatin1String("0")) out << d.Layout->Rows(i)->Name() + u'=' + text;
        }
        return out;
    }
    // The first field of the layout that takes typed text.
    static QString firstTextField(TfrmDataDlg &d) {
        for (int i = 0; i < d.Layout->RowCount(); ++i) {
            QObject *e = d.Layout->Rows(i)->Editor();
            // Uses the same editor test as filled, so the two agree on what counts as a text
            // field.
            if ((qobject_cast<QLineEdit *>(e) && !qobject_cast<TqdMaskEdit *>(e) && !qobject_cast<TQDDateEdit *>(e)) || qobject_cast<QPlainTextEdit *>(e))
                return d.Layout->Rows(i)->Name();
        }
        return QString();
    }
    // Opens a new person's dialog in the office.
    void newPerson(const QString &office, const std::function<void(TfrmDataDlg &)> &hook) {
        bool shown = false;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            shown = true;
            QTRY_VERIFY(QApplication::activeWindow() == &d);
            hook(d);
            if (d.isVisible()) d.btnCancel->click();
        };
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact)));
        TQDDBGrid *offices = grid(QStringLiteral("grdOffice"));
        QVERIFY(offices);
        QTRY_VERIFY(dtmWork->qryOffice.locate(QStringLiteral("fObject"), Variant(office)));
        TQDDBGrid *people = grid(QStringLiteral("grdPeople"));
        QVERIFY(people);
        // Waits until the office row is current, since the people grid and the new dialog follow
        // it.
        QTRY_COMPARE(dtmWork->qryOffice.fieldByName(QStringLiteral("fObject"))->asString().trimmed(), office);
        QTest::keyClick(people, Qt::Key_Insert, Qt::ControlModifier);
        QVERIFY2(shown, qPrintable(m_errors.join(u'\n')));
    }
    // A dictionary entry of the table's field, put in behind the window.
    QString addDictionaryValue(const QString &table, const QString &field, const QString &value) {
        // Returns the new entry's key, which other records store in their dictionary field, as
        // fCity does.
        return add("R", QStringLiteral("RefStr"), QStringLiteral("insert into \"tRefStr\" (\"fObject\", \"fTable\", \"fField\", \"fValue\") values ('{id}', '%1', '%2', '%3')")
                                                     .arg(table, field, value));
    }

private slots:
    void initTestCase() {
        QuietFixedSizeWarnings();
        // The window size must be set before openWindow creates the window.
        m_fix.windowSize = QSize(1024, 768);
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString group = m_fix.group(), user = m_fix.user();
        // The contact belongs to the current user's group, and the office and the project both
        // hang on it.
        m_contact = add("C", QStringLiteral("Contact"), QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '%1', 'Ромашка')").arg(group));
        m_office = add("O", QStringLiteral("Office"), QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', 'Склад')").arg(m_contact));
        m_project = add("J", QStringLiteral("Project"), QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                                                      "values ('{id}', '%1', '%2', 'Стройка', current_timestamp, 1)").arg(user, m_contact));
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    void cleanupTestCase() { m_fix.stop(); }
    void cleanup() { TfrmDataDlg::ModalHook = nullptr; }

    // ---- durations and times ----

    void durationMenuItemsStoreWhatTheySay_data() {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("seconds");
        QTest::newRow("quarter") << "00:15" << "00:00:15" << "900";
        QTest::newRow("hour and a half") << "01:30" << "00:01:30" << "5400";
        QTest::newRow("five hours") << "05:00" << "00:05:00" << "18000";
    }
    void durationMenuItemsStoreWhatTheySay() {
        QFETCH(QString, caption);
        QFETCH(QString, shown);
        QFETCH(QString, seconds);
        QString id, seen, menuCaptions;
        newEvent([&](TfrmDataDlg &d) {
            id = d.RecordID();
            auto *e = editorOf<TqdMaskEdit>(d, QStringLiteral("Duration"));
            QVERIFY(e);
            // The menu is opened by the speed button inside the mask editor, and the test waits
            // for it to become the active popup.
            auto *button = e->findChild<TqdEditSpeedButton *>();
            QVERIFY(button);
            QTest::mouseClick(button, Qt::LeftButton);
            QTRY_VERIFY(qobject_cast<QMenu *>(QApplication::activePopupWidget()));
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QAction *item = nullptr;
            for (QAction *a : menu->actions()) {
                if (a->text() == caption) item = a;
                menuCaptions += a->text() + u' ';
            }
            QVERIFY2(item, qPrintable(menuCaptions));
            if (caption == QLatin1String("01:30")) SaveWidgetShot(menu, QStringLiteral("editorkeeps_duration_menu"));
            // The item is clicked at the centre of its geometry, so the real mouse path picks it.
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
            QTRY_VERIFY(!menu->isVisible());
            seen = e->Text();
            d.btnOK->click();
        });
        QCOMPARE(seen, shown);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one(QStringLiteral("select \"fDuration\" from \"tEvent\" where \"fObject\" = '%1'").arg(id)), seconds);
    }

    // Entering a time or a duration by a click or by Tab selects it whole:
    // what is typed then replaces it.
    void typedTimesAreStoredAsTyped_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("byClick");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        // The time is stored as minutes from midnight: 10:30 gives 10 × 60 + 30 = 630, and 07:45
        // gives 465.
        QTest::newRow("time by a click") << "DateTime_Time" << true << "02:26" << "1030" << "10:30" << "630";
        QTest::newRow("time by Tab") << "DateTime_Time" << false << "02:26" << "0745" << "07:45" << "465";
        QTest::newRow("duration by a click") << "Duration" << true << "00:02:26" << "000130" << "00:01:30" << "5400";
        // "010000" shows as 01:00:00 and stores 86400 seconds, one day, just as 00:01:30 stores
        // 5400.
        QTest::newRow("duration by Tab") << "Duration" << false << "00:02:26" << "010000" << "01:00:00" << "86400";
    }
    void typedTimesAreStoredAsTyped() {
        QFETCH(QString, field);
        QFETCH(bool, byClick);
        QFETCH(QString, before);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        QString id, seen, focus;
        newEvent([&](TfrmDataDlg &d) {
            id = d.RecordID();
            auto *e = editorOf<TqdMaskEdit>(d, field);
            QVERIFY(e);
            e->SetText(before);
            enter(d, e, byClick);
            focus = rowOf(d, QApplication::focusWidget());
            typeText(typed);
            seen = e->Text();
            d.btnOK->click();
        });
        QCOMPARE(focus, field);
        QCOMPARE(seen, shown);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // Durations are read back directly; times are read back as hour × 60 + minute of
        // fDateTime.
        const QString sql = field == QLatin1String("Duration")
                                ? QStringLiteral("select \"fDuration\" from \"tEvent\" where \"fObject\" = '%1'")
                                : QStringLiteral("select extract(hour from \"fDateTime\") * 60 + extract(minute from \"fDateTime\") from \"tEvent\" where \"fObject\" = '%1'");
        QCOMPARE(one(sql.arg(id)), stored);
    }

    void anImpossibleTimeIsRefusedAndKept_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::newRow("time 99:99") << "DateTime_Time" << "9999" << "99:99";
        QTest::newRow("time 24:00") << "DateTime_Time" << "2400" << "24:00";
        QTest::newRow("time 12:60") << "DateTime_Time" << "1260" << "12:60";
        QTest::newRow("duration of 25 hours") << "Duration" << "002500" << "00:25:00";
        // Each row is an impossible value: hours over 23, minutes over 59, or a duration of 25
        // hours or 60 minutes.
        QTest::newRow("duration of 60 minutes") << "Duration" << "000060" << "00:00:60";
    }
    void anImpossibleTimeIsRefusedAndKept() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QString id, kept, focus;
        bool open = false;
        QStringList said;
        newEvent([&](TfrmDataDlg &d) {
            id = d.RecordID();
            auto *e = editorOf<TqdMaskEdit>(d, field);
            QVERIFY(e);
            enter(d, e, true);
            typeText(typed);
            d.btnOK->click();
            // The dialog must stay open after OK, keep the typed text and put the focus back on
            // the field.
            open = d.isVisible();
            kept = e->Text();
            focus = rowOf(d, QApplication::focusWidget());
            said = m_errors;
            // The refusal is copied and then cleared, so the Cancel click starts from an empty
            // list.
            m_errors.clear();
            d.btnCancel->click();
        });
        QVERIFY(open);
        QCOMPARE(kept, shown);
        QCOMPARE(focus, field);
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(shown) && said.first().contains(QStringLiteral("не бывает")), qPrintable(said.first()));
        // After the refusal and Cancel, no event with this key exists.
        QCOMPARE(one(QStringLiteral("select count(*) from \"tEvent\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("0"));
    }

    // ---- questionnaires ----

    void everyChoiceShowsItsWholeText_data() {
        QTest::addColumn<QStringList>("choices");
        QTest::newRow("three long") << QStringList{QStringLiteral("доволен, готов продолжать работу"), QStringLiteral("сомневается, просит время подумать"),
                                                   QStringLiteral("недоволен")};
        QTest::newRow("two short") << QStringList{QStringLiteral("да"), QStringLiteral("нет")};
        QTest::newRow("one longer than the box") << QStringList{QStringLiteral("готов подписать договор поставки на весь следующий год, если сохранится цена"),
                                                              QStringLiteral("нет")};
        QTest::newRow("six") << QStringList{QStringLiteral("понедельник"), QStringLiteral("вторник"), QStringLiteral("среда"),
                                            QStringLiteral("четверг"), QStringLiteral("пятница"), QStringLiteral("суббота")};
    }
    void everyChoiceShowsItsWholeText() {
        QFETCH(QStringList, choices);
        QString items;
        for (const QString &c : choices) items += QStringLiteral("<item><name>%1</name></item>").arg(c);
        // A radio question followed by a text question, so the test can check that the choices
        // leave the next editor alone.
        const QString definition = definitionOf(QStringLiteral("<field><name>Mood</name><type>enum_radio</type><caption>настроение клиента</caption>"
                                                               "<data><items>%1</items></data></field>"
                                                               "<field><name>Who</name><type>string_s</type><caption>кто</caption></field>").arg(items));
        QStringList cut, hidden, overlaps, texts;
        openQuestionnaire(definition, [&](TfrmDynamic &d) {
            auto *group = qobject_cast<QGroupBox *>(d.Layout->RowByName(QStringLiteral("Mood"))->Editor());
            QVERIFY(group);
            QWidget *viewport = d.sbxFrame->viewport();
            const QList<QRadioButton *> buttons = group->findChildren<QRadioButton *>();
            for (QRadioButton *b : buttons) {
                texts << b->text();
                QStyleOptionButton option;
                option.initFrom(b);
                option.text = b->text();
                option.rect = b->rect();
                // The style's content rectangle is the room the button has for its text; a text
                // wider than that is cut.
                const int room = b->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, b).width();
                const int need = b->fontMetrics().horizontalAdvance(b->text());
                if (room < need) cut << QStringLiteral("%1: %2 of %3").arg(b->text()).arg(room).arg(need);
                const QRect seen(b->mapTo(viewport, QPoint(0, 0)), b->size());
                // A button counts as hidden if it lies outside its group or, mapped into the
                // scroll area's viewport, outside the part on view.
                if (!group->rect().contains(b->geometry()) || !viewport->rect().contains(seen)) hidden << b->text();
                for (QRadioButton *other : buttons)
                    if (other != b && other->geometry().intersects(b->geometry())) overlaps << b->text();
            }
            // The title rectangle is one pixel high, so only its top edge and its width (text plus
            // 8) are checked against the viewport.
            const QRect title(group->mapTo(viewport, QPoint(0, 0)), QSize(group->fontMetrics().horizontalAdvance(group->title()) + 8, 1));
            if (!viewport->rect().contains(title)) hidden << group->title();
            // The choices leave the next question alone.
            auto *who = qobject_cast<QWidget *>(d.Layout->RowByName(QStringLiteral("Who"))->Editor());
            if (who->geometry().intersects(group->geometry())) overlaps << QStringLiteral("кто");
            SaveWidgetShot(&d, QStringLiteral("editorkeeps_choices_") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        });
        QCOMPARE(texts, choices);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(u'\n')));
        QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(u'\n')));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    // Enter in a table cell moves on, editing or not; the questionnaire stays.
    void enterInAQuestionnaireCellMovesOn() {
        const QString definition = definitionOf(QStringLiteral(
            "<field><name>Goods</name><type>table</type><caption>товары</caption><data><table><fields>"
            "<field><name>Title</name><type>string_s</type><caption>товар</caption></field>"
            "<field><name>Count</name><type>integer</type><caption>штук</caption></field>"
            "</fields></table></data><default><row><v>стул</v><v>4</v></row><row><v>стол</v><v>1</v></row></default></field>"));
        QStringList steps;
        QString stored;
        openQuestionnaire(definition, [&](TfrmDynamic &d) {
            auto *grid = qobject_cast<TQDDBGrid *>(d.Layout->RowByName(QStringLiteral("Goods"))->Editor());
            QVERIFY(grid);
            DataSetModel *m = grid->DataSource();
            // The model's columns carry an "f" before the table field's name.
            const int title = m->fieldIndex(QStringLiteral("fTitle")), count = m->fieldIndex(QStringLiteral("fCount"));
            auto where = [&](const QString &what) {
                steps << QStringLiteral("%1: %2 %3,%4").arg(what, d.isVisible() ? QStringLiteral("open") : QStringLiteral("closed"))
                             .arg(grid->currentIndex().row()).arg(grid->currentIndex().column() == title ? QStringLiteral("title") : QStringLiteral("count"));
            };
            grid->setFocus();
            grid->setCurrentIndex(m->index(0, title));
            press(grid, Qt::Key_Return);
            where(QStringLiteral("Enter on a cell"));
            grid->setCurrentIndex(m->index(0, count));
            typeText(QStringLiteral("9"));
            if (!grid->Editing()) steps << QStringLiteral("typing opened no editor");
            press(grid, Qt::Key_Return);
            QTRY_VERIFY(!grid->Editing());
            QTest::qWait(50);
            where(QStringLiteral("Enter after typing"));
            stored = m->displayText(0, count);
            press(grid, Qt::Key_Enter);
            where(QStringLiteral("Enter on the last row"));
        });
        // Enter on row 0's title moves to row 1. Typing 9 in row 0's count opens an editor, and
        // Enter stores it and moves to row 1. Enter on the last row stays there, and the dialog
        // stays open throughout.
        QCOMPARE(steps.join(QStringLiteral("; ")), QStringLiteral("Enter on a cell: open 1,title; Enter after typing: open 1,count; Enter on the last row: open 1,count"));
        QCOMPARE(stored, QStringLiteral("9"));
    }

    // A date cell and its editor show the date whole, in a column made narrow.
    void aDateCellShowsTheWholeDate() {
        // The date column is made narrow on purpose, 6 wide against 12 for the text column.
        const QString definition = definitionOf(QStringLiteral(
            "<field><name>Visits</name><type>table</type><caption>визиты</caption><data><table><fields>"
            "<field><name>Place</name><type>string_s</type><caption>где</caption><width>12</width></field>"
            "<field><name>When</name><type>datetime</type><caption>когда</caption><width>6</width></field>"
            "</fields></table></data><default><row><v>склад</v></row></default></field>"));
        int editorRoom = 0, cellRoom = 0, need = 0;
        QString editorText, shown, open;
        openQuestionnaire(definition, [&](TfrmDynamic &d) {
            auto *grid = qobject_cast<TQDDBGrid *>(d.Layout->RowByName(QStringLiteral("Visits"))->Editor());
            QVERIFY(grid);
            DataSetModel *m = grid->DataSource();
            const int when = m->fieldIndex(QStringLiteral("fWhen"));
            grid->setFocus();
            grid->setCurrentIndex(m->index(0, when));
            QTest::keyClick(grid, Qt::Key_F2);
            QVERIFY(grid->Editing());
            QWidget *editor = QApplication::focusWidget();
            QVERIFY(editor);
            auto *line = qobject_cast<QLineEdit *>(editor);
            // The focused editor may be a compound widget, so its QLineEdit is looked up inside
            // it.
            if (!line) line = editor->findChild<QLineEdit *>();
            QVERIFY2(line, editor->metaObject()->className());
            // Eight digits fill the date mask as 25.12.2026.
            QTest::keyClicks(editor, QStringLiteral("25122026"));
            editorText = line->text();
            need = line->fontMetrics().horizontalAdvance(line->text());
            // Both widths leave 4 pixels of margin; the cell is checked against the text width
            // measured in the editor.
            editorRoom = line->width() - 4;
            SaveWidgetShot(&d, QStringLiteral("editorkeeps_date_cell_editing"));
            press(grid, Qt::Key_Return);
            QTRY_VERIFY(!grid->Editing());
            open = d.isVisible() ? QStringLiteral("open") : QStringLiteral("closed");
            shown = m->displayText(0, when);
            cellRoom = grid->columnWidth(when) - 4;
            SaveWidgetShot(&d, QStringLiteral("editorkeeps_date_cell"));
        });
        QCOMPARE(editorText, QStringLiteral("25.12.2026"));
        QVERIFY2(editorRoom >= need, qPrintable(QStringLiteral("%1 of %2").arg(editorRoom).arg(need)));
        QCOMPARE(open, QStringLiteral("open"));
        QCOMPARE(shown, QStringLiteral("25.12.2026"));
        QVERIFY2(cellRoom >= need, qPrintable(QStringLiteral("%1 of %2").arg(cellRoom).arg(need)));
    }

    // ---- first fields and lookups ----

    void everyEditorTakesTypingInItsFirstField_data() {
        QTest::addColumn<QString>("gridName");
        QTest::newRow("contact") << "grdContact";
        QTest::newRow("office") << "grdOffice";
        QTest::newRow("person") << "grdPeople";
        QTest::newRow("event") << "grdEvent";
        QTest::newRow("project") << "grdProject";
        QTest::newRow("stage") << "grdStage";
        QTest::newRow("note") << "grdCalendar";
        // A new event type, added from the event's "Тип" list.
        QTest::newRow("dictionary value") << "EventType";
    }
    void everyEditorTakesTypingInItsFirstField() {
        QFETCH(QString, gridName);
        QString first, title, focus;
        QStringList typed;
        bool textFirst = false;
        auto check = [&](TfrmDataDlg &d) {
            QTRY_VERIFY(QApplication::activeWindow() == &d);
            title = d.windowTitle();
            // The focus stands in the first field placed; a text there takes the typing.
            first = d.Layout->Rows(0)->Name();
            focus = rowOf(d, QApplication::focusWidget());
            textFirst = firstTextField(d) == first;
            // Typing happens only when the first row takes text; otherwise nothing should be
            // filled.
            if (textFirst) typeText(QStringLiteral("Первое"));
            typed = filled(d);
            SaveWidgetShot(&d, QStringLiteral("editorkeeps_first_field_") + gridName);
            d.btnCancel->click();
        };
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            // The same hook sees the event dialog and then the nested dictionary dialog; only the
            // latter is checked in the EventType row.
            if (gridName != QLatin1String("EventType") || qobject_cast<TfrmDictDlg *>(&d)) return check(d);
            QTRY_VERIFY(QApplication::activeWindow() == &d);
            auto *combo = editorOf<TNewDBLookupComboBox>(d, QStringLiteral("Type2"));
            QVERIFY(combo);
            combo->setFocus(Qt::TabFocusReason);
            // Alt+Right opens the lookup's list; Right is pressed up to 6 times until the "add"
            // item is highlighted, and Return picks it.
            QTest::keyClick(combo, Qt::Key_Right, Qt::AltModifier);
            QVERIFY(combo->ExtVisible());
            for (int i = 0; i < 6 && combo->ExtList() && combo->ExtList()->Highlighted() != TMPopupList::Add; ++i) QTest::keyClick(combo, Qt::Key_Right);
            QTest::keyClick(combo, Qt::Key_Return);
            if (combo->ExtVisible()) QTest::keyClick(combo, Qt::Key_Escape);
            d.btnCancel->click();
        };
        QVERIFY(dtmWork->qryContact.locate(QStringLiteral("fObject"), Variant(m_contact)));
        // Stages follow the current project and people follow the current office, so those rows
        // are made current first.
        if (gridName == QLatin1String("grdProject") || gridName == QLatin1String("grdStage")) {
            grid(QStringLiteral("grdProject"));
            QVERIFY(dtmWork->qryProject.locate(QStringLiteral("fObject"), Variant(m_project)));
        }
        if (gridName == QLatin1String("grdPeople")) {
            grid(QStringLiteral("grdOffice"));
            QTRY_VERIFY(dtmWork->qryOffice.locate(QStringLiteral("fObject"), Variant(m_office)));
        }
        TQDDBGrid *g = grid(gridName == QLatin1String("EventType") ? QStringLiteral("grdEvent") : gridName);
        QVERIFY(g);
        if (gridName == QLatin1String("grdEvent") || gridName == QLatin1String("EventType")) contacts()->mitEventContact->trigger();
        else QTest::keyClick(g, Qt::Key_Insert, Qt::ControlModifier);
        // An empty title means no dialog ever reached check.
        QVERIFY2(!title.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(focus, first);
        // With a text first field, only that field holds "Первое"; otherwise no text field is
        // filled.
        QCOMPARE(typed.join(u' '), textFirst ? first + QStringLiteral("=Первое") : QString());
    }

    // A value typed into a dictionary lookup stays when Tab leaves it: the
    // entry it names, or a new entry of that text; Escape goes back to what
    // the field held ("нет").
    void aLookupKeepsWhatWasTyped_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("leave");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("stored");
        QTest::newRow("a new value, Tab") << "Post" << "Инженер" << int(Qt::Key_Tab) << "Инженер" << "Инженер";
        QTest::newRow("a known value, Tab") << "Post" << "Бух" << int(Qt::Key_Tab) << "Бухгалтер" << "Бухгалтер";
        // The cities' dictionary is still empty.
        QTest::newRow("a new value, Escape") << "City" << "Кострома" << int(Qt::Key_Escape) << "нет" << "-3";
        QTest::newRow("the entries opened, Tab") << "City" << "" << int(Qt::Key_Tab) << "нет" << "-3";
    }
    void aLookupKeepsWhatWasTyped() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(int, leave);
        QFETCH(QString, shown);
        QFETCH(QString, stored);
        // Rows share the database, so the known post is added only once, by the first row that
        // runs.
        static bool known = false;
        if (!known) {
            addDictionaryValue(QStringLiteral("People"), QStringLiteral("Post"), QStringLiteral("Бухгалтер"));
            known = true;
        }
        int asked = 0;
        // A new value makes the program ask through a name dialog; Return accepts it, and asked
        // counts how often that happens.
        TfrmName::ModalHook = [&](TfrmName &n) {
            ++asked;
            QTRY_VERIFY(QApplication::activeWindow() == &n);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        };
        auto reset = qScopeGuard([] { TfrmName::ModalHook = nullptr; });
        QString id, before, seen, focus;
        bool opened = false;
        newPerson(m_office, [&](TfrmDataDlg &d) {
            id = d.RecordID();
            auto *combo = editorOf<TNewDBLookupComboBox>(d, field);
            QVERIFY(combo);
            editorOf<TqdEdit>(d, QStringLiteral("SecondName"))->SetText(QStringLiteral("Кузнецов"));
            // A new record takes the last one's choices: this one starts from none.
            combo->SetKeyValue(Variant(QStringLiteral("-3")));
            before = combo->Text();
            combo->setFocus(Qt::TabFocusReason);
            // With nothing to type, the list is opened by Alt+Right so that Tab leaves an opened,
            // empty list.
            if (typed.isEmpty()) QTest::keyClick(combo, Qt::Key_Right, Qt::AltModifier);
            typeText(typed);
            opened = combo->ExtVisible();
            QTest::keyClick(combo, Qt::Key(leave));
            QTRY_VERIFY(!combo->ExtVisible());
            seen = combo->Text();
            focus = rowOf(d, QApplication::focusWidget());
            SaveWidgetShot(&d, QStringLiteral("editorkeeps_lookup_") + QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_').remove(u','));
            d.btnOK->click();
        });
        QCOMPARE(before, QStringLiteral("нет"));
        QVERIFY(opened);
        QCOMPARE(seen, shown);
        // Only a new value left by Tab asks for a name; known values and Escape do not.
        QCOMPARE(asked, typed == QStringLiteral("Инженер") && leave == Qt::Key_Tab ? 1 : 0);
        if (leave == Qt::Key_Tab) QVERIFY2(focus != field, qPrintable(focus));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // Reads the dictionary text behind the stored key, or the raw key when no entry matches:
        // Бухгалтер's key gives "Бухгалтер", and "-3" gives "-3".
        QCOMPARE(one(QStringLiteral("select coalesce(r.\"fValue\", p.\"f%2\") from \"tPeople\" p left join \"tRefStr\" r on r.\"fObject\" = p.\"f%2\" and r.\"fObject\" <> '-3' "
                                    "where p.\"fObject\" = '%1'").arg(id, field)),
                 stored);
    }

    // A new person starts in the city of the office, from the offices'
    // dictionary that people share.
    void aNewPersonStartsInItsOfficesCity() {
        // The city entry belongs to the offices' dictionary, yet the new person's City lookup must
        // show it.
        const QString city = addDictionaryValue(QStringLiteral("Office"), QStringLiteral("City"), QStringLiteral("Тверь"));
        const QString office = add("O", QStringLiteral("Office"), QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\") values ('{id}', '%1', 'Филиал', '%2')")
                                                                      .arg(m_contact, city));
        contacts()->RefreshAll();
        QString id, shown;
        newPerson(office, [&](TfrmDataDlg &d) {
            id = d.RecordID();
            auto *combo = editorOf<TNewDBLookupComboBox>(d, QStringLiteral("City"));
            QVERIFY(combo);
            shown = combo->Text();
            // Typing without moving the focus lands in the dialog's first field, and the stored
            // fSecondName shows that field is the surname.
            typeText(QStringLiteral("Смирнова"));
            SaveWidgetShot(&d, QStringLiteral("editorkeeps_new_person_city"));
            d.btnOK->click();
        });
        QCOMPARE(shown, QStringLiteral("Тверь"));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        QCOMPARE(one(QStringLiteral("select \"fCity\" from \"tPeople\" where \"fObject\" = '%1'").arg(id)), city);
        QCOMPARE(one(QStringLiteral("select \"fSecondName\" from \"tPeople\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("Смирнова"));
    }

    // The dictionary window of a person's city lists the offices' cities.
    void thePeoplesCityDictionaryIsTheOffices() {
        addDictionaryValue(QStringLiteral("Office"), QStringLiteral("City"), QStringLiteral("Псков"));
        QAction *item = nullptr;
        QStringList seen;
        // Looks through every dictionary submenu for the person's city item, ignoring the
        // accelerator "&"; seen lists them all in case the item is missing.
        for (QMenu *table : frmMain->mitDict->findChildren<QMenu *>())
            for (QAction *a : table->actions()) {
                seen << table->title() + u'/' + a->text();
                if (table->title().remove(u'&') == QStringLiteral("Человек") && a->text().remove(u'&') == QStringLiteral("Город")) item = a;
            }
        QVERIFY2(item, qPrintable(seen.join(u',')));
        QStringList listed;
        TfrmDictionary::ModalHook = [&](TfrmDictionary &d) {
            DataSetModel *m = d.grdDict->DataSource();
            // Reads the value column of every row the dictionary window shows, then closes the
            // window with reject.
            for (int r = 0; r < m->rowCount(); ++r) listed << m->displayText(r, m->fieldIndex(QStringLiteral("fValue")));
            d.reject();
        };
        auto reset = qScopeGuard([] { TfrmDictionary::ModalHook = nullptr; });
        activate();
        item->trigger();
        QVERIFY2(listed.contains(QStringLiteral("Псков")), qPrintable(listed.join(u',')));
    }
};

int main(int argc, char **argv) {
    // Small-screen setup runs before the QApplication exists, and Russian setup after it, which is
    // why this file has its own main rather than QTEST_MAIN.
    UseSmallScreen();
    QApplication app(argc, argv);
    // Fixing the DPI at 96 keeps pixel sizes the same on every machine, so the width checks
    // compare like with like.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    UseRussianQt();
    TestEditorKeeps test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_editorkeeps.moc"
