#pragma once
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace mailer {

// What a queue file may be: a mailing to a hundred thousand addresses with a
// letter of its own each stays well below. A larger file or line is refused
// before it is read; reading costs about three times the file.
inline constexpr qint64 MailQueueMaxBytes = qint64(512) << 20;
inline constexpr qint64 MailQueueMaxLine = qint64(16) << 20;

// The mailing queues: one file per mailing, written by the main program and
// read, sent and rewritten here. Windows-1251, CR LF, the "#HH" escape.

// "#" + two upper-case hex digits for every byte below 32 and for " # & ' ; < >.
QString EncodeQueueText(const QString &text);
QString DecodeQueueText(const QString &text);

class TmailTask;

class TmailAddress {
public:
    QString Address;
    QString Text;       // own text, decoded; empty: the queue's common text
    bool Sent = false;  // sent, or not to be sent
};

class TmailQueue {
public:
    explicit TmailQueue(TmailTask *task) : m_task(task) {}
    TmailQueue(const TmailQueue &) = delete;
    TmailQueue &operator=(const TmailQueue &) = delete;

    TmailTask *Task() const { return m_task; }
    int Count() const { return static_cast<int>(m_addresses.size()); }
    TmailAddress *Address(int index) const { return m_addresses.at(index).get(); }
    int IndexOf(const TmailAddress *address) const;
    TmailAddress *AddAddress(const QString &address, const QString &text = {}, bool sent = false);

    void LoadFromFile(const QString &fileName);   // raises EFileError
    void SaveToFile();                            // atomically; raises EFileError
    void RecountSent();
    void RemoveAddress(TmailAddress *address);

    QString Name;
    QString Text;       // common text, decoded
    QString FileName;
    int SentCount = 0;
    bool Locked = false;

private:
    TmailTask *m_task;
    std::vector<std::unique_ptr<TmailAddress>> m_addresses;
};

class TmailTask {
public:
    TmailTask() = default;
    TmailTask(const TmailTask &) = delete;
    TmailTask &operator=(const TmailTask &) = delete;

    int Count() const { return static_cast<int>(m_queues.size()); }
    TmailQueue *Queue(int index) const { return m_queues.at(index).get(); }
    int IndexOf(const TmailQueue *queue) const;
    TmailQueue *AddQueue();
    void RemoveQueue(TmailQueue *queue);
    void Clear() { m_queues.clear(); }

    // Appends a queue for every *.que file of the folder, in name order (the
    // names are time stamps, so oldest first).
    // The messages of the queues that could not be read; those are left out.
    QStringList LoadQueues(const QString &folder);

private:
    std::vector<std::unique_ptr<TmailQueue>> m_queues;
};

} // namespace mailer
