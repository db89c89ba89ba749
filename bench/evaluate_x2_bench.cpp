// Row-node evaluations per second of the two-row path on random 30-node expressions over one
// series: whole-series (node by node over chunks of rows) and pair by pair, beside the scalar
// row evaluator. Items are
// nodes x rows, so the items-per-second figure is row-node evaluations per second.
#include <benchmark/benchmark.h>

#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/lanes_x2.hpp"
#include "math/model/rand48.hpp"
#include "math/eval/row_ref.hpp"
#include "math/eval/series_evaluator_x2.hpp"
#include "math/model/solution.hpp"

namespace {

using namespace math;

constexpr int node_target = 30;
constexpr int variables = 4;
constexpr int trees = 16;

enum Op_set { arithmetic, transcendental };

Expression random_tree(Rand48& g, int nodes, Op_set set) {
    static const op::OP_ID binary[] = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE};
    static const op::OP_ID unary_arithmetic[] = {op::NEGATE};
    static const op::OP_ID unary_transcendental[] = {op::SIN, op::COS, op::EXP, op::LOG, op::SQRT, op::TANH};
    if (nodes == 1) {
        if (g.uniform01() < 0.6) return Expression(Op::var(static_cast<int>(g.uniform_index(variables))));
        return Expression(Op::constant(1.0 + g.uniform01()));
    }
    const double unary_share = set == arithmetic ? 0.1 : 0.35;
    if (nodes == 2 || g.uniform01() < unary_share) {
        const op::OP_ID id = set == arithmetic ? unary_arithmetic[0] : unary_transcendental[g.uniform_index(6)];
        return Expression(Op(id), {random_tree(g, nodes - 1, set)});
    }
    const int left = 1 + static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(nodes - 2)));
    return Expression(Op(binary[g.uniform_index(4)]),
                      {random_tree(g, left, set), random_tree(g, nodes - 1 - left, set)});
}

struct Fixture {
    Data_set data;
    Context context;
    evo::Solution solution;
    std::vector<Expression> exprs;

    Fixture(int rows, Op_set set) {
        Rand48 g(12345);
        Data_series s;
        s.columns.resize(static_cast<std::size_t>(rows), variables);
        for (int c = 0; c < variables; ++c)
            for (int r = 0; r < rows; ++r) s.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) = 1.0 + g.uniform01();
        data.series.push_back(std::move(s));
        data.update_statistics();
        for (int c = 0; c < variables; ++c) context.add_variable("x" + std::to_string(c), c);
        while (static_cast<int>(exprs.size()) < trees) exprs.push_back(random_tree(g, node_target, set));
    }
};

void BM_Series(benchmark::State& state, Op_set set) {
    const int rows = static_cast<int>(state.range(0));
    Fixture f(rows, set);
    std::vector<Series_evaluator_x2*> evaluators;
    for (const auto& e : f.exprs) evaluators.push_back(new Series_evaluator_x2(e));
    std::vector<double> out(static_cast<std::size_t>(rows));
    std::size_t i = 0;
    for (auto _ : state) {
        evaluators[i++ % evaluators.size()]->evaluate(out.data(), f.data, 0, f.context, f.solution);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    for (auto* e : evaluators) delete e;
    state.SetItemsProcessed(state.iterations() * rows * node_target);
}

void BM_Pairs(benchmark::State& state, Op_set set) {
    const int rows = static_cast<int>(state.range(0));
    Fixture f(rows, set);
    const Data_series* s = &f.data.series[0];
    std::size_t i = 0;
    for (auto _ : state) {
        const Expression& e = f.exprs[i++ % f.exprs.size()];
        __m128d acc = _mm_setzero_pd();
        for (int k = 0; k + 1 < rows; k += 2) {
            const int pair[2] = {k + 1, k};
            __m128d r;
            e.evaluate_x2(r, f.data, 0, pair, Row_ref_x2{s, k + 1, k}, f.context, f.solution);
            acc = _mm_add_pd(acc, r);
        }
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * rows * node_target);
}

// The scalar row evaluator on the same expressions, one row at a time, for comparison.
void BM_Rows(benchmark::State& state, Op_set set) {
    const int rows = static_cast<int>(state.range(0));
    Fixture f(rows, set);
    const Data_series* s = &f.data.series[0];
    std::size_t i = 0;
    for (auto _ : state) {
        const Expression& e = f.exprs[i++ % f.exprs.size()];
        double acc = 0.0;
        for (int r = 0; r < rows; ++r) acc += e.evaluate_scalar(f.data, 0, r, Row_ref{s, r}, f.context, f.solution);
        benchmark::DoNotOptimize(acc);
    }
    state.SetItemsProcessed(state.iterations() * rows * node_target);
}

BENCHMARK_CAPTURE(BM_Series, arithmetic, arithmetic)->Arg(10000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Series, transcendental, transcendental)->Arg(10000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Pairs, arithmetic, arithmetic)->Arg(10000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Pairs, transcendental, transcendental)->Arg(10000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Rows, arithmetic, arithmetic)->Arg(10000)->Arg(100000);
BENCHMARK_CAPTURE(BM_Rows, transcendental, transcendental)->Arg(10000)->Arg(100000);

}  // namespace
