#pragma once
#include "FbDatabase.h"
#include "FbTransaction.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

// A fresh embedded database in a temporary folder for one test: created
// (WIN1251, dialect 3), optionally given a script, connected, and removed
// with the folder when the object goes.
//
//     FbTestDatabase t("create table a(x integer);");
//     QVERIFY2(t.isValid(), qPrintable(t.error()));
//     FbStatement st(&t.db(), &t.transaction());
class FbTestDatabase {
public:
    explicit FbTestDatabase(const QString &script = QString(), const QString &fileName = QStringLiteral("test.fdb"));
    ~FbTestDatabase();

    bool isValid() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }

    FbDatabase &db() { return *m_db; }
    // A write transaction on db(), not started; db()'s default transaction.
    FbTransaction &transaction() { return *m_transaction; }
    const QString &path() const { return m_path; }
    QString folder() const { return m_dir.path(); }

    // Runs a script on db() (raises on failure).
    void runScript(const QString &script);
    // Another connection to the same file (for concurrency tests).
    std::unique_ptr<FbDatabase> connectAgain() const;

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_error;
    std::unique_ptr<FbDatabase> m_db;
    std::unique_ptr<FbTransaction> m_transaction;
};
