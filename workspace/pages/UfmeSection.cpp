/*
 * Builds the widgets shared by the section pages, keeps their splitter sizes and grid columns in
 * the settings tree, and works out the colours of list rows. AddListPane and AddAttachPane align a
 * details or files box to an edge with SetAlign. SplitPane later finds that box, and LoadLayout
 * and SaveLayout read and write its size under the page's node, which is keyed by the frame's
 * object name. A size loaded while its splitter is hidden waits in a SplitSizeOnShow child until
 * the first Show event, and SavedSplitSize returns that waiting value for a page never shown. The
 * ContactColors functions work only on settings values, day numbers and a palette, and keep no
 * state.
 */
#include "UfmeSection.h"

#include "QDDBGrid.h"
#include "UcmpQDRichEdit.h"
#include "UdtmMain.h"
#include "UdtmMainAttach.h"
#include "AppServices.h"
#include "UprgWidgetUtils.h"
#include "UqdXmlDom.h"

#include "FbDataSet.h"

#include <QDateTime>
#include <QPalette>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTextEdit>
#include <QVBoxLayout>

QSplitter *TfmeSection::NewSplitter(Qt::Orientation orientation, QWidget *parent, const char *name) {
    auto *splitter = new QSplitter(orientation, parent);
    splitter->setObjectName(QLatin1String(name));
    // With collapsing off, the divider can't be dragged until a pane shrinks to nothing, so the
    // kept pane keeps a usable size to save.
    splitter->setChildrenCollapsible(false);
    return splitter;
}

QGroupBox *TfmeSection::DetailBox(const QString &title, QWidget *parent, const QString &name) {
    auto *b = new QGroupBox(title, parent);
    b->setObjectName(name);
    auto *l = new QVBoxLayout(b);
    l->setContentsMargins(2, 2, 2, 2);
    l->setSpacing(2);
    return b;
}

TfmeSection::ListPane TfmeSection::AddListPane(QSplitter *splitter, const ListPaneNames &names) {
    ListPane pane;
    QWidget *list = nullptr;
    // With no caption the grid itself is the splitter's first pane; otherwise a plain widget holds
    // the caption label above the grid, and that widget is the pane.
    if (names.caption.isEmpty()) {
        pane.grid = new TQDDBGrid(splitter);
        list = pane.grid;
    } else {
        list = new QWidget(splitter);
        auto *l = new QVBoxLayout(list);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(2);
        pane.label = new QLabel(names.caption, list);
        // Only a named label becomes clickable: its events go through this page's eventFilter,
        // where the object name is how the label is known.
        if (!names.label.isEmpty()) {
            pane.label->setObjectName(names.label);
            pane.label->setCursor(Qt::PointingHandCursor);
            pane.label->installEventFilter(this);
        }
        l->addWidget(pane.label);
        pane.grid = new TQDDBGrid(list);
        l->addWidget(pane.grid, 1);
    }
    pane.grid->setObjectName(names.grid);
    pane.details = DetailBox(names.detailsTitle, splitter, names.details);
    // alBottom is what SplitPane looks for in a vertical splitter, so this box is the pane whose
    // height LoadLayout and SaveLayout keep.
    SetAlign(pane.details, alBottom);
    if (!names.detailEdit.isEmpty()) {
        pane.detailEdit = new TqdRichEdit(pane.details);
        pane.detailEdit->setObjectName(names.detailEdit);
        pane.detailEdit->setReadOnly(true);
        pane.details->layout()->addWidget(pane.detailEdit);
    }
    splitter->addWidget(list);
    splitter->addWidget(pane.details);
    // The list takes the splitter's growth; QSplitter stores this stretch in the widget's size
    // policy, where LoadSplitSize reads it back and leaves it alone.
    splitter->setStretchFactor(splitter->indexOf(list), 1);
    return pane;
}

TfmeSection::AttachPane TfmeSection::AddAttachPane(QGroupBox *details, QWidget *text, int attachTag, const QList<int> &sizes) {
    AttachPane pane;
    // The new splitter fills the details box, and the text widget is moved into its first pane.
    pane.splitter = NewSplitter(Qt::Horizontal, details, "spltAttach");
    details->layout()->addWidget(pane.splitter);
    pane.splitter->addWidget(text);
    pane.box = DetailBox(QStringLiteral("Файлы"), pane.splitter, QStringLiteral("pnlAttach"));
    // Right alignment makes the files box the kept pane of this horizontal splitter, but SplitPane
    // skips hidden panes, so while the box stays hidden the layout neither loads nor saves this
    // splitter.
    SetAlign(pane.box, alRight);
    pane.list = new QListWidget(pane.box);
    pane.list->setObjectName(QStringLiteral("lvwAttach"));
    pane.list->setViewMode(QListView::IconMode);
    pane.list->setIconSize(QSize(32, 32));
    pane.list->setResizeMode(QListView::Adjust);
    pane.list->setContextMenuPolicy(Qt::CustomContextMenu);
    SetAttachViewTag(pane.list, attachTag);
    AttachViewCustomDrawItem(pane.list);
    pane.box->layout()->addWidget(pane.list);
    pane.splitter->addWidget(pane.box);
    pane.splitter->setStretchFactor(0, 1);
    pane.splitter->setSizes(sizes);
    pane.box->hide();
    return pane;
}

void TfmeSection::FitDateColumns(TQDDBGrid *grid, FbDataSet &ds) {
    // A closed data set has no fields to format, so the columns keep their designed widths.
    if (!ds.isActive()) return;
    // Two-digit days, months, hours and minutes at their widest.
    const Variant widest = Variant::fromDateTime(QDateTime(QDate(2000, 12, 28), QTime(20, 58, 58)));
    const QFontMetrics fm(grid->font());
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        TQDColumn *c = grid->Column(i);
        // Columns whose field is missing from the data set or is not a date-time keep their width.
        FbField *f = ds.findField(c->FieldName);
        if (!f || !f->isDateTime()) continue;
        // The text starts 2 pixels in and keeps 2 clear of the grid line.
        const int need = fm.horizontalAdvance(f->displayTextOf(widest)) + 5;
        if (c->Width() < need) c->SetWidth(need);
    }
}

// Wraps fill so that a std::exception it throws becomes the pane's plain text, replacing what it
// held; exceptions of other types still reach the caller.
std::function<void()> TfmeSection::DetailFiller(QTextEdit *pane, std::function<void()> fill) {
    return [pane, fill = std::move(fill)] {
        try {
            fill();
        } catch (const std::exception &e) {
            pane->setPlainText(QString::fromUtf8(e.what()));
        }
    };
}

void TfmeSection::FollowDataSet(FbDataSet *ds, const std::function<void()> &f) {
    // All three signals can fire for one move, so f may run more than once; with this page as
    // context the connections end when the page is destroyed.
    connect(ds, &FbDataSet::currentChanged, this, f);
    connect(ds, &FbDataSet::reset, this, f);
    connect(ds, &FbDataSet::rowChanged, this, f);
}

TqdNode *TfmeSection::LayoutNode() {
    // ForceChild creates any missing node on the way. Because the key is the frame's objectName,
    // renaming a page starts it from a blank layout.
    return dtmMain->Visual()->ForceChild(QStringLiteral("sections"))->ForceChild(objectName());
}

QWidget *TfmeSection::SplitPane(QSplitter *splitter) {
    // Along the splitter means top or bottom for a vertical splitter and left or right for a
    // horizontal one; hidden or disabled panes are skipped and the first match wins.
    const bool vertical = splitter->orientation() == Qt::Vertical;
    for (int i = 0; i < splitter->count(); ++i) {
        QWidget *w = splitter->widget(i);
        if (!w->isVisibleTo(splitter) || !w->isEnabledTo(splitter)) continue;
        const TAlign a = GetAlign(w);
        if (vertical ? (a == alTop || a == alBottom) : (a == alLeft || a == alRight)) return w;
    }
    return nullptr;
}

namespace {
// Loads a saved size once its splitter is shown: before that the splitter
// has no size of its own, and sizes set or read then are squeezed ones that
// the other panes would keep.
class SplitSizeOnShow : public QObject {
public:
    // Parented to the splitter, so a loader still waiting is deleted with it if the page never
    // appears.
    SplitSizeOnShow(QSplitter *splitter, int size) : QObject(splitter), m_size(size) { splitter->installEventFilter(this); }
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::Show) {
            auto *splitter = static_cast<QSplitter *>(watched);
            const int size = m_size;
            m_size = 0;   // spent
            splitter->removeEventFilter(this);
            // deleteLater rather than delete, because the object is still inside its own
            // eventFilter.
            deleteLater();
            TfmeSection::LoadSplitSize(splitter, size);
        }
        // Returns false so the Show event still reaches the splitter.
        return false;
    }
    int Size() const { return m_size; }

private:
    int m_size;
};

// The size still waiting for its splitter to be shown, or 0.
int PendingSplitSize(QSplitter *splitter) {
    for (QObject *child : splitter->children())
        if (auto *pending = dynamic_cast<SplitSizeOnShow *>(child); pending && pending->Size() > 0) return pending->Size();
    return 0;
}
} // namespace

void TfmeSection::LoadSplitSize(QSplitter *splitter, int size) {
    QWidget *pane = SplitPane(splitter);
    if (!pane) return;
    // The aligned pane keeps its size when the window grows or shrinks; the
    // rest takes the change. Sizes are loaded before the window has its own
    // size, and a share in proportion would move the divider at every start.
    const int index = splitter->indexOf(pane);
    bool othersStretch = false;
    for (int i = 0; i < splitter->count(); ++i) {
        if (i == index) continue;
        const QSizePolicy sp = splitter->widget(i)->sizePolicy();
        othersStretch = othersStretch || (splitter->orientation() == Qt::Vertical ? sp.verticalStretch() : sp.horizontalStretch()) > 0;
    }
    // The kept pane stops stretching. The first other pane (index 1 when the kept pane is first,
    // else 0) is made to stretch only if no other pane already does, so the list given stretch 1
    // by AddListPane keeps it. This runs even for a size of 0 or less.
    splitter->setStretchFactor(index, 0);
    if (!othersStretch) splitter->setStretchFactor(index == 0 ? 1 : 0, 1);
    if (size <= 0) return;
    // A hidden splitter's sizes are not real yet, so any earlier waiting loader is removed and one
    // new loader keeps only the latest size.
    if (!splitter->isVisible()) {
        const QObjectList children = splitter->children();
        for (QObject *child : children)
            if (auto *pending = dynamic_cast<SplitSizeOnShow *>(child)) {
                splitter->removeEventFilter(pending);
                delete pending;
            }
        new SplitSizeOnShow(splitter, size);
        return;
    }
    QList<int> sizes = splitter->sizes();
    int total = 0;
    for (int s : sizes) total += s;
    // Before the first layout, sizes() can add up to 0; the splitter's own height or width stands
    // in.
    if (total <= 0) total = splitter->orientation() == Qt::Vertical ? splitter->height() : splitter->width();
    // The pane takes its size; the first other pane gives or takes the rest.
    const int other = index == 0 ? 1 : 0;
    // A splitter that holds only the kept pane has no pane to give or take, so its sizes stay.
    if (other >= sizes.size()) return;
    // Example: sizes [100, 200, 100], kept pane at index 2, size 150. Then total is 400, other is
    // 0 and rest is 400 - 150 - 200 = 50, giving [50, 200, 150]. A size larger than the room left
    // makes rest negative, and the other pane then gets 1.
    int rest = total - size;
    for (int i = 0; i < sizes.size(); ++i)
        if (i != index && i != other) rest -= sizes.at(i);
    sizes[index] = size;
    sizes[other] = qMax(1, rest);
    splitter->setSizes(sizes);
}

int TfmeSection::SavedSplitSize(QSplitter *splitter) {
    QWidget *pane = SplitPane(splitter);
    if (!pane) return 0;
    // A page never shown in this run keeps what it loaded.
    if (const int pending = PendingSplitSize(splitter); pending > 0) return pending;
    // A zero size, as in a splitter not yet laid out, falls back to the pane's own height or
    // width.
    const int s = splitter->sizes().value(splitter->indexOf(pane));
    if (s > 0) return s;
    return splitter->orientation() == Qt::Vertical ? pane->height() : pane->width();
}

void TfmeSection::LoadLayout() {
    TqdNode *node = LayoutNode();
    TqdNode *splitters = node->ForceChild(QStringLiteral("splitters"));
    // Load and save both skip splitters without a kept pane, so they walk the same set. The size
    // is read with ChildByName, so loading adds no node for a splitter never saved.
    for (QSplitter *s : findChildren<QSplitter *>()) {
        if (!SplitPane(s)) continue;
        TqdNode *size = splitters->ChildByName(s->objectName())->ChildByName(QStringLiteral("size"));
        // A missing size gives -1, which still sets the stretch factors but leaves the sizes as
        // designed.
        LoadSplitSize(s, size->Exists() ? size->Content().AsInteger(-1) : -1);
    }
    TqdNode *grids = node->ForceChild(QStringLiteral("grids"));
    for (TQDDBGrid *g : findChildren<TQDDBGrid *>()) LoadGridColumns(g, grids->ForceChild(g->objectName()));
}

void TfmeSection::SaveLayout() {
    TqdNode *node = LayoutNode();
    TqdNode *splitters = node->ForceChild(QStringLiteral("splitters"));
    for (QSplitter *s : findChildren<QSplitter *>()) {
        if (!SplitPane(s)) continue;
        // Stored as text; a page never shown saves the size it loaded, not a squeezed one.
        splitters->ForceChild(s->objectName())->ForceChild(QStringLiteral("size"))->Content().SetString(QString::number(SavedSplitSize(s)));
    }
    TqdNode *grids = node->ForceChild(QStringLiteral("grids"));
    for (TQDDBGrid *g : findChildren<TQDDBGrid *>()) SaveGridColumns(g, grids->ForceChild(g->objectName()));
}

void TfmeSection::edtDetailURLClick(const QString &text) {
    // When OpenRichEditLink reports failure, the link text is shown in quotes in a warning and
    // nothing is thrown.
    if (!OpenRichEditLink(text)) AppServices::MessageBox(QStringLiteral("Не удалось открыть \"") + text + u'"', QStringLiteral("Ворсиль"), AppServices::Icon::Warning);
}

// ---- colours ---------------------------------------------------------------------------

namespace ContactColors {

QColor FromSetting(qint64 value, const QPalette &palette) {
    // Only the low 32 bits of the setting count.
    const quint32 v = static_cast<quint32>(value);
    const quint32 top = v >> 24;
    // A top byte of 0x80 or 0xFF picks a palette role by the low byte; with any other top byte the
    // low three bytes are read as red, green and blue.
    if (top == 0x80 || top == 0xFF) {
        // The system colour indexes of the settings' origin, on our palette.
        using R = QPalette::ColorRole;
        static const R roles[] = {R::Button,     R::Dark,        R::Highlight, R::Window,      R::Window,     R::Base,
                                  R::Shadow,     R::WindowText,  R::Text,      R::HighlightedText, R::Mid,    R::Midlight,
                                  R::Dark,       R::Highlight,   R::HighlightedText, R::Button, R::Dark,      R::PlaceholderText,
                                  R::ButtonText, R::WindowText,  R::Light,     R::Shadow,      R::Midlight,   R::ToolTipText,
                                  R::ToolTipBase, R::Window,     R::Link,      R::Highlight,   R::Mid,        R::Highlight,
                                  R::Window};
        const quint32 index = v & 0xFF;
        if (index < sizeof(roles) / sizeof(roles[0])) return palette.color(QPalette::Active, roles[index]);
        // An index past the table falls back to the active Base colour.
        return palette.color(QPalette::Active, QPalette::Base);
    }
    // Example: 0x00336699 gives red 0x99 (153), green 0x66 (102) and blue 0x33 (51).
    return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

QColor Step(const QColor &base, const QColor &target, int g, int n) {
    if (n <= 0) return base;
    // Integer division truncates toward zero, as on every channel here.
    auto ch = [g, n](int b, int t) { return b + g * (t - b) / n; };
    // Example: red 100 towards 200 at step 2 of 4 is 100 + 2 * 100 / 4 = 150; red 200 towards 101
    // at step 1 of 2 is 200 + (-99) / 2 = 200 - 49 = 151.
    return QColor(ch(base.red(), target.red()), ch(base.green(), target.green()), ch(base.blue(), target.blue()));
}

int AgeStep(int today, int changed, int length, int steps) {
    if (steps < 1) return 0;
    const int len = qMax(1, length);
    const int d = today - changed;
    // Example: today 100, changed 93, length 3, steps 2 gives 7 / 3 = 2, within 0..2, so 2. A
    // change dated after today gives a negative quotient, clamped to 0.
    return qBound(0, d / len, steps);
}

QColor EventColor(const QColor &base, const Variant &typeColor, const Variant &done, const Variant &dateDepend,
                  const Variant &steps, const Variant &length, int eventDay, int today, const QPalette &palette) {
    if (typeColor.isNullOrEmpty()) return base;
    if (!done.isNullOrEmpty() && done.toInt() == 1) return base;
    const QColor target = FromSetting(typeColor.toInt64(), palette);
    // A type flagged as not date-dependent shows its full colour at once; a missing flag counts as
    // date-dependent.
    if (!dateDepend.isNullOrEmpty() && dateDepend.toInt() == 0) return target;
    const int n = steps.isNullOrEmpty() ? 0 : steps.toInt();
    const int l = length.isNullOrEmpty() ? 0 : length.toInt();
    // Without a positive step count and a positive length there is no fade, and base stays.
    if (n <= 0 || l <= 0) return base;
    if (today < eventDay) return base;
    // g counts the current step from 1. With eventDay 10, length 2 and 4 steps, day 10 gives (10 +
    // 2 - 10) / 2 = 1, day 13 gives 2 and day 17 gives 4, the full target; from day 18 (10 + 4 *
    // 2) the next line returns target.
    if (today < eventDay + n * l) return Step(base, target, (today + l - eventDay) / l, n);
    return target;
}

} // namespace ContactColors
