#pragma once
#include "FbClient.h"
#include "FbSql.h"
#include "Variant.h"

#include <QHash>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>
#include <vector>

class FbDatabase;
class FbTransaction;

// One column of a result (or one parameter) as the server describes it.
struct FbColumn {
    enum class Kind { Text, Integer, SmallInt, Int64, Numeric, Float, Double, Date, Time, DateTime, Boolean, TextBlob, Blob, Null, Other };
    QString name;          // the alias (the column name when there is none)
    QString fieldName;     // the column's own name
    QString relation;
    Kind kind = Kind::Other;
    short sqlType = 0;     // without the nullable bit
    short scale = 0;
    short subType = 0;
    int length = 0;        // characters for text, bytes otherwise
    bool nullable = true;
    bool isBlob() const { return kind == Kind::TextBlob || kind == Kind::Blob; }
};

// A statement on a database and transaction: named parameters (see FbSql.h)
// and macros, execute, and for a select a forward cursor whose first row is
// fetched by execute(). "execute procedure" and "... returning" give their
// outputs as the one current row.
class FbStatement {
public:
    enum class Type { Unknown, Select, SelectForUpdate, Insert, Update, Delete, Ddl, ExecProcedure, StartTrans, Commit, Rollback, SetGenerator, SavePoint, Other };

    explicit FbStatement(FbDatabase *database = nullptr, FbTransaction *transaction = nullptr);
    ~FbStatement();
    FbStatement(const FbStatement &) = delete;
    FbStatement &operator=(const FbStatement &) = delete;

    void setDatabase(FbDatabase *database);
    FbDatabase *database() const { return m_database; }
    // Without one the database's default transaction is used.
    void setTransaction(FbTransaction *transaction);
    FbTransaction *transaction() const;
    // Start the transaction at execute() when it is not active (off: raise).
    void setAutoStartTransaction(bool on) { m_autoStart = on; }

    void setSql(const QString &sql);
    const QString &sql() const { return m_sql; }
    // Off: the text goes to the server as it stands (procedure bodies use ':').
    void setParamCheck(bool on);

    // Macros (see FbSql.h). Setting one unprepares the statement.
    bool hasMacro(const QString &name) const;
    QStringList macroNames() const;
    QString macro(const QString &name) const;          // the value, else the default
    void setMacro(const QString &name, const QString &value);

    void prepare();
    void unprepare();
    bool isPrepared() const { return m_handle != 0; }
    Type type() const { return m_type; }
    // The server's plan of the statement, prepared first when it is not.
    QString plan();
    // The text sent to the server (macros expanded, parameters as ?).
    QString serverSql() const;

    // Parameters by name (case-insensitive) or by position of ?.
    QStringList paramNames() const;
    bool hasParam(const QString &name) const;
    void setParam(const QString &name, const Variant &value);
    Variant param(const QString &name) const;
    // A blob parameter read from the device at execute(), in segments.
    void setParamStream(const QString &name, QIODevice *source);
    void setParamAt(int position, const Variant &value);
    int positionCount() const;
    void clearParams();

    // Runs the statement; a select opens its cursor and fetches the first row.
    void execute();
    // The next row of a select; false at the end (eof() then true).
    bool next();
    bool eof() const { return m_eof; }
    bool isOpen() const { return m_cursorOpen; }
    void close();
    qint64 rowsAffected() const { return m_rowsAffected; }

    // The current row.
    int fieldCount() const { return static_cast<int>(m_columns.size()); }
    const FbColumn &column(int index) const { return m_columns[index]; }
    const QVector<FbColumn> &columns() const { return m_columns; }
    int fieldIndex(const QString &name) const;        // -1 when absent
    int requireField(const QString &name) const;      // raises "Field ... not found"
    bool isNull(int index) const;
    Variant value(int index) const;
    Variant value(const QString &name) const { return value(requireField(name)); }
    // Blob contents without going through a Variant.
    QByteArray blobBytes(int index) const;
    // A text column's bytes as the server gave them (in the column's character
    // set as described; CHAR with its padding), valid until the next fetch.
    QByteArrayView textBytes(int index) const;
    void readBlob(int index, QIODevice &target) const;

    // Used by the layer when the connection or transaction goes away.
    void releaseHandle();

private:
    struct Buffer;
    void requirePrepared();
    void parseText();
    void describe();
    void bindInputs();
    void fetchRow();
    void onTransactionEnd();
    void watchTransaction(FbTransaction *t);
    Variant decode(int index) const;
    QByteArray readBlobId(const ISC_QUAD &id) const;
    void streamBlob(const ISC_QUAD &id, QIODevice &target) const;
    ISC_QUAD writeBlob(const QByteArray &data, QIODevice *source, bool textBlob);

    FbDatabase *m_database = nullptr;
    FbTransaction *m_transaction = nullptr;
    FbTransaction *m_watched = nullptr;
    int m_listenerId = 0;
    bool m_autoStart = false;
    bool m_paramCheck = true;
    QString m_sql;
    QHash<QString, QString> m_macroValues;    // upper-cased name -> value
    FbSql::ParsedSql m_parsed;
    bool m_parsedValid = false;
    QStringList m_uniqueNames;
    QHash<QString, int> m_nameIndex;          // upper-cased name -> slot
    QVector<Variant> m_values;                // per unique name
    QVector<QIODevice *> m_streams;
    QVector<Variant> m_positional;            // per ? position, for unnamed ones

    isc_stmt_handle m_handle = 0;
    Type m_type = Type::Unknown;
    std::vector<char> m_inDa, m_outDa;
    std::vector<std::vector<char>> m_inData, m_outData;
    std::vector<short> m_inInd, m_outInd;
    QVector<FbColumn> m_columns;
    QHash<QString, int> m_columnIndex;
    bool m_cursorOpen = false;
    bool m_eof = true;
    bool m_hasRow = false;
    qint64 m_rowsAffected = 0;
};
