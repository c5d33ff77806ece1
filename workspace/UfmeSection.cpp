/*
 * Keeps a section page's detail panes in step with its datasets and stores the page's splitter and
 * grid layout in the visual settings. DetailFiller wraps a fill so that a failure shows in the
 * pane, and FollowDataSet reruns a function on three dataset signals. LoadLayout and SaveLayout
 * walk every child splitter and grid of the page under the node sections/<page objectName>. A
 * splitter has a size stored only when SplitPane finds it a pane, and that size is the pane's
 * alone; grids go under grids/<grid name>.
 */
#include "UfmeSection.h"

#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UprgWidgetUtils.h"
#include "UqdXmlDom.h"

#include "FbDataSet.h"

#include <QSplitter>
#include <QTextEdit>

// The returned function catches only std::exception from fill and replaces the pane's text with
// its message; any other exception still leaves the call.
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
    // f runs on a current-row change, a reset and a row change alike; each further call connects
    // again, so f then runs once per connection.
    connect(ds, &FbDataSet::currentChanged, this, f);
    connect(ds, &FbDataSet::reset, this, f);
    connect(ds, &FbDataSet::rowChanged, this, f);
}

TqdNode *TfmeSection::LayoutNode() {
    // ForceChild adds missing nodes, so the page's node always exists; pages with the same
    // objectName share one node.
    return dtmMain->Visual()->ForceChild(QStringLiteral("sections"))->ForceChild(objectName());
}

QWidget *TfmeSection::SplitPane(QSplitter *splitter) {
    const bool vertical = splitter->orientation() == Qt::Vertical;
    for (int i = 0; i < splitter->count(); ++i) {
        QWidget *w = splitter->widget(i);
        // Panes hidden or disabled relative to the splitter are skipped, so their sizes are never
        // stored or restored.
        if (!w->isVisibleTo(splitter) || !w->isEnabledTo(splitter)) continue;
        const TAlign a = GetAlign(w);
        // A vertical splitter takes only a top- or bottom-aligned pane, a horizontal one only a
        // left- or right-aligned pane; the first match by index wins.
        if (vertical ? (a == alTop || a == alBottom) : (a == alLeft || a == alRight)) return w;
    }
    return nullptr;
}

void TfmeSection::LoadSplitSize(QSplitter *splitter, int size) {
    QWidget *pane = SplitPane(splitter);
    // A size of zero or less, as LoadLayout passes with -1 for a missing entry, leaves the
    // splitter as it is.
    if (!pane || size <= 0) return;
    const int index = splitter->indexOf(pane);
    QList<int> sizes = splitter->sizes();
    int total = 0;
    for (int s : sizes) total += s;
    // Before the splitter is laid out its sizes can sum to zero, so its own height or width stands
    // in as the total.
    if (total <= 0) total = splitter->orientation() == Qt::Vertical ? splitter->height() : splitter->width();
    // The pane takes its size; the first other pane gives or takes the rest.
    const int other = index == 0 ? 1 : 0;
    // With one widget only there is no pane to take up the rest.
    if (other >= sizes.size()) return;
    // Example: total 500, sizes [100, 250, 150], pane at index 0 and size 200; other is 1, rest =
    // 500 - 200 - 150 = 150, giving [200, 150, 150].
    int rest = total - size;
    for (int i = 0; i < sizes.size(); ++i)
        if (i != index && i != other) rest -= sizes.at(i);
    sizes[index] = size;
    // If size is larger than the space left, the other pane is kept at 1 rather than going
    // negative.
    sizes[other] = qMax(1, rest);
    splitter->setSizes(sizes);
}

int TfmeSection::SavedSplitSize(QSplitter *splitter) {
    QWidget *pane = SplitPane(splitter);
    if (!pane) return 0;
    // A collapsed or not yet laid-out pane reports 0 here, so its widget's own extent is stored
    // instead.
    const int s = splitter->sizes().value(splitter->indexOf(pane));
    if (s > 0) return s;
    return splitter->orientation() == Qt::Vertical ? pane->height() : pane->width();
}

void TfmeSection::LoadLayout() {
    TqdNode *node = LayoutNode();
    TqdNode *splitters = node->ForceChild(QStringLiteral("splitters"));
    for (QSplitter *s : findChildren<QSplitter *>()) {
        if (!SplitPane(s)) continue;
        // ChildByName, not ForceChild, so reading a missing entry does not add nodes to the
        // settings; Exists tells whether one was stored.
        TqdNode *size = splitters->ChildByName(s->objectName())->ChildByName(QStringLiteral("size"));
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
        // Stored as text; LoadLayout reads it back with AsInteger.
        splitters->ForceChild(s->objectName())->ForceChild(QStringLiteral("size"))->Content().SetString(QString::number(SavedSplitSize(s)));
    }
    TqdNode *grids = node->ForceChild(QStringLiteral("grids"));
    for (TQDDBGrid *g : findChildren<TQDDBGrid *>()) SaveGridColumns(g, grids->ForceChild(g->objectName()));
}
