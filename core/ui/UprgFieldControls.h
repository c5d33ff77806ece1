#pragma once
#include "Exceptions.h"
#include "Variant.h"

#include <QColor>
#include <QGroupBox>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

class QButtonGroup;
class QComboBox;
class QPushButton;
class TNewDBLookupComboBox;
class FbStatement;
class TqdLayout;
class TqdMCList;
class TqdNode;
class TqdRow;
class TqdFloatEdit;

VR_DECLARE_EXCEPTION(EFieldControlError, Exception);

// A filled rectangle whose brush colour is a colour field's value.
class TShape : public QWidget {
    Q_OBJECT
public:
    explicit TShape(QWidget *parent = nullptr) : QWidget(parent) {}
    QColor BrushColor() const { return m_brush; }
    void SetBrushColor(const QColor &colour);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QColor m_brush = Qt::white;
};

// A captioned box of radio buttons, one per item; ItemIndex -1 chooses none.
class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(QWidget *parent = nullptr);
    void SetItems(const QStringList &items);
    int Count() const;
    int ItemIndex() const;
    void SetItemIndex(int index);
    // Room for the choices one under another, each text whole.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void Arrange();
    QRect ChoiceArea() const;
    int ChoiceHeight() const;
    QButtonGroup *m_group;
};

// Colours as the scheme stores them: an integer 0x00BBGGRR.
QColor ColorFromInt(qint64 value);
qint64 ColorToInt(const QColor &colour);

// The number a control carries for its handlers (a row index, mostly).
void SetControlTag(QObject *control, int tag);
int ControlTag(const QObject *control);
// What an editor keeps besides its value: the field node of a multi-choice
// edit, the month list of a year edit.
void SetControlField(QObject *control, TqdNode *field);
TqdNode *ControlFieldNode(const QObject *control);
void SetMonthList(QObject *yearEdit, QComboBox *months);
// A duration reads as days:hours:minutes; the edit says so while empty and in its tip,
// for "01:30:00" is a day and a half, not an hour and a half.
void ShowDurationFormat(QWidget *edit);
QComboBox *MonthList(const QObject *yearEdit);

// True for Null or Empty.
bool VarIsNullOrEmpty(const Variant &value);

// What the editors open that lives in the workspace: the multi-choice dialog
// over a choice list (true when confirmed; the list then holds the choice).
struct TFieldEditorHooks {
    std::function<bool(TqdMCList &list, const QString &mcClass, const QString &caption)> MultiCase;
};
TFieldEditorHooks &FieldEditorHooks();

// Opens the multi-choice dialog of a multi-choice edit over its list.
void OpenMultiCaseDialog(QObject *mcEdit);

// What an editor family built for a row: the editor that holds the value,
// the control that takes its place in the tab order (a frame around the
// editor, a button beside it), and whether a label goes before it.
struct TFieldEditor {
    QWidget *editor = nullptr;
    QWidget *outer = nullptr;
    bool labelled = true;
};

// What one form's editors have beyond those every form builds alike.
struct TFieldEditorStyle {
    // The number edits' own class (the record editor's carry a counter); a
    // plain number edit when empty.
    std::function<TqdFloatEdit *(QWidget *parent)> NewNumberEdit;
    // Tab leaves a multi-line text for the next field.
    bool TabLeavesMemo = false;
    // A check box's text sits where the field's "alignment" says, else left of the box.
    bool AlignedCheckBox = false;
};

// A window that shows a layout's editors: where they go and what it adds to
// its families' editors. The defaults are those of the plain field panels
// (questionnaires, report parameters).
class TFieldSite {
public:
    // Editors go on the paint box's parent, at the paint box's place.
    explicit TFieldSite(QWidget *paintBox);
    virtual ~TFieldSite();

    QWidget *Parent;
    QPoint Origin;
    TFieldEditorStyle Style;
    // One-line texts' height in pixels; their own when not positive.
    int LineHeight = 0;
    // How far a check box reaches beyond its cell to the left and the right.
    int CheckLeft = 0, CheckRight = 0;
    // A multi-line text in a captioned frame of its own, no label.
    bool FramedMemo = false;
    // A year edit starts at a year of its own before its value comes.
    bool PresetYear = true;

    // Left and top at p; right edge (and bottom) at the other point when given.
    void Place(QWidget *w, QPoint p, int right = -1, int bottom = -1, int height = -1) const;

    // The kinds this window has editors for; others raise "unknown Xtype".
    virtual bool Builds(int kind) const;
    // What the window adds to one family's editor.
    virtual void TextBuilt(TqdRow &, QWidget *) {}
    virtual void MemoFramed(TqdRow &, int, QWidget * /*frame*/, QWidget * /*memo*/) {}
    virtual void FillLookup(TqdRow &row, int index, TNewDBLookupComboBox *combo);
    virtual void TimeBuilt(TqdRow &, QWidget *) {}
    virtual void NumberBuilt(TqdRow &, int, TqdFloatEdit *) {}
    virtual void ColourBuilt(int, QPushButton * /*change*/) {}
    virtual QWidget *BuildHier(TqdRow &row);
};

// Labels and editors for every row of the layout, each made by its kind's
// family, placed on the anchor points relative to the site's origin and
// chained in the tab order; each row's controls are recorded with
// TqdRow::SetControls.
void BuildFieldEditors(TqdLayout &layout, TFieldSite &site);

// The plain field panels' editors: "blob", "color", "refhier" and "float"
// rows raise "unknown Xtype".
void CreateFieldControls(TqdLayout &layout, QWidget *paintBox);

// A new editor of the field's kind on parent, set up for the field but not
// placed nor tagged: one-line and multi-line strings, date and time, time and
// duration, multiple choice, numbers, check boxes, year and month (the year
// edit, its month list at MonthList) and enumerations; nullptr for the kinds
// each window builds its own way (references, tables, colours). The time
// edit's button (its last) and the multiple-choice edit's button (its first)
// are the caller's to connect.
QWidget *NewFieldEditor(int kind, TqdNode *field, QWidget *parent, const TFieldEditorStyle &style = {});

// A value into an editor and back, by the family of the field's kind, which
// goes by the control's class where it has no way of its own; nullValue
// stands for none in lookups ("-3").
void SetFieldControlValue(QObject *control, int kind, const Variant &value, const Variant &nullValue);
Variant GetFieldControlValue(QObject *control, int kind, const Variant &nullValue);

// The days of a time edit's text ("hh:nn" of a time, "dd:hh:nn" of a
// duration); an hour past 23 or a minute past 59 is refused with a message,
// the typing kept and the focus put back into the edit.
double MaskEditTime(QWidget *edit, const QString &text, bool duration);

// The select of a "ref" lookup over table t<table>: fObject and fName by name;
// contacts only of the user's group (:"aGroup") unless all may be seen.
QString RefListSQL(const QString &table);

// The list takes the entries of the keys text (12 characters each) that
// tMCDict holds, with their texts; query runs once per key.
void LoadMCList(FbStatement &query, TqdMCList &list, const QString &keys);
