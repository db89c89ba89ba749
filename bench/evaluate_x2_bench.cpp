// Speed of the two-row path on the shared corpus of 30-node trees (eval_corpus.hpp) over one
// series: whole-series (node by node over chunks of rows) for each vector instruction set the
// processor has, the same on eight threads, and pair by pair and row by row for comparison;
// beside them single chunk kernels on rows in the first-level cache, the node by node ceiling.
//
// Counters: row_nodes/s counts every node of a tree once per row, row_ops/s only the nodes that
// compute from children (not the leaves). The threaded runs report all threads together, by
// wall time, their speed-up over the one-thread run of the same rows as `speedup`, and
// row_nodes/cpu_s, each thread's rate per second of its own processor time, and cpu_share, the
// share of the wall time it ran (means over the threads).
//
// Arguments: rows, then for the one-thread whole-series runs the instruction set (0 sse2,
// 1 avx2, 2 avx512).
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "bench/eval_corpus.hpp"
#include "math/data/aligned_vector.hpp"
#include "math/eval/chunk_kernels.hpp"
#include "math/eval/instruction_set.hpp"
#include "math/eval/lanes_x2.hpp"
#include "math/eval/row_ref.hpp"
#include "math/eval/series_evaluator_x2.hpp"

namespace {

using namespace math;
using bench::corpus::Tree_set;

// One data set of each row count, shared by every benchmark and thread.
const Data_set& shared_data(int rows) {
    static std::mutex m;
    static std::map<int, Data_set> sets;
    std::lock_guard<std::mutex> lock(m);
    auto it = sets.find(rows);
    if (it == sets.end()) it = sets.emplace(rows, bench::corpus::data(rows)).first;
    return it->second;
}

const Context& shared_context() {
    static const Context c = bench::corpus::context();
    return c;
}

// Row-node evaluations and row-operations of a run that evaluates trees of a corpus on `rows`
// rows each. The loop only counts the evaluations of each tree; the sums come at the end.
struct Work {
    const std::vector<Expression>& trees;
    const int rows;
    std::vector<long> evaluations = std::vector<long>(trees.size());
    double row_nodes = 0;
    double row_ops = 0;
    Work(const std::vector<Expression>& t, int r) : trees(t), rows(r) {}
    void add(std::size_t tree) { ++evaluations[tree]; }
    void sum() {
        for (std::size_t i = 0; i < trees.size(); ++i) {
            row_nodes += static_cast<double>(bench::corpus::nodes(trees[i]) * evaluations[i]) * rows;
            row_ops += static_cast<double>(bench::corpus::operations(trees[i]) * evaluations[i]) * rows;
        }
    }
    void report(benchmark::State& state) {
        sum();
        state.counters["row_nodes/s"] = benchmark::Counter(row_nodes, benchmark::Counter::kIsRate);
        state.counters["row_ops/s"] = benchmark::Counter(row_ops, benchmark::Counter::kIsRate);
    }
};

double thread_cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Evaluators of the corpus trees, starting at tree `first` so that threads differ.
struct Evaluators {
    const std::vector<Expression>& trees;
    std::vector<std::unique_ptr<Series_evaluator_x2>> all;
    Evaluators(Tree_set set, std::size_t first) : trees(bench::corpus::trees(set)) {
        for (std::size_t i = 0; i < trees.size(); ++i)
            all.emplace_back(new Series_evaluator_x2(trees[(first + i) % trees.size()]));
    }
};

void BM_Series(benchmark::State& state, Tree_set set) {
    const int rows = static_cast<int>(state.range(0));
    const auto isa = static_cast<Instruction_set>(state.range(1));
    if (static_cast<int>(isa) > static_cast<int>(detected_instruction_set())) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    const Instruction_set_override use(isa);
    state.SetLabel(instruction_set_name(active_instruction_set()));
    const Data_set& data = shared_data(rows);
    const evo::Solution solution;
    Evaluators ev(set, 0);
    std::vector<double> out(static_cast<std::size_t>(rows));
    std::size_t i = 0;
    Work work(bench::corpus::trees(set), rows);
    for (auto _ : state) {
        ev.all[i]->evaluate(out.data(), data, 0, shared_context(), solution);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        work.add(i);
        i = (i + 1) % ev.all.size();
    }
    work.report(state);
}

// Each thread evaluates its own evaluators, from its own first tree, on the one data set, with
// the widest instruction set (or the one KX_ISA names).
void BM_SeriesThreads(benchmark::State& state, Tree_set set) {
    static std::mutex m;
    static std::map<std::pair<int, int>, double> one_thread_rate;
    const int rows = static_cast<int>(state.range(0));
    const Data_set& data = shared_data(rows);
    const evo::Solution solution;
    const std::size_t first = static_cast<std::size_t>(state.thread_index()) * 8;
    Evaluators ev(set, first);
    std::vector<double> out(static_cast<std::size_t>(rows));
    std::size_t i = 0;
    Work work(bench::corpus::trees(set), rows);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    for (auto _ : state) {
        ev.all[i]->evaluate(out.data(), data, 0, shared_context(), solution);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        work.add((first + i) % ev.trees.size());
        i = (i + 1) % ev.all.size();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu_seconds = thread_cpu_seconds() - cpu_start;
    work.sum();
    // The mean over the threads of each one's rate per second of its own processor time: when
    // it holds beside the one-thread figure, the threads do not slow each other down, and a
    // speed-up short of the thread count comes from cores busy with other work.
    state.counters["row_nodes/cpu_s"] = work.row_nodes / cpu_seconds / state.threads();
    // The mean share of the wall time that a thread ran: below 1 when it waited for a core.
    state.counters["cpu_share"] = cpu_seconds / seconds / state.threads();
    if (state.thread_index() == 0) {
        // Every thread runs as many iterations, started and stopped together: thread 0's wall
        // time is the run's. Only thread 0 sets the counters, which the threads' sum keeps.
        state.SetLabel(instruction_set_name(active_instruction_set()));
        const double rate = work.row_nodes * state.threads() / seconds;
        state.counters["row_nodes/s"] = rate;
        state.counters["row_ops/s"] = work.row_ops * state.threads() / seconds;
        const std::lock_guard<std::mutex> lock(m);
        const auto key = std::make_pair(static_cast<int>(set), rows);
        if (state.threads() == 1) one_thread_rate[key] = rate;
        else if (one_thread_rate.count(key) != 0) state.counters["speedup"] = rate / one_thread_rate[key];
    }
}

void BM_Pairs(benchmark::State& state, Tree_set set) {
    const int rows = static_cast<int>(state.range(0));
    const Data_set& data = shared_data(rows);
    const evo::Solution solution;
    const auto& trees = bench::corpus::trees(set);
    const Data_series* s = &data.series[0];
    std::size_t i = 0;
    Work work(bench::corpus::trees(set), rows);
    for (auto _ : state) {
        const Expression& e = trees[i];
        __m128d acc = _mm_setzero_pd();
        for (int k = 0; k + 1 < rows; k += 2) {
            const int pair[2] = {k + 1, k};
            __m128d r;
            e.evaluate_x2(r, data, 0, pair, Row_ref_x2{s, k + 1, k}, shared_context(), solution);
            acc = _mm_add_pd(acc, r);
        }
        benchmark::DoNotOptimize(acc);
        work.add(i);
        i = (i + 1) % trees.size();
    }
    work.report(state);
}

// The scalar row evaluator on the same trees, one row at a time.
void BM_Rows(benchmark::State& state, Tree_set set) {
    const int rows = static_cast<int>(state.range(0));
    const Data_set& data = shared_data(rows);
    const evo::Solution solution;
    const auto& trees = bench::corpus::trees(set);
    const Data_series* s = &data.series[0];
    std::size_t i = 0;
    Work work(bench::corpus::trees(set), rows);
    for (auto _ : state) {
        const Expression& e = trees[i];
        double acc = 0.0;
        for (int r = 0; r < rows; ++r) acc += e.evaluate_scalar(data, 0, r, Row_ref{s, r}, shared_context(), solution);
        benchmark::DoNotOptimize(acc);
        work.add(i);
        i = (i + 1) % trees.size();
    }
    work.report(state);
}

// One chunk kernel on working rows that stay in the first-level cache: the ceiling of node by
// node evaluation on each instruction set, every node being one pass of loads and stores.
// Arguments: the kernel (chunk::Op_index), the instruction set.
void BM_ChunkKernel(benchmark::State& state) {
    const auto isa = static_cast<Instruction_set>(state.range(1));
    if (static_cast<int>(isa) > static_cast<int>(detected_instruction_set())) {
        state.SkipWithError("instruction set not supported here");
        return;
    }
    const Instruction_set_override use(isa);
    state.SetLabel(instruction_set_name(active_instruction_set()));
    const chunk::Kernel kernel = chunk::active_kernels().op[state.range(0)];
    constexpr std::size_t n = Series_evaluator_x2::chunk_rows;
    // Cache-line aligned, as the evaluator's working rows are.
    kx::aligned_vector<double, 64, 1> a(n), b(n), out(n);
    for (std::size_t i = 0; i < n; ++i) {
        a[i] = 1.0 + 1e-3 * static_cast<double>(i);
        b[i] = 2.0 - 1e-3 * static_cast<double>(i);
    }
    const chunk::Operand args[3] = {{a.data(), 0.0}, {b.data(), 0.0}, {nullptr, 0.0}};
    for (auto _ : state) {
        kernel(out.data(), args, n);
        benchmark::ClobberMemory();
    }
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * n, benchmark::Counter::kIsRate);
}

void series_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rows", "isa"});
    for (int rows : {32, 10000, 100000})
        for (int isa = 0; isa <= 2; ++isa) b->Args({rows, isa});
}

BENCHMARK_CAPTURE(BM_Series, arithmetic, Tree_set::arithmetic)->Apply(series_args);
BENCHMARK_CAPTURE(BM_Series, transcendental, Tree_set::transcendental)->Apply(series_args);
BENCHMARK_CAPTURE(BM_SeriesThreads, arithmetic, Tree_set::arithmetic)
    ->ArgName("rows")->Arg(10000)->Arg(100000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_SeriesThreads, transcendental, Tree_set::transcendental)
    ->ArgName("rows")->Arg(10000)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_ChunkKernel)->ArgNames({"op", "isa"})->ArgsProduct({{chunk::add, chunk::divide, chunk::negate}, {0, 1, 2}});
BENCHMARK_CAPTURE(BM_Pairs, arithmetic, Tree_set::arithmetic)->ArgName("rows")->Arg(10000);
BENCHMARK_CAPTURE(BM_Pairs, transcendental, Tree_set::transcendental)->ArgName("rows")->Arg(10000);
BENCHMARK_CAPTURE(BM_Rows, arithmetic, Tree_set::arithmetic)->ArgName("rows")->Arg(10000);
BENCHMARK_CAPTURE(BM_Rows, transcendental, Tree_set::transcendental)->ArgName("rows")->Arg(10000);

}  // namespace
