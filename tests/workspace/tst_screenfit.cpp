/*
 * Opens each record editor from its grid on a main window shown maximized on an offscreen screen
 * whose size main writes into a platform config file. TfrmDataDlg::ModalHook runs while the dialog
 * is modal. It records what misfit reports at open, with the attach panel and after closing it,
 * the scroll range and the fields missed while tabbing, then presses Cancel. The test function
 * checks these captured values only after the insert command returns. cleanup clears the hook
 * after every row, because the lambda captures locals of a finished row.
 */
#include "MainWindowFixture.h"
#include "QDDBGrid.h"
#include "UfmeContact.h"
#include "UfrmDataDlg.h"
#include "UqdLayout.h"
#include "WidgetShots.h"

#include <QDir>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

// Record editors on a screen of the size VR_TEST_SCREEN names ("1024x768"
// unless set): none is taller than the screen; when the fields do not fit
// they scroll, and OK and Cancel stay in view.
class TestScreenFit : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    // Key that m_fix.add returned for the contact; the office and project inserts refer to it.
    QString m_contact;

    // Gives null when fmeContact is not a TfmeContact; only the event row uses it, through
    // mitEventContact.
    TfmeContact *contacts() const { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }

    TQDDBGrid *grid(const QString &name) {
        // Project and stage grids are looked up on shtProject, the calendar grid on shtCalendar,
        // and every other name on shtContact; a name absent from that sheet gives null, which the
        // test rejects.
        QWidget *sheet = name == QLatin1String("grdProject") || name == QLatin1String("grdStage") ? frmMain->shtProject
                         : name == QLatin1String("grdCalendar")                                    ? frmMain->shtCalendar
                                                                                                   : frmMain->shtContact;
        frmMain->pgcMain->setCurrentWidget(sheet);
        // Objects queued with deleteLater are deleted now, before the sheet's children are
        // searched.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmMain->activateWindow();
        QTest::qWaitForWindowActive(frmMain);
        QTest::qWait(200);
        auto *g = sheet->findChild<TQDDBGrid *>(name);
        // The grid takes focus so that the Ctrl+Insert sent to it later acts on it.
        if (g) g->setFocus();
        return g;
    }

    // What the dialog shows is inside the screen and its buttons inside it.
    static QString misfit(TfrmDataDlg &d) {
        // Checks run in order and the first failure is returned; empty means all hold. For
        // example, if RoomFor gives 700 for a 720 px dialog, the result is "720 px high, the
        // screen leaves 700".
        const QRect screen = d.screen()->availableGeometry();
        if (d.height() > TfrmModal::RoomFor(&d))
            return QStringLiteral("%1 px high, the screen leaves %2").arg(d.height()).arg(TfrmModal::RoomFor(&d));
        if (!screen.contains(d.geometry())) return QStringLiteral("placed off the screen");
        // Each button's rectangle is mapped into the dialog's coordinates, so a button beyond the
        // dialog's edge fails even when the dialog itself fits.
        for (QWidget *b : {static_cast<QWidget *>(d.btnOK), static_cast<QWidget *>(d.btnCancel)})
            if (!d.rect().contains(QRect(b->mapTo(&d, QPoint()), b->size()))) return QStringLiteral("a button outside");
        return {};
    }

    // Tab through the fields: each one reached is scrolled into view.
    static QStringList hiddenOnTab(TfrmDataDlg &d) {
        QStringList hidden;
        // Without an area named sbxFields the check reports one entry rather than passing empty.
        auto *area = d.findChild<QScrollArea *>(QStringLiteral("sbxFields"));
        if (!area) return {QStringLiteral("no field area")};
        // At most 40 Tab presses, so a focus chain that cycles without reaching OK still ends;
        // reaching OK or losing focus ends the walk early.
        for (int i = 0; i < 40; ++i) {
            QWidget *w = d.focusWidget();
            if (!w || w == d.btnOK) break;
            // Only fields inside the area are checked, and one counts as hidden only when its
            // rectangle does not overlap the viewport at all.
            if (area->isAncestorOf(w)) {
                const QRect r(w->mapTo(area->viewport(), QPoint()), w->size());
                if (!area->viewport()->rect().intersects(r)) hidden << QString::fromLatin1(w->metaObject()->className());
            }
            QTest::keyClick(w, Qt::Key_Tab);
        }
        return hidden;
    }

private slots:
    void initTestCase() {
        // windowSize is cleared and the window is shown maximized below, so it takes the size of
        // the configured screen.
        m_fix.windowSize = QSize();
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The '{id}' in each statement is left for m_fix.add to fill; the office and project point
        // at the contact's key.
        m_contact = m_fix.add("C", QStringLiteral("Contact"),
                              QStringLiteral("insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\") values ('{id}', '%1', 'Ромашка')").arg(m_fix.group()));
        m_fix.add("O", QStringLiteral("Office"),
                                         QStringLiteral("insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\") values ('{id}', '%1', 'Склад')").arg(m_contact));
        m_fix.add("J", QStringLiteral("Project"),
                  QStringLiteral("insert into \"tProject\" (\"fObject\", \"fUser\", \"fContact\", \"fName\", \"fDateTime\", \"fPriority\") "
                                 "values ('{id}', '%1', '%2', 'Стройка', current_timestamp, 1)").arg(m_fix.user(), m_contact));
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        frmMain->showMaximized();
    }
    void cleanupTestCase() { m_fix.stop(); }
    void cleanup() { TfrmDataDlg::ModalHook = nullptr; }

    void editorsFitTheScreen_data() {
        QTest::addColumn<QString>("gridName");
        // grdEvent appears twice, once without and once with the panel.
        QTest::addColumn<bool>("attach");   // with "Прикрепить" pressed
        QTest::newRow("contact") << "grdContact" << false;
        QTest::newRow("office") << "grdOffice" << false;
        QTest::newRow("person") << "grdPeople" << false;
        QTest::newRow("event") << "grdEvent" << false;
        QTest::newRow("event, attach panel") << "grdEvent" << true;
        QTest::newRow("project") << "grdProject" << false;
        QTest::newRow("stage, attach panel") << "grdStage" << true;
        QTest::newRow("note") << "grdCalendar" << false;
    }
    void editorsFitTheScreen() {
        QFETCH(QString, gridName);
        QFETCH(bool, attach);
        QString atOpen, withPanel, afterPanel;
        QStringList hidden;
        // closed starts at -1, so with attach a hook that never reached its closing step fails the
        // height comparison.
        int opened = 0, closed = -1, scrollRange = 0;
        bool shown = false;
        TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
            shown = true;
            atOpen = misfit(d);
            opened = d.height();
            if (attach) {
                auto *expand = d.findChild<QPushButton *>(QStringLiteral("btnExpand"));
                QVERIFY(expand);
                // Collapsing first makes opened the height without the panel.
                if (expand->isChecked()) QTest::mouseClick(expand, Qt::LeftButton);   // remembered from before
                opened = d.height();
                QTest::mouseClick(expand, Qt::LeftButton);
                QTest::qWait(50);
                withPanel = misfit(d);
            }
            const QSize screen = d.screen()->size();
            // For example "screenfit_1024x768_grdEvent_panel" on the default screen.
            SaveWidgetShot(&d, QStringLiteral("screenfit_%1x%2_%3%4").arg(screen.width()).arg(screen.height()).arg(gridName, attach ? QStringLiteral("_panel") : QString()));
            // Stays 0 when there is no sbxFields; it is only printed.
            if (auto *area = d.findChild<QScrollArea *>(QStringLiteral("sbxFields"))) scrollRange = area->verticalScrollBar()->maximum();
            hidden = hiddenOnTab(d);
            if (attach) {
                auto *expand = d.findChild<QPushButton *>(QStringLiteral("btnExpand"));
                QTest::mouseClick(expand, Qt::LeftButton);
                QTest::qWait(50);
                afterPanel = misfit(d);
                // Expanding then collapsing must give back the height read before expanding.
                closed = d.height();
            }
            d.btnCancel->click();
        };
        TQDDBGrid *g = grid(gridName);
        QVERIFY(g);
        // The event editor opens through the contacts frame's action, every other one by
        // Ctrl+Insert on its grid.
        if (gridName == QLatin1String("grdEvent")) contacts()->mitEventContact->trigger();
        else QTest::keyClick(g, Qt::Key_Insert, Qt::ControlModifier);
        // Stays false if no TfrmDataDlg came up, since only the hook sets it.
        QVERIFY(shown);
        QVERIFY2(atOpen.isEmpty(), qPrintable(atOpen));
        QVERIFY2(withPanel.isEmpty(), qPrintable(withPanel));
        QVERIFY2(afterPanel.isEmpty(), qPrintable(afterPanel));
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(u' ')));
        if (attach) QCOMPARE(closed, opened);
        qInfo() << gridName << "height" << opened << "scroll range" << scrollRange;
        QVERIFY2(m_fix.errors.isEmpty(), qPrintable(m_fix.errors.join(u'\n')));
    }
};

int main(int argc, char **argv) {
    // The screen's size comes from the test's environment; the offscreen
    // platform takes it from a file.
    const QString size = qEnvironmentVariable("VR_TEST_SCREEN", QStringLiteral("1024x768"));
    // "1280x800" gives w 1280 and h 800; a part that is not a number gives 0.
    const int w = size.section(u'x', 0, 0).toInt(), h = size.section(u'x', 1, 1).toInt();
    // The directory lives until main returns, so the file exists while the application runs.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return 2;
    f.write(QStringLiteral("{\"screens\":[{\"name\":\"s\",\"x\":0,\"y\":0,\"width\":%1,\"height\":%2,\"logicalDpi\":96}]}").arg(w).arg(h).toUtf8());
    f.close();
    // Set before QApplication is built, because the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    QApplication app(argc, argv);
    TestScreenFit test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_screenfit.moc"
