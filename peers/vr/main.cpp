#include "VrConnect.h"
#include "VrCreateDb.h"

#include "UqdCommandLine.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>

int main(int argc, char **argv) {
    QString path;
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    // Making the default database needs no screen.
    if (CommandLineParam(QStringLiteral("create-db"), path, args)) {
        QCoreApplication app(argc, argv);
        try {
            VrCreateDb::Options o;
            o.templatesFolder = VrCreateDb::TemplatesFolder(QCoreApplication::applicationDirPath());
            o.log = [](const QString &line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
            VrCreateDb::Create(path, o);
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vr: %s\n", e.what());
            return 1;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ворсиль"));
    const QString folder = QCoreApplication::applicationDirPath();
    QString value;
    try {
        if (CommandLineParam(QStringLiteral("show-connect"), value, args) && value == QLatin1String("on"))
            return VrConnect::RunConnect(folder) ? 0 : 1;
        if (CommandLineParam(QStringLiteral("restore-db"), value, args) && value == QLatin1String("on"))
            return VrConnect::RunRestore(folder) ? 0 : 1;
    } catch (const std::exception &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Ворсиль"), QString::fromUtf8(e.what()));
        return 1;
    }
    std::fprintf(stderr, "usage: vr --create-db=PATH | --show-connect=on | --restore-db=on\n");
    return 2;
}
