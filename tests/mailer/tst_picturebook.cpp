/*
 * Opens the mailer's main window over a prepared queue folder and settings file, saves a picture
 * of it and of each dialog its setup and test buttons open, and fails on any layout fault, any
 * dialog not reached or any error the window reports. initTestCase points the key file into the
 * temporary folder and insists on a 1024x768 primary screen, and a first case checks that
 * WindowFaults itself reports cut captions and a widget outside its window.
 */
#include "MailTestUtil.h"
#include "PictureBook.h"
#include "RussianQt.h"
#include "UfrmMain.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace mailer;

using namespace mailtest;

// The mailing program's windows on a 1024x768 screen, as its buttons open
// them, saved as book_mailer_<name>.png under tests/screenshots.
class TestMailerPictureBook : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void initTestCase() {
        QuietFixedSizeWarnings();
        // The key file path is set before any window is made, inside the temporary folder that
        // lives as long as the test object.
        qputenv("VR_KEY_FILE", QFile::encodeName(m_dir.filePath(QStringLiteral("key"))));
        // Every later picture assumes this screen; any other geometry fails initTestCase, and then
        // no other case runs.
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1024, 768));
    }

    // The checks see a caption cut short and a widget outside its window.
    void theChecksSeeWhatIsCut() {
        QDialog d;
        d.setFixedSize(200, 80);
        auto *label = new QLabel(QStringLiteral("Очень длинная подпись"), &d);
        label->setObjectName(QStringLiteral("lblCut"));
        label->setGeometry(4, 4, 40, 20);
        auto *check = new QCheckBox(QStringLiteral("Передавать всё"), &d);
        check->setObjectName(QStringLiteral("chkCut"));
        check->setGeometry(4, 28, 40, 20);
        auto *button = new QPushButton(QStringLiteral("OK"), &d);
        button->setObjectName(QStringLiteral("btnOutside"));
        // The button starts at x 150 and is 80 wide, so it ends at 230, past the right edge of the
        // 200-pixel dialog.
        button->setGeometry(150, 50, 80, 24);
        auto *whole = new QLabel(QStringLiteral("Да"), &d);
        whole->setGeometry(100, 4, 60, 20);
        d.show();
        QVERIFY(QTest::qWaitForWindowExposed(&d));
        const QStringList faults = WindowFaults(&d);
        // The 40-pixel label and checkbox cannot show their text and the button lies outside,
        // while the 60-pixel label fits its short text, so exactly three faults are expected.
        QCOMPARE(faults.size(), 3);
        QVERIFY2(faults.filter(QStringLiteral("lblCut")).size() == 1, qPrintable(faults.join(u'\n')));
        QVERIFY2(faults.filter(QStringLiteral("chkCut")).size() == 1, qPrintable(faults.join(u'\n')));
        // The button's fault is matched in full, with its object name and quoted caption, so this
        // fixes the wording WindowFaults produces.
        QVERIFY2(faults.filter(QStringLiteral("btnOutside \"OK\" lies outside the window")).size() == 1, qPrintable(faults.join(u'\n')));
    }

    void everyWindow() {
        // The path ends in a slash so queue file names can be appended directly.
        const QString queues = m_dir.filePath(QStringLiteral("queue/"));
        QDir().mkpath(queues);
        writeQueue(queues + QStringLiteral("1.que"), QStringLiteral("Новогоднее поздравление\r\nС Новым годом!\r\n0ivanov@mail.ru\r\n1petrov@mail.ru\r\n"
                                                                    "0sidorov@mail.ru Личное поздравление\r\n"));
        writeQueue(queues + QStringLiteral("2.que"), QStringLiteral("\tПрайс-лист\r\nНовые цены\r\n1romashka@mail.ru\r\n"));
        // A server set up already: the first start would ask for it at once.
        const QString settings = m_dir.filePath(QStringLiteral("settings-inform.xml"));
        writeFile(settings, "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<params>\r\n  <server>\r\n"
                            "    <server>smtp.firm.ru</server>\r\n  </server>\r\n</params>\r\n");
        // The window gets the settings file and queue folder as arguments, so the test reads and
        // writes only inside the temporary folder.
        TfrmMain window(settings, queues);
        QStringList errors;
        // Errors are collected instead of shown, so no message box can hold up the run; they are
        // checked only after every picture.
        window.ShowError = [&errors](const QString &text) { errors << text; };
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A short wait lets queued events run before the picture is saved.
        QTest::qWait(50);
        SaveWidgetShot(&window, QStringLiteral("book_mailer_main"));
        QStringList faults = WindowFaults(&window);
        // The window name prefix keeps the main window's faults apart from those ShootModal adds
        // for each dialog.
        for (QString &f : faults) f.prepend(QStringLiteral("mailer_main: "));
        const QList<std::pair<QPushButton *, QString>> buttons = {{window.btnSetup, QStringLiteral("mailer_setup")},
                                                                   {window.btnTest, QStringLiteral("mailer_test")}};
        QStringList unreached;
        for (const auto &[button, name] : buttons)
            if (!ShootModal(name, [button] { button->click(); }, faults)) unreached << name;
        QVERIFY2(unreached.isEmpty(), qPrintable(QStringLiteral("not reached: ") + unreached.join(QStringLiteral(", "))));
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n')));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
    }
};

int main(int argc, char **argv) {
    // UseSmallScreen is called before QApplication exists; the 96 dpi attribute and the Russian
    // translations are set once it does.
    UseSmallScreen();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    UseRussianQt();
    TestMailerPictureBook test;
    // Records the source path so QFINDTESTDATA can find files next to this source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_picturebook.moc"
