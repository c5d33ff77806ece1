#pragma once
#include "FbDataSet.h"
#include "UfrmCommon.h"
#include "UqdDocChannels.h"
#include "UqdIpc.h"

#include <QDateTime>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QFrame;
class QLineEdit;
class TNewDBLookupComboBox;
class TQDDateEdit;
class TRxMemoryData;
class QLabel;
class QMenu;
class QMenuBar;
class QSplitter;
class QTabWidget;
class QToolBar;
class QToolButton;
class QUrl;
class QWidget;
class TfmeCalendar;
class TfmeContact;
class TfmeProject;
class TfmeSection;
class TqdNode;

// Where the window opens on a screen: node is visual/main/w<screen width>
// (the empty node when there is none), design the window's design size.
struct TMainPlacement {
    bool Maximized = true;
    QRect Rect;   // the normal rectangle
};
TMainPlacement MainWindowPlacement(TqdNode *node, const QSize &screen, const QSize &design);

// Whether the clock's tick starts a poll: the first tick, then the first tick
// at which interval seconds have passed since the last poll (ticks 5 s apart).
bool PollDue(int tick, int lastPollTick, int intervalSeconds);
inline constexpr int ClockTickSeconds = 5;

// A links-bar entry: executables start without a shell, everything else
// opens with the desktop's default action. Tests put their own in.
struct TLinkOpeners {
    std::function<bool(const QString &program, const QString &folder)> start;
    std::function<bool(const QUrl &url)> open;
};
TLinkOpeners &LinkOpeners();
// Opens one line of the links list; false (and a message) when nothing opened.
bool OpenLink(const QString &line);

// A dictionary menu item's entry.
struct TqdDictDesc {
    QString TableName;
    QString FieldName;
    QString Title;
    QString RefTable;   // for "ref" fields, else empty
};

// The application's main form: the three section pages, the menu, the
// bottom strip with the clock, the day's events, reminders, project panels
// and links, and the request channel of the document program.
class TfrmMain : public TfrmCommon {
    Q_OBJECT
public:
    explicit TfrmMain(QWidget *owner = nullptr);
    ~TfrmMain() override;

    // Builds the window in its order; the program block calls it once.
    void FormCreate();
    // Saves layouts, filters, panel widths and bounds; closes the connection.
    void FormDestroy();

    static constexpr int DesignWidth = 1000;
    static constexpr int DesignHeight = 700;

    // Layout.
    QMenuBar *tbkMain = nullptr;
    QToolBar *tbrFilter = nullptr;
    TNewDBLookupComboBox *lcbFilter = nullptr;
    QTabWidget *pgcMain = nullptr;
    QWidget *shtContact = nullptr;
    QWidget *shtProject = nullptr;
    QWidget *shtCalendar = nullptr;
    QWidget *pbxContact = nullptr;
    QWidget *pbxProject = nullptr;
    QWidget *pbxCalendar = nullptr;
    QSplitter *Panel3 = nullptr;
    QFrame *pnlEvent = nullptr;
    QLabel *lblDateTime = nullptr;
    QComboBox *lcbEventList = nullptr;
    QToolButton *TBItem10 = nullptr;
    QToolButton *tbiFlash = nullptr;
    QFrame *pnlProject = nullptr;
    QFrame *shpProgress[3] = {};
    QLabel *lblPercent[3] = {};
    QLabel *lblName[3] = {};
    QWidget *tbkLinkBar = nullptr;
    QTimer timTime;
    FbDataSet qryCurrentRemind;

    // Commands, with the menu's captions.
    QAction *TBItem7 = nullptr;    // "Принять файл"
    QAction *TBItem6 = nullptr;    // "Создать файл передачи данных"
    QAction *TBItem5 = nullptr;    // "Синхронизация"
    QAction *TBItem2 = nullptr;    // "Архивация данных"
    QAction *TBItem18 = nullptr;   // "Разархивация данных"
    QAction *TBItem9 = nullptr;    // "Печать"
    QAction *cmdSu = nullptr;      // "Войти другим пользователем"
    QAction *TBItem1 = nullptr;    // "Выход"
    QAction *tbnAllContact = nullptr;      // "Все объекты"
    QAction *tbiProjectToggle = nullptr;   // "Все проекты"
    QAction *cmdUsers = nullptr;   // "Пользователи"
    QMenu *mitDict = nullptr;      // "Справочники"
    QAction *TBItem14 = nullptr;   // "Программы"
    QAction *TBItem13 = nullptr;   // "База данных"
    QAction *TBItem12 = nullptr;   // "Поиск"
    QAction *mitInform = nullptr;  // "Рассылка"
    QAction *TBItem11 = nullptr;   // "Настройка"
    QAction *cmdFieldSetup = nullptr;   // "Настройка полей"
    QAction *TBItem17 = nullptr;   // "Справка"
    QAction *TBItem16 = nullptr;   // "О программе"
    QMenu *mnuView = nullptr;
    QActionGroup *grpView = nullptr;   // radio group 500
    QList<QAction *> UserItems;        // one per user; data: the user's identifier

    // A command whose dialog comes with another unit: the unit connects it
    // here, which also enables it (administrators' commands stay under
    // ApplyUser's rule).
    void ConnectCommand(QAction *action, std::function<void()> handler);
    bool CommandConnected(QAction *action) const { return m_connected.contains(action); }
    // The commands only an administrator may use (disabled for anyone else).
    bool AdminOnlyCommand(QAction *action) const;

    // The section pages (the sheets' placeholders until FormCreate makes them).
    TfmeContact *fmeContact = nullptr;
    TfmeProject *fmeProject = nullptr;
    TfmeCalendar *fmeCalendar = nullptr;
    QList<TfmeSection *> Sections() const;

    // Dictionary menu entries by item tag.
    QVector<TqdDictDesc> DictDescs;
    void BuildDictionaryMenu();
    // Opens the dictionary window of the entry with that tag.
    void mitDictFieldClick(int tag);

    // The user-dependent parts: menus, data, panels, caption, view items.
    void ApplyUser();
    void ApplyColors();
    // The user switch after the dialog's OK.
    void SwitchUserTo(const QString &name);
    // Asks the name for "Войти другим пользователем" (installed by the users unit).
    std::function<bool(QString &name)> AskSwitchUser;

    // View of all records, of one user, of the own records.
    void tbnAllContactClick();
    void UserItemClick(QAction *item);
    void tbiProjectToggleClick();
    void srcProjectDataChange();

    // Goes to the object's record on its page.
    void GoToObject(const QString &id);
    void ShowPage(QWidget *sheet);

    // Commands of this window.
    void TBItem2Click();    // back up
    void TBItem18Click();   // restore through the launcher
    void TBItem1Click();    // exit
    void btnExitClick() { TBItem1Click(); }
    void TBItem17Click();   // help
    void pgcMainChange();

    // Re-reads what a synchronisation (or a dictionary merge) may have changed.
    void RefreshAfterSync();
    // The exchange runs (the exchange unit defines them and connects the
    // menu items): an exchange file for a partner, one received, and the
    // exchange with the synchronisation server.
    void ExportExchangeFile();
    void ImportExchangeFile();
    void Synchronize();

    // ---- clock, poll, reminders, panels ----
    int TickCount = 0;
    int LastPollTick = -1;
    bool PollStopped = false;
    int PollInterval = 0;          // cached refresh_interval; 0: read at the next tick
    int RemindGuard = 0;
    QSet<QString> KnownReminds;
    QSet<QString> ScratchReminds;
    bool Polling = false;          // a poll is running
    void timTimeTimer();
    void ShowClock(const QDateTime &now = QDateTime::currentDateTime());
    void PollChanges();
    // The logged-in user's row as the database holds it now: rights an
    // administrator changed (here, on another station of a shared database,
    // or by a synchronisation) take effect, with a message; a deleted user
    // is told so and the window closes. False when the user is gone.
    bool CheckCurrentUser();
    void CheckReminders(bool &any, bool &fresh);
    void ReminderTick();
    void ShowActiveReminds();
    void tbiFlashClick() { ShowActiveReminds(); }
    void SetFlashImage(bool any);
    int FlashImage = 4;
    void UpdateProjectPanels();
    int ProgressFullWidth = 0;
    void RefreshEventList();
    void RefreshEvents();
    void RefreshStages();
    void BuildLinksBar();
    void TBItem10Click();
    QList<QToolButton *> LinkButtons() const;

    // Foreign changes found by the poll: the contacts page shows the mark in
    // its heading until its lists are reloaded.
    bool ForeignChanges() const { return m_foreign; }
    void SetForeignChanges(bool on);

    // The request channel: ready while no request is handled.
    TqdIpcServer *IpcServer() const { return m_ipc.get(); }
    bool IpcReady = false;
    bool IpcBusy = false;
    TqdIpcRecord IpcRecord;
    void IpcRequest(TqdIpcRecord &record);
    // Brings the contact and the event of an attached document into view;
    // whether the document is attached to some event.
    bool GoToAttachedDocument(const QString &docId, const QString &docType);

    // ---- saved filters (UfrmMainFilter.cpp) ----
    TRxMemoryData *rxdFilter = nullptr;   // UID, fName (50), fConditions (the document's XML)
    void LoadSavedFilters();
    void StoreSavedFilters();
    // nullptr: every record again.
    void ApplyFilter(TqdNode *document);
    QString NewFilterName(const QString &name = QString());
    void lcbFilterClick();
    void lcbFilterAppendRecord(Variant &addId);
    void lcbFilterEditRecord(bool &accept);
    void lcbFilterDeleteRecord(bool &accept);
    // The filter dialog: true when confirmed (name and document then hold the
    // new ones); the search unit installs it.
    std::function<bool(QString &name, TqdNode *document)> EditFilter;

    // ---- the word search bar (UfrmMainFilter.cpp) ----
    QAction *btnFTIShow = nullptr;
    QComboBox *edtWords = nullptr;
    // Whether the database keeps its word index (switched in "Настройка").
    bool WordIndexOn();
    // While the index is off the box says so (the lists are not filtered then).
    void ShowWordIndexHint(bool off);
    static QString WordIndexOffHint();
    QAction *btnFTIDate = nullptr;
    QLabel *lblEventFrom = nullptr;
    QLabel *lblEventTo = nullptr;
    TQDDateEdit *edtEventFrom = nullptr;
    TQDDateEdit *edtEventTo = nullptr;
    void RunFullTextSearch(const QString &text);
    void UpdateFullTextBar();
    void LoadFullTextMru();
    void StoreFullTextMru();
    void edtWordsEnter();
    void edtEventDateEnter();
    void btnFTIShowClick();
    void btnFTIDateClick();
    // The words a search text sends: contact words, then event words ("."
    // marks removed, "*" kept, missing ones empty).
    static void FullTextWords(const QString &text, QStringList &contactWords, QStringList &eventWords);

    // The poll's own query (tests run it on a connection of their own).
    static QString PollSql();

signals:
    void ForeignChangesChanged(bool on);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildLayout();
    void buildSheets();
    void buildEventPanel();
    void buildProjectPanel();
    // Puts a page on its sheet in place of the placeholder and connects what
    // it tells the window.
    void placeSection(TfmeSection *frame, QWidget *sheet);
    void connectSection(TfmeSection *frame);
    void buildFilterBar();
    void buildMenu();
    void placeWindow();
    void applyPanelWidths();
    void buildUserItems();
    void reReadForView();
    void formActivate();
    void Ipc_Exchange();
    void locateContactPath(const QString &contact, const QString &office, const QString &people);
    QString viewAll() const;
    void setViewAll(const QString &value);

    QSet<QAction *> m_connected;
    std::unique_ptr<TqdIpcServer> m_ipc;
    bool m_foreign = false;
    const QEvent *m_lastF5 = nullptr;
    bool m_destroyed = false;
    QString m_captionUser;
};

extern TfrmMain *frmMain;
