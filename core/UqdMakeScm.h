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
    void StartDocument(Parts &parts);
    void PutDatabase(Parts &parts);
    void PutTables(Parts &parts);
    void PutKeys(Parts &parts);
    void PutProcedures(Parts &parts);
    void AddDocumentObjects(Parts &parts);
    void AddDataSets(Parts &parts);

    void Put(const QString &text);
    void WriteProcedure(TqdNode *procedures, const QString &text);
    void AddCollectors(TqdNode *tables, TqdNode *procedures);

    std::unique_ptr<TqdNode> m_template;
    QHash<QString, QString> m_vars;
    QHash<QString, QString> m_includeFolders;
    QByteArray m_script;
};

// Name of the procedure of a "create procedure" text, without its quotes.
QString ProcedureName(const QString &ddl);
