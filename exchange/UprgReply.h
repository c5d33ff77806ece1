#pragma once
#include "Exceptions.h"
#include "Variant.h"

#include <QByteArray>
#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <map>
#include <memory>

class FbDatabase;
class FbStatement;
class FbTransaction;
class TqdNode;
struct TReplyPacket;

VR_DECLARE_EXCEPTION(EprgReply, Exception);

// The exchange packet between stations: the rows changed since the partner
// last confirmed, written for one partner, and the applying of a partner's
// packet in one write transaction. Transport-free: streams only.
class TprgReply {
public:
    // scheme: the run-time scheme document (root "scheme"); its meta/tables
    // node is taken now and must outlive the object.
    TprgReply(TqdNode *scheme, bool syncAll, const QString &group, const QString &user, FbDatabase *database);
    ~TprgReply();
    TprgReply(const TprgReply &) = delete;
    TprgReply &operator=(const TprgReply &) = delete;

    // Writes the packet for the partner station at the stream's position.
    // Without a part limit the rows go to the stream as they are read, so a
    // failure leaves part of a packet there: write to a file that is kept
    // only on success, or drop the bytes.
    void WriteTo(QIODevice &stream, const QString &destination, bool headerOnly);
    // Parses a partner's packet and applies it; all or nothing.
    void ReadFrom(QIODevice &stream);

    // The largest packet WriteTo writes, in bytes (0, the default: no limit,
    // as an exchange file carries everything). Changes that do not fit go in
    // age order up to the limit; the packet is then a part whose age (and
    // "think") is the last age it carries, and the partner's confirmation
    // of it lets the next WriteTo go on from there.
    void SetPartLimit(qint64 bytes) { m_partLimit = bytes; }
    // After WriteTo: changes were left for the next part.
    bool MoreToSend() const { return m_moreToSend; }
    // After WriteTo: the partner's confirmed age the packet went on from.
    qint64 SentFrom() const { return m_sentFrom; }
    // After ReadFrom: the packet was a part, the partner has more.
    bool MoreToCome() const { return m_moreToCome; }
    // After ReadFrom: the packet's age.
    qint64 ReceivedAge() const { return m_receivedAge; }
    // After ReadFrom: the rows ("table:object") the sender could not read and left out.
    const QStringList &ReceivedAside() const { return m_receivedAside; }

    // Whether a packet may add or change users, groups or rights (on by
    // default). Off, such a packet is refused before anything is applied;
    // refusal, when given, is the message (%1 the station, %2 the line, %3
    // the table, %4 the object).
    void SetAccessRowsAllowed(bool allowed, const QString &refusal = QString()) {
        m_accessAllowed = allowed;
        m_accessRefusal = refusal;
    }
    bool AccessRowsAllowed() const { return m_accessAllowed; }
    // The next packets come over TCP from the hub whose certificate has this
    // SHA-256 (empty: a plain hub on this machine). Users, groups and rights
    // then come only from the hub an administrator recorded in the database
    // (tDatabase.fHub); a plain hub's only as SetAccessRowsAllowed says.
    void SetHubCertificate(const QByteArray &sha256) {
        m_overTcp = true;
        m_hubCertificate = sha256;
    }

    // The meta table named exactly so; raises "Table %s not found in meta".
    TqdNode *GetTableMeta(const QString &name);

    // A row WriteTo could not read (a damaged text, say), left out of the
    // packet with the rows that refer to it; the others go.
    struct SetAsideRow {
        QString table, uid, reason;   // reason: empty for a row that refers to one set aside
    };
    // Off by default: a row that cannot be read fails WriteTo. On (the hub),
    // WriteTo sets it aside and goes on.
    void SetSetAsideUnreadable(bool on) { m_setAsideUnreadable = on; }
    // After WriteTo: the rows it set aside, in the order met.
    const QVector<SetAsideRow> &SetAside() const { return m_setAside; }

    // Called at the steps of WriteTo and ReadFrom ("row" after each applied
    // line, "applied" before the commit, "committed" after it, "read" before
    // each row is read for a packet, with its object): the hub's fault points.
    using StepHook = std::function<void(const char *step, const QString &object)>;
    void SetStepHook(StepHook hook) { m_step = std::move(hook); }

private:
    struct TableMeta;
    struct RowStatements;

    // The steps of WriteTo.
    struct Partner;
    struct Frame;
    Partner ReadPartner(const QString &destination, bool headerOnly);
    void ReadGroups();
    QByteArray HeaderBytes(const Partner &partner, qint64 age, bool part) const;
    void SetFrame(Frame &out, const Partner &partner, qint64 age, bool part) const;
    void WriteChangedRows(Partner &partner, qint64 limit, Frame &out);
    void WriteHeldRows(const Partner &partner, bool streaming, Frame &out);
    void EmitLines(Frame &out, bool confirmed);
    qint64 LowestLeftOut() const;
    void EndPacket(const Partner &partner, Frame &out) const;
    void KeepHeldCounters(const Partner &partner, qint64 leftOut);

    const TableMeta &Meta(const QString &table);
    RowStatements &StatementsOf(const QString &table);
    FbStatement &Statement(std::unique_ptr<FbStatement> &slot, FbTransaction *transaction, const QString &sql);
    bool WriteRow(const QString &uid, const QString &table);
    void Step(const char *step, const QString &object = QString()) {
        if (m_step) m_step(step, object);
    }
    struct ChangedRow {
        QString uid, table;
        qint64 age = 0;
    };
    void ReadAhead(const QVector<ChangedRow> &batch);
    QVector<Variant> RowValues(const FbStatement &select, const TableMeta &meta);
    int GroupVerdict(int object, bool syncAll) const;
    void IndexWords(const QString &uid, const QString &table, bool isNew);
    void CollectWords();
    void CollectWords(const QString &table);
    void FlushWords();
    void ApplyLine(int index, const QString &line, qint64 age, int senderGid, const QString &station);
    bool IsAccessTable(const QString &table);
    void CheckAccessRows(const TReplyPacket &packet, const QString &station, const QString &why = QString());
    QString HubRefusal();
    void CheckLogins(const TReplyPacket &packet, const QString &station);

    TqdNode *m_tables;
    FbDatabase *m_database;
    QString m_user;
    QString m_group;
    bool m_syncAll;
    bool m_accessAllowed = true;
    bool m_overTcp = false;
    QByteArray m_hubCertificate;
    QString m_accessRefusal;
    qint64 m_partLimit = 0;
    bool m_moreToSend = false;
    qint64 m_sentFrom = 0;
    bool m_moreToCome = false;
    qint64 m_receivedAge = 0;
    QVector<SetAsideRow> m_setAside;
    bool m_setAsideUnreadable = false;
    QStringList m_receivedAside;
    StepHook m_step;
    std::unique_ptr<FbTransaction> m_read;
    std::unique_ptr<FbTransaction> m_write;
    std::unique_ptr<FbStatement> m_query;   // the reader's, on the write transaction

    QHash<QString, std::shared_ptr<TableMeta>> m_meta;
    QHash<QString, std::shared_ptr<RowStatements>> m_statements;
    std::unique_ptr<FbStatement> m_objectTable;
    std::unique_ptr<FbStatement> m_objectUpsert;
    std::unique_ptr<FbStatement> m_ftiDelete, m_ftiKnown, m_ftiInsert, m_ftiBatch;   // the word index follows every written row
    std::map<QString, std::unique_ptr<FbStatement>> m_collectors;   // a table's collecting statement; none without a collector
    QList<QPair<QString, QString>> m_words;   // (word, object) waiting for a full batch
    QHash<QString, QStringList> m_collect;    // by table, objects written whose texts wait to be collected
    int m_hasFti = -1;   // the index procedure: -1 not asked yet, 0 none, 1 the index on, 2 off

    // Writer's work structures: every object met by a number, its
    // references as numbers, the lines not yet judged as the packet's bytes
    // in blocks (without a part limit only those of one changed row).
    struct WriteWork;
    std::unique_ptr<WriteWork> m_work;
};

// "#" + two upper-case hex digits for characters below 32 and " ' # & ; < >.
QString EscapeReplyText(const QString &text);
QString UnescapeReplyText(const QString &text);
// One field value as a packet line carries it; raises "Unknown type %s".
QString FormatReplyValue(const Variant &value, const QString &xtype);
// The table name padded with blanks to 16; raises "invalid table name".
QString PadTableName(const QString &name);
