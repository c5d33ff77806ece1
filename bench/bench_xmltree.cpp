// Load and save of a large node tree and child lookups, beside pugixml on the
// same bytes. VR_BENCH_FULL=1 for the 50 MB document.
#include "ChildPeak.h"
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QElapsedTimer>
#include <cstdio>
#include <functional>
#ifdef VR_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace {
std::unique_ptr<TqdNode> makeTree(qint64 targetBytes) {
    auto root = std::make_unique<TqdNode>(nullptr, QStringLiteral("reply"));
    qint64 approx = 0;
    int row = 0;
    while (approx < targetBytes) {
        TqdNode *r = root->AddChild(QStringLiteral("row"));
        r->AddChild(QStringLiteral("fObject"))->Content().SetString(QStringLiteral("A%1").arg(row, 11, 10, QLatin1Char('0')));
        r->AddChild(QStringLiteral("fName"))->Content().SetString(QStringLiteral("ООО \"Ромашка\" & сыновья %1").arg(row));
        r->AddChild(QStringLiteral("fNote"))->Content().SetString(QStringLiteral("Примечание, строка %1 <важно>").arg(row));
        approx += 190;
        ++row;
    }
    return root;
}

double ms(QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }

// Peak resident size of a child running body, in MB.
double childPeak(const std::function<void()> &body) {
    return ChildPeak([&] {
        body();
        return 0;
    }).peakMb;
}

// Tiny elements, where the tree's own cost is all there is: 40 MB of <a/>
// (refused at the default element limit) and the most the default takes.
void tinyElementFigures() {
    const double floor = childPeak([] {});
    for (const qint64 count : {qint64(10) << 20, qint64(999999)}) {
        const QByteArray bytes = "<?xml version=\"1.0\" encoding=\"Windows-1251\"?>\r\n<params>" + QByteArray("<a/>").repeated(count) + "</params>";
        double took = 0;
        const double peak = childPeak([&] {
            QElapsedTimer t;
            t.start();
            try {
                XmlLoadBytes(bytes);
            } catch (const EqdXmlError &) {
            }
            took = ms(t);
            std::printf("%-34s %8.1f ms\n", count > 1000000 ? "40 MB of <a/>, refused" : "999,999 <a/>, read", took);
            std::fflush(stdout);
        });
        std::printf("  peak %7.1f MB above an idle child for %5.1f MB of text: %5.1fx\n", peak - floor, bytes.size() / 1048576.0,
                    (peak - floor) / (bytes.size() / 1048576.0));
    }
}
} // namespace

// Best of 3 after one untimed pass.
template <class F>
double warmBestOf3(F run) {
    run();
    double best = -1;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        const double v = ms(t);
        if (best < 0 || v < best) best = v;
    }
    return best;
}

void line(const char *what, double ours, const char *anchorName, double anchor, const char *goal) {
    std::printf("%-24s ours %9.1f ms   %-18s %9.1f ms   ratio %5.2f   goal %s\n", what, ours, anchorName, anchor,
                anchor > 0 ? ours / anchor : 0.0, goal);
    std::fflush(stdout);
}

int main() {
    const bool full = qEnvironmentVariableIntValue("VR_BENCH_FULL") == 1;
    const qint64 size = full ? 50LL << 20 : 5LL << 20;
    tinyElementFigures();
    auto tree = makeTree(size);

    QByteArray bytes;
    const double saveMs = warmBestOf3([&] { bytes = XmlSaveBytes(tree.get()); });
    std::unique_ptr<TqdNode> back;
    // Both sides parse the same bytes from memory; the parsed tree is freed untimed.
    const double loadMs = warmBestOf3([&] {
        back.reset();
        back = XmlLoadBytes(bytes, XmlLimits{qint64(1) << 30, 20000000});   // the full document holds 1.1 million
    });
    std::printf("document: %.1f MB, %d rows; best of 3 after a warm pass\n", bytes.size() / 1048576.0, back->ChildCount());
    std::printf("TqdNode save: %8.1f ms\n", saveMs);
    std::fflush(stdout);

#ifdef VR_HAVE_PUGIXML
    // pugixml in its native encoding: the bytes as they are, no conversion pass.
    auto doc = std::make_unique<pugi::xml_document>();
    const double pugiLoadMs = warmBestOf3([&] {
        doc->reset();
        doc->load_buffer(bytes.constData(), bytes.size(), pugi::parse_default, pugi::encoding_utf8);
    });
    line("load from memory", loadMs, "pugixml", pugiLoadMs, "<= 3x");
#else
    std::printf("TqdNode load: %8.1f ms (pugixml not found, no anchor)\n", loadMs);
#endif

    TqdNode *row = back->Child(back->ChildCount() / 2);
    const QString names[3] = {QStringLiteral("fobject"), QStringLiteral("FNAME"), QStringLiteral("fNote")};
    qsizetype hits = 0;
    const double lookupMs = warmBestOf3([&] {
        for (int i = 0; i < 1000000; ++i) hits += row->ChildByName(names[i % 3])->Exists();
    });
#ifdef VR_HAVE_PUGIXML
    pugi::xml_node prow = doc->first_child().first_child();
    const char *pnames[3] = {"fObject", "fName", "fNote"};
    const double pugiLookupMs = warmBestOf3([&] {
        for (int i = 0; i < 1000000; ++i) hits += !prow.child(pnames[i % 3]).empty();
    });
    line("1M child lookups", lookupMs, "pugixml child()", pugiLookupMs, "(case-insensitive vs exact)");
#else
    std::printf("1M ChildByName: %.1f ms\n", lookupMs);
#endif
    return hits < 0;
}
