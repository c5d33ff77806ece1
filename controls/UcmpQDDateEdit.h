#pragma once
#include "DateEditText.h"
#include "IqdFieldControl.h"
#include "UqdImageList.h"

#include <QLineEdit>
#include <QPointer>
#include <QToolButton>
#include <functional>

class TqdCustomImageList;
class TQDDateEdit;
class TQDDateEditButton;

// The settings of one date-edit button, read and written through to it.
class TQDDateEditButtonDsgn {
public:
    explicit TQDDateEditButtonDsgn(TQDDateEditButton *button) : m_button(button) {}
    QString Caption() const;
    void SetCaption(const QString &value);
    int ImageIndex() const;
    void SetImageIndex(int value);
    QString Hint() const;
    void SetHint(const QString &value);
    bool Visible() const;
    void SetVisible(bool value);
    void Assign(const TQDDateEditButtonDsgn &other) { SetCaption(other.Caption()); }

private:
    TQDDateEditButton *m_button;
};

// The Today or the Calendar button inside the date edit's right edge.
class TQDDateEditButton : public QToolButton {
    Q_OBJECT
public:
    explicit TQDDateEditButton(TQDDateEdit *edit);
    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int value);
    TQDDateEditButtonDsgn *Dsgn() { return &m_dsgn; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TQDDateEdit *m_edit;
    int m_imageIndex = 0;
    TQDDateEditButtonDsgn m_dsgn;
};

// An edit for one date dd.mm.yyyy with a Today and a Calendar button. Its value
// is a day number of the shared date type, 0 for none.
class TQDDateEdit : public QLineEdit, public IqdFieldControl {
    Q_OBJECT
public:
    explicit TQDDateEdit(QWidget *parent = nullptr);

    double GetDate() const;
    void SetDate(double date);
    // The text, a blank wherever nothing is typed.
    QString Text() const;

    bool Required() const { return m_required; }
    void SetRequired(bool value);
    TqdCustomImageList *Images() const { return m_images; }
    void SetImages(TqdCustomImageList *images);
    TQDDateEditButtonDsgn *GetButtonTodayDsgn() { return m_today->Dsgn(); }
    TQDDateEditButtonDsgn *GetButtonCalendarDsgn() { return m_calendar->Dsgn(); }
    TQDDateEditButton *ButtonToday() const { return m_today; }
    TQDDateEditButton *ButtonCalendar() const { return m_calendar; }
    const QString &ControlField() const { return m_controlField; }

    // Raises EQDDateEditError "Неверное значение даты" when the edit is
    // Required and its text is no valid date. Dialogs call it before they
    // accept, since a click on their buttons cannot be refused here.
    void ValidateEdit() const;

    // The Today and Calendar buttons' actions.
    void TodayClick();
    void CalendarClick();

    QString GetControlField() const override { return m_controlField; }
    void SetControlField(const QString &value) override { m_controlField = value; }
    Variant GetValue() const override;
    void SetValue(const Variant &value) override;

    // Shows a refused date to the user; tests put their own in its place.
    static std::function<void(QWidget *, const QString &)> &ErrorHandler();

signals:
    void OnSetDate();

protected:
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void LayoutButtons();
    QRect ClientRect() const;

    TQDDateEditButton *m_today;
    TQDDateEditButton *m_calendar;
    QPointer<TqdCustomImageList> m_images;
    QString m_controlField;
    bool m_required = false;
};

// The date edits' shared image list (12 x 12: 0 Today, 1 Calendar, 3 a clock,
// 4 a list), made on first use.
TqdCustomImageList *DateEditImages();
// Draws the default pictures into a list of 12 x 12 images.
void FillDateEditImages(TqdCustomImageList *images);
