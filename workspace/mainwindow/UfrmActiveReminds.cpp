/*
 * Lists the current user's reminders in a grid, with the selected row's full text in a read-only
 * pane beside it. A click on a row's image column switches that reminder on or off and posts the
 * change to qryActiveReminds at once. On OK, MarkDone walks every row in one trnWorkWrite
 * transaction and closes out the objects of rows switched off, using qrySetDone for the per-kind
 * writes and qryRemindUpdate to rewrite the reminder. Execute builds the form, opens the data,
 * restores the splitter width from the settings and stores it again however the dialog ends.
 * "Перейти", or a double click outside the image column, emits GoToObject with the row's fRef.
 */
#include "UfrmActiveReminds.h"

#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UdtmMainImages.h"
#include "UdtmWork.h"
#include "UqdFIB.h"
#include "UqdXmlDom.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QVBoxLayout>

namespace {
// The path is split on '/' and walked from the settings root. With force set, missing nodes are
// created so a value can be written; without it, nodes are only looked up, so a read never adds
// entries to the settings.
TqdNode *settingAt(const QString &path, bool force) {
    TqdNode *n = dtmMain->Settings();
    for (const QString &part : path.split(u'/')) n = force ? n->ForceChild(part) : n->ChildByName(part);
    return n;
}
} // namespace

TfrmActiveReminds::TfrmActiveReminds(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmActiveReminds"));
    setWindowTitle(QStringLiteral("Напоминания"));
    auto *area = new QVBoxLayout(Bevel1);
    area->setContentsMargins(6, 6, 6, 6);
    Splitter1 = new QSplitter(Qt::Horizontal, Bevel1);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setChildrenCollapsible(false);
    grdActiveRemind = new TQDDBGrid(Splitter1);
    grdActiveRemind->setObjectName(QStringLiteral("grdActiveRemind"));
    grdActiveRemind->SetImages(ima13x13());
    grdActiveRemind->AddColumn(QStringLiteral("image"), QStringLiteral(" "), 22);
    grdActiveRemind->AddColumn(QStringLiteral("kind"), QStringLiteral(" "), 22);
    grdActiveRemind->AddColumn(QStringLiteral("fDateTime"), QStringLiteral("Время"), 112);
    grdActiveRemind->AddColumn(QStringLiteral("fDesc"), QStringLiteral("Напоминание"), 240);
    memDesc = new QPlainTextEdit(Splitter1);
    memDesc->setObjectName(QStringLiteral("memDesc"));
    memDesc->setReadOnly(true);
    Splitter1->addWidget(grdActiveRemind);
    Splitter1->addWidget(memDesc);
    Splitter1->setStretchFactor(1, 1);
    Splitter1->setSizes({420, 220});
    area->addWidget(Splitter1, 1);

    btnGo = new QPushButton(QStringLiteral("Перейти"), this);
    btnGo->setObjectName(QStringLiteral("btnGo"));
    btnGo->setAutoDefault(false);
    // The inherited dialog keeps its button row as item 1 of its layout; inserting at 0 puts
    // "Перейти" before the other buttons. If that item is not a box layout, the button is created
    // but not placed.
    if (auto *buttons = qobject_cast<QBoxLayout *>(layout()->itemAt(1)->layout()))
        buttons->insertWidget(0, btnGo);
    connect(btnGo, &QPushButton::clicked, this, &TfrmActiveReminds::btnGoClick);
    resize(680, 380);

    // Auto-commit lets each toggle that ToggleActive posts be written on its own, separate from
    // the transaction MarkDone runs later.
    dtmMain->UseWorkTransactions(qryActiveReminds, QStringLiteral("qryActiveReminds"));
    qryActiveReminds.setAutoCommit(true);
    qrySetDone.setDatabase(&dtmMain->dtbMain);
    qrySetDone.setTransaction(&dtmMain->trnWorkWrite);
    qryRemindUpdate.setDatabase(&dtmMain->dtbMain);
    qryRemindUpdate.setTransaction(&dtmMain->trnWorkWrite);
    // The procedure receives the reminder id plus its current fRef and fAdvance, read back from
    // tRemind through the same aRemind parameter; the last three arguments are passed as null.
    qryRemindUpdate.setSql(QStringLiteral(
        "execute procedure \"pRemindUpdate\"(:\"aRemind\", "
        "(select r.\"fRef\" from \"tRemind\" r where r.\"fObject\" = :\"aRemind\"), "
        "(select r.\"fAdvance\" from \"tRemind\" r where r.\"fObject\" = :\"aRemind\"), null, null, null)"));

    // A single click switches the reminder only when it lands in the "image" column; clicks in
    // other columns just move the current row.
    connect(grdActiveRemind, &QAbstractItemView::clicked, this, [this](const QModelIndex &at) {
        TQDColumn *c = grdActiveRemind->ColumnOfField(at.column());
        if (c && c->FieldName == QStringLiteral("image")) ToggleActive();
    });
    // A double click in any other column acts like "Перейти", so a double click on the switch is
    // never taken as a jump.
    connect(grdActiveRemind, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &at) {
        TQDColumn *c = grdActiveRemind->ColumnOfField(at.column());
        if (!c || c->FieldName != QStringLiteral("image")) btnGoClick();
    });
}

TfrmActiveReminds::~TfrmActiveReminds() { qryActiveReminds.close(); }

// Only an integer 1 counts as on. Null, empty, 0 or any other number shows the off image.
int TfrmActiveReminds::ActiveImage(const Variant &active) {
    return !active.isNullOrEmpty() && active.toInt() == 1 ? ImaRemindOn : ImaRemindOff;
}

// Kinds 0–2 are the events of a contact, an office and a person, 3 is a stage and 4 is a note. A
// null or unknown kind gives -1, which leaves the cell without an image.
int TfrmActiveReminds::KindImage(const Variant &kind) {
    if (kind.isNullOrEmpty()) return -1;
    switch (kind.toInt()) {
    case 0: return ImaContactEvent;
    case 1: return ImaOfficeEvent;
    case 2: return ImaPersonEvent;
    case 3: return ImaStageOpen;
    case 4: return ImaNote;
    default: return -1;
    }
}

void TfrmActiveReminds::OpenData() {
    dtmMain->LoadDataSetSQL(qryActiveReminds, QStringLiteral("ActiveReminds"));
    // Only the parameters that the loaded SQL actually declares are bound, so the stored query may
    // use aUser, aGroup, both or neither.
    for (const char *name : {"aUser", "aGroup"})
        if (qryActiveReminds.hasParam(QLatin1String(name)))
            qryActiveReminds.setParam(QLatin1String(name), GetValueByPath(&dtmMain->Values(), QLatin1String(name)));
    qryActiveReminds.open();
    // The display format uses "nn" for minutes, giving for example "05.03.2024 14:30".
    if (FbField *f = qryActiveReminds.findField(QStringLiteral("fDateTime")))
        f->setDisplayFormat(QStringLiteral("dd.mm.yyyy hh:nn"));
    DataSetModel *model = DataSetModelOf(&qryActiveReminds);
    grdActiveRemind->SetDataSource(model);
    // The "image" and "kind" columns hold no value of their own: they show
    // the row's state and kind.
    grdActiveRemind->OnGetImage = [this](TQDDBGrid *, TQDColumn *column, TQDDBGridPosition pos, const Variant &,
                                         TQDImageParams &params) {
        if (pos != gpData || !column) return;
        DataSetModel *m = grdActiveRemind->DataSource();
        // params.Row counts the title row, so grid row 1 is model row 0.
        const int row = params.Row - 1;   // the grid counts its title row
        if (column->FieldName == QStringLiteral("image"))
            params.ImageIndex = ActiveImage(m->value(row, m->fieldIndex(QStringLiteral("fActive"))));
        else if (column->FieldName == QStringLiteral("kind"))
            params.ImageIndex = KindImage(m->value(row, m->fieldIndex(QStringLiteral("fKind"))));
        params.Alignment = 2;
    };
    // UniqueConnection stops a repeated OpenData from connecting the same model to showDescription
    // twice.
    connect(model, &DataSetModel::currentRowChanged, this, &TfrmActiveReminds::showDescription, Qt::UniqueConnection);
    // Fills the text pane for the row that is current right after opening, before any row change
    // fires.
    showDescription();
}

void TfrmActiveReminds::showDescription() {
    FbField *f = qryActiveReminds.isActive() ? qryActiveReminds.findField(QStringLiteral("fDesc")) : nullptr;
    // A closed query, an empty result or a missing fDesc column clears the pane instead of keeping
    // the previous row's text.
    memDesc->setPlainText(f && !qryActiveReminds.isEmpty() ? f->asString() : QString());
}

void TfrmActiveReminds::ToggleActive() {
    if (!qryActiveReminds.isActive() || qryActiveReminds.isEmpty()) return;
    FbField *f = qryActiveReminds.fieldByName(QStringLiteral("fActive"));
    // The next value is taken through ActiveImage, so 1 becomes 0, while 0 and null both become 1.
    const int next = ActiveImage(f->value()) == ImaRemindOn ? 0 : 1;
    qryActiveReminds.edit();
    f->setValue(Variant(next));
    qryActiveReminds.post();
}

void TfrmActiveReminds::btnGoClick() {
    if (!qryActiveReminds.isActive() || qryActiveReminds.isEmpty()) return;
    emit GoToObject(qryActiveReminds.fieldByName(QStringLiteral("fRef"))->asString().trimmed());
}

bool TfrmActiveReminds::MarkDone() {
    bool handled = false;
    FbDataSet &q = qryActiveReminds;
    if (!q.isActive() || q.isEmpty()) return false;
    // Controls are switched off so the grid does not follow the cursor as the loop walks every
    // row. The guard switches them back on at every exit, including an exception.
    q.disableControls();
    auto enable = qScopeGuard([&q] { q.enableControls(); });
    FbTransaction &t = dtmMain->trnWorkWrite;
    // The statement is closed before and after each use because it is reused with different SQL
    // and parameters on every call.
    auto run = [this](const QString &sql, const QString &param, const QString &value) {
        qrySetDone.close();
        qrySetDone.setSql(sql);
        qrySetDone.setParam(param, value);
        qrySetDone.execute();
        qrySetDone.close();
    };
    // Both write statements are closed on every exit, including when the transaction body throws.
    const auto closer = qScopeGuard([this] {
        qrySetDone.close();
        qryRemindUpdate.close();
    });
    // All rows' writes go through trnWorkWrite together as a single commitOrRollback call rather
    // than one transaction per row.
    t.commitOrRollback([&] {
        // The walk moves the dataset's own cursor, which is left past the last row when the loop
        // ends.
        for (q.first(); !q.eof(); q.next()) {
            FbField *active = q.fieldByName(QStringLiteral("fActive"));
            // Only rows whose fActive is exactly 0 are handled. Null and every non-zero value are
            // left untouched.
            if (active->isNull() || active->asInteger() != 0) continue;
            handled = true;
            const QString remind = q.fieldByName(QStringLiteral("fObject"))->asString().trimmed();
            const QString ref = q.fieldByName(QStringLiteral("fRef"))->asString().trimmed();
            // A null fKind becomes -1, which matches none of the branches below and goes straight
            // to the reminder rewrite.
            const int kind = q.fieldByName(QStringLiteral("fKind"))->isNull() ? -1 : q.fieldByName(QStringLiteral("fKind"))->asInteger();
            // This program's own writes: no other user's change to flag.
            dtmWork->AddOwnChange(ref);
            dtmWork->AddOwnChange(remind);
            // The direct updates leave tObject alone, so the exchange and the
            // other stations' polls would not see them: mark them changed as
            // the table procedures do.
            if (kind >= 0 && kind <= 2) {
                // Events are marked done and stages closed through direct updates, each followed
                // by pObjectChanged with its table name.
                run(QStringLiteral("update \"tEvent\" e set e.\"fDone\" = 1 where e.\"fObject\" = :\"aObject\""),
                    QStringLiteral("aObject"), ref);
                run(QStringLiteral("execute procedure \"pObjectChanged\"(:\"aObject\", 'Event')"), QStringLiteral("aObject"), ref);
            } else if (kind == 3) {
                run(QStringLiteral("update \"tStage\" s set s.\"fClose\" = 1 where s.\"fObject\" = :\"aObject\""),
                    QStringLiteral("aObject"), ref);
                run(QStringLiteral("execute procedure \"pObjectChanged\"(:\"aObject\", 'Stage')"), QStringLiteral("aObject"), ref);
            } else if (kind == 4) {
                // The reminder itself goes; pRemindUpdate would write it back
                // as an empty row for every user.
                run(QStringLiteral("execute procedure \"pObjectDelete\"(:\"aRemind\", 0)"), QStringLiteral("aRemind"), remind);
                // Skipping to the next row keeps the deleted reminder from being rewritten by
                // qryRemindUpdate below.
                continue;
            }
            // For events, stages and unknown kinds, the reminder is rewritten with its own current
            // reference and advance.
            qryRemindUpdate.close();
            qryRemindUpdate.setParam(QStringLiteral("aRemind"), remind);
            qryRemindUpdate.execute();
            qryRemindUpdate.close();
        }
    });
    // True as soon as any row had fActive 0, even when its kind matched no branch.
    return handled;
}

bool TfrmActiveReminds::Execute(bool &changed, const QDateTime &now, const std::function<void(const QString &id)> &goTo) {
    Q_UNUSED(now);
    changed = false;
    // The owner is whatever window is active at the call; it may be null, in which case nothing is
    // raised below.
    QWidget *owner = QApplication::activeWindow();
    std::unique_ptr<TfrmActiveReminds> form(new TfrmActiveReminds(owner));
    // The form is the connection's context object, so goTo is disconnected when the form is
    // destroyed.
    if (goTo) connect(form.get(), &TfrmActiveReminds::GoToObject, form.get(), goTo);
    form->OpenData();
    // A stored width of 0, or none at all, keeps the constructor's 420/220 split.
    const int width = settingAt(SettingsPath(), false)->Content().AsInteger(0);
    if (width > 0) {
        QList<int> sizes = form->Splitter1->sizes();
        const int total = sizes.value(0) + sizes.value(1);
        // The pane keeps at least 100 pixels: with sizes 420 + 220 = 640, a stored 500 gives {500,
        // 140}, while 600 gives {600, 100}.
        form->Splitter1->setSizes({width, qMax(100, total - width)});
    }
    // The guard is declared after the form, so it runs while the form still exists. It stores the
    // grid's width on every return, Cancel included.
    auto store = qScopeGuard([&form] {
        settingAt(SettingsPath(), true)->Content().SetInteger(form->grdActiveRemind->width());
    });
    if (owner) {
        owner->raise();
        owner->activateWindow();
    }
    // On Cancel, or any other result, no row is handled and changed stays false.
    if (form->exec() != QDialog::Accepted) return false;
    changed = form->MarkDone();
    return true;
}
