// The record editor of a new project (its Contact lookup over the contacts)
// shown on a database of 100 000 contacts, beside the same on 10 contacts, in
// one run, with and without a remembered contact (one from the middle of the
// list). The third line times the lookup's list data set alone (open and first
// screen, after the dialog), the server's part of the figure.
//   bench_datadlg             100 000 contacts
//   VR_BENCH_CONTACTS=N ...   N contacts
#include "AppServices.h"
#include "BenchWork.h"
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

// A launcher-made database with that many contacts.
QString makeDatabase(const QString &path, int contacts) {
    if (QString error = BenchWork::createDatabase(path); !error.isEmpty()) return error;
    BenchWork::addContacts(path, contacts);
    return QString();
}

struct Figure {
    double ms = 0;
    double listMs = 0;   // the lookup's list data set alone: open and first screen
    int fetched = 0;
    QString shown;
};

QString run(const QString &folder, const QString &path, int contacts, bool remember, Figure &figure) {
    const QString remembered = remember ? QStringLiteral("BENCH%1").arg(contacts / 2, 7, 10, QLatin1Char('0')) : QStringLiteral("-3");
    BenchWork::Modules modules;
    const QString defaults = QStringLiteral("<defaults><datadlg><Project><Contact>%1</Contact></Project></datadlg></defaults>").arg(remembered);
    if (QString error = modules.start(folder, path, defaults); !error.isEmpty()) return error;
    TdtmMain *dm = modules.dm.get();
    TdtmWork *work = modules.work.get();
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
    return QString();
}

} // namespace

int main(int argc, char **argv) {
    BenchWork::offscreenUnlessTold();
    QApplication app(argc, argv);
    BenchWork::messagesToStderr();
    const int many = BenchWork::sizeFromEnv("VR_BENCH_CONTACTS", 100000);
    QTemporaryDir dir;
    QTemporaryDir key;
    qputenv("VR_KEY_FILE", key.filePath(QStringLiteral("key")).toLocal8Bit());
    QDir(dir.path()).mkpath(QStringLiteral("few"));
    QDir(dir.path()).mkpath(QStringLiteral("many"));
    const QString fewDb = dir.filePath(QStringLiteral("few/vr.gdb")), manyDb = dir.filePath(QStringLiteral("many/vr.gdb"));
    for (const auto &[path, n] : {std::pair{fewDb, 10}, std::pair{manyDb, many}}) {
        const QString error = makeDatabase(path, n);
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
