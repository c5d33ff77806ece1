/*
 * Provides a masked date line edit with two square buttons inside its right edge: one sets today,
 * one opens the date picker. Both buttons draw their pictures from the edit's image list. A date
 * travels as a double, and any value below 1 means no date. A required edit fills in today instead
 * of staying empty, and it refuses to let the focus leave while its text is not a valid date. At
 * the end of the file, the shared 12 × 12 image list for these buttons is built on first use.
 */
#include "UcmpQDDateEdit.h"

#include "PickDate.h"
#include "UcmpQDEdit.h"
#include "UcmpQDMaskEdit.h"
#include "UqdIcons.h"
#include "UqdImageList.h"
#include "Variant.h"

#include <QApplication>
#include <QFocusEvent>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QTimer>

// ---------------------------------------------------------------- buttons

QString TQDDateEditButtonDsgn::Caption() const { return m_button->text(); }
// The design-time wrapper keeps no state of its own: each property reads or writes the button
// itself.
void TQDDateEditButtonDsgn::SetCaption(const QString &value) { m_button->setText(value); }
int TQDDateEditButtonDsgn::ImageIndex() const { return m_button->ImageIndex(); }
void TQDDateEditButtonDsgn::SetImageIndex(int value) { m_button->SetImageIndex(value); }
QString TQDDateEditButtonDsgn::Hint() const { return m_button->toolTip(); }
void TQDDateEditButtonDsgn::SetHint(const QString &value) { m_button->setToolTip(value); }
bool TQDDateEditButtonDsgn::Visible() const { return !m_button->isHidden(); }
void TQDDateEditButtonDsgn::SetVisible(bool value) { m_button->setVisible(value); }

TQDDateEditButton::TQDDateEditButton(TQDDateEdit *edit) : QToolButton(edit), m_edit(edit), m_dsgn(this) {
    // Clicking the button must not take the focus from the text; the arrow cursor replaces the
    // line edit's text cursor over it.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void TQDDateEditButton::SetImageIndex(int value) {
    m_imageIndex = value;
    update();
}

void TQDDateEditButton::paintEvent(QPaintEvent *event) {
    QToolButton::paintEvent(event);
    // The picture is drawn over the standard button face from the edit's current image list, so
    // SetImages on the edit repaints both buttons.
    DrawButtonImage(this, m_edit->Images(), m_imageIndex);
}

// ---------------------------------------------------------------- edit

TQDDateEdit::TQDDateEdit(QWidget *parent) : QLineEdit(parent), m_today(new TQDDateEditButton(this)), m_calendar(new TQDDateEditButton(this)) {
    setInputMask(EditMaskToInputMask(QStringLiteral("!99.99.9999;1;_")));
    // Clears the text, so the edit starts out showing the blank mask.
    setText(QString());
    connect(m_today, &QToolButton::clicked, this, &TQDDateEdit::TodayClick);
    connect(m_calendar, &QToolButton::clicked, this, &TQDDateEdit::CalendarClick);
    LayoutButtons();
}

std::function<void(QWidget *, const QString &)> &TQDDateEdit::ErrorHandler() {
    static std::function<void(QWidget *, const QString &)> handler = [](QWidget *w, const QString &message) {
        // This is the default error handler. The returned reference lets the program swap in its
        // own handler, for all date edits at once.
        QMessageBox::critical(w ? w->window() : nullptr, QApplication::applicationDisplayName(), message);
    };
    return handler;
}

QString TQDDateEdit::Text() const { return MaskedLineText(this); }

double TQDDateEdit::GetDate() const { return DateEditTextToDate(Text()); }

void TQDDateEdit::SetDate(double date) {
    // A required edit never holds an empty date: 0 or any value below 1 becomes today.
    if (date < 1 && m_required) date = DateValue::today();
    setText(DateToDateEditText(date));
}

void TQDDateEdit::SetRequired(bool value) {
    m_required = value;
    // Switching Required on fills an empty edit with today right away.
    if (m_required && GetDate() < 1) SetDate(0);
}

void TQDDateEdit::SetImages(TqdCustomImageList *images) {
    m_images = images;
    m_today->update();
    m_calendar->update();
}

Variant TQDDateEdit::GetValue() const {
    const double d = GetDate();
    return d < 1 ? Variant::null() : Variant::fromDate(d);
}

void TQDDateEdit::SetValue(const Variant &value) { SetDate(value.isNull() ? 0 : value.toDateValue()); }

void TQDDateEdit::ValidateEdit() const {
    // Only a required edit complains; an optional one accepts any text, and its getters read the
    // text as no date.
    if (m_required && !IsValidDateEditText(Text())) throw EQDDateEditError(QStringLiteral("Неверное значение даты"));
}

void TQDDateEdit::TodayClick() {
    // Taking the focus first means that leaving the edit afterwards runs the usual checks of
    // focusOutEvent.
    setFocus(Qt::OtherFocusReason);
    SetDate(DateValue::today());
    emit OnSetDate();
}

void TQDDateEdit::CalendarClick() {
    setFocus(Qt::OtherFocusReason);
    double date = GetDate();
    // SelectDate receives the date variable; whatever it holds afterwards is written back and
    // announced.
    SelectDate(date);
    SetDate(date);
    emit OnSetDate();
}

void TQDDateEdit::focusOutEvent(QFocusEvent *event) {
    QLineEdit::focusOutEvent(event);
    // Focus leaving with the window (a dialog of ours, another program) is no exit.
    if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) return;
    if (!m_required) {
        // An optional edit rewrites its text from the date it parses to, with no message.
        SetDate(GetDate());
        return;
    }
    try {
        ValidateEdit();
    } catch (const EQDDateEditError &e) {
        // The focus has already gone: take it back, then tell the user.
        const QString message = e.message();
        // The message is copied and the edit guarded by a QPointer, because the lambda runs after
        // the catch block ends, and possibly after the edit has been deleted.
        QPointer<TQDDateEdit> self(this);
        // Deferring to the event loop lets the focus change finish before the edit takes the focus
        // back and shows the message.
        QTimer::singleShot(0, this, [self, message] {
            if (!self) return;
            self->setFocus(Qt::OtherFocusReason);
            self->selectAll();
            if (ErrorHandler()) ErrorHandler()(self, message);
        });
    }
}

QRect TQDDateEdit::ClientRect() const {
    const int fw = hasFrame() ? style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) : 0;
    return rect().adjusted(fw, fw, -fw, -fw);
}

void TQDDateEdit::LayoutButtons() {
    const QRect c = ClientRect();
    const int h = c.height();
    // Each button is a square of the client height. Example: client right edge 101 and height 18
    // put today at x 84 and the calendar at x 66, with 36 pixels of text margin.
    m_today->setGeometry(c.right() + 1 - h, c.top(), h, h);
    m_calendar->setGeometry(c.right() + 1 - 2 * h, c.top(), h, h);
    setTextMargins(0, 0, 2 * h, 0);
}

void TQDDateEdit::resizeEvent(QResizeEvent *event) {
    QLineEdit::resizeEvent(event);
    LayoutButtons();
}

// ---------------------------------------------------------------- images

namespace {
// A guarded pointer, so the list is built again if the shared one is destroyed.
QPointer<TqdCustomImageList> g_dateEditImages;
}

void FillDateEditImages(TqdCustomImageList *images) {
    // The list is cleared first, so the indices below always run 0 to 4 in this order, whatever it
    // held before.
    images->Clear();
    const int w = images->Width(), h = images->Height();
    auto blank = [w, h] {
        QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        return img;
    };
    {   // 0: a calendar leaf; the main program draws today's day number into it
        QImage img = blank();
        QPainter p(&img);
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.setBrush(Qt::white);
        p.drawRect(0, 0, w - 1, h - 1);
        p.fillRect(1, 1, w - 2, 3, QColor(0xC0, 0x20, 0x20));
        images->Add(img);
    }
    images->Add(IconImage(TqdIcon::Calendar, std::min(w, h)));   // 1: the month calendar
    images->Add(blank());                                         // 2: unused
    images->Add(IconImage(TqdIcon::Clock, std::min(w, h)));      // 3: time
    images->Add(IconImage(TqdIcon::List, std::min(w, h)));       // 4: a list of choices
}

TqdCustomImageList *DateEditImages() {
    if (!g_dateEditImages) {
        // Parented to the application, so it lives as long as the application and no edit owns it.
        auto *list = new TqdImageList(qApp, 12, 12);
        FillDateEditImages(list);
        g_dateEditImages = list;
    }
    return g_dateEditImages;
}

