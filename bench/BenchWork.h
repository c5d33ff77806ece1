#pragma once
// What the working-data and main-window benches share: a database the
// launcher makes, rows put in by one execute block, isql-fb on the same file,
// and the two data modules logged in on it.
#include "AppServices.h"
#include "FbDatabase.h"
#include "FbSql.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UqdVarUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <functional>
#include <memory>

namespace BenchWork {

inline QString BinFolder() { return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../bin")); }

// A failed run (-1) never replaces a figure.
inline void keepBest(double &best, double v) {
    if (v >= 0 && (best < 0 || v < best)) best = v;
}

// Empty on success.
inline QString createDatabase(const QString &path) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(BinFolder() + QStringLiteral("/vr"), {QStringLiteral("--create-db=") + path});
    if (!p.waitForFinished(300000) || p.exitCode() != 0) return QStringLiteral("vr --create-db failed: ") + QString::fromLocal8Bit(p.readAll());
    return QString();
}

// Runs each text as it stands (execute blocks use ':') in one transaction, on
// a database already open.
inline void execute(FbDatabase &db, const QStringList &statements) {
    FbTransaction t(&db);
    t.start();
    for (const QString &sql : statements) {
        FbStatement st(&db, &t);
        st.setParamCheck(false);
        st.setSql(sql);
        st.execute();
        st.close();
    }
    t.commit();
}

inline void execute(FbDatabase &db, const QString &sql) { execute(db, QStringList{sql}); }

// The same on the database file, opened for them.
inline void execute(const QString &path, const QStringList &statements) {
    FbDatabase db;
    db.setDatabaseName(path);
    db.open();
    execute(db, statements);
    db.close();
}

// isql-fb running the script on the database, its output thrown away (with
// bail, it stops at the first error); -1 on failure or past the timeout (-1:
// none).
inline double runIsql(const QString &db, const QString &script, const QString &folder, bool bail = false, int timeoutMs = 600000) {
    const QString file = folder + QStringLiteral("/bench.sql");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return -1;
    f.write(script.toUtf8());
    f.close();
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    QStringList args{QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-user"), QStringLiteral("SYSDBA")};
    if (bail) args << QStringLiteral("-bail");
    p.start(QStringLiteral("isql-fb"), args << QStringLiteral("-i") << file << db);
    if (!p.waitForFinished(timeoutMs) || p.exitCode() != 0) {
        std::fprintf(stderr, "isql-fb failed: %s\n", p.readAllStandardError().constData());
        return -1;
    }
    return t.nsecsElapsed() / 1e6;
}

// The text with each '?' outside quoted text replaced by value(n), n
// counting the marks from 0.
inline QString withEachMark(const QString &text, const std::function<QString(int)> &value) {
    QString out;
    int n = 0;
    QChar quote;
    for (const QChar c : text) {
        if (!quote.isNull()) {
            if (c == quote) quote = QChar();
            out += c;
        } else if (c == u'\'' || c == u'"') {
            quote = c;
            out += c;
        } else if (c == u'?') {
            out += value(n++);
        } else {
            out += c;
        }
    }
    return out;
}

// The statement's text with its macros expanded and every parameter written
// as a literal (a missing value as null), for isql-fb.
inline QString withLiterals(const QString &sql, const QHash<QString, QString> &macros, const QHash<QString, Variant> &params) {
    QHash<QString, QString> upper;
    for (auto it = macros.cbegin(); it != macros.cend(); ++it) upper.insert(it.key().toUpper(), it.value());
    const FbSql::ParsedSql parsed = FbSql::parseParams(FbSql::expandMacros(sql, upper));
    return withEachMark(parsed.text, [&](int n) {
        QString name;
        for (auto it = params.cbegin(); it != params.cend(); ++it)
            if (it.key().compare(parsed.positions.value(n), Qt::CaseInsensitive) == 0) name = it.key();
        const Variant v = params.value(name);
        return v.isNullOrEmpty() ? QStringLiteral("null") : u'\'' + QString(v.toString()).replace(u'\'', QStringLiteral("''")) + u'\'';
    });
}

// Both data modules on the database of the folder, logged in as its first user.
struct Modules {
    std::unique_ptr<TdtmMain> dm;
    std::unique_ptr<TdtmWork> work;

    QString start(const QString &folder, const QString &db, const QString &extraSettings = QString()) {
        QFile f(folder + QStringLiteral("/settings.xml"));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QStringLiteral("settings.xml");
        f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection>%2</params>")
                    .arg(db, extraSettings)
                    .toUtf8());
        f.close();
        SetProgramFolderForTests(folder);
        dm = std::make_unique<TdtmMain>();
        dtmMain = dm.get();
        dm->DataModuleCreate({});
        if (!dm->Connected()) return QStringLiteral("not connected");
        work = std::make_unique<TdtmWork>();
        dtmWork = work.get();
        work->DataModuleCreate();
        return QString();
    }

    void stop() {
        work.reset();
        dtmWork = nullptr;
        if (dm) {
            dm->CloseConnection();
            dm->DataModuleDestroy();
        }
        dm.reset();
        dtmMain = nullptr;
    }

    ~Modules() { stop(); }
};

} // namespace BenchWork

#include <QFileInfo>
#include <QRegularExpression>
#include <numeric>

namespace BenchWork {

// isql-fb's own elapsed time of each statement of the script, in order (it
// runs with "set stats on", so its start and connect are left out; its rows
// go to a file); empty on failure.
inline QList<double> isqlElapsedMs(const QString &db, const QString &script, const QString &folder) {
    const QString file = folder + QStringLiteral("/bench-stats.sql");
    const QString output = folder + QStringLiteral("/bench-stats.out");
    QFile f(file);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    f.write(QByteArrayLiteral("set stats on;\n") + script.toUtf8());
    f.close();
    QProcess p;
    p.setStandardOutputFile(output);
    p.start(QStringLiteral("isql-fb"), {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-user"),
                                        QStringLiteral("SYSDBA"), QStringLiteral("-i"), file, db});
    if (!p.waitForFinished(600000) || p.exitCode() != 0) {
        std::fprintf(stderr, "isql-fb failed: %s\n", p.readAllStandardError().constData());
        return {};
    }
    QFile out(output);
    if (!out.open(QIODevice::ReadOnly)) return {};
    QList<double> times;
    const QRegularExpression elapsed(QStringLiteral("Elapsed time\\s*=\\s*([0-9.]+)\\s*sec"));
    for (auto m = elapsed.globalMatch(QString::fromUtf8(out.readAll())); m.hasNext();) times << m.next().captured(1).toDouble() * 1000;
    out.close();
    out.remove();
    return times;
}

// A value as an SQL literal for isql-fb.
inline QString sqlLiteral(const Variant &v) {
    if (v.isNullOrEmpty()) return QStringLiteral("null");
    switch (v.type()) {
    case Variant::Type::Date:
        return QStringLiteral("timestamp '%1'").arg(v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    case Variant::Type::SmallInt:
    case Variant::Type::Integer:
    case Variant::Type::Byte:
    case Variant::Type::Int64:
    case Variant::Type::Double:
        return v.toString();
    default:
        return QStringLiteral("'%1'").arg(v.toString().replace(u'\'', QStringLiteral("''")));
    }
}

// The statement as the server got it, with its parameters' values written
// in (a '?' inside a quoted text stays as it is), ended for an isql-fb script.
inline QString statementWithValues(FbStatement &s) {
    QHash<QString, QString> macros;
    for (const QString &m : s.macroNames()) macros.insert(m.toUpper(), s.macro(m));
    const FbSql::ParsedSql parsed = FbSql::parseParams(FbSql::expandMacros(s.sql(), macros));
    const auto value = [&](int n) { return n < parsed.positions.size() ? sqlLiteral(s.param(parsed.positions.at(n))) : QStringLiteral("?"); };
    return withEachMark(parsed.text, value) + QStringLiteral(";\n");
}

// isql-fb's own elapsed time of every statement of the script, summed (its
// start and connect left out); the best of three runs, -1 on failure. The
// script is written beside the file given.
inline double isqlStatementMs(const QString &file, const QString &script, const QString &db) {
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        const QList<double> times = isqlElapsedMs(db, script, QFileInfo(file).absolutePath());
        if (times.isEmpty()) return -1;
        keepBest(best, std::accumulate(times.begin(), times.end(), 0.0));
    }
    return best;
}

} // namespace BenchWork

namespace BenchWork {

// Before a window bench's application: offscreen unless told otherwise.
inline void offscreenUnlessTold() {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The program's messages go to stderr.
inline void messagesToStderr() {
    AppServices::hooks().messageBox = [](const QString &text, const QString &, AppServices::Icon) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
}

// A launcher-made database "vr.gdb" in the folder with its key file there,
// its administrator made by a first start; empty on success.
inline QString createStartedDatabase(const QString &folder, const QString &db) {
    qputenv("VR_KEY_FILE", QDir(folder).filePath(QStringLiteral("key")).toLocal8Bit());
    QString error = createDatabase(db);
    if (error.isEmpty()) {
        Modules first;
        error = first.start(folder, db);
    }
    return error;
}

} // namespace BenchWork

namespace BenchWork {

// The first column of the statement's first row as text (empty when there is
// none), read in a read transaction of its own.
inline QString scalar(FbDatabase &db, const QString &sql) {
    FbTransaction t(&db, {QStringLiteral("read")});
    t.start();
    FbStatement st(&db, &t);
    st.setSql(sql);
    st.execute();
    const QString v = st.eof() ? QString() : st.value(0).toString();
    st.close();
    t.commit();
    return v;
}

// A size from the environment, or the bench's own when it is not set.
inline int sizeFromEnv(const char *name, int fallback) { return qEnvironmentVariableIsSet(name) ? qEnvironmentVariableIntValue(name) : fallback; }

// The programs a bench starts (vr, vrsyncserver) from this build unless told.
inline void binFolderUnlessTold() {
    if (qEnvironmentVariableIsEmpty("VR_BIN_DIR")) qputenv("VR_BIN_DIR", BinFolder().toLocal8Bit());
}

// That many contacts ("Фирма 000000" on) in the "-3" group, by one execute block.
inline void addContacts(const QString &path, int contacts) {
    execute(path, {QStringLiteral("execute block as declare i integer = 0; begin\n"
                                  "  while (i < %1) do begin\n"
                                  "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values\n"
                                  "      ('BENCH' || lpad(:i, 7, '0'), '-3', 'Фирма ' || lpad(:i, 6, '0'), '-3');\n"
                                  "    i = i + 1; end end")
                       .arg(contacts)});
}

} // namespace BenchWork
