/*
 * Edits the list of paths that dtmMain->Links() returns, which feeds the main window's links bar.
 * FillList rebuilds the tree from that list, one item per path carrying its index. Add appends a
 * path chosen through the replaceable ChooseFile, Delete removes the entry at the stored index,
 * and both rebuild the tree right away. Execute fills the list before the dialog is shown.
 */
#include "UfrmLinks.h"

#include "UdtmMain.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

// By default a native open dialog shows all files; cancelling it returns an empty string, which
// btnAddClick ignores.
std::function<QString(QWidget *)> TfrmLinks::ChooseFile = [](QWidget *owner) {
    return QFileDialog::getOpenFileName(owner, QString(), QString(), QStringLiteral("Все файлы (*)"));
};

TfrmLinks::TfrmLinks(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmLinks"));
    setWindowTitle(QStringLiteral("Программы"));
    // Cancel is hidden because every change is made to the list at once and cannot be undone from
    // the dialog.
    btnCancel->hide();
    auto *box = new QHBoxLayout(Bevel1);
    lvwLinks = new QTreeWidget(Bevel1);
    lvwLinks->setObjectName(QStringLiteral("lvwLinks"));
    lvwLinks->setColumnCount(1);
    lvwLinks->setHeaderHidden(true);
    lvwLinks->setRootIsDecorated(false);
    lvwLinks->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvwLinks->setSelectionMode(QAbstractItemView::SingleSelection);
    lvwLinks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvwLinks->setIconSize(QSize(16, 16));
    lvwLinks->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    box->addWidget(lvwLinks, 1);
    auto *buttons = new QVBoxLayout;
    btnAdd = new QPushButton(QStringLiteral("Добавить"), Bevel1);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnDelete = new QPushButton(QStringLiteral("Удалить"), Bevel1);
    btnDelete->setObjectName(QStringLiteral("btnDelete"));
    for (QPushButton *b : {btnAdd, btnDelete}) {
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    buttons->addStretch(1);
    box->addLayout(buttons);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmLinks::btnAddClick);
    connect(btnDelete, &QPushButton::clicked, this, &TfrmLinks::btnDeleteClick);
    resize(QSize(400, 280).expandedTo(minimumSizeHint()));
}

void TfrmLinks::FillList() {
    // One icon provider is shared across all calls rather than built on every refill.
    static QFileIconProvider icons;
    lvwLinks->clear();
    const QStringList &links = dtmMain->Links();
    for (int i = 0; i < links.size(); ++i) {
        // The path is trimmed for the file check and the name, while the tooltip shows the stored
        // line as it is. The item's text is the complete base name, so "C:/tools/app.v2.exe" shows
        // as "app.v2".
        const QFileInfo info(links.at(i).trimmed());
        auto *item = new QTreeWidgetItem(lvwLinks, {info.completeBaseName()});
        // Paths that do not exist get the generic file icon instead of one for their type.
        item->setIcon(0, info.exists() ? icons.icon(info) : icons.icon(QFileIconProvider::File));
        item->setToolTip(0, links.at(i));
        // The item keeps its index in the list, so Delete removes the right entry even when two
        // paths show the same name.
        item->setData(0, Qt::UserRole, i);
    }
}

void TfrmLinks::btnAddClick() {
    const QString path = ChooseFile ? ChooseFile(this) : QString();
    if (path.isEmpty()) return;
    dtmMain->Links().append(path);
    FillList();
}

void TfrmLinks::btnDeleteClick() {
    QTreeWidgetItem *item = lvwLinks->currentItem();
    // Nothing is removed unless the current item is also selected.
    if (!item || !item->isSelected()) return;
    const int index = item->data(0, Qt::UserRole).toInt();
    // The index is checked against the list's size, so a stale index removes nothing; the tree is
    // rebuilt either way.
    if (index >= 0 && index < dtmMain->Links().size()) dtmMain->Links().removeAt(index);
    FillList();
}

bool TfrmLinks::Execute() {
    return ExecuteForm<TfrmLinks>(
        [](TfrmLinks &d) {
            d.FillList();
        },
        [](TfrmLinks &) {});
}
