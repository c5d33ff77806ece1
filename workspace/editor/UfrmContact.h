/*
 * A record editor whose layout, loading and saving come from TfrmDataDlg, bound to the Contact
 * table through TableName.
 */
#pragma once
#include "UfrmDataDlg.h"

// The contact dialog.
class TfrmContact : public TfrmDataDlg {
    Q_OBJECT
public:
    explicit TfrmContact(QWidget *owner = nullptr);
    QString TableName() const override { return QStringLiteral("Contact"); }

};
