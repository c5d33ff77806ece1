#pragma once
#include "UfrmDialog.h"

#include <QString>
#include <functional>

class QMenu;
class QPushButton;
class TQDDBGrid;
class TqdFIBDataSet;

// The questionnaire definitions: imported from "*.rpt.xml" files, deleted,
// and one chosen.
class TfrmForm : public TfrmDialog, public TModalHook<TfrmForm> {
    Q_OBJECT
public:
    explicit TfrmForm(QWidget *owner = nullptr);
    ~TfrmForm() override;

    TQDDBGrid *grdForm;
    QPushButton *btnAdd;
    QMenu *pumForm;
    TqdFIBDataSet *qryForm;

    // True when confirmed on a definition; id then names it.
    static bool Execute(QString &id);

    // Imports the definition file as a new row; raises on a file that is no
    // definition (nothing is appended then).
    void ImportFile(const QString &path);
    void btnAddClick();
    void mitDeleteClick();

    // The open dialog: the chosen path, empty on Cancel. Tests set their own.
    static std::function<QString(QWidget *)> OpenFormFile;
};
