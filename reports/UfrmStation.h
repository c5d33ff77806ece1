#pragma once
#include "FbDataSet.h"
#include "FbTransaction.h"
#include "UfrmDialog.h"

class QAction;
class QLineEdit;
class QMenu;
class QPushButton;
class TQDDBGrid;
class TqdFloatEdit;

// A new database identifier: uniformly from 10000 to 2147483646.
int NewStationGID();

// Asks a partner station's name.
class TfrmStationName : public TfrmDialog {
    Q_OBJECT
public:
    explicit TfrmStationName(QWidget *owner = nullptr);
    QLineEdit *edtName;
    static bool Execute(QWidget *owner, QString &name);
};

// This database's identity (name and GID) and its partner stations.
class TfrmStation : public TfrmDialog {
    Q_OBJECT
public:
    explicit TfrmStation(QWidget *owner = nullptr);
    ~TfrmStation() override;

    FbTransaction trnStation;
    FbDataSet qryDatabase;
    FbDataSet qryStation;
    QLineEdit *edtName;
    TqdFloatEdit *edtGID;
    QPushButton *btnNew;
    TQDDBGrid *grdStation;
    QMenu *pmStation;
    QAction *actInsert;
    QAction *actEdit;
    QAction *actDelete;

    // True on OK, with the database's row written.
    static bool Execute();

    void btnNewClick();
    void actInsertExecute();
    void actEditExecute();
    void actDeleteExecute();
    bool Validate() override;

private:
    void OpenData();
    void AskName();
};
