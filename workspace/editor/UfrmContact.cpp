/*
 * Constructs the contact record editor; its only own step is the window title.
 */
#include "UfrmContact.h"

TfrmContact::TfrmContact(QWidget *owner) : TfrmDataDlg(owner) { setWindowTitle(QStringLiteral("Контакт")); }
