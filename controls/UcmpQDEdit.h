#pragma once
#include "IqdFieldControl.h"
#include "UqdImageList.h"

#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <functional>

class TqdCustomImageList;
class TqdEditButtons;
class TqdEditSpeedButton;

// What an edit with embedded buttons offers its buttons.
class IqdEditButtonHost {
public:
    virtual TqdCustomImageList *ButtonImages() const = 0;
    virtual void UpdateButtons() = 0;

protected:
    ~IqdEditButtonHost() = default;
};

// One embedded button of an edit: its image, hint and click handler. Sender of
// OnClick is the button item; GetEdit() gives the edit.
class TqdEditButton : public QObject {
    Q_OBJECT
public:
    explicit TqdEditButton(TqdEditButtons *collection);
    ~TqdEditButton() override;

    int ImageIndex() const { return m_imageIndex; }
    void SetImageIndex(int index);
    const QString &Hint() const { return m_hint; }
    void SetHint(const QString &hint);
    int Tag = 0;

    virtual void Click();
    void Assign(const TqdEditButton &other);   // image and hint only
    QWidget *GetEdit() const;
    TqdEditButtons *Collection() const { return m_collection; }
    TqdEditSpeedButton *SpeedButton() const { return m_speedButton; }
    void SetSpeedButton(TqdEditSpeedButton *button);   // frees the previous one

signals:
    void OnClick(TqdEditButton *sender);

private:
    TqdEditButtons *m_collection;
    int m_imageIndex = -1;
    QString m_hint;
    QPointer<TqdEditSpeedButton> m_speedButton;
};

// The buttons of one edit, in the order they stand from left to right.
class TqdEditButtons : public QObject {
    Q_OBJECT
public:
    explicit TqdEditButtons(QWidget *edit);
    ~TqdEditButtons() override;

    TqdEditButton *Add();
    TqdEditButton *GetItem(int index) const;
    int Count() const { return static_cast<int>(m_items.size()); }
    void Delete(int index);
    void Move(int from, int to);
    void Clear();
    QWidget *Edit() const { return m_edit; }
    IqdEditButtonHost *Host() const;
    // Any item added, deleted, moved or changed: the edit lays its buttons out again.
    void Update();

protected:
    virtual TqdEditButton *CreateItem();

private:
    friend class TqdEditButton;
    QWidget *m_edit;
    QList<TqdEditButton *> m_items;
    bool m_clearing = false;
};

// The widget shown for one button item; draws the item's image over its face.
class TqdEditSpeedButton : public QToolButton {
    Q_OBJECT
public:
    TqdEditSpeedButton(TqdEditButton *item, QWidget *parent);
    TqdEditButton *Item() const { return m_item; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    TqdEditButton *m_item;
};

// Builds the speed buttons of every item over the right edge of client (in
// the edit's coordinates); returns the width they take.
int LayoutEditButtons(TqdEditButtons &buttons, QWidget *edit, const QRect &client, int buttonWidth, bool showHint);
// Moves the existing speed buttons after a resize of the edit.
void PlaceEditButtons(TqdEditButtons &buttons, const QRect &client, int buttonWidth);
// Draws image index of images centred in a square button, one pixel lower
// and to the right while the button is down.
void DrawButtonImage(QToolButton *button, TqdCustomImageList *images, int index);

// An edit (one line unless Multiline) with a row of image buttons inside its
// right edge; the text never runs under the buttons.
class TqdCustomEdit : public QPlainTextEdit, public IqdEditButtonHost {
    Q_OBJECT
public:
    explicit TqdCustomEdit(QWidget *parent = nullptr);
    ~TqdCustomEdit() override;

    bool Multiline() const { return m_multiline; }
    void SetMultiline(bool value);
    bool SelectOnEnter() const { return m_selectOnEnter; }
    void SetSelectOnEnter(bool value) { m_selectOnEnter = value; }
    bool WantTabs() const { return m_wantTabs; }
    void SetWantTabs(bool value);
    bool WantReturns() const { return m_wantReturns; }
    void SetWantReturns(bool value) { m_wantReturns = value; }
    bool WordWrap() const { return m_wordWrap; }
    void SetWordWrap(bool value);
    Qt::Alignment Alignment() const { return m_alignment; }
    void SetAlignment(Qt::Alignment value);
    int MaxLength() const { return m_maxLength; }
    void SetMaxLength(int value) { m_maxLength = value; }   // 0: no limit

    TqdEditButtons *Buttons() const { return m_buttons; }
    TqdCustomImageList *Images() const { return m_images; }
    void SetImages(TqdCustomImageList *images);
    int ButtonWidth() const { return m_buttonWidth; }
    // The room left for the text, in the edit's coordinates.
    QRect TextRect() const;

    QString Text() const { return toPlainText(); }
    virtual void SetText(const QString &text);
    QString text() const { return Text(); }
    void setText(const QString &text) { SetText(text); }

    TqdCustomImageList *ButtonImages() const override { return m_images; }
    void UpdateButtons() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void ApplyLineMode();

private:
    QRect ClientRect() const;
    int RoomLeft() const;

    bool m_multiline = false;
    bool m_selectOnEnter = true;
    bool m_wantTabs = false;
    bool m_wantReturns = true;
    bool m_wordWrap = false;
    int m_maxLength = 0;
    Qt::Alignment m_alignment = Qt::AlignLeft;
    TqdEditButtons *m_buttons;
    QPointer<TqdCustomImageList> m_images;
    int m_buttonWidth;
};

class TqdEdit : public TqdCustomEdit {
    Q_OBJECT
public:
    using TqdCustomEdit::TqdCustomEdit;
};

// The number in a picture format of '0' and '#' digits, '.' and ',' (as the
// locale writes them), literal text in quotes, up to three ';' sections.
QString FormatFloat(double value, const QString &format);

// A number edit: the text is shown in Format and read leniently.
class TqdCustomFloatEdit : public TqdCustomEdit, public IqdFieldControl {
    Q_OBJECT
public:
    explicit TqdCustomFloatEdit(QWidget *parent = nullptr);

    const QString &Format() const { return m_format; }
    void SetFormat(const QString &format);
    double Value() const;
    void SetValue(double value);
    const QString &ControlField() const { return m_controlField; }

    QString GetControlField() const override { return m_controlField; }
    void SetControlField(const QString &value) override { m_controlField = value; }
    Variant GetValue() const override;
    void SetValue(const Variant &value) override;

protected:
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString m_format = QStringLiteral("#0.####");
    QString m_controlField;
};

class TqdFloatEdit : public TqdCustomFloatEdit {
    Q_OBJECT
public:
    using TqdCustomFloatEdit::TqdCustomFloatEdit;
};
