/*
 * Writes a fingerprint of the live database into the database just before a backup reads it, and
 * after a restore checks the restored database against that fingerprint. Compute reduces each user
 * table to a row count and an order-free sum of row hashes, each non-system generator to its
 * current value, and the catalogue to one hash of its sorted lines. BackupGuard opens its own
 * connection and starts a transaction that reserves every user table for protected reads, so other
 * transactions cannot write to them while the figures are computed and stored in tBackupDigest. It
 * keeps that transaction until the backup's output shows the backup has its own snapshot; Release
 * then deletes the figures from the live database. Check compares the figures a restore carried
 * over with a fresh Compute, and Clear empties the table afterwards.
 */
#include "UqdBackupDigest.h"

#include "Exceptions.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "FbUserMessage.h"
#include "UdtmMain.h"

#include <QCryptographicHash>
#include <QHash>
#include <QtEndian>
#include <algorithm>
#include <cstring>

namespace BackupDigest {
namespace {
// The first row of the set: how many figures follow, and the form they are in.
constexpr int kHeader = 0;
// Check treats the figures as damaged unless the header row's digest holds exactly this text.
const QString kFormat = QStringLiteral("1");

// Doubles any inner double quote, so a"b becomes "a""b"; names keep their exact case this way.
QString quoted(const QString &name) { return u'"' + QString(name).replace(u'"', QStringLiteral("\"\"")) + u'"'; }

// Runs the statement in the caller's transaction and hands each row to onRow, so every figure
// computed in one call sees one snapshot.
template <typename F> void eachRow(FbDatabase &db, FbTransaction &tr, const QString &sql, F &&onRow) {
    FbStatement st(&db, &tr);
    st.setSql(sql);
    for (st.execute(); !st.eof(); st.next()) onRow(st);
    st.close();
}

// Only persistent tables of the program itself: system relations, views and external files are
// left out, and the result is sorted by name.
QStringList userTables(FbDatabase &db, FbTransaction &tr) {
    QStringList out;
    eachRow(db, tr,
            QStringLiteral("select trim(r.rdb$relation_name) from rdb$relations r where coalesce(r.rdb$system_flag, 0) = 0 "
                           "and r.rdb$view_blr is null and r.rdb$external_file is null and coalesce(r.rdb$relation_type, 0) = 0 "
                           "order by r.rdb$relation_name"),
            [&](FbStatement &st) {
                const QString name = st.value(0).toString();
                // The digest table is left out, since its rows are written after the figures are
                // computed.
                if (name != TableName()) out << name;
            });
    return out;
}

// Matches the name exactly as stored, without trimming, because the table is created under a
// quoted name.
bool hasDigestTable(FbDatabase &db, FbTransaction &tr) {
    bool found = false;
    eachRow(db, tr, QStringLiteral("select 1 from rdb$relations where rdb$relation_name = '%1'").arg(TableName()),
            [&](FbStatement &) { found = true; });
    return found;
}

struct Column {
    QString name;
    int type = 0;
};

bool isFloating(int type) { return type == 10 || type == 27; }
bool isText(int type) { return type == 14 || type == 37 || type == 40 || type == 261; }

// One table: the server reduces each row to two hashes of a text made of
// every column (numbers, dates and times written out exactly, text and
// blobs by their hash and length); floating-point columns come as they are,
// since their text loses digits. Each row is then mixed here and the rows
// summed, so their order does not count.
Figure tableFigure(FbDatabase &db, FbTransaction &tr, const QString &table, const QList<Column> &columns) {
    // For an integer "fId" and a text "fName" the row text becomes coalesce(cast("fId" as
    // varchar(40)), '-') || '|' || coalesce(hash("fName") || '/' || octet_length("fName"), '-');
    // any floating column is added after the two hashes instead.
    QStringList pieces, floats;
    for (const Column &c : columns) {
        const QString q = quoted(c.name);
        if (isFloating(c.type))
            floats << q;
        else if (isText(c.type))
            pieces << QStringLiteral("coalesce(hash(%1) || '/' || octet_length(%1), '-')").arg(q);
        else
            pieces << QStringLiteral("coalesce(cast(%1 as varchar(40)), '-')").arg(q);
    }
    // A table with no columns (or only floating or computed ones) still gets a constant text, so
    // the select stays valid and its rows are still counted.
    if (pieces.isEmpty()) pieces << QStringLiteral("'-'");
    const QString text = pieces.join(QStringLiteral(" || '|' || "));
    // The reversed text gives a second, independent 64-bit hash of the same row.
    QString sql = QStringLiteral("select hash(%1), hash(reverse(%1))").arg(text);
    for (const QString &f : floats) sql += QStringLiteral(", ") + f;
    sql += QStringLiteral(" from ") + quoted(table);
    quint64 sumA = 0, sumB = 0;
    qint64 rows = 0;
    eachRow(db, tr, sql, [&](FbStatement &st) {
        QByteArray row;
        // Every value enters the row bytes as 8 little-endian bytes, so the hash does not depend
        // on the machine's byte order.
        auto add64 = [&](quint64 v) {
            char b[8];
            qToLittleEndian(v, b);
            row.append(b, 8);
        };
        add64(static_cast<quint64>(st.value(0).toInt64()));
        add64(static_cast<quint64>(st.value(1).toInt64()));
        for (int i = 0; i < floats.size(); ++i) {
            // A marker byte tells a null apart from a value whose bits happen to be zero.
            if (st.isNull(2 + i)) {
                row.append('\0');
                continue;
            }
            row.append('\1');
            const double v = st.value(2 + i).toDouble();
            quint64 bits;
            // The exact bit pattern of the double is hashed, so equal values give equal bytes
            // without any loss from rounding.
            std::memcpy(&bits, &v, sizeof bits);
            add64(bits);
        }
        const QByteArray h = QCryptographicHash::hash(row, QCryptographicHash::Sha256);
        // The sums wrap modulo 2^64; addition keeps them independent of row order, and a
        // duplicated row adds its hash twice rather than cancelling out.
        sumA += qFromLittleEndian<quint64>(h.constData());
        sumB += qFromLittleEndian<quint64>(h.constData() + 8);
        ++rows;
    });
    Figure f;
    f.kind = Table;
    f.name = table;
    f.rows = rows;
    // Each sum becomes 16 zero-padded hex digits, 32 in all.
    f.digest = QStringLiteral("%1%2").arg(sumA, 16, 16, QLatin1Char('0')).arg(sumB, 16, 16, QLatin1Char('0'));
    return f;
}

// What the program's statements stand on: procedures, triggers, views,
// columns, indexes and constraints, each as a line, in any order.
Figure structureFigure(FbDatabase &db, FbTransaction &tr) {
    // Each query yields a tag and key line plus an optional source text; the tags keep lines of
    // different kinds from colliding.
    static const QStringList queries = {
        QStringLiteral("select 'P ' || trim(p.rdb$procedure_name), p.rdb$procedure_source from rdb$procedures p "
                       "where coalesce(p.rdb$system_flag, 0) = 0"),
        QStringLiteral("select 'A ' || trim(a.rdb$procedure_name) || '.' || trim(a.rdb$parameter_name) || ' ' || "
                       "a.rdb$parameter_type || ' ' || a.rdb$parameter_number || ' ' || f.rdb$field_type || ' ' || "
                       "coalesce(f.rdb$field_length, 0) || ' ' || coalesce(f.rdb$field_scale, 0), a.rdb$default_source "
                       "from rdb$procedure_parameters a join rdb$fields f on f.rdb$field_name = a.rdb$field_source "
                       "where coalesce(a.rdb$system_flag, 0) = 0"),
        QStringLiteral("select 'T ' || trim(t.rdb$trigger_name) || ' ' || coalesce(trim(t.rdb$relation_name), '') || ' ' || "
                       "t.rdb$trigger_type || ' ' || coalesce(t.rdb$trigger_sequence, 0), t.rdb$trigger_source "
                       "from rdb$triggers t where coalesce(t.rdb$system_flag, 0) = 0"),
        QStringLiteral("select 'R ' || trim(r.rdb$relation_name), r.rdb$view_source from rdb$relations r "
                       "where coalesce(r.rdb$system_flag, 0) = 0"),
        QStringLiteral("select 'F ' || trim(c.rdb$relation_name) || '.' || trim(c.rdb$field_name) || ' ' || f.rdb$field_type || "
                       "' ' || coalesce(f.rdb$field_sub_type, 0) || ' ' || coalesce(f.rdb$field_length, 0) || ' ' || "
                       "coalesce(f.rdb$field_scale, 0) || ' ' || coalesce(c.rdb$null_flag, f.rdb$null_flag, 0) || ' ' || "
                       "coalesce(f.rdb$character_set_id, -1), coalesce(c.rdb$default_source, f.rdb$default_source) "
                       "from rdb$relation_fields c join rdb$fields f on f.rdb$field_name = c.rdb$field_source "
                       "join rdb$relations r on r.rdb$relation_name = c.rdb$relation_name "
                       "where coalesce(r.rdb$system_flag, 0) = 0"),
        QStringLiteral("select 'I ' || trim(i.rdb$index_name) || ' ' || trim(i.rdb$relation_name) || ' ' || "
                       "coalesce(i.rdb$unique_flag, 0) || ' ' || coalesce(i.rdb$index_type, 0), null from rdb$indices i "
                       "where coalesce(i.rdb$system_flag, 0) = 0"),
        QStringLiteral("select 'S ' || trim(s.rdb$index_name) || ' ' || s.rdb$field_position || ' ' || trim(s.rdb$field_name), "
                       "null from rdb$index_segments s join rdb$indices i on i.rdb$index_name = s.rdb$index_name "
                       "where coalesce(i.rdb$system_flag, 0) = 0"),
        QStringLiteral("select 'C ' || trim(c.rdb$constraint_name) || ' ' || trim(c.rdb$constraint_type) || ' ' || "
                       "trim(c.rdb$relation_name) || ' ' || coalesce(trim(c.rdb$index_name), ''), null "
                       "from rdb$relation_constraints c join rdb$relations r on r.rdb$relation_name = c.rdb$relation_name "
                       "where coalesce(r.rdb$system_flag, 0) = 0"),
    };
    QList<QByteArray> lines;
    for (const QString &sql : queries)
        eachRow(db, tr, sql, [&](FbStatement &st) {
            QByteArray line = st.value(0).toString().toUtf8();
            line += '\n';
            if (!st.isNull(1)) line += st.value(1).toString().toUtf8();
            lines << line;
        });
    // Sorting removes the order in which the server returns catalogue rows.
    std::sort(lines.begin(), lines.end());
    QCryptographicHash h(QCryptographicHash::Sha256);
    for (const QByteArray &line : lines) {
        char size[8];
        // Each line is prefixed with its length, so two lists that join into the same bytes still
        // hash differently.
        qToLittleEndian(static_cast<quint64>(line.size()), size);
        h.addData(QByteArrayView(size, 8));
        h.addData(line);
    }
    Figure f;
    f.kind = Structure;
    f.rows = lines.size();
    // The digest keeps the first 128 bits of the SHA-256, as 32 hex digits; rows is the count of
    // lines, which Check compares as well.
    f.digest = QString::fromLatin1(h.result().toHex().left(32));
    return f;
}

// Check takes the first row this returns as the header.
QList<Figure> storedFigures(FbDatabase &db, FbTransaction &tr) {
    QList<Figure> out;
    eachRow(db, tr,
            QStringLiteral("select \"fKind\", \"fName\", \"fRows\", \"fDigest\" from %1 order by \"fKind\", \"fName\"")
                .arg(quoted(TableName())),
            [&](FbStatement &st) {
                Figure f;
                f.kind = st.value(0).toInt();
                f.name = st.value(1).toString();
                f.rows = st.value(2).toInt64();
                f.digest = st.value(3).toString();
                out << f;
            });
    return out;
}

void ensureTable(FbDatabase &db) {
    {
        // A short read-only transaction looks for the table; the create runs only when it is
        // absent, in its own transaction that is committed or rolled back.
        FbTransaction tr(&db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
        tr.start();
        const bool found = hasDigestTable(db, tr);
        tr.commit();
        if (found) return;
    }
    FbTransaction tr(&db);
    tr.commitOrRollback([&] {
        db.executeImmediate(QStringLiteral("create table %1 (\"fKind\" smallint not null, \"fName\" varchar(252) character set "
                                           "UTF8 not null, \"fRows\" bigint not null, \"fDigest\" varchar(64) not null)")
                                .arg(quoted(TableName())),
                            &tr);
    });
}

// Only the rows go; the table stays.
void removeFigures(FbDatabase &db) {
    FbTransaction tr(&db);
    tr.commitOrRollback([&] {
        FbStatement st(&db, &tr);
        st.setSql(QStringLiteral("delete from ") + quoted(TableName()));
        st.execute();
    });
}

// Service output lines may carry the tool's "gbak:" prefix; it is removed before matching.
QString stripTool(const QString &line) {
    QString l = line.trimmed();
    if (l.startsWith(QLatin1String("gbak:"))) l = l.mid(5).trimmed();
    return l;
}
} // namespace

QString TableName() { return QStringLiteral("tBackupDigest"); }

QList<Figure> Compute(FbDatabase &db, FbTransaction &tr) {
    QList<Figure> out;
    // Columns are gathered by table and name, so their order in the row text does not depend on
    // their position in the table; computed columns are skipped.
    QHash<QString, QList<Column>> columns;
    eachRow(db, tr,
            QStringLiteral("select trim(c.rdb$relation_name), trim(c.rdb$field_name), f.rdb$field_type from rdb$relation_fields c "
                           "join rdb$fields f on f.rdb$field_name = c.rdb$field_source where f.rdb$computed_blr is null "
                           "order by c.rdb$relation_name, c.rdb$field_name"),
            [&](FbStatement &st) { columns[st.value(0).toString()].append({st.value(1).toString(), st.value(2).toInt()}); });
    // A table found with no collected columns gets an empty list and is hashed as a row count
    // only.
    for (const QString &table : userTables(db, tr)) out << tableFigure(db, tr, table, columns.value(table));
    QStringList generators;
    eachRow(db, tr,
            QStringLiteral("select trim(rdb$generator_name) from rdb$generators where coalesce(rdb$system_flag, 0) = 0 "
                           "order by rdb$generator_name"),
            [&](FbStatement &st) { generators << st.value(0).toString(); });
    for (const QString &g : generators)
        eachRow(db, tr, QStringLiteral("select gen_id(%1, 0) from rdb$database").arg(quoted(g)), [&](FbStatement &st) {
            Figure f;
            f.kind = Generator;
            f.name = g;
            f.rows = st.value(0).toInt64();
            out << f;
        });
    out << structureFigure(db, tr);
    return out;
}

// db is the guard's own connection; hold is the reserving transaction; backupStarting is set once
// the backup reports its transaction; wrote tells Release that figures were stored and must be
// deleted.
struct BackupGuard::Data {
    FbDatabase db;
    std::unique_ptr<FbTransaction> hold;
    bool backupStarting = false;
    bool wrote = false;
};

BackupGuard::BackupGuard(const QString &databaseName, const QString &user, const QString &password, const QString &library)
    : d(std::make_unique<Data>()) {
    if (!library.isEmpty()) d->db.setLibraryName(library);
    d->db.setDatabaseName(databaseName);
    if (!user.isEmpty()) d->db.setUserName(user);
    d->db.setPassword(password);
    try {
        d->db.open();
        // The table exists before Compute, so the structure figure includes it just as the
        // restored database will.
        ensureTable(d->db);
        // A waiting concurrency transaction that gives up after the lock timeout when another
        // transaction is writing to a reserved table.
        QStringList params = {QStringLiteral("read"), QStringLiteral("concurrency"), QStringLiteral("wait"),
                              QStringLiteral("lock_timeout=30")};
        {
            FbTransaction tr(&d->db, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
            tr.start();
            // The table list must be known before the reserving transaction starts, so it is read
            // in a separate short transaction.
            for (const QString &t : userTables(d->db, tr)) params << QStringLiteral("protected_read=") + t;
            tr.commit();
        }
        d->hold = std::make_unique<FbTransaction>(&d->db, params);
        try {
            d->hold->start();
        } catch (const EFbError &e) {
            throw Exception(QStringLiteral("Не удалось начать резервное копирование: данные изменяет другой пользователь. "
                                           "Повторите архивацию позже.\n") +
                            FbUserMessage(e).trimmed());
        }
        // Computed in the hold's snapshot while no other transaction can write to the reserved
        // tables, so the figures match what the backup will read.
        const QList<Figure> figures = Compute(d->db, *d->hold);
        // A separate write transaction, committed before the backup starts, so the backup's
        // snapshot contains the figures; old rows are deleted first.
        FbTransaction tr(&d->db);
        tr.commitOrRollback([&] {
            FbStatement st(&d->db, &tr);
            st.setSql(QStringLiteral("delete from ") + quoted(TableName()));
            st.execute();
            st.setSql(QStringLiteral("insert into %1 (\"fKind\", \"fName\", \"fRows\", \"fDigest\") values (:k, :n, :r, :d)")
                          .arg(quoted(TableName())));
            auto put = [&](int kind, const QString &name, qint64 rows, const QString &digest) {
                st.setParam(QStringLiteral("k"), Variant(kind));
                st.setParam(QStringLiteral("n"), Variant(name));
                st.setParam(QStringLiteral("r"), Variant(rows));
                st.setParam(QStringLiteral("d"), Variant(digest));
                st.execute();
            };
            // The header row's rows holds the number of figures that follow, so Check can notice
            // rows lost or added.
            put(kHeader, QString(), figures.size(), kFormat);
            for (const Figure &f : figures) put(f.kind, f.name, f.rows, f.digest);
        });
        d->wrote = true;
    } catch (...) {
        // Any failure ends the hold, deletes figures already written and closes the connection
        // before the error goes on.
        Release();
        throw;
    }
}

BackupGuard::~BackupGuard() { Release(); }

// False once Release has run, so BackupLine ignores all later lines.
bool BackupGuard::Holding() const { return d->hold && d->hold->isActive(); }

void BackupGuard::BackupLine(const QString &line) {
    if (!Holding()) return;
    // The backup reports that it starts its transaction, then reads in it:
    // from its next line on its snapshot is taken.
    const QString l = stripTool(line);
    if (l.startsWith(QLatin1String("starting transaction")))
        d->backupStarting = true;
    else if (d->backupStarting && !l.isEmpty())
        Release();
}

void BackupGuard::Release() {
    // A second call (the destructor after an explicit Release, or a failed open) finds the
    // connection closed and returns at once.
    if (!d->db.isConnected()) return;
    try {
        // Committing the hold ends the reservation, so other users can write again.
        if (d->hold && d->hold->isActive()) d->hold->commit();
        d->hold.reset();
        // The live database keeps no digests: a backup made by another tool
        // carries none that could be stale.
        if (d->wrote) removeFigures(d->db);
    } catch (const std::exception &e) {
        // Failures are only logged; the hold is dropped and the connection closed below in any
        // case.
        TraceLog(QStringLiteral("backup digests: ") + QString::fromUtf8(e.what()));
    }
    d->hold.reset();
    d->db.close();
}

Verdict Check(FbDatabase &restored) {
    Verdict v;
    // One concurrency snapshot serves both reading the stored figures and recomputing them.
    FbTransaction tr(&restored, {QStringLiteral("read"), QStringLiteral("concurrency")});
    tr.start();
    if (!hasDigestTable(restored, tr)) {
        tr.commit();
        return v;
    }
    const QList<Figure> stored = storedFigures(restored, tr);
    if (stored.isEmpty()) {
        tr.commit();
        return v;
    }
    // From here on the verdict says the backup carried figures, whether or not they match.
    v.carried = true;
    const QList<Figure> now = Compute(restored, tr);
    tr.commit();
    // Only the first difference found is kept as the verdict's text.
    auto differ = [&](const QString &why) {
        if (v.difference.isEmpty()) v.difference = why;
    };
    const Figure &header = stored.first();
    // The header must be kind 0 and format "1", and its count must equal the rows after it;
    // otherwise nothing further is compared.
    if (header.kind != kHeader || header.digest != kFormat || header.rows != stored.size() - 1) {
        differ(QStringLiteral("контрольные суммы в резервной копии повреждены"));
        return v;
    }
    QHash<QString, Figure> found;
    // Keyed by kind and name, e.g. a table "tA" of kind 1 becomes "1/tA"; the structure figure has
    // an empty name.
    for (const Figure &f : now) found.insert(QString::number(f.kind) + u'/' + f.name, f);
    for (int i = 1; i < stored.size(); ++i) {
        const Figure &s = stored[i];
        const QString key = QString::number(s.kind) + u'/' + s.name;
        const auto it = found.constFind(key);
        if (s.kind == Table) {
            if (it == found.constEnd())
                differ(QStringLiteral("нет таблицы \"%1\"").arg(s.name));
            else if (it->rows != s.rows)
                differ(QStringLiteral("в таблице \"%1\" %2 записей из %3").arg(s.name).arg(it->rows).arg(s.rows));
            else if (it->digest != s.digest)
                differ(QStringLiteral("данные таблицы \"%1\" отличаются от сохранённых").arg(s.name));
        } else if (s.kind == Generator) {
            // Generators run outside transactions: the backup may have read
            // a later value, never an earlier one.
            if (it == found.constEnd())
                differ(QStringLiteral("нет генератора \"%1\"").arg(s.name));
            else if (it->rows < s.rows)
                differ(QStringLiteral("значение генератора \"%1\" меньше сохранённого").arg(s.name));
        } else if (s.kind == Structure) {
            // The number of catalogue lines is compared as well as the hash.
            if (it == found.constEnd() || it->digest != s.digest || it->rows != s.rows)
                differ(QStringLiteral("структура базы данных отличается от сохранённой"));
        } else {
            differ(QStringLiteral("контрольные суммы в резервной копии повреждены"));
        }
        // Matched figures are removed, so what remains afterwards exists only in the restored
        // database.
        if (it != found.constEnd()) found.erase(it);
    }
    // Of the leftovers only tables count as a difference; a generator the restored database has in
    // addition is not reported.
    for (const Figure &f : std::as_const(found))
        if (f.kind == Table) differ(QStringLiteral("лишняя таблица \"%1\"").arg(f.name));
    return v;
}

void Clear(FbDatabase &restored) {
    {
        // Same pattern as ensureTable: a read-only check first, so a database without the table is
        // left untouched.
        FbTransaction tr(&restored, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
        tr.start();
        const bool found = hasDigestTable(restored, tr);
        tr.commit();
        if (!found) return;
    }
    removeFigures(restored);
}

} // namespace BackupDigest
