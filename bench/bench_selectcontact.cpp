// "Выбор контакта" for a document from the document program on a database of
// 100 000 contacts, until the dialog is up with its first screen:
//  - a firm whose word a thousandth of the names hold: those names are read
//    through the name fragments and scored, the others listed by name;
//  - a firm whose word every name holds: every contact is read and scored.
// Beside it, in the same process, best of 3, warm, the order alternating:
//  - the work before the index by hand: a bare statement fetching every
//    contact on the same connection, each name scored by the same function,
//    the rows sorted by the score and the case-folded name into plain structs;
//  - our statements bare: the fragment statement with its fragments, every
//    row scored and sorted, and the first 64 rows of the list by name.
//   bench_selectcontact              100 000 contacts
//   VR_BENCH_CONTACTS=N ...          N contacts (a multiple of 1 000)
// The filled database is kept under /tmp/vr-bench-cache for the next run
// (VR_BENCH_NO_CACHE=1: made afresh, not kept).
#include "BenchBest.h"
#include "BenchCache.h"
#include "BenchWork.h"
#include "FbDatabase.h"
#include "FbStatement.h"
#include "FbTransaction.h"
#include "QDDBGrid.h"
#include "UdtmMain.h"
#include "UfrmSelectContact.h"
#include "UqdTextUtils.h"
#include "UqdValue.h"
#include "UqdVarUtils.h"

#include <QApplication>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>

namespace {

// A thousand made-up words, one per contact name in turn, each with two
// letters of its own in the middle, as real names' words have fragments
// that few other names share.
QString nameWord(int n) {
    return QStringLiteral("ро") + QChar(static_cast<char16_t>(u'а' + n % 32)) + QChar(static_cast<char16_t>(u'а' + n / 32 % 32)) + QStringLiteral("ка");
}

void fillContacts(const QString &db, int contacts) {
    QString words;
    for (int i = 0; i < 1000; ++i) words += QStringLiteral("      when %1 then '%2'\n").arg(i).arg(nameWord(i));
    BenchWork::execute(db, {QStringLiteral("execute block as\n"
                                           "  declare i integer = 0; declare g char(12); declare word varchar(20);\n"
                                           "begin\n"
                                           "  select first 1 \"fGroup\" from \"tUser\" where \"fObject\" not starting with '-' into :g;\n"
                                           "  while (i < %1) do begin\n"
                                           "    word = case mod(i, 1000)\n%2      end;\n"
                                           "    insert into \"tContact\" (\"fObject\", \"fGroup\", \"fName\", \"fKind\")\n"
                                           "      values ('BENCH' || lpad(:i, 7, '0'), :g, decode(mod(:i, 3), 0, 'ООО ', 1, 'ИП ', '') || 'Фирма ' || :word || ' ' || :i, '-3');\n"
                                           "    i = i + 1;\n"
                                           "  end\n"
                                           "end")
                                .arg(contacts)
                                .arg(words)});
}

struct Run {
    double ours = -1, byHand = -1, bare = -1, end = -1;
    int shown = 0, liked = 0;
    bool byIndex = false;
    QString first, firstByHand;
};

Run measure(const QString &firm) {
    Run run;
    const bool viewAll = dtmMain->CanViewAll();
    const Variant group = GetValueByPath(&dtmMain->Values(), QStringLiteral("aGroup"));
    const TqdExStringArray words = SplitWords(firm, 4);
    auto ours = [&] {
        double v = -1;
        QElapsedTimer timer;
        TfrmSelectContact::ModalHook = [&](TfrmSelectContact &d) {
            v = timer.nsecsElapsed() / 1e6;
            run.shown = d.qryContact.recordCount();
            run.byIndex = d.ListedByIndex;
            run.first = d.qryContact.fieldByName(QStringLiteral("fName"))->asString();
            // The far end of the list: every contact after the likest read up to it.
            QElapsedTimer end;
            end.start();
            d.grdContact->setFocus();
            QTest::keyClick(d.grdContact, Qt::Key_End, Qt::ControlModifier);
            BenchWork::keepBest(run.end, end.nsecsElapsed() / 1e6);
            d.btnCancel->click();
        };
        QString type, contact;
        timer.start();
        TfrmSelectContact::Execute(firm, type, contact, QStringLiteral("Счет № 1"));
        TfrmSelectContact::ModalHook = nullptr;
        return v;
    };
    auto byHand = [&] {
        return BenchBest::ms([&] {
            struct Row {
                int rel;
                QString name, object, key;
            };
            std::vector<Row> rows;
            const TextLikeness likeness(words);
            FbTransaction t(&dtmMain->dtbMain, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
            t.start();
            FbStatement st(&dtmMain->dtbMain, &t);
            st.setSql(TfrmSelectContact::ContactSql(viewAll));
            if (!viewAll) st.setParam(QStringLiteral("aGroup"), group);
            st.execute();
            for (; !st.eof(); st.next()) {
                const QString name = st.value(1).toString();
                rows.push_back({-likeness.Of(name, 4), name, st.value(0).toString(), name.toCaseFolded()});
            }
            st.close();
            t.commit();
            std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.rel != b.rel ? a.rel < b.rel : a.key < b.key; });
            run.firstByHand = rows.empty() ? QString() : rows.front().name;
        });
    };
    // Our statements alone: the fragments' rows scored and sorted, and the
    // list's first rows by name (the fragments chosen beforehand).
    QString likeSql;
    QStringList fragments;
    const bool narrowed = TfrmSelectContact::LikeNamesSql(words, viewAll, likeSql, fragments);
    dtmMain->trnRead.commit();
    auto bare = [&] {
        return BenchBest::ms([&] {
            FbTransaction t(&dtmMain->dtbMain, {QStringLiteral("read"), QStringLiteral("read_committed"), QStringLiteral("rec_version")});
            t.start();
            FbStatement st(&dtmMain->dtbMain, &t);
            const TextLikeness likeness(words);
            std::vector<std::pair<int, QString>> like;
            if (!fragments.isEmpty()) {
                st.setSql(likeSql);
                for (int i = 0; i < fragments.size(); ++i) st.setParam(QStringLiteral("f%1").arg(i), Variant(fragments[i]));
                if (!viewAll) st.setParam(QStringLiteral("aGroup"), group);
                QSet<QString> seen;
                for (st.execute(); !st.eof(); st.next()) {
                    const QString key = st.value(0).toString();
                    if (seen.contains(key)) continue;
                    seen.insert(key);
                    if (const int rel = likeness.Of(st.value(1).toString(), 4)) like.push_back({-rel, key});
                }
                st.close();
                std::stable_sort(like.begin(), like.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
            }
            run.liked = static_cast<int>(like.size());
            st.setSql(TfrmSelectContact::ContactsByNameSql(viewAll));
            if (!viewAll) st.setParam(QStringLiteral("aGroup"), group);
            st.execute();
            for (int n = 1; n < 64 && st.next();) ++n;
            st.close();
            t.commit();
        });
    };
    std::vector<double> best;
    if (narrowed)
        best = BenchBest::alternating(3, {ours, byHand, bare});
    else
        best = BenchBest::alternating(3, {ours, byHand});
    run.ours = best[0];
    run.byHand = best[1];
    if (narrowed) run.bare = best[2];
    return run;
}

} // namespace

int main(int argc, char **argv) {
    BenchWork::offscreenUnlessTold();
    QApplication app(argc, argv);
    BenchWork::messagesToStderr();
    const int contacts = BenchWork::sizeFromEnv("VR_BENCH_CONTACTS", 100000);
    QTemporaryDir dir;
    QString error = BenchWork::cachedStartedDatabase(dir.path(), QStringLiteral("selectcontact-words-%1").arg(contacts), [contacts](const QString &folder, const QString &path) {
        QString e = BenchWork::createStartedDatabase(folder, path);
        if (e.isEmpty()) fillContacts(path, contacts);
        return e;
    });
    BenchWork::Modules modules;
    if (error.isEmpty()) error = modules.start(dir.path(), dir.filePath(QStringLiteral("vr.gdb")));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const QString rare = nameWord(437) + QStringLiteral(", общество с ограниченной ответственностью");
    const QString common = QStringLiteral("Фирма, общество с ограниченной ответственностью");
    const Run a = measure(rare), b = measure(common);
    modules.stop();
    const auto ratio = [](double x, double y) { return y > 0 ? x / y : 0.0; };
    std::printf("Выбор контакта, %d contacts, a word of %d names: %s %8.1f ms   the scan by hand %8.1f ms (%.2fx)   our statements bare %8.1f ms (%.2fx)"
                "   goal < 300 ms   (first \"%s\", by hand \"%s\")\n",
                contacts, a.liked, a.byIndex ? "by index" : "scanned", a.ours, a.byHand, ratio(a.ours, a.byHand), a.bare, ratio(a.ours, a.bare), qPrintable(a.first),
                qPrintable(a.firstByHand));
    std::printf("Выбор контакта, %d contacts, a word of every name: %s %8.1f ms   the scan by hand %8.1f ms (%.2fx)   (first \"%s\", by hand \"%s\")\n", contacts,
                b.byIndex ? "by index" : "scanned", b.ours, b.byHand, ratio(b.ours, b.byHand), qPrintable(b.first), qPrintable(b.firstByHand));
    std::printf("  Ctrl+End in the dialog: %.1f ms read along the names (the rare word), %.1f ms all held (the common one)\n", a.end, b.end);
    return 0;
}
