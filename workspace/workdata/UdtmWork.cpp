/*
 * Holds the work pages' data sets: contacts with their offices, people and events, projects with
 * stages, the calendar, event lists and reminders, plus helper statements. The constructor wires
 * each set's transaction, key field and hooks. DataModuleCreate then registers the sets as values
 * and loads their statements, leaving the opening to the pages. Moving through contacts rebinds
 * the detail variables and arms a 100 ms single-shot timer, whose SyncDetails refreshes only the
 * detail lists that no longer match. Rights decide filters and parameters as lists open, and a
 * per-column read mask marks contact field reads as handled for users who may not edit the row.
 */
#include "UdtmWork.h"

#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UdtmMainUi.h"
#include "UqdScheme.h"
#include "UqdValue.h"
#include "UqdVarUtils.h"
#include "UprgGuards.h"

#include <QApplication>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QPixmap>
#include <QScopeGuard>

// Points to the first instance created; that instance's destructor clears it.
TdtmWork *dtmWork = nullptr;

namespace {
TdtmMain &main() {
    // Each helper here reaches the main module through this check, so work-module calls throw when
    // that module is absent.
    if (!dtmMain) throw Exception(QStringLiteral("The main data module is not created"));
    return *dtmMain;
}

// A field of the current record as text; an empty or closed data set gives "".
QString currentText(FbDataSet &ds, const QString &field) {
    if (!ds.isActive() || ds.isEmpty()) return QString();
    FbField *f = ds.findField(field);
    // A missing field reads as an empty string; values are trimmed.
    return f ? f->asString().trimmed() : QString();
}

QString variableText(const QString &name) {
    TqdValue *v = FindValue(&main().Values(), name);
    // An unknown variable gives an empty string.
    return v ? v->GetValue().toString() : QString();
}

void setDateFormats(FbDataSet &ds, const QString &format) {
    for (int i = 0; i < ds.fieldCount(); ++i) {
        FbField *f = ds.field(i);
        // Only date and datetime fields get the format; other kinds keep theirs.
        if (f->kind() == FbColumn::Kind::DateTime || f->kind() == FbColumn::Kind::Date) f->setDisplayFormat(format);
    }
}
} // namespace

TdtmWork::TdtmWork(QObject *parent)
    : QObject(parent), qryRead(&main().dtbMain, &main().trnWorkRead), qryWrite(&main().dtbMain, &main().trnWorkWrite),
      qryMCDataRead(&main().dtbMain, &main().trnWorkRead), qryProjectTop(&main().dtbMain, &main().trnWorkRead) {
    // Only the first instance becomes the global dtmWork.
    if (!dtmWork) dtmWork = this;
    qryRead.setAutoStartTransaction(true);
    qryMCDataRead.setAutoStartTransaction(true);
    qryProjectTop.setAutoStartTransaction(true);
    qryMCDataRead.setSql(MCDataReadSql());
    // Keeps three rows. The sort key is a single string: a null priority gives 1, and any other
    // priority gives 0 followed by 2147483647 minus the priority, padded to ten digits, so higher
    // priorities come first. For example, priority 10 gives 02147483637, which sorts before
    // priority 5's 02147483642, and both sort before a null priority. Undated projects then
    // precede dated ones, and fObject breaks ties.
    qryProjectTop.setSql(QStringLiteral(
        "select first 3 p.\"fObject\", p.\"fPriority\", p.\"fName\", (select sum(s.\"fDone\") from \"tStage\" s where (s.\"fProject\" = "
        "p.\"fObject\") and (s.\"fClose\" = 1)) \"fDone\" from \"tProject\" p where p.\"fUser\" = :\"aUser\" "
        // The project list's order, which its index serves: no sort of every project.
        "order by iif(p.\"fPriority\" is null, '1', '0' || lpad(2147483647 - p.\"fPriority\", 10, '0')) || "
        "iif(p.\"fDateTime\" is null, '0', '1' || cast(p.\"fDateTime\" as varchar(24) character set win1251)) || p.\"fObject\""));

    setupDataSet(qryContact, QStringLiteral("qryContact"));
    // The contact list may run to a million rows: it holds what is shown.
    qryContact.setWindowed(true);
    setupDataSet(qryOffice, QStringLiteral("qryOffice"));
    setupDataSet(qryPeople, QStringLiteral("qryPeople"));
    setupDataSet(qryEvent, QStringLiteral("qryEvent"));
    setupDataSet(qryProject, QStringLiteral("qryProject"));
    setupDataSet(qryStage, QStringLiteral("qryStage"));
    setupDataSet(qryCalendar, QStringLiteral("qryCalendar"));
    setupDataSet(qryEventList, QStringLiteral("qryEventList"));
    setupDataSet(qryRemindNow, QStringLiteral("qryRemindNow"));
    // Event changes commit on their own.
    qryEvent.setAutoCommit(true);
    qryEventList.setAutoCommit(true);

    // Single-shot and restarted on each contact change, so a burst of changes less than 100 ms
    // apart leads to one SyncDetails.
    timContactSync.setSingleShot(true);
    timContactSync.setInterval(100);
    connect(&timContactSync, &QTimer::timeout, this, [this] {
        timContactSync.stop();
        SyncDetails();
    });

    hookNewRecords();
    hookOpening();
    hookOwnChanges();
    hookFollowing();
    // Every field read on the contact list passes through the ACL hook.
    qryContact.OnGetFieldData = [this](FbField &field, Variant &value, bool &handled) { return ContactFieldHook(field, value, handled); };
}

// New records take a fresh identifier; contacts their group, projects their user.
void TdtmWork::hookNewRecords() {
    // Each new identifier comes from the gObject generator through AssignNewID.
    const auto newId = [](FbDataSet &ds) { main().AssignNewID(ds, QStringLiteral("fObject"), QStringLiteral("gObject")); };
    qryContact.OnNewRecord = [newId](FbDataSet &ds) {
        newId(ds);
        // A new contact takes the current aGroup variable as its group.
        ds.fieldByName(QStringLiteral("fGroup"))->setValue(variableText(QStringLiteral("aGroup")));
    };
    qryOffice.OnNewRecord = newId;
    qryPeople.OnNewRecord = newId;
    qryEvent.OnNewRecord = newId;
    qryStage.OnNewRecord = newId;
    qryCalendar.OnNewRecord = newId;
    qryProject.OnNewRecord = [newId](FbDataSet &ds) {
        ds.fieldByName(QStringLiteral("fUser"))->setValue(variableText(QStringLiteral("aUser")));
        newId(ds);
    };
}

// What each list binds and formats as it opens.
void TdtmWork::hookOpening() {
    qryContact.BeforeOpen = [this](FbDataSet &ds) {
        const QString setting = viewAllSetting();
        // Reopening drops the cached mask, so ComputeContactACL rebuilds it for the fields this
        // open produces.
        m_aclComputed = false;
        m_acl.clear();
        SetContactUserFilter();
        if (ds.hasParam(QStringLiteral("aUser")))
            ds.setParam(QStringLiteral("aUser"), main().CanViewAll() && setting.size() == 12 ? setting : variableText(QStringLiteral("aUser")));
        if (ds.hasParam(QStringLiteral("aAll"))) ds.setParam(QStringLiteral("aAll"), viewAllContacts() ? 1 : 0);
    };
    const auto detailBeforeOpen = [this](FbDataSet &ds) {
        // Without edit rights on the current contact and without the detail right on the Contact
        // table, the detail lists are bound to ObjectID::None instead of the contact.
        if (!CanEditContact() && !main().AclAllows(main().TableMeta(QStringLiteral("Contact")), QStringLiteral("detail")) &&
            ds.hasParam(QStringLiteral("Contact.fObject")))
            ds.setParam(QStringLiteral("Contact.fObject"), ObjectID::None);
    };
    qryOffice.BeforeOpen = detailBeforeOpen;
    qryPeople.BeforeOpen = detailBeforeOpen;
    qryEvent.BeforeOpen = detailBeforeOpen;
    qryProject.BeforeOpen = [this](FbDataSet &ds) {
        const QString setting = viewAllSetting();
        // The top three projects are reloaded on every open of the project list.
        LoadTopProjects();
        SetProjectUserFilter();
        if (ds.hasParam(QStringLiteral("aUser")))
            ds.setParam(QStringLiteral("aUser"), main().CanViewAll() && setting.size() == 12 ? setting : variableText(QStringLiteral("aUser")));
        // An active contact filter is applied again so that aContact takes the current contact.
        if (ds.hasMacro(QStringLiteral("contact_filter")) && !ds.macro(QStringLiteral("contact_filter")).isEmpty()) SetContactFilter(true);
    };
    qryCalendar.BeforeOpen = [this](FbDataSet &ds) {
        // Binds the common variables before setting the macros and the user and group parameters.
        main().BindVariables(ds);
        SetCalendarUserMacros();
        if (ds.hasParam(QStringLiteral("aUser"))) ds.setParam(QStringLiteral("aUser"), variableText(QStringLiteral("aUser")));
        if (ds.hasParam(QStringLiteral("aGroup"))) ds.setParam(QStringLiteral("aGroup"), variableText(QStringLiteral("aGroup")));
    };

    const auto plainAfterOpen = [](FbDataSet &ds) { setDateFormats(ds, QStringLiteral("dd.mm.yyyy")); };
    // Most lists show dates as dd.mm.yyyy. Events and the calendar also get time formats, and
    // reminders use a long date form.
    for (FbDataSet *ds : {static_cast<FbDataSet *>(&qryContact), &qryOffice, &qryPeople, &qryProject, &qryStage, &qryEventList})
        ds->AfterOpen = plainAfterOpen;
    qryEvent.AfterOpen = [](FbDataSet &ds) {
        setDateFormats(ds, QStringLiteral("dd.mm.yyyy"));
        main().ApplyDisplayFormats(ds, QStringLiteral("Event"));
        TdtmMain::SetTimeFormats(ds);
    };
    qryCalendar.AfterOpen = [](FbDataSet &ds) {
        setDateFormats(ds, QStringLiteral("dd.mm.yyyy"));
        TdtmMain::SetTimeFormats(ds);
    };
    qryRemindNow.AfterOpen = [](FbDataSet &ds) { setDateFormats(ds, QStringLiteral("d mmmm yyyy 'г.'")); };
}

// Own saves go on the list of own changes, which the change poll leaves out.
void TdtmWork::hookOwnChanges() {
    // The saved record's key goes on the own-change list.
    const auto ownPost = [this](FbDataSet &ds) { AddOwnChange(ds.fieldByName(QStringLiteral("fObject"))->asString()); };
    qryContact.AfterPost = ownPost;
    qryOffice.AfterPost = ownPost;
    qryPeople.AfterPost = ownPost;
    qryEvent.AfterPost = [this](FbDataSet &ds) {
        // Saving an event refreshes the contacts and people lists when they are open and not
        // empty, then records the event's key and its fRef when present.
        for (FbDataSet *d : {static_cast<FbDataSet *>(&qryContact), &qryPeople})
            if (d->isActive() && !d->isEmpty()) d->refresh();
        AddOwnChange(ds.fieldByName(QStringLiteral("fObject"))->asString());
        if (FbField *ref = ds.findField(QStringLiteral("fRef"))) AddOwnChange(ref->asString());
    };
}

// The detail lists follow the current contact (and the stages the project).
void TdtmWork::hookFollowing() {
    // Office scrolls and deletes of events or contacts all arm the delayed sync.
    const auto sync = [this](FbDataSet &) { StartContactSync(); };
    qryOffice.AfterScroll = sync;
    qryEvent.AfterDelete = sync;
    qryContact.AfterDelete = sync;
    // Stages are refreshed on every project scroll.
    qryProject.AfterScroll = [this](FbDataSet &) { main().RefreshIfActive(qryStage); };
    qryContact.AfterRefresh = [this](FbDataSet &) { emit ContactRefreshed(); };
    qryOffice.AfterRefresh = [this](FbDataSet &) { emit OfficeRefreshed(); };
    qryPeople.AfterRefresh = [this](FbDataSet &) { emit PeopleRefreshed(); };
    // The reset, state, current-row, row-change and row-removal signals all run
    // srcContactDataChange, which ignores a repeat of the same contact.
    for (auto signal : {&FbDataSet::reset, &FbDataSet::stateChanged}) connect(&qryContact, signal, this, &TdtmWork::srcContactDataChange);
    connect(&qryContact, &FbDataSet::currentChanged, this, &TdtmWork::srcContactDataChange);
    connect(&qryContact, &FbDataSet::rowChanged, this, &TdtmWork::srcContactDataChange);
    connect(&qryContact, &FbDataSet::rowRemoved, this, &TdtmWork::srcContactDataChange);
}

TdtmWork::~TdtmWork() {
    // pumColumns is created without a parent, so it is deleted here.
    delete pumColumns;
    if (dtmMain) {
        // These data sets leave the main module's list before they are destroyed.
        for (FbDataSet *ds : {static_cast<FbDataSet *>(&qryContact), &qryOffice, &qryPeople, &qryProject, &qryStage, &qryCalendar})
            dtmMain->UserDataSets.removeAll(ds);
    }
    if (dtmWork == this) dtmWork = nullptr;
}

void TdtmWork::setupDataSet(FbDataSet &ds, const QString &name) {
    // Every list uses the work transactions and fObject as its key.
    main().UseWorkTransactions(ds, name);
    ds.setKeyFields(QStringLiteral("fObject"));
}

void TdtmWork::DataModuleCreate() {
    TdtmMain &m = main();
    TraceLog(QStringLiteral("work data create 0000"));
    TqdValues *values = &m.Values();
    AddDataSetValue(values, QStringLiteral("Contact"), &qryContact);
    TraceLog(QStringLiteral("work data create 0001"));
    // For the five sets below, the trace numbers run from 0002 to 0006.
    int n = 2;
    for (auto [name, ds] : {std::pair<const char *, FbDataSet *>{"Office", &qryOffice}, {"People", &qryPeople}, {"Event", &qryEvent},
                            {"Project", &qryProject}, {"Stage", &qryStage}}) {
        AddDataSetValue(values, QLatin1String(name), ds);
        TraceLog(QStringLiteral("work data create %1").arg(n++, 4, 10, QLatin1Char('0')));
    }
    AddDataSetValue(values, QStringLiteral("Calendar"), &qryCalendar);
    TraceLog(QStringLiteral("work data create 0007"));

    // OpenDataSets: statements only, the pages open them.
    TraceLog(QStringLiteral("work data open 0000"));
    qryContact.setKeepSorting(4, true);
    m.LoadDataSetSQL(qryContact, QStringLiteral("Contact"));
    TraceLog(QStringLiteral("work data open 0001"));
    m.BindVariables(qryContact);
    TraceLog(QStringLiteral("work data open 0002"));
    // For these six sets, the open trace numbers run from 0003 to 0008.
    n = 3;
    for (auto [name, ds] : {std::pair<const char *, FbDataSet *>{"Office", &qryOffice}, {"People", &qryPeople}, {"Event", &qryEvent},
                            {"Project", &qryProject}, {"Stage", &qryStage}, {"Calendar", &qryCalendar}}) {
        m.LoadDataSetSQL(*ds, QLatin1String(name));
        TraceLog(QStringLiteral("work data open %1").arg(n++, 4, 10, QLatin1Char('0')));
    }
    m.LoadDataSetSQL(qryEventList, QStringLiteral("EventList"));
    TraceLog(QStringLiteral("work data open 0009"));
    m.LoadDataSetSQL(qryRemindNow, QStringLiteral("RemindNow"));
    m.PruneZoneAliases();

    // Replaces the main module's list rather than appending to it; the destructor removes these
    // same six sets.
    m.UserDataSets = {&qryContact, &qryOffice, &qryPeople, &qryProject, &qryStage, &qryCalendar};
    TraceLog(QStringLiteral("work data create 0008"));
    // PollStamp starts at the server's time.
    PollStamp = m.ServerTime();
}

void TdtmWork::AddOwnChange(const QString &id) {
    // Keys are trimmed, and empty keys are ignored.
    const QString key = id.trimmed();
    if (key.isEmpty()) return;
    // OwnChanges is kept sorted and unique. lower_bound finds the insert point, so adding B to [A,
    // C] inserts at index 1, while adding C again returns without a change.
    const auto it = std::lower_bound(OwnChanges.begin(), OwnChanges.end(), key);
    if (it != OwnChanges.end() && *it == key) return;
    OwnChanges.insert(it, key);
}

// ---- rights -----------------------------------------------------------------------

QString TdtmWork::viewAllSetting() {
    TqdNode *settings = main().Settings();
    // With no settings, the setting is empty.
    if (!settings) return QString();
    return settings->ChildByName(QStringLiteral("view"))
        ->ChildByName(QStringLiteral("all"))
        ->ChildByName(QStringLiteral("contact"))
        ->Content()
        .AsString();
}

// Viewing all needs both the right and a view/all/contact setting equal to 1.
bool TdtmWork::viewAllContacts() { return main().CanViewAll() && viewAllSetting() == QLatin1String("1"); }

bool TdtmWork::CanEditContact() {
    TdtmMain &m = main();
    // Admins may always edit. Others may edit only when their group is non-empty and equals the
    // current contact's trimmed fGroup.
    if (m.IsAdmin()) return true;
    return !m.CurrentUserGroup.isEmpty() && currentText(qryContact, QStringLiteral("fGroup")) == m.CurrentUserGroup.trimmed();
}

bool TdtmWork::CanEditProject() {
    TdtmMain &m = main();
    if (m.IsAdmin()) return true;
    // Others may edit only when their user key is non-empty and equals the current project's
    // trimmed fUser.
    return !m.CurrentUserID.isEmpty() && currentText(qryProject, QStringLiteral("fUser")) == m.CurrentUserID.trimmed();
}

void TdtmWork::CheckEditContact() {
    if (!CanEditContact()) throw Exception(QStringLiteral("Данные доступны только для просмотра"));
}

void TdtmWork::CheckEditProject() {
    if (!CanEditProject()) throw Exception(QStringLiteral("Данные доступны только для просмотра"));
}

void TdtmWork::ComputeContactACL() {
    // Computed once per open, and skipped while the list has no fields.
    if (m_aclComputed || qryContact.fieldCount() == 0) return;
    TdtmMain &m = main();
    if (m.IsAdmin()) {
        // For admins the mask stays empty, which ContactFieldHook treats as no restriction.
        m_acl.clear();
        m_aclComputed = true;
        return;
    }
    // Every column starts at 3, with bit 1 set for readable. Each field that has an acl node gets
    // 3 or 0 from its read right, applied to both its fX and fXName columns.
    m_acl = QByteArray(qryContact.fieldCount(), char(3));
    TqdNode *fields = m.TableMeta(QStringLiteral("Contact"))->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *field = fields->Child(i);
        if (!field->ChildByName(QStringLiteral("acl"))->Exists()) continue;
        const char mask = m.AclAllows(field, QStringLiteral("read")) ? 3 : 0;
        const QString name = u'f' + NodeText(field, QStringLiteral("name"));
        for (const QString &column : {name, name + QStringLiteral("Name")})
            if (const int idx = qryContact.FindFieldIndex(column); idx >= 0) m_acl[idx] = mask;
    }
    m_aclComputed = true;
}

bool TdtmWork::ContactFieldHook(FbField &field, Variant &, bool &handled) {
    if (m_hookBusy) return false;
    // Reads made while the hook is running, such as CanEditContact's read of fGroup, return false
    // at once if they reach the hook again.
    m_hookBusy = true;
    const auto idle = qScopeGuard([this] { m_hookBusy = false; });
    ComputeContactACL();
    // A computation that did not finish throws instead of letting fields through.
    if (!m_aclComputed) throw Exception(QStringLiteral("can't validate ACL"));
    if (m_acl.isEmpty()) return false;
    // A mask built for a different field count throws.
    if (m_acl.size() != qryContact.fieldCount()) throw Exception(QStringLiteral("invalid ACL"));
    // The group test reads the row being read, as the hook runs for that row.
    if (!(m_acl.at(field.index()) & 1) && !CanEditContact()) handled = true;
    // Always returns false; its only effect is to set handled for unreadable fields when the user
    // may not edit the row.
    return false;
}

// ---- following the contact ----------------------------------------------------------

void TdtmWork::srcContactDataChange() {
    // A closed list has no current contact to bind; the next open binds it.
    if (!qryContact.isActive()) {
        // A null m_lastContact marks that no contact has been seen, so the next change while the
        // list is active always rebinds.
        m_lastContact = QString();
        return;
    }
    // An empty list's identifier is the empty text, never the null one.
    QString id = currentText(qryContact, QStringLiteral("fObject"));
    if (id.isNull()) id = QStringLiteral("");
    // The same contact as last time leaves nothing to rebind or refresh.
    if (!m_lastContact.isNull() && id == m_lastContact) return;
    // The office and event variables are rebound before the sync is armed.
    main().BindVariables(qryOffice);
    main().BindVariables(qryEvent);
    StartContactSync();
    m_lastContact = id;
}

void TdtmWork::StartContactSync() {
    // Calls during a batch are ignored; any other call restarts the 100 ms wait.
    if (InBatch()) return;
    timContactSync.stop();
    timContactSync.start();
}

void TdtmWork::SyncDetails() {
    // The whole body runs inside BatchScope.
    const auto done = BatchScope(*this);
    TdtmMain &m = main();
    const QString contact = currentText(qryContact, QStringLiteral("fObject"));
    // A detail list is refreshed only when its current row's fContact differs from the current
    // contact.
    if (qryOffice.isActive() && currentText(qryOffice, QStringLiteral("fContact")) != contact) m.RefreshIfActive(qryOffice);
    if (qryPeople.isActive()) {
        // People are also refreshed when their fOffice no longer matches the current office.
        if (currentText(qryPeople, QStringLiteral("fContact")) != contact)
            m.RefreshIfActive(qryPeople);
        else if (currentText(qryPeople, QStringLiteral("fOffice")) != currentText(qryOffice, QStringLiteral("fObject")))
            m.RefreshIfActive(qryPeople);
    }
    if (qryEvent.isActive() && currentText(qryEvent, QStringLiteral("fContact")) != contact) m.RefreshIfActive(qryEvent);
    // Projects are refreshed only while they are filtered by contact.
    if (qryProject.isActive() && qryProject.hasMacro(QStringLiteral("contact_filter")) &&
        !qryProject.macro(QStringLiteral("contact_filter")).isEmpty())
        m.RefreshIfActive(qryProject);
}

// ---- user filters -------------------------------------------------------------------

void TdtmWork::SetContactFilter(bool on) {
    if (!on) {
        // Turning the filter off clears the macro, so the project list is no longer limited by
        // contact.
        qryProject.setMacro(QStringLiteral("contact_filter"), QString());
        return;
    }
    // The identifier comes from other stations too: it is bound, never written in.
    qryProject.setMacro(QStringLiteral("contact_filter"), QStringLiteral(" and (p.\"fContact\" = :\"aContact\") "));
    // aContact is bound only when the statement has that parameter.
    if (qryProject.hasParam(QStringLiteral("aContact")))
        qryProject.setParam(QStringLiteral("aContact"), currentText(qryContact, QStringLiteral("fObject")));
}

QString TdtmWork::ProjectUserFilter() {
    // For view-all users (1=1) makes the condition always true; others are limited through the
    // ?aUser parameter.
    return viewAllContacts() ? QStringLiteral("(1=1)") : QStringLiteral("(p.\"fUser\" = ?\"aUser\")");
}

// Empty for view-all users, otherwise a where clause on ?aUser; ProjectUserAnd gives the same test
// as an and clause.
QString TdtmWork::ProjectUserWhere() { return viewAllContacts() ? QString() : QStringLiteral("where (p.\"fUser\" = ?\"aUser\")"); }

QString TdtmWork::ProjectUserAnd() { return viewAllContacts() ? QString() : QStringLiteral("and (p.\"fUser\" = ?\"aUser\")"); }

void TdtmWork::SetContactUserFilter() {
    // A statement with a user_filter macro gets the condition; one without it gets the choice
    // through aAll.
    if (qryContact.hasMacro(QStringLiteral("user_filter")))
        qryContact.setMacro(QStringLiteral("user_filter"),
                            viewAllContacts() ? QStringLiteral("(1=1)") : QStringLiteral("(u.\"fObject\" = ?\"aUser\")"));
    else if (qryContact.hasParam(QStringLiteral("aAll")))
        qryContact.setParam(QStringLiteral("aAll"), viewAllContacts() ? 1 : 0);
}

void TdtmWork::SetProjectUserFilter() {
    if (qryProject.hasMacro(QStringLiteral("user_filter"))) qryProject.setMacro(QStringLiteral("user_filter"), ProjectUserFilter());
}

void TdtmWork::SetCalendarUserMacros() {
    const bool all = viewAllContacts();
    // Each of the three calendar sources is limited to the group or the user unless view-all
    // applies.
    qryCalendar.setMacro(QStringLiteral("user_event"), all ? QStringLiteral("(1=1)") : QStringLiteral("(c.\"fGroup\" = :\"aGroup\")"));
    qryCalendar.setMacro(QStringLiteral("user_note"), all ? QStringLiteral("(1=1)") : QStringLiteral("(n.\"fUser\" = :\"aUser\")"));
    qryCalendar.setMacro(QStringLiteral("user_stage"), all ? QStringLiteral("(1=1)") : QStringLiteral("(p.\"fUser\" = :\"aUser\")"));
    // The day's entries read by the day procedure take the same choice as a value.
    if (qryCalendar.hasParam(QStringLiteral("aIgnoreUser"))) qryCalendar.setParam(QStringLiteral("aIgnoreUser"), all ? 1 : 0);
}

// ---- operations -----------------------------------------------------------------------

Variant TdtmWork::SelectValue(const QString &sql, FbStatement *query, bool *found, const SqlParams &params) {
    // Without a statement the shared qryRead is used. It is closed before and after, so no result
    // stays open.
    FbStatement &q = query ? *query : qryRead;
    q.close();
    const auto closer = qScopeGuard([&q] { q.close(); });
    q.setAutoStartTransaction(true);
    q.setSql(sql);
    for (const auto &[name, value] : params) q.setParam(name, value);
    q.execute();
    // Only the first row's first column is returned; no row gives null and sets found to false.
    const bool any = !q.eof();
    if (found) *found = any;
    return any ? q.value(0) : Variant::null();
}

QString TdtmWork::TemplateDefault(const QString &tableName, const QString &fieldName) {
    // tTemplate holds the bare scheme names; both are bound.
    bool found = false;
    // order by 2 desc picks the row whose fObject characters 7 to 12 sort highest.
    const Variant v = SelectValue(QStringLiteral("select first 1 t.\"fValue\", substring(t.\"fObject\" from 7 for 6) from \"tTemplate\" t"
                                                 " where (t.\"fTable\" = :\"aTable\") and (t.\"fField\" = :\"aField\") order by 2 desc"),
                                  nullptr, &found, {{QStringLiteral("aTable"), Variant(tableName)}, {QStringLiteral("aField"), Variant(fieldName)}});
    // With no template row, the result is an empty string.
    return found ? v.toString() : QString();
}

void TdtmWork::LoadTopProjects() {
    FbStatement &q = qryProjectTop;
    q.close();
    const auto closer = qScopeGuard([&q] { q.close(); });
    // The statement is closed on every return, after both lists have been rebuilt.
    q.setParam(QStringLiteral("aUser"), variableText(QStringLiteral("aUser")));
    q.execute();
    // TopProjectIndex maps each trimmed key to its position, 0 to 2, in TopProjects.
    TopProjectIndex.clear();
    TopProjects.clear();
    for (int i = 0; !q.eof(); q.next(), ++i) {
        TopProjectIndex.insert(q.value(QStringLiteral("fObject")).toString().trimmed(), i);
        // The sum comes as a bigint (or null without closed stages).
        TopProjects.append({q.value(QStringLiteral("fName")).toString(), q.value(QStringLiteral("fDone")).isNull() ? 0 : static_cast<int>(q.value(QStringLiteral("fDone")).toInt64())});
    }
}

int TdtmWork::TypeLength(const QString &typeName) {
    // Lengths are cached by lower-cased type name.
    const auto it = m_typeLengths.constFind(typeName.toLower());
    if (it != m_typeLengths.constEnd()) return *it;
    TqdNode *types = main().Scheme() ? main().Scheme()->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("types")) : nullptr;
    TqdNode *type = FindEntry(types, typeName);
    // An unknown type returns 0 and is not cached, so it is looked up again on the next call.
    if (!type) return 0;
    QString digits;
    // All digits of the type's SQL text are joined: varchar(12) gives 12, but numeric(15,2) gives
    // 152.
    for (const QChar c : NodeText(type, QStringLiteral("sql")))
        if (c >= u'0' && c <= u'9') digits += c;
    const int length = digits.isEmpty() ? 0 : digits.toInt();
    m_typeLengths.insert(typeName.toLower(), length);
    return length;
}

bool TdtmWork::FillAttachList(QListWidget *list, FbDataSet &dataSet) {
    TdtmMain &m = main();
    // The focused item's key is kept so the same entry can be selected again after the rebuild.
    const QString focused = list->currentItem() ? list->currentItem()->data(Qt::UserRole).toString() : QString();
    const auto stockIcon = [&m](int stock) {
        const int idx = m.StockImageMap.value(stock, -1);
        // A missing or out-of-range image gives an empty icon.
        return idx >= 0 && idx < m.imlShell32.size() ? QIcon(QPixmap::fromImage(m.imlShell32[idx])) : QIcon();
    };
    list->setUpdatesEnabled(false);
    // Painting resumes on every return.
    const auto resume = qScopeGuard([list] { list->setUpdatesEnabled(true); });
    list->clear();
    bool any = false;
    if (dataSet.isActive() && !dataSet.isEmpty()) {
        FbField *form = dataSet.findField(QStringLiteral("fDatForm"));
        // A non-null fDatForm adds a Form entry, whose icon depends on whether fDatDone is 1.
        if (form && !form->isNull()) {
            FbField *done = dataSet.findField(QStringLiteral("fDatDone"));
            auto *item = new QListWidgetItem(stockIcon(done && done->asInteger() == 1 ? 1 : 2), QStringLiteral("Форма"), list);
            item->setData(Qt::UserRole, ObjectID::FormItem);
            any = true;
        }
        // fContent stays in the database: a list needs names only.
        FbStatement &q = qryRead;
        q.close();
        const auto closer = qScopeGuard([&q] { q.close(); });
        q.setAutoStartTransaction(true);
        q.setSql(QStringLiteral("select a.\"fObject\", a.\"fRef\", a.\"fName\", a.\"fDocName\" from \"tAttach\" a where a.\"fRef\" = :\"aRef\""));
        q.setParam(QStringLiteral("aRef"), dataSet.fieldByName(QStringLiteral("fObject"))->value());
        q.execute();
        for (; !q.eof(); q.next()) {
            const QString name = q.value(QStringLiteral("fName")).toString();
            const QString docName = q.value(QStringLiteral("fDocName")).toString();
            // The extension runs from the last dot and includes it, so report.hxx gives .hxx; a
            // name without a dot has no extension.
            const QString ext = name.contains(u'.') ? name.mid(name.lastIndexOf(u'.')) : QString();
            QIcon icon;
            // Two extensions use stock images; any other extension is looked up by
            // GetImageIndexByExt.
            if (ext.compare(QLatin1String(".hxx"), Qt::CaseInsensitive) == 0)
                icon = stockIcon(0);
            else if (ext.compare(QLatin1String(".hx7"), Qt::CaseInsensitive) == 0)
                icon = stockIcon(3);
            else if (const int idx = GetImageIndexByExt(ext); idx >= 0 && idx < m.imlShell32.size())
                icon = QIcon(QPixmap::fromImage(m.imlShell32[idx]));
            // The document name is shown when present, otherwise the file name; the item keeps the
            // attachment's trimmed key.
            auto *item = new QListWidgetItem(icon, docName.isEmpty() ? name : docName, list);
            item->setData(Qt::UserRole, q.value(QStringLiteral("fObject")).toString().trimmed());
            any = true;
        }
    }
    // If no item carries the old key, no row is selected again.
    if (!focused.isEmpty())
        for (int i = 0; i < list->count(); ++i)
            if (list->item(i)->data(Qt::UserRole).toString() == focused) list->setCurrentRow(i);
    // True when any form or attachment entry was added.
    return any;
}

void TdtmWork::pumColumnsPopup() {
    // The menu is created on first use and rebuilt on each call.
    if (!pumColumns) pumColumns = new QMenu;
    pumColumns->clear();
    QWidget *window = QApplication::activeWindow();
    // The grid is the active window's focus widget, or the application's focus widget when no
    // window is active. Any other widget leaves the menu empty.
    auto *grid = qobject_cast<TQDDBGrid *>(window ? window->focusWidget() : QApplication::focusWidget());
    if (!grid) return;
    for (int i = 0; i < grid->ColumnCount(); ++i) {
        TQDColumn *column = grid->Column(i);
        const QString title = column->DisplayTitle().trimmed();
        // Columns with blank titles get no entry.
        if (title.isEmpty()) continue;
        QAction *a = pumColumns->addAction(column->DisplayTitle());
        a->setCheckable(true);
        a->setChecked(column->Visible());
        connect(a, &QAction::triggered, grid, [grid, column] {
            // The toggle first checks that the column is still in the grid before changing it.
            if (grid->ColumnIndex(column) >= 0) column->SetVisible(!column->Visible());
        });
    }
}
