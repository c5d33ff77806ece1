/*
 * Runs the fill dialog of a questionnaire and builds the SQL that reads and writes its answers.
 * Each question of a definition's table keeps its answer in the value table of its kind ("tExt"
 * plus a suffix), keyed by the instance as owner and by the question's position as class. Table
 * questions keep their answers as rows of "tExtDetail", edited through a data set that is given
 * generated select, update and refresh statements. Execute checks the definition, lays out the
 * controls and reads the answers and the instance's change counter, then shows the dialog modally.
 * Every close goes through done and Save, which write with setter procedures only while the
 * counter still matches, and ask the user when another save came first.
 */
#include "UfrmDynamic.h"

#include "AppServices.h"
#include "DataSetModel.h"
#include "FbDataSet.h"
#include "QDDBGrid.h"
#include "UcmpQDEdit.h"
#include "UdtmMain.h"
#include "UprgFieldControls.h"
#include "UqdFIB.h"
#include "UqdLayout.h"
#include "UqdScheme.h"
#include "UqdXTypes.h"
#include "UqdXmlDom.h"
#include "UprgWidgetUtils.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

// One statement may join at most 255 contexts; a group keeps well below.
constexpr int QuestionsPerSelect = 200;

// One question of a definition's table: its node, its checked name, the kind given by its type
// text, and its position among the fields, which is stored as the class of its answers.
struct Question {
    TqdNode *field;
    QString name;
    int kind;
    int classNumber;
};

// Walks the "fields" children in order, so the field at index 2 gets class number 2. Raises on the
// first name CheckExtName refuses, before any SQL is built from it.
QList<Question> QuestionsOf(TqdNode *table) {
    QList<Question> list;
    TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *f = fields->Child(i);
        const QString name = NodeText(f, QStringLiteral("name"));
        CheckExtName(name);
        list.append({f, name, XTypeKind(NodeText(f, QStringLiteral("type"))), i});
    }
    return list;
}

// A quoted identifier keeps the alias exactly as written; the names were checked to hold only
// letters, digits and "_".
QString Quoted(const QString &name) { return u'"' + name + u'"'; }

// The outer joins of the answer columns onto the owner alias.
void AddAnswerColumns(const QList<Question> &questions, const QString &ownerColumn, QStringList &columns, QStringList &joins) {
    // For example, an Int question "age" at index 3 over owner o."UID" gives the column
    // "page"."fVal" "fage" and a left outer join of "tExtInt" "page" on owner and class 3. The
    // join is outer, so an unanswered question still yields the row, with null.
    for (const Question &q : questions) {
        const QString alias = Quoted(u'p' + q.name);
        columns << alias + QStringLiteral(".\"fVal\" ") + Quoted(u'f' + q.name);
        joins << QStringLiteral("left outer join \"tExt%1\" %2 on (%2.\"fOwner\" = %3) and (%2.\"fClass\" = %4)")
                     .arg(ExtTypeKind(q.kind), alias, ownerColumn)
                     .arg(q.classNumber);
    }
}

// All columns of a row table go into a single select (see DetailSelect), so unlike plain questions
// they cannot be split into groups. A nested table question is refused here.
QList<Question> DetailColumns(TqdNode *detailTable) {
    QList<Question> columns = QuestionsOf(detailTable);
    for (const Question &c : columns)
        if (c.kind == xkTable) throw Exception(QStringLiteral("NYI"));
    if (columns.size() > QuestionsPerSelect) throw Exception(QStringLiteral("Слишком много столбцов в таблице анкеты"));
    return columns;
}

// The first column, fObject, is the row's key: the refresh and update statements find the row by
// it as OLD_fObject, and OpenDetails hides it in the grid.
QString DetailSelect(TqdNode *detailTable, const QString &where) {
    QStringList columns{QStringLiteral("ed.\"fObject\"")}, joins;
    AddAnswerColumns(DetailColumns(detailTable), QStringLiteral("ed.\"fObject\""), columns, joins);
    return QStringLiteral("select %1 from \"tExtDetail\" ed %2 where %3 order by ed.\"fObject\"")
        .arg(columns.join(QStringLiteral(", ")), joins.join(u' '), where);
}

TqdNode *DetailTableOf(TqdNode *field) { return field->ChildByName(QStringLiteral("data"))->ChildByName(QStringLiteral("table")); }

// A default value's text as the setter of its table takes it.
Variant DefaultValue(const QString &suffix, const QString &text) {
    // Empty text gives no value at all, so the setter stores null.
    if (text.isEmpty()) return Variant::null();
    if (suffix == QLatin1String("Int")) {
        bool ok = false;
        // A text that is not an integer gives null rather than raising, so one bad default does
        // not stop the others.
        const int n = text.trimmed().toInt(&ok);
        return ok ? Variant(n) : Variant::null();
    }
    if (suffix == QLatin1String("DateTime")) {
        // The formats are tried in this order, and the first that gives a valid date wins; text
        // matching none is stored as null.
        for (const char *format : {"dd.MM.yyyy", "yyyy-MM-dd", "yyyy.MM.dd"}) {
            const QDate d = QDate::fromString(text.trimmed(), QLatin1String(format));
            if (d.isValid()) return Variant::fromDate(DateValue::fromDate(d));
        }
        return Variant::null();
    }
    // Any other suffix takes the text unchanged.
    return Variant(text);
}

void CallSetter(FbStatement &q, const QString &suffix, const QString &owner, int classNumber, const Variant &value) {
    // Closed both before and after, so a statement left open by an earlier raise does not get in
    // the way of this call.
    q.close();
    q.setSql(QStringLiteral("select \"oDone\" from \"pExt%1Set\"(:\"aOwner\", :\"aClass\", :\"aVal\")").arg(suffix));
    q.setParam(QStringLiteral("aOwner"), Variant(owner));
    q.setParam(QStringLiteral("aClass"), Variant(classNumber));
    q.setParam(QStringLiteral("aVal"), value);
    q.execute();
    q.close();
}

// A statement of each setter procedure, prepared once for all the answers it
// writes: the questions' kinds alternate, and one statement for all would be
// prepared again at every answer.
class Setters {
public:
    explicit Setters(FbTransaction &t) : m_transaction(t) {}
    // Searches the few suffixes linearly. The first call with a suffix creates its statement on
    // the main database and the given transaction, and later calls reuse it. The statements die
    // with the Setters, so one is made inside each commitOrRollback body.
    void Call(const QString &suffix, const QString &owner, int classNumber, const Variant &value) {
        auto it = std::find_if(m_statements.begin(), m_statements.end(), [&](const auto &s) { return s.first == suffix; });
        if (it == m_statements.end())
            it = m_statements.insert(m_statements.end(), {suffix, std::make_unique<FbStatement>(&dtmMain->dtbMain, &m_transaction)});
        CallSetter(*it->second, suffix, owner, classNumber, value);
    }

private:
    FbTransaction &m_transaction;
    std::vector<std::pair<QString, std::unique_ptr<FbStatement>>> m_statements;
};

} // namespace

QString ExtTypeKind(int kind) {
    // A kind outside the table gives a null view and raises "Unknown XType". A kind inside it
    // whose answers text is empty but not null raises "NYI".
    const QLatin1StringView answers = kind >= 0 && kind < xkKindCount ? XKindInfo(kind).answers : QLatin1StringView();
    if (answers.isNull()) throw Exception(QStringLiteral("Unknown XType"));
    if (answers.isEmpty()) throw Exception(QStringLiteral("NYI"));
    return QString(answers);
}

bool IsExtNameValid(const QString &name) {
    // Compiled once, on the first call. For example, "q1" and "_x" pass, while "1q" and a name of
    // 31 characters fail.
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,29}$"));
    return pattern.match(name).hasMatch();
}

void CheckExtName(const QString &name) {
    if (!IsExtNameValid(name)) throw Exception(QStringLiteral("Недопустимое имя вопроса: ") + name);
}

void CheckDefinition(TqdNode *table) {
    // Runs every check that building the SQL would run, and discards the results, so Execute
    // raises before any dialog exists. A table question's columns are checked too.
    for (const Question &q : QuestionsOf(table)) {
        ExtTypeKind(q.kind);
        if (q.kind == xkTable) DetailColumns(DetailTableOf(q.field));
    }
}

QStringList BuildExtSelectSQL(TqdNode *table) {
    QList<Question> plain;
    // Table questions are left out: their answers are rows, which OpenDetails reads.
    for (const Question &q : QuestionsOf(table))
        if (q.kind != xkTable) plain.append(q);
    QStringList texts;
    // For example, 450 plain questions give three selects with 200, 200 and 50 columns. With no
    // plain question the list is empty.
    for (int from = 0; from < plain.size(); from += QuestionsPerSelect) {
        QStringList columns, joins;
        AddAnswerColumns(plain.mid(from, QuestionsPerSelect), QStringLiteral("o.\"UID\""), columns, joins);
        // The filter on o."UID" gives one row, or none when the object is missing; LoadAnswers
        // treats none as all answers empty.
        texts << QStringLiteral("select %1 from \"tObject\" o %2 where o.\"UID\" = :\"aOwner\"")
                     .arg(columns.join(QStringLiteral(", ")), joins.join(u' '));
    }
    return texts;
}

QString BuildExtDetailSelectSQL(TqdNode *detailTable, int classNumber) {
    // The class number is written into the text, and only the owner is a parameter.
    return DetailSelect(detailTable, QStringLiteral("(ed.\"fClass\" = %1) and (ed.\"fOwner\" = :\"aOwner\")").arg(classNumber));
}

QString BuildExtDetailRefreshSQL(TqdNode *detailTable) {
    // After a row is edited, the data set reads it again by its old key.
    return DetailSelect(detailTable, QStringLiteral("ed.\"fObject\" = :\"OLD_fObject\""));
}

QString BuildExtDetailUpdateSQL(TqdNode *detailTable) {
    // Each column's setter procedure is joined to the one row whose fObject is OLD_fObject. Its
    // value parameter is named like the select's column ("f" plus name), so running the select
    // passes every edited value to its setter. The selected null itself carries nothing.
    QStringList joins;
    for (const Question &c : DetailColumns(detailTable))
        joins << QStringLiteral("left outer join \"pExt%1Set\"(ed.\"fObject\", %2, :%3) %4 on (1 = 1)")
                     .arg(ExtTypeKind(c.kind))
                     .arg(c.classNumber)
                     .arg(Quoted(u'f' + c.name), Quoted(u's' + c.name));
    return QStringLiteral("select null from \"tExtDetail\" ed %1 where ed.\"fObject\" = :\"OLD_fObject\"").arg(joins.join(u' '));
}

// ---- the dialog -----------------------------------------------------------------

TfrmDynamic::TfrmDynamic(QWidget *owner) : TfrmDialog(owner) {
    // Execute owns the dialog through a unique_ptr and reads its controls after exec, so closing
    // must not delete it.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto *box = new QVBoxLayout(Bevel1);
    box->setContentsMargins(4, 4, 4, 4);
    sbxFrame = new QScrollArea(Bevel1);
    sbxFrame->setObjectName(QStringLiteral("sbxFrame"));
    sbxFrame->setWidgetResizable(false);
    auto *content = new QWidget;
    pbxFrame = new QWidget(content);
    pbxFrame->setObjectName(QStringLiteral("pbxFrame"));
    pbxScale = new QWidget(content);
    pbxScale->setObjectName(QStringLiteral("pbxScale"));
    // A hidden measuring box of 41 logical pixels scaled by the screen's dpi. Prepare takes a
    // tenth of its width as the layout unit (4 at 96 dpi, 8 at 192) and its x as the margin.
    pbxScale->setGeometry(8, 8, 41 * logicalDpiX() / 96, 41 * logicalDpiY() / 96);
    pbxScale->hide();
    pbxScroll = new QWidget(content);
    pbxScroll->setObjectName(QStringLiteral("pbxScroll"));
    // Hidden as well; its width of 18 is the room Prepare reserves for a vertical scroll bar.
    pbxScroll->setGeometry(0, 0, 18, 18);
    pbxScroll->hide();
    sbxFrame->setWidget(content);
    box->addWidget(sbxFrame, 1);

    auto *bottom = new QHBoxLayout;
    chkDone = new QCheckBox(QStringLiteral("Закончено"), Bevel1);
    chkDone->setObjectName(QStringLiteral("chkDone"));
    edtYear = new TqdFloatEdit(Bevel1);
    edtYear->setObjectName(QStringLiteral("edtYear"));
    edtYear->SetFormat(QStringLiteral("#0"));
    edtYear->setFixedWidth(60 * logicalDpiX() / 96);
    cmbMonth = new QComboBox(Bevel1);
    cmbMonth->setObjectName(QStringLiteral("cmbMonth"));
    cmbMonth->setEditable(false);
    bottom->addWidget(chkDone);
    bottom->addStretch(1);
    bottom->addWidget(new QLabel(QStringLiteral("Период:"), Bevel1));
    bottom->addWidget(cmbMonth);
    bottom->addWidget(edtYear);
    box->addLayout(bottom);
    // There is no Cancel: every close saves through done.
    btnCancel->hide();

    // The reads run in the work read transaction, which starts on demand.
    for (FbStatement *q : {&qryRead, &qryTest}) {
        q->setDatabase(&dtmMain->dtbMain);
        q->setTransaction(&dtmMain->trnWorkRead);
        q->setAutoStartTransaction(true);
    }
    // The writes run in the work write transaction, inside the commitOrRollback bodies that use
    // qryWrite.
    qryWrite.setDatabase(&dtmMain->dtbMain);
    qryWrite.setTransaction(&dtmMain->trnWorkWrite);
    resize(575, 513);
}

// Layout is made with new in Prepare and has no parent; it is null if Prepare never ran.
TfrmDynamic::~TfrmDynamic() { delete Layout; }

bool TfrmDynamic::Execute(TqdNode *definition, const QString &id, double &period, int &done) {
    TqdNode *table = definition->ChildByName(QStringLiteral("data"))->ChildByName(QStringLiteral("table"));
    // A refused question stops before anything is shown.
    CheckDefinition(table);
    std::unique_ptr<TfrmDynamic> dialog(new TfrmDynamic(QApplication::activeWindow()));
    dialog->Definition = definition;
    dialog->m_id = id;
    dialog->setWindowTitle(NodeText(definition, QStringLiteral("caption")));
    dialog->Prepare(id, period, done);
    ArmModalHook(*dialog);
    dialog->exec();
    // A failure kept by Save, either a deleted instance or a failed save on a close other than OK,
    // reaches the caller only after the dialog has closed.
    if (dialog->m_failure) std::rethrow_exception(dialog->m_failure);
    // Whatever closed the dialog, the answers stay.
    if (!dialog->m_saved) dialog->SaveAnswers();
    done = dialog->chkDone->isChecked() ? 1 : 0;
    const QDate given = DateValue::toDate(period);
    int year = static_cast<int>(dialog->edtYear->Value());
    // An out-of-range year, such as 0 from an empty edit, falls back to the year of the given
    // period, or to the current year when that period is not a valid date.
    if (year < 1 || year > 9999) year = given.isValid() ? given.year() : QDate::currentDate().year();
    // The period comes back as the first day of the chosen month; an index of -1 (no item) is
    // bounded to January.
    period = DateValue::fromDate(QDate(year, qBound(1, dialog->cmbMonth->currentIndex() + 1, 12), 1));
    return true;
}

void TfrmDynamic::Prepare(const QString &id, double period, int done) {
    TqdNode *table = Definition->ChildByName(QStringLiteral("data"))->ChildByName(QStringLiteral("table"));
    // The label spacing is reduced by one layout unit and kept at 0 or above.
    Layout = new TqdLayout(table, dtmMain->FieldFilter(), pbxScale->width() / 10, pbxFrame->fontMetrics(), nullptr,
                           qMax(0, LabelSpacing(pbxFrame) - pbxScale->width() / 10));
    const int margin = pbxScale->x();
    pbxFrame->setGeometry(pbxScale->geometry());
    CreateFieldControls(*Layout, pbxFrame);
    QWidget *content = sbxFrame->widget();
    // A control may take more room than its cell (a choice's text whole).
    const QRect used = content->childrenRect();
    // The content takes the larger of the layout plus a margin on each side and the controls' real
    // extent plus one margin. For example, a layout 500 wide with margin 8 gives 516, but a
    // control that reaches x 530 gives 539.
    content->resize(qMax(Layout->Width() + 2 * margin, used.right() + 1 + margin), qMax(Layout->Height() + 2 * margin, used.bottom() + 1 + margin));
    // The frame takes the layout; the dialog grows to it, but no higher than
    // its design height: beyond that the questions scroll.
    const int frame = 2 * sbxFrame->frameWidth();
    const int maxViewport = 513 - 110;   // the period row and the buttons keep their room
    const bool fits = content->height() <= maxViewport;
    sbxFrame->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The width is at least 280 plus the frame, plus scroll bar room when the content does not
    // fit. The height is capped at 403, so content 900 tall shows 403 and scrolls.
    sbxFrame->setMinimumSize(qMax(content->width(), 280) + frame + (fits ? 0 : pbxScroll->width()), qMin(content->height(), maxViewport) + frame);
    // Shrinking to 1 by 1 lets the dialog settle at the minimum sizes, which the scroll area now
    // sets.
    resize(1, 1);
    // The counter is read before the answers, so a save that lands in between is caught as a
    // conflict rather than missed.
    m_age = InstanceAge(dtmMain->trnWorkRead, false);
    LoadAnswers(id);
    OpenDetails(id);
    // The program speaks Russian whatever the system's language.
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    for (int m = 1; m <= 12; ++m) cmbMonth->addItem(locale.standaloneMonthName(m, QLocale::LongFormat));
    QDate date = DateValue::toDate(period);
    // A period of 0, or one that is not a valid date, shows the current month and year.
    if (!date.isValid() || period == 0) date = QDate::currentDate();
    cmbMonth->setCurrentIndex(date.month() - 1);
    edtYear->SetValue(static_cast<double>(date.year()));
    chkDone->setChecked(done != 0);
}

void TfrmDynamic::LoadAnswers(const QString &id) {
    // The guard closes the statement on every exit, including a raise from any group.
    auto close = qScopeGuard([this] { qryRead.close(); });
    TqdNode *table = Layout->Table();
    for (const QString &sql : BuildExtSelectSQL(table)) {
        qryRead.close();
        qryRead.setSql(sql);
        qryRead.setParam(QStringLiteral("aOwner"), Variant(id));
        qryRead.execute();
        for (int i = 0; i < qryRead.fieldCount(); ++i) {
            // Columns are named "f" plus the question's name; dropping the first character finds
            // the row.
            const QString name = qryRead.column(i).name.mid(1);
            if (!Layout->HasRow(name)) continue;
            TqdRow *row = Layout->RowByName(name);
            // When there is no object row, each control is cleared.
            SetFieldControlValue(row->Editor(), row->Kind(), qryRead.eof() ? Variant::null() : qryRead.value(i), Variant(ObjectID::None));
        }
    }
}

void TfrmDynamic::InsertDefaults(const QString &id, TqdNode *field, int classNumber) {
    TqdNode *defaults = field->ChildByName(QStringLiteral("default"));
    if (defaults->ChildCount() == 0) return;
    // Counted per table question: a second table gets its defaults too.
    qryRead.close();
    qryRead.setSql(QStringLiteral("select count(*) from \"tExtDetail\" d where (d.\"fOwner\" = :\"aOwner\") and (d.\"fClass\" = :\"aClass\")"));
    qryRead.setParam(QStringLiteral("aOwner"), Variant(id));
    qryRead.setParam(QStringLiteral("aClass"), Variant(classNumber));
    qryRead.execute();
    const int present = qryRead.value(0).toInt();
    qryRead.close();
    // Defaults go only into a table question that has no rows yet, so opening the dialog again
    // does not add them twice.
    if (present > 0) return;
    const QList<Question> columns = DetailColumns(DetailTableOf(field));
    // All the default rows and their values are committed together or rolled back together.
    dtmMain->trnWorkWrite.commitOrRollback([&] {
        Setters setters(dtmMain->trnWorkWrite);
        for (int r = 0; r < defaults->ChildCount(); ++r) {
            TqdNode *row = defaults->Child(r);
            const QString rowId = dtmMain->NewObjectID(QStringLiteral("gObject"));
            qryWrite.close();
            qryWrite.setSql(QStringLiteral("execute procedure \"pExtDetailInsert\"(:\"fObject\", :\"fOwner\", :\"fClass\")"));
            qryWrite.setParam(QStringLiteral("fObject"), Variant(rowId));
            qryWrite.setParam(QStringLiteral("fOwner"), Variant(id));
            qryWrite.setParam(QStringLiteral("fClass"), Variant(classNumber));
            qryWrite.execute();
            qryWrite.close();
            // Cells beyond the last column are ignored, and a row with fewer cells leaves the
            // remaining columns unset.
            const int n = qMin(row->ChildCount(), static_cast<int>(columns.size()));
            for (int i = 0; i < n; ++i) {
                const QString suffix = ExtTypeKind(columns[i].kind);
                // A column's class is its index i, the same number DetailColumns gives it.
                setters.Call(suffix, rowId, i, DefaultValue(suffix, row->Child(i)->Content().AsString()));
            }
        }
    });
}

void TfrmDynamic::OpenDetails(const QString &id) {
    for (int i = 0; i < Layout->RowCount(); ++i) {
        TqdRow *row = Layout->Rows(i);
        if (row->Kind() != xkTable) continue;
        TqdNode *field = row->Field();
        // The field's index among its siblings is the class its rows are stored with, matching
        // QuestionsOf.
        const int classNumber = field->IndexInParent();
        InsertDefaults(id, field, classNumber);
        TqdNode *detail = DetailTableOf(field);
        auto *ds = qobject_cast<TqdFIBDataSet *>(row->Link(0));
        // A table row without a data set still gets its defaults, but nothing here sets it up.
        if (!ds) continue;
        // Each edited row is committed when it is posted.
        ds->setAutoCommit(true);
        dtmMain->UseWorkTransactions(*ds);
        ds->setSelectSql(BuildExtDetailSelectSQL(detail, classNumber));
        ds->setUpdateSql(BuildExtDetailUpdateSQL(detail));
        ds->setRefreshSql(BuildExtDetailRefreshSQL(detail));
        // No insert or delete statement is given: rows can be edited here, but not added or
        // removed.
        ds->setInsertSql(QString());
        ds->setDeleteSql(QString());
        ds->setParam(QStringLiteral("aOwner"), Variant(id));
        ds->open();
        auto *grid = qobject_cast<TQDDBGrid *>(row->Editor());
        if (grid) grid->ClearColumns();
        TqdNode *columns = detail->ChildByName(QStringLiteral("fields"));
        const int charWidth = grid ? grid->fontMetrics().averageCharWidth() : 7;
        // Field 0 is fObject and is hidden; field c takes its caption and width from column node c
        // - 1.
        for (int c = 0; c < ds->fieldCount(); ++c) {
            FbField *f = ds->field(c);
            if (c == 0) {
                if (grid) grid->AddColumn(f->fieldName(), QString())->SetVisible(false);
                continue;
            }
            TqdNode *column = columns->Child(c - 1);
            bool ok = false;
            int width = NodeText(column, QStringLiteral("width")).trimmed().toInt(&ok);
            // The width is counted in characters and defaults to 15. For example, 10 characters at
            // an average of 7 pixels gives 78 pixels.
            if (!ok || width <= 0) width = 15;
            int pixels = width * charWidth + 8;
            // A date is shown whole however narrow its column was written.
            if (grid && f->isDateTime())
                pixels = qMax(pixels, grid->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000")) + 8);
            const QString caption = NodeText(column, QStringLiteral("caption"));
            const bool readOnly = NodeText(column, QStringLiteral("readonly")) == QLatin1String("1");
            f->setDisplayLabel(caption);
            f->setReadOnly(readOnly);
            if (grid) {
                TQDColumn *gc = grid->AddColumn(f->fieldName(), caption, pixels);
                gc->ReadOnly = readOnly;
            }
        }
        if (grid) grid->ApplyColumns();
    }
}

QString TfrmDynamic::InstanceAge(FbTransaction &t, bool lock, QString *table) {
    FbStatement st(&dtmMain->dtbMain, &t);
    st.setAutoStartTransaction(true);
    st.setSql(QStringLiteral("select \"fAge\", \"fTable\" from \"tObject\" where \"UID\" = :\"aObject\"") + (lock ? QStringLiteral(" with lock") : QString()));
    st.setParam(QStringLiteral("aObject"), Variant(m_id));
    st.execute();
    // Three results: a null string when the object row is missing, an empty non-null string when
    // its counter is null, and otherwise the counter as text. SaveAnswers tells the first two
    // apart.
    const QString age = st.eof() ? QString() : (st.isNull(0) ? QStringLiteral("") : st.value(0).toString());
    if (table && !st.eof()) *table = st.value(1).toString().trimmed();
    st.close();
    return age;
}

void TfrmDynamic::done(int result) {
    // When the save fails, or the user chooses to reread, the dialog stays open. After an earlier
    // save, or once a failure is kept, it closes without saving again.
    if (!m_saved && !m_failure && !Save(result == QDialog::Accepted)) return;
    TfrmDialog::done(result);
}

bool TfrmDynamic::Save(bool accepted) {
    // After the user chooses to save over, m_age has been refreshed and the save is tried again.
    for (;;) {
        try {
            SaveAnswers();
            m_saved = true;
            return true;
        } catch (const EFbConflict &conflict) {
            if (conflict.kind() == EFbConflict::Kind::Deleted) {
                // Nothing to keep the answers with: the caller is told.
                m_failure = std::current_exception();
                // Returning true lets the dialog close, so that Execute raises the kept failure.
                return true;
            }
            // A reread, or a dismissed question, returns false and the dialog stays open.
            if (!ResolveConflict()) return false;
        } catch (const std::exception &e) {
            // OK keeps the answers in the dialog to be saved again; any other
            // close passes the failure on as before.
            if (!accepted) {
                m_failure = std::current_exception();
                return true;
            }
            AppServices::ShowException(e);
            return false;
        }
    }
}

QString TfrmDynamic::ConflictDetails() {
    QStringList lines;
    // Null or empty gives "", and anything else gives its trimmed text.
    const auto text = [](const Variant &v) { return v.isNullOrEmpty() ? QString() : v.toString().trimmed(); };
    FbStatement st(&dtmMain->dtbMain, &dtmMain->trnWorkRead);
    st.setAutoStartTransaction(true);
    auto close = qScopeGuard([&st] { st.close(); });
    for (const QString &sql : BuildExtSelectSQL(Layout->Table())) {
        st.close();
        st.setSql(sql);
        st.setParam(QStringLiteral("aOwner"), Variant(m_id));
        st.execute();
        for (int i = 0; i < st.fieldCount(); ++i) {
            const QString name = st.column(i).name.mid(1);
            if (!Layout->HasRow(name)) continue;
            TqdRow *row = Layout->RowByName(name);
            const Variant stored = st.eof() ? Variant::null() : st.value(i);
            Variant typed = GetFieldControlValue(row->Editor(), row->Kind(), Variant(ObjectID::None));
            if (row->Kind() == xkDateTime) {
                // Dates count as the same when both are empty, or when both are filled with the
                // same date value, so a different written form of one date is not listed.
                if (text(stored).isEmpty() == text(typed).isEmpty() && (stored.isNullOrEmpty() || stored.toDateValue() == typed.toDateValue())) continue;
            } else if (text(stored) == text(typed)) {
                continue;
            }
            QString shown = text(stored);
            // The list shows the other user's stored value: a date in the short local form, and
            // for a choice the name of the stored item index (2 names the third item).
            if (!stored.isNullOrEmpty() && row->Kind() == xkDateTime) {
                shown = QLocale().toString(DateValue::toDate(stored.toDateValue()), QLocale::ShortFormat);
            } else if (!stored.isNullOrEmpty() && (row->Kind() == xkEnumRadio || row->Kind() == xkEnumCombo)) {
                TqdNode *items = row->Field()->ChildByName(QStringLiteral("data"))->ChildByName(QStringLiteral("items"));
                const int index = stored.toInt();
                if (index >= 0 && index < items->ChildCount()) shown = NodeText(items->Child(index), QStringLiteral("name"));
            }
            lines << CapitalizeFirst(NodeText(row->Field(), QStringLiteral("caption"))) + QStringLiteral(": ") + shown;
        }
    }
    return lines.join(u'\n');
}

bool TfrmDynamic::ResolveConflict() {
    QString details;
    try {
        // The details are best effort; a failure to read them only leaves them out.
        details = ConflictDetails();
    } catch (const std::exception &) {
        // The question is asked without them.
    }
    const QString text = EFbConflict(EFbConflict::Kind::Changed).message() +
                         QStringLiteral(".\nСохранить ваши ответы поверх чужих или перечитать анкету?");
    switch (AppServices::Choose(text, details.isEmpty() ? QString() : QStringLiteral("Значения другого пользователя:\n") + details,
                                {QStringLiteral("Сохранить поверх"), QStringLiteral("Перечитать")})) {
    case 0:
        // Saved over what is stored now; a deletion meanwhile is told by the save.
        m_age = InstanceAge(dtmMain->trnWorkRead, false);
        return true;
    case 1:
        try {
            // Reads the counter first, then the answers and the open detail rows, so the dialog
            // shows what the other user stored and stays open.
            m_age = InstanceAge(dtmMain->trnWorkRead, false);
            LoadAnswers(m_id);
            for (int i = 0; i < Layout->RowCount(); ++i) {
                TqdRow *row = Layout->Rows(i);
                if (row->Kind() != xkTable) continue;
                if (auto *ds = qobject_cast<FbDataSet *>(row->Link(0))) dtmMain->RefreshIfActive(*ds);
            }
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
        }
        return false;
    // Closing the question without a choice counts as neither option: nothing is saved and the
    // dialog stays open.
    default: return false;
    }
}

void TfrmDynamic::SaveAnswers() {
    const QString &id = m_id;
    // A table cell still being edited belongs to the answers too.
    for (int i = 0; i < Layout->RowCount(); ++i) {
        TqdRow *row = Layout->Rows(i);
        if (row->Kind() != xkTable) continue;
        // Posting writes that edit through the data set before the plain answers are saved.
        if (auto *ds = qobject_cast<FbDataSet *>(row->Link(0)); ds && ds->isActive()) ds->post();
    }
    QString age;
    dtmMain->trnWorkWrite.commitOrRollback([&] {
        // Written only over the answers this dialog read; the counter stays
        // locked until the answers are in.
        // An instance that had no object row when the dialog opened has no
        // counter to compare with.
        const bool tracked = !m_age.isNull();
        QString table;
        if (tracked) {
            const QString now = InstanceAge(dtmMain->trnWorkWrite, true, &table);
            // A missing object row raises Deleted, and a different counter raises Changed; either
            // rolls back before any answer is written.
            if (now.isNull()) throw EFbConflict(EFbConflict::Kind::Deleted);
            if (now != m_age) throw EFbConflict(EFbConflict::Kind::Changed);
        }
        TqdNode *fields = Layout->Table()->ChildByName(QStringLiteral("fields"));
        Setters setters(dtmMain->trnWorkWrite);
        for (int c = 0; c < fields->ChildCount(); ++c) {
            TqdNode *field = fields->Child(c);
            const QString name = NodeText(field, QStringLiteral("name"));
            const int kind = XTypeKind(NodeText(field, QStringLiteral("type")));
            if (kind == xkTable || !Layout->HasRow(name)) continue;
            TqdRow *row = Layout->RowByName(name);
            Variant value = GetFieldControlValue(row->Editor(), row->Kind(), Variant(ObjectID::None));
            // An empty text is stored as null, so a cleared answer reads back as no answer.
            if (value.isString() && value.toString().isEmpty()) value = Variant::null();
            // The field's index c is the class of its answer, the same number QuestionsOf assigns.
            setters.Call(ExtTypeKind(kind), id, c, value);
        }
        qryWrite.close();
        // An untracked instance sends no change notice and keeps a null m_age, so it stays
        // untracked on later saves.
        if (!tracked) return;
        // Another user's open dialog sees these answers as a change.
        qryWrite.setSql(QStringLiteral("execute procedure \"pObjectChanged\"(:\"aObject\", :\"aTable\")"));
        qryWrite.setParam(QStringLiteral("aObject"), Variant(id));
        // The table comes from the object row; when that row has none, "FormDat" is used.
        qryWrite.setParam(QStringLiteral("aTable"), Variant(table.isEmpty() ? QStringLiteral("FormDat") : table));
        qryWrite.execute();
        qryWrite.close();
        // The counter after the notice becomes the new base, so this dialog's next save does not
        // conflict with its own.
        age = InstanceAge(dtmMain->trnWorkWrite, false);
    });
    // Assigned only after the commit; when the body raises, m_age keeps the old base.
    m_age = age;
}
