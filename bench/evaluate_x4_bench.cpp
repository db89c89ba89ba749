// The four-row predictor path: a solution's equation called as f_0(x0, ..., x7), the shape
// that scoring evaluates, on predictors of 32, 10^4 and 10^5 rows drawn at random from a data
// set of 10^4 rows, on every vector set the processor has (third argument: 0 baseline, 1
// AVX2, 2 AVX-512). Beside it, compilation alone, the per-entry evaluator and the scalar path
// at 32 rows, and the compiled-per-candidate run on one and on eight threads, each thread
// scoring its own candidates on the one shared data set and predictor with the widest set (or
// the one KX_ISA names). The trees and the data come from the shared benchmark corpus
// (eval_corpus.hpp).
//
// Counters: row_nodes, every node of the tree at every row, and row_ops, the nodes that
// compute from children (leaves left out), both per second of CPU time; the threaded runs
// count all threads together per second of wall time, with `speedup` over the one-thread run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench/eval_corpus.hpp"
#include "math/data/data_set.hpp"
#include "math/eval/instruction_set.hpp"
#include "math/eval/predictor.hpp"
#include "math/eval/program_x4.hpp"
#include "math/model/context.hpp"
#include "math/model/expression.hpp"
#include "math/model/rand48.hpp"
#include "math/model/register_code.hpp"
#include "math/model/solution.hpp"

namespace {
using namespace math;

namespace corpus = bench::corpus;

// The data set the predictors draw their rows from, whatever their length.
constexpr int data_rows = 10000;

struct Setup {
    Data_set data;
    Context context = corpus::context();
    std::vector<evo::Solution> solutions;
    std::vector<long> nodes, operations;  // of each tree
    Expression top;
    evo::Predictor predictor;

    Setup(int rows, corpus::Tree_set set) : data(corpus::data(data_rows)) {
        Rand48 g(11);
        for (const Expression& t : corpus::trees(set)) {
            solutions.push_back(corpus::solution(t));
            nodes.push_back(corpus::nodes(t));
            operations.push_back(corpus::operations(t));
        }
        Op f(op::CALL);
        f.index = 0;
        top = Expression(f);
        for (int v = 0; v < corpus::variables; ++v) top.children.emplace_back(Op::var(v));
        for (int e = 0; e < rows / 4; ++e) {
            evo::Predictor_entry entry;
            for (auto& r : entry.rows) r = static_cast<int>(g.uniform_index(data_rows));
            predictor.entries.push_back(entry);
        }
    }
};

// Rows, tree set and vector set from the arguments; false (and the benchmark skipped) when
// the processor lacks the vector set.
struct Arguments {
    int rows;
    corpus::Tree_set set;
    Instruction_set instructions;
    explicit Arguments(const benchmark::State& state)
        : rows(static_cast<int>(state.range(0))),
          set(state.range(1) == 0 ? corpus::Tree_set::arithmetic : corpus::Tree_set::transcendental),
          instructions(static_cast<Instruction_set>(state.range(2))) {}
    bool supported() const { return static_cast<int>(instructions) <= static_cast<int>(detected_instruction_set()); }
};

void set_rates(benchmark::State& state, double row_nodes, double row_ops) {
    state.counters["row_nodes"] = benchmark::Counter(row_nodes, benchmark::Counter::kIsRate);
    state.counters["row_ops"] = benchmark::Counter(row_ops, benchmark::Counter::kIsRate);
}

// Compiled once per tree, then run over the predictor.
void BM_ProgramRun(benchmark::State& state) {
    const Arguments a(state);
    if (!a.supported()) return state.SkipWithError("vector set not supported");
    const Setup s(a.rows, a.set);
    const Instruction_set_override force(a.instructions);
    std::vector<Program_x4> programs(s.solutions.size());
    std::vector<Lanes_x4> out(s.predictor.size());
    // The first run of a program sizes its registers.
    for (std::size_t i = 0; i < programs.size(); ++i) {
        programs[i].compile(s.top, s.context, s.solutions[i]);
        programs[i].run(s.data, s.predictor, out.data());
    }
    const double rows = static_cast<double>(s.predictor.size()) * 4;
    std::size_t i = 0;
    double row_nodes = 0, row_ops = 0;
    for (auto _ : state) {
        programs[i].run(s.data, s.predictor, out.data());
        benchmark::DoNotOptimize(out.data());
        row_nodes += rows * static_cast<double>(s.nodes[i]);
        row_ops += rows * static_cast<double>(s.operations[i]);
        i = (i + 1) % s.solutions.size();
    }
    set_rates(state, row_nodes, row_ops);
}

// Compiled for every evaluation, as scoring a fresh candidate does.
void BM_ProgramCompileAndRun(benchmark::State& state) {
    const Arguments a(state);
    if (!a.supported()) return state.SkipWithError("vector set not supported");
    const Setup s(a.rows, a.set);
    const Instruction_set_override force(a.instructions);
    Program_x4 program;
    std::vector<Lanes_x4> out(s.predictor.size());
    const double rows = static_cast<double>(s.predictor.size()) * 4;
    std::size_t i = 0;
    double row_nodes = 0, row_ops = 0;
    for (auto _ : state) {
        program.compile(s.top, s.context, s.solutions[i]);
        program.run(s.data, s.predictor, out.data());
        benchmark::DoNotOptimize(out.data());
        row_nodes += rows * static_cast<double>(s.nodes[i]);
        row_ops += rows * static_cast<double>(s.operations[i]);
        i = (i + 1) % s.solutions.size();
    }
    set_rates(state, row_nodes, row_ops);
}

// Compiled for every evaluation on each thread, from its own first tree, all threads on one
// data set and predictor.
void BM_ProgramThreads(benchmark::State& state) {
    static std::mutex m;
    static std::map<std::pair<int, int>, std::unique_ptr<const Setup>> setups;
    static std::map<std::pair<int, int>, double> one_thread_rate;
    const int rows = static_cast<int>(state.range(0));
    const auto set = state.range(1) == 0 ? corpus::Tree_set::arithmetic : corpus::Tree_set::transcendental;
    const auto key = std::make_pair(rows, static_cast<int>(set));
    const Setup* s = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m);
        auto& slot = setups[key];
        if (!slot) slot.reset(new Setup(rows, set));
        s = slot.get();
    }
    Program_x4 program;
    std::vector<Lanes_x4> out(s->predictor.size());
    const double predictor_rows = static_cast<double>(s->predictor.size()) * 4;
    std::size_t i = static_cast<std::size_t>(state.thread_index()) * 8 % s->solutions.size();
    double row_nodes = 0, row_ops = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        program.compile(s->top, s->context, s->solutions[i]);
        program.run(s->data, s->predictor, out.data());
        benchmark::DoNotOptimize(out.data());
        row_nodes += predictor_rows * static_cast<double>(s->nodes[i]);
        row_ops += predictor_rows * static_cast<double>(s->operations[i]);
        i = (i + 1) % s->solutions.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Each thread adds its own share; the counters are summed over the threads.
    state.counters["row_nodes"] = row_nodes / seconds;
    state.counters["row_ops"] = row_ops / seconds;
    if (state.thread_index() == 0) {
        state.SetLabel(instruction_set_name(active_instruction_set()));
        // Thread 0's rate times the thread count stands for the run's; every thread runs as
        // many iterations of trees of the same size.
        const double rate = row_nodes / seconds * state.threads();
        const std::lock_guard<std::mutex> lock(m);
        if (state.threads() == 1) one_thread_rate[key] = rate;
        else if (one_thread_rate.count(key) != 0) state.counters["speedup"] = rate / one_thread_rate[key];
    }
}

// Compilation alone, per tree (the rows are not read).
void BM_ProgramCompile(benchmark::State& state) {
    const Arguments a(state);
    const Setup s(a.rows, a.set);
    Program_x4 program;
    std::size_t i = 0;
    double row_nodes = 0, row_ops = 0;
    for (auto _ : state) {
        program.compile(s.top, s.context, s.solutions[i]);
        benchmark::DoNotOptimize(program.step_count());
        row_nodes += static_cast<double>(a.rows) * static_cast<double>(s.nodes[i]);
        row_ops += static_cast<double>(a.rows) * static_cast<double>(s.operations[i]);
        i = (i + 1) % s.solutions.size();
    }
    set_rates(state, row_nodes, row_ops);
}

// Expression::evaluate_x4 once per entry.
void BM_EvaluateX4PerEntry(benchmark::State& state) {
    const Arguments a(state);
    const Setup s(a.rows, a.set);
    std::size_t i = 0;
    double row_nodes = 0, row_ops = 0;
    for (auto _ : state) {
        for (const auto& entry : s.predictor.entries) {
            Row_ref_x4 ref;
            ref.series = &s.data.series[0];
            std::copy(entry.rows.begin(), entry.rows.end(), ref.rows);
            Lanes_x4 r;
            s.top.evaluate_x4(r, s.data, 0, entry.rows.data(), ref, s.context, s.solutions[i]);
            benchmark::DoNotOptimize(r);
        }
        row_nodes += static_cast<double>(a.rows) * static_cast<double>(s.nodes[i]);
        row_ops += static_cast<double>(a.rows) * static_cast<double>(s.operations[i]);
        i = (i + 1) % s.solutions.size();
    }
    set_rates(state, row_nodes, row_ops);
}

// The scalar path (double precision, one row at a time) on the same rows.
void BM_ScalarSameRows(benchmark::State& state) {
    const Arguments a(state);
    const Setup s(a.rows, a.set);
    std::size_t i = 0;
    double row_nodes = 0, row_ops = 0;
    for (auto _ : state) {
        for (const auto& entry : s.predictor.entries)
            for (int row : entry.rows) {
                const double v = s.top.evaluate_scalar(s.data, 0, row, Row_ref{&s.data.series[0], row}, s.context,
                                                       s.solutions[i]);
                benchmark::DoNotOptimize(v);
            }
        row_nodes += static_cast<double>(a.rows) * static_cast<double>(s.nodes[i]);
        row_ops += static_cast<double>(a.rows) * static_cast<double>(s.operations[i]);
        i = (i + 1) % s.solutions.size();
    }
    set_rates(state, row_nodes, row_ops);
}

void every_set(benchmark::internal::Benchmark* b) {
    for (int set : {0, 1})
        for (int rows : {32, 10000, 100000})
            for (int isa : {0, 1, 2}) b->Args({rows, set, isa});
    b->ArgNames({"rows", "transcendental", "isa"});
}
void reference(benchmark::internal::Benchmark* b) {
    for (int set : {0, 1}) b->Args({32, set, 0});
    b->ArgNames({"rows", "transcendental", "isa"});
}

BENCHMARK(BM_ProgramRun)->Apply(every_set);
BENCHMARK(BM_ProgramCompileAndRun)->Apply(every_set);
BENCHMARK(BM_ProgramThreads)
    ->ArgNames({"rows", "transcendental"})
    ->Args({32, 0})
    ->Args({32, 1})
    ->Args({10000, 0})
    ->Threads(1)
    ->Threads(8)
    ->UseRealTime();
BENCHMARK(BM_ProgramCompile)->Apply(reference);
BENCHMARK(BM_EvaluateX4PerEntry)->Apply(reference);
BENCHMARK(BM_ScalarSameRows)->Apply(reference);
}  // namespace
