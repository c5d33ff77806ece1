#include "UprgFieldControls.h"

#include "UqdMnemonics.h"
#include "FbDataSet.h"
#include "FbStatement.h"
#include "MCList.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "UcmpQDDateEdit.h"
#include "UcmpQDEdit.h"
#include "UcmpQDMCEdit.h"
#include "UcmpQDMaskEdit.h"
#include "UdtmMain.h"
#include "UprgUtils.h"
#include "UqdFIB.h"
#include "UqdLayout.h"
#include "UqdScheme.h"
#include "UqdVarUtils.h"
#include "UqdXTypes.h"
#include "FieldMC.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QStyle>
#include <cmath>

// ---- small controls ----------------------------------------------------------

void TShape::SetBrushColor(const QColor &colour) {
    m_brush = colour;
    update();
}

void TShape::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(Qt::black);
    p.setBrush(m_brush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TRadioGroup::TRadioGroup(QWidget *parent) : QGroupBox(parent), m_group(new QButtonGroup(this)) {}

void TRadioGroup::SetItems(const QStringList &items) {
    for (QAbstractButton *b : m_group->buttons()) {
        m_group->removeButton(b);
        delete b;
    }
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items.at(i), this);
        m_group->addButton(b, i);
        b->show();
    }
    Arrange();
}

int TRadioGroup::Count() const { return static_cast<int>(m_group->buttons().size()); }

int TRadioGroup::ItemIndex() const { return m_group->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
    if (QAbstractButton *b = m_group->button(index)) {
        b->setChecked(true);
        return;
    }
    // No button stays checked in an exclusive group unless exclusivity pauses.
    m_group->setExclusive(false);
    for (QAbstractButton *b : m_group->buttons()) b->setChecked(false);
    m_group->setExclusive(true);
}

void TRadioGroup::resizeEvent(QResizeEvent *event) {
    QGroupBox::resizeEvent(event);
    Arrange();
}

// The group box keeps its title out of its contents.
QRect TRadioGroup::ChoiceArea() const { return contentsRect().adjusted(8, 0, -4, -2); }

int TRadioGroup::ChoiceHeight() const {
    // A choice needs its text's height or its circle's, whichever is more;
    // the style's own hint adds margins the layout's rows do not have.
    const int circle = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, this);
    return qMax(fontMetrics().height(), circle) + 2;
}

QSize TRadioGroup::sizeHint() const {
    const QList<QAbstractButton *> buttons = m_group->buttons();
    int width = fontMetrics().horizontalAdvance(title()) + 16;
    for (QAbstractButton *b : buttons) width = qMax(width, b->sizeHint().width() + 12);
    const QRect area = ChoiceArea();
    const int frame = height() - area.height();
    return QSize(width, frame + static_cast<int>(buttons.size()) * ChoiceHeight());
}

void TRadioGroup::Arrange() {
    const QList<QAbstractButton *> buttons = m_group->buttons();
    if (buttons.isEmpty()) return;
    const QRect area = ChoiceArea();
    const int n = static_cast<int>(buttons.size());
    const int h = ChoiceHeight();
    // One under another while they fit; a box too low for them takes them in
    // columns side by side, so that no two are drawn over each other. Each
    // column is as wide as its longest text.
    const int rows = qBound(1, area.height() / h, n);
    const int columns = (n + rows - 1) / rows;
    QList<int> widths(columns, 0);
    int wanted = 0;
    for (int i = 0; i < n; ++i) widths[i / rows] = qMax(widths[i / rows], m_group->button(i)->sizeHint().width());
    for (int w : widths) wanted += w;
    const int spare = columns > 1 ? qMax(0, area.width() - wanted) / columns : 0;
    const int step = qMax(h, area.height() / rows);
    int left = area.left();
    for (int c = 0; c < columns; ++c) {
        const int width = columns == 1 ? area.width() : widths[c] + spare;
        for (int r = 0; r < rows && c * rows + r < n; ++r)
            m_group->button(c * rows + r)->setGeometry(left, area.top() + r * step + (step - h) / 2, qMax(1, width), h);
        left += width;
    }
}

QColor ColorFromInt(qint64 value) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF), static_cast<int>((value >> 16) & 0xFF));
}

qint64 ColorToInt(const QColor &colour) { return colour.red() | (colour.green() << 8) | (colour.blue() << 16); }

namespace {
const char *const TagProperty = "vrTag";
const char *const FieldProperty = "vrFieldNode";
const char *const MonthProperty = "vrMonthList";
} // namespace

void SetControlTag(QObject *control, int tag) { control->setProperty(TagProperty, tag); }

int ControlTag(const QObject *control) { return control->property(TagProperty).toInt(); }

void SetControlField(QObject *control, TqdNode *field) {
    control->setProperty(FieldProperty, QVariant::fromValue(static_cast<void *>(field)));
}

TqdNode *ControlFieldNode(const QObject *control) { return static_cast<TqdNode *>(control->property(FieldProperty).value<void *>()); }

void ShowDurationFormat(QWidget *edit) {
    if (auto *line = qobject_cast<QLineEdit *>(edit)) line->setPlaceholderText(QStringLiteral("дд:чч:мм"));
    edit->setToolTip(QStringLiteral("Длительность в формате дд:чч:мм (дни:часы:минуты), например 00:01:30 — полтора часа"));
}

void SetMonthList(QObject *yearEdit, QComboBox *months) {
    yearEdit->setProperty(MonthProperty, QVariant::fromValue(static_cast<QObject *>(months)));
}

QComboBox *MonthList(const QObject *yearEdit) { return qobject_cast<QComboBox *>(yearEdit->property(MonthProperty).value<QObject *>()); }

bool VarIsNullOrEmpty(const Variant &value) { return value.isNullOrEmpty(); }

TFieldEditorHooks &FieldEditorHooks() {
    static TFieldEditorHooks hooks;
    return hooks;
}

void OpenMultiCaseDialog(QObject *mcEdit) {
    auto *edit = qobject_cast<TqdCustomMCEdit *>(mcEdit);
    TqdNode *field = ControlFieldNode(mcEdit);
    if (!edit || !field || !FieldEditorHooks().MultiCase) return;
    TqdMCList chosen;
    chosen.Assign(*edit->List());
    if (FieldEditorHooks().MultiCase(chosen, FieldMCClass(field), CapitalizeFirst(NodeText(field, QStringLiteral("caption")))))
        edit->List()->Assign(chosen);
}

// ---- building ----------------------------------------------------------------

namespace {

// Item names of an enumeration field: "name" of every child of data/items.
QStringList EnumItems(TqdNode *field) {
    QStringList names;
    TqdNode *items = field->ChildByName(QStringLiteral("data"))->ChildByName(QStringLiteral("items"));
    for (int i = 0; i < items->ChildCount(); ++i) names << NodeText(items->Child(i), QStringLiteral("name"));
    return names;
}

QStringList LongMonthNames() {
    QStringList names;
    // The program speaks Russian whatever the system's language.
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    for (int m = 1; m <= 12; ++m) names << locale.standaloneMonthName(m, QLocale::LongFormat);
    return names;
}

// Left and top at p; right edge (and bottom) at the other point when given.
void Place(QWidget *w, QPoint origin, QPoint p, int right = -1, int bottom = -1) {
    const int left = origin.x() + p.x(), top = origin.y() + p.y();
    const int width = right >= 0 ? origin.x() + right - left : w->sizeHint().width();
    // One-line controls keep their own height; those without one take the usual 21 pixels.
    const int own = w->sizeHint().height() > 0 ? w->sizeHint().height() : 21 * w->logicalDpiY() / 96;
    const int height = bottom >= 0 ? origin.y() + bottom - top : own;
    w->setGeometry(left, top, qMax(1, width), qMax(1, height));
}

// A list data set on the work transactions, closed and freed with its owner.
TqdFIBDataSet *NewListDataSet(QObject *owner, int tag) {
    TqdFIBDataSet *ds = dtmMain->NewWorkDataSet(owner);
    ds->setProperty(TagProperty, tag);
    return ds;
}

} // namespace

QWidget *NewFieldEditor(int kind, TqdRow &row, QWidget *parent, const TFieldEditorStyle &style) {
    TqdNode *field = row.Field();
    auto numberEdit = [&] { return style.NewNumberEdit ? style.NewNumberEdit(parent) : new TqdFloatEdit(parent); };
    switch (kind) {
    case xkStringS:
    case xkStringM:
        return new TqdEdit(parent);
    case xkStringL: {
        auto *m = new QPlainTextEdit(parent);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        if (style.TabLeavesMemo) m->setTabChangesFocus(true);
        return m;
    }
    case xkInteger:
    case xkFloat: {
        TqdFloatEdit *e = numberEdit();
        e->SetFormat(kind == xkInteger ? QStringLiteral("#0") : QStringLiteral("#0.####"));
        e->SetControlField(u'f' + row.Name());
        return e;
    }
    case xkYearMonth: {
        TqdFloatEdit *year = numberEdit();
        year->SetFormat(QStringLiteral("#0"));
        auto *months = new QComboBox(parent);
        months->addItems(LongMonthNames());
        months->setCurrentIndex(0);
        SetMonthList(year, months);
        return year;
    }
    case xkBoolean: {
        auto *b = new QCheckBox(CapitalizeFirst(NodeText(field, QStringLiteral("caption"))), parent);
        const bool right = style.AlignedCheckBox
            && NodeText(field->ChildByName(QStringLiteral("visual")), QStringLiteral("alignment")) == QLatin1String("right");
        b->setLayoutDirection(right ? Qt::LeftToRight : Qt::RightToLeft);
        return b;
    }
    case xkEnumRadio: {
        auto *g = new TRadioGroup(parent);
        g->setTitle(CapitalizeFirst(NodeText(field, QStringLiteral("caption"))));
        g->SetItems(EnumItems(field));
        return g;
    }
    case xkEnumCombo:
    case xkEnumComboEdit: {
        auto *c = new QComboBox(parent);
        c->setEditable(kind == xkEnumComboEdit);
        c->addItems(EnumItems(field));
        return c;
    }
    case xkDateTime: {
        auto *d = new TQDDateEdit(parent);
        d->SetImages(DateEditImages());
        d->GetButtonCalendarDsgn()->SetHint(QStringLiteral("Календарь"));
        d->GetButtonCalendarDsgn()->SetImageIndex(1);
        d->GetButtonTodayDsgn()->SetHint(QStringLiteral("Установить сегодняшнюю дату"));
        d->GetButtonTodayDsgn()->SetImageIndex(0);
        d->SetControlField(u'f' + row.Name());
        // Room for the whole date beside its two buttons, however few units
        // the layout gives it.
        const int buttons = 2 * d->sizeHint().height();
        d->setMinimumWidth(d->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000")) + buttons + 12);
        return d;
    }
    case xkTime:
    case xkTimeS: {
        auto *e = new TqdMaskEdit(parent);
        e->SetEditMask(kind == xkTime ? QStringLiteral("!99:99;1;_") : QStringLiteral("!99:99:99;1;_"));
        e->SetImages(DateEditImages());
        e->Buttons()->Add()->SetImageIndex(3);
        if (kind == xkTimeS) ShowDurationFormat(e);
        return e;
    }
    case xkMultiCase: {
        auto *e = new TqdMCEdit(parent);
        e->setReadOnly(true);
        e->SetImages(DateEditImages());
        SetControlField(e, row.Field());
        if (TqdEditButton *b = e->Buttons()->GetItem(0)) b->SetImageIndex(4);
        return e;
    }
    default:
        return nullptr;
    }
}

void CreateFieldControls(TqdLayout &layout, QWidget *paintBox) {
    QWidget *parent = paintBox->parentWidget();
    const QPoint origin = paintBox->pos();
    const QString tableName = NodeText(layout.Table(), QStringLiteral("name"));
    QWidget *previous = nullptr;
    for (int i = 0; i < layout.RowCount(); ++i) {
        TqdRow *row = layout.Rows(i);
        TqdNode *field = row->Field();
        const QString caption = NodeText(field, QStringLiteral("caption"));
        const int kind = row->Kind();
        auto pos = [&](int n) { return row->ControlPos(n); };
        QWidget *editor = nullptr;
        bool ownLabel = false;
        switch (kind) {
        case xkStringS:
        case xkStringM:
        case xkDateTime:
        case xkTime:
        case xkTimeS:
        case xkInteger:
        case xkEnumCombo:
        case xkEnumComboEdit:
            editor = NewFieldEditor(kind, *row, parent);
            if (kind == xkEnumCombo || kind == xkEnumComboEdit) SetControlTag(editor, i);
            Place(editor, origin, pos(1), pos(2).x());
            break;
        case xkStringL:
            editor = NewFieldEditor(kind, *row, parent);
            Place(editor, origin, pos(1), pos(2).x(), pos(2).y());
            break;
        case xkRefStr:
        case xkRef: {
            auto *c = new TNewDBLookupComboBox(parent);
            SetControlTag(c, i);
            TqdFIBDataSet *ds = NewListDataSet(c, i);
            if (NodeText(field->ChildByName(QStringLiteral("visual")), QStringLiteral("case_all")) == QLatin1String("1")) {
                if (kind == xkRefStr) c->StaticRows().Add(QStringLiteral("нет"), Variant(ObjectID::None));
                c->StaticRows().Add(QStringLiteral("все"), Variant(ObjectID::All));
            } else if (kind == xkRefStr) {
                c->StaticRows().Add(QStringLiteral("нет"), Variant(ObjectID::None));
            }
            c->SetShowExtButton(false);
            if (kind == xkRefStr) {
                dtmMain->LoadDataSetSQL(*ds, QStringLiteral("RefStr"));
                const QString own = NodeText(field, QStringLiteral("table"));
                ds->setParam(QStringLiteral("aTable"), Variant(own.isEmpty() ? tableName : own));
                ds->setParam(QStringLiteral("aField"), Variant(row->Name()));
            } else {
                ds->setSelectSql(RefListSQL(NodeText(field, QStringLiteral("ref"))));
                dtmMain->BindVariables(*ds);
            }
            ds->open();
            c->SetListSource(DataSetModelOf(ds));
            c->SetKeyField(QStringLiteral("fObject"));
            c->SetListField(kind == xkRefStr ? QStringLiteral("fValue") : QStringLiteral("fName"));
            Place(c, origin, pos(1), pos(2).x());
            editor = c;
            break;
        }
        case xkBoolean:
            editor = NewFieldEditor(kind, *row, parent);
            Place(editor, origin, pos(0), pos(2).x());
            ownLabel = true;
            break;
        case xkYearMonth: {
            auto *year = static_cast<TqdFloatEdit *>(NewFieldEditor(kind, *row, parent));
            year->SetValue(2002.0);
            SetControlTag(year, i);
            Place(year, origin, pos(1), pos(2).x());
            Place(MonthList(year), origin, QPoint(pos(3).x(), pos(1).y()), pos(4).x());   // points past 2 give their x only
            editor = year;
            break;
        }
        case xkTable: {
            auto *grid = new TQDDBGrid(parent);
            // The table's rows are typed into where the data set can write them.
            grid->SetEditInPlace(true);
            TqdFIBDataSet *ds = NewListDataSet(grid, i);
            row->SetLink(0, ds);
            grid->SetDataSource(DataSetModelOf(ds));
            Place(grid, origin, pos(1), pos(2).x(), pos(2).y());
            editor = grid;
            break;
        }
        case xkEnumRadio:
            editor = NewFieldEditor(kind, *row, parent);
            SetControlTag(editor, i);
            Place(editor, origin, pos(0), pos(1).x(), pos(1).y());
            // Wider than its cell rather than a choice cut short.
            editor->resize(editor->size().expandedTo(editor->sizeHint()));
            ownLabel = true;
            break;
        case xkMultiCase: {
            auto *e = static_cast<TqdMCEdit *>(NewFieldEditor(kind, *row, parent));
            if (TqdEditButton *b = e->Buttons()->GetItem(0)) QObject::connect(b, &TqdEditButton::OnClick, e, [e] { OpenMultiCaseDialog(e); });
            Place(e, origin, pos(1), pos(2).x());
            editor = e;
            break;
        }
        default:
            throw EFieldControlError(QStringLiteral("unknown Xtype"));
        }
        if (!ownLabel) {
            auto *label = new QLabel(EscapeMnemonic(CapitalizeFirst(caption)), parent);
            label->setBuddy(editor);   // Alt+letter reaches the field
            Place(label, origin, pos(0));
            label->show();
        }
        editor->show();
        row->SetControls(editor, editor);
        if (previous) QWidget::setTabOrder(previous, editor);
        previous = editor;
    }
}

// ---- values ------------------------------------------------------------------

namespace {

[[noreturn]] void UnknownControl(const QObject *control) {
    throw EFieldControlError(QStringLiteral("can not work with \"%1\" type").arg(QString::fromLatin1(control->metaObject()->className())));
}

double AsNumber(const Variant &v, double otherwise) {
    if (v.isNumeric() || v.type() == Variant::Type::Date) return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        if (ok) return d;
    }
    return otherwise;
}

int AsIndex(const Variant &v) {
    if (v.isNullOrEmpty()) return -1;
    return static_cast<int>(AsNumber(v, 0.0));
}

bool MCDictHas(const QString &key, QString &text) {
    IqdVarListPtr row;
    const IqdVarListPtr params = MakeVarList({Variant("aObject"), Variant(key)});
    SelectRow(dtmMain->trnRead, QStringLiteral("select \"fContent\" from \"tMCDict\" where \"fObject\" = :\"aObject\""), params.get(), row);
    if (!row) return false;
    text = row->ValueAt(0).toString();
    return true;
}
} // namespace

void LoadMCList(FbStatement &query, TqdMCList &list, const QString &keys) {
    list.BeginUpdate();
    auto end = qScopeGuard([&list] { list.EndUpdate(); });
    list.Clear();
    query.close();
    query.setAutoStartTransaction(true);
    query.setSql(QStringLiteral("select \"fContent\" from \"tMCDict\" where \"fObject\" = :\"aObject\""));
    for (int at = 0; at + 12 <= keys.size(); at += 12) {
        const QString key = keys.mid(at, 12);
        query.setParam(QStringLiteral("aObject"), Variant(key));
        query.execute();
        if (!query.eof()) list.SetItem(key, query.value(0).toString());
        query.close();
    }
}

void SetFieldControlValue(QObject *control, int kind, const Variant &value, const Variant &nullValue) {
    const bool none = value.isNullOrEmpty();
    switch (kind) {
    case xkRef:
        if (auto *l = qobject_cast<TNewDBLookupControl *>(control)) l->SetKeyValue(none ? nullValue : value);
        else UnknownControl(control);
        return;
    case xkColor:
        if (auto *s = qobject_cast<TShape *>(control))
            s->SetBrushColor(value.isNumeric() ? ColorFromInt(value.toInt64()) : QApplication::palette().color(QPalette::Window));
        else UnknownControl(control);
        return;
    case xkYearMonth: {
        double d = AsNumber(value, 0.0);
        if (!(value.isNumeric() || value.type() == Variant::Type::Date) || d < 1) d = DateValue::today();
        const QDate date = DateValue::toDate(d);
        if (auto *fc = dynamic_cast<IqdFieldControl *>(control)) fc->SetValue(Variant(static_cast<double>(date.year())));
        else UnknownControl(control);
        if (QComboBox *months = MonthList(control)) months->setCurrentIndex(date.month() - 1);
        return;
    }
    case xkTable: return;
    case xkEnumRadio:
    case xkEnumCombo:
        if (auto *g = qobject_cast<TRadioGroup *>(control)) g->SetItemIndex(AsIndex(value));
        else if (auto *c = qobject_cast<QComboBox *>(control)) c->setCurrentIndex(AsIndex(value));
        else UnknownControl(control);
        return;
    case xkEnumComboEdit:
        if (auto *c = qobject_cast<QComboBox *>(control)) c->setEditText(none ? QString() : value.toString());
        else UnknownControl(control);
        return;
    case xkMultiCase:
        if (auto *e = qobject_cast<TqdCustomMCEdit *>(control)) {
            TqdMCList *list = e->List();
            list->BeginUpdate();
            auto end = qScopeGuard([list] { list->EndUpdate(); });
            list->Clear();
            if (!none) {
                const QString keys = value.toString();
                QString text;
                for (int at = 0; at + 12 <= keys.size(); at += 12)
                    if (MCDictHas(keys.mid(at, 12), text)) list->SetItem(keys.mid(at, 12), text);
            }
        } else {
            UnknownControl(control);
        }
        return;
    default: break;
    }
    if (auto *e = qobject_cast<TqdCustomMaskEdit *>(control)) {
        if (none) e->SetText(QString());
        else if (kind == xkTime) e->SetText(TimeToText(true, value.toDouble() - std::floor(value.toDouble())));
        else e->SetText(TimeToText(false, value.toDouble() / 86400.0));
    } else if (auto *fc = dynamic_cast<IqdFieldControl *>(control)) {
        // number and date edits
        if (none) fc->SetValue(Variant(0.0));
        else fc->SetValue(value);
    } else if (auto *e = qobject_cast<TqdCustomEdit *>(control)) {
        e->SetText(none ? QString() : value.toString());
    } else if (auto *m = qobject_cast<QPlainTextEdit *>(control)) {
        m->setPlainText(none ? QString() : value.toString());
    } else if (auto *b = qobject_cast<QCheckBox *>(control)) {
        b->setChecked(!none && AsNumber(value, 0.0) != 0);
    } else if (auto *l = qobject_cast<TNewDBLookupControl *>(control)) {
        l->SetKeyValue(none ? nullValue : value);
    } else {
        UnknownControl(control);
    }
}

Variant GetFieldControlValue(QObject *control, int kind, const Variant &nullValue) {
    Variant result;
    switch (kind) {
    case xkRef:
        if (auto *l = qobject_cast<TNewDBLookupControl *>(control)) result = l->KeyValue();
        else UnknownControl(control);
        break;
    case xkColor:
        if (auto *s = qobject_cast<TShape *>(control)) result = Variant(static_cast<int>(ColorToInt(s->BrushColor())));
        else UnknownControl(control);
        break;
    case xkYearMonth: {
        auto *fc = dynamic_cast<IqdFieldControl *>(control);
        if (!fc) UnknownControl(control);
        QComboBox *months = MonthList(control);
        const QDate date(static_cast<int>(AsNumber(fc->GetValue(), 0.0)), months ? months->currentIndex() + 1 : 1, 1);
        result = date.isValid() ? Variant::fromDate(DateValue::fromDate(date)) : Variant::fromDate(0);
        break;
    }
    case xkTable: return Variant();
    case xkEnumRadio:
    case xkEnumCombo:
        if (auto *g = qobject_cast<TRadioGroup *>(control)) result = Variant(g->ItemIndex());
        else if (auto *c = qobject_cast<QComboBox *>(control)) result = Variant(c->currentIndex());
        else UnknownControl(control);
        break;
    case xkEnumComboEdit:
        if (auto *c = qobject_cast<QComboBox *>(control)) result = Variant(c->currentText());
        else UnknownControl(control);
        break;
    case xkMultiCase:
        if (auto *e = qobject_cast<TqdCustomMCEdit *>(control)) result = Variant(MCListKeys(*e->List()));
        else UnknownControl(control);
        break;
    default:
        if (auto *e = qobject_cast<TqdCustomMaskEdit *>(control)) {
            const QString text = MaskedLineText(e);
            QString digits = text;
            digits.remove(u' ').remove(u':');
            if (digits.isEmpty()) result = Variant(0.0);   // "  :  ": nothing typed
            else if (kind == xkTime) result = Variant::fromDate(MaskEditTime(e, text, false));
            else result = Variant(static_cast<qint64>(std::llround(MaskEditTime(e, text, true) * 86400.0)));
        } else if (auto *fc = dynamic_cast<IqdFieldControl *>(control)) {
            if (qobject_cast<TQDDateEdit *>(control)) {
                const Variant d = fc->GetValue();
                result = (!d.isNullOrEmpty() && d.toDouble() > 1) ? d : Variant::null();
            } else {
                result = fc->GetValue();
            }
        } else if (auto *e = qobject_cast<TqdCustomEdit *>(control)) {
            result = e->Text().isEmpty() ? Variant::null() : Variant(e->Text());
        } else if (auto *m = qobject_cast<QPlainTextEdit *>(control)) {
            result = m->toPlainText().isEmpty() ? Variant::null() : Variant(m->toPlainText());
        } else if (auto *b = qobject_cast<QCheckBox *>(control)) {
            result = Variant(b->isChecked() ? 1 : 0);
        } else if (auto *l = qobject_cast<TNewDBLookupControl *>(control)) {
            result = l->KeyValue().isNullOrEmpty() ? nullValue : l->KeyValue();
        } else {
            UnknownControl(control);
        }
    }
    return result.isNullOrEmpty() ? Variant::null() : result;
}

double MaskEditTime(QWidget *edit, const QString &text, bool duration) {
    const double days = TextToTime(text);
    // TextToTime takes any two digits: 99:99 would be four days and more.
    const int hoursAt = duration ? 3 : 0;
    const int hours = text.mid(hoursAt, 2).trimmed().toInt(), minutes = text.mid(hoursAt + 3, 2).trimmed().toInt();
    if (hours <= 23 && minutes <= 59) return days;
    if (edit) edit->setFocus(Qt::OtherFocusReason);
    throw EFieldControlError(QStringLiteral("%1 «%2» не бывает: часы от 00 до 23, минуты от 00 до 59")
                                 .arg(duration ? QStringLiteral("Длительности") : QStringLiteral("Времени"), text.trimmed()));
}

QString RefListSQL(const QString &table) {
    const QString all = QStringLiteral("select r.\"fObject\", r.\"fName\" from \"t%1\" r order by r.\"fName\"").arg(table);
    if (table != QLatin1String("Contact")) return all;
    TqdNode *view = dtmMain->Settings()->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("all"));
    if (dtmMain->CanViewAll() && NodeText(view, QStringLiteral("contact")) == QLatin1String("1")) return all;
    return QStringLiteral("select r.\"fObject\", r.\"fName\" from \"tContact\" r where r.\"fGroup\" = :\"aGroup\" order by r.\"fName\"");
}
