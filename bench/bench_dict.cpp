// The dictionary window, on databases the launcher made from the templates:
// - merging two contacts of 10 000 events each, beside a bare statement
//   running the same updates and the object deletion in one transaction on a
//   copy of the same database, connected beforehand (isql-fb running them is
//   printed too: weak, it starts a process and connects);
// - the window's first screen on 100 000 contacts, beside the same select of
//   identifiers and names in the same order fetched as far as the window
//   fetched, into a plain model shown by a bare QTableView.
//   bench_dict                 10 000 events per contact, 100 000 contacts
//   VR_BENCH_EVENTS=n ...      n events per contact
//   VR_BENCH_CONTACTS=n ...    n contacts for the window
#include "AppServices.h"
#include "BenchWork.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "QDDBGrid.h"
#include "RealDatabase.h"
#include "RxMemoryData.h"
#include "UdtmMain.h"
#include "UfrmDictionary.h"
#include "UqdFIB.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTableView>
#include <QTemporaryDir>
#include <cstdio>
#include <memory>

namespace {

const QString KeptContact = QStringLiteral("BENCHKEPT000");
const QString DroppedContact = QStringLiteral("BENCHDROP000");

double ms(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }

// Two contacts, each the contact and the owner of its events.
QString seedMerge(const QString &path, int events) {
    QString error = RealDb::Create(path);
    if (!error.isEmpty()) return error;
    BenchWork::execute(path, {QStringLiteral("execute block as declare i integer = 0; declare c varchar(12); declare e varchar(12); begin\n"
                                             "  for select x from (select '%2' x from rdb$database union all select '%3' from rdb$database) into :c do begin\n"
                                             "    execute procedure \"pObjectChanged\"(:c, 'Contact');\n"
                                             "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\") values (:c, '-3', :c, '-3');\n"
                                             "    i = 0;\n"
                                             "    while (i < %1) do begin\n"
                                             "      e = iif(:c = '%2', 'EVK', 'EVD') || lpad(:i, 9, '0');\n"
                                             "      execute procedure \"pObjectChanged\"(:e, 'Event');\n"
                                             "      insert into \"tEvent\" (\"fObject\", \"fContact\", \"fRef\") values (:e, :c, :c);\n"
                                             "      i = i + 1; end end end")
                                  .arg(events)
                                  .arg(KeptContact, DroppedContact)});
    return QString();
}

QString seedContacts(const QString &path, int contacts) {
    QString error = RealDb::Create(path);
    if (error.isEmpty()) BenchWork::addContacts(path, contacts);
    return error;
}

// The main data module connected to the database of folder/settings.xml.
std::unique_ptr<TdtmMain> openDataModule(const QString &folder, const QString &path, QString &error) {
    QFile f(folder + QStringLiteral("/settings.xml"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("settings.xml");
        return nullptr;
    }
    f.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\n<params><connection><path>%1</path></connection></params>")
                .arg(path)
                .toUtf8());
    f.close();
    SetProgramFolderForTests(folder);
    auto dm = std::make_unique<TdtmMain>();
    dtmMain = dm.get();
    dm->DataModuleCreate({});
    if (!dm->Connected()) {
        error = QStringLiteral("not connected");
        return nullptr;
    }
    return dm;
}

void closeDataModule(std::unique_ptr<TdtmMain> &dm) {
    dm->CloseConnection();
    dm->DataModuleDestroy();
    dm.reset();
    dtmMain = nullptr;
}

// Our merge on one copy: the window opened as the menu opens it, the two
// contacts gathered, the kept one current; only the merge is timed. The
// statements isql-fb runs for the same work come back in script.
double ourMerge(const QString &folder, const QString &path, QStringList &script, QString &error) {
    auto dm = openDataModule(folder, path, error);
    if (!dm) return -1;
    double took = -1;
    {
        TfrmDictionary d;
        d.Open(QStringLiteral("Проект / Контакт"), QStringLiteral("Project"), QStringLiteral("Contact"), QStringLiteral("Contact"));
        d.rmdJoin->AppendRecord({Variant(DroppedContact), Variant(DroppedContact)});
        d.rmdJoin->AppendRecord({Variant(KeptContact), Variant(KeptContact)});
        d.rmdJoin->SetRecNo(1);
        script.clear();
        for (const auto &c : d.JoinColumns())
            script << QStringLiteral("update \"t%1\" set \"f%2\" = '%3' where \"f%2\" = '%4'").arg(c.first, c.second, KeptContact, DroppedContact);
        for (const char *mapping : {"ext-hx7-firm", "ext-hx7-type"})
            script << QStringLiteral("update \"tRefStr\" set \"fValue\" = '%1' where \"fTable\" = '%2' and \"fValue\" = '%3'")
                          .arg(KeptContact, QLatin1String(mapping), DroppedContact);
        script << QStringLiteral("execute procedure \"pObjectDelete\"('%1', 0)").arg(DroppedContact);
        QElapsedTimer t;
        t.start();
        d.Join();
        took = ms(t);
    }
    closeDataModule(dm);
    return took;
}

// The same statements through a bare statement each, in one transaction; only
// the statements and the commit are timed.
double bareMerge(const QString &path, const QStringList &script) {
    FbDatabase db;
    db.setDatabaseName(path);
    db.open();
    QElapsedTimer t;
    t.start();
    BenchWork::execute(db, script);
    const double took = ms(t);
    db.close();
    return took;
}

qint64 countOf(const QString &path, const QString &sql) {
    FbDatabase db;
    db.setDatabaseName(path);
    db.open();
    FbTransaction t(&db);
    t.start();
    FbStatement st(&db, &t);
    st.setSql(sql);
    st.execute();
    const qint64 n = st.value(0).toInt64();
    st.close();
    t.commit();
    db.close();
    return n;
}

class PlainModel : public QAbstractTableModel {
public:
    QStringList rows;
    int rowCount(const QModelIndex & = {}) const override { return rows.size(); }
    int columnCount(const QModelIndex & = {}) const override { return 1; }
    QVariant data(const QModelIndex &i, int role) const override { return role == Qt::DisplayRole ? QVariant(rows[i.row()]) : QVariant(); }
};

} // namespace

int main(int argc, char **argv) {
    BenchWork::offscreenUnlessTold();
    QApplication app(argc, argv);
    BenchWork::messagesToStderr();
    AppServices::hooks().confirm = [](const QString &, const QString &) { return true; };
    BenchWork::binFolderUnlessTold();
    const int events = BenchWork::sizeFromEnv("VR_BENCH_EVENTS", 10000);
    const int contacts = BenchWork::sizeFromEnv("VR_BENCH_CONTACTS", 100000);
    QTemporaryDir dir, key;
    qputenv("VR_KEY_FILE", key.filePath(QStringLiteral("key")).toLocal8Bit());
    const QString folder = dir.path();
    auto fail = [](const QString &e) {
        std::fprintf(stderr, "%s\n", qPrintable(e));
        return 1;
    };

    // ---- merge -------------------------------------------------------------
    const QString base = dir.filePath(QStringLiteral("merge.gdb"));
    if (QString e = seedMerge(base, events); !e.isEmpty()) return fail(e);
    double ours = -1, bare = -1, isql = -1, isqlConnect = -1;
    QStringList script;
    for (int round = 0; round < 3; ++round) {
        const QString mine = dir.filePath(QStringLiteral("ours%1.gdb").arg(round)), theirs = dir.filePath(QStringLiteral("bare%1.gdb").arg(round)),
                      third = dir.filePath(QStringLiteral("isql%1.gdb").arg(round));
        if (!QFile::copy(base, mine) || !QFile::copy(base, theirs) || !QFile::copy(base, third)) return fail(QStringLiteral("cannot copy the database"));
        QString error;
        // Ours runs first in round 0 (the statements come from its columns),
        // then the order turns so that no side always finds a warmer cache.
        const int order[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
        for (int side : order[round]) {
            if (side == 0) BenchWork::keepBest(ours, ourMerge(folder, mine, script, error));
            else if (side == 1) BenchWork::keepBest(bare, bareMerge(theirs, script));
            else BenchWork::keepBest(isql, BenchWork::runIsql(third, script.join(QStringLiteral(";\n")) + QStringLiteral(";\ncommit;\n"), folder, true));
            if (!error.isEmpty()) return fail(error);
        }
        BenchWork::keepBest(isqlConnect, BenchWork::runIsql(third, QStringLiteral("commit;\n"), folder, true));
        for (const QString &p : {mine, theirs, third}) {
            if (countOf(p, QStringLiteral("select count(*) from \"tEvent\" where \"fContact\" = '%1' and \"fRef\" = '%1'").arg(KeptContact)) != 2 * events
                || countOf(p, QStringLiteral("select count(*) from \"tContact\" where \"fObject\" = '%1'").arg(DroppedContact)) != 0)
                return fail(QStringLiteral("the merge on %1 did not keep every event").arg(p));
        }
        QFile::remove(mine);
        QFile::remove(theirs);
        QFile::remove(third);
    }
    std::printf("%-40s %d+%d events   merge %8.1f ms   bare statements %8.1f ms   ratio %5.2f   goal <= 1.5\n", "merge two contacts", events, events,
                ours, bare, bare > 0 ? ours / bare : 0.0);
    std::printf("%-40s isql-fb %.1f ms (connect alone %.1f ms): weak, for comparison\n", "", isql, isqlConnect);
    std::fflush(stdout);

    // ---- first screen ------------------------------------------------------
    const QString many = dir.filePath(QStringLiteral("contacts.gdb"));
    if (QString e = seedContacts(many, contacts); !e.isEmpty()) return fail(e);
    QString error;
    auto dm = openDataModule(folder, many, error);
    if (!dm) return fail(error);
    PlainModel plain;
    int shownRows = 0;
    auto runWindow = [&] {
        double took = -1;
        QElapsedTimer t;
        TfrmDictionary::ModalHook = [&](TfrmDictionary &d) {
            QCoreApplication::processEvents();
            took = ms(t);
            shownRows = d.grdDict->model()->rowCount();
            d.reject();
        };
        t.start();
        TfrmDictionary::Execute(QStringLiteral("Проект / Контакт"), QStringLiteral("Project"), QStringLiteral("Contact"), QStringLiteral("Contact"));
        TfrmDictionary::ModalHook = nullptr;
        return took;
    };
    // The window's own select, fetched as far as the window fetched.
    auto runBare = [&] {
        QElapsedTimer t;
        t.start();
        plain.rows.clear();
        {
            FbStatement st(&dm->dtbMain, &dm->trnWorkRead);
            st.setAutoStartTransaction(true);
            st.setSql(QStringLiteral("select r.\"fObject\", r.\"fName\" from \"tContact\" r where r.\"fObject\" <> '-3' order by r.\"fName\""));
            st.execute();
            for (int i = 0; i < std::max(shownRows, 1) && !st.eof(); ++i, st.next()) plain.rows << st.value(1).toString();
        }
        QTableView view;
        view.resize(592, 373);
        view.setModel(&plain);
        view.show();
        QCoreApplication::processEvents();
        return ms(t);
    };
    runWindow();   // warm-up of each: fonts, styles, first paint
    runBare();
    double window = -1, bareView = -1;
    for (int round = 0; round < 3; ++round) {
        if (round % 2 == 0) {
            BenchWork::keepBest(window, runWindow());
            BenchWork::keepBest(bareView, runBare());
        } else {
            BenchWork::keepBest(bareView, runBare());
            BenchWork::keepBest(window, runWindow());
        }
    }
    // Where the time goes: the values' data set opening (its select's first rows).
    double opening = -1;
    for (int round = 0; round < 3; ++round) {
        TfrmDictionary d;
        QElapsedTimer t;
        t.start();
        d.Open(QStringLiteral("Проект / Контакт"), QStringLiteral("Project"), QStringLiteral("Contact"), QStringLiteral("Contact"));
        BenchWork::keepBest(opening, ms(t));
    }
    // ... and the plain select of identifiers and names in the same order.
    double plainFirst = -1;
    for (int round = 0; round < 3; ++round) {
        FbStatement st(&dm->dtbMain, &dm->trnWorkRead);
        st.setAutoStartTransaction(true);
        QElapsedTimer t;
        t.start();
        st.setSql(QStringLiteral("select r.\"fObject\", r.\"fName\" from \"tContact\" r where r.\"fObject\" <> '-3' order by r.\"fName\""));
        st.execute();
        for (int i = 0; i < 64 && !st.eof(); ++i) st.next();
        BenchWork::keepBest(plainFirst, ms(t));
    }
    std::printf("%-40s %d contacts   window %8.1f ms   select + bare view %8.1f ms   ratio %5.2f   goal < 200 ms (rows fetched %d)\n",
                "dictionary window, first screen", contacts, window, bareView, bareView > 0 ? window / bareView : 0.0, shownRows);
    std::printf("%-40s of which the values' data set opens in %.1f ms; a plain select of names gives 64 rows in %.1f ms\n", "", opening,
                plainFirst);
    // For comparison only: the templates give tContact no index on its names,
    // so every opening sorts all rows. The same with such an index:
    ExecCommand(dm->trnWorkWrite, QStringLiteral("create index \"IDX_BENCH_CONTACT_NAME\" on \"tContact\" (\"fName\")"));
    double indexed = -1;
    for (int round = 0; round < 3; ++round) BenchWork::keepBest(indexed, runWindow());
    std::printf("%-40s with an index on tContact.fName (not in the templates): window %.1f ms\n", "", indexed);
    closeDataModule(dm);
    return 0;
}
