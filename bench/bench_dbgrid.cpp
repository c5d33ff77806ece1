// The data grid on a contacts data set beside a bare QTableView on a plain
// model of the same rows, each reading its rows inside its own timer, in the
// same run:
//   bench_dbgrid              20 000 rows (quick)
//   VR_BENCH_FULL=1 ...       100 000 rows
#include "FbStatement.h"
#include "FbTestDatabase.h"
#include "FbTransaction.h"
#include "QDDBGrid.h"
#include "UqdFIB.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTableView>
#include <cstdio>

namespace {
// A fixed three-column model whose rows the bench appends directly; beginInsertRows and
// endInsertRows are made public so the bench can tell an attached view about rows appended after
// setModel.
class PlainModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::beginInsertRows;
    using QAbstractTableModel::endInsertRows;
    // Each inner list needs at least three strings, because data() indexes columns 0 to 2 without
    // a check.
    QVector<QStringList> rows;
    int rowCount(const QModelIndex & = {}) const override { return rows.size(); }
    int columnCount(const QModelIndex & = {}) const override { return 3; }
    QVariant data(const QModelIndex &i, int role) const override {
        return role == Qt::DisplayRole ? QVariant(rows[i.row()][i.column()]) : QVariant();
    }
};

// Nanoseconds to milliseconds: 1 500 000 ns gives 1.5.
double ms(QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }
void line(const char *what, double ours, double anchor) {
    // The ratio is grid over bare view, and it prints 0 when the anchor is not positive (for
    // example an unset -1), so nothing is divided by zero or a negative.
    std::printf("%-28s grid %9.1f ms   bare view %9.1f ms   ratio %.2f\n", what, ours, anchor, anchor > 0 ? ours / anchor : 0.0);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char **argv) {
    // Keeps a platform the caller set and otherwise uses offscreen; it must happen before
    // QApplication is constructed to take effect.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // Any nonzero integer selects 100 000 rows; an unset or non-numeric value reads as 0 and gives
    // 20 000.
    const int n = qEnvironmentVariableIntValue("VR_BENCH_FULL") ? 100000 : 20000;
    // Keys are zero-padded to 12 digits, so text order matches numeric order; only row n - 5 gets
    // the searched name, so with n = 20 000 it is key 19995, and both searches pass nearly every
    // row.
    FbTestDatabase t(QString::fromUtf8(
        "create table c(\"fObject\" varchar(12) not null primary key, \"fName\" varchar(40), \"fGroup\" varchar(12));\n"
        "set term ^ ;\n"
        "execute block as declare i integer = 0; begin\n"
        "  while (i < %1) do begin\n"
        "    insert into c values(lpad(:i, 12, '0'), iif(:i = %1 - 5, 'Иванов', 'Имя ' || lpad(:i, 6, '0')), 'G1');\n"
        "    i = i + 1; end end^\n"
        "set term ; ^\n").arg(n));
    if (!t.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(t.error()));
        return 1;
    }
    std::printf("rows: %d\n", n);

    // -1 marks a figure not measured yet.
    struct Figures {
        double first = -1, end = -1, find = -1;
        void keepBest(const Figures &f) {
            // The first real value replaces -1; after that, only a smaller one replaces it (-1
            // then 12.3 gives 12.3, then 15 leaves 12.3).
            auto best = [](double &a, double b) { if (a < 0 || b < a) a = b; };
            best(first, f.first);
            best(end, f.end);
            best(find, f.find);
        }
    };
    // fetched starts at 64 and is overwritten by every grid run; the found rows stay -1 until a
    // search matches.
    int fetched = 64, foundGrid = -1, foundBare = -1;
    // The anchor reads its rows inside its timer as the grid does: as many
    // for the first screen as the grid fetched for it (its count from the
    // warm-up), the rest when it goes to the end.
    auto runBare = [&] {
        Figures f;
        PlainModel plain;
        QElapsedTimer timer;
        timer.start();
        // The transaction and statement start inside the timer, so the anchor pays for opening
        // just as the grid pays in ds.open().
        FbTransaction tr(&t.db(), {QStringLiteral("read")});
        tr.start();
        FbStatement st(&t.db(), &tr);
        st.setSql("select * from c order by \"fObject\"");
        st.execute();
        const auto fetch = [&](int upTo) {
            // A negative upTo reads to the end of the cursor; otherwise it stops once the model
            // holds upTo rows.
            for (; !st.eof() && (upTo < 0 || plain.rows.size() < upTo); st.next())
                plain.rows.append({st.value(0).toString(), st.value(1).toString(), st.value(2).toString()});
        };
        // These rows are appended before setModel, so the view needs no insert notice for them.
        fetch(fetched);
        QTableView bare;
        bare.resize(800, 600);
        bare.setModel(&plain);
        bare.show();
        app.processEvents();
        f.first = ms(timer);
        timer.restart();
        const int before = plain.rows.size();
        fetch(-1);
        // Rows appended after setModel bypass the model's signals, so the view is told afterwards;
        // the call is skipped when nothing was added, which would otherwise give a range with last
        // below first.
        if (plain.rows.size() > before) {
            plain.beginInsertRows({}, before, plain.rows.size() - 1);
            plain.endInsertRows();
        }
        bare.scrollToBottom();
        bare.setCurrentIndex(plain.index(plain.rows.size() - 1, 0));
        app.processEvents();
        f.end = ms(timer);
        // Closing and committing fall between two timings, so neither figure includes them.
        st.close();
        tr.commit();
        timer.restart();
        int found = -1;
        // Linear scan of the name column for the first case-insensitive prefix match, the same
        // test the grid's type-ahead meets.
        for (int r = 0; r < plain.rows.size() && found < 0; ++r)
            if (plain.rows[r][1].startsWith(QString::fromUtf8("Иванов"), Qt::CaseInsensitive)) found = r;
        f.find = ms(timer);
        foundBare = found;
        return f;
    };
    auto runGrid = [&] {
        Figures f;
        TqdFIBDataSet ds;
        ds.setDatabase(&t.db());
        ds.setSelectSql("select * from c order by \"fObject\"");
        QElapsedTimer timer;
        timer.start();
        ds.open();
        TQDDBGrid grid;
        grid.resize(800, 600);
        grid.SetDataSource(DataSetModelOf(&ds));
        grid.show();
        app.processEvents();
        f.first = ms(timer);
        // The number of rows the data set loaded to show its first screen; the bare run reads that
        // many, using the latest grid run's count.
        fetched = ds.recordCount();
        timer.restart();
        grid.setFocus();
        // Ctrl+End goes straight to the grid; processEvents lets the fetch and paint it causes
        // finish before the timer is read.
        QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
        QApplication::sendEvent(&grid, &end);
        app.processEvents();
        f.end = ms(timer);
        // Back to the first record with the name column selected, so the type-ahead searches names
        // from the top.
        ds.first();
        grid.SetSelectedColumn(FindGridColumn(&grid, "fName"));
        timer.restart();
        for (QChar c : QString::fromUtf8("иванов")) {
            // One key press per character; the text carries the character, while the key code is
            // left unknown.
            QKeyEvent k(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QApplication::sendEvent(&grid, &k);
        }
        app.processEvents();
        f.find = ms(timer);
        foundGrid = ds.recNo();
        ds.close();
        return f;
    };

    // One warm-up window of each kind (fonts, styles, first paint), untimed;
    // the grid's first, as the anchor reads as many rows as it fetched.
    runGrid();
    runBare();
    Figures bare, grid;
    // Rounds 0 and 2 run the bare view first and round 1 runs the grid first.
    for (int round = 0; round < 3; ++round) {
        // The order alternates so that neither side always runs second.
        if (round % 2 == 0) {
            bare.keepBest(runBare());
            grid.keepBest(runGrid());
        } else {
            grid.keepBest(runGrid());
            bare.keepBest(runBare());
        }
    }
    std::printf("best of 3, after a warm-up window, order alternating\n");
    line("open + first screen", grid.first, bare.first);
    std::printf("  rows fetched for the first screen: %d of %d\n", fetched, n);
    line("scroll to the end", grid.end, bare.end);
    line("type-ahead \"иванов\"", grid.find, bare.find);
    std::printf("  found at row %d (plain model: %d)\n", foundGrid, foundBare);
    return 0;
}
