#pragma once
// Best of N for sides measured in turns: round r starts with side r (mod the
// number of sides) and goes round, so that load, caches and the engine's page
// cache fall on every side alike. A side returns its time in ms; a negative
// time is a failed run and never becomes a figure (a side that never succeeds
// stays at -1).
#include <QElapsedTimer>

#include <functional>
#include <vector>

namespace BenchBest {

template <typename F> double ms(F &&f) {
    QElapsedTimer t;
    t.start();
    f();
    return t.nsecsElapsed() / 1e6;
}

// warmUp runs every side once, untimed, before the rounds.
inline std::vector<double> alternating(int rounds, const std::vector<std::function<double()>> &sides, bool warmUp = true) {
    const int n = int(sides.size());
    std::vector<double> best(n, -1);
    if (warmUp)
        for (const auto &side : sides) side();
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < n; ++k) {
            const int i = (r + k) % n;
            const double v = sides[i]();
            if (v >= 0 && (best[i] < 0 || v < best[i])) best[i] = v;
        }
    return best;
}

} // namespace BenchBest
