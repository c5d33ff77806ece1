/*
 * Turns scheme nodes into SQL DDL text and reshapes DDL statements that already exist.
 * XTypeParamsOf looks a field's type up in the types node, and both column helpers build on its
 * result. CreateTableDDL writes one line per stored field, and CreateIndexDDL gets its index name
 * from IndexName. The procedure and alter-table helpers match keywords on a BlankUpper copy of the
 * text; because that copy keeps the length, a position found in it cuts the original text at the
 * same place. Any failure raises EqdDDLError.
 */
#include "UqdDDL.h"

#include "UqdScheme.h"
#include "UqdUtils.h"

namespace {
const QString kCrLf = QStringLiteral("\r\n");

// Used by the procedure, trigger and alter-table rewrites whenever the expected leading keywords
// are missing.
EqdDDLError wrongProcedure() { return EqdDDLError(QStringLiteral("wrong procedure DDL")); }

// Returns the text inside a leading double quote. "\"tDoc\"" gives tDoc, an unclosed "\"tDoc" also
// gives tDoc, and an unquoted word gives an empty string.
QString quotedWord(const QString &word) {
    if (!word.startsWith(u'"')) return QString();
    const qsizetype close = word.indexOf(u'"', 1);
    return close < 0 ? word.mid(1) : word.mid(1, close - 1);
}
} // namespace

bool SplitAtChar(const QString &text, QChar ch, QString &before, QString &after) {
    const qsizetype at = text.indexOf(ch);
    if (at < 0) {
        before = text;
        after.clear();
        return false;
    }
    before = text.left(at);
    after = text.mid(at + 1);
    return true;
}

// Codes up to 32 are the control characters and the space. A run such as "a\r\n  b" becomes "a b",
// and a leading or trailing run stays as a single blank.
QString CollapseBlanks(const QString &text) {
    QString out;
    out.reserve(text.size());
    bool inRun = false;
    for (QChar c : text) {
        if (c.unicode() <= 32) {
            if (!inRun) out += u' ';
            inRun = true;
        } else {
            out += c;
            inRun = false;
        }
    }
    return out;
}

// Only ASCII letters change case, so the length stays the same and indexes found in the result
// apply to the original text.
QString BlankUpper(const QString &text) {
    QString out = text;
    for (QChar &c : out) {
        const ushort u = c.unicode();
        if (u <= 32) c = u' ';
        else if (u >= 'a' && u <= 'z') c = QChar(u - 32);
    }
    return out;
}

// The defval child's text is used verbatim as the SQL default, and its presence alone sets
// HasDefault.
TqdXTypeParams XTypeParamsOf(TqdNode *types, const QString &xtype) {
    TqdNode *type = FindEntry(types, xtype);
    if (!type) throw EqdDDLError(QStringLiteral("unknown XType \"%1\"").arg(xtype));
    TqdXTypeParams params;
    params.SqlType = NodeText(type, QStringLiteral("sql"));
    params.NotNull = SchemeFlag(type, QStringLiteral("notnull"));
    TqdNode *def = type->ChildByName(QStringLiteral("defval"));
    params.HasDefault = def->Exists();
    if (params.HasDefault) params.Default = def->Content().AsString();
    return params;
}

// The clauses come in the order type, default, not null. For example, sql "integer" with defval
// "0" and notnull gives "integer default 0 not null".
QString ColumnTypeDDL(TqdNode *types, TqdNode *field) {
    const TqdXTypeParams p = XTypeParamsOf(types, NodeText(field, QStringLiteral("type")));
    QString ddl = p.SqlType;
    if (p.HasDefault) ddl += QStringLiteral(" default ") + p.Default;
    if (p.NotNull) ddl += QStringLiteral(" not null");
    return ddl;
}

QString ColumnSQLType(TqdNode *types, TqdNode *field) {
    return XTypeParamsOf(types, NodeText(field, QStringLiteral("type"))).SqlType;
}

QString CreateTableDDL(TqdNode *types, TqdNode *table) {
    QString ddl = QStringLiteral("create table \"t") + NodeText(table, QStringLiteral("name")) + QStringLiteral("\"") + kCrLf
                  + QStringLiteral("(") + kCrLf;
    // Every non-system table begins with the fObject key column.
    if (!SchemeFlag(table, QStringLiteral("system"))) ddl += QStringLiteral("  \"fObject\" char(12) not null,") + kCrLf;
    TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *field = fields->Child(i);
        const QString name = NodeText(field, QStringLiteral("name"));
        // Fields whose names are empty or start with "*", and virtual fields, get no column.
        if (name.isEmpty() || name.startsWith(u'*') || SchemeFlag(field, QStringLiteral("virtual"))) continue;
        // A field "Title" becomes column "fTitle". A name "!ID" drops the "!" and keeps "ID" as
        // written.
        const QString column = name.startsWith(u'!') ? name.mid(1) : QStringLiteral("f") + name;
        ddl += QStringLiteral("  \"") + column + QStringLiteral("\" ") + ColumnTypeDDL(types, field) + QStringLiteral(",") + kCrLf;
    }
    // Drop the last line break and the comma before it. A system table without
    // columns has neither; then only the line break goes.
    ddl.chop(2);
    if (ddl.endsWith(u',')) ddl.chop(1);
    return ddl + kCrLf + QStringLiteral(");");
}

// The name is built from "i_", the table name, the first letter of each field, and the index's
// position among its siblings in two digits. For table Doc, fields Date and Number, and position
// 2, the result is i_Doc_D_N_02.
QString IndexName(TqdNode *table, TqdNode *index) {
    const QString tableName = NodeText(table, QStringLiteral("name"));
    if (tableName.isEmpty()) throw EqdDDLError(QStringLiteral("wrong index: table without name"));
    QString name = QStringLiteral("i_") + tableName;
    TqdNode *fields = index->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        const QString field = NodeText(fields->Child(i), QStringLiteral("name"));
        // This check runs before front(), which needs a non-empty name.
        if (field.isEmpty()) throw EqdDDLError(QStringLiteral("wrong index: field without name in table ") + tableName);
        name += u'_';
        name += field.front();
    }
    return name + QStringLiteral("_%1").arg(index->IndexInParent(), 2, 10, QLatin1Char('0'));
}

// Every field becomes a quoted column with an "f" prefix. For example: create index i_Doc_D_00 on
// "tDoc"("fDate");
QString CreateIndexDDL(TqdNode *table, TqdNode *index) {
    QString columns;
    TqdNode *fields = index->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i)
        columns += QStringLiteral("\"f") + NodeText(fields->Child(i), QStringLiteral("name")) + QStringLiteral("\", ");
    columns.chop(2);
    // A descending index serves a list read from its end.
    const bool descending = NodeText(index, QStringLiteral("descending")) == QLatin1String("1");
    const QString head = (descending ? QStringLiteral("create descending index ") : QStringLiteral("create index ")) + IndexName(table, index) +
                         QStringLiteral(" on \"t") + NodeText(table, QStringLiteral("name")) + u'"';
    // An order that mixes directions has no index of plain columns: one
    // expression of those fields stands for it (the fields name the index).
    const QString computed = NodeText(index, QStringLiteral("computed")).trimmed();
    if (!computed.isEmpty()) return head + QStringLiteral(" computed by (") + computed + QStringLiteral(");");
    return head + u'(' + columns + QStringLiteral(");");
}

QString ProcedureStubDDL(const QString &procedure) {
    // The search runs on the blanked upper-case copy, so "as" in any case, even when followed by a
    // line break, matches. The header is kept up to and including the character after AS, and the
    // body is replaced.
    const qsizetype at = BlankUpper(procedure).indexOf(QLatin1String("AS "));
    if (at < 0) throw wrongProcedure();
    return procedure.left(at + 3) + QStringLiteral("begin") + kCrLf + QStringLiteral("  suspend;") + kCrLf
           + QStringLiteral("end^") + kCrLf;
}

QString CreateToAlterDDL(const QString &procedure) {
    // The seven characters of "CREATE " are cut from the original text. The check also accepts
    // "create" followed by a line break, but not leading blanks.
    if (!BlankUpper(procedure).startsWith(QLatin1String("CREATE "))) throw wrongProcedure();
    return QStringLiteral("ALTER ") + procedure.mid(7) + kCrLf;
}

QString CreateToCreateOrAlterDDL(const QString &ddl) {
    // Follows the same rule as CreateToAlterDDL. For example, "create trigger X ..." becomes
    // "CREATE OR ALTER trigger X ...".
    if (!BlankUpper(ddl).startsWith(QLatin1String("CREATE "))) throw wrongProcedure();
    return QStringLiteral("CREATE OR ALTER ") + ddl.mid(7) + kCrLf;
}

QString AlterTableName(const QString &statement) {
    // Only the first two words are checked. The third must be quoted: alter table "tDoc" add ...
    // gives tDoc, while an unquoted or missing name gives an empty string.
    const QStringList words = CollapseBlanks(TrimLow(statement)).split(u' ');
    if (words.size() < 2 || words[0].toUpper() != QLatin1String("ALTER") || words[1].toUpper() != QLatin1String("TABLE"))
        throw wrongProcedure();
    return words.size() > 2 ? quotedWord(words[2]) : QString();
}
