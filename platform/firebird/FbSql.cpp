/*
 * Scans SQL text for macros and named parameters, passing over string literals, quoted identifiers
 * and comments unchanged. skipNonCode measures such a span at a position, macroAt measures a macro
 * that starts at '@', and walkMacros combines the two, either only reporting macros or also
 * rebuilding the text with each macro replaced. macros and expandMacros are the two uses of
 * walkMacros. parseParams runs its own scan, rewriting each parameter to '?' and recording its
 * name by position; paramNames reduces that list to unique names.
 */
#include "FbSql.h"

namespace {

bool isIdentStart(QChar c) { return c.isLetter() || c == u'_'; }
bool isIdentChar(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

// Length of a literal, quoted name or comment that starts at i, or 0.
qsizetype skipNonCode(const QString &s, qsizetype i) {
    // Either quote: the span runs to the matching quote, and an unclosed one runs to the end of
    // the text.
    const QChar c = s[i];
    const qsizetype n = s.size();
    if (c == u'\'' || c == u'"') {
        qsizetype j = i + 1;
        while (j < n) {
            if (s[j] == c) {
                if (j + 1 < n && s[j + 1] == c) { j += 2; continue; }   // doubled quote
                return j + 1 - i;
            }
            ++j;
        }
        return n - i;
    }
    // A line comment ends before the newline, which is left to the caller.
    if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
        qsizetype j = i + 2;
        while (j < n && s[j] != u'\n') ++j;
        return j - i;
    }
    if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
        const qsizetype end = s.indexOf(QLatin1String("*/"), i + 2);
        // An unclosed block comment runs to the end of the text.
        return (end < 0 ? n : end + 2) - i;
    }
    return 0;
}

struct MacroHit {
    qsizetype length = 0;
    QString name;
    QString defaultText;
};

// A macro starting at i ('@'), or length 0.
MacroHit macroAt(const QString &s, qsizetype i) {
    MacroHit h;
    const qsizetype n = s.size();
    // Long form. "@@T%ORDERS@" gives name T, default ORDERS and length 11; "@@T@" gives length 4;
    // "@@T" with no closing '@' ends after the name, with length 3.
    if (i + 1 < n && s[i + 1] == u'@') {
        qsizetype j = i + 2;
        while (j < n && isIdentChar(s[j])) ++j;
        // "@@" followed by no name is not a macro, so both characters are copied as text.
        if (j == i + 2) return h;
        h.name = s.mid(i + 2, j - i - 2);
        if (j < n && s[j] == u'%') {
            const qsizetype end = s.indexOf(u'@', j + 1);
            // A default without its closing '@' makes the whole sequence plain text.
            if (end < 0) return MacroHit{};
            h.defaultText = s.mid(j + 1, end - j - 1);
            h.length = end + 1 - i;
        } else if (j < n && s[j] == u'@') {
            h.length = j + 1 - i;
        } else {
            h.length = j - i;
        }
        return h;
    }
    // The short form "@name" has no default and ends at the first character that cannot be part of
    // a name; a lone '@' is plain text.
    if (i + 1 < n && isIdentStart(s[i + 1])) {
        qsizetype j = i + 1;
        while (j < n && isIdentChar(s[j])) ++j;
        h.name = s.mid(i + 1, j - i - 1);
        h.length = j - i;
    }
    return h;
}

template <typename F>
void walkMacros(const QString &s, F onMacro, QString *out) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        // Literals and comments are copied whole, so an '@' inside them is never taken for a
        // macro.
        if (const qsizetype skip = skipNonCode(s, i)) {
            if (out) out->append(QStringView(s).mid(i, skip));
            i += skip;
            continue;
        }
        if (s[i] == u'@') {
            const MacroHit h = macroAt(s, i);
            if (h.length) {
                onMacro(h);
                i += h.length;
                continue;
            }
        }
        if (out) out->append(s[i]);
        ++i;
    }
}

} // namespace

namespace FbSql {

QList<MacroRef> macros(const QString &sql) {
    QList<MacroRef> result;
    walkMacros(sql, [&](const MacroHit &h) {
        // Duplicates are found without regard to case and dropped, keeping the default of the
        // first use.
        for (const MacroRef &m : result)
            if (m.name.compare(h.name, Qt::CaseInsensitive) == 0) return;
        result.append({h.name, h.defaultText});
    }, nullptr);
    return result;
}

QString expandMacros(const QString &sql, const QHash<QString, QString> &values) {
    // Text without any '@' cannot hold a macro and is returned as it is.
    if (!sql.contains(u'@'))
        return sql;
    QString out;
    out.reserve(sql.size());
    walkMacros(sql, [&](const MacroHit &h) {
        // Upper-cased because callers key the values by upper-cased name. An unknown name falls
        // back to the default, which is empty for the short form.
        const auto it = values.constFind(h.name.toUpper());
        out.append(it != values.constEnd() ? *it : h.defaultText);
    }, &out);
    return out;
}

// Example: "WHERE ID = :id AND N = ?" gives the text "WHERE ID = ? AND N = ?" and the positions
// ["id", ""].
ParsedSql parseParams(const QString &s) {
    ParsedSql r;
    r.text.reserve(s.size());
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s[i];
        // Parameters are checked before skipNonCode, but a literal or comment is skipped whole
        // from its start, so a ':' or '?' inside one is never seen here.
        if ((c == u':' || c == u'?') && i + 1 < n) {
            const QChar d = s[i + 1];
            if (d == u'"') {
                const qsizetype end = s.indexOf(u'"', i + 2);
                // An empty quoted name such as :"" is not a parameter; its characters fall through
                // as text.
                if (end > i + 2) {
                    r.positions << s.mid(i + 2, end - i - 2);
                    r.text.append(u'?');
                    i = end + 1;
                    continue;
                }
            } else if (isIdentStart(d) || (c == u':' && d.isDigit())) {
                // ':' may also be followed by a digit (":1"), while '?' may only be followed by a
                // name start; the name runs over letters, digits, '_' and '$'.
                qsizetype j = i + 1;
                while (j < n && isIdentChar(s[j])) ++j;
                r.positions << s.mid(i + 1, j - i - 1);
                r.text.append(u'?');
                i = j;
                continue;
            }
        }
        // A bare '?', also one at the very end of the text, is an unnamed positional parameter.
        if (c == u'?') {
            r.positions << QString();
            r.text.append(u'?');
            ++i;
            continue;
        }
        if (const qsizetype skip = skipNonCode(s, i)) {
            r.text.append(QStringView(s).mid(i, skip));
            i += skip;
            continue;
        }
        r.text.append(c);
        ++i;
    }
    return r;
}

// Unique names compared without regard to case; unnamed positions are skipped.
QStringList paramNames(const QString &sql) {
    QStringList names;
    for (const QString &p : parseParams(sql).positions) {
        if (p.isEmpty()) continue;
        bool seen = false;
        for (const QString &q : names)
            if (q.compare(p, Qt::CaseInsensitive) == 0) { seen = true; break; }
        if (!seen) names << p;
    }
    return names;
}

} // namespace FbSql
