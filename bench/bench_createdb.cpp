// Creating the database from the templates, then contacts with an office and
// two people each through the generated procedures, beside the same rows as
// plain inserts run by isql-fb. VR_BENCH_FULL=1 for 100,000 contacts.
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "VrCreateDb.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>

namespace {
QString id(char kind, int n) { return QStringLiteral("%1%2").arg(QLatin1Char(kind)).arg(n, 11, 10, QLatin1Char('0')); }
}

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const int contacts = qEnvironmentVariableIntValue("VR_BENCH_FULL") ? 100000 : 3000;
    QTemporaryDir dir;
    VrCreateDb::Options o;
    o.templatesFolder = QDir(QStringLiteral(VR_SOURCE_DIR)).filePath(QStringLiteral("templates"));
    QElapsedTimer timer;
    timer.start();
    const QString path = dir.filePath(QStringLiteral("vr.gdb"));
    VrCreateDb::Create(path, o);
    std::printf("create database: %lld ms\n", static_cast<long long>(timer.elapsed()));
    {   // The plain side needs tables without the registry: a second database.
        VrCreateDb::Create(dir.filePath(QStringLiteral("plain.gdb")), o);
    }

    FbDatabase db;
    db.setDatabaseName(path);
    db.open();
    FbTransaction t(&db);
    t.start();
    FbStatement c(&db, &t), of(&db, &t), p(&db, &t);
    c.setSql(QStringLiteral("execute procedure \"pContactInsert\"(:o, '-3', :n, null, '-3', null, null, null, null, null, null)"));
    of.setSql(QStringLiteral("execute procedure \"pOfficeInsert\"(:o, :c, 'Главный офис', '-3', null, null, null, null, null)"));
    p.setSql(QStringLiteral("execute procedure \"pPeopleInsert\"(:o, :c, :f, 'Иванов', 'Иван', null, '-3', '-3', null, null, null, null, null)"));
    timer.restart();
    for (int i = 0; i < contacts; ++i) {
        c.setParam(QStringLiteral("o"), Variant(id('C', i)));
        c.setParam(QStringLiteral("n"), Variant(QStringLiteral("Контакт %1").arg(i)));
        c.execute();
        of.setParam(QStringLiteral("o"), Variant(id('O', i)));
        of.setParam(QStringLiteral("c"), Variant(id('C', i)));
        of.execute();
        for (int k = 0; k < 2; ++k) {
            p.setParam(QStringLiteral("o"), Variant(id(k ? 'Q' : 'P', i)));
            p.setParam(QStringLiteral("c"), Variant(id('C', i)));
            p.setParam(QStringLiteral("f"), Variant(id('O', i)));
            p.execute();
        }
    }
    t.commit();
    const qint64 procMs = timer.elapsed();
    db.close();

    const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (isql.isEmpty()) {
        std::printf("procedures: %d contacts in %lld ms (isql-fb missing, no anchor)\n", contacts, static_cast<long long>(procMs));
        return 0;
    }
    QByteArray sql = "set autoddl off;\n";
    for (int i = 0; i < contacts; ++i) {
        const QByteArray ci = id('C', i).toLatin1(), oi = id('O', i).toLatin1();
        sql += "insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values ('" + ci + "', '-3', 'Contact "
               + QByteArray::number(i) + "', '-3');\n";
        sql += "insert into \"tOffice\" (\"fObject\", \"fContact\", \"fName\", \"fCity\") values ('" + oi + "', '" + ci + "', 'Office', '-3');\n";
        for (char k : {'P', 'Q'})
            sql += "insert into \"tPeople\" (\"fObject\", \"fContact\", \"fOffice\", \"fSecondName\", \"fFirstName\", \"fPost\", \"fCity\") values ('"
                   + id(k, i).toLatin1() + "', '" + ci + "', '" + oi + "', 'Ivanov', 'Ivan', '-3', '-3');\n";
    }
    sql += "commit;\n";
    QFile f(dir.filePath(QStringLiteral("plain.sql")));
    f.open(QIODevice::WriteOnly);
    f.write(sql);
    f.close();
    QProcess q;
    timer.restart();
    q.start(isql, {QStringLiteral("-q"), QStringLiteral("-i"), f.fileName(), dir.filePath(QStringLiteral("plain.gdb"))});
    q.waitForFinished(-1);
    const qint64 plainMs = timer.elapsed();
    std::printf("%d contacts, office and two people each:\n  generated procedures: %lld ms\n  plain SQL in isql-fb: %lld ms\n  ratio: %.2f (goal <= 1.5)\n",
                contacts, static_cast<long long>(procMs), static_cast<long long>(plainMs),
                plainMs ? double(procMs) / double(plainMs) : 0.0);
    return 0;
}
