#pragma once
#include "Exceptions.h"
#include "UqdDDL.h"
#include "UqdXmlDom.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>

VR_DECLARE_EXCEPTION(EqdMakeScmError, Exception);

// The engine's limit on the length of a name (table, column, parameter,
// index, constraint), in bytes.
constexpr int MaxIdentifierBytes = 31;

// A name the generator would write that the database cannot hold: too long,
// or one the scheme's statements already give to another column. Table and
// Field name the template's field it comes from, when it comes from one.
class EqdSchemeNameError : public EqdMakeScmError {
public:
    enum Rule { TooLong, Taken };
    // What the name names, in the words of the messages: "имя столбца", ...
    EqdSchemeNameError(Rule rule, const QString &what, const QString &identifier, const QString &owner, const QString &table,
                       const QString &field);
    Rule rule;
    QString what, identifier, owner, table, field;
};

// The column of a template field in its table and in the statements.
QString ColumnName(const QString &field);
QString PrimaryKeyName(const QString &table);
QString ForeignKeyName(const QString &table, const QString &field);
// The names of the columns a select gives (its outer list), in order; an
// expression without a name gives an empty one.
QStringList SelectColumnNames(const QString &sql);
// The quoted names of a procedure's header: its own, then its parameters.
QStringList ProcedureHeaderNames(const QString &ddl);

// Turns a scheme template into a database creation script and a run-time scheme.
class TqdMakeScm {
public:
    TqdMakeScm();
    ~TqdMakeScm();
    TqdMakeScm(const TqdMakeScm &) = delete;
    TqdMakeScm &operator=(const TqdMakeScm &) = delete;

    // A relative folder is taken from the program folder.
    void SetIncludeFolder(const QString &alias, const QString &folder);
    // Raises on the first error; the scheme file is written only at the end.
    void Make(const QString &templateFile, const QString &scriptFile, const QString &schemeFile);
    // Builds the products of a template (includes expanded) in memory and
    // raises EqdSchemeNameError for the first name the database cannot
    // hold, as Make does before it writes anything.
    void CheckNames(TqdNode *expandedTemplate);

    // The template the phrases read; Make sets it itself.
    void SetTemplate(std::unique_ptr<TqdNode> tree);
    TqdNode *Template() const { return m_template.get(); }
    void SetTable(const QString &table) { m_vars.insert(QStringLiteral("table"), table); }
    QString Table() const { return m_vars.value(QStringLiteral("table")); }

    void ExpandIncludes(TqdNode *tree);
    QString ExpandText(const QString &text);
    QString EvalPhrase(const QString &phrase);
    QString ObjectDeleteBody();
    // From the template's template/meta/types.
    TqdXTypeParams XTypeParams(const QString &xtype);

private:
    void ExpandIncludesAt(TqdNode *node, int depth);
    QString IncludeFile(const QString &alias, const QString &file) const;
    TqdNode *TemplateNode() const;
    TqdNode *TemplateTables() const;
    TqdNode *TemplateTable(const QString &name) const;
    QString PhraseTableArg(const QStringList &pieces) const;
    QString PhraseFields(const QStringList &pieces, bool refstrOnly);
    QString PhraseSelectFields(const QStringList &pieces);
    QString PhraseSelectJoins(const QStringList &pieces);

    // The steps of Make, in their order.
    struct Parts;
    void LoadTemplate(const QString &templateFile, Parts &parts);
    void FindParts(Parts &parts);
    void StartDocument(Parts &parts);
    void PutDatabase(Parts &parts);
    void PutTables(Parts &parts);
    void PutKeys(Parts &parts);
    void PutProcedures(Parts &parts);
    void AddDocumentObjects(Parts &parts);
    void AddDataSets(Parts &parts);
    void Generate(Parts &parts);
    void CheckProducts(Parts &parts);

    void Put(const QString &text);
    void WriteProcedure(TqdNode *procedures, const QString &text);
    void AddCollectors(TqdNode *tables, TqdNode *procedures, QHash<QString, QString> &procedureTable);

    std::unique_ptr<TqdNode> m_template;
    QHash<QString, QString> m_vars;
    QHash<QString, QString> m_includeFolders;
    QByteArray m_script;
};

// Name of the procedure of a "create procedure" text, without its quotes.
QString ProcedureName(const QString &ddl);
// Name of the trigger of a "create trigger" text, without its quotes.
QString TriggerName(const QString &ddl);
