#include "RussianQt.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

// Qt's own texts in Russian under an English or C environment.
class TestRussianQt : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY2(UseRussianQt(), "qtbase_ru.qm not found"); }

    void calendarNamesTheMonthInRussian() {
        QCalendarWidget calendar;
        calendar.setCurrentPage(2005, 3);
        calendar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&calendar));
        auto *month = calendar.findChild<QToolButton *>(QStringLiteral("qt_calendar_monthbutton"));
        auto *year = calendar.findChild<QToolButton *>(QStringLiteral("qt_calendar_yearbutton"));
        QVERIFY(month && year);
        QCOMPARE(month->text() + u' ' + year->text(), QStringLiteral("март 2005"));
    }

    void dialogButtonsSpeakRussian_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<QString>("text");
        QTest::newRow("cancel") << int(QDialogButtonBox::Cancel) << QStringLiteral("Отмена");
        QTest::newRow("yes") << int(QDialogButtonBox::Yes) << QStringLiteral("Да");
        QTest::newRow("no") << int(QDialogButtonBox::No) << QStringLiteral("Нет");
    }
    void dialogButtonsSpeakRussian() {
        QFETCH(int, button);
        QFETCH(QString, text);
        QDialogButtonBox box{QDialogButtonBox::StandardButtons(button)};
        QCOMPARE(box.button(QDialogButtonBox::StandardButton(button))->text().remove(u'&'), text);
    }

    void numbersAndDatesFollowTheDefaultLocale() {
        QCOMPARE(QLocale().toString(1.5, 'f', 1), QStringLiteral("1,5"));
        QCOMPARE(QLocale().monthName(12, QLocale::ShortFormat), QStringLiteral("дек."));
    }
};

int main(int argc, char **argv) {
    // Whatever the environment says, before Qt reads it.
    qputenv("LANG", "C.UTF-8");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANGUAGE", "en");
    QApplication app(argc, argv);
    TestRussianQt test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_russianqt.moc"
