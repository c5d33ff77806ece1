/*
 * Shows, in a read-only grid, the projects that the main data module's Project statement lists,
 * and returns the key of the chosen one. Execute copies the user_filter macro from the work
 * module's project list so the same projects appear, binds variables and aUser, and opens the list
 * before the modal run; a double click accepts.
 */
#include "UfrmSelectProject.h"

#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UdtmWork.h"

#include <QApplication>
#include <QFrame>
#include <QScopeGuard>
#include <QVBoxLayout>

TfrmSelectProject::TfrmSelectProject(QWidget *owner) : TfrmDialog(owner) {
    setWindowTitle(QStringLiteral("Выбор проекта"));
    auto *l = new QVBoxLayout(Bevel1);
    l->setContentsMargins(4, 4, 4, 4);
    grdProject = new TQDDBGrid(Bevel1);
    grdProject->setObjectName(QStringLiteral("grdProject"));
    grdProject->AddColumn(QStringLiteral("fName"), QStringLiteral("Название"), 300);
    l->addWidget(grdProject);
    qryProject.setName(QStringLiteral("qryProject"));
    qryProject.setDatabase(&dtmMain->dtbMain);
    qryProject.setTransaction(&dtmMain->trnRead);
    grdProject->SetDataSource(DataSetModelOf(&qryProject));
    connect(grdProject, &QAbstractItemView::doubleClicked, this, [this] { btnOKClick(); });
    resize(360, 320);
}

TfrmSelectProject::~TfrmSelectProject() = default;

bool TfrmSelectProject::Execute(QString &projectId) {
    projectId.clear();
    QWidget *owner = QApplication::activeWindow();
    TfrmSelectProject dlg(owner && owner->isVisible() ? owner : nullptr);
    FbDataSet &q = dlg.qryProject;
    dtmMain->LoadDataSetSQL(q, QStringLiteral("Project"));
    // Read only: the list offers no changes.
    q.setUpdateSql(QString());
    q.setInsertSql(QString());
    q.setDeleteSql(QString());
    if (q.hasMacro(QStringLiteral("user_filter")))
        q.setMacro(QStringLiteral("user_filter"), dtmWork->qryProject.macro(QStringLiteral("user_filter")));
    dtmMain->BindVariables(q);
    if (q.hasParam(QStringLiteral("aUser"))) q.setParam(QStringLiteral("aUser"), Variant(dtmMain->CurrentUserID));
    q.open();
    // The list is closed on every return, after the key has been read.
    const auto close = qScopeGuard([&q] { q.close(); });
    if (dlg.exec() != QDialog::Accepted || q.isEmpty()) return false;
    projectId = q.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    return true;
}
