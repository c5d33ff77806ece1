/*
 * Runs the main window's data exchange: writing a packet to an exchange file, reading one back,
 * and synchronizing with a hub over a socket. Each run builds a fresh TprgReply through
 * NewReplyObject, whose sync-all flag and access-row permission come from the current user's
 * rights and the global settings. SyncEndpoint takes the host and port from the global settings
 * and the wait limit and part limit from visual/reply, falling back to defaults.
 * AddSyncCredentials then adds the pinned fingerprint, the secret and the station name. After a
 * read or a sync, the window refreshes and checks the current user again.
 */
#include "UfrmMainSync.h"

#include "AppServices.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "ProtectedText.h"
#include "UdtmMain.h"
#include "UfrmDestination.h"
#include "UfrmMain.h"
#include "UfrmStation.h"
#include "UfrmSyncLog.h"
#include "UprgGuards.h"
#include "UprgReply.h"
#include "UprgSync.h"
#include "UqdValue.h"
#include "UqdXmlDom.h"

#include <QApplication>
#include <QDate>
#include <QFile>
#include <QFileDialog>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>
#include <exception>

namespace {
// One filter string serves both the save and the open dialog.
const QString ExchangeFilter = QStringLiteral("Файл обмена данными (*.xml);;Все файлы (*.*)");

// Adds ".xml" only when the chosen name has no suffix, so "C:/x/reply" becomes "C:/x/reply.xml"
// while "reply.dat" stays as it is. An empty path from Cancel stays empty, so callers can still
// tell that the user cancelled.
QString WithXml(QString path) {
    if (!path.isEmpty() && QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".xml");
    return path;
}

// Ends with a slash so a file name can be appended directly.
QString Folder() {
    QString f = ProgramFolder();
    if (!f.endsWith(u'/')) f += u'/';
    return f;
}
} // namespace

// One static pair is made on the first call; callers get a reference, so a replaced member affects
// every later run.
TSyncFileDialogs &SyncFileDialogs() {
    static TSyncFileDialogs d{
        [](QWidget *owner, const QString &title, const QString &filter, const QString &proposed) {
            // The dialog asks before overwriting.
            return WithXml(QFileDialog::getSaveFileName(owner, title, proposed, filter));
        },
        [](QWidget *owner, const QString &title, const QString &filter, const QString &proposed) {
            return QFileDialog::getOpenFileName(owner, title, proposed, filter);
        }};
    return d;
}

std::unique_ptr<TprgReply> NewReplyObject() {
    // Sync-all needs both the setting and rights whose text starts with 'A'.
    const bool syncAll = GlobalSettings().ReplySyncAll && dtmMain->CurrentUserRights.startsWith(u'A');
    const QString group = GetValueByPath(&dtmMain->Values(), QStringLiteral("aGroup")).toString();
    const QString user = GetValueByPath(&dtmMain->Values(), QStringLiteral("aUser")).toString();
    auto reply = std::make_unique<TprgReply>(dtmMain->Scheme(), syncAll, group, user, &dtmMain->dtbMain);
    // Users, groups and rights arrive only through an administrator (or the
    // authenticated hub, see RunSync).
    reply->SetAccessRowsAllowed(dtmMain->IsAdmin());
    return reply;
}

// 86400 is the number of seconds in a day; the default 300000 ms is 300 s.
constexpr int MaxReplyTimeout = 86400;
constexpr int DefaultReplyMs = 300000;
constexpr qint64 MinPartLimit = 4096;   // room for a packet's header and a row

TSyncEndpoint SyncEndpoint() {
    TSyncEndpoint e;
    e.Host = GlobalSettings().ReplyHost;
    e.Port = GlobalSettings().ReplyPort;
    const QString text =
        dtmMain->Visual()->ChildByName(QStringLiteral("reply"))->ChildByName(QStringLiteral("timeout"))->Content().AsString().trimmed();
    // Non-numeric text gives 0 and falls to the default, and so does NaN, because both comparisons
    // are false. For example, "2.5" gives 2500 ms.
    const double seconds = text.toDouble();
    // Beyond a day (or not finite) the milliseconds would overflow or mean nothing.
    if (seconds > 0 && seconds <= MaxReplyTimeout) {
        e.ReadMs = static_cast<int>(seconds * 1000);
    } else {
        // An empty setting takes the default silently; only text that is present but out of range
        // is logged.
        if (!text.isEmpty())
            TraceLog(QStringLiteral("setting visual/reply/timeout \"%1\" is out of range 0..%2 s, %3 s is used")
                         .arg(text)
                         .arg(MaxReplyTimeout)
                         .arg(DefaultReplyMs / 1000));
        e.ReadMs = DefaultReplyMs;
    }
    // A hub that takes smaller requests than the framing allows says so to its stations.
    const QString part =
        dtmMain->Visual()->ChildByName(QStringLiteral("reply"))->ChildByName(QStringLiteral("part"))->Content().AsString().trimmed();
    // With no part setting, PartLimit keeps the value TSyncEndpoint starts with.
    if (!part.isEmpty()) {
        bool ok = false;
        const qint64 bytes = part.toLongLong(&ok);
        // "8192" is taken as it stands; "1000" is below 4096, so it is only logged and PartLimit
        // is left unchanged.
        if (ok && bytes >= MinPartLimit && bytes <= SyncWire::MaxSize) e.PartLimit = static_cast<qint32>(bytes);
        else
            TraceLog(QStringLiteral("setting visual/reply/part \"%1\" is out of range %2..%3 bytes, %3 is used")
                         .arg(part)
                         .arg(MinPartLimit)
                         .arg(SyncWire::MaxSize));
    }
    return e;
}

namespace {
// ForceChild creates the reply node when it is missing, so the lookups below always have a parent.
TqdNode *ReplyNode() { return dtmMain->Visual()->ForceChild(QStringLiteral("reply")); }
} // namespace

void AddSyncCredentials(TSyncEndpoint &endpoint) {
    endpoint.Fingerprint = ReplyNode()->ChildByName(QStringLiteral("fingerprint"))->Content().AsString();
    // With no fingerprint, the secret and station name are not read, and the endpoint goes out
    // without credentials.
    if (endpoint.Fingerprint.trimmed().isEmpty()) return;
    endpoint.Secret = UnprotectText(ReplyNode()->ChildByName(QStringLiteral("secret"))->Content().AsString());
    // A read-only, read-committed transaction exists only to read the database's name. Only the
    // first row is used, and an empty table gives an empty station.
    FbTransaction t(&dtmMain->dtbMain, {QStringLiteral("read"), QStringLiteral("read_committed")});
    t.start();
    FbStatement st(&dtmMain->dtbMain, &t);
    st.setSql(QStringLiteral("select \"fName\" from \"tDatabase\""));
    st.execute();
    endpoint.Station = st.eof() ? QString() : st.value(0).toString();
    st.close();
    t.commit();
}

QString ProposedExportFile() {
    // The name is the date as yyyy-MM-dd, an underscore, the user name and "_reply.xml", inside
    // the program folder.
    return Folder() + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd_")) + dtmMain->CurrentUserName + QStringLiteral("_reply.xml");
}

QString ProposedImportFile() { return Folder() + QStringLiteral("reply.xml"); }

// ---- the window's runs ------------------------------------------------------------

void TfrmMain::ExportExchangeFile() {
    QString destination;
    bool headerOnly = false;
    // The destination and the header-only choice come from this dialog; cancelling it ends the
    // export before any file dialog appears.
    if (!TfrmDestination::Execute(destination, headerOnly)) return;
    const QString path = SyncFileDialogs().save(this, QStringLiteral("Передача данных"), ExchangeFilter, ProposedExportFile());
    if (path.isEmpty()) return;
    std::unique_ptr<TprgReply> reply = NewReplyObject();
    // A failed export leaves no half packet and an earlier file intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw Exception(QStringLiteral("Не удалось создать файл \"%1\": %2").arg(path, file.errorString()));
    // If WriteTo throws, the QSaveFile is destroyed without commit, so the target path is never
    // replaced.
    reply->WriteTo(file, destination, headerOnly);
    if (!file.commit()) throw Exception(QStringLiteral("Не удалось записать файл \"%1\": %2").arg(path, file.errorString()));
}

void TfrmMain::ImportExchangeFile() {
    // The wait cursor once the file is chosen, not over the file dialog.
    const QString path = SyncFileDialogs().open(this, QStringLiteral("Прием данных"), ExchangeFilter, ProposedImportFile());
    // The cursor stays busy through reading, refreshing and the user check.
    const WaitCursor wait;
    // On Cancel no packet is read, but the window is still refreshed below.
    if (!path.isEmpty()) {
        std::unique_ptr<TprgReply> reply = NewReplyObject();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) throw Exception(QStringLiteral("Не удалось открыть файл \"%1\": %2").arg(path, file.errorString()));
        reply->ReadFrom(file);
    }
    RefreshAfterSync();
    // The packet may have brought this user's own row.
    if (!path.isEmpty()) CheckCurrentUser();
}

void TfrmMain::Synchronize() {
    TfrmSyncLog::Execute(
        [this](TfrmSyncLog *log) {
            // The socket is found again by object name on later runs; the first run creates a
            // QSslSocket owned by the window.
            auto *client = findChild<QTcpSocket *>(QStringLiteral("IdTCPClient"));
            if (!client) {
                client = new QSslSocket(this);
                client->setObjectName(QStringLiteral("IdTCPClient"));
            }
            TSyncEndpoint endpoint = SyncEndpoint();
            AddSyncCredentials(endpoint);
            // The factory itself is passed, so RunSync decides when to build packet objects; each
            // progress line goes to the log window.
            RunSync(*client, endpoint, GlobalSettings().ReplyDest, NewReplyObject,
                    [log](const QString &line) { log->AddLine(line); });
            RefreshAfterSync();
            CheckCurrentUser();
        },
        this);
}

void InstallSyncCommands(TfrmMain *window) {
    window->ConnectCommand(window->TBItem6, guarded([window] { window->ExportExchangeFile(); }));
    window->ConnectCommand(window->TBItem7, guarded([window] { window->ImportExchangeFile(); }));
    window->ConnectCommand(window->TBItem5, guarded([window] { window->Synchronize(); }));
    window->ConnectCommand(window->TBItem13, guarded([] { TfrmStation::Execute(); }));
}
