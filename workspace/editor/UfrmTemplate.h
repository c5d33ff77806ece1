#pragma once
#include "UfrmDialog.h"

#include <functional>

class QAction;
class QMenu;
class QPlainTextEdit;
class TQDDBGrid;
class TqdFIBDataSet;

// Picks a text template for a memo field; an administrator also stores the
// text confirmed as a new template.
class TfrmTemplate : public TfrmDialog, public TModalHook<TfrmTemplate> {
    Q_OBJECT
public:
    explicit TfrmTemplate(QWidget *owner = nullptr);
    ~TfrmTemplate() override;

    TQDDBGrid *QDDBGrid1;
    QPlainTextEdit *edtValue;
    TqdFIBDataSet *qryTemplate;
    QMenu *pumTemplate;
    QAction *mitDelete;

    // text in: the memo's text; out on OK: the text chosen or written.
    static bool Execute(const QString &tableName, const QString &fieldName, QString &text);

    void mitDeleteClick();
    // Stores the confirmed text as a template when it is new (administrators).
    void StoreTemplate();

private:
    void Open(const QString &tableName, const QString &fieldName, const QString &text);
    void CurrentChanged(int row);

    QString m_tableName, m_fieldName;
    bool m_following = false;
};
