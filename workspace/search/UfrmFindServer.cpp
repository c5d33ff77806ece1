/*
 * Lets the user pick a database path, either from a tree of network resources that is filled as
 * items are expanded or from a list of recent paths kept in the settings under
 * connection/last_used. Execute fills the tree's top level and the recent list and puts the
 * incoming path into the edit field. Its second callback hands back StorePath's result, which also
 * records a path that is new. Each tree item carries its TqdNetRes under ResRole, and expanding an
 * item lists its children through the replaceable EnumNetwork. Selecting a server item or a recent
 * entry copies its text into edtDBPath.
 */
#include "UfrmFindServer.h"

#include "AppServices.h"
#include "UdtmMain.h"
#include "UqdXmlDom.h"

#include <QAction>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>

// Replaceable enumerator. The default returns an empty list for every parent, so the tree stays
// empty unless another function is assigned.
std::function<QList<TqdNetRes>(const TqdNetRes *)> TfrmFindServer::EnumNetwork = [](const TqdNetRes *) {
    return QList<TqdNetRes>();
};

namespace {
// Item data role that holds each tree item's TqdNetRes. ListLevel writes it, and trvCompChange and
// the listing of children read it back.
constexpr int ResRole = Qt::UserRole + 1;

// Text of a server node's dbpath child. FillLast, mitDeleteClick and StorePath all match recent
// entries through it.
QString dbPathOf(TqdNode *server) { return server->ChildByName(QStringLiteral("dbpath"))->Content().AsString(); }
} // namespace

TfrmFindServer::TfrmFindServer(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmFindServer"));
    setWindowTitle(QStringLiteral("Выбор сервера"));
    auto *g = new QGridLayout(Bevel1);
    g->setContentsMargins(8, 8, 8, 8);
    trvComp = new QTreeWidget(Bevel1);
    trvComp->setObjectName(QStringLiteral("trvComp"));
    trvComp->setHeaderHidden(true);
    trvComp->setColumnCount(1);
    lvwLast = new QTreeWidget(Bevel1);
    lvwLast->setObjectName(QStringLiteral("lvwLast"));
    lvwLast->setHeaderHidden(true);
    lvwLast->setColumnCount(1);
    lvwLast->setRootIsDecorated(false);
    lvwLast->setContextMenuPolicy(Qt::CustomContextMenu);
    edtDBPath = new QLineEdit(Bevel1);
    edtDBPath->setObjectName(QStringLiteral("edtDBPath"));
    auto *lblNet = new QLabel(QStringLiteral("Сеть"), Bevel1);
    auto *lblLast = new QLabel(QStringLiteral("Последние"), Bevel1);
    auto *lblPath = new QLabel(QStringLiteral("База данных"), Bevel1);
    lblNet->setBuddy(trvComp);
    lblLast->setBuddy(lvwLast);
    lblPath->setBuddy(edtDBPath);
    g->addWidget(lblNet, 0, 0);
    g->addWidget(lblLast, 0, 1);
    g->addWidget(trvComp, 1, 0);
    g->addWidget(lvwLast, 1, 1);
    g->addWidget(lblPath, 2, 0, 1, 2);
    g->addWidget(edtDBPath, 3, 0, 1, 2);
    g->setRowStretch(1, 1);

    pumLast = new QMenu(this);
    mitDelete = pumLast->addAction(QStringLiteral("Удалить"));
    mitDelete->setObjectName(QStringLiteral("mitDelete"));
    // The delete entry is enabled only while the recent list has a current item, and this is
    // checked each time the menu is about to open.
    connect(pumLast, &QMenu::aboutToShow, this, [this] { mitDelete->setEnabled(lvwLast->currentItem() != nullptr); });
    connect(mitDelete, &QAction::triggered, this, &TfrmFindServer::mitDeleteClick);
    connect(lvwLast, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { pumLast->popup(lvwLast->viewport()->mapToGlobal(p)); });
    // Children are listed on first expansion, not up front; see trvCompExpanding.
    connect(trvComp, &QTreeWidget::itemExpanded, this, &TfrmFindServer::trvCompExpanding);
    connect(trvComp, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) { trvCompChange(item); });
    connect(lvwLast, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) { lvwLastChange(item); });
    resize(QSize(480, 320).expandedTo(minimumSizeHint()));
}

TqdNode *TfrmFindServer::LastUsedNode(bool force) {
    TqdNode *settings = dtmMain->Settings();
    // force creates any missing connection or last_used node, so StorePath can add under it; the
    // readers pass false.
    if (force) return settings->ForceChild(QStringLiteral("connection"))->ForceChild(QStringLiteral("last_used"));
    return settings->ChildByName(QStringLiteral("connection"))->ChildByName(QStringLiteral("last_used"));
}

void TfrmFindServer::FillLast() {
    lvwLast->clear();
    TqdNode *last = LastUsedNode(false);
    for (int i = 0; i < last->ChildCount(); ++i) {
        TqdNode *server = last->Child(i);
        // Only children named server, in any case, become list rows; other children of last_used
        // are skipped.
        if (server->Name().compare(QLatin1String("server"), Qt::CaseInsensitive) != 0) continue;
        new QTreeWidgetItem(lvwLast, {dbPathOf(server)});
    }
}

void TfrmFindServer::ListLevel(QTreeWidgetItem *node) {
    TqdNetRes parent;
    // With no node the parent stays default-constructed and EnumNetwork gets null, which stands
    // for the top level.
    if (node) parent = node->data(0, ResRole).value<TqdNetRes>();
    const QList<TqdNetRes> entries = EnumNetwork ? EnumNetwork(node ? &parent : nullptr) : QList<TqdNetRes>();
    for (const TqdNetRes &res : entries) {
        auto *item = node ? new QTreeWidgetItem(node) : new QTreeWidgetItem(trvComp);
        item->setData(0, ResRole, QVariant::fromValue(res));
        // Servers are leaves. Two leading backslashes are stripped, so two backslashes followed by
        // host show as host, and no expand indicator is drawn. Other resources show the indicator
        // so that expanding them reaches trvCompExpanding.
        if (res.DisplayType == NetResDisplayServer) {
            QString name = res.RemoteName;
            if (name.startsWith(QLatin1String("\\\\"))) name = name.mid(2);
            item->setText(0, name);
            item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        } else {
            item->setText(0, res.RemoteName);
            item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        }
    }
}

void TfrmFindServer::trvCompExpanding(QTreeWidgetItem *node) {
    // An item that already has children was listed before, and listing it again would add them
    // twice.
    if (!node || node->childCount() > 0) return;
    try {
        ListLevel(node);
    } catch (const std::exception &e) {
        node->setExpanded(false);
        AppServices::ShowException(e);
        return;
    }
    // A container with no entries loses its indicator and collapses, so it no longer looks
    // expandable.
    if (node->childCount() == 0) {
        node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
        node->setExpanded(false);
    }
}

void TfrmFindServer::trvCompChange(QTreeWidgetItem *node) {
    if (!node) return;
    // Only server items set the path; selecting a container leaves edtDBPath unchanged.
    if (node->data(0, ResRole).value<TqdNetRes>().DisplayType == NetResDisplayServer) edtDBPath->setText(node->text(0));
}

void TfrmFindServer::lvwLastChange(QTreeWidgetItem *item) {
    if (item) edtDBPath->setText(item->text(0));
}

void TfrmFindServer::mitDeleteClick() {
    QTreeWidgetItem *item = lvwLast->currentItem();
    if (!item) return;
    const QString text = item->text(0);
    TqdNode *last = LastUsedNode(false);
    for (int i = 0; i < last->ChildCount(); ++i) {
        TqdNode *server = last->Child(i);
        // Only the first matching server node is removed. The list item is deleted whether or not
        // a node matched.
        if (server->Name().compare(QLatin1String("server"), Qt::CaseInsensitive) == 0 && dbPathOf(server) == text) {
            delete server;
            break;
        }
    }
    delete item;
}

QString TfrmFindServer::StorePath() {
    const QString path = edtDBPath->text();
    // An empty path is returned without being recorded.
    if (path.isEmpty()) return path;
    TqdNode *last = LastUsedNode(false);
    for (int i = 0; i < last->ChildCount(); ++i) {
        TqdNode *server = last->Child(i);
        // A path already recorded is not added again, which keeps the recent list free of
        // duplicates.
        if (server->Name().compare(QLatin1String("server"), Qt::CaseInsensitive) == 0 && dbPathOf(server) == path) return path;
    }
    // Adds server/dbpath holding the path under last_used, creating the parent nodes if they are
    // missing.
    LastUsedNode(true)->AddChild(QStringLiteral("server"))->AddChild(QStringLiteral("dbpath"))->Content().SetString(path);
    return path;
}

bool TfrmFindServer::Execute(QString &path) {
    return ExecuteForm<TfrmFindServer>(
        [&path](TfrmFindServer &d) {
            // Fills the network tree's top level, the recent list and the incoming path. The
            // second callback writes StorePath's result back to path.
            d.ListLevel(nullptr);
            d.FillLast();
            d.edtDBPath->setText(path);
        },
        [&path](TfrmFindServer &d) { path = d.StorePath(); });
}
