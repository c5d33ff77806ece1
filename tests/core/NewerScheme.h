#pragma once
// A newer scheme made the way the user-field setup makes one: scheme.mod.xml
// from the templates' scheme.postproc.xml with version 1000000000, run
// through the generator. Raises what the generator raises.
#include "Cp1251.h"
#include "Exceptions.h"
#include "RealDatabase.h"
#include "TestFiles.h"
#include "UqdMakeScm.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QFile>
#include <QProcess>
#include <QString>
#include <functional>
#include <memory>

// A template's text, which the templates keep in Windows-1251; the tests
// that make an older database edit it as text.
inline QString ReadCp1251File(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? Cp1251::decode(f.readAll()) : QString();
}
inline bool WriteCp1251File(const QString &path, const QString &text) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Cp1251::encode(text)) >= 0;
}

inline void MakeNewerScheme(const QString &templates, const QString &schemeFile) {
    std::unique_ptr<TqdNode> mod = XmlLoadFile(templates + QStringLiteral("/scheme.postproc.xml"));
    mod->ForceChild(QStringLiteral("version"))->Content().SetString(QStringLiteral("1000000000"));
    XmlSaveFile(mod.get(), templates + QStringLiteral("/scheme.mod.xml"));
    TqdMakeScm make;
    make.SetIncludeFolder(QStringLiteral("inc"), templates + QStringLiteral("/inc.qd"));
    make.SetIncludeFolder(QStringLiteral("common"), templates + QStringLiteral("/inc.common"));
    make.Make(templates + QStringLiteral("/scheme.mod.xml"), templates + QStringLiteral("/ma.sql"), schemeFile);
}

// A program folder holding the launcher and a copy of the templates that
// edit changes, and the database the launcher makes from them (vr.gdb in the
// folder); empty on success, else what went wrong.
inline QString MakeOlderDatabase(const QString &program, const std::function<QString(const QString &templates)> &edit) {
    QString error = RealDb::CopyTemplates(program + QStringLiteral("/templates"));
    if (error.isEmpty()) error = edit(program + QStringLiteral("/templates"));
    if (!error.isEmpty()) return error;
    const QString exe = program + QStringLiteral("/vr");
    if (!QFile::copy(RealDb::BinFolder() + QStringLiteral("/vr"), exe)) return QStringLiteral("Cannot copy the launcher to ") + exe;
    QFile(exe).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, {QStringLiteral("--create-db=") + program + QStringLiteral("/vr.gdb")});
    if (!p.waitForFinished(120000)) return QStringLiteral("The launcher did not end");
    if (p.exitCode() != 0) return QString::fromUtf8(p.readAll());
    return QString();
}

// The scheme of the system's templates (copied to fresh) waits beside the
// program, and the program's settings name the database.
inline void WaitNewerSchemeAtStart(const QString &program, const QString &fresh, const QString &db) {
    const QString error = RealDb::CopyTemplates(fresh);
    if (!error.isEmpty()) throw Exception(error);
    MakeNewerScheme(fresh, program + QStringLiteral("/scheme.new.xml"));
    writeTestFile(program + QStringLiteral("/settings.xml"),
                  Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>").arg(db)));
}

// The statements of the older file (<statement> nodes naming a data set, a
// query and its text) put back in the data sets' file in place of the current
// ones, as a database made before them has them; empty on success. count,
// when given, gets how many were put back.
inline QString PutBackOlderStatements(const QString &datasets, const QString &olderFile, int *count = nullptr) {
    QFile of(olderFile);
    const QString older = of.open(QIODevice::ReadOnly) ? Cp1251::decode(of.readAll()) : QString();
    if (older.isEmpty()) return QStringLiteral("no older statements");
    QFile df(datasets);
    if (!df.open(QIODevice::ReadOnly)) return QStringLiteral("cannot read ") + datasets;
    QString t = Cp1251::decode(df.readAll());
    df.close();
    int n = 0;
    for (qsizetype at = older.indexOf(QLatin1String("<statement>")); at >= 0; at = older.indexOf(QLatin1String("<statement>"), at + 1)) {
        const auto between = [&](const QString &open, const QString &close) {
            const qsizetype a = older.indexOf(open, at) + open.size();
            return older.mid(a, older.indexOf(close, a) - a);
        };
        const QString dataset = between(QStringLiteral("<dataset>"), QStringLiteral("</dataset>"));
        const QString query = between(QStringLiteral("<query>"), QStringLiteral("</query>"));
        const QString text = between(QStringLiteral("<text>\n"), QStringLiteral("\n    </text>"));
        const qsizetype ds = t.indexOf(QStringLiteral("<dataset>\n    <name>%1</name>").arg(dataset));
        if (ds < 0) return QStringLiteral("no data set ") + dataset;
        const qsizetype from = t.indexOf(u'<' + query + u'>', ds);
        const QString close = QStringLiteral("</") + query + u'>';
        const qsizetype to = from < 0 ? -1 : t.indexOf(close, from);
        if (to < 0) return QStringLiteral("no %1 of %2").arg(query, dataset);
        t.replace(from, to + close.size() - from, text);
        ++n;
    }
    if (count) *count = n;
    return df.open(QIODevice::WriteOnly) && df.write(Cp1251::encode(t)) >= 0 ? QString() : QStringLiteral("cannot write ") + datasets;
}
