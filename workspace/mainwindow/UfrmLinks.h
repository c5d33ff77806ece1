#pragma once
#include "UfrmDialog.h"

#include <functional>

class QPushButton;
class QTreeWidget;

// "Программы": the paths of the main window's links bar; changes apply to
// the list at once.
class TfrmLinks : public TfrmDialog, public TModalHook<TfrmLinks> {
    Q_OBJECT
public:
    explicit TfrmLinks(QWidget *owner = nullptr);

    QTreeWidget *lvwLinks = nullptr;
    QPushButton *btnAdd = nullptr;      // "Добавить"
    QPushButton *btnDelete = nullptr;   // "Удалить"

    static bool Execute();
    // The file chooser (tests put their own in); empty: nothing chosen.
    static std::function<QString(QWidget *)> ChooseFile;

    void FillList();
    void btnAddClick();
    void btnDeleteClick();
};
