#include "FbClient.h"
#include "VrConnect.h"
#include "VrCreateDb.h"
#include "VrRestore.h"

#include "UqdCommandLine.h"

#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv) {
    // Whatever the starting program had open (its database among them) is
    // not the launcher's to hold.
    ::close_range(3, ~0U, 0);
    // The embedded engine asks for the next volume of a short backup on the
    // standard input: it must read its end, never wait for a terminal.
    if (!std::freopen("/dev/null", "r", stdin)) std::fclose(stdin);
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
    VrConnect::SetUpApplication();
    const QString folder = QCoreApplication::applicationDirPath();
    QString value;
    try {
        if (CommandLineParam(QStringLiteral("show-connect"), value, args) && value == QLatin1String("on"))
            return VrConnect::RunConnect(folder) ? 0 : 1;
        if (CommandLineParam(QStringLiteral("restore-db"), value, args) && value == QLatin1String("on"))
            return VrConnect::RunRestore(folder) ? 0 : 1;
    } catch (const EFbError &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Ворсиль"),
                              VrRestore::LauncherEngineMessage(QStringLiteral("Ошибка базы данных."), e));
        return 1;
    } catch (const std::exception &e) {
        QMessageBox::critical(nullptr, QStringLiteral("Ворсиль"), QString::fromUtf8(e.what()));
        return 1;
    }
    std::fprintf(stderr, "usage: vr --create-db=PATH | --show-connect=on | --restore-db=on\n");
    return 2;
}
