#pragma once
#include "UfmeCommon.h"
#include "Variant.h"

#include <QColor>

#include <functional>

class FbDataSet;
class QGroupBox;
class QLabel;
class QListWidget;
class QPalette;
class QSplitter;
class QTextEdit;
class TQDDBGrid;
class TqdNode;
class TqdRichEdit;

// Row colours of the pages. Settings hold colours as 0x00BBGGRR; a
// value with the top byte 0x80 or 0xFF names a system colour by its index.
namespace ContactColors {
QColor FromSetting(qint64 value, const QPalette &palette);
// The colour at step g of n between base and target, per channel truncated.
QColor Step(const QColor &base, const QColor &target, int g, int n);
// The step of a record changed on the day changed, seen on today: whole days
// divided by length (below 1 reads as 1), clamped to 0..steps (below 1: 0).
int AgeStep(int today, int changed, int length, int steps);
// An event's background: done events and those without a type colour keep
// base; a date-dependent type fades in from the event's day over steps of
// length days.
QColor EventColor(const QColor &base, const Variant &typeColor, const Variant &done, const Variant &dateDepend,
                  const Variant &steps, const Variant &length, int eventDay, int today, const QPalette &palette);
} // namespace ContactColors

// The base of the three section pages. The main window drives its pages only
// through these five operations, in this order of use: LoadLayout after
// creation, OpenData once the user is known, PageShown whenever the page
// becomes active, ApplySettings after the options dialog, SaveLayout before
// the window closes.
class TfmeSection : public TfmeCommon {
    Q_OBJECT
public:
    explicit TfmeSection(QWidget *parent = nullptr) : TfmeCommon(parent) {}

    virtual void OpenData() {}
    virtual void PageShown() {}
    // Splitter sizes and grid columns from visual/sections/<frame name>.
    virtual void LoadLayout();
    virtual void SaveLayout();
    virtual void ApplySettings() {}

    // The settings node of this page (created when missing).
    TqdNode *LayoutNode();

    // The pane a splitter resizes: its first visible, enabled pane aligned to
    // an edge along the splitter (SetAlign), e.g. a details panel at the
    // bottom; null when it has none.
    static QWidget *SplitPane(QSplitter *splitter);
    // Sizes: the pane's height (top, bottom) or width (left, right); a value
    // of 0 or less leaves the splitter as designed.
    static void LoadSplitSize(QSplitter *splitter, int size);
    static int SavedSplitSize(QSplitter *splitter);

protected:
    // A named splitter whose panes can't be collapsed away.
    static QSplitter *NewSplitter(Qt::Orientation orientation, QWidget *parent, const char *name);
    // A titled box with a tight vertical layout, for details and files.
    static QGroupBox *DetailBox(const QString &title, QWidget *parent, const QString &name);

    // A list with its details in a vertical splitter: the caption over the
    // grid, and below them the details box aligned to the bottom (the pane
    // whose size the layout keeps); the list takes the splitter's growth.
    // A named caption is clickable (pointing hand, this page's event
    // filter); without a caption the grid stands in the splitter itself.
    // With an edit name the box holds a read-only rich edit of that name,
    // else the caller fills it.
    struct ListPaneNames {
        QString caption, label, grid, detailsTitle, details, detailEdit;
    };
    struct ListPane {
        QLabel *label = nullptr;
        TQDDBGrid *grid = nullptr;
        QGroupBox *details = nullptr;
        TqdRichEdit *detailEdit = nullptr;
    };
    ListPane AddListPane(QSplitter *splitter, const ListPaneNames &names);

    // The details text with the files pane "Файлы" at its right (hidden until
    // the record has attachments) in a splitter filling the details box.
    struct AttachPane {
        QSplitter *splitter = nullptr;
        QGroupBox *box = nullptr;
        QListWidget *list = nullptr;
    };
    static AttachPane AddAttachPane(QGroupBox *details, QWidget *text, int attachTag, const QList<int> &sizes);

    // Widens the grid's date and time columns to their widest text in the
    // grid's font once the data set is open: the designed widths suit a
    // smaller font and cut the time off. Never narrows a column.
    static void FitDateColumns(TQDDBGrid *grid, FbDataSet &ds);

    // A details pane's filler that shows its own failure in the pane, so a
    // bad row never stops the list from moving.
    static std::function<void()> DetailFiller(QTextEdit *pane, std::function<void()> fill);
    // Runs f whenever the data set moves, is reset or its current row changes.
    void FollowDataSet(FbDataSet *ds, const std::function<void()> &f);

public:
    // A link of the detail edits: mail, web (other schemes never open).
    static void edtDetailURLClick(const QString &text);

signals:
    // What a page tells the main window, which passes it on to the others.
    // Events or stages were added, changed or removed: the calendar's day
    // marks are read again.
    void EventsChanged();
    // A project's stages or progress changed: the project panels follow.
    void ProjectsChanged();
    // The project list switched between the contact's projects and all.
    void ProjectFilterChanged();
    // The page read its lists again: no foreign change is pending any more.
    void ListsReloaded();
    // The page made an event (a stage) current: the contacts page with its
    // event list (the projects page with its stage list) comes into view.
    void GoToEvent();
    void GoToStage();
};
