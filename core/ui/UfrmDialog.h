#pragma once
#include "UfrmModal.h"

class QFrame;
class QPushButton;
class TqdFieldScroll;

// A modal dialog with OK and Cancel: OK accepts only what Validate accepts.
// Derived dialogs place their controls on Bevel1 (give it a layout).
class TfrmDialog : public TfrmModal {
    Q_OBJECT
public:
    explicit TfrmDialog(QWidget *owner = nullptr);

    QFrame *Bevel1;
    QPushButton *btnOK;
    QPushButton *btnCancel;

    // Whether the entered data may be accepted; raising counts as no.
    virtual bool Validate() { return true; }
    // Closes with OK when Validate agrees; else says so and stays open.
    bool TryAccept();
    // The focus starts in the first field after OK and Cancel in the tab
    // chain, unless the dialog chose one itself. Done at every show.
    void ArrangeFocus();

    // Bevel1 inside a scroll area that is as large as Bevel1 wants, unless
    // the screen is too low for the dialog (then it scrolls); null until
    // WrapFieldArea. The dialog's layout holds this in Bevel1's place.
    QWidget *FieldArea() const;

public slots:
    void btnOKClick();

protected:
    void showEvent(QShowEvent *event) override;
    // For dialogs whose fields can outgrow a screen.
    void WrapFieldArea();
    bool CapFieldArea(int shortBy) override;

private:
    TqdFieldScroll *m_fieldScroll = nullptr;
};
