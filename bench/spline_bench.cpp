// Smoothing-spline fits and generalised cross-validation trials, with the peak resident memory.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>

#include "math/model/context.hpp"
#include "math/data/data_set.hpp"
#include "math/model/expression.hpp"
#include "math/data/spline.hpp"

namespace {

// The peak resident size of the whole process so far, which never falls, so a later benchmark
// reports at least the peak of earlier ones.
double peak_rss_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// n rows of two columns: x at column 0 rises by 0.01 per row, and y at column 1 is a slow sine
// plus a fixed noise term.
struct Noisy_data {
    math::Data_set data;
    math::Context context;
    explicit Noisy_data(int n) {
        context.add_variable("x", 0);
        context.add_variable("y", 1);
        math::Data_series s;
        kx::aligned_vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            x[static_cast<std::size_t>(i)] = i * 0.01;
            // (i * 7919) % 101 lies in 0..100, so the noise lies in [-0.1, 0.1]; for i = 1 it is
            // (41 - 50) * 0.002 = -0.018.
            y[static_cast<std::size_t>(i)] = std::sin(i * 0.003) + ((i * 7919) % 101 - 50) * 0.002;
        }
        s.columns.add_column(std::move(x));
        s.columns.add_column(std::move(y));
        data.series.push_back(std::move(s));
    }
};

// One whole fit: gathering, knots, band assembly and the solve.
void BM_spline_fit(benchmark::State& state) {
    Noisy_data d(static_cast<int>(state.range(0)));
    // The expressions read column 0 as x, column 1 as y and give every point the weight 1.
    const math::Expression x(math::Op::var(0)), y(math::Op::var(1)), w(math::Op::constant(1.0));
    for (auto _ : state) {
        auto set = math::make_spline_set(d.data, 0.5, x, y, w, d.context, 3);
        benchmark::DoNotOptimize(set->splines.data());
    }
    // kIsRate divides the iteration count by the elapsed time, giving fits per second.
    state.counters["fits_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_spline_fit)->Arg(20000)->Unit(benchmark::kMillisecond);

// One trial of the smoothing-amount search: a solve with its GCV score on a prepared window.
void BM_gcv_trial(benchmark::State& state) {
    Noisy_data d(static_cast<int>(state.range(0)));
    const math::Expression x(math::Op::var(0)), y(math::Op::var(1)), w(math::Op::constant(1.0));
    math::Spline_set set;
    std::vector<math::Spline_fit_data> fits;
    // Gathering and range fitting run once before timing, so each timed iteration is one solve on
    // fits[0].
    set.fit_ranges(math::gather_spline_points(d.data, x, y, w, d.context), 3, fits);
    double lambda = 0.4;
    for (auto _ : state) {
        double score = 0.0;
        set.splines[0].solve(fits[0], lambda, &score);
        benchmark::DoNotOptimize(score);
        // lambda alternates between 0.4 and 0.6, so consecutive solves never get the same value;
        // the exact comparison holds because only these two literals are ever assigned.
        lambda = lambda == 0.4 ? 0.6 : 0.4;
    }
    state.counters["basis"] = fits[0].m;
    state.counters["trials_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}
BENCHMARK(BM_gcv_trial)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
