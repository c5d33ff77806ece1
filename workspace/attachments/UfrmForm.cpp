/*
 * A modal list of questionnaire definitions kept in "tForm". It imports a definition file as a new
 * row, deletes a row, and returns the chosen row's fObject. Execute builds the dialog, opens
 * qryForm, runs it modally and reads the current row after it closes. ImportFile checks every
 * question and column name of the file before it appends anything, so a refused file leaves the
 * list unchanged. OpenFormFile is a replaceable static function, so the add path can run without a
 * real file dialog.
 */
#include "UfrmForm.h"

#include "AppServices.h"
#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UfrmDynamic.h"
#include "UqdFIB.h"
#include "UqdScheme.h"
#include "UqdXmlParser.h"

#include <QAction>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

// The default picker accepts only an existing file. It returns the first selected path, or an
// empty string on Cancel or when nothing is selected; btnAddClick treats the empty string as "do
// nothing".
std::function<QString(QWidget *)> TfrmForm::OpenFormFile = [](QWidget *parent) {
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QStringLiteral("xml"));
    dialog.setNameFilters({QStringLiteral("Формы отчетов (*.rpt.xml)"), QStringLiteral("Все файлы (*.*)")});
    return dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() ? dialog.selectedFiles().first() : QString();
};

namespace {
// The listing and the single-row refresh share one column list, so a refreshed row has the same
// fields the grid shows.
const QString FormColumns = QStringLiteral("select f.\"fObject\", f.\"fName\", f.\"fVal\" from \"tForm\" f");
}

TfrmForm::TfrmForm(QWidget *owner) : TfrmDialog(owner) {
    setWindowTitle(QStringLiteral("Формы"));
    HelpContext = 3;
    auto *box = new QVBoxLayout(Bevel1);
    grdForm = new TQDDBGrid(Bevel1);
    grdForm->setObjectName(QStringLiteral("grdForm"));
    box->addWidget(grdForm, 1);
    auto *row = new QHBoxLayout;
    btnAdd = new QPushButton(QStringLiteral("Добавить"), Bevel1);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setAutoDefault(false);
    row->addWidget(btnAdd);
    row->addStretch(1);
    box->addLayout(row);

    qryForm = dtmMain->NewWorkDataSet(this, QStringLiteral("qryForm"));
    // Each post or delete commits on its own, so an imported or deleted definition stays that way
    // whether the dialog ends with OK or Cancel.
    qryForm->setAutoCommit(true);
    // "-4" and the reserved "-3" are rows of the database, not definitions.
    qryForm->setSelectSql(FormColumns + QStringLiteral(" where f.\"fObject\" not in ('-4', '-3') order by f.\"fName\""));
    // Insert and delete go through stored procedures. Delete and refresh use the row's old key
    // (OLD_fObject), so they still find the row after its fields were set.
    qryForm->setInsertSql(QStringLiteral("execute procedure \"pFormInsert\"(:\"fObject\", :\"fName\", :\"fVal\")"));
    qryForm->setDeleteSql(QStringLiteral("execute procedure \"pObjectDelete\"(:\"OLD_fObject\", 0)"));
    qryForm->setRefreshSql(FormColumns + QStringLiteral(" where f.\"fObject\" = :\"OLD_fObject\""));
    qryForm->setKeyFields(QStringLiteral("fObject"));
    grdForm->SetDataSource(DataSetModelOf(qryForm));
    grdForm->AddColumn(QStringLiteral("fName"), QStringLiteral("Название"), 320);

    pumForm = new QMenu(this);
    QAction *insert = pumForm->addAction(QStringLiteral("Вставить"));
    insert->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Insert));
    QAction *remove = pumForm->addAction(QStringLiteral("Удалить"));
    remove->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    // Both actions are added to the dialog itself with a window-wide context, so Ctrl+Ins and
    // Ctrl+Del work anywhere in the window, not only while the menu is open.
    for (QAction *a : {insert, remove}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }
    grdForm->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(grdForm, &QWidget::customContextMenuRequested, this, [this](const QPoint &p) { pumForm->popup(grdForm->viewport()->mapToGlobal(p)); });
    connect(insert, &QAction::triggered, this, &TfrmForm::btnAddClick);
    connect(remove, &QAction::triggered, this, &TfrmForm::mitDeleteClick);
    connect(btnAdd, &QPushButton::clicked, this, &TfrmForm::btnAddClick);
    connect(grdForm, &QAbstractItemView::doubleClicked, this, [this] { TryAccept(); });
    resize(420, 360);
}

TfrmForm::~TfrmForm() = default;

bool TfrmForm::Execute(QString &id) {
    // The dialog is parented to the active window and destroyed when Execute returns, so the
    // chosen id is read from qryForm before that.
    std::unique_ptr<TfrmForm> dialog(new TfrmForm(QApplication::activeWindow()));
    dialog->qryForm->open();
    ArmModalHook(*dialog);
    // On Cancel or an empty list the result is false and id is left as the caller passed it.
    if (dialog->exec() != QDialog::Accepted || dialog->qryForm->isEmpty()) return false;
    const QString chosen = dialog->qryForm->fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    // Only a 12-character identifier after trimming is returned; any other length also gives false
    // with id untouched.
    if (chosen.size() != 12) return false;
    id = chosen;
    return true;
}

void TfrmForm::ImportFile(const QString &path) {
    // Load and parse errors are thrown from here and reach btnAddClick, which shows them.
    std::unique_ptr<TqdNode> root = XmlLoadFile(path);
    // Question names become column aliases: a file with another kind of name is refused whole.
    TqdNode *fields = root->ChildByName(QStringLiteral("data"))->ChildByName(QStringLiteral("table"))->ChildByName(QStringLiteral("fields"));
    // The check covers each question's name and the names of the nested columns under its own
    // data/table/fields. All of it runs before append, so nothing is appended for a refused file.
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *field = fields->Child(i);
        CheckExtName(NodeText(field, QStringLiteral("name")));
        TqdNode *columns = field->ChildByName(QStringLiteral("data"))->ChildByName(QStringLiteral("table"))->ChildByName(QStringLiteral("fields"));
        for (int c = 0; c < columns->ChildCount(); ++c) CheckExtName(NodeText(columns->Child(c), QStringLiteral("name")));
    }
    // The new identifier is taken from the "gObject" generator before the row is appended.
    const QString id = dtmMain->NewObjectID(QStringLiteral("gObject"));
    qryForm->append();
    try {
        qryForm->fieldByName(QStringLiteral("fObject"))->setValue(Variant(id));
        qryForm->fieldByName(QStringLiteral("fName"))->setValue(Variant(NodeText(root.get(), QStringLiteral("caption"))));
        // fVal stores the parsed tree written out again, not the raw file text; fName comes from
        // the root's caption.
        qryForm->fieldByName(QStringLiteral("fVal"))->setValue(Variant(XmlSaveString(root.get())));
        qryForm->post();
    } catch (...) {
        // On any failure the pending insert is cancelled, but only if the data set is still
        // inserting. The exception is then rethrown, so the caller sees the original error.
        if (qryForm->state() == FbDataSet::State::Insert) qryForm->cancel();
        throw;
    }
}

void TfrmForm::btnAddClick() {
    // The Insert menu action uses the same handler as the button.
    const QString path = OpenFormFile(this);
    if (path.isEmpty()) return;
    try {
        ImportFile(path);
    } catch (const std::exception &e) {
        // Loading, name-check and post errors are shown, and the dialog stays open.
        AppServices::ShowException(e);
    }
}

void TfrmForm::mitDeleteClick() {
    if (!qryForm->isActive() || qryForm->isEmpty()) return;
    // The row is deleted only after the user confirms.
    if (!AppServices::Confirm(QStringLiteral("Удалить форму?"), QStringLiteral("Ворсиль"))) return;
    try {
        // The delete procedure receives the current row's fObject and, with auto-commit, is
        // committed at once.
        qryForm->deleteRecord();
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
    }
}
