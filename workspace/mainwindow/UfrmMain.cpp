/*
 * Builds and runs the program's main window. It holds the menu, the filter bar, three section
 * sheets, and a bottom splitter with the clock and event panel, the project progress panel and the
 * links bar. FormCreate runs after construction: it places the window from the saved settings,
 * puts the three section frames into their sheets and connects them, opens the event list, applies
 * the user and starts the 5-second timer and the IPC server. Menu commands go through
 * ConnectCommand, which records each connected action and enables admin-only ones only for an
 * administrator. GoToObject looks an id up in tObject and locates its owners along the
 * contact/office/person or project/stage chain before showing the right sheet. FormDestroy writes
 * the panel widths, filters, layouts and window rectangle back to the settings and then closes the
 * connection.
 */
#include "UfrmMain.h"
#include "UfrmAbout.h"

#include "ChildProcess.h"
#include "UfrmDictionary.h"

#include "AppServices.h"
#include "Exceptions.h"
#include "FbDataSet.h"
#include "UdtmMain.h"
#include "UdtmMainBackup.h"
#include "UdtmMainImages.h"
#include "UqdIcons.h"
#include "UqdMnemonics.h"
#include "UdtmWork.h"
#include "UfmeCalendar.h"
#include "UfmeContact.h"
#include "UfmeProject.h"
#include "UfmeSection.h"
#include "UfrmDictionary.h"
#include "UfrmFieldSetup.h"
#include "UfrmLinks.h"
#include "UfrmProgress.h"
#include "UprgGuards.h"
#include "UprgUtils.h"
#include "UprgWidgetUtils.h"
#include "New_Lookup.h"
#include "QDDBGrid.h"
#include "UqdValue.h"
#include "UqdVarUtils.h"
#include "UqdXTypes.h"
#include "UqdXmlDom.h"

#include <optional>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <QScopeGuard>
#include <QtGlobal>
#include <cmath>

TfrmMain *frmMain = nullptr;

namespace {

// Only looks nodes up and never creates them; a null root starts from EmptyNode, so reads fall
// back to their defaults.
TqdNode *nodeAt(TqdNode *root, const QString &path) {
    TqdNode *n = root ? root : EmptyNode();
    for (const QString &part : path.split(u'/')) n = n->ChildByName(part);
    return n;
}

// Creates every missing node along the path, so it is used for writes; the root has to be non-null
// here.
TqdNode *forceAt(TqdNode *root, const QString &path) {
    TqdNode *n = root;
    for (const QString &part : path.split(u'/')) n = n->ForceChild(part);
    return n;
}

// Each screen width keeps its own placement: a 1920-pixel screen reads and writes "main/w1920".
QString screenKey(int width) { return QStringLiteral("w") + QString::number(width); }

// Without a primary screen the rules below work as if on a 1280×1024 screen.
QSize screenSize() {
    const QScreen *s = QGuiApplication::primaryScreen();
    return s ? s->geometry().size() : QSize(1280, 1024);
}

// 0x00BBGGRR as the settings keep colours.
QColor settingsColour(int value) { return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF); }

// A bar that lays its buttons out in rows, wrapping at its width.
class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget *parent) : QLayout(parent) { setContentsMargins(2, 2, 2, 2); setSpacing(2); }
    // The layout owns its items and deletes them; takeAt returns null past the end, which ends the
    // loop.
    ~FlowLayout() override {
        while (QLayoutItem *item = takeAt(0)) delete item;
    }
    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem *itemAt(int i) const override { return m_items.value(i); }
    QLayoutItem *takeAt(int i) override { return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr; }
    // The bar never asks for extra room; its height comes from heightForWidth.
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // Runs the same row-wrapping pass as setGeometry but without moving anything, only to measure
    // the height.
    int heightForWidth(int width) const override { return place(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect &rect) override {
        QLayout::setGeometry(rect);
        place(rect, true);
    }
    // The minimum is the widest and tallest single button plus the margins, so the bar can shrink
    // to one button per row.
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize s;
        for (QLayoutItem *i : m_items) s = s.expandedTo(i->minimumSize());
        const QMargins m = contentsMargins();
        return s + QSize(m.left() + m.right(), m.top() + m.bottom());
    }

private:
    // Buttons are placed left to right at their hint size and wrap when the next one would pass
    // the right edge. With an inner width of 100, 40-pixel buttons and spacing 2, they land at x 0
    // and 42, and the third (84 + 40 > 100) starts a new row. Checking line > 0 keeps a button
    // wider than the bar on the current row instead of leaving an empty row above it.
    int place(const QRect &rect, bool apply) const {
        const QMargins m = contentsMargins();
        const QRect r = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
        int x = r.x(), y = r.y(), line = 0;
        for (QLayoutItem *i : m_items) {
            const QSize hint = i->sizeHint();
            if (x + hint.width() > r.right() + 1 && line > 0) {
                x = r.x();
                y += line + spacing();
                line = 0;
            }
            if (apply) i->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + spacing();
            line = qMax(line, hint.height());
        }
        // The height is measured from the rectangle's top and includes both margins, since y
        // already started below the top margin.
        return y + line - rect.y() + m.bottom();
    }
    QList<QLayoutItem *> m_items;
};

} // namespace

// ---- pure rules -------------------------------------------------------------

TMainPlacement MainWindowPlacement(TqdNode *node, const QSize &screen, const QSize &design) {
    // A null node reads as empty, so every value below takes its default.
    if (!node) node = EmptyNode();
    const int W = screen.width(), H = screen.height();
    const int w = design.width(), h = design.height();
    TMainPlacement p;
    // The default is the design size centred on the screen: on 1280×1024 with a 1000×700 design it
    // is (140, 162, 1000, 700).
    p.Rect = QRect((W - w) / 2, (H - h) / 2, w, h);
    // A missing state reads as 1, so without saved settings p is returned as initialised, with the
    // centred rectangle.
    if (node->ChildByName(QStringLiteral("state"))->Content().AsInteger(1) == 1) return p;
    p.Maximized = false;
    const QRect def = p.Rect;
    // Each edge that is missing falls back to the matching edge of the centred rectangle.
    const int l = node->ChildByName(QStringLiteral("left"))->Content().AsInteger(def.left());
    const int t = node->ChildByName(QStringLiteral("top"))->Content().AsInteger(def.top());
    const int r = node->ChildByName(QStringLiteral("right"))->Content().AsInteger(def.left() + w);
    const int b = node->ChildByName(QStringLiteral("bottom"))->Content().AsInteger(def.top() + h);
    // A rectangle reaching more than half a design size off the screen is dropped: with W = 1280
    // and w = 1000, a left edge below -500 or a right edge above 1780 gives the centred default.
    if (l < -(w / 2) || r > W + w / 2 || t < -(h / 2) || b > H + h / 2) return p;
    // A rectangle without area (a hand-edited file) would hide the window.
    if (r <= l || b <= t) return p;
    p.Rect = QRect(l, t, r - l, b - t);
    return p;
}

bool PollDue(int tick, int lastPollTick, int intervalSeconds) {
    if (lastPollTick < 0) return true;
    // A negative last tick means no poll has run yet, so one is due at once. The product is taken
    // as qint64, so a large tick difference cannot overflow int.
    return qint64(tick - lastPollTick) * ClockTickSeconds >= intervalSeconds;
}

// The two openers are built once and returned by reference, so replacing them changes how every
// later OpenLink starts programs and opens URLs.
TLinkOpeners &LinkOpeners() {
    static TLinkOpeners openers{
        [](const QString &program, const QString &folder) { return StartDetachedProgram(program, {}, folder); },
        [](const QUrl &url) { return OpenWithDesktop(url); }};
    return openers;
}

bool OpenLink(const QString &line) {
    const QString path = line.trimmed();
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    bool ok = false;
    // An executable file is started detached, with its own folder as the working folder.
    if (info.isFile() && info.isExecutable()) {
        ok = LinkOpeners().start(info.absoluteFilePath(), info.absolutePath());
    } else {
        // Lines with a "://" scheme or a "mailto:" prefix are opened as they are written; anything
        // else becomes a file URL with an absolute path.
        const QUrl url = path.contains(QStringLiteral("://")) || path.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive)
                             ? QUrl(path)
                             : QUrl::fromLocalFile(info.absoluteFilePath());
        ok = LinkOpeners().open(url);
    }
    if (ok) return true;
    if (info.isFile() && !info.isExecutable()) {
        // The file is there: what is missing is a program for its type.
        AppServices::MessageBox(QStringLiteral("Файл «%1» есть на диске, но открыть его нечем: на этом компьютере не настроена программа для файлов %2.")
                                    .arg(QDir::toNativeSeparators(info.absoluteFilePath()), AppServices::FileTypeText(path)),
                                QStringLiteral("Ворсиль"), AppServices::Icon::Warning);
    } else if (!path.contains(QStringLiteral("://")) && !path.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive) && !info.exists()) {
        // Reached for a line that is neither a URL nor an existing path, so the user learns that
        // the file is missing rather than that opening failed.
        AppServices::MessageBox(QStringLiteral("Файл «%1» не найден.").arg(QDir::toNativeSeparators(info.absoluteFilePath())), QStringLiteral("Ворсиль"),
                                AppServices::Icon::Error);
    } else {
        // The fallback covers URLs, executables that failed to start and folders that could not be
        // opened.
        AppServices::MessageBox(QStringLiteral("Не удалось открыть \"") + path + u'"', QStringLiteral("Ворсиль"), AppServices::Icon::Error);
    }
    return false;
}

QString TfrmMain::PollSql() {
    // The statement returns the ids and tables of contacts, offices, people and events whose
    // fChanged is later than the aStamp parameter.
    return QStringLiteral("select \"UID\", \"fTable\" from \"tObject\" where (\"fTable\" in ('Contact', 'Office', "
                          "'People', 'Event')) and (\"fChanged\" > :\"aStamp\")");
}

// ---- the window -------------------------------------------------------------

TfrmMain::TfrmMain(QWidget *owner) : TfrmCommon(owner) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Ворсиль"));
    setSizeGripEnabled(false);
    // The window starts at its design size; placeWindow in FormCreate moves and sizes it from the
    // settings later.
    resize(DesignWidth, DesignHeight);
    // "Справка" has F1 here.
    delete HelpKey();
    // The menu has to exist before buildLayout, which installs tbkMain as the layout's menu bar.
    buildMenu();
    buildLayout();
    timTime.setInterval(5000);
    connect(&timTime, &QTimer::timeout, this, &TfrmMain::timTimeTimer);
    // The application-wide filter lets F5 be caught in any window; the destructor removes it.
    qApp->installEventFilter(this);
}

TfrmMain::~TfrmMain() {
    qApp->removeEventFilter(this);
    // The IPC server is released first, so no request reaches a window that is being destroyed.
    m_ipc.reset();
    // The global pointer is cleared only when it still points at this window.
    if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::ConnectCommand(QAction *action, std::function<void()> handler) {
    m_connected.insert(action);
    // The handler is moved into the lambda, so the action keeps its own copy for as long as the
    // connection lasts.
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    const bool adminOnly = AdminOnlyCommand(action);
    // A command that is not admin-only is enabled as soon as it is connected; an admin-only one
    // also needs a connected dtmMain and an administrator.
    action->setEnabled(!adminOnly || (dtmMain && dtmMain->IsAdmin()));
}

void TfrmMain::buildMenu() {
    tbkMain = new QMenuBar(this);
    tbkMain->setObjectName(QStringLiteral("tbkMain"));
    tbkMain->setAccessibleName(QStringLiteral("Главное меню"));
    // Every action starts disabled, so a command never passed to ConnectCommand stays greyed out.
    auto add = [this](QMenu *menu, QAction *&slot, const char *name, const QString &caption, std::optional<TqdIcon> icon) {
        slot = menu->addAction(caption);
        slot->setObjectName(QLatin1String(name));
        if (icon) slot->setIcon(IconOf(*icon));
        slot->setEnabled(false);
        return slot;
    };
    QMenu *file = tbkMain->addMenu(QStringLiteral("&Файл"));
    add(file, TBItem7, "TBItem7", QStringLiteral("Пр&инять файл"), TqdIcon::Import);
    add(file, TBItem6, "TBItem6", QStringLiteral("&Создать файл передачи данных"), TqdIcon::Export);
    add(file, TBItem5, "TBItem5", QStringLiteral("Си&нхронизация"), TqdIcon::Sync);
    file->addSeparator();
    add(file, TBItem2, "TBItem2", QStringLiteral("&Архивация данных"), TqdIcon::Save);
    add(file, TBItem18, "TBItem18", QStringLiteral("&Разархивация данных"), TqdIcon::Restore);
    file->addSeparator();
    add(file, TBItem9, "TBItem9", QStringLiteral("&Печать"), TqdIcon::Print)->setShortcut(QKeySequence(QStringLiteral("Ctrl+P")));
    add(file, cmdSu, "cmdSu", QStringLiteral("&Войти другим пользователем"), TqdIcon::SwitchUser);
    file->addSeparator();
    add(file, TBItem1, "TBItem1", QStringLiteral("В&ыход"), TqdIcon::Exit);

    mnuView = tbkMain->addMenu(QStringLiteral("&Вид"));
    grpView = new QActionGroup(this);
    // ExclusiveOptional lets at most one view item be checked while still allowing all of them to
    // be unchecked.
    grpView->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    add(mnuView, tbnAllContact, "tbnAllContact", QStringLiteral("Все &объекты"), std::nullopt);
    tbnAllContact->setCheckable(true);
    grpView->addAction(tbnAllContact);
    add(mnuView, tbiProjectToggle, "tbiProjectToggle", QStringLiteral("Все &проекты"), std::nullopt);
    tbiProjectToggle->setCheckable(true);
    // The project toggle is kept outside the view group and starts checked; srcProjectDataChange
    // sets its real state later.
    tbiProjectToggle->setChecked(true);

    QMenu *service = tbkMain->addMenu(QStringLiteral("&Сервис"));
    add(service, cmdUsers, "cmdUsers", QStringLiteral("&Пользователи"), TqdIcon::Users);
    mitDict = service->addMenu(IconOf(TqdIcon::Dictionary), QStringLiteral("Спр&авочники"));
    mitDict->setObjectName(QStringLiteral("mitDict"));
    add(service, TBItem14, "TBItem14", QStringLiteral("Про&граммы"), TqdIcon::Programs);
    add(service, TBItem13, "TBItem13", QStringLiteral("&База данных"), TqdIcon::Database);
    service->addSeparator();
    add(service, TBItem12, "TBItem12", QStringLiteral("П&оиск"), TqdIcon::Find);
    add(service, mitInform, "mitInform", QStringLiteral("&Рассылка"), TqdIcon::Send);
    service->addSeparator();
    add(service, TBItem11, "TBItem11", QStringLiteral("&Настройка"), TqdIcon::Settings);
    add(service, cmdFieldSetup, "cmdFieldSetup", QStringLiteral("Настройка по&лей"), TqdIcon::List);

    QMenu *help = tbkMain->addMenu(QStringLiteral("&Помощь"));
    add(help, TBItem17, "TBItem17", QStringLiteral("&Справка"), TqdIcon::Help)->setShortcut(QKeySequence(Qt::Key_F1));
    add(help, TBItem16, "TBItem16", QStringLiteral("&О программе"), TqdIcon::About);
    // Adding the two actions to the window itself makes Ctrl+P and F1 work while the menus are
    // closed.
    for (QAction *a : {TBItem9, TBItem17}) {
        a->setShortcutContext(Qt::WindowShortcut);
        addAction(a);
    }

    ConnectCommand(TBItem2, [this] { TBItem2Click(); });
    ConnectCommand(TBItem18, [this] { TBItem18Click(); });
    ConnectCommand(TBItem1, [this] { TBItem1Click(); });
    ConnectCommand(TBItem17, [this] { TBItem17Click(); });
    ConnectCommand(tbnAllContact, [this] { tbnAllContactClick(); });
    ConnectCommand(tbiProjectToggle, [this] { tbiProjectToggleClick(); });
    ConnectCommand(TBItem14, guarded([this] {
        TfrmLinks::Execute();
        // The links bar is rebuilt after the dialog closes, because the dialog changes the shared
        // list directly.
        BuildLinksBar();
    }));
    ConnectCommand(cmdFieldSetup, guarded([] { TfrmFieldSetup::Execute(); }));
    ConnectCommand(TBItem16, guarded([] { TfrmAbout::Execute(); }));
    ConnectCommand(cmdSu, [this] {
        QString name;
        if (AskSwitchUser && AskSwitchUser(name)) SwitchUserTo(name);
    });
    // Removing the action from m_connected leaves the set that ConnectCommand records without
    // cmdSu.
    m_connected.remove(cmdSu);   // connected for real once a unit asks the name

    // The user and dictionary items come later: their menus mark letters as
    // they open.
    AssignMnemonics(tbkMain);
    // F10 opens the menu bar at its first menu, as in other desktop programs.
    auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), this);
    f10->setObjectName(QStringLiteral("vrMenuKey"));
    // F10 selects the first menu of the bar, if there is one.
    connect(f10, &QShortcut::activated, this, [this] {
        const QList<QAction *> menus = tbkMain->actions();
        if (!menus.isEmpty()) tbkMain->setActiveAction(menus.first());
    });
}

void TfrmMain::buildLayout() {
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->setMenuBar(tbkMain);

    buildFilterBar();   // saved filters and the word search bar
    root->addWidget(tbrFilter);

    buildSheets();
    root->addWidget(pgcMain, 1);

    Panel3 = new QSplitter(Qt::Horizontal, this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setChildrenCollapsible(false);

    buildEventPanel();
    buildProjectPanel();

    tbkLinkBar = new QWidget(Panel3);
    tbkLinkBar->setObjectName(QStringLiteral("tbkLinkBar"));
    // The flow layout is parented to the links bar, which takes ownership of it.
    new FlowLayout(tbkLinkBar);

    Panel3->addWidget(pnlEvent);
    Panel3->addWidget(pnlProject);
    Panel3->addWidget(tbkLinkBar);
    // The links bar takes any extra width, so the event and project panels keep their sizes when
    // the window grows.
    Panel3->setStretchFactor(2, 1);
    Panel3->setSizes({330, 260, 400});
    root->addWidget(Panel3);
}

// The three sheets, each with its placeholder until its page comes.
void TfrmMain::buildSheets() {
    pgcMain = new QTabWidget(this);
    pgcMain->setObjectName(QStringLiteral("pgcMain"));
    pgcMain->setDocumentMode(true);
    auto sheet = [this](QWidget *&sht, QWidget *&pbx, const char *name, const char *pbxName, const QString &caption,
                        TqdIcon icon) {
        // The sheet is created without a parent; addTab below gives it the tab widget as parent.
        sht = new QWidget;
        sht->setObjectName(QLatin1String(name));
        auto *l = new QVBoxLayout(sht);
        l->setContentsMargins(0, 0, 0, 0);
        pbx = new QWidget(sht);
        pbx->setObjectName(QLatin1String(pbxName));
        l->addWidget(pbx);
        pgcMain->addTab(sht, IconOf(icon), caption);
    };
    sheet(shtContact, pbxContact, "shtContact", "pbxContact", QStringLiteral("Контакты"), TqdIcon::People);
    sheet(shtProject, pbxProject, "shtProject", "pbxProject", QStringLiteral("Проекты"), TqdIcon::Tasks);
    sheet(shtCalendar, pbxCalendar, "shtCalendar", "pbxCalendar", QStringLiteral("Календарь"), TqdIcon::Schedule);
    connect(pgcMain, &QTabWidget::currentChanged, this, [this] { pgcMainChange(); });
}

// The clock, the day's events and the reminders button.
void TfrmMain::buildEventPanel() {
    pnlEvent = new QFrame(Panel3);
    pnlEvent->setObjectName(QStringLiteral("pnlEvent"));
    pnlEvent->setFrameShape(QFrame::StyledPanel);
    auto *ev = new QGridLayout(pnlEvent);
    ev->setContentsMargins(6, 4, 6, 4);
    ev->setHorizontalSpacing(4);
    ev->setVerticalSpacing(2);
    lblDateTime = new QLabel(pnlEvent);
    lblDateTime->setObjectName(QStringLiteral("lblDateTime"));
    QFont bold = lblDateTime->font();
    bold.setBold(true);
    lblDateTime->setFont(bold);
    lcbEventList = new QComboBox(pnlEvent);
    lcbEventList->setObjectName(QStringLiteral("lcbEventList"));
    lcbEventList->setMinimumWidth(120);
    lcbEventList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    lcbEventList->setMinimumContentsLength(16);
    lcbEventList->setToolTip(QStringLiteral("События на сегодня"));
    TBItem10 = new QToolButton(pnlEvent);
    TBItem10->setObjectName(QStringLiteral("TBItem10"));
    TBItem10->setAutoRaise(true);
    TBItem10->setToolTip(QStringLiteral("Перейти"));
    TBItem10->setIcon(QIcon(ImaPixmap(ima16x16(), ImaGoTo)));
    connect(TBItem10, &QToolButton::clicked, this, [this] { TBItem10Click(); });
    tbiFlash = new QToolButton(pnlEvent);
    tbiFlash->setObjectName(QStringLiteral("tbiFlash"));
    tbiFlash->setAutoRaise(true);
    tbiFlash->setToolTip(QStringLiteral("Напоминания"));
    connect(tbiFlash, &QToolButton::clicked, this, [this] { tbiFlashClick(); });
    // The reminders button starts with its "nothing pending" image.
    SetFlashImage(false);
    ev->addWidget(lblDateTime, 0, 0, 1, 3);
    ev->addWidget(lcbEventList, 1, 0);
    ev->addWidget(TBItem10, 1, 1);
    ev->addWidget(tbiFlash, 1, 2);
    ev->setColumnStretch(0, 1);
}

// The three running projects with their progress.
void TfrmMain::buildProjectPanel() {
    pnlProject = new QFrame(Panel3);
    pnlProject->setObjectName(QStringLiteral("pnlProject"));
    pnlProject->setFrameShape(QFrame::StyledPanel);
    auto *pr = new QGridLayout(pnlProject);
    pr->setContentsMargins(6, 3, 6, 3);
    pr->setHorizontalSpacing(6);
    pr->setVerticalSpacing(2);
    // Each of the three rows has an 82×12 track with a 1-pixel border and an 80×10 bar inside it;
    // the bar's width is later set in proportion to the project's progress.
    for (int i = 0; i < 3; ++i) {
        auto *track = new QFrame(pnlProject);
        track->setFrameShape(QFrame::Box);
        track->setFixedSize(82, 12);
        track->setStyleSheet(QStringLiteral("QFrame { border: 1px solid palette(mid); background: palette(base); }"));
        shpProgress[i] = new QFrame(track);
        shpProgress[i]->setObjectName(QStringLiteral("shpProgress%1").arg(i + 1));
        shpProgress[i]->setGeometry(1, 1, 80, 10);
        lblPercent[i] = new QLabel(pnlProject);
        lblPercent[i]->setObjectName(QStringLiteral("lblPercent%1").arg(i + 1));
        lblPercent[i]->setMinimumWidth(26);
        lblPercent[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        lblName[i] = new QLabel(pnlProject);
        lblName[i]->setObjectName(QStringLiteral("lblName%1").arg(i + 1));
        // The Ignored horizontal policy keeps long project names from widening the panel; the text
        // is simply cut off.
        lblName[i]->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        lblName[i]->setMinimumWidth(90);
        pr->addWidget(track, i, 0);
        pr->addWidget(lblPercent[i], i, 1);
        pr->addWidget(lblName[i], i, 2);
    }
    pr->setColumnStretch(2, 1);
    pnlProject->setMinimumWidth(240);
}

// ---- creation ---------------------------------------------------------------

void TfrmMain::FormCreate() {
    // The global pointer is set before anything else, so code run from the steps below can already
    // reach this window.
    frmMain = this;
    // The application's help requests open their topic here.
    TfrmCommon::HelpRequest() = ShowHelpTopic;
    // Steps are logged four digits wide with zero padding, so step 7 is logged as "form main
    // 0007".
    auto trace = [](int step) { TraceLog(QStringLiteral("form main %1").arg(step, 4, 10, QLatin1Char('0'))); };
    trace(0);
    TickCount = 0;
    // A last tick of -1 makes PollDue report a poll due on the first check.
    LastPollTick = -1;
    PollStopped = false;
    PollInterval = 0;
    RemindGuard = 0;
    trace(1);
    // The filter box takes its width from "main/filter_width" in the visual settings, or keeps its
    // current width when none is stored.
    lcbFilter->setFixedWidth(
        nodeAt(dtmMain->Visual(), QStringLiteral("main/filter_width"))->Content().AsInteger(lcbFilter->width()));
    trace(2);
    placeWindow();
    trace(3);
    // The full width is read from the first bar, whose geometry was fixed at 80 pixels in
    // buildProjectPanel.
    ProgressFullWidth = shpProgress[0]->width();
    trace(4);
    dtmMain->LoadDataSetSQL(qryCurrentRemind, QStringLiteral("CurrentRemind"));
    trace(5);
    placeSection(fmeContact = new TfmeContact, shtContact);
    fmeContact->setObjectName(QStringLiteral("fmeContact"));
    connect(this, &TfrmMain::ForeignChangesChanged, fmeContact, &TfmeContact::ShowForeignChanges);
    trace(6);
    placeSection(fmeProject = new TfmeProject, shtProject);
    fmeProject->setObjectName(QStringLiteral("fmeProject"));
    trace(7);
    placeSection(fmeCalendar = new TfmeCalendar, shtCalendar);
    fmeCalendar->setObjectName(QStringLiteral("fmeCalendar"));
    // connectSection connects to fmeCalendar, so it can only run after all three frames, the
    // calendar included, exist.
    for (TfmeSection *s : Sections()) connectSection(s);
    trace(8);
    // The query's variables are bound before it is opened, so it opens with the current user's
    // values.
    dtmMain->BindVariables(dtmWork->qryEventList);
    dtmWork->qryEventList.open();
    trace(9);
    UpdateProjectPanels();
    trace(10);
    ApplyColors();
    trace(11);
    // ApplyUser opens every section's data, so the sections' layouts are loaded only after it.
    ApplyUser();
    trace(12);
    LoadSavedFilters();
    for (TfmeSection *s : Sections()) s->LoadLayout();
    trace(13);
    BuildDictionaryMenu();
    trace(14);
    try {
        m_ipc = std::make_unique<TqdIpcServer>(MainIpcChannelName());
        m_ipc->OnRequest = [this](TqdIpcServer &, TqdIpcRecord &record) { IpcRequest(record); };
    } catch (const std::exception &e) {
        // Without the channel the program works on; only the document
        // program cannot reach it.
        TraceLog(QStringLiteral("form main ipc ") + QString::fromUtf8(e.what()));
    }
    trace(15);
    // The project toggle follows every reset of the project model, and the direct call sets it
    // once for the data already open.
    connect(DataSetModelOf(&dtmWork->qryProject), &QAbstractItemModel::modelReset, this, [this] { srcProjectDataChange(); });
    srcProjectDataChange();
    ShowClock();
    timTime.start();
    trace(32);
}

// Before FormCreate the list holds three null pointers, which is why FormDestroy checks each
// entry.
QList<TfmeSection *> TfrmMain::Sections() const { return {fmeContact, fmeProject, fmeCalendar}; }

void TfrmMain::placeSection(TfmeSection *frame, QWidget *sheet) {
    // Any sheet other than the contact or project sheet is treated as the calendar sheet.
    QWidget *placeholder = sheet == shtContact ? pbxContact : sheet == shtProject ? pbxProject : pbxCalendar;
    frame->setParent(sheet);
    placeholder->hide();
    sheet->layout()->addWidget(frame);
    frame->show();
}

void TfrmMain::connectSection(TfmeSection *frame) {
    connect(frame, &TfmeSection::EventsChanged, fmeCalendar, &TfmeCalendar::RefreshMarks);
    connect(frame, &TfmeSection::ProjectsChanged, this, &TfrmMain::UpdateProjectPanels);
    connect(frame, &TfmeSection::ProjectFilterChanged, this, &TfrmMain::srcProjectDataChange);
    connect(frame, &TfmeSection::ListsReloaded, this, [this] { SetForeignChanges(false); });
    connect(frame, &TfmeSection::GoToEvent, this, [this] {
        ShowPage(shtContact);
        fmeContact->grdEvent->setFocus();
    });
    connect(frame, &TfmeSection::GoToStage, this, [this] {
        ShowPage(shtProject);
        fmeProject->grdStage->setFocus();
    });
}

void TfrmMain::placeWindow() {
    const QSize screen = screenSize();
    // The saved placement is read under the key for the current screen width, so a screen of
    // another width starts from the centred default.
    TqdNode *node = nodeAt(dtmMain->Visual(), QStringLiteral("main/") + screenKey(screen.width()));
    const TMainPlacement p = MainWindowPlacement(node, screen, QSize(DesignWidth, DesignHeight));
    setGeometry(p.Rect);
    // Maximizing after setGeometry keeps the placed rectangle as the normal geometry that
    // FormDestroy saves.
    if (p.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
}

void TfrmMain::ApplyColors() {
    const TGlobalSettings &g = GlobalSettings();
    const int levels[3] = {g.ProjectLevel1, g.ProjectLevel2, g.ProjectLevel3};
    // The three bars get the three level colours from the global settings, converted from the
    // settings' colour format.
    for (int i = 0; i < 3; ++i)
        shpProgress[i]->setStyleSheet(
            QStringLiteral("QFrame { border: none; background: %1; }").arg(settingsColour(levels[i]).name()));
}

QString TfrmMain::viewAll() const {
    return nodeAt(dtmMain->Settings(), QStringLiteral("view/all/contact"))->Content().AsString();
}

void TfrmMain::setViewAll(const QString &value) {
    forceAt(dtmMain->Settings(), QStringLiteral("view/all/contact"))->Content().SetString(value);
}

void TfrmMain::ApplyUser() {
    const bool admin = dtmMain->IsAdmin();
    // The admin-only commands are enabled only for an administrator, and only when they are
    // connected.
    for (QAction *a : {cmdSu, cmdUsers, cmdFieldSetup, TBItem2, TBItem18, TBItem13}) a->setEnabled(admin && CommandConnected(a));
    for (TfmeSection *s : Sections()) s->OpenData();
    // The event list is opened here only if it is not already open, so FormCreate's open is not
    // repeated.
    if (!dtmWork->qryEventList.isActive()) {
        dtmMain->BindVariables(dtmWork->qryEventList);
        dtmWork->qryEventList.open();
    }
    UpdateProjectPanels();
    ApplyColors();
    RefreshEventList();
    BuildLinksBar();
    m_captionUser = dtmMain->CurrentUserName;
    setWindowTitle(QStringLiteral("Ворсиль (пользователь ") + dtmMain->CurrentUserName + u')');
    const bool canViewAll = dtmMain->CanViewAll();
    tbnAllContact->setEnabled(canViewAll);
    // The button is checked only when viewing all is allowed and the setting holds exactly "1"; a
    // stored user id leaves it unchecked.
    tbnAllContact->setChecked(canViewAll && viewAll() == QStringLiteral("1"));
    applyPanelWidths();
    buildUserItems();
}

void TfrmMain::applyPanelWidths() {
    QList<int> sizes = Panel3->sizes();
    // The splitter must hold exactly its three panes; otherwise the saved widths are not applied.
    if (sizes.size() != 3) return;
    const int total = sizes[0] + sizes[1] + sizes[2];
    auto read = [](const QString &path, int current) {
        TqdNode *n = nodeAt(dtmMain->Settings(), path);
        return n->Content().AsInteger(current);
    };
    sizes[1] = read(QStringLiteral("view/main/infobar/project/width"), sizes[1]);
    sizes[0] = read(QStringLiteral("view/main/infobar/event/width"), sizes[0]);
    // The links bar gets what is left of the old total: 990 with event 300 and project 260 leaves
    // 430, and a negative remainder is clipped to 0.
    if (total > 0) sizes[2] = qMax(0, total - sizes[0] - sizes[1]);
    Panel3->setSizes(sizes);
    // The panels are resized directly as well, so their width is correct even before the splitter
    // lays them out again.
    pnlEvent->resize(sizes[0], pnlEvent->height());
    pnlProject->resize(sizes[1], pnlProject->height());
}

void TfrmMain::buildUserItems() {
    // The previous user items, their separator included, are removed from the group and the menu
    // and deleted before the list is rebuilt.
    for (QAction *a : std::as_const(UserItems)) {
        grpView->removeAction(a);
        mnuView->removeAction(a);
        delete a;
    }
    UserItems.clear();
    if (!dtmMain->CanViewAll()) return;
    // The statement starts its own read transaction if none is running.
    FbStatement q(&dtmMain->dtbMain, &dtmMain->trnWorkRead);
    q.setAutoStartTransaction(true);
    q.setSql(QStringLiteral("select \"fObject\", \"fName\" from \"tUser\" order by \"fName\""));
    q.execute();
    QList<QPair<QString, QString>> users;
    for (; !q.eof(); q.next()) users.append({q.value(0).toString(), q.value(1).toString()});
    q.close();
    // With one user or none, no items are added, since choosing a single user would change
    // nothing.
    if (users.size() <= 1) return;
    UserItems.append(mnuView->addSeparator());
    const QString current = viewAll().trimmed();
    // Each user is one checkable item in the view group that carries the user's id; the one whose
    // id matches the stored view setting, trimmed, starts checked.
    for (const auto &[id, name] : users) {
        QAction *item = mnuView->addAction(EscapeMnemonic(name));
        item->setCheckable(true);
        item->setData(id);
        item->setObjectName(QStringLiteral("TTBUserItem"));
        grpView->addAction(item);
        item->setChecked(id.trimmed() == current);
        connect(item, &QAction::triggered, this, [this, item] { UserItemClick(item); });
        UserItems.append(item);
    }
}

// ---- view commands ----------------------------------------------------------

void TfrmMain::reReadForView() {
    dtmMain->RefreshDataSet(dtmWork->qryContact);
    dtmMain->RefreshDataSet(dtmWork->qryProject);
    dtmWork->SetCalendarUserMacros();
    fmeCalendar->RefreshMarks();
}

void TfrmMain::tbnAllContactClick() {
    // Only "1" switches back to "0"; "0", an empty value or a stored user id all become "1".
    setViewAll(viewAll() == QStringLiteral("1") ? QStringLiteral("0") : QStringLiteral("1"));
    tbnAllContact->setChecked(viewAll() == QStringLiteral("1"));
    reReadForView();
}

void TfrmMain::UserItemClick(QAction *item) {
    // The user's id replaces "1"/"0" in the same setting, so choosing a user also unchecks the
    // "Все объекты" button the next time ApplyUser runs.
    setViewAll(item->data().toString());
    item->setChecked(true);
    reReadForView();
}

void TfrmMain::tbiProjectToggleClick() {
    // The data module is told whether the contact_filter macro is blank right now; the list is
    // then refreshed and the check state is read back from the macro.
    dtmWork->SetContactFilter(dtmWork->qryProject.macro(QStringLiteral("contact_filter")).trimmed().isEmpty());
    dtmMain->RefreshIfActive(dtmWork->qryProject);
    srcProjectDataChange();
}

void TfrmMain::srcProjectDataChange() {
    // The toggle is checked exactly when the contact_filter macro is blank.
    tbiProjectToggle->setChecked(dtmWork->qryProject.macro(QStringLiteral("contact_filter")).trimmed().isEmpty());
}

// ---- user switch ------------------------------------------------------------

void TfrmMain::SwitchUserTo(const QString &name) {
    dtmMain->SwitchUser(name);
    UpdateProjectPanels();
    RefreshEventList();
    fmeCalendar->RefreshMarks();
    // When the name differs from the logged-in user, the title shows both, as "Ворсиль
    // (пользователь Current:name)".
    if (name != dtmMain->CurrentUserName)
        setWindowTitle(QStringLiteral("Ворсиль (пользователь ") + dtmMain->CurrentUserName + u':' + name + u')');
    else
        setWindowTitle(QStringLiteral("Ворсиль (пользователь ") + name + u')');
}

// ---- dictionary menu --------------------------------------------------------

void TfrmMain::BuildDictionaryMenu() {
    mitDict->clear();
    // Each item's tag is its index in DictDescs, so the list and the menu are cleared and rebuilt
    // together.
    DictDescs.clear();
    // The tables' captions are the menu's own: the scheme's tables have none.
    static const char *const tables[][2] = {{"Contact", "Контакт"}, {"Office", "Офис"}, {"People", "Человек"},
                                            {"Event", "Событие"},   {"Project", "Проект"}, {"Stage", "Стадия"}};
    for (const auto &t : tables) {
        const QString table = QLatin1String(t[0]);
        TqdNode *meta = dtmMain->TableMeta(table);
        // Tables with no metadata are skipped without adding a submenu.
        if (!meta || !meta->Exists()) continue;
        const QString tableCaption = QString::fromUtf8(t[1]);
        TqdNode *fields = meta->ChildByName(QStringLiteral("fields"));
        QMenu *sub = nullptr;
        for (int i = 0; i < fields->ChildCount(); ++i) {
            TqdNode *f = fields->Child(i);
            if (!IsCaptionVisible(f)) continue;
            const QString type = f->ChildByName(QStringLiteral("type"))->Content().AsString();
            // Only visible fields of the ref or refstr kinds that do not point at Project get an
            // item.
            if (!IsXKindName(type, xkRefStr) && !IsXKindName(type, xkRef)) continue;
            const QString ref = f->ChildByName(QStringLiteral("ref"))->Content().AsString();
            if (ref == QStringLiteral("Project")) continue;
            // The submenu is created with the table's first qualifying field, so a table with none
            // adds no submenu.
            if (!sub) sub = mitDict->addMenu(EscapeMnemonic(tableCaption));
            const QString caption = CapitalizeFirst(f->ChildByName(QStringLiteral("caption"))->Content().AsString());
            QAction *item = sub->addAction(EscapeMnemonic(caption));
            const int tag = static_cast<int>(DictDescs.size());
            item->setData(tag);
            DictDescs.append({table, f->ChildByName(QStringLiteral("name"))->Content().AsString(),
                              tableCaption + QStringLiteral(" / ") + caption,
                              IsXKindName(type, xkRef) ? ref : QString()});
            connect(item, &QAction::triggered, this, [this, tag] { mitDictFieldClick(tag); });
        }
    }
    // The dictionaries menu is disabled when no table has a qualifying field.
    mitDict->setEnabled(!DictDescs.isEmpty());
}

void TfrmMain::mitDictFieldClick(int tag) {
    // A tag outside DictDescs does nothing.
    if (tag < 0 || tag >= DictDescs.size()) return;
    const TqdDictDesc &d = DictDescs.at(tag);
    try {
        // Once the dictionary has been edited, every open list is refreshed as after a
        // synchronisation.
        TfrmDictionary::Execute(d.Title, d.TableName, d.FieldName, d.RefTable, [this] { RefreshAfterSync(); });
    } catch (const std::exception &e) {
        AppServices::ShowException(e);
    }
}

// ---- go to object -----------------------------------------------------------

void TfrmMain::ShowPage(QWidget *sheet) {
    // Selecting the sheet that is already current emits no currentChanged, so the frame is told
    // that its page is shown directly.
    if (pgcMain->currentWidget() == sheet)
        pgcMainChange();
    else
        pgcMain->setCurrentWidget(sheet);
}

void TfrmMain::pgcMainChange() {
    QWidget *sheet = pgcMain->currentWidget();
    TfmeSection *frame = sheet == shtContact ? static_cast<TfmeSection *>(fmeContact)
                         : sheet == shtProject ? static_cast<TfmeSection *>(fmeProject)
                                               : fmeCalendar;
    if (frame) frame->PageShown();
}

// The contact is located first, then the office, then the person, with SyncDetails after each, so
// every detail list already holds the next id to locate. The office and person lists are used only
// when they are open.
void TfrmMain::locateContactPath(const QString &contact, const QString &office, const QString &people) {
    TdtmWork &w = *dtmWork;
    if (!contact.isEmpty()) {
        w.qryContact.locate(QStringLiteral("fObject"), Variant(contact));
        w.SyncDetails();
    }
    if (!office.isEmpty() && w.qryOffice.isActive()) {
        w.qryOffice.locate(QStringLiteral("fObject"), Variant(office));
        w.SyncDetails();
    }
    if (!people.isEmpty() && w.qryPeople.isActive()) w.qryPeople.locate(QStringLiteral("fObject"), Variant(people));
}

void TfrmMain::GoToObject(const QString &id) {
    TdtmWork &w = *dtmWork;
    // The helper returns the first row's values, trimmed, with null as an empty string, or an
    // empty vector when no row matches.
    auto one = [&w](const QString &sql, const QString &param) {
        FbStatement &q = w.qryRead;
        q.close();
        q.setSql(sql);
        q.setParam(QStringLiteral("aID"), param);
        q.execute();
        QVector<QString> out;
        if (!q.eof())
            for (int i = 0; i < q.fieldCount(); ++i) out.append(q.value(i).isNull() ? QString() : q.value(i).toString().trimmed());
        q.close();
        return out;
    };
    const QVector<QString> obj = one(QStringLiteral("select \"fTable\" from \"tObject\" where \"UID\" = :\"aID\""), id);
    // An id that tObject does not know is ignored; tables other than the six below are also left
    // without any action.
    if (obj.isEmpty()) return;
    const QString table = obj.at(0);
    if (table == QStringLiteral("Event")) {
        // The event's fRef names a contact, an office or a person; the first
        // known office and contact along that chain win.
        const QVector<QString> r = one(QStringLiteral(
            "select p.\"fObject\", coalesce(p.\"fOffice\", o.\"fObject\"), coalesce(po.\"fContact\", o.\"fContact\", c.\"fObject\") "
            "from \"tEvent\" e "
            "left join \"tPeople\" p on (p.\"fObject\" = e.\"fRef\") "
            "left join \"tOffice\" po on (po.\"fObject\" = p.\"fOffice\") "
            "left join \"tOffice\" o on (o.\"fObject\" = e.\"fRef\") "
            "left join \"tContact\" c on (c.\"fObject\" = e.\"fRef\") "
            "where e.\"fObject\" = :\"aID\""), id);
        // A person P in office O with contact C gives {P, O, C}; an office O2 gives {"", O2, its
        // contact}; a contact C gives {"", "", C}.
        if (r.isEmpty()) return;
        // The person is found in its office's list: the office is located too.
        locateContactPath(r.at(2), r.at(1), r.at(0));
        // The event is located only after its owners, so the event list already belongs to the
        // right contact, office or person.
        if (w.qryEvent.isActive()) w.qryEvent.locate(QStringLiteral("fObject"), Variant(id));
        ShowPage(shtContact);
    } else if (table == QStringLiteral("Contact")) {
        w.qryContact.locate(QStringLiteral("fObject"), Variant(id));
        ShowPage(shtContact);
    } else if (table == QStringLiteral("Office")) {
        const QVector<QString> r = one(QStringLiteral("select \"fContact\" from \"tOffice\" where \"fObject\" = :\"aID\""), id);
        if (r.isEmpty()) return;
        locateContactPath(r.at(0), QString(), QString());
        if (w.qryOffice.isActive()) w.qryOffice.locate(QStringLiteral("fObject"), Variant(id));
        ShowPage(shtContact);
    } else if (table == QStringLiteral("People")) {
        const QVector<QString> r = one(QStringLiteral("select p.\"fOffice\", o.\"fContact\" from \"tPeople\" p "
                                                      "left join \"tOffice\" o on (o.\"fObject\" = p.\"fOffice\") "
                                                      "where p.\"fObject\" = :\"aID\""),
                                       id);
        if (r.isEmpty()) return;
        // The row is {office, contact}, and the person's own id is located last.
        locateContactPath(r.at(1), r.at(0), id);
        ShowPage(shtContact);
    } else if (table == QStringLiteral("Stage")) {
        const QVector<QString> r = one(QStringLiteral("select \"fProject\" from \"tStage\" where \"fObject\" = :\"aID\""), id);
        if (r.isEmpty()) return;
        w.qryProject.locate(QStringLiteral("fObject"), Variant(r.at(0)));
        // The stage list is refreshed after the project is located, so it holds that project's
        // stages before the stage is located.
        dtmMain->RefreshIfActive(w.qryStage);
        if (w.qryStage.isActive()) w.qryStage.locate(QStringLiteral("fObject"), Variant(id));
        ShowPage(shtProject);
    } else if (table == QStringLiteral("Note")) {
        FbStatement &q = w.qryRead;
        q.close();
        q.setSql(QStringLiteral("select \"fDateTime\" from \"tNote\" where \"fObject\" = :\"aID\""));
        q.setParam(QStringLiteral("aID"), id);
        q.execute();
        const Variant when = q.eof() ? Variant() : q.value(0);
        q.close();
        // The date is kept as a day number with its time as a fraction; floor keeps the day, so
        // 45000.75 becomes day 45000.
        const double date = when.isNull() || when.isEmpty() ? 0 : when.toDouble();
        // A note with no date, or a date of 0 or less, only brings up the calendar sheet.
        if (date > 0) {
            SetValueByPath(&dtmMain->Values(), QStringLiteral("aCalendarDate"), Variant::fromDate(std::floor(date)));
            dtmMain->RefreshDataSet(w.qryCalendar);
            w.qryCalendar.locate(QStringLiteral("fObject"), Variant(id));
        }
        ShowPage(shtCalendar);
    }
}

// ---- file commands ----------------------------------------------------------

bool TfrmMain::AdminOnlyCommand(QAction *action) const {
    // A backup copies every group's rows and a restore replaces every
    // user's data: both are the administrator's, and so are the partner
    // stations ("База данных"), whose packets may carry users and rights.
    return action == cmdSu || action == cmdUsers || action == cmdFieldSetup || action == TBItem2 || action == TBItem18 ||
           action == TBItem13;
}

void TfrmMain::TBItem2Click() {
    // CheckAdmin runs before the backup even though the action is enabled only for administrators.
    dtmMain->CheckAdmin();
    ChooseBackupFile(dtmMain->DatabaseName(), dtmMain->dtbMain.userName(), dtmMain->dtbMain.password());
}

void TfrmMain::TBItem18Click() {
    dtmMain->CheckAdmin();
    const QString text = QStringLiteral("При разархивации содержимое базы данных будет заменено информацией из "
                                        "резервной копии, продолжить?");
    // A confirmation hook set in BackupHooks replaces the standard message box.
    const bool yes = BackupHooks().confirmWarning ? BackupHooks().confirmWarning(text)
                                                  : AppServices::Confirm(text, QStringLiteral("Ворсиль"));
    if (!yes) return;
    RunLauncherRestore();
    // The window closes after the restore has been started.
    close();
}

void TfrmMain::TBItem1Click() { close(); }

void TfrmMain::TBItem17Click() {
    // The help's index page in the program's folder is checked first; without it, the message is
    // shown without trying the viewer.
    if (!QFileInfo::exists(ProgramFile(QStringLiteral("help/index.htm"))))
        AppServices::MessageBox(QStringLiteral("Не удалось открыть справку \"vorsil.chm\""), QStringLiteral("Ворсиль"),
                                AppServices::Icon::Warning);
    else
        ShowHelpFile(ProgramFile(QStringLiteral("vorsil.chm")));
}

// ---- refresh after a synchronisation ------------------------------------------

void TfrmMain::RefreshAfterSync() {
    TdtmWork &w = *dtmWork;
    for (FbDataSet *ds : {static_cast<FbDataSet *>(&w.qryContact), &w.qryOffice, &w.qryPeople, &w.qryEvent, &w.qryProject})
        dtmMain->RefreshIfActive(*ds);
    // The progress dataset is found by its object name and skipped when there is none.
    if (auto *progress = w.findChild<FbDataSet *>(QStringLiteral("qryProjectProgress"))) dtmMain->RefreshIfActive(*progress);
    dtmMain->RefreshIfActive(w.qryStage);
    dtmMain->RefreshIfActive(w.qryCalendar);
    UpdateProjectPanels();
    RefreshEventList();
    fmeCalendar->RefreshMarks();
}

// ---- destruction ------------------------------------------------------------

void TfrmMain::FormDestroy() {
    // The flag makes a second call return at once, so the settings are written and the connection
    // closed only once.
    if (m_destroyed) return;
    m_destroyed = true;
    // The help hook is cleared first, so later help requests do not reach the window that is
    // closing.
    TfrmCommon::HelpRequest() = nullptr;
    timTime.stop();
    m_ipc.reset();
    for (TfmeSection *s : Sections())
        if (s) s->SaveLayout();
    StoreSavedFilters();
    TqdNode *settings = dtmMain->Settings();
    forceAt(settings, QStringLiteral("view/main/infobar/project/width"))->Content().SetInteger(pnlProject->width());
    forceAt(settings, QStringLiteral("view/main/infobar/event/width"))->Content().SetInteger(pnlEvent->width());
    TqdNode *node = forceAt(dtmMain->Visual(), QStringLiteral("main/") + screenKey(screenSize().width()));
    const bool maximized = isMaximized();
    // While the window is maximized, its normal rectangle is saved, so the next start restores
    // that size. Right and bottom are stored as left plus width and top plus height, which
    // MainWindowPlacement turns back into the same width and height.
    const QRect r = maximized ? normalGeometry() : geometry();
    node->ForceChild(QStringLiteral("left"))->Content().SetInteger(r.left());
    node->ForceChild(QStringLiteral("top"))->Content().SetInteger(r.top());
    node->ForceChild(QStringLiteral("right"))->Content().SetInteger(r.left() + r.width());
    node->ForceChild(QStringLiteral("bottom"))->Content().SetInteger(r.top() + r.height());
    // The state is saved as 1 when maximized and 0 otherwise, matching what MainWindowPlacement
    // reads.
    node->ForceChild(QStringLiteral("state"))->Content().SetInteger(maximized ? 1 : 0);
    // The connection is closed only after every setting has been written.
    dtmMain->CloseConnection();
}

// ---- events -----------------------------------------------------------------

void TfrmMain::keyPressEvent(QKeyEvent *event) {
    // The main window is no dialog: Escape does not close it.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Escape is swallowed only without modifiers; other key combinations go on to the base
        // class.
        event->accept();
        return;
    }
    TfrmCommon::keyPressEvent(event);
}

bool TfrmMain::event(QEvent *event) {
    // Activation is only noted here; the event still goes on to the base class.
    if (event->type() == QEvent::WindowActivate) formActivate();
    return TfrmCommon::event(event);
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event) {
    // F5 anywhere in the program reloads the contact and project lists; the
    // key still reaches its control.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto *key = static_cast<QKeyEvent *>(event);
        // An unhandled key travels up to the parents as the same event: act once.
        if (key->key() == Qt::Key_F5 && !key->isAutoRepeat() && key != m_lastF5) {
            m_lastF5 = key;
            try {
                if (fmeContact) fmeContact->RefreshAll();
                if (fmeProject) fmeProject->RefreshAll();
            } catch (const std::exception &e) {
                AppServices::ShowException(e);
            }
            SetForeignChanges(false);
            // The reset is queued, so it runs after the key event has finished travelling up to
            // the parents.
            QMetaObject::invokeMethod(this, [this] { m_lastF5 = nullptr; }, Qt::QueuedConnection);
        }
    }
    return TfrmCommon::eventFilter(watched, event);
}

void TfrmMain::SetForeignChanges(bool on) {
    // The signal is emitted only when the value actually changes.
    if (m_foreign == on) return;
    m_foreign = on;
    emit ForeignChangesChanged(on);
}

// ---- request channel --------------------------------------------------------

void TfrmMain::formActivate() {
    // Each activation resumes the IPC server and, when no request is being handled, marks the
    // window ready for the next one.
    if (m_ipc) m_ipc->Resume();
    if (!IpcBusy) IpcReady = true;
}

void TfrmMain::IpcRequest(TqdIpcRecord &record) {
    // While a request is pending, new ones are logged and dropped, not queued.
    if (!IpcReady) {
        AppendLogLine(QStringLiteral("ipc request dropped, another one is handled: ") + record.Command());
        return;
    }
    IpcReady = false;
    IpcBusy = true;
    // The record is copied and handled from the event loop, so this callback returns before
    // Ipc_Exchange runs.
    IpcRecord = record;
    QMetaObject::invokeMethod(this, [this] { Ipc_Exchange(); }, Qt::QueuedConnection);
}
// Ipc_Exchange and GoToAttachedDocument: UfrmMainDocs.cpp.
