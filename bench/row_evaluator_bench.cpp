// Row-node evaluations per second of the scalar row evaluator on random 30-node trees.
#include <benchmark/benchmark.h>

#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/model/rand48.hpp"

namespace {
using namespace math;

// One iteration evaluates trees × rows whole trees, which counts as 16 × 30 × 10,000 = 4,800,000
// row-nodes in the rate at the end.
constexpr int rows = 10000;
constexpr int columns = 4;
constexpr int nodes = 30;
constexpr int trees = 16;

// A tree of exactly n nodes over the given operators.
Expression random_tree(Rand48& g, int n, const std::vector<op::OP_ID>& binary, const std::vector<op::OP_ID>& unary) {
    // A leaf is variable 0 to 3 with chance 0.6; otherwise it is a constant in [0.5, 2.5).
    if (n == 1) {
        return g.uniform01() < 0.6 ? Expression(Op::var(static_cast<int>(g.uniform_index(columns))))
                                   : Expression(Op::constant(0.5 + g.uniform01() * 2.0));
    }
    // With n = 2 only a unary node fits, because a binary node needs at least three. With an empty
    // unary list, NEGATE is used, and only at that point.
    if (n == 2 || (!unary.empty() && g.uniform01() < 0.3))
        return Expression(Op(unary.empty() ? op::NEGATE : unary[g.uniform_index(static_cast<std::uint32_t>(unary.size()))]),
                          {random_tree(g, n - 1, binary, unary)});
    // The left size lies in 1 to n−2, so both subtrees keep at least one node. For example, n = 5
    // gives left 1, 2 or 3, with the right getting 3, 2 or 1.
    const int left = 1 + static_cast<int>(g.uniform_index(static_cast<std::uint32_t>(n - 2)));
    return Expression(Op(binary[g.uniform_index(static_cast<std::uint32_t>(binary.size()))]),
                      {random_tree(g, left, binary, unary), random_tree(g, n - 1 - left, binary, unary)});
}

struct Setup {
    Data_set data;
    Context context;
    std::vector<Expression> forest;
    Setup(const std::vector<op::OP_ID>& binary, const std::vector<op::OP_ID>& unary) {
        Rand48 g(11);
        Data_series s;
        s.columns.resize(rows, columns);
        for (int j = 0; j < columns; ++j)
            for (int r = 0; r < rows; ++r) s.columns(static_cast<std::size_t>(r), static_cast<std::size_t>(j)) = 0.1 + g.uniform01() * 3.0;
        data.series.push_back(std::move(s));
        for (int j = 0; j < columns; ++j) context.add_variable("x" + std::to_string(j), j);
        // The data is filled before the trees are drawn from the same seed-11 generator, so both
        // are the same on every run.
        for (int t = 0; t < trees; ++t) forest.push_back(random_tree(g, nodes, binary, unary));
    }
};

void run(benchmark::State& state, const Setup& setup) {
    const Data_series& series = setup.data.series[0];
    for (auto _ : state) {
        double sum = 0.0;
        // The results are summed so the evaluations feed a value the compiler must keep.
        for (const Expression& e : setup.forest)
            for (int r = 0; r < rows; ++r)
                sum += e.evaluate_row(setup.data, 0, r, Row_ref{&series, r}, setup.context, nullptr, 0);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["row_nodes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * trees * nodes * rows, benchmark::Counter::kIsRate);
}

void BM_evaluate_row_arithmetic(benchmark::State& state) {
    // As a static, the data and forest are built once, on first use, and are not timed.
    static const Setup setup({op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE}, {});
    run(state, setup);
}
BENCHMARK(BM_evaluate_row_arithmetic)->Unit(benchmark::kMillisecond);

void BM_evaluate_row_transcendental(benchmark::State& state) {
    static const Setup setup({op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE},
                             {op::SIN, op::COS, op::EXP, op::LOG, op::SQRT, op::TANH});
    run(state, setup);
}
BENCHMARK(BM_evaluate_row_transcendental)->Unit(benchmark::kMillisecond);
}  // namespace
