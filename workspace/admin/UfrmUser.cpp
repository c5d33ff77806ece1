/*
 * Edits one tUser row in a dialog. Load copies the dataset's current row into the edits and
 * remembers the login, the stored password digest, the identifier and whether the row was an
 * administrator. Check validates the input, and Store writes the edits back into the row's fields
 * without posting. Execute first requires administrator rights, then calls Load before the dialog
 * shows and Store on OK. OK runs Check first; its exception is shown and keeps the dialog open.
 */
#include "UfrmUser.h"

#include "AppServices.h"
#include "Exceptions.h"
#include "FbDataSet.h"
#include "FbStatement.h"
#include "Login.h"
#include "UdtmMain.h"
#include "UprgUtils.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTimer>

namespace {
QLineEdit *lineEdit(QWidget *parent, const char *name, bool password = false) {
    auto *e = new QLineEdit(parent);
    e->setObjectName(QLatin1String(name));
    if (password) e->setEchoMode(QLineEdit::Password);
    return e;
}
QString text(FbDataSet &ds, const char *field) { return ds.fieldByName(QLatin1String(field))->asString(); }
} // namespace

// Counts the rows whose fRights starts with 'A', excluding the row with userId, on the work read
// transaction, which starts automatically. The guard closes the statement once the count is read.
// With two such rows, asking for one of them gives 1; if no row comes back, the result is 0.
int OtherAdministrators(const QString &userId) {
    FbStatement q(&dtmMain->dtbMain, &dtmMain->trnWorkRead);
    q.setAutoStartTransaction(true);
    q.setSql(QStringLiteral("select count(*) from \"tUser\" u where (u.\"fRights\" starting with 'A') and (u.\"fObject\" <> :\"aUser\")"));
    q.setParam(QStringLiteral("aUser"), Variant(userId));
    q.execute();
    auto close = qScopeGuard([&q] { q.close(); });
    return q.eof() ? 0 : q.value(0).toInt();
}

TfrmUser::TfrmUser(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmUser"));
    setWindowTitle(QStringLiteral("Пользователь"));
    auto *form = new QFormLayout(Bevel1);
    edtName = lineEdit(Bevel1, "edtName");
    edtLastName = lineEdit(Bevel1, "edtLastName");
    edtFirstName = lineEdit(Bevel1, "edtFirstName");
    edtSecondName = lineEdit(Bevel1, "edtSecondName");
    edtPassword = lineEdit(Bevel1, "edtPassword", true);
    edtPasswordAgain = lineEdit(Bevel1, "edtPasswordAgain", true);
    chkAdmin = new QCheckBox(QStringLiteral("Администратор"), Bevel1);
    chkAdmin->setObjectName(QStringLiteral("chkAdmin"));
    chkView = new QCheckBox(QStringLiteral("Просмотр всех объектов"), Bevel1);
    chkView->setObjectName(QStringLiteral("chkView"));
    form->addRow(QStringLiteral("Логин"), edtName);
    form->addRow(QStringLiteral("Фамилия"), edtLastName);
    form->addRow(QStringLiteral("Имя"), edtFirstName);
    form->addRow(QStringLiteral("Отчество"), edtSecondName);
    form->addRow(QStringLiteral("Пароль"), edtPassword);
    form->addRow(QStringLiteral("Подтверждение пароля"), edtPasswordAgain);
    form->addRow(chkAdmin);
    form->addRow(chkView);
    connect(chkAdmin, &QCheckBox::toggled, this, [this] { chkAdminClick(); });
    // The dialog's own checks come first and keep it open with their message.
    disconnect(btnOK, &QPushButton::clicked, this, &TfrmDialog::btnOKClick);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        try {
            Check();
        } catch (const std::exception &e) {
            AppServices::ShowException(e);
            return;
        }
        TryAccept();
    });
    edtName->setMinimumWidth(220);
}

// Administrator implies view-all: ticking chkAdmin ticks chkView and locks it, while unticking
// chkAdmin unlocks chkView but leaves it ticked.
void TfrmUser::chkAdminClick() {
    if (chkAdmin->isChecked()) chkView->setChecked(true);
    chkView->setEnabled(!chkAdmin->isChecked());
}

void TfrmUser::Load(FbDataSet &ds) {
    // Insert state marks a new row, and that changes both the last-administrator rule and the
    // password rules below.
    m_inserting = ds.state() == FbDataSet::State::Insert;
    m_oldName = text(ds, "fName");
    m_oldPwd = text(ds, "fPwd").trimmed();
    m_id = text(ds, "fObject");
    edtName->setText(m_oldName);
    edtLastName->setText(text(ds, "fLastName"));
    edtFirstName->setText(text(ds, "fFirstName"));
    edtSecondName->setText(text(ds, "fSecondName"));
    const QString rights = text(ds, "fRights");
    // A new row never counts as a former administrator, so the last-administrator check guards
    // only existing rows.
    m_wasAdmin = !m_inserting && IsAdminRights(rights);
    chkAdmin->setChecked(IsAdminRights(rights));
    chkView->setChecked(IsViewAllRights(rights));
    // Called directly because setChecked emits toggled only when the state actually changes, which
    // would leave chkView unlocked for a non-administrator.
    chkAdminClick();
}

void TfrmUser::Check() const {
    // The checks run in order: password confirmation, last administrator, password usability, and
    // then the rename rule.
    if (edtPassword->text() != edtPasswordAgain->text()) throw Exception(QStringLiteral("Подтверждение отличается от пароля"));
    if (m_wasAdmin && !chkAdmin->isChecked() && OtherAdministrators(m_id) == 0)
        throw Exception(QStringLiteral("Нельзя снять права администратора с единственного администратора: "
                                       "тогда никто не сможет администрировать базу данных"));
    const QString login = edtName->text().trimmed();
    // A typed password skips the rename rule, because Store builds a fresh digest from the new
    // login.
    if (!edtPassword->text().isEmpty()) {
        CheckUsablePassword(login, edtPassword->text());
        return;
    }
    // The stored digest covers the login: a new login needs the password again.
    if (!m_inserting && !m_oldPwd.isEmpty() && login != m_oldName.trimmed())
        throw Exception(QStringLiteral("При смене логина введите пароль ещё раз"));
}

void TfrmUser::Store(FbDataSet &ds) const {
    ds.fieldByName(QStringLiteral("fName"))->setValue(Variant(edtName->text()));
    ds.fieldByName(QStringLiteral("fLastName"))->setValue(Variant(edtLastName->text()));
    ds.fieldByName(QStringLiteral("fFirstName"))->setValue(Variant(edtFirstName->text()));
    ds.fieldByName(QStringLiteral("fSecondName"))->setValue(Variant(edtSecondName->text()));
    // The stored rights string is passed to SetRightsFlags, which sets its two flags from the
    // boxes.
    QString rights = text(ds, "fRights");
    SetRightsFlags(rights, chkAdmin->isChecked(), chkView->isChecked());
    ds.fieldByName(QStringLiteral("fRights"))->setValue(Variant(rights));
    // Empty edits keep an edited user's password; the digest is the one the login check makes.
    if (!edtPassword->text().isEmpty())
        ds.fieldByName(QStringLiteral("fPwd"))->setValue(Variant(PasswordDigest(edtName->text().trimmed() + edtPassword->text())));
    else if (m_inserting)
        ds.fieldByName(QStringLiteral("fPwd"))->setValue(Variant(QString()));
}

bool TfrmUser::Execute(FbDataSet &dataSet) {
    // If the current user is not an administrator, this raises and no dialog opens.
    dtmMain->CheckAdmin();
    return ExecuteForm<TfrmUser>(
        [&](TfrmUser &d) {
            d.Load(dataSet);
        },
        [&](TfrmUser &d) { d.Store(dataSet); });
}
