/*
 * Splits an isql-style script into statements and runs them one after another in a single
 * transaction. split walks the text character by character, keeps string literals and in-statement
 * comments intact, and ends a statement at the current terminator; a SET TERM statement changes
 * that terminator and is not returned. run hands each statement to an FbStatement with parameter
 * rewriting turned off. It commits after DDL and after an explicit COMMIT, and commits whatever
 * remains at the end.
 */
#include "FbScript.h"

#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"

#include <QRegularExpression>

namespace FbScript {

QStringList split(const QString &s) {
    QStringList out;
    QString term = QStringLiteral(";");
    QString cur;
    const qsizetype n = s.size();
    qsizetype i = 0;
    // Matched against a whole trimmed statement, so "SET TERM ^ ;" ends at the old ";" and makes
    // "^" the terminator for the rest of the script.
    static const QRegularExpression setTerm(QStringLiteral("^SET\\s+TERM\\s+(\\S+)\\s*$"), QRegularExpression::CaseInsensitiveOption);
    auto flush = [&] {
        const QString stmt = cur.trimmed();
        cur.clear();
        if (stmt.isEmpty()) return;
        const auto m = setTerm.match(stmt);
        if (m.hasMatch()) {
            term = m.captured(1);
            return;
        }
        out << stmt;
    };
    while (i < n) {
        const QChar c = s[i];
        if (c == u'\'' || c == u'"') {
            qsizetype j = i + 1;
            while (j < n) {
                if (s[j] == c) {
                    // A doubled quote stands for one quote inside the literal, so 'it''s' is read
                    // as a single literal; an unclosed literal runs to the end of the script.
                    if (j + 1 < n && s[j + 1] == c) { j += 2; continue; }
                    break;
                }
                ++j;
            }
            cur += QStringView(s).mid(i, std::min(j + 1, n) - i);
            i = j + 1;
            continue;
        }
        if (c == u'-' && i + 1 < n && s[i + 1] == u'-') {
            qsizetype j = s.indexOf(u'\n', i);
            if (j < 0) j = n;
            // A comment is kept only inside a statement; comments before a statement's first text
            // are dropped, so they never become statements of their own.
            if (!cur.trimmed().isEmpty()) cur += QStringView(s).mid(i, j - i);
            i = j;
            continue;
        }
        if (c == u'/' && i + 1 < n && s[i + 1] == u'*') {
            qsizetype j = s.indexOf(QLatin1String("*/"), i + 2);
            j = j < 0 ? n : j + 2;
            if (!cur.trimmed().isEmpty()) cur += QStringView(s).mid(i, j - i);
            i = j;
            continue;
        }
        // The terminator is looked for only here, after literals and comments have been skipped,
        // so a ";" inside a string or a comment does not end the statement.
        if (QStringView(s).mid(i).startsWith(term)) {
            flush();
            i += term.size();
            continue;
        }
        cur += c;
        ++i;
    }
    // Text after the last terminator is kept as a final statement.
    flush();
    return out;
}

void run(FbDatabase &database, const QString &script, const std::function<void(const QString &)> &beforeEach) {
    FbTransaction tr(&database);
    static const QRegularExpression ignored(QStringLiteral("^SET\\s+(NAMES|SQL\\s+DIALECT|AUTODDL|TERM)\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression commit(QStringLiteral("^COMMIT(\\s+WORK)?$"), QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression rollback(QStringLiteral("^ROLLBACK(\\s+WORK)?$"), QRegularExpression::CaseInsensitiveOption);
    for (const QString &stmt : split(script)) {
        // Called for every statement, including the SET, COMMIT and ROLLBACK statements that run
        // then skips.
        if (beforeEach) beforeEach(stmt);
        if (ignored.match(stmt).hasMatch()) continue;
        if (commit.match(stmt).hasMatch()) {
            if (tr.isActive()) tr.commit();
            continue;
        }
        if (rollback.match(stmt).hasMatch()) {
            if (tr.isActive()) tr.rollback();
            continue;
        }
        tr.startIfNeeded();
        FbStatement st(&database, &tr);
        // Set before setSql so the text is parsed only once, with no rewriting. Inside procedure
        // bodies ":name" refers to PSQL variables and must reach the server as written.
        st.setParamCheck(false);
        st.setSql(stmt);
        try {
            st.execute();
            const bool ddl = st.type() == FbStatement::Type::Ddl;
            // The statement is closed and freed before a DDL commit, because the commit ends the
            // transaction it ran in.
            st.close();
            st.unprepare();
            if (ddl) tr.commit();
        } catch (EFbError &e) {
            // Rolls back only the work done since the last commit; earlier commits stay in place.
            tr.rollbackQuietly();
            throw EFbError(e.message() + QStringLiteral("\nStatement: ") + stmt, e.sqlCode(), e.codes());
        }
    }
    if (tr.isActive()) tr.commit();
}

} // namespace FbScript
