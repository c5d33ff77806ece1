// Applies one exchange packet file to a station database, for the tests that
// kill a process in the middle of an import.
#include "ReplyStations.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: vr_reply_apply <database> <packet>\n");
        return 2;
    }
    try {
        FbDatabase db;
        db.setDatabaseName(args[1]);
        db.setUserName(QStringLiteral("SYSDBA"));
        db.open();
        std::unique_ptr<TqdNode> scheme = ReplyStations::loadScheme(db);
        QFile packet(args[2]);
        if (!packet.open(QIODevice::ReadOnly)) throw Exception(packet.errorString());
        std::printf("applying\n");
        std::fflush(stdout);
        {
            TprgReply reply(scheme.get(), false, QString(), QStringLiteral("user"), &db);
            reply.ReadFrom(packet);
        }
        db.close();
        std::printf("done\n");
        return 0;
    } catch (const Exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
