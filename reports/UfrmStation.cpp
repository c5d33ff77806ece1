/*
 * Builds two dialogs over the main database: a one-field name prompt, and the database dialog that
 * edits the single tDatabase row (name and GID) and lists the tStation partners. Both data sets
 * read through the main module's shared trnRead and write through the dialog's own trnStation.
 * Execute checks admin rights, opens qryDatabase and puts it in edit, fills the editors, runs the
 * dialog, and posts the row only on OK. Partners are inserted, edited and deleted only through the
 * grid's popup actions, each of which checks admin rights again and ends in AskName or a confirmed
 * delete.
 */
#include "UfrmStation.h"

#include "AppServices.h"
#include "QDDBGrid.h"
#include "UcmpQDEdit.h"
#include "UdtmMain.h"
#include "UqdFIB.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QVBoxLayout>
#include <cmath>
#include <exception>

// bounded excludes its upper end, so the draw runs from 0 to 2147473646; adding 10000 gives 10000
// to 2147483646, which never goes below 10000 and never overflows a 32-bit int.
int NewStationGID() { return QRandomGenerator::global()->bounded(0, 2147473647) + 10000; }

// ---- the name of a partner ----------------------------------------------------

TfrmStationName::TfrmStationName(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmStationName"));
    setWindowTitle(QStringLiteral("Название"));
    auto *l = new QVBoxLayout(Bevel1);
    l->setContentsMargins(8, 8, 8, 8);
    auto *label = new QLabel(QStringLiteral("Название"), Bevel1);
    edtName = new QLineEdit(Bevel1);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setMaxLength(100);
    label->setBuddy(edtName);
    l->addWidget(label);
    l->addWidget(edtName);
    l->addStretch();
    resize(320, 110);
}

// The editor is pre-filled with the caller's name, and the name is written back only on accept, so
// a cancelled prompt leaves it untouched; the text is neither trimmed nor checked for emptiness.
bool TfrmStationName::Execute(QWidget *owner, QString &name) {
    TfrmStationName dlg(owner);
    dlg.edtName->setText(name);
    if (dlg.exec() != QDialog::Accepted) return false;
    name = dlg.edtName->text();
    return true;
}

// ---- the database dialog --------------------------------------------------------

TfrmStation::TfrmStation(QWidget *owner)
    : TfrmDialog(owner),
      trnStation(&dtmMain->dtbMain, {QStringLiteral("write"), QStringLiteral("nowait"), QStringLiteral("rec_version"),
                                     QStringLiteral("read_committed")}) {
    // The write transaction built in the initialiser (write, nowait, rec_version, read_committed)
    // is the update transaction of both data sets below, while their reads go through trnRead.
    setObjectName(QStringLiteral("frmStation"));
    setWindowTitle(QStringLiteral("База данных"));
    auto *g = new QGridLayout(Bevel1);
    g->setContentsMargins(8, 8, 8, 8);
    auto *lblName = new QLabel(QStringLiteral("Название базы данных"), Bevel1);
    edtName = new QLineEdit(Bevel1);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setMaxLength(100);
    lblName->setBuddy(edtName);
    auto *lblGID = new QLabel(QStringLiteral("Идентификатор базы"), Bevel1);
    edtGID = new TqdFloatEdit(Bevel1);
    edtGID->setObjectName(QStringLiteral("edtGID"));
    edtGID->SetFormat(QStringLiteral("#0"));
    lblGID->setBuddy(edtGID);
    btnNew = new QPushButton(QStringLiteral("Новый"), Bevel1);
    btnNew->setObjectName(QStringLiteral("btnNew"));
    auto *lblStation = new QLabel(QStringLiteral("Связанные базы"), Bevel1);
    grdStation = new TQDDBGrid(Bevel1);
    grdStation->setObjectName(QStringLiteral("grdStation"));
    grdStation->AddColumn(QStringLiteral("fName"), QStringLiteral("Название"), 260);
    // The grid is read-only; partners change only through the popup actions, which go through
    // AskName.
    grdStation->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lblStation->setBuddy(grdStation);
    g->addWidget(lblName, 0, 0);
    g->addWidget(edtName, 0, 1, 1, 2);
    g->addWidget(lblGID, 1, 0);
    g->addWidget(edtGID, 1, 1);
    g->addWidget(btnNew, 1, 2);
    g->addWidget(lblStation, 2, 0, 1, 3);
    g->addWidget(grdStation, 3, 0, 1, 3);
    g->setColumnStretch(1, 1);
    g->setRowStretch(3, 1);

    pmStation = new QMenu(grdStation);
    pmStation->setObjectName(QStringLiteral("pmStation"));
    actInsert = pmStation->addAction(QStringLiteral("Вставить"));
    actInsert->setObjectName(QStringLiteral("actInsert"));
    actEdit = pmStation->addAction(QStringLiteral("Изменить"));
    actEdit->setObjectName(QStringLiteral("actEdit"));
    actDelete = pmStation->addAction(QStringLiteral("Удалить"));
    actDelete->setObjectName(QStringLiteral("actDelete"));
    // The menu is handed to the grid as DataPopupMenu and is also shown by the custom context-menu
    // handler, which maps the click point from viewport to global coordinates.
    grdStation->DataPopupMenu = pmStation;
    grdStation->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdStation, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { pmStation->popup(grdStation->viewport()->mapToGlobal(at)); });
    // Wraps an action body so that a std::exception it throws is shown to the user instead of
    // escaping the Qt slot; other exception types are not caught here, and btnNew is connected
    // without this wrapper.
    auto guarded = [](auto body) {
        return [body] {
            try {
                body();
            } catch (const std::exception &e) {
                AppServices::ShowException(e);
            }
        };
    };
    connect(actInsert, &QAction::triggered, this, guarded([this] { actInsertExecute(); }));
    connect(actEdit, &QAction::triggered, this, guarded([this] { actEditExecute(); }));
    connect(actDelete, &QAction::triggered, this, guarded([this] { actDeleteExecute(); }));
    connect(btnNew, &QPushButton::clicked, this, [this] { btnNewClick(); });

    qryDatabase.setName(QStringLiteral("qryDatabase"));
    qryDatabase.setDatabase(&dtmMain->dtbMain);
    qryDatabase.setTransaction(&dtmMain->trnRead);
    qryDatabase.setUpdateTransaction(&trnStation);
    qryDatabase.setAutoCommit(true);
    qryDatabase.setSelectSql(QStringLiteral("select \"GID\", \"fName\", \"fMode\" from \"tDatabase\""));
    // The table holds one row.
    qryDatabase.setUpdateSql(QStringLiteral("update \"tDatabase\" set \"GID\" = :\"GID\", \"fName\" = :\"fName\", \"fMode\" = :\"fMode\""));

    qryStation.setName(QStringLiteral("qryStation"));
    qryStation.setDatabase(&dtmMain->dtbMain);
    qryStation.setTransaction(&dtmMain->trnRead);
    qryStation.setUpdateTransaction(&trnStation);
    qryStation.setAutoCommit(true);
    qryStation.setSelectSql(QStringLiteral("select \"fName\", \"fAt\", \"fThink\" from \"tStation\" order by \"fName\""));
    qryStation.setInsertSql(QStringLiteral("insert into \"tStation\" (\"fName\", \"fAt\", \"fThink\") values (:\"fName\", :\"fAt\", :\"fThink\")"));
    // The where clause matches OLD_fName, the name before editing, so a rename updates the row it
    // came from; fName thus serves as the row's key, and delete matches it the same way.
    qryStation.setUpdateSql(QStringLiteral("update \"tStation\" set \"fName\" = :\"fName\", \"fAt\" = :\"fAt\", \"fThink\" = :\"fThink\" "
                                           "where \"fName\" = :\"OLD_fName\""));
    qryStation.setDeleteSql(QStringLiteral("delete from \"tStation\" where \"fName\" = :\"OLD_fName\""));
    grdStation->SetDataSource(DataSetModelOf(&qryStation));
    resize(420, 360);
}

// Both data sets are closed first, then a still-active trnStation is rolled back, so anything not
// yet committed is dropped when the dialog goes away.
TfrmStation::~TfrmStation() {
    qryStation.close();
    qryDatabase.close();
    if (trnStation.isActive()) trnStation.rollbackQuietly();
}

void TfrmStation::OpenData() {
    // OpenData leaves qryDatabase in edit state, and Execute relies on that state to decide
    // whether to post on OK.
    qryDatabase.open();
    qryDatabase.edit();
}

bool TfrmStation::Execute() {
    // Partners and the GID decide whose packets change this database.
    dtmMain->CheckAdmin();
    QWidget *owner = QApplication::activeWindow();
    // The dialog is parented to the active window only when that window is visible; otherwise it
    // has no owner.
    TfrmStation dlg(owner && owner->isVisible() ? owner : nullptr);
    // A failure while opening the data is shown but does not stop the dialog: it still opens with
    // blank editors, and OK then returns false because qryDatabase is not in edit state.
    try {
        dlg.OpenData();
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
    } catch (...) {
        AppServices::MessageBox(QStringLiteral("unknow exception"), QStringLiteral("Ворсиль"), AppServices::Icon::Error);
    }
    // The editors are filled only when the row was read; an empty table leaves them blank.
    if (dlg.qryDatabase.isActive() && !dlg.qryDatabase.isEmpty()) {
        dlg.edtName->setText(dlg.qryDatabase.fieldByName(QStringLiteral("fName"))->asString());
        dlg.edtGID->SetValue(static_cast<double>(dlg.qryDatabase.fieldByName(QStringLiteral("GID"))->asInteger()));
    }
    // This open is outside the try above, so a failure here leaves Execute and reaches its caller.
    dlg.qryStation.open();
    if (dlg.exec() != QDialog::Accepted) {
        // Cancelling drops the pending edit of the row so it cannot be posted later.
        if (dlg.qryDatabase.state() == FbDataSet::State::Edit) dlg.qryDatabase.cancel();
        return false;
    }
    FbDataSet &d = dlg.qryDatabase;
    if (d.state() != FbDataSet::State::Edit) return false;
    d.fieldByName(QStringLiteral("fName"))->setValue(dlg.edtName->text());
    // lround turns the editor's double into the nearest integer, so 12345.6 becomes 12346;
    // Validate accepts only 0 to 2147483647 after rounding, and that range fits an int.
    d.fieldByName(QStringLiteral("GID"))->setValue(static_cast<int>(std::lround(dlg.edtGID->Value())));
    d.post();
    return true;
}

bool TfrmStation::Validate() {
    // Rounding first means the check judges the value that will be stored: -0.4 rounds to 0 and
    // passes, while 2147483647.6 rounds to 2147483648 and is refused.
    const double gid = std::round(edtGID->Value());
    if (gid < 0 || gid > 2147483647.0) {
        AppServices::MessageBox(QStringLiteral("Идентификатор базы должен быть числом от 0 до 2147483647"), windowTitle(),
                                AppServices::Icon::Warning);
        return false;
    }
    return true;
}

// Replaces the editor's GID with a fresh random one; nothing is written until the dialog is
// accepted and posted.
void TfrmStation::btnNewClick() { edtGID->SetValue(static_cast<double>(NewStationGID())); }

// Expects qryStation in insert or edit state. OK posts the new name and a refusal cancels the
// pending record; on any exception the record is also cancelled unless it is already back in
// browse, and the exception is rethrown for the action wrapper to show.
void TfrmStation::AskName() {
    try {
        QString name = qryStation.fieldByName(QStringLiteral("fName"))->asString();
        if (TfrmStationName::Execute(this, name)) {
            qryStation.fieldByName(QStringLiteral("fName"))->setValue(name);
            qryStation.post();
        } else {
            qryStation.cancel();
        }
    } catch (...) {
        if (qryStation.state() != FbDataSet::State::Browse) qryStation.cancel();
        throw;
    }
}

void TfrmStation::actInsertExecute() {
    dtmMain->CheckAdmin();
    // A new partner starts with fAt and fThink at 0, the same values that an edit resets them to.
    qryStation.append();
    qryStation.fieldByName(QStringLiteral("fAt"))->setValue(0);
    qryStation.fieldByName(QStringLiteral("fThink"))->setValue(0);
    AskName();
}

void TfrmStation::actEditExecute() {
    dtmMain->CheckAdmin();
    // An empty list has no current record, so edit does nothing.
    if (qryStation.isEmpty()) return;
    qryStation.edit();
    // A partner edited here starts afresh: after it restored a backup its
    // packets would otherwise be refused as older than those already taken.
    qryStation.fieldByName(QStringLiteral("fAt"))->setValue(0);
    qryStation.fieldByName(QStringLiteral("fThink"))->setValue(0);
    AskName();
}

void TfrmStation::actDeleteExecute() {
    dtmMain->CheckAdmin();
    if (qryStation.isEmpty()) return;
    // The delete happens only after confirmation, and the row is matched by its name through
    // OLD_fName.
    if (!AppServices::Confirm(QStringLiteral("Удалить запись?"), windowTitle())) return;
    qryStation.deleteRecord();
}
