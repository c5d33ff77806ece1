#pragma once
#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>
#include <QString>
#include <QVariant>
#include <exception>
#include <functional>

// Which edges of its parent a control keeps its distance to. Forms keep them in
// the widget property "vrAnchors"; a control without one is anchored left and top.
enum TAnchorKind { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
using TAnchors = int;
TAnchors GetAnchors(const QWidget *control);
void SetAnchors(QWidget *control, TAnchors anchors);

// The edge a control is aligned to, kept in the widget property "vrAlign".
enum TAlign { alNone = 0, alTop, alBottom, alLeft, alRight, alClient };
TAlign GetAlign(const QWidget *control);
void SetAlign(QWidget *control, TAlign align);

// The control that a splitter aligned to an edge resizes: the first visible,
// enabled sibling containing the point just outside the splitter's aligned side.
QWidget *FindSplitControl(QWidget *splitter);
QWidget *FindSplitControl(QWidget *splitter, TAlign align);

// Holds a container's controls anchored left and top while a dialog rearranges
// itself; the saved anchors come back when the lock ends.
class TqdAnchorLock {
public:
    TqdAnchorLock(QWidget *container, bool recursive);
    TqdAnchorLock(const TqdAnchorLock &) = delete;
    TqdAnchorLock &operator=(const TqdAnchorLock &) = delete;
    ~TqdAnchorLock();

private:
    void Lock(QWidget *container, bool recursive);
    QList<QPair<QPointer<QWidget>, QVariant>> m_saved;
};

// The style's horizontal distance between a label and the field it names.
int LabelSpacing(const QWidget *widget);

// Shows the error through the application's error display, unless it is the
// silent abort.
void ShowErrorUnlessAbort(const std::exception &e);
// The error display: a message box by default; tests put their own in.
using TErrorDisplay = std::function<void(const QString &message)>;
void SetErrorDisplay(TErrorDisplay display);
