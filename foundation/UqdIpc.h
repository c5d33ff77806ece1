#pragma once
#include "Exceptions.h"
#include "OSError.h"

#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class QObject;

VR_DECLARE_EXCEPTION(EqdIpcError, Exception);

// The 2120-byte record that travels through a slot's shared section. Numbers are
// little-endian; a short text is a length byte and that many Windows-1251
// characters in a field of fixed width. Reads never trust a length byte beyond
// its field.
class TqdIpcRecord {
public:
    static constexpr int Size = 2120;
    static constexpr qint64 CurrentVersion = 3;

    enum Offset : int {
        ofsVersion = 0,
        ofsKind = 8,
        ofsStatus = 40,
        ofsFlag = 72,
        ofsCommand = 73,
        ofsDocType = 89,
        ofsDocId = 121,
        ofsDocTitle = 134,
        ofsFirmId = 262,
        ofsFirmName = 275,
        ofsAmount = 536,
        ofsExePath = 544,
    };

    TqdIpcRecord();   // zero bytes, version 3

    qint64 Version() const;
    void SetVersion(qint64 v);
    QString Kind() const { return ShortText(ofsKind, 32); }
    void SetKind(const QString &s) { SetShortText(ofsKind, 32, s); }
    QString Status() const { return ShortText(ofsStatus, 32); }
    void SetStatus(const QString &s) { SetShortText(ofsStatus, 32, s); }
    QString Command() const { return ShortText(ofsCommand, 16); }
    void SetCommand(const QString &s) { SetShortText(ofsCommand, 16, s); }
    QString DocType() const { return ShortText(ofsDocType, 32); }
    void SetDocType(const QString &s) { SetShortText(ofsDocType, 32, s); }
    QString DocId() const { return ShortText(ofsDocId, 13); }
    void SetDocId(const QString &s) { SetShortText(ofsDocId, 13, s); }
    QString DocTitle() const { return ShortText(ofsDocTitle, 128); }
    void SetDocTitle(const QString &s) { SetShortText(ofsDocTitle, 128, s); }
    QString FirmId() const { return ShortText(ofsFirmId, 13); }
    void SetFirmId(const QString &s) { SetShortText(ofsFirmId, 13, s); }
    QString FirmName() const { return ShortText(ofsFirmName, 256); }
    void SetFirmName(const QString &s) { SetShortText(ofsFirmName, 256, s); }
    double Amount() const;
    void SetAmount(double v);
    QString ExePath() const { return ShortText(ofsExePath, 256); }
    void SetExePath(const QString &s) { SetShortText(ofsExePath, 256, s); }

    // A short text at offset in a field of width bytes (at most width - 1 characters).
    QString ShortText(int offset, int width) const;
    void SetShortText(int offset, int width, const QString &text);

    unsigned char Bytes[Size];
};
static_assert(sizeof(TqdIpcRecord) == TqdIpcRecord::Size);

// Statuses of a record.
inline const QString IpcStatusUnprocessed = QStringLiteral("unprocessed");
inline const QString IpcStatusUnassigned = QStringLiteral("unassigned");
inline const QString IpcStatusFail = QStringLiteral("fail");

inline constexpr int IpcSlotCount = 10;
inline constexpr int IpcDefaultTimeoutMs = 3000000;

// Slots of the name that a live server holds.
QList<int> IpcListInstances(const QString &name);

// Sends the record to the server on that slot and waits for the reply, which
// replaces the record. When no reply comes within the time-out, or the server
// ends meanwhile, only the record's status becomes "fail". A slot that no server
// holds raises EOSError before anything is written.
void IpcSendRequest(const QString &name, int slot, TqdIpcRecord &record, int timeoutMs = IpcDefaultTimeoutMs);

// One record read from or written to a slot's section through its descriptor
// (never a mapping, which raises SIGBUS once the object is cut short). A section
// shorter than a record is not read: false, and the record is left as it was.
// A write that fails leaves errno set.
bool IpcReadSection(int fd, TqdIpcRecord &record);
bool IpcWriteSection(int fd, const TqdIpcRecord &record);

// The system object names of a slot: kind is "mutex", "mapping", "event" or
// "reply". The mutex is a lock file in the user's runtime folder; the others are
// POSIX shared memory and semaphore names carrying the user id.
QString IpcObjectName(const QString &name, int slot, const QString &kind);

class TqdIpcServer {
public:
    using RequestHandler = std::function<void(TqdIpcServer &server, TqdIpcRecord &record)>;

    // Takes the first free slot of the name; all ten taken raises EqdIpcError.
    explicit TqdIpcServer(const QString &name);
    TqdIpcServer(const TqdIpcServer &) = delete;
    TqdIpcServer &operator=(const TqdIpcServer &) = delete;
    ~TqdIpcServer();

    // Starts the listener; again on a running listener does nothing.
    void Resume();

    const QString &Name() const { return m_name; }
    int Slot() const { return m_slot; }

    // Called in the thread that created the server, with the record read from
    // the shared section; what the handler leaves in it is the reply.
    RequestHandler OnRequest;

private:
    void Listen();
    void RequestStep();

    QString m_name;
    int m_slot = -1;
    int m_lockFd = -1;
    int m_mapFd = -1;
    void *m_event = nullptr;   // sem_t*
    QObject *m_context = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_stepMutex;
    std::condition_variable m_stepDone;
    bool m_stepFinished = false;
};
