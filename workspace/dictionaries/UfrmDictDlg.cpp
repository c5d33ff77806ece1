/*
 * A record editor whose table and caption come from dialog parameters. TableName reads "TableName"
 * on the first call and caches it, even when it is empty; BeforeShow sets the title from
 * "FormCaption".
 */
#include "UfrmDictDlg.h"

TfrmDictDlg::TfrmDictDlg(QWidget *owner) : TfrmDataDlg(owner) { setObjectName(QStringLiteral("frmDictDlg")); }

QString TfrmDictDlg::TableName() const {
    if (!m_tableRead) {
        m_tableName = GetParam(QStringLiteral("TableName")).toString();
        m_tableRead = true;
    }
    return m_tableName;
}

void TfrmDictDlg::BeforeShow() { setWindowTitle(GetParam(QStringLiteral("FormCaption")).toString()); }
