// The record editor of a new project (its Contact lookup over the contacts)
// shown on a database of 100 000 contacts, beside the same on 10 contacts, in
// one run. The lookup remembers a contact from the middle of the list.
//   bench_datadlg             100 000 contacts
//   VR_BENCH_CONTACTS=N ...   N contacts
#include "AppServices.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "New_Lookup.h"
#include "UdtmMain.h"
#include "UdtmWork.h"
#include "UfrmDataDlg.h"
#include "UqdFIB.h"
#include "UqdLayout.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

class TfrmBenchProject : public TfrmDataDlg {
public:
    using TfrmDataDlg::TfrmDataDlg;
    QString TableName() const override { return QStringLiteral("Project"); }
};

QString makeDatabase(const QString &bin, const QString &path, int contacts) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(bin + QStringLiteral("/vr"), {QStringLiteral("--create-db=") + path});
    if (!p.waitForFinished(120000) || p.exitCode() != 0) return QStringLiteral("vr --create-db failed: ") + QString::fromLocal8Bit(p.readAll());
    FbDatabase db;
    db.setDatabaseName(path);
    db.open();
    FbTransaction t(&db);
    t.start();
    FbStatement st(&db, &t);
    st.setParamCheck(false);
    st.setSql(QStringLiteral("execute block as declare i integer = 0; begin\n"
                             "  while (i < %1) do begin\n"
                             "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values\n"
                             "      ('BENCH' || lpad(:i, 7, '0'), '-3', 'Фирма ' || lpad(:i, 6, '0'), '-3');\n"
                             "    i = i + 1; end end")
                  .arg(contacts));
    st.execute();
    st.close();
    t.commit();
    db.close();
    return QString();
}

struct Figure {
    double ms = 0;
    int fetched = 0;
    QString shown;
};

QString run(const QString &folder, const QString &path, int contacts, Figure &figure) {
    QFile f(folder + QStringLiteral("/settings.xml"));
    if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("settings.xml");
    f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection>"
                           "<defaults><datadlg><Project><Contact>BENCH%2</Contact></Project></datadlg></defaults></params>")
                .arg(path, QStringLiteral("%1").arg(contacts / 2, 7, 10, QLatin1Char('0')))
                .toUtf8());
    f.close();
    SetProgramFolderForTests(folder);
    auto dm = std::make_unique<TdtmMain>();
    dtmMain = dm.get();
    dm->DataModuleCreate({});
    if (!dm->Connected()) return QStringLiteral("not connected");
    auto work = std::make_unique<TdtmWork>();
    dtmWork = work.get();
    work->DataModuleCreate();
    TqdFIBDataSet projects;
    projects.setDatabase(&dm->dtbMain);
    projects.setTransaction(&dm->trnWorkRead);
    projects.setUpdateTransaction(&dm->trnWorkWrite);
    dm->LoadDataSetSQL(projects, QStringLiteral("Project"));
    dm->BindVariables(projects);
    projects.OnNewRecord = [](FbDataSet &d) { dtmMain->AssignNewID(d, QStringLiteral("fObject")); };
    projects.open();

    QElapsedTimer timer;
    TfrmDataDlg::ModalHook = [&](TfrmDataDlg &d) {
        figure.ms = timer.nsecsElapsed() / 1e6;
        auto *combo = qobject_cast<TNewDBLookupComboBox *>(d.Layout->RowByName(QStringLiteral("Contact"))->Editor());
        figure.shown = combo->Text();
        figure.fetched = combo->ListSource()->rowCount();
        d.btnCancel->click();
    };
    timer.start();
    TfrmDataDlg::Execute<TfrmBenchProject>(&projects, true);
    TfrmDataDlg::ModalHook = nullptr;
    projects.close();
    work.reset();
    dm->CloseConnection();
    dm->DataModuleDestroy();
    return QString();
}

} // namespace

int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    AppServices::hooks().messageBox = [](const QString &text, const QString &, AppServices::Icon) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    const int many = qEnvironmentVariableIsSet("VR_BENCH_CONTACTS") ? qEnvironmentVariableIntValue("VR_BENCH_CONTACTS") : 100000;
    const QString bin = QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(QStringLiteral("../../bin"));
    QTemporaryDir dir;
    QTemporaryDir key;
    qputenv("VR_KEY_FILE", key.filePath(QStringLiteral("key")).toLocal8Bit());
    QDir(dir.path()).mkpath(QStringLiteral("few"));
    QDir(dir.path()).mkpath(QStringLiteral("many"));
    const QString fewDb = dir.filePath(QStringLiteral("few/vr.gdb")), manyDb = dir.filePath(QStringLiteral("many/vr.gdb"));
    for (const auto &[path, n] : {std::pair{fewDb, 10}, std::pair{manyDb, many}}) {
        const QString error = makeDatabase(bin, path, n);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    Figure few, lots, warm;
    for (auto [folder, path, n, figure] : {std::tuple{dir.filePath(QStringLiteral("few")), fewDb, 10, &warm},
                                           std::tuple{dir.filePath(QStringLiteral("few")), fewDb, 10, &few},
                                           std::tuple{dir.filePath(QStringLiteral("many")), manyDb, many, &lots}}) {
        const QString error = run(folder, path, n, *figure);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
    }
    std::printf("new project's dialog shown: %d contacts %.1f ms   10 contacts %.1f ms   ratio %.2f\n", many, lots.ms, few.ms,
                few.ms > 0 ? lots.ms / few.ms : 0.0);
    std::printf("  Contact lookup: %d of %d rows fetched, shows \"%s\" (10 contacts: %d rows, \"%s\")\n", lots.fetched, many,
                qPrintable(lots.shown), few.fetched, qPrintable(few.shown));
    return 0;
}
