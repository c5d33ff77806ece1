#pragma once
#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>

class FbDatabase;
class FbTransaction;

// Digests of a database's content that travel inside its backup. They are
// worked out by the server just before the engine's backup takes its
// snapshot, written into a table of the database itself, and compared with
// the same digests of the restored database before it replaces anything, so
// a backup kept on the server is checked as well as a local one. The table
// is emptied again in the live database as soon as the backup has its
// snapshot: a backup made by another tool carries no stale digests.
namespace BackupDigest {

QString TableName();   // "tBackupDigest"

enum Kind { Table = 1, Generator = 2, Structure = 3 };

struct Figure {
    int kind = Table;
    QString name;        // table or generator; "" for the structure
    qint64 rows = 0;     // a table's rows, a generator's value
    QString digest;      // hex; empty for a generator
    bool operator==(const Figure &o) const = default;
};

// Every user table's rows (every column, blobs included, in the order of
// the column names; the order of the rows does not count), every
// generator's value and the structure, as the transaction sees them.
QList<Figure> Compute(FbDatabase &db, FbTransaction &tr);

// Holds the database still while its backup starts. The constructor opens a
// connection of its own, reserves every table against changes, computes the
// figures and commits them into the digest table; writers wait (or fail)
// until the backup reads in its own snapshot (see BackupLine) or the guard
// goes. Then the digest table is emptied again.
class BackupGuard {
public:
    BackupGuard(const QString &databaseName, const QString &user, const QString &password, const QString &library);
    ~BackupGuard();
    BackupGuard(const BackupGuard &) = delete;
    BackupGuard &operator=(const BackupGuard &) = delete;
    // A line of the backup's verbose output.
    void BackupLine(const QString &line);
    void Release();
    bool Holding() const;

private:
    struct Data;
    std::unique_ptr<Data> d;
};

// What a restored database says of itself.
struct Verdict {
    bool carried = false;   // the backup held digests
    QString difference;     // the first difference found, in Russian; empty when it matches
};
// Compares the restored database's content with the digests it holds.
Verdict Check(FbDatabase &restored);
// The restored database keeps no digests once checked.
void Clear(FbDatabase &restored);

} // namespace BackupDigest
