// Row-node evaluations per second of the four-row path on predictors of 16, 32 and 64 rows, for
// random solutions of 10 to 60 nodes called as f_0(x0, ..., x7), the shape that scoring
// evaluates; beside it the scalar path on the same rows.
//
// Arguments: predictor rows, operator set (0: + - * /, 1: also sin, exp, log, sqrt).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/eval/predictor.hpp"
#include "math/eval/program_x4.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace {
using namespace math;

constexpr int variables = 8;
constexpr int data_rows = 10000;
constexpr int pool = 64;

Expression random_tree(Rand48& g, int depth, bool transcendental) {
    if (depth == 0 || g.uniform01() < 0.2) {
        if (g.uniform01() < 0.6) return Expression(Op::var(static_cast<int>(g.uniform_index(variables))));
        return Expression(Op::constant(g.uniform01() * 4.0 - 2.0));
    }
    static const op::OP_ID binary[] = {op::ADD, op::SUBTRACT, op::MULTIPLY, op::DIVIDE};
    static const op::OP_ID unary[] = {op::SIN, op::EXP, op::LOG, op::SQRT};
    if (transcendental && g.uniform01() < 0.25)
        return Expression(Op(unary[g.uniform_index(4)]), {random_tree(g, depth - 1, transcendental)});
    return Expression(Op(binary[g.uniform_index(4)]),
                      {random_tree(g, depth - 1, transcendental), random_tree(g, depth - 1, transcendental)});
}

struct Setup {
    Data_set data;
    Context context;
    std::vector<evo::Solution> solutions;
    std::vector<long> nodes;  // used instructions of each solution's equation
    Expression top;
    evo::Predictor predictor;

    Setup(int rows, bool transcendental) {
        Rand48 g(11);
        Data_series s;
        for (int v = 0; v < variables; ++v) {
            kx::aligned_vector<double, 64, 1> col(data_rows);
            for (auto& x : col) x = g.uniform01() * 10.0 - 5.0;
            s.columns.add_column(std::move(col));
        }
        data.series.push_back(std::move(s));
        data.update_statistics();
        for (int v = 0; v < variables; ++v) context.add_variable("x" + std::to_string(v), v);
        Context sub = context;
        context.equation_contexts.push_back(sub);
        context.equation_count = 1;

        while (static_cast<int>(solutions.size()) < pool) {
            evo::Solution_equation eq;
            eq.code.encode(random_tree(g, 7, transcendental));
            eq.update_used();
            long used = 0;
            for (char u : eq.used) used += u != 0;
            if (used < 10 || used > 60) continue;
            evo::Solution sol;
            sol.equations.push_back(std::move(eq));
            solutions.push_back(std::move(sol));
            nodes.push_back(used);
        }
        Op f(op::CALL);
        f.index = 0;
        top = Expression(f);
        for (int v = 0; v < variables; ++v) top.children.emplace_back(Op::var(v));
        for (int e = 0; e < rows / 4; ++e) {
            evo::Predictor_entry entry;
            for (auto& r : entry.rows) r = static_cast<int>(g.uniform_index(data_rows));
            predictor.entries.push_back(entry);
        }
    }
    long row_nodes(std::size_t i) const { return nodes[i] * static_cast<long>(predictor.size()) * 4; }
};

// Compiled once per solution, then run over the predictor.
void BM_ProgramRun(benchmark::State& state) {
    const Setup s(static_cast<int>(state.range(0)), state.range(1) != 0);
    std::vector<Program_x4> programs(pool);
    for (int i = 0; i < pool; ++i) programs[static_cast<std::size_t>(i)].compile(s.top, s.context, s.solutions[static_cast<std::size_t>(i)]);
    std::vector<Lanes_x4> out(s.predictor.size());
    std::size_t i = 0;
    long items = 0;
    for (auto _ : state) {
        programs[i].run(s.data, s.predictor, out.data());
        benchmark::DoNotOptimize(out.data());
        items += s.row_nodes(i);
        i = (i + 1) % pool;
    }
    state.SetItemsProcessed(items);
}

// Compiled for every evaluation, as scoring a fresh candidate does.
void BM_ProgramCompileAndRun(benchmark::State& state) {
    const Setup s(static_cast<int>(state.range(0)), state.range(1) != 0);
    Program_x4 program;
    std::vector<Lanes_x4> out(s.predictor.size());
    std::size_t i = 0;
    long items = 0;
    for (auto _ : state) {
        program.compile(s.top, s.context, s.solutions[i]);
        program.run(s.data, s.predictor, out.data());
        benchmark::DoNotOptimize(out.data());
        items += s.row_nodes(i);
        i = (i + 1) % pool;
    }
    state.SetItemsProcessed(items);
}

// Expression::evaluate_x4 once per entry.
void BM_EvaluateX4PerEntry(benchmark::State& state) {
    const Setup s(static_cast<int>(state.range(0)), state.range(1) != 0);
    std::size_t i = 0;
    long items = 0;
    for (auto _ : state) {
        for (const auto& entry : s.predictor.entries) {
            Row_ref_x4 ref;
            ref.series = &s.data.series[0];
            std::copy(entry.rows.begin(), entry.rows.end(), ref.rows);
            Lanes_x4 r;
            s.top.evaluate_x4(r, s.data, 0, entry.rows.data(), ref, s.context, s.solutions[i]);
            benchmark::DoNotOptimize(r);
        }
        items += s.row_nodes(i);
        i = (i + 1) % pool;
    }
    state.SetItemsProcessed(items);
}

// The scalar path (double precision, one row at a time) on the same rows.
void BM_ScalarSameRows(benchmark::State& state) {
    const Setup s(static_cast<int>(state.range(0)), state.range(1) != 0);
    std::size_t i = 0;
    long items = 0;
    for (auto _ : state) {
        for (const auto& entry : s.predictor.entries)
            for (int row : entry.rows) {
                const double v = s.top.evaluate_scalar(s.data, 0, row, Row_ref{&s.data.series[0], row}, s.context,
                                                       s.solutions[i]);
                benchmark::DoNotOptimize(v);
            }
        items += s.row_nodes(i);
        i = (i + 1) % pool;
    }
    state.SetItemsProcessed(items);
}

void sizes(benchmark::internal::Benchmark* b) {
    for (int set : {0, 1})
        for (int rows : {16, 32, 64}) b->Args({rows, set});
    b->ArgNames({"rows", "transcendental"});
}

BENCHMARK(BM_ProgramRun)->Apply(sizes);
BENCHMARK(BM_ProgramCompileAndRun)->Apply(sizes);
BENCHMARK(BM_EvaluateX4PerEntry)->Apply(sizes);
BENCHMARK(BM_ScalarSameRows)->Apply(sizes);
}  // namespace
