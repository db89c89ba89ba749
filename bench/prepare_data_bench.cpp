// Preparing a settings record's data: 100,000 rows of 10 columns with a weight expression, a
// row condition, one missing-value method and the default row split.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>

#include "math/model/rand48.hpp"
#include "search/settings.hpp"

namespace {
evo::Settings record(int rows, int columns) {
    evo::Settings s;
    math::Rand48 g(3);
    math::Data_series d(rows, columns);
    for (int c = 0; c < columns; ++c) {
        s.context.add_variable("x" + std::to_string(c), c);
        for (int r = 0; r < rows; ++r) d.columns(r, c) = g.uniform01() * 10.0 - 1.0;
    }
    // Every tenth value of column 3 is missing.
    for (int r = 0; r < rows; r += 10) d.columns(r, 3) = std::numeric_limits<double>::quiet_NaN();
    s.raw_data.series.push_back(std::move(d));
    s.variable_options.resize(static_cast<std::size_t>(columns));
    s.variable_options[2].condition = true;
    s.variable_options[2].condition_expression = "x2";
    s.variable_options[3].missing = true;
    s.variable_options[3].missing_method = 1;  // linear interpolation
    s.options.put("target.weight_expression", "x1");
    return s;
}

double peak_memory_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

void BM_prepare_data(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    evo::Settings s = record(rows, 10);
    for (auto _ : state) {
        s.prepare_data(evo::Cleaning::run);
        benchmark::DoNotOptimize(s.training_data.series.data());
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(state.iterations()) * rows,
                                                  benchmark::Counter::kIsRate);
    state.counters["peak_MiB"] = peak_memory_mib();
}
BENCHMARK(BM_prepare_data)->Arg(100000)->Unit(benchmark::kMillisecond);
}  // namespace
