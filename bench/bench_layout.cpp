// Layout of a 300-field table (goal: under 1 ms), beside the bare measuring of
// its captions with QFontMetrics (the layout sums cached advances per
// character instead, so it can come out below its anchor).
// Usage: bench_layout [--full]   (or VR_BENCH_FULL=1)
#include "BenchBest.h"
#include "UqdLayout.h"
#include "UqdXmlParser.h"

#include <QElapsedTimer>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <cstdio>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const bool full = app.arguments().contains(QStringLiteral("--full")) || qEnvironmentVariableIsSet("VR_BENCH_FULL");
    const int rounds = full ? 5000 : 300;

    static const char *types[] = {"string_s", "string_m", "datetime", "refstr", "ref", "integer", "boolean", "time", "enum_combo", "string_l"};
    QString fields;
    for (int i = 0; i < 300; ++i) {
        const QString layout = QStringLiteral("%1:%2").arg(i / 30).arg(i % 3);
        fields += QStringLiteral("<field><name>F%1</name><type>%2</type><caption>поле номер %1</caption><layout>%3@%4</layout></field>")
                      .arg(i).arg(QLatin1String(types[i % 10])).arg(layout).arg(i % 7);
    }
    auto table = XmlLoadString(QStringLiteral("<?xml version=\"1.0\"?><table><name>Big</name><fields>%1</fields><layout/></table>").arg(fields));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(12);
    const QFontMetrics fm(font);

    // Each side a batch of rounds (its mean per round), best of 5 batches, the
    // order alternating: one batch is short enough that another build on the
    // machine often falls into it.
    int sink = 0;
    TqdNode *list = table->ChildByName(QStringLiteral("fields"));
    auto layoutBatch = [&] {
        return BenchBest::ms([&] {
                   for (int r = 0; r < rounds; ++r) {
                       TqdLayout layout(table.get(), {}, 8, fm, nullptr);
                       sink += layout.Width();
                   }
               }) * 1000.0 / rounds;
    };
    auto measureBatch = [&] {
        return BenchBest::ms([&] {
                   for (int r = 0; r < rounds; ++r)
                       for (int i = 0; i < list->ChildCount(); ++i)
                           sink += fm.horizontalAdvance(CapitalizeFirst(list->Child(i)->ChildByName(QStringLiteral("caption"))->Content().AsString()));
               }) * 1000.0 / rounds;
    };
    const std::vector<double> best = BenchBest::alternating(5, {layoutBatch, measureBatch});
    const double layoutUs = best[0], measureUs = best[1];

    std::printf("layout of 300 fields   ours %8.1f us   measuring its captions %8.1f us   ratio %5.2f   goal < 1000 us (%s; best of 5 batches of %d)\n",
                layoutUs, measureUs, layoutUs / measureUs, layoutUs < 1000.0 ? "met" : "missed", rounds);
    return sink == 42 ? 1 : 0;
}
