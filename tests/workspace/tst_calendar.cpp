/*
 * Drives the main window's calendar page offscreen against a database the fixture starts, by
 * clicking week-grid cells, pressing shortcuts and reading the calendar data set and the page's
 * widgets. initTestCase writes a contact, office and person, three events today, a stage three
 * days ahead, an own note five days ahead and another user's note today, then opens the window.
 * Later slots read the ids it kept in members and add rows of their own, and QtTest runs the slots
 * in declaration order. Some slots switch the "view/all/contact" setting and call
 * SetCalendarUserMacros, then set it back to "0" so later slots see only own records. Helpers turn
 * a date into a week-grid cell, make a calendar row current and focused, and run the older
 * statements from an XML test file so their rows can be compared column by column.
 */
#include "AppServices.h"
#include "Cp1251.h"
#include "DataSetModel.h"
#include "FbTransaction.h"
#include "QDDBGrid.h"
#include "RealDatabase.h"
#include "TestDb.h"
#include "TestFiles.h"
#include "UcmpQDWeekGrid.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfmeCalendar.h"
#include "UfmeContact.h"
#include "UfmeProject.h"
#include "UfrmDataDlg.h"
#include "UfrmMain.h"
#include "UfrmNote.h"
#include "UprgWidgetUtils.h"
#include "UqdValue.h"
#include "UqdXmlDom.h"
#include "MainWindowFixture.h"
#include "WidgetShots.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

// The calendar page in the main window on a launcher-made database, driven
// offscreen as the user drives it.
class TestCalendar : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // References bound at construction to the fixture's second database, error list, question list
    // and answer flag; they work because m_fix is declared before them and so is built first.
    std::unique_ptr<TestDb> &m_other = m_fix.other;
    QStringList &m_errors = m_fix.errors;
    QStringList &m_questions = m_fix.questions;
    // Set by the delete test before Ctrl+Delete: with false the note is still there afterwards,
    // with true it is gone.
    bool &m_answer = m_fix.answer;
    // The day number that DateValue::today() returns; every date in the slots is this plus or
    // minus whole days.
    double m_today = 0;
    // Ids returned by add in initTestCase and looked up by the later slots.
    QString m_contact, m_office, m_people, m_project;
    QString m_eventC, m_eventO, m_eventP, m_stage, m_ownNote, m_otherNote;
    // Filled by the first data row of the mixed-day test and reused unchanged by the second, so
    // the rows are inserted only once.
    QStringList m_mixedDay;   // the entries of the day of every kind, in time order

    // Null if the frame is not a TfmeCalendar; initTestCase checks it once after the window opens.
    TfmeCalendar *page() const { return qobject_cast<TfmeCalendar *>(frmMain->fmeCalendar); }
    // The data set behind the day list; its current row is what the shortcuts and menu items act
    // on.
    FbDataSet &cal() const { return dtmWork->qryCalendar; }
    QString user() const { return m_fix.user(); }
    QString group() const { return m_fix.group(); }
    // Builds a "yyyy-MM-dd hh:mm:ss" literal for the inserts, with 10:00:00 when no time is given.
    // For example, day(m_today + 3) is that date's text followed by " 10:00:00".
    static QString day(double d, const char *time = "10:00:00") {
        return DateValue::toDate(d).toString(QStringLiteral("yyyy-MM-dd ")) + QLatin1String(time);
    }
    // The SQL carries '{id}' where the new row's id goes; the returned value is what the slots
    // then compare with fObject.
    QString add(const char *prefix, const QString &table, const QString &sql) { return m_fix.add(prefix, table, sql); }
    QString one(const QString &sql) { return m_fix.one(sql); }
    // The week grid's cell of a date.
    void clickDay(double date) {
        TqdWeekGrid *g = page()->grdWeek;
        // Whole days from the grid's first shown date, rounded so that a fractional day value
        // still lands on one cell. Both cell indices are offset by one: a date 10 days after
        // StartDate gives d = 10, so the indices are 4 and 2. A date before StartDate gives a
        // negative d.
        const int d = static_cast<int>(std::lround(date - g->StartDate()));
        QTest::mouseClick(g, Qt::LeftButton, {}, g->CellRect(d % 7 + 1, d / 7 + 1).center());
    }
    // Moves the data set's current row to the matching fObject and returns false when no held row
    // has it.
    bool locateEntry(const QString &id) { return cal().locate(QStringLiteral("fObject"), Variant(id)); }
    QStringList listedIds() const {
        QStringList ids;
        // Ids are trimmed so they compare equal to the strings add returned.
        for (int r = 0; r < cal().recordCount(); ++r) ids << cal().rowValue(r, cal().fieldByName(QStringLiteral("fObject"))->index()).toString().trimmed();
        return ids;
    }
    // Every row the data set holds, its first columns joined as text.
    static QStringList heldRows(FbDataSet &ds, int columns) {
        QStringList rows;
        for (int r = 0; r < ds.recordCount(); ++r) {
            QStringList cols;
            for (int i = 0; i < columns; ++i) {
                const Variant v = ds.rowValue(r, i);
                cols << (v.isNull() ? QStringLiteral("<null>") : v.toString());
            }
            rows << cols.join(u'|');
        }
        return rows;
    }
    // The rows of a data set's select as databases made before the day
    // procedure hold it, on the window's own connection; its column count in columns.
    static QStringList olderRows(const QString &dataset, const QHash<QString, QString> &macros, const QHash<QString, Variant> &params, int &columns) {
        // QFINDTESTDATA looks the file up among the test's data. A missing file gives a
        // single-entry list that no expected row list will match.
        QFile f(QFINDTESTDATA("older_calendar_statements.xml"));
        if (!f.open(QIODevice::ReadOnly)) return {QStringLiteral("no older statements")};
        // The file is read as cp1251 text.
        const QString all = Cp1251::decode(f.readAll());
        const qsizetype at = all.indexOf(QStringLiteral("<dataset>%1</dataset>").arg(dataset));
        // Finds the first select after the named dataset tag; the +8 skips the "<select>" tag
        // itself.
        const qsizetype from = all.indexOf(QLatin1String("<select>"), at) + 8;
        QString sql = all.mid(from, all.indexOf(QLatin1String("</select>"), from) - from);
        // Only the hex entities for > and < are turned back into characters before the SQL runs.
        sql.replace(QStringLiteral("&#x3E;"), QStringLiteral(">")).replace(QStringLiteral("&#x3C;"), QStringLiteral("<"));
        // A read transaction on the window's own connection, committed once every row has been
        // read.
        FbTransaction t(&dtmMain->dtbMain, {QStringLiteral("read")});
        t.start();
        FbStatement st(&dtmMain->dtbMain, &t);
        st.setSql(sql);
        // Macros replace text placeholders such as user_event with whole conditions before
        // execution.
        for (auto it = macros.begin(); it != macros.end(); ++it) st.setMacro(it.key(), it.value());
        // A parameter is set only if the statement has it, so one map can serve statements that
        // use only some of them.
        for (auto it = params.begin(); it != params.end(); ++it)
            if (st.hasParam(it.key())) st.setParam(it.key(), it.value());
        st.execute();
        // Passed back so the caller compares only this many leading columns of the newer data set.
        columns = st.fieldCount();
        QStringList rows;
        for (; !st.eof(); st.next()) {
            QStringList cols;
            for (int i = 0; i < st.fieldCount(); ++i) cols << (st.isNull(i) ? QStringLiteral("<null>") : st.value(i).toString());
            rows << cols.join(u'|');
        }
        st.close();
        t.commit();
        return rows;
    }
    // A failed locate stops the test right there.
    void selectRow(const QString &id) {
        QVERIFY(locateEntry(id));
        // Shortcuts go to the active window; a closed dialog may have left none.
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
        TQDDBGrid *g = page()->grdCalendar;
        g->setFocus();
        // The grid row follows the data set's recNo. The current column is kept, or column 0 is
        // used when there is no current index (column -1).
        g->setCurrentIndex(g->model()->index(cal().recNo(), g->currentIndex().column() < 0 ? 0 : g->currentIndex().column()));
    }

private slots:
    void initTestCase() {
        // An empty string means the database is up; any other text is the reason it is not.
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_today = DateValue::today();

        // A contact with an office and a person, one event each, a stage and
        // a note of each of two users, on known days.
        m_contact = add("C", QStringLiteral("Contact"), QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '%1', 'Ромашка')").arg(group()));
        m_office = add("O", QStringLiteral("Office"), QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', 'Склад')").arg(m_contact));
        m_people = add("P", QStringLiteral("People"), QStringLiteral("insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fFirstName\", \"fLastName\") "
                                                                   "values ('{id}', '%1', '%2', 'Сидоров', 'Иван', 'Петрович')").arg(m_contact, m_office));
        // fRef names the owner the event belongs to (contact, office or person), and done goes
        // into fDone as 0 or 1.
        auto event = [this](const QString &ref, double d, const char *time, int done) {
            return add("E", QStringLiteral("Event"), QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                                                   "values ('{id}', '%1', '%2', '%3', 'Звонок', %4, '-3')").arg(m_contact, ref, day(d, time)).arg(done));
        };
        // Times 09:00, 11:00 and 14:10 set today's order, which both the first slot and the
        // event-list check rely on.
        m_eventC = event(m_contact, m_today, "09:00:00", 0);
        m_eventO = event(m_office, m_today, "11:00:00", 1);
        m_eventP = event(m_people, m_today, "14:10:00", 0);
        m_project = add("J", QStringLiteral("Project"), QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                                                      "values ('{id}', '%1', '-3', 'Стройка', current_timestamp, 1)").arg(user()));
        // The stage is three days ahead at the default 10:00.
        m_stage = add("S", QStringLiteral("Stage"), QStringLiteral("insert into \"tStage\" (\"fObject\", \"fProject\", \"fName\", \"fDateTime\", \"fDone\", \"fClose\") "
                                                                  "values ('{id}', '%1', 'Фундамент', '%2', 0, 1)").arg(m_project, day(m_today + 3)));
        // The own note is five days ahead. The other user's note is today, so the own view must
        // leave it out of today's list.
        m_ownNote = add("N", QStringLiteral("Note"), QStringLiteral("insert into \"tNote\" (\"fObject\", \"fUser\", \"fDateTime\", \"fText\") values ('{id}', '%1', '%2', 'Своя заметка')")
                                                       .arg(user(), day(m_today + 5)));
        // The other user is in the same group, so only the user filter tells the two notes apart.
        const QString otherUser = add("U", QStringLiteral("User"), QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('{id}', '%1', 'Пётр', 'NN')").arg(group()));
        m_otherNote = add("N", QStringLiteral("Note"), QStringLiteral("insert into \"tNote\" (\"fObject\", \"fUser\", \"fDateTime\", \"fText\") values ('{id}', '%1', '%2', 'Чужая заметка')")
                                                         .arg(otherUser, day(m_today)));

        // The window opens after the inserts so the page reads these rows when it first shows.
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(page());
        // Any error the fixture caught while the window opened or the page switched fails the
        // setup.
        frmMain->pgcMain->setCurrentWidget(frmMain->shtCalendar);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    void cleanupTestCase() { m_fix.stop(); }

    void pageOpensOnTodayWithTheWeekOfFiftyDaysAgoFirst() {
        TfmeCalendar *p = page();
        const QDate back = DateValue::toDate(m_today - 50);
        // The grid starts on the Monday of the week holding the day 50 days back; dayOfWeek counts
        // Monday as 1. If that day is a Thursday (4), addDays(-3) gives the Monday.
        QCOMPARE(DateValue::toDate(p->grdWeek->StartDate()), back.addDays(1 - back.dayOfWeek()));
        QCOMPARE(p->grdWeek->SelectedDate(), m_today);
        QCOMPARE(p->grdWeek->width(), p->grdWeek->sizeHint().width());
        QVERIFY(p->grdWeek->width() > 236);
        // Checks the model's consistency for as long as the tester lives.
        QAbstractItemModelTester tester(dtmWork->srcCalendar(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Today: three events and the other user's note is not listed.
        QStringList ids;
        for (int r = 0; r < cal().recordCount(); ++r) ids << cal().rowValue(r, cal().fieldByName(QStringLiteral("fObject"))->index()).toString().trimmed();
        // Time order: 09:00, 11:00, 14:10. The other user's note, also today, is filtered out in
        // the own view.
        QCOMPARE(ids, (QStringList{m_eventC, m_eventO, m_eventP}));
        // Lets pending paints finish before the shot.
        QTest::qWait(50);
        SaveWidgetShot(frmMain, QStringLiteral("calendar_page"));
    }

    void plannedDaysAreMarkedExactly() {
        TfmeCalendar *p = page();
        p->RefreshMarks();
        for (int d = -20; d < 20; ++d) {
            // Within the 40 days from -20 to 19, only today (events), +3 (stage) and +5 (own note)
            // hold own entries at this point in the run.
            const bool planned = d == 0 || d == 3 || d == 5;
            // GetDayInfo returns more than zero for a planned day; the failure message gives the
            // offset.
            QVERIFY2((p->GetDayInfo(m_today + d) > 0) == planned, qPrintable(QString::number(d)));
        }
    }

    void marksAreReadOneQueryPerFourteenDayBlock() {
        TfmeCalendar *p = page();
        // Drops the cached marks so that the counter below counts only this slot's reads.
        p->RefreshMarks();
        const int before = p->InfoQueries();
        // Day numbers 28 .. 41 make one block, 42 starts the next.
        const double b = std::floor(m_today / 14) * 14 + 28;
        p->GetDayInfo(b);
        p->GetDayInfo(b + 13);
        QCOMPARE(p->InfoQueries() - before, 1);
        p->GetDayInfo(b + 14);
        QCOMPARE(p->InfoQueries() - before, 2);
        // A day without rows is cached as nothing planned, and not asked again.
        QCOMPARE(p->GetDayInfo(b + 20), 0);
        p->GetDayInfo(b + 20);
        QCOMPARE(p->InfoQueries() - before, 2);
        // After RefreshMarks the same day costs a new query, making three.
        p->RefreshMarks();
        p->GetDayInfo(b + 20);
        QCOMPARE(p->InfoQueries() - before, 3);
    }

    void entryDetailsAndGoToOwner_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("heading");
        // The tab index that "go to owner" is expected to open: 0 for events, 1 for the stage, 2
        // for the note.
        QTest::addColumn<int>("page");
        QTest::newRow("contact's event") << "eventC" << QStringLiteral("Контакт: Ромашка\r\n") << 0;
        QTest::newRow("office's event") << "eventO" << QStringLiteral("Офис: Склад\r\nКонтакт: Ромашка\r\n") << 0;
        QTest::newRow("person's event") << "eventP"
                                        << QStringLiteral("Контактное лицо: Сидоров И. П.\r\nОфис: Склад\r\nКонтакт: Ромашка\r\n") << 0;
        // An empty heading means the detail text must not start with the contact line.
        QTest::newRow("stage") << "stage" << QString() << 1;
        QTest::newRow("note") << "note" << QString() << 2;
    }
    void entryDetailsAndGoToOwner() {
        QFETCH(QString, which);
        QFETCH(QString, heading);
        QFETCH(int, page);
        const QHash<QString, QString> ids{{QStringLiteral("eventC"), m_eventC}, {QStringLiteral("eventO"), m_eventO}, {QStringLiteral("eventP"), m_eventP},
                                           {QStringLiteral("stage"), m_stage}, {QStringLiteral("note"), m_ownNote}};
        const QString id = ids.value(which);
        frmMain->pgcMain->setCurrentWidget(frmMain->shtCalendar);
        // The stage and the own note are the only entries on their days, three and five days
        // ahead; the events are today.
        const double d = which == QLatin1String("stage") ? m_today + 3 : which == QLatin1String("note") ? m_today + 5 : m_today;
        clickDay(d);
        // The click stores the chosen day under aCalendarDate in the main values.
        QCOMPARE(GetValueByPath(&dtmMain->Values(), QStringLiteral("aCalendarDate")).toDateValue(), d);
        selectRow(id);
        // The entry carries its own whole text (an event's or a stage's
        // description, a note's text), which the note editor loads.
        const QString own = which == QLatin1String("note") ? QStringLiteral("Своя заметка") : which == QLatin1String("stage") ? QString() : QStringLiteral("Звонок");
        // The stage was inserted without fDesc, so its own text is empty.
        QCOMPARE(cal().fieldByName(QStringLiteral("fText"))->asString(), own);
        const QString text = this->page()->edtContactDetail->toPlainText();
        // Either line-break form is accepted, since the text edit may turn CRLF into LF.
        if (!heading.isEmpty()) QVERIFY2(text.startsWith(QString(heading).replace(QStringLiteral("\r\n"), QStringLiteral("\n"))) || text.startsWith(heading), qPrintable(text));
        else QVERIFY2(!text.startsWith(QStringLiteral("Контакт")), qPrintable(text));
        if (which == QLatin1String("eventP")) SaveWidgetShot(frmMain, QStringLiteral("calendar_person_event"));
        // "Перейти" from the menu.
        this->page()->pumCalendarPopup();
        this->page()->N2->trigger();
        QCOMPARE(frmMain->pgcMain->currentIndex(), page);
        TdtmWork &w = *dtmWork;
        // The current row's trimmed fObject, or empty when the data set is inactive or holds no
        // rows.
        auto cur = [](FbDataSet &ds) { return ds.isActive() && !ds.isEmpty() ? ds.fieldByName(QStringLiteral("fObject"))->asString().trimmed() : QString(); };
        // After the jump, every owner list up the chain must be positioned: contact, then office,
        // then person, then the event itself.
        if (page == 0) {
            QCOMPARE(cur(w.qryContact), m_contact);
            if (which != QLatin1String("eventC")) QCOMPARE(cur(w.qryOffice), m_office);
            if (which == QLatin1String("eventP")) QCOMPARE(cur(w.qryPeople), m_people);
            QCOMPARE(cur(w.qryEvent), id);
        } else if (page == 1) {
            QCOMPARE(cur(w.qryProject), m_project);
            QCOMPARE(cur(w.qryStage), id);
        }
        // The owner's list takes the focus on its page.
        QWidget *list = page == 0 ? static_cast<QWidget *>(frmMain->fmeContact->grdEvent)
                        : page == 1 ? static_cast<QWidget *>(frmMain->fmeProject->grdStage) : nullptr;
        if (list) QCOMPARE(frmMain->focusWidget(), list);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    // A day with an event, a stage and a note: each row tells when and what
    // it is and what the user wrote, and its details show the entry's own fields.
    void aDayShowsEachEntrysTimeKindAndText() {
        const double d = m_today + 12;
        // A type row, so that the details can show the type's name.
        const QString type = add("T", QStringLiteral("EventType"), QStringLiteral("insert into \"tEventType\" (\"fObject\", \"fName\") values ('{id}', 'Звонок')"));
        // fDuration 5400 seconds is 1.5 hours, which the details show as 01:30. fRef is the
        // contact itself.
        const QString event = add("E", QStringLiteral("Event"), QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDuration\", \"fType2\", \"fType\", \"fDesc\", \"fDone\", \"fResult\") "
                                                                            "values ('{id}', '%1', '%1', '%2', 5400, '%3', '-3', 'Обсудить поставку', 0, 'Согласовали')")
                                                          .arg(m_contact, day(d, "09:15:00"), type));
        // fDone 40 appears in the details as the percentage line.
        const QString stage = add("S", QStringLiteral("Stage"), QStringLiteral("insert into \"tStage\" (\"fObject\", \"fProject\", \"fName\", \"fDateTime\", \"fDone\", \"fClose\", \"fDesc\") "
                                                                            "values ('{id}', '%1', 'Кровля', '%2', 40, 0, 'Покрыть крышу')").arg(m_project, day(d, "11:00:00")));
        const QString note = add("N", QStringLiteral("Note"), QStringLiteral("insert into \"tNote\" (\"fObject\", \"fUser\", \"fDateTime\", \"fText\") values ('{id}', '%1', '%2', 'Купить цветы')")
                                                        .arg(user(), day(d, "16:40:00")));
        // Enlarged for the shot and set back to 1000x700 at the end.
        frmMain->resize(1024, 768);
        frmMain->pgcMain->setCurrentWidget(frmMain->shtCalendar);
        clickDay(d);
        QCOMPARE(listedIds(), (QStringList{event, stage, note}));
        TQDDBGrid *g = page()->grdCalendar;
        QStringList titles;
        for (int i = 0; i < g->ColumnCount(); ++i)
            if (g->Column(i)->Visible()) {
                titles << g->Column(i)->DisplayTitle().trimmed();
                // Every visible column must show a title of its own rather than its bare field
                // name.
                QVERIFY2(g->Column(i)->DisplayTitle() != g->Column(i)->FieldName, qPrintable(g->Column(i)->FieldName));
            }
        QVERIFY2(titles.contains(QStringLiteral("Время")) && titles.contains(QStringLiteral("Вид")) && titles.contains(QStringLiteral("Текст")), qPrintable(titles.join(u',')));
        DataSetModel *m = g->DataSource();
        // Reads a row's displayed text through the model, found by field name.
        auto shown = [m](int row, const char *field) { return m->index(row, m->fieldIndex(QLatin1String(field))).data().toString().trimmed(); };
        const QStringList times{QStringLiteral("09:15"), QStringLiteral("11:00"), QStringLiteral("16:40")};
        const QStringList kinds{QStringLiteral("Звонок"), QStringLiteral("Стадия"), QStringLiteral("Заметка")};
        const QStringList texts{QStringLiteral("Обсудить поставку"), QStringLiteral("Кровля"), QStringLiteral("Купить цветы")};
        const QList<QStringList> details{
            {QStringLiteral("Контакт: Ромашка"), QStringLiteral("Длительность: 01:30"), QStringLiteral("Тип: Звонок"), QStringLiteral("Описание: Обсудить поставку"),
             QStringLiteral("Результат: Согласовали")},
            {QStringLiteral("Название: Кровля"), QStringLiteral("Выполнено, %: 40"), QStringLiteral("Описание: Покрыть крышу")},
            {QStringLiteral("Текст: Купить цветы")}};
        for (int row = 0; row < 3; ++row) {
            QCOMPARE(shown(row, "fTime"), times[row]);
            QCOMPARE(shown(row, "fKindName"), kinds[row]);
            QCOMPARE(shown(row, "fSummary"), texts[row]);
            // A click on the row shows its details.
            QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(row, m->fieldIndex(QStringLiteral("fSummary")))).center());
            QCOMPARE(cal().recNo(), row);
            const QString text = page()->edtContactDetail->toPlainText();
            for (const QString &line : details[row]) QVERIFY2(text.contains(line), qPrintable(text));
            if (row == 0) SaveWidgetShot(frmMain, QStringLiteral("calendar_day_of_every_kind"));
        }
        frmMain->resize(1000, 700);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    void anotherUsersNoteCanBeNeitherEditedNorDeleted() {
        frmMain->pgcMain->setCurrentWidget(frmMain->shtCalendar);
        // The other user's note shows when all users' records are viewed.
        dtmMain->Settings()->ForceChild(QStringLiteral("view"))->ForceChild(QStringLiteral("all"))->ForceChild(QStringLiteral("contact"))->Content().SetString(QStringLiteral("1"));
        dtmWork->SetCalendarUserMacros();
        clickDay(m_today);
        selectRow(m_otherNote);
        page()->pumCalendarPopup();
        // Both menu items are expected to be disabled for another user's note.
        QVERIFY(!page()->N5->isEnabled());
        QVERIFY(!page()->N6->isEnabled());
        int shown = 0;
        // Counts any data dialog that opens and rejects it; the scope guard clears the hook
        // however the slot ends.
        TfrmDataDlg::ModalHook = [&shown](TfrmDataDlg &d) {
            ++shown;
            d.reject();
        };
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        m_questions.clear();
        // Ctrl+E and Ctrl+Delete on the other user's note must open no dialog and ask no question,
        // and the row must stay.
        QTest::keyClick(page()->grdCalendar, Qt::Key_E, Qt::ControlModifier);
        QTest::keyClick(page()->grdCalendar, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(shown, 0);
        QCOMPARE(m_questions.size(), 0);
        QCOMPARE(one(QStringLiteral("select count(*) from \"tNote\" where \"fObject\" = '%1'").arg(m_otherNote)), QStringLiteral("1"));
        // An event is never deleted as a note.
        selectRow(m_eventC);
        // On an event row, Ctrl+Delete must leave the tEvent row in place.
        QTest::keyClick(page()->grdCalendar, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(one(QStringLiteral("select count(*) from \"tEvent\" where \"fObject\" = '%1'").arg(m_eventC)), QStringLiteral("1"));
        dtmMain->Settings()->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("all"))->ChildByName(QStringLiteral("contact"))->Content().SetString(QStringLiteral("0"));
        dtmWork->SetCalendarUserMacros();
        // Marks are read again so that the days carry the own-view marks.
        page()->RefreshMarks();
    }

    void aSavedNoteMarksItsDayAndDeletingTheLastUnmarksIt() {
        TfmeCalendar *p = page();
        const double d = m_today + 9;
        // Nine days ahead starts with no entries.
        QCOMPARE(p->GetDayInfo(d), 0);
        clickDay(d);
        int shown = 0;
        // Fills the note's Text editor and presses OK, checking the dialog's title first.
        TfrmDataDlg::ModalHook = [&shown, this](TfrmDataDlg &dlg) {
            ++shown;
            QCOMPARE(dlg.windowTitle(), QStringLiteral("Заметка"));
            auto *text = qobject_cast<QPlainTextEdit *>(dlg.Layout->RowByName(QStringLiteral("Text"))->Editor());
            text->setPlainText(QStringLiteral("Купить цемент"));
            QTest::qWait(20);
            SaveWidgetShot(&dlg, QStringLiteral("dialog_note"));
            QTest::mouseClick(dlg.btnOK, Qt::LeftButton);
        };
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        page()->grdCalendar->setFocus();
        // Ctrl+Insert on the list makes a note for the selected day.
        QTest::keyClick(page()->grdCalendar, Qt::Key_Insert, Qt::ControlModifier);
        QCOMPARE(shown, 1);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        const QString id = one(QStringLiteral("select \"fObject\" from \"tNote\" where \"fText\" = 'Купить цемент'"));
        // The note's stored date must be the clicked day, compared as dd.MM.yyyy text.
        QCOMPARE(one(QStringLiteral("select cast(\"fDateTime\" as date) from \"tNote\" where \"fObject\" = '%1'").arg(id)),
                 DateValue::toDate(d).toString(QStringLiteral("dd.MM.yyyy")));
        QVERIFY(p->GetDayInfo(d) > 0);
        QVERIFY(locateEntry(id));

        // No keeps it; Yes deletes it and the day loses its mark.
        selectRow(id);
        // On failure, shows the row's fUser, the fixture's user and fKind.
        QVERIFY2(page()->OwnNoteCurrent(), qPrintable(cal().fieldByName(QStringLiteral("fUser"))->asString() + u'/' + user() + u'/' + cal().fieldByName(QStringLiteral("fKind"))->asString()));
        m_answer = false;
        QTest::keyClick(page()->grdCalendar, Qt::Key_Delete, Qt::ControlModifier);
        QCOMPARE(one(QStringLiteral("select count(*) from \"tNote\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("1"));
        m_answer = true;
        m_questions.clear();
        QTest::keyClick(page()->grdCalendar, Qt::Key_Delete, Qt::ControlModifier);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
        // The Yes path asks exactly one question before deleting.
        QCOMPARE(m_questions.size(), 1);
        QCOMPARE(one(QStringLiteral("select count(*) from \"tNote\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("0"));
        // The deletion clears the day's mark without the test calling RefreshMarks.
        QCOMPARE(p->GetDayInfo(d), 0);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    // Days far ahead are read only when their weeks come into view: paging
    // down shows their marks, and clicking such a day lists its entries.
    void weeksPagedIntoViewShowTheirMarksAndDayLists() {
        TfmeCalendar *p = page();
        TqdWeekGrid *g = p->grdWeek;
        // Past the weeks shown and past the block of marks their last day read.
        const double start = g->StartDate();
        // One less than the row count is the number of week rows compared with in the paging loop
        // and the offset check.
        const int weeks = g->RowCount() - 1;
        // 20 days past the last shown week. With 6 week rows, that is 42 + 20 = 62 days after the
        // first shown day.
        const double d = start + weeks * 7 + 20;
        const QString note = add("N", QStringLiteral("Note"), QStringLiteral("insert into \"tNote\" (\"fObject\", \"fUser\", \"fDateTime\", \"fText\") values ('{id}', '%1', '%2', 'Далёкая заметка')")
                                                                 .arg(user(), day(d)));
        const QString event = add("E", QStringLiteral("Event"), QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\") "
                                                                   "values ('{id}', '%1', '%1', '%2', 'Далёкий звонок', 0, '-3')").arg(m_contact, day(d, "08:15:00")));
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
        g->setFocus();
        int pages = 0;
        // Pages down until d falls inside the shown weeks, at most 20 times. Each page is expected
        // to move the start by weeks * 7 days.
        while (d - g->StartDate() >= weeks * 7 && pages < 20) {
            QTest::keyClick(g, Qt::Key_PageDown);
            ++pages;
        }
        QCOMPARE(g->StartDate() - start, pages * weeks * 7.0);
        auto cellOf = [g](double date) {
            const int off = static_cast<int>(std::lround(date - g->StartDate()));
            return g->CellRect(off % 7 + 1, off / 7 + 1);
        };
        const QImage shot = g->grab().toImage();
        // A planned day's cell is expected to show pure red one pixel inside its top-left corner.
        const QColor mark(255, 0, 0);
        QCOMPARE(shot.pixelColor(cellOf(d).topLeft() + QPoint(1, 1)), mark);
        // A shown neighbour with nothing planned stays unmarked.
        const double free = std::lround(d - g->StartDate()) > 0 ? d - 1 : d + 1;
        QVERIFY(shot.pixelColor(cellOf(free).topLeft() + QPoint(1, 1)) != mark);
        QTest::mouseClick(g, Qt::LeftButton, {}, cellOf(d).center());
        QCOMPARE(g->SelectedDate(), d);
        // Waits until the day's two rows reach the model.
        QTRY_COMPARE(p->grdCalendar->model()->rowCount(), 2);
        QStringList ids;
        for (int r = 0; r < cal().recordCount(); ++r) ids << cal().rowValue(r, cal().fieldByName(QStringLiteral("fObject"))->index()).toString().trimmed();
        // The event at 08:15 comes before the note at the default 10:00.
        QCOMPARE(ids, (QStringList{event, note}));
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }

    void layoutSurvivesARestart() {
        TfmeCalendar *p = page();
        frmMain->pgcMain->setCurrentWidget(frmMain->shtCalendar);
        // Sets the splitter to 120 and waits until reading it back gives that value.
        TfmeSection::LoadSplitSize(p->Splitter1, 120);
        QTRY_COMPARE(TfmeSection::SavedSplitSize(p->Splitter1), 120);
        p->grdCalendar->Column(0)->SetWidth(77);
        p->SaveLayout();
        // SaveLayout is expected to store the splitter size under
        // sections/fmeCalendar/splitters/Splitter1/size.
        TqdNode *node = dtmMain->Visual()->ChildByName(QStringLiteral("sections"))->ChildByName(QStringLiteral("fmeCalendar"));
        QCOMPARE(node->ChildByName(QStringLiteral("splitters"))->ChildByName(QStringLiteral("Splitter1"))->ChildByName(QStringLiteral("size"))->Content().AsString(),
                 QStringLiteral("120"));
        // A fresh page loads what was saved; 0 or less keeps the design.
        auto *fresh = new TfmeCalendar(frmMain->shtCalendar);
        fresh->resize(654, 430);
        fresh->show();
        fresh->LoadLayout();
        QTRY_COMPARE(TfmeSection::SavedSplitSize(fresh->Splitter1), 120);
        QCOMPARE(fresh->grdCalendar->Column(0)->Width(), 77);
        auto *design = new TfmeCalendar(frmMain->shtCalendar);
        design->resize(654, 430);
        design->show();
        // The design size of a page that loaded nothing. Loading 0 or -5 must leave it unchanged.
        const int designed = TfmeSection::SavedSplitSize(design->Splitter1);
        for (int bad : {0, -5}) {
            TfmeSection::LoadSplitSize(design->Splitter1, bad);
            QCOMPARE(TfmeSection::SavedSplitSize(design->Splitter1), designed);
        }
        delete fresh;
        delete design;
    }

    // A day of every kind of entry, each at its own time, some of other
    // users and of another group: the page lists them in time order with
    // the values the earlier statements gave, in either view.
    void aDaysEntriesComeInTimeOrderAsTheEarlierStatementsGaveThem_data() {
        QTest::addColumn<bool>("all");
        // Each row sets the view setting; the expected ids and macro conditions follow from it.
        QTest::newRow("own records") << false;
        QTest::newRow("all users' records") << true;
    }
    void aDaysEntriesComeInTimeOrderAsTheEarlierStatementsGaveThem() {
        QFETCH(bool, all);
        // Eight days back holds no other slot's rows.
        const double d = m_today - 8;
        if (m_mixedDay.isEmpty()) {
            // The group id is a fixed literal, so the rows must only be inserted once.
            const QString otherGroup = QStringLiteral("GCAL00000001");
            m_fix.other->exec(QStringLiteral("insert into \"tGroup\" (\"fObject\", \"fName\") values ('%1', 'Другие')").arg(otherGroup));
            const QString stranger = add("C", QStringLiteral("Contact"), QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '%1', 'Чужая фирма')").arg(otherGroup));
            const QString colleague = add("U", QStringLiteral("User"), QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('{id}', '%1', 'Ольга', 'NN')").arg(group()));
            const QString theirs = add("J", QStringLiteral("Project"), QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                                                                   "values ('{id}', '%1', '-3', 'Ремонт', current_timestamp, 1)").arg(colleague));
            // more supplies the SQL literals for fDesc, fDone and fDuration, nulls included.
            auto event = [this, d](const QString &contact, const QString &ref, const char *time, const QString &more) {
                return add("E", QStringLiteral("Event"), QStringLiteral("insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fType\", \"fDesc\", \"fDone\", \"fDuration\") "
                                                                       "values ('{id}', '%1', '%2', '%3', '-3', %4)").arg(contact, ref, day(d, time), more));
            };
            auto stage = [this, d](const QString &project, const char *time, int close) {
                return add("S", QStringLiteral("Stage"), QStringLiteral("insert into \"tStage\" (\"fObject\", \"fProject\", \"fName\", \"fDateTime\", \"fDone\", \"fClose\", \"fDesc\") "
                                                                       "values ('{id}', '%1', 'Смета', '%2', 40, %3, 'Посчитать')").arg(project, day(d, time)).arg(close));
            };
            auto note = [this, d](const QString &owner, const char *time) {
                return add("N", QStringLiteral("Note"), QStringLiteral("insert into \"tNote\" (\"fObject\", \"fUser\", \"fDateTime\", \"fText\") values ('{id}', '%1', '%2', 'Позвонить в банк')").arg(owner, day(d, time)));
            };
            // The times run from 07:45 to 13:00 in the same order as m_mixedDay below.
            const QString ownNote = note(user(), "07:45:00");
            const QString eventO = event(m_contact, m_office, "08:00:00", QStringLiteral("'Встреча', 0, null"));
            const QString eventC = event(m_contact, m_contact, "09:30:00", QStringLiteral("'Договор', 1, 3700"));
            const QString ownStage = stage(m_project, "10:15:00", 1);
            const QString theirStage = stage(theirs, "10:45:00", 0);
            const QString theirNote = note(colleague, "11:30:00");
            const QString eventP = event(m_contact, m_people, "12:00:00", QStringLiteral("null, 0, null"));
            const QString strangers = event(stranger, stranger, "13:00:00", QStringLiteral("'Чужой звонок', 0, null"));
            // A reminder on eventC. The expected list still holds eventC once and in its own
            // place.
            m_fix.other->exec(QStringLiteral("insert into \"tRemind\" (\"fObject\", \"fRef\", \"fDateTime\", \"fActive\") values ('RCAL00000001', '%1', '%2', 1)").arg(eventC, day(d)));
            // Committed so that the window's own connection sees the rows.
            m_fix.other->t.commit();
            m_mixedDay = {ownNote, eventO, eventC, ownStage, theirStage, theirNote, eventP, strangers};
        }
        // The own view keeps the own note, the two events of the group's contact, the own stage
        // and the person's event. It drops the colleague's stage and note and the other group's
        // event.
        const QStringList expected = all ? m_mixedDay
                                         : QStringList{m_mixedDay[0], m_mixedDay[1], m_mixedDay[2], m_mixedDay[3], m_mixedDay[6]};
        dtmMain->Settings()->ForceChild(QStringLiteral("view"))->ForceChild(QStringLiteral("all"))->ForceChild(QStringLiteral("contact"))->Content().SetString(all ? QStringLiteral("1") : QStringLiteral("0"));
        // Sets the view back to own records and reapplies the macros even when a compare fails.
        const auto back = qScopeGuard([] {
            dtmMain->Settings()->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("all"))->ChildByName(QStringLiteral("contact"))->Content().SetString(QStringLiteral("0"));
            dtmWork->SetCalendarUserMacros();
        });
        dtmWork->SetCalendarUserMacros();
        frmMain->pgcMain->setCurrentWidget(frmMain->shtCalendar);
        // The paging slot moved the grid far ahead. Showing today again brings d's week back, so
        // clickDay's offset from StartDate is in range.
        page()->ShowDate(m_today);
        clickDay(d);
        QCOMPARE(page()->grdWeek->SelectedDate(), d);
        QCOMPARE(listedIds(), expected);
        // The owner column as the list shows it.
        DataSetModel *m = page()->grdCalendar->DataSource();
        // Row 1 is the office's event, shown under its contact's name; row 3 is the own stage,
        // shown under its project's name.
        QCOMPARE(m->value(1, m->fieldIndex(QStringLiteral("fOwnerName"))).toString().trimmed(), QStringLiteral("Ромашка"));
        QCOMPARE(m->value(3, m->fieldIndex(QStringLiteral("fOwnerName"))).toString().trimmed(), QStringLiteral("Стройка"));

        int columns = 0;
        // A condition that always holds, used for every macro when all users' records are shown.
        const QString none = QStringLiteral("(1=1)");
        // The macros repeat the own-view conditions: events by the contact's group, notes and
        // stages by user.
        const QStringList older = olderRows(QStringLiteral("Calendar"),
                                            {{QStringLiteral("user_event"), all ? none : QStringLiteral("(c.\"fGroup\" = :\"aGroup\")")},
                                             {QStringLiteral("user_note"), all ? none : QStringLiteral("(n.\"fUser\" = :\"aUser\")")},
                                             {QStringLiteral("user_stage"), all ? none : QStringLiteral("(p.\"fUser\" = :\"aUser\")")}},
                                            {{QStringLiteral("aCalendarDate"), Variant::fromDate(d)}, {QStringLiteral("aUser"), Variant(user())},
                                             {QStringLiteral("aGroup"), Variant(group())}},
                                            columns);
        QCOMPARE(older.size(), expected.size());
        // Only the older statement's columns are compared, as it gave them.
        QCOMPARE(heldRows(cal(), columns), older);

        // The main window's list of today, the same way.
        if (all) return;
        // With today's three events these make five entries. The other user's note is left out, as
        // the size check below expects.
        const QString todayNote = add("N", QStringLiteral("Note"), QStringLiteral("insert into \"tNote\" (\"fObject\", \"fUser\", \"fDateTime\", \"fText\") values ('{id}', '%1', '%2', 'Обед')").arg(user(), day(m_today, "12:30:00")));
        const QString todayStage = add("S", QStringLiteral("Stage"), QStringLiteral("insert into \"tStage\" (\"fObject\", \"fProject\", \"fName\", \"fDateTime\", \"fDone\", \"fClose\") "
                                                                                "values ('{id}', '%1', 'Кровля', '%2', 0, 0)").arg(m_project, day(m_today, "10:00:00")));
        frmMain->RefreshEventList();
        const QStringList olderList = olderRows(QStringLiteral("EventList"), {},
                                                {{QStringLiteral("aListDate"), Variant::fromDate(m_today)}, {QStringLiteral("aUser"), Variant(user())},
                                                 {QStringLiteral("aGroup"), Variant(group())}},
                                                columns);
        QCOMPARE(olderList.size(), 5);
        QCOMPARE(heldRows(dtmWork->qryEventList, columns), olderList);
        QStringList shown;
        // The first five characters hold each entry's hh:mm.
        for (int i = 0; i < frmMain->lcbEventList->count(); ++i) shown << frmMain->lcbEventList->itemText(i).left(5);
        QCOMPARE(shown, (QStringList{"09:00", "10:00", "11:00", "12:30", "14:10"}));
        Q_UNUSED(todayNote);
        Q_UNUSED(todayStage);
    }

    // A day with more entries than one read brings: clicking it reads its
    // first screen only; going to the end of the list reads the rest in time
    // order; clicking the same day again keeps the entry that was current.
    void aFullDayIsReadAsFarAsItIsShown() {
        // Ten days back holds no other slot's rows.
        const double d = m_today - 10;
        const int entries = 150;
        FbStatement fill(&m_fix.other->db, &m_fix.other->t);
        fill.setAutoStartTransaction(true);
        // Stops :i from being taken as a statement parameter.
        fill.setParamCheck(false);   // the block's own variables
        // Row i gets the id FULL plus i padded to 8 digits and a time 500 - 3i minutes after
        // midnight. Row 0 is at 08:20 and row 149 at 53 minutes past midnight, so later rows come
        // earlier in the day.
        fill.setSql(QStringLiteral("execute block as declare i integer = 0; begin\n"
                                         "  while (i < %1) do begin\n"
                                         "    insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\", \"fDateTime\", \"fDesc\", \"fDone\", \"fType\")\n"
                                         "      values ('FULL' || lpad(:i, 8, '0'), '%2', '%2', dateadd(minute, 500 - :i * 3, cast('%3' as timestamp)), 'Звонок ' || :i, 0, '-3');\n"
                                         "    execute procedure \"pObjectChanged\"('FULL' || lpad(:i, 8, '0'), 'Event');\n"
                                         "    i = i + 1; end\n"
                                         "end").arg(entries).arg(m_contact, day(d, "00:00:00")));
        fill.execute();
        fill.close();
        m_fix.other->t.commit();
        frmMain->pgcMain->setCurrentWidget(frmMain->shtCalendar);
        page()->ShowDate(m_today);
        clickDay(d);
        QCOMPARE(page()->grdWeek->SelectedDate(), d);
        // The first read brings fewer than the 150 rows.
        QVERIFY2(cal().recordCount() < entries, qPrintable(QString::number(cal().recordCount())));
        // Time order runs against the order the rows were written in.
        QCOMPARE(listedIds().value(0), QStringLiteral("FULL%1").arg(entries - 1, 8, 10, QLatin1Char('0')));
        TQDDBGrid *g = page()->grdCalendar;
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
        g->setFocus();
        // Ctrl+End moves to the list's end; the wait lasts until all 150 rows are held.
        QTest::keyClick(g, Qt::Key_End, Qt::ControlModifier);
        QTRY_COMPARE(cal().recordCount(), entries);
        // The last row in time order is FULL00000000 at 08:20.
        QCOMPARE(cal().fieldByName(QStringLiteral("fObject"))->asString().trimmed(), QStringLiteral("FULL00000000"));
        const int at = cal().fieldByName(QStringLiteral("fDateTime"))->index();
        // Checks that the times never decrease across all 150 rows.
        for (int r = 1; r < entries; ++r) QVERIFY(cal().rowValue(r - 1, at).toDateValue() <= cal().rowValue(r, at).toDateValue());
        // A click on the day already selected keeps the current row.
        clickDay(d);
        QCOMPARE(cal().fieldByName(QStringLiteral("fObject"))->asString().trimmed(), QStringLiteral("FULL00000000"));
        // Another day and back: the first screen again.
        clickDay(d + 1);
        clickDay(d);
        QVERIFY(cal().recordCount() < entries);
        QCOMPARE(cal().recNo(), 0);
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    }
};

// Creates the application and runs the slots. The moc include is needed because the Q_OBJECT class
// lives in this .cpp file.
QTEST_MAIN(TestCalendar)
#include "tst_calendar.moc"
