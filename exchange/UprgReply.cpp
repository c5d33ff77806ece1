#include "UprgReply.h"

#include "Cp1251.h"
#include "FbClient.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "MD5.h"
#include "RecordedHub.h"
#include "ReplyPacket.h"
#include "UqdXTypes.h"
#include "UqdXmlDom.h"
#include "UqdTextUtils.h"
#include "UqdXmlParser.h"
#include "UprgAnalyser.h"
#include "UprgSync.h"

#include <QDateTime>
#include <QScopeGuard>
#include <QVarLengthArray>
#include <array>

namespace {
const QString kNull = QStringLiteral("null");
constexpr int kWordBatch = 32;   // words one call writes
constexpr int kCollectBatch = 32;   // rows one call collects the texts of
constexpr int kReadAhead = 32;      // changed rows the writer reads a call
constexpr int kAsideNamed = 50;     // rows set aside that a packet names
const QString kCrLf = QStringLiteral("\r\n");

// Aliases of the type vocabulary: they travel as the type they count as.
QString CanonicalType(const QString &xtype) { return CanonicalXType(xtype); }

// A failure of one row's values (a text the engine cannot find or convert),
// not of the attachment: the row is set aside and the others go on.
bool RowUnreadable(const Exception &e) {
    const auto *fb = dynamic_cast<const EFbError *>(&e);
    if (!fb) return false;
    for (const qint64 lost : {isc_network_error, isc_bad_db_handle, isc_shutdown, isc_att_shutdown, isc_net_server_shutdown})
        if (fb->hasCode(lost)) return false;
    return true;
}

bool IsReference(const QString &xtype) {
    const TqdXKindInfo *kind = FindXType(xtype);
    return kind && (kind->kind == xkRef || kind->kind == xkRefStr);
}

// Identifiers the database keeps for itself; made ones never begin with "-".
bool IsReservedObject(const QString &uid) { return uid.startsWith(u'-'); }

QString Quoted(const QString &identifier) {
    QString s = identifier;
    s.replace(u'"', QLatin1String("\"\""));
    return u'"' + s + u'"';
}

QString ChildText(TqdNode *node, const QString &name) { return node->ChildByName(name)->Content().AsString(); }

QString TrimRightBlanks(const QString &s) {
    qsizetype n = s.size();
    while (n > 0 && s[n - 1] == u' ') --n;
    return s.left(n);
}

// The rows a packet for a partner left out as another group's are kept in
// mind by two named counters: "Held" the lowest age left out, "Carried" the
// age of the packet that carried them once sync-all was on. The partner's
// confirmation of that packet forgets both.
QString HeldCounter(const QString &station) {
    return QStringLiteral("Held ") + MD5Hex(TMD5::Digest(station.toUtf8()));
}
QString CarriedCounter(const QString &station) {
    return QStringLiteral("Carried ") + MD5Hex(TMD5::Digest(station.toUtf8()));
}

// A database made without the named counters keeps no held rows.
bool HasCounters(FbStatement &q) {
    q.setSql(QStringLiteral("select count(*) from rdb$relations where rdb$relation_name = 'tCounter'"));
    q.execute();
    const bool has = !q.eof() && q.value(0).toInt() > 0;
    q.close();
    return has;
}

qint64 CounterValue(FbStatement &q, const QString &name) {
    q.setSql(QStringLiteral("select \"fValue\" from \"tCounter\" where \"fName\" = :\"aName\""));
    q.setParam(QStringLiteral("aName"), name);
    q.execute();
    const qint64 v = q.eof() || q.isNull(0) ? 0 : q.value(0).toInt64();
    q.close();
    return v;
}

void SetCounter(FbStatement &q, const QString &name, qint64 value) {
    if (value <= 0) {
        q.setSql(QStringLiteral("delete from \"tCounter\" where \"fName\" = :\"aName\""));
        q.setParam(QStringLiteral("aName"), name);
    } else {
        q.setSql(QStringLiteral("update or insert into \"tCounter\" (\"fName\", \"fValue\") values (:\"aName\", :\"aValue\") matching (\"fName\")"));
        q.setParam(QStringLiteral("aName"), name);
        q.setParam(QStringLiteral("aValue"), value);
    }
    q.execute();
    q.close();
}

} // namespace

struct TprgReply::TableMeta {
    QString name;
    QString relation;                 // quoted "t<name>"
    QStringList columns;              // non-virtual fields' columns, meta order
    QStringList types;                // their Xtype names as the scheme gives them
    QVector<bool> blob;               // the field travels as a blob
    QString selectSql, upsertSql;
};

struct TprgReply::RowStatements {
    std::unique_ptr<FbStatement> select;   // writer
    std::unique_ptr<FbStatement> ahead;    // writer, a batch of rows
    std::unique_ptr<FbStatement> upsert;   // reader
};

// A packet holds a row per object, so the writer keeps some 70 bytes an
// object (a map of strings to string lists took five times the packet); the
// lines themselves only until they are judged.
struct TprgReply::WriteWork {
    // Identifiers are made of Latin letters and digits: a byte a character.
    struct Key {
        std::array<char, 12> c{};
        quint8 n = 0;
        bool operator==(const Key &o) const { return n == o.n && c == o.c; }
    };
    friend size_t qHash(const Key &k, size_t seed) noexcept { return qHashBits(k.c.data(), k.n, seed ^ k.n); }
    struct Line {
        int block, offset, size, object;
    };
    static constexpr qsizetype kBlock = 256 * 1024;

    QHash<Key, int> ids;          // identifiers of up to 12 Latin-1 characters (every char(12) key made here)
    QHash<QString, int> longIds;  // any other one
    QVector<char> written;        // the row is written or on the way
    QVector<char> group;          // a row of tGroup
    QVector<char> onPath;         // on the verdict's path now
    QVector<char> leftOut;        // a changed row's line was left out as another group's
    QVector<char> setAside;       // a row that cannot be read, or one that refers to it
    QVector<qint64> age;          // a changed row's age, else 0
    QVector<int> refFrom, refCount, refs;   // the objects each row refers to
    QList<QByteArray> blocks;
    QVector<Line> lines;
    int own = -1;                 // the group the packet is written for
    QHash<QString, QVector<Variant>> ahead;   // rows of the next changed objects, read a batch a table

    static bool keyOf(const QString &uid, Key &k) {
        if (uid.size() > 12) return false;
        for (qsizetype i = 0; i < uid.size(); ++i) {
            const char16_t u = uid[i].unicode();
            if (u > 255) return false;
            k.c[i] = static_cast<char>(u);
        }
        k.n = static_cast<quint8>(uid.size());
        return true;
    }
    int id(const QString &uid) {
        int next = static_cast<int>(written.size());
        int found;
        if (Key k; keyOf(uid, k)) {
            auto it = ids.constFind(k);
            found = it != ids.constEnd() ? *it : *ids.insert(k, next);
        } else {
            auto it = longIds.constFind(uid);
            found = it != longIds.constEnd() ? *it : *longIds.insert(uid, next);
        }
        if (found == next) {
            written.append(0);
            group.append(0);
            onPath.append(0);
            leftOut.append(0);
            setAside.append(0);
            age.append(0);
            refFrom.append(0);
            refCount.append(0);
        }
        return found;
    }
    int find(const QString &uid) const {
        if (Key k; keyOf(uid, k)) return ids.value(k, -1);
        return longIds.value(uid, -1);
    }
    void addLine(const QByteArray &bytes, int object) {
        if (lines.isEmpty() && blocks.size() == 1 && blocks[0].capacity() >= bytes.size()) {
            blocks[0].resize(0);   // the lines before went out: their block is used again
        } else if (blocks.isEmpty() || blocks.last().size() + bytes.size() > qMax(kBlock, bytes.size())) {
            blocks.append(QByteArray());
            blocks.last().reserve(qMax(kBlock, bytes.size()));
        }
        QByteArray &b = blocks.last();
        lines.append({static_cast<int>(blocks.size() - 1), static_cast<int>(b.size()), static_cast<int>(bytes.size()), object});
        b.append(bytes);
    }
    QByteArrayView line(const Line &l) const { return QByteArrayView(blocks[l.block]).sliced(l.offset, l.size); }
};

// ---------------------------------------------------------------------------
// Free functions

QString EscapeReplyText(const QString &text) {
    auto escaped = [](ushort u) {
        return u < 32 || u == '"' || u == '\'' || u == '#' || u == '&' || u == ';' || u == '<' || u == '>';
    };
    qsizetype length = 0;
    for (QChar c : text) length += escaped(c.unicode()) ? 3 : 1;
    if (length == text.size()) return text;
    static const char hex[] = "0123456789ABCDEF";
    QString out(length, Qt::Uninitialized);
    QChar *p = out.data();
    for (QChar c : text) {
        const ushort u = c.unicode();
        if (escaped(u)) {
            *p++ = u'#';
            *p++ = QChar(hex[(u >> 4) & 15]);
            *p++ = QChar(hex[u & 15]);
        } else {
            *p++ = c;
        }
    }
    return out;
}

QString UnescapeReplyText(const QString &text) {
    if (!text.contains(u'#')) return text;
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const int hi = text[i] == u'#' && i + 2 < n ? HexDigitValue(text[i + 1].unicode()) : -1;
        const int lo = hi >= 0 ? HexDigitValue(text[i + 2].unicode()) : -1;
        if (lo < 0) {
            // A "#" without two hex digits was never written by the escape: kept.
            out += text[i];
            continue;
        }
        const int code = hi * 16 + lo;
        out += code < 128 ? QChar(code) : Cp1251::decodeChar(static_cast<unsigned char>(code));
        i += 2;
    }
    return out;
}

QString FormatReplyValue(const Variant &value, const QString &xtype) {
    const TqdXKindInfo *kind = FindXType(xtype);
    const TqdPacketValue packet = kind ? kind->packet : TqdPacketValue::None;
    if (value.isNullOrEmpty()) return kNull;
    switch (packet) {
    case TqdPacketValue::DateTime: return u'\'' + value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + u'\'';
    case TqdPacketValue::Time: return u'\'' + value.toDateTime().toString(QStringLiteral("HH:mm:ss")) + u'\'';
    case TqdPacketValue::Blob: {
        // A text that reads "null" would arrive as NULL: its first letter goes escaped.
        const QString text = value.toString();
        return text == kNull ? QStringLiteral("#6Eull") : EscapeReplyText(text);
    }
    case TqdPacketValue::Number:
        if (value.type() == Variant::Type::Boolean) return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
        return QString::number(value.toInt64());
    case TqdPacketValue::Text: return u'\'' + EscapeReplyText(TrimRightBlanks(value.toString())).replace(u'\'', QLatin1String("''")) + u'\'';
    case TqdPacketValue::None: break;
    }
    throw EprgReply(QStringLiteral("Unknown type %1").arg(xtype));
}

QString PadTableName(const QString &name) {
    if (name.size() > 16) throw EprgReply(QStringLiteral("invalid table name \"%1\"").arg(name));
    return name.leftJustified(16, u' ');
}

// ---------------------------------------------------------------------------

TprgReply::TprgReply(TqdNode *scheme, bool syncAll, const QString &group, const QString &user, FbDatabase *database)
    : m_tables(scheme->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("tables"))),
      m_database(database),
      m_user(user),
      m_group(group),
      m_syncAll(syncAll),
      // A snapshot: a packet shows its rows as they were when it began.
      m_read(std::make_unique<FbTransaction>(database, QStringList{"read", "nowait", "concurrency"})),
      m_write(std::make_unique<FbTransaction>(database, QStringList{"write", "nowait", "read_committed", "rec_version"})),
      m_query(std::make_unique<FbStatement>(database, m_write.get())) {}

TprgReply::~TprgReply() {
    // Statements go before the transactions they run in.
    m_statements.clear();
    m_objectTable.reset();
    m_objectUpsert.reset();
    m_ftiDelete.reset();
    m_collectors.clear();
    m_ftiKnown.reset();
    m_ftiInsert.reset();
    m_ftiBatch.reset();
    m_query.reset();
    m_write.reset();
    m_read.reset();
}

TqdNode *TprgReply::GetTableMeta(const QString &name) {
    for (int i = 0; i < m_tables->ChildCount(); ++i) {
        TqdNode *table = m_tables->Child(i);
        if (ChildText(table, QStringLiteral("name")) == name) return table;
    }
    throw EprgReply(QStringLiteral("Table %1 not found in meta").arg(name));
}

const TprgReply::TableMeta &TprgReply::Meta(const QString &table) {
    auto it = m_meta.constFind(table);
    if (it != m_meta.constEnd()) return **it;
    TqdNode *node = GetTableMeta(table);
    auto meta = std::make_shared<TableMeta>();
    meta->name = table;
    meta->relation = Quoted(QStringLiteral("t") + table);
    TqdNode *fields = node->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *field = fields->Child(i);
        if (ChildText(field, QStringLiteral("virtual")) == QLatin1String("1")) continue;
        meta->columns << QStringLiteral("f") + ChildText(field, QStringLiteral("name"));
        meta->types << ChildText(field, QStringLiteral("type"));
        meta->blob << (CanonicalType(meta->types.last()) == QLatin1String("blob"));
    }
    meta->selectSql = QStringLiteral("select t.* from %1 t where t.\"fObject\" = :\"aObject\"").arg(meta->relation);
    // The reader's: parameters by position (the object, then each column).
    QString columns, values;
    for (const QString &column : meta->columns) {
        columns += QStringLiteral(", ") + Quoted(column);
        values += QStringLiteral(", ?");
    }
    meta->upsertSql = QStringLiteral("update or insert into %1 (\"fObject\"%2) values (?%3) matching (\"fObject\")")
                          .arg(meta->relation, columns, values);
    m_meta.insert(table, meta);
    return *meta;
}

TprgReply::RowStatements &TprgReply::StatementsOf(const QString &table) {
    std::shared_ptr<RowStatements> &rs = m_statements[table];
    if (!rs) rs = std::make_shared<RowStatements>();
    return *rs;
}

FbStatement &TprgReply::Statement(std::unique_ptr<FbStatement> &slot, FbTransaction *transaction, const QString &sql) {
    if (!slot) {
        slot = std::make_unique<FbStatement>(m_database, transaction);
        slot->setSql(sql);
        slot->prepare();
    }
    return *slot;
}

// ---------------------------------------------------------------------------
// Writing

namespace {
const QByteArray kEmptyData = QByteArrayLiteral("  <data/>\r\n");
const QByteArray kOpenData = QByteArrayLiteral("  <data>");
const QByteArray kCloseData = QByteArrayLiteral("</data>\r\n");

void Put(QIODevice &stream, QByteArrayView bytes) {
    if (stream.write(bytes.data(), bytes.size()) != bytes.size())
        throw EFileError(QStringLiteral("Ошибка записи в поток: %1").arg(stream.errorString()));
}

// Where a part ends: between two ages, so the partner's confirmation of its
// last age covers every row it carries.
struct PartCut {
    qint64 budget = 0;
    bool inAge = false, fits = false, cut = false;
    qint64 currentAge = 0, used = 0;
    qint64 fitAge = 0;        // the last age the part carries
    qsizetype fitLines = 0;   // the lines up to that age

    // Before a row of rowAge, with lines written so far: true when the part ends here.
    bool EndsBefore(qint64 rowAge, qsizetype lines) {
        if (inAge && rowAge == currentAge) return false;
        if (inAge) {
            if (used > budget) {
                // An age that alone exceeds a part still goes whole: the transport refuses it by its size.
                if (!fits) {
                    fitLines = lines;
                    fitAge = currentAge;
                }
                cut = true;
                return true;
            }
            fitLines = lines;
            fitAge = currentAge;
            fits = true;
        }
        currentAge = rowAge;
        inAge = true;
        return false;
    }
    // After the last row: the last age overran the part.
    void AtEnd() {
        if (!cut && used > budget && fits) cut = true;
    }
};
} // namespace

// What a packet for one partner is written against, read as it begins.
struct TprgReply::Partner {
    QString destination;
    qint64 ownGid = 0;
    QString ownName;
    qint64 at = 0, think = 0, gid = 0;   // the partner's ages and database
    bool counters = false;               // the database keeps held rows
    qint64 held = 0;                     // the lowest age left out for it before
    // A packet carrying held rows gets an age of its own, so that only
    // its confirmation forgets them.
    bool carry = false;
    qint64 age = 0;                      // the packet's
};

// The packet's frame, the header around the lines, and what of it went out.
struct TprgReply::Frame {
    explicit Frame(QIODevice &to) : stream(to) {}
    QIODevice &stream;
    QByteArray bytes;
    qsizetype at = 0;   // where the data lines go into the frame
    qint64 age = 0;
    bool part = false;
    bool headPut = false, opened = false;
};

void TprgReply::WriteTo(QIODevice &stream, const QString &destination, bool headerOnly) {
    m_setAside.clear();
    m_work = std::make_unique<WriteWork>();
    if (m_read->isActive()) m_read->rollback();
    m_read->start();
    try {
        Partner partner = ReadPartner(destination, headerOnly);
        ReadGroups();
        m_moreToSend = false;
        m_sentFrom = partner.think;
        Frame out(stream);
        // Without a part limit the header is known now, and the lines go to
        // the stream as soon as their verdicts are: those of the rows one
        // changed row brought are known once it is written, as every row
        // they lead to is then written with all its references. A part's
        // header tells where it was cut, so a part is written at the end.
        const qint64 limit = headerOnly ? 0 : m_partLimit;
        if (limit == 0) SetFrame(out, partner, partner.age, false);
        if (!headerOnly) {
            WriteChangedRows(partner, limit, out);
            if (partner.carry) WriteHeldRows(partner, limit == 0, out);
        }
        EmitLines(out, true);   // the held rows of a part, if any
        const qint64 leftOut = LowestLeftOut();
        m_work.reset();
        EndPacket(partner, out);
        m_read->commit();
        KeepHeldCounters(partner, leftOut);
    } catch (...) {
        m_work.reset();
        m_read->rollbackQuietly();
        throw;
    }
    m_work.reset();
}

TprgReply::Partner TprgReply::ReadPartner(const QString &destination, bool headerOnly) {
    Partner p;
    p.destination = destination;
    FbStatement q(m_database, m_read.get());
    q.setSql(QStringLiteral("select \"GID\", \"fName\" from \"tDatabase\""));
    q.execute();
    p.ownGid = q.eof() || q.isNull(0) ? 0 : q.value(0).toInt64();
    p.ownName = q.eof() ? QString() : q.value(1).toString();
    q.close();

    q.setSql(QStringLiteral("select \"fAt\", \"fThink\", \"fGID\" from \"tStation\" where \"fName\" = :\"aDestination\""));
    q.setParam(QStringLiteral("aDestination"), destination);
    q.execute();
    if (q.eof()) throw EprgReply(QStringLiteral("Неверное место назначения"));
    p.at = q.isNull(0) ? 0 : q.value(0).toInt64();
    p.think = q.isNull(1) ? 0 : q.value(1).toInt64();
    p.gid = q.isNull(2) ? 0 : q.value(2).toInt64();
    q.close();
    p.counters = !headerOnly && HasCounters(q);
    p.held = p.counters ? CounterValue(q, HeldCounter(destination)) : 0;
    p.carry = m_syncAll && p.held > 0;

    q.setSql(QStringLiteral("select gen_id(\"gAge\", %1) \"fAge\" from single").arg(p.carry ? 1 : 0));
    q.execute();
    p.age = q.value(0).toInt64();
    q.close();
    return p;
}

void TprgReply::ReadGroups() {
    WriteWork &w = *m_work;
    FbStatement q(m_database, m_read.get());
    q.setSql(QStringLiteral("select g.\"fObject\" from \"tGroup\" g"));
    q.execute();
    while (!q.eof()) {
        w.group[w.id(TrimRightBlanks(q.value(0).toString()))] = 1;
        q.next();
    }
    q.close();
    w.own = m_group.isEmpty() ? -1 : w.id(m_group);
}

// The header elements as the node tree writes them; a part's adds "think",
// the last age it carries (its age says the same, for a reader that knows
// no parts).
QByteArray TprgReply::HeaderBytes(const Partner &partner, qint64 age, bool part) const {
    TqdNode reply(nullptr, QStringLiteral("reply"));
    reply.AddChild(QStringLiteral("station"))->Content().SetString(partner.ownName);
    reply.AddChild(QStringLiteral("gid"))->Content().SetString(QString::number(partner.ownGid));
    reply.AddChild(QStringLiteral("destination"))->Content().SetString(partner.destination);
    reply.AddChild(QStringLiteral("age"))->Content().SetString(QString::number(age));
    reply.AddChild(QStringLiteral("at"))->Content().SetString(QString::number(partner.at));
    reply.AddChild(QStringLiteral("data"));
    reply.AddChild(QStringLiteral("user"))->Content().SetString(m_user);
    reply.AddChild(QStringLiteral("group"))->Content().SetString(m_group);
    reply.AddChild(QStringLiteral("syncall"))->Content().SetString(m_syncAll ? QStringLiteral("1") : QStringLiteral("0"));
    if (part) reply.AddChild(QStringLiteral("think"))->Content().SetString(QString::number(age));
    // The rows set aside, "table:object" each, for the partner's log; a
    // reader that knows nothing of them passes over the element.
    if (!m_setAside.isEmpty()) {
        QStringList rows;
        for (const SetAsideRow &row : std::as_const(m_setAside)) {
            if (rows.size() == kAsideNamed) break;
            rows << row.table + u':' + row.uid;
        }
        reply.AddChild(QStringLiteral("aside"))->Content().SetString(rows.join(u' '));
    }
    return XmlSaveBytes(&reply);
}

void TprgReply::SetFrame(Frame &out, const Partner &partner, qint64 age, bool part) const {
    out.bytes = HeaderBytes(partner, age, part);
    out.at = out.bytes.indexOf(kEmptyData);
    out.age = age;
    out.part = part;
}

// The rows changed since the partner's confirmed age, oldest first; with a
// part limit the ages that fit, the rest left for the next part.
void TprgReply::WriteChangedRows(Partner &partner, qint64 limit, Frame &out) {
    WriteWork &w = *m_work;
    const bool streaming = limit == 0;
    PartCut part;
    // What the lines may take of a part: the rest of its frame, with a digit
    // to spare for an age committed since the generator was read.
    if (!streaming)
        part.budget = limit - (HeaderBytes(partner, partner.age * 10 + 9, true).size() - kEmptyData.size() + kOpenData.size() +
                               kCloseData.size());
    FbStatement changed(m_database, m_read.get());
    changed.setSql(QStringLiteral("select \"UID\", \"fTable\", \"fAge\" from \"tObject\" where (\"fAge\" > :\"aThink\") and (\"fNative\" <> :\"aNative\") order by \"fAge\""));
    changed.setParam(QStringLiteral("aThink"), partner.think);
    changed.setParam(QStringLiteral("aNative"), partner.gid == 0 ? qint64(-1) : partner.gid);
    changed.execute();
    // The list is read a batch at a time, and the rows a batch names a
    // table at a time, as one statement a row costs more than the row itself.
    QVector<ChangedRow> batch;
    qsizetype next = 0;
    auto nextRow = [&]() -> const ChangedRow * {
        if (next == batch.size()) {
            batch.clear();
            next = 0;
            for (int k = 0; k < kReadAhead && !changed.eof(); ++k, changed.next())
                batch.append({TrimRightBlanks(changed.value(0).toString()), TrimRightBlanks(changed.value(1).toString()),
                              changed.isNull(2) ? 0 : changed.value(2).toInt64()});
            if (batch.isEmpty()) return nullptr;
            ReadAhead(batch);
        }
        return &batch[next++];
    };
    while (const ChangedRow *row = nextRow()) {
        if (!streaming && part.EndsBefore(row->age, w.lines.size())) break;
        // The reserved rows stay home: every database has its own.
        if (IsReservedObject(row->uid)) continue;
        w.age[w.id(row->uid)] = row->age;
        const qsizetype from = w.lines.size();
        WriteRow(row->uid, row->table);
        for (qsizetype k = from; k < w.lines.size(); ++k) part.used += w.lines[k].size;
        if (streaming) EmitLines(out, false);
    }
    changed.close();
    w.ahead.clear();
    if (streaming) return;
    part.AtEnd();
    if (part.cut) {
        w.lines.resize(part.fitLines);
        m_moreToSend = true;
        // Held rows go with the last part, under an age of their own.
        partner.carry = false;
    }
    SetFrame(out, partner, part.cut ? part.fitAge : partner.age, part.cut);
    EmitLines(out, false);
}

// Rows the partner already confirmed, among them those earlier packets left
// out as another group's: these go now.
void TprgReply::WriteHeldRows(const Partner &partner, bool streaming, Frame &out) {
    FbStatement held(m_database, m_read.get());
    held.setSql(QStringLiteral("select \"UID\", \"fTable\" from \"tObject\" where (\"fAge\" >= :\"aHeld\") and (\"fAge\" <= :\"aThink\") and (\"fNative\" <> :\"aNative\") order by \"fAge\""));
    held.setParam(QStringLiteral("aHeld"), partner.held);
    held.setParam(QStringLiteral("aThink"), partner.think);
    held.setParam(QStringLiteral("aNative"), partner.gid == 0 ? qint64(-1) : partner.gid);
    held.execute();
    for (; !held.eof(); held.next()) {
        const QString uid = TrimRightBlanks(held.value(0).toString());
        if (IsReservedObject(uid)) continue;
        WriteRow(uid, TrimRightBlanks(held.value(1).toString()));
        if (streaming) EmitLines(out, true);
    }
    held.close();
}

// Judges the lines waiting and writes the ones that go; confirmed: they are
// rows the partner already has, and only the ones left out before go now.
void TprgReply::EmitLines(Frame &out, bool confirmed) {
    WriteWork &w = *m_work;
    if (!out.headPut) {
        Put(out.stream, QByteArrayView(out.bytes).first(out.at));
        out.headPut = true;
    }
    qsizetype runBlock = -1, runFrom = 0, runTo = 0;   // lines that go, next to each other in one block
    auto flush = [&] {
        if (runBlock >= 0) Put(out.stream, QByteArrayView(w.blocks[runBlock]).sliced(runFrom, runTo - runFrom));
        runBlock = -1;
    };
    for (const WriteWork::Line &line : std::as_const(w.lines)) {
        const int verdict = GroupVerdict(line.object, confirmed ? false : m_syncAll);
        const bool send = confirmed ? verdict == 2 : verdict != 2;
        if (!send) {
            if (!confirmed) w.leftOut[line.object] = 1;
            continue;
        }
        if (!out.opened) Put(out.stream, kOpenData);
        out.opened = true;
        if (runBlock != line.block || runTo != line.offset) {
            flush();
            runBlock = line.block;
            runFrom = line.offset;
        }
        runTo = line.offset + line.size;
    }
    flush();
    w.lines.clear();
    // The first block stays for the next lines; the rest go.
    if (w.blocks.size() > 1) w.blocks.resize(1);
}

// The lowest age of a changed row left out (a row may have been left out as
// another's reference before its own turn gave it its age).
qint64 TprgReply::LowestLeftOut() const {
    const WriteWork &w = *m_work;
    qint64 lowest = 0;
    for (qsizetype o = 0; o < w.leftOut.size(); ++o) {
        const qint64 rowAge = w.leftOut[o] ? w.age[o] : 0;
        if (rowAge > 0 && (lowest == 0 || rowAge < lowest)) lowest = rowAge;
    }
    return lowest;
}

void TprgReply::EndPacket(const Partner &partner, Frame &out) const {
    // The rows set aside are named after the data: the head went out already.
    if (!m_setAside.isEmpty()) SetFrame(out, partner, out.age, out.part);
    Put(out.stream, out.opened ? QByteArrayView(kCloseData) : QByteArrayView(kEmptyData));
    Put(out.stream, QByteArrayView(out.bytes).sliced(out.at + kEmptyData.size()));
}

void TprgReply::KeepHeldCounters(const Partner &partner, qint64 leftOut) {
    if (!partner.counters || (leftOut <= 0 && partner.held <= 0)) return;
    FbTransaction t(m_database, QStringList{"write", "nowait", "read_committed", "rec_version"});
    t.start();
    FbStatement u(m_database, &t);
    if (partner.carry) {
        SetCounter(u, CarriedCounter(partner.destination), partner.age);
    } else {
        // A packet that did not carry them confirms nothing about them.
        SetCounter(u, CarriedCounter(partner.destination), 0);
        if (leftOut > 0) SetCounter(u, HeldCounter(partner.destination), partner.held > 0 ? qMin(partner.held, leftOut) : leftOut);
    }
    u.close();
    t.commit();
}

QVector<Variant> TprgReply::RowValues(const FbStatement &select, const TableMeta &meta) {
    QVector<Variant> values;
    values.reserve(meta.columns.size() + 1);
    values << select.value(QStringLiteral("fObject"));
    Step("read", TrimRightBlanks(values[0].toString()));
    for (const QString &column : meta.columns) values << select.value(column);
    return values;
}

// The rows of a batch of changed objects, a statement a table, for WriteRow
// to take. Rows written before (as references) are not read again; the
// ones a batch leaves untaken go with it, and a row not found here is read
// alone, as before.
void TprgReply::ReadAhead(const QVector<ChangedRow> &batch) {
    WriteWork &w = *m_work;
    w.ahead.clear();
    QHash<QString, QStringList> byTable;
    for (const ChangedRow &row : batch) {
        const int known = w.find(row.uid);
        if (IsReservedObject(row.uid) || (known >= 0 && w.written[known])) continue;
        byTable[row.table].append(row.uid);
    }
    for (auto it = byTable.cbegin(); it != byTable.cend(); ++it) {
        const TableMeta &meta = Meta(it.key());
        RowStatements &rs = StatementsOf(it.key());
        if (!rs.ahead) {
            QString keys;
            for (int i = 0; i < kReadAhead; ++i) keys += i ? QStringLiteral(", ?") : QStringLiteral("?");
            Statement(rs.ahead, m_read.get(), QStringLiteral("select t.* from %1 t where t.\"fObject\" in (%2)").arg(meta.relation, keys));
        }
        FbStatement &rows = *rs.ahead;
        const QStringList &uids = it.value();
        for (int i = 0; i < kReadAhead; ++i) rows.setParamAt(i, i < uids.size() ? Variant(uids[i]) : Variant::null());
        try {
            rows.execute();
            for (; !rows.eof(); rows.next()) {
                QVector<Variant> values = RowValues(rows, meta);
                w.ahead.insert(TrimRightBlanks(values[0].toString()), values);
            }
        } catch (const Exception &e) {
            // A row the engine cannot fetch: the batch's rows not read yet are
            // read alone, and only that one is set aside.
            rows.close();
            if (!m_setAsideUnreadable || !RowUnreadable(e)) throw;
            continue;
        }
        rows.close();
    }
}

// False when the row was set aside: it could not be read, or it refers to
// a row that could not (the partner would miss what it refers to).
bool TprgReply::WriteRow(const QString &uid, const QString &table) {
    WriteWork &w = *m_work;
    const int self = w.id(uid);
    if (w.written[self]) return !w.setAside[self];
    w.written[self] = 1;   // at once, so a cycle of references ends here
    QVarLengthArray<int, 8> refs;
    const TableMeta &meta = Meta(table);
    const auto setAside = [&](const QString &reason) {
        w.setAside[self] = 1;
        m_setAside.append({table, uid, reason});
        return false;
    };
    // The object's identifier, then the columns.
    QVector<Variant> values = w.ahead.take(uid);
    if (values.isEmpty()) {
        FbStatement &select = Statement(StatementsOf(table).select, m_read.get(), meta.selectSql);
        select.setParam(QStringLiteral("aObject"), uid);
        bool found = false;
        try {
            select.execute();
            found = !select.eof();
            // Read the whole row first: writing a referenced row may run this statement again.
            if (found) values = RowValues(select, meta);
        } catch (const Exception &e) {
            select.close();
            if (!m_setAsideUnreadable || !RowUnreadable(e)) throw;
            return setAside(e.message());
        }
        select.close();
        if (!found) throw EprgReply(QStringLiteral("no row of object \"%1\"").arg(uid));
    }
    const QString object = values[0].toString();
    values.removeFirst();

    QString line = PadTableName(table);
    line += u':';
    line += object;
    line += u';';
    for (qsizetype i = 0; i < meta.columns.size(); ++i) {
        const QString &type = meta.types[i];
        line += FormatReplyValue(values[i], type);
        line += u';';
        // An empty reference refers to nothing: there is no row to send first.
        if (!IsReference(type) || values[i].isNullOrEmpty()) continue;
        const QString ref = TrimRightBlanks(values[i].toString());
        // Nor do the reserved identifiers ("-3" none, "-4" all, ...): every
        // database has those rows of its own, and as "-3" is a row of tGroup
        // too, following one would leave the row out as another group's.
        if (IsReservedObject(ref)) continue;
        const int target = w.id(ref);
        refs.append(target);
        // Already written (or on the way): its line stands before this one.
        if (w.written[target]) continue;
        FbStatement &lookup = Statement(m_objectTable, m_read.get(),
                                        QStringLiteral("select obj.\"fTable\" from \"tObject\" obj where obj.\"UID\" = :\"aObject\""));
        lookup.setParam(QStringLiteral("aObject"), ref);
        lookup.execute();
        if (lookup.eof()) {
            lookup.close();
            // A weak reference may outlive its object.
            if (IsWeakRefType(type)) continue;
            throw EprgReply(QStringLiteral("object \"%1\" not found").arg(ref));
        }
        const QString refTable = TrimRightBlanks(lookup.value(0).toString());
        lookup.close();
        WriteRow(ref, refTable);
    }
    for (const int r : refs)
        if (w.setAside[r]) return setAside(QString());
    // Kept as the packet's bytes: escaped, a line holds nothing the XML text
    // must escape but its line break.
    w.refFrom[self] = static_cast<int>(w.refs.size());
    w.refCount[self] = static_cast<int>(refs.size());
    for (const int r : refs) w.refs.append(r);
    w.addLine(Cp1251::encode(line) + QByteArrayLiteral("&#x0D;&#x0A;"), self);
    return true;
}

int TprgReply::GroupVerdict(int object, bool syncAll) const {
    if (syncAll) return 1;
    WriteWork &w = *m_work;
    if (object == w.own) return 1;
    if (w.group[object]) return 2;
    // An object already on the path is a cycle: it decides nothing.
    if (w.onPath[object]) return 0;
    w.onPath[object] = 1;
    int verdict = 0;
    for (int k = 0; k < w.refCount[object]; ++k) {
        const int v = GroupVerdict(w.refs[w.refFrom[object] + k], syncAll);
        if (v == 1 || v == 2) {
            verdict = v;
            break;
        }
    }
    w.onPath[object] = 0;
    return verdict;
}

// ---------------------------------------------------------------------------
// Reading

void TprgReply::ReadFrom(QIODevice &stream) {
    m_moreToCome = false;
    m_receivedAge = 0;
    m_receivedAside.clear();
    if (m_read->isActive()) m_read->rollback();
    if (m_write->isActive()) m_write->rollback();
    m_read->start();
    m_write->start();
    try {
        const TReplyPacket packet = ReadReplyPacket(stream);
        const qint64 senderGid = packet.Gid;
        const QString &station = packet.Station;
        const QString &destination = packet.Destination;
        const qint64 senderAge = packet.Age;
        const qint64 senderAt = packet.At;
        const qint64 n = packet.LineCount();
        qsizetype linePos = 0;

        FbStatement &q = *m_query;
        // The refusals come before ages are reserved: a generator does not roll back.
        q.setSql(QStringLiteral("select \"fName\" from \"tDatabase\""));
        q.execute();
        const QString ownName = q.eof() ? QString() : q.value(0).toString();
        q.close();
        if (destination != ownName) throw EprgReply(QStringLiteral("Данные предназначены не для этой базы данных"));

        q.setSql(QStringLiteral("select \"fGID\", \"fAt\" from \"tStation\" where \"fName\" = :\"aStation\""));
        q.setParam(QStringLiteral("aStation"), station);
        q.execute();
        const bool known = !q.eof();
        const qint64 knownGid = known && !q.isNull(0) ? q.value(0).toInt64() : 0;
        const qint64 knownAt = known && !q.isNull(1) ? q.value(1).toInt64() : 0;
        q.close();
        // Only a registered partner changes this database: a file made anywhere
        // could otherwise add users or rights.
        if (!known)
            throw EprgReply(QStringLiteral("Станция \"%1\" не зарегистрирована в этой базе данных: пакет не принят").arg(station));
        // A partner is known by its GID: another database may not speak in its name.
        if (knownGid != 0 && knownGid != senderGid)
            throw EprgReply(QStringLiteral("Пакет подписан станцией \"%1\", но идентификатор базы %2 не совпадает с известным %3")
                                .arg(station)
                                .arg(senderGid)
                                .arg(knownGid));
        // An older packet than one already taken would put older values back.
        if (senderAge < knownAt)
            throw EprgReply(QStringLiteral("Пакет станции \"%1\" старше уже принятых от неё данных (%2 < %3): пакет не принят. "
                                           "Если станция восстановлена из резервной копии, сбросьте её в окне \"База данных\"")
                                .arg(station)
                                .arg(senderAge)
                                .arg(knownAt));

        if (m_overTcp && !m_hubCertificate.isEmpty()) {
            // A hub proved by TLS: trusted for users and rights only as the one the administrator recorded.
            const QString refusal = HubRefusal();
            if (!refusal.isEmpty()) CheckAccessRows(packet, station, refusal);
        } else if (!m_accessAllowed) {
            CheckAccessRows(packet, station);
        }
        CheckLogins(packet, station);

        // The word index follows the rows only while it is on: asked once
        // here instead of by its procedure for every row.
        if (m_hasFti < 0) {
            q.setSql(QStringLiteral("select count(*) from rdb$procedures where rdb$procedure_name = 'pFTIChanged'"));
            q.execute();
            m_hasFti = !q.eof() && q.value(0).toInt() > 0 ? 1 : 0;
            q.close();
        }
        if (m_hasFti != 0) {
            q.setSql(QStringLiteral("select first 1 coalesce(\"fFTIActive\", 0) from \"tDatabase\""));
            q.execute();
            m_hasFti = !q.eof() && q.value(0).toInt() == 1 ? 1 : 2;
            q.close();
        }

        q.setSql(QStringLiteral("select gen_id(\"gAge\", %1) from single").arg(n));
        q.execute();
        const qint64 first = q.value(0).toInt64() - n + 1;
        q.close();

        q.setSql(QStringLiteral("update \"tDatabase\" set \"fMode\" = 1"));
        q.execute();

        q.setSql(QStringLiteral("update \"tStation\" set \"fAt\" = :\"aAt\", \"fThink\" = maxvalue(coalesce(\"fThink\", 0), :\"aThink\"), \"fGID\" = :\"aGID\" where \"fName\" = :\"aStation\""));
        q.setParam(QStringLiteral("aStation"), station);
        q.setParam(QStringLiteral("aAt"), senderAge);
        q.setParam(QStringLiteral("aThink"), senderAt);
        q.setParam(QStringLiteral("aGID"), senderGid);
        q.execute();
        // The partner has the packet that carried the rows left out for it.
        const qint64 carried = HasCounters(q) ? CounterValue(q, CarriedCounter(station)) : 0;
        if (carried > 0 && senderAt >= carried) {
            SetCounter(q, HeldCounter(station), 0);
            SetCounter(q, CarriedCounter(station), 0);
        }

        m_words.clear();
        m_collect.clear();
        for (qint64 i = 0; i < n; ++i) {
            ApplyLine(static_cast<int>(i), packet.NextLine(linePos), first + i, static_cast<int>(senderGid), station);
            Step("row");
        }
        CollectWords();
        FlushWords();

        q.setSql(QStringLiteral("update \"tDatabase\" set \"fMode\" = 0"));
        q.execute();
        q.setSql(QStringLiteral("execute procedure \"pDNUpdate\""));
        q.execute();
        q.close();
        Step("applied");
        m_write->commit();
        Step("committed");
        m_read->commit();
        m_moreToCome = packet.Part;
        m_receivedAge = senderAge;
        m_receivedAside = packet.Aside;
    } catch (...) {
        m_words.clear();
        m_collect.clear();
        m_query->close();
        m_write->rollbackQuietly();
        m_read->rollbackQuietly();
        throw;
    }
}

// The row's words as "pFTIObject" writes them: its old words go, the words
// of each text "pCollect" gives for it come. The words are found here by the
// program's own analyser (the database's tokenizer by the same rules) and
// written by prepared statements, instead of a dynamic statement and a
// tokenizer in the database for every row. Rows wait to be collected and
// words to be written a batch at a time, as one call costs more than the
// work of a row or a word.
void TprgReply::IndexWords(const QString &uid, const QString &table, bool isNew) {
    QStringList &waiting = m_collect[table];
    // Met again while waiting: its words will be collected from its last version.
    if (waiting.contains(uid)) return;
    // An object new to this database has no old words to drop.
    if (!isNew) {
        // A row met again: its waiting words go before its old words are dropped.
        for (const auto &w : std::as_const(m_words))
            if (w.second == uid) {
                FlushWords();
                break;
            }
        FbStatement &drop = Statement(m_ftiDelete, m_write.get(), QStringLiteral("delete from \"tFTI\" where \"fObject\" = ?"));
        drop.setParamAt(0, uid);
        drop.execute();
    }
    waiting.append(uid);
    if (waiting.size() == kCollectBatch) CollectWords(table);
}

namespace {
// The texts of up to kCollectBatch objects of one table in one call, from the
// table's own collector ("pCollect" only looks the table up and calls it).
// Each object's texts come as "length:text" pieces, in one row or more, as
// the bytes the database holds them in, so no text is converted on the way
// to the analyser.
QString CollectBatchSql(const QString &table) {
    QString params, body;
    for (int i = 0; i < kCollectBatch; ++i) {
        params += QStringLiteral("%1o%2 char(12) = ?").arg(i ? QStringLiteral(", ") : QString()).arg(i);
        // ": o" is the block's own variable to the server, and no parameter of ours.
        body += QStringLiteral(" if (o%1 is not null) then begin n = %1; t = ''; for select \"oText\" from \"p%2Collect\"(: o%1) into : s do"
                               " if (s is not null) then begin if (octet_length(t) + octet_length(s) > 8000) then begin suspend; t = ''; end"
                               " t = t || octet_length(s) || ':' || s; end suspend; end")
                    .arg(i)
                    .arg(table);
    }
    return QStringLiteral("execute block (%1) returns (n integer, t varchar(8100) character set octets) as"
                          " declare s varchar(5000) character set octets; begin%2 end")
        .arg(params, body);
}
} // namespace

void TprgReply::CollectWords() {
    for (const QString &table : m_collect.keys()) CollectWords(table);
}

void TprgReply::CollectWords(const QString &table) {
    const QStringList objects = m_collect.take(table);
    if (objects.isEmpty()) return;
    // A table with nothing to collect has no collector, and its rows no words.
    auto found = m_collectors.find(table);
    if (found == m_collectors.end()) {
        FbStatement &known = Statement(m_ftiKnown, m_write.get(),
                                       QStringLiteral("select count(*) from rdb$procedures where rdb$procedure_name = ?"));
        known.setParamAt(0, QStringLiteral("p%1Collect").arg(table));
        known.execute();
        const bool exists = known.value(0).toInt() > 0;
        known.close();
        std::unique_ptr<FbStatement> statement;
        if (exists) Statement(statement, m_write.get(), CollectBatchSql(table));
        found = m_collectors.emplace(table, std::move(statement)).first;
    }
    if (!found->second) return;
    FbStatement &collect = *found->second;
    for (int i = 0; i < kCollectBatch; ++i) collect.setParamAt(i, i < objects.size() ? Variant(objects[i]) : Variant::null());
    collect.execute();
    int h = -1, current = -1, words = 0;
    const auto free = qScopeGuard([&h] {
        if (h >= 0) FreeAnalyser(h);
    });
    auto take = [&] {
        if (h < 0) return;
        for (int i = 0; i < words; ++i) {
            QByteArray word = GetWord(h, i);
            word.chop(1);   // the end mark
            m_words.append({Cp1251::decode(word), objects[current]});
            if (m_words.size() == kWordBatch) FlushWords();
        }
        FreeAnalyser(h);
        h = -1;
        words = 0;
    };
    for (; !collect.eof(); collect.next()) {
        const int n = collect.value(0).toInt();
        if (n < 0 || n >= objects.size()) continue;
        if (n != current) {
            take();
            current = n;
            h = NewAnalyser();
            if (h < 0) {
                collect.close();
                throw EprgReply(QStringLiteral("the word analyser is not available (%1)").arg(h));
            }
        }
        const QByteArrayView texts = collect.textBytes(1);
        for (qsizetype at = 0; at < texts.size();) {
            const qsizetype colon = texts.indexOf(':', at);
            bool ok = false;
            const qsizetype size = colon < 0 ? -1 : texts.sliced(at, colon - at).toLongLong(&ok);
            if (!ok || size < 0 || colon + 1 + size > texts.size()) break;
            words = Analyse(h, texts.sliced(colon + 1, size).toByteArray());
            at = colon + 1 + size;
        }
    }
    collect.close();
    take();
}

void TprgReply::FlushWords() {
    if (m_words.isEmpty()) return;
    if (m_words.size() == kWordBatch) {
        QString params, inserts;
        for (int i = 0; i < kWordBatch; ++i) {
            params += QStringLiteral("%1w%2 varchar(30) = ?, o%2 char(12) = ?").arg(i ? QStringLiteral(", ") : QString()).arg(i);
            // ": w0" is the block's own variable to the server, and no
            // parameter of ours (those are ":w0" or "?").
            inserts += QStringLiteral(" insert into \"tFTI\" (\"fWord\", \"fObject\") values (: w%1, : o%1);").arg(i);
        }
        FbStatement &batch = Statement(m_ftiBatch, m_write.get(), QStringLiteral("execute block (%1) as begin%2 end").arg(params, inserts));
        for (int i = 0; i < kWordBatch; ++i) {
            batch.setParamAt(2 * i, m_words[i].first);
            batch.setParamAt(2 * i + 1, m_words[i].second);
        }
        batch.execute();
    } else {
        FbStatement &insert =
            Statement(m_ftiInsert, m_write.get(), QStringLiteral("insert into \"tFTI\" (\"fWord\", \"fObject\") values (?, ?)"));
        for (const auto &[word, object] : std::as_const(m_words)) {
            insert.setParamAt(0, word);
            insert.setParamAt(1, object);
            insert.execute();
        }
    }
    m_words.clear();
}

bool TprgReply::IsAccessTable(const QString &table) {
    if (table == QLatin1String("User") || table == QLatin1String("Group")) return true;
    const TableMeta &meta = Meta(table);
    for (const QString &type : meta.types)
        if (type == QLatin1String("rights") || type == QLatin1String("pwd")) return true;
    return false;
}

// Empty when the hub of this run is the one an administrator recorded, else
// why its users, groups and rights are not taken.
QString TprgReply::HubRefusal() {
    const Variant hub = ReadRecordedHub(*m_write).value;
    const QString recorded = hub.isNull() ? QString() : hub.toString().trimmed();
    const QByteArray trusted = SyncWire::ParseFingerprint(recorded);
    if (!trusted.isEmpty() && trusted == m_hubCertificate) return QString();
    const QString seen = SyncWire::FingerprintText(m_hubCertificate);
    if (trusted.isEmpty())
        return QStringLiteral("администратор этой базы данных не записал сервер репликации, от которого принимаются пользователи, "
                              "группы и права (\"Настройка\", страница \"Синхронизация\"); отпечаток сертификата этого сервера %1")
            .arg(seen);
    return QStringLiteral("сервер репликации не тот, которого администратор этой базы данных записал для пользователей, групп и прав: "
                          "отпечаток его сертификата %1, записан %2")
        .arg(seen, SyncWire::FingerprintText(trusted));
}

// A row of users, groups or rights that the packet adds, or whose values
// differ from ours, refuses the whole packet. Rows sent only because other
// rows refer to them come unchanged and pass.
void TprgReply::CheckAccessRows(const TReplyPacket &packet, const QString &station, const QString &why) {
    const qint64 n = packet.LineCount();
    qsizetype pos = 0;
    for (qint64 i = 0; i < n; ++i) {
        const QString line = packet.NextLine(pos);
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0) continue;   // the applying refuses it
        const QString table = line.left(colon).trimmed();
        if (!IsAccessTable(table)) continue;
        const TableMeta &meta = Meta(table);
        const QStringList pieces = line.mid(colon + 1).split(u';');
        const QString uid = pieces[0];
        // The writer's statement, run here on the write transaction.
        FbStatement select(m_database, m_write.get());
        select.setSql(meta.selectSql);
        select.setParam(QStringLiteral("aObject"), uid);
        select.execute();
        bool same = !select.eof() && pieces.size() >= meta.columns.size() + 1;
        for (qsizetype k = 0; same && k < meta.columns.size(); ++k)
            same = FormatReplyValue(select.value(meta.columns[k]), meta.types[k]) == pieces[k + 1];
        select.close();
        if (!same && !why.isEmpty())
            throw EprgReply(QStringLiteral("Пакет станции \"%1\" добавляет или меняет пользователей, группы или права "
                                           "(строка %2, таблица %3), но %4. Пакет не принят, данные не изменены")
                                .arg(station)
                                .arg(i)
                                .arg(table, why));
        if (!same && !m_accessRefusal.isEmpty()) throw EprgReply(m_accessRefusal.arg(station, QString::number(i), table, uid));
        if (!same)
            throw EprgReply(QStringLiteral("Пакет станции \"%1\" добавляет или меняет пользователей, группы или права "
                                           "(строка %2, таблица %3): такой пакет может принять только администратор. "
                                           "Пакет не принят, данные не изменены")
                                .arg(station)
                                .arg(i)
                                .arg(table));
    }
}

// Users are found by their names at login: a packet that would leave two
// users of one name (two databases each made with its own "user") is refused.
void TprgReply::CheckLogins(const TReplyPacket &packet, const QString &station) {
    const QString userTable = QStringLiteral("User");
    QHash<QString, QString> names;   // object -> its name, as the packet leaves it
    const qint64 n = packet.LineCount();
    qsizetype pos = 0;
    for (qint64 i = 0; i < n; ++i) {
        const QString line = packet.NextLine(pos);
        const qsizetype colon = line.indexOf(u':');
        if (colon <= 0 || line.left(colon).trimmed() != userTable) continue;
        const TableMeta &meta = Meta(userTable);
        const qsizetype field = meta.columns.indexOf(QStringLiteral("fName"));
        const QStringList pieces = line.mid(colon + 1).split(u';');
        if (field < 0 || pieces.size() < meta.columns.size() + 1) continue;   // the applying refuses it
        QString name = UnescapeReplyText(pieces[field + 1]);
        if (name.size() >= 2 && name.startsWith(u'\'') && name.endsWith(u'\'')) name = name.mid(1, name.size() - 2);
        names.insert(pieces[0], TrimRightBlanks(name));
    }
    if (names.isEmpty()) return;
    // The database's users whose rows the packet leaves as they are.
    QHash<QString, QString> taken;
    FbStatement &q = *m_query;
    q.setSql(QStringLiteral("select \"fObject\", \"fName\" from \"tUser\""));
    q.execute();
    while (!q.eof()) {
        const QString uid = TrimRightBlanks(q.value(0).toString());
        if (!names.contains(uid)) taken.insert(TrimRightBlanks(q.value(1).toString()), uid);
        q.next();
    }
    q.close();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        const auto same = taken.constFind(it.value());
        if (same != taken.constEnd() && *same != it.key())
            throw EprgReply(QStringLiteral("Пакет станции \"%1\" добавляет пользователя \"%2\", а в этой базе данных уже есть другой "
                                           "пользователь с этим именем: два пользователя с одним именем не смогут войти. "
                                           "Пакет не принят, данные не изменены")
                                .arg(station, it.value()));
        taken.insert(it.value(), it.key());
    }
}

void TprgReply::ApplyLine(int index, const QString &line, qint64 age, int senderGid, const QString &station) {
    const qsizetype colon = line.indexOf(u':');
    if (colon <= 0) throw EprgReply(QStringLiteral("Invalid import line"));
    const QString table = line.left(colon).trimmed();
    const QStringList pieces = line.mid(colon + 1).split(u';');
    const QString uid = pieces[0];
    const TableMeta &meta = Meta(table);
    // Every database keeps its reserved rows ("-3" none, "-4" all) for itself.
    if (IsReservedObject(uid))
        throw EprgReply(QStringLiteral("Пакет станции \"%1\" меняет служебную запись \"%2\" (строка %3): пакет не принят")
                            .arg(station, uid)
                            .arg(index));

    RowStatements &rs = StatementsOf(table);

    QString oldTable;
    try {
        if (pieces.size() < meta.columns.size() + 1)
            throw EprgReply(QStringLiteral("Invalid import line"));
        FbStatement &row = Statement(rs.upsert, m_write.get(), meta.upsertSql);
        row.setParamAt(0, uid);
        for (qsizetype k = 0; k < meta.columns.size(); ++k) {
            const QString &piece = pieces[k + 1];
            Variant value;
            if (meta.blob[k]) {
                if (piece != kNull) value = Variant(UnescapeReplyText(piece));
            } else {
                const QString text = UnescapeReplyText(piece);
                if (text == kNull) {
                } else if (text.size() >= 2 && text.startsWith(u'\'') && text.endsWith(u'\'')) {
                    value = Variant(text.mid(1, text.size() - 2));
                } else {
                    bool ok = false;
                    const qint64 v = text.toLongLong(&ok);
                    if (!ok) throw EprgReply(QStringLiteral("\"%1\" is not a valid integer value").arg(text));
                    value = Variant(v);
                }
            }
            row.setParamAt(static_cast<int>(k) + 1, value);
        }

        // One statement finds, ages and (when new) adds the object; the
        // table it had comes back so a row of another table is not overwritten.
        FbStatement &obj = Statement(m_objectUpsert, m_write.get(),
                                     QStringLiteral("update or insert into \"tObject\" (\"UID\", \"fAge\", \"fChanged\", \"fTable\", \"fNative\") "
                                                    "values (?, ?, current_timestamp, ?, ?) matching (\"UID\") returning old.\"fTable\", old.\"UID\""));
        obj.setParamAt(0, uid);
        obj.setParamAt(1, age);
        obj.setParamAt(2, table);
        obj.setParamAt(3, senderGid);
        obj.execute();
        if (!obj.isNull(0)) oldTable = TrimRightBlanks(obj.value(0).toString());
        const bool isNew = obj.isNull(1);
        obj.close();
        if (oldTable.isEmpty() || oldTable == table) {
            row.execute();
            if (m_hasFti == 1 && (table == QLatin1String("Contact") || table == QLatin1String("Office") ||
                                  table == QLatin1String("People") || table == QLatin1String("Event"))) {
                // In the packet's transaction: a packet rolled back leaves the index alone.
                IndexWords(uid, table, isNew);
            }
        }
    } catch (const Exception &e) {
        throw EprgReply(QStringList{QString::number(index), line, QString(), meta.upsertSql, QString(),
                                    QStringLiteral("\"fObject\" = '%1'").arg(uid), QString(), e.message()}
                            .join(kCrLf));
    }
    if (!oldTable.isEmpty() && oldTable != table)
        throw EprgReply(QStringLiteral("Пакет станции \"%1\" называет объект \"%2\" строкой таблицы %3, а здесь он из таблицы %4 "
                                       "(строка %5): пакет не принят")
                            .arg(station, uid, table, oldTable)
                            .arg(index));
}
