#pragma once
#include "UfrmCommon.h"

class QScreen;

// A modal form: fixed size, centred over its owner, never taller than the
// screen it is shown on.
class TfrmModal : public TfrmCommon {
    Q_OBJECT
public:
    explicit TfrmModal(QWidget *owner = nullptr);

    // The height a window may take on the screen it is shown on, its title
    // bar and frame left out.
    static int RoomFor(const QWidget *window);

protected:
    void showEvent(QShowEvent *event) override;
    // Fixes the form at the size it wants (at least its layout's minimum),
    // capped at the screen's height by letting the field area scroll.
    void FitToScreen(const QSize &wanted);
    // Moves the form so that the whole of it is on that screen (its own
    // when none is given).
    void KeepOnScreen(const QScreen *screen = nullptr);
    // The size the form wants, before a cap to the screen.
    QSize WantedSize() const;
    // Lets the field area be that many pixels lower than its fields (0: as
    // high as they are); false when the form has no area that can scroll.
    virtual bool CapFieldArea(int shortBy);

private:
    QSize m_wanted;
};
