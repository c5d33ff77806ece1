#pragma once
#include "MCList.h"
#include "UfrmDialog.h"

#include <functional>

class QAction;
class QMenu;
class TQDDBGrid;
class TqdFIBDataSet;

// Chooses entries of a multiple-choice dictionary and maintains it. The
// entries inserted, changed or deleted here stay so whatever the choice.
class TfrmMultiCase : public TfrmDialog, public TModalHook<TfrmMultiCase> {
    Q_OBJECT
public:
    explicit TfrmMultiCase(QWidget *owner = nullptr);
    ~TfrmMultiCase() override;

    TQDDBGrid *grdMCDict;
    TqdFIBDataSet *qryMCDict;
    QMenu *pumMCDict;
    QAction *mitInsert, *mitEdit, *mitDelete;
    // The working copy of the caller's choice.
    TqdMCList List;

    // The caller's list takes the choice on OK.
    static bool Execute(TqdMCList &list, const QString &mcClass, const QString &caption);

    void ToggleCurrent();
    void mitInsertClick();
    void mitEditClick();
    void mitDeleteClick();

private:
    void Open(const TqdMCList &list, const QString &mcClass, const QString &caption);
    void EditRow(bool append);
};
