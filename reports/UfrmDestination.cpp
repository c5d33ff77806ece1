/*
 * Asks which partner station an exchange file is for and whether only the database description
 * goes. The station list comes from tStation sorted by name, and the last choice is kept in the
 * settings tree under replication/destination. The static Execute builds the dialog, opens the
 * list query, preselects the remembered station, and on OK stores the new choice.
 */
#include "UfrmDestination.h"

#include "New_Lookup.h"
#include "UdtmMain.h"
#include "UqdFIB.h"
#include "UqdXmlDom.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace {
// Reads the remembered-destination node without changing the tree, or with force builds the
// replication and destination nodes when they are absent.
TqdNode *DestinationNode(bool force) {
    TqdNode *settings = dtmMain->Settings();
    if (!force) return settings->ChildByName(QStringLiteral("replication"))->ChildByName(QStringLiteral("destination"));
    return settings->ForceChild(QStringLiteral("replication"))->ForceChild(QStringLiteral("destination"));
}
} // namespace

TfrmDestination::TfrmDestination(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmDestination"));
    setWindowTitle(QStringLiteral("Место назначения"));
    auto *l = new QVBoxLayout(Bevel1);
    l->setContentsMargins(8, 8, 8, 8);
    auto *label = new QLabel(QStringLiteral("Место назначения"), Bevel1);
    l->addWidget(label);
    lcbDest = new TNewDBLookupComboBox(Bevel1);
    lcbDest->setObjectName(QStringLiteral("lcbDest"));
    label->setBuddy(lcbDest);
    l->addWidget(lcbDest);
    chkHeaderOnly = new QCheckBox(QStringLiteral("Передавать только описание базы данных"), Bevel1);
    chkHeaderOnly->setObjectName(QStringLiteral("chkHeaderOnly"));
    l->addWidget(chkHeaderOnly);
    l->addStretch();

    qryDest.setName(QStringLiteral("qryDest"));
    qryDest.setDatabase(&dtmMain->dtbMain);
    qryDest.setTransaction(&dtmMain->trnRead);
    qryDest.setSelectSql(QStringLiteral("select \"fName\", \"fAt\", \"fThink\" from \"tStation\" order by \"fName\""));
    lcbDest->SetListSource(DataSetModelOf(&qryDest));
    lcbDest->SetKeyField(QStringLiteral("fName"));
    lcbDest->SetListField(QStringLiteral("fName"));
    resize(360, 150);
}

TfrmDestination::~TfrmDestination() = default;

bool TfrmDestination::Execute(QString &destination, bool &headerOnly) {
    QWidget *owner = QApplication::activeWindow();
    // The active window is used as the parent only while it is shown; otherwise the dialog has no
    // parent.
    TfrmDestination dlg(owner && owner->isVisible() ? owner : nullptr);
    dlg.qryDest.open();
    // The guard closes the list query on every way out, including a cancel and an exception thrown
    // below.
    const auto close = qScopeGuard([&dlg] { dlg.qryDest.close(); });
    const QString last = DestinationNode(false)->Content().AsString();
    // Preselects the remembered station only when it is still in tStation, so a removed station
    // leaves the box empty.
    if (!last.isEmpty() && dlg.qryDest.locate(QStringLiteral("fName"), Variant(last))) dlg.lcbDest->SetKeyValue(Variant(last));
    if (dlg.exec() != QDialog::Accepted) return false;
    const Variant key = dlg.lcbDest->KeyValue();
    // A box left empty yields an empty name, and that empty name is also what gets remembered.
    destination = key.isNull() ? QString() : key.toString();
    headerOnly = dlg.chkHeaderOnly->isChecked();
    // The choice is saved only after OK, so cancelling keeps the previous one.
    DestinationNode(true)->Content().SetString(destination);
    return true;
}
