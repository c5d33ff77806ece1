#pragma once
#include "UfrmDialog.h"

#include <QList>
#include <QMetaType>
#include <QString>
#include <functional>

class QAction;
class QLineEdit;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class TqdNode;

// One resource of the network tree.
struct TqdNetRes {
    int Scope = 0;
    int Type = 0;
    int DisplayType = 0;
    int Usage = 0;
    QString LocalName;
    QString RemoteName;
    QString Comment;
    QString Provider;
};
Q_DECLARE_METATYPE(TqdNetRes)

// The display type of a server: shown by its name, never expanded.
inline constexpr int NetResDisplayServer = 2;

// "Выбор сервера": the network's servers and the recently used database paths.
class TfrmFindServer : public TfrmDialog, public TModalHook<TfrmFindServer> {
    Q_OBJECT
public:
    explicit TfrmFindServer(QWidget *owner = nullptr);

    QTreeWidget *trvComp;
    QTreeWidget *lvwLast;
    QLineEdit *edtDBPath;
    QMenu *pumLast;
    QAction *mitDelete;   // "Удалить"

    // The network's disk containers below parent (null: the top level); an
    // error of the network is raised. This system has no Windows network
    // here, so the default lists nothing.
    static std::function<QList<TqdNetRes>(const TqdNetRes *parent)> EnumNetwork;

    // path in and out; true after OK.
    static bool Execute(QString &path);

    // connection/last_used, made when force.
    static TqdNode *LastUsedNode(bool force);

    void FillLast();
    void ListLevel(QTreeWidgetItem *node);   // null: the top level
    void trvCompExpanding(QTreeWidgetItem *node);
    void trvCompChange(QTreeWidgetItem *node);
    void lvwLastChange(QTreeWidgetItem *item);
    void mitDeleteClick();
    // The path of edtDBPath, added to the recent paths when new.
    QString StorePath();
};
