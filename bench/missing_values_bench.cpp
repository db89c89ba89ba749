// The least-squares fill of one column of a series of 10^5 rows, 1 % of its cells missing, from
// 2 and from 9 other columns; fixed random data.
#include <benchmark/benchmark.h>

#include <limits>

#include "math/data/data_set.hpp"
#include "math/data/missing_values.hpp"
#include "math/model/rand48.hpp"

namespace {

// Every column but the last is drawn uniform on [-1, 3); the last is a weighted sum of them plus
// noise, with a fixed seed.
math::Data_set fill_data(int rows, int columns) {
    math::Rand48 g(4242);
    math::Data_series s(rows, columns);
    for (int r = 0; r < rows; ++r) {
        double y = 0.0;
        for (int c = 0; c + 1 < columns; ++c) {
            s.columns(r, c) = g.uniform01() * 4.0 - 1.0;
            // Column c is weighted (c + 1) * 0.25, so with 3 columns y = 0.25 x0 + 0.5 x1.
            y += (c + 1) * 0.25 * s.columns(r, c);
        }
        // Each cell of the last column is NaN with probability 0.01, otherwise y plus noise below
        // 0.1.
        s.columns(r, columns - 1) = g.uniform01() < 0.01 ? std::numeric_limits<double>::quiet_NaN() : y + 0.1 * g.uniform01();
    }
    math::Data_set data;
    data.series.push_back(s);
    return data;
}

void BM_LeastSquaresFill(benchmark::State& state) {
    const int columns = static_cast<int>(state.range(1));
    const math::Data_set data = fill_data(static_cast<int>(state.range(0)), columns);
    for (auto _ : state) {
        // The last column is filled from all the others.
        math::Fill_records records = math::build_fill_records(data, columns - 1, math::FILL_LEAST_SQUARES);
        benchmark::DoNotOptimize(records.data());
    }
}
BENCHMARK(BM_LeastSquaresFill)->Args({100000, 3})->Args({100000, 10})->Unit(benchmark::kMillisecond);

}  // namespace
