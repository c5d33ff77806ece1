#pragma once
// The print dialog as a user opens it: Ctrl+P in the main window, the report
// chosen in its list.
#include "RealDatabase.h"
#include "UdtmWork.h"
#include "UfrmMain.h"
#include "UfrmPrint.h"

#include <QDir>
#include <QFile>

#include <QDialog>
#include <QListWidget>
#include <QScopeGuard>
#include <QTimer>
#include <QtTest>

// Runs body on the dialog that Ctrl+P opens in window with report chosen,
// then closes it.
template <typename F> void WithPrintDialog(QWidget *window, const QString &report, F body) {
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<TfrmPrint *>(QApplication::activeModalWidget());
        if (!d) {
            // Whatever is up instead must not keep the test waiting.
            if (auto *w = qobject_cast<QDialog *>(QApplication::activeModalWidget())) w->reject();
            QFAIL("the print dialog is not up");
        }
        auto close = qScopeGuard([d] {
            if (d->isVisible()) d->reject();
        });
        const auto items = d->lvwReports->findItems(report, Qt::MatchExactly);
        QCOMPARE(items.size(), 1);
        d->lvwReports->setCurrentItem(items.front());
        ran = true;
        body(*d);
    });
    QTest::keyClick(window, Qt::Key_P, Qt::ControlModifier);
    QVERIFY(ran);
}

// The program folder's reports as installed.
inline void CopyShippedReports(const QString &programFolder) {
    const QDir shipped(RealDb::BinFolder() + QStringLiteral("/reports"));
    const QString reports = programFolder + QStringLiteral("/reports");
    QDir().mkpath(reports);
    for (const QString &f : shipped.entryList(QDir::Files)) QVERIFY(QFile::copy(shipped.filePath(f), reports + u'/' + f));
}

// The working data module and the main window with its print command,
// shown; null when the window did not come up.
inline TfrmMain *OpenPrintingWindow() {
    dtmWork = new TdtmWork;
    dtmWork->DataModuleCreate();
    auto *window = new TfrmMain;
    window->FormCreate();
    window->timTime.stop();   // the tests tick it themselves
    InstallPrintCommand(window);
    window->show();
    return QTest::qWaitForWindowExposed(window) ? window : nullptr;
}

inline void ClosePrintingWindow(TfrmMain *&window) {
    if (window) window->FormDestroy();
    delete window;
    window = nullptr;
    delete dtmWork;
    dtmWork = nullptr;
}
