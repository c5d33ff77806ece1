/*
 * Prints through the main window against a database with two contacts and the shipped reports
 * copied beside it. initTestCase must run first: it fills the database, copies the reports and
 * opens the window both tests use. Each test replaces the opener hook and drives the print dialog
 * from a zero-delay timer that runs while Ctrl+P holds the dialog open. The first test checks the
 * produced file's content; the second chains to the program's own opener and checks the one
 * message shown.
 */
#include "PrintDialogSteps.h"
#include "TemplateFixture.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "UfrmPrint.h"
#include "WidgetShots.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

// A new user on a database the launcher made: Ctrl+P in the main window, the
// OpenDocument report shipped in the program folder, "Печать".
class TestPrintMain : public QObject {
    Q_OBJECT
    TemplateDatabase m_db;
    TfrmMain *m_window = nullptr;
    // Captured at construction, before any test replaces the hook, so the second test can still
    // reach the program's own opener.
    const std::function<bool(const QString &)> m_desktop = PrintOpeners().open;   // the program's own

private slots:
    void initTestCase() {
        const QString error = m_db.Open();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        int id = 0;
        // Ids 1 and 2 give the keys PRM000000001 and PRM000000002; the second name carries an
        // ampersand to check escaping.
        for (const char *name : {"Альфа", "Бета & сын"})
            ExecCommand(dtmMain->trnWorkWrite, QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fPhone\") "
                                                              "values ('PRM00000000%1', '-3', '%2', '123')")
                                                   .arg(++id)
                                                   .arg(QString::fromUtf8(name)));
        // The program folder as installed: its reports beside the settings.
        CopyShippedReports(m_db.dir.path());
        m_window = OpenPrintingWindow();
        QVERIFY(m_window);
    }
    void cleanupTestCase() {
        ClosePrintingWindow(m_window);
        m_db.Close();
    }

    void ctrlPPrintsTheShippedOdtReport() {
        QVERIFY(m_window->TBItem9->isEnabled());
        QStringList opened;
        PrintOpeners().open = [&](const QString &path) {
            opened << path;
            return true;
        };
        QString shot;
        // A failing QVERIFY here only leaves the lambda; shot then stays empty and the check after
        // keyClick fails.
        QTimer::singleShot(0, [&] {
            auto *d = qobject_cast<TfrmPrint *>(QApplication::activeModalWidget());
            QVERIFY(d);
            const auto items = d->lvwReports->findItems(QStringLiteral("Телефоны контактов"), Qt::MatchExactly);
            QCOMPARE(items.size(), 1);
            d->lvwReports->setCurrentItem(items.front());
            shot = SaveWidgetShot(d, QStringLiteral("print_main"));
            d->btnOK->click();
        });
        QTest::keyClick(m_window, Qt::Key_P, Qt::ControlModifier);
        QVERIFY(!shot.isEmpty());
        QCOMPARE(opened.size(), 1);
        const QString content = QString::fromUtf8(zipEntry(opened.front(), QStringLiteral("content.xml")));
        // Either form of the first contact's line is accepted.
        QVERIFY2(content.contains(QStringLiteral("Альфа</text:span>")) || content.contains(QStringLiteral("Альфа: 123")), qPrintable(content.right(400)));
        // The ampersand must reach content.xml escaped as &amp;.
        QVERIFY(content.contains(QStringLiteral("Бета &amp; сын: 123")));
        QVERIFY2(m_db.messages.isEmpty(), qPrintable(m_db.messages.join(u'\n')));
    }

    // The offscreen platform has no program for any file, as a desktop
    // without one for the report's type: the user learns where it was saved.
    void aReportWithNoProgramSaysWhereItWasSaved() {
        QStringList opened;
        PrintOpeners().open = [&](const QString &path) {
            opened << path;
            return m_desktop(path);
        };
        // Messages from the earlier test are cleared so the count below is this print's alone.
        m_db.messages.clear();
        bool shown = false;
        // The window is made active again so Ctrl+P reaches it after the previous dialog.
        m_window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTimer::singleShot(0, [&] {
            // Set before the checks, so the test can tell the timer ran even if the dialog is
            // missing.
            shown = true;
            auto *d = qobject_cast<TfrmPrint *>(QApplication::activeModalWidget());
            QVERIFY(d);
            const auto items = d->lvwReports->findItems(QStringLiteral("Телефоны контактов"), Qt::MatchExactly);
            QCOMPARE(items.size(), 1);
            d->lvwReports->setCurrentItem(items.front());
            d->btnOK->click();
        });
        QTest::keyClick(m_window, Qt::Key_P, Qt::ControlModifier);
        QVERIFY(shown);
        QCOMPARE(opened.size(), 1);
        // The report was still saved; the single message must name its native path and the missing
        // program, not a failure.
        QVERIFY(QFileInfo::exists(opened.front()));
        QCOMPARE(m_db.messages.size(), 1);
        const QString text = m_db.messages.front();
        QVERIFY2(text.contains(QDir::toNativeSeparators(opened.front())), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("не настроена программа для файлов типа «.odt»")), qPrintable(text));
        QVERIFY2(!text.contains(QStringLiteral("Не удалось")), qPrintable(text));
    }
};

QTEST_MAIN(TestPrintMain)
#include "tst_print_main.moc"
