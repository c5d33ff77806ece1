/*
 * Checks the help pages as a user reaches them. initTestCase starts the main window with the
 * print, options and find commands. It copies the shipped help into the fixture folder and
 * replaces the help opener with one that records URLs. Each window test triggers its window,
 * presses F1 through pressF1, and compares the opened page's file name. It then hands the captions
 * from captionsOf to checkPage, which demands that the page's text names each one, has an ordered
 * list and links to index.htm. The last two tests cover an opener that fails and the desktop
 * browser lookup.
 */
#include "AppServices.h"
#include "ChildProcess.h"
#include "MainWindowFixture.h"
#include "RealDatabase.h"
#include "UfrmAbout.h"
#include "UfrmFind.h"
#include "UfrmForm.h"
#include "UfrmMain.h"
#include "UfrmOptions.h"
#include "UfrmPrint.h"
#include "UfrmProgress.h"

#include <QAbstractButton>
#include <QAction>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QtTest>

// The help as a user meets it: F1 in each window that has a page opens it,
// and the page names what the window shows and says what to do, step by
// step. Captions are read from the windows themselves, so a renamed control
// shows up here.
class TestHelp : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // URLs handed to the recording opener. pressF1 clears the list before each key press and reads
    // only the first entry.
    QList<QUrl> m_opened;

    // Turns a widget caption into the words a page must contain. For example, "Save && &Exit:"
    // becomes "Save \x01 Exit:" after the mnemonic ampersand is removed, then "Save & Exit" once
    // the literal ampersand is restored and the colon is chopped.
    static QString plain(const QString &caption) {
        QString t = caption;
        t.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
        t.remove(u'&');
        t.replace(u'\x01', u'&');
        t = t.simplified();
        while (t.endsWith(u':') || t.endsWith(u'…') || t.endsWith(u'.')) t.chop(1);
        return t.trimmed();
    }
    // What a user reads on the window: labels, buttons, group and tab titles.
    static QStringList captionsOf(QWidget *window) {
        QStringList out;
        auto take = [&](const QString &text) {
            const QString t = plain(text);
            bool digitsOnly = true;
            for (QChar c : t)
                if (c.isLetter()) digitsOnly = false;
            // Captions without a single letter, such as numbers, are skipped, and each caption is
            // kept once.
            if (!t.isEmpty() && !digitsOnly && !out.contains(t)) out << t;
        };
        for (QLabel *l : window->findChildren<QLabel *>())
            if (l->textFormat() != Qt::RichText && !Qt::mightBeRichText(l->text())) take(l->text());
        for (QAbstractButton *b : window->findChildren<QAbstractButton *>()) take(b->text());
        for (QGroupBox *g : window->findChildren<QGroupBox *>()) take(g->title());
        for (QTabWidget *tabs : window->findChildren<QTabWidget *>())
            for (int i = 0; i < tabs->count(); ++i) take(tabs->tabText(i));
        return out;
    }
    // Pages are read from the program's own help folder, the source of the copy made in
    // initTestCase.
    static QString pageFile(const QString &page) { return RealDb::BinFolder() + QStringLiteral("/help/") + page; }
    static QString pageText(const QString &page) {
        QFile f(pageFile(page));
        if (!f.open(QIODevice::ReadOnly)) return QString();
        QTextDocument doc;
        // The page is rendered to plain text so captions match regardless of tags, entities or
        // line breaks, and simplified collapses the whitespace.
        doc.setHtml(QString::fromUtf8(f.readAll()));
        return doc.toPlainText().simplified();
    }
    // The page names every caption and holds steps.
    static void checkPage(const QString &page, const QStringList &captions) {
        QVERIFY2(QFileInfo::exists(pageFile(page)), qPrintable(page));
        const QString text = pageText(page);
        QStringList missing;
        for (const QString &c : captions)
            if (!text.contains(c, Qt::CaseInsensitive)) missing << c;
        QVERIFY2(missing.isEmpty(), qPrintable(page + QStringLiteral(" does not name: ") + missing.join(QStringLiteral(" | "))));
        QFile f(pageFile(page));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        // The raw HTML is searched here because the plain text from pageText no longer holds the
        // <ol> tag.
        QVERIFY2(html.contains(QStringLiteral("<ol>")), qPrintable(page + QStringLiteral(" has no steps")));
        // index.htm is the contents itself, so only the other pages must link back to it.
        QVERIFY2(html.contains(QStringLiteral("href=\"index.htm\"")) || page == QLatin1String("index.htm"),
                 qPrintable(page + QStringLiteral(" does not lead back to the contents")));
    }
    QString pressF1(QWidget *w) {
        m_opened.clear();
        // A window that never appears yields "<not shown>", so the caller's compare fails with a
        // readable value instead of an empty string.
        if (!QTest::qWaitForWindowExposed(w)) return QStringLiteral("<not shown>");
        w->activateWindow();
        QApplication::setActiveWindow(w);
        QWidget *focus = QApplication::focusWidget();
        // F1 goes to the focused widget when it belongs to this window, and otherwise to the
        // window itself.
        QTest::keyClick(focus && focus->window() == w ? focus : w, Qt::Key_F1);
        // Only the file name of the first opened URL is returned. An empty string means F1 opened
        // nothing.
        return m_opened.isEmpty() ? QString() : QFileInfo(m_opened.first().toLocalFile()).fileName();
    }

private slots:
    void initTestCase() {
        m_fix.secondConnection = false;
        const QString error = m_fix.startDatabase();
        // The hook is set before openWindow, so the three commands exist on the window before it
        // is shown.
        m_fix.beforeShow = [](TfrmMain &window) {
            InstallPrintCommand(&window);
            InstallOptionsCommand(&window);
            InstallFindCommand(&window);
        };
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString shown = m_fix.openWindow();
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        // The program folder's help, as it ships.
        QDir().mkpath(m_fix.dir.filePath(QStringLiteral("help")));
        // The copy lets the "no browser" test expect the page's path inside the fixture folder.
        for (const QString &name : QDir(RealDb::BinFolder() + QStringLiteral("/help")).entryList(QDir::Files))
            QFile::copy(pageFile(name), m_fix.dir.filePath(QStringLiteral("help/") + name));
        // The opener records the URL and reports success, so nothing outside the test is launched.
        SetHelpOpener([this](const QUrl &u) {
            m_opened << u;
            return true;
        });
    }
    void cleanupTestCase() { m_fix.stop(); }

    void contentsLinksEveryPage() {
        QFile f(pageFile(QStringLiteral("index.htm")));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        // Every *.htm page other than index.htm must be linked from the contents by its exact file
        // name.
        for (const QString &name : QDir(RealDb::BinFolder() + QStringLiteral("/help")).entryList({QStringLiteral("*.htm")}, QDir::Files))
            if (name != QLatin1String("index.htm"))
                QVERIFY2(html.contains(QStringLiteral("href=\"%1\"").arg(name)), qPrintable(name));
    }

    // F1 in the main window opens the contents, which walks through its menus.
    void mainWindow() {
        QCOMPARE(pressF1(frmMain), QStringLiteral("index.htm"));
        QStringList captions;
        // The contents must name each menu-bar title and each non-separator, non-empty item of its
        // menu.
        for (QAction *menu : frmMain->tbkMain->actions()) {
            captions << plain(menu->text());
            if (menu->menu())
                for (QAction *a : menu->menu()->actions())
                    if (!a->isSeparator() && !a->text().isEmpty()) captions << plain(a->text());
        }
        checkPage(QStringLiteral("index.htm"), captions);
    }

    // The main window's three pages, each with a page of its own.
    void sheets_data() {
        QTest::addColumn<int>("sheet");
        QTest::addColumn<QString>("page");
        QTest::newRow("contacts") << 0 << "contacts.htm";
        QTest::newRow("projects") << 1 << "projects.htm";
        QTest::newRow("calendar") << 2 << "calendar.htm";
    }
    void sheets() {
        QFETCH(int, sheet);
        QFETCH(QString, page);
        QTabWidget *tabs = frmMain->findChild<QTabWidget *>();
        QVERIFY(tabs);
        // The tab is made current before its captions are read. Its own tab title is added as one
        // more caption.
        tabs->setCurrentIndex(sheet);
        QWidget *w = tabs->currentWidget();
        QStringList captions = captionsOf(w);
        captions << plain(tabs->tabText(sheet));
        checkPage(page, captions);
    }

    void options() {
        QString opened;
        QStringList captions;
        // The hook runs while the dialog is modal. reject ends the dialog so trigger returns, and
        // the hook is cleared afterwards.
        TfrmOptions::ModalHook = [&](TfrmOptions &d) {
            opened = pressF1(&d);
            captions = captionsOf(&d);
            d.reject();
        };
        frmMain->TBItem11->trigger();
        TfrmOptions::ModalHook = nullptr;
        QCOMPARE(opened, QStringLiteral("options.htm"));
        checkPage(opened, captions);
    }

    void print() {
        QString opened;
        QStringList captions;
        // The dialog has no hook: it is taken once it is the modal window.
        QTimer poll;
        poll.setInterval(20);
        // The timer fires inside the dialog's modal loop. It stops as soon as a TfrmPrint is the
        // active modal widget, so only one dialog is handled.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *d = qobject_cast<TfrmPrint *>(QApplication::activeModalWidget());
            if (!d) return;
            poll.stop();
            opened = pressF1(d);
            captions = captionsOf(d);
            d->reject();
        });
        poll.start();
        frmMain->TBItem9->trigger();
        QCOMPARE(opened, QStringLiteral("reports.htm"));
        checkPage(opened, captions);
    }

    void forms() {
        QString opened;
        QStringList captions;
        TfrmForm::ModalHook = [&](TfrmForm &d) {
            opened = pressF1(&d);
            captions = captionsOf(&d);
            d.reject();
        };
        QString id;
        TfrmForm::Execute(id);
        TfrmForm::ModalHook = nullptr;
        QCOMPARE(opened, QStringLiteral("anketa.htm"));
        checkPage(opened, captions);
    }

    void search() {
        frmMain->TBItem12->trigger();
        // The find command keeps its window in TfrmFind::SearchWindow, which must be set once the
        // command has run.
        TfrmFind *w = TfrmFind::SearchWindow;
        QVERIFY(w);
        QVERIFY(QTest::qWaitForWindowExposed(w));
        const QString opened = pressF1(w);
        const QStringList captions = captionsOf(w);
        // The window is closed before the compares, so a failing compare does not leave it open
        // for later tests.
        w->close();
        QCOMPARE(opened, QStringLiteral("filter_and_search.htm"));
        checkPage(opened, captions);
    }

    // Without a program for web pages the user is told where the page is.
    void noBrowserSaysWhereThePageIs() {
        m_fix.errors.clear();
        // An opener that returns false stands for a failed launch. The scope guard brings back the
        // recording opener even when a check below fails.
        SetHelpOpener([](const QUrl &) { return false; });
        auto restore = qScopeGuard([this] {
            SetHelpOpener([this](const QUrl &u) {
                m_opened << u;
                return true;
            });
        });
        ShowHelpTopic(20);
        QCOMPARE(m_fix.errors.size(), 1);
        // The message must give the native path of the page inside the fixture folder's help copy,
        // plus a word that points the user to a browser.
        const QString page = QDir::toNativeSeparators(m_fix.dir.filePath(QStringLiteral("help/options.htm")));
        QVERIFY2(m_fix.errors.first().contains(page), qPrintable(m_fix.errors.first()));
        QVERIFY2(m_fix.errors.first().contains(QStringLiteral("браузер")), qPrintable(m_fix.errors.first()));
    }

    // The check the default opener makes: with no browser to be found it
    // opens nothing and says so.
    void noBrowserOnTheDesktop() {
        QTemporaryDir empty;
        // The five variables are saved first and restored by the guard, so later tests see the
        // original environment.
        const QByteArray path = qgetenv("PATH"), browser = qgetenv("BROWSER"), data = qgetenv("XDG_DATA_DIRS"),
                         home = qgetenv("XDG_DATA_HOME"), config = qgetenv("XDG_CONFIG_HOME");
        auto restore = qScopeGuard([&] {
            qputenv("PATH", path);
            qputenv("BROWSER", browser);
            qputenv("XDG_DATA_DIRS", data);
            qputenv("XDG_DATA_HOME", home);
            qputenv("XDG_CONFIG_HOME", config);
        });
        // PATH and all three XDG folders point at an empty directory and BROWSER is unset, so no
        // program for web pages can be found.
        qputenv("PATH", QFile::encodeName(empty.path()));
        qunsetenv("BROWSER");
        qputenv("XDG_DATA_DIRS", QFile::encodeName(empty.path()));
        qputenv("XDG_DATA_HOME", QFile::encodeName(empty.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(empty.path()));
        QVERIFY(!DesktopOpensWebPages());
    }
};

QTEST_MAIN(TestHelp)
#include "tst_help.moc"
