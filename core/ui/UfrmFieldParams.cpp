/*
 * Holds the user field types, with Xtype and display name sharing indexes 0 to 6, lookups into
 * them, the field-name rule, and the dialog that edits one field's name, type and caption. The
 * dialog's OK first runs Check on the name, showing the raised exception and staying open on
 * failure, then calls TryAccept for Validate. Execute loads the values, shows the dialog modally
 * through ExecuteForm and copies them back on OK.
 */
#include "UfrmFieldParams.h"

#include "AppServices.h"
#include "Exceptions.h"
#include "UqdXTypes.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

const QStringList &UserFieldXTypes() {
    // Index i here and in UserFieldTypeNames must describe the same type; the dialog's combo box
    // items follow the same order.
    static const QStringList types{XKindName(xkStringS), XKindName(xkStringM), XKindName(xkStringL), XKindName(xkDateTime),
                                   XKindName(xkInteger), XKindName(xkRefStr),  XKindName(xkMultiCase)};
    return types;
}

const QStringList &UserFieldTypeNames() {
    static const QStringList names{QStringLiteral("строка"), QStringLiteral("длинная строка"), QStringLiteral("текст"),
                                   QStringLiteral("дата"),   QStringLiteral("целое число"),    QStringLiteral("список"),
                                   QStringLiteral("выбор")};
    return names;
}

namespace {
int indexIn(const QStringList &list, const QString &value) {
    for (int i = 0; i < list.size(); ++i)
        if (list.at(i).compare(value, Qt::CaseInsensitive) == 0) return i;
    // No match gives 0, the first type, rather than -1, so a result can always index both tables.
    return 0;
}
// Only ASCII letters count, so Cyrillic letters fail the name rule.
bool latin(QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_'; }
} // namespace

int UserFieldTypeOfXType(const QString &xtype) { return indexIn(UserFieldXTypes(), xtype); }
int UserFieldTypeOfName(const QString &name) { return indexIn(UserFieldTypeNames(), name); }

bool IsValidFieldName(const QString &name) {
    // Examples: "_Note2" passes, "2Note" fails on its first character, "My-Field" fails at "-",
    // and an empty name fails.
    if (name.isEmpty() || !latin(name.at(0))) return false;
    for (QChar c : name)
        if (!latin(c) && !(c >= u'0' && c <= u'9')) return false;
    return true;
}

TfrmFieldParams::TfrmFieldParams(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmFieldParams"));
    setWindowTitle(QStringLiteral("Настройка поля"));
    auto *form = new QFormLayout(Bevel1);
    edtName = new QLineEdit(Bevel1);
    edtName->setObjectName(QStringLiteral("edtName"));
    cmbType = new QComboBox(Bevel1);
    cmbType->setObjectName(QStringLiteral("cmbType"));
    cmbType->addItems(UserFieldTypeNames());
    edtCaption = new QLineEdit(Bevel1);
    edtCaption->setObjectName(QStringLiteral("edtCaption"));
    edtCaption->setMinimumWidth(220);
    form->addRow(QStringLiteral("Название"), edtName);
    form->addRow(QStringLiteral("Тип"), cmbType);
    form->addRow(QStringLiteral("Обозначение"), edtCaption);
    // The base handler is disconnected so that OK does not also call TryAccept without checking
    // the name first.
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

void TfrmFieldParams::SetEditable(bool editable) {
    edtName->setEnabled(editable);
    cmbType->setEnabled(editable);
}

void TfrmFieldParams::Check() const {
    if (!IsValidFieldName(edtName->text())) throw Exception(QStringLiteral("Имя поля содержит недопустимые символы"));
}

bool TfrmFieldParams::Execute(QString &name, int &typeIndex, bool editable, QString &caption) {
    return ExecuteForm<TfrmFieldParams>(
        [&](TfrmFieldParams &d) {
            d.edtName->setText(name);
            // An out-of-range type is clamped to 0..6, so 9 shows type 6 and -1 shows type 0.
            d.cmbType->setCurrentIndex(qBound(0, typeIndex, int(UserFieldTypeNames().size()) - 1));
            d.edtCaption->setText(caption);
            // With editable false, name and type cannot be changed, so they come back as they were
            // passed in.
            d.SetEditable(editable);
        },
        [&](TfrmFieldParams &d) {
            name = d.edtName->text();
            typeIndex = d.cmbType->currentIndex();
            caption = d.edtCaption->text();
        });
}
