/*
 * Drives the date widgets through real input: the masked TQDDateEdit with its today and calendar
 * buttons, the modal TSelectDateDlg calendar, and the two-edit TqdDatePeriod. The Russian locale
 * and an error handler that collects messages are set once, and the messages are cleared before
 * each test. onNextDialog must be called before the action that opens a modal dialog, because its
 * queued action only runs inside that dialog's event loop. Form gives the edit a neighbour, so
 * that leaving it triggers validation.
 */
#include "PickDate.h"
#include "UcmpQDDateEdit.h"
#include "UqdCtrlDatePeriod.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>
#include <functional>

namespace {
// Converts a calendar day into the double date value that the controls use.
double day(int y, int m, int d) { return DateValue::fromDate(QDate(y, m, d)); }

// Runs action on the modal dialog that the next call opens.
void onNextDialog(std::function<void(TSelectDateDlg *)> action) {
    // A zero timer fires only once an event loop runs, here the loop of the modal dialog opened by
    // the next call. If no widget is reported as active modal, any visible calendar dialog is
    // used.
    QTimer::singleShot(0, [action] {
        auto *dlg = qobject_cast<TSelectDateDlg *>(QApplication::activeModalWidget());
        if (!dlg) {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<TSelectDateDlg *>(w); d && d->isVisible()) dlg = d;
        }
        // A failure here returns only from the lambda; QtTest still records it for the running
        // test.
        QVERIFY(dlg);
        action(dlg);
    });
}

// A form with the date edit and a neighbour to move the focus to.
struct Form {
    QWidget w;
    TQDDateEdit *edit;
    TQDDateEdit *other;
    Form() {
        auto *l = new QVBoxLayout(&w);
        edit = new TQDDateEdit(&w);
        other = new TQDDateEdit(&w);
        l->addWidget(edit);
        l->addWidget(other);
        w.show();
        // Activating the window is needed so that focus changes and key clicks reach the edits.
        QApplication::setActiveWindow(&w);
    }
    void leave() { other->setFocus(Qt::TabFocusReason); }
};
} // namespace

class TestDateControls : public QObject {
    Q_OBJECT
    QStringList m_errors;

private slots:
    void initTestCase() {
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
        // The handler is replaced by reference for the whole run, and the lambda appends to
        // m_errors through this.
        TQDDateEdit::ErrorHandler() = [this](QWidget *, const QString &m) { m_errors << m; };
    }
    void init() { m_errors.clear(); }

    void typingADate_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<double>("date");
        QTest::addColumn<QString>("shownAfterLeaving");
        // "31022005" is clamped to 28 February. "00131800" raises day 0 to 1, lowers month 13 to
        // 12 and raises year 1800 to 1901. Partly typed input gives 0 and a blank mask once the
        // focus leaves.
        QTest::newRow("valid") << "05032005" << day(2005, 3, 5) << "05.03.2005";
        QTest::newRow("clamped") << "31022005" << day(2005, 2, 28) << "28.02.2005";
        QTest::newRow("lows") << "00131800" << day(1901, 12, 1) << "01.12.1901";
        QTest::newRow("half typed") << "0503" << 0.0 << "  .  .    ";
        QTest::newRow("nothing") << "" << 0.0 << "  .  .    ";
    }
    void typingADate() {
        QFETCH(QString, typed);
        QFETCH(double, date);
        QFETCH(QString, shownAfterLeaving);
        Form f;
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        QCOMPARE(f.edit->Text(), QStringLiteral("  .  .    "));
        f.edit->setFocus();
        // Typing starts at the first mask position, so the digits fill day, month and year in
        // order.
        f.edit->setCursorPosition(0);
        QTest::keyClicks(f.edit, typed);
        QCOMPARE(f.edit->GetDate(), date);
        f.leave();
        QCOMPARE(f.edit->Text(), shownAfterLeaving);
        QVERIFY(m_errors.isEmpty());
    }

    // A required edit shows today at once. Leaving it with the invalid "31.02.2005" reports one
    // error, keeps the text and takes the focus back, and ValidateEdit throws. After a valid date
    // the focus can leave with no new error, and SetDate(0) falls back to today.
    void requiredEditTakesTheFocusBack() {
        Form f;
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        f.edit->SetRequired(true);
        QCOMPARE(f.edit->GetDate(), DateValue::today());   // set Required shows today
        f.edit->setFocus();
        f.edit->setText(QStringLiteral("31.02.2005"));
        f.leave();
        QTRY_VERIFY(f.edit->hasFocus());
        QCOMPARE(m_errors, QStringList{QStringLiteral("Неверное значение даты")});
        QCOMPARE(f.edit->Text(), QStringLiteral("31.02.2005"));   // not rewritten
        QVERIFY_THROWS_EXCEPTION(EQDDateEditError, f.edit->ValidateEdit());
        f.edit->setText(QStringLiteral("28.02.2005"));
        f.edit->ValidateEdit();
        f.leave();
        // Gives any queued refocus time to run, so that the focus check below is meaningful.
        QTest::qWait(20);
        QVERIFY(f.other->hasFocus());
        QCOMPARE(m_errors.size(), 1);
        f.edit->SetDate(0);
        QCOMPARE(f.edit->GetDate(), DateValue::today());
    }

    // Through the field-control interface, a date with half a day is shown without the time and
    // read back as a whole-day Date value. A null value clears the edit to the blank mask.
    void valueInterface() {
        TQDDateEdit edit;
        IqdFieldControl *fc = &edit;
        fc->SetControlField(QStringLiteral("fDateTime"));
        QCOMPARE(fc->GetControlField(), QStringLiteral("fDateTime"));
        QVERIFY(fc->GetValue().isNull());
        fc->SetValue(Variant::fromDate(day(2005, 3, 1) + 0.5));
        QCOMPARE(edit.Text(), QStringLiteral("01.03.2005"));
        QCOMPARE(fc->GetValue().type(), Variant::Type::Date);
        QCOMPARE(fc->GetValue().toDouble(), day(2005, 3, 1));
        fc->SetValue(Variant::null());
        QCOMPARE(edit.Text(), QStringLiteral("  .  .    "));
        QVERIFY(fc->GetValue().isNull());
    }

    // The hint becomes the button's tooltip. The today button sits right of the calendar button
    // and is square. A click sets today and emits OnSetDate exactly once.
    void todayButtonSetsTodayAndReports() {
        Form f;
        int reports = 0;
        connect(f.edit, &TQDDateEdit::OnSetDate, this, [&reports] { ++reports; });
        f.edit->GetButtonTodayDsgn()->SetHint(QStringLiteral("Установить сегодняшнюю дату"));
        QCOMPARE(f.edit->ButtonToday()->toolTip(), QStringLiteral("Установить сегодняшнюю дату"));
        QVERIFY(f.edit->ButtonToday()->x() > f.edit->ButtonCalendar()->x());
        QCOMPARE(f.edit->ButtonToday()->width(), f.edit->ButtonToday()->height());
        QTest::mouseClick(f.edit->ButtonToday(), Qt::LeftButton);
        QCOMPARE(f.edit->GetDate(), DateValue::today());
        QCOMPARE(reports, 1);
    }

    // From 15.01.2005: PageDown gives 15.02.2005, Ctrl+PageDown gives 15.02.2006, Tab gives
    // 15.03.2006, and Return accepts. The focus then returns to the edit.
    void calendarButtonOkAndCancel() {
        Form f;
        QVERIFY(QTest::qWaitForWindowActive(&f.w));
        int reports = 0;
        connect(f.edit, &TQDDateEdit::OnSetDate, this, [&reports] { ++reports; });
        f.edit->setText(QStringLiteral("15.01.2005"));
        // Page Down goes a month on, Enter takes the day.
        onNextDialog([](TSelectDateDlg *dlg) {
            QCOMPARE(dlg->Calendar()->selectedDate(), QDate(2005, 1, 15));
            QCOMPARE(dlg->Title(), QStringLiteral("Январь, 2005"));
            QTest::keyClick(dlg->Calendar(), Qt::Key_PageDown);
            QCOMPARE(dlg->Title(), QStringLiteral("Февраль, 2005"));
            QTest::keyClick(dlg->Calendar(), Qt::Key_PageDown, Qt::ControlModifier);
            QTest::keyClick(dlg->Calendar(), Qt::Key_Tab);
            QTest::keyClick(dlg->Calendar(), Qt::Key_Return);
        });
        QTest::mouseClick(f.edit->ButtonCalendar(), Qt::LeftButton);
        QCOMPARE(f.edit->Text(), QStringLiteral("15.03.2006"));
        QCOMPARE(reports, 1);
        QCOMPARE(f.w.focusWidget(), f.edit);
        // Cancel keeps the date, normalised, and still reports.
        f.edit->setText(QStringLiteral("31.02.2005"));
        // The invalid 31.02.2005 opens the calendar on 28.02.2005. Escape discards the PageUp
        // move, yet the normalised text is written back and OnSetDate fires again.
        onNextDialog([](TSelectDateDlg *dlg) {
            QCOMPARE(dlg->Calendar()->selectedDate(), QDate(2005, 2, 28));
            QTest::keyClick(dlg->Calendar(), Qt::Key_PageUp);
            QTest::keyClick(dlg->Calendar(), Qt::Key_Escape);
        });
        QTest::mouseClick(f.edit->ButtonCalendar(), Qt::LeftButton);
        QCOMPARE(f.edit->Text(), QStringLiteral("28.02.2005"));
        QCOMPARE(reports, 2);
    }

    // With no date the calendar opens on today. Shift+Tab steps back a month before accepting, and
    // a screenshot of the dialog is saved.
    void calendarOpensOnTodayForNoDate() {
        double date = 0;
        onNextDialog([](TSelectDateDlg *dlg) {
            QCOMPARE(dlg->Calendar()->selectedDate(), QDate::currentDate());
            QTest::keyClick(dlg->Calendar(), Qt::Key_Tab, Qt::ShiftModifier);
            SaveWidgetShot(dlg, QStringLiteral("calendar_dialog"));
            dlg->accept();
        });
        QVERIFY(SelectDate(date));
        QCOMPARE(DateValue::toDate(date), QDate::currentDate().addMonths(-1));
        // A day the calendar cannot show falls back to today.
        TSelectDateDlg dlg;
        dlg.SetDate(day(1800, 1, 1));
        QCOMPARE(dlg.Calendar()->selectedDate(), QDate::currentDate());
    }

    // Each side of the period is a date edit. The calendar and today buttons use image indexes 1
    // and 0, and the edits are labelled "с " and " по ".
    void periodControl() {
        TqdDatePeriod period;
        period.SetPeriod(MakePeriod(day(2005, 3, 1), day(2005, 3, 31)));
        period.show();
        QVERIFY(QTest::qWaitForWindowExposed(&period));
        QCOMPARE(period.FromEdit()->Text(), QStringLiteral("01.03.2005"));
        QCOMPARE(period.ToEdit()->Text(), QStringLiteral("31.03.2005"));
        QCOMPARE(PeriodToText(period.GetPeriod()), QStringLiteral("2005.03.01/2005.03.31"));
        QCOMPARE(period.FromEdit()->GetButtonCalendarDsgn()->Hint(), QStringLiteral("Календарь"));
        QCOMPARE(period.FromEdit()->GetButtonCalendarDsgn()->ImageIndex(), 1);
        QCOMPARE(period.ToEdit()->GetButtonTodayDsgn()->ImageIndex(), 0);
        const QList<QLabel *> labels = period.findChildren<QLabel *>();
        QCOMPARE(labels.size(), 2);
        QCOMPARE(labels[0]->text(), QStringLiteral("с "));
        QCOMPARE(labels[1]->text(), QStringLiteral(" по "));
        // A null element leaves its edit blank, and GetPeriod then reports the zero date,
        // 1899.12.30, for that side.
        period.SetPeriod(Variant(QVector<Variant>{Variant::null(), Variant::fromDate(day(2005, 4, 2))}));
        QCOMPARE(period.FromEdit()->Text(), QStringLiteral("  .  .    "));
        QCOMPARE(PeriodToText(period.GetPeriod()), QStringLiteral("1899.12.30/2005.04.02"));
        period.SetPeriod(Variant::null());
        QCOMPARE(period.ToEdit()->GetDate(), 0.0);
    }

    // Sets images on the edits and saves a screenshot of two date edits and a period; the second
    // edit has only its calendar button image set.
    void screenshots() {
        QWidget w;
        auto *l = new QVBoxLayout(&w);
        auto *a = new TQDDateEdit(&w);
        a->SetImages(DateEditImages());
        a->GetButtonCalendarDsgn()->SetImageIndex(1);
        a->GetButtonTodayDsgn()->SetImageIndex(0);
        a->SetDate(day(2005, 3, 1));
        auto *b = new TQDDateEdit(&w);
        b->SetImages(DateEditImages());
        b->GetButtonCalendarDsgn()->SetImageIndex(1);
        auto *period = new TqdDatePeriod(&w);
        period->SetPeriod(MakePeriod(day(2005, 3, 1), day(2005, 3, 31)));
        l->addWidget(a);
        l->addWidget(b);
        l->addWidget(period);
        w.resize(300, 100);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        SaveWidgetShot(&w, QStringLiteral("date_edits"));
    }
};

// Widgets need a full QApplication, hence QTEST_MAIN.
QTEST_MAIN(TestDateControls)
#include "tst_datecontrols.moc"
