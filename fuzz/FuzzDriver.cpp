/*
 * Runs the one fuzz target whose Target() is linked in, over seeds and mutated inputs. main either
 * replays a single file, or reads every file of the corpus folder as a seed, runs each seed once,
 * then runs Mutator output until the time budget is spent. Each run has a ten-second alarm, and
 * the input in flight is kept in g_current. That lets the sanitizer death callback or the alarm
 * handler write it to the findings folder through saveCurrent. Exceptions derived from
 * std::exception count as ordinary rejections.
 */
#include "FuzzDriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>
#include <unistd.h>

extern "C" void __sanitizer_set_death_callback(void (*callback)());

namespace {
// Set before each run; read by saveCurrent, which may run from a signal handler or the sanitizer's
// death callback.
QByteArray g_current;
QString g_findings;
long g_tried = 0;

// Writes the input being read when the process dies, so it can be replayed.
void saveCurrent() {
    // Only the first call writes, so a second report during the same death does not write the file
    // again.
    static bool saved = false;
    if (saved) return;
    saved = true;
    // For findings folder out and target xml the file is out/xml-crash.bin, so a later finding of
    // the same target replaces it.
    const QByteArray path = QFile::encodeName(g_findings + QStringLiteral("/%1-crash.bin").arg(QLatin1String(Target().name)));
    if (FILE *f = std::fopen(path.constData(), "wb")) {
        std::fwrite(g_current.constData(), 1, size_t(g_current.size()), f);
        std::fclose(f);
    }
    std::fprintf(stderr, "fuzz %s: finding after %ld inputs, saved as %s\n", Target().name, g_tried, path.constData());
}

void onSignal(int sig) {
    saveCurrent();
    if (sig == SIGALRM) std::fprintf(stderr, "fuzz %s: an input took too long\n", Target().name);
    // Back to the default action and raised again so the process ends by the signal; a timeout is
    // raised as SIGABRT instead.
    std::signal(sig, SIG_DFL);
    std::raise(sig == SIGALRM ? SIGABRT : sig);
}

class Mutator {
public:
    Mutator(unsigned seed, const std::vector<QByteArray> &corpus, const std::vector<QByteArray> &tokens)
        : m_rng(seed), m_corpus(corpus), m_tokens(tokens) {}

    QByteArray Next() {
        QByteArray d = m_corpus[pick(m_corpus.size())];
        const int rounds = 1 + int(pick(8));
        for (int r = 0; r < rounds; ++r) mutate(d);
        // Several rounds of repeats can grow an input past this; whatever lies beyond 1 MiB is cut
        // off.
        if (d.size() > MaxSize) d.truncate(MaxSize);
        return d;
    }

private:
    static constexpr qsizetype MaxSize = 1 << 20;
    size_t pick(size_t n) { return n ? size_t(m_rng() % n) : 0; }
    // An offset from 0 to the size inclusive, so inserts can append; cases that index take it
    // modulo the size, e.g. 10 becomes 0 for a 10-byte input.
    qsizetype pos(const QByteArray &d) { return qsizetype(pick(size_t(d.size()) + 1)); }

    void mutate(QByteArray &d) {
        switch (pick(9)) {
        case 0:   // flip a bit
            if (!d.isEmpty()) d[pos(d) % d.size()] ^= char(1 << pick(8));
            break;
        case 1: {   // an interesting byte
            static const char bytes[] = {0, 1, '\x7f', '\x80', '\xff', '<', '>', '/', '"', '\'', '[', ']', '(', ')', '\r', '\n', ';', ':', '#', '&'};
            if (!d.isEmpty()) d[pos(d) % d.size()] = bytes[pick(sizeof bytes)];
            break;
        }
        case 2: {   // cut a stretch
            const qsizetype at = pos(d);
            d.remove(at, qsizetype(pick(64)) + 1);
            break;
        }
        case 3: {   // repeat a stretch, sometimes many times
            if (d.isEmpty()) break;
            const qsizetype at = pos(d) % d.size();
            const QByteArray piece = d.mid(at, qsizetype(pick(32)) + 1);
            // One time in four the piece is repeated 1 to 2000 times, otherwise 1 to 4 times.
            const int times = pick(4) == 0 ? 1 + int(pick(2000)) : 1 + int(pick(4));
            d.insert(pos(d), piece.repeated(times));
            break;
        }
        case 4:
        case 5:   // a token of the format
            if (!m_tokens.empty()) {
                const QByteArray &t = m_tokens[pick(m_tokens.size())];
                // One time in eight the token goes in 1 to 5000 times over.
                d.insert(pos(d), pick(8) == 0 ? t.repeated(1 + int(pick(5000))) : t);
            }
            break;
        case 6: {   // a number that is big, small or at an edge
            static const char *numbers[] = {"0", "-1", "9223372036854775807", "-9223372036854775808", "2147483648",
                                            "1e308", "100000000000000000000", "4294967296", "65536", "-0", "0.5"};
            d.insert(pos(d), numbers[pick(std::size(numbers))]);
            break;
        }
        case 7: {   // splice in part of another seed
            const QByteArray &o = m_corpus[pick(m_corpus.size())];
            if (o.isEmpty()) break;
            const qsizetype at = qsizetype(pick(size_t(o.size())));
            d.insert(pos(d), o.mid(at, qsizetype(pick(256)) + 1));
            break;
        }
        default:   // shorten
            d.truncate(pos(d));
            break;
        }
    }

    std::mt19937 m_rng;
    const std::vector<QByteArray> &m_corpus;
    const std::vector<QByteArray> &m_tokens;
};
} // namespace

// fuzz_<target> CORPUS_DIR FINDINGS_DIR [SECONDS] [SEED]
// fuzz_<target> --replay FILE
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const FuzzTarget &t = Target();
    // Replay runs the target once, outside the alarm and the exception catch, so any failure shows
    // as it happens.
    if (args.size() == 3 && args[1] == u"--replay") {
        QFile f(args[2]);
        if (!f.open(QIODevice::ReadOnly)) return 2;
        t.run(f.readAll());
        std::printf("fuzz %s: %s read without a finding\n", t.name, qPrintable(args[2]));
        return 0;
    }
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR FINDINGS_DIR [SECONDS] [SEED] | --replay FILE\n", argv[0]);
        return 2;
    }
    g_findings = args[2];
    QDir().mkpath(g_findings);
    // Text that is not a number reads as 0, so no mutated inputs run, only the seeds.
    const double seconds = args.size() > 3 ? args[3].toDouble() : 10;
    const unsigned seed = args.size() > 4 ? args[4].toUInt() : 1;

    std::vector<QByteArray> corpus;
    // Sorted by name so the same corpus and seed give the same sequence of inputs.
    for (const QFileInfo &fi : QDir(args[1]).entryInfoList(QDir::Files, QDir::Name)) {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly)) corpus.push_back(f.readAll());
    }
    if (corpus.empty()) corpus.push_back(QByteArray());

    // The sanitizers report crashes, traps and aborts (on their own signal
    // stack, so a stack overflow is reported too) and then call back here.
    __sanitizer_set_death_callback(saveCurrent);
    std::signal(SIGALRM, onSignal);

    Mutator mutator(seed, corpus, t.tokens);
    QElapsedTimer clock;
    clock.start();
    auto runOne = [&](const QByteArray &input) {
        g_current = input;
        alarm(10);
        try {
            t.run(input);
        } catch (const std::exception &) {
        }
        alarm(0);
        ++g_tried;
    };
    for (const QByteArray &seedInput : corpus) runOne(seedInput);
    while (clock.elapsed() < qint64(seconds * 1000)) runOne(mutator.Next());
    std::printf("fuzz %s: %ld inputs in %.0f s from %zu seeds (seed %u), no findings\n", t.name, g_tried,
                clock.elapsed() / 1000.0, corpus.size(), seed);
    return 0;
}
