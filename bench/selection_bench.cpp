// Selection on its own, per scheme, on fixed populations of 110 members (target 64, what an
// island of 64 members brings to selection) and 260 members (target 128): random 32-instruction
// solutions, scores spread as errors are (many close to the best, a long tail), one in twenty a
// copy of another member (same solution and score), one in thirty a non-finite score, and ages
// 0 to 30 with the young more common. Fixed seeds, so every run times the same work.
//
// BM_SortByScore/n: the score sort, on members in the order a generation leaves them.
// BM_DominanceValues/scheme/n: the gap (0) or count (1) values, on members in score order.
// BM_OrderByValue/scheme/n: the exchange sort on those values.
// BM_SelectMembers/island/n: one whole selection on island 0 (gap), 1 (count) or 2 (pruning).
//
// Each timed call works on a fresh copy made outside the timing. For instruction counts, which
// a busy machine does not change, run it under callgrind with a fixed iteration count, e.g.
//   scripts/selection_instructions.sh build
// which runs each benchmark under callgrind, collecting inside the timed calls only, and prints
// instructions per call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bench/bench_settings.hpp"
#include "math/data/data_set.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "search/population/population.hpp"
#include "search/population/selection.hpp"
#include "search/settings.hpp"

namespace {
using namespace math;

using Members = std::vector<evo::Individual<evo::Solution>>;

// n members in the order a generation leaves them, from seed.
Members grown_members(int n, std::uint32_t seed) {
    static const evo::Settings settings = bench::one_equation_settings_value(100);
    Rand48 g(seed);
    Members members;
    for (int k = 0; k < n; ++k) {
        if (k > 0 && g.uniform_index(20) == 0) {
            members.push_back(members[g.uniform_index(static_cast<std::uint32_t>(k))]);
            continue;
        }
        double score = 0.05 + 3.0 * std::pow(g.uniform01(), 3.0);
        if (g.uniform_index(30) == 0) score = g.uniform_index(2) == 0 ? std::numeric_limits<double>::quiet_NaN()
                                                                       : std::numeric_limits<double>::infinity();
        const std::int64_t age = std::min(g.uniform_index(31), g.uniform_index(31));
        members.emplace_back(evo::make_random_solution(g, settings), score, age);
    }
    return members;
}

struct Fixture {
    Members grown;
    Members sorted;
    std::size_t target;
    explicit Fixture(int n) : grown(grown_members(n, 5 + static_cast<std::uint32_t>(n))), target(n > 200 ? 128 : 64) {
        sorted = grown;
        evo::sort_by_score(sorted);
    }
};

Fixture& fixture(int n) {
    static Fixture small(110), large(260);
    return n > 200 ? large : small;
}

evo::Selection_scheme scheme_of(std::int64_t arg) {
    return arg == 0 ? evo::Selection_scheme::gap : evo::Selection_scheme::count;
}

// The timed calls, kept out of line so that an instruction count can toggle on them.
__attribute__((noinline)) void timed_sort(Members& m) { evo::sort_by_score(m); }
__attribute__((noinline)) std::vector<double> timed_values(const Members& m, evo::Selection_scheme s) {
    return evo::dominance_values(m, s);
}
__attribute__((noinline)) void timed_order(Members& m, const std::vector<double>& v) { evo::order_by_value(m, v); }
__attribute__((noinline)) void timed_select(evo::Solution_population& p, int island) { evo::select_members(p, island); }

void BM_SortByScore(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Members m = f.grown;
        state.ResumeTiming();
        timed_sort(m);
        benchmark::DoNotOptimize(m.data());
        state.PauseTiming();
        m.clear();
        state.ResumeTiming();
    }
}

void BM_DominanceValues(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(1)));
    const evo::Selection_scheme scheme = scheme_of(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(timed_values(f.sorted, scheme));
}

void BM_OrderByValue(benchmark::State& state) {
    const Fixture& f = fixture(static_cast<int>(state.range(1)));
    const std::vector<double> values = evo::dominance_values(f.sorted, scheme_of(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        Members m = f.sorted;
        state.ResumeTiming();
        timed_order(m, values);
        benchmark::DoNotOptimize(m.data());
        state.PauseTiming();
        m.clear();
        state.ResumeTiming();
    }
}

void BM_SelectMembers(benchmark::State& state) {
    const int island = static_cast<int>(state.range(0));
    const Fixture& f = fixture(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        state.PauseTiming();
        evo::Solution_population p(static_cast<int>(f.target), 0.015, 0.7);
        p.members = f.grown;
        state.ResumeTiming();
        timed_select(p, island);
        benchmark::DoNotOptimize(p.members.data());
        state.PauseTiming();
        p.members.clear();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_SortByScore)->Arg(110)->Arg(260)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DominanceValues)->ArgsProduct({{0, 1}, {110, 260}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderByValue)->ArgsProduct({{0, 1}, {110, 260}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SelectMembers)->ArgsProduct({{0, 1, 2}, {110, 260}})->Unit(benchmark::kMicrosecond);
