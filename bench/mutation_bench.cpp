// Mutations per second of random 32-instruction solutions at rate 0.1 (and at the search's own
// 0.015), target y = f0(x0, ..., x7) on one series of 10^4 rows, an 8-entry predictor (32 rows).
// Argument: operator set (0: + - * /, 1: also sin, exp, log, sqrt). Each iteration mutates a
// fresh copy of one solution of a pool of 64. Also the coefficient refit alone, per call, on the
// same pool.
#include <benchmark/benchmark.h>

#include "bench/bench_settings.hpp"

#include <string>
#include <utility>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/settings.hpp"

namespace {
using namespace math;

constexpr int variables = 8;
constexpr int rows = 10000;
constexpr int pool = 64;

evo::Settings make_settings(bool transcendental) {
    return bench::one_equation_settings_value(
        rows, variables, transcendental ? bench::Operator_set::with_transcendental : bench::Operator_set::arithmetic);
}

struct Setup {
    evo::Settings settings;
    std::vector<evo::Solution> solutions;
    evo::Predictor predictor;

    explicit Setup(bool transcendental) : settings(make_settings(transcendental)) {
        Rand48 g(5);
        for (int i = 0; i < pool; ++i) solutions.push_back(evo::make_random_solution(g, settings));
        for (int e = 0; e < 8; ++e) {
            evo::Predictor_entry entry;
            for (auto& r : entry.rows) r = static_cast<int>(g.uniform_index(rows));
            predictor.entries.push_back(entry);
        }
    }
    evo::Scoring_context context() const { return evo::Scoring_context{&settings, &predictor, 0}; }
};

void mutations(benchmark::State& state, double rate) {
    const Setup s(state.range(0) != 0);
    const evo::Scoring_context context = s.context();
    Rand48 g(9);
    std::size_t i = 0;
    double changed = 0;
    for (auto _ : state) {
        evo::Solution child = s.solutions[i++ % pool];
        changed += child.mutate(rate, g, context) ? 1 : 0;
        benchmark::DoNotOptimize(child.equations.data());
    }
    state.counters["mutations_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["changed_share"] = changed / static_cast<double>(state.iterations());
}

void BM_Mutation(benchmark::State& state) { mutations(state, 0.1); }
BENCHMARK(BM_Mutation)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MutationSearchRate(benchmark::State& state) { mutations(state, 0.015); }
BENCHMARK(BM_MutationSearchRate)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_CoefficientRefit(benchmark::State& state) {
    const Setup s(state.range(0) != 0);
    const evo::Scoring_context context = s.context();
    Rand48 g(9);
    std::size_t i = 0;
    double fitted = 0;
    for (auto _ : state) {
        evo::Solution child = s.solutions[i++ % pool];
        fitted += child.fit_linear_coefficients(g, context) ? 1 : 0;
        benchmark::DoNotOptimize(child.equations.data());
    }
    state.counters["refits_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["fitted_share"] = fitted / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CoefficientRefit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
