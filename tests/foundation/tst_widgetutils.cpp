/*
 * Tests the widget helpers. FindSplitControl picks the sibling a splitter resizes, by the given
 * alignment or the one set with SetAlign, skipping hidden and disabled siblings. TqdAnchorLock
 * sets anchors to left and top while it lives and restores them on destruction, for direct
 * children or, when asked, all descendants. ShowErrorUnlessAbort passes the message of each
 * exception except EAbort to the function installed with SetErrorDisplay.
 */
#include "Exceptions.h"
#include "UprgWidgetUtils.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace {
// Creates a child already placed, so tests lay out neighbours edge to edge by geometry alone; the
// parent owns and deletes it.
QWidget *Child(QWidget *parent, const QRect &r) {
    auto *w = new QWidget(parent);
    w->setGeometry(r);
    return w;
}
} // namespace

class TestWidgetUtils : public QObject {
    Q_OBJECT
private slots:
    void splitControlByAlignment() {
        QWidget form;
        form.resize(400, 300);
        QWidget *top = Child(&form, {0, 0, 400, 100});
        QWidget *split = Child(&form, {0, 100, 400, 4});
        QWidget *bottom = Child(&form, {0, 104, 400, 196});
        // A top-aligned splitter finds the sibling whose bottom edge meets its top, a
        // bottom-aligned one the sibling below; alClient has no such side and gives null.
        QCOMPARE(FindSplitControl(split, alTop), top);
        QCOMPARE(FindSplitControl(split, alBottom), bottom);
        QCOMPARE(FindSplitControl(split, alClient), nullptr);
        SetAlign(split, alTop);
        // Without an alignment argument, the one stored by SetAlign is used.
        QCOMPARE(FindSplitControl(split), top);

        QWidget side;
        side.resize(400, 300);
        QWidget *left = Child(&side, {0, 0, 150, 300});
        QWidget *vsplit = Child(&side, {150, 0, 3, 300});
        QWidget *right = Child(&side, {153, 0, 247, 300});
        QCOMPARE(FindSplitControl(vsplit, alLeft), left);
        QCOMPARE(FindSplitControl(vsplit, alRight), right);
    }

    void splitControlSkipsHiddenAndDisabled() {
        QWidget form;
        form.resize(400, 300);
        QWidget *hidden = Child(&form, {0, 0, 150, 300});
        QWidget *behind = Child(&form, {0, 0, 150, 300});
        QWidget *split = Child(&form, {150, 0, 3, 300});
        hidden->hide();
        // The hidden sibling is passed over though it lies at the same place; once the remaining
        // one is disabled, none qualifies.
        QCOMPARE(FindSplitControl(split, alLeft), behind);
        behind->setEnabled(false);
        QCOMPARE(FindSplitControl(split, alLeft), nullptr);
    }

    void collapsedNeighbourStillFound() {
        QWidget form;
        form.resize(400, 300);
        // A neighbour of zero height or width still counts when its edge meets the splitter's,
        // even when the splitter spans only part of it.
        QWidget *collapsed = Child(&form, {0, 0, 400, 0});
        QWidget *split = Child(&form, {0, 0, 400, 4});
        QCOMPARE(FindSplitControl(split, alTop), collapsed);
        QWidget *collapsedRight = Child(&form, {400, 0, 0, 300});
        QWidget *rsplit = Child(&form, {396, 10, 4, 280});
        QCOMPARE(FindSplitControl(rsplit, alRight), collapsedRight);
    }

    void anchorLockHoldsAndRestores() {
        QWidget form;
        QWidget *panel = new QWidget(&form);
        QWidget *inner = new QWidget(panel);
        QWidget *button = new QWidget(&form);
        SetAnchors(panel, akLeft | akTop | akRight | akBottom);
        SetAnchors(inner, akRight);
        SetAnchors(button, akRight | akBottom);
        {
            // With false, only the form's direct children are changed, so inner, a grandchild,
            // keeps akRight.
            TqdAnchorLock lock(&form, false);
            QCOMPARE(GetAnchors(panel), akLeft | akTop);
            QCOMPARE(GetAnchors(button), akLeft | akTop);
            QCOMPARE(GetAnchors(inner), int(akRight));   // not recursive
        }
        QCOMPARE(GetAnchors(panel), akLeft | akTop | akRight | akBottom);
        QCOMPARE(GetAnchors(button), akRight | akBottom);
        {
            TqdAnchorLock lock(&form, true);
            QCOMPARE(GetAnchors(inner), akLeft | akTop);
            // The lock must restore the widgets that still exist after one of them is freed during
            // its lifetime.
            delete button;   // a control freed meanwhile is passed over
        }
        QCOMPARE(GetAnchors(inner), int(akRight));
        QCOMPARE(GetAnchors(panel), akLeft | akTop | akRight | akBottom);
    }

    void errorShownUnlessAbort() {
        QStringList shown;
        SetErrorDisplay([&](const QString &m) { shown.append(m); });
        // EAbort is never shown; an Exception and a plain std::runtime_error both show their
        // message text.
        ShowErrorUnlessAbort(EAbort(QStringLiteral("Operation aborted")));
        ShowErrorUnlessAbort(Exception(QStringLiteral("Данные доступны только для просмотра")));
        ShowErrorUnlessAbort(std::runtime_error("plain"));
        // The display captures the local list by reference, so it is cleared before the list goes
        // out of scope.
        SetErrorDisplay(nullptr);
        QCOMPARE(shown, (QStringList{"Данные доступны только для просмотра", "plain"}));
    }
};

QTEST_MAIN(TestWidgetUtils)
#include "tst_widgetutils.moc"
