#pragma once
#include "UcmpQDEdit.h"

#include <QLineEdit>

class TqdCustomMaskEdit;

class TqdMaskEditButton : public TqdEditButton {
    Q_OBJECT
public:
    using TqdEditButton::TqdEditButton;
    TqdCustomMaskEdit *GetEdit() const;
};

class TqdMaskEditButtons : public TqdEditButtons {
    Q_OBJECT
public:
    explicit TqdMaskEditButtons(TqdCustomMaskEdit *edit);
    TqdMaskEditButton *Add() { return static_cast<TqdMaskEditButton *>(TqdEditButtons::Add()); }
    TqdMaskEditButton *GetItem(int index) const { return static_cast<TqdMaskEditButton *>(TqdEditButtons::GetItem(index)); }

protected:
    TqdEditButton *CreateItem() override;
};

using TqdMaskEditSpeedButton = TqdEditSpeedButton;

// An edit mask in the platform's notation: "mask;save literals;blank", with
// 0 a digit, 9 an optional digit, L/l a letter, A/a a letter or digit, C/c any
// character, # a digit or sign, \ the next character as it stands, > < <> case,
// ! leading blanks. Returns the same mask for QLineEdit::setInputMask.
QString EditMaskToInputMask(const QString &editMask);

// A one-line mask edit with a row of image buttons inside its right edge.
class TqdCustomMaskEdit : public QLineEdit, public IqdEditButtonHost {
    Q_OBJECT
public:
    explicit TqdCustomMaskEdit(QWidget *parent = nullptr);
    ~TqdCustomMaskEdit() override;

    bool SelectOnEnter() const { return m_selectOnEnter; }
    void SetSelectOnEnter(bool value) { m_selectOnEnter = value; }
    TqdMaskEditButtons *Buttons() const { return m_buttons; }
    TqdCustomImageList *Images() const { return m_images; }
    void SetImages(TqdCustomImageList *images);
    int ButtonWidth() const { return m_buttonWidth; }

    const QString &EditMask() const { return m_editMask; }
    void SetEditMask(const QString &editMask);
    // The text with a blank wherever nothing is typed, literals in place.
    QString Text() const;
    void SetText(const QString &text);
    void setText(const QString &text) { SetText(text); }

    TqdCustomImageList *ButtonImages() const override { return m_images; }
    void UpdateButtons() override;
    QRect ClientRect() const;

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_selectOnEnter = true;
    bool m_enteredByMouse = false;   // the next press is the click that gave the focus
    bool m_keepSelection = false;    // until that click's release
    TqdMaskEditButtons *m_buttons;
    QPointer<TqdCustomImageList> m_images;
    int m_buttonWidth;
    QString m_editMask;
};

class TqdMaskEdit : public TqdCustomMaskEdit {
    Q_OBJECT
public:
    using TqdCustomMaskEdit::TqdCustomMaskEdit;
};

// Text shown by a line edit with an input mask, blanks as spaces.
QString MaskedLineText(const QLineEdit *edit);
