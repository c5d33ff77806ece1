#pragma once
#include "UfrmDialog.h"

#include <functional>

class QAction;
class QMenu;
class TQDDBGrid;
class TqdFIBDataSet;
class TfrmMain;

// The program's users: a grid over the scheme data set "Users" whose changes
// are committed at once; administrators only.
class TfrmUsers : public TfrmDialog, public TModalHook<TfrmUsers> {
    Q_OBJECT
public:
    explicit TfrmUsers(QWidget *owner = nullptr);
    ~TfrmUsers() override;

    TQDDBGrid *grdUsers = nullptr;
    TqdFIBDataSet *qryUsers = nullptr;
    QMenu *pumUsers = nullptr;
    QAction *mitInsert = nullptr;   // "Вставить"
    QAction *mitEdit = nullptr;     // "Изменить"
    QAction *mitDelete = nullptr;   // "Удалить"

    static bool Execute();

    void Open();
    void mitInsertClick();
    void mitEditClick();
    void mitDeleteClick();
    void pumUsersPopup();

private:
    bool builtInUser() const;
    void editRow();
};

// Connects the administration commands of the main window: users and the
// user switch.
void InstallAdminCommands(TfrmMain *window);
