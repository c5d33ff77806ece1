/*
 * Lists users in a read-only grid over qryUsers, with a context menu and shortcuts to insert, edit
 * and delete. Inserts and edits go through TfrmUser on the dataset's current row, which is then
 * posted or cancelled, and the dataset commits on its own. Only administrators get this dialog.
 * The row with fObject -9 cannot be deleted, and neither can the last administrator.
 * InstallAdminCommands wires the users command and the switch-user question into the main window.
 */
#include "UfrmUsers.h"

#include "AppServices.h"
#include "Exceptions.h"
#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UfrmMain.h"
#include "UfrmSu.h"
#include "UfrmUser.h"
#include "UqdFIB.h"
#include "UqdIcons.h"
#include "UqdMnemonics.h"
#include "UprgUtils.h"
#include "UprgGuards.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QTimer>

namespace {
// Identifier of the built-in user, compared with the trimmed fObject.
const QString BuiltInUser = QStringLiteral("-9");

QAction *menuItem(QMenu *menu, QWidget *on, const QString &caption, const QKeySequence &key) {
    QAction *a = menu->addAction(caption);
    a->setShortcut(key);
    // The actions are added to the grid so their keys work while the grid or its children have
    // focus, even with the menu closed.
    a->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    on->addAction(a);
    return a;
}

} // namespace

TfrmUsers::TfrmUsers(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmUsers"));
    setWindowTitle(QStringLiteral("Пользователи"));
    qryUsers = dtmMain->NewWorkDataSet(this, QStringLiteral("qryUsers"));
    // Each post or delete is committed without a separate step.
    qryUsers->setAutoCommit(true);

    auto *box = new QHBoxLayout(Bevel1);
    grdUsers = new TQDDBGrid(Bevel1);
    grdUsers->setObjectName(QStringLiteral("grdUsers"));
    grdUsers->AddColumn(QStringLiteral("fName"), QStringLiteral("Логин"), 110)->ReadOnly = true;
    grdUsers->AddColumn(QStringLiteral("fLastName"), QStringLiteral("Фамилия"), 120)->ReadOnly = true;
    grdUsers->AddColumn(QStringLiteral("fFirstName"), QStringLiteral("Имя"), 100)->ReadOnly = true;
    grdUsers->AddColumn(QStringLiteral("fSecondName"), QStringLiteral("Отчество"), 110)->ReadOnly = true;
    grdUsers->horizontalHeader()->setStretchLastSection(true);
    box->addWidget(grdUsers);

    pumUsers = new QMenu(this);
    mitInsert = menuItem(pumUsers, grdUsers, QStringLiteral("Вставить"), QKeySequence(Qt::CTRL | Qt::Key_Insert));
    mitEdit = menuItem(pumUsers, grdUsers, QStringLiteral("Изменить"), QKeySequence(Qt::CTRL | Qt::Key_E));
    mitDelete = menuItem(pumUsers, grdUsers, QStringLiteral("Удалить"), QKeySequence(Qt::CTRL | Qt::Key_Delete));
    mitInsert->setIcon(IconOf(TqdIcon::Add));
    mitEdit->setIcon(IconOf(TqdIcon::Edit));
    mitDelete->setIcon(IconOf(TqdIcon::Delete));
    AssignMnemonics(pumUsers);
    grdUsers->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdUsers, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) {
        // Sets which items are enabled for the current row before the menu appears.
        pumUsersPopup();
        pumUsers->popup(grdUsers->viewport()->mapToGlobal(p));
    });
    connect(mitInsert, &QAction::triggered, this, guarded([this] { mitInsertClick(); }));
    connect(mitEdit, &QAction::triggered, this, guarded([this] { mitEditClick(); }));
    connect(mitDelete, &QAction::triggered, this, guarded([this] { mitDeleteClick(); }));
    connect(grdUsers, &QAbstractItemView::doubleClicked, this, guarded([this] { mitEditClick(); }));
    resize(QSize(540, 340).expandedTo(minimumSizeHint()));
}

TfrmUsers::~TfrmUsers() = default;

void TfrmUsers::Open() {
    dtmMain->LoadDataSetSQL(*qryUsers, QStringLiteral("Users"));
    qryUsers->open();
    grdUsers->SetDataSource(DataSetModelOf(qryUsers));
}

bool TfrmUsers::builtInUser() const {
    // With no row there is nothing built-in to protect.
    if (!qryUsers->isActive() || qryUsers->isEmpty()) return false;
    return qryUsers->fieldByName(QStringLiteral("fObject"))->asString().trimmed() == BuiltInUser;
}

void TfrmUsers::pumUsersPopup() {
    const bool row = qryUsers->isActive() && !qryUsers->isEmpty();
    mitEdit->setEnabled(row);
    mitDelete->setEnabled(row && !builtInUser());
}

// Posts on OK and cancels otherwise. On any exception, including one from post, an open edit or
// insert is cancelled before rethrowing, so the dataset is never left mid-edit.
void TfrmUsers::editRow() {
    try {
        if (TfrmUser::Execute(*qryUsers)) qryUsers->post();
        else qryUsers->cancel();
    } catch (...) {
        if (qryUsers->state() == FbDataSet::State::Edit || qryUsers->state() == FbDataSet::State::Insert) qryUsers->cancel();
        throw;
    }
}

void TfrmUsers::mitInsertClick() {
    qryUsers->append();
    try {
        // The new identifier is set before the dialog, so Load picks it up as the row's id; if
        // assigning it fails, the appended row is cancelled.
        dtmMain->AssignNewID(*qryUsers, QStringLiteral("fObject"));
    } catch (...) {
        qryUsers->cancel();
        throw;
    }
    editRow();
}

void TfrmUsers::mitEditClick() {
    // A double-click or shortcut on an empty grid does nothing.
    if (!qryUsers->isActive() || qryUsers->isEmpty()) return;
    qryUsers->edit();
    editRow();
}

void TfrmUsers::mitDeleteClick() {
    // The key reaches here without the menu's check.
    if (!qryUsers->isActive() || qryUsers->isEmpty() || builtInUser()) return;
    const QString login = qryUsers->fieldByName(QStringLiteral("fName"))->asString();
    // The same last-administrator rule as TfrmUser::Check: if the row holds 'A' rights and no
    // other row does, deletion is refused.
    if (IsAdminRights(qryUsers->fieldByName(QStringLiteral("fRights"))->asString()) &&
        OtherAdministrators(qryUsers->fieldByName(QStringLiteral("fObject"))->asString()) == 0)
        throw Exception(QStringLiteral("Нельзя удалить единственного администратора: "
                                       "тогда никто не сможет администрировать базу данных"));
    if (!AppServices::Confirm(QStringLiteral("Вы действительно хотите удалить пользователя \"") + login +
                                  QStringLiteral("\" и все его данные ?"),
                              QStringLiteral("Ворсиль")))
        return;
    qryUsers->deleteRecord();
}

bool TfrmUsers::Execute() {
    dtmMain->CheckAdmin();
    return ExecuteForm<TfrmUsers>(
        [](TfrmUsers &d) {
            d.Open();
        },
        [](TfrmUsers &) {});
}

void InstallAdminCommands(TfrmMain *window) {
    window->ConnectCommand(window->cmdUsers, guarded([] { TfrmUsers::Execute(); }));
    // The dialog call is wrapped by guarded, and chosen stays false unless TfrmSu::Execute returns
    // true.
    window->AskSwitchUser = [](QString &name) {
        bool chosen = false;
        guarded([&] { chosen = TfrmSu::Execute(name); })();
        return chosen;
    };
    // The window's own handler asks through AskSwitchUser; this marks the command as served.
    window->ConnectCommand(window->cmdSu, [] {});
}
