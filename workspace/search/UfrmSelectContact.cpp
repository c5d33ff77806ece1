/*
 * Shows the contacts of the user's group, or all contacts where allowed, for a given firm name,
 * puts those whose names are most like the firm's on top, and offers a chooser for the event type.
 * Execute splits the firm name into words and builds a TextLikeness over them. It opens the event
 * types, then fills qryContact through the name-fragment index (OpenByNameIndex) or, when that
 * declines, by reading and sorting every row (OpenByScan). Both paths rank by negated likeness and
 * then by folded-name order. OK stays enabled only while a contact row exists and a 12-character
 * event type key is chosen, and on acceptance both trimmed keys are written back.
 */
#include "UfrmSelectContact.h"

#include "AppServices.h"
#include "FbStatement.h"
#include "FragmentIndex.h"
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
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace {
// Settings colours pack red in the low byte, then green, then blue: 0x0000FF gives pure red and
// 0xFF0000 gives pure blue.
QColor SettingsColour(int value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

// The names' order: letters of either case alike, ё as е, as the contacts'
// index of folded names gives it (FoldedNameBytes folds them alike).
const QString FoldedName = QStringLiteral("upper(replace(replace(c.\"fName\", 'ё', 'е'), 'Ё', 'Е'))");

// A row's likeness and place in the order its select gave it.
struct Listed {
    int rel = 0;
    int row = 0;
};
// The likest first; rows alike in likeness stay in the order read.
void SortByLikeness(std::vector<Listed> &rows) {
    // rel holds the negated likeness, so ascending order puts a row with -3 before one with -1.
    std::stable_sort(rows.begin(), rows.end(), [](const Listed &a, const Listed &b) { return a.rel < b.rel; });
}

// As the database compares texts: a shorter one as if filled out with blanks.
int CompareAsStored(const QByteArray &a, const QByteArray &b) {
    // Compares unsigned bytes up to the longer length and pads the shorter text with blanks. AB
    // and AB followed by a blank compare equal, while A against A! compares a blank (0x20) with !
    // (0x21) and returns -1.
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
        const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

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

    // The contact query reads through the main read transaction. Its select text is set later by
    // OpenByNameIndex or OpenByScan.
    qryContact.setName(QStringLiteral("qryContact"));
    qryContact.setDatabase(&dtmMain->dtbMain);
    qryContact.setTransaction(&dtmMain->trnRead);
    // fRel: minus the likeness of the name to the firm's, so the likest sort first.
    qryContact.addCalculatedField(QStringLiteral("fRel"), FbColumn::Kind::Integer, [this](const FbDataSet &ds) {
        const QString name = ds.fieldByName(QStringLiteral("fName"))->asString();
        // Uses Likeness once Execute has set it, and TextSimilarity over Words before that. The 4
        // is the same value Execute passes to SplitWords.
        return Variant(-(Likeness ? Likeness->Of(name, 4) : TextSimilarity(Words, name, 4)));
    });
    grdContact->SetDataSource(DataSetModelOf(&qryContact));
    // Names with no word in common are shaded.
    grdContact->OnDrawColumnCell = [this](TQDDBGrid *grid, QPainter &p, const QRect &rect, TQDColumn *column, int row) {
        // The current row and calls without a column keep the grid's own drawing. A row whose fRel
        // is missing or nonzero is also left alone; a row with zero fRel is painted in the
        // ContactFrom colour and its text is redrawn on top.
        if (!column || grid->currentIndex().row() == row) return;
        DataSetModel *m = grid->DataSource();
        const int rel = m->fieldIndex(QStringLiteral("fRel"));
        if (rel < 0 || m->index(row, rel).data().toInt() != 0) return;
        p.fillRect(rect, SettingsColour(GlobalSettings().ContactFrom));
        p.setPen(grid->palette().color(QPalette::Text));
        p.drawText(rect.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, m->index(row, column->Field()).data().toString());
    };
    // Moving through the contact list or reopening it re-evaluates OK.
    connect(&qryContact, &FbDataSet::currentChanged, this, [this] { UpdateOK(); });
    connect(&qryContact, &FbDataSet::reset, this, [this] { UpdateOK(); });
    // A double click accepts only when OK is enabled.
    connect(grdContact, &QAbstractItemView::doubleClicked, this, [this] {
        if (btnOK->isEnabled()) btnOKClick();
    });

    dtmMain->UseWorkTransactions(qryEventType, QStringLiteral("qryEventType"));
    // New event types get a fresh fObject from the main module.
    qryEventType.OnNewRecord = [](FbDataSet &d) { dtmMain->AssignNewID(d, QStringLiteral("fObject")); };
    edtEventType->SetListSource(DataSetModelOf(&qryEventType));
    edtEventType->SetKeyField(QStringLiteral("fObject"));
    edtEventType->SetListField(QStringLiteral("fName"));
    edtEventType->SetShowExtButton(true);
    // Every change of the chosen type re-checks OK.
    edtEventType->OnClick = [this](TNewDBLookupControl *) { UpdateOK(); };
    edtEventType->OnKeyChange = [this](TNewDBLookupControl *, const Variant &) { UpdateOK(); };
    edtEventType->OnAppendRecord = [this](TNewDBLookupComboBox *, Variant &id) { AppendType(id); };
    edtEventType->OnEditRecord = [this](TNewDBLookupComboBox *, bool &accept) { EditType(accept); };
    edtEventType->OnDeleteRecord = [this](TNewDBLookupComboBox *, bool &accept) { DeleteType(accept); };
    setFixedSize(466, 455);
}

TfrmSelectContact::~TfrmSelectContact() {
    // Detaches the grid and the combo from the models over qryContact and qryEventType before
    // those members are destroyed after this body runs.
    grdContact->SetDataSource(nullptr);
    edtEventType->SetListSource(nullptr);
}

QString TfrmSelectContact::ContactSql(bool viewAll) {
    // Lists only rows whose key, compared as text, is above twelve zeros. The group condition and
    // its aGroup parameter are added unless all contacts may be viewed.
    return QStringLiteral("select c.\"fObject\", c.\"fName\" from \"tContact\" c where (c.\"fObject\" > '000000000000')")
           + (viewAll ? QString() : QStringLiteral(" and (c.\"fGroup\" = :\"aGroup\")"));
}

QString TfrmSelectContact::ContactsByNameSql(bool viewAll) {
    // The keys' own index is kept out: the names' index gives the order, and
    // the group's, as a filter beside it, spares reading other groups' rows.
    return QStringLiteral("select c.\"fObject\", c.\"fName\" from \"tContact\" c where (c.\"fObject\" || '' > '000000000000')") +
           (viewAll ? QString() : QStringLiteral(" and (c.\"fGroup\" = :\"aGroup\")")) + QStringLiteral(" order by ") + FoldedName;
}

bool TfrmSelectContact::LikeNamesSql(const TqdExStringArray &words, bool viewAll, QString &sql, QStringList &fragments) {
    // Returns false when FragmentsCoveringWords declines; sql is then left untouched.
    if (!FragmentsCoveringWords(dtmMain->dtbMain, dtmMain->trnRead, words, fragments)) return false;
    QStringList marks;
    // One placeholder per fragment: f0, f1 and so on. With no fragments the in list becomes null,
    // which matches no row.
    for (int i = 0; i < fragments.size(); ++i) marks << QStringLiteral(":\"f%1\"").arg(i);
    sql = QStringLiteral("select c.\"fObject\", c.\"fName\" from \"tNameFrag\" nf join \"tContact\" c on (c.\"fObject\" = nf.\"fObject\" || '') "
                         "where (nf.\"fFrag\" in (%1)) and (c.\"fObject\" > '000000000000')")
              .arg(marks.isEmpty() ? QStringLiteral("null") : marks.join(QStringLiteral(", "))) +
          (viewAll ? QString() : QStringLiteral(" and (c.\"fGroup\" = :\"aGroup\")")) + QStringLiteral(" order by ") + FoldedName;
    return true;
}

bool TfrmSelectContact::OpenByNameIndex(bool viewAll) {
    // When this is off, the caller falls back to the scan.
    if (!UseNameIndex) return false;
    // aGroup is read once and bound to both the fragment statement and the final list, so both see
    // the same group.
    const Variant group = viewAll ? Variant::null() : GetValueByPath(&dtmMain->Values(), QStringLiteral("aGroup"));
    std::vector<Listed> like;
    QVector<QVector<Variant>> values;
    try {
        QString sql;
        QStringList fragments;
        if (!LikeNamesSql(Words, viewAll, sql, fragments)) return false;
        if (!fragments.isEmpty()) {
            FbStatement st(&dtmMain->dtbMain, &dtmMain->trnRead);
            st.setSql(sql);
            for (int i = 0; i < fragments.size(); ++i) st.setParam(QStringLiteral("f%1").arg(i), Variant(fragments[i]));
            if (!viewAll) st.setParam(QStringLiteral("aGroup"), group);
            QSet<QString> seen;
            // The statement can return a contact once for each fragment it matches; seen keeps
            // only the first of these rows.
            for (st.execute(); !st.eof(); st.next()) {
                const Variant key = st.value(0), name = st.value(1);
                if (seen.contains(key.toString())) continue;   // a name holding two of the fragments
                seen.insert(key.toString());
                const int rel = -Likeness->Of(name.toString(), 4);
                if (rel == 0) continue;   // shares four letters, not a word
                // row indexes values, so sorting like later reorders the rows without copying the
                // key and name pairs.
                like.push_back({rel, static_cast<int>(values.size())});
                values.push_back({key, name});
            }
            st.close();
        }
    } catch (const Exception &) {
        return false;   // a database without the name index: the scan lists the same rows
    }
    // After this sort, leading gets the matched contacts with the likest first, and shown gets
    // their keys.
    SortByLikeness(like);
    QVector<QVector<Variant>> leading;
    leading.reserve(static_cast<int>(like.size()));
    QSet<QString> shown;
    for (const Listed &l : like) {
        leading << values[l.row];
        shown.insert(values[l.row][0].toString());
    }
    // The rest of the list is read in name order. setLeadingRows puts the ranked matches in front,
    // and the row filter drops any key already among them, so no contact appears twice.
    qryContact.setSelectSql(ContactsByNameSql(viewAll));
    if (!viewAll) qryContact.setParam(QStringLiteral("aGroup"), group);
    qryContact.setKeyFields(QStringLiteral("fObject"));
    qryContact.setLeadingRows(std::move(leading));
    qryContact.setRowFilter([shown = std::move(shown)](const FbStatement &st) { return !shown.contains(st.value(0).toString()); });
    qryContact.open();
    // Records that the index path was taken.
    ListedByIndex = true;
    return true;
}

void TfrmSelectContact::OpenByScan(bool viewAll) {
    // Clears the leading rows and the row filter that an earlier open through the index may have
    // left.
    qryContact.setLeadingRows({});
    qryContact.setRowFilter(nullptr);
    // Read in no order and ordered here: along the name index every row
    // would cost a page of its own.
    qryContact.setSelectSql(ContactSql(viewAll));
    if (!viewAll) qryContact.setParam(QStringLiteral("aGroup"), GetValueByPath(&dtmMain->Values(), QStringLiteral("aGroup")));
    qryContact.open();
    // Every row is fetched so that each one can be scored and reordered.
    qryContact.fetchAll();
    // Each row's score and folded name made once, side by side.
    const int name = qryContact.fieldByName(QStringLiteral("fName"))->index();
    const int n = qryContact.recordCount();
    struct Scored {
        int rel;
        bool named;
        QByteArray folded;
        int row;
    };
    std::vector<Scored> rows;
    rows.reserve(n);
    for (int r = 0; r < n; ++r) {
        const Variant v = qryContact.rowValue(r, name);
        const QString text = v.toString();
        // named is false for a null name. FoldedNameBytes folds letters the same way FoldedName
        // orders them in the database.
        rows.push_back({-Likeness->Of(text, 4), !v.isNull(), FoldedNameBytes(text), r});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Scored &a, const Scored &b) {
        if (a.rel != b.rel) return a.rel < b.rel;
        if (a.named != b.named) return !a.named;   // no name first, as the index puts it
        // Names are then compared folded and padded with blanks, as the database compares them.
        return CompareAsStored(a.folded, b.folded) < 0;
    });
    QVector<int> order;
    order.reserve(n);
    for (const Scored &l : rows) order << l.row;
    // orderRows takes the row numbers in their new order.
    qryContact.orderRows(order);
}

QString TfrmSelectContact::EventTypeID() const {
    const Variant &key = edtEventType->KeyValue();
    // A null or empty key gives an empty string, which fails UpdateOK's 12-character test.
    return key.isNullOrEmpty() ? QString() : key.toString().trimmed();
}

void TfrmSelectContact::UpdateOK() {
    // For example, a key of 12 characters after trimming, an open list and at least one contact
    // enable OK; an 11-character key does not.
    btnOK->setEnabled(EventTypeID().size() == 12 && qryContact.isActive() && !qryContact.isEmpty());
}

namespace {
IqdVarListPtr TypeParams(const QString *newText) {
    // Dialog parameters given as alternating names and values. When appending, NewText carries the
    // text typed into the combo.
    QVector<Variant> p{Variant(QStringLiteral("TableName")), Variant(QStringLiteral("EventType")), Variant(QStringLiteral("FormCaption")),
                       Variant(QStringLiteral("Тип"))};
    if (newText) p << Variant(QStringLiteral("NewText")) << Variant(*newText);
    return MakeVarList(p);
}
} // namespace

void TfrmSelectContact::AppendType(Variant &id) {
    // id stays null if the dialog is cancelled.
    id = Variant::null();
    const QString typed = edtEventType->TypedText();
    if (TfrmDataDlg::Execute<TfrmDictDlg>(&qryEventType, true, {}, TypeParams(&typed))) {
        // On acceptance the new record's trimmed fObject is returned and selected in the combo.
        id = Variant(qryEventType.fieldByName(QStringLiteral("fObject"))->asString().trimmed());
        edtEventType->SetKeyValue(id);
    }
    UpdateOK();
}

void TfrmSelectContact::EditType(bool &accept) {
    // With no type row, accept is left as the caller passed it.
    if (qryEventType.isEmpty()) return;
    accept = TfrmDataDlg::Execute<TfrmDictDlg>(&qryEventType, false, {}, TypeParams(nullptr));
}

void TfrmSelectContact::DeleteType(bool &accept) {
    if (qryEventType.isEmpty()) return;
    if (!AppServices::Confirm(QStringLiteral("Удалить тип и все связанные с ним записи?"), QStringLiteral("Ворсиль"))) return;
    // The delete runs inside commitOrRollback on qryEventType's update transaction; accept is set
    // only after that call returns.
    qryEventType.updateTransaction()->commitOrRollback([&] { qryEventType.deleteRecord(); });
    accept = true;
    UpdateOK();
}

bool TfrmSelectContact::Execute(const QString &firmName, QString &eventType, QString &contact, const QString &docTitle) {
    QWidget *owner = QApplication::activeWindow();
    // The active window becomes the owner only when it is visible.
    TfrmSelectContact dlg(owner && owner->isVisible() ? owner : nullptr);
    dlg.edtName->setText(firmName);
    dlg.edtDocName->setText(docTitle);
    dlg.Words = SplitWords(firmName, 4);
    // Words and Likeness must be set before the contacts are opened, because both open paths and
    // fRel score with them.
    dlg.Likeness.emplace(dlg.Words);

    TqdNode *types = dtmMain->FindDataset(QStringLiteral("EventType"), QStringLiteral("_DlgCombo"));
    // A missing EventType dataset node throws before anything is opened.
    if (!types) throw Exception(QStringLiteral("TfrmSelectContact.Execute: dataset node \"EventType\" not found"));
    dtmMain->AssignDataSetSQL(dlg.qryEventType, types);
    dlg.qryEventType.open();

    const bool viewAll = dtmMain->CanViewAll();
    {
        const WaitCursor wait;
        // The index path is tried first, and when it returns false the scan fills the list.
        if (!dlg.OpenByNameIndex(viewAll)) dlg.OpenByScan(viewAll);
        dlg.qryContact.first();
    }
    // From here on, both data sets are closed on every return.
    auto closeAll = qScopeGuard([&dlg] {
        dlg.qryContact.close();
        dlg.qryEventType.close();
    });
    // A proposed contact or type is applied only when it has exactly 12 characters.
    if (contact.size() == 12) dlg.qryContact.locate(QStringLiteral("fObject"), Variant(contact));
    if (eventType.size() == 12) dlg.edtEventType->SetKeyValue(Variant(eventType));
    dlg.UpdateOK();
    ArmModalHook(dlg);
    if (dlg.exec() != QDialog::Accepted) return false;
    // An accepted dialog with no contact or no valid type still returns false and leaves contact
    // and eventType unchanged.
    if (dlg.qryContact.isEmpty() || dlg.EventTypeID().size() != 12) return false;
    contact = dlg.qryContact.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
    eventType = dlg.EventTypeID();
    return true;
}
