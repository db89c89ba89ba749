// The legacy port's solution records: how many records per second fill_solution_info scores on
// 10^4 rows of data, for 20-node solutions, and how long the frontier takes to build from 10^2,
// 10^3 and 10^4 scored records.
#include <benchmark/benchmark.h>

#include "bench/bench_settings.hpp"

#include <cstddef>
#include <string>
#include <vector>

#include "archive/legacy_solution_records.hpp"
#include "math/model/rand48.hpp"
#include "math/model/solution.hpp"
#include "search/settings.hpp"
#include "server/lib/legacy/legacy_frontier.hpp"
#include "server/lib/legacy/legacy_solution_record.hpp"

namespace {

// Twenty nodes each: ten leaves, nine binary operators and one sine.
const char* const solution_texts[] = {
    "sin(x0*x1) + x2*x3 - x4/x5 + x6*x7 - 1.5*x0",
    "x0 + sin(x1 - x2)*x3 + x4*x5*x6 - x7/2.5 + x1",
    "(x0 - x1)*(x2 + x3) + sin(x4)/x5 - x6*0.5 + x7",
    "x7*x6 - x5 + x4/(x3 + sin(x2)) - x1*x0*3.25",
};

void BM_FillSolutionInfo(benchmark::State& state) {
    const int rows = 10000;
    const evo::Settings settings = bench::one_equation_settings_value(rows, 8, bench::Operator_set::with_transcendental);
    std::vector<evo::Solution> solutions;
    for (const char* text : solution_texts) {
        evo::Solution s;
        if (!s.parse_text(text, settings)) {
            state.SkipWithError("a benchmark solution does not read");
            return;
        }
        solutions.push_back(std::move(s));
    }
    std::size_t k = 0;
    for (auto _ : state) {
        quorix::solution_info record;
        net::fill_solution_info(record, solutions[k++ % solutions.size()], settings, rows);
        benchmark::DoNotOptimize(record.score_);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_FillSolutionInfo)->Unit(benchmark::kMicrosecond);

// Records as a search's front gives them: most on a curve of error against complexity, some
// dominated, a few made equal by single precision.
std::vector<quorix::solution_info> offered_records(int count) {
    math::Rand48 g(17);
    std::vector<quorix::solution_info> records;
    records.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        quorix::solution_info r(" x0*x1 + sin(x2) - 1.2345678901*x3 + x4/x5");
        r.complexity_ = static_cast<float>(1.0 + 40.0 * g.uniform01());
        const double curve = 10.0 / r.complexity_;
        r.fitness_ = -static_cast<float>(i % 4 == 0 ? curve * (1.0 + g.uniform01()) : curve * (1.0 + 1e-9 * i));
        r.score_ = net::legacy_score(r.fitness_, r.complexity_, 10000);
        r.age_ = static_cast<std::uint32_t>(i);
        records.push_back(std::move(r));
    }
    return records;
}

void BM_FrontierBuild(benchmark::State& state) {
    const std::vector<quorix::solution_info> offered = offered_records(static_cast<int>(state.range(0)));
    std::size_t kept = 0;
    for (auto _ : state) {
        const auto frontier = net::build_frontier(offered);
        kept = frontier.size();
        benchmark::DoNotOptimize(frontier.data());
    }
    state.counters["kept"] = static_cast<double>(kept);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FrontierBuild)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
