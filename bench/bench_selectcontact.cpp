// "Выбор контакта" for a document from the document program on a database of
// 100 000 contacts: the contacts fetched, scored against the firm's name and
// sorted, until the dialog is up; beside isql-fb fetching the same names.
//   bench_selectcontact              100 000 contacts
//   VR_BENCH_CONTACTS=N ...          N contacts
#include "AppServices.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "UdtmMain.h"
#include "UfrmSelectContact.h"
#include "UqdValue.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

const char *const ContactsSql = "select c.\"fObject\", c.\"fName\" from \"tContact\" c where (c.\"fObject\" > '000000000000')";

QString makeDatabase(const QString &bin, const QString &path) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(bin + QStringLiteral("/vr"), {QStringLiteral("--create-db=") + path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return QStringLiteral("vr --create-db failed: ") + QString::fromLocal8Bit(p.readAll());
    return QString();
}

// Names of a few words each, some like the firm's.
void fillContacts(FbDatabase &db, const QString &group, int contacts) {
    FbTransaction t(&db);
    t.start();
    FbStatement st(&db, &t);
    st.setParamCheck(false);
    st.setSql(QStringLiteral("execute block as declare i integer = 0; begin\n"
                             "  while (i < %1) do begin\n"
                             "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values\n"
                             "      ('BENCH' || lpad(:i, 7, '0'), '%2',\n"
                             "       decode(mod(:i, 4), 0, 'ООО Ромашка ', 1, 'Торговый дом Лютик ', 2, 'ИП Васильев ', 'Завод Стройдеталь ') || lpad(:i, 6, '0'), '-3');\n"
                             "    i = i + 1; end end")
                  .arg(contacts)
                  .arg(group));
    st.execute();
    st.close();
    t.commit();
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppServices::hooks().messageBox = [](const QString &text, const QString &, AppServices::Icon) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    const int contacts = qEnvironmentVariableIsSet("VR_BENCH_CONTACTS") ? qEnvironmentVariableIntValue("VR_BENCH_CONTACTS") : 100000;
    const QString bin = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../bin"));
    QTemporaryDir dir, key;
    qputenv("VR_KEY_FILE", key.filePath(QStringLiteral("key")).toLocal8Bit());
    const QString db = dir.filePath(QStringLiteral("vr.gdb"));
    if (const QString error = makeDatabase(bin, db); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QFile settings(dir.filePath(QStringLiteral("settings.xml")));
    settings.open(QIODevice::WriteOnly);
    settings.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>").arg(db).toUtf8());
    settings.close();
    SetProgramFolderForTests(dir.path());

    double oursBest = 1e18;
    int shown = 0;
    QString first;
    {
        auto dm = std::make_unique<TdtmMain>();
        dtmMain = dm.get();
        dm->DataModuleCreate({});
        if (!dm->Connected()) return 1;
        fillContacts(dm->dtbMain, GetValueByPath(&dm->Values(), QStringLiteral("aGroup")).toString().trimmed(), contacts);
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer timer;
            TfrmSelectContact::ModalHook = [&](TfrmSelectContact &d) {
                oursBest = std::min(oursBest, timer.nsecsElapsed() / 1e6);
                shown = d.qryContact.recordCount();
                first = d.qryContact.fieldByName(QStringLiteral("fName"))->asString();
                d.btnCancel->click();
            };
            QString type, contact;
            timer.start();
            TfrmSelectContact::Execute(QStringLiteral("Ромашка, общество с ограниченной ответственностью"), type, contact, QStringLiteral("Счет № 1"));
        }
        TfrmSelectContact::ModalHook = nullptr;
        dm->CloseConnection();
        dm->DataModuleDestroy();
        dtmMain = nullptr;
    }

    const QString isql = QStandardPaths::findExecutable(QStringLiteral("isql-fb"));
    if (isql.isEmpty()) {
        std::printf("Выбор контакта, %d contacts: %.1f ms (%d rows, first \"%s\"); isql-fb missing, no anchor\n", contacts, oursBest, shown, qPrintable(first));
        return 0;
    }
    QFile sql(dir.filePath(QStringLiteral("fetch.sql")));
    sql.open(QIODevice::WriteOnly);
    sql.write(QByteArray("set heading off;\n") + ContactsSql + ";\n");
    sql.close();
    double isqlBest = 1e18;
    for (int round = 0; round < 3; ++round) {
        QProcess q;
        QElapsedTimer timer;
        timer.start();
        q.start(isql, {QStringLiteral("-q"), QStringLiteral("-ch"), QStringLiteral("UTF8"), QStringLiteral("-i"), sql.fileName(), QStringLiteral("-o"),
                       QStringLiteral("/dev/null"), db});
        q.waitForFinished(-1);
        isqlBest = std::min(isqlBest, timer.nsecsElapsed() / 1e6);
    }
    std::printf("Выбор контакта, %d contacts (fetch, score, sort, shown) %8.1f ms   isql-fb fetching the names %8.1f ms   ratio %5.2f   goal <= 2 and < 1000 ms"
                "   (%d rows, first \"%s\")\n",
                contacts, oursBest, isqlBest, isqlBest > 0 ? oursBest / isqlBest : 0.0, shown, qPrintable(first));
    return 0;
}
