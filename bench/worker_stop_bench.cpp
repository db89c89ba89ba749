// The duplicate-row pass of a fitness predictor and the time a search takes to end its workers.
//
// Redraw: one pass over a predictor of the given entries (series and rows drawn from a fixed
// seed), on one series of 200 rows (no repeat is redrawn there: the pass only has to find that
// out) and on one series of 4 x entries + 1 rows (nearly every entry repeats a row of an earlier
// one). The indexed pass is the one the search runs; the pairwise pass is the literal form it
// replaced, measured up to 16,384 entries and once at 250,000 entries on 200 rows (half a minute
// or more: leave it out with --benchmark_filter=-BM_RedrawPairwiseFull).
//
// Stop latency: a search with predictor_samples 1,000,000 (250,000 entries per predictor) on one
// series of the given rows, 8 islands and the linear-fitting worker, started and left to work
// for 100 to 400 ms (fixed sequence), then stopped: the manual time is the time from the stop to
// the last worker's end. Workers keep their priority here, so a busy machine does not starve them.
#include <benchmark/benchmark.h>

#include "bench/bench_settings.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "math/data/data_set.hpp"
#include "math/model/clock_seed.hpp"
#include "math/model/rand48.hpp"
#include "search/core_count.hpp"
#include "search/population/duplicate_rows.hpp"
#include "search/session/search_session.hpp"
#include "search/settings.hpp"
#include "search/thread_priority.hpp"

namespace {

// Training data of one series of the given rows and one column.
math::Data_set one_series(int rows) {
    math::Data_set data;
    math::Data_series series;
    kx::aligned_vector<double, 64, 1> column(static_cast<std::size_t>(rows), 1.0);
    series.columns.add_column(std::move(column));
    data.series.push_back(std::move(series));
    return data;
}

std::vector<evo::Predictor_entry> drawn_entries(std::size_t n, std::int32_t rows) {
    math::Rand48 g(17);
    std::vector<evo::Predictor_entry> entries(n);
    for (evo::Predictor_entry& e : entries)
        for (std::int32_t& r : e.rows) r = evo::draw_row(g, rows);
    return entries;
}

// Argument 0: entries; argument 1: 0 for 200 rows, 1 for 4 x entries + 1 rows.
template <bool indexed>
void BM_Redraw(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    const auto rows = state.range(1) == 0 ? 200 : static_cast<std::int32_t>(4 * n + 1);
    const math::Data_set data = one_series(rows);
    const std::vector<evo::Predictor_entry> start = drawn_entries(n, rows);
    std::vector<evo::Predictor_entry> entries;
    // The copy of the entries is timed too: pausing the clock costs more than a small pass.
    for (auto _ : state) {
        entries = start;
        math::Rand48 g(5);
        if (indexed) benchmark::DoNotOptimize(evo::redraw_duplicate_rows_indexed(entries, g, data));
        else benchmark::DoNotOptimize(evo::redraw_duplicate_rows_pairwise(entries, g, data));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

void BM_RedrawIndexed(benchmark::State& state) { BM_Redraw<true>(state); }
void BM_RedrawPairwise(benchmark::State& state) { BM_Redraw<false>(state); }
void BM_RedrawPairwiseFull(benchmark::State& state) { BM_Redraw<false>(state); }

std::uint32_t fixed_seed(const math::Rand48&) { return 20240601; }

void BM_StopLatency(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    evo::set_worker_priority(evo::Worker_priority::unchanged);
    math::set_clock_seed_source(&fixed_seed);
    evo::cores_override = 8;
    auto settings = bench::one_equation_settings(rows, 8);
    settings->predictor_samples = evo::max_predictor_samples;
    evo::Search_session session([](const std::string&) {});
    session.set_data(settings);
    const int waits_ms[] = {100, 250, 175, 400, 325, 150};
    double longest = 0.0;
    int k = 0;
    for (auto _ : state) {
        session.start(evo::Start_mode::rebuild, 0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(waits_ms[k++ % 6]));
        const auto begin = std::chrono::steady_clock::now();
        session.stop();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
        longest = std::max(longest, elapsed.count());
        state.SetIterationTime(elapsed.count());
    }
    state.counters["longest_ms"] = longest * 1e3;
    math::set_clock_seed_source(nullptr);
    evo::cores_override = 0;
}

}  // namespace

BENCHMARK(BM_RedrawIndexed)
    ->ArgsProduct({{8, 16, 64, 1024, 16384, 250000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawPairwise)->ArgsProduct({{8, 16, 64, 1024, 16384}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RedrawPairwiseFull)->Args({250000, 0})->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_StopLatency)->Arg(200)->Arg(100000)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);
