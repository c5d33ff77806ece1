#pragma once
#include <optional>
#include "FbDataSet.h"
#include "UfrmDialog.h"
#include "UqdTextUtils.h"

#include <functional>

class QLabel;
class QLineEdit;
class TNewDBLookupComboBox;
class TQDDBGrid;

// "Выбор контакта": the contact and the event type for a document that the
// document program sent; contacts whose names are most like the firm's come first.
class TfrmSelectContact : public TfrmDialog, public TModalHook<TfrmSelectContact> {
    Q_OBJECT
public:
    explicit TfrmSelectContact(QWidget *owner = nullptr);
    ~TfrmSelectContact() override;

    QLabel *lblName;
    QLineEdit *edtName;
    TQDDBGrid *grdContact;
    QLabel *lblEventType;
    QLineEdit *edtDocName;
    TNewDBLookupComboBox *edtEventType;
    FbDataSet qryContact;
    FbDataSet qryEventType;
    TqdExStringArray Words;
    std::optional<TextLikeness> Likeness;   // of Words, made once they are set

    // contact and eventType in: proposed (a 12-character identifier counts),
    // out: chosen. False on Cancel.
    static bool Execute(const QString &firmName, QString &eventType, QString &contact, const QString &docTitle);
    // The contacts' query: the user's group only unless all may be viewed.
    static QString ContactSql(bool viewAll);

    QString EventTypeID() const;
    void UpdateOK();

private:
    void AppendType(Variant &id);
    void EditType(bool &accept);
    void DeleteType(bool &accept);
};
