#pragma once
#include "MCList.h"
#include "UcmpQDEdit.h"

// An edit showing the captions of a multiple-choice value, joined by ", ".
// It has one embedded button; its creator gives it an image and a handler
// (usually a dialog that edits List()).
class TqdCustomMCEdit : public TqdCustomEdit {
    Q_OBJECT
public:
    explicit TqdCustomMCEdit(QWidget *parent = nullptr);
    ~TqdCustomMCEdit() override;
    TqdMCList *List() const { return m_list; }

private:
    void RefreshText();
    TqdMCList *m_list;
};

class TqdMCEdit : public TqdCustomMCEdit {
    Q_OBJECT
public:
    using TqdCustomMCEdit::TqdCustomMCEdit;
};
