#include "UfrmSelectContact.h"

#include "AppServices.h"
#include "Cp1251.h"
#include "FbStatement.h"
#include "FbTransaction.h"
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
#include <numeric>
#include <vector>

namespace {
QColor SettingsColour(int value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

// The names' order: letters of either case alike, ё as е, as the contacts'
// index of folded names gives it.
const QString FoldedName = QStringLiteral("upper(replace(replace(c.\"fName\", 'ё', 'е'), 'Ё', 'Е'))");

// A row's likeness and place in the order its select gave it.
struct Listed {
    int rel = 0;
    int row = 0;
};
// The likest first; rows alike in likeness stay in the order read.
void SortByLikeness(std::vector<Listed> &rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const Listed &a, const Listed &b) { return a.rel < b.rel; });
}

// A name's Windows-1251 bytes folded as FoldedName folds them, to order
// names read in no order as that index orders them.
QByteArray FoldedBytes(const QString &name) {
    QByteArray b = Cp1251::encode(name);
    for (char &ch : b) {
        int k = static_cast<unsigned char>(ch);
        if ((k >= 97 && k <= 122) || k >= 224) k -= 32;
        else if (k == 168 || k == 184) k = 197;
        else if (k == 144 || k == 154 || (k >= 156 && k <= 159)) k -= 16;
        else if (k == 131) k = 129;
        else if (k == 162) k = 161;
        else if (k == 188) k = 163;
        else if (k == 180) k = 165;
        else if (k == 186) k = 170;
        else if (k == 191) k = 175;
        else if (k == 179) k = 178;
        else if (k == 190) k = 189;
        ch = static_cast<char>(k);
    }
    return b;
}
// As the database compares texts: a shorter one as if filled out with blanks.
int CompareAsStored(const QByteArray &a, const QByteArray &b) {
    const qsizetype n = std::max(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const auto ca = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
        const auto cb = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

// A word's letters folded as the name fragments fold them.
QString FoldedAsFragments(const QString &word) {
    QString out = word;
    for (QChar &c : out) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'а' && u <= u'я'))
            c = QChar(static_cast<char16_t>(u - 32));
        else if (u == u'ё' || u == u'Ё')
            c = QChar(u'Е');
    }
    return out;
}

// The fragments of a folded word to read: a name whose word holds four
// letters in a row of it, or holds it, holds the two fragments of those
// letters, so of each two fragments in a row one is read; the choice reads
// the fewest rows in all.
QStringList CoveringFragments(const QString &folded, const QHash<QString, qint64> &count) {
    const int m = static_cast<int>(folded.size()) - 2;
    if (m < 2) return {};
    std::vector<qint64> taken(m), passed(m);   // the fewest rows to here, fragment i read or not
    std::vector<bool> takenAfterTaken(m);
    taken[0] = count.value(folded.mid(0, 3));
    passed[0] = 0;
    for (int i = 1; i < m; ++i) {
        takenAfterTaken[i] = taken[i - 1] <= passed[i - 1];
        taken[i] = count.value(folded.mid(i, 3)) + std::min(taken[i - 1], passed[i - 1]);
        passed[i] = taken[i - 1];
    }
    QStringList out;
    bool read = taken[m - 1] <= passed[m - 1];
    for (int i = m - 1; i >= 0; --i) {
        if (read) {
            out << folded.mid(i, 3);
            read = i > 0 && takenAfterTaken[i];
        } else {
            read = true;   // a fragment passed over has its neighbour read
        }
    }
    return out;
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

QString TfrmSelectContact::ContactsByNameSql(bool viewAll) {
    // The keys' own index is kept out: the names' index gives the order, and
    // the group's, as a filter beside it, spares reading other groups' rows.
    return QStringLiteral("select c.\"fObject\", c.\"fName\" from \"tContact\" c where (c.\"fObject\" || '' > '000000000000')") +
           (viewAll ? QString() : QStringLiteral(" and (c.\"fGroup\" = :\"aGroup\")")) + QStringLiteral(" order by ") + FoldedName;
}

bool TfrmSelectContact::LikeNamesSql(const TqdExStringArray &words, bool viewAll, QString &sql, QStringList &fragments) {
    FbTransaction &tr = dtmMain->trnRead;
    tr.startIfNeeded();
    FbStatement st(&dtmMain->dtbMain, &tr);
    // Each fragment counted among the first 4000 contacts by key (all of them
    // in a smaller database), as "Поиск" counts them.
    st.setSql(QStringLiteral("select first 1 skip 4000 \"fObject\" from \"tContact\" where \"fObject\" > '000000000000' order by \"fObject\""));
    st.execute();
    const Variant upTo = st.eof() ? Variant::null() : st.value(0);
    st.close();
    st.setSql(upTo.isNull() ? QStringLiteral("select count(*) from \"tNameFrag\" where \"fFrag\" = :\"aFrag\"")
                            : QStringLiteral("select count(*) from \"tNameFrag\" where (\"fFrag\" = :\"aFrag\") and (\"fObject\" < :\"aUpTo\")"));
    QHash<QString, qint64> count;
    fragments.clear();
    qint64 rows = 0;
    for (const QString &word : words) {
        const QString folded = FoldedAsFragments(word);
        for (int i = 0; i + 3 <= folded.size(); ++i) {
            const QString f = folded.mid(i, 3);
            if (count.contains(f)) continue;
            st.setParam(QStringLiteral("aFrag"), Variant(f));
            if (!upTo.isNull()) st.setParam(QStringLiteral("aUpTo"), upTo);
            st.execute();
            count.insert(f, st.eof() ? 0 : st.value(0).toInt64());
            st.close();
        }
        for (const QString &f : CoveringFragments(folded, count))
            if (!fragments.contains(f)) {
                fragments << f;
                rows += count.value(f);
            }
    }
    // More than a tenth of the names: reading every contact is then cheaper.
    if (!upTo.isNull() && rows > 400) return false;
    QStringList marks;
    for (int i = 0; i < fragments.size(); ++i) marks << QStringLiteral(":\"f%1\"").arg(i);
    sql = QStringLiteral("select c.\"fObject\", c.\"fName\" from \"tNameFrag\" nf join \"tContact\" c on (c.\"fObject\" = nf.\"fObject\" || '') "
                         "where (nf.\"fFrag\" in (%1)) and (c.\"fObject\" > '000000000000')")
              .arg(marks.isEmpty() ? QStringLiteral("null") : marks.join(QStringLiteral(", "))) +
          (viewAll ? QString() : QStringLiteral(" and (c.\"fGroup\" = :\"aGroup\")")) + QStringLiteral(" order by ") + FoldedName;
    return true;
}

bool TfrmSelectContact::OpenByNameIndex(bool viewAll) {
    if (!UseNameIndex) return false;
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
            for (st.execute(); !st.eof(); st.next()) {
                const Variant key = st.value(0), name = st.value(1);
                if (seen.contains(key.toString())) continue;   // a name holding two of the fragments
                seen.insert(key.toString());
                const int rel = -Likeness->Of(name.toString(), 4);
                if (rel == 0) continue;   // shares four letters, not a word
                like.push_back({rel, static_cast<int>(values.size())});
                values.push_back({key, name});
            }
            st.close();
        }
    } catch (const Exception &) {
        return false;   // a database without the name index: the scan lists the same rows
    }
    SortByLikeness(like);
    QVector<QVector<Variant>> leading;
    leading.reserve(static_cast<int>(like.size()));
    QSet<QString> shown;
    for (const Listed &l : like) {
        leading << values[l.row];
        shown.insert(values[l.row][0].toString());
    }
    qryContact.setSelectSql(ContactsByNameSql(viewAll));
    if (!viewAll) qryContact.setParam(QStringLiteral("aGroup"), group);
    qryContact.setKeyFields(QStringLiteral("fObject"));
    qryContact.setLeadingRows(std::move(leading));
    qryContact.setRowFilter([shown = std::move(shown)](const FbStatement &st) { return !shown.contains(st.value(0).toString()); });
    qryContact.open();
    ListedByIndex = true;
    return true;
}

void TfrmSelectContact::OpenByScan(bool viewAll) {
    qryContact.setLeadingRows({});
    qryContact.setRowFilter(nullptr);
    // Read in no order and ordered here: along the name index every row
    // would cost a page of its own.
    qryContact.setSelectSql(ContactSql(viewAll));
    if (!viewAll) qryContact.setParam(QStringLiteral("aGroup"), GetValueByPath(&dtmMain->Values(), QStringLiteral("aGroup")));
    qryContact.open();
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
        rows.push_back({-Likeness->Of(text, 4), !v.isNull(), FoldedBytes(text), r});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Scored &a, const Scored &b) {
        if (a.rel != b.rel) return a.rel < b.rel;
        if (a.named != b.named) return !a.named;   // no name first, as the index puts it
        return CompareAsStored(a.folded, b.folded) < 0;
    });
    QVector<int> order;
    order.reserve(n);
    for (const Scored &l : rows) order << l.row;
    qryContact.orderRows(order);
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
    {
        const WaitCursor wait;
        if (!dlg.OpenByNameIndex(viewAll)) dlg.OpenByScan(viewAll);
        dlg.qryContact.first();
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
