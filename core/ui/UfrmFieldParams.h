#pragma once
#include "UfrmDialog.h"

#include <QStringList>
#include <functional>

class QComboBox;
class QLineEdit;

// The user field types, index 0 to 6: Xtype and display name.
const QStringList &UserFieldXTypes();
const QStringList &UserFieldTypeNames();
// Index of an Xtype or display name (any case); 0 for one not in the table.
int UserFieldTypeOfXType(const QString &xtype);
int UserFieldTypeOfName(const QString &name);
// A field name begins with a Latin letter or "_" and goes on with Latin
// letters, digits and "_".
bool IsValidFieldName(const QString &name);

// "Настройка поля": name, type and caption of one user field.
class TfrmFieldParams : public TfrmDialog, public TModalHook<TfrmFieldParams> {
    Q_OBJECT
public:
    explicit TfrmFieldParams(QWidget *owner = nullptr);

    QLineEdit *edtName = nullptr;
    QComboBox *cmbType = nullptr;
    QLineEdit *edtCaption = nullptr;

    // True on OK with the edited values; name and type change only when editable.
    static bool Execute(QString &name, int &typeIndex, bool editable, QString &caption);

    void SetEditable(bool editable);
    // Raises "Имя поля содержит недопустимые символы".
    void Check() const;
};
