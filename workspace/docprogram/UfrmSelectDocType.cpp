/*
 * Shows the document kinds of Kinds() in a list and returns the code of the chosen one. The list
 * rows are added in the table's order, so a row index is also an index into Kinds(), and Execute
 * maps the selection back that way. A double-click on a row acts as OK.
 */
#include "UfrmSelectDocType.h"

#include <QApplication>
#include <QFrame>
#include <QListWidget>
#include <QTimer>
#include <QVBoxLayout>

const QList<TfrmSelectDocType::Kind> &TfrmSelectDocType::Kinds() {
    static const QList<Kind> kinds{
        {"Платежное поручение", 10}, {"Приходный ордер", 20}, {"Расходный ордер", 30}, {"Счет", 40},
        {"Накладная", 50}, {"Счет-фактура", 60}, {"Доверенность", 70}, {"Прайс-лист", 80},
        {"Ценники", 90}, {"Объяв. на взнос нал.", 100}, {"Форма СБ РФ ПД-4", 110}, {"Акт выполненных работ", 120},
        {"Авансовый отчет", 140}, {"Платежное требование", 150}, {"Товарный чек", 160}, {"Договор", 170}};
    return kinds;
}

TfrmSelectDocType::TfrmSelectDocType(QWidget *owner) : TfrmDialog(owner) {
    setObjectName(QStringLiteral("frmSelectDocType"));
    setWindowTitle(QStringLiteral("Вставить документ"));
    auto *l = new QVBoxLayout(Bevel1);
    l->setContentsMargins(4, 4, 4, 4);
    lbxType = new QListWidget(Bevel1);
    lbxType->setObjectName(QStringLiteral("lbxType"));
    // The rows must stay in Kinds() order: Execute reads the code at the same index.
    for (const Kind &k : Kinds()) lbxType->addItem(QString::fromUtf8(k.Name));
    l->addWidget(lbxType);
    // A double-click takes the same path as the OK button.
    connect(lbxType, &QListWidget::itemDoubleClicked, this, [this] { btnOKClick(); });
    resize(280, 360);
}

int TfrmSelectDocType::Execute() {
    QWidget *owner = QApplication::activeWindow();
    // The dialog gets a parent only when the active window is visible.
    TfrmSelectDocType dlg(owner && owner->isVisible() ? owner : nullptr);
    ArmModalHook(dlg);
    if (dlg.exec() != QDialog::Accepted) return -1;
    const int row = dlg.lbxType->currentRow();
    QListWidgetItem *item = dlg.lbxType->currentItem();
    // Even after OK, there is no code when no row is current or the current row is not selected.
    if (row < 0 || !item || !item->isSelected()) return -1;
    // The codes are not consecutive. Row 12, "Авансовый отчет", gives 140, and no kind has 130.
    return Kinds().at(row).Code;
}
