/*
 * Reminder part shared by record dialogs. AddFields declares a boolean Remind row and a
 * Remind_Advance time row in the remind layout, and Check and Advance find their editors,
 * returning null when the layout lacks them. Load reads the current user's reminder for the record
 * into m_id and m_on, and BeforeShow resets them for a new record and ties the advance editor's
 * enabled state to the check box. Save writes through pRemindUpdate or pObjectDelete, relies on
 * the state Load or BeforeShow left, and moves the record's other reminders to its new time.
 */
#include "UprgRemindFields.h"

#include "Exceptions.h"
#include "FbDataSet.h"
#include "FbStatement.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmDataDlg.h"
#include "UprgFieldControls.h"
#include "UqdLayout.h"
#include "UqdValue.h"
#include "UqdXTypes.h"
#include "UqdXmlDom.h"

#include <QCheckBox>
#include <QScopeGuard>
#include <cmath>

const QString TRemindFields::CheckName = QStringLiteral("Remind");
const QString TRemindFields::AdvanceName = QStringLiteral("Remind_Advance");

namespace {

void addField(TqdNode *fields, const QString &name, const QString &type, const QString &caption) {
    TqdNode *f = fields->AddChild(QStringLiteral("field"));
    f->AddChild(QStringLiteral("name"))->Content().SetString(name);
    f->AddChild(QStringLiteral("type"))->Content().SetString(type);
    f->AddChild(QStringLiteral("caption"))->Content().SetString(caption);
    f->AddChild(QStringLiteral("layout"))->Content().SetString(QStringLiteral("remind"));
}

QString currentUser() { return GetValueByPath(&dtmMain->Values(), QStringLiteral("aUser")).toString().trimmed(); }

// The advance is kept in minutes, but the time editor works in seconds: 15 minutes shows as 900.
void showAdvance(QWidget *editor, int minutes) { SetFieldControlValue(editor, xkTimeS, Variant(minutes * 60), Variant(ObjectID::None)); }

} // namespace

void TRemindFields::AddFields(TqdNode *extraFields) {
    addField(extraFields, CheckName, XKindName(xkBoolean), QStringLiteral("напомнить"));
    addField(extraFields, AdvanceName, XKindName(xkTimeS), QStringLiteral("за"));
}

QCheckBox *TRemindFields::Check(const TfrmDataDlg &dlg) {
    // Without a layout or a Remind row, the dialog has no reminder check box, and the callers then
    // skip it.
    if (!dlg.Layout || !dlg.Layout->HasRow(CheckName)) return nullptr;
    return qobject_cast<QCheckBox *>(dlg.Layout->RowByName(CheckName)->Editor());
}

QWidget *TRemindFields::Advance(const TfrmDataDlg &dlg) {
    if (!dlg.Layout || !dlg.Layout->HasRow(AdvanceName)) return nullptr;
    return qobject_cast<QWidget *>(dlg.Layout->RowByName(AdvanceName)->Editor());
}

void TRemindFields::Load(TfrmDataDlg &dlg) {
    QCheckBox *check = Check(dlg);
    QWidget *advance = Advance(dlg);
    m_id.clear();
    m_on = false;
    int minutes = DefaultAdvance;
    if (check) {
        // The user's own reminder; another user's stays his.
        FbStatement q(&dtmMain->dtbMain, dlg.DataSet->transaction());
        q.setAutoStartTransaction(true);
        q.setSql(QStringLiteral("select r.\"fObject\", r.\"fAdvance\", r.\"fActive\" from \"tRemind\" r "
                                "where (r.\"fRef\" = :\"aRef\") and (r.\"fUser\" = :\"aUser\") order by r.\"fActive\" desc, r.\"fObject\""));
        q.setParam(QStringLiteral("aRef"), Variant(dlg.RecordID()));
        q.setParam(QStringLiteral("aUser"), Variant(currentUser()));
        q.execute();
        const auto close = qScopeGuard([&q] { q.close(); });
        if (!q.eof()) {
            m_id = q.value(0).toString().trimmed();
            // A null advance keeps DefaultAdvance.
            if (!q.value(1).isNullOrEmpty()) minutes = q.value(1).toInt();
            // Only fActive equal to 1 counts as on; null or any other value is off.
            m_on = !q.value(2).isNullOrEmpty() && q.value(2).toInt() == 1;
        }
        check->setChecked(m_on);
    }
    if (advance) {
        showAdvance(advance, minutes);
        // Without a check box, the advance editor stays enabled; with one, it follows the box.
        advance->setEnabled(!check || check->isChecked());
    }
}

void TRemindFields::BeforeShow(TfrmDataDlg &dlg) {
    QCheckBox *check = Check(dlg);
    QWidget *advance = Advance(dlg);
    if (dlg.IsNew) {
        m_id.clear();
        m_on = false;
        if (check) check->setChecked(false);
        if (advance) showAdvance(advance, DefaultAdvance);
    }
    if (!check || !advance) return;
    advance->setEnabled(check->isChecked());
    // UniqueConnection keeps repeated shows from connecting the toggle more than once.
    QObject::connect(check, &QCheckBox::toggled, advance, &QWidget::setEnabled, Qt::UniqueConnection);
}

void TRemindFields::Save(TfrmDataDlg &dlg) {
    QCheckBox *check = Check(dlg);
    if (!check) return;
    const bool on = check->isChecked();
    int minutes = DefaultAdvance;
    if (QWidget *advance = Advance(dlg); advance && on) {
        const Variant secs = GetFieldControlValue(advance, xkTimeS, Variant(ObjectID::None));
        // Seconds are rounded to whole minutes: 90 s gives 2 (halves round away from zero) and 600
        // s gives 10. An empty editor gives 0.
        minutes = secs.isNullOrEmpty() ? 0 : static_cast<int>(std::llround(secs.toDouble() / 60.0));
    }
    const QString ref = dlg.RecordID();
    FbField *dateTime = dlg.DataSet->findField(QStringLiteral("fDateTime"));
    const Variant when = dateTime ? dateTime->value() : Variant::null();
    // Without a date the reminder would never come: said, and the typing kept.
    if (on && when.isNullOrEmpty()) throw Exception(QStringLiteral("Чтобы напомнить, укажите дату."));
    // The statement runs in the record's update transaction.
    FbStatement q(&dtmMain->dtbMain, dlg.DataSet->updateTransaction());
    const auto close = qScopeGuard([&q] { q.close(); });
    auto update = [&q, &ref, &when](const QString &id, const Variant &advance, const Variant &user, const Variant &active) {
        q.close();
        q.clearParams();
        // The record is not posted yet: its new time goes along.
        q.setSql(QStringLiteral("execute procedure \"pRemindUpdate\"(:\"aRemind\", :\"aRef\", :\"aAdvance\", :\"aUser\", :\"aDateTime\", :\"aActive\")"));
        q.setParam(QStringLiteral("aRemind"), Variant(id));
        q.setParam(QStringLiteral("aRef"), Variant(ref));
        q.setParam(QStringLiteral("aAdvance"), advance);
        q.setParam(QStringLiteral("aUser"), user);
        q.setParam(QStringLiteral("aDateTime"), when);
        q.setParam(QStringLiteral("aActive"), active);
        q.execute();
        q.close();
        dtmWork->AddOwnChange(id);
    };

    // Every other reminder of the entry follows its time, whoever set it;
    // the user's own one already done too, and stays done.
    // Those already in place are left alone.
    const bool mine = on || m_on;
    QVector<QPair<QString, Variant>> others;
    bool mineInPlace = false;
    q.setSql(QStringLiteral("select r.\"fObject\", r.\"fAdvance\", r.\"fActive\", "
                            "iif(r.\"fDateTime\" is not distinct from dateadd(-coalesce(r.\"fAdvance\", 0) minute to cast(:\"aWhen\" as timestamp)), 1, 0) "
                            "from \"tRemind\" r where r.\"fRef\" = :\"aRef\""));
    q.setParam(QStringLiteral("aRef"), Variant(ref));
    q.setParam(QStringLiteral("aWhen"), when);
    q.execute();
    for (; !q.eof(); q.next()) {
        const QString id = q.value(0).toString().trimmed();
        const bool inPlace = q.value(3).toInt() == 1;
        // While the user has a reminder on or had one on, that reminder is never put among the
        // others. It counts as in place only when its time matches, its advance equals the minutes
        // being saved, and its active flag is 1.
        if (mine && id == m_id)
            mineInPlace = inPlace && !q.value(1).isNullOrEmpty() && q.value(1).toInt() == minutes && !q.value(2).isNullOrEmpty() && q.value(2).toInt() == 1;
        else if (!inPlace)
            others.append({id, q.value(1)});
    }
    q.close();
    // With no date, no other reminder is moved.
    if (!when.isNullOrEmpty())
        for (const auto &[id, advance] : others) update(id, advance, Variant::null(), Variant::null());

    if (on && mineInPlace) {
        // Nothing of it changed.
    } else if (on) {
        // A first reminder gets a new key from the gObject generator; an existing one is updated
        // under its own key.
        update(m_id.isEmpty() ? dtmMain->NewObjectIDWork(QStringLiteral("gObject")) : m_id, Variant(minutes), Variant(currentUser()), Variant(1));
    } else if (!m_id.isEmpty() && m_on) {
        // Clearing the box removes the reminder.
        q.clearParams();
        q.setSql(QStringLiteral("execute procedure \"pObjectDelete\"(:\"aObject\", 0)"));
        q.setParam(QStringLiteral("aObject"), Variant(m_id));
        q.execute();
        q.close();
    }
    // The record's key goes to AddOwnChange after every save that gets this far, just as update
    // passes each reminder it writes.
    dtmWork->AddOwnChange(ref);
}
