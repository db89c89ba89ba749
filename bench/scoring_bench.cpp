// Scoring rates of the two paths.
//
// Predictor path: solution scorings per second, metric 0, target y = f0(x0, ..., x7), an
// 8-entry predictor (32 rows), solutions of 32 instructions. Arguments: operator set (0:
// + - * /, 1: also sin, exp, log, sqrt), and which solutions (0: from randomize, which
// leaves most instructions unused; 1: codes whose 32 instructions are all used).
//
// Whole-series path: rows per second of error_on_series, metric 0, for random 30-node
// arithmetic models on one series of 10^5 rows.
//
// Per metric: predictor-path scorings per second of error_on_rows for every metric id on the
// same corpus (arguments: metric, operator set, which solutions; metrics 11 to 13 score the
// whole 10^4-row training data there); whole-series rows per second for every other metric id
// on the 10^5-row series; and for the derivative error, row pairs per second (rows scored
// times pairs of continuous variables) on 10^4 rows.
#include <benchmark/benchmark.h>

#include "bench/bench_settings.hpp"

#include <string>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"
#include "search/scoring/fitness_pair.hpp"
#include "search/scoring/scoring_context.hpp"
#include "search/settings.hpp"

namespace {
using namespace math;

constexpr int variables = 8;
constexpr int pool = 64;

std::vector<op::OP_ID> operator_set(bool transcendental) {
    return bench::operator_ids(transcendental ? bench::Operator_set::with_transcendental : bench::Operator_set::arithmetic);
}

evo::Settings make_settings(int rows, bool transcendental) {
    return bench::one_equation_settings_value(
        rows, variables, transcendental ? bench::Operator_set::with_transcendental : bench::Operator_set::arithmetic);
}

// 32 instructions that are all used: eight leaves, then operators whose arguments prefer
// instructions nothing reads yet.
evo::Solution all_used(Rand48& g, bool transcendental) {
    const std::vector<op::OP_ID> ids = operator_set(transcendental);
    evo::Solution_equation eq;
    std::vector<int> unread;
    for (int t = 0; t < 32; ++t) {
        RegisterOp r;
        if (t < 8) {
            r.op = g.uniform01() < 0.7 ? Op::var(static_cast<int>(g.uniform_index(variables))) : Op::constant(g.uniform01() * 4 - 2);
        } else {
            r.op = Op(ids[2 + g.uniform_index(static_cast<std::uint32_t>(ids.size() - 2))]);
            for (int k = 0; k < op::arity(r.op.id); ++k) {
                int a;
                if (!unread.empty()) {
                    const std::size_t pick = g.uniform_index(static_cast<std::uint32_t>(unread.size()));
                    a = unread[pick];
                    unread.erase(unread.begin() + static_cast<long>(pick));
                } else {
                    a = static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(t)));
                }
                r.args[static_cast<std::size_t>(k)] = a;
            }
        }
        eq.code.ops.push_back(r);
        unread.push_back(t);
    }
    eq.update_used();
    evo::Solution s;
    s.equations.push_back(std::move(eq));
    return s;
}

struct Predictor_setup {
    evo::Settings settings;
    std::vector<evo::Solution> solutions;
    evo::Predictor predictor;
    double used = 0;  // mean used instructions

    Predictor_setup(bool transcendental, bool every_instruction_used) : settings(make_settings(10000, transcendental)) {
        Rand48 g(5);
        for (int i = 0; i < pool; ++i) {
            evo::Solution s;
            if (every_instruction_used) {
                s = all_used(g, transcendental);
            } else {
                s.equations.resize(1);
                s.equations[0].randomize(0, g, settings);
            }
            for (char u : s.equations[0].used) used += u != 0;
            solutions.push_back(std::move(s));
        }
        used /= pool;
        for (int e = 0; e < 8; ++e) {
            evo::Predictor_entry entry;
            for (auto& r : entry.rows) r = static_cast<int>(g.uniform_index(10000));
            predictor.entries.push_back(entry);
        }
    }
};

void BM_QuickFitness(benchmark::State& state) {
    const Predictor_setup s(state.range(0) != 0, state.range(1) != 0);
    const evo::Scoring_context context{&s.settings, &s.predictor, 0};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.solutions[i].quick_fitness(context));
        i = (i + 1) % pool;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["used"] = s.used;
}

void BM_ErrorOnRows(benchmark::State& state) {
    const Predictor_setup s(state.range(0) != 0, state.range(1) != 0);
    const evo::Scoring_context context{&s.settings, &s.predictor, 0};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.solutions[i].error_on_rows(context));
        i = (i + 1) % pool;
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["used"] = s.used;
}

void BM_Complexity(benchmark::State& state) {
    const Predictor_setup s(state.range(0) != 0, state.range(1) != 0);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.solutions[i].complexity(s.settings));
        i = (i + 1) % pool;
    }
    state.SetItemsProcessed(state.iterations());
}

Expression random_tree(Rand48& g, int nodes) {
    static const op::OP_ID binary[] = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE};
    if (nodes <= 1) {
        if (g.uniform01() < 0.7) return Expression(Op::var(static_cast<int>(g.uniform_index(variables))));
        return Expression(Op::constant(g.uniform01() * 4.0 - 2.0));
    }
    const int left = 1 + 2 * static_cast<int>(g.uniform_index(static_cast<std::uint32_t>((nodes - 1) / 2)));
    return Expression(Op(binary[g.uniform_index(4)]), {random_tree(g, left), random_tree(g, nodes - 1 - left)});
}

void BM_ErrorOnSeries(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const evo::Settings settings = make_settings(rows, false);
    Rand48 g(3);
    std::vector<evo::Solution> solutions;
    for (int i = 0; i < 16; ++i) {
        evo::Solution s;
        s.equations.resize(1);
        s.equations[0].code.encode(random_tree(g, 31));  // 30 and 31 nodes alike: binary trees are odd
        s.equations[0].update_used();
        solutions.push_back(std::move(s));
    }
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(solutions[i].error_on_series(settings, 0));
        i = (i + 1) % solutions.size();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_ErrorOnRowsMetric(benchmark::State& state) {
    Predictor_setup s(state.range(1) != 0, state.range(2) != 0);
    s.settings.metric = static_cast<std::int32_t>(state.range(0));
    const evo::Scoring_context context{&s.settings, &s.predictor, 0};
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.solutions[i].error_on_rows(context));
        i = (i + 1) % pool;
    }
    state.SetItemsProcessed(state.iterations());
}

std::vector<evo::Solution> series_models() {
    Rand48 g(3);
    std::vector<evo::Solution> solutions;
    for (int i = 0; i < 16; ++i) {
        evo::Solution s;
        s.equations.resize(1);
        s.equations[0].code.encode(random_tree(g, 31));
        s.equations[0].update_used();
        solutions.push_back(std::move(s));
    }
    return solutions;
}

void BM_ErrorOnSeriesMetric(benchmark::State& state) {
    const int rows = 100000;
    evo::Settings settings = make_settings(rows, false);
    settings.metric = static_cast<std::int32_t>(state.range(0));
    const std::vector<evo::Solution> solutions = series_models();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(solutions[i].error_on_series(settings, 0));
        i = (i + 1) % solutions.size();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_DerivativeErrorPairs(benchmark::State& state) {
    const int rows = 10000;
    evo::Settings settings = make_settings(rows, false);
    settings.metric = 10;
    const std::vector<evo::Solution> solutions = series_models();
    std::size_t i = 0;
    std::int64_t row_pairs = 0;
    for (auto _ : state) {
        const std::int64_t before = settings.evaluations;
        benchmark::DoNotOptimize(solutions[i].error_on_series(settings, 0));
        // The counter adds the rows once for the residual and twice per pair.
        row_pairs += (settings.evaluations - before - rows) / 2;
        i = (i + 1) % solutions.size();
    }
    state.SetItemsProcessed(row_pairs);
}

}  // namespace

BENCHMARK(BM_ErrorOnRowsMetric)->ArgsProduct({benchmark::CreateDenseRange(0, 15, 1), {0}, {0, 1}});
// Metric 10 runs row by row with derivatives: BM_DerivativeErrorPairs measures it.
BENCHMARK(BM_ErrorOnSeriesMetric)->DenseRange(0, 9, 1)->DenseRange(11, 15, 1);
BENCHMARK(BM_DerivativeErrorPairs);
BENCHMARK(BM_QuickFitness)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_ErrorOnRows)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_Complexity)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(BM_ErrorOnSeries)->Arg(100000);
