// Load and save of a large node tree and child lookups, beside pugixml on the
// same bytes. VR_BENCH_FULL=1 for the 50 MB document.
#include "UqdXmlDom.h"
#include "UqdXmlParser.h"

#include <QElapsedTimer>
#include <cstdio>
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
} // namespace

int main() {
    const bool full = qEnvironmentVariableIntValue("VR_BENCH_FULL") == 1;
    const qint64 size = full ? 50LL << 20 : 5LL << 20;
    auto tree = makeTree(size);

    QElapsedTimer t;
    t.start();
    const QByteArray bytes = XmlSaveBytes(tree.get());
    const double saveMs = ms(t);

    t.restart();
    auto back = XmlLoadBytes(bytes);
    const double loadMs = ms(t);

    std::printf("document: %.1f MB, %d rows\n", bytes.size() / 1048576.0, back->ChildCount());
    std::printf("TqdNode save: %8.1f ms\n", saveMs);
    std::printf("TqdNode load: %8.1f ms\n", loadMs);

#ifdef VR_HAVE_PUGIXML
    t.restart();
    pugi::xml_document doc;
    doc.load_buffer(bytes.constData(), bytes.size(), pugi::parse_default, pugi::encoding_latin1);
    const double pugiLoadMs = ms(t);
    std::printf("pugixml load: %8.1f ms   ratio %.2fx (goal: within 3x)\n", pugiLoadMs, loadMs / pugiLoadMs);
#endif

    TqdNode *row = back->Child(back->ChildCount() / 2);
    const QString names[3] = {QStringLiteral("fobject"), QStringLiteral("FNAME"), QStringLiteral("fNote")};
    t.restart();
    qsizetype hits = 0;
    for (int i = 0; i < 1000000; ++i) hits += row->ChildByName(names[i % 3])->Exists();
    std::printf("1M ChildByName: %.1f ms (%lld found)\n", ms(t), static_cast<long long>(hits));
#ifdef VR_HAVE_PUGIXML
    pugi::xml_node prow = doc.first_child().first_child();
    const char *pnames[3] = {"fObject", "fName", "fNote"};
    t.restart();
    hits = 0;
    for (int i = 0; i < 1000000; ++i) hits += !prow.child(pnames[i % 3]).empty();
    std::printf("1M pugixml child(): %.1f ms\n", ms(t));
#endif
    return 0;
}
