#pragma once
#include "MailQueue.h"
#include "ProgramLock.h"
#include "UqdXmlDom.h"

#include <QHash>
#include <QPointer>
#include <QSet>

#include <QIcon>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

class QAction;
class QCloseEvent;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace mailer {

class TfrmServerSetup;

// The mailing program's window: the queues of queue/, their texts and
// recipients, and the sending run.
class TfrmMain : public QWidget {
    Q_OBJECT
public:
    // settingsFile: settings-inform.xml beside the executable when empty;
    // queueFolder: queue/ under the current folder when empty. Raises
    // EAlreadyRunning when another mailing program holds the settings' folder.
    explicit TfrmMain(const QString &settingsFile = {}, const QString &queueFolder = {}, QWidget *parent = nullptr);
    ~TfrmMain() override;

    TqdNode *Settings() const { return m_settings.get(); }
    TmailTask &Task() { return m_task; }
    QString SettingsFile() const { return m_settingsFile; }

    void ShowQueue(TmailQueue *queue);
    void DeleteQueue();
    void ToggleLock();
    void DeleteAddresses();
    void ResetAddresses();
    void CleanupQueues();
    void SendRun();
    void SendQueue(TmailQueue *queue);
    void SendTest(const QString &address);
    void SendMail(const QString &address, const QString &subject, const QString &text);
    void Stop() { m_stop = true; }
    bool Running() const { return m_running; }
    // Writes the queue files and the settings, as at exit.
    void SaveAll();
    // Writes the settings file (a plain password of an earlier version
    // leaves protected).
    void SaveSettings();
    // The server settings dialog; one at a time, a second call brings the
    // open one forward. OK writes the settings file.
    void OpenServerSettings();
    // Queue files that appeared in the folder since the start (another
    // mailing prepared while this program runs).
    void ReadNewQueues();

    // Addresses of a queue that were sent and that have no mail form (the
    // main program marks those "1": nothing to send).
    static int DeliveredCount(const TmailQueue *queue);
    static int MalformedCount(const TmailQueue *queue);
    // Why an address was not sent, for its row; empty when nothing to say.
    QString AddressState(const TmailAddress *address) const;

    TmailQueue *SelectedQueue() const;
    void SelectQueue(TmailQueue *queue);

    // Message boxes, replaceable by tests.
    std::function<bool(const QString &)> Confirm;
    std::function<void(const QString &)> ShowError;

    // Persist a running queue after this many messages or milliseconds.
    int PersistEvery = 5;
    int PersistMs = 2000;
    // Seconds to wait for a connection and for each answer of the server.
    int ConnectTimeout = 30;
    int ResponseTimeout = 120;

    QTreeWidget *edtQueue = nullptr;
    QPlainTextEdit *edtMessage = nullptr;
    QTreeWidget *edtAddress = nullptr;
    QWidget *pnlLists = nullptr;
    QPushButton *btnSetup = nullptr;
    QPushButton *btnTest = nullptr;
    QPushButton *btnSend = nullptr;
    QPushButton *btnStop = nullptr;
    QPushButton *btnCleanup = nullptr;
    QPushButton *btnExit = nullptr;
    QMenu *mnuQueue = nullptr;
    QMenu *mnuAddress = nullptr;
    QAction *actQueueDelete = nullptr;
    QAction *actQueueLock = nullptr;
    QAction *actAddressDelete = nullptr;
    QAction *actAddressReset = nullptr;
    QTimer timAddressesClear;

    static int QueueImage(const TmailQueue *queue);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void FillQueues();
    QStringList LoadNewQueueFiles();
    void UpdateQueueRow(TmailQueue *queue);
    QTreeWidgetItem *QueueItem(TmailQueue *queue) const;
    void SetAddressRow(QTreeWidgetItem *item, TmailAddress *address);
    int AddressImage(const TmailAddress *address) const;
    void ForgetFailures(const TmailQueue *queue);   // before its addresses go
    void QueueSelectionChanged();
    void AddressSelectionChanged();
    void MessageExit();
    void EnableControls(bool enabled);
    void OpenSetupOnActivation();
    void Guard(const std::function<void()> &action);

    QString m_settingsFile;
    QString m_queueFolder;
    std::unique_ptr<ProgramLock> m_lock;
    QPointer<TfrmServerSetup> m_setup;
    QSet<QString> m_refusedFiles;                    // reported once, not read again
    QHash<const TmailAddress *, QString> m_failures; // the server's reason, this session
    std::unique_ptr<TqdNode> m_settings;
    TmailTask m_task;
    bool m_stop = false;
    bool m_running = false;
    bool m_closeAfterRun = false;
    bool m_saved = false;
    bool m_setupShown = false;      // asked once per activation of the program
    TmailQueue *m_shownQueue = nullptr;
    QStringList m_badAddresses;
    QIcon m_images[4];
};

} // namespace mailer
