/*
 * Main window of the mailing program. It holds the queues read from the *.que files of the queue
 * folder, shows the selected queue's message and addresses, and sends each unsent address through
 * SmtpSendMail. Tree rows carry raw pointers to queue and address objects owned by m_task, so
 * every removal deletes or clears the rows first. m_failures keeps the first line of each
 * address's last SMTP error, keyed by address pointer, and drives the warning icons. A run sets
 * m_running and disables the controls, m_stop ends it at the next check, and m_saved marks that
 * SaveAll has emptied m_task, after which nothing is reloaded.
 */
#include "UfrmMain.h"

#include "ProtectedText.h"
#include "SmtpClient.h"
#include "UfrmServerSetup.h"
#include "UfrmTest.h"
#include "UqdXmlParser.h"
#include "UqdMnemonics.h"

#include <QAction>
#include <QTimer>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mailer {

namespace {

// Each row keeps its object as a quintptr under kObjectRole and its icon index 0..3 under
// kImageRole.
constexpr int kObjectRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
const QString kTitle = QStringLiteral("Почтовая рассылка");

// 0 still to send, 1 sent, 2 locked, 3 not sent and nothing more to try
// (a malformed address, a server's refusal).
QIcon makeImage(int index) {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    // Index 2, and any value other than 0, 1 and 3, gets the padlock.
    switch (index) {
    case 0:   // an envelope
        p.setPen(QPen(QColor(40, 80, 160), 1.2));
        p.setBrush(QColor(235, 240, 255));
        p.drawRect(QRectF(1.5, 3.5, 13, 9));
        p.drawLine(QPointF(1.5, 3.5), QPointF(8, 9));
        p.drawLine(QPointF(14.5, 3.5), QPointF(8, 9));
        break;
    case 1:   // a tick
        p.setPen(QPen(QColor(30, 140, 50), 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(QPolygonF({QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4)}));
        break;
    case 3:   // a warning sign
        p.setPen(QPen(QColor(190, 110, 0), 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(QColor(255, 200, 60));
        p.drawPolygon(QPolygonF({QPointF(8, 1.5), QPointF(14.8, 14), QPointF(1.2, 14)}));
        p.setPen(QPen(QColor(60, 40, 0), 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 5.5), QPointF(8, 9.5));
        p.drawPoint(QPointF(8, 12));
        break;
    default:  // a padlock
        p.setPen(QPen(QColor(90, 90, 90), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(4.5, 1.5, 7, 8), 0, 180 * 16);
        p.drawLine(QPointF(4.5, 5.5), QPointF(4.5, 7.5));
        p.drawLine(QPointF(11.5, 5.5), QPointF(11.5, 7.5));
        p.setBrush(QColor(200, 160, 40));
        p.drawRect(QRectF(3, 7.5, 10, 7));
        break;
    }
    return QIcon(pm);
}

// Recasts the pointer stored by FillQueues, ReadNewQueues or ShowQueue. T must match what the row
// was filled with, and the object must still exist; a null item gives null.
template <typename T> T *objectOf(QTreeWidgetItem *item) {
    return item ? reinterpret_cast<T *>(item->data(0, kObjectRole).value<quintptr>()) : nullptr;
}

// Server and library texts may hold anything; a message box shows them as
// they are, never as markup.
void showPlain(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void waitStep(int ms) {
    // A nested event loop: during the pause, clicks and repaints are handled, so a stop or a close
    // takes effect between steps.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Defaults are settings-inform.xml beside the executable and queue/ under the current folder. An
// EAlreadyRunning from ProgramLock leaves the constructor before any widget is built.
TfrmMain::TfrmMain(const QString &settingsFile, const QString &queueFolder, QWidget *parent)
    : QWidget(parent),
      m_settingsFile(settingsFile.isEmpty()
                         ? QCoreApplication::applicationDirPath() + QStringLiteral("/settings-inform.xml")
                         : settingsFile),
      m_queueFolder(queueFolder.isEmpty() ? QDir::currentPath() + QStringLiteral("/queue/") : queueFolder) {
    // Before anything is read: a second program would rewrite this one's files.
    m_lock = std::make_unique<ProgramLock>(QFileInfo(m_settingsFile).absolutePath());
    setWindowTitle(kTitle);
    // One icon per index returned by QueueImage and AddressImage.
    for (int i = 0; i < 4; ++i) m_images[i] = makeImage(i);
    // Every caller checks that Confirm and ShowError are set before using them.
    Confirm = [this](const QString &text) {
        return QMessageBox::warning(this, kTitle, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
               == QMessageBox::Yes;
    };
    ShowError = [this](const QString &text) { showPlain(this, QMessageBox::Critical, kTitle, text); };

    // Lists and memo.
    pnlLists = new QWidget(this);
    edtQueue = new QTreeWidget(pnlLists);
    edtQueue->setHeaderLabels({QStringLiteral("Название"), QStringLiteral("Отправлено")});
    edtQueue->setRootIsDecorated(false);
    edtQueue->setSelectionMode(QAbstractItemView::SingleSelection);
    edtQueue->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    edtQueue->header()->setStretchLastSection(false);
    edtQueue->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    edtQueue->setContextMenuPolicy(Qt::CustomContextMenu);
    edtMessage = new QPlainTextEdit(pnlLists);
    // Focus leaving the memo writes its text back through eventFilter and MessageExit.
    edtMessage->installEventFilter(this);
    edtAddress = new QTreeWidget(pnlLists);
    edtAddress->setHeaderLabels({QStringLiteral("Адрес"), QStringLiteral("Состояние")});
    edtAddress->setRootIsDecorated(false);
    edtAddress->header()->setSectionResizeMode(0, QHeaderView::Interactive);
    edtAddress->header()->resizeSection(0, 220);
    edtAddress->setSelectionMode(QAbstractItemView::ExtendedSelection);
    edtAddress->setContextMenuPolicy(Qt::CustomContextMenu);

    auto *right = new QSplitter(Qt::Vertical, pnlLists);
    right->addWidget(edtMessage);
    right->addWidget(edtAddress);
    auto *split = new QSplitter(Qt::Horizontal, pnlLists);
    split->addWidget(edtQueue);
    split->addWidget(right);
    split->setStretchFactor(1, 1);
    auto *panelLayout = new QVBoxLayout(pnlLists);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(split);

    btnSetup = new QPushButton(QStringLiteral("Настройка"), this);
    btnTest = new QPushButton(QStringLiteral("Тест"), this);
    btnSend = new QPushButton(QStringLiteral("Начать рассылку"), this);
    btnStop = new QPushButton(QStringLiteral("Остановить"), this);
    btnCleanup = new QPushButton(QStringLiteral("Очистить"), this);
    btnExit = new QPushButton(QStringLiteral("Выход"), this);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *b : {btnSetup, btnTest, btnSend, btnStop, btnCleanup}) buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(btnExit);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(pnlLists, 1);
    layout->addLayout(buttons);
    resize(760, 480);

    // Pop-up menus; Ctrl+Del works in the list that has the focus.
    mnuQueue = new QMenu(this);
    actQueueDelete = mnuQueue->addAction(QStringLiteral("Удалить"));
    actQueueDelete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    // Both delete actions share Ctrl+Del; with WidgetShortcut only the list holding the focus
    // reacts.
    actQueueDelete->setShortcutContext(Qt::WidgetShortcut);
    actQueueLock = mnuQueue->addAction(QStringLiteral("Блокировать"));
    edtQueue->addAction(actQueueDelete);
    mnuAddress = new QMenu(this);
    actAddressDelete = mnuAddress->addAction(QStringLiteral("Удалить"));
    actAddressDelete->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Delete));
    actAddressDelete->setShortcutContext(Qt::WidgetShortcut);
    actAddressReset = mnuAddress->addAction(QStringLiteral("Сбросить"));
    edtAddress->addAction(actAddressDelete);
    AssignMnemonics(mnuQueue);
    AssignMnemonics(mnuAddress);

    // When the queue selection empties, the address list is cleared only after 100 ms. ShowQueue
    // stops the timer, so a quick reselection is not wiped.
    timAddressesClear.setInterval(100);
    timAddressesClear.setSingleShot(true);
    connect(&timAddressesClear, &QTimer::timeout, this, [this] { edtAddress->clear(); });

    connect(edtQueue, &QTreeWidget::itemSelectionChanged, this, &TfrmMain::QueueSelectionChanged);
    connect(edtAddress, &QTreeWidget::itemSelectionChanged, this, &TfrmMain::AddressSelectionChanged);
    connect(edtQueue, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { mnuQueue->popup(edtQueue->viewport()->mapToGlobal(pos)); });
    connect(edtAddress, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { mnuAddress->popup(edtAddress->viewport()->mapToGlobal(pos)); });
    connect(actQueueDelete, &QAction::triggered, this, [this] { Guard([this] { DeleteQueue(); }); });
    connect(actQueueLock, &QAction::triggered, this, [this] { Guard([this] { ToggleLock(); }); });
    connect(actAddressDelete, &QAction::triggered, this, [this] { Guard([this] { DeleteAddresses(); }); });
    connect(actAddressReset, &QAction::triggered, this, [this] { Guard([this] { ResetAddresses(); }); });
    connect(btnSetup, &QPushButton::clicked, this, [this] { OpenServerSettings(); });
    connect(btnTest, &QPushButton::clicked, this, [this] {
        // The settings are saved after the test dialog whatever it returned.
        EditTestAddress(this, m_settings.get());
        Guard([this] { SaveSettings(); });
    });
    connect(btnSend, &QPushButton::clicked, this, [this] { SendRun(); });
    connect(btnStop, &QPushButton::clicked, this, [this] { Stop(); });
    connect(btnCleanup, &QPushButton::clicked, this, [this] { Guard([this] { CleanupQueues(); }); });
    connect(btnExit, &QPushButton::clicked, this, &QWidget::close);
    // The settings dialog comes up again only after the program was left.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) m_setupShown = false;
    });

    // An empty file holds nothing to keep: it starts a new tree like a missing one.
    if (QFileInfo(m_settingsFile).size() > 0) m_settings = XmlLoadFile(m_settingsFile);
    if (!m_settings) m_settings = std::make_unique<TqdNode>(nullptr, QStringLiteral("params"));
    // Queues are read after the settings; messages about refused files wait for the event loop
    // through singleShot.
    const QStringList refused = LoadNewQueueFiles();
    // Said once the window is up, so the program goes on with the other queues.
    if (!refused.isEmpty())
        QTimer::singleShot(0, this, [this, refused] {
            if (ShowError) ShowError(refused.join(u'\n'));
        });
    FillQueues();
    // Selecting the first row emits itemSelectionChanged, which fills the memo and the address
    // list through ShowQueue.
    if (edtQueue->topLevelItemCount() > 0) edtQueue->topLevelItem(0)->setSelected(true);
}

QStringList TfrmMain::LoadNewQueueFiles() {
    QSet<QString> held;
    // Paths are compared in absolute form, so one file is never loaded twice.
    for (int i = 0; i < m_task.Count(); ++i) held.insert(QFileInfo(m_task.Queue(i)->FileName).absoluteFilePath());
    QDir dir(m_queueFolder);
    QStringList refused;
    for (const QString &name : dir.entryList({QStringLiteral("*.que")}, QDir::Files, QDir::Name)) {
        const QString path = dir.filePath(name);
        const QString key = QFileInfo(path).absoluteFilePath();
        // A refused file is skipped for the rest of the session, so its error is shown once.
        if (held.contains(key) || m_refusedFiles.contains(key)) continue;
        // The queue is added before loading and removed again on EFileError.
        TmailQueue *queue = m_task.AddQueue();
        try {
            queue->LoadFromFile(path);
        } catch (const EFileError &e) {
            // The file stays as it is: a queue not read is neither shown nor saved.
            m_task.RemoveQueue(queue);
            m_refusedFiles.insert(key);
            refused << e.message();
        }
    }
    return refused;
}

void TfrmMain::ReadNewQueues() {
    // No reload during a run, whose loops walk m_task, or after SaveAll emptied it.
    if (m_running || m_saved) return;
    const int before = m_task.Count();
    const QStringList refused = LoadNewQueueFiles();
    // The queues at index before and onward are taken as the ones just loaded; each gets a row at
    // the end of the list.
    for (int i = before; i < m_task.Count(); ++i) {
        TmailQueue *q = m_task.Queue(i);
        auto *item = new QTreeWidgetItem(edtQueue);
        item->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(q)));
        UpdateQueueRow(q);
    }
    // The first queue is selected only when the list was empty, so a selection the user made is
    // left alone.
    if (before == 0 && m_task.Count() > 0 && !SelectedQueue()) SelectQueue(m_task.Queue(0));
    if (!refused.isEmpty() && ShowError) ShowError(refused.join(u'\n'));
}

TfrmMain::~TfrmMain() {
    // Closed without a close event (the program quitting otherwise): nothing is lost.
    if (!m_saved) {
        // Errors are swallowed because a destructor must not throw.
        try {
            SaveAll();
        } catch (...) {
        }
    }
}

// Only mailer Exception becomes a message; other exceptions pass through.
void TfrmMain::Guard(const std::function<void()> &action) {
    try {
        action();
    } catch (const Exception &e) {
        if (ShowError) ShowError(e.message());
    }
}

int TfrmMain::QueueImage(const TmailQueue *queue) {
    if (queue->Locked) return 2;
    if (queue->SentCount < queue->Count()) return 0;
    // Example: five addresses, SentCount 5 and one malformed address give 3; no malformed address
    // gives 1.
    return MalformedCount(queue) > 0 ? 3 : 1;
}

int TfrmMain::DeliveredCount(const TmailQueue *queue) {
    int n = 0;
    // The bool adds as 0 or 1, so malformed addresses marked sent are not counted.
    for (int i = 0; i < queue->Count(); ++i) n += queue->Address(i)->Sent && IsMailAddress(queue->Address(i)->Address);
    return n;
}

int TfrmMain::MalformedCount(const TmailQueue *queue) {
    int n = 0;
    for (int i = 0; i < queue->Count(); ++i) n += !IsMailAddress(queue->Address(i)->Address);
    return n;
}

void TfrmMain::ForgetFailures(const TmailQueue *queue) {
    // Must run before a queue is freed: m_failures is keyed by address pointers, and a leftover
    // key could match a new address placed at the same memory.
    for (int i = 0; i < queue->Count(); ++i) m_failures.remove(queue->Address(i));
}

int TfrmMain::AddressImage(const TmailAddress *address) const {
    // A malformed address or a recorded failure shows the warning even when Sent is set.
    if (!IsMailAddress(address->Address) || m_failures.contains(address)) return 3;
    return address->Sent ? 1 : 0;
}

QString TfrmMain::AddressState(const TmailAddress *address) const {
    if (!IsMailAddress(address->Address)) return QStringLiteral("не отправлено: неверный адрес");
    if (const auto it = m_failures.constFind(address); it != m_failures.constEnd())
        return QStringLiteral("не отправлено: ") + *it;
    return address->Sent ? QStringLiteral("отправлено") : QString();
}

// Linear search; null when the queue has no row.
QTreeWidgetItem *TfrmMain::QueueItem(TmailQueue *queue) const {
    for (int i = 0; i < edtQueue->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = edtQueue->topLevelItem(i);
        if (objectOf<TmailQueue>(item) == queue) return item;
    }
    return nullptr;
}

TmailQueue *TfrmMain::SelectedQueue() const {
    const auto sel = edtQueue->selectedItems();
    return sel.isEmpty() ? nullptr : objectOf<TmailQueue>(sel.first());
}

void TfrmMain::SelectQueue(TmailQueue *queue) {
    if (QTreeWidgetItem *item = QueueItem(queue)) {
        edtQueue->setCurrentItem(item);
        item->setSelected(true);
    }
}

void TfrmMain::UpdateQueueRow(TmailQueue *queue) {
    QTreeWidgetItem *item = QueueItem(queue);
    if (!item) return;
    item->setText(0, queue->Name);
    // Addresses without a mail form carry the mark "1" but were never sent.
    const int malformed = MalformedCount(queue);
    // Example: 5 addresses, 4 delivered and 1 malformed give "4/5, неверных: 1".
    QString sent = QStringLiteral("%1/%2").arg(DeliveredCount(queue)).arg(queue->Count());
    if (malformed > 0) sent += QStringLiteral(", неверных: %1").arg(malformed);
    item->setText(1, sent);
    const int image = QueueImage(queue);
    item->setData(0, kImageRole, image);
    item->setIcon(0, m_images[image]);
}

void TfrmMain::FillQueues() {
    edtQueue->clear();
    for (int i = 0; i < m_task.Count(); ++i) {
        TmailQueue *q = m_task.Queue(i);
        auto *item = new QTreeWidgetItem(edtQueue);
        item->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(q)));
        UpdateQueueRow(q);
    }
}

void TfrmMain::SetAddressRow(QTreeWidgetItem *item, TmailAddress *address) {
    const int image = AddressImage(address);
    item->setData(0, kImageRole, image);
    item->setIcon(0, m_images[image]);
    const QString state = AddressState(address);
    item->setText(1, state);
    item->setToolTip(1, state);
}

void TfrmMain::ShowQueue(TmailQueue *queue) {
    timAddressesClear.stop();
    m_shownQueue = queue;
    // When the first address has its own text, that text is shown instead of the queue's.
    const bool own = queue->Count() > 0 && !queue->Address(0)->Text.isEmpty();
    edtMessage->setPlainText(own ? queue->Address(0)->Text : queue->Text);
    // Blocked until the function returns, so neither clearing the list nor selecting its first row
    // calls AddressSelectionChanged; the memo is already set above.
    QSignalBlocker block(edtAddress);
    edtAddress->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(queue->Count());
    for (int i = 0; i < queue->Count(); ++i) {
        TmailAddress *a = queue->Address(i);
        auto *item = new QTreeWidgetItem(QStringList{a->Address});
        item->setData(0, kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(a)));
        SetAddressRow(item, a);
        items.append(item);
    }
    edtAddress->addTopLevelItems(items);
    if (!items.isEmpty()) {
        edtAddress->setCurrentItem(items.first());
        items.first()->setSelected(true);
    }
}

void TfrmMain::QueueSelectionChanged() {
    TmailQueue *q = SelectedQueue();
    if (q) {
        ShowQueue(q);
    } else {
        m_shownQueue = nullptr;
        edtMessage->clear();
        // Deferred: see the timer set up in the constructor.
        timAddressesClear.start();
    }
}

void TfrmMain::AddressSelectionChanged() {
    TmailQueue *q = SelectedQueue();
    QTreeWidgetItem *item = edtAddress->currentItem();
    // The current row counts only while it is selected; otherwise the last selected row is used,
    // or none.
    if (!item || !item->isSelected()) {
        const auto sel = edtAddress->selectedItems();
        item = sel.isEmpty() ? nullptr : sel.last();
    }
    TmailAddress *a = objectOf<TmailAddress>(item);
    if (a && !a->Text.isEmpty())
        edtMessage->setPlainText(a->Text);
    else
        edtMessage->setPlainText(q ? q->Text : QString());
}

void TfrmMain::MessageExit() {
    // Whatever the memo holds is stored as the selected queue's Text.
    if (TmailQueue *q = SelectedQueue()) q->Text = edtMessage->toPlainText();
}

bool TfrmMain::eventFilter(QObject *watched, QEvent *event) {
    if (watched == edtMessage && event->type() == QEvent::FocusOut) MessageExit();
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::DeleteQueue() {
    TmailQueue *q = SelectedQueue();
    if (!q) return;
    const QString file = q->FileName;
    // The row goes before the queue it points to is freed.
    delete QueueItem(q);
    ForgetFailures(q);
    m_task.RemoveQueue(q);
    // If removal fails, the queue is already gone from the window and from m_task; the file stays,
    // and a later ReadNewQueues loads it again.
    if (QFile::exists(file) && !QFile::remove(file))
        throw EFileError(QStringLiteral("Не удалось удалить файл \"%1\"").arg(file));
}

void TfrmMain::ToggleLock() {
    TmailQueue *q = SelectedQueue();
    if (!q) return;
    q->Locked = !q->Locked;
    UpdateQueueRow(q);
}

void TfrmMain::DeleteAddresses() {
    TmailQueue *q = SelectedQueue();
    if (!q) return;
    // The selection is copied first, since deleting rows changes it.
    const auto selected = edtAddress->selectedItems();
    // Signals are off while rows are deleted, so the selection handler never runs on a
    // half-emptied list; it runs once at the end instead.
    QSignalBlocker block(edtAddress);
    for (QTreeWidgetItem *item : selected) {
        TmailAddress *a = objectOf<TmailAddress>(item);
        delete item;
        m_failures.remove(a);
        q->RemoveAddress(a);
    }
    UpdateQueueRow(q);
    AddressSelectionChanged();
}

void TfrmMain::ResetAddresses() {
    TmailQueue *q = SelectedQueue();
    if (!q) return;
    for (int i = 0; i < q->Count(); ++i) q->Address(i)->Sent = false;
    // SentCount is zeroed along with the marks, so QueueImage and SendRun see the queue as unsent.
    q->SentCount = 0;
    ForgetFailures(q);
    for (int i = 0; i < edtAddress->topLevelItemCount(); ++i) {
        QTreeWidgetItem *item = edtAddress->topLevelItem(i);
        SetAddressRow(item, objectOf<TmailAddress>(item));
    }
    UpdateQueueRow(q);
}

void TfrmMain::CleanupQueues() {
    // Rows are cleared first because they point at queues about to be freed.
    edtAddress->clear();
    edtQueue->clear();
    QStringList failed;
    // Walks backwards, so removing a queue does not shift the ones still to visit.
    for (int i = m_task.Count() - 1; i >= 0; --i) {
        TmailQueue *q = m_task.Queue(i);
        // Locked queues and queues with addresses still unsent are kept.
        if (q->Locked || q->SentCount < q->Count()) continue;
        if (QFile::exists(q->FileName) && !QFile::remove(q->FileName)) failed.append(q->FileName);
        ForgetFailures(q);
        m_task.RemoveQueue(q);
    }
    FillQueues();
    // Thrown after the list is rebuilt, naming every file that stayed.
    if (!failed.isEmpty())
        throw EFileError(QStringLiteral("Не удалось удалить файл \"%1\"").arg(failed.join(QStringLiteral("\", \""))));
}

void TfrmMain::EnableControls(bool enabled) {
    // btnStop is not in the list and stays usable during a run.
    for (QWidget *w : {pnlLists, static_cast<QWidget *>(btnSetup), static_cast<QWidget *>(btnTest),
                       static_cast<QWidget *>(btnSend), static_cast<QWidget *>(btnCleanup),
                       static_cast<QWidget *>(btnExit)})
        w->setEnabled(enabled);
    // During a run the address list allows one selected row, the one SendQueue moves along.
    edtAddress->setSelectionMode(enabled ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
}

void TfrmMain::SendRun() {
    if (m_running) return;
    // With no Confirm set, nothing is sent.
    if (!Confirm || !Confirm(QStringLiteral("Начать рассылку?"))) return;
    m_stop = false;
    m_badAddresses.clear();
    // An ESmtpError from any address ends the whole run and is shown once; ESmtpStopped derives
    // from EAbort and ends it silently.
    try {
        for (int i = 0; i < m_task.Count(); ++i) {
            TmailQueue *q = m_task.Queue(i);
            // Queues whose addresses all count as sent are skipped; locked ones return at once
            // inside SendQueue.
            if (q->SentCount < q->Count()) SendQueue(q);
            if (m_stop) break;
        }
    } catch (const EAbort &) {
        // Stopped by the user: the marks are saved, nothing to report.
    } catch (const Exception &e) {
        if (ShowError) ShowError(e.message());
    }
    // Malformed addresses collected across all queues are reported in one message.
    if (!m_badAddresses.isEmpty() && ShowError)
        ShowError(QStringLiteral("Не отправлено, неверный адрес:\n%1").arg(m_badAddresses.join(u'\n')));
    // A close asked for during the run happens now that m_running is false again.
    if (m_closeAfterRun) close();
    else ReadNewQueues();
}

void TfrmMain::SendQueue(TmailQueue *queue) {
    if (queue->Locked) return;
    m_running = true;
    EnableControls(false);
    // Runs on both exits; RecountSent brings SentCount back in line with the marks before the row
    // is redrawn.
    auto finish = [this, queue] {
        EnableControls(true);
        m_running = false;
        queue->RecountSent();
        UpdateQueueRow(queue);
    };
    try {
        // Selecting the queue refills the address list, so row i shows address i.
        SelectQueue(queue);
        int unsaved = 0;
        QElapsedTimer sinceSave;
        sinceSave.start();
        for (int i = 0; i < queue->Count(); ++i) {
            TmailAddress *a = queue->Address(i);
            if (a->Sent) continue;
            // Guards against a list holding fewer rows than the queue.
            if (i < edtAddress->topLevelItemCount()) {
                QTreeWidgetItem *item = edtAddress->topLevelItem(i);
                edtAddress->setCurrentItem(item);
                edtAddress->scrollToItem(item);
            }
            // Lets a click on Stop or a close set m_stop before the next address.
            QCoreApplication::processEvents();
            if (m_stop) break;
            const QString text = a->Text.isEmpty() ? queue->Text : a->Text;
            // One bad address must not end the whole mailing: noted, left unsent.
            if (!IsMailAddress(a->Address)) {
                m_badAddresses.append(a->Address);
                continue;
            }
            // The interval setting in seconds becomes 100 ms steps: 3 gives 30 steps, about 3 s
            // between messages; a value of 0 means no wait.
            const int steps = m_settings->ChildByName(QStringLiteral("server"))
                                  ->ChildByName(QStringLiteral("interval"))->Content().AsInteger(0) * 10;
            for (int s = 0; s < steps && !m_stop; ++s) waitStep(100);
            if (m_stop) break;
            try {
                SendMail(a->Address, queue->Name, text);
            } catch (const ESmtpError &e) {
                // Only the first line is kept; the library's text after the newline is not stored
                // for the row.
                m_failures.insert(a, e.message().section(u'\n', 0, 0));
                if (i < edtAddress->topLevelItemCount()) SetAddressRow(edtAddress->topLevelItem(i), a);
                // Rethrown, so the run ends at the first server failure.
                throw;
            }
            m_failures.remove(a);
            a->Sent = true;
            ++queue->SentCount;
            if (i < edtAddress->topLevelItemCount()) SetAddressRow(edtAddress->topLevelItem(i), a);
            UpdateQueueRow(queue);
            // Sent marks reach the file every few messages, so a crash
            // resends to few recipients at most.
            if (++unsaved >= PersistEvery || sinceSave.elapsed() >= PersistMs) {
                queue->SaveToFile();
                unsaved = 0;
                sinceSave.restart();
            }
        }
        // Writes the marks set since the last periodic save.
        if (unsaved > 0) queue->SaveToFile();
    } catch (...) {
        finish();
        try {
            // A failure to save must not replace the exception being rethrown.
            queue->SaveToFile();
        } catch (...) {
        }
        throw;
    }
    finish();
}

void TfrmMain::SendTest(const QString &address) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_stop = false;
    try {
        // Nothing is sent when no queue is selected; the queue's own Text is used, never an
        // address's.
        if (TmailQueue *q = SelectedQueue()) SendMail(address, q->Name, q->Text);
    } catch (...) {
        // The cursor is restored on both paths, since each override must be matched by a restore.
        QApplication::restoreOverrideCursor();
        throw;
    }
    QApplication::restoreOverrideCursor();
}

void TfrmMain::SendMail(const QString &address, const QString &subject, const QString &text) {
    if (address.contains(u' ') || !IsMailAddress(address))
        throw ESmtpError(QStringLiteral("Неверный адрес: %1").arg(address));
    TqdNode *server = m_settings->ChildByName(QStringLiteral("server"));
    const QString sender = server->ChildByName(QStringLiteral("sender"))->Content().AsString();
    // An empty sender passes and becomes the null sender; otherwise its bare address must satisfy
    // IsMailAddress.
    if (!sender.trimmed().isEmpty() && !IsMailAddress(BareMailAddress(sender)))
        throw ESmtpError(QStringLiteral("Неверный адрес отправителя: %1").arg(sender));
    SmtpServer s;
    s.Host = server->ChildByName(QStringLiteral("server"))->Content().AsString();
    TqdNode *port = server->ChildByName(QStringLiteral("port"));
    // An empty port means 25; other text falls back to the default 25 passed to AsInteger.
    s.Port = port->Data.trimmed().isEmpty() ? 25 : port->Content().AsInteger(25);
    if (s.Port < 1 || s.Port > 65535) s.Port = 25;   // not cut to 16 bits into another port
    // A password that does not decode under this account gets a hint to enter it again, followed
    // by the underlying message.
    try {
        s.Password = UnprotectText(server->ChildByName(QStringLiteral("pwd"))->Content().AsString());
    } catch (const Exception &e) {
        throw ESmtpError(QStringLiteral("Сохранённый пароль почтового сервера не читается под этой учётной записью: "
                                        "введите пароль заново в окне «Настройка»\n")
                         + e.message());
    }
    // A user name goes out only together with a password.
    if (!s.Password.isEmpty()) s.User = server->ChildByName(QStringLiteral("user"))->Content().AsString();
    s.AllowPlainAuth = AllowPlainAuth(m_settings.get());
    s.ConnectTimeout = ConnectTimeout;
    s.ResponseTimeout = ResponseTimeout;
    // processEvents keeps the window painting during the transfer, and the stop check reads m_stop
    // as the window sets it.
    SmtpSendMail(s, ComposeKoi8Mail(sender, address, subject, text), [] { QCoreApplication::processEvents(); },
                 [this] { return m_stop; });
}

void TfrmMain::SaveAll() {
    // Set first, so ReadNewQueues, closeEvent and the destructor do not save again.
    m_saved = true;
    // Rows are cleared before m_task.Clear frees the objects they point at.
    edtAddress->clear();
    edtQueue->clear();
    m_shownQueue = nullptr;
    QStringList errors;
    // Each queue is saved on its own, so one failure does not keep the others from being written.
    for (int i = 0; i < m_task.Count(); ++i) {
        try {
            m_task.Queue(i)->SaveToFile();
        } catch (const Exception &e) {
            errors.append(e.message());
        }
    }
    m_task.Clear();
    m_failures.clear();
    try {
        SaveSettings();
    } catch (const Exception &e) {
        errors.append(e.message());
    }
    // All messages are raised together, after every save was tried.
    if (!errors.isEmpty()) throw EFileError(errors.join(u'\n'));
}

void TfrmMain::SaveSettings() {
    QStringList errors;
    // A plain password of an earlier version leaves as a protected one.
    TqdNode *pwd = m_settings->ChildByName(QStringLiteral("server"))->ChildByName(QStringLiteral("pwd"));
    const QString value = pwd->Content().AsString();
    // Only a non-empty value not yet protected is converted; if ProtectText fails, the file is
    // still written and both errors are reported.
    if (pwd->Exists() && !value.isEmpty() && !IsProtectedText(value)) {
        try {
            pwd->Content().SetString(ProtectText(value));
        } catch (const Exception &e) {
            errors.append(e.message());
        }
    }
    try {
        XmlSaveFile(m_settings.get(), m_settingsFile);
    } catch (const Exception &e) {
        errors.append(QStringLiteral("Не удалось сохранить настройки в файл \"%1\"\n").arg(m_settingsFile) + e.message());
    }
    if (!errors.isEmpty()) throw EFileError(errors.join(u'\n'));
}

void TfrmMain::OpenServerSettings() {
    // While the dialog's exec runs, a second call only brings the dialog forward.
    if (m_setup) {
        m_setup->raise();
        m_setup->activateWindow();
        return;
    }
    TfrmServerSetup dlg(m_settings.get(), this);
    m_setup = &dlg;
    // The settings are saved only when the dialog is accepted.
    if (dlg.exec() == QDialog::Accepted) Guard([this] { SaveSettings(); });
}

void TfrmMain::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // Acts only when the window becomes active and no run is going on.
    if (event->type() != QEvent::ActivationChange || !isActiveWindow() || m_running) return;
    // A mailing prepared while this program ran shows up when the user comes back.
    QTimer::singleShot(0, this, [this] { ReadNewQueues(); });
    // The setup dialog opens by itself while no host is set, at most once per return to the
    // program.
    if (!m_setupShown
        && m_settings->ChildByName(QStringLiteral("server"))->ChildByName(QStringLiteral("server"))
               ->Content().AsString().isEmpty())
        QTimer::singleShot(0, this, &TfrmMain::OpenSetupOnActivation);
}

void TfrmMain::OpenSetupOnActivation() {
    // Not over a dialog already open: the button's, or any other.
    if (m_setupShown || m_setup || QApplication::activeModalWidget() || m_running) return;
    m_setupShown = true;
    OpenServerSettings();
}

void TfrmMain::closeEvent(QCloseEvent *event) {
    if (m_running) {
        // Closing during a run: the run stops first, then the window closes.
        m_stop = true;
        m_closeAfterRun = true;
        // Ignored for now; SendRun calls close() again once the loop ends.
        event->ignore();
        return;
    }
    if (!m_saved) {
        try {
            // Errors are shown, but the window closes all the same.
            SaveAll();
        } catch (const Exception &e) {
            if (ShowError) ShowError(e.message());
        }
    }
    event->accept();
}

} // namespace mailer
