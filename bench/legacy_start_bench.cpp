// The work a legacy search start does before the search runs: the settings built from a data
// set of 100,000 rows by 10 columns (nine inputs and the output, every tenth value of one input
// missing), with its data prepared, and the search copy made from them, for a relationship that
// calls a function and for one that calls none.

#include <benchmark/benchmark.h>

#include <limits>

#include "math/model/rand48.hpp"
#include "search/settings.hpp"
#include "server/lib/legacy/legacy_search_settings.hpp"

namespace {

quorix::data_set legacy_data(int rows, int columns) {
    quorix::data_set data;
    data.X_.resize(static_cast<std::size_t>(rows), static_cast<std::size_t>(columns));
    math::Rand48 g(5);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            data.X_(static_cast<std::size_t>(r), static_cast<std::size_t>(c)) =
                static_cast<float>(g.uniform01() * 10.0 - 1.0);
    for (int r = 0; r < rows; r += 10) data.X_(static_cast<std::size_t>(r), 1) = std::numeric_limits<float>::quiet_NaN();
    data.default_column_names();
    return data;
}

// The settings and the search copy for one relationship, on state.range(0) rows.
void run_legacy_start(benchmark::State& state, const char* relationship) {
    const quorix::data_set data = legacy_data(static_cast<int>(state.range(0)), 10);
    const quorix::search_options options(relationship);
    for (auto _ : state) {
        const auto settings = net::legacy_search_settings(data, options);
        benchmark::DoNotOptimize(settings->make_search_copy());
    }
}

void BM_legacy_start(benchmark::State& state) { run_legacy_start(state, "x9 = f0(x0, x1, x2)"); }
BENCHMARK(BM_legacy_start)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a relationship that calls no function: the search copy only splits its rows.
void BM_legacy_start_without_call(benchmark::State& state) { run_legacy_start(state, "x9 = x0 * x1 + x2"); }
BENCHMARK(BM_legacy_start_without_call)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The settings alone, without the search copy.
void BM_legacy_settings(benchmark::State& state) {
    const quorix::data_set data = legacy_data(static_cast<int>(state.range(0)), 10);
    const quorix::search_options options("x9 = f0(x0, x1, x2)");
    for (auto _ : state) benchmark::DoNotOptimize(net::legacy_search_settings(data, options));
}
BENCHMARK(BM_legacy_settings)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
