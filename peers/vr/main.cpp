#include "FbClient.h"
#include "VrConnect.h"
#include "VrCreateDb.h"
#include "VrRestore.h"

#include "UqdCommandLine.h"
#include "WorkFiles.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {
const char *const kUsage =
    "usage: vr --create-db=PATH | --show-connect=on | --restore-db=on\n"
    "  --create-db=PATH   makes a database from the templates at PATH\n"
    "  --show-connect=on  chooses or creates the database of settings.xml\n"
    "  --restore-db=on    restores a backup (.gbk) into that database\n"
    "Both start vrmain of the launcher's folder when they are done; the restore\n"
    "also when cancelled or refused, if vrmain started the launcher.\n"
    "With VR_RESTORE_FILE=FILE the restore takes FILE without asking and prints\n"
    "its messages on the error output; it needs no screen.\n"
    "Exit status: 0 done, 1 cancelled, refused or failed, 2 wrong arguments.\n";
} // namespace

int main(int argc, char **argv) {
    // The engine goes down before the exit handlers run, whatever path ends
    // the launcher (see FbClient::shutdownEngines).
    struct EngineDown {
        ~EngineDown() { FbClient::shutdownEngines(); }
    } engineDown;
    // Whatever the starting program had open (its database among them) is
    // not the launcher's to hold.
    ::close_range(3, ~0U, 0);
    // The embedded engine asks for the next volume of a short backup on the
    // standard input: it must read its end, never wait for a terminal.
    if (!std::freopen("/dev/null", "r", stdin)) std::fclose(stdin);
    QString path;
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args.contains(QLatin1String("--help")) || args.contains(QLatin1String("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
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
    QString value;
    const bool connect = CommandLineParam(QStringLiteral("show-connect"), value, args) && value == QLatin1String("on");
    const bool restore = !connect && CommandLineParam(QStringLiteral("restore-db"), value, args) && value == QLatin1String("on");
    if (!connect && !restore) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The unattended restore shows nothing: no screen is needed.
    if (restore && qEnvironmentVariableIsSet("VR_RESTORE_FILE") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")
        && !qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    VrConnect::SetUpApplication();
    const QString folder = QCoreApplication::applicationDirPath();
    bool done = false;
    try {
        const QString database = VrConnect::ConnectionPath(folder);
        RemoveLeftoverWorkFiles(database.isEmpty() ? QDir(folder).filePath(QStringLiteral("vr.gdb")) : database);
        done = connect ? VrConnect::RunConnect(folder) : VrConnect::RunRestore(folder);
    } catch (const EFbError &e) {
        VrConnect::Tell(QMessageBox::Critical, VrRestore::LauncherEngineMessage(QStringLiteral("Ошибка базы данных."), e));
    } catch (const std::exception &e) {
        VrConnect::Tell(QMessageBox::Critical, QString::fromUtf8(e.what()));
    }
    // The main program ended to let the launcher restore: it comes back
    // whatever the restore did. Done, the launcher waited for the database to
    // be free; cancelled, the main program may still be ending. A cancelled
    // choice does not bring it back: without a database it would ask again.
    if (done)
        VrConnect::StartMainProgramAgain(folder, 0);
    else if (restore && VrConnect::StartedByMainProgram())
        VrConnect::StartMainProgramAgain(folder, 5000);
    return done ? 0 : 1;
}
