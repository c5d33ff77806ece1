/*
 * Chooses entries of one class of "tMCDict" and maintains that dictionary. List holds the working
 * choice, and the calculated fSel column shows whether each row's fObject is in it. A click
 * toggles the current row in List. Insert, edit and delete post through the auto-commit data set,
 * so they persist whether the dialog ends with OK or Cancel. Execute copies the caller's list into
 * List before showing the dialog and copies it back only on OK.
 */
#include "UfrmMultiCase.h"

#include "AppServices.h"
#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UfrmMultiCaseDlg.h"
#include "UqdFIB.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QTimer>

TfrmMultiCase::TfrmMultiCase(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmMultiCase"));
    qryMCDict = dtmMain->NewWorkDataSet(this, QStringLiteral("qryMCDict"));
    qryMCDict->setAutoCommit(true);
    // aClass filters the select and is passed again to the insert and update procedures, so new
    // and edited rows stay in this class.
    qryMCDict->setSelectSql(QStringLiteral("select m.\"fObject\", m.\"fContent\" from \"tMCDict\" m where m.\"fClass\" = :\"aClass\""));
    qryMCDict->setInsertSql(QStringLiteral("execute procedure \"pMCDictInsert\"(:\"fObject\", :\"fContent\", :\"aClass\")"));
    qryMCDict->setUpdateSql(QStringLiteral("execute procedure \"pMCDictUpdate\"(:\"OLD_fObject\", :\"fContent\", :\"aClass\")"));
    qryMCDict->setDeleteSql(QStringLiteral("execute procedure \"pObjectDelete\"(:\"OLD_fObject\", 0)"));
    qryMCDict->setRefreshSql(QStringLiteral("select m.\"fObject\", m.\"fContent\" from \"tMCDict\" m where m.\"fObject\" = :\"OLD_fObject\""));
    // fSel is derived from List whenever the row is evaluated. That is why ToggleCurrent has to
    // signal a row change for the mark to repaint.
    qryMCDict->addCalculatedField(QStringLiteral("fSel"), FbColumn::Kind::Boolean, [this](const FbDataSet &ds) {
        return Variant(List.Exists(ds.fieldByName(QStringLiteral("fObject"))->asString().trimmed()));
    });

    auto *box = new QHBoxLayout(Bevel1);
    grdMCDict = new TQDDBGrid(Bevel1);
    grdMCDict->setObjectName(QStringLiteral("grdMCDict"));
    grdMCDict->AddColumn(QStringLiteral("fSel"), QStringLiteral(" "), 22);
    grdMCDict->AddColumn(QStringLiteral("fContent"), QStringLiteral("Наименование"), 260);
    grdMCDict->horizontalHeader()->setStretchLastSection(true);
    box->addWidget(grdMCDict);

    pumMCDict = new QMenu(this);
    // icon is unused. Each action catches standard exceptions and shows them, so a failed edit or
    // delete does not leave the slot with an exception.
    auto item = [this](const QString &caption, const QKeySequence &key, const char *icon, void (TfrmMultiCase::*slot)()) {
        QAction *a = pumMCDict->addAction(caption);
        Q_UNUSED(icon);
        a->setShortcut(key);
        a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        // The shortcuts are attached to the grid, so they work only while it has focus.
        grdMCDict->addAction(a);
        connect(a, &QAction::triggered, this, [this, slot] {
            try {
                (this->*slot)();
            } catch (const std::exception &e) {
                AppServices::ShowException(e);
            }
        });
        return a;
    };
    mitInsert = item(QStringLiteral("Вставить"), QKeySequence(Qt::CTRL | Qt::Key_Insert), "add", &TfrmMultiCase::mitInsertClick);
    mitEdit = item(QStringLiteral("Изменить"), QKeySequence(Qt::CTRL | Qt::Key_E), "edit", &TfrmMultiCase::mitEditClick);
    mitDelete = item(QStringLiteral("Удалить"), QKeySequence(Qt::CTRL | Qt::Key_Delete), "delete", &TfrmMultiCase::mitDeleteClick);
    grdMCDict->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdMCDict, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { pumMCDict->popup(grdMCDict->viewport()->mapToGlobal(p)); });
    // A single click anywhere on a row toggles its choice.
    connect(grdMCDict, &QAbstractItemView::clicked, this, [this] { ToggleCurrent(); });
    resize(QSize(340, 360).expandedTo(minimumSizeHint()));
}

TfrmMultiCase::~TfrmMultiCase() = default;

void TfrmMultiCase::Open(const TqdMCList &list, const QString &mcClass, const QString &caption) {
    setWindowTitle(caption);
    // List is a copy, so toggling does not touch the caller's list before OK.
    List.Assign(list);
    qryMCDict->setParam(QStringLiteral("aClass"), Variant(mcClass));
    qryMCDict->open();
    grdMCDict->SetDataSource(DataSetModelOf(qryMCDict));
}

void TfrmMultiCase::ToggleCurrent() {
    if (!qryMCDict->isActive() || qryMCDict->isEmpty()) return;
    const QString key = qryMCDict->fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    // A row with an empty key cannot be chosen.
    if (key.isEmpty()) return;
    if (List.Exists(key)) List.Remove(key);
    else List.SetItem(key, qryMCDict->fieldByName(QStringLiteral("fContent"))->asString());
    // Notifying the model of the current row makes it re-read fSel for that row.
    DataSetModelOf(qryMCDict)->dataSetRowChanged(qryMCDict->recNo());
    grdMCDict->viewport()->update();
}

void TfrmMultiCase::EditRow(bool append) {
    if (append) {
        qryMCDict->append();
    } else {
        if (qryMCDict->isEmpty()) return;
        qryMCDict->edit();
    }
    try {
        // Only a new row gets a fresh identifier.
        if (append) dtmMain->AssignNewID(*qryMCDict, QStringLiteral("fObject"));
        // The editor's OK posts the row and its Cancel discards it.
        if (TfrmRecordDlg::Execute<TfrmMultiCaseDlg>(qryMCDict)) qryMCDict->post();
        else qryMCDict->cancel();
    } catch (...) {
        // On an error any pending insert or edit is cancelled before rethrowing to the action's
        // handler.
        if (qryMCDict->state() == FbDataSet::State::Edit || qryMCDict->state() == FbDataSet::State::Insert) qryMCDict->cancel();
        throw;
    }
}

void TfrmMultiCase::mitInsertClick() { EditRow(true); }

void TfrmMultiCase::mitEditClick() { EditRow(false); }

void TfrmMultiCase::mitDeleteClick() {
    if (qryMCDict->isEmpty()) return;
    // Deleting a row does not remove its key from List.
    qryMCDict->deleteRecord();
}

bool TfrmMultiCase::Execute(TqdMCList &list, const QString &mcClass, const QString &caption) {
    return ExecuteForm<TfrmMultiCase>(
        [&](TfrmMultiCase &d) {
            d.Open(list, mcClass, caption);
        },
        [&](TfrmMultiCase &d) { list.Assign(d.List); });
}
