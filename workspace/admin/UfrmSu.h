#pragma once
#include "FbStatement.h"
#include "UfrmDialog.h"

#include <functional>

class QComboBox;

// "Смена пользователя": the login of the user the program is to read as.
class TfrmSu : public TfrmDialog, public TModalHook<TfrmSu> {
    Q_OBJECT
public:
    explicit TfrmSu(QWidget *owner = nullptr);

    QComboBox *edtUser = nullptr;
    FbStatement qryUser;

    static bool Execute(QString &name);

    void Open();
    // Raises when there is no such user.
    void Check();
};
