/*
 * Builds a database creation script and a scheme document from one XML template. Make loads the
 * template, replaces each "include" node with the file it names, then runs Generate. Generate's
 * steps write script pieces into m_script and fill the scheme tree held in a Parts value.
 * Bracketed phrases in template texts are expanded against the template's tables, and against the
 * current table set by SetTable, before they are written. CheckProducts runs last and throws
 * EqdSchemeNameError when a generated name is too long or is used twice. CheckNames runs the same
 * steps on a copy of an already expanded template, writes no file, and so only validates names.
 */
#include "UqdMakeScm.h"

#include "Cp1251.h"
#include "UqdScheme.h"
#include "UqdUtils.h"
#include "UqdXTypes.h"
#include "UqdXmlParser.h"

#include <QCoreApplication>
#include <QDir>
#include <QSaveFile>
#include <QScopeGuard>
#include <QSet>

namespace {
// Every script piece, generated SQL line and phrase line break ends with CR LF.
const QString kCrLf = QStringLiteral("\r\n");
const QString kName = QStringLiteral("name");
// Templates include one another; a cycle would otherwise recurse without end.
const int kMaxIncludeDepth = 64;

// The node's content read as a string; templates keep their SQL and names as node text.
QString text(TqdNode *node) { return node->Content().AsString(); }

// Bounds-checked access to a split phrase, so a phrase with too few pieces throws a platform
// list-index error instead of reading past the list.
QString piece(const QStringList &pieces, int index) {
    if (index < 0 || index >= pieces.size()) throw PlatformErrors::listIndex(index);
    return pieces[index];
}

// ASCII letters, digits and underscore only; any other character ends a phrase name or an
// identifier word.
bool isNameChar(QChar c) {
    const ushort u = c.unicode();
    return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
}

// Runs of characters with codes up to 32 become one blank; none at either end.
QString squeeze(const QString &s) { return CollapseBlanks(TrimLow(s)); }

// Every document list entry has this shape: a node named by its role (udf, pkey, fkey, procedure,
// trigger) holding a name child and a ddl child.
TqdNode *addEntry(TqdNode *list, const QString &role, const QString &name, const QString &ddl) {
    TqdNode *entry = list->AddChild(role);
    entry->AddChild(kName)->Content().SetString(name);
    entry->AddChild(QStringLiteral("ddl"))->Content().SetString(ddl);
    return entry;
}

// Deep copy of source under parent, named name (empty when the source is absent).
TqdNode *copyAs(TqdNode *parent, const QString &name, TqdNode *source) {
    // The child is added even when the source is absent, so the document always has the named
    // node, possibly empty.
    TqdNode *node = parent->AddChild(name);
    if (source->Exists()) {
        node->Assign(source);
        node->Rename(name);
    }
    return node;
}

// A data set's "fields" node (display formats and the like) goes into the
// scheme as the template has it.
void copyDatasetFields(TqdNode *dataset, TqdNode *templateSet) {
    TqdNode *fields = templateSet->ChildByName(QStringLiteral("fields"));
    if (fields->Exists()) copyAs(dataset, QStringLiteral("fields"), fields);
}

// A table entry named "*" gets no table, keys or procedures, but it is still copied into the
// document's tables and still supplies references to the delete cascade.
bool isPlaceholder(TqdNode *table) { return NodeText(table, kName) == QLatin1String("*"); }
} // namespace

TqdMakeScm::TqdMakeScm() = default;
TqdMakeScm::~TqdMakeScm() = default;

// A second call with the same alias replaces the folder the first one set.
void TqdMakeScm::SetIncludeFolder(const QString &alias, const QString &folder) { m_includeFolders.insert(alias, folder); }

// Takes ownership of the tree; its root must hold a "template" child for the other accessors to
// find anything.
void TqdMakeScm::SetTemplate(std::unique_ptr<TqdNode> tree) { m_template = std::move(tree); }

TqdNode *TqdMakeScm::TemplateNode() const {
    // With no template loaded this gives the empty node, so every lookup below it yields absent
    // nodes rather than a null pointer.
    return m_template ? m_template->ChildByName(QStringLiteral("template")) : EmptyNode();
}

TqdNode *TqdMakeScm::TemplateTables() const { return TemplateNode()->ChildByName(QStringLiteral("tables")); }

// Gives null when the template has no table of that name; the phrase handlers test for that.
TqdNode *TqdMakeScm::TemplateTable(const QString &name) const { return FindEntry(TemplateTables(), name); }

TqdXTypeParams TqdMakeScm::XTypeParams(const QString &xtype) {
    // The kind parameters (SQL type, default, not-null) of an xtype, looked up in the template's
    // meta/types list.
    return XTypeParamsOf(TemplateNode()->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("types")), xtype);
}

// ---- includes

QString TqdMakeScm::IncludeFile(const QString &alias, const QString &file) const {
    // For example, alias "lib" registered with folder "inc" and file "tables" give
    // "inc/tables.xml", then resolved against the program folder.
    const QString path = m_includeFolders.value(alias) + QLatin1Char('/') + file + QStringLiteral(".xml");
    // A desktop start does not make the program folder current.
    return QDir::isAbsolutePath(path) ? path : QDir(QCoreApplication::applicationDirPath()).filePath(path);
}

void TqdMakeScm::ExpandIncludes(TqdNode *tree) { ExpandIncludesAt(tree, 0); }

// Walks the whole tree; depth counts only nested includes, not ordinary nesting, so deep templates
// are not refused.
void TqdMakeScm::ExpandIncludesAt(TqdNode *node, int depth) {
    if (node->Name() == QLatin1String("include")) {
        if (depth >= kMaxIncludeDepth)
            throw EqdMakeScmError(QStringLiteral("includes nested too deep at \"%1\"").arg(text(node)));
        QString alias, file;
        // The include text is split by SplitAtChar at a dot into an alias and a file name, as in
        // "lib.tables".
        SplitAtChar(text(node), u'.', alias, file);
        std::unique_ptr<TqdNode> loaded = XmlLoadFile(IncludeFile(alias, file));
        // The loaded tree overwrites the include node in place, so the included content takes the
        // include's position among its siblings.
        node->Assign(loaded.get());
        // The replaced node is walked again because the loaded file may itself contain includes;
        // each level adds one to depth until kMaxIncludeDepth throws.
        ExpandIncludesAt(node, depth + 1);
        return;
    }
    // ChildCount is read on every pass, so children are visited in order after any replacement
    // above them.
    for (int i = 0; i < node->ChildCount(); ++i) ExpandIncludesAt(node->Child(i), depth);
}

// ---- phrases

QString TqdMakeScm::ExpandText(const QString &source) {
    struct Span {
        qsizetype open, close;
    };
    // Phrase positions are gathered first, so an unclosed bracket throws before any phrase is
    // evaluated.
    QVector<Span> spans;
    for (qsizetype from = 0;;) {
        const qsizetype open = source.indexOf(u'[', from);
        if (open < 0) break;
        // A phrase ends at the first closing bracket after its opening one, so phrases cannot
        // nest.
        const qsizetype close = source.indexOf(u']', open + 1);
        if (close < 0) throw EqdMakeScmError(QStringLiteral("unclosed field"));
        spans.append({open, close});
        from = close + 1;
    }
    // Text without phrases is returned unchanged; a lone closing bracket is kept as plain text.
    if (spans.isEmpty()) return source;
    QString out;
    qsizetype at = 0;
    for (const Span &s : std::as_const(spans)) {
        // Text between phrases is copied as is; for example "a[table]b" with current table Contact
        // becomes "aContactb".
        out += QStringView(source).mid(at, s.open - at);
        out += EvalPhrase(source.mid(s.open + 1, s.close - s.open - 1));
        at = s.close + 1;
    }
    out += QStringView(source).mid(at);
    return out;
}

// Turns one phrase, without its brackets, into text; an empty phrase gives empty text.
QString TqdMakeScm::EvalPhrase(const QString &phrase) {
    if (phrase.isEmpty()) return QString();
    qsizetype n = 0;
    while (n < phrase.size() && isNameChar(phrase[n])) ++n;
    QChar separator = u'!';
    // The first character after the name chooses the separator unless it is a bracket; a bare name
    // keeps '!'. So "if_table|Contact|x|body" splits on '|', and "table" gives the single piece
    // "table".
    if (n < phrase.size() && phrase[n] != u'[' && phrase[n] != u']') separator = phrase[n];
    // Empty pieces are kept so that an empty separator or pattern argument stays at its position.
    const QStringList pieces = phrase.split(separator, Qt::KeepEmptyParts);
    // split always gives at least one piece, so pieces[0] needs no check.
    const QString &name = pieces[0];

    if (name == QLatin1String("table")) return Table();
    if (name == QLatin1String("if_field_defined") || name == QLatin1String("if_field_not_defined")) {
        TqdNode *table = TemplateTable(piece(pieces, 1));
        const QString field = piece(pieces, 2);
        const bool defined = table && FindField(table, field);
        // The conditional text is the last piece and is expanded again, so it may use "[table]"
        // and the like; the false branch gives empty text.
        return defined == (name == QLatin1String("if_field_defined")) ? ExpandText(pieces.last()) : QString();
    }
    if (name == QLatin1String("if_table_defined") || name == QLatin1String("if_table_not_defined")) {
        // Existence is decided by TemplateTable finding a table entry of that name.
        const bool defined = TemplateTable(piece(pieces, 1)) != nullptr;
        return defined == (name == QLatin1String("if_table_defined")) ? ExpandText(pieces.last()) : QString();
    }
    if (name == QLatin1String("if_table")) {
        // Compares the second piece with the current table; on a match the fourth piece is
        // expanded.
        if (piece(pieces, 1) != Table()) return QString();
        return ExpandText(piece(pieces, 3));
    }
    if (name == QLatin1String("select_fields")) return PhraseSelectFields(pieces);
    if (name == QLatin1String("select_refstr_joins")) return PhraseSelectJoins(pieces);
    if (name == QLatin1String("fields")) return PhraseFields(pieces, false);
    if (name == QLatin1String("fields_refstr")) return PhraseFields(pieces, true);
    if (name == QLatin1String("tables_del")) return ObjectDeleteBody();
    // Any other name stops generation, so a misspelt phrase cannot slip into the script.
    throw EqdMakeScmError(QStringLiteral("unknown phrase \"%1\"").arg(name));
}

namespace {
// A missing table does not throw: this marker text goes into the output in place of the phrase.
QString tableNotFound(const QString &name) { return QStringLiteral("*** table \"%1\" not found ***").arg(name); }
} // namespace

// The literal argument "table" stands for the current table set by SetTable.
QString TqdMakeScm::PhraseTableArg(const QStringList &pieces) const {
    const QString arg = piece(pieces, 1);
    return arg == QLatin1String("table") ? Table() : arg;
}

// Pieces: table name, then the alias used in the select. Each field yields a select list line; a
// RefStr field adds a second column read from its join.
QString TqdMakeScm::PhraseSelectFields(const QStringList &pieces) {
    const QString tableName = piece(pieces, 1);
    const QString alias = piece(pieces, 2);
    TqdNode *table = TemplateTable(tableName);
    if (!table) return tableNotFound(tableName);
    QString out;
    TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *field = fields->Child(i);
        const QString name = NodeText(field, kName);
        out += QStringLiteral("  %1.\"%2\" \"%2\",").arg(alias, name) + kCrLf;
        // For alias "d" and RefStr field Office this adds the line pOffice."fValue" "OfficeName",
        // matching the join that select_refstr_joins builds.
        if (IsXKindName(NodeText(field, QStringLiteral("type")), xkRefStr))
            out += QStringLiteral("  p%1.\"fValue\" \"%1Name\",").arg(name) + kCrLf;
    }
    // Drops the comma and CR LF after the last item, three characters in all.
    if (!out.isEmpty()) out.chop(3);
    return out;
}

// One join on tRefStr per RefStr field, named "p" plus the field name, which the select_fields
// lines for that field read from.
QString TqdMakeScm::PhraseSelectJoins(const QStringList &pieces) {
    const QString tableName = piece(pieces, 1);
    const QString alias = piece(pieces, 2);
    TqdNode *table = TemplateTable(tableName);
    if (!table) return tableNotFound(tableName);
    QString out;
    TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *field = fields->Child(i);
        if (!IsXKindName(NodeText(field, QStringLiteral("type")), xkRefStr)) continue;
        const QString name = NodeText(field, kName);
        out += QStringLiteral("join") + kCrLf
               + QStringLiteral("  \"tRefStr\" p%1 on (p%1.\"fObject\" = %2.\"%1\")").arg(name, alias) + kCrLf + kCrLf;
    }
    // Removes the two CR LF pairs after the last join, four characters.
    if (!out.isEmpty()) out.chop(4);
    return out;
}

// Pieces: table (or "table"), separator, pattern, and optional flags where 'v' admits virtual
// fields. For fields A and B, separator ", " and pattern "$field_name = :$field_name" the result
// is "A = :A, B = :B".
QString TqdMakeScm::PhraseFields(const QStringList &pieces, bool refstrOnly) {
    const QString tableName = PhraseTableArg(pieces);
    const QString separator = piece(pieces, 2);
    const QString pattern = piece(pieces, 3);
    // The virtual-fields flag is read only for plain fields; the RefStr form never lists virtual
    // fields by flag.
    const bool withVirtual = !refstrOnly && pieces.size() > 4 && pieces[4].contains(u'v');
    TqdNode *table = TemplateTable(tableName);
    if (!table) return tableNotFound(tableName);
    QString out;
    bool any = false;
    TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
    for (int i = 0; i < fields->ChildCount(); ++i) {
        TqdNode *field = fields->Child(i);
        const QString type = NodeText(field, QStringLiteral("type"));
        if (refstrOnly) {
            // The RefStr form keeps only RefStr and RefHier fields.
            if (!IsXKindName(type, xkRefStr) && !IsXKindName(type, xkRefHier)) continue;
        } else {
            // MultiCase fields are left out of plain field lists.
            if (IsXKindName(type, xkMultiCase)) continue;
            if (SchemeFlag(field, QStringLiteral("virtual")) && !withVirtual) continue;
        }
        QString item = pattern;
        item.replace(QLatin1String("$field_name"), NodeText(field, kName));
        // Only a pattern that asks for the column type needs the field's type known.
        if (item.contains(QLatin1String("$field_sql_type")))
            item.replace(QLatin1String("$field_sql_type"), XTypeParams(type).SqlType);
        item.replace(QLatin1String("$new_line"), kCrLf);
        // A RefHier field in a RefStr pattern gets tRefHier in place of tRefStr, so one pattern
        // serves both kinds.
        if (refstrOnly && IsXKindName(type, xkRefHier))
            item.replace(QLatin1String("\"tRefStr\""), QLatin1String("\"tRefHier\""));
        out += item;
        out += separator;
        any = true;
    }
    // Only when some field was written, so a table with no matching field gives empty text rather
    // than a dangling separator.
    if (any) out.chop(separator.size());
    return out;
}

// Builds the body that deletes one object: first every row in any table whose ref field points at
// the object, recursively through pObjectDelete, then the object's own rows, table by table.
QString TqdMakeScm::ObjectDeleteBody() {
    QString out;
    auto line = [&out](const QString &s) { out += QStringLiteral("    ") + s + kCrLf; };
    // One for-select loop that finds the rows of table whose field holds aObject and deletes each
    // through pObjectDelete.
    auto cascade = [&line](const QString &table, const QString &field) {
        line(QStringLiteral("for select"));
        line(QStringLiteral("  r.\"fObject\""));
        line(QStringLiteral("from"));
        line(QStringLiteral("  \"t%1\" r").arg(table));
        line(QStringLiteral("where"));
        line(QStringLiteral("  r.\"f%1\" = :\"aObject\"").arg(field));
        line(QStringLiteral("into"));
        line(QStringLiteral("  :lObject"));
        line(QStringLiteral("do"));
        line(QStringLiteral("  execute procedure \"pObjectDelete\"(lObject, lDel);"));
        line(QString());
    };
    TqdNode *tables = TemplateTables();
    // Every "ref" field of every table, placeholders included, in template order.
    struct Reference {
        QString table, field, target;
    };
    QVector<Reference> references;
    // References are collected up front so the cascade for each target can list them in template
    // order.
    for (int t = 0; t < tables->ChildCount(); ++t) {
        TqdNode *table = tables->Child(t);
        TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
        for (int f = 0; f < fields->ChildCount(); ++f) {
            TqdNode *field = fields->Child(f);
            if (IsXKindName(NodeText(field, QStringLiteral("type")), xkRef))
                references.append({NodeText(table, kName), NodeText(field, kName), NodeText(field, QStringLiteral("ref"))});
        }
    }
    // Emits a cascade loop for each reference whose ref names target; none are emitted when
    // nothing points at it.
    auto cascadesTo = [&](const QString &target) {
        for (const Reference &r : std::as_const(references))
            if (r.target == target) cascade(r.table, r.field);
    };
    line(QStringLiteral("/* delete from Object */"));
    line(QString());
    // References to Object itself come first and get no delete statement of their own here.
    cascadesTo(QStringLiteral("Object"));
    for (int t = 0; t < tables->ChildCount(); ++t) {
        const QString name = NodeText(tables->Child(t), kName);
        // Placeholder tables and RefStr get no delete block.
        if (name.startsWith(u'*') || name == QLatin1String("RefStr")) continue;
        line(QStringLiteral("/* delete from %1 */").arg(name));
        line(QString());
        cascadesTo(name);
        // The table's own rows go only after everything that refers to them.
        line(QStringLiteral("delete from"));
        line(QStringLiteral("  \"t%1\" d").arg(name));
        line(QStringLiteral("where"));
        line(QStringLiteral("  d.\"fObject\" = :\"aObject\";"));
        line(QString());
    }
    return out;
}

// ---- generation

void TqdMakeScm::Put(const QString &piece) { m_script += Cp1251::encode(piece + kCrLf + kCrLf); }

// Writes the procedure into the script and lists it in the document under the name after "create
// procedure".
void TqdMakeScm::WriteProcedure(TqdNode *procedures, const QString &ddl) {
    Put(ddl);
    addEntry(procedures, QStringLiteral("procedure"), ProcedureName(ddl), ddl);
}

// The nodes of the template the steps read and of the document they fill.
struct TqdMakeScm::Parts {
    // Root of the loaded template.
    TqdNode *root = nullptr;
    // The template's "template" node.
    TqdNode *tmpl = nullptr;
    // The template's table list.
    TqdNode *tables = nullptr;
    // The sqlscript/slices node that holds fixed SQL pieces.
    TqdNode *slices = nullptr;
    // System objects: key lists, indexes, generators, exceptions, initial data, system tables.
    TqdNode *objectsys = nullptr;
    TqdNode *templates = nullptr;
    // The document being built; it owns its tree and is saved by Make.
    std::unique_ptr<TqdNode> scheme;
    TqdNode *meta = nullptr;
    TqdNode *dbobjects = nullptr;
    // Set by PutProcedures; AddCollectors and CheckProducts read it.
    TqdNode *procedures = nullptr;
    // Set by AddDocumentObjects; AddCollectors reads it.
    TqdNode *metaTables = nullptr;
    // Where the generated names come from: a key's table and field, a
    // procedure's table.
    QHash<QString, std::pair<QString, QString>> keyOrigin;
    // Collector and per-table procedure names mapped to their table, so a name error can point to
    // it.
    QHash<QString, QString> procedureTable;

    // Text of a named slice; an absent slice gives the text of an absent node.
    QString slice(const char *name) const { return text(slices->ChildByName(QLatin1String(name))); }
};

// Writes the script and the scheme document built from a template file.
void TqdMakeScm::Make(const QString &templateFile, const QString &scriptFile, const QString &schemeFile) {
    // Runs on success and on exception, so a failed run leaves no template, variables or script
    // behind for the next call.
    const auto cleanup = qScopeGuard([this] {
        m_template.reset();
        m_vars.clear();
        m_script.clear();
    });

    Parts parts;
    // Loading must come first: every step reads the parts it finds.
    LoadTemplate(templateFile, parts);
    Generate(parts);

    // The script goes out whole once complete; a failed run keeps the old file.
    QSaveFile script(scriptFile);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a short
    // write or failure keeps the old script.
    if (!script.open(QIODevice::WriteOnly) || script.write(m_script) != m_script.size() || !script.commit())
        throw EFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(scriptFile, script.errorString()));
    // The document is saved only after the script is in place.
    XmlSaveFile(parts.scheme.get(), schemeFile);
}

// Runs every generation step, including CheckProducts, on a copy of an expanded template, so a bad
// name throws while nothing is written.
void TqdMakeScm::CheckNames(TqdNode *expandedTemplate) {
    const auto cleanup = qScopeGuard([this] {
        m_template.reset();
        m_vars.clear();
        m_script.clear();
    });
    // The caller's tree is copied, so generation never changes it; includes are not expanded here.
    m_template = std::make_unique<TqdNode>(nullptr, expandedTemplate->Name());
    m_template->Assign(expandedTemplate);
    Parts parts;
    FindParts(parts);
    Generate(parts);
}

// The order matters: StartDocument creates the nodes the others fill, PutProcedures sets
// procedures before AddCollectors uses it, AddDocumentObjects sets metaTables and the indexes
// copy, and CheckProducts runs last over everything produced.
void TqdMakeScm::Generate(Parts &parts) {
    StartDocument(parts);
    PutDatabase(parts);
    PutTables(parts);
    PutKeys(parts);
    PutProcedures(parts);
    AddDocumentObjects(parts);
    AddDataSets(parts);
    copyAs(parts.meta, QStringLiteral("fixes"), parts.tmpl->ChildByName(QStringLiteral("fixes")));
    // Full-text collectors: in the document, not in the script.
    AddCollectors(parts.metaTables, parts.procedures, parts.procedureTable);
    CheckProducts(parts);
}

// The template with its includes.
void TqdMakeScm::LoadTemplate(const QString &templateFile, Parts &parts) {
    // Script and variables of any earlier run are dropped before generation starts.
    m_template = XmlLoadFile(templateFile);
    m_vars.clear();
    m_script.clear();
    // Includes are expanded before FindParts, so parts found inside included files are seen.
    ExpandIncludes(m_template.get());
    FindParts(parts);
}

// Any missing node here becomes an absent node, and the loops over it then do nothing.
void TqdMakeScm::FindParts(Parts &parts) {
    parts.root = m_template.get();
    parts.tmpl = TemplateNode();
    parts.tables = TemplateTables();
    parts.slices = parts.tmpl->ChildByName(QStringLiteral("sqlscript"))->ChildByName(QStringLiteral("slices"));
    parts.objectsys = parts.slices->ChildByName(QStringLiteral("objectsys"));
    parts.templates = parts.tmpl->ChildByName(QStringLiteral("templates"));
}

// The scheme carries the template root's version and cver data unchanged.
void TqdMakeScm::StartDocument(Parts &parts) {
    parts.scheme = std::make_unique<TqdNode>(nullptr, QStringLiteral("scheme"));
    parts.scheme->AddChild(QStringLiteral("version"))->Data = parts.root->ChildByName(QStringLiteral("version"))->Data;
    parts.scheme->AddChild(QStringLiteral("cver"))->Data = parts.root->ChildByName(QStringLiteral("cver"))->Data;
    parts.meta = parts.scheme->AddChild(QStringLiteral("meta"));
    parts.dbobjects = parts.meta->AddChild(QStringLiteral("dbobjects"));
}

// Database, domains, age generator and external functions.
void TqdMakeScm::PutDatabase(Parts &parts) {
    // Fixed slices go into the script in this order ahead of the tables.
    Put(parts.slice("createdb"));
    Put(parts.slice("objectdomains"));
    Put(parts.slice("agegen"));
    const QString udf = parts.slice("udf");
    Put(udf);

    // External functions into the document.
    TqdNode *udfs = parts.dbobjects->AddChild(QStringLiteral("udfs"));
    // Each ';' ends one declaration; blank pieces, such as after the last ';', are skipped.
    for (const QString &declaration : udf.split(u';')) {
        // Blanks are collapsed and case is folded only for matching; the document keeps the
        // original text.
        const QString flat = squeeze(declaration).toUpper();
        if (flat.isEmpty()) continue;
        static const QString head = QStringLiteral("DECLARE EXTERNAL FUNCTION ");
        if (!flat.startsWith(head)) throw EqdMakeScmError(QStringLiteral("wrong udf"));
        const QString rest = flat.mid(head.size());
        // The name is the first word after the head, upper-cased: "declare external function  abs
        // double precision" gives ABS. With no later blank, left gets -1 and returns the whole
        // rest.
        addEntry(udfs, QStringLiteral("udf"), rest.left(rest.indexOf(u' ')), declaration + QLatin1Char(';'));
    }
}

// One create table per real table; every table starts with a char(12) fObject column.
void TqdMakeScm::PutTables(Parts &parts) {
    Put(parts.slice("objecttable"));
    TqdNode *tables = parts.tables;
    for (int t = 0; t < tables->ChildCount(); ++t) {
        TqdNode *table = tables->Child(t);
        if (isPlaceholder(table)) continue;
        // The fObject line already ends with a comma, and each field line appends another, so the
        // last comma is always the one to remove.
        QString ddl = QStringLiteral("create table \"t%1\"").arg(NodeText(table, kName)) + kCrLf + QStringLiteral("(") + kCrLf
                      + QStringLiteral("  \"fObject\" char(12) not null,");
        TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
        for (int f = 0; f < fields->ChildCount(); ++f) {
            TqdNode *field = fields->Child(f);
            const QString name = NodeText(field, kName);
            // Unnamed, '*'-named and virtual fields get no column.
            if (name.isEmpty() || name.startsWith(u'*') || SchemeFlag(field, QStringLiteral("virtual"))) continue;
            const TqdXTypeParams p = XTypeParams(NodeText(field, QStringLiteral("type")));
            ddl += kCrLf + QStringLiteral("  \"%1\" %2").arg(ColumnName(name), p.SqlType);
            if (p.HasDefault) ddl += QStringLiteral(" default ") + p.Default;
            if (p.NotNull) ddl += QStringLiteral(" not null");
            ddl += u',';
        }
        // Removes the trailing comma, so a table with no real fields still yields valid DDL.
        ddl.chop(1);
        Put(ddl + kCrLf + QStringLiteral(");"));
    }
}

// Primary and foreign keys; the system ones are in the template.
void TqdMakeScm::PutKeys(Parts &parts) {
    // System keys are only listed in the document; their DDL is already in the template's slices.
    TqdNode *tables = parts.tables;
    TqdNode *pkeys = parts.dbobjects->AddChild(QStringLiteral("pkeys"));
    TqdNode *fkeys = parts.dbobjects->AddChild(QStringLiteral("fkeys"));
    auto copyKeys = [](TqdNode *from, TqdNode *to, const QString &role) {
        for (int i = 0; i < from->ChildCount(); ++i)
            addEntry(to, role, NodeText(from->Child(i), kName), NodeText(from->Child(i), QStringLiteral("ddl")));
    };
    copyKeys(parts.objectsys->ChildByName(QStringLiteral("pkeys")), pkeys, QStringLiteral("pkey"));
    copyKeys(parts.objectsys->ChildByName(QStringLiteral("fkeys")), fkeys, QStringLiteral("fkey"));
    for (int t = 0; t < tables->ChildCount(); ++t) {
        TqdNode *table = tables->Child(t);
        if (isPlaceholder(table)) continue;
        const QString name = NodeText(table, kName);
        const QString key = PrimaryKeyName(name);
        // The table is recorded so a too-long key name can be traced to it in CheckProducts.
        parts.keyOrigin.insert(key, {name, QString()});
        const QString ddl = QStringLiteral("alter table \"t%1\" add constraint %2 primary key (\"fObject\");").arg(name, key);
        Put(ddl);
        addEntry(pkeys, QStringLiteral("pkey"), key, ddl);
    }

    for (int t = 0; t < tables->ChildCount(); ++t) {
        TqdNode *table = tables->Child(t);
        if (isPlaceholder(table)) continue;
        const QString tableName = NodeText(table, kName);
        TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
        for (int f = 0; f < fields->ChildCount(); ++f) {
            TqdNode *field = fields->Child(f);
            const QString name = NodeText(field, kName);
            const QString type = NodeText(field, QStringLiteral("type"));
            QString target;
            if (IsXKindName(type, xkRef)) {
                const QString ref = NodeText(field, QStringLiteral("ref"));
                // A ref to Object points at tObject's UID column; any other ref points at t<ref>
                // by fObject.
                target = ref == QLatin1String("Object") ? QStringLiteral("\"tObject\"(\"UID\")")
                                                       : QStringLiteral("\"t%1\"(\"fObject\")").arg(ref);
            } else if (IsXKindName(type, xkRefStr)) {
                target = QStringLiteral("\"tRefStr\"(\"fObject\")");
            } else if (IsXKindName(type, xkRefHier)) {
                target = QStringLiteral("\"tRefHier\"(\"fObject\")");
            } else {
                continue;
            }
            const QString key = ForeignKeyName(tableName, name);
            parts.keyOrigin.insert(key, {tableName, name});
            // Table Contact with field Office gives "alter table "tContact" add constraint
            // FK_CONTACT_OFFICE foreign key ("fOffice") references ...".
            const QString ddl = QStringLiteral("alter table \"t%1\" add constraint %2 foreign key (\"f%3\") references %4;")
                                    .arg(tableName, key, name, target);
            Put(ddl);
            addEntry(fkeys, QStringLiteral("fkey"), key, ddl);
        }
    }
}

void TqdMakeScm::PutProcedures(Parts &parts) {
    // Procedure bodies contain ';', so the script terminator becomes '^' until the closing "set
    // term" below.
    Put(QStringLiteral("set term ^ ;"));
    TqdNode *tables = parts.tables;
    TqdNode *templates = parts.templates;
    TqdNode *procedures = parts.procedures = parts.dbobjects->AddChild(QStringLiteral("procedures"));
    TqdNode *shared = parts.slices->ChildByName(QStringLiteral("procedures"));
    // Shared procedures are expanded with whatever current table the last SetTable left.
    for (int i = 0; i < shared->ChildCount(); ++i) WriteProcedure(procedures, ExpandText(text(shared->Child(i))));
    // The delete procedure's text may use the tables_del phrase, which builds the whole cascade
    // body.
    WriteProcedure(procedures, ExpandText(text(templates->ChildByName(QStringLiteral("delete_proc")))));
    // A table-specific text under spec/<table> wins over the default text.
    auto tableProc = [&](const char *kind, const QString &table) {
        TqdNode *source = templates->ChildByName(QLatin1String(kind));
        TqdNode *special = source->ChildByName(QStringLiteral("spec"))->ChildByName(table);
        TqdNode *chosen = special->Exists() ? special : source->ChildByName(QStringLiteral("default"));
        const QString ddl = ExpandText(text(chosen));
        WriteProcedure(procedures, ddl);
        // Remembers the table so CheckProducts can name it when this procedure breaks a name rule.
        parts.procedureTable.insert(ProcedureName(ddl), table);
    };
    for (int t = 0; t < tables->ChildCount(); ++t) {
        TqdNode *table = tables->Child(t);
        if (isPlaceholder(table)) continue;
        const QString name = NodeText(table, kName);
        Put(QStringLiteral("/* U/I proc for ") + name + QStringLiteral(" */"));
        // Sets the table that "[table]" and the "table" argument stand for in both procedure
        // texts.
        SetTable(name);
        tableProc("update_proc", name);
        tableProc("insert_proc", name);
    }
    TqdNode *postproc = parts.slices->ChildByName(QStringLiteral("postproc"));
    // Post-procedures are written as they stand, with no phrase expansion.
    for (int i = 0; i < postproc->ChildCount(); ++i) WriteProcedure(procedures, text(postproc->Child(i)));
    // Triggers last: their bodies call the procedures.
    TqdNode *triggers = parts.dbobjects->AddChild(QStringLiteral("triggers"));
    TqdNode *sharedTriggers = parts.slices->ChildByName(QStringLiteral("triggers"));
    for (int i = 0; i < sharedTriggers->ChildCount(); ++i) {
        const QString ddl = ExpandText(text(sharedTriggers->Child(i)));
        Put(ddl);
        addEntry(triggers, QStringLiteral("trigger"), TriggerName(ddl), ddl);
    }

    // Back to the plain terminator.
    Put(QStringLiteral("set term ; ^"));
    // Commits the DDL written so far.
    Put(QStringLiteral("commit;"));
}

// Objects kept in the document only.
void TqdMakeScm::AddDocumentObjects(Parts &parts) {
    TqdNode *dbobjects = parts.dbobjects;
    TqdNode *objectsys = parts.objectsys;
    // Indexes, generators and exceptions go into the document only; no script is written for them
    // here.
    copyAs(dbobjects, QStringLiteral("indexes"), objectsys->ChildByName(QStringLiteral("indexes")));
    copyAs(dbobjects, QStringLiteral("generators"), objectsys->ChildByName(QStringLiteral("generators")));
    copyAs(dbobjects, QStringLiteral("exceptions"), objectsys->ChildByName(QStringLiteral("exceptions")));
    copyAs(parts.meta, QStringLiteral("types"), parts.tmpl->ChildByName(QStringLiteral("meta"))->ChildByName(QStringLiteral("types")));
    // The document's tables are a copy of the template's, placeholders included.
    parts.metaTables = copyAs(parts.meta, QStringLiteral("tables"), parts.tables);
    copyAs(dbobjects, QStringLiteral("initdat"), objectsys->ChildByName(QStringLiteral("initdat")));
    TqdNode *systemTables = objectsys->ChildByName(QStringLiteral("tables"));
    for (int i = 0; i < systemTables->ChildCount(); ++i) {
        // Each system table is appended after the template tables and marked with system = 1.
        TqdNode *table = copyAs(parts.metaTables, QStringLiteral("table"), systemTables->Child(i));
        table->ForceChild(QStringLiteral("system"))->Content().SetString(QStringLiteral("1"));
    }
}

// One document data set per template data set, with its queries expanded against that data set's
// name as the current table.
void TqdMakeScm::AddDataSets(Parts &parts) {
    TqdNode *datasets = parts.scheme->AddChild(QStringLiteral("datasets"));
    TqdNode *templateSets = parts.root->ChildByName(QStringLiteral("datasets"));
    TqdNode *queryTemplates = parts.templates->ChildByName(QStringLiteral("queries"));
    for (int i = 0; i < templateSets->ChildCount(); ++i) {
        TqdNode *d = templateSets->Child(i);
        const QString name = NodeText(d, kName);
        if (name.startsWith(u'*')) continue;
        // The data set name becomes the current table, so "[table]" in its queries gives that
        // name.
        SetTable(name);
        TqdNode *dataset = datasets->AddChild(QStringLiteral("dataset"));
        dataset->AddChild(kName)->Content().SetString(name);
        TqdNode *queries = dataset->AddChild(QStringLiteral("queries"));
        TqdNode *source = d;
        TqdNode *templateName = d->ChildByName(QStringLiteral("template"));
        // A data set may borrow its queries from a named query template; an unknown name stops
        // generation.
        if (templateName->Exists()) {
            source = FindEntry(queryTemplates, text(templateName));
            if (!source) throw EqdMakeScmError(QStringLiteral("query template \"%1\" not found").arg(text(templateName)));
        }
        TqdNode *from = source->ChildByName(QStringLiteral("queries"));
        auto expanded = [&](const QString &query) {
            // Adds the query under its own name with its phrases expanded.
            queries->AddChild(query)->Content().SetString(ExpandText(text(from->ChildByName(query))));
        };
        expanded(QStringLiteral("select"));
        // The old and word selects are added only when the source has them.
        if (from->ChildByName(QStringLiteral("select-old"))->Exists()) expanded(QStringLiteral("select-old"));
        if (from->ChildByName(QStringLiteral("select-words"))->Exists()) expanded(QStringLiteral("select-words"));
        // select_ext is copied as a subtree, without phrase expansion.
        if (TqdNode *ext = from->ChildByName(QStringLiteral("select_ext")); ext->Exists())
            copyAs(queries, QStringLiteral("select_ext"), ext);
        // These four queries are added to every data set, whether or not the source has them.
        for (const char *q : {"insert", "update", "delete", "refresh"}) expanded(QLatin1String(q));
        // Fields always come from the data set itself, even when its queries come from a query
        // template.
        copyDatasetFields(dataset, d);
    }
}

// Builds p<Table>Collect for each listed table, returning the text of its searchable fields one
// row at a time, and pCollect, which picks the collector from the object's table. Both go into the
// document's procedure list only.
void TqdMakeScm::AddCollectors(TqdNode *tables, TqdNode *procedures, QHash<QString, QString> &procedureTable) {
    static const QStringList collected = {QStringLiteral("Contact"), QStringLiteral("Office"), QStringLiteral("People"),
                                          QStringLiteral("Event")};
    // A type counts as long text when its SQL type, blanks collapsed, starts with "blob sub_type
    // text" in any case.
    auto isLongText = [this](const QString &type) {
        return XTypeParams(type).SqlType.simplified().startsWith(QLatin1String("blob sub_type text"), Qt::CaseInsensitive);
    };
    QStringList branches;
    for (int t = 0; t < tables->ChildCount(); ++t) {
        TqdNode *table = tables->Child(t);
        const QString T = NodeText(table, kName);
        if (!collected.contains(T)) continue;
        QStringList expressions, joins;
        QSet<int> longText;   // the expressions that give text blobs
        TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
        for (int f = 0; f < fields->ChildCount(); ++f) {
            TqdNode *field = fields->Child(f);
            const QString type = NodeText(field, QStringLiteral("type"));
            const QString caption = NodeText(field, QStringLiteral("caption"));
            const QString name = NodeText(field, kName);
            // Virtual fields are skipped, except MultiCase ones, whose text comes from pGetMCText.
            if (SchemeFlag(field, QStringLiteral("virtual")) && !IsXKindName(type, xkMultiCase)) continue;
            // Types whose name contains date, time or boolean are left out.
            if (type.contains(QLatin1String("date")) || type.contains(QLatin1String("time"))) continue;
            if (type.contains(QLatin1String("boolean"))) continue;
            if (caption.isEmpty() || caption.startsWith(u'*')) continue;
            QString expression;
            if (IsXKindName(type, xkRefStr)) {
                // A RefStr field contributes the joined string value behind a fixed literal
                // prefix; a Ref field contributes the referenced row's fName the same way.
                expression = QStringLiteral("'@!*' || p%1.\"fValue\"").arg(name);
                joins << QStringLiteral("  join")
                      << QStringLiteral("    \"tRefStr\" p%1 on (p%1.\"fObject\" = t.\"f%1\")").arg(name);
            } else if (IsXKindName(type, xkRef)) {
                expression = QStringLiteral("'@!*' || p%1.\"fName\"").arg(name);
                joins << QStringLiteral("  join")
                      << QStringLiteral("    \"t%1\" p%2 on (p%2.\"fObject\" = t.\"f%2\")").arg(NodeText(field, QStringLiteral("ref")), name);
            } else if (IsXKindName(type, xkMultiCase)) {
                expression = QStringLiteral("(select \"oText\" from \"pGetMCText\"(t.\"fObject\", '%1.%2'))").arg(T, name);
                // The index marks which s<n> variable must be declared as a text blob and cut into
                // pieces.
                longText.insert(static_cast<int>(expressions.size()));   // every choice's text, joined
            } else {
                expression = QStringLiteral("t.\"f%1\"").arg(name);
                if (isLongText(type)) longText.insert(static_cast<int>(expressions.size()));
            }
            expressions << QStringLiteral("    %1 \"%2\",").arg(expression, ColumnName(name));
        }
        // A table with nothing to collect gets no collector: its select would be empty.
        if (expressions.isEmpty()) continue;
        // Removes the comma from the last select item.
        expressions.last().chop(1);
        const int k = static_cast<int>(expressions.size());
        QStringList lines = {QStringLiteral("create procedure \"p%1Collect\" (").arg(T), QStringLiteral("  \"aObject\" char(12))"),
                             QStringLiteral("returns ("), QStringLiteral("  \"oText\" varchar(5000))"), QStringLiteral("as")};
        // One variable per expression: s0 for the first, and so on; blobs get the blob type.
        for (int n = 0; n < k; ++n)
            lines << QStringLiteral("  declare variable s%1 %2;").arg(n).arg(longText.contains(n) ? QStringLiteral("blob sub_type text") : QStringLiteral("varchar(5000)"));
        // The cutting variables are declared only when some expression is long text.
        if (!longText.isEmpty())
            lines << QStringLiteral("  declare variable lAt integer;") << QStringLiteral("  declare variable lLen integer;")
                  << QStringLiteral("  declare variable lCut integer;");
        lines << QStringLiteral("begin") << QStringLiteral("  select");
        lines << expressions;
        lines << QStringLiteral("  from") << QStringLiteral("    \"t%1\" t").arg(T);
        lines << joins;
        lines << QStringLiteral("  where") << QStringLiteral("    t.\"fObject\" = :\"aObject\"") << QStringLiteral("  into");
        QStringList targets;
        for (int n = 0; n < k; ++n) targets << QStringLiteral(":s%1").arg(n);
        lines << QStringLiteral("    ") + targets.join(QStringLiteral(", ")) + u';';
        // Short values are returned as one row each. For a long value whose 5000th character is a
        // space, lCut is 1: the piece is 4999 characters and lAt moves from 1 to 5001, past the
        // space; with no space, lCut is 0 and the full 5000 are taken.
        for (int n = 0; n < k; ++n) {
            if (!longText.contains(n)) {
                lines << QStringLiteral("  \"oText\" = s%1;").arg(n) << QStringLiteral("  suspend;");
                continue;
            }
            // A long text goes in pieces that end before a space or a line
            // break, so that no word is cut in two.
            lines << QStringLiteral("  lAt = 1;") << QStringLiteral("  lLen = char_length(s%1);").arg(n)
                  << QStringLiteral("  while (lLen - lAt >= 5000) do") << QStringLiteral("  begin")
                  << QStringLiteral("    \"oText\" = substring(s%1 from lAt for 5000);").arg(n)
                  << QStringLiteral("    lCut = position(' ' in reverse(replace(replace(replace(\"oText\", ascii_char(13), ' '), ascii_char(10), ' '), ascii_char(9), ' ')));")
                  << QStringLiteral("    if (lCut > 0) then \"oText\" = substring(\"oText\" from 1 for 5000 - lCut);")
                  << QStringLiteral("    suspend;") << QStringLiteral("    lAt = lAt + 5000 - lCut + iif(lCut > 0, 1, 0);")
                  << QStringLiteral("  end")
                  << QStringLiteral("  if (lAt = 1) then \"oText\" = s%1; else \"oText\" = substring(s%1 from lAt);").arg(n)
                  << QStringLiteral("  suspend;");
        }
        // The collector text ends with '^', the terminator set in the script.
        lines << QStringLiteral("end");
        const QString collector = QStringLiteral("p%1Collect").arg(T);
        // The collector is only listed; it is never Put into the script.
        addEntry(procedures, QStringLiteral("procedure"), collector, lines.join(kCrLf) + u'^');
        procedureTable.insert(collector, T);
        branches << T;
    }
    // pCollect reads the object's table from tObject and runs the matching collector; an object of
    // another table gives no rows.
    QStringList lines = {QStringLiteral("create procedure \"pCollect\" ("),
                         QStringLiteral("  \"aObject\" char(12))"),
                         QStringLiteral("returns ("),
                         QStringLiteral("  \"oText\" varchar(5000))"),
                         QStringLiteral("as"),
                         QStringLiteral("  declare variable lTable varchar(200);"),
                         QStringLiteral("begin"),
                         QStringLiteral("  select"),
                         QStringLiteral("    \"fTable\""),
                         QStringLiteral("  from"),
                         QStringLiteral("    \"tObject\""),
                         QStringLiteral("  where"),
                         QStringLiteral("    \"UID\" = :\"aObject\""),
                         QStringLiteral("  into"),
                         QStringLiteral("    :lTable;")};
    // One branch per collector built above, in table order.
    for (const QString &T : std::as_const(branches)) {
        lines << QStringLiteral("  if (lTable = '%1') then").arg(T) << QStringLiteral("    for select") << QStringLiteral("      \"oText\"")
              << QStringLiteral("    from") << QStringLiteral("      \"p%1Collect\"(:\"aObject\")").arg(T) << QStringLiteral("    into")
              << QStringLiteral("      :\"oText\"") << QStringLiteral("    do") << QStringLiteral("      suspend;");
    }
    lines << QStringLiteral("end^");
    addEntry(procedures, QStringLiteral("procedure"), QStringLiteral("pCollect"), lines.join(kCrLf));
}

namespace {
// The quoted name after "create <kind>".
QString createdName(const QString &ddl, QLatin1String kind) {
    // Blanks are collapsed first, so line breaks between words do not matter.
    const QStringList words = squeeze(ddl).split(u' ');
    if (words.size() < 2 || words[0].compare(QLatin1String("create"), Qt::CaseInsensitive) != 0
        || words[1].compare(kind, Qt::CaseInsensitive) != 0)
        throw EqdMakeScmError(QStringLiteral("wrong token"));
    // A third word not starting with a double quote gives an empty name.
    if (words.size() < 3 || !words[2].startsWith(u'"')) return QString();
    const QString &word = words[2];
    const qsizetype close = word.indexOf(u'"', 1);
    // "pX"( gives pX; a quote left unclosed inside the word gives the rest of the word.
    return close < 0 ? word.mid(1) : word.mid(1, close - 1);
}
} // namespace

QString ProcedureName(const QString &ddl) { return createdName(ddl, QLatin1String("procedure")); }
QString TriggerName(const QString &ddl) { return createdName(ddl, QLatin1String("trigger")); }

// ---- names the database must hold

QString ColumnName(const QString &field) { return u'f' + field; }
// Table Contact gives PK_CONTACT.
QString PrimaryKeyName(const QString &table) { return QStringLiteral("PK_") + table.toUpper(); }
// Table Contact and field Office give FK_CONTACT_OFFICE.
QString ForeignKeyName(const QString &table, const QString &field) {
    return QStringLiteral("FK_") + table.toUpper() + u'_' + field.toUpper();
}

namespace {
// '$' counts as part of a word when matching keywords and reading column names.
bool isWordChar(QChar c) { return isNameChar(c) || c == u'$'; }

// Index just past the quoted text or comment that starts at i, or i.
qsizetype skipQuotedOrComment(const QString &s, qsizetype i) {
    // Double-quoted names and single-quoted strings share one rule: a doubled quote character
    // stays inside the text.
    const QChar c = s[i];
    if (c == u'\'' || c == u'"') {
        for (qsizetype j = i + 1; j < s.size(); ++j)
            if (s[j] == c) {
                if (j + 1 < s.size() && s[j + 1] == c) ++j;   // a doubled quote
                else return j + 1;
            }
        // An unclosed quote runs to the end of the text.
        return s.size();
    }
    if (c == u'/' && i + 1 < s.size() && s[i + 1] == u'*') {
        const qsizetype end = s.indexOf(QLatin1String("*/"), i + 2);
        return end < 0 ? s.size() : end + 2;
    }
    // Line comment: past the next line feed, or to the end.
    if (c == u'-' && i + 1 < s.size() && s[i + 1] == u'-') {
        const qsizetype end = s.indexOf(u'\n', i);
        return end < 0 ? s.size() : end + 1;
    }
    // Returning i unchanged tells the caller that nothing was skipped.
    return i;
}

// True only when the case-insensitive word starts at i and has no word character on either side,
// so "from" does not match inside "fromage".
bool wordAt(const QString &s, qsizetype i, QLatin1String word) {
    if (i > 0 && isWordChar(s[i - 1])) return false;
    if (QStringView(s).mid(i, word.size()).compare(word, Qt::CaseInsensitive) != 0) return false;
    return i + word.size() >= s.size() || !isWordChar(s[i + word.size()]);
}

// The name a select list item gives its column.
QString itemName(const QString &item) {
    // t."fName" "Name" gives Name; count(*) cnt gives CNT; an item ending in a number or a bracket
    // gives an empty name.
    const QString t = item.trimmed();
    if (t.endsWith(u'"')) {
        const qsizetype open = t.lastIndexOf(u'"', t.size() - 2);
        // The name is the text between the last two double quotes.
        return open < 0 ? QString() : t.mid(open + 1, t.size() - open - 2);
    }
    qsizetype start = t.size();
    while (start > 0 && isWordChar(t[start - 1])) --start;
    const QString word = t.mid(start);
    // A trailing word starting with a digit is a literal, not a name.
    if (word.isEmpty() || word.front().isDigit()) return QString();
    return word.toUpper();   // an unquoted name is the upper-case one
}

// Measured in UTF-8 bytes, so each Cyrillic letter counts twice.
bool tooLong(const QString &identifier) { return identifier.toUtf8().size() > MaxIdentifierBytes; }

// Builds the message for the two rules: a name over the byte limit, or a name met twice in its
// owner.
QString nameErrorText(EqdSchemeNameError::Rule rule, const QString &what, const QString &identifier, const QString &owner) {
    QString head = what;
    // Only the first letter of what is raised, so it can also serve inside a sentence.
    head[0] = head[0].toUpper();
    if (rule == EqdSchemeNameError::TooLong)
        return QStringLiteral("%1 \"%2\" длиннее %3 символа: база данных не принимает более длинных имён")
            .arg(head, identifier)
            .arg(MaxIdentifierBytes);
    return QStringLiteral("%1 \"%2\" встречается в \"%3\" дважды").arg(head, identifier, owner);
}
} // namespace

// Keeps the rule and every part of the message apart, with the template table and field it was
// traced to.
EqdSchemeNameError::EqdSchemeNameError(Rule rule, const QString &what, const QString &identifier, const QString &owner,
                                       const QString &table, const QString &field)
    : EqdMakeScmError(nameErrorText(rule, what, identifier, owner)), rule(rule), what(what), identifier(identifier), owner(owner),
      table(table), field(field) {}

// Splits the select list of a statement that starts with "select" into column names; any other
// statement gives an empty list.
QStringList SelectColumnNames(const QString &sql) {
    QStringList out;
    qsizetype i = 0;
    while (i < sql.size() && sql[i].unicode() <= 32) ++i;
    if (!wordAt(sql, i, QLatin1String("select"))) return out;
    // Skips the six letters of "select".
    i += 6;
    QString item;
    int depth = 0;
    while (i < sql.size()) {
        const qsizetype past = skipQuotedOrComment(sql, i);
        if (past != i) {
            // Quoted text stays in the item, since a quoted alias may name the column; comments
            // are dropped.
            if (sql[i] == u'"' || sql[i] == u'\'') item += QStringView(sql).mid(i, past - i);
            i = past;
            continue;
        }
        const QChar c = sql[i];
        if (c == u'(') ++depth;
        else if (c == u')') --depth;
        // Only commas outside brackets separate items, so function arguments stay in one item.
        if (depth == 0 && c == u',') {
            out << itemName(item);
            item.clear();
            ++i;
            continue;
        }
        // A "from" outside brackets ends the list; one inside a subquery does not.
        if (depth == 0 && wordAt(sql, i, QLatin1String("from"))) break;
        item += c;
        ++i;
    }
    // An empty last item adds no name, but an empty item between commas adds an empty one.
    if (!item.trimmed().isEmpty()) out << itemName(item);
    return out;
}

// Every double-quoted name before the first "as" outside quotes and comments: the procedure name,
// then its parameters and outputs in order.
QStringList ProcedureHeaderNames(const QString &ddl) {
    QStringList out;
    for (qsizetype i = 0; i < ddl.size();) {
        const qsizetype past = skipQuotedOrComment(ddl, i);
        if (past != i) {
            // For create procedure "pX" ("aObject" char(12)) returns ("oText" varchar(5000)) as,
            // this collects pX, aObject and oText.
            if (ddl[i] == u'"') out << ddl.mid(i + 1, past - i - 2);
            i = past;
            continue;
        }
        // The header ends at the first "as", so names in the body are not collected.
        if (wordAt(ddl, i, QLatin1String("as"))) break;
        ++i;
    }
    return out;
}

// Every name the products give the database, and every column of the
// statements, against the engine's limit and against one another.
void TqdMakeScm::CheckProducts(Parts &parts) {
    TqdNode *tables = parts.tables;
    // The template field a name comes from: the one whose column it is, else
    // the longest field name inside it.
    auto fieldOf = [tables](const QString &table, const QString &identifier) -> std::pair<QString, QString> {
        // Tries the given table first when it exists in the template, otherwise every table. An
        // exact column match returns at once; otherwise the longest field name contained in the
        // identifier wins, so pOfficeName matches OfficeName before Office.
        std::pair<QString, QString> best;
        for (int t = 0; t < tables->ChildCount(); ++t) {
            TqdNode *entry = tables->Child(t);
            const QString name = NodeText(entry, kName);
            // Placeholder entries have no real fields to point to.
            if (isPlaceholder(entry) || (!table.isEmpty() && name != table && FindEntry(tables, table))) continue;
            TqdNode *fields = entry->ChildByName(QStringLiteral("fields"));
            for (int f = 0; f < fields->ChildCount(); ++f) {
                const QString field = NodeText(fields->Child(f), kName);
                if (field.isEmpty()) continue;
                if (ColumnName(field).compare(identifier, Qt::CaseInsensitive) == 0) return {name, field};
                if (identifier.contains(field, Qt::CaseInsensitive) && field.size() > best.second.size()) best = {name, field};
            }
        }
        return best;
    };
    // Throws with the template table and field the identifier was traced to.
    auto refuse = [&](EqdSchemeNameError::Rule rule, const QString &what, const QString &identifier, const QString &owner,
                      const QString &table) {
        const auto [t, f] = fieldOf(table, identifier);
        throw EqdSchemeNameError(rule, what, identifier, owner, t, f);
    };

    for (int t = 0; t < tables->ChildCount(); ++t) {
        TqdNode *table = tables->Child(t);
        if (isPlaceholder(table)) continue;
        const QString name = NodeText(table, kName);
        // The database table name is "t" plus the template name; that full name is what must fit.
        const QString tableName = u't' + name;
        if (tooLong(tableName)) throw EqdSchemeNameError(EqdSchemeNameError::TooLong, QStringLiteral("имя таблицы"), tableName, QString(), name, QString());
        // The fObject column is seeded, so a field named Object counts as taken.
        QSet<QString> columns{ColumnName(QStringLiteral("Object")).toLower()};
        TqdNode *fields = table->ChildByName(QStringLiteral("fields"));
        for (int f = 0; f < fields->ChildCount(); ++f) {
            TqdNode *field = fields->Child(f);
            const QString fieldName = NodeText(field, kName);
            if (fieldName.isEmpty() || fieldName.startsWith(u'*') || SchemeFlag(field, QStringLiteral("virtual"))) continue;
            const QString column = ColumnName(fieldName);
            auto error = [&](EqdSchemeNameError::Rule rule) {
                return EqdSchemeNameError(rule, QStringLiteral("имя столбца"), column, tableName, name, fieldName);
            };
            if (tooLong(column)) throw error(EqdSchemeNameError::TooLong);
            // Column names are compared in lower case, so fName and fNAME clash.
            if (columns.contains(column.toLower())) throw error(EqdSchemeNameError::Taken);
            columns.insert(column.toLower());
        }
    }

    // Key names are only checked for length; duplicates are not checked here.
    for (const char *kind : {"pkeys", "fkeys"}) {
        TqdNode *keys = parts.dbobjects->ChildByName(QLatin1String(kind));
        for (int i = 0; i < keys->ChildCount(); ++i) {
            const QString key = NodeText(keys->Child(i), kName);
            if (!tooLong(key)) continue;
            // keyOrigin gives the table and field set by PutKeys; a system key not found there
            // gives empty strings.
            const auto origin = parts.keyOrigin.value(key);
            throw EqdSchemeNameError(EqdSchemeNameError::TooLong,
                                     kind[0] == 'p' ? QStringLiteral("имя первичного ключа") : QStringLiteral("имя внешнего ключа"), key,
                                     QString(), origin.first, origin.second);
        }
    }

    // Index names come from IndexName over the indexes copied into the document.
    TqdNode *indexTables = parts.dbobjects->ChildByName(QStringLiteral("indexes"));
    for (int t = 0; t < indexTables->ChildCount(); ++t) {
        TqdNode *table = indexTables->Child(t);
        TqdNode *indexes = table->ChildByName(QStringLiteral("indexes"));
        for (int i = 0; i < indexes->ChildCount(); ++i) {
            const QString index = IndexName(table, indexes->Child(i));
            if (tooLong(index))
                throw EqdSchemeNameError(EqdSchemeNameError::TooLong, QStringLiteral("имя индекса"), index, QString(),
                                         NodeText(table, kName), QString());
        }
    }

    TqdNode *procedures = parts.procedures;
    // Covers every listed procedure, collectors included.
    for (int p = 0; p < procedures->ChildCount(); ++p) {
        TqdNode *procedure = procedures->Child(p);
        const QString name = NodeText(procedure, kName);
        const QString table = parts.procedureTable.value(name);
        if (tooLong(name)) throw EqdSchemeNameError(EqdSchemeNameError::TooLong, QStringLiteral("имя процедуры"), name, QString(), table, QString());
        // Index zero is the procedure name itself, so the parameter checks start at one.
        const QStringList names = ProcedureHeaderNames(NodeText(procedure, QStringLiteral("ddl")));
        QSet<QString> seen;
        // Parameters and outputs share one namespace: a duplicate in either list throws.
        for (qsizetype i = 1; i < names.size(); ++i) {
            const QString &parameter = names[i];
            if (tooLong(parameter)) refuse(EqdSchemeNameError::TooLong, QStringLiteral("имя параметра процедуры"), parameter, name, table);
            if (seen.contains(parameter.toLower())) refuse(EqdSchemeNameError::Taken, QStringLiteral("имя параметра процедуры"), parameter, name, table);
            seen.insert(parameter.toLower());
        }
        // The columns its selects name (the full-text collectors name one per field).
        const QString ddl = NodeText(procedure, QStringLiteral("ddl"));
        // Each select word outside quotes and comments starts a select list to check, subqueries
        // included.
        for (qsizetype i = 0; i < ddl.size();) {
            const qsizetype past = skipQuotedOrComment(ddl, i);
            if (past != i) {
                i = past;
                continue;
            }
            if (wordAt(ddl, i, QLatin1String("select")))
                for (const QString &column : SelectColumnNames(ddl.mid(i)))
                    if (tooLong(column)) refuse(EqdSchemeNameError::TooLong, QStringLiteral("имя столбца процедуры"), column, name, table);
            ++i;
        }
    }

    // The data sets find their columns by name in any case: two columns of
    // one name show the first one's value under both.
    TqdNode *datasets = parts.scheme->ChildByName(QStringLiteral("datasets"));
    // Checks each data set's reading queries for long names and for two columns with one name.
    for (int d = 0; d < datasets->ChildCount(); ++d) {
        TqdNode *dataset = datasets->Child(d);
        const QString name = NodeText(dataset, kName);
        TqdNode *queries = dataset->ChildByName(QStringLiteral("queries"));
        for (const char *query : {"select", "select-old", "select-words", "refresh"}) {
            QSet<QString> seen;
            for (const QString &column : SelectColumnNames(NodeText(queries, QLatin1String(query)))) {
                // Empty names from items such as literals are skipped.
                if (column.isEmpty()) continue;
                if (tooLong(column)) refuse(EqdSchemeNameError::TooLong, QStringLiteral("имя столбца запроса"), column, name, name);
                if (seen.contains(column.toLower())) refuse(EqdSchemeNameError::Taken, QStringLiteral("имя столбца запроса"), column, name, name);
                seen.insert(column.toLower());
            }
        }
    }
}
