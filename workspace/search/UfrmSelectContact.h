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
    bool ListedByIndex = false;             // the list read through the name index
    std::optional<TextLikeness> Likeness;   // of Words, made once they are set

    // contact and eventType in: proposed (a 12-character identifier counts),
    // out: chosen. False on Cancel.
    static bool Execute(const QString &firmName, QString &eventType, QString &contact, const QString &docTitle);
    // The contacts' query: the user's group only unless all may be viewed.
    static QString ContactSql(bool viewAll);
    // The same contacts in the order of their names (then keys), read along
    // the name index.
    static QString ContactsByNameSql(bool viewAll);
    // The fragment statement and its fragments (bound as "f0", "f1", ...)
    // that find every contact whose name may share a word with the firm's
    // words; false when the name index is missing or would read more than a
    // scan of every contact.
    static bool LikeNamesSql(const TqdExStringArray &words, bool viewAll, QString &sql, QStringList &fragments);
    // Off: every contact is read and scored, as in a database without the
    // name index.
    static inline bool UseNameIndex = true;

    QString EventTypeID() const;
    void UpdateOK();

private:
    // The contacts sharing a word with the firm's first, by likeness, read
    // through the name fragments, then the others by name as the list reads
    // them; false when the index cannot narrow them.
    bool OpenByNameIndex(bool viewAll);
    // Every contact read and scored here.
    void OpenByScan(bool viewAll);
    void AppendType(Variant &id);
    void EditType(bool &accept);
    void DeleteType(bool &accept);
};
