#include "UfrmSelectContact.h"

#include "AppServices.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UfrmDictDlg.h"
#include "UprgGuards.h"
#include "UqdFIB.h"
#include "UqdValue.h"
#include "UqdVarUtils.h"

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <numeric>
#include <vector>

namespace {
QColor SettingsColour(int value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }
} // namespace

TfrmSelectContact::TfrmSelectContact(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmSelectContact"));
    setWindowTitle(QStringLiteral("Выбор контакта"));
    auto *l = new QVBoxLayout(Bevel1);
    l->setContentsMargins(8, 8, 8, 8);
    lblName = new QLabel(QStringLiteral("Выберите контакт, соответствующий организации с именем"), Bevel1);
    edtName = new QLineEdit(Bevel1);
    edtName->setObjectName(QStringLiteral("edtName"));
    edtName->setReadOnly(true);
    grdContact = new TQDDBGrid(Bevel1);
    grdContact->setObjectName(QStringLiteral("grdContact"));
    grdContact->AddColumn(QStringLiteral("fName"), QStringLiteral("Название"), 416);
    lblEventType = new QLabel(QStringLiteral("Выберите тип события, соответствующий передаваемому документу"), Bevel1);
    edtDocName = new QLineEdit(Bevel1);
    edtDocName->setObjectName(QStringLiteral("edtDocName"));
    edtDocName->setReadOnly(true);
    edtEventType = new TNewDBLookupComboBox(Bevel1);
    edtEventType->setObjectName(QStringLiteral("edtEventType"));
    edtEventType->setMinimumHeight(22);
    for (QWidget *w : {static_cast<QWidget *>(lblName), static_cast<QWidget *>(edtName)}) l->addWidget(w);
    l->addWidget(grdContact, 1);
    for (QWidget *w : {static_cast<QWidget *>(lblEventType), static_cast<QWidget *>(edtDocName), static_cast<QWidget *>(edtEventType)}) l->addWidget(w);

    qryContact.setName(QStringLiteral("qryContact"));
    qryContact.setDatabase(&dtmMain->dtbMain);
    qryContact.setTransaction(&dtmMain->trnRead);
    // fRel: minus the likeness of the name to the firm's, so the likest sort first.
    qryContact.addCalculatedField(QStringLiteral("fRel"), FbColumn::Kind::Integer, [this](const FbDataSet &ds) {
        const QString name = ds.fieldByName(QStringLiteral("fName"))->asString();
        return Variant(-(Likeness ? Likeness->Of(name, 4) : TextSimilarity(Words, name, 4)));
    });
    grdContact->SetDataSource(DataSetModelOf(&qryContact));
    // Names with no word in common are shaded.
    grdContact->OnDrawColumnCell = [this](TQDDBGrid *grid, QPainter &p, const QRect &rect, TQDColumn *column, int row) {
        if (!column || grid->currentIndex().row() == row) return;
        DataSetModel *m = grid->DataSource();
        const int rel = m->fieldIndex(QStringLiteral("fRel"));
        if (rel < 0 || m->index(row, rel).data().toInt() != 0) return;
        p.fillRect(rect, SettingsColour(GlobalSettings().ContactFrom));
        p.setPen(grid->palette().color(QPalette::Text));
        p.drawText(rect.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, m->index(row, column->Field()).data().toString());
    };
    connect(&qryContact, &FbDataSet::currentChanged, this, [this] { UpdateOK(); });
    connect(&qryContact, &FbDataSet::reset, this, [this] { UpdateOK(); });
    connect(grdContact, &QAbstractItemView::doubleClicked, this, [this] {
        if (btnOK->isEnabled()) btnOKClick();
    });

    dtmMain->UseWorkTransactions(qryEventType, QStringLiteral("qryEventType"));
    qryEventType.OnNewRecord = [](FbDataSet &d) { dtmMain->AssignNewID(d, QStringLiteral("fObject")); };
    edtEventType->SetListSource(DataSetModelOf(&qryEventType));
    edtEventType->SetKeyField(QStringLiteral("fObject"));
    edtEventType->SetListField(QStringLiteral("fName"));
    edtEventType->SetShowExtButton(true);
    edtEventType->OnClick = [this](TNewDBLookupControl *) { UpdateOK(); };
    edtEventType->OnKeyChange = [this](TNewDBLookupControl *, const Variant &) { UpdateOK(); };
    edtEventType->OnAppendRecord = [this](TNewDBLookupComboBox *, Variant &id) { AppendType(id); };
    edtEventType->OnEditRecord = [this](TNewDBLookupComboBox *, bool &accept) { EditType(accept); };
    edtEventType->OnDeleteRecord = [this](TNewDBLookupComboBox *, bool &accept) { DeleteType(accept); };
    setFixedSize(466, 455);
}

TfrmSelectContact::~TfrmSelectContact() {
    grdContact->SetDataSource(nullptr);
    edtEventType->SetListSource(nullptr);
}

QString TfrmSelectContact::ContactSql(bool viewAll) {
    return QStringLiteral("select c.\"fObject\", c.\"fName\" from \"tContact\" c where (c.\"fObject\" > '000000000000')")
           + (viewAll ? QString() : QStringLiteral(" and (c.\"fGroup\" = :\"aGroup\")"));
}

QString TfrmSelectContact::EventTypeID() const {
    const Variant &key = edtEventType->KeyValue();
    return key.isNullOrEmpty() ? QString() : key.toString().trimmed();
}

void TfrmSelectContact::UpdateOK() {
    btnOK->setEnabled(EventTypeID().size() == 12 && qryContact.isActive() && !qryContact.isEmpty());
}

namespace {
IqdVarListPtr TypeParams(const QString *newText) {
    QVector<Variant> p{Variant(QStringLiteral("TableName")), Variant(QStringLiteral("EventType")), Variant(QStringLiteral("FormCaption")),
                       Variant(QStringLiteral("Тип"))};
    if (newText) p << Variant(QStringLiteral("NewText")) << Variant(*newText);
    return MakeVarList(p);
}
} // namespace

void TfrmSelectContact::AppendType(Variant &id) {
    id = Variant::null();
    const QString typed = edtEventType->TypedText();
    if (TfrmDataDlg::Execute<TfrmDictDlg>(&qryEventType, true, {}, TypeParams(&typed))) {
        id = Variant(qryEventType.fieldByName(QStringLiteral("fObject"))->asString().trimmed());
        edtEventType->SetKeyValue(id);
    }
    UpdateOK();
}

void TfrmSelectContact::EditType(bool &accept) {
    if (qryEventType.isEmpty()) return;
    accept = TfrmDataDlg::Execute<TfrmDictDlg>(&qryEventType, false, {}, TypeParams(nullptr));
}

void TfrmSelectContact::DeleteType(bool &accept) {
    if (qryEventType.isEmpty()) return;
    if (!AppServices::Confirm(QStringLiteral("Удалить тип и все связанные с ним записи?"), QStringLiteral("Ворсиль"))) return;
    qryEventType.updateTransaction()->commitOrRollback([&] { qryEventType.deleteRecord(); });
    accept = true;
    UpdateOK();
}

bool TfrmSelectContact::Execute(const QString &firmName, QString &eventType, QString &contact, const QString &docTitle) {
    QWidget *owner = QApplication::activeWindow();
    TfrmSelectContact dlg(owner && owner->isVisible() ? owner : nullptr);
    dlg.edtName->setText(firmName);
    dlg.edtDocName->setText(docTitle);
    dlg.Words = SplitWords(firmName, 4);
    dlg.Likeness.emplace(dlg.Words);

    TqdNode *types = dtmMain->FindDataset(QStringLiteral("EventType"), QStringLiteral("_DlgCombo"));
    if (!types) throw Exception(QStringLiteral("TfrmSelectContact.Execute: dataset node \"EventType\" not found"));
    dtmMain->AssignDataSetSQL(dlg.qryEventType, types);
    dlg.qryEventType.open();

    const bool viewAll = dtmMain->CanViewAll();
    dlg.qryContact.setSelectSql(ContactSql(viewAll));
    if (!viewAll) dlg.qryContact.setParam(QStringLiteral("aGroup"), GetValueByPath(&dtmMain->Values(), QStringLiteral("aGroup")));
    {
        const WaitCursor wait;
        dlg.qryContact.open();
        dlg.qryContact.fetchAll();
        // Each row's score and name key made once, side by side, so that the
        // comparisons touch neither the rows nor a case-blind compare.
        const int name = dlg.qryContact.fieldByName(QStringLiteral("fName"))->index();
        const int n = dlg.qryContact.recordCount();
        std::vector<int> rel(n);
        std::vector<QString> key(n);
        for (int r = 0; r < n; ++r) {
            const QString text = dlg.qryContact.rowValue(r, name).toString();
            rel[r] = -dlg.Likeness->Of(text, 4);
            key[r] = text.toCaseFolded();
        }
        QVector<int> order(n);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return rel[a] != rel[b] ? rel[a] < rel[b] : key[a] < key[b]; });
        dlg.qryContact.orderRows(order);
    }
    auto closeAll = qScopeGuard([&dlg] {
        dlg.qryContact.close();
        dlg.qryEventType.close();
    });
    if (contact.size() == 12) dlg.qryContact.locate(QStringLiteral("fObject"), Variant(contact));
    if (eventType.size() == 12) dlg.edtEventType->SetKeyValue(Variant(eventType));
    dlg.UpdateOK();
    ArmModalHook(dlg);
    if (dlg.exec() != QDialog::Accepted) return false;
    if (dlg.qryContact.isEmpty() || dlg.EventTypeID().size() != 12) return false;
    contact = dlg.qryContact.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    eventType = dlg.EventTypeID();
    return true;
}
