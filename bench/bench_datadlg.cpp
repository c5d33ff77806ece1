// The record editor of a new project (its Contact lookup over the contacts)
// shown on a database of 100 000 contacts, beside the same on 10 contacts, in
// one run, with and without a remembered contact (one from the middle of the
// list). The third line times the lookup's list data set alone (open and first
// screen, after the dialog), the server's part of the figure.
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
    double listMs = 0;   // the lookup's list data set alone: open and first screen
    int fetched = 0;
    QString shown;
};

QString run(const QString &folder, const QString &path, int contacts, bool remember, Figure &figure) {
    QFile f(folder + QStringLiteral("/settings.xml"));
    if (!f.open(QIODevice::WriteOnly)) return QStringLiteral("settings.xml");
    const QString remembered = remember ? QStringLiteral("BENCH%1").arg(contacts / 2, 7, 10, QLatin1Char('0')) : QStringLiteral("-3");
    f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection>"
                           "<defaults><datadlg><Project><Contact>%2</Contact></Project></datadlg></defaults></params>")
                .arg(path, remembered)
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
    FbDataSet &projects = work->qryProject;
    dm->BindVariables(projects);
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
    // The dialog goes once control is back in the loop, as in the program:
    // here, not inside the next run's measured dialog.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    {
        TqdFIBDataSet list;
        list.setDatabase(&dm->dtbMain);
        list.setTransaction(&dm->trnWorkRead);
        dm->AssignDataSetSQL(list, dm->FindDataset(QStringLiteral("Contact"), QStringLiteral("_DlgCombo")));
        QElapsedTimer t;
        t.start();
        list.open();
        figure.listMs = t.nsecsElapsed() / 1e6;
        list.close();
    }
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
    // Best of 3 rounds, the sizes alternating, after one warm-up of each.
    Figure few, lots, fewNone, lotsNone;
    const QString fewDir = dir.filePath(QStringLiteral("few")), manyDir = dir.filePath(QStringLiteral("many"));
    for (int round = 0; round < 4; ++round) {
        for (auto [folder, path, n, remember, best] : {std::tuple{fewDir, fewDb, 10, true, &few}, std::tuple{manyDir, manyDb, many, true, &lots},
                                                       std::tuple{fewDir, fewDb, 10, false, &fewNone},
                                                       std::tuple{manyDir, manyDb, many, false, &lotsNone}}) {
            Figure figure;
            const QString error = run(folder, path, n, remember, figure);
            if (!error.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            if (round > 0 && (best->ms <= 0 || figure.ms < best->ms)) *best = figure;
            if (round > 0 && (best->listMs <= 0 || figure.listMs < best->listMs)) best->listMs = figure.listMs;
        }
    }
    auto line = [many](const char *what, const Figure &m, const Figure &f) {
        std::printf("%-34s %d contacts %7.1f ms   10 contacts %6.1f ms   ratio %5.2f   lookup rows fetched %d of %d, shows \"%s\"\n", what, many,
                    m.ms, f.ms, f.ms > 0 ? m.ms / f.ms : 0.0, m.fetched, many, qPrintable(m.shown));
    };
    line("new project, no remembered contact", lotsNone, fewNone);
    line("new project, remembered contact", lots, few);
    std::printf("%-34s %d contacts %7.2f ms   10 contacts %6.2f ms   ratio %5.2f\n", "lookup list alone, open", many, lotsNone.listMs, fewNone.listMs,
                fewNone.listMs > 0 ? lotsNone.listMs / fewNone.listMs : 0.0);
    std::printf("goal: ratio <= 1.50 and under 300 ms\n");
    return 0;
}
