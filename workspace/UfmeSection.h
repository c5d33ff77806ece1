#pragma once
#include "UfmeCommon.h"

// The base of the three section pages. The main window drives its pages only
// through these five operations, in this order of use: LoadLayout after
// creation, OpenData once the user is known, PageShown whenever the page
// becomes active, ApplySettings after the options dialog, SaveLayout before
// the window closes.
class TfmeSection : public TfmeCommon {
    Q_OBJECT
public:
    explicit TfmeSection(QWidget *parent = nullptr) : TfmeCommon(parent) {}

    virtual void OpenData() {}
    virtual void PageShown() {}
    virtual void LoadLayout() {}
    virtual void SaveLayout() {}
    virtual void ApplySettings() {}
};
