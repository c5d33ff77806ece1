/*
 * Lets an administrator pick a new owner for the current record from the list of all users in
 * tUser. Execute decides the column by whether the dataset has fUser: with it the user's fObject
 * is written there, otherwise the chosen user's fGroup goes into fGroup. The list is first placed
 * on the present owner. Only a confirmed, different choice is written, inside one write step, and
 * the dataset is then refreshed.
 */
#include "UfrmChown.h"

#include "FbTransaction.h"
#include "FbWriteStep.h"
#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UdtmWork.h"

#include <QApplication>
#include <QFrame>
#include <QScopeGuard>
#include <QVBoxLayout>

TfrmChown::TfrmChown(QWidget *owner) : TfrmDialog(owner) {
    setWindowTitle(QStringLiteral("Владелец"));
    auto *l = new QVBoxLayout(Bevel1);
    l->setContentsMargins(4, 4, 4, 4);
    grdUser = new TQDDBGrid(Bevel1);
    grdUser->setObjectName(QStringLiteral("grdUser"));
    grdUser->AddColumn(QStringLiteral("fName"), QStringLiteral("Пользователь"), 250);
    l->addWidget(grdUser);
    qryUser.setName(QStringLiteral("qryUser"));
    qryUser.setDatabase(&dtmMain->dtbMain);
    qryUser.setTransaction(&dtmMain->trnRead);
    qryUser.setSelectSql(QStringLiteral("select * from \"tUser\" order by \"fName\""));
    grdUser->SetDataSource(DataSetModelOf(&qryUser));
    // A double-click on a user acts as OK.
    connect(grdUser, &QAbstractItemView::doubleClicked, this, [this] { btnOKClick(); });
    resize(300, 300);
}

TfrmChown::~TfrmChown() = default;

bool TfrmChown::Execute(FbDataSet &dataSet) {
    // Handing records to another owner is an administrator's right, whoever calls.
    dtmMain->CheckAdmin();
    QWidget *owner = QApplication::activeWindow();
    // The active window is used as parent only while it is visible.
    TfrmChown dlg(owner && owner->isVisible() ? owner : nullptr);
    FbDataSet &q = dlg.qryUser;
    q.open();
    // The user list is closed on every way out of Execute, exceptions included.
    const auto close = qScopeGuard([&q] { q.close(); });
    const bool byUser = dataSet.findField(QStringLiteral("fUser")) != nullptr;
    const QString column = byUser ? QStringLiteral("fUser") : QStringLiteral("fGroup");
    const QString present = dataSet.fieldByName(column)->asString().trimmed();
    if (byUser) {
        // In user mode the record's fUser holds a tUser fObject, so the list goes straight to that
        // row.
        q.locate(QStringLiteral("fObject"), Variant(present));
    } else {
        // In group mode the list is placed on the first user found in the record's group; with
        // none found it stays where opening left it.
        FbStatement first(dataSet.database(), dataSet.transaction());
        first.setAutoStartTransaction(true);
        first.setSql(QStringLiteral("select \"fObject\" from \"tUser\" where \"fGroup\" = :\"aGroup\""));
        first.setParam(QStringLiteral("aGroup"), Variant(present));
        first.execute();
        const QString user = first.eof() ? QString() : first.value(0).toString().trimmed();
        first.close();
        if (!user.isEmpty()) q.locate(QStringLiteral("fObject"), Variant(user));
    }
    if (dlg.exec() != QDialog::Accepted) return false;
    // An empty user list counts as confirmed, with nothing written.
    if (q.isEmpty()) return true;
    // In group mode the chosen user's group is taken, so picking another member of the same group
    // changes nothing.
    const QString chosen = q.fieldByName(byUser ? QStringLiteral("fObject") : QStringLiteral("fGroup"))->asString().trimmed();
    if (chosen == present) return true;
    WriteStep(dataSet, [&] {
        dataSet.edit();
        dataSet.fieldByName(column)->setValue(Variant(chosen));
        dataSet.post();
    });
    dataSet.prior();
    dtmMain->RefreshDataSet(dataSet);
    return true;
}
