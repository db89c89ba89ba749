// Equations simplified per second on one core, with and without expansion, on random
// 32-instruction equations over the default operators and on those of them that use 20 to 32
// instructions. The padding generator's seed is fixed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "math/model/clock_seed.hpp"
#include "math/model/expression_parse.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "math/simplify/rule_loop.hpp"
#include "search/settings.hpp"

namespace {

std::uint32_t fixed_seed(const math::Rand48&) { return 7; }

// Four variables over 200 rows, the target y = f0(x, z, u, v), 32 instructions per equation and
// the default operator options.
const evo::Settings& settings() {
    static const evo::Settings s = [] {
        evo::Settings t;
        const char* names[] = {"x", "y", "z", "u", "v"};
        for (const char* name : names) t.context.add_variable(name, t.context.variable_count);
        t.variable_options.resize(5);
        math::Data_series d(200, 5);
        for (int r = 0; r < 200; ++r)
            for (int v = 0; v < 5; ++v) d.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(v)) = (r * (v + 3)) % 17 - 4.5;
        t.raw_data.series.push_back(d);
        math::Expression target;
        math::parse_expression("y = f0(x, z, u, v)", t.context, target);
        t.set_target(target);
        t.prepare_data(evo::Cleaning::run);
        return t;
    }();
    return s;
}

int used_count(const evo::Solution_equation& e) {
    return static_cast<int>(std::count(e.used.begin(), e.used.end(), 1));
}

// 1024 random equations; with a lower bound, only those that use at least that many
// instructions.
const std::vector<evo::Solution_equation>& corpus(int least_used) {
    static std::vector<evo::Solution_equation> all, big;
    std::vector<evo::Solution_equation>& c = least_used > 0 ? big : all;
    if (c.empty()) {
        math::Rand48 g(19);
        while (c.size() < 1024) {
            evo::Solution s = evo::make_random_solution(g, settings());
            if (used_count(s.equations[0]) >= least_used) c.push_back(s.equations[0]);
        }
    }
    return c;
}

void simplify_corpus(benchmark::State& state, int least_used, math::Expansion expansion) {
    math::set_clock_seed_source(&fixed_seed);
    const evo::Settings& s = settings();
    const auto& equations = corpus(least_used);
    math::Rand48 g(5);
    std::size_t i = 0, changed = 0;
    for (auto _ : state) {
        evo::Solution_equation e = equations[i++ & 1023];
        changed += e.simplify(0, g, s, expansion);
        benchmark::DoNotOptimize(e.code.ops.data());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["changed"] = static_cast<double>(changed) / static_cast<double>(state.iterations());
    math::set_clock_seed_source(nullptr);
}

void BM_RandomEquations(benchmark::State& state) { simplify_corpus(state, 0, math::Expansion::off); }
void BM_RandomEquationsExpanding(benchmark::State& state) { simplify_corpus(state, 0, math::Expansion::on); }
void BM_LargeEquations(benchmark::State& state) { simplify_corpus(state, 20, math::Expansion::off); }
void BM_LargeEquationsExpanding(benchmark::State& state) { simplify_corpus(state, 20, math::Expansion::on); }
BENCHMARK(BM_RandomEquations);
BENCHMARK(BM_RandomEquationsExpanding);
BENCHMARK(BM_LargeEquations);
BENCHMARK(BM_LargeEquationsExpanding);

}  // namespace
