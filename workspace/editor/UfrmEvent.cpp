/*
 * Event dialog built on the attach dialog, where each override calls its base first and then adds
 * the event's own steps. SetArgs must run before InitNew, because it stores the owner key that a
 * new record's fRef takes. LoadControls keeps the questionnaire, result and done flag read from
 * the record, so SaveControls can write them back when the layout shows no editor for them. Saving
 * also runs pEventChange for the owner. FillTimeMenu fills the time popup with half-hour slots
 * after the latest event of the chosen day.
 */
#include "UfrmEvent.h"

#include "DateTimeTimeField.h"
#include "Exceptions.h"
#include "FbDataSet.h"
#include "UdtmMain.h"
#include "UdtmWork.h"

#include <QMenu>

TfrmEvent::TfrmEvent(QWidget *owner) : TfrmAttachDlg(owner) { setWindowTitle(QStringLiteral("Событие")); }

void TfrmEvent::SetArgs(const QVector<Variant> &args) {
    TfrmAttachDlg::SetArgs(args);
    // The base SetArgs has already run when an empty argument list throws here; the owner key is
    // the first argument.
    if (args.isEmpty()) throw Exception(QStringLiteral("invalid event exec call"));
    Owner = args.first().toString();
}

void TfrmEvent::AddExtraFields() {
    TfrmAttachDlg::AddExtraFields();
    DateTimeTime::AddField(ExtraFields, QStringLiteral("time_0"));
    TRemindFields::AddFields(ExtraFields);
}

void TfrmEvent::InitNew() {
    TfrmAttachDlg::InitNew();
    DataSet->fieldByName(QStringLiteral("fRef"))->setValue(Variant(Owner));
}

void TfrmEvent::LoadControls() {
    TfrmAttachDlg::LoadControls();
    DateTimeTime::Load(*this);
    Remind.Load(*this);
    Form = DataSet->fieldByName(QStringLiteral("fForm"))->asString();
    Result = DataSet->fieldByName(QStringLiteral("fResult"))->asString();
    FbField *done = DataSet->fieldByName(QStringLiteral("fFormDone"));
    // A null fFormDone counts as not done, and any nonzero integer counts as done.
    FormDone = !done->isNull() && done->asInteger() != 0;
}

void TfrmEvent::SaveControls() {
    TfrmAttachDlg::SaveControls();
    // A new event's editors were never loaded: its questionnaire stays the
    // pre-posted none, an empty key would name no questionnaire.
    if (IsNew) Form = DataSet->fieldByName(QStringLiteral("fForm"))->asString();
    DateTimeTime::Save(*this);
    // A field the layout placed has just been written from its editor; what
    // the user typed there stays.
    auto keep = [this](const QString &name, const Variant &value) {
        // The field name is the row name with an f prefix, so the row Form writes fForm.
        if (!Layout->HasRow(name)) DataSet->fieldByName(u'f' + name)->setValue(value);
    };
    // No questionnaire read as an empty key names none: it stays null.
    keep(QStringLiteral("Form"), Form.trimmed().isEmpty() ? Variant::null() : Variant(Form));
    keep(QStringLiteral("Result"), Variant(Result));
    keep(QStringLiteral("FormDone"), Variant(FormDone ? 1 : 0));
    Remind.Save(*this);
    // pEventChange runs with the owner key fRef after the event's fields and reminder are written.
    // The shared qryWrite is closed before and after the call.
    FbStatement &q = dtmWork->qryWrite;
    q.close();
    q.setSql(QStringLiteral("execute procedure \"pEventChange\"(:\"aRef\")"));
    q.setParam(QStringLiteral("aRef"), DataSet->fieldByName(QStringLiteral("fRef"))->value());
    q.execute();
    q.close();
}

void TfrmEvent::BeforeShow() {
    TfrmAttachDlg::BeforeShow();
    Remind.BeforeShow(*this);
    if (!IsNew) return;
    // A new event opens on today's date, but only when the layout shows the date row.
    if (Layout->HasRow(QStringLiteral("DateTime"))) SetFieldValue(QStringLiteral("DateTime"), Variant::fromDate(DateValue::today()));
    DateTimeTime::ShowNow(*this);
}

void TfrmEvent::FillTimeMenu() {
    double day = 0;
    if (Layout && Layout->HasRow(QStringLiteral("DateTime"))) {
        try {
            const Variant v = GetFieldValue(QStringLiteral("DateTime"));
            // Only the whole-day part of the date is kept. An empty date, or one that throws on
            // reading, leaves day 0.
            if (!v.isNullOrEmpty()) day = std::floor(v.toDateValue());
        } catch (const std::exception &) {
            day = 0;
        }
    }
    pumTime->clear();
    // The latest event of the day, whoever booked it.
    double last = 0.25;
    try {
        FbStatement &q = dtmWork->qryRead;
        q.close();
        q.setSql(QStringLiteral("select max(\"fDateTime\") from \"tEvent\" where (\"fDateTime\" >= cast(:\"aFrom\" as date)) "
                                "and (\"fDateTime\" < cast(:\"aTo\" as date))"));
        // The day's bounds go to the query as yyyy-MM-dd text that the query casts to dates,
        // covering day up to but not including day + 1.
        q.setParam(QStringLiteral("aFrom"), Variant(DateValue::toDate(day).toString(QStringLiteral("yyyy-MM-dd"))));
        q.setParam(QStringLiteral("aTo"), Variant(DateValue::toDate(day + 1).toString(QStringLiteral("yyyy-MM-dd"))));
        q.execute();
        const Variant v = q.eof() ? Variant::null() : q.value(0);
        q.close();
        if (!v.isNullOrEmpty()) last = v.toDateValue();
    } catch (const std::exception &) {
        // A failed read leaves last at 0.25 of a day, which is 360 minutes or 06:00.
        dtmWork->qryRead.close();
    }
    double part = last - std::floor(last);
    if (part < 0.25) part = 0.25;
    const int total = static_cast<int>(std::lround(part * 24 * 60));
    const int hour = total / 60, minute = total % 60;
    // The first slot is the next half hour after the last event. For example, 0.4 of a day is 576
    // minutes (9:36); minute 36 is at least 30, so the first slot is 600 (10:00). A time of 9:10
    // gives 9:30, and no event gives 6:00, which leads to 6:30.
    int minutes = minute < 30 ? hour * 60 + 30 : (hour + 1) * 60;
    QAction *now = pumTime->addAction(QStringLiteral("Сейчас"));
    connect(now, &QAction::triggered, this, [this] { mitNowItemClick(); });
    pumTime->setDefaultAction(now);
    pumTime->addSeparator();
    // The Now item and its separator are always added before this check, so a late last event
    // leaves only Now.
    if (minutes >= 24 * 60) return;
    // The loop stops before 23:30, so the last slot offered is 23:00.
    for (; minutes < 23 * 60 + 30; minutes += 30) {
        const QString caption = QTime(minutes / 60, minutes % 60).toString(QStringLiteral("hh:mm"));
        QAction *a = pumTime->addAction(caption);
        connect(a, &QAction::triggered, this, [this, caption] { mitTimeItemClick(caption); });
    }
}
