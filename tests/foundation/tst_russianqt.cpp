/*
 * Checks that Qt's built-in widget texts and the default QLocale come out in Russian although main
 * forces an English C environment before QApplication starts. initTestCase must install the
 * Russian translations first. Each test then opens a standard widget (file dialog, calendar,
 * dialog button box) or formats a value through QLocale, and compares the visible strings with the
 * expected Russian ones.
 */
#include "RussianDialogs.h"
#include "RussianQt.h"

#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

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
    void initTestCase() {
        // Every later test depends on the translations; a false return stops the run with this
        // message.
        QVERIFY2(UseRussianQt(), "qtbase_ru.qm not found");
        UseRussianDialogs();
    }

    // The file dialog's list once read "Folder", "2 bytes" and "16 Dec 2026".
    void fileDialogListsInRussian() {
        // One subfolder and one two-byte file give exactly two rows, one of each kind, whose size,
        // type and date cells are then checked.
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
        QFile small(dir.filePath(QStringLiteral("a.txt")));
        QVERIFY(small.open(QIODevice::WriteOnly));
        small.write("ab");
        small.close();
        const QDateTime stamp = QFileInfo(small).lastModified();
        QMap<QString, QStringList> rows;
        QStringList titles;
        // getOpenFileName runs a modal loop and returns only once the dialog closes, so the
        // inspection is queued with a zero timer to run inside that loop. It reads the column
        // titles and the first four cells of each row, then rejects the dialog so the call can
        // return.
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog) return;
            auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
            // The model fills the directory asynchronously, so the row count is polled for up to
            // five seconds before any cell is read.
            QTRY_COMPARE_WITH_TIMEOUT(tree->model()->rowCount(tree->rootIndex()), 2, 5000);
            const QAbstractItemModel *m = tree->model();
            for (int c = 0; c < m->columnCount(); ++c) titles << m->headerData(c, Qt::Horizontal).toString();
            for (int r = 0; r < m->rowCount(tree->rootIndex()); ++r) {
                QStringList cells;
                for (int c = 0; c < 4; ++c) cells << m->index(r, c, tree->rootIndex()).data().toString();
                // Rows are keyed by their name cell, which is why the checks below look up "sub"
                // and "a.txt".
                rows.insert(cells.first(), cells);
            }
            dialog->reject();
        });
        QFileDialog::getOpenFileName(nullptr, QStringLiteral("Открыть"), dir.path());
        QCOMPARE(titles.mid(0, 4), QStringList({QStringLiteral("Имя"), QStringLiteral("Размер"), QStringLiteral("Тип"), QStringLiteral("Дата изменения")}));
        QCOMPARE(rows.value(QStringLiteral("sub")).value(2), QStringLiteral("Папка"));
        QCOMPARE(rows.value(QStringLiteral("a.txt")).value(1), QStringLiteral("2 Б"));
        // The date must match the default locale's short format for the file's own modification
        // time, not a fixed string.
        QCOMPARE(rows.value(QStringLiteral("a.txt")).value(3), QLocale().toString(stamp, QLocale::ShortFormat));
        // Every cell but the name must hold no Latin letter, which catches any English word left
        // untranslated.
        for (const QStringList &cells : rows)
            for (const QString &cell : cells.mid(1))
                QVERIFY2(!cell.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(cell));
    }

    void calendarNamesTheMonthInRussian() {
        QCalendarWidget calendar;
        // setCurrentPage takes the year and then the month, so March 2005 is shown.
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
        // The data table stores the enum as int; it is cast back to the flags type to build the
        // box and to the single button type to look it up.
        QDialogButtonBox box{QDialogButtonBox::StandardButtons(button)};
        // The '&' that marks the mnemonic is stripped before comparing, so "&Да" and "Да" compare
        // equal.
        QCOMPARE(box.button(QDialogButtonBox::StandardButton(button))->text().remove(u'&'), text);
    }

    void numbersAndDatesFollowTheDefaultLocale() {
        // A decimal comma and the abbreviated "дек." show that the default QLocale is Russian
        // despite LANG and LC_ALL.
        QCOMPARE(QLocale().toString(1.5, 'f', 1), QStringLiteral("1,5"));
        QCOMPARE(QLocale().monthName(12, QLocale::ShortFormat), QStringLiteral("дек."));
    }
};

int main(int argc, char **argv) {
    // Whatever the environment says, before Qt reads it.
    qputenv("LANG", "C.UTF-8");
    qputenv("LC_ALL", "C.UTF-8");
    qputenv("LANGUAGE", "en");
    // QApplication is built only after all three variables are set, so Qt starts from the C locale
    // and English, and any Russian text must come from UseRussianQt and UseRussianDialogs.
    QApplication app(argc, argv);
    TestRussianQt test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_russianqt.moc"
