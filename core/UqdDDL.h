#pragma once
#include "Exceptions.h"
#include "UqdXmlDom.h"

#include <QString>
#include <QStringList>

VR_DECLARE_EXCEPTION(EqdDDLError, Exception);

// Column type of an Xtype, from a scheme's meta/types.
struct TqdXTypeParams {
    QString SqlType;
    bool NotNull = false;
    bool HasDefault = false;
    QString Default;
};

// Parts before and after the first ch; False (whole text, "") when absent.
bool SplitAtChar(const QString &text, QChar ch, QString &before, QString &after);
// Every run of characters with codes up to 32 becomes one blank.
QString CollapseBlanks(const QString &text);
// Same length: such characters become blanks, Latin letters upper case.
QString BlankUpper(const QString &text);

// Raises "unknown XType "<xtype>"".
TqdXTypeParams XTypeParamsOf(TqdNode *types, const QString &xtype);
QString ColumnTypeDDL(TqdNode *types, TqdNode *field);
QString ColumnSQLType(TqdNode *types, TqdNode *field);

QString CreateTableDDL(TqdNode *types, TqdNode *table);
QString IndexName(TqdNode *table, TqdNode *index);
QString CreateIndexDDL(TqdNode *table, TqdNode *index);
// The procedure's header with an empty body.
QString ProcedureStubDDL(const QString &procedure);
QString CreateToAlterDDL(const QString &procedure);
// The same text as "create or alter" (a trigger made again on a second run).
QString CreateToCreateOrAlterDDL(const QString &ddl);
// Table of an "alter table" statement (with its "t").
QString AlterTableName(const QString &statement);
