/*
 * Template picker for a memo field. Execute opens a modal dialog whose grid lists the templates
 * stored for one table and field, beside an editor holding the memo's text. Moving in the grid
 * copies the chosen template into the editor. On OK, the editor's text goes back to the caller
 * and, for an administrator, is stored as a new template unless one with the same text already
 * exists. m_following mutes the grid-follow handler while the dialog itself deletes or appends
 * rows.
 */
#include "UfrmTemplate.h"

#include "AppServices.h"
#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UqdFIB.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTimer>

TfrmTemplate::TfrmTemplate(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmTemplate"));
    setWindowTitle(QStringLiteral("Шаблон"));
    qryTemplate = dtmMain->NewWorkDataSet(this, QStringLiteral("qryTemplate"));
    qryTemplate->setAutoCommit(true);

    auto *box = new QHBoxLayout(Bevel1);
    auto *split = new QSplitter(Qt::Vertical, Bevel1);
    box->addWidget(split);
    QDDBGrid1 = new TQDDBGrid(split);
    QDDBGrid1->setObjectName(QStringLiteral("QDDBGrid1"));
    QDDBGrid1->AddColumn(QStringLiteral("fValue"), QStringLiteral(" "), 400);
    QDDBGrid1->horizontalHeader()->setStretchLastSection(true);
    edtValue = new QPlainTextEdit(split);
    edtValue->setObjectName(QStringLiteral("edtValue"));
    edtValue->setLineWrapMode(QPlainTextEdit::NoWrap);
    edtValue->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edtValue->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    split->addWidget(QDDBGrid1);
    split->addWidget(edtValue);
    split->setSizes({150, 150});

    pumTemplate = new QMenu(this);
    mitDelete = pumTemplate->addAction(QStringLiteral("Удалить"));
    mitDelete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    // The action is added to the grid, so Ctrl+Delete works only while the grid or one of its
    // children has focus.
    mitDelete->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    QDDBGrid1->addAction(mitDelete);
    QDDBGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(QDDBGrid1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { pumTemplate->popup(QDDBGrid1->viewport()->mapToGlobal(p)); });
    connect(mitDelete, &QAction::triggered, this, [this] {
        try {
            mitDeleteClick();
        } catch (const std::exception &e) {
            // Errors from the delete are shown to the user instead of leaving the slot.
            AppServices::ShowException(e);
        }
    });
    // A double-click accepts the dialog like OK, so the text then in the editor is what gets
    // returned.
    connect(QDDBGrid1, &QAbstractItemView::doubleClicked, this, [this] { btnOKClick(); });
    // The height leaves 360 pixels for the splitter, plus the OK button's height and a 12-pixel
    // gap, and never goes below the minimum size hint.
    resize(QSize(420, 360 + btnOK->sizeHint().height() + 12).expandedTo(minimumSizeHint()));
}

TfrmTemplate::~TfrmTemplate() = default;

void TfrmTemplate::Open(const QString &tableName, const QString &fieldName, const QString &text) {
    m_tableName = tableName;
    m_fieldName = fieldName;
    // Only an administrator may edit the text; other users can only pick templates.
    edtValue->setReadOnly(!dtmMain->IsAdmin());
    edtValue->setPlainText(text);
    dtmMain->LoadDataSetSQL(*qryTemplate, QStringLiteral("Template"));
    qryTemplate->setParam(QStringLiteral("aTable"), Variant(tableName));
    qryTemplate->setParam(QStringLiteral("aField"), Variant(fieldName));
    qryTemplate->open();
    QDDBGrid1->SetDataSource(DataSetModelOf(qryTemplate));
    // Only moves after the opening copy a template into the text.
    connect(DataSetModelOf(qryTemplate), &DataSetModel::currentRowChanged, this, &TfrmTemplate::CurrentChanged);
}

void TfrmTemplate::CurrentChanged(int) {
    if (m_following || !qryTemplate->isActive() || qryTemplate->isEmpty()) return;
    // A row with a null fObject does not replace the text.
    if (qryTemplate->fieldByName(QStringLiteral("fObject"))->isNull()) return;
    edtValue->setPlainText(qryTemplate->fieldByName(QStringLiteral("fValue"))->asString());
}

void TfrmTemplate::mitDeleteClick() {
    if (qryTemplate->isEmpty() || qryTemplate->fieldByName(QStringLiteral("fObject"))->isNull()) return;
    if (!AppServices::Confirm(QStringLiteral("Удалить шаблон?"), QStringLiteral("Ворсиль"))) return;
    // Deleting moves the current row, and muting keeps that move from overwriting the editor's
    // text.
    const QScopedValueRollback<bool> quiet(m_following, true);
    qryTemplate->deleteRecord();
}

void TfrmTemplate::StoreTemplate() {
    const QString text = edtValue->toPlainText();
    // Non-administrators and empty text store nothing.
    if (!dtmMain->IsAdmin() || text.isEmpty()) return;
    // All rows are fetched first, so the duplicate check sees every template rather than only
    // those already loaded.
    qryTemplate->fetchAll();
    const int value = qryTemplate->FindFieldIndex(QStringLiteral("fValue"));
    // The match ignores case: "Hello" and "HELLO" count as the same template, so nothing is added.
    for (int r = 0; r < qryTemplate->recordCount(); ++r)
        if (qryTemplate->rowValue(r, value).toString().compare(text, Qt::CaseInsensitive) == 0) return;
    const QScopedValueRollback<bool> quiet(m_following, true);
    qryTemplate->append();
    try {
        dtmMain->AssignNewID(*qryTemplate, QStringLiteral("fObject"));
        qryTemplate->fieldByName(QStringLiteral("fTable"))->setValue(Variant(m_tableName));
        qryTemplate->fieldByName(QStringLiteral("fField"))->setValue(Variant(m_fieldName));
        qryTemplate->fieldByName(QStringLiteral("fValue"))->setValue(Variant(text));
        qryTemplate->post();
    } catch (...) {
        // A failure in assigning the ID, setting a field or posting cancels the appended row, and
        // the error is passed on.
        qryTemplate->cancel();
        throw;
    }
}

bool TfrmTemplate::Execute(const QString &tableName, const QString &fieldName, QString &text) {
    return ExecuteForm<TfrmTemplate>(
        [&](TfrmTemplate &d) {
            d.Open(tableName, fieldName, text);
        },
        [&](TfrmTemplate &d) {
            // The caller's text is replaced with the editor's before the template is stored.
            text = d.edtValue->toPlainText();
            d.StoreTemplate();
        });
}
