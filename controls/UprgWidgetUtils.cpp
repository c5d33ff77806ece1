/*
 * Keeps layout hints as dynamic widget properties and works with them. FindSplitControl uses a
 * splitter's alignment to pick the sibling it borders. TqdAnchorLock pins the anchors of a
 * container's children for as long as it lives, then puts the saved values back. Errors reach the
 * user through one replaceable display, with a message box as the fallback.
 */
#include "UprgWidgetUtils.h"

#include "ErrorWording.h"

#include "Exceptions.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QStyle>
#include <QWidget>

namespace {
const char *const AnchorsProperty = "vrAnchors";
const char *const AlignProperty = "vrAlign";

// Direct child widgets only, leaving out children that are windows of their own, such as dialogs
// parented to the widget.
QList<QWidget *> ChildControls(QWidget *parent) {
    QList<QWidget *> out;
    for (QObject *o : parent->children())
        if (auto *w = qobject_cast<QWidget *>(o); w && !w->isWindow())
            out.append(w);
    return out;
}

TErrorDisplay &ErrorDisplay() {
    // Built on first use and empty until SetErrorDisplay installs a display; while it is empty the
    // message box below is used.
    static TErrorDisplay display;
    return display;
}
} // namespace

TAnchors GetAnchors(const QWidget *control) {
    const QVariant v = control->property(AnchorsProperty);
    // An absent property means akLeft | akTop (3); a stored value is returned as it is, so 0 means
    // anchored to no edge.
    return v.isValid() ? v.toInt() : (akLeft | akTop);
}

void SetAnchors(QWidget *control, TAnchors anchors) {
    control->setProperty(AnchorsProperty, anchors);
}

TAlign GetAlign(const QWidget *control) {
    // An absent property converts to 0, which is alNone, and FindSplitControl finds nothing for
    // it.
    return static_cast<TAlign>(control->property(AlignProperty).toInt());
}

void SetAlign(QWidget *control, TAlign align) {
    control->setProperty(AlignProperty, int(align));
}

QWidget *FindSplitControl(QWidget *splitter) {
    return FindSplitControl(splitter, GetAlign(splitter));
}

QWidget *FindSplitControl(QWidget *splitter, TAlign align) {
    QWidget *parent = splitter->parentWidget();
    if (!parent)
        return nullptr;
    // The probe point is one pixel past the aligned side: for a top-aligned splitter at (0, 50)
    // sized 200x4 it is (0, 49), for a bottom-aligned one (0, 54).
    const QRect s = splitter->geometry();
    QPoint p = s.topLeft();
    switch (align) {
    case alTop: p.ry() -= 1; break;
    case alBottom: p.ry() += s.height(); break;
    case alLeft: p.rx() -= 1; break;
    case alRight: p.rx() += s.width(); break;
    default: return nullptr;
    }
    const bool before = align == alTop || align == alLeft;
    for (QWidget *w : ChildControls(parent)) {
        if (!w->isVisibleTo(parent) || !w->isEnabledTo(parent))
            continue;
        // Half-open bounds; a control of no width or height still counts as one
        // pixel so that a collapsed neighbour is found.
        int left = w->x(), top = w->y(), right = w->x() + w->width(), bottom = w->y() + w->height();
        if (right == left)
            before ? --left : ++right;
        if (bottom == top)
            before ? --top : ++bottom;
        if (p.x() >= left && p.x() < right && p.y() >= top && p.y() < bottom)
            return w;
    }
    return nullptr;
}

TqdAnchorLock::TqdAnchorLock(QWidget *container, bool recursive) {
    Lock(container, recursive);
}

void TqdAnchorLock::Lock(QWidget *container, bool recursive) {
    for (QWidget *w : ChildControls(container)) {
        if (recursive && !ChildControls(w).isEmpty())
            Lock(w, true);
        // Children are locked before their parent is recorded. The raw QVariant is saved, so a
        // control that had no property gets an invalid one back, which removes the property again
        // and GetAnchors returns to its default.
        m_saved.append({w, w->property(AnchorsProperty)});
        SetAnchors(w, akLeft | akTop);
    }
}

TqdAnchorLock::~TqdAnchorLock() {
    // QPointer makes widgets deleted while the lock was held null, and those are skipped.
    for (const auto &[w, anchors] : m_saved)
        if (w)
            w->setProperty(AnchorsProperty, anchors);
}

void SetErrorDisplay(TErrorDisplay display) {
    ErrorDisplay() = std::move(display);
}

void ShowErrorUnlessAbort(const std::exception &e) {
    // EAbort is the silent cancel: nothing is shown.
    if (dynamic_cast<const EAbort *>(&e))
        return;
    QString text = ErrorWordingOf(e);
    if (ErrorDisplay()) {
        ErrorDisplay()(text);
        return;
    }
    // The platform's error box ends the text with a full stop.
    if (!text.isEmpty() && text.back() > u'.')
        text += u'.';
    QMessageBox::critical(QApplication::activeWindow(), QApplication::applicationDisplayName(), text);
}

int LabelSpacing(const QWidget *widget) {
    const QStyle *style = widget->style();
    int spacing = style->layoutSpacing(QSizePolicy::Label, QSizePolicy::LineEdit, Qt::Horizontal, nullptr, widget);
    if (spacing < 0) spacing = style->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, widget);
    // A style may answer -1; the pixel metric is the first fallback and 6 pixels the last.
    return spacing < 0 ? 6 : spacing;
}
