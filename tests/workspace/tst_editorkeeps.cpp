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
#include "UqdLayout.h"
#include "WidgetShots.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

// Editors keep what the user typed or chose, driven through the main window
// on a 1024x768 screen.
class TestEditorKeeps : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;
    QStringList &m_errors = m_fix.errors;
    QString m_contact, m_office, m_project;

    TfmeContact *contacts() const { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }
    TfmeProject *projects() const { return qobject_cast<TfmeProject *>(frmMain->fmeProject); }
    QString add(const char *prefix, const QString &table, const QString &sql) { return m_fix.add(prefix, table, sql); }
    QString one(const QString &sql) { return m_fix.one(sql); }

    void activate() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
    }
    TQDDBGrid *grid(const QString &name) {
        QWidget *sheet = name == QLatin1String("grdProject") || name == QLatin1String("grdStage") ? frmMain->shtProject
                         : name == QLatin1String("grdCalendar")                                    ? frmMain->shtCalendar
                                                                                                   : frmMain->shtContact;
        frmMain->pgcMain->setCurrentWidget(sheet);
        auto *g = sheet->findChild<TQDDBGrid *>(name);
        if (!g) return nullptr;
        activate();
        QTest::qWait(200);
        g->setFocus();
        if (g->model()->rowCount() > 0 && g->currentIndex().row() < 0) g->setCurrentIndex(g->model()->index(0, 1));
        return g;
    }
    // Keys as a keyboard sends them: to whatever has the focus.
    static void typeText(const QString &text) {
        for (QChar c : text) {
            QWidget *w = QApplication::focusWidget();
            if (!w) return;
            const int key = c == u' ' ? Qt::Key_Space : 0;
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

    template <class T>
    static T *editorOf(TfrmDataDlg &d, const QString &field) {
        return d.Layout && d.Layout->HasRow(field) ? qobject_cast<T *>(d.Layout->RowByName(field)->Editor()) : nullptr;
    }
    // Into the field by a click on its second character, or by Tab from the
    // dialog's first field.
    static void enter(TfrmDataDlg &d, QWidget *field, bool byClick) {
        QWidget *first = qobject_cast<QWidget *>(d.Layout->Rows(0)->Editor());
        first->setFocus(Qt::TabFocusReason);
        if (byClick) {
            QTest::mouseClick(field, Qt::LeftButton, {}, QPoint(field->fontMetrics().horizontalAdvance(u'0') + 4, field->height() / 2));
            return;
        }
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

private slots:
    void initTestCase() {
        QuietFixedSizeWarnings();
        m_fix.windowSize = QSize(1024, 768);
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QString group = m_fix.group(), user = m_fix.user();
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
        QTest::newRow("time by a click") << "DateTime_Time" << true << "02:26" << "1030" << "10:30" << "630";
        QTest::newRow("time by Tab") << "DateTime_Time" << false << "02:26" << "0745" << "07:45" << "465";
        QTest::newRow("duration by a click") << "Duration" << true << "00:02:26" << "000130" << "00:01:30" << "5400";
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
            open = d.isVisible();
            kept = e->Text();
            focus = rowOf(d, QApplication::focusWidget());
            said = m_errors;
            m_errors.clear();
            d.btnCancel->click();
        });
        QVERIFY(open);
        QCOMPARE(kept, shown);
        QCOMPARE(focus, field);
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.first().contains(shown) && said.first().contains(QStringLiteral("не бывает")), qPrintable(said.first()));
        QCOMPARE(one(QStringLiteral("select count(*) from \"tEvent\" where \"fObject\" = '%1'").arg(id)), QStringLiteral("0"));
    }
};

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("VR_XCB")) UseSmallScreen();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    UseRussianQt();
    TestEditorKeeps test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_editorkeeps.moc"
