// The main window's clock: the change poll, the reminders and the panels of
// the bottom strip.
#include "UfrmMain.h"

#include "AppServices.h"
#include "Exceptions.h"
#include "UdtmMain.h"
#include "UdtmMainImages.h"
#include "UdtmWork.h"
#include "UfmeCalendar.h"
#include "UfmeSection.h"
#include "UfrmActiveReminds.h"
#include "UprgWidgetUtils.h"
#include "UqdValue.h"
#include "UqdXmlDom.h"

#include <QComboBox>
#include <QDate>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace {
// Walks the settings tree one slash-separated name at a time, starting from dtmMain->Settings().
// For example, "options/common/refresh_interval" asks for the child options, then its child
// common, then refresh_interval.
TqdNode *settingAt(const QString &path) {
    TqdNode *n = dtmMain->Settings();
    for (const QString &part : path.split(u'/')) n = n->ChildByName(part);
    return n;
}

// Gives the current record's field as trimmed text. A field the dataset lacks and a null value
// both come back as an empty string, so callers cannot tell the two apart.
QString text(FbDataSet &ds, const char *field) {
    FbField *f = ds.findField(QLatin1String(field));
    return f && !f->isNull() ? f->asString().trimmed() : QString();
}
} // namespace

// ---- clock tick -------------------------------------------------------------

void TfrmMain::ShowClock(const QDateTime &now) {
    // The locale is fixed rather than taken from the system, so weekday and month names are always
    // Russian. The label joins time, weekday and date with commas and ends with the year
    // abbreviation.
    const QLocale ru(QLocale::Russian, QLocale::Russia);
    lblDateTime->setText(ru.toString(now.time(), QStringLiteral("hh:mm")) + QStringLiteral(", ") +
                         ru.dayName(now.date().dayOfWeek(), QLocale::LongFormat) + QStringLiteral(", ") +
                         ru.toString(now.date(), QStringLiteral("dd MMMM yyyy")) + QStringLiteral(" г."));
}

// The clock is redrawn on every tick. The poll runs only when PollDue, judging from the tick
// counter, LastPollTick and the interval, finds it due, and when neither PollStopped nor Polling
// is set.
void TfrmMain::timTimeTimer() {
    ShowClock();
    // The interval is read from settings only while it is zero or less, with 300 when the setting
    // gives no integer. A stored value of zero or less is therefore read again on every tick.
    if (PollInterval <= 0) PollInterval = settingAt(QStringLiteral("options/common/refresh_interval"))->Content().AsInteger(300);
    // A tick under the reminders dialog or a message box must not start a
    // second poll while one runs.
    if (!PollStopped && !Polling && PollDue(TickCount, LastPollTick, PollInterval)) {
        // The tick is recorded before polling, so a poll that throws still waits a full interval
        // before it is due again.
        LastPollTick = TickCount;
        Polling = true;
        // The guard clears Polling on every way out of the block, a thrown exception included, so
        // one failed poll does not block later ones.
        auto done = qScopeGuard([this] { Polling = false; });
        try {
            PollChanges();
            ReminderTick();
        } catch (const std::exception &e) {
            // Stopped before the message shows: ticks under the message box
            // then add no second one.
            PollStopped = true;
            // The guard would run only after the message box closes; from here on PollStopped does
            // the blocking.
            Polling = false;
            ShowErrorUnlessAbort(e);
        }
    }
    ++TickCount;
}

// ---- change poll ------------------------------------------------------------

bool TfrmMain::CheckCurrentUser() {
    // Returns false only when the user's row is gone. With no user id or no connection nothing is
    // checked and the answer is true.
    const QString id = dtmMain->CurrentUserID.trimmed();
    if (id.isEmpty() || !dtmMain->Connected()) return true;
    // qryRead is shared: it is closed before use and after, so no caller may count on it staying
    // open across this call.
    FbStatement &q = dtmWork->qryRead;
    q.close();
    q.setSql(QStringLiteral("select \"fRights\" from \"tUser\" where \"fObject\" = :aUser"));
    q.setParam(QStringLiteral("aUser"), id);
    q.execute();
    const bool found = !q.eof();
    const QString rights = found && !q.isNull(0) ? q.value(0).toString().trimmed() : QString();
    q.close();
    const QString name = dtmMain->CurrentUserName.trimmed();
    if (!found) {
        // Every later save would name a user that no longer exists.
        dtmMain->CurrentUserRights = QStringLiteral("NN");
        PollStopped = true;
        AppServices::MessageBox(QStringLiteral("Пользователь \"%1\" удалён администратором. Работа под этим пользователем невозможна, "
                                               "программа будет закрыта.")
                                    .arg(name),
                                QStringLiteral("Ворсиль"), AppServices::Icon::Warning);
        // Closing is put off to the event loop, so the window does not close from inside the poll
        // that is still on the stack.
        QTimer::singleShot(0, this, [this] { close(); });
        return false;
    }
    if (rights == dtmMain->CurrentUserRights.trimmed()) return true;
    // Read before the new rights are stored, so the message can tell a lost admin role apart from
    // any other change.
    const bool wasAdmin = dtmMain->IsAdmin();
    dtmMain->CurrentUserRights = rights;
    ApplyUser();
    QString text = wasAdmin && !dtmMain->IsAdmin()
                       ? QStringLiteral("Администратор снял права администратора у пользователя \"%1\": команды администратора больше недоступны.")
                       : QStringLiteral("Администратор изменил права пользователя \"%1\".");
    AppServices::MessageBox(text.arg(name), QStringLiteral("Ворсиль"), AppServices::Icon::Warning);
    return true;
}

void TfrmMain::PollChanges() {
    if (!CheckCurrentUser()) return;
    TdtmWork &w = *dtmWork;
    // The server time is read before the query and becomes the next PollStamp, so a change saved
    // while this query runs falls after it and is seen by the next poll.
    const double stamp = dtmMain->ServerTime();
    FbStatement &q = w.qryRead;
    q.close();
    q.setSql(PollSql());
    q.setParam(QStringLiteral("aStamp"), Variant::fromDate(w.PollStamp));
    q.execute();
    bool foreign = false;
    for (; !q.eof(); q.next()) {
        const QString id = q.value(0).toString().trimmed();
        // binary_search needs OwnChanges sorted. Ids found there are this client's own saves, and
        // the first id not among them is enough to stop.
        if (!std::binary_search(w.OwnChanges.cbegin(), w.OwnChanges.cend(), id)) {
            foreign = true;
            break;
        }
    }
    q.close();
    // Own changes are dropped and the stamp moves on even when nothing foreign turned up, so no
    // change is reported twice. The flag below is only ever raised here, never lowered.
    w.OwnChanges.clear();
    w.PollStamp = stamp;
    if (foreign) SetForeignChanges(true);
}

// ---- reminders --------------------------------------------------------------

void TfrmMain::CheckReminders(bool &any, bool &fresh) {
    // Both results are reset first, so without a connection the answer is no reminders at all.
    any = false;
    fresh = false;
    if (!dtmMain->Connected()) return;
    FbDataSet &q = dtmWork->qryRemindNow;
    q.close();
    dtmMain->BindVariables(q);
    q.open();
    auto closeQuery = qScopeGuard([&q] { q.close(); });
    ScratchReminds.clear();
    for (q.first(); !q.eof(); q.next()) {
        any = true;
        const QString id = text(q, "fObject");
        // Fresh means an id missing from the previous check: previous {A, B} and now {B, C} is
        // fresh through C, while a next check with {B, C} is not. An id that drops out and comes
        // back counts as fresh again.
        if (!fresh && !KnownReminds.contains(id)) fresh = true;
        ScratchReminds.insert(id);
    }
    // The set is replaced only after all rows are read, so a throw while reading keeps the
    // previous set.
    KnownReminds = ScratchReminds;
    ScratchReminds.clear();
}

void TfrmMain::SetFlashImage(bool any) {
    FlashImage = any ? ImaRemindOn : ImaRemindOff;
    tbiFlash->setIcon(QIcon(ImaPixmap(ima16x16(), FlashImage)));
    tbiFlash->setToolTip(any ? QStringLiteral("Напоминания: есть наступившие") : QStringLiteral("Напоминания"));
}

// The flash icon follows every check, while the lists refresh and the dialog opens only for fresh
// reminders.
void TfrmMain::ReminderTick() {
    bool any = false, fresh = false;
    CheckReminders(any, fresh);
    SetFlashImage(any);
    if (!fresh) return;
    RefreshEvents();
    RefreshStages();
    // The dialog's own loop lets later ticks poll again.
    Polling = false;
    // RemindGuard counts open reminder dialogs. While one is open, fresh reminders from later
    // ticks only refresh the lists, and the scope guard lowers the count however the dialog ends.
    if (RemindGuard > 0) return;
    ++RemindGuard;
    auto guard = qScopeGuard([this] { --RemindGuard; });
    ShowActiveReminds();
}

void TfrmMain::ShowActiveReminds() {
    bool changed = false;
    TfrmActiveReminds::Execute(changed, QDateTime::currentDateTime(), [this](const QString &id) { GoToObject(id); });
    if (changed) {
        RefreshEvents();
        RefreshStages();
    }
    // Checked again after the dialog closes, so KnownReminds and the icon match what the dialog
    // left, and reminders seen in it are not fresh on the next tick.
    bool any = false, fresh = false;
    CheckReminders(any, fresh);
    SetFlashImage(any);
}

// ---- lists the panels show --------------------------------------------------

void TfrmMain::RefreshEventList() {
    // The day value is floored to drop the time of day, so the list is read for today as a whole
    // date.
    SetValueByPath(&dtmMain->Values(), QStringLiteral("aListDate"), Variant::fromDate(std::floor(DateValue::now())));
    dtmMain->RefreshIfActive(dtmWork->qryEventList);
    DataSetModel *model = dtmWork->srcEventList();
    // Connections are made only when the combo gets a new model, so repeated refreshes do not
    // stack handlers.
    if (lcbEventList->model() != model) {
        lcbEventList->setModel(model);
        // A pick in the combo moves the model's current row, and a row change moves the combo
        // back. The index comparison stops the two from driving each other in a loop.
        connect(lcbEventList, &QComboBox::activated, this, [model](int row) { model->setCurrentRow(row); });
        connect(model, &DataSetModel::currentRowChanged, lcbEventList, [this](int row) {
            if (lcbEventList->currentIndex() != row) lcbEventList->setCurrentIndex(row);
        });
        connect(model, &QAbstractItemModel::modelReset, lcbEventList, [this, model] {
            const int column = model->fieldIndex(QStringLiteral("fTimeDesc"));
            if (column >= 0) lcbEventList->setModelColumn(column);
            lcbEventList->setCurrentIndex(model->currentRow());
        });
    }
    const int column = model->fieldIndex(QStringLiteral("fTimeDesc"));
    if (column >= 0) lcbEventList->setModelColumn(column);
    lcbEventList->setCurrentIndex(model->currentRow());
    TBItem10->setEnabled(model->rowCount() > 0);
}

void TfrmMain::RefreshEvents() {
    FbDataSet &e = dtmWork->qryEvent;
    // A pending edit or insert is posted first so the refresh does not throw it away; an empty
    // dataset is left alone.
    if ((e.state() == FbDataSet::State::Edit || e.state() == FbDataSet::State::Insert) && !e.isEmpty()) e.post();
    if (e.isActive()) dtmMain->RefreshKeepPosition(e);
}

void TfrmMain::RefreshStages() {
    if (dtmWork->qryStage.isActive()) dtmMain->RefreshKeepPosition(dtmWork->qryStage);
}

void TfrmMain::UpdateProjectPanels() {
    dtmWork->LoadTopProjects();
    const int full = ProgressFullWidth > 0 ? ProgressFullWidth : shpProgress[0]->width();
    for (int i = 0; i < 3; ++i) {
        if (i < dtmWork->TopProjects.size()) {
            const int done = dtmWork->TopProjects.at(i).second;
            // Percent becomes pixels by integer division and clamping. With full 200, done 33
            // gives 66 px, 150 gives 200, and -5 gives 0; a bar left at zero width is hidden
            // below.
            shpProgress[i]->setFixedWidth(qBound(0, done * full / 100, full));
            lblPercent[i]->setText(QString::number(done));
            lblName[i]->setText(dtmWork->TopProjects.at(i).first);
            lblName[i]->setToolTip(dtmWork->TopProjects.at(i).first);
        } else {
            shpProgress[i]->setFixedWidth(0);
            lblPercent[i]->clear();
            lblName[i]->clear();
            lblName[i]->setToolTip(QString());
        }
        shpProgress[i]->setVisible(shpProgress[i]->width() > 0);
    }
}

// ---- links bar --------------------------------------------------------------

QList<QToolButton *> TfrmMain::LinkButtons() const {
    return tbkLinkBar->findChildren<QToolButton *>(QString(), Qt::FindDirectChildrenOnly);
}

void TfrmMain::BuildLinksBar() {
    for (QToolButton *b : LinkButtons()) delete b;
    static QFileIconProvider icons;
    const QStringList &links = dtmMain->Links();
    for (int i = 0; i < links.size(); ++i) {
        const QString line = links.at(i);
        // Blank lines make no button, yet i still counts them, so a button's tag and click index
        // are its line's position in Links().
        if (line.trimmed().isEmpty()) continue;
        const QFileInfo info(line.trimmed());
        auto *b = new QToolButton(tbkLinkBar);
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        b->setAutoRaise(true);
        b->setText(info.completeBaseName());
        b->setToolTip(info.completeBaseName());
        b->setIcon(info.exists() ? icons.icon(info) : icons.icon(QFileIconProvider::File));
        b->setIconSize(QSize(16, 16));
        b->setProperty("tag", i);
        connect(b, &QToolButton::clicked, this, [i] {
            // The link is looked up at click time with a bounds check. A list changed since the
            // build opens whatever line now holds that index and never reads past its end.
            if (i < dtmMain->Links().size()) OpenLink(dtmMain->Links().at(i));
        });
        tbkLinkBar->layout()->addWidget(b);
        b->show();
    }
}

// ---- go to the event-list entry ---------------------------------------------

void TfrmMain::TBItem10Click() {
    TdtmWork &w = *dtmWork;
    FbDataSet &l = w.qryEventList;
    if (!l.isActive() || l.isEmpty()) return;
    const QString ref = text(l, "fRef");
    const QString obj = text(l, "fObject");
    FbField *dateField = l.findField(QStringLiteral("fDate"));
    const double date = dateField && !dateField->isNull() ? dateField->asFloat() : 0;
    FbField *kindField = l.findField(QStringLiteral("fKind"));
    const int kind = kindField && !kindField->isNull() ? kindField->asInteger() : -1;
    switch (kind) {
    case 1: {
        // A date of 1 or less is taken as unset and falls back to aListDate, the day the list was
        // read for.
        const double day = date > 1 ? date
                                    : GetValueByPath(&dtmMain->Values(), QStringLiteral("aListDate")).toDouble();
        fmeCalendar->ShowDate(day);
        ShowPage(shtCalendar);
        if (w.qryCalendar.isActive()) w.qryCalendar.locate(QStringLiteral("fObject"), Variant(obj));
        break;
    }
    case 2: {
        FbStatement &q = w.qryRead;
        q.close();
        q.setSql(QStringLiteral("select \"fProject\" from \"tStage\" where \"fObject\" = :\"aID\""));
        q.setParam(QStringLiteral("aID"), obj);
        q.execute();
        const QString project = q.eof() ? QString() : q.value(0).toString().trimmed();
        q.close();
        // Controls stay off while locating so grids do not redraw at each move. The guard turns
        // them back on, in reverse order, on every way out.
        w.qryProject.disableControls();
        w.qryStage.disableControls();
        {
            auto enable = qScopeGuard([&w] {
                w.qryStage.enableControls();
                w.qryProject.enableControls();
            });
            // Stages are re-read only after their project was found, so the stage is then looked
            // for among that project's stages.
            if (w.qryProject.isActive() && w.qryProject.locate(QStringLiteral("fObject"), Variant(project)))
                dtmMain->RefreshIfActive(w.qryStage);
            if (w.qryStage.isActive()) w.qryStage.locate(QStringLiteral("fObject"), Variant(obj));
        }
        ShowPage(shtProject);
        break;
    }
    case 0: {
        FbStatement &q = w.qryRead;
        q.close();
        q.setSql(QStringLiteral("select \"oContact\", \"oOffice\", \"oPeople\" from \"pGetEventInfo\"(:\"aRef\")"));
        q.setParam(QStringLiteral("aRef"), ref);
        q.execute();
        QString contact, office, people;
        if (!q.eof()) {
            contact = q.value(0).toString().trimmed();
            office = q.value(1).toString().trimmed();
            people = q.value(2).toString().trimmed();
        }
        q.close();
        FbDataSet *lists[] = {&w.qryContact, &w.qryOffice, &w.qryPeople, &w.qryEvent};
        for (FbDataSet *ds : lists) ds->disableControls();
        {
            auto enable = qScopeGuard([&lists] {
                for (FbDataSet *ds : lists) ds->enableControls();
            });
            // With no contact from the procedure the path is left as it is, but the event is still
            // looked for in whatever qryEvent holds.
            if (!contact.isEmpty()) locateContactPath(contact, office, people);
            if (w.qryEvent.isActive()) w.qryEvent.locate(QStringLiteral("fObject"), Variant(obj));
        }
        ShowPage(shtContact);
        break;
    }
    default:
        break;
    }
}
