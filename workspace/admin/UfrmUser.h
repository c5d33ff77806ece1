#pragma once
#include "UfrmDialog.h"

#include <functional>

class FbDataSet;
class QCheckBox;
class QLineEdit;

// One user of the program: login, names, password and the two rights.
// How many users other than the one with this identifier hold the
// administrator right; the last one must stay, or nobody could administer.
int OtherAdministrators(const QString &userId);

class TfrmUser : public TfrmDialog, public TModalHook<TfrmUser> {
    Q_OBJECT
public:
    explicit TfrmUser(QWidget *owner = nullptr);

    QLineEdit *edtName = nullptr;
    QLineEdit *edtLastName = nullptr;
    QLineEdit *edtFirstName = nullptr;
    QLineEdit *edtSecondName = nullptr;
    QLineEdit *edtPassword = nullptr;
    QLineEdit *edtPasswordAgain = nullptr;
    QCheckBox *chkAdmin = nullptr;
    QCheckBox *chkView = nullptr;

    // Edits the current (appended or edited) row; true on OK, the row's
    // fields then hold the new values (not yet posted).
    static bool Execute(FbDataSet &dataSet);

    void Load(FbDataSet &dataSet);
    void Store(FbDataSet &dataSet) const;
    // The dialog's checks; raises the message of the first that fails.
    void Check() const;
    void chkAdminClick();

private:
    QString m_oldName;
    QString m_oldPwd;
    QString m_id;
    bool m_wasAdmin = false;
    bool m_inserting = false;
};
