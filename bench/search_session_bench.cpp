// Generations per second per island, and counted evaluations per second, of a running search
// session with 1, 2, 4 and 8 islands (the core count fixed to the island count) on one series
// of 1,000 rows, target y = f0(x0, ..., x7), operators + - * /, seeds fixed.
//
// Argument 1 chooses the operations of the step:
//   0: every operation does nothing: the step, the worker loop with its stop test and yield,
//      and the threads: this piece's own overhead;
//   1: the search's own population operations; the hill climb, the solutions' scoring and the
//      trainers' top-up and update do nothing;
//   2: the search's own operations, scoring included.
// Each iteration starts (or resumes) the search, lets it run for 200 ms of wall time and stops
// it; the manual time is the time between start and stop. Workers keep their priority here, so
// that a busy shared machine does not starve them. cpu_us/gen is the processor time of the
// whole process per generation.
#include <benchmark/benchmark.h>

#include "bench/bench_settings.hpp"

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include <sys/resource.h>

#include <boost/make_shared.hpp>

#include "math/data/data_set.hpp"
#include "math/model/clock_seed.hpp"
#include "math/model/rand48.hpp"
#include "search/core_count.hpp"
#include "search/population/island_operations.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"
#include "search/thread_priority.hpp"

namespace {
using namespace math;

constexpr int variables = 8;
constexpr int rows = 1000;

evo::Island_operations nothing_at_all() {
    evo::Island_operations ops{};
    ops.top_up_trainers = [](evo::Trainer_population&, Rand48&, const evo::Settings&, int, const evo::Stop_request*) {};
    ops.climb_predictor = [](evo::Individual<evo::Predictor>& m, Rand48&, const evo::Predictor_context&) { return m.score; };
    ops.add_predictors = [](evo::Predictor_population&, Rand48&, const evo::Predictor_context&) {};
    ops.vary_predictors = ops.add_predictors;
    ops.select_predictors = ops.add_predictors;
    ops.score_solution = [](evo::Individual<evo::Solution>& m, Rand48&, const evo::Scoring_context&) { return m.score; };
    ops.add_solutions = [](evo::Solution_population&, Rand48&, const evo::Scoring_context&) {};
    ops.vary_solutions = ops.add_solutions;
    ops.select_solutions = ops.add_solutions;
    ops.update_fronts = ops.add_solutions;
    ops.update_trainers = [](evo::Trainer_population&, evo::Solution_population&, evo::Predictor_population&,
                             const evo::Settings&, int, const evo::Stop_request*) {};
    return ops;
}

evo::Island_operations without_scoring() {
    evo::Island_operations ops = evo::search_island_operations();
    ops.climb_predictor = [](evo::Individual<evo::Predictor>& m, Rand48&, const evo::Predictor_context&) { return m.score; };
    ops.score_solution = [](evo::Individual<evo::Solution>&, Rand48&, const evo::Scoring_context&) { return 0.0; };
    ops.top_up_trainers = [](evo::Trainer_population&, Rand48&, const evo::Settings&, int, const evo::Stop_request*) {};
    ops.update_trainers = [](evo::Trainer_population&, evo::Solution_population&, evo::Predictor_population&,
                             const evo::Settings&, int, const evo::Stop_request*) {};
    return ops;
}

const evo::Island_operations no_op_operations = nothing_at_all();
const evo::Island_operations no_scoring_operations = without_scoring();

std::uint32_t fixed_seed(const Rand48&) { return 20240601; }

// Processor time of the whole process, every thread included, in seconds.
double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

void BM_SearchSession(benchmark::State& state) {
    const int islands = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    evo::set_worker_priority(evo::Worker_priority::unchanged);
    math::set_clock_seed_source(&fixed_seed);
    evo::set_island_operations(kind == 0 ? &no_op_operations : kind == 1 ? &no_scoring_operations : nullptr);
    evo::cores_override = islands;

    const auto settings = bench::one_equation_settings(rows, variables);
    evo::Search_session session;
    session.set_data(settings);
    auto mode = evo::Start_mode::rebuild;
    std::int64_t generations = 0, evaluations = 0;
    double seconds = 0.0;
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        std::int64_t gens_before = 0;
        for (const auto& island : session.islands) gens_before += island.solutions.generation;
        const std::int64_t evals_before = mode == evo::Start_mode::rebuild ? 0 : settings->evaluations.value();
        const auto begin = std::chrono::steady_clock::now();
        session.start(mode, 1, 1);  // no linear-fitting worker
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        session.stop();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        mode = evo::Start_mode::resume;
        std::int64_t gens_after = 0;
        for (const auto& island : session.islands) gens_after += island.solutions.generation;
        generations += gens_after - gens_before;
        evaluations += settings->evaluations.value() - evals_before;
        seconds += elapsed.count();
        state.SetIterationTime(elapsed.count());
    }
    state.counters["gen/s/island"] = generations / seconds / islands;
    state.counters["evals/s"] = evaluations / seconds;
    // Constant across island counts when the islands share nothing that serialises them, even
    // on a machine too busy to give every worker a core.
    state.counters["cpu_us/gen"] = (process_cpu_seconds() - cpu_before) * 1e6 / static_cast<double>(generations);

    evo::set_island_operations(nullptr);
    math::set_clock_seed_source(nullptr);
    evo::cores_override = 0;
}

BENCHMARK(BM_SearchSession)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1, 2}})
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
