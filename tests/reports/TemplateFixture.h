#pragma once
// A database made by the launcher, the main and report data modules over it,
// and helpers that write template archives and read results back with the
// Python readers of the formats.
#include "AppServices.h"
#include "Cp1251.h"
#include "RealDatabase.h"
#include "TestFiles.h"
#include "UclsZipStream.h"
#include "UdtmMain.h"
#include "UdtmReport.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <utility>
#include <vector>

struct TemplateDatabase {
    QTemporaryDir keyDir;
    QTemporaryDir dir;
    std::unique_ptr<TdtmMain> dm;
    std::unique_ptr<TdtmReport> report;
    QStringList messages;

    // Empty on success.
    QString Open() {
        qputenv("VR_KEY_FILE", keyDir.filePath(QStringLiteral("key")).toLocal8Bit());
        AppServices::hooks().messageBox = [this](const QString &text, const QString &, AppServices::Icon) { messages << text; };
        const QString db = dir.filePath(QStringLiteral("vr.gdb"));
        const QString error = RealDb::CreateCopy(db);
        if (!error.isEmpty()) return error;
        QFile f(dir.filePath(QStringLiteral("settings.xml")));
        if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("settings.xml");
        f.write(Cp1251::encode(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n"
                                              "<params><connection><path>%1</path></connection></params>").arg(db)));
        f.close();
        SetProgramFolderForTests(dir.path());
        dm = std::make_unique<TdtmMain>();
        dtmMain = dm.get();
        dm->DataModuleCreate({});
        if (!dm->Connected()) return QStringLiteral("not connected");
        report = std::make_unique<TdtmReport>();
        report->DataModuleCreate();
        return QString();
    }
    void Close() {
        if (report) report->DataModuleDestroy();
        report.reset();
        if (dm) {
            dm->CloseConnection();
            dm->DataModuleDestroy();
        }
        dtmMain = nullptr;
        dm.reset();
    }
};

// An archive of (name, bytes) entries in the given order.
inline void writeZip(const QString &path, const std::vector<std::pair<QString, QByteArray>> &entries) {
    TZipFile zip(path, TZipFile::zfWrite);
    for (const auto &[name, data] : entries) {
        TZipStream s(zip, TZipStream::zsWrite, name);
        s.WriteAll(data);
        s.Close();
    }
    zip.Close();
}

inline QByteArray zipEntry(const QString &path, const QString &name) {
    TZipFile zip(path, TZipFile::zfRead);
    std::unique_ptr<TZipStream> s(zip.OpenEntry(name));
    return s->ReadAll();
}

// A Python script on the system interpreter (where Debian's modules are);
// its standard output, or the error text prefixed with "ERROR:".
inline QString runPython(const QString &script, const QStringList &args) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
    if (!p.waitForFinished(60000)) return QStringLiteral("ERROR: python did not finish");
    if (p.exitCode() != 0) return QStringLiteral("ERROR: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput());
}
