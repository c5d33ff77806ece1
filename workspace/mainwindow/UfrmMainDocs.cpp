// The main window's part in documents that the document program sends.
#include "UfrmMain.h"

#include "AppServices.h"
#include "FbStatement.h"
#include "MoneyValue.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfmeContact.h"
#include "UfmeSection.h"
#include "UfrmSelectContact.h"
#include "UprgDocProgram.h"
#include "UqdScheme.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QScopeGuard>

namespace {

// Each key names a group of rows in "tRefStr": fTable holds one of these keys, fField the id sent
// by the document program, and fValue the id chosen here for it (a contact for a firm, an event
// type for a document type).
const QString FirmMap = QStringLiteral("ext-hx7-firm");
const QString TypeMap = QStringLiteral("ext-hx7-type");

// fValue of the mapping row; exists tells whether there is one.
QString MappedValue(const QString &table, const QString &field, bool &exists) {
    FbStatement q(&dtmMain->dtbMain, &dtmMain->trnWorkRead);
    q.setAutoStartTransaction(true);
    q.setSql(QStringLiteral("select r.\"fValue\" from \"tRefStr\" r where (r.\"fTable\" = :\"aTable\") and (r.\"fField\" = :\"aField\")"));
    q.setParam(QStringLiteral("aTable"), Variant(table));
    q.setParam(QStringLiteral("aField"), Variant(field));
    q.execute();
    // A row whose fValue is NULL or empty still sets exists, so the caller later updates that row
    // instead of inserting a second one for the same table and field.
    exists = !q.eof();
    const QString value = exists && !q.value(0).isNullOrEmpty() ? q.value(0).toString().trimmed() : QString();
    q.close();
    return value;
}

// The statement is reused for both mappings and afterwards for the event insert, so it is closed
// and its parameters cleared first; a parameter left over from the insert form would otherwise
// still be bound under the update form.
void StoreMapping(FbStatement &q, const QString &table, const QString &field, const QString &value, bool exists) {
    q.close();
    q.clearParams();
    if (exists) {
        q.setSql(QStringLiteral("update \"tRefStr\" r set r.\"fValue\" = :\"aValue\" where (r.\"fTable\" = :\"aTable\") and (r.\"fField\" = :\"aField\")"));
    } else {
        q.setSql(QStringLiteral("insert into \"tRefStr\" (\"fObject\", \"fTable\", \"fField\", \"fValue\") values (:\"aObject\", :\"aTable\", :\"aField\", :\"aValue\")"));
        // Only the insert needs a row id; the update finds its row by table and field.
        q.setParam(QStringLiteral("aObject"), Variant(dtmMain->NewID()));
    }
    q.setParam(QStringLiteral("aTable"), Variant(table));
    q.setParam(QStringLiteral("aField"), Variant(field));
    q.setParam(QStringLiteral("aValue"), Variant(value));
    q.execute();
    q.close();
}

} // namespace

void TfrmMain::Ipc_Exchange() {
    // Runs on every way out, including the early returns and a caught exception, so the next
    // message is accepted even after a failure.
    auto done = qScopeGuard([this] {
        IpcBusy = false;
        IpcReady = true;
    });
    try {
        // The handler reads only this local copy, not IpcRecord itself.
        const TqdIpcRecord r = IpcRecord;
        if (r.Version() != TqdIpcRecord::CurrentVersion)
            throw Exception(QStringLiteral("TfrmMain.Ipc_Exchange: unsupported IPC version, expected %1 but received %2")
                                .arg(TqdIpcRecord::CurrentVersion)
                                .arg(r.Version()));
        // An empty path leaves the stored program path as it was.
        const QString exe = r.ExePath();
        if (!exe.isEmpty()) {
            // The path came from another process: only a real program is kept.
            if (IsStartableExecutable(exe))
                dtmMain->Settings()->ForceChild(QStringLiteral("hx"))->ForceChild(QStringLiteral("hx7exe"))->Content().SetString(exe);
            else
                AppendLogLine(QStringLiteral("ipc sender's path is no startable program, not kept: ") + exe);
        }
        const QString command = r.Command();
        if (command.compare(QLatin1String("attach-doc"), Qt::CaseInsensitive) == 0) {
            const QString type = r.DocType(), id = r.DocId(), title = r.DocTitle(), firmId = r.FirmId(), firm = r.FirmName();
            const double amount = r.Amount();
            if (QWidget *active = QApplication::activeWindow()) {
                active->raise();
                active->activateWindow();
            }
            // A document that already has an attachment is only shown, so sending the same
            // document twice makes no second event.
            if (GoToAttachedDocument(id, type)) return;
            if (firmId.size() != 12) throw Exception(QStringLiteral("Неправильный идентификатор организации"));
            // Nothing could open a reference without them.
            if (id.size() != 12 || type.isEmpty()) throw Exception(QStringLiteral("Отстутсвуют сведения о документе"));
            // The event would read "на сумму nan".
            if (!IsMoneyValue(amount)) throw Exception(QStringLiteral("Неправильная сумма документа: ") + MoneyValueProblem(amount));
            bool firmKnown = false, typeKnown = false;
            // Both values may come back empty for a firm or type never seen before; the chooser
            // then starts from empty fields.
            QString contact = MappedValue(FirmMap, firmId, firmKnown);
            QString eventType = MappedValue(TypeMap, type, typeKnown);
            // Cancelling the chooser ends here, before anything is written.
            if (!TfrmSelectContact::Execute(firm, eventType, contact, title)) return;

            FbStatement q(&dtmMain->dtbMain, &dtmMain->trnWorkWrite);
            // The mappings commit in their own transaction, before the 12-character check below,
            // so the choice is remembered for the next document even when no event follows.
            dtmMain->trnWorkWrite.commitOrRollback([&] {
                StoreMapping(q, FirmMap, firmId, contact, firmKnown);
                StoreMapping(q, TypeMap, type, eventType, typeKnown);
            });
            // An empty or partial choice stores its mapping but creates no event.
            if (contact.size() != 12 || eventType.size() != 12) return;
            const QString event = dtmMain->NewID();
            // The event is this program's own: the change poll leaves it out.
            dtmWork->AddOwnChange(event);
            dtmMain->trnWorkWrite.commitOrRollback([&] {
                // Closes the statement even when a step throws, so the rollback does not meet an
                // open cursor.
                auto close = qScopeGuard([&q] { q.close(); });
                q.close();
                q.clearParams();
                // The event insert comes from the scheme's "Event" dataset, so its parameter list
                // depends on the scheme; fProject is therefore set only where that statement has
                // it.
                q.setSql(DatasetQuery(dtmMain->DatasetByName(QStringLiteral("Event")), QStringLiteral("insert")));
                q.setParam(QStringLiteral("fObject"), Variant(event));
                q.setParam(QStringLiteral("fRef"), Variant(contact));
                q.setParam(QStringLiteral("fDateTime"), Variant::fromDateTime(QDateTime::currentDateTime()));
                q.setParam(QStringLiteral("fType"), Variant(ObjectID::None));
                q.setParam(QStringLiteral("fType2"), Variant(eventType));
                if (q.hasParam(QStringLiteral("fProject"))) q.setParam(QStringLiteral("fProject"), Variant(ObjectID::None));
                q.setParam(QStringLiteral("fContact"), Variant(contact));
                // Formatted by the default locale with two decimals, e.g. a title "Счёт 15" with
                // amount 1234.5 under an English locale reads "Счёт 15 на сумму 1,234.50".
                q.setParam(QStringLiteral("fDesc"), Variant(title + QStringLiteral(" на сумму ") + QLocale().toString(amount, 'f', 2)));
                q.execute();
                q.close();
                q.clearParams();
                // The attachment hangs on the new event through fRef; fExt0 and fExt1 carry the
                // document id and type that GoToAttachedDocument searches by.
                q.setSql(QStringLiteral("execute procedure \"pAttachInsert\"(:\"fObject\", :\"fRef\", :\"fName\", :\"fDocName\", :\"fContent\", "
                                        ":\"fExt0\", :\"fExt1\", :\"fExt2\", :\"fExt3\")"));
                q.setParam(QStringLiteral("fObject"), Variant(dtmMain->NewID()));
                q.setParam(QStringLiteral("fRef"), Variant(event));
                q.setParam(QStringLiteral("fName"), Variant(title + QStringLiteral(".hx7")));
                q.setParam(QStringLiteral("fDocName"), Variant(QString()));
                q.setParam(QStringLiteral("fContent"), Variant(QStringLiteral("Object=") + id + QStringLiteral("\r\nType=") + type + QStringLiteral("\r\n")));
                q.setParam(QStringLiteral("fExt0"), Variant(id));
                q.setParam(QStringLiteral("fExt1"), Variant(type));
                q.setParam(QStringLiteral("fExt2"), Variant::null());
                q.setParam(QStringLiteral("fExt3"), Variant::null());
                q.execute();
            });
            // The main window is the active form: no other window is, and
            // the chooser that just closed may not have handed activation back yet.
            QWidget *active = QApplication::activeWindow();
            if (!QApplication::activeModalWidget() && (active == this || !active)) {
                TdtmWork &w = *dtmWork;
                if (w.qryContact.isActive()) w.qryContact.locate(QStringLiteral("fObject"), Variant(contact));
                if (fmeContact) fmeContact->ResetEventWords();
                w.SyncDetails();
                if (w.qryEvent.isActive()) {
                    dtmMain->RefreshDataSet(w.qryEvent);
                    w.qryEvent.locate(QStringLiteral("fObject"), Variant(event));
                }
            }
        } else if (command.compare(QLatin1String("go-doc"), Qt::CaseInsensitive) == 0) {
            const QString type = r.DocType(), id = r.DocId();
            // A minimized window is restored first, otherwise raise and activateWindow would leave
            // it hidden.
            if (isMinimized()) showNormal();
            raise();
            activateWindow();
            GoToAttachedDocument(id, type);
        }
    } catch (const std::exception &e) {
        // Any std::exception from the steps above ends here and is shown; the guard at the top
        // still resets the flags.
        AppServices::ShowException(e);
    }
}

// Returns true when some attachment carries this document id and type, whether or not its contact
// could be selected in the list; false on empty arguments or no match.
bool TfrmMain::GoToAttachedDocument(const QString &docId, const QString &docType) {
    if (docId.isEmpty() || docType.isEmpty()) return false;
    TdtmWork &w = *dtmWork;
    FbStatement q(&dtmMain->dtbMain, &dtmMain->trnWorkRead);
    q.setAutoStartTransaction(true);
    // The left join keeps an attachment whose event row is gone; its contact then reads empty.
    // With several matches the one with the lowest fObject is taken.
    q.setSql(QStringLiteral("select first 1 a.\"fRef\", e.\"fContact\" from \"tAttach\" a left join \"tEvent\" e on (e.\"fObject\" = a.\"fRef\") "
                            "where (a.\"fExt0\" = :\"aDoc\") and (a.\"fExt1\" = :\"aType\") order by a.\"fObject\""));
    q.setParam(QStringLiteral("aDoc"), Variant(docId));
    q.setParam(QStringLiteral("aType"), Variant(docType));
    q.execute();
    if (q.eof()) return false;
    const QString event = q.value(0).isNullOrEmpty() ? QString() : q.value(0).toString().trimmed();
    const QString contact = q.value(1).isNullOrEmpty() ? QString() : q.value(1).toString().trimmed();
    q.close();
    // The event is selected only after its contact was found, since SyncDetails reloads the event
    // list for the current contact.
    if (w.qryContact.isActive() && w.qryContact.locate(QStringLiteral("fObject"), Variant(contact))) {
        w.SyncDetails();
        if (w.qryEvent.isActive()) w.qryEvent.locate(QStringLiteral("fObject"), Variant(event));
    }
    return true;
}
