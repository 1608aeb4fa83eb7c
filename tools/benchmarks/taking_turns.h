#pragma once

// A benchmark row that measures a subject against its reference with both
// sides taking turns within one run, one of each a round, so that a shared
// machine's changing load falls on both alike; rows run one after the other
// drift apart with it.

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace turns {

inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Paired {
    double ratio = 0;  // median of the per-round ratios, subject / reference
    double subjectMs = 0;
    double referenceMs = 0;
    size_t rounds = 0;
};

// The rows' results by name, for the summary at the end.
inline std::map<std::string, Paired>& results() {
    static std::map<std::string, Paired> paired;
    return paired;
}

template <typename Work>
double timedMs(Work& work, bool& ok) {
    const auto start = std::chrono::steady_clock::now();
    ok = work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Runs subject and reference once a round, swapping their order every round
// so that neither always runs on the other's warm caches. Each returns false
// when it failed, which ends the row with `failure`.
template <typename Subject, typename Reference>
void take(benchmark::State& state, const std::string& key, Subject subject, Reference reference,
          const char* failure = "a side failed") {
    std::vector<double> subjectMs, referenceMs, ratios;
    bool referenceFirst = false;
    for (auto _ : state) {
        bool subjectOk = true, referenceOk = true;
        double r = 0;
        if (referenceFirst) r = timedMs(reference, referenceOk);
        const double s = timedMs(subject, subjectOk);
        if (!referenceFirst) r = timedMs(reference, referenceOk);
        referenceFirst = !referenceFirst;
        if (!subjectOk || !referenceOk) {
            state.SkipWithError(failure);
            break;
        }
        subjectMs.push_back(s);
        referenceMs.push_back(r);
        ratios.push_back(s / r);
    }
    if (ratios.empty()) return;
    const Paired paired{median(ratios), median(subjectMs), median(referenceMs), ratios.size()};
    results()[key] = paired;
    state.counters["ratio"] = paired.ratio;
    state.counters["subject_ms"] = paired.subjectMs;
    state.counters["reference_ms"] = paired.referenceMs;
}

// Several sides in turns, each once a round, the order turning by one every
// round so that each side follows each other alike. Each returns false when
// it failed, which ends the row with `failure`.
struct Sides {
    std::vector<double> ms;     // median per side
    std::vector<double> ratio;  // median of the per-round ratios, side / side 0
    size_t rounds = 0;
};

inline Sides takeSides(benchmark::State& state, const std::vector<std::function<bool()>>& sides,
                       const char* failure = "a side failed") {
    const size_t n = sides.size();
    std::vector<std::vector<double>> times(n), ratios(n);
    size_t round = 0;
    for (auto _ : state) {
        std::vector<double> ms(n);
        bool ok = true;
        for (size_t i = 0; i < n && ok; ++i) {
            const size_t side = (round + i) % n;
            std::function<bool()> work = sides[side];
            ms[side] = timedMs(work, ok);
        }
        ++round;
        if (!ok) {
            state.SkipWithError(failure);
            break;
        }
        for (size_t side = 0; side < n; ++side) {
            times[side].push_back(ms[side]);
            ratios[side].push_back(ms[side] / ms[0]);
        }
    }
    Sides out;
    out.rounds = times.empty() ? 0 : times[0].size();
    for (size_t side = 0; side < n; ++side) {
        out.ms.push_back(median(times[side]));
        out.ratio.push_back(median(ratios[side]));
    }
    return out;
}

}  // namespace turns
