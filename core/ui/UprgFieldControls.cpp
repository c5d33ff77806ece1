/*
 * Builds, places and reads the editors of a scheme layout's rows. FamilyOf maps each row kind to
 * one stateless family object that creates the widget, places it through a TFieldSite on the row's
 * layout points and converts values in and out. BuildFieldEditors walks the rows in order, lets
 * the family build, adds buddy labels, stores the controls on the row and chains tab order.
 * SetFieldControlValue and GetFieldControlValue dispatch through the same family, with Null
 * meaning no value. Controls carry their row index, field node and month list as dynamic
 * properties, and a few small controls (a colour swatch, a radio frame) support the families.
 */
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
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScopeGuard>
#include <QStyle>
#include <array>
#include <cmath>

// ---- small controls ----------------------------------------------------------

void TShape::SetBrushColor(const QColor &colour) {
    // Repaints at once with the new brush.
    m_brush = colour;
    update();
}

void TShape::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setPen(Qt::black);
    p.setBrush(m_brush);
    // Shrunk by one pixel on the right and bottom so that the outline's last column and row fall
    // inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TRadioGroup::TRadioGroup(QWidget *parent) : QGroupBox(parent), m_group(new QButtonGroup(this)) {}

void TRadioGroup::SetItems(const QStringList &items) {
    // Old buttons are taken out of the group and deleted first, so SetItems replaces the choices
    // rather than adding to them.
    for (QAbstractButton *b : m_group->buttons()) {
        m_group->removeButton(b);
        delete b;
    }
    for (int i = 0; i < items.size(); ++i) {
        auto *b = new QRadioButton(items.at(i), this);
        // Each button's id is its position in items, so ItemIndex gives that position, or -1 when
        // nothing is checked.
        m_group->addButton(b, i);
        b->show();
    }
    Arrange();
}

int TRadioGroup::Count() const { return static_cast<int>(m_group->buttons().size()); }

int TRadioGroup::ItemIndex() const { return m_group->checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
    // An index with no button, such as the -1 AsIndex gives for Null, falls through and clears
    // every choice.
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
    // Buttons are placed by hand, so every resize lays them out again.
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
    // Wide enough for the title plus 16 pixels or the widest choice plus 12, whichever is more.
    int width = fontMetrics().horizontalAdvance(title()) + 16;
    for (QAbstractButton *b : buttons) width = qMax(width, b->sizeHint().width() + 12);
    const QRect area = ChoiceArea();
    // Whatever the title and frame take is the box height less its choice area; each choice then
    // adds one ChoiceHeight.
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
    // Width beyond the columns' texts is shared equally between the columns; a single column
    // simply takes the whole area.
    const int spare = columns > 1 ? qMax(0, area.width() - wanted) / columns : 0;
    // Rows spread over the area's height, never closer than one choice height, each choice centred
    // in its step.
    const int step = qMax(h, area.height() / rows);
    int left = area.left();
    for (int c = 0; c < columns; ++c) {
        const int width = columns == 1 ? area.width() : widths[c] + spare;
        for (int r = 0; r < rows && c * rows + r < n; ++r)
            m_group->button(c * rows + r)->setGeometry(left, area.top() + r * step + (step - h) / 2, qMax(1, width), h);
        left += width;
    }
}

// Red sits in the lowest byte, green in the next, blue in the third: 0x102030 gives red 0x30,
// green 0x20 and blue 0x10. ColorToInt packs the same way and drops alpha.
QColor ColorFromInt(qint64 value) {
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF), static_cast<int>((value >> 16) & 0xFF));
}

qint64 ColorToInt(const QColor &colour) { return colour.red() | (colour.green() << 8) | (colour.blue() << 16); }

namespace {
const char *const TagProperty = "vrTag";
const char *const FieldProperty = "vrFieldNode";
const char *const MonthProperty = "vrMonthList";
} // namespace

// A dynamic property, so ControlTag gives 0 for a control that never had one set.
void SetControlTag(QObject *control, int tag) { control->setProperty(TagProperty, tag); }

int ControlTag(const QObject *control) { return control->property(TagProperty).toInt(); }

// The node pointer is stored untyped and not owned; ControlFieldNode gives nullptr when none was
// set.
void SetControlField(QObject *control, TqdNode *field) {
    control->setProperty(FieldProperty, QVariant::fromValue(static_cast<void *>(field)));
}

TqdNode *ControlFieldNode(const QObject *control) { return static_cast<TqdNode *>(control->property(FieldProperty).value<void *>()); }

void ShowDurationFormat(QWidget *edit) {
    if (auto *line = qobject_cast<QLineEdit *>(edit)) line->setPlaceholderText(QStringLiteral("дд:чч:мм"));
    edit->setToolTip(QStringLiteral("Длительность в формате дд:чч:мм (дни:часы:минуты), например 00:01:30 — полтора часа"));
}

// The month combo is remembered on the year edit, so the year-month family reaches the list from
// the control alone; MonthList gives nullptr when none was set.
void SetMonthList(QObject *yearEdit, QComboBox *months) {
    yearEdit->setProperty(MonthProperty, QVariant::fromValue(static_cast<QObject *>(months)));
}

QComboBox *MonthList(const QObject *yearEdit) { return qobject_cast<QComboBox *>(yearEdit->property(MonthProperty).value<QObject *>()); }

bool VarIsNullOrEmpty(const Variant &value) { return value.isNullOrEmpty(); }

TFieldEditorHooks &FieldEditorHooks() {
    // One set of hooks for the whole program, made on first use.
    static TFieldEditorHooks hooks;
    return hooks;
}

void OpenMultiCaseDialog(QObject *mcEdit) {
    auto *edit = qobject_cast<TqdCustomMCEdit *>(mcEdit);
    TqdNode *field = ControlFieldNode(mcEdit);
    // Nothing opens without an MC edit, its field node and a registered multi-case hook.
    if (!edit || !field || !FieldEditorHooks().MultiCase) return;
    TqdMCList chosen;
    // The dialog works on a copy, so the edit's entries change only when the hook returns true.
    chosen.Assign(*edit->List());
    if (FieldEditorHooks().MultiCase(chosen, FieldMCClass(field), CapitalizeFirst(NodeText(field, QStringLiteral("caption")))))
        edit->List()->Assign(chosen);
}

// ---- building ----------------------------------------------------------------

namespace {

// A list data set on the work transactions, closed and freed with its owner.
TqdFIBDataSet *NewListDataSet(QObject *owner, int tag) {
    // Parented to owner, and tagged with the row index in the same property controls use.
    TqdFIBDataSet *ds = dtmMain->NewWorkDataSet(owner);
    ds->setProperty(TagProperty, tag);
    return ds;
}

} // namespace

// ---- values by the editor's class -------------------------------------------

namespace {

[[noreturn]] void UnknownControl(const QObject *control) {
    // Every value function that meets a control class it does not handle ends here, with an error
    // naming the class.
    throw EFieldControlError(QStringLiteral("can not work with \"%1\" type").arg(QString::fromLatin1(control->metaObject()->className())));
}

double AsNumber(const Variant &v, double otherwise) {
    // Numbers and dates convert directly, and a string is parsed, so "3.5" gives 3.5; anything
    // else, or an unparsable string, gives the fallback.
    if (v.isNumeric() || v.type() == Variant::Type::Date) return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        if (ok) return d;
    }
    return otherwise;
}

int AsIndex(const Variant &v) {
    // Null or empty becomes -1, which selects no item in a radio frame or combo.
    if (v.isNullOrEmpty()) return -1;
    return static_cast<int>(AsNumber(v, 0.0));
}

bool MCDictHas(const QString &key, QString &text) {
    IqdVarListPtr row;
    const IqdVarListPtr params = MakeVarList({Variant("aObject"), Variant(key)});
    // One key's text from tMCDict on the read transaction; no row means the key is unknown.
    SelectRow(dtmMain->trnRead, QStringLiteral("select \"fContent\" from \"tMCDict\" where \"fObject\" = :\"aObject\""), params.get(), row);
    if (!row) return false;
    text = row->ValueAt(0).toString();
    return true;
}

// A value the editor gives: Null for none.
Variant Given(const Variant &result) { return result.isNullOrEmpty() ? Variant::null() : result; }

// A value into an editor by the editor's class: text, time and number edits,
// memos, check boxes and lookups.
void SetByClass(QObject *control, int kind, const Variant &value, const Variant &nullValue) {
    // Null and empty count as no value; number and date edits then get 0, not Null.
    const bool none = value.isNullOrEmpty();
    if (auto *e = qobject_cast<TqdCustomMaskEdit *>(control)) {
        // An empty value clears the mask edit. A time shows only the fraction of the day after its
        // whole days. A duration is held in seconds and shown as days, so 5400 seconds shows as
        // 0.0625 of a day, an hour and a half.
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
        // Any non-zero number checks the box; a numeric string is parsed first, and text that is
        // not a number leaves it unchecked.
        b->setChecked(!none && AsNumber(value, 0.0) != 0);
    } else if (auto *l = qobject_cast<TNewDBLookupControl *>(control)) {
        // A lookup with no value is set to nullValue.
        l->SetKeyValue(none ? nullValue : value);
    } else {
        UnknownControl(control);
    }
}

Variant GetByClass(QObject *control, int kind, const Variant &nullValue) {
    Variant result;
    if (auto *e = qobject_cast<TqdCustomMaskEdit *>(control)) {
        // Spaces and colons are stripped only to see whether any digit was typed. A time becomes a
        // date value of its hours and minutes. A duration is read as days and returned as whole
        // seconds, so 00:01:30 gives 0.0625 days and then 5400. MaskEditTime throws for hours
        // above 23 or minutes above 59.
        const QString text = MaskedLineText(e);
        QString digits = text;
        digits.remove(u' ').remove(u':');
        if (digits.isEmpty()) result = Variant(0.0);   // "  :  ": nothing typed
        else if (kind == xkTime) result = Variant::fromDate(MaskEditTime(e, text, false));
        else result = Variant(static_cast<qint64>(std::llround(MaskEditTime(e, text, true) * 86400.0)));
    } else if (auto *fc = dynamic_cast<IqdFieldControl *>(control)) {
        // A date of 1 or less, the 0 of an empty date edit included, reads as Null.
        if (qobject_cast<TQDDateEdit *>(control)) {
            const Variant d = fc->GetValue();
            result = (!d.isNullOrEmpty() && d.toDouble() > 1) ? d : Variant::null();
        } else {
            result = fc->GetValue();
        }
    } else if (auto *e = qobject_cast<TqdCustomEdit *>(control)) {
        // Empty text reads as Null, never as an empty string.
        result = e->Text().isEmpty() ? Variant::null() : Variant(e->Text());
    } else if (auto *m = qobject_cast<QPlainTextEdit *>(control)) {
        result = m->toPlainText().isEmpty() ? Variant::null() : Variant(m->toPlainText());
    } else if (auto *b = qobject_cast<QCheckBox *>(control)) {
        // A check box gives 1 or 0 and never Null.
        result = Variant(b->isChecked() ? 1 : 0);
    } else if (auto *l = qobject_cast<TNewDBLookupControl *>(control)) {
        // An empty lookup key reads as nullValue.
        result = l->KeyValue().isNullOrEmpty() ? nullValue : l->KeyValue();
    } else {
        UnknownControl(control);
    }
    // Given turns an empty result into Null, so every getter reports no value the same way.
    return Given(result);
}

// An enumeration's chosen item by its index, in a frame of choices or a list.
void SetItemIndex(QObject *control, const Variant &value) {
    if (auto *g = qobject_cast<TRadioGroup *>(control)) g->SetItemIndex(AsIndex(value));
    else if (auto *c = qobject_cast<QComboBox *>(control)) c->setCurrentIndex(AsIndex(value));
    else UnknownControl(control);
}

Variant ItemIndex(QObject *control) {
    if (auto *g = qobject_cast<TRadioGroup *>(control)) return Given(Variant(g->ItemIndex()));
    if (auto *c = qobject_cast<QComboBox *>(control)) return Given(Variant(c->currentIndex()));
    UnknownControl(control);
}
} // namespace

// ---- editor families ---------------------------------------------------------
//
// One class per family of kinds: the editor it makes for a field and how it
// sits on the row's layout points. Every window builds its editors through
// these; what a window adds comes from its site.

namespace {

// A family holds no state: FamilyOf keeps one constant instance per family that serves every field
// of its kinds, and the kind is passed into each call.
class TFieldFamily {
public:
    virtual ~TFieldFamily() = default;
    // A new editor for the field on parent, not placed; nullptr for the
    // families each window fills its own way.
    virtual QWidget *Create(int, TqdNode *, QWidget *, const TFieldEditorStyle &) const { return nullptr; }
    // The row's editor made and placed on the site.
    virtual TFieldEditor Build(TqdRow &row, int index, TFieldSite &site) const = 0;
    // A value into the family's editor and back (Null for none); by the
    // editor's class unless the family knows better.
    virtual void SetValue(QObject *control, int kind, const Variant &value, const Variant &nullValue) const {
        SetByClass(control, kind, value, nullValue);
    }
    virtual Variant GetValue(QObject *control, int kind, const Variant &nullValue) const { return GetByClass(control, kind, nullValue); }

protected:
    static QWidget *Made(const TFieldFamily &f, TqdRow &row, QWidget *parent, const TFieldEditorStyle &style) {
        return f.Create(row.Kind(), row.Field(), parent, style);
    }
    // Layout point n of the row, relative to the paint box; TFieldSite::Place adds the site's
    // origin.
    static QPoint Pos(const TqdRow &row, int n) { return row.ControlPos(n); }
};

QString FieldName(TqdNode *field) { return NodeText(field, QStringLiteral("name")); }
QString FieldCaption(TqdNode *field) { return CapitalizeFirst(NodeText(field, QStringLiteral("caption"))); }

// An editor on its label's row from point 1 to point 2's x.
TFieldEditor OnRow(QWidget *editor, TqdRow &row, const TFieldSite &site, int height = -1) {
    // The editor spans from point 1 to point 2's x, at its own height unless one is given;
    // labelled is true, so BuildFieldEditors puts the caption label at point 0.
    site.Place(editor, row.ControlPos(1), row.ControlPos(2).x(), -1, height);
    return {editor, editor, true};
}

// "string_s", "string_m"
class TTextFamily : public TFieldFamily {
public:
    QWidget *Create(int, TqdNode *, QWidget *parent, const TFieldEditorStyle &) const override { return new TqdEdit(parent); }
    TFieldEditor Build(TqdRow &row, int, TFieldSite &site) const override {
        // Built with the default style, not the site's.
        QWidget *e = Made(*this, row, site.Parent, {});
        site.TextBuilt(row, e);
        // A site may give every text edit one line height; 0 or less keeps the edit's own.
        return OnRow(e, row, site, site.LineHeight > 0 ? site.LineHeight : -1);
    }
};

// "string_l"
class TMemoFamily : public TFieldFamily {
public:
    QWidget *Create(int, TqdNode *, QWidget *parent, const TFieldEditorStyle &style) const override {
        auto *m = new QPlainTextEdit(parent);
        m->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // When the style asks, Tab moves focus out of the memo instead of typing a tab.
        if (style.TabLeavesMemo) m->setTabChangesFocus(true);
        return m;
    }
    TFieldEditor Build(TqdRow &row, int index, TFieldSite &site) const override {
        // Unframed, the memo fills points 1 to 2 and gets a label; framed, the group box shows the
        // caption and no label is made.
        if (!site.FramedMemo) {
            QWidget *memo = Made(*this, row, site.Parent, site.Style);
            site.Place(memo, Pos(row, 1), Pos(row, 2).x(), Pos(row, 2).y());
            return {memo, memo, true};
        }
        const int u = row.Box()->Grid()->Layout()->Unit();
        auto *box = new QGroupBox(FieldCaption(row.Field()), site.Parent);
        site.Place(box, Pos(row, 0), Pos(row, 2).x(), Pos(row, 2).y());
        QWidget *memo = Made(*this, row, box, site.Style);
        // In layout units u: 2u from each side, 4u from the top for the title, and 14u off the
        // height, which leaves 10u below.
        memo->setGeometry(2 * u, 4 * u, box->width() - 4 * u, box->height() - 14 * u);
        site.MemoFramed(row, index, box, memo);
        return {memo, box, false};
    }
};

// "datetime"
class TDateFamily : public TFieldFamily {
public:
    QWidget *Create(int, TqdNode *field, QWidget *parent, const TFieldEditorStyle &) const override {
        auto *d = new TQDDateEdit(parent);
        d->SetImages(DateEditImages());
        d->GetButtonCalendarDsgn()->SetHint(QStringLiteral("Календарь"));
        d->GetButtonCalendarDsgn()->SetImageIndex(1);
        d->GetButtonTodayDsgn()->SetHint(QStringLiteral("Установить сегодняшнюю дату"));
        d->GetButtonTodayDsgn()->SetImageIndex(0);
        d->SetControlField(u'f' + FieldName(field));
        // Room for the whole date beside its two buttons, however few units
        // the layout gives it.
        const int buttons = 2 * d->sizeHint().height();
        // Example: date text 70 pixels wide and an edit 21 high give 70 + 42 + 12 = 124 pixels at
        // least.
        d->setMinimumWidth(d->fontMetrics().horizontalAdvance(QStringLiteral("00.00.0000")) + buttons + 12);
        return d;
    }
    TFieldEditor Build(TqdRow &row, int, TFieldSite &site) const override { return OnRow(Made(*this, row, site.Parent, {}), row, site); }
};

// "refstr", "ref": a lookup whose list the window fills.
class TLookupFamily : public TFieldFamily {
public:
    TFieldEditor Build(TqdRow &row, int index, TFieldSite &site) const override {
        auto *c = new TNewDBLookupComboBox(site.Parent);
        // The tag is the row index, by which the lookup's row can be found again.
        SetControlTag(c, index);
        site.FillLookup(row, index, c);
        return OnRow(c, row, site);
    }
    // A "ref" takes only a lookup and gives its key as it stands.
    void SetValue(QObject *control, int kind, const Variant &value, const Variant &nullValue) const override {
        // A refstr lookup goes by the editor's class like any other field.
        if (kind != xkRef) return SetByClass(control, kind, value, nullValue);
        if (auto *l = qobject_cast<TNewDBLookupControl *>(control)) l->SetKeyValue(value.isNullOrEmpty() ? nullValue : value);
        else UnknownControl(control);
    }
    Variant GetValue(QObject *control, int kind, const Variant &nullValue) const override {
        if (kind != xkRef) return GetByClass(control, kind, nullValue);
        // Unlike GetByClass, an empty key is reported as Null rather than replaced by nullValue.
        if (auto *l = qobject_cast<TNewDBLookupControl *>(control)) return Given(l->KeyValue());
        UnknownControl(control);
    }
};

// "time" and "time_s" (a duration)
class TTimeFamily : public TFieldFamily {
public:
    QWidget *Create(int kind, TqdNode *, QWidget *parent, const TFieldEditorStyle &) const override {
        auto *e = new TqdMaskEdit(parent);
        // A time is hh:mm and a duration dd:hh:mm; MaskEditTime reads hours and minutes at those
        // positions.
        e->SetEditMask(kind == xkTime ? QStringLiteral("!99:99;1;_") : QStringLiteral("!99:99:99;1;_"));
        e->SetImages(DateEditImages());
        e->Buttons()->Add()->SetImageIndex(3);
        if (kind == xkTimeS) ShowDurationFormat(e);
        return e;
    }
    TFieldEditor Build(TqdRow &row, int, TFieldSite &site) const override {
        QWidget *e = Made(*this, row, site.Parent, {});
        site.TimeBuilt(row, e);
        return OnRow(e, row, site);
    }
};

TqdFloatEdit *NewNumberEdit(QWidget *parent, const TFieldEditorStyle &style) {
    // A style may supply its own maker of number edits; without one a plain TqdFloatEdit is made.
    return style.NewNumberEdit ? style.NewNumberEdit(parent) : new TqdFloatEdit(parent);
}

// "integer", "float"
class TNumberFamily : public TFieldFamily {
public:
    QWidget *Create(int kind, TqdNode *field, QWidget *parent, const TFieldEditorStyle &style) const override {
        TqdFloatEdit *e = NewNumberEdit(parent, style);
        // Integers show no decimals, floats up to four.
        e->SetFormat(kind == xkInteger ? QStringLiteral("#0") : QStringLiteral("#0.####"));
        e->SetControlField(u'f' + FieldName(field));
        return e;
    }
    TFieldEditor Build(TqdRow &row, int index, TFieldSite &site) const override {
        auto *e = static_cast<TqdFloatEdit *>(Made(*this, row, site.Parent, site.Style));
        SetControlTag(e, index);
        const TFieldEditor built = OnRow(e, row, site);
        // The site is told of the number edit only after it has been placed.
        site.NumberBuilt(row, index, e);
        return built;
    }
};

// "color": a swatch and the button that changes it.
class TColourFamily : public TFieldFamily {
public:
    TFieldEditor Build(TqdRow &row, int index, TFieldSite &site) const override {
        auto *shape = new TShape(site.Parent);
        // The swatch spans points 1 to 2 and the button points 3 to 4; the button carries the row
        // index for the site's handler.
        site.Place(shape, Pos(row, 1), Pos(row, 2).x(), Pos(row, 2).y());
        auto *change = new QPushButton(QStringLiteral("Изменить"), site.Parent);
        SetControlTag(change, index);
        site.Place(change, Pos(row, 3), Pos(row, 4).x(), Pos(row, 4).y());
        site.ColourBuilt(index, change);
        shape->show();
        // The swatch is the value control, the button the outer one that takes its place in tab
        // order.
        return {shape, change, true};
    }
    void SetValue(QObject *control, int, const Variant &value, const Variant &) const override {
        // Anything not numeric, Null included, shows the window colour.
        if (auto *s = qobject_cast<TShape *>(control))
            s->SetBrushColor(value.isNumeric() ? ColorFromInt(value.toInt64()) : QApplication::palette().color(QPalette::Window));
        else UnknownControl(control);
    }
    Variant GetValue(QObject *control, int, const Variant &) const override {
        // Packed back into an int the way ColorToInt packs it.
        if (auto *s = qobject_cast<TShape *>(control)) return Given(Variant(static_cast<int>(ColorToInt(s->BrushColor()))));
        UnknownControl(control);
    }
};

// "boolean": the check box carries its caption.
class TCheckFamily : public TFieldFamily {
public:
    QWidget *Create(int, TqdNode *field, QWidget *parent, const TFieldEditorStyle &style) const override {
        auto *b = new QCheckBox(FieldCaption(field), parent);
        const bool right = style.AlignedCheckBox
            && NodeText(field->ChildByName(QStringLiteral("visual")), QStringLiteral("alignment")) == QLatin1String("right");
        // Right alignment in the field's visual node, honoured only when the style asks, keeps the
        // indicator before the caption; otherwise the box is mirrored so the indicator comes after
        // it.
        b->setLayoutDirection(right ? Qt::LeftToRight : Qt::RightToLeft);
        return b;
    }
    TFieldEditor Build(TqdRow &row, int, TFieldSite &site) const override {
        QWidget *b = Made(*this, row, site.Parent, site.Style);
        // Placed from point 0, where a label would sit, moved by the site's check offsets; no
        // label is added since the box shows the caption.
        site.Place(b, Pos(row, 0) - QPoint(site.CheckLeft, 0), Pos(row, 2).x() + site.CheckRight);
        return {b, b, false};
    }
};

QStringList LongMonthNames() {
    QStringList names;
    // The program speaks Russian whatever the system's language.
    const QLocale locale(QLocale::Russian, QLocale::Russia);
    // Twelve long names, January first, so a combo index is the month number minus one.
    for (int m = 1; m <= 12; ++m) names << locale.standaloneMonthName(m, QLocale::LongFormat);
    return names;
}

// "year_month": a year edit and its month list beside it.
class TYearMonthFamily : public TFieldFamily {
public:
    QWidget *Create(int, TqdNode *, QWidget *parent, const TFieldEditorStyle &style) const override {
        TqdFloatEdit *year = NewNumberEdit(parent, style);
        year->SetFormat(QStringLiteral("#0"));
        auto *months = new QComboBox(parent);
        months->addItems(LongMonthNames());
        // The month list is a sibling of the year edit on the same parent, not its child.
        months->setCurrentIndex(0);
        SetMonthList(year, months);
        return year;
    }
    TFieldEditor Build(TqdRow &row, int index, TFieldSite &site) const override {
        auto *year = static_cast<TqdFloatEdit *>(Made(*this, row, site.Parent, site.Style));
        // When the site asks, the year starts at 2002 until a value is set.
        if (site.PresetYear) year->SetValue(2002.0);
        SetControlTag(year, index);
        site.Place(year, Pos(row, 1), Pos(row, 2).x());
        QComboBox *months = MonthList(year);
        site.Place(months, QPoint(Pos(row, 3).x(), Pos(row, 1).y()), Pos(row, 4).x());   // points past 2 give their x only
        months->show();
        return {year, year, true};
    }
    // The first day of the month; none or a day before 1900 reads as today.
    void SetValue(QObject *control, int, const Variant &value, const Variant &) const override {
        double d = AsNumber(value, 0.0);
        // A string counts as no value here even when it would parse as a number; only the year and
        // month are shown, the day is dropped.
        if (!(value.isNumeric() || value.type() == Variant::Type::Date) || d < 1) d = DateValue::today();
        const QDate date = DateValue::toDate(d);
        if (auto *fc = dynamic_cast<IqdFieldControl *>(control)) fc->SetValue(Variant(static_cast<double>(date.year())));
        else UnknownControl(control);
        if (QComboBox *months = MonthList(control)) months->setCurrentIndex(date.month() - 1);
    }
    Variant GetValue(QObject *control, int, const Variant &) const override {
        auto *fc = dynamic_cast<IqdFieldControl *>(control);
        if (!fc) UnknownControl(control);
        QComboBox *months = MonthList(control);
        // Rebuilt as the first day of the shown month, or of January when there is no month list.
        const QDate date(static_cast<int>(AsNumber(fc->GetValue(), 0.0)), months ? months->currentIndex() + 1 : 1, 1);
        // An impossible date, such as year 0 from an empty year edit, gives date value 0.
        return Given(date.isValid() ? Variant::fromDate(DateValue::fromDate(date)) : Variant::fromDate(0));
    }
};

// "table": a grid typed into, over a list data set linked to the row.
class TTableFamily : public TFieldFamily {
public:
    TFieldEditor Build(TqdRow &row, int index, TFieldSite &site) const override {
        auto *grid = new TQDDBGrid(site.Parent);
        // The table's rows are typed into where the data set can write them.
        grid->SetEditInPlace(true);
        // The data set belongs to the grid and becomes the row's first link.
        TqdFIBDataSet *ds = NewListDataSet(grid, index);
        row.SetLink(0, ds);
        grid->SetDataSource(DataSetModelOf(ds));
        site.Place(grid, Pos(row, 1), Pos(row, 2).x(), Pos(row, 2).y());
        return {grid, grid, true};
    }
    // The rows are the data set's: the field has no value of its own.
    void SetValue(QObject *, int, const Variant &, const Variant &) const override {}
    Variant GetValue(QObject *, int, const Variant &) const override { return Variant(); }
};

// Item names of an enumeration field: "name" of every child of data/items.
QStringList EnumItems(TqdNode *field) {
    QStringList names;
    TqdNode *items = field->ChildByName(QStringLiteral("data"))->ChildByName(QStringLiteral("items"));
    // Item order is kept, so an index value is a position in data/items.
    for (int i = 0; i < items->ChildCount(); ++i) names << NodeText(items->Child(i), QStringLiteral("name"));
    return names;
}

// "enum_radio": a captioned frame of choices.
class TRadioFamily : public TFieldFamily {
public:
    QWidget *Create(int, TqdNode *field, QWidget *parent, const TFieldEditorStyle &) const override {
        auto *g = new TRadioGroup(parent);
        g->setTitle(FieldCaption(field));
        g->SetItems(EnumItems(field));
        return g;
    }
    TFieldEditor Build(TqdRow &row, int index, TFieldSite &site) const override {
        QWidget *g = Made(*this, row, site.Parent, {});
        SetControlTag(g, index);
        // Spans points 0 to 1 with no separate label, since the frame's title is the caption.
        site.Place(g, Pos(row, 0), Pos(row, 1).x(), Pos(row, 1).y());
        // Wider than its cell rather than a choice cut short.
        g->resize(g->size().expandedTo(g->sizeHint()));
        return {g, g, false};
    }
    void SetValue(QObject *control, int, const Variant &value, const Variant &) const override { SetItemIndex(control, value); }
    Variant GetValue(QObject *control, int, const Variant &) const override { return ItemIndex(control); }
};

// "enum_combo", "enum_combo_edit" (typed into as well)
class TComboFamily : public TFieldFamily {
public:
    QWidget *Create(int kind, TqdNode *field, QWidget *parent, const TFieldEditorStyle &) const override {
        auto *c = new QComboBox(parent);
        // Only enum_combo_edit accepts typing.
        c->setEditable(kind == xkEnumComboEdit);
        c->addItems(EnumItems(field));
        return c;
    }
    TFieldEditor Build(TqdRow &row, int index, TFieldSite &site) const override {
        QWidget *c = Made(*this, row, site.Parent, {});
        SetControlTag(c, index);
        return OnRow(c, row, site);
    }
    // An edited list holds its text, the other its item's index.
    void SetValue(QObject *control, int kind, const Variant &value, const Variant &) const override {
        // A plain list keeps the item index, -1 for none.
        if (kind != xkEnumComboEdit) return SetItemIndex(control, value);
        if (auto *c = qobject_cast<QComboBox *>(control)) c->setEditText(value.isNullOrEmpty() ? QString() : value.toString());
        else UnknownControl(control);
    }
    Variant GetValue(QObject *control, int kind, const Variant &) const override {
        if (kind != xkEnumComboEdit) return ItemIndex(control);
        // The typed text is returned, an empty one as Null.
        if (auto *c = qobject_cast<QComboBox *>(control)) return Given(Variant(c->currentText()));
        UnknownControl(control);
    }
};

// "multi_case": the chosen entries, changed in the multi-choice dialog.
class TMultiChoiceFamily : public TFieldFamily {
public:
    QWidget *Create(int, TqdNode *field, QWidget *parent, const TFieldEditorStyle &) const override {
        auto *e = new TqdMCEdit(parent);
        // Entries change only through the dialog behind the edit's first button.
        e->setReadOnly(true);
        e->SetImages(DateEditImages());
        // The field node is what OpenMultiCaseDialog needs for the class and caption.
        SetControlField(e, field);
        if (TqdEditButton *b = e->Buttons()->GetItem(0)) b->SetImageIndex(4);
        return e;
    }
    TFieldEditor Build(TqdRow &row, int, TFieldSite &site) const override {
        auto *e = static_cast<TqdMCEdit *>(Made(*this, row, site.Parent, {}));
        // The dialog is connected here in Build, so an editor made alone through NewFieldEditor
        // has none.
        if (TqdEditButton *b = e->Buttons()->GetItem(0)) QObject::connect(b, &TqdEditButton::OnClick, e, [e] { OpenMultiCaseDialog(e); });
        return OnRow(e, row, site);
    }
    // The keys of the chosen entries, 12 characters each, with their texts from tMCDict.
    void SetValue(QObject *control, int, const Variant &value, const Variant &) const override {
        auto *e = qobject_cast<TqdCustomMCEdit *>(control);
        if (!e) UnknownControl(control);
        TqdMCList *list = e->List();
        list->BeginUpdate();
        // EndUpdate runs on every exit, the early return for Null included.
        auto end = qScopeGuard([list] { list->EndUpdate(); });
        list->Clear();
        if (value.isNullOrEmpty()) return;
        const QString keys = value.toString();
        QString text;
        // Keys are read in steps of 12 characters; a shorter tail is ignored and a key missing
        // from tMCDict is left out. Example: 30 characters give two keys with 6 left over.
        for (int at = 0; at + 12 <= keys.size(); at += 12)
            if (MCDictHas(keys.mid(at, 12), text)) list->SetItem(keys.mid(at, 12), text);
    }
    Variant GetValue(QObject *control, int, const Variant &) const override {
        if (auto *e = qobject_cast<TqdCustomMCEdit *>(control)) return Given(Variant(MCListKeys(*e->List())));
        UnknownControl(control);
    }
};

// "refhier": the window's own combo over the hierarchy.
class THierFamily : public TFieldFamily {
public:
    // The site makes the hierarchy combo itself; the base site throws.
    TFieldEditor Build(TqdRow &row, int, TFieldSite &site) const override { return OnRow(site.BuildHier(row), row, site); }
};

// "blob": never placed.
class TNoEditorFamily : public TFieldFamily {
public:
    // A blob row can never be built and throws when reached.
    TFieldEditor Build(TqdRow &, int, TFieldSite &) const override { throw EFieldControlError(QStringLiteral("unknown Xtype")); }
};

// The family of each kind, in the order of TqdXKind.
const TFieldFamily &FamilyOf(int kind) {
    static const TTextFamily text;
    static const TMemoFamily memo;
    static const TDateFamily date;
    static const TLookupFamily lookup;
    static const TNoEditorFamily none;
    static const TTimeFamily time;
    static const TNumberFamily number;
    static const TColourFamily colour;
    static const TCheckFamily check;
    static const TYearMonthFamily yearMonth;
    static const TTableFamily table;
    static const TRadioFamily radio;
    static const TComboFamily combo;
    static const TMultiChoiceFamily multiChoice;
    static const THierFamily hier;
    // One entry per kind index, so the list has to match the kinds one for one; several kinds
    // share a family, such as both text kinds and both combo kinds.
    static const std::array<const TFieldFamily *, xkKindCount> families{
        &text,  &text,   &memo,      &date,  &lookup, &lookup, &none,  &time,  &time,        &number,
        &colour, &check, &yearMonth, &table, &radio,  &combo,  &combo, &multiChoice, &hier, &number,
    };
    // A kind outside 0 to xkKindCount - 1 throws instead of reading past the array.
    if (kind < 0 || kind >= xkKindCount) throw EFieldControlError(QStringLiteral("unknown Xtype"));
    return *families[static_cast<std::size_t>(kind)];
}

} // namespace

QWidget *NewFieldEditor(int kind, TqdNode *field, QWidget *parent, const TFieldEditorStyle &style) {
    // Gives nullptr for the families without a Create of their own: lookup, colour, table,
    // hierarchy and blob.
    return FamilyOf(kind).Create(kind, field, parent, style);
}

// ---- sites ---------------------------------------------------------------------

TFieldSite::TFieldSite(QWidget *paintBox) : Parent(paintBox->parentWidget()), Origin(paintBox->pos()) {}

TFieldSite::~TFieldSite() = default;

void TFieldSite::Place(QWidget *w, QPoint p, int right, int bottom, int height) const {
    // Points are relative to the paint box, so the paint box's position in its parent is added;
    // editors become siblings of the paint box.
    const int left = Origin.x() + p.x(), top = Origin.y() + p.y();
    // A right edge below 0 keeps the widget's own width.
    const int width = right >= 0 ? Origin.x() + right - left : w->sizeHint().width();
    // One-line controls keep their own height; those without one take the usual 21 pixels.
    const int own = w->sizeHint().height() > 0 ? w->sizeHint().height() : 21 * w->logicalDpiY() / 96;
    // A bottom edge wins over height. Example: at 144 dpi a widget without a height hint is 21 *
    // 144 / 96 = 31 pixels high.
    const int h = bottom >= 0 ? Origin.y() + bottom - top : (height > 0 ? height : own);
    // Width and height are never below 1.
    w->setGeometry(left, top, qMax(1, width), qMax(1, h));
}

// The base site refuses colour, float and hierarchy rows, and BuildFieldEditors throws on them
// before any family builds.
bool TFieldSite::Builds(int kind) const { return kind != xkColor && kind != xkFloat && kind != xkRefHier; }

void TFieldSite::FillLookup(TqdRow &row, int index, TNewDBLookupComboBox *c) {
    TqdNode *field = row.Field();
    const int kind = row.Kind();
    TqdFIBDataSet *ds = NewListDataSet(c, index);
    // With case_all set, a refstr lookup lists "нет" then "все" and a ref lookup only "все";
    // without it only refstr gets "нет". These fixed rows have ObjectID::None and ObjectID::All as
    // keys.
    if (NodeText(field->ChildByName(QStringLiteral("visual")), QStringLiteral("case_all")) == QLatin1String("1")) {
        if (kind == xkRefStr) c->StaticRows().Add(QStringLiteral("нет"), Variant(ObjectID::None));
        c->StaticRows().Add(QStringLiteral("все"), Variant(ObjectID::All));
    } else if (kind == xkRefStr) {
        c->StaticRows().Add(QStringLiteral("нет"), Variant(ObjectID::None));
    }
    c->SetShowExtButton(false);
    if (kind == xkRefStr) {
        // A refstr list comes from the RefStr query for one table and field; the field's own table
        // node takes precedence over the layout's table.
        dtmMain->LoadDataSetSQL(*ds, QStringLiteral("RefStr"));
        const QString own = NodeText(field, QStringLiteral("table"));
        const QString tableName = NodeText(row.Box()->Grid()->Layout()->Table(), QStringLiteral("name"));
        ds->setParam(QStringLiteral("aTable"), Variant(own.isEmpty() ? tableName : own));
        ds->setParam(QStringLiteral("aField"), Variant(row.Name()));
    } else {
        // A ref list selects from the referenced table through RefListSQL, with the program's
        // variables bound.
        ds->setSelectSql(RefListSQL(NodeText(field, QStringLiteral("ref"))));
        dtmMain->BindVariables(*ds);
    }
    // Opened before it becomes the list source; the key is fObject and the shown text fValue or
    // fName.
    ds->open();
    c->SetListSource(DataSetModelOf(ds));
    c->SetKeyField(QStringLiteral("fObject"));
    c->SetListField(kind == xkRefStr ? QStringLiteral("fValue") : QStringLiteral("fName"));
}

QWidget *TFieldSite::BuildHier(TqdRow &) { throw EFieldControlError(QStringLiteral("unknown Xtype")); }

void BuildFieldEditors(TqdLayout &layout, TFieldSite &site) {
    QWidget *previous = nullptr;
    // Rows are built in layout order, and the row index serves as the tag of controls and data
    // sets.
    for (int i = 0; i < layout.RowCount(); ++i) {
        TqdRow *row = layout.Rows(i);
        // A refused row stops the whole build, leaving the controls of earlier rows made and
        // shown.
        if (!site.Builds(row->Kind())) throw EFieldControlError(QStringLiteral("unknown Xtype"));
        TFieldEditor built = FamilyOf(row->Kind()).Build(*row, i, site);
        // Families that give no outer widget use the editor for both.
        if (!built.outer) built.outer = built.editor;
        if (built.labelled) {
            auto *label = new QLabel(EscapeMnemonic(FieldCaption(row->Field())), site.Parent);
            label->setBuddy(built.editor);   // Alt+letter reaches the field
            // The label sits at point 0 at its own size.
            site.Place(label, row->ControlPos(0));
            label->show();
        }
        built.editor->show();
        built.outer->show();
        row->SetControls(built.editor, built.outer);
        // Tab moves through the outer widgets in row order.
        if (previous) QWidget::setTabOrder(previous, built.outer);
        previous = built.outer;
    }
}

void CreateFieldControls(TqdLayout &layout, QWidget *paintBox) {
    // A site with only the base behaviour, so colour, float and hierarchy rows make it throw.
    TFieldSite site(paintBox);
    BuildFieldEditors(layout, site);
}

// ---- values ------------------------------------------------------------------


void LoadMCList(FbStatement &query, TqdMCList &list, const QString &keys) {
    list.BeginUpdate();
    auto end = qScopeGuard([&list] { list.EndUpdate(); });
    list.Clear();
    query.close();
    // Keys are looked up one at a time on the given statement, closed before the loop and after
    // each key so it can run again.
    query.setAutoStartTransaction(true);
    query.setSql(QStringLiteral("select \"fContent\" from \"tMCDict\" where \"fObject\" = :\"aObject\""));
    // As in the multi-choice editor, keys are 12 characters each and unknown ones are left out.
    for (int at = 0; at + 12 <= keys.size(); at += 12) {
        const QString key = keys.mid(at, 12);
        query.setParam(QStringLiteral("aObject"), Variant(key));
        query.execute();
        if (!query.eof()) list.SetItem(key, query.value(0).toString());
        query.close();
    }
}

void SetFieldControlValue(QObject *control, int kind, const Variant &value, const Variant &nullValue) {
    // Values go through the same family as building did, so a control must match its row's kind or
    // UnknownControl throws.
    FamilyOf(kind).SetValue(control, kind, value, nullValue);
}

Variant GetFieldControlValue(QObject *control, int kind, const Variant &nullValue) { return FamilyOf(kind).GetValue(control, kind, nullValue); }

double MaskEditTime(QWidget *edit, const QString &text, bool duration) {
    const double days = TextToTime(text);
    // TextToTime takes any two digits: 99:99 would be four days and more.
    const int hoursAt = duration ? 3 : 0;
    // A duration is dd:hh:mm, so hours start at 3 and minutes at 6; a time is hh:mm, at 0 and 3.
    // Example: "24:10" as a time has 24 hours and throws.
    const int hours = text.mid(hoursAt, 2).trimmed().toInt(), minutes = text.mid(hoursAt + 3, 2).trimmed().toInt();
    if (hours <= 23 && minutes <= 59) return days;
    // Focus returns to the edit before the error so the value can be corrected there.
    if (edit) edit->setFocus(Qt::OtherFocusReason);
    throw EFieldControlError(QStringLiteral("%1 «%2» не бывает: часы от 00 до 23, минуты от 00 до 59")
                                 .arg(duration ? QStringLiteral("Длительности") : QStringLiteral("Времени"), text.trimmed()));
}

QString RefListSQL(const QString &table) {
    const QString all = QStringLiteral("select r.\"fObject\", r.\"fName\" from \"t%1\" r order by r.\"fName\"").arg(table);
    // Every table but Contact lists all its rows by name.
    if (table != QLatin1String("Contact")) return all;
    TqdNode *view = dtmMain->Settings()->ChildByName(QStringLiteral("view"))->ChildByName(QStringLiteral("all"));
    // Contacts are listed in full only when the user may view all and the settings' view/all node
    // has contact set to "1"; otherwise only the aGroup group's contacts are listed.
    if (dtmMain->CanViewAll() && NodeText(view, QStringLiteral("contact")) == QLatin1String("1")) return all;
    return QStringLiteral("select r.\"fObject\", r.\"fName\" from \"tContact\" r where r.\"fGroup\" = :\"aGroup\" order by r.\"fName\"");
}
