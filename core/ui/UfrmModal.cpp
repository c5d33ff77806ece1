/*
 * Makes a fixed-size dialog that fits its screen. showEvent sizes it through FitToScreen, centres
 * it over its owner's window and clamps it with KeepOnScreen. FitToScreen keeps the requested size
 * in m_wanted, which WantedSize returns while the form is visible. When that size is taller than
 * RoomFor allows, the virtual CapFieldArea is asked to let a field area scroll by the difference.
 */
#include "UfrmModal.h"

#include <QLayout>
#include <QScreen>
#include <QStyle>

TfrmModal::TfrmModal(QWidget *owner) : TfrmCommon(owner) {
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
}

int TfrmModal::RoomFor(const QWidget *window) {
    const QScreen *screen = window->screen();
    if (!screen) return QWIDGETSIZE_MAX;
    // Before the window manager has framed the window its frame is unknown:
    // assume a title bar and a border of the style's size.
    int frame = window->frameGeometry().height() - window->geometry().height();
    // Example: an available height of 1040 with a measured frame of 30 leaves 1010; a hidden or
    // unframed window uses the style's title bar and frame metrics plus 8 instead.
    if (frame <= 0 || !window->isVisible())
        frame = window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * window->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) + 8;
    return screen->availableGeometry().height() - frame;
}

bool TfrmModal::CapFieldArea(int) { return false; }

QSize TfrmModal::WantedSize() const { return isVisible() && m_wanted.isValid() ? m_wanted : size(); }

void TfrmModal::FitToScreen(const QSize &wanted) {
    m_wanted = wanted;
    // The cap is lifted and the previous fixed size cleared first, so the layout's minimum
    // reflects every field at full height.
    CapFieldArea(0);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (layout()) layout()->activate();
    QSize fitted = wanted.expandedTo(minimumSizeHint());
    const int room = RoomFor(this);
    // Without an area that can scroll, the form keeps its full height even past the room.
    if (fitted.height() > room && CapFieldArea(fitted.height() - room)) {
        if (layout()) layout()->activate();
        fitted = QSize(wanted.width(), room).expandedTo(minimumSizeHint());
        // The layout's minimum may still exceed the room; the height is held to the room
        // regardless.
        fitted.setHeight(qMin(fitted.height(), room));
    }
    setFixedSize(fitted);
    if (isVisible()) KeepOnScreen();
}

void TfrmModal::KeepOnScreen(const QScreen *screen) {
    if (!screen) screen = this->screen();
    if (!screen) return;
    const QRect room = screen->availableGeometry();
    const QRect frame = frameGeometry();
    // The frame's height outside the client area, so the bottom of the frame stays on the screen
    // too.
    const int frameExtra = qMax(0, room.height() - RoomFor(this));
    QPoint at = frame.topLeft();
    // When the form is wider than the screen the upper bound falls to the left edge, so its left
    // side stays visible.
    at.setX(qBound(room.left(), at.x(), qMax(room.left(), room.right() + 1 - frame.width())));
    at.setY(qBound(room.top(), at.y(), qMax(room.top(), room.bottom() + 1 - height() - frameExtra)));
    if (at != frame.topLeft()) move(at);
}

void TfrmModal::showEvent(QShowEvent *event) {
    PrepareShow();
    FitToScreen(size());
    if (QWidget *owner = parentWidget()) {
        // Centred over the owner, but whole on its screen.
        const QRect area = owner->window()->frameGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
        KeepOnScreen(owner->window()->screen());
    }
    TfrmCommon::showEvent(event);
}
