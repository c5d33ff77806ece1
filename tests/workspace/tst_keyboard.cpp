/*
 * Checks keyboard access and sizes of the main window at 1024x768, on a database made from the
 * templates plus a second user. initTestCase opens the window with the admin commands and waits
 * for it to be active so key presses reach it. cleanup closes every popup after each slot. walk
 * and checkLetters check that menu letters are unique. press and pressAlt send keys with their
 * text, so letter shortcuts go through the normal key path. Dialogs are inspected through their
 * static ModalHook, which each test sets before triggering the command and clears afterwards.
 */
#include "MainWindowFixture.h"
#include "QDDBGrid.h"
#include "UfmeContact.h"
#include "UfmeProject.h"
#include "UfmeCalendar.h"
#include "UfrmDataDlg.h"
#include "UfrmMain.h"
#include "UfrmSu.h"
#include "UfrmUser.h"
#include "UfrmUsers.h"
#include "UqdMnemonics.h"
#include "WidgetShots.h"

#include <QAction>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QStyle>
#include <QtTest>

// The keyboard paths and the measures of the windows a user meets first: the
// main window on a database made from the templates, at the smallest common
// screen size.
class TestKeyboard : public QObject {
    Q_OBJECT

    MainWindowFixture m_fix;

    // Casts of the main window's page frames. Each is null if the frame is not of that type.
    static TfmeContact *contacts() { return qobject_cast<TfmeContact *>(frmMain->fmeContact); }
    static TfmeProject *projects() { return qobject_cast<TfmeProject *>(frmMain->fmeProject); }
    static TfmeCalendar *calendar() { return qobject_cast<TfmeCalendar *>(frmMain->fmeCalendar); }

    // Opens the menu as a user would see it (items added since get their
    // letters then) and closes it again.
    static void openAndClose(QMenu *menu) {
        // The menu pops up at a fixed point near the window's corner. QTRY waits until it is
        // actually shown.
        menu->popup(frmMain->mapToGlobal(QPoint(10, 10)));
        QTRY_VERIFY(menu->isVisible());
        menu->close();
    }
    // The menus under a menu, depth first, each opened once.
    static void walk(QMenu *menu, QList<QMenu *> &seen) {
        // Each menu is opened before its actions are read. Only visible submenus are followed, and
        // every menu reached is appended to seen.
        openAndClose(menu);
        seen << menu;
        for (QAction *a : menu->actions())
            if (a->menu() && a->isVisible()) walk(a->menu(), seen);
    }
    // Every visible item has a letter, no two the same.
    static void checkLetters(const QList<QAction *> &actions, const QString &where) {
        QSet<QChar> used;
        for (QAction *a : actions) {
            // Separators and hidden items need no letter.
            if (a->isSeparator() || !a->isVisible()) continue;
            // MnemonicOf gives a null character when the caption has no letter.
            const QChar m = MnemonicOf(a->text());
            QVERIFY2(!m.isNull(), qPrintable(where + QStringLiteral(": no letter in ") + a->text()));
            QVERIFY2(!used.contains(m), qPrintable(where + QStringLiteral(": the letter of ") + a->text() + QStringLiteral(" is taken")));
            used.insert(m);
        }
    }
    // A key as the keyboard gives it, Cyrillic letters too.
    static void press(QWidget *w, int key, Qt::KeyboardModifiers modifiers) {
        // Qt key codes below Key_Escape are Unicode code points, so letters, Cyrillic ones too,
        // get their character as event text. Keys such as F10 get none.
        const QString text = key < Qt::Key_Escape ? QString(QChar(key)) : QString();
        QTest::sendKeyEvent(QTest::Click, w, Qt::Key(key), text, modifiers);
    }
    // The letter is upper-cased because Qt's key codes for letters are the upper-case ones.
    static void pressAlt(QWidget *w, QChar letter) { press(w, letter.toUpper().unicode(), Qt::AltModifier); }
    static QMenu *activeMenu() { return qobject_cast<QMenu *>(QApplication::activePopupWidget()); }
    static void closeMenus() {
        while (QWidget *popup = QApplication::activePopupWidget()) popup->close();
        QTRY_VERIFY(!QApplication::activePopupWidget());
    }

private slots:
    void initTestCase() {
        // The size is set before the database and window start, so the window opens at it.
        m_fix.windowSize = {1024, 768};
        QString error = m_fix.startDatabase();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // A second user: the View menu then lists both.
        m_fix.add("U", QStringLiteral("User"),
                  QStringLiteral("insert into \"tUser\" (\"fObject\", \"fGroup\", \"fName\", \"fRights\") values ('{id}', '%1', 'zoya', 'NN')")
                      .arg(m_fix.group()));
        // Admin commands are installed before the window is shown, so their menu items exist for
        // the walk and the dialog tests.
        m_fix.beforeShow = [](TfrmMain &window) { InstallAdminCommands(&window); };
        error = m_fix.openWindow();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        frmMain->activateWindow();
        // Keys sent before the window is active could miss it.
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
    }
    void cleanupTestCase() { m_fix.stop(); }
    void cleanup() { closeMenus(); }

    void everyMenuItemHasItsOwnLetter() {
        checkLetters(frmMain->tbkMain->actions(), QStringLiteral("menu bar"));
        QList<QMenu *> menus;
        // mnuView and mitDict must be among the menus reached, so submenus are really walked and
        // not only the top level.
        for (QAction *top : frmMain->tbkMain->actions()) walk(top->menu(), menus);
        QVERIFY(menus.contains(frmMain->mnuView));
        QVERIFY(menus.contains(frmMain->mitDict));
        // Each menu is reported under its title without the letter.
        for (QMenu *m : std::as_const(menus)) checkLetters(m->actions(), StripMnemonic(m->title()));
        // The letters leave the captions as they read.
        QCOMPARE(StripMnemonic(frmMain->TBItem1->text()), QStringLiteral("Выход"));
        QCOMPARE(StripMnemonic(frmMain->cmdFieldSetup->text()), QStringLiteral("Настройка полей"));
        QCOMPARE(frmMain->TBItem9->toolTip(), QStringLiteral("Печать"));
        QStringList users;
        for (QAction *a : frmMain->mnuView->actions())
            if (a->objectName() == QStringLiteral("TTBUserItem")) users << StripMnemonic(a->text());
        QCOMPARE(users, (QStringList{QStringLiteral("user"), QStringLiteral("zoya")}));
    }

    void pageMenusHaveLettersAndIcons() {
        const QList<QMenu *> menus = {contacts()->pumContact, contacts()->pumOffice, contacts()->pumPeople, contacts()->pumEvent,
                                      projects()->pumProject, projects()->pumStage, calendar()->pumCalendar};
        for (QMenu *m : menus) {
            checkLetters(m->actions(), m->objectName());
            for (QAction *a : m->actions())
                if (!a->isSeparator()) QVERIFY2(!a->icon().isNull(), qPrintable(m->objectName() + u' ' + a->text()));
        }
    }

    // Alt and the letter open a menu, F10 the first one; the keys go to the
    // window as a user presses them.
    void keysOpenTheMenuBar_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("menu");
        QTest::newRow("F10") << int(Qt::Key_F10) << int(Qt::NoModifier) << QStringLiteral("Файл");
        QTest::newRow("Alt+Ф") << 0x424 << int(Qt::AltModifier) << QStringLiteral("Файл");
        QTest::newRow("Alt+В") << 0x412 << int(Qt::AltModifier) << QStringLiteral("Вид");
        QTest::newRow("Alt+С") << 0x421 << int(Qt::AltModifier) << QStringLiteral("Сервис");
        QTest::newRow("Alt+П") << 0x41F << int(Qt::AltModifier) << QStringLiteral("Помощь");
    }
    void keysOpenTheMenuBar() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, menu);
        // The key goes to the focused contact grid, the way a user's press arrives.
        contacts()->grdContact->setFocus();
        press(contacts()->grdContact, key, Qt::KeyboardModifiers(modifiers));
        QTRY_VERIFY(activeMenu());
        QCOMPARE(StripMnemonic(activeMenu()->title()), menu);
        SaveWidgetShot(activeMenu(), QStringLiteral("keyboard_menu_") + menu);
    }

    // Alt and a label's letter put the focus in its field: the record editor
    // (labels placed by the layout) and a dialog with a form.
    void altLetterReachesTheField() {
        QStringList reached;
        // The hook handles the record editor that Ctrl+Insert opens further down.
        TfrmDataDlg::ModalHook = [&reached](TfrmDataDlg &d) {
            QTRY_VERIFY(d.isActiveWindow());
            int tried = 0;
            for (QLabel *l : d.findChildren<QLabel *>()) {
                // Only labels with a visible, enabled buddy are tried.
                if (!l->buddy() || !l->isVisible() || !l->buddy()->isEnabled()) continue;
                const QChar m = MnemonicOf(l->text());
                QVERIFY2(!m.isNull(), qPrintable(l->text()));
                // Focus is moved to OK before each press, so focus landing in the field can come
                // only from the shortcut.
                d.btnOK->setFocus();
                pressAlt(&d, m);
                QWidget *f = QApplication::focusWidget();
                // The focus may land on the buddy, on a child of it or on its focus proxy, as
                // composite editors pass it on.
                QVERIFY2(f == l->buddy() || l->buddy()->isAncestorOf(f) || f == l->buddy()->focusProxy(), qPrintable(l->text()));
                reached << StripMnemonic(l->text());
                // At most four labels are tried per dialog.
                if (++tried == 4) break;
            }
            d.btnCancel->click();
        };
        // The guard clears the hook even when a check fails.
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        contacts()->grdContact->setFocus();
        QTest::keyClick(contacts()->grdContact, Qt::Key_Insert, Qt::ControlModifier);
        // At least two labels must work, and "Полное название" has to be among them.
        QVERIFY2(reached.size() >= 2, qPrintable(reached.join(u',')));
        QVERIFY2(reached.contains(QStringLiteral("Полное название")), qPrintable(reached.join(u',')));

        bool ran = false;
        TfrmUsers::ModalHook = [&ran](TfrmUsers &users) {
            // Hooks are nested: the users dialog's insert command opens the user dialog, whose
            // hook runs inside the outer one.
            TfrmUser::ModalHook = [&ran](TfrmUser &u) {
                ran = true;
                QTRY_VERIFY(u.isActiveWindow());
                auto *form = qobject_cast<QFormLayout *>(u.Bevel1->layout());
                // The password-again label is found through the form layout of Bevel1, not by its
                // name.
                auto *label = qobject_cast<QLabel *>(form->labelForField(u.edtPasswordAgain));
                QVERIFY(label);
                const QChar m = MnemonicOf(label->text());
                QVERIFY2(!m.isNull(), qPrintable(label->text()));
                QCOMPARE(StripMnemonic(label->text()), QStringLiteral("Подтверждение пароля"));
                // Focus starts in the name field, so reaching the password-again field proves the
                // shortcut works.
                u.edtName->setFocus();
                pressAlt(&u, m);
                QCOMPARE(QApplication::focusWidget(), u.edtPasswordAgain);
                u.reject();
            };
            users.mitInsert->trigger();
            TfrmUser::ModalHook = nullptr;
            users.reject();
        };
        frmMain->cmdUsers->trigger();
        TfrmUsers::ModalHook = nullptr;
        QVERIFY(ran);
    }

    // Every column shows its title whole; one the user narrows stays narrow.
    void columnsAreAsWideAsTheirTitles() {
        // The seven grids of the three pages.
        const QList<TQDDBGrid *> grids = {contacts()->grdContact, contacts()->grdOffice, contacts()->grdPeople, contacts()->grdEvent,
                                          projects()->grdProject, projects()->grdStage, calendar()->grdCalendar};
        for (TQDDBGrid *g : grids) {
            QHeaderView *h = g->horizontalHeader();
            for (int i = 0; i < g->ColumnCount(); ++i) {
                TQDColumn *c = g->Column(i);
                // Hidden columns, columns without a field (Field() below 0) and untitled ones are
                // skipped.
                if (!c->Visible() || c->Field() < 0 || c->DisplayTitle().trimmed().isEmpty()) continue;
                const int text = h->fontMetrics().horizontalAdvance(c->DisplayTitle());
                // A column must fit its title plus the header margin on both sides. For example,
                // an 80-pixel title with a 4-pixel margin needs a section of at least 88.
                QVERIFY2(h->sectionSize(c->Field()) >= text + 2 * h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h),
                         qPrintable(g->objectName() + u' ' + c->DisplayTitle() + u' ' + QString::number(h->sectionSize(c->Field()))));
            }
        }
        TQDDBGrid *g = contacts()->grdEvent;
        TQDColumn *flags = FindGridColumn(g, QStringLiteral("fTest"));
        QVERIFY(flags);
        const int before = flags->Width();
        const int narrow = g->horizontalHeader()->minimumSectionSize();
        // The minimum section size must be below the title width, or narrowing the section would
        // change nothing.
        QVERIFY(narrow < g->TitleWidth(flags));
        g->horizontalHeader()->resizeSection(flags->Field(), narrow);   // as a drag of its edge does
        // Hiding and showing the column must keep the user's narrow width rather than widen it
        // back to the title.
        flags->SetVisible(false);
        flags->SetVisible(true);
        QCOMPARE(g->horizontalHeader()->sectionSize(flags->Field()), narrow);
        // The original width is restored so later tests see the grid unchanged.
        flags->SetWidth(before);
    }

    // At the first start the contact list shows its name column whole.
    void contactNameColumnWholeAtStart() {
        TQDDBGrid *g = contacts()->grdContact;
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        TQDColumn *name = FindGridColumn(g, QStringLiteral("fName"));
        QVERIFY(name && name->Visible());
        QHeaderView *h = g->horizontalHeader();
        // The name column's right edge in viewport coordinates must lie within the viewport's
        // width.
        const int right = h->sectionViewportPosition(name->Field()) + h->sectionSize(name->Field());
        QVERIFY2(right <= g->viewport()->width(), qPrintable(QStringLiteral("%1 > %2").arg(right).arg(g->viewport()->width())));
        SaveWidgetShot(frmMain, QStringLiteral("keyboard_contacts_1024"));
    }

    // A dialog is wide enough for its title; its labels keep the style's
    // distance to their fields.
    void dialogsShowTitleAndLabelsWhole() {
        bool ran = false;
        TfrmSu::ModalHook = [&ran](TfrmSu &d) {
            ran = true;
            QTRY_VERIFY(d.isVisible());
            // The title is measured in the application font made bold.
            QFont bold = QApplication::font();
            bold.setBold(true);
            // The frame's icon and three buttons beside the title text.
            QVERIFY2(d.width() >= QFontMetrics(bold).horizontalAdvance(d.windowTitle()) + 128, qPrintable(QString::number(d.width())));
            SaveWidgetShot(&d, QStringLiteral("keyboard_su"));
            d.reject();
        };
        frmMain->cmdSu->trigger();
        TfrmSu::ModalHook = nullptr;
        QVERIFY(ran);

        ran = false;
        TfrmUsers::ModalHook = [&ran](TfrmUsers &users) {
            TfrmUser::ModalHook = [&ran](TfrmUser &u) {
                ran = true;
                QTRY_VERIFY(u.isVisible());
                auto *form = qobject_cast<QFormLayout *>(u.Bevel1->layout());
                // The style's horizontal spacing is used. When the style reports none, 6 pixels is
                // the fallback.
                const int gap = u.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing) > 0
                                    ? u.style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing)
                                    : 6;
                for (QWidget *field : QList<QWidget *>{u.edtName, u.edtPassword, u.edtPasswordAgain}) {
                    auto *label = qobject_cast<QLabel *>(form->labelForField(field));
                    // The label text's right edge is the label's position, plus its contents
                    // offset, plus the width of the text without the letter's mark.
                    const int textRight = label->x() + label->contentsRect().x() +
                                          label->fontMetrics().horizontalAdvance(StripMnemonic(label->text()));
                    QVERIFY2(field->x() - textRight >= gap, qPrintable(StripMnemonic(label->text()) + QStringLiteral(": %1").arg(field->x() - textRight)));
                }
                SaveWidgetShot(&u, QStringLiteral("keyboard_user"));
                u.reject();
            };
            users.mitInsert->trigger();
            TfrmUser::ModalHook = nullptr;
            users.reject();
        };
        frmMain->cmdUsers->trigger();
        TfrmUsers::ModalHook = nullptr;
        QVERIFY(ran);

        // The record editor's labels stand before their fields with the gap too.
        QStringList tight, measured;
        TfrmDataDlg::ModalHook = [&tight, &measured](TfrmDataDlg &d) {
            QTRY_VERIFY(d.isVisible());
            const int gap = 6;
            for (QLabel *l : d.findChildren<QLabel *>()) {
                QWidget *field = l->buddy();
                // Labels without a buddy, hidden labels and labels not level with their field are
                // skipped, as are labels placed above a field.
                if (!field || !l->isVisible() || field->y() > l->y() + l->height() || l->y() > field->y() + field->height()) continue;
                // Fields to the left of their label are skipped.
                if (field->x() < l->x()) continue;
                // Both positions are mapped to dialog coordinates because label and field may sit
                // in different parent widgets.
                const int textRight = l->mapTo(&d, QPoint(0, 0)).x() + l->fontMetrics().horizontalAdvance(StripMnemonic(l->text()));
                measured << StripMnemonic(l->text());
                if (field->mapTo(&d, QPoint(0, 0)).x() - textRight < gap)
                    tight << StripMnemonic(l->text()) + QStringLiteral(" %1").arg(field->mapTo(&d, QPoint(0, 0)).x() - textRight);
            }
            SaveWidgetShot(&d, QStringLiteral("keyboard_contact_dialog"));
            d.btnCancel->click();
        };
        auto reset = qScopeGuard([] { TfrmDataDlg::ModalHook = nullptr; });
        frmMain->pgcMain->setCurrentWidget(frmMain->shtContact);
        // The main window is activated again after the earlier dialogs, so Ctrl+Insert reaches the
        // contact grid.
        frmMain->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(frmMain));
        contacts()->grdContact->setFocus();
        QTest::keyClick(contacts()->grdContact, Qt::Key_Insert, Qt::ControlModifier);
        // "Полное название" must be among the labels measured, so the check cannot pass by
        // skipping every label.
        QVERIFY2(measured.contains(QStringLiteral("Полное название")), qPrintable(measured.join(u',')));
        QVERIFY2(tight.isEmpty(), qPrintable(tight.join(u',')));
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
