/*
 * Builds a database in its own temporary folder: the constructor creates the file as SYSDBA, makes
 * a transaction its default and runs an optional script, catching any Exception into m_error so
 * callers check isValid() instead of catching.
 */
#include "FbTestDatabase.h"

#include "FbScript.h"

FbTestDatabase::FbTestDatabase(const QString &script, const QString &fileName)
    : m_dir(QDir::tempPath() + QStringLiteral("/vr-fbtest-XXXXXX")) {
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("Cannot create a temporary folder: %1").arg(m_dir.errorString());
        return;
    }
    m_path = m_dir.filePath(fileName);
    m_db = std::make_unique<FbDatabase>();
    m_db->setDatabaseName(m_path);
    m_db->setUserName(QStringLiteral("SYSDBA"));
    m_transaction = std::make_unique<FbTransaction>(m_db.get());
    m_db->setDefaultTransaction(m_transaction.get());
    try {
        m_db->createDatabase();
        if (!script.isEmpty()) runScript(script);
    } catch (const Exception &e) {
        m_error = e.message();
    }
}

FbTestDatabase::~FbTestDatabase() {
    // The transaction was built on m_db, so it is reset before the database.
    if (m_db) m_db->close();
    m_transaction.reset();
    m_db.reset();
}

void FbTestDatabase::runScript(const QString &script) { FbScript::run(*m_db, script); }

std::unique_ptr<FbDatabase> FbTestDatabase::connectAgain() const {
    auto db = std::make_unique<FbDatabase>();
    db->setDatabaseName(m_path);
    db->setUserName(QStringLiteral("SYSDBA"));
    db->open();
    return db;
}
