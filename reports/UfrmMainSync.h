#pragma once
#include <QString>
#include <functional>
#include <memory>

class QWidget;
class TfrmMain;
class TprgReply;
struct TSyncEndpoint;

// The exchange-file dialogs (tests put their own in): the chosen path,
// empty on Cancel.
struct TSyncFileDialogs {
    std::function<QString(QWidget *owner, const QString &title, const QString &filter, const QString &proposed)> save;
    std::function<QString(QWidget *owner, const QString &title, const QString &filter, const QString &proposed)> open;
};
TSyncFileDialogs &SyncFileDialogs();

// The packet object as the three runs make it: sync-all only for an
// administrator with the setting on.
std::unique_ptr<TprgReply> NewReplyObject();
// The server, the connect time-out and the wait limit (visual/reply/timeout, seconds).
TSyncEndpoint SyncEndpoint();
// The hub's pinned fingerprint (visual/reply/fingerprint), the station's
// secret (visual/reply/secret, protected under the user's key) and this
// database's name go into the endpoint.
void AddSyncCredentials(TSyncEndpoint &endpoint);
// The proposed exchange file names.
QString ProposedExportFile();
QString ProposedImportFile();

// Connects "Создать файл передачи данных", "Принять файл", "Синхронизация"
// and "База данных" of the window's menu.
void InstallSyncCommands(TfrmMain *window);
