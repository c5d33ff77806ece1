#pragma once
#include "UfrmModal.h"

#include <functional>

class QLabel;

// "О программе": the product, a short description and the program's version.
class TfrmAbout : public TfrmModal, public TModalHook<TfrmAbout> {
    Q_OBJECT
public:
    explicit TfrmAbout(QWidget *owner = nullptr);

    QLabel *lblVersion = nullptr;

    static void Execute();
};

// Opens the help page of a topic number ("manual" for numbers not known).
void ShowHelpTopic(int number);
// Opens a help file ("vorsil.chm" or "vorsil.chm::/page.htm"); says why when it cannot.
void ShowHelpFile(const QString &file);
// The page name of a topic number.
QString HelpTopicPage(int number);
