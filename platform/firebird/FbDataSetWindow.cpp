// Reading a long ordered list by window (see FbDataSet::setWindowed).
//
// Every row read has an exact place in the list: it is counted from the
// start, from the end once the list is counted, or from a row whose place is
// known (a held row, or a mark the walk left every MarkStep rows). Rows
// after (before) a known row are those whose order values come after
// (before) it, asked of the server in "phases" that an index on the order
// fields serves: the rows that tie on the leading fields first, then those
// past them.
#include "FbDataSet.h"

#include "Cp1251.h"
#include "FbDatabase.h"
#include "FbTransaction.h"

#include <QRegularExpression>
#include <QTimer>
#include <algorithm>

namespace {

// A mark every so many rows: a row far down is then read with at most half
// of it skipped by the server.
constexpr int MarkStep = 1024;

QString windowParam(int i) { return QStringLiteral(":\"aVrW%1\"").arg(i); }

// Top-level clauses of a select, as written: where each keyword starts.
struct Clauses {
    int from = -1, where = -1, order = -1, orderItems = -1;
    bool plain = true;        // nothing the windows cannot rewrite
};

Clauses clausesOf(const QString &sql) {
    const int n = static_cast<int>(sql.size());
    Clauses c;
    int depth = 0;
    bool seenSelect = false;
    auto part = [](QChar ch) { return ch.isLetterOrNumber() || ch == u'_' || ch == u'$'; };
    auto wordAt = [&](int i, const char *word) {
        const int len = static_cast<int>(qstrlen(word));
        if (i + len > n || sql.mid(i, len).compare(QLatin1String(word), Qt::CaseInsensitive) != 0) return false;
        return (i == 0 || !part(sql[i - 1])) && (i + len == n || !part(sql[i + len]));
    };
    for (int i = 0; i < n; ++i) {
        const QChar ch = sql[i];
        if (ch == u'\'' || ch == u'"') {
            const int close = static_cast<int>(sql.indexOf(ch, i + 1));
            i = close < 0 ? n : close;
            continue;
        }
        if (ch == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            const int nl = static_cast<int>(sql.indexOf(u'\n', i));
            i = nl < 0 ? n : nl;
            continue;
        }
        if (ch == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const int close = static_cast<int>(sql.indexOf(QLatin1String("*/"), i + 2));
            i = close < 0 ? n : close + 1;
            continue;
        }
        if (ch == u'(') { ++depth; continue; }
        if (ch == u')') { --depth; continue; }
        if (depth != 0 || !part(ch) || (i > 0 && part(sql[i - 1]))) continue;
        if (!seenSelect) {
            seenSelect = wordAt(i, "select");
            if (!seenSelect) c.plain = false;
            else {
                int j = i + 6;
                while (j < n && sql[j].isSpace()) ++j;
                if (wordAt(j, "first") || wordAt(j, "skip") || wordAt(j, "distinct")) c.plain = false;
            }
            continue;
        }
        if (c.from < 0) {
            if (wordAt(i, "from")) c.from = i;
            continue;
        }
        if (wordAt(i, "group") || wordAt(i, "having") || wordAt(i, "union") || wordAt(i, "rows") || wordAt(i, "for") ||
            wordAt(i, "plan") || wordAt(i, "with"))
            c.plain = false;
        if (c.where < 0 && c.order < 0 && wordAt(i, "where")) c.where = i;
        if (wordAt(i, "order")) {
            int j = i + 5;
            while (j < n && sql[j].isSpace()) ++j;
            if (wordAt(j, "by")) {
                if (c.order >= 0) c.plain = false;
                c.order = i;
                c.orderItems = j + 2;
            }
        }
    }
    if (c.from < 0 || c.order < 0) c.plain = false;
    return c;
}

QString unquoted(QString name) {
    name = name.trimmed();
    if (name.size() >= 2 && name.startsWith(u'"') && name.endsWith(u'"')) return name.mid(1, name.size() - 2);
    return name;
}

} // namespace

void FbDataSet::setWindowed(bool on, int heldRows) {
    if (isActive()) close();
    m_windowed = on;
    m_heldLimit = qMax(4 * m_fetchBlock, heldRows);
}

bool FbDataSet::planWindows() {
    const QString sql = m_select.sql();
    const Clauses c = clausesOf(sql);
    if (!c.plain || m_keyFields.trimmed().isEmpty()) return false;
    m_order.clear();
    static const QRegularExpression direction(QStringLiteral("\\s+(asc|ascending|desc|descending)$"), QRegularExpression::CaseInsensitiveOption);
    QString qualifier;
    for (QString item : orderByItems(sql)) {
        if (item.contains(QRegularExpression(QStringLiteral("\\b(collate|nulls)\\b"), QRegularExpression::CaseInsensitiveOption))) return false;
        OrderItem o;
        const QRegularExpressionMatch m = direction.match(item);
        if (m.hasMatch()) {
            o.desc = m.captured(1).startsWith(u'd', Qt::CaseInsensitive);
            item.chop(m.capturedLength());
        }
        o.expr = item.trimmed();
        // alias."fName", "fName", alias.fName or fName: nothing else.
        static const QRegularExpression plainName(QStringLiteral("^(\\w+\\.)?(\"[^\"]+\"|\\w+)$"));
        const QRegularExpressionMatch nm = plainName.match(o.expr);
        if (!nm.hasMatch()) return false;
        o.name = unquoted(nm.captured(2));
        if (m_order.isEmpty()) qualifier = nm.captured(1);
        m_order << o;
    }
    // The key fields make the order total.
    for (const QString &k : m_keyFields.split(u';', Qt::SkipEmptyParts)) {
        const QString key = k.trimmed();
        if (std::any_of(m_order.cbegin(), m_order.cend(), [&](const OrderItem &o) { return o.name.compare(key, Qt::CaseInsensitive) == 0; }))
            continue;
        OrderItem o;
        o.name = key;
        o.expr = qualifier + u'"' + key + u'"';
        m_order << o;
    }
    m_head = sql.left(c.from);
    m_from = c.where >= 0 ? sql.mid(c.from, c.where - c.from) : sql.mid(c.from, c.order - c.from);
    m_where = c.where >= 0 ? sql.mid(c.where + 5, c.order - c.where - 5).trimmed() : QString();
    QStringList exprs;
    for (const OrderItem &o : std::as_const(m_order)) exprs << o.expr;
    m_orderHead = QStringLiteral("select ") + exprs.join(QStringLiteral(", ")) + u'\n';
    return true;
}

QString FbDataSet::rowsSql(const QString &head, const QString &cond, bool reverse, const QString &rows, const QString &from, const QString &plan) const {
    QStringList items;
    for (const OrderItem &o : m_order) items << o.expr + ((o.desc != reverse) ? QStringLiteral(" desc") : QString());
    QString where;
    if (!m_where.isEmpty()) where = QStringLiteral("where (") + m_where + u')' + (cond.isEmpty() ? QString() : QStringLiteral(" and (") + cond + u')');
    else if (!cond.isEmpty()) where = QStringLiteral("where (") + cond + u')';
    const QString &p = !plan.isEmpty() || !from.isEmpty() ? plan : (reverse ? m_readBackPlan : m_readPlan);
    return head + (from.isEmpty() ? m_from : from) + u'\n' + where + (p.isEmpty() ? QString() : u'\n' + p) + QStringLiteral("\norder by ") + items.join(QStringLiteral(", ")) +
           (rows.isEmpty() ? QString() : u'\n' + rows);
}

QString FbDataSet::countSql(const QString &cond, const QString &from, const QString &plan) const {
    QString where;
    if (!m_where.isEmpty()) where = QStringLiteral("where (") + m_where + u')' + (cond.isEmpty() ? QString() : QStringLiteral(" and (") + cond + u')');
    else if (!cond.isEmpty()) where = QStringLiteral("where (") + cond + u')';
    if (from.isEmpty() && !m_leanFrom.isEmpty()) {
        // The range plan needs a condition on the leading field that an index serves.
        const QString &lead = m_order.first().expr;
        const bool ranged = cond.startsWith(lead + u' ') && !cond.startsWith(lead + QStringLiteral(" is not null"));
        return countSql(cond, m_leanFrom, ranged ? m_countPlan : QString());
    }
    return QStringLiteral("select count(*)\n") + (from.isEmpty() ? m_from : from) + u'\n' + where + (plan.isEmpty() ? QString() : u'\n' + plan);
}

namespace {

struct Word {
    int start, end;
    QString text;   // lower case
};

// The words of a text outside parentheses, quotes and comments.
QVector<Word> topWords(const QString &sql) {
    QVector<Word> words;
    const int n = static_cast<int>(sql.size());
    int depth = 0;
    for (int i = 0; i < n; ++i) {
        const QChar ch = sql[i];
        if (ch == u'\'' || ch == u'"') {
            const int close = static_cast<int>(sql.indexOf(ch, i + 1));
            i = close < 0 ? n : close;
        } else if (ch == u'-' && i + 1 < n && sql[i + 1] == u'-') {
            const int nl = static_cast<int>(sql.indexOf(u'\n', i));
            i = nl < 0 ? n : nl;
        } else if (ch == u'/' && i + 1 < n && sql[i + 1] == u'*') {
            const int close = static_cast<int>(sql.indexOf(QLatin1String("*/"), i + 2));
            i = close < 0 ? n : close + 1;
        } else if (ch == u'(') {
            ++depth;
        } else if (ch == u')') {
            --depth;
        } else if (ch.isLetter() || ch == u'_') {
            int j = i;
            while (j < n && (sql[j].isLetterOrNumber() || sql[j] == u'_' || sql[j] == u'$')) ++j;
            if (depth == 0 && (i == 0 || sql[i - 1] != u'.')) words.append({i, j, sql.mid(i, j - i).toLower()});
            i = j - 1;
        }
    }
    return words;
}

QString nameOf(const QString &identifier) {
    const QString t = identifier.trimmed();
    if (t.startsWith(u'"')) return t.mid(1, t.size() - 2);
    return t.toUpper();
}

bool mentions(const QString &text, const QString &alias) {
    const QRegularExpression re(QStringLiteral("(?<![\\w$\"])") + QRegularExpression::escape(alias) + QStringLiteral("\\s*\\."),
                                QRegularExpression::CaseInsensitiveOption);
    return re.match(text).hasMatch();
}

} // namespace

// The FROM clause without the left joins nothing else needs: joins whose
// alias neither the WHERE clause, the order nor a kept join names, and
// whose ON condition ties a unique key of their table, so they neither drop
// nor repeat a row. Counting and walking the list then read the first
// table and its index alone.
QString FbDataSet::leanFrom() {
    m_countPlan.clear();
    m_walkPlan.clear();
    m_readPlan.clear();
    m_readBackPlan.clear();
    QHash<QString, QString> macros;
    for (const QString &m : m_select.macroNames()) macros.insert(m.toUpper(), m_select.macro(m));
    const QString from = FbSql::expandMacros(m_from, macros);
    QString others = FbSql::expandMacros(m_where, macros);
    for (const OrderItem &o : std::as_const(m_order)) others += u' ' + o.expr;
    struct Join {
        int start, end;
        QString table, alias, on, index;   // index: a unique key the condition ties
        bool left = false, keep = true;
    };
    const QVector<Word> words = topWords(from);
    QVector<Join> joins;
    for (int w = 0; w < words.size(); ++w) {
        if (words[w].text != u"join") continue;
        int first = w;
        while (first > 0 && QStringList{QStringLiteral("left"), QStringLiteral("outer"), QStringLiteral("inner"), QStringLiteral("right"),
                                         QStringLiteral("full"), QStringLiteral("cross"), QStringLiteral("natural")}
                                .contains(words[first - 1].text))
            --first;
        Join j;
        j.start = words[first].start;
        j.left = first < w && words[first].text == u"left";
        if (!joins.isEmpty()) joins.last().end = j.start;
        joins << j;
    }
    const int firstEnd = joins.isEmpty() ? static_cast<int>(from.size()) : joins.first().start;
    if (!joins.isEmpty()) joins.last().end = static_cast<int>(from.size());
    static const QRegularExpression item(QStringLiteral("^\\s*(?:left\\s+(?:outer\\s+)?)?join\\s+(\"[^\"]+\"|\\w+)\\s+(?:as\\s+)?(\\w+)\\s+on\\s+(.*)$"),
                                         QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
    for (Join &j : joins) {
        const QRegularExpressionMatch m = item.match(from.mid(j.start, j.end - j.start));
        if (!j.left || !m.hasMatch()) continue;
        j.table = nameOf(m.captured(1));
        j.alias = m.captured(2);
        j.on = m.captured(3);
        // An OR in the condition may match more than one row.
        static const QRegularExpression anyOr(QStringLiteral("\\bor\\b"), QRegularExpression::CaseInsensitiveOption);
        if (j.on.contains(anyOr)) continue;
        // Columns of the alias the condition sets equal to something.
        QStringList equal;
        const QString a = QRegularExpression::escape(j.alias);
        const QRegularExpression left(QStringLiteral("(?<![\\w$\"])") + a + QStringLiteral("\\s*\\.\\s*(\"[^\"]+\"|\\w+)\\s*=(?![<>])"),
                                      QRegularExpression::CaseInsensitiveOption);
        const QRegularExpression right(QStringLiteral("(?<![<>!])=\\s*") + a + QStringLiteral("\\s*\\.\\s*(\"[^\"]+\"|\\w+)"),
                                       QRegularExpression::CaseInsensitiveOption);
        for (auto it = left.globalMatch(j.on); it.hasNext();) equal << nameOf(it.next().captured(1));
        for (auto it = right.globalMatch(j.on); it.hasNext();) equal << nameOf(it.next().captured(1));
        for (const TableIndex &k : indexesOf(j.table))
            if (k.unique && std::all_of(k.columns.cbegin(), k.columns.cend(), [&](const QString &c) { return equal.contains(c); })) {
                j.index = k.name;
                j.keep = false;   // droppable, unless something names it
                break;
            }
    }
    // A join another kept part names stays; repeat until nothing changes.
    for (bool changed = true; changed;) {
        changed = false;
        for (int i = 0; i < joins.size(); ++i) {
            if (joins[i].keep) continue;
            QString rest = others + u' ' + from.left(firstEnd);
            for (int k = 0; k < joins.size(); ++k)
                if (k != i && joins[k].keep) rest += u' ' + from.mid(joins[k].start, joins[k].end - joins[k].start);
            if (mentions(rest, joins[i].alias)) {
                joins[i].keep = true;
                changed = true;
            }
        }
    }
    QString lean = from.left(firstEnd);
    for (const Join &j : std::as_const(joins))
        if (j.keep) lean += from.mid(j.start, j.end - j.start);

    // The plans: counts read a range of an index on the leading order field,
    // the walk reads the index of the whole order. The server would
    // otherwise take any key range the WHERE clause has, and read every row
    // of it for each count.
    static const QRegularExpression firstTable(QStringLiteral("^\\s*from\\s+(\"[^\"]+\"|\\w+)\\s+(?:as\\s+)?(\\w+)\\s*$"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch ft = firstTable.match(from.left(firstEnd));
    bool plannable = ft.hasMatch() && !m_order.isEmpty() && m_order[0].expr.startsWith(ft.captured(2) + u'.', Qt::CaseInsensitive);
    QStringList rest, all;
    bool allTied = true;
    for (const Join &j : std::as_const(joins)) {
        if (j.index.isEmpty()) allTied = false;
        all << j.alias + QStringLiteral(" INDEX (") + j.index + QStringLiteral(")");
        if (j.keep) {
            if (j.index.isEmpty()) plannable = false;
            rest << j.alias + QStringLiteral(" INDEX (") + j.index + QStringLiteral(")");
        }
    }
    if (plannable) {
        const QString table = nameOf(ft.captured(1));
        QStringList orderColumns;
        bool desc = m_order[0].desc, sameWay = true, sameTable = true;
        for (const OrderItem &o : std::as_const(m_order)) {
            orderColumns << o.name;
            sameWay = sameWay && o.desc == desc;
            sameTable = sameTable && o.expr.startsWith(ft.captured(2) + u'.', Qt::CaseInsensitive);
        }
        QString rangeIndex, walkIndex, backIndex;
        int rangeLength = 0;
        for (const TableIndex &k : indexesOf(table)) {
            if (k.columns.isEmpty() || k.columns.first() != orderColumns.first()) continue;
            int same = 0;
            while (same < k.columns.size() && same < orderColumns.size() && k.columns[same] == orderColumns[same]) ++same;
            if (same > rangeLength) {
                rangeLength = same;
                rangeIndex = k.name;
            }
            if (sameWay && sameTable && k.columns == orderColumns) (k.descending == desc ? walkIndex : backIndex) = k.name;
        }
        const auto plan = [](const QString &first, const QStringList &others) {
            if (others.isEmpty()) return QStringLiteral("plan (") + first + QStringLiteral(")");
            return QStringLiteral("plan join (") + first + QStringLiteral(", ") + others.join(QStringLiteral(", ")) + QStringLiteral(")");
        };
        const QString alias = ft.captured(2);
        if (!rangeIndex.isEmpty()) m_countPlan = plan(alias + QStringLiteral(" INDEX (") + rangeIndex + QStringLiteral(")"), rest);
        if (!walkIndex.isEmpty()) m_walkPlan = plan(alias + QStringLiteral(" ORDER ") + walkIndex, rest);
        // The rows themselves are read along the order's indexes too, both ways.
        if (allTied && !walkIndex.isEmpty() && !backIndex.isEmpty()) {
            m_readPlan = plan(alias + QStringLiteral(" ORDER ") + walkIndex, all);
            m_readBackPlan = plan(alias + QStringLiteral(" ORDER ") + backIndex, all);
        }
        // A plan the server refuses is let go when a statement naming it
        // is first prepared (windowStatement).
    }
    return lean;
}

// The indexes of a table, active ones, with their columns in order.
const QList<FbDataSet::TableIndex> &FbDataSet::indexesOf(const QString &table) {
    auto it = m_tableIndexes.find(table);
    if (it != m_tableIndexes.end()) return *it;
    QList<TableIndex> list;
    FbStatement st(m_database, transaction());
    st.setSql(QStringLiteral("select trim(i.rdb$index_name), trim(s.rdb$field_name), coalesce(i.rdb$unique_flag, 0), coalesce(i.rdb$index_type, 0)\n"
                             "from rdb$indices i join rdb$index_segments s on s.rdb$index_name = i.rdb$index_name\n"
                             "where i.rdb$relation_name = :\"aTable\" and coalesce(i.rdb$index_inactive, 0) = 0 and i.rdb$expression_source is null\n"
                             "order by i.rdb$index_name, s.rdb$field_position"));
    st.setParam(QStringLiteral("aTable"), Variant(table));
    transaction()->startIfNeeded();
    for (st.execute(); !st.eof(); st.next()) {
        if (list.isEmpty() || list.last().name != st.value(0).toString()) {
            TableIndex k;
            k.name = st.value(0).toString();
            k.unique = st.value(2).toInt() == 1;
            k.descending = st.value(3).toInt() == 1;
            list << k;
        }
        list.last().columns << st.value(1).toString();
    }
    st.close();
    return *m_tableIndexes.insert(table, list);
}

// Statements are prepared once per text and opening; the select's macros
// and parameters are passed on, the window's own values by position.
FbStatement &FbDataSet::windowStatement(const QString &sql, const QVector<Variant> &values) {
    FbTransaction *t = m_windowTransaction ? m_windowTransaction : transaction();
    std::shared_ptr<FbStatement> &slot = m_windowStatements[sql];
    if (!slot) {
        slot = std::make_shared<FbStatement>(m_database, t);
        slot->setSql(sql);
    }
    FbStatement &st = *slot;
    st.setTransaction(t);
    for (const QString &m : m_select.macroNames())
        if (st.hasMacro(m)) st.setMacro(m, m_select.macro(m));
    if (!st.isPrepared()) {
        t->startIfNeeded();
        try {
            st.prepare();
        } catch (const std::exception &) {
            // The plans were made from the indexes, not tried: one the
            // server refuses is let go, for this list and its reopenings.
            QString bare = sql;
            bool dropped = false;
            for (QString *p : {&m_countPlan, &m_walkPlan, &m_readPlan, &m_readBackPlan}) {
                if (p->isEmpty() || !bare.contains(u'\n' + *p)) continue;
                bare.remove(u'\n' + *p);
                p->clear();
                dropped = true;
            }
            if (!dropped) throw;
            if (const auto known = m_leans.find(m_leanKey); known != m_leans.end())
                *known = Lean{m_leanFrom, m_countPlan, m_walkPlan, m_readPlan, m_readBackPlan};
            m_windowStatements.remove(sql);
            return windowStatement(bare, values);
        }
    }
    for (const QString &p : st.paramNames()) {
        if (p.startsWith(QLatin1String("aVrW"))) st.setParam(p, values.value(p.mid(4).toInt()));
        else st.setParam(p, m_select.hasParam(p) ? m_select.param(p) : Variant::null());
    }
    t->startIfNeeded();
    return st;
}

// The rows that tie with the row on the order fields before level i and lie
// past it (after it, or before it when before) on field i: one phase, or two
// when the nulls lie on the far side.
QVector<FbDataSet::Phase> FbDataSet::levelPhases(const Row &row, int i, bool before) const {
    QStringList prefix;
    QVector<Variant> values;
    for (int j = 0; j < i; ++j) {
        const Variant &v = row.values.at(m_order[j].field);
        if (v.isNull()) {
            prefix << m_order[j].expr + QStringLiteral(" is null");
        } else {
            prefix << m_order[j].expr + QStringLiteral(" = ") + windowParam(static_cast<int>(values.size()));
            values << v;
        }
    }
    const OrderItem &o = m_order[i];
    const Variant &v = row.values.at(o.field);
    // Going up the values when the field ascends and the list is read
    // forward, or it descends and the list is read backward; nulls lie
    // below every value.
    const bool up = o.desc == before;
    // A column the server says holds no nulls costs no phase of them.
    const bool nullable = o.field < 0 || o.field >= fieldCount() || m_fields[o.field]->column().nullable;
    QStringList past;
    if (up) past << (v.isNull() ? o.expr + QStringLiteral(" is not null") : o.expr + QStringLiteral(" > ") + windowParam(static_cast<int>(values.size())));
    else if (!v.isNull()) {
        past << o.expr + QStringLiteral(" < ") + windowParam(static_cast<int>(values.size()));
        if (nullable) past << o.expr + QStringLiteral(" is null");
    }
    QVector<Phase> phases;
    for (const QString &p : std::as_const(past)) {
        Phase ph;
        ph.cond = (prefix + QStringList{p}).join(QStringLiteral(" and "));
        ph.values = values;
        if (!v.isNull() && !p.endsWith(QLatin1String(" is null"))) ph.values << v;
        phases << ph;
    }
    return phases;
}

QVector<FbDataSet::Phase> FbDataSet::phasesFrom(const Row &row, bool before) const {
    QVector<Phase> phases;
    for (int i = static_cast<int>(m_order.size()) - 1; i >= 0; --i) phases += levelPhases(row, i, before);
    return phases;
}

// The rows strictly between lo and hi (from the start without lo, to the end
// without hi), as conditions an index on the order fields serves: below the
// first field they differ on, the rows past lo and those before hi; on it,
// those between the two values.
QVector<FbDataSet::Phase> FbDataSet::phasesBetween(const Row *lo, const Row *hi) const {
    if (!lo && !hi) return {Phase{}};
    if (!lo) return phasesFrom(*hi, true);
    if (!hi) return phasesFrom(*lo, false);
    const int levels = static_cast<int>(m_order.size());
    int l = 0;
    while (l < levels && compareOrderAt(*lo, *hi, l) == 0) ++l;
    if (l == levels) return {};
    QVector<Phase> phases;
    for (int i = levels - 1; i > l; --i) phases += levelPhases(*lo, i, false);
    for (int i = levels - 1; i > l; --i) phases += levelPhases(*hi, i, true);
    // On field l: past lo's value and before hi's, with the same prefix.
    const QVector<Phase> up = levelPhases(*lo, l, false), down = levelPhases(*hi, l, true);
    for (const Phase &a : up)
        for (const Phase &b : down) {
            // b's prefix is a's (the rows tie on the fields before l): its
            // last condition, renumbered after a's values.
            const int cut = static_cast<int>(b.cond.lastIndexOf(QLatin1String(" and ")));
            QString last = cut < 0 ? b.cond : b.cond.mid(cut + 5);
            Phase ph{a.cond, a.values};
            if (last.contains(QLatin1String(":\"aVrW"))) {
                last.replace(windowParam(static_cast<int>(b.values.size()) - 1), windowParam(static_cast<int>(ph.values.size())));
                ph.values << b.values.last();
            }
            ph.cond += QStringLiteral(" and ") + last;
            phases << ph;
        }
    return phases;
}

// Rows strictly between lo and hi, counted on the lean statement.
int FbDataSet::countBetween(const Row *lo, const Row *hi) {
    int n = 0;
    for (const Phase &ph : phasesBetween(lo, hi)) {
        FbStatement &c = windowStatement(countSql(ph.cond), ph.values);
        c.execute();
        n += c.value(0).toInt();
        c.close();
    }
    m_rowsCounted += n;
    return n;
}

// One condition for "before (after) the row", its values appended.
QString FbDataSet::placeExpr(const Row &row, bool before, QVector<Variant> &values) const {
    QStringList parts;
    for (Phase ph : phasesFrom(row, before)) {
        QString cond = ph.cond;
        // Renumber the phase's values after those already taken.
        for (int i = static_cast<int>(ph.values.size()) - 1; i >= 0; --i) cond.replace(windowParam(i), windowParam(static_cast<int>(values.size()) + i) + QStringLiteral("\x01"));
        cond.remove(QChar(1));
        values << ph.values;
        parts << u'(' + cond + u')';
    }
    return parts.isEmpty() ? QStringLiteral("1=0") : parts.join(QStringLiteral(" or "));
}

// n rows after (before) the anchor, the first skip of them passed over by
// the server; without an anchor from the start (from the end). The rows come
// in list order. reachedEnd: the list ended before n rows came.
QVector<FbDataSet::Row> FbDataSet::readPhased(const Row *anchor, bool before, int skip, int n, bool *reachedEnd) {
    QVector<Phase> phases = anchor ? phasesFrom(*anchor, before) : QVector<Phase>{Phase{}};
    QVector<Row> out;
    int left = n;
    for (const Phase &ph : std::as_const(phases)) {
        if (left <= 0) break;
        FbStatement &st = windowStatement(rowsSql(m_head, ph.cond, before, QStringLiteral("rows %1 to %2").arg(skip + 1).arg(skip + left)), ph.values);
        int got = 0;
        for (st.execute(); !st.eof(); st.next()) {
            out.append(readCurrentStatementRow(st));
            ++got;
        }
        st.close();
        m_rowsRead += got;
        if (got == 0 && skip > 0) {
            // This phase has no more rows than those to pass over.
            FbStatement &c = windowStatement(countSql(ph.cond), ph.values);
            c.execute();
            const int counted = c.value(0).toInt();
            m_rowsCounted += counted;
            skip -= qMin(skip, counted);
            c.close();
            continue;
        }
        if (got > 0) {
            m_rowsCounted += skip;
            skip = 0;
        }
        left -= got;
    }
    if (reachedEnd) *reachedEnd = left > 0;
    if (before) std::reverse(out.begin(), out.end());
    return out;
}

// Rows lo .. lo + n - 1, read from the nearest row whose place is known.
// Near rows at estimated places, and after them, the rows are read from
// those rows and stand at estimated places too (floating).
QVector<FbDataSet::Row> FbDataSet::readRange(int lo, int n, bool *floating) {
    if (floating) *floating = false;
    if (m_total >= 0) n = qMin(n, m_total - lo);
    if (lo < 0 || n <= 0) return {};
    int islandBase = 0;
    const Row *a = floatingFirst(&islandBase);
    if (a && lo < m_split) n = qMin(n, m_split - lo);
    if (a && lo >= m_split) {
        const QVector<Row> &island = m_float ? m_rows : m_view;
        const int islandEnd = islandBase + static_cast<int>(island.size());
        QVector<Row> out;
        if (lo < islandBase) {
            const int count = qMin(lo + n, islandBase) - lo;
            out = readPhased(a, true, islandBase - (lo + count), count, nullptr);
        }
        for (int g = qMax(lo, islandBase); g < qMin(lo + n, islandEnd); ++g) out.append(island[g - islandBase]);
        if (lo + n > islandEnd) {
            const int from = qMax(lo, islandEnd);
            const Row last = island.last();
            out += readPhased(&last, false, from - islandEnd, lo + n - from, nullptr);
        }
        if (floating) *floating = true;
        return out;
    }
    struct From {
        int skip;
        const Row *row;
        bool before;
    };
    From best{lo, nullptr, false};
    const auto consider = [&](int pos, const Row *row) {
        if (pos < lo && lo - pos - 1 < best.skip) best = {lo - pos - 1, row, false};
        else if (pos >= lo + n && pos - (lo + n) < best.skip) best = {pos - (lo + n), row, true};
    };
    if (m_total >= 0 && m_total - (lo + n) < best.skip) best = {m_total - (lo + n), nullptr, true};
    const auto mark = std::lower_bound(m_marks.cbegin(), m_marks.cend(), lo, [](const QPair<int, Row> &m, int p) { return m.first < p; });
    if (mark != m_marks.cend()) consider(mark->first, &mark->second);
    if (mark != m_marks.cbegin()) consider((mark - 1)->first, &(mark - 1)->second);
    if (!m_rows.isEmpty() && !m_float) {
        consider(m_base, &m_rows.first());
        consider(m_base + static_cast<int>(m_rows.size()) - 1, &m_rows.last());
    }
    if (!m_view.isEmpty() && !m_viewFloat) {
        consider(m_viewBase, &m_view.first());
        consider(m_viewBase + static_cast<int>(m_view.size()) - 1, &m_view.last());
    }
    if (m_known > 0) consider(m_known - 1, &m_lastKnown);
    const Row anchor = best.row ? *best.row : Row{};
    return readPhased(best.row ? &anchor : nullptr, best.before, best.skip, n, nullptr);
}

// 1 when a comes after b in the list, -1 before, 0 the same place. Texts
// compare as the database's default order of WIN1251 does, byte by byte.
int FbDataSet::compareOrderAt(const Row &a, const Row &b, int level) const {
    const OrderItem &o = m_order[level];
    const Variant &x = a.values.at(o.field), &y = b.values.at(o.field);
    int c = 0;
    if (x.isNull() || y.isNull()) {
        c = x.isNull() == y.isNull() ? 0 : (x.isNull() ? -1 : 1);
    } else if (x.isString() || y.isString()) {
        QByteArray bx = Cp1251::encode(x.toString()), by = Cp1251::encode(y.toString());
        while (bx.endsWith(' ')) bx.chop(1);
        while (by.endsWith(' ')) by.chop(1);
        c = bx.compare(by);
        c = c < 0 ? -1 : (c > 0 ? 1 : 0);
    } else {
        const double dx = x.toDouble(), dy = y.toDouble();
        c = dx < dy ? -1 : (dx > dy ? 1 : 0);
    }
    return o.desc ? -c : c;
}

int FbDataSet::compareOrder(const Row &a, const Row &b) const {
    for (int i = 0; i < m_order.size(); ++i)
        if (const int c = compareOrderAt(a, b, i)) return c;
    return 0;
}

bool FbDataSet::sameKey(const Row &a, const Row &b) const { return compareOrder(a, b) == 0; }

// The row's place in the list: counted from the last mark before it, by
// ranges of the order index (the walk need not have ended).
int FbDataSet::positionOf(const Row &row) {
    const auto after = std::lower_bound(m_marks.cbegin(), m_marks.cend(), row,
                                        [this](const QPair<int, Row> &m, const Row &r) { return compareOrder(m.second, r) < 0; });
    if (after != m_marks.cend() && compareOrder(after->second, row) == 0) return after->first;
    const QPair<int, Row> *mark = after == m_marks.cbegin() ? nullptr : &*(after - 1);
    int pos = (mark ? mark->first + 1 : 0) + countBetween(mark ? &mark->second : nullptr, &row);
    // A text order the byte comparison does not match: count from the start.
    if ((after != m_marks.cend() && pos > after->first) || (mark && pos <= mark->first)) {
        QVector<Variant> values;
        const QString beforeRow = placeExpr(row, true, values);
        FbStatement &st = windowStatement(countSql(beforeRow), values);
        st.execute();
        pos = st.value(0).toInt();
        st.close();
    }
    return pos;
}

// One step of the walk: the next mark, or the count when the list ends
// before it. False when the walk is over.
bool FbDataSet::walkStep() {
    if (!m_win || m_walkDone) return false;
    const Row *from = m_marks.isEmpty() ? nullptr : &m_marks.last().second;
    const int fromPos = m_marks.isEmpty() ? -1 : m_marks.last().first;
    const QVector<Phase> phases = from ? phasesFrom(*from, false) : QVector<Phase>{Phase{}};
    int skip = MarkStep - 1;
    for (const Phase &ph : phases) {
        FbStatement &st = windowStatement(rowsSql(m_orderHead, ph.cond, false, QStringLiteral("rows %1 to %1").arg(skip + 1), m_leanFrom, m_walkPlan), ph.values);
        st.execute();
        if (!st.eof()) {
            Row mark;
            mark.values.fill(Variant::null(), fieldCount());
            for (int i = 0; i < m_order.size(); ++i) mark.values[m_order[i].field] = st.value(i);
            st.close();
            m_marks.append({fromPos + MarkStep, std::move(mark)});
            // Past rows at estimated places: counted from the mark before, they are put right.
            int base = 0;
            if (const Row *a = floatingFirst(&base); a && compareOrder(m_marks.last().second, *a) >= 0) {
                const Row first = *a;
                settleFloating(positionOf(first));
            }
            return true;
        }
        st.close();
        FbStatement &c = windowStatement(countSql(ph.cond), ph.values);
        c.execute();
        skip -= qMin(skip, c.value(0).toInt());
        c.close();
    }
    m_walkDone = true;
    learnTotal(fromPos + 1 + (MarkStep - 1 - skip));
    return false;
}

// The count at once, by one count from the last mark; the walk goes on
// placing marks while the program is idle.
void FbDataSet::countRows() {
    requireActive();
    if (!m_win || m_total >= 0) return;
    const QPair<int, Row> *mark = m_marks.isEmpty() ? nullptr : &m_marks.last();
    learnTotal((mark ? mark->first + 1 : 0) + countBetween(mark ? &mark->second : nullptr, nullptr));
}

void FbDataSet::learnTotal(int total) {
    if (m_walkTimer && m_walkDone) m_walkTimer->stop();
    total = qMax(total, 0);
    int base = 0;
    if (const Row *a = floatingFirst(&base)) {
        // Rows at estimated places: those that end the list stand before
        // the count, others are placed by counting.
        const bool end = m_float ? m_floatEnd : m_viewFloatEnd;
        const int size = static_cast<int>(m_float ? m_rows.size() : m_view.size());
        const Row first = *a;
        settleFloating(end ? total - size : positionOf(first));
    }
    const int before = recordCount();
    m_total = total;
    m_guess = -1;
    if (!m_view.isEmpty() && m_viewBase + m_view.size() > m_total) m_view.clear();
    if (!signalsOn()) return;
    if (m_total > before || m_rows.isEmpty() || m_base + m_current < m_total) {
        resizeList(before, m_total);
    } else if (m_total < before) {
        ++m_listTurn;
        // Others removed rows meanwhile.
        emit aboutToReset();
        m_view.clear();
        emit reset();
        emit currentChanged(m_base + m_current);
    }
}

bool FbDataSet::openWindowed() {
    ++m_listTurn;
    QString key = m_select.sql();
    for (const QString &m : m_select.macroNames()) key += u'\n' + m + u'=' + m_select.macro(m);
    // The same list opened again (a refresh, the page shown again) reuses
    // the statements it prepared: each costs the server more than the
    // window it reads.
    if (key != m_leanKey) m_windowStatements.clear();
    m_leanKey = key;
    if (const auto known = m_leans.constFind(key); known != m_leans.cend()) {
        m_leanFrom = known->from;
        m_countPlan = known->countPlan;
        m_walkPlan = known->walkPlan;
        m_readPlan = known->readPlan;
        m_readBackPlan = known->readBackPlan;
    } else {
        m_leanFrom = leanFrom();
        m_leans.insert(key, Lean{m_leanFrom, m_countPlan, m_walkPlan, m_readPlan, m_readBackPlan});
    }
    FbStatement &st = windowStatement(rowsSql(m_head, QString(), false, QStringLiteral("rows 1 to %1").arg(m_fetchBlock)), {});
    st.execute();
    buildFields(st);
    for (OrderItem &o : m_order) {
        o.field = FindFieldIndex(o.name);
        if (o.field < 0) {
            st.close();
            return false;
        }
    }
    if (m_walkTimer) m_walkTimer->stop();
    m_rows.clear();
    m_view.clear();
    m_marks.clear();
    m_total = -1;
    m_guess = -1;
    m_float = m_floatEnd = m_viewFloat = m_viewFloatEnd = false;
    m_endRow.reset();
    m_walkDone = false;
    m_base = 0;
    m_current = 0;
    for (; !st.eof(); st.next()) m_rows.append(readCurrentStatementRow(st));
    st.close();
    m_rowsRead += m_rows.size();
    m_known = static_cast<int>(m_rows.size());
    m_lastKnown = m_rows.isEmpty() ? Row{} : m_rows.last();
    m_allFetched = true;
    m_win = true;
    m_bof = true;
    m_eof = m_rows.isEmpty();
    if (m_rows.size() < m_fetchBlock) {
        m_total = static_cast<int>(m_rows.size());
        m_walkDone = true;
    } else {
        planAhead();
        if (!m_walkTimer) {
            m_walkTimer = new QTimer(this);
            m_walkTimer->setInterval(0);
            connect(m_walkTimer, &QTimer::timeout, this, [this] {
                if (!m_ahead.isEmpty()) {
                    // One a turn: the program stays quick to answer. One
                    // that fails is prepared again when a move needs it.
                    try {
                        const QString sql = m_ahead.takeFirst();
                        if (!m_windowStatements.contains(sql)) windowStatement(sql, {});
                    } catch (...) {
                        m_ahead.clear();
                    }
                    return;
                }
                if (m_walkHeld) {
                    m_walkTimer->stop();
                    return;
                }
                try {
                    if (!walkStep()) m_walkTimer->stop();
                } catch (...) {
                    // The list is then counted when a far row is asked for.
                    m_walkTimer->stop();
                }
            });
        }
        if (!m_walkHeld) m_walkTimer->start();
    }
    return true;
}

// The statements the first far moves need (the end, a row by its key, the
// rows around a row, the counts that place it, the first row of a typed
// name), prepared while idle before the walk: preparing one costs the
// server more than the rows it then reads. Their texts are those the moves
// build for rows that hold values.
void FbDataSet::planAhead() {
    m_ahead.clear();
    if (m_rows.size() < 2) return;
    const int W = m_fetchBlock, half = W / 2;
    const Row &a = m_rows.first(), &b = m_rows.at(1);
    m_ahead << rowsSql(m_head, QString(), true, QStringLiteral("rows 1 to %1").arg(W / 2 + 1));
    const QVector<int> keyIdx = orderKeyFields();
    if (!keyIdx.isEmpty()) m_ahead << keySql(keyIdx);
    for (const bool before : {false, true})
        for (const Phase &ph : phasesFrom(a, before)) m_ahead << rowsSql(m_head, ph.cond, before, QStringLiteral("rows 1 to %1").arg(half));
    for (const Phase &ph : phasesBetween(&a, &b)) m_ahead << countSql(ph.cond);
    if (m_fields[m_order[0].field]->kind() == FbColumn::Kind::Text && !m_order[0].desc) m_ahead << prefixSql();
    m_ahead.removeDuplicates();
}

QString FbDataSet::prefixSql() const {
    return rowsSql(m_orderHead, m_order[0].expr + QStringLiteral(" starting with ") + windowParam(0), false, QStringLiteral("rows 1 to 1"), m_leanFrom,
                   m_walkPlan);
}

QString FbDataSet::keySql(const QVector<int> &fields) const {
    QStringList conds;
    for (int k = 0; k < fields.size(); ++k) {
        const auto o = std::find_if(m_order.cbegin(), m_order.cend(), [&](const OrderItem &it) { return it.field == fields[k]; });
        conds << o->expr + QStringLiteral(" = ") + windowParam(k);
    }
    const QString sql = rowsSql(m_head, conds.join(QStringLiteral(" and ")), false, QString(), m_from);
    return sql.left(sql.lastIndexOf(QLatin1String("\norder by "))) + QStringLiteral("\nrows 1");
}

void FbDataSet::closeWindows() {
    ++m_listTurn;
    if (m_walkTimer) m_walkTimer->stop();
    m_ahead.clear();
    m_view.clear();
    m_marks.clear();
    m_total = -1;
    m_walkDone = false;
    m_known = 0;
    m_base = 0;
    m_lastKnown = Row{};
    m_win = false;
    m_guess = -1;
    m_float = m_floatEnd = m_viewFloat = m_viewFloatEnd = false;
    m_endRow.reset();
    m_statRows = -1;
}

const FbDataSet::Row *FbDataSet::heldRow(int g) const {
    if (!m_win) return g >= 0 && g < m_rows.size() ? &m_rows[g] : nullptr;
    if (g >= m_base && g < m_base + m_rows.size()) return &m_rows[g - m_base];
    if (g >= m_viewBase && g < m_viewBase + m_view.size()) return &m_view[g - m_viewBase];
    if (g < 0 || g >= recordCount()) return nullptr;
    // A view shows rows away from the current one: a window of them, a
    // quarter above the row asked for (views scroll both ways).
    auto *self = const_cast<FbDataSet *>(this);
    const int n = 2 * m_fetchBlock;
    const int lo = splitLow(g, qMax(0, g - n / 4));
    bool floating = false;
    self->m_view = self->readRange(lo, qMin(n, recordCount() - lo), &floating);
    self->m_viewBase = lo;
    self->m_viewFloat = floating;
    self->m_viewFloatEnd = false;
    if (g >= m_viewBase && g < m_viewBase + m_view.size()) return &m_view[g - m_viewBase];
    return nullptr;
}

// Rows held beyond the limit are let go on the side away from the current row.
void FbDataSet::trimRows() {
    int excess = static_cast<int>(m_rows.size()) - m_heldLimit;
    if (excess <= 0) return;
    const int front = qMin(excess, qMax(0, m_current - m_fetchBlock));
    if (front > 0) {
        m_rows.remove(0, front);
        m_base += front;
        m_current -= front;
        excess -= front;
    }
    if (excess > 0) m_rows.remove(m_rows.size() - excess, excess);
    m_current = qMin(m_current, static_cast<int>(m_rows.size()) - 1);
}

// Makes row g the held one nearest the reading and answers its index.
int FbDataSet::holdCurrent(int g) {
    const int W = m_fetchBlock;
    const int size = static_cast<int>(m_rows.size());
    if (g >= m_base && g < m_base + size) return g - m_base;
    // A row read for a view (a row found far away) comes first: rows after
    // the held ones may stand at other places than those the view's do.
    if (g >= m_viewBase && g < m_viewBase + m_view.size()) {
        takeView();
    } else if (size > 0 && g >= m_base + size && g < m_base + size + W) {
        bool end = false;
        const Row last = m_rows.last();
        QVector<Row> more = readPhased(&last, false, 0, g - (m_base + size) + W / 2, &end);
        m_rows += more;
        const int reach = m_base + static_cast<int>(m_rows.size());
        const int before = recordCount();
        if (m_float) {
            // Rows at estimated places: the list is taken to go on past them
            // until its end is seen.
            if (end && m_total < 0) {
                m_floatEnd = true;
                m_guess = reach;
                resizeList(before, reach);
            } else if (m_total < 0 && reach >= before) {
                growGuess(reach + 1);
            }
        } else if (m_total < 0) {
            if (reach > m_known) {
                m_known = reach;
                m_lastKnown = m_rows.last();
            }
            if (end) {
                m_total = reach;
                m_guess = -1;
                resizeList(before, reach);
            } else if (recordCount() > before && signalsOn()) {
                emit rowsFetched(before, recordCount() - 1);
            }
        }
    } else if (size > 0 && g < m_base && g >= m_base - W && !m_float) {
        const Row first = m_rows.first();
        QVector<Row> more = readPhased(&first, true, 0, qMin(m_base, m_base - g + W / 2), nullptr);
        m_base -= static_cast<int>(more.size());
        m_rows = more + m_rows;
    } else if (size > 0 && g < m_base && g >= m_base - W) {
        // Up from rows at estimated places: reaching the start or a row
        // whose place is known puts them right; room is made when the
        // estimate left too little before them.
        const Row first = m_rows.first();
        bool start = false;
        QVector<Row> more = readPhased(&first, true, 0, m_base - g + W / 2, &start);
        const std::optional<int> exact = start ? std::optional<int>(0) : exactPlaceOf(more);
        const int n = static_cast<int>(more.size());
        int to = m_base;
        if (exact) to = *exact + n;
        else to = qMax(m_base, lowerBound(more.isEmpty() ? &first : &more.first()) + n);
        if (to != m_base || exact) {
            g += to - m_base;
            settleFloating(to, !exact);
        }
        m_base -= n;
        m_rows = more + m_rows;
        if (m_float) m_split = qMin(m_split, m_base);
    } else {
        const int lo = splitLow(g, qMax(0, g - W / 2));
        bool floating = false;
        QVector<Row> rows = readRange(lo, W, &floating);
        if (!floating && m_viewFloat) {
            m_view.clear();
            m_viewFloat = m_viewFloatEnd = false;
        }
        m_rows = std::move(rows);
        m_base = lo;
        m_float = floating;
        m_floatEnd = false;
        const int reach = m_base + static_cast<int>(m_rows.size());
        if (floating && m_total < 0 && reach >= recordCount()) growGuess(reach + 1);
    }
    m_current = std::clamp(g - m_base, 0, qMax(0, static_cast<int>(m_rows.size()) - 1));
    trimRows();
    return m_current;
}

int FbDataSet::fetchMoreWindowed(int n) {
    if (m_total >= 0 || m_guess >= 0 || n <= 0 || m_known == 0) return 0;
    const int before = m_known;
    // Rows far ahead: the server passes over all but the last block.
    int skip = 0, take = n;
    if (n > 4 * m_fetchBlock) {
        skip = n - m_fetchBlock;
        take = m_fetchBlock;
    }
    bool end = false;
    const Row last = m_lastKnown;
    QVector<Row> rows;
    int passed = skip;
    if (skip > 0) {
        // How many of the skipped rows there were, when the list ends within them.
        rows = readPhased(&last, false, skip, take, &end);
        if (rows.isEmpty()) {
            QVector<Variant> values;
            const QString cond = placeExpr(last, false, values);
            FbStatement &c = windowStatement(countSql(cond), values);
            c.execute();
            passed = c.value(0).toInt();
            c.close();
        }
    } else {
        rows = readPhased(&last, false, 0, take, &end);
    }
    const int at = before + passed;
    m_known = at + static_cast<int>(rows.size());
    if (!rows.isEmpty()) {
        m_lastKnown = rows.last();
        if (skip == 0 && m_base + m_rows.size() == before && m_rows.size() + rows.size() <= m_heldLimit) {
            m_rows += rows;
        } else {
            m_view = std::move(rows);
            m_viewBase = at;
        }
    }
    if (end) {
        m_total = m_known;
    }
    if (m_known > before && signalsOn()) emit rowsFetched(before, m_known - 1);
    return m_known - before;
}

std::optional<bool> FbDataSet::locateWindowed(const QVector<int> &idx, const QVector<Variant> &values, int options) {
    const QVector<int> keyIdx = orderKeyFields();
    QVector<int> sortedIdx = idx, sortedKeys = keyIdx;
    std::sort(sortedIdx.begin(), sortedIdx.end());
    std::sort(sortedKeys.begin(), sortedKeys.end());
    const auto found = [this](int g) {
        scrollTo(g);
        m_bof = g == 0;
        m_eof = false;
        return true;
    };
    if (options == 0 && sortedIdx == sortedKeys) {
        // A key names one row: held, or read by its key and placed.
        for (int i = 0; i < m_rows.size(); ++i)
            if (rowMatches(m_rows[i], idx, values, 0)) return found(m_base + i);
        for (int i = 0; i < m_view.size(); ++i)
            if (rowMatches(m_view[i], idx, values, 0)) return found(m_viewBase + i);
        for (const Variant &v : values)
            if (v.isNullOrEmpty()) return false;
        const std::optional<Row> row = readByKey(idx, values);
        if (!row || !rowMatches(*row, idx, values, 0)) return false;
        return found(holdAround(*row));
    }
    // Any other search goes through the list in order.
    for (int g = 0; g < recordCount() || (!allFetched() && fetchMoreWindowed(m_fetchBlock) > 0); ++g) {
        const Row *r = heldRow(g);
        if (r && rowMatches(*r, idx, values, options)) return found(g);
    }
    return false;
}

// The order's fields that are the key's, in the order's sequence.
QVector<int> FbDataSet::orderKeyFields() const {
    const QStringList keys = m_keyFields.split(u';', Qt::SkipEmptyParts);
    QVector<int> fields;
    for (const OrderItem &o : std::as_const(m_order))
        if (keys.contains(o.name, Qt::CaseInsensitive)) fields << o.field;
    return fields;
}

// The row of the key values (fields of the order), read whole: without the
// order, the key's own index finds it.
std::optional<FbDataSet::Row> FbDataSet::readByKey(const QVector<int> &fields, const QVector<Variant> &values) {
    FbStatement &st = windowStatement(keySql(fields), values);
    st.execute();
    if (st.eof()) {
        st.close();
        return std::nullopt;
    }
    Row row = readCurrentStatementRow(st);
    st.close();
    ++m_rowsRead;
    return row;
}

std::optional<int> FbDataSet::findPrefixRow(int field, const QString &prefix, int from, int step) {
    if (!m_win || step <= 0 || from != 0 || prefix.isEmpty() || m_order.isEmpty() || m_order[0].field != field || m_order[0].desc ||
        m_fields[field]->kind() != FbColumn::Kind::Text)
        return std::nullopt;
    // A short list is searched as it is held.
    if (m_total >= 0 && m_total <= m_rows.size()) return std::nullopt;
    const bool sameList = m_prefixTurn == m_listTurn && m_prefixField == field;
    if (!sameList) m_prefixAbsent.clear();
    // A longer text from the row the shorter one found: when that row still
    // matches, it is the first that does (every row matching the longer
    // text matched the shorter one), and it is held.
    if (sameList && prefix.startsWith(m_prefixText) && m_prefixRow.values.value(field).toString().startsWith(prefix, Qt::CaseInsensitive)) {
        for (int i = 0; i < m_rows.size(); ++i)
            if (sameKey(m_rows[i], m_prefixRow)) return m_base + i;
        for (int i = 0; i < m_view.size(); ++i)
            if (sameKey(m_view[i], m_prefixRow)) return m_viewBase + i;
    }
    m_prefixTurn = m_listTurn;
    m_prefixField = field;
    m_prefixText = prefix;
    m_prefixRow = Row{};
    QStringList variants{prefix, prefix.toUpper(), prefix.toLower(), prefix.left(1).toUpper() + prefix.mid(1).toLower()};
    variants.removeDuplicates();
    // A spelling that extends one no row starts with finds nothing either.
    variants.removeIf([this](const QString &v) {
        return std::any_of(m_prefixAbsent.cbegin(), m_prefixAbsent.cend(), [&](const QString &a) { return v.startsWith(a); });
    });
    // The first place of each spelling, on the lean statement (the order
    // values alone); then the one row read whole.
    std::optional<Row> best;
    for (const QString &v : std::as_const(variants)) {
        FbStatement &st = windowStatement(prefixSql(), {Variant(v)});
        st.execute();
        if (!st.eof()) {
            Row r;
            r.values.fill(Variant::null(), fieldCount());
            for (int i = 0; i < m_order.size(); ++i) r.values[m_order[i].field] = st.value(i);
            if (!best || compareOrder(r, *best) < 0) best = std::move(r);
        } else {
            m_prefixAbsent << v;
        }
        st.close();
    }
    if (!best) return -1;
    if (!best->values.at(field).toString().startsWith(prefix, Qt::CaseInsensitive)) return std::nullopt;
    // Read by its key, as a located row is.
    const QVector<int> keyIdx = orderKeyFields();
    QVector<Variant> keys;
    for (const int f : keyIdx) keys << best->values.at(f);
    if (keyIdx.isEmpty() || std::any_of(keys.cbegin(), keys.cend(), [](const Variant &v) { return v.isNullOrEmpty(); })) return std::nullopt;
    std::optional<Row> row = readByKey(keyIdx, keys);
    if (!row || compareOrder(*row, *best) != 0) return std::nullopt;
    m_prefixRow = *row;
    return holdAround(*row);
}

// The rows a view shows around a row found far away, read from it both
// ways, so that showing it reads nothing more; answers the row's place.
// Rows after it are read first: when they reach the end of a counted list,
// or those before it reach the start, the place needs no count.
int FbDataSet::holdAround(const Row &row) {
    const int half = m_fetchBlock / 2;
    bool end = false, start = false;
    const QVector<Row> after = readPhased(&row, false, 0, half, &end);
    int pos = end && m_total >= 0 ? m_total - 1 - static_cast<int>(after.size()) : -1;
    QVector<Row> before = pos == 0 ? QVector<Row>{} : readPhased(&row, true, 0, pos > 0 ? qMin(pos, half) : half, &start);
    if (pos < 0 && start) pos = static_cast<int>(before.size());
    const int countBefore = recordCount();
    const int nBefore = static_cast<int>(before.size()), nAfter = static_cast<int>(after.size());
    before.append(row);
    before += after;
    if (pos < 0) {
        if (const std::optional<int> p = exactPlaceOf(before)) pos = *p + nBefore;
    }
    // Counting from a mark far before the row would keep the user waiting:
    // until the walk passes it, the row stands at an estimated place.
    if (pos < 0 && (cheapPlace(row))) pos = positionOf(row);
    const bool floating = pos < 0;
    if (floating) pos = guessPlace(row, nBefore, nAfter, end);
    m_viewBase = pos - nBefore;
    m_view = std::move(before);
    m_viewFloat = floating;
    m_viewFloatEnd = floating && end;
    if (floating) m_split = std::clamp(m_viewBase - 2 * m_fetchBlock, lowerBound(&m_view.first()), m_viewBase);
    // Until the list is counted, it reaches at least as far.
    const int reach = m_viewBase + static_cast<int>(m_view.size());
    if (m_total < 0 && !floating && reach > m_known) {
        m_known = reach;
        m_lastKnown = m_view.last();
    }
    if (m_total < 0 && floating && !end && reach >= recordCount()) m_guess = reach + 1;
    if (recordCount() > countBefore && signalsOn()) emit rowsFetched(countBefore, recordCount() - 1);
    return pos;
}

// The first row of a window read for row g: rows at estimated places and
// rows before them are never read together.
int FbDataSet::splitLow(int g, int lo) const {
    int base = 0;
    if (floatingFirst(&base) && g >= m_split && lo < m_split) return m_split;
    return lo;
}

void FbDataSet::takeView() {
    m_rows = std::move(m_view);
    m_base = m_viewBase;
    m_float = m_viewFloat;
    m_floatEnd = m_viewFloatEnd;
    m_view.clear();
    m_viewFloat = m_viewFloatEnd = false;
}

// ---- estimated places -------------------------------------------------------

// Rows known to come before the row (before the end when none): the rows
// counted from the start, the marks and exactly placed rows held before it.
int FbDataSet::lowerBound(const Row *row) const {
    const auto isBefore = [&](const Row &r) { return !row || compareOrder(r, *row) < 0; };
    int low = 0;
    if (m_known > 0 && isBefore(m_lastKnown)) low = m_known;
    auto mark = row ? std::lower_bound(m_marks.cbegin(), m_marks.cend(), *row,
                                       [this](const QPair<int, Row> &m, const Row &r) { return compareOrder(m.second, r) < 0; })
                    : m_marks.cend();
    if (mark != m_marks.cbegin()) low = qMax(low, (mark - 1)->first + 1);
    if (!m_float && !m_rows.isEmpty() && isBefore(m_rows.last())) low = qMax(low, m_base + static_cast<int>(m_rows.size()));
    if (!m_viewFloat && !m_view.isEmpty() && isBefore(m_view.last())) low = qMax(low, m_viewBase + static_cast<int>(m_view.size()));
    return low;
}

// The rows of the list's main table as its unique index's statistics last
// said; 0 when they say nothing.
qint64 FbDataSet::statRows() {
    if (m_statRows >= 0) return m_statRows;
    m_statRows = 0;
    static const QRegularExpression firstTable(QStringLiteral("^\\s*from\\s+(\"[^\"]+\"|\\w+)"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = firstTable.match(m_from);
    if (!m.hasMatch()) return m_statRows;
    try {
        FbStatement st(m_database, transaction());
        st.setSql(QStringLiteral("select max(1e0 / i.rdb$statistics) from rdb$indices i\n"
                                 "where i.rdb$relation_name = :\"aTable\" and i.rdb$unique_flag = 1 and i.rdb$statistics > 0"));
        st.setParam(QStringLiteral("aTable"), Variant(nameOf(m.captured(1))));
        transaction()->startIfNeeded();
        st.execute();
        if (!st.eof() && !st.value(0).isNull()) m_statRows = qMin<qint64>(static_cast<qint64>(st.value(0).toDouble() + 0.5), 1 << 30);
        st.close();
    } catch (const std::exception &) {
        m_statRows = 0;
    }
    return m_statRows;
}

// The count taken before the list is counted: the statistics of its table,
// or twice the rows known when they say less.
int FbDataSet::guessTotal() {
    if (m_guess >= 0) return m_guess;
    const int low = lowerBound(nullptr);
    qint64 g = statRows();
    if (g <= low) g = qMax<qint64>(2LL * low, low + 4LL * m_fetchBlock);
    m_guess = static_cast<int>(qMin<qint64>(g, 1 << 30));
    return m_guess;
}

void FbDataSet::growGuess(int rows) {
    const int before = recordCount();
    m_guess = qMax(m_guess, rows);
    if (recordCount() > before && signalsOn()) emit rowsFetched(before, recordCount() - 1);
}

// Where a row read by key stands in order, between the last row placed
// before it and the list's end, by its first order value that tells them
// apart; nBefore and nAfter rows read with it must fit.
int FbDataSet::guessPlace(const Row &row, int nBefore, int nAfter, bool end) {
    int total = m_total >= 0 ? m_total : guessTotal();
    int loPos = -1;
    const Row *lo = nullptr;
    if (m_known > 0 && compareOrder(m_lastKnown, row) < 0) {
        loPos = m_known - 1;
        lo = &m_lastKnown;
    }
    const auto mark = std::lower_bound(m_marks.cbegin(), m_marks.cend(), row,
                                       [this](const QPair<int, Row> &m, const Row &r) { return compareOrder(m.second, r) < 0; });
    if (mark != m_marks.cbegin() && (mark - 1)->first > loPos) {
        loPos = (mark - 1)->first;
        lo = &(mark - 1)->second;
    }
    const int first = loPos + 1 + nBefore;
    if (m_total < 0 && total < first + nAfter + (end ? 1 : 2)) total = m_guess = first + nAfter + (end ? 1 : 2);
    if (end) return qMax(first, total - 1 - nAfter);
    const int last = qMax(first, total - 2 - nAfter);
    if (!m_endRow) {
        const QVector<Row> tail = readPhased(nullptr, true, 0, m_fetchBlock / 2 + 1, nullptr);
        if (!tail.isEmpty()) m_endRow = tail.last();
    }
    double t = 0.5;
    if (lo && m_endRow) t = orderFraction(*lo, *m_endRow, row);
    return first + static_cast<int>(std::lround(t * (last - first)));
}

// How far x lies from a to b, 0 to 1, on the first order field a and b
// differ on: texts by their bytes past the part they share.
double FbDataSet::orderFraction(const Row &a, const Row &b, const Row &x) const {
    int level = 0;
    while (level < m_order.size() && compareOrderAt(a, b, level) == 0) ++level;
    if (level == m_order.size()) return 0.5;
    const int f = m_order[level].field;
    const Variant &va = a.values.at(f), &vb = b.values.at(f), &vx = x.values.at(f);
    if (va.isNull() || vb.isNull() || vx.isNull()) return 0.5;
    double na = 0, nb = 0, nx = 0;
    try {
        if (va.isString() || vb.isString()) {
            const QByteArray ba = Cp1251::encode(va.toString()), bb = Cp1251::encode(vb.toString()), bx = Cp1251::encode(vx.toString());
            int common = 0;
            while (common < ba.size() && common < bb.size() && ba[common] == bb[common]) ++common;
            const auto number = [common](const QByteArray &bytes) {
                double n = 0, scale = 1;
                for (int i = common; i < common + 6; ++i) {
                    scale /= 256;
                    n += scale * (i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0);
                }
                return n;
            };
            na = number(ba);
            nb = number(bb);
            nx = number(bx);
        } else {
            na = va.toDouble();
            nb = vb.toDouble();
            nx = vx.toDouble();
        }
    } catch (const std::exception &) {
        return 0.5;
    }
    if (nb == na) return 0.5;
    return std::clamp((nx - na) / (nb - na), 0.0, 1.0);
}

// The exact place of the first of these consecutive rows, when one of them
// is a row whose place is known (counted from the start, a mark, a row held
// at its exact place).
std::optional<int> FbDataSet::exactPlaceOf(const QVector<Row> &rows) const {
    if (rows.isEmpty()) return std::nullopt;
    const Row &first = rows.first(), &last = rows.last();
    const auto within = [&](const Row &r) { return compareOrder(first, r) <= 0 && compareOrder(r, last) <= 0; };
    const auto placeBy = [&](const Row &r, int place) -> std::optional<int> {
        if (!within(r)) return std::nullopt;
        for (int k = 0; k < rows.size(); ++k)
            if (sameKey(rows[k], r)) return place - k;
        return std::nullopt;
    };
    if (m_known > 0)
        if (const auto p = placeBy(m_lastKnown, m_known - 1)) return p;
    const auto mark = std::lower_bound(m_marks.cbegin(), m_marks.cend(), first,
                                       [this](const QPair<int, Row> &m, const Row &r) { return compareOrder(m.second, r) < 0; });
    if (mark != m_marks.cend())
        if (const auto p = placeBy(mark->second, mark->first)) return p;
    const auto inHeld = [&](const QVector<Row> &held, int base) -> std::optional<int> {
        if (held.isEmpty()) return std::nullopt;
        if (const auto p = placeBy(held.first(), base)) return p;
        if (compareOrder(held.first(), first) <= 0 && compareOrder(first, held.last()) <= 0)
            for (int k = 0; k < held.size(); ++k)
                if (sameKey(held[k], first)) return base + k;
        return std::nullopt;
    };
    if (!m_float)
        if (const auto p = inHeld(m_rows, m_base)) return p;
    if (!m_viewFloat)
        if (const auto p = inHeld(m_view, m_viewBase)) return p;
    return std::nullopt;
}

// Whether the row's place costs at most a few marks' counting.
bool FbDataSet::cheapPlace(const Row &row) const {
    const auto after = std::lower_bound(m_marks.cbegin(), m_marks.cend(), row,
                                        [this](const QPair<int, Row> &m, const Row &r) { return compareOrder(m.second, r) < 0; });
    if (after != m_marks.cend() || m_walkDone) return true;
    const int from = m_marks.isEmpty() ? 0 : m_marks.last().first;
    return m_known > 0 && compareOrder(row, m_lastKnown) <= 0 && m_known - from <= 4 * MarkStep;
}

const FbDataSet::Row *FbDataSet::floatingFirst(int *base) const {
    if (m_float && !m_rows.isEmpty()) {
        *base = m_base;
        return &m_rows.first();
    }
    if (m_viewFloat && !m_view.isEmpty()) {
        *base = m_viewBase;
        return &m_view.first();
    }
    return nullptr;
}

// The rows at estimated places move to where their first row stands
// (exactBase); the count moves with them, or, once known, rows at the end
// make up for it. keepFloating: exactBase is a better estimate only.
void FbDataSet::settleFloating(int exactBase, bool keepFloating) {
    int base = 0;
    const Row *a = floatingFirst(&base);
    if (!a) return;
    const int by = exactBase - base;
    // Rows before the split keep their places; rows taken away are those
    // the estimate showed twice (before the rows known before the first).
    const int at = by < 0 ? std::clamp(lowerBound(a) - by, m_split, base) : m_split;
    const auto apply = [this, by, at, keepFloating] {
        if (m_float) m_base += by;
        if (m_viewFloat) m_viewBase += by;
        else if (!m_view.isEmpty() && m_viewBase + m_view.size() > at + qMin(by, 0)) m_view.clear();
        if (m_total >= 0) m_total += by;
        else m_guess += by;
        m_split += by;
        if (!keepFloating) m_float = m_floatEnd = m_viewFloat = m_viewFloatEnd = false;
    };
    if (by == 0) {
        apply();
        return;
    }
    if (m_total >= 0) {
        const int total = m_total;
        movePlaces(total, -by, [this, by] { m_total -= by; });
    }
    movePlaces(at, by, apply);
    if (signalsOn()) emit currentChanged(recNo());
}

void FbDataSet::movePlaces(int at, int by, const std::function<void()> &apply) {
    if (signalsOn()) emit placesAboutToMove(at, by);
    apply();
    if (signalsOn()) emit placesMoved(at, by);
}

// The count went from before to what recordCount() says now: rows added
// or taken away at the end.
void FbDataSet::resizeList(int before, int rows) {
    if (!signalsOn() || rows == before) return;
    if (rows > before) {
        emit rowsFetched(before, rows - 1);
    } else {
        emit placesAboutToMove(before, rows - before);
        emit placesMoved(before, rows - before);
    }
}

// The end without the count: the last rows by the reverse order, at the
// estimated end.
void FbDataSet::readLast() {
    if (m_float && m_floatEnd) return scrollTo(m_base + static_cast<int>(m_rows.size()) - 1);
    if (m_viewFloat && m_viewFloatEnd) return scrollTo(m_viewBase + static_cast<int>(m_view.size()) - 1);
    const int n = m_fetchBlock / 2 + 1;
    bool start = false;
    QVector<Row> rows = readPhased(nullptr, true, 0, n, &start);
    const std::optional<int> exact = start ? std::optional<int>(0) : exactPlaceOf(rows);
    if (exact || rows.isEmpty()) {
        learnTotal(exact.value_or(0) + static_cast<int>(rows.size()));
        scrollTo(recordCount() - 1);
        return;
    }
    m_endRow = rows.last();
    const int before = recordCount();
    m_guess = qMax(guessTotal(), lowerBound(nullptr) + n + 1);
    fire(BeforeScroll);
    m_rows = std::move(rows);
    m_base = m_guess - n;
    m_current = n - 1;
    m_float = m_floatEnd = true;
    m_split = std::clamp(m_base - 2 * m_fetchBlock, lowerBound(&m_rows.first()), m_base);
    m_view.clear();
    m_viewFloat = m_viewFloatEnd = false;
    if (signalsOn()) {
        if (recordCount() > before) emit rowsFetched(before, recordCount() - 1);
        emit currentChanged(recNo());
    }
    fire(AfterScroll);
}

void FbDataSet::holdWalk(bool on) {
    m_walkHeld = on;
    if (!m_walkTimer) return;
    if (on) m_walkTimer->stop();
    else if (m_win && !m_walkDone) m_walkTimer->start();
}

void FbDataSet::rowsShifted(int g, int by) {
    if (!m_win) return;
    ++m_listTurn;
    if (m_total >= 0) {
        m_total = qMax(0, m_total + by);
    } else if (m_guess >= 0) {
        m_guess = qMax(0, m_guess + by);
        if (g < m_known) m_known = qMax(0, m_known + by);
    } else {
        m_known = qMax(0, m_known + by);
    }
    for (auto &m : m_marks)
        if (m.first >= g) m.first += by;
    m_view.clear();
}
