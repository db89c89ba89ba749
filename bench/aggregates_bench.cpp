// Aggregate evaluations per second on a cache hit and on a miss over 10,000 rows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/eval/value_cache.hpp"

namespace {
using namespace math;

const int rows = 10000;

Data_set make_data() {
    Data_set d;
    Data_series s;
    std::vector<double> a(rows), b(rows);
    for (int i = 0; i < rows; ++i) {
        a[static_cast<std::size_t>(i)] = std::sin(i * 0.01) * 3;
        b[static_cast<std::size_t>(i)] = std::cos(i * 0.003) + i * 1e-4;
    }
    s.columns.add_column(kx::aligned_vector<double>(a.begin(), a.end()));
    s.columns.add_column(kx::aligned_vector<double>(b.begin(), b.end()));
    d.series.push_back(std::move(s));
    d.update_statistics();
    return d;
}

Context make_context() {
    Context c;
    c.add_variable("x", 0);
    c.add_variable("y", 1);
    return c;
}

// a * x + sin(y): a small argument like the ones a search draws.
Expression argument() {
    return Expression(Op(op::ADD), {Expression(Op(op::MULTIPLY), {Expression(Op::constant(1.2345)), Expression(Op::var(0))}),
                                    Expression(Op(op::SIN), {Expression(Op::var(1))})});
}

void Aggregate(benchmark::State& state, op::OP_ID id, bool hit) {
    const Data_set data = make_data();
    const Context context = make_context();
    Expression node(Op(id), {argument()});
    double& coefficient = node.children[0].children[0].children[0].op.value;
    // Shared by every run of the program, so that a repetition never meets an earlier key.
    static double next_coefficient = 2.0;
    const Row_ref ref{&data.series[0], 5};
    for (auto _ : state) {
        // A miss each time: another coefficient prints as another key.
        if (!hit) coefficient = (next_coefficient += 1e-6);
        benchmark::DoNotOptimize(node.evaluate_row(data, 0, 5, ref, context, nullptr, 0));
    }
    state.SetItemsProcessed(state.iterations());
}

void Density(benchmark::State& state, bool hit) {
    const Data_set data = make_data();
    const Context context = make_context();
    const Expression node(Op(op::DENSITY), {Expression(Op::var(0)), Expression(Op::var(1))});
    // A miss each time: the next row, and after the last row another delay offset.
    static int next_row = 0, delay = 0;
    int row = 0;
    for (auto _ : state) {
        if (!hit) {
            row = next_row;
            if (++next_row == rows) next_row = 0, ++delay;
        }
        const Row_ref ref{&data.series[0], row};
        benchmark::DoNotOptimize(node.evaluate_row(data, 0, row, ref, context, nullptr, hit ? 0 : delay));
    }
    state.SetItemsProcessed(state.iterations());
}
}  // namespace

BENCHMARK_CAPTURE(Aggregate, mean_hit, op::MEAN, true);
BENCHMARK_CAPTURE(Aggregate, mean_miss, op::MEAN, false);
BENCHMARK_CAPTURE(Aggregate, std_miss, op::STD, false);
BENCHMARK_CAPTURE(Aggregate, median_miss, op::MEDIAN, false);
BENCHMARK_CAPTURE(Density, hit, true);
BENCHMARK_CAPTURE(Density, miss, false);
