#pragma once
#include "FbDataSet.h"
#include "UfrmDialog.h"

class TQDDBGrid;

// Picks one of the projects the user sees (the projects page's filter).
class TfrmSelectProject : public TfrmDialog {
    Q_OBJECT
public:
    explicit TfrmSelectProject(QWidget *owner = nullptr);
    ~TfrmSelectProject() override;

    TQDDBGrid *grdProject;
    FbDataSet qryProject;

    // True only when the user confirmed with a project selected; projectId
    // is cleared first.
    static bool Execute(QString &projectId);
};
