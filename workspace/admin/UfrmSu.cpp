/*
 * Lets the user pick a login from the list of tUser names, or type one, and accepts it only when a
 * tUser row with exactly that name exists. Execute fills the list through Open before the dialog
 * shows, and on OK copies the edit's text into name. The OK button runs Check first: if Check
 * raises, its message is shown and the dialog stays open; otherwise TryAccept follows. Both
 * queries share qryUser on the main database's read transaction, and each query closes it when
 * done.
 */
#include "UfrmSu.h"

#include "AppServices.h"
#include "Exceptions.h"
#include "UdtmMain.h"

#include <QComboBox>
#include <QVBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

TfrmSu::TfrmSu(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmSu"));
    setWindowTitle(QStringLiteral("Смена пользователя"));
    qryUser.setDatabase(&dtmMain->dtbMain);
    qryUser.setTransaction(&dtmMain->trnRead);
    auto *form = new QVBoxLayout(Bevel1);
    auto *label = new QLabel(QStringLiteral("Имя пользователя:"), Bevel1);
    edtUser = new QComboBox(Bevel1);
    edtUser->setObjectName(QStringLiteral("edtUser"));
    edtUser->setEditable(true);
    edtUser->setInsertPolicy(QComboBox::NoInsert);
    edtUser->setMinimumWidth(240);
    label->setBuddy(edtUser);
    form->addWidget(label);
    form->addWidget(edtUser);
    // The default OK handler is taken off so that Check runs before acceptance; if it stayed
    // connected, both handlers would fire.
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
}

void TfrmSu::Open() {
    qryUser.close();
    qryUser.setSql(QStringLiteral("select \"fName\" from \"tUser\" order by \"fName\""));
    qryUser.execute();
    QStringList names;
    for (; !qryUser.eof(); qryUser.next())
        names << qryUser.value(0).toString().trimmed();
    qryUser.close();
    edtUser->addItems(names);
    // Nothing is preselected: the edit starts empty, so the user has to choose or type a name.
    edtUser->setCurrentIndex(-1);
    edtUser->setEditText(QString());
}

void TfrmSu::Check() {
    const QString name = edtUser->currentText();
    qryUser.close();
    qryUser.setSql(QStringLiteral("select * from \"tUser\" where \"fName\" = :\"aName\""));
    qryUser.setParam(QStringLiteral("aName"), Variant(name));
    qryUser.execute();
    // The result is read before close, because close drops the row set.
    const bool none = qryUser.eof();
    qryUser.close();
    if (none) throw Exception(QStringLiteral("Пользователь \"") + name + QStringLiteral("\" не существует"));
}

bool TfrmSu::Execute(QString &name) {
    return ExecuteForm<TfrmSu>(
        [](TfrmSu &d) {
            d.Open();
        },
        [&](TfrmSu &d) { name = d.edtUser->currentText(); });
}
