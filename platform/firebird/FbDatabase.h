#pragma once
#include "FbClient.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

class FbTransaction;
class FbStatement;

// A connection to one database. The name is given as the server understands
// it: a path without a host opens the file in-process through the embedded
// engine; host:path and host/port:path reach a Firebird server. The program
// speaks Unicode to the server (lc_ctype UTF8); databases it creates store
// WIN1251 text in SQL dialect 3.
class FbDatabase {
public:
    FbDatabase() = default;
    ~FbDatabase();   // closes quietly
    FbDatabase(const FbDatabase &) = delete;
    FbDatabase &operator=(const FbDatabase &) = delete;

    // Connection settings, read at open().
    void setLibraryName(const QString &fileName) { m_libraryName = fileName; }
    const QString &libraryName() const { return m_libraryName; }
    void setDatabaseName(const QString &name) { m_databaseName = name; }
    const QString &databaseName() const { return m_databaseName; }
    void setUserName(const QString &user) { m_user = user; }
    const QString &userName() const { return m_user; }
    void setPassword(const QString &password) { m_password = password; }
    const QString &password() const { return m_password; }
    void setRole(const QString &role) { m_role = role; }
    void setConnectionCharset(const QString &charset) { m_charset = charset; }
    const QString &connectionCharset() const { return m_charset; }

    // The transaction statements and data sets use when given none.
    void setDefaultTransaction(FbTransaction *t) { m_defaultTransaction = t; }
    FbTransaction *defaultTransaction() const { return m_defaultTransaction; }

    void open();
    // Rolls back the transactions still active on it, frees its statements'
    // server handles and detaches. Never raises.
    void close();
    bool isConnected() const { return m_handle != 0; }

    // Creates the database named by databaseName() (WIN1251, dialect 3) and
    // stays connected to it.
    void createDatabase(int pageSize = 8192, const QString &defaultCharset = QStringLiteral("WIN1251"));
    // Drops the connected database (the connection ends).
    void dropDatabase();

    // Runs one statement without parameters in the transaction (started and
    // committed around it when it is not active).
    void executeImmediate(const QString &sql, FbTransaction *transaction = nullptr);

    // Database information.
    QStringList attachedUsers();      // one entry per attachment
    QString serverFileName();         // the file name as the server knows it
    QString siteName();               // the server's host name

    FbClient &client() const;
    const FbApi &api() const { return client().api(); }
    isc_db_handle *handle() { return &m_handle; }

    // Bookkeeping of the objects that live on the connection.
    void attachTransaction(FbTransaction *t) { m_transactions.append(t); }
    void detachTransaction(FbTransaction *t) { m_transactions.removeAll(t); }
    void attachStatement(FbStatement *s) { m_statements.append(s); }
    void detachStatement(FbStatement *s) { m_statements.removeAll(s); }

private:
    QByteArray buildDpb(bool forCreate, int pageSize, const QString &defaultCharset) const;
    void ensureClient();
    QByteArray info(char item);

    QString m_libraryName = FbClient::defaultLibrary();
    QString m_databaseName;
    QString m_user = QStringLiteral("SYSDBA");
    QString m_password;
    QString m_role;
    QString m_charset = QStringLiteral("UTF8");
    FbClientPtr m_client;
    isc_db_handle m_handle = 0;
    FbTransaction *m_defaultTransaction = nullptr;
    QList<FbTransaction *> m_transactions;
    QList<FbStatement *> m_statements;
};
